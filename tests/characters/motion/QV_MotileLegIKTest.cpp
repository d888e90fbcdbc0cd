// The legs' IK on the sample body (t_body.lmc, humanoid.lsq) standing on t_floor.lmc, stepped by
// the simulation's own step with the legs' IK switched on: the feet's ground heights, the body's
// ground height, the knee and foot bends, the climbing ability and the bad-lengths report.
#include "characters/motion/QV_MotileLegIK.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "characters/motion/QV_MotileRoot.h"
#include "characters/support/QV_BodyScene.h"
#include "core/base/LM_MessageSink.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_ScopedOverride.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
constexpr float Pi = std::numbers::pi_v<float>;

PMotilePart LegOf(const TMotilePart& F) { return dynamic_cast<PMotilePart>(F.ParentRB); }

// A sample body standing on the floor for Settle steps with the legs' IK on; F is its first foot
// and Q that foot's leg.
struct TStanding {
    explicit TStanding(int32_t Settle = 20) {
        W.AddFloor();
        B = W.AddBody({0, 0, 0});
        if (!B) return;
        B->MStatus = MS_Standing;
        B->AnimActive = true;
        B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
        for (int32_t S = 0; S < Settle; ++S) W.Step();
        if (B->Foot.empty()) return;
        F = B->Foot[0];
        Q = LegOf(*F);
    }
    // The squared reach from hip to foot of the first leg with its knee at the given angle.
    float Reach(float Knee) const { return Q->IKLen * Q->IKLen + F->IKLen * F->IKLen - 2 * Q->IKLen * F->IKLen * std::cos(Knee); }
    TSampleAnimation Sample;
    TLegIK On{true};
    TBodyScene W;
    PMotileDynamics B = nullptr;
    PMotilePart F = nullptr, Q = nullptr;
};

std::vector<std::string>* Seen = nullptr;
void Record(uint32_t, const std::string&, const std::string& Text) {
    if (Seen) Seen->push_back(Text);
}

}  // namespace

// A foot's ground height follows the ground under it: down by 10 a step at most (a step down of
// 25 takes three steps: 15, 5, 0), up by the rise limit h of its leg's reach; the body's ground
// height is the lowest foot's, rising 3 a step at most and following a drop at once.
TEST(MotileLegIK, TheFeetAndTheBodyFollowTheGroundAtTheirRates) {
    struct TRow {
        const char* Name;
        float FootGround;                 // each foot's ground height before the steps (the floor is at 0)
        float BodyGround;                 // the body's
        std::vector<float> Feet;          // each foot's after steps 1, 2, ... (NAN: rises by h)
        std::vector<float> Body;
    };
    const TRow Rows[] = {
        {"a step down of 25", 25, 25, {15, 5, 0, 0}, {15, 5, 0, 0}},
        {"a step down of 4", 4, 4, {0, 0}, {0, 0}},
        {"the ground 25 higher than the feet were", -25, -25, {NAN, NAN, NAN}, {NAN, NAN, NAN}},
        {"the feet on the floor, the body's ground 20 low", 0, -20, {0, 0, 0, 0}, {-17, -14, -11, -8}},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TStanding T;
        ASSERT_NE(T.B, nullptr);
        TMotileDynamics& B = *T.B;
        ASSERT_EQ(B.Feet(), 2);
        ASSERT_TRUE(B.FeetKeepGround) << "the legs keep the body's ground";
        for (PMotilePart F : B.Foot) F->BlncAn.front().GrHgt = R.FootGround;
        B.GroundHgt = B.GroundHgtL = R.BodyGround;
        for (size_t S = 0; S < R.Feet.size(); ++S) {
            // The rise limit from the leg's wanted reach before the step.
            std::vector<float> Was, Rise;
            for (PMotilePart F : B.Foot) {
                Was.push_back(F->BlncAn.front().GrHgt);
                Rise.push_back(4 * 8 * F->IKDst / (F->IKMax * F->IKMax));
            }
            const float BodyWas = B.GroundHgt;
            T.W.Step();
            ASSERT_EQ(B.MStatus, MS_Standing) << "step " << S;
            float Lowest = 1e9f;
            for (size_t I = 0; I < B.Foot.size(); ++I) {
                const float G = B.Foot[I]->BlncAn.front().GrHgt;
                const float Want = std::isnan(R.Feet[S]) ? std::min(0.0f, Was[I] + Rise[I]) : R.Feet[S];
                EXPECT_NEAR(G, Want, 1e-3f) << "step " << S << ", foot " << I;
                Lowest = std::min(Lowest, G);
            }
            const float BodyWant = std::isnan(R.Body[S]) ? std::min(Lowest, BodyWas + 3) : R.Body[S];
            EXPECT_NEAR(B.GroundHgt, BodyWant, 1e-3f) << "step " << S;
            EXPECT_EQ(B.GroundHgtL, B.GroundHgt);
        }
    }
}

