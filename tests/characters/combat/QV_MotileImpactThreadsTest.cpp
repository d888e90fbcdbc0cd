// The blows' services shared by the two threads: the simulation thread steps a swordsman (the
// player's body) swinging again and again at a dummy, dealing blows that rumble the pad, while the
// main thread installs and takes away the pad's rumble and the camera's shake, and runs its deferred
// calls, which paint the blood the blows leave on a hood under the dummy's head.
#include "characters/combat/QV_MotileImpact.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "characters/body/QV_FrontEnd.h"
#include "characters/combat/QV_MotileAttack.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/support/QV_BodyScene.h"
#include "characters/support/QV_ItemBlocks.h"
#include "characters/support/QV_LockedDeferredCalls.h"
#include "core/maths/LM_Random.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "render/support/LM_PickScene.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

std::atomic<int32_t> Rumbles{0};

// Swings the rising swing (sequence 7) whenever the body stands idle; the dummy ahead is kept
// fresh (stamina) so that it stands and takes blow after blow.
struct TSwinging : TMotileBehaviour {
    TSwinging(PMotileDynamics Me, PMotileDynamics Dummy, uint32_t Seed) : TMotileBehaviour(Me), Dummy(Dummy), Seed(Seed) {}
    void Process() override {
        Dummy->Stamina = Dummy->MaxStamina = 0.25f;
        if (Owner->CSeq != SEQ_Idle || ++Idle < 40) return;
        Idle = 0;
        SetRandomSeed(Seed);
        AttackRtL(*Owner, false);
        ++Swings;
    }
    PMotileDynamics Dummy;
    uint32_t Seed;
    int32_t Idle = 0;
    std::atomic<int32_t> Swings{0};
};

}  // namespace

TEST(MotileImpactThreads, BlowsDealtWhileTheMainThreadInstallsTheServices) {
    TLockedDeferredCalls Locked;
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    ResetImpactServices();
    TItemBlocks Items;
    TBodyScene W(TStepping::ThreadPass);
    W.AddFloor();
    PMotileDynamics A = W.AddBody({0, 0, 0}), D = W.AddBody({0, 0, 90});
    ASSERT_TRUE(A && D);
    for (PMotileDynamics X : {A, D}) {
        X->MStatus = MS_Standing;
        X->AnimActive = true;
        X->CSeq = X->ChangeSeq = X->IdlePose = SEQ_Idle;
    }
    for (int32_t S = 0; S < 20; ++S) W.Step();
    TMotilePart& Great = AddItemBody(W, Items, GreatSwordModel, {200, 100, 0});
    W.Step();
    ASSERT_TRUE(TakeWeapon(*A, Great));
    for (int32_t S = 0; S < 40; ++S) W.Step();
    uint32_t Seed = 1;
    for (;; ++Seed) {
        SetRandomSeed(Seed);
        if (RandomI(3) == 2) break;
    }
    // The dummy's hood: a mesh under its head's node.
    ASSERT_TRUE(D->HeadPart && D->HeadPart->CObj);
    auto* Hood = static_cast<TMesh*>(D->HeadPart->CObj->AddChild(MakeSoupMesh(PickBoxSoup({-20, -20, -20}, {20, 20, 20}))));
    Hood->Updatematrices();
    RunPersistentActions(DeferredCalls);
    A->Motor.Opponent = D;
    auto Owned = std::make_unique<TSwinging>(A, D, Seed);
    TSwinging& B = *Owned;
    A->Behaviour = std::move(Owned);
    SetPlayerBody(A);
    ASSERT_TRUE(W.Thread->Start());
    const auto Rumble = [](float) { ++Rumbles; };
    const auto Shake = [](const TA3f&, float) {};
    // Frames of at least 1 ms until four swings, a rumble and the blood are seen. One blow of the
    // first four swings lands, and the frame it lands in may be one without the rumble: the swinger
    // goes on swinging (its fourth swing ends with its arms tangled, and it frees them first), so a
    // later blow rumbles.
    for (int32_t Frame = 0; Frame < 20000 && (B.Swings.load() < 4 || Rumbles.load() == 0 || Hood->BloodBuf.empty()); ++Frame) {
        ImpactServices().PadRumble = Frame % 10 == 9 ? nullptr : +Rumble;
        ImpactServices().CameraShake = Frame % 2 ? +Shake : nullptr;
        RunPersistentActions(DeferredCalls);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    W.Thread->Stop();
    RunPersistentActions(DeferredCalls);
    SetPlayerBody(nullptr);
    std::printf("%d swings, %d blows dealt, %d rumbles\n", B.Swings.load(), A->Hit.BlowsDealt, Rumbles.load());
    EXPECT_GE(B.Swings.load(), 4);
    EXPECT_GT(A->Hit.BlowsDealt, 0);
    EXPECT_GT(Rumbles.load(), 0) << "the player's blows rumble the pad";
    EXPECT_FALSE(Hood->BloodBuf.empty()) << "the main thread painted the hood";
    ResetImpactServices();
}
