// The terrain manager: construction from the parameters, the unit's state, blocks and their
// buffers, height updates (under the simulation's locks when the scene is simulated), the master
// kd-trees, plug-ins and the loader thread's wait and stop.
#include "world/terrain/LM_Terrain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_OpenGL.h"
#include "world/terrain/LM_Terrain_Geometry.h"
#include "world/terrain/LM_Terrain_Mesh.h"

namespace {

// Holds the scene's simulation locks, environment before node as the simulation takes them, when
// the scene is simulated: the collision passes read the tiles' faces under the environment lock,
// the bodies' own ground queries under the node lock.
class TTerrainSimLock {
public:
    explicit TTerrainSimLock(TScene* S) {
        if (S && S->SimEnvLock) Env = std::unique_lock<TCriticalSection>(*S->SimEnvLock);
        if (S && S->SimNodeLock) Node = std::unique_lock<TCriticalSection>(*S->SimNodeLock);
    }

private:
    std::unique_lock<TCriticalSection> Env, Node;
};

}  // namespace

// ====================================================================================================
// Parameters and the unit's state
// ====================================================================================================

TTerrainParams DefaultTerrainParams() { return TTerrainParams{}; }

TTerrainParams StaticTerrainParams() {
    TTerrainParams P;
    P.SmplRes = 20.0f;
    P.GFXOpts = 0x7B;
    P.AreaRds = 2;
    P.WaterSpd = 0.35f;
    P.WaterDtS = 0.75f;
    P.WaterFog = 0.015f;
    P.WaterIOR = 0.015f;
    P.WaterClr = {220, 255, 245, 128};
    return P;
}

TTerrainUnitState& TerrainUnitState() {
    static TTerrainUnitState State;
    return State;
}

void ResetTerrainUnitState() {
    TTerrainUnitState& S = TerrainUnitState();
    TTerrainUnitState Fresh;
    Fresh.MakeBrushMgr = std::move(S.MakeBrushMgr);
    Fresh.RenderVegetationMask = std::move(S.RenderVegetationMask);
    Fresh.RenderDisplacement = std::move(S.RenderDisplacement);
    Fresh.ApplyDetailShader = std::move(S.ApplyDetailShader);
    S = std::move(Fresh);
}

TTerrainBlock& EmptyTerrainBlock() {
    static std::vector<float> Zeros(static_cast<size_t>(TrnElevCount), 0.0f);
    static TTerrainBlock Empty;
    static const bool Made = [] {
        Empty.ElevDat = Zeros.data();
        Empty.Tile = std::make_unique<TTerrainTile>();
        Empty.Tile->PBlock = &Empty;
        return true;
    }();
    (void)Made;
    return Empty;
}

TA2i TerrainAnisotropyCodes(int32_t TextureQuality) {
    if (TextureQuality < 3) return {3, 3};
    if (TextureQuality == 3) return {2, 3};
    if (TextureQuality == 4) return {1, 2};
    return {0, 1};
}

// ====================================================================================================
// Plug-ins and data sources
// ====================================================================================================

void TTerrainPlugin::Initialise(TTerrainManager& nTerrain) {
    Terrain = &nTerrain;
    nTerrain.Plugin.push_back(this);
}

bool TTerrainDataSource::GetBlockData(TTerrainBlock& Block, const TA2i&) {
    if (Block.ElevDat) std::fill_n(Block.ElevDat, TrnElevCount, -8.0f);
    return true;
}

// ====================================================================================================
// Life
// ====================================================================================================

