// The NPC's fighting state on the sample bodies standing on a grid level (QV_NpcScene.h): when the
// opponent is chased, which places the step choice weighs, the delayed last step, the dash's two
// parts, the aggression's bounds, the big character's preferences and the wait once no opponent is
// left. The scene is stepped to let the bodies join and settle; each case then sets the fighter's
// state and runs one step of the state as its brain runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>
#include <numbers>
#include <string_view>
#include <utility>

#include "characters/motion/QV_MotileLoco.h"
#include "characters/support/QV_NpcScene.h"
#include "core/maths/LM_Random.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
constexpr float Pi = std::numbers::pi_v<float>;
constexpr float Unscored = 1e9f;

// Two hostile NPCs on a level of two rooms side by side ("AAB": a wall with a centred door between
// the second and third cells), settled; A fights B.
class MotileAICombat : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        SetRandomSeed(11);
        S = std::make_unique<TNpcScene>(Map);
        A = S->AddNpc({0, 0}, Pi / 2, 2);
        B = S->AddNpc({1, 0}, -Pi / 2, 4);
        ASSERT_TRUE(A && B);
        S->Run(80);   // past 600 ms: no dash is recent
        Fight(200);
    }
    void TearDown() override {
        S.reset();
        TCatchSinkTest::TearDown();
    }
    // A stands in room A facing B Apart ahead (along +x), both where nothing else is near; A fights
    // B, able to step.
    void Fight(float Apart, const TA3f& At = {}) {
        TMotileDynamics& Me = *A->Owner;
        TMotileDynamics& Opp = *B->Owner;
        const TA3f Base = S->Level->Point({0, 0});
        Me.CharPos = Me.BalanceCnt = {Base[0] + At[0], Me.CharPos[1], Base[2] + At[2]};
        Opp.CharPos = Opp.BalanceCnt = {Me.CharPos[0] + Apart, Opp.CharPos[1], Me.CharPos[2]};
        Me.VisPos = Me.CharPos;
        Opp.VisPos = Opp.CharPos;
        // The opponent stands still, facing A.
        Opp.Anim.Moving = false;
        Opp.Stepping = false;
        Opp.MStatus = MS_Standing;
        Opp.CharMat[2] = {-1, 0, 0};
        for (TMotileAI* X : {A, B}) X->UpdateRoom();
        Me.Motor.Opponent = &Opp;
        Me.OpntDst = Apart;
        Me.Motor.FaceDir = Me.Motor.TgtDir = {1, 0, 0};
        A->Engagement = EN_Fighting;
        A->BehaveFW = &TMotileAI::BF_Combat5;
        A->GetLocalChars();
        Me.Stepping = false;
        Me.StepDelay = 0;
        Me.CBalance = 1;
        Me.GroundForce = 1;
        Me.Anim.StopState = 0;
        Me.MStatus = MS_Standing;
        Me.CSeq = Me.ChangeSeq = SEQ_Idle;   // not in a swing an earlier case's step began
        Me.Stability = Me.BaseStability;
        A->DashTime = 0;
        A->StepDash = false;
        A->StepPause = 0.5f;
    }
    uint32_t Now() const { return A->Owner->ParentSim->SimTime.load(); }
    // Every candidate marked unscored, then one step of the state.
    void CombatStep() {
        for (TStepCandidate& C : A->StepCandidates) C.Score = Unscored;
        A->BF_Combat5();
    }
    std::vector<int32_t> Scored() const {
        std::vector<int32_t> K;
        for (int32_t I = 0; I < StepCandidateCount; ++I)
            if (A->StepCandidates[size_t(I)].Score != Unscored) K.push_back(I);
        return K;
    }
    static constexpr std::string_view Map[] = {"AAB"};
    std::unique_ptr<TNpcScene> S;
    TMotileAI *A = nullptr, *B = nullptr;
};

std::vector<int32_t> Range(int32_t From, int32_t To, int32_t Except = -1) {
    std::vector<int32_t> R;
    for (int32_t I = From; I <= To; ++I)
        if (I != Except) R.push_back(I);
    return R;
}

}  // namespace

