// Platform threads over pthreads. Each thread owns a small record that carries its start gate,
// its requested priority and its kernel thread id, so a priority can be set before the thread
// starts and a nice value is never written to a kernel id that has already been reused.
#include "platform/LP_Threads.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <climits>
#include <fenv.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

struct TPlatThread {
    pthread_t Handle{};
    TPlatThreadProc Proc = nullptr;
    void* Param = nullptr;

    std::mutex GateMtx;  // guards GateOpen
    std::condition_variable GateCv;
    bool GateOpen = true;

    std::mutex PriorityMtx;  // guards Priority and Tid
    int Priority = INT_MIN;  // INT_MIN: none asked for, keep the inherited one
    pid_t Tid = 0;           // kernel id while the thread runs, else 0

    std::mutex JoinMtx;  // guards Joined
    bool Joined = false;
    std::atomic<bool> Running{true};
};

namespace {

constexpr int NoPriority = INT_MIN;

// Engine priority to nice value: 5 nice steps per level, lower priority = nicer.
int NiceFromPriority(int Priority) { return std::clamp(-Priority * 5, -20, 19); }

pid_t CurrentTid() { return pid_t(syscall(SYS_gettid)); }

// Caller holds Thread.PriorityMtx and Thread.Tid is set; Handle is the thread's own. Failures
// are ignored on purpose: an unprivileged user may lower priorities but not raise them again.
void ApplyPriority(TPlatThread& Thread, pthread_t Handle) {
    sched_param Param{};
    Param.sched_priority = 0;
    if (Thread.Priority <= THREAD_PRIORITY_IDLE) {
        pthread_setschedparam(Handle, SCHED_IDLE, &Param);
        return;
    }
    int Policy = 0;
    sched_param Old{};
    if (pthread_getschedparam(Handle, &Policy, &Old) == 0 && Policy == SCHED_IDLE)
        pthread_setschedparam(Handle, SCHED_OTHER, &Param);
    // On Linux PRIO_PROCESS with a thread id sets that one thread's nice value.
    setpriority(PRIO_PROCESS, id_t(Thread.Tid), NiceFromPriority(Thread.Priority));
}

void* ThreadMain(void* Arg) {
    TPlatThread& Thread = *static_cast<TPlatThread*>(Arg);
    {
        std::scoped_lock Lock(Thread.PriorityMtx);
        Thread.Tid = CurrentTid();
        if (Thread.Priority != NoPriority) ApplyPriority(Thread, pthread_self());
    }
    {
        std::unique_lock Lock(Thread.GateMtx);
        Thread.GateCv.wait(Lock, [&] { return Thread.GateOpen; });
    }
    Thread.Proc(Thread.Param);
    {
        // From here the kernel id may be reused by another thread once this one exits.
        std::scoped_lock Lock(Thread.PriorityMtx);
        Thread.Tid = 0;
    }
    Thread.Running.store(false);
    return nullptr;
}

size_t RoundUpToPage(size_t Size) {
    const long Page = sysconf(_SC_PAGESIZE);
    const size_t P = Page > 0 ? size_t(Page) : 4096;
    return (Size + P - 1) / P * P;
}

}  // namespace

// -- Threads ------------------------------------------------------------------------------------

void TPlatThreadDeleter::operator()(TPlatThread* Thread) const {
    if (!Thread) return;
    if (PlatIsCurrentThread(*Thread)) {
        // A thread dropping its own handle: it still runs on this record, so let it go and keep
        // the record (a small leak in a misuse, rather than a use after free).
        pthread_detach(Thread->Handle);
        return;
    }
    PlatJoinThread(*Thread);
    delete Thread;
}

UPlatThread PlatCreateThread(TPlatThreadProc Proc, void* Param, size_t StackSize, bool Gated) {
    UPlatThread Thread(new TPlatThread);
    Thread->Proc = Proc;
    Thread->Param = Param;
    Thread->GateOpen = !Gated;

    pthread_attr_t Attr;
    if (pthread_attr_init(&Attr) != 0) return nullptr;
    const size_t Stack = RoundUpToPage(std::max({StackSize, PlatMinThreadStack, size_t(PTHREAD_STACK_MIN)}));
    pthread_attr_setstacksize(&Attr, Stack);
    pthread_t Handle{};
    const int Err = pthread_create(&Handle, &Attr, &ThreadMain, Thread.get());
    pthread_attr_destroy(&Attr);
    if (Err != 0) {
        // Nothing to join: mark it so, and the deleter only frees the record.
        Thread->Joined = true;
        Thread->Running.store(false);
        return nullptr;
    }
    {
        std::scoped_lock Lock(Thread->PriorityMtx);
        Thread->Handle = Handle;
    }
    return Thread;
}

bool PlatOpenThreadGate(TPlatThread& Thread) {
    bool WasClosed;
    {
        std::scoped_lock Lock(Thread.GateMtx);
        WasClosed = !Thread.GateOpen;
        Thread.GateOpen = true;
    }
    Thread.GateCv.notify_all();
    return WasClosed;
}

bool PlatIsThreadActive(const TPlatThread& Thread) { return Thread.Running.load(); }

bool PlatIsCurrentThread(const TPlatThread& Thread) {
    // Only the thread itself can have written its own kernel id, so a match is never a race.
    auto& T = const_cast<TPlatThread&>(Thread);
    std::scoped_lock Lock(T.PriorityMtx);
    return T.Tid != 0 && T.Tid == CurrentTid();
}

void PlatJoinThread(TPlatThread& Thread) {
    if (PlatIsCurrentThread(Thread)) return;
    std::scoped_lock Lock(Thread.JoinMtx);
    if (Thread.Joined) return;
    PlatOpenThreadGate(Thread);
    pthread_join(Thread.Handle, nullptr);
    Thread.Joined = true;
}

void PlatSetThreadPriority(TPlatThread& Thread, int Priority) {
    std::scoped_lock Lock(Thread.PriorityMtx);
    Thread.Priority = std::clamp(Priority, int(THREAD_PRIORITY_IDLE), int(THREAD_PRIORITY_TIME_CRITICAL));
    if (Thread.Tid != 0) ApplyPriority(Thread, Thread.Handle);
}

bool PlatSetThreadAffinity(TPlatThread& Thread, uint64_t Mask) {
    cpu_set_t Set;
    CPU_ZERO(&Set);
    for (int Cpu = 0; Cpu < 64; ++Cpu)
        if (Mask >> Cpu & 1) CPU_SET(Cpu, &Set);
    if (CPU_COUNT(&Set) == 0) return false;
    std::scoped_lock Lock(Thread.PriorityMtx);
    if (!Thread.Running.load()) return false;
    return pthread_setaffinity_np(Thread.Handle, sizeof(Set), &Set) == 0;
}

// -- Calling thread -----------------------------------------------------------------------------

void PlatMaskFloatExceptions() {
    std::feclearexcept(FE_ALL_EXCEPT);
    fedisableexcept(FE_ALL_EXCEPT);
}

// -- Alertable sleep ----------------------------------------------------------------------------

void TPlatAlertableSleep::Sleep() {
    std::unique_lock Lock(AlertMtx);
    AlertCv.wait(Lock, [this] { return Alerted; });
    Alerted = false;
}

void TPlatAlertableSleep::Alert() {
    std::scoped_lock Lock(AlertMtx);
    Alerted = true;
    AlertCv.notify_all();
}

void TPlatAlertableSleep::Reset() {
    std::scoped_lock Lock(AlertMtx);
    Alerted = false;
}
