// Fires: the size classes through the builder the game and the content reader call, the scaling of
// the built-in descriptors, fires burning in a scene's simulation (the game's path), and the fire
// chunk written by the content writer and read into a game scene and an editor's scene.
#include "physics/effects/LM_Fire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/effects/LM_EffectScene.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Lights.h"
#include "support/LM_CatchSink.h"

namespace {

// Builds fires at chosen sizes and checks them at rest, running in a simulation, and after a trip
// through a content file. Tests of the builder own the node that CreateFire returns. Tests that
// burn a fire put it in the scene with AddFire and then step TFireScene, which holds the scene and
// its simulation. The chunk tests write a small torch file with TorchFile and read it back into
// fresh scenes. The constant below exists for its initialiser, which registers the shared
// environment before the tests run; GoogleTest then owns that object.
const auto* const FireEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A scene with a running simulation. The scene owns the simulation, and Sim is a borrowed pointer
// to the same object, valid as long as Scene is. Scene must stay declared before Sim, because
// members are initialised in declaration order and the simulation is constructed from the scene.
class TFireScene {
public:
    TFireScene() : Sim(new TSimulation(Scene, 0)) {
        // The scene holds its simulation as a void pointer, so the deleter has to cast back to
        // TSimulation for the right destructor to run.
        Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
    }
    // Runs N steps, each from the simulation's current time. The waiting sector requests are
    // applied once beforehand, so a fire added just before the call takes part from the first
    // step.
    void Step(int32_t N = 1) {
        Sim->ApplySectorRequests();
        for (int32_t I = 0; I < N; ++I) Sim->Step(Sim->SimTime.load(), nullptr);
    }
    TScene Scene;
    TSimulation* Sim;
};

// Finds the fire's light by type among its direct children and returns the first one, or null when
// there is none. Lights deeper in the tree are not looked for.
TLightSource* FireLight(T3DNode& Fire) {
    for (const auto& C : Fire.ChildList())
        if (auto* L = dynamic_cast<TLightSource*>(C.get())) return L;
    return nullptr;
}

// Finds the glow node by its name, or returns null for a fire without one, as a small fire is. The
// cast is unchecked, so it holds only while that name is given to geometry nodes alone.
TGeometry* FireBase(T3DNode& Fire) {
    for (const auto& C : Fire.ChildList())
        if (CStrToPChar(C->Name) == std::string("_FireBase")) return static_cast<TGeometry*>(C.get());
    return nullptr;
}

// -- Size classes -----------------------------------------------------------------------------------

TEST(FireTest, TheSizeDecidesTheClassAtItsBoundaries) {
    // One size and what it must build. S is the scale inside the class: a large fire's is half its
    // size, so 1.01 gives 0.505 and 4 gives 2, while the other classes use the size itself. BaseY
    // follows S with a factor for each class: -40 for large, -20 for medium and -15 for M, so an M
    // fire of 0.4 has its glow at -6. The rows sit on and just beside the limits 0.35, 0.5 and 1,
    // and a limit belongs to the smaller class at 0.35 and 1 but to the medium fire at 0.5.
    struct TCase {
        float Size;
        TFireKind Kind;
        float S;
        const char* Name;
        bool Base;
        float BaseY;          // the glow's height
        size_t Emitters;
        float AttenDist;
        bool OneShot, Instancing;
    };
    // The M fire's light reaches as far as its scaled range (2000 sqrt s); the small fire's 1600
    // sqrt s, a quarter more above 0.2.
    const TCase Cases[] = {
        {1.0f, TFireKind::Medium, 1.0f, "_FireL", true, -20, 4, 2000, false, true},
        {1.01f, TFireKind::Large, 0.505f, "_FireL", true, -40 * 0.505f, 3, 1500, true, false},
        {4.0f, TFireKind::Large, 2.0f, "_FireL", true, -80, 6, 1500, true, false},
        {0.5f, TFireKind::Medium, 0.5f, "_FireL", true, -10, 3, 2000, false, true},
        {0.4999f, TFireKind::M, 0.4999f, "_FireM", true, -15 * 0.4999f, 4, 2000 * std::sqrt(0.4999f), false, false},
        {0.4f, TFireKind::M, 0.4f, "_FireM", true, -6, 3, 2000 * std::sqrt(0.4f), false, false},
        {0.3501f, TFireKind::M, 0.3501f, "_FireM", true, -15 * 0.3501f, 3, 2000 * std::sqrt(0.3501f), false, false},
        {0.35f, TFireKind::Small, 0.35f, "_Fire", false, 0, 1, 1.25f * 1600 * std::sqrt(0.35f), false, true},
        {0.2f, TFireKind::Small, 0.2f, "_Fire", false, 0, 1, 1600 * std::sqrt(0.2f), false, true},
    };
    // One scene serves every row, since CreateFire only returns a node and leaves the caller to
    // own it; each fire is gone at the end of its turn.
    TFireScene F;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Size);
        const TFireClass K = FireClass(C.Size);
        EXPECT_EQ(K.Kind, C.Kind);
        EXPECT_FLOAT_EQ(K.S, C.S);
        std::unique_ptr<TGeometry> G = CreateFire({10, 20, 30}, F.Scene, C.Size);
        ASSERT_NE(G, nullptr);
        EXPECT_EQ(CStrToPChar(G->Name), std::string(C.Name));
        EXPECT_FLOAT_EQ(G->LclMat[3][1], 20);
        TParticleSystem* Main = NodeParticles(G.get());
        ASSERT_NE(Main, nullptr);
        EXPECT_EQ(Main->SystemID, CID_Fire);
        EXPECT_NE(Main->PCFlags & 0x20000u, 0u) << "the flames burn bodies";
        EXPECT_EQ(Main->Emitter.size(), C.Emitters);
        EXPECT_EQ((Main->Options & PO_OneShot) != 0, C.OneShot);
        EXPECT_EQ(bool(G->CustomInstancing), C.Instancing);
        // The size is recovered from the built node, not from the class scale. For the 1.01 row it
        // must come back as 1.01 and not 0.505, or a saved large fire would return at half its
        // size and in another class.
        EXPECT_FLOAT_EQ(FireNodeSize(G.get()), C.Size) << "what the writer stores builds the same fire";
        TGeometry* B = FireBase(*G);
        // A mismatch ends the test here, so the block below can take a non-null glow to mean that
        // the row expects one.
        ASSERT_EQ(B != nullptr, C.Base);
        if (B) {
            EXPECT_FLOAT_EQ(B->LclMat[3][1], C.BaseY);
            TParticleSystem* BS = NodeParticles(B);
            ASSERT_NE(BS, nullptr);
            EXPECT_EQ(BS->PCFlags & 0x20000u, 0u) << "the glow does not burn";
            // Only the main system carries the fire's identifier; the glow is part of the same
            // fire and must not pass for a second one.
            EXPECT_EQ(BS->SystemID, 0u);
        }
        TLightSource* L = FireLight(*G);
        ASSERT_NE(L, nullptr);
        EXPECT_EQ(Main->Light, L) << "the flames drive the light";
        // The reach is a product with a square root and runs up to 2000, so it is compared within
        // a hundredth. For size 0.35 it is 1.25 x 1600 x 0.5916, about 1183.
        EXPECT_NEAR(L->AttenDist, C.AttenDist, 1e-2f);
        EXPECT_TRUE(L->CastShadows);
    }
}

