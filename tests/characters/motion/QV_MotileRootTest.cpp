// The root step on the sample body (t_body.lmc, humanoid.lsq) on t_floor.lmc, stepped by the
// simulation thread's own pass: standing, shoved, dropped and dead.
#include "characters/motion/QV_MotileRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "characters/motion/QV_MotileLegIK.h"
#include "characters/combat/QV_MotileImpact.h"
#include "characters/support/QV_BodyScene.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

bool Finite(const TMotileDynamics& B) {
    for (PMotilePart P : B.Part)
        for (const TA3f& X : P->CrPoint)
            if (!std::isfinite(X[0] + X[1] + X[2])) return false;
    return std::isfinite(B.BalanceCnt[0] + B.BalanceCnt[1] + B.BalanceCnt[2]) && std::isfinite(B.CBalance);
}

// Every part of B moves by V more per step from now on (its points' velocities change, not their
// places): a shove.
void Shove(TMotileDynamics& B, const TA3f& V) {
    for (PMotilePart P : B.Part)
        for (int I = 0; I < 4; ++I) SubVec3(P->PrPoint[I], V);
}

// The push the root step weighs against the balance-step allowance (the short average of the
// balance centre's velocity less the long, less what the body's own change of motion explains), as
// it stands after a step.
float PushOf(const TMotileDynamics& B) {
    TA3f A;
    SubVec3To(A, B.BlncVelS, B.BlncVelL);
    SubVec3(A, B.VelChng);
    return std::hypot(A[0], A[2]);
}

// A shove of 100 a step: over the next steps its push peaks at some 44 (a third of the allowance,
// 125 standing) while the body is still on its feet; it does not keep them for long without a
// step (from some 140 a shove knocks it off them at once, and a limp body weighs no push).
constexpr float JustUnder = 100;
constexpr float BlowPush = 20;   // the blow's velocity, flattened

float Horizontal(const TA3f& A, const TA3f& B) { return std::hypot(A[0] - B[0], A[2] - B[2]); }

// One row: how the body starts (before it joins: Offset lifts it), what happens to it after it
// has joined and stood Settle steps, how many steps then run, and what must hold (each step, with
// the balance centre where it was when the act came, and at the end, with the balance steps the
// body started after the act and the widest the balance centre strayed from its start).
struct TOutcome {
    TA3f Start;
    int32_t BalanceSteps = 0;
    int32_t FootSteps = 0;            // the steps the foot planner started to catch the balance centre
    float Widest = 0;
};
struct TScenario {
    const char* Name;
    TA3f Offset;
    uint32_t Status;
    int32_t Settle;
    std::function<void(TMotileDynamics&)> Act;
    int32_t Steps;
    std::function<void(const TMotileDynamics&, int32_t Step, const TA3f& Start)> EachStep;
    std::function<void(const TMotileDynamics&, const TOutcome&)> AtEnd;
};

float Distance(const TA3f& A, const TA3f& B) { return std::sqrt(DistSqVec3(A, B)); }

}  // namespace

