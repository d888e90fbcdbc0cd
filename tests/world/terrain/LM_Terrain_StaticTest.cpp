// The static terrain: the terrain entry as mkdata writes it and as damaged entries come (every
// count checked against the bytes), loading into a scene (blocks, mesh tiles, the first block
// live), the loader computing the block's normals and materials, the frame that renders the detail
// data and the next that appends the block, Preload, scene clears, reloading, refused entries, and
// the tile-texture scheduler with its 16-bit frame counter.
#include "world/terrain/LM_Terrain_Static.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/data/LM_LittleEndian.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_SceneContent.h"
#include "support/LM_FakeGL.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_TerrainTools.h"
#include "world/terrain/LM_TerrainMatSets.h"

namespace {

const auto* const StaticTerrainEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

std::vector<uint8_t> SampleBytes() { return WriteTerrainEntry(SampleOutdoorTerrain()); }

// A small entry: Blocks blocks of a tilted plane (raw height = row + Seed), no layers.
TTerrainEntry PlainEntry(int32_t Blocks, uint32_t Count) {
    TTerrainEntry E;
    E.EnvType = StrToCStr("seaside");
    E.WaterLevel = 40;
    E.MapSize = {Blocks, 1};
    E.BlockCount = Count;
    for (int32_t I = 0; I < Blocks; ++I) {
        TTerrainEntryBlock B;
        B.MapCrd = {I, 0};
        B.VegSeed = uint32_t(100 + I);
        B.Elev.resize(size_t(TrnElevCount));
        for (int32_t R = 0; R < TrnRowSize; ++R)
            for (int32_t C = 0; C < TrnRowSize; ++C) B.Elev[size_t(R * TrnRowSize + C)] = float(R + I);
        E.Blocks.push_back(std::move(B));
    }
    return E;
}

std::shared_ptr<TBlockBrushData> Layer(const char* Name, uint8_t Value) {
    auto L = std::make_shared<TBlockBrushData>();
    L->Name = StrToCStr(Name);
    L->Mask.assign(TrnEntryMaskBytes, Value);
    return L;
}

// Byte offsets in an entry written by WriteTerrainEntry.
constexpr size_t FirstBlockPayload = TrnEntryHeaderSize + TrnEntryChunkHeader;
constexpr size_t FirstBrushChunk = FirstBlockPayload + TrnEntryBlockFixed;

// ==================================================================================================
// The entry format
// ==================================================================================================

TEST(TerrainEntry, TheSampleReadsBackFieldForField) {
    const TTerrainEntry Want = SampleOutdoorTerrain();
    TTerrainEntry Got;
    std::string Error;
    ASSERT_TRUE(ReadTerrainEntry(SampleBytes(), "arenao1.lmt", Got, Error)) << Error;
    EXPECT_TRUE(SameCStr(Got.EnvType, StrToCStr("seaside")));
    EXPECT_EQ(Got.WaterLevel, Want.WaterLevel);
    EXPECT_EQ(Got.MapSize, (TA2i{1, 1}));
    ASSERT_EQ(Got.Blocks.size(), 1u);
    EXPECT_EQ(Got.Blocks[0].VegSeed, Want.Blocks[0].VegSeed);
    EXPECT_EQ(Got.Blocks[0].Elev, Want.Blocks[0].Elev);
    ASSERT_EQ(Got.Blocks[0].Brush.size(), 3u);
    for (size_t I = 0; I < 3; ++I) {
        EXPECT_TRUE(SameCStr(Got.Blocks[0].Brush[I]->Name, Want.Blocks[0].Brush[I]->Name)) << I;
        EXPECT_EQ(Got.Blocks[0].Brush[I]->Mask, Want.Blocks[0].Brush[I]->Mask) << I;
    }
    // The sample is what the outdoor arena needs: a lake below the water level among hills.
    const auto [Lo, Hi] = std::minmax_element(Got.Blocks[0].Elev.begin(), Got.Blocks[0].Elev.end());
    EXPECT_LT(*Lo * 2.0f, Got.WaterLevel);
    EXPECT_GT(*Hi * 2.0f, Got.WaterLevel + 200.0f);
}

struct TEntryCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    bool Accepted;
    size_t Blocks;           // when accepted
    const char* Message;     // part of the refusal
};

