// Two-component vector routines for path following on the ground plane (TA2f as x, z or x, y).
// No state: every function may be called from any thread. R may be an operand.
#pragma once

#include "core/maths/LM_Vectors.h"

// -- Arithmetic --------------------------------------------------------------------------------
inline TA2f& Add2D(TA2f& R, const TA2f& A, const TA2f& B) { R = {A[0] + B[0], A[1] + B[1]}; return R; }
inline TA2f& Sub2D(TA2f& R, const TA2f& A, const TA2f& B) { R = {A[0] - B[0], A[1] - B[1]}; return R; }
inline TA2f& Dec2D(TA2f& A, const TA2f& B) { return Sub2D(A, A, B); }  // A := A - B
inline TA2f& MAdd2D(TA2f& R, const TA2f& A, const TA2f& B, float S) {   // A + B x S
    R = {A[0] + B[0] * S, A[1] + B[1] * S}; return R;
}
TA2f& Lerp2D(TA2f& R, const TA2f& A, const TA2f& B, float T);

// -- Products and lengths ----------------------------------------------------------------------
inline float Dot2D(const TA2f& A, const TA2f& B) { return A[0] * B[0] + A[1] * B[1]; }
inline float LengthSq2D(const TA2f& A) { return Dot2D(A, A); }
float Length2D(const TA2f& A);
