// The menus' tables and Escape: the items of each mode and which are grey, what each item does,
// where the words are hit (a grey word keeps its place but is never hit), the highlight tick's
// throttle, and Escape by front-end state, run through the real menu in a headless GUI with the
// pause counter balanced and the in-game menu's save only in the story.
#include "game/ui/screens/QV_MainMenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/program/LM_Main.h"
#include "game/ui/screens/QV_GameModes.h"
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/screens/QV_TransitionScreen.h"
#include "game/ui/world/QV_GameScene.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "scene/world/LM_Scenes.h"
#include "gui/drawing/LM_Text.h"
#include "support/LM_GUIFixture.h"
#include "support/LM_ScopedOverride.h"

namespace {

std::string Words(const TMenuPage& P) {
    std::string S;
    for (int32_t I = 0; I < P.Items; ++I)
        S += (I ? "," : "") + P.Item[size_t(I)].Text + (P.Item[size_t(I)].Flags & MIF_Disabled ? "-" : "");
    return S;
}

TEST(MenuTables, EachModeHasItsWordsAndGreysWhatCannotBeDone) {
    struct TCase {
        const char* Name;
        int32_t Mode;
        TMenuContext Ctx;
        float VPos;
        const char* Words;   // "-" after a grey word
    };
    const TCase Cases[] = {
        {"MainNoSave", MM_Main, {}, 0.38f, "NEW GAME,CONTINUE-,ARENA,MANUAL,SETTINGS,EXIT"},
        {"MainStorySave", MM_Main, {.StorySave = true}, 0.38f, "NEW GAME,CONTINUE,ARENA,MANUAL,SETTINGS,EXIT"},
        {"MainArenaSaveOnly", MM_Main, {.ArenaSave = true}, 0.38f, "NEW GAME,CONTINUE-,ARENA,MANUAL,SETTINGS,EXIT"},
        {"ArenaNoSave", MM_Arena, {.StorySave = true}, 0.45f, "NEW GAME,CONTINUE-,PRACTICE,BACK"},
        {"ArenaSave", MM_Arena, {.ArenaSave = true}, 0.45f, "NEW GAME,CONTINUE,PRACTICE,BACK"},
        {"InGame", MM_InGame, {}, 0.39f, "CONTINUE,MANUAL,SETTINGS,EXIT"},
        {"InGamePractice", MM_InGame, {.Practice = true}, 0.39f, "NEW GAME,MANUAL,SETTINGS,EXIT"},
        {"InFight", MM_InFight, {}, 0.39f, "CONTINUE,SETTINGS,FORFEIT"},
        {"InFightSeriesWon", MM_InFight, {.FightOver = true}, 0.39f, "CONTINUE,SETTINGS,EXIT"},
        {"PracticeNoviceNotWon", MM_Practice, {}, 0.45f, "NOVICE,EXPERT-,BACK"},
        {"PracticeNoviceWon", MM_Practice, {.NoviceWon = true}, 0.45f, "NOVICE,EXPERT,BACK"},
    };
    for (const TCase& C : Cases) {
        const TMenuPage P = MenuPageFor(C.Mode, C.Ctx);
        EXPECT_EQ(Words(P), C.Words) << C.Name;
        EXPECT_FLOAT_EQ(P.VPos, C.VPos) << C.Name;
    }
}

TEST(MenuTables, EachItemLeadsWhereItsModeSays) {
    struct TCase {
        int32_t Mode;
        bool Practice;
        std::vector<TMenuAction> Actions;
    };
    using A = TMenuAction;
    const TCase Cases[] = {
        {MM_Main, false, {A::NewStory, A::ContinueStory, A::ArenaMenu, A::Manual, A::Settings, A::Exit, A::None}},
        {MM_Arena, false, {A::NewArena, A::ContinueArena, A::PracticeMenu, A::MainMenu, A::None}},
        {MM_Practice, false, {A::Novice, A::Expert, A::ArenaMenu, A::None}},
        {MM_InGame, false, {A::Resume, A::Manual, A::Settings, A::LeaveGame, A::None}},
        {MM_InGame, true, {A::PracticeAgain, A::Manual, A::Settings, A::LeaveGame, A::None}},
        {MM_InFight, false, {A::Resume, A::Settings, A::Forfeit, A::None}},
        {3, false, {A::None}},
    };
    for (const TCase& C : Cases)
        for (size_t I = 0; I < C.Actions.size(); ++I)
            EXPECT_EQ(MenuItemAction(C.Mode, int32_t(I), C.Practice), C.Actions[I]) << "mode " << C.Mode << " item " << I;
    EXPECT_EQ(MenuItemAction(MM_Main, -1, false), TMenuAction::None);
    EXPECT_EQ(MenuItemAction(MM_Main, MenuItemsMax, false), TMenuAction::None);
}

TEST(MenuGeometry, WordsAreHitInTheirBoxesAndGreyOnesKeepTheirPlaceUnhit) {
    // 1280 x 800: scale 6/8, spacing round(70 x 0.75) = 52 (a half to the even neighbour).
    const TMenuGeometry G{1280, 800, 0.75f, 37, 12};
    TMenuPage P = MenuPageFor(MM_Main, {});
    for (int32_t I = 0; I < P.Items; ++I) P.Item[size_t(I)].IWdt = 200 + 10 * I;
    EXPECT_EQ(MenuItemTop(G, P, 0), 304);   // round(800 x 0.38)
    EXPECT_EQ(MenuItemTop(G, P, 1), 356);
    EXPECT_EQ(MenuItemTop(G, P, 5), 564);
    struct TCase {
        const char* Name;
        int32_t X, Y, Want;
    };
    const TCase Cases[] = {
        {"FirstMiddle", 640, 316, 1},
        {"FirstLeftEdgeExcluded", 540, 316, -1},   // (1280 - 200) / 2 = 540
        {"FirstLeftInside", 541, 316, 1},
        {"FirstRightEdgeExcluded", 740, 316, -1},
        {"FirstTopEdgeExcluded", 640, 304, -1},
        {"FirstBottomInside", 640, 328, 1},        // 304 + 37 - 12 = 329, exclusive
        {"FirstBottomEdgeExcluded", 640, 329, -1},
        {"BetweenRows", 640, 340, -1},
        {"GreyContinue", 640, 368, -1},
        {"ArenaAfterTheGreyRow", 640, 420, 3},
        {"Exit", 640, 576, 6},
        {"BelowAll", 640, 700, -1},
    };
    for (const TCase& C : Cases) EXPECT_EQ(MenuHitTest(G, P, false, true, C.X, C.Y), C.Want) << C.Name;
    EXPECT_EQ(MenuHitTest(G, P, false, false, 640, 700), 0) << "without blocking, the view below gets the point";
    EXPECT_EQ(MenuHitTest(G, P, true, true, 640, 316), 0) << "an inactive menu hits nothing";
    P.Item[1].Flags = 0;
    EXPECT_EQ(MenuHitTest(G, P, false, true, 640, 368), 2) << "CONTINUE once enabled";
}

TEST(MenuGeometry, OneTickPerTwoHundredMilliseconds) {
    EXPECT_TRUE(MenuTickDue(1200, 1000));
    EXPECT_FALSE(MenuTickDue(1199, 1000));
    EXPECT_TRUE(MenuTickDue(5, 0xFFFFFF00u)) << "across the clock's wrap";
}

TEST(MenuEscape, EachStateHasItsAnswer) {
    using E = TEscapeAction;
    struct TCase {
        int32_t State, Mode;
        bool Visible;
        E Want;
    };
    const TCase Cases[] = {
        {FE_ClassSelect, MM_Main, false, E::CancelClassSelect}, {FE_Loadout, MM_InGame, false, E::CloseLoadout},
        {FE_CharacterScreens, MM_Main, false, E::CancelCreation}, {FE_MainMenu, MM_Main, true, E::None},
        {FE_MainMenu, MM_Arena, true, E::BackToMain},           {FE_MainMenu, MM_Practice, true, E::BackToArena},
        {FE_Playing, MM_InGame, false, E::OpenGameMenu},        {FE_Playing, MM_InGame, true, E::CloseGameMenu},
        {FE_SeriesWon, MM_InFight, false, E::OpenGameMenu},     {FE_Defeated, MM_InGame, true, E::CloseGameMenu},
        {FE_FightWon, MM_InFight, false, E::OpenGameMenu},      {FE_Fading, MM_Main, false, E::None},
        {FE_Forfeit, MM_InFight, true, E::None},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(EscapeActionFor(C.State, C.Mode, C.Visible), C.Want) << "state " << C.State << " mode " << C.Mode;
}

class MainMenuForm : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        ResetFrontEnd();
        MainState().PauseCount = 0;
        QuitRequested = false;
    }
    void TearDown() override {
        QuitRequested = false;
        ResetFrontEnd();
        TGUITest::TearDown();
    }
};

