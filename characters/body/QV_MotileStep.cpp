// The body part step: Verlet with the character environment's drag, gravity blended with the
// controlled motion by the part's control balance, the pull toward the animated pose, and the set-up
// of a part as it joins a simulation.
#include "characters/body/QV_MotileBody.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/maths/LM_Matrices.h"
#include "core/base/LM_MessageSink.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/meshes/LM_Intersection.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"

namespace {

bool FinitePoints(const TA4x3f& P) {
    for (const TA3f& V : P)
        if (!std::isfinite(V[0]) || !std::isfinite(V[1]) || !std::isfinite(V[2])) return false;
    return true;
}

// Reported once in the process: a part stepped outside any body (a set-up fault, not the data's).
bool OrphanReported = false;

PMotilePart PartOfNode(const T3DNode& N) {
    return IsBodyPart(N.PhysObj.get()) ? dynamic_cast<PMotilePart>(N.PhysObj.get()) : nullptr;
}

}  // namespace

void TMotilePart::Integrate(int32_t Step) {
    if (!(PCState & PS_Initialised) || !Env) return;
    PMotileDynamics B = Body();
    // Items, parts outside the skeleton and the parts of a dead body fall as rigid bodies; so does
    // a part whose points went bad (the rigid step puts them back and stops the body) and one
    // outside any body. A part of a body taken apart is a root body of its own: it falls as one
    // too, rather than running its body's solver as if it were the body.
    if (ControllerID < 0 || !B || B->MStatus == MS_Dead || !FinitePoints(CrPoint) || (B->Exploded && B != this)) {
        if (!B && ControllerID >= 0 && !OrphanReported) {
            OrphanReported = true;
            ReportMessage(MK_Error, "Error", "A body part was stepped outside any body; it falls as a rigid body.");
        }
        TTetraRBD::Integrate(Step);
        return;
    }
    const bool IsRoot = RootRB == this;
    if (ImpactCount > 1) ImpactCount -= 1;
    if (PCState & PS_Held) {
        SimStep = Step;
        CrPoint = OlPoint = PrPoint;
        accum_delta = 0;
        if (IsRoot) {
            RootRBIntegrate();
            B->SolveAllConstraints();
            Wake(2);
        }
        return;
    }
    float M = 0;
    for (int I = 0; I < 4; ++I) M = std::max(M, DistSqVec3(CrPoint[I], PrPoint[I]));
    if (IsRoot) MaxRest = B->IdleState > 1 ? 1 : -256;
    MaxVel = M;
    if (M > 1e-8f) B->CmpVel += std::sqrt(M);
    std::array<TA3f, 4> Force;
    Env->GetForces(*this, Force);
    float Drag = Env->Drag;
    if (B->IdleState > 1) Drag *= 0.95f;
    Drag *= B->ScaleDrag;
    for (int I = 0; I < 4; ++I) {
        SubVec3To(PrtVel[I], CrPoint[I], PrPoint[I]);
        OlPoint[I] = PrPoint[I];
        PrPoint[I] = CrPoint[I];
        MAddVec3(CrPoint[I], PrtVel[I], Drag);
    }
    SimStep = Step;
    const float C = CBalance;
    const float Ctrl = LowerBody() ? GravCtrl : B->Stability;
    for (int I = 0; I < 4; ++I) {
        TA3f Dv;
        SubVec3To(Dv, PrtVel[I], AvgVel[I]);
        MAddVec3(AvgVel[I], Dv, 0.1f);
        if (C <= 0.5f) {
            AddVec3(CrPoint[I], Force[I]);
        } else {
            MAddVec3(CrPoint[I], Force[I], 1 - C * Ctrl);
            MAddVec3(CrPoint[I], Motion, C * Ctrl);
        }
    }
    if (B->AnimActive && B->OnGround && WorldOrient > 0) {
        TgtMat[3] = TetraPoint(CrPoint, PivotCs);
        const float S = B->Stability, Bal = B->Balance, G = B->GroundForce;
        const float W = C * C * (WorldOrient * Bal) * (S * S * S * S) * (0.5f * Bal + 0.5f) * (0.75f * G + 0.25f);
        const float Reach = MotileConstants().PullReach * Scale;
        for (int I = 0; I < 4; ++I) {
            TA3f T;
            TransformVec3(T, IDPoint[I], TgtMat);
            SubVec3(T, CrPoint[I]);
            const float L = LengthVec3(T);
            if (L > Reach) ScaleVec3(T, Reach / L);
            T[1] *= 0.1f;
            MAddVec3(CrPoint[I], T, W);
        }
    }
    if (IsRoot) {
        RootRBIntegrate();
        B->SolveAllConstraints();
        if (B->Immobile) Sleep(MaxRest);
        else Wake(256);
    }
    accum_delta = 0;
}

