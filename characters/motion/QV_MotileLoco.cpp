#include "characters/motion/QV_MotileLoco.h"

#include <algorithm>
#include <cmath>

#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_MotileMaths.h"
#include "characters/motion/QV_MotileLegIK.h"
#include "characters/animation/QV_MotilePose.h"
#include "characters/motion/QV_MotileRoot.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/body/QV_WeaponValues.h"
#include "characters/motion/QV_MotileMotor.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Scenes.h"

using namespace MotileMaths;

namespace {

float Distance(const TA3f& A, const TA3f& B) { return std::sqrt(DistSqVec3(A, B)); }
float FlatLength(const TA3f& V) { return std::hypot(V[0], V[2]); }
float FlatDistance(const TA3f& A, const TA3f& B) { return std::hypot(A[0] - B[0], A[2] - B[2]); }

bool InFlight(uint32_t Status) { return (Status & (FA_InFlight | FA_Held)) == FA_InFlight; }

// The frame a step is planned in: forward along TurnVec (flattened), up the world's, origin O.
TA4x3f StanceFrame(const TMotileDynamics& B, const TA3f& O) {
    TA3f F = Flat(B.Motor.TurnVec);
    if (LengthSqVec3(F) < 1e-8f) F = Flat(B.CharMat[2]);
    if (LengthSqVec3(F) < 1e-8f) F = {0, 0, 1};
    NormaliseVec3(F);
    return {TA3f{F[2], 0, -F[0]}, TA3f{0, 1, 0}, F, O};
}

// The ground anchor of a foot (every foot has one: the feet are the parts that carry one).
TRBBlncPt& Anchor(PMotilePart F) { return F->BlncAn.front(); }
int32_t PlannedFeet(const TMotileDynamics& B) {
    int32_t N = 0;
    for (PMotilePart F : B.Foot) {
        if (F->BlncAn.empty() || N >= int32_t(B.FootPlan.size())) break;
        ++N;
    }
    return N;
}

PMotilePart PartParent(PMotilePart P) {
    return P->ParentRB && P->ParentRB != P ? dynamic_cast<PMotilePart>(P->ParentRB) : nullptr;
}

// Q moves Amount of the way toward the identity rotation (normalised).
void EaseToIdentity(TA4f& Q, float Amount) {
    const float S = Q[3] < 0 ? -1.0f : 1.0f;
    for (int K = 0; K < 3; ++K) Q[size_t(K)] *= 1 - Amount;
    Q[3] = Q[3] * (1 - Amount) + S * Amount;
    NormaliseVec4(Q);
}

// A leg's step rotation eases back toward the pose. Once it is back, a leg the IK does not bend
// follows its pose alone again (the swing marked it, SwingLegs).
void EaseLegSwing(PMotilePart F, float Amount) {
    EaseToIdentity(F->StepQ, Amount);
    PMotilePart Q = PartParent(F);
    if (!Q) return;
    EaseToIdentity(Q->StepQ, Amount);
    const TA4f& R = Q->StepQ;
    if (!LegIKActive && R[0] * R[0] + R[1] * R[1] + R[2] * R[2] < 1e-8f) Q->PCFlags &= ~PCF_LegBend;
}

// A dash step follows its own aim in its first 300 ms, and after them while the body still
// staggers and is still carried toward the aim. The balance test's catch step aims where the
// balance centre is heading: a body just shoved has not started moving, and a staggering body's
// test fires on the smallest sway (its reach shrinks with the fourth power of the stability), so
// taking over it put the step back under the body and dropped the shove (a blow's dash carried
// the victim's balance centre 7.1 in 80 steps, 29.4 when it kept its aim). A body that stands
// firm again, is within 20 of the aim or no longer moves toward it is caught by the test as before.
bool DashKeepsItsAim(const TMotileDynamics& B, uint32_t Now) {
    if (!B.Stepping || B.DashState < 2) return false;
    if (int32_t(Now - B.StepTime) < 300) return true;
    if (!(B.Stability < B.BaseStability - 0.05f)) return false;
    const TA3f D = Flat(Sub(B.MoveTgt, B.BalanceCnt));
    const float L = FlatLength(D);
    return L > 20 * B.Scale && DotVec3(B.BlncVelS, D) / L >= 0.05f;
}

// The body loses its footing: a fall.
void LoseFooting(TMotileDynamics& B) {
    B.CBalance = 0.1f;
    B.Balance = B.CBalance * B.TgtBalance;
}

// The path finder's nearest free spot for a character position (unchanged without one).
void AdjustToFreeSpot(TMotileDynamics& B, TA3f& P) {
    if (!B.Behaviour || !B.Behaviour->CurSect) return;
    if (TAbstractPathFinder* Finder = SectorPathFinder(B.Behaviour->CurSect)) Finder->AdjustPos(P);
}

void PlayStepSounds(TMotileDynamics& B, float Loudness) {
    const uint32_t Game = BodyGameTime();
    TMotileTraits& T = B.Traits;
    if (int32_t(Game - T.StepSndTime) < 0) return;
    const TA3f At = RootPosition(B);
    {
        const float Pitch = 0.5f + 0.2f * Loudness + 0.25f * RandomF();
        const float Gain = (0.02f + 0.005f * RandomF()) * T.StepGain * Loudness;
        if (MotileSoundObserver) MotileSoundObserver({&B, nullptr, MotileStepSound, Gain, Pitch, 0});
        PlayMotileSound(T.StepSound, At, Gain, Pitch);
        B.StepSoundSide = !B.StepSoundSide;
    }
    if (int32_t(Game - uint32_t(B.FoleySndTime)) >= 0) {
        const float Pitch = 0.8f + 0.3f * RandomF();
        const float Gain = (0.015f + 0.015f * RandomF()) * T.FoleyStepGain * Loudness *
                           (B.MStatus == MS_Attacking ? 1.2f : 0.6f);
        if (MotileSoundObserver) MotileSoundObserver({&B, nullptr, MotileFoleySound, Gain, Pitch, 0});
        PlayMotileSound(T.FoleySound, At, Gain, Pitch);
        B.FoleySndTime = int32_t(Game + 400 + uint32_t(RandomI(100)));
    }
    T.StepSndTime = Game + 250 + uint32_t(RandomI(100));
}

// A foot the planner lifted that stands again has landed. A walking body's feet are planted by its
// cycle's keys, and the pose evaluator sounds those landings (StepLanded).
void StepSoundsOfLandings(TMotileDynamics& B) {
    const int32_t N = PlannedFeet(B);
    for (int32_t I = 0; I < N; ++I) {
        const TRBBlncPt& A = Anchor(B.Foot[size_t(I)]);
        if (InFlight(B.FootPlan[size_t(I)].PStatus) && !InFlight(A.Status)) PlayStepSounds(B, B.LastStepSize);
    }
    for (int32_t I = 0; I < N; ++I) B.FootPlan[size_t(I)].PStatus = Anchor(B.Foot[size_t(I)]).Status;
}

// The segment A..B's point nearest C (horizontally).
TA3f NearestOnSegment(const TA3f& A, const TA3f& B, const TA3f& C) {
    const TA3f E = Flat(Sub(B, A));
    const float L2 = LengthSqVec3(E);
    float T = 0;
    if (L2 > 1e-8f) T = std::clamp(DotVec3(Flat(Sub(C, A)), E) / L2, 0.0f, 1.0f);
    TA3f P = A;
    MAddVec3(P, Sub(B, A), T);
    return P;
}

// Keeps P within R of C horizontally.
void KeepNear(TA3f& P, const TA3f& C, float R) {
    TA3f D = Flat(Sub(P, C));
    const float L = FlatLength(D);
    if (L <= R || L < 1e-8f) return;
    MAddVec3(P, D, R / L - 1);
}

// The leg swing of a step: each leg turns toward the point 75 % of the way to its foot's target.
// The pose applies a leg's step rotation only to legs marked as bent; the legs' IK marks them as
// it bends them, and the swing marks its own, so a step reaches its spot whether or not the IK
// runs (unswung, a lifted foot is held under the hip by its leg's pose and never lands), the
// steps the balance test takes to catch the body as much as any.
void SwingLegs(TMotileDynamics& B) {
    const int32_t N = PlannedFeet(B);
    for (int32_t I = 0; I < N; ++I) {
        PMotilePart F = B.Foot[size_t(I)];
        PMotilePart Q = PartParent(F);
        if (!Q) continue;
        Q->PCFlags |= PCF_LegBend;
        const TRBBlncPt& A = Anchor(F);
        TA3f Aim = A.CPos;
        MAddVec3(Aim, Sub(A.RPos, A.CPos), 0.75f);
        SubVec3(Aim, TetraPoint(Q->CrPoint, Q->PivotCs));
        TA3f W;
        InvRotateVec3(W, Aim, B.CharMat);
        TA3f O = A.wPos;
        SubVec3(O, Q->PosMat[3]);
        const float Lo = LengthVec3(O), Lw = LengthVec3(W);
        float Angle = 0;
        TA3f Axis{};
        if (Lo > 1e-8f && Lw > 1e-8f) {
            const float C = DotVec3(O, W) / (Lo * Lw);
            Angle = C < 1e-8f ? 1.5707963f : std::acos(std::min(1.0f, C));
            CrossVec3To(Axis, O, W);
        }
        Angle *= 2 / (B.Scale + B.Scale * B.Scale);
        TA3f Ax;
        InvRotateVec3(Ax, Axis, B.PosMat);
        if (LengthSqVec3(Ax) < 1e-12f || Angle == 0) {
            Q->StepQ = {0, 0, 0, 1};
            continue;
        }
        NormaliseVec3(Ax);
        AxisAngleToQuat(Ax, Q->StepQ, 0.75f * Angle);
    }
}

}  // namespace

