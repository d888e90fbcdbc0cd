// Body initialisation: mass normalisation, the mid-line stiffness, and the full placement of an
// idle body of the sample set, refused while the simulation may be stepping the body.
#include "characters/animation/QV_MotileInit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "characters/animation/QV_MotileAnimation.h"
#include "characters/support/QV_BodyScene.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

struct TManualClock : TSimClock {
    uint32_t GameTime() override { return 0; }
    void Sleep(uint32_t) override {}
    bool Paused() override { return IsPaused; }
    bool IsPaused = false;
};

}  // namespace

TEST(MotileInit, MassNormalisation) {
    struct {
        const char* Name;
        std::vector<float> Masses;
        float CharSize;
        bool Done;
        std::vector<float> IMass;   // expected, per part
    } Cases[] = {
        {"equal parts adding up to 27: unchanged", std::vector<float>(18, 1.5f), 1, true, std::vector<float>(18, 1 / 1.5f)},
        {"unequal parts: each pulled toward the mean", {3.8f, 2.7f, 20.5f}, 1, true,
         {0.75f / 3.8f + 0.25f * 3 / 27, 0.75f / 2.7f + 0.25f * 3 / 27, 0.75f / 20.5f + 0.25f * 3 / 27}},
        {"twice the mass for its size: lighter by the formula", std::vector<float>(18, 3), 1, true,
         std::vector<float>(18, (0.75f / 3 + 0.25f / 3) * 1.6f)},
        {"a larger character of its size's mass", std::vector<float>(18, 1.5f * 8), 2, true, std::vector<float>(18, 1 / 12.0f)},
        {"a part of no mass: left alone", {1, 0}, 1, false, {1, 0}},
    };
    for (const auto& C : Cases) {
        TMotileDynamics B;
        B.CharSize = C.CharSize;
        std::vector<std::unique_ptr<TMotilePart>> Own;
        for (size_t I = 0; I < C.Masses.size(); ++I) {
            PMotilePart P = &B;
            if (I > 0) P = Own.emplace_back(std::make_unique<TMotilePart>()).get();
            P->IMass = C.Masses[I] > 0 ? 1 / C.Masses[I] : 0;
            B.Part.push_back(P);
        }
        EXPECT_EQ(NormaliseMotileMasses(B), C.Done) << C.Name;
        for (size_t I = 0; I < B.Part.size(); ++I) {
            EXPECT_NEAR(B.Part[I]->IMass, C.IMass[I], 1e-5f) << C.Name << ", part " << I;
            if (C.Done) {
                EXPECT_EQ(B.Part[I]->OrgMass, B.Part[I]->IMass) << C.Name;
                EXPECT_NEAR(B.Part[I]->RMass, B.Part[I]->IMass / 16, 1e-7f) << C.Name;
                EXPECT_EQ(B.Part[I]->PCFlags & 0x2200u, 0x2200u) << C.Name;
            }
        }
    }
}

// The sample body bound to humanoid.lsq, in the simulation its test steps: the root and the
// abdomen, chest and head pull toward the pose (0.15, then 0.075 down the chain) and lean; the
// legs and arms do not.
TEST(MotileInit, StiffnessAlongTheMidLine) {
    TBodyScene W;
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    PMotileDynamics B = W.AddBody({0, 0, 0});
    ASSERT_NE(B, nullptr);
    W.Step();
    const float Gain = MotileConstants().PullGain;
    for (PMotilePart P : B->Part) {
        const std::string Name = CStrToPChar(P->CObj->Name);
        if (P->PartID == PID_Toe) continue;   // the toes have their own stiffness
        const bool Legs = Name.starts_with("thigh") || Name.starts_with("shin");
        const float Want = P == B || Name == "abdomen" ? 0.05f * Gain : Name == "chest" || Name == "head" ? 0.025f * Gain : 0;
        EXPECT_NEAR(P->WorldOrient, Want, 1e-6f) << Name;
        if (P == B) continue;
        EXPECT_EQ((P->PCFlags & PCF_Lean) != 0, !Legs) << Name << ": above the pelvis, everything leans";
    }
}

