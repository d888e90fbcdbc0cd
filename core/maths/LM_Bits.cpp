/*
 * Word fills and copies go through memcpy, so addresses need no alignment; the logarithm counts
 * shifts.
 */
#include "core/maths/LM_Bits.h"

#include <cstring>

void FillDWords(uint32_t V, void* Dest, int32_t Count) {
    auto* D = static_cast<uint8_t*>(Dest);
    for (int32_t I = 0; I < Count; ++I) std::memcpy(D + 4 * size_t(I), &V, 4);
}

void MoveDWords(const void* Src, void* Dest, int32_t Count) {
    // Without this test a negative Count would become a huge size_t.
    if (Count > 0) std::memcpy(Dest, Src, 4 * size_t(Count));
}

int32_t IntLog2(uint32_t V) {
    if (V >= 0x80000000u) return 0;
    int32_t N = 0;
    // 40 goes 20, 10, 5, 2, 1, so N is 5.
    for (; V > 1; V >>= 1) ++N;
    return N;
}
