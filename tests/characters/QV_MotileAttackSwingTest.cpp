// The swing on the real simulation, stepped by the simulation thread's own pass with its clock: the
// sample body holding the sample short sword (from the small object database of the sample items,
// taken into the hand as the inventory does) swings right to left at a second sample body standing
// in reach. The sword's blade passes through the space the standing body takes, the swing ends in
// its recovery pose and goes back to the idle pose, and neither body falls.
#include "characters/QV_MotileAttack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "characters/QV_MotileAnimation.h"
#include "characters/QV_MotileEquip.h"
#include "characters/QV_MotilePose.h"
#include "characters/QV_MotileRoot.h"
#include "characters/QV_WeaponValues.h"
#include "characters/support/QV_BodyScene.h"
#include "characters/support/QV_ItemBlocks.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "tools/LMT_AnimSetTools.h"
#include "physics/LM_Dynamics_Tools.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// The sample short sword's model: grip at the origin, +y to the tip at 88.
const TA3f SwordHalf{2.25f, 50, 0.4f}, SwordCentre{0, 38, 0};

TA3f PointOf(const TTetraRBD& P, const TA3f& Local) {
    TA4f W;
    CalcTetraCoords(W, Local, P.IDPoint);
    return TetraPoint(P.CrPoint, W);
}

// The two bodies on the floor: the swordsman at the origin facing +z, the dummy Apart ahead.
struct TDuel {
    explicit TDuel(float Apart) : W(TStepping::ThreadPass) {
        W.AddFloor();
        B = W.AddBody({0, 0, 0});
        Dummy = W.AddBody({0, 0, Apart});
        if (!B || !Dummy) return;
        for (PMotileDynamics X : {B, Dummy}) {
            X->MStatus = MS_Standing;
            X->AnimActive = true;
            X->CSeq = X->ChangeSeq = X->IdlePose = SEQ_Idle;
        }
        for (int32_t S = 0; S < 20; ++S) W.Step();
    }
    // The sword lying in the scene beside the bodies, joined to the simulation.
    TMotilePart* MakeSword() {
        auto N = std::make_unique<T3DNode>();
        N->Name = StrToCStr("wpn_sword01");
        N->LCnt = SwordCentre;
        N->CBExt = SwordHalf;
        N->LclMat[3] = {200 + 60 * float(Made++), 100, 0};
        N->Updatematrices();
        auto P = std::make_unique<TMotilePart>();
        P->IDPoint = MotilePartTetra(SwordHalf, SwordCentre, false);
        P->IMass = P->RMass = 2;
        P->Friction = 0.6f;
        auto* Sword = static_cast<TMotilePart*>(TTetraRBD::Attach(N.get(), std::move(P)));
        std::vector<TSphere> Spheres;
        for (float Y = SwordCentre[1] - SwordHalf[1]; Y <= SwordCentre[1] + SwordHalf[1]; Y += 6) Spheres.push_back({{0, Y, 0}, 2});
        if (!Sword->SetColSpheres(Spheres)) return nullptr;
        Items.Bind(*Sword, UID_Sword);
        std::vector<OwnedNode> Nodes;
        Nodes.push_back(std::move(N));
        W.Add(std::move(Nodes));
        W.Step();
        return Sword;
    }
    // The sword taken into the right hand as the inventory takes it.
    bool Hold(TMotilePart& Sword) { return Hold(*B, Sword); }
    static bool Hold(TMotileDynamics& Who, TMotilePart& Sword) {
        return AddWeapon(Who, Sword, 0) && AcquireWeapon2(Who, Sword, 0);
    }
    TSampleAnimation Sample;
    TItemBlocks Items;
    TBodyScene W;
    PMotileDynamics B = nullptr, Dummy = nullptr;
    int32_t Made = 0;
};

// Where the pose evaluator puts the right hand (handle 17) from the pelvis, in the character frame,
// for each key of sequence Seq: the key's rotations down the reference skeleton of the module's set.
std::vector<TA3f> KeyHands(const TMotileDynamics& B, int32_t Seq) {
    const TMCSeqData* Q = B.SeqSet ? B.SeqSet->Sequence(Seq) : nullptr;
    const TMotileAnimSet2& A = MotileAnimSet();
    std::vector<TA3f> R;
    if (!Q) return R;
    std::vector<int32_t> Parents;
    std::vector<TA3f> Offsets;
    for (P3DNode N : A.RefNode) {
        const auto At = std::find(A.RefNode.begin(), A.RefNode.end(), N->Parent);
        Parents.push_back(At == A.RefNode.end() ? 0 : (*At)->ObjHandle);
        Offsets.push_back(N->LclMat[3]);
    }
    for (size_t K = 0; K < Q->KF.size(); ++K) {
        const std::vector<TA4x3f> F = PoseFrames(Parents, Offsets, Q->KF[K], Q->KPos[K]);
        TA3f D;
        SubVec3To(D, F[16][3], F[0][3]);
        R.push_back(D);
    }
    return R;
}

