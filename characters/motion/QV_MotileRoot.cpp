#include "characters/motion/QV_MotileRoot.h"

#include <algorithm>
#include <cmath>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_MotileAttackSounds.h"
#include "characters/motion/QV_MotileLegIK.h"
#include "characters/motion/QV_MotileMotor.h"
#include "core/maths/LM_Random.h"
#include "characters/animation/QV_MotilePose.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "audio/LMA_Environment.h"
#include "scene/world/LM_Sectors.h"

namespace {

// The first body part linked below P, or nullptr (ChildParts without its list: the step must not
// allocate).
PMotilePart FirstChildPart(const TMotilePart& P) {
    for (PTetraRBD C : P.LinkRBD)
        if (auto* Q = dynamic_cast<PMotilePart>(C)) return Q;
    return nullptr;
}

// The ground under the root: GroundHgt and GroundHgtL from a ray straight down (sphere of radius 5
// at most 2000 units). Nothing met: the ground keeps its height.
void ProbeGroundBelow(TMotileDynamics& B, const TA3f& From) {
    TA3f Hit;
    TA3f Start = From;
    Start[1] += 5;
    if (ProbeGroundAll(Start, {0, -1, 0}, Hit, 2000, B.ParentSim)) B.GroundHgt = B.GroundHgtL = Hit[1];
}

}  // namespace

void SetArmStrength(TMotileDynamics& B, float Left, float Right) {
    B.Motor.CArmStr = {Right, Left};
    const float Str[2] = {Right, Left};
    for (int32_t Side = 0; Side < 2 && Side < int32_t(B.Shoulder.size()); ++Side) {
        PMotilePart P = B.Shoulder[size_t(Side)];
        while (P && P->ControllerID >= 0) {
            P->Strength = Str[Side] * B.StrengthMul;
            P->VelCtrl = 30;
            P = FirstChildPart(*P);
        }
    }
}

void SetBalanceStatus(TMotileDynamics& B, int32_t Gait) {
    if (B.MStatus & MS_Dying) return;
    float Anchor, LinkStr;
    if (Gait == 0) Anchor = 0.2f, LinkStr = 0.25f;
    else if (Gait == 1) Anchor = 0.4f, LinkStr = 0.25f;
    else {
        const bool Lift = B.Motor.DoJump && B.Motor.JumpPrg < 1.5f;
        Anchor = B.StrengthMul * (Lift ? 0.4f : 0.2f);
        LinkStr = 0.5f * B.GroundForce * B.GroundForce;
        if (B.Traits.Powered) {
            Anchor *= 0.5f;
            LinkStr *= 0.25f;
        }
    }
    for (PMotilePart F : B.Foot) {
        if (PMotilePart Toe = FirstChildPart(*F)) Toe->EnvColBits = 4;
        if (F->IKLink >= 0 && size_t(F->IKLink) < F->Link.size()) F->Link[size_t(F->IKLink)].Str = LinkStr;
        if (F->ParentRB && F->ParentRB != F) F->ParentRB->Strength = Anchor;
    }
}

void UpdateBalanceCentre(TMotileDynamics& B) {
    const TMotilePart* P = B.BalancePart ? B.BalancePart : &B;
    if (P->BlncPt.empty()) {
        B.BalanceCnt = TetraPoint(P->CrPoint, P->PivotCs);
        return;
    }
    TA3f C{};
    for (const TRBBlncPt& Q : P->BlncPt) AddVec3(C, TetraPoint(P->CrPoint, Q.LCs));
    ScaleVec3(C, 1.0f / float(P->BlncPt.size()));
    B.BalanceCnt = C;
}

void PassMotionDown(TMotileDynamics& B) {
    for (PMotilePart P : B.Part) {
        if (!P || P == &B) continue;
        P->CBalance = B.CBalance;
        P->Motion = B.Motion;
    }
}

