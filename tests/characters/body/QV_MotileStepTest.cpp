// The part step and the solver's anchor corrections on a single part: gravity against controlled
// motion by the control balance, the pull toward the target pose and its limits, and the
// SmartSolveDelta rules with and without the anchor already moving; the ground probes; the body's
// solve against the part-by-part solve, and the tetra weights of the pose's link targets.
#include "characters/body/QV_MotileBody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "characters/body/QV_TetraWeights.h"
#include "characters/support/QV_BodyScene.h"
#include "scene/meshes/LM_Intersection.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

const TA4x3f Tetra{{{10, 10, 10}, {-10, -10, 10}, {-10, 10, -10}, {10, -10, -10}}};

// A body of one part (its root) at rest at the origin.
std::unique_ptr<TMotileDynamics> OnePartBody() {
    auto B = std::make_unique<TMotileDynamics>();
    B->IDPoint = Tetra;
    B->SetShape(Tetra, IdentityMat4x3);
    EXPECT_TRUE(B->Initialise(CharacterEnv()));
    B->ControllerID = 0;   // the skeleton's root, animated
    return B;
}

TA3f Moved(const TMotilePart& P) {
    TA3f D;
    return SubVec3To(D, P.CrPoint[0], P.OlPoint[0]);
}

}  // namespace

TEST(MotileStep, GravityAndControlledMotion) {
    const float G = CharacterEnv().Gravity[1];
    struct {
        const char* Name;
        float CBalance, Stability, WorldOrient;
        TA3f Target, Motion, Expect;
    } Cases[] = {
        {"no balance: gravity only", 0, 1, 0, {}, {3, 0, 0}, {0, G, 0}},
        {"balance 0.5: still gravity, no motion", 0.5f, 1, 0, {}, {3, 0, 0}, {0, G, 0}},
        {"full balance: the motion, no gravity", 1, 1, 0, {}, {3, 0, 0}, {3, 0, 0}},
        {"full balance, no stability: gravity", 1, 0, 0, {}, {3, 0, 0}, {0, G, 0}},
    };
    for (const auto& C : Cases) {
        auto B = OnePartBody();
        B->AnimActive = B->OnGround = true;
        B->Balance = B->GroundForce = 1;
        B->CBalance = C.CBalance;
        B->Stability = C.Stability;
        B->WorldOrient = C.WorldOrient;
        B->Motion = C.Motion;
        B->TgtMat = IdentityMat4x3;
        B->TgtMat[3] = C.Target;
        B->Integrate(1);
        const TA3f D = Moved(*B);
        for (size_t K = 0; K < 3; ++K) EXPECT_NEAR(D[K], C.Expect[K], 1e-3f) << C.Name << " axis " << K;
        // Every point moved alike: the part keeps its shape.
        for (int I = 1; I < 4; ++I) {
            TA3f E;
            SubVec3To(E, B->CrPoint[I], B->OlPoint[I]);
            EXPECT_NEAR(DistSqVec3(E, D), 0, 1e-6f) << C.Name;
        }
    }
}

