// Dynamics: the collision solver: body pairs and bodies against environment meshes through the
// meshes' sphere-sweep and static sphere queries, friction, resting contacts and impacts.
#include <algorithm>
#include <mutex>
#include <cmath>

#include "core/names/LM_Names.h"
#include "core/base/LM_MessageSink.h"
#include "physics/bodies/LM_Dynamics_Solver.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "scene/meshes/LM_kdTrees.h"

namespace {

constexpr float ContactNormalY = 0.09f;      // the push's vertical share that makes a resting contact
constexpr float RestStrengthFactor = 0.3f;
constexpr float MinPushSq = 1e-10f;
// The overlap passes leave a contact shallower than this where it is. Driven to nothing, the
// overlap of a resting pile never ran out: every step gravity presses each box into what holds it,
// the pushes that take that back press into the next box, and in a pile of a thousand boxes some
// contact always had a few thousandths of a unit left, so every step ran all the passes, each
// testing every pair again. A fiftieth of a unit (a fifth of a millimetre) is never seen and lets
// the passes of a resting pile end after a few. Not for a body moving fast (in its last step or
// this one): the next step sweeps its spheres, and a sweep that starts inside a face passes
// through it.
constexpr float RelaxSlop = 0.02f;
constexpr float FastStepSq = 1;   // a step's largest point move, squared, beyond which no slop is left
// The sweeps over a pair's gathered contacts end once no push or drag of a sweep changes a
// contact's parting by more than this (units). Pushed to a hundred-thousandth, a resting box's
// contacts never got there and every pair ran all sixteen sweeps; two thousandths are ten times
// finer than the overlap the passes after it leave (RelaxSlop) and end a box resting on the floor
// after about nine (a thousandth took eleven, the costliest part of a resting pile's collision
// pass). Loose objects only (IsLooseObject).
constexpr float ResolveSettled = 2e-3f;
// How far a body may move against a mesh before the contacts an overlap test kept are looked for
// again. A pass moves a resting box by hundredths of a unit; the wider the margin, the more faces
// each query keeps that are not touched yet.
constexpr float RelaxCacheMargin = 0.5f;
// The sweeps that find an overlap test's pushes together end once none changes a contact's
// parting by more than this (units, a tenth of RelaxSlop), or after RelaxSweeps.
constexpr float RelaxSettled = 2e-3f;
constexpr int32_t RelaxSweeps = 8;



TA4f TetraWeightsOf(const TA3f& X, const TA4x3f& Points) {
    TA4f W;
    CalcTetraCoords(W, X, Points);
    ClampTetraWeights(W);
    return W;
}

// Where the tested sphere's centre is, in the mesh's frame, for body matrix Body and IntoMesh
// (the inverse of the mesh's matrix).
TA3f SphereInMesh(const TSphere& S, const TA4x3f& Body, const TA4x3f& MeshInv) {
    TA3f W, L;
    TransformVec3(W, S.Cnt, Body);
    return TransformVec3(L, W, MeshInv);
}

TA3f MovedBy(const TA3f& After, const TA3f& Before) {
    TA3f D;
    return SubVec3To(D, After, Before);
}

// A body that answers a contact as a free rigid body: no links hold it to a node or to other
// bodies. A part of a hierarchy (a limb, a held weapon) or a hinged door turns about where it is
// held, not about its own middle, so its contacts keep the point-by-point response that its links
// then carry through the hierarchy.
bool FreeBody(const TTetraRBD& B) {
    if (B.RootRB != &B || B.ParentRB != &B || !B.LinkRBD.empty()) return false;
    return std::all_of(B.Link.begin(), B.Link.end(), [](const TRBLink& L) { return (L.Flags & LF_Disabled) != 0; });
}

// How settled a pair's gathered contacts must be before their sweeps end (see ResolveSettled): the
// parts of a character's body, even lying apart, keep the finer settling their motion was tuned on.
float SettledFor(const TTetraRBD& A, const TTetraRBD* B) {
    return IsLooseObject(A) && (!B || IsLooseObject(*B)) ? ResolveSettled : 1e-5f;
}

// The slop a relax leaves between A and B (B null: a mesh). Only free bodies keep it: a limb or a
// held weapon is placed by its links after the passes, and a contact left a little deep there turns
// the whole hierarchy (a body's parts would settle lower, a swing would glance off).
float RelaxSlopOf(const TTetraRBD& A, const TTetraRBD* B) {
    if (!FreeBody(A) || (B && !FreeBody(*B))) return 0.0f;
    return MovingFast(A) || (B && MovingFast(*B)) ? 0.0f : RelaxSlop;
}

// The cache an overlap test of A against B (null: a mesh) may use: only free bodies keep contacts.
// The parts of a hierarchy are moved by their links after the passes, and a held item let go
// rests against them while it slides off: there a kept face point stands for a face it has left.
TCollisionSolver::TRelaxCache* KeptFor(TCollisionSolver::TRelaxCache* Cache, const TTetraRBD& A, const TTetraRBD* B) {
    return Cache && FreeBody(A) && (!B || FreeBody(*B)) ? Cache : nullptr;
}

// The displacement of the point of weights W this step.
TA3f StepMotion(const TTetraRBD& B, const TA4f& W) { return B.GetVelocity(W); }

}  // namespace

// ==================================================================================================
// Support
// ==================================================================================================

bool MovingFast(const TTetraRBD& B) {
    if (B.MaxVel > FastStepSq) return true;
    for (size_t I = 0; I < 4; ++I)
        if (DistSqVec3(B.CrPoint[I], B.PrPoint[I]) > FastStepSq) return true;
    return false;
}

bool IsLooseObject(const TTetraRBD& B) {
    return FreeBody(B) && (B.PCFlags & PCF_BodyPartKind) != PCF_BodyPartKind;
}

void ClampTetraWeights(TA4f& W) {
    for (int I = 0; I < 4; ++I) {
        float Sum = 0;
        for (int K = 0; K < 4; ++K)
            if (K != I) {
                W[K] = std::clamp(W[K], -0.5f, 1.5f);
                Sum += W[K];
            }
        W[I] = 1 - Sum;
    }
}

float NormaliseTetraWeights(TA4f& W) {
    float Max = 0;
    for (float V : W) Max = std::max(Max, std::fabs(V));
    if (!(Max > 0)) return 1;
    for (float& V : W) V /= Max;
    return 1 / Max;
}

int32_t CheckMeshFaces(TMesh& Mesh) {
    const SharedACFace Block = Mesh.ColFaces();
    if (!Block || Mesh.StreamCount() < 1) return 0;
    const TVertexData& S = Mesh.VrtDat[0];
    const TA3f* Pos = S.Data ? S.As<const TA3f>() : nullptr;
    int32_t Wrong = 0;
    const int32_t Faces = std::min(Mesh.Faces + 1, int32_t(Block->size()));
    for (int32_t F = 0; F < Faces; ++F)
        for (int K = 0; K < 3; ++K) {
            const int32_t E = Mesh.CornerPosition(F, K);
            const TA3f* Want = Pos && E >= 0 && E < S.Entries ? Pos + E : nullptr;
            if ((*Block)[size_t(F)].vp[size_t(K)] == Want) continue;
            ++Wrong;
            ReportMessage(MK_Error, "Error", "Face integrity compromised: " + CStrToPChar(Mesh.Name));
        }
    if (Wrong > 0) {
        Mesh.BuildColFaces();
        Mesh.UpdateBounds();
    }
    // A kd-tree walks the faces it was built on: after a rebuild (here or by whoever changed the
    // mesh) it must be built again, or it would answer for the old faces.
    if (auto* Tree = dynamic_cast<TkdTree*>(Mesh.FkdTree.get()); Tree && Tree->cFace.Load() != Mesh.ColFaces())
        Tree->BuildTree();
    return Wrong;
}

