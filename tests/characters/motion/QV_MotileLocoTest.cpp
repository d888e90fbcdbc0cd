// Locomotion on the sample body (t_body.lmc, humanoid.lsq) on t_floor.lmc, stepped by the
// simulation thread's own pass: the walk, the foot planner's support test and foot choice; and the
// rules of a step as tables (encumbrance, loudness, the stance score, the step permission, the
// character position's update).
#include "characters/motion/QV_MotileLoco.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "characters/motion/QV_MotileLegIK.h"
#include "characters/motion/QV_MotileRoot.h"
#include "characters/support/QV_BodyScene.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_ScopedOverride.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

bool Finite(const TMotileDynamics& B) {
    for (PMotilePart P : B.Part)
        for (const TA3f& X : P->CrPoint)
            if (!std::isfinite(X[0] + X[1] + X[2])) return false;
    return std::isfinite(B.BalanceCnt[0] + B.BalanceCnt[1] + B.BalanceCnt[2]) && std::isfinite(B.CBalance);
}

// The sample body standing on the floor, under control and settled for Settle steps.
struct TStandingBody {
    TSampleAnimation Sample;
    TBodyScene W{TStepping::ThreadPass};
    PMotileDynamics B = nullptr;
    explicit TStandingBody(int32_t Settle) {
        if (!Sample.Loaded) return;
        W.AddFloor();
        B = W.AddBody({0, 0, 0});
        if (!B) return;
        B->MStatus = MS_Standing;
        B->AnimActive = true;
        B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
        for (int32_t S = 0; S < Settle; ++S) W.Step();
    }
};

struct TStepSoundLog {
    static inline const TMotileDynamics* Body = nullptr;
    static inline std::vector<uint32_t> Times;
    static void Observe(const TMotileSoundRequest& R) {
        if (R.Body == Body && R.VoiceKind == MotileStepSound) Times.push_back(BodyGameTime());
    }
};

}  // namespace

// The sample body ordered to walk for 3 simulated seconds (250 steps of 12 ms) on the real
// simulation: it stays under control in the locomotion state with nothing going bad, its feet
// take turns on the ground (no foot lands twice without the other landing between, at least 4
// landings), its balance centre ends at least 150 ahead and within 40 of the line, and its step
// sounds (at least 3) come no closer than 250 ms apart.
TEST(MotileLoco, TheSampleBodyWalksForward) {
    TStandingBody S(20);
    ASSERT_NE(S.B, nullptr);
    TMotileDynamics& B = *S.B;
    ASSERT_GE(B.Feet(), 2);
    const TA3f Start = B.BalanceCnt;
    B.Behaviour = std::make_unique<TMoveAhead>(&B, 0u, false);
    TStepSoundLog::Body = &B;
    TStepSoundLog::Times.clear();
    TScopedOverride Observer(MotileSoundObserver, &TStepSoundLog::Observe);
    std::vector<int32_t> Landings;
    bool Was[2] = {(B.Foot[0]->BlncAn.front().Status & FA_Planted) != 0, (B.Foot[1]->BlncAn.front().Status & FA_Planted) != 0};
    for (int32_t Step = 0; Step < 250; ++Step) {
        S.W.Step();
        ASSERT_TRUE(Finite(B)) << "step " << Step;
        ASSERT_FALSE(B.MStatus & MS_Limp) << "step " << Step << ": fell";
        ASSERT_GE(B.CBalance, 0.85f) << "step " << Step;
        if (Step > 2) {
            ASSERT_EQ(B.MStatus, MS_Locomotion) << "step " << Step;
        }
        for (int32_t F = 0; F < 2; ++F) {
            const bool Now = B.Foot[size_t(F)]->BlncAn.front().Status & FA_Planted;
            if (Now && !Was[F]) Landings.push_back(F);
            Was[F] = Now;
        }
    }
    const float Ahead = B.BalanceCnt[2] - Start[2], Across = std::fabs(B.BalanceCnt[0] - Start[0]);
    std::printf("walked 3 s: %.1f ahead, %.1f across, %zu landings, %zu step sounds\n", Ahead, Across, Landings.size(),
                TStepSoundLog::Times.size());
    EXPECT_GE(Ahead, 150);
    EXPECT_LE(Across, 40);
    ASSERT_GE(Landings.size(), 4u);
    for (size_t I = 1; I < Landings.size(); ++I) EXPECT_NE(Landings[I], Landings[I - 1]) << "landing " << I;
    ASSERT_GE(TStepSoundLog::Times.size(), 3u);
    for (size_t I = 1; I < TStepSoundLog::Times.size(); ++I)
        EXPECT_GE(TStepSoundLog::Times[I] - TStepSoundLog::Times[I - 1], 250u) << "sound " << I;
}