// The pull toward the target pose: the target turns about where the part's pivot is now; each point
// moves toward its target by at most 15 a step (at 80 steps a second, scale 1), a tenth of that
// vertically, weighted by the control balance squared and the stability to the fourth.
TEST(MotileStep, ThePullTowardTheTargetPose) {
    const float G = CharacterEnv().Gravity[1];
    const TA4x3f Turn180Y{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 0}}};
    const TA4x3f Turn90Z{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0}}};
    struct {
        const char* Name;
        float CBalance, Stability;
        const TA4x3f* Turn;
        float Weight;             // of the full pull
        float Fall;               // of gravity
    } Cases[] = {
        {"turned about y", 1, 1, &Turn180Y, 1, 0},
        {"turned about z", 1, 1, &Turn90Z, 1, 0},
        {"no stability: no pull", 1, 0, &Turn180Y, 0, 1},
        {"half stability: a sixteenth, and half of gravity", 1, 0.5f, &Turn180Y, 1.0f / 16, 0.5f},
        {"balance 0.5: a quarter, and gravity", 0.5f, 1, &Turn90Z, 0.25f, 1},
    };
    for (const auto& C : Cases) {
        // A part below the root (stepped alone: the root's step would run the body solver after
        // it), its points 100 along x from its pivot (its node's origin).
        auto Root = OnePartBody();
        Root->AnimActive = Root->OnGround = true;
        Root->Balance = Root->GroundForce = 1;
        Root->Stability = C.Stability;
        auto B = std::make_unique<TMotilePart>();
        B->IDPoint = Tetra;
        for (TA3f& P : B->IDPoint) P[0] += 100;
        B->SetShape(B->IDPoint, IdentityMat4x3);
        Root->AddLinkedChild(B.get());
        ASSERT_TRUE(B->Initialise(CharacterEnv()));
        B->ControllerID = 8;
        B->CBalance = C.CBalance;
        B->WorldOrient = 1;
        B->TgtMat = *C.Turn;
        B->TgtMat[3] = {55, 66, 77};   // replaced by the pivot's place
        B->Integrate(1);
        for (int I = 0; I < 4; ++I) {
            TA3f T, M;
            TransformVec3(T, B->IDPoint[I], *C.Turn);
            SubVec3(T, B->OlPoint[I]);
            ScaleVec3(T, 15 / LengthVec3(T));   // every target lies far beyond 15
            T[1] *= 0.1f;
            SubVec3To(M, B->CrPoint[I], B->OlPoint[I]);
            EXPECT_NEAR(M[0], C.Weight * T[0], 2e-3f) << C.Name << " point " << I;
            EXPECT_NEAR(M[1], C.Weight * T[1] + C.Fall * G, 2e-3f) << C.Name << " point " << I;
            EXPECT_NEAR(M[2], C.Weight * T[2], 2e-3f) << C.Name << " point " << I;
        }
    }
}

// A dead body's part, and a part outside the skeleton, fall as rigid bodies: no motion, no pull.
TEST(MotileStep, DeadBodiesAndItemsFallAsRigidBodies) {
    for (bool Dead : {true, false}) {
        auto B = OnePartBody();
        B->AnimActive = B->OnGround = true;
        B->Balance = B->GroundForce = B->Stability = B->CBalance = B->WorldOrient = 1;
        B->Motion = {3, 0, 0};
        B->TgtMat[3] = {100, 0, 0};
        if (Dead) B->MStatus = MS_Dead;
        else B->ControllerID = -1;
        B->Integrate(1);
        EXPECT_NEAR(Moved(*B)[0], 0, 1e-6f) << (Dead ? "dead" : "item");
        EXPECT_LT(Moved(*B)[1], 0.0f) << (Dead ? "dead" : "item");
    }
}