// Standing on flat ground a foot aims FootHgt + 1 above the ground, but never more than the rise
// limit above where it is; its toe may not go below that height (nor 5 above the target); a foot
// with no ground under it within 2000 is stretched and aims at the last ground.
TEST(MotileLegIK, AFootAimsJustAboveTheGroundOrAtTheLastGroundWithNoneUnderIt) {
    TStanding T;
    ASSERT_NE(T.B, nullptr);
    TMotileDynamics& B = *T.B;
    for (PMotilePart F : B.Foot) {
        const TRBBlncPt& A = F->BlncAn.front();
        EXPECT_FALSE(A.Status & FA_Stretched);
        EXPECT_NEAR(A.GrHgt, 0, 1e-3f);
        EXPECT_LE(A.RPos[1], B.FootHgt + 1 + 1e-3f);
        PMotilePart Toe = nullptr;
        for (PTetraRBD C : F->LinkRBD)
            if ((Toe = dynamic_cast<PMotilePart>(C))) break;
        ASSERT_NE(Toe, nullptr);
        EXPECT_NEAR(Toe->GroundCn.GHgt, std::min(B.FootHgt + 1, A.RPos[1] + 5), 1e-3f);
    }
    // The target height in a table of where the foot is and how far its leg wants to reach (a
    // share of the longest reach, squared): the rise limit h = 4 x 8 x that share holds a low foot
    // back.
    struct TRow {
        float FootY, Share;
    };
    for (const TRow& R : {TRow{B.FootHgt + 1, 1}, TRow{0.5f, 1}, TRow{2, 0.1f}, TRow{0.5f, 0.05f}, TRow{30, 0.1f}}) {
        SCOPED_TRACE(R.FootY);
        TRBBlncPt& A = B.Foot[0]->BlncAn.front();
        const PMotilePart F = B.Foot[0];
        F->IKDst = R.Share * F->IKMax * F->IKMax;
        const float H = 4 * 8 * R.Share;
        A.CPos[1] = R.FootY;
        GetLegIK(B);
        EXPECT_NEAR(A.RPos[1], std::min(B.FootHgt + 1, R.FootY + H), 1e-3f);
    }
    // Off the floor's edge (it ends at 2000): nothing below.
    B.GroundHgtL = 3;
    TRBBlncPt& A = B.Foot[1]->BlncAn.front();
    A.CPos = {2500, B.FootHgt, 2500};
    GetLegIK(B);
    EXPECT_TRUE(A.Status & FA_Stretched);
    EXPECT_FLOAT_EQ(A.RPos[1], 3 + B.FootHgt);
    EXPECT_EQ(B.Foot[1]->IKDst, B.Foot[1]->IKPos);
}

