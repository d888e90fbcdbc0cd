// Blood on skins from other threads: the simulation thread has no GL context, so its hits are queued
// and painted by the main thread. Several threads queue hits while the main thread drains and skins;
// every hit on a live skin is painted exactly once, and hits on a skin that went away are dropped.
// Runs under ThreadSanitizer.
#include "scene/animation/LM_Skinning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "scene/support/LM_SceneTestEnv.h"
#include "scene/support/LM_SkinFixtures.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

constexpr int Threads = 4;
constexpr int HitsPerThread = 200;

TEST(SkinBloodQueue, HitsQueuedByOtherThreadsArePaintedOnceByTheMainThread) {
    TMaterial Mat;
    Mat.Requires = RQ_Colours;
    TSkinChain Limb = MakeSkinChain(2, 8, 1.0f, &Mat);
    TSkinController2* C = BuildContentSkin(*Limb.Root);
    ASSERT_NE(C, nullptr);
    C->Mesh->Compile();
    C->InitVBCopies();
    C->ApplySkinningD();
    RunQueuedSkinBlood();   // nothing left over from elsewhere

    std::atomic<int> Running{Threads};
    std::vector<std::thread> Posters;
    for (int T = 0; T < Threads; ++T)
        Posters.emplace_back([C, T, &Running] {
            for (int I = 0; I < HitsPerThread; ++I)
                QueueSkinBlood(*C, {0.1f * float(T), 0.5f, 0}, {0, 0, 1}, 0.2f);
            Running.fetch_sub(1);
        });
    // The main thread keeps skinning and painting while the hits arrive.
    int Painted = 0;
    while (Running.load() > 0) {
        Painted += RunQueuedSkinBlood();
        C->ApplySkinningD();
    }
    for (std::thread& P : Posters) P.join();
    Painted += RunQueuedSkinBlood();
    EXPECT_EQ(Painted, Threads * HitsPerThread);
    EXPECT_EQ(QueuedSkinBlood(), 0u);
    const TSubObject& S = *C->Mesh->SubObj[0];
    int Stained = 0;
    for (int32_t K = 0; K < S.VBCount; ++K) Stained += S.ColrBase[size_t(K) * 4 + 3] < 255;
    EXPECT_GT(Stained, 0);

    // A skin that goes before its hits are painted: they are dropped, nothing is touched.
    auto Gone = std::make_unique<TSkinController2>();
    const uint64_t GoneId = Gone->Id;
    std::thread Late([GoneId] { QueueSkinBlood(GoneId, {0, 0, 0}, {0, 0, 1}, 1.0f); });
    Late.join();
    Gone.reset();
    EXPECT_EQ(RunQueuedSkinBlood(), 0);
    EXPECT_EQ(QueuedSkinBlood(), 0u);
}

}  // namespace