TEST(MotileStep, AnchorCorrections) {
    const TA4f At0{1, 0, 0, 0};
    struct {
        const char* Name;
        int Rule;                 // 2, 3, 5 or 6
        TA3f D, Velocity;         // the wanted displacement; the anchor's motion in the last step
        float S, S2, S3;
        TA3f Expect;              // how far point 0 moves
    } Cases[] = {
        {"2: at rest", 2, {10, 0, 0}, {}, 0.5f, 0.4f, 0, {2, 0, 0}},
        {"2: already closing fast enough", 2, {10, 0, 0}, {1, 0, 0}, 0.5f, 0.4f, 0, {0, 0, 0}},
        {"2: closing slowly", 2, {10, 0, 0}, {0.2f, 0, 0}, 0.5f, 0.4f, 0, {1.9f, 0, 0}},
        {"2: nothing to do", 2, {1e-5f, 0, 0}, {}, 0.5f, 0.4f, 0, {0, 0, 0}},
        {"6: a long way, held to 80", 6, {100, 0, 0}, {}, 0.5f, 0.4f, 0, {16, 0, 0}},
        {"6: a short way", 6, {10, 0, 0}, {}, 0.5f, 0.4f, 0, {2, 0, 0}},
        {"3: at rest", 3, {10, 0, 0}, {}, 0.4f, 0.2f, 1, {0.2f, 0, 0}},
        {"3: moving away", 3, {10, 0, 0}, {-1, 0, 0}, 0.4f, 0.2f, 1, {0.26f, 0, 0}},
        {"5: at rest", 5, {10, 0, 0}, {}, 0.5f, 0, 0, {0.25f, 0, 0}},
        {"5: moving toward it", 5, {10, 0, 0}, {1, 0, 0}, 0.5f, 0, 0, {0.05f, 0, 0}},
    };
    for (const auto& C : Cases) {
        auto B = OnePartBody();
        for (int I = 0; I < 4; ++I) SubVec3To(B->PrPoint[I], B->CrPoint[I], C.Velocity);
        const TA3f Before = B->CrPoint[0];
        switch (C.Rule) {
            case 2: B->SmartSolveDelta2(C.D, At0, C.S, C.S2); break;
            case 3: B->SmartSolveDelta3(C.D, At0, C.S, C.S2, C.S3); break;
            case 5: B->SmartSolveDelta5(C.D, At0, C.S); break;
            default: B->SmartSolveDelta6(C.D, At0, C.S, C.S2); break;
        }
        TA3f M;
        SubVec3To(M, B->CrPoint[0], Before);
        for (size_t K = 0; K < 3; ++K) EXPECT_NEAR(M[K], C.Expect[K], 1e-4f) << C.Name << " axis " << K;
        for (int I = 1; I < 4; ++I) {
            TA3f Still;
            SubVec3To(Still, B->CrPoint[I], B->PrPoint[I]);
            EXPECT_NEAR(DistSqVec3(Still, C.Velocity), 0, 1e-10f) << C.Name;   // only point 0 carries weight
        }
    }
}

// A joint between two parts (no rest length) closes its gap by their shares of the inverse masses,
// except that a large gap is taken up mostly by the other part: of the gap g, the part moves
// (1 - J) of its share and the other J of the part's share more, J = min((g^2 / 300)^2, 0.8).
TEST(MotileStep, AJointsLargeGapIsTakenUpMostlyByTheOtherPart) {
    const struct {
        float Gap;
        float J;
    } Rows[] = {{4, (16.0f / 300) * (16.0f / 300)}, {12, (144.0f / 300) * (144.0f / 300)}, {20, 0.8f}, {60, 0.8f}};
    for (const auto& R : Rows) {
        SCOPED_TRACE("a gap of " + std::to_string(R.Gap));
        auto Root = OnePartBody();
        auto B = std::make_unique<TMotilePart>();
        B->IDPoint = Tetra;
        B->SetShape(Tetra, IdentityMat4x3);
        Root->AddLinkedChild(B.get());
        ASSERT_TRUE(B->Initialise(CharacterEnv()));
        B->RMass = 1;
        Root->RMass = 0.5f;
        TRBLink L;
        L.Flags = LF_Body;
        L.RBody = Root.get();
        L.LCs = L.RCs = {1, 0, 0, 0};
        B->Link = {L};
        Root->CrPoint[0] = B->CrPoint[0];
        Root->CrPoint[0][0] += R.Gap;
        const TA3f Mine = B->CrPoint[0], Theirs = Root->CrPoint[0];
        B->SolveLinks(0, 0);
        const float Sum = 1.5f;
        EXPECT_NEAR(B->CrPoint[0][0] - Mine[0], R.Gap * (1 - R.J) * 1 / Sum, 1e-4f * R.Gap);
        EXPECT_NEAR(Root->CrPoint[0][0] - Theirs[0], -R.Gap * (R.J * 1 + 0.5f) / Sum, 1e-4f * R.Gap);
        EXPECT_EQ(B->CrPoint[0][1], Mine[1]);
        EXPECT_EQ(Root->CrPoint[0][2], Theirs[2]);
    }
}

