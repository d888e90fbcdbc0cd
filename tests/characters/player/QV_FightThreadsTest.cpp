// The player's fight on the scene's own simulation thread while the main thread does a frame's work
// for it: publishes the input sample (the button held through strikes, the cursor swaying over the
// dummy), publishes the game camera turning away from behind the player, takes back the camera's
// pulls and the cursor's release, and places the bodies for drawing. Everything the two threads
// share goes through the input sample's lock, the input words, the player feed's lock and the
// simulation's node lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "characters/support/QV_FightScene.h"
#include "core/maths/LM_Random.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// The player's behaviour, counting its steps and the strikes it starts (simulation thread; read
// by the main thread once the thread has stopped, or atomically while it runs).
class TCountingPlayer : public TPlayerBehaviour {
public:
    using TPlayerBehaviour::TPlayerBehaviour;
    void Process() override {
        TPlayerBehaviour::Process();
        Steps.fetch_add(1);
        const bool Attacking = Owner->MStatus == MS_Attacking;
        if (Attacking && !WasAttacking) Strikes.fetch_add(1);
        WasAttacking = Attacking;
    }
    std::atomic<int32_t> Steps{0}, Strikes{0};
    bool WasAttacking = false;
};

}  // namespace

TEST(FightThreads, TheMainThreadDrivesThePlayerWhileTheSimulationThreadStepsTheFight) {
    SetRandomSeed(11);
    TPlayerFight F(110);
    ASSERT_TRUE(F.Ready);
    FrontEndServices().CamFollow = true;
    auto Owned = std::make_unique<TCountingPlayer>(F.Player, &F.Feed);
    TCountingPlayer& P = *Owned;
    F.Player->Behaviour = std::move(Owned);
    F.Brain = &P;
    TBodyScene& W = F.A.W;
    const uint32_t DealtBefore = uint32_t(F.Player->Hit.BlowsDealt);
    ASSERT_TRUE(W.Thread->Start());

    constexpr int32_t Target = 900;
    int32_t Frames = 0, Pulls = 0;
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (P.Steps.load() < Target && std::chrono::steady_clock::now() < End) {
        // The script by the player's steps: the button held for 70 of every 150, the cursor swaying.
        const int32_t S = P.Steps.load();
        const uint32_t Buttons = S % 150 >= 40 && S % 150 < 110 ? uint32_t(IB_Left) : 0u;
        const int32_t Dx = int32_t(std::lround(60 * std::sin(0.05f * float(Frames))));
        PublishInputSample(FightSample(S % 300 < 20 ? uint32_t(IK_Forward) : 0u, Buttons, {F.OnDummy[0] + Dx, F.OnDummy[1]}));
        // The camera turned away from behind the player and back.
        TPlayerCamera Cam = FightCamera();
        Cam.Yaw = 0.8f * std::sin(0.02f * float(Frames));
        F.Feed.PublishCamera(Cam);
        TCameraPull Pull;
        if (F.Feed.TakeCameraPull(Pull)) {
            ++Pulls;
            EXPECT_TRUE(std::isfinite(Pull.TgtYaw));
        }
        F.Feed.TakeCursorRelease();
        // The frame's drawing places the bodies between their last two steps.
        W.Sim->Update(W.Sim->SimTime.load());
        ++Frames;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    W.Thread->Stop();

    std::printf("%d player steps in %d frames: %d strikes, %d blows dealt, %d camera pulls\n", P.Steps.load(), Frames,
                P.Strikes.load(), F.Player->Hit.BlowsDealt - int32_t(DealtBefore), Pulls);
    EXPECT_GE(P.Steps.load(), Target);
    EXPECT_GE(P.Strikes.load(), 2) << "the held button struck";
    EXPECT_GT(Pulls, 0) << "the camera turned away was pulled back behind the player";
    EXPECT_EQ(F.Player->MStatus & (MS_Limp | MS_Dying | MS_Dead), 0u);
    for (PMotilePart Part : F.Player->Part)
        for (const TA3f& Pt : Part->CrPoint) EXPECT_TRUE(std::isfinite(Pt[0] + Pt[1] + Pt[2]));
}
