// The effects' scene set-up: the builders append their nodes to a scene whose simulation takes
// them in and steps them (the game's path, no renderer); the portal chunk read from a content file
// the content writer wrote, in a game scene and in an editor's scene, and refused when its payload
// is cut short.
#include "physics/effects/LM_EffectScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/LMA_Environment.h"
#include "physics/soft/LM_Cloth.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/support/LM_ClothGrid.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_SceneContent.h"
#include "support/LM_CatchSink.h"
#include "audio/support/LMA_AudioFixture.h"
#include "core/data/LM_ProjectEditor.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"

namespace {

const auto* const EffectEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A scene with its simulation, stepped as the simulation thread steps it.
class TEffectScene {
public:
    TEffectScene() : Sim(new TSimulation(Scene, 0)) {
        Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
    }
    void Step(int32_t N = 1) {
        Sim->ApplySectorRequests();
        for (int32_t I = 0; I < N; ++I) Sim->Step(Sim->SimTime.load(), nullptr);
    }
    int32_t Children(const char* Name) const {
        int32_t C = 0;
        for (const auto& N : Scene.ChildList())
            if (CStrToPChar(N->Name) == std::string(Name)) ++C;
        return C;
    }
    TScene Scene;
    TSimulation* Sim;
};

TEST(EffectSceneTest, BloodSpraysAreOneSystemPerSceneThatOnlyWoundsMakeEmit) {
    TEffectScene S, Other;
    TBloodSprays* B = CreateBloodSprays(S.Scene, nullptr);
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(CreateBloodSprays(S.Scene, nullptr), B);
    EXPECT_NE(CreateBloodSprays(Other.Scene, nullptr), B);
    EXPECT_EQ(S.Children("_BloodSpray"), 1);
    ASSERT_NE(B->CObj, nullptr);
    EXPECT_EQ(NodeParticles(B->CObj), B);
    S.Step(40);
    EXPECT_FALSE(B->Prtcl.empty()) << "the scene's simulation took the system in";
    EXPECT_EQ(B->LiveCount(), 0);
    // A wound of size 200: 60 particles at one every two steps.
    B->AddSpray({0, 50, 0}, {0, 1, 0}, nullptr, 200);
    S.Step(40);
    EXPECT_EQ(B->LiveCount(), 20);
    S.Step(200);
    EXPECT_EQ(B->LiveCount(), 0) << "the burst ran out and its blood died";
}

// Clearing a scene without the effects' module (nothing keeps its sprays) frees its spray node: the
// next call makes a new system in the emptied scene rather than hand back the freed one, and that
// one takes wounds.
TEST(EffectSceneTest, BloodSpraysAreMadeAgainAfterTheSceneIsCleared) {
    TEffectScene S;
    TBloodSprays* Old = CreateBloodSprays(S.Scene, nullptr);
    ASSERT_NE(Old, nullptr);
    S.Step(2);
    // As the game empties a scene: the simulation lets go of its content before it is freed.
    S.Scene.OnRemoveNodes.Execute(&S.Scene);
    S.Step(1);
    ClearScene(S.Scene);
    S.Step(2);
    EXPECT_EQ(S.Children("_BloodSpray"), 0) << "the node went with the scene's content";
    TBloodSprays* B = CreateBloodSprays(S.Scene, nullptr);
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(S.Children("_BloodSpray"), 1);
    ASSERT_NE(B->CObj, nullptr);
    EXPECT_EQ(NodeParticles(B->CObj), B);
    EXPECT_EQ(B->CObj->Parent, &S.Scene);
    EXPECT_EQ(CreateBloodSprays(S.Scene, nullptr), B);
    S.Step(4);
    B->AddSpray({0, 50, 0}, {0, 1, 0}, nullptr, 200);
    S.Step(40);
    EXPECT_EQ(B->LiveCount(), 20);
}

// With the effects running, clearing the scene moves its sprays to the world sector (a free node,
// out of every list of the scene and of the simulation) with their bursts ended, since the bodies
// they rode on are freed with the content; the next load takes the same system back into the
// scene, where the simulation steps it again from its own step. A scene freed while its sprays
// wait frees them with it.
TEST(EffectSceneTest, BloodSpraysWaitInTheWorldSectorWhileTheSceneIsClearedAndComeBack) {
    InitialiseEffects();
    {
        TEffectScene S;
        TBloodSprays* B = CreateBloodSprays(S.Scene, nullptr);
        ASSERT_NE(B, nullptr);
        S.Step(2);
        auto Wounded = std::make_unique<TA4x3f>(IdentityMat4x3);   // the matrix of a body of the level
        B->AddSpray({0, 50, 0}, {0, 1, 0}, Wounded.get(), 200);
        S.Step(10);
        ASSERT_GT(B->LiveCount(), 0);
        S.Scene.OnRemoveNodes.Execute(&S.Scene);
        S.Step(1);
        ClearScene(S.Scene);
        Wounded.reset();   // freed with the level's content
        EXPECT_EQ(S.Children("_BloodSpray"), 0);
        ASSERT_NE(B->CObj, nullptr) << "the node was kept, not freed";
        EXPECT_EQ(B->CObj->Parent, WorldSector);
        EXPECT_EQ(B->CObj->Sector, WorldSector);
        EXPECT_EQ(NodeParticles(B->CObj), B);
        EXPECT_EQ(B->LiveCount(), 0);
        for (const TEmitter& E : B->Emitter) {
            EXPECT_EQ(E.EMax, 0);
            EXPECT_EQ(E.LnkMat, nullptr) << "no burst rides on a freed body";
        }
        S.Step(5);
        const auto& SBD = S.Sim->SimSector.at(0)->SBD;
        EXPECT_EQ(std::count(SBD.begin(), SBD.end(), B), 0) << "waiting, it is stepped by no sector";
        // The next load asks for the scene's sprays: the same system comes back.
        EXPECT_EQ(CreateBloodSprays(S.Scene, nullptr), B);
        EXPECT_EQ(B->CObj->Parent, &S.Scene);
        EXPECT_EQ(B->CObj->Sector, &S.Scene);
        EXPECT_EQ(S.Children("_BloodSpray"), 1);
        EXPECT_EQ(CreateBloodSprays(S.Scene, nullptr), B);
        S.Step(4);
        EXPECT_EQ(std::count(SBD.begin(), SBD.end(), B), 1);
        EXPECT_EQ(B->SimStep, S.Sim->CurSimStep.load()) << "counted from the simulation's step again";
        B->AddSpray({0, 50, 0}, {0, 1, 0}, nullptr, 200);
        S.Step(40);
        EXPECT_EQ(B->LiveCount(), 20);
        // Cleared again and freed while the sprays wait: they go with the scene.
        S.Scene.OnRemoveNodes.Execute(&S.Scene);
        S.Step(1);
        ClearScene(S.Scene);
        EXPECT_EQ(B->CObj->Parent, WorldSector);
    }
    FinaliseEffects();
}

TEST(EffectSceneTest, ADissolvedBodyBecomesSparksInItsBoxThatGoOnce) {
    TEffectScene S;
    // A box of half side 30: a grid of 6 x 6 x 6 points, each a spark with probability 2/5.
    auto Node = MakeSoupMesh(BoxSoup({-30, -30, -30}, {30, 30, 30}));
    Node->LclMat[3] = Node->WrlMat[3] = {100, 60, -40};
    auto Body = std::make_unique<TTetraRBD>();
    Body->IDPoint = CubeTetra(16);
    Body->IMass = 1;
    const PTetraRBD B = TTetraRBD::Attach(Node.get(), std::move(Body));
    ASSERT_TRUE(B->Initialise(S.Sim->Env));
    const P3DNode N = S.Scene.AddChild(std::move(Node));
    S.Scene.AppendContent(std::span<const P3DNode>(&N, 1));
    S.Step();
    ASSERT_NE(N->Sector, nullptr);
    TDispDissolve* D = DissolveRigidBody(*B, S.Scene, nullptr);
    ASSERT_NE(D, nullptr);
    EXPECT_EQ(S.Children("_PrtlDisp"), 1);
    ASSERT_GT(D->LiveCount(), 40);
    ASSERT_LT(D->LiveCount(), 140);
    // The sparks fill the box where the body is now (it has fallen a little since it was placed).
    TA4x3f Now;
    TetraToMatrix(Now, B->CrPoint, B->TetraM);
    for (int32_t I = 0; I < D->Newest; ++I) {
        const TA3f& P = D->Prtcl[size_t(I)].CPos;
        for (int32_t A = 0; A < 3; ++A)
            ASSERT_LE(std::fabs(P[size_t(A)] - Now[3][size_t(A)]), 30 + 1e-3f) << I;
    }
    int32_t Steps = 0;
    for (; Steps < 80 && D->NodeRemovals == 0; ++Steps) S.Step();
    EXPECT_LE(Steps, 41);
    S.Step(20);
    EXPECT_EQ(D->NodeRemovals, 1);
    // A body without a node has nowhere to put its sparks.
    TTetraRBD Loose;
    EXPECT_EQ(DissolveRigidBody(Loose, S.Scene, nullptr), nullptr);
}

TEST(EffectSceneTest, APortalBuiltInASceneIsAnArchAboutItsPlace) {
    TEffectScene S;
    const TA3f At{300, 40, -200};
    TPortalEffect* P = CreatePortalEffect(At, S.Scene, nullptr);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(S.Children("_PortalPrt"), 1);
    EXPECT_EQ(P->SystemID, CID_Portal);
    EXPECT_EQ(P->PCFlags & 0x20000u, 0u) << "no body collisions";
    S.Step(100);
    ASSERT_GT(P->LiveCount(), 100);
    for (int32_t I = P->Oldest; I != P->Newest; I = I >= P->MaxPrtcls ? 0 : I + 1) {
        const TA3f& Q = P->Prtcl[size_t(I)].CPos;
        ASSERT_LE(std::fabs(Q[0] - At[0]), 120) << I;
        ASSERT_LE(std::fabs(Q[2] - At[2]), 10) << I;
        ASSERT_LE(Q[1] - At[1], 160) << I;
    }
}

// The portal's light and sound, driven by the steps and the frames as the game runs them: the light
// dark until sparks live, then flickering about full strength with its shadow softness jittering
// about the light's own; the looping sound's gain wandering about the base, its pitch in the wide
// band, following the node; the source given back when the portal goes.
TEST(EffectSceneTest, APortalsLightAndSoundFollowItsSparks) {
    TAudioEnvironment Audio;
    AudioEnvState().CurAudioEnv = &Audio;
    {
        TEffectScene S;
        std::unique_ptr<TGeometry> G = MakePortalEffect({0, 100, 0}, S.Scene, nullptr);
        auto* P = static_cast<TPortalEffect*>(NodeParticles(G.get()));
        ASSERT_NE(P->Light, nullptr);
        EXPECT_FLOAT_EQ(P->LgtMul, 16);
        EXPECT_FLOAT_EQ(P->SndGain, 0.1f);
        // No sound package here: a handle stands in for the loaded "portal01".
        P->SoundBuf = TSoundBufferRef::Share(7);
        const P3DNode N = S.Scene.AddChild(std::move(G));
        S.Scene.AppendContent(std::span<const P3DNode>(&N, 1));
        S.Step();
        ASSERT_NE(P->SoundSrc, nullptr) << "a source of the current environment";
        EXPECT_EQ(Audio.SourcesInUse(), 1);
        EXPECT_TRUE(Audio.SourceState(P->SoundSrc) & SS_Looping);
        S.Sim->UpdateTransforms(float(S.Sim->SimTime.load()), 0);
        EXPECT_LT(P->Light->Multiplier, 0.05f * P->LgtMul) << "hardly any sparks yet";
        float MinPitch = 10, MaxPitch = 0, MinMul = 1e9f, MaxMul = 0, MinSoft = 1e9f, MaxSoft = 0;
        for (int32_t F = 0; F < 400; ++F) {
            S.Step();
            S.Sim->UpdateTransforms(float(S.Sim->SimTime.load()), 0);
            if (F < 200) continue;   // the arch fills over its sparks' life (1.7 s)
            const TSoundSource& Src = *P->SoundSrc;
            ASSERT_GE(Src.Gain, 0.08f - 1e-6f);
            ASSERT_LE(Src.Gain, 0.12f + 1e-6f);
            ASSERT_GE(Src.Pitch, 0.6f - 1e-6f);
            ASSERT_LE(Src.Pitch, 1.4f + 1e-6f);
            for (int32_t A = 0; A < 3; ++A) ASSERT_FLOAT_EQ(Src.Pos[size_t(A)], N->WCnt[size_t(A)]);
            MinPitch = std::min(MinPitch, Src.Pitch);
            MaxPitch = std::max(MaxPitch, Src.Pitch);
            MinMul = std::min(MinMul, P->Light->Multiplier);
            MaxMul = std::max(MaxMul, P->Light->Multiplier);
            MinSoft = std::min(MinSoft, P->Light->ShadowSoften);
            MaxSoft = std::max(MaxSoft, P->Light->ShadowSoften);
        }
        EXPECT_GT(MaxPitch - MinPitch, 0.02f) << "the pitch wanders";
        EXPECT_GT(MinMul, 0.5f * P->LgtMul);
        EXPECT_LT(MaxMul, 1.5f * P->LgtMul);
        EXPECT_GT(MaxMul - MinMul, 0.1f) << "the light flickers";
        EXPECT_FALSE(P->LightRamp);
        EXPECT_GE(MinSoft, 3 * 0.87f - 1e-4f);
        EXPECT_LE(MaxSoft, 3 * 1.15f + 1e-4f);
        EXPECT_GT(MaxSoft - MinSoft, 0.05f);
    }
    EXPECT_EQ(Audio.SourcesInUse(), 0) << "the portal gave its source back";
    ResetAudioEnvState();
}

// A system whose descriptor expects no live particles (a rate of 0, or a life too short for one)
// still drives its light: dark, never a number that is not one.
TEST(EffectSceneTest, ALightOfASystemExpectingNoParticlesStaysDark) {
    struct TCase {
        const char* Name;
        int32_t Rate;
        float Life;
    };
    const TCase Cases[] = {{"rate 0", 0, 1}, {"life shorter than a spawn", 2, 0.25f}};
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        TEffectScene S;
        TParticleSysDescriptor D;
        D.SpawnRate = K.Rate;
        D.Lifetime = K.Life;
        D.BaseSize = 4;
        D.LgtCol = {1, 1, 1, 4, 300, 0.5f};
        std::unique_ptr<TGeometry> G = NewParticleGeometry(std::make_unique<TParticleSystem>(), D, nullptr, "_Test");
        TParticleSystem* P = NodeParticles(G.get());
        ASSERT_EQ(P->SpawnMax, 0);
        auto L = std::make_unique<TLightSource>();
        P->AttachLight(static_cast<TLightSource*>(G->AddChild(std::move(L))));
        const P3DNode N = S.Scene.AddChild(std::move(G));
        S.Scene.AppendContent(std::span<const P3DNode>(&N, 1));
        for (int32_t F = 0; F < 40; ++F) {
            S.Step();
            S.Sim->UpdateTransforms(float(S.Sim->SimTime.load()), 0);
            ASSERT_TRUE(std::isfinite(P->Light->Multiplier)) << "frame " << F;
            ASSERT_TRUE(std::isfinite(P->Light->ShadowSoften)) << "frame " << F;
        }
        EXPECT_LT(P->Light->Multiplier, 0.5f);
    }
}

