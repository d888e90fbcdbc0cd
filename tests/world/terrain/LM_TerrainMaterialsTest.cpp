// Terrain block materials on synthetic height fields: water proximity against a direct
// double-precision blur, the noise quadrants, the brush the seaside table names for sea floor,
// cliff, plateau and ridge, painted layers (full, over-full, more than seven), the layer masks'
// coverage form, and the exchange with the block's layers.
#include "world/terrain/LM_TerrainMaterials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "support/LM_CatchSink.h"

namespace {
constexpr float ElevScl = 2, WaterLevel = 20;   // the static terrain's: samples 20 apart, water at 20

// A block's elevation grid and normals, filled sample by sample.
struct TSynthBlock {
    std::vector<float> Elev = std::vector<float>(size_t(TrnRowSize) * TrnRowSize, 0);
    std::vector<TA3f> Normals = std::vector<TA3f>(size_t(TrnVBWdt) * TrnVBWdt, TA3f{0, 1, 0});
    template <class F>
    void Fill(F&& Height) {
        for (int32_t R = 0; R < TrnVBWdt; ++R)
            for (int32_t C = 0; C < TrnVBWdt; ++C) Elev[size_t(ElevIndex(R, C))] = Height(R, C);
    }
    float At(int32_t R, int32_t C) const { return Elev[size_t(ElevIndex(R, C))]; }
};

std::vector<std::shared_ptr<TBlockBrushData>> Layers(size_t N) {
    std::vector<std::shared_ptr<TBlockBrushData>> L;
    for (size_t I = 0; I < N; ++I) L.push_back(std::make_shared<TBlockBrushData>());
    return L;
}

// A source for Block with the given neighbours (null: the shared empty block), tiles from the
// grids' extremes.
TBlockMatSource SourceOf(const TSynthBlock& Block, std::array<const TSynthBlock*, 9> Region = {}) {
    TBlockMatSource S;
    Region[4] = &Block;
    for (size_t I = 0; I < 9; ++I) {
        if (!Region[I]) continue;   // the empty block's tile: bottom and top 0
        S.Elev[I] = Region[I]->Elev.data();
        float Lo = 1e30f, Hi = -1e30f;
        for (int32_t R = 0; R < TrnVBWdt; ++R)
            for (int32_t C = 0; C < TrnVBWdt; ++C) {
                Lo = std::min(Lo, Region[I]->At(R, C) * ElevScl);
                Hi = std::max(Hi, Region[I]->At(R, C) * ElevScl);
            }
        S.TileY[I] = {Lo - 1, Hi + 1};
    }
    S.Normals = Block.Normals.data();
    S.State = TBS_Live;
    S.ElevScl = ElevScl;
    S.WaterLevel = WaterLevel;
    return S;
}

// The proximity written out directly: for each sample the Gaussian over the 241 x 241 samples
// around, found block by block (neighbours share their edge samples).
double ReferenceProximity(const TBlockMatSource& S, int32_t R, int32_t C) {
    double W[241], Sum = 0;
    for (int32_t K = 0; K < 241; ++K) Sum += W[K] = std::exp(-double((K - 120) * (K - 120)) / (2.0 * 40 * 40));
    auto Below = [&](int32_t GR, int32_t GC) {
        const int32_t BR = GR < 0 ? -1 : GR > 240 ? 1 : 0, BC = GC < 0 ? -1 : GC > 240 ? 1 : 0;
        const float* E = S.Elev[size_t((BR + 1) * 3 + BC + 1)];
        const float H = E ? E[ElevIndex(GR - 240 * BR, GC - 240 * BC)] : 0.0f;
        return H < S.WaterLevel / S.ElevScl ? 1.0 : 0.0;
    };
    double P = 0;
    for (int32_t A = 0; A < 241; ++A)
        for (int32_t B = 0; B < 241; ++B) P += W[A] * W[B] * Below(R + A - 120, C + B - 120);
    return P / (Sum * Sum);
}

// The mask bytes of every layer at sample (R, C).
std::vector<int32_t> MaskBytes(const TBlockMatLayers& L, int32_t R, int32_t C) {
    std::vector<int32_t> Out;
    const size_t T = size_t(R) * TrnMaskRow + size_t(C);
    for (int32_t I = 0; I < L.MatLyrs; ++I) {
        const int32_t G = I / 4, N = std::min(4, L.MatLyrs - 4 * G);
        Out.push_back(L.MatMsk[size_t(4 * G) * TrnMaskTexels + T * size_t(N) + size_t(I - 4 * G)]);
    }
    return Out;
}

class TerrainMaterials : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ResetTerrainMatSetState();   // the seaside set
        System.Initialise();
    }
    void TearDown() override { ResetTerrainMatSetState(); }

    std::span<const TTerrainMat> Mats() const { return TerrainMatSetState().CurMaterials(); }
    // The material of sample (R, C) when one material has it all; -1 when it is mixed.
    int32_t PureMaterial(int32_t R, int32_t C) const {
        const std::vector<int32_t> B = MaskBytes(Shown, R, C);
        int32_t Found = -1;
        for (size_t I = 0; I < B.size(); ++I) {
            if (B[I] == 0) continue;
            // A raw weight reached through two paths may round to 254.
            if (B[I] < 254 || Found >= 0) return -1;
            Found = int32_t(Shown.MatLyr[I] - Mats().data());
        }
        return Found;
    }
    bool Compute(const TBlockMatSource& S) { return System.ComputeBlockMaterials(S, Brushes, Mats(), Shown.Fields(), MaterialCS); }
    std::set<int32_t> LayerMaterials() const {
        std::set<int32_t> M;
        for (int32_t I = 0; I < Shown.MatLyrs; ++I) M.insert(int32_t(Shown.MatLyr[size_t(I)] - Mats().data()));
        return M;
    }

    TTerrainMaterialSystem System;
    TTerrainBrushMgr Brushes;
    TBlockMatLayers Shown;
    TCriticalSection MaterialCS;
};