bool TMotilePart::Initialise(TDynamicsEnv& NewEnv) {
    if (!TTetraRBD::Initialise(NewEnv)) return false;
    Motile = dynamic_cast<PMotileDynamics>(RootRB);
    InitialiseConstraints();
    PMotileDynamics B = Motile;
    Strength = 0.5f * (B ? B->Scale : Scale);
    if (BlncAn.empty()) {
        PCFlags |= PCF_ImpactSound;
    } else {
        GColBits = 16;
        PCFlags &= ~uint32_t(PCF_ImpactSound);
        if (B && std::find(B->Foot.begin(), B->Foot.end(), this) == B->Foot.end()) B->Foot.push_back(this);
        PCFlags &= ~uint32_t(PCF_MotileCollide);
        if (CObj)
            for (const auto& Ch : CObj->ChildList())
                if (PMotilePart P = PartOfNode(*Ch)) P->PCFlags &= ~uint32_t(PCF_MotileCollide);
    }
    UpdateStructural();
    if (CObj) TgtMat = CObj->WrlMat;
    return true;
}

void TMotilePart::InitialiseConstraints() {
    const float Size = Motile ? Motile->CharSize : 1.0f;
    const TA4x3f World = CObj ? CObj->WrlMat : OutMat;
    for (TRBBlncPt& P : BlncPt) {
        ScaleVec3(P.lPos, Size);
        CalcTetraCoords(P.LCs, P.lPos, IDPoint);
        TransformVec3(P.RPos, P.lPos, World);
        P.Rds = P.lPos[0] * P.lPos[0] + P.lPos[2] * P.lPos[2];
    }
    for (TRBBlncPt& P : BlncAn) {
        ScaleVec3(P.lPos, Scale);
        CalcTetraCoords(P.LCs, P.lPos, IDPoint);
        TransformVec3(P.RPos, P.lPos, World);
        P.Rds = 0;
    }
}

void TMotilePart::UpdateStructural() {
    if (CObj) Pivot = CObj->LclMat[3];
    CnstrPre.assign(Link.size(), {});
    AnimPose.assign(Link.size(), TA4f{});
    const TA4x3f Local = CObj ? CObj->LclMat : IdentityMat4x3;
    for (size_t I = 0; I < Link.size(); ++I) {
        TRBLink& L = Link[I];
        if (!(L.Flags & LF_Body) || !L.RBody) continue;
        TA3f V = TetraPoint(IDPoint, L.LCs);
        const float D = LengthSqVec3(V);
        if (D <= 0.1f) L.Fric = 0;
        else {
            const float F = 1 - (D - 25) * 0.001f;
            L.Fric = std::min(1.0f, F * F);
        }
        TA3f P;
        TransformVec3(P, V, Local);
        CalcTetraCoords(AnimPose[I], P, L.RBody->IDPoint);
    }
    CalcTetraCoords(PivotCs, {0, 0, 0}, IDPoint);
    if (BlncAn.empty()) return;
    // A foot: the leg link, the toe and the first anchor.
    for (size_t I = 0; I < Link.size(); ++I)
        if (Link[I].Dst > 10) {
            IKLink = int32_t(I);
            Link[I].Str *= 0.2f;
        }
    GravCtrl = 0.5f;
    auto* Shin = dynamic_cast<PMotilePart>(ParentRB != this ? ParentRB : nullptr);
    if (Shin && CObj) Shin->IKLen = LengthVec3(CObj->LclMat[3]);
    PMotileDynamics B = Motile;
    PMotilePart Toe = nullptr;
    if (CObj)
        for (const auto& Ch : CObj->ChildList())
            if ((Toe = PartOfNode(*Ch))) break;
    TRBBlncPt& A = BlncAn.front();
    if (Toe) {
        Toe->PCFlags = (Toe->PCFlags & ~uint32_t(PCF_ImpactSound)) | PCF_Toe;
        if (B) {
            B->FootHgt = Toe->OBExt[1] - Toe->OLCnt[1] - 1;
            if (B->Scale > 1.3f) B->FootHgt -= 3;
        }
        A.lPos = Toe->CObj->LclMat[3];
        Toe->Strength = 0.5f * Strength;
        Toe->WorldOrient = 0.05f * MotileConstants().PullGain;
        Toe->PartID = PID_Toe;
        Toe->GravCtrl = 0.25f;
        const TA3f V{0, 1, 20 * Scale};
        CalcTetraCoords(Toe->GroundCn.CnCs, V, Toe->IDPoint);
        Toe->DirLockCs = Toe->GroundCn.CnCs;
        CalcTetraCoords(Toe->PivotCs, {0, 0, 0}, Toe->IDPoint);
    }
    CalcTetraCoords(A.LCs, A.lPos, IDPoint);
    if (B && B->Scale > 1.3f) {
        GravCtrl = 0;
        if (Toe) Toe->GravCtrl = 0;
        if (Shin) Shin->GravCtrl = 0;
        B->GravCtrl = 0;
    }
    IKLen = LengthVec3(A.lPos);
    IKMax = IKLen + (Shin ? Shin->IKLen : 0.0f);
    IKDst = IKPos = (2 * IKLen) * (2 * IKLen);
    TransformVec3(A.wPos, A.lPos, OutMat);
    A.RPos = A.wPos;
    A.RPos[1] = (B ? B->GroundHgt + B->FootHgt : 0.0f) - 8;
    A.CPos = A.PPos = A.RPos;
}

