// The sample body (t_body.lmc, humanoid.lsq as mkdata writes them) on t_floor.lmc, stepped by the
// simulation thread's own pass, moving in each gait with each kind of weapon in hand: the short
// sword and the two-handed sword of the sample items' database, taken into the hand as the
// inventory takes them and with the animation set the equipment picks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "characters/combat/QV_MotileEquip.h"
#include "characters/motion/QV_MotileLoco.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/motion/QV_MotileRoot.h"
#include "characters/support/QV_BodyScene.h"
#include "characters/support/QV_ItemBlocks.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

}  // namespace

// Walking, running and sprinting for 3 simulated seconds each (250 steps of 12 ms), empty-handed,
// with the short sword, with the two-handed sword, and with the two-handed sword in combat (held in
// both hands): the body never loses control (control balance at least 0.85, in the locomotion state
// from the third step), keeps its weapon in its hand, and its balance centre ends ahead (walking at
// least 150, running and sprinting 300) and near the line; its cycle clock runs through the gait's
// cycle some 3.5 times (a walk at half its rate went 204 ahead with 6 landings instead of 8). Walking out of combat it carries the
// two-handed sword on its shoulder (the walking grip): the sword's shoulder link ends within 15 of
// the shoulder. With the run's heel kicked up behind, every running row lost control within 60
// steps: the swinging foot hung more than 50 behind the pelvis while the planted one was carried
// back, their centre more than 60 behind the balance centre. Sprinting once fell in one to three of
// the four rows depending on how long the body had stood first, so every row starts both at once
// and after 60 more steps standing.
TEST(MotileGait, TheSampleBodyWalksAndRunsWithEveryWeaponWithoutFalling) {
    const struct {
        const char* Gait;
        uint32_t Bits;
        float Ahead;
        float Cycles;             // of the gait's cycle clock in the 250 steps (two landings each), within 0.2
    } Gaits[] = {{"walking", 0, 150, 3.6f}, {"running", MV_Run, 300, 3.45f}, {"sprinting", MV_Run | MV_Sprint, 300, 3.6f}};
    const struct {
        const char* Name;
        const TItemModel* Item;
        bool Combat;
    } Holds[] = {
        {"empty-handed", nullptr, false},
        {"with the sword", &SwordModel, false},
        {"with the two-handed sword", &GreatSwordModel, false},
        {"in combat with the two-handed sword", &GreatSwordModel, true},
    };
    for (const int32_t Stand : {0, 60})
    for (const auto& G : Gaits)
        for (const auto& R : Holds) {
            SCOPED_TRACE(std::string(G.Gait) + " " + R.Name + " after standing " + std::to_string(Stand) + " more steps");
            TSampleAnimation Sample;
            ASSERT_TRUE(Sample.Loaded);
            TItemBlocks Items;
            TBodyScene W(TStepping::ThreadPass);
            W.AddFloor();
            PMotileDynamics B = W.AddStandingBody({0, 0, 0}, 20);
            ASSERT_NE(B, nullptr);
            TMotilePart* Held = nullptr;
            if (R.Item) {
                Held = &AddItemBody(W, Items, *R.Item, {200, 100, 0});
                W.Step();
                ASSERT_TRUE(AddWeapon(*B, *Held, 0) && AcquireWeapon2(*B, *Held, 0));
                SelectAnimSet2(*B);
                for (int32_t S = 0; S < 20; ++S) W.Step();
            }
            for (int32_t S = 0; S < Stand; ++S) W.Step();
            const TA3f Start = B->BalanceCnt;
            B->Behaviour = std::make_unique<TMoveAhead>(B, G.Bits, R.Combat);
            float Least = 1;
            int32_t Lost = -1;   // the step it lost control, if it did
            // The cycle clock, unwound: how many times the walk's cycle ran.
            const TMCSeqData* Walk = B->SeqSet ? B->SeqSet->Seq[SEQ_Walk] : nullptr;
            ASSERT_TRUE(Walk && !Walk->KFT.empty());
            const float Cycle = Walk->KFT.back();
            float Clock = 0, Was = B->MoveAnimTime;
            for (int32_t Step = 0; Step < 250 && Lost < 0; ++Step) {
                W.Step();
                if (Step > 0) Clock += B->MoveAnimTime - Was + (B->MoveAnimTime < Was ? Cycle : 0);
                Was = B->MoveAnimTime;
                Least = std::min(Least, B->CBalance);
                if ((B->MStatus & MS_Limp) || B->CBalance < 0.85f || (Step > 2 && B->MStatus != MS_Locomotion)) Lost = Step;
            }
            EXPECT_EQ(Lost, -1) << "state " << std::hex << B->MStatus << std::dec << ", control balance " << B->CBalance;
            const float Ahead = B->BalanceCnt[2] - Start[2], Across = std::fabs(B->BalanceCnt[0] - Start[0]);
            std::printf("%s %s (stood %d more): %.0f ahead, %.1f across, rate %.2f, %.2f cycles, control balance at least %.2f\n",
                        G.Gait, R.Name, Stand, Ahead, Across, B->Motor.MoveRate, Clock / Cycle, Least);
            EXPECT_GE(Ahead, G.Ahead);
            EXPECT_NEAR(Clock / Cycle, G.Cycles, 0.2f) << "the gait's cycle runs at its rate";
            EXPECT_LE(Across, std::max(40.0f, 0.05f * Ahead));
            if (Held) {
                EXPECT_EQ(B->WeaponA[0], Held);
                EXPECT_EQ(Held->RootRB, B) << "still in the body's tree";
            }
            if (R.Item == &GreatSwordModel && G.Bits == 0 && !R.Combat) {
                EXPECT_EQ(B->CurWpnGrip, 2);
                if (B->CurWpnGrip != 2 || B->WpnGrpLnk[2] < 0) continue;
                const TRBLink& L = Held->Link[size_t(B->WpnGrpLnk[2])];
                const float Gap = std::sqrt(DistSqVec3(TetraPoint(Held->CrPoint, L.LCs), TetraPoint(L.RBody->CrPoint, L.RCs)));
                std::printf("  the sword's shoulder link: %.1f\n", Gap);
                EXPECT_LE(Gap, 15);
            }
        }
}
