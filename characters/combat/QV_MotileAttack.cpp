/*
 * Runs a body's strikes and parries from one simulation step to the next. Starting a strike picks
 * a sequence, plays it and resets the strike state; ProcessAttack then reads the sequence's
 * progress to set the speed, arm the weapons, chain the next swing and drive the sounds. On the
 * defending side, DoParry2 decides whether the opponent's strike is to be met, DoBlock3 aims a
 * parry link at the meeting point, and StopParry undoes both. The halves share Motor.StrikeFlags,
 * Attack.ParriedAttack and the striking and parrying bits of the parts, while the opponent is only
 * read.
 */
#include "characters/combat/QV_MotileAttack.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_MotileAttackSounds.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_MotileMaths.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/body/QV_WeaponValues.h"
#include "core/maths/LM_Random.h"
#include "physics/simulation/LM_Dynamics_Sim.h"

using namespace MotileMaths;

namespace {

// The signed difference keeps the order right when the 32-bit clock wraps: Now = 5 and T =
// 0xFFFFFFFB differ by 10, so Now is later. Equal times give false.
bool After(uint32_t Now, uint32_t T) { return int32_t(Now - T) > 0; }

// StartSwing builds these numbers: 5..7 right to left, 8..10 left to right. The thrust and the
// overhead (12) are not swings.
bool Swing(int32_t Seq) { return Seq >= 5 && Seq <= 10; }

float WrapAngle(float A) {
    while (A > Pi) A -= 2 * Pi;
    while (A < -Pi) A += 2 * Pi;
    return A;
}

// The values of the weapon a strike is timed by: the striking weapon's, else the first weapon's;
// a body without weapons strikes with the neutral ones (speed 1, no variation, no delay).
const TWeaponVals& StrikeVals(const TMotileDynamics& B) {
    // Built once and returned by reference. ActBalnc stays 0, which makes the swing speed
    // constant, and SwngGain stays 0, which makes the swing sound silent.
    static const TWeaponVals Neutral = [] {
        TWeaponVals V;
        V.Spd = 1;
        V.Trn = 1;
        V.SwngPtch = 1;
        return V;
    }();
    // The reference is to the part's own block, so a caller that holds it keeps the values of the
    // weapon found here even if B.Weapon changes later in the step.
    if (B.Weapon && B.Weapon->WepVal) return *B.Weapon->WepVal;
    for (int32_t I = 0; I < std::min(B.Weapons, 2); ++I) {
        const PMotilePart W = B.WeaponA[size_t(I)];
        if (W && W->WepVal) return *W->WepVal;
    }
    return Neutral;
}

// Null for a slot that is not held, so loops over slots 0 and 1 need no check of the weapon count,
// provided they accept null.
PMotilePart WeaponAt(const TMotileDynamics& B, int32_t I) {
    return I >= 0 && I < std::min(B.Weapons, 2) ? B.WeaponA[size_t(I)] : nullptr;
}
// Fists (52 = 0x34) and claws (53 = 0x35) have the 0x20 bit; two weapons (19 = 0x13) have only the
// each-hand bit 0x10.
bool Unarmed(const TMotileDynamics& B) { return (B.WieldType & WT_UnarmedBit) != 0; }
// Two weapons, fists and claws: each hand strikes on its own.
bool EachHand(const TMotileDynamics& B) { return (B.WieldType & WT_EachHandBit) != 0; }

void SetStriking(PMotilePart W, bool On) {
    if (!W) return;
    if (On) W->PCFlags |= PCF_Striking;
    else W->PCFlags &= ~uint32_t(PCF_Striking);
}
// Clears the parts' striking bits but leaves SF_Armed alone. While that flag stands,
// TakeOverAndArm does not arm the weapons again.
void DisarmAll(TMotileDynamics& B) {
    for (int32_t I = 0; I < 2; ++I) SetStriking(WeaponAt(B, I), false);
}

// The link of P at Index, when P has it.
TRBLink* LinkOf(PMotilePart P, int32_t Index) {
    if (!P || Index < 0 || Index >= int32_t(P->Link.size())) return nullptr;
    return &P->Link[size_t(Index)];
}
// Replaces all the link's flags, not just one bit; DoBlock3 writes them afresh when it aims the
// link again.
void ReleaseParryLink(PMotilePart P) {
    if (TRBLink* L = P ? LinkOf(P, P->IKLink) : nullptr) L->Flags = LF_Disabled;
}

// Marks the hand and the part it hangs from. The body itself is skipped, since it can be the
// parent and must not be flagged as a parrying limb.
void SetParryingFlag(TMotileDynamics& B, PMotilePart Hand, bool On) {
    if (!Hand) return;
    for (TTetraRBD* P : {static_cast<TTetraRBD*>(Hand), Hand->ParentRB}) {
        if (!P || P == &B) continue;
        if (On) P->PCFlags |= PCF_Parrying;
        else P->PCFlags &= ~PCF_Parrying;
    }
}

// Giant claws strike with heavy fists: both hands at a quarter of their own inverse mass.
void HeavyClaws(TMotileDynamics& B) {
    // Computed from OrgMass and not from the present IMass, so calling it at each strike does not
    // compound the factor. A quarter of the inverse mass acts as four times the mass.
    if (!B.GiantClaw) return;
    for (PMotilePart H : B.Hand)
        if (H) H->IMass = 0.25f * H->OrgMass;
}

// The swing a body starts to meet the opponent's strike where its parry pose would: poses 20 and 21
// give X, 22 gives 0, 23 and 24 give Y; -1 when the opponent is not striking.
int32_t Riposte(const TMotileDynamics& B, int32_t X, int32_t Y) {
    const TMotileDynamics* O = B.Motor.Opponent;
    if (!O || O->MStatus != MS_Attacking) return -1;
    switch (GetParryPose(B, *O)) {
        case 20:
        case 21: return X;
        case 22: return 0;
        case 23:
        case 24: return Y;
        default: return -1;
    }
}

// With ParryTime 1000 this holds up to 1499 and fails at 1500. DoParry2 renews ParryTime on each
// step of a parry, so the window runs from the parry's last step.
bool RecentParry(const TMotileDynamics& B) {
    return B.Attack.Parried && int32_t(SimNow(B) - (B.Attack.ParryTime + 500)) < 0;
}

// Variant and parried attack of a swing start (RtL: right to left); -1 for the variant: drawn.
void SwingVariant(const TMotileDynamics& B, bool RtL, bool Chained, int32_t& Variant, int32_t& Parried) {
    const TAttackState& A = B.Attack;
    const uint32_t Skill = B.Traits.SkillDat;
    const TMotileDynamics* O = B.Motor.Opponent;
    Variant = -1;
    Parried = -1;
    // A crouching body has one swing per direction, whatever it wields or has just parried.
    if (B.Crouch > 0) {
        Variant = 0;
    } else if (B.Motor.HandEquipSet == 3) {
        // SK_ShieldSecond allows a riposte in any swing, SK_ShieldCounter only in one that is not
        // chained. Parried is set only for a real riposte; a variant taken from a recent parry
        // leaves it at -1, so StartSwing then drops the guard.
        if ((Skill & SK_ShieldSecond) || ((Skill & SK_ShieldCounter) && !Chained)) Variant = Riposte(B, 2, 1);
        if (Variant < 0) {
            if (RecentParry(B)) {
                switch (A.LastParryPose) {
                    case 20:
                    case 21: Variant = 2; break;
                    case 22: Variant = 0; break;
                    case 23:
                    case 24: Variant = 1; break;
                    default: break;
                }
            }
        } else if (O) {
            Parried = O->CSeq;
        }
    } else if (B.WieldType == WT_TwoWeapons) {
        // Two weapons riposte without any skill. After a recent parry only the poses of one side
        // count: a right-to-left swing follows 20, 22 and 23, the other 21, 22 and 24; a remaining
        // pose leaves the variant to be drawn.
        Variant = Riposte(B, 1, 2);
        if (Variant < 0) {
            if (RecentParry(B)) {
                const int32_t P = A.LastParryPose;
                if (P == (RtL ? 20 : 21)) Variant = 1;
                else if (P == 22) Variant = 0;
                else if (P == (RtL ? 23 : 24)) Variant = 2;
            }
        } else if (O) {
            Parried = O->CSeq;
        }
    }
}

// Starts Seq over Delay ms; the weapons striking now keep striking when Keep (a chained swing).
void StartStrike(TMotileDynamics& B, int32_t Seq, int32_t Delay, bool Keep) {
    std::array<bool, 2> Was{};
    // The striking bits are read before the new sequence starts and put back after it, so a
    // chained swing keeps them whatever starting a sequence does to them.
    for (int32_t I = 0; I < 2; ++I) Was[size_t(I)] = WeaponAt(B, I) && (WeaponAt(B, I)->PCFlags & PCF_Striking);
    PlayBodySequence(B, Seq, std::max(0, Delay), true);
    if (Keep)
        for (int32_t I = 0; I < 2; ++I)
            if (Was[size_t(I)]) SetStriking(WeaponAt(B, I), true);
}

void StartSwing(TMotileDynamics& B, bool Chain, bool RtL) {
    TAttackState& A = B.Attack;
    TMotorState& M = B.Motor;
    HeavyClaws(B);
    // A chain request counts only while the opposite swing is playing; otherwise the swing starts
    // afresh, with a new weapon and new flags.
    const bool Chained = Chain && (RtL ? SwingsLeftToRight(B.CSeq) : SwingsRightToLeft(B.CSeq));
    int32_t Variant, Parried;
    SwingVariant(B, RtL, Chained, Variant, Parried);
    // Each direction remembers its own last variant, so the rule against repeats holds per
    // direction. A variant set by a riposte, a recent parry or crouching is not drawn and may
    // repeat.
    int32_t& Last = RtL ? A.LastAttack : A.LastCombo;
    if (Variant < 0) {
        // Never the same swing twice in a row.
        do {
            Variant = RandomI(3);
        } while (Variant == Last);
    }
    Last = Variant;
    const TWeaponVals& V = StrikeVals(B);
    const int32_t Seq = (RtL ? 5 : 8) + Variant;
    if (Chained) {
        // Stored before StartStrike replaces the sequence: OpponentStrike reports this earlier
        // swing for as long as SF_Chained is set.
        A.ChainStrike = B.CSeq;
        StartStrike(B, Seq, int32_t(std::lround(3 * V.ActBalnc)), true);
        M.StrikeFlags |= SF_Chained;
    } else {
        // A left-to-right opening blends in over 0.6 * (20 - ActDelay): an ActDelay of 10 gives 6,
        // while 30 gives -6, which StartStrike raises to 0.
        const int32_t Delay = RtL ? 0 : int32_t(std::lround(0.6f * float(20 - V.ActDelay)));
        StartStrike(B, Seq, Delay, false);
        B.Weapon = WeaponAt(B, !RtL && EachHand(B) ? 1 : 0);
        M.StrikeFlags = (B.Traits.SkillDat & SK_TrainedStrikes) ? 0u : uint32_t(SF_Untrained);
    }
    // Must come before the next assignment, because StopParry sets ParriedAttack to -1. A riposte
    // keeps its parry up.
    if (B.Parrying && Parried < 0) StopParry(B);
    A.ParriedAttack = Parried;
    M.StrikeSpd = 1;
    M.StrikeSlw = 0;
}

void StartOther(TMotileDynamics& B, int32_t Seq, int32_t Delay) {
    TMotorState& M = B.Motor;
    if (B.Parrying) StopParry(B);
    if (Seq == 12) HeavyClaws(B);
    B.Weapon = WeaponAt(B, 0);
    StartStrike(B, Seq, Delay, false);
    B.Attack.ParriedAttack = -1;
    const TMotileDynamics* O = M.Opponent;
    // A shield with SK_ShieldCounter or a second weapon can strike while guarding. ParriedAttack
    // is set only if the opponent's strike would be met in pose 20 or 23, or in 22 for sequence
    // 11; KeepCounterGuard then holds the guard during the strike.
    const bool Counters = (M.HandEquipSet == 3 && (B.Traits.SkillDat & SK_ShieldCounter)) || B.WieldType == WT_TwoWeapons;
    if (Counters && O && O->MStatus == MS_Attacking) {
        const int32_t P = GetParryPose(B, *O);
        if (P == 20 || P == 23 || (Seq == 11 && P == 22)) B.Attack.ParriedAttack = O->CSeq;
    }
    M.StrikeFlags = 0;
    M.StrikeSpd = 1;
    M.StrikeSlw = 0;
}

// The strike sequence of the opponent a parry answers: the swing a chained swing came from.
int32_t OpponentStrike(const TMotileDynamics& O) {
    // Early in a chained swing the weapon is still finishing the one before, and that is the
    // stroke to be met. Past a quarter TakeOverAndArm drops SF_Chained and the new sequence
    // counts.
    return (O.Motor.StrikeFlags & SF_Chained) ? O.Attack.ChainStrike : O.CSeq;
}

// The expected heights of the opponent's strike on its right (first) and left side, by sequence.
bool ParryHeights(int32_t S, float& First, float& Second) {
    static constexpr float Table[8][2] = {{-20, -20}, {40, -80}, {-60, 20}, {-20, -20},
                                         {-20, 50},  {20, -60}, {0, 0},    {0, 0}};
    // Row S - 5 of the table, so sequence 6 gives 40 and -80. On false the two heights are left
    // unset and must not be read.
    if (S < 5 || S > 12) return false;
    First = Table[S - 5][0];
    Second = Table[S - 5][1];
    return true;
}

void SetLegGroupBits(TMotileDynamics& B, uint32_t Bits) {
    for (PMotilePart P : B.Part)
        if (P && P != &B && P->LowerBody()) P->GColBits = Bits;
}

TA3f Normalised(TA3f V) {
    // A vector too short to have a direction becomes zero, so products with it vanish instead of
    // turning into NaN.
    const float L = LengthVec3(V);
    if (L > 1e-8f) ScaleVec3(V, 1 / L);
    else V = {0, 0, 0};
    return V;
}

}  // namespace

