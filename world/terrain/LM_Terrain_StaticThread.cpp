// The static terrain at work: the loader thread's passes (normals and materials), the block states
// it hands to the main thread, the scene validation's per-frame processing (detail data, the block
// entering the scene, new layers marked), Preload, and the tile-texture scheduler.
#include <algorithm>
#include <chrono>

#include "core/base/LM_MessageSink.h"
#include "scene/world/LM_SceneContent.h"
#include "world/terrain/LM_TerrainMatSets.h"
#include "world/terrain/LM_Terrain_Static.h"

namespace {
// Preload gives up (and says so) when the terrain has not entered the scene in this time: a loader
// that died or hangs must not hang the level's load.
constexpr auto PreloadLimit = std::chrono::seconds(120);
// How long Preload waits for the loader's next finished block before it looks again.
constexpr auto PreloadWait = std::chrono::milliseconds(50);
}  // namespace

// ====================================================================================================
// Loader thread
// ====================================================================================================

void TStaticTerrain::ProcessTerrainOnLoader() {
    // Made suspended: the first wait lasts until Run resumes the loader with work.
    while (LoaderWait()) LoaderPass();
}

int32_t TStaticTerrain::LoaderPass() {
    int32_t Finished = 0;
    const uint32_t Detail = (Options & (TMO_VegMasks | TMO_DspMaps)) ? uint32_t(TBS_DetailWanted) : 0u;
    for (int32_t I = 0; I <= Blocks; ++I) {
        TTerrainBlock& B = *Block[size_t(I)];
        const uint32_t S = B.State.load(std::memory_order_acquire);
        if ((S & TBS_Live) != TBS_Live || (S & TBS_Computed)) continue;
        // The request is taken now; one made while the block is computed sets $10 again.
        B.State.fetch_and(~TBS_Loading, std::memory_order_acq_rel);
        ComputeBlock(B);
        uint32_t Old = B.State.load(std::memory_order_relaxed);
        bool Handed = false;
        while (!(Old & TBS_Loading)) {
            // Release: the main thread that sees bit 8 sees the normals and layers written above.
            if (B.State.compare_exchange_weak(Old, Old | TBS_Computed | TBS_NewLayers | Detail, std::memory_order_release,
                                              std::memory_order_relaxed)) {
                Handed = true;
                break;
            }
        }
        if (!Handed) continue;   // asked again meanwhile: the next pass computes it once more
        ++Finished;
    }
    if (Finished > 0) {
        {
            std::scoped_lock Lock(ProgressMtx);
            Progress += uint32_t(Finished);
        }
        ProgressCv.notify_all();
    }
    return Finished;
}

uint32_t TStaticTerrain::LoaderProgress() const {
    std::scoped_lock Lock(const_cast<std::mutex&>(ProgressMtx));
    return Progress;
}

void TStaticTerrain::ComputeBlockSource(TTerrainBlock& B, TBlockMatSource& Src) {
    std::array<TTerrainBlock*, 9> Region{};
    GetBlockRegion(B, Region);
    for (size_t K = 0; K < Region.size(); ++K) {
        const TTerrainBlock* R = Region[K];
        Src.Elev[K] = R ? R->ElevDat : nullptr;
        if (R && R->Tile) Src.TileY[K] = {R->Tile->Cnt[1] - R->Tile->BExt[1], R->Tile->Cnt[1] + R->Tile->BExt[1]};
    }
    // The block's own tile bounds come from its elevation ranges, which the main thread makes when
    // the block enters the scene, after this: the loader takes the heights' span itself.
    const float* E = B.ElevDat;
    float Lo = E[ElevIndex(0, 0)], Hi = Lo;
    for (int32_t R = 0; R < TrnVBWdt; ++R)
        for (int32_t C = 0; C < TrnVBWdt; ++C) {
            Lo = std::min(Lo, E[ElevIndex(R, C)]);
            Hi = std::max(Hi, E[ElevIndex(R, C)]);
        }
    Src.TileY[4] = {Lo * ElevScl, Hi * ElevScl};
    Src.Normals = B.Normals();
    Src.MapCrd = B.MapCrd;
    Src.State = B.State.load(std::memory_order_acquire);
    Src.Brushes = B.Brush;
    Src.ElevScl = ElevScl;
    Src.WaterLevel = WaterLevel;
}

