// `TEventHandler`: a priority-ordered list of method callbacks that a unit fires (the frame, the
// audio update) and other units join and leave.
// Threads: a TEventHandler guards its list with its own mutex, so any thread may add, remove or
// execute; a callback runs on the thread that calls Execute.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// A method callback: a function that receives its object and the event's parameters.
struct TEventProc {
    void (*Code)(void* Obj, void* Params) = nullptr;
    void* Obj = nullptr;
    bool operator==(const TEventProc&) const = default;
};

struct TEventCallback {
    TEventProc Proc;
    int32_t Prio = 0;
};

// Callbacks kept in ascending Prio; among equal priorities the one added first runs first.
// The list is copy-on-write: Execute works on the list as it was when Execute began, so a callback
// may add or remove entries (its own included). An entry removed while Execute runs is not called
// afterwards in that run; an entry added during Execute runs from the next Execute on.
class TEventHandler {
public:
    void Add(TEventProc Proc, int32_t Prio);
    // Removes the first entry with the same code and object; nothing when there is none.
    void Remove(TEventProc Proc);
    void Clear();
    void Execute(void* Params);

    int32_t Events() const;                     // number of entries
    std::vector<TEventCallback> Entries() const;   // a copy, in calling order

private:
    using TList = std::vector<TEventCallback>;
    std::shared_ptr<const TList> Current() const;
    bool Contains(const TEventProc& Proc) const;

    mutable std::mutex EventMtx;                // guards Event and nothing else
    std::shared_ptr<const TList> Event;         // replaced, never changed in place; null when empty
};
