// The frame step with a fake clock: pacing, clocks, timers, phase failures, flags and wait times.
#include "core/program/LM_Main.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TestHost.h"
#include "core/gl/LM_OpenGL.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The time in milliseconds as the frame sees it. It moves only through Frame, FakeSleep or a
// direct assignment, so each test controls it exactly.
uint32_t FakeNow = 0;
std::vector<uint32_t> Sleeps;
uint32_t FakeTick() { return FakeNow; }
// Advances the clock by the time slept, so the frame's next look at the tick sees the wait as
// done, and records the length for the pacing tests.
void FakeSleep(uint32_t Ms) {
    Sleeps.push_back(Ms);
    FakeNow += Ms;
}

int Draws = 0, Swaps = 0;
void CountDraw() { ++Draws; }
void CountSwap() { ++Swaps; }

// The host the frame calls, its steps swapped by each test: by default the GUI pass and the swap
// are counted and nothing else happens.
struct TFrameTestHost : TProgramHost {
    // A null step is skipped. Plain function pointers rule out capturing lambdas, so tests keep
    // their counters in globals or statics.
    TProcedure PreFrameStep = nullptr;
    // True means the cursor was handled here, and the frame then does not call CursorUpdate.
    bool (*CursorInputStep)() = nullptr;
    void (*CursorStep)(int) = nullptr;
    TProcedure DrawStep = CountDraw;
    void PreFrame() override {
        if (PreFrameStep) PreFrameStep();
    }
    bool CursorInput() override { return CursorInputStep && CursorInputStep(); }
    void CursorUpdate(int Arg) override {
        if (CursorStep) CursorStep(Arg);
    }
    void DrawGUI() override {
        if (DrawStep) DrawStep();
    }
    void SwapBuffers() override { CountSwap(); }
};
TFrameTestHost TestHost;

class FrameStepTest : public ::testing::Test {
protected:
    // The frame's state is global and survives a test, so most of what the tests alter is put back
    // here. TimerFires and NestedFramesEnabled are not: the tests that use them set them
    // themselves. FakeNow is set and the fake clock installed before ResetFrameClocks runs, and
    // that order must stay.
    void SetUp() override {
        FakeNow = 1000;
        Sleeps.clear();
        Caught.clear();
        Draws = Swaps = 0;
        SetFrameClock({FakeTick, FakeSleep});
        ResetFrameClocks();
        MessageSink = CatchSink;
        MainState().GLRunning = true;
        QuitRequested = false;
        MainState().PauseCount = 0;
        MainState().FPSLimit = 0;
        MainState().VSyncEnabled = false;
        MainState().RefreshRateFPS = 0;
        MainState().UpdateFlags = 0;
        MainState().WindowFocused = true;
        MainState().StereoMode = 0;
        // The list holds plain pointers to tasks that were locals of an earlier test, so they must
        // go before another frame runs.
        MainState().FrameTasks.clear();
        MainState().RootTask = nullptr;
        ApplicationHandler.Clear();
        // Restores the default steps by assignment; the object stays in place, so the host
        // installed through the fixture remains the same one.
        TestHost = TFrameTestHost{};
        GL = TGLProcs{};
    }
    void TearDown() override {
        SetFrameClock({nullptr, nullptr});
        MessageSink = nullptr;
        MainState().GLRunning = false;
    }
    // One frame whose own work takes WorkMs of the fake clock.
    bool Frame(uint32_t WorkMs = 0) {
        // The work is simulated before the step, so pacing counts it as time already spent since
        // the last frame. The result tells whether the pump may wait.
        FakeNow += WorkMs;
        return FrameStep();
    }
    std::vector<std::string> CaughtTexts() const {
        std::vector<std::string> T;
        for (const TCaught& C : Caught) T.push_back(C.Caption + "|" + C.Text);
        return T;
    }
    TScopedHost Installed{TestHost};
};

