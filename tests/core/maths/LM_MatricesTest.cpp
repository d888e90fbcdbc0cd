// Transforms, inverses, rotations, projections and tetrahedral weights.
#include "core/maths/LM_Math.h"
#include "core/maths/LM_Matrices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Many callers pass a maths call as Got, relying on it to return the result it has just written. A
// Tol of 0 demands equal values, and What names the operation when a component fails.
void ExpectNear3(const TA3f& Got, const TA3f& Want, float Tol, const char* What) {
    for (int I = 0; I < 3; ++I) EXPECT_NEAR(Got[I], Want[I], Tol) << What << " component " << I;
}

// Rows and Cols are deduced from the arguments, so the same helper serves 3x3, 4x3 and 4x4
// matrices.
template <size_t Rows, size_t Cols>
void ExpectNearMat(const std::array<std::array<float, Cols>, Rows>& Got,
                   const std::array<std::array<float, Cols>, Rows>& Want, float Tol, const char* What) {
    for (size_t R = 0; R < Rows; ++R)
        for (size_t C = 0; C < Cols; ++C) EXPECT_NEAR(Got[R][C], Want[R][C], Tol) << What << " [" << R << "][" << C << "]";
}

// Seeded sources of random vectors, unit axes, rotations and transforms.
class TRandomMaths {
public:
    // Each test builds its own generator with its own seed, so running or reordering other tests
    // doesn't change its draws. The standard fixes the output of mt19937 but not that of the
    // distribution, so values may differ between standard libraries.
    explicit TRandomMaths(unsigned Seed) : Rng(Seed) {}
    float Uniform(float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(Rng); }
    // A braced list is evaluated from left to right, so x, y and z take their draws in a fixed
    // order.
    TA3f Vec(float Range = 10) { return {Uniform(-Range, Range), Uniform(-Range, Range), Uniform(-Range, Range)}; }
    TA3f UnitVec() {
        for (;;) {
            TA3f V = Vec(1);
            // Keeping only points inside the unit ball makes the directions uniform; normalising
            // every point of the cube would favour its corners. (0.9, 0.9, 0.9) has squared length
            // 2.43 and is redrawn. The lower bound keeps the division away from a length near
            // zero. About half of the draws pass, so the loop ends quickly.
            if (LengthSqVec3(V) > 0.01f && LengthSqVec3(V) <= 1) return NormaliseVec3(V);
        }
    }
    TA4f Quat(float MaxAngle = PiF) {
        TA4f Q;
        // The compiler may evaluate UnitVec() and Uniform() in either order, so one seed can give
        // different quaternions on different compilers. Tests must hold for any draw and not rely
        // on particular values.
        return AxisAngleToQuat(UnitVec(), Q, Uniform(-MaxAngle, MaxAngle));
    }
    // Rows 0 to 2 are a pure rotation and row 3 is the translation. The tests that invert a 4x3
    // matrix take it from here, because a transpose undoes the 3x3 part only when its rows are
    // orthonormal.
    TA4x3f Rigid() {
        TA3x3f M;
        QuatToMat3x3(M, Quat());
        return {M[0], M[1], M[2], Vec()};
    }
    // The rows are unrelated vectors, so the matrix may scale, shear, mirror or be almost
    // singular. Use it for products, not where a rigid inverse is taken.
    TA4x3f Affine() { return {Vec(2), Vec(2), Vec(2), Vec()}; }

private:
    std::mt19937 Rng;
};

// -- Transforming and combining ------------------------------------------------------------------