// The right hand's place from the pelvis, turned into the character frame.
TA3f FromPelvis(const TMotileDynamics& B) {
    TA3f D;
    SubVec3To(D, PointOf(*B.Hand[0], {0, 0, 0}), PointOf(B, {0, 0, 0}));
    return {DotVec3(D, B.CharMat[0]), DotVec3(D, B.CharMat[1]), DotVec3(D, B.CharMat[2])};
}

}  // namespace

// The sword swings right to left (the flat swing, sequence 5) at the dummy standing 90, 110 and 125
// ahead (inside the sword's attack range of 148): some point of the blade enters the dummy's space
// (within 25 of its balance centre's vertical line, between the floor and 175) while the sword is
// striking; the swing runs to its last key, the recovery pose, with the pose evaluator aiming at it,
// and the body then plays its idle pose; the arm holds together (the hand never more than 90 from
// the pelvis), the sword stays in the hand, and both bodies stay standing.
TEST(MotileAttack, TheSwordSwingsThroughADummyInReach) {
    // A seed whose first draw gives the flat swing (variant 0, sequence 5).
    uint32_t Seed = 1;
    for (;; ++Seed) {
        SetRandomSeed(Seed);
        if (RandomI(3) == 0) break;
    }
    for (float Apart : {90.0f, 110.0f, 125.0f}) {
        SCOPED_TRACE("the dummy " + std::to_string(int32_t(Apart)) + " ahead");
        TDuel D(Apart);
        ASSERT_TRUE(D.Sample.Loaded);
        ASSERT_NE(D.B, nullptr);
        ASSERT_NE(D.Dummy, nullptr);
        TMotilePart* Sword = D.MakeSword();
        ASSERT_NE(Sword, nullptr);
        ASSERT_TRUE(D.Hold(*Sword));
        for (int32_t S = 0; S < 40; ++S) D.W.Step();
        TMotileDynamics& B = *D.B;
        EXPECT_NEAR(B.AtckRng, 148, 1e-3f);
        B.Motor.Opponent = D.Dummy;
        const TA3f DummyAt = D.Dummy->BalanceCnt;
        SetRandomSeed(Seed);
        AttackRtL(B, false);
        const int32_t Seq = B.CSeq;
        ASSERT_EQ(Seq, 5);
        bool Through = false, Struck = false;
        float Deepest = 1e9f, LastProg = 0;
        int32_t Steps = 0;
        TA3f LastHand{};
        float Reach = 0;
        int32_t LastKey = -1;
        for (; Steps < 200 && B.CSeq == Seq; ++Steps) {
            LastProg = B.Anim.AnimProg;
            LastHand = FromPelvis(B);
            LastKey = B.LastKey;
            Reach = std::max(Reach, LengthVec3(LastHand));
            D.W.Step();
            ASSERT_EQ(Sword->RootRB, D.B) << "step " << Steps;
            if (B.CSeq != Seq) break;
            if (!(Sword->PCFlags & PCF_Striking)) continue;
            Struck = true;
            for (float Y = 10; Y <= 88; Y += 6) {
                const TA3f P = PointOf(*Sword, {0, Y, 0});
                const float Across = std::hypot(P[0] - DummyAt[0], P[2] - DummyAt[2]);
                Deepest = std::min(Deepest, Across);
                if (Across < 25 && P[1] > 0 && P[1] < 175) Through = true;
            }
        }
        std::printf("the dummy %.0f ahead: sequence %d took %d steps; the blade came within %.1f of the dummy's middle; the "
                    "hand reached %.0f from the pelvis\n",
                    Apart, Seq, Steps, Deepest, Reach);
        EXPECT_TRUE(Struck) << "the sword was armed";
        EXPECT_TRUE(Through) << "the blade passed through the dummy's space";
        EXPECT_GT(LastProg, 0.95f) << "the swing ran to its recovery key";
        EXPECT_EQ(LastKey, int32_t(B.SeqSet->Sequence(Seq)->KFT.size()) - 1) << "aiming at the recovery key";
        std::printf("  at its end the hand lies %.1f from where the recovery key holds it\n",
                    std::sqrt(DistSqVec3(LastHand, KeyHands(B, Seq).back())));
        EXPECT_LT(Reach, 90) << "the arm holds together";
        EXPECT_EQ(B.CSeq, SEQ_Idle) << "then the idle pose";
        EXPECT_GE(B.CBalance, 0.85f);
        EXPECT_GE(D.Dummy->CBalance, 0.5f);
        EXPECT_FALSE(B.MStatus & MS_Limp);
        EXPECT_FALSE(D.Dummy->MStatus & MS_Limp);
    }
}

