// The terrain manager: a scene plug-in that owns square blocks of elevation samples and turns them
// into renderable, collidable ground. Per block it keeps the vertex array (positions and Sobel
// normals), a normal map, 16 x 16 elevation ranges for culling, the bounds of its tiles and of its
// sector, and the displacement map and vegetation mask that come back from the GPU a frame after
// they are rendered. It builds the 64 master kd-trees the mesh tiles' trees copy, keeps the loader
// thread's wait and its stop request, and is the terrain the material sets and the level loader
// read (one at a time: CurrentTerrain).
//
// Ownership: the scene owns the manager once it is added (AddTerrainToScene); the manager owns its
// blocks, their buffers, the master kd-trees, the brush manager and the loader thread.
//
// Threads: main thread (it owns the GL context), except Block_UpdateNormals and GetBlockNormals
// (the loader thread may call them for a block that is not live), LoaderWait (the loader thread
// only), and WakeLoader, SuspendLoader, ResumeLoader (any thread). Heights of a block that is in a
// simulated scene change under the simulation's environment and node locks, so that the simulation
// thread's collision queries never read a half-written tile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/names/LM_Names.h"
#include "core/threads/LM_CriticalSection.h"
#include "core/threads/LM_WorkerThreads.h"
#include "scene/world/LM_Scenes.h"
#include "world/terrain/LM_Terrain_Blocks.h"

class TTerrainManager;
class TTerrainkdTree;
class TTerrainBrushMgr;     // brushes and block materials (the terrain materials' unit)

// ====================================================================================================
// Plug-ins and data sources
// ====================================================================================================

// An add-on of the terrain (the grass): told of the terrain it joins.
class TTerrainPlugin {
public:
    virtual ~TTerrainPlugin() = default;
    virtual void Initialise(TTerrainManager& nTerrain);   // stores it and joins its Plugin list
    virtual void Enable() {}
    virtual void Disable() {}
    TTerrainManager* Terrain = nullptr;                    // borrowed
};

// Where block elevations come from; the base fills every sample with -8.0.
class TTerrainDataSource {
public:
    virtual ~TTerrainDataSource() = default;
    virtual bool GetBlockData(TTerrainBlock& Block, const TA2i& Coords);
    TTerrainManager* Terrain = nullptr;
};

// ====================================================================================================
// Unit-wide state
// ====================================================================================================

// Makes the brush manager a new terrain owns. Installed by the terrain materials' unit; nil (the
// default) leaves the terrain without one.
using TBrushMgrFactory = std::function<std::shared_ptr<TTerrainBrushMgr>(TTerrainManager&)>;

struct TTerrainUnitState {
    TTerrainManager* Current = nullptr;   // the current terrain (borrowed; cleared by its destructor)
    float BlockSize = TrnBlockSize;       // copy used by mesh placement
    int32_t NrmTexMode = 0;               // 2 with GL_ARB_texture_rg, else 1 on NVIDIA, else 0
    int32_t AnisoColour = 3, AnisoNormal = 3;   // anisotropy codes of the tile textures
    // Detail read-back: two pixel-pack buffers (mask, displacement) and the mask's client copy,
    // made once per process on the main thread.
    uint32_t MaskPBO = 0, DspPBO = 0;
    std::vector<uint8_t> MaskCopy;        // 128 x 128 RGB
    TBrushMgrFactory MakeBrushMgr;
    // Renders of the tile-texture unit that the detail pass draws: the block's vegetation mask
    // (into the bound 128 x 128 viewport) and its displacement (244 x 244). Nil draws nothing.
    std::function<void(TTerrainManager&, TTerrainBlock&)> RenderVegetationMask, RenderDisplacement;
    std::function<void()> ApplyDetailShader;
};
TTerrainUnitState& TerrainUnitState();
void ResetTerrainUnitState();             // tests: keeps nothing but the factory and render seams
inline TTerrainManager* CurrentTerrain() { return TerrainUnitState().Current; }

// The empty block standing in for missing neighbours: zero elevations, a root tile of zero centre
// and extent.
TTerrainBlock& EmptyTerrainBlock();

// Anisotropy codes (colour, normal) of the tile textures for a "TextureQuality" value.
TA2i TerrainAnisotropyCodes(int32_t TextureQuality);

