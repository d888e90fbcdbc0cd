// The rules that keep a character's item lists consistent: what it wears (and which garments clash
// or cover the base layer), what its two hand sets hold, what it carries, the loadouts stored for
// the arena and what they cost in rank points, and its voice set's name.
//
// A held item is listed twice: once in a hand slot and once in the inventory (state $100 for the
// active set), so the same item in both hands of a set has two inventory entries. Items leave one
// copy at a time, and the hand and loadout references follow the copies that are left.
//
// Garment rules read the worn items' records from the object databases. A record too short for its
// block is reported naming the object and the record, and the rule then changes nothing: the
// character is left exactly as it was.
//
// Threads: main thread (the screens that call these rules); the records are read under the
// databases' locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_ItemRecords.h"

constexpr uint32_t BaseGarmentUID = 8;       // worn by every human whose base layer is bare
constexpr uint32_t StateActiveHand = 0x100;  // in a hand of the active set
constexpr uint32_t StateHeld = 0x10;         // held (in the alternate set)
constexpr uint32_t StateKeptBits = 0x00FF0000;   // depletion or charge, kept through normalising
constexpr int GarmentTooBigToRemove = 50;    // a clashing worn item above this size is not taken off

// -- Worn items -----------------------------------------------------------------------------------

// Appends {UID, State} to the worn list.
void AddWornItem(TQVCharacter& C, uint32_t UID, uint32_t State);
// Removes the first worn entry with UID; false when none.
bool RemWornItem(TQVCharacter& C, uint32_t UID);
// A human (race 0) whose worn apparel leaves bit 1 of the first slot bare gets the base garment.
// False (reported, nothing added) when a worn garment's record is damaged.
bool EnsureBaseApparel(TQVCharacter& C);
// Orders the worn list for dressing: by each garment's highest used layer byte, outer layers last,
// equal layers in their old order; objects that no longer exist are dropped, entries without a
// garment record go last. False (reported, list unchanged) when a garment's record is damaged.
bool SortWornItems(TQVCharacter& C);

enum TApparelConflict : int {
    ApparelDamaged = -1,   // a record could not be read: reported, nothing removed
    ApparelFits = 0,       // the clashing worn items (if any) were taken off
    ApparelRefused = 2,    // a clashing worn item is too big to take off: nothing removed
};
// Called with each worn item about to be taken off, before it leaves the list.
using TApparelRemoval = std::function<void(uint32_t UID, uint32_t State)>;
// Makes room for New: a clashing worn item bigger than GarmentTooBigToRemove refuses the garment;
// otherwise every clashing worn item is taken off.
TApparelConflict CheckApparelConflict(TQVCharacter& C, const TCApparel& New, const TApparelRemoval& OnRemove = {});
// The sum of the worn items' container sizes.
uint32_t GetEquipSize(const TQVCharacter& C);

// -- Hands and inventory --------------------------------------------------------------------------

// Makes the inventory hold the items of both hand sets: each active hand item has an entry with
// $100 (two when both hands hold it), each alternate one an entry in any state.
void SyncHandItems(TQVCharacter& C);
// Every inventory state keeps only its depletion bits, and $100 where its item is in an active hand.
void NormaliseItemStates(TQVCharacter& C);
// The inventory entries with UID.
int CountInvItem(const TQVCharacter& C, uint32_t UID);
// Removes the last inventory entry with UID that is held ($100 or $10); false when none.
bool RemoveHeldItem(TQVCharacter& C, uint32_t UID);
// After copies of UID left: hand slots and loadout references beyond the copies still owned (the
// inventory's, Extra more, and the stash's) are cleared, the later slot first.
void ReconcileItemRefs(TQVCharacter& C, uint32_t UID, int Extra);
// One owned copy of UID leaves (sold): an unheld inventory copy by preference, else the last held
// one, else the first worn one; then the references that no longer have a copy are cleared.
// False when the character owns no copy.
bool RemoveOwnedItem(TQVCharacter& C, uint32_t UID);

// -- Loadouts -------------------------------------------------------------------------------------

// The character's hand sets and worn list copied into L (its Flags untouched).
void StoreLoadout(const TQVCharacter& C, TCharacterLoadout& L);
// L's hand sets and worn list copied into the character, then the base garment ensured.
void EquipLoadout(TQVCharacter& C, const TCharacterLoadout& L);
// One reference to UID leaves the loadout: its first worn entry, else a hand slot beyond the
// Copies still owned (the later slot, once per hand set). True when something was removed.
bool RemoveLoadoutItem(TCharacterLoadout& L, uint32_t UID, int Copies);
// The loadout points of a weapon, else of a shield, else 0.
int GetItemRankPoints(uint32_t UID);
// The points of the four hand items and of every worn garment.
int GetLoadoutRankCost(const TCharacterLoadout& L);

// -- Voice ----------------------------------------------------------------------------------------

// "HF" or "HM" for a human (female by Profession bit 0), "HAM" race 2, "OM" race 3, "ML" race 4,
// "" for any other race.
std::string GetVoicePrefix(const TQVCharacter& C);
// Voice := prefix and N + 1 in at least two digits ("HM01" for 0). Refused (reported naming the
// character and the field, Voice unchanged, false) for a negative N.
bool SetVoiceIndex(TQVCharacter& C, int N);