// Every count the file gives is checked against the bytes that are there: none of these may make
// the reader allocate by the count alone, read past the end or crash.
TEST(TerrainEntry, CountsAndSizesAreCheckedAgainstTheBytesPresent) {
    const TEntryCase Cases[] = {
        {"Intact", [](std::vector<uint8_t>&) {}, true, 1, ""},
        {"HeaderCutShort", [](std::vector<uint8_t>& B) { B.resize(TrnEntryHeaderSize - 1); }, false, 0, "header"},
        {"HugeCountOneChunk", [](std::vector<uint8_t>& B) { PutLE32(B.data() + 36, 0xFFFFFFFFu); }, true, 1, ""},
        {"CountZeroOneChunk", [](std::vector<uint8_t>& B) { PutLE32(B.data() + 36, 0); }, true, 0, ""},
        {"HugeCountNoChunks", [](std::vector<uint8_t>& B) { B.resize(TrnEntryHeaderSize); PutLE32(B.data() + 36, 0x7FFFFFFFu); }, true, 0, ""},
        {"BlockShorterThanItsFields",
         [](std::vector<uint8_t>& B) {
             PutLE32(B.data() + TrnEntryHeaderSize + 4, uint32_t(TrnEntryBlockFixed - 1));
             B.resize(FirstBlockPayload + TrnEntryBlockFixed - 1);
         },
         false, 0, "block 0 of the terrain entry is cut short"},
        {"BrushCountBeyondItsRecords", [](std::vector<uint8_t>& B) { PutLE32(B.data() + FirstBrushChunk + 8, 4); }, false, 0, "has its brush layers cut short"},
        {"BrushCountHuge", [](std::vector<uint8_t>& B) { PutLE32(B.data() + FirstBrushChunk + 8, 0xFFFFFFFFu); }, false, 0, "has its brush layers cut short"},
        {"BlockChunkPastTheEnd", [](std::vector<uint8_t>& B) { B.resize(B.size() - 1); }, true, 0, ""},
        {"TrailingEightBytes", [](std::vector<uint8_t>& B) { B.insert(B.end(), 8, 0xEE); }, true, 1, ""},
        {"UnknownChunkSkipped",
         [](std::vector<uint8_t>& B) {
             std::vector<uint8_t> C;
             AppendLE32(C, 0x1234);
             AppendLE32(C, 3);
             C.insert(C.end(), {1, 2, 3});
             B.insert(B.begin() + TrnEntryHeaderSize, C.begin(), C.end());
         },
         true, 1, ""},
    };
    const std::vector<uint8_t> Sample = SampleBytes();
    for (const TEntryCase& C : Cases) {
        std::vector<uint8_t> Bytes = Sample;
        C.Damage(Bytes);
        TTerrainEntry E;
        std::string Error;
        const bool Read = ReadTerrainEntry(Bytes, "arenao1.lmt", E, Error);
        EXPECT_EQ(Read, C.Accepted) << C.Name << ": " << Error;
        if (Read) {
            EXPECT_EQ(E.Blocks.size(), C.Blocks) << C.Name;
        } else {
            EXPECT_NE(Error.find("arenao1.lmt"), std::string::npos) << C.Name << ": " << Error;
            EXPECT_NE(Error.find(C.Message), std::string::npos) << C.Name << ": " << Error;
        }
    }
}

TEST(TerrainEntry, ASecondLayerChunkReplacesTheFirstAndChunksBeyondTheCountAreLeftOut) {
    TTerrainEntry E = PlainEntry(3, 2);
    E.Blocks[0].Brush = {Layer("Rocks", 9), Layer("Beach", 8)};
    std::vector<uint8_t> Bytes = WriteTerrainEntry(E);
    // A second layer chunk at the end of block 0 (its chunk grows by it).
    std::vector<uint8_t> Second;
    AppendLE32(Second, TrnEntryBrushChunk);
    AppendLE32(Second, uint32_t(4 + TrnEntryBrushRecord));
    AppendLE32(Second, 1);
    const CStr Name = StrToCStr("Grass Mix1");
    Second.insert(Second.end(), Name.begin(), Name.end());
    Second.insert(Second.end(), TrnEntryMaskBytes, 200);
    const uint32_t Block0 = GetLE32(Bytes.data() + TrnEntryHeaderSize + 4);
    PutLE32(Bytes.data() + TrnEntryHeaderSize + 4, Block0 + uint32_t(Second.size()));
    Bytes.insert(Bytes.begin() + std::ptrdiff_t(FirstBlockPayload + Block0), Second.begin(), Second.end());

    TTerrainEntry Got;
    std::string Error;
    ASSERT_TRUE(ReadTerrainEntry(Bytes, "t.lmt", Got, Error)) << Error;
    ASSERT_EQ(Got.Blocks.size(), 2u);
    EXPECT_EQ(Got.ExtraBlockChunks, 1);
    ASSERT_EQ(Got.Blocks[0].Brush.size(), 1u);
    EXPECT_TRUE(SameCStr(Got.Blocks[0].Brush[0]->Name, Name));
    EXPECT_EQ(Got.Blocks[0].Brush[0]->Mask[0], 200);
    EXPECT_EQ(Got.Blocks[1].VegSeed, 101u);
}

