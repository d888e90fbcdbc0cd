// The main loop's deferred calls with their lock, as the game's start gives them: the simulation
// thread queues on them while the main thread runs them. For the life of the object (a lock already
// there is left alone).
#pragma once

#include <memory>

#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "core/threads/LM_CriticalSection.h"

struct TLockedDeferredCalls {
    TLockedDeferredCalls() {
        if (!DeferredCalls.Lock) {
            DeferredCalls.Lock = std::make_unique<TCriticalSection>();
            Made = true;
        }
    }
    ~TLockedDeferredCalls() {
        if (Made) DeferredCalls.Lock.reset();
    }
    TLockedDeferredCalls(const TLockedDeferredCalls&) = delete;
    TLockedDeferredCalls& operator=(const TLockedDeferredCalls&) = delete;
    bool Made = false;
};
