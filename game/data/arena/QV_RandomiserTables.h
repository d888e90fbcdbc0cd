// The randomiser's fixed data: first names, rank-point budgets, technique weights, the outfit's
// starting armour per body slot, and the garment and weapon tables as the base object database's
// UIDs. The sample data writer reads the same tables to give every UID an object.
//
// Threads: any (constant data).
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <span>

// -- Names ----------------------------------------------------------------------------------------

std::span<const char* const> FemaleFirstNames();   // 100
std::span<const char* const> MaleFirstNames();     // 149 (one name is listed twice)

// -- Ranks and skills -----------------------------------------------------------------------------

constexpr int32_t RandomiserRanks = 6;
// Rank points per rank 0..5; an outfit may spend twice this.
constexpr std::array<int32_t, RandomiserRanks> RankPointBudget{5, 10, 15, 20, 30, 50};
constexpr int32_t RandomSkills = 4, RandomTechniques = 8;
using TTechniqueWeights = std::array<std::array<uint8_t, RandomTechniques>, RandomSkills>;
// Set A is drawn three times in four, set B otherwise. Skills 0..3, techniques 1..8.
const TTechniqueWeights& TechniqueWeightsA();
const TTechniqueWeights& TechniqueWeightsB();

// -- Armour ---------------------------------------------------------------------------------------

constexpr int32_t BodySlots = 20;
using TSlotValues = std::array<float, BodySlots>;
// The outfit's armour sums start here: base 1, or base 2 when a shield guards the body.
const TSlotValues& SlotBaseArmour();
const TSlotValues& SlotBaseArmourShield();

// -- Garment tables -------------------------------------------------------------------------------

// Category masks: a row is offered when its mask shares a bit with the asked one.
constexpr uint16_t GarmentAnyMask = 0xFFFF;
constexpr uint16_t GarmentMaskFromItem = 0;   // filled from the item's AprlType (GarmentTypeMask)
constexpr uint16_t LightCategories = 22, HeavyCategories = 68;
// AprlType 1, 2 -> 1; 3 -> 4; 4, 5 -> 2; 6 -> 16; 7 -> 8; 8 -> 64; else 0.
uint16_t GarmentTypeMask(uint8_t AprlType);

struct TGarmentRowDef {
    uint32_t UID;          // 0: nothing
    uint16_t Weight;
    uint16_t Mask;         // GarmentAnyMask, GarmentMaskFromItem or a mask of its own
    bool FemaleOnly;
};
enum TGarmentTableId : int32_t {
    GT_G1, GT_G2, GT_G3, GT_G4, GT_G5, GT_G6, GT_G7, GT_G8,
    GT_L1, GT_L2, GT_L3, GT_L4, GT_L5, GT_L6, GT_L7,
    GT_C1, GT_C2,
    GT_P1, GT_P2, GT_P3, GT_P4, GT_P5, GT_P6,
    GarmentTables
};
std::span<const TGarmentRowDef> GarmentTable(TGarmentTableId Id);
const char* GarmentTableName(TGarmentTableId Id);   // "G1" ...
// Worn unchanged: the plain outfit (one plain master in ten) and the master's fixed three.
std::span<const uint32_t> PlainOutfit();
std::span<const uint32_t> MasterOutfit();

// -- Weapon tables --------------------------------------------------------------------------------

struct TWeaponRowDef {
    uint32_t UID;
    uint8_t Weight;   // 0: 10
    uint8_t Rank;     // rank and points 0: taken from the item's rank byte
    uint8_t Points;
};
enum TWeaponTableId : int32_t { WT_Shields, WT_Master, WT_Main, WT_Second, WT_Third, WeaponTables };
std::span<const TWeaponRowDef> WeaponTable(TWeaponTableId Id);
