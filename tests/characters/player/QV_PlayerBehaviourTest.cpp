// The player's behaviour on the sample body holding the sample sword on the floor, stepped by the
// simulation thread's own pass: what the player controls publish (keys, buttons, the cursor over a
// camera behind the player) turned into clicks, swings, walks, steps, dashes, the opponent and the
// camera's pull.
#include "characters/player/QV_PlayerBehaviour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "characters/body/QV_FrontEnd.h"
#include "characters/motion/QV_MotileLoco.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/support/QV_Duel.h"
#include "characters/support/QV_PlayerCamera.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
constexpr float Pi = std::numbers::pi_v<float>;
constexpr float Deg = Pi / 180;

float WrapAngle(float A) { return TCombatant::AngleDiff(A, 0); }

// The player's behaviour, watched: what its mouse handling sees as a step begins, and, for the
// balance rows, the control balance the root step hands it.
class TWatchedPlayer : public TPlayerBehaviour {
public:
    using TPlayerBehaviour::TPlayerBehaviour;
    void Process() override {
        StepNow = Now();
        SideSeen = WrapAngle(InputYaw - Owner->Motor.Direction);
        if (ForceBalance >= 0) Owner->CBalance = ForceBalance;
        TPlayerBehaviour::Process();
    }
    uint32_t StepNow = 0;
    float SideSeen = 0;
    float ForceBalance = -1;
};

// The duel of the player (armed, at the origin facing +z) and a dummy Apart ahead facing it.
struct TPlayerDuel {
    explicit TPlayerDuel(float Apart = 600, uint32_t Scheme = 0) : D(Apart, Pi) {
        if (!D.Sample.Loaded || !D.B || !D.Dummy) return;
        Sword = D.MakeSword();
        if (!Sword || !D.Hold(*Sword)) return;
        D.B->Behaviour = std::make_unique<TWatchedPlayer>(D.B, &Feed);
        P = static_cast<TWatchedPlayer*>(D.B->Behaviour.get());
        Feed.PublishCamera(BehindCamera());
        In.CombatMode = true;
        In.StepScheme = Scheme;
        AimAt(0, 300);
        Step(60);
        Ready = !(D.B->MStatus & (MS_Limp | MS_Dying)) && D.B->MStatus != MS_Attacking;
    }
    TMotileDynamics& B() { return *D.B; }
    // The cursor over the point Dist from the player at heading Off from where the body faces, on
    // the plane the behaviour reads the cursor on.
    void AimAt(float Off, float Dist) {
        const TMotileDynamics& X = *D.B;
        const float H = X.Motor.Direction + Off;
        const TA3f W{X.VisCharPos[0] + std::sin(H) * Dist, X.GroundHgt + CursorPlaneLift, X.VisCharPos[2] + std::cos(H) * Dist};
        const TA3f S = CameraProject(BehindCamera(), W);
        In.Cursor = {int32_t(std::lround(S[0])), int32_t(std::lround(S[1]))};
    }
    void Step(int32_t N = 1) {
        for (int32_t I = 0; I < N; ++I) {
            Feed.PublishInput(In);
            D.W.Step();
        }
    }
    // A left click: pressed for one step, then released for one.
    void Click() {
        In.Buttons |= PB_Left;
        Step();
        In.Buttons &= ~PB_Left;
    }
    TDuel D;
    TPlayerFeed Feed;
    TPlayerInput In;
    TMotilePart* Sword = nullptr;
    TWatchedPlayer* P = nullptr;
    bool Ready = false;
};

bool SwingRtL(int32_t Seq) { return Seq >= 5 && Seq <= 7; }
bool SwingLtR(int32_t Seq) { return Seq >= 8 && Seq <= 10; }

}  // namespace

