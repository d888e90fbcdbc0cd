// The sample humanoid: an 18-part body made in code, the parts' meshes (capsules, bevelled boxes, an
// ellipsoid) in a node tree in the order of the reference skeleton's handles, each with its body
// part: masses adding up to 27, authored collision spheres, pose springs, the chest's balance points
// and the shins' ground anchors, in the T-pose bind (every rotation the identity). The pelvis
// origin stands at y = 96; the soles are at 0.
//
// mkdata writes it as t_body.lmc (with a 4000 x 4000 collision floor as t_floor.lmc); the tests
// and the benchmark read those bytes back as the game does.
//
// Threads: any (the nodes belong to the caller).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "characters/body/QV_MotileBody.h"

class TMesh;

struct THumanoidPart {
    const char* Name;
    int32_t Parent;               // handle of the parent, 0 for the root
    TA3f Joint;                   // place in the parent's frame (the root's: in the world)
    float Mass;
};
// Row h - 1 for handle h.
extern const std::array<THumanoidPart, MotileHandles> HumanoidParts;

// The body's node tree: the pelvis mesh with every part below it, each carrying its body part
// (the root a TMotileDynamics). Node handles are left 0 (the animation set assigns them).
std::unique_ptr<TMesh> MakeHumanoidBody();
// The body as a content file (the content writer with the body chunk writer); empty when the
// writer refused.
std::vector<uint8_t> HumanoidBodyContent();
// A 4000 x 4000 collision floor at y = 0 as a content file.
std::vector<uint8_t> CollisionFloorContent();

// Gives every part node of the body below Root the handle of its table row (by name); what the
// animation set's AssignHandles does for this body. The number of nodes given one.
int32_t AssignHumanoidHandles(T3DNode& Root);
