// Platform threads over POSIX: create, gate, prioritise, pin and join threads, plus an alertable
// sleep one thread can end from another. The engine's thread object (core/LM_WorkerThreads.h)
// is built on these; nothing else should need them.
//
// What this layer cannot do: Linux has no way to suspend another running thread. A thread can
// only be created "gated": it exists at once but waits at a start gate before its procedure
// runs, until PlatOpenThreadGate. That is the whole of "created suspended" here.
//
// Threads: any thread may call every function, each on a handle it was given; the handle must
// not be destroyed while another thread still uses it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

// -- Priorities ---------------------------------------------------------------------------------
// The engine's priority scale, -15..15, with the values it has always stored. How each maps to
// the host scheduler is up to PlatSetThreadPriority.
enum : int {
    THREAD_PRIORITY_IDLE = -15,
    THREAD_PRIORITY_LOWEST = -2,
    THREAD_PRIORITY_BELOW_NORMAL = -1,
    THREAD_PRIORITY_NORMAL = 0,
    THREAD_PRIORITY_ABOVE_NORMAL = 1,
    THREAD_PRIORITY_HIGHEST = 2,
    THREAD_PRIORITY_TIME_CRITICAL = 15,
};

// -- Threads ------------------------------------------------------------------------------------
using TPlatThreadProc = void (*)(void* Param);

struct TPlatThread;  // opaque; owned through UPlatThread
struct TPlatThreadDeleter {
    void operator()(TPlatThread* Thread) const;  // joins the thread first when it was not joined
};
using UPlatThread = std::unique_ptr<TPlatThread, TPlatThreadDeleter>;

// Smallest stack a thread gets, whatever is asked: deep engine calls and the sanitizers need
// room, and the host refuses stacks below its own minimum outright.
constexpr size_t PlatMinThreadStack = 256 * 1024;

// Starts Proc(Param) on a new thread with at least StackSize bytes of stack (never less than
// PlatMinThreadStack). Gated: the thread waits at its start gate until PlatOpenThreadGate.
// Returns nullptr when the host cannot create the thread.
UPlatThread PlatCreateThread(TPlatThreadProc Proc, void* Param, size_t StackSize, bool Gated);

// Lets a gated thread run its procedure. True when the gate was closed; false when it was
// already open (a thread created ungated, or opened before).
bool PlatOpenThreadGate(TPlatThread& Thread);

// True from creation until the thread's procedure has returned (also while it waits at its gate).
bool PlatIsThreadActive(const TPlatThread& Thread);

// True when called on the thread itself (joining oneself would never return).
bool PlatIsCurrentThread(const TPlatThread& Thread);

// Waits until the thread has ended. Opens the gate first, so a gated thread can run and end.
// Calling it again, or from the thread itself, returns at once.
void PlatJoinThread(TPlatThread& Thread);

// Applies an engine priority (-15..15, values outside are clamped). Idle maps to SCHED_IDLE,
// the rest to the thread's nice value (5 steps per level, lower priority = higher nice).
// Best effort: a host or a user without the right to raise a priority leaves it as it was.
// A priority set before the thread has started is applied by the thread as it starts.
void PlatSetThreadPriority(TPlatThread& Thread, int Priority);

// Pins the thread to the CPUs whose bits are set in Mask (bit 0 = CPU 0). Best effort: false
// when the host refused, or the mask names no CPU.
bool PlatSetThreadAffinity(TPlatThread& Thread, uint64_t Mask);

// -- Calling thread -----------------------------------------------------------------------------
// Clears pending floating-point exception flags and masks every floating-point trap, the state
// the engine's maths expects on each of its threads.
void PlatMaskFloatExceptions();

// -- Alertable sleep ----------------------------------------------------------------------------
// A sleep that another thread ends with Alert. An alert given while nobody sleeps is kept and
// ends the next Sleep at once, so a wake-up sent just before the sleeper lies down is never lost;
// sleepers therefore recheck whatever they were waiting for.
class TPlatAlertableSleep {
public:
    void Sleep();  // the sleeping thread: returns when alerted, and takes the alert
    void Alert();  // any thread
    void Reset();  // drops a kept alert (owner, while nobody sleeps)

private:
    std::mutex AlertMtx;  // guards Alerted
    std::condition_variable AlertCv;
    bool Alerted = false;
};