TEST(Mat4x3, TransformMapsPointsAndRotateMapsDirections) {
    // Vectors are rows, so the result is x row0 + y row1 + z row2 + row3. For (1, 2, 3) that is
    // (0, 1, 0) + (-2, 0, 0) + (0, 0, 6) = (-2, 1, 6), and the translation makes it (8, 21, 36).
    const TA4x3f M = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 2}, {10, 20, 30}}};
    TA3f R;
    EXPECT_EQ(TransformVec3(R, {1, 2, 3}, M), (TA3f{8, 21, 36}));
    EXPECT_EQ(RotateVec3(R, {1, 2, 3}, M), (TA3f{-2, 1, 6}));
    TA4f V = {1, 2, 3, 1};
    EXPECT_EQ(TransformVec4Mat4x3(R, V, M), (TA3f{8, 21, 36}));
    // w scales only the translation: (-2, 1, 6) + 0.5 x (10, 20, 30) = (3, 11, 21).
    V[3] = 0.5f;
    EXPECT_EQ(TransformVec4Mat4x3(R, V, M), (TA3f{3, 11, 21}));
    TA2f R2;
    EXPECT_EQ(TransformVec2Mat4x3(R2, {1, 2}, M), (TA2f{8, 21}));

    // The second matrix is the identity, so the expected difference is the first transform minus
    // the second: (8, 21, 36) - (1, 2, 3) = (7, 19, 33).
    const TA4x3f Pair[2] = {M, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}}};
    EXPECT_EQ(TransformVec4DiffMat4x3(R, {1, 2, 3, 1}, Pair), (TA3f{7, 19, 33}));

    TA4x4f M4;
    Mat4x3ToMat4x4(M4, M);
    EXPECT_EQ(M4[3], (TA4f{10, 20, 30, 1}));
    EXPECT_EQ(M4[1], (TA4f{-1, 0, 0, 0}));
    EXPECT_EQ(TransformVec3Mat4x4(R, {1, 2, 3}, M4), (TA3f{8, 21, 36}));
}

TEST(Mat4x3, MulAppliesAFirstThenB) {
    TRandomMaths Rand(1421);
    for (int I = 0; I < 100; ++I) {
        const TA4x3f A = Rand.Affine(), B = Rand.Affine();
        const TA3f P = Rand.Vec();
        TA3f ViaA, Twice, Once, Safe;
        TransformVec3(Twice, TransformVec3(ViaA, P, A), B);
        TA4x3f AB, BA;
        TransformVec3(Once, P, MulMat4x3(AB, A, B));
        // Components can reach about 70 after A and about 430 after B, where neighbouring floats
        // are some 3e-5 apart; hence a looser tolerance than for the unit-sized checks.
        ExpectNear3(Once, Twice, 1e-3f, "MulMat4x3");
        TransformVec3(Safe, P, MulMat4x3Safe(BA, B, A));  // Safe puts its second operand first
        ExpectNear3(Safe, Twice, 1e-3f, "MulMat4x3Safe");

        // The result may be either operand.
        TA4x3f RA = A, RB = B;
        // Equality is exact because an aliased call must do the same arithmetic as the separate
        // one. Writing a result row before its inputs are fully read would change later elements.
        EXPECT_EQ(MulMat4x3(RA, RA, B), AB);
        EXPECT_EQ(MulMat4x3(RB, A, RB), AB);
        // The two calls above overwrote both copies, so they are restored before the Safe variant
        // is tried.
        RA = A, RB = B;
        EXPECT_EQ(MulMat4x3Safe(RA, B, RA), AB);
        EXPECT_EQ(MulMat4x3Safe(RB, RB, A), AB);
    }
}

TEST(Mat4x3, RigidInverseRoundTrips) {
    TRandomMaths Rand(1422);
    for (int I = 0; I < 100; ++I) {
        const TA4x3f M = Rand.Rigid();
        const TA3f P = Rand.Vec();
        TA4x3f Inv, Both;
        InvertMat4x3(Inv, M);
        // Both orders are checked. With M first, its translation is rotated back by Inv and has to
        // cancel against the translation of Inv, so a wrong row 3 shows up here even if the
        // rotation part is right.
        ExpectNearMat(MulMat4x3(Both, M, Inv), IdentityMat4x3, 1e-5f, "M x Inv");
        ExpectNearMat(MulMat4x3(Both, Inv, M), IdentityMat4x3, 1e-5f, "Inv x M");

        TA3f Out, Back, ViaInv;
        TransformVec3(Out, P, M);
        ExpectNear3(InvTransformVec3(Back, Out, M), P, 1e-5f, "InvTransformVec3");
        ExpectNear3(TransformVec3(ViaInv, Out, Inv), P, 1e-5f, "TransformVec3 by the inverse");
        RotateVec3(Out, P, M);
        ExpectNear3(InvRotateVec3(Back, Out, M), P, 1e-5f, "InvRotateVec3");
    }
}