// Two clicks 299 ms apart make a double click (the overhead bit 8); at 300 ms they do not; a third
// click 100 ms after a double click is a single click again.
TEST(PlayerBehaviour, DoubleClickWindow) {
    const struct {
        uint32_t Apart;
        bool Double;
    } Rows[] = {{299, true}, {300, false}};
    for (const auto& R : Rows) {
        TPlayerDuel T;
        ASSERT_TRUE(T.Ready);
        T.In.Buttons = PB_Left;
        T.Step();
        const uint32_t First = T.P->StepNow;
        EXPECT_EQ(T.P->InputTime, First);
        EXPECT_EQ(T.P->InputState & IN_Overhead, 0u);
        T.In.Buttons = 0;
        T.Step();
        const uint32_t Dt = T.P->StepNow - First;
        ASSERT_GT(Dt, 0u);
        // The first click as if it came R.Apart before the next step.
        T.P->InputTime = T.P->StepNow + Dt - R.Apart;
        T.In.Buttons = PB_Left;
        T.Step();
        EXPECT_EQ((T.P->InputState & IN_Overhead) != 0, R.Double) << R.Apart << " ms";
        EXPECT_EQ(T.P->InputTime == 0, R.Double) << R.Apart << " ms";
        if (!R.Double) continue;
        // A third click within 100 ms: InputTime was reset, so it starts afresh.
        T.In.Buttons = 0;
        T.Step();
        T.In.Buttons = PB_Left;
        T.Step();
        EXPECT_EQ(T.P->InputState & IN_Overhead, 0u);
        EXPECT_EQ(T.P->InputTime, T.P->StepNow);
    }
}

// A click swings right to left while the cursor lies up to 20 degrees to the positive side of the
// facing (15 for wield type 52), left to right beyond; the click starts the swing on the sword.
TEST(PlayerBehaviour, SwingSideAtTheAngleBoundary) {
    const struct {
        float Off;
        uint32_t Wield;
        bool LeftToRight;
    } Rows[] = {{19, 0, false}, {21, 0, true}, {-30, 0, false}, {60, 0, true}, {14, 52, false}, {16, 52, true}};
    for (const auto& R : Rows) {
        TPlayerDuel T;
        ASSERT_TRUE(T.Ready);
        // Aim twice: the body may settle its facing after the first.
        T.AimAt(R.Off * Deg, 500);
        T.Step();
        T.AimAt(R.Off * Deg, 500);
        T.Step();
        T.B().WieldType = R.Wield;
        T.In.Buttons = PB_Left;
        T.Step();
        const float Seen = T.P->SideSeen / Deg;
        EXPECT_NEAR(Seen, R.Off, 0.5f) << "the cursor's side as the click saw it";
        const int32_t Seq = T.B().CSeq;
        EXPECT_TRUE(R.LeftToRight ? SwingLtR(Seq) : SwingRtL(Seq)) << R.Off << " deg, wield " << R.Wield << ": sequence " << Seq;
        EXPECT_EQ(T.P->CurAction, PA_Attack);
    }
}

// Below 0.85 of its control balance the player starts nothing: a held right button does not walk
// and a click does not swing; at 0.85 both act.
TEST(PlayerBehaviour, BalanceGate) {
    for (const float Balance : {0.84f, 0.85f}) {
        const bool Acts = Balance >= 0.85f;
        {
            TPlayerDuel T;
            ASSERT_TRUE(T.Ready);
            T.P->ForceBalance = Balance;
            T.In.Buttons = PB_Right;
            T.Step();
            EXPECT_EQ(T.P->TgtAction, Acts ? PA_Move : PA_None) << Balance;
            EXPECT_EQ(T.B().Anim.Moving, Acts) << Balance;
        }
        {
            TPlayerDuel T;
            ASSERT_TRUE(T.Ready);
            T.P->ForceBalance = Balance;
            const int32_t Before = T.B().CSeq;
            T.In.Buttons = PB_Left;
            T.Step();
            const int32_t Seq = T.B().CSeq;
            EXPECT_EQ(SwingRtL(Seq) || SwingLtR(Seq), Acts) << Balance << ": sequence " << Before << " -> " << Seq;
        }
    }
}

