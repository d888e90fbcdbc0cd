// Particle systems: one simulation step of 100,000 live particles in 100 systems (ageing, the
// Verlet step, emission into full rings and the drawing copy), and the geometry refill of the same
// particles (copy of the published particles, then camera-facing diamonds). The "particles" rate is
// per second: a thousandth of it is particles per millisecond.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "physics/soft/LM_Particles.h"
#include "render/effects/LM_ParticleDraw.h"

namespace {

constexpr int32_t Systems = 100, PerSystem = 1000;

struct TParticleField {
    TParticleField() {
        Env.UpdateParams();
        TParticleSysDescriptor D;
        D.SpawnRate = 8000;           // 100 a step: the rings fill in ten steps and stay full
        D.Lifetime = 100;
        D.BaseSize = 2;
        D.BaseVelocity = 150;
        D.Drag = 0.6f;
        D.Spray = 0.4f;
        D.Gravity = 1;
        D.Options = 1 | 0x400;
        D.SystemMax = PerSystem;
        for (int32_t I = 0; I < Systems; ++I) {
            auto N = std::make_unique<T3DNode>();
            N->WrlMat[3] = {float(I % 10) * 300, 0, float(I / 10) * 300};
            auto S = std::make_unique<TParticleSystem>();
            S->SetObject(N.get());
            S->Configure(D);
            S->Env = &Env;
            S->Initialise();
            Sys.push_back(S.get());
            N->PhysObj = std::move(S);
            Nodes.push_back(std::move(N));
        }
        for (int32_t K = 0; K < 12; ++K) Step();
    }
    void Step() {
        ++StepNo;
        for (TParticleSystem* S : Sys) S->Integrate(StepNo);
    }
    int64_t Live() const {
        int64_t L = 0;
        for (TParticleSystem* S : Sys) L += S->LiveCount();
        return L;
    }
    TDynamicsEnv Env;
    std::vector<std::unique_ptr<T3DNode>> Nodes;
    std::vector<TParticleSystem*> Sys;
    int32_t StepNo = 0;
};

void BM_ParticleStep(benchmark::State& State) {
    TParticleField F;
    const int64_t Live = F.Live();
    for (auto _ : State) F.Step();
    State.counters["live"] = double(Live);
    State.counters["particles"] = benchmark::Counter(double(Live) * double(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParticleStep)->Unit(benchmark::kMillisecond);

void BM_ParticleRefill(benchmark::State& State) {
    TParticleField F;
    std::vector<TParticleGeometry> Geo(static_cast<size_t>(Systems));
    for (size_t I = 0; I < Geo.size(); ++I) Geo[I].Init(F.Sys[I]->RingSize());
    std::vector<TDrawnParticle> Items;
    TParticleDrawParams P;
    P.Camera[3] = {0, 200, -800};
    int64_t Drawn = 0;
    for (auto _ : State) {
        Drawn = 0;
        for (size_t I = 0; I < Geo.size(); ++I) {
            const TParticleSystem& S = *F.Sys[I];
            S.Snapshot(0.5f, Items);
            P.Options = S.Options;
            P.PrtclLife = S.PrtclLife;
            P.PrtclSize = S.PrtclSize;
            Drawn += Geo[I].Refill(P, Items) / 4;
        }
        benchmark::DoNotOptimize(Geo.data());
    }
    State.counters["live"] = double(Drawn);
    State.counters["particles"] = benchmark::Counter(double(Drawn) * double(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParticleRefill)->Unit(benchmark::kMillisecond);

} // namespace
