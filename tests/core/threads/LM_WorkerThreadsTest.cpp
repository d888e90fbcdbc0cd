// The thread object and the worker thread: order, completions on the calling (main) thread,
// cancelling, closing, failures, start gate, priorities, and a queue/sleep stress run.
#include "core/threads/LM_WorkerThreads.h"

#include <gtest/gtest.h>

#include "support/LM_CatchSink.h"
#include "support/TestSupport.h"
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/LM_MessageSink.h"
#include "platform/LP_Messages.h"

namespace {


// A one-shot signal between threads.
class TSignal {
public:
    // The flag changes under the lock, so a waiter cannot miss it between testing it and going to
    // sleep. It is never lowered again, which is what makes the signal one-shot.
    void Set() {
        std::scoped_lock Lock(Mtx);
        Flag = true;
        Cv.notify_all();
    }
    // Returns at once if Set came first; the predicate also sends the thread back to sleep after a
    // spurious wake-up.
    void Wait() {
        std::unique_lock Lock(Mtx);
        Cv.wait(Lock, [this] { return Flag; });
    }

private:
    std::mutex Mtx;
    std::condition_variable Cv;
    bool Flag = false;
};

// What the jobs of one test did. Written by WorkProcs on the worker and DoneProcs on the test
// thread, always under LogMtx.
struct TJobLog;
// The queue is given only the address, so a job must stay alive until its completion has run. Its
// signals hold a mutex, so it cannot be copied either.
struct TJob {
    // Must be set before queueing: JobWork and JobDone use it without a null check.
    TJobLog* Log = nullptr;
    int Id = 0;
    // Throw raises a std::exception and ThrowOther a plain int, so that both ways of catching are
    // exercised.
    enum { Plain, Gate, Throw, ThrowOther } Kind = Plain;
    TSignal Started, Release;  // Gate: reports it runs, then waits to be released
    // Called by JobDone after it has released LogMtx, so it may queue or cancel jobs on the
    // worker.
    std::function<void(TJob&)> OnDone;
};

struct TJobLog {
    std::mutex LogMtx;
    std::vector<int> Worked;
    std::vector<std::pair<int, bool>> Done;  // id, cancel
    // Filled together with Done, so the same index in both belongs to the same completion.
    std::vector<std::thread::id> DoneThreads;
    // The number of jobs inside JobWork at the moment; a job that enters and finds it above zero
    // sets Overlapped.
    std::atomic<int> Running{0};
    std::atomic<bool> Overlapped{false};

    // Takes the lock because the tests poll it while the worker may still be writing to the log.
    size_t DoneCount() {
        std::scoped_lock Lock(LogMtx);
        return Done.size();
    }
};

void JobWork(void* Params) {
    TJob& Job = *static_cast<TJob*>(Params);
    // fetch_add returns the value before the addition: 0 for a job that runs alone, 1 or more if
    // another is still inside.
    if (Job.Log->Running.fetch_add(1) != 0) Job.Log->Overlapped.store(true);
    if (Job.Kind == TJob::Gate) {
        Job.Started.Set();
        Job.Release.Wait();
    }
    {
        std::scoped_lock Lock(Job.Log->LogMtx);
        Job.Log->Worked.push_back(Job.Id);
    }
    // Lowered before the throws below; otherwise a throwing job would leave the count at 1 and the
    // next job would be taken for an overlap.
    Job.Log->Running.fetch_sub(1);
    // The id is already in Worked by now, so a job that throws counts as worked even though it
    // completes as cancelled.
    if (Job.Kind == TJob::Throw) throw std::runtime_error("mesh too large");
    if (Job.Kind == TJob::ThrowOther) throw 42;
}

void JobDone(void* Params, bool Cancel) {
    TJob& Job = *static_cast<TJob*>(Params);
    {
        std::scoped_lock Lock(Job.Log->LogMtx);
        Job.Log->Done.push_back({Job.Id, Cancel});
        Job.Log->DoneThreads.push_back(std::this_thread::get_id());
    }
    // Outside the lock, since the callback may call back into the worker or read the log, and
    // LogMtx cannot be locked twice by one thread.
    if (Job.OnDone) Job.OnDone(Job);
}

class WorkerThreads : public ::testing::Test {
protected:
    // Messages left by an earlier test would otherwise be counted in TimerPosts.
    void SetUp() override {
        PlatClearMessages();
        ClearCaught();
    }
    void TearDown() override {
        // The worker is closed before the messages are cleared, so it cannot post another one
        // afterwards.
        Worker.Close();
        PlatClearMessages();
    }