// At s = 1 the spawn factor c is 1 and every value stays but the spread, whose factor s^2 + 0.5 s is
// 1.5 there (the flames' disc is half as wide again as the table's at every size).
TEST(FireTest, ScalingByOneChangesNothingButTheSpreadAndScalesByTheRules) {
    // All four kinds are scaled with and without Base, the small one too, although CreateFire
    // gives a small fire no glow.
    const TFireKind Kinds[] = {TFireKind::Large, TFireKind::Medium, TFireKind::M, TFireKind::Small};
    for (TFireKind K : Kinds)
        for (bool Base : {false, true}) {
            // Twice the kind's value plus one for the glow gives each pair its own number in a
            // failure message.
            SCOPED_TRACE(int(K) * 2 + Base);
            const TParticleSysDescriptor D = FireDescriptor(K, Base);
            const TParticleSysDescriptor S = ScaleFireDesc(D, 1);
            EXPECT_EQ(S.SpawnRate, D.SpawnRate);
            EXPECT_EQ(S.SpawnMax, D.SpawnMax);
            // Both arrays list the fields in the same order, so the index in a failure names the
            // field: 0 is Lifetime, 5 is Spread. The two must be changed together. Exact
            // comparison is meant here, because a factor of 1 must leave a float as it was.
            const float Fd[] = {D.Lifetime, D.BaseSize, D.BaseVelocity, D.Drag, D.Growth, D.Spread * 1.5f, D.Gravity, D.Converge, D.SoundGain, D.Damage};
            const float Fs[] = {S.Lifetime, S.BaseSize, S.BaseVelocity, S.Drag, S.Growth, S.Spread, S.Gravity, S.Converge, S.SoundGain, S.Damage};
            for (size_t I = 0; I < std::size(Fd); ++I) EXPECT_EQ(Fs[I], Fd[I]) << "field " << I;
            EXPECT_EQ(S.LgtCol, D.LgtCol);
            EXPECT_EQ(S.Options, D.Options);
            EXPECT_EQ(S.ColCycle, D.ColCycle);
        }
    // s = 0.5: c = 0.9 / 4 + 0.05 = 0.275.
    const TParticleSysDescriptor S = ScaleFireDesc(FireDescriptor(TFireKind::Small, false), 0.5f);
    // The spawn factor 0.9 s^2 + 0.1 s fits both sizes tested: 1 at s = 1, and 0.225 + 0.05 =
    // 0.275 at s = 0.5. Halves are expected to go up; rounding an exact 192.5 to the even
    // neighbour would give 192 instead.
    EXPECT_EQ(S.SpawnRate, 193);          // Round(700 x 0.275) = Round(192.5)
    EXPECT_EQ(S.SpawnMax, 138);           // Round(500 x 0.275) = Round(137.5)
    // The size factor is 0.5 + 0.5 s, so half the scale still leaves three quarters of the table's
    // 10.
    EXPECT_FLOAT_EQ(S.BaseSize, 7.5f);
    EXPECT_FLOAT_EQ(S.Spread, 35 * 0.5f);   // s^2 + 0.5 s = 0.5
    // Gravity follows s directly, from -1 to -0.5, while the lifetime checked next keeps the
    // table's 1.2 at any scale tested here.
    EXPECT_FLOAT_EQ(S.Gravity, -0.5f);
    EXPECT_FLOAT_EQ(S.Lifetime, 1.2f);
    // The light's strength and its range, elements 3 and 4, both go with the square root of s, so
    // at half scale they keep about 71 percent of their value.
    EXPECT_FLOAT_EQ(S.LgtCol[3], 22 * std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(S.LgtCol[4], 1600 * std::sqrt(0.5f));
    const TParticleSysDescriptor M = ScaleFireDesc(FireDescriptor(TFireKind::M, false), 0.4f);
    // The start velocity goes with s^2: 0.4 squared is 0.16, which turns the table's 10 into 1.6.
    // The M descriptor is used because it is the one whose table velocity is not zero.
    EXPECT_FLOAT_EQ(M.BaseVelocity, 10 * 0.16f);
}

// Each class's light and glow as built at s = 0.64 (a medium fire of that size, a large one of
// twice it; M and small at their own sizes): the light's colour, its ambient share, where it
// hangs, its strength as compiled and as it waits for the flames; the main system's scale and
// softness; the glow's place, scale, softness and node flags.
TEST(FireTest, EachClassHangsItsLightAndGlowAsItsRowSays) {
    struct TCase {
        const char* Name;
        float Size, S;
        TA3f Colour;
        float Ambient;
        TA3f LightAt;
        float BaseMult, Waiting;   // the light's strength as compiled, and until the flames drive it
        float MainScale, MainSoft;
        float GlowSize;            // the glow's BaseSize (its descriptor scaled)
        uint32_t GlowFlags;
    };
    // 0.64 is chosen for its exact root, 0.8, so square-root and linear scaling give clearly
    // different numbers. A medium fire's light strength is 12 x 0.8 = 9.6 and not 7.68. The large
    // row asks for size 1.28 to reach the same S, and its glow size is 25 x (0.5 + 0.32) = 20.5.
    const float S = 0.64f, Root = 0.8f;   // sqrt(0.64)
    const TCase Cases[] = {
        {"large", 2 * S, S, {1, 0.71f, 0.43f}, 0.75f, {0, 40, 0}, 0, 0, 2 * S, 4 * S, 25 * (0.5f + 0.5f * S), 0x8000},
        {"medium", S, S, {1, 0.71f, 0.43f}, 1, {0, 50, 0}, 12 * Root, 0.01f, S, S, 25 * (0.5f + 0.5f * S), 0x9000},
        {"M", 0.4f, 0.4f, {1, 0.73f, 0.4f}, 1, {0, 40, 0}, 16 * std::sqrt(0.4f), 0.01f, 0.4f, 0.8f, 20 * (0.5f + 0.5f * 0.2f), 0x9000},
        {"small", 0.25f, 0.25f, {1, 0.71f, 0.43f}, 1, {0, 5, 0}, 22 * 0.5f, 0.01f, 0.25f, 0.25f, 0, 0},
    };
    TFireScene F;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::unique_ptr<TGeometry> G = CreateFire({0, 0, 0}, F.Scene, C.Size);
        ASSERT_NE(G, nullptr);
        // Checked first, because the row's other numbers are worked out from S and would all fail
        // in confusing ways if the class scale were different.
        ASSERT_FLOAT_EQ(FireClass(C.Size).S, C.S);
        TLightSource* L = FireLight(*G);
        ASSERT_NE(L, nullptr);
        for (int K = 0; K < 3; ++K) {
            EXPECT_FLOAT_EQ(L->Colour[K], C.Colour[K]) << K;
            EXPECT_FLOAT_EQ(L->LclMat[3][K], C.LightAt[K]) << K;
        }
        EXPECT_FLOAT_EQ(L->Ambient, C.Ambient);
        EXPECT_NEAR(L->BaseMult, C.BaseMult, 1e-5f);
        // Multiplier is the strength in force and BaseMult the one the flames work from. Before
        // any step, the fires that burn on wait at a faint 0.01, while the large burst starts at
        // 0.
        EXPECT_NEAR(L->Multiplier, C.Waiting, 1e-6f);
        EXPECT_EQ(L->PosAxis, 3);
        EXPECT_FLOAT_EQ(L->ShadowSoften, 2);
        // Masking before comparing requires every listed bit to be set and leaves the node's other
        // flags free. The object flags below and the glow's flags at the end are tested in the
        // same way.
        EXPECT_EQ(L->NodeFlag & 0x9000, 0x9000u);
        EXPECT_EQ(L->ObjFlag & 0x140100, 0x140100u);
        TParticleSystem* Main = NodeParticles(G.get());
        ASSERT_NE(Main, nullptr);
        EXPECT_FLOAT_EQ(Main->SystemScale, C.MainScale);
        EXPECT_FLOAT_EQ(Main->PrtclSoft, C.MainSoft);
        TGeometry* B = FireBase(*G);
        // A GlowSize of 0 in a row stands for a fire without a glow, which is the small one; the
        // rest of the loop body is then skipped.
        ASSERT_EQ(B != nullptr, C.GlowSize > 0);
        if (!B) continue;
        TParticleSystem* Glow = NodeParticles(B);
        ASSERT_NE(Glow, nullptr);
        // The glow's scale and softness are 2 and 4 times S in each class that has one, so the M
        // fire of 0.4 has 0.8 and 1.6. The main system's factors differ from class to class and
        // therefore stand in the rows.
        EXPECT_FLOAT_EQ(Glow->SystemScale, 2 * C.S);
        EXPECT_FLOAT_EQ(Glow->PrtclSoft, 4 * C.S);
        EXPECT_NEAR(Glow->PrtclSize, C.GlowSize, 1e-4f);
        EXPECT_EQ(B->NodeFlag & C.GlowFlags, C.GlowFlags);
    }
}

