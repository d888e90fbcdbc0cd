// Path finder: static cost, planning on ASCII levels, line of sight, obstacles and their dilation,
// character kernels, move and position correction, the dummy.
#include "characters/ai/QV_Pathfinding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "scene/meshes/LM_Mesh.h"
#include "support/LM_CatchSink.h"
#include "world/rooms/LME_AsciiLevels.h"

namespace {

std::unique_ptr<TAsciiLevel> Cells(std::vector<std::string> Rows) {
    std::vector<std::string_view> V(Rows.begin(), Rows.end());
    return TAsciiLevel::FromCells(V);
}

// An open map of W x H free cells with '#' where Walls says.
std::vector<std::string> OpenMap(int32_t W, int32_t H) { return std::vector<std::string>(size_t(H), std::string(size_t(W), '.')); }

std::vector<TA2i> Plot(TAsciiLevel& L, const TA2i& From, const TA2i& To) {
    std::vector<TA2f> Keys;
    L.PathFinder.PlotPath(L.Point(From), L.Point(To), Keys);
    std::vector<TA2i> Out;
    for (const TA2f& K : Keys) Out.push_back(L.MapCellOf(K));
    return Out;
}

int32_t Env(TAsciiLevel& L, const TA2i& M) { return L.PathFinder.EnvBase[size_t(L.PathFinder.Index(L.GridCell(M)))]; }
bool PlanBlocked(TAsciiLevel& L, const TA2i& M) {
    const TA2i G = L.GridCell(M);
    return !L.PathFinder.InGrid(G) || L.PathFinder.PlanBlocked(L.PathFinder.Index(G));
}

// Cells the planner could reach from From, by breadth-first search over cells it may enter.
std::vector<uint8_t> Reachable(TAsciiLevel& L, const TA2i& From, int32_t W, int32_t H) {
    std::vector<uint8_t> Seen(size_t(W * H), 0);
    std::deque<TA2i> Q{From};
    Seen[size_t(From[1] * W + From[0])] = 1;
    while (!Q.empty()) {
        const TA2i C = Q.front();
        Q.pop_front();
        for (int32_t DZ = -1; DZ <= 1; ++DZ)
            for (int32_t DX = -1; DX <= 1; ++DX) {
                const TA2i N = {C[0] + DX, C[1] + DZ};
                if (N[0] < 0 || N[1] < 0 || N[0] >= W || N[1] >= H || Seen[size_t(N[1] * W + N[0])]) continue;
                if (PlanBlocked(L, N)) continue;
                Seen[size_t(N[1] * W + N[0])] = 1;
                Q.push_back(N);
            }
    }
    return Seen;
}

std::string Show(const std::vector<TA2i>& P) {
    std::string S;
    for (const TA2i& C : P) S += "(" + std::to_string(C[0]) + "," + std::to_string(C[1]) + ")";
    return S;
}

}  // namespace

// ====================================================================================================
// Static cost
// ====================================================================================================
TEST(PathStaticCost, FallsOffAroundOneWallCell) {
    auto Map = OpenMap(21, 21);
    Map[10][10] = '#';
    auto L = Cells(Map);
    struct TCase { int32_t DX, DZ, Want; } const Case[] = {
        {0, 0, 255}, {1, 0, 204}, {2, 0, 153}, {3, 0, 102}, {4, 0, 51}, {5, 0, 0},
        {0, -1, 204}, {-3, 0, 102}, {0, 4, 51}, {1, 1, 163}, {-1, 1, 163},
    };
    for (const TCase& C : Case) EXPECT_EQ(Env(*L, {10 + C.DX, 10 + C.DZ}), C.Want) << C.DX << "," << C.DZ;
    // The solid ring of level cells outside the map is never computed.
    EXPECT_EQ(L->PathFinder.EnvBase[0], 255);
}

TEST(PathStaticCost, LevelGridShorterThanItsExtentMarksNothing) {
    // A sector sized before its level grid is filled: every cell keeps the wall cost and no
    // query reads past the level grid.
    TSector S;
    S.GridExt = {4, 4};
    TPathFinder PF;
    PF.AssignSector(&S);
    PF.OnBuildPathGrid = [](TPathFinder& P) { std::fill(P.EnvBaseI.begin(), P.EnvBaseI.end(), uint8_t(0)); };
    PF.GetGridEnvStruct();
    EXPECT_TRUE(std::all_of(PF.EnvBase.begin(), PF.EnvBase.end(), [](uint8_t V) { return V == 255; }));
    std::vector<TA2f> Keys;
    PF.PlotPath({0, 0, 0}, {90, 0, 0}, Keys);
    EXPECT_EQ(Keys.size(), 1u);        // nowhere to go: the start cell only
}

