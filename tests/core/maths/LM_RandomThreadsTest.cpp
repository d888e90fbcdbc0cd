// Two threads drawing from the program-wide generator at once: between them they take each step of
// the seeded sequence exactly once, and the seed ends where the sequence does.
#include "core/maths/LM_Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/LM_TwoThreads.h"
#include "support/TestSupport.h"

namespace {

TEST(RandomThreads, TwoThreadsShareTheSequenceStepByStep) {
    TWatchdog Watchdog("TwoThreadsShareTheSequenceStepByStep");
    constexpr int PerThread = 20000;
    constexpr int32_t Range = 1 << 30;   // RandomI(2^30) is the new seed's top 30 bits: a step's mark
    // The sequence as the header gives it, drawn alone.
    std::vector<int32_t> Expected;
    uint32_t Seed = 12345;
    for (int I = 0; I < 2 * PerThread; ++I) {
        Seed = Seed * 134775813u + 1u;
        Expected.push_back(int32_t(Seed >> 2));
    }
    SetRandomSeed(12345);
    std::vector<int32_t> Drawn[2];
    auto Draw = [&](int Who) {
        for (int I = 0; I < PerThread; ++I) Drawn[Who].push_back(RandomI(Range));
    };
    RunOnTwoThreads(Draw);
    std::vector<int32_t> Both = Drawn[0];
    Both.insert(Both.end(), Drawn[1].begin(), Drawn[1].end());
    std::sort(Both.begin(), Both.end());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_TRUE(Both == Expected) << "a step was drawn twice or lost";
    EXPECT_EQ(RandomSeed(), Seed);
}

}  // namespace