// A behaviour that turns its body to face +x where it stands.
class TFaceRight : public TMotileBehaviour {
public:
    using TMotileBehaviour::TMotileBehaviour;
    void Process() override { Owner->Motor.TgtDir = Owner->Motor.FaceDir = {1, 0, 0}; }
};

// A standing body told to face +x turns there and keeps standing: its parts are aimed in the
// world's frame, the character frame's turn carried into every part's target, so the pelvis and
// the chest face within 20 degrees of +x after 1.8 s (150 steps) and the body is under control.
TEST(MotileLoco, AStandingBodyTurnsWithItsFrame) {
    TStandingBody S(20);
    ASSERT_NE(S.B, nullptr);
    TMotileDynamics& B = *S.B;
    B.Behaviour = std::make_unique<TFaceRight>(&B);
    for (int32_t Step = 0; Step < 150; ++Step) {
        S.W.Step();
        ASSERT_TRUE(Finite(B)) << "step " << Step;
        ASSERT_FALSE(B.MStatus & MS_Limp) << "step " << Step;
    }
    EXPECT_NEAR(B.Motor.Direction, 1.5707963f, 1e-3f) << "the frame turned";
    for (PMotilePart P : {static_cast<PMotilePart>(&B), B.BalancePart}) {
        ASSERT_NE(P, nullptr);
        TA3f F = P->OutMat[2];
        F[1] = 0;
        NormaliseVec3(F);
        EXPECT_GT(F[0], std::cos(20 * 3.14159265f / 180)) << CStrToPChar(P->CObj->Name) << " faces " << F[0] << ", " << F[2];
    }
    EXPECT_GT(B.CBalance, 0.85f);
}

// A behaviour under which the first foot lands on every step: its last status read in flight, its
// present one planted.
class TLandEveryStep : public TMotileBehaviour {
public:
    using TMotileBehaviour::TMotileBehaviour;
    void Process() override {
        Owner->FootPlan[0].PStatus = FA_Planted | FA_InFlight;
        Owner->Foot[0]->BlncAn.front().Status = FA_Planted;
    }
};

// Step sounds on the game clock: a foot landing on every step of 1.2 s (100 landings) sounds at
// most once per 250 ms, and at least 3 times.
TEST(MotileLoco, StepSoundsComeAtMostOncePer250Ms) {
    TStandingBody S(20);
    ASSERT_NE(S.B, nullptr);
    TMotileDynamics& B = *S.B;
    B.Behaviour = std::make_unique<TLandEveryStep>(&B);
    TStepSoundLog::Body = &B;
    TStepSoundLog::Times.clear();
    TScopedOverride Observer(MotileSoundObserver, &TStepSoundLog::Observe);
    for (int32_t Step = 0; Step < 100; ++Step) S.W.Step();
    EXPECT_GE(TStepSoundLog::Times.size(), 3u);
    EXPECT_LE(TStepSoundLog::Times.size(), 5u);
    for (size_t I = 1; I < TStepSoundLog::Times.size(); ++I)
        EXPECT_GE(TStepSoundLog::Times[I] - TStepSoundLog::Times[I - 1], 250u) << "sound " << I;
}

