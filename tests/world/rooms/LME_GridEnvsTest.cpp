// Grid levels: level-grid words, rooms and their look-ups, doors, and the path grid of ASCII room levels.
#include "world/rooms/LME_GridEnvs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "characters/ai/QV_Pathfinding.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "tools/LMT_SampleLevels.h"
#include "tools/LMT_SampleScenes.h"
#include "world/grid/LME_GridCells.h"
#include "world/rooms/LME_AsciiLevels.h"

namespace {
std::unique_ptr<TAsciiLevel> Rooms(std::vector<std::string_view> Rows) { return TAsciiLevel::FromRooms(Rows); }

int32_t CellIndex(const TAsciiLevel& L, const TA2i& M) { return (M[1] + 1) * L.Sector->GridExt[0] + M[0] + 1; }
}  // namespace

TEST(GridEdges, SideCodesLeaveTheirOpeningsFromTheSidesLeftEnd) {
    struct TCase { uint32_t Code; int32_t First, Width; } const Case[] = {
        {SC_Open, 0, 20}, {SC_HalfLeft, 10, 10}, {SC_HalfRight, 0, 10}, {SC_HalfBoth, 6, 8},
        {SC_Wall, 0, 0}, {SC_Door, 6, 8}, {5, 0, 20}, {15, 0, 20}};
    for (const TCase& C : Case) {
        const TEdgeOpening O = SideOpening(C.Code);
        EXPECT_EQ(O.First, C.First) << C.Code;
        EXPECT_EQ(O.Width, C.Width) << C.Code;
    }
}

