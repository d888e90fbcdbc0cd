// The static terrain's life: made once per scene, an entry read into it, its first block set up
// with mesh tiles and tile textures, its events joined, and everything released again between
// levels. The per-frame work and the loader thread are in LM_Terrain_StaticThread.cpp.
#include "world/terrain/LM_Terrain_Static.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/base/LM_MessageSink.h"
#include "core/gl/LM_OpenGL.h"
#include "core/maths/LM_Random.h"
#include "render/materials/LM_Materials.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "world/terrain/LM_TerrainMatSets.h"
#include "world/terrain/LM_Terrain_Geometry.h"

namespace {

TStaticTerrain& StaticOf(void* Obj) { return *static_cast<TStaticTerrain*>(Obj); }
void StaticTerrainValidate(void* Obj, void* Done) { StaticOf(Obj).ProcessTerrain(*static_cast<bool*>(Done)); }
void StaticTerrainCleared(void* Obj, void*) { StaticOf(Obj).SceneClear(); }

// The renderers' events pass the renderer.
template <std::function<void(TStaticTerrain&, TRenderer&)> TStaticTerrainHooks::*Hook>
void StaticTerrainRenderEvent(void* Obj, void* Renderer) {
    const auto& H = StaticTerrainHooks().*Hook;
    if (H && Renderer) H(StaticOf(Obj), *static_cast<TRenderer*>(Renderer));
}
constexpr auto RenderTerrainEvent = &StaticTerrainRenderEvent<&TStaticTerrainHooks::RenderTerrain>;
constexpr auto RenderEdgesEvent = &StaticTerrainRenderEvent<&TStaticTerrainHooks::RenderTerrainEdges>;
constexpr auto QualityEvent = &StaticTerrainRenderEvent<&TStaticTerrainHooks::OnChangeShadingQuality>;
constexpr auto WaterEvent = &StaticTerrainRenderEvent<&TStaticTerrainHooks::RenderWater>;

void StaticTerrainLoaderBody(void* Terrain) { static_cast<TStaticTerrain*>(Terrain)->ProcessTerrainOnLoader(); }

std::shared_ptr<TTerrainBrushMgr> MakeTerrainBrushes(TTerrainManager&) { return std::make_shared<TTerrainBrushMgr>(); }

// Size code of the tile textures: 32 << code texels, 1024 for a TxtrRes of 8192.
int32_t TileTexSizeCode(int32_t TxtrRes) { return std::bit_width(uint32_t(std::max(TxtrRes / 8, 1))) - 1 - 5; }

TMaterial* SceneDefaultMaterial(TScene* S) {
    if (!S) return nullptr;
    for (const auto& R : S->Renderer)
        if (auto* Rd = dynamic_cast<TRenderer*>(R.get()); Rd && Rd->Materials) return Rd->Materials->GetDefaultMaterial();
    return nullptr;
}

}  // namespace

TStaticTerrainHooks& StaticTerrainHooks() {
    static TStaticTerrainHooks Hooks;
    return Hooks;
}

// ====================================================================================================
// Life
// ====================================================================================================

TStaticTerrain::TStaticTerrain() : TTerrainManager(&StaticParams) {
    // The terrain's brushes come from the material sets; the entry's environment switch reloads
    // them, unscaled (their height bands are in world units, as the sample's heights are).
    TTerrainUnitState& U = TerrainUnitState();
    if (!U.MakeBrushMgr) U.MakeBrushMgr = MakeTerrainBrushes;
    if (!BrushMngr) BrushMngr = U.MakeBrushMgr(*this);
}

TStaticTerrain::~TStaticTerrain() {
    // The loader reads the blocks: it ends before any of them goes.
    StopLoader();
    LeaveEvents();
    TTerrainMatSetState& M = TerrainMatSetState();
    if (M.Terrain.EnvType == &EnvType) M.Terrain = {};
}

