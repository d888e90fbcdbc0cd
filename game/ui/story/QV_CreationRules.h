// The rules of character creation, apart from its screen: which start keeps its character where
// in the settings file, which apparel and weapons a screen kind offers (and which of them a
// character already has), how a start's character is cleaned, the skills a fight or a story
// begins with, the story's skill budget, the experience a character's skill points are worth, and
// how a continued character spends the global experience earned since it was made.
//
// Screen kinds are the game modes (1 and 2 the practice fights, 4 the story, 8 the arena) and two
// of the screen's own: 10 recruiting an arena hireling, 12 continuing a saved story character.
//
// Threads: the main thread (the settings tree and the object databases are read here).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/data/LM_StoreSettings.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/story/QV_Experience.h"

enum : int32_t {
    CK_NovicePractice = 1, CK_ExpertPractice = 2, CK_Story = 4, CK_Arena = 8, CK_Recruit = 10, CK_Continue = 12,
};

constexpr int32_t CreationNameChars = 16;        // the name edit's limit
constexpr uint32_t CreationBudgetFloor = 10000;  // the least skill budget of the knight and the proctor
constexpr uint32_t FightSkillPoints = 25000;     // a practice fight's skills 0, 2 and 3

// -- Stored creation characters ------------------------------------------------------------------
// The settings path of the character a start keeps: the arena {$6431BC01, $6431CC01}, the story's
// class C {$6431BC02 + C, $6431CC01}; empty for starts that keep none (practice, recruits).
TChunkIDList StoredCreationPath(int32_t Kind, int32_t Class);
// "$6431BC03/$6431CC01".
std::string SettingPathText(const TChunkIDList& Path);
// Reads the character kept at Path into Out. Nothing kept there: false, Out unchanged, quietly. A
// kept record the reader refuses (a count or size past its chunk, a truncated field) is reported
// naming the settings file, the path and the field, and Out becomes the default character; false.
bool ReadStoredCreationCharacter(const TChunkIDList& Path, TQVCharacter& Out);
// Keeps C at Path and writes the settings file; nothing for an empty path. False when not stored.
bool StoreCreationCharacter(const TChunkIDList& Path, const TQVCharacter& C);

// -- Offered items -------------------------------------------------------------------------------
// The six apparel items every default character may wear.
const std::vector<uint32_t>& DefaultApparelItems();
// The apparel box of a kind: the arena's ten, the expert practice's ten, none for a story class
// 1..3, else the six defaults.
const std::vector<uint32_t>& OfferedApparel(int32_t Kind, int32_t Class);
// The weapons box, shown in every kind but the story and the arena: kind 2's seven, else six.
bool ShowsWeaponsBox(int32_t Kind);
const std::vector<uint32_t>& OfferedWeapons(int32_t Kind);
// The template an object is an instance of (its link block's template), 0 when none.
using TTemplateOf = std::function<uint32_t(uint32_t UID)>;
uint32_t InstanceTemplateOf(uint32_t UID);   // through the object databases
// Of Items, those the character neither wears nor holds in a hand of either set, by UID or as an
// instance of it; in Items' order.
std::vector<uint32_t> FilterOfferedItems(const TQVCharacter& C, const std::vector<uint32_t>& Items,
                                         const TTemplateOf& TemplateOf = InstanceTemplateOf);

// Where an item taken off the character in the kit step goes back to.
enum class ECreationBox { None, Apparel, Weapons, WeaponsMiddle };
// Item 8 (the base garment) never comes off; the arena takes everything back into its apparel box;
// elsewhere apparel goes to the apparel box, weapons to the weapons box, a shield to the weapons
// box's middle, anything else nowhere.
ECreationBox BoxForRemovedItem(int32_t Kind, uint32_t UID, bool Apparel, bool Weapon, bool Shield);

