// The path grid: cells stamped from the default sets' masks, turned as the pieces are, and the
// grid of the sample level with its doors.
#include "world/paths/LME_PathGrid.h"

#include <gtest/gtest.h>

#include <vector>

#include "scene/world/LM_Scenes.h"
#include "world/build/LME_GridLevels.h"
#include "world/grid/LME_GridCells.h"
#include "world/support/LME_SampleLevelPackage.h"

namespace {
class PathGrid : public ::testing::Test {
protected:
    void SetUp() override {
        Walls.WSName = StrToCStr(DefaultWallSet);
        LoadWallSetElements(Walls, Loading);
        Sets.CurWS = {&Walls};
        Bytes.assign(size_t(W * H), 255);
    }
    // Cell (1, 1) of a 3 x 4-cell grid; the cell below it (1, 2) starts at row 40.
    void Stamp(uint32_t Se, uint32_t Sv = 0, uint32_t St = 0, TA2i Cell = {1, 1}) {
        StampCell(View(), {Cell[0] * 20, Cell[1] * 20}, Se, Sv, St, Sets);
    }
    TPathGridView View() { return {Bytes, W, H}; }
    uint8_t At(int32_t U, int32_t V, TA2i Cell = {1, 1}) const { return Bytes[size_t((Cell[1] * 20 + V) * W + Cell[0] * 20 + U)]; }
    int32_t Walkable(TA2i Cell = {1, 1}) const {
        int32_t N = 0;
        for (int32_t V = 0; V < 20; ++V)
            for (int32_t U = 0; U < 20; ++U) N += At(U, V, Cell) == 0;
        return N;
    }
    TSampleLevelPackage Package;
    TScene Loading;
    TGEWallSet Walls;
    TResolvedSets Sets;
    static constexpr int32_t W = 60, H = 80;
    std::vector<uint8_t> Bytes;
};
}  // namespace

TEST(PathGridTurns, FourQuarterTurnsAreTheIdentity) {
    for (int32_t U = 0; U < 20; ++U)
        for (int32_t V = 0; V < 20; ++V) {
            TA2i P{U, V};
            for (int32_t T = 0; T < 4; ++T) P = TurnSample(1, P[0], P[1]);
            ASSERT_EQ(P, (TA2i{U, V}));
            EXPECT_EQ(TurnSample(2, U, V), TurnSample(1, TurnSample(1, U, V)[0], TurnSample(1, U, V)[1]));
        }
    EXPECT_EQ(TurnSample(1, 0, 0), (TA2i{0, 19}));   // corner 0 (-x, -z) to corner 1 (-x, +z)
    EXPECT_EQ(TurnSample(3, 0, 0), (TA2i{19, 0}));   // ... to corner 3 (+x, -z)
}

TEST_F(PathGrid, OpenCellsAndCellsWithoutAWallSetAreWalkable) {
    Stamp(CW_Present);
    EXPECT_EQ(Walkable(), 400);
    Bytes.assign(size_t(W * H), 255);
    Stamp(WithSideCode(CW_Present, 0, SC_Wall), 0, 0x0F);   // no wall set: nothing stands there
    EXPECT_EQ(Walkable(), 400);
    Bytes.assign(size_t(W * H), 255);
    Stamp(CW_Present, 0, 0x03);   // a set the level lacks: the same
    EXPECT_EQ(Walkable(), 400);
}

TEST_F(PathGrid, AFullWallOnSideTwoBlocksItsEdgeAndReachesIntoTheNextCell) {
    Stamp(WithSideCode(CW_Present, 2, SC_Wall));
    for (int32_t U = 5; U <= 14; ++U) {
        EXPECT_EQ(At(U, 19), 255) << U;
        EXPECT_EQ(At(U, 18), 255) << U;
        for (int32_t V = 15; V <= 17; ++V) EXPECT_EQ(At(U, V), 0) << U << ", " << V;
        for (int32_t V = 0; V < 5; ++V) EXPECT_EQ(At(U, V, {1, 2}), 255) << "the cell beyond, row " << V;
    }
    EXPECT_EQ(Walkable(), 400 - 20);
    // The cell beyond, stamped later, clears those rows again with its own open side.
    Stamp(CW_Present, 0, 0, {1, 2});
    EXPECT_EQ(Walkable({1, 2}), 400);
}

