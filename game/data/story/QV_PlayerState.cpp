// The player's state entry: its writer, and its reader with the chunk mask and the arena
// migration.
#include "game/data/story/QV_PlayerState.h"

#include <algorithm>
#include <cstring>

#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/story/QV_Skills.h"
#include "game/data/story/QV_StoryBytes.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"

namespace {

// The character chunk: the record, then the placement with its sub-chunks, as a content file's
// character chunk holds them.
void AppendCharacterChunk(std::vector<uint8_t>& Out, const TQVCharacter& C, const TCharacterParams& P) {
    // The record is serialized on its own and then placed in the exporter's chunk ahead of the
    // placement. ReadCharacterChunk depends on this order: it finds the placement where the record
    // ends.
    std::vector<uint8_t> Record;
    C.WriteData(Record);
    TLMCExporter X;
    X.StartChunk(CID_Character);
    X.Write(Record.data(), uint32_t(Record.size()));
    X.WriteCharacterParams(P);
    X.EndChunk();
    Out.insert(Out.end(), X.Memory(), X.Memory() + X.Size());
}

bool ReadCharacterChunk(TByteCursor& In, TQVCharacter& C, TCharacterParams& P, std::string& Problem) {
    // The first word tells the two forms apart. With fewer than 8 bytes left there is no room for
    // a chunk header, so control goes on to the chunk path, which reports the entry as cut short.
    if (In.Left() >= 8 && GetLE32(In.Bytes.data() + In.Pos) != CID_Character) {
        // An entry of an earlier build: the bare record, no placement.
        if (!C.ReadData(In.Bytes, In.Pos, "the player entry")) {
            Problem = "its character record is refused";
            return false;
        }
        // P keeps the values it came with, as this form carries no placement. The cursor now
        // stands behind the record, where the caller looks for the first state chunk.
        return true;
    }
    uint32_t Id = 0, Size = 0;
    std::span<const uint8_t> Chunk;
    // Take moves the cursor past the whole chunk, so the caller resumes at the next one however
    // much of this one the readers below consume.
    if (!In.U32(Id) || !In.U32(Size) || !In.Take(Size, Chunk)) {
        Problem = "its character chunk passes the end of the entry";
        return false;
    }
    size_t Pos = 0;
    if (!C.ReadData(Chunk, Pos, "the player entry")) {
        Problem = "its character record is refused";
        return false;
    }
    TLMCReader R;
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Chunk.data()), uint32_t(Chunk.size())));
    // Pos was advanced by ReadData, so the placement is read from just behind the record.
    R.SetStreamPos(uint32_t(Pos));
    try {
        P = R.ReadCharacterParams(R.Size());
    } catch (const TContentError& E) {
        Problem = std::string("the character's placement is refused: ") + E.what();
        return false;
    }
    return true;
}

void AppendU32List(std::vector<uint8_t>& Out, uint32_t Id, const std::vector<uint32_t>& List) {
    // An empty list writes no chunk at all, and the reader's list then simply stays empty.
    if (List.empty()) return;
    const size_t At = StartStateChunk(Out, Id);
    AppendLE32(Out, uint32_t(List.size()));
    for (uint32_t V : List) AppendLE32(Out, V);
    EndStateChunk(Out, At);
}

void AppendRawChunk(std::vector<uint8_t>& Out, uint32_t Id, const std::vector<uint8_t>& Payload) {
    if (Payload.empty()) return;
    const size_t At = StartStateChunk(Out, Id);
    Out.insert(Out.end(), Payload.begin(), Payload.end());
    EndStateChunk(Out, At);
}

bool ReadU32List(std::span<const uint8_t> Payload, const char* What, std::vector<uint32_t>& List, std::string& Problem) {
    TByteCursor In{Payload};
    uint32_t N = 0;
    if (!In.Count(N, 4)) {
        Problem = std::string(What) + " claims " + std::to_string(N) + " entries in a chunk of " + std::to_string(Payload.size()) +
                  " bytes";
        return false;
    }
    // Replaces what the list held, so if an entry repeats a chunk, the last one counts.
    List.resize(N);
    for (uint32_t& V : List) In.U32(V);
    return true;
}

}  // namespace

// -- Writing ---------------------------------------------------------------------------------------