TTerrainManager::TTerrainManager(TTerrainParams* nParams) {
    if (!nParams) {
        OwnParams = DefaultTerrainParams();
        nParams = &OwnParams;
    }
    Params = nParams;
    Params->TxtrRes = IniState().TextureDetail >= 3 ? 8192 : 4096;
    // Range cells are 2^4 to a block side: tile centres count in them (ComputeTileBV).
    SubLevels = 4;
    ElevScl = float(SampleRes) / 10.0f * Params->ElevScl;
    UseVBO = GLContextState().GLCaps.HasVBO && (Params->GFXOpts & TGO_NoVBO) == 0;
    UseDetailTex = (Params->GFXOpts & TGO_DetailTex) != 0;
    TexTiling = Params->TxtrTln != 0 ? float(Params->TxtrTln) : float(Params->TxtrRes) / 2048.0f;
    WaterLevel = float(SampleRes) * Params->WaterLvl;
    WaterFogIn = Params->WaterFog;

    TTerrainUnitState& U = TerrainUnitState();
    const TGLCapabilities& Caps = GLContextState().GLCaps;
    U.NrmTexMode = Caps.HasTextureRG ? 2 : Caps.VendorNVIDIA ? 1 : 0;
    const TA2i Aniso = TerrainAnisotropyCodes(IniState().TextureQuality);
    U.AnisoColour = Aniso[0];
    U.AnisoNormal = Aniso[1];
    if (U.MakeBrushMgr) BrushMngr = U.MakeBrushMgr(*this);
}

TTerrainManager::~TTerrainManager() {
    StopLoader();
    if (TerrainUnitState().Current == this) TerrainUnitState().Current = nullptr;
}

void TTerrainManager::SetScene(TScene& nScene) {
    Scene = &nScene;
    Initialise();
}

TTerrainManager* AddTerrainToScene(TScene& S, std::unique_ptr<TTerrainManager> T) {
    TTerrainManager* const Raw = T.get();
    S.AddPlugin(std::move(T));
    Raw->SetScene(S);
    return Raw;
}

void TTerrainManager::Initialise() {
    TTerrainUnitState& U = TerrainUnitState();
    U.Current = this;
    U.BlockSize = BlockSize;
    CreateReadBackBuffers();
    BlockSubs = TrnBlockSubs;
    GkdTree.clear();
    const float Step = BlockSize / float(BlockSubs);
    const float C = BlockSize / 16.0f - BlockSize / 2.0f;
    for (int32_t I = 0; I < BlockSubs * BlockSubs; ++I) {
        auto T = std::make_shared<TTerrainkdTree>();
        T->GridSize = float(SampleRes);
        T->MeshRes = TrnMeshRes;
        T->BuildTree();
        T->ShiftCells({float(I % BlockSubs) * Step + C, 0.0f, float(I / BlockSubs) * Step + C});
        GkdTree.push_back(std::move(T));
    }
}

void TTerrainManager::AllocateBlocks() {
    const size_t N = size_t(std::max(Blocks + 1, 0));
    Block.assign(N, nullptr);
    BlockData = std::make_unique<TTerrainBlock[]>(N);
    ElevDataBuf.assign(N * size_t(TrnElevCount), 0.0f);
    VrtxDataBuf = std::make_shared<TA3f[]>(N * 2 * size_t(TrnVrtxCount));
    NrmlDataBuf.assign(N * size_t(TrnNrmMapRes * TrnNrmMapRes * 2), 0);
    const float Half = BlockSize / 2.0f;
    for (size_t I = 0; I < N; ++I) {
        TTerrainBlock& B = BlockData[I];
        Block[I] = &B;
        B.ElevDat = ElevDataBuf.data() + I * size_t(TrnElevCount);
        B.VrtxDat = VrtxDataBuf.get() + I * 2 * size_t(TrnVrtxCount);
        B.NrmMap = NrmlDataBuf.data() + I * size_t(TrnNrmMapRes * TrnNrmMapRes * 2);
        B.DspMap.assign(size_t(TrnDspSize), TrnDspZero);
        B.VegMsk.assign(size_t(TrnVegMskSize), 0);
        B.Tile = std::make_unique<TTerrainTile>();
        B.Tile->PBlock = &B;
        // The x-z layout of a block never changes: samples SampleRes apart about the block's origin,
        // normals up until the first heights come.
        for (int32_t R = 0; R < TrnVBWdt; ++R)
            for (int32_t Col = 0; Col < TrnVBWdt; ++Col) {
                B.Positions()[VrtxIndex(R, Col)] = {float(Col * SampleRes) - Half, 0.0f, float(R * SampleRes) - Half};
                B.Normals()[VrtxIndex(R, Col)] = {0.0f, 1.0f, 0.0f};
            }
    }
}

