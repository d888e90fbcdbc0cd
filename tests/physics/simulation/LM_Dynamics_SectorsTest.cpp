// Simulation sectors: gridded and ungridded steps find the same body pairs, the request bits drop
// exactly the entries they name, effects end in the step their life runs out, bodies that leave
// the grid are parked, meshes are filed in every cell they reach, and a gridded sector of a scene
// without a grid still steps.
#include "physics/simulation/LM_Dynamics_Sectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/world/LM_Scenes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const SectEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

using TPairSet = std::set<std::pair<int, int>>;

// A sector node holding bodies made by a TDynamicsWorld (which keeps their nodes), on a grid of
// 20 x 20 cells, stepped gridded or not.
struct TSectorScene {
    explicit TSectorScene(bool Gridded, TA2i Ext = {20, 20}) {
        if (Gridded) Node.ObjFlag |= OF_GridSector;
        Grid.Resize(Ext);
        Sect.Bind(Node, World.Env, World.Solver, &Grid);
    }
    PTetraRBD Add(const TA3f& P, bool Asleep = false) {
        PTetraRBD B = World.AddBoxAt(P);
        B->CObj->WCnt = P;
        B->CObj->Sector = &Node;
        if (Asleep) B->PCState |= PS_Asleep;
        Index[B] = int(Sect.RBD.size());
        Sect.AddBody(*B);
        return B;
    }
    void Step() {
        Sect.SimStep += 1;
        Sect.Step();
    }
    TDynamicsWorld World;
    TSector Node;
    TSimGrid Grid;
    TSimSector Sect;
    std::map<const TTetraRBD*, int> Index;
};

// -------------------------------------------------------------------------------------------------
// Pairs
// -------------------------------------------------------------------------------------------------

// 200 boxes packed in a block that straddles several cell borders, a quarter of them asleep:
// every step both sectors hand the solver the same unordered pairs, many of them.
TEST(SimSectorTest, GriddedAndUngriddedFindTheSamePairs) {
    std::vector<TPairSet> Seen[2];
    for (int G = 0; G < 2; ++G) {
        TSectorScene S(G == 1);
        ASSERT_EQ(S.Sect.Gridded(), G == 1);
        std::mt19937 Rng(1234);
        std::uniform_real_distribution<float> X(-700, 700), Y(0, 150);
        for (int I = 0; I < 200; ++I) ASSERT_NE(S.Add({X(Rng), Y(Rng), X(Rng)}, I % 4 == 0), nullptr);
        TPairSet* Cur = nullptr;
        S.Sect.OnSolvePair = [&](TTetraRBD& A, TTetraRBD& B) {
            const int I = S.Index.at(&A), J = S.Index.at(&B);
            EXPECT_TRUE(Cur->insert({std::min(I, J), std::max(I, J)}).second) << "pair handed over twice";
        };
        for (int Step = 0; Step < 6; ++Step) {
            Seen[G].emplace_back();
            Cur = &Seen[G].back();
            S.Step();
        }
    }
    size_t Total = 0;
    for (size_t Step = 0; Step < Seen[0].size(); ++Step) {
        EXPECT_EQ(Seen[0][Step], Seen[1][Step]) << "step " << Step;
        Total += Seen[0][Step].size();
    }
    EXPECT_GT(Total, 100u);
}

// The pair test as the plain loop over every pair applies it, written out on its own: the spheres
// and boxes widened by both bodies' motion, then the collision bits and the self-collision rule.
bool EveryPairTest(const TTetraRBD& A, const TTetraRBD& B) {
    const float Moved = StepReach(A) + StepReach(B);
    const float R = A.SpExt + B.OExt + Moved, Ra = A.SpExt + Moved, Rb = B.SpExt + Moved;
    if (DistSqVec3(A.SpCnt, B.OCnt) > R * R) return false;
    if (BoxDistSq(A.SpCnt, B.OCnt, B.OBExt, B.OutMat) >= Ra * Ra) return false;
    if (BoxDistSq(B.SpCnt, A.OCnt, A.OBExt, A.OutMat) >= Rb * Rb) return false;
    if (IsLooseObject(A) && IsLooseObject(B) && BodyBoxesApart(A, B, 1)) return false;
    const bool OneTree = A.RootRB == B.RootRB;
    if (OneTree ? A.ColBits & B.ColBits : A.GColBits & B.GColBits) return false;
    const auto Part = [](const TTetraRBD& X) { return (X.PCFlags & PCF_BodyPartKind) == PCF_BodyPartKind; };
    if (OneTree && Part(A) && Part(B) && !((A.PCFlags & PCF_SelfCollide) && (B.PCFlags & PCF_SelfCollide))) return false;
    return !(B.PCState & PS_NoCollisions);
}

using TCall = std::pair<const TTetraRBD*, const TTetraRBD*>;