// The support test of a standing body, on the sample body after it settled: its balance centre
// put Off beyond the support line (sideways from the feet's middle), one planner step. With
// BlncThrsh 30 and full stability t is 15: beyond 4 t (60) it falls on that very step (control
// balance 0.1); inside 1.5 t z (22.5) it takes no step; between, it starts one balance step.
TEST(MotileLoco, TheSupportTestFallsStepsOrStands) {
    struct TCase {
        float Off;
        bool Falls, Steps;
    } Cases[] = {{61, true, false}, {75, true, false}, {59, false, true}, {30, false, true}, {22, false, false}, {0, false, false}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE("off " + std::to_string(C.Off));
        TStandingBody S(20);
        ASSERT_NE(S.B, nullptr);
        TMotileDynamics& B = *S.B;
        ASSERT_FALSE(B.Stepping);
        B.BlncThrsh = 30;
        B.Stability = 1;
        B.Crouch = 0;
        B.BlncVelS = {0, 0, 0};
        B.RebalanceCount = 0;
        B.Motor.MovSpd = 0;
        const TA3f& A0 = B.Foot[0]->BlncAn.front().CPos;
        const TA3f& A1 = B.Foot[1]->BlncAn.front().CPos;
        // Sideways from the feet's line: along the line's normal in the floor.
        TA3f N{-(A1[2] - A0[2]), 0, A1[0] - A0[0]};
        NormaliseVec3(N);
        TA3f Mid{(A0[0] + A1[0]) / 2, B.BalanceCnt[1], (A0[2] + A1[2]) / 2};
        B.BalanceCnt = Mid;
        MAddVec3(B.BalanceCnt, N, C.Off);
        UpdateFootAnchors(B, 5000);
        EXPECT_EQ(B.CBalance == 0.1f, C.Falls) << "control balance " << B.CBalance;
        EXPECT_EQ(B.Stepping, C.Steps);
        EXPECT_EQ(B.BalanceStep, C.Steps);
        EXPECT_EQ(B.RebalanceCount, 0);
    }
}

// A dash step (a shove's) 100 ahead, the balance centre 30 off the feet's line so that the support
// test would take a catch step: the dash keeps its aim in its first 300 ms, and after them while
// the body staggers (stability 0.5) and its balance centre still moves toward the aim; a body that
// stands firm (stability 1), no longer moves toward the aim or is within 20 of it is caught by a
// catch step, which moves the aim to where the balance centre is heading.
TEST(MotileLoco, AStaggeringDashKeepsItsAimWhileItCarriesTheBody) {
    struct TCase {
        const char* Name;
        int32_t Age;            // ms since the step started
        float Stability, Speed, Ahead;
        bool Kept;
    } Cases[] = {{"fresh, firm and still", 100, 1, 0, 100, true},
                 {"staggering, carried", 400, 0.5f, 1, 100, true},
                 {"staggering, still", 400, 0.5f, 0, 100, false},
                 {"staggering, carried away from it", 400, 0.5f, -1, 100, false},
                 {"staggering, within 20", 400, 0.5f, 1, 15, false},
                 {"firm, carried", 400, 1, 1, 100, false}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TStandingBody S(20);
        ASSERT_NE(S.B, nullptr);
        TMotileDynamics& B = *S.B;
        ASSERT_TRUE(B.OnGround);
        ASSERT_GT(B.BaseStability, 0.9f);
        B.BlncThrsh = 30;
        B.Crouch = 0;
        B.RebalanceCount = 0;
        B.Motor.MovSpd = 0;
        B.Stability = C.Stability;
        const TA3f& A0 = B.Foot[0]->BlncAn.front().CPos;
        const TA3f& A1 = B.Foot[1]->BlncAn.front().CPos;
        TA3f N{-(A1[2] - A0[2]), 0, A1[0] - A0[0]};
        NormaliseVec3(N);
        B.BalanceCnt = {(A0[0] + A1[0]) / 2, B.BalanceCnt[1], (A0[2] + A1[2]) / 2};
        MAddVec3(B.BalanceCnt, N, 30);
        ScaleVec3To(B.BlncVelS, N, C.Speed);
        TA3f Aim = B.BalanceCnt;
        MAddVec3(Aim, N, C.Ahead);
        Aim[1] = B.CharPos[1];
        const uint32_t Now = 5000;
        B.Stepping = true;
        B.DashState = 2;
        B.StepTime = Now - uint32_t(C.Age);
        B.MoveTgt = Aim;
        UpdateFootAnchors(B, Now);
        ASSERT_GT(B.CBalance, 0.5f) << "no fall";
        EXPECT_TRUE(B.Stepping);
        EXPECT_EQ(B.Rebalancing, !C.Kept);
        const float Moved = std::hypot(B.MoveTgt[0] - Aim[0], B.MoveTgt[2] - Aim[2]);
        if (C.Kept) EXPECT_LT(Moved, 1e-3f) << "the dash's aim is kept";
        else EXPECT_GT(Moved, 10) << "a catch step takes the aim";
    }
}

