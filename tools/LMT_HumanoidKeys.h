#pragma once

// The pieces the sample humanoid's sequences are keyed with: the part numbers of the reference
// skeleton, poses given as Euler angles, and a sequence whose keys each stand on the ground.
// Each family of sequences (gaits, swings and parries, falls) keys its own in a file of its own.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tools/LMT_AnimSetTools.h"

namespace HumanoidKeys {

// Index j is handle j + 1; the right side is -x.
enum : int32_t {
    Pelvis, ThighR, ShinR, FootR, ThighL, ShinL, FootL, Abdomen, Chest, Head,
    ShoulderR, UpperArmR, ForearmR, ShoulderL, UpperArmL, ForearmL, HandR, HandL,
};

// A pose: Euler angles in degrees (about x, then z, then y, as the engine composes them) for the
// parts that leave the bind pose. Right-side angles are given once; the left side is their mirror.
struct TPoseAngle {
    int32_t Part;
    TA3f Deg;
};

std::vector<TLsqBone> HumanoidSkeleton();
TA4f EulerQuat(const TA3f& Deg);
// The mirror of a rotation across the x = 0 plane, and the part across it (-1: on the middle).
TA4f MirrorQuat(const TA4f& Q);
int32_t MirrorPart(int32_t Part);
// A key from right-side angles mirrored onto the left, plus one-side angles; both shins carry
// the planted bit (clear it on a foot that swings).
std::vector<TSeqNodeKF> MakeKey(std::initializer_list<TPoseAngle> Angles, std::initializer_list<TPoseAngle> Own = {});
// The relaxed stance of "Idle": knees 10, hips 4 and ankles 6 degrees so the feet stay level, arms
// down 80 and elbows 10. The falls and the single actions end in it.
std::vector<TSeqNodeKF> IdleKey();
// The root shift that puts the lower sole of the key on the ground (y 0), plus Lift.
TA3f StandingKPos(const std::vector<TLsqBone>& Skel, const std::vector<TSeqNodeKF>& Key, float Lift);
// A sequence whose every key stands Lifts[k] above the ground.
TLsqSequence MakeSequence(const std::vector<TLsqBone>& Skel, uint32_t Flags, std::vector<float> Times,
                          std::vector<std::vector<TSeqNodeKF>> Keys, std::vector<float> Lifts);

// The walk, the run and the backward walk (LMT_HumanoidGaits.cpp).
void AddGaitSequences(TLsqFile& F, TLsqSet& Default);
// The walk of a body carrying a two-handed weapon on its right shoulder, as the walking grip holds
// it: the right upper arm raised forward, the elbow folded so the hand is by the shoulder and the
// blade rises over it (LMT_HumanoidGaits.cpp).
constexpr TA3f CarryUpperArm{45, -30, 60}, CarryForearm{0, 140, 0};
TLsqSequence CarryingWalk(const TLsqFile& F);

}  // namespace HumanoidKeys
