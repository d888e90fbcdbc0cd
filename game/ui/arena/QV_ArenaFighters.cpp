// The records of the fight's other characters (see QV_ArenaFighters.h).
#include "game/ui/arena/QV_ArenaFighters.h"

#include <algorithm>
#include <vector>

#include "game/data/arena/QV_Randomiser.h"
#include "game/data/characters/QV_CharacterEquip.h"

// Builds character records for a fight's opponents from defaults, random rolls and fixed gear.
// Both builders start from InitDefaultCharacter, add skills and equipment, and set the opponents'
// nature after the rolls, so that it stands whatever the earlier steps wrote.
void SetNature(TQVCharacter& C, const std::array<float, 3>& Nature) {
    C.Trustfulness = Nature[0];
    C.Bravery = Nature[1];
    C.Friendliness = Nature[2];
}

TQVCharacter OpponentRecord(int32_t Tier, int32_t EquipRank) {
    TQVCharacter C;
    InitDefaultCharacter(C);
    RandomiseCharacter(C, Tier);
    RandomiseEquipment(C, EquipRank, 0, 0.0f);
    SetNature(C, OpponentNature);
    return C;
}

namespace {
struct TBeastGear {
    uint32_t Hand;
    std::vector<uint32_t> Worn;
};
const TBeastGear& BeastGear(int32_t Variant) {
    static const std::array<TBeastGear, BeastVariants> Gear{{
        {68, {}},
        {68, {}},
        {68, {}},
        {68, {508, 505, 507, 506}},
        {519, {528, 526, 527, 531}},
        {542, {532, 503, 534, 533}},
    }};
    // A variant outside the table takes the nearest row: -1 the first, 9 the last.
    return Gear[size_t(std::clamp(Variant, 0, BeastVariants - 1))];
}
}   // namespace

TQVCharacter BeastRecord(int32_t Variant) {
    TQVCharacter C;
    InitDefaultCharacter(C);
    C.Profession = BeastProfession;
    C.CmbSkill = 100;
    SetVoiceIndex(C, 0);
    C.VoicePitch = 0.9f + 0.17f * RandomCentred();
    RandomiseSkills(C, BeastSkillPoints);
    const TBeastGear& G = BeastGear(Variant);
    // Both hand sets are emptied first, so the variant's item in slot 0 is the one hand item left
    // when SyncHandItems runs.
    C.HandEq = {};
    C.HandEq2 = {};
    C.HandEq[0].iUID = G.Hand;
    C.Equip.clear();
    for (uint32_t UID : G.Worn) C.Equip.push_back({UID, 0});
    SetNature(C, OpponentNature);
    SyncHandItems(C);
    return C;
}
