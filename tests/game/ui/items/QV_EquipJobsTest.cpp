// Equipping real bodies spawned from the sample data: the hand a dropped item goes to (the table of
// the rules run through the requests and the jobs the simulation thread's passes run), the
// record's edits made by the main thread's follow-up, items coming back through the return handler,
// the race weapon limit, unequipping with the second hand's item moving over; hand sets switched
// (the bag's hidden entries, the body's hands, the record's sets), refreshed after a trade, and the
// record repaired when a dying body drops its items; the character view's picking on a generated
// body, its second load, and a clashing garment refused.
#include "game/ui/items/QV_EquipJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "game/data/characters/QV_CharacterEquip.h"
#include "game/ui/items/QV_CharacterView.h"
#include "game/ui/items/QV_HandSets.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemDrag.h"
#include "game/ui/items/QV_ItemPictures.h"
#include "game/ui/items/QV_EquipFixture.h"
#include "game/ui/items/QV_ItemWindowFixture.h"
#include "game/ui/world/QV_PlayerLight.h"
#include "game/data/world/QV_SaveGames.h"
#include "characters/body/QV_FrontEnd.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
const auto* const Factories = ::testing::AddGlobalTestEnvironment(new TFactoryEnv());

class EquipJobs : public TEquipWorld {};

}  // namespace

// -- The hand a dropped item goes to -------------------------------------------------------------------

// Each row: what the hands hold, the item dropped and the hand asked for; what the hands hold after
// the job, what the record's hands say after the follow-up, and what came back. Every row on a body
// of its own, the rows' requests queued together and run by the same passes.
TEST_F(EquipJobs, TheDroppedItemGoesToTheHandTheRulesChoose) {
    struct TRow {
        const char* What;
        uint32_t Hand0, Hand1, Drop;
        int32_t Want;
        uint32_t Now0, Now1;                  // the body's hands after
        std::vector<uint32_t> Back;           // returned, in order
    } Rows[] = {
        {"a dagger replaces the sword", UID_Sword, 0, UID_Mace, 0, UID_Mace, 0, {UID_Sword}},
        {"empty hands take the sword in the first", 0, 0, UID_Sword, 0, UID_Sword, 0, {}},
        {"a torch beside a sword goes to the second hand", UID_Sword, 0, UID_Torch, 0, UID_Sword, UID_Torch, {}},
        {"a sword beside a torch: the torch moves over", UID_Torch, 0, UID_Sword, 0, UID_Sword, UID_Torch, {}},
        {"the second hand asked for", UID_Sword, 0, UID_Mace, 1, UID_Sword, UID_Mace, {}},
        {"a two-hander empties both hands", UID_Sword, UID_Shield, UID_TwoHander, 0, UID_TwoHander, UID_TwoHander, {UID_Shield, UID_Sword}},
        {"the second hand beside a two-hander", UID_TwoHander, UID_TwoHander, UID_Mace, 1, UID_Mace, 0, {UID_TwoHander}},
    };
    struct TCase {
        TQVCharacter Record;
        PMotileDynamics Body = nullptr;
        SharedItemRemHandler Handler;
        std::vector<std::pair<uint32_t, uint32_t>> Back;
    };
    std::vector<TCase> Cases(std::size(Rows));
    for (size_t I = 0; I < std::size(Rows); ++I) {
        const TRow& R = Rows[I];
        TCase& C = Cases[I];
        C.Record = Holding(R.Hand0, R.Hand1);
        C.Body = Spawn(C.Record, 300.0f * float(I));
        ASSERT_NE(C.Body, nullptr) << R.What << Messages();
        ASSERT_EQ(InHand(*C.Body, 0), R.Hand0) << R.What << Messages();
        C.Handler = std::make_shared<TItemRemHandler>();
        C.Handler->RemProc = [](uint32_t UID, uint32_t State, TItemRemHandler& H) {
            static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(static_cast<void*>(H.ContMem))->push_back({UID, State});
        };
        // The handler's record pointer carries the row's list of returns in this test.
        C.Handler->ContMem = reinterpret_cast<TQVItemContainer*>(&C.Back);
    }
    for (size_t I = 0; I < std::size(Rows); ++I)
        ASSERT_TRUE(EquipHandItem(*Cases[I].Body, &Cases[I].Record, Rows[I].Drop, 0x100, nullptr, Rows[I].Want, Cases[I].Handler)) << Rows[I].What;
    // Nothing has changed before the passes: the record is the main thread's until the follow-ups.
    for (size_t I = 0; I < std::size(Rows); ++I) EXPECT_EQ(Cases[I].Record.HandEq[0].iUID, Rows[I].Hand0) << Rows[I].What;
    Settle(4);
    for (size_t I = 0; I < std::size(Rows); ++I) {
        const TRow& R = Rows[I];
        TCase& C = Cases[I];
        SCOPED_TRACE(R.What);
        EXPECT_EQ(InHand(*C.Body, 0), R.Now0) << Messages();
        EXPECT_EQ(InHand(*C.Body, 1), R.Now1);
        // The record says what the hands hold (a two-hander named once, by the first hand).
        const uint32_t Rec1 = R.Now1 == R.Now0 ? 0 : R.Now1;
        EXPECT_EQ(C.Record.HandEq[0].iUID, R.Now0);
        if (R.Drop != UID_TwoHander) EXPECT_EQ(C.Record.HandEq[1].iUID, Rec1);
        std::vector<uint32_t> Back;
        for (auto [U, S] : C.Back) {
            Back.push_back(U);
            EXPECT_EQ(S, 0x100u) << "the state the record gave " << U;
        }
        EXPECT_EQ(Back, R.Back);
    }
    EXPECT_TRUE(CaughtEntries().empty()) << Messages();
}

