#include "characters/animation/QV_MotilePose.h"

#include <algorithm>
#include <cmath>

#include "characters/body/QV_MotileStepSounds.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "scene/nodes/LM_KFControllers.h"

namespace {

constexpr float HeadYawLimit = 1.2566370614359172f;   // 0.4 pi
constexpr float HeadYawStep = 0.031415926535897934f;  // pi / 100
constexpr uint32_t PCF_LegIK = 0x4000;                 // a leg under inverse kinematics
constexpr uint32_t KF_AnchorPlanted = 0x2;             // a foot's first anchor planted (its Status), kept in a stored entry

// Share of Num in Den, or none when Den is no time at all.
float Share(float Num, float Den) { return Den > 1e-8f ? Num / Den : 0; }

TA4x3f RotationMat(const TA4f& Q, const TA3f& T) {
    TA3x3f R;
    QuatToMat3x3(R, Q);
    return {R[0], R[1], R[2], T};
}

TA4f MatQuat(const TA4x3f& M) {
    TA4f Q;
    Mat3x3ToQuat(Q, {M[0], M[1], M[2]});
    NormaliseVec4(Q);
    return Q;
}

TA4f Slerp(const TA4f& A, const TA4f& B, float F) {
    TA4f R;
    QuatSlerp(R, A, B, F);
    return R;
}

// Rows 0..2 rebuilt around the z axis Z: y made perpendicular to it, x := y x z.
void Orthonormalise(TA4x3f& M, TA3f Z, TA3f Y) {
    NormaliseVec3(Z);
    MAddVec3(Y, Z, -DotVec3(Y, Z));
    NormaliseVec3(Y);
    TA3f X;
    CrossVec3To(X, Y, Z);
    NormaliseVec3(X);
    M[0] = X;
    M[1] = Y;
    M[2] = Z;
}

// The part above P: its parent body once the body is in a simulation, its node's parent before.
PMotilePart ParentPart(const TMotilePart& P) {
    if (P.ParentRB && P.ParentRB != &P) return dynamic_cast<PMotilePart>(P.ParentRB);
    return P.CObj && P.CObj->Parent ? dynamic_cast<PMotilePart>(P.CObj->Parent->PhysObj.get()) : nullptr;
}

uint32_t AnchorState(const TMotilePart& P) {
    return !P.BlncAn.empty() ? (P.BlncAn.front().Status & KF_AnchorPlanted) : 0;
}

}  // namespace

// ==================================================================================================
// Key intervals
// ==================================================================================================

bool KeyInterval(const TMCSeqData& Q, float Time, float Delay, TKeyInterval& R) {
    const int32_t N = std::min<int32_t>(Q.nKF, int32_t(Q.KFT.size()));
    if (N < 1) return false;
    const bool Loop = Q.Flags & SQ_Loop;
    const float T = Time - Delay, First = Q.KFT[0], Last = Q.KFT[size_t(N - 1)];
    R.Prog = Share(T, Last);
    if (T <= First) {
        R.A = Loop ? N - 1 : 0;
        R.S = 0;
        R.F = First > 1e-8f ? Share(Time, First + Delay) : 0;
    } else if (T >= Last) {
        R.A = N - 1;
        R.S = Loop ? 0 : N - 1;
        R.F = Loop ? Share(T - Last, First) : 0;
    } else {
        int32_t K = 1;
        while (K < N - 1 && T > Q.KFT[size_t(K)]) ++K;
        R.S = K;
        R.A = K - 1;
        R.F = Share(T - Q.KFT[size_t(K - 1)], Q.KFT[size_t(K)] - Q.KFT[size_t(K - 1)]);
    }
    return true;
}

