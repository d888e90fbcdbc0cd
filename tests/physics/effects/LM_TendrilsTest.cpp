// Electric tendrils: the pool's set-up and the counts a level record may ask for, the energy rules,
// long randomised runs with the pool exhausted, the plane a world-space arc keeps to, body strikes
// through the strike hooks, the ribbon mesh, and the hit burst's removal in a scene's simulation.
#include "physics/effects/LM_Tendrils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/LM_Random.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/effects/LM_EffectScene.h"
#include "physics/objects/LM_ObjectSignals.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Lights.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const TendrilEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A node in the open carrying an arc built from Params: the emitter's node is its child.
struct TArc {
    explicit TArc(const TElecNodeParams& P, const TA4x3f& Place = IdentityMat4x3) {
        Holder.WrlMat = Holder.LclMat = Place;
        G = CreateElecNodeEffect(Holder, P, nullptr);
        E = NodeTendrils(G);
        G->VisBits = 1;   // seen by a view: GetTransform builds the ribbons
    }
    T3DNode Holder;
    TGeometry* G = nullptr;
    TTendrilEmitter* E = nullptr;
};

TElecNodeParams Params(uint16_t Scale, uint16_t Reach, uint16_t Count, uint16_t Flags = 0) {
    TElecNodeParams P;
    P.Scale = Scale;
    P.Reach = Reach;
    P.Count = Count;
    P.Flags = Flags;
    return P;
}

// Every ribbon index names a vertex built this frame, and the mesh stays within 16-bit indices.
void ExpectRibbonsSound(const TTendrilEmitter& E) {
    ASSERT_LE(E.RibbonVertices(), MaxRibbonVertices);
    ASSERT_LE(size_t(E.RibbonTriangles()), E.RibbonIndices().size());
    for (int32_t T = 0; T < E.RibbonTriangles(); ++T)
        for (uint16_t I : E.RibbonIndices()[size_t(T)]) ASSERT_LT(int32_t(I), E.RibbonVertices()) << "triangle " << T;
}

// -- Set-up ---------------------------------------------------------------------------------------

TEST(TendrilsTest, ConfigureTwentyFiveTwoGivesThePoolsValuesAndAStub) {
    TTendrilEmitter E;
    E.Configure(20, 5, 2);
    EXPECT_EQ(E.MaxTendrils, 20);
    EXPECT_EQ(E.MaxPoints, 5);
    EXPECT_FLOAT_EQ(E.Decay, 0.25f);
    EXPECT_FLOAT_EQ(E.MinEnergy, 0.3f);
    EXPECT_FLOAT_EQ(E.TendrilStepLen, 8);
    EXPECT_FLOAT_EQ(E.TendrilWidth, 4);
    EXPECT_FLOAT_EQ(E.SndGain, 0.1f);
    EXPECT_FLOAT_EQ(E.Target[0], 40);
    ASSERT_EQ(E.Tendril.size(), 20u);
    const TTendril& T0 = E.Tendril[0];
    EXPECT_EQ(T0.Pts, 2);
    EXPECT_EQ(T0.Life, -1);
    EXPECT_FLOAT_EQ(T0.Energy, 1);
    EXPECT_FLOAT_EQ(T0.Pt[1][0], 8);
    EXPECT_EQ(E.FreeSlots(), 19);
    EXPECT_EQ(E.CheckPool(), "");
    // The three builders: the item's glow and the hit's burst change the step length after it.
    TScene Scene;
    const std::unique_ptr<TGeometry> Item = CreateElecItemEffect(Scene);
    const std::unique_ptr<TGeometry> Hit = CreateElecHitEffect(Scene);
    struct TCase {
        const char* Name;
        TTendrilEmitter* E;
        float StepLen, Width;
        int32_t Used;
        bool Strikes;
    };
    const TCase Cases[] = {{"item", NodeTendrils(Item.get()), 6, 4, 1, false},
                           {"hit", NodeTendrils(Hit.get()), 24, 6, 7, false}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ASSERT_NE(C.E, nullptr);
        EXPECT_FLOAT_EQ(C.E->TendrilStepLen, C.StepLen);
        EXPECT_FLOAT_EQ(C.E->TendrilWidth, C.Width);
        EXPECT_EQ(20 - C.E->FreeSlots(), C.Used);
        EXPECT_EQ((C.E->PCFlags & PCF_RBDCollisions) != 0, C.Strikes);
        EXPECT_GE(C.E->Tendril[0].Life, 10);
        EXPECT_LE(C.E->Tendril[0].Life, 19);
        EXPECT_NE(C.E->AmbLight, nullptr);
    }
    // The freed short tendril: energy 0.19 keeps Round(5 x 0.19) = 1 point, and a tendril of one
    // point is freed in the same step.
    E.Tendril[0].Energy = 0.19f;
    E.Integrate();
    EXPECT_EQ(E.Tendril[0].Pts, 0);
    EXPECT_EQ(E.Tendril[0].Energy, 0);
    EXPECT_EQ(E.FreeSlots(), 20);
}