// A shield dropped on a body with a torch in the second hand: the torch comes back, the shield is
// held, and the record names it in the second hand.
TEST_F(EquipJobs, AShieldTakesTheSecondHand) {
    TQVCharacter R = Holding(UID_Sword, UID_Torch);
    PMotileDynamics B = Spawn(R, 0);
    ASSERT_NE(B, nullptr) << Messages();
    ASSERT_EQ(InHand(*B, 1), UID_Torch);
    ASSERT_TRUE(EquipShieldItem(*B, &R, UID_Shield, 0x100, nullptr, NotingHandler()));
    Settle(4);
    EXPECT_EQ(B->Shield ? B->Shield->CObj->FunctionID : 0u, UID_Shield) << Messages();
    EXPECT_EQ(InHand(*B, 0), UID_Sword);
    EXPECT_EQ(R.HandEq[1].iUID, UID_Shield);
    EXPECT_EQ(Returned(), (std::vector<std::pair<uint32_t, uint32_t>>{{UID_Torch, 0x100}}));
}

// Taking the first hand's weapon off moves the second hand's weapon into the first hand, in the
// body and in the record; the removed sword leaves the scene.
TEST_F(EquipJobs, UnequippingTheFirstHandMovesTheSecondOver) {
    TQVCharacter R = Holding(UID_Sword, UID_Mace);
    PMotileDynamics B = Spawn(R, 0);
    ASSERT_NE(B, nullptr) << Messages();
    ASSERT_EQ(InHand(*B, 1), UID_Mace) << Messages();
    ASSERT_TRUE(UnequipHand(*B, &R, 0, nullptr));
    // Frames: the follow-up queues the sword's removal, the scene frees it once the simulation let go.
    for (int32_t F = 0; F < 4; ++F) {
        Settle(1);
        bool Done = true;
        W.Scene.Validate(Done);
    }
    EXPECT_EQ(InHand(*B, 0), UID_Mace) << Messages();
    EXPECT_EQ(InHand(*B, 1), 0u);
    EXPECT_EQ(R.HandEq[0].iUID, UID_Mace);
    EXPECT_EQ(R.HandEq[1].iUID, 0u);
    int32_t Swords = 0;
    for (P3DNode N : TBodyScene::AllNodes(W.Scene))
        if (N->FunctionID == UID_Sword && (N->NodeFlag & NF_DBObject)) ++Swords;
    EXPECT_EQ(Swords, 0);
    // Both hands emptied: the body fights unarmed.
    ASSERT_TRUE(UnequipHand(*B, &R, 0, nullptr));
    Settle(3);
    EXPECT_EQ(InHand(*B, 0), 0u);
    EXPECT_EQ(B->WeaponA[0], B->Hand[0]);
    EXPECT_EQ(R.HandEq[0].iUID, 0u);
}

