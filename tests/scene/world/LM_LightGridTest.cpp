// The light grid: cell capacity, the flood through open cell edges, walls, the grid border, the
// reach test's neighbour masks, grid positions of nodes and the refusal of oversized grids.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene/world/LM_Sectors.h"
#include "scene/support/LM_SceneFixtures.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const GridEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A scene with an open grid of W x H cells.
class LightGrid : public ::testing::Test {
protected:
    void SetUp() override {
        Caught.clear();
        Scene.ObjFlag |= OF_LightGrid;
        ASSERT_TRUE(Scene.SetGridSize(10, 10));
    }
    void Resize(int32_t W, int32_t H) { ASSERT_TRUE(Scene.SetGridSize(W, H)); }

    // A flooded point light at the centre of cell (CX, CZ) reaching Cells cells.
    TLightSource* AddLight(int32_t CX, int32_t CZ, float Cells) {
        auto L = MakeLight("l", {CellCentre(CX, 0), 300, CellCentre(CZ, 1)});
        L->PosAxis = 3;
        TLightSource* Raw = static_cast<TLightSource*>(Scene.AddChild(std::move(L)));
        Raw->Updatematrices();
        Raw->RExt = Cells * GridCellSize;
        return Raw;
    }
    float CellCentre(int32_t C, int Axis) const {
        return (float(C) - float(Scene.GridExt[size_t(Axis)] / 2) + 0.5f) * GridCellSize;
    }
    int32_t Cell(int32_t X, int32_t Z) const { return Z * Scene.GridExt[0] + X; }
    const TLightGridEntry* Entry(int32_t X, int32_t Z, const TLightSource* L) const {
        const TLightGridCell& C = Scene.LGrid[size_t(Cell(X, Z))];
        for (int32_t I = 0; I < C.Count; ++I)
            if (C.ALgt[size_t(I)].Lgt == L) return &C.ALgt[size_t(I)];
        return nullptr;
    }
    // The cells holding L, as "x,z".
    std::vector<std::string> Reached(const TLightSource* L) const {
        std::vector<std::string> Out;
        for (int32_t Z = 0; Z < Scene.GridExt[1]; ++Z)
            for (int32_t X = 0; X < Scene.GridExt[0]; ++X)
                if (Entry(X, Z, L)) Out.push_back(std::to_string(X) + "," + std::to_string(Z));
        return Out;
    }

    TScene Scene;
};

TEST_F(LightGrid, AFloodReachesTheCellsInRangeAndTheLightsOwnCellFromEveryDirection) {
    TLightSource* L = AddLight(5, 5, 1.2f);
    Scene.GridPropagateLight(*L);
    const TLightGridEntry* Own = Entry(5, 5, L);
    ASSERT_NE(Own, nullptr);
    EXPECT_GT(Own->Start, 100.0f);
    // Reach 1.2 + 0.5 cells: the four edge neighbours and the four diagonal ones (1.41).
    EXPECT_EQ(Reached(L).size(), 9u);
    for (const auto& [X, Z] : {std::pair{6, 5}, {4, 5}, {5, 6}, {5, 4}, {6, 6}, {4, 4}})
        EXPECT_NE(Entry(X, Z, L), nullptr) << X << "," << Z;
    EXPECT_EQ(Entry(7, 5, L), nullptr);
    // The east neighbour is entered through the angle of its edge, seen from the light.
    const TLightGridEntry* East = Entry(6, 5, L);
    ASSERT_NE(East, nullptr);
    EXPECT_LT(East->Start, East->End);
    EXPECT_TRUE(Caught.empty());
}

TEST_F(LightGrid, AShortLightAndAWalledCellKeepTheLightInItsOwnCell) {
    TLightSource* Short = AddLight(2, 2, 0.1f);
    Scene.GridPropagateLight(*Short);
    EXPECT_EQ(Reached(Short), std::vector<std::string>{"2,2"});
    EXPECT_GT(Entry(2, 2, Short)->Start, 100.0f);

    Scene.WGrid[size_t(Cell(6, 6))] = 0x4444;   // every edge closed
    TLightSource* Boxed = AddLight(6, 6, 3.0f);
    Scene.GridPropagateLight(*Boxed);
    EXPECT_EQ(Reached(Boxed), std::vector<std::string>{"6,6"});
}

TEST_F(LightGrid, AWallLineStopsTheFlood) {
    // Column 4's east edges and column 5's west edges closed from top to bottom.
    for (int32_t Z = 0; Z < 10; ++Z) {
        Scene.WGrid[size_t(Cell(4, Z))] |= 0x4000;
        Scene.WGrid[size_t(Cell(5, Z))] |= 0x0040;
    }
    TLightSource* L = AddLight(3, 5, 2.5f);
    Scene.GridPropagateLight(*L);
    bool West = false;
    for (const std::string& C : Reached(L)) {
        const int32_t X = std::stoi(C);
        EXPECT_LT(X, 5) << C;
        West |= X == 1;
    }
    EXPECT_TRUE(West);
}

