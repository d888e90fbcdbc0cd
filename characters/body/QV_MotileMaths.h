// The small ground-plane helpers the body's units share: pi in floats, headings and their wrap,
// flat (y-less) vectors and distances, value-returning vector sums, bit tests and the wrapping
// millisecond clock. Headings are about y, measured from +z toward +x: heading A points along
// (sin A, 0, cos A). In their own namespace: a unit takes them with `using namespace MotileMaths;`,
// and nothing else that includes the body's headers meets these short names.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/maths/LM_Vectors.h"

namespace MotileMaths {

inline constexpr float Pi = std::numbers::pi_v<float>;
inline constexpr float TwoPi = 2 * Pi;
inline constexpr float Deg = Pi / 180;   // one degree in radians

// An angle difference brought into [-pi, pi] by one turn at most.
inline float Wrap(float A) {
    if (A > Pi) return A - TwoPi;
    if (A < -Pi) return A + TwoPi;
    return A;
}
inline TA3f DirOf(float Yaw) { return {std::sin(Yaw), 0, std::cos(Yaw)}; }
inline TA3f Flat(TA3f V) {
    V[1] = 0;
    return V;
}
inline float FlatDist(const TA3f& A, const TA3f& B) { return std::hypot(A[0] - B[0], A[2] - B[2]); }

inline TA3f Add(const TA3f& A, const TA3f& B) { return {A[0] + B[0], A[1] + B[1], A[2] + B[2]}; }
inline TA3f Sub(const TA3f& A, const TA3f& B) { return {A[0] - B[0], A[1] - B[1], A[2] - B[2]}; }
inline TA3f Mul(const TA3f& A, float S) { return {A[0] * S, A[1] * S, A[2] * S}; }
// A unit vector along A (times the reciprocal of its length); A itself when it has no length.
inline TA3f Norm(const TA3f& A) {
    const float L = LengthVec3(A);
    return L > 1e-12f ? Mul(A, 1 / L) : A;
}

inline bool Has(uint32_t Word, uint32_t Bits) { return (Word & Bits) != 0; }
// A is earlier than B on the wrapping millisecond clock.
inline bool Before(uint32_t A, uint32_t B) { return int32_t(A - B) < 0; }

// The swings by the side they come from: right to left (sequences 5-7), left to right (8-10).
inline bool SwingsRightToLeft(int32_t Seq) { return Seq >= 5 && Seq <= 7; }
inline bool SwingsLeftToRight(int32_t Seq) { return Seq >= 8 && Seq <= 10; }

}  // namespace MotileMaths
