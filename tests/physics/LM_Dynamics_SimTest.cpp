// The simulation's clock, driven by hand: passes wait for the clock, lag of up to four steps is
// caught up back to back and more is dropped, a paused thread still applies requests, a thread
// with nothing to step sleeps, the drawing factor, scenes let go, and the clock across a wrap.
#include "physics/LM_Dynamics_Sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics/support/LM_DynamicsWorld.h"
#include "scene/world/LM_Scenes.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const SimEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// The wait for one step: sleeps of at most 11 ms.
const std::vector<uint32_t> OneStepWait{11, 1};

// Time moves only when the thread sleeps (or a test stalls it).
struct TManualClock : TSimClock {
    uint32_t GameTime() override { return Now; }
    void Sleep(uint32_t Ms) override {
        Sleeps.push_back(Ms);
        Now += Ms;
    }
    bool Paused() override { return IsPaused; }
    uint32_t Now = 1000;
    bool IsPaused = false;
    std::vector<uint32_t> Sleeps;
};

struct SimThreadTest : ::testing::Test {
    SimThreadTest() : Thread(Clock) {}
    // Runs a pass; true when it slept (waited for the clock).
    bool Pass() {
        Clock.Sleeps.clear();
        Thread.RunPass();
        return !Clock.Sleeps.empty();
    }
    TManualClock Clock;
    TScene Scene;
    TSimThread Thread;
};

TEST_F(SimThreadTest, StepsFollowTheClock) {
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    EXPECT_EQ(Sim.SimTimeStep, 12u) << "1000 / 80 rounds to even";
    EXPECT_TRUE(Scene.SceneFlags.load() & SF_Simulated);
    EXPECT_FALSE(Pass()) << "the first step is due at once";
    for (int I = 0; I < 5; ++I) {
        EXPECT_TRUE(Pass());
        EXPECT_EQ(Clock.Sleeps, OneStepWait);
    }
    EXPECT_EQ(Sim.CurSimStep.load(), 6);
    EXPECT_EQ(Thread.StepsRun.load(), 6);
    const TSimulation* Cur = CurSimulation;   // the pass ran on this thread
    const int32_t StepNo = CurSimStepNo;
    const uint32_t Time = CurSimTime;
    EXPECT_EQ(Cur, &Sim);
    EXPECT_EQ(StepNo, 6);
    EXPECT_EQ(Time, Sim.SimTime.load());
}

// (stall in steps, passes run back to back afterwards, TimeOffset change)
TEST_F(SimThreadTest, LagUpToFourStepsIsCaughtUpAndMoreIsDropped) {
    struct TCase {
        int Stall, BackToBack, Offset;
    };
    for (const TCase C : {TCase{5, 5, 0}, TCase{10, 2, -96}, TCase{1, 1, 0}, TCase{4, 4, 0}}) {
        TManualClock Clk;
        TScene Sc;
        TSimThread T(Clk);
        TSimulation& Sim = T.AddSceneSimulation(Sc);
        for (int I = 0; I < 3; ++I) T.RunPass();
        Clk.Now += uint32_t(C.Stall) * 12;
        const int32_t Before = Sim.CurSimStep.load();
        int Quick = 0;
        for (;;) {
            Clk.Sleeps.clear();
            T.RunPass();
            if (!Clk.Sleeps.empty()) break;
            ++Quick;
        }
        EXPECT_EQ(Quick, C.BackToBack) << "stall " << C.Stall;
        EXPECT_EQ(Sim.TimeOffset.load(), C.Offset) << "stall " << C.Stall;
        EXPECT_EQ(Sim.CurSimStep.load() - Before, C.BackToBack + 1) << "stall " << C.Stall;
        // From then on one step per 12 ms again.
        Clk.Sleeps.clear();
        T.RunPass();
        EXPECT_EQ(Clk.Sleeps, OneStepWait);
    }
}

TEST_F(SimThreadTest, PausedPassesApplyRequestsButNeverStep) {
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    int Frames = 0;
    Thread.OnFrame = [&] { ++Frames; };
    Pass();
    const int32_t Steps = Sim.CurSimStep.load();
    Clock.IsPaused = true;
    TDynamicsWorld W;
    const P3DNode N = W.AddBoxAt({0, 0, 0})->CObj;
    Scene.OnAppendSectNodes(std::span<const P3DNode>(&N, 1));
    for (int I = 0; I < 3; ++I) {
        EXPECT_TRUE(Pass());
        EXPECT_EQ(Clock.Sleeps, std::vector<uint32_t>{SimSleepSlice});
    }
    EXPECT_EQ(Sim.CurSimStep.load(), Steps);
    EXPECT_EQ(Sim.SimSector[0]->RBD.size(), 1u) << "the append request was applied while paused";
    EXPECT_EQ(Frames, 4);
}

TEST_F(SimThreadTest, WithNothingToStepThePassSleeps) {
    EXPECT_TRUE(Pass());
    EXPECT_EQ(Clock.Sleeps, std::vector<uint32_t>{SimSleepSlice});
}

TEST_F(SimThreadTest, QueuedRequestsRunOnTheThreadUntilDone) {
    int Runs = 0;
    Thread.QueueRequest([&] { return ++Runs < 3; });
    for (int I = 0; I < 5; ++I) Pass();
    EXPECT_EQ(Runs, 3);
}