// ====================================================================================================
// Small rules
// ====================================================================================================

float StepLoudness(float L) { return L > 140 ? 1.0f : 0.0139f * L + 0.01f; }

float StanceScore(const TMotileDynamics& B, const TA3f& A, const TA3f& C) {
    const TA3f E = Flat(Sub(C, A));
    const TA3f Near = NearestOnSegment(A, C, B.BalanceCnt);
    const float G = FlatDistance(Near, B.BalanceCnt);
    const float K = G < 1e-4f ? 1.0f : 1 - G / 30;
    const float L = FlatLength(E);
    float S = DotVec3(E, B.CharMat[0]);
    if (S > 1e-8f) S = std::sqrt(S);
    const float W = 60 * B.Scale;
    const float Side = std::fabs(W - S) / W;
    return 1 - Side * Side + 1 - std::fabs(W - L) / (30 * B.Scale) + K;
}

void SetEncumbrance(TMotileDynamics& B) {
    const float Decomp = B.CharDesc ? B.CharDesc->Decomp : 0.0f;
    B.BaseStepSize = 80 * (1 - 0.2f * B.Motor.Encumb) * (1 - 0.3f * Decomp);
    // The weapons' values depend on the encumbrance too.
    ProcessWeaponStats(B);
}

bool CanStep(const TMotileDynamics& B) {
    if (B.MStatus & (uint32_t(MS_Kicking) | MS_Limp | MS_Held | MS_Locomotion)) return false;
    return B.CBalance >= 0.7f && B.GroundForce > 0.99f && B.Anim.StopState == 0;
}

