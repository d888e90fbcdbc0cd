// The game's item windows as the rest of the game reaches them: their form class ids, the skin they
// share, opening and toggling the inventory and the loot windows, giving the player an item and
// asking whether the player owns one, writing every open window's items back before a save, and
// closing the game's windows. The windows themselves are QV_Inventory.h and QV_LootWindow.h.
//
// The game installs these into the player controls (the inventory key, closing the game's windows)
// and the save games (the open windows' state before a save) with InstallItemWindowHooks.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "gui/drawing/LM_GUI_Graphics.h"

class TGUIForm;
class TGUIItemContainer;
class TMotileDynamics;
class TInventory;
struct TQVCharacter;

// -- Form class ids ------------------------------------------------------------------------------
// Every game window's id has all bits of GameFormBits; the item windows (closed together) also all
// bits of ItemFormBits.
inline constexpr uint32_t GameFormBits = 0xCE100000, ItemFormBits = 0xCE1C0000;
inline constexpr uint32_t FC_Inventory = 0xCE1C2010, FC_ItemPopUp = 0xCE1C2012, FC_ContainerPopUp = 0xCE1C2013,
                          FC_Journal = 0xCE1C2030, FC_Loot = 0xCE1C2040;

// The skin of the game's windows, built on first use ("guitex.lmi" and the game's colours).
TGUISkin& GameWindowSkin();

// A game window that keeps state of its own (items of a container, a journal's text) writes it back
// when the game saves; SaveOpenFormsState asks every open one.
class TGameWindowState {
public:
    virtual ~TGameWindowState() = default;
    virtual void SaveFormState() = 0;
};

// -- The inventory -------------------------------------------------------------------------------
// Opens the player's inventory, brings it to the front when it is behind another window, or (with
// CloseWhenFront) closes it when it is frontmost. Nothing without a player body, while the player
// is inactive or lies limp.
void ToggleInventory(bool CloseWhenFront);
// The open inventory, or null; its bag, or null.
TInventory* OpenInventory();
TGUIItemContainer* GetInventoryContainer();
// The open inventory's apparel changed (its encumbrance line follows).
void NotifyApparelChanged();
// Into the open inventory's bag (placed), else appended to the player's record at (0, 0).
void GiveToPlayerInventory(uint32_t UID, uint32_t State);
// Whether the player's record lists the item; the open bag is stored into the record first.
bool PlayerHasItem(uint32_t UID);
// Whether the inventory holds a compass (an item whose operative record starts 2, 2); the game
// view's overlay shows it.
bool CheckCompassCarried(const TQVCharacter& Record);
bool CompassCarried();

// -- Loot ----------------------------------------------------------------------------------------
// The loot window of a dead or unconscious body: activated when one is open for it, else opened at
// the cursor.
void OpenLoot(TMotileDynamics* Body);

// -- All windows ---------------------------------------------------------------------------------
// A right-button click closes a game window: true when Action was one and Window closed.
bool ClosedByRightClick(TGUIForm& Window, uint32_t Action);
void CloseItemWindows();
void CloseGameForms();
bool AnyGameFormOpen();
// Every open game window writes its state back (before a save).
void SaveOpenFormsState();
// A game or scene is replaced: the item windows write their items back and close, forget their
// pictures, and the picture cache is emptied.
void ResetItemWindows();

// -- Hooks to parts of the game built elsewhere ---------------------------------------------------
struct TItemWindowHooks {
    // The record a body's loot window edits (the one the level keeps and saves for the body); null,
    // or no hook: the window shows nothing.
    std::function<TQVCharacter*(TMotileDynamics& Body)> LootRecordOf;
    // A worn item taken off a looted body: its look rebuilt, a shield taken out of its hand.
    std::function<void(TMotileDynamics& Body, uint32_t UID, bool Shield)> LootEquipRemoved;
    // True while the player's body switches its hand sets (no item may be grabbed then).
    std::function<bool()> HandsSwitching;
    // The arena's one-time help tip shown when its inventory first opens.
    std::function<void()> ArenaInventoryTip;
};
TItemWindowHooks& ItemWindowHooks();

// The hooks of the player controls and the save games (the open windows' state before a save,
// the windows reset with the picture cache) set to these windows, and taken away.
void InstallItemWindowHooks();
void RemoveItemWindowHooks();
