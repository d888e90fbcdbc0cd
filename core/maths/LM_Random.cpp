#include "core/maths/LM_Random.h"

#include <atomic>

namespace {

std::atomic<uint32_t> Seed{0};

// One step of the sequence, taken atomically so no two draws see the same seed.
uint32_t NextSeed() {
    uint32_t Old = Seed.load(std::memory_order_relaxed);
    uint32_t New;
    do New = Old * 134775813u + 1u;
    while (!Seed.compare_exchange_weak(Old, New, std::memory_order_relaxed));
    return New;
}

}  // namespace

void SetRandomSeed(uint32_t S) { Seed.store(S, std::memory_order_relaxed); }
uint32_t RandomSeed() { return Seed.load(std::memory_order_relaxed); }

// The top 24 bits only: a float holds 24, and 2^32 - 1 rounded to float would give 1.0.
float RandomF() { return float(NextSeed() >> 8) * (1.0f / 16777216.0f); }

int32_t RandomI(int32_t N) {
    if (N < 1) return 0;
    return int32_t((uint64_t(NextSeed()) * uint64_t(N)) >> 32);
}
