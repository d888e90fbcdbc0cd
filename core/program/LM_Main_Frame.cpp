// The frame step: the unit of work of the main thread, with its pacing, clocks and timers.
#include "core/program/LM_Main.h"

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/base/LM_Host.h"
#include "core/base/LM_MessageText.h"
#include "core/threads/LM_WorkerThreads.h"
#include "platform/LP_Time.h"

#include <cmath>
#include <deque>
#include <exception>


namespace {

// Now and Sleep are swapped as a pair, so the time Pace sleeps and the time it reads afterwards
// come from the same clock.
TFrameClock Clock{PlatTickMs, PlatSleepMs};
// A deque keeps every record in place when a timer procedure adds a timer, so the pointer each
// procedure receives to its own record stays valid.
std::deque<TLMTimer> Timers;

// Every phase runs code other modules installed (handlers, tasks, drawing), which may throw
// anything: a standard exception is reported with what it said, any other with a line saying so.
void ReportFrameError(const char* Caption, const char* Text, const std::exception& E) {
    ReportMessage(MK_Error, Caption, WithCause(Text, E));
}
void ReportFrameError(const char* Caption, const char* Text) {
    ReportMessage(MK_Error, Caption, WithUnknownCause(Text));
}

// Sets the frame's clocks. With FPSLimit 60 the period is 1000 / 60 = 16 ms, so a frame arriving
// 10 ms after the last one sleeps 6. While paused, the elapsed time goes into PauseOffset:
// FrameTime 5000 with offset 1000 gives GameTime 4000, and 16 ms later 5016 - 1016 is still 4000.
void Pace() {
    uint32_t Now = Clock.Now();
    int32_t Elapsed = TickDiff(Now, MainState().FrameTime);
    int32_t Period = 0;
    if (MainState().PauseCount > 0)
        MainState().PauseOffset += Elapsed;  // game time stands still; no sleep
    else if (MainState().FPSLimit > 0)
        Period = int32_t(1000 / MainState().FPSLimit);
    else if (MainState().VSyncEnabled && MainState().RefreshRateFPS > 0)
        Period = 1000 / MainState().RefreshRateFPS;
    if (Period > 0 && Elapsed < Period) {
        Clock.Sleep(uint32_t(Period - Elapsed));
        // Read again rather than computed, since a sleep may last longer than asked.
        Now = Clock.Now();
    }
    MainState().FrameTime = Now;
    MainState().GameTime = int32_t(MainState().FrameTime) - MainState().PauseOffset;
    MainState().GameTimeDelta = MainState().GameTime - MainState().PrevGameTime;
    MainState().PrevGameTime = MainState().GameTime;
}

void FireTimers() {
    // Index order; a timer added by a procedure waits for the next frame.
    size_t Count = Timers.size();
    for (size_t I = 0; I < Count; ++I) {
        TLMTimer& T = Timers[I];
        // A signed difference, so the 49.7-day wrap of the tick never stops the timers.
        if (T.Remove || TickDiff(MainState().FrameTime, T.NextTick) < 0) continue;
        if (T.Proc) T.Proc(&T);
        // Counted from this frame, not from the old NextTick, which is what drops missed periods:
        // with Freq 5, a timer due at 1000 but reached at 1730 fires once and is next due at 2230.
        Timers[I].NextTick = MainState().FrameTime + uint32_t(Timers[I].Freq * 100);
    }
}

bool RunApplicationPhase() {
    bool MayWait = true;
    try {
        if (!ApplicationHandler.Execute()) MayWait = false;
        // Skipped for this frame when a handler above throws, as both share one try block.
        RunPersistentActions(DeferredCalls);
    } catch (const std::exception& E) {
        ReportFrameError("Error", "Application handler error.", E);
    } catch (...) {
        ReportFrameError("Error", "Application handler error.");
    }
    // Outside the try block, so boxes from other threads appear even after a handler has failed.
    ShowPendingBoxes();
    return MayWait;
}

void RunCursorPhase() {
    if (!MainState().WindowFocused) return;
    try {
        if (!Host().CursorInput()) Host().CursorUpdate(0);
    } catch (const std::exception& E) {
        ReportFrameError("Error", "Cursor input error.", E);
    } catch (...) {
        ReportFrameError("Error", "Cursor input error.");
    }
}

void RunTasks() {
    // Copy: a task may open or close tasks while it runs.
    std::vector<TFrameTask*> Tasks = MainState().FrameTasks;
    for (TFrameTask* Task : Tasks) {
        // Requests made since the task's last run move to CValidateFlg, leaving ValidateFlg empty
        // to collect what this run asks for.
        Task->CValidateFlg = Task->ValidateFlg;
        Task->ValidateFlg = 0;
        try {
            Task->Run();
        } catch (const std::exception& E) {
            // Halted before the report, so a task that throws does nothing from now on instead of
            // failing again each frame.
            Task->HaltTask();
            ReportFrameError("Fatal error", "Task fatal error. Task execution halted.", E);
        } catch (...) {
            Task->HaltTask();
            ReportFrameError("Fatal error", "Task fatal error. Task execution halted.");
        }
        uint32_t Old = Task->CValidateFlg;
        Task->CValidateFlg = Task->ValidateFlg;
        Task->ValidateFlg |= Old;
        // A hidden task passes on only the 0xF00 bits, which hold the animation flags. If 0x2 was
        // set before the run and 0x200 during it, the union is 0x202: a visible task adds all of
        // it, a hidden one only 0x200, so it affects the wait but asks for no redraw.
        MainState().UpdateFlags |= Task->IsVisible() ? Task->ValidateFlg : (Task->ValidateFlg & 0xF00);
        Task->ValidateFlg = 0;
    }
}

// The root task is run by FrameStep itself, outside RunTasks, so its flags are collected here,
// without a visibility test.
void TakeRootFlags() {
    if (MainState().RootTask) {
        MainState().UpdateFlags |= MainState().RootTask->ValidateFlg;
        MainState().RootTask->CValidateFlg = MainState().RootTask->ValidateFlg;
        MainState().RootTask->ValidateFlg = 0;
    }
    // Copies bits 0x10 to 0x80 up into the animation range, so 0x20 also sets 0x200 (UF_Anim). It
    // must come before ChooseWaitTime, which tests only the upper bits.
    MainState().UpdateFlags |= (MainState().UpdateFlags & 0xF0) << 4;
}

// False when the pump must not sleep (continuous animation); otherwise sets WaitTime.
bool ChooseWaitTime() {
    // The fastest animation asked for wins; WaitTime keeps its old value here because the pump
    // will not block.
    if (MainState().UpdateFlags & UF_ContinuousAnim) return false;
    if (MainState().UpdateFlags & UF_Anim)
        MainState().WaitTime = MainState().WindowFocused ? 1 : 32;
    else if (MainState().UpdateFlags & UF_SlowAnim)
        MainState().WaitTime = MainState().WindowFocused ? 32 : 64;
    else
        MainState().WaitTime = MainState().WindowFocused ? 32 : 1024;
    return true;
}

void Redraw() {
    bool Swap = (MainState().UpdateFlags & UF_Swap) != 0;
    // Cleared before drawing, not after, so a redraw requested while drawing survives into the
    // next frame. Swap is saved first for the same reason.
    MainState().UpdateFlags = 0;
    if (MainState().StereoMode == 2) {
        MainState().StereoEye = 1;
        if (GL.DrawBuffer) GL.DrawBuffer(GL_BACK_LEFT);
        RenderFrame();
        MainState().StereoEye = 2;
        if (GL.DrawBuffer) GL.DrawBuffer(GL_BACK_RIGHT);
        RenderFrame();
    } else {
        RenderFrame();
    }
    Host().PostRender();
    if (Swap) Host().SwapBuffers();
}

// The fixed-function state a GUI pass starts from: no textures, no programs, no blending, no
// lighting, no client arrays but the vertex array.
TShader DefaultShader;

}  // namespace