namespace {
// The static cost as the two passes of weighted maxima describe it, in floats: the first along x
// over the whole grid, the second along y over the samples of interior level cells.
std::vector<uint8_t> TwoPassCost(const TPathFinder& PF, const TSector& S) {
    static constexpr float Wt[9] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 0.8f, 0.6f, 0.4f, 0.2f};
    const int32_t W = PF.GrdSz[0], H = PF.GrdSz[1];
    std::vector<float> F(size_t(W * H), 0.0f);
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X)
            for (int32_t I = 0; I < 9; ++I)
                if (X + I - 4 >= 0 && X + I - 4 < W && PF.EnvBaseI[size_t(Y * W + X + I - 4)] != 0)
                    F[size_t(Y * W + X)] = std::max(F[size_t(Y * W + X)], Wt[I]);
    std::vector<uint8_t> Out(size_t(W * H), 255);
    for (int32_t Y = 20; Y < H - 20; ++Y)
        for (int32_t X = 20; X < W - 20; ++X) {
            if (!(S.WGrid[size_t(Y / 20 * S.GridExt[0] + X / 20)] & 0x80000)) continue;
            float Best = 0;
            for (int32_t I = 0; I < 9; ++I)
                if (Y + I - 4 >= 0 && Y + I - 4 < H) Best = std::max(Best, F[size_t((Y + I - 4) * W + X)] * Wt[I]);
            Out[size_t(Y * W + X)] = uint8_t(std::lround(255.0f * Best));
        }
    return Out;
}
}  // namespace

TEST(PathStaticCost, IsTheTwoPassMaximumOnRandomLevels) {
    for (const uint32_t Seed : {1u, 7u, 2026u, 90210u}) {
        std::mt19937 Rng(Seed);
        auto Map = OpenMap(70, 50);
        for (auto& Row : Map)
            for (char& C : Row)
                if (Rng() % 9 == 0) C = '#';
        auto L = Cells(Map);
        TPathFinder& PF = L->PathFinder;
        EXPECT_EQ(PF.EnvBase, TwoPassCost(PF, *L->Sector)) << "seed " << Seed;
        // A level cell that is no room's among rooms: its samples stay solid, and its walls still
        // cost its neighbours.
        L->Sector->WGrid[size_t(2 * L->Sector->GridExt[0] + 1 + Seed % 3)] = 0;
        PF.GetGridEnvStruct();
        EXPECT_EQ(PF.EnvBase, TwoPassCost(PF, *L->Sector)) << "seed " << Seed << ", a cell taken out";
    }
}

TEST(PathStaticCost, ARebuildStartsFromClearGridsOfTheSameExtent) {
    auto L = Cells(OpenMap(40, 40));
    TPathFinder& PF = L->PathFinder;
    const std::vector<uint8_t> Cost = PF.EnvBase;
    const uint8_t* Grids[2] = {PF.EnvBaseI.data(), PF.EnvBase.data()};
    const uint16_t* Planes[2] = {PF.ObstclBas.data(), PF.CstGrid.data()};
    TPathObstacle Body;
    Body.Pos = L->Point({20, 20});
    Body.Radius = 40;
    Body.Weight = 100;
    const std::function<void()> Writer[] = {
        [&] { PF.InsertObstacle(Body); PF.DilateObstacles(); },
        [&] { PF.InsertCharacterS1(L->GridCell({10, 10})); },
    };
    auto Zero = [](const auto& V) { return std::all_of(V.begin(), V.end(), [](auto X) { return X == 0; }); };
    // Each writer of the moving planes between a reset and a rebuild: after a rebuild, and
    // right after AssignSector (whose reset the rebuild may find untouched).
    for (size_t W = 0; W < std::size(Writer); ++W)
        for (const bool Assign : {false, true}) {
            if (Assign) PF.AssignSector(L->Sector.get());
            Writer[W]();
            ASSERT_FALSE(Zero(PF.ObstclBas) && Zero(PF.CstGrid)) << W;
            PF.GetGridEnvStruct();
            EXPECT_TRUE(Zero(PF.ObstclBas) && Zero(PF.ObstclTmp) && Zero(PF.ObstclDil) && Zero(PF.CstGrid)) << W << Assign;
            EXPECT_EQ(PF.EnvBase, Cost) << W << Assign;
        }
    EXPECT_EQ(PF.EnvBaseI.data(), Grids[0]);
    EXPECT_EQ(PF.EnvBase.data(), Grids[1]);
    EXPECT_EQ(PF.ObstclBas.data(), Planes[0]);
    EXPECT_EQ(PF.CstGrid.data(), Planes[1]);
}

// ====================================================================================================
// Planning
// ====================================================================================================
TEST(PathPlot, StraightUnobstructedPathIsTwoPoints) {
    auto L = Cells(OpenMap(60, 11));
    const auto P = Plot(*L, {10, 5}, {50, 5});
    EXPECT_EQ(Show(P), "(10,5)(50,5)");
    std::vector<TA2f> Keys;
    L->PathFinder.PlotPath(L->Point({10, 5}), L->Point({50, 5}), Keys);
    ASSERT_EQ(Keys.size(), 2u);
    EXPECT_FLOAT_EQ(Keys[0][0], L->Point({10, 5})[0]);   // cell centres
    EXPECT_FLOAT_EQ(Keys[1][1], L->Point({50, 5})[2]);
}