// ==================================================================================================
// Starting strikes
// ==================================================================================================

void AttackRtL(TMotileDynamics& B, bool Chain) { StartSwing(B, Chain, true); }
void AttackLtR(TMotileDynamics& B, bool Chain) { StartSwing(B, Chain, false); }
void AttackOvh(TMotileDynamics& B, int32_t Delay) { StartOther(B, 12, Delay); }
void AttackThr(TMotileDynamics& B, int32_t Delay) { StartOther(B, SEQ_Thrust, Delay); }

bool RemiseAttack(TMotileDynamics& B) {
    // Reverses the swing being played. The thrust and the overhead have no opposite, so they
    // return false, as does a strike marked SF_NoRemise.
    if (B.Motor.StrikeFlags & SF_NoRemise) return false;
    if (SwingsRightToLeft(B.CSeq)) {
        AttackLtR(B, true);
        return true;
    }
    if (SwingsLeftToRight(B.CSeq)) {
        AttackRtL(B, true);
        return true;
    }
    return false;
}

// ==================================================================================================
// The strike's steps
// ==================================================================================================

namespace {

// A counter: a shield or a second weapon keeps guarding against the strike it answers.
void KeepCounterGuard(TMotileDynamics& B, float P, int32_t Seq) {
    TMotorState& M = B.Motor;
    TAttackState& A = B.Attack;
    const TMotileDynamics* O = M.Opponent;
    // The guard is kept only while the opponent still plays the sequence recorded at the start.
    // Once it changes, this step neither aims the guard nor drops it.
    if (O && A.ParriedAttack >= 0 && A.ParriedAttack == O->CSeq) {
        if (M.HandEquipSet == 3) {
            // Without SK_ShieldSecond the shield guards only up to 0.3, the progress at which a
            // swing arms its weapon.
            if ((B.Traits.SkillDat & SK_ShieldSecond) || P < 0.3f) DoBlock3(B);
            else StopParry(B);
        } else if (B.WieldType == WT_TwoWeapons) {
            DoBlock3(B);
            // The hand that is not striking guards: a left-to-right swing strikes with slot 1,
            // leaving hand 0, and the others leave hand 1.
            SetParryingFlag(B, B.Hand[SwingsLeftToRight(Seq) ? 0 : 1], true);
        }
    }
}

// The weapons' striking points are tracked inside the window.
void TrackStrikingPoints(TMotileDynamics& B, float P, int32_t Seq) {
    TMotorState& M = B.Motor;
    // A chained swing is tracked below 0.25, while the earlier stroke runs out, and again above
    // 0.3. In between the velocity is zeroed, so the new stroke starts from rest.
    const bool Window = P > 0.3f || (Swing(Seq) && (M.StrikeFlags & (SF_Chained | SF_TakenOver)) && P < 0.25f);
    for (int32_t I = 0; I < 2; ++I) {
        TA4f& Vel = B.Anim.WepVel[size_t(I)];
        const PMotilePart W = WeaponAt(B, I);
        if (!Window || !W) {
            Vel = {0, 0, 0, 0};
            continue;
        }
        const TA3f U = W->GetVelocity(B.WepVCs[size_t(I)]);
        // Moves a tenth of the way to the measured velocity each step, which smooths out jitter:
        // from 0 towards a steady 10 it goes 1, 1.9, 2.71.
        for (int K = 0; K < 3; ++K) Vel[size_t(K)] += 0.1f * (U[size_t(K)] - Vel[size_t(K)]);
        // The fourth component holds the squared speed, which FollowSwingSound reads.
        Vel[3] = Vel[0] * Vel[0] + Vel[1] * Vel[1] + Vel[2] * Vel[2];
        if (B.WieldType == WT_Fists && (W->PCFlags & PCF_Striking) && P < 0.9f) {
            TA3f D = M.InputDir;
            // The push along InputDir peaks in mid-strike: a factor of 10 at progress 0.5, 6 at
            // 0.3 and 2 at 0.9.
            ScaleVec3(D, (1 - 2 * std::fabs(P - 0.5f)) * 10);
            W->SatisfyDelta(D, B.WepVCs[size_t(I)], false);
        }
    }
}

// A chained swing takes over past a quarter; the thrust and the overhead stop striking near their
// end; past the arming point the weapons strike.
void TakeOverAndArm(TMotileDynamics& B, float P, int32_t Seq) {
    TMotorState& M = B.Motor;
    // A chained swing takes over past a quarter.
    if ((M.StrikeFlags & SF_Chained) && P > 0.25f) {
        // An assignment, not an OR: it also drops SF_Armed, so the arming below can run once more,
        // past 0.3, for the new swing's weapon.
        M.StrikeFlags = SF_TakenOver;
        DisarmAll(B);
    }
    // The thrust and the overhead stop striking near their end.
    if ((Seq == 12 && P > (Unarmed(B) ? 0.9f : 0.8f)) || (Seq == SEQ_Thrust && P > 0.8f)) DisarmAll(B);
    // Arming.
    const float Arm = Seq == 12 ? 0.5f : 0.3f;
    // SF_Armed lets this happen once per strike; otherwise weapons disarmed near the end of a
    // thrust or overhead would be armed again on the next step.
    if (P > Arm && !(M.StrikeFlags & SF_Armed)) {
        M.StrikeFlags |= SF_Armed;
        if (EachHand(B)) {
            int32_t I = 0;
            if (Seq == 12) {
                if (B.WieldType == WT_Claws) SetStriking(WeaponAt(B, 1), true);
            } else if (!(Seq < 8 || Seq == SEQ_Thrust)) {
                I = 1;
            }
            SetStriking(WeaponAt(B, I), true);
            // B.Weapon follows the hand that now strikes. StrikeVals times the strike by it, and
            // an opponent's DoBlock3 aims at it.
            B.Weapon = WeaponAt(B, I);
        } else {
            for (int32_t I = 0; I < 2; ++I) SetStriking(WeaponAt(B, I), true);
        }
    }
}

// A grunt, now and then, as the strike gets going (O: the opponent as the step began).
void GruntNowAndThen(TMotileDynamics& B, const TMotileDynamics* O, float Prog) {
    TAttackState& A = B.Attack;
    if (O && B.Traits.GruntSound.Named()) {
        if (Prog >= 0.25f) {
            // SoundPlayed is cleared below a quarter and set above it, so the draw is made once
            // per strike and not on each step.
            if (!A.SoundPlayed) {
                A.SoundPlayed = true;
                const int32_t Odds = B.DashState >= 2 ? 2 : 1;
                if (RandomI(int32_t(A.GruntChance)) < Odds) {
                    // A grunt makes the next one less likely and each silent strike makes it
                    // likelier again: with GruntFreq 3, a GruntChance of 4 rises to 7 and is back
                    // at 4 after three silent strikes.
                    A.GruntChance += float(B.Traits.GruntFreq);
                    const float Pitch = B.Traits.VoicePitch * (1 + 0.05f * B.Stamina) *
                                        (B.Scale > 1.3f ? 0.8f + 0.3f * RandomF() : 0.9f + 0.1f * RandomF());
                    Hooks(B).VoiceEffect(B, 3, Pitch, (0.1f + 0.1f * RandomF()) * B.Traits.VoiceGain);
                } else {
                    A.GruntChance -= 1;
                }
            }
        } else {
            A.SoundPlayed = false;
        }
    }
}

// The swing sound follows the striking weapon's speed, fading out over the last fifth.
void FollowSwingSound(TMotileDynamics& B, const TWeaponVals& V, float Prog) {
    TMotorState& M = B.Motor;
    TAttackState& A = B.Attack;
    if (Prog < 0.2f) {
        A.Sound2Played = false;
        A.SwingGain = 0;
        A.SwingPitch = 0.4f * V.SwngPtch;
    } else if (!A.Sound2Played) {
        // The sound starts silent on the first step at or past 0.2; later steps only drive its
        // gain and pitch.
        A.Sound2Played = true;
        A.SwingGain = 0;
        A.SwingPitch = 0.4f * V.SwngPtch;
        StartSwingSound(B, A.SwingGain, A.SwingPitch);
    } else {
        const int32_t Row = SwingsLeftToRight(B.CSeq) && EachHand(B) ? 1 : 0;
        float H = B.Anim.WepVel[size_t(Row)][3];
        // The fade scales the squared speed, so the loudness falls with its root: at 0.9 the
        // factor is 0.5.
        if (Prog > 0.8f) H *= std::max(0.0f, (1 - Prog) / 0.2f);
        const float L = H * M.StrikeSpd + 0.1f;
        // The root turns the squared speed back into a speed. With L = 400 it is 20, giving a gain
        // of 0.1 * SwngGain and a pitch of 1.4 * SwngPtch. The 0.1 added to L keeps a faint sound
        // when the weapon is at rest.
        A.SwingGain = 0.005f * std::sqrt(L) * V.SwngGain;
        A.SwingPitch = (0.05f * std::sqrt(L) + 0.4f) * V.SwngPtch;
        DriveSwingSound(B, A.SwingGain, A.SwingPitch);
    }
}

}  // namespace