// A level object's record gives the tendril count and, through its reach and scale, the points
// per tendril: counts the 16-bit ribbon indices cannot reach are held to ones they can, and a
// full pool at the held counts draws within them.
TEST(TendrilsTest, CountsALevelRecordAsksForAreHeldToWhatSixteenBitIndicesReach) {
    struct TCase {
        TElecNodeParams P;
        int32_t Tendrils, Points;
    };
    // Held counts are the largest that fit: the points per tendril first, then the count.
    const TCase Table[] = {
        {Params(1000, 40, 0), 10, 10},
        {Params(1000, 4, 3), 3, 10},
        {Params(2000, 80, 25), 25, 10},
        {Params(1000, 4096, 1), 1, 1024},
        {Params(1, 65535, 0), 10, 1024},
        {Params(0, 65535, 65535), 15, 1024},
        {Params(1000, 8, 65535), 5461, 2},
        {Params(1000, 12, 65535), 4096, 3},
    };
    for (const TCase& C : Table) {
        SCOPED_TRACE(std::to_string(C.P.Scale) + " " + std::to_string(C.P.Reach) + " " + std::to_string(C.P.Count));
        TArc A(C.P);
        ASSERT_NE(A.E, nullptr);
        EXPECT_EQ(A.E->MaxTendrils, C.Tendrils);
        EXPECT_EQ(A.E->MaxPoints, C.Points);
        EXPECT_LE(A.E->MaxTendrils * (4 * A.E->MaxPoints + 4), MaxRibbonVertices);
        // Every slot used at full length: the largest mesh these counts can build.
        for (TTendril& T : A.E->Tendril) {
            T.Pts = A.E->MaxPoints;
            T.Energy = 1;
            T.Org = &A.E->Origin;
            for (int32_t I = 0; I < T.Pts; ++I) T.Pt[I] = T.Pp[I] = {float(I) * A.E->TendrilStepLen, float(&T - A.E->Tendril.data()), 0};
        }
        A.E->GetTransform(1);
        EXPECT_EQ(A.E->RibbonVertices(), A.E->MaxTendrils * 4 * A.E->MaxPoints);
        ExpectRibbonsSound(*A.E);
    }
}