    // The test thread plays the main loop: waits for the worker's WM_TIMER, then completes jobs.
    template <class TPred>
    void PumpUntil(TPred Until) {
        // The condition is tested before the first wait, so one that already holds returns without
        // pumping. The loop has no time limit of its own.
        while (!Until()) {
            PlatWaitMessage(20);
            TPlatMsg Msg;
            while (PlatPeekMessage(Msg))
                if (Msg.Msg == WM_TIMER) ++TimerPosts;
            // Called in each pass, whether or not a WM_TIMER was seen. Completions therefore do
            // not depend on the message, and TimerPosts shows separately that it was sent.
            Worker.CheckCompletedJobs();
        }
    }
    void WaitUntilSleeping() {
        while (!(Worker.Status() & TS_Sleeping)) std::this_thread::yield();
    }
    void Queue(TJob& Job) { Worker.QueueItem(&JobWork, &JobDone, &Job); }

    // Before the worker, so it is given back only once the worker is gone: the worker reports from
    // its own thread.
    TScopedOverride<TMessageSinkProc> Sink{MessageSink, &CatchSink};
    // Log is declared below and so destroyed first. That is why TearDown closes the worker itself:
    // a job still running later would write to a log that is gone.
    TWorkerThread Worker;
    TJobLog Log;
    int TimerPosts = 0;
};

// Builds the expected Done list with one cancel flag for all ids: Completed({1, 0}, true) gives
// {1, true}, {0, true}.
std::vector<std::pair<int, bool>> Completed(std::initializer_list<int> Ids, bool Cancel = false) {
    std::vector<std::pair<int, bool>> Out;
    for (int Id : Ids) Out.push_back({Id, Cancel});
    return Out;
}

}  // namespace

// -- Order and completions ----------------------------------------------------------------------

TEST_F(WorkerThreads, RunsJobsInOrderAndCompletesThemInOrderOnTheMainThread) {
    TWatchdog Dog("RunsJobsInOrderAndCompletesThemInOrderOnTheMainThread");
    ASSERT_TRUE(Worker.Run());
    EXPECT_FALSE(Worker.Run()) << "a started worker refuses a second Run";
    // With the worker asleep, the first job has to wake it and not just be found on the way in.
    WaitUntilSleeping();
    TJob Jobs[5];
    for (int I = 0; I < 5; ++I) {
        Jobs[I].Log = &Log;
        Jobs[I].Id = I;
        Queue(Jobs[I]);
    }
    PumpUntil([&] { return Log.DoneCount() == 5; });
    // Read without the lock: all five jobs have completed, so the worker has nothing left to
    // write.
    EXPECT_EQ(Log.Worked, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Log.Done, Completed({0, 1, 2, 3, 4}));
    for (std::thread::id Id : Log.DoneThreads) EXPECT_EQ(Id, std::this_thread::get_id());
    EXPECT_FALSE(Log.Overlapped.load()) << "two jobs ran at once";
    // At least one and not five, because several finished jobs may share a message.
    EXPECT_GE(TimerPosts, 1) << "finished jobs must wake the main loop";
    EXPECT_EQ(Worker.QueueItems(), 0);
}

