// The static terrain: a level's pre-built ground, read from its terrain entry (".lmt",
// LM_Terrain_Entry.h). Only the entry's first block is live: it gets 64 mesh tiles, 64 tile
// textures and a vertex buffer. A loader thread of its own computes the block's normals and
// material layers; the scene's validation then renders the block's detail data, appends its mesh
// tiles to the scene a frame later, and keeps the textures current within a frame budget: first a
// small coarse texture of the whole block (what every tile shows until its own is done), then the
// tiles' own, the visible ones never rendered first, then one more per frame, each made a band of
// rows at a time (the band's height following its cost) so that no frame waits for a whole texture.
//
// Block hand-over: State bit 8 (TBS_Computed). While it is clear only the loader thread writes the
// block's normals, layers and state bits of its own; once it is set only the main thread does,
// until UpdateBlockMats clears it again. The loader publishes with release and the main thread
// reads State with acquire, so what the loader wrote is seen whole. A request that comes while
// the loader computes the block (bit $10 set again) leaves bit 8 clear: the block is computed once
// more in the next pass, and the wake-up that asked for it is kept under the wait's mutex.
//
// Seams of the tile-texture, rendering and vegetation units (TStaticTerrainHooks): they draw, the
// static terrain calls them. Unset hooks do nothing, so the terrain loads, collides and schedules
// without GL.
//
// Ownership: the scene owns the terrain (a plug-in). The terrain owns its mesh tiles while they are
// out of the scene; appended, the scene owns them, and SceneClear and Disable take them back.
// Threads: main thread, except the loader thread's body (ProcessTerrainOnLoader).
#pragma once

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "world/terrain/LM_Terrain.h"
#include "world/terrain/LM_Terrain_Entry.h"
#include "world/terrain/LM_Terrain_Mesh.h"

class TStaticTerrain;
class TRenderer;

// ====================================================================================================
// Seams of the units that draw (installed by their module start; unset: nothing is drawn)
// ====================================================================================================
struct TStaticTerrainHooks {
    // Initialise: the shared triangle list of a mesh tile (into MeshGLPrims), the tile renderer's
    // set-up for textures of size code SizeCode (32 << code texels), and the terrain-initialise
    // hook (the grass plug-in joins here).
    std::function<void(TStaticTerrain&)> GeneratePrimitives;
    std::function<void(TStaticTerrain&, int32_t SizeCode)> SetUpTileRenderer;
    std::function<void(TStaticTerrain&)> OnInitialise;
    // Tile textures: made (MakeTileTextures) and deleted (Disable); rendered for a mesh tile.
    std::function<void(TTileTexture&, int32_t SizeCode)> CreateTileTexture;
    std::function<void(TTileTexture&)> DeleteTileTexture;
    // A band of rows (Row0 .. Row1 - 1) of a mesh tile's textures composited into Target (the
    // terrain's staging pair, swapped with the tile's own once every band is in).
    std::function<void(TStaticTerrain&, TTerrainMesh&, TTileTexture& Target, int32_t Row0, int32_t Row1)> RenderTileTexture;
    // The block's coarse texture (the whole block into one small pair): what a tile shows until its
    // own texture is complete.
    std::function<void(TStaticTerrain&, TTerrainBlock&, TTileTexture& Target)> RenderBlockTexture;
    // The renderer's events (joined in Run, left in Disable): base opaques drawn, draw edges,
    // shading quality changed, and every opaque drawn (the water, laid over what is below it).
    std::function<void(TStaticTerrain&, TRenderer&)> RenderTerrain, RenderTerrainEdges, OnChangeShadingQuality, RenderWater;
    // A grid-level scene (ObjFlag OF_LightGrid) places the mesh tiles in its room sectors; false
    // (or unset) puts them into the scene itself. The level builder installs it.
    std::function<bool(TScene&, std::vector<std::unique_ptr<T3DNode>>&)> AssignGridSectors;
};
TStaticTerrainHooks& StaticTerrainHooks();

