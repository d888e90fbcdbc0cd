// Blood: bursts at wounds (their sizes, emitter reuse, following the wounded body) stepped by the
// simulation's own sector step, and the weapon slots behind the blade decal.
#include "physics/effects/LM_Blood.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"

namespace {

const auto* const BloodEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// The scene's blood system on a node at the origin, joined to the simulation as the game's nodes are.
class TBloodScene {
public:
    TBloodScene() : Sim(new TSimulation(Scene, 0)) {
        Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
        auto N = std::make_unique<T3DNode>();
        auto S = std::make_unique<TBloodSprays>();
        Blood = S.get();
        S->SetObject(N.get());
        N->PhysObj = std::move(S);
        Blood->ConfigureBlood();
        const P3DNode Node = Scene.AddChild(std::move(N));
        Node->Sector = &Scene;
        Scene.OnAppendSectNodes(std::span<const P3DNode>(&Node, 1));
        Sim->ApplySectorRequests();
    }
    void Step(int32_t N = 1) {
        for (int32_t I = 0; I < N; ++I) {
            Sim->Step(Sim->SimTime.load(), nullptr);
            for (TSimObject* S : Sim->SimSector[0]->SBD) S->GetTransform(1);
        }
    }
    TScene Scene;
    TSimulation* Sim;
    TBloodSprays* Blood = nullptr;
};

TEST(BloodTest, TheSystemStartsSilentAndOnlyWoundsEmit) {
    TBloodScene S;
    EXPECT_EQ(S.Blood->PrtclLife, 60);
    EXPECT_EQ(S.Blood->MaxPrtcls, 512);
    EXPECT_EQ(S.Blood->PCFlags & (PCF_EnvCollisions | PCF_RBDCollisions), 0u);
    S.Step(50);
    EXPECT_EQ(S.Blood->LiveCount(), 0);
}

TEST(BloodTest, AWoundEmitsThreeTenthsOfItsSizeAtTheSystemRate) {
    struct TCase {
        const char* Name;
        float Size;
        int32_t Emitted;
    };
    const TCase Cases[] = {{"Zero", 0, 0}, {"Negative", -20, 0}, {"JustBelowOneParticle", 1.66f, 0},
                           {"OneParticle", 1.7f, 1}, {"Large", 200, 60}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TBloodScene S;
        S.Step();
        S.Blood->AddSpray({0, 50, 0}, {1, 0, 0}, nullptr, C.Size);
        // One particle every two steps: half the burst is out after its first 60 steps, all of it
        // by 120, and nothing more follows.
        S.Step(60);
        if (C.Emitted == 60) {
            EXPECT_NEAR(S.Blood->Newest, 30, 1);
        }
        S.Step(60);
        EXPECT_EQ(S.Blood->Newest, C.Emitted);   // a ring of 513 slots has not wrapped
        S.Step(60);
        EXPECT_EQ(S.Blood->Newest, C.Emitted);
        EXPECT_EQ(S.Blood->Emitter[0].EMax, 0);
    }
}

TEST(BloodTest, TheEmitterListGrowsOnlyToTheBurstsAliveAtOnce) {
    TBloodScene S;
    S.Step();
    for (int32_t Round = 0; Round < 10; ++Round) {
        const int32_t Wounds = Round % 2 ? 2 : 3;
        for (int32_t W = 0; W < Wounds; ++W) S.Blood->AddSpray({float(W) * 10, 50, 0}, {0, 1, 0}, nullptr, 20);
        EXPECT_EQ(S.Blood->Emitter.size(), 3u);
        S.Step(20);   // 6 particles each: done after 12 steps
        for (const TEmitter& E : S.Blood->Emitter) EXPECT_EQ(E.EMax, 0);
    }
}

TEST(BloodTest, ABurstFollowsTheWoundedBody) {
    TBloodScene S;
    S.Step();
    TA4x3f Body = IdentityMat4x3;
    Body[3] = {40, 0, 0};
    // A wound pointing along z has no x axis from the cross product; the frame must still be whole.
    S.Blood->AddSpray({40, 60, 0}, {0, 0, 1}, &Body, 200);
    for (const TA3f& Row : S.Blood->Emitter[0].EMat) ASSERT_TRUE(std::isfinite(Row[0] + Row[1] + Row[2]));
    Body[3] = {140, 0, 0};
    S.Step(2);
    ASSERT_GE(S.Blood->Newest, 1);
    const TParticle& P = S.Blood->Prtcl[0];
    const TA3f Wound{140, 60, 0};
    EXPECT_LT(std::sqrt(DistSqVec3(P.CPos, Wound)), 5.0f);
}

TEST(BloodTest, WeaponSlotsKeepTheirLevelsAndDecals) {
    TWeaponBlood W;
    const int Sword = 1, Club = 2, Flat = 3, Sunk = 4;
    EXPECT_EQ(W.AddWeapon(&Sword, 120), 1);
    EXPECT_EQ(W.AddWeapon(&Club, 30), 2);
    // A top at or below the weapon's origin: the slot is taken but no decal is ever drawn.
    EXPECT_EQ(W.AddWeapon(&Flat, 0), 3);
    EXPECT_EQ(W.AddWeapon(&Sunk, -5), 4);

    struct TCase {
        const char* Name;
        int32_t Id;
        float Amount;
        float Level;
        bool Drawn;
    };
    const TCase Cases[] = {
        {"NoBloodYet", 1, 0, 0, false},
        {"JustAtTheThreshold", 1, 0.01f, 0.01f, false},
        {"AboveIt", 1, 0.25f, 0.26f, true},
        {"PastFull", 1, 5, 1, true},
        {"NegativeLowersIt", 1, -0.5f, 0.5f, true},
        {"NeverBelowZero", 1, -3, 0, false},
        {"FlatWeapon", 3, 0.8f, 0.8f, false},
        {"SunkWeapon", 4, 0.8f, 0.8f, false},
        {"UnknownId", 9, 0.8f, -1, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        W.AddWepBlood(C.Id, C.Amount);
        if (C.Level >= 0) {
            EXPECT_FLOAT_EQ(W.BldWep[size_t(C.Id - 1)].BldLvl, C.Level);
        }
        TA4f P{};
        EXPECT_EQ(W.DecalParam(C.Id, P), C.Drawn);
        if (C.Drawn) {
            for (float F : P) EXPECT_TRUE(std::isfinite(F));
        }
    }
    // A full sword: the decal reaches sqrt(120 / 120) = 1 of the way, so w is 0.
    W.AddWepBlood(1, 1);
    TA4f P{};
    ASSERT_TRUE(W.DecalParam(1, P));
    EXPECT_FLOAT_EQ(P[3], 0);
    // A club at 1/16: sqrt(1/16) x sqrt(120 / 30) = 0.5 of the way.
    W.AddWepBlood(2, 1.0f / 16);
    ASSERT_TRUE(W.DecalParam(2, P));
    EXPECT_FLOAT_EQ(P[3], -(1 - 0.25f * 2) * 30 * 0.0125f);

    W.RemoveWeapon(2);
    EXPECT_FALSE(W.DecalParam(2, P));
    EXPECT_EQ(W.AddWeapon(&Club, 30), 2);   // the free slot is reused
    W.Reset();
    EXPECT_EQ(W.AddWeapon(&Sword, 120), 1);
    EXPECT_FALSE(W.DecalParam(1, P));       // a fresh slot carries no blood
}

} // namespace