TEST(TerrainEntry, LmtPrintShowsTheSampleAndRefusesACutEntry) {
    TTempDir Dir("lmtprint");
    const std::string Whole = Dir.Path + "arenao1.lmt", Cut = Dir.Path + "cut.lmt";
    std::vector<uint8_t> Bytes = SampleBytes();
    {
        std::ofstream(Whole, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
        std::ofstream(Cut, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), 30);
    }
    std::ostringstream Out, Err;
    ASSERT_EQ(RunLmtPrint({Whole}, Out, Err), 0) << Err.str();
    const std::string Text = Out.str();
    for (const char* Want : {"environment seaside", "water level 40.00", "map 1 x 1 blocks", "block count 1, 1 present",
                             "grass seed 4051", "layer \"Rocks\"", "layer \"Grass Mix1\"", "layer \"Beach Flat\""})
        EXPECT_NE(Text.find(Want), std::string::npos) << Want << "\n" << Text;
    std::ostringstream Out2, Err2;
    EXPECT_EQ(RunLmtPrint({Cut}, Out2, Err2), 1);
    EXPECT_NE(Err2.str().find("cut.lmt: the terrain entry is cut short (30 bytes"), std::string::npos) << Err2.str();
    EXPECT_TRUE(Out2.str().empty());
    std::ostringstream Out3, Err3;
    EXPECT_EQ(RunLmtPrint({}, Out3, Err3), 2);
}

// ==================================================================================================
// Loading into a scene
// ==================================================================================================

class StaticTerrain : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ResetTerrainUnitState();
        ResetTerrainMatSetState();
        StaticTerrainHooks() = TStaticTerrainHooks{};
        // A tile counts as rendered at its first band; every band is logged.
        StaticTerrainHooks().RenderTileTexture = [this](TStaticTerrain&, TTerrainMesh& M, TTileTexture&, int32_t Row0,
                                                        int32_t Row1) {
            if (Row0 == 0) Rendered.push_back(&M);
            Bands.push_back({&M, Row0, Row1});
        };
        StaticTerrainHooks().RenderBlockTexture = [this](TStaticTerrain&, TTerrainBlock& B, TTileTexture&) {
            CoarseRendered.push_back(&B);
        };
    }
    void TearDown() override {
        Scene.reset();
        StaticTerrainHooks() = TStaticTerrainHooks{};
        TCatchSinkTest::TearDown();
    }
    TStaticTerrain& Load(const std::vector<uint8_t>& Bytes, bool Detail = false) {
        // Made first, so that its options are set before its loader reads them.
        if (!StaticTerrainOf(*Scene)) AddTerrainToScene(*Scene, std::make_unique<TStaticTerrain>());
        TStaticTerrain& T = *StaticTerrainOf(*Scene);
        if (!Detail) T.Options = 0;   // no GL here: no detail renders
        EXPECT_TRUE(LoadStaticTerrain(*Scene, Bytes, "arenao1.lmt"));
        return T;
    }
    // Frames until the loader has handed the block over (at most a minute).
    static void WaitComputed(TTerrainBlock& B) {
        const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(B.State.load() & TBS_Computed) && std::chrono::steady_clock::now() < Until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(B.State.load() & TBS_Computed);
    }
    int32_t TilesInScene() const {
        int32_t N = 0;
        for (const auto& C : Scene->ChildList()) N += dynamic_cast<TTerrainMesh*>(C.get()) != nullptr;
        return N;
    }
    std::unique_ptr<TScene> Scene = std::make_unique<TScene>();
    std::vector<TTerrainMesh*> Rendered;
    struct TBand {
        TTerrainMesh* Mesh;
        int32_t Row0, Row1;
        bool operator==(const TBand&) const = default;
    };
    std::vector<TBand> Bands;
    std::vector<TTerrainBlock*> CoarseRendered;
};

TEST_F(StaticTerrain, AnEntryWithoutBlocksGetsOneFlatBlockWithSixtyFourTiles) {
    TStaticTerrain& T = Load(WriteTerrainEntry(PlainEntry(0, 0)));
    ASSERT_EQ(T.Blocks, 0);
    EXPECT_EQ(T.MapSize, (TA2i{1, 1}));
    EXPECT_EQ(T.Block[0]->MeshTile.size(), size_t(TrnMeshTiles));
    EXPECT_EQ(T.TileTexture.size(), 65u);
    EXPECT_EQ(T.TileTexture[0].TexRes, 5);   // 1024 texels for a TxtrRes of 8192
    T.Preload();
    EXPECT_EQ(TilesInScene(), TrnMeshTiles);
    EXPECT_EQ(Scene->ShadowMode, 1u);
    EXPECT_FLOAT_EQ(T.Block[0]->Positions()[VrtxIndex(120, 120)][1], (127 - 127.5f) * 1.25f);
}

// The entry's environment type selects the material set, and the terrain's own brushes follow it.
TEST_F(StaticTerrain, TheEntrysEnvironmentTypeReloadsTheTerrainsBrushes) {
    TTerrainEntry E = PlainEntry(0, 0);
    E.EnvType = StrToCStr("forest");
    TStaticTerrain& T = Load(WriteTerrainEntry(E));
    const TTerrainMatSetState& M = TerrainMatSetState();
    EXPECT_EQ(M.Terrain.Brushes, T.BrushMngr.get());
    EXPECT_TRUE(SameCStr(T.EnvType, StrToCStr("forest")));
    EXPECT_STREQ(TerrainEnvTypeList[size_t(M.EnvType)].Name, "forest");
    // The forest's root splits on the height (input 0), the seaside's on the water (input 2).
    ASSERT_NE(T.BrushMngr->Root(), nullptr);
    EXPECT_EQ(T.BrushMngr->Root()->Param, TBI_Height);
    EXPECT_EQ(BuiltInBrushTable(TT_Seaside)[0].Param, TBI_Water);
    EXPECT_EQ(T.BrushMngr->Brushes(), int32_t(M.CurBrushes().size()) - 1);
    T.Preload();
}

