// Vectors, quaternions, rectangles, colours and the double-precision and 2-D helpers.
#include "core/maths/LM_Math.h"
#include "core/maths/LM_Math_Ex.h"
#include "core/maths/LM_Vectors.h"
#include "core/maths/LM_VectorsD.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Checks each component against its own absolute tolerance with EXPECT, so one bad component does
// not hide the others. A Tol of 0 asks for equal values, and a NaN fails at any tolerance.
void ExpectNear3(const TA3f& Got, const TA3f& Want, float Tol, const char* What) {
    for (int I = 0; I < 3; ++I) EXPECT_NEAR(Got[I], Want[I], Tol) << What << " component " << I;
}

// -- Three-component vectors ---------------------------------------------------------------------

TEST(Vec3, CrossIsRightHandedAndMayWriteIntoAnOperand) {
    TA3f R;
    EXPECT_EQ(CrossVec3To(R, {1, 0, 0}, {0, 1, 0}), (TA3f{0, 0, 1}));
    TA3f A = {1, 2, 3};
    const TA3f B = {-2, 0.5f, 4};
    TA3f Want;
    CrossVec3To(Want, A, B);
    // A is source and destination here. A routine that stored component 0 before reading the old
    // A[0] for components 1 and 2 would give a different result from Want, which was computed into
    // separate storage.
    CrossVec3To(A, A, B);
    EXPECT_EQ(A, Want);
    // The products come to (6.5, -10, 4.5). These values and their terms are exact in binary, so
    // plain equality works without a tolerance.
    EXPECT_EQ(Want, (TA3f{2 * 4 - 3 * 0.5f, 3 * -2 - 1 * 4, 1 * 0.5f - 2 * -2}));
    // X cross Z points along -Y: the raw product is (0, -6, 0), and scaling it to unit length
    // gives (0, -1, 0).
    UnitCrossVec3To(R, {2, 0, 0}, {0, 0, 3});
    ExpectNear3(R, {0, -1, 0}, 1e-7f, "UnitCross");
}

TEST(Vec3, NormaliseLeavesZeroVectorsAlone) {
    TA3f Dest = {7, 8, 9};
    NormaliseVec3To(Dest, {0, 0, 0});
    EXPECT_EQ(Dest, (TA3f{7, 8, 9})) << "a zero source must not touch the destination";
    TA3f Zero = {0, 0, 0};
    EXPECT_EQ(NormaliseVec3(Zero), (TA3f{0, 0, 0}));
    TA3f V = {-3, 0, 4};
    ExpectNear3(NormaliseVec3(V), {-0.6f, 0, 0.8f}, 1e-7f, "Mixed");

    TA3f Many[3] = {{0, 5, 0}, {0, 0, 0}, {1, 1, 1}};
    NormaliseVec3Array(Many, 3);
    ExpectNear3(Many[0], {0, 1, 0}, 1e-7f, "Array[0]");
    // The zero vector sits between two ordinary ones. It must come through exactly zero, with no
    // NaN from a division by its length, and must not stop the loop before the third entry.
    ExpectNear3(Many[1], {0, 0, 0}, 0, "Array[1]");
    EXPECT_NEAR(LengthVec3(Many[2]), 1.0f, 1e-6f);

    // The first normal has length 2, so dividing the whole plane by it would turn 42 into 21. Only
    // x, y and z are scaled, which means a plane whose normal was not already unit length no
    // longer describes the same surface afterwards.
    TA4f Planes[2] = {{0, 0, 2, 42}, {0, 0, 0, -1}};
    NormaliseVec4ArrayXYZ(Planes, 2);
    EXPECT_EQ(Planes[0], (TA4f{0, 0, 1, 42})) << "w stays untouched";
    EXPECT_EQ(Planes[1], (TA4f{0, 0, 0, -1}));
}

