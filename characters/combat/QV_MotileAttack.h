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

#include "characters/body/QV_MotileAttackState.h"
#include "characters/body/QV_MotileMotorState.h"
#include "characters/body/QV_MotileTraits.h"
#include "core/maths/LM_Vectors.h"

class TMotileDynamics;
class TMotilePart;

// Part flag of the hands (and their forearms) while they parry.
constexpr uint32_t PCF_Parrying = 0x20000;
// Parry link flags: the shield's link pulls along an axis.
constexpr uint32_t ParryLinkAxis = 2048;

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
