#include "core/names/LM_ActionQueues.h"

#include "core/base/LM_MessageSink.h"

namespace {

constexpr int32_t NextSlot(int32_t I) { return (I + 1) % PersistentQueueSlots; }
constexpr int32_t PrevSlot(int32_t I) { return (I + PersistentQueueSlots - 1) % PersistentQueueSlots; }

int32_t CountFrom(int32_t Head, int32_t Tail) { return (Tail - Head + PersistentQueueSlots) % PersistentQueueSlots; }

// Takes the queue's lock when it has one.
class TQueueGuard {
public:
    explicit TQueueGuard(const TPersistentActionQueue& Queue) : Lock(Queue.Lock.get()) {
        if (Lock) Lock->Enter();
    }
    ~TQueueGuard() {
        if (Lock) Lock->Leave();
    }
    TQueueGuard(const TQueueGuard&) = delete;
    TQueueGuard& operator=(const TQueueGuard&) = delete;

private:
    TCriticalSection* Lock;
};

// Drops the removed (nullptr) slots among the Count slots from Head on. The survivors move towards
// the later end, keeping their order, and Head advances past the freed slots.
void CompactRemovedSlots(TPersistentActionQueue& Queue, int32_t Count) {
    if (Count <= 0) return;
    int32_t Read = (Queue.Head + Count - 1) % PersistentQueueSlots;
    int32_t Write = Read;
    for (int32_t N = 0; N < Count; ++N, Read = PrevSlot(Read)) {
        if (!Queue.Slots[Read].Proc) continue;
        if (Write != Read) Queue.Slots[Write] = Queue.Slots[Read];
        Write = PrevSlot(Write);
    }
    // Write now sits just before the first survivor; everything from the old Head to Write is free.
    for (int32_t I = Queue.Head; I != NextSlot(Write); I = NextSlot(I)) Queue.Slots[I] = {};
    Queue.Head = NextSlot(Write);
}

// Set while this thread reports an overflow, so a sink that itself queues an action onto the full
// queue cannot recurse.
thread_local bool ReportingOverflow = false;

}  // namespace

TPersistentActionQueue::TPersistentActionQueue(bool WithLock) {
    if (WithLock) Lock = std::make_unique<TCriticalSection>();
}

void QueuePersistentAction(TPersistentActionQueue& Queue, TPersistentProc Proc, void* Data) {
    if (!Proc) return;
    bool Full = false;
    {
        TQueueGuard Guard(Queue);
        const int32_t Next = NextSlot(Queue.Tail);
        if (Next == Queue.Head) {
            Full = true;
        } else {
            Queue.Slots[Queue.Tail] = {Proc, Data};
            Queue.Tail = Next;
        }
    }
    // Reported outside the lock: the sink may hand the message to the main thread through a queue.
    if (Full && !ReportingOverflow) {
        ReportingOverflow = true;
        ReportMessage(MK_Error, "Queue Overflow", "Persistent action queue is full.");
        ReportingOverflow = false;
    }
}

void RunPersistentActions(TPersistentActionQueue& Queue) {
    TQueueGuard Guard(Queue);
    if (Queue.Head == Queue.Tail || Queue.Running > 0) return;   // a nested run would walk shifting slots
    ++Queue.Running;
    // Only the actions present now are visited; ones they queue sit after this range until next run.
    const int32_t Count = CountFrom(Queue.Head, Queue.Tail);
    for (int32_t N = 0, I = Queue.Head; N < Count; ++N, I = NextSlot(I)) {
        const TPersistentSlot Slot = Queue.Slots[I];
        if (Slot.Proc && !Slot.Proc(Slot.Data)) Queue.Slots[I].Proc = nullptr;
    }
    // Head has not moved during the walk: removals made by actions only cleared slots, which may
    // include actions queued during the run, so the whole occupied range is compacted.
    CompactRemovedSlots(Queue, CountFrom(Queue.Head, Queue.Tail));
    --Queue.Running;
}

void RemovePersistentActions(TPersistentActionQueue& Queue, const void* Data) {
    TQueueGuard Guard(Queue);
    const int32_t Count = CountFrom(Queue.Head, Queue.Tail);
    for (int32_t N = 0, I = Queue.Head; N < Count; ++N, I = NextSlot(I))
        if (Queue.Slots[I].Data == Data) Queue.Slots[I].Proc = nullptr;
    // During a run the walk compacts when it finishes; removing slots under it would shift them.
    if (Queue.Running == 0) CompactRemovedSlots(Queue, Count);
}

int32_t PersistentActionCount(const TPersistentActionQueue& Queue) {
    TQueueGuard Guard(Queue);
    return CountFrom(Queue.Head, Queue.Tail);
}
