// The simulation's clock, driven by hand: passes wait for the clock, lag of up to four steps is
// caught up back to back and more is dropped, a paused thread still applies requests, a thread
// with nothing to step sleeps, the drawing factor, scenes let go, and the clock across a wrap; body
// trees set up for a simulation outside its sectors (InitNodeRigidBodies).
#include "physics/simulation/LM_Dynamics_Sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics/support/LM_DynamicsWorld.h"
#include "scene/world/LM_Scenes.h"
#include "render/materials/LM_Materials.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"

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
    const TSimulation* Cur = SimThreadState().CurSimulation;   // the pass ran on this thread
    const int32_t StepNo = SimThreadState().CurSimStepNo;
    const uint32_t Time = SimThreadState().CurSimTime;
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

// The timer queue: each action once a pass, after the pass's requests (a timer a request starts
// counts from that pass), until it returns false; paused passes run none.
TEST_F(SimThreadTest, TimersRunAfterTheRequestsOfEachPassUntilTheyAreDone) {
    struct TTimer {
        int Left;          // passes it stays queued after this one
        std::string* Log;
        char Name;
    };
    std::string Log;
    TTimer A{2, &Log, 'a'}, B{0, &Log, 'b'};
    const TPersistentProc Run = [](void* P) {
        auto& T = *static_cast<TTimer*>(P);
        *T.Log += T.Name;
        return T.Left-- > 0;
    };
    Thread.QueueRequest([&] {
        Log += 'r';
        QueuePersistentAction(SimTimerQueue(), Run, &A);
        QueuePersistentAction(SimTimerQueue(), Run, &B);
        return false;
    });
    Pass();
    EXPECT_EQ(Log, "rab") << "the timers started by a request run in the same pass, after it";
    Clock.IsPaused = true;
    Pass();
    EXPECT_EQ(Log, "rab") << "a paused pass ran a timer";
    Clock.IsPaused = false;
    for (int I = 0; I < 4; ++I) Pass();
    EXPECT_EQ(Log, "rabaa");
    EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 0);
}

TEST_F(SimThreadTest, EveryNewSimulationIsHandedToTheCreationHookFirst) {
    std::vector<std::pair<TSimulation*, int32_t>> Seen;
    OnSimulationCreated = [&](TSimulation& S) { Seen.push_back({&S, Thread.Simulations()}); };
    TScene Other;
    TSimulation& First = Thread.AddSceneSimulation(Scene);
    TSimulation& Second = Thread.AddSceneSimulation(Other);
    OnSimulationCreated = nullptr;
    // Each before the thread holds it.
    EXPECT_EQ(Seen, (std::vector<std::pair<TSimulation*, int32_t>>{{&First, 0}, {&Second, 1}}));
    for (TScene* S : {&Scene, &Other}) S->SceneFlags.fetch_or(SF_WaitingToBeFreed);
    Thread.PurgeDeletedSimulations();
}

