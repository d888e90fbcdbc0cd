// Weapon and shield values: what a held item's part carries for the swing speed and timing, the
// damage model, the arm strengths and the swing sounds, read from the item's property block and
// refreshed for the wielder's size and encumbrance.
//
// The item blocks live in the object database, which lies above this library: the body reads a
// block from the bytes its caller hands over, and where it needs the block of a part's item it asks
// the lookup the game installs (SetItemBlockLookup). Without a lookup, or when it finds nothing,
// the item has no such block.
//
// Weapon property block (kind IB_Weapon, the bytes after the block's header), as read here: the
// 32-bit word at offset 16 holds the wield type in bits 16..23 (so byte 18); byte 20 weight, 21
// balance, 22 an impact bias (value - 127, in hundredths), 24..27 slash, crush, pierce and thrust,
// 28 the sweet spot, 31 the hit sound set's index. Shield block (kind IB_Shield): bytes 4, 5 and 6.
// A block shorter than the bytes read is refused, reported, and changes nothing.
//
// Ownership: a part owns its value block (TMotilePart::WepVal / ShldVal), made on first use and
// freed with the part. Threads: whoever equips the body (the main thread while it is parked, the
// simulation thread for changes during play); ProcessWeaponStats on the thread that steps it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "characters/body/QV_MotileBody.h"

// -- Item property block kinds --------------------------------------------------------------------
enum : uint32_t { IB_Light = 0x100, IB_Weapon = 0x4000, IB_Shield = 0x8000 };
// Bytes of a weapon block a held weapon keeps (and the built-in unarmed blocks hold).
constexpr size_t WeaponBlockSize = 44;
// The bytes InitWeaponVals and InitShieldVals read.
constexpr size_t WeaponBlockRead = 32, ShieldBlockRead = 7;
// Offsets in a weapon block.
enum : size_t {
    WB_Wield = 18, WB_Weight = 20, WB_Balance = 21, WB_Impact = 22, WB_Slash = 24, WB_Crush = 25,
    WB_Pierce = 26, WB_Thrust = 27, WB_Sweet = 28, WB_HitSound = 31,
};

// -- Wield types (the low byte of TWeaponVals::Flags and the body's WieldType) ---------------------
enum : uint32_t {
    WT_OneHanded = 0, WT_TwoHanded = 1, WT_Polearm = 2, WT_TwoWeapons = 19, WT_Fists = 52, WT_Claws = 53,
    WT_UnarmedBit = 0x20,             // fists and claws
    WT_EachHandBit = 0x10,            // two weapons, fists and claws: each hand strikes on its own
    WT_SetupRowMask = 0xF,            // the row of the wield set-up table
    WT_TypeMask = 0xFF,               // the wield type in TWeaponVals::Flags
};
constexpr uint32_t WV_Created = 0x80000000;   // Flags of a value block once made

struct TWeaponVals {
    uint32_t Flags = 0;           // WV_Created; low byte the wield type
    float Len = 0;                // carried, not read by the body
    float Slp = 0;                // sweet spot, a fraction of WepLen from the grip
    float Wght = 0, Blnc = 0;     // weight and balance
    float Impct = 0;              // exponent and factor of the blow energy
    float Sls = 0, Crs = 0, Prc = 0, Thr = 0;   // slash, crush, pierce, thrust damage factors
    float Spd = 0;                // swing speed factor
    float Trn = 0;                // turn factor while striking
    float Rcvr = 0;               // how much a solid hit slows the strike
    float ActBalnc = 0;           // how much the swing speed varies over the swing
    int32_t ActDelay = 0;         // ms: blends into and out of strikes
    float ArmStr = 0;             // strength of the weapon arm during a strike
    float WepLen = 0;             // grip to tip, in the part's local units
    float AtkRng = 0;             // attack range
    float SwngGain = 0, SwngPtch = 0;   // the swing sound
    float BodySwng = 0;           // how much the body joins the swing (0 for big bodies)

    uint32_t WieldType() const { return Flags & WT_TypeMask; }
    bool Unarmed() const { return (Flags & WT_UnarmedBit) != 0; }
};

struct TShieldVals {
    uint32_t Flags = 0;           // WV_Created
    float Weight = 0;             // the shield's speed derives from it
    float Defence = 0;            // its damage and stamina defences derive from it
    float Third = 0;              // carried, not read by the body
};

// -- The item lookup -------------------------------------------------------------------------------
// A property block of an item: whether the item has one of the kind asked for, and its bytes after
// the block's header (a marker block has none). The bytes are read at once: they stay valid only
// until the calling thread's next lookup.
struct TItemBlock {
    bool Found = false;
    std::span<const uint8_t> Bytes;
};
// The block of Kind of the item Part stands for; not found when the item has none.
using TItemBlockLookup = TItemBlock (*)(const TMotilePart& Part, uint32_t Kind);
// Installs the game's lookup (null: no item has any block). Main thread, before bodies are equipped.
void SetItemBlockLookup(TItemBlockLookup Lookup);
// The lookup installed; null without one.
TItemBlockLookup InstalledItemBlockLookup();
// The installed lookup's answer (not found without one).
TItemBlock ItemBlockOf(const TMotilePart& Part, uint32_t Kind);

// -- Hit sounds ------------------------------------------------------------------------------------
constexpr std::array<const char*, 9> HitSoundSetNames = {
    "WH_SwordA", "WH_MaceMA", "WH_AxeA", "WH_HammerA", "WH_FlailA", "WH_ClubMW", "WH_WoodA", "WH_ClawsL", "HitFls"};
// The name of a hit-sound index; null for an index past the table.
const char* HitSoundSetName(uint32_t Index);

// -- The values ------------------------------------------------------------------------------------
// The part's weapon values from Block (or, when Block is empty, from its item's weapon block): made
// when the part has none, filled, then UpdateWeaponVals(Part, 1, 0). False, nothing changed, when
// there is no block; false, reported, when the block is shorter than WeaponBlockRead.
bool InitWeaponVals(TMotilePart& Part, std::span<const uint8_t> Block = {});
// The same for a shield's values from its shield block.
bool InitShieldVals(TMotilePart& Part, std::span<const uint8_t> Block = {});
// The size- and encumbrance-dependent values of a part with weapon values (nothing without them):
// Size the character's size, Encumb its encumbrance (0..1).
void UpdateWeaponVals(TMotilePart& Part, float Size, float Encumb);
// Every weapon of the body recomputed for its size and encumbrance; the body's attack range, first
// weapon and unarmed hand masses follow.
void ProcessWeaponStats(TMotileDynamics& Body);

// The wield type of the byte a weapon block holds (0 when the block is too short).
inline uint32_t BlockWieldType(std::span<const uint8_t> Block) {
    return Block.size() > WB_Wield ? Block[WB_Wield] : 0;
}
