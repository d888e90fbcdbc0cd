#include "characters/QV_MotileRoot.h"

#include <algorithm>
#include <cmath>

#include "characters/QV_MotileAnimation.h"
#include "characters/QV_MotileDeath.h"
#include "characters/QV_MotilePose.h"
#include "physics/LM_Dynamics_Sim.h"

namespace {

TA3f Flat(TA3f V) {
    V[1] = 0;
    return V;
}

// The ground under the root: GroundHgt and GroundHgtL from a ray straight down (sphere of radius 5
// at most 2000 units). Nothing met: the ground keeps its height.
void ProbeGroundBelow(TMotileDynamics& B, const TA3f& From) {
    TA3f Hit;
    TA3f Start = From;
    Start[1] += 5;
    if (ProbeGroundAll(Start, {0, -1, 0}, Hit, 2000, B.ParentSim)) B.GroundHgt = B.GroundHgtL = Hit[1];
}

// Falling, lying or frozen: control is lost. The rules are tried in order.
void LoseControl(TMotileDynamics& B, const TA3f& Root, uint32_t Now) {
    B.Stepping = false;
    const float Above = Root[1] - B.GroundHgtL;
    TA4x3f M;
    TetraToMatrix(M, B.CrPoint, B.TetraM);
    const bool Upright = M[1][1] >= 0.5f;
    const int32_t FallSeq = M[2][1] > 0 ? SEQ_FallBackward : SEQ_FallForward;
    if (B.StatusEx == 0x1000) {
        B.Balance = 0;
        B.Stability = 0;
        B.MStatus = MS_Falling;
        B.CharHgt = 0;
        StorePose2(B);
    } else if ((Upright && Above >= 30 * B.Scale && B.CmpVel >= 25) || B.CmpVel >= 25 || (B.StatusEx & 0x600)) {
        const bool Forced = !(Upright && Above >= 30 * B.Scale && B.CmpVel >= 25);
        B.MStatus = MS_Falling;
        if (Above > 400) {
            PlayBodySequence(B, SEQ_LongFall, 40, false);
            B.CBalance = 0.45f;
            CheckDeathFall(B, Now);
        } else {
            PlayBodySequence(B, FallSeq, 0, false);
            if (Forced) {
                B.CBalance = 0.45f;
                CheckDeathFall(B, Now);
            }
        }
    } else {
        // Lying still: it gets up from the pose it lies in.
        PlayBodySequence(B, M[2][1] > 0 ? SEQ_LieOnBack : SEQ_LieFaceDown, 20, false);
        B.MStatus = MS_GettingUp;
        B.AnimSpeed = 1.25f * B.BaseSpeed;
    }
}

}  // namespace

void SetArmStrength(TMotileDynamics& B, float Left, float Right) {
    const float Str[2] = {Right, Left};
    for (int32_t Side = 0; Side < 2 && Side < int32_t(B.Shoulder.size()); ++Side) {
        PMotilePart P = B.Shoulder[size_t(Side)];
        while (P && P->ControllerID >= 0) {
            P->Strength = Str[Side] * B.StrengthMul;
            P->VelCtrl = 30;
            const std::vector<PMotilePart> Below = P->ChildParts();
            P = Below.empty() ? nullptr : Below.front();
        }
    }
}

void SetBalanceStatus(TMotileDynamics& B, int32_t Gait) {
    if (B.MStatus & MS_Dying) return;
    float Anchor, LinkStr;
    if (Gait == 0) Anchor = 0.2f, LinkStr = 0.25f;
    else if (Gait == 1) Anchor = 0.4f, LinkStr = 0.25f;
    else Anchor = B.StrengthMul * 0.2f, LinkStr = 0.5f * B.GroundForce * B.GroundForce;
    for (PMotilePart F : B.Foot) {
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
// long (after 500 ms: a groan), 3 announced, 4 done. The player's body dies 1000 + 3000 ms after
// the groan; any other body 3000 ms after it.
void CheckDeathFall(TMotileDynamics& B, uint32_t Now) {
    const TA3f Root = RootPosition(B);
    const float Above = Root[1] - B.GroundHgtL;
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
            }
        }
        return;
    }
    const bool Player = &B == MotileBodyState().PlayerBody;
    if (Player && B.DeathFall == 2 && Now - B.DeathFallTime >= 1000) {
        B.DeathFall = 3;
        B.DeathFallTime = Now;
        B.PCState |= PS_Removed;
    } else if (Player && B.DeathFall == 3 && Now - B.DeathFallTime >= 3000) {
        B.DeathFall = 4;
        B.MaxStamina = 0;
        B.MStatus = MS_Dead;
    } else if (!Player && B.DeathFall == 2 && Now - B.DeathFallTime >= 3000) {
        B.DeathFall = 3;
        B.PCState |= PS_Removed;
        B.MaxStamina = 0;
        B.MStatus = MS_Dead;
    }
}

