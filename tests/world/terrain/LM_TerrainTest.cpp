// The terrain manager: what it takes from its parameters, heights and normals of a block (flat and
// seeded height fields, the fast normal held to the exact one), the normal map, elevation ranges,
// tile and block bounds, the master kd-trees, and the loader's wait and stop request.
#include "world/terrain/LM_Terrain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "core/data/LM_Inifile.h"
#include "support/LM_FakeGL.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "world/support/LM_TerrainFixtures.h"
#include "world/terrain/LM_Terrain_Geometry.h"

namespace {

// Checks a terrain manager piece by piece, with expected values worked out by hand from a grid of
// 20 units a step. The tests run the stages in the order the code needs: raw elevations first,
// then displaced positions and normals, then elevation ranges, then tile boxes and the block's
// box, each stage reading what the one before it wrote. Bounds count only once the block's state
// says it is live, so tests set that flag by hand. The detail tests run on a recording GL and
// follow a block from rendering into pack buffers to the read-back. The hooks they use sit in
// state shared by the whole unit, so whoever sets one must clear it again.
const auto* const TerrainEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A manager with one allocated block (no tiles), the static terrain's record.
struct TOneBlock {
    // Params has to stay declared before Terrain: members are built in declaration order, and the
    // manager's constructor reads the record through the pointer it is given.
    TTerrainParams Params = StaticTerrainParams();
    TTerrainManager Terrain{&Params};
    // Points into the manager's own block list, so it is good only as long as Terrain lives and
    // keeps its blocks.
    TTerrainBlock* B = nullptr;
    TOneBlock() {
        // With Blocks at 0 AllocateBlocks still makes one block, the centre one, which is all
        // these tests need. The value must be set before the call.
        Terrain.Blocks = 0;
        Terrain.AllocateBlocks();
        B = Terrain.Block[0];
    }
    // Writes the raw elevations only. Positions, normals, ranges and bounds keep their old values
    // until the matching update method runs.
    void Flat(float E) { std::fill_n(B->ElevDat, TrnElevCount, E); }
};

float Length(const TA3f& V) { return std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]); }

// ==================================================================================================
// Parameters
// ==================================================================================================

struct TTilingCase {
    const char* Name;
    // A TxtrTln of 0 asks for the tiling to be derived from the resolution, while any other value
    // in the cases is taken as it is.
    int32_t TextureDetail, TxtrTln;
    int32_t WantTxtrRes;
    float WantTiling;
};

TEST(TerrainParams, TextureResolutionAndTilingFollowTheSettingAndTheRecord) {
    // The derived tiling is one repeat per 2048 texels: 8192 / 2048 = 4 and 4096 / 2048 = 2.
    // Detail 5 gives the same 8192 as detail 3, so the resolution stops growing there.
    const TTilingCase Cases[] = {
        {"DetailHighTilingFromResolution", 3, 0, 8192, 4.0f},
        {"DetailLowTilingFromResolution", 2, 0, 4096, 2.0f},
        {"TilingGiven", 3, 6, 8192, 6.0f},
        {"DetailHigherStill", 5, 0, 8192, 4.0f},
    };
    for (const TTilingCase& C : Cases) {
        // Settings are shared by the whole program, so they are reset before each case and once
        // more after the loop, or a detail level would leak into later tests.
        ResetIniState();
        IniState().TextureDetail = C.TextureDetail;
        TTerrainParams P = StaticTerrainParams();
        // The constructor writes the chosen resolution back into the caller's record, which is why
        // the check below reads P and not the manager.
        P.TxtrRes = 1;   // overwritten
        P.TxtrTln = C.TxtrTln;
        TTerrainManager T(&P);
        EXPECT_EQ(P.TxtrRes, C.WantTxtrRes) << C.Name;
        EXPECT_FLOAT_EQ(T.TexTiling, C.WantTiling) << C.Name;
    }
    ResetIniState();
}

