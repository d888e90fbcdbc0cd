// The simulation thread stepping a scene on the real clock while the main thread appends bodies,
// draws them and takes them out again, as a frame loop would; and on the lockstep clock, stepping
// only inside the frames the main thread hands it (run under ThreadSanitizer).
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Lockstep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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

// One run of boxes falling onto a floor, the thread on a lockstep clock driven by FrameTimes (ms
// after the clock's start): the steps run after each frame, and the exact bits of every box's
// points at the end, read by the main thread between frames without the node lock.
struct TLockstepRun {
    std::vector<int64_t> StepsAfterFrame;
    int64_t StepsBeforeFirstFrame = -1, PassesBeforePoll = 0, PassesAfterPoll = 0, StepsBeforePoll = 0, StepsAfterPoll = 0;
    bool AllFramesServed = true;
    uint64_t Hash = 14695981039346656037ull;
};

TLockstepRun LockstepRun(const std::vector<uint32_t>& FrameTimes) {
    TLockstepRun R;
    constexpr uint32_t Start = 5000;
    TLockstepSimClock Clock(Start);
    TScene Scene;
    TCountingPathFinder Finder;
    Scene.PathFinder = &Finder;
    Scene.ObjFlag |= OF_GridSector;
    Scene.GridExt = {20, 20};
    TDynamicsWorld World;
    TSimThread Thread(Clock);
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    TMesh* Floor = World.AddMesh(FloorSoup(8, 150), true);
    if (!Floor) return R;
    Floor->ObjFlag |= OF_CollisionMesh;
    Floor->Sector = &Scene;
    const P3DNode FloorNode = Floor;
    Scene.OnAppendSectNodes(std::span<const P3DNode>(&FloorNode, 1));
    std::vector<PTetraRBD> Boxes;
    std::vector<P3DNode> Nodes;
    // Twelve land on the floor and on each other; the last is still falling at the end.
    for (int I = 0; I < 13; ++I) {
        PTetraRBD B = World.AddBoxAt({float(I % 4) * 28, I == 12 ? 3000.0f : 60 + float(I / 4) * 40, float(I % 3) * 9});
        if (!B) return R;
        B->CObj->Sector = &Scene;
        Boxes.push_back(B);
        Nodes.push_back(B->CObj);
    }
    Scene.OnAppendSectNodes(Nodes);
    if (!Thread.Start()) return R;
    // Started, the thread runs nothing until the first frame (given time to, were it free).
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    R.StepsBeforeFirstFrame = Thread.StepsRun.load();
    for (size_t F = 0; F < FrameTimes.size(); ++F) {
        R.AllFramesServed = Clock.Advance(Start + FrameTimes[F]) && R.AllFramesServed;
        R.StepsAfterFrame.push_back(Thread.StepsRun.load());
        Sim.Update(Clock.GameTime());
        // Midway, a main-thread wait polls the thread: it runs a pass at the frame's time.
        if (F == FrameTimes.size() / 2) {
            R.PassesBeforePoll = Thread.Passes.load();
            R.StepsBeforePoll = Thread.StepsRun.load();
            EXPECT_TRUE(Thread.Running());
            R.PassesAfterPoll = Thread.Passes.load();
            R.StepsAfterPoll = Thread.StepsRun.load();
        }
    }
    for (PTetraRBD B : Boxes) {
        const auto* P = reinterpret_cast<const uint8_t*>(&B->CrPoint);
        for (size_t I = 0; I < sizeof B->CrPoint; ++I) R.Hash = (R.Hash ^ P[I]) * 1099511628211ull;
    }
    // Let go, the thread runs on by itself (its clock going on) until stopped.
    Clock.Release();
    const int64_t Released = Thread.StepsRun.load();
    EXPECT_TRUE(WaitFor([&] { return Thread.StepsRun.load() > Released + 3; })) << "the released thread steps on its own";
    Thread.Stop();
    return R;
}

TEST(SimThreadsTest, ALockstepClockStepsOnlyInsideTheFramesAndTheSameFramesGiveTheSameBits) {
    // 16 ms frames, one slow frame of 40 ms among them, 1.5 s of game time.
    std::vector<uint32_t> Times;
    for (uint32_t T = 16; T <= 1500; T += (Times.size() == 30 ? 40 : 16)) Times.push_back(T);
    const TLockstepRun A = LockstepRun(Times);
    ASSERT_EQ(A.StepsAfterFrame.size(), Times.size());
    EXPECT_TRUE(A.AllFramesServed);
    EXPECT_EQ(A.StepsBeforeFirstFrame, 0) << "nothing runs before the first frame";
    // A step is due every 12 ms of game time from 0 on (at most four steps of lag are caught up;
    // these frames never fall that far behind): after the frame at T, exactly T / 12 + 1 steps.
    for (size_t F = 0; F < Times.size(); ++F)
        EXPECT_EQ(A.StepsAfterFrame[F], int64_t(Times[F] / 12 + 1)) << "frame " << F << " at " << Times[F] << " ms";
    EXPECT_GT(A.PassesAfterPoll, A.PassesBeforePoll) << "the poll ran a pass";
    EXPECT_EQ(A.StepsAfterPoll, A.StepsBeforePoll) << "at the frame's time: no step";

    // The same frames again: the same steps after every frame, the same bits.
    const TLockstepRun Again = LockstepRun(Times);
    EXPECT_EQ(Again.StepsAfterFrame, A.StepsAfterFrame);
    EXPECT_EQ(Again.Hash, A.Hash) << "the same frame times step the same bodies to the same bits";
    // Eight frames of 15 ms more: ten steps more, and the falling box is elsewhere.
    std::vector<uint32_t> Later = Times;
    for (int F = 0; F < 8; ++F) Later.push_back(Later.back() + 15);
    const TLockstepRun Longer = LockstepRun(Later);
    EXPECT_EQ(Longer.StepsAfterFrame.back(), A.StepsAfterFrame.back() + 10);
    EXPECT_NE(Longer.Hash, A.Hash) << "ten steps more move the boxes on";
}

} // namespace
