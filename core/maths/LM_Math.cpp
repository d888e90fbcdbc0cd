#include "core/maths/LM_Math.h"

#include <bit>
#include <cmath>
#include <limits>

namespace {

// Truncation toward zero as the CPU's truncating conversion does it: NaN and values outside the
// 32-bit range give INT32_MIN (the "integer indefinite") instead of undefined behaviour.
bool TruncInRange(float X) { return X > -2147483904.0f && X < 2147483648.0f; }

}  // namespace

bool IsNanF(float X) {
    const uint32_t Bits = std::bit_cast<uint32_t>(X);
    return (Bits & 0x7F800000u) == 0x7F800000u && (Bits & 0x007FFFFFu) != 0;
}

int32_t CeilF(float X) {
    if (!TruncInRange(X)) return std::numeric_limits<int32_t>::min();
    const int32_t T = int32_t(X);
    return X - float(T) > 0 ? T + 1 : T;
}

int32_t FloorF(float X) {
    if (!TruncInRange(X)) return std::numeric_limits<int32_t>::min();
    const int32_t T = int32_t(X);
    return X - float(T) < 0 ? T - 1 : T;
}

float SignF(float X) { return std::signbit(X) && X != 0 ? -1.0f : 1.0f; }

float AddAngles(float A, float B) {
    float S = A + B;
    if (S < -PiF)
        S += TwoPiF;
    else if (S > PiF)
        S -= TwoPiF;
    return S;
}

float FastPowerF(float Base, float Exponent) {
    return float(std::exp2(double(Exponent) * std::log2(double(Base))));
}

float PowerF(float Base, float Exponent) {
    const float AbsExp = std::fabs(Exponent);
    if (AbsExp <= 2147483647.0f && AbsExp == std::trunc(AbsExp)) {
        // Repeated squaring keeps integral powers exact where the result is representable
        // (PowerF(2, 10) is 1024, not 1023.9999).
        uint64_t N = uint64_t(AbsExp);
        double Result = 1, Square = Base;
        while (N != 0) {
            if (N & 1) Result *= Square;
            Square *= Square;
            N >>= 1;
        }
        return float(Exponent < 0 ? 1 / Result : Result);
    }
    if (Base == 0) return 0;
    return float(std::exp2(double(Exponent) * std::log2(double(Base))));
}

float SinF(float Angle) { return std::sin(Angle); }

void SinCosF(float Angle, float& S, float& C) {
    S = std::sin(Angle);
    C = std::cos(Angle);
}

float ArcTan2F(float Y, float X) { return std::atan2(Y, X); }

float ArcSinF(float X) { return std::atan2(X, std::sqrt(1 - X * X)); }

float ArcCosF(float X) { return std::atan2(std::sqrt(1 - X * X), X); }
