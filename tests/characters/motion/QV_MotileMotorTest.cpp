// The motor side of the root step on the sample body (t_body.lmc, humanoid.lsq) on t_floor.lmc,
// stepped by the simulation thread's own pass: the state a sequence and a control balance give,
// the guard's parry timing, the height rule, a second push inside the balance-step window, the
// combat stance and the fall into a pit with its sounds.
#include "characters/motion/QV_MotileMotor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/motion/QV_MotileRoot.h"
#include "characters/support/QV_BodyScene.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_ScopedOverride.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// Records what the root step asks of the later units.
struct TRecordingHooks : TMotorHooks {
    int32_t Attacks = 0, Parries = 0, Actions = 0;
    uint32_t FirstParry = 0;
    const TMotileDynamics* Body = nullptr;
    void ProcessAttack(TMotileDynamics&) override { ++Attacks; }
    void DoParry2(TMotileDynamics& B) override {
        if (Parries++ == 0) FirstParry = B.ParentSim->SimTime.load();
    }
    void SequenceAction(TMotileDynamics&) override { ++Actions; }
};

// The control balance the behaviour sees: after the height rule, before the motor state.
struct TBalanceWatch : TMotileBehaviour {
    using TMotileBehaviour::TMotileBehaviour;
    void Process() override { Seen = Owner->CBalance; }
    float Seen = -1;
};

// A sample body standing on the floor for Settle steps, animated and idle, with no brain to move it.
struct TStandingBody {
    explicit TStandingBody(int32_t Settle = 20) : W(TStepping::ThreadPass) {
        W.AddFloor();
        B = W.AddBody({0, 0, 0}, 0, NoBrain);
        if (!B) return;
        B->MStatus = MS_Standing;
        B->AnimActive = true;
        B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
        for (int32_t S = 0; S <= Settle; ++S) W.Step();
    }
    uint32_t Now() const { return W.Sim->SimTime.load(); }
    TBodyScene W;
    PMotileDynamics B = nullptr;
};

std::vector<TMotileSoundRequest>* Heard = nullptr;
void Record(const TMotileSoundRequest& R) {
    if (Heard) Heard->push_back(R);
}

}  // namespace

// The state one step gives a body from the sequence it plays and its control balance: the kick
// doubles the animation speed, the guard and the cast have their codes, a control balance of
// exactly 0.85 keeps the sequence while 0.849 staggers, a strike is never staggered out of and is
// handed to the attack, and sequence 31 queues its action once, past 60 % of it.
TEST(MotileMotor, StatesBySequenceAndBalance) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    struct TRow {
        const char* Name;
        int32_t Seq;
        float CBalance;
        uint32_t Status;
        int32_t SeqAfter;
        float SpeedTimesBase;
        int32_t Attacks;
    };
    const TRow Rows[] = {
        {"kick", SEQ_Kick, 1, MS_Kicking, SEQ_Kick, 2, 0},
        {"guard", SEQ_Guard, 1, MS_Guard, SEQ_Guard, 1, 0},
        {"cast", SEQ_Cast, 1, MS_Casting, SEQ_Cast, 1, 0},
        {"idle at exactly 0.85", SEQ_Idle, 0.85f, MS_Standing, SEQ_Idle, 1, 0},
        {"idle at 0.849", SEQ_Idle, 0.849f, MS_Staggering, SEQ_Stagger, 1, 0},
        {"strike at 0.849", SEQ_FirstStrike, 0.849f, MS_Standing, SEQ_FirstStrike, 1, 1},
        {"sequence 31 at its start", SEQ_SwitchHands, 1, MS_SeqAction, SEQ_SwitchHands, 1, 0},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TStandingBody S;
        ASSERT_NE(S.B, nullptr);
        TRecordingHooks H;
        S.B->Motor.Hooks = &H;
        if (R.Seq != SEQ_Idle) {
            ASSERT_TRUE(PlayBodySequence(*S.B, R.Seq, 0, true)) << "the sample set plays " << R.Seq;
        }
        S.B->Balance = S.B->CBalance = R.CBalance;
        S.W.Step();
        EXPECT_EQ(S.B->MStatus, R.Status);
        EXPECT_EQ(S.B->CSeq, R.SeqAfter);
        EXPECT_FLOAT_EQ(S.B->AnimSpeed, R.SpeedTimesBase * S.B->BaseSpeed);
        EXPECT_EQ(H.Attacks, R.Attacks);
    }
}