// The pairs the plain loop over every pair hands the solver, in its order, lighter first.
std::vector<TCall> EveryPairCalls(const TSimSector& Sect) {
    std::vector<TCall> Want;
    const auto& R = Sect.RBD;
    const auto Dormant = [](const TTetraRBD& X) { return (X.PCState & (PS_Asleep | PS_Suspended)) != 0; };
    for (size_t I = 0; I < R.size(); ++I)
        for (size_t J = I + 1; J < R.size(); ++J) {
            const TTetraRBD &A = *R[I], &B = *R[J];
            if (Dormant(A) && ((A.PCState & PS_NoCollisions) || Dormant(B))) continue;
            if (!EveryPairTest(A, B)) continue;
            Want.push_back(A.IMass > B.IMass ? TCall{&A, &B} : TCall{&B, &A});
        }
    return Want;
}

// 2,000 boxes placed at random (sizes, masses, speeds up to fast, a fifth asleep, some with
// collisions off, some joined in trees with collision bits), stepped with a pair recorder: every
// step the sweep hands over exactly the pairs, in exactly the order and lighter first, that the
// plain loop over every pair finds on the same bodies. The list grows between steps and half the
// bodies jump across the scene, so the order kept from step to step is repaired and rebuilt.
TEST(SimSectorTest, TheSweepFindsExactlyThePairsOfTheEveryPairLoop) {
    TSectorScene S(false);
    std::mt19937 Rng(33);
    std::uniform_real_distribution<float> U(0, 1);
    auto Place = [&] {
        TBoxForm F;
        F.Half = 5 + 35 * U(Rng);
        F.SphereRds = std::min(5.0f, F.Half * 0.5f);
        F.IMass = 0.5f + 1.5f * U(Rng);
        PTetraRBD B = S.World.AddBoxAt({2000 * U(Rng) - 1000, 300 * U(Rng), 2000 * U(Rng) - 1000}, F);
        ASSERT_NE(B, nullptr);
        B->CObj->Sector = &S.Node;
        // A quarter move, a tenth of those fast: their spans are widened by far more than the slack.
        if (U(Rng) < 0.25f) {
            const float Speed = U(Rng) < 0.1f ? 300 : 40;
            const TA3f V{Speed * (2 * U(Rng) - 1), Speed * (2 * U(Rng) - 1), Speed * (2 * U(Rng) - 1)};
            for (TA3f& P : B->PrPoint) SubVec3(P, V);
        }
        if (U(Rng) < 0.2f) B->PCState |= PS_Asleep;
        if (U(Rng) < 0.05f) B->PCState |= PS_NoCollisions;
        // One in five joins the tree of the body placed before it, as a part or a plain body.
        if (!S.Sect.RBD.empty() && U(Rng) < 0.2f) {
            B->RootRB = S.Sect.RBD.back()->RootRB;
            if (U(Rng) < 0.5f) B->PCFlags |= PCF_BodyPartKind | (U(Rng) < 0.5f ? PCF_SelfCollide : 0u);
        }
        B->ColBits = 1u << (Rng() % 3);
        B->GColBits = U(Rng) < 0.1f ? 16 : 0;
        S.Index[B] = int(S.Sect.RBD.size());
        S.Sect.AddBody(*B);
    };
    for (int I = 0; I < 2000; ++I) Place();
    std::vector<TCall> Got, Want;
    S.Sect.OnSolvePair = [&](TTetraRBD& L, TTetraRBD& H) {
        // The recorder solves nothing, so nothing moves during the pass: the plain loop is run on
        // the bodies as they are at the first pair.
        if (Got.empty()) Want = EveryPairCalls(S.Sect);
        Got.push_back({&L, &H});
    };
    size_t Total = 0;
    for (int Step = 0; Step < 6; ++Step) {
        if (Step == 2)
            for (int I = 0; I < 100; ++I) Place();
        if (Step == 4)
            for (size_t I = 0; I < S.Sect.RBD.size(); I += 2) S.Sect.RBD[I]->ShiftCoords({1500 * (2 * U(Rng) - 1), 0, 0});
        Got.clear();
        Want.clear();
        S.Step();
        ASSERT_FALSE(Got.empty()) << "step " << Step;
        EXPECT_EQ(Got.size(), Want.size()) << "step " << Step;
        EXPECT_TRUE(Got == Want) << "step " << Step << ": the same pairs in the same order";
        Total += Got.size();
    }
    EXPECT_GT(Total, 6000u);
    std::printf("pairs over 6 steps: %zu\n", Total);
}

