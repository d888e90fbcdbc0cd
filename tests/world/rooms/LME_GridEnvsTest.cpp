// Grid levels: level-grid words, rooms and their look-ups, and the path grid a level grid makes.
#include "world/rooms/LME_GridEnvs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "characters/ai/QV_Pathfinding.h"
#include "world/rooms/LME_AsciiLevels.h"

namespace {
std::unique_ptr<TAsciiLevel> Rooms(std::vector<std::string_view> Rows) { return TAsciiLevel::FromRooms(Rows); }

int32_t CellIndex(const TAsciiLevel& L, const TA2i& M) { return (M[1] + 1) * L.Sector->GridExt[0] + M[0] + 1; }
}  // namespace

TEST(GridEdges, CodesLeaveTheirOpenings) {
    struct TCase { uint32_t Code; int32_t First, Width; } const Case[] = {
        {EC_None, 0, 20}, {EC_OpenLow, 2, 8}, {EC_OpenHigh, 10, 8}, {EC_OpenCentre, 6, 8},
        {EC_OpenCentre2, 6, 8}, {EC_OpenWide, 4, 12}, {EC_Closed, 0, 0}, {5, 0, 0}, {12, 0, 0}};
    for (const TCase& C : Case) {
        const TEdgeOpening O = EdgeOpening(C.Code);
        EXPECT_EQ(O.First, C.First) << C.Code;
        EXPECT_EQ(O.Width, C.Width) << C.Code;
    }
    uint32_t W = WG_Room | 0x10000;    // a corner flag
    W = WithEdgeCode(W, GE_HighX, EC_OpenWide);
    W = WithEdgeCode(W, GE_LowZ, EC_Closed);
    EXPECT_EQ(EdgeCode(W, GE_HighX), EC_OpenWide);
    EXPECT_EQ(EdgeCode(W, GE_LowZ), EC_Closed);
    EXPECT_EQ(EdgeCode(W, GE_LowX), EC_None);
    EXPECT_EQ(W & ~0xFFFFu, WG_Room | 0x10000u) << "edge codes leave the other bits alone";
}

TEST(GridRooms, AsciiRoomsMakeWordsConnectionsAndLookUps) {
    auto L = Rooms({
        "AAB",
        "A.B",
        "CCB",
        "...",
        "D..",
    });
    const TGridEnvManager& M = L->Manager;
    ASSERT_EQ(M.Room.size(), 4u);
    const uint32_t A0 = L->Sector->WGrid[size_t(CellIndex(*L, {0, 0}))];
    EXPECT_TRUE(A0 & WG_Room);
    EXPECT_EQ(EdgeCode(A0, GE_LowZ), EC_Closed);
    EXPECT_EQ(EdgeCode(A0, GE_LowX), EC_Closed);
    EXPECT_EQ(EdgeCode(A0, GE_HighX), EC_None);
    EXPECT_EQ(EdgeCode(A0, GE_HighZ), EC_None);
    const uint32_t A1 = L->Sector->WGrid[size_t(CellIndex(*L, {1, 0}))];
    EXPECT_EQ(EdgeCode(A1, GE_HighX), EC_OpenCentre);
    EXPECT_EQ(EdgeCode(A1, GE_HighZ), EC_Closed);
    EXPECT_EQ(L->Sector->WGrid[size_t(CellIndex(*L, {1, 1}))], 0u);

    // Room A meets B once and C once; D meets nobody.
    ASSERT_EQ(M.Room[0].ConRooms(), 2);
    EXPECT_EQ(M.Room[0].ConRoom[0], (TA2i{CellIndex(*L, {1, 0}), CellIndex(*L, {2, 0})}));
    EXPECT_EQ(M.Room[3].ConRooms(), 0);
    EXPECT_EQ(M.Room[0].ConDoor.size(), 2u);

    // Look-ups by world position, from the cell centres and off the grid.
    struct TCase { TA2i Cell; int32_t Room; } const Case[] = {{{0, 0}, 0}, {{2, 1}, 1}, {{1, 2}, 2}, {{0, 4}, 3}, {{1, 1}, -1}, {{-1, 0}, -1}};
    for (const TCase& C : Case) {
        const TA2f P = M.IdxToPos2(CellIndex(*L, C.Cell));
        EXPECT_EQ(M.RoomAtPos2(P[0], P[1]), C.Room) << C.Cell[0] << "," << C.Cell[1];
        const TA3f Q = L->Point(C.Cell);
        EXPECT_FLOAT_EQ(Q[0], P[0]) << "the level grid and the path grid share their frame";
        EXPECT_FLOAT_EQ(Q[2], P[1]);
    }
    EXPECT_EQ(M.RoomAtPos2(1e9f, 0), -1);
    EXPECT_EQ(M.RoomAtPos2(0, -1e9f), -1);

    // The sector under a node: its room's, else the grid's own.
    TSector RoomB;
    L->Manager.Room[1].Sector = &RoomB;
    T3DNode N;
    const TA2f PB = M.IdxToPos2(CellIndex(*L, {2, 2}));
    N.WCnt = {PB[0], 0, PB[1]};
    EXPECT_EQ(M.SectorAtNodePos(N), &RoomB);
    const TA2f PA = M.IdxToPos2(CellIndex(*L, {0, 1}));
    N.WCnt = {PA[0], 0, PA[1]};
    EXPECT_EQ(M.SectorAtNodePos(N), L->Sector.get());
}