void ProcessAttack(TMotileDynamics& B) {
    TMotorState& M = B.Motor;
    const uint32_t Now = SimNow(B);
    const TMotileDynamics* O = M.Opponent;
    // P and Seq are this step's snapshot. The remise below may start another sequence, but the
    // tests of this step still concern the one it began with.
    const float P = B.Anim.AnimProg;
    const int32_t Seq = B.CSeq;
    // The state.
    M.DecompLean = std::max(0.0f, M.DecompLean - 0.02f);
    // Tests the status left by the previous step, so it has to run before MStatus is overwritten.
    if (B.MStatus > 255) SetLegGroupBits(B, 16);
    B.MStatus = MS_Attacking;
    M.StrikeTime = Now;

    KeepCounterGuard(B, P, Seq);
    TrackStrikingPoints(B, P, Seq);

    // The swing's speed: slower at its ends by the weapon's action balance.
    const TWeaponVals& V = StrikeVals(B);
    // The slowing is 0 in mid-swing and 0.833 * 0.75 = 0.62475 at the end. With ActBalnc 0.4 the
    // swing runs at full speed in the middle and at about 0.75 of it near the ends.
    const float Off = std::fabs(P - 0.5f);
    const float K = P <= 0 ? 0.833f : 0.833f * (Off + Off * Off);
    // Rebuilt from BaseSpeed on each step, so the factors applied further down do not pile up.
    B.AnimSpeed = B.BaseSpeed * V.Spd * (1 - V.ActBalnc * K) * 1.125f;
    if (B.Attack.Hasted) B.AnimSpeed *= 0.64f;

    // Has to precede the remise: the remise sets SF_Chained while P is still above 0.85, and the
    // take-over would then end the chain at once.
    TakeOverAndArm(B, P, Seq);
    // The remise.
    if (!(M.StrikeFlags & SF_NoRemise) && P > 0.85f) {
        if (SwingsRightToLeft(Seq)) AttackLtR(B, true);
        else if (SwingsLeftToRight(Seq)) AttackRtL(B, true);
    }
    // A slowed strike winds down and ends at StrikeRec.
    if (M.StrikeFlags & SF_Slowed) {
        // The speed may reach 0, where progress stands still, so a slowed strike is ended by the
        // clock and not by its progress.
        M.StrikeSpd = std::max(0.0f, M.StrikeSpd - M.StrikeSlw);
        if (After(Now, B.StrikeRec)) {
            PlayBodySequence(B, int32_t(B.IdlePose), 2 * V.ActDelay, false);
            B.Anim.SmoothAnimTrans = true;
        }
    }
    B.AnimSpeed *= M.StrikeSpd;

    // Read again, because a remise or the return to the idle pose may have started another
    // sequence since P was taken.
    const float Prog = B.Anim.AnimProg;
    GruntNowAndThen(B, O, Prog);
    FollowSwingSound(B, V, Prog);

    // Every held weapon collides with everything.
    Hooks(B).SetWeaponColBits(B, AllColBits);
}

