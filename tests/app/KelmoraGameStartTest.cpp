// The game's start and session flow, driven through the game's own start (InitialiseGame, with the
// sample data built beside the game, headless on the null audio device): the steps it runs and
// says in its log, the screens still to come reached through entry points that say so once, the
// first scene reached without a GUI to show the menus in, the in-game menu's Escape with the pause
// counter given back; the mode switch with the character, save family, scene database,
// monitor and rules it carries; the auto-save's states; the save on closing, which must be done
// before the program's shutdown lets the simulation thread, audio and the context go; and the GUI's
// scale rule. Run under ThreadSanitizer too: the simulation thread steps the scene being saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/LMA_Main.h"
#include "characters/body/QV_FrontEnd.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/data/LM_StoreSettings.h"
#include "core/gl/LM_OpenGL.h"
#include "core/program/LM_Main.h"
#include "characters/body/QV_MotileChunks.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/data/world/QV_DBObjects.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "game/ui/screens/QV_ArenaPlay.h"
#include "game/ui/screens/QV_GameHost.h"
#include "game/ui/screens/QV_GameMain.h"
#include "game/ui/screens/QV_GameModes.h"
#include "game/ui/story/QV_StoryMonitor.h"
#include "game/ui/story/QV_StoryStart.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/screens/QV_MainMenu.h"
#include "gui/forms/LM_GUI_Main.h"
#include "gui/settings/LM_HW_Config.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "platform/LP_Messages.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "support/LM_TestHost.h"

namespace fs = std::filesystem;

namespace {

void StoreWord(uint32_t ID, uint32_t V) {
    uint8_t B[4];
    std::memcpy(B, &V, 4);
    ASSERT_TRUE(StoreSetting({ID}, B));
}

// An item record whose payload is filled with Fill.
std::vector<uint8_t> ItemData(uint8_t Fill) {
    std::vector<uint8_t> D;
    const size_t At = AddPropBlock(D, PB_Item, 40);
    std::fill(D.begin() + At, D.end(), Fill);
    return D;
}

void PutEntry(TObjectDB& DB, uint32_t UID, uint8_t Fill) {
    int32_t H;
    ASSERT_TRUE(DB.AddEntry(UID, H));
    ASSERT_TRUE(DB.SetEntryData(H, ItemData(Fill)));
}

std::vector<uint8_t> EntryBytes(TObjectDB& DB, uint32_t UID) {
    std::vector<uint8_t> Out;
    DB.CopyEntryData(DB.GetEntryUID(UID), Out);
    return Out;
}

std::string SaveFile;
bool SavedBeforeContextShutdown = false;
void AtContextShutdown() { SavedBeforeContextShutdown = fs::exists(SaveFile) && fs::file_size(SaveFile) > 0; }

class GameStart : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        setenv("ALSOFT_DRIVERS", "null", 1);
        InitialiseSceneNodes();
        InitialiseAudioModule();
        InitialiseScenes();
        InitialisePhysics();
        InitialiseSimulationThread();
        InitialiseDBObjects();
        InitialiseGameScene();
        InitialiseStoreSettings();
        ResourcePackage = std::make_unique<TPackageLibrary>();
        ResourcePackage->SetSource((fs::read_symlink("/proc/self/exe").parent_path() / "Resource.lpk").string());
        ASSERT_TRUE(ResourcePackage->Update());
        // A new story builds its player from the packages beside the program, as the game does.
        ProjectManager = std::make_unique<TProjectManager>();
        ProjectManager->FRootPath = (fs::read_symlink("/proc/self/exe").parent_path() / "").string();
        InitialiseMotileBodies();
        // A player's folder of its own: the settings file and the saves live there.
        ProjectState().UserDir = Dir.Path;
        ProjectState().ProjectName = "Kelmora";
        ReadSettingsFile(SettingsFilePath());
        StoryWriter = StorySaves().SavePlayerState;
        ArenaWriter = ArenaSaves().SavePlayerState;
        HWConfigState().FirstRun = false;   // the machine's measuring needs GL: the game-process tests run it
        MainState().GLRunning = true;       // headless: every GL entry point unset
        GL = TGLProcs{};
    }
    void TearDown() override {
        FinaliseGameModule();
        FinaliseGameScene();
        FreeCharacterFactory();
        FinaliseMotileBodies();
        ProjectManager.reset();
        FinaliseDBObjects();
        FinaliseSimulationThread();
        FinalisePhysics();
        FinaliseScenes();
        FinaliseAudioModule();
        FinaliseSceneNodes();
        ResetSaveGames();
        StorySaves().SavePlayerState = StoryWriter;
        ArenaSaves().SavePlayerState = ArenaWriter;
        for (TSaveGameManager* F : {&StorySaves(), &ArenaSaves()}) F->Folder.clear();
        ClearSettings();
        ResourcePackage.reset();
        for (TObjectDB* D : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) D->Clear();
        SceneDBStrings().Clear();
        ResetProjectState();
        MainState().GLRunning = false;
        MainState().PauseCount = 0;
        QuitRequested = false;
        ShuttingDown = false;
        TCatchSinkTest::TearDown();
    }
    // Where in the log a line is; npos when it is not there.
    size_t LogAt(const std::string& Line) const {
        const std::vector<std::string> E = CaughtEntries();
        for (size_t I = 0; I < E.size(); ++I)
            if (E[I].find(Line) != std::string::npos) return I;
        return std::string::npos;
    }
    size_t LogCount(const std::string& Line) const {
        const std::vector<std::string> E = CaughtEntries();
        return size_t(std::count_if(E.begin(), E.end(), [&](const std::string& S) { return S.find(Line) != std::string::npos; }));
    }
    // Every save the family writes passes through its player-entry writer: counted here.
    void CountSaves(TSaveGameManager& Family, int& Count) {
        auto Write = Family.SavePlayerState;
        Family.SavePlayerState = [Write, &Count] {
            ++Count;
            return Write();
        };
    }

    TTempDir Dir{"kelmora_start"};
    std::function<std::vector<uint8_t>()> StoryWriter, ArenaWriter;
    // The game's host, as its main block installs it: the window-destroy step saves through it.
    TGameHost GameHost;
    TScopedHost Installed{GameHost};
};

