// The static terrain's loader thread and the main thread sharing blocks: the main thread asks for
// blocks again (clearing the hand-over bit) while the loader scans and computes, and no request is
// lost: every block ends handed over, with the normals of the heights last written. Disable holds
// a loader in the middle of a block before anything is freed. Run again under ThreadSanitizer.
#include "world/terrain/LM_Terrain_Static.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "scene/support/LM_SceneTestEnv.h"
#include "world/terrain/LM_TerrainMatSets.h"

namespace {

const auto* const StaticThreadsEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

constexpr int32_t StressBlocks = 4;

// Raw heights of a plane tilted by Gen along the columns: its normal's x says which Gen it had.
void WritePlane(TTerrainBlock& B, int32_t Gen) {
    for (int32_t R = 0; R < TrnRowSize; ++R)
        for (int32_t C = 0; C < TrnRowSize; ++C) B.ElevDat[R * TrnRowSize + C] = float(C * Gen) * 0.05f;
}

float WantNormalX(const TStaticTerrain& T, int32_t Gen) {
    std::vector<float> Elev(static_cast<size_t>(TrnElevCount));
    for (int32_t R = 0; R < TrnRowSize; ++R)
        for (int32_t C = 0; C < TrnRowSize; ++C) Elev[size_t(R * TrnRowSize + C)] = float(C * Gen) * 0.05f;
    std::vector<TA3f> N(static_cast<size_t>(TrnVrtxCount));
    T.GetBlockNormals(Elev.data(), N.data());
    return N[size_t(VrtxIndex(120, 120))][0];
}

// A terrain whose blocks are all live (the loader serves every live block), its loader running.
// Normals only (no brushes): a pass is quick, so the two threads meet often.
struct TStressTerrain {
    std::unique_ptr<TScene> Scene = std::make_unique<TScene>();
    TStaticTerrain* T = nullptr;
    TStressTerrain() {
        ResetTerrainUnitState();
        ResetTerrainMatSetState();
        T = static_cast<TStaticTerrain*>(AddTerrainToScene(*Scene, std::make_unique<TStaticTerrain>()));
        T->BrushMngr.reset();
        // At its idle priority the loader runs only on an idle core: on a busy machine the two
        // threads would hardly meet.
        T->LoaderThread->ChangePriority(THREAD_PRIORITY_NORMAL);
        T->Options = 0;
        T->Blocks = StressBlocks - 1;
        T->AllocateBlocks();
        for (TTerrainBlock* B : T->Block) {
            WritePlane(*B, 1);
            B->State.store(TBS_Live, std::memory_order_release);
        }
        T->Run();
    }
    bool AllHandedOver(std::chrono::seconds Limit) const {
        const auto Until = std::chrono::steady_clock::now() + Limit;
        for (;;) {
            bool All = true;
            for (TTerrainBlock* B : T->Block) All = All && (B->State.load(std::memory_order_acquire) & TBS_Computed);
            if (All) return true;
            if (std::chrono::steady_clock::now() >= Until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

TEST(StaticTerrainThreads, RequestsMadeWhileTheLoaderScansAreNeverLost) {
    for (uint32_t Seed : {1u, 42u}) {
        TStressTerrain S;
        TStaticTerrain& T = *S.T;
        std::mt19937 Rng(Seed);
        std::vector<int32_t> Gen(StressBlocks, 1);
        int32_t Rewrites = 0, BlindRequests = 0;
        const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((Rewrites < 8 || BlindRequests < 8) && std::chrono::steady_clock::now() < Until) {
            const size_t I = Rng() % StressBlocks;
            TTerrainBlock& B = *T.Block[I];
            if (B.State.load(std::memory_order_acquire) & TBS_Computed) {
                // The main thread holds the block: new heights, then the request.
                Gen[I] = int32_t(Rng() % 40) + 1;
                WritePlane(B, Gen[I]);
                T.UpdateBlockMats(B);
                ++Rewrites;
            } else {
                // The loader holds it (waiting or being computed): asked again all the same.
                T.UpdateBlockMats(B);
                ++BlindRequests;
            }
            if (Rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(Rng() % 200));
        }
        ASSERT_TRUE(S.AllHandedOver(std::chrono::seconds(20))) << "seed " << Seed << ": a request was lost";
        for (size_t I = 0; I < size_t(StressBlocks); ++I) {
            const TTerrainBlock& B = *T.Block[I];
            EXPECT_FLOAT_EQ(B.Normals()[VrtxIndex(120, 120)][0], WantNormalX(T, Gen[I])) << "seed " << Seed << " block " << I;
            EXPECT_FALSE(B.State.load() & TBS_Loading) << "seed " << Seed << " block " << I;
        }
        EXPECT_GT(Rewrites, 0);
        EXPECT_GT(BlindRequests, 0);
    }
}

// Disable while the loader is in the middle of a block: it returns only once the loader waits, so
// the blocks it frees are no longer read; a later request wakes nothing until Run.
TEST(StaticTerrainThreads, DisableWaitsForTheLoaderBeforeFreeingTheBlocks) {
    for (int32_t Round = 0; Round < 5; ++Round) {
        TStressTerrain S;
        TStaticTerrain& T = *S.T;
        for (TTerrainBlock* B : T.Block) T.UpdateBlockMats(*B);
        std::this_thread::sleep_for(std::chrono::microseconds(200 * Round));
        T.Disable();
        EXPECT_TRUE(T.ThreadStatus.load() & TTS_Waiting);
        EXPECT_EQ(T.Blocks, -1);
        EXPECT_TRUE(T.Block.empty());
    }
}

}  // namespace