// BaseStepSize := 80 (1 - 0.2 Encumb) (1 - 0.3 Decomp).
TEST(MotileLoco, EncumbranceShortensTheStep) {
    struct TCase {
        float Encumb, Decomp, Step;
    } Cases[] = {{0.5f, 0, 72}, {0.5f, 1, 50.4f}, {0, 0, 80}, {1, 0, 64}, {0, 0.5f, 68}};
    for (const TCase& C : Cases) {
        TMotileDynamics B;
        auto* Record = new TMotileCharacter;   // the body frees it with itself
        Record->Decomp = C.Decomp;
        B.SetCharacter(Record);
        B.Motor.Encumb = C.Encumb;
        SetEncumbrance(B);
        EXPECT_NEAR(B.BaseStepSize, C.Step, 1e-4f) << C.Encumb << ", " << C.Decomp;
    }
}

// A step of up to 140 (140 included) sounds at 0.0139 x its length + 0.01; a longer one at 1, so
// a step of 100 is louder than one of 141.
TEST(MotileLoco, StepLoudnessFollowsTheLengthUpTo140) {
    struct TCase {
        float Length, Loudness;
    } Cases[] = {{0, 0.01f}, {100, 1.4f}, {140, 1.956f}, {140.5f, 1}, {141, 1}, {400, 1}};
    for (const TCase& C : Cases) EXPECT_NEAR(StepLoudness(C.Length), C.Loudness, 1e-4f) << C.Length;
    EXPECT_GT(StepLoudness(100), StepLoudness(141));
}

// The stance score of two feet: separation + centring + sideways terms. Feet 60 apart across the
// body with the balance centre on their line get the full separation and centring terms (2) and a
// sideways term of 1 - ((60 - sqrt 60) / 60)^2; each term falls off as the stance departs from it.
TEST(MotileLoco, StanceScoreRewardsAWideCentredStance) {
    TMotileDynamics B;
    B.Scale = 1;
    B.CharMat = IdentityMat4x3;
    const float Side60 = 1 - std::pow((60 - std::sqrt(60.0f)) / 60, 2.0f);
    struct TCase {
        const char* Name;
        TA3f A, C, Centre;
        float Score;
    } Cases[] = {
        {"60 apart, centred", {-30, 0, 0}, {30, 0, 0}, {0, 100, 0}, 2 + Side60},
        {"60 apart, centre 15 off the line", {-30, 0, 0}, {30, 0, 0}, {0, 100, 15}, 1.5f + Side60},
        {"30 apart, centred", {-15, 0, 0}, {15, 0, 0}, {0, 100, 0}, 0 + 1 + 1 - std::pow((60 - std::sqrt(30.0f)) / 60, 2.0f)},
        {"60 apart along the body", {0, 0, -30}, {0, 0, 30}, {0, 100, 0}, 2},
        {"3600 across: the sideways term full", {-1800, 0, 0}, {1800, 0, 0}, {0, 100, 0}, 1 + 1 + 1 - 3540.0f / 30},
    };
    for (const TCase& C : Cases) {
        B.BalanceCnt = C.Centre;
        EXPECT_NEAR(StanceScore(B, C.A, C.C), C.Score, 1e-3f) << C.Name;
    }
}

