// The first fight: the player's body with the sample sword against a dummy standing on the floor,
// driven by a scripted input stream as the game's main thread hands it on (an input sample
// published each frame, the game-action manager's poll turning it into the input words at the start
// of every simulation pass, the player's behaviour reading them in the body's root step), stepped by
// the simulation thread's pass with its own clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include "characters/ai/QV_CharacterParking.h"
#include "characters/ai/QV_GameActionMgr.h"
#include "characters/input/QV_GameInput.h"
#include "characters/combat/QV_MotileImpact.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/player/QV_PlayerBehaviour.h"
#include "characters/support/QV_Duel.h"
#include "characters/support/QV_PlayerCamera.h"
#include "core/maths/LM_Random.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
constexpr float Pi = std::numbers::pi_v<float>;

// The dummy's brain: it stands, and counts the blows it is told of.
class TStandingDummy : public TMotileBehaviour {
public:
    using TMotileBehaviour::TMotileBehaviour;
    void OnReceiveBlow(PMotileDynamics, int32_t Kind) override { Kind == 0 ? ++BodyBlows : ++OtherBlows; }
    int32_t BodyBlows = 0, OtherBlows = 0;
};

// The game's input hand-over for the test's life: the game-action manager, joined to the scene's
// simulation thread as the program's thread joins it (its work at the start of every pass, which
// polls the input, and before each simulation's step).
struct TInputHandOver {
    explicit TInputHandOver(TBodyScene& W) {
        MakeGameActionMgr(&W.Scene);
        W.Thread->OnPreSimStep = [] {
            if (TGameActionMgr* M = GameActionMgr()) M->OnRunSims();
        };
        W.Thread->SimPassCallback = RunSimBehaviours;
    }
    ~TInputHandOver() {
        EndGameActionMgr();
        ResetGameInput();
    }
};

float FlatDist(const TA3f& A, const TA3f& B) { return std::hypot(A[0] - B[0], A[2] - B[2]); }


// The scene of the fight: the player (armed, at the origin facing +z) and the dummy Apart ahead
// facing it, the player's brain reading the input words, the input handed over as the game does.
struct TFirstFight {
    explicit TFirstFight(float Apart) : D(Apart, Pi), HandOver(D.W) {
        if (!D.Sample.Loaded || !D.B || !D.Dummy) return;
        Sword = D.MakeSword<TWatchedSword>();
        if (!Sword || !D.Hold(*Sword)) return;
        Sword->Dummy = D.Dummy;
        auto Brain = std::make_unique<TStandingDummy>(D.Dummy);
        Dummy = Brain.get();
        D.Dummy->Behaviour = std::move(Brain);
        D.B->Behaviour = std::make_unique<TPlayerBehaviour>(D.B, &Feed);
        Player = static_cast<TPlayerBehaviour*>(D.B->Behaviour.get());
        // The feed carries the modes and the camera; keys, buttons and the cursor come from the
        // input sample.
        TPlayerInput Modes;
        Modes.CombatMode = true;
        Feed.PublishInput(Modes);
        Feed.PublishCamera(Camera);
        In.GameFocused = In.GameHovered = true;
        In.CamRight = Camera.Mat[0];
        for (int32_t S = 0; S < 60; ++S) Frame();
        Ready = InputWordsLive() && !(D.B->MStatus & (MS_Limp | MS_Dying));
    }
    // The main thread's frame: the scripted sample published (the cursor on the plane the behaviour
    // reads it on, 300 ahead of the player), then the simulation's pass.
    void Frame() {
        const TMotileDynamics& P = *D.B;
        const float H = P.Motor.Direction;
        const TA3f Ahead{P.VisCharPos[0] + std::sin(H) * 300, P.GroundHgt + CursorPlaneLift, P.VisCharPos[2] + std::cos(H) * 300};
        const TA3f S = CameraProject(Camera, OnDummy ? D.Dummy->BalanceCnt : Ahead);
        In.Cursor = {int32_t(std::lround(S[0])), int32_t(std::lround(S[1]))};
        PublishInputSample(In);
        D.W.Step();
    }
    float Apart() const { return FlatDist(D.B->BalanceCnt, D.Dummy->BalanceCnt); }
    TDuel D;
    TInputHandOver HandOver;
    const TPlayerCamera Camera = BehindCamera();
    TPlayerFeed Feed;
    TInputSample In;
    TWatchedSword* Sword = nullptr;
    TStandingDummy* Dummy = nullptr;
    TPlayerBehaviour* Player = nullptr;
    bool Ready = false;
    bool OnDummy = false;   // the cursor on the dummy's balance centre, not 300 ahead
};

}  // namespace

