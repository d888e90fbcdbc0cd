// `TEventHandler`: a priority-ordered list of method callbacks that a unit fires (the frame, the
// audio update) and other units join and leave. `THookList`: the same list for plain functions,
// the one way a lower layer calls into the units above it.
// Threads: a TEventHandler guards its list with its own mutex, so any thread may add, remove or
// execute; a callback runs on the thread that calls Execute.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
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
// Once Remove or Clear returns, no thread is inside a removed entry any more, so its object may be
// freed: they wait for calls of it running on other threads (never for the calling thread's own,
// so a callback may remove itself). Two callbacks on two threads that each remove the other wait
// for each other: do not.
class TEventHandler {
public:
    void Add(TEventProc Proc, int32_t Prio);
    // Removes the first entry with the same code and object; nothing when there is none.
    void Remove(TEventProc Proc);
    void Clear();
    void Execute(void* Params);

    int32_t Events() const;                     // number of entries
    std::vector<TEventCallback> Entries() const;   // a copy, in calling order
    bool Contains(const TEventProc& Proc) const;

private:
    using TList = std::vector<TEventCallback>;
    struct TInCall {
        std::thread::id Thread;
        TEventProc Proc;
    };
    std::shared_ptr<const TList> Current() const;
    bool Listed(const TEventProc& Proc) const;   // EventMtx held
    // EventMtx held by Lock. Until no other thread is inside Proc (any entry when Proc is null).
    void WaitForCalls(std::unique_lock<std::mutex>& Lock, const TEventProc* Proc);

    mutable std::mutex EventMtx;                // guards Event and InCall
    std::condition_variable CallEnded;          // an entry of InCall went
    std::shared_ptr<const TList> Event;         // replaced, never changed in place; null when empty
    std::vector<TInCall> InCall;                // the calls running now, on every thread
};

// A list of plain functions joined with a priority, run in priority order with the guarantees of
// TEventHandler. A list of functions returning bool runs every entry and yields true only when each
// of them returned true (an empty list yields true).
template <typename TSignature>
class THookList;

template <typename TResult, typename... TArgs>
class THookList<TResult(TArgs...)> {
    static_assert(std::is_void_v<TResult> || std::is_same_v<TResult, bool>,
                  "a hook list combines no results but bool ones");

public:
    using TFunc = TResult (*)(TArgs...);

    void Add(TFunc Func, int32_t Prio) { List.Add(ProcOf(Func), Prio); }
    void Remove(TFunc Func) { List.Remove(ProcOf(Func)); }
    void Clear() { List.Clear(); }
    bool Contains(TFunc Func) const { return List.Contains(ProcOf(Func)); }
    int32_t Events() const { return List.Events(); }
    // The functions in calling order.
    std::vector<TFunc> Functions() const {
        std::vector<TFunc> Out;
        for (const TEventCallback& E : List.Entries()) Out.push_back(reinterpret_cast<TFunc>(E.Proc.Obj));
        return Out;
    }

    TResult Execute(TArgs... Args) {
        TCall Call{std::forward_as_tuple(Args...)};
        List.Execute(&Call);
        if constexpr (!std::is_void_v<TResult>) return Call.Result;
    }

private:
    struct TCall {
        std::tuple<TArgs&...> Args;
        bool Result = true;
    };
    static void Invoke(void* Obj, void* Params) {
        const TFunc Func = reinterpret_cast<TFunc>(Obj);
        TCall& Call = *static_cast<TCall*>(Params);
        if constexpr (std::is_void_v<TResult>) {
            std::apply(Func, Call.Args);
        } else {
            if (!std::apply(Func, Call.Args)) Call.Result = false;
        }
    }
    static TEventProc ProcOf(TFunc Func) { return {Invoke, reinterpret_cast<void*>(Func)}; }

    TEventHandler List;
};
