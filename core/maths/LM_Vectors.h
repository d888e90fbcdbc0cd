// Value types of the engine: fixed-size vectors, matrices, colours and rectangles, copied by value,
// and the single-precision vector, colour and rectangle operations on them.
// Conventions every caller relies on: vectors are rows (V x M); y is up; angles are radians;
// quaternions are (x, y, z, w); a packed colour has red in the low byte.
// No state: every function may be called from any thread.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

// -- Element-typed fixed arrays --------------------------------------------------------------
using TA2f = std::array<float, 2>;
using TA3f = std::array<float, 3>;
using TA4f = std::array<float, 4>;
using TA2x3f = std::array<TA3f, 2>;   // a pair of 3-vectors (box min and max, two directions)
using TA3x3f = std::array<TA3f, 3>;   // rotation, row by row
using TA4x3f = std::array<TA3f, 4>;   // affine transform: three basis rows, then the translation row
using TA2x4f = std::array<TA4f, 2>;
using TA3x4f = std::array<TA4f, 3>;
using TA4x4f = std::array<TA4f, 4>;   // OpenGL-layout matrix

using TA2i = std::array<int32_t, 2>;
using TA3i = std::array<int32_t, 3>;
using TA4i = std::array<int32_t, 4>;
using TA2c = std::array<uint32_t, 2>;
using TA2x2i = std::array<TA2i, 2>;
using TA2w = std::array<uint16_t, 2>;
using TA2s = std::array<int16_t, 2>;
using TA2b = std::array<uint8_t, 2>;
using TA3b = std::array<uint8_t, 3>;  // RGB in memory order
using TA4b = std::array<uint8_t, 4>;  // RGBA in memory order
using TA3x4b = std::array<TA4b, 3>;

using TA2d = std::array<double, 2>;
using TA3d = std::array<double, 3>;
using TA4d = std::array<double, 4>;

// Pixel rectangle, y growing downwards; R and B are exclusive.
struct TRect {
    int32_t L = 0, T = 0, R = 0, B = 0;
    TA4i A() const { return {L, T, R, B}; }
    TA2i TopLeft() const { return {L, T}; }
    TA2i BottomRight() const { return {R, B}; }
};

// Open arrays: a plain pointer to the first element; the real length travels beside it.
using PA2f = TA2f*;
using PA3f = TA3f*;
using PA4f = TA4f*;
using PAA2f = TA2f*;
using PAA3f = TA3f*;
using PAA4f = TA4f*;
using PAA4x3f = TA4x3f*;
using PAFloat = float*;
using PAInt = int32_t*;
using PAByte = uint8_t*;
using PAA3d = TA3d*;
using PAA4d = TA4d*;
using PA4x3f = TA4x3f*;
using PA4x4f = TA4x4f*;
using PAA2x3f = TA2x3f*;
using PAdword = uint32_t*;
using PAword = uint16_t*;
using PAChar = char*;
using PABool = bool*;
using PAPtr = void**;
using PAA2w = TA2w*;
using PAA3w = std::array<uint16_t, 3>*;  // triangle index triples
using PAA2b = TA2b*;
using PAA3b = TA3b*;
using PAA4b = TA4b*;
using PAA3i = TA3i*;                     // index triples
using PAPAA4f = PAA4f*;

// Growable arrays.
using TAnInt = std::vector<int32_t>;
using TAnUInt = std::vector<uint32_t>;
using TAnx3f = std::vector<TA3f>;
using TAnx2i = std::vector<TA2i>;

// Callback types shared by many units.
using TProcedure = void (*)();

// Results written through a reference argument are also returned, so calls can be chained.
// Result and operands may be the same variable unless a comment says otherwise.

