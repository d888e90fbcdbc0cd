// An electric hit on a body: the electricity effect and the level's objects call ReceiveShock on
// the simulation thread. A shock holds off the next for about half a second (a second one inside
// that window does nothing); a golem is only interrupted, a skeleton only starts the window, and
// any other body staggers and dashes away from the shock while the root step keeps its stability
// low until the window has passed. Every shock that is taken crackles ("elechit" at the balance
// centre); a body that staggers also groans.
//
// Threads: the simulation thread (the body's own step reads what this writes).
#pragma once

#include "characters/body/QV_MotileBody.h"

// How long (ms of the simulation clock) a shock holds off the next; a body other than a golem or a
// skeleton adds up to ShockJitter - 1 more.
constexpr uint32_t ShockWindow = 500, ShockJitter = 200;
// A new shock is taken once the simulation clock is within ShockLead of the end of the last.
constexpr uint32_t ShockLead = 150;

// The shock of Strength from the direction Dir (horizontal, unit) at the simulation's time Now.
// False when it did nothing (inside the window, or a dying golem).
bool ReceiveShock(TMotileDynamics& Body, const TA3f& Dir, float Strength, uint32_t Now);
// The same at the body's simulation's time (0 outside a simulation).
bool ReceiveShock(TMotileDynamics& Body, const TA3f& Dir, float Strength);