// A cursor within 50 of the player keeps the input direction; from 50 on it turns it.
TEST(PlayerBehaviour, CursorDeadZone) {
    const struct {
        float Dist;
        bool Turns;
    } Rows[] = {{45, false}, {56, true}, {300, true}};
    for (const auto& R : Rows) {
        TPlayerDuel T;
        ASSERT_TRUE(T.Ready);
        const TA3f Before = T.B().Motor.InputDir;
        T.AimAt(90 * Deg, R.Dist);
        T.Step();
        const TA3f After = T.B().Motor.InputDir;
        const float Turned = std::fabs(WrapAngle(Heading(After) - Heading(Before)));
        if (R.Turns) {
            EXPECT_GT(Turned, 60 * Deg) << R.Dist;
            EXPECT_NEAR(T.P->LookDst, R.Dist, 3) << R.Dist;
        } else {
            EXPECT_LT(Turned, 1e-4f) << R.Dist;
        }
    }
}

// Holding a step key for more than 200 ms queues a dash (the default scheme; not while crouching);
// the sprint scheme dashes only with the run key.
TEST(PlayerBehaviour, HoldToDash) {
    const struct {
        uint32_t Scheme, Extra;
        bool Dash;
    } Rows[] = {{0, 0, true}, {0, PI_Crouch, false}, {SS_Sprint, 0, false}, {SS_Sprint, PI_Run, true}};
    for (const auto& R : Rows) {
        TPlayerDuel T(600, R.Scheme);
        ASSERT_TRUE(T.Ready);
        T.In.Keys = PI_Forward | R.Extra;
        T.Step();
        const uint32_t Held = T.P->DashInputTime;
        EXPECT_EQ(Held, T.P->StepNow);
        bool DashSeen = false;
        for (int32_t S = 0; S < 40; ++S) {
            T.Step();
            const bool Past = int32_t(T.P->StepNow - (Held + 200)) > 0;
            const uint32_t Want = R.Dash && Past ? 1 : 0;
            EXPECT_EQ(T.P->QueueDash, Want) << "at " << T.P->StepNow - Held << " ms";
            DashSeen = DashSeen || T.B().DashState == 2;
        }
        EXPECT_EQ(DashSeen, R.Dash) << "scheme " << R.Scheme << " keys " << T.In.Keys;
    }
}

// A step key tapped and released stays queued for 400 ms, then the queue is empty.
TEST(PlayerBehaviour, ReleasedStepStaysQueued400ms) {
    TPlayerDuel T;
    ASSERT_TRUE(T.Ready);
    T.In.Keys = PI_Left;
    T.Step();
    const uint32_t Tapped = T.P->StepInputTime;
    ASSERT_EQ(Tapped, T.P->StepNow);
    T.In.Keys = 0;
    for (int32_t S = 0; S < 60; ++S) {
        T.Step();
        const bool Kept = int32_t(T.P->StepNow - (Tapped + 400)) <= 0;
        EXPECT_EQ(T.P->QueueStep, Kept ? 2u : 0u) << "at " << T.P->StepNow - Tapped << " ms";
    }
}

// The camera is pulled to within 18 degrees of the view from behind the player: exactly 18 off
// changes nothing; beyond, the target yaw lands 18 off on the same side.
TEST(PlayerBehaviour, CameraPullBoundary) {
    const TA3f Fwd{0, 0, -1};   // the view from behind looks along +z: heading 0
    const struct {
        float Cam;
        bool Pulls;
        float Tgt;
    } Rows[] = {{0.1f * Pi, false, 0}, {-0.1f * Pi, false, 0}, {0.11f * Pi, true, 0.1f * Pi}, {-0.5f * Pi, true, -0.1f * Pi}, {Pi, true, 0.1f * Pi}};
    for (const auto& R : Rows) {
        float Tgt = 123;
        EXPECT_EQ(CameraPullYaw(Fwd, R.Cam, Tgt), R.Pulls) << R.Cam;
        EXPECT_NEAR(Tgt, R.Pulls ? R.Tgt : 123.0f, 1e-5f) << R.Cam;
    }
    // Through the step: the pull goes back to the main thread through the feed, only while the
    // camera follows.
    for (const bool Follow : {false, true}) {
        TPlayerDuel T;
        ASSERT_TRUE(T.Ready);
        FrontEndServices().CamFollow = Follow;
        TPlayerCamera C = BehindCamera();
        const float Behind = Heading(TA3f{-T.B().CharMat[2][0], 0, -T.B().CharMat[2][2]});
        C.Yaw = WrapAngle(Behind + 40 * Deg);
        T.Feed.PublishCamera(C);
        TCameraPull Pull;
        T.Feed.TakeCameraPull(Pull);
        T.Step();
        const bool Asked = T.Feed.TakeCameraPull(Pull);
        EXPECT_EQ(Asked, Follow);
        if (Asked) {
            EXPECT_NEAR(WrapAngle(Pull.TgtYaw - Behind), 18 * Deg, 1e-3f);
            EXPECT_NEAR(Pull.PrevYaw, C.Yaw, 1e-6f);
        }
        ResetFrontEndServices();
    }
}

