// The swing on the real simulation, stepped by the simulation thread's own pass with its clock: the
// sample body holding the sample short sword (from the small object database of the sample items,
// taken into the hand as the inventory does) swings right to left at a second sample body standing
// in reach. The sword's blade passes through the space the standing body takes, the swing ends in
// its recovery pose and goes back to the idle pose, and neither body falls.
#include "characters/combat/QV_MotileAttack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/support/LMA_AudioFixture.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/combat/QV_MotileDeath.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/motion/QV_MotileLoco.h"
#include "characters/animation/QV_MotilePose.h"
#include "characters/motion/QV_MotileRoot.h"
#include "characters/body/QV_WeaponValues.h"
#include "characters/support/QV_BodyScene.h"
#include "characters/support/QV_Duel.h"
#include "characters/support/QV_ItemBlocks.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "tools/LMT_AnimSetTools.h"
#include "physics/bodies/LM_Dynamics_Tools.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// The frames the pose evaluator puts the parts at for each key of sequence Seq: the key's rotations
// down the reference skeleton of the module's set (entry j is handle j + 1).
std::vector<std::vector<TA4x3f>> KeyFrames(const TMotileDynamics& B, int32_t Seq) {
    const TMCSeqData* Q = B.SeqSet ? B.SeqSet->Sequence(Seq) : nullptr;
    const TMotileAnimSet2& A = MotileAnimSet();
    std::vector<std::vector<TA4x3f>> R;
    if (!Q) return R;
    std::vector<int32_t> Parents;
    std::vector<TA3f> Offsets;
    for (P3DNode N : A.RefNode) {
        const auto At = std::find(A.RefNode.begin(), A.RefNode.end(), N->Parent);
        Parents.push_back(At == A.RefNode.end() ? 0 : (*At)->ObjHandle);
        Offsets.push_back(N->LclMat[3]);
    }
    for (size_t K = 0; K < Q->KF.size(); ++K) R.push_back(PoseFrames(Parents, Offsets, Q->KF[K], Q->KPos[K]));
    return R;
}

// Where the keys put the right hand (handle 17) from the pelvis, in the character frame.
std::vector<TA3f> KeyHands(const TMotileDynamics& B, int32_t Seq) {
    std::vector<TA3f> R;
    for (const std::vector<TA4x3f>& F : KeyFrames(B, Seq)) {
        TA3f D;
        SubVec3To(D, F[16][3], F[0][3]);
        R.push_back(D);
    }
    return R;
}

// The farthest the keys put the right hand from its shoulder joint (the upper arm, handle 12): the
// straight arm's length.
float KeyArm(const TMotileDynamics& B, int32_t Seq) {
    float R = 0;
    for (const std::vector<TA4x3f>& F : KeyFrames(B, Seq)) R = std::max(R, std::sqrt(DistSqVec3(F[16][3], F[11][3])));
    return R;
}

// How far the body's right hand lies from its shoulder joint.
float ArmStretch(const TMotileDynamics& B) {
    for (PMotilePart P : B.Part)
        if (P && P->Handle() == 12) return std::sqrt(DistSqVec3(PointOf(*B.Hand[0], {0, 0, 0}), PointOf(*P, {0, 0, 0})));
    return 1e9f;
}

// The right hand's place from the pelvis, turned into the character frame.
TA3f FromPelvis(const TMotileDynamics& B) {
    TA3f D;
    SubVec3To(D, PointOf(*B.Hand[0], {0, 0, 0}), PointOf(B, {0, 0, 0}));
    return {DotVec3(D, B.CharMat[0]), DotVec3(D, B.CharMat[1]), DotVec3(D, B.CharMat[2])};
}

}  // namespace

