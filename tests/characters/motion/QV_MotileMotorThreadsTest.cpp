// A body's sequence action: queued once by the root step on the simulation thread, run by the main
// thread's deferred-call queue while the thread goes on stepping; a body destroyed with its action
// still queued takes the action with it.
#include "characters/motion/QV_MotileMotor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/support/QV_BodyScene.h"
#include "characters/support/QV_LockedDeferredCalls.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

struct TActionHooks : TMotorHooks {
    std::atomic<int32_t> Actions{0};
    std::atomic<bool> OnMain{true};
    std::thread::id Main = std::this_thread::get_id();
    void SequenceAction(TMotileDynamics&) override {
        ++Actions;
        if (std::this_thread::get_id() != Main) OnMain = false;
    }
};

// Holds the sequence past 60 % as the pose evaluation would leave it: the behaviour runs on the
// simulation thread just before the motor state reads the progress.
struct TPastSixty : TMotileBehaviour {
    using TMotileBehaviour::TMotileBehaviour;
    void Process() override { Owner->Anim.AnimProg = 0.7f; }
};

// A standing sample body on the floor, settled for ten steps, that has just begun the hand switch
// whose action is queued at 60 %; null when the body or the sequence could not be set up.
PMotileDynamics SwitchingHands(TBodyScene& W, TActionHooks& H) {
    W.AddFloor();
    PMotileDynamics B = W.AddBody({0, 0, 0});
    if (!B) return nullptr;
    B->MStatus = MS_Standing;
    B->AnimActive = true;
    B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
    B->Motor.Hooks = &H;
    for (int32_t S = 0; S < 10; ++S) W.Step();
    B->Behaviour = std::make_unique<TPastSixty>(B);
    return PlayBodySequence(*B, SEQ_SwitchHands, 0, true) ? B : nullptr;
}

}  // namespace

TEST(MotileMotorThreads, SequenceActionRunsOnTheMainThreadOnce) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TLockedDeferredCalls Locked;
    TActionHooks H;
    TBodyScene W(TStepping::ThreadPass);
    PMotileDynamics B = SwitchingHands(W, H);
    ASSERT_NE(B, nullptr);
    ASSERT_TRUE(W.Thread->Start());
    // The main thread runs its queue as its frames would, while the thread steps the body.
    // Bounded by time, not by frames: 2,000 frames of 1 ms can come to fewer than the thread's 200
    // steps of 12 ms on a busy machine.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((H.Actions.load() == 0 || W.Thread->StepsRun.load() < 200) && std::chrono::steady_clock::now() < Deadline) {
        RunPersistentActions(DeferredCalls);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    W.Thread->Stop();
    RunPersistentActions(DeferredCalls);
    EXPECT_GE(W.Thread->StepsRun.load(), 200);
    EXPECT_EQ(H.Actions.load(), 1) << "queued once for the one playing of the sequence";
    EXPECT_TRUE(H.OnMain.load());
}

TEST(MotileMotorThreads, DestroyedBodyTakesItsQueuedActionWithIt) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TLockedDeferredCalls Locked;
    TActionHooks H;
    const int32_t Before = PersistentActionCount(DeferredCalls);
    {
        TBodyScene W(TStepping::ThreadPass);
        PMotileDynamics B = SwitchingHands(W, H);
        ASSERT_NE(B, nullptr);
        ASSERT_TRUE(W.Thread->Start());
        for (int32_t Wait = 0; Wait < 5000 && PersistentActionCount(DeferredCalls) == Before; ++Wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        W.Thread->Stop();
        ASSERT_EQ(PersistentActionCount(DeferredCalls), Before + 1) << "the step queued the action";
    }
    EXPECT_EQ(PersistentActionCount(DeferredCalls), Before) << "the body's action went with it";
    RunPersistentActions(DeferredCalls);
    EXPECT_EQ(H.Actions.load(), 0);
}