TEST_F(SimThreadTest, AScenesSimulationIsLetGoWhenTheSceneWaitsToBeFreed) {
    const TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    Pass();
    EXPECT_EQ(Thread.Simulations(), 1);
    EXPECT_EQ(SimThreadState().CurSimulation, &Sim) << "the pass ran on this thread";
    Scene.SceneFlags.fetch_or(SF_WaitingToBeFreed);
    Pass();
    EXPECT_EQ(Thread.Simulations(), 0);
    EXPECT_FALSE(Scene.SceneFlags.load() & SF_Simulated);
    // The main thread may free it now: the thread no longer names it as the one it stepped.
    EXPECT_EQ(SimThreadState().CurSimulation, nullptr);
    EXPECT_EQ(SimThreadState().CurSimScene, nullptr);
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

// -------------------------------------------------------------------------------------------------
// Body trees set up outside a sector
// -------------------------------------------------------------------------------------------------

// A soft object that counts its set-ups.
struct TCountingSoft : TSimObject {
    void Initialise() override { ++Inits; }
    void SolveEnvCollision(TMesh&) override {}
    void SolveRBDCollision(TTetraRBD&) override {}
    void Integrate() override {}
    int Inits = 0;
};

struct BodyTreeTest : SimThreadTest {
    void SetUp() override {
        Sim = &Thread.AddSceneSimulation(Scene);
        Wood.PPDenst = 4;
    }
    // A box node of half side 20 at Local in its parent, drawn with Wood, its body of volume 8
    // (flat when asked: refused at set-up).
    std::unique_ptr<TMesh> BoxNode(const TA3f& Local, bool Flat = false) {
        auto N = MakeSoupMesh(BoxSoup({-20, -20, -20}, {20, 20, 20}));
        N->SubObj[0]->Material = &Wood;
        N->LclMat[3] = Local;
        auto Body = std::make_unique<TTetraRBD>();
        Body->IDPoint = CubeTetra(16);
        if (Flat) Body->IDPoint[3] = Body->IDPoint[0];
        Body->IMass = Body->Volume = 8;
        const PTetraRBD B = TTetraRBD::Attach(N.get(), std::move(Body));
        const auto Spheres = BoxSpheres(20, 5);
        B->SetColSpheres(Spheres);
        return N;
    }
    static TTetraRBD& BodyOf(const T3DNode& N) { return static_cast<TTetraRBD&>(*N.PhysObj); }

    TSimulation* Sim = nullptr;
    TManagedMaterial Wood;
};

// A handle (a body below a plain root, with an authored slider link to the root), a guard (a body
// below the handle) and a soft object below the handle: the bodies are set up as a sector would,
// with the differences of a tree set up outside one; then the tree joins the scene as it is.
TEST_F(BodyTreeTest, InitNodeRigidBodiesSetsUpATreeOutsideTheSectorsAndItJoinsAsItIs) {
    TCatchSink Sink;
    auto Root = std::make_unique<T3DNode>();
    Root->LclMat[3] = {100, 200, 0};
    auto HandleNode = BoxNode({0, 0, 0});
    TRBLink Slider;
    Slider.Flags = LF_Slider;
    Slider.Dst = 10;
    Slider.Str = 1;
    Slider.Axs = {0, 1, 0};
    BodyOf(*HandleNode).Link.push_back(Slider);
    const P3DNode Guard = HandleNode->AddChild(BoxNode({0, 50, 0}));
    auto SoftNode = std::make_unique<T3DNode>();
    auto Soft = std::make_unique<TCountingSoft>();
    TCountingSoft* S = Soft.get();
    Soft->CObj = SoftNode.get();
    SoftNode->PhysObj = std::move(Soft);
    SoftNode->NodeFlag |= NF_Dynamic;
    HandleNode->AddChild(std::move(SoftNode));
    const P3DNode Handle = Root->AddChild(std::move(HandleNode));
    Root->Updatematrices();

    ASSERT_TRUE(InitNodeRigidBodies(*Root, *Sim)) << ::testing::PrintToString(CaughtErrors());
    TTetraRBD &H = BodyOf(*Handle), &G = BodyOf(*Guard);
    for (TTetraRBD* B : {&H, &G}) {
        SCOPED_TRACE(B == &H ? "handle" : "guard");
        EXPECT_TRUE(B->PCState & PS_Initialised);
        EXPECT_FALSE(B->PCState & PS_Asleep);
        EXPECT_EQ(B->Env, &Sim->Env);
        EXPECT_EQ(B->RestCount, PlacedWakeSteps);
        EXPECT_EQ(B->CrPoint, B->PrPoint) << "at rest";
        EXPECT_EQ(B->PrPoint, B->OlPoint);
        EXPECT_FALSE(B->CObj->SimInUse());
    }
    EXPECT_FLOAT_EQ(H.IMass, 2) << "volume 8 over the material's density 4";
    EXPECT_FLOAT_EQ(H.RMass, 2);
    EXPECT_NEAR(H.OutMat[3][0], 100, 1e-3f);
    EXPECT_NEAR(H.OutMat[3][1], 200, 1e-3f);
    EXPECT_NEAR(G.OutMat[3][1], 250, 1e-3f) << "where its node stands";
    // The handle: its slider made a working link, and the pin to the root added although the first
    // link is a slider.
    ASSERT_EQ(H.Link.size(), 2u);
    EXPECT_EQ(H.Link[0].RNode, Root.get());
    EXPECT_TRUE(H.Link[0].Flags & LF_Slider);
    EXPECT_EQ(H.Link[1].RNode, Root.get());
    EXPECT_EQ(H.Link[1].Flags, uint32_t(LF_SetUp));
    // The guard: the handle's linked child, pinned to it at its pivot.
    EXPECT_EQ(G.ParentRB, &H);
    EXPECT_EQ(G.RootRB, &H);
    EXPECT_TRUE(G.HierarchyLock);
    EXPECT_EQ(H.LinkRBD, std::vector<PTetraRBD>{&G});
    EXPECT_EQ(H.cnstr_itrs, 3);
    EXPECT_EQ(G.cnstr_itrs, 0);
    ASSERT_EQ(G.Link.size(), 1u);
    EXPECT_EQ(G.Link[0].RBody, &H);
    EXPECT_NE(H.ColBits & G.ColBits, 0u) << "a part never collides with its parent";
    EXPECT_FLOAT_EQ(G.RMass, 2) << "the mean of the two";
    EXPECT_EQ(S->Inits, 0) << "soft objects are left alone";
    EXPECT_TRUE(Sim->SimSector[0]->RBD.empty()) << "no sector list holds them";

    // Joined to the scene, the sector takes the bodies as they are and steps them: the pin holds
    // the handle's centre at the root, the guard at its distance.
    const P3DNode R = Scene.AddChild(std::move(Root));
    std::vector<P3DNode> Added{R};
    Scene.AppendContent(Added);
    for (int I = 0; I < 160; ++I) Pass();
    EXPECT_EQ(Sim->SimSector[0]->RBD, (std::vector<PTetraRBD>{&H, &G}));
    EXPECT_EQ(H.Link.size(), 2u) << "not set up twice";
    EXPECT_LT(std::sqrt(DistSqVec3(H.OutMat[3], {100, 200, 0})), 5.0f);
    EXPECT_NEAR(std::sqrt(DistSqVec3(H.OutMat[3], G.OutMat[3])), 50, 5);
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

// Refused bodies stay out; bodies already set up are left as they are.
TEST_F(BodyTreeTest, InitNodeRigidBodiesLeavesRefusedBodiesOutOfTheirHierarchies) {
    struct TCase {
        const char* Name;
        bool ParentFlat, ChildFlat, ParentReady;
        bool Result, ParentSetUp, ChildSetUp, Linked;
    };
    const TCase Cases[] = {
        {"both good", false, false, false, true, true, true, true},
        {"flat child", false, true, false, false, true, false, false},
        {"flat parent", true, false, false, false, false, false, false},
        {"parent already set up", false, false, true, true, true, true, true},
    };
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        TCatchSink Sink;
        auto ParentNode = BoxNode({0, 300, 0}, K.ParentFlat);
        const P3DNode Child = ParentNode->AddChild(BoxNode({0, 50, 0}, K.ChildFlat));
        ParentNode->Updatematrices();
        TTetraRBD &P = BodyOf(*ParentNode), &C = BodyOf(*Child);
        TDynamicsEnv Own;
        if (K.ParentReady) {
            ASSERT_TRUE(P.Initialise(Own));
        }
        EXPECT_EQ(InitNodeRigidBodies(*ParentNode, *Sim), K.Result);
        EXPECT_EQ((P.PCState & PS_Initialised) != 0, K.ParentSetUp);
        EXPECT_EQ((C.PCState & PS_Initialised) != 0, K.ChildSetUp);
        EXPECT_EQ(P.LinkRBD.size(), K.Linked ? 1u : 0u);
        EXPECT_EQ(C.ParentRB == &P, K.Linked);
        EXPECT_EQ(P.cnstr_itrs, K.Linked ? 3 : 2);
        EXPECT_EQ(CaughtContains("refused"), K.ParentFlat || K.ChildFlat);
        if (K.ParentReady) {
            EXPECT_EQ(P.Env, &Own) << "left as it was";
        }
    }
}

} // namespace