// A crowd in rows and columns, as bodies stand about a level: clusters of overlapping boxes, each
// cluster one tree (parts of a character's body, some self-colliding), a few boxes asleep. The
// sweep hands over exactly the pairs of the every-pair loop, in its order: with the clusters apart
// (only pairs within a cluster, neighbours up the column), touching their neighbours in both directions (pairs across rows
// and columns), and with one box whose place is not a number (which meets everything, and turns
// the search back to one sweep along x).
TEST(SimSectorTest, ACrowdInRowsGetsExactlyThePairsOfTheEveryPairLoop) {
    const struct {
        const char* Name;
        float Spacing;
        bool NotANumber;
    } Cases[] = {{"clusters apart", 250, false}, {"clusters touching", 15, false}, {"a box not at a number", 250, true}};
    for (const auto& C : Cases) {
        TSectorScene S(false);
        std::mt19937 Rng(7);
        std::uniform_real_distribution<float> Jitter(-5, 5);
        size_t Across = 0;
        for (int Row = 0; Row < 11; ++Row)
            for (int Col = 0; Col < 12; ++Col) {
                PTetraRBD Root = nullptr;
                for (int K = 0; K < 6; ++K) {
                    TBoxForm F;
                    F.Half = 8;
                    F.IMass = 1 + 0.1f * float(K);
                    const TA3f At{float(Col) * C.Spacing + Jitter(Rng), 10 + 12 * float(K), float(Row) * C.Spacing + Jitter(Rng)};
                    PTetraRBD B = S.World.AddBoxAt(At, F);
                    ASSERT_NE(B, nullptr);
                    B->CObj->Sector = &S.Node;
                    Root = Root ? Root : B;
                    B->RootRB = Root;
                    B->PCFlags |= PCF_BodyPartKind | (K < 5 ? PCF_SelfCollide : 0u);
                    B->ColBits = 1u << (K % 2);
                    B->GColBits = 0;
                    if (Rng() % 10 == 0) B->PCState |= PS_Asleep;
                    S.Index[B] = int(S.Sect.RBD.size());
                    S.Sect.AddBody(*B);
                }
            }
        if (C.NotANumber) S.Sect.RBD[100]->ShiftCoords({0, 0, std::nanf("")});
        std::vector<TCall> Got, Want;
        S.Sect.OnSolvePair = [&](TTetraRBD& L, TTetraRBD& H) {
            if (Got.empty()) Want = EveryPairCalls(S.Sect);
            Got.push_back({&L, &H});
            Across += L.RootRB != H.RootRB;
        };
        for (int Step = 0; Step < 3; ++Step) {
            Got.clear();
            Want.clear();
            S.Step();
            ASSERT_FALSE(Got.empty()) << C.Name << ", step " << Step;
            EXPECT_EQ(Got.size(), Want.size()) << C.Name << ", step " << Step;
            EXPECT_TRUE(Got == Want) << C.Name << ", step " << Step << ": the same pairs in the same order";
        }
        if (C.Spacing < 50) EXPECT_GT(Across, 100u) << C.Name << ": pairs across clusters";
        else if (!C.NotANumber) EXPECT_EQ(Across, 0u) << C.Name;
    }
}

// The sleep rules and the lighter-first order of both steps.
TEST(SimSectorTest, SleepingPairsAreNeverTestedAndTheLighterComesFirst) {
    for (bool Gridded : {false, true}) {
        TSectorScene S(Gridded);
        PTetraRBD A = S.Add({100, 0, 100}, true), B = S.Add({130, 0, 100}, true);
        std::vector<std::pair<TTetraRBD*, TTetraRBD*>> Calls;
        S.Sect.OnSolvePair = [&](TTetraRBD& L, TTetraRBD& H) { Calls.push_back({&L, &H}); };
        S.Step();
        EXPECT_TRUE(Calls.empty()) << "two sleeping bodies";
        B->PCState &= ~PS_Asleep;
        B->IMass = 0.5f;            // A is the lighter
        S.Step();
        ASSERT_EQ(Calls.size(), 1u) << Gridded;
        EXPECT_EQ(Calls[0].first, A) << Gridded;
        A->PCState |= PS_NoCollisions;
        Calls.clear();
        S.Step();
        EXPECT_TRUE(Calls.empty()) << "a sleeping body with collisions off";
    }
}

// The pair test on two boxes (side 40, spheres of radius 5 inside) by how they stand: boxes side by
// side in a pile, clear of each other but well inside each other's sphere shell, are no pair (they
// were most of a pile's pairs); boxes within the slack, touching, turned into the gap, closing in
// this step, with spheres reaching past their mesh, or without a place that is a number are.
struct TPairCase {
    const char* Name;
    TA3f Offset;          // B's centre from A's
    float TurnY = 0;      // B turned about y (radians)
    float MovedToward = 0;   // B came this far toward A this step
    float SphereOut = 0;  // B's spheres reach this far past its mesh on its -x side
    bool NotANumber = false;
    bool Meet;
};