// A weapon for the big races: refused by a body of size 1.3, taken by one of 1.31.
TEST_F(EquipJobs, ABigRaceWeaponNeedsABodyAboveOnePointThree) {
    TQVCharacter R = Holding(0, 0);
    PMotileDynamics B = Spawn(R, 0);
    ASSERT_NE(B, nullptr) << Messages();
    B->CharSize = 1.3f;
    EXPECT_FALSE(BodyCanWield(*B, UID_OgreClub));
    EXPECT_TRUE(BodyCanWield(*B, UID_Sword));
    EXPECT_FALSE(EquipHandItem(*B, &R, UID_OgreClub, 0x100, nullptr, 0));
    Settle(2);
    EXPECT_EQ(InHand(*B, 0), 0u);
    EXPECT_EQ(R.HandEq[0].iUID, 0u);
    B->CharSize = 1.31f;
    EXPECT_TRUE(BodyCanWield(*B, UID_OgreClub));
    EXPECT_TRUE(EquipHandItem(*B, &R, UID_OgreClub, 0x100, nullptr, 0));
    Settle(3);
    EXPECT_EQ(InHand(*B, 0), UID_OgreClub) << Messages();
    EXPECT_EQ(R.HandEq[0].iUID, UID_OgreClub);
}

// The follow-up's record edits alone, in order: what a take reads and clears, a take reading only
// (a view that mirrors a world body), a move and a swap.
TEST(HandRecordEdits, ApplyInOrderAndReadTheStatesTheRecordGives) {
    TQVCharacter R;
    R.HandEq = {{{UID_Torch, 0x130}, {0, 0}}};
    R.HandEq2 = {{{UID_Shield, 0x10}, {0, 0}}};
    std::vector<std::pair<uint32_t, uint32_t>> Back;
    auto Note = [&Back](uint32_t U, uint32_t S) { Back.push_back({U, S}); };
    const std::vector<THandRecordEdit> Edits{
        {THandRecordEdit::Move, 0, UID_Torch},
        {THandRecordEdit::Set, 0, UID_Sword, 0x100},
        {THandRecordEdit::Take, 0, UID_Torch, 0, true, true},   // in the other hand now
    };
    TQVCharacter Read = R;
    ApplyHandEdits(&Read, false, Edits, Note);
    EXPECT_EQ(Read.HandEq, R.HandEq) << "reading only";
    EXPECT_EQ(Back, (std::vector<std::pair<uint32_t, uint32_t>>{{UID_Torch, 0x130}})) << "read where the record, unmoved, names it";
    Back.clear();
    ApplyHandEdits(&R, true, Edits, Note);
    EXPECT_EQ(R.HandEq[0].iUID, UID_Sword);
    EXPECT_EQ(R.HandEq[1].iUID, 0u);
    EXPECT_EQ(Back, (std::vector<std::pair<uint32_t, uint32_t>>{{UID_Torch, 0x130}}));
    ApplyHandEdits(&R, true, {{THandRecordEdit::Swap}}, Note);
    EXPECT_EQ(R.HandEq[0].iUID, UID_Shield);
    EXPECT_EQ(R.HandEq2[0].iUID, UID_Sword);
}

// -- Hand sets -------------------------------------------------------------------------------------------

// The bag's hidden entries after a switch, by count: the table's rows are the sets before and after
// and the inventory's entries; the hidden entries expected after.
TEST(HandSets, TheBagsHiddenEntriesFollowTheHands) {
    struct TRow {
        const char* What;
        THandEquipSet Now, Next;
        std::vector<TCharItem> Items;
        std::vector<bool> Hidden;
    } Rows[] = {
        {"sword and shield to a two-hander", {{{UID_Sword, 0x100}, {UID_Shield, 0x100}}}, {{{UID_TwoHander, 0}, {UID_TwoHander, 0}}},
         {{UID_Sword, 0x100, {}}, {UID_Shield, 0x100, {}}, {UID_TwoHander, 0, {}}}, {false, false, true}},
        {"a two-hander to sword and shield", {{{UID_TwoHander, 0x100}, {UID_TwoHander, 0x100}}}, {{{UID_Sword, 0}, {UID_Shield, 0}}},
         {{UID_TwoHander, 0x100, {}}, {UID_Sword, 0, {}}, {UID_Shield, 0, {}}}, {false, true, true}},
        {"an item in both sets stays hidden", {{{UID_Sword, 0x100}, {UID_Torch, 0x100}}}, {{{UID_Sword, 0}, {UID_Shield, 0}}},
         {{UID_Sword, 0x100, {}}, {UID_Torch, 0x100, {}}, {UID_Shield, 0, {}}}, {true, false, true}},
        {"two swords to one: one shows", {{{UID_Sword, 0x100}, {UID_Sword, 0x100}}}, {{{UID_Sword, 0}, {0, 0}}},
         {{UID_Sword, 0x100, {}}, {UID_Sword, 0x100, {}}}, {false, true}},
        {"both sets empty", {}, {}, {{UID_Mace, 0, {}}}, {false}},
    };
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.What);
        TQVCharacter R;
        R.HandEq = Row.Now;
        R.HandEq2 = Row.Next;
        R.Inventory.CItem = Row.Items;
        FollowHandsInBag(R);
        std::vector<bool> Hidden;
        for (const TCharItem& I : R.Inventory.CItem) Hidden.push_back((I.ItmState & CIS_Hidden) != 0);
        EXPECT_EQ(Hidden, Row.Hidden);
    }
}

