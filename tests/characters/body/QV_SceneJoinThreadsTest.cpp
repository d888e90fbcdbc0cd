// Content joining a scene while the simulation thread steps it and the main thread validates it
// every frame, as the game's frame does: bodies read on the main thread join the running
// simulation (the thread sets them up) and walk on the floor (the thread collides them with it), a
// floor tile is laid under walking bodies, while each validation places the bodies for drawing from
// the simulation's clock and brings the scene's node matrices up to date.
#include "characters/support/QV_BodyScene.h"

#include "scene/support/LM_SceneTestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// Stands for its first StandSteps steps, then walks straight ahead; counts its steps.
class TStandThenWalk : public TMoveAhead {
public:
    static constexpr int32_t StandSteps = 20;
    explicit TStandThenWalk(TMotileDynamics* Body) : TMoveAhead(Body, 0, false) {}
    void Process() override {
        const int32_t S = Steps.fetch_add(1);
        if (S == StandSteps) Start = Owner->BalanceCnt;
        if (S >= StandSteps) TMoveAhead::Process();
        if (Owner->MStatus & MS_Limp) Limp.store(true);
    }
    std::atomic<int32_t> Steps{0};
    std::atomic<bool> Limp{false};
    TA3f Start{};   // the simulation thread's until the thread stops
};

// The game's frame of the scene: its validation (ValidateGameScene).
void ValidateFrame(TScene& Scene) {
    bool Done = true;
    Scene.SceneTime = uint32_t(MainState().GameTime);
    Scene.Validate(Done);
}

// The sample body standing in its idle pose at Place with a behaviour that stands, then walks.
PMotileDynamics JoinWalker(TBodyScene& W, const TA3f& Place) {
    return W.AddBody(Place, 0, [](TMotileDynamics& B) {
        B.MStatus = MS_Standing;
        B.AnimActive = true;
        B.CSeq = B.ChangeSeq = B.IdlePose = SEQ_Idle;
        B.Behaviour = std::make_unique<TStandThenWalk>(&B);
    });
}

}  // namespace

// Three bodies join one after another, 300 apart, while the frames validate the scene; each is set
// up by the thread and walks 230 steps (2.8 s) after standing 20: none goes limp and each ends at
// least 150 ahead of where it started walking (as a body walking alone does).
TEST(SceneJoinThreads, BodiesJoinAndWalkWhileTheMainThreadValidatesTheScene) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W(TStepping::ThreadPass);
    W.AddFloor();
    ValidateFrame(W.Scene);
    ASSERT_TRUE(W.Thread->Start());

    constexpr int32_t Bodies = 3, Steps = 250;
    std::vector<PMotileDynamics> Body;
    int32_t Frames = 0;
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto Walked = [&] {
        if (int32_t(Body.size()) < Bodies) return false;
        for (PMotileDynamics B : Body)
            if (static_cast<TStandThenWalk&>(*B->Behaviour).Steps.load() < Steps) return false;
        return true;
    };
    while (!Walked() && std::chrono::steady_clock::now() < End) {
        if (Frames % 40 == 0 && int32_t(Body.size()) < Bodies) {
            PMotileDynamics B = JoinWalker(W, {300.0f * float(Body.size()), 0, 0});
            ASSERT_NE(B, nullptr);
            Body.push_back(B);
        }
        ValidateFrame(W.Scene);
        ++Frames;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    W.Thread->Stop();

    ASSERT_EQ(int32_t(Body.size()), Bodies);
    for (size_t I = 0; I < Body.size(); ++I) {
        SCOPED_TRACE("body " + std::to_string(I));
        const auto& Brain = static_cast<const TStandThenWalk&>(*Body[I]->Behaviour);
        const float Ahead = Body[I]->BalanceCnt[2] - Brain.Start[2];
        std::printf("body %zu: %d steps, %.0f ahead, in %d frames\n", I, Brain.Steps.load(), Ahead, Frames);
        EXPECT_GE(Brain.Steps.load(), Steps);
        EXPECT_FALSE(Brain.Limp.load());
        EXPECT_GE(Ahead, 150);
    }
}

// Floor tiles (collision meshes as any content's, their matrices left to the validation) laid flush
// with the floor under a walking body, one every 40 frames, while the frames validate the scene:
// each is laid after a frame's validation, so the thread takes it in and collides the body with it
// before the next validation brings its matrices up to date. The body walks across them, 230 steps
// after standing 20, without going limp, and ends at least 100 ahead (over the tiles' seams and
// the floor beneath them it makes 150 to 165 where it makes 180 on the floor alone).
TEST(SceneJoinThreads, FloorTilesLaidUnderAWalkingBodyWhileTheMainThreadValidatesTheScene) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W(TStepping::ThreadPass);
    W.AddFloor();
    PMotileDynamics B = JoinWalker(W, {0, 0, 0});
    ASSERT_NE(B, nullptr);
    ValidateFrame(W.Scene);
    ASSERT_TRUE(W.Thread->Start());

    constexpr int32_t Steps = 250;
    const auto& Brain = static_cast<const TStandThenWalk&>(*B->Behaviour);
    int32_t Frames = 0, Tiles = 0;
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Brain.Steps.load() < Steps && std::chrono::steady_clock::now() < End) {
        ValidateFrame(W.Scene);
        if (Frames % 40 == 0) {
            // Where the body stood at the last drawing update (read under the node lock, as the
            // front end reads it); 600 long, so it is under the body whatever it did since.
            float Z = 0;
            {
                std::scoped_lock Lock(*W.Scene.SimNodeLock);
                Z = B->VisCharPos[2];
            }
            const std::string Name = "tile" + std::to_string(Tiles);
            ASSERT_NE(W.AddMesh(Name.c_str(), {{-200, 0, Z - 200}, {200, 0, Z - 200}, {-200, 0, Z + 400}, {200, 0, Z + 400}},
                                {{0, 2, 3}, {0, 3, 1}}),
                      nullptr);
            ++Tiles;
        }
        ++Frames;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    W.Thread->Stop();

    const float Ahead = B->BalanceCnt[2] - Brain.Start[2];
    std::printf("%d steps, %.0f ahead, %d tiles laid in %d frames\n", Brain.Steps.load(), Ahead, Tiles, Frames);
    EXPECT_GE(Brain.Steps.load(), Steps);
    EXPECT_FALSE(Brain.Limp.load());
    EXPECT_GE(Ahead, 100);
}