bool KeyIntervalKinematic(const TMCSeqData& Q, float Time, float Delay, TKeyInterval& R) {
    const int32_t N = std::min<int32_t>(Q.nKF, int32_t(Q.KFT.size()));
    if (N < 1) return false;
    const bool Loop = Q.Flags & SQ_Loop;
    const float First = Q.KFT[0], Last = Q.KFT[size_t(N - 1)];
    R.Prog = Share(Time, Last);
    if (Time <= First + Delay) {
        R.A = Loop ? N - 1 : 0;
        R.S = 0;
        R.F = Delay > 0 ? Share(Time, Delay + First) : Share(Time, First);
    } else if (Time >= Last) {
        R.A = N - 1;
        R.S = 0;
        R.F = (Time - Last) / 10;
    } else {
        int32_t K = 1;
        while (K < N - 1 && Time > Q.KFT[size_t(K)]) ++K;
        R.S = K;
        R.A = K - 1;
        R.F = Share(Time - Q.KFT[size_t(K - 1)], Q.KFT[size_t(K)] - Q.KFT[size_t(K - 1)]);
    }
    return true;
}

float StumbleWeight(const TMotileDynamics& B) {
    if (!(B.Stability < B.BaseStability - 0.05f) || !(B.BaseStability > 0)) return 0;
    const float R = B.Stability / B.BaseStability;
    return 1 - R * R * R * R;
}

// ==================================================================================================
// The head
// ==================================================================================================

void GetHeadRotation(TMotileDynamics& B, TA4x3f& M, const TA3f& Look) {
    float Pitch = 0, Yaw;
    if (B.MStatus & (MS_Dying | MS_Limp | MS_Held)) {
        Yaw = B.HeadYaw * 0.09f;
    } else {
        Yaw = std::clamp(HeadingOfVec3(Look), -HeadYawLimit, HeadYawLimit) * 0.8f;
        Yaw = B.HeadYaw + std::clamp(Yaw - B.HeadYaw, -HeadYawStep, HeadYawStep);
        B.HeadYaw = Yaw;
        Pitch = B.HeadNod - std::asin(std::clamp(Look[1], -1.0f, 1.0f));
    }
    TA3x3f R;
    EulerToMat3x3(R, Pitch, Yaw, 0.1f * Yaw);
    M[0] = R[0];
    M[1] = R[1];
    M[2] = R[2];
}

// ==================================================================================================
// The evaluator
// ==================================================================================================