TEST_F(MainMenuForm, EscapeInPlayOpensAndClosesTheInGameMenuWithThePauseBalanced) {
    for (const int32_t Mode : {GM_Story, GM_Arena}) {
        SCOPED_TRACE(Mode);
        ClearCaught();
        FrontEnd().GameMode = Mode;
        FrontEnd().State = FE_Playing;
        FrontEnd().MenuMode = MM_Main;   // as the main menu left it
        MainState().PauseCount = 1;      // something else holds the game too
        ToggleGameMenu();
        ASSERT_NE(MainMenu(), nullptr);
        EXPECT_TRUE(MainMenu()->Visiblen());
        EXPECT_TRUE(FrontEnd().MainMenuVisible);
        EXPECT_EQ(MainMenu()->Mode, MM_InGame);
        EXPECT_FALSE(MainMenu()->ShowTitle);
        EXPECT_EQ(MainState().PauseCount, 2);
        // Only the story saves as the menu opens (here there is no slot to save into).
        EXPECT_EQ(CaughtContains("In-game menu: no save slot is open; nothing saved."), Mode == GM_Story);
        ToggleGameMenu();
        EXPECT_FALSE(MainMenu()->Visiblen());
        EXPECT_FALSE(FrontEnd().MainMenuVisible);
        EXPECT_EQ(MainState().PauseCount, 1) << "given back exactly";
        // CONTINUE closes it the same way.
        ToggleGameMenu();
        EXPECT_EQ(MainState().PauseCount, 2);
        RunMenuAction(MenuItemAction(MM_InGame, 0, false));
        EXPECT_FALSE(MainMenu()->Visiblen());
        EXPECT_EQ(MainState().PauseCount, 1);
    }
}

