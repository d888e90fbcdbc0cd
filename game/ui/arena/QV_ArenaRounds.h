// The round fighter of an Elimination made ready for its next round. The reload of the map between
// rounds is the main thread's; what the body itself takes (a rested stamina, its height from its
// record, the stance sequence, its place at the player's spot facing the opponent, and for a team
// member the brain's waiting state) is the simulation thread's: it goes as one request onto the
// simulation's timer queue and runs between two passes, so no step sees half of it and the main
// thread writes nothing the step reads. A request asked for while one waits replaces it.
//
// Threads: the main thread, but the request's action, which the simulation thread runs.
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"

class TMotileDynamics;

inline constexpr int32_t RoundFighterSequence = 3;
inline constexpr uint32_t RoundFighterStatus = 3;
// The team member's brain waits this long (plus up to as long again at random) for the opponent.
inline constexpr uint32_t RoundWaitMs = 10000;

struct TRoundReset {
    TA3f Spot{};               // the player's spot of the map; the body faces -z there
    float Height = 0;          // the record's Height: the body stands 108.3 - 11.1 x Height high
    bool TeamMember = false;   // the player only watches: the brain waits for its next opponent
};
float RoundFighterHeight(float RecordHeight);

// Asks the simulation thread to make Body ready (replacing a request still waiting).
void QueueRoundReset(TMotileDynamics& Body, const TRoundReset& Reset);
bool RoundResetPending();
// Drops a request still waiting (the body goes).
void ForgetRoundReset();
// The action itself (the simulation thread; tests call it directly).
void ApplyRoundReset(TMotileDynamics& Body, const TRoundReset& Reset);

// -- A fighter's stamina from its record ------------------------------------------------------------
// A fight starts each team body at the stamina its record's health allows (RestoreStamina). The
// body's set-up on the simulation thread gives it its race's stamina as it joins, so the request
// waits on the timer queue until the body has joined and then sets it there. A second request for
// the same body replaces the first.
void QueueFightStamina(TMotileDynamics& Body, uint16_t HealthMax);
bool FightStaminaPending(const TMotileDynamics& Body);
// Drops the body's request (the body goes before it joined).
void ForgetFightStamina(const TMotileDynamics& Body);
