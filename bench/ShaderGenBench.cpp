// Generated GPU programs: the CPU cost of generating one vertex + fragment program pair (the
// operation lists, liveness, register allocation and text) over a seeded sample of the renderer's
// permutations, and the driver's compile time for the same texts. A level draws about 200
// permutations; the goal is under 50 ms of generation for them beyond the driver's compile.
// After the runs a table prints mean and worst per pair for both. The driver half needs a display
// (Xvfb will do); without one only generation is measured.
#include "render/binder/LM_ShaderPrograms2.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/gl/LM_GLContext.h"
#include "core/window/LM_WindowContext.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/program/LM_EngineHost.h"
#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "core/window/LM_OS_Functions.h"
#include "render/support/LM_ProgramSweep.h"   // the sweep test's permutations

namespace {

constexpr int32_t LevelPermutations = 200;

const std::vector<TProgramSelect>& Permutations() {
    static const std::vector<TProgramSelect> P = [] {
        std::mt19937 Rng(0x5EED2026);
        std::vector<TProgramSelect> V;
        for (int32_t I = 0; I < LevelPermutations; ++I) V.push_back(RandomSelect(Rng));
        return V;
    }();
    return P;
}

struct TPairTexts {
    std::string Vertex, Fragment;
};

// Generates the pair of S and returns their texts.
TPairTexts Generate(TShadePrgBuilder& B, const TProgramSelect& S) {
    TPairTexts T;
    B.Select(S);
    B.EmitVertexProgram();
    B.ComputeLiveness();
    B.AllocateTemps();
    B.WriteVertexText();
    T.Vertex = B.Text();
    B.EmitFragmentProgram();
    B.ComputeLiveness();
    B.AllocateTemps();
    B.WriteFragmentText();
    T.Fragment = B.Text();
    return T;
}

using TClock = std::chrono::steady_clock;
double Micro(TClock::duration D) { return std::chrono::duration<double, std::micro>(D).count(); }

struct TSummary {
    double GenMean = 0, GenWorst = 0, CompileMean = 0, CompileWorst = 0, Level = 0;
    int32_t Compiled = 0, Failed = 0;
} Summary;

// One pair per iteration, cycling through the permutations.
void BM_GeneratePair(benchmark::State& State) {
    TShadePrgBuilder B;
    const auto& P = Permutations();
    size_t I = 0;
    double Worst = 0, Sum = 0;
    int64_t N = 0;
    for (auto _ : State) {
        const auto T0 = TClock::now();
        TPairTexts T = Generate(B, P[I]);
        const double Us = Micro(TClock::now() - T0);
        benchmark::DoNotOptimize(T);
        Worst = std::max(Worst, Us);
        Sum += Us;
        ++N;
        I = (I + 1) % P.size();
    }
    State.counters["worst_us"] = Worst;
    Summary.GenMean = Sum / double(std::max<int64_t>(N, 1));
    Summary.GenWorst = Worst;
}
BENCHMARK(BM_GeneratePair);

// All of a level's permutations per iteration.
void BM_GenerateLevel(benchmark::State& State) {
    TShadePrgBuilder B;
    double Best = 1e30;
    for (auto _ : State) {
        const auto T0 = TClock::now();
        for (const auto& S : Permutations()) benchmark::DoNotOptimize(Generate(B, S));
        Best = std::min(Best, Micro(TClock::now() - T0));
    }
    State.counters["permutations"] = double(LevelPermutations);
    Summary.Level = Best / 1000.0;
}
BENCHMARK(BM_GenerateLevel)->Unit(benchmark::kMillisecond);

bool GLReady = false;

// A refused program is a fault of the generator: counted, and shown.
void CountingSink(uint32_t Kind, const std::string& Caption, const std::string& Text) {
    if (Kind != MK_Error) return;
    std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
    ++Summary.Failed;
}

// The driver's compile of each pair (created and deleted again).
void BM_DriverCompilePair(benchmark::State& State) {
    if (!GLReady) {
        State.SkipWithError("no display for a GL context");
        return;
    }
    TShadePrgBuilder B;
    B.Caps.ShadowExt = GLContextState().GLCaps.HasFragmentProgramShadow;
    std::vector<TPairTexts> Texts;
    for (const auto& S : Permutations()) Texts.push_back(Generate(B, S));
    size_t I = 0;
    double Worst = 0, Sum = 0;
    int64_t N = 0;
    for (auto _ : State) {
        const auto T0 = TClock::now();
        GLuint Vp = CreateVertexProgram(Texts[I].Vertex), Fp = CreateFragmentProgram(Texts[I].Fragment);
        GL.Finish();
        const double Us = Micro(TClock::now() - T0);
        Summary.Compiled += int32_t(Vp != 0 && Fp != 0);
        DeleteVertexProgram(Vp);
        DeleteFragmentProgram(Fp);
        Worst = std::max(Worst, Us);
        Sum += Us;
        ++N;
        I = (I + 1) % Texts.size();
    }
    State.counters["worst_us"] = Worst;
    Summary.CompileMean = Sum / double(std::max<int64_t>(N, 1));
    Summary.CompileWorst = Worst;
}
BENCHMARK(BM_DriverCompilePair);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TEngineHost Host;   // the window's size reaches the screen through it
    const char* Display = std::getenv("DISPLAY");
    if (Display && *Display) {
        MessageSink = CountingSink;
        MainState().AppTitle = "Lumarch";
        IniState().HWMultisample = 0;
        MainState().StereoMode = 0;
        MainState().VSyncEnabled = false;
        InstallHost(&Host);
        InitialiseOSFunctions();
        InitialiseGLContext();
        GLReady = CreateMainWindow(0, 0, 32, 32, CMW_Centre) && GLContextState().GLCaps.HasVertexProgram && GLContextState().GLCaps.HasFragmentProgram;
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nGenerated programs over %d permutations (seeded sample of the sweep's words)\n", LevelPermutations);
    std::printf("  generation per pair:   mean %8.1f us   worst %8.1f us\n", Summary.GenMean, Summary.GenWorst);
    std::printf("  generation per level:  %8.2f ms (goal under 50 ms)\n", Summary.Level);
    if (GLReady)
        std::printf("  driver compile per pair: mean %8.1f us   worst %8.1f us   (%d compiled, %d refused)\n",
                    Summary.CompileMean, Summary.CompileWorst, Summary.Compiled, Summary.Failed);
    else
        std::printf("  driver compile: not measured (no display)\n");
    if (GLReady) {
        DestroyMainWindow();
        FinaliseGLContext();
        FinaliseOSFunctions();
        InstallHost(nullptr);
    }
    benchmark::Shutdown();
    return 0;
}