// A ray down through a standing body onto the floor: the live body is not ground, a dead one is
// (its head first), one that collides with nothing is not; off the floor nothing is hit.
TEST(MotileStep, GroundProbes) {
    TBodyScene W;
    W.AddFloor();
    PMotileDynamics B = W.AddBody({0, 0, 0});
    ASSERT_NE(B, nullptr);
    W.Step();
    ASSERT_FALSE(W.Sim->SimSector[0]->RBD.empty());
    struct {
        const char* Name;
        uint32_t Status;
        bool NoCollisions;
        TA3f Start;
        bool Hit;
        float Low, High;   // the height hit
    } Cases[] = {
        {"a live body", MS_Limp, false, {0, 300, 0}, true, -0.01f, 0.01f},
        {"a dead body", MS_Dead, false, {0, 300, 0}, true, 160, 180},
        {"a dead body colliding with nothing", MS_Dead, true, {0, 300, 0}, true, -0.01f, 0.01f},
        {"beside a dead body", MS_Dead, false, {150, 300, 0}, true, -0.01f, 0.01f},
        {"off the floor", MS_Limp, false, {3000, 300, 0}, false, 0, 0},
    };
    for (const auto& C : Cases) {
        B->MStatus = C.Status;
        for (PMotilePart P : B->Part) {
            if (C.NoCollisions) P->PCState |= PS_NoCollisions;
            else P->PCState &= ~uint32_t(PS_NoCollisions);
        }
        TA3f Hit{1, 2, 3};
        EXPECT_EQ(ProbeGroundAll(C.Start, {0, -1, 0}, Hit, 1000, W.Sim), C.Hit) << C.Name;
        EXPECT_GE(Hit[1], C.Low) << C.Name;
        EXPECT_LE(Hit[1], C.High) << C.Name;
        EXPECT_EQ(Hit[0], C.Start[0]) << C.Name;
    }
}

// The probe keeps its sorting of a sector's bodies for the sector's list of bodies and step: scenes
// made one after another (their sectors and lists where the last ones were, at the same step) each
// answer for their own bodies, a dead body where it lies and none where the last scene had one;
// and a body that dies between two probes of one step is ground at the second.
TEST(MotileStep, GroundProbesOfSceneAfterScene) {
    for (const float X : {0.0f, 400.0f, 0.0f}) {
        SCOPED_TRACE("a body at x " + std::to_string(X));
        TBodyScene W;
        W.AddFloor();
        PMotileDynamics B = W.AddBody({X, 0, 0});
        ASSERT_NE(B, nullptr);
        W.Step();
        TA3f Hit;
        B->MStatus = MS_Limp;
        ASSERT_TRUE(ProbeGroundAll({X, 300, 0}, {0, -1, 0}, Hit, 1000, W.Sim));
        EXPECT_NEAR(Hit[1], 0, 0.01f) << "a live body is not ground";
        B->MStatus = MS_Dead;
        ASSERT_TRUE(ProbeGroundAll({X, 300, 0}, {0, -1, 0}, Hit, 1000, W.Sim));
        EXPECT_GT(Hit[1], 150) << "dead since the last probe";
        ASSERT_TRUE(ProbeGroundAll({400 - X, 300, 0}, {0, -1, 0}, Hit, 1000, W.Sim));
        EXPECT_NEAR(Hit[1], 0, 0.01f) << "no body there in this scene";
    }
}

