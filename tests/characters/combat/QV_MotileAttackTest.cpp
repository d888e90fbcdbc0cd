// Attacks, blocks and parries on the sample body (t_body.lmc, humanoid.lsq) on t_floor.lmc, stepped
// by the simulation thread's own pass: the swing variants, the remise and the chain, the strike's
// timing, the parry pose a strike calls for, the parry's start and the reach of a block.
#include "characters/combat/QV_MotileAttack.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/motion/QV_MotileRoot.h"
#include "characters/body/QV_WeaponValues.h"
#include "characters/support/QV_BodyScene.h"
#include "core/maths/LM_Random.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// Sample bodies standing on the floor (each Offset from the origin), animated and idle, after
// Settle steps.
struct TStanding {
    explicit TStanding(std::vector<TA3f> Offsets, int32_t Settle = 20) : W(TStepping::ThreadPass) {
        W.AddFloor();
        for (const TA3f& O : Offsets) {
            PMotileDynamics B = W.AddBody(O);
            if (!B) return;
            B->MStatus = MS_Standing;
            B->AnimActive = true;
            B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
            Bodies.push_back(B);
        }
        for (int32_t S = 0; S <= Settle; ++S) W.Step();
    }
    bool Ready() const { return Sample.Loaded && !Bodies.empty(); }
    uint32_t Now() const { return W.Sim->SimTime.load(); }
    TSampleAnimation Sample;
    TBodyScene W;
    std::vector<PMotileDynamics> Bodies;
};

bool RightToLeft(int32_t S) { return S >= 5 && S <= 7; }
bool LeftToRight(int32_t S) { return S >= 8 && S <= 10; }

}  // namespace

// A thousand seeded swings of each kind, started as a behaviour starts them: no variant follows
// itself, every variant is used, and the two kinds keep their own memories (a right-to-left swing
// is never the one before it of its own kind, whatever left-to-right swings came between).
TEST(MotileAttack, SwingVariantsNeverRepeat) {
    TStanding S({{0, 0, 0}});
    ASSERT_TRUE(S.Ready());
    TMotileDynamics& B = *S.Bodies[0];
    struct TRow {
        const char* Name;
        uint32_t Seed;
        std::vector<bool> Pattern;   // true a right-to-left swing, false a left-to-right one
    };
    const TRow Rows[] = {
        {"right to left", 1, {true}},
        {"left to right", 77, {false}},
        {"alternating", 12345, {true, false}},
        {"two and one", 0xDEADBEEF, {true, true, false}},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        SetRandomSeed(R.Seed);
        B.Attack.LastAttack = B.Attack.LastCombo = -1;
        std::array<int32_t, 2> Last{-1, -1};
        std::array<std::array<int32_t, 3>, 2> Used{};
        for (int32_t I = 0; I < 1000; ++I) {
            const bool RtL = R.Pattern[size_t(I) % R.Pattern.size()];
            if (RtL) AttackRtL(B, false);
            else AttackLtR(B, false);
            const int32_t First = RtL ? 5 : 8;
            ASSERT_GE(B.CSeq, First) << "swing " << I;
            ASSERT_LE(B.CSeq, First + 2) << "swing " << I;
            const int32_t V = B.CSeq - First;
            ASSERT_NE(V, Last[RtL ? 0 : 1]) << "swing " << I << " repeats its variant";
            Last[RtL ? 0 : 1] = V;
            ++Used[RtL ? 0 : 1][size_t(V)];
            EXPECT_EQ(RtL ? B.Attack.LastAttack : B.Attack.LastCombo, V);
        }
        for (int32_t K = 0; K < 2; ++K)
            for (int32_t V = 0; V < 3; ++V)
                if (Used[size_t(K)][0] + Used[size_t(K)][1] + Used[size_t(K)][2] > 0) {
                    EXPECT_GT(Used[size_t(K)][size_t(V)], 100) << "kind " << K << ", variant " << V;
                }
    }
    // A crouching body always swings flat, and so may repeat it.
    B.Crouch = 0.5f;
    AttackRtL(B, false);
    EXPECT_EQ(B.CSeq, 5);
    AttackRtL(B, false);
    EXPECT_EQ(B.CSeq, 5);
}