// Every one-off action of the sample set runs to its last key and hands the body back to its idle
// pose: a number the set left without keys never ended, and a body whose arms tangled in front of
// it stood with them thrown out for good.
TEST(MotileMotor, OneOffSequencesEndInTheIdlePose) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    const struct {
        const char* Name;
        int32_t Seq;
    } Rows[] = {{"kick", SEQ_Kick}, {"freeing the arms", SEQ_FreeArms}, {"switching hands", SEQ_SwitchHands},
                {"cast", SEQ_Cast}, {"standing from a kneel", SEQ_KneelStand}};
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        TStandingBody S;
        ASSERT_NE(S.B, nullptr);
        if (R.Seq == SEQ_FreeArms) {
            // As the root step starts it: the hands held in front of the body for long enough.
            S.B->Motor.HandTangleCount = 70;
            S.W.Step();
        } else {
            ASSERT_TRUE(PlayBodySequence(*S.B, R.Seq, 0, true));
        }
        ASSERT_EQ(S.B->CSeq, R.Seq);
        int32_t Steps = 0;
        for (; Steps < 600 && S.B->CSeq == R.Seq; ++Steps) S.W.Step();
        EXPECT_EQ(S.B->CSeq, SEQ_Idle) << "after " << Steps << " steps";
        EXPECT_GT(Steps, 10) << "the sequence ran";
        EXPECT_FALSE(S.B->MStatus & (MS_Limp | MS_Dying));
    }
}

// Sequence 31 queues the body's action on the main thread's queue exactly once, past 60 % of it
// (the progress the last pose evaluation left, which the motor state reads before the next one).
TEST(MotileMotor, SequenceActionQueuedOnce) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TStandingBody S;
    ASSERT_NE(S.B, nullptr);
    TRecordingHooks H;
    S.B->Motor.Hooks = &H;
    ASSERT_TRUE(PlayBodySequence(*S.B, SEQ_SwitchHands, 0, true));
    const int32_t Before = PersistentActionCount(DeferredCalls);
    struct TRow {
        float Prog;
        uint32_t Status;
        int32_t Queued;
    };
    const TRow Rows[] = {{0.3f, MS_SeqAction, 0}, {0.6f, MS_SeqAction, 0}, {0.61f, MS_SeqActionDone, 1},
                         {0.8f, MS_SeqActionDone, 1}, {0.95f, MS_SeqActionDone, 1}};
    for (const TRow& R : Rows) {
        SCOPED_TRACE(::testing::Message() << "progress " << R.Prog);
        ASSERT_EQ(S.B->CSeq, SEQ_SwitchHands);
        S.B->Anim.AnimProg = R.Prog;
        S.W.Step();
        EXPECT_EQ(S.B->MStatus, R.Status);
        EXPECT_EQ(PersistentActionCount(DeferredCalls) - Before, R.Queued);
        EXPECT_EQ(H.Actions, 0) << "the action runs on the main thread's queue, not in the step";
    }
    RunPersistentActions(DeferredCalls);
    EXPECT_EQ(H.Actions, 1);
    EXPECT_EQ(PersistentActionCount(DeferredCalls), Before);
}

