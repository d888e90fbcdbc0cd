// The root step of a body: once per simulation step, after the root's own motion, the root keeps
// the balance centre and its velocity filters, starts a balance step when the body is pushed,
// runs the motor state (standing, staggering, falling, dying, dead), advances the animation clock
// and gives the parts their controlled motion and control balance.
//
// What is here: the balance-centre filters, the push trigger, the stability and control-balance
// returns, the height check, the ground support, the dead body's drain and the death fall into
// pits. Locomotion, attacks, parries and the legs' IK belong to the units that step them; a body
// without them stands, staggers and falls.
//
// Threads: the simulation thread, inside the sector step.
#pragma once

#include "characters/body/QV_MotileBody.h"

// Steps of the short balance-step window: a push inside it restarts it and starts no new step.
constexpr int32_t BalanceStepWindow = 80;

// BalanceCnt := the average of the balance points of BalancePart (its position, or the root's,
// without them).
void UpdateBalanceCentre(TMotileDynamics& Body);
// Sets every part's control balance and controlled motion from the root's.
void PassMotionDown(TMotileDynamics& Body);
// The arms' strengths: each shoulder chain (the first shoulder Right, the second Left) down its first
// linked child while the part is animated gets Strength value x StrengthMul and VelCtrl 30.
void SetArmStrength(TMotileDynamics& Body, float Left, float Right);
// The pull of the feet for a gait: 0 walking forward, 1 running, any other standing (the legs'
// strength and the feet's links to the hips). Nothing while the body is dying.
void SetBalanceStatus(TMotileDynamics& Body, int32_t Gait);
// Bodies falling into pits (see QV_MotileRoot.cpp).
void CheckDeathFall(TMotileDynamics& Body, uint32_t Now);
