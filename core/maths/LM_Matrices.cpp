/*
 * Multiplies, inverts and builds the row-vector matrices that turn, move and project points. The 4
 * x 3 products rest on the vector transforms: the first three rows of an operand pass through a
 * rotation as directions, the last through a full transform as a point. The inverse variants use
 * the transpose in place of an inverse, so they hold only while the rotation rows are orthonormal.
 * Transforms and products finish their sums before writing the output, which lets an output be an
 * input too.
 */
#include "core/maths/LM_Matrices.h"

#include "core/maths/LM_Math.h"

#include <cmath>
#include <utility>

namespace {

// Sends each row of A through B as a row vector, so the product turns by A first; EulerToMat3x3
// depends on that order.
TA3x3f MulMat3x3(const TA3x3f& A, const TA3x3f& B) {
    TA3x3f R;
    for (int I = 0; I < 3; ++I) MulVec3Mat3x3To(R[I], A[I], B);
    return R;
}

// Row i is where axis i lands. A positive A turns +y towards +z: at a quarter turn S is 1 and C is
// 0, so (0, 1, 0) becomes (0, 0, 1).
TA3x3f RotXMat3x3(float A) {
    float S, C;
    SinCosF(A, S, C);
    return {{{1, 0, 0}, {0, C, S}, {0, -S, C}}};
}

// A positive A turns +z towards +x, which puts the minus sign in the upper row, unlike the other
// two axes.
TA3x3f RotYMat3x3(float A) {
    float S, C;
    SinCosF(A, S, C);
    return {{{C, 0, -S}, {0, 1, 0}, {S, 0, C}}};
}

// A positive A turns +x towards +y.
TA3x3f RotZMat3x3(float A) {
    float S, C;
    SinCosF(A, S, C);
    return {{{C, S, 0}, {-S, C, 0}, {0, 0, 1}}};
}

}  // namespace

// -- Transforming vectors --------------------------------------------------------------------------

TA3f& TransformVec3(TA3f& R, const TA3f& V, const TA4x3f& M) {
    // All three sums are evaluated before R is written. Storing them one at a time would feed the
    // new x into y and z whenever R is V.
    R = {V[0] * M[0][0] + V[1] * M[1][0] + V[2] * M[2][0] + M[3][0],
         V[0] * M[0][1] + V[1] * M[1][1] + V[2] * M[2][1] + M[3][1],
         V[0] * M[0][2] + V[1] * M[1][2] + V[2] * M[2][2] + M[3][2]};
    return R;
}

TA3f& RotateVec3(TA3f& R, const TA3f& V, const TA4x3f& M) {
    R = {V[0] * M[0][0] + V[1] * M[1][0] + V[2] * M[2][0],
         V[0] * M[0][1] + V[1] * M[1][1] + V[2] * M[2][1],
         V[0] * M[0][2] + V[1] * M[1][2] + V[2] * M[2][2]};
    return R;
}

TA3f& InvTransformVec3(TA3f& R, const TA3f& V, const TA4x3f& M) {
    // The translation was added last, so it has to come off first, before the rotation is undone.
    // With no rotation and T = (5, 0, 0), the point (7, 0, 0) gives (2, 0, 0).
    const TA3f D = {V[0] - M[3][0], V[1] - M[3][1], V[2] - M[3][2]};
    return InvRotateVec3(R, D, M);
}

TA3f& InvRotateVec3(TA3f& R, const TA3f& V, const TA4x3f& M) {
    // Dotting with the rows multiplies by the transpose, which undoes the rotation only for
    // orthonormal rows. A row (2, 0, 0) would turn x = 2 into 4, not back into 1.
    R = {DotVec3(V, M[0]), DotVec3(V, M[1]), DotVec3(V, M[2])};
    return R;
}