// DeathFall: 0 none, 1 falling (below height 0, over 1000 above the ground under it), 2 falling
// long (after 500 ms: a groan), 3 announced, 4 done. The player's body hears "pitdeath01" 1000 ms
// after the groan and dies 3000 ms later; any other body is removed 3000 ms after the groan.
void CheckDeathFall(TMotileDynamics& B, uint32_t Now) {
    const TA3f Root = RootPosition(B);
    const float Above = Root[1] - B.GroundHgtL;
    TMotorHooks& H = Hooks(B);
    if (B.DeathFall <= 1) {
        if (Above < 1000) {
            B.DeathFall = 0;
        } else if (Root[1] <= 0) {
            if (B.DeathFall == 0) {
                B.DeathFall = 1;
                B.DeathFallTime = Now;
            } else if (Now - B.DeathFallTime >= 500) {
                B.DeathFall = 2;
                B.DeathFallTime = Now;
                if (B.MStatus != MS_Dead) H.VoiceEffect(B, 2, 0.95f + 0.1f * RandomF(), 0.2f + 0.15f * RandomF());
            }
        }
        return;
    }
    const bool Player = &B == MotileBodyState().PlayerBody;
    if (Player && B.DeathFall == 2 && Now - B.DeathFallTime >= 1000) {
        B.DeathFall = 3;
        B.DeathFallTime = Now;
        PlayMotileSound(B, "pitdeath01", {0, 0, 0}, 0.1f, 1, SS_Music | SS_ListenerRel | SS_NoAttenuation);
        B.PCState |= PS_BodyRemoved;
        H.PitDeath(B);
    } else if (Player && B.DeathFall == 3 && Now - B.DeathFallTime >= 3000) {
        B.DeathFall = 4;
        B.MaxStamina = 0;
        H.MakeDead(B);
    } else if (!Player && B.DeathFall == 2 && Now - B.DeathFallTime >= 3000) {
        B.DeathFall = 3;
        H.RemoveFromRoom(B);
        B.PCState |= PS_BodyRemoved;
        B.MaxStamina = 0;
        H.MakeDead(B);
        H.RemoveNode(B);
    }
}

