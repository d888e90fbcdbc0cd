// The story's start and its first fight, as a player meets them, in this process with the game's
// modules and its window 1280 x 800 (a first run's folder: the machine measured, on a software
// renderer the lowest preset).
//   CreateToFirstFrame: from CREATE (the creation screen's start of a new game: the save slot,
//   kelmora01 read, its characters and the player spawned, the class's items) to the first frame
//   drawn with the level, GL work finished; printed with its two parts. Goal: under 1.5 s. Each
//   round goes back to the main menu first.
//   FightFrame: frames in kelmora01 while the player (in combat mode, swinging) fights the level's
//   enemy (the development start's fight), the scene drawn each frame, as a ratio to the main menu
//   scene's frames drawn the same way.
// Run it pinned to one core under xvfb-run; without a display it says so and does nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchRounds.h"
#include "BenchWindow.h"
#include "app/KelmoraModules.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "core/gl/LM_OpenGL.h"
#include "core/program/LM_Main.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/screens/QV_GameHost.h"
#include "game/ui/screens/QV_GameModes.h"
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/screens/QV_SplashScreen.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneView.h"
#include "game/ui/world/QV_PlayModes.h"
#include "game/ui/world/QV_PlayerControls.h"
#include "platform/LP_Messages.h"
#include "platform/LP_Window.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "scene/world/LM_Scenes.h"

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point T0) { return std::chrono::duration<double, std::milli>(TClock::now() - T0).count(); }

std::string NewFolder(const char* Tag) {
    std::string P = (fs::temp_directory_path() / (std::string(Tag) + "_XXXXXX")).string();
    return mkdtemp(P.data()) ? P : std::string();
}

// The message pump's work without waiting: messages, then one frame. False once the game quits.
bool Pump() {
    TPlatMsg Msg;
    while (PlatPeekMessage(Msg)) {
        if (Msg.Msg == WM_QUIT) return false;
        DispatchPlatMessage(Msg);
    }
    FrameStep();
    return true;
}

// One frame with the game's scene drawn anew, GL work finished; its ms.
double DrawnFrame() {
    if (T3DViewport* V = GameSceneViewport()) V->DoRender = true;
    RequestRedraw();
    const auto T0 = TClock::now();
    Pump();
    if (GL.Finish) GL.Finish();
    return MsSince(T0);
}

// The game's modules in this process, past the splash to the main menu.
struct TGameInProcess {
    std::string Home, Run;
    TGameHost Host;
    bool Started = false;

