// Collision solver: scenes with clear outcomes (a box settles on a plane and sleeps, boxes and balls
// dropped flat land where they fall whatever the order of their spheres, a fast sphere
// does not pass through a thin wall, friction holds a box on a slope or lets it slide, a stack of
// boxes comes to rest, bouncing bodies in a closed room never gain energy), the pair rules (hard
// impacts, impact sounds only between different hierarchies, pushes too short to count), the
// support operations and the face check that repairs stale collision faces; the contacts the overlap
// passes keep push as the mesh queries would, and are looked for again once a body moved.
#include "physics/bodies/LM_Dynamics_Solver.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// A dropped body lands where it falls, whatever the order of its spheres
// ==================================================================================================

enum class TLander { Box, Ball };
enum class TSphereOrder { AsMade, Reversed, Shuffled };

struct TLandingCase {
    const char* Name;
    TLander Shape;
    float Height;
    float Yaw;              // turned about the vertical as it falls
    TSphereOrder Order;
};

class TLandingTest : public ::testing::TestWithParam<TLandingCase> {};

TEST_P(TLandingTest, EndsWhereItFell) {
    const TLandingCase& C = GetParam();
    TDynamicsWorld W;
    W.AddMesh(FloorSoup(10, 100), true);
    TA4x3f Place = IdentityMat4x3;
    Place[0] = {std::cos(C.Yaw), 0, -std::sin(C.Yaw)};
    Place[2] = {std::sin(C.Yaw), 0, std::cos(C.Yaw)};
    Place[3] = {30, C.Height, -20};
    PTetraRBD B = W.AddBox(Place);
    ASSERT_NE(B, nullptr);
    // A ball is one sphere filling the box; a box has its corners' and faces' spheres.
    std::vector<TSphere> Spheres = C.Shape == TLander::Ball ? std::vector<TSphere>{{{0, 0, 0}, 20}} : BoxSpheres(20, 5);
    if (C.Order == TSphereOrder::Reversed) std::reverse(Spheres.begin(), Spheres.end());
    if (C.Order == TSphereOrder::Shuffled) std::rotate(Spheres.begin(), Spheres.begin() + 5, Spheres.end());
    ASSERT_TRUE(B->SetColSpheres(Spheres));
    for (int32_t I = 0; I < 1500 && !(B->PCState & PS_Asleep); ++I) W.Step();
    EXPECT_TRUE(B->PCState & PS_Asleep) << C.Name;
    EXPECT_NEAR(B->OutMat[3][0], Place[3][0], 0.1f) << C.Name << ": skidded along x";
    EXPECT_NEAR(B->OutMat[3][2], Place[3][2], 0.1f) << C.Name << ": skidded along z";
}

INSTANTIATE_TEST_SUITE_P(Solver, TLandingTest, ::testing::Values(
    TLandingCase{"BoxFrom100", TLander::Box, 100, 0, TSphereOrder::AsMade},
    TLandingCase{"BoxFrom100Reversed", TLander::Box, 100, 0, TSphereOrder::Reversed},
    TLandingCase{"BoxFrom300TurnedShuffled", TLander::Box, 300, 0.7f, TSphereOrder::Shuffled},
    TLandingCase{"BoxFrom1000TurnedReversed", TLander::Box, 1000, 1.1f, TSphereOrder::Reversed},
    TLandingCase{"BallFrom1000", TLander::Ball, 1000, 0, TSphereOrder::AsMade},
    TLandingCase{"BallFrom300Turned", TLander::Ball, 300, 0.3f, TSphereOrder::AsMade}),
    [](const auto& I) { return std::string(I.param.Name); });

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
        TBoxForm Form;
        Form.Friction = C.Friction;
        B = W.AddBox(Placed({Up[0] * 20.2f, Up[1] * 20.2f, 0}, -Angle), Form);   // resting, turned with the slope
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

// ==================================================================================================
// The same scene twice
// ==================================================================================================

// Every point of every body, bit for bit: the simulation must not depend on anything but its input.
uint64_t StateHash(const TDynamicsWorld& W) {
    uint64_t H = 1469598103934665603ull;
    for (PTetraRBD B : W.Bodies)
        for (const TA4x3f* Set : {&B->CrPoint, &B->PrPoint})
            for (const TA3f& P : *Set)
                for (float V : P) {
                    uint32_t U;
                    std::memcpy(&U, &V, 4);
                    H = (H ^ U) * 1099511628211ull;
                }
    return H;
}