TEST(Mat4x3, MulInvUndoesARigidTransformAfterB) {
    TRandomMaths Rand(1423);
    for (int I = 0; I < 100; ++I) {
        const TA4x3f A = Rand.Rigid(), B = Rand.Affine();
        const TA3f P = Rand.Vec();
        TA3f ViaB, Want, Got, Got2;
        // The reference path sends P through B and then through the inverse of A. MulMat4x3Inv(R,
        // A, B) is therefore B followed by A's inverse, although A comes first in the argument
        // list.
        InvTransformVec3(Want, TransformVec3(ViaB, P, B), A);
        // R2 starts as B because the Safe call below reads it as an operand and writes its result
        // into it.
        TA4x3f R, R2 = B;
        TransformVec3(Got, P, MulMat4x3Inv(R, A, B));
        ExpectNear3(Got, Want, 1e-4f, "MulMat4x3Inv");
        TransformVec3(Got2, P, MulMat4x3InvSafe(R2, A, R2));
        ExpectNear3(Got2, Want, 1e-4f, "MulMat4x3InvSafe into B");

        const TA3x3f B3 = {B[0], B[1], B[2]};
        TA3x3f Rot;
        InvRotateMat3x3(Rot, A, B3);
        // The translation doesn't enter rows 0 to 2 of a product, so the 3x3 routine has to agree
        // with the upper part of R.
        for (int Row = 0; Row < 3; ++Row) ExpectNear3(Rot[Row], R[Row], 1e-5f, "InvRotateMat3x3");
    }
}

TEST(Mat3x3, ScaleAxesActsAfterTheRotation) {
    TA3x3f M;
    QuatToMat3x3(M, TRandomMaths(1424).Quat());
    const TA3x3f Plain = M;
    // With row vectors, a scale that acts after the rotation multiplies the columns of M: output x
    // is doubled whatever the input direction. Scaling the rows instead would stretch the input
    // before it is turned.
    ScaleMat3x3Axes(M, {2, 3, 4});
    TA3f V = {1, -2, 0.5f}, Rotated, Scaled;
    MulVec3Mat3x3To(Rotated, V, Plain);
    MulVec3Mat3x3To(Scaled, V, M);
    ExpectNear3(Scaled, {Rotated[0] * 2, Rotated[1] * 3, Rotated[2] * 4}, 1e-5f, "ScaleMat3x3Axes");
    ScaleMat3x3(M, 0.5f);
    MulVec3Mat3x3To(Scaled, V, M);
    // The uniform 0.5 comes on top of the axis scales already in M: 2, 3 and 4 become 1, 1.5 and
    // 2.
    ExpectNear3(Scaled, {Rotated[0], Rotated[1] * 1.5f, Rotated[2] * 2}, 1e-5f, "ScaleMat3x3");
}

// -- 4 x 4 matrices ------------------------------------------------------------------------------

TEST(Mat4x4, ProductsTransposeAndVectorOrder) {
    const TA4x4f A = {{{1, 2, 0, 0}, {0, 1, 0, 3}, {4, 0, 1, 0}, {0, 0, 2, 1}}};
    const TA4x4f B = {{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}}};  // swaps x,y and z,w
    TA4x4f R;
    // Multiplying by B on the right swaps columns 0 with 1 and 2 with 3: row 1 of A, (0, 1, 0, 3),
    // becomes (1, 0, 3, 0). The entries are small whole numbers, so exact comparison is valid.
    const TA4x4f AB = {{{2, 1, 0, 0}, {1, 0, 3, 0}, {0, 4, 0, 1}, {0, 0, 1, 2}}};
    EXPECT_EQ(MulMat4x4(R, A, B), AB);
    EXPECT_EQ(MulMat4x4Safe(R, B, A), AB);
    TA4x4f RA = A;
    EXPECT_EQ(MulMat4x4(RA, RA, B), AB);
    TA4x4f RB = B;
    EXPECT_EQ(MulMat4x4(RB, A, RB), AB);

    TA4f V;
    EXPECT_EQ(MulVec4Mat4x4(V, {1, 0, 0, 0}, A), (TA4f{1, 2, 0, 0}));  // row 0
    // The matrix is still the last argument; only the side on which the vector multiplies differs
    // from the call above. A isn't symmetric, so mixing up the two gives a visibly different
    // result.
    EXPECT_EQ(MulMat4x4Vec4(V, {1, 0, 0, 0}, A), (TA4f{1, 0, 4, 0}));  // column 0
    TA4x4f T = A;
    TransposeMat4x4(T);
    EXPECT_EQ(T[0], (TA4f{1, 0, 4, 0}));
    EXPECT_EQ(TransposeMat4x4(T), A);

    Vec3x4ToVec4x4(R, {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 0}}});
    EXPECT_EQ(R[1], (TA4f{4, 5, 6, 1}));
    // Each row is widened as a point with w = 1, even an all-zero one. Mat4x3ToMat4x4 differs: it
    // gives the three axis rows w = 0.
    EXPECT_EQ(R[3], (TA4f{0, 0, 0, 1}));
}

