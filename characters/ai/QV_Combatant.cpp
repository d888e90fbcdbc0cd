#include "characters/ai/QV_Combatant.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <string>

#include "characters/ai/QV_CharacterRooms.h"
#include "characters/body/QV_MotileMaths.h"
#include "characters/combat/QV_MotileAttack.h"
#include "characters/body/QV_MotileAttackSounds.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/ai/QV_Pathfinding.h"
#include "characters/body/QV_WeaponValues.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "core/base/LM_MessageSink.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Scenes.h"

using namespace MotileMaths;

namespace {

constexpr int32_t Never = 2147483647;

// The index (0 or 1) of the striking weapon among the body's weapons; -1 without one.
int32_t StrikingIndex(const TMotileDynamics& B) {
    const int32_t N = std::clamp(B.Weapons, 0, 2);
    for (int32_t I = 0; I < N; ++I)
        if (B.WeaponA[size_t(I)] && B.WeaponA[size_t(I)] == B.Weapon) return I;
    return N > 0 && B.WeaponA[0] ? 0 : -1;
}

// The heading of the striking weapon's tracked point seen from the balance centre; Fallback
// without a weapon.
float WeaponHeading(const TMotileDynamics& B, float Fallback) {
    const int32_t I = StrikingIndex(B);
    if (I < 0) return Fallback;
    const TA3f P = TetraPoint(B.WeaponA[size_t(I)]->CrPoint, B.WepVCs[size_t(I)]);
    TA3f D;
    SubVec3To(D, P, B.BalanceCnt);
    return Heading(Flat(D));
}

// Limits A to within L of Ref (angles).
float LimitAngle(float A, float Ref, float L) { return Ref + std::clamp(Wrap(A - Ref), -L, L); }

// The path finder behind Sector. Scenes without a grid level have the dummy, whose grid size (but
// no grid) keeps the border test of the occupancy.
TPathFinder* GridPathFinder(TSector* Sector) {
    auto* F = dynamic_cast<TPathFinder*>(GetScenePathFinder(Sector));
    return F && F->GrdSz[0] > 0 && F->GrdSz[1] > 0 ? F : nullptr;
}

std::atomic<int32_t> OverflowReports{0};

}  // namespace

int32_t CharacterOverflowReports() { return OverflowReports.load(); }

// ====================================================================================================
// Life
// ====================================================================================================

TCombatant::TCombatant(PMotileDynamics NewOwner) : TMotileBehaviour(NewOwner) {
    const float S = Owner ? Owner->Scale : 1;
    StrikeRng = (S + S * S) * StrikeRangeBase * 0.5f;
    CurAction = 0;
    CRoom = -1;
    CurSect = Owner && Owner->CObj ? Owner->CObj->Sector : nullptr;
}

TCombatant::~TCombatant() = default;

void TCombatant::RemoveFromSim() {
    RemoveFromRoom();
    // A body that leaves the simulation leaves no standing character behind on the grid.
    PathRemove();
}

uint32_t TCombatant::Now() const { return Owner && Owner->ParentSim ? Owner->ParentSim->SimTime.load() : 0; }

float TCombatant::AngleDiff(float A, float B) { return Wrap(A - B); }

float TCombatant::MidAngle(float S, float E) {
    const float M = S + (E - S) / 2;
    return M > 2 * Pi ? M - 2 * Pi : M;
}

// ====================================================================================================
// Combat arcs and timing
// ====================================================================================================

