#include "characters/QV_MotileRoot.h"

#include <algorithm>
#include <cmath>

#include "characters/QV_MotileAnimation.h"
#include "characters/QV_MotileAttackSounds.h"
#include "characters/QV_MotileDeath.h"
#include "characters/QV_MotileLegIK.h"
#include "characters/QV_MotileMotor.h"
#include "core/maths/LM_Random.h"
#include "characters/QV_MotilePose.h"
#include "physics/simulation/LM_Dynamics_Sim.h"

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

TA3f RootPosition(const TMotileDynamics& B) { return TetraPoint(B.CrPoint, B.PivotCs); }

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
        PlayMotileSound(B, "pitdeath01", {0, 0, 0}, 0.1f, 1, 0x4060);
        B.PCState |= PS_BodyRemoved;
        H.PitDeath(B);
    } else if (Player && B.DeathFall == 3 && Now - B.DeathFallTime >= 3000) {
        B.DeathFall = 4;
        B.MaxStamina = 0;
        MakeDead(B);
    } else if (!Player && B.DeathFall == 2 && Now - B.DeathFallTime >= 3000) {
        B.DeathFall = 3;
        H.RemoveFromRoom(B);
        B.PCState |= PS_BodyRemoved;
        B.MaxStamina = 0;
        MakeDead(B);
        H.RemoveNode(B);
    }
}

