// Pose evaluation: the key interval before, inside and after a sequence's keys, looping or not,
// with a delayed start and with key times of 0; a new sequence starting from the stored posture
// of the sample body bound to humanoid.lsq; the head's yaw held to its limit and its step; the
// stumble weight.
#include "characters/animation/QV_MotilePose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/support/QV_BodyScene.h"
#include "core/maths/LM_Matrices.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

TMCSeqData Sequence(std::vector<float> Times, bool Loop) {
    TMCSeqData Q;
    Q.nKF = int32_t(Times.size());
    Q.Flags = Loop ? uint32_t(SQ_Loop) : 0u;
    Q.KFT = std::move(Times);
    Q.KPos.resize(Q.KFT.size());
    Q.KF.assign(Q.KFT.size(), std::vector<TSeqNodeKF>(1));
    return Q;
}

// The same rotation, whichever sign.
float QuatGap(const TA4f& A, const TA4f& B) {
    const float D = std::fabs(A[0] * B[0] + A[1] * B[1] + A[2] * B[2] + A[3] * B[3]);
    return 1 - std::min(D, 1.0f);
}

}  // namespace

TEST(MotilePose, KeyIntervals) {
    const TMCSeqData Loop = Sequence({10, 20, 40}, true), Once = Sequence({10, 20, 40}, false);
    const TMCSeqData ZeroFirst = Sequence({0, 20}, true), ZeroOnly = Sequence({0}, true), None = Sequence({}, true);
    struct {
        const char* Name;
        const TMCSeqData* Q;
        float Time, Delay;
        bool Kinematic;
        bool Valid;
        int32_t A, S;
        float F, Prog;
    } Cases[] = {
        {"blend-in, looping: from the last key", &Loop, 5, 0, false, true, 2, 0, 0.5f, 0.125f},
        {"blend-in, once: from the first key", &Once, 5, 0, false, true, 0, 0, 0.5f, 0.125f},
        {"blend-in over the delay too", &Loop, 5, 10, false, true, 2, 0, 0.25f, -0.125f},
        {"between the first keys", &Loop, 15, 0, false, true, 0, 1, 0.5f, 0.375f},
        {"between the last keys", &Once, 30, 0, false, true, 1, 2, 0.5f, 0.75f},
        {"on a key", &Once, 20, 0, false, true, 0, 1, 1, 0.5f},
        {"past the end, looping: back to the first key over its time", &Loop, 45, 0, false, true, 2, 0, 0.5f, 1.125f},
        {"past the end, once: the last key held", &Once, 45, 0, false, true, 2, 2, 0, 1.125f},
        {"a first key at 0, past the end: no progress", &ZeroFirst, 25, 0, false, true, 1, 0, 0, 1.25f},
        {"a first key at 0, at the start", &ZeroFirst, 0, 0, false, true, 1, 0, 0, 0},
        {"one key at 0", &ZeroOnly, 5, 0, false, true, 0, 0, 0, 0},
        {"no keys", &None, 5, 0, false, false, 0, 0, 0, 0},
        {"kinematic: blend-in over the delay", &Loop, 5, 10, true, true, 2, 0, 0.25f, 0.125f},
        {"kinematic: past the end", &Once, 45, 0, true, true, 2, 0, 0.5f, 1.125f},
        {"kinematic: one key at 0", &ZeroOnly, 0, 0, true, true, 0, 0, 0, 0},
    };
    for (const auto& C : Cases) {
        TKeyInterval I;
        const bool Valid = C.Kinematic ? KeyIntervalKinematic(*C.Q, C.Time, C.Delay, I) : KeyInterval(*C.Q, C.Time, C.Delay, I);
        ASSERT_EQ(Valid, C.Valid) << C.Name;
        if (!Valid) continue;
        EXPECT_EQ(I.A, C.A) << C.Name;
        EXPECT_EQ(I.S, C.S) << C.Name;
        EXPECT_NEAR(I.F, C.F, 1e-6f) << C.Name;
        EXPECT_NEAR(I.Prog, C.Prog, 1e-6f) << C.Name;
        EXPECT_TRUE(std::isfinite(I.F) && std::isfinite(I.Prog)) << C.Name;
    }
}

