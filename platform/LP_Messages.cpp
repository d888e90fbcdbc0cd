// The main thread's message queue over a mutex and a condition variable. A window layer, when
// there is one, plugs in as the event source and is woken through it instead.
#include "platform/LP_Messages.h"

#include "platform/LP_InputTape.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// A queued message; Input: the window's events became it (the input tape keeps only those).
struct TQueued {
    TPlatMsg Msg;
    bool Input = false;
};

std::mutex QueueMtx;                 // guards Queue, QuitPosted and Source
std::condition_variable QueueCv;
std::deque<TQueued> Queue;
TPlatEventSource* Source = nullptr;  // borrowed: the window layer owns itself
// Set on the main thread while the event source translates its events: what it posts is input.
thread_local bool InSource = false;

struct TSourceScope {
    TSourceScope() { InSource = true; }
    ~TSourceScope() { InSource = false; }
};

}  // namespace

void PlatSetEventSource(TPlatEventSource* NewSource) {
    std::scoped_lock Lock(QueueMtx);
    Source = NewSource;
}

void PlatPostMessage(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
    // A replay gives the game the recorded input in place of the window's live events.
    if (InSource && !PlatTapeTakesLiveInput()) return;
    TPlatEventSource* Wake;
    {
        std::scoped_lock Lock(QueueMtx);
        Queue.push_back({{Msg, WParam, LParam}, InSource});
        Wake = Source;
    }
    QueueCv.notify_one();
    if (Wake) Wake->WakeUp();
}

void PlatPostQuitMessage(int ExitCode) { PlatPostMessage(WM_QUIT, uintptr_t(ExitCode), 0); }

bool PlatPeekMessage(TPlatMsg& Out) {
    TPlatEventSource* Src;
    {
        std::scoped_lock Lock(QueueMtx);
        Src = Source;
    }
    if (Src) {
        TSourceScope Scope;
        Src->Pump();
    }
    // The recorded input of this frame comes first, then what the program posted to itself.
    if (PlatTapeNextMessage(Out.Msg, Out.WParam, Out.LParam)) return true;
    std::scoped_lock Lock(QueueMtx);
    if (Queue.empty()) return false;
    const TQueued Q = Queue.front();
    Queue.pop_front();
    Out = Q.Msg;
    PlatTapeMessageTaken(Out.Msg, Out.WParam, Out.LParam, Q.Input);
    return true;
}

void PlatWaitMessage(uint32_t TimeoutMs) {
    std::unique_lock Lock(QueueMtx);
    if (!Queue.empty() || TimeoutMs == 0) return;
    if (TPlatEventSource* Src = Source) {
        // The source blocks on its own events; a post wakes it through WakeUp.
        Lock.unlock();
        TSourceScope Scope;
        Src->Wait(TimeoutMs);
        return;
    }
    QueueCv.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), [] { return !Queue.empty(); });
}

void PlatClearMessages() {
    std::scoped_lock Lock(QueueMtx);
    Queue.clear();
}