// "Combat mode, hold forward, click". From 450 apart the player holds forward: the body walks up
// to the dummy in several steps (each held step lands, and the next begins) and stops where its
// steps toward an opponent stop, at its attack range. Released, it settles; the left button pressed
// and held strikes, and the weapon meets the dummy: exactly one body hit is recorded, the dummy's
// stamina drops on that step by the blow model's figure (0.1 of the blunt share, then scaled by what
// the wound left of its maximum), and the dummy dashes exactly when the blow shoved it.
// Two rows: the plain click swings, and its blade meets the dummy near the tip, where a swing is
// not solid and shoves nothing; the click with the alternate attack held thrusts, and a thrust is
// solid: the dummy is shoved and dashes along the blow.
TEST(FirstFight, CombatModeHoldForwardClick) {
    struct TCase {
        const char* Name;
        uint32_t Keys;              // held with the click
        int32_t FirstSeq, LastSeq;  // the strike it starts
        bool Shoves;
    };
    const TCase Cases[] = {
        {"click: a swing", 0, 5, 10, false},
        {"alternate attack and click: a thrust", IK_AltAttack, 11, 11, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TFirstFight F(450);
        ASSERT_TRUE(F.Ready);
        TMotileDynamics& P = *F.D.B;
        const float Start = F.Apart();
        F.In.Keys = IK_Forward;
        int32_t Steps = 0, Held = 0;
        bool WasStepping = P.Stepping;
        for (; Held < 600 && F.Apart() > P.AtckRng + 20; ++Held) {
            F.Frame();
            Steps += P.Stepping && !WasStepping;
            WasStepping = P.Stepping;
        }
        F.In.Keys = 0;
        for (int32_t S = 0; S < 100; ++S) F.Frame();
        const float Near = F.Apart();
        std::printf("%s: held forward %d frames: %d steps begun, %.1f -> %.1f apart (attack range %.0f)\n", C.Name, Held, Steps, Start,
                    Near, P.AtckRng);
        EXPECT_EQ(F.Player->LastStep, 1) << "forward steps";
        // Two full steps cover the 300: each step now ends where it was aimed (feet that stopped
        // short of their spots once took a third).
        EXPECT_GE(Steps, 2) << "walked up in several steps";
        EXPECT_LT(Near, P.AtckRng + 25);
        EXPECT_GT(Near, 100) << "no step went into the dummy";
        EXPECT_EQ(P.Motor.Opponent, F.D.Dummy);
        EXPECT_GE(P.CBalance, 0.85f);

        F.In.Keys = C.Keys;
        F.In.Buttons = IB_Left;
        // A thrust is guided at the point under the cursor: the player thrusting puts it on the
        // dummy. Left 300 ahead on the cursor's plane it lies on the dummy's feet on screen, and the
        // thrust dives at them (its target 19 above the floor) and cannot reach from 151.
        F.OnDummy = C.Keys == IK_AltAttack;
        F.Frame();
        const int32_t Seq = P.CSeq;
        EXPECT_GE(Seq, C.FirstSeq);
        EXPECT_LE(Seq, C.LastSeq);
        EXPECT_EQ(P.MStatus, MS_Attacking);
        TMotileDynamics& Dummy = *F.D.Dummy;
        const TA3f DummyAt = Dummy.BalanceCnt;
        int32_t Frames = 0, Dealt = 0;
        float Before = 0, After = 0, MaxBefore = 0;
        bool Dashing = false;
        TBlowFigures Blow;
        for (; Frames < 200 && P.CSeq == Seq; ++Frames) {
            const float Stamina = Dummy.Stamina, Max = Dummy.MaxStamina;
            const int32_t Was = P.Hit.BlowsDealt;
            F.Frame();
            if (P.Hit.BlowsDealt != Was) {
                Dealt += P.Hit.BlowsDealt - Was;
                Before = Stamina;
                MaxBefore = Max;
                After = Dummy.Stamina;
                Blow = P.Hit.LastBlow;
                Dashing = Dummy.DashState == 2 && Dummy.Stepping;
            }
        }
        F.In.Keys = 0;
        F.In.Buttons = 0;
        for (int32_t S = 0; S < 60; ++S) F.Frame();
        TA3f Moved;
        SubVec3To(Moved, Dummy.BalanceCnt, DummyAt);
        std::printf("%s: strike %d: %d blows dealt over %d frames, %d on the body: v %.2f h %.3f E %.4f b %.4f T %.4f, solid %d, "
                    "shoved %d, stamina %.4f -> %.4f, the dummy carried %.1f away\n",
                    C.Name, Seq, Dealt, Frames, F.Dummy->BodyBlows, Blow.Speed, Blow.Along, Blow.Energy, Blow.Blunt, Blow.Wound,
                    int(Blow.Solid), int(Blow.Shoved), Before, After, DotVec3(Moved, P.CharMat[2]));
        EXPECT_EQ(Dealt, 1) << "one hit recorded";
        EXPECT_EQ(F.Dummy->BodyBlows, 1);
        EXPECT_EQ(F.Dummy->OtherBlows, 0);
        EXPECT_TRUE(Blow.Landed);
        EXPECT_EQ(Blow.HitType, uint32_t(HT_Body));
        // A blow that takes the stamina below nothing kills, and a dead body's stamina is 0.
        const float Want = std::max(0.0f, (Before - 0.1f * Blow.Blunt) * (MaxBefore - 0.2f * Blow.Wound) / MaxBefore);
        EXPECT_NEAR(After, Want, 2e-4f) << "the step's own stamina return is at most 1.25e-4";
        EXPECT_LT(After, Before - 0.05f);
        EXPECT_EQ(Blow.Shoved, C.Shoves);
        EXPECT_EQ(Dashing, Blow.Shoved) << "the dummy dashes exactly when the blow shoved it";
    }
}

// The blade of one swing meeting the dummy in reach (140 apart, the player's flat swing, whose blade
// touches the dummy at two places in the step it arrives): every step the collision solver reports
// contacts on, exactly one hit is recorded and dealt, however many contacts there were.
TEST(FirstFight, ContactsOfOneStepCountOnce) {
    TFirstFight F(140);
    ASSERT_TRUE(F.Ready);
    TMotileDynamics& P = *F.D.B;
    F.In.Buttons = IB_Left;
    F.Frame();
    const int32_t Seq = P.CSeq;
    ASSERT_GE(Seq, 5);
    ASSERT_LE(Seq, 10);
    int32_t TouchSteps = 0, Many = 0, Odd = 0;
    for (int32_t S = 0; S < 200 && P.CSeq == Seq; ++S) {
        const int32_t Contacts = F.Sword->Contacts, Dealt = P.Hit.BlowsDealt;
        F.Frame();
        const int32_t C = F.Sword->Contacts - Contacts, B = P.Hit.BlowsDealt - Dealt;
        TouchSteps += C > 0;
        Many += C > 1;
        Odd += (C > 0) != (B == 1) || B > 1;
    }
    F.In.Buttons = 0;
    std::printf("the swing %d: %d contacts on %d steps (%d steps with more than one), %d blows dealt, %d landed\n", Seq,
                F.Sword->Contacts, TouchSteps, Many, P.Hit.BlowsDealt, F.Dummy->BodyBlows);
    EXPECT_GT(TouchSteps, 0);
    EXPECT_GT(Many, 0) << "some step had two contacts or more";
    EXPECT_EQ(Odd, 0) << "a step with contacts deals one blow, one without none";
    EXPECT_EQ(P.Hit.BlowsDealt, TouchSteps);
}

// The player's click from 130, 150 and 165 apart (up to where a walk to the sword's attack range of
// 148 leaves it), with the draws that start each of the three right-to-left swings: every swing
// deals exactly one blow, on the dummy's body, fast enough to land (at least 0.06 of the blade's
// length a step, after the slow blade's damping).
TEST(FirstFight, EverySwingLandsOneBlowFromWhereAWalkUpLeavesIt) {
    for (int32_t Variant = 0; Variant < 3; ++Variant) {
        uint32_t Seed = 1;
        for (;; ++Seed) {
            SetRandomSeed(Seed);
            if (RandomI(3) == Variant) break;
        }
        for (const float Apart : {130.0f, 150.0f, 165.0f}) {
            SCOPED_TRACE("draw " + std::to_string(Variant) + ", " + std::to_string(int32_t(Apart)) + " apart");
            TFirstFight F(Apart);
            ASSERT_TRUE(F.Ready);
            TMotileDynamics& P = *F.D.B;
            SetRandomSeed(Seed);
            F.In.Buttons = IB_Left;
            F.Frame();
            const int32_t Seq = P.CSeq;
            ASSERT_GE(Seq, 5);
            ASSERT_LE(Seq, 7) << "right to left";
            TBlowFigures Blow;
            for (int32_t S = 0; S < 200 && P.CSeq == Seq; ++S) {
                const int32_t Was = P.Hit.BlowsDealt;
                F.Frame();
                if (P.Hit.BlowsDealt != Was) Blow = P.Hit.LastBlow;
            }
            F.In.Buttons = 0;
            std::printf("swing %d from %.0f: %d dealt, %d on the body: v %.2f at %.2f of the blade\n", Seq, Apart, P.Hit.BlowsDealt,
                        F.Dummy->BodyBlows, Blow.Speed, Blow.Along);
            EXPECT_EQ(P.Hit.BlowsDealt, 1);
            EXPECT_EQ(F.Dummy->BodyBlows, 1);
            EXPECT_TRUE(Blow.Landed);
            EXPECT_EQ(Blow.HitType, uint32_t(HT_Body));
            EXPECT_GE(Blow.Speed, 0.06f * F.Sword->WepVal->WepLen);
        }
    }
}