// ====================================================================================================
// TTerrainManager
// ====================================================================================================

enum : uint32_t {
    TMS_Disabled = 0x1,        // TerrainState
    TMS_Preloading = 0x2,
    TTS_Waiting = 0x2,         // ThreadStatus: the loader thread waits for work
    TTS_Stop = 0x4,            // ThreadStatus: the loader thread is asked to stop
    TMO_VegMasks = 0x1000,     // Options: render vegetation masks
    TMO_DspMaps = 0x2000,      // Options: render displacement maps
};

constexpr int32_t TrnMaskSide = 128;                            // vegetation mask read-back side
constexpr int32_t TrnMaskBytes = TrnMaskSide * TrnMaskSide * 3; // 49152
constexpr int32_t TrnDspBytes = TrnRowSize * TrnRowSize;        // 59536

class TTerrainManager : public TScenePlugin {
public:
    // Params nil selects a copy of the default record; otherwise the record is borrowed and its
    // TxtrRes is set from "TextureDetail".
    explicit TTerrainManager(TTerrainParams* nParams = nullptr);
    // Stops the loader thread (a suspended one too) and waits for it to end.
    ~TTerrainManager() override;

    // -- Scene plug-in and life --
    virtual void Initialise();               // current terrain, read-back buffers, master kd-trees
    virtual void SetScene(TScene& nScene);   // stores the scene, then Initialise
    virtual void Reload() {}
    virtual void SceneClear() {}
    virtual void Preload() {}
    virtual void Disable() {}
    virtual bool SaveData() { return false; }
    virtual void DrawBlockGeometry(TTerrainBlock& Block) {}
    void AllocateBlocks();                   // Blocks + 1 blocks and their buffers, zero-filled

    // -- Blocks --
    // Region[4] := Block; the eight neighbours the shared empty block.
    virtual void GetBlockRegion(TTerrainBlock& Block, std::array<TTerrainBlock*, 9>& Region);
    // New heights: vertices, normals, ranges, bounds and, with meshes, buffers, tiles and trees.
    virtual void UpdateBlockElev(TTerrainBlock& Block);
    virtual void UpdateBlockMats(TTerrainBlock& Block);   // materials again (the loader's work)
    // UpdateBlockElev for a block whose normals and normal map the loader has just made from the
    // same elevations: heights, ranges, bounds, tiles and trees, buffer; the normals are kept.
    // Main thread; its scratch is kept, so a block's append does not fault fresh pages in.
    void UpdateBlockHeights(TTerrainBlock& Block);

    // -- Elevation and normals --
    void Block_UpdateElev(TTerrainBlock& Block);      // vertex heights, normals and normal map
    void Block_UpdateNormals(TTerrainBlock& Block);   // normals and normal map (loader thread)
    void Block_DisplaceElev(TTerrainBlock& Block);    // heights again after a new displacement map
    void Block_UpdateVBs(TTerrainBlock& Block);       // positions to the block's GL buffer
    // Sobel normals of a 244 x 244 elevation grid into 241 x 241 normals, with the fast inverse
    // square root; any thread.
    void GetBlockNormals(const float* Elevation, TA3f* Normals) const;
    // The same with an exact square root: the reference the fast normal is held to.
    void GetBlockNormalsExact(const float* Elevation, TA3f* Normals) const;
    void UpdateBlockElevRng(TTerrainBlock& Block);
    void ComputeTileBV(TTerrainTile& Tile);
    void UpdateAllTileBVs(TTerrainTile& Tile);        // the tile and its children
    void UpdateBlockBounds(TTerrainBlock& Block);     // mesh tiles' bounds, then the block node's

    // -- Detail data (main thread, GL) --
    void RenderDetailData(TTerrainBlock& Block);
    bool ProcessDetailData();                         // the next frame; false without a pending block

    // -- Loader thread --
    // The loader thread's wait for work: returns true when woken for work, false when asked to stop
    // (at once when the stop request came first). A suspended loader waits here too, so a stop
    // request always ends it.
    bool LoaderWait();
    void WakeLoader();                 // work is waiting; wakes the loader when it waits
    void SuspendLoader();              // the loader's next wait lasts until ResumeLoader or a stop
    // Suspends the loader and returns once it waits (or has no thread): what it reads may then
    // change. Main thread.
    void SuspendLoaderAndWait();
    void ResumeLoader();
    void StopLoader();                 // stop request, wake, and wait for the thread to end