// ==================================================================================================
// The solver
// ==================================================================================================

TCollisionSolver::TCollisionSolver() = default;

bool TCollisionSolver::FacesChecked(TMesh& M) {
    SharedACFace Block = M.ColFaces();
    if (!Block) return false;
    auto It = Checked.find(Block.get());
    if (It != Checked.end() && It->second.lock() == Block) return true;
    if (CheckMeshFaces(M) > 0) Block = M.ColFaces();
    if (!Block) return false;
    if (Checked.size() > 4096) Checked.clear();   // forget meshes long gone; they are checked again
    Checked[Block.get()] = Block;
    return true;
}

TMesh* TCollisionSolver::BodyMesh(TTetraRBD& Body) {
    auto* M = dynamic_cast<TMesh*>(Body.CObj);
    return M && FacesChecked(*M) ? M : nullptr;
}

void TCollisionSolver::TestSphere(const TSphere& S, const TA4x3f& Prev, const TBoundingVol2& Local, float MeshExt,
                                  TSPSwpColProc Proc) {
    TA3f P1, P0;
    TransformVec3(P1, S.Cnt, TrnMat);
    const float Reach = 1.5f * S.Rds + MeshExt;
    if (DistSqVec3(P1, Local.LCnt) > Reach * Reach) return;
    TransformVec3(P0, S.Cnt, Prev);
    SweepData.SO = P0;
    SweepData.Rds = S.Rds;
    if (!SweepBoundsOverlapBV2(P0, S.Rds, P1, Local)) return;
    TA3f D;
    SubVec3To(D, P1, P0);
    const float Len = LengthVec3(D);
    SweepData.RI1 = OrgSweepLen = SweepLen = Len;
    Collided = false;
    SphereEnd = P1;
    SpherePush = TA3f{};
    if (Len >= S.Rds && Len > 0) {
        Sweep = true;
        SetSweepDirection(D, Len);
        Mesh->SphereSweepColProc(&SweepData, Proc);
    } else {
        Sweep = false;
        SweepData.SO = P1;
        Mesh->SphereColProc(SweepSphereOf(SweepData), Proc);
    }
}

bool TCollisionSolver::TestSpheres(const TA4x3f& Prev, const TBoundingVol2& Local, float MeshExt, TSPSwpColProc Proc) {
    bool Any = false;
    for (si = 0; si < int32_t(RB1->ColSp->size()); ++si) {
        TestSphere((*RB1->ColSp)[size_t(si)], Prev, Local, MeshExt, Proc);
        if (!Collided) continue;
        Any = true;
        // Corrected at once, the contact moved the bodies: the next sphere is tested where they
        // stand now.
        if (!Gathering) {
            TA4x3f Inv;
            InvertAffine4x3(Inv, RB2 ? RB2->OutMat : MeshMat);
            MulMat4x3(TrnMat, RB1->OutMat, Inv);
        }
        Collided = false;
    }
    return Any;
}

void TCollisionSolver::SetSweepDirection(const TA3f& D, float Len) {
    ScaleVec3To(SweepData.RD, D, 1 / Len);
    for (int K = 0; K < 3; ++K) SweepData.RDR[K] = SweepData.RD[K] != 0 ? 1 / SweepData.RD[K] : 1e30f;
}

void TCollisionSolver::ResumeToward(const TA3f& C) {
    Collided = true;
    if (!Sweep) {
        SweepData.SO = C;
        return;
    }
    TA3f D;
    SubVec3To(D, C, SweepData.SO);
    const float Len = LengthVec3(D);
    SweepData.RI1 = SweepLen = Len;
    if (Len > 0) SetSweepDirection(D, Len);
}

// The bodies have not moved (their contacts are resolved together once every sphere is tested):
// the sweep goes on toward the sphere's corrected centre, or the static sphere stands there.
void TCollisionSolver::ResumeAfterContact() { ResumeToward(SphereEnd); }

void TCollisionSolver::ResumeFromMovedBodies() {
    TA4x3f Inv, IntoMesh;
    InvertAffine4x3(Inv, RB2 ? RB2->OutMat : MeshMat);
    MulMat4x3(IntoMesh, RB1->OutMat, Inv);
    TA3f C;
    TransformVec3(C, (*RB1->ColSp)[size_t(si)].Cnt, IntoMesh);
    ResumeToward(C);
}

// -- Body pairs --------------------------------------------------------------------------------------

void TCollisionSolver::SolveRBRBCols3(TTetraRBD& RBa, TTetraRBD& RBb) {
    if (!RBa.ColSp || RBa.ColSp->empty()) return;
    TMesh* M = BodyMesh(RBb);
    if (!M) return;   // the second body has no mesh to collide with: nothing to do
    RB1 = &RBa;
    RB2 = &RBb;
    Mesh = M;
    Frict_Coeff = RBa.Friction * RBb.Friction * 1.5f;
    GetImpact = ((RBa.PCFlags & PCF_HardImpactA) && (RBb.PCFlags & PCF_HardImpactB)) ||
                ((RBa.PCFlags & PCF_HardImpactB) && (RBb.PCFlags & PCF_HardImpactA));
    Impacts = 0;
    ImpactCol = ImpactVel = ImpactPos = TA3f{};
    ImpactMaxV = 0;
    TA4x3f InvB, Prev, PrevInvB;
    InvertAffine4x3(InvB, RBb.OutMat);
    MulMat4x3(TrnMat, RBa.OutMat, InvB);
    InvertAffine4x3(PrevInvB, RBb.PrvMat);
    MulMat4x3(Prev, RBa.PrvMat, PrevInvB);
    TBoundingVol2 Local{};
    Local.LCnt = RBb.OLCnt;
    Local.BExt = RBb.OBExt;
    Gathered.clear();
    Gathering = FreeBody(RBa) && FreeBody(RBb);
    const TSPSwpColProc Proc = Gathering ? BindProc<&TCollisionSolver::GetRBRBGather>(this)
                                         : BindProc<&TCollisionSolver::GetRBRBCol3M>(this);
    if (!TestSpheres(Prev, Local, M->RExt, Proc)) return;
    if (Gathering) {
        if (Gathered.empty()) return;
        ResolveGathered(RBa, &RBb);
    }
    if (GetImpact) {
        if (Impacts > 0) ScaleVec3(ImpactPos, 1.0f / float(Impacts));
        RBa.HardImpact(&RBb, ImpactCol, ImpactPos, ImpactVel);
        RBb.HardImpact(&RBa, ImpactCol, ImpactPos, ImpactVel);
    } else if (Impacts > 0 && ImpactMaxV > 1 && RBa.RootRB != RBb.RootRB) {
        if (RBa.PCFlags & PCF_ImpactSound) RBa.Impact(RBb.PCFlags, ImpactMaxV);
        if (RBb.PCFlags & PCF_ImpactSound) RBb.Impact(RBa.PCFlags, ImpactMaxV);
    }
    if (RBa.RestCount < RBb.RestCount) RBa.Wake(RBb.RestCount);
    else if (RBb.RestCount < RBa.RestCount) RBb.Wake(RBa.RestCount);
    RBa.UpdateBounds();
    RBb.UpdateBounds();
}

