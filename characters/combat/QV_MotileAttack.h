// Attacks, blocks and parries. A strike is a sequence the body plays (5 to 7 right-to-left swings,
// 8 to 10 left-to-right, 11 the thrust, 12 the overhead) during part of which its weapons are
// striking: their collisions are blows. Swings chain into the opposite swing (a remise). A parry
// pulls the parrying weapon or shield through its parry link toward the point where the opponent's
// weapon is about to pass, and puts the body in one of the five parry poses (20 to 24), chosen from
// where the opponent's strike will arrive.
//
// The behaviours start strikes (AttackRtL, AttackLtR, AttackOvh, AttackThr, RemiseAttack); the root
// step runs ProcessAttack every step of a strike, ProcessStab every step of a thrust,
// ProcessWepStick while a weapon sticks, and DoParry2 while the body guards or parries.
//
// Threads: the simulation thread, inside the sector step (the opponent is read without a lock: every
// body of a simulation is stepped by the same thread).
#pragma once

#include <array>
#include <cstdint>

#include "core/maths/LM_Vectors.h"

class TMotileDynamics;
class TMotilePart;

// StrikeFlags bits (besides the guard parry 0x10 and the rebound 0x20 the motor names).
enum : uint32_t {
    SF_Armed = 0x1,               // the striking window was reached: the weapons strike
    SF_Slowed = 0x4,              // StrikeSlw slows the strike until StrikeRec
    SF_Clashed = 0x8,             // cut through or clashed
    SF_Cancelled = 0x10,          // the behaviour cancelled it; the body may parry while it winds down
    SF_Rebounded = 0x20,
    SF_HitSounded = 0x200,
    SF_TouchedWeapon = 0x400,
    SF_TouchedShield = 0x800,
    SF_Chained = 0x1000,          // a swing chained from the opposite one
    SF_TakenOver = 0x2000,        // the chain took over: the previous swing's weapons are disarmed
    SF_Untrained = 0x8000,
    SF_NoRemise = SF_Slowed | SF_Cancelled | SF_TakenOver | SF_Untrained,   // 0xA014
};
// SkillDat technique bits of strikes and parries.
enum : uint32_t {
    SK_TrainedStrikes = 0x1,
    SK_ShieldCounter = 0x2000000,     // the first shield technique
    SK_ShieldSecond = 0x4000000,      // the second shield technique
};
// Part flag of the hands (and their forearms) while they parry.
constexpr uint32_t PCF_Parrying = 0x20000;
// Parry link flags: the shield's link pulls along an axis.
constexpr uint32_t ParryLinkAxis = 2048;

// What a body keeps of its strikes and parries (TMotileDynamics::Attack).
struct TAttackState {
    int32_t ChainStrike = -1;         // the swing a chained swing came from
    int32_t LastAttack = -1;          // the last right-to-left variant (0..2)
    int32_t LastCombo = -1;           // the last left-to-right variant (0..2)
    int32_t ParriedAttack = -1;       // the opponent's sequence this body parries; -1 none
    int32_t LastParryPose = -1;
    uint32_t ParryTime = 0;           // simulation clock (ms) of the last parry
    bool Parried = false;             // ParryTime holds a parry
    TA3f ParryPos{};                  // where the parry link pulls
    float BlockSpd = 1;
    TA3f TargetPos{};                 // what a thrust aims at
    float GruntChance = 0;
    bool SoundPlayed = false, Sound2Played = false;
    bool Hasted = false;
    // The swing sound's level of the last step (its source takes them when the body has one).
    float SwingGain = 0, SwingPitch = 0;
};

// -- Starting strikes ----------------------------------------------------------------------------------
// A right-to-left swing (5 + variant); with Chain and a left-to-right swing playing, it continues it.
void AttackRtL(TMotileDynamics& Body, bool Chain);
// A left-to-right swing (8 + variant); with Chain and a right-to-left swing playing, it continues it.
void AttackLtR(TMotileDynamics& Body, bool Chain);
// The overhead strike (12) and the thrust (11), blended in over Delay ms.
void AttackOvh(TMotileDynamics& Body, int32_t Delay);
void AttackThr(TMotileDynamics& Body, int32_t Delay);
// From a swing, the opposite swing chained to it; false (nothing started) for a slowed, cancelled,
// taken-over or untrained strike and for anything but a swing.
bool RemiseAttack(TMotileDynamics& Body);

// -- The strike's steps --------------------------------------------------------------------------------
void ProcessAttack(TMotileDynamics& Body);
// What is left of the strike in ms at its present speed (0 at the end).
int32_t StrikeEndTime(const TMotileDynamics& Body);
// Guides a thrust's weapon point and hand toward TargetPos.
void ProcessStab(TMotileDynamics& Body);
// Counts down a stuck weapon's hold and lets it go at 0.
void ProcessWepStick(TMotileDynamics& Body);

// -- Parries --------------------------------------------------------------------------------------------
// The parry pose (20 to 24) that meets Opp's strike, or -1.
int32_t GetParryPose(const TMotileDynamics& Body, const TMotileDynamics& Opp);
// The pose to take against Opp's strike, or -1 to keep the one held.
int32_t SelectParryPose(TMotileDynamics& Body, const TMotileDynamics& Opp);
// Whether a block of the opponent's strike is possible; places the parry link where its weapon will
// pass.
bool DoBlock3(TMotileDynamics& Body);
// The parry decision of one guarding step.
void DoParry2(TMotileDynamics& Body);
void StopParry(TMotileDynamics& Body);
// The strength a parry link pulls with for a point H units (horizontally) from the balance centre:
// 1 within 80, falling linearly to 0 at 250 and beyond.
float ParryReach(float H);
