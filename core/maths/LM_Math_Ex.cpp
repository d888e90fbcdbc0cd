/*
 * Interpolates and measures ground-plane vectors; T outside 0..1 extrapolates beyond A or B.
 */
#include "core/maths/LM_Math_Ex.h"

#include <cmath>

TA2f& Lerp2D(TA2f& R, const TA2f& A, const TA2f& B, float T) {
    R = {A[0] + T * (B[0] - A[0]), A[1] + T * (B[1] - A[1])};
    return R;
}

float Length2D(const TA2f& A) { return std::sqrt(LengthSq2D(A)); }
