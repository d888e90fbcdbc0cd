// Building the rigid body of one part of a character's body from its mesh: the part's mass, mass
// centre and collision spheres from a voxel map of the mesh (LM_Dynamics_Volumes.h), its
// tetrahedron along the mesh's box axes; and joining a part to its parent's body.
//
// A part whose mesh cannot be voxelised (no faces, an open mesh that leaves no solid cell) is
// reported ("Dynamics Volumes", naming the node) and keeps the spheres it had; its mass then comes
// from its box (the volume of the box), so a failed fit never leaves a part weightless or with an
// infinite inverse mass. Point weights come from where the mass centre lies in the tetrahedron,
// each held at least MinPointShare, so a centre at or outside a face never gives a point a zero,
// negative or infinite weight.
//
// Threads: the main thread, while the body is built and before it is simulated.
#pragma once

#include <cstdint>
#include <string>

#include "physics/bodies/LM_Dynamics.h"

// A node's name for messages: "(unnamed)" when it has none.
std::string NodeName(const T3DNode& N);

// The least share of the mass a tetrahedron point is given, whatever the mass centre.
constexpr float MinPointShare = 0.02f;

// The part's tetrahedron for a mesh box of half extents Ext about Centre: along the box axes
// (smallest a, middle b, largest c; with FixedAxes a = x, b = z, c = y), the two smaller half
// extents padded to a fifth of the largest and all at least 6.
TA4x3f MotilePartTetra(const TA3f& Ext, const TA3f& Centre, bool FixedAxes);

// Fills Part from Node's mesh: collision spheres (nearest the node's centre first when the node
// sits at the top of its sector, else nearest its origin), IDPoint, MassCnt, PrtMass, IMass and
// Volume (10000 / mass). Nodes that are not meshes are left alone (false). False, reported, when
// the fit failed (the part is still given its tetrahedron and a mass from its box).
bool BuildMotilePartBody(TTetraRBD& Part, T3DNode& Node, bool FixedAxes, TA3f* MassCentre = nullptr);

// Binds Part to its node (whose local matrix becomes its world matrix relative to the parent
// node's) and, when the parent node has a body, joins it to that body by a link from the part's
// origin to the pivot (its node's place in the parent).
void LinkPartToParentRB(TTetraRBD& Part);