void TCollisionSolver::GetRBRBCol3M(const TA3f& Q, const TA3f& N, int32_t) {
    TTetraRBD &A = *RB1, &B = *RB2;
    const float ASq = LengthSqVec3(N);
    if (ASq < MinPushSq) return;
    const TSphere& Tested = (*A.ColSp)[size_t(si)];
    TA4x3f InvB0;
    InvertAffine4x3(InvB0, B.OutMat);
    const TA3f Before = SphereInMesh(Tested, A.OutMat, InvB0);
    const bool Crossing = Sweep && SweepData.RI1 < SweepLen;
    TA3f QW, NW;
    TransformVec3(QW, Q, B.OutMat);
    RotateVec3(NW, N, B.OutMat);
    const float NLen = LengthVec3(NW), NSq = NLen * NLen;
    if (!(NSq > 0)) return;
    const TA3f PushW = NW;
    TA4f WA = TetraWeightsOf(QW, A.CrPoint), WB = TetraWeightsOf(QW, B.CrPoint);
    AddVec3(ImpactPos, QW);
    Impacts += 1;
    TA3f V = TetraPoint(A.AvgVel, WA), VB = TetraPoint(B.AvgVel, WB);
    SubVec3(V, VB);
    if (LengthSqVec3(V) > ImpactMaxV) {
        ImpactVel = V;
        ImpactMaxV = LengthSqVec3(V);
    }
    TA3f S = StepMotion(A, WA), SB = StepMotion(B, WB);
    SubVec3(S, SB);
    MAddVec3(S, NW, -DotVec3(S, NW) / NSq);
    const float F = NSq * Frict_Coeff, D = LengthSqVec3(S);
    if (F < D) {
        ScaleVec3(S, std::sqrt(F / D));
    } else if (D > 1e-8f) {
        const float Up = NW[1] / NLen;
        TRestingContact* C = nullptr;
        if (Up >= ContactNormalY && (C = A.AddContact(WA))) {
            ScaleVec3To(C->Nrml, NW, 1 / NLen);
            C->RBody = &B;
            C->CRem = WB;
        } else if (-Up >= ContactNormalY && (C = B.AddContact(WB))) {
            ScaleVec3To(C->Nrml, NW, -1 / NLen);
            C->RBody = &A;
            C->CRem = WA;
        }
        if (C) {
            C->Strn = Frict_Coeff * RestStrengthFactor;
            C->Flags = RC_Body;
        }
        SubVec3(NW, S);
    }
    const float KA = NormaliseTetraWeights(WA), KB = NormaliseTetraWeights(WB);
    const float H = (KA + KB) / 2;
    MAddVec3(NW, S, -1 / H);
    const float Sum = A.IMass + B.IMass;
    TA3f DA = NW, DB = NW;
    A.SatisfyDelta(ScaleVec3(DA, A.IMass / Sum * H / KA), WA, true);
    B.SatisfyDelta(ScaleVec3(DB, -B.IMass / Sum * H / KB), WB, true);
    TetraToMatrix(A.OutMat, A.CrPoint, A.TetraM);
    TetraToMatrix(B.OutMat, B.CrPoint, B.TetraM);
    TA4x3f InvB;
    InvertAffine4x3(InvB, B.OutMat);
    // A contact away from the middle of the tetrahedra turns the bodies more than it parts them:
    // the tested sphere may still lie in the face, and the next sweep, starting inside it, would
    // pass through. The part of the push the sphere did not get is given to both bodies whole.
    const float Missing = std::sqrt(ASq) - DotVec3(MovedBy(SphereInMesh(Tested, A.OutMat, InvB), Before), N) / std::sqrt(ASq);
    if (Crossing && Missing > 1e-4f) {
        TA3f Top;
        ScaleVec3To(Top, PushW, Missing / NLen);
        TA3f TA = Top, TB = Top;
        AddTetraDelta(A.CrPoint, ScaleVec3(TA, A.IMass / Sum), {1, 1, 1, 1});
        AddTetraDelta(B.CrPoint, ScaleVec3(TB, -B.IMass / Sum), {1, 1, 1, 1});
        TetraToMatrix(A.OutMat, A.CrPoint, A.TetraM);
        TetraToMatrix(B.OutMat, B.CrPoint, B.TetraM);
        InvertAffine4x3(InvB, B.OutMat);
    }
    TransformVec3(B.OCnt, B.OLCnt, B.OutMat);
    ResumeFromMovedBodies();
}

void TCollisionSolver::GetRBRBGather(const TA3f& Q, const TA3f& N, int32_t) {
    TTetraRBD &A = *RB1, &B = *RB2;
    const TGatheredContact* C = GatherContact(Q, N, B.OutMat);
    if (!C) return;
    AddVec3(ImpactPos, C->Q);
    Impacts += 1;
    TA3f V = TetraPoint(A.AvgVel, C->WA), VB = TetraPoint(B.AvgVel, C->WB);
    SubVec3(V, VB);
    if (LengthSqVec3(V) > ImpactMaxV) {
        ImpactVel = V;
        ImpactMaxV = LengthSqVec3(V);
    }
}

// -- Environment meshes ------------------------------------------------------------------------------

void TCollisionSolver::SolveRBEGCols2(TTetraRBD& Body, TMesh& EnvMesh) {
    if (!Body.ColSp || Body.ColSp->empty() || !FacesChecked(EnvMesh)) return;
    Mesh = &EnvMesh;
    RB1 = &Body;
    RB2 = nullptr;
    Frict_Coeff = Body.Friction * 0.75f;
    ImpactMaxV = 0;
    MeshMat = EnvMesh.WrlMat;
    TA4x3f InvM, Prev;
    InvertAffine4x3(InvM, MeshMat);
    MulMat4x3(TrnMat, Body.OutMat, InvM);
    MulMat4x3(Prev, Body.PrvMat, InvM);
    Sweep = false;
    TBoundingVol2 Local{};
    Local.LCnt = EnvMesh.LCnt;
    Local.BExt = EnvMesh.CBExt;
    Gathered.clear();
    Gathering = FreeBody(Body);
    const TSPSwpColProc Proc = Gathering ? BindProc<&TCollisionSolver::GetRBEGGather>(this)
                                         : BindProc<&TCollisionSolver::GetRBEGCol2>(this);
    if (!TestSpheres(Prev, Local, EnvMesh.RExt, Proc)) return;
    if (Gathering) {
        if (Gathered.empty()) return;
        ResolveGathered(Body, nullptr);
        Body.UpdateBounds();
    } else {
        Body.SpCnt = TetraPoint(Body.CrPoint, Body.SpCoef);
    }
    if ((Body.PCFlags & PCF_ImpactSound) && ImpactMaxV > 0.1f) Body.Impact(0, ImpactMaxV);
}