TEST_F(PathGrid, ADoorLeavesFourWalkableSamplesAcrossItsDoorway) {
    Stamp(WithSideCode(CW_Present, 0, SC_Door));
    for (int32_t V = 0; V < 3; ++V) {
        int32_t Open = 0;
        for (int32_t U = 5; U <= 14; ++U) Open += At(U, V) == 0;
        EXPECT_EQ(Open, 4) << "row " << V;
        for (int32_t U = 8; U <= 11; ++U) EXPECT_EQ(At(U, V), 0);
    }
    for (int32_t U = 5; U <= 14; ++U) EXPECT_EQ(At(U, 3), 0);
    // On side 1 the doorway runs along the cell's -x edge.
    Bytes.assign(size_t(W * H), 255);
    Stamp(WithSideCode(CW_Present, 1, SC_Door));
    for (int32_t V = 5; V <= 14; ++V) EXPECT_EQ(At(0, V), (V >= 8 && V <= 11) ? 0 : 255) << V;
}

TEST_F(PathGrid, ASpecialTileThenTheCornerItLeaves) {
    // A tile blocked along row 10 and in the squares of corners 0 and 2.
    std::vector<uint8_t> Tile(400, 0);
    for (int32_t U = 0; U < 20; ++U) Tile[size_t(10 * 20 + U)] = 255;
    for (int32_t I = 0; I < 5; ++I)
        for (int32_t J = 0; J < 5; ++J) Tile[size_t(I * 20 + J)] = Tile[size_t((15 + I) * 20 + 15 + J)] = 255;
    Walls.FlTil.Grow(0) = {Walls.WlCnt.El[0].Fr, nullptr, Tile, 0x30000};
    uint32_t Se = CW_Present;
    for (int32_t K = 0; K < 4; ++K) Se = WithSideCode(Se, K, SC_Wall);   // corners all 0 (open)
    Stamp(Se, 0, 3u << 16);
    for (int32_t U = 0; U < 20; ++U) EXPECT_EQ(At(U, 10), 255);
    // Corner 2 (+x, +z) is the cell's own, stamped after the tile: its open code clears it. Corner 0
    // and the walls the tile covers add nothing.
    for (int32_t I = 0; I < 5; ++I)
        for (int32_t J = 0; J < 5; ++J) {
            EXPECT_EQ(At(15 + J, 15 + I), 0);
            EXPECT_EQ(At(J, I), 255);
        }
    EXPECT_EQ(Walkable(), 400 - 20 - 25);
}

TEST(PathGridLevel, TheSampleLevelsRoomsJoinThroughTheirDoorsOnly) {
    InitialiseGridLevels();
    {
        TSampleLevelPackage Package;
        const std::vector<uint8_t> File = SampleKelmora01Content();
        TScene Scene;
        TLMCReader R;
        R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(File.data()), uint32_t(File.size())));
        std::vector<OwnedNode> Nodes;
        ASSERT_TRUE(R.ReadIntoScene(Scene, Nodes));
        ASSERT_EQ(Scene.PathFinder, &GridLevelOf(Scene)->PathFinder);
        TPathFinder& PF = GridLevelOf(Scene)->PathFinder;
        ASSERT_EQ(PF.GrdSz, (TA2i{640, 640}));
        auto Sample = [&](int32_t Col, int32_t Row, int32_t U, int32_t V) { return PF.EnvBaseI[size_t((Row * 20 + V) * 640 + Col * 20 + U)]; };
        // The start cell's middle is walkable, a cell outside the rooms is not.
        EXPECT_EQ(Sample(29, 22, 10, 10), 0);
        EXPECT_EQ(Sample(10, 10, 10, 10), 255);
        // The wide door between (27, 22) and (28, 22): open at the middle of the shared edge, the
        // wall beside it blocked; the walls between the start room and the corridor (no door).
        EXPECT_EQ(Sample(27, 22, 19, 10), 0);
        EXPECT_EQ(Sample(28, 22, 0, 10), 0);
        EXPECT_EQ(Sample(27, 22, 19, 5), 255);
        EXPECT_EQ(Sample(29, 21, 10, 0), 255);
        // A path from the start cell to the hall goes through the doors.
        std::vector<TA2f> Keys;
        PF.PlotPath(CellCentre({32, 32}, 29, 22), CellCentre({32, 32}, 23, 18), Keys);
        EXPECT_FALSE(Keys.empty());
    }
    FinaliseGridLevels();
}
