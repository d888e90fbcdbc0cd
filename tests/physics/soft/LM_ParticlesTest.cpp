// Particle systems: the derived parameters, the ring (wrapping, full, empty), emission, ageing,
// one-shot removal, collisions with level meshes, a linked system's distance cap on lives and the move
// into another sector, stepped by the simulation's own sector step.
#include "physics/soft/LM_Particles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"

namespace {

const auto* const ParticlesEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A scene with its simulation; systems and meshes join it the way the game's nodes do (the
// sector's append request) and every step is the simulation's, followed by the drawing pass.
class TParticleScene {
public:
    TParticleScene() : Sim(new TSimulation(Scene, 0)) {
        Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
    }
    // A system on a node of the scene at Pos, configured by D (and Setup before Configure).
    TParticleSystem* Add(const TParticleSysDescriptor& D, const TA3f& Pos, uint32_t Flags = 0,
                         const std::function<void(TParticleSystem&)>& Setup = {}) {
        auto N = std::make_unique<T3DNode>();
        N->WrlMat[3] = Pos;
        N->LclMat[3] = Pos;
        auto S = std::make_unique<TParticleSystem>();
        TParticleSystem* P = S.get();
        S->SetObject(N.get());
        S->PCFlags |= Flags;
        N->PhysObj = std::move(S);
        if (Setup) Setup(*P);
        P->Configure(D);
        const P3DNode Node = Scene.AddChild(std::move(N));
        Node->Sector = &Scene;
        Scene.OnAppendSectNodes(std::span<const P3DNode>(&Node, 1));
        Sim->ApplySectorRequests();
        return P;
    }
    TMesh* AddFloor(float Y) {
        auto M = MakeSoupMesh(FloorSoup(8, 400, Y));
        M->ObjFlag |= OF_CollisionMesh;
        M->Sector = &Scene;
        const P3DNode Node = M.get();
        Meshes.push_back(std::move(M));
        Scene.OnAppendSectNodes(std::span<const P3DNode>(&Node, 1));
        Sim->ApplySectorRequests();
        return Meshes.back().get();
    }
    void Step() {
        Sim->Step(Sim->SimTime.load(), nullptr);
        for (TSimObject* S : Sim->SimSector[0]->SBD) S->GetTransform(1);
    }