// The knee and foot bends from the animated and the wanted reach, on the body's real legs: the
// wanted knee angle is held at 30 degrees however short the reach; a reach beyond the straight leg
// is pi; the extra bend lowers MoveClimb, to 0 at about 1.77 rad, and MoveClimb returns 0.01 a step.
TEST(MotileLegIK, KneeAndFootBendsByTheLawOfCosines) {
    TStanding T;
    ASSERT_NE(T.B, nullptr);
    ASSERT_NE(T.Q, nullptr);
    TMotileDynamics& B = *T.B;
    PMotilePart F = T.F, Q = T.Q;
    const float A = Q->IKLen, C = F->IKLen, D = 2 * A * C;
    ASSERT_GT(D, 1);
    auto Reach = [&](float Knee) { return T.Reach(Knee); };   // squared
    const float Straight = (A + C) * (A + C);
    struct TRow {
        const char* Name;
        float IKPos, IKDst;
        float Knee, Wanted;               // the animated and wanted knee angles expected
    };
    const float Deep = Pi - (0.1f + 1 / 0.6f);   // the wanted angle that leaves an extra bend of 1.77
    const TRow Rows[] = {
        {"as animated", Reach(2), Reach(2), 2, 2},
        {"wanting a fold tighter than 30 degrees", Reach(1), Reach(0.2f), 1, Pi / 6},
        {"wanting no reach at all", Reach(1), 0, 1, Pi / 6},
        {"beyond the straight leg", Straight * 1.1f, Reach(2.5f), Pi, 2.5f},
        {"an extra bend of 1.77", Straight, Reach(Deep), Pi, Deep},
        {"an extra bend of 0.1", Reach(2.1f), Reach(2), 2.1f, 2},
        {"wanting a longer reach than animated", Reach(1.5f), Reach(2.5f), 1.5f, 2.5f},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        EXPECT_NEAR(KneeAngle(A, C, D, R.IKPos, 0), R.Knee, 2e-3f);
        EXPECT_NEAR(KneeAngle(A, C, D, R.IKDst, Pi / 6), R.Wanted, 2e-3f);
        B.MoveClimb = 0.995f;             // rises to 1 first
        B.Stepping = false;
        B.CSeq = SEQ_Idle;
        for (PMotilePart X : B.Foot) {
            X->IKPos = R.IKPos;
            X->IKDst = R.IKDst;
        }
        SolveLegAngles(B);
        if (R.Knee - R.Wanted > 1.76f) {
            EXPECT_LT(B.MoveClimb, 2e-3f) << "no climbing with the legs bent that hard";
        }
        const float W = R.Knee - R.Wanted;
        const float Climb = W > 0.1f ? 1 - (0.6f * (W - 0.1f)) * (0.6f * (W - 0.1f)) : 1;
        EXPECT_NEAR(B.MoveClimb, std::max(0.0f, Climb), 2e-3f);
        // Not stepping, in a sequence other than 0: the knee bends by -W/2 (a negative W halved);
        // the foot by W.
        const float Leg = W >= 0 ? W : 0.5f * W;
        EXPECT_NEAR(Q->IKAng, -0.5f * Leg, 2e-3f);
        EXPECT_NEAR(F->IKAng, W, 2e-3f);
        EXPECT_TRUE(Q->PCFlags & PCF_LegBend);
        EXPECT_TRUE(F->PCFlags & PCF_LegBend);
        // The bend is a rotation about x by the angle.
        EXPECT_NEAR(Q->BendQ[0], std::sin(0.5f * Q->IKAng), 1e-4f);
        EXPECT_NEAR(Q->BendQ[3], std::cos(0.5f * Q->IKAng), 1e-4f);
    }
    // MoveClimb returns 0.01 a step from 0 once the legs bend as animated.
    B.MoveClimb = 0;
    for (PMotilePart X : B.Foot) X->IKDst = X->IKPos = Reach(2);
    for (int32_t S = 1; S <= 5; ++S) {
        SolveLegAngles(B);
        EXPECT_NEAR(B.MoveClimb, 0.01f * float(S), 1e-5f);
    }
    // In sequence 0 a negative extra bend bends nothing; while stepping the knee bends by W x
    // Crouch and the foot by l - (u + IKOfs2 degrees), scaled by 0.5 Crouch + 0.5 when positive.
    for (PMotilePart X : B.Foot) {
        X->IKPos = Reach(1.5f);
        X->IKDst = Reach(2.5f);
    }
    B.CSeq = SEQ_Walk;
    SolveLegAngles(B);
    EXPECT_NEAR(Q->IKAng, 0, 1e-6f);
    EXPECT_NEAR(F->IKAng, 0, 1e-6f);
    B.Stepping = true;
    B.Crouch = 0.5f;
    F->IKOfs2 = -30;
    for (PMotilePart X : B.Foot) X->IKDst = Reach(2);
    SolveLegAngles(B);
    EXPECT_NEAR(Q->IKAng, -0.5f * (1.5f - 2) * 0.5f, 2e-3f);
    EXPECT_NEAR(F->IKAng, (1.5f - (2 - Pi / 6)) * 0.75f, 2e-3f);
}

