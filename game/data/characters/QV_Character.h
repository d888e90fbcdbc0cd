// The character record: looks, voice, race and sex, personality, worn and held items, inventory,
// experience, skills and stored loadouts, and its stream in every layout the game has written
// (the current one, tag $CDAC04, and layouts 2, 1 and 0, which are still read).
//
// Reading is checked throughout: every count (worn items, skills, inventory, loadouts) is checked
// against the bytes left before it is used, a skill index must name one of the seven skills and a
// technique list must fit its six bytes. A refused record is reported (kind 4, "Character record",
// naming where it came from and the field) and the character is left exactly as it was.
//
// Threads: a record belongs to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/names/LM_Names.h"

constexpr uint32_t CharTag = 0xCDAC04;          // the layout written
constexpr uint32_t CharTagFirst = 0xCDAC00;     // tags of the character record
constexpr uint32_t CharTagLast = 0xCDACFF;
constexpr uint32_t CharLoadoutChunk = 0xCDEC00;
constexpr uint32_t ProfRaceBits = 0xFF00;   // Profession bits 8..15: the race
constexpr int CharSkills = 7;
constexpr int CharSkillBand = 5000;             // skill points per technique band

struct TGameItemRef {
    uint32_t iUID = 0;     // scoped item UID; 0 empty
    uint32_t IState = 0;   // $100 in a hand of the active set, $10 held, 16..23 depletion, 24..31 quality
    bool operator==(const TGameItemRef&) const = default;
};
using THandEquipSet = std::array<TGameItemRef, 2>;   // [0] main hand, [1] off hand

struct TCharItem {   // TQVContainerItem: one carried item
    uint32_t ItmUID = 0;
    uint32_t ItmState = 0;
    int16_t ItmPos[2] = {0, 0};   // sixteenths of the GUI unit
    bool operator==(const TCharItem&) const = default;
};
static_assert(sizeof(TCharItem) == 12);

struct TQVItemContainer {
    std::vector<TCharItem> CItem;
    void AddItem(uint32_t UID, uint32_t State) { CItem.push_back({UID, State, {40, 4}}); }
    bool operator==(const TQVItemContainer&) const = default;
};

struct TCharacterLoadout {
    uint32_t Flags = 0;
    THandEquipSet HandEq{}, HandEq2{};
    std::vector<TGameItemRef> Equip;
    bool operator==(const TCharacterLoadout&) const = default;
};

struct TSkillDat {
    uint16_t SklLvl = 0;
    std::array<uint8_t, 6> TecDat{};   // technique per band of 5000 points, 1-based; 0 none
    bool operator==(const TSkillDat&) const = default;
};

struct TQVCharacter {
    CStr Name{}, SurName{};
    float Physique[2] = {0, 0};
    float Height = 0, Age = 0;
    uint16_t SkinCol[2] = {0, 0};
    uint32_t HairStl = 0;
    uint8_t HairCol[4] = {0, 0, 0, 0};
    uint16_t FaceStyle0 = 0, FaceStyle1 = 0;
    CStr Voice{};
    float VoicePitch = 1.0f;
    uint32_t Profession = 0;   // bit 0 female, 8..15 race, $1000 golem, bit 24 alternate hand set in the hands
    uint32_t Faction = 0;
    THandEquipSet HandEq{}, HandEq2{};
    std::vector<TGameItemRef> Equip;   // worn items
    float Decomp = 0;
    uint16_t Health[2] = {0xFFFF, 0xFFFF};
    float CmbSkill = 0;
    int32_t UndeadVoice = 0;
    float Trustfulness = 0, Bravery = 0, Friendliness = 0, Neuroticism = 0;
    uint32_t RNGSeed = 0;
    uint32_t Experience = 0;
    std::array<TSkillDat, CharSkills> Skill{};
    TQVItemContainer Inventory;
    std::vector<TCharacterLoadout> Loadout;
    const TQVItemContainer* ExtItems = nullptr;   // not stored: a stash whose items also count as owned

    bool operator==(const TQVCharacter&) const = default;

    // The current layout appended to Out.
    void WriteData(std::vector<uint8_t>& Out) const;
    // Reads a record of any layout from Bytes at Pos (advanced past it). A tag outside the
    // character range gives the default character (Pos past the tag). Refused: reported naming
    // Origin and the field, false, the character and Pos unchanged.
    bool ReadData(std::span<const uint8_t> Bytes, size_t& Pos, const std::string& Origin);
    // The layout a record at Pos is in: 4 current (tags $CDAC03 and up), 2, 1, 0, or -1 for a tag
    // outside the range (the default character).
    static int Layout(std::span<const uint8_t> Bytes, size_t Pos);
    // An equal copy through the stream.
    void CopyTo(TQVCharacter& Target) const;
};

// The default look: Profession 0, Physique (0.5, 0.5), SkinCol ($8000, $8000), HairStl 0, HairCol
// $408040, Voice "HM01", VoicePitch 1, full health, and worn item 8. Other fields keep their values.
void InitDefaultCharacter(TQVCharacter& C);
// A personality value as stored: Round(v) + 100 (ties to even), held to 0..255.
uint8_t PersonalityByte(float Value);