// A fork stronger than the energy its tendril has left at its root takes the tendril's place: the
// two exchange their tails beyond that point (the tendril goes on along the fork's points, the
// fork carries the tendril's old tail, rooted at the same point, with the energy left there). On
// the main path the fork is only weakened to that energy.
TEST(TendrilsTest, AStrongForkIsPromotedByExchangingTailsExceptOnTheMainPath) {
    for (const bool Main : {false, true}) {
        SCOPED_TRACE(Main ? "on the main path" : "a plain tendril");
        SetRandomSeed(7);
        TTendrilEmitter E;
        E.Configure(2, 8, 2);   // no free slot once both are used: no new forks start
        ASSERT_FLOAT_EQ(E.TendrilStepLen, 8);
        TTendril& T = E.Tendril[0];
        TTendril& F = E.Tendril[1];
        // The tendril along x at half energy (4 of its 8 points allowed), a fork at its point 1
        // going up y at full energy.
        T.Energy = 0.5f;
        T.Life = F.Life = -1;
        T.Pts = 4;
        for (int32_t I = 0; I < 4; ++I) T.Pt[I] = T.Pp[I] = {8 * float(I), 0, 0};
        F.Org = &T.Pt[1];
        F.Energy = 1;
        F.Pts = 4;
        for (int32_t I = 0; I < 4; ++I) F.Pt[I] = F.Pp[I] = {8, 8 * float(I), 0};
        T.Fork[1] = &F;
        if (Main) {
            E.MainPath = &T;
            E.Target = T.Pt[3];
        }
        ASSERT_EQ(E.CheckPool(), "");
        E.Integrate();
        EXPECT_EQ(E.CheckPool(), "");
        // The energy left at point 1: (4 - 1) / 8.
        EXPECT_FLOAT_EQ(F.Energy, 0.375f);
        EXPECT_EQ(T.Fork[1], &F);
        EXPECT_EQ(F.Org, &T.Pt[1]);
        EXPECT_EQ(F.Pt[0], T.Pt[1]) << "the fork stays rooted at the point";
        const TA3f TipT = T.Pt[T.Pts - 1], TipF = F.Pt[F.Pts - 1];
        if (!Main) {
            EXPECT_EQ(T.Pts, 5) << "its root and point 1, then the fork's three";
            EXPECT_EQ(F.Pts, 3) << "its root, then the tendril's old two";
            EXPECT_LT(std::sqrt(DistSqVec3(TipT, {8, 24, 0})), 4.0f) << "the tendril now ends where the fork did";
            EXPECT_LT(std::sqrt(DistSqVec3(TipF, {24, 0, 0})), 4.0f) << "the fork now ends where the tendril did";
        } else {
            EXPECT_EQ(T.Pts, 4);
            EXPECT_EQ(F.Pts, 3) << "weakened, the fork keeps the points its energy allows";
            EXPECT_EQ(TipT, E.Target);
            EXPECT_LT(std::sqrt(DistSqVec3(TipF, {8, 16, 0})), 4.0f);
        }
    }
}

// -- Runs -----------------------------------------------------------------------------------------

// Emitters stepped and drawn thousands of times with random spawning into a small pool: the pool
// is exhausted again and again (forks, promotions, strikes' forks and random tendrils find no
// slot), and its bookkeeping stays sound, every point finite, every ribbon within its mesh.
TEST(TendrilsTest, LongRandomisedRunsWithThePoolExhaustedStaySound) {
    struct TCase {
        const char* Name;
        int32_t Tendrils, Points;
        float Vrt;
        bool MainPath;
    };
    const TCase Cases[] = {
        {"small pool", 3, 6, 1, false},
        {"item-like", 20, 5, 1, false},
        {"long tendrils near the ground", 6, 24, 0.5f, false},
        {"main path", 8, 16, 0.5f, true},
    };
    SetRandomSeed(1234);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TArc A(Params(1000, uint16_t(4 * C.Points), uint16_t(C.Tendrils), C.MainPath ? 0x400 : 0));
        TTendrilEmitter& E = *A.E;
        ASSERT_EQ(E.MaxPoints, C.Points);
        E.RandSpawn = true;
        E.VrtScale = C.Vrt;
        E.Tendril[0].Life = -1;
        int32_t Exhausted = 0, MaxUsed = 0;
        for (int32_t Step = 0; Step < 6000; ++Step) {
            for (int32_t K = 0; K < 3; ++K) E.AddRandomTendril();
            if (RandomI(7) == 0) {
                TTendril& T = E.Tendril[size_t(RandomI(int32_t(E.Tendril.size())))];
                if (T.Pts > 1) {
                    TTetraRBD Body;
                    Body.OCnt = {RandomF() * 100 - 50, RandomF() * 100, RandomF() * 100 - 50};
                    E.AddTargetedTendril(T, RandomI(T.Pts + 2) - 1, Body);
                }
            }
            E.Integrate();
            Exhausted += E.FreeSlots() == 0;
            MaxUsed = std::max(MaxUsed, E.MaxTendrils - E.FreeSlots());
            if (Step % 7 == 0) {
                E.GetTransform(RandomF());
                ExpectRibbonsSound(E);
                if (HasFatalFailure()) return;
            }
            if (Step % 50 == 0) {
                ASSERT_EQ(E.CheckPool(), "") << "step " << Step;
            }
        }
        EXPECT_EQ(E.CheckPool(), "");
        EXPECT_GT(Exhausted, 100) << "the pool ran out again and again";
        EXPECT_EQ(MaxUsed, E.MaxTendrils);
        EXPECT_GT(E.TotalPoints, 0);
    }
}

