// The spawn record and its content chunk.
#include "game/data/story/QV_SpawnRecord.h"

#include <mutex>

#include "characters/ai/QV_MotileAI.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"

namespace {

struct TSpawnState {
    std::mutex Lock;
    TSpawnRecord Record;
};
TSpawnState& Spawn() {
    static TSpawnState S;
    return S;
}

void PrepareSpawnReader(TLMCReader& Reader, TScene&) {
    // Another unit's hook for other extra chunks keeps them.
    std::function<void(uint32_t, TLMCReader&)> Before = std::move(Reader.ReadExtraChunks);
    Reader.ReadExtraChunks = [Before](uint32_t Id, TLMCReader& R) {
        TSpawnRecord Read = SpawnRecord();
        if (ReadSpawnChunk(Id, R, Read)) SetSpawnRecord(Read);
        else if (Before) Before(Id, R);
    };
}

const TContentExtension SpawnChunkExtension{PrepareSpawnReader, nullptr, nullptr};

}  // namespace

TSpawnRecord SpawnRecord() {
    std::scoped_lock L(Spawn().Lock);
    return Spawn().Record;
}

void UpdateSpawnRecord(const std::function<void(TSpawnRecord&)>& Change) {
    std::scoped_lock L(Spawn().Lock);
    Change(Spawn().Record);
    MotileAIServices().GolemWakeChance.store(int32_t(Spawn().Record.WokenGolems));
}

void SetSpawnRecord(const TSpawnRecord& Record) {
    UpdateSpawnRecord([&](TSpawnRecord& R) { R = Record; });
}

void ResetSpawnRecord() { SetSpawnRecord({}); }

bool WriteSpawnChunk(TLMCExporter& Writer, const TSpawnRecord& Record) {
    if (!Record.Recorded && Record.WokenGolems == 0) return false;
    TSaveGameExtra E;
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
