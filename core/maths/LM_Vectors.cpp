/*
 * Normalises, projects and turns vectors, composes quaternions, intersects rectangles and converts
 * colours. The plain normalisers test for zero length, while the fast ones divide at once and
 * leave that duty to the caller. Packed colours are read a byte at a time from the low end, worked
 * on as floats and rounded back to bytes; unless a routine clamps, a result beyond 0..255 wraps.
 * The hue conversions work on fractions of a turn, and the sRGB pair switches between a straight
 * line and a power curve.
 */
#include "core/maths/LM_Vectors.h"

#include "core/maths/LM_Math.h"

#include <algorithm>
#include <cmath>

namespace {

// Float to byte: rounded half to even, then the low 8 bits of the rounded value (so 510 gives 254
// and -1 gives 255). Out-of-range and NaN inputs round to an unspecified value but never trap.
uint8_t RoundToByte(float X) { return uint8_t(std::lrint(X) & 0xFF); }

// Clamps after rounding, so 300 gives 255 and -3 gives 0 where RoundToByte would wrap.
uint8_t RoundToByteClamped(float X) {
    const long V = std::lrint(X);
    return uint8_t(V < 0 ? 0 : V > 255 ? 255 : V);
}

// Index 0 is the lowest byte: index 1 of 0x80402010 is 0x20. The cast drops the bytes above.
uint8_t ByteOf(uint32_t Packed, int Index) { return uint8_t(Packed >> (8 * Index)); }

}  // namespace

// -- Three-component vectors -----------------------------------------------------------------------

TA3f& UnitCrossVec3To(TA3f& R, const TA3f& A, const TA3f& B) {
    // A and B must not be parallel or zero: their cross product is then zero and the fast
    // normaliser has no test for it.
    CrossVec3To(R, A, B);
    return FastNormaliseVec3(R);
}

TA3f& NormaliseVec3(TA3f& A) { return NormaliseVec3To(A, A); }

TA3f& NormaliseVec3To(TA3f& R, const TA3f& A) {
    const float LenSq = LengthSqVec3(A);
    // For a zero A nothing is written: in place the vector stays zero, but a separate R keeps its
    // former contents.
    if (LenSq != 0) ScaleVec3To(R, A, 1 / std::sqrt(LenSq));
    return R;
}

TA3f& FastNormaliseVec3(TA3f& A) { return FastNormaliseVec3To(A, A); }

// Skips the zero test of NormaliseVec3To, so A must have a nonzero length.
TA3f& FastNormaliseVec3To(TA3f& R, const TA3f& A) { return ScaleVec3To(R, A, 1 / LengthVec3(A)); }

void NormaliseVec3Array(TA3f* Vectors, int32_t N) {
    for (int32_t I = 0; I < N; ++I) NormaliseVec3(Vectors[I]);
}

void NormaliseVec4ArrayXYZ(TA4f* Vectors, int32_t N) {
    for (int32_t I = 0; I < N; ++I) {
        TA4f& V = Vectors[I];
        // Only x, y and z are scaled to unit length; the fourth component is carried over
        // unchanged.
        TA3f XYZ = {V[0], V[1], V[2]};
        NormaliseVec3(XYZ);
        V = {XYZ[0], XYZ[1], XYZ[2], V[3]};
    }
}

// N must be unit length, since the dot product is not divided by its square. A = (3, 4, 0) on N =
// (0, 1, 0) gives (0, 4, 0).
TA3f& ProjectVec3To(TA3f& R, const TA3f& A, const TA3f& N) { return ScaleVec3To(R, N, DotVec3(A, N)); }

// What ProjectVec3To leaves over, again for a unit N: (3, 4, 0) against (0, 1, 0) gives (3, 0, 0).
TA3f& RejectVec3To(TA3f& R, const TA3f& A, const TA3f& N) { return MAddVec3To(R, A, N, -DotVec3(A, N)); }

TA3f& MulVec3Mat3x3To(TA3f& R, const TA3f& V, const TA3x3f& M) {
    R = {V[0] * M[0][0] + V[1] * M[1][0] + V[2] * M[2][0],
         V[0] * M[0][1] + V[1] * M[1][1] + V[2] * M[2][1],
         V[0] * M[0][2] + V[1] * M[1][2] + V[2] * M[2][2]};
    return R;
}

float HeadingOfVec3(const TA3f& V) {
    const float LenXZ = LengthXZVec3(V);
    // A vertical or zero vector has no heading; it reads as "facing -z" (pi), like c = -1.
    if (LenXZ == 0) return PiF;
    // Cosine of the angle from +z. Rounding can carry it slightly past 1 or -1, where ArcCosF must
    // not be called; the negated test below also catches NaN.
    const float C = V[2] / LenXZ;
    float A;
    if (!(C > -1))
        A = PiF;
    else if (C > 1)
        A = 0;
    else
        A = ArcCosF(C);
    // The arc cosine covers only 0..pi, so the sign of x picks the side: (1, 0, 0) gives pi / 2
    // and (-1, 0, 0) gives -pi / 2.
    return V[0] < 0 ? -A : A;
}