TEST(Vec3, HeadingIsMeasuredFromPlusZTowardsPlusX) {
    struct TCase { const char* Name; TA3f V; float Want; };
    // Y plays no part, so a vertical vector has no horizontal direction and gives the same answer
    // as a zero one: pi, not 0 or NaN. BackLeft has equal negative x and z, 135 degrees from +Z on
    // the -X side, hence -0.75 pi.
    const TCase Cases[] = {
        {"PlusZ", {0, 0, 1}, 0},          {"PlusX", {1, 0, 0}, HalfPiF},
        {"MinusX", {-1, 0, 0}, -HalfPiF}, {"MinusZ", {0, 0, -1}, PiF},
        {"Vertical", {0, 1, 0}, PiF},     {"Zero", {0, 0, 0}, PiF},
        {"YIgnored", {1, 5, 1}, PiF / 4}, {"BackLeft", {-1, -2, -1}, -0.75f * PiF},
    };
    for (const TCase& C : Cases) EXPECT_NEAR(HeadingOfVec3(C.V), C.Want, 1e-6f) << C.Name;

    // A local engine with a fixed seed repeats the same draws on each run with a given standard
    // library, so a failure can be reproduced.
    std::mt19937 Rng(1401);
    // The range stops short of pi on both sides. At the seam, pi and -pi name the same direction,
    // and a result on the other side would differ from A by a whole turn.
    std::uniform_real_distribution<float> Angle(-3.1f, 3.1f);
    for (int I = 0; I < 200; ++I) {
        const float A = Angle(Rng);
        TA3f V;
        HeadingToVec3(V, A);
        EXPECT_EQ(V[1], 0.0f);
        EXPECT_NEAR(HeadingOfVec3(V), A, 2e-3f) << A;  // ArcCos near 0 and pi loses digits
    }
}

TEST(Vec3, ProjectAndRejectSplitAVectorAlongAUnitNormal) {
    std::mt19937 Rng(1402);
    std::uniform_real_distribution<float> U(-10, 10);
    for (int I = 0; I < 100; ++I) {
        TA3f A = {U(Rng), U(Rng), U(Rng)}, N = {U(Rng), U(Rng), U(Rng)}, Along, Across, Sum;
        // The split holds only for a unit N. With a longer or shorter one, the part taken out
        // along N would have the wrong size and Across would keep a component along N.
        NormaliseVec3(N);
        ProjectVec3To(Along, A, N);
        RejectVec3To(Across, A, N);
        EXPECT_NEAR(DotVec3(Across, N), 0.0f, 1e-4f);
        ExpectNear3(AddVec3To(Sum, Along, Across), A, 1e-5f, "Along + Across");
    }
}

TEST(Vec3, ArithmeticOperandOrder) {
    TA3f A = {1, 2, 3};
    // The next three calls form a chain, because each writes its result back into A. RevSub takes
    // A away from the second operand, 10 - 1 = 9, and leaves (9, 8, 7) for the next line.
    EXPECT_EQ(RevSubVec3(A, {10, 10, 10}), (TA3f{9, 8, 7}));
    // The offset is added before scaling: (9 - 7) * 2 = 4. Scaling first would give 9 * 2 - 7 =
    // 11.
    EXPECT_EQ(OffsetScaleVec3(A, -7, 2), (TA3f{4, 2, 0}));
    EXPECT_EQ(MAddVec3(A, {1, 1, 1}, 3), (TA3f{7, 5, 3}));
    TA3f R;
    EXPECT_EQ(LerpVec3To(R, {0, 0, 0}, {4, -8, 2}, 0.25f), (TA3f{1, -2, 0.5f}));
    EXPECT_EQ(LengthXZVec3({3, 100, 4}), 5.0f);
    EXPECT_EQ(DistSqVec3({1, 1, 1}, {2, 3, 4}), 14.0f);
    TA3x3f M = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 2}}};
    // The sum is 1 * (0, 1, 0) + 2 * (-1, 0, 0) + 3 * (0, 0, 2). Treating V as a column instead
    // would give (2, -1, 6), so the first two components tell the conventions apart.
    EXPECT_EQ(MulVec3Mat3x3To(R, {1, 2, 3}, M), (TA3f{-2, 1, 6}));  // V x M: rows weighted by V
}

