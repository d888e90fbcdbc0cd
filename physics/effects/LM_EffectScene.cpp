#include "physics/effects/LM_EffectScene.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "core/data/LM_DataSource.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/names/LM_Names.h"
#include "core/base/LM_HookOrder.h"
#include "physics/soft/LM_Cloth.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/effects/LM_Fire.h"
#include "render/materials/LM_Materials.h"
#include "render/renderer/LM_Renderer.h"
#include "render/shadows/LM_ShadowMap.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

namespace {

// A game scene (one the simulation steps) carries this bit in its NodeFlag; effects placed by
// content come alive only there.
constexpr uint32_t GameSceneFlag = NF_Dynamic;
// NodeFlag of effect nodes: made at run time, never written back to content.
constexpr uint32_t RunTimeNode = NF_RunTime;
// The portal's light: not a spot, attenuated, casting shadows, with its own fixtures among its casters.
constexpr uint32_t PortalLightObjFlags = uint32_t(OF_LightNotSpot) | OF_Attenuated | OF_CastShadows | OF_ShadowsOwnFixtures;

// One material record with one texture map: the header values the effects' materials set.
struct TEffectMat {
    TA4f Emission{};
    float Opacity = 0;
    uint32_t BlendMode = 0, MatParams = 0, MatParamsEx = 0;
    uint32_t MapType = 0;
    const char* Texture = "";
};

std::vector<uint8_t> EffectRecord(const TEffectMat& E) {
    TMaterialRecord R;
    R.Head.Emission = E.Emission;
    R.Head.Opacity = E.Opacity;
    R.Head.BlendMode = E.BlendMode;
    R.Head.MatParams = E.MatParams;
    R.Head.MatParamsEx = E.MatParamsEx;
    R.Head.TexParams = 0xF0;
    R.Head.Requires = 0x111;
    R.Head.PluginBits = 1;
    TMapChunk M = MakeMapChunk(E.MapType, E.Texture);
    M.Colour = {0.2f, 0.212f, 0.267f, 1.0f};
    R.Maps.push_back(M);
    return BuildMaterialRecord(R);
}

constexpr const char* BloodSprayNodeName = "_BloodSpray";

// The blood sprays among the scene's top nodes. Looked up in the scene itself rather than
// remembered beside it: clearing the scene frees the node, and a remembered system would outlive it.
TBloodSprays* FindBloodSprays(const TScene& Scene) {
    for (const auto& N : Scene.ChildList()) {
        if (!N || !(N->NodeFlag & RunTimeNode) || CStrToPChar(N->Name) != std::string_view(BloodSprayNodeName)) continue;
        if (auto* B = dynamic_cast<TBloodSprays*>(NodeParticles(N.get()))) return B;
    }
    return nullptr;
}

// The sprays the scene's effects kept through its last clearing, taken back (null when none).
OwnedNode TakeParkedSprays(TScene& Scene);

P3DNode AppendToScene(TScene& Scene, std::unique_ptr<T3DNode> Node, T3DNode* Parent) {
    const P3DNode N = Parent ? Parent->AddChild(std::move(Node)) : Scene.AddChild(std::move(Node));
    N->Updatematrices();
    Scene.AppendContent(std::span<const P3DNode>(&N, 1));
    return N;
}

} // namespace

// -- Materials -----------------------------------------------------------------------------------

std::vector<uint8_t> BloodPrtRecord() {
    return EffectRecord({{1, 1, 1, 1}, 1, 4, 0x80008, 4, MCT_Emission, "bldprt02"});
}

std::vector<uint8_t> PortalPrtRecord() {
    return EffectRecord({{1, 1, 1, 1}, 1, 0x101, 0x400008, 4, MCT_Opacity, "prtdot02"});
}

std::vector<uint8_t> DissolvePrtRecord() {
    return EffectRecord({{0, 0, 0, 0}, 0.5f, 0x103, 0x400008, 4, MCT_Opacity, "prtdot01"});
}

// -- Blood ---------------------------------------------------------------------------------------

