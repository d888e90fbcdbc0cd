// The sample humanoid's gaits as the engine reads them back from the bytes the writer makes,
// checked by forward kinematics on the skeleton as read: the feet take turns on the ground, the
// planted foot stands on the floor and slides back under the body while the other swings forward
// clear of it, and the run and the backward walk keep the walk's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "characters/body/QV_AnimSets.h"
#include "core/maths/LM_Matrices.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "tools/LMT_AnimSetTools.h"
#include "tools/LMT_HumanoidKeys.h"

namespace {

using namespace HumanoidKeys;

class HumanoidGaits : public ::testing::Test {
protected:
    void SetUp() override {
        InitialiseSceneNodes();
        ASSERT_TRUE(Set.Load(WriteLsq(SampleHumanoidSet()), AnimSetEntryName));
        Default = Set.FindSet("Default");
        ASSERT_NE(Default, nullptr);
        for (P3DNode N : Set.RefNode) {
            const auto At = std::find(Set.RefNode.begin(), Set.RefNode.end(), N->Parent);
            Parents.push_back(At == Set.RefNode.end() ? 0 : (*At)->ObjHandle);
            Offsets.push_back(N->LclMat[3]);
        }
    }
    void TearDown() override { FinaliseSceneNodes(); }

    // The lowest point of a foot's sole in key K of Q, and the foot's place.
    struct TFootAt {
        float Sole;
        TA3f At;
    };
    TFootAt Foot(const TMCSeqData& Q, int32_t K, int32_t Part) const {
        const std::vector<TA4x3f> W = PoseFrames(Parents, Offsets, Q.KF[size_t(K)], Q.KPos[size_t(K)]);
        const T3DNode& F = *Set.RefNode[size_t(Part)];
        float Low = 1e9f;
        for (float X : {-1.f, 1.f})
            for (float Z : {-1.f, 1.f}) {
                TA3f P;
                TransformVec3(P, {F.LCnt[0] + X * F.CBExt[0], F.LCnt[1] - F.CBExt[1], F.LCnt[2] + Z * F.CBExt[2]}, W[size_t(Part)]);
                Low = std::min(Low, P[1]);
            }
        return {Low, W[size_t(Part)][3]};
    }
    static bool Planted(const TMCSeqData& Q, int32_t K, int32_t Shin) { return Q.KF[size_t(K)][size_t(Shin)].State & KF_Planted; }

    TMotileAnimSet2 Set;
    const TMCSeqSet* Default = nullptr;
    std::vector<int32_t> Parents;
    std::vector<TA3f> Offsets;
};

// Each gait: ten keys at 8 ... 80, looping, no NaN; at every key a foot stands on the ground (the
// run is in the air only between its take-offs and the next keys), each foot spends keys both
// planted and swinging, and over each foot's stance its foot slides back under the body (forward
// for the backward walk), the other foot passing it. In the walk and the backward walk a planted
// sole stands within 2 of the floor and a swinging one is lifted at mid-swing (at least 5 up). The
// run is never played on its own: its legs are blended over the walk, whose keys plant the feet
// and set the height, and they reach well forward of where they stand to make up for how far a
// running body's legs trail their pose, so its own soles are not measured against the floor.
TEST_F(HumanoidGaits, TheFeetTakeTurnsOnTheGround) {
    struct TGait {
        int32_t Seq;
        const char* Name;
        float Direction;      // +1: the stance foot slides backward (a forward gait)
        bool Stands;          // its own keys stand on the floor (the run's are blended over the walk's)
    } Gaits[] = {{SEQ_Walk, "walk", 1, true}, {SEQ_Run, "run", 1, false}, {SEQ_Back, "backward", -1, true}};
    for (const TGait& G : Gaits) {
        SCOPED_TRACE(G.Name);
        ASSERT_TRUE(Default->Defines(G.Seq));
        const TMCSeqData& Q = *Default->Seq[size_t(G.Seq)];
        EXPECT_EQ(Q.KFT, (std::vector<float>{8, 16, 24, 32, 40, 48, 56, 64, 72, 80}));
        EXPECT_TRUE(Q.Flags & SQ_Loop);
        int32_t Flights = 0;
        for (int32_t K = 0; K < Q.nKF; ++K) {
            SCOPED_TRACE("key " + std::to_string(K));
            for (const TSeqNodeKF& R : Q.KF[size_t(K)])
                for (float V : R.Rot) ASSERT_TRUE(std::isfinite(V));
            if (!Planted(Q, K, ShinR) && !Planted(Q, K, ShinL)) ++Flights;
            if (!G.Stands) continue;
            for (auto [Shin, FootPart] : {std::pair{ShinR, FootR}, std::pair{ShinL, FootL}}) {
                const TFootAt F = Foot(Q, K, FootPart);
                if (Planted(Q, K, Shin)) {
                    EXPECT_NEAR(F.Sole, 0, 2) << "planted " << Shin;
                }
                // Mid-swing: unplanted here and at both neighbouring keys.
                const int32_t Prev = (K + 9) % 10, Next = (K + 1) % 10;
                if (!Planted(Q, K, Shin) && !Planted(Q, Prev, Shin) && !Planted(Q, Next, Shin)) {
                    EXPECT_GT(F.Sole, 5) << "swinging " << Shin;
                }
            }
        }
        EXPECT_EQ(Flights, 0);
        for (auto [Shin, FootPart] : {std::pair{ShinR, FootR}, std::pair{ShinL, FootL}}) {
            SCOPED_TRACE(Shin == ShinR ? "right" : "left");
            int32_t Down = 0;
            for (int32_t K = 0; K < Q.nKF; ++K) {
                Down += Planted(Q, K, Shin);
                // From a planted key to the next planted one the foot moves back (the body over it).
                const int32_t Next = (K + 1) % 10;
                if (Planted(Q, K, Shin) && Planted(Q, Next, Shin)) {
                    const float Moved = Foot(Q, Next, FootPart).At[2] - Foot(Q, K, FootPart).At[2];
                    EXPECT_LT(Moved * G.Direction, -2) << "key " << K;
                }
            }
            EXPECT_GE(Down, 4);
            EXPECT_LE(Down, 6);
        }
        // The feet alternate: where the right foot is furthest ahead, the left is behind it.
        int32_t Ahead = 0;
        float Most = -1e9f;
        for (int32_t K = 0; K < Q.nKF; ++K) {
            const float D = Foot(Q, K, FootR).At[2] - Foot(Q, K, FootL).At[2];
            if (D > Most) Most = D, Ahead = K;
        }
        EXPECT_GT(Most, 30) << "the stride";
        const int32_t Half = (Ahead + 5) % 10;
        EXPECT_LT(Foot(Q, Half, FootR).At[2] - Foot(Q, Half, FootL).At[2], -30) << "half a cycle later";
    }
    // The backward walk is the walk's keys played in reverse.
    const TMCSeqData& Walk = *Default->Seq[SEQ_Walk];
    const TMCSeqData& Back = *Default->Seq[SEQ_Back];
    for (int32_t K = 0; K < 10; ++K)
        for (int32_t P = 0; P < HumanoidNodes; ++P)
            EXPECT_EQ(Back.KF[size_t(K)][size_t(P)].Rot, Walk.KF[size_t(9 - K)][size_t(P)].Rot) << K << ", " << P;
}

}  // namespace