TA2f& TransformVec2Mat4x3(TA2f& R, const TA2f& V, const TA4x3f& M) {
    R = {V[0] * M[0][0] + V[1] * M[1][0] + M[3][0], V[0] * M[0][1] + V[1] * M[1][1] + M[3][1]};
    return R;
}

TA3f& TransformVec4Mat4x3(TA3f& R, const TA4f& V, const TA4x3f& M) {
    TA3f Out;
    for (int C = 0; C < 3; ++C) Out[C] = V[0] * M[0][C] + V[1] * M[1][C] + V[2] * M[2][C] + V[3] * M[3][C];
    R = Out;
    return R;
}

TA3f& TransformVec4DiffMat4x3(TA3f& R, const TA4f& V, const TA4x3f* M) {
    // M must point to two adjacent matrices. V[3] weights both translations: with 1 their
    // difference counts, with 0 only the change of rotation does.
    TA3f A, B;
    TransformVec4Mat4x3(A, V, M[0]);
    TransformVec4Mat4x3(B, V, M[1]);
    return SubVec3To(R, A, B);
}

TA3f& TransformVec3Mat4x4(TA3f& R, const TA3f& V, const TA4x4f& M) {
    TA3f Out;
    for (int C = 0; C < 3; ++C) Out[C] = V[0] * M[0][C] + V[1] * M[1][C] + V[2] * M[2][C] + M[3][C];
    R = Out;
    return R;
}

TA4f& MulVec4Mat4x4(TA4f& R, const TA4f& V, const TA4x4f& M) {
    TA4f Out;
    for (int C = 0; C < 4; ++C) Out[C] = V[0] * M[0][C] + V[1] * M[1][C] + V[2] * M[2][C] + V[3] * M[3][C];
    R = Out;
    return R;
}

TA4f& MulMat4x4Vec4(TA4f& R, const TA4f& V, const TA4x4f& M) {
    TA4f Out;
    // Treats V as a column, which equals MulVec4Mat4x4 with the transpose of M.
    for (int I = 0; I < 4; ++I) Out[I] = DotVec4(M[I], V);
    R = Out;
    return R;
}

// -- Combining 4 x 3 transforms --------------------------------------------------------------------
// Each works on a local result and assigns it last, so any argument may be the result.

TA4x3f& MulMat4x3(TA4x3f& R, const TA4x3f& A, const TA4x3f& B) {
    TA4x3f Out;
    for (int I = 0; I < 3; ++I) RotateVec3(Out[I], A[I], B);
    TransformVec3(Out[3], A[3], B);
    R = Out;
    return R;
}

// Differs from MulMat4x3 in operand order, not in aliasing: both accept R as an operand.
TA4x3f& MulMat4x3Safe(TA4x3f& R, const TA4x3f& A, const TA4x3f& B) { return MulMat4x3(R, B, A); }

TA4x3f& MulMat4x3Inv(TA4x3f& R, const TA4x3f& A, const TA4x3f& B) {
    TA4x3f Out;
    // Expresses B in A's frame: its axes are only turned back, its origin is also shifted. With
    // unrotated A at x = 1 and B at x = 4, the result sits at x = 3.
    for (int I = 0; I < 3; ++I) InvRotateVec3(Out[I], B[I], A);
    InvTransformVec3(Out[3], B[3], A);
    R = Out;
    return R;
}

TA4x3f& MulMat4x3InvSafe(TA4x3f& R, const TA4x3f& A, const TA4x3f& B) { return MulMat4x3Inv(R, A, B); }

TA3x3f& InvRotateMat3x3(TA3x3f& R, const TA4x3f& A, const TA3x3f& B) {
    TA3x3f Out;
    for (int I = 0; I < 3; ++I) InvRotateVec3(Out[I], B[I], A);
    R = Out;
    return R;
}

