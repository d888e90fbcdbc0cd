// Terrain drawing without a driver: the shared serpentine list of a mesh tile, the grass a block
// grows from its vegetation mask (held over a table of seeds), the points' tiles, the ground height
// under a point, and the detail pass handing the read-back mask to the grass a frame later (on the
// recording GL).
#include "world/terrain/LME_Terrain_TileGen.h"
#include "world/terrain/LM_Terrain_Render.h"
#include "world/terrain/LM_Terrain_TileRender.h"
#include "world/terrain/LM_Terrain_Vegetation2.h"
#include "world/terrain/LM_TerrainMaterials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "core/data/LM_ProjectEditor.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/support/LM_SoupMesh.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_PackageWriter.h"
#include "support/LM_FakeGL.h"
#include "world/support/LM_TerrainFixtures.h"

namespace {

const auto* const DrawEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// ==================================================================================================
// The shared triangle list
// ==================================================================================================

// Twice the signed area of a triangle in grid coordinates: its winding.
int32_t Winding(const TGridTri& T) {
    return (T.X[1] - T.X[0]) * (T.Y[2] - T.Y[0]) - (T.X[2] - T.X[0]) * (T.Y[1] - T.Y[0]);
}

TEST(TerrainTileList, EveryQuadOnceAlongOneDiagonalWithOneWinding) {
    const std::vector<TGridTri> Tris = GenSerpentineTriangles(TrnMeshRes, TrnMeshRes, 0);
    ASSERT_EQ(Tris.size(), size_t(TrnTileFaces));
    std::map<std::pair<int32_t, int32_t>, int32_t> PerQuad;
    const int32_t Want = Winding(Tris[0]);
    ASSERT_NE(Want, 0);
    for (size_t I = 0; I < Tris.size(); ++I) {
        const TGridTri& T = Tris[I];
        const int32_t X = *std::min_element(T.X, T.X + 3), Y = *std::min_element(T.Y, T.Y + 3);
        ++PerQuad[{X, Y}];
        EXPECT_EQ(Winding(T), Want) << "triangle " << I;
        // Both triangles of a quad hold its diagonal from (x + 1, y) to (x, y + 1).
        int32_t OnDiagonal = 0;
        for (int32_t K = 0; K < 3; ++K)
            OnDiagonal += (T.X[K] == X + 1 && T.Y[K] == Y) || (T.X[K] == X && T.Y[K] == Y + 1);
        EXPECT_EQ(OnDiagonal, 2) << "triangle " << I;
        // The serpentine: each triangle shares at least two corners with the one before.
        if (I > 0) {
            int32_t Shared = 0;
            for (int32_t A = 0; A < 3; ++A)
                for (int32_t B = 0; B < 3; ++B) Shared += T.X[A] == Tris[I - 1].X[B] && T.Y[A] == Tris[I - 1].Y[B];
            EXPECT_GE(Shared, 1) << "triangle " << I;
        }
    }
    EXPECT_EQ(PerQuad.size(), size_t(TrnMeshRes * TrnMeshRes));
    for (const auto& [Quad, Count] : PerQuad) EXPECT_EQ(Count, 2) << Quad.first << "," << Quad.second;
}

TEST(TerrainTileList, IndicesRunInRowsOf241UpTo7260) {
    const std::vector<uint16_t> L = TerrainTileIndexList();
    ASSERT_EQ(L.size(), size_t(5400));
    EXPECT_EQ(*std::max_element(L.begin(), L.end()), 7260);
    EXPECT_EQ(*std::min_element(L.begin(), L.end()), 0);
    std::set<uint16_t> Used(L.begin(), L.end());
    EXPECT_EQ(Used.size(), size_t(31 * 31)) << "every vertex of the patch, nothing else";
    for (uint16_t I : Used) EXPECT_LE(I % TrnVBWdt, TrnMeshRes) << I;
}

// ==================================================================================================
// Grass
// ==================================================================================================

// One model: a crossed pair of upright quads, 4 units high.
TGrassGeom CrossedQuads() {
    TGrassGeom G;
    const float W = 2.0f, H = 4.0f;
    G.GVrt = {{{-W, 0, 0}, {0, 0, 1}, {0, 1}}, {{W, 0, 0}, {0, 0, 1}, {1, 1}}, {{W, H, 0}, {0, 0, 1}, {1, 0}},
              {{-W, H, 0}, {0, 0, 1}, {0, 0}}, {{0, 0, -W}, {1, 0, 0}, {0, 1}}, {{0, 0, W}, {1, 0, 0}, {1, 1}},
              {{0, H, W}, {1, 0, 0}, {1, 0}}, {{0, H, -W}, {1, 0, 0}, {0, 0}}};
    G.GInd = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    return G;
}

// A mask of one green value everywhere, or a seeded noise of greens.
std::vector<uint8_t> FlatMask(uint8_t Green) {
    std::vector<uint8_t> M(size_t(TrnMaskBytes), 0);
    for (size_t I = 1; I < M.size(); I += 3) M[I] = Green;
    return M;
}
std::vector<uint8_t> NoiseMask(uint32_t Seed) {
    std::mt19937 R(Seed);
    std::vector<uint8_t> M(static_cast<size_t>(TrnMaskBytes));
    for (uint8_t& B : M) B = uint8_t(R() & 0xFF);
    return M;
}

struct TGrassRig {
    TTerrainRig Rig{7};
    TTerrainGrass Grass;
    TGrassRig() {
        std::vector<TGrassGeom> G{CrossedQuads(), CrossedQuads()};
        G[1].GVrt.pop_back();   // a second model that differs
        G[1].GInd.resize(6);
        std::vector<TGrassGeom> P{CrossedQuads()};
        for (TGrassVBE& V : P[0].GVrt) V.V[1] *= 2.0f;
        Grass.InitialiseWith(*Rig.Terrain, std::move(G), std::move(P));
    }
    // What the block grew: every tile's list and the vertices.
    std::vector<std::vector<uint32_t>> Lists() const {
        std::vector<std::vector<uint32_t>> L;
        for (TTerrainMesh* M : Rig.Block->MeshTile) L.push_back(M->GrassPrim.empty() ? std::vector<uint32_t>{} : std::vector<uint32_t>(M->GrassPrim.begin(), M->GrassPrim.begin() + 1 + M->GrassPrim[0]));
        return L;
    }
};

TEST(TerrainGrass, ThePointsCoverTheBlockAndEveryTileGetsItsOwn) {
    TGrassRig R;
    const TTerrainGrass& G = R.Grass;
    ASSERT_GT(G.MPos.size(), size_t(20000)) << "a 240 x 240 square at 1.2 samples apart";
    EXPECT_EQ(G.TileGroup[0], 0);
    EXPECT_EQ(G.TileGroup[TrnMeshTiles], int32_t(G.MPos.size()));
    for (int32_t T = 0; T < TrnMeshTiles; ++T) {
        const int32_t X = T % TrnBlockSubs, Y = T / TrnBlockSubs;
        ASSERT_LT(G.TileGroup[size_t(T)], G.TileGroup[size_t(T) + 1]) << "tile " << T << " has points";
        for (int32_t J = G.TileGroup[size_t(T)]; J < G.TileGroup[size_t(T) + 1]; ++J) {
            const TA2f& P = G.MPos[size_t(J)];
            // Within the tile's square; the last row and column also take what lies on their edge.
            EXPECT_GE(P[0], 30.0f * float(X)) << T;
            EXPECT_GE(P[1], 30.0f * float(Y)) << T;
            if (X < 7) EXPECT_LT(P[0], 30.0f * float(X + 1)) << T;
            if (Y < 7) EXPECT_LT(P[1], 30.0f * float(Y + 1)) << T;
        }
    }
    // The same pattern for every terrain.
    TGrassRig Again;
    EXPECT_EQ(Again.Grass.MPos.size(), G.MPos.size());
    EXPECT_EQ(Again.Grass.MPos[100], G.MPos[100]);
}

TEST(TerrainGrass, TheSameSeedAndMaskGrowTheSameGrassOverSeeds) {
    for (const uint32_t Seed : {1u, 4096u, 0xDEADBEEFu}) {
        const std::vector<uint8_t> Mask = NoiseMask(Seed);
        TGrassRig A, B;
        A.Rig.Block->VegSeed = B.Rig.Block->VegSeed = Seed;
        A.Grass.AddBlockGrass(*A.Rig.Block, Mask);
        B.Grass.AddBlockGrass(*B.Rig.Block, Mask);
        ASSERT_EQ(A.Lists(), B.Lists()) << "seed " << Seed;
        ASSERT_EQ(A.Grass.VBOVerts, B.Grass.VBOVerts) << Seed;
        ASSERT_GT(A.Grass.VBOVerts, 0) << Seed;
        for (int32_t I = 0; I < A.Grass.VBOVerts; I += 97)
            ASSERT_EQ(A.Grass.VBOData[size_t(I)].V, B.Grass.VBOData[size_t(I)].V) << Seed << " vertex " << I;
        // Building again over the same block gives the same again (the lists are reused).
        A.Grass.AddBlockGrass(*A.Rig.Block, Mask);
        EXPECT_EQ(A.Lists(), B.Lists()) << Seed;
        // Another seed grows other grass.
        B.Rig.Block->VegSeed = Seed + 1;
        B.Grass.AddBlockGrass(*B.Rig.Block, Mask);
        EXPECT_NE(A.Lists(), B.Lists()) << Seed;
    }
}

TEST(TerrainGrass, NothingGrowsWhereTheGreenIs25OrLessAndMoreGrowsOnGreener) {
    struct TCase {
        uint8_t Green;
        bool Grows;
    };
    int32_t Previous = 0;
    for (const TCase C : {TCase{0, false}, TCase{25, false}, TCase{26, true}, TCase{90, true}, TCase{255, true}}) {
        TGrassRig R;
        R.Rig.Block->VegSeed = 31;
        R.Grass.AddBlockGrass(*R.Rig.Block, FlatMask(C.Green));
        EXPECT_EQ(R.Grass.VBOVerts > 0, C.Grows) << int(C.Green);
        EXPECT_GE(R.Grass.VBOVerts, Previous) << int(C.Green);
        Previous = R.Grass.VBOVerts;
        int32_t Plants = 0;
        for (int32_t I : R.Grass.MIdx) Plants += I >= R.Grass.GrssGeoms;
        // A plant needs round(m^2 x 50) of 6 or more: m >= 0.332, a green of 68 or more.
        if (C.Green < 68) EXPECT_EQ(Plants, 0) << int(C.Green);
        if (C.Green == 255) EXPECT_GT(Plants, 0);
    }
}

TEST(TerrainGrass, EachInstanceStandsOnTheGroundUnderItsPoint) {
    // A model whose first corner is its origin: each instance's first vertex is its point.
    TTerrainRig Rig(5);
    TTerrainGrass Grass;
    TGrassGeom Tri;
    Tri.GVrt = {{{0, 0, 0}, {0, 1, 0}, {0, 0}}, {{1, 0, 0}, {0, 1, 0}, {1, 0}}, {{0, 1, 0}, {0, 1, 0}, {0, 1}}};
    Tri.GInd = {0, 1, 2};
    Grass.InitialiseWith(*Rig.Terrain, {Tri}, {});
    Rig.Block->VegSeed = 5;
    Grass.AddBlockGrass(*Rig.Block, FlatMask(200));
    ASSERT_GT(Grass.VBOVerts, 0);
    int32_t Checked = 0;
    for (const TTerrainMesh* M : Rig.Block->MeshTile) {
        for (uint32_t K = 1; K + 2 <= M->GrassPrim[0]; K += 3 * 50) {
            const TGrassVBE& V = Grass.VBOData[M->GrassPrim[K]];
            const TA2f P{(V.V[0] + 2400.0f) / 20.0f, (V.V[2] + 2400.0f) / 20.0f};
            EXPECT_NEAR(V.V[1], TTerrainGrass::GrassGroundHeight(*Rig.Block, P), 0.01f) << K;
            // Lit as the ground under it: the terrain's normal points up the same way.
            EXPECT_GT(V.N[1], 0.3f);
            ++Checked;
        }
    }
    EXPECT_GT(Checked, 100);
}

TEST(TerrainGrass, GroundHeightIsTheMeshTrianglesAndAgreesOnTheDiagonal) {
    TTerrainRig Rig(3);
    const TTerrainBlock& B = *Rig.Block;
    const TA3f* V = B.Positions();
    std::mt19937 Rnd(11);
    for (int32_t I = 0; I < 200; ++I) {
        const int32_t X = int32_t(Rnd() % 240), Y = int32_t(Rnd() % 240);
        const float F = float(Rnd() % 1000) / 1000.0f;
        // On the B-C diagonal both triangles give the same height, the line between B and C.
        const float On = TTerrainGrass::GrassGroundHeight(B, {float(X) + F, float(Y) + 1.0f - F});
        const float Want = V[VrtxIndex(Y, X + 1)][1] * F + V[VrtxIndex(Y + 1, X)][1] * (1.0f - F);
        EXPECT_NEAR(On, Want, 1e-3f * std::max(1.0f, std::fabs(Want))) << X << "," << Y;
        // A sample point gives the sample's height.
        EXPECT_FLOAT_EQ(TTerrainGrass::GrassGroundHeight(B, {float(X), float(Y)}), V[VrtxIndex(Y, X)][1]);
    }
}

TEST(TerrainGrass, WithoutModelsThePluginStaysIdle) {
    TTerrainRig Rig(1);
    TTerrainGrass G;
    G.InitialiseWith(*Rig.Terrain, {}, {});
    EXPECT_FALSE(Rig.Terrain->ProcessBlockVegetation);
    EXPECT_TRUE(G.MPos.empty());
    G.AddBlockGrass(*Rig.Block, FlatMask(255));
    EXPECT_EQ(G.VBOVerts, 0);
}

// The models come from the resource package's three content entries: each mesh a model, the grass
// scaled to 0.85 and lit as the ground, the "trnsplnt" plants with their own normals.
TEST(TerrainGrass, ModelsAreReadFromTheResourcePackage) {
    TTempDir Temp("lm_grass_models");
    const auto Content = [](int32_t Meshes) {
        TScene Source;
        for (int32_t I = 0; I < Meshes; ++I) {
            TSoup S;
            S.Pos = {{0, 0, 0}, {10, 0, 0}, {10, 20, 0}, {0, 20, 0}};
            S.Tri = {{0, 1, 2}, {0, 2, 3}};
            const P3DNode One[] = {Source.AddChild(MakeSoupMesh(S))};
            Source.AppendContent(One);
        }
        TLMCExporter X;
        return WriteOut(Source, X);
    };
    TPackageWriter W;
    ASSERT_TRUE(W.AddEntry("trngrass.lmc", Content(2)));
    ASSERT_TRUE(W.AddEntry("trnsplnt.lmc", Content(1)));   // "trnbplnt.lmc" missing: loads nothing
    ASSERT_TRUE(W.Save(Temp.File("Resource.lpk")));
    auto Saved = std::move(ResourcePackage);
    ResourcePackage = std::make_unique<TPackageLibrary>();
    ResourcePackage->SetSource(Temp.File("Resource.lpk"));
    ASSERT_TRUE(ResourcePackage->Update());
    {
        TScene Scene;
        TTerrainRig Rig(2, &Scene);
        TTerrainGrass Grass;
        Grass.Initialise(*Rig.Terrain);
        EXPECT_EQ(Grass.GrssGeoms, 2);
        EXPECT_EQ(Grass.PlntGeoms, 1);
        ASSERT_EQ(Grass.GrsGeom.size(), size_t(3));
        for (const TGrassGeom& G : Grass.GrsGeom) {
            EXPECT_EQ(G.GVrts(), 4);
            EXPECT_EQ(G.GInds(), 6);
        }
        float Top = 0;
        for (const TGrassVBE& V : Grass.GrsGeom[0].GVrt) Top = std::max(Top, V.V[1]);
        EXPECT_FLOAT_EQ(Top, 17.0f) << "grass models are scaled by 0.85";
        EXPECT_FALSE(Grass.GrsGeom[0].UseNormals);
        EXPECT_TRUE(Grass.GrsGeom[2].UseNormals);
        EXPECT_TRUE(Rig.Terrain->ProcessBlockVegetation) << "the plug-in grows grass from now on";
        EXPECT_TRUE(Scene.ChildList().empty()) << "the loaded nodes are not kept";
    }
    ResourcePackage = std::move(Saved);
}

// ==================================================================================================
// The detail pass on the recording GL
// ==================================================================================================

// Frame n draws the block's vegetation mask through the tile renderer's groups and reads it into
// the pack buffer; frame n + 1 takes it out and the grass grows from it.
class TerrainDetailGrass : public TFakeGLTest {
protected:
    void SetUp() override {
        TFakeGLTest::SetUp();
        // The entries the tile renders use beyond the recording table's.
        GL.DrawArrays = [](GLenum M, GLint F, GLsizei C) { FakeGL::Log.push_back(FakeGL::Call("DrawArrays", M, F, C)); };
        GL.ProgramEnvParameter4fvARB = [](GLenum, GLuint I, const GLfloat*) { FakeGL::Log.push_back(FakeGL::Call("ProgramEnv", I)); };
        GL.TexImage2D = [](GLenum, GLint, GLint F, GLsizei W, GLsizei H, GLint, GLenum, GLenum, const void*) {
            FakeGL::Log.push_back(FakeGL::Call("TexImage2D", F, W, H));
        };
        GL.GenTextures = [](GLsizei N, GLuint* Names) {
            for (GLsizei I = 0; I < N; ++I) Names[I] = FakeGL::NextName++;
        };
        GL.DeleteTextures = [](GLsizei, const GLuint*) {};
    }
};

TEST_F(TerrainDetailGrass, FrameNRendersTheMaskAndFrameNPlus1GrowsTheGrass) {
    TTerrainRig Rig(9);
    Rig.Terrain->Initialise();   // the pack buffers, on this GL
    TTerrainGrass Grass;
    Grass.InitialiseWith(*Rig.Terrain, {CrossedQuads()}, {});
    ResetTerrainMatSetState();
    TerrainMatSetState().LoadTexture = [](const CStr&, uint32_t) { return TTextureRef{}; };
    InitTileRenderer(4);
    // One untextured layer that asks for full vegetation.
    TTerrainMat Lush;
    Lush.VegMsk = {0, 1, 0, 1};
    TTerrainBlock& B = *Rig.Block;
    B.MatLyrs = 1;
    B.MatLyr = {&Lush};
    B.MatMsk.assign(size_t(TrnMaskTexels), 255);
    B.VegSeed = 3;

    FakeGL::Take();
    Rig.Terrain->RenderDetailData(B);
    const std::vector<std::string> Frame = FakeGL::Take();
    EXPECT_NE(std::find(Frame.begin(), Frame.end(), FakeGL::Call("DrawArrays", GLenum(GL_TRIANGLE_FAN), 0, 4)), Frame.end())
        << "the mask group's quad";
    EXPECT_EQ(Rig.Terrain->DetailBlock, &B);
    EXPECT_EQ(Grass.VBOVerts, 0) << "nothing grows before the read-back";

    // What the driver would have read: green everywhere.
    const TTerrainUnitState& U = TerrainUnitState();
    std::vector<uint8_t>& Packed = FakeGL::Buffers[U.MaskPBO].Data;
    for (size_t I = 1; I < Packed.size(); I += 3) Packed[I] = 200;
    ASSERT_TRUE(Rig.Terrain->ProcessDetailData());
    EXPECT_GT(Grass.VBOVerts, 0);
    EXPECT_EQ(Rig.Terrain->DetailBlock, nullptr);
    FinaliseTileRenderer();
}

}  // namespace
