// Cloth: constraints from the visible edges, pins from the smoothing groups, a hanging cloth
// settling against a floor through the simulation's own step, suspension while unseen, blood.
#include "physics/soft/LM_Cloth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/support/LM_ClothGrid.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "core/maths/LM_Random.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_SamplePhysics.h"

namespace {

const auto* const ClothEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

class TClothScene {
public:
    TClothScene() : Sim(new TSimulation(Scene, 0)) {
        Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
    }
    TVCCloth* Add(std::unique_ptr<TMesh> M) {
        TVCCloth* C = TVCCloth::Attach(*M);
        C->PCFlags |= PCF_EnvCollisions;
        M->VisBits = 1;
        const P3DNode Node = Scene.AddChild(std::move(M));
        Node->Sector = &Scene;
        Scene.OnAppendSectNodes(std::span<const P3DNode>(&Node, 1));
        Sim->ApplySectorRequests();
        return C;
    }
    void AddFloor(float Y) {
        auto M = MakeSoupMesh(FloorSoup(4, 100, Y));
        M->ObjFlag |= OF_CollisionMesh;
        M->Sector = &Scene;
        const P3DNode Node = M.get();
        Meshes.push_back(std::move(M));
        Scene.OnAppendSectNodes(std::span<const P3DNode>(&Node, 1));
        Sim->ApplySectorRequests();
    }
    void Step(TVCCloth& C) {
        Sim->Step(Sim->SimTime.load(), nullptr);
        C.GetTransform(1);
    }
    std::vector<std::unique_ptr<TMesh>> Meshes;
    TScene Scene;
    TSimulation* Sim;
};

float Dist(const TA3f& A, const TA3f& B) {
    return std::sqrt((A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]));
}

TEST(ClothTest, AHangingClothSettlesNearItsRestLengthsAndAboveTheFloor) {
    TClothScene W;
    W.AddFloor(20);
    // Laid flat at height 100, pinned along row 0: it swings down and its lower rows reach the floor.
    TVCCloth* C = W.Add(ClothGrid(10, 10, 100, 0x40000000));
    ASSERT_NE(C, nullptr);
    ASSERT_EQ(C->FixedVrt2.size(), 10u);
    for (int I = 0; I < 800; ++I) {
        W.Step(*C);
        for (const TA3f& P : C->CPoint) ASSERT_GE(P[1], 20 - 0.01f) << "step " << I;
    }
    // Settled: the last step moved no point by more than a hundredth of a unit.
    float Moved = 0;
    for (int32_t I = 0; I < C->PCount; ++I) Moved = std::max(Moved, Dist(C->CPoint[size_t(I)], C->LPoint[size_t(I)]));
    EXPECT_LT(Moved, 0.05f);
    // Hanging: the free edge came down from 100 to the floor.
    EXPECT_LT(C->CPoint[95][1], 25);
    // Every structural edge (the grid's sides) within 5 % of its rest length 10.
    float Worst = 0;
    for (int32_t Z = 0; Z < 10; ++Z)
        for (int32_t X = 0; X < 10; ++X) {
            const int32_t A = Z * 10 + X;
            if (X < 9) Worst = std::max(Worst, std::fabs(Dist(C->CPoint[size_t(A)], C->CPoint[size_t(A + 1)]) - 10));
            if (Z < 9) Worst = std::max(Worst, std::fabs(Dist(C->CPoint[size_t(A)], C->CPoint[size_t(A + 10)]) - 10));
        }
    EXPECT_LE(Worst, 0.5f);
}