// A dying body dropped its items: the hands' items (not a shield) leave the record with one hidden
// copy each; the other set keeps a UID named twice as far as copies are left (0, 1, 2).
TEST_F(EquipJobs, DroppedHandItemsLeaveTheRecord) {
    struct TRow {
        const char* What;
        int32_t Copies;          // of the mace, besides what the hands held
        uint32_t Second0, Second1;
    } Rows[] = {{"no mace left", 0, 0, 0}, {"one mace left", 1, UID_Mace, 0}, {"two maces left", 2, UID_Mace, UID_Mace}};
    TQVCharacter Made = Holding(UID_Sword, UID_Shield);
    PMotileDynamics B = Spawn(Made, 0);
    ASSERT_NE(B, nullptr) << Messages();
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.What);
        TQVCharacter R = Holding(UID_Sword, UID_Shield);
        R.HandEq2 = {{{UID_Mace, 0}, {UID_Mace, 0}}};
        for (int32_t I = 0; I < Row.Copies; ++I) R.Inventory.CItem.push_back({UID_Mace, 0, {}});
        ReleaseDroppedHandItems(*B, R);
        EXPECT_EQ(R.HandEq[0].iUID, 0u);
        EXPECT_EQ(R.HandEq[1].iUID, UID_Shield) << "the shield stays on the arm";
        EXPECT_EQ(CountInvItem(R, UID_Sword), 0);
        EXPECT_EQ(CountInvItem(R, UID_Shield), 1);
        EXPECT_EQ(R.HandEq2[0].iUID, Row.Second0);
        EXPECT_EQ(R.HandEq2[1].iUID, Row.Second1);
    }
}

// The switch on a real body: sword and shield for a two-hander and back, the record's sets swapped
// by the follow-up; a switch to an empty set leaves the body unarmed.
TEST_F(EquipJobs, SwitchingHandSetsChangesTheHandsAndSwapsTheSets) {
    TQVCharacter R = Holding(UID_Sword, UID_Shield);
    R.HandEq2 = {{{UID_TwoHander, 0}, {UID_TwoHander, 0}}};
    R.Inventory.CItem.push_back({UID_TwoHander, 0, {}});
    PMotileDynamics B = Spawn(R, 0);
    ASSERT_NE(B, nullptr) << Messages();
    FollowHandsInBag(R);
    ASSERT_NE(SwitchHandSets(*B, R, true), nullptr);
    EXPECT_EQ(R.HandEq[0].iUID, UID_Sword) << "the record is the follow-up's";
    Settle(4);
    EXPECT_EQ(InHand(*B, 0), UID_TwoHander) << Messages();
    EXPECT_EQ(InHand(*B, 1), UID_TwoHander);
    EXPECT_EQ(B->Shield, nullptr);
    EXPECT_EQ(R.HandEq[0].iUID, UID_TwoHander);
    EXPECT_EQ(R.HandEq2[0].iUID, UID_Sword);
    EXPECT_EQ(R.HandEq2[1].iUID, UID_Shield);
    // Back again.
    FollowHandsInBag(R);
    ASSERT_NE(SwitchHandSets(*B, R, true), nullptr);
    Settle(4);
    EXPECT_EQ(InHand(*B, 0), UID_Sword) << Messages();
    EXPECT_EQ(InHand(*B, 1), UID_Shield);
    // The same sets: nothing to do.
    R.HandEq2 = R.HandEq;
    EXPECT_EQ(SwitchHandSets(*B, R, true), nullptr);
    // An empty set: unarmed.
    R.HandEq2 = {};
    ASSERT_NE(SwitchHandSets(*B, R, true), nullptr);
    Settle(4);
    EXPECT_EQ(InHand(*B, 0), 0u);
    EXPECT_EQ(InHand(*B, 1), 0u);
    EXPECT_EQ(B->WeaponA[0], B->Hand[0]) << "unarmed";
    EXPECT_TRUE(CaughtEntries().empty()) << Messages();
}

