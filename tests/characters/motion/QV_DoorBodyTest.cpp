// The sample body (t_body.lmc, humanoid.lsq) walking into a hinged door on the floor, stepped by
// the simulation thread's own pass: the door is content read as the game reads it, its leaf made a
// door by the reader's rigid-body class hook. Unlocked, the walker swings it open; locked, it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "characters/motion/QV_MotileRoot.h"
#include "characters/support/QV_BodyScene.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/support/LM_DoorContent.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A door 100 wide and 200 high whose root stands at At: the leaf hangs from its hinge (the root's
// origin) toward -x, shut across the +z way, and swings up to 1.6 rad toward +z. Written by the
// content writer, so it is read as a level's is.
std::vector<uint8_t> DoorContent(const TA3f& At) { return SampleDoorContent(At); }

// The rigid-body chunk's reader and writer, as the game's module start registers them.
class DoorBody : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialisePhysics();
    }
    void TearDown() override {
        FinalisePhysics();
        TCatchSinkTest::TearDown();
    }
};

// The body starts 80 short of the door's plane and walks at it for 5 s (400 steps). A shut door
// is held shut by its own drive unless a character has it in hand (the player's controls set
// Using) or it was just unlocked (it gives). So: unlocked by a signal as the level's levers do, or
// taken in hand and pushed, the door swings open past 0.5 rad from shut and the body's balance
// centre passes 50 beyond the door's plane; locked, even in hand, it
// stays within 0.1 rad of shut and keeps the body's balance centre on its own side.
TEST_F(DoorBody, TheSampleBodyWalkingIntoADoorSwingsItOpenUnlessItIsLocked) {
    const struct {
        const char* Name;
        bool PlacedLocked, Unlock, InHand, Opens;
    } Rows[] = {
        {"unlocked by a signal", true, true, false, true},
        {"taken in hand", false, false, true, true},
        {"locked, taken in hand", true, false, true, false},
        {"locked", true, false, false, false},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        TSampleAnimation Sample;
        ASSERT_TRUE(Sample.Loaded);
        TBodyScene W(TStepping::ThreadPass);
        W.AddFloor();
        PMotileDynamics B = W.AddStandingBody({0, 0, 0}, 0);
        ASSERT_NE(B, nullptr);
        const float Plane = B->BalanceCnt[2] + 80;
        {
            const std::vector<uint8_t> Bytes = DoorContent({50, 0, Plane});
            TLMCReader Reader;
            Reader.FileName = "door.lmc";
            Reader.GetRBDClass = NewDoorBody;
            Reader.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
            std::vector<OwnedNode> Nodes;
            ASSERT_TRUE(Reader.ReadIntoScene(W.Scene, Nodes));
            ASSERT_EQ(Nodes.size(), 1u);
            // The state a level's placement gives the object's root (bit 0: locked).
            Nodes[0]->NodeState = R.PlacedLocked ? 1 : 0;
            W.Add(std::move(Nodes));
        }
        for (int32_t S = 0; S < 20; ++S) W.Step();
        P3DNode Root = nullptr;
        for (const auto& N : W.Scene.ChildList())
            if (N->Name == StrToCStr("door")) Root = N.get();
        ASSERT_NE(Root, nullptr);
        ASSERT_EQ(Root->ChildList().size(), 1u);
        auto* D = dynamic_cast<TRBDDoor*>(Root->ChildList()[0]->PhysObj.get());
        ASSERT_NE(D, nullptr) << "made a door by the class hook";
        ASSERT_TRUE(D->PCState & PS_Initialised);
        ASSERT_TRUE(D->Shut);
        ASSERT_EQ(D->Locked, R.PlacedLocked);
        const float Shut = D->AngBas;
        if (R.Unlock) {
            W.Thread->QueueRequest([D] {
                D->RemoteUnlock();
                return false;
            });
            for (int32_t S = 0; S < 130 && D->Locked; ++S) W.Step();
            ASSERT_FALSE(D->Locked);
        }
        D->Using = R.InHand;
        B->Behaviour = std::make_unique<TMoveAhead>(B, 0u, false);
        float Least = D->AngCur, Reach = B->BalanceCnt[2];
        for (int32_t S = 0; S < 400; ++S) {
            W.Step();
            Least = std::min(Least, D->AngCur);
            Reach = std::max(Reach, B->BalanceCnt[2]);
        }
        std::printf("%s: door opened to %.3f (shut %.3f), the body reached %.1f of the plane at %.1f\n", R.Name, Least, Shut, Reach,
                    Plane);
        if (R.Opens) {
            EXPECT_LT(Least, Shut - 0.5f) << "the body did not swing it open";
            EXPECT_FALSE(D->Shut);
            EXPECT_GT(Reach, Plane + 50) << "the body did not walk through";
        } else {
            EXPECT_GT(Least, Shut - 0.1f) << "a locked door gave";
            EXPECT_TRUE(D->Shut);
            EXPECT_TRUE(D->Locked);
            EXPECT_LT(Reach, Plane) << "the body went through a locked door";
        }
    }
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

}  // namespace
