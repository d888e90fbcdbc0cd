// Double-precision three-component vectors for the enclosing-sphere solver and the shadow maps,
// with the conversions to and from single precision. A vector is a TA3d (one row of a PAA3d array).
// No state: every function may be called from any thread.
#pragma once

#include "core/maths/LM_Vectors.h"

// -- Conversions -------------------------------------------------------------------------------
void SinglesToDoubles(const float* Src, double* Dst, int32_t N);  // N values, N at least 1
inline TA3f& Vec3dToVec3f(const TA3d& V, TA3f& R) {              // rounds to single precision
    R = {float(V[0]), float(V[1]), float(V[2])}; return R;
}
inline TA4d& Vec4fToVec4d(const TA4f& V, TA4d& R) { R = {V[0], V[1], V[2], V[3]}; return R; }

// -- Products and lengths ----------------------------------------------------------------------
inline double DotVec3d(const TA3d& A, const TA3d& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }
inline double LengthSqVec3d(const TA3d& A) { return DotVec3d(A, A); }
inline double DistSqVec3d(const TA3d& A, const TA3d& B) {
    const double X = A[0] - B[0], Y = A[1] - B[1], Z = A[2] - B[2];
    return X * X + Y * Y + Z * Z;
}

// -- Arithmetic (R may be an operand) ----------------------------------------------------------
inline TA3d& NegateVec3d(TA3d& V) { V = {-V[0], -V[1], -V[2]}; return V; }
inline TA3d& SubVec3dTo(TA3d& R, const TA3d& A, const TA3d& B) {
    R = {A[0] - B[0], A[1] - B[1], A[2] - B[2]}; return R;
}
inline TA3d& ScaleVec3dTo(TA3d& R, const TA3d& A, double S) { R = {A[0] * S, A[1] * S, A[2] * S}; return R; }
inline TA3d& MAddVec3dTo(TA3d& R, const TA3d& A, const TA3d& B, double S) {  // A + B x S
    R = {A[0] + B[0] * S, A[1] + B[1] * S, A[2] + B[2] * S}; return R;
}
inline TA3d& MAddVec3d(TA3d& V, const TA3d& A, double S) { return MAddVec3dTo(V, V, A, S); }  // V + A x S
inline TA3d& LerpVec3dTo(TA3d& R, const TA3d& A, const TA3d& B, double T) {
    R = {A[0] + T * (B[0] - A[0]), A[1] + T * (B[1] - A[1]), A[2] + T * (B[2] - A[2])}; return R;
}
