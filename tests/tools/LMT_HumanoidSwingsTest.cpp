// The sample humanoid's strikes and parry poses, posed by forward kinematics on the skeleton the
// generator writes: each strike's weapon hand travels where its name says (across the body, up or
// down, forward, from above), fast in its striking window, with the feet on the ground; each parry
// pose holds the weapon hand where the strike it meets arrives.
#include "tools/LMT_HumanoidSwings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "characters/body/QV_AnimSets.h"
#include "core/maths/LM_Matrices.h"
#include "tools/LMT_HumanoidKeys.h"

namespace {

using namespace HumanoidKeys;

struct TSkel {
    std::vector<int32_t> Parents;
    std::vector<TA3f> Offsets;
    std::vector<TLsqBone> Bones;
};

TSkel Skeleton(const TLsqFile& F) {
    TSkel S;
    S.Bones = F.Skeleton;
    for (const TLsqBone& B : F.Skeleton) {
        S.Parents.push_back(B.Parent);
        S.Offsets.push_back(B.Offset);
    }
    return S;
}

TA4f Slerp(const TA4f& A, TA4f B, float T) {
    float D = A[0] * B[0] + A[1] * B[1] + A[2] * B[2] + A[3] * B[3];
    if (D < 0) {
        for (float& V : B) V = -V;
        D = -D;
    }
    float Wa = 1 - T, Wb = T;
    if (D < 0.9995f) {
        const float Th = std::acos(std::min(1.0f, D)), S = std::sin(Th);
        Wa = std::sin((1 - T) * Th) / S;
        Wb = std::sin(T * Th) / S;
    }
    TA4f R;
    float L = 0;
    for (int I = 0; I < 4; ++I) {
        R[size_t(I)] = Wa * A[size_t(I)] + Wb * B[size_t(I)];
        L += R[size_t(I)] * R[size_t(I)];
    }
    for (float& V : R) V /= std::sqrt(L);
    return R;
}

// The frames of sequence Q at animation time T (before the first key: the first key).
std::vector<TA4x3f> FramesAt(const TSkel& S, const TLsqSequence& Q, float T) {
    size_t K = 0;
    while (K + 1 < Q.Times.size() && Q.Times[K + 1] <= T) ++K;
    if (T <= Q.Times[0] || K + 1 >= Q.Times.size()) {
        const size_t At = T <= Q.Times[0] ? 0 : Q.Times.size() - 1;
        return PoseFrames(S.Parents, S.Offsets, Q.Keys[At], Q.KPos[At]);
    }
    const float F = (T - Q.Times[K]) / (Q.Times[K + 1] - Q.Times[K]);
    std::vector<TSeqNodeKF> Key = Q.Keys[K];
    for (size_t J = 0; J < Key.size(); ++J) Key[J].Rot = Slerp(Q.Keys[K][J].Rot, Q.Keys[K + 1][J].Rot, F);
    TA3f P;
    for (int I = 0; I < 3; ++I) P[size_t(I)] = Q.KPos[K][size_t(I)] * (1 - F) + Q.KPos[K + 1][size_t(I)] * F;
    return PoseFrames(S.Parents, S.Offsets, Key, P);
}

TA3f HandAt(const TSkel& S, const TLsqSequence& Q, float Prog) { return FramesAt(S, Q, Prog * Q.Times.back())[HandR][3]; }

// The lowest point of both soles in the frames W, and the spread of the four corners of each.
void Soles(const TSkel& S, const std::vector<TA4x3f>& W, float& Low, float& Tilt) {
    Low = 1e9f;
    Tilt = 0;
    for (int32_t Foot : {FootR, FootL}) {
        const TLsqBone& B = S.Bones[size_t(Foot)];
        float L = 1e9f, H = -1e9f;
        for (float X : {B.BoxMin[0], B.BoxMax[0]})
            for (float Z : {B.BoxMin[2], B.BoxMax[2]}) {
                TA3f P;
                TransformVec3(P, {X, B.BoxMin[1], Z}, W[size_t(Foot)]);
                L = std::min(L, P[1]);
                H = std::max(H, P[1]);
            }
        Low = std::min(Low, L);
        Tilt = std::max(Tilt, H - L);
    }
}

}  // namespace