void ResetAnchorStates(TMotileDynamics& B, uint32_t Mask) {
    for (PMotilePart F : B.Foot)
        for (TRBBlncPt& A : F->BlncAn) A.Status &= ~Mask;
}

void UpdateCharacterPos(TMotileDynamics& B, const TA3f& Pos, float Thresh) {
    TA3f P = Pos;
    SubVec3(P, B.CrdOffset);
    if (FlatDistance(P, B.CharPos) > Thresh) {
        B.CharPos[0] = P[0];
        B.CharPos[2] = P[2];
    }
    B.CharPos[1] = RootPosition(B)[1];
    if (B.Stepping) KeepNear(B.MoveTgt, B.BalanceCnt, B.StepSize * B.Scale);
}

// ====================================================================================================
// The gait
// ====================================================================================================

namespace {

// The gait's blend toward the run (BlnSeqAmt) and the run's lean; Vy the root's vertical speed.
void BlendGait(TMotileDynamics& B, float Vy, bool Sprinting) {
    TMotorState& M = B.Motor;
    float& Bl = B.BlnSeqAmt;
    if (B.MSeq == SEQ_Run) {
        Bl = Bl * std::sqrt(std::max(0.0f, M.MovTrn * B.MoveClimb)) + 0.05f;
        const float Cap = 1 - M.Encumb * (Sprinting ? 0.4f : 0.3f);
        if (Bl >= Cap) {
            Bl = Cap;
            M.RunLean *= 0.98f;
        } else if (Bl > 0.5f) {
            M.RunLean = 0.97f * M.RunLean - 0.01f * (1 - Bl);
        } else if (Bl > 0.35f) {
            M.RunLean = 0.97f * M.RunLean - 0.01f;
        }
    } else {
        if (B.MoveState & MV_Stopping) Bl = M.MoveRate <= 2 ? 0.0f : std::min(1.0f, std::sqrt(0.2f * (M.MoveRate - 2)));
        else Bl = std::max(0.0f, Bl - 0.015f);
        M.RunLean *= 0.99f;
    }
    Bl = std::max(0.0f, Bl - 0.005f * std::fabs(Vy));
    M.LeanOfs = 2 * M.RunLean * M.RunLean * (M.RunLean > 0 ? 1.0f : M.RunLean < 0 ? -1.0f : 0.0f);
}

// The movement rates: the walk's blended toward the run's (a sprint's when sprinting uphill
// enough), or the backward set.
void SetMoveRates(TMotileDynamics& B, bool Sprinting) {
    TMotorState& M = B.Motor;
    const float Bl = B.BlnSeqAmt;
    const float W = 1 - Bl;
    const float R = Bl > 1e-8f ? std::sqrt(Bl) : 0.0f;
    TMotileDynamics::TMoveRateParams& C = B.CMovParam;
    if (B.MoveState & MV_Back) {
        C = {BackRates.Spd, BackRates.Acl, BackRates.Stp, BackRates.Vel, BackRates.Dcl};
    } else {
        TMoveRates Rt = RunRates;
        if (Sprinting && B.MoveClimb > 0.9f) {
            const TSprintParams& S = B.Traits.SprintParam;
            Rt = {S.Spd, S.Acl, S.Stp, S.Vel, S.Dcl};
        }
        if (B.MSeq == SEQ_Run) C.Spd = (WalkRates.Spd * W + Rt.Spd * Bl) / M.SScale;
        else C.Spd = ((1 - R) * WalkRates.Spd + R * Rt.Spd) / B.Scale;
        if (Sprinting) C.Spd *= 1 - 0.1f * M.Encumb;
        C.Acl = WalkRates.Acl * W + Rt.Acl * Bl * M.SScale;
        C.Stp = Bl * Bl * Rt.Stp + W * W;
        C.Vel = (WalkRates.Vel * W + Bl * Rt.Vel) * B.Scale;
        C.Dcl = WalkRates.Dcl * W + Bl * Rt.Dcl;
    }
    if (B.Traits.StpSpd > 1e-8f) C.Spd /= 10 * B.Traits.StpSpd;
    if (B.RaceDrag < 0.99f) {
        C.Vel *= 1.35f;
        C.Acl *= 1.35f;
    }
}

// The push, strongest between the foot contacts, damped by the present speed U; the movement
// along Dir, which it returns.
TA3f Push(TMotileDynamics& B, const TA3f& Dir, const TA3f& U) {
    TMotorState& M = B.Motor;
    const TMotileDynamics::TMoveRateParams& C = B.CMovParam;
    const float Ph = 2 * B.Anim.AnimProg;
    const float F = 0.8f + 0.6f * std::fabs(0.5f - (Ph - std::floor(Ph)));
    if (B.MoveState & MV_Stopping) M.MovAcl = {0, 0, 0};
    else ScaleVec3To(M.MovAcl, Dir, M.MovSpd * C.Vel * B.CBalance * F);
    MAddVec3(M.MovAcl, U, -0.4f * B.CBalance);
    TA3f P;
    ScaleVec3To(P, Dir, DotVec3(U, Dir));
    M.MoveRate = LengthVec3(P);
    return P;
}

// Entering the gait: from the pose the body has, the cycle resumed or a new one started.
void EnterGait(TMotileDynamics& B, const TMCSeqData* Walk, uint32_t Now) {
    TMotorState& M = B.Motor;
    float& Bl = B.BlnSeqAmt;
    if (B.CSeq != SEQ_Walk) {
        StorePose3(B);
        ResetAnchorStates(B, FA_StateBits);
        // A strike the gait cut short no longer strikes.
        for (int32_t I = 0; I < std::min(B.Weapons, 2); ++I)
            if (PMotilePart W = B.WeaponA[size_t(I)]) W->PCFlags &= ~uint32_t(PCF_Striking);
        Hooks(B).SetWeaponColBits(B, AllColBits);
        if (int32_t(Now - B.LastMoveTime) > 600) {
            Bl = 0.51f;
            const int32_t Key = (B.MoveState & MV_Back) ? 8 : M.TurnDir >= -1 ? 2 : 5;
            B.PoseBlendKey = Key;
            const float T = Walk && size_t(Key) < Walk->KFT.size() ? Walk->KFT[size_t(Key)] : 0.0f;
            B.Anim.AnimTime = T + 5;
        } else {
            B.Anim.AnimTime = B.MoveAnimTime;
        }
        B.Anim.AnimDelay = 0;
        B.Stepping = false;
        B.Anim.Looping = true;
        B.CSeq = B.Anim.CSeq = SEQ_Walk;
    }
    B.ChangeSeq = B.Anim.ChangeSeq = SEQ_Walk;
    B.BlnSeq = B.Anim.BlnSeq = SEQ_Run;
}

// The cycle clock.
void AdvanceCycleClock(TMotileDynamics& B, const TMCSeqData* Walk, uint32_t Now) {
    TMotorState& M = B.Motor;
    const TMotileDynamics::TMoveRateParams& C = B.CMovParam;
    float& T = B.Anim.AnimTime;
    if (M.DoJump && M.JumpPrg > 0.5f) {
        B.MoveAniSpd = std::max(0.0f, B.MoveAniSpd - 0.013f);
        T += B.MoveAniSpd;
    } else if (B.OnGround) {
        const float K = B.Anim.AnimProg < 0.1f ? 0.9f * M.MovTrn + 0.1f : 3 - 2 * M.MovTrn;
        B.MoveAniSpd = (M.MovSpd + 0.5f) * C.Spd * K;
        T += (0.25f * M.MovTrn * B.MoveClimb + 0.75f) * B.MoveAniSpd;
        if (M.DoJump) B.MoveAniSpd = 1;
    } else {
        B.MoveAniSpd = std::max(0.0f, B.MoveAniSpd - 0.005f);
        T += B.MoveAniSpd;
    }
    if (T < 0 && Walk && !Walk->KFT.empty() && Walk->KFT.back() > 0) {
        const float Last = Walk->KFT.back();
        T = std::fmod(T, Last) + Last;
    }
    B.MoveAnimTime = T;
    B.LastMoveTime = Now;
}

}  // namespace