namespace {

// The three evaluators share their walk: Simulated (ApplyTransforms), Kinematic (ApplyTransforms_e,
// a body that plays its animation without the pull) and Nodes (ApplyNodeTransforms, a body no
// simulation steps: its nodes are posed directly).
enum class TEval { Simulated, Kinematic, Nodes };

// The key interval of Time; a change asked for through ChangeSeq waits for a key boundary, then
// blends from the pose the body has there. False when nothing is posed this time.
bool TakeKeyInterval(TMotileDynamics& B, const TMCSeqData* Q, float Time, bool Kin, bool Nodes, TKeyInterval& I) {
    if (!(Kin ? KeyIntervalKinematic(*Q, Time, float(B.Anim.AnimDelay), I)
              : KeyInterval(*Q, Time, float(B.Anim.AnimDelay), I)))
        return false;
    B.Anim.AnimProg = I.Prog;
    // A change asked for through ChangeSeq waits for a key boundary, then blends from the pose
    // the body has there.
    if (!Nodes && B.ChangeSeq != B.CSeq && B.LastKey != I.S) {
        for (PMotilePart F : B.Foot)
            for (TRBBlncPt& A : F->BlncAn) A.Status &= ~FA_StateBits;
        StorePose(B);
        B.PoseBlendKey = I.S;
        B.CSeq = B.ChangeSeq;
        return false;
    }
    B.LastKey = I.S;
    return true;
}

// The pose the interval blends from: the stored pose at the key it was stored for, else the
// interval's first key (whose delay is then spent).
struct TPoseSource {
    const std::vector<TSeqNodeKF>* Source;
    TA3f SourcePos;
    float F;
    bool FromStored;
};
TPoseSource PoseSource(TMotileDynamics& B, const TMCSeqData* Q, const TKeyInterval& I, bool Kin) {
    const std::vector<TSeqNodeKF>* Source;
    TA3f SourcePos;
    float F = I.F;
    const bool FromStored = B.PoseBlendKey == I.S;
    if (FromStored) {
        Source = &B.CurPose;
        SourcePos = B.CurPosePos;
        if (B.Anim.SmoothAnimTrans && !Kin) F = F * F * (3 - 2 * F);
    } else {
        Source = &Q->KF[size_t(I.A)];
        SourcePos = Q->KPos[size_t(I.A)];
        B.PoseBlendKey = -1;
        if (!Kin) {
            B.Anim.AnimTime -= float(B.Anim.AnimDelay);
            B.Anim.AnimDelay = 0;
        }
        B.Anim.SmoothAnimTrans = false;
    }
    return {Source, SourcePos, F, FromStored};
}

// The root's place: a walk or run cycle keeps it in place (the simulated body on its height only),
// anything else moves it with the keys.
void PlaceRoot(TMotileDynamics& B, const TMCSeqData* Q, const TKeyInterval& I, const TA3f& SourcePos,
               const TA3f& TargetPos, float F, bool Sim, bool Nodes) {
    const bool InPlace = B.CSeq >= SEQ_Walk && B.CSeq <= SEQ_Back && B.AnimActive;
    if (InPlace && Sim) {
        B.PosMat = IdentityMat4x3;
        LerpVec3To(B.CrdOffset, Q->KPos[size_t(I.A)], TargetPos, I.F);
        B.CrdOffset[2] = 0;
        B.Pivot = {0, B.CrdOffset[1], 0};
    } else if (InPlace && Nodes) {
        LerpVec3To(B.CrdOffset, Q->KPos[size_t(I.A)], TargetPos, I.F);
    } else {
        LerpVec3To(B.PosMat[3], SourcePos, TargetPos, F);
        B.CrdOffset = B.Pivot = B.PosMat[3];
        if (Nodes && B.CObj) B.CObj->LclMat[3] = B.PosMat[3];
    }
}

// The blend sequence mixed in (null when none is, or its keys give no interval at Time).
const TMCSeqData* BlendSequence(const TMotileDynamics& B, float Time, bool Kin, bool Nodes, TKeyInterval& BI) {
    const TMCSeqData* Blend = !Nodes && B.BlnSeq >= 0 && B.SeqSet ? B.SeqSet->Sequence(B.BlnSeq) : nullptr;
    if (Blend && !(Kin ? KeyIntervalKinematic(*Blend, Time, float(B.Anim.AnimDelay), BI)
                       : KeyInterval(*Blend, Time, float(B.Anim.AnimDelay), BI)))
        Blend = nullptr;
    return Blend;
}

// A part's rotation: from the source to the target key, toward the blend sequence's, toward the
// stumble pose.
TA4f PartRotation(const TMotileDynamics& B, size_t Ci, const TPoseSource& Src, const std::vector<TSeqNodeKF>& Target,
                  const TMCSeqData* Blend, const TKeyInterval& BI, float BlendAmt, float Stumble) {
    const std::vector<TSeqNodeKF>* Source = Src.Source;
    const float F = Src.F;
    const bool FromStored = Src.FromStored;
    TA4f R = Slerp((*Source)[Ci].Rot, Target[Ci].Rot, F);
    if (Blend && Ci < Blend->KF[size_t(BI.S)].size()) {
        const TA4f& From = FromStored ? B.CurPose[Ci].Rot : Blend->KF[size_t(BI.A)][Ci].Rot;
        const TA4f Rb = Slerp(From, Blend->KF[size_t(BI.S)][Ci].Rot, F);
        R = Slerp(R, Rb, BlendAmt);
    }
    if (Stumble > 1e-8f && Ci < B.StbPose.size()) R = Slerp(R, B.StbPose[Ci].Rot, Stumble);
    NormaliseVec4(R);
    return R;
}

// The part's matrices in character space: StpMat from the keys, PosMat with the legs' step and bend,
// TgtMat with the torso's lean. The part's rotation matrix (with the step and bend when they apply).
TA4x3f PosePartMatrices(TMotileDynamics& B, PMotilePart P, PMotilePart Parent, TA4f R, bool Sim, bool Kin, bool Nodes) {
    // A part that never joined a simulation has its joint where its node puts it.
    if (Nodes && Parent && P->CObj && !(P->PCState & PS_Initialised)) P->Pivot = P->CObj->LclMat[3];
    TA4x3f M = RotationMat(R, P->Pivot);
    if (Parent) MulMat4x3(P->StpMat, M, Parent->StpMat);
    else P->StpMat = M;
    if (Kin && !Parent) P->StpMat[3] = B.CrdOffset;
    if (Sim && (P->PCFlags & PCF_LegIK)) {
        TA4f S;
        MulQuatTo(R, P->StepQ, S);
        NormaliseVec4(S);
        MulQuatTo(S, P->BendQ, R);
        NormaliseVec4(R);
        M = RotationMat(R, P->Pivot);
    }
    if (Parent) MulMat4x3(P->PosMat, M, Parent->PosMat);
    else P->PosMat = M;
    if (Nodes) P->StpMat = P->PosMat;
    if (!Kin && (P->PCFlags & PCF_Lean)) {
        MulMat4x3(P->TgtMat, P->PosMat, B.LeanMat);
        if (Parent == &B) {
            // Directly below the root the lean is halved.
            TA3f Z;
            LerpVec3To(Z, P->TgtMat[2], P->PosMat[2], 0.5f);
            Orthonormalise(P->TgtMat, Z, P->TgtMat[1]);
        }
    } else {
        P->TgtMat = P->PosMat;
    }
    return M;
}

// The head of a simulated body in control turns toward what it looks at (the character it
// focuses on, else LookDir).
void TurnHeadToLook(TMotileDynamics& B, PMotilePart P) {
    TA3f Look = B.LookDir;
    if (const TMotileDynamics* Other = B.Traits.CharFocus) {
        Look = Other->BalanceCnt;
        SubVec3(Look, B.BalanceCnt);
    }
    TA3f L;
    const TA4x3f& W = B.CharMat;
    L = {DotVec3(Look, W[0]), DotVec3(Look, W[1]), DotVec3(Look, W[2])};
    L[1] *= 0.5f;
    NormaliseVec3(L);
    GetHeadRotation(B, P->PosMat, L);
    for (int K = 0; K < 3; ++K) P->TgtMat[size_t(K)] = P->PosMat[size_t(K)];
}

// The part's frame in its parent's: the head's look, the toes levelled, a decomposed torso's sag.
TA4x3f PartFrame(TMotileDynamics& B, PMotilePart P, PMotilePart Parent, const TA4x3f& M, bool Sim, bool Kin) {
    TA4x3f Fr = M;
    if (Kin) {
        if (Parent) MulMat4x3Inv(Fr, Parent->TgtMat, P->TgtMat);
    } else if (P->PartID == PID_Head && Parent) {
        P->PCFlags &= ~uint32_t(PCF_Lean);
        if (Sim && !(B.MStatus & (MS_Dying | MS_Limp | MS_Held))) TurnHeadToLook(B, P);
        MulMat4x3Inv(Fr, Parent->PosMat, P->TgtMat);
    } else if (P->PartID == PID_Toe && Parent && !(B.MStatus & (MS_Limp | MS_Locomotion)) && B.CSeq != SEQ_KneelStand) {
        TA3f Z = P->TgtMat[2];
        Z[1] = 0;
        Orthonormalise(P->TgtMat, Z, {0, 1, 0});
        MulMat4x3Inv(Fr, Parent->PosMat, P->TgtMat);
    } else if (Parent) {
        // A decomposed body's torso sags forward.
        if (!P->BlncPt.empty() && B.CharDesc && B.CharDesc->Decomp > 0.1f) {
            TA3f Z = P->TgtMat[2];
            Z[1] -= B.Traits.DecompLean;
            Orthonormalise(P->TgtMat, Z, P->TgtMat[1]);
        }
        MulMat4x3Inv(Fr, Parent->TgtMat, P->TgtMat);
    }
    Fr[3] = P->Pivot;
    return Fr;
}

// Posed nodes take the frame where they stand; a body's links get their animation targets.
void PlaceAnimationTargets(PMotilePart P, const TA4x3f& Fr, bool Nodes) {
    if (Nodes) {
        // Posed where it stands: the node takes the frame, nothing moves the points.
        if (P->CObj) {
            P->CObj->LclMat = Fr;
            P->CObj->WrlMat = P->TgtMat;
        }
    } else {
        // The links' animation targets.
        for (size_t L = 0; L < P->Link.size() && L < P->AnimPose.size(); ++L) {
            const TRBLink& K = P->Link[L];
            if (!(K.Flags & LF_Body) || !K.RBody) continue;
            TA3f V;
            TransformVec3(V, TetraPoint(P->IDPoint, K.LCs), Fr);
            P->AnimPoseWeights.Solve(P->AnimPose[L], V, K.RBody->IDPoint);
        }
    }
}

// Played kinematically: straight into the pose, where the character frame puts it (TgtMat is
// still in that frame here).
void PlacePartKinematically(const TMotileDynamics& B, PMotilePart P) {
    TA4x3f World;
    MulMat4x3(World, P->TgtMat, B.CharMat);
    for (int K = 0; K < 4; ++K) TransformVec3(P->CrPoint[K], P->IDPoint[K], World);
    P->PrPoint = P->OlPoint = P->CrPoint;
    TetraToMatrix(P->PrvMat, P->PrPoint, P->TetraM);
    P->RestCount = 256;
}

// The character height from the lowest foot anchor of the pose (Lowest).
void SetCharacterHeight(TMotileDynamics& B, float Lowest, const TKeyInterval& I, bool Kin, bool Nodes) {
    float H = Lowest + B.TgtMat[3][1];
    if (Kin) {
        if (B.MStatus == MS_Locomotion) {
            H += B.Scale * (2 * B.BlnSeqAmt + 2);
        } else {
            H += 2 * B.Scale;
            TA3f O;
            RotateVec3(O, B.CrdOffset, B.CharMat);
            B.CrdOffset = O;
        }
        B.CharHgt = 0.95f * B.CharHgt + 0.05f * H;
    } else if (B.MStatus == MS_Locomotion) {
        if (Nodes) {
            B.CharHgt = H + (3 - 3 * B.BlnSeqAmt);
        } else {
            H += 2 * B.BlnSeqAmt + 3;
            B.CharHgt = (0.9f - 0.1f * B.BlnSeqAmt) * B.CharHgt + (0.1f + 0.1f * B.BlnSeqAmt) * H;
        }
    } else {
        const bool GettingUp = !Nodes && B.MStatus == MS_GettingUp && I.Prog < 0.2f;
        if (B.CSeq == SEQ_LyingStart || GettingUp) {
            H = B.TgtMat[3][1];
            if (GettingUp) B.CharHgt = 0;
        }
        H += 2 * B.Scale + (B.Stepping ? 0 : 5);
        if (Nodes) B.CharHgt = H;
        else if (B.Crouch > 0.95f && !(B.MStatus & MS_Limp)) B.CharHgt = H * (B.Stepping ? 0.8f : 0.6f);
        else B.CharHgt = 0.9f * B.CharHgt + 0.1f * H;
        TA3f O;
        RotateVec3(O, B.CrdOffset, B.CharMat);
        B.CrdOffset = O;
    }
    if (!Kin) B.CharHgt *= B.CharHgtMul;
}

// The feet: planted where the keys plant them (landing plays the step), lifted where they do not.
void PlantFeet(TMotileDynamics& B, const std::vector<TSeqNodeKF>& Target, const std::vector<TSeqNodeKF>* Source, float F, bool Kin) {
    for (PMotilePart Ft : B.Foot) {
        if (Ft->BlncAn.empty()) continue;
        TRBBlncPt& A = Ft->BlncAn.front();
        if (B.MStatus != MS_Locomotion) {
            if (!(A.Status & FA_Planted)) {
                A.RPos = A.CPos;
                A.Status = FA_Planted;
            }
            continue;
        }
        if (!B.OnGround) continue;
        const int32_t C = Ft->ControllerID;
        if (C < 0 || size_t(C) >= Target.size()) continue;
        const bool Planted =
            (Target[size_t(C)].State & KF_Planted) && (F > 0.5f || ((*Source)[size_t(C)].State & KF_Planted));
        if (Planted) {
            if (!(A.Status & FA_Planted)) StepLanded(B, Kin);
            A.RPos = A.CPos;
            A.Status = FA_Planted;
        } else {
            A.Status = 0;
            if (Kin) A.RPos = A.CPos;
        }
    }
}

void Evaluate(TMotileDynamics& B, float Time, TEval Mode) {
    const bool Sim = Mode == TEval::Simulated, Kin = Mode == TEval::Kinematic, Nodes = Mode == TEval::Nodes;
    const TMCSeqData* Q = B.SeqSet ? B.SeqSet->Sequence(B.CSeq) : nullptr;
    if (!Q) return;
    TKeyInterval I;
    if (!TakeKeyInterval(B, Q, Time, Kin, Nodes, I)) return;
    const TPoseSource From = PoseSource(B, Q, I, Kin);
    const std::vector<TSeqNodeKF>& Target = Q->KF[size_t(I.S)];
    const TA3f& TargetPos = Q->KPos[size_t(I.S)];
    PlaceRoot(B, Q, I, From.SourcePos, TargetPos, From.F, Sim, Nodes);
    const float Stumble = Sim ? StumbleWeight(B) : 0.0f;
    B.RootPos = B.CrdOffset;
    float Lowest = -500;

    TKeyInterval BI;
    const TMCSeqData* Blend = BlendSequence(B, Time, Kin, Nodes, BI);
    const float BlendAmt = Kin ? std::sqrt(std::max(0.0f, B.BlnSeqAmt))
                               : (B.MoveState & MV_Sprint) ? B.BlnSeqAmt : 0.7f * B.BlnSeqAmt;

    for (PMotilePart P : B.Part) {
        const int32_t C = P->ControllerID;
        if (C < 0 || size_t(C) >= Target.size() || size_t(C) >= From.Source->size()) continue;
        const size_t Ci = size_t(C);
        const TA4f R = PartRotation(B, Ci, From, Target, Blend, BI, BlendAmt, Stumble);
        P->AnimQ = R;
        const PMotilePart Parent = P == &B ? nullptr : ParentPart(*P);
        const TA4x3f M = PosePartMatrices(B, P, Parent, R, Sim, Kin, Nodes);
        PlaceAnimationTargets(P, PartFrame(B, P, Parent, M, Sim, Kin), Nodes);
        for (TRBBlncPt& A : P->BlncAn) {
            TransformVec3(A.wPos, A.lPos, P->StpMat);
            Lowest = std::max(Lowest, B.FootHgt - A.wPos[1]);
        }
        for (TRBBlncPt& A : P->BlncPt) TransformVec3(A.wPos, A.lPos, P->PosMat);
        if (!Nodes && !B.AnimActive && !(P->PCState & PS_Held)) PlacePartKinematically(B, P);
    }
    TransformVec3(B.FPosAncr.wPos, B.FPosAncr.lPos, B.PosMat);

    SetCharacterHeight(B, Lowest, I, Kin, Nodes);
    if (Nodes) return;
    PlantFeet(B, Target, From.Source, From.F, Kin);
}

}  // namespace