TEST(Mat4x4, InvertGivesTheInverseAndMayOverwriteItsInput) {
    TRandomMaths Rand(1425);
    for (int I = 0; I < 100; ++I) {
        TA4x4f M;
        for (TA4f& Row : M) Row = {Rand.Uniform(-2, 2), Rand.Uniform(-2, 2), Rand.Uniform(-2, 2), Rand.Uniform(-2, 2)};
        for (int D = 0; D < 4; ++D) M[D][D] += 5;  // keeps the random matrix well conditioned
        TA4x4f Inv, Prod, InPlace = M;
        InvertMat4x4(Inv, M);
        ExpectNearMat(MulMat4x4(Prod, M, Inv), IdentityMat4x4, 1e-5f, "M x Inv");
        EXPECT_EQ(InvertMat4x4(InPlace, InPlace), Inv);
    }
}

TEST(Mat4x4, InvertPivotsOnTheLastRowThatBeatsTheDiagonal) {
    // First column (0, 0, 5, 3): rows 2 and 3 both beat the zero diagonal and row 3 is taken.
    // Pivoting on row 3 keeps every step exact for this matrix and gives its dyadic inverse to
    // the bit; pivoting on the larger 5 of row 2 divides by 5 and lands one rounding away.
    const TA4x4f M = {{{0, 0, 1, 4}, {0, 0, -2, 0}, {5, 1, 4, 2}, {3, -1, -2, -4}}};
    // Row 0 of the product M x Want confirms the values: 1 x (0, -0.5, 0, 0) + 4 x (0.25, 0.125,
    // 0, 0) = (1, 0, 0, 0). A zero here also matches -0, since the comparison is by value.
    const TA4x4f Want = {{{0.0625f, 0.15625f, 0.125f, 0.125f},
                          {-0.8125f, 0.96875f, 0.375f, -0.625f},
                          {0, -0.5f, 0, 0},
                          {0.25f, 0.125f, 0, 0}}};
    TA4x4f Inv;
    EXPECT_EQ(InvertMat4x4(Inv, M), Want);
}

// -- Rotations -----------------------------------------------------------------------------------

TEST(Rotation, ElementaryTurnsAreCounterClockwise) {
    TA3x3f M;
    TA3f R;
    // The angles are passed in the order x, y, z, whatever order the turns are applied in.
    EulerToMat3x3(M, 0, 0, HalfPiF);  // about z: x goes to y
    ExpectNear3(MulVec3Mat3x3To(R, {1, 0, 0}, M), {0, 1, 0}, 1e-7f, "Rz");
    EulerToMat3x3(M, HalfPiF, 0, 0);  // about x: y goes to z
    ExpectNear3(MulVec3Mat3x3To(R, {0, 1, 0}, M), {0, 0, 1}, 1e-7f, "Rx");
    EulerToMat3x3(M, 0, HalfPiF, 0);  // about y: z goes to x
    ExpectNear3(MulVec3Mat3x3To(R, {0, 0, 1}, M), {1, 0, 0}, 1e-7f, "Ry");
    RotateVec3AxisAngle(R, {1, 0, 0}, {0, 0, 1}, HalfPiF);
    ExpectNear3(R, {0, 1, 0}, 1e-7f, "RotateVec3AxisAngle");
}

TEST(Rotation, EulerTurnsAboutXThenZThenY) {
    TRandomMaths Rand(1426);
    for (int I = 0; I < 100; ++I) {
        const float AX = Rand.Uniform(-PiF, PiF), AY = Rand.Uniform(-PiF, PiF), AZ = Rand.Uniform(-PiF, PiF);
        const TA3f V = Rand.Vec(1);
        // Want is both input and output of the three calls below, so RotateVec3AxisAngle must
        // accept the same vector for both.
        TA3f Want = V, Got;
        RotateVec3AxisAngle(Want, Want, {1, 0, 0}, AX);
        RotateVec3AxisAngle(Want, Want, {0, 0, 1}, AZ);
        RotateVec3AxisAngle(Want, Want, {0, 1, 0}, AY);
        TA3x3f M;
        EulerToMat3x3(M, AX, AY, AZ);
        ExpectNear3(MulVec3Mat3x3To(Got, V, M), Want, 1e-5f, "Euler");

        // Pitch-yaw is the same rotation without the z turn, and its row 2 faces the yaw heading.
        TA3x3f PY, E;
        PitchYawToMat3x3(PY, AX, AY);
        ExpectNearMat(PY, EulerToMat3x3(E, AX, AY, 0), 1e-6f, "PitchYaw");
        PitchYawToMat3x3(PY, 0, AY);
        // Row 2 is the image of (0, 0, 1), which for a pure yaw is (sin AY, 0, cos AY). Heading is
        // thus measured from +z towards +x: a yaw of pi/2 gives (1, 0, 0) and heading pi/2.
        EXPECT_NEAR(HeadingOfVec3(PY[2]), AY, 1e-3f);
    }
}

