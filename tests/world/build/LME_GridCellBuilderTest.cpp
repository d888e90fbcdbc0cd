// The cell builder over the default tile sets mkdata writes: the parts and instances a cell gets
// from its codes, special tiles at each rotation, holes, and the merged floor and ceiling.
#include "world/build/LME_GridCellBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

namespace {
// Two merged meshes hold the same data: parts, streams, maps, compact vertices and bounds.
void ExpectSameMerge(const TMesh& A, const TMesh& B) {
    EXPECT_EQ(A.Name, B.Name);
    EXPECT_EQ(A.NodeFlag, B.NodeFlag);
    EXPECT_EQ(A.ObjFlag, B.ObjFlag);
    EXPECT_EQ(A.GeomFlag, B.GeomFlag);
    EXPECT_EQ(A.SdwBias, B.SdwBias);
    EXPECT_EQ(A.Faces, B.Faces);
    EXPECT_EQ(A.CmpVrts, B.CmpVrts);
    EXPECT_EQ(A.LCnt, B.LCnt);
    EXPECT_EQ(A.CBExt, B.CBExt);
    EXPECT_EQ(A.RExt, B.RExt);
    ASSERT_EQ(A.SubObj.size(), B.SubObj.size());
    for (size_t P = 0; P < A.SubObj.size(); ++P) {
        EXPECT_EQ(A.SubObj[P]->Material, B.SubObj[P]->Material);
        EXPECT_EQ(A.SubObj[P]->FRng, B.SubObj[P]->FRng);
        EXPECT_EQ(A.SubObj[P]->VRng, B.SubObj[P]->VRng);
    }
    ASSERT_EQ(A.VrtDat.size(), B.VrtDat.size());
    for (size_t D = 0; D < A.VrtDat.size(); ++D) {
        const TVertexData &SA = A.VrtDat[D], &SB = B.VrtDat[D];
        EXPECT_EQ(SA.DatFlg, SB.DatFlg);
        EXPECT_EQ(SA.MapFlg, SB.MapFlg);
        EXPECT_EQ(SA.VMap, SB.VMap);
        ASSERT_EQ(SA.Entries, SB.Entries);
        const size_t Bytes = size_t(SA.Entries) * size_t(VertexDataElementSize(SA.DatFlg));
        EXPECT_EQ(std::memcmp(SA.Data.get(), SB.Data.get(), Bytes), 0) << "stream " << D;
    }
    ASSERT_EQ(A.VrtMap.size(), B.VrtMap.size());
    for (size_t M = 0; M < A.VrtMap.size(); ++M) {
        EXPECT_EQ(A.VrtMap[M].Flags, B.VrtMap[M].Flags);
        EXPECT_EQ(A.VrtMap[M].SrcInd, B.VrtMap[M].SrcInd) << "map " << M;
    }
    EXPECT_TRUE(std::equal(A.FcInd.begin(), A.FcInd.end(), B.FcInd.begin(), B.FcInd.end()));
    EXPECT_TRUE(std::equal(A.FGrp.begin(), A.FGrp.end(), B.FGrp.begin(), B.FGrp.end()));
    EXPECT_TRUE(std::equal(A.VFRef.begin(), A.VFRef.end(), B.VFRef.begin(), B.VFRef.end()));
}

// Neither mesh shares a block with the other, nor is either in an instance group.
void ExpectIndependent(const TMesh& A, const TMesh& B) {
    EXPECT_EQ(A.InstanceOf, &A);
    EXPECT_EQ(B.InstanceOf, &B);
    EXPECT_TRUE(A.InstanceList().empty());
    EXPECT_TRUE(B.InstanceList().empty());
    EXPECT_FALSE(A.NodeFlag & NF_Instanced);
    EXPECT_FALSE(B.NodeFlag & NF_Instanced);
    EXPECT_FALSE(A.VrtDat.SameBlock(B.VrtDat));
    EXPECT_FALSE(A.VrtMap.SameBlock(B.VrtMap));
    for (size_t D = 0; D < std::min(A.VrtDat.size(), B.VrtDat.size()); ++D) EXPECT_NE(A.VrtDat[D].Data, B.VrtDat[D].Data);
    for (size_t P = 0; P < std::min(A.SubObj.size(), B.SubObj.size()); ++P) EXPECT_NE(A.SubObj[P], B.SubObj[P]);
}
}  // namespace