TA3f& HeadingToVec3(TA3f& R, float A) {
    float S, C;
    SinCosF(A, S, C);
    // Same convention as HeadingOfVec3, 0 along +z and pi / 2 along +x; the vector is level and of
    // unit length.
    R = {S, 0, C};
    return R;
}

// -- Four-component vectors and quaternions --------------------------------------------------------

TA4f& NormaliseVec4(TA4f& A) {
    const float LenSq = DotVec4(A, A);
    if (LenSq != 0) ScaleVec4To(A, A, 1 / std::sqrt(LenSq));
    return A;
}

TA4f& NormaliseVec4To(TA4f& R, const TA4f& A) {
    const float LenSq = DotVec4(A, A);
    // Vectors shorter than 1e-4 are copied unscaled, so R is always written; NormaliseVec4 rejects
    // only an exact zero.
    if (LenSq >= 1e-8f) return ScaleVec4To(R, A, 1 / std::sqrt(LenSq));
    R = A;
    return R;
}

TA4f& AxisAngleToQuat(const TA3f& Axis, TA4f& Q, float Angle) {
    TA3f N = Axis;
    NormaliseVec3(N);
    float S, C;
    // A quaternion holds half the angle: a half turn about z gives (0, 0, 1, 0). Axis may have any
    // nonzero length, as the copy is normalised first.
    SinCosF(Angle * 0.5f, S, C);
    Q = {N[0] * S, N[1] * S, N[2] * S, C};
    return Q;
}

TA4f& MulQuatTo(const TA4f& A, const TA4f& B, TA4f& R) {
    // B.xyz x A.xyz + A.w B.xyz + B.w A.xyz, and A.w B.w - A.xyz . B.xyz; written last so R may alias.
    const TA4f Out = {
        B[1] * A[2] - B[2] * A[1] + A[3] * B[0] + B[3] * A[0],
        B[2] * A[0] - B[0] * A[2] + A[3] * B[1] + B[3] * A[1],
        B[0] * A[1] - B[1] * A[0] + A[3] * B[2] + B[3] * A[2],
        A[3] * B[3] - (A[0] * B[0] + A[1] * B[1] + A[2] * B[2])};
    // The result turns by A first and then by B, matching the row-vector product of their
    // matrices.
    R = Out;
    return R;
}

// -- Two-component vectors -------------------------------------------------------------------------

TA2f& NormaliseVec2(TA2f& A) {
    const float LenSq = A[0] * A[0] + A[1] * A[1];
    if (LenSq != 0) ScaleVec2(A, 1 / std::sqrt(LenSq));
    return A;
}

// -- Rectangles ------------------------------------------------------------------------------------

bool IntersectRect(TRect& R, const TRect& A, const TRect& B) {
    const TRect Out = {std::max(A.L, B.L), std::max(A.T, B.T), std::min(A.R, B.R), std::min(A.B, B.B)};
    // Both comparisons are strict, so rectangles that merely touch do not intersect: 0..10 and
    // 10..20 give L = R = 10 and return false.
    if (Out.L < Out.R && Out.T < Out.B) {
        R = Out;
        return true;
    }
    R = TRect{};
    return false;
}

// -- Colours ---------------------------------------------------------------------------------------

TA4b& Col4fToCol4b(TA4b& R, const TA4f& C) {
    // Components are expected in 0..1. A value of 1.01 becomes 257.55, rounds to 258 and wraps to
    // 2.
    R = {RoundToByte(C[0] * 255), RoundToByte(C[1] * 255), RoundToByte(C[2] * 255), RoundToByte(C[3] * 255)};
    return R;
}

TA3b& Col3fToCol3b(TA3b& R, const TA3f& C) {
    R = {RoundToByte(C[0] * 255), RoundToByte(C[1] * 255), RoundToByte(C[2] * 255)};
    return R;
}

TA4f& Col4bToCol4f(TA4f& R, uint32_t C) {
    // Component 0 comes from the low byte, so 0x000000FF gives (1, 0, 0, 0).
    R = {ByteOf(C, 0) / 255.0f, ByteOf(C, 1) / 255.0f, ByteOf(C, 2) / 255.0f, ByteOf(C, 3) / 255.0f};
    return R;
}

TA3f& Col3bToCol3f(TA3f& R, uint32_t C) {
    R = {ByteOf(C, 0) / 255.0f, ByteOf(C, 1) / 255.0f, ByteOf(C, 2) / 255.0f};
    return R;
}

TA4b& MulCol4b(TA4b& R, uint32_t C, const TA4f& F) {
    for (int I = 0; I < 4; ++I) R[I] = RoundToByte(ByteOf(C, I) * F[I]);
    return R;
}

TA3b& ScaleCol3b(TA3b& C, float S) {
    // Nothing saturates here: 200 scaled by 1.5 is 300, stored as 44, where ScaleCol3bClamped
    // stores 255.
    for (uint8_t& Ch : C) Ch = RoundToByte(Ch * S);
    return C;
}