TA4x3f& InvertMat4x3(TA4x3f& R, const TA4x3f& M) {
    TA4x3f Out;
    // The transpose undoes the rotation. It goes to a local because with R equal to M half of the
    // entries would be overwritten before they were read.
    for (int I = 0; I < 3; ++I)
        for (int J = 0; J < 3; ++J) Out[I][J] = M[J][I];
    // The new translation is -T turned by the transposed rotation, so that M's own origin maps to
    // zero.
    for (int I = 0; I < 3; ++I) Out[3][I] = -DotVec3(M[3], M[I]);
    R = Out;
    return R;
}

// -- 4 x 4 matrices --------------------------------------------------------------------------------

TA4x4f& MulMat4x4(TA4x4f& R, const TA4x4f& A, const TA4x4f& B) {
    TA4x4f Out;
    for (int I = 0; I < 4; ++I) MulVec4Mat4x4(Out[I], A[I], B);
    R = Out;
    return R;
}

TA4x4f& MulMat4x4Safe(TA4x4f& R, const TA4x4f& A, const TA4x4f& B) { return MulMat4x4(R, B, A); }

TA4x4f& TransposeMat4x4(TA4x4f& M) {
    // J starts above the diagonal so each pair is exchanged once; a full loop would swap
    // everything back.
    for (int I = 0; I < 4; ++I)
        for (int J = I + 1; J < 4; ++J) std::swap(M[I][J], M[J][I]);
    return M;
}

TA4x4f& InvertMat4x4(TA4x4f& R, const TA4x4f& M) {
    // Row operations reduce Work to the identity while Inv receives the same operations, which
    // leaves the inverse in Inv. Both are locals, so R may be M.
    TA4x4f Work = M;
    TA4x4f Inv = IdentityMat4x4;
    for (int I = 0; I < 4; ++I) {
        // Every candidate is compared with the diagonal entry, not with the best so far: the last
        // row below that beats the diagonal becomes the pivot.
        int P = I;
        for (int J = I + 1; J < 4; ++J)
            if (std::fabs(Work[J][I]) > std::fabs(Work[I][I])) P = J;
        // A zero diagonal is replaced by a nonzero entry from below if there is one. Both matrices
        // must exchange the same rows or Inv no longer matches Work.
        if (P != I) {
            std::swap(Work[I], Work[P]);
            std::swap(Inv[I], Inv[P]);
        }
        // Kept as a copy because the first division turns Work[I][I] into 1, and Inv must be
        // divided by the old value.
        const float D = Work[I][I];
        DivVec4(Work[I], D);
        DivVec4(Inv[I], D);
        for (int K = 0; K < 4; ++K) {
            if (K == I) continue;
            const float F = Work[K][I];
            for (int C = 0; C < 4; ++C) {
                Work[K][C] -= F * Work[I][C];
                Inv[K][C] -= F * Inv[I][C];
            }
        }
    }
    R = Inv;
    return R;
}

TA4x4f& Mat4x3ToMat4x4(TA4x4f& R, const TA4x3f& M) {
    for (int I = 0; I < 4; ++I) R[I] = {M[I][0], M[I][1], M[I][2], I == 3 ? 1.0f : 0.0f};
    return R;
}

TA4x4f& Vec3x4ToVec4x4(TA4x4f& R, const TA4x3f& P) {
    for (int I = 0; I < 4; ++I) R[I] = {P[I][0], P[I][1], P[I][2], 1};
    return R;
}

// -- Scaling 3 x 3 matrices ------------------------------------------------------------------------

TA3x3f& ScaleMat3x3Axes(TA3x3f& M, const TA3f& S) {
    // Multiplying every row by S component by component scales the columns, so the scaling acts
    // along the axes after the rotation.
    for (TA3f& Row : M) MulVec3(Row, S);
    return M;
}

TA3x3f& ScaleMat3x3(TA3x3f& M, float S) {
    for (TA3f& Row : M) ScaleVec3(Row, S);
    return M;
}

// -- Rotations -------------------------------------------------------------------------------------