TEST_F(StaticTerrain, OnlyTheFirstBlockIsLiveTheOthersKeepTheirData) {
    TTerrainEntry E = PlainEntry(2, 2);
    E.Blocks[1].Brush = {Layer("Rocks", 255)};
    TStaticTerrain& T = Load(WriteTerrainEntry(E));
    ASSERT_EQ(T.Blocks, 1);
    T.Preload();
    EXPECT_EQ(T.Block[0]->State.load() & (TBS_Live | TBS_Computed | TBS_InScene), TBS_Live | TBS_Computed | TBS_InScene);
    EXPECT_EQ(T.Block[1]->State.load(), 0u);
    EXPECT_TRUE(T.Block[1]->MeshTile.empty());
    EXPECT_EQ(T.Block[1]->VegSeed, 101u);
    EXPECT_EQ(T.Block[1]->Elev(0, 0), 2.0f);   // row 1 of the grid, + 1
    ASSERT_EQ(T.Block[1]->Brush.size(), 1u);
    EXPECT_EQ(T.Block[1]->MatLyrs, 0);
    EXPECT_EQ(TilesInScene(), TrnMeshTiles);
}

// The loaded block gets exactly the layers the material system makes of its heights, normals and
// painted layers, and the painted "Rocks" layer shows.
TEST_F(StaticTerrain, TheSampleBlockGetsItsMaterialsFromItsPaintedLayers) {
    TStaticTerrain& T = Load(SampleBytes());
    T.Preload();
    TTerrainBlock& B = *T.Block[0];
    ASSERT_TRUE(B.State.load() & TBS_InScene);
    ASSERT_GT(B.MatLyrs, 2);

    // The same computation made directly on the same block.
    TBlockMatSource Src;
    Src.Elev[4] = B.ElevDat;
    for (size_t K = 0; K < 9; ++K) Src.Elev[K] = K == 4 ? B.ElevDat : EmptyTerrainBlock().ElevDat;
    float L = 1e9f, H = -1e9f;
    for (int32_t R = 0; R < TrnVBWdt; ++R)
        for (int32_t C = 0; C < TrnVBWdt; ++C) {
            L = std::min(L, B.Elev(R, C));
            H = std::max(H, B.Elev(R, C));
        }
    Src.TileY[4] = {L * T.ElevScl, H * T.ElevScl};
    Src.Normals = B.Normals();
    Src.State = TBS_Live;
    Src.Brushes = B.Brush;
    Src.ElevScl = T.ElevScl;
    Src.WaterLevel = T.WaterLevel;
    TTerrainBrushMgr Brushes;
    TCriticalSection CS;
    TBlockMatLayers Want;
    TTerrainMaterialSystem& M = TerrainMaterialSystem();
    ASSERT_TRUE(M.ComputeBlockMaterials(Src, Brushes, TerrainMatSetState().CurMaterials(), Want.Fields(), CS));
    EXPECT_EQ(B.MatLyrs, Want.MatLyrs);
    EXPECT_EQ(std::vector<const TTerrainMat*>(B.MatLyr.begin(), B.MatLyr.begin() + B.MatLyrs),
              std::vector<const TTerrainMat*>(Want.MatLyr.begin(), Want.MatLyr.begin() + Want.MatLyrs));
    EXPECT_TRUE(B.MatMsk == Want.MatMsk);

    // The rock the painted "Rocks" layer leads to is among the layers, and weighs more than the
    // root brush alone gives it.
    const TTrnBrush* Rock = T.BrushMngr->GetBrush(StrToCStr("Mat Rock"));
    ASSERT_NE(Rock, nullptr);
    const TTerrainMat* RockMat = &TerrainMatSetState().CurMaterials()[size_t(Rock->MatIdx)];
    EXPECT_NE(std::find(B.MatLyr.begin(), B.MatLyr.begin() + B.MatLyrs, RockMat), B.MatLyr.begin() + B.MatLyrs);
    const float Painted = M.LastTotals()[size_t(Rock->MatIdx)];
    Src.Brushes = {};
    TBlockMatLayers Bare;
    M.ComputeBlockMaterials(Src, Brushes, TerrainMatSetState().CurMaterials(), Bare.Fields(), CS);
    EXPECT_GT(Painted, M.LastTotals()[size_t(Rock->MatIdx)] + 1000.0f);
    EXPECT_FALSE(Bare.MatMsk == Want.MatMsk);
}