std::vector<uint8_t> WritePlayerEntry(const TPlayerState& S, bool Arena) {
    std::vector<uint8_t> Out(S.SceneKey.begin(), S.SceneKey.end());
    for (float F : S.CamPos) AppendF32(Out, F);
    AppendF32(Out, S.CamDist);
    // These two words mean different things in the two modes, and nothing in the entry records
    // which was written. ReadPlayerEntry must be called with the same Arena value.
    AppendLE32(Out, Arena ? S.Money : S.LootSeed);
    AppendLE32(Out, Arena ? S.ArenaVersion : S.Flags);
    // Two zero words fill the head: 16 bytes of key, 16 of camera, 8 of mode values and these 8
    // make 48. The reader skips them by jumping to PlayerHeadSize.
    AppendLE32(Out, 0);
    AppendLE32(Out, 0);
    AppendCharacterChunk(Out, S.Character, S.Params);
    if (!Arena) {
        size_t At = StartStateChunk(Out, CID_Experiences);
        WriteExperiences(S.Experiences, Out);
        EndStateChunk(Out, At);
        // When a story entry has no journal chunk, reading it back gives the single entry set by
        // ResetJournal.
        if (!S.Journal.empty()) {
            At = StartStateChunk(Out, CID_Journal);
            WriteJournalEntries(S.Journal, Out);
            EndStateChunk(Out, At);
        }
        At = StartStateChunk(Out, CID_SpentExperience);
        AppendLE32(Out, S.SpentExperience);
        EndStateChunk(Out, At);
        return Out;
    }
    if (!S.Journal.empty()) {
        const size_t At = StartStateChunk(Out, CID_Journal);
        WriteJournalEntries(S.Journal, Out);
        EndStateChunk(Out, At);
    }
    AppendU32List(Out, CID_Arsenal, S.Arsenal);
    if (!S.Stash.empty()) {
        const size_t At = StartStateChunk(Out, CID_Stash);
        AppendCharItems(Out, S.Stash);
        EndStateChunk(Out, At);
    }
    AppendU32List(Out, CID_ShopStock, S.ShopStock);
    // The three roster parts are carried as raw bytes: they are neither parsed here nor checked on
    // reading, only copied.
    AppendRawChunk(Out, CID_Hirelings, S.Roster.Hirelings);
    AppendRawChunk(Out, CID_Merchant, S.Roster.Merchant);
    AppendRawChunk(Out, CID_Recruits, S.Roster.Recruits);
    return Out;
}

// -- Reading ---------------------------------------------------------------------------------------

