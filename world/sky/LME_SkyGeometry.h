// The sky's geometry and the colours of its picture, apart from GL state: the polar discs the sky
// picture is painted on, the display dome and the cap under the horizon, where the sun lies on the
// painted disc, the per-vertex sky colours and the noise bytes, and the 2 x 2 atlas corners the
// cloud particles and the stars take their sprites from.
//
// Two frames: the sky-texture frame (the disc of radius SkyDiscRadius in the xz plane, seen from
// 500 units above along -y) and the scene frame (the dome of radius SkyDomeRadius around the
// viewer, +y up). The builders fill a TGLGeometry: static buffer objects with a context, client
// memory without one (tests read the vertices back either way through VertexPositions).
// Main thread only for the builders (GL buffers); the rest are plain functions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/gl/LM_GLGeometry.h"
#include "core/maths/LM_Vectors.h"

struct TSkyEnvParams;

inline constexpr float SkyDiscRadius = 900;
inline constexpr float SkyDomeRadius = 200000;
inline constexpr int32_t SkyNoiseVectorCount = 8383;   // the random vector table's entries
inline constexpr int32_t SkyNoiseSize = 128;           // the noise texture's edge

// -- Builders --------------------------------------------------------------------------------------
// A flat polar disc in the xz plane: the centre, then Rings rings per spoke at radius (k/Rings)^2 x
// Radius; Layout VF_Colour (random bytes, alpha 255) or VF_TexCoord0 (scaled by SX, SY). One
// batch of Segments triangle strips, each the centre and two neighbouring spokes outwards.
void BuildSkyDisc(TGLGeometry& G, int32_t Segments, int32_t Rings, uint32_t Layout, float SX, float SY, float Radius);
// The display dome: a flattened spherical cap whose rim is a circle of Radius at height
// -0.02 Radius; 1 + Segments x Rings vertices with texture coordinates, strips as the disc's.
void BuildSkyDome(TGLGeometry& G, int32_t Segments, int32_t Rings, float SX, float SY, float Radius);
// The triangles of the polar strips BuildSkyDisc and BuildSkyDome write, as a triangle list: each
// strip's in turn, corners in the order the strip gives them (every other one swapped, so all
// keep the strip's winding).
std::vector<uint16_t> PolarStripTriangles(int32_t Segments, int32_t Rings);
// Triangles tiling the square of half-edge Half around the painted disc outside the disc's rim
// (its outer ring, spoke by spoke): a quad from each rim edge out to the square, along the spokes.
// They share the rim's corners, so with the disc's triangles they cover every pixel once.
std::vector<TA3f> SkyDiscCorners(std::span<const TA3f> Rim, float Half);
// The cap closing the view under the horizon: a fan from far below to a ring just inside the
// dome's rim (opaque black) and a strip up to a raised ring (transparent black); vertex colours.
void BuildSkyCap(TGLGeometry& G, int32_t Segments, float Radius);

// Positions and colours of a built geometry as written (client memory, or the mapped buffer).
std::vector<TA3f> VertexPositions(TGLGeometry& G);

// -- The sun on the painted disc --------------------------------------------------------------------
// Where a unit direction meets the dome, as a point of the painted disc in disc radii (0 overhead;
// a direction exactly on the horizon lies at 0.54).
TA3f SkyDiscSunPos(const TA3f& D);

// -- Sky colours ---------------------------------------------------------------------------------
// The colour of every disc vertex from the sky parameters: the sky colour hazing towards the rim,
// the sun's glow around SunPos (x, z on the disc, disc units), and with Noise above 1 a brighter
// sky dithered by the random vector table (Noise is indexed by vertex). Bytes, alpha 0; vertex 0
// (the centre) takes vertex 1's colour.
void ColourSky(const TSkyEnvParams& P, const TA4f& SunPos, std::span<const TA3f> Pos, std::span<TA4b> Colours,
               std::span<const TA3f> Noise);
// The noise texture's RGB bytes (SkyNoiseSize squared texels, row by row) for a noise amount.
std::vector<uint8_t> SkyNoiseBytes(std::span<const TA3f> Table, float Noise);
// SkyNoiseVectorCount vectors, each component uniform in [-0.5, 0.5), from the view sequence.
std::vector<TA3f> MakeSkyNoiseTable();

// -- Atlas -----------------------------------------------------------------------------------------
// Entry K (0..15): the four corners (uL, vT), (uR, vT), (uL, vB), (uR, vB) of cell K mod 4 of a
// 2 x 2 atlas, mirrored in u for bit 0 of K / 4 and in v for bit 1.
using TSkyAtlasCorners = std::array<TA2f, 4>;
const TSkyAtlasCorners& SkyAtlasEntry(int32_t K);