// The smoothed turn: an error of 3 rad adds at most pi/2 x 0.015707964 to the velocity (damped by
// 0.7); a small error turns toward the target and settles there.
TEST(PlayerBehaviour, SmoothTurnIntegrate) {
    TSmooth2DRot R;
    R.SetNewDir({std::sin(3.0f), 0, std::cos(3.0f)});
    R.integrate();
    EXPECT_NEAR(R.TurnVel, Pi / 2 * 0.015707964f * 0.7f, 1e-7f);
    TSmooth2DRot S;
    S.SetTgtYaw(0.5f);
    EXPECT_NEAR(Heading(S.TgtDir), 0.5f, 1e-6f);
    S.SetNewDir(S.TgtDir);
    for (int32_t I = 0; I < 400; ++I) S.integrate();
    EXPECT_NEAR(Heading(S.CrDir), 0.5f, 1e-3f);
    // A target across the back: unwrapped to within pi of the current heading.
    S.SetNewDir({std::sin(-3.0f), 0, std::cos(-3.0f)});
    EXPECT_NEAR(S.tYaw, 2 * Pi - 3.0f, 1e-5f);
}

// A pad step whose stick gives no direction on the ground (pushed along the vertical only) takes
// no step: the move target stays finite instead of becoming 0/0.
TEST(PlayerBehaviour, APadStepWithoutAGroundDirectionStaysFinite) {
    TPlayerDuel T;
    ASSERT_TRUE(T.Ready);
    T.In.PadMove = {0, 0.95f, 0};
    T.Step(5);
    EXPECT_EQ(T.P->QueueStep, PadStep);
    for (const float X : T.B().MoveTgt) EXPECT_TRUE(std::isfinite(X));
    for (const float X : T.B().CharPos) EXPECT_TRUE(std::isfinite(X));
}

// With the alternate-attack key a click thrusts; the thrust aims at the opponent's body under the
// cursor (its centre when the cursor is on it), else at the cursor's point 80 above the ground.
TEST(PlayerBehaviour, AThrustAimsAtTheOpponentUnderTheCursor) {
    TPlayerDuel T(300);
    ASSERT_TRUE(T.Ready);
    ASSERT_EQ(T.B().Motor.Opponent, T.D.Dummy);
    const TA3f Centre = T.D.Dummy->BalanceCnt;
    const TA3f Px = CameraProject(BehindCamera(), Centre);
    T.In.Cursor = {int32_t(std::lround(Px[0])), int32_t(std::lround(Px[1]))};
    T.Step();
    const TA3f On = T.P->GetAttackTarget();
    EXPECT_NEAR(On[1], Centre[1], 1) << "the centre's height";
    EXPECT_NEAR(On[0], Centre[0], 3);
    EXPECT_NEAR(On[2], Centre[2], 3);
    // Far beside the opponent: the plane 80 above the ground.
    T.AimAt(-80 * Deg, 300);
    T.Step();
    const TA3f Off = T.P->GetAttackTarget();
    EXPECT_NEAR(Off[1], T.B().GroundHgt + CursorPlaneLift, 1e-3f);
    // The click with the alternate-attack key thrusts.
    T.AimAt(0, 300);
    T.Step();
    T.In.Keys = PI_AltAttack;
    T.In.Buttons = PB_Left;
    T.Step();
    EXPECT_EQ(T.B().CSeq, SEQ_Thrust);
}