TEST(SolverRepeat, SameSceneSameState) {
    auto Run = [] {
        TDynamicsWorld W;
        W.AddMesh(FloorSoup(10, 100), true);
        for (int I = 0; I < 12; ++I)
            W.AddBox(Placed({float(I % 4) * 30 - 45, 40 + float(I / 4) * 45, float(I % 3) * 10}, 0.2f * float(I)));
        std::vector<uint64_t> Hashes;
        for (int I = 0; I < 400; ++I) {
            W.Step();
            if (I % 50 == 49) Hashes.push_back(StateHash(W));
        }
        return Hashes;
    };
    EXPECT_EQ(Run(), Run());
}

// ==================================================================================================
// Pair rules
// ==================================================================================================

// A body that records what the solver tells it.
class TRecordingBody : public TTetraRBD {
public:
    void HardImpact(PTetraRBD Other, const TA3f& Col, const TA3f& Pos, const TA3f& Vel) override {
        ++HardImpacts;
        HardPos = Pos;
        HardCol = Col;
    }
    void Impact(uint32_t OtherClass, float Speed) override { ++Impacts; }
    int32_t HardImpacts = 0, Impacts = 0;
    TA3f HardPos{}, HardCol{};
};

void MakeWeightless(TDynamicsWorld& W) {
    W.Env.Params.Drag = W.Env.Params.RDrag = W.Env.Params.SDrag = 1;
    W.Env.Params.Gravity = {0, 0, 0};
    W.Env.UpdateParams();
}

TEST(SolverPairs, ImpactsFollowTheirClasses) {
    struct TCase {
        const char* Name;
        uint32_t FlagsA, FlagsB;
        bool SameRoot;
        int32_t Hard, Sounds;   // per body
    };
    const TCase Cases[] = {
        {"HardImpactPair", PCF_HardImpactA | PCF_ImpactSound, PCF_HardImpactB | PCF_ImpactSound, false, 1, 0},
        {"SoundsBetweenObjects", PCF_ImpactSound, PCF_ImpactSound, false, 0, 1},
        {"NoSoundsWithinOneHierarchy", PCF_ImpactSound, PCF_ImpactSound, true, 0, 0},
        {"SilentBodies", 0, 0, false, 0, 0},
    };
    for (const TCase& C : Cases) {
        TDynamicsWorld W;
        MakeWeightless(W);
        auto* A = static_cast<TRecordingBody*>(W.AddBoxAt({0, 0, 0}, {}, std::make_unique<TRecordingBody>()));
        auto* B = static_cast<TRecordingBody*>(W.AddBoxAt({41, 0, 0}, {}, std::make_unique<TRecordingBody>()));
        ASSERT_TRUE(A && B);
        A->PCFlags |= C.FlagsA;
        B->PCFlags |= C.FlagsB;
        if (C.SameRoot) {
            A->AddLinkedChild(B);
            A->ColBits = 1;   // the two parts may still collide: their bits share nothing
            B->ColBits = 2;
        }
        for (int I = 0; I < 4; ++I) {
            B->AvgVel[size_t(I)] = {-3, 0, 0};   // a hard blow: squared speed 9 against A at rest
            B->PrPoint[size_t(I)][0] += 4;
            B->OlPoint[size_t(I)] = B->PrPoint[size_t(I)];
        }
        B->RestCount = 256;
        A->RestCount = 0;
        A->PCState |= PS_Asleep;
        W.Step();
        EXPECT_EQ(A->HardImpacts, C.Hard) << C.Name;
        EXPECT_EQ(B->HardImpacts, C.Hard) << C.Name;
        EXPECT_EQ(A->Impacts, C.Sounds) << C.Name;
        EXPECT_EQ(B->Impacts, C.Sounds) << C.Name;
        EXPECT_GT(A->RestCount, 0) << C.Name << ": the struck body was not woken";
        if (C.Hard) {
            // The mean of the contacts lies on the face between them; the impact colour stays zero.
            EXPECT_NEAR(A->HardPos[0], 20, 1.5f) << C.Name;
            EXPECT_EQ(A->HardPos, B->HardPos) << C.Name;
            EXPECT_EQ(A->HardCol, (TA3f{0, 0, 0})) << C.Name;
        }
        EXPECT_LT(Centre(*A)[0] + 20, Centre(*B)[0] - 20 + 0.5f) << C.Name << ": still overlapping";
    }
}

