// The payload records of the object database's property blocks (items, apparel, weapons, shields,
// mechanisms, containers, loot tables, door locks, instance links) and the small encodings they
// share: string handles, packed prices, rank bytes, gem sockets, garment slots.
//
// The records are a file format (object database files, saved scenes, save games): each is packed,
// its size and every field offset checked at compile time, and read by copying the payload bytes,
// never by pointing into them. Records with a counted tail (contents, loot tables) are read through
// checked readers: a count the block's size cannot hold is refused with a message naming the object
// and the field, and the caller's record is left as it was.
//
// Threads: the lookups copy object data under the database's lock (any thread); the records are
// plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/names/LM_Names.h"

// -- Type codes (one bit each; an entry's class bits are the OR of its blocks' codes) ---------------

constexpr uint32_t PB_HeldLight = 0x100;
constexpr uint32_t PB_LootTable = 0x200;
constexpr uint32_t PB_ApparelRec = 0x1000;
constexpr uint32_t PB_WeaponRec = 0x4000;
constexpr uint32_t PB_ShieldRec = 0x8000;
constexpr uint32_t PB_OperativeRec = 0x10000;
constexpr uint32_t PB_Contents = 0x20000;
constexpr uint32_t PB_DoorLock = 0x40000;
constexpr uint32_t PB_ItemRec = 0x100000;
constexpr uint32_t PB_Link = 0x10000000;

// -- Records --------------------------------------------------------------------------------------

#pragma pack(push, 1)

struct TCLink {
    CStr LinkName;          // a portal's destination level
    uint32_t LinkFlags;     // bit 0 instanced, bit 1 never stocked
    uint32_t TemplateUID;   // an instance's base object
};

struct TCItem {
    CStr ModelName;
    uint32_t ItemFlags;     // bit 0 look follows depletion, $1000 close-framed description picture
    uint32_t NameStr;       // string handles
    uint32_t DescStr;
    uint8_t ItemSize;       // container units
    uint8_t Rarity;
    uint16_t Value;         // packed price
    uint32_t StockA;
    uint32_t StockB;
};

struct TItemSckt {
    uint8_t Sckt;     // bit 7 the socket exists; bits 0..6 the gem, 0 none
    uint8_t Charge;   // 0 full .. 255 empty
};

struct TProcItemMats {
    uint8_t Mats[4][16];   // kind, variant, colour, second value, -, role, generator bytes
    uint8_t Wear;
    uint8_t Dirt;
    uint8_t ShdType;
    uint8_t RSRV0;
};

struct TCApparel {
    CStr ModelName;
    int64_t SlotUse[20];
    int64_t SlotCov[20];
    uint32_t SlotArm[20];
    uint8_t Impact, Slash, Crush, Pierce;
    uint8_t Cover, Encumb, Sound, Ability;
    uint8_t AprlType, Quality, Bulk, BattleRnk;
    TItemSckt Socket[4];
    uint32_t Style2;
    TProcItemMats ProcMats;
};

struct TCWeapon {
    uint8_t WReserved[16];
    uint32_t WFlags;        // bits 16..23 wield type, bit 8 fixed description values
    uint8_t Weight, Balance, ImpactAdj, Pad23;
    uint8_t Slash, Crush, Pierce, Thrust;
    uint8_t Slope, Pad29, BattleRnk, HitSound;
    uint32_t WAbility;
    TItemSckt Socket[4];
};

struct TCShield {
    uint8_t Pad0[4];
    uint8_t SWeight, SImpact, SEncumb, Pad7;
    uint8_t BattleRnk;
    uint8_t Pad9[71];
};

struct TCOperative {
    uint8_t OpKind, OpMode;
    uint16_t OpFlags;
    uint16_t OpState;
    uint16_t Pad6;
    uint8_t Params[24];
};

struct TCContentsHead {
    uint16_t GridW, GridH;
    uint32_t ContState;
    uint16_t Capacity, MaxSize;
    uint8_t Pad12[8];
    uint32_t Count;
};

struct TQVContainerItem {
    uint32_t ItmUID;
    uint32_t ItmState;
    int16_t ItmPos[2];
};

struct TCLootHead {
    uint8_t Pad0[4];
    uint8_t MinDraws, MaxDraws;
    uint8_t Pad6[6];
    uint32_t Rows;
};

struct TCLootRow {
    uint32_t RowUID;
    uint8_t RowWeight, RowDamp, RowSure, RowMax;
    uint8_t RowFlags, Pad9, RowQuality, Pad11;
    uint8_t Pad12[4];
};