TEST(TerrainParams, ScalesAndWaterComeFromTheRecordTimesTheSampleSpacing) {
    TTerrainManager Default;   // the default record: SmplRes 100 is not read, the spacing is fixed
    EXPECT_FLOAT_EQ(Default.ElevScl, 2.0f);
    EXPECT_FLOAT_EQ(Default.WaterLevel, 20.0f);
    EXPECT_FLOAT_EQ(Default.WaterFogIn, 0.03f);
    EXPECT_TRUE(Default.UseDetailTex);    // $13 has bit 2
    TTerrainParams P = StaticTerrainParams();
    P.ElevScl = 1.5f;
    P.WaterLvl = -2.0f;
    // The water level is multiplied by the spacing of 20, so -2 becomes -40. The elevation scale
    // is multiplied by a tenth of that, so 1.5 becomes 3.
    TTerrainManager T(&P);
    EXPECT_FLOAT_EQ(T.ElevScl, 3.0f);
    EXPECT_FLOAT_EQ(T.WaterLevel, -40.0f);
    EXPECT_FLOAT_EQ(T.WaterFogIn, 0.015f);
    EXPECT_TRUE(T.UseDetailTex);          // $7B has bit 2
    EXPECT_EQ(T.Options, uint32_t(TMO_VegMasks | TMO_DspMaps));
    // Changing the record does not touch the manager already built from it; the options are read
    // when the next one is constructed.
    P.GFXOpts = TGO_NoVBO | 1;
    TTerrainManager NoVBO(&P);
    EXPECT_FALSE(NoVBO.UseDetailTex);
    EXPECT_FALSE(NoVBO.UseVBO);
}

TEST(TerrainParams, AnisotropyCodesByTextureQuality) {
    // Qualities 0 to 2 share the highest codes, 3 and 4 step down, and 5 and 6 share the lowest.
    const TA2i Want[] = {{3, 3}, {3, 3}, {3, 3}, {2, 3}, {1, 2}, {0, 1}, {0, 1}};
    for (int32_t Q = 0; Q < 7; ++Q) EXPECT_EQ(TerrainAnisotropyCodes(Q), Want[Q]) << "quality " << Q;
}

// ==================================================================================================
// Heights and normals
// ==================================================================================================

TEST(TerrainHeights, AFlatGridGivesUpNormalsAndScaledHeightsLessTheResting127) {
    for (const float E : {0.0f, -8.0f, 37.5f}) {
        TOneBlock O;
        O.Flat(E);
        O.Terrain.Block_UpdateElev(*O.B);
        // The resting displacement byte is 127, half a step under the midpoint of 127.5, and a
        // step is 1.25 units: (127 - 127.5) x 1.25 = -0.625. An elevation of 37.5 at scale 2
        // therefore ends at 74.375.
        const float WantY = E * O.Terrain.ElevScl - 0.625f;
        int32_t Bad = 0;
        for (int32_t I = 0; I < TrnVrtxCount; ++I) {
            const TA3f& P = O.B->Positions()[I];
            const TA3f& N = O.B->Normals()[I];
            // Heights are compared exactly because these products have no rounding error in a
            // float. The upward part of the normal gets a tolerance since it comes from the fast,
            // approximate normal.
            Bad += P[1] != WantY || std::fabs(N[0]) > 0 || std::fabs(N[2]) > 0 || std::fabs(N[1] - 1.0f) > 2e-3f;
        }
        EXPECT_EQ(Bad, 0) << "elevation " << E;
        // x and z stay on the grid about the block's centre
        EXPECT_EQ(O.B->Positions()[0], (TA3f{-2400.0f, WantY, -2400.0f}));
        EXPECT_EQ(O.B->Positions()[VrtxIndex(240, 240)], (TA3f{2400.0f, WantY, 2400.0f}));
        // the normal map holds (0 + 1) x 127.5 rounded to even: 128
        EXPECT_EQ(O.B->NrmMap[0], 128);
        // The map is 256 texels wide with two bytes a texel, although only 241 by 241 vertices
        // exist, so the last vertex is at row 240, column 240 of the wider row.
        EXPECT_EQ(O.B->NrmMap[(240 * 256 + 240) * 2 + 1], 128);
    }
}

