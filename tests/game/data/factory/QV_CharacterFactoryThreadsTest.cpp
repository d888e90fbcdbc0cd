// A built character regenerated in place while the simulation thread steps it and the main thread
// validates the scene every frame, as the game's character screens do: a change of clothes (the body
// stays in the simulation), then of height (the body is handed out of the simulation through the
// thread's request queue and joins again). And a simulation that is paused: the hand-over is not
// waited for without end, and the character is left as it was. Run under ThreadSanitizer too.
#include "game/data/factory/QV_FactoryFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
const auto* const Factories = ::testing::AddGlobalTestEnvironment(new TFactoryEnv());

void ValidateFrame(TScene& Scene) {
    bool Done = true;
    Scene.SceneTime = uint32_t(MainState().GameTime);
    Scene.Validate(Done);
}

// Frames of the main thread until the thread has run Steps more steps (at most a minute).
void FramesFor(TBodyScene& W, int64_t Steps) {
    const int64_t Until = W.Thread->StepsRun.load() + Steps;
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (W.Thread->StepsRun.load() < Until && std::chrono::steady_clock::now() < End) {
        ValidateFrame(W.Scene);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

class CharacterFactoryThreads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FactoryData().Problem, "");
        ClearCaught();
    }
    TSampleAnimation Sample;
};

}  // namespace

TEST_F(CharacterFactoryThreads, RegeneratedWhileTheThreadStepsItTheBodyKeepsStanding) {
    TCharacterFactory& F = SharedFactory();
    TBodyScene W(TStepping::ThreadPass);
    W.AddFloor();
    F.SimThread = W.Thread.get();
    TQVCharacter C = Dressed({UID_Loincloth}, 0, 1);
    F.CharDesc = &C;
    OwnedNode Made = F.GenCharacter(W.Scene);
    ASSERT_NE(Made, nullptr);
    T3DNode& Root = *Made;
    PMotileDynamics B = JoinStanding(W, std::move(Made), {0, 0, 0});
    ValidateFrame(W.Scene);
    ASSERT_TRUE(W.Thread->Start());
    FramesFor(W, 150);

    C.Equip.push_back({UID_Tunic, 0});
    C.Equip.push_back({UID_Cap, 0});
    ASSERT_TRUE(F.RegenCharacterE(Root));
    P3DNode Hair = nullptr;
    EXPECT_FALSE(TCharacterFactory::FindHair(Root, Hair, false)) << "the cap hides the hair";
    FramesFor(W, 150);

    C.Height = 0.2f;
    ASSERT_TRUE(F.RegenCharacter(Root));
    FramesFor(W, 10000 / 12);
    W.Thread->Stop();

    EXPECT_EQ(B->MStatus, uint32_t(MS_Standing));
    const float H = PelvisHeight(*B);
    std::printf("after both regenerations and 10 s: pelvis %.1f above the ground, %lld steps\n", H,
                static_cast<long long>(W.Thread->StepsRun.load()));
    EXPECT_GT(H, 78.0f);
    EXPECT_LT(H, 105.0f);
    EXPECT_FLOAT_EQ(B->Scale, 0.99f);   // 1 - 0.05 x 0.2: the new height
    EXPECT_TRUE(Root.SimInUse());
    EXPECT_TRUE(CaughtEntries().empty()) << (CaughtEntries().empty() ? "" : CaughtEntries().front());
}

namespace {

// The sample clock, paused on demand.
struct TPausableClock : TPassClock {
    bool Paused() override { return Pause.load(); }
    std::atomic<bool> Pause{false};
};

}  // namespace

// The thread runs no requests while the game is paused: the full regeneration gives up after its
// wait, says why and leaves the body in its simulation; once the game goes on, the withdrawn request
// does not take the body out after all. (The body used to be waited for a millisecond at a time with
// no end, which hung the game on a paused simulation.)
TEST_F(CharacterFactoryThreads, APausedSimulationIsNotWaitedForWithoutEnd) {
    InitialiseMotileBodies();
    TCharacterFactory& F = SharedFactory();
    TPausableClock Clock;
    TSimThread Thread(Clock);
    {
        TScene Scene;
        Thread.AddSceneSimulation(Scene);
        F.SimThread = &Thread;
        F.ReleaseWaitMs = 200;
        const std::vector<uint8_t> Floor = CollisionFloorContent();
        std::vector<OwnedNode> Nodes = ReadContent(Floor, Scene, "t_floor.lmc");
        TQVCharacter C = Dressed({UID_Loincloth});
        F.CharDesc = &C;
        OwnedNode Made = F.GenCharacter(Scene);
        ASSERT_NE(Made, nullptr);
        T3DNode& Root = *Made;
        Nodes.push_back(std::move(Made));
        std::vector<P3DNode> Added;
        for (OwnedNode& N : Nodes) Added.push_back(Scene.AddChild(std::move(N)));
        Scene.AppendContent(Added);
        ASSERT_TRUE(Thread.Start());
        const auto Joined = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Root.SimInUse() && std::chrono::steady_clock::now() < Joined) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(Root.SimInUse());

        Clock.Pause.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        C.Height = 0.5f;
        const auto Began = std::chrono::steady_clock::now();
        EXPECT_FALSE(F.RegenCharacter(Root));
        const auto Waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Began).count();
        EXPECT_GE(Waited, 200);
        EXPECT_LT(Waited, 5000);
        EXPECT_TRUE(CaughtContains("the simulation did not release it")) << CaughtEntries().size();
        EXPECT_TRUE(Root.SimInUse());

        Clock.Pause.store(false);
        const int64_t Passes = Thread.Passes.load();
        while (Thread.Passes.load() < Passes + 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(Root.SimInUse()) << "the withdrawn request took the body out";
        EXPECT_EQ(Root.Sector, &Scene);
        Thread.Stop();
        Thread.LetGoOfAll();
    }
    FinaliseMotileBodies();
}
