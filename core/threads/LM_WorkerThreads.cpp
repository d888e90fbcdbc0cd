// The engine's thread object and the worker thread, over the platform's threads.
#include "core/threads/LM_WorkerThreads.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "core/base/LM_MessageSink.h"
#include "platform/LP_Messages.h"

// -- Thread object ------------------------------------------------------------------------------

TThread::~TThread() { Close(); }

void TThread::ThreadMain(void* Self) {
    TThread* Thread = static_cast<TThread*>(Self);
    Thread->BodyProc(Thread);
}

void TThread::ExecBody(TThread* Thread) {
    PlatMaskFloatExceptions();
    Thread->ExecProc(Thread->ExecParams);
    FinishBody(*Thread);
}

void TThread::FinishBody(TThread& Thread) {
    uint32_t Old = Thread.FThreadStatus.load();
    while (!Thread.FThreadStatus.compare_exchange_weak(Old, (Old & TS_Abort) | TS_Done)) {
    }
}

void TThread::CollectEnded() {
    UPlatThread Ended;
    {
        std::scoped_lock Lock(CriticalSection);
        Ended = std::move(FThread);
    }
    Ended.reset();  // joins; the body has returned, so this waits for its last steps only
}

bool TThread::StartThread(void (*Body)(TThread*), uint32_t NewStatus, bool Gated) {
    if (FThreadStatus.load() >= TS_Started) return false;
    CollectEnded();
    Sleeper.Reset();
    BodyProc = Body;
    FThreadStatus.store(NewStatus);
    std::scoped_lock Lock(CriticalSection);
    FThread = PlatCreateThread(&ThreadMain, this, ThreadStackSize, Gated);
    if (!FThread) {
        FThreadStatus.store(0);
        return false;
    }
    PlatSetThreadPriority(*FThread, FPriority);
    return true;
}

bool TThread::Execute(TThreadExecProc Proc, void* Params) {
    if (FThreadStatus.load() >= TS_Started) return false;
    CollectEnded();  // before touching what an ended body may still have read
    ExecProc = Proc;
    ExecParams = Params;
    const bool Gated = (FThreadStatus.load() & TS_Suspended) != 0;
    return StartThread(&ExecBody, (Gated ? uint32_t(TS_Suspended) : 0u) | TS_Started, Gated);
}

void TThread::Abort() {
    if (FThreadStatus.load() < TS_Started) return;
    std::scoped_lock Lock(CriticalSection);
    FThreadStatus.fetch_or(TS_Abort);
    if (FThreadStatus.fetch_and(~uint32_t(TS_Suspended)) & TS_Suspended) {
        if (FThread) PlatOpenThreadGate(*FThread);  // so the body can run and see the request
    }
    Sleeper.Alert();
}

void TThread::Close(bool) {
    Abort();
    UPlatThread Ending;
    {
        std::scoped_lock Lock(CriticalSection);
        // The thread closing itself cannot wait for its own end; the owner's Close collects it.
        if (FThread && PlatIsCurrentThread(*FThread)) return;
        Ending = std::move(FThread);
    }
    Ending.reset();  // waits for the body to return (it was asked to, above)
    FThreadStatus.store(0);
    Sleeper.Reset();
}

bool TThread::Active() const {
    std::scoped_lock Lock(CriticalSection);
    return FThread && PlatIsThreadActive(*FThread);
}

void TThread::SleepWait() {
    if (FThreadStatus.load() < TS_Started) return;
    FThreadStatus.fetch_or(TS_Sleeping);
    // Abort sets its bit before it alerts, so either we see the bit or the alert is kept.
    if (!Aborted()) Sleeper.Sleep();
    FThreadStatus.fetch_and(~uint32_t(TS_Sleeping));
}

void TThread::Wake() {
    // Alerts even when the thread is not asleep yet: the alert is kept for its next SleepWait,
    // so a wake-up sent while it is on its way to sleep is not lost.
    if (FThreadStatus.load() >= TS_Started) Sleeper.Alert();
}

bool TThread::Resume() {
    if (FThreadStatus.load() < TS_Started) return false;
    std::scoped_lock Lock(CriticalSection);
    if (FThread) PlatOpenThreadGate(*FThread);
    FThreadStatus.fetch_and(~uint32_t(TS_Suspended));
    return true;
}

bool TThread::Suspend() {
    FThreadStatus.fetch_or(TS_Suspended);
    return true;
}

void TThread::ChangePriority(int Value) {
    if (Value < THREAD_PRIORITY_IDLE || Value > THREAD_PRIORITY_TIME_CRITICAL) return;
    FPriority = Value;
    std::scoped_lock Lock(CriticalSection);
    if (FThread) PlatSetThreadPriority(*FThread, Value);
}

bool TThread::SetAffinity(uint64_t Mask) {
    std::scoped_lock Lock(CriticalSection);
    return FThread && PlatSetThreadAffinity(*FThread, Mask);
}

// -- Worker thread ------------------------------------------------------------------------------

namespace {

// True when the job is finished and waits for its DoneProc: done or cancelled, not running.
bool IsFinished(uint32_t Status) { return (Status & WQ_Running) == 0 && (Status & (WQ_Done | WQ_Cancelled)) != 0; }

// Runs a job's work on the worker. An exception must not end the process: it is reported and
// the job completes as cancelled, so its owner still gets its DoneProc and frees its Params.
bool RunWorkProc(const TWorkQueueItem& Job) {
    if (!Job.WorkProc) return true;
    try {
        Job.WorkProc(Job.Params);
        return true;
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Worker thread", std::string("A background job failed: ") + E.what());
    } catch (...) {
        ReportMessage(MK_Error, "Worker thread", "A background job failed with an unknown error.");
    }
    return false;
}

}  // namespace

