// The audio environment's per-frame update with a full table: 512 virtual sources, half of them
// playing looped sounds at random distances, on OpenAL Soft's null output. The update runs about
// 80 times a second on the simulation thread, so it should stay well under 0.5 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/LMA_Main.h"
#include "core/data/LM_DataManager.h"
#include "core/maths/LM_Random.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_WavWriter.h"

namespace {

struct TFullEnvironment {
    TFullEnvironment() {
        setenv("ALSOFT_DRIVERS", "null", 0);
        StartAudio();
        TPackageWriter W;
        W.AddEntry("hum", MakeToneWav(220, 22050, 22050, 1, 16));
        W.AddEntry("tick", MakeToneWav(2000, 2205, 22050, 1, 16));
        const std::vector<uint8_t> Bytes = W.Build();
        auto Lib = std::make_unique<TMemBlockLibrary>();
        const TMemoryBlock Block = TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size()));
        Lib->LoadMem(Block);
        UseSoundPackage(std::move(Lib));
        Env = AudioEnvState().MainAudioEnv;
        Hum = HoldSoundBuffer("hum");
        Tick = HoldSoundBuffer("tick");
        SetRandomSeed(2024);
        for (int I = 0; I < TAudioEnvironment::MaxSources; ++I) {
            PSoundSource S = Env->AddSoundSource2();
            Sources.push_back(S);
            if (I % 2) continue;   // allocated but silent
            Env->SetSourceSound(S, I % 4 ? Hum : Tick, RandomPos(), 0.2f + RandomF(), 1.0f, SS_Looping);
        }
        Env->Update();
    }
    ~TFullEnvironment() {
        for (PSoundSource& S : Sources) Env->FreeSoundSource(S);
        Hum.Reset();   // before audio stops
        Tick.Reset();
        StopAudio();
    }
    static TA3f RandomPos() {
        const float D = 10000.0f * RandomF();
        return {D * (RandomF() - 0.5f), 300.0f, D * (RandomF() - 0.5f)};
    }

    TAudioEnvironment* Env = nullptr;
    TSoundBufferRef Hum, Tick;
    std::vector<PSoundSource> Sources;
};

void BM_UpdateStill(benchmark::State& State) {
    TFullEnvironment F;
    for (auto _ : State) F.Env->Update();
    State.counters["playing"] = TAudioEnvironment::MaxSources / 2;
    State.counters["real"] = ALCount();
}
BENCHMARK(BM_UpdateStill)->Unit(benchmark::kMicrosecond);

// The same with every playing source moved and the listener turned before each update, so the
// audible set changes from frame to frame as it does in a fight.
void BM_UpdateMoving(benchmark::State& State) {
    TFullEnvironment F;
    float Angle = 0;
    for (auto _ : State) {
        State.PauseTiming();
        for (size_t I = 0; I < F.Sources.size(); I += 2) F.Env->MoveSource(F.Sources[I], TFullEnvironment::RandomPos(), 0.2f + RandomF(), 1.0f);
        Angle += 0.01f;
        F.Env->SetListener({0, 0, 0}, {{{std::sin(Angle), 0, -std::cos(Angle)}, {0, 1, 0}}});
        State.ResumeTiming();
        F.Env->Update();
    }
}
BENCHMARK(BM_UpdateMoving)->Unit(benchmark::kMicrosecond);

}  // namespace