// Placed with its root at (100, 96, 50): every part at rest (its three point sets equal), the
// feet's anchors at GroundHgt + FootHgt - 8, the root where it was placed; a body in a simulation whose clock
// runs is refused with a message and left where it was, and placed once the clock is paused.
TEST(MotileInit, PlacementPutsEveryPartAtRestAndWaitsForAParkedBody) {
    TBodyScene W;
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    W.AddFloor();
    PMotileDynamics B = W.AddBody({0, 0, 0});
    ASSERT_NE(B, nullptr);
    W.Step();
    ASSERT_EQ(B->ParentSim, W.Sim);
    B->MStatus = MS_Standing;
    B->CSeq = SEQ_Idle;
    TA4x3f Place = IdentityMat4x3;
    Place[3] = {100, 96, 50};
    TManualClock Clock;
    W.Sim->Clock = &Clock;
    TCatchSink Sink;
    const TA3f Before = B->CrPoint[0];
    EXPECT_FALSE(PlaceMotileBody(*B, Place)) << "the clock runs";
    EXPECT_EQ(B->CrPoint[0], Before);
    EXPECT_FALSE(CaughtEntries().empty());
    Clock.IsPaused = true;
    ASSERT_TRUE(PlaceMotileBody(*B, Place));
    W.Sim->Clock = nullptr;
    for (PMotilePart P : B->Part) {
        EXPECT_EQ(P->CrPoint, P->PrPoint) << CStrToPChar(P->CObj->Name);
        EXPECT_EQ(P->PrPoint, P->OlPoint) << CStrToPChar(P->CObj->Name);
        for (const TA3f& X : P->CrPoint) EXPECT_TRUE(std::isfinite(X[0] + X[1] + X[2]));
    }
    ASSERT_EQ(B->Feet(), 2);
    for (PMotilePart F : B->Foot) {
        EXPECT_FLOAT_EQ(F->BlncAn.front().RPos[1], B->GroundHgt + B->FootHgt - 8);
        EXPECT_EQ(F->BlncAn.front().CPos, F->BlncAn.front().RPos);
    }
    EXPECT_NEAR(B->OutMat[3][0], 100, 5);
    EXPECT_NEAR(B->OutMat[3][2], 50, 5);
    EXPECT_NEAR(B->OutMat[3][1], 96, 1e-3f) << "the root where it was placed";
}