void TCombatant::DefineCombatArcs() {
    const TMotileDynamics& B = *Owner;
    const uint32_t Flags = B.Motor.StrikeFlags;
    const int32_t Seq = B.CSeq;
    AtkArc = Heading(B.Motor.FaceDir);
    DefArc = Heading(B.CharMat[2]);
    if (B.Shield) DefArc = Wrap(DefArc + 20 * Deg);
    if (Seq == 11 || Seq == 12 || B.WieldType == 32) {
        AtkType = Has(Flags, SF_Clashed) ? AT_Spent : AT_Straight;
        const float P = B.Anim.AnimProg;
        if (P < 0.2f) {
            AtkArcS = Wrap(AtkArc + 30 * Deg);
            AtkArcE = Wrap(AtkArc - 30 * Deg);
        } else {
            AtkArcS = Wrap(AtkArc + (30 - 20 * (P - 0.2f)) * Deg);
            AtkArcE = Wrap(AtkArc + (20 * (P - 0.2f) - 30) * Deg);
        }
    } else if (SwingsRightToLeft(Seq)) {
        AtkType = Has(Flags, SF_Clashed) ? AT_Spent : AT_RightToLeft;
        AtkArcS = AtkArc + 120 * Deg;
        AtkArcE = WeaponHeading(B, AtkArc);
        DefArc = MidAngle(AtkArcS, AtkArcE);
    } else if (SwingsLeftToRight(Seq)) {
        AtkType = Has(Flags, SF_Clashed) ? AT_Spent : AT_LeftToRight;
        AtkArcE = AtkArc - 120 * Deg;
        AtkArcS = WeaponHeading(B, AtkArc);
        DefArc = MidAngle(AtkArcS, AtkArcE);
    } else {
        AtkType = int32_t(Now() - B.StrikeRec) < 0 ? AT_Spent : AT_None;
        AtkArcS = AtkArcE = AtkArc;
    }
}

int32_t TCombatant::HitTime(float Ang) const {
    const TMotileDynamics& B = *Owner;
    const float D = Wrap(Ang - AtkArc);
    const float K = 0.9f / (2 * Pi);
    const float P = B.Anim.AnimProg;
    float T;
    switch (AtkType) {
        case AT_RightToLeft: T = std::sqrt((K * D + 0.64f) / 1.5f) - P; break;
        case AT_LeftToRight:
            if (Has(B.Motor.StrikeFlags, SF_TakenOver) && P < 0.1f) T = std::sqrt((K * D + 0.64f) / 1.5f) - (P + 0.7f);
            else T = std::sqrt((0.7f - K * D) / 1.6f) - P;
            break;
        case AT_Straight: T = (0.6f - P) * 1.5f; break;
        default: return Never;
    }
    return T < 0 ? 0 : int32_t(std::lround(T * 1000));
}

bool TCombatant::KnownAttack(const TMotileDynamics& Opp) const {
    return Opp.Anim.AnimProg > 0.3f - 0.25f * Skill || Has(Opp.Motor.StrikeFlags, SF_Chained | SF_TakenOver);
}

// ====================================================================================================
// Assessing places
// ====================================================================================================

void TCombatant::AssessTactical(const TA3f& SPos, TStepVals& Vals) {
    Vals.RiskAbs = GetScenePathFinder(CurSect)->PositionCost(SPos) * 4 + 1;
}

