// The path grid of a grid level: the walkability bytes (0 walkable, 255 blocked) the path finder
// plans on, 20 x 20 samples of 30 units per level cell, stamped from the masks the tile-set loader
// sampled from each piece and turned and placed exactly as the builder places the pieces.
//
// A cell's samples are (u, v): u the column from minus x, v the row from minus z. A region made for
// side 0 or corner 0 is turned for side or corner k by R(k): (u, v), (v, 19 - u), (19 - u, 19 - v),
// (19 - v, u). Mask regions are ANDed into the grid, cleared regions overwritten with 0, so the
// order counts: cells in row order; in a cell the centre (or special tile), then side 0, corner 0,
// side 1, corner 1 and so on. A full wall's mask reaches five rows into the cell beyond its side.
//
// Threads: whoever rebuilds the path finder's grid (the path finder's owner); no state.
#pragma once

#include <cstdint>
#include <span>

#include "core/maths/LM_Vectors.h"
#include "world/grid/LME_GridSets.h"

class TSector;

inline constexpr int32_t CellSamples = 20;   // samples along a level cell's side

// Where sample (U, V) of a region made for side or corner 0 lands for side or corner K.
constexpr TA2i TurnSample(int32_t K, int32_t U, int32_t V) {
    switch (K & 3) {
    case 1: return {V, CellSamples - 1 - U};
    case 2: return {CellSamples - 1 - U, CellSamples - 1 - V};
    case 3: return {CellSamples - 1 - V, U};
    default: return {U, V};
    }
}

// A grid of Width x Height samples, row-major, to stamp cells into (samples outside it are left).
struct TPathGridView {
    std::span<uint8_t> Bytes;
    int32_t Width = 0, Height = 0;
};

// One cell whose block starts at sample (Origin): its words as the builder reads them. A cell that
// names no wall set (or one the level lacks) becomes a walkable block.
void StampCell(const TPathGridView& Grid, const TA2i& Origin, uint32_t Se, uint32_t Sv, uint32_t St, const TResolvedSets& Sets);
// Every present interior cell of Level's grid, rows outer; Grid must be Level's extent x 20 and
// hold 255 where nothing is stamped (the path finder fills it so before a rebuild).
void BuildPathGrid(const TSector& Level, const TResolvedSets& Sets, const TPathGridView& Grid);