// The built-in descriptors as the fire table gives them (before any scaling).
TEST(FireTest, TheBuiltInDescriptorsHoldTheTablesValues) {
    // A row of the unscaled table. These are the numbers the scaling test multiplies, so a change
    // to a descriptor has to be followed here and in the worked values there.
    struct TCase {
        const char* Name;
        TFireKind Kind;
        bool Base;
        int32_t SpawnRate;
        float Lifetime, BaseSize, BaseVelocity, Drag, Growth, Spread, Gravity, Converge;
        uint32_t Options;
        float LightMul, LightRange;
        const char* Sound;
        float SoundGain;
        int32_t SpawnMax;
        float Damage;
    };
    const TCase Cases[] = {
        {"large main", TFireKind::Large, false, 80, 0.6f, 50, 0, 0.5f, 0.2f, 45, -1.5f, 0.0005f, 0x40000B05, 12, 8000, "FireL01", 0.6f, 0, 1},
        {"large base", TFireKind::Large, true, 100, 0.5f, 25, 0, 0.5f, 1, 50, -0.33f, 0, 0x10000A00, 29, 8000, "", 0, 0, 0},
        {"medium main", TFireKind::Medium, false, 70, 0.6f, 40, 0, 0, 0.75f, 30, -1.5f, 0.0002f, 0x40000A01, 12, 2000, "FireS02", 0.1f, 0, 1},
        {"medium base", TFireKind::Medium, true, 140, 0.5f, 25, 0, 0.5f, 1, 50, -0.33f, 0, 0x10000A00, 29, 8000, "", 0, 0, 0},
        {"M main", TFireKind::M, false, 110, 0.8f, 18, 10, 0, 2, 15, -0.4f, 0.0005f, 0x10000B01, 16, 2000, "FireS01", 0.5f, 0, 0.2f},
        {"M base", TFireKind::M, true, 200, 0.5f, 20, 0, 0.5f, 1, 130, -0.05f, 0.001f, 0x10000A00, 0, 0, "", 0, 0, 0},
        {"small", TFireKind::Small, false, 700, 1.2f, 10, 0, 0, 2, 35, -1, 0.0007f, 0x120C0B01, 22, 1600, "FireS02", 0, 500, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TParticleSysDescriptor D = FireDescriptor(C.Kind, C.Base);
        EXPECT_EQ(D.SpawnRate, C.SpawnRate);
        EXPECT_FLOAT_EQ(D.Lifetime, C.Lifetime);
        EXPECT_FLOAT_EQ(D.BaseSize, C.BaseSize);
        EXPECT_FLOAT_EQ(D.BaseVelocity, C.BaseVelocity);
        EXPECT_FLOAT_EQ(D.Drag, C.Drag);
        EXPECT_FLOAT_EQ(D.Growth, C.Growth);
        EXPECT_FLOAT_EQ(D.Spread, C.Spread);
        EXPECT_FLOAT_EQ(D.Gravity, C.Gravity);
        EXPECT_FLOAT_EQ(D.Converge, C.Converge);
        EXPECT_EQ(D.Options, C.Options);
        EXPECT_FLOAT_EQ(D.LgtCol[3], C.LightMul);
        EXPECT_FLOAT_EQ(D.LgtCol[4], C.LightRange);
        // Sound may be a null pointer, from which a std::string must not be built, so null is
        // compared as an empty name.
        EXPECT_EQ(std::string(D.Sound ? D.Sound : ""), C.Sound);
        EXPECT_FLOAT_EQ(D.SoundGain, C.SoundGain);
        EXPECT_EQ(D.SpawnMax, C.SpawnMax);
        EXPECT_FLOAT_EQ(D.Damage, C.Damage);
        // This checks that the descriptor uses the colours FireColours returns for the same kind
        // and Base; the colour values themselves are not examined.
        EXPECT_EQ(D.ColCycle, FireColours(C.Kind, C.Base));
    }
}

// -- Burning ----------------------------------------------------------------------------------------

TEST(FireTest, AMediumFireBurnsInItsSceneAndItsLightFollowsTheFlames) {
    TFireScene F;
    TGeometry* G = AddFire({0, 50, 0}, F.Scene, 0.75f);
    ASSERT_NE(G, nullptr);
    TParticleSystem* Main = NodeParticles(G);
    TParticleSystem* Base = NodeParticles(FireBase(*G));
    ASSERT_NE(Base, nullptr);
    F.Step(120);
    EXPECT_GT(Main->LiveCount(), 20);
    EXPECT_GT(Base->LiveCount(), 20);
    // The flames rise: every live flame is above the place it started from, give or take its spread.
    for (int32_t I = Main->Oldest; I != Main->Newest; I = I >= Main->MaxPrtcls ? 0 : I + 1)
        ASSERT_GT(Main->Prtcl[size_t(I)].CPos[1], 50 - 30) << I;
    TLightSource* L = FireLight(*G);
    ASSERT_NE(L, nullptr);
    // The light is read after an interpolation pass at the current time, since that pass is what
    // brings its strength up to date with the flames. It was built waiting at 0.01, so anything
    // above that shows the flames have taken it over.
    F.Sim->UpdateTransforms(float(F.Sim->SimTime.load()), 0);
    EXPECT_GT(L->Multiplier, 0.01f) << "the light came up with the flames";
    EXPECT_EQ(Main->NodeRemovals, 0) << "a medium fire burns on";
}

// Steps one at a time until the system counts a removal, with 2000 as a bound so that a fire that
// never ends fails the test instead of hanging it. Main is still read after that step, so the node
// has to outlive the request to remove it. The count must be exactly 1, as a second request from
// the same step would be a double removal.
TEST(FireTest, ALargeFireIsABurstThatRemovesItself) {
    TFireScene F;
    TGeometry* G = AddFire({0, 0, 0}, F.Scene, 2.0f);
    TParticleSystem* Main = NodeParticles(G);
    ASSERT_NE(Main, nullptr);
    int32_t Steps = 0;
    for (; Steps < 2000 && Main->NodeRemovals == 0; ++Steps) F.Step();
    EXPECT_EQ(Main->NodeRemovals, 1);
    EXPECT_LT(Steps, 2000);
}

// The sizes cover the two classes that have custom instancing, small and medium. The instance must
// have a particle system of its own, because sharing one would tie two nodes to the same flames.
// Size, place and the flags under the copy mask carry over.
TEST(FireTest, AnInstanceOfAFireNodeIsANewFireOfTheSameSize) {
    TFireScene F;
    for (float Size : {0.3f, 0.75f}) {
        SCOPED_TRACE(Size);
        TGeometry* G = AddFire({5, 6, 7}, F.Scene, Size);
        ASSERT_TRUE(G->CustomInstancing);
        std::unique_ptr<T3DNode> I = G->CreateInstance();
        ASSERT_NE(I, nullptr);
        EXPECT_NE(NodeParticles(I.get()), NodeParticles(G));
        EXPECT_FLOAT_EQ(FireNodeSize(I.get()), Size);
        EXPECT_FLOAT_EQ(I->LclMat[3][2], 7);
        EXPECT_EQ(I->NodeFlag & NF_InstanceCopyMask, G->NodeFlag & NF_InstanceCopyMask);
    }
}

// -- The fire chunk ---------------------------------------------------------------------------------

class FireChunk : public ::testing::Test {
protected:
    // Messages caught during earlier tests are dropped first, since a test here requires that none
    // were logged. The effects are initialised for each test and finalised in TearDown, so the two
    // calls stay paired even when an ASSERT leaves a test early.
    void SetUp() override {
        ClearCaught();
        InitialiseEffects();
    }
    void TearDown() override { FinaliseEffects(); }
    // A torch: a box mesh with a child "Flame" at Pos carrying a fire of Size, written by the
    // content writer's fire hook; with Raw, the fire chunk holds Raw instead. A torch that is a
    // plain node instead of a mesh with NodeParent.
    static std::vector<uint8_t> TorchFile(const TA3f& Pos, float Size, const std::vector<uint8_t>* Raw = nullptr,
                                          bool MeshParent = true) {
        TScene Src;
        std::unique_ptr<T3DNode> Torch;
        if (MeshParent) Torch = MakeSoupMesh(BoxSoup({-3, -30, -3}, {3, 30, 3}));
        else Torch = std::make_unique<T3DNode>();
        Torch->Name = StrToCStr("Torch");
        auto N = std::make_unique<T3DNode>();
        N->Name = StrToCStr("Flame");
        // The world place is set by hand along with the local one because nothing here updates the
        // matrices; the two agree while the torch is left at its own starting place.
        N->LclMat[3] = N->WrlMat[3] = Pos;
        auto Sys = std::make_unique<TParticleSystem>();
        Sys->SetObject(N.get());   // the writer writes a physics chunk only for a node carrying one
        Sys->SystemID = CID_Fire;
        // The system scale stands for the whole size here. That matches built fires, whose main
        // system's scale equals their size in every class, the large one included: 2 x 0.64 for
        // size 1.28.
        Sys->SystemScale = Size;
        N->PhysObj = std::move(Sys);
        Torch->AddChild(std::move(N));
        // The source scene takes ownership of the torch, and the returned pointer is used only to
        // append that one node.
        const P3DNode Added = Src.AddChild(std::move(Torch));
        Src.AppendContent(std::span<const P3DNode>(&Added, 1));
        TLMCExporter X;
        // The lambda keeps the pointer and not a copy of the bytes. That is enough because the
        // file is written before this function returns, while the caller's vector still exists.
        if (Raw)
            X.WritePhysicsChunk = [Raw](TLMCExporter& W, T3DNode&) {
                W.StartChunk(CID_Fire);
                // An empty payload still leaves a fire chunk in the file, just one with no
                // content. Skipping the write avoids passing the possibly null data pointer of an
                // empty vector.
                if (!Raw->empty()) W.Write(Raw->data(), uint32_t(Raw->size()));
                W.EndChunk();
            };
        else X.WritePhysicsChunk = WriteFireChunk;
        return WriteOut(Src, X);
    }
};

TEST_F(FireChunk, AGameSceneGetsAFireInTheNodesPlaceAndTheTorchStopsGlowing) {
    const TA3f At{0, 32, 0};
    const std::vector<uint8_t> Bytes = TorchFile(At, 0.3f);
    struct TCase {
        const char* Name;
        bool Game;
        const char* Child;
    };
    // The order matters: the editor's scene comes first because it records the handle that the
    // game scene's fire is compared with. Size 0.3 is a small fire, hence the child name _Fire in
    // the game.
    const TCase Cases[] = {{"editor's scene", false, "Flame"}, {"game scene", true, "_Fire"}};
    int32_t Handle = 0;   // the flame node's handle as read (the editor's scene keeps the node)
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TFireScene S;
        // This flag on the scene is the only difference between the two reads, and it decides
        // whether the node is kept as written or replaced by a burning fire.
        if (C.Game) S.Scene.NodeFlag |= NF_Dynamic;
        TLMCReader R;
        R.FileName = "torch.lmc";
        std::vector<P3DNode> Top;
        ASSERT_TRUE(ReadInto(Bytes, S.Scene, R, &Top)) << R.LastError;
        ASSERT_EQ(Top.size(), 1u);
        auto* Torch = dynamic_cast<TGeometry*>(Top[0]);
        ASSERT_NE(Torch, nullptr);
        // In either scene the mesh gives its glow over to the fire's light.
        EXPECT_EQ(Torch->EmisScale, 0);
        ASSERT_FALSE(Torch->SubObj.empty());
        EXPECT_EQ(Torch->SubObj[0]->EmisScale, 0);
        EXPECT_NE(Torch->SubObj[0]->SOFlags & 0x10u, 0u);
        ASSERT_EQ(Torch->ChildList().size(), 1u);
        T3DNode* Flame = Torch->ChildList()[0].get();
        EXPECT_EQ(CStrToPChar(Flame->Name), std::string(C.Child));
        for (int32_t A = 0; A < 3; ++A) EXPECT_FLOAT_EQ(Flame->LclMat[3][size_t(A)], At[size_t(A)]);
        if (!C.Game) {
            Handle = Flame->ObjHandle;
            EXPECT_GT(Handle, 0);
            continue;
        }
        // Handles are compared across two reads of the same bytes, so replacing the node must not
        // use up or change a number; anything that refers to the flame by handle still finds the
        // fire.
        EXPECT_EQ(Flame->ObjHandle, Handle) << "the fire takes the node's handle";
        EXPECT_FLOAT_EQ(FireNodeSize(Flame), 0.3f);
        TParticleSystem* P = NodeParticles(Flame);
        ASSERT_NE(P, nullptr);
        // Finding live flames shows that the reader's fire reached this scene's simulation, which
        // a check of the node tree alone would not.
        S.Step(60);
        EXPECT_GT(P->LiveCount(), 20) << "the fire burns in the scene it was read into";
    }
    // Caught is not cleared between the scenes, so this covers both reads.
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
}

