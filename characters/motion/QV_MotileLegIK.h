// The legs reaching for the ground: once per step, after the foot planner has set the feet's
// targets, GetLegIK probes the ground under every foot, lets a foot's ground rise or fall only so
// fast, sets the foot's target height, its toe's ground height and the wanted distance from the
// hip to the foot; SolveLegAngles turns the animated and the wanted distances into knee and foot
// bends by the law of cosines and lowers the climbing ability (MoveClimb) when the legs must bend
// hard. The body's ground height (GroundHgt) follows the lowest foot.
//
// A foot is a part with ground anchors (the body's Foot list); its parent is the leg part whose
// upper joint is the hip; its first linked child is the toe.
//
// Threads: the simulation thread, inside the root step.
#pragma once

#include <cstdint>

#include "characters/body/QV_MotileBody.h"
#include "characters/motion/QV_MotileLoco.h"

// Whether the root step runs the legs' IK (set before the simulation runs); on by default. Off,
// BendSteppingFeet stands in for it and the legs keep their animated length.
// The leg swing of a step does not need the IK: the foot planner marks the legs it swings
// (PCF_LegBend) as the IK marks those it bends.
extern bool LegIKActive;

// Foot anchor status bits the legs read and write, beside the planner's (FA_Planted, FA_InFlight).
enum : uint32_t {
    FA_StepMask = 0xC,            // (Status & FA_StepMask) == FA_InFlight: the foot is stepping
    FA_Stretched = 0x10,          // the leg cannot reach, or no ground under the foot
};
// PCFlags of a leg or foot part whose step rotation and bend the pose applies.
constexpr uint32_t PCF_LegBend = 0x4000;

// The ground under each foot and the leg lengths wanted this step (see above). True when the
// body's ground height now comes from its feet (false for a limp body or one without feet, whose
// ground is left as it was).
bool GetLegIK(TMotileDynamics& Body);
// The knee and foot bends from the lengths GetLegIK wanted. The push-off of a planted foot in a
// dash step counts only once the hip leads the ankle by 20 along the foot's way to its next spot.
void SolveLegAngles(TMotileDynamics& Body);
// Without the IK (LegIKActive off), what a step needs of it, the legs kept at their animated
// length: each foot's grip (planted and not in flight 0.25, else 0) and a target height no higher
// than the sole on the ground, as the IK sets them; a standing body's planted foot its leg cannot
// reach (1.1 IKMax from the hip to its target on the ground) is marked stretched, as the IK marks
// it, so the solver stops holding it; and a foot in flight tips as the IK tips it (30 degrees from
// the animated bend) so its toe clears the floor. Feet not in flight, or of a body not stepping,
// take the pose's bend.
void BendSteppingFeet(TMotileDynamics& Body);
// The knee angle, in radians, of a leg whose two segments are A and B long reaching LenSq (squared)
// from hip to foot: pi for a reach beyond the straight leg's cosine -1, 0 above cosine 1, and with
// Narrowest > 0 never below it (the wanted angle is held at 30 degrees). D is 2AB (at least 1).
float KneeAngle(float A, float B, float D, float LenSq, float Narrowest);