// -- Clocks ----------------------------------------------------------------------------------

void SetFrameClock(const TFrameClock& NewClock) {
    // A null Now restores both functions; a replacement must also supply Sleep, which Pace calls
    // unchecked. FrameTime is left alone, so call ResetFrameClocks if the new clock counts from
    // elsewhere.
    Clock = NewClock.Now ? NewClock : TFrameClock{PlatTickMs, PlatSleepMs};
}

uint32_t GetTickMs() { return Clock.Now(); }
int64_t GetPerfCounter() { return PlatPerfCounter(); }
int64_t PerfTicksPerMs() { return std::llrint(double(PlatPerfFrequency()) / 1000.0); }

void ResetFrameClocks() {
    MainState().FrameTime = Clock.Now();
    // With the offset equal to FrameTime, the next Pace yields a GameTime counted from this
    // moment.
    MainState().PauseOffset = int32_t(MainState().FrameTime);
    MainState().GameTime = MainState().PrevGameTime = MainState().GameTimeDelta = 0;
    Timers.clear();
}

// -- Timers ---------------------------------------------------------------------------------

int32_t AddTimer(int32_t Freq, TLMTimerProc Proc, void* Owner) {
    // Takes the first removed slot before growing the deque. The returned id is the slot's
    // position plus one, so an id may be given out again once its timer is removed.
    size_t Slot = 0;
    while (Slot < Timers.size() && !Timers[Slot].Remove) ++Slot;
    if (Slot == Timers.size()) Timers.emplace_back();
    TLMTimer& T = Timers[Slot];
    T.TimerID = int32_t(Timers.size());
    T.Freq = Freq;
    T.Proc = Proc;
    T.Owner = Owner;
    T.NextTick = MainState().FrameTime + uint32_t(Freq * 100);
    T.TicksDone = 0;
    T.Remove = false;
    return int32_t(Slot + 1);
}