const TPairCase PairCases[] = {
    {"side by side 5 apart", {45, 0, 0}, 0, 0, 0, false, false},
    {"above, 3 apart", {0, 43, 0}, 0, 0, 0, false, false},
    {"diagonal neighbours", {45, 0, 45}, 0, 0, 0, false, false},
    {"within the slack", {40.5f, 0, 0}, 0, 0, 0, false, true},
    {"resting on it", {2, 40, -3}, 0, 0, 0, false, true},
    {"overlapping", {30, 5, 0}, 0, 0, 0, false, true},
    {"turned into the gap", {45, 0, 0}, 0.785f, 0, 0, false, true},
    {"closing in this step", {45, 0, 0}, 0, 6, 0, false, true},
    {"spheres past the mesh", {45, 0, 0}, 0, 0, 6, false, true},
    {"not a number", {45, 0, 0}, 0, 0, 0, true, true},
};

TEST(SimSectorTest, ThePairTestPartsBoxesStandingApartAndKeepsAllThatMayTouch) {
    for (const TPairCase& C : PairCases) {
        SCOPED_TRACE(C.Name);
        TDynamicsWorld W;
        const PTetraRBD A = W.AddBoxAt({0, 100, 0});
        TA4x3f Place = IdentityMat4x3;
        const float Cs = std::cos(C.TurnY), Sn = std::sin(C.TurnY);
        Place[0] = {Cs, 0, -Sn};
        Place[2] = {Sn, 0, Cs};
        Place[3] = {C.Offset[0], 100 + C.Offset[1], C.Offset[2]};
        const PTetraRBD B = W.AddBox(Place);
        ASSERT_TRUE(A && B);
        if (C.SphereOut > 0) {
            std::vector<TSphere> Sp = BoxSpheres(20, 5);
            Sp.push_back({{-20 - C.SphereOut + 5, 0, 0}, 5});
            ASSERT_TRUE(B->SetColSpheres(Sp));
        }
        if (C.MovedToward > 0) {
            // Where it stood as the step began: farther along +x.
            B->PrvMat = B->OutMat;
            B->PrvMat[3][0] += C.MovedToward;
        }
        if (C.NotANumber) {
            for (TA3f& P : B->CrPoint) P[0] = NAN;
            B->UpdateBounds();
        }
        EXPECT_EQ(BodiesMayTouch(*A, *B), C.Meet);
        EXPECT_EQ(BodiesMayTouch(*B, *A), C.Meet) << "both ways alike";
    }
}

// Two overlapping bodies of one tree whose collision bits share nothing: plain bodies always meet;
// two parts of a character's body meet only while both keep the self-collision bit; bodies of
// different trees ignore it. Both steps find the same.
TEST(SimSectorTest, BodyPartsOfOneBodyMeetOnlyWithTheSelfCollisionBit) {
    constexpr uint32_t Part = PCF_BodyPartKind, Self = PCF_SelfCollide;
    struct {
        const char* Name;
        uint32_t FlagsA, FlagsB;
        bool OneTree, Meet;
    } Cases[] = {
        {"plain bodies of one tree", 0, 0, true, true},
        {"two parts, both self-colliding", Part | Self, Part | Self, true, true},
        {"two parts, one without the bit", Part | Self, Part, true, false},
        {"two parts, neither with the bit", Part, Part, true, false},
        {"a part without the bit and a plain body of its tree", Part, 0, true, true},
        {"parts of two bodies, neither with the bit", Part, Part, false, true},
    };
    for (bool Gridded : {false, true})
        for (const auto& C : Cases) {
            TSectorScene S(Gridded);
            PTetraRBD A = S.Add({100, 0, 100}), B = S.Add({130, 0, 100});
            A->PCFlags |= C.FlagsA;
            B->PCFlags |= C.FlagsB;
            A->ColBits = 0x1;
            B->ColBits = 0x2;
            A->GColBits = B->GColBits = 0;
            if (C.OneTree) B->RootRB = A;
            int Calls = 0;
            S.Sect.OnSolvePair = [&](TTetraRBD&, TTetraRBD&) { ++Calls; };
            S.Step();
            EXPECT_EQ(Calls, C.Meet ? 1 : 0) << C.Name << (Gridded ? ", gridded" : "");
        }
}

// -------------------------------------------------------------------------------------------------
// Effects
// -------------------------------------------------------------------------------------------------

struct TCountingEffect : TPhysEffect {
    explicit TCountingEffect(int* Count) : Applied(Count) {}
    void Apply(TTetraRBD&) override { ++*Applied; }
    int* Applied;
};