// -- Three-component vectors: set and arithmetic -----------------------------------------------
inline TA3f& SetVec3(TA3f& V, float X, float Y, float Z) { V = {X, Y, Z}; return V; }
inline TA3f& MakeVec3(TA3f& V, float X, float Y, float Z) { V = {X, Y, Z}; return V; }
inline TA3f& AddVec3To(TA3f& R, const TA3f& A, const TA3f& B) {
    R = {A[0] + B[0], A[1] + B[1], A[2] + B[2]}; return R;
}
inline TA3f& AddVec3(TA3f& A, const TA3f& B) { return AddVec3To(A, A, B); }
inline TA3f& SubVec3To(TA3f& R, const TA3f& A, const TA3f& B) {
    R = {A[0] - B[0], A[1] - B[1], A[2] - B[2]}; return R;
}
inline TA3f& SubVec3(TA3f& A, const TA3f& B) { return SubVec3To(A, A, B); }
inline TA3f& RevSubVec3(TA3f& A, const TA3f& B) { return SubVec3To(A, B, A); }  // A := B - A
inline TA3f& NegateVec3To(TA3f& R, const TA3f& A) { R = {-A[0], -A[1], -A[2]}; return R; }
inline TA3f& NegateVec3(TA3f& A) { return NegateVec3To(A, A); }
inline TA3f& ScaleVec3To(TA3f& R, const TA3f& A, float S) { R = {A[0] * S, A[1] * S, A[2] * S}; return R; }
inline TA3f& ScaleVec3(TA3f& A, float S) { return ScaleVec3To(A, A, S); }
inline TA3f& OffsetScaleVec3(TA3f& V, float Offset, float Scale) {  // (V + Offset) x Scale
    V = {(V[0] + Offset) * Scale, (V[1] + Offset) * Scale, (V[2] + Offset) * Scale}; return V;
}
inline TA3f& MAddVec3To(TA3f& R, const TA3f& A, const TA3f& B, float S) {  // A + B x S
    R = {A[0] + B[0] * S, A[1] + B[1] * S, A[2] + B[2] * S}; return R;
}
inline TA3f& MAddVec3(TA3f& A, const TA3f& B, float S) { return MAddVec3To(A, A, B, S); }
inline TA3f& MulVec3To(TA3f& R, const TA3f& A, const TA3f& B) {  // per component
    R = {A[0] * B[0], A[1] * B[1], A[2] * B[2]}; return R;
}
inline TA3f& MulVec3(TA3f& A, const TA3f& B) { return MulVec3To(A, A, B); }
inline TA3f& LerpVec3To(TA3f& R, const TA3f& A, const TA3f& B, float T) {
    R = {A[0] + T * (B[0] - A[0]), A[1] + T * (B[1] - A[1]), A[2] + T * (B[2] - A[2])}; return R;
}
inline TA3f& LerpVec3(TA3f& A, const TA3f& B, float T) { return LerpVec3To(A, A, B, T); }

// -- Three-component vectors: products and lengths ---------------------------------------------
inline float DotVec3(const TA3f& A, const TA3f& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }
inline float LengthSqVec3(const TA3f& A) { return DotVec3(A, A); }
inline float LengthVec3(const TA3f& A) { return std::sqrt(LengthSqVec3(A)); }
inline float LengthXZVec3(const TA3f& A) { return std::sqrt(A[0] * A[0] + A[2] * A[2]); }  // y ignored
inline float DistSqVec3(const TA3f& A, const TA3f& B) {
    const float X = A[0] - B[0], Y = A[1] - B[1], Z = A[2] - B[2];
    return X * X + Y * Y + Z * Z;
}
// R may be A or B. Inline: the ray-face tests of every query call it twice per face.
inline TA3f& CrossVec3To(TA3f& R, const TA3f& A, const TA3f& B) {
    R = {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]};
    return R;
}
TA3f& UnitCrossVec3To(TA3f& R, const TA3f& A, const TA3f& B);  // no zero test: parallel inputs give NaN

// -- Three-component vectors: normalising ------------------------------------------------------
TA3f& NormaliseVec3(TA3f& A);                  // a zero vector stays unchanged
TA3f& NormaliseVec3To(TA3f& R, const TA3f& A); // a zero A leaves R untouched
TA3f& FastNormaliseVec3(TA3f& A);              // no zero test
TA3f& FastNormaliseVec3To(TA3f& R, const TA3f& A);
void NormaliseVec3Array(TA3f* Vectors, int32_t N);
void NormaliseVec4ArrayXYZ(TA4f* Vectors, int32_t N);  // x, y, z of each; w untouched