TEST_F(MainMenuForm, EscapeBacksOutOfTheSubmenusAndLeavesTheMainMenuAlone) {
    FrontEnd().State = FE_MainMenu;
    SetMenuMode(MM_Practice);
    ShowMainMenu();
    ToggleGameMenu();
    EXPECT_EQ(MainMenu()->Mode, MM_Arena);
    ToggleGameMenu();
    EXPECT_EQ(MainMenu()->Mode, MM_Main);
    ToggleGameMenu();
    EXPECT_EQ(MainMenu()->Mode, MM_Main);
    EXPECT_TRUE(MainMenu()->Visiblen());
    EXPECT_EQ(MainState().PauseCount, 0);
    EXPECT_EQ(FrontEnd().State, FE_MainMenu);
}

TEST_F(MainMenuForm, TheMenuClaimsTheScreenAndItsItemsActOnRelease) {
    // The title font as the game's resize step scales it for the root task's height.
    ScaleTitleFont(GUIScaleForHeight(GUIState().GUIRootTask->Hgt) * 0.5f);
    FrontEnd().State = FE_MainMenu;
    SetMenuMode(MM_Main);
    ShowMainMenu();
    TMainMenu& M = *MainMenu();
    EXPECT_EQ(M.Wdt, GUIState().GUIRootTask->Wdt) << "maximised";
    for (int32_t I = 0; I < M.Page.Items; ++I) EXPECT_GT(M.Page.Item[size_t(I)].IWdt, 0) << "measured in the title font";
    TGUIForm* Hit = nullptr;
    int32_t Graphic = 0;
    EXPECT_EQ(M.GetHitCode(2, 2, Hit, Graphic), -1) << "beside the words, swallowed";
    EXPECT_EQ(Hit, &M);
    // EXIT: its row, centred.
    const TMenuGeometry G = M.Geometry();
    const int32_t Y = MenuItemTop(G, M.Page, 5) + 2;
    ASSERT_EQ(M.GetHitCode(M.Wdt / 2, Y, Hit, Graphic), 6);
    M.SetHitCode(6);
    EXPECT_EQ(M.CursorActivate(GUICursor, 1), GR_Capture);
    EXPECT_EQ(M.CaptureSel, 6);
    EXPECT_FALSE(QuitRequested) << "nothing happens on the press";
    M.CursorDeactivate(GUICursor, 1);
    EXPECT_TRUE(QuitRequested);
    EXPECT_EQ(M.CaptureSel, 0);
    // ARENA switches the words; a cancelled press does nothing.
    QuitRequested = false;
    M.SetHitCode(3);
    M.CursorActivate(GUICursor, 1);
    M.CursorDeactivate(GUICursor, BST_Cancel);
    EXPECT_EQ(M.Mode, MM_Main);
    M.SetHitCode(3);
    M.CursorActivate(GUICursor, 1);
    M.CursorDeactivate(GUICursor, 1);
    EXPECT_EQ(M.Mode, MM_Arena);
    EXPECT_EQ(FrontEnd().MenuMode, MM_Arena);
    // MANUAL: with no manual to open (it is still to come), the menu stays live rather than
    // waiting for a manual that would give it back.
    RunMenuAction(MenuItemAction(MM_Main, 3, false));
    EXPECT_FALSE(M.inactive);
    EXPECT_TRUE(CaughtContains("The manual is not built yet."));
}

}  // namespace