// The tap scheme: a tap steps at once; released and pressed again within the step (a double tap)
// the step becomes a dash of 1.5 step sizes.
TEST(PlayerBehaviour, TapSchemeDoubleTapDashes) {
    TPlayerDuel T(600, SS_Taps);
    ASSERT_TRUE(T.Ready);
    const TA3f From = T.B().BalanceCnt;
    T.In.Keys = PI_Right;
    T.Step();
    EXPECT_TRUE(T.B().Stepping);
    EXPECT_EQ(T.P->LastStep, 8);
    EXPECT_EQ(T.B().DashState, 0u);
    // Right of a body facing +z is -x.
    EXPECT_LT(T.B().MoveTgt[0] - From[0], -60);
    T.In.Keys = 0;
    T.Step();
    EXPECT_EQ(T.B().DashState, 1u) << "released: armed";
    T.In.Keys = PI_Right;
    T.Step();
    EXPECT_EQ(T.B().DashState, 2u) << "pressed again: a dash";
    EXPECT_NEAR(T.B().StepSize, 1.5f * T.B().BaseStepSize, 1e-3f);
    EXPECT_LT(T.B().MoveTgt[0] - From[0], -100);
}

// Outside combat mode: the pad walks the body the way it points; without it a standing body turns
// a quarter with a side key, at most once a second.
TEST(PlayerBehaviour, NonCombatWalkingAndTurning) {
    {
        TPlayerDuel T(3000);
        ASSERT_TRUE(T.Ready);
        T.In.CombatMode = false;
        T.In.PadMove = {0, 0, 0.8f};
        const TA3f Start = T.B().CharPos;
        T.Step(250);
        EXPECT_TRUE(T.P->WantMove);
        EXPECT_EQ(T.B().Motor.InCombat, false);
        EXPECT_GT(T.B().CharPos[2] - Start[2], 120) << "moved " << T.B().CharPos[0] - Start[0] << ", " << T.B().CharPos[2] - Start[2];
    }
    {
        TPlayerDuel T(3000);
        ASSERT_TRUE(T.Ready);
        T.In.CombatMode = false;
        T.Step(90);
        const float Before = Heading(T.B().Motor.TgtDir);
        T.In.Keys = PI_Left;
        T.Step();
        EXPECT_NEAR(WrapAngle(Heading(T.B().Motor.TgtDir) - Before), Pi / 2, 1e-3f);
        const uint32_t Turned = T.P->KeyTurnTime;
        // Held on: the next quarter comes after a second, not before.
        for (int32_t S = 0; S < 120; ++S) {
            T.Step();
            const bool Again = int32_t(T.P->StepNow - (Turned + 1000)) > 0;
            EXPECT_NEAR(std::fabs(WrapAngle(Heading(T.B().Motor.TgtDir) - Before)), Again ? Pi : Pi / 2, 1e-3f) << T.P->StepNow - Turned << " ms";
            if (Again) break;
        }
    }
}

// The player controls' turn of the cursor-look direction reaches the turning state through the
// feed: with the cursor-look key held the input direction is the yaw asked for.
TEST(PlayerBehaviour, CursorLookTakesTheControlsYaw) {
    TPlayerDuel T;
    ASSERT_TRUE(T.Ready);
    T.Feed.RequestTgtYaw(1.0f);
    T.In.Keys = PI_CursorLook;
    T.Step();
    EXPECT_NEAR(Heading(T.B().Motor.InputDir), 1.0f, 1e-5f);
    EXPECT_NEAR(T.P->InputYaw, 1.0f, 1e-5f);
    float Yaw = 0;
    EXPECT_FALSE(T.Feed.TakeTgtYaw(Yaw)) << "taken once";
}