// -- The portal chunk ------------------------------------------------------------------------------

class PortalChunk : public ::testing::Test {
protected:
    void SetUp() override {
        ClearCaught();
        InitialiseEffects();
    }
    void TearDown() override { FinaliseEffects(); }
    // A file with one node "Arch" at Pos carrying a portal chunk of Payload bytes.
    static std::vector<uint8_t> ArchFile(const TA3f& Pos, const std::vector<uint8_t>& Payload) {
        TScene Src;
        auto N = std::make_unique<T3DNode>();
        N->Name = StrToCStr("Arch");
        N->LclMat[3] = N->WrlMat[3] = Pos;
        auto Sys = std::make_unique<TPortalEffect>();
        Sys->SetObject(N.get());   // marks the node as carrying a physics object for the writer
        N->PhysObj = std::move(Sys);
        const P3DNode Added = Src.AddChild(std::move(N));
        Src.AppendContent(std::span<const P3DNode>(&Added, 1));
        TLMCExporter X;
        X.WritePhysicsChunk = [&Payload](TLMCExporter& W, T3DNode&) {
            W.StartChunk(CID_Portal);
            if (!Payload.empty()) W.Write(Payload.data(), uint32_t(Payload.size()));
            W.EndChunk();
        };
        return WriteOut(Src, X);
    }
};