// DoBlock3 against a sword swinging right to left, on the real simulation: both bodies hold the
// sample sword. While the blade is coming (35 % of the swing) the block aims the defender's sword's parry link (made by taking the
// sword) at the point its opponent's blade is about to pass: the link is enabled (flags 0), pulls
// with 0.6 x the reach of the point x (1.4 - the sword's recovery), and its far end is the parry
// point; a point 250 or more from the balance centre (across the floor) pulls with nothing. Once the
// blade is going by (half way) the link is let go. A strike that has already clashed ends the parry and
// releases the link.
TEST(MotileAttack, ABlockAimsTheSwordsParryLinkAtTheStrike) {
    struct TRow {
        const char* Name;
        float Apart, Prog;
        uint32_t Clash;
        bool Blocks, Aims;
    };
    const TRow Rows[] = {
        {"in reach, the strike coming", 110, 0.35f, 0, true, true},
        {"in reach, the blade going by", 110, 0.5f, 0, true, false},
        {"far off", 420, 0.35f, 0, true, true},
        {"clashed", 110, 0.35f, SF_Clashed, false, false},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TDuel D(R.Apart);
        ASSERT_TRUE(D.Sample.Loaded);
        ASSERT_NE(D.Dummy, nullptr);
        TMotilePart* Mine = D.MakeSword();
        TMotilePart* Theirs = D.MakeSword();
        ASSERT_NE(Mine, nullptr);
        ASSERT_NE(Theirs, nullptr);
        ASSERT_TRUE(D.Hold(*Mine));
        ASSERT_TRUE(TDuel::Hold(*D.Dummy, *Theirs));
        ASSERT_GE(Mine->IKLink, 0) << "taking the sword made its parry link";
        for (int32_t S = 0; S < 20; ++S) D.W.Step();
        TMotileDynamics& B = *D.B;
        TMotileDynamics& O = *D.Dummy;
        SetRandomSeed(1);
        AttackRtL(O, false);
        for (int32_t S = 0; S < 200 && O.Anim.AnimProg < R.Prog; ++S) D.W.Step();
        ASSERT_EQ(O.MStatus, MS_Attacking);
        ASSERT_GE(O.Anim.AnimProg, R.Prog);
        B.Motor.Opponent = &O;
        O.Motor.StrikeFlags |= R.Clash;
        B.Parrying = true;
        EXPECT_EQ(DoBlock3(B), R.Blocks);
        const TRBLink& L = Mine->Link[size_t(Mine->IKLink)];
        const float Rcvr = Mine->WepVal->Rcvr;
        if (!R.Blocks) {
            EXPECT_FALSE(B.Parrying);
            EXPECT_EQ(L.Flags, uint32_t(LF_Disabled));
            continue;
        }
        if (!R.Aims) {
            // The blade has gone by: nothing to aim at, the link let go, the recovery's speed.
            EXPECT_EQ(L.Flags, uint32_t(LF_Disabled));
            EXPECT_NEAR(B.Attack.BlockSpd, Rcvr * Rcvr, 1e-6f);
            continue;
        }
        TA3f Flat;
        SubVec3To(Flat, B.Attack.ParryPos, B.BalanceCnt);
        Flat[1] = 0;
        const float H = LengthVec3(Flat);
        std::printf("%s: the parry point lies %.0f from the balance centre; the link pulls with %.3f\n", R.Name, H, L.Str);
        EXPECT_EQ(L.Flags, 0u);
        EXPECT_NEAR(B.Attack.BlockSpd, Rcvr * Rcvr, 1e-6f);
        EXPECT_NEAR(L.Str, 0.6f * ParryReach(H) * (1.4f - Rcvr), 1e-5f);
        if (H >= 250) {
            EXPECT_EQ(L.Str, 0.0f);
        } else {
            EXPECT_GT(L.Str, 0.0f);
        }
        for (int K = 0; K < 3; ++K) EXPECT_NEAR(L.RCs[size_t(K)], B.Attack.ParryPos[size_t(K)], 1e-3f);
    }
}
