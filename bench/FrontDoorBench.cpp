// The front door's speed, as a player meets it.
//   TimeToMenu: the real game (kelmora beside the benchmark, with the data the build writes) started
//   on a private X display, timed from the start of its process to the log's "Splash: main menu open
//   behind the splash." (the menu drawn, still under the black) and "Splash: done; the main menu
//   shows." (fully visible): first runs (a new user folder: the machine is measured first) and later
//   runs (the same folder again), interleaved in rounds, medians printed. The splash itself takes
//   5.5 s of that; the goal is the menu visible within 6.5 s.
//   MenuFrame: the game's modules in this process, its window 1280 x 800, past the splash to the
//   main menu over the game scene; then frames as the message pump runs them (a redraw asked for
//   each), timed with the GL work finished and presented. Goal: at least 60 a second. The still
//   scene is drawn once and then kept; the frames that draw it anew (as a scene in motion would)
//   are timed apart afterwards and printed beside it.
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

#include "BenchWindow.h"
#include "app/KelmoraModules.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_OpenGL.h"
#include "core/program/LM_Main.h"
#include "game/ui/screens/QV_GameHost.h"
#include "game/ui/screens/QV_GameModes.h"
#include "game/ui/screens/QV_SplashScreen.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneView.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/world/LM_Scenes.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "platform/LP_Messages.h"
#include "support/LM_GameDrive.h"   // last: Xlib

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

double Median(std::vector<double> V) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

std::string TempFolder(const char* Tag) {
    std::string P = (fs::temp_directory_path() / (std::string(Tag) + "_XXXXXX")).string();
    return mkdtemp(P.data()) ? P : std::string();
}

// One run: ms from the start to the menu drawn and to it shown; -1 when it never got there.
struct TMenuTimes {
    double Drawn = -1, Shown = -1;
};
TMenuTimes TimeOneRun(const fs::path& Root, bool Later) {
    TGameDrive G(Root);
    TGameRun Run;
    Run.Exe = fs::read_symlink("/proc/self/exe").parent_path() / "kelmora";
    Run.KeepIni = Later;
    TMenuTimes T;
    const auto T0 = TClock::now();
    if (!G.Start(Run)) return T;
    auto Ms = [&] { return std::chrono::duration<double, std::milli>(TClock::now() - T0).count(); };
    TXInput::WaitFor([&] {
        const std::string L = G.RunLog();
        if (T.Drawn < 0 && L.find("Splash: main menu open behind the splash.") != std::string::npos) T.Drawn = Ms();
        if (L.find("Splash: done; the main menu shows.") != std::string::npos) T.Shown = Ms();
        return T.Shown >= 0 || !G.Running();
    }, 120000);
    G.End();
    return T;
}

void BM_TimeToMenu(benchmark::State& State) {
    if (!TGameDrive::DisplayReady()) {
        State.SkipWithError("no display with XTest (run under xvfb-run)");
        return;
    }
    std::vector<double> FirstDrawn, FirstShown, LaterDrawn, LaterShown;
    int32_t Round = 0;
    for (auto _ : State) {
        // A new player's folder, then the same folder again; each kind first in every other round.
        const std::string Folder = TempFolder("frontdoor_bench");
        auto First = [&] {
            const TMenuTimes T = TimeOneRun(Folder, false);
            FirstDrawn.push_back(T.Drawn);
            FirstShown.push_back(T.Shown);
        };
        auto Later = [&] {
            const TMenuTimes T = TimeOneRun(Folder, true);
            LaterDrawn.push_back(T.Drawn);
            LaterShown.push_back(T.Shown);
        };
        if (Round++ % 2 == 0) {
            First();
            Later();
        } else {
            // A later run needs a folder a first run made: one is made, untimed, then the pair.
            TimeOneRun(Folder, false);
            Later();
            const std::string Fresh = TempFolder("frontdoor_bench");
            const TMenuTimes T = TimeOneRun(Fresh, false);
            FirstDrawn.push_back(T.Drawn);
            FirstShown.push_back(T.Shown);
            fs::remove_all(Fresh);
        }
        fs::remove_all(Folder);
    }
    State.counters["first_shown_ms"] = Median(FirstShown);
    State.counters["later_shown_ms"] = Median(LaterShown);
    std::printf("\nStart to main menu, %zu rounds (median ms; the splash's own part is 5500):\n", FirstShown.size());
    std::printf("  first run:  menu drawn %8.0f   menu shown %8.0f\n", Median(FirstDrawn), Median(FirstShown));
    std::printf("  later run:  menu drawn %8.0f   menu shown %8.0f\n", Median(LaterDrawn), Median(LaterShown));
    std::printf("  goal: shown within 6500\n");
}
BENCHMARK(BM_TimeToMenu)->Iterations(3)->Unit(benchmark::kMillisecond);

// The message pump's work without waiting: messages, then one frame.
bool PumpAndFrame() {
    TPlatMsg Msg;
    while (PlatPeekMessage(Msg)) {
        if (Msg.Msg == WM_QUIT) return false;
        DispatchPlatMessage(Msg);
    }
    FrameStep();
    return true;
}

