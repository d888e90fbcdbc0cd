// The story's spawn record: where the player comes back into a level (a spawn point reached), the
// key item that opened it, and how many golems were woken there. A saved story scene carries it
// as the content chunk $ECADCA01 (12 bytes position, u32 key-item UID, u32 woken golems), written
// only when a spawn point is recorded or golems were woken; with no spawn point the position
// written is (0, 1100000, 0) and a read takes a position with y below 1000000 as recorded.
//
// Installing: InitialiseSpawnChunks registers the content reader's hook (every read of a level
// hands the chunk to SpawnRecord(); a level without the chunk leaves the record as it was, so
// entering a level resets it first); the save's content writer takes WriteSpawnChunk for story
// scenes (the save module's hook, SaveGameHooks().WriteSpawnChunk).
//
// Threads: main thread, as the content reader and writer.
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"

class TLMCExporter;
class TLMCReader;

constexpr float SpawnUnsetY = 1100000.0f;     // the position written when no spawn is recorded
constexpr float SpawnRecordedBelowY = 1000000.0f;

struct TSpawnRecord {
    bool Recorded = false;
    TA3f Pos = {0, SpawnUnsetY, 0};
    uint32_t KeyItem = 0;          // the key item's UID
    uint32_t WokenGolems = 0;
    bool operator==(const TSpawnRecord&) const = default;
};

// The record of the level the player is in.
TSpawnRecord& SpawnRecord();
// No spawn recorded, position (0, 1100000, 0), no golem woken.
void ResetSpawnRecord(TSpawnRecord& Record = SpawnRecord());

// The chunk for Record at the writer's position, when it says anything; false when nothing was
// written.
bool WriteSpawnChunk(TLMCExporter& Writer, const TSpawnRecord& Record = SpawnRecord());
// The reader's extra-chunk hook: chunk $ECADCA01 into Record; other ids are not this hook's (false).
// A cut chunk is refused by the reader's checked reads (the level's read reports it).
bool ReadSpawnChunk(uint32_t Id, TLMCReader& Reader, TSpawnRecord& Record = SpawnRecord());

// Registers / removes the content reader's hook (the game's module table; tests).
void InitialiseSpawnChunks();
void FinaliseSpawnChunks();