TEST(TendrilsTest, AWorldSpaceArcKeptInFrontOfItsPlaneNeverShowsAPointBehindIt) {
    // The node faces along a tilted axis; its arc keeps to the side its Z axis points to.
    TA4x3f Place = IdentityMat4x3;
    Place[0] = {0.8f, 0, -0.6f};
    Place[1] = {0, 1, 0};
    Place[2] = {0.6f, 0, 0.8f};
    Place[3] = {100, 50, -30};
    SetRandomSeed(99);
    for (const bool Plane : {true, false}) {
        SCOPED_TRACE(Plane);
        TArc A(Params(1000, 48, 12, Plane ? 0x1000 : 0), Place);
        TTendrilEmitter& E = *A.E;
        ASSERT_EQ((E.SysFlags & TSF_FrontOfPlane) != 0, Plane);
        E.RandSpawn = true;
        E.Origin = Place[3];
        const TA3f N = Place[2];
        const float C = N[0] * Place[3][0] + N[1] * Place[3][1] + N[2] * Place[3][2];
        int32_t Behind = 0, Seen = 0;
        for (int32_t Step = 0; Step < 3000; ++Step) {
            E.Integrate();
            for (const TTendril& T : E.Tendril)
                for (int32_t I = 0; I < T.Pts; ++I) {
                    ++Seen;
                    Behind += N[0] * T.Pt[I][0] + N[1] * T.Pt[I][1] + N[2] * T.Pt[I][2] < C - 1e-3f;
                }
        }
        ASSERT_GT(Seen, 10000);
        if (Plane) EXPECT_EQ(Behind, 0);
        else EXPECT_GT(Behind, 0) << "without the flag the arc wanders to both sides";
    }
}

// -- Ribbons ----------------------------------------------------------------------------------------

TEST(TendrilsTest, ARibbonHasTwoVertexPairsAPointFadingAtBothEnds) {
    for (int32_t Pts = 2; Pts <= 5; ++Pts) {
        SCOPED_TRACE(Pts);
        TArc A(Params(2000, 40, 1));
        TTendrilEmitter& E = *A.E;
        ASSERT_EQ(E.MaxPoints, 5);
        TTendril& T = E.Tendril[0];
        T.Pts = Pts;
        for (int32_t I = 0; I < Pts; ++I) T.Pt[I] = T.Pp[I] = {float(I) * 8, 0, 0};
        E.GetTransform(1);
        ASSERT_EQ(E.RibbonVertices(), 4 * Pts);
        EXPECT_EQ(E.RibbonTriangles(), 2 * (2 * Pts - 1) - 1) << "the last triangle is not drawn";
        ExpectRibbonsSound(E);
        const auto& Tri = E.RibbonIndices();
        EXPECT_EQ(Tri[0], (std::array<uint16_t, 3>{0, 1, 3}));
        EXPECT_EQ(Tri[1], (std::array<uint16_t, 3>{0, 3, 2}));
        const auto& Col = E.RibbonColours();
        for (int32_t V = 0; V < E.RibbonVertices(); ++V) {
            const bool End = V < 2 || V >= E.RibbonVertices() - 2;
            EXPECT_EQ(Col[size_t(V)][3], End ? 0 : 255) << V;
            EXPECT_EQ(Col[size_t(V)][2], 255) << V;
        }
        // The two sides of the ribbon lie across the view (the view looks along z here).
        const auto& P = E.RibbonPositions();
        EXPECT_NEAR(P[2][0], P[3][0], 1e-3f);
        EXPECT_GT(std::fabs(P[2][1] - P[3][1]), 1);
    }
    // A tendril below the smallest energy is not drawn.
    TArc A(Params(2000, 40, 1));
    A.E->Tendril[0].Energy = A.E->MinEnergy * 0.9f;
    A.E->GetTransform(1);
    EXPECT_EQ(A.E->RibbonVertices(), 0);
    EXPECT_EQ(A.E->RibbonTriangles(), 0);
}