void BM_MenuFrame(benchmark::State& State) {
    if (!BenchHasDisplay(State)) return;
    // A player's folder of the benchmark's own, windowed 1280 x 800, as on a first run: the game
    // measures the machine and picks its graphics preset (on a software renderer the lowest), as
    // it does for a player here.
    const std::string Home = TempFolder("frontdoor_frames");
    fs::create_directories(Home + "/Kelmora");
    std::ofstream(Home + "/Kelmora/Kelmora.ini") << "Fullscreen = 0\nWindowWidth = 1280\nWindowHeight = 800\n";
    setenv("XDG_DATA_HOME", Home.c_str(), 1);
    const std::string Run = TempFolder("frontdoor_run");
    setenv("XDG_RUNTIME_DIR", Run.c_str(), 1);
    setenv("LUMARCH_NONINTERACTIVE", "1", 1);
    TGameHost GameHost;
    InstallHost(&GameHost);
    InitialiseModules(KelmoraModules());
    MainState().WindowClassName = "Kelmora";
    MainState().AppTitle = "Kelmora";
    std::vector<double> Frame, Redrawn, RedrawnNoAO;
    uint32_t AOMode = 0;
    float PerfIndex = 0;
    if (!StartUp()) {
        State.SkipWithError("the game did not start");
    } else {
        // Past the splash, as the player waits for it.
        const auto Limit = TClock::now() + std::chrono::seconds(60);
        while ((SplashScreen() || FrontEnd().State != FE_MainMenu) && TClock::now() < Limit && PumpAndFrame()) {
        }
        PerfIndex = IniState().PerfIndex;
        MainState().VSyncEnabled = false;
        MainState().FPSLimit = 0;
        for (int32_t I = 0; I < 10; ++I) {   // warm
            RequestRedraw();
            PumpAndFrame();
        }
        for (auto _ : State) {
            RequestRedraw();
            const auto T0 = TClock::now();
            PumpAndFrame();
            if (GL.Finish) GL.Finish();
            Frame.push_back(std::chrono::duration<double, std::milli>(TClock::now() - T0).count());
        }
        // The scene drawn anew, with the ambient light volume the game asks for and without it
        // (its map parked), interleaved in rounds, each side first equally often.
        TRenderer* R = nullptr;
        if (TScene* S = GameScene(); S && !S->Renderer.empty()) R = dynamic_cast<TRenderer*>(S->Renderer[0].get());
        AOMode = R ? R->AOMapMode : 0;
        std::unique_ptr<TRendererAOMap> Parked;
        const auto UseAO = [&](bool On) {
            if (!R) return;
            if (On && Parked) R->AOMap = std::move(Parked);
            if (!On && R->AOMap) Parked = std::move(R->AOMap);
            R->AOMapMode = On ? AOMode : 0;
        };
        const auto DrawAnew = [&](std::vector<double>* Into) {
            GameSceneViewport()->DoRender = true;
            RequestRedraw();
            const auto T0 = TClock::now();
            PumpAndFrame();
            if (GL.Finish) GL.Finish();
            if (Into) Into->push_back(std::chrono::duration<double, std::milli>(TClock::now() - T0).count());
        };
        for (int32_t Round = 0; Round < 4 && GameSceneViewport(); ++Round) {
            for (int32_t Side = 0; Side < 2 && GameSceneViewport(); ++Side) {
                const bool On = (Round + Side) % 2 == 0;
                UseAO(On);
                for (int32_t I = 0; I < 5 && GameSceneViewport(); ++I) DrawAnew(nullptr);   // its programs made
                for (int32_t I = 0; I < 10 && GameSceneViewport(); ++I) DrawAnew(On ? &Redrawn : &RedrawnNoAO);
            }
        }
        if (GameSceneViewport())
            UseAO(true);
        else
            (void)Parked.release();   // its scene went with the viewport: left to the end
    }
    QuitRequested = true;
    for (int32_t I = 0; I < 5000 && PumpAndFrame(); ++I) {
    }
    FinaliseModules();
    InstallHost(nullptr);
    QuitRequested = false;
    fs::remove_all(Home);
    fs::remove_all(Run);
    if (Frame.empty()) return;
    const double M = Median(Frame);
    const double R = Median(Redrawn);
    State.counters["frame_ms"] = M;
    State.counters["redrawn_ms"] = R;
    std::printf("\nMain menu over the game scene at 1280x800 (performance index %.2f), %zu frames: median %.3f ms a frame (%.0f a second; goal 60)\n",
                double(PerfIndex), Frame.size(), M, M > 0 ? 1000.0 / M : 0.0);
    std::printf("  the scene drawn anew each frame, %zu frames: median %.3f ms a frame (%.0f a second), ambient map mode %u\n",
                Redrawn.size(), R, R > 0 ? 1000.0 / R : 0.0, AOMode);
    const double N = Median(RedrawnNoAO);
    State.counters["redrawn_no_ao_ms"] = N;
    std::printf("  the same without the ambient map (mode 0), %zu frames: median %.3f ms a frame (%.0f a second)\n",
                RedrawnNoAO.size(), N, N > 0 ? 1000.0 / N : 0.0);
}
BENCHMARK(BM_MenuFrame)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