TEST(GridEdges, AHalfWallClosesTheLeftHalfOfEachSideAsTheSideIsTurned) {
    // One present cell in a 3 x 3 grid; its left-half walls are turned onto each side.
    TSector S;
    S.GridExt = {3, 3};
    S.WGrid.assign(9, 0);
    uint32_t W = CW_Present;
    for (int32_t K = 0; K < 4; ++K) W = WithSideCode(W, K, SC_HalfLeft);
    S.WGrid[4] = W;
    TPathFinder PF;
    PF.AssignSector(&S);
    PF.OnBuildPathGrid = [&S](TPathFinder& P) { TRoomPathGrid::BuildPathGrid(S, P); };
    PF.GetGridEnvStruct();
    auto At = [&](int32_t U, int32_t V) { return PF.EnvBaseI[size_t((20 + V) * PF.GrdSz[0] + 20 + U)]; };
    // Side 0 (-z) from -x, side 1 (-x) from +z, side 2 (+z) from +x, side 3 (+x) from -z.
    EXPECT_EQ(At(5, 0), 255);
    EXPECT_EQ(At(15, 0), 0);
    EXPECT_EQ(At(0, 15), 255);
    EXPECT_EQ(At(0, 5), 0);
    EXPECT_EQ(At(15, 19), 255);
    EXPECT_EQ(At(5, 19), 0);
    EXPECT_EQ(At(19, 5), 255);
    EXPECT_EQ(At(19, 15), 0);
    EXPECT_EQ(At(10, 10), 0);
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
    // The level files' codes: walls toward no room, doors toward another room.
    const uint32_t A0 = L->Sector->WGrid[size_t(CellIndex(*L, {0, 0}))];
    EXPECT_TRUE(A0 & CW_Present);
    EXPECT_EQ(SideCode(A0, 0), SC_Wall);
    EXPECT_EQ(SideCode(A0, 1), SC_Wall);
    EXPECT_EQ(SideCode(A0, 3), SC_Open);
    EXPECT_EQ(SideCode(A0, 2), SC_Open);
    const uint32_t A1 = L->Sector->WGrid[size_t(CellIndex(*L, {1, 0}))];
    EXPECT_EQ(SideCode(A1, 3), SC_Door);
    EXPECT_EQ(SideCode(A1, 2), SC_Wall);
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

// ====================================================================================================
// Rooms of levels in the codes of level files (side code 7 a wall, 11 a door), drawn as ASCII maps
// with the sample data's encoder.
// ====================================================================================================
namespace {
struct TCodedLevel {
    TCodedLevel(const std::vector<std::string_view>& Rows, const std::vector<TAsciiDoor>& Doors = {}) {
        const TSampleGrid G = EncodeAsciiLevel(Rows, Doors);
        Sector.GridExt = G.Ext;
        Sector.WGrid = G.WGrid;
        Sector.WGridV = G.WGridV;
        Sector.WGridT = G.WGridT;
        Manager.Sector = &Sector;
        Manager.FindRooms();
    }
    int32_t Cell(int32_t Col, int32_t Row) const { return Row * Sector.GridExt[0] + Col; }
    int32_t RoomOf(int32_t Col, int32_t Row) const { return Manager.RoomOfCell(Cell(Col, Row)); }
    TA3f Centre(int32_t Col, int32_t Row, float DX = 0, float DZ = 0) const {
        const TA3f C = CellCentre(Sector.GridExt, Col, Row);
        return {C[0] + DX, 0, C[2] + DZ};
    }
    TSector Sector;
    TGridEnvManager Manager;
};
}  // namespace

TEST(GridLevelRooms, SmallMapsMakeTheirRooms) {
    {   // Two rooms and a door: one connection in each, each to the other's cell.
        TCodedLevel L({"......", ".aabb.", ".aabb.", "......"}, {{{2, 1}, {3, 1}, 0}});
        ASSERT_EQ(L.Manager.Rooms(), 2);
        EXPECT_EQ(L.RoomOf(1, 2), 1);   // the seed: the first present cell of the last row with one
        for (auto [C, R] : {std::pair{1, 1}, {2, 1}, {2, 2}}) EXPECT_EQ(L.RoomOf(C, R), 1);
        for (auto [C, R] : {std::pair{3, 1}, {4, 1}, {3, 2}, {4, 2}}) EXPECT_EQ(L.RoomOf(C, R), 2);
        EXPECT_EQ(L.RoomOf(0, 0), 0);
        ASSERT_EQ(L.Manager.RoomConnections(0), 1);
        ASSERT_EQ(L.Manager.RoomConnections(1), 1);
        EXPECT_EQ(L.Manager.ConnectionCells(0, 0), (TA2i{L.Cell(2, 1), L.Cell(3, 1)}));
        EXPECT_EQ(L.Manager.ConnectionCells(1, 0), (TA2i{L.Cell(3, 1), L.Cell(2, 1)}));
        EXPECT_EQ(L.Manager.ConnectedRoom(0, 0), 1);
        EXPECT_EQ(L.Manager.Room[1].SExt, (TA2x2i{TA2i{3, 1}, TA2i{4, 2}}));
    }
    {   // A corridor and an L-shaped room: one room each.
        TCodedLevel Corridor({".......", ".aaaaa.", "......."});
        ASSERT_EQ(Corridor.Manager.Rooms(), 1);
        EXPECT_EQ(Corridor.Manager.Room[0].SExt, (TA2x2i{TA2i{1, 1}, TA2i{5, 1}}));
        TCodedLevel L({".....", ".a...", ".a...", ".aaa.", "....."});
        ASSERT_EQ(L.Manager.Rooms(), 1);
        EXPECT_EQ(std::count(L.Manager.RoomLoc.begin(), L.Manager.RoomLoc.end(), 1), 5);
        EXPECT_EQ(L.Manager.Room[0].SExt, (TA2x2i{TA2i{1, 1}, TA2i{3, 3}}));
    }
    {   // Rooms no door joins: only the seed's gets a number.
        TCodedLevel L({"......", ".aa.b.", "......"});
        EXPECT_EQ(L.Manager.Rooms(), 1);
        EXPECT_EQ(L.RoomOf(4, 1), 0);
    }
}

TEST(GridLevelRooms, OnlyTheCodeOfTheCellSpreadFromCounts) {
    TSector S;
    S.GridExt = {4, 3};
    S.WGrid.assign(12, 0);
    S.WGridT.assign(12, 0);
    TGridEnvManager M;
    M.Sector = &S;
    // (1, 1) is open toward (2, 1), whose side back is a wall: spreading from (1, 1) joins it.
    S.WGrid[5] = CW_Present;
    S.WGrid[6] = WithSideCode(CW_Present, 1, SC_Wall);
    M.FindRooms();
    EXPECT_EQ(M.Rooms(), 1);
    EXPECT_EQ(M.RoomOfCell(6), 1);
    // The other way round the seed's wall stops the spread, and (2, 1) is in no room.
    S.WGrid[5] = WithSideCode(CW_Present, 3, SC_Wall);
    S.WGrid[6] = CW_Present;
    M.FindRooms();
    EXPECT_EQ(M.Rooms(), 1);
    EXPECT_EQ(M.RoomOfCell(6), 0);
    // No present interior cell: one room over everything, every cell present and open, no sets.
    S.WGrid.assign(12, 0x20010007);
    M.FindRooms();
    ASSERT_EQ(M.Rooms(), 1);
    EXPECT_EQ(M.Room[0].SExt, (TA2x2i{TA2i{0, 0}, TA2i{3, 2}}));
    EXPECT_EQ(S.WGrid, std::vector<uint32_t>(12, CW_Present));
    EXPECT_EQ(S.WGridT, std::vector<uint32_t>(12, 0xFF));
    EXPECT_EQ(M.RoomOfCell(0), 1);
}

TEST(GridLevelRooms, DoorsDecideWhatCanBeReachedAndSeen) {
    TCodedLevel L({"......", ".aabb.", ".aabb.", "......"}, {{{2, 1}, {3, 1}, 1}});
    TGridEnvManager& M = L.Manager;
    // Without a registered door the connection stands open.
    EXPECT_TRUE(M.PointAccessible(L.Centre(1, 1), L.Centre(2, 2)));   // one room
    EXPECT_TRUE(M.PointAccessible(L.Centre(2, 1), L.Centre(3, 1)));
    EXPECT_FALSE(M.PointAccessible(L.Centre(2, 2), L.Centre(3, 2)));   // no door between these cells
    // A door object in (2, 1) looking toward -x (its neighbour the column after): its leaf's body.
    T3DNode Door;
    Door.LclMat = {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, L.Centre(2, 1, 250)}};
    auto Leaf = std::make_unique<T3DNode>();
    auto Body = std::make_unique<TRBDDoor>();
    TRBDDoor& D = *Body;
    Leaf->PhysObj = std::move(Body);
    Door.AddChild(std::move(Leaf));
    M.AddDoor(Door);
    ASSERT_EQ(M.Room[0].ConDoor[0], &Door);
    ASSERT_EQ(M.Room[1].ConDoor[0], &Door);   // the far room's connection back takes it too
    EXPECT_TRUE(M.PointAccessible(L.Centre(2, 1), L.Centre(3, 1)));
    // Visible through the open door: near the spot 150 units into the far cell from the door.
    EXPECT_TRUE(M.PointVisible(L.Centre(2, 1), L.Centre(3, 1)));
    EXPECT_TRUE(M.PointVisible(L.Centre(3, 1, 100), L.Centre(2, 1, 150)));   // either way round
    EXPECT_TRUE(M.PointVisible(L.Centre(1, 2), L.Centre(3, 1, -100)));   // from anywhere in the room
    EXPECT_FALSE(M.PointVisible(L.Centre(1, 1), L.Centre(3, 1, 240)));
    EXPECT_FALSE(M.PointVisible(L.Centre(1, 1), L.Centre(4, 2)));
    EXPECT_TRUE(M.PointVisible(L.Centre(2, 1), L.Centre(4, 2)));   // but the far room sees the doorway's cell
    D.Closed = true;
    EXPECT_FALSE(M.PointVisible(L.Centre(2, 1), L.Centre(3, 1)));
    EXPECT_TRUE(M.PointAccessible(L.Centre(2, 1), L.Centre(3, 1)));   // closed, not shut
    D.Shut = true;
    EXPECT_FALSE(M.PointAccessible(L.Centre(2, 1), L.Centre(3, 1)));
    EXPECT_TRUE(M.ConnectionClosed(0, 0));
    // Points off the grid are in no room, whatever row a wrapped index would name.
    EXPECT_EQ(M.RoomAtPos(L.Centre(5, 1, 600)), -1);
    EXPECT_EQ(M.RoomAtPos({-1e6f, 0, 0}), -1);
    EXPECT_FALSE(M.PointAccessible({1e6f, 0, 0}, L.Centre(1, 1)));
    EXPECT_FALSE(M.PointVisible(L.Centre(1, 1), {0, 0, 1e9f}));
    EXPECT_EQ(M.CellVisible(L.Cell(1, 1)), 0);
    M.Room[0].State = 1;
    EXPECT_EQ(M.CellVisible(L.Cell(1, 1)), 1);
    EXPECT_EQ(M.CellVisible(-5), 0);
}