TEST_F(WorkerThreads, JobQueuedByACompletionRunsAfterTheJobsAlreadyWaiting) {
    TWatchdog Dog("JobQueuedByACompletionRunsAfterTheJobsAlreadyWaiting");
    ASSERT_TRUE(Worker.Run());
    TJob A, G, X, B;
    int Id = 0;
    // The ids follow the expected order of running, A 0, G 1, X 2 and B 3, although B is queued
    // only by A's completion.
    for (TJob* J : {&A, &G, &X, &B}) {
        J->Log = &Log;
        J->Id = Id++;
    }
    // The gate holds G, and X behind it, in the queue while A completes, so B really has to line
    // up after waiting jobs.
    G.Kind = TJob::Gate;
    // Runs on the test thread while it holds the worker's lock: must not deadlock.
    A.OnDone = [&](TJob&) { Queue(B); };
    Queue(A);
    Queue(G);
    Queue(X);
    PumpUntil([&] { return Log.DoneCount() == 1; });  // A completed while G still runs
    // Three and not four: A left the queue when it completed.
    EXPECT_EQ(Worker.QueueItems(), 3) << "G, X and the new B are kept";
    G.Release.Set();
    PumpUntil([&] { return Log.DoneCount() == 4; });
    EXPECT_EQ(Log.Worked, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Log.Done, Completed({0, 1, 2, 3}));
}

// -- Cancelling ---------------------------------------------------------------------------------

TEST_F(WorkerThreads, CancelledQueuedJobNeverRunsAndCompletesCancelled) {
    TWatchdog Dog("CancelledQueuedJobNeverRunsAndCompletesCancelled");
    ASSERT_TRUE(Worker.Run());
    TJob G, J;
    G.Log = J.Log = &Log;
    G.Id = 0;
    J.Id = 1;
    G.Kind = TJob::Gate;
    Queue(G);
    Queue(J);
    // From here G is running and J can only be waiting behind it, so the cancel surely meets a
    // queued job.
    G.Started.Wait();
    EXPECT_EQ(Worker.CancelJob(&J), 1);
    // Reported at once, while G still runs.
    PumpUntil([&] { return Log.DoneCount() == 1; });
    // The cancelled job overtakes G, so completions follow the queue order only as long as nothing
    // is cancelled.
    EXPECT_EQ(Log.Done, Completed({1}, true));
    G.Release.Set();
    PumpUntil([&] { return Log.DoneCount() == 2; });
    EXPECT_EQ(Log.Worked, (std::vector<int>{0})) << "the cancelled job's work ran";
    EXPECT_EQ(Log.Done[1], std::make_pair(0, false));
}

TEST_F(WorkerThreads, CancelledRunningJobFinishesItsWorkThenCompletesCancelled) {
    TWatchdog Dog("CancelledRunningJobFinishesItsWorkThenCompletesCancelled");
    ASSERT_TRUE(Worker.Run());
    TJob G;
    G.Log = &Log;
    G.Kind = TJob::Gate;
    Queue(G);
    G.Started.Wait();
    // The predicate accepts every item, so the result of 1 shows that the running job is counted
    // as cancelled too.
    EXPECT_EQ(Worker.CancelJobs([](const TWorkQueueItem&) { return true; }), 1);
    // G is marked as cancelled but still at work, and this check has to pass over it: its Params
    // are in use until JobWork returns.
    Worker.CheckCompletedJobs();
    EXPECT_EQ(Log.DoneCount(), 0u) << "completed while its work still ran";
    G.Release.Set();
    PumpUntil([&] { return Log.DoneCount() == 1; });
    EXPECT_EQ(Log.Worked, (std::vector<int>{0}));
    // The work is not undone; the flag only tells the completion that its result is no longer
    // wanted.
    EXPECT_EQ(Log.Done, Completed({0}, true));
}

