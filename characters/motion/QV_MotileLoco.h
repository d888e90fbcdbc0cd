// Locomotion: how a body walks and keeps its feet under it. Every foot part's first ground anchor
// is pulled by the body's solver toward a target (RPos); each step of the root step this unit
// decides where those targets lie, which foot lifts next, when a step is needed to keep balance,
// how fast the walk and run cycles play and how hard the body is pushed along.
//
// - ProcessLocomotion: the gait blend (walk to run), the movement rates, the push and the cycle
//   clock of a body that is to move.
// - UpdateAnchorTargets: the targets of the position anchor and of every balance point, and the
//   point they aim at (BalanceTgt).
// - UpdateFootAnchors: the foot planner of a standing body (the support test, the rebalancing
//   step, the foot choice by StanceScore, lifting and planting, the step sounds, the leg swing).
// - StepBookkeeping ends a step once the feet have landed and the balance centre arrived;
//   PlantNearestFoot then re-plants the foot nearest its spot and moves the character position.
// - StartStopStep: the closing step of the rear foot after a stop.
//
// Foot anchor Status bits: 2 planted, 4 in flight (lifted by the planner, moved by the solver),
// 8 held (set by the solver as the foot arrives), 0x10 stretched or unsupported, 0x40 too far
// from the balance centre. A foot is in flight while bits 0xC read 4.
//
// Threads: the simulation thread, inside the sector step (the root step calls all of it).
#pragma once

#include <cstdint>

#include "characters/body/QV_MotileBody.h"
#include "core/maths/LM_Vectors.h"

class TMotileDynamics;


// The movement rates of a walk, a run and a backward walk (a sprint's are the body's traits).
struct TMoveRates {
    float Spd, Acl, Stp, Vel, Dcl;
};
constexpr TMoveRates WalkRates{0.4f, 0.08f, 1, 0.9f, 0.06f};
constexpr TMoveRates RunRates{0.2f, 0.08f, 70, 2.8f, 0.2f};
constexpr TMoveRates BackRates{-0.45f, 0.1f, 0, -0.75f, 0.3f};

// The loudness of a step of length L: 0.0139 L + 0.01 up to 140 (140 included), 1 beyond.
float StepLoudness(float L);
// How well two feet at A and B hold the body up: the separation term peaks (1) at a distance of
// 60 Scale, the centring term (1) when the balance centre lies on the feet's line, the sideways
// term (1) when the square root of their sideways distance is 60 Scale. Horizontal measures.
float StanceScore(const TMotileDynamics& Body, const TA3f& A, const TA3f& B);
// BaseStepSize := 80 (1 - 0.2 Encumb) (1 - 0.3 Decomp of the character record); the weapons'
// values follow (ProcessWeaponStats).
void SetEncumbrance(TMotileDynamics& Body);
// Whether a behaviour may start a step now: never while MStatus has any of 0x42C1; otherwise with
// control balance 0.7 or more, full ground force and no stop in progress.
bool CanStep(const TMotileDynamics& Body);
// Clears the Mask bits of every foot anchor's Status.
void ResetAnchorStates(TMotileDynamics& Body, uint32_t Mask);

// The steps the root step runs (through its hooks); Now is the simulation clock (ms).
void ProcessLocomotion(TMotileDynamics& Body, const TA3f& Dir, uint32_t Now);
void UpdateAnchorTargets(TMotileDynamics& Body);
void UpdateFootAnchors(TMotileDynamics& Body, uint32_t Now);
void StepBookkeeping(TMotileDynamics& Body, uint32_t Now);
void PlantNearestFoot(TMotileDynamics& Body, uint32_t Now);
void StartStopStep(TMotileDynamics& Body, uint32_t Now);
// Ends the body's step at once and plants the foot nearest its spot.
void EndBodyStep(TMotileDynamics& Body, uint32_t Now);
// The character position moves to Pos less the animated root offset when it differs from it by
// more than Thresh (horizontally); its height follows the root. While stepping, MoveTgt is
// pulled back to within StepSize x Scale of the balance centre.
void UpdateCharacterPos(TMotileDynamics& Body, const TA3f& Pos, float Thresh);
