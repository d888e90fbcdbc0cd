// The simulation thread stepping a scene on the real clock while the main thread appends bodies,
// draws them and takes them out again, as a frame loop would (run under ThreadSanitizer).
#include "physics/simulation/LM_Dynamics_Sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "physics/support/LM_DynamicsWorld.h"
#include "scene/world/LM_Scenes.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const ThreadsEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// Counts what the thread asks of the scene's path finder.
struct TCountingPathFinder : TAbstractPathFinder {
    void DilateObstacles() override { Dilations.fetch_add(1); }
    void InsertObstacle(P3DNode) override { Inserted.fetch_add(1); }
    std::atomic<int> Dilations{0}, Inserted{0};
};

bool WaitFor(const std::function<bool()>& Done) {
    for (int I = 0; I < 4000 && !Done(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Done();
}

TEST(SimThreadsTest, MainThreadAppendsDrawsAndRemovesWhileTheThreadSteps) {
    TPlatSimClock Clock;
    TScene Scene;
    TCountingPathFinder Finder;
    Scene.PathFinder = &Finder;
    Scene.ObjFlag |= OF_GridSector;       // pairs and meshes from the cells
    Scene.GridExt = {20, 20};
    TDynamicsWorld World;                  // keeps the nodes alive until the end
    std::atomic<int> Selected{0};
    {
        TSimThread Thread(Clock);
        TSimulation& Sim = Thread.AddSceneSimulation(Scene);
        // A floor the bodies land on and pile up against.
        TMesh* Floor = World.AddMesh(FloorSoup(8, 150), true);
        ASSERT_NE(Floor, nullptr);
        Floor->ObjFlag |= OF_CollisionMesh;
        Floor->Sector = &Scene;
        const P3DNode FloorNode = Floor;
        Scene.OnAppendSectNodes(std::span<const P3DNode>(&FloorNode, 1));
        Thread.SectorStepCallback = [&](TSector& S) { Selected.fetch_add(&S == &Scene); };
        ASSERT_TRUE(Thread.Start());
        for (int Round = 0; Round < 6; ++Round) {
            std::vector<P3DNode> Nodes;
            for (int I = 0; I < 20; ++I) {
                PTetraRBD B = World.AddBoxAt({float(I % 10) * 30, 60 + float(Round) * 45, float(I / 10) * 30});
                ASSERT_NE(B, nullptr);
                B->CObj->Sector = &Scene;
                Nodes.push_back(B->CObj);
            }
            Scene.OnAppendSectNodes(Nodes);
            // Frames: draw until the thread has taken the nodes in and stepped them a while.
            const int64_t Start = Thread.StepsRun.load();
            for (int F = 0; F < 200 && Thread.StepsRun.load() < Start + 5; ++F) {
                Sim.Update(Clock.GameTime());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // Half of them leave the scene: their sector is changed under the node lock, the
            // removal event asks the thread to drop them, and they are freed only once it has.
            {
                std::scoped_lock Lock(SimLocks().SimNodeLock);
                for (size_t I = 0; I < Nodes.size(); I += 2) Nodes[I]->Sector = WorldSector;
            }
            Sim.RemoveNodes(WorldSector);
            for (size_t I = 0; I < Nodes.size(); I += 2) {
                const P3DNode N = Nodes[I];
                ASSERT_TRUE(WaitFor([&] { return !N->SimInUse(); })) << "round " << Round;
            }
            Sim.Update(Clock.GameTime());
        }
        ASSERT_TRUE(WaitFor([&] { return Finder.Dilations.load() > 10; }));
        Thread.Stop();
        EXPECT_FALSE(Thread.Running());
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        EXPECT_EQ(Sim.SimSector[0]->RBD.size(), 60u);
        for (PTetraRBD B : Sim.SimSector[0]->RBD) EXPECT_EQ(B->CObj->Sector, &Scene);
    }
    EXPECT_EQ(Finder.Inserted.load(), 120) << "every appended body is an obstacle candidate";
    EXPECT_GT(Selected.load(), 10);
}

} // namespace
