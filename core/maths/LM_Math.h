// Scalar maths of the engine: angle wrapping, float rounding to integers, signs, minima and
// maxima, powers, and the trigonometric routines that every other maths unit builds on.
// Arithmetic is single precision; results are stored as float.
// No state: every function may be called from any thread.
#pragma once

#include <cstdint>

// -- Constants -------------------------------------------------------------------------------
inline constexpr float PiF = 3.14159265f;    // the float nearest to pi
inline constexpr float TwoPiF = 6.2831855f;  // the float nearest to 2 pi (not 2 x PiF rounded again)
inline constexpr float HalfPiF = 1.57079633f;

// -- Classification and rounding ---------------------------------------------------------------
bool IsNanF(float X);         // by the bits: exponent all ones, mantissa not zero
int32_t CeilF(float X);       // truncation, plus 1 when the fraction is positive
int32_t FloorF(float X);      // truncation, minus 1 when the fraction is negative
float SignF(float X);         // -1 when negative and not zero; both zeros give +1

// -- Angles ------------------------------------------------------------------------------------
// A + B wrapped once into -pi..pi; -pi and pi themselves are kept. A sum beyond 3 pi stays outside.
float AddAngles(float A, float B);

// -- Minima and maxima -------------------------------------------------------------------------
inline int32_t MinI(int32_t A, int32_t B) { return A < B ? A : B; }
inline int32_t MaxI(int32_t A, int32_t B) { return A > B ? A : B; }
inline int64_t MinI64(int64_t A, int64_t B) { return A < B ? A : B; }
inline float MinF(float A, float B) { return A < B ? A : B; }  // B when either is NaN
inline float MaxF(float A, float B) { return A < B ? B : A; }  // A when either is NaN

// -- Powers ------------------------------------------------------------------------------------
float FastPowerF(float Base, float Exponent);  // 2^(Exponent log2 Base), no special cases
// Exact repeated squaring for integral exponents (0 gives 1, negative gives the reciprocal);
// otherwise 0 for a zero base, else 2^(Exponent log2 Base).
float PowerF(float Base, float Exponent);

// -- Trigonometry (radians) --------------------------------------------------------------------
float SinF(float Angle);
void SinCosF(float Angle, float& S, float& C);
float ArcTan2F(float Y, float X);  // -pi..pi
float ArcSinF(float X);            // through ArcTan2; X must already lie in -1..1 (no clamping)
float ArcCosF(float X);            // through ArcTan2; X must already lie in -1..1 (no clamping)