// A dying player asks the main thread to let the cursor go and steps no more.
TEST(PlayerBehaviour, OnDieReleasesTheCursorAndStopsStepping) {
    TPlayerDuel T;
    ASSERT_TRUE(T.Ready);
    EXPECT_FALSE(T.Feed.TakeCursorRelease());
    T.P->OnDie();
    EXPECT_TRUE(T.Feed.TakeCursorRelease());
    EXPECT_FALSE(T.Feed.TakeCursorRelease()) << "once";
    EXPECT_EQ(T.P->Intention, IT_NoStep);
    // With Intention 4 a step key starts no step (the dead body's step runs no behaviour at all).
    ASSERT_FALSE(T.B().Stepping);
    ASSERT_TRUE(CanStep(T.B()));
    T.P->In.Keys = PI_Left;
    T.P->ProcessStep3();
    EXPECT_EQ(T.P->QueueStep, 2u);
    EXPECT_FALSE(T.B().Stepping);
    T.P->Intention = IT_None;
    T.P->ProcessStep3();
    EXPECT_TRUE(T.B().Stepping) << "alive, the same key steps";
}

// The step direction bits: side keys together cancel, back cancels forward.
TEST(PlayerBehaviour, StepBits) {
    const struct {
        uint32_t Keys, Bits;
    } Rows[] = {{PI_Forward, 1}, {PI_Left, 2}, {PI_Back, 4}, {PI_Right, 8}, {PI_Forward | PI_Left, 3},
                {PI_Left | PI_Right, 0}, {PI_Forward | PI_Back, 0}, {PI_Back | PI_Right, 12}};
    for (const auto& R : Rows) EXPECT_EQ(StepBits(R.Keys), R.Bits) << R.Keys;
    const TA3f V = StepVector(3, {0, 0, 1});
    EXPECT_FLOAT_EQ(V[0], 1);   // the left of +z is +x
    EXPECT_FLOAT_EQ(V[2], 1);
}

// In combat mode, holding forward queues forward steps: the body steps toward where it looks.
TEST(PlayerBehaviour, HoldingForwardStepsTheBodyForward) {
    TPlayerDuel T(2000);
    ASSERT_TRUE(T.Ready);
    const TA3f Start = T.B().BalanceCnt;
    T.In.Keys = PI_Forward;
    for (int32_t S = 0; S < 160; ++S) {
        T.AimAt(0, 400);
        T.Step();
    }
    const TA3f End = T.B().BalanceCnt;
    EXPECT_EQ(T.P->LastStep, 1);
    EXPECT_GT(End[2] - Start[2], 25) << "moved " << End[0] - Start[0] << ", " << End[2] - Start[2];
    EXPECT_LT(std::fabs(End[0] - Start[0]), 0.5f * (End[2] - Start[2]));
    EXPECT_EQ(T.B().MStatus & 0x200u, 0u) << "still on its feet";
}

// In combat mode, the right button held walks the body toward the cursor: Intention walk with the
// cursor within 300, run beyond it.
TEST(PlayerBehaviour, RightButtonWalksTowardTheCursor) {
    const struct {
        float Dist;
        uint32_t Intention;
        int32_t Steps;
    } Rows[] = {{250, IT_Walk, 250}, {320, IT_Run, 10}, {290, IT_Walk, 10}};
    for (const auto& R : Rows) {
        TPlayerDuel T(3000);
        ASSERT_TRUE(T.Ready);
        const TA3f Start = T.B().CharPos;
        T.In.Buttons = PB_Right;
        for (int32_t S = 0; S < R.Steps; ++S) {
            T.AimAt(0, R.Dist);
            T.Step();
            EXPECT_EQ(T.P->Intention, R.Intention) << R.Dist << " step " << S;
            EXPECT_EQ(T.P->CurAction, PA_Move) << R.Dist << " step " << S;
        }
        EXPECT_TRUE(T.B().Anim.Moving) << R.Dist;
        EXPECT_EQ(bool(T.B().MoveState & MV_Run), R.Intention == IT_Run) << R.Dist;
        if (R.Steps < 250) continue;
        // 3 s of walking.
        const TA3f End = T.B().CharPos;
        EXPECT_GT(End[2] - Start[2], 120) << R.Dist << ": moved " << End[0] - Start[0] << ", " << End[2] - Start[2];
        EXPECT_LT(std::fabs(End[0] - Start[0]), 0.3f * (End[2] - Start[2])) << R.Dist;
        T.In.Buttons = 0;
        T.Step(40);
        EXPECT_FALSE(T.B().Anim.Moving) << "released, the walk stops";
    }
}