TEST_F(StaticTerrain, PreloadRendersNoTileTextureAndTheFramesAfterRenderTheVisibleOnesAtOnce) {
    TStaticTerrain& T = Load(SampleBytes());
    T.Preload();
    EXPECT_TRUE(Rendered.empty());
    TTerrainBlock& B = *T.Block[0];
    for (size_t I = 0; I < 3; ++I) B.MeshTile[I]->VisBits = 1;   // three tiles in view
    bool Idle = true;
    T.ProcessTerrain(Idle);
    EXPECT_FALSE(Idle);
    // The three visible ones, then one more: the first in the list among the equals.
    ASSERT_EQ(Rendered.size(), 4u);
    EXPECT_EQ(Rendered[3], B.MeshTile[3]);
    Rendered.clear();
    T.ProcessTerrain(Idle);
    EXPECT_EQ(Rendered, std::vector<TTerrainMesh*>{B.MeshTile[4]});
}

// A tile texture goes in bands of rows into the staging pair; past the frame's budget the rest
// waits for the next frame, the tile under way going first, and only the whole texture trades
// places with the tile's own. Until then the tile shows the block's coarse texture, which the
// first frame after the block came in renders before any band.
TEST_F(StaticTerrain, ATileTextureIsMadeABandAFrameAndSwappedInWhole) {
    TStaticTerrain& T = Load(SampleBytes());
    T.Preload();
    TTerrainBlock& B = *T.Block[0];
    ASSERT_TRUE(B.Tile && B.Tile->TileTex);
    EXPECT_EQ(B.Tile->TileTex, &T.TileTexture[64]);
    EXPECT_TRUE(CoarseRendered.empty()) << "nothing rendered while preloading";
    EXPECT_TRUE(B.Tile->TexState & TTX_NeverRendered);
    const int32_t Side = TileTextureSideOf(T.StagingTex.TexRes);
    T.BandRows = Side / 4;
    T.FrameBudgetMs = 0;   // one band a frame
    // Stand-in GL names, to see the pairs trade places.
    TTerrainMesh& First = *B.MeshTile[5];
    TTerrainMesh& Second = *B.MeshTile[6];
    First.VisBits = Second.VisBits = 1;
    First.TileTex->glName = 101;
    First.TileTex->NrmID = 102;
    T.StagingTex.glName = 201;
    T.StagingTex.NrmID = 202;
    for (int32_t F = 0; F < 4; ++F) {
        bool Idle = true;
        T.ProcessTerrain(Idle);
        EXPECT_FALSE(Idle);
        // The first frame makes the coarse texture before the first band.
        EXPECT_EQ(CoarseRendered, std::vector<TTerrainBlock*>{&B});
        EXPECT_FALSE(B.Tile->TexState & TTX_NeverRendered);
        ASSERT_EQ(Bands.size(), size_t(F + 1));
        EXPECT_EQ(Bands.back(), (TBand{&First, F * Side / 4, (F + 1) * Side / 4})) << "frame " << F;
        if (F < 3) {
            EXPECT_TRUE(First.TexState & TTX_NeverRendered) << "not shown half made";
            EXPECT_EQ(First.TileTex->glName, 101u);
        }
    }
    EXPECT_EQ(First.TexState, 0u);
    EXPECT_EQ(First.TexUpdt, T.TexUpdateCounter);
    EXPECT_EQ(First.TileTex->glName, 201u);
    EXPECT_EQ(First.TileTex->NrmID, 202u);
    EXPECT_EQ(T.StagingTex.glName, 101u) << "the old pair is the next staging one";
    // The next frame starts the second visible tile.
    bool Idle = true;
    T.ProcessTerrain(Idle);
    EXPECT_EQ(Bands.back(), (TBand{&Second, 0, Side / 4}));
    // New layers: the coarse texture again, and the tile under way starts from its first band.
    T.UpdateBlockMats(B);
    WaitComputed(B);
    T.ProcessTerrain(Idle);
    EXPECT_EQ(CoarseRendered.size(), 2u);
    EXPECT_EQ(Bands.back(), (TBand{&Second, 0, Side / 4})) << "the tile under way starts again from its first row";
    // With room in the budget a frame finishes the tile and goes on to the frame's other pick (the
    // never-rendered tile first in the list outranks the visible one rendered before); cheap bands
    // grow.
    T.FrameBudgetMs = 1e9;
    Bands.clear();
    T.ProcessTerrain(Idle);
    ASSERT_GE(Bands.size(), 3u);
    EXPECT_EQ(Bands[0], (TBand{&Second, Side / 4, Side / 2}));
    size_t I = 1;
    for (; I < Bands.size() && Bands[I].Mesh == &Second; ++I) EXPECT_EQ(Bands[I].Row0, Bands[I - 1].Row1) << "rows in order";
    ASSERT_LT(I, Bands.size());
    EXPECT_EQ(Bands[I - 1].Row1, Side);
    EXPECT_EQ(Bands[I], (TBand{B.MeshTile[0], 0, Bands[I].Row1}));
    EXPECT_EQ(Bands.back().Mesh, B.MeshTile[0]);
    EXPECT_EQ(Bands.back().Row1, Side);
    EXPECT_EQ(Second.TexState, 0u);
    EXPECT_EQ(B.MeshTile[0]->TexState, 0u);
    EXPECT_GT(T.BandRows, Side / 4);
}

