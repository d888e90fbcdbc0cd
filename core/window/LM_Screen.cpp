// The screen following the main window's size and the two ways down.
#include "core/window/LM_Screen.h"

#include "core/base/LM_Host.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/state/LM_ProgramState.h"
#include "platform/LP_Messages.h"

void ResizeScreen(int32_t Width, int32_t Height) {
    MainState().ScreenWidth = Width;
    MainState().ScreenHeight = Height;
    ScreenFrameBuffer.SetSize(Width, Height);
    LoadGUIProjection();
    Host().ResizeRootTask(ScreenFrameBuffer.Size[0], ScreenFrameBuffer.Size[1]);
    Host().Resize();
    RequestRedraw();
}

namespace {

bool InBeforeDestroy = false;   // the before-destroy hook is running (it may ask to close again)

// The before-destroy hook runs once, while the program is not yet shutting down: the simulation
// thread leaves its loop (and stops audio) as soon as ShuttingDown reads true, so work the hook
// does with them (the game's auto-save) must be finished by then.
void RunBeforeDestroy() {
    if (ShuttingDown || InBeforeDestroy) return;
    InBeforeDestroy = true;
    Host().BeforeDestroy();
    InBeforeDestroy = false;
    ShuttingDown = true;
}

}  // namespace

// Both ways down (CloseMainWindow, and ShutDownContext for a window the system destroyed) run the
// before-destroy hook first, before ShuttingDown is set.
void CloseMainWindow() {
    if (ShuttingDown || InBeforeDestroy) return;  // already on its way down
    RunBeforeDestroy();
    if (Host().HasWindowLayer())
        Host().DestroyMainWindow();
    else
        PlatPostMessage(WM_DESTROY);
}

void ShutDownContext() {
    RunBeforeDestroy();   // nothing when CloseMainWindow ran it
    ShuttingDown = true;
    OnContextShutdown.Execute();
    MainState().GLRunning = false;
    // Last, after every entry of the shutdown list: they may still need GL.
    Host().ReleaseContext();
    PlatPostQuitMessage(0);
}