// The sword swings right to left (the flat, the falling and the rising swing, sequences 5 to 7) at
// the dummy standing 90, 110 and 125 ahead (inside the sword's attack range of 148): the striking
// blade enters the dummy's space, either meeting one of its parts (a contact the collision solver
// reports) or passing within 25 of its balance centre's vertical line between the floor and 175;
// the dummy's arms hang 21 to 26 from that line, so a blade at chest height meets an arm, and the
// blow ends the strike, before it can come that close. Unless a solid blow slowed it (which ends the strike
// early in the idle pose), the swing runs to its last key, the recovery pose, with the pose
// evaluator aiming at it, and the body then plays its idle pose; the arm holds
// together (the hand never more than 1 beyond the straight arm's length from the shoulder joint),
// the sword stays in the hand, and both bodies stay standing. The hand's distance from the pelvis
// is no measure of the arm: the swings turn the torso 60 degrees and lean it, and a blade stuck in
// the dummy holds the hand out, so a whole arm puts the hand past 90 from the pelvis (90.8 in the
// flat swing at the dummy 90 ahead, the arm then 55.3 from the shoulder).
TEST(MotileAttack, TheSwordSwingsThroughADummyInReach) {
    const struct {
        int32_t Variant;
        float Apart;
    } Rows[] = {{0, 90}, {0, 110}, {0, 125}, {1, 90}, {1, 110}, {1, 125}, {2, 90}, {2, 110}, {2, 125}};
    for (const auto& [Variant, Apart] : Rows) {
        // A seed whose first draw gives this swing (sequence 5 + variant).
        uint32_t Seed = 1;
        for (;; ++Seed) {
            SetRandomSeed(Seed);
            if (RandomI(3) == Variant) break;
        }
        SCOPED_TRACE("swing " + std::to_string(5 + Variant) + ", the dummy " + std::to_string(int32_t(Apart)) + " ahead");
        TDuel D(Apart);
        ASSERT_TRUE(D.Sample.Loaded);
        ASSERT_NE(D.B, nullptr);
        ASSERT_NE(D.Dummy, nullptr);
        TWatchedSword* Sword = D.MakeSword<TWatchedSword>();
        ASSERT_NE(Sword, nullptr);
        ASSERT_TRUE(D.Hold(*Sword));
        Sword->Dummy = D.Dummy;
        for (int32_t S = 0; S < 40; ++S) D.W.Step();
        TMotileDynamics& B = *D.B;
        EXPECT_NEAR(B.AtckRng, 148, 1e-3f);
        B.Motor.Opponent = D.Dummy;
        const TA3f DummyAt = D.Dummy->BalanceCnt;
        SetRandomSeed(Seed);
        AttackRtL(B, false);
        const int32_t Seq = B.CSeq;
        ASSERT_EQ(Seq, 5 + Variant);
        bool Through = false, Struck = false, Slowed = false;
        float Deepest = 1e9f, DeepestHeight = 0, DeepestProg = 0, LastProg = 0;
        int32_t Steps = 0;
        TA3f LastHand{};
        float Reach = 0, Stretch = 0;
        int32_t LastKey = -1;
        for (; Steps < 200 && B.CSeq == Seq; ++Steps) {
            LastProg = B.Anim.AnimProg;
            LastHand = FromPelvis(B);
            LastKey = B.LastKey;
            Stretch = std::max(Stretch, ArmStretch(B));
            Reach = std::max(Reach, LengthVec3(LastHand));
            D.W.Step();
            ASSERT_EQ(Sword->RootRB, D.B) << "step " << Steps;
            Slowed = Slowed || (B.Motor.StrikeFlags & SF_Slowed);
            if (B.CSeq != Seq) break;
            if (!(Sword->PCFlags & PCF_Striking)) continue;
            Struck = true;
            for (float Y = 10; Y <= 88; Y += 6) {
                const TA3f P = PointOf(*Sword, {0, Y, 0});
                const float Across = std::hypot(P[0] - DummyAt[0], P[2] - DummyAt[2]);
                if (Across < Deepest) {
                    Deepest = Across;
                    DeepestHeight = P[1];
                    DeepestProg = B.Anim.AnimProg;
                }
                if (Across < 25 && P[1] > 0 && P[1] < 175) Through = true;
            }
        }
        Through = Through || Sword->Contacts > 0;
        std::printf("the dummy %.0f ahead: sequence %d took %d steps; %d contacts with the dummy; the blade came within %.1f of the "
                    "dummy's middle (%.0f high, at %.2f of the swing); the hand reached %.1f from the pelvis\n",
                    Apart, Seq, Steps, Sword->Contacts, Deepest, DeepestHeight, DeepestProg, Reach);
        EXPECT_TRUE(Struck) << "the sword was armed";
        EXPECT_TRUE(Through) << "the blade passed through the dummy's space";
        if (Slowed) {
            std::printf("  a solid blow slowed the strike at %.2f of it\n", LastProg);
            EXPECT_GT(B.Hit.BlowsDealt, 0) << "only a blow slows a strike here";
        } else {
            EXPECT_GT(LastProg, 0.95f) << "the swing ran to its recovery key";
            EXPECT_EQ(LastKey, int32_t(B.SeqSet->Sequence(Seq)->KFT.size()) - 1) << "aiming at the recovery key";
        }
        std::printf("  at its end the hand lies %.1f from where the recovery key holds it\n",
                    std::sqrt(DistSqVec3(LastHand, KeyHands(B, Seq).back())));
        std::printf("  the dummy's balance %.2f%s, %d blows dealt\n", D.Dummy->CBalance, (D.Dummy->MStatus & MS_Limp) ? ", limp" : "",
                    B.Hit.BlowsDealt);
        const float Straight = KeyArm(B, Seq);
        std::printf("  the arm stretched to %.1f from the shoulder (%.1f straight in the keys)\n", Stretch, Straight);
        EXPECT_LT(Stretch, Straight + 1) << "the arm holds together";
        EXPECT_EQ(B.CSeq, SEQ_Idle) << "then the idle pose";
        EXPECT_GE(B.CBalance, 0.85f);
        EXPECT_GE(D.Dummy->CBalance, 0.5f);
        EXPECT_FALSE(B.MStatus & MS_Limp);
        EXPECT_FALSE(D.Dummy->MStatus & MS_Limp);
    }
}

