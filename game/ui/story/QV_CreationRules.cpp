// The rules of character creation (see the header).
#include "game/ui/story/QV_CreationRules.h"

#include <algorithm>
#include <cstdio>

#include "core/base/LM_MessageSink.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/story/QV_Skills.h"

namespace {

// Holds the rules for the character that a creation screen edits: how the record starts, which
// items and skills it may have, and how it is stored. PrepareCreationRecord picks a stored,
// default or existing character by the kind of start and cleans it. KitStepSkills then sets the
// skills for the kind, PutOnKitItem and TakeOffKitItem change the equipment, and
// FinishCreationRecord stores the result and returns its experience. The functions keep no state
// of their own; they work on the TQVCharacter passed in, the settings store and the object
// database.
constexpr uint32_t CrtArenaPathID = 0x6431BC01, CrtStoryPathID = 0x6431BC02, CrtCharacterID = 0x6431CC01;
constexpr uint32_t CrtPracticeStripUID = 31;   // practice fights never start with it in a hand

const std::vector<uint32_t> CrtDefaultApparel = {141, 142, 143, 105, 144, 145};
const std::vector<uint32_t> CrtArenaApparel = {141, 142, 143, 105, 144, 145, 222, 227, 406, 262};
const std::vector<uint32_t> CrtExpertApparel = {197, 199, 217, 183, 196, 207, 97, 188, 121, 107};
const std::vector<uint32_t> CrtNoItems;
const std::vector<uint32_t> CrtExpertWeapons = {24, 25, 159, 13, 64, 19, 15};
const std::vector<uint32_t> CrtWeapons = {83, 79, 32, 82, 46, 80};

bool CrtIn(const std::vector<uint32_t>& List, uint32_t UID) { return std::find(List.begin(), List.end(), UID) != List.end(); }

void CrtKeepWorn(TQVCharacter& C, const std::vector<uint32_t>& Allowed) {
    // The base garment stays whatever the list allows, so callers need not name it.
    std::erase_if(C.Equip, [&](const TGameItemRef& R) { return R.iUID != BaseGarmentUID && !CrtIn(Allowed, R.iUID); });
}

void CrtEmptyHands(TQVCharacter& C) {
    C.HandEq = {};
    C.HandEq2 = {};
}

template <class Pred>
void CrtClearHandItems(TQVCharacter& C, Pred Drop) {
    // Items are cleared in place, so the others keep their slot index, which PutOnKitItem relies
    // on for the shield.
    for (THandEquipSet* Set : {&C.HandEq, &C.HandEq2})
        for (TGameItemRef& R : *Set)
            if (R.iUID != 0 && Drop(R.iUID)) R = {};
}

uint32_t CrtBands(const TSkillDat& S) { return S.SklLvl / CharSkillBand; }

}  // namespace

// -- Stored creation characters ----------------------------------------------------------------------

TChunkIDList StoredCreationPath(int32_t Kind, int32_t Class) {
    if (Kind == CK_Arena) return {CrtArenaPathID, CrtCharacterID};
    // Each story class has its own entry: class 2 gives 0x6431BC04. An empty path means the start
    // is not stored, and both the read and the store return false for it.
    if (Kind == CK_Story && Class >= 0 && Class <= 3) return {uint32_t(CrtStoryPathID + Class), CrtCharacterID};
    return {};
}

std::string SettingPathText(const TChunkIDList& Path) {
    std::string Out;
    for (uint32_t ID : Path) {
        // Each part takes ten bytes with its terminator; the arena path reads $6431BC01/$6431CC01.
        char B[16];
        std::snprintf(B, sizeof B, "$%08X", ID);
        if (!Out.empty()) Out += '/';
        Out += B;
    }
    return Out;
}