int32_t StrikeEndTime(const TMotileDynamics& B) {
    const TMCSeqData* Q = B.SeqSet ? B.SeqSet->Sequence(B.CSeq) : nullptr;
    if (!Q || Q->KFT.empty()) return 0;
    const TWeaponVals& V = StrikeVals(B);
    const float P = B.Anim.AnimProg, Bal = V.ActBalnc, Off = std::fabs(P - 0.5f);
    // Estimates the milliseconds left from the mean speed factor, using the curve of
    // ProcessAttack: Ap is the factor now, Bp the one at the end, and mid-swing counts as 1.
    // Before the middle, the stretches up to 0.5 and after it are averaged by length. At P = 0
    // with ActBalnc 0.4, Ap and Bp are 0.75 and C is 0.875.
    const float Ap = 1 - 0.833f * (Off + Off * Off) * Bal;
    const float Bp = 1 - 0.62475f * Bal;
    const float C = P >= 0.5f ? (Ap + Bp) / 2 : ((0.5f - P) * (Ap + 1) + 0.5f * (Bp + 1)) / (1 - P) / 2;
    const float Rate = V.Spd * C * 1.125f * B.BaseSpeed * 80;
    // Written as a negation so that a NaN rate is caught as well as zero or a negative one.
    if (!(Rate > 0)) return 0;
    return std::max(0, int32_t(std::lround((1 - P) * Q->KFT.back() / Rate * 1000)));
}