TWorkerThread::~TWorkerThread() {
    // Close here, not in ~TThread: by then our Abort, which wakes the loop, is gone.
    Close();
}

bool TWorkerThread::Run() { return StartThread(&WorkerBody, TS_Started, false); }

void TWorkerThread::Abort() {
    std::scoped_lock Lock(CriticalSection);
    TThread::Abort();
    JobReady.notify_all();  // under the lock the loop tests TS_Abort with, so it cannot miss it
}

void TWorkerThread::Wake() {
    std::scoped_lock Lock(CriticalSection);
    JobReady.notify_all();
}

void TWorkerThread::WorkerBody(TThread* Thread) {
    static_cast<TWorkerThread*>(Thread)->WorkerLoop();
    FinishBody(*Thread);
}

void TWorkerThread::WorkerLoop() {
    for (;;) {
        TWorkQueueItem Job;
        {
            std::unique_lock Lock(CriticalSection);
            for (;;) {
                // Both tests run under the lock that QueueItem and Abort signal under, so a job
                // or an abort that comes while we head for the wait is never missed.
                if (Aborted()) return;
                if (TakeNextJob(Job)) break;
                FThreadStatus.fetch_or(TS_Sleeping);
                JobReady.wait(Lock);
                FThreadStatus.fetch_and(~uint32_t(TS_Sleeping));
            }
        }
        const bool Failed = !RunWorkProc(Job);
        FinishRunningJob(Failed);
        PlatPostMessage(WM_TIMER);  // ends the main loop's wait, so the completion runs soon
    }
}

bool TWorkerThread::TakeNextJob(TWorkQueueItem& Job) {
    for (TWorkQueueItem& Item : Queue) {
        if (Item.Status != WQ_Queued) continue;
        Item.Status = WQ_Running;
        Job = Item;
        return true;
    }
    return false;
}

void TWorkerThread::FinishRunningJob(bool Failed) {
    std::scoped_lock Lock(CriticalSection);
    // Only one job runs at a time and jobs are taken in order, so the first running one is ours.
    for (TWorkQueueItem& Item : Queue) {
        if ((Item.Status & WQ_Running) == 0) continue;
        Item.Status = (Failed || (Item.Status & WQ_Cancelled)) ? WQ_Cancelled : WQ_Done;
        break;
    }
    JobsComplete.store(true);
}

void TWorkerThread::QueueItem(TWorkProc WorkProc, TDoneProc DoneProc, void* Params) {
    std::scoped_lock Lock(CriticalSection);
    Queue.push_back({WQ_Queued, WorkProc, DoneProc, Params});
    JobReady.notify_one();
}

void TWorkerThread::CheckCompletedJobs() {
    if (!JobsComplete.load()) return;
    std::scoped_lock Lock(CriticalSection);
    // A DoneProc that runs a modal loop reaches here again; the outer pass owns the queue.
    if (InCompletions) return;
    InCompletions = true;
    std::exception_ptr Thrown;
    const size_t Old = Queue.size();
    size_t Kept = 0;
    for (size_t I = 0; I < Old; ++I) {
        // Read the status now: an earlier DoneProc may have cancelled this job.
        if (!IsFinished(Queue[I].Status)) {
            Queue[Kept++] = Queue[I];
            continue;
        }
        const TWorkQueueItem Job = Queue[I];
        if (!Job.DoneProc) continue;
        // DoneProcs may queue jobs (Queue grows past Old, and may move). One that throws must not
        // leave the queue half packed, so the first exception waits until the pass is over.
        try {
            Job.DoneProc(Job.Params, (Job.Status & WQ_Cancelled) != 0);
        } catch (...) {
            if (!Thrown) Thrown = std::current_exception();
        }
    }
    // Jobs queued by the DoneProcs follow the kept ones.
    Queue.erase(Queue.begin() + std::ptrdiff_t(Kept), Queue.begin() + std::ptrdiff_t(Old));
    // A DoneProc may have cancelled a job this pass had already kept: leave it for the next pass.
    bool Pending = false;
    for (const TWorkQueueItem& Item : Queue) Pending = Pending || IsFinished(Item.Status);
    JobsComplete.store(Pending);
    InCompletions = false;
    if (Thrown) std::rethrow_exception(Thrown);
}

int TWorkerThread::CancelJobs(const std::function<bool(const TWorkQueueItem&)>& Pick) {
    std::scoped_lock Lock(CriticalSection);
    int Count = 0;
    for (TWorkQueueItem& Item : Queue) {
        if ((Item.Status & WQ_Cancelled) || !Pick(Item)) continue;
        Item.Status |= WQ_Cancelled;
        ++Count;
    }
    if (Count > 0) JobsComplete.store(true);
    return Count;
}

int TWorkerThread::CancelJob(void* Params) {
    return CancelJobs([Params](const TWorkQueueItem& Item) { return Item.Params == Params; });
}

int TWorkerThread::QueueItems() {
    std::scoped_lock Lock(CriticalSection);
    return int(Queue.size());
}

// -- The process's worker -----------------------------------------------------------------------

std::unique_ptr<TWorkerThread> WorkerThread;

void CreateWorkerThread() {
    if (WorkerThread) return;
    WorkerThread = std::make_unique<TWorkerThread>();
    WorkerThread->ChangePriority(THREAD_PRIORITY_IDLE);
}

void FreeWorkerThread() {
    if (!WorkerThread) return;
    WorkerThread->Close();
    WorkerThread.reset();
}
