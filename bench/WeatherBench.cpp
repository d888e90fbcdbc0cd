// The weather's per-frame cost on the main thread, without a context: one step of the rain's 4096
// streaks (a 16 ms frame at full strength), the keyframed sky model (sun, moon, time of day,
// keyframes and cloud darkening) for one position of the sun, and a whole weather frame of an
// environment in a storm with heavy rain and lightning (its sky model run by the storm each frame,
// with a generator that does no work of its own).
// The "items" rate is per second: streaks for the rain, calls for the others.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/maths/LM_Random.h"
#include "core/state/LM_ProgramState.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"
#include "world/env/LM_SceneEnvironment.h"
#include "world/sky/LM_RainEffect.h"
#include "world/sky/LM_Sky.h"
#include "world/sky/LM_SkyKeyframes.h"
#include "world/sky/LM_Weather.h"

namespace {

void BM_RainStep(benchmark::State& State) {
    SetViewRandomSeed(1);
    TRainEffect Rain;
    Rain.SetStrength(float(State.range(0)) / 100.0f);
    uint32_t Now = 1000;
    Rain.LTime = Now;
    for (auto _ : State) {
        Now += 16;
        Rain.Advance({0, 200, 0}, {0, 0.5f, 0.866f}, Now);
        benchmark::DoNotOptimize(Rain.Prt[0].Ptl);
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * Rain.PCount);
    State.counters["streaks"] = double(Rain.PCount);
}
BENCHMARK(BM_RainStep)->Arg(30)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_SkyModel(benchmark::State& State) {
    TSkyInputs In;
    In.Clouds = 3;
    float Al = 0;
    for (auto _ : State) {
        In.Al = Al;
        Al += 0.001f;
        if (Al > 1) Al -= 1;
        const TSkyState S = ComputeSkyState(In, DefaultSkyKeyframes());
        benchmark::DoNotOptimize(S);
    }
    State.SetItemsProcessed(int64_t(State.iterations()));
}
BENCHMARK(BM_SkyModel)->Unit(benchmark::kMicrosecond);

// A sky generator that draws nothing: the storm's frames then run the sky model and turn the sun
// light as with a real one, without the generator's own work.
class TIdleSky : public TAbstractSkyGenerator {
public:
    void Update() override {}
    void Render() override {}
};
std::unique_ptr<TAbstractSkyGenerator> MakeIdleSky(TSceneEnvironment&, int32_t) { return std::make_unique<TIdleSky>(); }

void BM_StormFrame(benchmark::State& State) {
    InitialiseSceneNodes();
    InitialiseSceneEnvironment();
    InitialiseSky();
    WeatherStartsAudio = false;
    SkyGeneratorFactory = MakeIdleSky;
    {
        TScene Scene;
        auto* Env = dynamic_cast<TSceneEnvironment*>(Scene.Environment);
        if (!Env) {
            State.SkipWithError("the scene got no environment");
            return;
        }
        Env->SetSunlightMode(SLM_On);
        Env->SetSkyEnabled(true);
        MainState().GameTime = 100000;
        Env->LastUpdate = 100000;
        Env->WeatherTime = 100000;
        Env->WeatherAnim = true;
        Env->SetRainLevel(1);
        for (auto _ : State) {
            // Inside the storm's first 21 s (clouds building, then rain), where every frame moves
            // the sky; then over again.
            MainState().GameTime += 16;
            if (uint32_t(MainState().GameTime) - Env->WeatherTime > 20000) Env->WeatherTime = uint32_t(MainState().GameTime);
            benchmark::DoNotOptimize(Env->UpdateAnim());
        }
        State.SetItemsProcessed(int64_t(State.iterations()));
    }
    SkyGeneratorFactory = nullptr;
    FinaliseSky();
    FinaliseSceneEnvironment();
    FinaliseSceneNodes();
}
BENCHMARK(BM_StormFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