// A strike is driven by the values of the weapon that strikes (the sample sword's ArmStr 0.54, not
// 1): on the real step, every step of the swing the weapon arm pulls with the sword's ArmStr x r,
// r between 1 and 1.6 (0.75 x the strike speed 1 + 0.25, plus at most 0.6 over the swing), the other
// arm with 0.25, and the turn rate and the blend out of the strike are the sword's. The dummy stands
// out of reach: a blow would slow the strike, and r with it.
TEST(MotileAttack, AStrikeIsDrivenByItsWeaponsValues) {
    TDuel D(400);
    ASSERT_TRUE(D.Sample.Loaded);
    ASSERT_NE(D.B, nullptr);
    TMotilePart* Sword = D.MakeSword();
    ASSERT_NE(Sword, nullptr);
    ASSERT_TRUE(D.Hold(*Sword));
    for (int32_t S = 0; S < 40; ++S) D.W.Step();
    TMotileDynamics& B = *D.B;
    ASSERT_EQ(B.Motor.HandEquipSet, 1) << "one hand";
    const TWeaponVals& V = *Sword->WepVal;
    ASSERT_LT(V.ArmStr, 0.9f);
    SetRandomSeed(1);
    AttackRtL(B, false);
    const int32_t Seq = B.CSeq;
    int32_t Steps = 0;
    for (; Steps < 200 && B.CSeq == Seq; ++Steps) {
        D.W.Step();
        if (B.MStatus != MS_Attacking) continue;
        const float R = B.Motor.CArmStr[0] / V.ArmStr;
        ASSERT_GE(R, 1 - 1e-4f) << "step " << Steps;
        ASSERT_LE(R, 1.6f + 1e-4f) << "step " << Steps;
        ASSERT_FLOAT_EQ(B.Motor.CArmStr[1], 0.25f) << "step " << Steps;
        ASSERT_FLOAT_EQ(B.Hand[0]->Strength, B.Motor.CArmStr[0] * B.StrengthMul) << "step " << Steps;
        ASSERT_EQ(B.Motor.WeaponTrn, V.Trn);
        ASSERT_EQ(B.Motor.WeaponActDelay, V.ActDelay);
    }
    EXPECT_GT(Steps, 40) << "the swing ran";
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

// -- The swing's sound ------------------------------------------------------------------------------
// Heard through the audio environment (OpenAL Soft's null output, a sound package made in memory
// with a swing sound long enough never to end by itself here), updated after every step as the
// simulation thread's frame does.

namespace {

// The source plays, or is about to.
bool Sounding(PSoundSource S) {
    const uint32_t State = S->Owner->SourceState(S);
    return (State & (SS_Playing | SS_Start)) && !(State & SS_Stop);
}

// A behaviour that walks (or runs) its body straight ahead, as the game's behaviours order a move.
struct TWalkAhead : TMoveAhead {
    TWalkAhead(TMotileDynamics* Body, bool Run, bool Combat) : TMoveAhead(Body, Run ? uint32_t(MV_Run) : 0u, Combat) {}
};

// What one swing did to the body's swing source, watched step by step.
struct TSwingHeard {
    int32_t Steps = 0, Starts = 0, Mismatched = 0, FadeSteps = 0, BadFades = 0;
    float Loudest = 0, Farthest = 0;
    bool Stopped = false, Cut = false, Walking = false;
};

class MotileAttackSounds : public TAudioTest {
protected:
    void SetUp() override {
        TAudioTest::SetUp();
        UseSoundPackage(MakeSoundPackage({{"SwingHA01", ToneMs(4000, 300)}}));
    }
    void TearDown() override {
        ReleaseMotileSounds();
        TAudioTest::TearDown();
    }
    static int32_t InUse() { return AudioEnvState().SimAudioEnv.load()->SourcesInUse(); }
    static uint32_t SwingBuffer() {
        const TMotileSoundRef R = MotileSoundSet("SwingHA");
        return R.Set && R.Set->Count == 1 ? R.Set->Sounds[0] : 0u;
    }
    // The bound real sources playing Buffer after an update of the environment.
    std::vector<PSoundSource> Playing(uint32_t Buffer) {
        Step();
        std::vector<PSoundSource> R;
        std::scoped_lock Lock(AudioState().SourcesMtx);
        for (PSoundSource S : AudioState().RealSources.Bound)
            if (S && S->HBuffer == Buffer && (S->State & SS_Playing)) R.push_back(S);
        return R;
    }
    // One step of the world, then the environment's update.
    void StepBoth(TDuel& D) {
        D.W.Step();
        Step();
    }
    // How far P lies from the segment a point moved along in a step, from A to B.
static float FromPath(const TA3f& P, const TA3f& A, const TA3f& B) {
    TA3f Ab, Ap;
    SubVec3To(Ab, B, A);
    SubVec3To(Ap, P, A);
    const float L = DotVec3(Ab, Ab);
    const float T = L > 1e-8f ? std::clamp(DotVec3(Ap, Ab) / L, 0.0f, 1.0f) : 0.0f;
    TA3f Q = A;
    MAddVec3(Q, Ab, T);
    return std::sqrt(DistSqVec3(P, Q));
}

// One strike of D's swordsman started by Start and run on the real step until it ends, or until
    // Cut (a progress) where the body is ordered to walk once the sound is rising and as loud as
    // CutGain; then until its sound has faded and stopped (at most 300 steps).
    template <class TStart>
    TSwingHeard HearSwing(TDuel& D, TMotilePart& Sword, TStart&& Start, float Cut = 2, float CutGain = 0) {
        TMotileDynamics& B = *D.B;
        const PSoundSource Src = B.SwingSndSrc[0];
        TSwingHeard H;
        std::unique_ptr<TMotileBehaviour> Own;   // the body's own behaviour, while the walk stands in
        Start();
        const int32_t Seq = B.CSeq;
        bool Was = Sounding(Src);
        float Last = Src->Gain;
        for (; H.Steps < 200 && B.CSeq == Seq; ++H.Steps) {
            if (B.Anim.AnimProg >= Cut && Src->Gain >= CutGain && Src->Gain >= Last && !Own) {
                Own = std::move(B.Behaviour);
                B.Behaviour = std::make_unique<TWalkAhead>(&B, false, false);
                H.Cut = true;
            }
            const TA3f Before = PointOf(Sword, {0, 0.9f * 88, 0});
            StepBoth(D);
            const bool Now = Sounding(Src);
            Last = Src->Gain;
            if (Now && !Was) ++H.Starts;
            Was = Now;
            // A strike a solid blow slowed ends in the step that plays the idle pose, its level
            // already given up: from then on the fade is what is heard.
            if (B.MStatus != MS_Attacking || !Now || B.CSeq != Seq) continue;
            // The strike's own level, heard at the blade (where it was as the step began, or is now).
            if (Src->Gain != B.Attack.SwingGain || Src->Pitch != B.Attack.SwingPitch) ++H.Mismatched;
            H.Loudest = std::max(H.Loudest, Src->Gain);
            H.Farthest = std::max(H.Farthest, FromPath(Src->Pos, Before, PointOf(Sword, {0, 0.9f * 88, 0})));
        }
        // The fade, from the level the strike's last step left: 0.01 gain and 0.0005 pitch a step,
        // stopped once under 0.005.
        float Gain = Src->Gain, Pitch = Src->Pitch;
        for (; H.FadeSteps < 300 && Sounding(Src); ++H.FadeSteps) {
            StepBoth(D);
            H.BadFades += B.MStatus == MS_Attacking;
            if (!Sounding(Src)) {
                H.BadFades += Gain - 0.01f >= 0.005f;
                break;
            }
            H.BadFades += std::fabs(Src->Gain - (Gain - 0.01f)) > 1e-5f || std::fabs(Src->Pitch - (Pitch - 0.0005f)) > 1e-6f;
            Gain = Src->Gain;
            Pitch = Src->Pitch;
        }
        H.Stopped = !Sounding(Src);
        H.Walking = B.CSeq == SEQ_Walk;
        if (H.Cut) B.Behaviour = std::move(Own);
        return H;
    }
};

}  // namespace

// The sword's swing, right to left at the dummy 110 ahead: taking the sword took one source for its
// swing sound; from a fifth of the way the swing set plays on it and on no other source, its gain
// and pitch those the strike works out from the blade's speed each step, loud enough to hear while
// the blade moves, heard on the blade's path. At the swing's end the blade has slowed to near silence and
// the sound stops on the next step. A second swing cut short by a walk while loud (0.018 and rising) fades out
// from where it was, 0.01 gain and 0.0005 pitch a step, and stops once below 0.005. Giving the sword back gives
// the source back.
TEST_F(MotileAttackSounds, ASwingIsHeardOnItsWeaponsSourceAndFadesOut) {
    const uint32_t Buffer = SwingBuffer();
    ASSERT_NE(Buffer, 0u);
    TDuel D(110);
    ASSERT_TRUE(D.Sample.Loaded);
    ASSERT_NE(D.B, nullptr);
    TMotileDynamics& B = *D.B;
    TMotilePart* Sword = D.MakeSword();
    ASSERT_NE(Sword, nullptr);
    const int32_t Before = InUse();
    EXPECT_EQ(B.SwingSndSrc[0], nullptr) << "no weapon, no swing source";
    ASSERT_TRUE(D.Hold(*Sword));
    ASSERT_NE(B.SwingSndSrc[0], nullptr) << "taken with the sword";
    EXPECT_EQ(B.SwingSndSrc[1], nullptr) << "one weapon, one source";
    EXPECT_EQ(InUse(), Before + 1);
    for (int32_t S = 0; S < 40; ++S) D.W.Step();
    EXPECT_TRUE(Playing(Buffer).empty()) << "holding the sword is silent";
    B.Motor.Opponent = D.Dummy;
    const PSoundSource Src = B.SwingSndSrc[0];
    SetRandomSeed(1);
    AttackRtL(B, false);
    const int32_t Seq = B.CSeq;
    int32_t Heard = 0, Elsewhere = 0, Steps = 0;
    float StartedAt = -1;
    for (; Steps < 200 && B.CSeq == Seq; ++Steps) {
        const float Prog = B.Anim.AnimProg;
        D.W.Step();
        EXPECT_EQ(InUse(), Before + 1) << "step " << Steps;
        const std::vector<PSoundSource> Now = Playing(Buffer);
        for (PSoundSource S : Now) (S == Src ? Heard : Elsewhere) += 1;
        if (!Now.empty() && StartedAt < 0) StartedAt = Prog;
    }
    std::printf("the swing's sound started at %.2f of the swing and sounded for %d of %d steps\n", StartedAt, Heard, Steps);
    ASSERT_NE(B.CSeq, Seq) << "the swing ended";
    EXPECT_GT(Heard, Steps / 2) << "heard for most of the swing";
    EXPECT_EQ(Elsewhere, 0) << "on the sword's source only";
    EXPECT_GE(StartedAt, 0.15f);
    EXPECT_LT(StartedAt, 0.3f);
    EXPECT_LT(Src->Gain, 0.015f) << "the blade has slowed";
    Playing(Buffer);
    D.W.Step();
    EXPECT_FALSE(Sounding(Src)) << "stopped a step after the swing";
    EXPECT_TRUE(Playing(Buffer).empty());

    // Watched closely, and cut short by a walk once loud.
    for (int32_t S = 0; S < 20; ++S) StepBoth(D);
    const TSwingHeard H = HearSwing(D, *Sword, [&] { AttackRtL(B, false); }, 0.3f, 0.018f);
    std::printf("the cut swing rose to gain %.3f, %.2f at most from the blade, and faded over %d steps\n", H.Loudest, H.Farthest,
                H.FadeSteps);
    EXPECT_TRUE(H.Cut);
    EXPECT_TRUE(H.Walking) << "the walk took over";
    EXPECT_EQ(H.Starts, 1);
    EXPECT_EQ(H.Mismatched, 0) << "the strike's own gain and pitch";
    EXPECT_GT(H.Loudest, 0.02f) << "the moving blade is heard (a still one gives 0.0014)";
    EXPECT_LT(H.Farthest, 8.0f) << "heard on the blade's path (the grip lies 79 from it)";
    EXPECT_GE(H.FadeSteps, 1) << "faded from the level the cut strike left";
    EXPECT_EQ(H.BadFades, 0);
    EXPECT_TRUE(H.Stopped);
    EXPECT_TRUE(Playing(Buffer).empty());
    EXPECT_EQ(B.SwingSndSrc[0], Src) << "kept for the next swing";
    UnequipWeapon(B, *Sword, 0);
    EXPECT_EQ(B.SwingSndSrc[0], nullptr);
    EXPECT_EQ(InUse(), Before) << "given back with the sword";
}

// A body that dies half way through its swing gives the source back at once, its sound cut off.
TEST_F(MotileAttackSounds, ABodyDyingMidSwingGivesItsSourceBack) {
    const uint32_t Buffer = SwingBuffer();
    ASSERT_NE(Buffer, 0u);
    TDuel D(110);
    ASSERT_TRUE(D.Sample.Loaded);
    ASSERT_NE(D.B, nullptr);
    TMotileDynamics& B = *D.B;
    TMotilePart* Sword = D.MakeSword();
    ASSERT_NE(Sword, nullptr);
    const int32_t Before = InUse();
    ASSERT_TRUE(D.Hold(*Sword));
    for (int32_t S = 0; S < 40; ++S) StepBoth(D);
    SetRandomSeed(1);
    AttackRtL(B, false);
    for (int32_t S = 0; S < 200 && B.Anim.AnimProg < 0.5f; ++S) StepBoth(D);
    ASSERT_EQ(B.MStatus, MS_Attacking);
    ASSERT_EQ(Playing(Buffer).size(), 1u) << "sounding mid-swing";
    ASSERT_EQ(InUse(), Before + 1);
    MakeDead(B);
    EXPECT_EQ(B.SwingSndSrc[0], nullptr);
    EXPECT_EQ(B.SwingSndEnv, nullptr);
    EXPECT_EQ(InUse(), Before - 2) << "the swing source went, and the step sources with it";
    EXPECT_TRUE(Playing(Buffer).empty()) << "cut off";
    for (int32_t S = 0; S < 20; ++S) StepBoth(D);
    EXPECT_EQ(B.SwingSndSrc[0], nullptr) << "a dead body takes none again";
    EXPECT_TRUE(Playing(Buffer).empty());
}

// Twenty swings in a row, right to left and left to right by turns, every fourth (a right-to-left
// one) cut short by a walk from 30 % on, as its sound rises: each is heard once on the same source
// at the strike's level (the whole ones louder than a still blade), fades by the rule and stops; the
// environment's count of sources taken never changes.
TEST_F(MotileAttackSounds, TwentySwingsKeepOneSource) {
    ASSERT_NE(SwingBuffer(), 0u);
    TDuel D(110);
    ASSERT_TRUE(D.Sample.Loaded);
    ASSERT_NE(D.B, nullptr);
    TMotileDynamics& B = *D.B;
    TMotilePart* Sword = D.MakeSword();
    ASSERT_NE(Sword, nullptr);
    ASSERT_TRUE(D.Hold(*Sword));
    for (int32_t S = 0; S < 40; ++S) StepBoth(D);
    const int32_t Taken = InUse();
    const PSoundSource Src = B.SwingSndSrc[0];
    ASSERT_NE(Src, nullptr);
    SetRandomSeed(7);
    int32_t Heard = 0;
    const float Full = D.Dummy->MaxStamina;
    for (int32_t I = 0; I < 20; ++I) {
        SCOPED_TRACE("swing " + std::to_string(I));
        // The dummy in reach is healed between swings: its death would let its own step sources
        // go, which is not what this count is about.
        D.Dummy->MaxStamina = D.Dummy->Stamina = Full;
        const TSwingHeard H = HearSwing(
            D, *Sword,
            [&] {
                if (I % 2) AttackLtR(B, false);
                else AttackRtL(B, false);
            },
            I % 4 == 2 ? 0.3f : 2.0f);
        Heard += H.Starts == 1 && (H.Cut || H.Loudest > 0.005f) && H.Stopped && H.BadFades == 0;
        EXPECT_EQ(H.Starts, 1);
        if (!H.Cut) {
            EXPECT_GT(H.Loudest, 0.005f) << "above a still blade's 0.0014";
        }
        EXPECT_EQ(H.Mismatched, 0);
        EXPECT_EQ(H.BadFades, 0);
        EXPECT_TRUE(H.Stopped);
        EXPECT_EQ(H.Cut, I % 4 == 2);
        EXPECT_EQ(H.Walking, H.Cut);
        EXPECT_EQ(B.SwingSndSrc[0], Src);
        EXPECT_EQ(InUse(), Taken);
        // Back to standing before the next.
        B.Anim.Moving = false;
        for (int32_t S = 0; S < 30; ++S) StepBoth(D);
        ASSERT_FALSE(B.MStatus & MS_Limp);
    }
    EXPECT_EQ(Heard, 20);
    EXPECT_EQ(InUse(), Taken);
}

// -- Strikes and the gait ---------------------------------------------------------------------------

// Ordered to walk while its strike is armed (the flat swing and the overhead, once their weapon
// strikes), the body goes into its gait on the real step and the sword stops striking at once; it
// strikes no more as the body walks on.
TEST(MotileAttack, AGaitStartingMidStrikeStopsTheWeaponStriking) {
    const struct {
        const char* Name;
        bool Overhead;
    } Rows[] = {{"the flat swing", false}, {"the overhead", true}};
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        TDuel D(400);
        ASSERT_TRUE(D.Sample.Loaded);
        ASSERT_NE(D.B, nullptr);
        TMotileDynamics& B = *D.B;
        TMotilePart* Sword = D.MakeSword();
        ASSERT_NE(Sword, nullptr);
        ASSERT_TRUE(D.Hold(*Sword));
        for (int32_t S = 0; S < 40; ++S) D.W.Step();
        SetRandomSeed(1);
        if (R.Overhead) AttackOvh(B, 0);
        else AttackRtL(B, false);
        const int32_t Seq = B.CSeq;
        for (int32_t S = 0; S < 200 && !(Sword->PCFlags & PCF_Striking); ++S) D.W.Step();
        ASSERT_TRUE(Sword->PCFlags & PCF_Striking) << "armed";
        ASSERT_EQ(B.CSeq, Seq);
        B.Behaviour = std::make_unique<TWalkAhead>(&B, false, false);
        D.W.Step();
        EXPECT_EQ(B.CSeq, SEQ_Walk) << "the gait took over";
        EXPECT_FALSE(Sword->PCFlags & PCF_Striking) << "the strike stopped with it";
        int32_t Struck = 0;
        for (int32_t S = 0; S < 40; ++S) {
            D.W.Step();
            Struck += (Sword->PCFlags & PCF_Striking) != 0;
        }
        EXPECT_EQ(Struck, 0);
        EXPECT_EQ(B.MStatus, MS_Locomotion);
    }
}