void ApplyTransforms(TMotileDynamics& B, float Time) { Evaluate(B, Time, TEval::Simulated); }

void ApplyTransforms_e(TMotileDynamics& B, float Time) { Evaluate(B, Time, TEval::Kinematic); }

void ApplyNodeTransforms(TMotileDynamics& B, float Time) { Evaluate(B, Time, TEval::Nodes); }

// ==================================================================================================
// Stored poses
// ==================================================================================================

TA4f SimulatedRotation(const TMotileDynamics& B, const TMotilePart& P) {
    const PMotilePart Parent = &P == &B ? nullptr : ParentPart(P);
    TA4x3f Rel;
    MulMat4x3Inv(Rel, Parent ? Parent->OutMat : B.CharMat, P.OutMat);
    return MatQuat(Rel);
}

namespace {

template <class F>
void ForEachAnimated(TMotileDynamics& B, std::vector<TSeqNodeKF>& Pose, F&& Visit) {
    for (PMotilePart P : B.Part)
        if (P && P->ControllerID >= 0 && size_t(P->ControllerID) < Pose.size())
            Visit(*P, Pose[size_t(P->ControllerID)]);
}

}  // namespace

void StorePose(TMotileDynamics& B) {
    B.CurPosePos = B.RootPos;
    ForEachAnimated(B, B.CurPose, [](TMotilePart& P, TSeqNodeKF& E) { E = {P.AnimQ, AnchorState(P)}; });
}

