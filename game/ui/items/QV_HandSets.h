// Hand sets: a character carries two, the items in its hands (HandEq of its record) and a second
// set it can switch to (HandEq2). Hand items also lie in the inventory, hidden ($100 in their
// state), so the bag shows only what is not in the hands. Here: the player's switch (the bound key,
// through the body's switch animation, or at once from the inventory), the operation that makes a
// body's hands hold what a set says, its use after trades and loadout changes, and the record's
// repair when a dying body drops its hand items.
//
// The hands change on the simulation thread (HandSwitchJob, as the equip jobs of QV_EquipJobs.h):
// the models are loaded on the main thread, the job exchanges the hands' items once they have
// joined, and its follow-up on the main thread exchanges the record's sets (never the job itself:
// the windows read the record).
//
// Threads: the main thread; HandSwitchJob on the simulation thread.
#pragma once

#include <array>
#include <cstdint>

#include "game/ui/items/QV_EquipJobs.h"

// Profession bit: the second set is the one in the hands.
constexpr uint32_t ProfSecondSetHeld = 1u << 24;
// MStatus bits of a body too busy to switch, and of one whose switch is dropped.
constexpr uint32_t SwitchBusyStatus = 0x8203, SwitchDeadStatus = 0x800;
constexpr int32_t SeqSwitchHands = 31;

struct THandSwitchJob : THandChange {
    std::array<bool, 2> Changed{};
    std::array<T3DNode*, 2> NewNode{};   // the loaded model of each new hand item, or null
    std::array<int32_t, 2> Kind{};       // 0 weapon, 1 shield, 2 held light
    std::array<uint32_t, 2> NewUID{};
    bool SwapSets = false;
};

// The "Switch Equipped" key and the inventory's set buttons: nothing while the player's body is busy
// (MStatus bits $8203) or an item is dragged; with the inventory open the switch happens at once,
// else during the body's switch animation.
void RequestSwitchEquipped();
// The switch itself, for the player's body only: the bag's hidden entries follow the hands, the
// Profession bit flips, and the hands change (the inventory's view too when it is open).
void SwitchEquippedHands(TMotileDynamics& Body);
// Queues the change that makes Body's hands hold Record's HandEq2 (models loaded here); with Swap
// the follow-up exchanges HandEq and HandEq2. Null when no hand changes.
THandSwitchJob* SwitchHandSets(TMotileDynamics& Body, TQVCharacter& Record, bool Swap);
// The job (simulation thread): true while a new item has not joined yet.
bool HandSwitchJob(THandSwitchJob& Job);
// Makes Body hold what Record's HandEq says (after a trade or a loadout change), the equipment
// rebuilt first.
void RefreshHandItems(TMotileDynamics& Body, TQVCharacter& Record);
// A dying body dropped its hand items: they leave the record (HandEq, except a shield, and one
// hidden inventory copy each); HandEq2 keeps only the items the inventory still holds. The open
// inventory's bag is stored first and read again after, for the player.
void ReleaseDroppedHandItems(TMotileDynamics& Body, TQVCharacter& Record);
// The bag's hidden bits after a switch from HandEq to HandEq2: entries of items that leave the
// hands are shown, entries of items that go into them hidden (by count: an item in both sets
// stays hidden).
void FollowHandsInBag(TQVCharacter& Record);

// The hooks this unit installs: the player controls' switch key, the switch animation's action and
// the dying player's record repair.
void InstallHandSetHooks();
void RemoveHandSetHooks();