TEST_F(LightGrid, LightsAtOrBeyondTheBorderNeverTouchACellOutsideTheGrid) {
    // Under the address checker: corners and a light placed outside the grid altogether.
    for (const auto& [X, Z] : {std::pair{0, 0}, {9, 9}, {0, 9}, {9, 0}, {-3, 14}}) {
        TLightSource* L = AddLight(X, Z, 2.5f);
        Scene.GridPropagateLight(*L);
        const auto Cells = Reached(L);
        EXPECT_FALSE(Cells.empty()) << X << "," << Z;
        Scene.GridRemoveLight(*L);
        EXPECT_TRUE(Reached(L).empty()) << X << "," << Z;
    }
}

TEST_F(LightGrid, AFullCellTakesNoThirteenthLight) {
    std::vector<std::unique_ptr<TLightSource>> Lights;
    int Hooked = 0;
    Scene.OnLightInGridCell = [&Hooked](TLightSource&, int32_t) { ++Hooked; };
    for (int I = 0; I < 13; ++I) {
        Lights.push_back(MakeLight("l", {0, 0, 0}));
        Scene.GridCellAddLight(Cell(3, 3), *Lights.back(), 0.1f, 0.5f);
    }
    EXPECT_EQ(Scene.LGrid[size_t(Cell(3, 3))].Count, GridCellLights);
    EXPECT_EQ(Entry(3, 3, Lights[12].get()), nullptr);
    EXPECT_EQ(Hooked, 12);
    // An entry already there widens instead.
    Scene.GridCellAddLight(Cell(3, 3), *Lights[0], -0.2f, 0.4f);
    EXPECT_FLOAT_EQ(Entry(3, 3, Lights[0].get())->Start, -0.2f);
    EXPECT_FLOAT_EQ(Entry(3, 3, Lights[0].get())->End, 0.5f);
}

TEST_F(LightGrid, TheReachTestOnlyLooksAtNeighbourCellsTheGeometryCrossesInto) {
    auto L = MakeLight("l", {0, 0, 0});
    auto G = MakeLitGeometry("g", {CellCentre(5, 0), 0, CellCentre(5, 1)});
    G->Updatematrices();
    Scene.UpdateGridPos(*G);
    EXPECT_EQ(G->GridPos.gc, (TA2b{5, 5}));
    EXPECT_EQ(G->GridPos.gf, 16);
    Scene.GridCellAddLight(Cell(6, 5), *L, 200, 200);   // only the east neighbour holds the light
    EXPECT_FALSE(Scene.GridLightReaches(*L, *G));
    G->GridPos.gf |= 4;   // the box crosses the upper x edge
    EXPECT_TRUE(Scene.GridLightReaches(*L, *G));
    Scene.WGrid[size_t(Cell(5, 5))] = 0x7000;   // unless that edge is walled
    EXPECT_FALSE(Scene.GridLightReaches(*L, *G));
}

TEST_F(LightGrid, GridPositionsAreClampedAndFlagTheEdgesTheBoxCrosses) {
    auto G = MakeLitGeometry("g", {-50000, 0, 0}, 10);
    G->Updatematrices();
    Scene.UpdateGridPos(*G);
    EXPECT_EQ(G->GridPos.gc[0], 1);   // clamped to 1 .. 8
    auto E = MakeLitGeometry("e", {CellCentre(5, 0) + 295, 0, CellCentre(5, 1) - 295}, 10);
    E->Updatematrices();
    Scene.UpdateGridPos(*E);
    EXPECT_EQ(E->GridPos.gc, (TA2b{5, 5}));
    EXPECT_EQ(E->GridPos.gf, 16 | 4 | 2);
}

TEST_F(LightGrid, GridsWiderThanBytePositionsAllowAreRefused) {
    EXPECT_FALSE(Scene.SetGridSize(300, 10));
    EXPECT_EQ(Scene.GridExt, (TA2i{10, 10}));
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Caption, "Sector management");
    EXPECT_TRUE(Scene.SetGridSize(256, 256));
}

TEST_F(LightGrid, AFloodNeedingMorePendingCellsThanItsStackStopsWithAReport) {
    Resize(40, 40);
    TLightSource* L = AddLight(20, 20, 15.0f);
    Scene.GridPropagateLight(*L);
    ASSERT_FALSE(Caught.empty());
    EXPECT_EQ(Caught[0].Caption, "Light propagation");
    EXPECT_EQ(Caught[0].Text.rfind("Stack size exceeded ", 0), 0u);
}

TEST_F(LightGrid, SpotFalloffFollowsItsCutAndExponent) {
    struct TCase { float Value, Cut, Exp, Want; };
    const TCase Cases[] = {
        {0.9f, 0.2f, 2, 1.0f}, {0.5f, 0.1f, 2, 0.36f}, {0.5f, -0.6f, 2, 0.0f}, {0.8f, -0.5f, 1, 0.6f},
    };
    for (const TCase& C : Cases) EXPECT_NEAR(SpotFalloff(C.Value, C.Cut, C.Exp), C.Want, 1e-5f);
}

}  // namespace
