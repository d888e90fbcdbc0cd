#include "characters/animation/QV_MotileInit.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/animation/QV_MotilePose.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/body/QV_MotileStepSounds.h"
#include "core/maths/LM_Matrices.h"
#include "core/base/LM_MessageSink.h"
#include "physics/simulation/LM_Dynamics_Sim.h"

namespace {

PMotilePart PartOf(const T3DNode& N) { return dynamic_cast<PMotilePart>(N.PhysObj.get()); }

std::string NameOf(const TMotileDynamics& B) { return B.CObj ? CStrToPChar(B.CObj->Name) : std::string("(no node)"); }

// The parts of the body's node tree, parents first.
std::vector<PMotilePart> PartsDownTheTree(const TMotileDynamics& B) {
    std::vector<PMotilePart> All;
    const auto Walk = [&](auto&& Self, T3DNode& N) -> void {
        if (PMotilePart Q = PartOf(N)) All.push_back(Q);
        for (const auto& C : N.ChildList()) Self(Self, *C);
    };
    if (B.CObj) Walk(Walk, *B.CObj);
    return All;
}

// Q's anchors placed from their animated positions by CharMat (the feet's on the ground), its
// points at TgtMat and at rest there: no velocity carries over into the next step.
void RestPartAtTarget(TMotileDynamics& B, TMotilePart& Q) {
    for (TRBBlncPt& A : Q.BlncAn) {
        TransformVec3(A.RPos, A.wPos, B.CharMat);
        A.RPos[1] = B.GroundHgt + B.FootHgt - 8;
        A.CPos = A.PPos = A.RPos;
    }
    for (TRBBlncPt& A : Q.BlncPt) {
        TransformVec3(A.RPos, A.wPos, B.CharMat);
        A.RPos[1] -= 5;
        A.CPos = A.RPos;
    }
    for (int K = 0; K < 4; ++K) TransformVec3(Q.CrPoint[K], Q.IDPoint[K], Q.TgtMat);
    Q.PrPoint = Q.OlPoint = Q.CrPoint;
    TetraToMatrix(Q.OutMat, Q.PrPoint, Q.TetraM);
    Q.PrvMat = Q.OutMat;
}

// After every part is at rest: the position anchor, the character height from the root, and the
// nodes' matrices from the points.
void FinishRest(TMotileDynamics& B, const std::vector<PMotilePart>& All) {
    TransformVec3(B.FPosAncr.RPos, B.FPosAncr.wPos, B.CharMat);
    B.FPosAncr.RPos[1] -= 5;
    B.FPosAncr.CPos = B.FPosAncr.RPos;
    B.CharMat[3][1] = B.OutMat[3][1];
    for (PMotilePart Q : All) Q->GetTransform(1);
}

// The character-level state the lighter placements set: the frame, the positions at Place's
// translation, the balance targets 40 above it, the look along its row 2.
void PlaceCharacterState(TMotileDynamics& B, const TA4x3f& Place) {
    B.CharMat = Place;
    B.LeanMat = IdentityMat4x3;
    B.BlncThrsh = 60;
    B.Stability = 1;
    const TA3f& P = Place[3];
    B.MoveTgt = B.CharPos = B.PCharPos = B.VisPos = B.PVisPos = B.FootCnt = P;
    B.BalanceTgt = B.BalanceCnt = B.PBlncCnt = {P[0], P[1] + 40, P[2]};
    B.FPosAncr.RPos = P;
    B.LookDir = Place[2];
}

// BalanceCnt from the balance part's balance points on its current points (kept without one).
void RecomputeBalanceCentre(TMotileDynamics& B) {
    if (!B.BalancePart || B.BalancePart->BlncPt.empty()) return;
    TA3f C{};
    for (const TRBBlncPt& A : B.BalancePart->BlncPt) AddVec3(C, TetraPoint(B.BalancePart->CrPoint, A.LCs));
    B.BalanceCnt = ScaleVec3(C, 1.0f / float(B.BalancePart->BlncPt.size()));
}
// A's animated position (wPos, in the character frame) from its part's world matrix World.
void InCharacterFrame(const TMotileDynamics& B, TRBBlncPt& A, const TA4x3f& World) {
    TA3f W;
    TransformVec3(W, A.lPos, World);
    InvTransformVec3(A.wPos, W, B.CharMat);
}

// PlaceMotileBodyFromNodes once the body is known to be parked.
void PlaceFromNodes(TMotileDynamics& B, const TA4x3f& Place) {
    // The motor and balance state is the body's own: a body joining keeps what it was given.
    PlaceCharacterState(B, Place);
    if (B.Behaviour) B.Behaviour->SetTransform();
    for (int K = 0; K < 3; ++K) B.CharMat[3][K] -= B.CharHgt * B.CharMat[1][K];
    const std::vector<PMotilePart> All = PartsDownTheTree(B);
    for (PMotilePart Q : All) {
        Q->Motion = {0, 0, 0};
        if (!Q->CObj) continue;
        Q->TgtMat = Q->CObj->WrlMat;
        const TA4x3f& L = Q->CObj->LclMat;
        Mat3x3ToQuat(Q->AnimQ, TA3x3f{L[0], L[1], L[2]});
        // The anchors where the nodes put the part, in the character frame the rest step places
        // them from. (Their wPos still holds the world position the part's own set-up gave them:
        // placed by CharMat again, a body away from the origin or turned would plant its feet and
        // balance targets at twice its offset, or turned twice.)
        for (auto* Anchors : {&Q->BlncAn, &Q->BlncPt})
            for (TRBBlncPt& A : *Anchors) InCharacterFrame(B, A, Q->TgtMat);
        RestPartAtTarget(B, *Q);
    }
    InCharacterFrame(B, B.FPosAncr, B.TgtMat);
    FinishRest(B, All);
    StorePose2(B);
    RecomputeBalanceCentre(B);
    B.FootCnt = B.CharPos;
    B.PBlncCnt = B.BalanceCnt;
    B.BlncVelS = B.BlncVelL = {0, 0, 0};
}

// The part a part hangs from (its parent body once joined, its node's parent's part before).
PMotilePart ParentOf(const TMotilePart& P) {
    if (P.ParentRB && P.ParentRB != &P) return dynamic_cast<PMotilePart>(P.ParentRB);
    return P.CObj && P.CObj->Parent ? PartOf(*P.CObj->Parent) : nullptr;
}

// The first part below P's node (a foot's toe).
PMotilePart FirstChildPart(const TMotilePart& P) {
    if (P.CObj)
        for (const auto& C : P.CObj->ChildList())
            if (PMotilePart Q = PartOf(*C)) return Q;
    return nullptr;
}
}  // namespace

