// Meshes: the brute-force ray, sphere and sweep queries bound to a mesh's query procedures, and the
// face-list forms the kd-tree calls at its leaves. Every routine takes one snapshot of the collision
// faces (ColFaces) and works on it, so a rebuild meanwhile cannot free the faces under it; state lives
// on the caller's stack, so concurrent queries on one mesh are safe.
//
// Each family has one walker, run over all faces or over a face list with the rule of the routine:
// the whole-mesh and the list forms of a test share every line of arithmetic, which is what lets the
// kd-tree answer exactly as the brute force does. The walkers re-read the sphere or sweep record for
// every face, because a callback may move the sphere or shorten the sweep. An unbound callback is
// not called (the query still answers whether there was a contact).
#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LM_FaceTests.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/meshes/LM_Mesh_Local.h"
#include "core/base/LM_MessageText.h"

namespace {

// ==================================================================================================
// Faces a walk visits
// ==================================================================================================

// Faces 0 to Count - 1 of a snapshot.
struct TAllFaces {
    int32_t Count;
    int32_t Size() const { return Count; }
    int32_t At(int32_t I) const { return I; }
};

// The faces of a list (entries 0 to Last); an entry naming no face of the snapshot gives -1.
struct TListFaces {
    const int32_t* Itm;
    int32_t Last;
    int32_t Limit;
    int32_t Size() const { return Itm ? Last + 1 : 0; }
    int32_t At(int32_t I) const {
        const int32_t F = Itm[I];
        return F >= 0 && F < Limit ? F : -1;
    }
};

// Faces 0 to Faces of the mesh, never past the snapshot it took (a rebuild may have shrunk it).
TAllFaces AllFacesOf(const TMesh& Mesh, const TACFace& Block) {
    return {std::clamp(Mesh.Faces + 1, 0, int32_t(Block.size()))};
}

TListFaces ListFacesOf(const TACFace& Block, const int32_t* Itm, int32_t Itms) {
    return {Itm, Itms, int32_t(Block.size())};
}

// Calls Visit(face, index) for each face of Set the snapshot holds, in order, until Visit returns
// false.
template <class TFaceSet, class TVisit>
void ForEachFace(const TACFace& Faces, const TFaceSet& Set, TVisit&& Visit) {
    for (int32_t I = 0; I < Set.Size(); ++I) {
        const int32_t Fi = Set.At(I);
        if (Fi >= 0 && !Visit(Faces[size_t(Fi)], Fi)) return;
    }
}

inline TA3f NormalOf(const TFace& F) { return {F.fn[0], F.fn[1], F.fn[2]}; }

// Nearest point of the segment A..B to P; A when the segment has no length.
TA3f ClosestPointOnSegment(const TA3f& A, const TA3f& B, const TA3f& P) {
    TA3f AB, AP, R;
    SubVec3To(AB, B, A);
    SubVec3To(AP, P, A);
    const float LenSq = LengthSqVec3(AB);
    if (!(LenSq > 0)) return A;
    return MAddVec3To(R, A, AB, std::clamp(DotVec3(AP, AB) / LenSq, 0.0f, 1.0f));
}

// A face without area (collinear or coincident corners): the nearest point of its three edges.
TA3f ClosestPointOnFlatFace(const TA3f& A, const TA3f& B, const TA3f& C, const TA3f& P) {
    TA3f Best = ClosestPointOnSegment(A, B, P);
    float BestSq = DistSqVec3(Best, P);
    for (const TA3f& X : {ClosestPointOnSegment(B, C, P), ClosestPointOnSegment(C, A, P)}) {
        const float DSq = DistSqVec3(X, P);
        if (DSq < BestSq) {
            Best = X;
            BestSq = DSq;
        }
    }
    return Best;
}

// Where a sphere of radius Rds, its centre travelling from SO along the unit RD, first has the
// face point nearest P on its surface: X := that point, S := the travel (negative when the start
// sphere already holds X). False when the line of travel passes Rds or further from X.
bool PointContactTravel(const TFace& F, const TA3f& P, const TA3f& SO, const TA3f& RD, float Rds, TA3f& X, float& S) {
    X = ClosestPointOnFace(F, P);
    TA3f A, Off;
    SubVec3To(A, X, P);
    MAddVec3To(Off, A, RD, -DotVec3(A, RD));
    const float RdsSq = Rds * Rds, HSq = LengthSqVec3(Off);
    if (!(HSq < RdsSq)) return false;
    TA3f Along;
    SubVec3To(Along, X, SO);
    S = DotVec3(Along, RD) - std::sqrt(RdsSq - HSq);
    return true;
}

// ==================================================================================================
// Sphere contacts (no motion)
// ==================================================================================================

// Which faces a sphere standing still touches, per routine.
struct TContactRule {
    bool FrontOnly;    // 0 <= dist <= Rds with a negative zero behind; else -Rds <= dist <= Rds
    float MinSq;       // the closest point must be at least this far (squared) from the centre
    float RdsSqCut;    // ... and nearer than Rds^2 - RdsSqCut
};
constexpr TContactRule TouchRule{false, 0.0f, 1e-8f};    // SphereIntersects, SphereIntersectsFcLst
constexpr TContactRule PushRule{true, 1e-8f, 0.0f};      // SphereIntersectsBC
constexpr TContactRule LeafPushRule{true, 0.01f, 0.0f};  // SphereIntersectsFcLst_FF

// Calls Report(centre, radius, X, squared distance, face) for every face the sphere touches under
// Rule; Report returns false to stop the walk. True when a face was reported and Report went on.
template <class TFaceSet, class TReport>
bool WalkContacts(const TACFace& Faces, const TFaceSet& Set, const TSphere& sp, const TContactRule& Rule,
                  TReport&& Report) {
    bool Any = false;
    ForEachFace(Faces, Set, [&](const TFace& F, int32_t Fi) {
        const TA3f C = sp.Cnt;
        const float Rds = sp.Rds;
        const float Dist = SpherePlaneDist(C, F.fn);
        const bool Near = Rule.FrontOnly ? !std::signbit(Dist) && Dist <= Rds : Dist >= -Rds && Dist <= Rds;
        if (!Near) return true;
        const TA3f X = ClosestPointOnFace(F, C);
        const float DSq = DistSqVec3(X, C);
        if (!(DSq >= Rule.MinSq && DSq < Rds * Rds - Rule.RdsSqCut)) return true;
        if (!Report(C, Rds, X, DSq, Fi)) return false;
        Any = true;
        return true;
    });
    return Any;
}

// The move that puts the centre C exactly Rds from X, away from the face.
TA3f PushOut(const TA3f& C, float Rds, const TA3f& X, float DSq) {
    TA3f Push;
    SubVec3To(Push, C, X);
    return ScaleVec3(Push, Rds / std::sqrt(DSq) - 1);
}

template <class TFaceSet>
bool TouchContacts(const TACFace& Faces, const TFaceSet& Set, TSphere& sp, TSPColProc cProc) {
    return WalkContacts(Faces, Set, sp, TouchRule, [&](const TA3f&, float, const TA3f& X, float, int32_t Fi) {
        if (cProc) cProc(sp, X, Fi);
        return true;
    });
}

// ==================================================================================================
// Sweeps with responses
// ==================================================================================================

// A sweep as it stands when a walk meets a face (a callback may have moved or shortened it since the
// last one), and its start centre's distance from the face's plane.
struct TSweepAtFace {
    TA3f SO, RD;
    float RI1, Rds, Ds;
};
TSweepAtFace SweepAtFace(const TSphereSweepData& SD, const TFace& F) {
    const TA3f SO = SD.SO;
    return {SO, SD.RD, SD.RI1, SD.Rds, SpherePlaneDist(SO, F.fn)};
}

// What a response sweep does with a face, per routine.
struct TSweepRule {
    bool TestStart;    // a face the centre starts behind is skipped
    bool EndOverlap;   // a face the end sphere overlaps while its centre stays in front: push out
    float MinPushSq;   // ... when the end centre is at least this far (squared) from the face
    bool Crossing;     // a face whose plane the end centre reaches: shorten the sweep to the contact
};
constexpr TSweepRule SweepColRule{true, true, 1e-8f, true};          // SphereSweepCol, SphereSweep(Col)FcLst
constexpr TSweepRule SweepCrossingRule{true, false, 0.0f, true};     // SphereSweepFcLst_N
constexpr TSweepRule SweepEndRule{false, true, 0.01f, false};        // SphereSweepCol_o

// Returns the last face reported, -1 when none. RI1 only shrinks, so a later face is taken only when
// the sphere meets it before every contact so far; one met exactly at the current RI1 is not.
template <class TFaceSet>
int32_t WalkSweepResponses(const TACFace& Faces, const TFaceSet& Set, TSphereSweepData& SD, const TSweepRule& Rule,
                           TSPSwpColProc rProc) {
    int32_t Last = -1;
    ForEachFace(Faces, Set, [&](const TFace& F, int32_t Fi) {
        const TSweepAtFace W = SweepAtFace(SD, F);
        const TA3f &SO = W.SO, &RD = W.RD;
        const float RI1 = W.RI1, Rds = W.Rds, Ds = W.Ds;
        if (Rule.TestStart && Ds < 0) return true;
        const float NRD = DotVec3(NormalOf(F), RD);
        const float De = Ds + NRD * RI1;
        if (De > Rds) return true;
        // Forms that also stop at crossings leave a centre within 1e-8 of the plane to them.
        if (Rule.Crossing ? De > 1e-8f : De >= 0) {
            if (!Rule.EndOverlap) return true;
            TA3f P, V;
            MAddVec3To(P, SO, RD, RI1);
            const TA3f X = ClosestPointOnFace(F, P);
            SubVec3To(V, P, X);
            const float LenSq = LengthSqVec3(V);
            if (!(LenSq < Rds * Rds && LenSq >= Rule.MinPushSq)) return true;
            ScaleVec3(V, Rds / std::sqrt(LenSq) - 1);
            Last = Fi;
            if (rProc) rProc(X, V, Fi);
            return true;
        }
        // A centre on the plane at both ends gives no crossing fraction: the face is left out.
        if (!Rule.Crossing || NRD > 0 || !(Ds > De)) return true;
        TA3f P, X;
        MAddVec3To(P, SO, RD, (Ds - Rds) / (Ds - De) * RI1);
        float S;
        if (!PointContactTravel(F, P, SO, RD, Rds, X, S) || !(S >= 0 && S < RI1)) return true;
        TA3f Dt;
        ScaleVec3To(Dt, RD, S - RI1);
        SD.RI1 = S;
        Last = Fi;
        if (rProc) rProc(X, Dt, Fi);
        return true;
    });
    return Last;
}

// ==================================================================================================
// First contact without responses
// ==================================================================================================

// RI1 := the travel to the first contact. EndTouches: a face the end sphere just touches
// (de = Rds) is tested (SphereSweeps2) or passed over (SphereSweepsFcLst). Returns the last face that
// shortened the sweep, -1 when none; a face met exactly at the current RI1 replaces the earlier one.
template <class TFaceSet>
int32_t WalkFirstContact(const TACFace& Faces, const TFaceSet& Set, TSphereSweepData& SD, bool EndTouches) {
    int32_t Last = -1;
    ForEachFace(Faces, Set, [&](const TFace& F, int32_t Fi) {
        const TSweepAtFace W = SweepAtFace(SD, F);
        const TA3f &SO = W.SO, &RD = W.RD;
        const float RI1 = W.RI1, Rds = W.Rds, Ds = W.Ds;
        if (Ds < 0) return true;
        const float De = Ds + DotVec3(NormalOf(F), RD) * RI1;
        if (EndTouches ? De > Rds : De >= Rds) return true;
        // Travel parallel to the plane has no crossing fraction: the end stands in for it.
        const float Reach = std::fabs(Ds - De) < 1e-8f ? RI1 : (Ds - Rds) / (Ds - De) * RI1;
        TA3f P, X;
        MAddVec3To(P, SO, RD, Reach);
        float S;
        if (!PointContactTravel(F, P, SO, RD, Rds, X, S) || !(S > 0 && S <= RI1)) return true;
        SD.RI1 = S;
        Last = Fi;
        return true;
    });
    return Last;
}

}  // namespace