// The player's carried light follows the set in the hands: a glowing garment lights while the hands
// hold the sword, a switch to the set with the torch puts the light out, the switch back lights it
// again (the follow-up exchanges the record's sets, so HandEq is what the hands hold).
TEST_F(EquipJobs, ThePlayersLightFollowsTheTorchThroughHandSetSwitches) {
    constexpr uint32_t UID_Glow = 9103;
    TCApparel Glow{};
    Glow.Ability = 1;
    std::vector<uint8_t> Data;
    const size_t At = AddPropBlock(Data, PB_ApparelRec, sizeof Glow);
    std::memcpy(Data.data() + At, &Glow, sizeof Glow);
    int32_t H = -1;
    BaseObjectDB().AddEntry(UID_Glow, H);
    BaseObjectDB().SetEntryData(H, Data);
    BaseObjectDB().SetObjCls(H, PB_ApparelRec);
    TQVCharacter& R = CurrentPlayer().Character;
    R = Holding(UID_Sword, 0);
    R.HandEq2 = {{{0, 0}, {UID_Torch, 0}}};
    R.Inventory.CItem.push_back({UID_Torch, 0, {}});
    PMotileDynamics B = Spawn(R, 0);
    ASSERT_NE(B, nullptr) << Messages();
    R.Equip.push_back({UID_Glow, 0});   // worn once the body stands: only its ability is asked
    SetPlayerBody(B);
    UpdatePlayerLight(&W.Scene);
    EXPECT_TRUE(PlayerLightEnabled()) << "a sword in hand";
    const struct {
        uint32_t Hand1;
        bool Light;
    } Steps[] = {{UID_Torch, false}, {0, true}, {UID_Torch, false}};
    for (const auto& S : Steps) {
        SwitchEquippedHands(*B);
        Settle(4);
        EXPECT_EQ(InHand(*B, 1), S.Hand1) << Messages();
        EXPECT_EQ(R.HandEq[1].iUID, S.Hand1);
        EXPECT_EQ(PlayerLightEnabled(), S.Light) << "torch in hand: " << (S.Hand1 != 0);
    }
    SetPlayerLightEnabled(false, nullptr);
    SetPlayerBody(nullptr);
    R = {};
    BaseObjectDB().RemoveEntry(BaseObjectDB().GetEntryUID(UID_Glow));
}

// After a trade that sold the held sword (the record no longer names it), the body lets go of it;
// the record's sets are as they were.
TEST_F(EquipJobs, RefreshingTheHandsFollowsTheRecord) {
    TQVCharacter R = Holding(UID_Sword, UID_Torch);
    R.HandEq2 = {{{UID_Mace, 0}, {0, 0}}};
    PMotileDynamics B = Spawn(R, 0);
    ASSERT_NE(B, nullptr) << Messages();
    R.HandEq[0] = {};
    RefreshHandItems(*B, R);
    Settle(4);
    EXPECT_EQ(InHand(*B, 0), 0u) << Messages();
    EXPECT_EQ(InHand(*B, 1), UID_Torch);
    EXPECT_EQ(R.HandEq[0].iUID, 0u);
    EXPECT_EQ(R.HandEq[1].iUID, UID_Torch);
    EXPECT_EQ(R.HandEq2[0].iUID, UID_Mace);
}

// -- The character view ------------------------------------------------------------------------------------

