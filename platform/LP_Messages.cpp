// The main thread's message queue over a mutex and a condition variable. A window layer, when
// there is one, plugs in as the event source and is woken through it instead.
#include "platform/LP_Messages.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

std::mutex QueueMtx;                 // guards Queue, QuitPosted and Source
std::condition_variable QueueCv;
std::deque<TPlatMsg> Queue;
TPlatEventSource* Source = nullptr;  // borrowed: the window layer owns itself

}  // namespace

void PlatSetEventSource(TPlatEventSource* NewSource) {
    std::scoped_lock Lock(QueueMtx);
    Source = NewSource;
}

void PlatPostMessage(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
    TPlatEventSource* Wake;
    {
        std::scoped_lock Lock(QueueMtx);
        Queue.push_back({Msg, WParam, LParam});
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
    if (Src) Src->Pump();
    std::scoped_lock Lock(QueueMtx);
    if (Queue.empty()) return false;
    Out = Queue.front();
    Queue.pop_front();
    return true;
}

void PlatWaitMessage(uint32_t TimeoutMs) {
    std::unique_lock Lock(QueueMtx);
    if (!Queue.empty() || TimeoutMs == 0) return;
    if (TPlatEventSource* Src = Source) {
        // The source blocks on its own events; a post wakes it through WakeUp.
        Lock.unlock();
        Src->Wait(TimeoutMs);
        return;
    }
    QueueCv.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), [] { return !Queue.empty(); });
}

void PlatClearMessages() {
    std::scoped_lock Lock(QueueMtx);
    Queue.clear();
}