// Held for 3 s and then released, a walk and a run stop: the stop rule ends the body's moving
// within 60 steps (0.72 s) of the release with its rate below 1, and within 150 steps (1.8 s) it
// stands: its balance centre has moved less than 5 in the last 40 steps (a standing body still
// sways a little) and no further than 150 in all since the release.
TEST(PlayerBehaviour, AReleasedWalkOrRunStops) {
    const struct {
        const char* Name;
        float Dist;
        uint32_t Intention;
    } Rows[] = {{"walk", 250, IT_Walk}, {"run", 450, IT_Run}};
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        TPlayerDuel T(3000);
        ASSERT_TRUE(T.Ready);
        T.In.Buttons = PB_Right;
        for (int32_t S = 0; S < 250; ++S) {
            T.AimAt(0, R.Dist);
            T.Step();
        }
        ASSERT_TRUE(T.B().Anim.Moving) << "state " << std::hex << T.B().MStatus;
        ASSERT_EQ(T.P->Intention, R.Intention);
        ASSERT_EQ(bool(T.B().MoveState & MV_Run), R.Intention == IT_Run);
        const float Rate = T.B().Motor.MoveRate;
        const TA3f Released = T.B().BalanceCnt;
        T.In.Buttons = 0;
        int32_t Stopped = -1, Still = -1;
        float RateAtStop = 0;
        std::vector<TA3f> Path;
        for (int32_t S = 0; S < 150 && Still < 0; ++S) {
            T.Step();
            ASSERT_FALSE(T.B().MStatus & MS_Limp) << "step " << S;
            if (Stopped < 0 && !T.B().Anim.Moving) {
                Stopped = S;
                RateAtStop = T.B().Motor.MoveRate;
            }
            Path.push_back(T.B().BalanceCnt);
            if (Stopped >= 0 && Path.size() > 40) {
                const TA3f& Then = Path[Path.size() - 41];
                if (std::hypot(T.B().BalanceCnt[0] - Then[0], T.B().BalanceCnt[2] - Then[2]) < 5) Still = S;
            }
        }
        const float Slid = std::hypot(T.B().BalanceCnt[0] - Released[0], T.B().BalanceCnt[2] - Released[2]);
        std::printf("%s released at rate %.2f: stopped after %d steps at rate %.2f, standing after %d, %.0f on\n", R.Name, Rate, Stopped,
                    RateAtStop, Still, Slid);
        EXPECT_GE(Stopped, 0) << "released, it never stopped";
        EXPECT_LE(Stopped, 60);
        EXPECT_LT(RateAtStop, 1);
        EXPECT_GE(Still, 0) << "it never came to stand";
        EXPECT_LE(Slid, 150);
    }
}

// The opponent is the hostile character nearest in front within 500: not one behind, not one of the
// player's faction, not a dead one, not one beyond 500.
TEST(PlayerBehaviour, OpponentIsTheNearestHostileInFront) {
    TPlayerDuel T(450);   // a hostile in front at 450: score 1.5 x 50
    ASSERT_TRUE(T.Ready);
    PMotileDynamics Behind = T.D.W.AddBody({0, 0, -150});
    PMotileDynamics Friend = T.D.W.AddBody({0, 0, 150});
    PMotileDynamics Near = T.D.W.AddBody({60, 0, 300});
    PMotileDynamics Dead = T.D.W.AddBody({0, 0, 220});
    PMotileDynamics Far = T.D.W.AddBody({0, 0, 700});
    ASSERT_TRUE(Behind && Friend && Near && Dead && Far);
    for (PMotileDynamics X : {Behind, Friend, Near, Dead, Far}) {
        X->MStatus = MS_Standing;
        X->AnimActive = true;
        X->CSeq = X->ChangeSeq = X->IdlePose = SEQ_Idle;
    }
    Friend->Faction = 1;
    Dead->MStatus = MS_Dead;
    T.Step(3);
    Dead->MStatus = MS_Dead;
    T.Step();
    EXPECT_EQ(T.B().Motor.Opponent, Near);
    EXPECT_EQ(T.P->CharFocus, Near);
    // Near goes: the dummy further ahead is next.
    Near->Faction = 1;
    T.Step();
    EXPECT_EQ(T.B().Motor.Opponent, T.D.Dummy);
    // Out of combat mode there is no opponent.
    T.In.CombatMode = false;
    T.Step();
    EXPECT_EQ(T.B().Motor.Opponent, nullptr);
}