namespace {

class CharacterView : public TEquipWorld {
protected:
    void SetUp() override {
        TEquipWorld::SetUp();
        MainState().FrameTime = 1000;
        InitialiseGUI();
        StartGUIScale();
        SetItemPictureMaker(std::make_unique<TExtentPictures>());
        EnsureItemGUI();
        CharacterViewSimulation = [this](TScene& S) { W.Thread->AddSceneSimulation(S); };
        View = new TCharacterView(GUIState().ActiveTask);
        View->Wdt = 228;
        View->Hgt = 380;
        View->Open();
    }
    void TearDown() override {
        if (View) View->Close(nullptr);
        GUICursor.EndDrag();
        FinaliseGUI();
        FinaliseItemGUI();
        CharacterViewSimulation = nullptr;
        // The view's scene is freed once the thread has let go of its simulation.
        W.Step();
        SceneNodeFreeHandler();
        TEquipWorld::TearDown();
    }
    // The view's scene stepped and validated as a frame would.
    void Frames(int32_t N) {
        for (int32_t I = 0; I < N; ++I) {
            W.Step();
            RunPersistentActions(DeferredCalls);
            bool Done = true;
            View->Scene->Validate(Done);
        }
    }
    int32_t Characters() const {
        int32_t N = 0;
        for (const auto& C : View->Scene->ChildList())
            if (C->NodeFlag & NF_Character) ++N;
        return N;
    }
    TCharacterView* View = nullptr;
};

TA3f CentreOf(const T3DNode& N) { return N.RExt > 0 ? N.WCnt : N.WrlMat[3]; }

}  // namespace

// Picking on a generated body wearing a tunic and trousers with a sword in its hand: rays from the
// front at the chest find the tunic, at the thighs the trousers; a ray from outside the hand finds
// the sword before the body behind it, held by hand 1; a ray beside the body finds nothing. The
// states come from the record.
TEST_F(CharacterView, PicksTheWornAndHeldItemsOfTheBody) {
    TQVCharacter R = Holding(UID_Sword, 0, {UID_Tunic, UID_Trousers});
    R.Equip[0].IState = 0x5000000;
    ASSERT_TRUE(View->LoadCharacter(R)) << Messages();
    Frames(4);
    TMotileDynamics* B = View->Motile;
    ASSERT_NE(B, nullptr);
    ASSERT_NE(View->CharSkin, nullptr);
    ASSERT_FALSE(View->CharSkin->FaceID.empty());
    ASSERT_EQ(InHand(*B, 0), UID_Sword) << Messages();
    const TA3f Front{0, 0, 1};
    auto FromFront = [&](const TA3f& P) {
        TA3f O;
        MAddVec3To(O, P, Front, 300);
        return PickBodyItem(*View->Scene, View->CharSkin, *B, &R, O, {0, 0, -1}, 1000);
    };
    // The limbs by their controller ids: 8 the chest, the thighs those whose node lies below the
    // pelvis and above the knees.
    std::set<uint32_t> Found;
    TMotilePart* Chest = nullptr;
    for (PMotilePart P : B->Part)
        if (P && P->ControllerID == 8) Chest = P;
    ASSERT_NE(Chest, nullptr);
    TBodyItemPick C = FromFront(CentreOf(*Chest->CObj));
    EXPECT_EQ(C.UID, UID_Tunic);
    EXPECT_EQ(C.Hand, 0);
    EXPECT_EQ(C.State, 0x5000000u);
    for (PMotilePart P : B->Part)
        if (P && P->CObj) Found.insert(FromFront(CentreOf(*P->CObj)).UID);
    EXPECT_TRUE(Found.count(UID_Trousers)) << "the legs wear the trousers";
    for (uint32_t U : Found) EXPECT_TRUE(U == 0 || U == UID_Tunic || U == UID_Trousers || U == UID_Sword || U == UID_Loincloth) << U;
    // The sword's blade, from outside the hand: the ray meets it before the body. (Its middle is in
    // the fist: the hand's skin hides it.) The blade's end farther from the hand, 35 along its length.
    T3DNode* Sword = B->HandEqp[0]->CObj;
    const TA3f& Grip = B->Hand[0]->CObj->WrlMat[3];
    TA3f S, S2;
    MAddVec3To(S, Sword->WrlMat[3], Sword->WrlMat[1], 35);
    MAddVec3To(S2, Sword->WrlMat[3], Sword->WrlMat[1], -35);
    if (DistSqVec3(S2, Grip) > DistSqVec3(S, Grip)) S = S2;
    const TA3f Body = CentreOf(*Chest->CObj);
    TA3f Out{S[0] - Body[0], 0, S[2] - Body[2]};
    NormaliseVec3(Out);
    TA3f O;
    MAddVec3To(O, S, Out, 200);
    const TA3f In{-Out[0], -Out[1], -Out[2]};
    TBodyItemPick H = PickBodyItem(*View->Scene, View->CharSkin, *B, &R, O, In, 1000);
    EXPECT_EQ(H.UID, UID_Sword);
    EXPECT_EQ(H.Hand, 1);
    EXPECT_EQ(H.State, 0x100u);
    // Beside the body: nothing.
    TA3f Far = Body;
    Far[0] += 400;
    EXPECT_EQ(FromFront(Far).UID, 0u);
}