TEST(Vec3, TheTwoPlaneFormsDifferInTheSignOfD) {
    // One form adds the fourth component to the dot product and the other subtracts it. A plane
    // stored for one must have that component negated before it is passed to the other.
    const TA4f Plane = {0, 1, 0, 2};
    EXPECT_EQ(PlaneDistVec3({5, 3, 5}, Plane), 5.0f);    // y + 2
    EXPECT_EQ(SpherePlaneDist({5, 3, 5}, Plane), 1.0f);  // y - 2
}

// -- Four-component vectors and quaternions --------------------------------------------------

TEST(Vec4, NormaliseToCopiesNearZeroVectors) {
    // The nines show that the destination really is written: a source too short to normalise is
    // copied over them, whereas the three-component version leaves its destination as it was.
    TA4f R = {9, 9, 9, 9};
    const TA4f Tiny = {3e-5f, 0, 0, 2e-5f};  // squared length 1.3e-9, below 1e-8
    EXPECT_EQ(NormaliseVec4To(R, Tiny), Tiny);
    NormaliseVec4To(R, {0, 3, 0, 4});
    EXPECT_NEAR(R[1], 0.6f, 1e-7f);
    EXPECT_NEAR(R[3], 0.8f, 1e-7f);
    TA4f Zero = {0, 0, 0, 0};
    EXPECT_EQ(NormaliseVec4(Zero), (TA4f{0, 0, 0, 0}));
    EXPECT_EQ(DistSqVec4({1, 2, 3, 4}, {0, 0, 0, 0}), 30.0f);
}