void TStaticTerrain::Initialise() {
    TTerrainManager::Initialise();
    TStaticTerrainHooks& H = StaticTerrainHooks();
    if (H.GeneratePrimitives) H.GeneratePrimitives(*this);
    if (H.SetUpTileRenderer) H.SetUpTileRenderer(*this, TileTexSizeCode(Params->TxtrRes));
    // The loader needs the noise images and buffers even where no tile renderer set them up.
    TerrainMaterialSystem().Initialise();
    TerrainMatSetState().Terrain = {&EnvType, BrushMngr.get()};
    if (H.OnInitialise) H.OnInitialise(*this);
    if (!LoaderThread) {
        // Made suspended: it waits for Run's resume before it reads any block.
        SuspendLoader();
        LoaderThread = std::make_unique<TThread>();
        if (LoaderThread->Execute(StaticTerrainLoaderBody, this)) LoaderThread->ChangePriority(THREAD_PRIORITY_IDLE);
    }
}

void TStaticTerrain::LoadData(TTerrainEntry& E) {
    // A terrain that still holds the previous entry lets go of it first: its events would
    // otherwise be joined twice and its loader would read blocks being replaced.
    if (Blocks >= 0 || EventsJoined) Disable();
    SetTerrainEnvType(E.EnvType);
    EnvType = E.EnvType;
    WaterLevel = E.WaterLevel;
    MapSize = E.MapSize;
    Blocks = int32_t(E.Blocks.size()) - 1;
    if (Blocks < 0) return;
    AllocateBlocks();
    for (size_t I = 0; I < E.Blocks.size(); ++I) {
        TTerrainEntryBlock& From = E.Blocks[I];
        TTerrainBlock& B = *Block[I];
        std::copy_n(From.Elev.data(), std::min<size_t>(From.Elev.size(), size_t(TrnElevCount)), B.ElevDat);
        B.MapCrd = From.MapCrd;
        B.VegSeed = From.VegSeed;
        B.Brush = std::move(From.Brush);
        B.Brushes = int32_t(B.Brush.size()) - 1;
    }
}

void TStaticTerrain::InitialiseBlocks() {
    if (Blocks < 0) {
        // An entry without blocks: one flat block at height 0.
        MapSize = {1, 1};
        Blocks = 0;
        AllocateBlocks();
        for (TTerrainBlock* B : Block) B->VegSeed = uint32_t(RandomI(10000001));
    }
    // The tile textures' records; their GL textures come in MakeTileTextures.
    const int32_t Code = TileTexSizeCode(Params->TxtrRes);
    TileTextures = BlockSubs * BlockSubs;
    TileTexture.assign(size_t(TileTextures) + 1, TTileTexture{});
    for (int32_t I = 0; I < TileTextures; ++I) TileTexture[size_t(I)].TexRes = Code;
    // The block's coarse pair after the tiles', and the staging pair the tiles' bands go into.
    TileTexture[size_t(TileTextures)].TexRes = std::min(Code, BlockTexSizeCode);
    StagingTex.TexRes = Code;
    BandTile = nullptr;

    // Only the first block is live; the others keep their data and nothing else.
    TTerrainBlock& B = *Block[0];
    B.Node = Scene;
    if (UseVBO && GL.GenBuffersARB && GL.BindBufferARB && GL.BufferDataARB) {
        GLuint Name = 0;
        GL.GenBuffersARB(1, &Name);
        GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, Name);
        GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptr(TrnVrtxCount) * GLsizeiptr(sizeof(TA3f)), nullptr, GL_STATIC_DRAW_ARB);
        GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        B.VBOName = Name;
    }
    HeldTiles.clear();
    B.MeshTile.clear();
    for (int32_t I = 0; I < TrnMeshTiles; ++I) {
        auto M = std::make_unique<TTerrainMesh>();
        if (!M->SubObj.empty()) {
            M->SubObj[0]->Material = SceneDefaultMaterial(Scene);
            M->SubObj[0]->CastShadow = true;
        }
        M->Block = &B;
        M->VertexOwner = VrtxDataBuf;
        M->ObjFlag |= 0x30000;
        M->GLPrims = MeshGLPrims;
        M->AssignCoords(I % BlockSubs, I / BlockSubs, 3);
        M->FkdTree = GkdTree[size_t(I)]->CreateInstance();
        M->TileTex = &TileTexture[size_t(I)];
        M->TexState = TTX_NeverRendered;
        B.MeshTile.push_back(M.get());
        HeldTiles.push_back(std::move(M));
    }
    B.MeshTiles = TrnMeshTiles;
    if (B.Tile) {
        B.Tile->TileTex = &TileTexture[size_t(TileTextures)];
        B.Tile->TexState = TTX_NeverRendered | TTX_NeedsRender;
    }
    ActiveTile = B.MeshTile;
    ActiveTiles = int32_t(ActiveTile.size());
    // Published last: the loader takes a block once its state says live.
    B.State.store(TBS_Live, std::memory_order_release);
}