// Seaside materials.
enum : int32_t { GrassM = 1, GrsDr = 2, Sand = 3, GrassT = 4, Surf = 7, Stones = 8, Rock = 10, Pvmnt = 11 };
}  // namespace

TEST_F(TerrainMaterials, KernelIsANormalisedGaussian) {
    const auto K = System.Kernel();
    ASSERT_EQ(K.size(), 241u);
    double Sum = 0;
    for (float W : K) Sum += W;
    EXPECT_NEAR(Sum, 1.0, 1e-5);
    EXPECT_FLOAT_EQ(K[0], K[240]);
    EXPECT_NEAR(K[120] / K[160], std::exp(0.5), 1e-4) << "sigma 40 samples";
}

TEST_F(TerrainMaterials, WaterProximityMatchesADirectBlur) {
    // Wholly above or wholly below the water, by the region's tiles.
    TSynthBlock High, Low;
    High.Fill([](int32_t, int32_t) { return 100.0f; });
    const TSynthBlock* AllHigh[9] = {&High, &High, &High, &High, nullptr, &High, &High, &High, &High};
    std::array<const TSynthBlock*, 9> Ring{};
    std::copy(std::begin(AllHigh), std::end(AllHigh), Ring.begin());
    const float* P = System.ComputeWaterProximity(SourceOf(High, Ring));
    EXPECT_EQ(P[0], 0.0f);
    EXPECT_EQ(P[240 * TrnRowSize + 240], 0.0f);
    P = System.ComputeWaterProximity(SourceOf(Low));
    EXPECT_EQ(P[120 * TrnRowSize + 7], 1.0f);

    // A coast: the west of the block under water, high land east, the empty block (under water)
    // to the north and south, high land to the east.
    TSynthBlock Coast;
    Coast.Fill([](int32_t R, int32_t C) { return C < 100 + R / 4 ? 0.0f : 60.0f; });
    const TBlockMatSource S = SourceOf(Coast, {nullptr, nullptr, &High, nullptr, nullptr, &High, nullptr, nullptr, &High});
    P = System.ComputeWaterProximity(S);
    const int32_t Samples[][2] = {{0, 0}, {0, 240}, {240, 0}, {240, 240}, {120, 120}, {60, 90},
                                  {200, 150}, {17, 233}, {120, 0}, {3, 101}};
    for (const auto& RC : Samples)
        EXPECT_NEAR(P[size_t(RC[0]) * TrnRowSize + size_t(RC[1])], ReferenceProximity(S, RC[0], RC[1]), 2e-5)
            << RC[0] << ", " << RC[1];
}

TEST_F(TerrainMaterials, NoiseQuadrantsContinueAcrossBlocks) {
    TSynthBlock B;
    TBlockMatSource S = SourceOf(B);
    System.ComputeWaterProximity(S);
    auto Noise = [&](int32_t MX, int32_t MY, int32_t R, int32_t C) {
        S.MapCrd = {MX, MY};
        TBrushInputs In{};
        System.SampleInputs(S, R, C, In);
        EXPECT_EQ(In[TBI_Outside], In[TBI_NoiseA]);
        EXPECT_EQ(In[TBI_Unused], 0.0f);
        return std::array<float, 3>{In[TBI_NoiseA], In[TBI_NoiseB], In[TBI_NoiseC]};
    };
    for (int32_t I = 0; I < 241; I += 40) {
        EXPECT_EQ(Noise(0, 0, I, 240), Noise(1, 0, I, 0)) << "east edge = the next block's west edge, row " << I;
        EXPECT_EQ(Noise(0, 0, 240, I), Noise(0, 1, 0, I)) << "south edge, column " << I;
        EXPECT_EQ(Noise(1, 1, 240, 240), Noise(0, 0, 0, 0)) << "the image wraps";
        EXPECT_EQ(Noise(-1, 3, I, 7), Noise(1, 1, I, 7)) << "map coordinates taken modulo 2";
    }
    EXPECT_NE(Noise(0, 0, 10, 10), Noise(1, 0, 10, 10));
}

