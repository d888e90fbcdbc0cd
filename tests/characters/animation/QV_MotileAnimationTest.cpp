// The body joined to the animation set: the sample body read from t_body.lmc takes its handles and
// part physics from the skeleton of the humanoid.lsq that mkdata writes, binds the first set's
// table, plays its sequences, and stands in the simulation with them.
#include "characters/animation/QV_MotileAnimation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "characters/support/QV_BodyScene.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"
#include "tools/LMT_AnimSetTools.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// The scene with the body readers registered, then the sample set read as the game reads it (its
// skeleton's body chunks need the readers) and the joining procedure in place.
class MotileAnimation : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        W = std::make_unique<TBodyScene>();
        auto Set = std::make_unique<TMotileAnimSet2>();
        ASSERT_TRUE(Set->Load(WriteLsq(SampleHumanoidSet()), AnimSetEntryName));
        UseMotileAnimSet(std::move(Set));
        InitialiseMotileAnimation();
    }
    void TearDown() override {
        FinaliseMotileAnimation();
        W.reset();
        TCatchSinkTest::TearDown();
    }
    std::map<std::string, int32_t> Handles(T3DNode& Root) {
        std::map<std::string, int32_t> H;
        for (P3DNode N : TBodyScene::AllNodes(Root)) H[CStrToPChar(N->Name)] = N->ObjHandle;
        return H;
    }
    std::unique_ptr<TBodyScene> W;
};

}  // namespace

// Handles from the skeleton are the part table's rows, the part set-up finds the shoulders, hands
// and feet from them, and the body binds "Default".
TEST_F(MotileAnimation, TheSampleBodyTakesItsHandlesFromTheSetsSkeleton) {
    PMotileDynamics B = W->AddBody({0, 0, 0});
    ASSERT_NE(B, nullptr);
    EXPECT_TRUE(CaughtEntries().empty()) << ::testing::PrintToString(CaughtEntries());
    const std::map<std::string, int32_t> FromSet = Handles(*B->CObj);
    AssignHumanoidHandles(*B->CObj);
    EXPECT_EQ(FromSet, Handles(*B->CObj));
    EXPECT_EQ(FromSet.at("thigh_l"), 2);
    EXPECT_EQ(FromSet.at("hand_r"), 18);
    ASSERT_EQ(B->Part.size(), 18u);
    for (size_t I = 0; I < B->Part.size(); ++I) EXPECT_EQ(B->Part[I]->ControllerID, int32_t(I));
    EXPECT_EQ(B->Shoulders, 2);
    ASSERT_NE(B->Hand[0], nullptr);
    ASSERT_NE(B->Hand[1], nullptr);
    EXPECT_EQ(CStrToPChar(B->Hand[0]->CObj->Name), "hand_l");
    EXPECT_EQ(CStrToPChar(B->Hand[1]->CObj->Name), "hand_r");
    // The reference physics came with the handles: the chest's balance points, the shins' anchors.
    EXPECT_EQ(B->Part[8]->BlncPt.size(), 4u);
    EXPECT_EQ(B->Part[2]->BlncAn.size(), 1u);
    EXPECT_EQ(B->Part[5]->BlncAn.size(), 1u);
    ASSERT_NE(B->SeqSet, nullptr);
    EXPECT_EQ(B->SeqSet, &MotileAnimSet().SeqSet.front());
    EXPECT_EQ(CStrToPChar(B->SeqSet->Name), "Default");
    EXPECT_EQ(B->Anim.SeqSet, B->SeqSet);
}

// Playing by number on the bound table: a defined sequence starts (its looping taken from the
// file), the same one again keeps its time unless forced, a number outside the table does nothing.
TEST_F(MotileAnimation, TheBoundBodyPlaysTheSetsSequences) {
    PMotileDynamics B = W->AddBody({0, 0, 0});
    ASSERT_NE(B, nullptr);
    B->CSeq = -1;
    struct {
        const char* Name;
        int32_t Seq;
        bool Force;
        bool Started;
        int32_t CSeq;
        bool Looping;
    } Cases[] = {
        {"idle", SEQ_Idle, false, true, SEQ_Idle, true},
        {"idle again", SEQ_Idle, false, false, SEQ_Idle, true},
        {"idle again, forced", SEQ_Idle, true, true, SEQ_Idle, true},
        {"ready", SEQ_Stagger, false, true, SEQ_Stagger, true},
        {"a number past the table", 99, true, false, SEQ_Stagger, true},
    };
    for (const auto& C : Cases) {
        B->Anim.AnimTime = 33;
        EXPECT_EQ(PlayBodySequence(*B, C.Seq, 0, C.Force), C.Started) << C.Name;
        EXPECT_EQ(B->CSeq, C.CSeq) << C.Name;
        EXPECT_EQ(B->ChangeSeq, C.CSeq) << C.Name;
        EXPECT_EQ(B->Anim.Looping, C.Looping) << C.Name;
        EXPECT_EQ(B->Anim.AnimTime, C.Started ? 0 : 33) << C.Name;
    }
}

// Without a set (no package, no entry) the body still gets handles, in tree order, and a table
// that plays nothing; a body with no node is refused with a message.
TEST_F(MotileAnimation, WithoutTheFileTheBodyIsNumberedAndPlaysNothing) {
    UseMotileAnimSet(std::make_unique<TMotileAnimSet2>());
    PMotileDynamics B = W->AddBody({0, 0, 0});
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->SeqSet, nullptr);
    EXPECT_EQ(B->Part.size(), 18u);
    EXPECT_FALSE(PlayBodySequence(*B, SEQ_Idle, 0, true));
    TMotileDynamics Bare;
    ClearCaught();
    EXPECT_FALSE(Bare.InitAnimSet());
    EXPECT_FALSE(CaughtEntries().empty());
}
