// The randomiser's module state (the units of QV_Randomiser.h share it): the voices drawn last,
// the hooks, and the item tables as read from the base object database.
//
// Threads: main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "game/data/arena/QV_Randomiser.h"
#include "game/data/arena/QV_RandomiserTables.h"

// A garment row as the database filled it in.
struct TGarmentRow {
    uint32_t UID = 0;          // 0: nothing
    int32_t Weight = 0;
    uint16_t Mask = 0;
    bool FemaleOnly = false;
    bool Apparel = false;      // the object has an apparel block
    int32_t Rank = 0, Points = 0;
    TSlotValues Value{};       // armour it adds per body slot
    std::array<int64_t, BodySlots> SlotUse{};
};
struct TWeaponRow {
    uint32_t UID = 0;
    int32_t Weight = 0, Rank = 0, Points = 0;
};

struct TRandomiserState {
    int32_t LastFemaleVoice = -1, LastMaleVoice = -1;
    TRandomiserHooks Hooks;
    bool TablesReady = false;
    std::array<std::vector<TGarmentRow>, GarmentTables> Garments;
    std::array<std::vector<TWeaponRow>, WeaponTables> Weapons;
};
TRandomiserState& RandomiserState();

// A garment row for Def from the base database; false when its object is missing (UID 0 always
// gives a row).
bool MakeGarmentRow(const TGarmentRowDef& Def, TGarmentRow& Out);
// The tables, read on first use.
void PrepareRandomiserTables();
