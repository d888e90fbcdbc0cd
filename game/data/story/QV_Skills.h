// Skills and techniques of a character record: the bands of 5000 points, the technique chosen for
// each band, which skill is in training, choosing and forgetting techniques, and what skill points
// are worth in experience.
//
// A skill s has SklLvl points and TecDat[b], the technique chosen for band b (1-based, 0 none).
// The skill is in training when b = SklLvl div 5000 is below 5 and TecDat[b] is set: points
// earned go to it until the band is full. The total band count (the sum over the skills of
// SklLvl div 5000) sets the price of a point: 1 + that count in experience.
//
// Threads: a record belongs to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "game/data/characters/QV_Character.h"

constexpr int SkillBands = 5;          // techniques a skill can hold
constexpr int MaxTotalBands = 10;      // no technique is chosen once a character has this many bands

// -- Bands and techniques -------------------------------------------------------------------------

// The total band count: the sum over the seven skills of SklLvl div 5000.
int SumSkillLevels(const TQVCharacter& C);
// The first skill in training as (band + 1) shl 16 or (skill + 1); 0 when none is.
uint32_t GetTrainingSkill(const TQVCharacter& C);
// Technique t (high word) of skill s (low word, 0-based): chosen in some band slot whose band the
// skill has completed ((slot + 1) x 5000 points).
bool HasTechnique(const TQVCharacter& C, uint32_t TechniqueAndSkill);
// A technique may be chosen: no skill in training and fewer than ten bands in all.
bool CanSelectTechnique(const TQVCharacter& C);

// The technique table's prerequisites: removing either technique named removes this one too (0
// names none). Skill 0-based, technique 1-based.
struct TTechniquePrereqs {
    uint8_t A = 0, B = 0;
};
using TTechniqueTable = std::function<TTechniquePrereqs(int Skill, int Technique)>;
// The table the skills window's technique list installs; unset, techniques have no prerequisites.
TTechniqueTable& TechniqueTable();

// Forgets the technique in slot j (1..5, high word) of skill s (1..7, low word). With i the number
// of techniques chosen (the leading non-zero TecDat bytes, at most five): for j < i the technique
// leaves its slot (later ones move down, the fifth slot becomes 0), then every remaining technique
// whose prerequisites name a removed one goes the same way, until none does, and SklLvl drops by
// 5000 per technique removed (not below 0); for j = i the last one is cleared and SklLvl becomes
// (i - 1) x 5000. False, nothing changed, when j or s is out of range or j > i.
bool ForgetTechnique(TQVCharacter& C, uint32_t SlotAndSkill, const TTechniqueTable& Table = TechniqueTable());

// -- Points and experience ------------------------------------------------------------------------

// Experience worth of skill points: band k (k = 1, 2, ...) costs k per point for its 5000 points.
uint64_t SkillPointsToExp(uint64_t Points);
// The inverse: the points that experience buys, band by band; a remainder below a point's price is
// lost.
uint64_t ExpToSkillPoints(uint64_t Experience);

// What adding points to the skill in training did.
struct TSkillGain {
    int Skill = -1;          // 0-based; -1 when no skill is in training (the points are lost)
    uint32_t Points = 0;     // points added
    bool NewBand = false;    // the skill reached its next band: the body re-reads its techniques,
                             // and skill 2 also changes the body's equipment values
};
// Adds Points to the skill in training. Crossing into the next band stops at that band's start
// (points beyond it are dropped).
TSkillGain TrainSkill(TQVCharacter& C, uint32_t Points);
// The arena's award: with D = 1 + the total band count, when Points >= D and a skill is in
// training it grows by min(Points div D, 5000), stopping at the next band's start.
TSkillGain AwardArenaSkillPoints(TQVCharacter& C, uint32_t Points);