TA3x3f& PitchYawToMat3x3(TA3x3f& M, float Pitch, float Yaw) {
    float SP, CP, SY, CY;
    SinCosF(Pitch, SP, CP);
    SinCosF(Yaw, SY, CY);
    // The product of RotXMat3x3 and RotYMat3x3 written out. With Pitch 0 and Yaw a quarter turn,
    // row 2 is (1, 0, 0): +z ends up on +x.
    M = {{{CY, 0, -SY}, {SP * SY, CP, SP * CY}, {CP * SY, -SP, CP * CY}}};
    return M;
}

TA3x3f& EulerToMat3x3(TA3x3f& M, float AX, float AY, float AZ) {
    M = MulMat3x3(MulMat3x3(RotXMat3x3(AX), RotZMat3x3(AZ)), RotYMat3x3(AY));
    return M;
}

TA3x3f& AxisAngleToMat3x3(TA3x3f& M, const TA3f& Axis, float Angle) {
    float S, C;
    SinCosF(Angle, S, C);
    const float X = Axis[0], Y = Axis[1], Z = Axis[2], T = 1 - C;
    // The signs of the S terms are opposite to those of RotZMat3x3 and its siblings: for the axis
    // (0, 0, 1) and a quarter turn, row 0 is (0, -1, 0), so +x goes to -y.
    M = {{{X * X + C * (1 - X * X), X * Y * T - Z * S, X * Z * T + Y * S},
          {X * Y * T + Z * S, Y * Y + C * (1 - Y * Y), Y * Z * T - X * S},
          {X * Z * T - Y * S, Y * Z * T + X * S, Z * Z + C * (1 - Z * Z)}}};
    return M;
}

TA3f& RotateVec3AxisAngle(TA3f& R, const TA3f& V, const TA3f& Axis, float Angle) {
    float S, C;
    SinCosF(Angle, S, C);
    TA3f Cross, Out;
    CrossVec3To(Cross, Axis, V);
    // The sum is V cos + (Axis x V) sin + Axis (Axis . V)(1 - cos). It grows in Out because V is
    // read again for the last term. For the z axis, V = (1, 0, 0) and a quarter turn, only the
    // cross product (0, 1, 0) remains.
    ScaleVec3To(Out, V, C);
    MAddVec3(Out, Cross, S);
    MAddVec3(Out, Axis, DotVec3(Axis, V) * (1 - C));
    R = Out;
    return R;
}

TA3x3f& QuatToMat3x3(TA3x3f& M, const TA4f& Q) {
    const float X = Q[0], Y = Q[1], Z = Q[2], W = Q[3];
    // The terms assume X² + Y² + Z² + W² = 1; nothing here normalises Q, so another length
    // distorts the matrix. A positive turn about z takes +x towards +y, as in RotZMat3x3.
    M = {{{1 - 2 * (Y * Y + Z * Z), 2 * (X * Y + Z * W), 2 * (X * Z - Y * W)},
          {2 * (X * Y - Z * W), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z + X * W)},
          {2 * (X * Z + Y * W), 2 * (Y * Z - X * W), 1 - 2 * (X * X + Y * Y)}}};
    return M;
}

TA4f& Mat3x3ToQuat(TA4f& Q, const TA3x3f& M) {
    const float Trace = M[0][0] + M[1][1] + M[2][2];
    TA4f Out;
    if (Trace > 0) {
        // For a rotation the trace is 4 W² - 1, so S is 2 W and each antisymmetric difference,
        // such as 4 X W, divided by 4 W gives a component. The identity has trace 3, S = 2 and W =
        // 1.
        float S = std::sqrt(Trace + 1);
        Out[3] = S / 2;
        S = 0.5f / S;
        Out[0] = (M[1][2] - M[2][1]) * S;
        Out[1] = (M[2][0] - M[0][2]) * S;
        Out[2] = (M[0][1] - M[1][0]) * S;
    } else {
        // Build from the largest diagonal entry, where the square root is best conditioned.
        int I = M[1][1] > M[0][0] ? 1 : 0;
        if (M[2][2] > M[I][I]) I = 2;
        const int J = (I + 1) % 3, K = (J + 1) % 3;
        float S = std::sqrt(M[I][I] - (M[J][J] + M[K][K]) + 1);
        Out[I] = S / 2;
        // A rotation reaches this point with S of at least 1; the test keeps other input from
        // dividing by zero.
        if (S != 0) S = 0.5f / S;
        Out[3] = (M[J][K] - M[K][J]) * S;
        Out[J] = (M[I][J] + M[J][I]) * S;
        Out[K] = (M[I][K] + M[K][I]) * S;
    }
    Q = Out;
    return Q;
}