bool ReadStoredCreationCharacter(const TChunkIDList& Path, TQVCharacter& Out) {
    std::vector<uint8_t> Bytes;
    // Here Out is left as it was, while an unreadable record below replaces it with the default
    // character; both return false.
    if (Path.empty() || !GetStoredSetting(Path, Bytes)) return false;
    size_t Pos = 0;
    // The record reader checks every count against the bytes of the chunk: a damaged or foreign
    // settings file is named and the start falls back to the default character.
    const std::string Origin = SettingsFilePath() + ", the creation character at " + SettingPathText(Path);
    // Read into a copy, so a record that fails halfway leaves no partial data in Out.
    TQVCharacter Read = Out;
    if (Read.ReadData(Bytes, Pos, Origin)) {
        Out = std::move(Read);
        return true;
    }
    // The reset would lose this pointer, which belongs to the caller's set-up and not to the
    // stored record.
    const TQVItemContainer* Ext = Out.ExtItems;
    Out = TQVCharacter{};
    InitDefaultCharacter(Out);
    Out.ExtItems = Ext;
    ReportMessage(MK_LogOnly, "Character creation", Origin + ": unreadable; the default character is used.");
    return false;
}

bool StoreCreationCharacter(const TChunkIDList& Path, const TQVCharacter& C) {
    if (Path.empty()) return false;
    std::vector<uint8_t> Bytes;
    C.WriteData(Bytes);
    // True means that the setting was accepted; the result of writing the file is not passed on.
    if (!StoreSetting(Path, Bytes)) return false;
    SaveSettingsFile();
    return true;
}

// -- Offered items -----------------------------------------------------------------------------------

const std::vector<uint32_t>& DefaultApparelItems() { return CrtDefaultApparel; }

const std::vector<uint32_t>& OfferedApparel(int32_t Kind, int32_t Class) {
    if (Kind == CK_Arena) return CrtArenaApparel;
    if (Kind == CK_ExpertPractice) return CrtExpertApparel;
    // Classes 1 to 3 are offered nothing, while class 0 falls through to the default list.
    if (Kind == CK_Story && Class >= 1 && Class <= 3) return CrtNoItems;
    return CrtDefaultApparel;
}

bool ShowsWeaponsBox(int32_t Kind) { return Kind != CK_Story && Kind != CK_Arena && Kind != CK_Continue; }

const std::vector<uint32_t>& OfferedWeapons(int32_t Kind) {
    // Uses the same test as the box itself, so a kind without a weapons box is never offered
    // weapons.
    if (!ShowsWeaponsBox(Kind)) return CrtNoItems;
    return Kind == CK_ExpertPractice ? CrtExpertWeapons : CrtWeapons;
}

uint32_t InstanceTemplateOf(uint32_t UID) {
    TCLink Link{};
    return UID != 0 && GetObjRecord(UID, PB_Link, Link) ? Link.TemplateUID : 0;
}

// Leaves out what the character wears or holds, keeping the list's order. An item held as an
// instance also hides its template: holding an instance of 83 removes 83 from the offer. The
// inventory is not looked at, and with an empty TemplateOf only the UIDs themselves are compared.
std::vector<uint32_t> FilterOfferedItems(const TQVCharacter& C, const std::vector<uint32_t>& Items, const TTemplateOf& TemplateOf) {
    // What the character has, as UIDs and as the templates of its instances.
    std::vector<uint32_t> Has;
    auto Note = [&](uint32_t UID) {
        if (UID == 0) return;
        Has.push_back(UID);
        if (const uint32_t T = TemplateOf ? TemplateOf(UID) : 0; T != 0) Has.push_back(T);
    };
    for (const TGameItemRef& R : C.Equip) Note(R.iUID);
    for (const THandEquipSet* Set : {&C.HandEq, &C.HandEq2})
        for (const TGameItemRef& R : *Set) Note(R.iUID);
    std::vector<uint32_t> Out;
    for (uint32_t UID : Items)
        if (!CrtIn(Has, UID)) Out.push_back(UID);
    return Out;
}

ECreationBox BoxForRemovedItem(int32_t Kind, uint32_t UID, bool Apparel, bool Weapon, bool Shield) {
    if (UID == BaseGarmentUID) return ECreationBox::None;
    // The arena has no weapons box, so whatever is taken off there goes to the apparel box. This
    // must come before the tests of the item's type.
    if (Kind == CK_Arena) return ECreationBox::Apparel;
    if (Apparel) return ECreationBox::Apparel;
    if (Weapon) return ECreationBox::Weapons;
    if (Shield) return ECreationBox::WeaponsMiddle;
    return ECreationBox::None;
}