TEST(TerrainHeights, TheDisplacementMapMovesEachVertexByAQuarterStepPerByte) {
    TOneBlock O;
    O.Flat(10.0f);
    // Displacement bytes are addressed by the same row and column as the vertices, but with the
    // map's own row length. Byte 255 lifts the vertex by 127.5 x 1.25 = 159.375 units and byte 0
    // lowers it by as much.
    O.B->DspMap[size_t(5 * TrnDspRow + 7)] = 255;
    O.B->DspMap[size_t(0)] = 0;
    O.Terrain.Block_UpdateElev(*O.B);
    EXPECT_FLOAT_EQ(O.B->Positions()[VrtxIndex(5, 7)][1], 20.0f + 127.5f * 1.25f);
    EXPECT_FLOAT_EQ(O.B->Positions()[0][1], 20.0f - 127.5f * 1.25f);
    EXPECT_FLOAT_EQ(O.B->Positions()[1][1], 20.0f - 0.625f);
}

TEST(TerrainNormals, ASlopeTiltsTheNormalAgainstIt) {
    TOneBlock O;
    // rising by 1 unit per sample to +x: y rises ElevScl per 20 units
    for (int32_t R = 0; R < TrnRowSize; ++R)
        for (int32_t C = 0; C < TrnRowSize; ++C) O.B->ElevDat[R * TrnRowSize + C] = float(C);
    std::vector<TA3f> Exact(static_cast<size_t>(TrnVrtxCount));
    O.Terrain.GetBlockNormalsExact(O.B->ElevDat, Exact.data());
    const TA3f N = Exact[size_t(VrtxIndex(100, 100))];
    // With a scale of 2 the slope is 0.1, so the normal is about (-0.0995, 0.995, 0): it leans
    // towards -x, away from the rise.
    const float Slope = O.Terrain.ElevScl / 20.0f;   // dy / dx
    EXPECT_NEAR(N[0], -Slope / std::sqrt(Slope * Slope + 1), 1e-6f);
    EXPECT_NEAR(N[2], 0.0f, 1e-7f);
    EXPECT_NEAR(N[1], 1.0f / std::sqrt(Slope * Slope + 1), 1e-6f);
}

TEST(TerrainNormals, TheFastNormalStaysWithinAFifthOfAPercentOfTheExactOne) {
    for (const uint32_t Seed : {1u, 7u, 2024u, 99991u}) {
        TOneBlock O;
        FillHeightField(O.B->ElevDat, Seed);
        // The stride of 97 scatters the spikes over the rows. Without them the field might be too
        // gentle to put the fast normal to the test.
        for (int32_t I = 0; I < TrnElevCount; I += 97) O.B->ElevDat[I] *= 40.0f;   // steep spikes
        std::vector<TA3f> Fast(static_cast<size_t>(TrnVrtxCount)), Exact(static_cast<size_t>(TrnVrtxCount));
        O.Terrain.GetBlockNormals(O.B->ElevDat, Fast.data());
        O.Terrain.GetBlockNormalsExact(O.B->ElevDat, Exact.data());
        float Worst = 0, Steepest = 1;
        for (size_t I = 0; I < Fast.size(); ++I) {
            TA3f D{Fast[I][0] - Exact[I][0], Fast[I][1] - Exact[I][1], Fast[I][2] - Exact[I][2]};
            // The error is the length of the difference between the two vectors. As the exact one
            // has length 1, the limit of 0.002 is 0.2 percent.
            Worst = std::max(Worst, Length(D));
            Steepest = std::min(Steepest, Exact[I][1]);
        }
        EXPECT_LT(Worst, 0.002f) << "seed " << Seed;
        // An upward part below 0.3 means a surface tilted by more than 72 degrees. The check
        // guards the test itself, since a tame field would let the limit above pass too easily.
        EXPECT_LT(Steepest, 0.3f) << "seed " << Seed;   // the field does hold steep samples
    }
}

