// The player's feed on the game's road with both threads running: the main thread's frames sample
// the GUI (keys, buttons, hover, the cursor), pick the scene under the cursor, publish the input and
// the camera, and turn the viewport's navigation controller by the pulls asked for, through the
// game-action manager's frame work; the simulation thread steps the player's behaviour, which reads
// the game's feed and asks for the pulls and the blows' shakes.
#include "characters/input/QV_PlayerFeed.h"

#include "characters/support/QV_PlayerFrame.h"

#include "characters/combat/QV_MotileImpact.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "render/views/LM_Navigation.h"
#include "scene/support/LM_SceneTestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

class TCountingPlayer : public TPlayerBehaviour {
public:
    using TPlayerBehaviour::TPlayerBehaviour;
    void Process() override {
        TPlayerBehaviour::Process();
        ++Steps;
        if (In.Keys & PI_Forward) ++ForwardSteps;
        if (Cam.Picked) ++PickedSteps;
        // A blow's shake now and then, as the blows ask for it on this thread.
        if (Steps.load() % 50 == 0)
            if (auto Shake = ImpactServices().CameraShake.load()) Shake({0, 1, 0}, 0.3f);
    }
    std::atomic<int32_t> Steps{0}, ForwardSteps{0}, PickedSteps{0};
};

bool Forward = false;   // main thread
bool FakeKeyHeld(int32_t Row) { return Row == PK_Forward && Forward; }

class PlayerFeedThreads : public TPlayerFrameTest {};

}  // namespace

TEST_F(PlayerFeedThreads, TheMainThreadsFramesFeedThePlayerWhileTheSimulationThreadSteps) {
    TCountingPlayer* Brain = nullptr;
    ASSERT_TRUE(MakeGame(Brain, FakeKeyHeld));
    TCountingPlayer& P = *Brain;
    FrontEndServices().CamFollow = true;
    // Frames before the thread: the scene's content handed to the simulation.
    for (int32_t F = 0; F < 3; ++F) W.Step();
    auto* Nav = new TNavCameraControl;   // the viewport frees it
    Nav->Attach(*Viewport, {});
    ImpactServices().CameraShake = ShakeGameCamera;
    TGameActionMgr& M = *GameActionMgr();
    M.ProcessApp();
    ASSERT_TRUE(W.Thread->Start());

    int32_t Pulled = 0;
    for (int32_t Frame = 0; Frame < 20000 && P.Steps.load() < 300; ++Frame) {
        Forward = (Frame / 10) % 2 != 0;
        PlayerControls().CombatMode = Frame % 13 != 0;
        WindowState().MouseButtons = (Frame / 25) % 3 == 1 ? MB_Left : 0;
        Desktop.Pointer = {400 + int32_t(250 * std::sin(0.03f * float(Frame))), 250 + (Frame % 7) * 20};
        // The camera swung round now and then: the behaviour pulls it back behind the player.
        if (Frame % 40 == 0) {
            const float Yaw = 0.05f * float(Frame % 120);
            Nav->CrRot = {std::sin(Yaw), 0, std::cos(Yaw)};
            Nav->tYaw = 100;
        }
        M.ProcessApp();
        if (Nav->tYaw != 100 && Frame % 40 != 0) {
            ++Pulled;
            Nav->tYaw = 100;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    W.Thread->Stop();
    M.ProcessApp();
    std::printf("%d steps, %d with forward held, %d with a pick, %d pulls applied\n", P.Steps.load(), P.ForwardSteps.load(),
                P.PickedSteps.load(), Pulled);
    EXPECT_GE(P.Steps.load(), 300);
    EXPECT_GT(P.ForwardSteps.load(), 0);
    EXPECT_LT(P.ForwardSteps.load(), P.Steps.load());
    EXPECT_GT(P.PickedSteps.load(), 0) << "the floor under the cursor, picked by the main thread";
    EXPECT_GT(Pulled, 0) << "pulls reached the controller";
    EXPECT_NE(Nav->CrShk, (TA3f{0, 0, 0})) << "shakes reached the controller";
    ResetImpactServices();
}