void ProcessLocomotion(TMotileDynamics& B, const TA3f& Dir, uint32_t Now) {
    TMotorState& M = B.Motor;
    TA3f U = Sub(TetraPoint(B.CrPoint, B.PivotCs), TetraPoint(B.PrPoint, B.PivotCs));
    const float Vy = U[1];
    U[1] = 0;
    const bool Sprinting = B.MoveState & MV_Sprint;
    // The weapon is carried for the gait: the running grip, or the walking one (held ready in
    // combat, carried otherwise).
    Hooks(B).SetWeaponGrip(B, B.MSeq == SEQ_Run || M.InCombat ? 1 : 2);
    BlendGait(B, Vy, Sprinting);
    SetMoveRates(B, Sprinting);
    const TA3f P = Push(B, Dir, U);
    const TMCSeqData* Walk = B.SeqSet ? B.SeqSet->Sequence(SEQ_Walk) : nullptr;
    EnterGait(B, Walk, Now);
    const float Pl = LengthVec3(P);
    M.MoveDir = P;
    if (Pl > 1e-8f) ScaleVec3(M.MoveDir, 1 / Pl);
    M.MovSpd = Pl;
    AdvanceCycleClock(B, Walk, Now);
}

// ====================================================================================================
// Anchor targets
// ====================================================================================================

