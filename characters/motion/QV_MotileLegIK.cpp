#include "characters/motion/QV_MotileLegIK.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "characters/body/QV_MotileMaths.h"
#include "characters/motion/QV_MotileRoot.h"
#include "core/maths/LM_Matrices.h"
#include "core/base/LM_MessageSink.h"

using namespace MotileMaths;

namespace {

// The longest a ground probe reaches down.
constexpr float ProbeReach = 2000;

// Lying or falling freely: the legs are left to the simulation (getting up is not limp).
bool LegsLimp(uint32_t S) { return (S & MS_Limp) && !(S & MS_Staggering); }

PMotilePart LegOf(const TMotilePart& F) {
    auto* Q = dynamic_cast<PMotilePart>(F.ParentRB);
    return Q != &F ? Q : nullptr;
}

// The ground height under From: a probe of the given radius straight down at most ProbeReach.
// The probe starts Radius higher, so ground that the sphere at From already touches counts.
bool ProbeFoot(const TMotileDynamics& B, const TA3f& From, float Radius, float& Height) {
    TA3f Start = From, Hit;
    Start[1] += Radius;
    if (!ProbeGroundAll(Start, {0, -1, 0}, Hit, ProbeReach + Radius, B.ParentSim)) return false;
    Height = Hit[1];
    return true;
}

// A big body's legs follow their wanted bend through a filter; a filter weight of 1 or more would
// never settle (each step would move farther from the target), so it stays below 1.
float SizeFiltered(float Prev, float Target, float Scale) {
    if (Scale <= 1.1f) return Target;
    const float K = std::min(0.95f, 1.6f * (Scale - 1));
    return K * Prev + (1 - K) * Target;
}

// How far the hip must lead a planted foot's ankle along the foot's way to its next spot before the
// foot's push-off counts.
constexpr float PushOffLead = 20;

// The push-off of a planted foot in a dash step (IKOfs2 > 0) straightens the knee, the joint the
// foot part bends at, and so pushes the hip away from the ankle along the leg: forward only once
// the hip is ahead of the ankle. Counted with the ankle under or ahead of the hip it pushed the body
// back: a dash step begun with a foot planted ahead stalled, the other foot stopping short of its
// spot without landing, and the player walking up to a dummy stayed 348 from it.
bool PushesForward(const TMotilePart& F, const TMotilePart& Q) {
    const TRBBlncPt& A = F.BlncAn.front();
    const TA3f Hip = TetraPoint(Q.CrPoint, Q.PivotCs);
    TA3f Lead, Way;
    SubVec3To(Lead, Hip, A.CPos);
    SubVec3To(Way, A.NxtPos, A.RPos);
    Lead[1] = Way[1] = 0;
    const float Length = LengthVec3(Way);
    return Length > 1e-3f && DotVec3(Lead, Way) >= PushOffLead * F.Scale * Length;
}

TA4f RotationX(float Angle) {
    TA4f Q;
    AxisAngleToQuat({1, 0, 0}, Q, Angle);
    return Q;
}

}  // namespace

bool LegIKActive = true;

float KneeAngle(float A, float B, float D, float LenSq, float Narrowest) {
    const float C = (A * A + B * B - LenSq) / D;
    if (C <= -1) return Pi;
    if (Narrowest > 0 && C > std::cos(Narrowest)) return Narrowest;
    if (C > 1) return 0;
    return std::acos(C);
}