TEST(GridRooms, PathGridHasWallsAndDoors) {
    auto L = Rooms({
        "AAB",
        "A.B",
        "CCB",
        "...",
        "D..",
    });
    TPathFinder& PF = L->PathFinder;
    auto Plot = [&](const TA2i& From, const TA2i& To) {
        std::vector<TA2f> Keys;
        PF.PlotPath(L->Point(From), L->Point(To), Keys);
        return Keys;
    };
    // A to B passes the door in their shared wall.
    const auto AB = Plot({0, 0}, {2, 2});
    ASSERT_GE(AB.size(), 2u);
    EXPECT_EQ(L->MapCellOf(AB.back()), (TA2i{2, 2}));
    const TA3f Door = L->Point({1, 0});
    bool ThroughDoor = false;
    for (size_t I = 1; I < AB.size(); ++I) {
        // The segment crossing x = the wall between A and B crosses it inside the opening.
        const float WallX = Door[0] + 300;
        const TA2f &P = AB[I - 1], &Q = AB[I];
        if ((P[0] - WallX) * (Q[0] - WallX) < 0) {
            const float Z = P[1] + (Q[1] - P[1]) * (WallX - P[0]) / (Q[0] - P[0]);
            EXPECT_NEAR(Z, Door[2], 120.0f);
            ThroughDoor = true;
        }
    }
    EXPECT_TRUE(ThroughDoor);
    // D has no door: the plan ends inside A, C or wherever is closest, never in D.
    const auto AD = Plot({0, 0}, {0, 4});
    ASSERT_FALSE(AD.empty());
    EXPECT_NE(L->MapCellOf(AD.back()), (TA2i{0, 4}));
    EXPECT_NE(L->Manager.RoomAtPos2(AD.back()[0], AD.back()[1]), 3);
    // Walls are solid in the static cost; room middles are free.
    EXPECT_EQ(PF.PositionCost(L->Point({0, 0})), 0.0f);
    TA3f OnWall = L->Point({0, 0});
    OnWall[0] -= 299;                 // A's low-x edge is a closed wall
    EXPECT_EQ(PF.PositionCost(OnWall), 1.0f);
}

TEST(GridRooms, LevelGridNotYetFilledBuildsASolidPathGrid) {
    TSector S;
    S.GridExt = {4, 4};               // WGrid left empty
    TPathFinder PF;
    PF.AssignSector(&S);
    PF.OnBuildPathGrid = [&S](TPathFinder& P) { TRoomPathGrid::BuildPathGrid(S, P); };
    PF.GetGridEnvStruct();
    EXPECT_TRUE(std::all_of(PF.EnvBaseI.begin(), PF.EnvBaseI.end(), [](uint8_t V) { return V == 255; }));
    EXPECT_TRUE(std::all_of(PF.EnvBase.begin(), PF.EnvBase.end(), [](uint8_t V) { return V == 255; }));
    TGridEnvManager M;
    M.Sector = &S;
    EXPECT_EQ(M.RoomAtPos2(0, 0), -1);
}