void ProcessStab(TMotileDynamics& B) {
    const float P = B.Anim.AnimProg;
    const PMotilePart W = WeaponAt(B, 0);
    // Leaving before 0.2 also keeps the base of the power below from being negative, which would
    // give NaN.
    if (P < 0.2f || (B.Motor.StrikeFlags & SF_Clashed) || !W) return;
    TA3f Org;
    TransformVec3(Org, {-15, 10, 0}, B.CharMat);
    TA3f Line;
    SubVec3To(Line, B.Attack.TargetPos, Org);
    const TA3f N = Normalised(Line);
    const bool Long = B.WieldType == WT_TwoHanded || B.WieldType == WT_Polearm;
    const float Onset = Long ? 0.4f : 0.35f, Push = Long ? 10.0f : 5.0f;
    // Rises steeply and then levels off: 0 at 0.2, about 0.79 at 0.3 and 0.98 at 1, so the weapon
    // is drawn to the line almost at once.
    const float Wt = std::pow(P - 0.2f, 0.1f);
    const bool Lunge = P > Onset && P < 0.9f;
    // The correction that puts Q on the line from Org to the target.
    auto ToLine = [&](const TA3f& Q) {
        TA3f D;
        SubVec3To(D, Q, Org);
        TA3f On = Org;
        // Steps from Org along N to the point of the line nearest Q. The correction is the way
        // there, scaled by Wt.
        MAddVec3(On, N, DotVec3(D, N));
        TA3f C;
        SubVec3To(C, On, Q);
        ScaleVec3(C, Wt);
        return C;
    };
    TA3f C = ToLine(TetraPoint(W->CrPoint, B.WeaponPointCs));
    if (Lunge) MAddVec3(C, N, 20 * (Wt + 1));
    W->SatisfyDelta(C, B.WeaponPointCs, false);
    const PMotilePart H = B.Hand[Long ? 1 : 0];
    if (!H) return;
    TA3f Ch = ToLine(TetraPoint(H->CrPoint, H->SpCoef));
    // The hand's push dies away with the square of what is left: for a long weapon at 0.5 it is
    // 0.25 * 1.89 * 10, about 4.7.
    if (Lunge) MAddVec3(Ch, N, (1 - P) * (1 - P) * (Wt + 1) * Push);
    H->SatisfyDelta(Ch, H->SpCoef, false);
}