TEST(Quat, AxisAngleNormalisesTheAxisAndSurvivesAZeroAxis) {
    TA4f Q;
    // Half the angle is pi / 4, whose sine and cosine are both the root of 0.5. If the axis length
    // of 5 were not divided out, Q[2] would be about 3.54.
    AxisAngleToQuat({0, 0, 5}, Q, PiF / 2);
    EXPECT_NEAR(Q[2], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(Q[3], std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(Q[0], 0.0f);
    // A zero axis still gets the cosine of the half angle in w, about 0.878, with x, y and z at
    // zero. The result is therefore neither the identity nor of unit length.
    AxisAngleToQuat({0, 0, 0}, Q, 1.0f);
    EXPECT_EQ(Q[0], 0.0f);
    EXPECT_EQ(Q[1], 0.0f);
    EXPECT_EQ(Q[2], 0.0f);
    EXPECT_NEAR(Q[3], std::cos(0.5f), 1e-7f);
}

TEST(Quat, MulPutsBOnTheLeftAndMayWriteIntoEitherOperand) {
    // i then j: B A = j i = -k, so the product is (0, 0, -1, 0).
    const TA4f I = {1, 0, 0, 0}, J = {0, 1, 0, 0};
    TA4f R;
    EXPECT_EQ(MulQuatTo(I, J, R), (TA4f{0, 0, -1, 0}));
    // Swapping the operands flips the sign, since i and j anticommute, so this pair of checks
    // would expose a reversed order.
    EXPECT_EQ(MulQuatTo(J, I, R), (TA4f{0, 0, 1, 0}));

    const TA4f A = {0.1f, -0.7f, 0.3f, 0.6f}, B = {-0.5f, 0.2f, 0.4f, 0.74f};
    TA4f Want, A2 = A, B2 = B;
    MulQuatTo(A, B, Want);
    // Each call overwrites one of its own inputs, first the left argument and then the right,
    // which is why both work on copies. Exact equality shows that no term reads a component
    // already replaced.
    MulQuatTo(A2, B, A2);
    MulQuatTo(A, B2, B2);
    EXPECT_EQ(A2, Want);
    EXPECT_EQ(B2, Want);
}

// -- Two-component vectors ---------------------------------------------------------------------

TEST(Vec2, RoutinesAndZeroSafeNormalise) {
    TA2f R;
    EXPECT_EQ(Lerp2D(R, {0, 10}, {4, 2}, 0.5f), (TA2f{2, 6}));
    EXPECT_EQ(MAdd2D(R, {1, 1}, {2, -1}, 3), (TA2f{7, -2}));
    // R still holds (7, -2) from the line above, and subtracting the same vector must bring it to
    // zero.
    EXPECT_EQ(Dec2D(R, {7, -2}), (TA2f{0, 0}));
    EXPECT_EQ(Length2D({-3, 4}), 5.0f);
    EXPECT_EQ(DistSqVec2({1, 1}, {4, 5}), 25.0f);
    TA2f Zero = {0, 0}, V = {0, -2};
    EXPECT_EQ(NormaliseVec2(Zero), (TA2f{0, 0}));
    EXPECT_EQ(NormaliseVec2(V), (TA2f{0, -1}));
}

// -- Rectangles --------------------------------------------------------------------------------

TEST(Rect, TouchingRectanglesDoNotIntersect) {
    struct TCase { const char* Name; TRect A, B; bool Hit; TRect Want; };
    // Right and bottom edges are exclusive, so rectangles meeting at 10 share no pixel. An overlap
    // takes the larger left and top and the smaller right and bottom: for Overlap, max(0, 5),
    // max(0, -5), min(10, 15), min(10, 5) gives (5, 0, 10, 5).
    const TCase Cases[] = {
        {"TouchingSides", {0, 0, 10, 10}, {10, 0, 20, 10}, false, {0, 0, 0, 0}},
        {"TouchingTopBottom", {0, 0, 10, 10}, {0, 10, 10, 20}, false, {0, 0, 0, 0}},
        {"Apart", {0, 0, 10, 10}, {30, 30, 40, 40}, false, {0, 0, 0, 0}},
        {"Overlap", {0, 0, 10, 10}, {5, -5, 15, 5}, true, {5, 0, 10, 5}},
        {"Inside", {0, 0, 10, 10}, {2, 3, 4, 5}, true, {2, 3, 4, 5}},
        {"OnePixel", {0, 0, 10, 10}, {9, 9, 20, 20}, true, {9, 9, 10, 10}},
    };
    for (const TCase& C : Cases) {
        // Nonzero starting values prove that a miss clears the result to all zeros instead of
        // leaving the old rectangle in place.
        TRect R = {1, 2, 3, 4};
        EXPECT_EQ(IntersectRect(R, C.A, C.B), C.Hit) << C.Name;
        EXPECT_EQ(R.A(), C.Want.A()) << C.Name;
    }
    TRect A = {0, 0, 10, 10};
    EXPECT_TRUE(IntersectRect(A, A, {5, 5, 20, 20}));
    EXPECT_EQ(A.A(), (TA4i{5, 5, 10, 10}));
    EXPECT_EQ(RectArea(A), 25);
}

// -- Colours -----------------------------------------------------------------------------------

TEST(Colour, FloatToByteRoundsHalfToEvenAndKeepsTheLowByte) {
    struct TCase { const char* Name; float In; uint8_t Want; };
    // Inputs are multiplied by 255, rounded, and cut to eight bits with no clamping, so a value
    // just below 0 can come out as full brightness. Callers that may leave the range 0 to 1 must
    // clamp first.
    const TCase Cases[] = {
        {"Zero", 0.0f, 0},      {"One", 1.0f, 255},          {"Half", 0.5f, 128},  // 127.5 to the even 128
        {"Quarter", 0.25f, 64}, {"Two", 2.0f, 254},          // 510, low byte 254
        {"SlightlyNegative", -1.0f / 255, 255},             // -1, low byte 255
    };
    for (const TCase& C : Cases) {
        TA4b R4;
        Col4fToCol4b(R4, {C.In, 0, 0, C.In});
        EXPECT_EQ(R4[0], C.Want) << C.Name;
        EXPECT_EQ(R4[3], C.Want) << C.Name << " alpha";
        TA3b R3;
        Col3fToCol3b(R3, {0, C.In, 0});
        EXPECT_EQ(R3[1], C.Want) << C.Name << " 3-channel";
    }
}

TEST(Colour, PackedColoursKeepRedInTheLowByte) {
    const uint32_t Packed = 0x80FF3300u;  // R 0, G 0x33, B 0xFF, A 0x80
    TA4f F;
    Col4bToCol4f(F, Packed);
    EXPECT_EQ(F, (TA4f{0, 51 / 255.0f, 1, 128 / 255.0f}));
    TA3f F3 = {9, 9, 9};
    Col3bToCol3f(F3, Packed);
    EXPECT_EQ(F3, (TA3f{0, 51 / 255.0f, 1}));
    EXPECT_EQ(PackCol4b(UnpackCol4b(Packed)), Packed);
    EXPECT_EQ(UnpackCol4b(Packed), (TA4b{0, 0x33, 0xFF, 0x80}));
}

TEST(Colour, ScalingClampsOnlyWhereItSaysSo) {
    TA4b R4;
    MulCol4b(R4, 0xFF0A64C8u, {2, 0.5f, 0.25f, 1});  // bytes 200, 100, 10, 255
    EXPECT_EQ(R4, (TA4b{144, 50, 2, 255}));            // 400 wraps to 144; 2.5 rounds to 2
    TA3b R3;
    // The same 200 * 2 = 400 that wrapped to 144 above stops at 255 here.
    ScaleCol3bClamped(R3, 0x000A64C8u, 2);
    EXPECT_EQ(R3, (TA3b{255, 200, 20}));
    // The lower end is clamped too: -200 becomes 0, where keeping the low byte would give 56.
    ScaleCol3bClamped(R3, 0x000A64C8u, -1);
    EXPECT_EQ(R3, (TA3b{0, 0, 0}));
    TA3b C = {3, 5, 200};
    EXPECT_EQ(ScaleCol3b(C, 1.5f), (TA3b{4, 8, 44}));  // 4.5 to 4, 7.5 to 8, 300 wraps to 44
}

TEST(Colour, LerpAndDesaturate) {
    TA4b R4;
    EXPECT_EQ(LerpCol4b(R4, 0x00000000u, 0xFFFFFFFFu, 0.5f), (TA4b{128, 128, 128, 128}));
    EXPECT_EQ(LerpCol4b(R4, 0x11223344u, 0xFFFFFFFFu, 0), UnpackCol4b(0x11223344u));
    TA3b R3;
    EXPECT_EQ(LerpCol3b(R3, 0xFF000000u, 0x000000FFu, 0.25f), (TA3b{64, 0, 0}));  // 63.75; alpha ignored

    TA3f C = {1, 0, 0};
    EXPECT_NEAR(LumaCol3f({1, 1, 1}), 1.0f, 1e-6f);
    DesaturateCol3f(C, 1);
    ExpectNear3(C, {0.299f, 0.299f, 0.299f}, 1e-6f, "FullyGrey");
    TA3f Kept = {0.2f, 0.4f, 0.6f};
    EXPECT_EQ(DesaturateCol3f(Kept, 0), (TA3f{0.2f, 0.4f, 0.6f}));
    TA3b B = {255, 0, 0};
    EXPECT_EQ(DesaturateCol3b(B, 1), (TA3b{76, 76, 76}));  // luma 76.245
    // A fresh red is needed because the previous call overwrote B with grey. Halfway from 255 to
    // the luma 76.245 is 165.62, and halfway from 0 is 38.12.
    TA3b B2 = {255, 0, 0};
    EXPECT_EQ(DesaturateCol3b(B2, 0.5f), (TA3b{166, 38, 38}));  // 165.6, 38.1
}

TEST(Colour, HSVToRGBPicksTheSector) {
    struct TCase { const char* Name; TA3f HSV, RGB; };
    // Hue covers the full circle from 0 to 1 in six sectors, and a hue of exactly 1 must wrap to
    // the first. Orange has hue * 6 = 0.5, midway through the red to yellow sector, so green is
    // 0.8 * 0.5 = 0.4.
    const TCase Cases[] = {
        {"Grey", {0.3f, 0, 0.7f}, {0.7f, 0.7f, 0.7f}},
        {"Red", {0, 1, 1}, {1, 0, 0}},
        {"HueOneIsRedAgain", {1, 1, 1}, {1, 0, 0}},
        {"Yellow", {1.0f / 6, 1, 1}, {1, 1, 0}},
        {"Green", {1.0f / 3, 1, 1}, {0, 1, 0}},
        {"Cyan", {0.5f, 1, 1}, {0, 1, 1}},
        {"Blue", {2.0f / 3, 1, 1}, {0, 0, 1}},
        {"Magenta", {5.0f / 6, 1, 1}, {1, 0, 1}},
        {"PaleCyan", {0.5f, 0.5f, 1}, {0.5f, 1, 1}},
        {"Orange", {1.0f / 12, 1, 0.8f}, {0.8f, 0.4f, 0}},
    };
    for (const TCase& C : Cases) {
        TA3f R, R2;
        ExpectNear3(HSVToRGB(C.HSV, R), C.RGB, 1e-6f, C.Name);
        // The second routine must agree with the first exactly, not just within the tolerance used
        // against the table.
        EXPECT_EQ(HSVToRGB2(C.HSV, R2), R) << C.Name;
    }
}

TEST(Colour, RGBToHSVBreaksTiesTowardsRedThenGreen) {
    struct TCase { const char* Name; TA3f RGB, HSV; };
    // NearBlack has its brightest channel below 1/255, so hue and saturation are reported as 0
    // even though its darkest channel is 0. Rose has red as maximum and blue above green, which
    // makes the raw hue -0.5 / 6; adding one turn gives 11/12.
    const TCase Cases[] = {
        {"Grey", {0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
        {"NearBlack", {0.002f, 0.001f, 0}, {0, 0, 0.002f}},
        {"Red", {1, 0, 0}, {0, 1, 1}},
        {"RedGreenTieIsYellow", {1, 1, 0}, {1.0f / 6, 1, 1}},
        {"GreenBlueTieIsCyan", {0, 1, 1}, {0.5f, 1, 1}},
        {"RedBlueTieIsMagenta", {1, 0, 1}, {5.0f / 6, 1, 1}},
        {"Blue", {0, 0, 0.5f}, {2.0f / 3, 1, 0.5f}},
        {"Rose", {1, 0, 0.5f}, {11.0f / 12, 1, 1}},
    };
    for (const TCase& C : Cases) {
        TA3f R;
        ExpectNear3(RGBToHSV(C.RGB, R), C.HSV, 1e-6f, C.Name);
    }
}

TEST(Colour, HSVRoundTripsRandomColours) {
    std::mt19937 Rng(1403);
    std::uniform_real_distribution<float> U(0, 1);
    for (int I = 0; I < 500; ++I) {
        const TA3f C = {U(Rng), U(Rng), U(Rng)};
        TA3f HSV, Back;
        RGBToHSV(C, HSV);
        HSVToRGB(HSV, Back);
        // Below the 1/255 thresholds the hue (or everything) is dropped on purpose.
        const float Tol = HSV[1] < 1.0f / 255 || HSV[2] < 1.0f / 255 ? 1.0f / 255 : 2e-6f;
        // Dropping the hue turns the colour grey at its brightest channel. The other channels then
        // move by at most saturation times value, which is below 1/255 when either one is.
        ExpectNear3(Back, C, Tol, "RoundTrip");
    }
}

TEST(Colour, SRGBTransferCurves) {
    TA3f C = {0, 0.04045f, 1};
    SRGBToLinearCol3f(C);
    EXPECT_EQ(C[0], 0.0f);
    EXPECT_NEAR(C[1], 0.04045f / 12.92f, 1e-9f);  // the linear piece still covers the threshold
    EXPECT_NEAR(C[2], 1.0f, 1e-6f);
    TA3f Mid = {0.5f, 0.5f, 0.5f};
    EXPECT_NEAR(SRGBToLinearCol3f(Mid)[0], 0.214041f, 1e-5f);

    TA3f S;
    LinearToSRGBCol3fTo(S, {0.0031308f, 0.214041f, 1});
    EXPECT_NEAR(S[0], 0.0031308f * 12.92f, 1e-8f);
    EXPECT_NEAR(S[1], 0.5f, 1e-5f);
    EXPECT_NEAR(S[2], 1.0f, 1e-6f);

    // A step of 1/64 is exact in binary, so the loop lands on 1 precisely and covers both ends as
    // well as both pieces of the curve.
    for (float X = 0; X <= 1; X += 1.0f / 64) {
        TA3f V = {X, X, X};
        SRGBToLinearCol3f(V);
        // Source and destination are the same vector, so this also checks conversion in place.
        LinearToSRGBCol3fTo(V, V);
        EXPECT_NEAR(V[0], X, 2e-6f) << X;
    }
}

// -- Double precision --------------------------------------------------------------------------

TEST(VecD, WidensComputesAndNarrows) {
    const float Src[4] = {0.1f, -2, 3.5f, 1e-30f};
    double Dst[4] = {};
    SinglesToDoubles(Src, Dst, 4);
    for (int I = 0; I < 4; ++I) EXPECT_EQ(Dst[I], double(Src[I]));

    TA4d Plane;
    Vec4fToVec4d({0, 1, 0, 0.1f}, Plane);
    // Widening keeps the rounding error already in the float. The result is double(0.1f), about
    // 0.1000000015, and comparing with 0.1 would fail.
    EXPECT_EQ(Plane[3], double(0.1f));

    TA3d A = {1, 2, 3}, B = {4, 6, 3}, R;
    EXPECT_EQ(DistSqVec3d(A, B), 25.0);
    EXPECT_EQ(DotVec3d(A, B), 4.0 + 12 + 9);
    EXPECT_EQ(LengthSqVec3d(A), 14.0);
    EXPECT_EQ(SubVec3dTo(R, B, A), (TA3d{3, 4, 0}));
    EXPECT_EQ(ScaleVec3dTo(R, A, 0.5), (TA3d{0.5, 1, 1.5}));
    EXPECT_EQ(MAddVec3dTo(R, A, B, 2), (TA3d{9, 14, 9}));
    // This form accumulates into R, so it depends on the (9, 14, 9) left by the line above: 9 - 1,
    // 14 - 2, 9 - 3.
    EXPECT_EQ(MAddVec3d(R, A, -1), (TA3d{8, 12, 6}));
    EXPECT_EQ(LerpVec3dTo(R, A, B, 0.5), (TA3d{2.5, 4, 3}));
    EXPECT_EQ(NegateVec3d(R), (TA3d{-2.5, -4, -3}));

    TA3f F;
    // All three values lie within float range, so narrowing only rounds them, and they match the
    // float constants exactly.
    Vec3dToVec3f({0.1, 1e30, -1.0 / 3}, F);
    EXPECT_EQ(F, (TA3f{0.1f, 1e30f, -1.0f / 3}));
}

}  // namespace
