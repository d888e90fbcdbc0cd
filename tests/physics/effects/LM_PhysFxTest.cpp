// Force blast phases, the dissolve's spark grid and the portal's ring, stepped by the simulation's
// own sector step.
#include "physics/effects/LM_PhysFx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"

namespace {

// Drives three effects step by step and checks how their state changes over time. The force blast
// is tested partly on its own, through direct calls to Integrate, and partly as an effect owned by
// a sector. The dissolve and the portal are particle systems that TFxScene hangs on a node and
// hands to the simulation. Their particles sit in a ring between Oldest and Newest, which several
// tests walk directly.
const auto* const PhysFxEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A scene that owns its simulation, with Sim as a borrowed pointer to it. Scene has to be declared
// before Sim, since the simulation is constructed from it.
class TFxScene {
public:
    TFxScene() : Sim(new TSimulation(Scene, 0)) {
        Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
    }
    // Puts a new effect of type T on a node at Pos and returns a pointer to it; the node owns the
    // effect and the scene owns the node. Configure runs once the effect is attached to its node
    // but before the sector is told of it, so the sector receives a system that is already set up.
    // The requests are applied at once, and the next step includes it.
    template <class T, class C>
    T* Add(C&& Configure, const TA3f& Pos) {
        auto N = std::make_unique<T3DNode>();
        // Both matrices get the position directly, because no matrix update is run on the node
        // here.
        N->WrlMat[3] = Pos;
        N->LclMat[3] = Pos;
        auto S = std::make_unique<T>();
        T* P = S.get();
        S->SetObject(N.get());
        N->PhysObj = std::move(S);
        Configure(*P);
        const P3DNode Node = Scene.AddChild(std::move(N));
        Node->Sector = &Scene;
        Scene.OnAppendSectNodes(std::span<const P3DNode>(&Node, 1));
        Sim->ApplySectorRequests();
        return P;
    }
    // Steps once and then takes the transform of every object in the sector's SBD list. Effects
    // held in the sector's Effect list are not covered by that loop, so the light test runs
    // UpdateTransforms itself.
    void Step() {
        Sim->Step(Sim->SimTime.load(), nullptr);
        for (TSimObject* S : Sim->SimSector[0]->SBD) S->GetTransform(1);
    }
    TSimSector& Sector() { return *Sim->SimSector[0]; }
    TScene Scene;
    TSimulation* Sim;
};

// -- Force blast -----------------------------------------------------------------------------------

TEST(ForceBlastTest, AChargeStaysPutAndHumsLouderAndHigher) {
    // This blast belongs to no sector and is charged without a scene, so only the direct calls
    // below move it on.
    TForceBlast B;
    B.CPos = B.LPos = {10, 20, 30};
    B.Life = B.MaxLife = 160;
    B.RExt = B.VExt = 30;
    B.Charge();
    float Gain = B.ChrgGain, Pitch = B.ChrgPitch;
    for (int32_t I = 0; I < 100; ++I) {
        B.Integrate();
        ASSERT_EQ(B.VelMag, 0.0f);   // nothing for Apply to push with
        EXPECT_GT(B.ChrgGain, Gain);
        EXPECT_GT(B.ChrgPitch, Pitch);
        Gain = B.ChrgGain;
        Pitch = B.ChrgPitch;
    }
    EXPECT_EQ(B.CPos, (TA3f{10, 20, 30}));
    EXPECT_EQ(B.RExt, 30);
    // Launched: 10 units a step along the aim, growing, the hum dying away.
    B.Launch({0, 0, 2});
    B.Blast();
    B.Integrate();
    // The aim passed to Launch has length 2, yet one step covers 10 units, from z = 30 to 40: only
    // the direction of the aim counts, not its length.
    EXPECT_NEAR(B.CPos[2], 40, 1e-4f);
    EXPECT_NEAR(B.VelMag, 10, 1e-4f);
    EXPECT_EQ(B.RExt, 22.5f);
    EXPECT_LT(B.ChrgGain, Gain);
    // The hum has to switch itself off. The bound of 200 steps turns a hum that never ends into a
    // failure instead of an endless loop.
    int32_t Steps = 0;
    while (B.ChrgOn && Steps < 200) {
        B.Integrate();
        ++Steps;
    }
    EXPECT_FALSE(B.ChrgOn);
}

// The blast's light in its scene, placed by the interpolation pass as frames are drawn: added once
// at the charge, growing while it charges, blue-white, at the drawn place; falling with the flying
// blast's life; taken out of the scene once when the sector frees the blast.
TEST(ForceBlastTest, TheBlastsLightGrowsWhileChargingFallsInFlightAndLeavesWithIt) {
    TFxScene S;
    int32_t Added = 0, Removed = 0;
    TAmbientLight* Light = nullptr;
    S.Scene.AddAmbientLight = [&](TAmbientLight& L) {
        ++Added;
        Light = &L;
    };
    S.Scene.RemAmbientLight = [&](TAmbientLight& L) {
        ++Removed;
        EXPECT_EQ(&L, Light);
    };
    auto Owned = std::make_unique<TForceBlast>();
    TForceBlast* B = Owned.get();
    B->CPos = B->LPos = {0, 50, 0};
    B->Life = B->MaxLife = 160;
    B->RExt = B->VExt = 30;
    B->Charge(&S.Scene);
    EXPECT_EQ(Added, 1);
    // The sector owns the blast from here on. B stays usable only while the sector keeps the
    // effect, which is why later code looks at the Effect list before reading through it.
    S.Sector().AddEffect(std::move(Owned));
    const auto Frame = [&] { S.Sim->UpdateTransforms(float(S.Sim->SimTime.load()), 0); };
    // Starting below zero lets the first frame pass with any strength from 0 up; after that the
    // blue part must grow on every step.
    float Last = -1;
    for (int32_t I = 0; I < 60; ++I) {
        S.Step();
        Frame();
        ASSERT_EQ(B->AmbLgt.Flags, 0xBu);
        ASSERT_GT(B->AmbLgt.NewCol[2], Last) << "step " << I;
        Last = B->AmbLgt.NewCol[2];
        ASSERT_NEAR(B->AmbLgt.NewCol[0], 0.75f * Last, 1e-4f);
        ASSERT_NEAR(B->AmbLgt.NewCol[1], 0.71f * Last, 1e-4f);
        ASSERT_EQ(B->AmbLgt.NewPos, (TA3f{0, 50, 0}));
    }
    B->Launch({1, 0, 0});
    B->Blast();
    S.Step();
    Frame();
    Last = B->AmbLgt.NewCol[2];
    // The flying blast's blue is 15 times the root of a sixteenth of its remaining life: a life of
    // 64 gives sqrt(4) x 15 = 30, and one of 16 gives 15. It therefore falls with each step, as
    // the loop below requires.
    EXPECT_NEAR(Last, std::sqrt(2.0f * float(B->Life) / 32) * 15, 1e-3f);
    for (int32_t I = 0; I < 40 && !S.Sector().Effect.empty(); ++I) {
        S.Step();
        // The step just taken may have freed the blast, so this must come before Frame and the
        // reads through B.
        if (S.Sector().Effect.empty()) break;
        Frame();
        ASSERT_LT(B->AmbLgt.NewCol[2], Last);
        Last = B->AmbLgt.NewCol[2];
        EXPECT_NEAR(B->AmbLgt.NewPos[0], B->VPos[0], 1e-4f);
    }
    EXPECT_TRUE(S.Sector().Effect.empty());
    EXPECT_EQ(Removed, 1);
    EXPECT_EQ(Added, 1);
    // A scene that goes while a blast still charges takes the blast and its light list with it.
    {
        TFxScene T;
        int32_t Calls = 0;
        T.Scene.AddAmbientLight = [&](TAmbientLight&) { ++Calls; };
        T.Scene.RemAmbientLight = [&](TAmbientLight&) { ++Calls; };
        auto C = std::make_unique<TForceBlast>();
        C->Life = C->MaxLife = 160;
        C->Charge(&T.Scene);
        T.Sector().AddEffect(std::move(C));
        T.Step();
        // The one call is the light being added by Charge. It is counted inside the block, while
        // the scene and its charging blast still exist.
        EXPECT_EQ(Calls, 1);
    }
}

// The expected lives fit eight times Anim, rounded and capped at 32: 0.06 gives 0.48 and so 0,
// 0.07 gives 0.56 and so 1, 1 gives 8, and 10 gives 80, held to 32. The Life of 100 set beforehand
// must be replaced.
TEST(ForceBlastTest, FadeLifeFollowsHowFarTheBlastHasRun) {
    struct TCase {
        const char* Name;
        float Anim;
        int32_t Life;
        int32_t StepsAlive;   // steps of the sector before it frees the effect
    };
    const TCase Cases[] = {{"BarelyStarted", 0.06f, 0, 0},
                           {"JustStarted", 0.07f, 1, 0},
                           {"Halfway", 1, 8, 7},
                           {"Capped", 10, 32, 31}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TFxScene S;
        auto B = std::make_unique<TForceBlast>();
        B->Life = 100;
        B->Anim = C.Anim;
        B->Fade();
        EXPECT_EQ(B->Mode, FBM_Fading);
        EXPECT_EQ(B->Life, C.Life);
        S.Sector().AddEffect(std::move(B));
        int32_t Alive = 0;
        for (; Alive < 40 && !S.Sector().Effect.empty(); ++Alive) S.Step();
        // The loop also counts the step in which the sector frees the effect, so one is taken off.
        // A life of 8 ends in the eighth step, which leaves 7 steps alive.
        EXPECT_EQ(Alive - 1, C.StepsAlive);
    }
}

// -- Dissolve --------------------------------------------------------------------------------------

// A body with its box (half extents BExt about the origin) at Pos, at rest.
std::unique_ptr<TTetraRBD> BoxBody(const TA3f& Pos, const TA3f& BExt) {
    auto B = std::make_unique<TTetraRBD>();
    TA4x3f World = IdentityMat4x3;
    World[3] = Pos;
    B->SetShape(TA4x3f{TA3f{10, 0, 0}, TA3f{0, 10, 0}, TA3f{0, 0, 10}, TA3f{0, 0, 0}}, World);
    // The box is set after SetShape, so the extents given here stand whatever the tetrahedron
    // would suggest. The dissolve tests measure the sparks against this box.
    B->OLCnt = {};
    B->OBExt = BExt;
    return B;
}

bool InBox(const TA3f& P, const TA3f& Pos, const TA3f& BExt) {
    for (int A = 0; A < 3; ++A)
        if (std::fabs(P[size_t(A)] - Pos[size_t(A)]) > BExt[size_t(A)] + 1e-3f) return false;
    return true;
}

TEST(DissolveTest, ABodyWithManyPartsStopsAtTheRingAndTheSystemGoesOnce) {
    TFxScene S;
    TDispDissolve* D = S.Add<TDispDissolve>([](TDispDissolve& D) { D.ConfigureDissolve(); }, {0, 0, 0});
    S.Step();
    const TA3f BExt{30, 30, 30};
    auto Root = BoxBody({0, 100, 0}, BExt);
    std::vector<std::unique_ptr<TTetraRBD>> Parts;
    // Forty linked parts ask for more sparks than the system can hold, so the spawning has to stop
    // at its limit. The parts stay owned by the vector, and the root only points at them.
    for (int32_t I = 0; I < 40; ++I) {
        Parts.push_back(BoxBody({float(I) * 70, 100, 0}, BExt));
        Root->LinkRBD.push_back(Parts.back().get());
    }
    D->SpawnParts(*Root, {0, 100, 0});
    ASSERT_EQ(D->MaxPrtcls, 2048);
    EXPECT_EQ(D->Newest, 2048);
    EXPECT_EQ(D->LiveCount(), 2048);
    for (int32_t I = 0; I < D->Newest; ++I) {
        const TA3f& P = D->Prtcl[size_t(I)].CPos;
        // The boxes are 60 wide and 70 apart, so the nearest multiple of 70 is the centre of the
        // box a spark belongs to. A spark at x = 165 rounds to 2 x 70 = 140 and lies 25 from it,
        // within the 30 allowed.
        const float X = std::round(P[0] / 70) * 70;
        ASSERT_TRUE(InBox(P, {X, 100, 0}, BExt)) << I;
        ASSERT_GE(D->Life[size_t(I)], 31);
    }
    int32_t Steps = 0;
    for (; Steps < 60 && D->NodeRemovals == 0; ++Steps) S.Step();
    EXPECT_LE(Steps, 41);
    EXPECT_EQ(D->NodeRemovals, 1);
}

TEST(DissolveTest, AThinBoxKeepsItsSparksInside) {
    struct TCase {
        const char* Name;
        TA3f BExt;
    };
    // The last box has no height at all, which catches a division by the extent as well as a grid
    // that steps outside a thin side.
    const TCase Cases[] = {{"ThinY", {30, 1, 30}}, {"ThinEverywhere", {2, 2, 2}}, {"Flat", {30, 0, 30}}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TFxScene S;
        TDispDissolve* D = S.Add<TDispDissolve>([](TDispDissolve& D) { D.ConfigureDissolve(); }, {0, 0, 0});
        S.Step();
        ASSERT_EQ(D->LiveCount(), 0);   // only SpawnParts makes sparks
        auto B = BoxBody({5, 50, 5}, C.BExt);
        // Enough tries that some grid points are picked.
        for (int32_t Try = 0; Try < 20 && D->Newest == 0; ++Try) D->SpawnParts(*B, {5, 50, 5});
        ASSERT_GT(D->Newest, 0);
        for (int32_t I = 0; I < D->Newest; ++I) {
            const TParticle& P = D->Prtcl[size_t(I)];
            ASSERT_TRUE(InBox(P.CPos, {5, 50, 5}, C.BExt)) << I << ": " << P.CPos[0] << " " << P.CPos[1] << " " << P.CPos[2];
            // Adding the three coordinates tests them together, since one NaN or infinity makes
            // the sum non-finite too.
            ASSERT_TRUE(std::isfinite(P.LPos[0] + P.LPos[1] + P.LPos[2])) << I;
        }
    }
}

// -- Portal ----------------------------------------------------------------------------------------

TEST(PortalTest, ALongRunNeverLosesLiveSparks) {
    TFxScene S;
    TParticleSysDescriptor Desc = PortalDescriptor();
    Desc.SystemMax = 64;   // full within the first steps and at every wrap after
    TPortalEffect* P = S.Add<TPortalEffect>([&](TPortalEffect& P) { P.Configure(Desc); }, {0, 0, 0});
    S.Step();
    bool Filled = false;
    for (int32_t Step = 0; Step < 2000; ++Step) {
        const int32_t Before = P->LiveCount();
        int32_t Dying = 0;
        // The ring has MaxPrtcls + 1 slots, and Newest is the slot after the last spark. With a
        // maximum of 64 the walk goes from index 64 back to 0. Sparks with one step of life left
        // are counted as the only ones allowed to vanish: from 64 live with 3 dying, at least 61
        // must remain.
        for (int32_t I = P->Oldest; I != P->Newest; I = I >= P->MaxPrtcls ? 0 : I + 1)
            if (P->Life[size_t(I)] <= 1) ++Dying;
        S.Step();
        const int32_t After = P->LiveCount();
        ASSERT_GE(After, Before - Dying) << "step " << Step;
        Filled = Filled || After == P->MaxPrtcls;
        for (int32_t I = P->Oldest; I != P->Newest; I = I >= P->MaxPrtcls ? 0 : I + 1)
            ASSERT_GE(P->Life[size_t(I)], 1) << "step " << Step;
    }
    // Without this the test could pass on a ring that never filled, which is the very case it is
    // meant to stress.
    EXPECT_TRUE(Filled);
}

TEST(PortalTest, SparksStartOnTheArchAboutTheNode) {
    TFxScene S;
    TPortalEffect* P = S.Add<TPortalEffect>([](TPortalEffect& P) { P.Configure(PortalDescriptor()); }, {100, 0, -50});
    S.Step();
    S.Step();
    ASSERT_GT(P->LiveCount(), 0);
    // The newest sparks have moved one step from their start: within the arch's reach (1.2 x the
    // half width and height), above the node except near the open bottom's ends.
    const TParticle& Q = P->Prtcl[size_t(P->Newest - 1)];
    // Distances are taken from the node at (100, 0, -50). Sideways the limit is 90 x 1.2 + 2 = 110
    // and upwards 130 x 1.2 + 2 = 158, where the 2 allows for the step already moved.
    EXPECT_LE(std::fabs(Q.CPos[0] - 100), 90 * 1.2f + 2);
    EXPECT_LE(std::fabs(Q.CPos[1]), 130 * 1.2f + 2);
    EXPECT_LE(std::fabs(Q.CPos[2] + 50), 5 + 2);
}

} // namespace