// Twelve sample bodies, eight of them dead (ground), lying about the floor, and 2,000 rays: random
// ones in every direction and ones aimed to pass within a thousandth of a radius of a part's
// bounding sphere, inside or outside. The probe over the simulation's bodies finds exactly the hit
// (bit for bit) that the game's query over the scene's meshes finds, which tests every mesh's
// sphere in turn: the probe's quick rejection of parts away from the ray turns none away that the
// sphere test would let through.
TEST(MotileStep, GroundProbesThroughACrowdFindWhatTheScenesQueryFinds) {
    TBodyScene W;
    W.AddFloor();
    std::mt19937 Rng(33);
    std::uniform_real_distribution<float> U(0, 1);
    std::vector<PMotileDynamics> Bodies;
    for (int I = 0; I < 12; ++I) {
        PMotileDynamics B = W.AddBody({1200 * U(Rng) - 600, 0, 1200 * U(Rng) - 600}, 6.28f * U(Rng));
        ASSERT_NE(B, nullptr);
        Bodies.push_back(B);
    }
    W.Step();
    for (size_t I = 0; I < Bodies.size(); ++I) Bodies[I]->MStatus = I % 3 == 0 ? MS_Limp : MS_Dead;
    const TSimSector& S = *W.Sim->SimSector[0];
    ASSERT_GE(S.RBD.size(), 12u * 18);
    auto Unit = [&] {
        TA3f D{2 * U(Rng) - 1, 2 * U(Rng) - 1, 2 * U(Rng) - 1};
        const float L = LengthVec3(D);
        if (!(L > 0.1f)) return TA3f{0, -1, 0};
        return ScaleVec3(D, 1 / L);
    };
    int OnBodies = 0, Grazing = 0;
    for (int Ray = 0; Ray < 2000; ++Ray) {
        const float Length = 50 + 1950 * U(Rng);
        TA3f Dir = Unit(), Start;
        if (Ray % 2 == 0) {
            Start = {1400 * U(Rng) - 700, 400 * U(Rng), 1400 * U(Rng) - 700};
        } else {
            // Past a random part at its radius, a thousandth in or out, from somewhere along the ray.
            const T3DNode& N = *S.RBD[Rng() % S.RBD.size()]->CObj;
            TA3f Side;
            CrossVec3To(Side, Dir, Unit());
            if (!(LengthVec3(Side) > 1e-3f)) continue;
            ScaleVec3(Side, N.RExt * (1 + 0.002f * (U(Rng) - 0.5f)) / LengthVec3(Side));
            Start = N.WCnt;
            AddVec3(Start, Side);
            MAddVec3(Start, Dir, -Length * U(Rng));
            ++Grazing;
        }
        TA3f Want{}, Hit{};
        const bool Wanted = GetGroundHeight(Start, Dir, W.Scene, Length, Want);
        const bool Found = ProbeGroundAll(Start, Dir, Hit, Length, W.Sim);
        ASSERT_EQ(Found, Wanted) << "ray " << Ray;
        if (Found) {
            ASSERT_EQ(Hit, Want) << "ray " << Ray;
        }
        OnBodies += Found && Hit[1] > 0.5f;   // above the floor's top: a dead part
    }
    EXPECT_GT(OnBodies, 150);
    EXPECT_GT(Grazing, 900);
    std::printf("rays that end on a dead body: %d of 2000 (%d aimed past a part)\n", OnBodies, Grazing);
}

