// The NPC's fighting state: each step it decides whether the opponent must be chased, scores a fan
// of places to step to (stand, eight steps, eight dashes) by the risk of being hit there and the
// chance of hitting from there, takes the best, chooses to attack, guard or hold, and turns and
// swings. And where the opponent is going, and following a leader while no opponent is left.
#include "characters/ai/QV_MotileAI.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "characters/ai/QV_CharacterParking.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_MotileMaths.h"
#include "characters/motion/QV_MotileLoco.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/ai/QV_Pathfinding.h"
#include "characters/body/QV_WeaponValues.h"
#include "core/maths/LM_Random.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"

using namespace MotileMaths;

namespace {

constexpr uint32_t SX_Gone = 0x10;           // StatusEx: a body no longer to be fought
constexpr uint32_t SF_Overhead = 0x2000;     // StrikeFlags: an overhead follow-up is wanted
constexpr float BigScale = 1.3f;             // a big character: stands its ground, never parries
constexpr float DashLength = 1.6f;           // a dash candidate's length, in step sizes
constexpr float DashTaken = 0.625f;          // ... of which the first part is taken
constexpr float SecondPartAfter = 200;       // ms into a dash before its second, longer part
constexpr int32_t SeqFreeArms = 28;
constexpr uint32_t StuckStepMs = 2000;       // a combat step not ended by then never will

float Sq(float X) { return X * X; }
float DecompOf(const TMotileDynamics& B) { return B.CharDesc ? B.CharDesc->Decomp : 0; }

// The unit direction of step code Dir (1-8) for a body facing F: ahead, back, to its side (up x F)
// and away from it, then the four diagonals.
TA3f StepDir(int32_t Dir, const TA3f& F) {
    const TA3f S{F[2], 0, -F[0]};
    switch (Dir) {
        case 1: return F;
        case 2: return Mul(F, -1);
        case 3: return S;
        case 4: return Mul(S, -1);
        case 5: return Norm(Add(F, S));
        case 6: return Norm(Sub(F, S));
        case 7: return Mul(Norm(Add(F, S)), -1);
        case 8: return Norm(Sub(S, F));
        default: return {0, 0, 0};
    }
}

// Where Opp is going: ahead by its walk, toward its step's end as far as Skill reads it, else where
// it stands; in the scene's frame.
TA3f PredictedPos(const TMotileDynamics& Opp, float Skill) {
    TA3f P = Opp.BalanceCnt;
    if (Opp.Anim.Moving) P = Add(P, Mul(Opp.CharMat[2], Opp.Motor.MoveRate * 30));
    else if (Opp.Stepping) P = Add(P, Mul(Sub(Opp.MoveTgt, Opp.BalanceCnt), 0.5f * Skill));
    return Add(P, SectorOffset(Opp));
}

// How likely a fighter of this skill reads the opponent (and dashes): (0.2 + 0.9 skill)^2.
float ReadChance(float Skill) { return Sq(0.2f + 0.9f * Skill); }

}  // namespace

void TMotileAI::GetOpponentPos() {
    const PMotileDynamics Opp = Owner->Motor.Opponent;
    if (!Opp) return;
    OppPosE = Sub(PredictedPos(*Opp, Skill), SectorOffset(*Owner));
}

void TMotileAI::BF_Combat5() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    const uint32_t T = Now();
    const float Decomp = DecompOf(B);
    TAbstractPathFinder* PF = GetScenePathFinder(CurSect);

    if (!CombatLookAround()) return;
    const PMotileDynamics Opp = M.Opponent;
    B.Traits.CharFocus = Opp;
    if (!Opp) {
        ExpectOpponentAgain(T);
        return;
    }
    ChaseWhenFar(Opp, T, PF);
    UpdateAggression();
    float C, D;
    const PMotileDynamics Target = WeighAttackAndRisk(Opp, T, Decomp, C, D);
    const int32_t Count = PlacesToWeigh(T);
    // The step fan lies on the ground whatever the facing's pitch (a thrust tilts FaceDir).
    const TA3f F = Norm({M.FaceDir[0], 0, M.FaceDir[2]});
    const TA3f Offs = SectorOffset(B);
    const int32_t Best = ScorePlaces(Opp, Target, Count, C, D, Decomp, F, Offs, PF);
    const TStepCandidate& W = StepCandidates[size_t(Best)];

    // 11: attack, guard, or (a decayed body) hold.
    const TCombatAct Act = W.Atk * C - W.RiskImm * D > 0 ? TCombatAct::Attack : Decomp >= 0.5f ? TCombatAct::Hold : TCombatAct::Guard;
    TakeCombatStep(Best, W, Opp, F, T, PF);
    float Yaw = EstimateOpponent(Opp, Offs);
    const bool Big = B.CharSize >= BigScale;
    const bool Striking = B.MStatus == MS_Attacking;
    const bool OppDown = Opp->MStatus & MS_Limp;
    if (Act == TCombatAct::Attack) LeadSwing(Opp, W, Decomp, Striking, OppDown, Yaw);
    else if (!Big) GuardOrHold(Opp, Act, Striking, T, Yaw);
    TurnInCombat(Yaw, PF);
}

