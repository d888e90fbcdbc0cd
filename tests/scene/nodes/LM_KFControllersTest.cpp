// Key-frame controllers: play modes, linear and Catmull-Rom keys, quaternion slerp.
#include "scene/nodes/LM_KFControllers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

namespace {

// Checks key-frame controllers and quaternion slerp against positions worked out by hand. Each
// controller is given its keys and a pointer to a caller's vector; Play maps a time through the
// play mode and reports whether playback goes on, while Interpolate takes key time directly, and
// both leave their result in that vector. Tests therefore read the output variable after the call,
// and it has to outlive the controller. The slerp tests need no controller: they compare single
// blends with known rotations, then check the length over random pairs.
void ExpectVecNear(const TA3f& Got, const TA3f& Want, float Tol, const std::string& What) {
    for (int I = 0; I < 3; ++I) EXPECT_NEAR(Got[I], Want[I], Tol) << What << " axis " << I;
}

// Out is held by address, so it must live at least as long as the returned controller.
template <class TCtrl>
std::unique_ptr<TCtrl> MakeController(std::initializer_list<TLinear3fKF> Keys, TA3f& Out) {
    auto C = std::make_unique<TCtrl>();
    C->KF = Keys;
    C->Res = &Out;
    // GetDuration reads the keys, so KF has to be filled first. Tests that need another Length
    // overwrite it afterwards.
    C->Length = C->GetDuration();
    return C;
}

// ==================================================================================================
// Play modes (linear keys)
// ==================================================================================================

struct TPlayCase {
    // Also becomes the test's name suffix, so it must be unique in the suite and hold only letters
    // and digits.
    const char* Name;
    uint32_t Mode;
    float T;
    bool Playing;
    TA3f Want;
};

class TPlayModeTest : public ::testing::TestWithParam<TPlayCase> {};

// Keys at 0, 1 and 2 seconds; Length 2.
TEST_P(TPlayModeTest, MapsTheTimeAndReportsTheEnd) {
    const TPlayCase& C = GetParam();
    // No case expects -99, so a Play that writes nothing fails the comparison.
    TA3f Out{-99, -99, -99};
    auto K = MakeController<TKFCLinear3f>({{0, {0, 0, 0}}, {1, {10, 0, 0}}, {2, {10, 20, 0}}}, Out);
    K->PlayBackMode = C.Mode;
    EXPECT_EQ(K->Play(C.T), C.Playing) << C.Name;
    ExpectVecNear(Out, C.Want, 1e-4f, C.Name);
}

// Backward reads at Length - T: 1.5 gives 2 - 1.5 = 0.5, halfway to the second key, so x is 5.
// Loop wraps by Length: 5.0 leaves 1.0, exactly the second key. Reaching Length already counts as
// the end, so T = 2 returns false with the final position still written. The modes given as bare
// numbers keep returning true and clamp to the first or last key.
INSTANTIATE_TEST_SUITE_P(KFControllers, TPlayModeTest, ::testing::Values(
    TPlayCase{"ForwardMiddle", KFP_Forward, 0.5f, true, {5, 0, 0}},
    TPlayCase{"ForwardAtLength", KFP_Forward, 2.0f, false, {10, 20, 0}},
    TPlayCase{"ForwardPastLength", KFP_Forward, 3.0f, false, {10, 20, 0}},
    TPlayCase{"BackwardStartsAtTheEnd", KFP_Backward, 0.0f, true, {10, 20, 0}},
    TPlayCase{"BackwardMiddle", KFP_Backward, 1.5f, true, {5, 0, 0}},
    TPlayCase{"BackwardAtLength", KFP_Backward, 2.0f, false, {0, 0, 0}},
    TPlayCase{"BackwardPastLength", KFP_Backward, 7.0f, false, {0, 0, 0}},
    TPlayCase{"LoopTwoAndAHalfLengths", KFP_Loop, 5.0f, true, {10, 0, 0}},
    TPlayCase{"LoopSecondRound", KFP_Loop, 4.5f, true, {5, 0, 0}},
    TPlayCase{"EndlessInside", 0, 1.5f, true, {10, 10, 0}},
    TPlayCase{"EndlessHoldsTheLastKey", 7, 9.0f, true, {10, 20, 0}},
    TPlayCase{"EndlessBeforeTheFirstKey", 4, -1.0f, true, {0, 0, 0}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(KFControllers, DurationComesFromTheLastKey) {
    TA3f Out{};
    EXPECT_EQ(MakeController<TKFCLinear3f>({}, Out)->GetDuration(), 0.0f);
    // The duration is the last key's time, not the span between keys, which would be 3.75 here.
    EXPECT_EQ(MakeController<TKFCCatRom3f>({{0.5f, {}}, {4.25f, {}}}, Out)->GetDuration(), 4.25f);
}

TEST(KFControllers, AZeroLengthLoopHoldsTheStartInsteadOfDividingByZero) {
    TA3f Out{};
    auto K = MakeController<TKFCLinear3f>({{0, {1, 2, 3}}, {1, {4, 5, 6}}}, Out);
    // Set after MakeController, which had made it 1. Time 3.7 lies past the last key, so an
    // unwrapped time would give {4, 5, 6} instead of the first key.
    K->Length = 0;
    K->PlayBackMode = KFP_Loop;
    EXPECT_TRUE(K->Play(3.7f));
    ExpectVecNear(Out, {1, 2, 3}, 0, "loop of length 0");
}

TEST(KFControllers, OneKeyAlwaysGivesThatKeyAndNoKeysWriteNothing) {
    for (float T : {-5.0f, 0.0f, 0.3f, 100.0f}) {
        TA3f Lin{}, Cat{};
        MakeController<TKFCLinear3f>({{0.3f, {7, 8, 9}}}, Lin)->Interpolate(T);
        MakeController<TKFCCatRom3f>({{0.3f, {7, 8, 9}}}, Cat)->Interpolate(T);
        ExpectVecNear(Lin, {7, 8, 9}, 0, "linear at " + std::to_string(T));
        ExpectVecNear(Cat, {7, 8, 9}, 0, "Catmull-Rom at " + std::to_string(T));
    }
    TA3f Untouched{1, 1, 1};
    MakeController<TKFCCatRom3f>({}, Untouched)->Interpolate(0.5f);
    ExpectVecNear(Untouched, {1, 1, 1}, 0, "no keys");
}

// ==================================================================================================
// Catmull-Rom
// ==================================================================================================

// Keys at 0, 1 and 3 seconds (segments of unequal length).
class CatRom : public ::testing::Test {
protected:
    // Returns a copy because each call overwrites Out; the tests subtract two samples within one
    // expression.
    TA3f At(float T) {
        Ctrl->Interpolate(T);
        return Out;
    }
    // Must stay declared before Ctrl, whose initialiser takes its address.
    TA3f Out{};
    std::unique_ptr<TKFCCatRom3f> Ctrl =
        MakeController<TKFCCatRom3f>({{0, {0, 0, 0}}, {1, {10, 0, 0}}, {3, {10, 20, 0}}}, Out);
};

// At s = 0.5 the Hermite weights are 1/2 for both end points, 1/8 for the starting tangent and
// -1/8 for the ending one. In the first segment m1 is (10/3, 20/3, 0), which takes 10/24 off x = 5
// and 20/24 off y = 0.
TEST_F(CatRom, GivesTheHermiteValuesOfItsTangentRules) {
    // First segment, s = 0.5: m0 = 0, m1 = (v2 - v0) x 1 / 3.
    ExpectVecNear(At(0.5f), {5 - 10.0f / 24, -20.0f / 24, 0}, 1e-4f, "first segment");
    // Last segment, s = 0.5: m1 = (v2 - v0) x 2 / 3, m2 = v2 - v1.
    ExpectVecNear(At(2.0f), {10 + 20.0f / 24, 10 + 40.0f / 24 - 2.5f, 0}, 1e-4f, "last segment");
    for (int K = 0; K < 3; ++K) {
        const float T = K == 2 ? 3.0f : float(K);
        ExpectVecNear(At(T), Ctrl->KF[size_t(K)].v, 1e-5f, "through key " + std::to_string(K));
    }
}

TEST_F(CatRom, StartsFlatEndsAlongTheLastStepAndStaysSmoothAtInnerKeys) {
    const float H = 1e-3f;
    TA3f D;
    // Zero tangent at the start: the curve leaves the first key quadratically.
    SubVec3To(D, At(H), At(0));
    // A straight run to the second key would cover 0.01 in this step, a hundred times the limit.
    EXPECT_LT(LengthVec3(D), 1e-4f);
    // The last segment (2 s long) ends with tangent v(2) - v(1) per unit of s.
    SubVec3To(D, At(3), At(3 - H));
    // H seconds are H / 2 of s in this segment, hence the factor 2 / H.
    ScaleVec3(D, 2.0f / H);
    ExpectVecNear(D, {0, 20, 0}, 0.05f, "end tangent");
    // At the inner key the velocity in seconds is the same on both sides.
    TA3f Left, Right;
    SubVec3To(Left, At(1), At(1 - H));
    SubVec3To(Right, At(1 + H), At(1));
    // Both sides come to about (3.33, 6.67, 0) per second: the right tangent is twice the left
    // one, but its segment lasts twice as long.
    ExpectVecNear(ScaleVec3(Left, 1 / H), ScaleVec3(Right, 1 / H), 0.05f, "velocity at key 1");
}

// ==================================================================================================
// Quaternion slerp
// ==================================================================================================

TA4f AboutY(float Angle) { return {0, std::sin(Angle / 2), 0, std::cos(Angle / 2)}; }

struct TSlerpCase {
    const char* Name;
    TA4f Q0, Q1;
    float T;
    TA4f Want;
};

class TSlerpTest : public ::testing::TestWithParam<TSlerpCase> {};

// Elements are compared with their signs, so a result of -Want fails although it is the same
// rotation.
TEST_P(TSlerpTest, FollowsTheShorterArc) {
    const TSlerpCase& C = GetParam();
    TA4f R;
    QuatSlerp(R, C.Q0, C.Q1, C.T);
    for (int I = 0; I < 4; ++I) EXPECT_NEAR(R[size_t(I)], C.Want[size_t(I)], 1e-5f) << C.Name << " element " << I;
}

// The numbers 1, 2, 3, 4 divided by the square root of 30.
const TA4f Some = {0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f};   // unit length

// QAndMinusQ has a dot product of -1; flipping Q1 makes both ends equal, so the result keeps the
// sign of Q0. QuarterWay turns 0.2 + 0.25 x 0.8 = 0.4 radians.
INSTANTIATE_TEST_SUITE_P(KFControllers, TSlerpTest, ::testing::Values(
    TSlerpCase{"QAndMinusQ", Some, {-Some[0], -Some[1], -Some[2], -Some[3]}, 0.5f, Some},
    TSlerpCase{"HalfWayTo90Degrees", AboutY(0), AboutY(1.5707964f), 0.5f, AboutY(0.7853982f)},
    TSlerpCase{"QuarterWay", AboutY(0.2f), AboutY(1.0f), 0.25f, AboutY(0.4f)},
    TSlerpCase{"StartsAtQ0", AboutY(0.3f), AboutY(2.0f), 0.0f, AboutY(0.3f)},
    TSlerpCase{"EndsAtQ1", AboutY(0.3f), AboutY(2.0f), 1.0f, AboutY(2.0f)},
    // 270 degrees one way is 90 the other: the far hemisphere is flipped first.
    TSlerpCase{"ShorterWayRound", AboutY(0), AboutY(4.712389f), 0.5f, AboutY(-0.7853982f)},
    TSlerpCase{"NearlyEqualBlendsStraight", Some, Some, 0.3f, Some}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(KFControllers, SlerpOfUnitQuaternionsStaysUnitLength) {
    // The fixed seed repeats the same pairs on each run, so a reported case number can be
    // reproduced.
    std::mt19937 Rng(11);
    std::normal_distribution<float> N;
    std::uniform_real_distribution<float> U(0, 1);
    for (int K = 0; K < 200; ++K) {
        TA4f A{N(Rng), N(Rng), N(Rng), N(Rng)}, B{N(Rng), N(Rng), N(Rng), N(Rng)}, R;
        NormaliseVec4(A);
        NormaliseVec4(B);
        QuatSlerp(R, A, B, U(Rng));
        EXPECT_NEAR(DotVec4(R, R), 1.0f, 1e-4f) << "case " << K;
    }
}

}  // namespace