namespace {

// Where the character Opp will be (with its sector's offset), as well as Skill reads it.
TA3f PredictedPlace(const TMotileDynamics& Me, const TMotileDynamics& Opp, float Skill) {
    const TA3f& Fwd = Opp.CharMat[2];
    const TA3f Offset = SectorOffset(Opp);
    TA3f P;
    if (Has(Opp.MStatus, MS_Dead)) {
        AddVec3To(P, Opp.CharPos, Offset);
    } else if (Opp.Anim.Moving) {
        const float R = Me.MStatus == MS_Attacking ? Opp.Motor.MoveRate * 70 * (1 - Me.Anim.AnimProg) : Opp.Motor.MoveRate * 70;
        MAddVec3To(P, Opp.BalanceCnt, Fwd, R);
        AddVec3(P, Offset);
    } else if (Opp.Stepping) {
        TA3f Ahead;
        SubVec3To(Ahead, Opp.MoveTgt, Opp.BalanceCnt);
        MAddVec3To(P, Opp.BalanceCnt, Ahead, Skill * 0.5f);
        AddVec3(P, Offset);
        MAddVec3(P, Fwd, 10);
    } else {
        AddVec3To(P, Opp.BalanceCnt, Offset);
        MAddVec3(P, Fwd, 10);
    }
    return P;
}

// The risk of walking from Me's place to SPos past the character at P (D: from P to Me).
void RiskOfWalkingPast(const TMotileDynamics& Me, const TA3f& SPos, const TA3f& P, const TA3f& D, TStepVals& Vals) {
    TA3f W, U;
    SubVec3To(W, SPos, Me.CharPos);
    if (DotVec3(W, D) < 0) {
        W = Flat(W);
        SubVec3To(U, P, Me.CharPos);
        U = Flat(U);
        const float T = std::clamp(DotVec3(W, U) / LengthSqVec3(W), 0.0f, 1.0f);
        TA3f Q;
        MAddVec3To(Q, Me.CharPos, W, T);
        const float M = FlatDist(Q, P);
        if (M < 150) Vals.RiskAbs += (1 - M / 150) * 5;
    }
}

// The risk of the character's strike (Cur: its distance to Me, Dist to the place; Hd and Hv the
// headings from it to Me and to the place).
void RiskOfItsStrike(const TCombatant& Judge, const TMotileDynamics& Opp, float Skill, float Cur, float Dist, float Hd, float Hv,
                     TStepVals& Vals) {
    const TMotileBehaviour* OB = Opp.Behaviour.get();
    const int32_t Type = OB ? OB->AtkType : AT_None;
    if (Type == AT_Spent) {
        Vals.RiskAbs -= 1;
        Vals.AtckImm *= 2;
    } else if (Type > 0 && Judge.KnownAttack(Opp)) {
        const float SS = Wrap(OB->AtkArcS - Hv), SE = Wrap(OB->AtkArcE - Hv);
        const float Near = Cur <= Opp.AtckRng ? 1 : Cur <= Opp.AtckRng + 80 ? 1 - (Cur - Opp.AtckRng) / 80 : 0;
        const float Chained = Has(Opp.Motor.StrikeFlags, SF_Chained | SF_TakenOver) ? 1.0f : 0.5f;
        if (Dist > (Skill + 3) * 10 + Opp.AtckRng) {
            Vals.RiskImm = 0;
        } else if (Type == AT_RightToLeft) {
            Vals.AtckImm *= Chained;
            if (SS >= 0) {
                const float Uh = Wrap(Hd - OB->AtkArcE);
                if (0.3f * Pi * Near >= SE || 0.3f * Pi * Near >= Uh) Vals.RiskImm = 3;
            } else {
                Vals.RiskImm = 0;
            }
        } else if (Type == AT_LeftToRight) {
            Vals.AtckImm *= Chained;
            if (SE <= 0) {
                const float Uh = Wrap(Hd - OB->AtkArcS);
                if (-0.3f * Pi * Near <= SS || -0.3f * Pi * Near <= Uh) Vals.RiskImm = 3;
            }
        } else if (Type == AT_Straight) {
            Vals.AtckImm *= 2;
            if (SS >= 0 && SE <= 0) Vals.RiskImm = 4;
            const float G = std::fabs(Wrap(Hv - OB->AtkArc));
            if (G < Pi / 2) Vals.RiskImm += 0.5f - G / (Pi / 2);
        }
    }
}

}  // namespace