TEST(GridLevelRooms, RoomSectorsAndTheirDoorShapedPortals) {
    // a | b through a wide door; b above c through a narrow one.
    TCodedLevel L({"......", ".aabb.", "...cc.", "......"}, {{{2, 1}, {3, 1}, 1}, {{4, 1}, {4, 2}, 0}});
    ASSERT_EQ(L.Manager.Rooms(), 3);
    std::vector<std::unique_ptr<TSector>> Sectors = L.Manager.CreateRoomSectors();
    ASSERT_EQ(Sectors.size(), 3u);
    const int32_t A = L.RoomOf(1, 1) - 1, B = L.RoomOf(3, 1) - 1, C = L.RoomOf(3, 2) - 1;
    const TSector& SA = *L.Manager.Room[size_t(A)].Sector;
    // The box over a's two cells: x -1200..0, z -600..0 (w div 2 = 3, h div 2 = 2), 280 high.
    EXPECT_EQ(SA.LCnt, (TA3f{-600, 140, -300}));
    EXPECT_EQ(SA.CBExt, (TA3f{600, 140, 300}));
    EXPECT_EQ(SA.GridManager, static_cast<TCharacterRooms*>(&L.Manager));
    ASSERT_EQ(SA.Portals(), 1);
    const TPortalCon& Wide = SA.Portal[0];
    EXPECT_EQ(Wide.ConSect, L.Manager.Room[size_t(B)].Sector);
    EXPECT_EQ(Wide.GridPos, (TA2i{L.Cell(2, 1), L.Cell(3, 1)}));
    auto Width = [](const TPortalCon& P) { return std::hypot(P.PortalPts[1][0] - P.PortalPts[0][0], P.PortalPts[1][2] - P.PortalPts[0][2]); };
    EXPECT_FLOAT_EQ(Width(Wide), 230);
    EXPECT_FLOAT_EQ(Wide.PortalPts[2][1], 290);
    EXPECT_FLOAT_EQ(Wide.PortalPts[0][0], 0);   // on the cells' shared edge
    EXPECT_EQ((TA3f{Wide.PortalPln[0], Wide.PortalPln[1], Wide.PortalPln[2]}), (TA3f{1, 0, 0}));   // out of a, into b
    EXPECT_FLOAT_EQ(Wide.PortalPln[3], 0);
    // b has a portal each way; c's narrow one faces up the grid (-z), into b.
    EXPECT_EQ(L.Manager.Room[size_t(B)].Sector->Portals(), 2);
    const TSector& SC = *L.Manager.Room[size_t(C)].Sector;
    ASSERT_EQ(SC.Portals(), 1);
    EXPECT_FLOAT_EQ(Width(SC.Portal[0]), 164);
    EXPECT_FLOAT_EQ(SC.Portal[0].PortalPts[3][1], 245);
    EXPECT_EQ((TA3f{SC.Portal[0].PortalPln[0], SC.Portal[0].PortalPln[1], SC.Portal[0].PortalPln[2]}), (TA3f{0, 0, -1}));
    // Its line of sight is the rooms' own.
    EXPECT_TRUE(SA.LineOfSight(L.Centre(1, 1), L.Centre(2, 1)));
    EXPECT_FALSE(SA.LineOfSight(L.Centre(1, 1), L.Centre(3, 2)));
}