void TCollisionSolver::GetRBEGCol2(const TA3f& Q, const TA3f& N, int32_t) {
    TTetraRBD& B = *RB1;
    const float ASq = LengthSqVec3(N);
    if (ASq < MinPushSq) return;
    const TSphere& Tested = (*B.ColSp)[size_t(si)];
    TA4x3f InvM;
    InvertAffine4x3(InvM, MeshMat);
    const TA3f Before = SphereInMesh(Tested, B.OutMat, InvM);
    const bool Crossing = Sweep && SweepData.RI1 < SweepLen;
    TA3f QW, NW;
    TransformVec3(QW, Q, MeshMat);
    RotateVec3(NW, N, MeshMat);
    const float NLen = LengthVec3(NW), NSq = NLen * NLen;
    if (!(NSq > 0)) return;
    TA4f W = TetraWeightsOf(QW, B.CrPoint);
    const TA3f V = TetraPoint(B.AvgVel, W);
    if (LengthSqVec3(V) > ImpactMaxV) {
        ImpactVel = V;
        ImpactMaxV = LengthSqVec3(V);
    }
    TA3f S = StepMotion(B, W);
    MAddVec3(S, NW, -DotVec3(S, NW) / NSq);
    const float F = NSq * Frict_Coeff, D = LengthSqVec3(S);
    if (F >= D) {
        if (NW[1] / NLen >= ContactNormalY)
            if (TRestingContact* C = B.AddContact(W)) {
                ScaleVec3To(C->Nrml, NW, 1 / NLen);
                C->RMesh = Mesh;
                C->Strn = Frict_Coeff * RestStrengthFactor;
                C->Flags = 0;
                C->CRem = {QW[0], QW[1], QW[2], 0};
            }
    } else {
        ScaleVec3(S, std::sqrt(F / D));
    }
    const float K = NormaliseTetraWeights(W);
    MAddVec3(NW, S, -K);
    B.SatisfyDelta(NW, W, true);
    TetraToMatrix(B.OutMat, B.CrPoint, B.TetraM);
    // As for body pairs: the part of the push the tested sphere did not get, given whole.
    const float Missing = std::sqrt(ASq) - DotVec3(MovedBy(SphereInMesh(Tested, B.OutMat, InvM), Before), N) / std::sqrt(ASq);
    if (Crossing && Missing > 1e-4f) {
        TA3f Top;
        RotateVec3(Top, N, MeshMat);
        ScaleVec3(Top, Missing / std::sqrt(ASq));
        AddTetraDelta(B.CrPoint, Top, {1, 1, 1, 1});
        TetraToMatrix(B.OutMat, B.CrPoint, B.TetraM);
    }
    ResumeFromMovedBodies();
}

void TCollisionSolver::GetRBEGGather(const TA3f& Q, const TA3f& N, int32_t) {
    const TGatheredContact* C = GatherContact(Q, N, MeshMat);
    if (!C) return;
    const TA3f V = TetraPoint(RB1->AvgVel, C->WA);
    if (LengthSqVec3(V) > ImpactMaxV) {
        ImpactVel = V;
        ImpactMaxV = LengthSqVec3(V);
    }
}

// -- Overlap left after the collision pass -----------------------------------------------------------

namespace {

using TM3 = std::array<TA3f, 3>;   // rows

TM3 Inverse3(const TM3& M, bool& Ok) {
    TA3f C0, C1, C2;
    CrossVec3To(C0, M[1], M[2]);
    CrossVec3To(C1, M[2], M[0]);
    CrossVec3To(C2, M[0], M[1]);
    const float Det = DotVec3(M[0], C0);
    Ok = std::fabs(Det) > 1e-30f && std::isfinite(Det);
    TM3 R{};
    if (!Ok) return R;
    for (int I = 0; I < 3; ++I) R[size_t(I)] = {C0[size_t(I)] / Det, C1[size_t(I)] / Det, C2[size_t(I)] / Det};
    return R;
}

TA3f MulM3(const TM3& M, const TA3f& V) { return {DotVec3(M[0], V), DotVec3(M[1], V), DotVec3(M[2], V)}; }

// How a body answers a push at a point: the mean of its points, its inverse mass and the inverse of
// its inertia about that mean (world frame), from its four points, each a quarter of its mass. A
// body held where it is answers with nothing.
struct TMobility {
    TA3f C{};
    float IMass = 0;
    TM3 IInv{};
};

TMobility MobilityOf(const TTetraRBD& B, float Share) {
    TMobility M;
    for (const TA3f& P : B.CrPoint) AddVec3(M.C, P);
    ScaleVec3(M.C, 0.25f);
    if (!(Share > 0) || !(B.IMass > 0)) return M;
    TM3 I{};
    for (const TA3f& P : B.CrPoint) {
        TA3f R;
        SubVec3To(R, P, M.C);
        const float RR = DotVec3(R, R);
        for (size_t A = 0; A < 3; ++A)
            for (size_t K = 0; K < 3; ++K) I[A][K] += (A == K ? RR : 0.0f) - R[A] * R[K];
    }
    bool Ok = false;
    const TM3 Inv = Inverse3(I, Ok);
    if (!Ok) return M;
    // I above is for unit point masses; the body's is that over 4 IMass.
    M.IMass = B.IMass * Share;
    for (size_t A = 0; A < 3; ++A) ScaleVec3To(M.IInv[A], Inv[A], 4 * B.IMass * Share);
    return M;
}

// How far the point Q moves along the unit N for a unit push along N at Q.
float PushResponse(const TMobility& M, const TA3f& Q, const TA3f& N) {
    TA3f R, RN;
    SubVec3To(R, Q, M.C);
    CrossVec3To(RN, R, N);
    return M.IMass + DotVec3(RN, MulM3(M.IInv, RN));
}

// The turn a unit push along N at the arm R (from the body's middle) gives the body.
void TurnOfPush(TA3f& Turn, const TMobility& M, const TA3f& R, const TA3f& N) {
    TA3f RN;
    Turn = MulM3(M.IInv, CrossVec3To(RN, R, N));
}

// Adds the body's response at the arm R to K: a push P there moves the point by K.P (the shift
// IMass P and the turn IInv (R x P) crossed with R), so T.K.T is PushResponse along T.
void AddResponse(TM3& K, const TMobility& M, const TA3f& R) {
    if (!(M.IMass > 0)) return;
    // [R]x^T IInv [R]x, with [R]x the cross-product matrix of R (rows: R x e_k).
    TM3 X{};
    for (size_t Kc = 0; Kc < 3; ++Kc) {
        TA3f E{}, RE;
        E[Kc] = 1;
        CrossVec3To(RE, R, E);
        const TA3f IR = MulM3(M.IInv, RE);
        for (size_t Ro = 0; Ro < 3; ++Ro) {
            TA3f Er{}, RR;
            Er[Ro] = 1;
            CrossVec3To(RR, R, Er);
            X[Ro][Kc] = DotVec3(RR, IR);
        }
    }
    for (size_t Ro = 0; Ro < 3; ++Ro)
        for (size_t Kc = 0; Kc < 3; ++Kc) K[Ro][Kc] += X[Ro][Kc] + (Ro == Kc ? M.IMass : 0.0f);
}

// How far a contact of response matrix K parts along the unit T for a unit push along T.
float ResponseAlong(const TM3& K, const TA3f& T) { return DotVec3(T, MulM3(K, T)); }

// The turn by a rotation vector (axis times angle), its axis, cosine and sine worked out once for
// the points it turns.
struct TTurn {
    TA3f K{};
    float C = 1, S = 0;
    bool None = true;
    explicit TTurn(const TA3f& Theta) {
        const float A = LengthVec3(Theta);
        if (!(A > 1e-12f)) return;
        ScaleVec3To(K, Theta, 1 / A);
        C = std::cos(A);
        S = std::sin(A);
        None = false;
    }
    // V turned (Rodrigues' formula).
    void Apply(TA3f& V) const {
        if (None) return;
        TA3f KxV;
        CrossVec3To(KxV, K, V);
        const float KV = DotVec3(K, V) * (1 - C);
        for (size_t I = 0; I < 3; ++I) V[I] = V[I] * C + KxV[I] * S + K[I] * KV;
    }
};

// A rigid move being gathered: a turn about the body's mean point and a shift, once as motion of the
// step and once as a correction of place.
struct TRigidMove {
    TA3f Shift{}, Turn{};          // speed part
    TA3f PlaceShift{}, PlaceTurn{};   // place part
};

// Adds the response of a body of mobility M to a push P at Q, Speed of it as motion.
void AddPush(TRigidMove& R, const TMobility& M, const TA3f& Q, const TA3f& P, float Speed) {
    if (!(M.IMass > 0)) return;
    TA3f Arm, AP;
    SubVec3To(Arm, Q, M.C);
    CrossVec3To(AP, Arm, P);
    const TA3f Turn = MulM3(M.IInv, AP);
    MAddVec3(R.Shift, P, M.IMass * Speed);
    MAddVec3(R.Turn, Turn, Speed);
    MAddVec3(R.PlaceShift, P, M.IMass * (1 - Speed));
    MAddVec3(R.PlaceTurn, Turn, 1 - Speed);
}

// Moves the body's points by a rigid move about C: the place part moves the previous points too.
// The main thread draws bodies between their previous and older points under the node lock, and
// the passes that call this run outside it (the mesh pass under the environment lock, which is
// always taken first), so the points change under it.
void ApplyRigid(TTetraRBD& B, const TA3f& C, const TRigidMove& R) {
    const TTurn PlaceTurn(R.PlaceTurn), Turn(R.Turn);
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    for (size_t I = 0; I < 4; ++I) {
        TA3f Arm;
        SubVec3To(Arm, B.CrPoint[I], C);
        PlaceTurn.Apply(Arm);
        TA3f Placed;
        AddVec3To(Placed, C, Arm);
        AddVec3(Placed, R.PlaceShift);
        TA3f Moved;
        SubVec3To(Moved, Placed, B.CrPoint[I]);
        AddVec3(B.PrPoint[I], Moved);
        TA3f C2;
        AddVec3To(C2, C, R.PlaceShift);
        SubVec3To(Arm, Placed, C2);
        Turn.Apply(Arm);
        AddVec3To(B.CrPoint[I], C2, Arm);
        AddVec3(B.CrPoint[I], R.Shift);
    }
    TetraToMatrix(B.OutMat, B.CrPoint, B.TetraM);
}

// The fraction of a push of Depth along the unit U that stops a closing motion of Closing (the
// displacement of the pushed side relative to the other this step, along U).
float SpeedShare(float Closing, float Depth) {
    if (!(Depth > 0) || !(Closing < 0)) return 0;
    return std::min(-Closing / Depth, 1.0f);
}

}  // namespace