TEST_F(WorkerThreads, CancelMadeByACompletionIsReportedByTheNextCheck) {
    // The worker is not running, so nothing else would ever set the completion flag again.
    TJob J0, C;
    J0.Log = C.Log = &Log;
    J0.Id = 0;
    C.Id = 1;
    C.OnDone = [&](TJob&) { Worker.CancelJob(&J0); };  // J0 was already passed over
    // J0 must stand before C. The first check passes J0 while it is not yet cancelled, then
    // completes C, whose callback cancels J0 behind the point the check has reached.
    Queue(J0);
    Queue(C);
    EXPECT_EQ(Worker.CancelJob(&C), 1);
    // Called directly and not through PumpUntil, because the test depends on the exact number of
    // checks: the first reports only C, the second J0.
    Worker.CheckCompletedJobs();
    EXPECT_EQ(Log.Done, Completed({1}, true));
    Worker.CheckCompletedJobs();
    EXPECT_EQ(Log.Done, Completed({1, 0}, true));
    EXPECT_TRUE(Log.Worked.empty());
}

// -- Failures -----------------------------------------------------------------------------------

TEST_F(WorkerThreads, ThrowingJobIsReportedCompletesCancelledAndTheWorkerGoesOn) {
    TWatchdog Dog("ThrowingJobIsReportedCompletesCancelledAndTheWorkerGoesOn");
    ASSERT_TRUE(Worker.Run());
    TJob Bad, Odd, Good;
    int Id = 0;
    for (TJob* J : {&Bad, &Odd, &Good}) {
        J->Log = &Log;
        J->Id = Id++;
    }
    Bad.Kind = TJob::Throw;
    Odd.Kind = TJob::ThrowOther;
    Queue(Bad);
    Queue(Odd);
    Queue(Good);
    PumpUntil([&] { return Log.DoneCount() == 3; });
    // Both kinds of throw reach the completion with Cancel set, and Good, queued behind them,
    // still runs normally.
    EXPECT_EQ(Log.Done, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, false}}));
    const std::vector<TCaught> Reported = CaughtSoFar();
    // An ASSERT, since the entries are indexed below.
    ASSERT_EQ(Reported.size(), 2u);
    for (const TCaught& R : Reported) {
        EXPECT_EQ(R.Kind, MK_Error);
        EXPECT_EQ(R.Caption, "Worker thread");
    }
    // Only the std::runtime_error carries a message that can be looked for; the thrown int has
    // none.
    EXPECT_NE(Reported[0].Text.find("mesh too large"), std::string::npos) << Reported[0].Text;
}

// -- Closing ------------------------------------------------------------------------------------

TEST_F(WorkerThreads, CloseWhileSleepingReturnsAndTheWorkerCanRunAgain) {
    TWatchdog Dog("CloseWhileSleepingReturnsAndTheWorkerCanRunAgain");
    for (int Round = 0; Round < 3; ++Round) {
        ASSERT_TRUE(Worker.Run()) << "round " << Round;
        TJob J;
        J.Log = &Log;
        J.Id = Round;
        Queue(J);
        // The log is not cleared between rounds, so round 0 waits for one completion, round 1 for
        // two and round 2 for three.
        PumpUntil([&] { return Log.DoneCount() == size_t(Round + 1); });
        // Makes sure that Close meets a sleeping worker and has to end that sleep itself.
        WaitUntilSleeping();
        Worker.Close();
        EXPECT_EQ(Worker.Status(), 0u);
        EXPECT_FALSE(Worker.Active());
    }
    EXPECT_EQ(Log.Worked, (std::vector<int>{0, 1, 2}));
}

TEST_F(WorkerThreads, JobsQueuedWhileClosedRunAfterTheNextRun) {
    TWatchdog Dog("JobsQueuedWhileClosedRunAfterTheNextRun");
    TJob J;
    J.Log = &Log;
    Queue(J);
    // A queued job whose work has not run must be kept by this check, not completed or dropped.
    Worker.CheckCompletedJobs();
    EXPECT_EQ(Log.DoneCount(), 0u);
    ASSERT_TRUE(Worker.Run());
    PumpUntil([&] { return Log.DoneCount() == 1; });
    EXPECT_EQ(Log.Done, Completed({0}));
}

// -- Stress -------------------------------------------------------------------------------------