// -- The start's character -----------------------------------------------------------------------
// No hand items, nothing worn but item 8, an empty inventory.
void StripToBaseGarment(TQVCharacter& C);
// What a start takes off a character it offers to edit: the own story character its kit but the
// default apparel, a story class nothing, the practice fights item 31 in the hands and the
// inventory, the arena (and recruits) hand items outside its apparel list, worn items but the
// default apparel, and the inventory. Continuing changes nothing.
void CleanStartCharacter(TQVCharacter& C, int32_t Kind, int32_t Class);
// Skills 0, 2 and 3 at 25000 points with their techniques (1 2 3 4 8, 1 2 3 4 5, 1 2 3 4 6).
void SetFightSkills(TQVCharacter& C);
// The name edit's text as the record keeps it: 16 characters at most; a longer text is cut to 15
// and ends in $85 (an ellipsis).
CStr CreationName(const std::string& Text);

// -- Skills and experience -----------------------------------------------------------------------
// The story's skill budget: Global points (at least 10000 for classes 1 and 2) shared by the
// skills in order; a skill past what is left is cut to it with its techniques from the cut band on
// (the first cut band whose technique is chosen keeps it); what the skills leave goes to the skill
// in training, up to the end of its band.
void CapStorySkills(TQVCharacter& C, uint32_t Global, int32_t Class);
// The arena's fresh start: the first skill with points keeps only its first technique, the later
// skills are cleared.
void ResetArenaSkills(TQVCharacter& C);
// The experience the skill points are worth: the k-th whole band (skills in order) costs k x 5000,
// and the first skill with a partial band adds its partial points x (whole bands + 1).
uint32_t SkillPointsExperience(const std::array<TSkillDat, CharSkills>& Skills);
uint32_t SkillPointsExperience(const TQVCharacter& C);
// Continuing: the experience earned since the character was made (the global progress's, its
// points priced as one skill's, less the character's base experience, at least 0) is spent on the skill in training at 1 + the whole
// bands per point, at most up to its next band. The experience left new.
uint32_t SpendContinueExperience(TQVCharacter& C, uint32_t GlobalProgress, uint32_t BaseExperience);

// -- The record a screen edits -------------------------------------------------------------------
struct TCreationStart {
    int32_t Kind = CK_Story;
    int32_t Class = 0;               // the story's class (0 own character, 1..3)
    uint32_t GlobalProgress = 0;     // the global experience, 0..25000
};
// The record the screen opens with: a recruit's fresh default; the arena's stored character
// stripped to the base garment with race 0; a practice fight's default with its fight skills when
// HasRecord is false; the story's class character as the class select made it, experience 0. Then
// the start's cleaning, the base garment and full health. Continuing changes nothing.
void PrepareCreationRecord(const TCreationStart& S, TQVCharacter& Player, bool HasRecord);
// The kit step's skills as NEXT sets them: the story's budget, the arena's fresh start, or the
// fight skills.
void KitStepSkills(const TCreationStart& S, TQVCharacter& C);
// CREATE: the record kept under its start's path (the arena, a story class), its hands listed in
// its inventory; the base experience (what its skill points are worth) returned.
uint32_t FinishCreationRecord(const TCreationStart& S, TQVCharacter& C);
// Putting an item of the kit on: apparel is worn (clashing garments come off through OnRemove;
// refused when one is too big to take off), a weapon goes to the first free hand, a shield to the
// off hand. Anything else, or no free hand: refused.
enum class EKitResult { Refused, Worn, Held };
EKitResult PutOnKitItem(TQVCharacter& C, uint32_t UID, const TApparelRemoval& OnRemove);
// Taking it off again; the base garment stays. False when the character had no such item.
bool TakeOffKitItem(TQVCharacter& C, uint32_t UID);
// What kind of item the object is, by its blocks.
enum class ECreationItem { Other, Apparel, Weapon, Shield };
ECreationItem CreationItemKind(uint32_t UID);

// -- The continue list ---------------------------------------------------------------------------
// The slot shown after a step of Delta (-1 Previous, +1 Next) from Current among Count slots.
int32_t StepContinueSlot(int32_t Current, int32_t Delta, int32_t Count);
