// A body's death in two stages, its lasting wound, and taking a body apart and putting it back.
//
// StartDying begins the dying state (MS_Dying): the death sequence plays, the weapons fall, the
// behaviour is told, the story's bookkeeping is queued and the body groans. Each step of dying
// (ProcessDying, from the root step) the body wanders, staggers where its balance centre drifts
// and loses control; at a control balance of 0.25 it is dead (MakeDead, MS_Dead): limp for good,
// its voice silenced, its death sound played.
//
// ExplodeBody frees every part of a body from its joints; ReviveBody, called every step after,
// waits ReviveWait steps, joins the parts again and tightens the joints back to their own lengths,
// and then leaves the body limp but alive with its full stamina.
//
// Threads: the simulation thread, inside the root step (or whatever the thread runs for a body).
#pragma once

#include "characters/body/QV_MotileBody.h"

// Steps of the dying state drain this much control balance each.
constexpr float DyingDrain = 0.012f;
// At or below this control balance a dying body is dead.
constexpr float DeadBalance = 0.25f;
// Steps a taken-apart body waits before it is joined again.
constexpr int32_t ReviveWait = 400;
// Share of the stamina the body starts with that a killing blow takes from its maximum for good
// (story mode).
constexpr float LastingWoundShare = 0.1f;

// Starts dying (nothing for a body already dying or dead). Feet without a toe are passed over: the
// body still groans and loses the rest of its feet's collisions.
void StartDying(TMotileDynamics& Body);
// A killing blow: in story mode the body's maximum stamina loses LastingWoundShare of the stamina
// it starts with; then it starts dying.
void KillingBlow(TMotileDynamics& Body);
// One step of a dying body (MStatus has MS_Dying): true when it died on this step.
bool ProcessDying(TMotileDynamics& Body);
// The end: dead for good (MS_Dead), no stamina, no motion, fewer solver iterations, the death
// sound at the display position and the voice silenced. Nothing for a body already dead. A
// failure inside is reported ("Error on character death.") and leaves the body as far as it got.
void MakeDead(TMotileDynamics& Body);

// Takes every part of Body off its joints (the joints keep their lengths to come back to).
void ExplodeBody(TMotileDynamics& Body);
// One step of putting a taken-apart body back together: true on the step it is whole again (and
// for a body that was never taken apart).
bool ReviveBody(TMotileDynamics& Body);