TEST_F(FrameStepTest, FPSLimitKeepsFramesApart) {
    MainState().FPSLimit = 30;
    Frame();
    uint32_t Prev = MainState().FrameTime;
    for (int I = 0; I < 10; ++I) {
        // At a limit of 30 the period is 1000 div 30 = 33 ms, so with 5 ms of work about 28 ms
        // must be slept.
        Frame(5);
        EXPECT_GE(MainState().FrameTime - Prev, 33u) << "frame " << I;
        Prev = MainState().FrameTime;
    }
    // A frame that already took longer than the period is not slowed further.
    size_t SleepsBefore = Sleeps.size();
    Frame(50);
    EXPECT_EQ(Sleeps.size(), SleepsBefore);
}

TEST_F(FrameStepTest, VSyncPacesByRefreshRate) {
    MainState().VSyncEnabled = true;
    SetRefreshRate(60);
    Frame();
    Frame(4);
    ASSERT_FALSE(Sleeps.empty());
    EXPECT_EQ(Sleeps.back(), 12u);  // 1000 div 60 = 16 ms period, 4 already spent
}

TEST_F(FrameStepTest, RefreshRateFromHz) {
    struct { int Hz, Want; } Cases[] = {{60, 60}, {144, 164}, {30, 28}, {25, 0}, {0, 0}};
    for (auto C : Cases) EXPECT_EQ(RefreshRateFromHz(C.Hz), C.Want) << C.Hz << " Hz";
}

int TimerFires = 0;
void CountTimer(TLMTimer*) { ++TimerFires; }

TEST_F(FrameStepTest, PauseFreezesGameTimeButNotTimers) {
    Frame(10);
    TimerFires = 0;
    AddTimer(0, CountTimer, nullptr);
    MainState().PauseCount = 1;
    int32_t Frozen = MainState().GameTime;
    for (int I = 0; I < 5; ++I) {
        Frame(40);
        EXPECT_EQ(MainState().GameTime, Frozen);
        EXPECT_EQ(MainState().GameTimeDelta, 0);
    }
    EXPECT_EQ(TimerFires, 5) << "a timer with Freq 0 fires every frame, paused or not";
    MainState().PauseCount = 0;
    // The five paused frames took 200 ms. None of that may be made up here: game time moves on by
    // this frame's 25 ms alone.
    Frame(25);
    EXPECT_EQ(MainState().GameTime, Frozen + 25);
    EXPECT_EQ(MainState().GameTimeDelta, 25);
}

// Other threads (the audio mixes on the simulation thread) read the clocks only as the frame
// publishes them after pacing: a change between frames reaches them with the next frame.
TEST_F(FrameStepTest, TheFramePublishesTheClocksOtherThreadsRead) {
    Frame(10);
    EXPECT_EQ(SharedClocks().GameTime.load(), MainState().GameTime);
    EXPECT_FALSE(SharedClocks().Paused.load());
    MainState().PauseCount = 1;
    MainState().WindowFocused = false;
    EXPECT_FALSE(SharedClocks().Paused.load()) << "not before the next frame";
    Frame(40);
    EXPECT_TRUE(SharedClocks().Paused.load());
    EXPECT_FALSE(SharedClocks().Focused.load());
    EXPECT_EQ(SharedClocks().GameTime.load(), MainState().GameTime);
    MainState().PauseCount = 0;
    MainState().WindowFocused = true;
    Frame(25);
    EXPECT_FALSE(SharedClocks().Paused.load());
    EXPECT_TRUE(SharedClocks().Focused.load());
    EXPECT_EQ(SharedClocks().GameTime.load(), MainState().GameTime);
}