// The guard waits for the opponent's strike to be 400 ms under way before it parries, unless the
// body knows the parry technique; an interrupted strike counts from its release.
TEST(MotileMotor, GuardParryTiming) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    struct TRow {
        const char* Name;
        bool Technique, Interrupted;
        int32_t FirstParryAfter;   // ms after the strike started (or was released)
    };
    const TRow Rows[] = {
        {"plain guard", false, false, 400},
        {"with the technique", true, false, 0},
        {"an interrupted strike", false, true, 400},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TStandingBody S;
        ASSERT_NE(S.B, nullptr);
        TRecordingHooks H;
        S.B->Motor.Hooks = &H;
        TMotileDynamics Opponent;
        Opponent.MStatus = MS_Attacking;
        const uint32_t Start = S.Now();
        if (R.Interrupted) {
            Opponent.Motor.StrikeFlags = SF_Interrupted;
            Opponent.StrikeRec = Start;
            Opponent.Motor.StrikeTime = Start - 5000;
        } else {
            Opponent.Motor.StrikeTime = Start;
        }
        S.B->Motor.Opponent = &Opponent;
        if (R.Technique) S.B->Traits.SkillDat = SK_ParryTechnique;
        ASSERT_TRUE(PlayBodySequence(*S.B, SEQ_Guard, 0, true));
        for (int32_t Step = 0; Step < 60 && H.Parries == 0; ++Step) S.W.Step();
        ASSERT_GT(H.Parries, 0);
        // The step at time t runs with the clock at t; the parry comes on the first step past the
        // start time, within one 12 ms step of it.
        const int32_t After = int32_t(H.FirstParry - Start);
        EXPECT_GT(After, R.FirstParryAfter - (R.Technique ? 1 : 0));
        EXPECT_LE(After, R.FirstParryAfter + 12);
        S.B->Motor.Opponent = nullptr;
    }
}

// The height rule: a balance centre off its standing height (28 Scale + CharHgt above the ground)
// by more than 10 costs control balance by the square of the offset over 70 Scale, never below
// 0.25; beyond 70 Scale the control balance is exactly 0.25. Seen by the behaviour, which runs
// after the rule and before the motor state.
TEST(MotileMotor, HeightRule) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    struct TRow {
        float Offset, CBalance, Stability, Expect;
    };
    const TRow Rows[] = {
        {5, 0.9f, 0, 0.9f},                             // inside 10: nothing
        {10, 0.9f, 0, 0.9f},                            // 10 itself: nothing
        {35, 0.9f, 0, 0.9f - 0.25f * 0.05f},            // (35 / 70)^2 x 0.05
        {-35, 0.9f, 0.5f, 0.9f - 0.25f * 0.05f * 0.5f}, // below as above, scaled by 1 - Stability
        {69, 0.27f, 0, 0.25f},                          // never below 0.25
        {71, 0.9f, 0, 0.25f},                           // beyond 70: exactly 0.25
        {71, 0.2f, 0, 0.25f},                           // beyond 70 even from below
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(::testing::Message() << "offset " << R.Offset << ", from " << R.CBalance);
        TStandingBody S;
        ASSERT_NE(S.B, nullptr);
        auto Watch = std::make_unique<TBalanceWatch>(S.B);
        TBalanceWatch* Wp = Watch.get();
        S.B->Behaviour = std::move(Watch);
        S.B->BalanceCnt[1] = S.B->PBlncCnt[1] = S.B->GroundHgtL + 28 * S.B->Scale + S.B->CharHgt + R.Offset;
        S.B->CBalance = R.CBalance;
        S.B->Stability = R.Stability;
        S.W.Step();
        EXPECT_NEAR(Wp->Seen, R.Expect, 1e-5f);
    }
}