// The first fight's input: combat mode, walk up to the dummy, click: the dummy becomes the
// opponent and the click starts a swing.
TEST(PlayerBehaviour, CombatModeWalkUpAndClickSwings) {
    TPlayerDuel T(650);
    ASSERT_TRUE(T.Ready);
    EXPECT_EQ(T.B().Motor.Opponent, nullptr) << "650 away: beyond 500";
    T.In.Buttons = PB_Right;
    for (int32_t S = 0; S < 800 && T.B().CharPos[2] < T.D.Dummy->CharPos[2] - 350; ++S) {
        T.AimAt(0, 250);
        T.Step();
    }
    EXPECT_GE(T.B().CharPos[2], T.D.Dummy->CharPos[2] - 350) << "walked up";
    T.In.Buttons = 0;
    T.Step(60);
    EXPECT_EQ(T.B().Motor.Opponent, T.D.Dummy);
    T.AimAt(0, 300);
    T.Step();
    T.In.Buttons = PB_Left;
    T.Step();
    const int32_t Seq = T.B().CSeq;
    EXPECT_TRUE(SwingRtL(Seq) || SwingLtR(Seq)) << "sequence " << Seq;
    EXPECT_EQ(T.B().MStatus, MS_Attacking);
}

// What the controls read of the strikes: a click released at the next step cuts its strike short,
// so the attacking status may last less than the interval the controls read it at; the count of
// strikes begun keeps it. A strike counts once however long it runs or is held.
TEST(PlayerBehaviour, TheControlsCountEveryStrikeBegun) {
    TPlayerDuel T;
    ASSERT_TRUE(T.Ready);
    TPlayerControlLink Link;
    T.P->Link = &Link;
    T.Step(5);
    EXPECT_EQ(Link.Body().Strikes, 0u) << "standing still strikes nothing";
    // Steps until the body no longer strikes (at most Limit); how many it took.
    const auto StrikeEnds = [&T](int32_t Limit) {
        int32_t N = 0;
        while (T.B().MStatus == MS_Attacking && N < Limit) {
            T.Step();
            ++N;
        }
        return N;
    };
    struct {
        const char* What;
        int32_t HeldSteps;
    } Rows[] = {{"a click released at the next step", 1}, {"a click held for 30 steps", 30}, {"another short click", 1}};
    uint32_t Want = 0;
    for (const auto& R : Rows) {
        T.In.Buttons |= PB_Left;
        T.Step();
        EXPECT_EQ(T.B().MStatus, MS_Attacking) << R.What << ": the click strikes";
        T.Step(R.HeldSteps - 1);
        T.In.Buttons &= ~PB_Left;
        // The behaviour publishes before the body's own step turns to striking: one step later.
        T.Step();
        ++Want;
        EXPECT_EQ(Link.Body().Strikes, Want) << R.What;
        const int32_t Left = StrikeEnds(1000);
        EXPECT_LT(Left, 1000) << R.What << ": the strike ends";
        EXPECT_NE(Link.Body().MStatus, MS_Attacking) << R.What;
        EXPECT_EQ(Link.Body().Strikes, Want) << R.What << ": counted once";
        // Past the pause before the next strike may start.
        T.Step(150);
        EXPECT_EQ(Link.Body().Strikes, Want) << R.What;
    }
}