// A behaviour may start a step only when the motor state allows it (none of 0x42C1), with control
// balance 0.7 or more, full ground force and no stop in progress.
TEST(MotileLoco, CanStepOnlyInControlOnTheGround) {
    struct TCase {
        uint32_t Status;
        float CBalance, GroundForce;
        int32_t StopState;
        bool Can;
    } Cases[] = {
        {MS_Standing, 1, 1, 0, true},      {MS_Standing, 0.7f, 1, 0, true},  {MS_Standing, 0.69f, 1, 0, false},
        {MS_Standing, 1, 0.99f, 0, false}, {MS_Standing, 1, 1, 1, false},    {MS_Locomotion, 1, 1, 0, false},
        {MS_Staggering, 1, 1, 0, true},   {MS_Limp, 1, 1, 0, false},        {MS_Kicking, 1, 1, 0, false},
        {MS_Held, 1, 1, 0, false},         {MS_Attacking, 1, 1, 0, true},    {MS_Guard, 1, 1, 0, true},
    };
    for (const TCase& C : Cases) {
        TMotileDynamics B;
        B.MStatus = C.Status;
        B.CBalance = C.CBalance;
        B.GroundForce = C.GroundForce;
        B.Anim.StopState = C.StopState;
        EXPECT_EQ(CanStep(B), C.Can) << std::hex << C.Status << std::dec << ", " << C.CBalance << ", " << C.GroundForce << ", "
                                     << C.StopState;
    }
}

// The foot choice of the planner on the settled sample body: a planted foot whose spot lies within
// 5 of where it stands is never lifted; moved farther from its spot it is the one that steps (in
// flight, aimed at its spot, the step's loudness from its length).
TEST(MotileLoco, APlantedFootOnItsSpotIsNeverChosen) {
    struct TCase {
        const char* Name;
        float Shift;          // how far foot 1 stands from its spot (sideways, outward)
        bool Lifts;
    } Cases[] = {{"on its spot", 0, false}, {"4 off", 4, false}, {"40 off", 40, true}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TStandingBody S(20);
        ASSERT_NE(S.B, nullptr);
        TMotileDynamics& B = *S.B;
        B.Motor.MovSpd = 0;
        B.Stepping = false;
        B.BlncVelS = {0, 0, 0};
        // The planner's spots from the stance frame at CharMat: put both feet on theirs, then shift one.
        UpdateFootAnchors(B, 100000);
        for (int32_t F = 0; F < 2; ++F) {
            TRBBlncPt& A = B.Foot[size_t(F)]->BlncAn.front();
            const TA3f Spot = B.Foot[size_t(F)]->BlncAn.front().NxtPos;
            A.CPos = A.RPos = {Spot[0], A.CPos[1], Spot[2]};
            A.Status = FA_Planted;
        }
        TRBBlncPt& A1 = B.Foot[1]->BlncAn.front();
        A1.CPos[0] += C.Shift;
        A1.RPos = A1.CPos;
        B.BalanceCnt = {(B.Foot[0]->BlncAn.front().NxtPos[0] + B.Foot[1]->BlncAn.front().NxtPos[0]) / 2, B.BalanceCnt[1],
                        (B.Foot[0]->BlncAn.front().NxtPos[2] + B.Foot[1]->BlncAn.front().NxtPos[2]) / 2};
        UpdateFootAnchors(B, 200000);
        EXPECT_EQ(B.Foot[0]->BlncAn.front().Status & (FA_InFlight | FA_Held), 0u) << "the foot on its spot stays";
        EXPECT_EQ((A1.Status & (FA_InFlight | FA_Held)) == FA_InFlight, C.Lifts);
        if (C.Lifts) {
            EXPECT_NEAR(A1.RPos[0], B.Foot[1]->BlncAn.front().NxtPos[0], 1e-3f);
            EXPECT_NEAR(B.LastStepSize, StepLoudness(B.FootPlan[1].LDst), 1e-5f);
            EXPECT_EQ(B.LastStepFoot, 1);
        }
    }
}

