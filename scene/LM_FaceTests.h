// Tests of one collision face, shared by the mesh's brute-force queries and the kd-tree's leaves so
// that both answer every query with the very same arithmetic (the tree must return exactly what the
// brute force would). Pure functions; any thread.
#pragma once

#include <cmath>

#include "core/maths/LM_Vectors.h"
#include "scene/LM_Mesh.h"

enum class TRaySides { One, Two };

// Moller-Trumbore against face F; T is measured in multiples of |Dir|. One-sided: only a ray running
// against the face normal hits (det >= 1e-8) and a hit must be strictly nearer than Best; two-sided:
// either side, and a hit at exactly Best is taken (so a later face wins a tie).
inline bool RayHitsFace(const TFace& F, const TA3f& Org, const TA3f& Dir, float Best, TRaySides Sides, float& T) {
    const TA3f& P0 = *F.vp[0];
    TA3f E1, E2, S, P, Q;
    SubVec3To(E1, *F.vp[1], P0);
    SubVec3To(E2, *F.vp[2], P0);
    SubVec3To(S, Org, P0);
    CrossVec3To(P, Dir, E2);
    const float Det = DotVec3(P, E1);
    if (Sides == TRaySides::One) {
        if (Det < 1e-8f) return false;
        const float U = DotVec3(S, P);
        if (U < 0 || U > Det) return false;
        CrossVec3To(Q, S, E1);
        const float V = DotVec3(Dir, Q);
        if (V < 0 || U + V > Det) return false;
        T = DotVec3(E2, Q) / Det;
        return T > 0 && T < Best;
    }
    if (std::fabs(Det) < 1e-8f) return false;
    CrossVec3To(Q, S, E1);
    const float U = DotVec3(S, P), V = DotVec3(Dir, Q);
    const float Inv = 1.0f / Det;
    if (U * Inv < 0 || U * Inv > 1 || V * Inv < 0 || (U + V) * Inv > 1) return false;
    T = DotVec3(E2, Q) * Inv;
    return T > 0 && T <= Best;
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