void BendSteppingFeet(TMotileDynamics& B) {
    const uint32_t S = B.MStatus;
    for (PMotilePart F : B.Foot) {
        if (F->BlncAn.empty()) continue;
        TRBBlncPt& A = F->BlncAn.front();
        // The grip on the ground: a planted foot holds, a stepping one slides to its spot, or the
        // floor's friction holds a lifted foot where it was lifted and it never lands.
        F->Friction = (A.Status & FA_Planted) && (A.Status & FA_StepMask) != FA_InFlight ? 0.25f : 0;
        PMotilePart Q = LegOf(*F);
        if (!Q) continue;
        const bool Planted = A.Status & FA_Planted;
        const bool InFlight = (A.Status & FA_StepMask) == FA_InFlight;
        // A planted foot the leg cannot reach is stretched, and the solver lets it go: held where
        // it stood, a foot the body was carried away from hung in the air and dragged the body
        // back. The reach is judged as the IK judges a standing body's, to the target on the
        // ground under the body. A moving body's feet follow the gait and are left as they are.
        const TA3f Hip = TetraPoint(Q->CrPoint, Q->PivotCs);
        const float Sole = B.GroundHgt + B.FootHgt + 1;
        bool Stretched = false;
        if (LegsLimp(S) || (S == MS_GettingUp && B.Anim.AnimProg < 0.8f)) {
            Stretched = false;
        } else if (B.Anim.Moving) {
            Stretched = false;
        } else if (Planted && !InFlight) {
            const TA3f At{A.RPos[0], Sole, A.RPos[2]};
            Stretched = DistSqVec3(At, Hip) > (1.1f * F->IKMax) * (1.1f * F->IKMax);
        }
        if (Stretched) A.Status |= FA_Stretched;
        else A.Status &= ~uint32_t(FA_Stretched);
        if (LegsLimp(S)) continue;
        // The foot aims at the ground, never above the sole's height there, as the IK aims it: a
        // foot lifted with its heel up kept the height it was lifted at as its target, came down
        // short of it and never arrived, so its step never ended.
        A.RPos[1] = std::min(A.RPos[1], Sole);
        float FootBend = 0;
        if (B.Stepping && InFlight) {
            const float D = std::max(1.0f, 2 * Q->IKLen * F->IKLen);
            const float Len = DistSqVec3(A.wPos, Q->PosMat[3]);
            const float L = KneeAngle(Q->IKLen, F->IKLen, D, Len, 0);
            const float U = KneeAngle(Q->IKLen, F->IKLen, D, Len, Pi / 6);
            TA3f ToBalance, ToTarget;
            SubVec3To(ToBalance, B.BalanceCnt, A.CPos);
            SubVec3To(ToTarget, A.RPos, A.CPos);
            const float Ofs = DotVec3(ToBalance, ToTarget) >= 0 ? -30.0f : 30.0f;
            FootBend = L - std::min(Pi, U + Ofs * Deg);
            if (FootBend >= 0) FootBend *= 0.5f * B.Crouch + 0.5f;
        }
        F->IKAng = SizeFiltered(F->IKAng, FootBend, F->Scale);
        F->BendQ = RotationX(F->IKAng);
        if (FootBend != 0) F->PCFlags |= PCF_LegBend;
    }
}