void TStaticTerrain::MakeTileTextures() {
    TStaticTerrainHooks& H = StaticTerrainHooks();
    if (!H.CreateTileTexture) return;
    for (TTileTexture& T : TileTexture)
        if (!T.glName) H.CreateTileTexture(T, T.TexRes);
    if (!StagingTex.glName) H.CreateTileTexture(StagingTex, StagingTex.TexRes);
}

void TStaticTerrain::Run() {
    TerrainState.fetch_and(~TMS_Disabled);
    JoinEvents();
    ResumeLoader();
    WakeLoader();
    for (TTerrainPlugin* P : Plugin) P->Enable();
}

void TStaticTerrain::JoinEvents() {
    // Joined once however often Run is called: a second entry never draws the terrain twice.
    if (EventsJoined || !Scene) return;
    Scene->OnValidate.Add({StaticTerrainValidate, this}, StaticTerrainValidatePriority);
    Scene->OnClearScene.Add({StaticTerrainCleared, this}, StaticTerrainClearPriority);
    JoinedRenderers.clear();
    for (const auto& R : Scene->Renderer) {
        auto* Rd = dynamic_cast<TRenderer*>(R.get());
        if (!Rd) continue;
        Rd->OnBaseOpaquesDrawn.Add({RenderTerrainEvent, this}, StaticTerrainRenderPriority);
        Rd->OnDrawEdges.Add({RenderEdgesEvent, this}, StaticTerrainRenderPriority);
        Rd->OnOpaquesDrawn.Add({WaterEvent, this}, StaticTerrainRenderPriority);
        Rd->OnChangeQualitySettings.Add({QualityEvent, this}, StaticTerrainQualityPriority);
        JoinedRenderers.push_back(Rd);
    }
    EventsJoined = true;
}

void TStaticTerrain::LeaveEvents() {
    if (!EventsJoined || !Scene) return;
    Scene->OnValidate.Remove({StaticTerrainValidate, this});
    Scene->OnClearScene.Remove({StaticTerrainCleared, this});
    for (TRenderer* Rd : JoinedRenderers) {
        // Only renderers the scene still holds: one it dropped has gone with its events.
        const bool Held = std::any_of(Scene->Renderer.begin(), Scene->Renderer.end(),
                                      [Rd](const auto& R) { return R.get() == Rd; });
        if (!Held) continue;
        Rd->OnBaseOpaquesDrawn.Remove({RenderTerrainEvent, this});
        Rd->OnDrawEdges.Remove({RenderEdgesEvent, this});
        Rd->OnOpaquesDrawn.Remove({WaterEvent, this});
        Rd->OnChangeQualitySettings.Remove({QualityEvent, this});
    }
    JoinedRenderers.clear();
    EventsJoined = false;
}

void TStaticTerrain::SceneClear() {
    BandTile = nullptr;   // its tile leaves the scene: its bands start again when it is back
    for (int32_t I = 0; I <= Blocks; ++I) {
        TTerrainBlock& B = *Block[size_t(I)];
        if (B.State.load(std::memory_order_acquire) & TBS_InScene) {
            for (size_t K = B.MeshTile.size(); K-- > 0;) {
                TTerrainMesh* M = B.MeshTile[K];
                if (M->Parent && M->Parent != WorldSector && K < HeldTiles.size()) HeldTiles[K] = M->Parent->RemoveChild(M);
                M->Sector = WorldSector;
                M->NodeFlag &= ~uint32_t(NF_InScene);
                M->VisBits = 0;
                M->ValidateID = 1;
            }
            B.State.fetch_and(~TBS_InScene, std::memory_order_acq_rel);
        } else {
            for (TTerrainMesh* M : B.MeshTile) {
                M->VisBits = 0;
                M->ValidateID = 1;
            }
        }
    }
    ++SkipProcessing;
}