void StorePose2(TMotileDynamics& B) {
    ForEachAnimated(B, B.CurPose, [&](TMotilePart& P, TSeqNodeKF& E) {
        P.AnimQ = SimulatedRotation(B, P);
        E = {P.AnimQ, AnchorState(P)};
    });
}

namespace {

// The lower body as animated, the upper body as simulated, for a standing or moving body; every
// part as simulated for a limp, dying or dead one. With Unlean, a leaning part below handle 10 is
// stored half-way out of the lean.
void StoreSplitPose(TMotileDynamics& B, bool Unlean) {
    B.CurPosePos = B.RootPos;
    const bool Split = !(B.MStatus & (MS_Dying | MS_Limp)) || (B.MStatus & MS_Staggering);
    // Without a lean there is nothing to take out.
    const TA4x3f& L = B.LeanMat;
    const bool Leaning = L[0] != IdentityMat4x3[0] || L[1] != IdentityMat4x3[1] || L[2] != IdentityMat4x3[2];
    Unlean = Unlean && Leaning;
    ForEachAnimated(B, B.CurPose, [&](TMotilePart& P, TSeqNodeKF& E) {
        if (!Split || !P.LowerBody()) {
            if (Unlean && Split && (P.PCFlags & PCF_Lean) && P.Handle() < 10) {
                TA4x3f Unleaned, M = P.OutMat;
                MulMat4x3Inv(Unleaned, B.LeanMat, P.OutMat);
                TA3f Z;
                LerpVec3To(Z, M[2], Unleaned[2], 0.5f);
                Orthonormalise(M, Z, M[1]);
                const PMotilePart Parent = &P == &B ? nullptr : ParentPart(P);
                TA4x3f Rel;
                MulMat4x3Inv(Rel, Parent ? Parent->OutMat : B.CharMat, M);
                P.AnimQ = MatQuat(Rel);
            } else {
                P.AnimQ = SimulatedRotation(B, P);
            }
        }
        E = {P.AnimQ, AnchorState(P)};
    });
}

}  // namespace

