// Pieces of the root step on the sample body (t_body.lmc, humanoid.lsq) on t_floor.lmc, stepped by
// the simulation thread's own pass: the display position, the jumps, the stamina bookkeeping, the
// placing of a lying body, a golem's shock ending its step, and the camera tipping down while the
// player falls into a pit.
#include "characters/motion/QV_MotileMotor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/motion/QV_MotileRoot.h"
#include "characters/combat/QV_MotileShock.h"
#include "characters/support/QV_BodyScene.h"
#include "core/maths/LM_Random.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
constexpr float Pi = std::numbers::pi_v<float>;

// A sample body standing on the floor for Settle steps, animated and idle.
struct TStandingBody {
    explicit TStandingBody(int32_t Settle = 20) : W(TStepping::ThreadPass) {
        W.AddFloor();
        B = W.AddBody({0, 0, 0});
        if (!B) return;
        B->MStatus = MS_Standing;
        B->AnimActive = true;
        B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
        for (int32_t S = 0; S <= Settle; ++S) W.Step();
    }
    uint32_t Now() const { return W.Sim->SimTime.load(); }
    TSampleAnimation Sample;
    TBodyScene W;
    PMotileDynamics B = nullptr;
};

}  // namespace

// The display position eases toward the character position: the previous step's motion kept,
// plus the distance left times VisSpd across and a tenth of that up; VisSpd is 0.0125 while the
// display follows slowly, else it falls 0.0025 a step (not below 0.0125) for a body not walking.
TEST(MotileRootPieces, TheDisplayPositionEasesTowardTheCharacterPosition) {
    struct TRow {
        const char* Name;
        TA3f Offset;                      // VisPos from CharPos before the step
        TA3f Moving;                      // VisPos - PVisPos before the step
        float VisSpd;
        bool Slow;
        float VisSpdAfter;
    };
    const TRow Rows[] = {
        {"at rest on it", {0, 0, 0}, {0, 0, 0}, 0.0125f, false, 0.0125f},
        {"40 behind across, 20 below", {-40, -20, 0}, {0, 0, 0}, 0.1f, false, 0.0975f},
        {"30 ahead and still moving on", {0, 0, 30}, {0, 0, 2}, 0.15f, false, 0.1475f},
        {"following slowly", {-40, 0, 40}, {1, 0, 0}, 0.15f, true, 0.0125f},
        {"at the slowest already", {10, 10, 10}, {0, 0, 0}, 0.0125f, false, 0.0125f},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TStandingBody T;
        ASSERT_NE(T.B, nullptr);
        TMotileDynamics& B = *T.B;
        const TA3f Char = B.CharPos;
        TA3f Vis = Char, PVis;
        AddVec3(Vis, R.Offset);
        SubVec3To(PVis, Vis, R.Moving);
        B.VisPos = Vis;
        B.PVisPos = PVis;
        B.Motor.VisSpd = R.VisSpd;
        if (R.Slow) B.StatusEx |= SX_SlowVis;
        T.W.Step();
        ASSERT_EQ(B.MStatus, MS_Standing);
        EXPECT_FLOAT_EQ(B.Motor.VisSpd, R.VisSpdAfter);
        EXPECT_EQ(B.PVisPos, Vis);
        for (int K = 0; K < 3; ++K) {
            const float E = (Char[K] - Vis[K]) * R.VisSpdAfter * (K == 1 ? 0.1f : 1.0f);
            EXPECT_NEAR(B.VisPos[K], Vis[K] + 0.6f * (R.Moving[K] + E), 1e-3f) << "axis " << K;
        }
    }
    // Left alone, a display position 60 away closes on the character position and stays there.
    TStandingBody T;
    ASSERT_NE(T.B, nullptr);
    TMotileDynamics& B = *T.B;
    B.VisPos = B.PVisPos = B.CharPos;
    B.VisPos[0] += 60;
    B.PVisPos[0] += 60;
    for (int32_t S = 0; S < 600; ++S) T.W.Step();
    EXPECT_LT(std::fabs(B.VisPos[0] - B.CharPos[0]), 1);
}

