// The terrain entry (".lmt"): a level's pre-built terrain as the package holds it, little-endian.
//
//   header (40 bytes): u32 reserved, u32 reserved, CStr environment type (16), f32 water level
//   (world units), i32 map width and height in blocks, u32 block count N; then chunks
//   {u32 id, u32 payload size, payload} until fewer than 9 bytes remain.
//   $BDAD, one block: u32 reserved, i32 column and row on the map, u32 vegetation seed, 244 x 244
//   f32 raw elevations (sample (r, c) at row r + 1, column c + 1), then sub-chunks: $BD01 holds the
//   painted brush layers, u32 count M then M x {CStr brush name, 241 x 241 mask bytes}; a later
//   $BD01 replaces an earlier one. Other chunks and sub-chunks are skipped.
//
// The reader trusts no count: blocks are made only for the $BDAD chunks present (at most N), a
// chunk that runs past the entry ends the reading, and a header, block or brush chunk shorter than
// its fixed fields or its layer count is refused with a message naming the entry.
//
// Threads: any (plain records, no shared state).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"
#include "world/terrain/LM_TerrainMaterials.h"
#include "world/terrain/LM_Terrain_Blocks.h"

inline constexpr uint32_t TrnEntryBlockChunk = 0xBDAD;
inline constexpr uint32_t TrnEntryBrushChunk = 0xBD01;
inline constexpr size_t TrnEntryHeaderSize = 40;
inline constexpr size_t TrnEntryChunkHeader = 8;
inline constexpr size_t TrnEntryElevBytes = size_t(TrnElevCount) * 4;             // 238144
inline constexpr size_t TrnEntryBlockFixed = 16 + TrnEntryElevBytes;               // 238160
inline constexpr size_t TrnEntryMaskBytes = size_t(TrnVBWdt) * size_t(TrnVBWdt);   // 58081
inline constexpr size_t TrnEntryBrushRecord = 16 + TrnEntryMaskBytes;              // 58097

// One block of an entry.
struct TTerrainEntryBlock {
    uint32_t Reserved = 0;
    TA2i MapCrd{};                     // column and row on the map
    uint32_t VegSeed = 0;              // seed of the block's grass
    std::vector<float> Elev;           // 244 x 244 raw elevations
    std::vector<std::shared_ptr<TBlockBrushData>> Brush;   // painted layers, in file order
};

struct TTerrainEntry {
    std::array<uint32_t, 2> Reserved{};
    CStr EnvType{};                    // environment type: selects the material set
    float WaterLevel = 0;              // world units
    TA2i MapSize{};                    // blocks across and down
    uint32_t BlockCount = 0;           // N as stored
    std::vector<TTerrainEntryBlock> Blocks;   // the blocks present, at most N
    // What the reader passed over: block chunks beyond N, and whether a chunk ran past the end.
    int32_t ExtraBlockChunks = 0;
    bool CutShort = false;
};

// Reads Bytes into Entry. False, with Error saying what is wrong and where (Name first), for a
// header, block chunk or brush chunk too short for its fixed fields or layer count.
bool ReadTerrainEntry(std::span<const uint8_t> Bytes, const std::string& Name, TTerrainEntry& Entry,
                      std::string& Error);