TEST(Rotation, AxisAngleMatrixTurnsByMinusTheAngle) {
    TRandomMaths Rand(1427);
    for (int I = 0; I < 100; ++I) {
        const TA3f Axis = Rand.UnitVec(), V = Rand.Vec(1);
        const float Angle = Rand.Uniform(-PiF, PiF);
        TA3x3f M;
        AxisAngleToMat3x3(M, Axis, Angle);
        TA3f Got, Want;
        // The negated angle is the point of this test: a quarter turn about z through
        // AxisAngleToMat3x3 takes x to -y, while RotateVec3AxisAngle and the quaternion route take
        // it to +y. Replacing one route by the other requires flipping the angle.
        RotateVec3AxisAngle(Want, V, Axis, -Angle);
        ExpectNear3(MulVec3Mat3x3To(Got, V, M), Want, 1e-5f, "AxisAngleToMat3x3");
        EXPECT_NEAR(DotVec3(Got, Axis), DotVec3(V, Axis), 1e-5f);  // the axis component is kept
    }
}

TEST(Rotation, QuatMatrixTurnsByTheQuaternion) {
    TRandomMaths Rand(1428);
    for (int I = 0; I < 100; ++I) {
        const TA3f Axis = Rand.UnitVec(), V = Rand.Vec(1);
        const float Angle = Rand.Uniform(-PiF, PiF);
        TA4f Q;
        TA3x3f M;
        // The output sits in the middle of AxisAngleToQuat's arguments: axis, result, angle.
        QuatToMat3x3(M, AxisAngleToQuat(Axis, Q, Angle));
        TA3f Got, Want;
        RotateVec3AxisAngle(Want, V, Axis, Angle);
        ExpectNear3(MulVec3Mat3x3To(Got, V, M), Want, 1e-5f, "QuatToMat3x3");
    }
}

TEST(Rotation, QuatCompositionMatchesMatrixComposition) {
    TRandomMaths Rand(1429);
    for (int I = 0; I < 100; ++I) {
        const TA4f A = Rand.Quat(), B = Rand.Quat();
        TA4f AB;
        // MulQuatTo takes its result last, unlike the matrix products. Comparing the matrices
        // afterwards avoids the sign question, because a quaternion and its negative give the same
        // matrix.
        MulQuatTo(A, B, AB);  // A first, then B
        TA3x3f MA, MB, MAB;
        QuatToMat3x3(MA, A);
        QuatToMat3x3(MB, B);
        QuatToMat3x3(MAB, AB);
        const TA4x3f A43 = {MA[0], MA[1], MA[2], {0, 0, 0}}, B43 = {MB[0], MB[1], MB[2], {0, 0, 0}};
        TA4x3f Product;
        MulMat4x3(Product, A43, B43);
        for (int Row = 0; Row < 3; ++Row) ExpectNear3(MAB[Row], Product[Row], 1e-5f, "MulQuatTo vs MulMat4x3");
    }
}

// Q and -Q are the same rotation.
void ExpectSameQuat(const TA4f& Got, const TA4f& Want, float Tol, const char* What) {
    // A negative dot product means Got is on the opposite side of the sphere, so it is flipped
    // first: (0, 0, 0, -1) against (0, 0, 0, 1) gives -1 and then matches.
    const float Sign = DotVec4(Got, Want) < 0 ? -1.0f : 1.0f;
    for (int I = 0; I < 4; ++I) EXPECT_NEAR(Sign * Got[I], Want[I], Tol) << What << " component " << I;
}