namespace {

// The floor with a block standing 20 high over x 100..200 and a ramp rising from 0 at x 300 to 100
// at x 500 (both across z -100..100), and the sample body standing at x -300.
struct TGroundScene {
    explicit TGroundScene(int32_t Cells) : W(Cells) {
        W.AddFloor();
        std::vector<TA3f> Block;
        for (int I = 0; I < 8; ++I) Block.push_back({I & 1 ? 200.f : 100.f, I & 2 ? 20.f : 0.f, I & 4 ? 100.f : -100.f});
        const std::vector<TA3i> BlockTri = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                            {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
        W.AddMesh("step", Block, BlockTri);
        W.AddMesh("ramp", {{300, 0, -100}, {500, 100, -100}, {300, 0, 100}, {500, 100, 100}}, {{0, 2, 3}, {0, 3, 1}});
        Body = W.AddBody({-300, 0, 0});
        W.Step();
    }
    TBodyScene W;
    PMotileDynamics Body = nullptr;
};

}  // namespace

// The game's ground query over the scene's collision meshes: the floor, the block's top, the ramp's
// height where the ray meets it; a live body is not ground, a dead one is; nothing within the length
// or off the floor finds nothing and leaves the point alone.
TEST(MotileStep, GroundHeightOverTheScenesMeshes) {
    TGroundScene G(0);
    ASSERT_NE(G.Body, nullptr);
    struct {
        const char* Name;
        uint32_t Status;
        TA3f Start;
        float Length;
        bool Hit;
        float Low, High;   // the height hit
    } Cases[] = {
        {"the floor", MS_Limp, {0, 300, 0}, 1000, true, -0.01f, 0.01f},
        {"the block's top", MS_Limp, {150, 300, 0}, 1000, true, 19.99f, 20.01f},
        {"the ramp, half way up", MS_Limp, {400, 300, 0}, 1000, true, 49.9f, 50.1f},
        {"the ramp, near its top", MS_Limp, {490, 300, 50}, 1000, true, 94.9f, 95.1f},
        {"a live body", MS_Limp, {-300, 300, 0}, 1000, true, -0.01f, 0.01f},
        {"a dead body", MS_Dead, {-300, 300, 0}, 1000, true, 160, 180},
        {"the floor beyond the length", MS_Limp, {0, 300, 0}, 250, false, 7, 7},
        {"off the floor", MS_Limp, {3000, 300, 0}, 1000, false, 7, 7},
    };
    for (const auto& C : Cases) {
        G.Body->MStatus = C.Status;
        TA3f Hit{7, 7, 7};
        EXPECT_EQ(GetGroundHeight(C.Start, {0, -1, 0}, G.W.Scene, C.Length, Hit), C.Hit) << C.Name;
        EXPECT_GE(Hit[1], C.Low) << C.Name;
        EXPECT_LE(Hit[1], C.High) << C.Name;
        EXPECT_EQ(Hit[0], C.Hit ? C.Start[0] : 7) << C.Name;
    }
    TA3f Hit{7, 7, 7};
    EXPECT_FALSE(GetGroundHeight({0, 300, 0}, {0, 0, 0}, G.W.Scene, 1000, Hit)) << "no direction";
    EXPECT_FALSE(GetGroundHeight({0, NAN, 0}, {0, -1, 0}, G.W.Scene, 1000, Hit)) << "a start that is not a number";
    EXPECT_EQ(Hit[1], 7);
}

// The gridded probe of the root step and the legs: raised by the lift it finds the block's top from
// a start just below it (without the lift, the floor under the block); it always gives a point,
// the end of the ray when nothing is met, also from the grid's first row. In a scene without the
// grid it is the probe over every sector, without the lift.
TEST(MotileStep, GriddedGroundProbe) {
    TGroundScene Gridded(20), Plain(0);
    ASSERT_TRUE(Gridded.W.Sim->SimSector[0]->Gridded());
    ASSERT_NE(Gridded.Body, nullptr);
    struct {
        const char* Name;
        bool Grid;
        TA3f Start;
        float Lift;
        bool Hit;
        float Y;   // the height of the point given
    } Cases[] = {
        {"the floor", true, {0, 50, 0}, 10, true, 0},
        {"the block's top, lifted to it", true, {150, 15, 0}, 10, true, 20},
        {"under the block's top without the lift", true, {150, 15, 0}, 0, true, 0},
        {"the ramp", true, {400, 60, 0}, 10, true, 50},
        {"a live body's shin is not ground", true, {-308, 50, 0}, 10, true, 0},
        {"nothing below: the end of the ray", true, {3000, 50, 0}, 10, true, -50},
        {"the grid's first row: the end of the ray", true, {0, 50, -5900}, 10, true, -50},
        {"no grid: the floor", false, {0, 50, 0}, 10, true, 0},
        {"no grid: the block's top out of reach", false, {150, 15, 0}, 10, true, 0},
        {"no grid: nothing below", false, {3000, 50, 0}, 10, false, 0},
    };
    for (const auto& C : Cases) {
        TGroundScene& G = C.Grid ? Gridded : Plain;
        TA3f Hit{7, 7, 7};
        EXPECT_EQ(ProbeGround(C.Start, {0, -1, 0}, Hit, 100, C.Lift, G.W.Sim), C.Hit) << C.Name;
        EXPECT_NEAR(Hit[1], C.Y, 0.01f) << C.Name;
        EXPECT_EQ(Hit[0], C.Start[0]) << C.Name;
        EXPECT_EQ(Hit[2], C.Start[2]) << C.Name;
    }
}

namespace {

// What one solve of a body changes besides its parts' points, per part: put back before the
// second solve of the same state.
struct TSolveState {
    TA4x3f Points;
    TA3f AxErr;
    std::vector<TRBLink> Links;
    std::vector<TRBBlncPt> Balance, Anchors;
    float AccStr;
};

std::vector<PMotilePart> TreeOf(TMotilePart& P) {
    std::vector<PMotilePart> R{&P};
    for (PTetraRBD C : P.LinkRBD)
        if (auto* Q = dynamic_cast<PMotilePart>(C))
            for (PMotilePart X : TreeOf(*Q)) R.push_back(X);
    return R;
}

// The body's solve made part by part through the parts' own passes on their points, in the
// solver's order: the exact edges, the snapshot, the iterations (each part's children before it),
// the exact edges.
void SolvePartByPart(TMotileDynamics& B) {
    const std::vector<PMotilePart> Pre = TreeOf(B);
    std::vector<PMotilePart> Post;
    std::function<void(TMotilePart&)> Walk = [&](TMotilePart& P) {
        for (PTetraRBD C : P.LinkRBD)
            if (auto* Q = dynamic_cast<PMotilePart>(C)) Walk(*Q);
        Post.push_back(&P);
    };
    Walk(B);
    for (PMotilePart P : Pre) P->SolveConstraints3();
    for (PMotilePart P : Pre) P->SolveConstraints_Pre();
    for (int32_t I = 0; I < B.SolverIters; ++I)
        for (PMotilePart P : Post) P->SolveOwnConstraints();
    for (PMotilePart P : Pre) P->SolveConstraints3();
}

}  // namespace

// The body's solve works on padded copies of the points, keeps a part's points in registers and
// runs the parts' soft edge passes together at the end of each iteration: the points it leaves
// are the same to the bit as those of the part-by-part solve, standing, walking, with a link
// that moves a part after its turn in the iteration (its edges cannot wait) and with a link to a
// body outside the tree (its points are used where they lie).
TEST(MotileStep, TheBodysSolveLeavesThePointsOfThePartByPartSolve) {
    TSampleAnimation Sample;
    ASSERT_TRUE(Sample.Loaded);
    enum class TCase { Standing, Walking, LinkBackToTheToe, LinkOutOfTheTree };
    const struct {
        const char* Name;
        TCase Case;
    } Rows[] = {{"standing", TCase::Standing},
                {"walking", TCase::Walking},
                {"a link from the root to a toe", TCase::LinkBackToTheToe},
                {"a link to a body outside the tree", TCase::LinkOutOfTheTree}};
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBodyScene W;
        W.AddFloor();
        PMotileDynamics B = W.AddStandingBody({0, 0, 0}, 60);
        ASSERT_NE(B, nullptr);
        if (R.Case == TCase::Walking) {
            B->Behaviour = std::make_unique<TMoveAhead>(B, 0, false);
            for (int32_t S = 0; S < 40; ++S) W.Step();
            ASSERT_EQ(B->MStatus, MS_Locomotion);
        }
        std::vector<PMotilePart> Tree = TreeOf(*B);
        std::unique_ptr<TMotileDynamics> Outside;
        if (R.Case == TCase::LinkBackToTheToe) {
            // The root comes last in the iteration; the toe of the first foot early.
            ASSERT_FALSE(B->Foot.empty());
            PMotilePart Toe = ToeOf(*B->Foot[0]);
            ASSERT_NE(Toe, nullptr);
            TRBLink L;
            L.Flags = LF_Body;
            L.RBody = Toe;
            L.LCs = {1, 0, 0, 0};
            L.RCs = {0, 1, 0, 0};
            B->Link.push_back(L);
        } else if (R.Case == TCase::LinkOutOfTheTree) {
            Outside = OnePartBody();
            for (TA3f& P : Outside->CrPoint) AddVec3(P, {0, 60, 30});
            TRBLink L;
            L.Flags = LF_Body;
            L.RBody = Outside.get();
            L.LCs = {0, 0, 1, 0};
            L.RCs = {0.25f, 0.25f, 0.25f, 0.25f};
            Tree.back()->Link.push_back(L);
        }
        std::vector<TSolveState> Was;
        for (PMotilePart P : Tree) Was.push_back({P->CrPoint, P->TetraAxErr, P->Link, P->BlncPt, P->BlncAn, P->AccStr});
        const TRBBlncPt Anchor = B->FPosAncr;
        const int32_t Steps = B->StepCounter;
        const TA4x3f OutsideWas = Outside ? Outside->CrPoint : TA4x3f{};

        B->SolveAllConstraints();
        std::vector<TA4x3f> Solved;
        for (PMotilePart P : Tree) Solved.push_back(P->CrPoint);
        const TA4x3f OutsideSolved = Outside ? Outside->CrPoint : TA4x3f{};

        for (size_t K = 0; K < Tree.size(); ++K) {
            PMotilePart P = Tree[K];
            P->CrPoint = Was[K].Points;
            P->TetraAxErr = Was[K].AxErr;
            P->Link = Was[K].Links;
            P->BlncPt = Was[K].Balance;
            P->BlncAn = Was[K].Anchors;
            P->AccStr = Was[K].AccStr;
        }
        B->FPosAncr = Anchor;
        B->StepCounter = Steps;
        if (Outside) Outside->CrPoint = OutsideWas;
        SolvePartByPart(*B);

        int32_t Moved = 0;
        for (size_t K = 0; K < Tree.size(); ++K) {
            Moved += Tree[K]->CrPoint != Was[K].Points;
            for (size_t I = 0; I < 4; ++I)
                for (size_t A = 0; A < 3; ++A)
                    ASSERT_EQ(Solved[K][I][A], Tree[K]->CrPoint[I][A]) << "part " << Tree[K]->Handle() << " point " << I << " axis " << A;
        }
        EXPECT_GE(Moved, int32_t(Tree.size()) / 2) << "the solve moves the parts";
        if (Outside) {
            EXPECT_NE(OutsideSolved, OutsideWas) << "the link moves the body outside the tree";
            EXPECT_EQ(OutsideSolved, Outside->CrPoint);
        }
    }
}

// The weights of points in a tetrahedron from the elimination made once are those CalcTetraCoords
// makes, to the bit, over random tetrahedra and points (one object, so each new tetrahedron makes
// its elimination again), including a tetrahedron whose first row needs no swap.
TEST(MotileStep, TetraWeightsAreThoseOfCalcTetraCoords) {
    for (uint32_t Seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(Seed));
        std::mt19937 Rng(Seed);
        std::uniform_real_distribution<float> U(-40, 40);
        TTetraWeights Weights;
        for (int32_t T = 0; T < 20; ++T) {
            TA4x3f P = T == 0 ? Tetra : TA4x3f{};
            if (T > 0)
                for (TA3f& V : P) V = {U(Rng), U(Rng), U(Rng)};
            for (int32_t K = 0; K < 10; ++K) {
                const TA3f X{U(Rng), U(Rng), U(Rng)};
                TA4f Want, Got;
                CalcTetraCoords(Want, X, P);
                Weights.Solve(Got, X, P);
                for (size_t I = 0; I < 4; ++I) ASSERT_EQ(std::memcmp(&Want[I], &Got[I], sizeof(float)), 0) << "tetrahedron " << T << " weight " << I;
            }
        }
    }
}