// The character position: moved to the given point less the animated root offset when farther
// than the threshold (horizontally), its height the root's; while stepping the step target is
// kept within StepSize x Scale of the balance centre.
TEST(MotileLoco, UpdatePosMovesTheCharacterPosition) {
    struct TCase {
        const char* Name;
        TA3f Pos;
        float Thresh;
        bool Stepping;
        TA3f CharPos, MoveTgt;
    } Cases[] = {
        {"beyond the threshold", {30, 500, 40}, 10, false, {30 - 2, 0, 40 - 3}, {500, 0, 0}},
        {"within the threshold", {3, 500, 4}, 10, false, {0, 0, 0}, {500, 0, 0}},
        {"at threshold 0", {1, 500, 0}, 0, false, {1 - 2, 0, -3}, {500, 0, 0}},
        {"stepping: the target pulled back", {30, 500, 40}, 10, true, {30 - 2, 0, 40 - 3}, {80, 0, 0}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TMotileDynamics B;
        B.Scale = 1;
        B.StepSize = 80;
        B.CrdOffset = {2, 7, 3};
        B.CharPos = {0, 0, 0};
        B.BalanceCnt = {0, 120, 0};
        B.MoveTgt = {500, 0, 0};
        B.Stepping = C.Stepping;
        UpdateCharacterPos(B, C.Pos, C.Thresh);
        const float Root = RootPosition(B)[1];
        EXPECT_NEAR(B.CharPos[0], C.CharPos[0], 1e-4f);
        EXPECT_NEAR(B.CharPos[2], C.CharPos[2], 1e-4f);
        EXPECT_NEAR(B.CharPos[1], Root, 1e-4f) << "the height follows the root";
        EXPECT_NEAR(B.MoveTgt[0], C.MoveTgt[0], 1e-3f);
    }
}

// An idle body (as the player's stands) shoved into a step of its feet: the foot that arrives is
// held, and released 100 ms later (on the 9th or 10th step of 12 ms) on the clock the planner
// reads, whatever the game clock reads. The simulation is stepped by its owner, where the game
// clock the step reads is the program's own, set a minute ahead of the simulation's clock, level
// with it and a minute behind (the arrival time taken from the game clock held the foot for 19
// steps, or released it on the next).
TEST(MotileLoco, AnArrivedFootIsHeld100MsWhateverTheGameClock) {
    TGameClockApart::EachWay([](TGameClockApart& C, int32_t Ahead) {
        SCOPED_TRACE("game clock ahead of the simulation's by " + std::to_string(Ahead) + " ms");
        ASSERT_NE(C.Body, nullptr);
        TMotileDynamics* B = C.Body;
        B->IdleState = IS_Idle;
        // A shove: every part moves 6 more per step sideways.
        for (PMotilePart P : B->Part)
            for (TA3f& X : P->PrPoint) X[0] -= 6;
        int32_t Held = 0, Released = -1, Arrived = -1;
        for (int32_t S = 0; S < 120 && Released < 0; ++S) {
            C.Step();
            bool Any = false;
            for (PMotilePart F : B->Foot) Any |= (F->BlncAn.front().Status & FA_Held) != 0;
            if (Any && Arrived < 0) Arrived = S;
            if (Arrived >= 0 && !Any) Released = S;
            Held += Any;
        }
        std::printf("%+d ms: a foot arrived on step %d and was held %d steps\n", Ahead, Arrived, Held);
        ASSERT_GE(Arrived, 0) << "the shove made the body step";
        EXPECT_GE(Held * 12, 100);
        EXPECT_LE(Held * 12, 100 + 2 * 12);
    });
}

// A shoved body steps; through the step a foot in flight has no grip on the floor (or the floor
// holds it where it lifted) and a planted one holds, with the legs' IK off.
TEST(MotileLoco, AFootInFlightSlidesAndAPlantedOneGrips) {
    const TLegIK Off(false);   // the case is the body without the legs' IK
    TGameClockApart C(0);
    ASSERT_NE(C.Body, nullptr);
    TMotileDynamics* B = C.Body;
    B->IdleState = IS_Idle;
    for (PMotilePart P : B->Part)
        for (TA3f& X : P->PrPoint) X[0] -= 6;
    int32_t Flying = 0, Planted = 0;
    float FlightStart = 0, FlightFar = 0;
    for (int32_t S = 0; S < 120; ++S) {
        C.Step();
        for (PMotilePart F : B->Foot) {
            const TRBBlncPt& A = F->BlncAn.front();
            if ((A.Status & FA_StepMask) == FA_InFlight) {
                EXPECT_EQ(F->Friction, 0.0f) << "step " << S;
                if (Flying++ == 0) FlightStart = A.CPos[0];
                FlightFar = std::max(FlightFar, A.CPos[0] - FlightStart);
            } else if ((A.Status & FA_Planted) && !(A.Status & FA_Held)) {
                // (A foot held has just arrived: it may have arrived in this step's solve, after
                // its grip was set for the flight.)
                EXPECT_EQ(F->Friction, 0.25f) << "step " << S;
                ++Planted;
            }
        }
    }
    std::printf("%d foot-steps in flight, %d planted; the flying foot went %.1f along the shove\n", Flying, Planted,
                FlightFar);
    ASSERT_GT(Flying, 0) << "the shove made the body step";
    EXPECT_GT(Planted, 0);
    // Held by the floor's friction, a lifted foot went 17.6 along; free of it, 46.8.
    EXPECT_GT(FlightFar, 35);
}

// Without the legs' IK a standing body's planted foot is stretched (the solver stops holding it)
// when its leg cannot reach its target, 1.1 x the leg's reach from the hip on the ground under the
// body; a foot within reach, one in flight and any foot of a moving body are not, and a foot in
// flight of a stepping body tips from the pose where a planted one keeps the pose's bend.
TEST(MotileLoco, AFootOutOfItsLegsReachIsLetGoWithoutTheIK) {
    const TLegIK Off(false);   // the case is the body without the legs' IK
    struct TCase {
        const char* Name;
        float Out;          // how far sideways (outward) foot 1's target is moved from where it stands
        uint32_t Status;    // foot 1's status
        bool Moving, Stepping;
        bool Stretched, Tipped;
    } Cases[] = {
        {"planted at its spot", 0, FA_Planted, false, false, false, false},
        {"planted 30 out", 30, FA_Planted, false, false, false, false},
        {"planted 60 out", 60, FA_Planted, false, false, true, false},
        {"in flight to 60 out", 60, FA_Planted | FA_InFlight, false, true, false, true},
        {"planted 60 out while moving", 60, FA_Planted, true, false, false, false},
        {"planted 60 out while stepping", 60, FA_Planted, false, true, true, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TStandingBody S(20);
        ASSERT_NE(S.B, nullptr);
        TMotileDynamics& B = *S.B;
        PMotilePart F = B.Foot[1];
        PMotilePart Q = dynamic_cast<PMotilePart>(F->ParentRB);
        ASSERT_NE(Q, nullptr);
        ASSERT_GT(F->IKMax, 0);
        TRBBlncPt& A = F->BlncAn.front();
        const TA3f Hip = TetraPoint(Q->CrPoint, Q->PivotCs);
        // Outward: away from the other foot.
        const float Side = A.CPos[0] > B.Foot[0]->BlncAn.front().CPos[0] ? 1.0f : -1.0f;
        A.RPos = A.CPos;
        A.RPos[0] += Side * C.Out;
        A.Status = C.Status;
        B.Anim.Moving = C.Moving;
        B.Stepping = C.Stepping;
        const float Reach = std::hypot(A.RPos[0] - Hip[0], A.RPos[2] - Hip[2], B.GroundHgt + B.FootHgt + 1 - Hip[1]);
        std::printf("%s: %.1f from the hip, the leg reaches %.1f\n", C.Name, Reach, F->IKMax);
        BendSteppingFeet(B);
        EXPECT_EQ((A.Status & FA_Stretched) != 0, C.Stretched);
        EXPECT_EQ(B.Foot[0]->BlncAn.front().Status & FA_Stretched, 0u) << "the other foot stands under its hip";
        EXPECT_EQ(std::fabs(F->IKAng) > 0.1f, C.Tipped) << F->IKAng;
        if (C.Tipped) {
            EXPECT_TRUE(F->PCFlags & PCF_LegBend);
        }
    }
}
