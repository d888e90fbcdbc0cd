// What a character's worn and held items do to its body: the two armour layers over every limb
// (the outermost item covering a limb on the outside, what lies under it folded into the inner
// layer), the item abilities of worn apparel, and the encumbrance its garments and shield give it,
// eased by the character's armour and shield techniques.
//
// Threads: main thread. A body its simulation may be stepping is changed under the simulation's
// node lock, which the simulation thread holds while it steps bodies.
#pragma once

#include <array>
#include <cstdint>

#include "characters/body/QV_MotileBody.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_ItemRecords.h"

// The skills whose techniques ease the equipment: armour (coverage and encumbrance) and shield.
constexpr int SkillArmour = 2, SkillShield = 3;
// Techniques of those skills.
constexpr uint8_t TechCoverage = 4, TechShieldLight = 6;

// The armour techniques of a record: the coverage bonus (technique 4) and the encumbrance relief
// (the highest of techniques 1 to 3, 0 without one), over the levels its points reach.
struct TArmourSkill {
    bool CoverageBonus = false;
    int Relief = 0;
};
TArmourSkill ArmourSkillOf(const TQVCharacter& C);
// Whether the record's shield skill has technique 6 among its levels.
bool ShieldLightOf(const TQVCharacter& C);

// One more garment over a limb with layers Layers (inner, outer): an outer layer in use is first
// folded into the inner one, then the garment becomes the outer layer with coverage SlotArm / 100
// (raised by the coverage bonus).
void WearArmourLayer(std::array<TArmourVals, 2>& Layers, uint32_t SlotArm, const TCApparel& Item, bool CoverageBonus);
// The encumbrance from the garments' summed bytes x 0.0025 (Items), the relief technique and a
// held shield's weight (0 for none): square-rooted, at most 1.
float EncumbranceOf(float Items, int Relief, float ShieldWeight, bool ShieldLight);

// Recomputes Body's armour layers, apparel abilities and encumbrance from Record and sets its step
// sound; Record is remembered as the body's (a copy, see SpawnedRecordOf).
void ApplyCharacterEquipment(TMotileDynamics& Body, const TQVCharacter& Record);
// The same from the record last applied to Body (the power procedures have only the body);
// nothing for a body never applied.
void ApplyCharacterEquipment(TMotileDynamics& Body);
// The copy of the record last applied to Body; null when none. A body's copy goes with
// ForgetSpawnedRecord (the spawn of a body at the same address replaces it).
const TQVCharacter* SpawnedRecordOf(const TMotileDynamics& Body);
void ForgetSpawnedRecord(const TMotileDynamics& Body);
