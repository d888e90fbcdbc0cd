// The start every benchmark that draws through GL shares: the engine's image, pixel-format,
// texture, OS and context units and a main window, set up as the engine's own start does it (no
// multisampling, no vsync), with the host the window's size reaches the screen through. Without a
// display, or when no window opens, the benchmark is skipped with the reason. Main thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/program/LM_EngineHost.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "core/window/LM_WindowContext.h"

// True when DISPLAY names a display a GL window could open on; otherwise State is skipped.
inline bool BenchHasDisplay(benchmark::State& State) {
    const char* Display = std::getenv("DISPLAY");
    if (Display && *Display) return true;
    State.SkipWithError("no display to open a GL window on (run under xvfb-run)");
    return false;
}

// Takes down what OpenBenchWindow set up; the benchmark's own modules go first.
inline void CloseBenchWindow() {
    FinaliseTextures();
    if (WindowState().MainWindow) DestroyMainWindow();
    FinaliseGLContext();
    FinaliseOSFunctions();
    InstallHost(nullptr);
}

// The units started and a W x H window open with Host installed; false (everything taken down
// again, State skipped) without a display or a window. Settings the benchmark wants read at the
// context's start (LinearRGB, ShadowDetail ...) are set before the call.
inline bool OpenBenchWindow(benchmark::State& State, TProgramHost& Host, int32_t W, int32_t H) {
    if (!BenchHasDisplay(State)) return false;
    MainState().AppTitle = "Lumarch";
    IniState().HWMultisample = 0;
    MainState().VSyncEnabled = false;
    InstallHost(&Host);
    InitialiseImages();
    InitialisePixelFormats();
    InitialiseTextures();
    InitialiseOSFunctions();
    InitialiseGLContext();
    if (CreateMainWindow(0, 0, W, H, 0) && MainState().GLRunning) return true;
    State.SkipWithError("no GL window");
    CloseBenchWindow();
    return false;
}