// A level arc with a main path aims it at the point its reach away along its node's forward axis,
// and aims it again when its node turns.
TEST(TendrilsTest, AMainPathFollowsItsNodesForwardAxis) {
    TA4x3f Place = IdentityMat4x3;
    Place[3] = {10, 20, 30};
    TArc A(Params(1000, 200, 4, 0x400), Place);
    A.Holder.Updatematrices();
    TTendrilEmitter& E = *A.E;
    ASSERT_NE(E.MainPath, nullptr);
    EXPECT_FLOAT_EQ(E.TargetDist, 200);
    for (int K = 0; K < 3; ++K) EXPECT_NEAR(E.Target[K], Place[3][K] + 200 * Place[2][K], 1e-3f) << K;
    // Turned a quarter about the vertical: forward is now +x.
    A.Holder.LclMat[0] = {0, 0, -1};
    A.Holder.LclMat[2] = {1, 0, 0};
    A.Holder.Updatematrices();
    E.TransformModified();
    const TA3f Want{10 + 200, 20, 30};
    for (int K = 0; K < 3; ++K) EXPECT_NEAR(E.Target[K], Want[K], 1e-3f) << K;
    for (int32_t S = 0; S < 20; ++S) E.Integrate();
    const TTendril& T = *E.MainPath;
    for (int K = 0; K < 3; ++K) EXPECT_FLOAT_EQ(T.Pt[T.Pts - 1][K], Want[K]) << "the path ends at the target";
}

// -- Light ------------------------------------------------------------------------------------------

// An arc's light follows its tendrils each drawn frame: its strength is the emitter's light
// multiplier times twice the share of the pool's points in use, times a flicker that wanders
// within 0.75 to 1.2; it hangs at the points' mean. An arc with no point left is dark.
TEST(TendrilsTest, AnArcsLightFlickersWithItsPointsAndHangsAtTheirMean) {
    SetRandomSeed(5);
    TA4x3f Place = IdentityMat4x3;
    Place[3] = {100, 50, -30};
    TArc A(Params(2000, 80, 6), Place);
    A.Holder.Updatematrices();   // the emitter's node placed under its object, as the level places it
    TTendrilEmitter& E = *A.E;
    ASSERT_NE(E.Light, nullptr);
    EXPECT_FLOAT_EQ(E.LgtMul, 0.5f * E.SysScale);
    E.RandSpawn = true;
    float Least = 10, Most = 0;
    int32_t Frames = 0;
    for (int32_t Step = 0; Step < 400; ++Step) {
        E.Integrate();
        E.GetTransform(1);
        const float K = 2.0f * float(E.TotalPoints) / float(E.MaxPoints * E.MaxTendrils);
        ASSERT_GT(K, 0.0f);
        const float Flicker = E.Light->Multiplier / (E.LgtMul * K);
        Least = std::min(Least, Flicker);
        Most = std::max(Most, Flicker);
        ++Frames;
        // World-space points: the light hangs at their mean, placed in the node's frame.
        for (int I = 0; I < 3; ++I) EXPECT_NEAR(E.Light->LclMat[3][I] + Place[3][I], E.AvgPos[I], 1e-2f) << I;
    }
    EXPECT_GE(Least, 0.75f - 1e-5f);
    EXPECT_LE(Most, 1.2f + 1e-5f);
    EXPECT_GT(Most - Least, 0.2f) << "it flickers";
    // Every tendril gone: no light.
    for (TTendril& T : E.Tendril) E.RemoveTendril(T);
    E.RandSpawn = false;
    E.Integrate();
    E.GetTransform(1);
    EXPECT_EQ(E.TotalPoints, 0);
    EXPECT_EQ(E.Light->Multiplier, 0.0f);
}