// The scenarios of the root step on the real simulation, passed by the simulation thread's own
// pass with its clock: a body that stands for 10 s (834 steps) under control, its balance centre
// within 20 of where it stood, with nothing going bad; a shove under the balance-step allowance
// that carries the balance centre off its feet answered by one step of the foot planner, the body
// standing under control throughout; a hard one still under it (its push a third of the
// allowance) answered by no balance step while the push peaks; one beyond it answered by one
// balance step and no more while the window lasts; a blow (its shove, its push, its knock-back)
// staggering the body at once while it stays under control, without a balance step; a body over
// CharHgt + 100 above the floor losing all control at once and falling the next step; a dying body at control balance 0.5 dead after 21 steps; a dead body at control
// balance 0.5 stopping its animation after 33 steps; a body flagged a golem keeping its character
// position 145 high. The shoved body names a foot that stepped its moving foot. Each holds with
// the legs following the animation and with the legs' IK reaching for the ground.
TEST(MotileRoot, Scenarios) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    float Peak = 0;   // the shoved row's strongest push
    const TScenario Rows[] = {
        {"standing for 10 s", {0, 0, 0}, MS_Standing, 0, nullptr, 834,
         [](const TMotileDynamics& B, int32_t S, const TA3f& Start) {
             ASSERT_EQ(B.MStatus, MS_Standing) << "step " << S;
             ASSERT_TRUE(Finite(B)) << "step " << S;
             ASSERT_LE(Distance(B.BalanceCnt, Start), 20) << "step " << S << ": the balance centre at " << B.BalanceCnt[0]
                                                          << ", " << B.BalanceCnt[1] << ", " << B.BalanceCnt[2];
         },
         [](const TMotileDynamics& B, const TOutcome& O) {
             std::printf("standing 10 s: the balance centre strayed at most %.1f from its start and ends %.1f across the "
                         "floor and %.1f down\n",
                         O.Widest, Horizontal(B.BalanceCnt, O.Start), O.Start[1] - B.BalanceCnt[1]);
             EXPECT_GT(B.CBalance, 0.99f);
             EXPECT_EQ(O.BalanceSteps, 0) << "nothing pushed it";
             EXPECT_EQ(O.FootSteps, 0) << "nothing pushed it";
             EXPECT_EQ(B.LastMovingFoot, -1) << "no foot stepped";
         }},
        {"shoved under the step allowance: absorbed with one step of its feet", {0, 0, 0}, MS_Standing, 20,
         [](TMotileDynamics& B) { Shove(B, {6, 0, 0}); }, 100,
         [](const TMotileDynamics& B, int32_t S, const TA3f&) {
             ASSERT_EQ(B.MStatus, MS_Standing) << "step " << S;
             ASSERT_TRUE(Finite(B)) << "step " << S;
         },
         [](const TMotileDynamics& B, const TOutcome& O) {
             EXPECT_EQ(O.BalanceSteps, 0);
             EXPECT_EQ(O.FootSteps, 1);
             EXPECT_GT(B.CBalance, 0.99f);
             // A foot stepped, and the root step named it the moving foot.
             EXPECT_GE(B.LastMovingFoot, 0);
             EXPECT_LT(B.LastMovingFoot, B.Feet());
         }},
        {"shoved hard but under the step allowance: no balance step while the push peaks", {0, 0, 0}, MS_Standing, 20,
         [&Peak](TMotileDynamics& B) {
             Peak = 0;
             Shove(B, {JustUnder, 0, 0});
         },
         6,
         [&Peak](const TMotileDynamics& B, int32_t S, const TA3f&) {
             ASSERT_TRUE(Finite(B)) << "step " << S;
             ASSERT_EQ(B.MStatus, MS_Standing) << "step " << S;
             Peak = std::max(Peak, PushOf(B));
         },
         [&Peak](const TMotileDynamics& B, const TOutcome& O) {
             std::printf("shoved by %.0f a step: the push peaked at %.1f\n", JustUnder, Peak);
             EXPECT_GT(Peak, 40) << "the push weighed well above a small allowance";
             EXPECT_LT(Peak, 100 * 1.25f);
             EXPECT_EQ(O.BalanceSteps, 0);
         }},
        {"shoved beyond the step allowance", {0, 0, 0}, MS_Standing, 20,
         [](TMotileDynamics& B) { Shove(B, {450, 0, 0}); }, 40,
         [](const TMotileDynamics& B, int32_t S, const TA3f&) {
             ASSERT_TRUE(Finite(B)) << "step " << S;
             if (S == 1) {
                 // The balance centre moved on the step of the shove; the next sees it: one
                 // balance step toward it, at most 100 units.
                 EXPECT_EQ(B.BlncState & 1, 1u);
                 EXPECT_EQ(B.BlncCntr, BalanceStepWindow);
                 EXPECT_GT(B.CharPos[0] - B.FootCnt[0], 0);
                 EXPECT_LE(Horizontal(B.CharPos, B.FootCnt), 100.01f);
             }
         },
         [](const TMotileDynamics& B, const TOutcome& O) {
             EXPECT_EQ(O.BalanceSteps, 1) << "one step for the shove, none more inside the window";
             EXPECT_EQ(B.RebalanceCount, 0);
         }},
        {"a blow under the step allowance (its shove, its push, a knock-back of 0.3 taking its stability to 0.7) makes it "
         "stagger without a balance step",
         {0, 0, 0}, MS_Standing, 20,
         [](TMotileDynamics& B) {
             // What a landing blow of blunt energy 0.6 does to its victim: its shove (a dash step
             // along the blow, as the blow's reaction makes it), the push of its speed, and its
             // knock-back (0.3): 1 - 0.3, above the floor 1 - 1.5 x 0.3.
             Shove(B, {BlowPush, 0, 0}, 5 * 0.6f);
             Shove(B, {6, 0, 0});
             Destabilise(B, 1, 0.3f);
             ASSERT_NEAR(B.Stability, 0.7f, 1e-6f);
         },
         60,
         [](const TMotileDynamics& B, int32_t S, const TA3f&) {
             ASSERT_TRUE(Finite(B)) << "step " << S;
             // Below its base stability by more than 0.05 it stumbles at once; the stability
             // returns 0.005 a step, so after 50 steps (0.25 regained) it is steady again.
             if (S == 0) {
                 EXPECT_EQ(B.CSeq, SEQ_Stagger);
                 EXPECT_EQ(B.IdlePose, uint32_t(SEQ_Stagger));
             }
             if (S < 48) {
                 EXPECT_LT(B.Stability, B.BaseStability - 0.05f) << "step " << S;
             }
             EXPECT_EQ(B.MStatus, MS_Standing) << "step " << S;
         },
         [](const TMotileDynamics& B, const TOutcome& O) {
             EXPECT_NEAR(B.Stability, B.BaseStability, 1e-5f);
             EXPECT_EQ(O.BalanceSteps, 0);
         }},
        {"dropped from above CharHgt + 100", {0, 140, 0}, MS_Standing, -1, nullptr, 3,
         [](const TMotileDynamics& B, int32_t S, const TA3f&) {
             // No support: the control is gone on the first step; from the next the body is limp
             // (falling or lying). All that may have returned is one step of getting up's return,
             // 0.001 + 0.004 (1 - progress)^2 of balance, at the race's balance of 0.5 twice that
             // of control (0.0128 early in the blend, where the progress is still -0.16).
             const float Back = 0.001f + 0.004f * (1 - B.Anim.AnimProg) * (1 - B.Anim.AnimProg);
             EXPECT_LE(B.CBalance, Back / B.TgtBalance + 1e-6f) << "step " << S;
             EXPECT_LT(B.CBalance, 0.015f) << "step " << S;
             if (S > 0) {
                 EXPECT_TRUE(B.MStatus & MS_Limp) << "status " << B.MStatus;
             }
         },
         nullptr},
        {"dying at control balance 0.5", {0, 0, 0}, MS_Standing, 20,
         [](TMotileDynamics& B) {
             B.MStatus = MS_Dying;
             B.CBalance = 0.5f;
         },
         25,
         [](const TMotileDynamics& B, int32_t S, const TA3f&) {
             // 0.012 a step: 21 steps take 0.5 to 0.248, at or below 0.25: dead on the 21st.
             ASSERT_EQ(B.MStatus, S < 20 ? MS_Dying : MS_Dead) << "step " << S << ", control balance " << B.CBalance;
             ASSERT_TRUE(Finite(B)) << "step " << S;
         },
         [](const TMotileDynamics& B, const TOutcome&) {
             EXPECT_FALSE(B.AnimActive);
             EXPECT_EQ(B.Stamina, 0);
             EXPECT_EQ(B.SolverIters, 10);
         }},
        {"a golem, by its flag", {0, 0, 0}, MS_Standing, 5, [](TMotileDynamics& B) { B.Golem = true; }, 1,
         [](const TMotileDynamics& B, int32_t, const TA3f&) {
             EXPECT_LT(RootPosition(B)[1], 145);
             EXPECT_EQ(B.CharPos[1], 145) << "a golem's character position stays 145 high";
         },
         nullptr},
        {"dead at control balance 0.5", {0, 0, 0}, MS_Standing, 20,
         [](TMotileDynamics& B) {
             B.MStatus = MS_Dead;
             B.CBalance = 0.5f;
         },
         33,
         [](const TMotileDynamics& B, int32_t S, const TA3f&) {
             EXPECT_EQ(B.AnimActive, S == 32 ? false : true) << "step " << S << ", control balance " << B.CBalance;
         },
         [](const TMotileDynamics& B, const TOutcome&) { EXPECT_FLOAT_EQ(B.CBalance, 0.01f); }},
    };
    // Every row runs with the legs following the animation and again with the legs' IK on.
    for (const bool IK : {false, true}) {
        SCOPED_TRACE(IK ? "the legs' IK on" : "the legs' IK off");
        const TLegIK Legs(IK);
        for (const TScenario& R : Rows) {
            SCOPED_TRACE(R.Name);
            TBodyScene W(TStepping::ThreadPass);
            W.AddFloor();
            PMotileDynamics B = W.AddBody(R.Offset, 0, NoBrain);
            ASSERT_NE(B, nullptr);
            ASSERT_FALSE(B->Golem) << "nothing but the flag makes a golem";
            B->MStatus = R.Status;
            B->AnimActive = true;
            B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
            W.Step();
            ASSERT_TRUE(B->PCState & PS_Initialised) << "the thread's pass took the body in";
            int32_t First = 0;
            if (R.Settle < 0) {
                // Checked from the step it joined on.
                if (R.EachStep) R.EachStep(*B, 0, B->BalanceCnt);
                First = 1;
            }
            for (int32_t S = 0; S < R.Settle; ++S) W.Step();
            TOutcome O;
            O.Start = B->BalanceCnt;
            if (R.Act) R.Act(*B);
            for (int32_t S = First; S < R.Steps; ++S) {
                const uint32_t Before = B->BlncState & 1;
                const bool Stepped = B->BalanceStep;
                W.Step();
                if ((B->BlncState & 1) && !Before) ++O.BalanceSteps;
                if (B->BalanceStep && !Stepped) ++O.FootSteps;
                O.Widest = std::max(O.Widest, Distance(B->BalanceCnt, O.Start));
                if (R.EachStep) R.EachStep(*B, S, O.Start);
                if (::testing::Test::HasFatalFailure()) break;
            }
            if (R.AtEnd) R.AtEnd(*B, O);
        }
    }
}

