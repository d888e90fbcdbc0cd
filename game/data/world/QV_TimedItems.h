// Timed items: gems (object 499) and gem sockets whose spent charge recovers a little at every
// whole second of the game clock, wherever they lie. The places that hold such items are listed
// (TTimedItem): the gems lying in the game scene, those in one world container, those in the
// player's inventory, and the first socket of one item. A place leaves the list once it has
// nothing left to recover. The list is emptied before every level load and filled again from the
// player's record when a level is entered or the player's body is taken over by the controls, and
// by the item code when a gem is put somewhere.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <vector>

class TScene;
struct TQVCharacter;

constexpr uint32_t GemObjectUID = 499;
// Each recovery step takes this much of a spent charge (0 full .. 255 spent).
constexpr uint32_t GemRecoveryStep = 2;

enum : uint32_t { TL_SceneGems = 1, TL_ContainerGems = 2, TL_InventoryGems = 3, TL_ItemSocket = 4 };
struct TTimedItem {
    uint32_t LocType = 0;
    uint32_t LocIden = 0;   // the container's or the item's scoped UID; 0 for the scene and the inventory
    bool operator==(const TTimedItem&) const = default;
};
const std::vector<TTimedItem>& TimedItems();
// Listed once: a place already listed is not added again.
void AddTimedItem(uint32_t LocType, uint32_t LocIden);
void ClearTimedItems();

// One recovery step of a depletion byte: down by the step, or to 0; true while it stays above 0.
bool RecoverByte(uint8_t& Value);

// -- One step of each place (true while it has something left to recover) --
// The item's first socket holds a recharging gem (bit 4 of its socket byte): its charge recovers
// one step, in place in the item's database entry (a weapon's socket, else an apparel's). True as
// long as the item carries such a gem, whatever its charge.
bool RechargeSocketGem(uint32_t UID);
// The gems lying directly in the scene's sectors (their node state's depletion byte).
bool RechargeSceneGems(TScene& Scene);
// The gems in a world container's contents, in place.
bool RechargeContainerGems(uint32_t UID);
// The gems in the player's inventory: while the inventory window shows the bag, the window's own
// items (the record takes them back from it when it closes, so stepping the record then would be
// undone); otherwise the record's entries.
bool RechargeInventoryGems(TQVCharacter& Player);
// The front end's step of the gems its open inventory window shows: -1 when no such window is
// open, else 1 while any of them has something left to recover, 0 when none has. Null: none.
using TInventoryGemsStep = int32_t (*)();
void SetInventoryGemsStep(TInventoryGemsStep Step);
// The depletion byte (bits 16..23) of an item state takes one recovery step; true while it stays
// above 0.
bool RecoverItemState(uint32_t& State);

// One step for every listed place; a place with nothing left leaves the list (the last entry takes
// its slot, which is stepped next).
void ProcessTimedItems(TScene* Scene, TQVCharacter& Player);
// The player's recharging items listed, each stepped once as it is tested: the hand items, the worn
// items, then the inventory (a gem lists the inventory; an entry that is a hand item is passed over).
void RegisterPlayerTimedItems(TQVCharacter& Player);