TEST(SolverPairs, TouchingTestsUseTheirMargins) {
    struct TCase { float Gap; bool Touching, Woken; };
    const TCase Cases[] = {{39.0f, true, true}, {41.0f, false, true}, {45.0f, false, false}};
    for (const TCase& C : Cases) {
        TDynamicsWorld W;
        MakeWeightless(W);
        PTetraRBD A = W.AddBoxAt({0, 0, 0}), B = W.AddBoxAt({C.Gap, 0, 0});
        A->RestCount = 0;
        B->RestCount = 100;
        EXPECT_EQ(W.Solver.RBDsTouching(*A, *B), C.Touching) << C.Gap;
        W.Solver.WakeTouchingRBDs(*A, *B);
        EXPECT_EQ(A->RestCount == 100, C.Woken) << C.Gap;
    }
}

TEST(SolverPairs, PushTooShortIsIgnored) {
    TDynamicsWorld W;
    TMesh* Floor = W.AddMesh(FloorSoup(4, 100));
    PTetraRBD B = W.AddBoxAt({0, 19.5f, 0});
    TCollisionSolver& S = W.Solver;
    S.RB1 = B;
    S.Mesh = Floor;
    S.MeshMat = IdentityMat4x3;
    S.si = 0;
    S.Sweep = false;
    // Corrected at once (a body held by links)...
    const TA4x3f Before = B->CrPoint;
    S.GetRBEGCol2({0, 0, 0}, {0, 9e-6f, 0}, 0);   // squared 8.1e-11: below 1e-10
    EXPECT_EQ(B->CrPoint, Before);
    EXPECT_FALSE(S.Collided);
    S.GetRBEGCol2({0, 0, 0}, {0, 2e-5f, 0}, 0);
    EXPECT_NE(B->CrPoint, Before);
    EXPECT_TRUE(S.Collided);
    // ...or gathered (a free body).
    S.Collided = false;
    S.Gathered.clear();
    S.GetRBEGGather({0, 0, 0}, {0, 9e-6f, 0}, 0);
    EXPECT_TRUE(S.Gathered.empty());
    EXPECT_FALSE(S.Collided);
    S.GetRBEGGather({0, 0, 0}, {0, 2e-5f, 0}, 0);
    EXPECT_EQ(S.Gathered.size(), 1u);
    EXPECT_TRUE(S.Collided);
}

// ==================================================================================================
// The overlap passes' kept contacts
// ==================================================================================================

// Moves a body by D (its points, previous points and matrices alike).
void Shift(TTetraRBD& B, const TA3f& D) {
    for (size_t I = 0; I < 4; ++I) {
        AddVec3(B.CrPoint[I], D);
        AddVec3(B.PrPoint[I], D);
    }
    AddVec3(B.OutMat[3], D);
    AddVec3(B.PrvMat[3], D);
    B.UpdateBounds();
}

// Two weightless boxes 40 wide side by side along x, Gap between their centres, relaxed once
// there (the test that fills a cache), then the left one moved Move toward the other and relaxed
// again: with a cache, the second test re-solves the contacts the first kept, or queries again.
struct TKeptRun {
    TA3f A, B;         // the centres after the second test
    bool Pushed = false;
};

TKeptRun RelaxTwice(float Gap, float Move, bool Keep) {
    TDynamicsWorld W;
    MakeWeightless(W);
    const PTetraRBD A = W.AddBoxAt({0, 0, 0}), B = W.AddBoxAt({Gap, 0, 0});
    std::vector<TKeptContact> Pool;
    TCollisionSolver::TRelaxCache Cache;
    const PTetraRBD Both[] = {A, B};
    W.Solver.BeginRelax(Both, Pool);
    W.Solver.RelaxRBRBCols(*A, *B, 1, 1, Keep ? &Cache : nullptr);
    Shift(*A, {Move, 0, 0});
    TKeptRun R;
    R.Pushed = W.Solver.RelaxRBRBCols(*A, *B, 1, 1, Keep ? &Cache : nullptr);
    R.A = Centre(*A);
    R.B = Centre(*B);
    return R;
}