bool TCombatant::AssessRisk3(const TMotileDynamics& Opp, const TA3f& SPos, TStepVals& Vals) {
    const TMotileDynamics& Me = *Owner;
    const TA3f& Fwd = Opp.CharMat[2];
    // Where the character will be.
    const TA3f P = PredictedPlace(Me, Opp, Skill);
    Vals.flags = 0;
    Vals.RiskAbs = Vals.RiskImm = Vals.AtckAbs = Vals.AtckImm = 0;
    // From the character to me and to the place.
    TA3f D, V;
    SubVec3To(D, Me.CharPos, P);
    SubVec3To(V, SPos, P);
    D = Flat(D);
    V = Flat(V);
    const float Dist = LengthVec3(V), Cur = LengthVec3(D);
    Vals.OppDst = Dist;
    RiskOfWalkingPast(Me, SPos, P, D, Vals);
    // Standing in the character's reach (a place on the character itself faces it).
    const auto* B = dynamic_cast<const TCombatant*>(Opp.Behaviour.get());
    const bool IsCurOpp = B && B == CurOpp;
    const float R = IsCurOpp ? 0.6f * Me.AtckRng + Opp.AtckRng + 100 : 1.2f * Opp.AtckRng + 100;
    if (Dist < R) {
        float Q = (R - Dist) * 0.01f;
        const float C = Dist > 1e-6f ? DotVec3(V, Fwd) / Dist : 0;
        if (C < 0) Q *= 1 + C;
        Vals.RiskAbs += Q;
    }
    // Too far to strike from.
    if (Dist > Me.AtckRng + 50) Vals.AtckAbs -= (Dist - (Me.AtckRng + 50)) * 0.01f;
    // The headings from the character to me and to the place; the place faces back at it.
    const float Hd = Heading(D), Hv = Heading(V);
    Vals.OppYaw = Hv + Pi;
    // The attack value of the place.
    const float Best = (1 - 0.3f * Skill) * Me.AtckRng;
    const float E = std::fabs(Dist - Best);
    const float OppDef = Opp.Behaviour ? Opp.Behaviour->DefArc : Heading(Fwd);
    if (E >= 160) Vals.AtckImm = 0;
    else Vals.AtckImm = ((160 - E) / 80) * ((160 - E) / 80) + std::fabs(Wrap(Hv - OppDef)) / (Pi / 2) * 0.5f * Skill;
    RiskOfItsStrike(*this, Opp, Skill, Cur, Dist, Hd, Hv, Vals);
    // Falling off at the edge of the character's reach.
    const float M = Opp.AtckRng - (1 - Skill) * 10;
    if (Dist > M) Vals.RiskImm = Dist <= M + 40 ? Vals.RiskImm * (1 - (Dist - M) / 40) : 0;
    // Who strikes first. HitTime's "never" is the largest int: the margin is worked out wide.
    if (IsCurOpp) {
        const int64_t TOpp = CurOpp->HitTime(Hv), TMe = HitTime(Vals.OppYaw);
        const int64_t Margin = std::llround((1 - Skill) * 200) + TOpp - TMe;
        if (Margin > 300) Vals.RiskImm *= 0.25f;
        else if (Margin > 0) Vals.RiskImm *= float(300 - Margin) / 300 * 0.75f + 0.25f;
    }
    // Not the one this fighter fights.
    if (&Opp != Me.Motor.Opponent) {
        Vals.RiskAbs *= 2;
        Vals.AtckImm = 0;
        Vals.AtckAbs = -1000;
    }
    return true;
}

void TCombatant::LimitStepToReach(const TMotileDynamics& Body, const TMotileDynamics& Opp, TA3f& Step) {
    const float Dx = Body.BalanceCnt[0] - Opp.BalanceCnt[0], Dz = Body.BalanceCnt[2] - Opp.BalanceCnt[2];
    const float R = Body.AtckRng;
    const float DD = Dx * Dx + Dz * Dz;
    if (DD <= R * R) return;
    const float A = Step[0] * Step[0] + Step[2] * Step[2];
    const float Bq = 2 * (Dx * Step[0] + Dz * Step[2]);
    const float C = DD - R * R;
    const float Disc = Bq * Bq - 4 * A * C;
    if (A <= 0 || Disc < 0) return;
    const float T = (-Bq - std::sqrt(Disc)) / (2 * A);
    if (T < 0 || T > 1) return;
    const float Nx = Dx + T * Step[0], Nz = Dz + T * Step[2];
    if ((Nx * Dx + Nz * Dz) / std::sqrt((Nx * Nx + Nz * Nz) * DD) >= 0.75f) {
        Step[0] *= T;
        Step[2] *= T;
    }
}

