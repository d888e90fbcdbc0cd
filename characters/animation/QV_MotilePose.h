// Pose evaluation: the body's current sequence at its animation time turned into a target pose.
// Each step the root step asks for ApplyTransforms: the key interval (source key, target key and
// the fraction between them, with the blend-in to the first key and the wrap of a looping
// sequence), a rotation per animated part slerped from the source (a key, or the stored pose a
// new sequence starts from) to the target, mixed with the stumble pose while the body is unsteady,
// the legs' step and bend rotations, the lean, the head's look and the toes levelled; written into
// the parts' matrices (StpMat, PosMat, TgtMat), their links' animation targets (AnimPose), the
// balance points and ground anchors, and the character height.
//
// Stored poses: CurPose is the blend source of a new sequence (StorePose, StorePose2, StorePose3,
// StorePose4), StbPose the stumble pose (StoreStumblePose, ApplyShockAnim). A decomposed body's
// torso sags by its DecompLean. The simulated rotation of a part is its OutMat
// relative to its parent part's (the root's relative to CharMat).
//
// Threads: the simulation thread, inside the root step (or the main thread for a body no
// simulation steps).
#pragma once

#include <cstdint>

#include "characters/body/QV_MotileBody.h"

// Where a sequence stands at a time: blending from key A to key S by F; Prog the share of the
// sequence played (time over the last key's time).
struct TKeyInterval {
    int32_t A = 0, S = 0;
    float F = 0;
    float Prog = 0;
};
// The interval of the simulated evaluator at Time (ms) with the sequence's start delayed by Delay;
// false for a sequence without keys. A key time of 0 where the rule divides by it counts as no
// progress (F 0), never as a division.
bool KeyInterval(const TMCSeqData& Q, float Time, float Delay, TKeyInterval& R);
// The same for the kinematic evaluator.
bool KeyIntervalKinematic(const TMCSeqData& Q, float Time, float Delay, TKeyInterval& R);

// The per-step evaluator of an animated body at Time (ms since its sequence started).
void ApplyTransforms(TMotileDynamics& Body, float Time);
// The per-step evaluator of a body that plays its animation kinematically (the root's AnimActive
// not set): its own key interval (past the last key it runs back to the first over 10 ms), no
// stumble, leg, lean or head rotations, the blend sequence by the root of its amount, every part
// put straight into the pose, the height smoothed slowly.
void ApplyTransforms_e(TMotileDynamics& Body, float Time);
// Poses the nodes of a body no simulation steps (shown or placed by the game outside one): each
// posed part's node takes its frame and world matrix, the height follows at once; no blend
// sequence, stumble, leg rotations, head look, link targets or feet, and the points stay.
void ApplyNodeTransforms(TMotileDynamics& Body, float Time);

// Stored poses.
void StorePose(TMotileDynamics& Body);
void StorePose2(TMotileDynamics& Body);
// The pose a step starts from: the legs as animated, the upper body as simulated (every part as
// simulated while limp, dying or dead).
void StorePose3(TMotileDynamics& Body);
// The same for a new sequence, a leaning part of the pelvis and torso stored half-way out of the
// lean.
void StorePose4(TMotileDynamics& Body);
void StoreStumblePose(TMotileDynamics& Body);
// The stumble pose of an electric shock: every upper-body part (every part while limp) half way
// from the stagger's first key to a random twitch of up to a radian; the rest as stored.
void ApplyShockAnim(TMotileDynamics& Body);
// The simulated rotation of a part (normalised).
TA4f SimulatedRotation(const TMotileDynamics& Body, const TMotilePart& Part);

// The head's look: turns M's rotation toward Look (character space), the yaw held to 0.4 pi x 0.8
// and moved at most pi / 100 per call.
void GetHeadRotation(TMotileDynamics& Body, TA4x3f& M, const TA3f& Look);

// The stumble weight of a body: none while Stability stays within 0.05 of BaseStability.
float StumbleWeight(const TMotileDynamics& Body);
