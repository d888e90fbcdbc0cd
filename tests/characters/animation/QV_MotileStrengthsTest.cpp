// The strengths a body's parts get once the whole sample body (t_body.lmc, humanoid.lsq) has joined
// its simulation, for bodies whose records decompose them by 0, a half and all the way: beside the
// balance part the shoulders are 1.25 times as strong and their arms 1.5 times, the part on the
// mid-line there is the head (a quarter of the balance part's strength and a fortieth of the pull
// gain as stiffness, both less the more the body has decomposed), and the shins above the feet a
// quarter as strong.
#include <gtest/gtest.h>

#include <vector>

#include "characters/body/QV_CharacterRecord.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/animation/QV_MotileInit.h"
#include "characters/support/QV_BodyScene.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

PMotilePart PartOfNode(const T3DNode& N) { return dynamic_cast<PMotilePart>(N.PhysObj.get()); }

}  // namespace

TEST(MotileStrengths, ShouldersArmsHeadAndShinsOfTheJoinedBody) {
    struct TCase {
        const char* Name;
        float Decomp;     // from the record; -1: no record
        float HeadPull;   // the head's strength over the balance part's
        float HeadStiff;  // the head's stiffness over the pull gain
    };
    const TCase Cases[] = {
        {"no record", -1, 0.25f, 0.025f},
        {"a living body", 0, 0.25f, 0.025f},
        {"half decomposed", 0.5f, 0.25f * 0.55f, 0.0125f},
        {"all decomposed", 1, 0.025f, 0},
    };
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    const float Gain = MotileConstants().PullGain;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TBodyScene W;
        W.AddFloor();
        PMotileDynamics B = W.AddBody({0, 0, 0});
        ASSERT_NE(B, nullptr);
        if (C.Decomp >= 0) {
            auto* R = new TMotileCharacter;
            R->Voice = StrToCStr("HM07");
            R->Decomp = C.Decomp;
            B->SetCharacter(R);
        }
        W.Sim->ApplySectorRequests();   // joined; not stepped yet (the root step sets the shins' own)
        ASSERT_TRUE(B->PCState & PS_Initialised);
        // Every part joins at half the body's scale.
        const float Joined = 0.5f * B->Scale;
        PMotilePart Torso = nullptr;
        for (PMotilePart P : B->Part)
            if (!P->BlncPt.empty()) Torso = P;
        ASSERT_NE(Torso, nullptr);
        int32_t Shoulders = 0;
        PMotilePart Head = nullptr;
        for (const auto& N : Torso->CObj->ChildList()) {
            const PMotilePart S = PartOfNode(*N);
            if (!S) continue;
            if (std::fabs(N->LclMat[3][0]) >= 1) {
                ++Shoulders;
                EXPECT_FLOAT_EQ(S->Strength, 1.25f * Joined) << CStrToPChar(N->Name);
                PMotilePart Arm = nullptr;
                for (const auto& G : N->ChildList())
                    if ((Arm = PartOfNode(*G))) break;
                ASSERT_NE(Arm, nullptr);
                EXPECT_FLOAT_EQ(Arm->Strength, 1.5f * Joined) << CStrToPChar(Arm->CObj->Name);
            } else {
                Head = S;
            }
        }
        EXPECT_EQ(Shoulders, 2);
        ASSERT_NE(Head, nullptr);
        EXPECT_EQ(B->HeadPart, Head);
        EXPECT_EQ(Head->PartID, uint32_t(PID_Head));
        EXPECT_FLOAT_EQ(Head->Strength, C.HeadPull * Torso->Strength);
        EXPECT_NEAR(Head->WorldOrient, C.HeadStiff * Gain, 1e-6f);
        ASSERT_EQ(B->Feet(), 2);
        for (PMotilePart F : B->Foot) {
            const auto* Shin = dynamic_cast<const TMotilePart*>(F->ParentRB);
            ASSERT_NE(Shin, nullptr);
            EXPECT_FLOAT_EQ(Shin->Strength, 0.25f * Joined) << CStrToPChar(Shin->CObj->Name);
        }
    }
}