TEST(PathPlot, PathAroundOneCornerIsThreePoints) {
    // A solid block fills the upper right; the straight line from left to below clips its corner.
    auto Map = OpenMap(45, 45);
    for (int32_t Z = 0; Z < 20; ++Z) Map[size_t(Z)].replace(20, 25, std::string(25, '#'));
    auto L = Cells(Map);
    const auto P = Plot(*L, {10, 10}, {32, 32});
    ASSERT_EQ(P.size(), 3u) << Show(P);
    EXPECT_EQ(Show({P.front(), P.back()}), "(10,10)(32,32)");
    // The bend lies below the block (its last row is 19), and is the one turn the pruning needs:
    // both legs are clear, the direct line is not.
    EXPECT_GE(P[1][1], 20) << Show(P);
    EXPECT_FALSE(PlanBlocked(*L, P[1]));
    EXPECT_FALSE(L->PathFinder.CheckPath(L->GridCell(P[0]), L->GridCell(P[1])));
    EXPECT_FALSE(L->PathFinder.CheckPath(L->GridCell(P[1]), L->GridCell(P[2])));
    EXPECT_TRUE(L->PathFinder.CheckPath(L->GridCell(P[0]), L->GridCell(P[2])));
}

TEST(PathPlot, TargetInsideWallLeadsToClosestReachableCell) {
    auto Map = OpenMap(40, 21);
    for (auto& R : Map) R.replace(25, 15, std::string(15, '#'));
    auto L = Cells(Map);
    const TA2i End = {32, 10};
    const auto P = Plot(*L, {5, 10}, End);
    ASSERT_FALSE(P.empty());
    // Cells 23 and 24 lie within two cells of the wall: the nearest the planner may stand is in
    // column 22. Distances are compared in tenths of a cell, so (22, 9) and (22, 11) tie with it.
    EXPECT_EQ(P.back()[0], 22);
    EXPECT_LE(std::abs(P.back()[1] - 10), 1);
    const auto Seen = Reachable(*L, {5, 10}, 40, 21);
    auto Tenths = [&](int32_t X, int32_t Z) { return std::lround(10.0 * std::hypot(X - End[0], Z - End[1])); };
    const long Got = Tenths(P.back()[0], P.back()[1]);
    for (int32_t Z = 0; Z < 21; ++Z)
        for (int32_t X = 0; X < 40; ++X)
            if (Seen[size_t(Z * 40 + X)]) {
                ASSERT_GE(Tenths(X, Z), Got) << X << "," << Z;
            }
}

TEST(PathPlot, EdgeCasesOfStartAndEnd) {
    auto L = Cells(OpenMap(40, 40));
    // Start and end in one cell: a one-point path holding that cell.
    EXPECT_EQ(Show(Plot(*L, {20, 20}, {20, 20})), "(20,20)");
    // A start within ten cells of the grid edge leaves the outputs untouched.
    std::vector<TA2f> Keys = {{1, 2}, {3, 4}};
    const TA2i Sz = L->PathFinder.GrdSz;
    L->PathFinder.PlotPath({(float(-Sz[0] / 2) + 5) * 30, 0, 0}, L->Point({20, 20}), Keys);
    EXPECT_EQ(Keys, (std::vector<TA2f>{{1, 2}, {3, 4}}));
    // A start shut in a pocket of one cell it may stand in: it is the closest place there is.
    auto Map = OpenMap(40, 40);
    for (int32_t Z = 10; Z <= 16; ++Z)
        for (int32_t X = 10; X <= 16; ++X)
            if (Z == 10 || Z == 16 || X == 10 || X == 16) Map[size_t(Z)][size_t(X)] = '#';
    auto Shut = Cells(Map);
    EXPECT_EQ(Show(Plot(*Shut, {13, 13}, {35, 35})), "(13,13)");
    // A larger pocket: the path goes to its corner nearest the end.
    for (int32_t I = 10; I <= 16; ++I) Map[16][size_t(I)] = Map[size_t(I)][16] = '.';
    for (int32_t I = 10; I <= 20; ++I) Map[20][size_t(I)] = Map[size_t(I)][20] = '#';
    auto Pocket = Cells(Map);
    EXPECT_EQ(Show(Plot(*Pocket, {13, 13}, {35, 35})), "(13,13)(17,17)");
}

TEST(PathPlot, EndBeyondTheWindowStillPlansTowardIt) {
    // 400 cells apart: the window cannot hold both ends and must not reach past its table.
    auto L = Cells(OpenMap(430, 11));
    const auto P = Plot(*L, {10, 5}, {415, 5});
    ASSERT_GE(P.size(), 2u);
    EXPECT_EQ(P.front()[0], 10);
    EXPECT_GT(P.back()[0], 200);
    EXPECT_LE(std::abs(P.back()[1] - 5), 1);
}

