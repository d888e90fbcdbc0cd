// The static terrain from a loaded entry to a block in the scene, with the sample outdoor terrain
// mkdata writes (one block, three painted layers, the seaside set):
// - the loader thread's work for the block (normals and materials: ComputeBlock), timed on this
//   thread, and the real hand-over (LoadStaticTerrain until the loader sets the block's bit 8),
//   goal under 250 ms;
// - the main thread's work per frame while the block comes in (the scene validation's
//   ProcessTerrain: the append frame with heights, bounds, trees and the scene's volumes, then the
//   steady frames), goal under 8 ms a frame. No GL here: the detail render and tile-texture renders
//   belong to the drawing units and are not in these figures.
// Prints medians of several rounds and the machine's load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "scene/nodes/LM_SceneNodes.h"
#include "tools/LMT_TerrainTools.h"
#include "world/terrain/LM_TerrainMatSets.h"
#include "world/terrain/LM_Terrain_Static.h"

namespace {

using TClock = std::chrono::steady_clock;
double MsSince(TClock::time_point T0) { return std::chrono::duration<double, std::milli>(TClock::now() - T0).count(); }

const std::vector<uint8_t>& Entry() {
    static const std::vector<uint8_t> Bytes = WriteTerrainEntry(SampleOutdoorTerrain());
    return Bytes;
}

struct TRound {
    double Compute = 0, HandOver = 0, AppendFrame = 0, WorstFrame = 0, SteadyFrame = 0, UpdateElev = 0;
};

TRound OneRound() {
    TRound R;
    auto Scene = std::make_unique<TScene>();
    auto T0 = TClock::now();
    LoadStaticTerrain(*Scene, Entry(), "arenao1.lmt");
    TStaticTerrain& T = *StaticTerrainOf(*Scene);
    T.Options = 0;
    TTerrainBlock& B = *T.Block[0];
    while (!(B.State.load(std::memory_order_acquire) & TBS_Computed)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    R.HandOver = MsSince(T0);
    // Frames until the block is in the scene and every tile has been scheduled once.
    for (int32_t F = 0; F < 80; ++F) {
        bool Idle = true;
        const bool Appending = !(B.State.load() & TBS_InScene);
        T0 = TClock::now();
        T.ProcessTerrain(Idle);
        const double Ms = MsSince(T0);
        if (Appending) R.AppendFrame = Ms;
        R.WorstFrame = std::max(R.WorstFrame, Ms);
        if (F == 79) R.SteadyFrame = Ms;
    }
    // Of the append frame: the block's heights, bounds and the tiles' trees bound again.
    T0 = TClock::now();
    T.UpdateBlockHeights(B);
    R.UpdateElev = MsSince(T0);
    // The loader's work alone, on this thread (the loader is waiting: the block is handed over).
    T0 = TClock::now();
    T.ComputeBlock(B);
    R.Compute = MsSince(T0);
    return R;
}

void BM_LoaderComputeBlock(benchmark::State& State) {
    auto Scene = std::make_unique<TScene>();
    LoadStaticTerrain(*Scene, Entry(), "arenao1.lmt");
    TStaticTerrain& T = *StaticTerrainOf(*Scene);
    T.Options = 0;
    T.Preload();
    for (auto _ : State) T.ComputeBlock(*T.Block[0]);
}
BENCHMARK(BM_LoaderComputeBlock)->Unit(benchmark::kMillisecond)->Iterations(5);

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    InitialiseSceneNodes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::vector<double> Compute, HandOver, Append, Worst, Steady, Elev;
    for (int32_t I = 0; I < 7; ++I) {
        const TRound R = OneRound();
        Compute.push_back(R.Compute);
        HandOver.push_back(R.HandOver);
        Append.push_back(R.AppendFrame);
        Worst.push_back(R.WorstFrame);
        Steady.push_back(R.SteadyFrame);
        Elev.push_back(R.UpdateElev);
    }
    double Load[3] = {0, 0, 0};
    if (getloadavg(Load, 3) < 0) Load[0] = Load[1] = Load[2] = -1;
    std::printf("\nSample block, medians of 7 rounds:\n");
    std::printf("  loader work again for the block in the scene (normals + materials) on one thread: %.2f ms\n", Median(Compute));
    std::printf("  entry loaded to block handed over by the loader thread (tiles' faces, normals, materials): %.2f ms (goal under 250)\n", Median(HandOver));
    std::printf("  main thread, the frame that appends the block: %.3f ms; worst frame %.3f ms; steady frame %.4f ms (goal under 8)\n",
                Median(Append), Median(Worst), Median(Steady));
    std::printf("  of the append frame, the block's heights, bounds and trees again (UpdateBlockHeights): %.3f ms\n", Median(Elev));
    std::printf("Machine load (1, 5, 15 min): %.2f %.2f %.2f\n", Load[0], Load[1], Load[2]);
    benchmark::Shutdown();
    FinaliseSceneNodes();
    return 0;
}