    std::vector<std::unique_ptr<TMesh>> Meshes;
    TScene Scene;
    TSimulation* Sim;
};

TParticleSysDescriptor Fountain() {
    TParticleSysDescriptor D;
    D.SpawnRate = 60;
    D.Lifetime = 0.75f;
    D.BaseSize = 4;
    D.BaseVelocity = 200;
    D.Drag = 0.5f;
    D.Growth = 1;
    D.Spray = 0.5f;
    D.Gravity = 1;
    D.Options = 1;
    return D;
}

// -- Derived parameters ----------------------------------------------------------------------------

TEST(ParticlesTest, ConfigureDerivesThePerStepParameters) {
    struct TCase {
        const char* What;
        int32_t Rate;
        float Lifetime, Drag, Growth, BaseSize;
        int32_t SystemMax;
        uint32_t Options;
        int32_t MaxPrtcls, PrtclLife;
        float PrtclDrag, PrtclRds, PrtclGrowth;
    };
    const TCase Cases[] = {
        {"derived ring", 60, 0.75f, 0.5f, 1, 4, 0, 0, 48, 60, std::pow(0.5f, 1 / 80.0f), 4, 1},
        {"drag 0 keeps all", 60, 0.75f, 0, 1, 4, 0, 0, 48, 60, 1, 4, 1},
        {"negative drag keeps all", 60, 0.75f, -2, 1, 4, 0, 0, 48, 60, 1, 4, 1},
        {"growth 0: no radius", 10, 1, 1, 0, 4, 0, 0, 13, 80, 1, 0, 0},
        {"growing quads", 10, 1, 1, 2, 3, 0, 1u << 28, 13, 80, 1, 6, 6},
        {"streaks widen the radius", 10, 1, 1, 2, 3, 0, 4u << 28, 13, 80, 1, 9, 2},
        {"given ring", 60, 0.75f, 1, 1, 4, 10, 0, 10, 60, 1, 4, 1},
        {"life 0", 10, 0, 1, 1, 4, 0, 0, 3, 0, 1, 4, 1},
        {"rate 0 never emits", 0, 2, 1, 1, 4, 0, 0, 3, 160, 1, 4, 1},
    };
    for (const TCase& C : Cases) {
        TParticleSysDescriptor D;
        D.SpawnRate = C.Rate;
        D.Lifetime = C.Lifetime;
        D.Drag = C.Drag;
        D.Growth = C.Growth;
        D.BaseSize = C.BaseSize;
        D.SystemMax = C.SystemMax;
        D.Options = C.Options;
        TParticleSystem S;
        S.Configure(D);
        EXPECT_EQ(S.MaxPrtcls, C.MaxPrtcls) << C.What;
        EXPECT_EQ(S.PrtclLife, C.PrtclLife) << C.What;
        EXPECT_FLOAT_EQ(S.PrtclDrag, C.PrtclDrag) << C.What;
        EXPECT_FLOAT_EQ(S.PrtclRds, C.PrtclRds) << C.What;
        EXPECT_FLOAT_EQ(S.PrtclGrowth, C.PrtclGrowth) << C.What;
    }
}

TEST(ParticlesTest, ARingBeyondTheLimitIsCut) {
    TParticleSysDescriptor D = Fountain();
    D.SystemMax = MaxParticleRing * 4;
    TParticleSystem S;
    S.Configure(D);
    EXPECT_EQ(S.MaxPrtcls, MaxParticleRing);
}

// A system that joins a simulation after another scene's simulation ran on this thread is drawn
// between its last two steps, not extrapolated by the other simulation's count of steps.
TEST(ParticlesTest, ASystemJoiningASimulationIsDrawnBetweenItsLastTwoStepsWhateverRanBefore) {
    {
        TParticleScene Earlier;
        Earlier.Add(Fountain(), {0, 0, 0});
        for (int32_t I = 0; I < 50; ++I) Earlier.Step();
    }
    TParticleScene W;
    TParticleSystem* P = W.Add(Fountain(), {0, 0, 0});
    for (int32_t I = 0; I < 5; ++I) W.Sim->Step(W.Sim->SimTime.load(), nullptr);
    // The frame half a step after the last one: the pass draws at the last step.
    W.Sim->UpdateTransforms(float(W.Sim->SimTime.load()) - float(W.Sim->SimTimeStep) / 2, 0);
    EXPECT_FLOAT_EQ(P->DrawLrp, 1);
}

// -- The ring ---------------------------------------------------------------------------------------

TEST(ParticlesTest, AFullRingRetiresItsOldestAndNeverLooksEmpty) {
    TParticleScene W;
    TParticleSysDescriptor D = Fountain();
    D.SpawnRate = 80;       // one particle a step
    D.Lifetime = 100;       // longer than the run: the ring fills and stays full
    D.SystemMax = 10;
    TParticleSystem* S = W.Add(D, {0, 100, 0});
    int32_t Least = 1 << 30;
    for (int I = 0; I < 200; ++I) {
        W.Step();
        if (I >= 20) Least = std::min(Least, S->LiveCount());
    }
    EXPECT_EQ(Least, S->MaxPrtcls) << "a full ring holds every slot but one";
    std::vector<TDrawnParticle> P;
    S->Snapshot(1, P);
    ASSERT_EQ(P.size(), size_t(S->MaxPrtcls));
    for (const TDrawnParticle& Q : P) EXPECT_GT(Q.Life, 0);
}

TEST(ParticlesTest, ParticlesAgeAndDieAndAnEmptyRingHasNoBounds) {
    TParticleScene W;
    TParticleSysDescriptor D = Fountain();
    D.Options |= PO_Timed;
    TParticleSystem* S = W.Add(D, {0, 100, 0});
    S->SpawnStopTime = 500;
    for (int I = 0; I < 20; ++I) W.Step();
    EXPECT_GT(S->LiveCount(), 10);
    EXPECT_GT(S->SOExt, 0);
    // Emission stopped at 500 ms; 60 steps later every particle has lived its 60 steps.
    for (int I = 0; I < 120; ++I) W.Step();
    EXPECT_EQ(S->LiveCount(), 0);
    EXPECT_EQ(S->SOExt, 0);
    EXPECT_EQ(S->SBExt, (TA3f{0, 0, 0}));
    EXPECT_EQ(S->NodeRemovals, 1) << "a timed system removes its empty node once";
}

TEST(ParticlesTest, LifeZeroParticlesNeverAgeAndEmissionStopsAtTheRingEnd) {
    TParticleScene W;
    TParticleSysDescriptor D = Fountain();
    D.Lifetime = 0;
    D.SpawnRate = 80;
    D.SystemMax = 30;
    TParticleSystem* S = W.Add(D, {0, 100, 0});
    for (int I = 0; I < 100; ++I) W.Step();
    EXPECT_FALSE(S->Spawning);
    EXPECT_EQ(S->Newest, S->MaxPrtcls);
    EXPECT_EQ(S->LiveCount(), S->MaxPrtcls);
    std::vector<TDrawnParticle> P;
    S->Snapshot(0, P);
    for (const TDrawnParticle& Q : P) EXPECT_EQ(Q.Life, 100);
}

TEST(ParticlesTest, ARateOfZeroEmitsNothing) {
    TParticleScene W;
    TParticleSysDescriptor D = Fountain();
    D.SpawnRate = 0;
    TParticleSystem* S = W.Add(D, {0, 100, 0});
    for (int I = 0; I < 50; ++I) W.Step();
    EXPECT_EQ(S->LiveCount(), 0);
    EXPECT_FALSE(S->Spawning);
}

TEST(ParticlesTest, AOneShotSystemRemovesItsNodeExactlyOnceWhenEmpty) {
    TParticleScene W;
    TParticleSysDescriptor D = Fountain();
    D.SpawnRate = 400;     // five a step: the ring of 24 wraps in the fifth step
    D.Lifetime = 0.5f;
    D.SystemMax = 23;
    D.Options |= PO_OneShot;
    TParticleSystem* S = W.Add(D, {0, 100, 0});
    int32_t MostLive = 0;
    int32_t EmptyAt = -1;
    for (int I = 0; I < 200; ++I) {
        W.Step();
        const int32_t L = S->LiveCount();
        MostLive = std::max(MostLive, L);
        if (L == 0 && EmptyAt < 0 && I > 0) EmptyAt = I;
        if (I < 30) {
            EXPECT_EQ(S->NodeRemovals, 0) << "step " << I << ": removed while particles live";
        }
    }
    EXPECT_EQ(MostLive, S->MaxPrtcls);
    EXPECT_GE(EmptyAt, 40);
    EXPECT_FALSE(S->Spawning);
    EXPECT_EQ(S->NodeRemovals, 1);
    EXPECT_EQ(W.Scene.PendingRemovals(), 1u);
}

// -- Motion and collisions -------------------------------------------------------------------------

TEST(ParticlesTest, IntegrationFollowsGravityDragAndConvergence) {
    TParticleSystem S;
    TDynamicsEnv Env;
    Env.UpdateParams();
    S.Env = &Env;
    TParticleSysDescriptor D = Fountain();
    D.Drag = 0.5f;
    D.Converge = 0.25f;
    S.Configure(D);
    S.Prtcl.assign(1, TParticle{{10, 5, -8}, {9, 5, -8}});
    S.IntegrateParticles(0, 0);
    const float K = std::pow(0.5f, 1 / 80.0f);
    // x: moved on by its velocity less drag, then a quarter of the way to the node origin (0).
    EXPECT_NEAR(S.Prtcl[0].CPos[0], (10 + K) * 0.75f, 1e-4f);
    EXPECT_NEAR(S.Prtcl[0].CPos[1], 5 + Env.Gravity[1] * K, 1e-4f) << "y is not pulled";
    EXPECT_NEAR(S.Prtcl[0].CPos[2], -8 * 0.75f, 1e-4f);
    EXPECT_EQ(S.Prtcl[0].LPos, (TA3f{10, 5, -8}));
}

TEST(ParticlesTest, ParticlesEmittedAboveAFloorNeverEndBelowIt) {
    TParticleScene W;
    W.AddFloor(0);
    TParticleSysDescriptor D = Fountain();
    D.SpawnRate = 200;
    D.Lifetime = 3;
    D.BaseVelocity = 500;
    D.Spray = 0.3f;
    D.Drag = 0.9f;
    TParticleSystem* S = W.Add(D, {0, 40, 0}, PCF_EnvCollisions);
    std::vector<TDrawnParticle> P;
    int32_t OnFloor = 0;
    for (int I = 0; I < 300; ++I) {
        W.Step();
        S->Snapshot(1, P);
        for (const TDrawnParticle& Q : P) {
            ASSERT_GE(Q.Pos[1], 0) << "step " << I << ", slot " << Q.Slot;
            if (Q.Pos[1] < 2) ++OnFloor;
        }
    }
    EXPECT_GT(OnFloor, 1000) << "the particles came down to the floor";
}

TEST(ParticlesTest, ASystemRidingABodyNeverCollidesWithIt) {
    TDynamicsWorld W;
    PTetraRBD B = W.AddBoxAt({0, 0, 0});
    ASSERT_NE(B, nullptr);
    auto N = std::make_unique<T3DNode>();
    auto S = std::make_unique<TParticleSystem>();
    TParticleSystem* P = S.get();
    S->SetObject(N.get());
    N->PhysObj = std::move(S);
    P->Configure(Fountain());
    B->CObj->AddChild(std::move(N));
    P->Env = &W.Env;
    P->Initialise();
    EXPECT_EQ(P->LnkRB, B);
    EXPECT_TRUE(P->Options & PO_Linked);
    P->Integrate(1);
    ASSERT_EQ(P->LiveCount(), 1);
    // A particle falling through the top face of the box.
    TParticle& Q = P->Prtcl[size_t(P->Oldest)];
    Q = {{0, 10, 0}, {0, 30, 0}};
    P->SolveRBDCollision(*B);
    EXPECT_EQ(P->NumCols, 0);
    EXPECT_EQ(Q.CPos, (TA3f{0, 10, 0}));
    // The same particle against another body in the same place is stopped at its top face.
    PTetraRBD Other = W.AddBoxAt({0, 0, 0});
    ASSERT_NE(Other, nullptr);
    P->SolveRBDCollision(*Other);
    EXPECT_EQ(P->NumCols, 1);
    EXPECT_NEAR(Q.CPos[1], 20, 0.1f);
}

// A system riding a body caps each particle's life by its distance from the source (vertical
// distance counting 0.7): with D = 700 SystemScale^2, a particle h away has at most
// PrtclLife (D - h) / D steps left (rounded); one within that ages a step.
TEST(ParticlesTest, ALinkedSystemCapsLivesByTheDistanceFromItsSource) {
    struct TCase {
        float Scale;
        TA3f Pos;
        int32_t Life, Want;    // Want 0: dead and retired
    };
    const TCase Cases[] = {
        {1, {350, 0, 0}, 50, 30},     // 60 x 350 / 700
        {1, {0, 500, 0}, 50, 30},     // 500 up counts 350
        {1, {100, 0, 0}, 40, 39},     // the cap (51) is above its life: it ages
        {2, {1400, 0, 0}, 50, 30},    // twice the scale reaches four times as far
        {1, {800, 0, 0}, 50, 0},      // past the reach
    };
    for (const TCase& C : Cases) {
        TDynamicsWorld W;
        PTetraRBD B = W.AddBoxAt({0, 0, 0});
        ASSERT_NE(B, nullptr);
        auto N = std::make_unique<T3DNode>();
        auto S = std::make_unique<TParticleSystem>();
        TParticleSystem* P = S.get();
        S->SetObject(N.get());
        N->PhysObj = std::move(S);
        P->Configure(Fountain());
        P->SystemScale = C.Scale;
        B->CObj->AddChild(std::move(N));
        P->Env = &W.Env;
        P->Initialise();
        ASSERT_TRUE(P->Options & PO_Linked);
        P->Integrate(1);
        ASSERT_EQ(P->LiveCount(), 1);
        const int32_t Slot = P->Oldest;
        P->Prtcl[size_t(Slot)] = {C.Pos, C.Pos};
        P->Life[size_t(Slot)] = C.Life;
        P->Integrate(2);
        if (C.Want > 0) {
            EXPECT_EQ(P->Oldest, Slot) << C.Pos[0] << "," << C.Pos[1];
            EXPECT_EQ(P->Life[size_t(Slot)], C.Want) << C.Pos[0] << "," << C.Pos[1] << " scale " << C.Scale;
        } else {
            EXPECT_NE(P->Oldest, Slot) << "a particle past the reach is retired";
        }
    }
}

} // namespace