TEST(PathPlot, StopsAtTheNodeCapWithPathToClosestNode) {
    // A wall across the room with its gap far away: reaching the end needs more than 3000 nodes.
    auto Map = OpenMap(200, 200);
    for (int32_t Z = 0; Z < 195; ++Z) Map[size_t(Z)][100] = '#';
    auto L = Cells(Map);
    for (bool Linear : {false, true}) {
        L->PathFinder.LinearOpenList = Linear;
        const auto P = Plot(*L, {90, 20}, {110, 20});
        EXPECT_EQ(L->PathFinder.LastNewNodes, PathNodeCap) << Linear;
        ASSERT_FALSE(P.empty());
        // The closest node: across the wall from the end (rows 19 to 21 tie in tenths of a cell).
        EXPECT_EQ(P.back()[0], 97) << Show(P);
        EXPECT_LE(std::abs(P.back()[1] - 20), 1) << Show(P);
    }
}

TEST(PathPlot, LongCostlyPathKeepsItsCosts) {
    // A serpentine corridor five cells wide: its one walkable line costs over 100 a cell, so the
    // cost to its end passes 65535 and a 16-bit sum would wrap, lower finished nodes "behind"
    // the front and tie the parent chain into a loop.
    constexpr int32_t W = 240;
    std::vector<std::string> Map;
    for (int32_t Pass = 0; Pass < 3; ++Pass) {
        for (int32_t R = 0; R < 5; ++R) Map.push_back(std::string(W, '.'));
        if (Pass == 2) break;
        std::string Wall(W, '#');
        if (Pass % 2 == 0) Wall.replace(W - 5, 5, "....."); else Wall.replace(0, 5, ".....");
        Map.push_back(Wall);
    }
    auto L = Cells(Map);
    MessageSink = CatchSink;
    ClearCaught();
    const auto P = Plot(*L, {3, 2}, {W - 4, 14});
    MessageSink = nullptr;
    EXPECT_TRUE(CaughtEntries().empty());
    ASSERT_GE(P.size(), 4u) << Show(P);
    EXPECT_EQ(Show({P.front(), P.back()}), "(3,2)(236,14)");
    for (size_t I = 1; I < P.size(); ++I)
        EXPECT_FALSE(L->PathFinder.CheckPath(L->GridCell(P[I - 1]), L->GridCell(P[I]))) << Show(P);
}

TEST(PathPlot, LineOfSightPrunesDiagonalStaircase) {
    auto L = Cells(OpenMap(60, 40));
    // A* goes diagonal, then straight; in the open the pruned path is one straight segment.
    EXPECT_EQ(Show(Plot(*L, {8, 8}, {50, 25})), "(8,8)(50,25)");
    // A pillar across the line: the path bends round it, and every segment stays clear.
    auto Map = OpenMap(60, 40);
    for (int32_t Z = 10; Z < 30; ++Z) Map[size_t(Z)].replace(28, 4, "####");
    auto P2 = Cells(Map);
    const auto P = Plot(*P2, {8, 20}, {52, 20});
    ASSERT_GE(P.size(), 3u) << Show(P);
    EXPECT_EQ(Show({P.front(), P.back()}), "(8,20)(52,20)");
    for (size_t I = 1; I < P.size(); ++I)
        EXPECT_FALSE(P2->PathFinder.CheckPath(P2->GridCell(P[I - 1]), P2->GridCell(P[I]))) << Show(P);
}

