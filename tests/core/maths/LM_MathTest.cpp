// Scalar maths: angle wrapping, rounding, signs, powers and the ArcTan2-based inverses.
#include "core/maths/LM_Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float NaNF = std::numeric_limits<float>::quiet_NaN();
constexpr float InfF = std::numeric_limits<float>::infinity();
// INT32_MIN is what the x86 float-to-int conversion returns for NaN and for values outside
// int32_t. The NaN and 1e10 rows expect it unchanged from both CeilF and FloorF, so no step of one
// may be added to it.
constexpr int32_t Indefinite = std::numeric_limits<int32_t>::min();

TEST(AddAngles, WrapsTheSumOnceIntoMinusPiToPi) {
    struct TCase { const char* Name; float A, B, Want; };
    // Want repeats the wrap as a float expression, which lets the comparison be exact: 3 + 3 = 6
    // is above pi, and 6 - 2 pi is about -0.283. The two bounds themselves must come back as they
    // are, so both comparisons with pi have to be strict.
    const TCase Cases[] = {
        {"InRange", 1.0f, 0.5f, 1.5f},
        {"AbovePi", 3.0f, 3.0f, 6.0f - TwoPiF},
        {"BelowMinusPi", -3.0f, -3.0f, -6.0f + TwoPiF},
        {"PiIsKept", PiF, 0.0f, PiF},
        {"MinusPiIsKept", -PiF, 0.0f, -PiF},
        {"BeyondThreePiWrapsOnlyOnce", 5.0f, 5.0f, 10.0f - TwoPiF},
    };
    for (const TCase& C : Cases) EXPECT_EQ(AddAngles(C.A, C.B), C.Want) << C.Name;
    // 10 - 2 pi is about 3.717, still above pi. The result lies in [-pi, pi] only if the raw sum
    // is within [-3 pi, 3 pi].
    EXPECT_GT(AddAngles(5.0f, 5.0f), PiF);  // the caller's problem, not wrapped twice
}

TEST(SignF, GivesPlusOneForBothZeros) {
    struct TCase { const char* Name; float X, Want; };
    // A test of the sign bit would fail on -0.0f and a test for X > 0 on both zeros. -1e-45f
    // rounds to the smallest denormal, which has to count as negative rather than be flushed to
    // zero.
    const TCase Cases[] = {
        {"PlusZero", 0.0f, 1.0f},   {"MinusZero", -0.0f, 1.0f},          {"Positive", 3.0f, 1.0f},
        {"Negative", -2.0f, -1.0f}, {"NegativeDenormal", -1e-45f, -1.0f}, {"MinusInfinity", -InfF, -1.0f},
    };
    for (const TCase& C : Cases) EXPECT_EQ(SignF(C.X), C.Want) << C.Name;
}

TEST(CeilFloorF, TruncateThenStepByTheFractionsSign) {
    struct TCase { const char* Name; float X; int32_t Ceil, Floor; };
    // 1.5 truncates to 1 and leaves +0.5, so only the ceiling moves, to 2; -1.5 truncates to -1
    // and leaves -0.5, so only the floor moves, to -2. Whole numbers leave no fraction and give
    // the same value twice.
    const TCase Cases[] = {
        {"PositiveFraction", 1.5f, 2, 1},     {"NegativeFraction", -1.5f, -1, -2},
        {"PositiveWhole", 2.0f, 2, 2},        {"NegativeWhole", -2.0f, -2, -2},
        {"TinyPositive", 1e-4f, 1, 0},        {"TinyNegative", -1e-4f, 0, -1},
        {"MinusZero", -0.0f, 0, 0},           {"LargestExact", 16777216.0f, 16777216, 16777216},
        {"NaN", NaNF, Indefinite, Indefinite}, {"OutOfRange", 1e10f, Indefinite, Indefinite},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(CeilF(C.X), C.Ceil) << C.Name;
        EXPECT_EQ(FloorF(C.X), C.Floor) << C.Name;
    }
}

TEST(IsNanF, LooksOnlyAtTheBits) {
    EXPECT_TRUE(IsNanF(NaNF));
    // Negation only sets the sign bit, so the check has to ignore that bit.
    EXPECT_TRUE(IsNanF(-NaNF));
    EXPECT_TRUE(IsNanF(std::numeric_limits<float>::signaling_NaN()));
    // Infinity shares the all-ones exponent with NaN and differs by its zero mantissa; looking at
    // the exponent alone would fail here.
    EXPECT_FALSE(IsNanF(InfF));
    EXPECT_FALSE(IsNanF(-InfF));
    EXPECT_FALSE(IsNanF(0.0f));
    EXPECT_FALSE(IsNanF(1e-45f));
}