namespace {

// Counters instead of flags, so a job run or completed twice is noticed as well as one that was
// lost.
struct TStressJob {
    std::atomic<int> Worked{0}, Done{0}, CancelledDone{0};
};
// These stand outside the test because the procs receive only the job's pointer.
std::atomic<int> StressRunning{0};
std::atomic<bool> StressOverlap{false};
std::atomic<int> StressDone{0};

void StressWork(void* Params) {
    if (StressRunning.fetch_add(1) != 0) StressOverlap.store(true);
    static_cast<TStressJob*>(Params)->Worked.fetch_add(1);
    StressRunning.fetch_sub(1);
}
void StressDoneProc(void* Params, bool Cancel) {
    auto* Job = static_cast<TStressJob*>(Params);
    Job->Done.fetch_add(1);
    if (Cancel) Job->CancelledDone.fetch_add(1);
    StressDone.fetch_add(1);
}

}  // namespace

TEST_F(WorkerThreads, StressManyProducersWhileTheWorkerSleepsAndWakesLosesNoJob) {
    TWatchdog Dog("StressManyProducersWhileTheWorkerSleepsAndWakesLosesNoJob");
    constexpr int Producers = 4, PerProducer = 2500, Total = Producers * PerProducer;
    // Sized once and never changed, since the queue holds the addresses of its elements.
    std::vector<TStressJob> Jobs(Total);
    StressDone.store(0);
    ASSERT_TRUE(Worker.Run());
    std::atomic<int> SawSleeping{0};
    std::vector<std::thread> Threads;
    for (int P = 0; P < Producers; ++P) {
        // P is captured by value because the loop goes on changing it while the thread starts.
        Threads.emplace_back([&, P] {
            // A fixed seed for each producer repeats its choices of bursts and pauses from run to
            // run; only the timing of the threads varies.
            std::mt19937 Rng(1234u + unsigned(P));
            // Each producer owns its own range of jobs: producer 1 queues 2500 to 4999. No job is
            // queued twice, so a count other than one is the worker's doing.
            int Next = P * PerProducer;
            const int End = Next + PerProducer;
            while (Next < End) {
                // A burst, then often wait for the worker to drain and lie down, so queueing
                // keeps racing with its way into the wait.
                const int Burst = std::min(End - Next, int(Rng() % 16) + 1);
                // Next moves along with I, and Burst (1 to 16) is capped by what is left, so the
                // index stays below End.
                for (int I = 0; I < Burst; ++I, ++Next) Worker.QueueItem(&StressWork, &StressDoneProc, &Jobs[size_t(Next)]);
                if (Rng() % 4 == 0) {
                    while (!(Worker.Status() & TS_Sleeping)) std::this_thread::yield();
                    SawSleeping.fetch_add(1);
                } else {
                    for (int Y = int(Rng() % 50); Y > 0; --Y) std::this_thread::yield();
                }
            }
        });
    }
    // The test thread completes jobs while the producers are still queueing. Reaching Total means
    // that all jobs were queued, so the joins only wait for the threads to leave.
    PumpUntil([&] { return StressDone.load() == Total; });
    for (std::thread& T : Threads) T.join();
    Worker.CheckCompletedJobs();
    int WrongWork = 0, WrongDone = 0, Cancelled = 0;
    for (const TStressJob& J : Jobs) {
        // The comparison adds 0 or 1, so this counts the jobs whose number is wrong and not by how
        // much.
        WrongWork += J.Worked.load() != 1;
        WrongDone += J.Done.load() != 1;
        Cancelled += J.CancelledDone.load();
    }
    EXPECT_EQ(WrongWork, 0);
    EXPECT_EQ(WrongDone, 0);
    EXPECT_EQ(Cancelled, 0);
    EXPECT_EQ(StressDone.load(), Total);
    EXPECT_FALSE(StressOverlap.load());
    // Guards the test itself: without one observed sleep the race between queueing and going to
    // sleep was never tried.
    EXPECT_GT(SawSleeping.load(), 0);
    EXPECT_EQ(Worker.QueueItems(), 0);
}

// -- The process's worker -----------------------------------------------------------------------

