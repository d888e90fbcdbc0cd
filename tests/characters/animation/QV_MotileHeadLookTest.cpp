// The head's look on the sample body (t_body.lmc, humanoid.lsq) standing on t_floor.lmc, each step
// one step of its simulation (whose root step evaluates the pose): told to look somewhere, or at
// another character, the head turns by pi / 100 a step and stops 0.32 pi from the front.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "characters/animation/QV_MotilePose.h"
#include "characters/support/QV_BodyScene.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

PMotileDynamics Standing(TBodyScene& W, const TA3f& At) {
    PMotileDynamics B = W.AddBody(At, 0, NoBrain);
    if (!B) return nullptr;
    B->MStatus = MS_Standing;
    B->AnimActive = true;
    B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
    return B;
}

}  // namespace

TEST(MotileHeadLook, TheYawSaturatesAfterTheRightNumberOfSteps) {
    constexpr float Pi = std::numbers::pi_v<float>, Step = Pi / 100, Limit = 0.32f * Pi;
    struct TRow {
        const char* Name;
        TA3f Look;          // LookDir, world
        bool AtTheOther;    // looks at the second body, 400 along x
        int32_t Steps;
        float Yaw;          // |HeadYaw| after them
    } Rows[] = {
        {"ahead", {0, 0, 1}, false, 40, 0},
        {"behind, one step short", {0, 0, -1}, false, 31, 31 * Step},
        {"behind, at the limit", {0, 0, -1}, false, 32, Limit},
        {"behind, long after", {0, 0, -1}, false, 60, Limit},
        {"at a character to the side, one step short", {0, 0, 1}, true, 31, 31 * Step},
        {"at a character to the side", {0, 0, 1}, true, 45, Limit},
    };
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        W.AddFloor();
        PMotileDynamics B = Standing(W, {0, 0, 0});
        PMotileDynamics Other = Standing(W, {400, 0, 0});
        ASSERT_TRUE(B && Other);
        for (int32_t S = 0; S < 10; ++S) W.Step();
        ASSERT_EQ(B->HeadPart != nullptr, true);
        B->HeadYaw = 0;
        B->LookDir = R.Look;
        if (R.AtTheOther) B->Traits.CharFocus = Other;
        float Last = 0;
        for (int32_t S = 0; S < R.Steps; ++S) {
            W.Step();
            ASSERT_EQ(B->MStatus & 0x0AC0, 0u) << "a body that looks about";
            EXPECT_LE(std::fabs(B->HeadYaw - Last), Step + 1e-5f) << "step " << S;
            Last = B->HeadYaw;
        }
        EXPECT_NEAR(std::fabs(B->HeadYaw), R.Yaw, 1e-4f);
        if (R.AtTheOther) {
            // Toward the other: the side a look along +x turns to.
            TMotileDynamics Probe;
            TA4x3f M = IdentityMat4x3;
            GetHeadRotation(Probe, M, {1, 0, 0});
            EXPECT_GT(B->HeadYaw * Probe.HeadYaw, 0);
        }
    }
}