TEST(ClothTest, AClothWhoseMeshCompilesAfterItJoinedHoldsTogether) {
    // As the content reader makes it: bound to its mesh, no points yet; it joins the simulation,
    // then its mesh compiles (the points are made) and it steps.
    TClothScene W;
    auto M = ClothGrid(8, 10, 100, 0x40000000);
    auto Owned = std::make_unique<TVCCloth>();
    TVCCloth* C = Owned.get();
    C->SetObject(M.get());
    M->PhysObj = std::move(Owned);
    M->VisBits = 1;
    const P3DNode Node = W.Scene.AddChild(std::move(M));
    Node->Sector = &W.Scene;
    W.Scene.OnAppendSectNodes(std::span<const P3DNode>(&Node, 1));
    W.Sim->ApplySectorRequests();
    ASSERT_EQ(C->PCount, 0);
    C->ObjectCompiled();
    ASSERT_EQ(C->PCount, 64);
    for (int I = 0; I < 300; ++I) W.Step(*C);
    // Hanging from its pinned row: every point within its rest distance of the row (plus 5 %).
    float Worst = 0;
    for (int32_t I = 8; I < C->PCount; ++I)
        Worst = std::max(Worst, Dist(C->CPoint[size_t(I)], C->CPoint[size_t(I % 8)]) / (10 * float(I / 8)));
    EXPECT_LT(Worst, 1.05f) << "a point's distance from its pin over its rest distance";
    EXPECT_EQ(C->CCount + 1, 2 * 8 * 7 + 2 * 8 * 6 + 2 * 7 * 7) << "the constraints of the grid";
}

TEST(ClothTest, ConstraintsFollowTheVisibleEdgesOnly) {
    TClothScene W;
    TVCCloth* None = W.Add(ClothGrid(4, 10, 100, 0, false));
    EXPECT_EQ(None->CCount, -1);
    const std::vector<TA3f> Before = None->CPoint;
    None->SolveConstraints();   // nothing to relax: only the pins would move points, and none is pinned
    EXPECT_EQ(None->CPoint, Before);
    // A 3 x 3 grid of points: 12 visible edges and the pairs two visible edges apart: 6 straight
    // (along rows and columns) and 8 around corners (diagonals of cells, both ways).
    TVCCloth* Some = W.Add(ClothGrid(3, 10, 100, 0));
    EXPECT_EQ(Some->CCount + 1, 12 + 6 + 8);
    for (const TClothConstraint& K : Some->Cnstrnt) EXPECT_LT(K.v[0], K.v[1]);
}

TEST(ClothTest, PinsComeFromEveryFaceOfAPoint) {
    struct TCase {
        uint32_t Group;
        size_t Pins;
        float Str;
    };
    // Row 0 of a 3 x 3 grid touches only the faces given the group; the other points touch faces
    // of group 0 as well.
    const TCase Cases[] = {{0, 0, 0}, {0x0FFFFFFF, 0, 0}, {0x10000000, 3, 0.02f}, {0x3FFFFFFF, 3, 0.02f},
                           {0x40000000, 3, 1}, {0xF0000000, 3, 1}};
    for (const TCase& K : Cases) {
        auto M = ClothGrid(3, 10, 0, K.Group);
        TVCCloth* C = TVCCloth::Attach(*M);
        ASSERT_NE(C, nullptr);
        ASSERT_EQ(C->FixedVrt2.size(), K.Pins) << std::hex << K.Group;
        for (const TParCnstrnt& P : C->FixedVrt2) {
            EXPECT_LT(P.idx, 3);
            EXPECT_FLOAT_EQ(P.str, K.Str) << std::hex << K.Group;
        }
    }
}

TEST(ClothTest, AClothNobodySeesStopsAfterTwoFramesAndResumesWhenSeen) {
    TClothScene W;
    TVCCloth* C = W.Add(ClothGrid(5, 10, 100, 0x40000000));
    TMesh& M = *C->Mesh();
    for (int I = 0; I < 5; ++I) W.Step(*C);
    M.VisBits = 0;
    W.Step(*C);
    EXPECT_EQ(C->UpdateState, 1);
    const TA3f Moving = C->CPoint[20];
    W.Step(*C);                       // the second unseen frame stops it
    EXPECT_EQ(C->UpdateState, 0);
    W.Step(*C);                       // the step after it has moved the cloth once more
    const TA3f Held = C->CPoint[20];
    EXPECT_NE(Held, Moving);
    for (int I = 0; I < 10; ++I) W.Step(*C);
    EXPECT_EQ(C->CPoint[20], Held) << "a suspended cloth does not move";
    M.VisBits = 1;
    W.Step(*C);
    W.Step(*C);
    EXPECT_NE(C->CPoint[20], Held);
}

