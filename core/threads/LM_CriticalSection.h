// TCriticalSection: the engine's lock. Recursive for the owning thread, so code that holds it may
// call back into code that takes it again (a job completion queuing a new job, an action queuing an
// action). Satisfies the standard Lockable requirements, so std::scoped_lock works on it.
#pragma once

#include <mutex>

class TCriticalSection {
public:
    void Enter() { Mtx.lock(); }
    bool TryEnter() { return Mtx.try_lock(); }   // true when entered without waiting
    void Leave() { Mtx.unlock(); }

    void lock() { Mtx.lock(); }
    bool try_lock() { return Mtx.try_lock(); }
    void unlock() { Mtx.unlock(); }

private:
    std::recursive_mutex Mtx;
};