// -- The start's character ---------------------------------------------------------------------------

void StripToBaseGarment(TQVCharacter& C) {
    CrtEmptyHands(C);
    C.Equip.clear();
    C.Equip.push_back({BaseGarmentUID, 0});
    C.Inventory.CItem.clear();
}

void CleanStartCharacter(TQVCharacter& C, int32_t Kind, int32_t Class) {
    switch (Kind) {
        case CK_Continue: return;
        case CK_Story:
            // Classes 1 to 3 keep their equipment and inventory; only class 0 is cleaned.
            if (Class != 0) return;
            CrtEmptyHands(C);
            CrtKeepWorn(C, CrtDefaultApparel);
            C.Inventory.CItem.clear();
            return;
        case CK_NovicePractice:
        case CK_ExpertPractice:
            // Practice removes this one item from the hands and leaves worn apparel alone.
            CrtClearHandItems(C, [](uint32_t UID) { return UID == CrtPracticeStripUID; });
            C.Inventory.CItem.clear();
            return;
        default:
            // Hands are checked against the longer arena list and worn items against the default
            // one: 222 stays in a hand but is taken off the body.
            CrtClearHandItems(C, [](uint32_t UID) { return !CrtIn(CrtArenaApparel, UID); });
            CrtKeepWorn(C, CrtDefaultApparel);
            C.Inventory.CItem.clear();
            return;
    }
}

void SetFightSkills(TQVCharacter& C) {
    // Only these three skills are overwritten; the others keep their values.
    C.Skill[0] = {uint16_t(FightSkillPoints), {1, 2, 3, 4, 8, 0}};
    C.Skill[2] = {uint16_t(FightSkillPoints), {1, 2, 3, 4, 5, 0}};
    C.Skill[3] = {uint16_t(FightSkillPoints), {1, 2, 3, 4, 6, 0}};
}

CStr CreationName(const std::string& Text) {
    std::string N = Text;
    // The length is counted in bytes. A longer name loses its tail and ends in byte 0x85, which
    // makes it exactly CreationNameChars long.
    if (N.size() > size_t(CreationNameChars)) {
        N.resize(CreationNameChars - 1);
        N.push_back(char(0x85));
    }
    CStr Out{};
    std::copy(N.begin(), N.end(), Out.begin());
    return Out;
}

// -- Skills and experience ---------------------------------------------------------------------------

// The skill in training, 0-based; -1 when none is.
int32_t CrtTrainingSkill(const TQVCharacter& C) { return int32_t(GetTrainingSkill(C) & 0xFFFF) - 1; }

// Hands the budget out in skill order, each skill keeping at most what is left. With 500 points
// and levels 300, 300 and 100, the result is 300, 200 and 0. For classes 1 and 2 the budget is at
// least CreationBudgetFloor.
void CapStorySkills(TQVCharacter& C, uint32_t Global, int32_t Class) {
    uint32_t A = Global;
    if (Class == 1 || Class == 2) A = std::max(A, CreationBudgetFloor);
    bool KeptCutBand = false;
    for (TSkillDat& S : C.Skill) {
        if (A < S.SklLvl) {
            S.SklLvl = uint16_t(A);
            // The cut band's chosen technique survives once, so the character goes on training it.
            size_t From = A / CharSkillBand;
            // The size test guards the index for a level beyond the last technique slot. Only the
            // first cut skill with a technique chosen in that band keeps it; later ones are
            // cleared from the cut band on.
            if (From < S.TecDat.size() && S.TecDat[From] != 0 && !KeptCutBand) {
                KeptCutBand = true;
                ++From;
            }
            for (size_t B = From; B < S.TecDat.size(); ++B) S.TecDat[B] = 0;
        }
        // Cannot go below zero, since the level was just limited to A.
        A -= S.SklLvl;
    }
    // A cut skill uses up the whole budget, so points are left over only when no skill was cut.
    if (A == 0) return;
    if (const int32_t T = CrtTrainingSkill(C); T >= 0) {
        TSkillDat& S = C.Skill[size_t(T)];
        // A level exactly on a band boundary may gain one whole further band. Points beyond the
        // band's end are dropped.
        const uint32_t BandEnd = (S.SklLvl / CharSkillBand + 1) * CharSkillBand;
        S.SklLvl = uint16_t(std::min<uint32_t>(S.SklLvl + A, BandEnd));
    }
}

