// Body initialisation as a body joins its simulation (TMotileDynamics::Initialise calls these in
// order): mass normalisation, the stiffness toward the animation along the mid-line, the strengths
// of the shoulders, arms, head and shins; and the full placement of an idle body.
//
// Placement moves every point of a body. A body the simulation thread may be stepping at that
// moment must not be placed from another thread: PlaceMotileBody refuses (reported) unless the body
// is parked: in no simulation, on the thread stepping its simulation, in a simulation stepped by
// its caller (no clock), or with the simulation's clock paused.
#pragma once

#include "characters/body/QV_MotileBody.h"

// M := the sum of the parts' masses, T := 27 CharSize^3, f := M / (0.25 M + 0.75 T), q := parts / M;
// every part's IMass := (0.75 IMass + 0.25 q) f; OrgMass := IMass, RMass := IMass / 16, and the
// part becomes solved by the body solver and a weapon target. Nothing for a body without parts or
// with a part of no positive mass (reported).
bool NormaliseMotileMasses(TMotileDynamics& Body);
// The root and the mid-line chain below it pull toward the animation (0.15, then 0.075 at 80 Hz)
// and follow the torso lean.
void AssignMotileStiffness(TMotileDynamics& Body);
// Shoulders x 1.25 and their arms x 1.5 beside the balance part, the head found there (PartID 1,
// HeadPart, its stiffness and strength, both less for a decomposed body: Floppyness), shins x 0.25
// above the feet.
void AssignStrengths(TMotileDynamics& Body);

// The set-up of a body whose whole tree has joined its simulation (after every part's own set-up,
// which would give back its own mass and strength): mass normalisation, the second hand's
// collision bits, the race's sequence set, the toes' collision bits shared, the feet ordered (the
// negative-x leg first), the body placed from its nodes, the record's and race's values and
// sounds (QV_MotileSounds.h), the strengths, and last the behaviour's own start.
void CompleteMotileSetUp(TMotileDynamics& Body);

// Whether the calling thread may place Body now (see the head of the file).
bool MotileBodyParked(const TMotileDynamics& Body);
// The full placement of an idle body at Place (row 2 the facing, the translation the root's
// position): the pose of its sequence at time 0 put at rest there, the feet's anchors on GroundHgt. False,
// reported, for a body that is not parked.
bool PlaceMotileBody(TMotileDynamics& Body, const TA4x3f& Place);
// Placement from the nodes' own matrices (a body joining its simulation; Place is the root node's
// world matrix): the character-level state as PlaceMotileBody sets it but the motor and balance
// state left alone, then every part at rest at its node's world matrix (its animation rotation
// that of its node), the current pose stored as the blend source. False, reported, for a body
// that is not parked.
bool PlaceMotileBodyFromNodes(TMotileDynamics& Body, const TA4x3f& Place);
// Moves only the character-level state (a body not yet simulated): the frame, the positions, the
// balance targets and the look; the parts' points and velocities are left as they are. False,
// reported, for a body that is not parked.
bool PlaceMotileCharacter(TMotileDynamics& Body, const TA4x3f& Place);