// -- Strikes ----------------------------------------------------------------------------------------

class TendrilStrikes : public ::testing::Test {
protected:
    void SetUp() override {
        TendrilStrikeHooks().IsCharacterPart = [this](const TTetraRBD& B) { return Character && &B == Part; };
        TendrilStrikeHooks().Shock = [this](TTetraRBD&, const TA3f& From, float Strength) { Shocks.push_back({From, Strength}); };
    }
    void TearDown() override { TendrilStrikeHooks() = {}; }
    const TTetraRBD* Part = nullptr;
    bool Character = true;
    struct TShock {
        TA3f From;
        float Strength;
    };
    std::vector<TShock> Shocks;
};

TEST_F(TendrilStrikes, ACharactersPartTouchedByATendrilIsShockedOnceAndAForkReachesForIt) {
    struct TCase {
        const char* Name;
        uint32_t Flags;
        bool Character;
        TA3f At;
        bool Struck;
    };
    const TCase Cases[] = {
        {"a character's part on the tendril", 0x12000000, true, {16, 0, 0}, true},
        {"a body that is not a body part", 0, true, {16, 0, 0}, false},
        {"a part the characters do not own", 0x12000000, false, {16, 0, 0}, false},
        {"a part far from the tendril", 0x12000000, true, {16, 200, 0}, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Shocks.clear();
        TArc A(Params(2000, 80, 4));
        TTendrilEmitter& E = *A.E;
        E.SysScale = 2;
        // A straight tendril of six points along x.
        TTendril& T = E.Tendril[0];
        T.Pts = 6;
        for (int32_t I = 0; I < 6; ++I) T.Pt[I] = T.Pp[I] = {float(I) * 8, 0, 0};
        auto Node = MakeSoupMesh(BoxSoup({-6, -6, -6}, {6, 6, 6}));
        Node->WrlMat[3] = C.At;
        auto Body = std::make_unique<TTetraRBD>();
        Body->IDPoint = CubeTetra(5);
        const PTetraRBD B = TTetraRBD::Attach(Node.get(), std::move(Body));
        B->PCFlags |= C.Flags;
        B->UpdateBounds();
        Part = B;
        Character = C.Character;
        const int32_t Free = E.FreeSlots();
        E.SolveRBDCollision(*B);
        EXPECT_EQ(E.Collided, C.Struck);
        ASSERT_EQ(Shocks.size(), C.Struck ? 1u : 0u);
        EXPECT_EQ(E.FreeSlots(), Free - (C.Struck ? 1 : 0));
        if (!C.Struck) continue;
        EXPECT_FLOAT_EQ(Shocks[0].Strength, 2);
        // The fork starts on the tendril and heads for the body.
        TTendril* F = nullptr;
        for (int32_t I = 1; I < T.Pts; ++I)
            if (T.Fork[I]) F = T.Fork[I];
        ASSERT_NE(F, nullptr);
        EXPECT_EQ(F->Pts, 2);
        EXPECT_EQ(F->Life, -1);
        EXPECT_GT(F->Pt[1][0], F->Pt[0][0] - 1e-3f);
        EXPECT_EQ(E.CheckPool(), "");
    }
}

// -- In a scene ---------------------------------------------------------------------------------------

TEST(TendrilsTest, AHitBurstIsRemovedAtTheFirstDrawnFrameAfterItsLastTendrilDied) {
    TScene Scene;
    auto* Sim = new TSimulation(Scene, 0);
    Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
    std::unique_ptr<TGeometry> G = CreateElecHitEffect(Scene);
    TTendrilEmitter* E = NodeTendrils(G.get());
    G->LclMat[3] = {0, 100, 0};
    const P3DNode N = Scene.AddChild(std::move(G));
    N->Updatematrices();
    Scene.AppendContent(std::span<const P3DNode>(&N, 1));
    // The first frame before any step keeps it.
    Sim->UpdateTransforms(0, 0);
    EXPECT_EQ(E->NodeRemovals, 0);
    Sim->ApplySectorRequests();
    int32_t Steps = 0;
    for (; Steps < 400 && E->TotalPoints > 0; ++Steps) {
        Sim->Step(Sim->SimTime.load(), nullptr);
        EXPECT_EQ(E->NodeRemovals, 0) << "no frame drawn yet at step " << Steps;
        if (E->TotalPoints > 0) {
            Sim->UpdateTransforms(float(Sim->SimTime.load()), 0);
            ASSERT_EQ(E->NodeRemovals, 0) << "removed while tendrils live, step " << Steps;
        }
    }
    ASSERT_EQ(E->TotalPoints, 0);
    EXPECT_GT(Steps, 10);
    EXPECT_LT(Steps, 60) << "a burst lasts 10 to 19 steps and fades over ten";
    Sim->UpdateTransforms(float(Sim->SimTime.load()), 0);
    EXPECT_EQ(E->NodeRemovals, 1);
    Sim->UpdateTransforms(float(Sim->SimTime.load()), 0);
    EXPECT_EQ(E->NodeRemovals, 1) << "asked once";
}

// The arc of a level object: read from its record through the game's record hook, off when the
// record's state bit is clear or the record is missing or short.
TEST(TendrilsTest, ALevelObjectsArcComesFromItsRecord) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Record;
        bool Built;
        int32_t Tendrils, Points;
        bool MainPath;
    };
    const auto Rec = [](uint16_t Flags, uint16_t State, uint16_t S, uint16_t R, uint16_t C) {
        std::vector<uint8_t> B(16, 0);
        B[0] = 7;   // an effect set up at load
        B[1] = 7;   // an electric emitter
        const auto Put = [&](size_t At, uint16_t V) {
            B[At] = uint8_t(V);
            B[At + 1] = uint8_t(V >> 8);
        };
        Put(2, Flags);
        Put(4, State);
        Put(8, S);
        Put(10, R);
        Put(12, C);
        return B;
    };
    const TCase Cases[] = {
        {"on", Rec(0, 1, 1500, 120, 8), true, 8, 20, false},
        {"on with a main path", Rec(0x400, 1, 1000, 200, 0), true, 10, 50, true},
        {"off", Rec(0, 0, 1500, 120, 8), false, 0, 0, false},
        {"short", std::vector<uint8_t>(13, 1), false, 0, 0, false},
        {"none", {}, false, 0, 0, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::vector<uint8_t> R = C.Record;
        ReadGameBodyRecordProc = [&R](uint32_t Uid, uint32_t Type, std::vector<uint8_t>& Out) {
            if (Uid != 77 || Type != 0x10000 || R.empty()) return false;
            Out = R;
            return true;
        };
        T3DNode Holder;
        Holder.FunctionID = 77;
        Holder.WrlMat[3] = {10, 20, 30};
        TGeometry* G = CreateElecNodeEffect(Holder);
        ReadGameBodyRecordProc = nullptr;
        ASSERT_EQ(G != nullptr, C.Built);
        if (!G) {
            EXPECT_TRUE(Holder.ChildList().empty());
            continue;
        }
        EXPECT_EQ(G->Parent, &Holder);
        TTendrilEmitter* E = NodeTendrils(G);
        ASSERT_NE(E, nullptr);
        EXPECT_EQ(E->MaxTendrils, C.Tendrils);
        EXPECT_EQ(E->MaxPoints, C.Points);
        EXPECT_EQ(E->MainPath != nullptr, C.MainPath);
        EXPECT_NE(E->PCFlags & PCF_RBDCollisions, 0u) << "the arc strikes";
        EXPECT_NE(G->ObjFlag & OF_SectorSpace, 0u);
        ASSERT_NE(E->Light, nullptr);
        EXPECT_TRUE(E->Light->CastShadows);
        EXPECT_EQ(E->Tendril[0].Org, &Holder.WrlMat[3]);
        E->Integrate();
        EXPECT_FLOAT_EQ(E->Tendril[0].Pt[0][1], 20) << "rooted at the node";
        if (C.MainPath) {
            const TTendril& T = *E->MainPath;
            EXPECT_FLOAT_EQ(T.Pt[T.Pts - 1][2], 30 + 200) << "the main path ends at the target";
        }
    }
}

} // namespace
