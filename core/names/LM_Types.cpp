#include "core/names/LM_Types.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/program/LM_MessageSink.h"

namespace {

char FoldLower(char C) { return (C >= 'A' && C <= 'Z') ? char(C + ('a' - 'A')) : C; }
uint8_t FoldUpper(uint8_t C) { return (C >= 'a' && C <= 'z') ? uint8_t(C - ('a' - 'A')) : C; }

int32_t LoadWordLE(const CStr& Name, int Word) {
    const auto* P = reinterpret_cast<const uint8_t*>(Name.data()) + 4 * Word;
    return int32_t(uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24);
}

int HexDigitValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

}  // namespace

// -- Names ------------------------------------------------------------------------------------

void StrToCStr(std::string_view Text, CStr& Name) {
    Name.fill(0);
    std::copy_n(Text.data(), std::min<size_t>(Text.size(), CStrSize), Name.data());
}

CStr StrToCStr(std::string_view Text) {
    CStr Name;
    StrToCStr(Text, Name);
    return Name;
}

int CStrLength(const CStr& Name) {
    const auto* End = std::find(Name.begin(), Name.end(), '\0');
    return int(End - Name.begin());
}

bool AppendToCStr(CStr& Name, std::string_view Text) {
    const size_t Len = size_t(CStrLength(Name));
    const size_t Fit = std::min(Text.size(), CStrSize - Len);
    std::copy_n(Text.data(), Fit, Name.data() + Len);
    return Fit == Text.size();
}

void CopyCStrAt(CStr& Dest, const CStr& Src, int Start) {
    if (Start < 0 || Start > CStrSize) return;
    const CStr Copy = Src;   // Dest and Src may be the same name
    const int Len = std::min(CStrLength(Copy), CStrSize - Start);
    std::copy_n(Copy.data(), Len, Dest.data() + Start);
    std::fill(Dest.begin() + Start + Len, Dest.end(), '\0');
}

std::string CStrToPChar(const CStr& Name) { return std::string(Name.data(), size_t(CStrLength(Name))); }

int PCharLength(const char* P) { return P ? int(std::strlen(P)) : 0; }

void LowerCaseCStr(CStr& Dest, const CStr& Src) {
    const CStr Copy = Src;   // Dest and Src may be the same name
    Dest.fill(0);
    const int Len = CStrLength(Copy);
    for (int I = 0; I < Len; ++I) Dest[I] = FoldLower(Copy[I]);
}

void LowerCaseCStr16(CStr& Dest, const CStr& Src) {
    for (int I = 0; I < CStrSize; ++I) Dest[I] = FoldLower(Src[I]);
}

// -- Name comparison --------------------------------------------------------------------------

bool SameCStr(const CStr& A, const CStr& B) { return A == B; }

int CompareCStr(const CStr& A, const CStr& B) {
    for (int I = 0; I < CStrSize; ++I) {
        const int D = int(uint8_t(A[I])) - int(uint8_t(B[I]));
        if (D != 0) return D;
    }
    return 0;
}

int CompareCStrDW(const CStr& A, const CStr& B) {
    for (int W = 0; W < CStrSize / 4; ++W) {
        // Wider than the words: a wrapped 32-bit difference would flip the sign and break sorting.
        const int64_t D = int64_t(LoadWordLE(A, W)) - int64_t(LoadWordLE(B, W));
        if (D != 0) return int(std::clamp<int64_t>(D, INT_MIN, INT_MAX));
    }
    return 0;
}

int CompareCStrNoCase(const CStr& A, const CStr& B) { return CompareTextN(A.data(), B.data(), CStrSize); }

int CompareTextN(const char* A, const char* B, int N) {
    for (int I = 0; I < N; ++I) {
        const int D = int(FoldUpper(uint8_t(A[I]))) - int(FoldUpper(uint8_t(B[I])));
        if (D != 0) return D;
    }
    return 0;
}

// -- Colour from text -------------------------------------------------------------------------

uint32_t HexToCol4b(std::string_view Text) {
    uint32_t Col = 0xFF000000u;
    const size_t Digits = std::min<size_t>(Text.size(), 6);
    for (size_t I = 0; I + 1 < Digits; I += 2) {
        const int Hi = HexDigitValue(Text[I]), Lo = HexDigitValue(Text[I + 1]);
        if (Hi < 0 || Lo < 0) break;
        Col |= uint32_t(Hi * 16 + Lo) << (8 * (I / 2));
    }
    return Col;
}

// -- Event lists ------------------------------------------------------------------------------

std::shared_ptr<const TEventHandler::TList> TEventHandler::Current() const {
    std::scoped_lock Lock(EventMtx);
    return Event;
}

bool TEventHandler::Contains(const TEventProc& Proc) const {
    const auto List = Current();
    return List && std::any_of(List->begin(), List->end(), [&](const TEventCallback& E) { return E.Proc == Proc; });
}

void TEventHandler::Add(TEventProc Proc, int32_t Prio) {
    std::scoped_lock Lock(EventMtx);
    auto List = std::make_shared<TList>();
    if (Event) {
        List->reserve(Event->size() + 1);
        *List = *Event;
    }
    const auto At = std::find_if(List->begin(), List->end(), [&](const TEventCallback& E) { return E.Prio > Prio; });
    List->insert(At, TEventCallback{Proc, Prio});
    Event = std::move(List);
}

void TEventHandler::Remove(TEventProc Proc) {
    std::scoped_lock Lock(EventMtx);
    if (!Event) return;
    const auto At = std::find_if(Event->begin(), Event->end(), [&](const TEventCallback& E) { return E.Proc == Proc; });
    if (At == Event->end()) return;
    auto List = std::make_shared<TList>(*Event);
    List->erase(List->begin() + (At - Event->begin()));
    Event = List->empty() ? nullptr : std::shared_ptr<const TList>(std::move(List));
}

void TEventHandler::Clear() {
    std::scoped_lock Lock(EventMtx);
    Event.reset();
}

void TEventHandler::Execute(void* Params) {
    const auto Snapshot = Current();
    if (!Snapshot) return;
    for (const TEventCallback& E : *Snapshot) {
        // The list object is replaced on every change, so an unchanged pointer means nothing was
        // removed; otherwise skip entries removed by an earlier callback (their object may be gone).
        if (Current() != Snapshot && !Contains(E.Proc)) continue;
        E.Proc.Code(E.Proc.Obj, Params);
    }
}

int32_t TEventHandler::Events() const {
    const auto List = Current();
    return List ? int32_t(List->size()) : 0;
}

std::vector<TEventCallback> TEventHandler::Entries() const {
    const auto List = Current();
    return List ? *List : TList{};
}

// -- Persistent action queue ------------------------------------------------------------------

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