// The two-handed sword in the gait, on the real step: walking it is carried (grip 2: the shoulder
// link engaged, the off hand's released), walking in combat and running it is held in both hands
// (grip 1: the off hand's link engaged, the shoulder's released).
TEST(MotileAttack, TheGaitChoosesTheWeaponsGrip) {
    const struct {
        const char* Name;
        bool Run, Combat;
        int32_t Grip;
    } Rows[] = {{"walking", false, false, 2}, {"walking in combat", false, true, 1}, {"running", true, false, 1}, {"running in combat", true, true, 1}};
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        TDuel D(800);
        ASSERT_TRUE(D.Sample.Loaded);
        ASSERT_NE(D.B, nullptr);
        TMotileDynamics& B = *D.B;
        TMotilePart& Great = AddItemBody(D.W, D.Items, GreatSwordModel, {200, 100, 0});
        D.W.Step();
        ASSERT_TRUE(TDuel::Hold(B, Great));
        ASSERT_EQ(B.WieldType, uint32_t(WT_TwoHanded));
        for (int32_t S = 0; S < 20; ++S) D.W.Step();
        ASSERT_EQ(B.CurWpnGrip, 0) << "standing, as taken";
        B.Behaviour = std::make_unique<TWalkAhead>(&B, R.Run, R.Combat);
        bool Moved = false;
        for (int32_t S = 0; S < 30; ++S) {
            D.W.Step();
            Moved = Moved || B.CSeq == SEQ_Walk;
        }
        ASSERT_TRUE(Moved);
        ASSERT_EQ(B.MStatus, MS_Locomotion);
        EXPECT_EQ(B.MSeq, R.Run ? SEQ_Run : SEQ_Walk);
        EXPECT_EQ(B.CurWpnGrip, R.Grip);
        ASSERT_GE(B.WpnGrpLnk[1], 0);
        ASSERT_GE(B.WpnGrpLnk[2], 0);
        const TRBLink& Hand = Great.Link[size_t(B.WpnGrpLnk[1])];
        const TRBLink& Shoulder = Great.Link[size_t(B.WpnGrpLnk[2])];
        EXPECT_EQ((Hand.Flags & LF_Disabled) == 0, R.Grip == 1) << "the off hand's link";
        EXPECT_EQ((Shoulder.Flags & LF_Disabled) == 0, R.Grip == 2) << "the shoulder's link";
    }
}