// The jumps on the real step: standing, JumpPrg grows 0.02 a step and the jump ends at 1.5 (after
// 75 steps). The support (a table): a body under full balance regains 0.1 of it a step; running (in
// the run gait, whose cycle plays the walk's sequence with the run blended over it), the jump waits
// for a take-off of the run cycle (AnimTime in (35, 37) or (75, 77)), jumps to 0.5 and grows 0.02 a
// step from there; walking, it keeps the standing jump's clock. The lift of the jump is the body's
// Motion: 0.25 up standing while 0.5 < JumpPrg <= 1, 0.3 running while JumpPrg <= 1.
TEST(MotileRootPieces, JumpsRiseAndEndOnTheirClock) {
    {
        SCOPED_TRACE("standing");
        TStandingBody T;
        ASSERT_NE(T.B, nullptr);
        TMotileDynamics& B = *T.B;
        B.Motor.DoJump = true;
        int32_t Steps = 0;
        while (B.Motor.DoJump && Steps < 200) {
            const float Was = B.Motor.JumpPrg;
            T.W.Step();
            ++Steps;
            if (B.Motor.DoJump) {
                EXPECT_NEAR(B.Motor.JumpPrg, Was + 0.02f, 1e-4f) << "step " << Steps;
            }
        }
        EXPECT_EQ(Steps, 75);
        EXPECT_EQ(B.Motor.JumpPrg, 0);
    }
    // The lift itself, from the support on the body as it stands: a table of where the jump is.
    struct TRow {
        const char* Name;
        int32_t Gait;             // -1 standing, else the moving body's gait
        float AnimTime, JumpPrg;
        float After, Lift;
        bool Jumping;
        float TgtBalance = 0.6f;          // from 0.5 before the support
    };
    const TRow Rows[] = {
        {"standing, before the lift", -1, 0, 0.2f, 0.22f, 0, true},
        {"standing, lifting", -1, 0, 0.6f, 0.62f, 0.25f, true},
        {"standing, past the lift", -1, 0, 1.1f, 1.12f, 0, true},
        {"standing, ending", -1, 0, 1.49f, 0, 0, false},
        {"walking, at the run's take-off", SEQ_Walk, 36, 0, 0.02f, 0, true},
        {"running, waiting for the take-off", SEQ_Run, 20, 0, 0, 0, true, 0.5f},
        {"running, taking off", SEQ_Run, 36, 0, 0.52f, 0.3f, true, 0.5f},
        {"running, the second take-off", SEQ_Run, 76, 0, 0.52f, 0.3f, true, 0.5f},
        {"running, in the air", SEQ_Run, 50, 0.8f, 0.82f, 0.3f, true, 0.5f},
        {"running, coming down", SEQ_Run, 50, 1.2f, 1.22f, 0, true, 0.5f},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TStandingBody T;
        ASSERT_NE(T.B, nullptr);
        TMotileDynamics& B = *T.B;
        if (R.Gait >= 0) {
            // The gait's cycle as the locomotion plays it: the walk's sequence, the run blended in.
            B.Anim.Moving = true;
            B.MSeq = R.Gait;
            B.CSeq = SEQ_Walk;
            B.BlnSeq = SEQ_Run;
        }
        B.Anim.AnimTime = R.AnimTime;
        B.Motor.DoJump = true;
        B.Motor.JumpPrg = R.JumpPrg;
        B.TgtBalance = 0.5f;
        // Standing on the ground with nothing to lift: the root CharHgt + 10 above it.
        const TA3f Root = RootPosition(B);
        B.GroundHgtL = Root[1] - B.CharHgt - 10;
        B.Crouch = 0;
        const TA3f G{0, -0.15f, 0};
        Support(B, Root, G);
        EXPECT_NEAR(B.Motor.JumpPrg, R.After, 1e-5f);
        EXPECT_EQ(B.Motor.DoJump, R.Jumping);
        EXPECT_NEAR(B.Motion[1] - G[1], R.Lift, 1e-5f);
        EXPECT_TRUE(B.OnGround);
        EXPECT_FLOAT_EQ(B.TgtBalance, R.TgtBalance) << "a standing jump regains 0.1 of full balance a step";
    }
}