void UpdateAnchorTargets(TMotileDynamics& B) {
    const TA4x3f& Cm = B.CharMat;
    const TA3f Mv = Sub(B.MoveTgt, B.CharPos);
    const TA3f Fwd = Cm[2], Side = Cm[0];
    const bool Idle = B.CSeq == SEQ_Idle;
    const bool Aiming = B.Stepping && !B.Rebalancing;
    const float Gain = MotileConstants().Step85;
    const bool Dash = B.DashState >= 2;
    // The offset of a target toward where the step leads: D := the target + mv - where it is,
    // flattened (zero-length: none).
    const auto Lead = [&](const TRBBlncPt& A, TA3f& D) {
        D = A.RPos;
        AddVec3(D, Mv);
        SubVec3(D, A.CPos);
        D[1] = 0;
        return FlatLength(D);
    };
    TA3f Sum{};
    int32_t Points = 0;
    for (PMotilePart P : B.Part) {
        if (!P) continue;
        if (P->ControllerID >= 0) {
            TA4x3f W;
            MulMat4x3(W, P->TgtMat, Cm);
            P->TgtMat = W;
            if (P->PCFlags & PCF_Toe) {
                TA3f Ax;
                CrossVec3To(Ax, TA3f{0, 1, 0}, P->TgtMat[2]);
                if (LengthSqVec3(Ax) > 1e-12f) P->DirLockAx = NormaliseVec3(Ax);
            }
        }
        if (P->PosAncr) {
            TRBBlncPt& A = *P->PosAncr;
            TransformVec3(A.RPos, A.wPos, Cm);
            TA3f D;
            const float L = Aiming ? Lead(A, D) : 0.0f;
            if (Aiming && !Dash && L > 1e-4f) {
                float Q = DotVec3(Fwd, D) / L;
                const float Ls = B.StepSize > 1e-8f ? L / B.StepSize : 0.0f;
                Q *= Q >= 0 ? Ls * Ls : 0.5f;
                ScaleVec3(D, Idle ? 0.4f : 0.7f);
                MAddVec3(A.RPos, D, (0.75f * Q + 1) * Gain * 1.2f * P->Scale);
            }
            KeepNear(A.RPos, B.FootCnt, 60 * P->Scale);
        }
        for (TRBBlncPt& A : P->BlncPt) {
            TransformVec3(A.RPos, A.wPos, Cm);
            if (B.Motor.DoJump || !B.OnGround) MAddVec3(A.RPos, Fwd, 5 * P->Scale);
            if (B.Crouch > 0.1f && !B.Stepping) {
                MAddVec3(A.RPos, Fwd, B.Crouch * 20 * P->Scale);
                A.RPos[1] -= 30 * B.Crouch;
            }
            TA3f D;
            const float L = Aiming ? Lead(A, D) : 0.0f;
            if (Aiming && L > 1e-4f) {
                const float Av = std::max(0.0f, DotVec3(B.BlncVelS, D) / L);
                float Q;
                if (Dash) {
                    const float C = 1 - DotVec3(Fwd, D) / L;
                    Q = C - 2 * Av * (2 - C);
                } else {
                    Q = 0.36f * (L / 60 + 0.25f) * (1 - std::fabs(DotVec3(Side, D)) / L);
                }
                ScaleVec3(D, Idle ? 0.4f : 0.7f);
                MAddVec3(A.RPos, D, (Q + 0.5f) * Gain * (Dash ? 1.0f : 1.2f) * (2 - 25 * Av) * B.Motor.SScale);
            }
            KeepNear(A.RPos, B.FootCnt, 60 * P->Scale);
            AddVec3(Sum, A.RPos);
            ++Points;
        }
    }
    B.BalanceTgt = Points ? ScaleVec3(Sum, 1.0f / float(Points)) : Cm[3];
}

// ====================================================================================================
// The foot planner
// ====================================================================================================

