// The spawn record and its content chunk.
#include "game/data/story/QV_SpawnRecord.h"

#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"

namespace {

// Holds the one spawn record and carries it through a level's content chunk. Once the extension is
// registered, the prepared reader passes extra chunks to ReadSpawnChunk, which fills this record
// by default, while WriteSpawnChunk is called with the exporter.
TSpawnRecord TheSpawnRecord;

void PrepareSpawnReader(TLMCReader& Reader, TScene&) {
    // Another unit's hook for other extra chunks keeps them.
    std::function<void(uint32_t, TLMCReader&)> Before = std::move(Reader.ReadExtraChunks);
    // The earlier hook is held by value, as this lambda outlives the call; it gets only the chunks
    // ReadSpawnChunk declines.
    Reader.ReadExtraChunks = [Before](uint32_t Id, TLMCReader& R) {
        if (!ReadSpawnChunk(Id, R) && Before) Before(Id, R);
    };
}

const TContentExtension SpawnChunkExtension{PrepareSpawnReader, nullptr, nullptr};

}  // namespace

TSpawnRecord& SpawnRecord() { return TheSpawnRecord; }

void ResetSpawnRecord(TSpawnRecord& Record) { Record = TSpawnRecord{}; }

bool WriteSpawnChunk(TLMCExporter& Writer, const TSpawnRecord& Record) {
    if (!Record.Recorded && Record.WokenGolems == 0) return false;
    TSaveGameExtra E;
    // The unset y of 1100000 lies above the 1000000 limit, so golems woken without a spawn point
    // read back with Recorded false.
    E.Pos = Record.Recorded ? Record.Pos : TA3f{0, SpawnUnsetY, 0};
    E.A = Record.KeyItem;
    E.B = Record.WokenGolems;
    Writer.WriteSaveGameExtra(E);   // the whole chunk
    return true;
}

bool ReadSpawnChunk(uint32_t Id, TLMCReader& Reader, TSpawnRecord& Record) {
    if (Id != CID_SaveGameExtra) return false;
    const TSaveGameExtra E = Reader.ReadSaveGameExtra();   // throws on a cut chunk: Record untouched
    Record.Pos = E.Pos;
    Record.KeyItem = E.A;
    Record.WokenGolems = E.B;
    Record.Recorded = E.Pos[1] < SpawnRecordedBelowY;
    return true;
}

void InitialiseSpawnChunks() { RegisterContentExtension(&SpawnChunkExtension); }

void FinaliseSpawnChunks() { UnregisterContentExtension(&SpawnChunkExtension); }