// ==================================================================================================
// Closest point
// ==================================================================================================

// Region method: P's barycentric position against the corner and edge regions picks the corner, the
// edge point or the interior point; the interior point is P projected onto the plane.
TA3f ClosestPointOnFace(const TFace& F, const TA3f& P) {
    const TA3f &A = *F.vp[0], &B = *F.vp[1], &C = *F.vp[2];
    TA3f AB, AC, AP, BP, CP, R;
    SubVec3To(AB, B, A);
    SubVec3To(AC, C, A);
    if (LengthSqVec3(CrossVec3To(R, AB, AC)) == 0) return ClosestPointOnFlatFace(A, B, C, P);

    SubVec3To(AP, P, A);
    const float D1 = DotVec3(AB, AP), D2 = DotVec3(AC, AP);
    if (D1 <= 0 && D2 <= 0) return A;
    SubVec3To(BP, P, B);
    const float D3 = DotVec3(AB, BP), D4 = DotVec3(AC, BP);
    if (D3 >= 0 && D4 <= D3) return B;
    const float VC = D1 * D4 - D3 * D2;
    if (VC <= 0 && D1 >= 0 && D3 <= 0) return MAddVec3To(R, A, AB, D1 / (D1 - D3));   // edge AB
    SubVec3To(CP, P, C);
    const float D5 = DotVec3(AB, CP), D6 = DotVec3(AC, CP);
    if (D6 >= 0 && D5 <= D6) return C;
    const float VB = D5 * D2 - D1 * D6;
    if (VB <= 0 && D2 >= 0 && D6 <= 0) return MAddVec3To(R, A, AC, D2 / (D2 - D6));   // edge AC
    const float VA = D3 * D6 - D5 * D4;
    if (VA <= 0 && D4 - D3 >= 0 && D5 - D6 >= 0) {                                     // edge BC
        TA3f BC;
        SubVec3To(BC, C, B);
        return MAddVec3To(R, B, BC, (D4 - D3) / ((D4 - D3) + (D5 - D6)));
    }
    const float Sum = VA + VB + VC;
    if (!(Sum > 0)) return ClosestPointOnFlatFace(A, B, C, P);   // area lost to rounding
    MAddVec3To(R, A, AB, VB / Sum);
    return MAddVec3(R, AC, VC / Sum);
}