// A second character replaces the first: once the simulation has let go, one body is left in the
// view's scene and in its simulation, and it is the new one.
TEST_F(CharacterView, ASecondLoadLeavesOneBody) {
    TQVCharacter First = Holding(UID_Sword, 0, {UID_Tunic});
    TQVCharacter Second = Holding(0, 0, {UID_Trousers});
    ASSERT_TRUE(View->LoadCharacter(First)) << Messages();
    Frames(3);
    TMotileDynamics* Old = View->Motile;
    ASSERT_TRUE(View->LoadCharacter(Second)) << Messages();
    Frames(3);
    EXPECT_NE(View->Motile, Old);
    EXPECT_EQ(Characters(), 1);
    auto* Sim = static_cast<TSimulation*>(SceneSimulation(*View->Scene));
    ASSERT_NE(Sim, nullptr);
    EXPECT_EQ(Sim->SimMotiles.size(), 1u);
    EXPECT_EQ(View->CharData, &Second);
    EXPECT_TRUE(View->Motile->PCState & PS_Initialised);
}

// A garment that clashes with a worn item bigger than 50 is refused: the record and the body stay as
// they were.
TEST_F(CharacterView, AGarmentClashingWithABigWornItemIsRefused) {
    // A coat on the tunic's records, too big to be taken off for another garment.
    std::vector<uint8_t> Tunic;
    ASSERT_TRUE(GetObjData(UID_Tunic, Tunic));
    constexpr uint32_t UID_Coat = 9201;
    TCItem I{};
    ASSERT_TRUE(GetObjRecord(UID_Tunic, PB_ItemRec, I));
    I.ItemSize = 60;
    std::vector<uint8_t> Data;
    TCApparel A{};
    ASSERT_TRUE(GetObjRecord(UID_Tunic, PB_ApparelRec, A));
    const size_t ItemAt = AddPropBlock(Data, PB_ItemRec, sizeof I);
    std::memcpy(Data.data() + ItemAt, &I, sizeof I);
    const size_t ApparelAt = AddPropBlock(Data, PB_ApparelRec, sizeof A);
    std::memcpy(Data.data() + ApparelAt, &A, sizeof A);
    int32_t H = -1;
    BaseObjectDB().AddEntry(UID_Coat, H);
    BaseObjectDB().SetEntryData(H, Data);
    BaseObjectDB().SetObjCls(H, PB_ItemRec | PB_ApparelRec);

    TQVCharacter R = Holding(0, 0, {UID_Loincloth, UID_Coat});
    ASSERT_TRUE(View->LoadCharacter(R)) << Messages();
    Frames(3);
    const std::vector<TGameItemRef> Worn = R.Equip;
    const TMesh* Skin = View->CharSkin;
    // The drag of a tunic from a bag onto the body.
    TGUIItemContainer* Bag = new TGUIItemContainer(GUIState().ActiveTask);
    Bag->Wdt = 200;
    Bag->Hgt = 200;
    Bag->Open();
    std::vector<uint32_t> Removed;
    View->OnRemItem = [&Removed](uint32_t U, uint32_t) { Removed.push_back(U); };
    EXPECT_TRUE(View->AcceptsItem(UID_Tunic));
    TItemDragData D{Bag, nullptr, 0, 0, 0, 0};
    D.IHandle = ItemPictures().Add(UID_Tunic, 0);
    ASSERT_NE(D.IHandle, 0u);
    TDragData Drag;
    Drag.DragID = DragID_Item;
    Drag.Source = Bag;
    Drag.Data.Set(std::make_unique<TItemDragData>(D));
    View->DoDragDrop(Drag, HC_Body);
    EXPECT_EQ(R.Equip, Worn);
    EXPECT_TRUE(Removed.empty());
    EXPECT_EQ(View->CharSkin, Skin) << "the body was not rebuilt";
    BaseObjectDB().RemoveEntry(BaseObjectDB().GetEntryUID(UID_Coat));
}
