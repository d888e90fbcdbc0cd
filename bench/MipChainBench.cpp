// Mip-chain generation of a 2048 x 2048 RGBA8 texture (levels 1..11, each filtered from the first
// level), as the texture unit does for images without a chain; plus single-level, first-chain-of-a-
// thread and resampling runs that show where the time goes.
#include "core/images/LMP_Mipmaps_Kaiser.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LMP_Resample_Kaiser.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <thread>
#include <time.h>

namespace {

PLMImage MakeNoiseImage(int32_t W, int32_t H, uint32_t Format, uint32_t Flags) {
    PLMImage Img = CreateImage(W, H, Flags, Format);
    std::mt19937 Rng(1);
    for (int64_t I = 0; I < CalcImageBaseSize(*Img); ++I) Img->Data[I] = uint8_t(Rng() & 0xFF);
    return Img;
}

void RunChain(benchmark::State& State, uint32_t Format, uint32_t Flags, int32_t First, int32_t Last) {
    PLMImage Img = MakeNoiseImage(2048, 2048, Format, Flags);
    int64_t Bytes = 0;
    for (auto _ : State) {
        TMipLevelRec Rec;
        GenerateMipLevels(*Img, First, Last, Rec, [&](const uint8_t* B, TMipLevelRec& R) {
            benchmark::DoNotOptimize(B[0]);
            Bytes += R.MemSz;
        });
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * CalcImageBaseSize(*Img));
    State.counters["level bytes"] = benchmark::Counter(double(Bytes) / double(State.iterations()));
}

void BM_MipChainRGBA8(benchmark::State& State) { RunChain(State, PF_RGBA8, 0, 1, 11); }
void BM_MipChainRGBA8Repeat(benchmark::State& State) { RunChain(State, PF_RGBA8, IF_RepeatS | IF_RepeatT, 1, 11); }
void BM_MipChainLUM8(benchmark::State& State) { RunChain(State, PF_LUM8, 0, 1, 11); }
void BM_MipChainVAL8Box(benchmark::State& State) { RunChain(State, PF_VAL8, 0, 1, 11); }
void BM_MipLevel1RGBA8(benchmark::State& State) { RunChain(State, PF_RGBA8, 0, 1, 1); }

// Each chain on a thread of its own: the first chain a thread makes has no working memory kept
// from an earlier one, so this counts faulting fresh pages in as well.
void BM_MipChainRGBA8FreshThread(benchmark::State& State) {
    PLMImage Img = MakeNoiseImage(2048, 2048, PF_RGBA8, 0);
    for (auto _ : State) {
        std::thread T([&] {
            TMipLevelRec Rec;
            GenerateMipLevels(*Img, 1, 11, Rec, [](const uint8_t* B, TMipLevelRec&) { benchmark::DoNotOptimize(B[0]); });
        });
        T.join();
    }
}

// The same, timed by the processor time of the chain's own thread alone: the figure the one-core
// goal is about, page faults of the thread's first working memory included.
void BM_MipChainRGBA8FreshThreadCpu(benchmark::State& State) {
    PLMImage Img = MakeNoiseImage(2048, 2048, PF_RGBA8, 0);
    for (auto _ : State) {
        double Seconds = 0;
        std::thread T([&] {
            timespec A{}, B{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &A);
            TMipLevelRec Rec;
            GenerateMipLevels(*Img, 1, 11, Rec, [](const uint8_t* B, TMipLevelRec&) { benchmark::DoNotOptimize(B[0]); });
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &B);
            Seconds = double(B.tv_sec - A.tv_sec) + double(B.tv_nsec - A.tv_nsec) * 1e-9;
        });
        T.join();
        State.SetIterationTime(Seconds);
    }
}

void BM_ResampleRGBA8(benchmark::State& State) {
    PLMImage Src = MakeNoiseImage(2048, 2048, PF_RGBA8, 0);
    PLMImage Dst = nullptr;
    const int32_t Size = int32_t(State.range(0));
    for (auto _ : State) {
        ResampleImage(*Src, Dst, Size, Size);
        benchmark::DoNotOptimize(Dst->Data[0]);
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * CalcImageBaseSize(*Src));
}

}  // namespace

BENCHMARK(BM_MipChainRGBA8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MipChainRGBA8Repeat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MipChainLUM8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MipChainVAL8Box)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MipLevel1RGBA8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MipChainRGBA8FreshThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MipChainRGBA8FreshThreadCpu)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ResampleRGBA8)->Arg(1365)->Arg(3000)->Unit(benchmark::kMillisecond);