TEST_F(PortalChunk, AGameSceneGetsAPortalInTheNodesPlaceAnEditorsSceneKeepsTheNode) {
    const TA3f At{-120, 30, 75};
    const std::vector<uint8_t> Scale{0, 0, 0x80, 0x3F};   // 1.0f
    const std::vector<uint8_t> Bytes = ArchFile(At, Scale);
    struct TCase {
        const char* Name;
        bool Game;
        const char* Expect;
    };
    const TCase Cases[] = {{"game scene", true, "_PortalPrt"}, {"editor's scene", false, "Arch"}};
    int32_t Handle[2] = {};
    for (size_t K = 0; K < 2; ++K) {
        SCOPED_TRACE(Cases[K].Name);
        TEffectScene S;
        if (Cases[K].Game) S.Scene.NodeFlag |= NF_Dynamic;
        TLMCReader R;
        R.FileName = "arch.lmc";
        std::vector<P3DNode> Top;
        ASSERT_TRUE(ReadInto(Bytes, S.Scene, R, &Top)) << R.LastError;
        ASSERT_EQ(Top.size(), 1u);
        EXPECT_EQ(CStrToPChar(Top[0]->Name), std::string(Cases[K].Expect));
        for (int32_t A = 0; A < 3; ++A) EXPECT_FLOAT_EQ(Top[0]->LclMat[3][size_t(A)], At[size_t(A)]);
        Handle[K] = Top[0]->ObjHandle;
        TParticleSystem* P = NodeParticles(Top[0]);
        if (!Cases[K].Game) {
            EXPECT_EQ(Top[0]->PhysObj, nullptr);
            continue;
        }
        ASSERT_NE(P, nullptr);
        ASSERT_NE(dynamic_cast<TPortalEffect*>(P), nullptr);
        S.Step(50);
        EXPECT_GT(P->LiveCount(), 50) << "the portal runs in the scene it was read into";
    }
    EXPECT_EQ(Handle[0], Handle[1]) << "the portal keeps the node's handle";
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
}