TEST(PathSight, ChecksTheCellsTheLineCrosses) {
    auto Map = OpenMap(40, 40);
    Map[20][20] = '#';
    auto L = Cells(Map);
    TPathFinder& PF = L->PathFinder;
    auto G = [&](int32_t X, int32_t Z) { return L->GridCell({X, Z}); };
    struct TCase { const char* Name; TA2i A, B; bool Blocked; } const Case[] = {
        {"ThroughWall", {10, 20}, {30, 20}, true},
        {"Beside wall (cost 204 blocks sight too)", {10, 21}, {30, 21}, true},
        {"Clear row", {10, 25}, {30, 25}, false},
        {"Diagonal falling through wall", {25, 15}, {15, 25}, true},
        {"Diagonal rising through wall", {15, 15}, {25, 25}, true},
        {"Diagonal clear", {5, 30}, {15, 20}, false},
        {"Shallow clear", {5, 10}, {35, 14}, false},
        {"Same cell", {5, 5}, {5, 5}, false},
    };
    for (const TCase& C : Case) {
        EXPECT_EQ(PF.CheckPath(G(C.A[0], C.A[1]), G(C.B[0], C.B[1])), C.Blocked) << C.Name;
        EXPECT_EQ(PF.CheckPath(G(C.B[0], C.B[1]), G(C.A[0], C.A[1])), C.Blocked) << C.Name << " reversed";
    }

    // Single cells blocked by an obstacle or a character: exactly the cells under the line count,
    // also on lines that fall along their minor axis and meet cell corners exactly.
    struct TCellCase { const char* Name; TA2i A, B, Cell; bool Blocked; } const One[] = {
        {"Falling diagonal, on the line", {30, 5}, {20, 15}, {29, 6}, true},
        {"Falling diagonal, beside the line", {30, 5}, {20, 15}, {30, 6}, false},
        {"Falling diagonal, other side", {30, 5}, {20, 15}, {29, 5}, false},
        {"Rising diagonal, on the line", {5, 5}, {15, 15}, {6, 6}, true},
        {"Rising diagonal, beside the line", {5, 5}, {15, 15}, {6, 5}, false},
        // y = 30.5 + 0.3 (x - 5.5) in cell units: row 31 begins inside column 7.
        {"Shallow, corner cell crossed", {5, 30}, {15, 33}, {7, 31}, true},
        {"Shallow, next cell along", {5, 30}, {15, 33}, {8, 31}, true},
        {"Shallow, off the line", {5, 30}, {15, 33}, {8, 32}, false},
        {"Shallow, before the row changes", {5, 30}, {15, 33}, {8, 30}, false},
        // y = 30.5 + 0.2 (x - 5.5): exactly through the corner at x = 8, y = 31: neither side counts.
        {"Through a corner point", {5, 30}, {15, 32}, {7, 31}, false},
        {"Through a corner point, other side", {5, 30}, {15, 32}, {8, 30}, false},
        {"Start cell itself", {5, 30}, {15, 30}, {5, 30}, false},
        {"End cell", {5, 30}, {15, 30}, {15, 30}, true},
    };
    for (bool Character : {false, true})
        for (const TCellCase& C : One) {
            const size_t I = size_t(PF.Index(G(C.Cell[0], C.Cell[1])));
            if (Character) PF.CstGrid[I] = 14; else PF.ObstclDil[I] = 5;
            EXPECT_EQ(PF.CheckPath(G(C.A[0], C.A[1]), G(C.B[0], C.B[1])), C.Blocked) << C.Name << (Character ? " (character)" : "");
            PF.CstGrid[I] = 0;
            PF.ObstclDil[I] = 0;
        }
}

// Seeded random levels: every segment of a plan has a clear line of sight, no point stands in a
// blocked cell, the plan reaches the end whenever breadth-first search says it can be reached (the
// maps are smaller than the node cap), and the heap and the linear open list agree point for point.
TEST(PathPlot, RandomLevelsKeepTheirPromises) {
    constexpr int32_t W = 50, H = 50;
    int32_t Reached = 0, Unreachable = 0;
    for (uint32_t Seed = 1; Seed <= 40; ++Seed) {
        std::mt19937 Rng(Seed);
        auto Map = OpenMap(W, H);
        const int32_t Blobs = 6 + int32_t(Rng() % 14);
        for (int32_t B = 0; B < Blobs; ++B) {
            const int32_t X = int32_t(Rng() % W), Z = int32_t(Rng() % H);
            const int32_t BW = 1 + int32_t(Rng() % 12), BH = 1 + int32_t(Rng() % 12);
            for (int32_t DZ = 0; DZ < BH && Z + DZ < H; ++DZ)
                for (int32_t DX = 0; DX < BW && X + DX < W; ++DX) Map[size_t(Z + DZ)][size_t(X + DX)] = '#';
        }
        auto L = Cells(Map);
        std::vector<TA2i> Free;
        for (int32_t Z = 0; Z < H; ++Z)
            for (int32_t X = 0; X < W; ++X)
                if (!PlanBlocked(*L, {X, Z})) Free.push_back({X, Z});
        if (Free.size() < 2) continue;
        for (int32_t Pair = 0; Pair < 8; ++Pair) {
            const TA2i S = Free[Rng() % Free.size()], E = Free[Rng() % Free.size()];
            L->PathFinder.LinearOpenList = false;
            const auto P = Plot(*L, S, E);
            L->PathFinder.LinearOpenList = true;
            const auto PL = Plot(*L, S, E);
            const std::string Where = "seed " + std::to_string(Seed) + " from " + Show({S}) + " to " + Show({E});
            ASSERT_EQ(Show(P), Show(PL)) << Where;
            ASSERT_FALSE(P.empty()) << Where;
            EXPECT_EQ(Show({P.front()}), Show({S})) << Where;
            for (size_t I = 0; I < P.size(); ++I) {
                EXPECT_FALSE(PlanBlocked(*L, P[I])) << Where << " point " << I << " " << Show(P);
                if (I > 0) {
                    EXPECT_FALSE(L->PathFinder.CheckPath(L->GridCell(P[I - 1]), L->GridCell(P[I]))) << Where << " " << Show(P);
                }
            }
            if (Reachable(*L, S, W, H)[size_t(E[1] * W + E[0])]) {
                EXPECT_EQ(Show({P.back()}), Show({E})) << Where;
                ++Reached;
            } else {
                EXPECT_NE(Show({P.back()}), Show({E})) << Where;
                ++Unreachable;
            }
        }
    }
    // The levels must exercise both answers.
    EXPECT_GT(Reached, 100);
    EXPECT_GT(Unreachable, 5);
}