bool NormaliseMotileMasses(TMotileDynamics& B) {
    if (B.Part.empty()) return false;
    float M = 0;
    for (PMotilePart P : B.Part) {
        if (!(P->IMass > 0) || !std::isfinite(P->IMass)) {
            ReportMessage(MK_Error, "Data error",
                          "The body of " + NameOf(B) + " has a part without a positive mass; its masses are left as they are.");
            return false;
        }
        M += 1 / P->IMass;
    }
    const float T = 27 * B.CharSize * B.CharSize * B.CharSize;
    const float F = M / (0.25f * M + 0.75f * T), Q = float(B.Part.size()) / M;
    for (PMotilePart P : B.Part) {
        P->IMass = (0.75f * P->IMass + 0.25f * Q) * F;
        P->OrgMass = P->IMass;
        P->RMass = P->IMass / 16;
        P->PCFlags |= PCF_BodySolved | PCF_WeaponTarget;
    }
    return true;
}

void AssignMotileStiffness(TMotileDynamics& B) {
    const float Gain = MotileConstants().PullGain;
    B.WorldOrient = 0.05f * Gain;
    if (!B.CObj) return;
    const auto Lean = [](auto&& Self, T3DNode& N) -> void {
        if (PMotilePart P = PartOf(N)) P->PCFlags |= PCF_Lean;
        for (const auto& C : N.ChildList()) Self(Self, *C);
    };
    const auto MidLine = [](const T3DNode& N) { return std::fabs(N.LclMat[3][0]) < 3; };
    for (const auto& C : B.CObj->ChildList()) {
        PMotilePart P = PartOf(*C);
        if (!P || !MidLine(*C)) continue;
        P->WorldOrient = 0.05f * Gain;
        Lean(Lean, *C);
        // Down the chain: the first mid-line child at each level.
        for (T3DNode* N = C.get(); N;) {
            T3DNode* Next = nullptr;
            for (const auto& G : N->ChildList())
                if (PartOf(*G) && MidLine(*G)) {
                    Next = G.get();
                    break;
                }
            if (Next) PartOf(*Next)->WorldOrient = 0.025f * Gain;
            N = Next;
        }
    }
}