// RemiseAttack and the remise the strike step starts at 85 %: a trained swing chains into the
// opposite swing (flag 0x1000, ChainStrike the swing it came from); a slowed (4), cancelled (0x10),
// taken-over (0x2000) or untrained (0x8000) strike never does, and neither does anything but a swing.
TEST(MotileAttack, RemiseAndChainFlags) {
    struct TRow {
        const char* Name;
        int32_t Seq;
        uint32_t Flags;
        bool Remise;
    };
    const TRow Rows[] = {
        {"right to left", 5, 0, true},          {"left to right", 9, 0, true},
        {"armed", 6, SF_Armed, true},           {"slowed", 5, SF_Slowed, false},
        {"cancelled", 7, SF_Cancelled, false},  {"taken over", 8, SF_TakenOver, false},
        {"untrained", 10, SF_Untrained, false}, {"a thrust", SEQ_Thrust, 0, false},
        {"overhead", 12, 0, false},             {"guard", SEQ_Guard, 0, false},
    };
    TStanding S({{0, 0, 0}});
    ASSERT_TRUE(S.Ready());
    TMotileDynamics& B = *S.Bodies[0];
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        ASSERT_TRUE(PlayBodySequence(B, R.Seq, 0, true));
        B.Motor.StrikeFlags = R.Flags;
        EXPECT_EQ(RemiseAttack(B), R.Remise);
        if (R.Remise) {
            EXPECT_TRUE(RightToLeft(R.Seq) ? LeftToRight(B.CSeq) : RightToLeft(B.CSeq)) << "now " << B.CSeq;
            EXPECT_EQ(B.Motor.StrikeFlags & SF_Chained, uint32_t(SF_Chained));
            EXPECT_EQ(B.Attack.ChainStrike, R.Seq);
        } else {
            EXPECT_EQ(B.CSeq, R.Seq);
            EXPECT_EQ(B.Motor.StrikeFlags, R.Flags);
        }
    }
}

// The same through the root step on the real simulation: a trained right-to-left swing runs to
// 85 % and chains into a left-to-right swing, whose start keeps the first swing's weapons striking
// and whose first quarter ends in the take-over (0x2000, weapons disarmed) and re-arming at 30 %;
// the chained swing itself chains no further and ends in the idle pose. An untrained swing, a
// slowed and a cancelled one end without a remise.
TEST(MotileAttack, TheStrikeStepChainsATrainedSwingOnce) {
    struct TRow {
        const char* Name;
        uint32_t Skill;
        uint32_t Extra;   // flags given after the start
        bool Chains;
    };
    const TRow Rows[] = {
        {"trained", SK_TrainedStrikes, 0, true},
        {"untrained", 0, 0, false},
        {"trained, slowed", SK_TrainedStrikes, SF_Slowed, false},
        {"trained, cancelled", SK_TrainedStrikes, SF_Cancelled, false},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TStanding S({{0, 0, 0}});
        ASSERT_TRUE(S.Ready());
        TMotileDynamics& B = *S.Bodies[0];
        // The right hand strikes (an unarmed hand's values, as the body's weapon).
        B.Traits.SkillDat = R.Skill;
        B.Weapons = 1;
        B.WeaponA = {B.Hand[0], nullptr};
        B.Hand[0]->WepVal = std::make_shared<TWeaponVals>();
        B.Hand[0]->WepVal->Spd = 1;
        SetRandomSeed(5);
        AttackRtL(B, false);
        const int32_t First = B.CSeq;
        ASSERT_TRUE(RightToLeft(First));
        EXPECT_EQ(B.Motor.StrikeFlags, R.Skill ? 0u : uint32_t(SF_Untrained));
        B.Motor.StrikeFlags |= R.Extra;
        if (R.Extra & SF_Slowed) {
            B.Motor.StrikeSlw = 0;        // not slowed down in fact: only the flag
            B.StrikeRec = S.Now() + 100000;
        }
        bool Chained = false, SawTakeOver = false, Rearmed = false, ChainedAgain = false;
        float ArmedAt = -1;
        int32_t Steps = 0;
        for (; Steps < 400; ++Steps) {
            const int32_t Was = B.CSeq;
            const float WasProg = B.Anim.AnimProg;
            S.W.Step();
            if (ArmedAt < 0 && (B.Hand[0]->PCFlags & PCF_Striking)) ArmedAt = B.Anim.AnimProg;
            if (Was == First && LeftToRight(B.CSeq)) {
                Chained = true;
                EXPECT_GT(WasProg, 0.8f) << "the remise comes at 85 %";
                EXPECT_TRUE(B.Motor.StrikeFlags & SF_Chained);
                EXPECT_EQ(B.Attack.ChainStrike, First);
                EXPECT_TRUE(B.Hand[0]->PCFlags & PCF_Striking) << "the first swing's weapon keeps striking";
            }
            if (Chained && LeftToRight(B.CSeq)) {
                if (B.Motor.StrikeFlags & SF_TakenOver) {
                    if (!SawTakeOver) {
                        SawTakeOver = true;
                        EXPECT_GT(B.Anim.AnimProg, 0.25f);
                        EXPECT_LE(B.Anim.AnimProg, 0.3f + 0.05f);
                        EXPECT_FALSE(B.Motor.StrikeFlags & SF_Chained);
                    }
                    if (B.Motor.StrikeFlags & SF_Armed) Rearmed = Rearmed || (B.Hand[0]->PCFlags & PCF_Striking);
                }
            }
            if (Chained && Was != B.CSeq && RightToLeft(B.CSeq)) ChainedAgain = true;
            if (B.CSeq == int32_t(B.IdlePose)) break;
        }
        EXPECT_LT(Steps, 400) << "the strike ended";
        EXPECT_EQ(Chained, R.Chains);
        EXPECT_FALSE(ChainedAgain);
        EXPECT_GT(ArmedAt, 0.3f) << "armed past 30 %";
        EXPECT_LT(ArmedAt, 0.4f);
        if (R.Chains) {
            EXPECT_TRUE(SawTakeOver);
            EXPECT_TRUE(Rearmed);
        }
        EXPECT_EQ(B.CSeq, SEQ_Idle);
    }
}