// ==================================================================================================
// Face-list tests (the kd-tree's leaves)
// ==================================================================================================

namespace FaceTests {

bool SphereIntersectsFcLst(const TACFace& Faces, TSphere& sp, TSPColProc cProc, const int32_t* itm, int32_t itms) {
    return TouchContacts(Faces, ListFacesOf(Faces, itm, itms), sp, cProc);
}

// The simulation's callback may fail (a body removed under it, say): the failure is reported and the
// walk stops, so one bad contact cannot take the simulation step down. The face whose callback
// failed does not count as reported.
bool SphereIntersectsFcLst_FF(const TACFace& Faces, const TMesh* Mesh, TSphere& sp, const int32_t* itm,
                              int32_t itms, TSPSwpColProc rProc) {
    const auto Failed = [Mesh] {
        return "Error computing geometry intersection: " + (Mesh ? MeshLocal::NameOf(*Mesh) : std::string());
    };
    return WalkContacts(Faces, ListFacesOf(Faces, itm, itms), sp, LeafPushRule,
                        [&](const TA3f& C, float Rds, const TA3f& X, float DSq, int32_t Fi) {
                            try {
                                if (rProc) rProc(X, PushOut(C, Rds, X, DSq), Fi);
                                return true;
                            } catch (const std::exception& E) {
                                ReportMessage(MK_Error, "Error", WithCause(Failed(), E));
                                return false;
                            } catch (...) {   // the callback is another module's code
                                ReportMessage(MK_Error, "Error", WithUnknownCause(Failed()));
                                return false;
                            }
                        });
}

bool SphereSweepFcLst(const TACFace& Faces, PSphereSweepData sData, const int32_t* itm, int32_t itms,
                      TSPSwpColProc rProc) {
    return WalkSweepResponses(Faces, ListFacesOf(Faces, itm, itms), *sData, SweepColRule, rProc) >= 0;
}

bool SphereSweepFcLst_N(const TACFace& Faces, PSphereSweepData sData, const int32_t* itm, int32_t itms,
                        TSPSwpColProc rProc) {
    return WalkSweepResponses(Faces, ListFacesOf(Faces, itm, itms), *sData, SweepCrossingRule, rProc) >= 0;
}

bool SphereSweepsFcLst(const TACFace& Faces, PSphereSweepData sData, const int32_t* itm, int32_t itms) {
    return WalkFirstContact(Faces, ListFacesOf(Faces, itm, itms), *sData, false) >= 0;
}

}  // namespace FaceTests

