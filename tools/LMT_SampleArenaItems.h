// The arena's sample items: an object for every UID the character randomiser's weapon and garment
// tables name (QV_RandomiserTables.h), so the randomiser dresses the arena's fighters from the
// sample object database as from a full one.
//
// Each table is a family with an archetype: the garment families wear fixed body parts on a layer
// of their own (the G tables' families never share a layer, so their one-of-each picks cannot
// clash; the candidate families L, P and C share layers on purpose, which the randomiser's clash
// check sorts out), with the model of the sample garment that covers those parts. Weapons are
// swords, maces and axes (the main table), daggers and clubs (the second), hatchets and clubs (the
// third) and round shields. An object's rank is spread over 0..5 by its place in its table, its
// loadout points are 2 + 2 x rank (a weapon's 2 + rank), and its protection grows with the rank.
// A UID in several tables takes the family of the first.
//
// Threads: any (what is built belongs to the caller).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TSampleArenaItem {
    uint32_t UID = 0;
    std::string Model;      // the item's model (Objects.lpk / Characters.lpk)
    std::string Name;       // "Leather cuirass 81" style
    uint8_t Size = 2;
    uint16_t Value = 0;     // packed price
    uint32_t Type = 0;      // PB_ApparelRec, PB_WeaponRec or PB_ShieldRec
    std::vector<uint8_t> Record;
};
// The objects for every table UID that Taken does not claim (the sample's own items keep theirs).
std::vector<TSampleArenaItem> SampleArenaItems(const std::function<bool(uint32_t UID)>& Taken);
