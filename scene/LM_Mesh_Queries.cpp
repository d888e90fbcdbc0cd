// Meshes: the brute-force queries bound to a mesh's query procedures. Every routine takes one
// snapshot of the collision faces (ColFaces) and works on it, so a rebuild meanwhile cannot free the
// faces under it; state lives on the caller's stack, so concurrent queries on one mesh are safe.
//
// The rays are complete. The sphere and sweep routines are still placeholders that report no
// contact: their tests and bodies come with the collision-query work, which replaces this file.
#include <algorithm>
#include <cmath>

#include "scene/LM_Mesh.h"

namespace {

enum class TRaySides { One, Two };

// Moller-Trumbore against one face; t is measured in multiples of |Dir|. One-sided: only a ray
// running against the face normal hits (det >= 1e-8) and a hit must be strictly nearer than Best;
// two-sided: either side, and a hit at exactly Best is taken (so the later face wins a tie).
bool RayHitsFace(const TFace& F, const TA3f& Org, const TA3f& Dir, float Best, TRaySides Sides, float& T) {
    const TA3f& P0 = *F.vp[0];
    TA3f E1, E2, S, P, Q;
    SubVec3To(E1, *F.vp[1], P0);
    SubVec3To(E2, *F.vp[2], P0);
    SubVec3To(S, Org, P0);
    CrossVec3To(P, Dir, E2);
    const float Det = DotVec3(P, E1);
    CrossVec3To(Q, S, E1);
    const float U = DotVec3(S, P), V = DotVec3(Dir, Q);
    if (Sides == TRaySides::One) {
        if (Det < 1e-8f || U < 0 || U > Det || V < 0 || U + V > Det) return false;
        T = DotVec3(E2, Q) / Det;
        return T > 0 && T < Best;
    }
    if (std::fabs(Det) < 1e-8f) return false;
    const float Inv = 1.0f / Det;
    if (U * Inv < 0 || U * Inv > 1 || V * Inv < 0 || (U + V) * Inv > 1) return false;
    T = DotVec3(E2, Q) * Inv;
    return T > 0 && T <= Best;
}

// Faces of the parts' face ranges, in part order: a face outside every part is never hit.
int32_t WalkRay(const TMesh& Mesh, const TA3f& Org, const TA3f& Dir, float& Best, TRaySides Sides) {
    const PACFace Block = Mesh.ColFaces();
    if (!Block) return -1;
    int32_t Hit = -1;
    for (const PSubObject& S : Mesh.SubObj) {
        if (!S) continue;
        const int32_t Last = std::min(S->FRng[1], int32_t(Block->size()) - 1);
        for (int32_t F = std::max(S->FRng[0], 0); F <= Last; ++F) {
            float T;
            if (!RayHitsFace((*Block)[size_t(F)], Org, Dir, Best, Sides, T)) continue;
            Best = T;
            Hit = F;
        }
    }
    return Hit;
}

}  // namespace

int32_t TMesh::RayIntersects(const TA3f& Org, const TA3f& Dir, float& L) { return WalkRay(*this, Org, Dir, L, TRaySides::One); }

int32_t TMesh::RayIntersectsD(PRayCastData RayData) {
    return WalkRay(*this, RayData->RO, RayData->RD, RayData->RI1, TRaySides::One);
}

int32_t TMesh::RayIntersectsDT(PRayCastData RayData, int32_t) { return RayIntersectsD(RayData); }

int32_t TMesh::RayIntersects2S(PRayCastData RayData) {
    return WalkRay(*this, RayData->RO, RayData->RD, RayData->RI1, TRaySides::Two);
}

// -- Placeholders until the collision queries land: no contact --------------------------------------

bool TMesh::SphereIntersects(TSphere&, TSPColProc) { return false; }
bool TMesh::SphereIntersectsBC(TSphere&, TSPSwpColProc) { return false; }
bool TMesh::SphereIntersectsFcLst(TSphere&, TSPColProc, PAInt, int32_t) { return false; }
int32_t TMesh::SphereSweeps2(PSphereSweepData) { return 0; }
int32_t TMesh::SphereSweepCol(PSphereSweepData, TSPSwpColProc) { return -1; }