namespace {

// 1-2: the feet's centre, and the height while a foot reaches out.
void CentreFeet(TMotileDynamics& B, int32_t N, bool Moving, bool Limp) {
    TA3f Cnt{};
    for (int32_t I = 0; I < N; ++I) {
        TRBBlncPt& A = Anchor(B.Foot[size_t(I)]);
        AddVec3(Cnt, A.CPos);
        A.Str = 1;
    }
    B.FootCnt = ScaleVec3(Cnt, 1.0f / float(N));
    int32_t Lifted = -1;
    for (int32_t I = 0; I < N; ++I)
        if (InFlight(Anchor(B.Foot[size_t(I)]).Status)) Lifted = I;
    if (!Moving && !Limp && Lifted >= 0) {
        const TRBBlncPt& A = Anchor(B.Foot[size_t(Lifted)]);
        B.CharHgtOfs = std::clamp(B.CharHgtOfs + (Distance(A.CPos, A.RPos) - 60) / 10, -5.0f, 8.0f);
    } else {
        B.CharHgtOfs = 0;
    }
}

// 3-4: the support test: a body whose balance centre leaves its feet steps to catch itself, and
// falls when it cannot. False when it lost its footing.
bool TestSupport(TMotileDynamics& B, int32_t N, uint32_t Now, uint32_t S, bool Moving, bool Limp, bool Lying,
                 bool GettingUp, float Scale) {
    B.Rebalancing = false;
    // A dying body's control is its dying's: it neither steps to catch itself nor falls here.
    if (Limp || Lying || (S & MS_Dying) || (GettingUp && B.Anim.AnimProg < 0.9f)) {
        B.RebalanceCount = 0;
    } else if (N >= 2) {
        TA3f C = B.BalanceCnt;
        MAddVec3(C, Sub(RootPosition(B), B.BalanceCnt), B.Crouch);
        TA3f Near = NearestOnSegment(Anchor(B.Foot[0]).CPos, Anchor(B.Foot[1]).CPos, C);
        LerpVec3To(Near, TA3f(Near), B.FootCnt, 0.5f);
        const float Dx = Near[0] - C[0], Dz = Near[2] - C[2];
        const float U = Dx * Dx + Dz * Dz;
        const float St = B.Stability;
        const float T = B.BlncThrsh * Scale * (0.75f * St + 0.25f) / 2;
        const float Z = St * St * St * St;
        if (U > (4 * T) * (4 * T)) {
            B.RebalanceCount = 81;
        } else if (U <= (1.5f * T * Z) * (1.5f * T * Z) || (B.StatusEx & SX_Shock) || DashKeepsItsAim(B, Now)) {
            B.RebalanceCount = std::max(0, B.RebalanceCount - 4);
        } else {
            B.Rebalancing = true;
            const float V = LengthVec3(B.BlncVelS);
            TA3f Tgt = B.BalanceCnt;
            MAddVec3(Tgt, B.BlncVelS, V <= 2 * Scale ? 15 * Scale * (2 - Z) : 30 * Scale * (2 - Z) / V);
            if (!B.Stepping) B.MoveTgt = B.CharPos;
            if (FlatDistance(Tgt, B.MoveTgt) > 10 * Scale && B.OnGround && !Moving) {
                if (!B.Stepping) {
                    B.BalanceStep = true;
                    B.StepTime = Now;
                }
                B.Stepping = true;
                B.StepCounter = 0;
                AdjustToFreeSpot(B, Tgt);
                Tgt[1] = B.CharPos[1];
                B.MoveTgt = Tgt;
            }
        }
        if (B.RebalanceCount > 80) {
            LoseFooting(B);
            B.Stepping = false;
            B.RebalanceCount = 0;
            return false;
        }
    }
    return true;
}

// The legs let go of their swing (a moving body's cycle, a limp body).
void ReleaseLegSwings(TMotileDynamics& B, int32_t N) {
    for (int32_t I = 0; I < N; ++I) {
        PMotilePart F = B.Foot[size_t(I)];
        EaseLegSwing(F, 0.2f);
        F->MPFlags &= ~2u;
    }
}

// Where foot I stands in the stance around the planned spot (Frame), on the ground plane.
TA3f StanceSpot(const TMotileDynamics& B, const TA4x3f& Frame, int32_t I) {
    TA3f X;
    TransformVec3(X, Anchor(B.Foot[size_t(I)]).wPos, Frame);
    X[1] = 0;
    return X;
}

// Every foot planted at its stance spot (lifted early in getting up).
void PlantAtStance(TMotileDynamics& B, int32_t N, const TA4x3f& Frame, bool GettingUp) {
    for (int32_t I = 0; I < N; ++I) {
        TRBBlncPt& A = Anchor(B.Foot[size_t(I)]);
        A.Status = FA_Planted;
        const TA3f X = StanceSpot(B, Frame, I);
        A.RPos = {X[0], A.RPos[1], X[2]};
        if (GettingUp && B.Anim.AnimProg < 0.2f) A.Status &= ~uint32_t(FA_Planted);
    }
}

// Landings and releases: a held foot is let go, a foot whose flight ended is planted where it is.
void LandAndRelease(TMotileDynamics& B, int32_t N, uint32_t Now, bool Idle, float Scale) {
    const float Far = 1.2f * B.StepSize * Scale;
    for (int32_t I = 0; I < N; ++I) {
        TRBBlncPt& A = Anchor(B.Foot[size_t(I)]);
        if (FlatDistance(A.CPos, B.BalanceCnt) <= Far) A.Status &= ~uint32_t(FA_TooFar);
        if ((A.Status & FA_Held) && (!Idle || int32_t(Now - B.FootSwitchTime) >= 100)) {
            A.Status &= ~uint32_t(FA_InFlight | FA_Held);
        } else if (InFlight(A.Status) && A.APrg < 1e-5f) {
            B.FootSwitchTime = Now;
            A.Status = FA_Planted;
            A.RPos = A.CPos;
        }
    }
}

// The foot to lift, by how much its step would improve the stance (StanceScore); -1 for none.
// Each foot's planned spot is kept in its NxtPos.
int32_t ChooseFootToLift(TMotileDynamics& B, int32_t N, uint32_t Now, const TA4x3f& Frame, float Scale) {
    const float Base = N >= 2 ? StanceScore(B, Anchor(B.Foot[0]).CPos, Anchor(B.Foot[1]).CPos) - 1 : 0.0f;
    int32_t Chosen = -1;
    float Best = Base;
    for (int32_t I = 0; I < N; ++I) {
        TRBBlncPt& A = Anchor(B.Foot[size_t(I)]);
        const TA3f X = StanceSpot(B, Frame, I);
        A.NxtPos = X;
        const float Off = FlatDistance(X, A.RPos);
        float Sc;
        if (InFlight(A.Status)) {
            Sc = 1.5f;
            if (int32_t(Now - B.FootSwitchTime) < 100) Sc += 10;
            else if (int32_t(Now - B.FootRestTime) < 300) Sc += 2;
            else if (int32_t(Now - B.FootSwitchTime) < 600) Sc += 0.5f;
        } else if (Off <= 5 * Scale) {
            continue;   // scores -10: never chosen
        } else {
            Sc = 1.5f;
        }
        if (Off > 0.75f * B.StepSize) Sc += 1;
        if (Off > 1.3f * B.StepSize) Sc += 2;
        if (N >= 2) {
            const TA3f& Other = Anchor(B.Foot[size_t(1 - std::min(I, 1))]).CPos;
            Sc += I == 0 ? StanceScore(B, X, Other) : StanceScore(B, Other, X);
        }
        if (Sc > Best) {
            Best = Sc;
            Chosen = I;
        }
    }
    return Chosen;
}

// The chosen foot lifts (or keeps flying to its refreshed spot); another in flight is put down
// where it is.
void LiftFoot(TMotileDynamics& B, int32_t N, int32_t Chosen, uint32_t Now, bool Idle) {
    TRBBlncPt& A = Anchor(B.Foot[size_t(Chosen)]);
    const TA3f X = Anchor(B.Foot[size_t(Chosen)]).NxtPos;
    if (!InFlight(A.Status)) {
        B.FootPlan[size_t(Chosen)].FailCount = 0;
        A.RPos = {X[0], A.CPos[1], X[2]};
        A.Status = (A.Status | FA_InFlight | FA_Planted) & ~uint32_t(FA_Held);
        B.FootPlan[size_t(Chosen)].LDst = Distance(A.RPos, A.CPos);
        A.APrg = 1;
        B.LastStepSize = StepLoudness(B.FootPlan[size_t(Chosen)].LDst);
        B.FootRestTime = Now + (Idle ? 300 : 0);
        B.LastStepFoot = Chosen;
    } else {
        A.RPos[0] = X[0];
        A.RPos[2] = X[2];
    }
    for (int32_t I = 0; I < N; ++I) {
        if (I == Chosen) continue;
        TRBBlncPt& O = Anchor(B.Foot[size_t(I)]);
        if (!InFlight(O.Status)) continue;
        B.FootSwitchTime = Now + 100 + (Idle ? 200 : 0);
        if (!(O.Status & FA_Held)) O.RPos = O.CPos;
        O.Status = FA_Planted;
    }
}

// The legs swing toward where their feet go while the body steps, and ease back otherwise.
void SwingOrEaseLegs(TMotileDynamics& B, int32_t N) {
    if (B.Stepping) {
        SwingLegs(B);
    } else {
        for (int32_t I = 0; I < N; ++I) {
            PMotilePart F = B.Foot[size_t(I)];
            EaseLegSwing(F, 0.1f);
        }
    }
}

// The feet too far from the balance centre.
void MarkFeetTooFar(TMotileDynamics& B, int32_t N, float Scale) {
    const float Far = 1.2f * B.StepSize * Scale;
    for (int32_t I = 0; I < N; ++I) {
        TRBBlncPt& A = Anchor(B.Foot[size_t(I)]);
        if (FlatDistance(A.CPos, B.BalanceCnt) > Far) A.Status |= FA_TooFar;
        else A.Status &= ~uint32_t(FA_TooFar);
    }
}

}  // namespace

