// The player's behaviour on the real simulation thread while the main thread moves the cursor,
// presses keys and buttons, turns the camera and the cursor-look yaw and takes back the camera's
// pulls: everything the two threads share goes through the player feed's lock.
#include "characters/player/QV_PlayerBehaviour.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>

#include "characters/body/QV_FrontEnd.h"
#include "characters/support/QV_Duel.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

class TCountedPlayer : public TPlayerBehaviour {
public:
    using TPlayerBehaviour::TPlayerBehaviour;
    void Process() override {
        TPlayerBehaviour::Process();
        ++Steps;
        if (In.CombatMode) ++CombatSteps;
    }
    std::atomic<int32_t> Steps{0}, CombatSteps{0};
};

// A camera at Eye looking down at the origin from behind (-z), its controller's yaw Yaw.
TPlayerCamera Camera(float Yaw) {
    TPlayerCamera C;
    C.Mat = {TA3f{-1, 0, 0}, TA3f{0, 0.8f, 0.6f}, TA3f{0, 0.6f, -0.8f}, TA3f{0, 600, -800}};
    C.ProjX = 1.5f, C.ProjY = 2;
    C.ViewSize = {800, 600};
    C.Yaw = Yaw;
    C.Valid = true;
    return C;
}

}  // namespace

TEST(PlayerBehaviourThreads, TheMainThreadFeedsTheSimulationThread) {
    ResetFrontEndServices();
    FrontEndServices().CamFollow = true;
    // The player and a hostile dummy 400 ahead, facing it.
    TDuel D(400, std::numbers::pi_v<float>);
    ASSERT_TRUE(D.Sample.Loaded);
    ASSERT_TRUE(D.B && D.Dummy);
    PMotileDynamics B = D.B;
    TBodyScene& W = D.W;
    TPlayerFeed Feed;
    auto Owned = std::make_unique<TCountedPlayer>(B, &Feed);
    TCountedPlayer& P = *Owned;
    B->Behaviour = std::move(Owned);
    ASSERT_TRUE(W.Thread->Start());
    int32_t Pulls = 0;
    for (int32_t Frame = 0; Frame < 5000 && P.Steps.load() < 300; ++Frame) {
        TPlayerInput In;
        In.CombatMode = Frame % 7 != 0;
        In.Cursor = {400 + int32_t(200 * std::sin(0.05f * float(Frame))), 300};
        In.Keys = (Frame / 20) % 2 ? uint32_t(PI_Left) : 0u;
        In.Buttons = (Frame / 30) % 3 == 1 ? uint32_t(PB_Right) : 0u;
        Feed.PublishInput(In);
        Feed.PublishCamera(Camera(0.02f * float(Frame % 100) - 1));
        if (Frame % 11 == 0) Feed.RequestTgtYaw(0.01f * float(Frame % 300));
        TCameraPull Pull;
        if (Feed.TakeCameraPull(Pull)) {
            ++Pulls;
            EXPECT_TRUE(std::isfinite(Pull.TgtYaw));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    W.Thread->Stop();
    EXPECT_GE(P.Steps.load(), 300);
    EXPECT_GT(P.CombatSteps.load(), 0);
    EXPECT_GT(Pulls, 0) << "the camera, turned away, was pulled back behind the player";
    EXPECT_TRUE(std::isfinite(B->Motor.InputDir[0]) && std::isfinite(B->Motor.InputDir[2]));
    ResetFrontEndServices();
}