void ResetArenaSkills(TQVCharacter& C) {
    bool First = true;
    for (TSkillDat& S : C.Skill) {
        // The first skill with any level stays chosen, with level 0 and its first technique; every
        // later skill is wiped. For levels 0, 300 and 200, the second is kept and the third
        // cleared. If all levels are 0, nothing changes.
        if (First && S.SklLvl > 0) {
            First = false;
            S.SklLvl = 0;
            std::fill(S.TecDat.begin() + 1, S.TecDat.end(), uint8_t(0));
        } else if (!First) {
            S = {};
        }
    }
}

uint32_t SkillPointsExperience(const std::array<TSkillDat, CharSkills>& Skills) {
    // K counts full bands across all skills, and each point in the Kth band costs K. Two full
    // bands in one skill, and one more plus 10 points in another, cost (1 + 2 + 3) times
    // CharSkillBand plus 10 times 4.
    uint64_t Exp = 0, K = 0;
    for (const TSkillDat& S : Skills)
        for (uint32_t B = 0; B < CrtBands(S); ++B) Exp += ++K * CharSkillBand;
    for (const TSkillDat& S : Skills)
        if (S.SklLvl % CharSkillBand != 0) {
            Exp += uint64_t(S.SklLvl % CharSkillBand) * (K + 1);
            // Only the first partly filled band counts; partial bands in later skills add nothing.
            break;
        }
    return uint32_t(std::min<uint64_t>(Exp, UINT32_MAX));
}

uint32_t SkillPointsExperience(const TQVCharacter& C) { return SkillPointsExperience(C.Skill); }

uint32_t SpendContinueExperience(TQVCharacter& C, uint32_t GlobalProgress, uint32_t BaseExperience) {
    const uint64_t Earned = SkillPointsToExp(std::min(GlobalProgress, GlobalProgressMax));
    // Compared before subtracting, because the unsigned difference would wrap if the base were
    // larger.
    uint64_t L = Earned > BaseExperience ? Earned - BaseExperience : 0;
    const int32_t T = CrtTrainingSkill(C);
    if (T < 0 || L == 0) return uint32_t(L);
    TSkillDat& S = C.Skill[size_t(T)];
    const uint64_t D = 1 + uint64_t(SumSkillLevels(C));
    const uint64_t ToBand = CharSkillBand - S.SklLvl % CharSkillBand;
    // With 30 points to the band's end and D at 4, filling it costs 120: from 150 experience the
    // skill gains 30 and 30 experience is returned; from 100 it gains 25 and nothing is returned.
    // An exact 120 takes the division below and fills the band too.
    if (ToBand * D < L) {
        S.SklLvl = uint16_t(S.SklLvl + ToBand);
        return uint32_t(L - ToBand * D);
    }
    S.SklLvl = uint16_t(S.SklLvl + L / D);
    return 0;
}

int32_t StepContinueSlot(int32_t Current, int32_t Delta, int32_t Count) {
    if (Count <= 0) return 0;
    // Stops at the ends instead of wrapping: with five slots, stepping on from slot 4 stays at 4.
    return std::clamp(Current + Delta, 0, Count - 1);
}

// -- The record a screen edits ------------------------------------------------------------------------

