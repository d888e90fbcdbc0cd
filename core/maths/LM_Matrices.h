// Matrices, rotations and projections: affine transforms of nodes and bodies (TA4x3f), rotations
// from angles, axes and quaternions (TA3x3f), the OpenGL 4 x 4 matrices (projections, a general
// inverse) and barycentric weights in a tetrahedron.
// Row vectors: a point maps to P x M3 + T, so applying A first and then B is A x B. A TA4x4f is
// read as rows for row vectors and handed to OpenGL unchanged (element 4 r + c is M[r][c]).
// Single precision, no state, no error reporting; every function may be called from any thread.
// Singular input (InvertMat4x4, coplanar points for CalcTetraCoords) yields non-finite values.
#pragma once

#include "core/maths/LM_Vectors.h"

// -- Identities --------------------------------------------------------------------------------
inline constexpr TA3x3f IdentityMat3x3 = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
inline constexpr TA4x3f IdentityMat4x3 = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};
inline constexpr TA4x4f IdentityMat4x4 = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// -- Transforming vectors (R may be V) ---------------------------------------------------------
TA3f& TransformVec3(TA3f& R, const TA3f& V, const TA4x3f& M);     // V x M3 + T
TA3f& RotateVec3(TA3f& R, const TA3f& V, const TA4x3f& M);        // V x M3 (a direction)
TA3f& InvTransformVec3(TA3f& R, const TA3f& V, const TA4x3f& M);  // (V - T) x M3^T: into a rigid M's frame
TA3f& InvRotateVec3(TA3f& R, const TA3f& V, const TA4x3f& M);     // V x M3^T
TA2f& TransformVec2Mat4x3(TA2f& R, const TA2f& V, const TA4x3f& M);   // (x, y, 0) x M3 + T, x and y kept
TA3f& TransformVec4Mat4x3(TA3f& R, const TA4f& V, const TA4x3f& M);   // x row0 + y row1 + z row2 + w row3
// V x M[0] - V x M[1]: how far a point moved between two consecutive transforms.
TA3f& TransformVec4DiffMat4x3(TA3f& R, const TA4f& V, const TA4x3f* M);
TA3f& TransformVec3Mat4x4(TA3f& R, const TA3f& V, const TA4x4f& M);   // (x, y, z, 1) x M, no division by w
TA4f& MulVec4Mat4x4(TA4f& R, const TA4f& V, const TA4x4f& M);         // V x M
TA4f& MulMat4x4Vec4(TA4f& R, const TA4f& V, const TA4x4f& M);         // M V: R[i] = row i . V
// MulVec3Mat3x3To (V x M for a TA3x3f) is declared with the vectors in LM_Vectors.h.

// -- Combining 4 x 3 transforms (every R may be an operand) ------------------------------------
TA4x3f& MulMat4x3(TA4x3f& R, const TA4x3f& A, const TA4x3f& B);         // A x B: A applied first
TA4x3f& MulMat4x3Safe(TA4x3f& R, const TA4x3f& A, const TA4x3f& B);     // B x A: B applied first
TA4x3f& MulMat4x3Inv(TA4x3f& R, const TA4x3f& A, const TA4x3f& B);      // B x inverse(A), A rigid
TA4x3f& MulMat4x3InvSafe(TA4x3f& R, const TA4x3f& A, const TA4x3f& B);  // the same
TA3x3f& InvRotateMat3x3(TA3x3f& R, const TA4x3f& A, const TA3x3f& B);   // B x A3^T
TA4x3f& InvertMat4x3(TA4x3f& R, const TA4x3f& M);                        // inverse of a rigid M

// -- 4 x 4 matrices (every R may be an operand) ------------------------------------------------
TA4x4f& MulMat4x4(TA4x4f& R, const TA4x4f& A, const TA4x4f& B);      // A x B
TA4x4f& MulMat4x4Safe(TA4x4f& R, const TA4x4f& A, const TA4x4f& B);  // B x A
TA4x4f& TransposeMat4x4(TA4x4f& M);                                   // in place
TA4x4f& InvertMat4x4(TA4x4f& R, const TA4x4f& M);                     // Gauss-Jordan with row exchanges
TA4x4f& Mat4x3ToMat4x4(TA4x4f& R, const TA4x3f& M);                   // rows (M[i], 0), (T, 1)
TA4x4f& Vec3x4ToVec4x4(TA4x4f& R, const TA4x3f& P);                   // four points as rows (P[i], 1)

// -- Scaling 3 x 3 matrices --------------------------------------------------------------------
TA3x3f& ScaleMat3x3Axes(TA3x3f& M, const TA3f& S);  // column j x S[j]: the scale follows the rotation
TA3x3f& ScaleMat3x3(TA3x3f& M, float S);            // all nine entries

// -- Rotations ---------------------------------------------------------------------------------
TA3x3f& PitchYawToMat3x3(TA3x3f& M, float Pitch, float Yaw);      // Rx(Pitch) x Ry(Yaw): pitch first
TA3x3f& EulerToMat3x3(TA3x3f& M, float AX, float AY, float AZ);   // Rx x Rz x Ry: about x, then z, then y
// Axis must be unit length. As a row-vector matrix this turns by -Angle about Axis.
TA3x3f& AxisAngleToMat3x3(TA3x3f& M, const TA3f& Axis, float Angle);
// Turns V by +Angle about the unit Axis (Rodrigues). R may be V.
TA3f& RotateVec3AxisAngle(TA3f& R, const TA3f& V, const TA3f& Axis, float Angle);
TA3x3f& QuatToMat3x3(TA3x3f& M, const TA4f& Q);  // unit Q; V x M turns V by Q
TA4f& Mat3x3ToQuat(TA4f& Q, const TA3x3f& M);    // inverse of QuatToMat3x3, up to sign
// Orthonormal basis with row 2 = the unit Dir, row 1 as close to +y as Dir allows and
// row 0 = row 1 x row 2. A vertical Dir (straight up or down) takes +z as its row 1.
TA3x3f& BasisFromDir(TA3x3f& M, const TA3f& Dir);

// -- Projections (OpenGL clip space) -----------------------------------------------------------
// F = 0 gives an infinite far plane.
TA4x4f& FrustumMat4x4(TA4x4f& M, float L, float R, float B, float T, float N, float F);
// FOV is vertical, in degrees; Aspect is width / height. Offset (pixels, x right, y up) moves the
// projected image without changing its scale; ViewSize is in pixels.
TA4x4f& PerspectiveMat4x4(TA4x4f& M, const TA2f& NearFar, const TA2f& Offset, float FOV, float Aspect,
                          const TA2i& ViewSize);
// Box in view space; Max.z (nearest a viewer looking down -z) maps to depth -1, Min.z to +1.
TA4x4f& OrthoMat4x4(TA4x4f& M, const TA3f& Min, const TA3f& Max);
// Stretches the pixel Region (y downwards) of a view of ViewSize onto the whole clip range.
TA4x4f& ViewRegionMat4x4(TA4x4f& M, const TA2i& ViewSize, const TRect& Region);

// -- Tetrahedral coordinates -------------------------------------------------------------------
// Barycentric weights of X in the tetrahedron P[0..3]: sum W[i] P[i] = X, sum W[i] = 1.
TA4f& CalcTetraCoords(TA4f& W, const TA3f& X, const TA4x3f& P);