// A builder merges a cell's floor and ceiling once per list of parts: a later cell with the same
// parts gets a copy, placed at its own centre, with the data a fresh merge makes and blocks of
// its own (floors take blood stains and compile on their own). A floor set's material that
// changed in between is a different list.
TEST_F(CellBuilder, CellsWithTheSamePartsGetEqualMergesOfTheirOwn) {
    uint32_t Walled = WithCornerCode(WithSideCode(WithSideCode(CW_Present, 0, SC_Wall), 1, SC_Door), 0, CN_Inner);
    struct TCase {
        const char* Name;
        uint32_t Se, Sv;
    };
    const TCase Cases[] = {
        {"open", CW_Present, 0},
        {"wall, door and corner", Walled, 1},
        {"half walls", WithSideCode(WithSideCode(CW_Present, 2, SC_HalfLeft), 3, SC_HalfBoth), 0},
    };
    const TA3f Second{-1500, 0, 2100};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Nodes.clear();
        TGridCellBuilder B(Sets, true, Nodes);
        ASSERT_TRUE(B.BuildCell(Centre, C.Se, 0, C.Sv));
        ASSERT_TRUE(B.BuildCell(Centre, WithSideCode(CW_Present, 1, SC_Wall), 0, 0));   // another list between
        const size_t Before = Nodes.size();
        ASSERT_TRUE(B.BuildCell(Second, C.Se, 0, C.Sv));
        std::vector<OwnedNode> Fresh;
        TGridCellBuilder F(Sets, true, Fresh);
        ASSERT_TRUE(F.BuildCell(Second, C.Se, 0, C.Sv));
        // The same nodes in the same order as a fresh builder makes.
        ASSERT_EQ(Nodes.size() - Before, Fresh.size());
        for (const char* Name : {"+Floor", "+Ceiling"}) {
            SCOPED_TRACE(Name);
            const TMesh *First = nullptr, *Copy = nullptr, *Made = nullptr;
            for (size_t I = 0; I < Nodes.size(); ++I)
                if (Nodes[I]->Name == StrToCStr(Name) && !First) First = static_cast<const TMesh*>(Nodes[I].get());
            for (size_t I = Before; I < Nodes.size(); ++I)
                if (Nodes[I]->Name == StrToCStr(Name)) Copy = static_cast<const TMesh*>(Nodes[I].get());
            for (const OwnedNode& N : Fresh)
                if (N->Name == StrToCStr(Name)) Made = static_cast<const TMesh*>(N.get());
            ASSERT_NE(First, nullptr);
            ASSERT_NE(Copy, nullptr);
            ASSERT_NE(Made, nullptr);
            EXPECT_EQ(Copy->LclMat, Made->LclMat);
            EXPECT_EQ(Copy->LclMat[3], Second);
            ExpectSameMerge(*Copy, *Made);
            ExpectIndependent(*First, *Copy);
        }
    }

    // The floor set's material changes between two cells with the same codes: the second floor
    // takes the new one, as a fresh merge would.
    static TMaterial FloorA, FloorB;
    FloorA.Name = StrToCStr("+floor_a");
    FloorB.Name = StrToCStr("+floor_b");
    Nodes.clear();
    TGridCellBuilder B(Sets, false, Nodes);
    Floors.FloorMat = &FloorA;
    ASSERT_TRUE(B.BuildCell(Centre, Walled, 0, 0));
    Floors.FloorMat = &FloorB;
    ASSERT_TRUE(B.BuildCell(Second, Walled, 0, 0));
    std::vector<const TMesh*> Floor;
    for (const OwnedNode& N : Nodes)
        if (N->Name == StrToCStr("+Floor")) Floor.push_back(static_cast<const TMesh*>(N.get()));
    ASSERT_EQ(Floor.size(), 2u);
    ASSERT_FALSE(Floor[0]->SubObj.empty());
    ASSERT_FALSE(Floor[1]->SubObj.empty());
    EXPECT_EQ(Floor[0]->SubObj[0]->Material, &FloorA);
    EXPECT_EQ(Floor[1]->SubObj[0]->Material, &FloorB);
    Floors.FloorMat = nullptr;
}