void PrepareCreationRecord(const TCreationStart& S, TQVCharacter& Player, bool HasRecord) {
    if (S.Kind == CK_Continue) return;
    // Kept aside because the branches below may replace the whole character.
    const TQVItemContainer* Ext = Player.ExtItems;
    if (S.Kind == CK_Recruit) {
        Player = TQVCharacter{};
        InitDefaultCharacter(Player);
    } else if (S.Kind == CK_Story) {
        Player.Experience = 0;   // the class select made the class's character
    } else if (S.Kind == CK_Arena) {
        // The stored character wins over the one passed in, which serves only when nothing could
        // be read. With neither, the default is made.
        if (!ReadStoredCreationCharacter(StoredCreationPath(S.Kind, S.Class), Player) && !HasRecord) {
            Player = TQVCharacter{};
            InitDefaultCharacter(Player);
        }
        StripToBaseGarment(Player);
        Player.Profession &= ~ProfRaceBits;
    } else if (!HasRecord) {
        Player = TQVCharacter{};
        InitDefaultCharacter(Player);
        SetFightSkills(Player);
    }
    Player.ExtItems = Ext;
    CleanStartCharacter(Player, S.Kind, S.Class);
    // Worn, the base garment covers what the rule looks for; without the object database (or with
    // its record damaged) the rule would add a second one.
    const bool HasBase = std::any_of(Player.Equip.begin(), Player.Equip.end(), [](const TGameItemRef& R) { return R.iUID == BaseGarmentUID; });
    if (!HasBase) EnsureBaseApparel(Player);
    Player.Health[0] = Player.Health[1] = 0xFFFF;
}

void KitStepSkills(const TCreationStart& S, TQVCharacter& C) {
    if (S.Kind == CK_Arena)
        ResetArenaSkills(C);
    else if (S.Kind == CK_Story)
        CapStorySkills(C, S.GlobalProgress, S.Class);
    else
        SetFightSkills(C);
}

uint32_t FinishCreationRecord(const TCreationStart& S, TQVCharacter& C) {
    // Stored before the hands are synchronised, so the settings hold the record as the screen left
    // it. Kinds without a stored path skip this, and a failed store does not stop the start.
    StoreCreationCharacter(StoredCreationPath(S.Kind, S.Class), C);
    SyncHandItems(C);
    return SkillPointsExperience(C);
}

EKitResult PutOnKitItem(TQVCharacter& C, uint32_t UID, const TApparelRemoval& OnRemove) {
    switch (CreationItemKind(UID)) {
        case ECreationItem::Apparel: {
            TCApparel A{};
            // The conflict check comes before anything is added, so a refused item is not worn.
            if (!GetObjRecord(UID, PB_ApparelRec, A) || CheckApparelConflict(C, A, OnRemove) != ApparelFits) return EKitResult::Refused;
            AddWornItem(C, UID, 0);
            SortWornItems(C);
            return EKitResult::Worn;
        }
        case ECreationItem::Weapon:
            // Takes the first free slot of the first hand set; the second set is never filled
            // here.
            for (TGameItemRef& R : C.HandEq)
                if (R.iUID == 0) {
                    R = {UID, StateActiveHand};
                    return EKitResult::Held;
                }
            return EKitResult::Refused;
        case ECreationItem::Shield:
            // A shield fits slot 1 only, so a second weapon already there blocks it.
            if (C.HandEq[1].iUID != 0) return EKitResult::Refused;
            C.HandEq[1] = {UID, StateActiveHand};
            return EKitResult::Held;
        default: return EKitResult::Refused;
    }
}

bool TakeOffKitItem(TQVCharacter& C, uint32_t UID) {
    // UID 0 marks an empty slot and would otherwise match one in the loop below.
    if (UID == 0 || UID == BaseGarmentUID) return false;
    for (THandEquipSet* Set : {&C.HandEq, &C.HandEq2})
        for (TGameItemRef& R : *Set)
            if (R.iUID == UID) {
                R = {};
                return true;
            }
    return RemWornItem(C, UID);
}

ECreationItem CreationItemKind(uint32_t UID) {
    // The first record found decides, so an object with both apparel and weapon records counts as
    // apparel.
    if (ObjHasProp(UID, PB_ApparelRec)) return ECreationItem::Apparel;
    if (ObjHasProp(UID, PB_WeaponRec)) return ECreationItem::Weapon;
    if (ObjHasProp(UID, PB_ShieldRec)) return ECreationItem::Shield;
    return ECreationItem::Other;
}