TEST_F(SimThreadTest, AScenesSimulationIsLetGoWhenTheSceneWaitsToBeFreed) {
    Thread.AddSceneSimulation(Scene);
    Pass();
    EXPECT_EQ(Thread.Simulations(), 1);
    Scene.SceneFlags.fetch_or(SF_WaitingToBeFreed);
    Pass();
    EXPECT_EQ(Thread.Simulations(), 0);
    EXPECT_FALSE(Scene.SceneFlags.load() & SF_Simulated);
}

TEST_F(SimThreadTest, TheDrawingFactor) {
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    Pass();
    const uint32_t Next = Sim.SimTime.load();
    struct TCase {
        int32_t Before;   // ms before the next step (negative: past it)
        float F;
    };
    for (const TCase C : {TCase{-5, 1.5f}, TCase{0, 1.5f}, TCase{6, 1.0f}, TCase{12, 0.5f}, TCase{66, -4.0f}, TCase{72, -4.0f}, TCase{5000, -4.0f}})
        EXPECT_FLOAT_EQ(Sim.LerpFactor(Next - uint32_t(C.Before)), C.F) << C.Before;
}

// A body drawn between its last two point sets: halfway after half a step.
TEST_F(SimThreadTest, DrawingPlacesAwakeBodiesBetweenTheirLastSteps) {
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    TDynamicsWorld W;
    PTetraRBD B = W.AddBoxAt({0, 500, 0});
    const P3DNode N = B->CObj;
    Scene.OnAppendSectNodes(std::span<const P3DNode>(&N, 1));
    for (int I = 0; I < 4; ++I) Pass();
    ASSERT_EQ(Sim.SimSector[0]->RBD.size(), 1u);
    // Just after the step: the factor is 0.5 and the correction 0 (the body has been stepped).
    Sim.Update(Sim.SimTime.load() - 12);
    EXPECT_FLOAT_EQ(Sim.LastLerp, 0.5f);
    TA4x3f Expected;
    TA4x3f P;
    for (int I = 0; I < 4; ++I) LerpVec3To(P[I], B->OlPoint[I], B->PrPoint[I], 0.5f);
    TetraToMatrix(Expected, P, B->TetraM);
    EXPECT_NEAR(N->WrlMat[3][1], Expected[3][1], 1e-3f);
}

// The scene's validation places the bodies (nothing while paused).
TEST_F(SimThreadTest, SceneValidationPlacesTheBodies) {
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    TDynamicsWorld W;
    PTetraRBD B = W.AddBoxAt({0, 500, 0});
    const P3DNode N = B->CObj;
    Scene.OnAppendSectNodes(std::span<const P3DNode>(&N, 1));
    for (int I = 0; I < 4; ++I) Pass();
    Clock.IsPaused = true;
    Sim.LastLerp = 99;
    bool Done = false;
    Scene.Validate(Done);
    EXPECT_EQ(Sim.LastLerp, 99) << "paused";
    Clock.IsPaused = false;
    N->WrlMat[3][1] = 0;
    Scene.Validate(Done);
    EXPECT_FLOAT_EQ(Sim.LastLerp, 1.5f - 12.0f / 12.0f);
    EXPECT_GT(N->WrlMat[3][1], 400) << "placed from the body's points";
}

// What the thread asks of the scene's path finder, through the scene's abstract path finder.
struct TRecordingPathFinder : TAbstractPathFinder {
    void DilateObstacles() override { Log.push_back("dilate"); }
    void InsertObstacle(P3DNode) override { Log.push_back("insert"); }
    void UpdateObstacle(P3DNode) override { Log.push_back("update"); }
    std::vector<std::string> Log;
};

TEST_F(SimThreadTest, ThePathFinderIsSelectedBeforeEachSectorStepAndDilatedAfterThePass) {
    TRecordingPathFinder Finder;
    Scene.PathFinder = &Finder;
    Scene.ObjFlag |= OF_GridSector;
    Scene.GridExt = {20, 20};
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    ASSERT_TRUE(Sim.SimSector[0]->Gridded());
    Thread.SectorStepCallback = [&](TSector& S) { Finder.Log.push_back(&S == &Scene ? "select" : "select other"); };
    TDynamicsWorld W;
    PTetraRBD B = W.AddBoxAt({0, 300, 0});
    for (auto& P : B->PrPoint) P[1] += 10;   // falling fast: moving, so reported after its step
    B->CObj->WCnt = {0, 300, 0};
    const P3DNode N = B->CObj;
    Scene.OnAppendSectNodes(std::span<const P3DNode>(&N, 1));
    Pass();
    EXPECT_EQ(Finder.Log, (std::vector<std::string>{"insert", "select", "update", "dilate"}));
}

// The clock compared as a signed difference: passes go on at 12 ms across the counter's wrap.
TEST_F(SimThreadTest, StepsGoOnAcrossTheClocksWrap) {
    Clock.Now = 0xFFFFFFFFu - 40;
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    Pass();
    for (int I = 0; I < 8; ++I) {
        EXPECT_TRUE(Pass());
        EXPECT_EQ(Clock.Sleeps, OneStepWait) << I;
    }
    EXPECT_EQ(Sim.CurSimStep.load(), 9);
    EXPECT_EQ(Sim.TimeOffset.load(), 0);
}

} // namespace