// The two lighter placements on the sample body falling limp (every part moving): placed from the
// nodes' matrices, every part comes to rest at its node's world matrix, its animation rotation its
// node's, the character frame moved down by CharHgt, the balance centre from the torso's points;
// placing only the character moves the frame, positions and balance targets and leaves every
// point and velocity as it was. Neither touches the body's balance, and both refuse (reported,
// nothing moved) while the simulation's clock runs.
TEST(MotileInit, LighterPlacementsMoveWhatTheySay) {
    struct {
        const char* Name;
        bool (*Place)(TMotileDynamics&, const TA4x3f&);
        bool FromNodes;   // the points follow the nodes and stop; otherwise they keep their motion
    } const Rows[] = {
        {"from the nodes", PlaceMotileBodyFromNodes, true},
        {"the character only", PlaceMotileCharacter, false},
    };
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        TSampleAnimation Sample;
        ASSERT_TRUE(Sample.Loaded);
        W.AddFloor();
        PMotileDynamics B = W.AddBody({0, 60, 0});
        ASSERT_NE(B, nullptr);
        for (int I = 0; I < 6; ++I) W.Step();
        ASSERT_EQ(B->ParentSim, W.Sim);
        ASSERT_FALSE(B->Part.empty());
        for (PMotilePart P : B->Part) ASSERT_NE(P->CrPoint, P->PrPoint) << "moving: " << CStrToPChar(P->CObj->Name);
        B->Balance = 0.5f;
        // A stored pose the body is not in: placing from the nodes replaces it.
        for (TPoseKey& K : B->CurPose) K.Rot = {0, 0, 0.70710678f, 0.70710678f};
        const std::vector<TPoseKey> OldPose = B->CurPose;
        B->BlncVelS = B->BlncVelL = {3, 0, 1};

        // The root node moved and turned a quarter about y; the parts' nodes follow it.
        T3DNode& Root = *B->CObj;
        const TA4x3f Turn = {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}}};
        TA4x3f L;
        MulMat4x3(L, Root.LclMat, Turn);
        L[3] = {200, Root.LclMat[3][1] + 30, -80};
        Root.LclMat = L;
        Root.Updatematrices();
        const TA4x3f Place = Root.WrlMat;

        struct TBefore {
            std::array<TA3f, 4> Cr, Pr, Ol;
            TA4x3f Wrl, Lcl;
        };
        std::vector<TBefore> Before;
        for (PMotilePart P : B->Part) Before.push_back({P->CrPoint, P->PrPoint, P->OlPoint, P->CObj->WrlMat, P->CObj->LclMat});

        TManualClock Clock;
        W.Sim->Clock = &Clock;
        {
            TCatchSink Sink;
            EXPECT_FALSE(R.Place(*B, Place)) << "the clock runs";
            EXPECT_FALSE(CaughtEntries().empty());
        }
        EXPECT_EQ(B->CrPoint, Before[0].Cr);
        EXPECT_NE(B->CharPos, Place[3]);
        Clock.IsPaused = true;
        ASSERT_TRUE(R.Place(*B, Place));
        W.Sim->Clock = nullptr;

        for (size_t I = 0; I < B->Part.size(); ++I) {
            const TMotilePart& P = *B->Part[I];
            SCOPED_TRACE(CStrToPChar(P.CObj->Name));
            if (R.FromNodes) {
                for (int K = 0; K < 4; ++K) {
                    TA3f X;
                    TransformVec3(X, P.IDPoint[K], Before[I].Wrl);
                    for (int C = 0; C < 3; ++C) EXPECT_NEAR(P.CrPoint[K][C], X[C], 1e-3f);
                }
                EXPECT_EQ(P.PrPoint, P.CrPoint);
                EXPECT_EQ(P.OlPoint, P.CrPoint);
                // The stored pose (the blend source of the next sequence) is the pose it now
                // rests in: a part turned as its node is in its parent, the root as the
                // character's frame (no turn of its own).
                ASSERT_GE(P.ControllerID, 0);
                ASSERT_LT(size_t(P.ControllerID), B->CurPose.size());
                const TA3x3f Own = I == 0 ? TA3x3f{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}
                                          : TA3x3f{Before[I].Lcl[0], Before[I].Lcl[1], Before[I].Lcl[2]};
                for (const TA3f& Axis : {TA3f{1, 0, 0}, TA3f{0, 1, 0}}) {
                    TA3f ByQ{}, ByM{};
                    TA3x3f Q;
                    QuatToMat3x3(Q, B->CurPose[size_t(P.ControllerID)].Rot);
                    MulVec3Mat3x3To(ByQ, Axis, Q);
                    MulVec3Mat3x3To(ByM, Axis, Own);
                    for (int C = 0; C < 3; ++C) EXPECT_NEAR(ByQ[C], ByM[C], 1e-3f);
                }
            } else {
                ASSERT_LT(size_t(P.ControllerID), OldPose.size());
                EXPECT_EQ(B->CurPose[size_t(P.ControllerID)].Rot, OldPose[size_t(P.ControllerID)].Rot);
                EXPECT_EQ(P.CrPoint, Before[I].Cr);
                EXPECT_EQ(P.PrPoint, Before[I].Pr);
                EXPECT_EQ(P.OlPoint, Before[I].Ol);
            }
        }

        for (int K = 0; K < 3; ++K) EXPECT_EQ(B->CharMat[K], Place[K]);
        EXPECT_EQ(B->CharPos, Place[3]);
        EXPECT_EQ(B->MoveTgt, Place[3]);
        EXPECT_EQ(B->FootCnt, Place[3]);
        EXPECT_EQ(B->LookDir, Place[2]);
        EXPECT_EQ(B->PBlncCnt, B->BalanceCnt);
        EXPECT_EQ(B->BlncVelS, (TA3f{0, 0, 0}));
        EXPECT_EQ(B->BlncVelL, (TA3f{0, 0, 0}));
        EXPECT_EQ(B->BlncThrsh, 60);
        EXPECT_EQ(B->Stability, 1);
        EXPECT_EQ(B->Balance, 0.5f) << "the balance is the body's own";
        if (R.FromNodes) {
            // The frame moved down its up row by CharHgt, then given the root's height.
            EXPECT_NEAR(B->CharMat[3][0], Place[3][0] - B->CharHgt * Place[1][0], 1e-3f);
            EXPECT_NEAR(B->CharMat[3][2], Place[3][2] - B->CharHgt * Place[1][2], 1e-3f);
            EXPECT_NEAR(B->CharMat[3][1], B->OutMat[3][1], 1e-4f);
            // The balance centre is the torso's, where the torso now rests.
            EXPECT_NEAR(B->BalanceCnt[0], Place[3][0], 40);
            EXPECT_NEAR(B->BalanceCnt[2], Place[3][2], 40);
            EXPECT_NE(B->BalanceCnt, (TA3f{Place[3][0], Place[3][1] + 40, Place[3][2]}));
        } else {
            EXPECT_EQ(B->CharMat[3], Place[3]);
            EXPECT_EQ(B->BalanceCnt, (TA3f{Place[3][0], Place[3][1] + 40, Place[3][2]}));
        }
    }
}