// The time StrikeEndTime gives at a strike's start against the time the root step takes to end it,
// for weapons whose speed varies over the swing by 0, 0.3 and 0.6 and for two speeds.
TEST(MotileAttack, StrikeEndTimeMatchesTheStrike) {
    struct TRow {
        int32_t Seq;
        float ActBalnc, Spd;
    };
    const TRow Rows[] = {{5, 0, 1}, {6, 0.3f, 1}, {9, 0.6f, 1}, {SEQ_Thrust, 0.3f, 1.2f}, {12, 0.6f, 0.9f}};
    for (const TRow& R : Rows) {
        SCOPED_TRACE("sequence " + std::to_string(R.Seq) + ", action balance " + std::to_string(R.ActBalnc));
        TStanding S({{0, 0, 0}});
        ASSERT_TRUE(S.Ready());
        TMotileDynamics& B = *S.Bodies[0];
        B.Weapons = 1;
        B.WeaponA = {B.Hand[0], nullptr};
        B.Hand[0]->WepVal = std::make_shared<TWeaponVals>();
        B.Hand[0]->WepVal->ActBalnc = R.ActBalnc;
        B.Hand[0]->WepVal->Spd = R.Spd;
        ASSERT_TRUE(PlayBodySequence(B, R.Seq, 0, true));
        B.Weapon = B.Hand[0];
        B.Motor.StrikeFlags = SF_Untrained;   // no remise: the swing runs to its end
        const int32_t Expected = StrikeEndTime(B);
        // The root step runs 80 times a second: each step is 12.5 ms of the strike's time.
        int32_t Steps = 0, Half = -1, HalfStep = 0;
        for (; Steps < 400 && B.CSeq == R.Seq; ++Steps) {
            S.W.Step();
            if (Half < 0 && B.Anim.AnimProg >= 0.5f && B.CSeq == R.Seq) {
                Half = StrikeEndTime(B);
                HalfStep = Steps + 1;
            }
        }
        ASSERT_NE(B.CSeq, R.Seq) << "the strike ended";
        const float Took = float(Steps) * 12.5f, Left = float(Steps - HalfStep) * 12.5f;
        std::printf("sequence %d: StrikeEndTime %d ms, the strike took %.0f ms; at half way %d ms, %.0f ms left\n", R.Seq,
                    Expected, Took, Half, Left);
        EXPECT_NEAR(float(Expected), Took, 0.02f * Took + 13);
        ASSERT_GE(Half, 0);
        EXPECT_NEAR(float(Half), Left, 0.02f * Left + 13);
    }
}