TEST(SolverRelax, KeptContactsPushAsTheQueriesDoAndAreLookedForAgainOnceABodyMoved) {
    struct TCase {
        const char* Name;
        float Gap, Move;
        bool Pushed;
    };
    const TCase Cases[] = {
        {"a face within the margin, pressed in by less than it", 40.2f, 0.4f, true},
        {"the same face drawn back", 40.2f, -0.3f, false},
        {"a face out of reach when kept, pressed in by a move past the margin", 42.0f, 3.0f, true},
    };
    for (const TCase& C : Cases) {
        const TKeptRun Kept = RelaxTwice(C.Gap, C.Move, true), Queried = RelaxTwice(C.Gap, C.Move, false);
        EXPECT_EQ(Queried.Pushed, C.Pushed) << C.Name;
        EXPECT_EQ(Kept.Pushed, Queried.Pushed) << C.Name;
        for (size_t K = 0; K < 3; ++K) {
            EXPECT_NEAR(Kept.A[K], Queried.A[K], 1e-3f) << C.Name << ", axis " << K;
            EXPECT_NEAR(Kept.B[K], Queried.B[K], 1e-3f) << C.Name << ", axis " << K;
        }
    }
}

// ==================================================================================================
// Support operations
// ==================================================================================================

TEST(SolverSupport, TetraWeightsClampAndNormalise) {
    struct TCase { TA4f In, Clamped; float K; };
    const TCase Cases[] = {
        {{0.25f, 0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f, 0.25f}, 4},
        {{3, -1, -0.5f, -0.5f}, {1.5f, 0.5f, -0.5f, -0.5f}, 1 / 1.5f},   // each from the clamped others
        {{0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 0}, 2},
    };
    for (const TCase& C : Cases) {
        TA4f W = C.In;
        ClampTetraWeights(W);
        for (int I = 0; I < 4; ++I) EXPECT_NEAR(W[size_t(I)], C.Clamped[size_t(I)], 1e-6f);
        EXPECT_NEAR(W[0] + W[1] + W[2] + W[3], 1, 1e-6f);
        const float K = NormaliseTetraWeights(W);
        EXPECT_NEAR(K, C.K, 1e-6f);
        float Max = 0;
        for (float V : W) Max = std::max(Max, std::fabs(V));
        EXPECT_NEAR(Max, 1, 1e-6f);
    }
}

// ==================================================================================================
// Stale collision faces
// ==================================================================================================

// New positions in a new block, the collision faces left on the old one: what a mesh whose vertex
// data changed without a rebuild looks like.
void MovePositionsWithoutRebuild(TMesh& M, float Up) {
    TVertexData P = M.VrtDat[0];
    TVertexData Moved = P;
    Moved.Allocate(P.Entries);
    for (int32_t I = 0; I < P.Entries; ++I) {
        Moved.As<TA3f>()[I] = P.As<TA3f>()[I];
        Moved.As<TA3f>()[I][1] += Up;
    }
    M.VrtDat[0] = Moved;
}

TEST(SolverFaces, StaleFacesAreReportedAndRebuilt) {
    auto M = MakeSoupMesh(BoxSoup({0, 0, 0}, {1, 1, 1}));
    StrToCStr("Crate", M->Name);
    ASSERT_EQ(CheckMeshFaces(*M), 0);
    MovePositionsWithoutRebuild(*M, 5);
    ClearCaught();
    EXPECT_EQ(CheckMeshFaces(*M), 36);   // every corner of the twelve faces
    EXPECT_EQ(CaughtSoFar().size(), 36u);
    EXPECT_TRUE(CaughtContains("4|Error|Face integrity compromised: Crate"));
    EXPECT_EQ(CheckMeshFaces(*M), 0) << "rebuilt";
    EXPECT_FLOAT_EQ((*M->ColFaces())[0].vp[0]->at(1), M->VrtDat[0].As<TA3f>()[M->CornerPosition(0, 0)][1]);
}

TEST(SolverFaces, SolverChecksAMeshBeforeUsingIt) {
    TDynamicsWorld W;
    TMesh* Floor = W.AddMesh(FloorSoup(10, 100), true);
    MovePositionsWithoutRebuild(*Floor, 10);
    Floor->UpdateBounds();
    PTetraRBD B = W.AddBoxAt({0, 60, 0});
    ClearCaught();
    for (int I = 0; I < 300; ++I) W.Step();
    EXPECT_TRUE(CaughtContains("Face integrity compromised"));
    EXPECT_NEAR(LowestSphere(*B), 10, 0.5f) << "rests on the floor where its positions now are";
    const size_t Reports = CaughtSoFar().size();
    for (int I = 0; I < 10; ++I) W.Step();
    EXPECT_EQ(CaughtSoFar().size(), Reports) << "checked once per build of the faces";
}

}  // namespace