// 1-3: look around, lie, and the opponent still worth fighting. False while the body lies (its
// prone step done).
bool TMotileAI::CombatLookAround() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    B.IdleState = 0;
    M.InCombat = true;
    if (VisMode.load() & (VM_InScene | VM_Parking)) EvalLocalChars();
    else BF_Idle_Start();
    if (B.MStatus & MS_Limp) {
        ProcessProne();
        return false;
    }
    if (B.PCState & PS_NoCollisions) EnableLinkedCollisions(B);
    if (M.Opponent && ((M.Opponent->MStatus & MS_Dying) || (M.Opponent->StatusEx & SX_Gone))) M.Opponent = nullptr;
    return true;
}

// 4: nobody left: wait 20 to 40 s for one.
void TMotileAI::ExpectOpponentAgain(uint32_t T) {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    B.IdlePose = SEQ_Stagger;   // the ready stance
    B.LookDir = M.FaceDir = B.CharMat[2];
    ActTime1 = T + 3000;
    ActTime2 = T + 1000;
    BehaveEnd = T + 20000 + uint32_t(RandomI(20000));
    BehaveFW = &TMotileAI::BF_ExpectOpponent;
    ProcessIdle();
}

// 5: too far, or out of the straight way: chase (the rest of this step still fights).
void TMotileAI::ChaseWhenFar(PMotileDynamics Opp, uint32_t T, TAbstractPathFinder* PF) {
    Engagement = EN_Fighting;
    if (ChaseNeeded(*Opp, PF)) {
        VoiceTime = T + uint32_t(RandomI(2000));
        StartChase(Opp);
    }
}

bool TMotileAI::ChaseNeeded(const TMotileDynamics& Opp, TAbstractPathFinder* PF) const {
    const TMotileDynamics& B = *Owner;
    if (B.OpntDst <= 200) return false;
    const float Limit = Opp.MStatus == MS_Locomotion ? 400.0f : 600.0f;
    if (B.OpntDst > Limit) return true;
    const TA3f D = Sub(Opp.CharPos, B.CharPos);
    const float Dist = LengthVec3(D);
    TA3f P = Dist > 1e-6f ? Add(B.CharPos, Mul(D, (Dist - 30) / Dist)) : B.CharPos;
    return PF && PF->AdjustMoveVector(B.CharPos, P);
}

// 6: aggression grows while the fighter keeps its balance and shrinks with it.
void TMotileAI::UpdateAggression() {
    TMotileDynamics& B = *Owner;
    if (B.Stability >= B.BaseStability) Aggression = std::min(2.0f, Aggression + RandomF() * 0.01f - 0.003f);
    else Aggression = B.BaseStability > 0 ? B.Stability / B.BaseStability * Aggression : 0;
    Aggression = std::max(0.0f, Aggression);
}

// 7: the weights of attack (C) against risk (D); striking, it weighs the strike under way, whose
// opponent it returns.
PMotileDynamics TMotileAI::WeighAttackAndRisk(PMotileDynamics Opp, uint32_t T, float Decomp, float& C, float& D) {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    PMotileDynamics Target = nullptr;
    if (B.MStatus == MS_Attacking && !(M.StrikeFlags & SF_Clashed)) {
        Target = Opp;
        if (B.Scale < BigScale)
            Aggression = std::max(0.0f, Aggression - RandomF() * (0.0135f - 0.006f * Skill) * (1 - 0.5f * Decomp));
        C = 1.5f - 0.5f * Skill;
        D = 0.4f;
    } else {
        C = 2 * Aggression;
        if (Before(T, B.StrikeRec) && (M.StrikeFlags & SF_Clashed)) C -= Aggression * Skill;
        D = 1;
    }
    CurOpp = Target ? dynamic_cast<TCombatant*>(Target->Behaviour.get()) : nullptr;
    return Target;
}