bool GetLegIK(TMotileDynamics& B) {
    if (B.StatusEx & SX_Frozen) {
        // A frozen pose keeps its legs as animated, on ground at 0.
        for (PMotilePart F : B.Foot) {
            if (F->BlncAn.empty()) continue;
            TRBBlncPt& A = F->BlncAn.front();
            A.GrHgt = 0;
            A.RPos[1] = B.FootHgt;
            A.Status &= ~uint32_t(FA_Stretched);
            if (PMotilePart Toe = ToeOf(*F)) Toe->GroundCn.GHgt = 0;
            F->IKDst = F->IKPos;
        }
        B.GroundHgt = B.GroundHgtL = 0;
        return true;
    }
    const TMotorState& M = B.Motor;
    const uint32_t S = B.MStatus;
    const bool Walking = S == MS_Locomotion;
    const TA3f Root = RootPosition(B);
    const TA3f& Fwd = B.CharMat[2];
    float Lowest = B.GroundHgt + 1000;
    bool AnyFoot = false;
    for (PMotilePart F : B.Foot) {
        PMotilePart Q = LegOf(*F);
        if (!Q || F->BlncAn.empty()) continue;
        AnyFoot = true;
        TRBBlncPt& A = F->BlncAn.front();
        const bool Planted = A.Status & FA_Planted;
        const bool InFlight = (A.Status & FA_StepMask) == FA_InFlight;
        F->Friction = Planted && !InFlight ? 0.25f : 0;
        F->IKPos = DistSqVec3(A.wPos, Q->PosMat[3]);

        // Where to look for the ground: ahead of a walking foot, where a lifting one lands.
        TA3f P = A.CPos, Stance;
        TransformVec3(Stance, A.wPos, B.CharMat);
        float Radius = 5;
        if (Walking) {
            Radius = 12;
            if (Planted) {
                MAddVec3(P, Fwd, 12 * B.Scale);
            } else {
                A.RPos = Stance;
                LerpVec3To(P, A.CPos, A.RPos, 0.5f);
                const float Ahead = (B.MoveState & MV_Back) ? -16.0f : 8 * M.MoveRate + 16;
                MAddVec3(P, Fwd, Ahead * B.Scale);
            }
        }
        if (!LegsLimp(S) && B.CSeq != SEQ_KneelStand) P[1] = std::min(P[1], Root[1] - 0.55f * B.CharHgt);

        float G;
        if (!ProbeFoot(B, P, Radius, G)) {
            // Nothing below: the foot is unsupported and aims at the last ground.
            Lowest = std::min(Lowest, B.GroundHgtL);
            A.Status |= FA_Stretched;
            F->IKDst = F->IKPos;
            A.RPos[1] = B.GroundHgtL + B.FootHgt;
            F->IKOfs = 0;
            continue;
        }
        if (Walking && !Planted) {
            TA3f P2 = A.CPos;
            MAddVec3(P2, Fwd, 12 * B.Scale);
            float G2;
            if (ProbeFoot(B, P2, 10, G2)) G = std::max(G, G2);
        }
        // How fast the foot may rise: faster the straighter the leg and the faster the gait.
        const float Reach = F->IKMax > 1e-4f ? F->IKDst / (F->IKMax * F->IKMax) : 1.0f;
        const float H = (Walking ? 7 * B.BlnSeqAmt + 2 : 4.0f) * 8 * Reach;
        A.GrHgt += std::clamp(G - A.GrHgt, -10.0f, std::max(0.0f, H));
        Lowest = std::min(Lowest, A.GrHgt);
        const float Sole = G + B.FootHgt + 1;
        A.RPos[1] = std::min(Sole, A.CPos[1] + H);
        if (PMotilePart Toe = ToeOf(*F)) Toe->GroundCn.GHgt = std::min(Sole, A.RPos[1] + 5);

        const TA3f Hip = TetraPoint(Q->CrPoint, Q->PivotCs);
        const float K = Walking ? 3 + M.MoveRate : B.CSeq == SEQ_Idle ? 0.3f : 1.0f;
        TA3f V{Stance[0] - Hip[0], Sole - K - Hip[1], Stance[2] - Hip[2]};
        const float Lv = LengthVec3(V);
        if (S == MS_GettingUp && B.Anim.AnimProg < 0.8f) {
            A.Status &= ~uint32_t(FA_Stretched);
            F->IKDst = F->IKPos;
        } else if (B.Anim.Moving && Planted) {
            if (Lv > F->IKMax) {
                A.Status |= FA_Stretched;
                F->IKDst = F->IKPos;
            } else {
                A.Status &= ~uint32_t(FA_Stretched);
                F->IKDst = Lv * Lv;
            }
        } else {
            A.Status &= ~uint32_t(FA_Stretched);
            // The wanted length stays the animated one within 2 of it, else moves 2 toward it.
            const float D = std::clamp(Lv - std::sqrt(std::max(0.0f, F->IKPos)), -2.0f, 2.0f);
            F->IKDst = (Lv - D) * (Lv - D);
            if (InFlight) {
                TA3f ToBalance, ToTarget;
                SubVec3To(ToBalance, B.BalanceCnt, A.CPos);
                SubVec3To(ToTarget, A.RPos, A.CPos);
                F->IKOfs2 = DotVec3(ToBalance, ToTarget) >= 0 ? -30.0f : 30.0f;
            } else if (Planted) {
                if (DistSqVec3(A.RPos, Hip) > (1.1f * F->IKMax) * (1.1f * F->IKMax)) A.Status |= FA_Stretched;
                if (B.Stepping && B.DashState == 2) {
                    const float Dx = A.NxtPos[0] - A.RPos[0], Dz = A.NxtPos[2] - A.RPos[2];
                    if (Dx * Dx + Dz * Dz > 20 * 20) F->IKOfs2 = 30;
                    else F->IKOfs2 *= 0.9f;
                } else {
                    F->IKOfs2 = 0;
                }
            }
        }
    }
    // With no foot to stand on the body's ground is left as it is (it would otherwise climb 3 a
    // step forever).
    if (!AnyFoot || LegsLimp(S)) return false;
    B.GroundHgt = std::min(Lowest, B.GroundHgt + 3);
    B.GroundHgtL = B.GroundHgt;
    return true;
}