void ProcessWepStick(TMotileDynamics& B) {
    int32_t& Count = B.Motor.WepStickCnt;
    Count = std::max(0, Count - 1);
    for (int32_t I = 0; I < 2; ++I) {
        const PMotilePart W = WeaponAt(B, I);
        TRBLink* L = W ? LinkOf(W, W->IkLink2) : nullptr;
        if (!L || (L->Flags & LF_Disabled)) continue;
        // The hold weakens evenly as the count runs down: a count of 50 becomes 49 and gives 0.49.
        // At 0 the link is disabled, and links already disabled are left alone.
        if (Count > 0) L->Str = float(Count) / 100;
        else L->Flags = LF_Disabled;
    }
}

// ==================================================================================================
// Parries
// ==================================================================================================

float ParryReach(float H) {
    if (H < 80) return 1;
    if (H > 250) return 0;
    // Falls in a straight line between the two limits: at 165 it is 1 - 85 / 170 = 0.5.
    return 1 - (H - 80) / 170;
}

int32_t GetParryPose(const TMotileDynamics& B, const TMotileDynamics& O) {
    const int32_t S = OpponentStrike(O);
    TA3f D;
    // A stepping body is taken to be at its step's target, so the pose suits where the two will
    // stand.
    SubVec3To(D, B.Stepping ? B.MoveTgt : B.BalanceCnt, O.Stepping ? O.MoveTgt : O.BalanceCnt);
    // 0.5 means straight ahead of the opponent, and 0 and 1 a quarter turn to either side. Without
    // the wrap, headings either side of the Pi seam would look almost a full turn apart.
    const float X = WrapAngle(Heading(D) - Heading(O.Motor.FaceDir)) / Pi + 0.5f;
    float First, Second;
    if (!ParryHeights(S, First, Second)) return -1;
    // Blends the two side heights: sequence 6 at X = 0.25 gives 0.75 * 40 - 0.25 * 80 = 10. If
    // this body's centre is 15 higher than the opponent's, Y becomes -5 and the pose changes from
    // 20 to 23.
    float Y = X < 0 ? First : X > 1 ? Second : (1 - X) * First + X * Second;
    Y -= D[1];
    if (SwingsRightToLeft(S)) return Y > 0 ? 20 : 23;
    if (SwingsLeftToRight(S)) return Y > 0 ? 21 : 24;
    if (S == SEQ_Thrust) return X >= 0 ? 21 : 20;
    return 22;
}