bool ReadPlayerEntry(std::span<const uint8_t> Bytes, bool Arena, int32_t Mask, TPlayerState& State, std::string& Problem) {
    // Once the head is known to be complete, the reads of its fields can ignore their results.
    if (Bytes.size() < PlayerHeadSize) {
        Problem = "the player entry has " + std::to_string(Bytes.size()) + " bytes, fewer than its 48-byte head";
        return false;
    }
    // Everything is collected here and moved to State at the very end, so a refused entry leaves
    // the caller's state as it was.
    TPlayerState S;
    TByteCursor In{Bytes};
    std::memcpy(S.SceneKey.data(), Bytes.data(), CStrSize);
    In.Pos = CStrSize;
    for (float& F : S.CamPos) In.F32(F);
    In.F32(S.CamDist);
    if (Arena) {
        In.U32(S.Money);
        In.U32(S.ArenaVersion);
        // Needed before the chunk loop, which leaves out the shop stock and the recruits of
        // outdated data.
        S.ArenaOutdated = (S.ArenaVersion & ArenaVersionBits) < ArenaDataVersion;
    } else {
        In.U32(S.LootSeed);
        In.U32(S.Flags);
    }
    In.Pos = PlayerHeadSize;
    if (!ReadCharacterChunk(In, S.Character, S.Params, Problem)) return false;
    // Defaults for entries without these chunks. They are set before the loop so that a chunk,
    // when present, overrides them.
    S.SpentExperience = uint32_t(SkillPointsToExp(0));
    if (!Arena) ResetJournal(S.Journal);

    // Each chunk is handled under its id ANDed with the mask.
    const uint32_t M = uint32_t(Mask);
    // A chunk header takes 8 bytes. A remainder of 8 or fewer ends the loop without an error, even
    // if it is a header with an empty payload.
    while (In.Left() > 8) {
        const size_t At = In.Pos;
        uint32_t Id = 0, Size = 0;
        std::span<const uint8_t> P;
        In.U32(Id);
        In.U32(Size);
        if (!In.Take(Size, P)) {
            Problem = "chunk " + ChunkIdText(Id) + " at byte " + std::to_string(At) + " claims " + std::to_string(Size) +
                      " bytes, passing the end of the player entry";
            return false;
        }
        const uint32_t H = Id & M;
        // Take has already stepped over the payload, so a masked-out chunk is passed by unread.
        // With mask 0xFF the experiences, $100, become 0 and are skipped, while the journal, $10,
        // is kept; mask -1 leaves every id as it is.
        if (H == 0) continue;
        std::string Why;
        bool Ok = true;
        if (H == CID_Journal) {
            Ok = ReadJournalEntries(P, S.Journal, Why);
        } else if (!Arena && H == CID_Experiences) {
            Ok = ReadExperiences(P, S.Experiences, Why);
        } else if (!Arena && H == CID_SpentExperience) {
            if (P.size() < 4) Ok = false, Why = "the spent experience is shorter than its value";
            else S.SpentExperience = GetLE32(P.data());
        } else if (Arena && H == CID_Arsenal) {
            Ok = ReadU32List(P, "the arsenal", S.Arsenal, Why);
        } else if (Arena && H == CID_Stash) {
            TByteCursor C{P};
            uint32_t N = 0;
            if (!ReadCharItems(C, S.Stash, N)) {
                Ok = false;
                Why = "the stash claims " + std::to_string(N) + " items in a chunk of " + std::to_string(P.size()) + " bytes";
            }
        } else if (Arena && H == CID_ShopStock) {
            if (!S.ArenaOutdated) Ok = ReadU32List(P, "the shop stock", S.ShopStock, Why);
        } else if (Arena && H == CID_Hirelings) {
            S.Roster.Hirelings.assign(P.begin(), P.end());
        } else if (Arena && H == CID_Merchant) {
            S.Roster.Merchant.assign(P.begin(), P.end());
        } else if (Arena && H == CID_Recruits) {
            if (!S.ArenaOutdated) S.Roster.Recruits.assign(P.begin(), P.end());
        }
        // An id that matches no branch, or belongs to the other mode, arrives with Ok still true
        // and is ignored.
        if (!Ok) {
            Problem = "chunk " + ChunkIdText(Id) + " at byte " + std::to_string(At) + ": " + Why;
            return false;
        }
    }

    if (Arena) {
        // Applies to current and outdated data alike, unlike the migration below.
        std::erase(S.Arsenal, BaseGarmentUID);
        if (S.ArenaOutdated) {
            // Migrated, the data is current: saved again it says so, and is not migrated twice.
            S.ArenaVersion = ArenaDataVersion;
            // The migrated player gets a fixed position in place of the saved one, and the items
            // of scene scope go from both the character and the stash.
            S.Params.Pos = ArenaMigratedPos;
            if (M & CID_Recruits) S.Roster.Recruits.clear();
            PurgeCharacterSceneItems(S.Character);
            PurgeSceneItems(S.Stash);
        }
    }
    State = std::move(S);
    return true;
}

// -- Scene-scope items ----------------------------------------------------------------------------

void PurgeSceneItems(std::vector<TCharItem>& Items) {
    std::erase_if(Items, [](const TCharItem& I) { return (I.ItmUID & ScopeScene) != 0; });
}

bool PurgeCharacterSceneItems(TQVCharacter& C) {
    const auto Scene = [](const TGameItemRef& R) { return (R.iUID & ScopeScene) != 0; };
    std::erase_if(C.Equip, Scene);
    // Loadouts hold item references of their own, so purging only the worn equipment would leave
    // them naming items that have been removed.
    for (TCharacterLoadout& L : C.Loadout) std::erase_if(L.Equip, Scene);
    PurgeSceneItems(C.Inventory.CItem);
    // Comes last because the purge may have taken worn items away. The result is that of
    // EnsureBaseApparel and does not say whether anything was purged.
    return EnsureBaseApparel(C);
}