TA3x3f& BasisFromDir(TA3x3f& M, const TA3f& Dir) {
    // Below this squared length the up axis is too close to Dir to give a usable row 1.
    constexpr float MinUpLengthSq = 1e-6f;
    TA3x3f Out;
    // Dir is copied as it is and must already be unit length, because both the rejections and the
    // threshold rely on it.
    Out[2] = Dir;
    RejectVec3To(Out[1], {0, 1, 0}, Dir);
    if (LengthSqVec3(Out[1]) < MinUpLengthSq)
        // A vertical Dir (a camera straight above its target) has no "up" around it; +z is the
        // limit reached when Dir tips towards vertical through the y-z plane.
        RejectVec3To(Out[1], {0, 0, 1}, Dir);
    // The order of the factors keeps the basis right-handed: Dir = +z gives row 1 = +y and row 0 =
    // +x, the identity.
    CrossVec3To(Out[0], Out[1], Out[2]);
    FastNormaliseVec3(Out[0]);
    // Near vertical the rejected up axis has lost most of its digits to cancellation; rebuilding
    // row 1 from the two other rows keeps the basis orthogonal to float precision.
    CrossVec3To(Out[1], Out[2], Out[0]);
    FastNormaliseVec3(Out[1]);
    M = Out;
    return M;
}

// -- Projections -----------------------------------------------------------------------------------

TA4x4f& FrustumMat4x4(TA4x4f& M, float L, float R, float B, float T, float N, float F) {
    M = IdentityMat4x4;
    M[0][0] = 2 * N / (R - L);
    M[1][1] = 2 * N / (T - B);
    M[2][0] = (R + L) / (R - L);
    M[2][1] = (T + B) / (T - B);
    // Puts -z into clip w, so the later division shrinks things with distance in front of a viewer
    // looking down -z.
    M[2][3] = -1;
    M[3][3] = 0;
    if (F != 0) {
        // Maps z = -N to depth -1 and z = -F to +1. With N = 1 and F = 3 the entries are -2 and
        // -3: z = -1 gives -1 / 1, z = -3 gives 3 / 3.
        M[2][2] = -(F + N) / (F - N);
        M[3][2] = -2 * F * N / (F - N);
    } else {
        // The limit of the finite terms as F grows: with N = 1, a point at distance d gets depth 1
        // - 2 / d, which approaches 1 without reaching it.
        M[2][2] = -1;
        M[3][2] = -2 * N;
    }
    return M;
}

TA4x4f& PerspectiveMat4x4(TA4x4f& M, const TA2f& NearFar, const TA2f& Offset, float FOV, float Aspect,
                          const TA2i& ViewSize) {
    const float N = NearFar[0], F = NearFar[1];
    float S, C;
    SinCosF(FOV * 0.017453292f / 2, S, C);
    // H is N times the tangent of half the vertical angle; 90 degrees with N = 1 gives H = 1.
    const float H = N * S / C, W = H * Aspect;
    // Shift the frustum by Offset pixels; the near-plane half sizes W and H cover half the view.
    const float SX = -2 * W * Offset[0] / float(ViewSize[0]);
    const float SY = -2 * H * Offset[1] / float(ViewSize[1]);
    // The window moves against the offset so the image moves with it. An offset of 100 in a width
    // of 800 gives SX = -W / 4, which shifts the image by 0.25 of a clip range 2 wide, again 100
    // pixels.
    return FrustumMat4x4(M, SX - W, SX + W, SY - H, SY + H, N, F);
}