// ====================================================================================================
// Obstacles
// ====================================================================================================
TEST(PathObstacles, OneWeightDilatesInTwoPasses) {
    auto L = Cells(OpenMap(40, 40));
    TPathFinder& PF = L->PathFinder;
    TPathObstacle O;
    O.Pos = L->Point({20, 20});
    O.Radius = 0;                      // the centre cell only
    O.Weight = 100;
    PF.InsertObstacle(O);
    EXPECT_EQ(PF.ObstclDil[size_t(PF.Index(L->GridCell({20, 20})))], 0) << "not before the pass";
    ASSERT_EQ(PF.ObstRgns(), 1);
    PF.DilateObstacles();
    EXPECT_EQ(PF.ObstRgns(), 0);
    // 100 / 2 over 3 x 3, then the sums of those halved again.
    struct TCase { int32_t DX, DZ, Want; } const Case[] = {
        {0, 0, 225}, {1, 0, 150}, {0, -1, 150}, {1, 1, 100}, {2, 0, 75}, {2, 1, 50}, {2, 2, 25}, {3, 0, 0}};
    for (const TCase& C : Case) EXPECT_EQ(PF.ObstclDil[size_t(PF.Index(L->GridCell({20 + C.DX, 20 + C.DZ})))], C.Want) << C.DX << "," << C.DZ;
    EXPECT_NEAR(PF.PositionCost(O.Pos), 225.0f / 255.0f, 1e-6f);

    // Moved: the next pass clears the old place and raises the new one.
    O.Pos = L->Point({30, 20});
    PF.UpdateObstacle(O);
    PF.DilateObstacles();
    EXPECT_EQ(PF.ObstclDil[size_t(PF.Index(L->GridCell({20, 20})))], 0);
    EXPECT_EQ(PF.ObstclDil[size_t(PF.Index(L->GridCell({30, 20})))], 225);
    PF.RemoveObstacle(O);
    PF.DilateObstacles();
    EXPECT_TRUE(std::all_of(PF.ObstclDil.begin(), PF.ObstclDil.end(), [](uint8_t V) { return V == 0; }));
}

TEST(PathObstacles, PlansRoundABodyOnceDilated) {
    auto L = Cells(OpenMap(60, 30));
    TPathFinder& PF = L->PathFinder;
    TPathObstacle Body;
    Body.Pos = L->Point({30, 15});
    Body.Radius = 75;
    Body.Weight = 120;
    PF.InsertObstacle(Body);
    PF.DilateObstacles();
    const auto P = Plot(*L, {10, 15}, {50, 15});
    ASSERT_GE(P.size(), 3u) << Show(P);
    EXPECT_EQ(Show({P.back()}), "(50,15)");
    for (size_t I = 1; I < P.size(); ++I)
        EXPECT_FALSE(PF.CheckPath(L->GridCell(P[I - 1]), L->GridCell(P[I]))) << Show(P);
    // Many heavy points in one cell add up instead of wrapping to a free-looking cell.
    TPathObstacle Heavy[3];
    for (TPathObstacle& H : Heavy) {
        H.Pos = L->Point({10, 5});
        H.Weight = 100;
        PF.InsertObstacle(H);
    }
    EXPECT_EQ(PF.ObstclBas[size_t(PF.Index(L->GridCell({10, 5})))], 300);
    for (TPathObstacle& H : Heavy) PF.RemoveObstacle(H);
    EXPECT_EQ(PF.ObstclBas[size_t(PF.Index(L->GridCell({10, 5})))], 0);
}

TEST(PathObstacles, MeshVoxelPointsMoveTheirWeight) {
    auto L = Cells(OpenMap(40, 40));
    TPathFinder& PF = L->PathFinder;
    TMesh M;
    M.Voxels = 2;
    M.LVoxel.Allocate(2);
    M.LVoxel[0] = {0, 0, 0};
    M.LVoxel[1] = {30, 0, 0};
    M.GVoxel.assign(2, TA2w{});
    M.PathWgt = 0x150;                 // the low byte counts
    const TA3f At = L->Point({10, 10});
    M.WrlMat[3] = At;
    auto Bas = [&](int32_t X, int32_t Z) { return int32_t(PF.ObstclBas[size_t(PF.Index(L->GridCell({X, Z})))]); };
    PF.InsertObstacle(&M);
    EXPECT_EQ(Bas(10, 10), 0x50);
    EXPECT_EQ(Bas(11, 10), 0x50);
    EXPECT_EQ(Bas(0, 0), 0) << "a fresh mesh's points entered no cell yet";
    ASSERT_EQ(PF.ObstRgns(), 1);
    EXPECT_EQ(PF.ObstRgn[0], (TA2x2i{L->GridCell({10, 10}), L->GridCell({11, 10})}));
    PF.InitStep();
    EXPECT_EQ(PF.ObstRgns(), 0);

    M.WrlMat[3] = {At[0] + 30, 0, At[2]};   // one cell along x: the first point takes the second's cell
    PF.UpdateObstacle(&M);
    EXPECT_EQ(Bas(10, 10), 0);
    EXPECT_EQ(Bas(11, 10), 0x50);
    EXPECT_EQ(Bas(12, 10), 0x50);
    // A door's weight changes: every point takes the old weight out and the new one in.
    M.PathWgt = 0x20;
    PF.UpdateObstacle_NW(&M, 0x50);
    EXPECT_EQ(Bas(11, 10), 0x20);
    EXPECT_EQ(Bas(12, 10), 0x20);
}