// The parent is a plain node with no glow to give up, and the reader must cope with that: the read
// succeeds, the parent stays a plain node and the fire is still built beneath it.
TEST_F(FireChunk, AFireUnderANodeThatIsNotAMeshChangesNoGlow) {
    const std::vector<uint8_t> Bytes = TorchFile({0, 0, 0}, 0.75f, nullptr, false);
    TFireScene S;
    S.Scene.NodeFlag |= NF_Dynamic;
    TLMCReader R;
    std::vector<P3DNode> Top;
    ASSERT_TRUE(ReadInto(Bytes, S.Scene, R, &Top)) << R.LastError;
    ASSERT_EQ(Top.size(), 1u);
    EXPECT_EQ(dynamic_cast<TGeometry*>(Top[0]), nullptr);
    ASSERT_EQ(Top[0]->ChildList().size(), 1u);
    EXPECT_FLOAT_EQ(FireNodeSize(Top[0]->ChildList()[0].get()), 0.75f);
}

TEST_F(FireChunk, AShortPayloadOrABadSizeRefusesTheFileNamingIt) {
    // The first three payloads hold 0, 1 and 3 bytes, all short of the 4 that a float takes. The
    // later ones are complete but hold a size out of range. NaN needs its own case because every
    // ordered comparison with it is false, so a test for too small or too large alone would let it
    // pass. The limit times 1.01 probes just above the largest size allowed.
    const float NaN = std::numeric_limits<float>::quiet_NaN(), Inf = std::numeric_limits<float>::infinity();
    std::vector<std::vector<uint8_t>> Payloads = {{}, {1}, {1, 2, 3}};
    // Beyond the largest fire a chunk may hold: one of 1e9 would have the reader place a ring of
    // some 89,000 emitters, each drawn against all placed before it.
    for (float Bad : {NaN, Inf, 0.0f, -1.0f, MaxFireChunkSize * 1.01f, 1e9f}) {
        // The float's bytes are copied as they lie in memory, which also keeps NaN and infinity
        // intact.
        std::vector<uint8_t> P(4);
        std::memcpy(P.data(), &Bad, 4);
        Payloads.push_back(P);
    }
    for (const auto& P : Payloads) {
        SCOPED_TRACE(Payloads.size());
        ClearCaught();
        // The size argument plays no part here, because the raw payload takes the place of what
        // the fire hook would have written.
        const std::vector<uint8_t> Bytes = TorchFile({0, 0, 0}, 1, &P);
        TFireScene S;
        S.Scene.NodeFlag |= NF_Dynamic;
        TLMCReader R;
        R.FileName = "badfire.lmc";
        std::vector<P3DNode> Top;
        EXPECT_FALSE(ReadInto(Bytes, S.Scene, R, &Top));
        // A refusal alone is not enough: LastError must contain the file name given to the reader
        // and the chunk text looked for below, so that a user can find the bad file.
        EXPECT_NE(R.LastError.find("badfire.lmc"), std::string::npos) << R.LastError;
        EXPECT_NE(R.LastError.find("$3DD0E002"), std::string::npos) << R.LastError;
    }
}

} // namespace