TA3b& ScaleCol3bClamped(TA3b& R, uint32_t C, float S) {
    for (int I = 0; I < 3; ++I) R[I] = RoundToByteClamped(ByteOf(C, I) * S);
    return R;
}

TA3f& DesaturateCol3f(TA3f& C, float S) {
    // Taken before the loop, which overwrites the channels it depends on. S = 0 keeps the colour
    // and S = 1 leaves pure grey.
    const float Luma = LumaCol3f(C);
    for (float& Ch : C) Ch = Ch * (1 - S) + S * Luma;
    return C;
}

TA3b& DesaturateCol3b(TA3b& C, float S) {
    // The weights add up to 1, so greys keep their value. Pure red has luma 76.245 and at S = 1
    // becomes (76, 76, 76).
    const float Luma = 0.299f * C[0] + 0.587f * C[1] + 0.114f * C[2];
    for (uint8_t& Ch : C) Ch = RoundToByte(Ch + S * (Luma - Ch));
    return C;
}

TA4b& LerpCol4b(TA4b& R, uint32_t A, uint32_t B, float T) {
    for (int I = 0; I < 4; ++I) {
        // Floats let the difference be negative: 200 to 100 at T = 0.25 gives 175. T outside 0..1
        // can leave the byte range and wrap.
        const float From = ByteOf(A, I), To = ByteOf(B, I);
        R[I] = RoundToByte(From + T * (To - From));
    }
    return R;
}

TA3b& LerpCol3b(TA3b& R, uint32_t A, uint32_t B, float T) {
    for (int I = 0; I < 3; ++I) {
        const float From = ByteOf(A, I), To = ByteOf(B, I);
        R[I] = RoundToByte(From + T * (To - From));
    }
    return R;
}

// -- Colour spaces ---------------------------------------------------------------------------------

TA3f& HSVToRGB(const TA3f& C, TA3f& R) {
    const float H = C[0], S = C[1], V = C[2];
    if (S == 0) {
        R = {V, V, V};
        return R;
    }
    // Hue is a fraction of a turn, cut into six sectors with F the position inside one. H = 0.5
    // with S = V = 1 gives sector 3 and F = 0, hence (0, 1, 1).
    const int32_t Sector = FloorF(6 * H);
    const float F = 6 * H - float(Sector);
    const float P = V * (1 - S), Q = V * (1 - S * F), T = V * (1 - S * (1 - F));
    switch (Sector) {
    case 1: R = {Q, V, P}; break;
    case 2: R = {P, V, T}; break;
    case 3: R = {P, Q, V}; break;
    case 4: R = {T, P, V}; break;
    case 5: R = {V, P, Q}; break;
    default: R = {V, T, P}; break;  // sector 0, and H = 1 (sector 6) or out of range
    }
    return R;
}

TA3f& HSVToRGB2(const TA3f& C, TA3f& R) { return HSVToRGB(C, R); }

TA3f& RGBToHSV(const TA3f& C, TA3f& R) {
    // Ties: red beats green and blue for the largest and the smallest; green beats blue.
    int Largest = 0, Smallest = 0;
    if (C[1] > C[0]) Largest = 1;
    if (C[2] > C[Largest]) Largest = 2;
    if (C[1] < C[0]) Smallest = 1;
    if (C[2] < C[Smallest]) Smallest = 2;
    const float Max = C[Largest], Min = C[Smallest];
    // Near black, hue and saturation mean nothing, and the division by Max below would be by
    // almost zero.
    if (Max < 1.0f / 255) {
        R = {0, 0, Max};
        return R;
    }
    const float S = 1 - Min / Max;
    // Near grey the channel range is too small to divide by, so the hue is set to 0.
    if (S < 1.0f / 255) {
        R = {0, S, Max};
        return R;
    }
    TA3f N = C;
    OffsetScaleVec3(N, -Min, 1 / (Max - Min));
    float H;
    if (Largest == 0) {
        H = (N[1] - N[2]) / 6;
        // Hues between magenta and red come out negative and wrap by one turn: (1, 0, 1) gives
        // -1/6, then 5/6.
        if (H < 0) H += 1;
    } else if (Largest == 1) {
        H = (N[2] - N[0]) / 6 + 1.0f / 3;
    } else {
        H = (N[0] - N[1]) / 6 + 2.0f / 3;
    }
    R = {H, S, Max};
    return R;
}

TA3f& SRGBToLinearCol3f(TA3f& C) {
    // The straight segment takes small and negative channels, so PowerF sees only a positive base.
    for (float& Ch : C) Ch = Ch <= 0.04045f ? Ch / 12.92f : PowerF((Ch + 0.055f) / 1.055f, 2.4f);
    return C;
}

TA3f& LinearToSRGBCol3fTo(TA3f& R, const TA3f& C) {
    for (int I = 0; I < 3; ++I) {
        const float Ch = C[I];
        // The threshold is 0.04045 / 12.92, so both directions change branch at the same colour.
        // Results are not clamped to 0..1.
        R[I] = Ch <= 0.0031308f ? 12.92f * Ch : 1.055f * PowerF(Ch, 1 / 2.4f) - 0.055f;
    }
    return R;
}
