// The renderer's frame through the viewport path (Mesa's llvmpipe under Xvfb): the sample room
// (t_scene.lmc of the Resource.lpk the build writes) in a maximised 3D viewport of a 1280 x 720
// window, opened the way lmcview opens it (scene task, navigation camera, the game's materials),
// and drawn by the GUI pass: the viewport's DrawClient renders the scene through its view. Each
// run compares two settings in one process, interleaved in rounds on the same scene: real-time
// supersampling off, and supersampling mode M (each frame renders the scene Samples times with
// jitter and keeps their mean in the frame copy), each side first in every other round. The
// argument is the mode; mode 0 puts off against off (1 pass: what the comparison itself shows
// when both sides do the same). A player keeps a mode for many frames, so after each switch one
// frame is drawn before the clock starts: turning supersampling on makes its textures, and their
// first filling is paid once, not every frame. Printed: the median time per frame of each, their
// median ratio and that ratio per pass (1 would be the pass count alone).
// Without a display the benchmark says so and does nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "BenchWindow.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_OpenGL.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/effects/LM_ProcObjTextures.h"
#include "render/views/LM_SceneEditor.h"
#include "render/effects/LM_Supersample.h"
#include "tools/LMT_ContentViewer.h"

namespace {

constexpr int32_t W = 1280, H = 720;

double Median(std::vector<double> V) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

void BM_ViewportFrame(benchmark::State& State) {
    const int32_t Mode = int32_t(State.range(0));
    if (!BenchHasDisplay(State)) return;
    // As lmcview installs its own, with the timed frames kept in the back buffer.
    struct TBenchHost : TRenderHost {
        bool Present = true;
        void SwapBuffers() override {
            if (Present) TRenderHost::SwapBuffers();
        }
    } Host;
    TProgramHost* SavedHost = InstallHost(&Host);
    InitialiseModules(ContentViewerModules());
    IniState().HWMultisample = 0;
    MainState().VSyncEnabled = false;
    {
        TContentViewer Viewer;
        std::ostringstream Out;
        if (!CreateMainWindow(0, 0, W, H, 0) || !MainState().GLRunning) {
            State.SkipWithError("no GL window");
        } else {
            GameStart();
            ResizeScreen(W, H);
            if (!Viewer.Load({MainState().ExeDir + "Resource.lpk", "t_scene.lmc"}, MainState().ExeDir)) {
                State.SkipWithError("the sample data (Resource.lpk beside the benchmark) could not be read");
            } else {
                Viewer.Open(Out);
                T3DViewport& V = *Viewer.Task->View;
                Host.Present = false;
                // One frame as the frame loop draws it: the task's run (scene clock and validation),
                // then the GUI pass with the viewport's render.
                auto Frame = [&] {
                    V.DoRender = true;
                    RequestRedraw();
                    FrameStep();
                    GL.Finish();
                };
                for (int32_t M : {0, Mode, 0})   // warm: every program generated before timing
                    for (int32_t I = 0; I < 3; ++I) {
                        V.SetMSMode(M);
                        Frame();
                    }
                std::vector<double> Plain, Super, Ratio;
                // One frame in mode M, timed (the mode is set, and one frame drawn in it, before
                // the clock starts).
                auto Timed = [&](int32_t M) {
                    using TClock = std::chrono::steady_clock;
                    V.SetMSMode(M);
                    Frame();
                    const auto T0 = TClock::now();
                    Frame();
                    return std::chrono::duration<double, std::milli>(TClock::now() - T0).count();
                };
                int32_t Round = 0;
                for (auto _ : State) {
                    // Each side first in every other round.
                    double A = 0, B = 0;
                    if (Round++ % 2 == 0) {
                        A = Timed(0);
                        B = Timed(Mode);
                    } else {
                        B = Timed(Mode);
                        A = Timed(0);
                    }
                    Plain.push_back(A);
                    Super.push_back(B);
                    Ratio.push_back(B / A);
                }
                V.SetMSMode(0);
                Host.Present = true;
                const int32_t Samples = Mode > 0 ? GetSupersampleMode(Mode).Samples : 1;
                State.counters["passes"] = Samples;
                State.counters["plain_ms"] = Median(Plain);
                State.counters["super_ms"] = Median(Super);
                State.counters["ratio"] = Median(Ratio);
                std::printf("\nSample room in a %dx%d viewport, %zu rounds (supersampling off and mode %d, each first in every\n"
                            "other round):\n", V.ViewSize[0], V.ViewSize[1], Ratio.size(), Mode);
                std::printf("  supersampling off  %8.3f ms/frame\n", Median(Plain));
                std::printf("  %2d pass%s (mode %d) %8.3f ms/frame\n", Samples, Samples == 1 ? "  " : "es", Mode, Median(Super));
                std::printf("  median ratio %d passes / off: %.3f (%.2f plain frames a pass)\n", Samples, Median(Ratio),
                            Median(Ratio) / Samples);
            }
        }
        Viewer.Close();
        if (WindowState().MainWindow) DestroyMainWindow();
    }
    FinaliseModules();
    InstallHost(SavedHost);
}
// Off against off, then 4, 8 and 15 passes.
BENCHMARK(BM_ViewportFrame)->Arg(0)->Arg(3)->Arg(4)->Arg(5)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