// The stamina bookkeeping of one real step: regeneration grows 3.75e-8 a step up to 1.25e-4 and
// adds sqrt(MaxStamina) times itself, but not while attacking or in guard; healing wounds raise
// the most stamina 1.25e-5 a step up to the body's own; the low-stamina recovery adds 3e-4 a step
// for 3000 ms; stamina stays within the most, the most within the body's own; shield stamina
// recovers at a rate growing 2e-6 a step up to 1e-3, and once full its recovery time is cleared;
// focus grows 3.5e-4 a step up to its most.
TEST(MotileRootPieces, StaminaFocusAndHealingOfOneStep) {
    struct TIn {
        float Stamina = 0.1f, MaxStamina = 0.2f, StmRec = 1e-4f, WoundHeal = 0;
        bool Healing = false;
        uint32_t HealAgo = 0;
        int32_t Seq = SEQ_Idle;
        float Shield = 1, ShieldRec = 0, Focus = 0.5f;
    };
    struct TOut {
        float Stamina, MaxStamina, StmRec;
        bool Healing;
        float Shield, ShieldRec;
        uint32_t ShieldTime;
        float Focus;
    };
    const float R1 = 1e-4f + 3.75e-8f;
    const TIn Base;
    auto With = [&](auto F) {
        TIn I = Base;
        F(I);
        return I;
    };
    struct TRow {
        const char* Name;
        TIn In;
        TOut Out;
    };
    const TRow Rows[] = {
        {"regenerating", Base, {0.1f + std::sqrt(0.2f) * R1, 0.2f, R1, false, 1, 0, 0, 0.50035f}},
        {"regeneration at its most", With([](TIn& I) { I.StmRec = 1.25e-4f; }),
         {0.1f + std::sqrt(0.2f) * 1.25e-4f, 0.2f, 1.25e-4f, false, 1, 0, 0, 0.50035f}},
        {"in guard: no regeneration", With([](TIn& I) { I.Seq = SEQ_Guard; }), {0.1f, 0.2f, 0, false, 1, 0, 0, 0.50035f}},
        {"stamina over the most", With([](TIn& I) { I.Stamina = 0.3f; }), {0.2f, 0.2f, R1, false, 1, 0, 0, 0.50035f}},
        {"healing a wound", With([](TIn& I) { I.WoundHeal = 0.01f; }),
         {0.1f + std::sqrt(0.2f) * R1, 0.2f + 1.25e-5f, R1, false, 1, 0, 0, 0.50035f}},
        {"healing a wound up to the body's own most", With([](TIn& I) { I.WoundHeal = 0.01f; I.MaxStamina = 0.25f; }),
         {0.1f + 0.5f * R1, 0.25f, R1, false, 1, 0, 0, 0.50035f}},
        {"the low-stamina recovery", With([](TIn& I) { I.Healing = true; I.HealAgo = 1000; }),
         {0.1f + 3e-4f + std::sqrt(0.2f) * R1, 0.2f, R1, true, 1, 0, 0, 0.50035f}},
        {"the low-stamina recovery over", With([](TIn& I) { I.Healing = true; I.HealAgo = 3012; }),
         {0.1f + std::sqrt(0.2f) * R1, 0.2f, R1, false, 1, 0, 0, 0.50035f}},
        {"a shield recovering", With([](TIn& I) { I.Shield = 0.5f; I.ShieldRec = 1e-4f; }),
         {0.1f + std::sqrt(0.2f) * R1, 0.2f, R1, false, 0.5f + 1.02e-4f, 1.02e-4f, 77, 0.50035f}},
        {"a shield recovering at its fastest", With([](TIn& I) { I.Shield = 0.5f; I.ShieldRec = 1e-3f; }),
         {0.1f + std::sqrt(0.2f) * R1, 0.2f, R1, false, 0.501f, 1e-3f, 77, 0.50035f}},
        {"a shield recovered", With([](TIn& I) { I.Shield = 0.9995f; I.ShieldRec = 1e-3f; }),
         {0.1f + std::sqrt(0.2f) * R1, 0.2f, R1, false, 1, 1e-3f, 0xFFFFFFFF, 0.50035f}},
        {"focus at its most", With([](TIn& I) { I.Focus = 0.9999f; }),
         {0.1f + std::sqrt(0.2f) * R1, 0.2f, R1, false, 1, 0, 0, 1}},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TStandingBody T;
        ASSERT_NE(T.B, nullptr);
        TMotileDynamics& B = *T.B;
        ASSERT_FLOAT_EQ(B.Traits.StatStamina, 0.25f);
        B.CSeq = B.IdlePose = uint32_t(R.In.Seq);
        B.Stamina = R.In.Stamina;
        B.MaxStamina = R.In.MaxStamina;
        TMotorState& M = B.Motor;
        M.StmRec = R.In.StmRec;
        M.WoundHeal = R.In.WoundHeal;
        M.HealingStam = R.In.Healing;
        // The step runs at the clock's next reading.
        M.HealStart = T.Now() + 12 - R.In.HealAgo;
        B.ShieldStam = R.In.Shield;
        M.ShieldStamRec = R.In.ShieldRec;
        M.ShieldRecTime = 77;
        B.Traits.Focus = R.In.Focus;
        T.W.Step();
        EXPECT_NEAR(B.Stamina, R.Out.Stamina, 2e-7f);
        EXPECT_NEAR(B.MaxStamina, R.Out.MaxStamina, 2e-7f);
        EXPECT_NEAR(M.StmRec, R.Out.StmRec, 1e-10f);
        EXPECT_EQ(M.HealingStam, R.Out.Healing);
        EXPECT_NEAR(B.ShieldStam, R.Out.Shield, 2e-7f);
        if (R.In.Shield < 1) {
            EXPECT_NEAR(M.ShieldStamRec, R.Out.ShieldRec, 1e-9f);
            EXPECT_EQ(M.ShieldRecTime, R.Out.ShieldTime);
        }
        EXPECT_NEAR(B.Traits.Focus, R.Out.Focus, 2e-6f);
    }
}