void AssignStrengths(TMotileDynamics& B) {
    const float Gain = MotileConstants().PullGain;
    for (PMotilePart P : B.Part) {
        if (!P->BlncPt.empty() && P->CObj) {
            for (const auto& C : P->CObj->ChildList()) {
                PMotilePart S = PartOf(*C);
                if (!S) continue;
                if (std::fabs(C->LclMat[3][0]) >= 1) {
                    S->Strength *= 1.25f;
                    for (const auto& G : C->ChildList())
                        if (PMotilePart A = PartOf(*G)) {
                            A->Strength *= 1.5f;
                            break;
                        }
                } else {
                    // The head: a decomposed body's lolls, held less to its pose and pulled less.
                    const float Floppy = std::clamp(B.Traits.Floppyness, 0.0f, 1.0f);
                    S->PartID = PID_Head;
                    B.HeadPart = S;
                    S->WorldOrient = (1 - Floppy) * 0.025f * Gain;
                    S->Strength = (1 - 0.9f * Floppy) * 0.25f * P->Strength;
                }
            }
        }
        if (!P->BlncAn.empty() && P->ParentRB && P->ParentRB != P) P->ParentRB->Strength *= 0.25f;
    }
}

bool MotileBodyParked(const TMotileDynamics& B) {
    const TSimulation* S = B.ParentSim;
    if (!S || !(B.PCState & PS_Initialised)) return true;
    if (SimThreadState().CurSimulation == S) return true;
    return !S->Clock || S->Clock->Paused();
}

bool PlaceMotileBody(TMotileDynamics& B, const TA4x3f& Place) {
    if (!MotileBodyParked(B)) {
        ReportMessage(MK_Error, "Error",
                      "The body of " + NameOf(B) + " was not placed: its simulation is stepping it.");
        return false;
    }
    B.CharMat = Place;
    B.LeanMat = IdentityMat4x3;
    B.Stepping = false;
    B.MoveState = 0;
    B.Balance = B.CBalance = B.Stability = 1;
    const TA3f& P = Place[3];
    B.MoveTgt = B.CharPos = B.PCharPos = B.VisPos = B.PVisPos = B.FootCnt = P;
    B.BalanceTgt = B.BalanceCnt = B.PBlncCnt = {P[0], P[1] + 40, P[2]};
    B.FPosAncr.RPos = P;
    B.LookDir = Place[2];
    for (PMotilePart Q : B.Part) Q->StepQ = Q->BendQ = Q->PoseQ = {0, 0, 0, 1};
    ApplyTransforms(B, 0);
    B.CharMat[3][1] -= B.TgtMat[3][1];
    // Every part at rest in its pose, parents first.
    const std::vector<PMotilePart> All = PartsDownTheTree(B);
    for (PMotilePart Q : All) {
        Q->Motion = {0, 0, 0};
        if (Q->ControllerID < 0) {
            const PMotilePart Parent = Q->CObj && Q->CObj->Parent ? PartOf(*Q->CObj->Parent) : nullptr;
            if (Parent && Q->CObj) MulMat4x3(Q->TgtMat, Q->CObj->LclMat, Parent->TgtMat);
        } else {
            TA4x3f W;
            MulMat4x3(W, Q->TgtMat, B.CharMat);
            Q->TgtMat = W;
        }
        RestPartAtTarget(B, *Q);
    }
    FinishRest(B, All);
    TA3f Feet{};
    int32_t N = 0;
    for (PMotilePart F : B.Foot)
        if (!F->BlncAn.empty()) {
            AddVec3(Feet, F->BlncAn.front().CPos);
            F->BlncAn.front().Status = 0;
            ++N;
        }
    if (N) B.FootCnt = ScaleVec3(Feet, 1.0f / float(N));
    if (B.BalancePart && !B.BalancePart->BlncPt.empty()) {
        TA3f C{};
        for (const TRBBlncPt& A : B.BalancePart->BlncPt) AddVec3(C, TetraPoint(B.BalancePart->CrPoint, A.LCs));
        B.BalanceCnt = ScaleVec3(C, 1.0f / float(B.BalancePart->BlncPt.size()));
    }
    B.PBlncCnt = B.BalanceCnt;
    if (B.Behaviour) B.Behaviour->SetTransform();
    return true;
}