void TMotileDynamics::RootRBIntegrate() {
    const uint32_t Now = ParentSim ? ParentSim->SimTime.load() : 0;
    TMotorState& M = Motor;
    TMotorHooks& H = Hooks(*this);
    const TA3f Root = RootPosition(*this);
    uint32_t& S = MStatus;
    if (!BalanceStarted) {
        // Joined or placed: the filters start from where the body is, so its first step is no push;
        // the heading is the one it was placed with.
        BalanceStarted = true;
        UpdateBalanceCentre(*this);
        PBlncCnt = BalanceCnt;
        CharPos = FootCnt = Root;
        BlncVelS = BlncVelL = BlncVelV = VelChng = {0, 0, 0};
        if (!(S & MS_Limp)) Stability = BaseStability;
        TA3f F = CharMat[2];
        F[1] = 0;
        if (LengthVec3(F) > 1e-4f) {
            NormaliseVec3(F);
            M.Direction = Heading(F);
            M.TgtDir = M.TurnVec = M.FaceDir = F;
        }
        VisPos = PVisPos = CharPos;
        // The height the balance centre stands at: lower than most of it shortens the steps.
        if (M.BaseHeight <= 0) M.BaseHeight = BalanceCnt[1] - GroundHgtL;
    }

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

    // Drag and combat stance.
    {
        const float V = RaceDrag + (1 - RaceDrag) * (1 - CBalance);
        const bool Loose = (S & MS_Limp) || S == MS_Locomotion;
        SetCombatPose(*this, !Loose && M.InCombat);
        if (Loose) ScaleDrag = 0.5f * V + 0.5f;
        else if (M.InCombat) ScaleDrag = (Scale <= 1.3f || S == MS_Attacking) ? V : 0.97f * V * V;
        else ScaleDrag = V * V;
    }

    // Display position.
    {
        TA3f D, E;
        SubVec3To(D, VisPos, PVisPos);
        PVisPos = VisPos;
        SubVec3To(E, CharPos, VisPos);
        if (StatusEx & SX_SlowVis) M.VisSpd = 0.0125f;
        else if (S == MS_Locomotion) M.VisSpd = std::min(0.15f, M.VisSpd + 0.0025f);
        else M.VisSpd = std::max(0.0125f, M.VisSpd - 0.0025f);
        D[0] += E[0] * M.VisSpd;
        D[1] += E[1] * M.VisSpd * 0.1f;
        D[2] += E[2] * M.VisSpd;
        MAddVec3(VisPos, D, 0.6f);
    }

    // Defence and crouch.
    if ((IdlePose == SEQ_Guard || Parrying) &&
        (CSeq == SEQ_Guard || Parrying || (S == MS_Attacking && (M.StrikeFlags & SF_GuardParry))))
        M.Defence = std::min(1.0f, M.Defence + 0.004f);
    else M.Defence = 0;
    if (Crouch > 0) Crouch = std::max(0.0f, Crouch - 0.02f);

    // Controlled-body checks: queued sequence, arm tangle, step size and the height rule.
    if ((S & 0xA00) || !AnimActive) {
        M.HandTangleCount = 0;
        StepSize = BaseStepSize;
    } else {
        if (M.QueueSeq > 0) {
            if (!(S & 0x8203)) PlayBodySequence(*this, M.QueueSeq, 0, false);
            M.QueueSeq = 0;
        }
        DetectArmTangle(*this);
        const float Hb = BalanceCnt[1] - GroundHgtL;
        const float Low = 0.8f * M.BaseHeight;
        if (Hb < Low && Low > 0) {
            StepSize = BaseStepSize * (Hb / Low) * (Hb / Low);
            if (DashState >= 2) StepSize *= 1.5f - 0.3f * M.Encumb;
        }
        const float I = std::fabs(28 * Scale + CharHgt - Hb);
        if (I > 10) {
            if (I > 70 * Scale) CBalance = 0.25f;
            else CBalance = std::max(0.25f, CBalance - (I / (70 * Scale)) * (I / (70 * Scale)) * 0.05f * (1 - Stability));
        }
    }

    // Stability returns; far below its base the body stumbles.
    Stability += 0.005f;
    if (S == MS_GettingUp) Stability += 0.01f * (1 - Anim.AnimProg);
    if (StatusEx & SX_Shock) {
        // Shaken until the shock's window has passed: held far below its stability, staggering.
        IdlePose = SEQ_Stagger;
        if (CSeq != SEQ_Stagger) PlayBodySequence(*this, SEQ_Stagger, 0, false);
        Stability = BaseStability - 0.5f;
        H.ApplyShockAnim(*this);
        if (int32_t(Now - ShockTime) > 0) StatusEx &= ~uint32_t(SX_Shock);
    } else {
        Stability = std::min(Stability, BaseStability);
        if (Stability < BaseStability - 0.05f) {
            IdlePose = SEQ_Stagger;
            StoreStumblePose(*this);
            if (!(S & 0xAC0) && S != MS_Attacking) {
                if (CSeq != SEQ_Stagger)
                    PlayBodySequence(*this, SEQ_Stagger, int32_t(std::lround((1.05f - Stability) * 300)), false);
                S = MS_Standing;
            }
        }
    }

    // Constraint effort: a body the AI parked solves less and sleeps while nobody sees it.
    if (IdleState & IS_Parked) {
        SolverIters = 5;
        if (CObj && (CObj->VisBits & 0x0FFFFFFF)) {
            IdleState &= ~uint32_t(IS_Hidden);
        } else {
            IdleState |= IS_Hidden;
            if (!(PCState & PS_Suspended))
                for (PMotilePart P : Part)
                    if (P) P->PCState |= PS_Suspended;
        }
    } else if (!(S & MS_Dying)) {
        // Awake bodies climb back to their full effort; a dying or dead one keeps the fewer
        // iterations its death gave it.
        const int32_t Most = int32_t(std::lround((1 - 0.25f * (CharDesc ? CharDesc->Decomp : 0)) * 20));
        if (SolverIters < Most) ++SolverIters;
        IdleState &= ~uint32_t(IS_Hidden);
    }

    // Step pose and lean offset.
    M.StepPoseTime = std::min(1.0f, M.StepPoseTime + 0.0125f);
    M.LeanOfs = 0.95f * 2 * M.RunLean * M.RunLean * (M.RunLean > 0 ? 1.0f : M.RunLean < 0 ? -1.0f : 0.0f);

    // Sub-steps of strikes and grips.
    if (CSeq == SEQ_Thrust) H.ProcessStab(*this);
    if (M.ChangingGrip) H.ProcessWeaponGrip(*this);
    if (M.WepStickCnt > 0) H.ProcessWepStick(*this);

    // The balance centre's velocity: short, long and very long averages; the unexpected change.
    TA3f D;
    SubVec3To(D, BalanceCnt, PBlncCnt);
    PBlncCnt = BalanceCnt;
    for (int K = 0; K < 3; ++K) {
        BlncVelS[K] += 0.4f * (D[K] - BlncVelS[K]);
        BlncVelL[K] += 0.1f * (D[K] - BlncVelL[K]);
        BlncVelV[K] += 0.02f * (D[K] - BlncVelV[K]);
    }
    TA3f A;
    SubVec3To(A, BlncVelS, BlncVelL);
    A[1] = 0;
    ScaleVec3(VelChng, 0.85f);
    SubVec3(A, VelChng);

    // A push beyond the allowance moves the character position toward it: a balance step, once
    // per window; a push inside the window only restarts it.
    if (S & MS_Limp) {
        M.ShieldBits = AllColBits;
        PBlncCnt = BalanceCnt;
        BlncState &= ~1u;
        BlncThrsh = 65;
        Anim.Moving = false;
        M.DecompLean = std::max(0.0f, M.DecompLean - 0.01f);
    } else {
        M.ShieldBits = M.InCombat ? M.ShieldColBits : AllColBits;
        M.DecompLean = std::min(0.3f, M.DecompLean + 0.01f);
        BlncThrsh = Anim.Moving ? 30.0f : std::max(30.0f, BlncThrsh - 0.5f);
        float Allow = (S == MS_Locomotion ? 2.0f : 100.0f) * 1.25f;
        if (M.DoJump || !OnGround) Allow *= 1000;
        const float A2 = DotVec3(A, A);
        if (A2 <= (Allow * Scale) * (Allow * Scale)) {
            if (BlncCntr > 0 && --BlncCntr == 0) BlncState &= ~1u;
        } else {
            Stepping = false;
            if (!(BlncState & 1)) {
                const float L = std::sqrt(A2);
                const float K = L <= Scale ? 100.0f : 100.0f * Scale / L;
                TA3f P = FootCnt;
                MAddVec3(P, A, K);
                P[1] = CharPos[1];
                H.UpdatePos(*this, P, 0);
                BlncState |= 1;
                RebalanceCount = 0;
                FootSwitchTime = Now - 500;
                if (Anim.Moving) {
                    H.StopLocomotion(*this);
                    M.ResetAction = true;
                }
            }
            BlncCntr = BalanceStepWindow;
        }
    }

    // How far the balance centre is from where the feet aim.
    {
        TA3f O;
        SubVec3To(O, BalanceCnt, BalanceTgt);
        O[1] = 0;
        OffBalance = std::min(1.0f, LengthVec3(O) / 40);
    }

    // The behaviour's decisions for this step.
    PStamina = Stamina;
    if (Behaviour && S != MS_Dead) Behaviour->Process();

    // The motor state.
    if (S == MS_Dead) {
        H.UpdatePos(*this, Root, 0);
        CBalance -= 0.015f;
        if (CBalance <= 0.01f) {
            AnimActive = false;
            CBalance = 0.01f;
        }
        Balance = CBalance * TgtBalance;
        Motion = {0, 0, 0};
        PassMotionDown(*this);
        if (PrPoint[0][1] - CrPoint[0][1] > 6) {
            ProbeGroundBelow(*this, Root);
            CheckDeathFall(*this, Now);
        }
        CmpVel = 0;
        return;
    }
    bool Animate = AnimActive;
    // Counts down to 0 and stays there (an unbounded count would overflow in a long session).
    M.WepClash = std::max(0, M.WepClash - 1);
    if (S & MS_Dying) {
        // The arms go slack and the control drains; a body that died on this step is done.
        SetArmStrength(*this, 0.2f, 0.2f);
        if (ProcessDying(*this)) return;
    } else if (S & 0x40) {
        // Held after an interrupted strike or a golem's shock: released once the time has passed.
        if (int32_t(Now - StrikeRec) > 0) S = MS_Standing;
    } else {
        RunMotorState(*this, Now, Animate);
    }

    // Swing sounds die away once no strike drives them.
    if (MStatus != MS_Attacking) FadeSwingSounds(*this);
    // Guard, and the state of a body under editing control.
    if (Parrying) H.DoParry2(*this);
    else if (CSeq == int32_t(IdlePose)) AnimSpeed = BaseSpeed;
    if (!AnimActive) EditingStatus(*this);

    // Stamina, focus and healing.
    MotorBookkeeping(*this, Now);

    // The balance centre where the parts now are.
    UpdateBalanceCentre(*this);

    // Movement and turning.
    TA3f Mv = M.TgtDir;
    if (Animate) {
        MoveAndTurn(*this, Now, Animate);
        if (S & MS_Limp) ProbeGroundBelow(*this, Root);
    } else if (!AnimActive) {
        Animate = M.Playing;
        if (!Animate && M.EditPoseCount > 0) {
            Animate = true;
            --M.EditPoseCount;
        }
        M.MovSpd = 0;
    }

    // The animation clock.
    if (Animate || AnimActive) {
        BlnSeq = -1;
        if (Animate || M.Playing) {
            if (M.MovSpd > 0) H.ProcessLocomotion(*this, Mv);
            if (S == MS_GettingUp) {
                BlnSeqAmt = 0;
                M.RunLean *= 0.95f;
                if (CBalance > 0.5f) Anim.AnimTime += CBalance * 0.6f * AnimSpeed;
            } else {
                M.RunLean *= 0.95f;
                BlnSeqAmt = std::max(0.0f, BlnSeqAmt - 0.02f);
                if (CSeq >= SEQ_FirstStrike && CSeq <= SEQ_LastStrike) Anim.AnimTime += AnimSpeed;
                else if (!(S & 0x80)) Anim.AnimTime += 0.6f * AnimSpeed;
            }
        }
        const TMCSeqData* Q = SeqSet ? SeqSet->Sequence(CSeq) : nullptr;
        if (Q && !Q->KFT.empty()) {
            const float Last = Q->KFT.back();
            if (Last > 0 && Anim.AnimTime - float(Anim.AnimDelay) >= Last) {
                if (Anim.Looping) {
                    Anim.AnimTime -= Last;
                } else if (Animate) {
                    const int32_t Was = CSeq;
                    if (S == MS_GettingUp) S = MS_Standing;
                    int32_t Blend = 0;
                    if (Was >= SEQ_FirstStrike && Was <= SEQ_LastStrike) Blend = 2 * M.WeaponActDelay;
                    else if (Was >= SEQ_SwitchHands) Blend = 20;
                    PlayBodySequence(*this, int32_t(IdlePose), Blend, false);
                    if (Was >= SEQ_FirstStrike && Was <= SEQ_LastStrike) Anim.SmoothAnimTrans = true;
                } else {
                    Anim.AnimTime = Last + float(Anim.AnimDelay);
                    M.Playing = false;
                }
            }
        }
        if (Stepping && DashState < 2) {
            TA3f Dn;
            SubVec3To(Dn, MoveTgt, BalanceCnt);
            const float C = DotVec3(Dn, CharMat[2]), L = LengthVec3(Dn);
            if (C > 0 && L > 40) HeadNod = std::min(0.2f, HeadNod + 0.05f * C / L);
        }
        HeadNod *= 0.9f;
        UpdateLean(*this);
        if (Animate) {
            ApplyTransforms(*this, Anim.AnimTime);
        } else {
            LeanMat = IdentityMat4x3;
            H.ApplyTransformsInactive(*this, Anim.AnimTime);
        }
        if (Anim.StopState > 1) {
            Anim.StopState = 1;
            H.StartStop(*this);
        }
    }

    // Support.
    M.HgtOffst = 0;
    const TA3f Gravity = Env ? Env->Gravity : TA3f{0, -980.665f / 6400, 0};
    // The ground contact counts for every body: one with no support loses its control at once.
    Support(*this, Root, Gravity);
    if (Animate) {
        // The character frame turns with Direction and keeps its height (the pose is built on it).
        SetCharFrame(*this, CharMat[3][1]);
        if (Anim.Moving) MAddVec3(Motion, M.MovAcl, CMovParam.Acl * GroundForce);
        H.UpdateAnchorTargets(*this);
        // The feet: the last one found stepping is the moving foot.
        for (size_t I = 0; I < Foot.size(); ++I) {
            Foot[I]->IKOfs = 0;
            if (!Foot[I]->BlncAn.empty() && (Foot[I]->BlncAn.front().Status & 0xC) == 4) LastMovingFoot = int32_t(I);
        }
        H.StepFeet(*this);
        if (LegIKActive) {
            FeetKeepGround = GetLegIK(*this);
            SolveLegAngles(*this);
        } else {
            BendSteppingFeet(*this);
        }
    } else {
        Motion = {0, 0, 0};
        for (PMotilePart F : Foot) {
            F->IKOfs = 0;
            F->BendQ = {0, 0, 0, 1};
            if (auto* Leg = dynamic_cast<PMotilePart>(F->ParentRB)) Leg->BendQ = {0, 0, 0, 1};
        }
        LeanMat = IdentityMat4x3;
        SetCharFrame(*this, CharMat[3][1]);
    }

    // Control balance returns.
    Stamina = std::max(0.0f, Stamina);
    Balance = std::min(Balance, TgtBalance);
    if (Balance < TgtBalance) {
        if (S == MS_GettingUp) Balance += 0.001f + 0.004f * (1 - Anim.AnimProg) * (1 - Anim.AnimProg);
        else if (CBalance > 0.5f) Balance += 0.004f;
    }
    CBalance = TgtBalance > 0 ? Balance / TgtBalance : 0;
    PassMotionDown(*this);
    CmpVel = 0;
}