// A head told to look somewhere turns toward it by at most pi / 100 a step and no further from the
// front than 0.4 pi x 0.8; a dying body's head comes back toward the front.
TEST(MotilePose, TheHeadsYawSaturatesAtItsLimit) {
    constexpr float Pi = std::numbers::pi_v<float>, Step = Pi / 100, Limit = 0.32f * Pi;
    struct {
        const char* Name;
        TA3f Look;
        int32_t Steps;
        float Yaw;
    } Cases[] = {
        {"behind, one step short", {0, 0, -1}, 31, 31 * Step},
        {"behind, at the limit", {0, 0, -1}, 32, Limit},
        {"behind, long after", {0, 0, -1}, 80, Limit},
        {"to the side", {1, 0, 0}, 40, Limit},
        {"to the other side", {-1, 0, 0}, 40, -Limit},
        {"a little aside", {std::sin(0.1f), 0, std::cos(0.1f)}, 2, 2 * Step},
        {"a little aside, reached", {std::sin(0.1f), 0, std::cos(0.1f)}, 3, 0.08f},
        {"ahead", {0, 0, 1}, 5, 0},
    };
    for (const auto& C : Cases) {
        TMotileDynamics B;
        TA4x3f M = IdentityMat4x3;
        for (int32_t I = 0; I < C.Steps; ++I) GetHeadRotation(B, M, C.Look);
        EXPECT_NEAR(B.HeadYaw, C.Yaw, 1e-5f) << C.Name;
        TA3x3f R;
        EulerToMat3x3(R, 0, C.Yaw, 0.1f * C.Yaw);
        for (int K = 0; K < 3; ++K)
            for (int J = 0; J < 3; ++J) EXPECT_NEAR(M[size_t(K)][size_t(J)], R[size_t(K)][size_t(J)], 1e-5f) << C.Name;
    }
    TMotileDynamics Dying;
    Dying.HeadYaw = 1;
    Dying.MStatus = MS_Dying;
    TA4x3f M = IdentityMat4x3;
    GetHeadRotation(Dying, M, {0, 0, -1});
    TA3x3f R;
    EulerToMat3x3(R, 0, 0.09f, 0.009f);
    EXPECT_NEAR(M[2][0], R[2][0], 1e-6f);
}

TEST(MotilePose, StumbleWeight) {
    struct {
        float Stability, Base, Weight;
    } Cases[] = {{1, 1, 0}, {0.95f, 1, 0}, {0.5f, 1, 1 - 0.0625f}, {0, 1, 1}, {0.5f, 0, 0}};
    for (const auto& C : Cases) {
        TMotileDynamics B;
        B.Stability = C.Stability;
        B.BaseStability = C.Base;
        EXPECT_NEAR(StumbleWeight(B), C.Weight, 1e-6f) << C.Stability << " of " << C.Base;
    }
}

// The sample body bound to humanoid.lsq, standing in its simulation: a sequence started with
// PlaySequence begins from the posture stored as it started (the legs as animated, the upper body
// as simulated), reaches its first key at that key's time, and is half way between at half the
// time.
TEST(MotilePose, ANewSequenceStartsFromTheStoredPosture) {
    TBodyScene W;
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    W.AddFloor();
    PMotileDynamics B = W.AddBody({0, 0, 0});
    ASSERT_NE(B, nullptr);
    W.Step();
    B->MStatus = MS_Standing;
    B->Stability = B->BaseStability;   // steady: no stumble pose mixed in
    // A posture of its own: every part turned a little about a different axis.
    for (PMotilePart P : B->Part) {
        TA4f Q;
        AxisAngleToQuat({1, float(P->ControllerID), 2}, Q, 0.3f);
        P->AnimQ = Q;
    }
    const TMCSeqData* Ready = B->SeqSet->Sequence(SEQ_Stagger);
    ASSERT_NE(Ready, nullptr);
    ASSERT_TRUE(PlayBodySequence(*B, SEQ_Stagger, 0, true));
    EXPECT_EQ(B->PoseBlendKey, 0);
    for (PMotilePart P : B->Part) {
        const TA4f Want = P->LowerBody() ? P->AnimQ : SimulatedRotation(*B, *P);
        EXPECT_LT(QuatGap(B->CurPose[size_t(P->ControllerID)].Rot, Want), 1e-6f) << CStrToPChar(P->CObj->Name);
    }
    const std::vector<TSeqNodeKF> Stored = B->CurPose;
    const float First = Ready->KFT[0];
    struct {
        float Time;
        float Share;   // of the way from the stored posture to the first key
    } Steps[] = {{0, 0}, {First / 2, 0.5f}, {First, 1}};
    for (const auto& S : Steps) {
        ApplyTransforms(*B, S.Time);
        for (PMotilePart P : B->Part) {
            const size_t C = size_t(P->ControllerID);
            TA4f Want;
            QuatSlerp(Want, Stored[C].Rot, Ready->KF[0][C].Rot, S.Share);
            NormaliseVec4(Want);
            EXPECT_LT(QuatGap(P->AnimQ, Want), 1e-5f) << S.Time << ": " << CStrToPChar(P->CObj->Name);
        }
    }
    EXPECT_TRUE(std::isfinite(B->CharHgt));
}