bool PlaceMotileBodyFromNodes(TMotileDynamics& B, const TA4x3f& Place) {
    if (!MotileBodyParked(B)) {
        ReportMessage(MK_Error, "Error",
                      "The body of " + NameOf(B) + " was not placed: its simulation is stepping it.");
        return false;
    }
    PlaceFromNodes(B, Place);
    return true;
}

bool PlaceMotileCharacter(TMotileDynamics& B, const TA4x3f& Place) {
    if (!MotileBodyParked(B)) {
        ReportMessage(MK_Error, "Error",
                      "The body of " + NameOf(B) + " was not placed: its simulation is stepping it.");
        return false;
    }
    PlaceCharacterState(B, Place);
    if (B.Behaviour) B.Behaviour->SetTransform();
    B.FootCnt = B.CharPos;
    B.PBlncCnt = B.BalanceCnt;
    B.BlncVelS = B.BlncVelL = {0, 0, 0};
    return true;
}

void CompleteMotileSetUp(TMotileDynamics& B) {
    NormaliseMotileMasses(B);
    // The second hand collides as the first does (a weapon held in both).
    if (B.Hand[1] && B.Hand[0]) {
        PMotilePart Second = ParentOf(*B.Hand[1]), First = ParentOf(*B.Hand[0]);
        if (Second && First) Second->ColBits |= First->ColBits;
    }
    SelectRaceSequenceSet(B);
    // Every toe collides with what any toe does.
    uint32_t ToeBits = 0;
    for (PMotilePart F : B.Foot)
        if (PMotilePart T = FirstChildPart(*F)) ToeBits |= T->ColBits;
    for (PMotilePart F : B.Foot)
        if (PMotilePart T = FirstChildPart(*F)) T->ColBits = ToeBits;
    // The leg on the negative-x side first: its thigh is the part below the root above the foot.
    if (B.Feet() >= 2) {
        PMotilePart Thigh = B.Foot[0];
        while (Thigh && ParentOf(*Thigh) && ParentOf(*Thigh) != &B) Thigh = ParentOf(*Thigh);
        if (Thigh && Thigh->CObj && Thigh->CObj->LclMat[3][0] > 0) std::swap(B.Foot[0], B.Foot[1]);
    }
    // The body joins where its nodes put it, facing the way its node faces, its pose the blend
    // source of its first sequence.
    if (B.CObj) PlaceFromNodes(B, B.CObj->WrlMat);
    InitialiseMotileTraits(B);
    B.Motor.ScreamSound = B.Traits.ScreamSound.Set;
    AcquireStepSources(B);
    AssignStrengths(B);
    RegisterSimMotile(B);
    // Last: the brain starts on a body that is whole.
    if (B.Behaviour) B.Behaviour->Initialise();
}

// ==================================================================================================
// The root joining its simulation, and the whole body joined
// ==================================================================================================

bool TMotileDynamics::Initialise(TDynamicsEnv& NewEnv) {
    if (!TMotilePart::Initialise(NewEnv)) return false;
    StrengthMul = Scale * 1.25f;
    FPosAncr.lPos = {0, 0, 0};
    CalcTetraCoords(FPosAncr.LCs, FPosAncr.lPos, IDPoint);
    if (CObj) FPosAncr.RPos = CObj->WrlMat[3];
    FPosAncr.Rds = 0;
    PosAncr = &FPosAncr;
    SolverIters = int32_t(std::lround(20 * 80 / MotileConstants().Hz));
    GroundForce = 1;
    UpBalance = 0.08f;
    OnGround = true;
    AssignMotileStiffness(*this);
    CalcTetraCoords(PivotCs, {0, 0, 0}, IDPoint);
    PoseBlendKey = -1;
    Anim.Looping = true;
    // In control from the start, unless it joins limp or dead: such a body has no balance to keep.
    if (!(MStatus & MS_Limp)) Balance = CBalance = 1;
    // The simulation taking it in: the one the thread is running, else its scene's (a simulation
    // its owner steps directly).
    ParentSim = SimThreadState().CurSimulation;
    if (!ParentSim && CObj && CObj->Sector && CObj->Sector->Scene) ParentSim = SceneSimulation(*CObj->Sector->Scene);
    // The root step starts its balance filters from where the body stands on its first step.
    BalanceStarted = false;
    return true;
}

void TMotileDynamics::HierarchyJoined() { CompleteMotileSetUp(*this); }