// A push beyond the allowance starts one balance step; a second push inside the 80-step window
// restarts the window and starts no other step.
TEST(MotileMotor, SecondPushRestartsTheWindow) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    TStandingBody S;
    ASSERT_NE(S.B, nullptr);
    TMotileDynamics& B = *S.B;
    // The balance centre jumps 500 across in one step: the short average takes 0.4 of it, the long
    // 0.1, so the unexpected change is 150, beyond 125.
    B.BalanceCnt[0] += 500;
    S.W.Step();
    ASSERT_EQ(B.BlncState & 1, 1u);
    EXPECT_EQ(B.BlncCntr, BalanceStepWindow);
    const TA3f Stepped = B.CharPos;
    EXPECT_NEAR(std::hypot(Stepped[0] - B.FootCnt[0], Stepped[2] - B.FootCnt[2]), 100, 0.5f)
        << "a step of 100 toward the push";
    int32_t Quiet = 0;
    for (; Quiet < 30 && B.BlncCntr == BalanceStepWindow; ++Quiet) S.W.Step();
    for (int32_t K = 0; K < 10; ++K) S.W.Step();
    ASSERT_LT(B.BlncCntr, BalanceStepWindow) << "the window runs down between pushes";
    ASSERT_EQ(B.BlncState & 1, 1u);
    B.BalanceCnt[0] -= 500;
    S.W.Step();
    EXPECT_EQ(B.BlncCntr, BalanceStepWindow) << "the second push restarts the window";
    EXPECT_EQ(B.BlncState & 1, 1u);
    EXPECT_NEAR(B.CharPos[0], Stepped[0], 1e-3f) << "and moves the character position no further";
    EXPECT_NEAR(B.CharPos[2], Stepped[2], 1e-3f);
}

// In combat each leg turns outward by (1 - Height) x 1.5 degrees about normalise(-0.4, 0, 0.6),
// the sign alternating from foot to foot; out of combat the legs are straight.
TEST(MotileMotor, CombatPoseByHeight) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    const float Heights[] = {0, 0.5f, 1, 1.2f};
    for (float Height : Heights) {
        SCOPED_TRACE(::testing::Message() << "height " << Height);
        TStandingBody S;
        ASSERT_NE(S.B, nullptr);
        ASSERT_EQ(S.B->Feet(), 2);
        TMotileCharacter Record;
        Record.RefCount = 1000;
        Record.Height = Height;
        const TScopedOverride<PMotileCharacter> Desc{S.B->CharDesc, &Record};
        S.B->Motor.InCombat = true;
        S.W.Step();
        float Sign = 1;
        for (PMotilePart F : S.B->Foot) {
            auto* Leg = dynamic_cast<PMotilePart>(F->ParentRB);
            ASSERT_NE(Leg, nullptr);
            const TA4f& Q = Leg->PoseQ;
            const float Angle = 2 * std::atan2(std::sqrt(Q[0] * Q[0] + Q[1] * Q[1] + Q[2] * Q[2]), Q[3]);
            const float Want = std::fabs((1 - Height) * 1.5f) * 3.14159265f / 180;
            EXPECT_NEAR(Angle, Want, 1e-4f);
            if (Want > 0) {
                // The axis is +-normalise(-0.4, 0, 0.6): its sign gives the turn's.
                const float Along = (-0.4f * Q[0] + 0.6f * Q[2]) / std::sqrt(0.52f);
                EXPECT_EQ(Along * (1 - Height) < 0 ? 1.0f : -1.0f, Sign) << "alternating";
                EXPECT_NEAR(Q[1], 0, 1e-6f);
            }
            Sign = -Sign;
        }
        S.B->Motor.InCombat = false;
        S.W.Step();
        for (PMotilePart F : S.B->Foot) {
            const TA4f& Q = dynamic_cast<PMotilePart>(F->ParentRB)->PoseQ;
            EXPECT_EQ(Q, (TA4f{0, 0, 0, 1})) << "straight out of combat";
        }
    }
}