// GetParryPose and SelectParryPose: the opponent at the origin facing +z, this body where each row
// puts it. Straight ahead (x = 0.5) against sequence 6 the expected height is -20; with this body
// 30 below the opponent that is 10 above, so the pose is 20. The rest of the table: the other side
// of each swing, the bearing's ends, the thrust, the overhead, a chained swing read as the swing it
// came from, and no strike.
TEST(MotileAttack, ParryPoseForTheStrike) {
    struct TRow {
        const char* Name;
        int32_t OppSeq;
        uint32_t OppFlags;
        int32_t ChainStrike;
        TA3f Offset;    // this body's balance centre from the opponent's
        int32_t Pose;
    };
    const TRow Rows[] = {
        {"ahead, 30 below, sequence 6", 6, 0, -1, {0, -30, 100}, 20},
        {"ahead, level, sequence 6", 6, 0, -1, {0, 0, 100}, 23},
        {"ahead, 30 above, sequence 6", 6, 0, -1, {0, 30, 100}, 23},
        {"ahead, level, sequence 5", 5, 0, -1, {0, 0, 100}, 23},
        {"ahead, 25 below, sequence 5", 5, 0, -1, {0, -25, 100}, 20},
        {"on its right, level, sequence 6 (40 there)", 6, 0, -1, {-100, 0, 0}, 20},
        {"on its left, level, sequence 6 (-80 there)", 6, 0, -1, {100, 0, 0}, 23},
        {"behind on its right, sequence 7 (-60 there)", 7, 0, -1, {-100, 0, -50}, 23},
        {"ahead, level, sequence 9 (15)", 9, 0, -1, {0, 0, 100}, 21},
        {"ahead, level, sequence 10 (-20)", 10, 0, -1, {0, 0, 100}, 24},
        {"ahead, level, sequence 8", 8, 0, -1, {0, 0, 100}, 24},
        {"ahead, 21 below, sequence 8", 8, 0, -1, {0, -21, 100}, 21},
        {"the thrust", SEQ_Thrust, 0, -1, {0, 0, 100}, 21},
        {"the overhead", 12, 0, -1, {0, 0, 100}, 22},
        {"a swing chained from sequence 6", 8, SF_Chained, 6, {0, -30, 100}, 20},
        {"a chain taken over reads its own swing", 8, SF_TakenOver, 6, {0, -30, 100}, 21},
        {"the guard", SEQ_Guard, 0, -1, {0, 0, 100}, -1},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TMotileDynamics B, O;
        O.BalanceCnt = {0, 130, 0};
        O.Motor.FaceDir = {0, 0, 1};
        O.CSeq = R.OppSeq;
        O.Motor.StrikeFlags = R.OppFlags;
        O.Attack.ChainStrike = R.ChainStrike;
        B.BalanceCnt = O.BalanceCnt;
        AddVec3(B.BalanceCnt, R.Offset);
        EXPECT_EQ(GetParryPose(B, O), R.Pose);
        // While stepping, each body counts from where it steps to.
        B.Stepping = O.Stepping = true;
        B.MoveTgt = B.BalanceCnt;
        O.MoveTgt = O.BalanceCnt;
        B.BalanceCnt = O.BalanceCnt = {500, 0, 500};
        EXPECT_EQ(GetParryPose(B, O), R.Pose) << "from the step targets";
        // SelectParryPose takes the pose once, then keeps it while the same strike goes on.
        B.IdlePose = SEQ_Guard;
        B.Attack.ParriedAttack = -1;
        EXPECT_EQ(SelectParryPose(B, O), R.Pose);
        EXPECT_EQ(B.Attack.LastParryPose, R.Pose);
        EXPECT_EQ(B.Attack.ParriedAttack, (R.OppFlags & SF_Chained) ? R.ChainStrike : R.OppSeq);
        if (R.Pose >= 0) {
            B.IdlePose = uint32_t(R.Pose);
            EXPECT_EQ(SelectParryPose(B, O), -1) << "the pose held for this strike stays";
        }
    }
}

