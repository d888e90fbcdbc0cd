// Timing helpers of the benchmarks that race the engine against a peer library in interleaved
// rounds: a round's time per step, and the median of the rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

// Milliseconds per step over Steps calls of W.Step(), on the steady clock.
template <class TWorld>
double TimeRound(TWorld& W, int32_t Steps) {
    const auto T0 = std::chrono::steady_clock::now();
    for (int32_t I = 0; I < Steps; ++I) W.Step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count() / Steps;
}

// The same on the calling thread's processor clock: on a shared machine a round that waits for its
// core is not charged for the wait, so the two sides of a race compare on what they computed.
template <class TWorld>
double ThreadTimeRound(TWorld& W, int32_t Steps) {
    const auto Now = [] {
        timespec T{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
        return double(T.tv_sec) * 1e3 + double(T.tv_nsec) * 1e-6;
    };
    const double T0 = Now();
    for (int32_t I = 0; I < Steps; ++I) W.Step();
    return (Now() - T0) / Steps;
}

// The upper median (the element at size / 2 once sorted); 0 for no rounds.
inline double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0.0 : V[V.size() / 2];
}