// A body falling into a pit (below height 0, far above the pit's floor): the groan 500 ms after it
// fell below 0, for the player "pitdeath01" 1000 ms after the groan and death 3000 ms later; any
// other body is removed and dead 3000 ms after the groan.
TEST(MotileMotor, PitFallTimeline) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (bool Player : {true, false}) {
        SCOPED_TRACE(Player ? "the player" : "another body");
        std::vector<TMotileSoundRequest> Sounds;
        std::vector<uint32_t> SoundTimes;
        const TScopedOverride<std::vector<TMotileSoundRequest>*> Hearing{Heard, &Sounds};
        const TScopedOverride<void (*)(const TMotileSoundRequest&)> Observer{MotileSoundObserver, Record};
        TBodyScene W(TStepping::ThreadPass);
        // No floor: the body drops from just below 0 toward a pit floor 5000 down.
        PMotileDynamics B = W.AddStandingBody({0, -200, 0}, 0);
        ASSERT_NE(B, nullptr);
        B->GroundHgt = B->GroundHgtL = -5000;
        if (Player) MotileBodyState().PlayerBody = B;
        uint32_t Entered = 0, Groan = 0, Pit = 0, Dead = 0;
        for (int32_t Step = 0; Step < 900 && !Dead; ++Step) {
            const size_t Had = Sounds.size();
            W.Step();
            const uint32_t T = W.Sim->SimTime.load();   // the clock the step ran at
            if (!Entered && B->DeathFall == 1) Entered = B->DeathFallTime;
            for (size_t K = Had; K < Sounds.size(); ++K) {
                if (Sounds[K].VoiceKind == 2 && !Groan) {
                    Groan = T;
                    EXPECT_GE(Sounds[K].Pitch, 0.95f);
                    EXPECT_LE(Sounds[K].Pitch, 1.05f);
                    EXPECT_GE(Sounds[K].Gain, 0.2f);
                    EXPECT_LE(Sounds[K].Gain, 0.35f);
                }
                if (Sounds[K].Name && std::string(Sounds[K].Name) == "pitdeath01") {
                    Pit = T;
                    EXPECT_FLOAT_EQ(Sounds[K].Gain, 0.1f);
                    EXPECT_FLOAT_EQ(Sounds[K].Pitch, 1);
                    EXPECT_EQ(Sounds[K].Flags, 0x4060u);
                }
            }
            if (B->MStatus == MS_Dead) Dead = T;
        }
        MotileBodyState().PlayerBody = nullptr;
        ASSERT_NE(Entered, 0u) << "it fell below 0 over the pit";
        ASSERT_NE(Groan, 0u);
        ASSERT_NE(Dead, 0u);
        EXPECT_GE(Groan - Entered, 500u);
        EXPECT_LE(Groan - Entered, 512u);
        EXPECT_TRUE(B->PCState & PS_BodyRemoved);
        if (Player) {
            ASSERT_NE(Pit, 0u);
            EXPECT_GE(Pit - Groan, 1000u);
            EXPECT_LE(Pit - Groan, 1012u);
            EXPECT_GE(Dead - Pit, 3000u);
            EXPECT_LE(Dead - Pit, 3012u);
        } else {
            EXPECT_EQ(Pit, 0u) << "only the player hears the pit";
            EXPECT_GE(Dead - Groan, 3000u);
            EXPECT_LE(Dead - Groan, 3012u);
        }
    }
}