// ====================================================================================================
// Strikes
// ====================================================================================================

float TCombatant::StrikeRecovery() const {
    const TMotileDynamics& B = *Owner;
    const int32_t I = StrikingIndex(B);
    const PMotilePart W = I >= 0 ? B.WeaponA[size_t(I)] : nullptr;
    return W && W->WepVal ? W->WepVal->Rcvr : 0;
}

void TCombatant::StartRightToLeft() {
    TMotileDynamics& B = *Owner;
    // The variant is AttackRtL's own draw (variant 0 when crouching, never the last one again): a
    // second draw here would set LastAttack to a variant that is not played, and AttackRtL, kept
    // only from that one, could repeat the swing just played.
    if (Has(B.Motor.StrikeFlags, SF_Cancelled)) B.CSeq = 3;
    AttackRtL(B, false);
    StrikeStart = Now();
    B.Motor.StrikeSpd = 1;
    StrikeSelect = 0;
    DefineCombatArcs();
}

void TCombatant::StartLeftToRight() {
    TMotileDynamics& B = *Owner;
    if (Has(B.Motor.StrikeFlags, SF_Cancelled)) B.CSeq = 3;
    AttackLtR(B, false);
    StrikeStart = Now();
    StrikeSelect = 0;
    DefineCombatArcs();
}

void TCombatant::StartOverhead(int32_t Delay) {
    Owner->Anim.WepVel = {};
    AttackOvh(*Owner, Delay);
    StrikeSelect = 0;
    DefineCombatArcs();
}

void TCombatant::StartThrust(int32_t Delay) {
    Owner->Anim.WepVel = {};
    AttackThr(*Owner, Delay);
    StabYaw = Heading(Owner->Motor.FaceDir);
    StabPitch = 0;
    StrikeSelect = 0;
    DefineCombatArcs();
}

int32_t TCombatant::PerformAttack2() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    const uint32_t T = Now();
    const float Sw = StrikeRecovery();
    const bool FollowUp = Has(M.StrikeFlags, SF_Cancelled);
    // A strike winding down: only the follow-ups of a cancelled one.
    if (int32_t(T - B.StrikeRec) < 0) {
        if (!FollowUp) return 0;
        if (int32_t(T - (StrikeStart + 300)) < 0) {
            StartOverhead(0);
        } else if (Has(B.Traits.SkillDat, SK_FollowUp)) {
            const int32_t C = int32_t(std::lround(Sw * 100)) + 100;
            if (int32_t(T - (B.StrikeAbr + uint32_t(C))) < 0) {
                M.StrikeSlw = 12.5f / float(C);
            } else if (Has(InputState, IN_Thrust)) {
                StartThrust(10);
            } else if (Has(InputState, IN_Overhead)) {
                StartOverhead(10);
            } else if (StrikeSelect == 2) {
                StartLeftToRight();
            } else {
                StartRightToLeft();
            }
        }
        return 0;
    }
    // A follow-up asked for within 300 ms of the cancelled strike's start is the overhead.
    if (FollowUp && int32_t(T - (StrikeStart + 300)) < 0) {
        StartOverhead(0);
        return 0;
    }
    // Not again before the last strike has been still for a while.
    const int32_t C = int32_t(std::lround(Sw * 300)) + 300;
    if (int32_t(T - (M.StrikeTime + uint32_t(C))) < 0 || M.WepStickCnt >= 1 || B.CSeq == 28) return 0;
    // The strike asked for: the overhead, the thrust, else a swing to the chosen side (none while
    // one is under way).
    if (Has(InputState, IN_Overhead)) {
        if (B.CSeq == 11 || B.CSeq == 12) return 0;
        StartOverhead(0);
        return 3;
    }
    if (Has(InputState, IN_Thrust)) {
        if (B.CSeq == 11) return 0;
        StartThrust(0);
        return 3;
    }
    if (B.CSeq >= 5 && B.CSeq <= 10) return 0;
    B.Anim.WepVel = {};
    if (StrikeSelect == 2) {
        StartLeftToRight();
        return 2;
    }
    StartRightToLeft();
    if (!B.Traits.DelaySwing) StartSwingSound(B, 0.6f + 0.4f * RandomF(), (0.8f + 0.2f * RandomF()) / M.SScale);
    return 1;
}