TEST(SimSectorTest, AnEffectWhoseLifeEndsIsFreedAndNotApplied) {
    TSectorScene S(false);
    S.Add({0, 0, 0});
    int Ending = 0, Lasting = 0;
    auto E1 = std::make_unique<TCountingEffect>(&Ending);
    E1->Life = 1;
    E1->RExt = 100;
    auto E2 = std::make_unique<TCountingEffect>(&Lasting);
    E2->Life = 5;
    E2->RExt = 100;
    S.Sect.AddEffect(std::move(E1));
    S.Sect.AddEffect(std::move(E2));
    S.Step();
    EXPECT_EQ(Ending, 0);
    EXPECT_EQ(Lasting, 1) << "the effect moved into the freed place is stepped in the same step";
    EXPECT_EQ(S.Sect.Effect.size(), 1u);
}

// -------------------------------------------------------------------------------------------------
// The grid
// -------------------------------------------------------------------------------------------------

TEST(SimSectorTest, BodiesLeavingTheGridAreParkedAndReportedOnce) {
    ClearCaught();
    TSectorScene S(true, {6, 6});   // inner cells 1..4: x and z from -1200 to 1200
    PTetraRBD In = S.Add({0, 0, 0});
    // In the grid's border column: its 3 x 3 cells would reach before the first cell.
    PTetraRBD Edge = S.Add({-1500, 0, -900});
    EXPECT_EQ(Edge->GrdLoc, 6 + 1);
    PTetraRBD A = S.Add({1150, 0, 0}), B = S.Add({0, 0, -1150});
    for (PTetraRBD P : {A, B}) {
        // Moving out fast: the next step takes them past the edge.
        for (auto& Pt : P->PrPoint) Pt[P == A ? 0 : 2] += P == A ? -200.0f : 200.0f;
    }
    const TA4x3f Old = A->PrPoint;
    S.Step();
    EXPECT_EQ(In->GrdLoc, 3 + 3 * 6);
    for (PTetraRBD P : {A, B}) EXPECT_EQ(P->GrdLoc, 6 + 1) << "the fallback cell";
    EXPECT_EQ(A->CrPoint, A->PrPoint);
    EXPECT_NEAR(A->CrPoint[0][0], Old[0][0], 1e-3f) << "back to its old points";
    S.Step();
    int Reports = 0;
    for (const TCaught& C : CaughtSoFar()) Reports += C.Text.starts_with("Object position overflow: ");
    EXPECT_EQ(Reports, 1) << "once per process, for two bodies over two steps";
}

TEST(SimSectorTest, AMeshSpanningCellsIsFiledInItsBoxAndARingAround) {
    TSectorScene S(true, {20, 20});
    TMesh* M = S.World.AddMesh(BoxSoup({-500, -0.5f, -500}, {500, 0.5f, 500}));
    ASSERT_NE(M, nullptr);
    M->ObjFlag |= OF_CollisionMesh;
    S.Sect.AppendNode(M);
    ASSERT_EQ(S.Sect.EnvGeom.size(), 1u);
    EXPECT_TRUE(M->EColBits & ECB_MultiCell);
    EXPECT_TRUE(M->EColBits & ECB_Floor) << "a flat mesh is a floor";
    // x and z from round(-500 / 600) + 10 = 9 to round(500 / 600) + 10 = 11, and the ring: 8..12.
    EXPECT_EQ(M->GrdEntrs, 25);
    for (int Z = 0; Z < 20; ++Z)
        for (int X = 0; X < 20; ++X) {
            int Found = 0;
            for (TGridEntry* E = S.Grid.Env[size_t(X + Z * 20)]; E; E = E->GrdNxt) Found += E->Mesh == M;
            EXPECT_EQ(Found, X >= 8 && X <= 12 && Z >= 8 && Z <= 12 ? 1 : 0) << X << "," << Z;
        }
    S.Sect.RemoveNodesBySect(nullptr);   // the mesh node has no sector: dropped
    EXPECT_TRUE(S.Sect.EnvGeom.empty());
    for (TGridEntry* E : S.Grid.Env) EXPECT_EQ(E, nullptr);
    EXPECT_FALSE(M->SimInUse());
}

TEST(SimSectorTest, AGriddedSectorWithoutCellsStepsUngridded) {
    TSectorScene S(true, {0, 0});
    EXPECT_FALSE(S.Sect.Gridded());
    PTetraRBD B = S.Add({0, 100, 0});
    const float Y = B->CrPoint[0][1];
    S.Step();
    S.Step();
    EXPECT_LT(B->CrPoint[0][1], Y) << "it falls";
}

// -------------------------------------------------------------------------------------------------
// Requests
// -------------------------------------------------------------------------------------------------