TEST_F(GameStart, TheStartRunsItsStepsSaysSoAndReachesTheFirstSceneAsBefore) {
    // What earlier runs left in the settings file: the novice series won, knight and villager open.
    StoreWord(PracticeProgressSettingID, 1);
    StoreWord(UnlockedClassesSettingID, 5);
    ASSERT_TRUE(SaveSettingsFile());
    ClearSettings();
    ReadSettingsFile(SettingsFilePath());

    InitialiseGame();
    const TFrontEnd& F = FrontEnd();
    EXPECT_EQ(F.PracticeProgress, 1);
    EXPECT_EQ(F.UnlockedClasses, 5u);
    EXPECT_EQ(F.GameMode, GM_Story);
    EXPECT_EQ(&CurrentSaves(), &StorySaves());
    EXPECT_EQ(StorySaves().Folder, Dir.Path);
    EXPECT_EQ(ArenaSaves().Folder, Dir.Path);
    ASSERT_NE(F.Actors, nullptr);
    EXPECT_EQ(F.Actors->Entriesn(), 12) << "the sample data's three class presets, eight opponents and the arena's shopkeeper";
    ASSERT_NE(GameScene(), nullptr) << ::testing::PrintToString(CaughtEntries());
    EXPECT_EQ(CStrToPChar(GameScene()->Name), FirstGameScene);
    EXPECT_EQ(F.State, FE_Playing);
    EXPECT_EQ(F.Monitor, &StoryMonitor);
    EXPECT_TRUE(AudioStarted());
    EXPECT_TRUE(F.ResizeInstalled) << "the game's host runs the GUI's resize step";
    EXPECT_TRUE(F.AutoSaveInstalled) << "the game's host saves on the way down";

    // The steps, in the order they ran.
    const std::vector<std::string> Steps = {
        "Start: the cursor \"QVCDfltM\" is not among the program's cursors; slot 0 keeps the arrow.",
        "Start: no GUI to skin.",
        "Object database: ",
        "Set-up: actor library with 12 actors.",
        "Set-up: practice progress 1, unlocked classes 5, game mode 4.",
        "Start: audio started.",
        "Start: no GUI for the splash and the menus; going straight to the game scene t_scene.lmc.",
        "Scene t_scene.lmc opened: ",
        "Game started.",
    };
    size_t Prev = 0;
    for (const std::string& S : Steps) {
        const size_t At = LogAt(S);
        ASSERT_NE(At, std::string::npos) << S << "\n" << ::testing::PrintToString(CaughtEntries());
        EXPECT_GE(At, Prev) << S << " came too early";
        Prev = At;
    }
    EXPECT_EQ(LogCount("Start: first run"), 0u) << "not a first run";
    // The game's flags are on while the ini file (here, none) says nothing of them.
    EXPECT_TRUE(HWConfigState().CheckPoints);
    EXPECT_TRUE(HWConfigState().ShowGameTips);

    // A second set-up does nothing, and a screen still to come says so once however often it is
    // asked for; Escape opens and closes the in-game menu and gives the pause counter back.
    const TMemBlockLibrary* Actors = F.Actors.get();
    const size_t SetUpLines = LogCount("Set-up: ");
    const int32_t Pause = MainState().PauseCount;
    SetUpGame();
    ToggleGameMenu();
    EXPECT_EQ(MainState().PauseCount, Pause + 1);
    EXPECT_TRUE(F.MainMenuVisible);
    ToggleGameMenu();
    EXPECT_EQ(MainState().PauseCount, Pause);
    EXPECT_FALSE(F.MainMenuVisible);
    EXPECT_EQ(F.Actors.get(), Actors);
    EXPECT_EQ(LogCount("Set-up: "), SetUpLines);
    EXPECT_EQ(LogCount("Menu: in-game menu open."), 1u);
    EXPECT_EQ(LogCount("Menu: in-game menu closed."), 1u);
    EXPECT_EQ(LogCount("Storing the open forms' state is not built yet."), 1u);
    NotBuiltYet("The manual");
    NotBuiltYet("The manual");
    EXPECT_EQ(LogCount("The manual is not built yet."), 1u);
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

// The player's ini file says the camera follows: read at the program's start, the flag reaches the
// characters' front end when the game starts (the player behaviour reads it there, on the
// simulation thread), and the settings dialog's changes follow it there.
TEST_F(GameStart, TheIniFilesCameraFollowReachesTheCharactersAndFollowsTheSettings) {
    {
        std::ofstream Ini(Dir.Path + "Kelmora.ini");
        Ini << "Volume = 80\nCamFollow = 1\n";
    }
    ASSERT_EQ(IniFilePath(), Dir.Path + "Kelmora.ini");
    ResetFrontEndServices();
    ResetIniState();
    RegisterEngineIniSettings();   // the module table's entry
    ASSERT_TRUE(ReadIniFile(IniFilePath()));   // the program's start
    EXPECT_FALSE(FrontEndServices().CamFollow) << "not before the game starts";
    InitialiseGameModule();   // the module table's entry: the game's settings link
    InitialiseGame();
    EXPECT_TRUE(FrontEndServices().CamFollow);
    for (const bool On : {false, true, false}) {
        ApplyDlgCamFollow(On);
        EXPECT_EQ(FrontEndServices().CamFollow, On);
    }
    ClearIniSettings();
    ResetIniState();
    ResetFrontEndServices();
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

TEST_F(GameStart, SwitchingModesSwapsCharacterFamilyMonitorAndRulesAndTheSameModeChangesNothing) {
    SetUpGame();
    TFrontEnd& F = FrontEnd();
    ASSERT_EQ(F.GameMode, GM_Story);
    CurrentPlayer().Character.Name = StrToCStr("Story hero");
    CurrentPlayer().Character.Experience = 77;

    SetGameMode(GM_Arena);
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "") << "the arena's own character";
    EXPECT_EQ(CurrentPlayer().Character.ExtItems, &F.ArenaStash);
    EXPECT_EQ(&CurrentSaves(), &ArenaSaves());
    EXPECT_EQ(F.Monitor, &ArenaMonitor) << "the arena watches its fights";
    EXPECT_EQ(F.Rules, (TRuleSwitches{12, true, false, true}));
    CurrentPlayer().Character.Name = StrToCStr("Arena hand");

    SetGameMode(GM_Story);
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "Story hero");
    EXPECT_EQ(CurrentPlayer().Character.Experience, 77u);
    EXPECT_EQ(CurrentPlayer().Character.ExtItems, nullptr);
    EXPECT_EQ(&CurrentSaves(), &StorySaves());
    EXPECT_EQ(F.Monitor, &StoryMonitor);
    EXPECT_EQ(F.Rules, (TRuleSwitches{14, true, true, false}));

    SetGameMode(GM_Arena);
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "Arena hand") << "the arena kept its own";

    // The same mode again: not the character, the family, the monitor nor the rules change, even
    // where they no longer match what the mode would set.
    auto OtherMonitor = [] {};
    F.Monitor = OtherMonitor;
    F.Rules = {3, false, true, false};
    SetCurrentSaves(StorySaves());
    CurrentPlayer().Character.Experience = 5;
    SetGameMode(GM_Arena);
    EXPECT_EQ(F.Monitor, static_cast<TSessionMonitor>(OtherMonitor));
    EXPECT_EQ(F.Rules, (TRuleSwitches{3, false, true, false}));
    EXPECT_EQ(&CurrentSaves(), &StorySaves());
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "Arena hand");
    EXPECT_EQ(CurrentPlayer().Character.Experience, 5u);

    // Death follow-up: the arena leaves it as the mode before set it.
    struct TCase {
        int32_t From, To;
        TRuleSwitches Rules;
    };
    for (const TCase& C : {TCase{GM_Story, GM_Arena, {12, true, false, true}},
                           TCase{GM_NovicePractice, GM_Arena, {12, false, false, true}},
                           TCase{GM_Arena, GM_ExpertPractice, {14, false, false, false}},
                           TCase{GM_ExpertPractice, GM_Story, {14, true, true, false}}}) {
        SCOPED_TRACE(std::to_string(C.From) + " to " + std::to_string(C.To));
        SetGameMode(C.From);
        SetGameMode(C.To);
        EXPECT_EQ(F.Rules, C.Rules);
        EXPECT_EQ(F.GameMode, C.To);
        // What the bodies read of the mode: lasting wounds and the death bookkeeping.
        EXPECT_EQ(LastingWounds(), C.Rules.ExhaustionWounds);
        EXPECT_EQ(FrontEndServices().DeathBookkeeping.load(), C.Rules.DeathFollowUp);
    }
}