// Bands that cost more than half the budget halve, and a frame stops after the band that left no
// room for another; a frame whose block work spent the budget renders no band.
TEST_F(StaticTerrain, CostlyBandsShrinkAndAFullFrameLeavesTheTilesForTheNext) {
    TStaticTerrain& T = Load(SampleBytes());
    T.Preload();
    TTerrainBlock& B = *T.Block[0];
    StaticTerrainHooks().RenderTileTexture = [this](TStaticTerrain&, TTerrainMesh& M, TTileTexture&, int32_t Row0, int32_t Row1) {
        Bands.push_back({&M, Row0, Row1});
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    };
    T.FrameBudgetMs = 6;
    T.BandRows = 64;
    B.MeshTile[9]->VisBits = 1;
    EXPECT_TRUE(T.ProcessActiveTiles(0.1));
    ASSERT_EQ(Bands.size(), 1u) << "4 ms done, another 4 would pass 6";
    EXPECT_EQ(Bands[0], (TBand{B.MeshTile[9], 0, 64}));
    EXPECT_EQ(T.BandRows, 32);
    EXPECT_TRUE(T.ProcessActiveTiles(0.1));
    ASSERT_EQ(Bands.size(), 2u);
    EXPECT_EQ(Bands[1], (TBand{B.MeshTile[9], 64, 96}));
    EXPECT_EQ(T.BandRows, 16);
    EXPECT_FALSE(T.ProcessActiveTiles(6.5)) << "the frame's budget went on a block";
    EXPECT_EQ(Bands.size(), 2u);
}

// The next band's cost is foreseen from the last one's cost a row times the rows the next will
// have: a band that has just grown, or one after a tile's short last band, does not take the frame
// past its budget. The test's clock gives every band its cost: 0.05 ms a row.
TEST_F(StaticTerrain, TheNextBandIsForeseenByItsRowsAndTheFrameStaysWithinItsBudget) {
    TStaticTerrain& T = Load(SampleBytes());
    T.Preload();
    TTerrainBlock& B = *T.Block[0];
    double Now = 0;
    T.FrameClock = [&Now] { return Now; };
    StaticTerrainHooks().RenderTileTexture = [&](TStaticTerrain&, TTerrainMesh& M, TTileTexture&, int32_t Row0, int32_t Row1) {
        Bands.push_back({&M, Row0, Row1});
        Now += 0.05 * double(Row1 - Row0);
    };
    const int32_t Side = TileTextureSideOf(T.StagingTex.TexRes);
    TTerrainMesh& Tile = *B.MeshTile[9];
    Tile.VisBits = 1;
    T.FrameBudgetMs = 6;
    // 5 ms of the frame gone: the first band (8 rows, 0.4 ms) goes and, cheap, doubles; the next
    // of 16 rows (0.8 ms) would end the frame at 6.2 ms.
    T.BandRows = 8;
    EXPECT_TRUE(T.ProcessActiveTiles(5.0));
    EXPECT_EQ(Bands, (std::vector<TBand>{{&Tile, 0, 8}}));
    EXPECT_EQ(T.BandRows, 16);
    EXPECT_LE(5.0 + Now, 6.0);
    // The tile's last 8 rows with bands of 64: 0.4 ms; a band of the next tile costs 0.05 ms a
    // row however short the last one was (halved to 32 rows, 1.6 ms: past 4.5 + 0.4 + 1.6).
    Bands.clear();
    Now = 0;
    T.BandRow = Side - 8;
    T.BandRows = 64;
    EXPECT_TRUE(T.ProcessActiveTiles(4.5));
    EXPECT_EQ(Bands, (std::vector<TBand>{{&Tile, Side - 8, Side}}));
    EXPECT_EQ(Tile.TexState, 0u);
    EXPECT_EQ(T.BandRows, 32);
    EXPECT_LE(4.5 + Now, 6.0);
    // A frame with room: bands until the next would pass the budget, never past it.
    Bands.clear();
    Now = 0;
    EXPECT_TRUE(T.ProcessActiveTiles(0.0));
    EXPECT_GE(Bands.size(), 3u);
    EXPECT_LE(Now, 6.0);
    EXPECT_GT(Now + 0.05 * double(T.BandRows), 6.0) << "the frame stops only when the next band would not fit";
}

