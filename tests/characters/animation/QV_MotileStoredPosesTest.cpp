// The stored poses of the sample body (t_body.lmc, humanoid.lsq) standing on t_floor.lmc after a
// few steps of its simulation, so that its simulated rotations differ from its animated ones:
// which parts each store takes as animated and which as simulated, in which state; the lean taken
// half out of the pelvis and torso by the store of a new sequence; the twitching stumble pose of
// a shock; and a decomposed body's sagging torso.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "characters/animation/QV_MotilePose.h"
#include "characters/support/QV_BodyScene.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

float QuatGap(const TA4f& A, const TA4f& B) {
    const float D = std::fabs(A[0] * B[0] + A[1] * B[1] + A[2] * B[2] + A[3] * B[3]);
    return 1 - std::min(D, 1.0f);
}

// The sample body standing in W for a few steps, every part's animated rotation then set apart
// from its simulated one (a turn of 0.3 about an axis of its own).
PMotileDynamics Standing(TBodyScene& W) {
    W.AddFloor();
    PMotileDynamics B = W.AddBody({0, 0, 0}, 0, NoBrain);
    if (!B) return nullptr;
    B->MStatus = MS_Standing;
    B->AnimActive = true;
    B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
    for (int32_t S = 0; S < 10; ++S) W.Step();
    for (PMotilePart P : B->Part) {
        TA4f Q;
        AxisAngleToQuat({1, float(P->ControllerID), 2}, Q, 0.3f);
        P->AnimQ = Q;
    }
    B->RootPos = {1, 2, 3};
    B->CurPosePos = B->StbPosePos = {-7, -7, -7};
    return B;
}

enum class TFrom { Animated, Simulated };

}  // namespace

// Each store and state: where each part's entry comes from (the lower body, handles below 8, and
// the upper body), and which root position it records.
TEST(MotileStoredPoses, WhatEachStoreTakes) {
    struct TRow {
        const char* Name;
        void (*Store)(TMotileDynamics&);
        uint32_t MStatus;
        TFrom Lower, Upper;
        bool Stumble;      // into StbPose (else CurPose)
        bool TakesRoot;    // the pose's root position := RootPos
    } Rows[] = {
        {"StorePose", StorePose, MS_Standing, TFrom::Animated, TFrom::Animated, false, true},
        {"StorePose2", StorePose2, MS_Standing, TFrom::Simulated, TFrom::Simulated, false, false},
        {"StorePose3 standing", StorePose3, MS_Standing, TFrom::Animated, TFrom::Simulated, false, true},
        {"StorePose3 limp", StorePose3, MS_Limp, TFrom::Simulated, TFrom::Simulated, false, true},
        {"StorePose3 dead", StorePose3, MS_Dead, TFrom::Simulated, TFrom::Simulated, false, true},
        {"StorePose3 getting up", StorePose3, MS_GettingUp, TFrom::Animated, TFrom::Simulated, false, true},
        {"StorePose4 standing, no lean", StorePose4, MS_Standing, TFrom::Animated, TFrom::Simulated, false, true},
        {"StorePose4 dying", StorePose4, MS_Dying, TFrom::Simulated, TFrom::Simulated, false, true},
        {"StoreStumblePose", StoreStumblePose, MS_Standing, TFrom::Animated, TFrom::Simulated, true, true},
    };
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        PMotileDynamics B = Standing(W);
        ASSERT_NE(B, nullptr);
        B->MStatus = R.MStatus;
        std::vector<TA4f> Animated, Simulated;
        for (PMotilePart P : B->Part) {
            Animated.push_back(P->AnimQ);
            Simulated.push_back(SimulatedRotation(*B, *P));
            ASSERT_GT(QuatGap(Animated.back(), Simulated.back()), 1e-4f) << "told apart";
        }
        R.Store(*B);
        const std::vector<TPoseKey>& Pose = R.Stumble ? B->StbPose : B->CurPose;
        for (size_t I = 0; I < B->Part.size(); ++I) {
            const TMotilePart& P = *B->Part[I];
            const TFrom From = P.LowerBody() ? R.Lower : R.Upper;
            const TA4f& Want = From == TFrom::Animated ? Animated[I] : Simulated[I];
            EXPECT_LT(QuatGap(Pose[size_t(P.ControllerID)].Rot, Want), 1e-5f) << CStrToPChar(P.CObj->Name);
            if (From == TFrom::Simulated && !R.Stumble) {
                EXPECT_LT(QuatGap(P.AnimQ, Want), 1e-5f) << "the part's animation rotation follows";
            }
        }
        const TA3f& Pos = R.Stumble ? B->StbPosePos : B->CurPosePos;
        EXPECT_EQ(Pos[0], R.TakesRoot ? 1.0f : -7.0f);
    }
}