void UpdateFootAnchors(TMotileDynamics& B, uint32_t Now) {
    const int32_t N = PlannedFeet(B);
    if (N == 0) return;
    TMotorState& M = B.Motor;
    const uint32_t S = B.MStatus;
    const bool Moving = M.MovSpd > 0;
    const bool GettingUp = S == MS_GettingUp;
    const bool Limp = (S & MS_Limp) && !GettingUp;
    const bool Lying = B.CSeq == SEQ_LieFaceDown || B.CSeq == SEQ_LieOnBack || B.CSeq == SEQ_LyingStart;
    const bool Idle = B.IdleState & IS_Idle;
    const float Scale = B.Scale;

    CentreFeet(B, N, Moving, Limp);
    if (!TestSupport(B, N, Now, S, Moving, Limp, Lying, GettingUp, Scale)) return;

    // Step sounds of feet that landed (a walking body's too: its cycle plants them).
    StepSoundsOfLandings(B);

    // A moving body's feet follow its cycle; it falls when they are left behind.
    if (Moving) {
        ReleaseLegSwings(B, N);
        if (FlatDistance(B.FootCnt, B.BalanceCnt) > 60 * Scale) LoseFooting(B);
        return;
    }

    // A standing body plans around P.
    B.FootFail = 0;
    TA3f P = B.CharMat[3];
    if (B.Stepping && !Lying && !GettingUp) {
        P = B.MoveTgt;
        KeepNear(P, B.CharMat[3], 1.1f * B.BaseStepSize * Scale);
    }
    P[1] = 0;
    const TA4x3f Frame = StanceFrame(B, P);

    // A limp body lets its legs go.
    if (Limp || GettingUp) {
        ReleaseLegSwings(B, N);
        if (Limp) {
            for (int32_t I = 0; I < N; ++I) Anchor(B.Foot[size_t(I)]).Status = 0;
            return;
        }
    }

    if (Lying || GettingUp || B.CSeq == SEQ_Kick || !B.OnGround) {
        PlantAtStance(B, N, Frame, GettingUp);
    } else {
        LandAndRelease(B, N, Now, Idle, Scale);
        const int32_t Chosen = ChooseFootToLift(B, N, Now, Frame, Scale);
        if (Chosen >= 0) LiftFoot(B, N, Chosen, Now, Idle);
        SwingOrEaseLegs(B, N);
        if (S == MS_GettingUp || S == MS_Kicking) return;
    }
    MarkFeetTooFar(B, N, Scale);
}

