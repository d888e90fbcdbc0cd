// The cells of a grid level: the three 32-bit words every cell carries (what stands on its sides
// and corners, which element variants, which tile sets), the quarter-turn rotation of a structure
// word, the cover masks of the special tiles, and where a cell lies in the world.
//
// A level is w x h square cells of 600 units in the x-z plane, centred on the origin; cell (col,
// row) has index row x w + col. Side k of a cell faces the neighbour toward -z, -x, +z, +x for
// k = 0..3; corner k is the corner shared by sides k and k+1 (at the left end of side k seen from
// inside the cell).
//
// Structure word (the sector's WGrid): side code k in bits 4k..4k+3, corner code k in bits
// 16+4k..18+4k, bit 19 = present; bits 23, 27 and 31 travel with the word untouched.
// Variant word (WGridV): side variant k in bits 4k..4k+3, corner variant k in bits 16+4k..17+4k,
// the centre variant's low two bits in 18-19 and its high two in 22-23.
// Tile word (WGridT): wall set in bits 0-3 and floor set in 4-7 (15 = none), special tile kind in
// 16-18, its quarter turns in 19-20 and its variant in 21-23.
//
// Threads: no state; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "core/maths/LM_Vectors.h"

inline constexpr float GridCellUnits = 600.0f;

// -- Structure word ----------------------------------------------------------------------------
enum : uint32_t {
    CW_Present = 0x80000,              // the cell exists: built, part of a room, given a path block
    CW_KeptBits = 0x88880000,          // the bits a rotation leaves where they are
};
// Side codes; any code not listed places nothing and leaves the side open.
enum : uint32_t {
    SC_Open = 0,
    SC_HalfLeft = 1,                   // the left half of the side walled
    SC_HalfRight = 2,
    SC_HalfBoth = 3,                   // both halves, the middle open
    SC_Wall = 7,                       // a full wall: rooms end here
    SC_Door = 11,                      // a door: a connection to the room beyond
};
// Corner codes; 5..7 place nothing.
enum : uint32_t { CN_None = 0, CN_Left = 1, CN_Right = 2, CN_Inner = 3, CN_Outer = 4 };

constexpr uint32_t SideCode(uint32_t Word, int32_t K) { return (Word >> (4 * K)) & 0xF; }
constexpr uint32_t CornerCode(uint32_t Word, int32_t K) { return (Word >> (16 + 4 * K)) & 7; }
constexpr uint32_t WithSideCode(uint32_t Word, int32_t K, uint32_t Code) {
    return (Word & ~(0xFu << (4 * K))) | ((Code & 0xF) << (4 * K));
}
constexpr uint32_t WithCornerCode(uint32_t Word, int32_t K, uint32_t Code) {
    return (Word & ~(7u << (16 + 4 * K))) | ((Code & 7) << (16 + 4 * K));
}

// -- Variant word ------------------------------------------------------------------------------
constexpr uint32_t SideVariant(uint32_t V, int32_t K) { return (V >> (4 * K)) & 0xF; }
constexpr uint32_t CornerVariant(uint32_t V, int32_t K) { return (V >> (16 + 4 * K)) & 3; }
constexpr uint32_t CentreVariant(uint32_t V) { return ((V >> 20) & 0xC) | ((V >> 18) & 3); }

// The opening a door leaves for the portal between its rooms, from its side variant.
struct TDoorOpening {
    float HalfWidth = 0, Height = 0;
};
constexpr TDoorOpening DoorOpening(uint32_t SideVariant) {
    return SideVariant == 0 ? TDoorOpening{82, 245} : TDoorOpening{115, 290};
}

// -- Tile word ---------------------------------------------------------------------------------
inline constexpr uint32_t NoTileSet = 15;
constexpr uint32_t WallSetOf(uint32_t T) { return T & 0xF; }
constexpr uint32_t FloorSetOf(uint32_t T) { return (T >> 4) & 0xF; }
constexpr uint32_t TileKind(uint32_t T) { return (T >> 16) & 7; }
constexpr uint32_t TileRotation(uint32_t T) { return (T >> 19) & 3; }
constexpr uint32_t TileVariant(uint32_t T) { return (T >> 21) & 7; }

// -- Rotation ----------------------------------------------------------------------------------
// The structure word as seen after turning the cell by R quarter turns (R taken mod 4): side k
// moves to side k+R and corner k to corner k+R (mod 4); the kept bits stay.
constexpr uint32_t RotateCellCode(uint32_t C, int32_t R) {
    switch (R & 3) {
    case 1: return ((C & 0x07770FFF) << 4) | ((C & 0x7000F000) >> 12) | (C & CW_KeptBits);
    case 2: return ((C & 0x007700FF) << 8) | ((C & 0x7700FF00) >> 8) | (C & CW_KeptBits);
    case 3: return ((C & 0x0007000F) << 12) | ((C & 0x7770FFF0) >> 4) | (C & CW_KeptBits);
    default: return C;
    }
}

// -- Special tiles -----------------------------------------------------------------------------
// Kinds 1..5; a tile replaces the cell's centre and the sides and corners its cover mask covers.
inline constexpr int32_t TileKinds = 5;
// The cover mask of a kind (1..5) at a rotation (0..3); 0 for kind 0 or out of range. The mask has
// the layout of a structure word: a side or corner counts as covered when any of its bits is set.
uint32_t TileCoverMask(uint32_t Kind, uint32_t Rotation);
constexpr bool SideCovered(uint32_t Mask, int32_t K) { return SideCode(Mask, K) != 0; }
constexpr bool CornerCovered(uint32_t Mask, int32_t K) { return CornerCode(Mask, K) != 0; }

// -- Where cells lie ---------------------------------------------------------------------------
// The index step toward the neighbour beyond side K in a grid W cells wide.
constexpr int32_t SideStep(int32_t K, int32_t W) {
    return K == 0 ? -W : K == 1 ? -1 : K == 2 ? W : 1;
}
// Centre of cell (Col, Row) of a grid of extent Ext, at floor height.
TA3f CellCentre(const TA2i& Ext, int32_t Col, int32_t Row);
// The cell (col, row) under the world point (X, Z), or (-1, -1) when it lies off the grid (each
// axis tested on its own, so a point past the last column never wraps into the next row).
TA2i CellAtPoint(const TA2i& Ext, float X, float Z);
// Its index, -1 off the grid.
int32_t CellIndexAtPoint(const TA2i& Ext, float X, float Z);
// Interior cells are the ones built: the outer ring describes the level's outside.
constexpr bool InteriorCell(const TA2i& Ext, int32_t Col, int32_t Row) {
    return Col >= 1 && Row >= 1 && Col <= Ext[0] - 2 && Row <= Ext[1] - 2;
}