// -- Three-component vectors: projections, planes and headings ---------------------------------
TA3f& ProjectVec3To(TA3f& R, const TA3f& A, const TA3f& N);  // (A.N) N for a unit N
TA3f& RejectVec3To(TA3f& R, const TA3f& A, const TA3f& N);   // A - (A.N) N for a unit N
TA3f& MulVec3Mat3x3To(TA3f& R, const TA3f& V, const TA3x3f& M);  // V x M
// Plane (nx, ny, nz, d) of a convex volume: signed distance P.n + d.
inline float PlaneDistVec3(const TA3f& P, const TA4f& Plane) {
    return P[0] * Plane[0] + P[1] * Plane[1] + P[2] * Plane[2] + Plane[3];
}
// Mesh face plane (n, d) with P.n = d on the plane: signed distance P.n - d.
inline float SpherePlaneDist(const TA3f& P, const TA4f& Plane) {
    return P[0] * Plane[0] + P[1] * Plane[1] + P[2] * Plane[2] - Plane[3];
}
// Heading in the x-z plane from +z towards +x, -pi..pi; a vertical or zero vector gives pi.
float HeadingOfVec3(const TA3f& V);
TA3f& HeadingToVec3(TA3f& R, float A);  // (sin A, 0, cos A)

// -- Four-component vectors --------------------------------------------------------------------
inline TA4f& SetVec4(TA4f& V, float X, float Y, float Z, float W) { V = {X, Y, Z, W}; return V; }
inline float DotVec4(const TA4f& A, const TA4f& B) {
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2] + A[3] * B[3];
}
inline float DistSqVec4(const TA4f& A, const TA4f& B) {
    const TA4f D = {A[0] - B[0], A[1] - B[1], A[2] - B[2], A[3] - B[3]};
    return DotVec4(D, D);
}
inline TA4f& NegateVec4To(TA4f& R, const TA4f& A) { R = {-A[0], -A[1], -A[2], -A[3]}; return R; }
inline TA4f& ScaleVec4To(TA4f& R, const TA4f& A, float S) {
    R = {A[0] * S, A[1] * S, A[2] * S, A[3] * S}; return R;
}
inline TA4f& DivVec4(TA4f& A, float S) { A = {A[0] / S, A[1] / S, A[2] / S, A[3] / S}; return A; }
inline TA4f& LerpVec4To(TA4f& R, const TA4f& A, const TA4f& B, float T) {
    R = {A[0] + T * (B[0] - A[0]), A[1] + T * (B[1] - A[1]), A[2] + T * (B[2] - A[2]),
         A[3] + T * (B[3] - A[3])};
    return R;
}
TA4f& NormaliseVec4(TA4f& A);                   // a zero vector stays unchanged
TA4f& NormaliseVec4To(TA4f& R, const TA4f& A);  // squared length below 1e-8: R := A

// -- Quaternions (x, y, z, w) ------------------------------------------------------------------
// The axis is normalised first (a zero axis gives (0, 0, 0, cos(Angle / 2))).
TA4f& AxisAngleToQuat(const TA3f& Axis, TA4f& Q, float Angle);
// R := B A (Hamilton product, B on the left): as rotations A turns first, then B, the same order
// as MulMat4x3. R may be A or B.
TA4f& MulQuatTo(const TA4f& A, const TA4f& B, TA4f& R);

