// The scoped override: a global or a record field gets its value back when the scope ends, on every
// way out, and nested overrides unwind in order.
#include "support/LM_ScopedOverride.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

int Global = 1;
struct TRecord {
    std::string Name = "first";
    unsigned Flags = 0x10;
};
TRecord Record;

TEST(ScopedOverride, SetsTheValueForTheScopeAndGivesTheOldOneBack) {
    {
        TScopedOverride Guard(Global, 5);
        EXPECT_EQ(Global, 5);
        EXPECT_EQ(Guard.Before(), 1);
        Global = 7;   // the test may change it further
    }
    EXPECT_EQ(Global, 1);
    {
        TScopedOverride Name(Record.Name, "second");
        TScopedOverride Flags(Record.Flags, 3);   // an int literal for an unsigned field
        EXPECT_EQ(Record.Name, "second");
        EXPECT_EQ(Record.Flags, 3u);
    }
    EXPECT_EQ(Record.Name, "first");
    EXPECT_EQ(Record.Flags, 0x10u);
}

TEST(ScopedOverride, KeepingTheValueStillRestoresIt) {
    {
        TScopedOverride Guard(Record.Name);
        EXPECT_EQ(Record.Name, "first");
        Record.Name = "changed by the test";
    }
    EXPECT_EQ(Record.Name, "first");
}

TEST(ScopedOverride, EveryWayOutRestores) {
    const auto ReturnEarly = [](bool Early) {
        TScopedOverride Guard(Global, 9);
        if (Early) return;
        Global = 10;
    };
    ReturnEarly(true);
    EXPECT_EQ(Global, 1);
    ReturnEarly(false);
    EXPECT_EQ(Global, 1);
    try {
        TScopedOverride Guard(Global, 11);
        throw std::runtime_error("the test failed half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Global, 1);
}

TEST(ScopedOverride, NestedOverridesOfOneTargetUnwindInOrder) {
    {
        TScopedOverride Outer(Global, 2);
        {
            TScopedOverride Inner(Global, 3);
            EXPECT_EQ(Inner.Before(), 2);
        }
        EXPECT_EQ(Global, 2) << "the inner one ended first";
    }
    EXPECT_EQ(Global, 1);
}

}  // namespace