void MakeBodyRigid(TTetraRBD& B) {
    TM3 X{B.OutMat[0], B.OutMat[1], B.OutMat[2]};
    TA3f Cross;
    if (!(DotVec3(X[0], CrossVec3To(Cross, X[1], X[2])) > 0)) return;   // inverted: FixInvert's repair
    // The nearest rotation to the body's linear part (its polar factor, by Newton's iteration
    // X := (X + X^-T) / 2, which converges in a few steps from a near rotation).
    for (int It = 0; It < 8; ++It) {
        bool Ok = false;
        const TM3 Inv = Inverse3(X, Ok);
        if (!Ok) return;
        float Change = 0;
        for (size_t I = 0; I < 3; ++I)
            for (size_t K = 0; K < 3; ++K) {
                const float V = 0.5f * (X[I][K] + Inv[K][I]);
                Change = std::max(Change, std::fabs(V - X[I][K]));
                X[I][K] = V;
            }
        if (Change < 1e-7f) break;
    }
    // The same shape about the same mean of the points.
    TA3f Mean{}, IdMean{};
    for (size_t I = 0; I < 4; ++I) {
        AddVec3(Mean, B.CrPoint[I]);
        AddVec3(IdMean, B.IDPoint[I]);
    }
    ScaleVec3(Mean, 0.25f);
    ScaleVec3(IdMean, 0.25f);
    for (size_t I = 0; I < 4; ++I) {
        TA3f L;
        SubVec3To(L, B.IDPoint[I], IdMean);
        TA3f P = Mean;
        for (size_t K = 0; K < 3; ++K) MAddVec3(P, X[K], L[K]);
        B.CrPoint[I] = P;
    }
    B.UpdateBounds();
}

const TCollisionSolver::TGatheredContact* TCollisionSolver::GatherContact(const TA3f& Q, const TA3f& N,
                                                                          const TA4x3f& MeshToWorld) {
    if (LengthSqVec3(N) < MinPushSq) return nullptr;
    AddVec3(SphereEnd, N);
    AddVec3(SpherePush, N);
    ResumeAfterContact();
    TGatheredContact C;
    TA3f NW, Total;
    TransformVec3(C.Q, Q, MeshToWorld);
    RotateVec3(NW, N, MeshToWorld);
    const float NLen = LengthVec3(NW);
    if (!(NLen > 0)) return nullptr;
    ScaleVec3To(C.U, NW, 1 / NLen);
    // The sphere's earlier contacts moved it too: what this face asks is the whole correction along
    // its push, from where the sphere stands.
    RotateVec3(Total, SpherePush, MeshToWorld);
    C.Depth = DotVec3(Total, C.U);
    if (!(C.Depth > 0)) return nullptr;
    C.WA = TetraWeightsOf(C.Q, RB1->CrPoint);
    if (RB2) C.WB = TetraWeightsOf(C.Q, RB2->CrPoint);
    Gathered.push_back(C);
    return &Gathered.back();
}

