// The creation screen's steps on the headless GUI: NEXT refuses a nameless character, then shows
// the kit step (the practice fight's weapons box and fight skills, CREATE, the name locked); BACK
// returns to the appearance step and, from there, leaves; CREATE starts one game however often it
// is pressed; the continue screen steps through the saved slots and leaves when the last is
// deleted; its dialogs hold the cursor until they close.
#include "game/ui/story/QV_CreationScreen.h"

#include <gtest/gtest.h>

#include <string>

#include "core/data/LM_StoreSettings.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "scene/content/LME_Export_LMC2.h"
#include "support/LM_GUIFixture.h"
#include "support/LM_TempDir.h"

namespace {

// Drives the creation screen through its step methods and reads the results from the captions of
// its controls, the character record it was opened with, and two replaced actions. Starting a game
// only raises a counter and leaving only stores the kind, so no game runs behind the tests. Each
// test begins with cleared settings and a default record. The continue test also writes real save
// slots into a temporary folder, and it empties the save state and object databases itself.
class CreationScreen : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        ClearSettings();
        CreationActions() = {};
        CreationActions().StartNewGame = [this] { ++Started; };
        CreationActions().Leave = [this](int32_t Kind) { LeftKind = Kind; };
        InitDefaultCharacter(Record);
    }
    void TearDown() override {
        LeaveCharCreation();
        // The actions are global and their lambdas hold a pointer to this fixture, so they must be
        // emptied before the fixture goes.
        CreationActions() = {};
        ClearSettings();
        TGUITest::TearDown();
    }
    // The caption of the screen's control that first carries Text's role (by its current text).
    static bool HasCaption(TCharCreation& S, const std::string& Text) {
        // Controls is the last valid index, not a count, so the loop includes it. A hidden match
        // is passed over and the search goes on, so a text counts as shown if one visible control
        // carries it.
        for (int32_t I = 0; I <= S.Controls; ++I)
            if (S.Control[I].FCaption == Text && !(S.Control[I].State & CST_Hidden)) return true;
        return false;
    }
    static bool LoggedLine(const std::string& Text) {
        for (const TCaught& M : Caught)
            if (M.Text.find(Text) != std::string::npos) return true;
        return false;
    }

    // Unlike HasCaption this also finds hidden controls, since its callers read the state bits. It
    // gives the first match, or null if there is none.
    static const TGUIControl* Captioned(TCharCreation& S, const std::string& Text) {
        for (int32_t I = 0; I <= S.Controls; ++I)
            if (S.Control[I].FCaption == Text) return &S.Control[I];
        return nullptr;
    }

    TQVCharacter Record;
    // A LeftKind of -1 means the screen has not asked to leave.
    int32_t Started = 0, LeftKind = -1;
};

TEST_F(CreationScreen, NextNeedsANameThenShowsTheKitAndBackUndoesIt) {
    TCharCreation* S = OpenCharCreation({CK_NovicePractice, 0, 0}, Record);
    ASSERT_NE(S, nullptr);
    EXPECT_TRUE(HasCaption(*S, "NAME"));
    EXPECT_TRUE(HasCaption(*S, "HAIR"));
    EXPECT_FALSE(HasCaption(*S, "Recruitment:")) << "shown only when recruiting";

    S->NextStep();
    EXPECT_FALSE(S->KitStepShown()) << "no name, no kit";
    EXPECT_TRUE(LoggedLine("NEXT without a name"));

    S->NameChanged("Brann the Unusually Long");
    // The name is compared over its whole length: the 24 characters typed are cut to the first 15
    // with the byte 0x85 after them, 16 in all.
    EXPECT_EQ(std::string(Record.Name.begin(), Record.Name.end()), std::string("Brann the Unusu") + char(0x85));
    S->NextStep();
    ASSERT_TRUE(S->KitStepShown());
    EXPECT_TRUE(HasCaption(*S, "APPAREL"));
    EXPECT_TRUE(HasCaption(*S, "WEAPONS")) << "a practice fight offers weapons";
    EXPECT_TRUE(HasCaption(*S, "CREATE"));
    EXPECT_EQ(Record.Skill[0].SklLvl, FightSkillPoints);
    ASSERT_NE(S->ApparelBoxForm(), nullptr);
    ASSERT_NE(S->WeaponsBoxForm(), nullptr);
    EXPECT_TRUE(S->ApparelBoxForm()->Visiblen());
    EXPECT_GE(S->WeaponsBoxForm()->Px, S->KitForm()->Px + S->KitForm()->Wdt) << "the weapons box right of the kit";

    S->BackStep();
    EXPECT_FALSE(S->KitStepShown());
    EXPECT_TRUE(HasCaption(*S, "NAME"));
    EXPECT_TRUE(HasCaption(*S, "NEXT"));
    // Both boxes still exist after BACK and are only hidden, unlike in a story, where the weapons
    // box is null.
    EXPECT_FALSE(S->ApparelBoxForm()->Visiblen());
    EXPECT_FALSE(S->WeaponsBoxForm()->Visiblen());
    EXPECT_EQ(LeftKind, -1);
    S->BackStep();
    EXPECT_EQ(LeftKind, CK_NovicePractice) << "BACK in the first step leaves";
}

