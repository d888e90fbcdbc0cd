// The motor side of the root step: the motor state machine that picks the body's state from its
// control balance and the sequence it plays; the arm strengths, the combat pose, the arm tangle,
// part collisions and the prone transforms. The state a body keeps between steps for its combat
// stance, guard, strikes, movement, turning, jumps, stamina and crushing (TMotorState) lies with the
// body's records (QV_MotileMotorState.h).
//
// What later units do (locomotion and the foot planner, attacks and parries, impacts, dying and
// the voice, the behaviour's room bookkeeping) is reached through TMotorHooks, whose defaults those
// units define.
//
// Sounds of the step go through PlayMotileSound and VoiceEffect, which report every request to
// MotileSoundObserver (when set) before they play it: a sound missing from the package plays
// nothing and is reported by the sound cache, never a crash.
//
// Threads: the simulation thread, inside the sector step; the sequence action and the item
// abilities run on the main thread from DeferredCalls.
#pragma once

#include <cstdint>

#include "characters/body/QV_MotileMotorState.h"
#include "characters/body/QV_MotileSounds.h"
#include "core/maths/LM_Vectors.h"

class TMotileDynamics;
struct TSoundSet;

// The hooks of a body without its own.
TMotorHooks& DefaultMotorHooks();

// -- The step's pieces (QV_MotileMotor.cpp) --------------------------------------------------------
TMotorHooks& Hooks(TMotileDynamics& Body);
// The motor state of a body neither dead nor dying nor held: the state from the control
// balance and the sequence. Sets Animate (the step's animate flag) when the body lies or is low.
void RunMotorState(TMotileDynamics& Body, uint32_t Now, bool& Animate);
// Control lost (control balance below 0.5, not getting up): fall, lie or freeze.
void LoseControl(TMotileDynamics& Body, uint32_t Now, bool& Animate);
// Both arm strengths 0.5 while the arms are tangled or the body steps, else each relaxes toward
// 0.15 (s := 0.8 s + 0.03).
void IdleArmStrength(TMotileDynamics& Body);
// The legs' stance: on, each leg turns about normalise(-0.4, 0, 0.6) by (1 - Height) x -1.5
// degrees, the sign alternating from foot to foot; off, straight.
void SetCombatPose(TMotileDynamics& Body, bool On);
// The hands inside the box before the chest count up; past 60 the arms are freed (sequence 28).
void DetectArmTangle(TMotileDynamics& Body);
// Crushing against other bodies or the level (PartCols of this step).
void ProcessPartCols(TMotileDynamics& Body, uint32_t Now);
// A lying body faces the way it lies and plays sequence 14 (face down) or 15 (on its back).
void UpdateProneTransform(TMotileDynamics& Body);
// Placing a lying body: its facing from the root toward the balance centre.
void GetProneTransform(TMotileDynamics& Body);
// A body that does not animate is under editing control: full balance, a clean strike state.
void EditingStatus(TMotileDynamics& Body);
// Stamina, focus, healing and shield stamina of one step.
void MotorBookkeeping(TMotileDynamics& Body, uint32_t Now);
// Movement, gait, turning and move smoothing.
void MoveAndTurn(TMotileDynamics& Body, uint32_t Now, bool& Animate);
// The lean of the torso toward where the body faces.
void UpdateLean(TMotileDynamics& Body);
// The jump and the ground support; Root is the root's position, Gravity the per-step gravity.
void Support(TMotileDynamics& Body, const TA3f& Root, const TA3f& Gravity);
// The yaw of a horizontal direction (0 along +z, turning toward +x).
float Heading(const TA3f& Dir);
// The character frame: yaw Direction, translation (CharPos.x, Height, CharPos.z).
void SetCharFrame(TMotileDynamics& Body, float Height);

// -- Sounds -----------------------------------------------------------------------------------------
// Plays a variant of the body's scream set (nothing without one) at its root.
void PlayMotileScream(const TMotileDynamics& Body, float Gain, float Pitch);
// Plays a named single sound (loaded on first use, kept) at Pos on the simulation's environment.
void PlayMotileSound(const TMotileDynamics& Body, const char* Name, const TA3f& Pos, float Gain, float Pitch, uint32_t Flags);