TEST_F(PortalChunk, AShortPayloadRefusesTheFileNamingTheChunk) {
    for (const size_t Size : {0u, 1u, 3u}) {
        SCOPED_TRACE(Size);
        ClearCaught();
        const std::vector<uint8_t> Bytes = ArchFile({0, 0, 0}, std::vector<uint8_t>(Size, 0x11));
        TEffectScene S;
        S.Scene.NodeFlag |= NF_Dynamic;
        TLMCReader R;
        R.FileName = "short.lmc";
        std::vector<P3DNode> Top;
        EXPECT_FALSE(ReadInto(Bytes, S.Scene, R, &Top));
        EXPECT_TRUE(Top.empty());
        EXPECT_NE(R.LastError.find("short.lmc"), std::string::npos) << R.LastError;
        EXPECT_NE(R.LastError.find("$3DD0E004"), std::string::npos) << R.LastError;
    }
}

// -- The cloth chunk --------------------------------------------------------------------------------

// A 10 x 10 cloth pinned along its first row, written by the content writer (which writes the cloth
// chunk itself), read into a game scene and into an editor's scene.
TEST_F(PortalChunk, ClothReadIntoAGameSceneHangsAndStaysAPlainMeshElsewhere) {
    std::vector<uint8_t> Bytes;
    {
        TScene Src;
        auto M = ClothGrid(10, 10, 100, 0x40000000);
        M->Name = StrToCStr("Banner");
        ASSERT_NE(TVCCloth::Attach(*M), nullptr);
        const P3DNode N = Src.AddChild(std::move(M));
        Src.AppendContent(std::span<const P3DNode>(&N, 1));
        TLMCExporter X;
        Bytes = WriteOut(Src, X);
    }
    for (const bool Game : {true, false}) {
        SCOPED_TRACE(Game ? "game scene" : "editor's scene");
        TEffectScene S;
        if (Game) S.Scene.NodeFlag |= NF_Dynamic;
        TLMCReader R;
        R.FileName = "banner.lmc";
        std::vector<P3DNode> Top;
        ASSERT_TRUE(ReadInto(Bytes, S.Scene, R, &Top)) << R.LastError;
        ASSERT_EQ(Top.size(), 1u);
        auto* C = dynamic_cast<TVCCloth*>(Top[0]->PhysObj.get());
        if (!Game) {
            EXPECT_EQ(C, nullptr);
            EXPECT_EQ(Top[0]->NodeFlag & NF_Dynamic, 0u);
            EXPECT_EQ(Top[0]->ObjFlag & 0x8010u, 0u);
            continue;
        }
        ASSERT_NE(C, nullptr);
        EXPECT_EQ(C->PCount, 100) << "the points come from the compiled mesh";
        EXPECT_EQ(C->FixedVrt2.size(), 10u) << "the first row is pinned";
        S.Step(300);
        float Lowest = 1e9f;
        for (const TA3f& P : C->CPoint) Lowest = std::min(Lowest, P[1]);
        EXPECT_LT(Lowest, 100 - 60) << "the cloth hangs from its pinned row";
    }
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
}