// ==================================================================================================
// Ranges and bounds
// ==================================================================================================

TEST(TerrainBounds, ElevationRangesHoldEachCellsSixteenBySixteenSamples) {
    TOneBlock O;
    O.Flat(0.0f);
    // A range cell spans 15 steps and so 16 samples, both edges included: cell 1 holds samples 15
    // to 30 and cell 2 holds 30 to 45. A sample on a corner must show up in four cells.
    O.B->ElevDat[ElevIndex(15, 30)] = 100.0f;   // neighbouring cells share their edge samples
    O.B->ElevDat[ElevIndex(240, 0)] = -50.0f;
    O.Terrain.Block_UpdateElev(*O.B);
    // Must follow Block_UpdateElev, because the ranges hold the scaled and displaced heights, as
    // the -0.625 in the expected values shows.
    O.Terrain.UpdateBlockElevRng(*O.B);
    const float Base = -0.625f, High = 200.0f - 0.625f, Low = -100.0f - 0.625f;
    const auto Rng = [&](int32_t I, int32_t J) { return O.B->ElevRng[size_t(I * 16 + J)]; };
    // row 15 belongs to range rows 0 and 1; column 30 to range columns 1 and 2
    for (const auto& [I, J] : {std::pair{0, 1}, {0, 2}, {1, 1}, {1, 2}}) EXPECT_EQ(Rng(I, J), (TA2f{Base, High}));
    EXPECT_EQ(Rng(2, 2), (TA2f{Base, Base}));
    EXPECT_EQ(Rng(0, 0), (TA2f{Base, Base}));
    // Row 240 is the block's last, so it has no second range row to share with and lands in row 15
    // alone.
    EXPECT_EQ(Rng(15, 0), (TA2f{Low, Base}));
}

TEST(TerrainBounds, TheRootTileTakesItsHeightFromTheRangesOnlyWhenTheyAreValid) {
    TOneBlock O;
    O.Flat(50.0f);
    O.B->ElevDat[ElevIndex(120, 120)] = 150.0f;
    O.Terrain.Block_UpdateElev(*O.B);
    O.Terrain.UpdateBlockElevRng(*O.B);
    TTerrainTile& T = *O.B->Tile;
    O.Terrain.ComputeTileBV(T);   // State lacks 2
    EXPECT_EQ(T.Cnt, (TA3f{0, 0, 0}));
    EXPECT_EQ(T.BExt, (TA3f{2400, 11, 2400}));
    EXPECT_FLOAT_EQ(T.RExt, std::sqrt(2400.0f * 2400 * 2 + 121));
    O.B->State.store(TBS_Live);
    O.Terrain.ComputeTileBV(T);
    const float Lo = 100.0f - 0.625f, Hi = 300.0f - 0.625f;
    EXPECT_FLOAT_EQ(T.Cnt[1], (Lo + Hi) / 2);
    // The half height is (299.375 - 99.375) / 2 = 100, plus a margin of 1 that keeps the box from
    // having no thickness over flat ground.
    EXPECT_FLOAT_EQ(T.BExt[1], (Hi - Lo) / 2 + 1);
    EXPECT_FLOAT_EQ(T.Cnt[0], 0);
    EXPECT_FLOAT_EQ(T.Cnt[2], 0);
}

