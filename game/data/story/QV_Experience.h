// Experience in the story: what the player earns (kills, notable objects, new cells of a level;
// the discovery grids are QV_MapDiscovery) and the two meters that turn it into something over
// game time, in steps of 100 ms:
//   - training: the character's unspent Experience becomes points of the skill in training, one
//     point for 1 + the total band count of experience, one such point per (1 + bands) x 100 ms;
//   - progress: the pending amount raises GlobalProgress (0 .. 25000, kept in the settings file
//     across characters), one unit for c = 4 x (GlobalProgress div 5000 + 1) pending experience,
//     one unit per c x 100 ms.
// Experience is spent at the training rate whether or not a skill is in training.
//
// Threads: main thread (the game's per-frame work and its hooks).
#pragma once

#include <cstdint>

#include "game/data/characters/QV_Character.h"
#include "game/data/story/QV_MapDiscovery.h"
#include "game/data/story/QV_Skills.h"

constexpr uint32_t GlobalProgressSettingID = 0x6431AC04;
constexpr uint32_t GlobalProgressMax = 25000;
constexpr uint32_t ExpStepTime = 100;          // ms, the time unit of both conversions
constexpr int GameModeStory = 4;               // experience is earned in the story only

// The unit's run-time values (one record, so a test resets it in one line).
struct TExperienceState {
    uint32_t GlobalProgress = 0;
    uint64_t PendingExp = 0;       // experience not yet turned into global progress
    uint32_t ProgressTimer = 0;    // game times (ms) of the last conversion steps
    uint32_t TrainingTimer = 0;
    uint32_t BandCost = 1;         // 1 + the player's total band count when the timers started
};
TExperienceState& ExperienceState();
void ResetExperienceState();

// -- Gains ----------------------------------------------------------------------------------------

// 10, 20, 50, 100, 200, 500, 1000, 2000 for tiers 0..7 (the tier is taken mod 8).
uint32_t GetExpTierValue(uint32_t Tier);

// What a kill is worth depends on the victim as it fell.
struct TKillVictim {
    int Bands = 0;                 // its total band count
    float CmbSkill = 0, Decomp = 0;
    bool Armed = false;            // holds a weapon: its damage values count
    float Slash = 0, Crush = 0, Pierce = 0;
    float Scale = 1;               // body scale; above 1.3 a kill is worth twice and 400 more
};
// v = 20 n + Round(CmbSkill x 100) - Round(Decomp x 100) + 200, plus Round(sqrt(s x 0.05) x 10)
// for each damage value s of a held weapon, then x 2 + 400 above scale 1.3. Never below 0 (a
// rotten victim gives nothing rather than taking experience away).
uint32_t KillExperienceValue(const TKillVictim& Victim);
// A kill in game mode GameMode: in the story the value goes to the player's Experience and to the
// pending amount; elsewhere nothing. The value given.
uint32_t KillExperience(TQVCharacter& Player, const TKillVictim& Victim, int GameMode);
// The player inspected a notable node (node state bit $8000): the tier in bits 12..14 gives the
// value, added to Experience and the pending amount. The value given (0 for a node without the bit).
uint32_t ObjectEventExperience(TQVCharacter& Player, uint32_t NodeState);
// Experience found otherwise (a newly seen cell): added to Experience and the pending amount.
void GainExperience(TQVCharacter& Player, uint32_t Value);

// -- Conversions ----------------------------------------------------------------------------------

// The player character is set up: both timers start at Now, the band cost is taken from the
// record, and the pending amount becomes the character's Experience.
void StartExperienceTimers(const TQVCharacter& Player, uint32_t Now);
// One frame's conversions at game time Now (progress, then training). The training's result says
// whether the body must re-read its techniques.
TSkillGain ProcessExperience(TQVCharacter& Player, uint32_t Now);

// The per-frame work of story play: the cells seen from the player's body at world (Px, Pz) in the
// current level's grid (Grid null: a level without one), then ProcessExperience.
TSkillGain ExperienceFrame(TPlayerExperiences& E, const TDiscoveryGrid* Grid, float Px, float Pz, TQVCharacter& Player,
                           uint32_t Now);

// -- Global progress in the settings --------------------------------------------------------------

// Reads the setting (four bytes) when present; false, value unchanged, when absent or of another
// size.
bool LoadGlobalProgress();
// Stores the value as the setting and saves the settings file; false when the file was not written.
bool SaveGlobalProgress();
