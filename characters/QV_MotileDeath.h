// The dying state of a body and its end: each step of dying the control drains and the body
// staggers where its balance centre drifts; at a control balance of 0.25 it is dead.
//
// Not here: the death sequence and the weapons falling (the body's dying is started by whoever
// kills it), the death sound, the voice and the release of the sound sources.
//
// Threads: the simulation thread, inside the root step.
#pragma once

#include "characters/QV_MotileBody.h"

// Steps of the dying state drain this much control balance each.
constexpr float DyingDrain = 0.012f;
// At or below this control balance a dying body is dead.
constexpr float DeadBalance = 0.25f;

// One step of a dying body (MStatus has MS_Dying): true when it died on this step.
bool ProcessDying(TMotileDynamics& Body);
// The end: dead for good (MS_Dead), no stamina, no motion, fewer solver iterations.
void MakeDead(TMotileDynamics& Body);