void TMotileDynamics::RootRBIntegrate() {
    const uint32_t Now = ParentSim ? ParentSim->SimTime.load() : 0;
    const TA3f Root = RootPosition(*this);
    uint32_t& S = MStatus;
    if (!BalanceStarted) {
        // Joined or placed: the filters start from where the body is, so its first step is no push.
        BalanceStarted = true;
        UpdateBalanceCentre(*this);
        PBlncCnt = BalanceCnt;
        CharPos = FootCnt = Root;
        BlncVelS = BlncVelL = BlncVelV = VelChng = {0, 0, 0};
        if (!(S & MS_Limp)) Stability = BaseStability;
    }

    // The ground under the body (the character's own query, not the parts' contacts).
    ProbeGroundBelow(*this, Root);
    if (Golem && Root[1] < 145) CharPos[1] = 145;

    // Height: a balance centre far from its standing height costs control balance.
    if (!(S & 0xA00) && AnimActive) {
        const float H = BalanceCnt[1] - GroundHgtL;
        const float I = std::fabs(28 * Scale + CharHgt - H);
        if (I > 10) {
            if (I > 70 * Scale) CBalance = 0.25f;
            else CBalance = std::max(0.25f, CBalance - (I / (70 * Scale)) * (I / (70 * Scale)) * 0.05f * (1 - Stability));
        }
    }

    // Stability returns; far below its base the body stumbles.
    Stability += 0.005f;
    if (S == MS_GettingUp) Stability += 0.01f * (1 - Anim.AnimProg);
    const bool Shaken = StatusEx & SX_Shock;
    if (Shaken) {
        // Shaken until the shock's window has passed: held far below its stability, staggering.
        IdlePose = SEQ_Stagger;
        if (CSeq != SEQ_Stagger) PlayBodySequence(*this, SEQ_Stagger, 0, false);
        Stability = BaseStability - 0.5f;
        if (int32_t(Now - ShockTime) > 0) StatusEx &= ~uint32_t(SX_Shock);
    } else {
        Stability = std::min(Stability, BaseStability);
    }
    if (!Shaken && Stability < BaseStability - 0.05f) {
        IdlePose = SEQ_Stagger;
        StoreStumblePose(*this);
        if (!(S & 0xAC0) && S != MS_Attacking) {
            if (CSeq != SEQ_Stagger) PlayBodySequence(*this, SEQ_Stagger, int32_t(std::lround((1.05f - Stability) * 300)), false);
            S = MS_Standing;
        }
    }

    // The balance centre's velocity: short, long and very long averages; a the unexpected change.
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

    // A push beyond the allowance moves the character position toward it: a balance step, once per
    // window; a push inside the window only restarts it.
    if (S & MS_Limp) {
        PBlncCnt = BalanceCnt;
        BlncState &= ~1u;
        BlncThrsh = 65;
    } else {
        BlncThrsh = std::max(30.0f, BlncThrsh - 0.5f);
        float Allow = (S == MS_Locomotion ? 2.0f : 100.0f) * 1.25f;
        if (!OnGround) Allow *= 1000;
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
                CharPos[0] = P[0];
                CharPos[2] = P[2];
                BlncState |= 1;
                RebalanceCount = 0;
                FootSwitchTime = Now - 500;
            }
            BlncCntr = BalanceStepWindow;
        }
    }
    {
        TA3f O;
        SubVec3To(O, BalanceCnt, BalanceTgt);
        OffBalance = std::min(1.0f, LengthVec3(Flat(O)) / 40);
    }

    PStamina = Stamina;
    if (Behaviour && S != MS_Dead) Behaviour->Process();

    // The motor state.
    if (S == MS_Dead) {
        CharPos = Root;
        CBalance -= 0.015f;
        if (CBalance <= 0.01f) {
            AnimActive = false;
            CBalance = 0.01f;
        }
        Balance = CBalance * TgtBalance;
        Motion = {0, 0, 0};
        PassMotionDown(*this);
        if (PrPoint[0][1] - CrPoint[0][1] > 6) CheckDeathFall(*this, Now);
        CmpVel = 0;
        return;
    }
    bool Animate = AnimActive;
    if (S & MS_Dying) {
        // The arms go slack and the control drains; a body that died on this step is done.
        SetArmStrength(*this, 0.2f, 0.2f);
        if (ProcessDying(*this)) return;
    } else if (S & 0x40) {
        // Held after an interrupted strike or a golem's shock: released once the time has passed.
        if (int32_t(Now - StrikeRec) > 0) S = MS_Standing;
    } else if (CBalance >= 0.5f && S != MS_GettingUp) {
        if (CBalance >= 0.85f) {
            if (S == MS_Staggering || S == MS_Falling) S = MS_Standing;
            if (CSeq != SEQ_Walk && CSeq != SEQ_Run) {
                AnimSpeed = BaseSpeed;
                if (!(S & 0xAC0) && S != MS_Attacking) S = MS_Standing;
            }
        } else if (!(CSeq >= SEQ_FirstStrike && CSeq <= SEQ_LastStrike)) {
            if (CSeq != SEQ_Stagger) PlayBodySequence(*this, SEQ_Stagger, 0, false);
            S = MS_Staggering;
        }
    } else {
        AnimSpeed = 1.25f * BaseSpeed;
        Anim.Moving = false;
        if (S == MS_GettingUp) {
            if (CBalance < 0.15f) S = MS_Limp;
        } else if (S != MS_Limp && S != MS_Falling) {
            TA4x3f M;
            TetraToMatrix(M, CrPoint, TetraM);
            Animate = M[1][1] < 0.5f || Root[1] - GroundHgtL < 30 * Scale;
            LoseControl(*this, Root, Now);
        }
    }

    // The animation clock.
    if (Animate || AnimActive) {
        Anim.AnimTime += (S == MS_GettingUp ? (CBalance > 0.5f ? CBalance : 0.0f) : 1.0f) * 0.6f * AnimSpeed;
        const TMCSeqData* Q = SeqSet ? SeqSet->Sequence(CSeq) : nullptr;
        if (Q && !Q->KFT.empty()) {
            const float Last = Q->KFT.back();
            if (Last > 0 && Anim.AnimTime - float(Anim.AnimDelay) >= Last) {
                if (Anim.Looping) Anim.AnimTime -= Last;
                else {
                    if (S == MS_GettingUp) S = MS_Standing;
                    PlayBodySequence(*this, int32_t(IdlePose), 0, false);
                }
            }
        }
        ApplyTransforms(*this, Anim.AnimTime);
    }
    UpdateBalanceCentre(*this);

    // Support.
    const TA3f Gravity = Env ? Env->Gravity : TA3f{0, -980.665f / 6400, 0};
    Motion = Gravity;
    OnGround = false;
    const float G = Root[1] - GroundHgtL;
    if (G >= CharHgt && G <= CharHgt + 20) {
        OnGround = true;
        FallTime = std::max(0, FallTime - 1);
    } else if (G > CharHgt && G <= CharHgt + 100) {
        OnGround = Crouch > 0.5f;
    } else if (G > CharHgt) {
        CBalance = Balance = 0;
        FallTime += 1;
    } else {
        OnGround = true;
        FallTime = std::max(0, FallTime - 1);
        const float R = std::min(1.025f, (GroundHgtL + CharHgt - Root[1] + 5) * 0.075f);
        if (CBalance > 0.5f) MAddVec3(Motion, Gravity, -2 * R * (CBalance - 0.5f));
    }
    if (S == MS_Falling) OnGround = false;
    if (OnGround) GroundForce = std::min(1.0f, GroundForce + 0.1f);
    else {
        GroundForce = std::max(0.05f, GroundForce - 0.025f);
        Stepping = false;
    }
    if (Animate) SetBalanceStatus(*this, 3);
    // The character frame keeps its heading (turning belongs to locomotion) and its height (the
    // pose is built on it) and follows the character position across the ground.
    CharMat[3][0] = CharPos[0];
    CharMat[3][2] = CharPos[2];
    if (!Animate) {
        Motion = {0, 0, 0};
        LeanMat = IdentityMat4x3;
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
