// The engine's main unit, the top of the core: process start and end, the message pump and frame
// step, clocks and timers, and the default message sink with its log. The state it drives and the
// hooks later units join are the core's floor (core/state/LM_ProgramState.h); the screen's size
// and the way down belong to the window (core/window/LM_Screen.h). Main thread unless a function
// says otherwise.
#pragma once

#include "core/base/LM_Host.h"
#include "core/base/LM_MessageSink.h"
#include "core/state/LM_ProgramState.h"
#include "core/window/LM_Screen.h"

#include <cstdint>
#include <span>
#include <string>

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
void DispatchPlatMessage(const struct TPlatMsg& Msg);

// -- Clocks, pacing and the frame ----------------------------------------------------------------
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
void RenderFrame();
void NestedRedraw();           // the private redraw message: a frame that does not advance game time
// The frame a key definition draws after each command (KeyDefCommandDone; the core's module joins it).
void DrawKeyDefFrame();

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
// Kinds 4 and 5 show a box in the GUI through the host (Host().GUIMessageBox).
void ShowPendingBoxes();                    // boxes reported by other threads, shown on the main thread