// The two-handed sets ("2H Heavy", "2H Light", which the equipment picks for a two-handed weapon)
// take every sequence from "Default" but the walk: its legs are the walk's, key for key, and its
// right hand rests by the right shoulder (within 25 of the shoulder joint, where the walking grip
// lays the weapon), where the default walk's hangs more than 50 below it.
TEST_F(HumanoidGaits, TheTwoHandedSetsWalkWithTheWeaponOnTheShoulder) {
    const TMCSeqData& Walk = *Default->Seq[SEQ_Walk];
    const auto HandToShoulder = [&](const TMCSeqData& Q, int32_t K) {
        const std::vector<TA4x3f> W = PoseFrames(Parents, Offsets, Q.KF[size_t(K)], Q.KPos[size_t(K)]);
        TA3f Joint;
        TransformVec3(Joint, Set.RefNode[size_t(UpperArmR)]->LclMat[3], W[size_t(ShoulderR)]);
        return std::sqrt(DistSqVec3(W[size_t(HandR)][3], Joint));
    };
    for (const char* Name : {"2H Heavy", "2H Light"}) {
        SCOPED_TRACE(Name);
        const TMCSeqSet* S = Set.FindSet(Name);
        ASSERT_NE(S, nullptr);
        for (int32_t I = 0; I < HumanoidSequences; ++I) EXPECT_EQ(S->Defines(I), I == SEQ_Walk) << I;
        EXPECT_EQ(S->Sequence(SEQ_Run), Default->Sequence(SEQ_Run)) << "the rest from Default";
        const TMCSeqData& Carry = *S->Sequence(SEQ_Walk);
        ASSERT_EQ(Carry.KFT, Walk.KFT);
        for (int32_t K = 0; K < Carry.nKF; ++K) {
            SCOPED_TRACE("key " + std::to_string(K));
            for (int32_t P : {ThighR, ShinR, FootR, ThighL, ShinL, FootL}) {
                EXPECT_EQ(Carry.KF[size_t(K)][size_t(P)].Rot, Walk.KF[size_t(K)][size_t(P)].Rot) << P;
                EXPECT_EQ(Carry.KF[size_t(K)][size_t(P)].State, Walk.KF[size_t(K)][size_t(P)].State) << P;
            }
            EXPECT_LE(HandToShoulder(Carry, K), 25);
            EXPECT_GT(HandToShoulder(Walk, K), 50);
        }
    }
}