// Placing a lying body (after a load): it faces along the flattened line from its root to its
// balance centre, whichever way it lies on the floor; its character position is its root and its
// display position the character frame's origin.
TEST(MotileRootPieces, ALyingBodyIsPlacedFacingTheWayItLies) {
    for (float Yaw : {0.0f, Pi / 2, Pi, -Pi / 2, 0.6f}) {
        SCOPED_TRACE(Yaw);
        TSampleAnimation Sample;
        TBodyScene W(TStepping::ThreadPass);
        W.AddFloor();
        PMotileDynamics Bp = W.AddBody({0, 0, 0});
        ASSERT_NE(Bp, nullptr);
        TMotileDynamics& B = *Bp;
        // Laid face down on the floor, turned by Yaw about the up axis.
        T3DNode& Root = *B.CObj;
        TA3x3f Down, Turn, Both;
        AxisAngleToMat3x3(Down, TA3f{1, 0, 0}, -Pi / 2);
        AxisAngleToMat3x3(Turn, TA3f{0, 1, 0}, Yaw);
        for (int I = 0; I < 3; ++I)
            for (int J = 0; J < 3; ++J) Both[I][J] = Down[I][0] * Turn[0][J] + Down[I][1] * Turn[1][J] + Down[I][2] * Turn[2][J];
        TA4x3f L = Root.LclMat;
        for (int K = 0; K < 3; ++K)
            for (int J = 0; J < 3; ++J)
                L[K][J] = Root.LclMat[K][0] * Both[0][J] + Root.LclMat[K][1] * Both[1][J] + Root.LclMat[K][2] * Both[2][J];
        L[3][1] = 15;
        Root.LclMat = L;
        Root.Updatematrices();
        for (P3DNode N : TBodyScene::AllNodes(Root))
            if (auto* P = dynamic_cast<TTetraRBD*>(N->PhysObj.get())) P->SetTransform(N->WrlMat);
        // A body that simulates its pose, as one in play does: a body played kinematically is put
        // straight into its animated pose each step instead, which is not where it lies.
        B.AnimActive = true;
        B.MStatus = MS_Limp;
        W.Step();
        GetProneTransform(B);
        const TA3f At = RootPosition(B);
        TA3f Along = B.BalanceCnt;
        SubVec3(Along, At);
        Along[1] = 0;
        ASSERT_GT(LengthVec3(Along), 10) << "the balance centre lies away from the root";
        NormaliseVec3(Along);
        const TMotorState& M = B.Motor;
        EXPECT_GT(DotVec3(M.TgtDir, Along), 0.9999f);
        EXPECT_EQ(M.TurnVec, M.TgtDir);
        EXPECT_EQ(M.InputDir, M.TgtDir);
        EXPECT_EQ(B.LookDir, M.TgtDir);
        EXPECT_NEAR(M.Direction, Heading(Along), 1e-4f);
        EXPECT_NEAR(B.CharMat[2][0], Along[0], 1e-4f);
        EXPECT_NEAR(B.CharMat[2][2], Along[2], 1e-4f);
        EXPECT_EQ(B.CharPos, At);
        EXPECT_EQ(B.VisPos, B.CharMat[3]);
        EXPECT_NEAR(B.VisPos[0], At[0], 1e-4f);
        EXPECT_NEAR(B.VisPos[2], At[2], 1e-4f);
    }
}