// Every strike (5 to 12): unit rotations in every key, both feet planted and on the ground within 2,
// the last key the ready stance it recovers to; the thrust and the overhead start from that stance,
// and a swing starts already at its wind-up and holds it to its second key (the arm that carries the
// blade trails its keys, and must be wound up before its speed is tracked); in the striking window
// (30 % to 80 %) the weapon hand moves faster than 1.5 units per animation unit on average. Each row
// says how the hand travels between its wind-up key and its follow-through key.
TEST(HumanoidSwings, EachStrikeTravelsTheWayItsNameSays) {
    const TLsqFile F = SampleHumanoidSet();
    const TSkel S = Skeleton(F);
    const TLsqSet& D = F.Sets[0];
    ASSERT_EQ(D.Name, "Default");
    struct TRow {
        int32_t Seq;
        float Across;     // sign of the hand's x travel across the mid-plane (0: none asked)
        float Rise;       // the hand's height change from wind-up to follow-through: > 0 rises, < 0 falls
        float MinRise, MaxRise;
        int32_t Windup, Through;   // the keys compared
    };
    const TRow Rows[] = {
        {5, 1, 0, -20, 20, 1, 4},   {6, 1, -1, -1e9f, -40, 1, 4}, {7, 1, 1, 40, 1e9f, 1, 4},
        {8, -1, 0, -20, 20, 1, 4},  {9, -1, -1, -1e9f, -40, 1, 4}, {10, -1, 1, 40, 1e9f, 1, 4},
        {SEQ_Thrust, 0, 0, -30, 30, 1, 3}, {12, 0, -1, -1e9f, -60, 1, 4},
    };
    const std::vector<TSeqNodeKF>& Ready = D.Seq[5].Keys.back();
    for (const TRow& R : Rows) {
        SCOPED_TRACE("sequence " + std::to_string(R.Seq));
        ASSERT_LT(size_t(R.Seq), D.Seq.size());
        const TLsqSequence& Q = D.Seq[size_t(R.Seq)];
        ASSERT_TRUE(Q.Defined());
        EXPECT_FALSE(Q.Flags & SQ_Loop);
        for (size_t K = 0; K < Q.Keys.size(); ++K) {
            const std::vector<TA4x3f> W = PoseFrames(S.Parents, S.Offsets, Q.Keys[K], Q.KPos[K]);
            float Low, Tilt;
            Soles(S, W, Low, Tilt);
            EXPECT_NEAR(Low, 0, 2) << "key " << K;
            EXPECT_LT(Tilt, 2) << "key " << K;
            EXPECT_TRUE(Q.Keys[K][ShinR].State & KF_Planted);
            EXPECT_TRUE(Q.Keys[K][ShinL].State & KF_Planted);
            for (const TSeqNodeKF& N : Q.Keys[K]) {
                const float L = N.Rot[0] * N.Rot[0] + N.Rot[1] * N.Rot[1] + N.Rot[2] * N.Rot[2] + N.Rot[3] * N.Rot[3];
                ASSERT_NEAR(L, 1, 1e-4) << "key " << K;
            }
        }
        // Recovers to the ready stance of the strikes; a swing starts at its wind-up, the others at
        // the ready stance.
        const bool Swing = R.Seq >= 5 && R.Seq <= 10;
        const std::vector<TSeqNodeKF>& First = Swing ? Q.Keys[1] : Ready;
        for (int32_t J = 0; J < HumanoidNodes; ++J)
            for (int I = 0; I < 4; ++I) {
                EXPECT_NEAR(Q.Keys.back()[size_t(J)].Rot[size_t(I)], Ready[size_t(J)].Rot[size_t(I)], 1e-6f) << "part " << J;
                EXPECT_NEAR(Q.Keys[0][size_t(J)].Rot[size_t(I)], First[size_t(J)].Rot[size_t(I)], 1e-6f) << "part " << J;
            }
        const TA3f A = PoseFrames(S.Parents, S.Offsets, Q.Keys[size_t(R.Windup)], Q.KPos[size_t(R.Windup)])[HandR][3];
        const TA3f B = PoseFrames(S.Parents, S.Offsets, Q.Keys[size_t(R.Through)], Q.KPos[size_t(R.Through)])[HandR][3];
        std::printf("sequence %d: the hand from (%.0f, %.0f, %.0f) to (%.0f, %.0f, %.0f)\n", R.Seq, A[0], A[1], A[2], B[0],
                    B[1], B[2]);
        // Half way through, the hand sweeps in front of the body.
        {
            const std::vector<TA4x3f> W = FramesAt(S, Q, 0.5f * Q.Times.back());
            std::printf("  half way: the hand at (%.0f, %.0f, %.0f)\n", W[HandR][3][0], W[HandR][3][1], W[HandR][3][2]);
            EXPECT_GT(W[HandR][3][2], W[Chest][3][2] + 25);
        }
        if (R.Across != 0) {
            EXPECT_LT(R.Across * A[0], -10) << "the wind-up lies on the side the swing comes from";
            EXPECT_GT(R.Across * B[0], 10) << "the follow-through lies across the mid-plane";
        }
        EXPECT_GE(B[1] - A[1], R.MinRise);
        EXPECT_LE(B[1] - A[1], R.MaxRise);
        // The striking window's mean hand speed.
        float Path = 0;
        TA3f P = HandAt(S, Q, 0.3f);
        for (int32_t I = 1; I <= 50; ++I) {
            const TA3f N = HandAt(S, Q, 0.3f + 0.5f * float(I) / 50);
            Path += std::sqrt(DistSqVec3(N, P));
            P = N;
        }
        EXPECT_GT(Path / (0.5f * Q.Times.back()), 1.5f);
    }
    // The thrust reaches forward: the hand at full extension (40) well ahead of where it was drawn
    // back (20) and ahead of the chest.
    {
        const TLsqSequence& Q = D.Seq[SEQ_Thrust];
        EXPECT_EQ(Q.Times, (std::vector<float>{8, 20, 30, 40, 60}));
        const TA3f Back = FramesAt(S, Q, 20)[HandR][3], Out = FramesAt(S, Q, 40)[HandR][3];
        EXPECT_GT(Out[2] - Back[2], 30);
        EXPECT_GT(Out[2], FramesAt(S, Q, 40)[Chest][3][2] + 40);
    }
    // The overhead raises the hand above the head by 22.
    {
        const TLsqSequence& Q = D.Seq[12];
        EXPECT_EQ(Q.Times, (std::vector<float>{8, 22, 30, 38, 48, 64}));
        const std::vector<TA4x3f> W = FramesAt(S, Q, 22);
        EXPECT_GT(W[HandR][3][1], W[Head][3][1]);
    }
}