// One scene with a simulation, its scene sector holding two bodies; each case moves the first
// body's node and sends one request.
TEST(SimSectorTest, RequestsDropWhatTheyName) {
    struct TCase {
        const char* Name;
        int Where;       // 0 world sector, 1 temporary sector, 2 another sector
        uint32_t Bit;    // sent through TSimSector::Request; 0: the simulation's removal event
    };
    const TCase Cases[] = {
        {"world sector", 0, 0},
        {"temporary sector", 1, SR_DropTemp},
        {"left the sector", 2, SR_DropLeft},
    };
    for (const TCase& C : Cases) {
        TScene Scene;
        Scene.TempSect = std::make_unique<TSector>();
        TSector Other;
        TDynamicsWorld W;
        auto* Sim = new TSimulation(Scene, 0);
        Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
        TSimSector& S0 = *Sim->SimSector.at(0);
        PTetraRBD A = W.AddBoxAt({0, 0, 0}), B = W.AddBoxAt({200, 0, 0});
        for (PTetraRBD P : {A, B}) {
            P->CObj->Sector = &Scene;
            S0.AddBody(*P);
        }
        EXPECT_TRUE(A->CObj->SimInUse());
        A->CObj->Sector = C.Where == 0 ? WorldSector : C.Where == 1 ? Scene.TempSect.get() : &Other;
        if (C.Bit == SR_DropLeft) Scene.OnRemoveSectNodes();
        else if (C.Bit) S0.Request(C.Bit);
        else Sim->RemoveNodes(WorldSector);
        Sim->ApplySectorRequests();
        ASSERT_EQ(S0.RBD.size(), 1u) << C.Name;
        EXPECT_EQ(S0.RBD[0], B) << C.Name;
        EXPECT_EQ(B->ColHandle.I, 0) << C.Name;
        EXPECT_FALSE(A->CObj->SimInUse()) << C.Name;
        EXPECT_TRUE(B->CObj->SimInUse()) << C.Name;
        EXPECT_EQ(S0.PendingRequests(), 0u) << C.Name;
    }
}

TEST(SimSectorTest, ClearingTheSceneResetsSectorZeroAndDeletingASectorRemovesIt) {
    TScene Scene;
    auto* Sim = new TSimulation(Scene, 0);
    Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
    TSector Other;
    TSimSector* S1 = Sim->AddSector(Other);
    ASSERT_NE(S1, nullptr);
    ASSERT_EQ(Sim->SimSector.size(), 2u);
    TDynamicsWorld W;
    PTetraRBD A = W.AddBoxAt({0, 0, 0});
    A->CObj->Sector = &Scene;
    Sim->SimSector[0]->AddBody(*A);
    // Queued nodes of a cleared scene never join.
    PTetraRBD Q = W.AddBoxAt({300, 0, 0});
    const P3DNode QN = Q->CObj;
    Sim->SimSector[0]->QueueAppendNodes(std::span<const P3DNode>(&QN, 1));
    EXPECT_TRUE(QN->SimInUse());
    Sim->RemoveNodes(&Scene);
    Sim->ApplySectorRequests();
    ASSERT_EQ(Sim->SimSector.size(), 2u);
    EXPECT_TRUE(Sim->SimSector[0]->RBD.empty());
    EXPECT_FALSE(A->CObj->SimInUse());
    EXPECT_FALSE(QN->SimInUse());
    EXPECT_TRUE(Other.SimInUse()) << "a deleted sector waits for the thread";
    Sim->RemoveNodes(&Other);
    EXPECT_TRUE(Other.SimInUse());
    Sim->ApplySectorRequests();
    ASSERT_EQ(Sim->SimSector.size(), 1u);
    EXPECT_FALSE(Other.SimInUse());
    EXPECT_EQ(Sim->SimSector[0], Scene.PhysObj.get());
}