TEST(WorkerThreadGlobal, CreatedIdleAndNotRunningThenFreed) {
    TWatchdog Dog("CreatedIdleAndNotRunningThenFreed");
    CreateWorkerThread();
    ASSERT_NE(WorkerThread, nullptr);
    EXPECT_EQ(WorkerThread->Priority(), THREAD_PRIORITY_IDLE);
    EXPECT_EQ(WorkerThread->Status(), 0u);
    // Started so that FreeWorkerThread has a live thread to end and not just an object to delete.
    ASSERT_TRUE(WorkerThread->Run());
    FreeWorkerThread();
    EXPECT_EQ(WorkerThread, nullptr);
}

// -- Thread object ------------------------------------------------------------------------------

namespace {

struct TBodyState {
    // The body gets only Params, so it needs this pointer to reach SleepWait and Aborted of its
    // own thread.
    TThread* Thread = nullptr;
    std::atomic<int> Runs{0};
    std::atomic<bool> SawAbort{false};
    std::atomic<bool> WakeSent{false};
    // 999 lies outside the range of nice values and stands for "not read yet".
    std::atomic<int> Nice{999};
};

// Sleeps until aborted, as the simulation and terrain threads do.
void SleepUntilAborted(void* Params) {
    auto& S = *static_cast<TBodyState*>(Params);
    // Counted before the first sleep, so a nonzero value shows that the body was entered.
    S.Runs.fetch_add(1);
    while (!S.Thread->Aborted()) S.Thread->SleepWait();
    S.SawAbort.store(true);
}

void ReadNiceWhenWoken(void* Params) {
    auto& S = *static_cast<TBodyState*>(Params);
    // Holds the body until the test sends its Wake, so the value is read after the priority calls
    // under test.
    S.Thread->SleepWait();
    // On Linux the nice value belongs to each thread, so the thread's own id is passed; the
    // process id would give the main thread's value.
    S.Nice.store(getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))));
    while (!S.Thread->Aborted()) S.Thread->SleepWait();
}

}  // namespace

TEST(Thread, ExecuteOnceThenCloseThenExecuteAgain) {
    TWatchdog Dog("ExecuteOnceThenCloseThenExecuteAgain");
    TThread T;
    TBodyState S;
    S.Thread = &T;
    for (int Round = 1; Round <= 2; ++Round) {
        ASSERT_TRUE(T.Execute(&SleepUntilAborted, &S));
        // At least TS_Started, because the body may already be asleep and have added a further
        // bit.
        EXPECT_GE(T.Status(), uint32_t(TS_Started));
        EXPECT_TRUE(T.Active());
        EXPECT_FALSE(T.Execute(&SleepUntilAborted, &S)) << "a started thread refuses Execute";
        // The body ends only when aborted, so Close has to request that and wait for the end; the
        // checks below need no polling.
        T.Close();
        EXPECT_EQ(T.Status(), 0u);
        EXPECT_FALSE(T.Active());
        EXPECT_EQ(S.Runs.load(), Round);
    }
}

TEST(Thread, BodyThatReturnsLeavesDoneAndMayBeExecutedAgain) {
    TWatchdog Dog("BodyThatReturnsLeavesDoneAndMayBeExecutedAgain");
    TThread T;
    std::atomic<int> Runs{0};
    auto Once = [](void* P) { static_cast<std::atomic<int>*>(P)->fetch_add(1); };
    ASSERT_TRUE(T.Execute(Once, &Runs));
    while (T.Status() != TS_Done) std::this_thread::yield();
    // Execute is called again without a Close in between: TS_Done is enough to start anew.
    ASSERT_TRUE(T.Execute(Once, &Runs)) << "an ended body frees the thread for another Execute";
    while (T.Status() != TS_Done) std::this_thread::yield();
    T.Close();
    EXPECT_EQ(Runs.load(), 2);
}

