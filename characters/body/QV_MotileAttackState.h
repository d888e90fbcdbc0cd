// What a body keeps of its strikes and parries between steps (TMotileDynamics::Attack): the
// record lies with the body's; the strikes and parries themselves are QV_MotileAttack's.
//
// Threads: the simulation thread, inside the sector step.
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"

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
