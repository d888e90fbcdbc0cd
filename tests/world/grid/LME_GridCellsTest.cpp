// Grid cells: the rotation of a structure word, the cover masks, and where cells lie.
#include "world/grid/LME_GridCells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {
uint32_t Next(uint32_t& Seed) { return Seed = Seed * 134775813u + 1u; }
}  // namespace

TEST(GridCells, RotateCellCodeRows) {
    struct TRow { uint32_t Code; int32_t R; uint32_t Want; } const Rows[] = {
        {0x00000007, 1, 0x00000070},   // a wall on side 0 becomes a wall on side 1
        {0x00000007, 2, 0x00000700},
        {0x00000007, 3, 0x00007000},
        {0x00010000, 3, 0x10000000},   // corner code 1 moves from corner 0 to corner 3
        {0x00010000, 1, 0x00100000},
        {0x40000000, 1, 0x00040000},   // corner 3 wraps to corner 0
        {0x0000B000, 1, 0x0000000B},   // a door on side 3 wraps to side 0
        {0x00080000, 1, 0x00080000},   // the present bit stays
        {0x88880000, 3, 0x88880000},   // and so do the other kept bits
        {0x20130077, 0, 0x20130077},
        {0x20130077, 1, 0x01320770},   // the border ring's corner cells turn into each other
        {0x20130077, 2, 0x13207700},
        {0x20130077, 3, 0x32017007},
        {0x7077FFFF, 1, 0x0777FFFF},   // the cover mask of kind 3
        {0x7077FFFF, 2, 0x7770FFFF},
        {0x7077FFFF, 3, 0x7707FFFF},
    };
    for (const TRow& Row : Rows) EXPECT_EQ(RotateCellCode(Row.Code, Row.R), Row.Want) << std::hex << Row.Code << " by " << Row.R;
}

TEST(GridCells, FourQuarterTurnsAreTheIdentityAndEachFieldMovesOnePlace) {
    for (uint32_t Seed : {1u, 7u, 1234u, 99991u, 0xDEADBEEFu, 0x80000000u, 42u, 31337u}) {
        for (int I = 0; I < 200; ++I) {
            const uint32_t C = Next(Seed);
            uint32_t Turned = C;
            for (int T = 0; T < 4; ++T) Turned = RotateCellCode(Turned, 1);
            ASSERT_EQ(Turned, C) << std::hex << C;
            for (int32_t R = 0; R < 4; ++R) {
                const uint32_t D = RotateCellCode(C, R);
                ASSERT_EQ(RotateCellCode(D, 4 - R), C);
                ASSERT_EQ(D & CW_KeptBits, C & CW_KeptBits);
                for (int32_t K = 0; K < 4; ++K) {
                    ASSERT_EQ(SideCode(D, (K + R) % 4), SideCode(C, K)) << std::hex << C << " R " << R << " side " << K;
                    ASSERT_EQ(CornerCode(D, (K + R) % 4), CornerCode(C, K)) << std::hex << C << " R " << R << " corner " << K;
                }
            }
        }
    }
}

TEST(GridCells, CoverMasksLeaveOnlyKindThreeACorner) {
    for (uint32_t Kind : {1u, 2u, 4u, 5u})
        for (uint32_t R = 0; R < 4; ++R) EXPECT_EQ(TileCoverMask(Kind, R), 0x7777FFFFu) << Kind << " " << R;
    const uint32_t Want[4] = {0x7077FFFF, 0x0777FFFF, 0x7770FFFF, 0x7707FFFF};
    const int32_t Open[4] = {2, 3, 0, 1};   // the corner left to the cell's own code
    for (uint32_t R = 0; R < 4; ++R) {
        const uint32_t M = TileCoverMask(3, R);
        EXPECT_EQ(M, Want[R]);
        for (int32_t K = 0; K < 4; ++K) {
            EXPECT_TRUE(SideCovered(M, K));
            EXPECT_EQ(CornerCovered(M, K), K != Open[R]) << "rotation " << R << " corner " << K;
        }
    }
    EXPECT_EQ(TileCoverMask(0, 0), 0u);
    EXPECT_EQ(TileCoverMask(6, 1), 0u);
}

TEST(GridCells, WordFieldsAndCellPositions) {
    const uint32_t V = 0x00C8'F3B1;   // centre variant: high bits 3 (22-23), low bits 2 (18-19)
    EXPECT_EQ(CentreVariant(V), 0xEu);
    EXPECT_EQ(SideVariant(V, 1), 0xBu);
    EXPECT_EQ(CornerVariant(V, 0), 0u);
    EXPECT_EQ(CornerVariant(V, 1), 0u);
    const uint32_t T = (3u << 21) | (2u << 19) | (3u << 16) | (4u << 4) | 15u;
    EXPECT_EQ(WallSetOf(T), NoTileSet);
    EXPECT_EQ(FloorSetOf(T), 4u);
    EXPECT_EQ(TileKind(T), 3u);
    EXPECT_EQ(TileRotation(T), 2u);
    EXPECT_EQ(TileVariant(T), 3u);
    EXPECT_EQ(DoorOpening(0).HalfWidth, 82);
    EXPECT_EQ(DoorOpening(0).Height, 245);
    EXPECT_EQ(DoorOpening(3).HalfWidth, 115);
    EXPECT_EQ(DoorOpening(1).Height, 290);
    EXPECT_EQ(WithCornerCode(WithSideCode(CW_Present, 2, SC_Door), 3, CN_Outer), 0x40080B00u);

    const TA2i Ext{5, 4};   // w div 2 = 2, h div 2 = 2
    EXPECT_EQ(CellCentre(Ext, 0, 0), (TA3f{-900, 0, -900}));
    EXPECT_EQ(CellCentre(Ext, 4, 3), (TA3f{1500, 0, 900}));
    EXPECT_EQ(CellCentre(Ext, 2, 2), (TA3f{300, 0, 300}));
    struct TPoint { float X, Z; TA2i Cell; } const Points[] = {
        {300, 300, {2, 2}}, {-0.5f, 0, {1, 2}}, {0, -0.5f, {2, 1}}, {-1200, -1200, {0, 0}}, {1799, 1199, {4, 3}},
        {1800, 0, {-1, -1}},   // one past the last column: off the grid, not the next row's first cell
        {0, 1200, {-1, -1}}, {-1201, 0, {-1, -1}}, {std::nanf(""), 0, {-1, -1}}};
    for (const TPoint& P : Points) {
        EXPECT_EQ(CellAtPoint(Ext, P.X, P.Z), P.Cell) << P.X << ", " << P.Z;
        EXPECT_EQ(CellIndexAtPoint(Ext, P.X, P.Z), P.Cell[0] < 0 ? -1 : P.Cell[1] * 5 + P.Cell[0]);
    }
    EXPECT_EQ(SideStep(0, 5), -5);
    EXPECT_EQ(SideStep(3, 5), 1);
    EXPECT_TRUE(InteriorCell(Ext, 1, 1));
    EXPECT_FALSE(InteriorCell(Ext, 4, 1));
    EXPECT_FALSE(InteriorCell(Ext, 1, 3));
}