TBloodSprays* CreateBloodSprays(TScene& Scene, TMaterialManager3* Materials) {
    if (TBloodSprays* Existing = FindBloodSprays(Scene)) return Existing;
    // The system that waited in the world sector while the scene was cleared comes back.
    if (OwnedNode Parked = TakeParkedSprays(Scene)) {
        auto* B = dynamic_cast<TBloodSprays*>(NodeParticles(Parked.get()));
        // Counted from the simulation's step again: it was stepped by none while it waited, and the
        // drawing side places a system by how far its count lies behind the simulation's.
        if (B && Scene.Simulation) B->SimStep = static_cast<TSimulation*>(Scene.Simulation.get())->CurSimStep.load();
        AppendToScene(Scene, std::move(Parked), nullptr);
        if (B) return B;
    }
    auto Sys = std::make_unique<TBloodSprays>();
    TBloodSprays* B = Sys.get();
    const std::vector<uint8_t> Rec = BloodPrtRecord();
    std::unique_ptr<TGeometry> G = NewParticleGeometry(std::move(Sys), BloodSprayDescriptor(),
                                                       EffectMaterial(Materials, BloodPrtMaterial, Rec), BloodSprayNodeName);
    // Only wounds emit.
    for (TEmitter& E : B->Emitter) E.EMax = 0;
    AppendToScene(Scene, std::move(G), nullptr);
    return B;
}

// -- Dissolve ------------------------------------------------------------------------------------

TDispDissolve* DissolveRigidBody(TTetraRBD& Body, TScene& Scene, TMaterialManager3* Materials) {
    T3DNode* const BodyNode = Body.CObj;
    if (!BodyNode || !BodyNode->Sector) return nullptr;
    auto Sys = std::make_unique<TDispDissolve>();
    TDispDissolve* D = Sys.get();
    const std::vector<uint8_t> Rec = PortalPrtRecord();
    std::unique_ptr<TGeometry> G = NewParticleGeometry(std::move(Sys), DissolveDescriptor(),
                                                       EffectMaterial(Materials, PortalPrtMaterial, Rec), "_PrtlDisp");
    for (TEmitter& E : D->Emitter) E.EMax = 0;
    T3DNode* const Sector = BodyNode->Sector == &Scene ? nullptr : BodyNode->Sector;
    AppendToScene(Scene, std::move(G), Sector);
    // The sector's append initialises the system; one made outside a simulation is set up here so
    // its ring exists for the sparks.
    if (D->Prtcl.empty()) D->Initialise();
    D->CntDelta = -0.015f;
    D->SpawnParts(Body, BodyNode->WCnt);
    return D;
}

// -- Portal --------------------------------------------------------------------------------------

std::unique_ptr<TGeometry> MakePortalEffect(const TA3f& Pos, TScene& Scene, TMaterialManager3* Materials) {
    (void)Scene;
    auto Sys = std::make_unique<TPortalEffect>();
    TPortalEffect* P = Sys.get();
    const std::vector<uint8_t> Rec = PortalPrtRecord();
    std::unique_ptr<TGeometry> G = NewParticleGeometry(std::move(Sys), PortalDescriptor(),
                                                       EffectMaterial(Materials, PortalPrtMaterial, Rec), "_PortalPrt");
    P->SystemScale = 1;
    P->SystemID = CID_Portal;
    P->PCFlags &= ~uint32_t(PCF_RBDCollisions);   // sparks pass through bodies
    // The arch's flickering, shadow-casting light, above the node; dark until sparks live.
    auto L = std::make_unique<TLightSource>();
    L->Colour = {0.49f, 0.69f, 1.0f};
    L->PosAxis = 3;
    L->NodeFlag |= RunTimeNode;
    L->ObjFlag |= PortalLightObjFlags;
    L->CastShadows = true;
    L->ShadowSoften = 3;
    L->AttenDist = 900;
    L->BaseMult = 0;
    L->Multiplier = 0;
    L->Ambient = 2;
    L->LclMat[3] = {0, 50, 0};
    StrToCStr("_PortalLgt", L->Name);
    P->AttachLight(static_cast<TLightSource*>(G->AddChild(std::move(L))));
    G->LclMat[3] = Pos;
    G->Updatematrices();
    return G;
}