// ==================================================================================================
// Rays
// ==================================================================================================

namespace {

// Faces of the parts' face ranges, in part order: a face outside every part is never hit.
int32_t WalkRay(const TMesh& Mesh, const TA3f& Org, const TA3f& Dir, float& Best, TRaySides Sides) {
    const SharedACFace Block = Mesh.ColFaces();
    if (!Block) return -1;
    const TRayFrame Ray = MakeRayFrame(Org, Dir);
    int32_t Hit = -1;
    for (const SharedSubObject& S : Mesh.SubObj) {
        if (!S) continue;
        const int32_t Last = std::min(S->FRng[1], int32_t(Block->size()) - 1);
        for (int32_t F = std::max(S->FRng[0], 0); F <= Last; ++F) {
            float T;
            if (!RayHitsFace((*Block)[size_t(F)], Ray, Best, Sides, T)) continue;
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

// ==================================================================================================
// Sphere contacts
// ==================================================================================================

bool TMesh::SphereIntersects(TSphere& sp, TSPColProc cProc) {
    const SharedACFace Block = ColFaces();
    return Block && TouchContacts(*Block, AllFacesOf(*this, *Block), sp, cProc);
}

bool TMesh::SphereIntersectsFcLst(TSphere& sp, TSPColProc cProc, PAInt itm, int32_t itms) {
    const SharedACFace Block = ColFaces();
    return Block && FaceTests::SphereIntersectsFcLst(*Block, sp, cProc, itm, itms);
}

bool TMesh::SphereIntersectsBC(TSphere& sp, TSPSwpColProc cProc) {
    const SharedACFace Block = ColFaces();
    if (!Block) return false;
    return WalkContacts(*Block, AllFacesOf(*this, *Block), sp, PushRule,
                        [&](const TA3f& C, float Rds, const TA3f& X, float DSq, int32_t Fi) {
                            if (cProc) cProc(X, PushOut(C, Rds, X, DSq), Fi);
                            return true;
                        });
}

bool TMesh::SphereIntersectsFcLst_FF(TSphere& sp, PAInt itm, int32_t itms, TSPSwpColProc rProc) {
    const SharedACFace Block = ColFaces();
    return Block && FaceTests::SphereIntersectsFcLst_FF(*Block, this, sp, itm, itms, rProc);
}

// The plane distance bounds the distance to the face from below, so a face whose plane lies further
// than the best so far (with a margin for rounding) needs no closest-point work.
bool TMesh::SphereIntersectsFace(const TA3f& sCnt, float sRds, TA3f& ip) {
    const SharedACFace Block = ColFaces();
    if (!Block) return false;
    const TAllFaces Set = AllFacesOf(*this, *Block);
    float Best = sRds * sRds;
    bool Found = false;
    for (int32_t Fi = 0; Fi < Set.Size(); ++Fi) {
        const TFace& F = (*Block)[size_t(Fi)];
        const float Dist = SpherePlaneDist(sCnt, F.fn);
        if (Dist * Dist > Best * 1.001f) continue;
        const TA3f X = ClosestPointOnFace(F, sCnt);
        const float DSq = DistSqVec3(X, sCnt);
        if (!(DSq < Best)) continue;
        ip = X;
        Best = DSq;
        Found = true;
    }
    return Found;
}

// ==================================================================================================
// Sweeps
// ==================================================================================================

int32_t TMesh::SphereSweepCol(PSphereSweepData sData, TSPSwpColProc rProc) {
    const SharedACFace Block = ColFaces();
    return Block ? WalkSweepResponses(*Block, AllFacesOf(*this, *Block), *sData, SweepColRule, rProc) : -1;
}

bool TMesh::SphereSweepColFcLst(PSphereSweepData sData, PAInt itm, int32_t itms, TSPSwpColProc rProc) {
    return SphereSweepFcLst(sData, itm, itms, rProc);
}

bool TMesh::SphereSweepFcLst(PSphereSweepData sData, PAInt itm, int32_t itms, TSPSwpColProc rProc) {
    const SharedACFace Block = ColFaces();
    return Block && FaceTests::SphereSweepFcLst(*Block, sData, itm, itms, rProc);
}

bool TMesh::SphereSweepFcLst_N(PSphereSweepData sData, PAInt itm, int32_t itms, TSPSwpColProc rProc) {
    const SharedACFace Block = ColFaces();
    return Block && FaceTests::SphereSweepFcLst_N(*Block, sData, itm, itms, rProc);
}

int32_t TMesh::SphereSweepCol_o(PSphereSweepData sData, TSPSwpColProc rProc) {
    const SharedACFace Block = ColFaces();
    return Block ? WalkSweepResponses(*Block, AllFacesOf(*this, *Block), *sData, SweepEndRule, rProc) : -1;
}

int32_t TMesh::SphereSweeps2(PSphereSweepData sData) {
    const SharedACFace Block = ColFaces();
    return Block ? WalkFirstContact(*Block, AllFacesOf(*this, *Block), *sData, true) + 1 : 0;
}

bool TMesh::SphereSweepsFcLst(PSphereSweepData sData, PAInt itm, int32_t itms) {
    const SharedACFace Block = ColFaces();
    return Block && FaceTests::SphereSweepsFcLst(*Block, sData, itm, itms);
}

// se is pulled back along the travel to the first face the sphere meets; cProc is not called.
bool TMesh::SphereSweeps(TA3f& ss, TA3f& se, float sre, TSPColProc) {
    const SharedACFace Block = ColFaces();
    if (!Block) return false;
    const TAllFaces Set = AllFacesOf(*this, *Block);
    TA3f Dir;
    NormaliseVec3(SubVec3To(Dir, se, ss));
    const float SreSq = sre * sre;
    bool Hit = false;
    for (int32_t Fi = 0; Fi < Set.Size(); ++Fi) {
        const TFace& F = (*Block)[size_t(Fi)];
        const float Ds = SpherePlaneDist(ss, F.fn), De = SpherePlaneDist(se, F.fn);
        if (!(Ds >= 0 && De < sre && De != Ds)) continue;
        const float Frac = (Ds - sre) / (Ds - De);
        if (!(Frac > 0 && Frac < 1)) continue;
        TA3f Move, P, A, Off;
        SubVec3To(Move, se, ss);
        MAddVec3To(P, ss, Move, Frac);
        const TA3f X = ClosestPointOnFace(F, P);
        SubVec3To(A, X, ss);
        const float M = DotVec3(A, Dir);
        MAddVec3To(Off, A, Dir, -M);
        const float HSq = LengthSqVec3(Off);
        if (!(SreSq > HSq)) continue;
        const float G = std::sqrt(SreSq - HSq);
        if (!(M > 0 && M <= DotVec3(Move, Dir) + G)) continue;
        MAddVec3To(se, ss, Dir, M - G);
        Hit = true;
    }
    return Hit;
}