// ==================================================================================================
// Ground queries
// ==================================================================================================

namespace {

// Whether a mesh of this controller stands in the way of a ground ray.
bool GroundCandidate(const TPhysicsController* C) {
    if (!C) return true;
    if (C->PCState & PS_NoCollisions) return false;
    if (IsBodyPart(C)) {
        const auto* P = dynamic_cast<const TMotilePart*>(C);
        const PMotileDynamics B = P ? P->Body() : nullptr;
        return P && B && B->MStatus == MS_Dead && P->ControllerID >= 0;
    }
    if ((C->PCFlags & PCF_MotileKindMask) == PCF_RigidBody && (C->PCFlags & PCF_GroundIgnored)) return false;
    return true;
}

// Whether the ray from Start, Reach long, passes through N's bounding sphere. The ray's box widened
// by the radius is tested first, so a body away from the ray is turned away without the call; the
// exact test decides the rest. The box's margin (a hundredth of the largest offset) dwarfs what
// rounding costs the exact test's squared distance (a few parts in ten million of the offsets
// squared), so the box never turns away a sphere the exact test would find.
bool OnTheRay(const T3DNode& N, const TA3f& Start, const TA3f& Reach) {
    TA3f V;
    SubVec3To(V, N.WCnt, Start);
    const float Far = std::max({std::fabs(V[0]), std::fabs(V[1]), std::fabs(V[2]), std::fabs(Reach[0]),
                                std::fabs(Reach[1]), std::fabs(Reach[2])});
    const float Margin = N.RExt + 2 + 0.01f * (Far + N.RExt);
    for (size_t A = 0; A < 3; ++A)
        if (V[A] < std::min(0.0f, Reach[A]) - Margin || V[A] > std::max(0.0f, Reach[A]) + Margin) return false;
    return SegmentHitsSphere(Start, Reach, {N.WCnt, N.RExt});
}

// The ray against one mesh node (world frame), shortening Best on a nearer hit. (The query answers
// the face it hit: face 0 is a hit like any other.)
void RayAgainst(const TMesh& M, const TA3f& Start, const TA3f& Dir, float& Best) {
    TA3f Reach = Dir;
    ScaleVec3(Reach, Best);
    if (!SegmentHitsSphere(Start, Reach, {M.WCnt, M.RExt})) return;
    if (!M.RayIntProcC) return;
    TA4x3f Inv;
    InvertAffine4x3(Inv, M.WrlMat);
    TRayCastData D;
    TransformVec3(D.RO, Start, Inv);
    RotateVec3(D.RD, Dir, Inv);
    const float Scale = LengthVec3(D.RD);
    if (!(Scale > 0)) return;
    ScaleVec3(D.RD, 1 / Scale);
    D.RI1 = Best * Scale;
    if (M.RayIntProcC(&D) >= 0 && D.RI1 / Scale < Best) Best = D.RI1 / Scale;
}

}  // namespace