TEST_F(FrameStepTest, TimersFireOncePerFrameAndDropMissedPeriods) {
    Frame();
    TimerFires = 0;
    // One unit of Freq is 100 ms. At 99 ms nothing is due, at 350 ms the timer fires once for
    // three periods, at 351 ms it stays quiet and by 451 ms it is due again.
    int32_t Id = AddTimer(1, CountTimer, nullptr);
    Frame(99);
    EXPECT_EQ(TimerFires, 0);
    Frame(251);  // 350 ms after adding: three periods have passed
    EXPECT_EQ(TimerFires, 1);
    Frame(1);
    EXPECT_EQ(TimerFires, 1) << "missed periods are not caught up";
    Frame(100);
    EXPECT_EQ(TimerFires, 2);
    RemoveTimer(Id);
    Frame(500);
    EXPECT_EQ(TimerFires, 2);
    EXPECT_EQ(AddTimer(1, CountTimer, nullptr), Id) << "a removed slot is reused";
}

TEST_F(FrameStepTest, RestartTimerWithNegativeAdvanceDelaysTheFirstFire) {
    Frame();
    TimerFires = 0;
    int32_t Id = AddTimer(1, CountTimer, nullptr);
    // A negative advance adds periods: 1 + 6 units of 100 ms make the 700.
    RestartTimer(Id, -6);  // next fire after 700 ms
    Frame(699);
    EXPECT_EQ(TimerFires, 0);
    Frame(1);
    EXPECT_EQ(TimerFires, 1);
}

TEST_F(FrameStepTest, TimersSurviveTheTickWrap) {
    FakeNow = 0xFFFFFF00u;  // 256 ms before the 32-bit tick wraps
    ResetFrameClocks();
    Frame();
    TimerFires = 0;
    // Due at 0xFFFFFF00 + 300, which wraps to 44. Compared as plain numbers, 44 is below the
    // current tick and the timer would fire at once, so due times have to be compared by
    // difference.
    AddTimer(3, CountTimer, nullptr);  // due 300 ms from now, after the wrap
    Frame(10);
    Frame(100);
    EXPECT_EQ(TimerFires, 0) << "a due tick past the wrap is not yet reached";
    Frame(190);
    EXPECT_EQ(TimerFires, 1);
    EXPECT_LT(MainState().FrameTime, 0x100u);
}

TEST_F(FrameStepTest, WaitTimeByFlagsAndFocus) {
    struct { const char* Name; uint32_t Flags; bool Focused; bool MayWait; int32_t Wait; } Cases[] = {
        {"IdleFocused", 0, true, true, 32},
        {"IdleUnfocused", 0, false, true, 1024},
        {"SlowFocused", UF_SlowAnim, true, true, 32},
        {"SlowUnfocused", UF_SlowAnim, false, true, 64},
        {"AnimFocused", UF_Anim, true, true, 1},
        {"AnimUnfocused", UF_Anim, false, true, 32},
        {"RequestPromoted", 0x20, true, true, 1},
        {"Continuous", UF_ContinuousAnim, true, false, -1},
    };
    for (auto C : Cases) {
        // Set to -1 so that no value from the row before can pass for this row's result. The
        // continuous row expects the same -1 after the frame, together with a result of false.
        MainState().WaitTime = -1;
        MainState().UpdateFlags = C.Flags;
        MainState().WindowFocused = C.Focused;
        EXPECT_EQ(Frame(), C.MayWait) << C.Name;
        EXPECT_EQ(MainState().WaitTime, C.Wait) << C.Name;
    }
}

TEST_F(FrameStepTest, RedrawWithoutSwapFlagDrawsButDoesNotSwap) {
    // Redraw alone draws without swapping, while RequestRedraw brings about both. The frame uses
    // up the flags, so the third one does nothing.
    MainState().UpdateFlags = UF_Redraw;
    Frame();
    EXPECT_EQ(Draws, 1);
    EXPECT_EQ(Swaps, 0);
    RequestRedraw();
    Frame();
    EXPECT_EQ(Draws, 2);
    EXPECT_EQ(Swaps, 1);
    Frame();
    EXPECT_EQ(Draws, 2) << "nothing asked for a redraw";
}

TEST_F(FrameStepTest, QuadBufferStereoDrawsBothEyes) {
    // In this mode the GUI pass runs once per eye but both share one swap, and StereoEye is left
    // at the second eye.
    MainState().StereoMode = 2;
    RequestRedraw();
    Frame();
    EXPECT_EQ(Draws, 2);
    EXPECT_EQ(MainState().StereoEye, 2);
    EXPECT_EQ(Swaps, 1);
}