TEST(GridLevelRooms, BacksOfShownRoomsCatchSelectionRays) {
    TCodedLevel L({"......", ".aabb.", ".aabb.", "......"}, {{{2, 1}, {3, 1}, 0}});
    TGridEnvManager& M = L.Manager;
    // A black back slab in each of a's two top cells, 100 units thick, its top 150 high.
    std::unique_ptr<TMesh> Slab = MakeBoxMesh("[back", {300, 150, 50}, {0, 0, 0}, nullptr);
    for (int32_t Col : {1, 2}) {
        const TFloorPart Part{Slab.get(), {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, L.Centre(Col, 1, 0, -250)}}};
        M.AddCellBack({&Part, 1}, L.Cell(Col, 1));
        M.AddCellRoof({&Part, 1}, L.Cell(Col, 1));
    }
    M.FinaliseRoofs();
    TGridEnvRoom& A = M.Room[size_t(L.RoomOf(1, 1) - 1)];
    TGridEnvRoom& B = M.Room[size_t(L.RoomOf(3, 1) - 1)];
    ASSERT_NE(A.BackGeom, nullptr);
    ASSERT_NE(A.CeilGeom, nullptr);
    EXPECT_EQ(B.BackGeom, nullptr);
    EXPECT_EQ(A.BackGeom->Faces, 23);   // two slabs of twelve faces
    EXPECT_EQ(A.BackGeom->LclMat[3], L.Centre(1, 1, 0, -250));   // at its first part
    EXPECT_TRUE(M.BackGeo.empty());
    // A ray down onto the second slab hits its top while a is shown.
    const TA3f Org = L.Centre(2, 1, 0, -250);
    const TA3f From{Org[0], 1000, Org[2]}, Down{0, -1, 0};
    float Length = 5000;
    EXPECT_FALSE(M.CheckWallBackSelection(From, Down, Length)) << "no room shown";
    A.State = 1;
    ASSERT_TRUE(M.CheckWallBackSelection(From, Down, Length));
    EXPECT_NEAR(Length, 850, 1);
    float Miss = 5000;
    EXPECT_FALSE(M.CheckWallBackSelection({From[0], 1000, From[2] + 400}, Down, Miss));
    // A shown room without backs ends the search.
    B.State = 1;
    std::swap(A, B);
    Length = 5000;
    EXPECT_FALSE(M.CheckWallBackSelection(From, Down, Length));
}
