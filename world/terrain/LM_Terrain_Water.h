// The water of an open map: a flat, translucent sheet at the terrain's water level over its live
// block, so that ground below the level reads as a lake (tinted, fogged with the scene) instead of
// a dark bed. Nothing moves on it: no waves, reflections or foam; the sheet only covers and tints.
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

// The sheet's colour (unlit, straight alpha): a deep green-blue, as opaque as the water is deep
// enough to hide a bed a few metres down.
inline constexpr TA4f TerrainWaterColour{0.11f, 0.24f, 0.29f, 0.78f};
// Quads a side of the sheet over a block (small, so fixed-function fog per vertex follows the eye
// distance closely).
inline constexpr int32_t TerrainWaterCells = 16;

// True when the first block is in the scene and some of its ground lies below the water level: a
// block all above the level shows no water.
bool TerrainHasWater(const TTerrainManager& Terrain);
// Draws the sheet at WaterLevel over the first block (block-local coordinates, as the tiles are).
void RenderTerrainWater(TTerrainManager& Terrain);