TPortalEffect* CreatePortalEffect(const TA3f& Pos, TScene& Scene, TMaterialManager3* Materials) {
    std::unique_ptr<TGeometry> G = MakePortalEffect(Pos, Scene, Materials);
    auto* P = static_cast<TPortalEffect*>(NodeParticles(G.get()));
    AppendToScene(Scene, std::move(G), nullptr);
    return P;
}

void ReadPortalChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t) {
    if (Reader.NoNodeChunks || !Node || !Reader.TgtScene) return;
    TScene& Scene = *Reader.TgtScene;
    if (!(Scene.NodeFlag & GameSceneFlag)) return;   // an editor's scene keeps the placeholder
    (void)Reader.F32();   // the writer's scale: every portal is built at scale 1
    std::unique_ptr<TGeometry> G = MakePortalEffect(Node->LclMat[3], Scene, SceneMaterials(Scene));
    G->ObjHandle = Node->ObjHandle;
    Node = std::move(G);
}

// -- The effects a scene carries -----------------------------------------------------------------

namespace {

// A scene's effects: its weapon blood, and the passes on each renderer once the scene is simulated.
// Main thread.
class TSceneEffects : public TScenePlugin {
public:
    explicit TSceneEffects(TScene& Scene);
    ~TSceneEffects() override;
    // Installs the passes on the renderers that lack them (the scene's validation).
    void Join();
    // Takes every pass off its renderer; with Gone, the renderers have been freed already.
    void Leave(bool Gone);

    TScene& Scene;
    TWeaponBlood Blood;
    struct TOnRenderer {
        TAbstractRenderer* Renderer;
        std::unique_ptr<TWeaponBloodDecals> Decals;
        std::unique_ptr<TEffectsPass> Effects;
    };
    std::vector<TOnRenderer> Passes;
    bool Active = true;   // false once the effects' module ended
    // The blood sprays while the scene is cleared: moved out of it to the world sector (a free
    // node, the world sector being every free node's parent), owned here until the next load asks
    // for the scene's sprays (CreateBloodSprays).
    OwnedNode ParkedSprays;
    void ParkSprays();
};

std::vector<TSceneEffects*>& LiveSceneEffects() {
    static std::vector<TSceneEffects*> L;
    return L;
}

bool EffectsJoined = false;

void RunJoin(void* Obj, void*) { static_cast<TSceneEffects*>(Obj)->Join(); }
void RunParkSprays(void* Obj, void*) { static_cast<TSceneEffects*>(Obj)->ParkSprays(); }

TSceneEffects::TSceneEffects(TScene& Scene) : Scene(Scene) {
    Scene.OnValidate.Add({RunJoin, this}, 0);
    Scene.OnClearScene.Add({RunParkSprays, this}, 0);
    LiveSceneEffects().push_back(this);
}

// The clearing runs this once the simulation has let go of the scene's content and before the
// content is freed: the sprays leave the scene with their node instead of being freed and made
// again by the next load. Their bursts end here (they ride on bodies about to be freed).
void TSceneEffects::ParkSprays() {
    if (ParkedSprays) return;
    TBloodSprays* B = FindBloodSprays(Scene);
    if (!B || !B->CObj || B->CObj->Parent != &Scene) return;
    // Out of every list of the scene, as a node about to be freed leaves them: the clearing's
    // validation then finds nothing of it left.
    Scene.ForgetNode(*B->CObj);
    OwnedNode Node = Scene.RemoveChild(B->CObj);
    if (!Node) return;
    Node->SetSector(WorldSector);
    B->StopBursts();
    ParkedSprays = std::move(Node);
}

TSceneEffects::~TSceneEffects() {
    // The scene frees its renderers before its plug-ins: a pass whose renderer is no longer listed
    // must not reach for it.
    bool Gone = true;
    for (const TOnRenderer& P : Passes)
        Gone &= std::none_of(Scene.Renderer.begin(), Scene.Renderer.end(), [&](const auto& R) { return R.get() == P.Renderer; });
    Leave(Gone);
    Scene.OnValidate.Remove({RunJoin, this});
    Scene.OnClearScene.Remove({RunParkSprays, this});
    std::erase(LiveSceneEffects(), this);
}

void TSceneEffects::Join() {
    if (!Active || !Scene.Simulation) return;
    auto& Sim = *static_cast<TSimulation*>(Scene.Simulation.get());
    for (const auto& R : Scene.Renderer) {
        if (!R || std::any_of(Passes.begin(), Passes.end(), [&](const TOnRenderer& P) { return P.Renderer == R.get(); }))
            continue;
        Passes.push_back({R.get(), std::make_unique<TWeaponBloodDecals>(Blood, *R), std::make_unique<TEffectsPass>(Sim, *R)});
    }
}

void TSceneEffects::Leave(bool Gone) {
    for (TOnRenderer& P : Passes) {
        if (Gone) {
            P.Decals->RendererGone();
            P.Effects->RendererGone();
        }
    }
    Passes.clear();
}

TSceneEffects* FindSceneEffects(TScene& Scene) {
    for (const auto& P : Scene.Plugin)
        if (auto* E = dynamic_cast<TSceneEffects*>(P.get())) return E;
    return nullptr;
}

OwnedNode TakeParkedSprays(TScene& Scene) {
    TSceneEffects* E = FindSceneEffects(Scene);
    return E ? std::move(E->ParkedSprays) : nullptr;
}

} // namespace