// The parry's start by DoParry2 on a guarding, unarmed body (fists: a block is always possible)
// facing a striking opponent: only while the strike is between 30 % and 90 % (any time for a
// chained swing), the opponent is in front, within its attack range plus 150, not clashed and not
// big. A parry that starts takes the pose of the strike and marks the hands and forearms; one that
// is not wanted ends.
TEST(MotileAttack, AParryStartsOnlyInTheStrikesWindowAndReach) {
    struct TRow {
        const char* Name;
        float Prog;
        float Apart;      // the opponent's distance ahead (negative: behind)
        uint32_t Flags;
        float Scale;
        bool Parries;
    };
    // The opponent's attack range is 100: the reach is 250.
    const TRow Rows[] = {
        {"half way, 150 ahead", 0.5f, 150, 0, 1, true},
        {"29 %", 0.29f, 150, 0, 1, false},
        {"30 %", 0.3f, 150, 0, 1, true},
        {"90 %", 0.9f, 150, 0, 1, true},
        {"91 %", 0.91f, 150, 0, 1, false},
        {"a chained swing at 10 %", 0.1f, 150, SF_Chained, 1, true},
        {"249 ahead", 0.5f, 249, 0, 1, true},
        {"251 ahead", 0.5f, 251, 0, 1, false},
        {"behind", 0.5f, -150, 0, 1, false},
        {"clashed", 0.5f, 150, SF_Clashed, 1, false},
        {"a big opponent", 0.5f, 150, 0, 1.4f, false},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TStanding S({{0, 0, 0}});
        ASSERT_TRUE(S.Ready());
        TMotileDynamics& B = *S.Bodies[0];
        TMotileDynamics O;
        O.MStatus = MS_Attacking;
        O.CSeq = 6;
        O.Anim.AnimProg = R.Prog;
        O.Motor.StrikeFlags = R.Flags;
        O.Attack.ChainStrike = 6;
        O.Scale = R.Scale;
        O.AtckRng = 100;
        O.Motor.FaceDir = {0, 0, -1};
        O.BalanceCnt = B.BalanceCnt;
        TA3f Ahead = B.CharMat[2];
        Ahead[1] = 0;
        MAddVec3(O.BalanceCnt, Ahead, R.Apart / LengthVec3(Ahead));
        B.Motor.Opponent = &O;
        B.WieldType = WT_Fists;
        B.IdlePose = SEQ_Guard;
        PlayBodySequence(B, SEQ_Guard, 0, true);
        DoParry2(B);
        EXPECT_EQ(B.Parrying, R.Parries);
        if (R.Parries) {
            EXPECT_GE(B.IdlePose, uint32_t(SEQ_FirstParry));
            EXPECT_LE(B.IdlePose, uint32_t(SEQ_LastParry));
            EXPECT_EQ(B.CSeq, int32_t(B.IdlePose));
            EXPECT_EQ(B.Attack.ParryTime, S.Now());
            for (PMotilePart H : B.Hand) {
                EXPECT_TRUE(H->PCFlags & PCF_Parrying);
                EXPECT_TRUE(H->ParentRB->PCFlags & PCF_Parrying);
            }
            // The strike leaves the window: the parry ends and the guard returns.
            O.Anim.AnimProg = 0.95f;
            O.Motor.StrikeFlags = 0;
            DoParry2(B);
            EXPECT_FALSE(B.Parrying);
            EXPECT_EQ(B.IdlePose, uint32_t(SEQ_Guard));
            EXPECT_EQ(B.CSeq, SEQ_Guard);
            for (PMotilePart H : B.Hand) EXPECT_FALSE(H->PCFlags & PCF_Parrying);
        } else {
            EXPECT_EQ(B.IdlePose, uint32_t(SEQ_Guard));
        }
        B.Motor.Opponent = nullptr;
    }
}

// How strongly a block pulls by how far its point lies from the balance centre: full within 80,
// falling to 0 at 250, and 0 beyond.
TEST(MotileAttack, ABlockBeyond250HasNoStrength) {
    struct TRow {
        float H, Q;
    };
    const TRow Rows[] = {{0, 1}, {79.9f, 1}, {80, 1}, {165, 0.5f}, {249, 1.0f / 170}, {250, 0}, {251, 0}, {1000, 0}};
    for (const TRow& R : Rows) EXPECT_NEAR(ParryReach(R.H), R.Q, 1e-5f) << R.H;
}