    TGameInProcess() {
        Home = NewFolder("storystart_home");
        Run = NewFolder("storystart_run");
        fs::create_directories(Home + "/Kelmora");
        std::ofstream(Home + "/Kelmora/Kelmora.ini") << "Fullscreen = 0\nWindowWidth = 1280\nWindowHeight = 800\n";
        setenv("XDG_DATA_HOME", Home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", Run.c_str(), 1);
        setenv("LUMARCH_NONINTERACTIVE", "1", 1);
        InstallHost(&Host);
        InitialiseModules(KelmoraModules());
        MainState().WindowClassName = "Kelmora";
        MainState().AppTitle = "Kelmora";
        Started = StartUp();
        if (!Started) return;
        const auto Limit = TClock::now() + std::chrono::seconds(60);
        while ((SplashScreen() || FrontEnd().State != FE_MainMenu) && TClock::now() < Limit && Pump()) {
        }
        MainState().VSyncEnabled = false;
        MainState().FPSLimit = 0;
        Started = FrontEnd().State == FE_MainMenu;
    }
    ~TGameInProcess() {
        QuitRequested = true;
        for (int32_t I = 0; I < 5000 && Pump(); ++I) {
        }
        FinaliseModules();
        InstallHost(nullptr);
        QuitRequested = false;
        fs::remove_all(Home);
        fs::remove_all(Run);
    }
};

void BM_CreateToFirstFrame(benchmark::State& State) {
    if (!BenchHasDisplay(State)) return;
    TGameInProcess Game;
    if (!Game.Started) {
        State.SkipWithError("the game did not reach its main menu");
        return;
    }
    std::vector<double> Whole, Start, Frame;
    int32_t Round = 0;
    for (auto _ : State) {
        State.PauseTiming();
        if (Round++ > 0) {
            ReturnToMainMenu();
            for (int32_t I = 0; I < 30; ++I) Pump();
        }
        // What the class select and the creation screen leave: the story, class 1, a named character.
        FrontEnd().GameMode = GM_Story;
        FrontEnd().ChosenClass = 1;
        CurrentPlayer().Character.Name = StrToCStr("Bench" + std::to_string(Round));
        State.ResumeTiming();
        const auto T0 = TClock::now();
        StartNewGame();
        const double Started = MsSince(T0);
        DrawnFrame();
        const double All = MsSince(T0);
        Whole.push_back(All);
        Start.push_back(Started);
        Frame.push_back(All - Started);
        if (!GameScene() || CStrToPChar(GameScene()->Name) != "kelmora01") {
            State.SkipWithError("CREATE did not reach kelmora01");
            return;
        }
    }
    State.counters["create_to_frame_ms"] = Median(Whole);
    std::printf("\nCREATE to the first frame of kelmora01 at 1280x800, %zu rounds (median ms): %.1f (the start %.1f, the first frame %.1f); goal under 1500\n",
                Whole.size(), Median(Whole), Median(Start), Median(Frame));
    std::printf("  the first round (nothing of the level read before): %.1f (the start %.1f, the first frame %.1f)\n", Whole[0], Start[0],
                Frame[0]);
}
BENCHMARK(BM_CreateToFirstFrame)->Iterations(5)->Unit(benchmark::kMillisecond);

// The player's key or button as the window's events give them.
void PostKey(uint32_t Vk, bool Up) {
    bool Ext = false;
    const uint32_t Scan = PlatScanFromVk(Vk, Ext);
    PlatPostMessage(Up ? WM_KEYUP : WM_KEYDOWN, Vk, intptr_t(1u | Scan << 16 | (Ext ? KF_EXTENDED : 0u) | (Up ? KF_REPEAT | KF_UP : 0u)));
}

void BM_FightFrame(benchmark::State& State) {
    if (!BenchHasDisplay(State)) return;
    TGameInProcess Game;
    if (!Game.Started) {
        State.SkipWithError("the game did not reach its main menu");
        return;
    }
    // The main menu's scene drawn anew each frame.
    std::vector<double> Menu, Fight;
    for (int32_t I = 0; I < 10; ++I) DrawnFrame();
    for (int32_t I = 0; I < 60; ++I) Menu.push_back(DrawnFrame());
    // The fight: the level's enemy in front of the player, combat mode, the left button held and
    // let go in turns (a swing each), the pointer over the enemy's side of the view.
    DevStartFight() = true;
    if (!EnterDevScene("kelmora01")) {
        State.SkipWithError("the fight could not start");
        return;
    }
    for (int32_t I = 0; I < 20; ++I) DrawnFrame();
    // The pointer over the view (the game asks the window system where it is), then Tab.
    SetCursorClientPos(640, 200);
    PlatPostMessage(WM_MOUSEMOVE, 0, MakeLParam(640, 200));
    PostKey(VK_TAB, false);
    PostKey(VK_TAB, true);
    for (int32_t I = 0; I < 5; ++I) DrawnFrame();
    if (TPlayerControl* C = PlayerControl(); C && !C->CombatMode()) C->SetCombatModeFromGUI(true);
    int32_t Frame = 0;
    for (auto _ : State) {
        if (Frame % 40 == 0) PlatPostMessage(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(640, 200));
        if (Frame % 40 == 20) PlatPostMessage(WM_LBUTTONUP, 0, MakeLParam(640, 200));
        ++Frame;
        Fight.push_back(DrawnFrame());
    }
    const TMotileDynamics* P = PlayerBody();
    const TMotileDynamics* E = DevSceneBystander();
    const uint32_t Strikes = PlayerControlLink().Body().Strikes;
    const bool Combat = PlayerControl() && PlayerControl()->CombatMode();
    const double M = Median(Menu), F = Median(Fight);
    State.counters["fight_ms"] = F;
    State.counters["menu_ms"] = M;
    State.counters["ratio"] = M > 0 ? F / M : 0;
    std::printf("\nFrames at 1280x800, the scene drawn each frame (median ms): main menu %.2f (%zu frames), the fight in kelmora01 %.2f (%zu frames): %.2f times the menu's\n",
                M, Menu.size(), F, Fight.size(), M > 0 ? F / M : 0.0);
    if (P && E)
        std::printf("  combat mode %s, the player began %u strikes; at the end its stamina %.2f of %.2f, the enemy's %.2f of %.2f\n", Combat ? "on" : "off", unsigned(Strikes),
                    double(P->Stamina), double(P->MaxStamina), double(E->Stamina), double(E->MaxStamina));
}
BENCHMARK(BM_FightFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
