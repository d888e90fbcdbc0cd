// Terrain block materials: one 241 x 241 block of rolling land with a coast, under the seaside
// set (the one the game starts with) and two painted layers, computed as the loader thread does:
// water proximity (the separable Gaussian, four lanes at a time) and the brush walk of every
// sample. Its normals come from a plain Sobel pass done once before timing. Prints the median time
// per block and the machine's load; the goal for one block's normals and materials together is
// 40 ms on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "world/terrain/LM_TerrainMaterials.h"

namespace {
struct TBenchBlock {
    std::vector<float> Elev = std::vector<float>(size_t(TrnRowSize) * TrnRowSize, 0);
    std::vector<TA3f> Normals = std::vector<TA3f>(size_t(TrnVBWdt) * TrnVBWdt);
    std::vector<std::shared_ptr<TBlockBrushData>> Painted{std::make_shared<TBlockBrushData>(),
                                                          std::make_shared<TBlockBrushData>()};
    TBlockMatSource Source;

    TBenchBlock() {
        // Hills rising out of the sea from the west, raw units (x 2 = world, water at 20 world).
        for (int32_t R = -1; R < TrnRowSize - 1; ++R)
            for (int32_t C = -1; C < TrnRowSize - 1; ++C)
                Elev[size_t(ElevIndex(R, C))] = float(C) * 0.4f - 30 + 12 * std::sin(float(R) * 0.05f) * std::cos(float(C) * 0.07f);
        const float K = 2.0f / 20 * 0.125f;
        for (int32_t R = 0; R < TrnVBWdt; ++R)
            for (int32_t C = 0; C < TrnVBWdt; ++C) {
                auto E = [&](int32_t DR, int32_t DC) { return Elev[size_t(ElevIndex(R + DR, C + DC))]; };
                const float L = E(-1, -1) + 2 * E(0, -1) + E(1, -1), Rt = E(-1, 1) + 2 * E(0, 1) + E(1, 1);
                const float T = E(-1, -1) + 2 * E(-1, 0) + E(-1, 1), B = E(1, -1) + 2 * E(1, 0) + E(1, 1);
                const float X = K * (L - Rt), Z = K * (T - B), S = 1 / std::sqrt(X * X + Z * Z + 1);
                Normals[size_t(R) * TrnVBWdt + size_t(C)] = {X * S, S, Z * S};
            }
        Painted[0]->Name = StrToCStr("Mat Pvmnt");
        Painted[1]->Name = StrToCStr("Beach");
        for (auto& P : Painted) P->Mask.assign(size_t(TrnVBWdt) * TrnVBWdt, 0);
        for (int32_t R = 100; R < 140; ++R)
            for (int32_t C = 0; C < TrnVBWdt; ++C) Painted[0]->Mask[size_t(R) * TrnVBWdt + size_t(C)] = 255;
        for (int32_t R = 0; R < TrnVBWdt; ++R)
            for (int32_t C = 60; C < 90; ++C) Painted[1]->Mask[size_t(R) * TrnVBWdt + size_t(C)] = 128;
        Source.Elev[4] = Elev.data();
        for (TA2f& Y : Source.TileY) Y = {0, 0};   // the empty neighbours: at the sea floor
        Source.TileY[4] = {-60, 140};
        Source.Normals = Normals.data();
        Source.State = TBS_Live;
        Source.Brushes = Painted;
        Source.ElevScl = 2;
        Source.WaterLevel = 20;
    }
};

struct TBenchRig {
    TBenchBlock Block;
    TTerrainMaterialSystem System;
    TTerrainBrushMgr Brushes;          // the seaside table
    TBlockMatLayers Shown;
    TCriticalSection MaterialCS;
    TBenchRig() { System.Initialise(); }
    bool Materials() {
        return System.ComputeBlockMaterials(Block.Source, Brushes, TerrainMatSetState().CurMaterials(), Shown.Fields(), MaterialCS);
    }
};

TBenchRig& Rig() {
    static TBenchRig R;
    return R;
}

void BM_BlockMaterials(benchmark::State& State) {
    for (auto _ : State) benchmark::DoNotOptimize(Rig().Materials());
    State.counters["layers"] = double(Rig().Shown.MatLyrs);
}
BENCHMARK(BM_BlockMaterials)->Unit(benchmark::kMillisecond);

void BM_WaterProximity(benchmark::State& State) {
    for (auto _ : State) benchmark::DoNotOptimize(Rig().System.ComputeWaterProximity(Rig().Block.Source));
}
BENCHMARK(BM_WaterProximity)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::vector<double> Ms;
    for (int32_t I = 0; I < 15; ++I) {
        const auto T0 = std::chrono::steady_clock::now();
        Rig().Materials();
        Ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count());
    }
    std::sort(Ms.begin(), Ms.end());
    double Load[3] = {0, 0, 0};
    if (getloadavg(Load, 3) < 0) Load[0] = Load[1] = Load[2] = -1;
    std::printf("\nMaterials of one 241 x 241 block: median %.2f ms of 15 (min %.2f, max %.2f), %d layers\n", Ms[7],
                Ms.front(), Ms.back(), Rig().Shown.MatLyrs);
    std::printf("Machine load (1, 5, 15 min): %.2f %.2f %.2f\n", Load[0], Load[1], Load[2]);
    benchmark::Shutdown();
    return 0;
}