TEST_F(TerrainMaterials, SeaFloorCliffPlateauAndRidgeGetTheBrushesTheTableNames) {
    // West: sea floor at elevation 0 (20 below the water); a cliff rising to 100 from column 90 to
    // 130 (its normals steep, y 0.5); east a flat plateau, with the same plateau all around.
    TSynthBlock Land, Block;
    Land.Fill([](int32_t, int32_t) { return 100.0f; });
    Block.Fill([](int32_t, int32_t C) { return C < 90 ? 0.0f : C < 130 ? float(C - 90) * 2.5f : 100.0f; });
    for (int32_t R = 0; R < TrnVBWdt; ++R)
        for (int32_t C = 90; C < 130; ++C) Block.Normals[size_t(R) * TrnVBWdt + size_t(C)] = {-0.866f, 0.5f, 0};
    std::array<const TSynthBlock*, 9> Around;
    Around.fill(&Land);
    const TBlockMatSource S = SourceOf(Block, Around);
    ASSERT_TRUE(Compute(S));
    EXPECT_TRUE(CaughtErrors().empty());

    // Water proximity high, 20 below: "Seaside" -> "Coast" -> "Seabed", flat -> "Mat Surf".
    for (int32_t R : {5, 120, 235}) EXPECT_EQ(PureMaterial(R, 40), Surf) << R;
    // Above the water and steep: "Slopes" -> "Rocks", more than 2.4 up -> "Mat Rock".
    for (int32_t R : {5, 120, 235}) EXPECT_EQ(PureMaterial(R, 120), Rock) << R;
    // The plateau, flat and inland, is "Grassy": noise C picks stones or grass; past its band the
    // ridged noise A picks "Mat GrassT" or "Grass Mix2", where noise B picks the two grasses.
    const std::set<int32_t> Grassy = {GrassM, GrsDr, GrassT, Stones};
    TBrushInputs In{};
    std::map<int32_t, int32_t> Checked;
    for (int32_t R = 0; R < TrnVBWdt; R += 2)
        for (int32_t C = 200; C < TrnVBWdt; C += 2) {
            const std::vector<int32_t> B = MaskBytes(Shown, R, C);
            for (size_t I = 0; I < B.size(); ++I)
                if (B[I]) EXPECT_TRUE(Grassy.count(int32_t(Shown.MatLyr[I] - Mats().data()))) << R << ", " << C;
            System.SampleInputs(S, R, C, In);
            EXPECT_EQ(In[TBI_Flatness], 1.0f);
            const float A = In[TBI_NoiseA], NB = In[TBI_NoiseB], NC = In[TBI_NoiseC];
            int32_t Want = -1;
            if (NC <= 0.05f)
                Want = Stones;
            else if (NC >= 0.4f && A <= 0.5f)
                Want = GrassT;
            else if (NC >= 0.4f && A >= 0.52f)
                Want = NB <= 0.3f ? GrsDr : NB >= 0.5f ? GrassM : -1;
            if (Want < 0) continue;
            EXPECT_EQ(PureMaterial(R, C), Want) << R << ", " << C;
            ++Checked[Want];
        }
    EXPECT_GE(Checked.size(), 2u);
    int32_t Total = 0;
    for (const auto& [M, N] : Checked) Total += N;
    EXPECT_GT(Total, 100);
    for (int32_t M : {Surf, Rock}) EXPECT_TRUE(LayerMaterials().count(M)) << M;
}

TEST_F(TerrainMaterials, PaintedLayersTakeTheirShareFirst) {
    // All sea floor ("Mat Surf" from the root). Rows 0..99 painted full "Mat Pvmnt"; rows 100..199
    // painted 200 "Mat Pvmnt" and 200 "Mat Sand" (over full: the root's rest is negative, skipped).
    TSynthBlock Sea;
    std::vector<std::shared_ptr<TBlockBrushData>> Painted = Layers(3);
    Painted[0]->Name = StrToCStr("MAT PVMNT");
    Painted[1]->Name = StrToCStr("No such brush");   // skipped without a message
    Painted[2]->Name = StrToCStr("mat sand");
    for (auto& P : Painted) P->Mask.assign(size_t(TrnVBWdt) * TrnVBWdt, 0);
    for (int32_t R = 0; R < 200; ++R)
        for (int32_t C = 0; C < TrnVBWdt; ++C) {
            Painted[0]->Mask[size_t(R) * TrnVBWdt + size_t(C)] = R < 100 ? 255 : 200;
            Painted[2]->Mask[size_t(R) * TrnVBWdt + size_t(C)] = R < 100 ? 0 : 200;
        }
    TBlockMatSource S = SourceOf(Sea);
    S.Brushes = Painted;
    ASSERT_TRUE(Compute(S));
    EXPECT_TRUE(CaughtErrors().empty());
    EXPECT_EQ(LayerMaterials(), (std::set<int32_t>{Sand, Surf, Pvmnt}));
    EXPECT_EQ(PureMaterial(50, 50), Pvmnt);
    EXPECT_EQ(PureMaterial(220, 50), Surf);
    // Rows 100..199: sand 200 (layer 0, raw), surf nothing, pavement 200 (last layer, raw).
    EXPECT_EQ(MaskBytes(Shown, 150, 9), (std::vector<int32_t>{200, 0, 200}));
}