void EffectsSceneHook(TScene& Scene) { Scene.AddPlugin(std::make_unique<TSceneEffects>(Scene)); }

TWeaponBlood* SceneWeaponBlood(TScene& Scene) {
    TSceneEffects* E = FindSceneEffects(Scene);
    return E ? &E->Blood : nullptr;
}

int32_t SceneEffectPasses(TScene& Scene) {
    TSceneEffects* E = FindSceneEffects(Scene);
    return E ? int32_t(E->Passes.size()) : 0;
}

void InitialiseEffects() {
    if (FindExtNodeChunk(CID_Portal) != ReadPortalChunk) RegisterExtNodeChunk(CID_Portal, ReadPortalChunk);
    if (FindExtNodeChunk(CID_Cloth) != ReadClothChunk) RegisterExtNodeChunk(CID_Cloth, ReadClothChunk);
    InitialiseFire();
    InstallClothWind();
    if (!EffectsJoined) SceneCreatedHook.Add(EffectsSceneHook, HookOrder::SceneSkinning + 100);   // after the skinning manager
    EffectsJoined = true;
}

void FinaliseEffects() {
    if (FindExtNodeChunk(CID_Portal) == ReadPortalChunk) UnregisterExtNodeChunk(CID_Portal);
    if (FindExtNodeChunk(CID_Cloth) == ReadClothChunk) UnregisterExtNodeChunk(CID_Cloth);
    FinaliseFire();
    if (EffectsJoined) SceneCreatedHook.Remove(EffectsSceneHook);
    EffectsJoined = false;
    // The scenes still alive keep their blood lists but draw no effects from now on.
    for (TSceneEffects* E : LiveSceneEffects()) {
        E->Leave(false);
        E->Active = false;
    }
}

// -- Weapon blood decals -------------------------------------------------------------------------

namespace {

// The views' bits of VisBits (the high bits mark other things).
constexpr uint32_t SeenByAView = 0x0FFFFFFF;
// Source factor zero, destination factor the source colour: the decal multiplies the picture.
constexpr uint16_t MultiplyBlend = 4;
// Filtered, repeated along u, clamped along v (the decal ends at the blade's top and hilt).
constexpr uint32_t DecalTexParams = 0x100F0;
constexpr const char* DecalTextureName = "BldGr02D";

void RunRenderDecals(void* Obj, void*) { static_cast<TWeaponBloodDecals*>(Obj)->RenderDecals(); }

} // namespace

struct TWeaponBloodDecals::TDecalGL {
    TShader Shader;
    TTextureRef Texture;
    GLuint Vp = 0, Fp = 0;
    bool Made = false;
};