namespace {

struct TStepHooks : TMotorHooks {
    int32_t Ended = 0;
    void EndStep(TMotileDynamics&) override { ++Ended; }
};

}  // namespace

// A golem's shock interrupts it: a step in progress ends (its feet are planted), it stops moving,
// and a strike it was making is spent (slowed fully, at no speed, flagged 0xC); any other body is
// not asked to end its step (it dashes away from the shock instead).
TEST(MotileRootPieces, AGolemsShockEndsItsStepAndSpendsItsStrike) {
    struct TRow {
        const char* Name;
        bool Golem, Stepping;
        uint32_t Status;
        int32_t Ended;
        bool Spent;
    };
    const TRow Rows[] = {
        {"a golem stepping", true, true, MS_Standing, 1, false},
        {"a golem standing", true, false, MS_Standing, 0, false},
        {"a golem striking while it steps", true, true, MS_Attacking, 1, true},
        {"a golem striking", true, false, MS_Attacking, 0, true},
        {"a person stepping", false, true, MS_Standing, 0, false},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        SetRandomSeed(11);
        TStandingBody T;
        ASSERT_NE(T.B, nullptr);
        TMotileDynamics& B = *T.B;
        TStepHooks H;
        B.Motor.Hooks = &H;
        B.Golem = R.Golem;
        B.Stepping = R.Stepping;
        B.MStatus = R.Status;
        B.Motor.MovSpd = 1;
        B.Motor.StrikeFlags = 0x1;
        B.Motor.StrikeSpd = 1;
        ASSERT_TRUE(ReceiveShock(B, {1, 0, 0}, 1, T.Now()));
        EXPECT_EQ(H.Ended, R.Ended);
        EXPECT_EQ(B.Motor.MovSpd, 0);
        if (R.Golem) {
            EXPECT_FALSE(B.Stepping);
            EXPECT_EQ(B.MStatus, MS_Held);
        }
        EXPECT_EQ(B.Motor.StrikeFlags, R.Spent ? 0xDu : 0x1u);
        EXPECT_EQ(B.Motor.StrikeSpd, R.Spent ? 0 : 1);
        EXPECT_EQ(B.Motor.StrikeSlw, R.Spent ? 1 : 0);
        B.Motor.Hooks = nullptr;
    }
}

namespace {

float Dropped = 0;
int32_t Drops = 0;
void DropPitch(float By) {
    Dropped += By;
    ++Drops;
}

}  // namespace

// While the player's body falls long into a pit (from the groan until it is dead) the game's camera
// is told to tip down 0.0075 a step; another body's fall tips nothing, and nothing is told before
// the groan.
TEST(MotileRootPieces, ThePlayersCameraTipsDownWhileItFallsIntoAPit) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (bool Player : {true, false}) {
        SCOPED_TRACE(Player ? "the player" : "another body");
        Dropped = 0;
        Drops = 0;
        MotileBodyState().DropCameraPitch = DropPitch;
        TBodyScene W(TStepping::ThreadPass);
        PMotileDynamics B = W.AddStandingBody({0, -200, 0}, 0);
        ASSERT_NE(B, nullptr);
        B->GroundHgt = B->GroundHgtL = -5000;
        if (Player) MotileBodyState().PlayerBody = B;
        int32_t Falling = 0, Before = 0;
        for (int32_t Step = 0; Step < 900 && B->MStatus != MS_Dead; ++Step) {
            const uint32_t Was = B->DeathFall;
            const int32_t Had = Drops;
            W.Step();
            if (Was == 2 || Was == 3) ++Falling;
            else Before += Drops - Had;
        }
        MotileBodyState().PlayerBody = nullptr;
        MotileBodyState().DropCameraPitch = nullptr;
        ASSERT_EQ(B->MStatus, MS_Dead);
        EXPECT_EQ(Before, 0);
        if (Player) {
            // 1000 ms to the sound and 3000 more to the death, 12 ms a step.
            EXPECT_GE(Falling, 333);
            EXPECT_LE(Falling, 336);
            EXPECT_EQ(Drops, Falling);
            EXPECT_NEAR(Dropped, -0.0075f * float(Falling), 1e-4f);
        } else {
            EXPECT_EQ(Drops, 0);
        }
    }
}