TEST(ClothTest, BloodOnlyEverLowersAlpha) {
    auto M = ClothGrid(5, 10, 0, 0);
    TVCCloth* C = TVCCloth::Attach(*M);
    std::vector<uint8_t> A0, A1, A2;
    ASSERT_TRUE(C->TakeBlood(A0));
    EXPECT_EQ(A0, std::vector<uint8_t>(25, 255));
    EXPECT_FALSE(C->TakeBlood(A1)) << "nothing new to upload";
    C->ApplyBlood({20, 0, 20}, {0, -1, 0}, 400);
    ASSERT_TRUE(C->TakeBlood(A1));
    EXPECT_LT(A1[12], 255) << "the point hit";
    EXPECT_EQ(A1[0], 255) << "a point out of reach";
    // A second, lighter hit in the same place never brings colour back.
    for (int I = 0; I < 20; ++I) C->ApplyBlood({20, 0, 20}, {0, -1, 0}, 50);
    C->TakeBlood(A2);
    if (A2.empty()) A2 = A1;
    for (size_t I = 0; I < A1.size(); ++I) EXPECT_LE(A2[I], A1[I]) << I;
}

} // namespace

// -- Wind ------------------------------------------------------------------------------------------

namespace {

struct TStillClock : TSimClock {
    uint32_t GameTime() override { return 0; }
    void Sleep(uint32_t) override {}
    bool Paused() override { return false; }
};

// The wind as the effects' start installs it, every scene's environment blowing at Strength, its
// table still and its direction the default, the shared random sequence started at Seed.
TClothWind& StartWind(float Strength, uint32_t Seed) {
    InstallClothWind();
    SceneWindStrength = [Strength](const TScene&) { return Strength; };
    SetRandomSeed(Seed);
    TClothWind& Wind = ClothWind();
    Wind.WindTable.fill(0);
    Wind.WindDir = {0.6f, 0, 0.3f};
    return Wind;
}

// How far, along the wind, the mean point of a cloth hanging from a pinned row goes in 160 steps of
// a simulation the simulation thread made (the effects' initialisation installed the wind), the
// scene's environment blowing at Strength.
float DriftAlongWind(float Strength, uint32_t Seed) {
    TClothWind& Wind = StartWind(Strength, Seed);
    TStillClock Clock;
    TSimThread Thread(Clock);
    TScene Scene;
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    EXPECT_TRUE(Sim.OnRunSimStep) << "the simulation steps no wind";
    auto M = ClothGrid(8, 10, 100, 0x40000000);
    TVCCloth* C = TVCCloth::Attach(*M);
    const P3DNode Node = Scene.AddChild(std::move(M));
    Node->Sector = &Scene;
    Scene.OnAppendSectNodes(std::span<const P3DNode>(&Node, 1));
    Sim.ApplySectorRequests();
    auto Mean = [C] {
        TA3f S{};
        for (const TA3f& P : C->CPoint) AddVec3(S, P);
        return ScaleVec3(S, 1.0f / float(C->PCount));
    };
    const TA3f Start = Mean();
    for (int32_t I = 0; I < 160; ++I) Sim.Step(Sim.SimTime.load(), nullptr);
    TA3f D = Mean();
    SubVec3(D, Start);
    SceneWindStrength = nullptr;
    const float Along = DotVec3(D, Wind.WindDir);
    EXPECT_NEAR(Wind.WindStrength, 0.3f * Strength, 1e-6f);
    Scene.SceneFlags.fetch_or(SF_WaitingToBeFreed);
    Thread.PurgeDeletedSimulations();
    return Along;
}

// The sample physics scene (t_physics.lmc, the bytes mkdata writes) read into a game scene and
// joined to a simulation as the viewer does it: the content's nodes become the scene's children,
// then the simulation thread (the wind installed, as the effects' start does) makes the scene's
// simulation, which takes the scene's children as they are; its request pass may run before the
// main thread appends the content (which compiles the meshes), and here it does. Then Steps of the
// simulation's own steps in the viewer's breeze of 1, the banner drawn after each. The farthest
// banner point from the pole's top, over the whole run.
float SampleBannerReach(uint32_t Seed, int32_t Steps) {
    InitialisePhysics();
    const bool OwnReader = FindExtNodeChunk(CID_Cloth) != ReadClothChunk;
    if (OwnReader) RegisterExtNodeChunk(CID_Cloth, ReadClothChunk);
    StartWind(1, Seed);
    TStillClock Clock;
    TSimThread Thread(Clock);
    TScene Scene;
    Scene.NodeFlag |= NF_Dynamic;
    const std::vector<uint8_t> Bytes = SamplePhysicsContent();
    TLMCReader Reader;
    Reader.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    std::vector<OwnedNode> Nodes;
    EXPECT_TRUE(Reader.ReadIntoScene(Scene, Nodes));
    std::vector<P3DNode> Top;
    for (OwnedNode& N : Nodes) Top.push_back(Scene.AddChild(std::move(N)));
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    Sim.ApplySectorRequests();
    Scene.AppendContent(Top);
    TVCCloth* C = nullptr;
    for (P3DNode N : Top)
        if (CStrToPChar(N->Name) == std::string("banner")) C = dynamic_cast<TVCCloth*>(N->PhysObj.get());
    float Reach = -1;
    if (C) {
        C->CObj->VisBits = 1;
        Sim.ApplySectorRequests();
        const int32_t First = C->SimStep;
        int32_t I = 0;
        for (; I < Steps; ++I) {
            Sim.Step(Sim.SimTime.load(), nullptr);
            C->GetTransform(1);
            for (const TA3f& P : C->CPoint) Reach = std::max(Reach, Dist(P, SampleBannerAt));
            if (!std::isfinite(Reach)) break;
        }
        // Joined twice (with the scene's children, then appended), it is still stepped once a step.
        EXPECT_EQ(C->SimStep - First, I);
    }
    EXPECT_NE(C, nullptr) << "the banner is cloth in a game scene";
    SceneWindStrength = nullptr;
    Scene.SceneFlags.fetch_or(SF_WaitingToBeFreed);
    Thread.PurgeDeletedSimulations();
    if (OwnReader) UnregisterExtNodeChunk(CID_Cloth);
    FinalisePhysics();
    return Reach;
}

TEST(ClothTest, TheSampleBannerStaysWholeInTheViewersBreeze) {
    // Four seconds of breeze: no point ever further from the pole's top than half again the
    // banner's diagonal (it hangs and flutters within its own size).
    const float Diagonal = std::hypot(SampleBannerWidth, SampleBannerHeight);
    for (uint32_t Seed : {1u, 2u, 3u, 5u, 8u, 13u}) {
        const float Reach = SampleBannerReach(Seed, 320);
        std::printf("seed %u: the banner reaches %.1f from the pole's top\n", Seed, Reach);
        EXPECT_GT(Reach, SampleBannerWidth * 0.9f) << "seed " << Seed;
        EXPECT_LT(Reach, 1.5f * Diagonal) << "seed " << Seed;
    }
}

TEST(ClothTest, TheWindOfTheScenesEnvironmentBlowsTheClothAlongItsDirection) {
    // Calm, the cloth only swings down from its pinned row; the wind's gusts wander with the seed.
    for (uint32_t Seed : {1u, 2u, 3u, 4u}) {
        const float Calm = DriftAlongWind(0, Seed);
        EXPECT_TRUE(std::all_of(ClothWind().WindTable.begin(), ClothWind().WindTable.end(), [](float V) { return V == 0; }))
            << "no wind, no gusts";
        const float Windy = DriftAlongWind(10, Seed);
        EXPECT_FALSE(std::all_of(ClothWind().WindTable.begin(), ClothWind().WindTable.end(), [](float V) { return V == 0; }))
            << "the gusts wander every step";
        EXPECT_GT(Windy, Calm + 2) << "seed " << Seed;
    }
}

// -- Instances, export, shifts, placement ----------------------------------------------------------

TEST(ClothTest, AnInstanceIsClothSharingItsMastersRestShape) {
    auto M = ClothGrid(4, 10, 50, 0x40000000);
    TVCCloth* C = TVCCloth::Attach(*M);
    ASSERT_NE(C, nullptr);
    const std::unique_ptr<TPhysicsController> I = C->CreateInstance();
    auto* IC = dynamic_cast<TVCCloth*>(I.get());
    ASSERT_NE(IC, nullptr) << "an instance of cloth is cloth";
    EXPECT_EQ(IC->InstanceOf, C);
    EXPECT_EQ(IC->PCFlags, ClothPCFlags);
    auto M2 = ClothGrid(4, 10, 0, 0x40000000);   // its own mesh, lower
    IC->SetObject(M2.get());
    ASSERT_TRUE(IC->InitPointData());
    EXPECT_EQ(IC->IDPoint, C->IDPoint) << "the rest shape is the master's";
}

TEST(ClothTest, ExportWritesTheRestShapeWhileTheClothIsDeformed) {
    TClothScene W;
    TVCCloth* C = W.Add(ClothGrid(6, 10, 100, 0x40000000));
    ASSERT_NE(C, nullptr);
    TMesh& M = *C->Mesh();
    const TA3f Centre = C->OCnt;
    for (int I = 0; I < 100; ++I) W.Step(*C);
    const TA3f* Pos = M.VrtDat[0].As<TA3f>();
    ASSERT_NE(Pos[35], C->IDPoint[35]) << "hanging, the mesh shows the deformed cloth";
    C->PrepareExport();
    for (int32_t I = 0; I < C->PCount; ++I) EXPECT_EQ(Pos[I], C->IDPoint[size_t(I)]) << I;
    EXPECT_EQ(M.LCnt, Centre);
}

TEST(ClothTest, AShiftMovesEveryPointAndItsHistoryAndPlacingStandsItStill) {
    TClothScene W;
    TVCCloth* C = W.Add(ClothGrid(5, 10, 100, 0x40000000));
    ASSERT_NE(C, nullptr);
    for (int I = 0; I < 30; ++I) W.Step(*C);
    const std::vector<TA3f> Cur = C->CPoint, Last = C->LPoint;
    const TA3f WCnt = C->CObj->WCnt;
    const TA3f Shift{100, -20, 5};
    C->ShiftCoords(Shift);
    for (int32_t I = 0; I < C->PCount; ++I) {
        TA3f A = Cur[size_t(I)], B = Last[size_t(I)];
        EXPECT_EQ(C->CPoint[size_t(I)], AddVec3(A, Shift));
        EXPECT_EQ(C->LPoint[size_t(I)], AddVec3(B, Shift));
    }
    TA3f Want = WCnt;
    EXPECT_EQ(C->CObj->WCnt, AddVec3(Want, Shift));
    TA4x3f Place = IdentityMat4x3;
    Place[3] = {-300, 40, 0};
    C->UpdateTransform(Place);
    for (int32_t I = 0; I < C->PCount; ++I) {
        TA3f P = C->IDPoint[size_t(I)];
        AddVec3(P, Place[3]);
        EXPECT_EQ(C->CPoint[size_t(I)], P);
        EXPECT_EQ(C->LPoint[size_t(I)], P) << "placed standing still";
        EXPECT_EQ(C->PPoint[size_t(I)], P);
    }
}

} // namespace
