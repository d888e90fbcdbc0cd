// The water of an open map: a flat, translucent sheet at the terrain's water level over its live
// block, so that ground below the level reads as a lake (tinted by its depth, fogged with the
// scene) instead of a dark bed. Nothing moves on it: no waves, reflections or foam; the sheet only
// covers and tints.
//
// It is drawn after the opaque passes (the renderer's opaques-drawn event), blended over what lies
// below and with the depth test on but depth writes off, so the ground and whatever stands in the
// water show through, and the sky and far ground in front of it are not overwritten.
//
// Threads: main thread, context current.
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"
#include "world/terrain/LM_Terrain.h"

// The sheet's colour (unlit, straight alpha) by the water's depth over the ground: shallow water
// shows the bed through a light tint, deep water is a darker green-blue that hides it; in between
// the two mix, the whole way by TerrainWaterDeep world units.
inline constexpr TA4f TerrainWaterShallow{0.20f, 0.34f, 0.36f, 0.35f};
inline constexpr TA4f TerrainWaterColour{0.08f, 0.19f, 0.25f, 0.85f};   // deep
inline constexpr float TerrainWaterDeep = 60.0f;
// Quads a side of the sheet over a block: 100 units each, so the colour follows the bed's depth.
inline constexpr int32_t TerrainWaterCells = 48;

// The sheet's colour over ground at height Ground.
TA4f TerrainWaterColourAt(float WaterLevel, float Ground);

// True when the first block is in the scene and some of its ground lies below the water level: a
// block all above the level shows no water.
bool TerrainHasWater(const TTerrainManager& Terrain);
// Draws the sheet at WaterLevel over the first block (block-local coordinates, as the tiles are).
void RenderTerrainWater(TTerrainManager& Terrain);
