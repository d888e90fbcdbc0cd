// The front end's services shared by the two threads: the simulation thread steps a body whose
// behaviour reads the player's body, the input bits and the mode flags every step and, after a
// while, takes a killing blow; meanwhile the main thread sets and clears the player's body,
// switches the game's mode and the input bits, and runs its queue. The story's death bookkeeping
// runs once, on the main thread, with the body; the body's registration on its simulation's list is
// read by the main thread under the list's lock while the thread steps.
#include "characters/body/QV_FrontEnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "characters/combat/QV_MotileDeath.h"
#include "characters/support/QV_BodyScene.h"
#include "characters/support/QV_LockedDeferredCalls.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// Reads what the front end shares every step; takes a killing blow on the step Blow.
struct TReadingBehaviour : TMotileBehaviour {
    using TMotileBehaviour::TMotileBehaviour;
    void Process() override {
        ++Steps;
        if (IsPlayerBody(*Owner)) ++AsPlayer;
        Keys |= FrontEndServices().InputKeys.load();
        if (LastingWounds()) ++Wounding;
        if (Steps.load() == Blow) KillingBlow(*Owner);
    }
    std::atomic<int32_t> Steps{0}, AsPlayer{0}, Wounding{0};
    std::atomic<uint32_t> Keys{0};
    int32_t Blow = 150;
};

std::atomic<int32_t> Bookkept{0};
std::atomic<bool> BookkeptOnMain{true};
std::atomic<TMotileDynamics*> BookkeptBody{nullptr};
std::thread::id MainThread;

}  // namespace

TEST(FrontEndThreads, TheSimulationThreadReadsWhatTheMainThreadSets) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TLockedDeferredCalls Locked;
    ResetFrontEndServices();
    MainThread = std::this_thread::get_id();
    FrontEndServices().DeathBookkeepingProc = [](TMotileDynamics& B) {
        ++Bookkept;
        BookkeptBody = &B;
        if (std::this_thread::get_id() != MainThread) BookkeptOnMain = false;
    };
    TBodyScene W(TStepping::ThreadPass);
    W.AddFloor();
    PMotileDynamics B = W.AddStandingBody({0, 0, 0}, 0);
    ASSERT_NE(B, nullptr);
    auto Owned = std::make_unique<TReadingBehaviour>(B);
    TReadingBehaviour& R = *Owned;
    B->Behaviour = std::move(Owned);
    ASSERT_TRUE(W.Thread->Start());
    int32_t Listed = 0;
    for (int32_t Frame = 0; Frame < 5000 && (Bookkept.load() == 0 || R.Steps.load() < 200); ++Frame) {
        SetPlayerBody(Frame % 2 ? B : nullptr);
        SetGameModeFlags(Frame % 3 == 0, true);
        FrontEndServices().InputKeys.fetch_xor(IK_OrbitHeld);
        FrontEndServices().InputKeys.fetch_or(IK_CursorLookHeld);
        {
            std::scoped_lock Lock(SimLocks().SimNodeLock);
            Listed = int32_t(std::count(W.Sim->SimMotiles.begin(), W.Sim->SimMotiles.end(), B));
        }
        RunPersistentActions(DeferredCalls);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    W.Thread->Stop();
    RunPersistentActions(DeferredCalls);
    SetPlayerBody(nullptr);
    EXPECT_GE(R.Steps.load(), 200);
    EXPECT_GT(R.AsPlayer.load(), 0);
    EXPECT_LT(R.AsPlayer.load(), R.Steps.load());
    EXPECT_EQ(R.Keys.load() & (IK_OrbitHeld | IK_CursorLookHeld), uint32_t(IK_OrbitHeld | IK_CursorLookHeld));
    EXPECT_EQ(Bookkept.load(), 1) << "one death, one bookkeeping";
    EXPECT_TRUE(BookkeptOnMain.load());
    EXPECT_EQ(BookkeptBody.load(), B);
    EXPECT_EQ(Listed, 1) << "the body is on its simulation's list once";
    ResetFrontEndServices();
}
