// The shared triangle list of a terrain mesh tile: a 30 x 30 quad patch as one list of 16-bit
// indices that every tile of every block draws over its own place in the block's vertex array.
// Rows of quads run alternately left to right and right to left (a serpentine), so consecutive
// triangles share vertices; every quad is cut along the same diagonal with the same winding either
// way, so the order never shows in the picture. Any thread (pure data).
#pragma once

#include <cstdint>
#include <vector>

// A triangle of grid vertices, each given as (column, row).
struct TGridTri {
    int32_t X[3], Y[3];
};

// The triangles of an A x B quad grid (A quads across, B down) in serpentine order. Shift moves the
// grid's first column and row (0 here).
std::vector<TGridTri> GenSerpentineTriangles(int32_t A, int32_t B, int32_t Shift);
// Indices of the triangles: grid vertex (x, y) becomes x * XStep + y * YStep.
std::vector<uint16_t> BuildTileGLPrims(const std::vector<TGridTri>& Tris, int32_t XStep, int32_t YStep);
// The list every mesh tile draws: 5400 indices over a patch in rows of 241 vertices (highest 7260).
std::vector<uint16_t> TerrainTileIndexList();
