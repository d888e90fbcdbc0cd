// The engine's thread object and its one background job thread.
//
// TThread runs one procedure on a thread of its own, with a status word, an alertable sleep that
// another thread can end, a start gate ("created suspended") and an orderly close. The simulation
// thread and the terrain loaders are TThreads.
//
// TWorkerThread runs queued jobs one at a time, in queue order, at idle priority. Each job's work
// procedure runs on the worker; its completion procedure runs later on the main thread, inside
// CheckCompletedJobs, which the frame step calls. The process has exactly one: WorkerThread.
//
// Threads: the owner (usually the main thread) calls Execute, Run, Close, Suspend, Resume,
// ChangePriority and SetAffinity; SleepWait is called by the thread itself; Wake, Abort, Status
// and Active by any thread. QueueItem and the cancel calls may come from any thread;
// CheckCompletedJobs from the main thread only.
//
// Suspension: Linux cannot stop another running thread, so Suspend before Execute makes the thread
// wait at a start gate until Resume or Abort; Suspend on a running thread only sets the mark.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/threads/LM_CriticalSection.h"
#include "platform/LP_Threads.h"

// -- Thread object ------------------------------------------------------------------------------
using TThreadExecProc = void (*)(void* Params);

// Bits of the status word. 8 or more means started and not yet closed.
enum : uint32_t {
    TS_Done = 0x1,
    TS_Abort = 0x2,       // asked to end; the procedure is expected to return when it sees this
    TS_Suspended = 0x4,   // marked suspended, or to be created behind its start gate
    TS_Started = 0x8,
    TS_Sleeping = 0x10,   // inside SleepWait (or, for the worker, waiting for a job)
};

// Every engine thread gets this much stack: enough for deep calls under the sanitizers.
constexpr size_t ThreadStackSize = 2 * 1024 * 1024;

class TThread {
public:
    TThread() = default;
    virtual ~TThread();  // closes the thread: aborts it and waits for it to end
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // -- Life --
    // Starts Proc(Params) on a new thread; behind the start gate when marked suspended. False,
    // changing nothing, when already started; false, and the object closed, when the host
    // cannot create the thread.
    bool Execute(TThreadExecProc Proc, void* Params);
    virtual void Abort();                  // sets TS_Abort, opens the gate, ends a SleepWait
    void Close(bool WarnActive = false);   // Abort, wait for the end, status 0; WarnActive unused
    bool Active() const;                   // the thread exists and has not ended

    // -- Sleep, for the thread itself --
    // Waits until Wake or Abort. A Wake that came while the thread was still awake ends the next
    // SleepWait at once, so callers recheck what they wait for. Does nothing unless started.
    void SleepWait();
    virtual void Wake();                   // any thread; ignored unless started

    // -- Suspension and scheduling --
    bool Resume();                         // opens the start gate and clears the mark; false unless started
    bool Suspend();                        // sets the mark; before Execute the thread will be gated
    void ChangePriority(int Value);        // -15..15 (THREAD_PRIORITY_*); other values are ignored
    bool SetAffinity(uint64_t Mask);       // best effort; false when there is no thread or the host refused

    // -- State --
    uint32_t Status() const { return FThreadStatus.load(); }
    bool Aborted() const { return (FThreadStatus.load() & TS_Abort) != 0; }
    int Priority() const { return FPriority; }

    TThreadExecProc OnComplete = nullptr;   // for the thread's users; the core never calls it
    // Guards what the thread's users share with it (the worker's queue, the simulation's list).
    // Lives as long as the object, so a borrowed pointer to it stays valid across Close.
    mutable TCriticalSection CriticalSection;

protected:
    // Starts Body(this) on the thread: the one path shared by Execute and the worker's Run.
    bool StartThread(void (*Body)(TThread*), uint32_t NewStatus, bool Gated);
    static void FinishBody(TThread& Thread);  // body has returned: keeps TS_Abort, sets TS_Done
    // A body that returned without a Close still holds its host thread: join and drop it.
    void CollectEnded();

    std::atomic<uint32_t> FThreadStatus{0};

private:
    static void ThreadMain(void* Self);
    static void ExecBody(TThread* Thread);

    UPlatThread FThread;                   // the host thread, null when none; under CriticalSection
    void (*BodyProc)(TThread*) = nullptr;  // set before the host thread exists
    TThreadExecProc ExecProc = nullptr;
    void* ExecParams = nullptr;
    int FPriority = THREAD_PRIORITY_NORMAL;
    TPlatAlertableSleep Sleeper;
};

// -- Worker thread ------------------------------------------------------------------------------
using TWorkProc = void (*)(void* Params);               // runs on the worker thread
using TDoneProc = void (*)(void* Params, bool Cancel);  // runs on the main thread

// Job states; WQ_Cancelled is OR-ed into any of the others.
enum : uint32_t { WQ_Queued = 0, WQ_Running = 1, WQ_Done = 2, WQ_Cancelled = 4 };

struct TWorkQueueItem {
    uint32_t Status = WQ_Queued;
    TWorkProc WorkProc = nullptr;
    TDoneProc DoneProc = nullptr;
    void* Params = nullptr;  // owned by the job's creator, usually freed by its DoneProc
};

class TWorkerThread : public TThread {
public:
    ~TWorkerThread() override;

    // -- Life --
    bool Run();                            // starts the worker loop; false when already started
    void Abort() override;
    void Wake() override;

    // -- Jobs --
    // Any thread. Either procedure may be null. A DoneProc may queue further jobs.
    void QueueItem(TWorkProc WorkProc, TDoneProc DoneProc, void* Params);
    // Main thread: runs the DoneProcs of finished jobs in queue order and drops those jobs.
    void CheckCompletedJobs();
    // Any thread: marks every job the predicate picks as cancelled. A queued job then never runs;
    // a running one finishes its WorkProc. Either way its DoneProc gets Cancel = true. Returns how
    // many jobs were marked. The predicate runs under the queue lock and must not queue.
    int CancelJobs(const std::function<bool(const TWorkQueueItem&)>& Pick);
    int CancelJob(void* Params);           // every job with these Params
    int QueueItems();                      // jobs still held, finished or not

private:
    static void WorkerBody(TThread* Thread);
    void WorkerLoop();
    bool TakeNextJob(TWorkQueueItem& Job);  // under CriticalSection
    void FinishRunningJob(bool Failed);

    // All guarded by CriticalSection; JobsComplete is also peeked without it.
    std::vector<TWorkQueueItem> Queue;     // in arrival order
    std::atomic<bool> JobsComplete{false};
    bool InCompletions = false;            // CheckCompletedJobs is on the stack (a DoneProc's modal loop)
    std::condition_variable_any JobReady;  // a job was queued, or the worker was asked to end
};

// -- The process's worker -----------------------------------------------------------------------
extern std::unique_ptr<TWorkerThread> WorkerThread;  // null before CreateWorkerThread

void CreateWorkerThread();  // core start-up: the idle-priority worker, not yet running
void FreeWorkerThread();    // core shut-down: closes the worker (a running job finishes first)