int32_t SelectParryPose(TMotileDynamics& B, const TMotileDynamics& O) {
    const int32_t S = OpponentStrike(O);
    // The pose is chosen once per strike; -1 tells DoParry2 to keep it, so it does not flicker as
    // the bodies move.
    if (B.IdlePose >= uint32_t(SEQ_FirstParry) && B.IdlePose <= uint32_t(SEQ_LastParry) && B.Attack.ParriedAttack == S)
        return -1;
    B.Attack.ParriedAttack = S;
    B.Attack.LastParryPose = GetParryPose(B, O);
    return B.Attack.LastParryPose;
}

// True means the guard stands, even if no link is aimed: bare hands only take the pose. On false
// DoParry2 gives up the parry.
bool DoBlock3(TMotileDynamics& B) {
    TAttackState& A = B.Attack;
    A.BlockSpd = 1;
    if (Unarmed(B)) return true;
    const TMotileDynamics* O = B.Motor.Opponent;
    if (!O) return false;
    if (O->Motor.StrikeFlags & SF_Clashed) {
        StopParry(B);
        return false;
    }
    const PMotilePart OW = O->Weapon;
    const PMotilePart Limb = WeaponAt(B, B.MStatus == MS_Attacking && !SwingsLeftToRight(B.CSeq) && B.Weapons > 1 ? 1 : 0);
    // Nothing to aim at, or nothing to aim with.
    if (!OW || (!Limb && !B.Shield)) return false;
    const int32_t S = OpponentStrike(*O);
    // How far along the opponent's weapon it will meet this body.
    TA3f Apart;
    SubVec3To(Apart, B.BalanceCnt, O->BalanceCnt);
    const float R = LengthVec3(Apart) - 20;
    const float L = OW->WepVal ? OW->WepVal->WepLen : 0;
    // Beyond the opponent's range the blow is met 20 short of the tip, and nearer in it slides
    // towards the grip: with L 100, range 150 and R 120 it is 100 - 30 - 20 = 50, never below 0.
    const float Hgt = R > O->AtckRng ? L - 20 : std::max(0.0f, L - (O->AtckRng - R) - 20);
    TA4f Cs;
    CalcTetraCoords(Cs, {0, Hgt, 0}, OW->IDPoint);
    const TA3f P = TetraPoint(OW->CrPoint, Cs);
    TA3f Vel;
    SubVec3To(Vel, P, TetraPoint(OW->PrPoint, Cs));
    if (S != SEQ_Thrust && S != 12) Vel[1] *= 16 * (1 - O->Anim.AnimProg);
    TA3f Out;
    SubVec3To(Out, P, O->BalanceCnt);
    const TA3f Rh = Normalised(Out);
    // Takes out the motion towards or away from the opponent, leaving the sweep around it.
    MAddVec3(Vel, Rh, -DotVec3(Vel, Rh));
    const TA3f Mv = Normalised(Vel);
    // Ahead of the weapon: meet it before it arrives; behind it: it has passed.
    const float Ahead = DotVec3(B.BalanceCnt, Mv) - DotVec3(P, Mv);
    const bool Passed = Ahead < 0;
    // The meeting point stays 60 in front of this body's centre, or 80 for the overhead: 100 ahead
    // moves it by 40 or 20.
    const float E = Passed ? 10.0f : std::max(0.0f, Ahead - (S == 12 ? 80.0f : 60.0f));
    TA3f Point = P;
    MAddVec3(Point, Mv, E);
    const float Rcvr = Limb && Limb->WepVal ? Limb->WepVal->Rcvr : 0;
    // Once the weapon has passed, the links let go, but the result is still true, so the pose is
    // held.
    if (Passed) {
        A.BlockSpd = B.Shield ? B.ShieldSpd * B.ShieldStam : Rcvr * Rcvr;
        ReleaseParryLink(B.Shield);
        for (int32_t I = 0; I < 2; ++I) ReleaseParryLink(WeaponAt(B, I));
        return true;
    }
    A.ParryPos = Point;
    TA3f Flat;
    SubVec3To(Flat, Point, B.BalanceCnt);
    Flat[1] = 0;
    float Q = ParryReach(LengthVec3(Flat));
    TRBLink* Link = nullptr;
    // A shield does the blocking alone, so both weapons' links are released.
    if (B.Shield) {
        A.BlockSpd = B.ShieldSpd * B.ShieldStam;
        Link = LinkOf(B.Shield, B.Shield->IKLink);
        if (Link) {
            Link->Flags = ParryLinkAxis;
            Link->Axs = B.CharMat[2];
            Link->Str = 0.4f * Q * B.ShieldSpd * B.ShieldStam;
        }
        for (int32_t I = 0; I < 2; ++I) ReleaseParryLink(WeaponAt(B, I));
    } else {
        A.BlockSpd = Rcvr * Rcvr;
        // Rcvr trades speed for hold: 0.5 gives a BlockSpd of 0.25 and a factor of 0.9. Limb
        // cannot be null here, since without a shield the check above has already returned.
        Q *= 1.4f - Rcvr;
        Link = LinkOf(Limb, Limb->IKLink);
        if (Link) {
            Link->Flags = 0;
            Link->Str = 0.6f * Q;
        }
        for (int32_t I = 0; I < 2; ++I)
            if (WeaponAt(B, I) != Limb) ReleaseParryLink(WeaponAt(B, I));
    }
    if (Link) {
        // The parry link's remote end is a point of the world's node.
        TA3f T = A.ParryPos;
        if (Link->RNode) InvTransformVec3(T, A.ParryPos, Link->RNode->WrlMat);
        Link->RCs = {T[0], T[1], T[2], 0};
    }
    return true;
}

