// The cell builder over the default tile sets mkdata writes: the parts and instances a cell gets
// from its codes, special tiles at each rotation, holes, and the merged floor and ceiling.
#include "world/build/LME_GridCellBuilder.h"

#include <gtest/gtest.h>

#include <string>

#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"
#include "world/build/LME_TerrainTiles.h"
#include "world/support/LME_SampleLevelPackage.h"
#include "world/grid/LME_GridCells.h"

namespace {
class CellBuilder : public ::testing::Test {
protected:
    void SetUp() override {
        Walls.WSName = StrToCStr(DefaultWallSet);
        Floors.FSName = StrToCStr(DefaultFloorSet);
        LoadWallSetElements(Walls, Loading);
        LoadFloorSetElements(Floors, Loading);
        Sets.CurWS = {&Walls};
        Sets.CurFS = {&Floors};
    }
    // The names of the nodes made that are not merged meshes.
    std::vector<std::string> Instances() const {
        std::vector<std::string> N;
        for (const OwnedNode& Node : Nodes)
            if (Node->Name != StrToCStr("+Floor") && Node->Name != StrToCStr("+Ceiling")) N.push_back(CStrToPChar(Node->Name));
        return N;
    }
    const TMesh* Merged(const char* Name) const {
        for (const OwnedNode& Node : Nodes)
            if (Node->Name == StrToCStr(Name)) return static_cast<const TMesh*>(Node.get());
        return nullptr;
    }
    TSampleLevelPackage Package;
    TScene Loading;
    TGEWallSet Walls;
    TGEFloorSet Floors;
    TResolvedSets Sets;
    std::vector<OwnedNode> Nodes;
    const TA3f Centre{900, 0, -300};
};
}  // namespace

TEST_F(CellBuilder, AnOpenCellIsNineFloorAndNineRoofParts) {
    TGridCellBuilder B(Sets, true, Nodes);
    ASSERT_TRUE(B.BuildCell(Centre, CW_Present, 0, 0));
    EXPECT_EQ(B.FlrPrt.size(), 9u);
    EXPECT_EQ(B.RofPrt.size(), 9u);
    EXPECT_TRUE(B.BakPrt.empty());
    EXPECT_TRUE(Instances().empty());   // the centre piece has no children
    const TMesh* Floor = Merged("+Floor");
    ASSERT_NE(Floor, nullptr);
    EXPECT_EQ(Floor->Faces + 1, 9 * 8);   // every piece is a 2 x 2 quad
    EXPECT_EQ(Floor->LclMat[3], Centre);
    EXPECT_FLOAT_EQ(Floor->SdwBias, 0.97f);
    EXPECT_TRUE(Floor->ObjFlag & 0x800000);
    ASSERT_EQ(Floor->SubObj.size(), 1u);
    EXPECT_EQ(CStrToPChar(Floor->SubObj[0]->Material->Name), "+uwa_floor01");
    // The pieces cover the cell: 600 x 600 around its centre, at floor height.
    EXPECT_NEAR(Floor->CBExt[0], 300, 0.01f);
    EXPECT_NEAR(Floor->CBExt[2], 300, 0.01f);
    EXPECT_NEAR(Floor->CBExt[1], 0, 0.01f);
    const TMesh* Ceiling = Merged("+Ceiling");
    ASSERT_NE(Ceiling, nullptr);
    EXPECT_EQ(Ceiling->Faces + 1, 9 * 8);
    EXPECT_FALSE(Ceiling->ObjFlag & 0x30000);
    EXPECT_EQ(Ceiling->ObjFlag & 0xC0000, 0xC0000u);
    // Game mode: the roof parts wait at the cell's centre for the room's roof.
    for (const TFloorPart& P : B.RofPrt) EXPECT_EQ(P.Trn[3], Centre);
}

TEST_F(CellBuilder, EditorModeMakesNoCeiling) {
    TGridCellBuilder B(Sets, false, Nodes);
    ASSERT_TRUE(B.BuildCell(Centre, CW_Present, 0, 0));
    EXPECT_EQ(B.FlrPrt.size(), 9u);
    EXPECT_TRUE(B.RofPrt.empty());
    EXPECT_EQ(Merged("+Ceiling"), nullptr);
    EXPECT_NE(Merged("+Floor"), nullptr);
    EXPECT_EQ(Nodes.size(), 1u);
}

TEST_F(CellBuilder, AWallOnSideTwoIsTurnedAHalfTurnAndTakesItsBackVariant) {
    TGridCellBuilder B(Sets, false, Nodes);
    ASSERT_TRUE(B.BuildCell(Centre, WithSideCode(CW_Present, 2, SC_Wall), 0, 0));
    ASSERT_EQ(Instances(), (std::vector<std::string>{"+WCF00"}));
    EXPECT_EQ(Nodes[0]->LclMat, QuarterTurn(2, Centre));
    EXPECT_EQ(Nodes[0]->InstanceOf, Walls.WlCnt.El[0].Fr);
    // The floor under the wall is the strip, turned the same way.
    EXPECT_EQ(B.FlrPrt.size(), 9u);

    Walls.WlCnt.El[0].Bk = Walls.WlLft.El[0].Fr;   // any other piece as the back variant
    Nodes.clear();
    ASSERT_TRUE(B.BuildCell(Centre, WithSideCode(CW_Present, 2, SC_Wall), 0, 0));
    EXPECT_EQ(Instances(), (std::vector<std::string>{"+WLF00"}));
    Nodes.clear();
    ASSERT_TRUE(B.BuildCell(Centre, WithSideCode(CW_Present, 1, SC_Wall), 0, 0));
    EXPECT_EQ(Instances(), (std::vector<std::string>{"+WCF00"}));   // rotations 0 and 1 keep the front
}

