// The game's start and session flow (see the header).
#include "game/ui/screens/QV_GameStart.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audio/LMA_Main.h"
#include "characters/body/QV_FrontEnd.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/data/LM_StoreSettings.h"
#include "core/gl/LM_Textures.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "game/data/arena/QV_ArenaRoster.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/arena/QV_ArenaHubScene.h"
#include "game/ui/screens/QV_ArenaPlay.h"
#include "game/ui/items/QV_ItemWindows.h"
#include "game/ui/screens/QV_GameMain.h"
#include "game/ui/screens/QV_ClassSelect.h"
#include "game/ui/screens/QV_GameModes.h"
#include "game/ui/screens/QV_MainMenu.h"
#include "game/ui/screens/QV_SplashScreen.h"
#include "game/ui/world/QV_PlayModes.h"
#include "game/ui/screens/QV_TransitionScreen.h"
#include "game/data/story/QV_Experience.h"
#include "game/ui/story/QV_CreationScreen.h"
#include "game/ui/story/QV_StoryMonitor.h"
#include "game/ui/story/QV_StoryStart.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneView.h"
#include "game/ui/world/QV_Overlay.h"
#include "game/ui/world/QV_PlayerKeys.h"
#include "gui/controls/LM_GUI_Module.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_Text.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"
#include "gui/settings/LM_HW_Config.h"
#include "render/effects/LM_ProcObjTextures.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/world/LM_Scenes.h"