void TStaticTerrain::ComputeBlock(TTerrainBlock& B) {
    // A block not in the scene gets its tiles' collision faces here, off the main thread: the
    // scene's append would otherwise make all 64 tiles' faces in one frame. Until the hand-over
    // nothing else touches those tiles (their heights and planes come at the append).
    if (!(B.State.load(std::memory_order_acquire) & TBS_InScene))
        for (TTerrainMesh* M : B.MeshTile)
            if (M && !(M->ObjFlag & OF_Precompiled)) M->Precompile();
    Block_UpdateNormals(B);
    if (!BrushMngr) return;
    TBlockMatSource Src;
    ComputeBlockSource(B, Src);
    TTerrainMaterialSystem& M = TerrainMaterialSystem();
    M.Initialise();
    M.ComputeBlockMaterials(Src, *BrushMngr, TerrainMatSetState().CurMaterials(), {B.MatLyrs, B.MatLyrsA, B.MatLyr, B.MatMsk},
                            MaterialCS);
}

void TStaticTerrain::UpdateBlockMats(TTerrainBlock& B) {
    uint32_t Old = B.State.load(std::memory_order_relaxed);
    while (!B.State.compare_exchange_weak(Old, (Old | TBS_Loading) & ~TBS_Computed, std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
    }
    WakeLoader();
}

// ====================================================================================================
// Main thread, each frame
// ====================================================================================================

void TStaticTerrain::AppendBlock(TTerrainBlock& B) {
    // Heights, bounds and trees first: once appended, the simulation thread may query the tiles.
    // The normals and normal map are the loader's, made from these elevations.
    UpdateBlockHeights(B);
    std::vector<std::unique_ptr<T3DNode>> Nodes;
    for (std::unique_ptr<T3DNode>& N : HeldTiles)
        if (N) Nodes.push_back(std::move(N));
    TStaticTerrainHooks& H = StaticTerrainHooks();
    const bool Placed = (Scene->ObjFlag & OF_LightGrid) && H.AssignGridSectors && H.AssignGridSectors(*Scene, Nodes);
    if (!Placed) AddNodesToSector(*Scene, std::move(Nodes));
    std::vector<P3DNode> Tiles(B.MeshTile.begin(), B.MeshTile.end());
    Scene->AppendContent(Tiles);
    Scene->UpdateVolume();
    Scene->IncludeSectorVolumes();
    for (TTerrainMesh* M : B.MeshTile) M->TexState |= TTX_NeedsRender;
    // Until their own textures are done the tiles show the block's coarse one, made by the tile
    // textures' scheduler first (in this frame unless the block's work spent its budget).
    if (B.Tile) B.Tile->TexState |= TTX_NeedsRender;
    uint32_t Old = B.State.load(std::memory_order_relaxed);
    while (!B.State.compare_exchange_weak(Old, (Old & ~TBS_NewLayers) | TBS_InScene, std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
    }
    Scene->OnSceneChanged.Execute(Scene);
}

void TStaticTerrain::ProcessTerrain(bool& Idle) {
    const double Start = FrameClockMs();
    if (SkipProcessing > 0) {
        --SkipProcessing;
        return;
    }
    if (DetailBlock) {
        ProcessDetailData();
        DetailBlock = nullptr;
    }
    for (int32_t I = 0; I <= Blocks; ++I) {
        TTerrainBlock& B = *Block[size_t(I)];
        const uint32_t S = B.State.load(std::memory_order_acquire);
        if ((S & TBS_Live) != TBS_Live) continue;
        if (!(S & TBS_Computed)) {
            Idle = false;   // the loader has it
            continue;
        }
        if ((S & TBS_InScene) && (S & TBS_NewLayers)) {
            for (TTerrainMesh* M : B.MeshTile) M->TexState |= TTX_NeedsRender;
            // A tile half made from the old layers starts again from its first band.
            if (BandTile && BandTile->Block == &B) BandTile = nullptr;
            if (B.Tile) B.Tile->TexState |= TTX_NeedsRender;
            B.State.fetch_and(~TBS_NewLayers, std::memory_order_acq_rel);
            Idle = false;
        } else if (S & TBS_DetailWanted) {
            B.State.fetch_and(~TBS_DetailWanted, std::memory_order_acq_rel);
            RenderDetailData(B);
            B.State.fetch_or(TBS_ReadBack, std::memory_order_acq_rel);
            Idle = false;
        } else if ((S & 0x309F) == 0xF) {
            AppendBlock(B);
            Idle = false;
        }
    }
    const double Spent = FrameClockMs() - Start;
    if (!(TerrainState.load() & TMS_Preloading) && ProcessActiveTiles(Spent)) Idle = false;
}

void TStaticTerrain::Preload() {
    TerrainState.fetch_or(TMS_Preloading);
    const auto Deadline = std::chrono::steady_clock::now() + PreloadLimit;
    for (;;) {
        const uint32_t Seen = LoaderProgress();
        bool Idle = true;
        ProcessTerrain(Idle);
        bool AllIn = true, LoaderHasOne = false;
        for (int32_t I = 0; I <= Blocks; ++I) {
            const uint32_t S = Block[size_t(I)]->State.load(std::memory_order_acquire);
            if ((S & TBS_Live) != TBS_Live) continue;
            AllIn = AllIn && (S & TBS_InScene);
            LoaderHasOne = LoaderHasOne || !(S & TBS_Computed);
        }
        if (Idle && AllIn) break;
        if (!Enabled() || !LoaderThread || !LoaderThread->Active() || std::chrono::steady_clock::now() >= Deadline) {
            ReportMessage(MK_Error, "Terrain", "The terrain did not finish loading: the level is shown without part of it.");
            break;
        }
        if (LoaderHasOne) {
            // Nothing to do here until the loader finishes a block: sleep until it says so.
            std::unique_lock Lock(ProgressMtx);
            ProgressCv.wait_for(Lock, PreloadWait, [&] { return Progress != Seen; });
        }
    }
    TerrainState.fetch_and(~TMS_Preloading);
}

// ====================================================================================================
// Tile textures
// ====================================================================================================

double TStaticTerrain::FrameClockMs() const {
    if (FrameClock) return FrameClock();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int32_t TileTexPriority(uint32_t TexState, bool Visible, uint16_t Counter, uint32_t TexUpdt) {
    return int32_t(TexState) + (Visible ? int32_t(TTX_Visible) : 0) + (int32_t(Counter) - int32_t(TexUpdt));
}

// Which tiles a frame works on: every visible tile that was never rendered, then the one with the
// highest priority (state plus age). A tile is composited a band of rows at a time; the bands of a
// frame stop once the next would take the frame's terrain work past its budget (the first band of
// a frame goes unless the frame's other terrain work, a block coming in, has spent the budget
// already), and the tile under way carries on in the next frame before anything else.
bool TStaticTerrain::ProcessActiveTiles(double FrameMs) {
    ++TexUpdateCounter;
    if (FrameBudgetMs > 0 && FrameMs >= FrameBudgetMs) return false;
    const double Start = FrameClockMs();
    // The blocks' coarse textures first: cheap, and what a block shows until its tiles are done.
    bool Rendered = false;
    double LastBand = 0;
    for (int32_t I = 0; I <= Blocks; ++I) {
        TTerrainBlock& B = *Block[size_t(I)];
        if (B.Tile && (B.Tile->TexState & TTX_NeedsRender) && (B.State.load(std::memory_order_acquire) & TBS_InScene)) {
            const double T0 = FrameClockMs();
            RenderBlockTexture(B);
            LastBand = FrameClockMs() - T0;
            Rendered = true;
        }
    }
    std::vector<TTerrainMesh*> Picks;
    if (BandTile && (BandTile->TexState & TTX_NeedsRender) && BandTile->Block &&
        (BandTile->Block->State.load(std::memory_order_acquire) & TBS_InScene))
        Picks.push_back(BandTile);
    else
        BandTile = nullptr;
    TTerrainMesh* Best = nullptr;
    int32_t BestPriority = TileTexPriorityFloor;
    for (TTerrainMesh* M : ActiveTile) {
        if (M == BandTile || !(M->TexState & TTX_NeedsRender) || !M->Block) continue;
        if (!(M->Block->State.load(std::memory_order_acquire) & TBS_InScene)) continue;
        // The camera's view is view volume 0 of the scene.
        const bool Visible = (M->VisBits & 1u) != 0;
        if ((M->TexState & TTX_NeverRendered) && Visible) {
            Picks.push_back(M);
            continue;
        }
        const int32_t P = TileTexPriority(M->TexState, Visible, TexUpdateCounter, M->TexUpdt);
        if (P > BestPriority) {
            BestPriority = P;
            Best = M;
        }
    }
    if (Best) Picks.push_back(Best);
    // With a budget the coarse textures count as the frame's first work; without one (0) a frame
    // gets one band besides them. What the next band will take: the coarse texture's time at first,
    // then the last band's time a row times the rows of the next (a band that grew costs more; the
    // last band of a tile may be short).
    const int32_t Side = TileTextureSideOf(StagingTex.TexRes);
    double NextBand = LastBand;
    bool Banded = FrameBudgetMs > 0 && Rendered;
    for (TTerrainMesh* M : Picks) {
        for (;;) {
            const double Elapsed = FrameMs + FrameClockMs() - Start;
            if (Banded && Elapsed + NextBand > FrameBudgetMs) return true;
            const int32_t From = BandTile == M ? BandRow : 0;
            const double T0 = FrameClockMs();
            const bool Done = RenderTileTexture(*M);
            const double PerRow = (FrameClockMs() - T0) / double(std::max((Done ? Side : BandRow) - From, 1));
            Rendered = Banded = true;
            // The next band's height from this one's cost: about a third of the budget each.
            if (FrameBudgetMs > 0) {
                const double Whole = PerRow * double(BandRows);
                if (Whole > FrameBudgetMs / 2 && BandRows > TileTexMinBandRows) BandRows /= 2;
                else if (Whole < FrameBudgetMs / 6 && BandRows < Side) BandRows *= 2;
            }
            NextBand = PerRow * double(BandRows);
            if (Done) break;
        }
    }
    return Rendered;
}

bool TStaticTerrain::RenderTileTexture(TTerrainMesh& M) {
    if (BandTile != &M) {
        BandTile = &M;
        BandRow = 0;
    }
    const int32_t Side = TileTextureSideOf(StagingTex.TexRes), Row0 = BandRow;
    BandRow = std::min(Side, BandRow + std::max(BandRows, 1));
    TStaticTerrainHooks& H = StaticTerrainHooks();
    if (H.RenderTileTexture) H.RenderTileTexture(*this, M, StagingTex, Row0, BandRow);
    if (BandRow < Side) return false;
    // Every band is in: the staging pair becomes the tile's, its old pair the next staging one.
    if (M.TileTex) {
        std::swap(M.TileTex->glName, StagingTex.glName);
        std::swap(M.TileTex->NrmID, StagingTex.NrmID);
    }
    BandTile = nullptr;
    M.TexState = 0;
    M.TexUpdt = TexUpdateCounter;
    return true;
}

void TStaticTerrain::RenderBlockTexture(TTerrainBlock& B) {
    if (!B.Tile || !B.Tile->TileTex) return;
    TStaticTerrainHooks& H = StaticTerrainHooks();
    if (H.RenderBlockTexture) H.RenderBlockTexture(*this, B, *B.Tile->TileTex);
    B.Tile->TexState = 0;
    B.Tile->TexUpdateTime = TexUpdateCounter;
}