TEST(Rotation, MatrixToQuatRoundTripsIncludingNearHalfTurns) {
    TRandomMaths Rand(1430);
    // The trace of a rotation matrix is 1 + 2 cos(angle). It is about 0.17 at -2.0 but -0.98 at
    // 3.0, so the first three angles have a positive trace and the last four a negative one. Near
    // pi the scalar part is close to zero and can't serve as a divisor.
    const float Angles[] = {0.0f, 0.3f, -2.0f, 3.0f, PiF - 1e-3f, PiF, -PiF + 1e-4f};
    for (int I = 0; I < 60; ++I) {
        for (float Angle : Angles) {
            TA4f Q, Back;
            AxisAngleToQuat(Rand.UnitVec(), Q, Angle);
            TA3x3f M;
            QuatToMat3x3(M, Q);
            Mat3x3ToQuat(Back, M);
            ExpectSameQuat(Back, Q, 1e-5f, "Mat3x3ToQuat");
        }
    }
    // Half turns about each axis reach every branch of the negative-trace path.
    const TA3f Axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // A half turn about x has the diagonal (1, -1, -1), so the trace is -1 and x is the largest
    // entry; the other two axes move that largest entry to y and z.
    for (const TA3f& Axis : Axes) {
        TA4f Q, Back;
        TA3x3f M;
        QuatToMat3x3(M, AxisAngleToQuat(Axis, Q, PiF));
        ExpectSameQuat(Mat3x3ToQuat(Back, M), Q, 1e-6f, "HalfTurn");
    }
}

void ExpectOrthonormalBasis(const TA3x3f& M, const TA3f& Dir, const char* What) {
    // The tolerance of 0 requires row 2 to be Dir itself, not a renormalised copy that differs in
    // the last bit.
    ExpectNear3(M[2], Dir, 0, What);
    for (int I = 0; I < 3; ++I) {
        EXPECT_NEAR(LengthVec3(M[I]), 1.0f, 1e-5f) << What << " row " << I;
        EXPECT_TRUE(std::isfinite(M[I][0]) && std::isfinite(M[I][1]) && std::isfinite(M[I][2])) << What;
    }
    EXPECT_NEAR(DotVec3(M[0], M[1]), 0.0f, 1e-5f) << What;
    EXPECT_NEAR(DotVec3(M[0], M[2]), 0.0f, 1e-5f) << What;
    EXPECT_NEAR(DotVec3(M[1], M[2]), 0.0f, 1e-5f) << What;
    TA3f X;
    // Unit length and right angles also hold for a mirrored basis; only the cross product tells
    // the two apart.
    ExpectNear3(CrossVec3To(X, M[1], M[2]), M[0], 1e-5f, What);  // right-handed
}

TEST(Rotation, BasisFromDirIsOrthonormalEvenForVerticalDirections) {
    TRandomMaths Rand(1431);
    for (int I = 0; I < 200; ++I) {
        const TA3f Dir = Rand.UnitVec();
        TA3x3f M;
        BasisFromDir(M, Dir);
        ExpectOrthonormalBasis(M, Dir, "Random");
        // Close to the vertical, the up axis is almost parallel to Dir and gives no stable
        // horizontal row, so these two properties are required only away from it. The remaining
        // draws still get the orthonormality check.
        if (std::fabs(Dir[1]) < 0.99f) {
            EXPECT_NEAR(M[0][1], 0.0f, 1e-6f) << "row 0 stays horizontal";
            EXPECT_GT(M[1][1], 0.0f) << "row 1 leans up";
        }
    }
    // A camera straight above or below its target; and almost so, on both sides of the switch.
    const float Tilt = 1e-4f, Tiny = 1e-3f;
    // Tilt squared is 1e-8, less than half a float step below 1, so that y rounds to exactly 1
    // while z remains 1e-4. With Tiny, y stays just short of -1.
    const TA3f Vertical[] = {{0, 1, 0}, {0, -1, 0}, {0, std::sqrt(1 - Tilt * Tilt), Tilt},
                             {Tiny, -std::sqrt(1 - Tiny * Tiny), 0}};
    for (const TA3f& Dir : Vertical) {
        TA3x3f M;
        BasisFromDir(M, Dir);
        ExpectOrthonormalBasis(M, Dir, "Vertical");
    }
}

// -- Projections ---------------------------------------------------------------------------------

// Clip-space depth (z / w) of a view-space point.
float ProjectedDepth(const TA4x4f& M, float ViewZ) {
    // The view looks along -z, so points in front have a negative ViewZ. Depth doesn't depend on x
    // and y, which can stay zero.
    TA4f Clip;
    MulVec4Mat4x4(Clip, {0, 0, ViewZ, 1}, M);
    return Clip[2] / Clip[3];
}

