// The settings file: state the program (not the user) keeps between runs - key bindings, help
// topics already shown, character-creation choices, save-slot order - as one tree of tagged chunks,
// held in memory for the whole run and written back after each change and at context shutdown.
// Values are addressed by paths of 32-bit chunk IDs (top level first). Main thread only.
//
// File layout, all integers little-endian: a sequence of chunks, each
//   u32 ID (never 0) | u32 Size (bytes including this 8-byte header) | body (Size - 8 bytes).
// A body holds either a value or child chunks; which one is known only from the path used to
// reach it: a path of n IDs names a chunk at depth n whose body is the value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// -- Paths ------------------------------------------------------------------------------------
using TChunkIDList = std::vector<uint32_t>;    // top level first
inline constexpr size_t MaxSettingDepth = 9;
inline constexpr uint32_t ChunkHeaderSize = 8;

// -- The chunk tree ---------------------------------------------------------------------------
// A tree of chunks in one byte block. Every walk is bounds-checked: a chunk whose Size is below 8
// or passes the end of its parent ends the walk at that level, so no block, however damaged, reads
// outside itself or loops.
class TSettingsTree {
public:
    // Takes Bytes as the whole tree when its top level is sound: IDs non-zero, sizes at least 8,
    // the chunks filling the block exactly. Otherwise the tree is empty, false, and Problem says
    // what was wrong and at which offset.
    bool Load(std::vector<uint8_t> Bytes, std::string& Problem);
    void Clear() { Block.clear(); }

    // A copy of the value at the full path; false for a missing or partial path.
    bool Get(const TChunkIDList& Path, std::vector<uint8_t>& Data) const;
    // Writes Data as the body of the chunk at Path, creating the missing chunks of the path and
    // resizing every enclosing chunk; siblings keep their bytes. False (tree unchanged) for an
    // empty or too deep path, an ID of 0, or a size that does not fit a 32-bit Size.
    bool Store(const TChunkIDList& Path, std::span<const uint8_t> Data);

    const std::vector<uint8_t>& Bytes() const { return Block; }
    bool Empty() const { return Block.empty(); }

private:
    std::vector<uint8_t> Block;
};

// -- The program's settings -------------------------------------------------------------------
std::string SettingsFilePath();   // UserDir + ProjectName + ".set"

// Reads the file whole as the program's tree and remembers Path for SaveSettingsFile. A missing
// file gives an empty tree. A damaged file (a first ID of 0 included) gives an empty tree and a
// report (kind 4, "Data integrity"): "Set file integrity check failed", the file, and what was
// wrong at which offset. The file itself is replaced at the next save.
void ReadSettingsFile(const std::string& Path);
// A copy of the stored value (it stays valid whatever is stored later); false when the path does
// not lead to a chunk. Callers keep their defaults then.
bool GetStoredSetting(const TChunkIDList& Path, std::vector<uint8_t>& Data);
// Changes memory only; callers call SaveSettingsFile right after.
bool StoreSetting(const TChunkIDList& Path, std::span<const uint8_t> Data);
// Writes the tree to the remembered file through a temporary file when the tree is not empty and
// differs from what the file holds (as read, or as last written): a run that changed nothing
// leaves the file alone, and a read-only user folder is not asked again at every exit. True when
// the file holds the tree; false when there was nothing to write to, or the write failed
// (reported to the log).
bool SaveSettingsFile();
void ClearSettings();   // forgets the tree and the file name (tests)

// -- Module -----------------------------------------------------------------------------------
// Joins the save to OnContextShutdown (once, first of its entries): the tree is written before the
// context goes.
void InitialiseStoreSettings();