TEST(PathObstacles, DirtyRegionsMergeOnlyWhenCloseEnough) {
    struct TCase { const char* Name; TA2x2i A, B; int32_t Regions; TA2x2i First; } const Case[] = {
        {"Same", {{{5, 5}, {8, 8}}}, {{{5, 5}, {8, 8}}}, 1, {{{5, 5}, {8, 8}}}},
        {"Overlapping", {{{5, 5}, {8, 8}}}, {{{7, 6}, {10, 9}}}, 1, {{{5, 5}, {10, 9}}}},
        {"Near", {{{5, 5}, {8, 8}}}, {{{10, 5}, {13, 8}}}, 1, {{{5, 5}, {13, 8}}}},
        {"Far", {{{5, 5}, {8, 8}}}, {{{40, 40}, {43, 43}}}, 2, {{{5, 5}, {8, 8}}}},
        {"Side by side", {{{0, 0}, {30, 0}}}, {{{0, 20}, {30, 20}}}, 1, {{{0, 0}, {30, 20}}}},
        {"Thin apart", {{{0, 0}, {30, 0}}}, {{{0, 20}, {10, 20}}}, 2, {{{0, 0}, {30, 0}}}},
    };
    for (const TCase& C : Case) {
        TPathFinder PF;
        PF.IncludeObstacleRegion(C.A);
        PF.IncludeObstacleRegion(C.B);
        EXPECT_EQ(PF.ObstRgns(), C.Regions) << C.Name;
        EXPECT_EQ(PF.ObstRgn[0], C.First) << C.Name;
    }
}

// ====================================================================================================
// Characters
// ====================================================================================================
TEST(PathCharacters, KernelsAddUpAndComeOffExactly) {
    auto L = Cells(OpenMap(40, 40));
    TPathFinder& PF = L->PathFinder;
    const TA2i C = L->GridCell({20, 20});
    auto At = [&](int32_t DX, int32_t DZ) { return int32_t(PF.CstGrid[size_t(PF.Index({C[0] + DX, C[1] + DZ}))]); };
    PF.InsertCharacterS1(C);
    PF.InsertCharacterS1(C);
    EXPECT_EQ(At(0, 0), 64);
    EXPECT_EQ(At(-2, -2), 14);
    EXPECT_EQ(At(3, 0), 0);
    PF.RemCharacterS1(C);
    PF.RemCharacterS1(C);
    EXPECT_TRUE(std::all_of(PF.CstGrid.begin(), PF.CstGrid.end(), [](uint16_t V) { return V == 0; }));
    // Lying bodies weigh half; eight characters on one cell stay heavy instead of wrapping to 0.
    PF.InsertCharacterS2(C);
    EXPECT_EQ(At(0, 0), 16);
    EXPECT_EQ(At(2, 2), 3);
    PF.RemCharacterS2(C);
    for (int32_t I = 0; I < 8; ++I) PF.InsertCharacterS1(C);
    EXPECT_EQ(At(0, 0), 256);
    EXPECT_TRUE(PF.CheckPath(L->GridCell({10, 20}), L->GridCell({30, 20})));
    for (int32_t I = 0; I < 8; ++I) PF.RemCharacterS1(C);
    EXPECT_FALSE(PF.CheckPath(L->GridCell({10, 20}), L->GridCell({30, 20})));
}

// ====================================================================================================
// Corrections
// ====================================================================================================
TEST(PathCorrection, MoveIntoWallIsCutAtTheFirstCostlyCell) {
    auto Map = OpenMap(40, 20);
    for (auto& R : Map) R.replace(30, 10, std::string(10, '#'));
    auto L = Cells(Map);
    TPathFinder& PF = L->PathFinder;
    const TA3f St = L->Point({20, 10});
    TA3f En = L->Point({35, 10});
    ASSERT_TRUE(PF.AdjustMoveVector(St, En));
    // Column 29 costs 204 (the first above 160): the move ends on its near edge.
    const float Edge = L->Point({29, 10})[0] - 15.0f;
    EXPECT_NEAR(En[0], Edge, 1e-3f);
    EXPECT_FLOAT_EQ(En[2], St[2]);
    // A move that stays in the open is left alone.
    TA3f Free = L->Point({25, 12});
    EXPECT_FALSE(PF.AdjustMoveVector(St, Free));
    EXPECT_EQ(Free, L->Point({25, 12}));
    // A diagonal move toward the wall is cut on the line it was going.
    TA3f Diag = L->Point({34, 16});
    ASSERT_TRUE(PF.AdjustMoveVector(St, Diag));
    EXPECT_NEAR((Diag[2] - St[2]) / (Diag[0] - St[0]), 6.0f / 14.0f, 1e-4f);
    EXPECT_LT(Diag[0], Edge + 1e-3f);
    // Standing where it costs 204 already: walking out is free, walking deeper is cut at 255.
    const TA3f In = L->Point({29, 10});
    TA3f Out = L->Point({20, 10});
    EXPECT_FALSE(PF.AdjustMoveVector(In, Out));
    TA3f Deeper = L->Point({35, 10});
    ASSERT_TRUE(PF.AdjustMoveVector(In, Deeper));
    EXPECT_NEAR(Deeper[0], L->Point({30, 10})[0] - 15.0f, 1e-3f);
    // Along the wall through cells that cost what the start does: allowed.
    TA3f Back = L->Point({29, 12});
    EXPECT_FALSE(PF.AdjustMoveVector(In, Back));
}