// The tile textures are made once the loader runs: it computes the block meanwhile (on another
// core), so the hand-over does not wait for 66 large textures made (and cleared, on a software
// driver) first.
TEST_F(StaticTerrain, TheTileTexturesAreMadeWhileTheLoaderComputesTheBlock) {
    TStaticTerrain& T = *static_cast<TStaticTerrain*>(AddTerrainToScene(*Scene, std::make_unique<TStaticTerrain>()));
    // At its idle priority the loader would hardly run on a busy machine.
    T.LoaderThread->ChangePriority(THREAD_PRIORITY_NORMAL);
    int32_t Made = 0;
    bool ComputedMeanwhile = false;
    StaticTerrainHooks().CreateTileTexture = [&](TTileTexture& Tex, int32_t Code) {
        if (Made++ == 0) {
            // The first texture waits (a minute at most) for the loader to hand the block over.
            const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!(T.Block[0]->State.load() & TBS_Computed) && std::chrono::steady_clock::now() < Until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ComputedMeanwhile = (T.Block[0]->State.load() & TBS_Computed) != 0;
        }
        Tex.TexRes = Code;
        Tex.glName = uint32_t(1000 + Made);
        Tex.NrmID = uint32_t(2000 + Made);
    };
    Load(SampleBytes());
    EXPECT_TRUE(ComputedMeanwhile) << "the loader was held while the textures were made";
    EXPECT_EQ(Made, 66) << "64 tiles, the coarse pair and the staging pair";
    for (size_t I = 0; I < T.TileTexture.size(); ++I) {
        EXPECT_NE(T.TileTexture[I].glName, 0u) << I;
        EXPECT_EQ(T.TileTexture[I].TexRes, I < 64 ? 5 : BlockTexSizeCode) << I;
    }
    EXPECT_NE(T.StagingTex.glName, 0u);
    EXPECT_EQ(T.StagingTex.TexRes, 5);
}

TEST_F(StaticTerrain, AfterASceneClearOneValidationIsSkippedThenTheBlockIsAppendedAgain) {
    TStaticTerrain& T = Load(SampleBytes());
    T.Preload();
    ClearScene(*Scene);
    TTerrainBlock& B = *T.Block[0];
    EXPECT_FALSE(B.State.load() & TBS_InScene);
    EXPECT_EQ(TilesInScene(), 0);
    EXPECT_EQ(T.HeldTiles.size(), size_t(TrnMeshTiles));
    // The clear's own validation was the one skipped: appending there would have put the tiles
    // back just before the clear deletes the scene's children.
    EXPECT_EQ(T.SkipProcessing, 0);
    bool Idle = true;
    T.ProcessTerrain(Idle);
    EXPECT_FALSE(Idle);
    EXPECT_TRUE(B.State.load() & TBS_InScene);
    EXPECT_EQ(TilesInScene(), TrnMeshTiles);
}

// Two maps with terrain entries in a row: the events are joined once, and the second entry's block
// replaces the first's.
TEST_F(StaticTerrain, ReloadingWithoutDisableJoinsTheEventsOnce) {
    const size_t Validate0 = size_t(Scene->OnValidate.Events()), Clear0 = size_t(Scene->OnClearScene.Events());
    Load(SampleBytes()).Preload();
    ClearScene(*Scene);
    TStaticTerrain& T = Load(WriteTerrainEntry(PlainEntry(1, 1)));
    EXPECT_EQ(size_t(Scene->OnValidate.Events()), Validate0 + 1);
    EXPECT_EQ(size_t(Scene->OnClearScene.Events()), Clear0 + 1);
    T.Preload();
    EXPECT_EQ(T.Block[0]->Elev(0, 0), 1.0f);
    EXPECT_EQ(TilesInScene(), TrnMeshTiles);
    EXPECT_EQ(T.Block[0]->Brush.size(), 0u);

    // Once more without clearing the scene: the old tiles leave through the scene's removal
    // queue, the new ones come in.
    Load(SampleBytes()).Preload();
    EXPECT_EQ(size_t(Scene->OnValidate.Events()), Validate0 + 1);
    bool Done = true;
    Scene->Validate(Done);
    EXPECT_EQ(TilesInScene(), TrnMeshTiles);
    for (const auto& C : Scene->ChildList())
        if (auto* M = dynamic_cast<TTerrainMesh*>(C.get())) EXPECT_EQ(M->Block, T.Block[0]);
}

TEST_F(StaticTerrain, ARefusedEntryIsReportedAndLeavesNoTerrainShown) {
    Load(SampleBytes()).Preload();
    ClearScene(*Scene);
    std::vector<uint8_t> Bad = SampleBytes();
    Bad.resize(20);
    EXPECT_FALSE(LoadStaticTerrain(*Scene, Bad, "arenao2.lmt"));
    ASSERT_FALSE(Caught.empty());
    EXPECT_EQ(Caught.back().Caption, "Terrain");
    EXPECT_NE(Caught.back().Text.find("arenao2.lmt"), std::string::npos);
    TStaticTerrain& T = *StaticTerrainOf(*Scene);
    EXPECT_FALSE(T.Enabled());
    EXPECT_EQ(T.Blocks, -1);
    EXPECT_FALSE(T.Registered());
    bool Idle = true;
    Scene->Validate(Idle);
    EXPECT_EQ(TilesInScene(), 0);
}

TEST_F(StaticTerrain, NewLayersOfABlockInTheSceneMarkEveryTileAndRenderOnePerFrame) {
    TStaticTerrain& T = Load(SampleBytes());
    T.Preload();
    bool Idle = true;
    do {   // every tile rendered once, one a frame
        Idle = true;
        Rendered.clear();
        T.ProcessTerrain(Idle);
    } while (!Idle);
    TTerrainBlock& B = *T.Block[0];
    T.UpdateBlockMats(B);
    WaitComputed(B);
    Rendered.clear();
    Idle = true;
    T.ProcessTerrain(Idle);
    EXPECT_FALSE(Idle);
    int32_t Marked = 0;
    for (TTerrainMesh* M : B.MeshTile) Marked += (M->TexState & TTX_NeedsRender) != 0;
    ASSERT_EQ(Rendered.size(), 1u);
    EXPECT_EQ(Marked, TrnMeshTiles - 1);   // all of them, and the first rendered this frame
    EXPECT_EQ(Rendered[0], B.MeshTile[0]);
    EXPECT_FALSE(B.State.load() & TBS_NewLayers);
}

