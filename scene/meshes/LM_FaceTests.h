// Tests of one collision face, shared by the mesh's brute-force queries and the kd-tree's leaves so
// that both answer every query with the very same arithmetic (the tree must return exactly what the
// brute force would). Pure functions; any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "core/maths/LM_Vectors.h"
#include "scene/meshes/LM_Mesh.h"

enum class TRaySides { One, Two };

// A ray as the face test sees it: the origin, and a shear that turns the direction into (0, 0, 1)
// (after swapping axes so that z is the direction's largest component). Made once per query.
struct TRayFrame {
    TA3f Org{};
    int32_t Kx = 0, Ky = 1, Kz = 2;   // Kz: the direction's largest axis; Kx, Ky keep the winding
    float Sx = 0, Sy = 0, Sz = 0;     // x -= Sx z, y -= Sy z shears the direction onto the z axis
    double MinDet = 0;                // the 1e-8 determinant limit, in the frame's units
    bool Valid = false;               // a zero or NaN direction meets nothing
};

inline TRayFrame MakeRayFrame(const TA3f& Org, const TA3f& Dir) {
    TRayFrame R;
    R.Org = Org;
    const float X = std::fabs(Dir[0]), Y = std::fabs(Dir[1]), Z = std::fabs(Dir[2]);
    R.Kz = X >= Y ? (X >= Z ? 0 : 2) : (Y >= Z ? 1 : 2);
    R.Kx = (R.Kz + 1) % 3;
    R.Ky = (R.Kx + 1) % 3;
    // Looking down a negative axis mirrors the plane: swapping x and y keeps front faces positive.
    if (Dir[size_t(R.Kz)] < 0) std::swap(R.Kx, R.Ky);
    const float D = Dir[size_t(R.Kz)];
    if (!(std::fabs(D) > 0)) return R;
    R.Sx = Dir[size_t(R.Kx)] / D;
    R.Sy = Dir[size_t(R.Ky)] / D;
    R.Sz = 1.0f / D;
    // The sheared determinant is the unsheared one (Moller-Trumbore's) divided by |D|.
    R.MinDet = 1e-8 / std::fabs(double(D));
    R.Valid = true;
    return R;
}

// Where the ray meets the plane of face F, seen down the ray: the three edge values (twice the
// signed areas the ray makes with edges 1-2, 2-0 and 0-1; all positive for a face the ray meets
// from the front, all negative from behind), their sum (the determinant: Moller-Trumbore's divided
// by the direction's largest component) and the parameter times the determinant.
//
// Watertight: each corner is moved into the ray's frame by the same arithmetic whichever face it
// belongs to, and each edge value is computed from its two corners alone in double precision, where
// the products of two floats are exact. Two faces sharing an edge thus compute exactly opposite
// values for it, with the true sign, and the tests below count edges as inside: a ray through a
// shared edge or corner of a closed surface always meets at least one of the faces around it.
struct TFaceCrossing {
    double U, V, W, Det, TDet;
};

inline TFaceCrossing CrossFace(const TFace& F, const TRayFrame& R) {
    const size_t Kx = size_t(R.Kx), Ky = size_t(R.Ky), Kz = size_t(R.Kz);
    double X[3], Y[3], Z[3];
    for (size_t I = 0; I < 3; ++I) {
        const TA3f& P = *F.vp[I];
        const float Pz = P[Kz] - R.Org[Kz];
        X[I] = P[Kx] - R.Org[Kx] - R.Sx * Pz;
        Y[I] = P[Ky] - R.Org[Ky] - R.Sy * Pz;
        Z[I] = R.Sz * Pz;
    }
    TFaceCrossing C;
    C.U = X[2] * Y[1] - Y[2] * X[1];
    C.V = X[0] * Y[2] - Y[0] * X[2];
    C.W = X[1] * Y[0] - Y[1] * X[0];
    C.Det = C.U + C.V + C.W;
    C.TDet = C.U * Z[0] + C.V * Z[1] + C.W * Z[2];
    return C;
}

// Face F against the ray; T is measured in multiples of |Dir|. One-sided: only a ray running
// against the face normal hits (determinant >= 1e-8) and a hit must be strictly nearer than Best;
// two-sided: either side (|determinant| >= 1e-8), and a hit at exactly Best is taken (so a later
// face wins a tie). A point on an edge or corner is inside.
inline bool RayHitsFace(const TFace& F, const TRayFrame& R, float Best, TRaySides Sides, float& T) {
    if (!R.Valid) return false;
    const TFaceCrossing C = CrossFace(F, R);
    if (Sides == TRaySides::One) {
        if (C.U < 0 || C.V < 0 || C.W < 0 || C.Det < R.MinDet) return false;
    } else {
        if ((C.U < 0 || C.V < 0 || C.W < 0) && (C.U > 0 || C.V > 0 || C.W > 0)) return false;
        if (std::fabs(C.Det) < R.MinDet) return false;
    }
    T = float(C.TDet / C.Det);
    return Sides == TRaySides::One ? T > 0 && T < Best : T > 0 && T <= Best;
}

// The point of face F's closed triangle nearest to P (P need not lie in the face plane).
TA3f ClosestPointOnFace(const TFace& F, const TA3f& P);

// The face-list tests over one snapshot of the faces (itm: face indices, itms: last index, -1 =
// empty; indices outside the block are skipped). The mesh's FcLst methods take a snapshot and call
// these; the kd-tree takes one snapshot per query and calls them at every leaf, so both give the
// same answers. Mesh is only used to name the mesh in reports and may be null.
namespace FaceTests {
bool SphereIntersectsFcLst(const TACFace& Faces, TSphere& sp, TSPColProc cProc, const int32_t* itm, int32_t itms);
bool SphereIntersectsFcLst_FF(const TACFace& Faces, const TMesh* Mesh, TSphere& sp, const int32_t* itm,
                              int32_t itms, TSPSwpColProc rProc);
bool SphereSweepFcLst(const TACFace& Faces, PSphereSweepData sData, const int32_t* itm, int32_t itms,
                      TSPSwpColProc rProc);
bool SphereSweepFcLst_N(const TACFace& Faces, PSphereSweepData sData, const int32_t* itm, int32_t itms,
                        TSPSwpColProc rProc);
bool SphereSweepsFcLst(const TACFace& Faces, PSphereSweepData sData, const int32_t* itm, int32_t itms);
}  // namespace FaceTests