TEST(Projection, FrustumWithFarZeroIsInfinite) {
    const float N = 0.5f;
    TA4x4f M;
    FrustumMat4x4(M, -1, 1, -0.75f, 0.75f, N, 0);
    EXPECT_EQ(M[2][2], -1.0f);  // element 10
    EXPECT_EQ(M[3][2], -2 * N);  // element 14
    EXPECT_EQ(M[2][3], -1.0f);  // element 11
    EXPECT_EQ(M[3][3], 0.0f);
    EXPECT_NEAR(ProjectedDepth(M, -N), -1.0f, 1e-6f);
    // With these elements the depth is (1e6 - 1) / 1e6, just below 1. A much larger distance such
    // as 1e8 would round to exactly 1 and fail the strict comparison.
    EXPECT_LT(ProjectedDepth(M, -1e6f), 1.0f);  // never beyond the far plane

    FrustumMat4x4(M, -1, 1, -0.75f, 0.75f, N, 100);
    EXPECT_NEAR(ProjectedDepth(M, -N), -1.0f, 1e-6f);
    EXPECT_NEAR(ProjectedDepth(M, -100), 1.0f, 1e-5f);
    EXPECT_EQ(M[0][0], 2 * N / 2);
    EXPECT_EQ(M[1][1], 2 * N / 1.5f);
}

TEST(Projection, PerspectiveOffsetShiftsTheImageByPixels) {
    TA4x4f M;
    PerspectiveMat4x4(M, {0.1f, 50}, {0, 0}, 60, 1.5f, {640, 480});
    EXPECT_EQ(M[2][0], 0.0f);  // element 8
    EXPECT_EQ(M[2][1], 0.0f);  // element 9
    // 1 / tan(30 degrees) shows that the 60 is the full vertical angle in degrees; the aspect
    // ratio then narrows only the x scale.
    EXPECT_NEAR(M[1][1], 1 / std::tan(PiF / 6), 1e-5f);
    EXPECT_NEAR(M[0][0], M[1][1] / 1.5f, 1e-5f);

    PerspectiveMat4x4(M, {0.1f, 50}, {1, 0}, 60, 1, {2, 2});
    // Clip space is 2 wide, so one pixel of a 2-pixel view is a shift of 1. Clip w is -z, so an
    // element of -1 adds exactly w to clip x, which is +1 after the divide.
    EXPECT_NEAR(M[2][0], -1.0f, 1e-6f);

    // Any point lands Offset pixels further right and up, at any depth.
    const TA2i View = {640, 480};
    const TA2f Offset = {12, -7};
    TA4x4f Plain, Shifted;
    PerspectiveMat4x4(Plain, {0.1f, 0}, {0, 0}, 70, 4.0f / 3, View);
    PerspectiveMat4x4(Shifted, {0.1f, 0}, Offset, 70, 4.0f / 3, View);
    TRandomMaths Rand(1432);
    for (int I = 0; I < 50; ++I) {
        // z stays at or below -1, so w is at least 1 and the divisions below are well behaved.
        const TA4f P = {Rand.Uniform(-5, 5), Rand.Uniform(-5, 5), Rand.Uniform(-50, -1), 1};
        TA4f A, B;
        MulVec4Mat4x4(A, P, Plain);
        MulVec4Mat4x4(B, P, Shifted);
        // Multiplying a clip-space difference by half the view size turns it into pixels, as the
        // range from -1 to 1 spans the whole view.
        EXPECT_NEAR((B[0] / B[3] - A[0] / A[3]) * View[0] / 2, Offset[0], 1e-3f);
        EXPECT_NEAR((B[1] / B[3] - A[1] / A[3]) * View[1] / 2, Offset[1], 1e-3f);
    }
}

TEST(Projection, OrthoMapsTheBoxOntoTheClipCube) {
    TA4x4f M;
    OrthoMat4x4(M, {-2, 1, -30}, {6, 5, -10});
    struct TCase { const char* Name; TA3f P; TA3f Want; };
    const TCase Cases[] = {
        {"MaxCorner", {6, 5, -10}, {1, 1, -1}},  // the near face (Max.z) goes to depth -1
        {"MinCorner", {-2, 1, -30}, {-1, -1, 1}},
        {"Centre", {2, 3, -20}, {0, 0, 0}},
    };
    for (const TCase& C : Cases) {
        TA4f Clip;
        MulVec4Mat4x4(Clip, {C.P[0], C.P[1], C.P[2], 1}, M);
        // An orthographic projection leaves w at 1, so the clip coordinates can be compared
        // without a divide.
        EXPECT_EQ(Clip[3], 1.0f) << C.Name;
        ExpectNear3({Clip[0], Clip[1], Clip[2]}, C.Want, 1e-6f, C.Name);
    }
}