// 8-9: how many places to weigh, and the wish to stand still.
int32_t TMotileAI::PlacesToWeigh(uint32_t T) {
    TMotileDynamics& B = *Owner;
    // A step whose foot never lands (its spot out of the leg's reach) would keep the fighter
    // stepping, weighing no other place, for the rest of the fight: two fighters so caught stood
    // guarding out of each other's reach until the match's time ran out. Long past any step's
    // length it is ended, the feet planted where they are.
    if (B.Stepping && Before(B.StepTime + StuckStepMs, T)) EndBodyStep(B, T);
    int32_t Count;
    if (B.Stepping || !CanStep(B)) Count = 1;
    else if (!Before(DashTime + 600, T) || B.Stability <= 0.9f) Count = 9;
    else Count = RandomF() < ReadChance(Skill) ? StepCandidateCount : 9;
    if (B.Scale > BigScale && B.CSeq == SEQ_LastStrike) Count = 1;
    if (B.Stepping) StepPause = 1;
    else StepPause = std::max(0.0f, StepPause - RandomF() * 0.02f);
    return Count;
}

// 10: score each place: the stand, the steps and the dashes, against every nearby character. The
// best place.
int32_t TMotileAI::ScorePlaces(PMotileDynamics Opp, PMotileDynamics Target, int32_t Count, float C, float D, float Decomp, const TA3f& F, const TA3f& Offs, TAbstractPathFinder* PF) {
    TMotileDynamics& B = *Owner;
    int32_t Best = -1;
    for (int32_t K = 0; K < Count; ++K) {
        if (K == LastStep && B.StepDelay != 0) continue;
        const int32_t Dir = K <= 8 ? K : K - 8;
        TA3f O{0, 0, 0};
        if (Dir >= 1) {
            O = Mul(StepDir(Dir, F), K <= 8 ? B.BaseStepSize : DashLength * B.BaseStepSize);
            if (Dir == 1) LimitStepToReach(B, *Opp, O);
        }
        TA3f SPos = Add(B.CharPos, O);
        if (K >= 1) {
            TA3f Kept = SPos;
            PF->AdjustMoveVector(B.BalanceCnt, Kept);
            if (Kept != SPos) {
                SPos = Kept;
                O = Sub(SPos, B.CharPos);
            }
        } else if (B.Stepping) {
            SPos = B.MoveTgt;
        }
        SPos = Add(SPos, Offs);
        TStepCandidate& R = StepCandidates[size_t(K)];
        R = TStepCandidate{};
        TStepVals V;
        AssessTactical(SPos, V);
        R.Score = V.RiskAbs;
        for (int32_t I = 0; I < LclChars; ++I) {
            const PMotileDynamics Ch = LclChar[size_t(I)];
            if (!Ch || Ch->MStatus == MS_Dead) continue;
            AssessRisk3(*Ch, SPos, V);
            if (Ch == Target) V.AtckImm *= 4.5f - 2 * Skill;
            if (B.CharSize <= BigScale) {
                V.RiskImm *= 1 - Decomp;
                V.RiskAbs *= 1 - 0.5f * Decomp;
            } else {
                V.RiskImm = 0;
                V.RiskAbs *= 0.5f;
            }
            V.AtckImm -= (Skill + 1) * V.RiskImm;
            R.Score += V.RiskAbs + V.RiskImm;
            R.RiskImm += V.RiskImm;
            if (Ch == Opp) {
                R.Score -= V.AtckAbs * Aggression;
                R.Target = Ch;
                R.Atk = V.AtckImm;
                R.AtkAbs = V.AtckAbs;
                R.OppYaw = V.OppYaw;
                R.OppDst = V.OppDst;
            }
        }
        R.RiskImm *= Sq(2 - B.CharSize);
        R.Atk *= Sq(B.CharSize);
        // Standing put (or, decayed, stepping in) is preferred where nothing threatens.
        if (R.RiskImm < 1e-8f && (K == 0 || (K == 1 && Decomp > 0.5f))) R.Score -= StepPause;
        if (K == 0 && R.Atk > 0) R.Score -= 0.5f - 0.25f * Skill + (B.Scale > BigScale ? 2.0f : 0.0f);
        R.Offset = K >= 9 ? Mul(O, DashTaken) : O;
        R.Score -= R.AtkAbs;
        if (R.Atk * C - R.RiskImm * D > 0) R.Score -= R.Atk;
        else if (K > 8 && B.Scale > BigScale && StepCandidates[0].OppDst < 2 * B.AtckRng) R.Score += 5;
        if (Best < 0 || R.Score < StepCandidates[size_t(Best)].Score) Best = K;
    }
    if (Best < 0) Best = 0;
    return Best;
}

