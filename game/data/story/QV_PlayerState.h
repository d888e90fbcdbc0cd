// The player's state entry: what a save file keeps of the player outside any scene (the entry
// "#playerdata" of every save): where the player is, the character with its per-instance state,
// the journal, and in the story the experience payload, in the arena the whole career.
//
// Layout (little-endian): a 48-byte head, the character, then chunks {u32 id, u32 payload size}.
//   0  16-byte scene key       16  camera position (3 singles)   28  camera distance (single)
//   32 story: loot seed / arena: purse (packed money)
//   36 story: flags (bits 0-7 start class, 16-23 portal reset) / arena: data version (bits 0-7)
//   40 8 zero bytes
//   48 the character as a content file's character chunk ($CAC0CA00: the record, then its
//      placement and per-instance sub-chunks). Entries of earlier builds hold the bare record here
//      and are still read (the placement then stays default).
//   Story chunks, in order: $100 experience (QV_MapDiscovery), $10 journal (when it has entries),
//   $100000 the experience already spent (one u32).
//   Arena chunks, each only with content: $10 journal, $A0100000 arsenal (u32 count, UIDs),
//   $A0200000 stash (u32 count, 12-byte items), $A0300000 shop stock (u32 count, u32 values), then
//   the roster's $A0400000 hirelings, $A0500000 merchant and $00010000 recruit pool.
//
// Reading takes a mask: each chunk's id ANDed with the mask names the handler (0 skips it), so the
// save scan reads the head and character only (0), the continue screen the journal and the
// spent experience ($100010), a load everything (-1). Chunks are read while more than 8 bytes
// remain; each ends at its declared size. Arena data older than version 7 is outdated and migrated
// (see ReadPlayerEntry). The arsenal never keeps the base garment (BaseGarmentUID). Every count and string length is checked against the bytes present.
//
// Threads: main thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/names/LM_Names.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/story/QV_Journal.h"
#include "game/data/story/QV_MapDiscovery.h"
#include "scene/content/LM_ContentFormat.h"

constexpr uint32_t PlayerHeadSize = 48;
constexpr uint32_t CID_SpentExperience = 0x100000, CID_Arsenal = 0xA0100000, CID_Stash = 0xA0200000,
                   CID_ShopStock = 0xA0300000, CID_Hirelings = 0xA0400000, CID_Merchant = 0xA0500000,
                   CID_Recruits = 0x00010000;
constexpr uint32_t ArenaDataVersion = 7;
constexpr uint32_t ArenaVersionBits = 0xFF;        // the version word's bits compared on load
// The flags word: the class chosen at the start (0 the nameless start, 1 knight, 2 proctor,
// 3 villager) and the portal-reset byte, set in every save this game writes.
constexpr uint32_t PF_ClassBits = 0x000000FF;
constexpr uint32_t PF_PortalResetBits = 0x00FF0000;
// Masks of a read: 0 reads the head and the character only; -1 everything.
constexpr int32_t PlayerMaskAll = -1;
constexpr int32_t PlayerMaskPreview = int32_t(CID_Journal | CID_SpentExperience);
// The arena hub's scene entry, removed from a save whose arena data is outdated so the hub is
// built afresh from the package.
inline constexpr std::string_view ArenaHubScene = "arenahub";
// Where an outdated arena career's player stands afterwards.
constexpr TA3f ArenaMigratedPos = {0, 0, 300};

// The arena roster's chunks as stored. Their payloads are the roster's own (arena/QV_ArenaRoster:
// LoadArenaState parses them after a load, StoreArenaState fills them before a save); the entry
// carries them unchanged (empty: not written).
struct TArenaRosterChunks {
    std::vector<uint8_t> Hirelings;   // $A0400000
    std::vector<uint8_t> Merchant;    // $A0500000
    std::vector<uint8_t> Recruits;    // $00010000, the recruit pool
    bool operator==(const TArenaRosterChunks&) const = default;
};

struct TPlayerState {
    CStr SceneKey{};
    float CamPos[3] = {0, 0, 0};      // written from the game camera; not used on load
    float CamDist = 0;
    uint32_t LootSeed = 0;             // story
    uint32_t Flags = 1u << 16;         // story
    uint32_t Money = 0;                // arena: the purse, packed (TQVMoney)
    uint32_t ArenaVersion = ArenaDataVersion;   // arena
    TQVCharacter Character;
    TCharacterParams Params;           // the body's placement and state when saved
    // Story.
    TPlayerExperiences Experiences;    // chunk $100
    uint32_t SpentExperience = 0;      // chunk $100000
    // Both.
    TJournal Journal;                  // chunk $10
    // Arena.
    std::vector<uint32_t> Arsenal;     // chunk $A0100000
    std::vector<TCharItem> Stash;      // chunk $A0200000
    std::vector<uint32_t> ShopStock;   // chunk $A0300000
    TArenaRosterChunks Roster;
    // Set by a read of arena data older than version 7 (migrated): whoever holds the save removes
    // its ArenaHubScene entry, and a read whose mask has $10000 empties the recruit pool.
    bool ArenaOutdated = false;
};

std::vector<uint8_t> WritePlayerEntry(const TPlayerState& State, bool Arena);
// Reads an entry of either family into State. The story's journal starts as ResetJournal's single
// blank entry, the arena's empty, and chunks replace them. Arena data older than version 7: the
// player stands at ArenaMigratedPos, the recruit-pool and shop-stock chunks are ignored, the
// character and the stash lose their scene-scope items (PurgeCharacterSceneItems), ArenaOutdated
// is set and ArenaVersion becomes the current one (the data is current now: saved again, it is not
// migrated twice). In every arena read, arsenal entries of the base garment are dropped.
// Chunk ids no handler knows are skipped by their sizes. Refused (false, Problem says which field
// and where; the caller names the file): State unchanged.
bool ReadPlayerEntry(std::span<const uint8_t> Bytes, bool Arena, int32_t Mask, TPlayerState& State,
                     std::string& Problem);

// -- Scene-scope items ----------------------------------------------------------------------------

// Scene-scope items (UID bit 31, ScopeScene) belong to one level's database and cannot leave
// it. Drops scene-scope items from the worn list, every loadout's worn list and the inventory (the
// others keep their order), then gives the base garment back where nothing covers it
// (EnsureBaseApparel). False when the base garment's check was refused (reported).
bool PurgeCharacterSceneItems(TQVCharacter& C);
void PurgeSceneItems(std::vector<TCharItem>& Items);