// Leaning, the store of a new sequence takes the pelvis's and torso's leaning parts below handle
// 10 half way out of the lean: the z axis of each such part's stored frame lies half the angle
// back from its simulated one toward where it would point without the lean; every other part is
// stored as it is simulated (as without a lean).
TEST(MotileStoredPoses, ANewSequenceTakesHalfTheLeanOut) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TBodyScene W;
    PMotileDynamics B = Standing(W);
    ASSERT_NE(B, nullptr);
    TA3x3f L;
    EulerToMat3x3(L, 0.4f, 0, 0);
    B->LeanMat = {L[0], L[1], L[2], {0, 0, 0}};
    StorePose4(*B);
    int32_t Unleaned = 0;
    for (PMotilePart P : B->Part) {
        SCOPED_TRACE(CStrToPChar(P->CObj->Name));
        if (P->LowerBody()) continue;
        const TA4f Stored = B->CurPose[size_t(P->ControllerID)].Rot;
        if (!((P->PCFlags & PCF_Lean) && P->Handle() < 10)) {
            EXPECT_LT(QuatGap(Stored, SimulatedRotation(*B, *P)), 1e-5f);
            continue;
        }
        ++Unleaned;
        // The stored frame in the world: the stored rotation under the parent's simulated frame.
        const PMotilePart Parent = dynamic_cast<PMotilePart>(P->ParentRB);
        ASSERT_NE(Parent, nullptr);
        TA3x3f R;
        QuatToMat3x3(R, Stored);
        TA4x3f Local{R[0], R[1], R[2], {0, 0, 0}}, World;
        MulMat4x3(World, Local, Parent->OutMat);
        TA3f Z = P->OutMat[2], Free;
        NormaliseVec3(Z);
        TA4x3f Out;
        MulMat4x3Inv(Out, B->LeanMat, P->OutMat);
        Free = Out[2];
        NormaliseVec3(Free);
        TA3f Got = World[2];
        NormaliseVec3(Got);
        const float Whole = std::acos(std::clamp(DotVec3(Z, Free), -1.0f, 1.0f));
        ASSERT_GT(Whole, 0.3f) << "the lean shows";
        // The simulated frames are not quite orthonormal (the parts' points flex), so the stored
        // rotation, taken against the parent's frame, comes back a little off the half.
        EXPECT_NEAR(std::acos(std::clamp(DotVec3(Z, Got), -1.0f, 1.0f)), Whole / 2, 0.03f);
        EXPECT_NEAR(std::acos(std::clamp(DotVec3(Got, Free), -1.0f, 1.0f)), Whole / 2, 0.03f);
    }
    EXPECT_EQ(Unleaned, 2) << "the abdomen and the chest";
}

// A shock's stumble pose: each upper-body part (every part while limp) half way from the
// stagger's first key to a twitch of at most a radian, a different one for each part; the rest
// keep their stored pose; the root position is the animated one.
TEST(MotileStoredPoses, AShockTwitchesTheUpperBody) {
    struct TRow {
        const char* Name;
        uint32_t MStatus;
        bool LegsTwitch;
    } Rows[] = {{"standing", MS_Standing, false}, {"limp", MS_Limp, true}};
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        PMotileDynamics B = Standing(W);
        ASSERT_NE(B, nullptr);
        B->MStatus = R.MStatus;
        StorePose2(*B);
        SetRandomSeed(5);
        ApplyShockAnim(*B);
        const TMCSeqData* Stagger = B->SeqSet->Sequence(SEQ_Stagger);
        ASSERT_NE(Stagger, nullptr);
        std::vector<TA4f> Twitches;
        for (PMotilePart P : B->Part) {
            SCOPED_TRACE(CStrToPChar(P->CObj->Name));
            const size_t C = size_t(P->ControllerID);
            const TA4f& Got = B->StbPose[C].Rot;
            if (P->LowerBody() && !R.LegsTwitch) {
                EXPECT_LT(QuatGap(Got, B->CurPose[C].Rot), 1e-6f);
                continue;
            }
            const TA4f& K = Stagger->KF[0][C].Rot;
            EXPECT_NEAR(DotVec4(Got, Got), 1, 1e-5f);
            // Got is K + T normalised for a unit T: T = 2 (Got . K) Got - K; its turn is at most a radian.
            const float D = DotVec4(Got, K);
            const TA4f T{2 * D * Got[0] - K[0], 2 * D * Got[1] - K[1], 2 * D * Got[2] - K[2], 2 * D * Got[3] - K[3]};
            EXPECT_LE(2 * std::acos(std::min(1.0f, std::fabs(T[3]))), 1 + 1e-3f);
            EXPECT_GT(QuatGap(Got, K), 1e-7f) << "twitched";
            for (const TA4f& Other : Twitches) EXPECT_GT(QuatGap(T, Other), 1e-7f) << "a twitch of its own";
            Twitches.push_back(T);
        }
        EXPECT_EQ(Twitches.size(), R.LegsTwitch ? 18u : 11u);
        EXPECT_EQ(B->StbPosePos[0], 1.0f);
    }
}

// A decomposed body's torso sags by its DecompLean: the torso's target z axis lowered by it and
// made unit again; a body decomposed by 0.1 or less stands straight.
TEST(MotileStoredPoses, ADecomposedTorsoSags) {
    struct TRow {
        const char* Name;
        float Decomp, Lean;
        bool Sags;
    } Rows[] = {{"sound", 0, 0.3f, false}, {"barely decomposed", 0.1f, 0.3f, false}, {"decomposed", 0.5f, 0.3f, true},
                {"decomposed, no lean given", 0.5f, 0, false}};
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TA3f Straight{};
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        PMotileDynamics B = Standing(W);
        ASSERT_NE(B, nullptr);
        auto* Rec = new TMotileCharacter;
        Rec->Decomp = R.Decomp;
        B->SetCharacter(Rec);
        B->Traits.DecompLean = R.Lean;
        B->LeanMat = IdentityMat4x3;
        B->Anim.AnimDelay = 0;
        ApplyTransforms(*B, 100);
        ASSERT_NE(B->BalancePart, nullptr);
        TA3f Z = B->BalancePart->TgtMat[2];
        if (R.Decomp == 0) {
            Straight = Z;
            continue;
        }
        TA3f Want = Straight;
        if (R.Sags) {
            Want[1] -= R.Lean;
            NormaliseVec3(Want);
        }
        for (int A = 0; A < 3; ++A) EXPECT_NEAR(Z[A], Want[A], 1e-4f);
        EXPECT_NEAR(LengthVec3(Z), 1, 1e-5f);
    }
}