void StorePose3(TMotileDynamics& B) { StoreSplitPose(B, false); }

void StorePose4(TMotileDynamics& B) { StoreSplitPose(B, true); }

void StoreStumblePose(TMotileDynamics& B) {
    B.StbPosePos = B.RootPos;
    ForEachAnimated(B, B.StbPose, [&](TMotilePart& P, TSeqNodeKF& E) {
        E.Rot = P.LowerBody() ? P.AnimQ : SimulatedRotation(B, P);
    });
}

void ApplyShockAnim(TMotileDynamics& B) {
    B.StbPosePos = B.RootPos;
    const TMCSeqData* Stagger = B.SeqSet ? B.SeqSet->Sequence(SEQ_Stagger) : nullptr;
    const std::vector<TSeqNodeKF>* First = Stagger && Stagger->nKF > 0 && !Stagger->KF.empty() ? &Stagger->KF[0] : nullptr;
    const bool All = B.MStatus & MS_Limp;
    ForEachAnimated(B, B.StbPose, [&](TMotilePart& P, TSeqNodeKF& E) {
        const size_t C = size_t(P.ControllerID);
        if ((P.LowerBody() && !All) || !First || C >= First->size() || C >= B.CurPose.size()) {
            if (C < B.CurPose.size()) E = B.CurPose[C];
            return;
        }
        // A twitch: a random turn of up to a radian about a random axis, half way from the
        // stagger's first key.
        TA3f Axis{RandomF() - 0.5f, RandomF() - 0.5f, RandomF() - 0.5f};
        if (!(LengthSqVec3(Axis) > 1e-12f)) Axis = {0, 1, 0};
        NormaliseVec3(Axis);
        TA4f Twitch;
        AxisAngleToQuat(Axis, Twitch, RandomF());
        const TA4f& K = (*First)[C].Rot;
        TA4f R;
        LerpVec4To(R, K, Twitch, 0.5f);
        if (!(DotVec4(R, R) > 1e-12f)) R = Twitch;
        NormaliseVec4(R);
        E.Rot = R;
    });
}