// Tiles still in the scene when the terrain lets go of its blocks (Disable without a scene clear)
// leave through the scene's removal queue, which frees them once the simulation has let go; they
// no longer point at the block.
void TStaticTerrain::TakeTilesBack() {
    for (int32_t I = 0; I <= Blocks; ++I) {
        TTerrainBlock& B = *Block[size_t(I)];
        for (size_t K = 0; K < B.MeshTile.size(); ++K) {
            TTerrainMesh* M = B.MeshTile[K];
            const bool Held = K < HeldTiles.size() && HeldTiles[K].get() == M;
            if (Held) continue;
            M->Block = nullptr;
            M->TileTex = nullptr;
            if (Scene) Scene->RemoveNode(M, RM_DeleteWhenFree);
        }
        B.MeshTile.clear();
        B.MeshTiles = 0;
    }
    HeldTiles.clear();
}

void TStaticTerrain::Disable() {
    if ((TerrainState.load() & TMS_Disabled) && Blocks < 0 && !EventsJoined) return;
    TerrainState.fetch_or(TMS_Disabled);
    LeaveEvents();
    // The loader may be half way through a block: it is let finish and then held, so nothing it
    // reads is freed under it.
    SuspendLoaderAndWait();
    for (TTerrainPlugin* P : Plugin) P->Disable();
    TStaticTerrainHooks& H = StaticTerrainHooks();
    for (TTileTexture& T : TileTexture)
        if (H.DeleteTileTexture && (T.glName || T.NrmID)) H.DeleteTileTexture(T);
    if (H.DeleteTileTexture && (StagingTex.glName || StagingTex.NrmID)) H.DeleteTileTexture(StagingTex);
    BandTile = nullptr;
    for (int32_t I = 0; I <= Blocks; ++I)
        if (Block[size_t(I)]->Tile) Block[size_t(I)]->Tile->TileTex = nullptr;
    TileTexture.clear();
    TileTextures = 0;
    TakeTilesBack();
    FreeBlocks();
}

void TStaticTerrain::FreeBlocks() {
    for (TTerrainBlock* B : Block) {
        if (B->VBOName && GL.DeleteBuffersARB) GL.DeleteBuffersARB(1, &B->VBOName);
        if (B->VegVBO && GL.DeleteBuffersARB) GL.DeleteBuffersARB(1, &B->VegVBO);
    }
    ActiveTile.clear();
    ActiveTiles = 0;
    DetailBlock = nullptr;
    Block.clear();
    BlockData.reset();
    ElevDataBuf.clear();
    ElevDataBuf.shrink_to_fit();
    VrtxDataBuf.reset();
    NrmlDataBuf.clear();
    NrmlDataBuf.shrink_to_fit();
    Blocks = -1;
}

// ====================================================================================================
// Loading
// ====================================================================================================

TStaticTerrain* StaticTerrainOf(TScene& S) {
    for (const auto& P : S.Plugin)
        if (auto* T = dynamic_cast<TStaticTerrain*>(P.get())) return T;
    return nullptr;
}

void DisableStaticTerrain(TScene& S) {
    if (TStaticTerrain* T = StaticTerrainOf(S)) T->Disable();
}

bool LoadStaticTerrain(TScene& S, std::span<const uint8_t> Bytes, const std::string& Name) {
    TStaticTerrain* T = StaticTerrainOf(S);
    TTerrainEntry E;
    std::string Error;
    if (!ReadTerrainEntry(Bytes, Name, E, Error)) {
        ReportMessage(MK_Error, "Terrain", Error);
        // The map goes without ground of its own rather than on the previous map's.
        if (T) T->Disable();
        return false;
    }
    if (E.ExtraBlockChunks > 0)
        ReportMessage(MK_LogOnly, "Terrain",
                      Name + ": " + std::to_string(E.ExtraBlockChunks) + " block chunks beyond the entry's count of " +
                          std::to_string(E.BlockCount) + " were left out.");
    if (!T) T = static_cast<TStaticTerrain*>(AddTerrainToScene(S, std::make_unique<TStaticTerrain>()));
    S.ShadowMode = 1;
    T->LoadData(E);
    T->InitialiseBlocks();
    T->Run();
    // The loader computes the block meanwhile: only the main thread's frames use the textures.
    T->MakeTileTextures();
    return true;
}
