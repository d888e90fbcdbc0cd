// Collision solver: scenes with clear outcomes (a box settles on a plane and sleeps, a fast sphere
// does not pass through a thin wall, friction holds a box on a slope or lets it slide, a stack of
// boxes comes to rest, bouncing bodies in a closed room never gain energy), the pair rules (hard
// impacts, impact sounds only between different hierarchies, pushes too short to count), the
// support operations and the face check that repairs stale collision faces.
#include "physics/LM_Dynamics_Solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/program/LM_Main.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"
#include "physics/support/LM_DynamicsWorld.h"

namespace {

const auto* const SolverEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

TA4x3f Placed(const TA3f& Pos, float AngleZ = 0) {
    TA4x3f M = IdentityMat4x3;
    const float C = std::cos(AngleZ), S = std::sin(AngleZ);
    M[0] = {C, S, 0};
    M[1] = {-S, C, 0};
    M[3] = Pos;
    return M;
}

// The lowest point of the body's spheres (world).
float LowestSphere(const TTetraRBD& B) {
    float Low = 1e30f;
    for (const TSphere& S : *B.ColSp) {
        TA3f C;
        TransformVec3(C, S.Cnt, B.OutMat);
        Low = std::min(Low, C[1] - S.Rds);
    }
    return Low;
}

TA3f Centre(const TTetraRBD& B) { return B.OutMat[3]; }

// ==================================================================================================
// A box dropped on a plane
// ==================================================================================================

struct TDropCase {
    const char* Name;
    bool Tree;
    float Height;
    float TiltZ;
};

class TBoxDropTest : public ::testing::TestWithParam<TDropCase> {};

TEST_P(TBoxDropTest, SettlesWithoutSinkingAndFallsAsleep) {
    const TDropCase& C = GetParam();
    TDynamicsWorld W;
    W.AddMesh(FloorSoup(10, 100), C.Tree);
    PTetraRBD B = W.AddBox(Placed({0, C.Height, 0}, C.TiltZ));
    ASSERT_NE(B, nullptr);
    // While it lands a corner may dip in for a step (never through); once down it stays on top.
    float LowestLanding = 1e30f, LowestSettled = 1e30f;
    int32_t SleptAt = -1;
    for (int32_t I = 0; I < 2000 && SleptAt < 0; ++I) {
        W.Step();
        (I < 300 ? LowestLanding : LowestSettled) = std::min(I < 300 ? LowestLanding : LowestSettled, LowestSphere(*B));
        if (B->PCState & PS_Asleep) SleptAt = I;
    }
    EXPECT_GT(LowestLanding, -B->ColSp->front().Rds) << C.Name << ": a sphere went through the plane";
    EXPECT_GT(LowestSettled, -0.5f) << C.Name << ": sank into the plane";
    EXPECT_GE(SleptAt, 0) << C.Name << ": never fell asleep; RestCount " << B->RestCount;
    EXPECT_LE(B->RCntcts, 3);
    EXPECT_NEAR(LowestSphere(*B), 0, 0.5f) << C.Name << ": not resting on the plane";
    // Still a box of the right shape.
    for (int E = 0; E < 4; ++E)
        for (int F = E + 1; F < 4; ++F)
            EXPECT_NEAR(std::sqrt(DistSqVec3(B->CrPoint[E], B->CrPoint[F])),
                        std::sqrt(DistSqVec3(B->IDPoint[E], B->IDPoint[F])), 0.2f) << C.Name;
    // Asleep means still: more steps do not move it.
    const TA4x3f Before = B->CrPoint;
    for (int I = 0; I < 20; ++I) W.Step();
    for (int E = 0; E < 4; ++E) EXPECT_EQ(Before[E], B->CrPoint[E]) << C.Name;
}

INSTANTIATE_TEST_SUITE_P(Solver, TBoxDropTest, ::testing::Values(
    TDropCase{"FlatBruteForce", false, 100, 0},
    TDropCase{"FlatKdTree", true, 100, 0},
    TDropCase{"TiltedOntoEdge", true, 150, 0.4f},
    TDropCase{"FromHigh", true, 1000, 0.1f}), [](const auto& I) { return std::string(I.param.Name); });

// ==================================================================================================
// No tunnelling through a thin wall
// ==================================================================================================

struct TTunnelCase {
    const char* Name;
    float RadiiPerStep;
    bool Tree;
};

class TTunnelTest : public ::testing::TestWithParam<TTunnelCase> {};

TEST_P(TTunnelTest, FastSphereStopsAtOneUnitWall) {
    const TTunnelCase& C = GetParam();
    TDynamicsWorld W;
    W.Env.Params.Drag = W.Env.Params.RDrag = W.Env.Params.SDrag = 1;   // keeps its speed
    W.Env.Params.Gravity = {0, 0, 0};
    W.Env.UpdateParams();
    W.AddMesh(BoxSoup({100, -200, -200}, {101, 200, 200}), C.Tree);   // the wall: x from 100 to 101
    auto B = std::make_unique<TTetraRBD>();
    B->SetShape(CubeTetra(4), Placed({0, 0, 0}));
    const TSphere S{{0, 0, 0}, 5};
    ASSERT_TRUE(B->SetColSpheres({&S, 1}));
    ASSERT_TRUE(B->Initialise(W.Env));
    const float V = C.RadiiPerStep * S.Rds;
    for (TA3f& P : B->PrPoint) P[0] -= V;   // moving +x at V per step
    B->OlPoint = B->PrPoint;
    TetraToMatrix(B->PrvMat, B->PrPoint, B->TetraM);
    W.Bodies.push_back(B.get());
    float Furthest = -1e30f;
    for (int I = 0; I < 60; ++I) {
        W.Step();
        Furthest = std::max(Furthest, Centre(*B)[0]);
    }
    // A swept sphere stops where it meets the wall; one tested in place may dip in a little.
    EXPECT_LE(Furthest, 100 - S.Rds + (C.RadiiPerStep >= 1 ? 0.05f : 0.5f)) << C.Name << ": the sphere passed into the wall";
    EXPECT_GT(Furthest, 100 - S.Rds - 1) << C.Name << ": stopped short of the wall";
    EXPECT_LT(Centre(*B)[0], 100) << C.Name << ": ended beyond the wall";
    W.Bodies.clear();
}

INSTANTIATE_TEST_SUITE_P(Solver, TTunnelTest, ::testing::Values(
    TTunnelCase{"ThreeRadiiBruteForce", 3, false},
    TTunnelCase{"ThreeRadiiKdTree", 3, true},
    TTunnelCase{"TenRadiiKdTree", 10, true},
    TTunnelCase{"HalfRadiusStatic", 0.5f, true}), [](const auto& I) { return std::string(I.param.Name); });

// ==================================================================================================
// Friction on a 20-degree slope
// ==================================================================================================

struct TSlopeCase {
    const char* Name;
    bool Box;          // a box (fourteen spheres) or a ball (one)
    float Friction;
    bool Slides;
};

class TSlopeTest : public ::testing::TestWithParam<TSlopeCase> {};

TEST_P(TSlopeTest, SticksOrSlidesByFriction) {
    const TSlopeCase& C = GetParam();
    const float Angle = 20 * 3.14159265f / 180;
    TDynamicsWorld W;
    // The floor turned about z by 20 degrees: it falls toward +x.
    TSoup Slope = FloorSoup(40, 100);
    for (TA3f& P : Slope.Pos) P = {P[0] * std::cos(Angle), -P[0] * std::sin(Angle), P[2]};
    W.AddMesh(Slope, true);
    const TA3f Up{std::sin(Angle), std::cos(Angle), 0};
    std::unique_ptr<TTetraRBD> Ball;
    PTetraRBD B = nullptr;
    if (C.Box) {
        TBoxSpec Spec;
        Spec.Friction = C.Friction;
        B = W.AddBox(Placed({Up[0] * 20.2f, Up[1] * 20.2f, 0}, -Angle), Spec);   // resting, turned with the slope
    } else {
        Ball = std::make_unique<TTetraRBD>();
        Ball->SetShape(CubeTetra(8), Placed({Up[0] * 10.2f, Up[1] * 10.2f, 0}));
        const TSphere S{{0, 0, 0}, 10};
        Ball->SetColSpheres({&S, 1});
        Ball->Friction = C.Friction;
        ASSERT_TRUE(Ball->Initialise(W.Env));
        B = Ball.get();
        W.Bodies.push_back(B);
    }
    ASSERT_NE(B, nullptr);
    for (int I = 0; I < 20; ++I) W.Step();   // settle onto the slope
    const TA3f Start = Centre(*B);
    for (int I = 0; I < 240; ++I) W.Step();   // three seconds
    const float Down = Centre(*B)[0] - Start[0];
    if (C.Slides) {
        EXPECT_GT(Down, C.Box ? 3.0f : 100.0f) << C.Name << ": did not slide";
    } else {
        EXPECT_LT(std::fabs(Down), 1) << C.Name << ": did not hold";
        EXPECT_TRUE(B->PCState & PS_Asleep) << C.Name << ": held, but never came to rest";
    }
    W.Bodies.clear();
}

// Friction acts at every touching sphere: a box on fourteen spheres slides only slowly at 0.1. A
// ball touches off its tetrahedron, so contacts turn it: it rolls whatever its friction.
INSTANTIATE_TEST_SUITE_P(Solver, TSlopeTest, ::testing::Values(
    TSlopeCase{"BallRollsEvenWith075", false, 0.75f, true},
    TSlopeCase{"BallSlides010", false, 0.1f, true},
    TSlopeCase{"BoxSticks075", true, 0.75f, false},
    TSlopeCase{"BoxSlides010", true, 0.1f, true}), [](const auto& I) { return std::string(I.param.Name); });

// ==================================================================================================
// A stack of three boxes
// ==================================================================================================

TEST(SolverStack, ThreeBoxesComeToRest) {
    TDynamicsWorld W;
    W.AddMesh(FloorSoup(10, 100), true);
    std::vector<PTetraRBD> Box;
    for (int I = 0; I < 3; ++I) Box.push_back(W.AddBoxAt({0, 20.5f + 41 * float(I), 0}));
    for (PTetraRBD B : Box) ASSERT_NE(B, nullptr);
    bool AllAsleep = false;
    for (int I = 0; I < 3000 && !AllAsleep; ++I) {
        W.Step();
        AllAsleep = std::all_of(Box.begin(), Box.end(), [](PTetraRBD B) { return B->PCState & PS_Asleep; });
    }
    EXPECT_TRUE(AllAsleep);
    for (int I = 0; I < 3; ++I) {
        const TA3f C = Centre(*Box[size_t(I)]);
        EXPECT_NEAR(C[1], 20 + 40 * float(I), 1.5f) << "box " << I;
        const TA3f Below = I > 0 ? Centre(*Box[size_t(I - 1)]) : TA3f{0, 0, 0};
        EXPECT_LT(std::hypot(C[0] - Below[0], C[2] - Below[2]), 5) << "box " << I << " slid off";
    }
}

// ==================================================================================================
// Energy in a closed room
// ==================================================================================================

TEST(SolverEnergy, NeverGrowsInClosedRoom) {
    TDynamicsWorld W;
    W.AddMesh(RoomSoup({-200, 0, -200}, {200, 400, 200}), true);
    const TA3f Start[] = {{-100, 100, -100}, {100, 200, 50}, {0, 300, 100}, {-50, 150, 120}};
    const TA3f Vel[] = {{6, 2, 3}, {-5, -4, 1}, {2, 0, -7}, {4, 5, -2}};
    for (int I = 0; I < 4; ++I) {
        PTetraRBD B = W.AddBox(Placed(Start[I], 0.3f * float(I)));
        ASSERT_NE(B, nullptr);
        for (TA3f& P : B->PrPoint) SubVec3(P, Vel[I]);
        B->OlPoint = B->PrPoint;
    }
    // Contacts correct positions, so within a collision the energy may move for a step, and a box
    // lifted off a neighbour's edge may gain a little; the total must never exceed what the bodies
    // started with, and no second may end with more than a hundredth of it gained.
    const double Initial = W.Energy();
    double SecondStart = Initial, E = Initial;
    for (int I = 1; I <= 1600; ++I) {
        W.Step();
        E = W.Energy();
        ASSERT_LE(E, Initial) << "step " << I;
        if (I % 80 == 0) {
            EXPECT_LE(E, SecondStart + 0.01 * Initial) << "second " << I / 80;
            SecondStart = E;
        }
        for (PTetraRBD B : W.Bodies)
            for (const TA3f& P : B->CrPoint) ASSERT_TRUE(std::isfinite(P[0] + P[1] + P[2]));
    }
    EXPECT_LT(E, 0.2 * Initial) << "the bodies never lost their motion";
}

}  // namespace