TEST_F(CreationScreen, TheStoryShowsItsSkillsAndCreatesOnce) {
    // With a name set, the refused CREATE below can only be due to the step, and NEXT goes
    // through.
    Record.Name = StrToCStr("Edda");
    Record.Skill[0] = {20000, {1, 2, 3, 4, 0, 0}};
    TCharCreation* S = OpenCharCreation({CK_Story, 1, 3000}, Record);
    ASSERT_NE(S, nullptr);
    S->CreateCharacter();
    EXPECT_EQ(Started, 0) << "CREATE belongs to the kit step";
    S->NextStep();
    ASSERT_TRUE(S->KitStepShown());
    EXPECT_TRUE(HasCaption(*S, "SKILLS")) << "the story shows skills, no weapons";
    EXPECT_EQ(S->WeaponsBoxForm(), nullptr);
    EXPECT_EQ(Record.Skill[0].SklLvl, CreationBudgetFloor) << "the knight's budget floor";
    S->CreateCharacter();
    S->CreateCharacter();   // a second press while the game starts
    EXPECT_EQ(Started, 1);
    // Read after both presses, so the second one must leave the sum as it was.
    EXPECT_EQ(S->BaseExperience, 15000u) << "two whole bands: 5000 + 10000";
}

TEST_F(CreationScreen, TheContinueListStepsThroughTheSlotsAndLeavesWhenTheLastIsDeleted) {
    TTempDir Dir{"qv_creation_slots"};
    ResetSaveGames();
    StorySaves().Folder = Dir.Path;
    for (const char* Name : {"Older", "Newer"}) {
        ASSERT_GT(StorySaves().CreateNewSaveSlot(Name), 0);
        InitDefaultCharacter(CurrentPlayer().Character);
        CurrentPlayer().Character.Name = StrToCStr(Name);
        TSceneSave Scene;
        Scene.SceneKey = StrToCStr("kelmora01");
        // One small chunk is enough scene content for a save; true reports that the scene was
        // written.
        Scene.WriteScene = [](TLMCExporter& E) {
            E.StartChunk(0x5CE0);
            const uint8_t Body[4] = {1, 2, 3, 4};
            E.Write(Body, 4);
            E.EndChunk();
            return true;
        };
        ASSERT_TRUE(SaveGame(Scene));
    }
    // The state is reset again, so the screen has to find the two slots through the folder, which
    // is set anew after the reset.
    ResetSaveGames();
    StorySaves().Folder = Dir.Path;

    TCharCreation* S = OpenCharCreation({CK_Continue, 0, 0}, CurrentPlayer().Character);
    ASSERT_NE(S, nullptr);
    ASSERT_EQ(S->SlotNames.size(), 2u);
    EXPECT_EQ(S->CurContSlot, 0);
    // Compared with the list's own entry, not with a fixed name, so the test does not depend on
    // the order in which the slots are listed.
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), S->SlotNames[0]) << "the first slot's character shown";
    ASSERT_NE(Captioned(*S, "Previous"), nullptr);
    EXPECT_TRUE(Captioned(*S, "Previous")->State & CST_Disabled) << "on the first slot";
    EXPECT_FALSE(Captioned(*S, "Next")->State & CST_Disabled);
    S->SelectContinueSlot(1);
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), S->SlotNames[1]);
    EXPECT_FALSE(Captioned(*S, "Previous")->State & CST_Disabled);
    EXPECT_TRUE(Captioned(*S, "Next")->State & CST_Disabled) << "on the last slot";
    // Two slots allow the indexes 0 and 1, so 7 ends at 1.
    S->SelectContinueSlot(7);
    EXPECT_EQ(S->CurContSlot, 1) << "held to the list";

    // Deleting the last slot shown falls back to the one before; deleting the only one left leaves.
    S->DeleteCurrentSlot();
    ASSERT_EQ(S->SlotNames.size(), 1u);
    EXPECT_EQ(S->CurContSlot, 0);
    EXPECT_EQ(LeftKind, -1);
    S->DeleteCurrentSlot();
    EXPECT_TRUE(S->SlotNames.empty());
    EXPECT_EQ(LeftKind, CK_Continue);
    // The screen goes before the state it was showing is emptied. TearDown calls this again, so it
    // must bear having no screen open.
    LeaveCharCreation();
    ResetSaveGames();
    WorldObjectDB().Clear();
    SceneObjectDB().Clear();
}

TEST_F(CreationScreen, TheDialogsHoldTheCursorUntilTheyClose) {
    TGUIForm* D = OpenDeleteCharacterDialog("Brann");
    ASSERT_NE(D, nullptr);
    EXPECT_EQ(D->Caption, "Delete Character");
    EXPECT_EQ(GUICursor.ExclusiveHitObj, D);
    EXPECT_EQ(D->Wdt, 392);
    EXPECT_EQ(D->Hgt, 112);
    bool Asks = false;
    for (int32_t I = 0; I <= D->Controls; ++I) Asks |= D->Control[I].FCaption == "Are you sure you want to delete Brann?";
    EXPECT_TRUE(Asks);
    // Closing has to release the cursor, or the next dialog would open with it still held.
    D->Close(nullptr);
    EXPECT_EQ(GUICursor.ExclusiveHitObj, nullptr);
    TGUIForm* R = OpenResetToPortalDialog();
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->Caption, "Reset to portal");
    EXPECT_EQ(GUICursor.ExclusiveHitObj, R);
    R->Close(nullptr);
}

}  // namespace