// 12: the step, or a dash's second part.
void TMotileAI::TakeCombatStep(int32_t Best, const TStepCandidate& W, PMotileDynamics Opp, const TA3f& F, uint32_t T, TAbstractPathFinder* PF) {
    TMotileDynamics& B = *Owner;
    const int32_t Dir = Best <= 8 ? Best : Best - 8;
    if (Best >= 1) {
        StepDash = Best >= 9;
        B.DashState = 0;
        B.StepSize = B.BaseStepSize;
        B.MoveTgt = Add(B.BalanceCnt, W.Offset);
        LastStep = Dir;
        B.Stepping = true;
        B.BalanceStep = false;
        B.FootSwitchTime = 0;
        B.StepCounter = 0;
        B.StepTime = T;
    } else if (StepDash && Before(B.StepTime + uint32_t(SecondPartAfter), T)) {
        B.DashState = 2;
        B.StepSize = 1.5f * B.BaseStepSize;
        TA3f O = Mul(StepDir(LastStep, F), B.StepSize);
        if (LastStep == 1) LimitStepToReach(B, *Opp, O);
        B.MoveTgt = Add(B.BalanceCnt, O);
        PF->AdjustMoveVector(B.BalanceCnt, B.MoveTgt);
        StepDash = false;
        DashTime = T;
    }
}

// 13: where the opponent stands, and (as well as skill reads it) where it is going. The yaw toward
// it.
float TMotileAI::EstimateOpponent(PMotileDynamics Opp, const TA3f& Offs) {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    B.OpntPos = Sub(Add(Opp->BalanceCnt, SectorOffset(*Opp)), Offs);
    if (RandomF() < ReadChance(Skill))
        OppPosE = Add(OppPosE, Mul(Sub(Sub(PredictedPos(*Opp, Skill), Offs), OppPosE), 0.5f * Skill + 0.5f));
    OppPosE[1] = B.OpntPos[1];
    const TA3f V = Sub(OppPosE, B.Stepping ? B.MoveTgt : B.BalanceCnt);
    B.OpntDst = LengthVec3(V);
    if (B.OpntDst > 1e-6f) B.LookDir = Mul(V, 1 / B.OpntDst);
    M.InputDir = B.LookDir;
    float Yaw = Heading(B.LookDir);
    LookYaw = Yaw;
    return Yaw;
}

// 14: the swing the opponent's place asks for, and the turn that leads it.
void TMotileAI::LeadSwing(PMotileDynamics Opp, const TStepCandidate& W, float Decomp, bool Striking, bool OppDown, float& Yaw) {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    InputState = 0;
    if (Striking) {
        if (OppDown || Opp->Crouch > 0.9f) {
            M.StrikeFlags |= SF_Overhead;
            if (!Opp->Anim.Moving) InputState = IN_Overhead;
        }
    } else {
        StrikeSelect = 0;
        if ((OppDown && Opp->OnGround) || Opp->Crouch > 0.9f) {
            InputState = IN_Overhead;
        } else {
            const float A = Wrap(M.Direction - W.OppYaw) / Deg;
            if (A > 25) {
                if (RandomF() < 0.75f) StrikeSelect = 2;
            } else if (A > -25) {
                if (W.OppDst > 0.8f * B.AtckRng && RandomI(5) < 2 && B.Scale < BigScale) {
                    const float Thr = B.WeaponA[0] && B.WeaponA[0]->WepVal ? B.WeaponA[0]->WepVal->Thr : 0;
                    if (Decomp >= 0.5f || (B.WieldType & WT_UnarmedBit)) InputState = IN_Overhead;
                    else InputState = RandomF() < 0.1f + 2 * Thr ? IN_Thrust : IN_Overhead;
                } else if (RandomF() < 3.0f / 7) {
                    StrikeSelect = 2;
                }
            }
        }
    }
    PerformAttack2();
    if (!Striking) {
        const PMotilePart Wp = B.Weapon ? B.Weapon : B.WeaponA[0];
        AtkTurn = (RandomF() + 0.5f) * (Wp && Wp->WepVal ? Wp->WepVal->BodySwng : 0);
    }
    const float P = B.Anim.AnimProg;
    float E = P <= 1e-8f || P < 0.2f ? -60 : P <= 0.4f ? (P - 0.2f) * 5 * 110 - 60 : 50;
    if (B.GiantClaw) E += 50;
    const int32_t Seq = B.CSeq;
    if (SwingsRightToLeft(Seq) || SwingsLeftToRight(Seq)) {
        Yaw = Wrap(Yaw + (SwingsRightToLeft(Seq) ? 1 : -1) * E * AtkTurn * Deg);
        if (P > (SwingsRightToLeft(Seq) ? 0.68f : 0.78f)) AtkPrioBoost = (M.StrikeFlags & SF_NoRemise) ? 0 : AtkPrioBoost * 0.5f;
    } else if (Seq == SEQ_Thrust || Seq == SEQ_LastStrike) {
        if (Seq == SEQ_Thrust) Process_Thrust();
        if (P > 0.9f) AtkPrioBoost = 0;
    }
    if (Seq != SEQ_Thrust) M.FaceDir = DirOf(Yaw);
    M.TgtDir = M.FaceDir;
}