void TCollisionSolver::ResolveGathered(TTetraRBD& A, TTetraRBD* B) {
    // Impulses at the contacts (projected Gauss-Seidel over the rigid responses of both bodies, sweeps
    // alternating in direction so no contact is always last): each contact pushes until its point is
    // out, never pulls, and friction stops its sliding this step as far as its push allows. The result
    // is one rigid move of each body, of its current points only, so it stops the bodies' closing
    // motion as well as parting them.
    const TMobility MA = MobilityOf(A, 1), MB = B ? MobilityOf(*B, 1) : TMobility{};
    const float Mu = std::sqrt(std::max(Frict_Coeff, 0.0f));
    using TRow = TResolveRow;
    std::vector<TRow>& Rows = ResolveRows;
    Rows.assign(Gathered.size(), TRow{});
    for (size_t I = 0; I < Gathered.size(); ++I) {
        const TGatheredContact& C = Gathered[I];
        TRow& R = Rows[I];
        R.S = StepMotion(A, C.WA);
        if (B) SubVec3(R.S, StepMotion(*B, C.WB));
        MAddVec3(R.S, C.U, -DotVec3(R.S, C.U));
        SubVec3To(R.ArmA, C.Q, MA.C);
        TurnOfPush(R.TurnA, MA, R.ArmA, C.U);
        AddResponse(R.K, MA, R.ArmA);
        if (B) {
            SubVec3To(R.ArmB, C.Q, MB.C);
            TurnOfPush(R.TurnB, MB, R.ArmB, C.U);
            AddResponse(R.K, MB, R.ArmB);
        }
        R.KN = ResponseAlong(R.K, C.U);
    }
    TA3f LA{}, TA{}, LB{}, TB{};   // the moves gathered: shift and turn of each body
    auto MovedAt = [&](const TRow& R) {
        TA3f D, X;
        AddVec3To(D, LA, CrossVec3To(X, TA, R.ArmA));
        if (B) {
            SubVec3(D, LB);
            SubVec3(D, CrossVec3To(X, TB, R.ArmB));
        }
        return D;
    };
    // A push of Amount along the contact's U.
    auto PushAlong = [&](const TGatheredContact& C, const TRow& R, float Amount) {
        MAddVec3(LA, C.U, MA.IMass * Amount);
        MAddVec3(TA, R.TurnA, Amount);
        if (!B) return;
        MAddVec3(LB, C.U, -MB.IMass * Amount);
        MAddVec3(TB, R.TurnB, -Amount);
    };
    auto Push = [&](const TRow& R, const TA3f& P) {
        TA3f RP;
        MAddVec3(LA, P, MA.IMass);
        AddVec3(TA, MulM3(MA.IInv, CrossVec3To(RP, R.ArmA, P)));
        if (!B) return;
        MAddVec3(LB, P, -MB.IMass);
        SubVec3(TB, MulM3(MB.IInv, CrossVec3To(RP, R.ArmB, P)));
    };
    const size_t N = Gathered.size();
    const float Settled = SettledFor(A, B);
    for (int Sweep = 0; Sweep < 16; ++Sweep) {
        float Change = 0;
        for (size_t K = 0; K < N; ++K) {
            const size_t I = Sweep % 2 ? N - 1 - K : K;
            const TGatheredContact& C = Gathered[I];
            TRow& R = Rows[I];
            if (!(R.KN > 0)) continue;
            const float Want = C.Depth - DotVec3(MovedAt(R), C.U);
            const float Was = R.Push;
            R.Push = std::max(Was + Want / R.KN, 0.0f);
            PushAlong(C, R, R.Push - Was);
            Change = std::max(Change, std::fabs(R.Push - Was) * R.KN);
            // Friction: the sliding left at the point, taken back within the cone of the push.
            TA3f Slide = MovedAt(R);
            AddVec3(Slide, R.S);
            MAddVec3(Slide, C.U, -DotVec3(Slide, C.U));
            const float Len = LengthVec3(Slide);
            if (!(Len > 1e-7f)) continue;
            TA3f T;
            ScaleVec3To(T, Slide, -1 / Len);
            const float KT = ResponseAlong(R.K, T);
            if (!(KT > 0)) continue;
            TA3f Drag = R.Drag;
            MAddVec3(Drag, T, Len / KT);
            const float DragLen = LengthVec3(Drag), Limit = Mu * R.Push;
            if (DragLen > Limit) ScaleVec3(Drag, DragLen > 0 ? Limit / DragLen : 0.0f);
            TA3f D;
            SubVec3To(D, Drag, R.Drag);
            R.Drag = Drag;
            Push(R, D);
            Change = std::max(Change, LengthVec3(D) * KT);
        }
        if (Change < Settled) break;
    }
    TRigidMove MoveA;
    MoveA.Shift = LA;
    MoveA.Turn = TA;
    if (MA.IMass > 0) ApplyRigid(A, MA.C, MoveA);
    if (B && MB.IMass > 0) {
        TRigidMove MoveB;
        MoveB.Shift = LB;
        MoveB.Turn = TB;
        ApplyRigid(*B, MB.C, MoveB);
    }
    // Contacts that hold (pushing, and not sliding at the cone's edge) and hold a body up rest.
    for (size_t I = 0; I < N; ++I) {
        const TGatheredContact& C = Gathered[I];
        const TRow& R = Rows[I];
        if (!(R.Push > 0) || LengthVec3(R.Drag) >= Mu * R.Push * 0.999f) continue;
        if (B && !(LengthSqVec3(R.S) > 1e-8f)) continue;
        // Where the two surfaces touch now that the bodies have moved apart: the face point (on the
        // mesh, or carried with B). Held at the material point of A that was there before the
        // move, a resting contact pulled A back in by the depth just taken out, every step, and
        // the overlap passes pushed every resting box out again.
        const TA3f Touch = B ? TetraPoint(B->CrPoint, C.WB) : C.Q;
        const TA4f WA = TetraWeightsOf(Touch, A.CrPoint);
        TRestingContact* Rest = nullptr;
        if (C.U[1] >= ContactNormalY && (Rest = A.AddContact(WA))) {
            Rest->Nrml = C.U;
            if (B) {
                Rest->RBody = B;
                Rest->CRem = C.WB;
            } else {
                Rest->RMesh = Mesh;
                Rest->CRem = {C.Q[0], C.Q[1], C.Q[2], 0};
            }
        } else if (B && -C.U[1] >= ContactNormalY && (Rest = B->AddContact(C.WB))) {
            ScaleVec3To(Rest->Nrml, C.U, -1);
            Rest->RBody = &A;
            Rest->CRem = WA;
        }
        if (Rest) {
            Rest->Strn = Frict_Coeff * RestStrengthFactor;
            Rest->Flags = B ? uint32_t(RC_Body) : 0u;
        }
    }
}

void TCollisionSolver::BeginRelax(std::span<const PTetraRBD> Bodies, std::vector<TKeptContact>& Pool) {
    Kept = &Pool;
    // The passes test the same pairs many times over: the mesh of each body (a cast and a face
    // check through the checked-block table) and its starting matrix are looked up once here.
    StepStart.clear();
    RelaxEnvChecked.clear();
    for (PTetraRBD B : Bodies) {
        const size_t I = B->ColHandle.I;
        if (I >= StepStart.size()) StepStart.resize(I + 1);
        TRelaxBody& R = StepStart[I];
        R.Body = B;
        TetraToMatrix(R.Start, B->PrPoint, B->TetraM);
        R.Mesh = BodyMesh(*B);
    }
}

const TCollisionSolver::TRelaxBody* TCollisionSolver::RelaxBodyOf(const TTetraRBD& B) const {
    const size_t I = B.ColHandle.I;
    return I < StepStart.size() && StepStart[I].Body == &B ? &StepStart[I] : nullptr;
}

TCollisionSolver::TPointMotion TCollisionSolver::MotionOf(const TTetraRBD& B) const {
    TPointMotion M;
    InvertAffine4x3(M.Into, B.OutMat);
    TetraToMatrix(M.Prev, B.PrPoint, B.TetraM);
    if (const TRelaxBody* R = RelaxBodyOf(B)) M.Start = R->Start;
    else M.Start = M.Prev;
    return M;
}

void TCollisionSolver::TPointMotion::At(const TA3f& Q, TA3f& Step, TA3f& SinceStart) const {
    TA3f L, P;
    TransformVec3(L, Q, Into);
    SubVec3To(Step, Q, TransformVec3(P, L, Prev));
    SubVec3To(SinceStart, Q, TransformVec3(P, L, Start));
}

void TCollisionSolver::QuerySpheres(const TBoundingVol2& Local, float MeshExt, TSPSwpColProc Proc, float Margin) {
    for (si = 0; si < int32_t(RB1->ColSp->size()); ++si) {
        const TSphere& S = (*RB1->ColSp)[size_t(si)];
        TA3f P;
        TransformVec3(P, S.Cnt, TrnMat);
        const float Rds = S.Rds + Margin;
        const float Reach = Rds + MeshExt;
        if (DistSqVec3(P, Local.LCnt) > Reach * Reach) continue;
        if (PointBV2DistSqr(P, Local) > Rds * Rds) continue;
        SweepData.SO = P;
        SweepData.Rds = Rds;
        SweepData.RI1 = OrgSweepLen = SweepLen = 0;
        FoundFrom = Found.size();
        Mesh->SphereColProc(SweepSphereOf(SweepData), Proc);
    }
}