// A body that lost its control and lies still gets up from the way it lies: face down it plays
// sequence 14 and faces from its root toward its balance centre; on its back (its forward axis
// pointing up) sequence 15, facing the other way.
TEST(MotileMotor, ProneTransformPicksTheWayItLies) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    struct TRow {
        const char* Name;
        float Pitch;   // radians about the body's side axis: -pi/2 turns its face to the floor
        int32_t Seq;
    };
    const TRow Rows[] = {{"face down", -1.5707963f, SEQ_LieFaceDown}, {"on its back", 1.5707963f, SEQ_LieOnBack}};
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W(TStepping::ThreadPass);
        W.AddFloor();
        PMotileDynamics Bp = W.AddBody({0, 0, 0});
        ASSERT_NE(Bp, nullptr);
        TMotileDynamics& B = *Bp;
        // Laid on the floor before it joins: the root node turned about x, then lowered so the body
        // rests on the floor.
        T3DNode& Root = *B.CObj;
        TA3x3f Turn;
        AxisAngleToMat3x3(Turn, TA3f{1, 0, 0}, R.Pitch);
        TA4x3f L = Root.LclMat;
        for (int K = 0; K < 3; ++K) L[K] = TA3f{DotVec3(Root.LclMat[K], TA3f{Turn[0][0], Turn[1][0], Turn[2][0]}),
                                              DotVec3(Root.LclMat[K], TA3f{Turn[0][1], Turn[1][1], Turn[2][1]}),
                                              DotVec3(Root.LclMat[K], TA3f{Turn[0][2], Turn[1][2], Turn[2][2]})};
        L[3][1] = 15;
        Root.LclMat = L;
        Root.Updatematrices();
        for (P3DNode N : TBodyScene::AllNodes(Root))
            if (auto* P = dynamic_cast<TTetraRBD*>(N->PhysObj.get())) P->SetTransform(N->WrlMat);
        B.MStatus = MS_Standing;
        B.AnimActive = true;
        B.CSeq = B.ChangeSeq = B.IdlePose = SEQ_Idle;
        W.Step();
        B.Balance = B.CBalance = 0.3f;
        W.Step();
        TA4x3f M;
        TetraToMatrix(M, B.CrPoint, B.TetraM);
        ASSERT_LT(M[1][1], 0.5f) << "it lies";
        ASSERT_EQ(B.MStatus, MS_GettingUp);
        EXPECT_EQ(M[2][1] > 0 ? SEQ_LieOnBack : SEQ_LieFaceDown, R.Seq) << "the way it was laid";
        EXPECT_EQ(B.CSeq, R.Seq);
        TA3f Along = B.BalanceCnt;
        SubVec3(Along, RootPosition(B));
        Along[1] = 0;
        NormaliseVec3(Along);
        if (R.Seq == SEQ_LieOnBack) ScaleVec3(Along, -1);
        EXPECT_GT(DotVec3(B.Motor.TgtDir, Along), 0.95f) << "it faces the way it lies";
        EXPECT_NEAR(B.Motor.Direction, Heading(B.Motor.TgtDir), 1e-5f);
        EXPECT_EQ(B.LeanMat, IdentityMat4x3);
    }
}

// Crushing: the collisions of a step build up damage (0.03 of them a step, at most 20), which
// wears stamina away; from 1 on it also lowers the most stamina the body can have and makes it
// cry out (a groan, a scream above 19), and a body whose stamina is gone dies. Without collisions
// the damage fades by 0.1 a step.
TEST(MotileMotor, Crushing) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    struct TRow {
        const char* Name;
        float Cols, Dmg, Stamina;
        float DmgAfter;
        int32_t Cry;   // 0 none, 2 a groan, MotileScream
        bool Dies;
    };
    const TRow Rows[] = {
        {"no collisions: the damage fades", 0, 5, 1, 4.9f, 0, false},
        {"a few: damage, no cry", 10, 0, 1, 0.3f, 0, false},
        {"many: a groan", 100, 0, 1, 3, 2, false},
        {"crushed: a scream at the cap", 1000, 0, 1, 20, MotileScream, false},
        {"crushed with no stamina left: dead", 1000, 0, 0.0001f, 20, MotileScream, true},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TStandingBody S;
        ASSERT_NE(S.B, nullptr);
        TMotileDynamics& B = *S.B;
        std::vector<TMotileSoundRequest> Sounds;
        const TScopedOverride<std::vector<TMotileSoundRequest>*> Hearing{Heard, &Sounds};
        const TScopedOverride<void (*)(const TMotileSoundRequest&)> Observer{MotileSoundObserver, Record};
        B.Motor.PartCols = R.Cols;
        B.Motor.PartColDmg = R.Dmg;
        B.Stamina = R.Stamina;
        B.MaxStamina = B.Traits.StatStamina = 1;
        S.W.Step();
        EXPECT_NEAR(B.Motor.PartColDmg, R.DmgAfter, 1e-5f);
        EXPECT_EQ(B.Motor.PartCols, 0) << "counted afresh every step";
        const float Lost = R.Cols > 0 && R.DmgAfter >= 1 ? (0.002f * R.DmgAfter) * (0.002f * R.DmgAfter) : 0;
        if (!R.Dies) {
            EXPECT_NEAR(B.MaxStamina, 1 - Lost, 1e-6f);
            // What the step took, before the small recovery of the same step (at most 1.25e-4).
            EXPECT_NEAR(B.Stamina, (R.Stamina - 4e-5f * (R.Cols > 0 ? R.DmgAfter : 0)) * (1 - Lost), 2e-4f);
        } else {
            EXPECT_EQ(B.MaxStamina, 0);
            EXPECT_TRUE(B.MStatus & MS_Dying) << "status " << B.MStatus;
        }
        int32_t Cries = 0, DeathGroans = 0;
        for (const TMotileSoundRequest& Q : Sounds) {
            if (Q.VoiceKind != 2 && Q.VoiceKind != MotileScream) continue;
            // Dying groans once, quieter (gain 0.15 to 0.25) and lower (pitch 0.8 to 0.9) than a cry.
            if (R.Dies && Q.VoiceKind == 2 && Q.Gain < 0.25f && Q.Pitch < 0.9f && Q.Gain >= 0.15f && Q.Pitch >= 0.8f) {
                ++DeathGroans;
                continue;
            }
            ++Cries;
            EXPECT_EQ(Q.VoiceKind, R.Cry);
            EXPECT_GE(Q.Pitch, 0.8f);
            EXPECT_LE(Q.Pitch, 1.0f);
            EXPECT_GE(Q.Gain, 0.3f);
            EXPECT_LE(Q.Gain, 0.5f);
        }
        EXPECT_EQ(Cries, R.Cry ? 1 : 0);
        EXPECT_EQ(DeathGroans, R.Dies ? 1 : 0);
    }
}