void TCombatant::CancelAttack() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    const uint32_t T = Now();
    M.StrikeSpd = 1;
    M.StrikeFlags |= SF_Slowed | SF_Cancelled;
    const float W = B.Anim.WepVel[0][3];
    float S = W > 1e-8f ? 1 - std::sqrt(W) * 0.05f : 1;
    S = std::max(S, 0.1f);
    // A weapon without a recovery value (none held) winds down at the slowest rate rather than
    // dividing by nothing.
    const float Sw = StrikeRecovery();
    S = Sw > 1e-6f ? S / Sw * 0.03f : 0.01f;
    S = std::max(S, 0.01f);
    M.StrikeSlw = S;
    const int32_t Wind = int32_t(std::lround(1000 / (S * 80)));
    B.StrikeRec = T + uint32_t(std::max(0, std::min(Wind, StrikeEndTime(B))));
    B.StrikeAbr = T;
}

uint32_t TCombatant::CombatPose() const {
    const TMotileDynamics& B = *Owner;
    if (B.Parrying) return B.IdlePose;
    const TMotileDynamics* O = B.Motor.Opponent;
    const bool Near = O && B.OpntDst <= 350 * O->Scale;
    if (!Near && int32_t(Now() - (B.Motor.StrikeTime + 3000)) >= 0) return 3;
    if (B.BaseStability - 0.05f > B.Stability) return 3;
    return 4;
}

TA3f TCombatant::GetAttackTarget() {
    TA3f T = Owner->OpntPos;
    T[1] = 100;
    return T;
}

void TCombatant::Process_Thrust() {
    TMotileDynamics& B = *Owner;
    const TA3f Target = GetAttackTarget();
    TA3f O, Dir;
    TransformVec3(O, {-15, 20, 0}, B.CharMat);
    SubVec3To(Dir, Target, O);
    NormaliseVec3(Dir);
    constexpr float Rate = 0.03141593f;
    float Yaw = LimitAngle(Heading(Dir), StabYaw, Rate);
    const float Pitch = std::clamp(-std::asin(std::clamp(Dir[1], -1.0f, 1.0f)), StabPitch - Rate, StabPitch + Rate);
    Yaw = Wrap(LimitAngle(Yaw, Heading(B.CharMat[2]), Pi / 4));
    StabYaw = Yaw;
    StabPitch = Pitch;
    B.Motor.FaceDir = {std::cos(Pitch) * std::sin(Yaw), -std::sin(Pitch), std::cos(Pitch) * std::cos(Yaw)};
    MAddVec3To(B.Attack.TargetPos, O, B.Motor.FaceDir, 150);
    B.LookDir = Flat(B.Motor.FaceDir);
    NormaliseVec3(B.LookDir);
}

// ====================================================================================================
// Moving and the path grid
// ====================================================================================================

void TCombatant::StopLocomotion() {
    TMotileDynamics& B = *Owner;
    B.Anim.LockMove = false;
    B.MoveState &= ~uint32_t(MV_Run);   // a run winds down to a walk, which the gait then stops
    PathMove = false;
    MAddVec3To(B.MoveTgt, B.CharPos, B.CharMat[2], B.Motor.MoveRate * 8 + 20);
    GetScenePathFinder(CurSect)->AdjustMoveVector(B.CharPos, B.MoveTgt);
}

