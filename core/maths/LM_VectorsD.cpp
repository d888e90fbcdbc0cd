/*
 * Widens N consecutive floats to doubles, which loses no precision.
 */
#include "core/maths/LM_VectorsD.h"

void SinglesToDoubles(const float* Src, double* Dst, int32_t N) {
    for (int32_t I = 0; I < N; ++I) Dst[I] = Src[I];
}