    // -- Fields --
    std::atomic<uint32_t> TerrainState{0};   // TMS_...
    void* MeshGLPrims = nullptr;             // the shared triangle list of a mesh tile
    TTerrainBlock* DetailBlock = nullptr;    // block whose detail read-back is pending
    std::vector<std::shared_ptr<TTerrainkdTree>> GkdTree;   // the 64 master trees
    std::unique_ptr<TTerrainBlock[]> BlockData;
    std::vector<float> ElevDataBuf;          // all elevation grids
    std::shared_ptr<TA3f[]> VrtxDataBuf;     // all vertex data; collision faces hold a share
    std::vector<uint8_t> NrmlDataBuf;        // all normal maps
    float WaterFogIn = 0;
    TTerrainParams* Params = nullptr;        // borrowed, or OwnParams
    int32_t Blocks = -1;                     // highest block index; -1 = none
    std::vector<TTerrainBlock*> Block;
    TScene* Scene = nullptr;                 // borrowed: the scene owns the manager
    std::atomic<uint32_t> ThreadStatus{0};   // TTS_...
    uint32_t Options = TMO_VegMasks | TMO_DspMaps;
    int32_t RowSize = TrnRowSize, VBWdt = TrnVBWdt, VrtxBufCount = TrnVrtxCount;
    int32_t SampleRes = int32_t(TrnSampleRes);
    float BlockSize = TrnBlockSize;
    int32_t BlockRes = TrnBlockRes, BlockSubs = TrnBlockSubs, SubLevels = 0;
    float TexTiling = 4, ElevScl = 2, WaterLevel = 20, Wetness = 0;
    CStr Name{};
    std::string BlockPath;
    TA2i MapPos{};
    float ViewZoom = 1;
    std::function<void(TTerrainBlock&)> OnNewBlock;
    std::function<void(TTerrainBlock&, std::span<const uint8_t>)> ProcessBlockVegetation;
    std::shared_ptr<TTerrainBrushMgr> BrushMngr;
    std::unique_ptr<TTerrainDataSource> DataSource;
    TCriticalSection MaterialCS;             // guards the blocks' material-layer fields
    std::unique_ptr<TThread> LoaderThread;
    std::vector<TTerrainPlugin*> Plugin;     // borrowed
    // Plug-ins the terrain owns (the grass the drawing units give every static terrain). They go
    // with the terrain; Disable has left them before.
    std::vector<std::unique_ptr<TTerrainPlugin>> OwnedPlugin;
    CStr EnvType{};                          // environment type of the material sets
    bool UseDetailTex = false, UseVBO = false, UseFoamMap = false;

private:
    enum class THeightFollowUp { None, Bounds, Rebind };
    void SetBlockHeights(TTerrainBlock& Block, std::span<const float> Heights, std::span<const TA3f> Normals,
                         THeightFollowUp FollowUp);
    void ComputeHeights(const TTerrainBlock& Block, std::vector<float>& Heights) const;
    void WriteNormalMap(TTerrainBlock& Block);
    void CreateReadBackBuffers();
    TTerrainParams OwnParams;
    std::vector<float> HeightWork;           // UpdateBlockHeights' scratch (main thread)
    std::mutex LoaderMtx;                    // guards LoaderWork and LoaderSuspended
    std::condition_variable LoaderCv;
    std::condition_variable LoaderIdleCv;    // the loader has entered its wait
    bool LoaderWork = false, LoaderSuspended = false;
};

// Adds the terrain to the scene, which takes it over, and calls its SetScene. Returns it.
TTerrainManager* AddTerrainToScene(TScene& S, std::unique_ptr<TTerrainManager> T);
// Block bounds: starting from the node's base box, widened to reach 100 below the lowest tile
// bottom and 200 above the highest tile top and to hold the water level + 50.
void ExtendBlockBox(const TTerrainTile& Tile, float WaterLevel, TA3f& Lo, TA3f& Hi);
