// Terrain blocks: the fixed geometry every block shares, the terrain's parameter record, and the
// plain records of a block, its tiles and tile textures. A block is a square of 241 x 241 elevation
// samples, 20 units apart (4800 units a side, centred on the block's origin), drawn as 8 x 8 mesh
// tiles of 30 x 30 quads over one shared vertex array.
//
// Ownership: the terrain manager (LM_Terrain.h) owns every block and the large buffers the blocks
// point into (elevations, vertices, normal maps); a block borrows its slices of them. A block owns
// its root tile (and the tile its children), its displacement map and its vegetation mask. Mesh
// tiles are scene nodes: the block only lists them.
//
// Threads: State is shared with the terrain's loader thread and is atomic. The material fields
// (MatLyrs, MatLyrsA, MatLyr, MatMsk) are guarded by the manager's MaterialCS. Everything else is
// written by the main thread, or by the loader thread while the block is not live (State lacks 7).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/maths/LM_Vectors.h"

class TSector;
class TTerrainMesh;
struct TTerrainMat;         // a material of the material sets (the terrain materials' units)
struct TBlockBrushData;     // a brush's weights over a block (the terrain materials' units)
struct TTerrainBlock;

// ====================================================================================================
// Fixed block geometry (set by the manager's constructor, never by parameters)
// ====================================================================================================
constexpr int32_t TrnBlockRes = 240;                       // quads per block side
constexpr int32_t TrnVBWdt = 241;                          // samples (vertices) per block side
constexpr int32_t TrnRowSize = 244;                        // elevation row: 1 border sample before, 2 after
constexpr int32_t TrnElevCount = TrnRowSize * TrnRowSize;  // 244 rows of 244 singles
constexpr int32_t TrnVrtxCount = TrnVBWdt * TrnVBWdt;      // 58081 positions, then as many normals
constexpr float TrnSampleRes = 20.0f;                      // world units between samples
constexpr float TrnBlockSize = TrnBlockRes * TrnSampleRes; // 4800
constexpr int32_t TrnBlockSubs = 8;                        // mesh tiles per block side
constexpr int32_t TrnMeshRes = 30;                         // quads per mesh-tile side
constexpr int32_t TrnMeshTiles = TrnBlockSubs * TrnBlockSubs;
constexpr int32_t TrnTileFaces = TrnMeshRes * TrnMeshRes * 2;   // 1800 triangles
constexpr int32_t TrnRngCells = 16;                        // elevation-range cells per block side
constexpr int32_t TrnRngSpan = 15;                         // quads per range cell (16 samples)
constexpr int32_t TrnNrmMapRes = 256;                      // normal map: 256 x 256 texels of 2 bytes
constexpr int32_t TrnDspRow = 244;                         // displacement map row length
constexpr int32_t TrnDspSize = 245 * 245;                  // displacement map bytes
constexpr uint8_t TrnDspZero = 127;                        // a displacement byte that moves nothing (nearly)
constexpr int32_t TrnVegMskSize = 245 * 245;

// Index of sample (row R, column C) of 0..240 in the elevation grid (the border shifts it by one).
constexpr int32_t ElevIndex(int32_t R, int32_t C) { return (R + 1) * TrnRowSize + C + 1; }
// Index of vertex (row R, column C) of 0..240 in a block's positions (and, + TrnVrtxCount, normals).
constexpr int32_t VrtxIndex(int32_t R, int32_t C) { return R * TrnVBWdt + C; }

// ====================================================================================================
// Parameters
// ====================================================================================================

// GFXOpts bits the manager reads.
enum : int32_t {
    TGO_DetailTex = 0x2,     // UseDetailTex
    TGO_NoVBO = 0x100,       // no vertex buffers
};

// The terrain's parameter record; every field 32 bits, in this order.
struct TTerrainParams {
    float SmplRes = 100.0f;
    float ElevScl = 1.0f;      // elevation units to world units, times SampleRes / 10
    int32_t TxtrRes = 8192;    // texels across a block (the constructor sets it from "TextureDetail")
    int32_t TxtrTln = 4;       // texture repeats across a block; 0 = TxtrRes / 2048
    int32_t GFXOpts = 0x13;    // TGO_...
    int32_t AreaRds = 4, SubLvls = 4, LoDRads = 3;
    float WaterLvl = 1.0f;     // water level in samples' spacing (x SampleRes)
    float WaterSpd = 0.0f;
    int32_t WaterRes = 0, WaterDtl = 0;
    float WaterDtS = 0.0f, WaterFog = 0.03f, WaterIOR = 0.0f;
    TA4b WaterClr{0, 0, 0, 0};
};
TTerrainParams DefaultTerrainParams();   // used when a manager is made without a record
TTerrainParams StaticTerrainParams();    // the pre-built terrain of the levels

// ====================================================================================================
// Tiles and tile textures
// ====================================================================================================