TEST_F(PortalChunk, AShortClothPayloadRefusesTheFileNamingTheChunk) {
    TScene Src;
    auto M = ClothGrid(4, 10, 100, 0);
    // The writer writes a cloth's own chunk whole; a node of another kind lets the test write a
    // cut one.
    auto Sys = std::make_unique<TParticleSystem>();
    Sys->SetObject(M.get());
    M->PhysObj = std::move(Sys);
    const P3DNode N = Src.AddChild(std::move(M));
    Src.AppendContent(std::span<const P3DNode>(&N, 1));
    TLMCExporter X;
    X.WritePhysicsChunk = [](TLMCExporter& W, T3DNode&) {
        W.StartChunk(CID_Cloth);
        const uint8_t Two[2] = {0, 0};
        W.Write(Two, 2);
        W.EndChunk();
    };
    const std::vector<uint8_t> Bytes = WriteOut(Src, X);
    TEffectScene S;
    S.Scene.NodeFlag |= NF_Dynamic;
    TLMCReader R;
    R.FileName = "cut.lmc";
    std::vector<P3DNode> Top;
    EXPECT_FALSE(ReadInto(Bytes, S.Scene, R, &Top));
    EXPECT_NE(R.LastError.find("cut.lmc"), std::string::npos) << R.LastError;
    EXPECT_NE(R.LastError.find("$3DD0C001"), std::string::npos) << R.LastError;
}