TEST_F(CellBuilder, SidesCornersAndVariantsPlaceTheirPieces) {
    TGridCellBuilder B(Sets, false, Nodes);
    uint32_t Se = CW_Present;
    Se = WithSideCode(Se, 0, SC_Door);
    Se = WithSideCode(Se, 1, SC_HalfLeft);
    Se = WithSideCode(Se, 3, SC_HalfBoth);
    Se = WithCornerCode(Se, 0, CN_Inner);
    Se = WithCornerCode(Se, 1, CN_Outer);
    Se = WithCornerCode(Se, 2, 5);   // nothing, not even a floor: a hole
    const uint32_t Sv = 1 | (3u << 4) | (9u << 12);   // the wide door; variants past the sets fall back to 0
    ASSERT_TRUE(B.BuildCell(Centre, Se, 0, Sv));
    EXPECT_EQ(Instances(), (std::vector<std::string>{"+WDF01", "+CIF00", "+WLF00", "+COF00", "+WLF00", "+WRF00"}));
    // centre; door strip; half wall's strip + right half; strip; both half walls' strips; corners 0, 1, 3
    EXPECT_EQ(B.FlrPrt.size(), 1u + 1 + 2 + 1 + 2 + 3);
    EXPECT_EQ(Nodes[0]->LclMat, QuarterTurn(0, Centre));
    EXPECT_EQ(Nodes[2]->LclMat, QuarterTurn(1, Centre));
}

TEST_F(CellBuilder, ASpecialTileOfKindThreeLeavesOneCornerAtEachRotation) {
    // A special tile of kind 3 (and one of kind 1 before it, which a kind-3 cell must pass over).
    Walls.FlTil.Grow(0) = {Walls.WlDor.El[0].Fr, nullptr, {}, 0x10000};
    Walls.FlTil.Grow(1) = {Walls.WlCnt.El[0].Fr, nullptr, {}, 0x30000};
    const int32_t Open[4] = {2, 3, 0, 1};
    for (uint32_t R = 0; R < 4; ++R) {
        Nodes.clear();
        TGridCellBuilder B(Sets, false, Nodes);
        uint32_t Se = CW_Present;
        for (int32_t K = 0; K < 4; ++K) Se = WithCornerCode(WithSideCode(Se, K, SC_Wall), K, CN_Left);
        const uint32_t St = (3u << 16) | (R << 19) | (5u << 21);   // variant 5: past the one there is
        ASSERT_TRUE(B.BuildCell(Centre, Se, St, 0));
        // The tile and the one corner its mask leaves; no wall, no other corner.
        ASSERT_EQ(Instances(), (std::vector<std::string>{"+WCF00", "+CLF00"})) << "rotation " << R;
        EXPECT_EQ(Nodes[0]->LclMat, QuarterTurn(int32_t(R), Centre));
        EXPECT_EQ(Nodes[1]->LclMat, QuarterTurn(Open[R], Centre));
    }
}

TEST_F(CellBuilder, CellsNamingNoSetOrASetTheLevelLacksAreNotBuilt) {
    TGridCellBuilder B(Sets, true, Nodes);
    for (uint32_t St : {0x0Fu, 0xF0u, 0x01u, 0x10u, 0x0Eu}) {
        EXPECT_FALSE(B.BuildCell(Centre, CW_Present, St, 0)) << std::hex << St;
        EXPECT_TRUE(B.FlrPrt.empty());
    }
    EXPECT_TRUE(Nodes.empty());
}

TEST_F(CellBuilder, ATerrainCellStandsOnTheTerrainTileUnderIt) {
    TGEFloorSet Terrain;
    Terrain.FSName = StrToCStr("Terrain");
    Terrain.TSFlags = 0x7E01;
    Sets.CurFS.push_back(&Terrain);
    TTerrainFactory Factory;
    TGridCellBuilder B(Sets, false, Nodes, &Factory);
    // A wall on side 0: its piece stands, but the floor is the tile's, not the pieces'.
    ASSERT_TRUE(B.BuildCell(Centre, WithSideCode(CW_Present, 0, SC_Wall), 0x10, 0));
    EXPECT_EQ(Merged("+Floor"), nullptr);
    const TMesh* Tile = Merged("_Terrain");
    ASSERT_NE(Tile, nullptr);
    EXPECT_EQ(Tile->Faces, 1151);   // a 24 x 24 quad patch
    EXPECT_EQ(Tile->LclMat[3], Centre);
    EXPECT_EQ(static_cast<const TTerrainTileMesh*>(Tile)->BlckCrd, (TA2i{0, 0}));
    EXPECT_EQ(Tile->EColBits, 5u);
    // It covers the cell at floor height.
    EXPECT_NEAR(Tile->CBExt[0], 300, 0.01f);
    EXPECT_NEAR(Tile->CBExt[2], 300, 0.01f);
    EXPECT_NEAR(Tile->CBExt[1], 0, 0.01f);
    EXPECT_EQ(Instances().size(), 2u);   // the wall piece and the tile
    // Without a factory a terrain cell has no floor at all.
    Nodes.clear();
    TGridCellBuilder Bare(Sets, false, Nodes);
    ASSERT_TRUE(Bare.BuildCell(Centre, CW_Present, 0x10, 0));
    EXPECT_TRUE(Nodes.empty());
}
