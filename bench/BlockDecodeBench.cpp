// Software decoding of block-compressed textures against libsquish: DXT1, DXT5 and RGTC2 (BC5)
// levels of 2048 x 2048 pixels decoded into RGBA8, the layout both sides produce. The blocks are
// seeded random bytes, so both colour modes of DXT1 and both value modes of the channel blocks
// turn up about equally often (the hardest case for a branch predictor).
//
// Each Lumarch run reports "vs_squish": squish's time for the same image divided by ours (above 1
// means faster than squish), and its label says whether the two decoders produced the same
// pixels. squish's whole-image decoder runs its blocks under OpenMP; it is held to one thread so
// both sides measure one core. Without libsquish (LM_HAVE_SQUISH unset) only our side runs.
//
// libsquish 1.15 compresses BC5 but cannot decode it (its decoder reads a kBc5 block as a colour
// block), so the squish side of RGTC2 is built from squish's own channel-block decoder (the DXT5
// alpha decoder, which the library exports but does not declare) called for both halves of each
// block, in the same per-block loop as its whole-image decoder.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/images/LMP_PixelFormat_DXT1.h"

#ifdef LM_HAVE_SQUISH
#include <dlfcn.h>
#include <squish.h>

namespace squish {
// Exported by libsquish, absent from its header: decodes a DXT5 alpha block (a BC4 channel block)
// into the alpha bytes of 16 RGBA pixels.
void DecompressAlphaDxt5(u8* rgba, void const* block);
} // namespace squish
#endif

namespace {

constexpr int Edge = 2048;
constexpr size_t OutBytes = size_t(Edge) * Edge * 4;

struct TCase {
    const char* Name;
    TBlockDecode Kind;
    int SquishFlags;   // squish::kDxt1 / kDxt5, or kBc5 (16) for the two-channel-block loop
    int CheckMask;     // bytes of each RGBA pixel compared between the two sides
};
const TCase Cases[] = {
    {"DXT1", TBlockDecode::DXT1ToRGBA8, 1, 0xF},
    {"DXT5", TBlockDecode::DXT5ToRGBA8, 4, 0xF},
    {"RGTC2", TBlockDecode::XYTCToRGBA8, 16, 0xF},
};

const std::vector<uint8_t>& GetBlocks(int BlockBytes)
{
    static std::map<int, std::vector<uint8_t>> Blocks;
    std::vector<uint8_t>& B = Blocks[BlockBytes];
    if (B.empty()) {
        B.resize(CalcBlockLevelSize(BlockBytes, Edge, Edge));
        std::mt19937 Rng(2048u + unsigned(BlockBytes));
        for (uint8_t& V : B) V = uint8_t(Rng());
    }
    return B;
}

void DecodeOurs(const TCase& C, std::vector<uint8_t>& Out)
{
    DecodeBlockLevel(C.Kind, GetBlocks(BlockDecodeSrcBytes(C.Kind)), Edge, Edge, Out);
}

#ifdef LM_HAVE_SQUISH

void DecodeSquish(const TCase& C, std::vector<uint8_t>& Out)
{
    static const bool OneThread = [] {
        // libgomp comes in with libsquish; found at run time so the benchmark need not link OpenMP.
        if (auto* SetThreads = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_num_threads")))
            SetThreads(1);
        return true;
    }();
    (void)OneThread;
    const uint8_t* Blocks = GetBlocks(BlockDecodeSrcBytes(C.Kind)).data();
    if (C.SquishFlags != squish::kBc5) {
        squish::DecompressImage(Out.data(), Edge, Edge, Blocks, C.SquishFlags);
        return;
    }
    for (int By = 0; By < Edge; By += 4)
        for (int Bx = 0; Bx < Edge; Bx += 4, Blocks += 16) {
            squish::u8 X[64], Y[64];
            squish::DecompressAlphaDxt5(X, Blocks);
            squish::DecompressAlphaDxt5(Y, Blocks + 8);
            for (int I = 0; I < 16; ++I) {
                uint8_t* P = &Out[(size_t(By + I / 4) * Edge + size_t(Bx + I % 4)) * 4];
                P[0] = X[4 * I + 3];
                P[1] = Y[4 * I + 3];
                P[2] = 0;
                P[3] = 255;
            }
        }
}

// squish's mean seconds per image over a few runs after a warm-up, measured once per case.
double SquishSeconds(const TCase& C)
{
    static std::map<const TCase*, double> Seconds;
    if (auto It = Seconds.find(&C); It != Seconds.end()) return It->second;
    std::vector<uint8_t> Out(OutBytes);
    DecodeSquish(C, Out);
    constexpr int Runs = 10;
    const auto Start = std::chrono::steady_clock::now();
    for (int I = 0; I < Runs; ++I) {
        DecodeSquish(C, Out);
        benchmark::DoNotOptimize(Out.data());
    }
    const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
    return Seconds[&C] = Took.count() / Runs;
}

// Pixels whose defined bytes differ between the two decoders.
int64_t CountDisagreements(const TCase& C)
{
    std::vector<uint8_t> Ours(OutBytes), Theirs(OutBytes);
    DecodeOurs(C, Ours);
    DecodeSquish(C, Theirs);
    int64_t Differ = 0;
    for (size_t P = 0; P < OutBytes; P += 4)
        for (int B = 0; B < 4; ++B)
            if ((C.CheckMask >> B & 1) && Ours[P + B] != Theirs[P + B]) {
                ++Differ;
                break;
            }
    return Differ;
}

void BM_Squish(benchmark::State& State, const TCase* C)
{
    std::vector<uint8_t> Out(OutBytes);
    for (auto _ : State) {
        DecodeSquish(*C, Out);
        benchmark::DoNotOptimize(Out.data());
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(OutBytes));
}

#endif

void BM_Lumarch(benchmark::State& State, const TCase* C)
{
    std::vector<uint8_t> Out(OutBytes);
    const auto Start = std::chrono::steady_clock::now();
    for (auto _ : State) {
        DecodeOurs(*C, Out);
        benchmark::DoNotOptimize(Out.data());
    }
    const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
    State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(OutBytes));
#ifdef LM_HAVE_SQUISH
    State.counters["vs_squish"] = SquishSeconds(*C) / (Took.count() / double(State.iterations()));
    const int64_t Differ = CountDisagreements(*C);
    State.SetLabel(Differ == 0 ? "same pixels as squish" : std::to_string(Differ) + " pixels differ from squish");
#else
    (void)Took;
    State.SetLabel("libsquish not built in: no comparison");
#endif
}

const bool Registered = [] {
    for (const TCase& C : Cases) {
        benchmark::RegisterBenchmark((std::string("BM_Lumarch/") + C.Name).c_str(), BM_Lumarch, &C)
            ->Unit(benchmark::kMillisecond);
#ifdef LM_HAVE_SQUISH
        benchmark::RegisterBenchmark((std::string("BM_Squish/") + C.Name).c_str(), BM_Squish, &C)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    return true;
}();

} // namespace