namespace {

// A sector's bodies sorted for the ground probe, made once for its list of bodies and step: the
// bodies that are not body parts (each tested as before), and the body parts by the body they
// belong to. A body part is ground only while its body is dead, so the parts of a living body (all
// of them, in a crowd standing about) are passed over with one test of their body, not each looked
// at: with every part looked at, each probe cost a pass over every part of every body, and a step
// of N bodies N times that.
struct TGroundSorted {
    const TSimSector* Sector = nullptr;
    uint64_t Stamp = 0;               // the sector's BodiesStamp when made
    int32_t Step = 0;                 // and its step (a part may join another body between steps)
    std::vector<PTetraRBD> Others;
    struct TGroup {
        PMotileDynamics Body;
        uint32_t Begin, End;          // into Parts
    };
    std::vector<TGroup> Groups;
    std::vector<PTetraRBD> Parts;
};

// The calling thread's sortings (a few sectors each; a thread steps its own simulations).
const TGroundSorted& GroundSorted(const TSimSector& S) {
    thread_local std::vector<TGroundSorted> Kept;
    for (TGroundSorted& G : Kept)
        if (G.Sector == &S && G.Stamp == S.BodiesStamp && G.Step == S.SimStep) return G;
    auto It = std::find_if(Kept.begin(), Kept.end(), [&](const TGroundSorted& G) { return G.Sector == &S; });
    if (It == Kept.end()) {
        if (Kept.size() >= 16) Kept.erase(Kept.begin());
        It = Kept.insert(Kept.end(), TGroundSorted{});
    }
    TGroundSorted& G = *It;
    G.Sector = &S;
    G.Stamp = S.BodiesStamp;
    G.Step = S.SimStep;
    G.Others.clear();
    G.Groups.clear();
    G.Parts.clear();
    thread_local std::vector<std::pair<PMotileDynamics, PTetraRBD>> ByBody;   // scratch, kept for its room
    ByBody.clear();
    for (PTetraRBD B : S.RBD) {
        if (!B) continue;
        if (!IsBodyPart(B)) {
            G.Others.push_back(B);
            continue;
        }
        // Nearly every body part is a plain part: its type is checked before the cast is tried.
        const auto* P = typeid(*B) == typeid(TMotilePart) ? static_cast<const TMotilePart*>(B) : dynamic_cast<const TMotilePart*>(B);
        const PMotileDynamics Body = P ? P->Body() : nullptr;
        if (Body) ByBody.push_back({Body, B});   // without a body a part is never ground
    }
    std::stable_sort(ByBody.begin(), ByBody.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    for (size_t K = 0; K < ByBody.size(); ++K) {
        if (K == 0 || ByBody[K].first != ByBody[K - 1].first)
            G.Groups.push_back({ByBody[K].first, uint32_t(G.Parts.size()), uint32_t(G.Parts.size())});
        G.Parts.push_back(ByBody[K].second);
        G.Groups.back().End = uint32_t(G.Parts.size());
    }
    return G;
}

// The bodies of List in turn against the ray, shortening Best. The bodies and their nodes lie
// scattered in memory: each is fetched some turns ahead, so the waits overlap. The bounds test
// is made before the type tests, so a body away from the ray costs a few comparisons, not a cast.
void BodiesAgainst(std::span<const PTetraRBD> List, const TA3f& Start, const TA3f& Dir, float& Best) {
    constexpr size_t Ahead = 16;
    for (size_t K = 0; K < List.size(); ++K) {
        if (K + 2 * Ahead < List.size()) __builtin_prefetch(&List[K + 2 * Ahead]->CObj);
        if (K + Ahead < List.size() && List[K + Ahead]->CObj) __builtin_prefetch(&List[K + Ahead]->CObj->WCnt);
        const PTetraRBD B = List[K];
        if (!B->CObj) continue;
        TA3f Reach = Dir;
        ScaleVec3(Reach, Best);
        if (!OnTheRay(*B->CObj, Start, Reach)) continue;
        const auto* M = dynamic_cast<const TMesh*>(B->CObj);
        if (M && GroundCandidate(B)) RayAgainst(*M, Start, Dir, Best);
    }
}

}  // namespace

bool ProbeGroundAll(const TA3f& Start, const TA3f& Dir, TA3f& Hit, float Length, const TSimulation* Sim) {
    if (!Sim) Sim = SimThreadState().CurSimulation;
    float Best = Length;
    if (Sim)
        for (const TSimSector* S : Sim->SimSector) {
            if (!S) continue;
            for (const TMesh* M : S->EnvGeom)
                if (M && (M->ObjFlag & OF_CollisionMesh)) RayAgainst(*M, Start, Dir, Best);
            const TGroundSorted& G = GroundSorted(*S);
            BodiesAgainst(G.Others, Start, Dir, Best);
            for (const TGroundSorted::TGroup& Q : G.Groups)
                if (Q.Body->MStatus == MS_Dead)
                    BodiesAgainst(std::span<const PTetraRBD>(G.Parts).subspan(Q.Begin, Q.End - Q.Begin), Start, Dir, Best);
        }
    if (Best < Length) {
        Hit = Start;
        MAddVec3(Hit, Dir, Best);
        return true;
    }
    Hit = Start;
    Hit[1] = 0;
    return false;
}

namespace {

// A ray whose start, direction or length is not a number, or whose direction is nought, finds
// nothing: the queries below would otherwise carry NaN into a body's ground height.
bool RayUsable(const TA3f& Start, const TA3f& Dir, float Length) {
    return std::isfinite(Start[0]) && std::isfinite(Start[1]) && std::isfinite(Start[2]) && std::isfinite(Dir[0]) &&
           std::isfinite(Dir[1]) && std::isfinite(Dir[2]) && std::isfinite(Length) && Length > 0 && DotVec3(Dir, Dir) > 0;
}

// A ground candidate among a sector's geometry: a collision mesh whose controller, if any, is not
// ruled out.
const TMesh* GroundMesh(const TGeometry* G) {
    if (!G || (G->NodeFlag & NK_Mesh) != NK_Mesh || !(G->ObjFlag & OF_CollisionMesh)) return nullptr;
    if (!GroundCandidate(G->PhysObj.get())) return nullptr;
    return dynamic_cast<const TMesh*>(G);
}

// The grid cell of P, -1 in the border ring or outside (the neighbourhood would leave the grid).
int32_t InnerCell(const TSimGrid& G, const TA3f& P) {
    if (G.Empty()) return -1;
    const float Fx = std::floor(P[0] / SimCellSize), Fz = std::floor(P[2] / SimCellSize);
    if (!(std::fabs(Fx) < 1e6f && std::fabs(Fz) < 1e6f)) return -1;
    const int32_t X = int32_t(Fx) + G.Cnt[0], Z = int32_t(Fz) + G.Cnt[1];
    if (X < 1 || X > G.Ext[0] - 2 || Z < 1 || Z > G.Ext[1] - 2) return -1;
    return X + Z * G.Ext[0];
}

}  // namespace

bool GetGroundHeight(const TA3f& Start, const TA3f& Dir, const TScene& Scene, float Length, TA3f& Hit) {
    if (!RayUsable(Start, Dir, Length)) return false;
    float Best = Length;
    for (const TSector* S : Scene.SSector) {
        if (!S) continue;
        for (const TGeometry* G : S->Geometry)
            if (const TMesh* M = GroundMesh(G)) RayAgainst(*M, Start, Dir, Best);
    }
    if (!(Best < Length)) return false;
    Hit = Start;
    MAddVec3(Hit, Dir, Best);
    return true;
}

bool ProbeGround(const TA3f& Start, const TA3f& Dir, TA3f& Hit, float Length, float Lift, const TSimulation* Sim) {
    if (!Sim) Sim = SimThreadState().CurSimulation;
    if (!Sim || !Sim->Scene || !(Sim->Scene->ObjFlag & OF_GridSector))
        return ProbeGroundAll(Start, Dir, Hit, Length, Sim);
    if (!RayUsable(Start, Dir, Length) || !std::isfinite(Lift)) {
        Hit = Start;
        return false;
    }
    // Raised first, so a surface a little above the start (a step the foot stands against) is
    // still found; the reach grows by the lift, so the lowest point sought stays where it was.
    TA3f From = Start;
    From[1] += Lift;
    const float Reach = Length + Lift;
    float Best = Reach;
    const TSimGrid* Searched = nullptr;
    for (const TSimSector* S : Sim->SimSector) {
        // The grid is the simulation's, shared by its gridded sectors: searched once.
        if (!S || !S->Gridded() || !S->Grid || S->Grid == Searched) continue;
        const TSimGrid& G = *S->Grid;
        const int32_t Cell = InnerCell(G, From);
        if (Cell < 0) continue;
        Searched = &G;
        for (int32_t O : G.Ofs) {
            const int32_t C = Cell + O;
            if (C < 0 || C >= G.Cells()) continue;
            for (const TGridEntry* E = G.Env[size_t(C)]; E; E = E->GrdNxt)
                if (E->Mesh && (E->Mesh->ObjFlag & OF_CollisionMesh)) RayAgainst(*E->Mesh, From, Dir, Best);
        }
        for (int32_t O : G.Ofs) {
            const int32_t C = Cell + O;
            if (C < 0 || C >= G.Cells()) continue;
            for (PPhysicsController B = G.RBD[size_t(C)]; B; B = B->GrdNxt) {
                const auto* M = dynamic_cast<const TMesh*>(B->CObj);
                if (M && GroundCandidate(B)) RayAgainst(*M, From, Dir, Best);
            }
        }
    }
    Hit = From;
    MAddVec3(Hit, Dir, Best);
    return true;
}