// ==================================================================================================
// Detail data on the recording GL: frame n renders it, frame n + 1 reads it back and appends
// ==================================================================================================

class StaticTerrainGL : public StaticTerrain {
protected:
    void SetUp() override {
        FakeGL::Install();
        StaticTerrain::SetUp();
    }
    void TearDown() override {
        StaticTerrain::TearDown();
        ClearGLProcs();
    }
};

TEST_F(StaticTerrainGL, FrameNRendersTheDetailDataAndFrameNPlusOneAppendsTheBlock) {
    TStaticTerrain& T = Load(SampleBytes(), true);
    TTerrainBlock& B = *T.Block[0];
    WaitComputed(B);
    EXPECT_TRUE(B.State.load() & TBS_DetailWanted);
    bool Idle = true;
    T.ProcessTerrain(Idle);   // frame n
    EXPECT_EQ(B.State.load() & (TBS_DetailWanted | TBS_ReadBack | TBS_InScene), TBS_ReadBack);
    EXPECT_EQ(T.DetailBlock, &B);
    EXPECT_EQ(TilesInScene(), 0);
    T.ProcessTerrain(Idle);   // frame n + 1
    EXPECT_EQ(B.State.load() & (TBS_ReadBack | TBS_InScene), TBS_InScene);
    EXPECT_EQ(T.DetailBlock, nullptr);
    EXPECT_EQ(TilesInScene(), TrnMeshTiles);
}

// ==================================================================================================
// The tile-texture scheduler
// ==================================================================================================

struct TPriorityCase {
    const char* Name;
    uint32_t TexState;
    bool Visible;
    uint16_t Counter;
    uint32_t TexUpdt;
    int32_t Want;
};

TEST(TileTexScheduler, PriorityIsTheStatePlusTheAgeAndTheCounterWraps) {
    const TPriorityCase Cases[] = {
        {"FreshNeverRendered", TTX_NeedsRender | TTX_NeverRendered, false, 10, 10, 0xC000},
        {"Visible", TTX_NeedsRender, true, 10, 4, 0x8000 + 0x2000 + 6},
        {"Old", TTX_NeedsRender, false, 9000, 0, 0x8000 + 9000},
        {"RenderedJustBeforeTheWrap", TTX_NeedsRender, false, 5, 65530, 0x8000 + 5 - 65530},
        {"PassedAgainAfterTheWrap", TTX_NeedsRender, false, 65533, 65530, 0x8000 + 3},
    };
    for (const TPriorityCase& C : Cases)
        EXPECT_EQ(TileTexPriority(C.TexState, C.Visible, C.Counter, C.TexUpdt), C.Want) << C.Name;
    // More than 8192 frames of age outweigh being in view; a never-rendered tile outweighs both.
    EXPECT_GT(TileTexPriority(TTX_NeedsRender, false, 9000, 0), TileTexPriority(TTX_NeedsRender, true, 9000, 9000));
    EXPECT_GT(TileTexPriority(TTX_NeedsRender | TTX_NeverRendered, false, 0, 0), TileTexPriority(TTX_NeedsRender, true, 9000, 1000));
}

// A tile rendered just before the counter wrapped waits behind one rendered just after it, until
// the counter passes its frame again.
TEST_F(StaticTerrain, TheSchedulerPicksByAgeAcrossTheCounterWrap) {
    TStaticTerrain& T = Load(SampleBytes());
    T.Preload();
    TTerrainBlock& B = *T.Block[0];
    for (TTerrainMesh* M : B.MeshTile) M->TexState = 0;
    TTerrainMesh& BeforeWrap = *B.MeshTile[0];
    TTerrainMesh& AfterWrap = *B.MeshTile[1];
    BeforeWrap.TexState = AfterWrap.TexState = TTX_NeedsRender;
    BeforeWrap.TexUpdt = 65530;
    AfterWrap.TexUpdt = 3;
    T.TexUpdateCounter = 4;   // the next frame is 5
    EXPECT_TRUE(T.ProcessActiveTiles());
    EXPECT_EQ(Rendered, std::vector<TTerrainMesh*>{&AfterWrap});
    Rendered.clear();
    AfterWrap.TexState = TTX_NeedsRender;
    AfterWrap.TexUpdt = 65534;
    T.TexUpdateCounter = 65534;   // frame 65535: now the one before the wrap is older
    EXPECT_TRUE(T.ProcessActiveTiles());
    EXPECT_EQ(Rendered, std::vector<TTerrainMesh*>{&BeforeWrap});
}

}  // namespace