// The parry poses hold still (two keys, looping) with the weapon hand where each meets its strike:
// 20 and 23 on the body's left (+x), 21 and 24 on its right, 20 and 21 above the chest, 23 and 24
// below it, 22 above the head.
TEST(HumanoidSwings, TheParryPosesHoldTheWeaponWhereTheirStrikeArrives) {
    const TLsqFile F = SampleHumanoidSet();
    const TSkel S = Skeleton(F);
    const TLsqSet& D = F.Sets[0];
    struct TRow {
        int32_t Seq;
        float Side;       // sign of the hand's x
        int32_t Height;   // 1 above the chest's top, -1 below the chest's base, 2 above the head
    };
    const TRow Rows[] = {{20, 1, 1}, {21, -1, 1}, {22, 0, 2}, {23, 1, -1}, {24, -1, -1}};
    for (const TRow& R : Rows) {
        SCOPED_TRACE("parry pose " + std::to_string(R.Seq));
        const TLsqSequence& Q = D.Seq[size_t(R.Seq)];
        ASSERT_TRUE(Q.Defined());
        EXPECT_TRUE(Q.Flags & SQ_Loop);
        EXPECT_EQ(Q.Times, (std::vector<float>{10, 20}));
        const std::vector<TA4x3f> W = PoseFrames(S.Parents, S.Offsets, Q.Keys[0], Q.KPos[0]);
        const TA3f H = W[HandR][3];
        std::printf("parry %d: the hand at (%.0f, %.0f, %.0f)\n", R.Seq, H[0], H[1], H[2]);
        float Low, Tilt;
        Soles(S, W, Low, Tilt);
        EXPECT_NEAR(Low, 0, 2);
        if (R.Side != 0) {
            EXPECT_GT(R.Side * H[0], 0);
        }
        const float ChestTop = W[Chest][3][1] + 28, ChestBase = W[Chest][3][1];
        if (R.Height == 1) {
            EXPECT_GT(H[1], ChestTop - 10);
        } else if (R.Height == -1) {
            EXPECT_LT(H[1], ChestBase);
        } else {
            EXPECT_GT(H[1], W[Head][3][1]);
        }
        EXPECT_GT(H[2], W[Chest][3][2] + 10) << "in front of the body";
    }
}