TEST(SimSectorTest, QueuedNodesJoinOnTheNextRequestPass) {
    TScene Scene;
    auto* Sim = new TSimulation(Scene, 0);
    Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
    TDynamicsWorld W;
    std::vector<P3DNode> Nodes;
    for (int I = 0; I < 3; ++I) Nodes.push_back(W.AddBoxAt({float(I) * 100, 0, 0})->CObj);
    Scene.OnAppendSectNodes(Nodes);
    EXPECT_TRUE(Sim->SimSector[0]->PendingRequests() & SR_Append);
    EXPECT_TRUE(Sim->SimSector[0]->RBD.empty());
    Sim->ApplySectorRequests();
    ASSERT_EQ(Sim->SimSector[0]->RBD.size(), 3u);
    for (int I = 0; I < 3; ++I) EXPECT_EQ(Sim->SimSector[0]->RBD[size_t(I)]->CObj, Nodes[size_t(I)]);
    EXPECT_EQ(Sim->SimSector[0]->QueuedNodes(), 0u);
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Hierarchies
// -------------------------------------------------------------------------------------------------

namespace {

TEST(SimSectorTest, AnAttachedPartJoinsItsParentsHierarchy) {
    TDynamicsWorld W;
    PTetraRBD Root = W.AddBoxAt({0, 0, 0}), Parent = W.AddBoxAt({0, 60, 0}), Part = W.AddBoxAt({0, 120, 0});
    // The part's node already hangs below the parent's node (no re-parenting needed).
    auto Owned = std::move(W.Nodes.back());
    W.Nodes.pop_back();
    Parent->CObj->AddChild(std::move(Owned));
    Root->AddLinkedChild(Parent);
    Root->ColBits = 0x6;
    Parent->ColBits = 0x6;
    AttachMotilePart(*Part, *Parent);
    EXPECT_EQ(Part->ParentRB, Parent);
    EXPECT_EQ(Part->RootRB, Root);
    EXPECT_EQ(Part->ColBits, 0x6u);
    ASSERT_EQ(Part->Link.size(), 1u);
    EXPECT_EQ(Part->Link[0].RBody, Parent);
    EXPECT_EQ(std::count(Parent->LinkRBD.begin(), Parent->LinkRBD.end(), Part), 1);
    EXPECT_EQ(Part->CObj->Parent, Parent->CObj);

    // Collisions back on and suspension lifted through the whole tree.
    for (PTetraRBD B : {Root, Parent, Part}) B->PCState |= PS_NoCollisions | PS_Suspended;
    EnableLinkedCollisions(*Root);
    for (PTetraRBD B : {Root, Parent, Part}) EXPECT_FALSE(B->PCState & PS_NoCollisions);
    ResumeNodePhysics(*Parent->CObj);
    EXPECT_TRUE(Root->PCState & PS_Suspended) << "not below the node";
    EXPECT_FALSE(Parent->PCState & PS_Suspended);
    EXPECT_FALSE(Part->PCState & PS_Suspended);
    SetRootRBTree(*Parent, Parent);
    EXPECT_EQ(Part->RootRB, Parent);
    EXPECT_EQ(Root->RootRB, Root);
}

} // namespace

namespace {

// A grid rebuilt at a new size, or shifted, files everything again: every cell holds exactly what
// lies there, and a mesh taken out afterwards leaves no entry behind.
TEST(SimSectorTest, RebuiltAndShiftedGridsFileEverythingAgain) {
    for (int Mode = 0; Mode < 2; ++Mode) {
        TScene Scene;
        Scene.ObjFlag |= OF_GridSector;
        Scene.GridExt = {20, 20};
        auto* Sim = new TSimulation(Scene, 0);
        Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
        TDynamicsWorld W;
        PTetraRBD B = W.AddBoxAt({700, 0, 100});
        B->CObj->WCnt = {700, 0, 100};
        B->CObj->Sector = &Scene;
        TMesh* M = W.AddMesh(BoxSoup({-100, -0.5f, -100}, {100, 0.5f, 100}));
        M->ObjFlag |= OF_CollisionMesh;
        M->Sector = &Scene;
        const std::vector<P3DNode> Nodes{B->CObj, M};
        Scene.OnAppendSectNodes(Nodes);
        Sim->ApplySectorRequests();
        if (Mode == 0) {
            Scene.GridExt = {30, 24};
            Sim->RequestGridRebuild();
        } else {
            Sim->RequestGridShift(1, 0);
        }
        Sim->ApplySectorRequests();
        const TSimGrid& G = Sim->Grid;
        const int X = G.Ext[0];
        EXPECT_EQ(G.Cells(), Mode == 0 ? 30 * 24 : 400);
        int Bodies = 0, Entries = 0;
        for (int C = 0; C < G.Cells(); ++C) {
            for (PPhysicsController P = G.RBD[size_t(C)]; P; P = P->GrdNxt) {
                ++Bodies;
                EXPECT_EQ(C, (1 + G.Cnt[0]) + (0 + G.Cnt[1]) * X) << Mode;
            }
            for (TGridEntry* E = G.Env[size_t(C)]; E; E = E->GrdNxt) {
                ++Entries;
                EXPECT_EQ(C, G.Cnt[0] + G.Cnt[1] * X) << Mode;
            }
        }
        EXPECT_EQ(Bodies, 1) << Mode;
        EXPECT_EQ(Entries, 1) << Mode;
        M->Sector = WorldSector;
        Sim->RemoveNodes(WorldSector);
        Sim->ApplySectorRequests();
        for (TGridEntry* E : G.Env) EXPECT_EQ(E, nullptr) << Mode;
    }
}

} // namespace

namespace {

// -------------------------------------------------------------------------------------------------
// Joining twice
// -------------------------------------------------------------------------------------------------

// How often List holds X.
template <class T> size_t Held(const std::vector<T*>& List, const T* X) { return size_t(std::count(List.begin(), List.end(), X)); }

// The bodies filed in the cell of B, walked at most Bound entries (a body filed twice links to itself).
size_t FiledInItsCell(const TSimGrid& Grid, const TTetraRBD& B, size_t Bound = 64) {
    if (B.GrdLoc < 0 || B.GrdLoc >= Grid.Cells()) return 0;
    size_t Seen = 0, Walked = 0;
    for (PPhysicsController C = Grid.RBD[size_t(B.GrdLoc)]; C && Walked < Bound; C = C->GrdNxt, ++Walked) Seen += C == &B;
    return Seen;
}

// A game scene is simulated after its content was read: the simulation takes the scene's children
// as it binds the scene, and the same nodes come again as the content is appended. Each body (a
// body read from content, set up as it joins; one set up already; a linked child below a body) and
// each collision mesh joins its sector once, and is filed in one cell once: a body on the list
// twice was stepped and collided twice a step, and filed twice it linked to itself in its cell.
TEST(SimSectorTest, NodesQueuedTwiceJoinTheSectorOnce) {
    for (bool Gridded : {false, true}) {
        SCOPED_TRACE(Gridded ? "gridded" : "ungridded");
        TScene Scene;
        if (Gridded) {
            Scene.ObjFlag |= OF_GridSector;
            Scene.GridExt = {20, 20};
        }
        TDynamicsWorld W;
        auto Own = [&](PTetraRBD B) {
            auto It = std::find_if(W.Nodes.begin(), W.Nodes.end(), [&](const auto& N) { return N.get() == B->CObj; });
            auto Node = std::move(*It);
            W.Nodes.erase(It);
            return Node;
        };
        // Set up already (as a body taken over from elsewhere), and a fresh one as content reads it.
        PTetraRBD Ready = W.AddBoxAt({0, 100, 0});
        auto FreshNode = MakeSoupMesh(BoxSoup({-20, -20, -20}, {20, 20, 20}));
        FreshNode->LclMat[3] = {200, 100, 0};
        auto FreshBody = std::make_unique<TTetraRBD>();
        FreshBody->IDPoint = CubeTetra(16);
        FreshBody->IMass = 1;
        const PTetraRBD Fresh = TTetraRBD::Attach(FreshNode.get(), std::move(FreshBody));
        Fresh->SetColSpheres(BoxSpheres(20, 5));
        // A fresh child below the fresh body: it joins with its parent's tree.
        auto ChildNode = MakeSoupMesh(BoxSoup({-20, -20, -20}, {20, 20, 20}));
        ChildNode->LclMat[3] = {0, 60, 0};
        auto ChildBody = std::make_unique<TTetraRBD>();
        ChildBody->IDPoint = CubeTetra(16);
        ChildBody->IMass = 1;
        const PTetraRBD Child = TTetraRBD::Attach(ChildNode.get(), std::move(ChildBody));
        Child->SetColSpheres(BoxSpheres(20, 5));
        FreshNode->AddChild(std::move(ChildNode));
        auto Floor = MakeSoupMesh(BoxSoup({-500, -10, -500}, {500, 0, 500}));
        Floor->ObjFlag |= OF_CollisionMesh;
        const TMesh* FloorMesh = Floor.get();
        std::vector<P3DNode> Content{Scene.AddChild(Own(Ready)), Scene.AddChild(std::move(FreshNode)),
                                     Scene.AddChild(std::move(Floor))};
        Scene.Updatematrices();

        auto* Sim = new TSimulation(Scene, 0);
        Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
        TSimSector& S = *Sim->SimSector.at(0);
        ASSERT_EQ(S.Gridded(), Gridded);
        Scene.AppendContent(Content);
        Sim->ApplySectorRequests();

        ASSERT_TRUE(Fresh->PCState & PS_Initialised);
        ASSERT_EQ(Child->ParentRB, Fresh);
        for (PTetraRBD B : {Ready, Fresh, Child}) {
            // Asserted: a body filed twice in a cell would hang the step below.
            ASSERT_EQ(Held(S.RBD, B), 1u) << BodyName(*B);
            EXPECT_EQ(S.RBD.at(B->ColHandle.I), B) << BodyName(*B);
            if (Gridded) ASSERT_EQ(FiledInItsCell(*S.Grid, *B), 1u) << BodyName(*B);
        }
        EXPECT_EQ(S.RBD.size(), 3u);
        ASSERT_EQ(Held(S.EnvGeom, FloorMesh), 1u);
        EXPECT_EQ(Fresh->LinkRBD, std::vector<PTetraRBD>{Child}) << "the tree set up once";

        // Stepped, each is drawn once.
        for (int I = 0; I < 2; ++I) Sim->Step(Sim->SimTime.load(), nullptr);
        for (PTetraRBD B : {Ready, Fresh, Child})
            EXPECT_EQ(std::count_if(S.Drawn.begin(), S.Drawn.end(), [&](const TSimSector::TDrawn& D) { return D.C == B; }), 1)
                << BodyName(*B);
    }
}

} // namespace