TEST(TerrainBounds, AChildTileCoversItsQuarterOfTheBlock) {
    TOneBlock O;
    O.Flat(0.0f);
    O.B->State.store(TBS_Live);
    // Fills the positions and ranges before the child exists, so the child's box has to be
    // computed by the separate call below.
    O.Terrain.UpdateBlockElev(*O.B);
    TTerrainTile& Root = *O.B->Tile;
    Root.cTile[3] = std::make_unique<TTerrainTile>();
    TTerrainTile& C = *Root.cTile[3];
    C.PBlock = O.B;
    C.PTile = &Root;
    C.SubLevel = 1;
    // Counted in range cells, 16 to a side. At sublevel 1 a tile spans 8 of them, so starting at 8
    // it covers 0 to 2400 on both axes, with its centre at 1200.
    C.BlkCrd = {8, 8};
    O.Terrain.UpdateAllTileBVs(Root);
    EXPECT_EQ(C.Cnt, (TA3f{1200, -0.625f, 1200}));
    EXPECT_EQ(C.BExt, (TA3f{1200, 1, 1200}));
}

struct TBoundsCase {
    const char* Name;
    float Elev;         // flat elevation
    float WaterLvl;     // in sample spacings
    TA3f BaseCnt, BaseExt;
};

TEST(TerrainBounds, TheBlockBoxReachesBelowAndAboveTheTilesAndAboveTheWater) {
    // Each case lets another term decide. High water at 50 x 20 = 1000 puts the top at 1050; high
    // ground has its tile top at 1000.375 and so the box top at 1200.375; the wide base box wins
    // on all sides; the low one sets only the bottom, at -2010.
    const TBoundsCase Cases[] = {
        {"LowGroundHighWater", 0.0f, 50.0f, {0, 0, 0}, {0, 0, 0}},
        {"HighGround", 500.0f, 1.0f, {0, 0, 0}, {0, 0, 0}},
        {"BaseBoxWider", 0.0f, 1.0f, {0, 0, 0}, {3000, 5000, 3000}},
        {"BaseBoxOffCentre", -100.0f, -10.0f, {500, -2000, 0}, {10, 10, 10}},
    };
    for (const TBoundsCase& C : Cases) {
        TTerrainParams P = StaticTerrainParams();
        P.WaterLvl = C.WaterLvl;
        TTerrainManager T(&P);
        T.Blocks = 0;
        T.AllocateBlocks();
        TTerrainBlock& B = *T.Block[0];
        TSector Node;
        Node.BaseCnt = C.BaseCnt;
        Node.BaseExt = C.BaseExt;
        // Row 3 of the matrix is the translation, so the world centre must be the local one moved
        // by 8 in y.
        Node.WrlMat[3] = {7, 8, 9};
        B.Node = &Node;
        std::fill_n(B.ElevDat, TrnElevCount, C.Elev);
        B.State.store(TBS_Live);
        T.UpdateBlockElev(B);
        const TTerrainTile& Tl = *B.Tile;
        // The expected heights build on the tile's box, margin of 1 included, and not on the raw
        // elevation.
        const float Bottom = Tl.Cnt[1] - Tl.BExt[1], Top = Tl.Cnt[1] + Tl.BExt[1];
        const TA3f Lo{Node.LCnt[0] - Node.CBExt[0], Node.LCnt[1] - Node.CBExt[1], Node.LCnt[2] - Node.CBExt[2]};
        const TA3f Hi{Node.LCnt[0] + Node.CBExt[0], Node.LCnt[1] + Node.CBExt[1], Node.LCnt[2] + Node.CBExt[2]};
        EXPECT_NEAR(Lo[1], std::min(C.BaseCnt[1] - C.BaseExt[1], Bottom - 100), 1e-2f) << C.Name;
        EXPECT_NEAR(Hi[1], std::max({C.BaseCnt[1] + C.BaseExt[1], Top + 200, T.WaterLevel + 50}), 1e-2f) << C.Name;
        // Sideways the block box reaches 100 units past the half width of 2400, unless the base
        // box goes further.
        EXPECT_NEAR(Lo[0], std::min(C.BaseCnt[0] - C.BaseExt[0], -2500.0f), 1e-2f) << C.Name;
        EXPECT_NEAR(Hi[2], std::max(C.BaseCnt[2] + C.BaseExt[2], 2500.0f), 1e-2f) << C.Name;
        EXPECT_FLOAT_EQ(Node.WCnt[1], Node.LCnt[1] + 8) << C.Name;
        EXPECT_FLOAT_EQ(Node.RExt, Length(Node.CBExt)) << C.Name;
    }
}

