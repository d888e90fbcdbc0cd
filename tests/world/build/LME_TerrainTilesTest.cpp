// Terrain tiles of grid levels: the tile under a position, and compiling, which makes the collision
// faces, rebuilds the kd-tree over moved heights and readies the patch to draw (nothing for a
// precompiled tile kept for collisions).
#include "world/build/LME_TerrainTiles.h"

#include <gtest/gtest.h>

#include <memory>

#include "scene/meshes/LM_kdTrees.h"

namespace {
// Face hit by a ray straight down at (X, Z) (tile space), and the height it met.
int32_t RayDown(TMesh& M, float X, float Z, float& Y) {
    TRayCastData R;
    R.RO = {X, 1000, Z};
    R.RD = {0, -1, 0};
    R.RI1 = 5000;
    const int32_t F = M.RayIntProcC(&R);
    Y = 1000 - R.RI1;
    return F;
}
}  // namespace

TEST(TerrainTiles, TheTileUnderAPositionSitsAtItsBlocksCentre) {
    TTerrainFactory Factory;
    Factory.BlockSize = 4800;
    Factory.TileSize = 600;
    struct TCase {
        TA3f At;
        TA2i Tile;
        TA3f Centre;
    } Cases[] = {{{-100, 0, 700}, {7, 1}, {-2400, 0, 2400}},
                 {{4800, 5, 4799}, {0, 7}, {7200, 0, 2400}},
                 {{0, 0, 0}, {0, 0}, {2400, 0, 2400}}};
    for (const TCase& C : Cases) {
        auto T = Factory.GetTileMesh(C.At);
        EXPECT_EQ(T->BlckCrd, C.Tile) << C.At[0];
        EXPECT_EQ(T->LclMat[3], C.Centre) << C.At[0];
        EXPECT_EQ(T->Faces, 1151);
        EXPECT_EQ(CStrToPChar(T->Name), "_Terrain");
        ASSERT_EQ(T->SubObj.size(), 1u);
        EXPECT_EQ(T->SubObj[0]->FRng, (TA2i{0, 1151}));
    }
}

TEST(TerrainTiles, CompilingMakesCollisionFacesAndRebuildsTheTree) {
    TTerrainFactory Factory;
    auto T = Factory.GetTileMesh({100, 0, 100});
    T->Compile();
    EXPECT_TRUE(T->ObjFlag & OF_Compiled);
    ASSERT_NE(T->ColFaces(), nullptr);
    EXPECT_EQ(T->ColFaces()->size(), 1152u);
    EXPECT_NEAR((*T->ColFaces())[0].fn[1], 1, 1e-6f) << "the tile faces up";
    EXPECT_EQ(T->SubObj[0]->VBCount, 625) << "the stand-in patch is drawn as any mesh";

    auto Tree = std::make_shared<TkdTree>();
    Tree->AssignMesh(T.get());
    Tree->BuildTree();
    float Y = 0;
    EXPECT_GE(RayDown(*T, 10, 10, Y), 0);
    EXPECT_NEAR(Y, 0, 1e-3f);
    // The heights rise; a new compile sees them through the faces and the rebuilt tree.
    TA3f* P = T->VrtDat[0].As<TA3f>();
    for (int32_t I = 0; I < T->VrtDat[0].Entries; ++I) P[I][1] = 50;
    T->UpdateBounds();
    T->ObjFlag &= ~uint32_t(OF_Compiled);
    T->Compile();
    EXPECT_GE(RayDown(*T, 10, 10, Y), 0);
    EXPECT_NEAR(Y, 50, 1e-3f);

    // A precompiled tile for collisions only is just marked compiled.
    auto Pre = Factory.GetTileMesh({100, 0, 100});
    Pre->ObjFlag |= uint32_t(OF_Precompiled) | uint32_t(OF_NoGLGeometry);
    Pre->Compile();
    EXPECT_TRUE(Pre->ObjFlag & OF_Compiled);
    EXPECT_EQ(Pre->ColFaces(), nullptr);
    EXPECT_EQ(Pre->SubObj[0]->VBCount, 0);
}