TEST(PathCorrection, PositionInWallMovesToNearestFreeCell) {
    auto Map = OpenMap(40, 20);
    for (auto& R : Map) R.replace(30, 10, std::string(10, '#'));
    auto L = Cells(Map);
    TPathFinder& PF = L->PathFinder;
    TA3f Free = L->Point({20, 10});
    EXPECT_FALSE(PF.AdjustPos(Free));
    EXPECT_EQ(Free, L->Point({20, 10}));
    TA3f In = L->Point({30, 10});
    In[0] += 7;
    ASSERT_TRUE(PF.AdjustPos(In));
    // Column 29 costs 204, 28 costs 153: the nearest cell below 160.
    EXPECT_EQ(Show({L->MapCellOf({In[0], In[2]})}), "(28,10)");
    EXPECT_LT(PF.PositionCost(In), 160.0f / 255.0f);
}

TEST(PathCorrection, FreePositionIsTheNearestCellWithoutCost) {
    auto Map = OpenMap(40, 20);
    for (auto& R : Map) R.replace(30, 10, std::string(10, '#'));
    auto L = Cells(Map);
    TPathFinder& PF = L->PathFinder;
    TA3f St = L->Point({27, 10});
    St[1] = 42;
    TA3f Got{};
    PF.FindFreePos(St, Got);
    EXPECT_EQ(Show({L->MapCellOf({Got[0], Got[2]})}), "(25,10)");   // 26 costs 51
    EXPECT_FLOAT_EQ(Got[1], 42);
    const TA3f Clear = L->Point({10, 10});
    PF.FindFreePos(Clear, Got);
    EXPECT_EQ(Got, Clear);
}

// A scene without a grid level is open ground: a path is the straight way (a chase across an open
// arena planned nothing before and was given up at once), and nothing is corrected.
TEST(PathDummy, OpenGroundIsTheStraightWayAndNothingBreaks) {
    TDummyPathFinder& D = DummyPathFinder();
    EXPECT_EQ(D.GrdSz, (TA2i{640, 640}));
    std::vector<TA2f> Keys = {{7, 7}};
    D.PlotPath({0, 0, 0}, {300, 0, 300}, Keys);
    EXPECT_EQ(Keys, (std::vector<TA2f>{{0, 0}, {300, 300}}));
    TA3f P = {10, 0, 10}, E = {500, 0, 0};
    EXPECT_FALSE(D.AdjustPos(P));
    EXPECT_FALSE(D.AdjustMoveVector(P, E));
    EXPECT_EQ(P, (TA3f{10, 0, 10}));
    EXPECT_EQ(E, (TA3f{500, 0, 0}));
    EXPECT_EQ(D.PositionCost(P), 0.0f);
    // Its size says 640 x 640 but it holds no grids: nothing may index them.
    D.InsertCharacterS1({320, 320});
    D.RemCharacterS2({320, 320});
    TPathObstacle O;
    O.Weight = 50;
    D.InsertObstacle(O);
    TA3f F{};
    D.FindFreePos(P, F);
    EXPECT_EQ(F, P);
    EXPECT_TRUE(D.CheckPath({1, 1}, {5, 5}));

    // Sectors without a path finder of their own or their scene's get the dummy.
    TSector S;
    EXPECT_EQ(GetScenePathFinder(&S), &D);
    TPathFinder Own;
    S.PathFinder = &Own;
    SelectScenePathFinder(&S);
    EXPECT_EQ(CurrentPathFinder(), &Own);
    SelectScenePathFinder(nullptr);
    EXPECT_EQ(CurrentPathFinder(), &D);
    S.PathFinder = nullptr;
}

TEST(PathSegments, PointNearSegment) {
    struct TCase { TA2f P; bool Near; } const Case[] = {
        {{200, 50}, true}, {{200, 80}, false}, {{-10, 0}, false}, {{0, 0}, false}, {{460, 0}, true}, {{480, 0}, false}};
    for (const TCase& C : Case) EXPECT_EQ(PointNearPathSegment({0, 0}, {1, 0}, C.P), C.Near) << C.P[0] << "," << C.P[1];
}