// The root step's named steps, in the order RootRBIntegrate runs them.
namespace {

// Joined or placed: the filters start from where the body is, so its first step is no push; the
// heading is the one it was placed with.
void StartBalanceFilters(TMotileDynamics& B, TMotorState& M, const TA3f& Root, uint32_t& S) {
    B.BalanceStarted = true;
    UpdateBalanceCentre(B);
    B.PBlncCnt = B.BalanceCnt;
    B.CharPos = B.FootCnt = Root;
    B.BlncVelS = B.BlncVelL = B.BlncVelV = B.VelChng = {0, 0, 0};
    if (!(S & MS_Limp)) B.Stability = B.BaseStability;
    TA3f F = B.CharMat[2];
    F[1] = 0;
    if (LengthVec3(F) > 1e-4f) {
        NormaliseVec3(F);
        M.Direction = Heading(F);
        M.TgtDir = M.TurnVec = M.FaceDir = F;
    }
    B.VisPos = B.PVisPos = B.CharPos;
    // The height the balance centre stands at: lower than most of it shortens the steps.
    if (M.BaseHeight <= 0) M.BaseHeight = B.BalanceCnt[1] - B.GroundHgtL;
}

// Drag and combat stance.
void SetDragAndStance(TMotileDynamics& B, TMotorState& M, uint32_t& S) {
    const float V = B.RaceDrag + (1 - B.RaceDrag) * (1 - B.CBalance);
    const bool Loose = (S & MS_Limp) || S == MS_Locomotion;
    SetCombatPose(B, !Loose && M.InCombat);
    if (Loose) B.ScaleDrag = 0.5f * V + 0.5f;
    else if (M.InCombat) B.ScaleDrag = (B.Scale <= 1.3f || S == MS_Attacking) ? V : 0.97f * V * V;
    else B.ScaleDrag = V * V;
}

// The display position follows the character position, slowly while the body stands.
void MoveDisplayPosition(TMotileDynamics& B, TMotorState& M, uint32_t& S) {
    TA3f D, E;
    SubVec3To(D, B.VisPos, B.PVisPos);
    B.PVisPos = B.VisPos;
    SubVec3To(E, B.CharPos, B.VisPos);
    if (B.StatusEx & SX_SlowVis) M.VisSpd = 0.0125f;
    else if (S == MS_Locomotion) M.VisSpd = std::min(0.15f, M.VisSpd + 0.0025f);
    else M.VisSpd = std::max(0.0125f, M.VisSpd - 0.0025f);
    D[0] += E[0] * M.VisSpd;
    D[1] += E[1] * M.VisSpd * 0.1f;
    D[2] += E[2] * M.VisSpd;
    MAddVec3(B.VisPos, D, 0.6f);
}

// Defence grows while the body guards or parries; a crouch winds down.
void DefenceAndCrouch(TMotileDynamics& B, TMotorState& M, uint32_t& S) {
    if ((B.IdlePose == SEQ_Guard || B.Parrying) &&
        (B.CSeq == SEQ_Guard || B.Parrying || (S == MS_Attacking && (M.StrikeFlags & SF_GuardParry))))
        M.Defence = std::min(1.0f, M.Defence + 0.004f);
    else M.Defence = 0;
    if (B.Crouch > 0) B.Crouch = std::max(0.0f, B.Crouch - 0.02f);
}

// Controlled-body checks: queued sequence, arm tangle, step size and the height rule.
void CheckControlledBody(TMotileDynamics& B, TMotorState& M, uint32_t& S) {
    if ((S & (MS_Dying | MS_Limp)) || !B.AnimActive) {
        M.HandTangleCount = 0;
        B.StepSize = B.BaseStepSize;
    } else {
        if (M.QueueSeq > 0) {
            if (!(S & (uint32_t(MS_SeqAction) | MS_Limp | MS_Attacking | MS_Locomotion))) PlayBodySequence(B, M.QueueSeq, 0, false);
            M.QueueSeq = 0;
        }
        DetectArmTangle(B);
        const float Hb = B.BalanceCnt[1] - B.GroundHgtL;
        const float Low = 0.8f * M.BaseHeight;
        if (Hb < Low && Low > 0) {
            B.StepSize = B.BaseStepSize * (Hb / Low) * (Hb / Low);
            if (B.DashState >= 2) B.StepSize *= 1.5f - 0.3f * M.Encumb;
        }
        const float I = std::fabs(28 * B.Scale + B.CharHgt - Hb);
        if (I > 10) {
            if (I > 70 * B.Scale) B.CBalance = 0.25f;
            else B.CBalance = std::max(0.25f, B.CBalance - (I / (70 * B.Scale)) * (I / (70 * B.Scale)) * 0.05f * (1 - B.Stability));
        }
    }
}

// Stability returns; far below its base the body stumbles. A shock holds it low until its window
// has passed.
void ReturnStability(TMotileDynamics& B, TMotorHooks& H, uint32_t& S, uint32_t Now) {
    B.Stability += 0.005f;
    if (S == MS_GettingUp) B.Stability += 0.01f * (1 - B.Anim.AnimProg);
    if (B.StatusEx & SX_Shock) {
        // Shaken until the shock's window has passed: held far below its stability, staggering.
        B.IdlePose = SEQ_Stagger;
        if (B.CSeq != SEQ_Stagger) PlayBodySequence(B, SEQ_Stagger, 0, false);
        B.Stability = B.BaseStability - 0.5f;
        H.ApplyShockAnim(B);
        if (int32_t(Now - B.ShockTime) > 0) B.StatusEx &= ~uint32_t(SX_Shock);
    } else {
        B.Stability = std::min(B.Stability, B.BaseStability);
        if (B.Stability < B.BaseStability - 0.05f) {
            B.IdlePose = SEQ_Stagger;
            StoreStumblePose(B);
            if (!(S & (MS_Dying | MS_Limp | MS_Held)) && S != MS_Attacking) {
                if (B.CSeq != SEQ_Stagger)
                    PlayBodySequence(B, SEQ_Stagger, int32_t(std::lround((1.05f - B.Stability) * 300)), false);
                S = MS_Standing;
            }
        }
    }
}

// Constraint effort: a body the AI parked solves less and sleeps while nobody sees it.
void SetConstraintEffort(TMotileDynamics& B, uint32_t& S) {
    if (B.IdleState & IS_Parked) {
        B.SolverIters = 5;
        if (B.CObj && (B.CObj->VisBits & VB_ViewMask)) {
            B.IdleState &= ~uint32_t(IS_Hidden);
        } else {
            B.IdleState |= IS_Hidden;
            if (!(B.PCState & PS_Suspended))
                for (PMotilePart P : B.Part)
                    if (P) P->PCState |= PS_Suspended;
        }
    } else if (!(S & MS_Dying)) {
        // Awake bodies climb back to their full effort; a dying or dead one keeps the fewer
        // iterations its death gave it.
        const int32_t Most = int32_t(std::lround((1 - 0.25f * (B.CharDesc ? B.CharDesc->Decomp : 0)) * 20));
        if (B.SolverIters < Most) ++B.SolverIters;
        B.IdleState &= ~uint32_t(IS_Hidden);
    }
}

// The balance centre's velocity: short, long and very long averages; the unexpected change, which
// it returns.
TA3f FilterBalanceVelocity(TMotileDynamics& B) {
    TA3f D;
    SubVec3To(D, B.BalanceCnt, B.PBlncCnt);
    B.PBlncCnt = B.BalanceCnt;
    for (int K = 0; K < 3; ++K) {
        B.BlncVelS[K] += 0.4f * (D[K] - B.BlncVelS[K]);
        B.BlncVelL[K] += 0.1f * (D[K] - B.BlncVelL[K]);
        B.BlncVelV[K] += 0.02f * (D[K] - B.BlncVelV[K]);
    }
    TA3f A;
    SubVec3To(A, B.BlncVelS, B.BlncVelL);
    A[1] = 0;
    ScaleVec3(B.VelChng, 0.85f);
    SubVec3(A, B.VelChng);
    return A;
}

// A push beyond the allowance moves the character position toward it: a balance step, once per
// window; a push inside the window only restarts it.
void BalanceStepOnPush(TMotileDynamics& B, TMotorState& M, TMotorHooks& H, uint32_t& S, const TA3f& A, uint32_t Now) {
    if (S & MS_Limp) {
        M.ShieldBits = AllColBits;
        B.PBlncCnt = B.BalanceCnt;
        B.BlncState &= ~BS_Stepping;
        B.BlncThrsh = 65;
        B.Anim.Moving = false;
        M.DecompLean = std::max(0.0f, M.DecompLean - 0.01f);
    } else {
        M.ShieldBits = M.InCombat ? M.ShieldColBits : AllColBits;
        M.DecompLean = std::min(0.3f, M.DecompLean + 0.01f);
        B.BlncThrsh = B.Anim.Moving ? 30.0f : std::max(30.0f, B.BlncThrsh - 0.5f);
        float Allow = (S == MS_Locomotion ? 2.0f : 100.0f) * 1.25f;
        if (M.DoJump || !B.OnGround) Allow *= 1000;
        const float A2 = DotVec3(A, A);
        if (A2 <= (Allow * B.Scale) * (Allow * B.Scale)) {
            if (B.BlncCntr > 0 && --B.BlncCntr == 0) B.BlncState &= ~BS_Stepping;
        } else {
            B.Stepping = false;
            if (!(B.BlncState & BS_Stepping)) {
                const float L = std::sqrt(A2);
                const float K = L <= B.Scale ? 100.0f : 100.0f * B.Scale / L;
                TA3f P = B.FootCnt;
                MAddVec3(P, A, K);
                P[1] = B.CharPos[1];
                H.UpdatePos(B, P, 0);
                B.BlncState |= BS_Stepping;
                B.RebalanceCount = 0;
                B.FootSwitchTime = Now - 500;
                if (B.Anim.Moving) {
                    H.StopLocomotion(B);
                    M.ResetAction = true;
                }
            }
            B.BlncCntr = BalanceStepWindow;
        }
    }
}

// How far the balance centre is from where the feet aim.
void MeasureOffBalance(TMotileDynamics& B) {
    TA3f O;
    SubVec3To(O, B.BalanceCnt, B.BalanceTgt);
    O[1] = 0;
    B.OffBalance = std::min(1.0f, LengthVec3(O) / 40);
}

// A dead body: the character position follows the root, the control drains away, nothing is
// animated; a body falling fast is watched for a fall into a pit.
void StepDeadBody(TMotileDynamics& B, TMotorHooks& H, const TA3f& Root, uint32_t Now) {
    H.UpdatePos(B, Root, 0);
    B.CBalance -= 0.015f;
    if (B.CBalance <= 0.01f) {
        B.AnimActive = false;
        B.CBalance = 0.01f;
    }
    B.Balance = B.CBalance * B.TgtBalance;
    B.Motion = {0, 0, 0};
    PassMotionDown(B);
    if (B.PrPoint[0][1] - B.CrPoint[0][1] > 6) {
        ProbeGroundBelow(B, Root);
        CheckDeathFall(B, Now);
    }
    B.CmpVel = 0;
}

// The motor state of a living body: dying, held after an interrupted strike, or chosen from the
// control balance and the sequence. True when the body died on this step, which ends it.
bool RunMotorStates(TMotileDynamics& B, TMotorState& M, TMotorHooks& H, uint32_t& S, uint32_t Now, bool& Animate) {
    M.WepClash = std::max(0, M.WepClash - 1);
    if (S & MS_Dying) {
        // The arms go slack and the control drains; a body that died on this step is done.
        SetArmStrength(B, 0.2f, 0.2f);
        if (H.ProcessDying(B)) return true;
    } else if (S & MS_StrikeHeld) {
        // Held after an interrupted strike or a golem's shock: released once the time has passed.
        if (int32_t(Now - B.StrikeRec) > 0) S = MS_Standing;
    } else {
        RunMotorState(B, Now, Animate);
    }
    return false;
}

// Swing sounds die away once no strike drives them; the guard, and the state of a body under
// editing control.
void GuardAndEditing(TMotileDynamics& B, TMotorHooks& H) {
    if (B.MStatus != MS_Attacking) FadeSwingSounds(B);
    if (B.Parrying) H.DoParry2(B);
    else if (B.CSeq == int32_t(B.IdlePose)) B.AnimSpeed = B.BaseSpeed;
    if (!B.AnimActive) EditingStatus(B);
}

// Movement and turning of an animated body; a body under editing control animates only while a
// sequence plays or an edited pose asks for it.
void MoveOrHold(TMotileDynamics& B, TMotorState& M, const TA3f& Root, uint32_t& S, uint32_t Now, bool& Animate) {
    if (Animate) {
        MoveAndTurn(B, Now, Animate);
        if (S & MS_Limp) ProbeGroundBelow(B, Root);
    } else if (!B.AnimActive) {
        Animate = M.Playing;
        if (!Animate && M.EditPoseCount > 0) {
            Animate = true;
            --M.EditPoseCount;
        }
        M.MovSpd = 0;
    }
}

// The animation clock: locomotion, the sequence's time and its end (looping, back to the idle pose,
// or held at its last key), the head's nod, the lean and the pose.
void AdvanceAnimationClock(TMotileDynamics& B, TMotorState& M, TMotorHooks& H, uint32_t& S, const TA3f& Mv, bool Animate) {
    if (Animate || B.AnimActive) {
        B.BlnSeq = -1;
        if (Animate || M.Playing) {
            if (M.MovSpd > 0) H.ProcessLocomotion(B, Mv);
            if (S == MS_GettingUp) {
                B.BlnSeqAmt = 0;
                M.RunLean *= 0.95f;
                if (B.CBalance > 0.5f) B.Anim.AnimTime += B.CBalance * 0.6f * B.AnimSpeed;
            } else {
                M.RunLean *= 0.95f;
                B.BlnSeqAmt = std::max(0.0f, B.BlnSeqAmt - 0.02f);
                if (B.CSeq >= SEQ_FirstStrike && B.CSeq <= SEQ_LastStrike) B.Anim.AnimTime += B.AnimSpeed;
                else if (!(S & MS_ParryPose)) B.Anim.AnimTime += 0.6f * B.AnimSpeed;
            }
        }
        const TMCSeqData* Q = B.SeqSet ? B.SeqSet->Sequence(B.CSeq) : nullptr;
        if (Q && !Q->KFT.empty()) {
            const float Last = Q->KFT.back();
            if (Last > 0 && B.Anim.AnimTime - float(B.Anim.AnimDelay) >= Last) {
                if (B.Anim.Looping) {
                    B.Anim.AnimTime -= Last;
                } else if (Animate) {
                    const int32_t Was = B.CSeq;
                    if (S == MS_GettingUp) S = MS_Standing;
                    int32_t Blend = 0;
                    if (Was >= SEQ_FirstStrike && Was <= SEQ_LastStrike) Blend = 2 * M.WeaponActDelay;
                    else if (Was >= SEQ_SwitchHands) Blend = 20;
                    PlayBodySequence(B, int32_t(B.IdlePose), Blend, false);
                    if (Was >= SEQ_FirstStrike && Was <= SEQ_LastStrike) B.Anim.SmoothAnimTrans = true;
                } else {
                    B.Anim.AnimTime = Last + float(B.Anim.AnimDelay);
                    M.Playing = false;
                }
            }
        }
        if (B.Stepping && B.DashState < 2) {
            TA3f Dn;
            SubVec3To(Dn, B.MoveTgt, B.BalanceCnt);
            const float C = DotVec3(Dn, B.CharMat[2]), L = LengthVec3(Dn);
            if (C > 0 && L > 40) B.HeadNod = std::min(0.2f, B.HeadNod + 0.05f * C / L);
        }
        B.HeadNod *= 0.9f;
        UpdateLean(B);
        if (Animate) {
            ApplyTransforms(B, B.Anim.AnimTime);
        } else {
            B.LeanMat = IdentityMat4x3;
            H.ApplyTransformsInactive(B, B.Anim.AnimTime);
        }
        if (B.Anim.StopState > 1) {
            B.Anim.StopState = 1;
            H.StartStop(B);
        }
    }
}

// Support and the feet: the ground contact counts for every body (one with no support loses its
// control at once); an animated body's frame, push, anchor targets, foot planner and legs.
void SupportAndFeet(TMotileDynamics& B, TMotorState& M, TMotorHooks& H, const TA3f& Root, bool Animate) {
    M.HgtOffst = 0;
    const TA3f Gravity = B.Env ? B.Env->Gravity : TA3f{0, -980.665f / 6400, 0};
    Support(B, Root, Gravity);
    if (Animate) {
        // The character frame turns with Direction and keeps its height (the pose is built on it).
        SetCharFrame(B, B.CharMat[3][1]);
        if (B.Anim.Moving) MAddVec3(B.Motion, M.MovAcl, B.CMovParam.Acl * B.GroundForce);
        H.UpdateAnchorTargets(B);
        // The feet: the last one found stepping is the moving foot.
        for (size_t I = 0; I < B.Foot.size(); ++I) {
            B.Foot[I]->IKOfs = 0;
            if (!B.Foot[I]->BlncAn.empty() && (B.Foot[I]->BlncAn.front().Status & (FA_InFlight | FA_Held)) == FA_InFlight) B.LastMovingFoot = int32_t(I);
        }
        H.StepFeet(B);
        if (LegIKActive) {
            B.FeetKeepGround = GetLegIK(B);
            SolveLegAngles(B);
        } else {
            BendSteppingFeet(B);
        }
    } else {
        B.Motion = {0, 0, 0};
        for (PMotilePart F : B.Foot) {
            F->IKOfs = 0;
            F->BendQ = {0, 0, 0, 1};
            if (auto* Leg = dynamic_cast<PMotilePart>(F->ParentRB)) Leg->BendQ = {0, 0, 0, 1};
        }
        B.LeanMat = IdentityMat4x3;
        SetCharFrame(B, B.CharMat[3][1]);
    }
}

// The control balance returns toward its target, and the parts take the root's motion.
void ReturnControlBalance(TMotileDynamics& B, uint32_t& S) {
    B.Stamina = std::max(0.0f, B.Stamina);
    B.Balance = std::min(B.Balance, B.TgtBalance);
    if (B.Balance < B.TgtBalance) {
        if (S == MS_GettingUp) B.Balance += 0.001f + 0.004f * (1 - B.Anim.AnimProg) * (1 - B.Anim.AnimProg);
        else if (B.CBalance > 0.5f) B.Balance += 0.004f;
    }
    B.CBalance = B.TgtBalance > 0 ? B.Balance / B.TgtBalance : 0;
    PassMotionDown(B);
    B.CmpVel = 0;
}

}  // namespace