struct TTileTexture {
    int32_t TexRes = 0;        // size code c: the texture is 32 << c texels square
    uint32_t glName = 0;       // colour texture
    uint32_t NrmID = 0;        // normal texture
};
// Texels a side of a tile texture of size code Code (0..5).
constexpr int32_t TileTextureSideOf(int32_t Code) { return 32 << (Code < 0 ? 0 : Code > 5 ? 5 : Code); }

// A square of a block at one subdivision level; the static terrain gives each block one root tile
// (level 0, no children) that covers the whole block.
struct TTerrainTile {
    uint32_t LoDState = 0;
    uint16_t TexState = 0, NewTexState = 0;
    TTileTexture* TileTex = nullptr;   // borrowed from the tile-texture cache
    int32_t SubLevel = 0;
    TA3f Cnt{};                // bounds centre, block space
    float RExt = 0;            // bounding radius
    TA3f BExt{};               // half extents
    TA2i LoDCrd{};
    TA2w BlkCrd{};             // (x, y): first elevation-range column and row of the tile
    TTerrainBlock* PBlock = nullptr;   // borrowed: the block owns its tiles
    TTerrainTile* PTile = nullptr;     // parent (borrowed), nil for the root
    std::array<std::unique_ptr<TTerrainTile>, 4> cTile;   // children, or all nil
    uint32_t WaitID = 0;
    void* PrimData = nullptr;
    int32_t VBFirst = 0, VBLast = 0;
    uint16_t TexUpdateTime = 0;
};

// ====================================================================================================
// Blocks
// ====================================================================================================

// Block State bits (named by value).
enum : uint32_t {
    TBS_Elevation = 0x1,       // 1, 2 and 4 together: the block's elevation is loaded
    TBS_ElevRanges = 0x2,      // the elevation ranges are valid
    TBS_Meshes = 0x4,          // meshes and buffers exist
    TBS_Live = 0x7,
    TBS_Computed = 0x8,        // normals and materials computed
    TBS_Loading = 0x10,        // cleared when the loader thread finishes the block
    TBS_NewLayers = 0x20,      // new material layers wait to be shown
    TBS_InScene = 0x80,        // the block's meshes are in the scene
    TBS_DetailStale = 0x100,   // cleared when the detail data are rendered
    TBS_DetailWanted = 0x1000, // a detail render is wanted
    TBS_ReadBack = 0x2000,     // the detail read-back is pending
};

struct TTerrainBlock {
    std::atomic<uint32_t> State{0};       // TBS_...
    std::unique_ptr<TTerrainTile> Tile;   // the root tile
    TA2i MapCrd{};                        // block coordinates on the map
    TA2i GrdCrd{};
    uint64_t TileMask = 0;
    TSector* Node = nullptr;              // borrowed: receives the block's bounds
    float* ElevDat = nullptr;             // 244 x 244 raw elevations (the manager's buffer)
    uint32_t VBOName = 0;                 // GL buffer of the positions; 0 = none
    TA3f* VrtxDat = nullptr;              // 58081 positions, then 58081 normals (the manager's buffer)
    // Brushes painted on the block ({name, 241 x 241 weights} each): records of the terrain
    // materials' units, held by share so this header needs only their names.
    int32_t Brushes = -1;                 // index of the last brush in use
    std::vector<std::shared_ptr<TBlockBrushData>> Brush;
    // Material layers (under the manager's MaterialCS).
    int32_t MatLyrs = 0;                  // layers in use
    int32_t MatLyrsA = 0;                 // capacity
    std::vector<const TTerrainMat*> MatLyr;   // borrowed from the material table
    std::vector<uint8_t> MatMsk;          // packed layer masks
    uint8_t* NrmMap = nullptr;            // 256 x 256 texels of (x, z) bytes (the manager's buffer)
    std::vector<TTerrainMesh*> MeshTile;  // borrowed: mesh tiles are scene nodes
    int32_t MeshTiles = 0;
    std::array<TA2f, TrnRngCells * TrnRngCells> ElevRng{};   // {min, max} per cell, row-major
    std::vector<uint8_t> DspMap;          // 245 x 245 bytes in rows of 244, initially 127
    std::vector<uint8_t> VegMsk;          // 245 x 245 bytes
    uint32_t VegVBO = 0;
    std::vector<uint16_t> VegPrim;
    int32_t VegPrimSz = 0;
    uint32_t VegSeed = 0;                 // random seed of the block's grass
    void* PathGraph = nullptr;
    uint16_t MatUpdateTime = 0;
    uint16_t UpdtFlgs = 0;

    // Sample rows and columns 0..240.
    float Elev(int32_t R, int32_t C) const { return ElevDat[ElevIndex(R, C)]; }
    TA3f* Positions() const { return VrtxDat; }
    TA3f* Normals() const { return VrtxDat + TrnVrtxCount; }
};
using PTerrainBlock = TTerrainBlock*;