struct TCDoorLock {
    uint32_t DoorFlags;
    uint32_t KeyUID;
    uint8_t LckSndIdx, SlmSndIdx, HngSndIdx, OpnSndIdx;
};

#pragma pack(pop)

static_assert(sizeof(TCLink) == 24 && offsetof(TCLink, LinkFlags) == 16 && offsetof(TCLink, TemplateUID) == 20);
static_assert(sizeof(TCItem) == 40 && offsetof(TCItem, ItemFlags) == 16 && offsetof(TCItem, NameStr) == 20 &&
              offsetof(TCItem, DescStr) == 24 && offsetof(TCItem, ItemSize) == 28 && offsetof(TCItem, Rarity) == 29 &&
              offsetof(TCItem, Value) == 30 && offsetof(TCItem, StockA) == 32 && offsetof(TCItem, StockB) == 36);
static_assert(sizeof(TItemSckt) == 2 && sizeof(TProcItemMats) == 68 && offsetof(TProcItemMats, Wear) == 64);
static_assert(sizeof(TCApparel) == 508 && offsetof(TCApparel, SlotUse) == 16 && offsetof(TCApparel, SlotCov) == 176 &&
              offsetof(TCApparel, SlotArm) == 336 && offsetof(TCApparel, Impact) == 416 && offsetof(TCApparel, Pierce) == 419 &&
              offsetof(TCApparel, Cover) == 420 && offsetof(TCApparel, Encumb) == 421 && offsetof(TCApparel, Sound) == 422 &&
              offsetof(TCApparel, Ability) == 423 && offsetof(TCApparel, AprlType) == 424 && offsetof(TCApparel, Quality) == 425 &&
              offsetof(TCApparel, Bulk) == 426 && offsetof(TCApparel, BattleRnk) == 427 && offsetof(TCApparel, Socket) == 428 &&
              offsetof(TCApparel, Style2) == 436 && offsetof(TCApparel, ProcMats) == 440);
static_assert(sizeof(TCWeapon) == 44 && offsetof(TCWeapon, WFlags) == 16 && offsetof(TCWeapon, Weight) == 20 &&
              offsetof(TCWeapon, Balance) == 21 && offsetof(TCWeapon, ImpactAdj) == 22 && offsetof(TCWeapon, Slash) == 24 &&
              offsetof(TCWeapon, Thrust) == 27 && offsetof(TCWeapon, Slope) == 28 && offsetof(TCWeapon, BattleRnk) == 30 &&
              offsetof(TCWeapon, HitSound) == 31 && offsetof(TCWeapon, WAbility) == 32 && offsetof(TCWeapon, Socket) == 36);
static_assert(sizeof(TCShield) == 80 && offsetof(TCShield, SWeight) == 4 && offsetof(TCShield, SImpact) == 5 &&
              offsetof(TCShield, SEncumb) == 6 && offsetof(TCShield, BattleRnk) == 8);
static_assert(sizeof(TCOperative) == 32 && offsetof(TCOperative, OpFlags) == 2 && offsetof(TCOperative, OpState) == 4 &&
              offsetof(TCOperative, Params) == 8);
static_assert(sizeof(TCContentsHead) == 24 && offsetof(TCContentsHead, ContState) == 4 && offsetof(TCContentsHead, Capacity) == 8 &&
              offsetof(TCContentsHead, MaxSize) == 10 && offsetof(TCContentsHead, Count) == 20);
static_assert(sizeof(TQVContainerItem) == 12 && offsetof(TQVContainerItem, ItmState) == 4 && offsetof(TQVContainerItem, ItmPos) == 8);
static_assert(sizeof(TCLootHead) == 16 && offsetof(TCLootHead, MinDraws) == 4 && offsetof(TCLootHead, MaxDraws) == 5 &&
              offsetof(TCLootHead, Rows) == 12);
static_assert(sizeof(TCLootRow) == 16 && offsetof(TCLootRow, RowWeight) == 4 && offsetof(TCLootRow, RowDamp) == 5 &&
              offsetof(TCLootRow, RowSure) == 6 && offsetof(TCLootRow, RowMax) == 7 && offsetof(TCLootRow, RowFlags) == 8 &&
              offsetof(TCLootRow, RowQuality) == 10);
static_assert(sizeof(TCDoorLock) == 12 && offsetof(TCDoorLock, KeyUID) == 4 && offsetof(TCDoorLock, LckSndIdx) == 8 &&
              offsetof(TCDoorLock, OpnSndIdx) == 11);