void RemoveTimer(int32_t Id) {
    // Only marked, never erased: the other timers keep their positions and thus their ids, and a
    // procedure can remove its own timer while FireTimers walks the list. Unknown ids are ignored.
    if (Id >= 1 && size_t(Id) <= Timers.size()) Timers[size_t(Id - 1)].Remove = true;
}

void RestartTimer(int32_t Id, int32_t Advance) {
    if (Id >= 1 && size_t(Id) <= Timers.size()) {
        TLMTimer& T = Timers[size_t(Id - 1)];
        // Advance shortens the first wait: Freq 10 and Advance 3 make the timer due 700 ms after
        // FrameTime; later periods are full again.
        T.NextTick = MainState().FrameTime + uint32_t((T.Freq - Advance) * 100);
    }
}

// -- The frame --------------------------------------------------------------------------------

bool FrameStep() {
    if (QuitRequested) {
        CloseMainWindow();
        return false;
    }
    if (!MainState().GLRunning) return true;
    bool MayWait = true;
    try {
        if (WorkerThread) WorkerThread->CheckCompletedJobs();
        Host().FlushTextureUploads();
        Host().PreFrame();
        // Pace must precede PublishSharedClocks and FireTimers, which use the times it sets.
        Pace();
        PublishSharedClocks();
        FireTimers();
        MayWait = RunApplicationPhase();
        RunCursorPhase();
        ++MainState().FrameCount;
        RunTasks();
        if (MainState().RootTask) MainState().RootTask->Run();
        if (!SimThreadExists) OnFrame.Execute(nullptr);
        TakeRootFlags();
        if (!ChooseWaitTime()) MayWait = false;
        if (MainState().UpdateFlags & UF_Redraw) Redraw();
        CheckGLError("Frame completion");
    } catch (const std::exception& E) {
        // An exception that gets this far abandons the rest of the frame; update flags not yet
        // taken by Redraw stay set for the next one.
        ReportFrameError("Error", "Unknown application error.", E);
    } catch (...) {
        ReportFrameError("Error", "Unknown application error.");
    }
    return MayWait;
}

void RenderFrame() {
    FrameBufferState().CurrentFrameBuffer->Reset();
    LoadGUIProjection();
    if (GL.LoadIdentity) GL.LoadIdentity();
    if (MainState().MultiSamples > 1 && GL.Disable) GL.Disable(GL_MULTISAMPLE);
    // A positive NoClearCount keeps what the buffer already holds.
    if (MainState().NoClearCount <= 0 && GL.ClearColor) {
        GL.ClearColor(MainState().ClearColour[0], MainState().ClearColour[1], MainState().ClearColour[2], 1.0f);
        GL.Clear(GL_COLOR_BUFFER_BIT);
    }
    if (GL.Disable) {
        DefaultShader = TShader{};
        ApplyShader(DefaultShader);
        GL.Disable(GL_DEPTH_TEST);
    }
    try {
        Host().DrawGUI();
    } catch (const std::exception& E) {
        // Caught here so that Redraw still goes on to the second eye, PostRender and the swap.
        ReportFrameError("Error", "Error rendering user interface.", E);
    } catch (...) {
        ReportFrameError("Error", "Error rendering user interface.");
    }
}

void NestedRedraw() {
    if (MainState().NestedFramesEnabled) {
        // Raising PauseCount makes Pace hold GameTime and skip its sleep; the rest of the frame
        // step, timers and tasks included, runs as usual.
        ++MainState().PauseCount;
        FrameStep();
        --MainState().PauseCount;
    }
    MainState().RedrawPosted = false;
}