// The sounds the effects name, from the Sound.lpk mkdata writes, opened as the game opens it (the
// project's folder, at the audio's start).
class EffectSounds : public TAudioTest {
protected:
    void SetUp() override {
        std::ostringstream Out, Err;
        ASSERT_EQ(RunMkData({Temp.Folder().string(), "--variant", "tiny"}, Out, Err), 0) << Err.str();
        ProjectManager = std::make_unique<TProjectManager>();
        ProjectManager->FRootPath = Temp.Folder().string() + "/";
        TAudioTest::SetUp();
        AudioEnvState().CurAudioEnv = Env;
    }
    void TearDown() override {
        TAudioTest::TearDown();
        ProjectManager.reset();
    }
    TTempDir Temp{"lm_effect_sounds"};
};

// The portal in a game scene loops "portal01" of the package: its buffer is the one the name gives
// (0.2 s in the tiny data), held by the portal while it lives and given back with it.
TEST_F(EffectSounds, APortalLoopsItsSoundFromThePackage) {
    uint32_t Portal01 = GetSoundBuffer("portal01");
    ASSERT_NE(Portal01, 0u) << "mkdata wrote the portal's sound";
    EXPECT_EQ(SoundDurationMs(Portal01), 200);
    {
        TEffectScene S;
        S.Scene.NodeFlag |= NF_Dynamic;
        std::unique_ptr<TGeometry> G = MakePortalEffect({0, 100, 0}, S.Scene, nullptr);
        auto* P = static_cast<TPortalEffect*>(NodeParticles(G.get()));
        EXPECT_EQ(P->SoundBuf, Portal01);
        EXPECT_EQ(SoundBufferRefs(Portal01), 2);
        const P3DNode N = S.Scene.AddChild(std::move(G));
        S.Scene.AppendContent(std::span<const P3DNode>(&N, 1));
        S.Step(10);
        ASSERT_NE(P->SoundSrc, nullptr);
        EXPECT_TRUE(Env->SourceState(P->SoundSrc) & SS_Looping);
    }
    EXPECT_EQ(SoundBufferRefs(Portal01), 1) << "the portal gave its reference back";
    ReleaseSoundBuffer(Portal01);
    EXPECT_TRUE(CaughtErrors().empty());
}

