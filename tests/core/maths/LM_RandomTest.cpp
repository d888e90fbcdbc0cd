// The program-wide random generator: the documented sequence from a set seed, and the ranges.
#include <gtest/gtest.h>

#include "core/maths/LM_Random.h"

namespace {

TEST(Random, FollowsTheSequenceFromASetSeed) {
    SetRandomSeed(12345);
    uint32_t S = 12345;
    for (int I = 0; I < 100; ++I) {
        S = S * 134775813u + 1u;
        EXPECT_EQ(RandomI(1000), int32_t((uint64_t(S) * 1000) >> 32)) << I;
        EXPECT_EQ(RandomSeed(), S);
    }
}

TEST(Random, StaysInItsRanges) {
    SetRandomSeed(0xFFFFFFFFu);
    int Seen[7] = {};
    for (int I = 0; I < 100000; ++I) {
        const float F = RandomF();
        ASSERT_GE(F, 0.0f);
        ASSERT_LT(F, 1.0f);
        const int32_t N = RandomI(7);
        ASSERT_GE(N, 0);
        ASSERT_LT(N, 7);
        ++Seen[N];
    }
    for (int N = 0; N < 7; ++N) EXPECT_GT(Seen[N], 13000) << N;   // about 14286 each
    EXPECT_EQ(RandomI(0), 0);
    EXPECT_EQ(RandomI(-5), 0);
}

// The player's-eye sequence follows the same rule from its own seed, and drawing it, however often,
// leaves the simulation's sequence where it was: a replay must not depend on the frame rate.
TEST(Random, ViewDrawsLeaveTheSimulationSequenceAlone) {
    SetRandomSeed(4242);
    SetViewRandomSeed(12345);
    uint32_t S = 12345;
    for (int I = 0; I < 50; ++I) {
        S = S * 134775813u + 1u;
        EXPECT_EQ(ViewRandomI(1000), int32_t((uint64_t(S) * 1000) >> 32)) << I;
        const float F = ViewRandomF();
        S = S * 134775813u + 1u;
        EXPECT_EQ(F, float(S >> 8) / 16777216.0f) << I;
    }
    EXPECT_EQ(RandomSeed(), 4242u);
    EXPECT_EQ(ViewRandomSeed(), S);
    (void)RandomF();
    EXPECT_EQ(ViewRandomSeed(), S) << "and the other way round";
}

}  // namespace