// A fighter lying down (limp) takes no action and drops its opponent; a body whose collisions were
// switched off (parked out of view) has them on again through all its parts and is woken, so it
// lies on the floor. A suspended body is left to the view that resumes it once seen.
TEST_F(MotileAICombat, AFighterLyingDownHasItsCollisionsOnAndIsWoken) {
    struct TCase {
        const char* Name;
        uint32_t Root, Parts;   // PCState bits set before the step
        uint32_t RootAfter, PartsAfter;
    };
    const TCase Cases[] = {
        {"collisions off, asleep", PS_NoCollisions | PS_Asleep, PS_NoCollisions, 0, 0},
        {"collisions off", PS_NoCollisions, PS_NoCollisions, 0, 0},
        {"suspended", PS_Suspended, 0, PS_Suspended, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Fight(250);
        TMotileDynamics& Me = *A->Owner;
        constexpr uint32_t Bits = PS_NoCollisions | PS_Asleep | PS_Suspended;
        Me.MStatus = MS_Limp;
        A->CurAction = 5;
        for (PMotilePart P : Me.Part) P->PCState = (P->PCState & ~Bits) | (P == &Me ? C.Root : C.Parts);
        Me.RestCount = 0;
        CombatStep();
        EXPECT_EQ(Me.PCState & Bits, C.RootAfter);
        for (PMotilePart P : Me.Part)
            if (P != &Me) EXPECT_EQ(P->PCState & Bits, C.PartsAfter) << "part " << P->ControllerID;
        EXPECT_EQ(Me.Motor.Opponent, nullptr);
        EXPECT_EQ(Me.IdlePose, uint32_t(SEQ_Stagger)) << "the ready stance";
        EXPECT_EQ(A->CurAction, 0);
        for (PMotilePart P : Me.Part) P->PCState &= ~Bits;
        Me.MStatus = MS_Standing;
    }
}

// The places around the fighter lie by its facing f, whichever way it faces: ahead (limited to
// the opponent's reach), back, to its side s (a quarter turn on from f: up x f) and away from it,
// the four between; the dashes the same ways, as far as a step (1.6 steps, 0.625 of that taken).
TEST_F(MotileAICombat, ThePlacesLieByTheFacing) {
    for (const float Face : {Pi / 2, 0.0f, -Pi / 2, Pi / 4}) {
        SCOPED_TRACE(testing::Message() << "facing " << Face);
        Fight(250);
        A->Skill = 1;   // the dashes weighed too
        TMotileDynamics& Me = *A->Owner;
        const TA3f F = {std::sin(Face), 0, std::cos(Face)};
        Me.Motor.FaceDir = Me.Motor.TgtDir = F;
        CombatStep();
        ASSERT_EQ(Scored(), Range(0, 16));
        const TA3f S = {F[2], 0, -F[0]};
        const auto Unit = [](float X, float Z) {
            const float L = std::hypot(X, Z);
            return TA3f{X / L, 0, Z / L};
        };
        const std::array<TA3f, 9> Way = {TA3f{}, F, {-F[0], 0, -F[2]}, S, {-S[0], 0, -S[2]}, Unit(F[0] + S[0], F[2] + S[2]),
                                         Unit(F[0] - S[0], F[2] - S[2]), Unit(-F[0] - S[0], -F[2] - S[2]), Unit(S[0] - F[0], S[2] - F[2])};
        for (int32_t K = 2; K < StepCandidateCount; ++K) {
            if (K == 9) continue;   // the dash ahead is limited like the step
            const TA3f& O = A->StepCandidates[size_t(K)].Offset;
            const TA3f& W = Way[size_t(K <= 8 ? K : K - 8)];
            EXPECT_NEAR(O[0], W[0] * Me.BaseStepSize, 1e-2f) << "place " << K;
            EXPECT_NEAR(O[2], W[2] * Me.BaseStepSize, 1e-2f) << "place " << K;
        }
    }
}

// Guarding, the fighter leans into the opponent's swing by 25 degrees times its skill (the
// opponent well within its reach): toward its heading's increase against a right-to-left swing
// (sequences 5-7), the other way against a left-to-right one (8-10), not at all otherwise.
TEST_F(MotileAICombat, TheGuardLeansIntoTheOpponentsSwing) {
    constexpr float Deg = Pi / 180;
    for (const auto& [Seq, Lean] : {std::pair{5, 25.0f}, std::pair{7, 25.0f}, std::pair{8, -25.0f}, std::pair{10, -25.0f},
                                    std::pair{int32_t(SEQ_Idle), 0.0f}}) {
        SCOPED_TRACE(testing::Message() << "the opponent in sequence " << Seq);
        Fight(100);
        A->Skill = 1;
        A->Aggression = 0;
        A->Owner->Stability = 0.99f * A->Owner->BaseStability;   // no aggression drawn: it guards
        B->Owner->CSeq = Seq;
        B->Owner->AtckRng = 300;
        A->StrikeSelect = -1;
        CombatStep();
        EXPECT_EQ(A->StrikeSelect, -1) << "it guarded";
        EXPECT_NEAR(TCombatant::AngleDiff(A->TurnTgt, A->LookYaw), Lean * Deg, 1e-3f);
        B->Owner->CSeq = SEQ_Idle;
        B->Owner->AtckRng = 110;
    }
}

// Attacking from a stand, the fighter swings from the side its body is turned to past the
// opponent: turned more than 25 degrees the heading's way (its direction less the yaw toward the
// opponent), left to right three times in four; turned as far the other way, right to left always.
TEST_F(MotileAICombat, TheSwingComesFromTheSideTheBodyIsTurnedTo) {
    constexpr float Deg = Pi / 180;
    for (const auto& [Turned, LeftToRight] : {std::pair{60.0f, true}, std::pair{-60.0f, false}}) {
        SCOPED_TRACE(testing::Message() << "turned " << Turned);
        int32_t Swings = 0, Left = 0;
        for (int32_t I = 0; I < 24; ++I) {
            Fight(150);
            TMotileDynamics& Me = *A->Owner;
            A->Skill = 1;
            A->Aggression = 2;
            // Long past its last strike.
            Me.Motor.StrikeTime = Me.StrikeRec = Now() - 5000;
            Me.Motor.StrikeFlags = 0;
            A->AtkType = AT_None;
            Me.Motor.Direction = Pi / 2 + Turned * Deg;   // the opponent lies along +x
            CombatStep();
            Swings += A->AtkType == AT_RightToLeft || A->AtkType == AT_LeftToRight;
            Left += A->AtkType == AT_LeftToRight;
        }
        std::printf("turned %+.0f: %d swings, %d left to right\n", Turned, Swings, Left);
        ASSERT_GE(Swings, 12);
        if (LeftToRight) {
            EXPECT_GE(Left, Swings / 2);
            EXPECT_LT(Left, Swings) << "not always";
        } else {
            EXPECT_EQ(Left, 0);
        }
    }
}

// The opponent is chased when it stands more than 600 away (400 while it walks), or more than 200
// away with something in the straight way to it; one 201 away in plain view, or 450 away standing,
// is fought where it is.
TEST_F(MotileAICombat, TheOpponentIsChasedWhenFarOrBehindAWall) {
    const struct {
        const char* Name;
        float Apart;
        TA3f At;            // A's place from the first cell's centre
        bool Walking, Chased;
    } Rows[] = {
        {"201 in plain view", 201, {0, 0, 0}, false, false},
        {"201 behind the wall", 201, {800, 0, -200}, false, true},   // across the wall beside its door
        {"450, standing", 450, {-200, 0, 0}, false, false},
        {"450, walking", 450, {-200, 0, 0}, true, true},
        {"650, standing", 650, {-250, 0, 0}, false, true},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        Fight(R.Apart, R.At);
        B->Owner->MStatus = R.Walking ? MS_Locomotion : MS_Standing;
        CombatStep();
        EXPECT_EQ(A->BehaveFW == &TMotileAI::BA_Chase, R.Chased);
        EXPECT_EQ(A->Engagement, int32_t(EN_Fighting));
        EXPECT_EQ(A->Owner->Motor.Opponent, B->Owner) << "the rest of the step still fights";
    }
}

// The places weighed: standing only while a step is under way, without the balance to step, or for
// a big body in its overhead; the eight steps (no dashes) within 600 ms of the last dash; all 17 for
// a skilled fighter otherwise; never the direction of the last step while it is still delayed.
TEST_F(MotileAICombat, ThePlacesWeighed) {
    struct TRow {
        const char* Name;
        void (*Set)(TMotileDynamics& Me, TMotileAI& AI, uint32_t Now);
        std::vector<int32_t> Want;
    };
    const TRow Rows[] = {
        {"stepping", [](TMotileDynamics& Me, TMotileAI&, uint32_t) { Me.Stepping = true; }, {0}},
        {"no balance to step", [](TMotileDynamics& Me, TMotileAI&, uint32_t) { Me.CBalance = 0.6f; }, {0}},
        {"big, in its overhead",
         [](TMotileDynamics& Me, TMotileAI&, uint32_t) {
             Me.Scale = 1.4f;
             Me.CSeq = SEQ_LastStrike;
         },
         {0}},
        {"a dash 500 ms ago", [](TMotileDynamics&, TMotileAI& AI, uint32_t Now) { AI.DashTime = Now - 500; }, Range(0, 8)},
        {"unsteady", [](TMotileDynamics& Me, TMotileAI&, uint32_t) { Me.Stability = 0.85f; }, Range(0, 8)},
        {"skilled", [](TMotileDynamics&, TMotileAI&, uint32_t) {}, Range(0, 16)},
        {"the last step still delayed",
         [](TMotileDynamics& Me, TMotileAI& AI, uint32_t) {
             AI.LastStep = 3;
             Me.StepDelay = 2;
         },
         Range(0, 16, 3)},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        Fight(200);
        A->Skill = 1;   // (0.2 + 0.9)^2 > 1: the dashes are weighed whenever they may be
        TMotileDynamics& Me = *A->Owner;
        const float ScaleWas = Me.Scale;
        const int32_t SeqWas = Me.CSeq;
        R.Set(Me, *A, Now());
        const bool SteppingWas = Me.Stepping;
        const uint32_t StepTimeWas = Me.StepTime;
        CombatStep();
        EXPECT_EQ(Scored(), R.Want);
        if (R.Want.size() == 1) {
            EXPECT_EQ(Me.Stepping, SteppingWas) << "no step started";
            EXPECT_EQ(Me.StepTime, StepTimeWas);
        }
        Me.Scale = ScaleWas;
        Me.CSeq = SeqWas;
        A->LastStep = 0;
    }
}

// A dash's second part, a step half as long again in the same direction, comes only more than
// 200 ms after the dash began; then the dash is over.
TEST_F(MotileAICombat, ADashHasASecondPartAfter200Ms) {
    for (const int32_t Since : {100, 200, 201, 400}) {
        SCOPED_TRACE(Since);
        Fight(250);
        TMotileDynamics& Me = *A->Owner;
        Me.Stepping = true;
        Me.StepTime = Now() - uint32_t(Since);
        Me.DashState = 0;
        A->StepDash = true;
        A->LastStep = 2;   // back, away from the opponent
        Me.StepSize = Me.BaseStepSize;
        const TA3f Face = {1, 0, 0};
        const TA3f From = Me.BalanceCnt;
        CombatStep();
        const bool Second = Since > 200;
        EXPECT_EQ(A->StepDash, !Second);
        EXPECT_EQ(Me.DashState, Second ? 2u : 0u);
        if (Second) {
            EXPECT_FLOAT_EQ(Me.StepSize, 1.5f * Me.BaseStepSize);
            EXPECT_EQ(A->DashTime, Now());
            EXPECT_NEAR(Me.MoveTgt[0] - From[0], -Face[0] * Me.StepSize, 1e-3f) << "straight back";
            EXPECT_NEAR(Me.MoveTgt[2] - From[2], 0, 1e-3f);
        }
    }
}

// Aggression grows by at most 0.007 a step while the fighter keeps its balance, never beyond 2,
// and is scaled down with the balance lost.
TEST_F(MotileAICombat, AggressionStaysWithinItsBoundsAndFollowsTheBalance) {
    A->Aggression = 1.95f;
    float Most = 0;
    for (int32_t I = 0; I < 200; ++I) {
        Fight(250);
        const float Was = A->Aggression;
        CombatStep();
        EXPECT_LE(A->Aggression - Was, 0.007f + 1e-6f);
        Most = std::max(Most, A->Aggression);
    }
    EXPECT_LE(Most, 2.0f);
    EXPECT_GT(Most, 1.99f) << "it did grow to its bound";
    Fight(250);
    A->Aggression = 1.6f;
    A->Owner->Stability = 0.25f * A->Owner->BaseStability;
    CombatStep();
    EXPECT_NEAR(A->Aggression, 0.4f, 1e-5f);
}

// The same fight stepped once by an ordinary and by a big body (scale above 1.3) from the same
// state: the big one's standing place scores 2 lower where it can attack from there, and its
// dashes 5 higher where they offer no attack while it is within twice its reach; nothing else
// differs (but for the standing place's share of the wish to stand still, which is drawn).
TEST_F(MotileAICombat, ABigCharacterPrefersToStand) {
    std::array<std::array<TStepCandidate, StepCandidateCount>, 2> Got{};
    std::array<float, 2> Pause{}, Aggression{};
    for (const int32_t Big : {0, 1}) {
        Fight(150);
        A->Skill = 1;
        A->Aggression = 1;
        // A little off balance: the aggression is scaled, not drawn.
        A->Owner->Stability = 0.95f * A->Owner->BaseStability;
        A->Owner->Scale = Big ? 1.4f : 1.0f;
        CombatStep();
        Got[size_t(Big)] = A->StepCandidates;
        Pause[size_t(Big)] = A->StepPause;
        Aggression[size_t(Big)] = A->Aggression;
    }
    A->Owner->Scale = 1;
    ASSERT_FLOAT_EQ(Aggression[0], Aggression[1]);
    const float C = 2 * Aggression[0];   // the weight of attack while not striking
    ASSERT_GT(Got[0][0].Atk, 0) << "the standing place offers an attack";
    int32_t Dashes = 0;
    for (int32_t K = 0; K < StepCandidateCount; ++K) {
        const TStepCandidate &O = Got[0][size_t(K)], &G = Got[1][size_t(K)];
        float Want = 0;
        if (K == 0) Want = -2 - (O.RiskImm < 1e-8f ? Pause[1] - Pause[0] : 0);
        if (K > 8 && !(O.Atk * C - O.RiskImm > 0) && Got[0][0].OppDst < 2 * A->Owner->AtckRng) {
            Want = 5;
            ++Dashes;
        }
        EXPECT_NEAR(G.Score - O.Score, Want, 1e-4f) << "candidate " << K;
    }
    EXPECT_GT(Dashes, 0);
}

// With no opponent left (none near, or the one it fought dying) the fighter waits for one, 20 to
// 40 s.
TEST_F(MotileAICombat, WithNoOpponentLeftItWaitsTwentyToFortySeconds) {
    uint32_t Least = UINT32_MAX, Most = 0;
    for (int32_t I = 0; I < 60; ++I) {
        // None (the other beyond the 1200 a character is seen from), or one dying.
        Fight(I % 2 ? 1500 : 250);
        if (I % 2) A->Owner->Motor.Opponent = nullptr;
        else B->Owner->MStatus = MS_Dying;
        CombatStep();
        B->Owner->MStatus = MS_Standing;
        EXPECT_EQ(A->BehaveFW, &TMotileAI::BF_ExpectOpponent);
        EXPECT_EQ(A->Owner->Motor.Opponent, nullptr);
        const uint32_t Wait = A->BehaveEnd - Now();
        Least = std::min(Least, Wait);
        Most = std::max(Most, Wait);
    }
    std::printf("waits from %u to %u ms\n", Least, Most);
    EXPECT_GE(Least, 20000u);
    EXPECT_LT(Most, 40000u);
    EXPECT_GT(Most - Least, 10000u) << "spread over the range";
}