// -- Moving between sectors ------------------------------------------------------------------------

namespace {

TEST(ParticlesTest, MigrateToSectorCarriesTheLiveParticlesIntoTheOtherSectorsSimulation) {
    TParticleScene S;
    TParticleSystem* P = S.Add(Fountain(), {0, 100, 0});
    auto Made = std::make_unique<TSector>();
    TSector* Other = static_cast<TSector*>(S.Scene.AddChild(std::move(Made)));
    ASSERT_NE(Other, nullptr);
    TSimSector* OtherSim = S.Sim->AddSector(*Other);
    ASSERT_NE(OtherSim, nullptr);
    for (int32_t I = 0; I < 20; ++I) S.Step();
    const int32_t Live = P->LiveCount();
    ASSERT_GT(Live, 5);
    const TA3f Newest = P->Prtcl[size_t(P->Newest - 1)].CPos;
    T3DNode* const Node = P->CObj;
    EXPECT_FALSE(P->MigrateToSector(S.Scene)) << "already there";
    ASSERT_TRUE(P->MigrateToSector(*Other));
    EXPECT_EQ(Node->Parent, Other);
    EXPECT_EQ(Node->Sector, Other);
    EXPECT_TRUE(S.Scene.ValidateFlag & VF_ContentRemoved) << "the sector it left lets go of it at its validation";
    EXPECT_EQ(P->LiveCount(), Live);
    EXPECT_EQ(P->Prtcl[size_t(P->Newest - 1)].CPos, Newest) << "the particles stay where they are";
    // What the scene's validation does with the mark: the sector's simulation drops what left it.
    S.Scene.OnRemoveSectNodes();
    S.Sim->ApplySectorRequests();
    const auto& OldSBD = S.Sim->SimSector[0]->SBD;
    EXPECT_EQ(std::count(OldSBD.begin(), OldSBD.end(), P), 0);
    EXPECT_EQ(std::count(OtherSim->SBD.begin(), OtherSim->SBD.end(), P), 1);
    // Stepped on there, once a step, by the other sector's step: the ring goes on from where it was.
    const int32_t Was = P->Newest, StepWas = P->SimStep;
    for (int32_t I = 0; I < 10; ++I) S.Sim->Step(S.Sim->SimTime.load(), nullptr);
    EXPECT_EQ(P->SimStep, StepWas + 10);
    EXPECT_GT(P->Newest, Was);
    EXPECT_FALSE(P->MigrateToSector(*Other)) << "already there";
}

} // namespace