struct TFakeTask : TFrameTask {
    int Runs = 0, Halts = 0;
    bool Throws = false, Visible = true;
    uint32_t SetFlags = 0;
    void Run() override {
        ++Runs;
        if (Throws && Halts == 0) throw std::runtime_error("boom");
        ValidateFlg |= SetFlags;
    }
    void HaltTask() override { ++Halts; }
    bool IsVisible() const override { return Visible; }
};

TEST_F(FrameStepTest, TaskThatRaisesIsHaltedAndReportedOnce) {
    TFakeTask Bad, Good;
    Bad.Throws = true;
    // The failing task comes first, so Good can run only if the frame catches the exception per
    // task.
    MainState().FrameTasks = {&Bad, &Good};
    Frame();
    Frame();
    EXPECT_EQ(Bad.Halts, 1);
    EXPECT_EQ(Good.Runs, 2) << "the other tasks still run";
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Kind, MK_Error);
    EXPECT_EQ(Caught[0].Caption, "Fatal error");
    EXPECT_EQ(Caught[0].Text, "Task fatal error. Task execution halted.\nboom") << "the cause on a line of its own";
}

TEST_F(FrameStepTest, HiddenTaskPassesOnlyAnimationFlags) {
    TFakeTask Hidden;
    Hidden.Visible = false;
    Hidden.SetFlags = UF_Redraw | UF_Anim;
    MainState().FrameTasks = {&Hidden};
    Frame();
    EXPECT_EQ(Draws, 0) << "a hidden task's redraw request is dropped";
    EXPECT_EQ(MainState().WaitTime, 1) << "but its animation keeps the pump awake";
    Hidden.Visible = true;
    Frame();
    EXPECT_EQ(Draws, 1);
}

void Throwing() { throw std::runtime_error("x"); }
// A named function, because the entry is removed from ApplicationHandler by the same pointer it
// was added with.
bool ThrowingBool() { throw std::runtime_error("x"); }
void ThrowingCursor(int) { throw std::runtime_error("x"); }

TEST_F(FrameStepTest, EachPhaseReportsItsOwnFailure) {
    // The GUI row also asks for a redraw, since without one the draw step is not called and
    // nothing would fail.
    struct { const char* Name; void (*Install)(); void (*Remove)(); const char* Text; } Cases[] = {
        {"PreFrame", [] { TestHost.PreFrameStep = Throwing; }, [] { TestHost.PreFrameStep = nullptr; }, "Unknown application error."},
        {"Application", [] { ApplicationHandler.Add(ThrowingBool, 0); }, [] { ApplicationHandler.Remove(ThrowingBool); },
         "Application handler error."},
        {"Cursor", [] { TestHost.CursorStep = ThrowingCursor; }, [] { TestHost.CursorStep = nullptr; }, "Cursor input error."},
        {"GUI", [] { TestHost.DrawStep = Throwing; RequestRedraw(); }, [] { TestHost.DrawStep = CountDraw; },
         "Error rendering user interface."},
    };
    for (auto C : Cases) {
        Caught.clear();
        C.Install();
        Frame();
        // Taken out before the assertions, because ASSERT_EQ returns from the test at once and
        // would leave the throwing step installed.
        C.Remove();
        ASSERT_EQ(Caught.size(), 1u) << C.Name;
        EXPECT_EQ(Caught[0].Caption, "Error") << C.Name;
        EXPECT_EQ(Caught[0].Text, std::string(C.Text) + "\nx") << C.Name;
    }
}