TEST_F(TerrainMaterials, MasksAreCoverageOverTheLayersBelow) {
    // Sea floor painted evenly: one painted layer and the root make two layers, two painted
    // layers and the root three.
    struct TCase {
        int32_t Sand, Pvmnt;
        std::vector<int32_t> Want;     // mask bytes in material order
    } Cases[] = {
        {155, 0, {155, 100}},          // two layers: the last keeps its raw weight
        {55, 100, {55, 165, 100}},     // three: surf 100 over 55 + 100 -> 100 x 255 / 155
        {0, 255, {255}},               // one layer: no root share left, the mask as painted
    };
    for (const TCase& K : Cases) {
        TSynthBlock Sea;
        std::vector<std::shared_ptr<TBlockBrushData>> Painted = Layers(2);
        Painted[0]->Name = StrToCStr("mat sand");
        Painted[0]->Mask.assign(size_t(TrnVBWdt) * TrnVBWdt, uint8_t(K.Sand));
        Painted[1]->Name = StrToCStr("mat pvmnt");
        Painted[1]->Mask.assign(size_t(TrnVBWdt) * TrnVBWdt, uint8_t(K.Pvmnt));
        TBlockMatSource S = SourceOf(Sea);
        S.Brushes = Painted;
        ASSERT_TRUE(Compute(S));
        EXPECT_EQ(MaskBytes(Shown, 77, 199), K.Want) << K.Sand << "/" << K.Pvmnt;
        // Texels outside the 241 x 241 samples hold nothing.
        for (int32_t B : MaskBytes(Shown, 250, 250)) EXPECT_EQ(B, 0);
    }
}

TEST_F(TerrainMaterials, LayersBeyondSevenAreLeftOut) {
    // Seven painted layers that are found (all empty), then two more painting everything: the
    // list holds seven and the root, so the two are left out (they overflowed it before).
    TSynthBlock Sea;
    std::vector<std::shared_ptr<TBlockBrushData>> Painted = Layers(9);
    for (size_t I = 0; I < Painted.size(); ++I) {
        Painted[I]->Name = StrToCStr(I < 7 ? "mat grass" : "mat pvmnt");
        Painted[I]->Mask.assign(size_t(TrnVBWdt) * TrnVBWdt, I < 7 ? 0 : 255);
    }
    TBlockMatSource S = SourceOf(Sea);
    S.Brushes = Painted;
    ASSERT_TRUE(Compute(S));
    EXPECT_EQ(LayerMaterials(), std::set<int32_t>{Surf});
    // A mask of the wrong size is skipped, so the next layer takes its place in the seven.
    Painted[0]->Mask.resize(100);
    Painted.insert(Painted.begin() + 3, nullptr);   // an empty slot is skipped too
    S.Brushes = Painted;
    ASSERT_TRUE(Compute(S));
    EXPECT_EQ(LayerMaterials(), std::set<int32_t>{Pvmnt});
}

TEST_F(TerrainMaterials, LayersAreExchangedOnlyForALoadedBlock) {
    TSynthBlock Sea;
    TBlockMatSource S = SourceOf(Sea);
    S.State = 3;                       // meshes not made yet
    EXPECT_FALSE(Compute(S));
    EXPECT_EQ(Shown.MatLyrs, 0);
    EXPECT_GT(System.LastTotals()[Surf], 58000.0f);
    // The weights of the block before are gone: a second block starts from nothing.
    S.State = TBS_Live;
    ASSERT_TRUE(Compute(S));
    EXPECT_EQ(Shown.MatLyrs, 1);
    EXPECT_EQ(MaskBytes(Shown, 240, 240), std::vector<int32_t>{255});
    // The old layers come back as the work set: the next exchange hands them over again.
    const uint8_t* First = Shown.MatMsk.data();
    ASSERT_TRUE(Compute(S));
    ASSERT_TRUE(Compute(S));
    EXPECT_EQ(Shown.MatMsk.data(), First);
}
