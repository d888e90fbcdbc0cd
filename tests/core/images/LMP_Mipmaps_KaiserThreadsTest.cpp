// Mip chains made on several threads at once: each thread keeps its own working memory between
// chains and the level filters are built on first use by whichever thread needs them, so chains
// racing each other (and a chain made inside another chain's upload) must give the bytes the same
// chain gives made alone.
#include "core/images/LMP_Mipmaps_Kaiser.h"
#include "core/images/LMP_PixelFormats.h"

#include "support/LM_TestImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

struct TCase {
    const char* Name;
    int32_t W, H;
    uint32_t Format, Flags;
};

// Every level down to 1 x 1, one after another in a single buffer.
std::vector<uint8_t> Chain(const TLMImage& Img) {
    std::vector<uint8_t> Out;
    TMipLevelRec Rec;
    const bool Made = GenerateMipLevels(Img, 1, 30, Rec, [&](const uint8_t* B, TMipLevelRec& R) {
        Out.insert(Out.end(), B, B + R.MemSz);
    });
    EXPECT_TRUE(Made);
    return Out;
}

}  // namespace

TEST(MipChainThreads, ChainsMadeOnSeveralThreadsAtOnceMatchTheSameChainsMadeAlone) {
    // Sizes that change from chain to chain, so each thread's kept memory is reused and regrown;
    // the long rows need filters of the deepest levels, which no chain has built before.
    const TCase Cases[] = {
        {"RGBA8 300x200", 300, 200, PF_RGBA8, 0},
        {"RGB8 257x129 repeating", 257, 129, PF_RGB8, IF_RepeatS | IF_RepeatT},
        {"LUM8 64x1024", 64, 1024, PF_LUM8, 0},
        {"VAL8 1000x3 box filters", 1000, 3, PF_VAL8, 0},
        {"LUMA8 8192x2", 8192, 2, PF_LUMA8, IF_RepeatS},
        {"XYZ8 90x60 renormalised", 90, 60, PF_XYZ8, IF_Renormalise},
    };
    constexpr size_t N = std::size(Cases);
    std::vector<std::unique_ptr<TTestImage>> Images;
    std::mt19937 Rng(7);
    for (const TCase& C : Cases) {
        Images.push_back(std::make_unique<TTestImage>(C.W, C.H, C.Format, C.Flags));
        std::vector<uint8_t> Px(size_t(CalcImageBaseSize(*Images.back()->P)));
        for (auto& V : Px) V = uint8_t(Rng() & 0xFF);
        Images.back()->Set(Px);
    }

    constexpr int32_t Threads = 4, Rounds = 3;
    // Got[t][r][c]: thread t's chain of case c in round r. Thread 0 also makes case 0's chain
    // inside the first upload of every chain it makes, while its own chain is half done.
    std::vector<std::vector<std::vector<std::vector<uint8_t>>>> Got(
        Threads, std::vector<std::vector<std::vector<uint8_t>>>(Rounds, std::vector<std::vector<uint8_t>>(N)));
    std::vector<std::vector<uint8_t>> Nested;
    std::vector<std::thread> Pool;
    for (int32_t T = 0; T < Threads; ++T)
        Pool.emplace_back([&, T] {
            for (int32_t R = 0; R < Rounds; ++R)
                for (size_t I = 0; I < N; ++I) {
                    const size_t C = (I + size_t(T)) % N;   // each thread in its own order
                    std::vector<uint8_t>& Out = Got[size_t(T)][size_t(R)][C];
                    TMipLevelRec Rec;
                    GenerateMipLevels(*Images[C]->P, 1, 30, Rec, [&](const uint8_t* B, TMipLevelRec& Lv) {
                        if (T == 0 && Out.empty()) Nested.push_back(Chain(*Images[0]->P));
                        Out.insert(Out.end(), B, B + Lv.MemSz);
                    });
                }
        });
    for (std::thread& Th : Pool) Th.join();

    for (size_t C = 0; C < N; ++C) {
        SCOPED_TRACE(Cases[C].Name);
        const std::vector<uint8_t> Alone = Chain(*Images[C]->P);
        ASSERT_FALSE(Alone.empty());
        for (int32_t T = 0; T < Threads; ++T)
            for (int32_t R = 0; R < Rounds; ++R)
                ASSERT_EQ(Got[size_t(T)][size_t(R)][C], Alone) << "thread " << T << ", round " << R;
        if (C == 0) {
            ASSERT_EQ(Nested.size(), size_t(Rounds) * N);
            for (const std::vector<uint8_t>& B : Nested) ASSERT_EQ(B, Alone) << "a chain made inside an upload";
        }
    }
}