// Every sound these effects and the bodies play is in the package; a name that is not plays
// nothing and says so, once, naming the sound and the package.
TEST_F(EffectSounds, EverySoundTheEffectsNameIsInThePackageAndAMissingOneIsReported) {
    for (const char* Name : {"portal01", "forcechrg", "pwrdsp01", "pitdeath01", "elechit01", "elechit02", "elechit03",
                             "firel01", "fires01", "fires02"}) {
        uint32_t B = GetSoundBuffer(Name);
        EXPECT_NE(B, 0u) << Name;
        EXPECT_GT(SoundDurationMs(B), 100) << Name;
        ReleaseSoundBuffer(B);
    }
    PSoundSet Shock = GetSoundSet("elechit");
    EXPECT_EQ(Shock->Count, 3) << "the shock set's three variants";
    ReleaseSoundSet(Shock);
    ClearCaught();
    TParticleSysDescriptor D = PortalDescriptor();
    D.Sound = "NoSuch01";
    TEffectScene S;
    std::unique_ptr<TGeometry> G = NewParticleGeometry(std::make_unique<TParticleSystem>(), D, nullptr, "_Silent");
    TParticleSystem* P = NodeParticles(G.get());
    EXPECT_EQ(P->SoundBuf, 0u);
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_NE(Caught[0].Text.find("nosuch01"), std::string::npos) << Caught[0].Text;
    EXPECT_NE(Caught[0].Text.find("Sound.lpk"), std::string::npos) << Caught[0].Text;
    const P3DNode N = S.Scene.AddChild(std::move(G));
    S.Scene.AppendContent(std::span<const P3DNode>(&N, 1));
    S.Step(10);
    EXPECT_EQ(P->SoundSrc, nullptr) << "no sound, no source";
    EXPECT_EQ(Env->SourcesInUse(), 0);
}

// The blast's charge hum, from the package: one looping source taken at the blast's making and
// started once, at the charge, rising in gain and pitch while it charges, falling once launched and
// given back (with the buffer's reference) when its gain is below 0.01. A blast freed while it hums
// gives both back too.
TEST_F(EffectSounds, ABlastsChargeHumStartsAtTheChargeAndIsGivenBackWhenItDiesAway) {
    uint32_t Hum = GetSoundBuffer("forcechrg");
    ASSERT_NE(Hum, 0u);
    {
        TForceBlast B;
        B.CPos = B.LPos = {10, 20, 30};
        B.Life = B.MaxLife = 1000;
        ASSERT_NE(B.ChrgSnd, nullptr);
        EXPECT_EQ(B.ChrgBuf, Hum);
        EXPECT_EQ(SoundBufferRefs(Hum), 3) << "ours, the blast's and its source's";
        EXPECT_EQ(Env->SourcesInUse(), 1);
        EXPECT_FALSE(Env->SourceState(B.ChrgSnd) & SS_Start) << "silent until the charge";
        EXPECT_TRUE(Env->SourceState(B.ChrgSnd) & SS_Looping);
        B.Charge();
        EXPECT_TRUE(Env->SourceState(B.ChrgSnd) & SS_Start);
        EXPECT_FLOAT_EQ(B.ChrgSnd->Gain, 0.002f);
        EXPECT_FLOAT_EQ(B.ChrgSnd->Pitch, 0.3f);
        for (int32_t I = 0; I < 100; ++I) B.Integrate();
        ASSERT_NE(B.ChrgSnd, nullptr);
        EXPECT_FLOAT_EQ(B.ChrgSnd->Gain, B.ChrgGain);
        EXPECT_NEAR(B.ChrgSnd->Gain, 0.102f, 1e-4f);
        EXPECT_NEAR(B.ChrgSnd->Pitch, 0.6f, 1e-4f);
        B.Launch({0, 0, 1});
        B.Blast();
        int32_t Steps = 0;
        while (B.ChrgSnd && Steps < 100) {
            B.Integrate();
            ++Steps;
        }
        EXPECT_EQ(B.ChrgSnd, nullptr);
        EXPECT_EQ(Steps, 24) << "0.102 falls by 0.004 a step below 0.01";
        EXPECT_EQ(Env->SourcesInUse(), 0);
        EXPECT_EQ(SoundBufferRefs(Hum), 2) << "the source's reference went with it; the blast's stays for its life";
    }
    EXPECT_EQ(SoundBufferRefs(Hum), 1);
    {
        TForceBlast Freed;
        Freed.Charge();
        Freed.Integrate();
        EXPECT_EQ(Env->SourcesInUse(), 1);
    }
    EXPECT_EQ(Env->SourcesInUse(), 0) << "a blast freed while humming";
    EXPECT_EQ(SoundBufferRefs(Hum), 1);
    ReleaseSoundBuffer(Hum);
    EXPECT_TRUE(CaughtErrors().empty());
}

} // namespace
