// Terrain mesh tiles: where a tile lies, its faces over the block's shared positions, its bounds
// from the elevation ranges, and compilation that keeps its faces.
#include "world/terrain/LM_Terrain_Mesh.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_FakeGL.h"
#include "world/support/LM_TerrainFixtures.h"

namespace {

const auto* const TerrainMeshEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

TEST(TerrainMesh, ANewTileIsARunTimeTerrainMeshOf1800Faces) {
    TTerrainMesh M;
    EXPECT_EQ(M.NodeFlag, 0x1189u);
    EXPECT_EQ(M.ObjFlag, 0x640000u);
    EXPECT_EQ(M.Faces, 1799);
    ASSERT_EQ(M.SubObjs(), 0);
    EXPECT_EQ(M.SubObj[0]->FRng, (TA2i{0, 1799}));
    EXPECT_EQ(M.EColBits, 5u);
    EXPECT_EQ(M.TexState, 0x4000u);
}

struct TPlaceCase {
    int32_t X, Y, Sub;
    TA3f Cnt;
    float Half;
};

TEST(TerrainMesh, AssignCoordsCentresTheTileOnItsSquareOfTheBlock) {
    ResetTerrainUnitState();
    const TPlaceCase Cases[] = {
        {0, 0, 3, {-2100, 0, -2100}, 300},
        {7, 0, 3, {2100, 0, -2100}, 300},
        {3, 5, 3, {-300, 0, 900}, 300},
        {1, 1, 1, {1200, 0, 1200}, 1200},
    };
    for (const TPlaceCase& C : Cases) {
        TTerrainMesh M;
        M.AssignCoords(C.X, C.Y, C.Sub);
        EXPECT_EQ(M.LCnt, C.Cnt) << C.X << "," << C.Y;
        EXPECT_EQ(M.WCnt, C.Cnt);
        EXPECT_EQ(M.CBExt, (TA3f{C.Half, 10, C.Half}));
        EXPECT_FLOAT_EQ(M.RExt, std::sqrt(2 * C.Half * C.Half + 100));
    }
}

TEST(TerrainMesh, FacesPointIntoTheBlocksPositionsCutFromTheUpperRightCorner) {
    TTerrainRig Rig(3);
    const TA3f* const P = Rig.Block->Positions();
    const SharedACFace F = Rig.Tile(0, 0).ColFaces();
    ASSERT_TRUE(F);
    ASSERT_EQ(F->size(), 1800u);
    // face 0 of tile (0, 0) is (V(1, 0), V(0, 0), V(0, 1))
    EXPECT_EQ((*F)[0].vp[0], P + 1);
    EXPECT_EQ((*F)[0].vp[1], P + 0);
    EXPECT_EQ((*F)[0].vp[2], P + TrnVBWdt);
    EXPECT_EQ((*F)[1].vp[2], P + TrnVBWdt + 1);
    // the last face of tile (7, 7) ends at the block's last vertex
    const SharedACFace L = Rig.Tile(7, 7).ColFaces();
    EXPECT_EQ((*L)[1799].vp[2], P + TrnVrtxCount - 1);
    // face 2k of tile (2, 3), quad row 4, column 9
    const SharedACFace T = Rig.Tile(2, 3).ColFaces();
    const int32_t Row = 90 + 4, Col = 60 + 9;
    EXPECT_EQ((*T)[size_t(2 * (30 * 4 + 9))].vp[0], P + VrtxIndex(Row, Col + 1));
    EXPECT_EQ((*T)[size_t(2 * (30 * 4 + 9))].vp[2], P + VrtxIndex(Row + 1, Col));
    // planes face up, whatever the hills
    int32_t Down = 0;
    for (const TFace& Face : T->Face) Down += Face.fn[1] <= 0;
    EXPECT_EQ(Down, 0);
}

TEST(TerrainMesh, BoundsFollowTheRangesWithASliverOfHeightOnFlatGround) {
    TTerrainRig Rig(5);
    TTerrainMesh& M = Rig.Tile(4, 6);
    // over a valid hill: the range of its 2 x 2 range cells
    float Lo = 1e30f, Hi = -1e30f;
    for (int32_t R = 12; R < 14; ++R)
        for (int32_t C = 8; C < 10; ++C) {
            Lo = std::min(Lo, Rig.Block->ElevRng[size_t(R * 16 + C)][0]);
            Hi = std::max(Hi, Rig.Block->ElevRng[size_t(R * 16 + C)][1]);
        }
    EXPECT_FLOAT_EQ(M.LCnt[1], Lo + (Hi - Lo) / 2);
    EXPECT_FLOAT_EQ(M.CBExt[1], (Hi - Lo) / 2);
    EXPECT_FLOAT_EQ(M.WCnt[1], M.LCnt[1]);
    // flat ground
    std::fill_n(Rig.Block->ElevDat, TrnElevCount, 3.0f);
    Rig.Terrain->UpdateBlockElev(*Rig.Block);
    EXPECT_FLOAT_EQ(M.CBExt[1], 0.001f);
    EXPECT_FLOAT_EQ(M.LCnt[1], 6.0f - 0.625f);
    // without valid ranges
    Rig.Block->State.store(TBS_Elevation | TBS_Meshes);
    M.UpdateBounds();
    EXPECT_EQ(M.LCnt[1], 0.0f);
    EXPECT_EQ(M.CBExt[1], 10.0f);
    EXPECT_FLOAT_EQ(M.RExt, std::sqrt(300.0f * 300 * 2 + 100));
}

TEST(TerrainMesh, ObjectCompileAfterPrecompileKeepsTheFaces) {
    TTerrainRig Rig(8);
    TTerrainMesh& M = Rig.Tile(1, 2);
    const SharedACFace Before = M.ColFaces();
    EXPECT_TRUE(M.ObjFlag & OF_Precompiled);
    M.ObjectCompile();
    M.Precompile();
    EXPECT_EQ(M.ColFaces(), Before);   // the same block, not a rebuild
    EXPECT_EQ(M.ObjFlag & 0x1001u, 0x1001u);
    EXPECT_FLOAT_EQ(M.SdwBias, 0.97f);
    EXPECT_EQ(M.MaxLitOut, (TA3f{1, 1, 1}));
    // a tile never precompiled builds its faces on ObjectCompile
    TTerrainMesh Fresh;
    Fresh.Block = Rig.Block;
    Fresh.AssignCoords(1, 2, 3);
    EXPECT_FALSE(Fresh.ColFaces());
    Fresh.ObjectCompile();
    ASSERT_TRUE(Fresh.ColFaces());
    EXPECT_EQ(Fresh.ColFaces()->Face[77].vp, Before->Face[77].vp);
}

TEST(TerrainMesh, NewHeightsMoveTheFacesAndTheirPlanesWithoutARebuild) {
    TTerrainRig Rig(9);
    TTerrainMesh& M = Rig.Tile(0, 0);
    const SharedACFace Faces = M.ColFaces();
    std::fill_n(Rig.Block->ElevDat, TrnElevCount, 0.0f);
    for (int32_t R = 0; R < TrnRowSize; ++R)
        for (int32_t C = 0; C < TrnRowSize; ++C) Rig.Block->ElevDat[R * TrnRowSize + C] = float(C) * 10.0f;
    Rig.Terrain->UpdateBlockElev(*Rig.Block);
    EXPECT_EQ(M.ColFaces(), Faces);
    // y = 20 x column - 0.625 + 20: a slope of 1 up towards +x; the plane normal is (-1, 1, 0) / sqrt 2
    EXPECT_FLOAT_EQ((*Faces->Face[0].vp[0])[1], 20.0f * 2 - 0.625f);
    EXPECT_NEAR(Faces->Face[0].fn[0], -std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(Faces->Face[0].fn[1], std::sqrt(0.5f), 1e-5f);
    // and a ray finds the new surface
    TRayCastData D;
    D.RO = {-2390, 5000, -2390};
    D.RD = {0, -1, 0};
    D.RI1 = 1e5f;
    ASSERT_GE(M.RayIntProcC(&D), 0);
    EXPECT_NEAR(5000 - D.RI1, 20.0f * 1.5f - 0.625f, 1e-2f);   // half way along sample column 0..1
}

// The depth pass draws the shared triangle list over the block's vertex buffer, starting at the
// tile's first vertex.
class TerrainMeshGL : public TFakeGLTest {};

TEST_F(TerrainMeshGL, RenderGeometryDrawsTheSharedListFromTheTilesFirstVertex) {
    TTerrainRig Rig(4);
    TTerrainMesh& M = Rig.Tile(2, 3);
    const std::vector<uint16_t> Shared(5400, 0);
    M.GLPrims = Shared.data();
    Rig.Block->VBOName = 42;
    FakeGL::Take();
    M.SubObj[0]->RenderProc();
    const std::vector<std::string> Log = FakeGL::Take();
    ASSERT_GE(Log.size(), 4u);
    EXPECT_EQ(Log[0], FakeGL::Call("BindBuffer", GLenum(GL_ELEMENT_ARRAY_BUFFER_ARB), GLuint(0)));
    EXPECT_EQ(Log[1], FakeGL::Call("BindBuffer", GLenum(GL_ARRAY_BUFFER_ARB), GLuint(42)));
    const size_t First = size_t(VrtxIndex(90, 60)) * sizeof(TA3f);
    EXPECT_EQ(Log[2], FakeGL::Call("VertexPointer", GLint(3), GLenum(GL_FLOAT), GLsizei(0),
                                   reinterpret_cast<const void*>(First)));
    EXPECT_EQ(Log.back().rfind("DrawElements(" + FakeGL::Arg(GLenum(GL_TRIANGLES)) + ", 5400, ", 0), 0u) << Log.back();
}

}  // namespace