namespace {

// The clock the screens read, moved by the test.
uint32_t MenuTestClock = 10000;
uint32_t ReadMenuTestClock() { return MenuTestClock; }

class MenuFlow : public MainMenuForm {
protected:
    void Frames(int32_t N) {
        for (int32_t I = 0; I < N; ++I) {
            MenuTestClock += 20;
            GUIState().GUIRootTask->OnRunTask.Execute(GUIState().GUIRootTask);
        }
    }
    // The way back to the main menu makes the game scene, and with it the simulation thread: both
    // go before the next test, the scene first.
    void TearDown() override {
        FinaliseGameScene();
        FinaliseSimulationThread();
        SceneNodeFreeHandler();   // the scenes whose freeing waited for the thread
        MainMenuForm::TearDown();
    }
    TScopedOverride<uint32_t (*)()> UseClock{FrontEndClock, ReadMenuTestClock};
};

TEST_F(MenuFlow, ExitInGameFadesBackToTheMainMenuAndEscapeInTheClassSelectToo) {
    // Playing the story, the in-game menu open: EXIT ends the session and fades to the main menu.
    FrontEnd().GameMode = GM_Story;
    FrontEnd().State = FE_Playing;
    ToggleGameMenu();
    ASSERT_EQ(MainMenu()->Mode, MM_InGame);
    RunMenuAction(MenuItemAction(MM_InGame, 3, false));
    EXPECT_EQ(FrontEnd().State, FE_Fading);
    EXPECT_TRUE(TransitionRunning());
    ToggleGameMenu();   // Escape while fading does nothing
    Frames(100);
    EXPECT_FALSE(TransitionRunning());
    EXPECT_EQ(FrontEnd().State, FE_MainMenu);
    EXPECT_EQ(FrontEnd().GameMode, GM_None);
    EXPECT_EQ(MainMenu()->Mode, MM_Main);
    EXPECT_TRUE(MainMenu()->Visiblen());
    EXPECT_TRUE(MainMenu()->ShowTitle);
    EXPECT_EQ(GUIState().FocusForm, MainMenu()) << "Escape reaches the menu's task";

    // NEW GAME: the story's class select, which Escape leaves for the main menu again.
    MainState().PauseCount = 0;
    RunMenuAction(MenuItemAction(MM_Main, 0, false));
    EXPECT_EQ(FrontEnd().GameMode, GM_Story);
    Frames(100);
    EXPECT_EQ(FrontEnd().State, FE_ClassSelect);
    EXPECT_FALSE(MainMenu()->Visiblen());
    ToggleGameMenu();
    Frames(100);
    EXPECT_EQ(FrontEnd().State, FE_MainMenu);
    EXPECT_TRUE(MainMenu()->Visiblen());
    EXPECT_EQ(MainState().PauseCount, 0);
}

}  // namespace