TEST(MinMaxF, KeepTheirOperandOrderWithNaN) {
    // MinF is "A when A < B, else B"; MaxF "B when A < B, else A": a NaN compares false.
    EXPECT_EQ(MinF(NaNF, 1.0f), 1.0f);
    // 1 < NaN is false, so MinF returns its second operand, the NaN. Swapping the operands at a
    // call therefore changes whether a NaN survives.
    EXPECT_TRUE(std::isnan(MinF(1.0f, NaNF)));
    EXPECT_TRUE(std::isnan(MaxF(NaNF, 1.0f)));
    EXPECT_EQ(MaxF(1.0f, NaNF), 1.0f);
    EXPECT_EQ(MinF(-1.0f, 2.0f), -1.0f);
    EXPECT_EQ(MaxF(-1.0f, 2.0f), 2.0f);
    EXPECT_EQ(MinI(-5, 3), -5);
    EXPECT_EQ(MaxI(-5, 3), 3);
    // The low 32 bits of 2^40 are all zero, so a version that narrowed to 32 bits would return 0
    // instead of 7.
    EXPECT_EQ(MinI64(int64_t(1) << 40, 7), 7);
}

TEST(PowerF, IsExactForIntegralExponents) {
    struct TCase { const char* Name; float Base, Exponent, Want; };
    // Zero to a negative power depends on the exponent: -1 gives infinity but -0.5 gives 0, where
    // std::pow would give infinity for both. An exponent of 0 gives 1 for every base listed, NaN
    // included.
    const TCase Cases[] = {
        {"Cube", 3.0f, 5.0f, 243.0f},
        {"NegativeBaseOddPower", -2.0f, 3.0f, -8.0f},
        {"NegativeExponent", 2.0f, -2.0f, 0.25f},
        {"LargeExponent", 2.0f, 100.0f, 1.2676506e30f},
        {"ZeroExponentOfZero", 0.0f, 0.0f, 1.0f},
        {"ZeroExponentOfNegative", -3.0f, 0.0f, 1.0f},
        {"ZeroExponentOfInfinity", InfF, 0.0f, 1.0f},
        {"ZeroExponentOfNaN", NaNF, 0.0f, 1.0f},
        {"ZeroToNegativePower", 0.0f, -1.0f, InfF},
        {"FractionalExponentOfZero", 0.0f, 0.5f, 0.0f},
        {"FractionalNegativeExponentOfZero", 0.0f, -0.5f, 0.0f},
        {"SquareRootOfFour", 4.0f, 0.5f, 2.0f},
    };
    for (const TCase& C : Cases) EXPECT_EQ(PowerF(C.Base, C.Exponent), C.Want) << C.Name;
    // Repeated squaring stays within one rounding of the true power.
    EXPECT_FLOAT_EQ(PowerF(1.1f, 10.0f), float(std::pow(double(1.1f), 10.0)));
    EXPECT_FLOAT_EQ(PowerF(2.0f, 0.5f), std::sqrt(2.0f));
    EXPECT_TRUE(std::isnan(PowerF(-8.0f, 1.0f / 3)));  // no real root taken for negative bases
}

TEST(FastPowerF, UsesTheLogarithmWithoutSpecialCases) {
    EXPECT_NEAR(FastPowerF(2.0f, 10.0f), 1024.0f, 1e-3f);
    EXPECT_NEAR(FastPowerF(9.0f, 0.5f), 3.0f, 1e-6f);
    EXPECT_EQ(FastPowerF(0.0f, 2.0f), 0.0f);                // 2^(2 x -inf)
    // PowerF handles a negative base with a whole exponent, (-2)^3 = -8, but here even the
    // exponent 2 gives NaN instead of 4. The two functions are interchangeable only for positive
    // bases, and then only within rounding.
    EXPECT_TRUE(std::isnan(FastPowerF(-2.0f, 2.0f)));       // log2 of a negative base
}

TEST(InverseTrig, AgreesWithTheLibraryInsideTheRangeAndDoesNotClamp) {
    // 0.125 is a power of two, so each X is exact and the loop ends on 1.0 itself; a step such as
    // 0.1 would drift and could miss the end point.
    for (float X = -1.0f; X <= 1.0f; X += 0.125f) {
        EXPECT_NEAR(ArcSinF(X), std::asin(X), 1e-6f) << X;
        EXPECT_NEAR(ArcCosF(X), std::acos(X), 1e-6f) << X;
    }
    EXPECT_EQ(ArcCosF(-1.0f), PiF);
    // A caller whose cosine may drift past 1 through rounding, such as a dot product of unit
    // vectors, has to clamp it first.
    EXPECT_TRUE(std::isnan(ArcSinF(1.5f)));
    EXPECT_TRUE(std::isnan(ArcCosF(-1.5f)));
    // Both arguments are negative, so the result must lie in the third quadrant; an arc tangent of
    // the quotient 1 alone would give +pi/4.
    EXPECT_NEAR(ArcTan2F(-1.0f, -1.0f), -0.75f * PiF, 1e-6f);
    float S = 0, C = 0;
    SinCosF(PiF / 6, S, C);
    EXPECT_NEAR(S, 0.5f, 1e-6f);
    EXPECT_NEAR(C, std::sqrt(3.0f) / 2, 1e-6f);
    EXPECT_NEAR(SinF(PiF / 2), 1.0f, 1e-7f);
}

}  // namespace
