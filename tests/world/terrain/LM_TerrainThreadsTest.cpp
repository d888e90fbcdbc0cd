// The terrain on several threads: the loader's wait and the stop request that ends it (suspended
// or gated too), and one tile queried by a simulation thread (collisions, under the simulation's
// environment lock) and by the main thread (picking) at once while the main thread rewrites the
// block's heights. Run again under ThreadSanitizer.
#include "world/terrain/LM_Terrain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "scene/support/LM_SceneTestEnv.h"
#include "world/support/LM_TerrainFixtures.h"

namespace {

const auto* const TerrainThreadsEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// Runs Body on a thread of its own and waits for it at most a minute: a deadlock fails the test
// and ends the program instead of hanging it.
void WithinAMinute(const char* What, std::function<void()> Body) {
    auto Done = std::async(std::launch::async, std::move(Body));
    if (Done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << What << " did not return: deadlocked";
        std::_Exit(1);
    }
    Done.get();
}

// The loader's body: one round of work per wake until a stop request.
struct TLoader {
    TTerrainManager* Terrain = nullptr;
    std::atomic<int32_t> Rounds{0};
    static void Run(void* P) {
        auto& L = *static_cast<TLoader*>(P);
        while (L.Terrain->LoaderWait()) ++L.Rounds;
    }
};

TEST(TerrainLoaderThreads, WorkWakesTheLoaderAndAStopRequestEndsIt) {
    auto T = std::make_unique<TTerrainManager>();
    TLoader L{T.get()};
    T->LoaderThread = std::make_unique<TThread>();
    ASSERT_TRUE(T->LoaderThread->Execute(&TLoader::Run, &L));
    T->WakeLoader();
    while (L.Rounds.load() == 0) std::this_thread::yield();
    WithinAMinute("Destroy", [&] { T.reset(); });
    EXPECT_GE(L.Rounds.load(), 1);
}

TEST(TerrainLoaderThreads, DestroyEndsALoaderLeftSuspended) {
    auto T = std::make_unique<TTerrainManager>();
    TLoader L{T.get()};
    T->LoaderThread = std::make_unique<TThread>();
    ASSERT_TRUE(T->LoaderThread->Execute(&TLoader::Run, &L));
    T->SuspendLoader();
    T->WakeLoader();   // work waits, but a suspended loader does not take it
    while (!(T->ThreadStatus.load() & TTS_Waiting)) std::this_thread::yield();
    WithinAMinute("Destroy", [&] { T.reset(); });
    EXPECT_EQ(L.Rounds.load(), 0);
}

TEST(TerrainLoaderThreads, ResumeHandsTheWaitingWorkToTheLoader) {
    auto T = std::make_unique<TTerrainManager>();
    TLoader L{T.get()};
    T->LoaderThread = std::make_unique<TThread>();
    T->SuspendLoader();
    ASSERT_TRUE(T->LoaderThread->Execute(&TLoader::Run, &L));
    T->WakeLoader();
    while (!(T->ThreadStatus.load() & TTS_Waiting)) std::this_thread::yield();
    T->ResumeLoader();
    while (L.Rounds.load() == 0) std::this_thread::yield();
    WithinAMinute("Destroy", [&] { T.reset(); });
}

TEST(TerrainLoaderThreads, DestroyEndsALoaderThreadThatNeverStarted) {
    auto T = std::make_unique<TTerrainManager>();
    TLoader L{T.get()};
    T->LoaderThread = std::make_unique<TThread>();
    T->LoaderThread->Suspend();   // made behind its start gate
    ASSERT_TRUE(T->LoaderThread->Execute(&TLoader::Run, &L));
    WithinAMinute("Destroy", [&] { T.reset(); });
    EXPECT_EQ(L.Rounds.load(), 0);
}

TEST(TerrainLoaderThreads, AStopRequestBeforeTheWaitEndsItAtOnce) {
    TTerrainManager T;
    T.StopLoader();
    bool Result = true;
    WithinAMinute("LoaderWait", [&] { Result = T.LoaderWait(); });
    EXPECT_FALSE(Result);
}

// ==================================================================================================
// One tile, two threads
// ==================================================================================================

TEST(TerrainTileThreads, CollisionsAndPickingQueryOneTileWhileTheHeightsChangeUnderTheLock) {
    TCriticalSection EnvLock, NodeLock;
    TScene Scene;
    Scene.SimEnvLock = &EnvLock;
    Scene.SimNodeLock = &NodeLock;
    TTerrainRig Rig(11, &Scene);
    Rig.Block->State.fetch_or(TBS_InScene);
    TTerrainMesh& M = Rig.Tile(3, 3);
    const TA3f Centre = M.LCnt;

    std::atomic<bool> Stop{false};
    std::atomic<int32_t> SimQueries{0}, Torn{0};
    // The simulation thread: sweeps and rays under the environment lock, as its mesh pass makes
    // them. Within one hold of the lock the ground does not move: the same ray twice meets it at
    // the same place.
    std::thread Sim([&] {
        std::mt19937 R(5);
        while (!Stop.load()) {
            std::scoped_lock Lock(EnvLock);
            TRayCastData A;
            A.RO = {Centre[0] + float(R() % 500) - 250.0f, 5000, Centre[2] + float(R() % 500) - 250.0f};
            A.RD = {0, -1, 0};
            A.RI1 = 1e5f;
            TRayCastData B = A;
            const int32_t HA = M.RayIntProcC(&A);
            TSphereSweepData S;
            S.SO = {A.RO[0], 3000, A.RO[2]};
            S.Rds = 15;
            S.RD = {0, -1, 0};
            S.RI1 = 6000;
            M.SphereSweepProc(&S);
            const int32_t HB = M.RayIntProcC(&B);
            Torn += HA != HB || A.RI1 != B.RI1;
            ++SimQueries;
        }
    });
    // The main thread: picking rays on the same tile, and new displacement maps now and then.
    std::mt19937 R(9);
    int32_t Picked = 0;
    for (int32_t I = 0; I < 400 || SimQueries.load() < 200; ++I) {
        TRayCastData P;
        P.RO = {Centre[0] + float(R() % 600) - 300.0f, 4000, Centre[2] + float(R() % 600) - 300.0f};
        P.RD = {0, -1, 0};
        P.RI1 = 1e5f;
        Picked += M.RayIntProcC(&P) >= 0;
        if (I % 40 == 0) {
            std::fill(Rig.Block->DspMap.begin(), Rig.Block->DspMap.end(), uint8_t(100 + I % 100));
            Rig.Terrain->Block_DisplaceElev(*Rig.Block);
        }
        if (I > 100000) break;
    }
    Stop = true;
    Sim.join();
    EXPECT_EQ(Torn.load(), 0);
    EXPECT_GE(SimQueries.load(), 200);
    EXPECT_GT(Picked, 300);
}

}  // namespace