// ====================================================================================================
// TStaticTerrain
// ====================================================================================================

// Scene validation and clear priorities, and the renderers' events.
inline constexpr int32_t StaticTerrainValidatePriority = 4;
inline constexpr int32_t StaticTerrainClearPriority = 5;
inline constexpr int32_t StaticTerrainRenderPriority = 10;
inline constexpr int32_t StaticTerrainQualityPriority = 0;
// The tile-texture scheduler's start value: any tile's priority beats it.
inline constexpr int32_t TileTexPriorityFloor = -65535;
// The block's coarse texture: 128 texels a side (size code 2), or the tiles' size when smaller.
inline constexpr int32_t BlockTexSizeCode = 2;
// Main-thread time a frame of the terrain's own work may take before the tile textures wait for
// the next frame, and the rows of a tile texture composited at a time to begin with: the band
// grows or shrinks with what the last one took, so that a band costs about a third of the budget
// on whatever renders it. Under half the 8 ms a frame may spend on the terrain: a frame that loses
// its core mid-band to another process (a scheduler slice, about 4 ms on a busy machine) still
// ends within 8 ms.
inline constexpr double TileTexFrameBudgetMs = 3.5;
inline constexpr int32_t TileTexBandRows = 16;
inline constexpr int32_t TileTexMinBandRows = 8;

// The static terrain's own parameter record, made before the manager that borrows it.
struct TStaticTerrainParams {
    TTerrainParams StaticParams = StaticTerrainParams();
};

class TStaticTerrain : private TStaticTerrainParams, public TTerrainManager {
public:
    TStaticTerrain();                  // the built-in static-terrain parameters (a copy of its own)
    ~TStaticTerrain() override;        // ends the loader thread first: it reads the blocks

    // -- Life (LM_Terrain_Static.cpp) --
    void Initialise() override;        // the inherited one, the drawing units' set-up, the loader thread
    // Reads an entry that ReadTerrainEntry accepted: the environment switch, water level, map size,
    // the blocks present and their elevations, seeds and brush layers. A terrain still holding a
    // previous entry is disabled first.
    void LoadData(TTerrainEntry& Entry);
    void InitialiseBlocks();           // the first block live, its mesh tiles and tile-texture records
    void Run();                        // the events joined (once), the loader resumed and woken
    // The GL textures of the tile-texture records that have none, and of the staging pair. After
    // Run: a software driver clears every texture it makes (64 large pairs), and the loader
    // computes the block on another core meanwhile.
    void MakeTileTextures();
    void SceneClear() override;        // the mesh tiles back from the scene; the next validation skipped
    // Materials again: bit $10 set and bit 8 cleared in one step, and the loader woken. A request
    // that comes while the loader computes the block makes it compute the block again.
    void UpdateBlockMats(TTerrainBlock& Block) override;
    void Disable() override;           // events left, loader suspended and idle, everything freed
    void Preload() override;           // until every live block is in the scene (loader progress waited on)

    // -- Per frame (LM_Terrain_StaticThread.cpp) --
    // The scene validation's work; Idle is cleared whenever it did something or a block is not
    // ready.
    void ProcessTerrain(bool& Idle);
    // The tile-texture scheduler; true when it rendered a coarse texture or a band of a tile.
    // FrameMs: what this frame's terrain work has taken so far (counted against FrameBudgetMs).
    bool ProcessActiveTiles(double FrameMs = 0);
    // The next band of Mesh's textures into the staging pair; true when that was the last band and
    // the finished pair now belongs to the tile (TexState 0, TexUpdt the counter).
    bool RenderTileTexture(TTerrainMesh& Mesh);
    void RenderBlockTexture(TTerrainBlock& Block);   // the coarse texture, drawn until tiles are done
    // The loader thread's body: passes over the blocks until a stop request.
    void ProcessTerrainOnLoader();
    // One loader pass: normals and materials of every live block whose bit 8 is clear. Returns the
    // blocks finished. (The loader thread's pass; tests call it directly.)
    int32_t LoaderPass();
    // Normals and materials of one block (loader thread, or a test standing in for it).
    void ComputeBlock(TTerrainBlock& Block);