namespace {

constexpr uint8_t EscapeKey = 27;
const char* const DefaultCursorName = "QVCDfltM";

void Log(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

void EscapePressed(TGUIForm*) { ToggleGameMenu(); }

TGUITask* RootTask() { return GUIState().GUIRootTask; }

// The game's skin: built once and handed to the root task. Without a GUI (no context) there is
// nothing to skin.
bool PrepareGUISkin() {
    TGUITask* Root = RootTask();
    if (!Root || !MainState().GLRunning) return false;
    if (!(DefaultGUISkin.Flags & SKF_Built)) BuildGUISkin(DefaultGUISkin);
    SelectGUISkin(&DefaultGUISkin);
    Root->GUISkin = &DefaultGUISkin;
    return true;
}

uint32_t ReadSettingWord(uint32_t ID) {
    std::vector<uint8_t> D;
    uint32_t V = 0;
    if (GetStoredSetting({ID}, D) && D.size() >= 4) std::memcpy(&V, D.data(), 4);
    return V;
}

// The session manager once, the auto-save in the window-destroy hook, state playing.
void BeginPlay() {
    TFrontEnd& F = FrontEnd();
    // The monitor runs with the game viewport's task (the root's while there is none).
    if (!F.Session) F.Session = std::make_unique<TGameSessionManager>(GameViewTask() ? GameViewTask() : RootTask());
    F.AutoSaveInstalled = true;
    F.State = FE_Playing;
}

// The story's defeat until the fight-end menu exists: the message, the controls locked, state
// defeated.
void ShowStoryDefeat(const std::string& Message) {
    NotBuiltYet("The heartbeat effect");
    SetPlayerLocked(true);
    FrontEnd().State = FE_Defeated;
    Log("Defeat: " + Message);
    NotBuiltYet("The fight-end menu");
}

// What the story's screens reach of the front end.
void InstallStoryScreens() {
    TStoryScreens& S = StoryScreens();
    S.StartTransition = [](std::function<void()> Change, bool FadeMusic, bool Slow) {
        if (TransitionScreen()) return StartTransition(std::move(Change), FadeMusic, Slow);
        Change();   // no GUI: nothing to fade
        return true;
    };
    S.ShowDefeat = ShowStoryDefeat;
    S.ShowTip = [](const std::string& Message) {
        NotBuiltYet("The game tips");
        Log("Tip: " + Message);
    };
    S.StopHeartbeat = [] { NotBuiltYet("The heartbeat effect"); };
    S.State = [] { return FrontEnd().State; };
    S.GameMode = [] { return FrontEnd().GameMode; };
    S.SetState = [](int32_t State) { FrontEnd().State = State; };
    S.PrepareGameScene = [] {
        PrepareGameScene();
        FrontEnd().MenuMode = 2;
    };
    S.BeginPlay = [] {
        PrepareGUISkin();
        FrontEnd().MenuScene = false;
        BeginPlay();
    };
    StorySceneEntered() = [](const std::string& Scene) {
        if (FrontEnd().SceneEnteredHook) FrontEnd().SceneEnteredHook(Scene);
    };
}

}  // namespace

bool SaveCurrentGame(const char* Why) {
    TSaveGameManager& Family = CurrentSaves();
    if (Family.CurSaveIdx < 1) {
        Log(std::string(Why) + ": no save slot is open; nothing saved.");
        return false;
    }
    const bool Saved = SaveGame(GameSceneSave());
    if (Saved && &Family == &StorySaves())
        Log(std::string(Why) + ": saved " + Family.GetSaveFileName(SaveKindSave) + ": " + StoryPlayerSummary(CurrentPlayer()) + ".");
    else if (Saved && &Family == &ArenaSaves())
        Log(std::string(Why) + ": saved " + Family.GetSaveFileName(SaveKindSave) + ": " + ArenaSummary(CurrentPlayer()) + ".");
    else if (Saved)
        Log(std::string(Why) + ": saved " + Family.GetSaveFileName(SaveKindSave) + ".");
    return Saved;
}

// -- The start -------------------------------------------------------------------------------------

void InitialiseGame() {
    // The system's pointer stays hidden wherever no form asks for a shape.
    GUICursor.SetGraphicn(-1);
    TCursorImage Img;
    if (DrawCursorImage(DefaultCursorName, Img)) {
        LoadCursorRes(0, DefaultCursorName);
        Log(std::string("Start: cursor \"") + DefaultCursorName + "\" in slot 0.");
    } else {
        Log(std::string("Start: the cursor \"") + DefaultCursorName +
            "\" is not among the program's cursors; slot 0 keeps the arrow.");
    }
    Log(PrepareGUISkin() ? "Start: GUI skin selected." : "Start: no GUI to skin.");
    if (HWConfigState().FirstRun) {
        // Written first, so a crash in the benchmark does not repeat it at every start.
        WriteIniSetting(IniFilePath(), "FirstRun", "0");
        HWConfigState().FirstRun = false;
        FrontEnd().CombatTipPending = true;
        RunSystemBenchmark(false);
        ApplyPerfPresets(true);
        Log("Start: first run: the machine was measured and its graphics preset chosen.");
    }
    // The ini file's camera-follow flag, read before the start, for the characters: the player
    // behaviour reads it on the simulation thread, from the front end's atomic copy.
    FrontEndServices().CamFollow = IniState().CamFollow;
    OpenGameData();
    SetUpGame();
    StartAudio();
    Log(AudioStarted() ? "Start: audio started." : "Start: audio did not start.");
    // The world's view, behind every screen the game opens from here on (none without a GUI).
    OpenGameView();
    // Without a GUI there is no splash or menu to show: the game goes into its first scene. A level
    // asked for on the command line is entered at once, the player in it.
    if (!DevStartScene().empty() && FrontEndRoot()) {
        PrepareGameScene();
        if (EnterDevScene(DevStartScene())) BeginPlay();
    } else if (FrontEndRoot())
        ShowSplashScreen();
    else
        EnterFirstScene();
    if (FrontEnd().GameStartedHook) FrontEnd().GameStartedHook();
    Log("Game started.");
}

namespace {

// The arena's hub lies below the screens: it reaches them through its hooks.
void InstallArenaScenes() {
    TArenaSceneHooks& H = ArenaSceneHooks();
    H.PrepareGameScene = PrepareGameScene;
    H.SetMenuMode = SetMenuMode;
    // The body on its place goes under the player's hands, the camera following it.
    H.FocusGame = EnterCharacterMode;
    InstallArenaPlay();
}

}  // namespace

void SetUpGame() {
    TFrontEnd& F = FrontEnd();
    if (F.SetUpDone) return;
    F.SetUpDone = true;
    // The actor library, when the resource package has one.
    F.Actors = std::make_unique<TMemBlockLibrary>();
    TMemoryBlock Block(MB_Heap);
    if (ResourcePackage && ResourcePackage->IsOpen() && ResourcePackage->GetEntryData_N(StrToCStr("actors.lpk"), Block) &&
        F.Actors->LoadMem(Block))
        Log("Set-up: actor library with " + std::to_string(F.Actors->Entriesn()) + " actors.");
    else
        Log("Set-up: no actor library (actors.lpk); it stays empty.");
    // The presets (the story's classes, the arena's opponents) are read from it.
    SetActorLibrary(F.Actors.get());
    // Overlays, item GUI, key bindings.
    InitGameOverlay();
    SetCompassSource(CompassCarried);   // the overlay's compass follows the inventory
    NotBuiltYet("The item GUI");
    UpdatePlayerKeyBindings();   // the defaults, when nothing is stored
    LoadKeyBindings();
    // The GUI's scale, and Escape for the in-game menu.
    FrontEnd().ResizeInstalled = true;
    OnGUIResize();
    if (TGUITask* Root = RootTask(); Root && !Root->HasShortcut(EscapePressed)) Root->AddKBShortCut(0, EscapeKey, EscapePressed);
    // Remembered from the first run: the combat-toggle tip after the first practice win.
    // What the settings file keeps.
    F.PracticeProgress = int32_t(ReadSettingWord(PracticeProgressSettingID));
    F.UnlockedClasses = ReadSettingWord(UnlockedClassesSettingID);
    LoadGlobalProgress();
    // The save families, in the user folder.
    for (TSaveGameManager* Family : {&StorySaves(), &ArenaSaves()})
        if (Family->Folder.empty()) Family->Folder = ProjectState().UserDir;
    // The transition screen, made once and reused for every change of screen.
    CreateTransitionScreen();
    InstallStoryScreens();
    // The initial mode, from none, so everything it carries is set.
    F.GameMode = GM_None;
    SetGameMode(GM_Story);
    // The arena's matches, and what its hub needs from the screens.
    GenerateMatches();
    InstallArenaScenes();
    Log("Set-up: practice progress " + std::to_string(F.PracticeProgress) + ", unlocked classes " +
        std::to_string(F.UnlockedClasses) + ", game mode " + std::to_string(F.GameMode) + ".");
}

// -- Screens ---------------------------------------------------------------------------------------

void EnterFirstScene() {
    Log(std::string("Start: no GUI for the splash and the menus; going straight to the game scene ") + FirstGameScene + ".");
    PrepareGameScene();
    if (OpenGameScene(FirstGameScene)) {
        BeginPlay();
        if (FrontEnd().SceneEnteredHook) FrontEnd().SceneEnteredHook(FirstGameScene);
    }
}

namespace {

void OpenScreen(const char* Screen, void (*Open)(), int32_t State) {
    TFrontEnd& F = FrontEnd();
    HideMainMenu();
    F.MenuMode = 0;
    if (GameScene()) ClearGameScene();
    ShowGameView(false);
    if (Open)
        Open();
    else
        NotBuiltYet(Screen);
    FlushTexUploads();
    ProcessCharTexQueue();
    F.State = State;
}

}  // namespace

namespace {

void CreationToMainMenu() {
    LeaveCharCreation();
    ReturnToMainMenu();
}

void CreationStartGame() {
    LeaveCharCreation();
    StartNewGame();
}

void CreationContinueGame() {
    // The continue screen spent the new global experience on the character's skills: the load
    // reads the slot's player again, so the spent skills and the new base experience are put back.
    const auto Skills = CurrentPlayer().Character.Skill;
    const uint32_t Spent = CurrentPlayer().SpentExperience;
    LeaveCharCreation();
    StartContinueGame();
    CurrentPlayer().Character.Skill = Skills;
    CurrentPlayer().SpentExperience = Spent;
}

// The creation screen reaches the front end through its actions: it lies below the screens.
void InstallCreationActions() {
    TCreationActions& A = CreationActions();
    A.StartNewGame = [] { StartTransition(CreationStartGame, true); };
    A.ContinueGame = [] { StartTransition(CreationContinueGame, true); };
    A.Leave = [](int32_t Kind) {
        if (Kind == CK_Recruit) NotBuiltYet("The arena hub");
        StartTransition(CreationToMainMenu, false);
    };
}

void OpenCreationFor(int32_t Kind) {
    TFrontEnd& F = FrontEnd();
    InstallCreationActions();
    TCreationStart S;
    S.Kind = Kind;
    S.Class = F.ChosenClass;
    S.GlobalProgress = std::min(ExperienceState().GlobalProgress, GlobalProgressMax);
    TQVCharacter& Player = CurrentPlayer().Character;
    PrepareCreationRecord(S, Player, Player.Name[0] != 0);
    OpenCharCreation(S, Player);
}

void OpenCreation() { OpenCreationFor(FrontEnd().GameMode); }

void OpenContinueList() {
    if (FrontEnd().GameMode == GM_Story)
        OpenCreationFor(CK_Continue);
    else
        OpenArenaContinueList();
}

}  // namespace

void OpenCharacterScreen() { OpenScreen("The character creation screen", OpenCreation, FE_CharacterScreens); }
void OpenSlotListScreen() { OpenScreen("The continue list", OpenContinueList, FE_CharacterScreens); }
void OpenClassSelectScreen() { OpenScreen("The class select", ShowClassSelect, FE_ClassSelect); }

// -- Sessions ----------------------------------------------------------------------------------------

void StartNewGame() {
    TFrontEnd& F = FrontEnd();
    NotBuiltYet("The item GUI");
    WorldObjectDB().Clear();
    WorldDBStrings().Clear();
    if (F.GameMode == GM_Arena) {
        if (ArenaSaves().CreateNewSaveSlot(CStrToPChar(CurrentPlayer().Character.Name)) == 0)
            Log("New game: every arena slot is taken.");
        if (!StartNewArena(CurrentPlayer())) Log("New game: the arena hub could not be entered.");
    } else if (F.GameMode == GM_Story) {
        if (StorySaves().CreateNewSaveSlot(CStrToPChar(CurrentPlayer().Character.Name)) == 0)
            Log("New game: every story slot is taken.");
        StartNewStory(CurrentPlayer().Character, F.ChosenClass);
    } else if (IsPracticeMode(F.GameMode)) {
        NotBuiltYet("Starting the practice fights");
    }
    if (F.NewGameHook) F.NewGameHook();
    BeginPlay();
}

void StartContinueGame() {
    TFrontEnd& F = FrontEnd();
    F.MenuMode = 2;
    F.MainMenuVisible = false;
    NotBuiltYet("The item GUI");
    if (F.GameMode == GM_Story)
        ContinueStory();
    else if (F.GameMode == GM_Arena && !ContinueArena(CurrentPlayer()))
        Log("Continue: the arena hub could not be entered.");
    BeginPlay();
}

void CancelToMainMenu() {
    LeaveCharCreation();
    ReturnToMainMenu();
}

void ReturnToMainMenu() {
    TFrontEnd& F = FrontEnd();
    F.MenuScene = true;
    // First: a completed fall fade gives back the pause it took, then the menu takes its own.
    EndFallFade();
    MainState().PauseCount = std::max(MainState().PauseCount, 1);
    NotBuiltYet("Closing the game forms");
    NotBuiltYet("Hiding the game tips");
    ClearGameScene();
    ShowGameView(true);
    SetMenuMode(MM_Main);
    ShowMainMenu();
    if (TMainMenu* M = MainMenu()) {
        M->ShowTitle = true;
        SetGUIFocus(M, 0);
    }
    SetGameMode(GM_None);
    EnterMenuScene();
    PlayMusic("menutheme", 0.2f);
    F.State = FE_MainMenu;
    Log("Back to the main menu.");
}

void EndSession() {
    const int32_t Mode = FrontEnd().GameMode;
    NotBuiltYet("Closing the game forms");
    NotBuiltYet("Hiding the game tips");
    EndFallFade();
    // Either family keeps the game left in its slot: the story where the player stood, the arena
    // its character between fights. A practice fight has no slot of its own (it plays on its own
    // database, and the slot open may be another family's): it keeps nothing.
    if (Mode == GM_Story || Mode == GM_Arena) SaveCurrentGame("End of session");
    ClearGameScene();
}

void ClearGameScene() {
    ResetSessionState();
    // The game scene stays: the next level or the menu's backdrop refills it.
    EmptyGameScene();
}

void PrepareGameScene() {
    if (GameScene()) ClearGameScene();
    ShowGameView(true);
    ShowGameViewVersion(false);
    PrepareGUISkin();
    FrontEnd().MenuScene = false;
}

// -- Saving on exit ----------------------------------------------------------------------------------

bool AutoSave() {
    TFrontEnd& F = FrontEnd();
    if (F.State == FE_Loadout) NotBuiltYet("Closing the loadout screen");
    if (F.State != FE_Playing) return false;
    NotBuiltYet("Closing the item windows");
    if (F.GameMode == GM_Story || (F.GameMode == GM_Arena && F.MenuMode == 2)) return SaveCurrentGame("Auto-save");
    return false;
}

void SaveUnlockedClasses() {
    const uint32_t Mask = FrontEnd().UnlockedClasses;
    uint8_t B[4];
    std::memcpy(B, &Mask, 4);
    if (StoreSetting({UnlockedClassesSettingID}, B)) SaveSettingsFile();
}

// -- GUI scale ---------------------------------------------------------------------------------------

float GUIScaleForHeight(int32_t Height) {
    // nearbyint rounds halves to even in the default rounding mode.
    const double Steps = std::nearbyint(double(Height) / 135.0);
    return float(std::max(Steps, 1.0) / 8.0);
}

void OnGUIResize() {
    TGUITask* Root = RootTask();
    if (!Root) return;
    FrontEnd().GUIScale = GUIScaleForHeight(Root->Hgt);
    if (ScaleTitleFont(FrontEnd().GUIScale * 0.5f) && MainMenu()) MainMenu()->UpdateSizes();
}

void FinaliseGameStart() {
    if (TGUITask* Root = RootTask()) std::erase_if(Root->KBShortcut, [](const TKeyboardShort& S) { return S.Action == EscapePressed; });
    CreationActions() = {};
    RemoveArenaPlay();
    ResetFrontEnd();
    ResetStoryState();
    StoryScreens() = TStoryScreens{};
    StorySceneEntered() = nullptr;
    ResetGameOverlay();
    ForgetNotBuiltReports();
}