void TCombatant::PathInsert() {
    TMotileDynamics& B = *Owner;
    TPathFinder* F = GridPathFinder(CurSect);
    if (!F) return;
    if (Has(B.StatusEx, SX_OnGridStanding | SX_OnGridLying)) PathRemove();
    const TA2i Sz = F->GrdSz;
    PathPos = {int32_t(std::lround(B.CharPos[0] / 30 - 0.5f + float(Sz[0]) / 2)),
               int32_t(std::lround(B.CharPos[2] / 30 - 0.5f + float(Sz[1]) / 2))};
    const bool XIn = PathPos[0] >= 5 && PathPos[0] < Sz[0] - 5, ZIn = PathPos[1] >= 5 && PathPos[1] < Sz[1] - 5;
    if (XIn && ZIn) {
        if (B.MStatus == MS_Dead) {
            F->InsertCharacterS2(PathPos);
            B.StatusEx |= SX_OnGridLying;
        } else {
            F->InsertCharacterS1(PathPos);
            B.StatusEx |= SX_OnGridStanding;
        }
        return;
    }
    // Outside the grid's safe area: the character leaves the scene.
    if (!XIn) PathPos[0] = 8;
    else PathPos[1] = 8;
    if (!Has(B.PCState, PS_BodyRemoved)) {
        RemoveFromRoom();
        B.PCState |= PS_BodyRemoved;
        TScene* Scene = B.CObj && B.CObj->Sector ? B.CObj->Sector->Scene : nullptr;
        if (Scene) Scene->RemoveNode(B.CObj, RM_DeleteWhenFree);
    }
    if (OverflowReports.fetch_add(1) == 0) {
        const std::string Name = B.CObj ? CStrToPChar(B.CObj->Name) : std::string();
        ReportMessage(MK_Error, "Error", (XIn ? "Character position overflow: " : "Character position overflow.") + Name);
    }
}

void TCombatant::PathRemove() {
    TMotileDynamics& B = *Owner;
    if (!B.StatusEx) return;
    TPathFinder* F = GridPathFinder(CurSect);
    if (Has(B.StatusEx, SX_OnGridStanding)) {
        if (F && PathPos[0] > 0) F->RemCharacterS1(PathPos);
        B.StatusEx &= ~uint32_t(SX_OnGridStanding);
    } else if (Has(B.StatusEx, SX_OnGridLying)) {
        if (F && PathPos[0] > 0) F->RemCharacterS2(PathPos);
        B.StatusEx &= ~uint32_t(SX_OnGridLying);
    }
}

// ====================================================================================================
// Rooms
// ====================================================================================================

void TCombatant::UnlinkFromRoom() {
    TMotileDynamics& B = *Owner;
    TCharacterRooms* Rooms = SectorRooms(CurSect);
    if (B.RoomPrv) B.RoomPrv->RoomNxt = B.RoomNxt;
    else if (Rooms && CRoom >= 0 && CRoom < Rooms->Rooms() && Rooms->FirstChar(CRoom) == &B) Rooms->FirstChar(CRoom) = B.RoomNxt;
    if (B.RoomNxt) B.RoomNxt->RoomPrv = B.RoomPrv;
    B.RoomNxt = B.RoomPrv = nullptr;
}

void TCombatant::UpdateRoom() {
    TMotileDynamics& B = *Owner;
    TCharacterRooms* Rooms = SectorRooms(CurSect);
    if (!Rooms) return;
    const TA2i Ext = CurSect->GridExt;
    // Column and row each inside the grid: a character beside the grid is in no row's room.
    const int32_t X = int32_t(std::floor(B.CharPos[0] / 600)) + Ext[0] / 2;
    const int32_t Z = int32_t(std::floor(B.CharPos[2] / 600)) + Ext[1] / 2;
    if (X < 0 || Z < 0 || X >= Ext[0] || Z >= Ext[1]) return;
    const int32_t R = Rooms->RoomOfCell(X + Z * Ext[0]);
    if (R <= 0 || R > Rooms->Rooms()) {
        RemoveFromRoom();
        return;
    }
    if (R == CRoom + 1) return;
    if (CRoom >= 0) UnlinkFromRoom();
    PMotileDynamics& Head = Rooms->FirstChar(R - 1);
    B.RoomNxt = Head;
    B.RoomPrv = nullptr;
    if (Head) Head->RoomPrv = &B;
    Head = &B;
    LastRoom = CRoom;
    CRoom = R - 1;
}