void TMotileDynamics::RootRBIntegrate() {
    const uint32_t Now = ParentSim ? ParentSim->SimTime.load() : 0;
    TMotorState& M = Motor;
    TMotorHooks& H = Hooks(*this);
    const TA3f Root = RootPosition(*this);
    uint32_t& S = MStatus;
    if (!BalanceStarted) StartBalanceFilters(*this, M, Root, S);

    // The ground under the body, before anything reads it, unless the feet keep it (the parts'
    // step does not probe for the root). Only this step's legs may keep it for the next.
    if (!FeetKeepGround) ProbeGroundBelow(*this, Root);
    FeetKeepGround = false;

    // The player falling into a pit: the camera tips down with it until the fall is over.
    if ((DeathFall == 2 || DeathFall == 3) && this == MotileBodyState().PlayerBody.load())
        if (auto* Drop = MotileBodyState().DropCameraPitch.load()) Drop(-0.0075f);

    // Blood and crushing.
    H.ProcessBlood(*this);
    if (Golem && Root[1] < 145) CharPos[1] = 145;
    if (M.PartCols > 0 || M.PartColDmg > 0) ProcessPartCols(*this, Now);

    SetDragAndStance(*this, M, S);
    MoveDisplayPosition(*this, M, S);
    DefenceAndCrouch(*this, M, S);
    CheckControlledBody(*this, M, S);
    ReturnStability(*this, H, S, Now);
    SetConstraintEffort(*this, S);

    // Step pose and lean offset.
    M.StepPoseTime = std::min(1.0f, M.StepPoseTime + 0.0125f);
    M.LeanOfs = 0.95f * 2 * M.RunLean * M.RunLean * (M.RunLean > 0 ? 1.0f : M.RunLean < 0 ? -1.0f : 0.0f);

    // Sub-steps of strikes and grips.
    if (CSeq == SEQ_Thrust) H.ProcessStab(*this);
    if (M.ChangingGrip) H.ProcessWeaponGrip(*this);
    if (M.WepStickCnt > 0) H.ProcessWepStick(*this);

    const TA3f A = FilterBalanceVelocity(*this);
    BalanceStepOnPush(*this, M, H, S, A, Now);
    MeasureOffBalance(*this);

    // The behaviour's decisions for this step.
    PStamina = Stamina;
    if (Behaviour && S != MS_Dead) Behaviour->Process();

    // The motor state.
    if (S == MS_Dead) {
        StepDeadBody(*this, H, Root, Now);
        return;
    }
    bool Animate = AnimActive;
    if (RunMotorStates(*this, M, H, S, Now, Animate)) return;
    GuardAndEditing(*this, H);

    // Stamina, focus and healing.
    MotorBookkeeping(*this, Now);

    // The balance centre where the parts now are.
    UpdateBalanceCentre(*this);

    // Movement and turning.
    TA3f Mv = M.TgtDir;
    MoveOrHold(*this, M, Root, S, Now, Animate);
    AdvanceAnimationClock(*this, M, H, S, Mv, Animate);
    SupportAndFeet(*this, M, H, Root, Animate);
    ReturnControlBalance(*this, S);
}