// -- Two-component vectors (the 2D names live in LM_Math_Ex) -----------------------------------
inline TA2f& SetVec2(TA2f& V, float X, float Y) { V = {X, Y}; return V; }
inline TA2i& SetVec2i(TA2i& V, int32_t X, int32_t Y) { V = {X, Y}; return V; }
inline TA2b& SetVec2b(TA2b& V, uint8_t X, uint8_t Y) { V = {X, Y}; return V; }
inline TA2f& SubVec2To(TA2f& R, const TA2f& A, const TA2f& B) { R = {A[0] - B[0], A[1] - B[1]}; return R; }
inline TA2f& ScaleVec2(TA2f& A, float S) { A = {A[0] * S, A[1] * S}; return A; }
inline float DistSqVec2(const TA2f& A, const TA2f& B) {
    const float X = A[0] - B[0], Y = A[1] - B[1];
    return X * X + Y * Y;
}
TA2f& NormaliseVec2(TA2f& A);  // a zero vector stays unchanged

// -- Rectangles (R and B exclusive) ------------------------------------------------------------
inline TRect& InitRect(TRect& Rc, int32_t L, int32_t T, int32_t R, int32_t B) {
    Rc.L = L; Rc.T = T; Rc.R = R; Rc.B = B; return Rc;
}
inline int32_t RectArea(const TRect& R) { return (R.R - R.L) * (R.B - R.T); }
// True and R := the overlap when A and B overlap in both axes (touching is no overlap);
// otherwise R := (0, 0, 0, 0) and false. R may be A or B.
bool IntersectRect(TRect& R, const TRect& A, const TRect& B);

// -- Colours -----------------------------------------------------------------------------------
// Packed colour: R + G x 256 + B x 65536 + A x 16777216. Float to byte is x 255, rounded half to
// even, and the byte kept is the low 8 bits of the rounded value (no clamping unless said so).
inline uint32_t PackCol4b(const TA4b& C) {
    return uint32_t(C[0]) | uint32_t(C[1]) << 8 | uint32_t(C[2]) << 16 | uint32_t(C[3]) << 24;
}
inline TA4b UnpackCol4b(uint32_t C) { return {uint8_t(C), uint8_t(C >> 8), uint8_t(C >> 16), uint8_t(C >> 24)}; }

TA4b& Col4fToCol4b(TA4b& R, const TA4f& C);
TA3b& Col3fToCol3b(TA3b& R, const TA3f& C);
TA4f& Col4bToCol4f(TA4f& R, uint32_t C);
TA3f& Col3bToCol3f(TA3f& R, uint32_t C);           // the alpha byte is ignored
TA4b& MulCol4b(TA4b& R, uint32_t C, const TA4f& F);  // byte i x F[i], rounded, no clamping
inline TA3b& SetVec3b(TA3b& R, uint8_t Red, uint8_t Green, uint8_t Blue) { R = {Red, Green, Blue}; return R; }
inline TA4b& SetVec4b(TA4b& R, uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t Alpha) {
    R = {Red, Green, Blue, Alpha}; return R;
}
TA3b& ScaleCol3b(TA3b& C, float S);                      // rounded, no clamping
TA3b& ScaleCol3bClamped(TA3b& R, uint32_t C, float S);   // rounded and clamped to 0..255
inline float LumaCol3f(const TA3f& C) { return 0.299f * C[0] + 0.587f * C[1] + 0.114f * C[2]; }
TA3f& DesaturateCol3f(TA3f& C, float S);                 // C (1 - S) + S luma(C)
TA3b& DesaturateCol3b(TA3b& C, float S);
TA4b& LerpCol4b(TA4b& R, uint32_t A, uint32_t B, float T);
TA3b& LerpCol3b(TA3b& R, uint32_t A, uint32_t B, float T);

// -- Colour spaces: HSV and sRGB (all channels 0..1) -------------------------------------------
TA3f& HSVToRGB(const TA3f& C, TA3f& R);   // C is (H, S, V); H = 1 is red again
TA3f& HSVToRGB2(const TA3f& C, TA3f& R);  // the same conversion under a second name
TA3f& RGBToHSV(const TA3f& C, TA3f& R);   // R is (H, S, V); greys give H = S = 0
TA3f& SRGBToLinearCol3f(TA3f& C);
TA3f& LinearToSRGBCol3fTo(TA3f& R, const TA3f& C);