void DoParry2(TMotileDynamics& B) {
    TMotorState& M = B.Motor;
    if ((B.MStatus & (MS_Dying | MS_Limp | MS_Held)) || B.CSeq == SEQ_FreeArms) {
        StopParry(B);
        return;
    }
    if (!M.UseParry) {
        B.Parrying = false;
        return;
    }
    const TMotileDynamics* O = M.Opponent;
    bool Wanted = false;
    if (O && O->MStatus == MS_Attacking && O->Scale < 1.3f && !(O->Motor.StrikeFlags & SF_Clashed)) {
        const float P = O->Anim.AnimProg;
        // A chained swing counts at any progress, because the stroke before it is still running
        // out.
        const bool Timely = (P >= 0.3f && P <= 0.9f) || (O->Motor.StrikeFlags & SF_Chained);
        TA3f D;
        SubVec3To(D, O->BalanceCnt, B.BalanceCnt);
        const bool InFront = DotVec3(D, B.CharMat[2]) >= 0;
        const bool InReach = LengthVec3(D) <= O->AtckRng + 150;
        Wanted = Timely && InFront && InReach;
    }
    if (!Wanted) {
        StopParry(B);
        return;
    }
    if (DoBlock3(B)) {
        B.Parrying = true;
        for (PMotilePart H : B.Hand) SetParryingFlag(B, H, true);
        B.Attack.ParryTime = SimNow(B);
        B.Attack.Parried = true;
        const int32_t Pose = SelectParryPose(B, *O);
        // Played only when the pose changes; otherwise the sequence would restart on each step of
        // the parry.
        if (Pose >= 0 && uint32_t(Pose) != B.IdlePose) {
            B.IdlePose = uint32_t(Pose);
            PlayBodySequence(B, Pose, int32_t(std::lround(20 * B.Attack.BlockSpd)), false);
            B.Attack.LastParryPose = Pose;
        }
    } else {
        StopParry(B);
        B.IdlePose = SEQ_Guard;
        if (B.CSeq != SEQ_Guard) {
            PlayBodySequence(B, SEQ_Guard, 20, false);
            B.Anim.SmoothAnimTrans = true;
        }
    }
}

// Can be called when no parry is running: the links, flags and ParriedAttack are cleared in any
// case, and only the return to the guard depends on Parrying.
void StopParry(TMotileDynamics& B) {
    ReleaseParryLink(B.Shield);
    for (int32_t I = 0; I < 2; ++I) ReleaseParryLink(WeaponAt(B, I));
    for (PMotilePart H : B.Hand) SetParryingFlag(B, H, false);
    B.Attack.ParriedAttack = -1;
    if (B.Parrying) {
        B.Parrying = false;
        B.IdlePose = SEQ_Guard;
        // Plays the guard only over a parry sequence, so a strike that drops its guard midway is
        // not cut off.
        if (!(B.MStatus & MS_ParryPose) && B.CSeq >= SEQ_FirstParry && B.CSeq <= SEQ_LastParry) {
            PlayBodySequence(B, SEQ_Guard, 40, false);
            B.Anim.SmoothAnimTrans = true;
        }
    }
}

// ==================================================================================================
// The root step's hooks
// ==================================================================================================

void TMotorHooks::ProcessAttack(TMotileDynamics& B) { ::ProcessAttack(B); }
// The leading :: is needed: without it the name would find this member and call itself without
// end.
void TMotorHooks::DoParry2(TMotileDynamics& B) { ::DoParry2(B); }
void TMotorHooks::StopParry(TMotileDynamics& B) { ::StopParry(B); }
void TMotorHooks::ProcessStab(TMotileDynamics& B) { ::ProcessStab(B); }
void TMotorHooks::ProcessWepStick(TMotileDynamics& B) { ::ProcessWepStick(B); }