// Handlers and tasks are other modules' code and may throw what is no standard exception: the
// frame goes on and the message says the cause could not be told.
TEST_F(FrameStepTest, AThrowOfNoStandardTypeIsReportedAsSuch) {
    TestHost.PreFrameStep = [] { throw 7; };
    RequestRedraw();
    Frame();
    TestHost.PreFrameStep = nullptr;
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Text, "Unknown application error.\nThe exception is of no standard type.");
    EXPECT_EQ(Draws, 0) << "the frame ended there";
    // The redraw asked for before the failed frame is still pending, so this frame draws without a
    // new request.
    Frame();
    EXPECT_EQ(Caught.size(), 1u) << "and the next one runs normally";
    EXPECT_EQ(Draws, 1);
}

TEST_F(FrameStepTest, FailureBeforeTimersEndsTheFrameEarly) {
    Frame();
    TimerFires = 0;
    AddTimer(0, CountTimer, nullptr);
    // PreFrame runs ahead of the timers and the drawing, so its failure skips both; the timer and
    // the pending redraw are served by the next frame.
    TestHost.PreFrameStep = Throwing;
    RequestRedraw();
    Frame();
    TestHost.PreFrameStep = nullptr;
    EXPECT_EQ(TimerFires, 0);
    EXPECT_EQ(Draws, 0) << "nothing drawn in a failed frame";
    Frame();
    EXPECT_EQ(TimerFires, 1) << "the next frame runs normally";
    EXPECT_EQ(Draws, 1);
}

TEST_F(FrameStepTest, UnfocusedWindowSkipsTheCursor) {
    // Static so that a captureless lambda can reach it; being static it also keeps its value,
    // hence the reset.
    static int CursorCalls;
    CursorCalls = 0;
    TestHost.CursorStep = [](int) { ++CursorCalls; };
    Frame();
    MainState().WindowFocused = false;
    Frame();
    TestHost.CursorInputStep = [] { return true; };
    MainState().WindowFocused = true;
    Frame();
    EXPECT_EQ(CursorCalls, 1) << "once focused; not unfocused; not when the cursor hook handled it";
}

bool Sleepy() { return true; }
bool Awake() { return false; }

TEST_F(FrameStepTest, ApplicationHandlerFalseKeepsThePumpAwake) {
    EXPECT_TRUE(Frame()) << "no entry: the pump may sleep";
    // A false is not overwritten by a later true: Awake is added first and Sleepy after it, so the
    // last answer alone does not decide.
    ApplicationHandler.Add(Awake, 0);
    EXPECT_FALSE(Frame());
    ApplicationHandler.Add(Sleepy, 1);
    EXPECT_FALSE(Frame()) << "one entry asking to stay awake is enough";
    ApplicationHandler.Remove(Awake);
    EXPECT_TRUE(Frame());
    ApplicationHandler.Remove(Sleepy);
}

TEST_F(FrameStepTest, DeferredCallsRunInTheFrame) {
    static int Calls;
    Calls = 0;
    // Returning true keeps the action queued. The first call makes Calls 1 and stays, the second
    // makes it 2 and returns false, so the third frame finds nothing to call.
    QueuePersistentAction(DeferredCalls, [](void*) { return ++Calls < 2; }, nullptr);
    Frame();
    Frame();
    Frame();
    EXPECT_EQ(Calls, 2);
}

TEST_F(FrameStepTest, NoContextMeansNoFrame) {
    MainState().GLRunning = false;
    int32_t Before = MainState().FrameCount;
    EXPECT_TRUE(Frame());
    EXPECT_EQ(MainState().FrameCount, Before);
}

TEST_F(FrameStepTest, NestedRedrawDoesNotAdvanceGameTime) {
    MainState().NestedFramesEnabled = true;
    Frame(10);
    int32_t Game = MainState().GameTime;
    RequestRedraw();
    // Moves the clock by hand, since Frame would run an ordinary frame. The 50 ms must not reach
    // game time, and the pause count has to be back at 0 afterwards.
    FakeNow += 50;
    NestedRedraw();
    EXPECT_EQ(MainState().GameTime, Game);
    EXPECT_EQ(Draws, 1);
    EXPECT_EQ(MainState().PauseCount, 0);
    MainState().NestedFramesEnabled = false;
}

}  // namespace
