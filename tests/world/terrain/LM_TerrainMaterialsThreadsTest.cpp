// Block materials computed on a loader thread while the main thread reads the block's layers, as
// the tile renders do, under the terrain's material lock: every read sees one whole set of layers.
#include "world/terrain/LM_TerrainMaterials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "support/LM_TwoThreads.h"

TEST(TerrainMaterialsThreads, LayersAreExchangedWhileTheRenderReadsThem) {
    ResetTerrainMatSetState();   // the seaside set
    TTerrainMaterialSystem System;
    System.Initialise();
    TTerrainBrushMgr Brushes;
    // A sea floor block ("Mat Surf" alone), and the same painted half with "Mat Pvmnt" and sand.
    std::vector<float> Elev(size_t(TrnRowSize) * TrnRowSize, 0);
    std::vector<TA3f> Normals(size_t(TrnVBWdt) * TrnVBWdt, TA3f{0, 1, 0});
    std::vector<std::shared_ptr<TBlockBrushData>> Painted;
    for (const char* Name : {"mat pvmnt", "mat sand"}) {
        auto P = std::make_shared<TBlockBrushData>();
        P->Name = StrToCStr(Name);
        P->Mask.assign(size_t(TrnVBWdt) * TrnVBWdt, 0);
        for (size_t I = 0; I < P->Mask.size() / 2; ++I) P->Mask[I] = 100;
        Painted.push_back(P);
    }
    TBlockMatSource Plain;
    Plain.Elev[4] = Elev.data();
    Plain.Normals = Normals.data();
    Plain.State = TBS_Live;
    Plain.ElevScl = 2;
    Plain.WaterLevel = 20;
    TBlockMatSource Brushed = Plain;
    Brushed.Brushes = Painted;

    TBlockMatLayers Block;             // the block's fields, read by the "render"
    TCriticalSection MaterialCS;
    std::atomic<bool> Done{false};
    int32_t Reads = 0, Bad = 0;
    const auto Mats = TerrainMatSetState().CurMaterials();
    RunOnTwoThreads([&](int Who) {
        if (Who == 1) {
            for (int32_t I = 0; I < 6; ++I)
                System.ComputeBlockMaterials(I % 2 ? Brushed : Plain, Brushes, Mats, Block.Fields(), MaterialCS);
            Done = true;
            return;
        }
        while (!Done) {
            std::scoped_lock Lock(MaterialCS);
            ++Reads;
            const int32_t L = Block.MatLyrs;
            if (L == 0) continue;
            // One layer (the sea floor) or three (sand, sea floor, pavement), whole.
            const bool Whole = (L == 1 || L == 3) && Block.MatLyrsA >= L && int32_t(Block.MatLyr.size()) >= L &&
                               Block.MatMsk.size() >= size_t(L) * TrnMaskTexels && Block.MatLyr[size_t(L - 1)] &&
                               Block.MatMsk[size_t(L) * TrnMaskTexels - 1] == 0;   // texel 65535 lies outside the samples
            Bad += !Whole;
        }
    });
    EXPECT_EQ(Bad, 0);
    EXPECT_GT(Reads, 0);
    EXPECT_EQ(Block.MatLyrs, 3);
}