// The simulation's list of bodies: each body is on it once from its set-up (the scream set it
// will cry with chosen then too), whichever simulation takes it in, and off it once its node has
// left the scene; the other bodies stay.
TEST(MotileInit, BodiesAreOnTheirSimulationsListWhileTheyAreInIt) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    for (TStepping How : {TStepping::Direct, TStepping::ThreadPass}) {
        SCOPED_TRACE(How == TStepping::Direct ? "stepped directly" : "stepped by the thread's pass");
        TBodyScene W(How);
        W.AddFloor();
        PMotileDynamics A = W.AddBody({0, 0, 0});
        PMotileDynamics B = W.AddBody({200, 0, 0});
        ASSERT_NE(A, nullptr);
        ASSERT_NE(B, nullptr);
        EXPECT_TRUE(W.Sim->SimMotiles.empty()) << "not before the set-up";
        W.Step();
        const auto Count = [&](PMotileDynamics X) { return std::count(W.Sim->SimMotiles.begin(), W.Sim->SimMotiles.end(), X); };
        EXPECT_EQ(W.Sim->SimMotiles.size(), 2u);
        EXPECT_EQ(Count(A), 1);
        EXPECT_EQ(Count(B), 1);
        EXPECT_EQ(A->ParentSim, W.Sim);
        EXPECT_EQ(A->Motor.ScreamSound, A->Traits.ScreamSound.Set);
        // Deleted once the simulation lets go: A is only compared from here on.
        W.Scene.RemoveNode(A->CObj, RM_DeleteWhenFree);
        bool Done = true;
        W.Scene.Validate(Done);   // the frame's validation takes the removal to the simulation
        for (int32_t S = 0; S < 3; ++S) W.Step();
        W.Scene.Validate(Done);
        EXPECT_EQ(Count(A), 0);
        EXPECT_EQ(Count(B), 1);
        EXPECT_EQ(W.Sim->SimMotiles.size(), 1u);
    }
}