void TTerrainManager::GetBlockRegion(TTerrainBlock& B, std::array<TTerrainBlock*, 9>& Region) {
    Region.fill(&EmptyTerrainBlock());
    Region[4] = &B;
}

// ====================================================================================================
// Heights
// ====================================================================================================

void TTerrainManager::ComputeHeights(const TTerrainBlock& B, std::vector<float>& Heights) const {
    Heights.resize(static_cast<size_t>(TrnVrtxCount));
    const uint8_t* const Dsp = B.DspMap.empty() ? nullptr : B.DspMap.data();
    for (int32_t R = 0; R < TrnVBWdt; ++R) {
        const float* const E = B.ElevDat + ElevIndex(R, 0);
        float* const Y = Heights.data() + VrtxIndex(R, 0);
        if (Dsp) {
            const uint8_t* const D = Dsp + R * TrnDspRow;
            for (int32_t C = 0; C < TrnVBWdt; ++C) Y[C] = E[C] * ElevScl + (float(D[C]) - 127.5f) * 1.25f;
        } else {
            for (int32_t C = 0; C < TrnVBWdt; ++C) Y[C] = E[C] * ElevScl + (float(TrnDspZero) - 127.5f) * 1.25f;
        }
    }
}

// Writes new heights (and normals, when given) into the block's positions, then brings what
// follows from them up to date: nothing, or the ranges, tile and block bounds and the mesh tiles
// (planes, bounds, their trees' boxes or, with Rebind, the trees bound again). The simulation
// thread reads the positions through the tiles' collision faces: in a simulated scene all of it
// changes in one hold of its locks, so a query sees the old ground or the new, never a mix.
void TTerrainManager::SetBlockHeights(TTerrainBlock& B, std::span<const float> Heights, std::span<const TA3f> Normals,
                                      THeightFollowUp FollowUp) {
    TTerrainSimLock Lock((B.State.load() & TBS_InScene) ? Scene : nullptr);
    TA3f* const P = B.Positions();
    for (int32_t I = 0; I < TrnVrtxCount; ++I) P[I][1] = Heights[size_t(I)];
    if (!Normals.empty()) std::copy(Normals.begin(), Normals.end(), B.Normals());
    if (FollowUp == THeightFollowUp::None) return;
    UpdateBlockElevRng(B);
    if (B.Tile) UpdateAllTileBVs(*B.Tile);
    UpdateBlockBounds(B);
    for (TTerrainMesh* M : B.MeshTile) {
        if (!M) continue;
        M->GetFaceNormals();
        if (auto* T = dynamic_cast<TkdTree*>(M->FkdTree.get())) {
            if (FollowUp == THeightFollowUp::Rebind) T->AssignMesh(M);
            else T->UpdateBV();
        }
        // Compiled from now on keeps the faces; a tile without faces yet still builds them.
        if (M->ColFaces()) M->ObjFlag |= OF_Precompiled;
    }
}

void TTerrainManager::Block_UpdateElev(TTerrainBlock& B) {
    if (!B.ElevDat || !B.VrtxDat) return;
    std::vector<float> Heights;
    ComputeHeights(B, Heights);
    std::vector<TA3f> Normals(static_cast<size_t>(TrnVrtxCount));
    GetBlockNormals(B.ElevDat, Normals.data());
    SetBlockHeights(B, Heights, Normals, THeightFollowUp::None);
    WriteNormalMap(B);
}

void TTerrainManager::Block_UpdateNormals(TTerrainBlock& B) {
    if (!B.ElevDat || !B.VrtxDat) return;
    GetBlockNormals(B.ElevDat, B.Normals());
    WriteNormalMap(B);
}

void TTerrainManager::WriteNormalMap(TTerrainBlock& B) {
    if (!B.NrmMap) return;
    const TA3f* const N = B.Normals();
    for (int32_t R = 0; R < TrnVBWdt; ++R)
        for (int32_t C = 0; C < TrnVBWdt; ++C) {
            const TA3f& V = N[VrtxIndex(R, C)];
            uint8_t* const T = B.NrmMap + (R * TrnNrmMapRes + C) * 2;
            T[0] = uint8_t(std::clamp(std::lrint((V[0] + 1.0f) * 127.5f), 0L, 255L));
            T[1] = uint8_t(std::clamp(std::lrint((V[2] + 1.0f) * 127.5f), 0L, 255L));
        }
}