// Turning toward where the body wants to face: (4 pi / 3) / 80 x 1.25 a step standing (x 0.75
// crouched, x 0.4 for an idle body), landing exactly on the heading once the rest is less than a
// step; the heading aimed at this step is at most a quarter turn away.
TEST(MotileMotor, TurningRates) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    const float T = (4 * 3.14159265f / 3) / 80;
    struct TRow {
        const char* Name;
        float Turn;    // radians, toward +x
        float Crouch;
        uint32_t Idle;
        float Rate;    // per step
    };
    const TRow Rows[] = {
        {"a radian", 1, 0, 0, 1.25f * T},
        {"nearly half a turn the other way", -3.1f, 0, 0, 1.25f * T},
        {"crouched", 1, 1, 0, 0.75f * 1.25f * T},
        {"idle", 1, 0, IS_Idle, 0.4f * T},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TStandingBody S;
        ASSERT_NE(S.B, nullptr);
        TMotileDynamics& B = *S.B;
        const float From = B.Motor.Direction;
        const float To = From + R.Turn;
        HeadingToVec3(B.Motor.TgtDir, To);
        B.IdleState = R.Idle;
        const int32_t Steps = int32_t(std::floor(std::fabs(R.Turn) / R.Rate));
        for (int32_t K = 1; K <= Steps; ++K) {
            // Crouch fades by 0.02 a step before the turn reads it: held for the row.
            B.Crouch = R.Crouch + 0.02f;
            S.W.Step();
            ASSERT_NEAR(std::remainder(B.Motor.Direction - From, 2 * 3.14159265f), std::copysign(K * R.Rate, R.Turn), 1e-3f)
                << "step " << K;
            TA3f Aim;
            HeadingToVec3(Aim, B.Motor.Direction);
            EXPECT_GE(DotVec3(B.Motor.TurnVec, Aim), -1e-4f) << "aimed at most a quarter turn ahead, step " << K;
            EXPECT_TRUE(B.Motor.Turning);
        }
        B.Crouch = R.Crouch + 0.02f;
        S.W.Step();
        EXPECT_NEAR(std::remainder(B.Motor.Direction - To, 2 * 3.14159265f), 0, 1e-5f) << "on the heading";
        EXPECT_FALSE(B.Motor.Turning);
        EXPECT_NEAR(B.CharMat[2][0], std::sin(B.Motor.Direction), 1e-5f) << "the character frame turned with it";
        EXPECT_NEAR(B.CharMat[2][2], std::cos(B.Motor.Direction), 1e-5f);
    }
}
