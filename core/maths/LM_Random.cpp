#include "core/maths/LM_Random.h"

#include <atomic>

namespace {

std::atomic<uint32_t> SimSeed{0};
std::atomic<uint32_t> ViewSeed{0};

// One step of a sequence, taken atomically so no two draws see the same seed.
uint32_t NextSeed(std::atomic<uint32_t>& Word) {
    uint32_t Old = Word.load(std::memory_order_relaxed);
    uint32_t New;
    do New = Old * 134775813u + 1u;
    while (!Word.compare_exchange_weak(Old, New, std::memory_order_relaxed));
    return New;
}

// The top 24 bits only: a float holds 24, and 2^32 - 1 rounded to float would give 1.0.
float Fraction(uint32_t S) { return float(S >> 8) * (1.0f / 16777216.0f); }

int32_t Below(uint32_t S, int32_t N) { return int32_t((uint64_t(S) * uint64_t(N)) >> 32); }

}  // namespace

void SetRandomSeed(uint32_t S) { SimSeed.store(S, std::memory_order_relaxed); }
uint32_t RandomSeed() { return SimSeed.load(std::memory_order_relaxed); }
float RandomF() { return Fraction(NextSeed(SimSeed)); }
int32_t RandomI(int32_t N) { return N < 1 ? 0 : Below(NextSeed(SimSeed), N); }

void SetViewRandomSeed(uint32_t S) { ViewSeed.store(S, std::memory_order_relaxed); }
uint32_t ViewRandomSeed() { return ViewSeed.load(std::memory_order_relaxed); }
float ViewRandomF() { return Fraction(NextSeed(ViewSeed)); }
int32_t ViewRandomI(int32_t N) { return N < 1 ? 0 : Below(NextSeed(ViewSeed), N); }
