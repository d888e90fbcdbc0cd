#include "core/names/LM_Events.h"

#include <algorithm>

std::shared_ptr<const TEventHandler::TList> TEventHandler::Current() const {
    std::scoped_lock Lock(EventMtx);
    return Event;
}

bool TEventHandler::Listed(const TEventProc& Proc) const {
    return Event && std::any_of(Event->begin(), Event->end(), [&](const TEventCallback& E) { return E.Proc == Proc; });
}

bool TEventHandler::Contains(const TEventProc& Proc) const {
    std::scoped_lock Lock(EventMtx);
    return Listed(Proc);
}

void TEventHandler::WaitForCalls(std::unique_lock<std::mutex>& Lock, const TEventProc* Proc) {
    const auto Me = std::this_thread::get_id();
    CallEnded.wait(Lock, [&] {
        return std::none_of(InCall.begin(), InCall.end(), [&](const TInCall& C) {
            return C.Thread != Me && (!Proc || C.Proc == *Proc);
        });
    });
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
    std::unique_lock Lock(EventMtx);
    if (!Event) return;
    const auto At = std::find_if(Event->begin(), Event->end(), [&](const TEventCallback& E) { return E.Proc == Proc; });
    if (At == Event->end()) return;
    auto List = std::make_shared<TList>(*Event);
    List->erase(List->begin() + (At - Event->begin()));
    Event = List->empty() ? nullptr : std::shared_ptr<const TList>(std::move(List));
    // A run that passed its check before the removal may be inside the entry right now; the
    // caller frees the entry's object as soon as this returns.
    WaitForCalls(Lock, &Proc);
}

void TEventHandler::Clear() {
    std::unique_lock Lock(EventMtx);
    Event.reset();
    WaitForCalls(Lock, nullptr);
}

void TEventHandler::Execute(void* Params) {
    const auto Snapshot = Current();
    if (!Snapshot) return;
    const auto Me = std::this_thread::get_id();
    // Ends the call's record however the callback leaves, so a waiting Remove goes on.
    struct TCallRecord {
        TEventHandler& Owner;
        const TEventProc& Proc;
        std::thread::id Thread;
        ~TCallRecord() {
            {
                std::scoped_lock Lock(Owner.EventMtx);
                auto& Calls = Owner.InCall;
                const auto It = std::find_if(Calls.rbegin(), Calls.rend(), [&](const TInCall& C) {
                    return C.Thread == Thread && C.Proc == Proc;
                });
                if (It != Calls.rend()) Calls.erase(std::next(It).base());
            }
            Owner.CallEnded.notify_all();
        }
    };
    for (const TEventCallback& E : *Snapshot) {
        {
            // Checked and recorded under one lock: a Remove either comes first and the entry is
            // skipped, or comes after and waits for the call to end.
            std::scoped_lock Lock(EventMtx);
            // The list object is replaced on every change, so an unchanged pointer means nothing
            // was removed; otherwise skip entries removed by now (their object may be gone).
            if (Event != Snapshot && !Listed(E.Proc)) continue;
            InCall.push_back({Me, E.Proc});
        }
        TCallRecord Record{*this, E.Proc, Me};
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