TA4x4f& OrthoMat4x4(TA4x4f& M, const TA3f& Min, const TA3f& Max) {
    M = {};
    M[0][0] = 2 / (Max[0] - Min[0]);
    M[3][0] = -(Max[0] + Min[0]) / (Max[0] - Min[0]);
    M[1][1] = 2 / (Max[1] - Min[1]);
    M[3][1] = -(Max[1] + Min[1]) / (Max[1] - Min[1]);
    // The negative scale reverses z. For z from -10 to 0 the entries are -0.2 and -1, so 0 maps to
    // -1 and -10 to +1.
    M[2][2] = -2 / (Max[2] - Min[2]);
    M[3][2] = (Max[2] + Min[2]) / (Max[2] - Min[2]);
    M[3][3] = 1;
    return M;
}

TA4x4f& ViewRegionMat4x4(TA4x4f& M, const TA2i& ViewSize, const TRect& Region) {
    const float W = float(ViewSize[0]), H = float(ViewSize[1]);
    const float L = float(Region.L), T = float(Region.T), R = float(Region.R), B = float(Region.B);
    M = IdentityMat4x4;
    // Meant to follow a projection (projection x M). In a view 800 wide, the region 400..800 gets
    // scale 2 and shift -1, so clip x 0..1 becomes -1..1.
    M[0][0] = W / (R - L);
    M[1][1] = H / (B - T);
    M[3][0] = (W - L - R) / (R - L);
    // The divisor is negated because pixel rows run downwards while clip y runs upwards.
    M[3][1] = (H - B - T) / (T - B);
    return M;
}

// -- Tetrahedral coordinates -----------------------------------------------------------------------

TA4f& CalcTetraCoords(TA4f& W, const TA3f& X, const TA4x3f& P) {
    // W A = B, one equation per column of A; row i of A is (P[i], 1).
    TA4x4f A;
    Vec3x4ToVec4x4(A, P);
    TA4f B = {X[0], X[1], X[2], 1};
    for (int K = 0; K < 4; ++K) {
        // Pivots on the largest entry of row K. Exchanging columns only reorders the equations, so
        // the weights keep their places and need no reordering at the end.
        int E = K;
        for (int C = K + 1; C < 4; ++C)
            if (std::fabs(A[K][C]) > std::fabs(A[K][E])) E = C;
        if (E != K) {
            // Starts at row K because the rows above are not read again; the quotients kept in
            // columns before K are not touched.
            for (int G = K; G < 4; ++G) std::swap(A[G][E], A[G][K]);
            std::swap(B[E], B[K]);
        }
        // Eliminate W[K] from the equations after K; column K keeps the quotients for the back
        // substitution.
        const float Pivot = A[K][K];
        for (int G = K + 1; G < 4; ++G) {
            const float Q = A[G][K] / Pivot;
            A[G][K] = Q;
            for (int C = K + 1; C < 4; ++C) A[G][C] -= Q * A[K][C];
        }
        const float Q = B[K] / Pivot;
        B[K] = Q;
        for (int C = K + 1; C < 4; ++C) B[C] -= Q * A[K][C];
    }
    TA4f Out;
    // W[3] comes first, as each equation K still contains the weights after K. The centroid of P
    // yields four weights of 0.25; a point outside gets at least one negative weight.
    for (int K = 3; K >= 0; --K) {
        float Sum = B[K];
        for (int G = K + 1; G < 4; ++G) Sum -= A[G][K] * Out[G];
        Out[K] = Sum;
    }
    W = Out;
    return W;
}