// -- Reading records ------------------------------------------------------------------------------

// The record from the start of a payload; false (Out unchanged) when the payload is shorter.
template <class T>
bool ReadRecord(std::span<const uint8_t> Payload, T& Out) {
    if (Payload.size() < sizeof(T)) return false;
    std::memcpy(&Out, Payload.data(), sizeof(T));
    return true;
}
// The record in the object's first block of Type. Missing: false, quietly. A block too short for
// the record: false, reported naming the object and the record; Out unchanged either way.
bool GetObjRecord(uint32_t ScopedUID, uint32_t Type, void* Out, size_t Size);
template <class T>
bool GetObjRecord(uint32_t ScopedUID, uint32_t Type, T& Out) { return GetObjRecord(ScopedUID, Type, &Out, sizeof(T)); }

struct TContents {
    TCContentsHead Head{};
    std::vector<TQVContainerItem> Items;   // Head.Count of them
};
struct TLootTable {
    TCLootHead Head{};
    std::vector<TCLootRow> Rows;           // Head.Rows of them
};
// Checked readers of the counted records: Count (Rows) must fit the payload. Refused: false with
// Problem naming the field; Out unchanged.
bool ReadContents(std::span<const uint8_t> Payload, TContents& Out, std::string& Problem);
bool ReadLootTable(std::span<const uint8_t> Payload, TLootTable& Out, std::string& Problem);
// The payloads they read (counts taken from the vectors).
std::vector<uint8_t> ContentsPayload(const TContents& C);
std::vector<uint8_t> LootTablePayload(const TLootTable& L);
// A loot row as written out by hand (the sample data, tests): the object drawn (0: the slot gets
// nothing), its weight, damping, sure copies, most copies, flags and quality grade.
struct THandLootRow {
    uint32_t UID;
    uint8_t Weight = 10, Damp = 0, Sure = 0, Max = 0, Flags = 0, Quality = 0;
};
TLootTable MakeLootTable(uint8_t MinDraws, uint8_t MaxDraws, const std::vector<THandLootRow>& Rows);
// The object's container or loot table; a refused block is reported naming the object and field.
bool GetObjContents(uint32_t ScopedUID, TContents& Out);
bool GetObjLootTable(uint32_t ScopedUID, TLootTable& Out);

// -- Encodings ------------------------------------------------------------------------------------

// A packed price in the smallest money unit: count (bits 0..13) times 1, 12, 144 or 1440 (bits 14..15).
uint32_t ItemPriceValue(uint16_t Packed);
// Rank byte: the required rank (bits 5..7) and the loadout points (bits 0..4).
inline int ItemRank(uint8_t RankByte) { return RankByte >> 5; }
inline int ItemPoints(uint8_t RankByte) { return RankByte & 31; }
// "Inept", "Aspirant", "Novice", "Adept", "Expert", "Master"; "" past them.
const char* RankName(int Rank);
// Two garments clash when in some slot they share a layer bit. Bit 63 of a SlotUse mask is no
// layer: two garments that share only it do not clash, and it does not hide the layers beside it.
constexpr int64_t SlotLayerBits = INT64_MAX;   // bits 0..62
bool GarmentsClash(const TCApparel& A, const TCApparel& B);
// The object's container size: for a scene or world instance its base template's, for a base
// object its own; 0 without an item block.
uint8_t GetItemSize(uint32_t ScopedUID);

// String handles: bit 31 clear, a 1-based index into the base string library (0 = no text); exactly
// $80000000, the template's text; bit 31 with an index, the object's own database's library.
constexpr uint32_t StrInheritHandle = 0x80000000;
constexpr uint32_t StrOwnIndexBits = 0x7FFFFFFF;   // below the inherit bit: non-zero for a text of the object's own
constexpr uint32_t StrEntryBits = 0x3FFFFFFF;      // the index (low 30 bits) into the own database's library
// Apparel Quality and a loot row's RowQuality: bit 7 set = a random grade not yet drawn.
constexpr uint8_t QualityRandomBit = 0x80;
// ItemPriceValue's packed word: the count below the top two bits, which pick the money unit.
constexpr uint16_t PriceCountBits = 0x3FFF;
// The object's name or description text; false when it has none.
bool GetItemName(uint32_t ScopedUID, std::string& Text);
bool GetItemDescription(uint32_t ScopedUID, std::string& Text);