TEST(Thread, WakeEndsASleepAndIsNotLostWhenSentJustBefore) {
    TWatchdog Dog("WakeEndsASleepAndIsNotLostWhenSentJustBefore");
    TThread T;
    struct TState {
        TThread* T;
        std::atomic<bool> WakeSent{false};
        std::atomic<int> Phase{0};
    } S{&T};
    ASSERT_TRUE(T.Execute(
        [](void* P) {
            auto& St = *static_cast<TState*>(P);
            St.T->SleepWait();  // ended by a Wake while asleep
            St.Phase.store(1);
            while (!St.WakeSent.load()) std::this_thread::yield();
            St.T->SleepWait();  // the Wake came before: returns at once
            St.Phase.store(2);
        },
        &S));
    while (!(T.Status() & TS_Sleeping)) std::this_thread::yield();
    T.Wake();
    while (S.Phase.load() < 1) std::this_thread::yield();
    // The body is spinning, not sleeping, when this arrives. Wake is sent before WakeSent is set,
    // so it surely precedes the second SleepWait; if it were lost, Phase would never reach 2.
    T.Wake();
    S.WakeSent.store(true);
    while (S.Phase.load() < 2) std::this_thread::yield();
    EXPECT_EQ(T.Status() & TS_Sleeping, 0u);
    T.Close();
}

TEST(Thread, SuspendBeforeExecuteGatesTheThreadUntilAbortOrResume) {
    TWatchdog Dog("SuspendBeforeExecuteGatesTheThreadUntilAbortOrResume");
    // The gate can be opened in two ways, and each is tried on a fresh thread.
    for (bool ByAbort : {true, false}) {
        TThread T;
        TBodyState S;
        S.Thread = &T;
        EXPECT_FALSE(T.Resume()) << "nothing to resume before the start";
        // Accepted before the start and remembered, so the following Execute starts the thread
        // behind a closed gate.
        EXPECT_TRUE(T.Suspend());
        ASSERT_TRUE(T.Execute(&SleepUntilAborted, &S));
        // Exact equality holds because the body has not been entered and cannot have added the
        // sleeping bit.
        EXPECT_EQ(T.Status(), uint32_t(TS_Started | TS_Suspended));
        // Gives a body that slipped through the gate time to show itself in Runs.
        for (int I = 0; I < 1000; ++I) std::this_thread::yield();
        EXPECT_EQ(S.Runs.load(), 0) << "ran through its start gate";
        EXPECT_TRUE(T.Active());
        if (ByAbort) {
            // Abort opens the gate as well; otherwise the body could never see the request.
            T.Abort();
            EXPECT_EQ(T.Status() & TS_Suspended, 0u);
            while (!S.SawAbort.load()) std::this_thread::yield();  // released, saw the request
        } else {
            EXPECT_TRUE(T.Resume());
            EXPECT_EQ(T.Status() & TS_Suspended, 0u);
            while (S.Runs.load() == 0) std::this_thread::yield();
            EXPECT_FALSE(S.SawAbort.load());
        }
        T.Close();
        EXPECT_EQ(S.Runs.load(), 1);
        // True in both cases: after Resume it is Close that brings the abort.
        EXPECT_TRUE(S.SawAbort.load());
    }
}

TEST(Thread, PriorityOutsideTheRangeChangesNothing) {
    TWatchdog Dog("PriorityOutsideTheRangeChangesNothing");
    TThread T;
    TBodyState S;
    S.Thread = &T;
    T.ChangePriority(THREAD_PRIORITY_BELOW_NORMAL);
    ASSERT_TRUE(T.Execute(&ReadNiceWhenWoken, &S));
    // Two values just past the ends of the range and two far outside; each must leave the earlier
    // priority in place.
    for (int Bad : {16, -16, 100, -100}) {
        T.ChangePriority(Bad);
        EXPECT_EQ(T.Priority(), THREAD_PRIORITY_BELOW_NORMAL) << Bad;
    }
    while (!(T.Status() & TS_Sleeping)) std::this_thread::yield();
    // Sent after all the refused calls, so the nice value read by the body would show any effect
    // they had.
    T.Wake();
    while (S.Nice.load() == 999) std::this_thread::yield();
    EXPECT_EQ(S.Nice.load(), 5) << "the thread's own priority changed";
    T.Close();
}