TEST(TerrainBounds, TheEmptyBlockStandsInForEveryNeighbour) {
    TOneBlock O;
    std::array<TTerrainBlock*, 9> Region{};
    O.Terrain.GetBlockRegion(*O.B, Region);
    // The region is a 3 by 3 neighbourhood with the block itself in the middle, at index 4.
    // Neighbours that do not exist are given as the shared empty block and not as null.
    for (int32_t I = 0; I < 9; ++I) EXPECT_EQ(Region[size_t(I)], I == 4 ? O.B : &EmptyTerrainBlock()) << I;
    EXPECT_EQ(EmptyTerrainBlock().Elev(0, 0), 0.0f);
    EXPECT_EQ(EmptyTerrainBlock().Elev(240, 240), 0.0f);
    EXPECT_EQ(EmptyTerrainBlock().Tile->BExt, (TA3f{0, 0, 0}));
}

// ==================================================================================================
// Master kd-trees and the current terrain
// ==================================================================================================

TEST(TerrainManager, InitialiseMakesItCurrentWith64MasterTreesCentredOnTheirTiles) {
    ResetTerrainUnitState();
    {
        TTerrainManager T;
        T.Initialise();
        EXPECT_EQ(CurrentTerrain(), &T);
        ASSERT_EQ(T.GkdTree.size(), 64u);
        for (int32_t I = 0; I < 64; ++I) {
            // Eight tiles of 600 units span the block's 4800, so the centres run from -2400 + 300
            // = -2100 for column 0 to 2100 for column 7.
            const TTerrainkdTree& K = *T.GkdTree[size_t(I)];
            // the root splits x at the tile's centre: tile I of row I / 8, column I % 8
            EXPECT_FLOAT_EQ(K.ACell[0].SpltPt, float(I % 8) * 600 - 2100) << I;
            // The low two bits of a cell hold its split axis, and 0 is x.
            EXPECT_EQ(K.ACell[0].bits & 3u, 0u) << I;
        }
    }
    EXPECT_EQ(CurrentTerrain(), nullptr);   // a freed terrain is no longer current
}

TEST(TerrainManager, UpdateBlockMatsAsksTheLoaderForTheMaterialsAgain) {
    TOneBlock O;
    O.B->State.store(TBS_Live | TBS_Computed);
    O.Terrain.UpdateBlockMats(*O.B);
    EXPECT_EQ(O.B->State.load(), uint32_t(TBS_Live));
    // No loader thread runs here, so this call would block the test if UpdateBlockMats had cleared
    // the flag without also signalling work.
    EXPECT_TRUE(O.Terrain.LoaderWait());   // the work is there: no wait
}

TEST(TerrainManager, TheDataSourceFillsEverySampleWithMinusEight) {
    TOneBlock O;
    TTerrainDataSource S;
    EXPECT_TRUE(S.GetBlockData(*O.B, {0, 0}));
    EXPECT_EQ(std::count(O.B->ElevDat, O.B->ElevDat + TrnElevCount, -8.0f), TrnElevCount);
}

TEST(TerrainManager, PluginsJoinTheTerrainTheyAreGiven) {
    TOneBlock O;
    TTerrainPlugin A, B;
    A.Initialise(O.Terrain);
    B.Initialise(O.Terrain);
    EXPECT_EQ(A.Terrain, &O.Terrain);
    EXPECT_EQ(O.Terrain.Plugin, (std::vector<TTerrainPlugin*>{&A, &B}));
}

