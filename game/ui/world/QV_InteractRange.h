// The reach of the player's hands: whether the object under the cursor is close enough for the
// player's body to use. An object is in reach within 300 units across the floor of the body and no
// higher than 245 above the ground the body stands on; a lockable door within 350 and 300 high,
// measured to its centre; a wheel or lever that turns is measured to its centre too. In a level
// of rooms the point must also be reachable from the body (its room, or through a door that is
// not shut), and not pointed at through the black back of a wall.
//
// The player controls ask it each frame for the cursor's validity (the game cursor shows refusal
// out of reach).
//
// Threads: the main thread (picking reads the scene as the frame left it).
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"

class T3DNode;
class TPlayerControl;

inline constexpr float InteractReach = 300, InteractHeight = 245;
inline constexpr float LockReach = 350, LockHeight = 300;
inline constexpr uint8_t OpKindRotator = 3;

// What the cursor points at, as the reach rule needs it.
struct TReachTarget {
    TA3f Hit{};               // the point under the cursor (world)
    bool Lock = false;        // the object carries a door lock: the longer reach, to its centre
    bool Rotator = false;     // a turning operative: measured to its centre
    TA3f Centre{};            // the object's centre (a lock or a rotator)
    bool Accessible = true;   // in a level of rooms: reachable, not behind a wall's back (true elsewhere)
};
// Whether Target is in reach of a body whose visual position is BodyPos standing on ground at
// height Ground (world units). Heights count from the body's ground, so a level whose floor lies
// high up is reached as one at the origin.
bool InteractInReach(const TReachTarget& Target, const TA3f& BodyPos, float Ground);

// The object under the cursor's root, picked at Node: Target's lock, rotator and centre from the
// object's data (its FunctionID), and Hit.
TReachTarget ReachTargetOf(T3DNode& Node, const TA3f& Hit);
// The node under the cursor in the control's viewport, and whether the player's body reaches it
// (false without a body, a viewport or a pick).
bool CheckInteractRange(TPlayerControl& Control);