// A planted foot's push-off in a dash step (IKOfs2 30) straightens its knee by 30 degrees beyond
// the wanted bend, and only once the hip leads the ankle by 20 along the foot's way to its next
// spot; a foot in flight takes its offset wherever it is.
TEST(MotileLegIK, APlantedFootPushesOffOnlyOnceTheHipLeadsIt) {
    TStanding T;
    ASSERT_NE(T.B, nullptr);
    ASSERT_NE(T.Q, nullptr);
    TMotileDynamics& B = *T.B;
    PMotilePart F = T.F, Q = T.Q;
    const float Knee = 2.4f;
    const float Reach = T.Reach(Knee);
    const float Pushed = Knee - std::min(Pi, Knee + 30 * Pi / 180);
    struct TRow {
        const char* Name;
        float Behind;        // how far the ankle lies behind the hip along +z
        TA3f Way;            // from the foot's target to its next spot
        bool InFlight;
        float Bend;          // the foot part's bend expected
    };
    const TRow Rows[] = {
        {"30 behind the hip", 30, {0, 0, 100}, false, Pushed},
        {"21 behind", 21, {0, 0, 100}, false, Pushed},
        {"19 behind", 19, {0, 0, 100}, false, 0},
        {"under the hip", 0, {0, 0, 100}, false, 0},
        {"ahead of the hip", -25, {0, 0, 100}, false, 0},
        {"30 behind, the way going back", 30, {0, 0, -100}, false, 0},
        {"30 behind, the way going sideways", 30, {100, 0, 0}, false, 0},
        {"30 behind, the way nil", 30, {0, 0, 0}, false, 0},
        {"in flight, ahead of the hip", -25, {0, 0, 100}, true, Pushed},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        B.Stepping = true;
        B.Crouch = 0;
        TRBBlncPt& Anchor = F->BlncAn.front();
        Anchor.Status = R.InFlight ? FA_Planted | FA_InFlight : FA_Planted;
        const TA3f Hip = TetraPoint(Q->CrPoint, Q->PivotCs);
        Anchor.CPos = Anchor.RPos = {Hip[0], Hip[1] - 70, Hip[2] - R.Behind};
        AddVec3To(Anchor.NxtPos, Anchor.RPos, R.Way);
        F->IKOfs2 = 30;
        for (PMotilePart X : B.Foot) X->IKPos = X->IKDst = Reach;
        SolveLegAngles(B);
        EXPECT_NEAR(F->IKAng, R.Bend, 2e-3f);
        EXPECT_NEAR(Q->IKAng, 0, 1e-6f) << "the thigh takes no push-off";
    }
}

// A big body's legs follow their bend through a filter; at any size the filter settles on the
// bend (a weight of 1.6 (Scale - 1) at or above 1 would move farther from it every step).
TEST(MotileLegIK, ABigBodysBendSettlesAtAnySize) {
    TStanding T;
    ASSERT_NE(T.B, nullptr);
    ASSERT_NE(T.Q, nullptr);
    TMotileDynamics& B = *T.B;
    PMotilePart F = T.F, Q = T.Q;
    auto Reach = [&](float Knee) { return T.Reach(Knee); };
    for (float Scale : {1.0f, 1.3f, 1.6f, 1.7f, 2.0f, 3.0f}) {
        SCOPED_TRACE(Scale);
        Q->Scale = F->Scale = Scale;
        Q->IKAng = F->IKAng = 0;
        B.Stepping = false;
        B.CSeq = SEQ_Idle;
        for (int32_t S = 0; S < 400; ++S) {
            for (PMotilePart X : B.Foot) {
                X->IKPos = Reach(2);
                X->IKDst = Reach(1.5f);
            }
            SolveLegAngles(B);
            ASSERT_LE(std::fabs(F->IKAng), Pi) << "step " << S;
        }
        EXPECT_NEAR(F->IKAng, 0.5f, 1e-3f);
        EXPECT_NEAR(Q->IKAng, -0.25f, 1e-3f);
    }
}

// Legs whose two segments multiply to less than 0.5 are reported as "Bad IK Lengths" once per
// body, not on every step; each body says it once.
TEST(MotileLegIK, BadLengthsAreReportedOncePerBody) {
    std::vector<std::string> Texts;
    const TScopedOverride<std::vector<std::string>*> Seeing{Seen, &Texts};
    const TScopedOverride<TMessageSinkProc> Sink{MessageSink, Record};
    {
        TSampleAnimation Sample;
        TLegIK On{true};
        TBodyScene W;
        W.AddFloor();
        std::vector<PMotileDynamics> Bodies;
        for (float X : {0.0f, 400.0f}) {
            PMotileDynamics B = W.AddStandingBody({X, 0, 0}, 0);
            ASSERT_NE(B, nullptr);
            Bodies.push_back(B);
        }
        W.Step();
        for (PMotileDynamics B : Bodies)
            for (PMotilePart F : B->Foot) {
                F->IKLen = 0.5f;
                LegOf(*F)->IKLen = 0.5f;
            }
        for (int32_t S = 0; S < 30; ++S) W.Step();
        for (PMotileDynamics B : Bodies) EXPECT_TRUE(B->IKLengthsReported);
    }
    int32_t Bad = 0;
    for (const std::string& T : Texts) Bad += T == "Bad IK Lengths";
    EXPECT_EQ(Bad, 2) << "once for each of the two bodies over 30 steps";
}