// A body left standing in its idle pose comes to rest: over steps 400 to 600 its pelvis, its feet's
// ground anchors and its hands each keep within a narrow band of height, the anchors near the
// floor. (The arms once wheeled about the shoulders with a period of about 52 steps, and the body
// bobbed with them: pelvis 89.7 to 102.5, anchors 3.1 to 14.9 above the floor.) Stepped by the
// simulation thread's pass, with the legs following the animation and with the legs' IK on.
TEST(MotileRoot, AStandingBodyComesToRest) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    struct TBand {
        float Lo = 1e9f, Hi = -1e9f;
        void Add(float V) { Lo = std::min(Lo, V), Hi = std::max(Hi, V); }
        float Width() const { return Hi - Lo; }
    };
    for (const bool IK : {false, true}) {
        SCOPED_TRACE(IK ? "the legs' IK on" : "the legs' IK off");
        const TLegIK Legs(IK);
        TBodyScene W(TStepping::ThreadPass);
        W.AddFloor();
        PMotileDynamics B = W.AddStandingBody({0, 0, 0}, 0);
        ASSERT_NE(B, nullptr);
        TBand Pelvis, Anchor[2], Hand[2];
        for (int32_t S = 0; S < 600; ++S) {
            W.Step();
            if (S == 0) {
                // Its feet and hands are found as it joins.
                ASSERT_EQ(B->Feet(), 2);
                ASSERT_TRUE(B->Hand[0] && B->Hand[1]);
            }
            ASSERT_TRUE(Finite(*B)) << "step " << S;
            if (S < 400) continue;
            ASSERT_EQ(B->MStatus, MS_Standing) << "step " << S;
            const float H = RootPosition(*B)[1] - B->GroundHgtL;
            Pelvis.Add(H);
            for (size_t F = 0; F < 2; ++F) {
                Anchor[F].Add(B->Foot[F]->BlncAn.front().CPos[1] - B->GroundHgtL);
                Hand[F].Add(TetraPoint(B->Hand[F]->CrPoint, B->Hand[F]->PivotCs)[1] - B->GroundHgtL - H);
            }
        }
        std::printf("IK %s, steps 400-600: pelvis %.2f..%.2f, anchors %.2f..%.2f and %.2f..%.2f, hands below the pelvis "
                    "%.2f..%.2f and %.2f..%.2f\n",
                    IK ? "on" : "off", Pelvis.Lo, Pelvis.Hi, Anchor[0].Lo, Anchor[0].Hi, Anchor[1].Lo, Anchor[1].Hi,
                    Hand[0].Lo, Hand[0].Hi, Hand[1].Lo, Hand[1].Hi);
        EXPECT_LE(Pelvis.Width(), 2.0f);
        // Standing on straight-ish legs: the pelvis near its height in the sample's bind (96).
        EXPECT_GT(Pelvis.Lo, 85.0f);
        EXPECT_LT(Pelvis.Hi, 100.0f);
        for (size_t F = 0; F < 2; ++F) {
            SCOPED_TRACE(F == 0 ? "foot 0" : "foot 1");
            EXPECT_LE(Anchor[F].Width(), 2.0f);
            EXPECT_GE(Anchor[F].Lo, 0.0f) << "an anchor under the floor";
            EXPECT_LE(Anchor[F].Hi, 10.0f) << "a foot lifted off the floor";
            EXPECT_LE(Hand[F].Width(), 3.0f) << "the arm swings";
            EXPECT_LT(Hand[F].Hi, 0.0f) << "the hands hang below the pelvis";
        }
    }
}