void TTerrainManager::UpdateBlockElev(TTerrainBlock& B) {
    if (!B.ElevDat || !B.VrtxDat) return;
    std::vector<float> Heights;
    ComputeHeights(B, Heights);
    std::vector<TA3f> Normals(static_cast<size_t>(TrnVrtxCount));
    GetBlockNormals(B.ElevDat, Normals.data());
    SetBlockHeights(B, Heights, Normals, THeightFollowUp::Rebind);
    WriteNormalMap(B);
    Block_UpdateVBs(B);
}

void TTerrainManager::UpdateBlockHeights(TTerrainBlock& B) {
    if (!B.ElevDat || !B.VrtxDat) return;
    ComputeHeights(B, HeightWork);
    SetBlockHeights(B, HeightWork, {}, THeightFollowUp::Rebind);
    Block_UpdateVBs(B);
}

void TTerrainManager::Block_DisplaceElev(TTerrainBlock& B) {
    if (!B.ElevDat || !B.VrtxDat) return;
    std::vector<float> Heights;
    ComputeHeights(B, Heights);
    SetBlockHeights(B, Heights, {}, THeightFollowUp::Bounds);
    Block_UpdateVBs(B);
}

void TTerrainManager::UpdateBlockMats(TTerrainBlock& B) {
    B.State.fetch_and(~TBS_Computed);
    WakeLoader();
}

void TTerrainManager::Block_UpdateVBs(TTerrainBlock& B) {
    if (!(B.State.load() & TBS_Meshes) || B.VBOName == 0 || !GL.BindBufferARB || !GL.BufferDataARB) return;
    GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, B.VBOName);
    GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptr(TrnVrtxCount) * GLsizeiptr(sizeof(TA3f)), B.Positions(),
                     GL_STATIC_DRAW_ARB);
    GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
}

// ====================================================================================================
// Loader thread
// ====================================================================================================

bool TTerrainManager::LoaderWait() {
    std::unique_lock Lock(LoaderMtx);
    ThreadStatus.fetch_or(TTS_Waiting);
    LoaderIdleCv.notify_all();
    LoaderCv.wait(Lock, [this] { return (ThreadStatus.load() & TTS_Stop) || (LoaderWork && !LoaderSuspended); });
    ThreadStatus.fetch_and(~TTS_Waiting);
    if (ThreadStatus.load() & TTS_Stop) return false;
    LoaderWork = false;
    return true;
}

void TTerrainManager::WakeLoader() {
    {
        std::scoped_lock Lock(LoaderMtx);
        LoaderWork = true;
    }
    LoaderCv.notify_all();
}

void TTerrainManager::SuspendLoader() {
    std::scoped_lock Lock(LoaderMtx);
    LoaderSuspended = true;
}

void TTerrainManager::SuspendLoaderAndWait() {
    std::unique_lock Lock(LoaderMtx);
    LoaderSuspended = true;
    // The thread checks in under the mutex; a thread that ended (or never ran) never will, so the
    // wait rechecks that now and then.
    while (LoaderThread && LoaderThread->Active() && !(ThreadStatus.load() & (TTS_Waiting | TTS_Stop)))
        LoaderIdleCv.wait_for(Lock, std::chrono::milliseconds(50));
}

void TTerrainManager::ResumeLoader() {
    {
        std::scoped_lock Lock(LoaderMtx);
        LoaderSuspended = false;
    }
    LoaderCv.notify_all();
}

void TTerrainManager::StopLoader() {
    {
        // Under the wait's mutex, so the request cannot fall between the loader's check and its wait.
        std::scoped_lock Lock(LoaderMtx);
        ThreadStatus.fetch_or(TTS_Stop);
    }
    LoaderCv.notify_all();
    // Close opens the start gate of a thread made suspended and ends a SleepWait, then waits for
    // the end: a loader in LoaderWait has been woken above, suspended or not.
    if (LoaderThread) LoaderThread->Close();
}
