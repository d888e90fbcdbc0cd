// An item's lights follow its charge: the depletion byte of its node's NodeState (bits 16-23) dims
// the glowing parts and voxel lights among the node's direct children by (1 - d / 255)^2. An item
// that leaves its scene and joins another sector later (the player's held items across a reload of
// the level) takes its lights along: they leave the scene's lighting and register afresh, at their
// charge's strength, where the item is appended again.
// Threads: main thread (the nodes belong to it).
#pragma once

#include "scene/nodes/LM_SceneNodes.h"

#include <cstdint>

constexpr uint32_t NodeKindBits = 0x5F;             // NodeFlag and $5F: the node's kind
constexpr uint32_t NodeStateDepletion = 0x00FF0000; // NodeState bits 16..23: an item node's depletion
constexpr uint32_t SOF_Glowing = 0x10;              // SOFlags: the part's emissive glow is on

// Geometry children: the geometry's own emission scale (what an instance group's members glow by)
// and its first part glow (SOFlags 0x10) at the factor; a part an instance shares with its master
// keeps the master's scale. Voxel-light children:
// Multiplier := BaseMult x the factor, the colour updated and the light flagged for the ambient
// system (AmbLgt.Flags |= 9). Both are validated again (ValidateID lowered to 1). Other children
// are left alone.
void DimItemLights(T3DNode& Item);

// The item's subtree leaves the scene's lighting (every node loses NF_InScene, its light sources
// their aliases and scene registration, its voxel lights their sector's list and the ambient
// system), so that appending it to a sector registers its lights again; then DimItemLights gives
// them the strength its charge asks for.
void ReRegisterItemLights(T3DNode& Item);
