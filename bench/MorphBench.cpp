// Applying new morph weights on one core: an output mesh of 5,041 vertices (a 71 x 71 grid) bound
// to a base of the same size with 10 targets, 3 of them weighted. ApplyMorphData is what the
// character factory runs on every appearance change (a copy plus one multiply-add per vertex and
// weighted target); ApplyMorph is the blend through the face bindings it replaces. Goal: under half
// the time of ApplyMorph for the same weights. The counters show the vertices and weighted targets,
// so a change in the work done shows next to a change in speed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "scene/animation/LM_Morphing.h"
#include "scene/support/LM_MorphFixtures.h"   // shared with the morphing tests

namespace {

constexpr int32_t Side = 71;
constexpr int32_t Targets = 10;

struct TRig {
    TRig() {
        if (!WorldSector) InitialiseSceneNodes();
        Base = Grid(Side);
        Ctl.SetMesh(*Base);
        for (int32_t T = 0; T < Targets; ++T) {
            Tgt.push_back(Grid(Side, {0, float(T + 1), 0}));
            Ctl.AddMorphTarget(*Tgt.back());
        }
        Out = Grid(Side, {0, 1, 0});
        Ctl.BuildMorphData(*Out);
        for (int32_t T : {1, 4, 7}) Ctl.Morph[size_t(T)].Amount = 0.5f;
    }
    std::unique_ptr<TMesh> Base, Out;
    std::vector<std::unique_ptr<TMesh>> Tgt;
    TMorphController Ctl;
};

void SetCounters(benchmark::State& State) {
    State.counters["vertices"] = double(Side * Side);
    State.counters["weighted"] = 3;
}

void BM_ApplyMorphData(benchmark::State& State) {
    TRig R;
    float W = 0;
    for (auto _ : State) {
        R.Ctl.Morph[1].Amount = W += 1e-3f;
        R.Ctl.ApplyMorphData(*R.Out);
        benchmark::DoNotOptimize(R.Out->VrtDat[0].Data.get());
    }
    SetCounters(State);
}
BENCHMARK(BM_ApplyMorphData)->Unit(benchmark::kMicrosecond);

void BM_ApplyMorphThroughBindings(benchmark::State& State) {
    TRig R;
    R.Ctl.SetOutput(*R.Out);
    float W = 0;
    for (auto _ : State) {
        R.Ctl.Morph[1].Amount = W += 1e-3f;
        R.Ctl.ApplyMorph();
        benchmark::DoNotOptimize(R.Out->VrtDat[0].Data.get());
    }
    SetCounters(State);
}
BENCHMARK(BM_ApplyMorphThroughBindings)->Unit(benchmark::kMicrosecond);

}  // namespace
