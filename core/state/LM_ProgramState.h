// The program's state every layer of the core reads and joins: the main record with its clocks
// and frame flags, the flags and clocks other threads share, the hook lists and the per-frame event
// units join, the main thread's deferred calls, the frame task interface, and the few state-only
// steps of the frame (asking for a redraw, the refresh rate). The start-up, the pump and the frame
// step that drive it live above, in core/program. Main thread unless a function says otherwise.
#pragma once

#include "core/maths/LM_Vectors.h"
#include "core/names/LM_ActionQueues.h"
#include "core/names/LM_Events.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// -- Process state -----------------------------------------------------------------------------
class TFrameTask;

// The program's state in one record: tests reset it with ResetMainState(). Main thread, except
// where a field says otherwise.
struct TMainState {
    std::string WindowClassName = "LumarchWndClass";   // "LumarchWndClass" until the main block names it
    std::string AppTitle = "Lumarch";                  // caption of the main window and of critical boxes
    bool UseResourceCursors = false;
    int CPUCoreCount = 1;
    std::string ExePath, ExeDir;                       // ExeDir ends with a separator
    bool NestedFramesEnabled = false;
    bool GLRunning = false;

    // Frame tasks
    std::vector<TFrameTask*> FrameTasks;   // borrowed, in list order
    TFrameTask* RootTask = nullptr;        // borrowed; may be null before the GUI exists

    // Clocks, pacing and the frame
    uint32_t FrameTime = 0;
    int32_t PauseOffset = 0, GameTime = 0, PrevGameTime = 0, GameTimeDelta = 0;
    int32_t PauseCount = 0;
    uint32_t FPSLimit = 0;
    bool VSyncEnabled = false;
    int32_t RefreshRateFPS = 0;
    int32_t FrameCount = 0;
    int32_t WaitTime = 32;
    bool WindowFocused = true;
    uint32_t UpdateFlags = 0;
    bool RedrawPosted = false;
    int32_t StereoEye = 0;
    int32_t StereoMode = 0;
    TA3f ClearColour = {0, 0, 0};
    int32_t NoClearCount = 0;
    int32_t MultiSamples = 0;
    int32_t ScreenWidth = 0, ScreenHeight = 0;
};
TMainState& MainState();
void ResetMainState();   // the start-up values (tests)

// Flags other threads share stay atomics of their own: a signal handler may set QuitRequested.
extern std::atomic<bool> QuitRequested;  // any thread (also a signal handler) may set it
extern std::atomic<bool> ShuttingDown;   // the simulation thread watches it
extern std::atomic<bool> SimThreadExists;  // while set, the simulation thread fires OnFrame

// The main thread's clocks as other threads may read them (the audio mixes on the simulation
// thread): published once a frame, after pacing, so a reader never touches TMainState.
struct TSharedClocks {
    std::atomic<int32_t> GameTime{0};
    std::atomic<bool> Paused{false};
    std::atomic<bool> Focused{true};
};
TSharedClocks& SharedClocks();
void PublishSharedClocks();   // main thread

// -- Frame flags ------------------------------------------------------------------------------
enum : uint32_t {
    UF_Swap = 0x1, UF_Redraw = 0x2,
    UF_SlowAnim = 0x100, UF_Anim = 0x200, UF_ContinuousAnim = 0x400,
};

void RequestRedraw();
int32_t RefreshRateFromHz(int32_t Hz);  // 0 when Hz is below 30
void SetRefreshRate(int32_t Hz);
bool IsMainThread();

// -- Hook lists: a unit joins with its priority from core/base/LM_HookOrder.h and leaves when
// it ends; the order of calls is the priorities', not the order the modules start in.
extern THookList<void()> OnContextReady;      // GameStart, once
extern THookList<void()> OnGLStarted;         // GLStart, once
extern THookList<void()> OnContextShutdown;   // before the context is released
extern THookList<bool()> ApplicationHandler;  // each frame; false from any = do not sleep after this frame

// What the program calls above the core (the window layer, the context, the GUI, the game) it
// calls through the host it was given (core/base/LM_Host.h).

// -- Events and deferred calls ---------------------------------------------------------------------
extern TEventHandler OnFrame;                 // per-frame event (audio at priority 10)
extern TPersistentActionQueue DeferredCalls;  // main thread's queue; any thread may queue

// -- Frame tasks ------------------------------------------------------------------------------
// What the frame step needs of a GUI task; the GUI's task class implements it.
class TFrameTask {
public:
    virtual ~TFrameTask() = default;
    virtual void Run() = 0;
    virtual void HaltTask() = 0;            // empties its run list: it does nothing from now on
    virtual bool IsVisible() const = 0;
    uint32_t ValidateFlg = 0, CValidateFlg = 0;
};