    bool Live(const TTerrainBlock& Block) const { return (Block.State.load(std::memory_order_acquire) & TBS_Live) == TBS_Live; }
    bool Enabled() const { return !(TerrainState.load() & TMS_Disabled); }
    bool Registered() const { return EventsJoined; }
    uint32_t LoaderProgress() const;   // blocks the loader has finished since the start

    // -- Fields --
    TA2i MapSize{}, MapBlocks{};
    int32_t TileDivs = 0, TileRes = 0;
    int32_t TileTextures = 0;
    std::vector<TTileTexture> TileTexture;   // 65 entries: the 64 tiles', then the block's coarse one
    // A tile texture is composited a band of rows at a time into the staging pair, which then
    // trades places with the tile's own: a tile never shows a half-made texture.
    TTileTexture StagingTex;
    TTerrainMesh* BandTile = nullptr;  // the tile whose bands are under way (borrowed); null: none
    int32_t BandRow = 0;               // its next row
    // 0: one band a frame of BandRows rows, whatever it costs (tests).
    double FrameBudgetMs = TileTexFrameBudgetMs;
    int32_t BandRows = TileTexBandRows;
    // The clock the frame's work is timed on, in milliseconds (unset: the steady clock; tests set
    // a clock of their own to give every band a known cost).
    std::function<double()> FrameClock;
    double FrameClockMs() const;
    int32_t ActiveTiles = 0;
    std::vector<TTerrainMesh*> ActiveTile;   // borrowed: the live block's mesh tiles
    uint16_t TexUpdateCounter = 0;     // frames of the tile-texture scheduler, wrapping
    int32_t SkipProcessing = 0;        // validations to skip after a scene clear
    // Mesh tiles held while out of the scene (index = tile); empty slots are in the scene.
    std::vector<std::unique_ptr<T3DNode>> HeldTiles;

private:
    void JoinEvents();
    void LeaveEvents();
    void AppendBlock(TTerrainBlock& Block);
    void TakeTilesBack();
    void FreeBlocks();
    void ComputeBlockSource(TTerrainBlock& Block, TBlockMatSource& Src);
    bool EventsJoined = false;
    std::vector<TRenderer*> JoinedRenderers;   // borrowed: the scene owns them
    std::mutex ProgressMtx;                    // guards Progress (the loader's finished blocks)
    std::condition_variable ProgressCv;
    uint32_t Progress = 0;
    friend struct TStaticTerrainAccess;
};

// The tile-texture scheduler's priority of a tile: its TexState (plus $2000 while visible) plus its
// age in frames, Counter - TexUpdt as plain signed integers: a tile rendered just before the 16-bit
// counter wrapped gets a negative age until the counter passes its frame again.
int32_t TileTexPriority(uint32_t TexState, bool Visible, uint16_t Counter, uint32_t TexUpdt);

// ====================================================================================================
// Loading (the level loader's entry points)
// ====================================================================================================

// The static terrain of Scene: made on the first call (added to the scene), reused for the same
// scene afterwards; the scene's ShadowMode becomes 1. Reads the entry; a refused entry is reported
// (kind 4, "Terrain", the entry's name and the fault), the terrain left disabled, and false
// returned. Otherwise the blocks are set up, the loader runs and the tile textures are made; the
// caller calls Preload.
bool LoadStaticTerrain(TScene& Scene, std::span<const uint8_t> Entry, const std::string& Name);
// The static terrain of Scene (null when none was made for it).
TStaticTerrain* StaticTerrainOf(TScene& Scene);
// Disables the scene's static terrain when there is one (a map without a terrain entry).
void DisableStaticTerrain(TScene& Scene);