bool TCollisionSolver::CacheHolds(const TRelaxCache& Cache) const {
    if (Cache.First < 0 || Cache.Spheres != RB1->ColSp.get()) return false;
    // A point P of the body moves by P.dR + dT against the mesh: at most by how far the middle
    // moved plus the turn's largest stretch (its Frobenius norm) times the reach.
    TA4x3f D;
    for (size_t R = 0; R < 4; ++R) SubVec3To(D[R], TrnMat[R], Cache.Trn[R]);
    TA3f Moved;
    TransformVec3(Moved, Cache.Mid, D);
    float TurnSq = 0;
    for (size_t R = 0; R < 3; ++R) TurnSq += LengthSqVec3(D[R]);
    const float Bound = LengthVec3(Moved) + Cache.Reach * std::sqrt(TurnSq);
    return Bound < RelaxCacheMargin;   // false for a place that is not a number
}

void TCollisionSolver::FillCache(TRelaxCache& Cache, const TBoundingVol2& Local, float MeshExt) {
    const std::vector<TSphere>& Sp = *RB1->ColSp;
    TA3f Mid{0, 0, 0};
    for (const TSphere& S : Sp) AddVec3(Mid, S.Cnt);
    ScaleVec3(Mid, 1.0f / float(Sp.size()));
    float Reach = 0;
    for (const TSphere& S : Sp) Reach = std::max(Reach, DistSqVec3(S.Cnt, Mid));
    Cache.Mid = Mid;
    Cache.Reach = std::sqrt(Reach);
    Cache.Trn = TrnMat;
    Cache.Spheres = RB1->ColSp.get();
    Cache.First = int32_t(Kept->size());
    QuerySpheres(Local, MeshExt, BindProc<&TCollisionSolver::GetRelaxKept>(this), RelaxCacheMargin);
    Cache.Count = int32_t(Kept->size()) - Cache.First;
}

void TCollisionSolver::GetRelaxKept(const TA3f& Q, const TA3f&, int32_t) {
    TKeptContact K;
    K.X = Q;
    SubVec3To(K.U, SweepData.SO, Q);
    const float Len = LengthVec3(K.U);
    if (!(Len > 0)) return;   // the queries never report a centre on the face
    ScaleVec3(K.U, 1 / Len);
    K.Sphere = si;
    Kept->push_back(K);
}

void TCollisionSolver::FindCachedContacts(const TRelaxCache& Cache, const TA4x3f& MeshToWorld) {
    const std::vector<TSphere>& Sp = *RB1->ColSp;
    int32_t Sphere = -1;
    TA3f P{};
    float Rds = 0;
    for (int32_t I = Cache.First; I < Cache.First + Cache.Count; ++I) {
        const TKeptContact& K = (*Kept)[size_t(I)];
        if (size_t(K.Sphere) >= Sp.size()) continue;
        if (K.Sphere != Sphere) {
            // The contacts are kept sphere by sphere; a sphere's own are merged at seams.
            Sphere = K.Sphere;
            TransformVec3(P, Sp[size_t(Sphere)].Cnt, TrnMat);
            Rds = Sp[size_t(Sphere)].Rds;
            FoundFrom = Found.size();
        }
        TA3f D;
        const float Depth = Rds - DotVec3(SubVec3To(D, P, K.X), K.U);
        if (!(Depth > 0)) continue;
        TA3f N;
        FindContact(K.X, ScaleVec3To(N, K.U, Depth), MeshToWorld);
    }
}

void TCollisionSolver::RelaxSpheres(const TBoundingVol2& Local, float MeshExt, TSPSwpColProc Proc, TRelaxCache* Cache) {
    // Every contact is found where the bodies stand now, and all of them are taken back together,
    // each by its share: pushed out one after another, the spheres met first would always turn the
    // body the same way, and a resting stack would lean a little more every step.
    Sweep = false;
    Found.clear();
    if (!Cache || !Kept) {
        QuerySpheres(Local, MeshExt, Proc, 0);
    } else {
        if (!CacheHolds(*Cache)) FillCache(*Cache, Local, MeshExt);
        FindCachedContacts(*Cache, RB2 ? RB2->OutMat : MeshMat);
    }
    Collided = false;
    Relaxed = !Found.empty();
    if (!Relaxed) return;
    TTetraRBD& A = *RB1;
    TTetraRBD* B = RB2;
    const TMobility MA = MobilityOf(A, RelaxShare[0]);
    const TMobility MB = B ? MobilityOf(*B, RelaxShare[1]) : TMobility{};
    // The motion of the bodies' points, this step and since it began, from their matrices (the
    // material point under the contact, as a rigid body moves it).
    const TPointMotion PA = MotionOf(A), PB = B ? MotionOf(*B) : TPointMotion{};
    // The pushes along the contacts' directions that part them all at once (projected Gauss-Seidel
    // over the rigid responses of both bodies, sweeps alternating in direction): each pushed
    // alone by its share of its own depth, the contacts of a box resting flat lifted it by about
    // half the overlap a pass (each push also turns the box, which the others then take back), so
    // every pair and the floor under a pile were pushed in pass after pass.
    for (TFoundContact& F : Found) {
        SubVec3To(F.ArmA, F.Q, MA.C);
        TurnOfPush(F.TurnA, MA, F.ArmA, F.U);
        F.KN = PushResponse(MA, F.Q, F.U);
        if (B) {
            SubVec3To(F.ArmB, F.Q, MB.C);
            TurnOfPush(F.TurnB, MB, F.ArmB, F.U);
            F.KN += PushResponse(MB, F.Q, F.U);
        }
        F.Push = 0;
    }
    TA3f LA{}, TA{}, LB{}, TB{};   // the moves so far: shift and turn of each body
    const size_t N = Found.size();
    for (int32_t Round = 0; Round < RelaxSweeps; ++Round) {
        float Change = 0;
        for (size_t K = 0; K < N; ++K) {
            TFoundContact& F = Found[Round % 2 ? N - 1 - K : K];
            if (!(F.KN > 0)) continue;
            TA3f D, X;
            AddVec3To(D, LA, CrossVec3To(X, TA, F.ArmA));
            if (B) {
                SubVec3(D, LB);
                SubVec3(D, CrossVec3To(X, TB, F.ArmB));
            }
            const float Was = F.Push;
            F.Push = std::max(Was + (F.Depth - DotVec3(D, F.U)) / F.KN, 0.0f);
            const float Amount = F.Push - Was;
            MAddVec3(LA, F.U, MA.IMass * Amount);
            MAddVec3(TA, F.TurnA, Amount);
            if (B) {
                MAddVec3(LB, F.U, -MB.IMass * Amount);
                MAddVec3(TB, F.TurnB, -Amount);
            }
            Change = std::max(Change, std::fabs(Amount) * F.KN);
        }
        if (Change < RelaxSettled) break;
    }
    TRigidMove RA, RB;
    const float Part = 1.0f / float(N);
    for (const TFoundContact& F : Found) {
        TA3f S, Slide;
        PA.At(F.Q, S, Slide);
        if (B) {
            TA3f SB, SlideB;
            PB.At(F.Q, SB, SlideB);
            SubVec3(S, SB);
            SubVec3(Slide, SlideB);
        }
        const float Speed = SpeedShare(DotVec3(S, F.U), F.Depth);
        TA3f P;
        if (F.Push > 0) {
            ScaleVec3To(P, F.U, F.Push);
            AddPush(RA, MA, F.Q, P, Speed);
            if (B) AddPush(RB, MB, F.Q, NegateVec3(P), Speed);
        }
        // Friction, position-based as the push is: the sliding of the two surfaces at the contact
        // since the step began is taken back as far as the push allows, so a resting body does not
        // creep. Measured from the start of the step, not from the previous points: those move
        // with every correction of place, and a push along a normal a little off the vertical
        // would move a resting box sideways by a little every step, unseen.
        MAddVec3(Slide, F.U, -DotVec3(Slide, F.U));
        const float Len = LengthVec3(Slide);
        if (!(Len > 1e-7f)) continue;
        TA3f T;
        ScaleVec3To(T, Slide, -1 / Len);
        const float WT = PushResponse(MA, F.Q, T) + (B ? PushResponse(MB, F.Q, T) : 0.0f);
        if (!(WT > 0)) continue;
        ScaleVec3To(P, T, std::min(Len, Frict_Coeff * F.Depth) / WT * Part);
        AddPush(RA, MA, F.Q, P, 1);
        if (B) AddPush(RB, MB, F.Q, NegateVec3(P), 1);
    }
    if (MA.IMass > 0) ApplyRigid(A, MA.C, RA);
    if (B && MB.IMass > 0) ApplyRigid(*B, MB.C, RB);
}