TEST_F(GameStart, PracticeFightsHaveTheirOwnSceneDatabaseAndTheStorysComesBackWhole) {
    SetUpGame();
    TFrontEnd& F = FrontEnd();
    PutEntry(SceneObjectDB(), 3, 0xA3);
    const int32_t Str = SceneDBStrings().AddEntry();
    SceneDBStrings().SetEntryData(Str, "story lamp");
    CurrentPlayer().Character.Name = StrToCStr("Story hero");
    F.ChosenClass = 2;

    SetGameMode(GM_NovicePractice);
    EXPECT_EQ(SceneObjectDB().Entriesn(), 0) << "practice starts on a database of its own";
    EXPECT_EQ(SceneDBStrings().Entries(), 0);
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "");
    EXPECT_EQ(F.Monitor, &PracticeMonitor);
    EXPECT_EQ(F.PlayerCheckTime, -1);
    EXPECT_EQ(F.ChosenClass, 0);
    EXPECT_EQ(F.Rules, (TRuleSwitches{14, false, false, false}));
    PutEntry(SceneObjectDB(), 9, 0x99);

    // Novice to expert: the same practice database and character.
    CurrentPlayer().Character.Name = StrToCStr("Sparring");
    SetGameMode(GM_ExpertPractice);
    EXPECT_EQ(EntryBytes(SceneObjectDB(), 9), ItemData(0x99));
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "Sparring");

    SetGameMode(GM_Story);
    EXPECT_EQ(SceneObjectDB().Entriesn(), 1);
    EXPECT_EQ(EntryBytes(SceneObjectDB(), 3), ItemData(0xA3));
    EXPECT_EQ(SceneObjectDB().GetEntryUID(9), -1);
    std::string Text;
    EXPECT_TRUE(SceneDBStrings().GetEntryData(Str, Text));
    EXPECT_EQ(Text, "story lamp");
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "Story hero");

    // The practice database waits for the next practice.
    SetGameMode(GM_ExpertPractice);
    EXPECT_EQ(EntryBytes(SceneObjectDB(), 9), ItemData(0x99));
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "Sparring");
    // The module's end while practising puts the story's database back.
    FinaliseGameModule();
    EXPECT_EQ(EntryBytes(SceneObjectDB(), 3), ItemData(0xA3));
}

