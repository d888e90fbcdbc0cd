// Equipment changed during play: the simulation thread drops and takes a sword and a shield in the
// body's own step, moving their nodes between the hands and the sector, while the main thread draws
// the scene's bodies every frame and its own attempt to equip the stepped body is refused.
#include "characters/combat/QV_MotileEquip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "characters/support/QV_BodyScene.h"
#include "characters/support/QV_ItemBlocks.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// Takes the sword and the shield on its 5th step, gives both back 40 steps later, takes them again
// 40 steps after that, and so on: in the body's step, on the thread that steps it.
struct TJuggler : TMotileBehaviour {
    TJuggler(PMotileDynamics Owner, TMotilePart& Sword, TMotilePart& Shield) : TMotileBehaviour(Owner), Sword(Sword), Shield(Shield) {}
    void Process() override {
        if (++Steps % 40 != 5) return;
        TMotileDynamics& B = *Owner;
        if (B.Weapons == 0) {
            if (AddWeapon(B, Sword, 0) && AcquireWeapon2(B, Sword, 0) && AcquireShield(B, Shield, 1)) ++Takes;
            OnStepper = OnStepper && std::this_thread::get_id() != Main;
        } else {
            UnequipWeapon(B, Sword, 0);
            UnequipShield(B);
            if (B.Weapons == 0 && !B.Shield) ++Drops;
        }
    }
    TMotilePart& Sword;
    TMotilePart& Shield;
    int32_t Steps = 0;
    std::atomic<int32_t> Takes{0}, Drops{0};
    std::atomic<bool> OnStepper{true};
    std::thread::id Main = std::this_thread::get_id();
};

bool Finite(const TMotilePart& P) {
    for (const TA3f& X : P.CrPoint)
        if (!std::isfinite(X[0] + X[1] + X[2])) return false;
    return true;
}

}  // namespace

TEST(MotileEquipThreads, TheSteppingThreadTakesAndDropsItemsWhileTheMainThreadDraws) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TItemBlocks Items;
    TBodyScene W(TStepping::ThreadPass);
    W.AddFloor();
    PMotileDynamics B = W.AddStandingBody({0, 0, 0}, 0);
    ASSERT_NE(B, nullptr);
    TMotilePart& Sword = AddItemBody(W, Items, SwordModel, {150, 5, 0});
    TMotilePart& Shield = AddItemBody(W, Items, ShieldModel, {-150, 5, 0});
    TMotilePart& Torch = AddItemBody(W, Items, TorchModel, {0, 5, 150});
    for (int32_t S = 0; S < 10; ++S) W.Step();
    // From here on only the thread steps: this thread is the game's main thread again.
    ResetSimThreadState();
    auto* J = new TJuggler(B, Sword, Shield);
    B->Behaviour.reset(J);
    ASSERT_TRUE(W.Thread->Start());
    bool Refused = false;
    for (int32_t Frame = 0; Frame < 20000 && (J->Takes.load() < 3 || J->Drops.load() < 3); ++Frame) {
        W.Sim->Update(0);
        // The inventory may not change a body its simulation is stepping on another thread.
        if (!Refused && J->Takes.load() > 0) {
            ClearCaught();
            EXPECT_FALSE(AcquireTorch(*B, Torch, 1));
            int32_t Said = 0;
            for (const TCaught& C : CaughtSoFar())
                if (C.Text.find("itm_torch01") != std::string::npos && C.Text.find("refused") != std::string::npos) ++Said;
            EXPECT_EQ(Said, 1);
            Refused = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    W.Thread->Stop();
    EXPECT_TRUE(Refused);
    EXPECT_GE(J->Takes.load(), 3);
    EXPECT_GE(J->Drops.load(), 3);
    EXPECT_TRUE(J->OnStepper.load());
    EXPECT_EQ(B->Torch, nullptr);
    EXPECT_EQ(Torch.RootRB, &Torch);
    for (const TMotilePart* P : {&Sword, &Shield, &Torch}) EXPECT_TRUE(Finite(*P));
    // Wherever the juggling stopped, the sword's node hangs where its body says it is held.
    EXPECT_EQ(Sword.CObj->Parent, B->Weapons ? B->Hand[0]->CObj : Sword.CObj->Sector);
}