void TCombatant::RemoveFromRoom() {
    if (CRoom < 0) return;
    UnlinkFromRoom();
    CRoom = -1;
}

void TCombatant::GetLocalChars() {
    TCharacterRooms* Rooms = SectorRooms(CurSect);
    if (!Rooms) return GetOpenGroundChars();
    if (CRoom < 0 || CRoom >= Rooms->Rooms()) return;
    LclChars = 0;
    auto AddRoom = [&](int32_t Room, bool SkipOwn) {
        for (PMotileDynamics C = Rooms->FirstChar(Room); C && LclChars < MaxLocalChars; C = C->RoomNxt)
            if (!SkipOwn || C != Owner) LclChar[size_t(LclChars++)] = C;
    };
    AddRoom(CRoom, true);
    for (int32_t I = 0; I < Rooms->RoomConnections(CRoom) && LclChars < MaxLocalChars; ++I) {
        const int32_t R = Rooms->ConnectedRoom(CRoom, I);
        if (R >= 0 && R < Rooms->Rooms()) AddRoom(R, false);
    }
}

// Open ground is one room: the characters near are the simulation's other bodies within
// OpenGroundReach, the nearest when there are more than the list holds. (Without this a level with
// no grid, an open arena, gave its fighters nobody to see.)
void TCombatant::GetOpenGroundChars() {
    TMotileDynamics& B = *Owner;
    LclChars = 0;
    if (!B.ParentSim) return;
    struct TNear {
        float D2;
        PMotileDynamics C;
    };
    std::array<TNear, 64> Near{};
    size_t N = 0;
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        for (PTetraRBD P : B.ParentSim->SimMotiles) {
            auto* C = dynamic_cast<PMotileDynamics>(P);
            if (!C || C == &B || N == Near.size()) continue;
            const float Dx = C->CharPos[0] - B.CharPos[0], Dz = C->CharPos[2] - B.CharPos[2];
            const float D2 = Dx * Dx + Dz * Dz;
            if (D2 <= OpenGroundReach * OpenGroundReach) Near[N++] = {D2, C};
        }
    }
    const auto End = Near.begin() + std::ptrdiff_t(N);
    if (N > size_t(MaxLocalChars)) {
        std::nth_element(Near.begin(), Near.begin() + MaxLocalChars, End, [](const TNear& A, const TNear& Z) { return A.D2 < Z.D2; });
        N = size_t(MaxLocalChars);
    }
    for (size_t I = 0; I < N; ++I) LclChar[size_t(LclChars++)] = Near[I].C;
}

bool TCombatant::CheckImmediatePath() {
    const TMotileDynamics& B = *Owner;
    const TA2f A{B.CharPos[0], B.CharPos[2]}, D{PathDir[0], PathDir[2]};
    for (int32_t I = 0; I < LclChars; ++I) {
        const PMotileDynamics C = LclChar[size_t(I)];
        if (!C || C == StopChar || C->MStatus == MS_Dead) continue;
        if (PointNearPathSegment(A, D, {C->CharPos[0], C->CharPos[2]})) {
            StopChar = C;
            StopCharCount = 160;
            return true;
        }
    }
    return false;
}

// The root step's hooks a fighter's behaviour answers (declared with the motor state).
void TMotorHooks::StopLocomotion(TMotileDynamics& B) {
    if (auto* C = dynamic_cast<TCombatant*>(B.Behaviour.get())) C->StopLocomotion();
}
void TMotorHooks::RemoveFromRoom(TMotileDynamics& B) {
    if (auto* C = dynamic_cast<TCombatant*>(B.Behaviour.get())) C->RemoveFromRoom();
}