TWeaponBloodDecals::TWeaponBloodDecals(TWeaponBlood& Blood, TAbstractRenderer& Renderer)
    : Blood(Blood), Renderer(Renderer), GLState(std::make_unique<TDecalGL>()) {
    Renderer.OnBaseOpaquesDrawn.Add({RunRenderDecals, this}, 0);
}

TWeaponBloodDecals::~TWeaponBloodDecals() {
    if (Joined) Renderer.OnBaseOpaquesDrawn.Remove({RunRenderDecals, this});
    DeleteVertexProgram(GLState->Vp);
    DeleteFragmentProgram(GLState->Fp);
}

int32_t TWeaponBloodDecals::AddWeapon(TGeometry& Mesh) {
    return Blood.AddWeapon(&Mesh, Mesh.LCnt[1] + Mesh.CBExt[1]);
}

void TWeaponBloodDecals::RenderDecals() {
    TDecalGL& D = *GLState;
    if (!D.Made) {
        D.Made = true;
        D.Shader.EmisT = {1, 1, 1, 0};
        D.Shader.ShdrVBFrmt = 1;
        D.Shader.BlendFunc = MultiplyBlend;
        D.Texture = LoadTextureFromLibs(TextureManager.get(), MakeNameSource(StrToCStr(DecalTextureName), DS_TextureLibs),
                                        DecalTexParams);
        D.Shader.Tex0 = D.Texture.Get();
        D.Vp = CreateVertexProgram(BloodDecalVP);
        D.Fp = CreateFragmentProgram(BloodDecalFP);
    }
    // Without the programs (refused by the driver, already reported) there is no decal to draw.
    if (!D.Vp || !D.Fp) return;
    // The slots drawn this frame, taken under the list's lock: the simulation may add blood or a
    // weapon while the picture is drawn.
    struct TDrawn {
        const TGeometry* Mesh;
        TA4f Param;
    };
    std::vector<TDrawn> Drawn;
    {
        std::scoped_lock L(Blood.Lock);
        for (int32_t I = 0; I < Blood.BldWeps; ++I) {
            const TBloodyWeapon& W = Blood.BldWep[size_t(I)];
            const auto* Mesh = static_cast<const TGeometry*>(W.WepObj);
            if (!Mesh || W.BldLvl <= 0.01f || (W.Flags & BWF_NoDecal) || !(Mesh->VisBits & SeenByAView)) continue;
            const float S = std::sqrt(W.BldLvl);
            Drawn.push_back({Mesh, {0.025f, -0.5f, 0.0125f, -(1 - S * W.BldMax) * W.BldBas}});
        }
    }
    if (Drawn.empty()) return;
    ApplyShader(D.Shader);
    BindVertexProgram(D.Vp);
    BindFragmentProgram(D.Fp);
    for (const TDrawn& W : Drawn) {
        if (W.Mesh->SubObj.empty() || !W.Mesh->SubObj[0]) continue;
        GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 0, W.Param.data());
        PushMultMatrix(W.Mesh->GLMat);
        W.Mesh->SubObj[0]->Render();
        PopMatrix();
    }
    // The passes after this one bind their own programs or none.
    BindVertexProgram(0);
    BindFragmentProgram(0);
}

// -- The effects' drawing pass -------------------------------------------------------------------

namespace {

void RunRenderEffects(void* Obj, void*) { static_cast<TEffectsPass*>(Obj)->RenderEffects(); }

} // namespace

TEffectsPass::TEffectsPass(TSimulation& Sim, TAbstractRenderer& Renderer) : Sim(Sim), Renderer(Renderer) {
    Renderer.OnAdditiveDrawn.Add({RunRenderEffects, this}, 1);
}

TEffectsPass::~TEffectsPass() {
    if (Joined) Renderer.OnAdditiveDrawn.Remove({RunRenderEffects, this});
}

void TEffectsPass::RenderEffects() {
    std::scoped_lock L(SimLocks().SimNodeLock);
    for (TSimSector* S : Sim.SimSector) {
        if (!S || !S->Sector || S->Effect.empty() || !(S->Sector->VisBits & SeenByAView)) continue;
        PushMultMatrix(S->Sector->GLMat);
        for (const auto& E : S->Effect) E->Render();
        PopMatrix();
    }
}