TEST(TerrainManager, AddedToASceneItIsTheScenesPluginAndCurrent) {
    TScene S;
    // The scene takes over ownership, and the returned pointer is only a view of the plugin it now
    // holds.
    TTerrainManager* T = AddTerrainToScene(S, std::make_unique<TTerrainManager>());
    EXPECT_EQ(T->Scene, &S);
    EXPECT_EQ(CurrentTerrain(), T);
    ASSERT_FALSE(S.Plugin.empty());
    EXPECT_EQ(S.Plugin.back().get(), T);
}

TEST(TerrainManager, BrushManagerComesFromTheInstalledFactory) {
    ResetTerrainUnitState();
    TTerrainManager* Seen = nullptr;
    // The constructor itself calls the factory, with no Initialise needed, so the hook has to be
    // in place before the manager is made. Returning no brush manager is accepted.
    TerrainUnitState().MakeBrushMgr = [&](TTerrainManager& T) {
        Seen = &T;
        return std::shared_ptr<TTerrainBrushMgr>();
    };
    TTerrainManager T;
    EXPECT_EQ(Seen, &T);
    // The hook captures a local of this test by reference, so it must not outlive it.
    TerrainUnitState().MakeBrushMgr = nullptr;
}

// ==================================================================================================
// Detail read-back
// ==================================================================================================

// A terrain with one block, initialised on the recording GL (so it has its pack buffers).
class TerrainDetail : public TFakeGLTest {
protected:
    void SetUp() override {
        // The recording GL has to be ready first, since Initialise creates the pack buffers
        // through it.
        TFakeGLTest::SetUp();
        ResetTerrainUnitState();
        T.Initialise();
        T.Blocks = 0;
        T.AllocateBlocks();
    }
    void TearDown() override {
        // The hooks refer to locals of the test that set them, and they would stay behind in the
        // shared state for the next one.
        TerrainUnitState().RenderVegetationMask = nullptr;
        TerrainUnitState().RenderDisplacement = nullptr;
        TFakeGLTest::TearDown();
    }
    TTerrainParams P = StaticTerrainParams();
    TTerrainManager T{&P};
    TTerrainBlock& B() { return *T.Block[0]; }
};

// The displacement and mask rendered last frame come out of their pixel-pack buffers: the map into
// the block (which is displaced again when it is in the scene), the mask to the vegetation hook.
TEST_F(TerrainDetail, ProcessDetailDataTakesLastFramesBuffersIntoTheBlock) {
    TTerrainBlock& B = this->B();
    const TTerrainUnitState& U = TerrainUnitState();
    ASSERT_NE(U.DspPBO, 0u);
    ASSERT_NE(U.MaskPBO, 0u);
    ASSERT_EQ(FakeGL::Buffers[U.DspPBO].Data.size(), size_t(TrnDspBytes));
    ASSERT_EQ(FakeGL::Buffers[U.MaskPBO].Data.size(), size_t(TrnMaskBytes));
    std::fill_n(B.ElevDat, TrnElevCount, 10.0f);
    // The block must count as in the scene for the read-back to move its vertices again; otherwise
    // only the map would change.
    B.State.store(TBS_Live | TBS_InScene | TBS_ReadBack);
    T.UpdateBlockElev(B);
    std::vector<uint8_t>& Dsp = FakeGL::Buffers[U.DspPBO].Data;
    // Byte 131 is 3.5 steps above the midpoint, so a height of 20 becomes 20 + 3.5 x 1.25 =
    // 24.375. It differs from the resting byte, which proves that the whole map was taken over.
    std::fill(Dsp.begin(), Dsp.end(), uint8_t(131));
    Dsp[size_t(2 * TrnDspRow + 3)] = 255;
    FakeGL::Buffers[U.MaskPBO].Data[5] = 77;
    // Starts outside the range of a byte, so a hook that is not called cannot pass for one that
    // saw a value.
    int32_t MaskByte = -1;
    T.ProcessBlockVegetation = [&](TTerrainBlock& Of, std::span<const uint8_t> Mask) {
        EXPECT_EQ(&Of, &B);
        ASSERT_EQ(Mask.size(), size_t(TrnMaskBytes));
        MaskByte = Mask[5];
    };
    EXPECT_FALSE(T.ProcessDetailData());   // nothing pending yet
    // Setting the pending block by hand stands for the detail pass of the frame before.
    T.DetailBlock = &B;
    EXPECT_TRUE(T.ProcessDetailData());
    EXPECT_EQ(B.DspMap[size_t(2 * TrnDspRow + 3)], 255);
    EXPECT_FLOAT_EQ(B.Positions()[VrtxIndex(2, 3)][1], 20.0f + 127.5f * 1.25f);
    EXPECT_FLOAT_EQ(B.Positions()[VrtxIndex(0, 0)][1], 20.0f + 3.5f * 1.25f);
    EXPECT_EQ(MaskByte, 77);
    // Clearing the pending block and the read-back flag together keeps the same buffers from being
    // taken twice.
    EXPECT_EQ(T.DetailBlock, nullptr);
    EXPECT_FALSE(B.State.load() & TBS_ReadBack);
}