// 15-16: guard (leaning into the opponent's swing), or hold.
void TMotileAI::GuardOrHold(PMotileDynamics Opp, TCombatAct Act, bool Striking, uint32_t T, float& Yaw) {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    if (Striking) {
        if (!(M.StrikeFlags & (SF_Clashed | SF_Cancelled | SF_Rebounded))) CancelAttack();
    } else {
        M.StrikeFlags &= SF_GuardKeeps;
    }
    const int32_t Blend = 4 * M.WeaponActDelay;
    if (Act == TCombatAct::Guard) {
        if (!B.Parrying && B.CSeq != SeqFreeArms) {
            if (!(B.BaseStability - 0.05f > B.Stability)) B.IdlePose = SEQ_Guard;
            if (Before(B.StrikeRec, T)) {
                PlayBodySequence(B, int32_t(B.IdlePose), Blend, false);
                B.Anim.SmoothAnimTrans = true;
            }
        }
        const float R = Opp->AtckRng;
        float Lean = B.OpntDst <= R - 70 ? 1 : B.OpntDst < R + 20 ? (R + 20 - B.OpntDst) / 90 : 0;
        Lean *= Skill;
        if (SwingsRightToLeft(Opp->CSeq)) Yaw = Wrap(Yaw + 25 * Deg * Lean);
        else if (SwingsLeftToRight(Opp->CSeq)) Yaw = Wrap(Yaw - 25 * Deg * Lean);
    } else {
        B.IdlePose = SEQ_Stagger;   // the ready stance
        if (Before(B.StrikeRec, T)) {
            PlayBodySequence(B, SEQ_Stagger, Blend, false);
            B.Anim.SmoothAnimTrans = true;
        }
        if (std::fabs(Wrap(Yaw - TurnTgt)) < Pi / 4) Yaw = TurnTgt;   // small corrections are let be
    }
}

// 17-19: turn toward the chosen yaw; a standing fighter is kept out of the walls.
void TMotileAI::TurnInCombat(float Yaw, TAbstractPathFinder* PF) {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    TurnTgt = Yaw;
    if (!B.Stepping) {
        TA3f P = B.CharPos;
        if (PF->AdjustPos(P)) B.CharPos = P;
    }
    ProcessTurn(30, TurnTgt);
    M.FaceDir = DirOf(TurnYaw);
}

void TMotileAI::ProcessIdle() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    const auto StopWalking = [&] {
        if (B.Anim.Moving) StopLocomotion();
    };
    if (!FollowLeaders.load()) {
        StopWalking();
        return;
    }
    if (B.Faction == PlayerFaction && !Leader) Leader = PlayerBody();
    if (!Leader) return;
    TA3f V = Sub(Add(Leader->BalanceTgt, SectorOffset(*Leader)), Add(B.BalanceTgt, SectorOffset(B)));
    V[1] = 0;
    const float D2 = V[0] * V[0] + V[2] * V[2];
    if (D2 > 4000000) {
        StopWalking();
        return;
    }
    const float Dist = std::sqrt(D2);
    if (D2 > 160000) {
        M.TgtDir = Mul(V, 1 / Dist);
        B.MoveTgt = Add(B.CharPos, Mul(M.TgtDir, Dist - 200));
        B.Anim.Moving = true;
        if (Dist > 300 * B.Scale) B.MoveState |= MV_Run;
        return;
    }
    StopWalking();
    if (Dist > 150) {
        if (RandomI(300) == 0) M.TgtDir = DirOf(RandomF() * 2 * Pi - Pi);
    } else if (Dist > 1e-6f) {
        const TA3f U = Mul(V, 1 / Dist);
        if (U[0] * M.TgtDir[0] + U[2] * M.TgtDir[2] < 0.866f / B.Scale) M.TgtDir = U;
    }
}
