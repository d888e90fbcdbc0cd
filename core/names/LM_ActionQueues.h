// `TPersistentActionQueue`: a fixed ring of (procedure, data) pairs, each called on every run until
// it reports that it is finished.
// Threads: a queue with a Lock may be filled from any thread; without one it belongs to a single
// thread. Its actions run on the thread that runs the queue.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/threads/LM_CriticalSection.h"

// Called on each run until it returns false; then it is removed.
using TPersistentProc = bool (*)(void* Data);

inline constexpr int PersistentQueueSlots = 128;   // one slot always stays free: 127 actions fit

struct TPersistentSlot {
    TPersistentProc Proc = nullptr;   // nullptr marks a slot removed while the queue was running
    void* Data = nullptr;
};

// Slots Head up to but excluding Tail (modulo 128) are occupied; Head == Tail means empty.
// With a Lock the queue may be filled from any thread; its actions run on the thread that runs the
// queue, with the lock held, so an action may queue another action but must never wait for a thread
// that is queueing.
struct TPersistentActionQueue {
    TPersistentActionQueue() = default;
    explicit TPersistentActionQueue(bool WithLock);

    int32_t Head = 0;
    int32_t Tail = 0;
    std::array<TPersistentSlot, PersistentQueueSlots> Slots{};
    std::unique_ptr<TCriticalSection> Lock;   // nullptr: the queue belongs to one thread
    int32_t Running = 0;                      // > 0 while RunPersistentActions walks the ring
};

// A full queue drops the action and reports "Persistent action queue is full." (kind MK_Error);
// the caller is not told. A nullptr Proc is ignored.
void QueuePersistentAction(TPersistentActionQueue& Queue, TPersistentProc Proc, void* Data);
// Calls each action once, oldest first; those returning false are removed and the order of the rest
// is kept. Actions queued by an action during the run are first called on the next run.
void RunPersistentActions(TPersistentActionQueue& Queue);
// Removes every action whose Data equals Data (an object that queued actions is going away). Safe to
// call from inside an action: removed actions that were not yet called in this run are not called.
void RemovePersistentActions(TPersistentActionQueue& Queue, const void* Data);
// Number of actions waiting.
int32_t PersistentActionCount(const TPersistentActionQueue& Queue);