bool TCollisionSolver::RelaxRBRBCols(TTetraRBD& RBa, TTetraRBD& RBb, float ShareA, float ShareB, TRelaxCache* Cache) {
    if (!RBa.ColSp || RBa.ColSp->empty() || !(ShareA + ShareB > 0)) return false;
    const TRelaxBody* R = RelaxBodyOf(RBb);
    TMesh* M = R ? R->Mesh : BodyMesh(RBb);
    if (!M) return false;
    RB1 = &RBa;
    RB2 = &RBb;
    Mesh = M;
    RelaxShare[0] = ShareA;
    RelaxShare[1] = ShareB;
    Slop = RelaxSlopOf(RBa, &RBb);
    Frict_Coeff = RBa.Friction * RBb.Friction * 1.5f;
    TA4x3f InvB;
    InvertAffine4x3(InvB, RBb.OutMat);
    MulMat4x3(TrnMat, RBa.OutMat, InvB);
    TBoundingVol2 Local{};
    Local.LCnt = RBb.OLCnt;
    Local.BExt = RBb.OBExt;
    RelaxSpheres(Local, M->RExt, BindProc<&TCollisionSolver::GetRBRBRelax>(this), KeptFor(Cache, RBa, &RBb));
    if (!Relaxed) return false;
    RBa.UpdateBounds();
    RBb.UpdateBounds();
    return true;
}

bool TCollisionSolver::RelaxRBEGCols(TTetraRBD& Body, TMesh& EnvMesh, TRelaxCache* Cache) {
    if (!Body.ColSp || Body.ColSp->empty()) return false;
    // The few meshes under a pile are checked once per step; past a handful, a search of the list
    // would cost more than the check, which then runs every time.
    if (std::find(RelaxEnvChecked.begin(), RelaxEnvChecked.end(), &EnvMesh) == RelaxEnvChecked.end()) {
        if (!FacesChecked(EnvMesh)) return false;
        if (RelaxEnvChecked.size() < 16) RelaxEnvChecked.push_back(&EnvMesh);
    }
    Mesh = &EnvMesh;
    RB1 = &Body;
    RB2 = nullptr;
    MeshMat = EnvMesh.WrlMat;
    RelaxShare[0] = 1;
    RelaxShare[1] = 0;
    Slop = RelaxSlopOf(Body, nullptr);
    Frict_Coeff = Body.Friction * 0.75f;
    TA4x3f InvM;
    InvertAffine4x3(InvM, MeshMat);
    MulMat4x3(TrnMat, Body.OutMat, InvM);
    TBoundingVol2 Local{};
    Local.LCnt = EnvMesh.LCnt;
    Local.BExt = EnvMesh.CBExt;
    RelaxSpheres(Local, EnvMesh.RExt, BindProc<&TCollisionSolver::GetRBEGRelax>(this), KeptFor(Cache, Body, nullptr));
    if (!Relaxed) return false;
    Body.UpdateBounds();
    return true;
}

void TCollisionSolver::GetRBRBRelax(const TA3f& Q, const TA3f& N, int32_t) { FindContact(Q, N, RB2->OutMat); }

void TCollisionSolver::GetRBEGRelax(const TA3f& Q, const TA3f& N, int32_t) { FindContact(Q, N, MeshMat); }

void TCollisionSolver::FindContact(const TA3f& Q, const TA3f& N, const TA4x3f& MeshToWorld) {
    TFoundContact F;
    TransformVec3(F.Q, Q, MeshToWorld);
    RotateVec3(F.U, N, MeshToWorld);
    F.Depth = LengthVec3(F.U);
    // Shallower, the contact rests as it is (see RelaxSlop).
    if (!(F.Depth * F.Depth >= MinPushSq) || !(F.Depth > Slop)) return;
    ScaleVec3(F.U, 1 / F.Depth);
    // A sphere over the seam of two faces in one plane meets both: it counts once, at its deepest.
    for (size_t I = FoundFrom; I < Found.size(); ++I)
        if (DotVec3(Found[I].U, F.U) > 0.99f) {
            if (F.Depth > Found[I].Depth) Found[I] = F;
            return;
        }
    Found.push_back(F);
}

// -- Touching tests ----------------------------------------------------------------------------------

void TCollisionSolver::GetRBsTouching(const TA3f&, const TA3f&, int32_t) { Collided = true; }

bool TCollisionSolver::TouchTest(TTetraRBD& RBa, TTetraRBD& RBb, float Margin, bool StopAtFirst) {
    if (!RBa.ColSp) return false;
    TMesh* M = BodyMesh(RBb);
    if (!M) return false;
    TA4x3f InvB;
    InvertAffine4x3(InvB, RBb.OutMat);
    MulMat4x3(TrnMat, RBa.OutMat, InvB);
    TBoundingVol2 Local{};
    Local.LCnt = RBb.OLCnt;
    Local.BExt = RBb.OBExt;
    const TSPSwpColProc Proc = BindProc<&TCollisionSolver::GetRBsTouching>(this);
    bool Any = false;
    for (const TSphere& S : *RBa.ColSp) {
        const float R = S.Rds + Margin;
        TA3f P;
        TransformVec3(P, S.Cnt, TrnMat);
        const float Reach = R + M->RExt;
        if (DistSqVec3(P, RBb.OLCnt) > Reach * Reach) continue;
        if (PointBV2DistSqr(P, Local) > R * R) continue;
        TSphere Probe{P, R};
        Collided = false;
        M->SphereColProc(Probe, Proc);
        if (!Collided) continue;
        Any = true;
        if (StopAtFirst) break;
    }
    Collided = false;
    return Any;
}

void TCollisionSolver::WakeTouchingRBDs(TTetraRBD& RBa, TTetraRBD& RBb) {
    if (!TouchTest(RBa, RBb, 2, true)) return;
    if (RBa.RestCount < RBb.RestCount) RBa.Wake(RBb.RestCount);
    else if (RBb.RestCount < RBa.RestCount) RBb.Wake(RBa.RestCount);
}

bool TCollisionSolver::RBDsTouching(TTetraRBD& RBa, TTetraRBD& RBb) { return TouchTest(RBa, RBb, 0, true); }