// The detail pass draws the mask and then the displacement of the block, each into a viewport of
// its size, reads each into its pack buffer, and leaves the block pending for the next frame.
TEST_F(TerrainDetail, RenderDetailDataDrawsBothMapsAndLeavesTheBlockPending) {
    TTerrainBlock& B = this->B();
    B.State.store(TBS_Live | TBS_DetailStale | TBS_DetailWanted);
    std::vector<std::string> Order;
    TerrainUnitState().RenderVegetationMask = [&](TTerrainManager&, TTerrainBlock& Of) {
        EXPECT_EQ(&Of, &B);
        // Notes the last GL call made before the hook, which shows that the sRGB switch was set
        // just ahead of the drawing it is meant for.
        Order.push_back("mask " + FakeGL::Log.back());
    };
    TerrainUnitState().RenderDisplacement = [&](TTerrainManager&, TTerrainBlock&) {
        Order.push_back("displacement " + FakeGL::Log.back());
    };
    // Takes the setup's calls out of the log, so the viewports found below come from the detail
    // pass alone.
    FakeGL::Take();
    T.RenderDetailData(B);
    ASSERT_EQ(Order.size(), 2u);
    EXPECT_EQ(Order[0], "mask " + FakeGL::Call("Enable", GLenum(0x8DB9)));   // sRGB writes with linear lighting
    EXPECT_EQ(Order[1], "displacement " + FakeGL::Call("Disable", GLenum(0x8DB9)));
    const std::vector<std::string> Log = FakeGL::Take();
    EXPECT_NE(std::find(Log.begin(), Log.end(), FakeGL::Call("Viewport", 0, 0, 128, 128)), Log.end());
    EXPECT_NE(std::find(Log.begin(), Log.end(), FakeGL::Call("Viewport", 0, 0, 244, 244)), Log.end());
    EXPECT_EQ(T.DetailBlock, &B);
    // The stale flag goes as soon as the maps are drawn, but the wanted flag stays.
    EXPECT_EQ(B.State.load(), uint32_t(TBS_Live | TBS_DetailWanted));
}

// A buffer that cannot be mapped leaves the previous map in place.
TEST_F(TerrainDetail, AnUnmappableBufferLeavesThePreviousMap) {
    TTerrainBlock& B = this->B();
    // A marker unlike the resting byte, so the test can tell an untouched map from one that was
    // reset.
    B.DspMap[0] = 9;
    FakeGL::MapFails = true;
    T.DetailBlock = &B;
    // True says that a pending block was dealt with, not that new data arrived.
    EXPECT_TRUE(T.ProcessDetailData());
    EXPECT_EQ(B.DspMap[0], 9);
    EXPECT_EQ(B.DspMap[1], TrnDspZero);
}

}  // namespace