void SolveLegAngles(TMotileDynamics& B) {
    if (LegsLimp(B.MStatus)) {
        // The bends fade out while the body is limp.
        for (PMotilePart F : B.Foot) {
            if (PMotilePart Q = LegOf(*F)) {
                Q->IKAng *= 0.9f;
                Q->BendQ = RotationX(-0.7f * Q->IKAng);
            }
            F->IKAng *= 0.9f;
            F->BendQ = RotationX(F->IKAng);
        }
        return;
    }
    B.MoveClimb = std::min(1.0f, B.MoveClimb + 0.01f);
    for (PMotilePart F : B.Foot) {
        PMotilePart Q = LegOf(*F);
        if (!Q) continue;
        float D = 2 * Q->IKLen * F->IKLen;
        if (D < 1) {
            // Said once per body: the lengths do not change from step to step.
            if (!B.IKLengthsReported) {
                B.IKLengthsReported = true;
                ReportMessage(MK_Error, "Error", "Bad IK Lengths");
            }
            D = 1;
        }
        const float L = KneeAngle(Q->IKLen, F->IKLen, D, F->IKPos, 0);
        const float U = KneeAngle(Q->IKLen, F->IKLen, D, F->IKDst, Pi / 6);
        const float W = L - U;
        if (W > 0.1f) B.MoveClimb = std::min(B.MoveClimb, 1 - (0.6f * (W - 0.1f)) * (0.6f * (W - 0.1f)));
        float FootBend, LegBend;
        if (B.Stepping) {
            const bool PushOff = F->IKOfs2 > 0 && !F->BlncAn.empty() && (F->BlncAn.front().Status & FA_StepMask) != FA_InFlight;
            const float Ofs = PushOff && !PushesForward(*F, *Q) ? 0 : F->IKOfs2;
            const float C = std::min(Pi, U + Ofs * Deg);
            FootBend = L - C;
            if (FootBend >= 0) FootBend *= 0.5f * B.Crouch + 0.5f;
            LegBend = W * B.Crouch;
        } else {
            FootBend = (B.CSeq != SEQ_Walk || W >= 0) ? W : 0;
            LegBend = W >= 0 ? W : B.CSeq != SEQ_Walk ? 0.5f * W : 0;
        }
        F->PCFlags |= PCF_LegBend;
        Q->PCFlags |= PCF_LegBend;
        Q->MPFlags |= 1;
        Q->IKAng = SizeFiltered(Q->IKAng, -0.5f * LegBend, Q->Scale);
        Q->BendQ = RotationX(Q->IKAng);
        F->IKAng = SizeFiltered(F->IKAng, FootBend, F->Scale);
        F->BendQ = RotationX(F->IKAng);
    }
    B.MoveClimb = std::max(0.0f, B.MoveClimb);
}
