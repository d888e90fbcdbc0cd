// Runs a body on two threads at once: Body(0) on the calling thread and Body(1) on a second one.
// Both wait at a start line until the other has arrived, so the bodies overlap however long a
// thread takes to start (under ThreadSanitizer that is long enough for a short body to finish
// alone).
#pragma once

#include <atomic>
#include <thread>

template <class TBody>
void RunOnTwoThreads(TBody&& Body) {
    std::atomic<int> Arrived{0};
    auto Run = [&](int Who) {
        Arrived.fetch_add(1);
        while (Arrived.load() < 2) std::this_thread::yield();
        Body(Who);
    };
    std::thread Second(Run, 1);
    Run(0);
    Second.join();
}
