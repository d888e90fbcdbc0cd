// The engine's main unit: process start and end, the message pump and frame step, clocks and
// timers, the hook cells through which later units extend the frame and the context's life, and
// the default message sink with its log. Main thread unless a function says otherwise.
#pragma once

#include "core/program/LM_MessageSink.h"
#include "core/names/LM_ActionQueues.h"
#include "core/names/LM_Events.h"
#include "core/maths/LM_Vectors.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <span>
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

// -- Module start and end ------------------------------------------------------------------------
// Modules start strictly in table order before the main block and end in exactly the reverse
// order after the pump: an explicit table, not static constructors, so the order is the one read.
struct TModule {
    const char* Name;
    TProcedure Initialise;   // may be null
    TProcedure Finalise;     // may be null
};
void InitialiseModules(std::span<const TModule> Modules);
void FinaliseModules();      // the modules started by the last InitialiseModules, in reverse

void InitialiseLMMain();     // the core's own module: paths, log, deferred calls, worker, sink, clocks
void FinaliseLMMain();

// -- Start-up and the pump -------------------------------------------------------------------
// True when another instance runs; it was asked to show itself (Asked: whether the request reached it).
bool RefuseSecondInstance(bool* Asked = nullptr);
void CountCPUCores();
void InitModulePaths();
// False when start-up cannot go on (no user folder, no window or GL context below the minimum): it
// was reported, and WM_QUIT is posted so the pump ends at once; the process then exits non-zero.
bool StartUp();
// The settings and ini files' leftovers from saves a killed process never finished; only while this
// process holds the single-instance lock. Called by StartUp once the user folder is known.
void RemoveStaleTemporaryFiles();
// Logs once, at the start, that the user folder cannot take files (and why), when that is so.
void ReportReadOnlyUserFolder();
void GameStart();
void RunMessagePump();        // until WM_QUIT
bool GLStart();               // LM_GLContext: minimum requirements, fixed GL state, OnGLStarted, worker
void CloseMainWindow();       // sets ShuttingDown and destroys the main window
void ShutDownContext();       // the destroy path: before-destroy hook, context shutdown, quit
void DispatchPlatMessage(const struct TPlatMsg& Msg);

// -- Hook lists: a unit joins with its priority from core/program/LM_HookOrder.h and leaves when
// it ends; the order of calls is the priorities', not the order the modules start in.
extern THookList<void()> OnContextReady;      // GameStart, once
extern THookList<void()> OnGLStarted;         // GLStart, once
extern THookList<void()> OnContextShutdown;   // before the context is released
extern THookList<bool()> ApplicationHandler;  // each frame; false from any = do not sleep after this frame

// -- Hook cells (null when unset): one unit sets each, no other chains to it.
extern TProcedure OnPreFrame;            // set; each frame after the texture uploads, before pacing
extern bool (*OnCursorInput)();          // set; true = cursor handled, skip the GUI cursor
extern TProcedure OnPostRender;          // set; after the GUI pass, before the swap
extern TProcedure OnResize;              // set; ResizeScreen
extern TProcedure OnBeforeDestroy;       // set; the destroy path, before the context shutdown
extern TProcedure InitialiseGameProc;    // set by the game; the last step of GameStart

// Cells the window, texture and GUI layers fill in as they arrive.
extern TProcedure FlushTextureUploadsProc;   // each frame, after the worker's completions
extern void (*CursorUpdateProc)(int Arg);    // each focused frame, when OnCursorInput did not handle it
extern TProcedure DrawGUIProc;               // RenderFrame's GUI pass
extern void (*ActivateRootTaskProc)(int32_t FocusCode);           // GameStart, before the context-ready hooks
extern void (*ResizeRootTaskProc)(int32_t Width, int32_t Height);  // ResizeScreen: the GUI follows the screen
extern TProcedure SwapBuffersProc;           // a redrawn frame that asked for a swap, after OnPostRender
extern TProcedure ReleaseContextProc;        // ShutDownContext, after the context-shutdown list
extern TProcedure DestroyMainWindowProc;     // CloseMainWindow; null = no window: shut down directly
extern bool (*CreateMainWindowProc)();       // StartUp, once settings and ini are read; null = headless
extern TProcedure RestoreMainWindowProc;     // a second start asked us to show ourselves
extern void (*WindowProcedure)(const struct TPlatMsg& Msg);  // other messages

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

// -- Clocks, pacing and the frame ----------------------------------------------------------------

enum : uint32_t {
    UF_Swap = 0x1, UF_Redraw = 0x2,
    UF_SlowAnim = 0x100, UF_Anim = 0x200, UF_ContinuousAnim = 0x400,
};

// The clock the frame step reads and sleeps on; tests swap in a fake one.
struct TFrameClock {
    uint32_t (*Now)();
    void (*Sleep)(uint32_t Ms);
};
void SetFrameClock(const TFrameClock& Clock);  // {nullptr, nullptr} restores the real clock
uint32_t GetTickMs();
int64_t GetPerfCounter();
int64_t PerfTicksPerMs();
void ResetFrameClocks();       // clocks start now: GameTime 0, no timers

bool FrameStep();              // true when the pump may block for WaitTime
void RequestRedraw();
void RenderFrame();
void ResizeScreen(int32_t Width, int32_t Height);
void NestedRedraw();           // the private redraw message: a frame that does not advance game time
int32_t RefreshRateFromHz(int32_t Hz);  // 0 when Hz is below 30
void SetRefreshRate(int32_t Hz);

// -- Timers (100-ms units; a timer fires at most once per frame, missed periods are dropped) -----
struct TLMTimer;
using TLMTimerProc = void (*)(TLMTimer* Timer);
struct TLMTimer {
    int32_t TimerID = 0;
    int32_t Freq = 0;
    uint32_t NextTick = 0;
    int32_t TicksDone = 0;
    TLMTimerProc Proc = nullptr;
    void* Owner = nullptr;
    bool Remove = false;
};
int32_t AddTimer(int32_t Freq, TLMTimerProc Proc, void* Owner);  // 1-based id
void RemoveTimer(int32_t Id);
void RestartTimer(int32_t Id, int32_t Advance);

// -- Message sink and log ---------------------------------------------------------------------------
// Logs "Caption: Text"; kinds 4 to 7 also go to standard error and show their box, and any line the
// log file cannot take goes to standard error as well (the first time for a path, with a line that
// says the log cannot be written there and why).
void DefaultMessageSink(uint32_t Kind, const std::string& Caption, const std::string& Text);
void SetLogPath(const std::string& Path);   // the next line rewrites the whole log there
std::string GetLogPath();
std::string GetLogText();                   // every line logged since the start (tests, reports)
void ResetLog();                            // forget the lines and close the file (tests)
// The pending GL error as kind 2, caption "OpenGL", text "Place: code"; a code equal to the last
// one reported is not reported again until another has been.
void CheckGLError(const std::string& Place);
void CheckFramebufferStatus(const std::string& Place);
void ResetLastGLError();
void ReportLastError();
void SystemMessageBox(bool IsError, const std::string& Caption, const std::string& Text);
// Kinds 4 and 5 show a box in the GUI; the GUI installs this. Null: the log line is all.
extern void (*GUIMessageBoxProc)(uint32_t Kind, const std::string& Caption, const std::string& Text);
void ShowPendingBoxes();                    // boxes reported by other threads, shown on the main thread
bool IsMainThread();
