/*
 * Checks the signed tick difference on fixed pairs, including ones across the 32-bit wrap, and
 * that the clocks advance over a short sleep.
 */
#include "platform/LP_Time.h"

#include <gtest/gtest.h>

TEST(TickDiffTest, SignedAcrossTheWrap) {
    // 0x10 lies 0x20 ticks after 0xFFFFFFF0: 0x10 up to the wrap and 0x10 beyond it.
    struct { uint32_t A, B; int32_t Want; } Cases[] = {
        {100, 40, 60}, {40, 100, -60}, {0x10, 0xFFFFFFF0u, 0x20}, {0xFFFFFFF0u, 0x10, -0x20}, {7, 7, 0},
    };
    for (auto C : Cases) EXPECT_EQ(TickDiff(C.A, C.B), C.Want) << C.A << " - " << C.B;
}

TEST(ClockTest, CounterAndTicksMoveForward) {
    int64_t C0 = PlatPerfCounter();
    uint32_t T0 = PlatTickMs();
    PlatSleepMs(5);
    EXPECT_GT(PlatPerfCounter(), C0);
    EXPECT_GE(TickDiff(PlatTickMs(), T0), 5);
    EXPECT_GT(PlatPerfFrequency(), 1000);
}