TEST(Projection, ViewRegionStretchesThePixelRegionOverTheClipRange) {
    TA4x4f M;
    ExpectNearMat(ViewRegionMat4x4(M, {800, 600}, {0, 0, 800, 600}), IdentityMat4x4, 0, "WholeView");

    // Pixel (x, y downwards) to clip space of the whole view.
    const TA2i View = {800, 600};
    // Pixel y grows downwards and clip y upwards, hence the flipped sign: (100, 50) becomes
    // (-0.75, 0.833).
    auto PixelToClip = [&](float X, float Y) { return TA4f{2 * X / View[0] - 1, 1 - 2 * Y / View[1], 0, 1}; };
    // The order is left, top, right, bottom. The region is 200 x 400 pixels, so x is scaled by 800
    // / 200 = 4 and y by 600 / 400 = 1.5. Its left edge lies 0.25 left of its centre at -0.5, and
    // 4 x -0.25 gives the wanted -1.
    const TRect Region = {100, 50, 300, 450};
    ViewRegionMat4x4(M, View, Region);
    struct TCase { const char* Name; float X, Y, WantX, WantY; };
    const TCase Cases[] = {
        {"TopLeft", 100, 50, -1, 1},
        {"BottomRight", 300, 450, 1, -1},
        {"Centre", 200, 250, 0, 0},
    };
    for (const TCase& C : Cases) {
        TA4f Out;
        MulVec4Mat4x4(Out, PixelToClip(C.X, C.Y), M);
        EXPECT_NEAR(Out[0], C.WantX, 1e-5f) << C.Name;
        EXPECT_NEAR(Out[1], C.WantY, 1e-5f) << C.Name;
    }
}

// -- Tetrahedral coordinates ---------------------------------------------------------------------

TEST(Tetra, VerticesGiveUnitWeightsAndTheCentroidQuarters) {
    // P[0] at the origin makes the first pivot column zero, so the elimination must pivot.
    const TA4x3f P = {{{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}}};
    for (int V = 0; V < 4; ++V) {
        TA4f W;
        CalcTetraCoords(W, P[V], P);
        for (int I = 0; I < 4; ++I) EXPECT_NEAR(W[I], I == V ? 1.0f : 0.0f, 1e-6f) << "vertex " << V << " weight " << I;
    }
    TA4f W;
    // This is the mean of the four vertices, (2/4, 3/4, 4/4), so each must weigh a quarter.
    CalcTetraCoords(W, {0.5f, 0.75f, 1}, P);
    for (int I = 0; I < 4; ++I) EXPECT_NEAR(W[I], 0.25f, 1e-6f) << I;
}

TEST(Tetra, WeightsRebuildTheQueryPoint) {
    TRandomMaths Rand(1433);
    for (int I = 0; I < 100; ++I) {
        const TA4x3f P = {Rand.Vec(), Rand.Vec(), Rand.Vec(), Rand.Vec()};
        // The query range is wider than that of the vertices, so many points fall outside the
        // tetrahedron and get negative weights; the sums must hold there too.
        const TA3f X = Rand.Vec(15);
        TA3f E1, E2, E3, N;
        SubVec3To(E1, P[1], P[0]);
        SubVec3To(E2, P[2], P[0]);
        SubVec3To(E3, P[3], P[0]);
        // The triple product is six times the signed volume, and its sign depends on the vertex
        // order, hence the absolute value. Volumes below about 1.67 are skipped because the
        // weights would magnify rounding beyond the tolerances.
        if (std::fabs(DotVec3(CrossVec3To(N, E1, E2), E3)) < 10) continue;  // nearly flat
        TA4f W;
        CalcTetraCoords(W, X, P);
        TA3f Sum = {0, 0, 0};
        for (int K = 0; K < 4; ++K) MAddVec3(Sum, P[K], W[K]);
        ExpectNear3(Sum, X, 1e-3f, "sum W P");
        EXPECT_NEAR(W[0] + W[1] + W[2] + W[3], 1.0f, 1e-4f);
    }
}

}  // namespace