TEST_F(GameStart, TheAutoSaveSavesOnlyWhilePlayingTheStoryOrInTheArenasInGameMenu) {
    InitialiseGame();
    ASSERT_NE(GameScene(), nullptr);
    TFrontEnd& F = FrontEnd();
    // An arena slot and a story slot, as new games make them; the story's first level is played on.
    SetGameMode(GM_Arena);
    StartNewGame();
    SetGameMode(GM_Story);
    StartNewGame();
    ASSERT_GE(StorySaves().CurSaveIdx, 1);
    ASSERT_GE(ArenaSaves().CurSaveIdx, 1);
    int StorySaved = 0, ArenaSaved = 0;
    CountSaves(StorySaves(), StorySaved);
    CountSaves(ArenaSaves(), ArenaSaved);

    struct TCase {
        int32_t Mode, State, MenuMode;
        int Story, Arena;   // saves written
    };
    const TCase Cases[] = {
        {GM_Story, FE_Playing, 0, 1, 0},        {GM_Story, FE_Playing, 2, 1, 0},
        {GM_Story, FE_MainMenu, 0, 0, 0},       {GM_Story, FE_Fading, 0, 0, 0},
        {GM_Story, FE_Defeated, 0, 0, 0},       {GM_Story, FE_Loadout, 0, 0, 0},
        {GM_Story, FE_CharacterScreens, 0, 0, 0},
        {GM_Arena, FE_Playing, 2, 0, 1},        {GM_Arena, FE_Playing, 0, 0, 0},
        {GM_Arena, FE_Loadout, 2, 0, 0},        {GM_Arena, FE_FightWon, 2, 0, 0},
        {GM_NovicePractice, FE_Playing, 2, 0, 0}, {GM_ExpertPractice, FE_Playing, 0, 0, 0},
        {GM_None, FE_Playing, 2, 0, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE("mode " + std::to_string(C.Mode) + ", state " + std::to_string(C.State) + ", menu mode " +
                     std::to_string(C.MenuMode));
        SetGameMode(C.Mode);
        F.State = C.State;
        F.MenuMode = C.MenuMode;
        StorySaved = ArenaSaved = 0;
        EXPECT_EQ(AutoSave(), C.Story + C.Arena > 0);
        EXPECT_EQ(StorySaved, C.Story);
        EXPECT_EQ(ArenaSaved, C.Arena);
    }
    // What it saved is a whole game of the scene being played: the new story's first level.
    SetGameMode(GM_Story);
    TLoadedGame Loaded;
    ASSERT_TRUE(LoadSaveGame(nullptr, Loaded)) << ::testing::PrintToString(CaughtEntries());
    EXPECT_EQ(CStrToPChar(Loaded.SceneKey), StoryFirstLevel);
    EXPECT_FALSE(Loaded.SceneFromPackage);
    EXPECT_FALSE(Loaded.SceneContent.empty());
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

TEST_F(GameStart, ClosingTheGameSavesBeforeTheThreadAudioAndContextGo) {
    InitialiseGame();
    ASSERT_NE(GameScene(), nullptr);
    StartNewGame();
    TSimThread* Thread = SimulationThread();
    ASSERT_NE(Thread, nullptr);
    ASSERT_TRUE(Thread->Running());

    struct TAtSave {
        bool ShuttingDown, ThreadRunning, Audio, GL;
    };
    std::vector<TAtSave> AtSave;
    auto Write = StorySaves().SavePlayerState;
    StorySaves().SavePlayerState = [&, Write] {
        AtSave.push_back({ShuttingDown.load(), Thread->Running(), AudioStarted(), MainState().GLRunning});
        return Write();
    };
    // The context's shutdown list, after the hook: the save is on disk by then.
    SaveFile = StorySaves().GetSaveFileName(SaveKindSave);
    SavedBeforeContextShutdown = false;
    OnContextShutdown.Add(AtContextShutdown, 1);

    // The way a bounded run or a quit signal ends the game: the next frame closes the window, and
    // the pump dispatches its destruction.
    QuitRequested = true;
    FrameStep();
    TPlatMsg Msg;
    bool Quit = false;
    for (int I = 0; I < 1000 && !Quit; ++I) {
        while (!Quit && PlatPeekMessage(Msg)) {
            if (Msg.Msg == WM_QUIT)
                Quit = true;
            else
                DispatchPlatMessage(Msg);
        }
        if (!Quit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    OnContextShutdown.Remove(AtContextShutdown);
    ASSERT_TRUE(Quit) << "the shutdown never posted its quit";
    ASSERT_EQ(AtSave.size(), 1u) << "the game was saved once as it closed";
    EXPECT_FALSE(AtSave[0].ShuttingDown) << "the simulation thread was already told to end";
    EXPECT_TRUE(AtSave[0].ThreadRunning);
    EXPECT_TRUE(AtSave[0].Audio);
    EXPECT_TRUE(AtSave[0].GL);
    EXPECT_TRUE(SavedBeforeContextShutdown);
    EXPECT_TRUE(ShuttingDown.load());
    const size_t Saved = LogAt("Auto-save: saved " + SaveFile + ": ");
    ASSERT_NE(Saved, std::string::npos) << ::testing::PrintToString(CaughtEntries());
    for (int I = 0; I < 2000 && Thread->Running(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(Thread->Running());
    EXPECT_LT(Saved, LogAt("The simulation thread ended; audio stopped."));
    TLoadedGame Loaded;
    ASSERT_TRUE(LoadSaveGame(nullptr, Loaded));
    EXPECT_EQ(CStrToPChar(Loaded.SceneKey), StoryFirstLevel) << "the new story's level, where the player stood";
}

TEST_F(GameStart, EndingASessionSavesTheStoryAndTheMainMenuKeepsItsCharacterForTheNextGame) {
    InitialiseGame();
    StartNewGame();
    CurrentPlayer().Character.Name = StrToCStr("Story hero");
    int Saved = 0;
    CountSaves(StorySaves(), Saved);
    EndSession();
    EXPECT_EQ(Saved, 1) << "the story is saved as its session ends";
    EXPECT_EQ(GameScene()->LastChildIndex(), -1) << "the game scene stays, emptied";

    EnterFirstScene();   // back in the first scene
    ASSERT_NE(GameScene(), nullptr);
    MainState().PauseCount = 0;
    ReturnToMainMenu();
    ASSERT_NE(GameScene(), nullptr) << "the menu's backdrop";
    EXPECT_EQ(CStrToPChar(GameScene()->Name), "menuscene.lmc");
    EXPECT_TRUE(FrontEnd().MainMenuVisible);
    EXPECT_EQ(FrontEnd().State, FE_MainMenu);
    EXPECT_EQ(FrontEnd().GameMode, GM_None);
    EXPECT_EQ(FrontEnd().Monitor, nullptr);
    EXPECT_TRUE(FrontEnd().MenuScene);
    EXPECT_GE(MainState().PauseCount, 1) << "the menu holds the game paused";
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "");
    SetGameMode(GM_Story);
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "Story hero");
    EXPECT_EQ(Saved, 1) << "the way back to the menu does not save";
}

// EXIT from the in-game menu ends the session: the story and the arena each save their own slot (a
// whole game of the scene played), a practice fight neither.
TEST_F(GameStart, EndingASessionSavesTheFamilyPlayedAndAPracticeFightNothing) {
    InitialiseGame();
    StartNewGame();
    SetGameMode(GM_Arena);
    StartNewGame();
    ASSERT_GE(StorySaves().CurSaveIdx, 1);
    ASSERT_GE(ArenaSaves().CurSaveIdx, 1);
    int StorySaved = 0, ArenaSaved = 0;
    CountSaves(StorySaves(), StorySaved);
    CountSaves(ArenaSaves(), ArenaSaved);
    struct TCase {
        int32_t Mode;
        int Story, Arena;
    };
    const TCase Cases[] = {{GM_Story, 1, 0}, {GM_Arena, 0, 1}, {GM_NovicePractice, 0, 0}, {GM_ExpertPractice, 0, 0}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE("mode " + std::to_string(C.Mode));
        SetGameMode(C.Mode);
        EnterFirstScene();
        ASSERT_NE(GameScene(), nullptr);
        ASSERT_GE(GameScene()->LastChildIndex(), 0) << "a scene being played";
        StorySaved = ArenaSaved = 0;
        EndSession();
        EXPECT_EQ(StorySaved, C.Story);
        EXPECT_EQ(ArenaSaved, C.Arena);
        EXPECT_EQ(GameScene()->LastChildIndex(), -1) << "the game scene stays, emptied";
    }
    // The arena's slot holds the scene left, whole.
    SetGameMode(GM_Arena);
    TLoadedGame Loaded;
    ASSERT_TRUE(LoadSaveGame(nullptr, Loaded)) << ::testing::PrintToString(CaughtEntries());
    EXPECT_EQ(CStrToPChar(Loaded.SceneKey), FirstGameScene);
    EXPECT_FALSE(Loaded.SceneContent.empty());
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

TEST_F(GameStart, LeavingTheGameForAScreenClearsTheSceneAndSetsTheScreensState) {
    struct TCase {
        void (*Open)();
        const char* Screen;
        int32_t State;
        bool StandIn;   // still to come: says so
    };
    for (const TCase& C : {TCase{OpenCharacterScreen, "The character creation screen", FE_CharacterScreens, false},
                           TCase{OpenSlotListScreen, "The continue list", FE_CharacterScreens, false},
                           TCase{OpenClassSelectScreen, "The class select", FE_ClassSelect, false}}) {
        SCOPED_TRACE(C.Screen);
        EnterFirstScene();   // playing in the first scene, with the in-game menu's mode
        ASSERT_NE(GameScene(), nullptr);
        ASSERT_EQ(FrontEnd().State, FE_Playing);
        FrontEnd().MenuMode = 2;
        FrontEnd().MainMenuVisible = true;
        C.Open();
        EXPECT_EQ(GameScene()->LastChildIndex(), -1) << "the game scene stays, emptied";
        EXPECT_EQ(FrontEnd().State, C.State);
        EXPECT_EQ(FrontEnd().MenuMode, 0);
        EXPECT_FALSE(FrontEnd().MainMenuVisible);
        EXPECT_EQ(LogCount(std::string(C.Screen) + " is not built yet."), C.StandIn ? 1u : 0u);
    }
}

TEST_F(GameStart, TheTitleFollowsTheRootTasksHeightInEighthsOf135Pixels) {
    // Height / 135 rounded; an exact half would round to even, but 135 is odd, so no whole height
    // lands on one. A window shrunk below 68 pixels keeps the smallest scale.
    struct TCase {
        int32_t Height;
        float Scale;
    };
    for (const TCase& C : {TCase{1080, 1.0f}, TCase{1024, 1.0f}, TCase{768, 0.75f}, TCase{720, 0.625f},
                           TCase{600, 0.5f}, TCase{1147, 1.0f}, TCase{1148, 1.125f}, TCase{2160, 2.0f},
                           TCase{67, 0.125f}, TCase{68, 0.125f}, TCase{202, 0.125f}, TCase{203, 0.25f},
                           TCase{0, 0.125f}}) {
        SCOPED_TRACE(C.Height);
        EXPECT_FLOAT_EQ(GUIScaleForHeight(C.Height), C.Scale);
    }
    // Installed by the set-up on the root task, run at once and on every resize; Escape is the
    // in-game menu's key there. The module's end takes both away.
    TGUITask Root;
    Root.Hgt = 768;
    GUIState().GUIRootTask = &Root;
    SetUpGame();
    EXPECT_FLOAT_EQ(FrontEnd().GUIScale, 0.75f);
    EXPECT_TRUE(FrontEnd().ResizeInstalled);
    Root.Hgt = 1148;
    GameHost.Resize();   // as ResizeScreen calls it
    EXPECT_FLOAT_EQ(FrontEnd().GUIScale, 1.125f);
    ASSERT_EQ(Root.KBShortcut.size(), 1u);
    EXPECT_EQ(Root.KBShortcut[0].Key, 27);
    FinaliseGameModule();
    EXPECT_FALSE(FrontEnd().ResizeInstalled);
    FrontEnd().GUIScale = 0;
    GameHost.Resize();
    EXPECT_FLOAT_EQ(FrontEnd().GUIScale, 0) << "the ended game no longer follows the GUI";
    EXPECT_TRUE(Root.KBShortcut.empty());
    GUIState().GUIRootTask = nullptr;
}

}  // namespace
