// Armour layers, apparel abilities and encumbrance (see the header).
#include "game/data/factory/QV_EquipEffects.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "characters/body/QV_MotileSounds.h"
#include "characters/body/QV_WeaponValues.h"
#include "game/data/factory/QV_ItemAbilities.h"
#include "physics/bodies/LM_Dynamics_Locks.h"

namespace {

// Abilities of worn apparel (the Ability byte).
constexpr uint8_t AbilityHealLowStamina = 2, AbilityStaminaSocket = 3, AbilityPowerCore = 4;
// What a golem's stone body wears under everything.
constexpr TArmourVals GolemInner{1, 0.5f, 1.0f, 0.5f, 0.75f, 0};
constexpr float EncumbPerByte = 0.0025f, ReliefPerTechnique = 0.3f, ShieldLightRelief = 0.3f;

// A coverage above a half counts for more when folded under another layer.
float Raised(float V) { return V > 0.5f ? V + (1 - V) * (V - 0.5f) * 1.75f : V; }

// The levels a skill's points reach (a technique byte per level, at most six).
int SkillLevels(const TSkillDat& S) { return std::min<int>(S.SklLvl / CharSkillBand, int(S.TecDat.size())); }

// Every limb of the body's tree (its parts with a controller slot), the root included.
template <class F>
void ForEachLimb(TMotileDynamics& Body, F&& Visit) {
    for (PMotilePart P : Body.Part)
        if (P && P->ControllerID >= 0) Visit(*P);
}

std::unordered_map<const TMotileDynamics*, TQVCharacter>& AppliedRecords() {
    static std::unordered_map<const TMotileDynamics*, TQVCharacter> M;
    return M;
}

}  // namespace

TArmourSkill ArmourSkillOf(const TQVCharacter& C) {
    TArmourSkill A;
    const TSkillDat& S = C.Skill[SkillArmour];
    for (int L = 0; L < SkillLevels(S); ++L) {
        const uint8_t T = S.TecDat[size_t(L)];
        if (T == TechCoverage) A.CoverageBonus = true;
        if (T >= 1 && T <= 3) A.Relief = std::max<int>(A.Relief, T);
    }
    return A;
}

bool ShieldLightOf(const TQVCharacter& C) {
    const TSkillDat& S = C.Skill[SkillShield];
    for (int L = 0; L < SkillLevels(S); ++L)
        if (S.TecDat[size_t(L)] == TechShieldLight) return true;
    return false;
}

void WearArmourLayer(std::array<TArmourVals, 2>& Layers, uint32_t SlotArm, const TCApparel& Item, bool CoverageBonus) {
    TArmourVals& In = Layers[0];
    TArmourVals& Out = Layers[1];
    if (Out.Coverage > 0) {
        const float Li = Raised(In.Coverage), Lo = Raised(Out.Coverage);
        if (Lo > 0.5f) In.Material = Out.Material;
        auto Merge = [&](float RIn, float ROut) { return Li * RIn + Lo * ROut * (1 - Li * RIn); };
        In.Absorption = Li * In.Absorption + Lo * Out.Absorption;
        In.Slash = Merge(In.Slash, Out.Slash);
        In.Crush = Merge(In.Crush, Out.Crush);
        In.Pierce = Merge(In.Pierce, Out.Pierce);
        In.Coverage = 1;
    }
    float C = float(SlotArm) * 0.01f;
    if (CoverageBonus) C = C > 0.5f ? (C + 0.05f) + 0.1f * (1 - C) : C + 0.1f;
    Out = {C, float(Item.Impact) * 0.005f, float(Item.Slash) / 140, float(Item.Crush) / 140, float(Item.Pierce) / 140, int32_t(Item.Sound)};
}

float EncumbranceOf(float Items, int Relief, float ShieldWeight, bool ShieldLight) {
    float E = Items - ReliefPerTechnique * float(Relief);
    if (E < 0.001f) E = 0;
    const float Shield = 0.5f * ShieldWeight - (ShieldLight ? ShieldLightRelief : 0.0f);
    if (Shield > 0) E += Shield;
    return E > 1 ? 1.0f : std::sqrt(E);
}

void ApplyCharacterEquipment(TMotileDynamics& Body, const TQVCharacter& Record) {
    if (&AppliedRecords()[&Body] != &Record) AppliedRecords()[&Body] = Record;
    const TArmourSkill Skill = ArmourSkillOf(Record);
    const bool Golem = (Record.Profession & 0x1000) != 0;

    // The worn items' blocks, read before the body is touched (the database takes its own lock).
    struct TWorn {
        uint32_t UID;
        TCApparel A;
    };
    std::vector<TWorn> Worn;
    for (const TGameItemRef& R : Record.Equip) {
        TWorn W{R.iUID, {}};
        if (R.iUID != 0 && GetObjRecord(R.iUID, PB_ApparelRec, W.A)) Worn.push_back(W);
    }
    // Abilities of apparel are registered anew below.
    RemoveItemAbilities(Body, [](uint32_t UID) { return ObjHasProp(UID, PB_ApparelRec); });

    // The simulation thread reads every value written here as it steps the body.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    ForEachLimb(Body, [&](TMotilePart& P) {
        P.ArmrVal = {};
        P.ArmrVal[0].Coverage = 1;
        if (Golem) P.ArmrVal[0] = GolemInner;
    });
    if (Golem) {
        Body.RaceBlnc = 1.0f;
    } else {
        Body.Traits.Mechanised = false;
        Body.Traits.Powered = false;
        Body.RaceBlnc = 0.5f;
    }
    Body.Hit.HealLowStam = false;
    // A power core left unpowered adds its dead weight here as it registers.
    Body.Motor.Encumb = 0;
    float Items = 0;
    for (const TWorn& W : Worn) {
        if (W.A.Ability == AbilityHealLowStamina) Body.Hit.HealLowStam = true;
        else if (W.A.Ability == AbilityStaminaSocket) RegisterStaminaSocket(Body, W.UID);
        else if (W.A.Ability == AbilityPowerCore) RegisterPowerCore(Body, W.UID);
        Items += float(W.A.Encumb) * EncumbPerByte;
        ForEachLimb(Body, [&](TMotilePart& P) {
            const size_t S = size_t(P.ControllerID);
            if (S < std::size(W.A.SlotArm) && W.A.SlotArm[S] != 0) WearArmourLayer(P.ArmrVal, W.A.SlotArm[S], W.A, Skill.CoverageBonus);
        });
    }
    float ShieldWeight = 0;
    if (Body.Shield) {
        if (Body.Shield->ShldVal) ShieldWeight = Body.Shield->ShldVal->Weight;
        else if (Body.Shield->WepVal) ShieldWeight = Body.Shield->WepVal->Wght;
    }
    Body.Motor.Encumb = EncumbranceOf(Items + Body.Motor.Encumb, Skill.Relief, ShieldWeight, ShieldLightOf(Record));
    Body.Traits.Encumb = Body.Motor.Encumb;   // the set-up's step size reads the traits' copy
    SetStepSound(Body);
}

void ApplyCharacterEquipment(TMotileDynamics& Body) {
    auto It = AppliedRecords().find(&Body);
    if (It == AppliedRecords().end()) return;
    const TQVCharacter Copy = It->second;
    ApplyCharacterEquipment(Body, Copy);
}

const TQVCharacter* SpawnedRecordOf(const TMotileDynamics& Body) {
    auto It = AppliedRecords().find(&Body);
    return It == AppliedRecords().end() ? nullptr : &It->second;
}

void ForgetSpawnedRecord(const TMotileDynamics& Body) { AppliedRecords().erase(&Body); }
