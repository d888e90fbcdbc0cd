#include "core/names/LM_Events.h"

#include <algorithm>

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