void PlantNearestFoot(TMotileDynamics& B, uint32_t Now) {
    const int32_t N = PlannedFeet(B);
    if (N == 0) return;
    TA3f O = B.BalanceCnt;
    MAddVec3(O, B.BlncVelS, 5);
    O[1] = 0;
    const TA4x3f Frame = StanceFrame(B, O);
    int32_t Chosen = 0;
    float Nearest = 0;
    TA3f ChosenSpot{};
    bool Found = false;
    for (int32_t I = 0; I < N; ++I) {
        const TRBBlncPt& A = Anchor(B.Foot[size_t(I)]);
        TA3f X;
        TransformVec3(X, A.wPos, Frame);
        if (I == 0) ChosenSpot = X;
        if (InFlight(A.Status)) continue;
        const float D = FlatDistance(X, A.CPos);
        if (!Found || D < Nearest) {
            Found = true;
            Nearest = D;
            Chosen = I;
            ChosenSpot = X;
        }
    }
    B.FootSwitchTime = Now + (B.Stepping ? 100 : B.IdleState ? 250 : 150);
    TRBBlncPt& A = Anchor(B.Foot[size_t(Chosen)]);
    if (!(A.Status & FA_Held)) {
        A.RPos = A.CPos;
        A.Status = FA_Planted;
    }
    TA3f P = A.CPos;
    SubVec3(P, ChosenSpot);
    AddVec3(P, O);
    AdjustToFreeSpot(B, P);
    Hooks(B).UpdatePos(B, P, 0);
}

void StartStopStep(TMotileDynamics& B, uint32_t Now) {
    const int32_t N = PlannedFeet(B);
    if (N == 0) return;
    int32_t Rear = 0;
    for (int32_t I = 1; I < N; ++I)
        if (DotVec3(Anchor(B.Foot[size_t(I)]).CPos, B.CharMat[2]) < DotVec3(Anchor(B.Foot[size_t(Rear)]).CPos, B.CharMat[2]))
            Rear = I;
    B.FootSwitchTime = Now + 100;
    B.FootRestTime = Now;
    for (int32_t I = 0; I < N; ++I) {
        TRBBlncPt& A = Anchor(B.Foot[size_t(I)]);
        if (I == Rear || !InFlight(A.Status)) continue;
        A.RPos = A.CPos;
        A.Status = FA_Planted;
    }
    TRBBlncPt& A = Anchor(B.Foot[size_t(Rear)]);
    B.FootPlan[size_t(Rear)].FailCount = 0;
    TransformVec3(A.RPos, A.wPos, B.CharMat);
    A.Status = FA_Planted | FA_InFlight;
}

void EndBodyStep(TMotileDynamics& B, uint32_t Now) {
    B.Stepping = false;
    B.StepStopCount = 0;
    B.BalanceStep = false;
    B.DashState = 0;
    PlantNearestFoot(B, Now);
}

void StepBookkeeping(TMotileDynamics& B, uint32_t Now) {
    B.StepDelay = B.Stepping ? 4 : std::max(0, B.StepDelay - 1);
    if (B.Stepping) {
        bool Landed = true;
        for (int32_t I = 0; I < PlannedFeet(B); ++I) {
            const uint32_t St = Anchor(B.Foot[size_t(I)]).Status;
            if (!(St & FA_Planted) || InFlight(St) || (St & FA_Unsupported)) Landed = false;
        }
        if (Landed) {
            B.Motor.EnergyUsed += B.DashState >= 2 ? 0.01f : 0.005f;
            const TA3f D = Flat(Sub(B.MoveTgt, B.BalanceCnt));
            const float L = FlatLength(D);
            bool End = false;
            if (L <= 20 * B.Scale) {
                End = ++B.StepStopCount >= 32;
            } else {
                B.StepStopCount = 0;
                End = int32_t(Now - B.StepTime) > 200 && DotVec3(B.BlncVelS, D) / L < 0.05f;
            }
            if (B.StepCounter > 1) {
                End = true;
                B.StepCounter = 0;
            }
            if (End) EndBodyStep(B, Now);
        }
    }
    B.BlncVelScl = B.Stepping ? std::min(1.0f, B.BlncVelScl + 0.1f) : std::max(0.0f, B.BlncVelScl - 0.01f);
}

// ====================================================================================================
// The root step's hooks
// ====================================================================================================

void TMotorHooks::ProcessLocomotion(TMotileDynamics& B, const TA3f& Dir) { ::ProcessLocomotion(B, Dir, SimNow(B)); }

void TMotorHooks::UpdateAnchorTargets(TMotileDynamics& B) { ::UpdateAnchorTargets(B); }

void TMotorHooks::StepFeet(TMotileDynamics& B) {
    const uint32_t Now = SimNow(B);
    UpdateFootAnchors(B, Now);
    StepBookkeeping(B, Now);
}

void TMotorHooks::StartStop(TMotileDynamics& B) { StartStopStep(B, SimNow(B)); }

void TMotorHooks::EndStep(TMotileDynamics& B) { EndBodyStep(B, SimNow(B)); }

void TMotorHooks::ResetFootAnchors(TMotileDynamics& B) { ResetAnchorStates(B, FA_StateBits); }

void TMotorHooks::UpdatePos(TMotileDynamics& B, const TA3f& Pos, float Thresh) { UpdateCharacterPos(B, Pos, Thresh); }
