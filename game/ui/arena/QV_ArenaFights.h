// The arena's fights from the roster's side: the fight copies of the entered characters
// (PrepareFighters), which bodies stand on the player's team and whom they stand for (the fighter
// marks), the end of a fight as the fight monitor sees it every frame (CheckMatchEnd), what a fall
// costs the roster (ProcessFallenFighter), the skill points a fight earns (ShareFightRewards), and
// the way on after it (AfterFightWay, SettleFight).
//
// Fighter marks: a team body's handle has FighterTeamBit, its low byte 0 for the arena player's own
// character and i + 1 for hireling i, and FighterHandledBit once its fall has been dealt with. The
// roster's records are known by the same low byte for the length of a fight (TArenaFight::Records),
// so a hireling that leaves the roster in the middle of a fight does not shift the others' marks.
// The marks belong to the fight, not to the records: a record saved during a fight carries none.
//
// The screens above (the end texts, the fight menu, the player's controls) and the roster's own
// operations (removing a hireling, the save that drops a dead player's career) are reached through
// TArenaFightHooks, which the hub fills; an unset entry does nothing.
//
// Threads: the main thread. The bodies are read and their combat points reset while the caller
// holds the simulation's node lock (ArenaFightMonitor, QV_ArenaHub.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "game/data/arena/QV_ArenaRoster.h"
#include "game/data/characters/QV_Character.h"

class TMotileDynamics;

inline constexpr uint32_t FighterTeamBit = 0x20000000, FighterHandledBit = 0x01000000, FighterIndexMask = 0xFF;
inline constexpr uint32_t FighterFallenStatus = 0xA00;
inline constexpr float FighterDeadStamina = 0.01f;
inline constexpr const char* FightDeathText = "You have died.";
inline constexpr const char* FightDefeatText = "You have been defeated.";

// Front-end states the fight's end sets, and the fight menu's modes.
inline constexpr int32_t FightStateWon = 4, FightStateLost = 5, FightStateNextRound = 8, FightStateForfeit = 16;
inline constexpr int32_t FightMenuEnd = 2, FightMenuNextRound = 3;

// One entered character: its record, and whether the player may control it (the arena player's
// own character, or a hireling the player made).
struct TFightEntrant {
    TQVCharacter* Record = nullptr;   // borrowed: the roster's
    bool Controllable = false;
};

struct TArenaFightHooks {
    std::function<void()> SaveAfterDeath;                  // the arena player's own character fell dead
    std::function<void(TQVCharacter& Record)> RemoveHireling;   // a hireling fell dead: off the roster
    std::function<void()> StopHeartbeat, CloseGameForms, LockPlayer;
    std::function<void(const std::string& Text)> ShowEndText;
    std::function<void(int32_t State)> SetState;
    std::function<void(int32_t Mode)> ShowFightMenu;
};
TArenaFightHooks& ArenaFightHooks();

struct TArenaFight {
    TArenaMatch Match;   // the match fought (a copy of the board's)
    int32_t RoundsToWin = 0, RoundsWon = 0;
    bool FallGuard = false;   // the player's fall has been dealt with
    bool Ended = false;       // EndMatch ran; the monitor waits for the next round or fight
    // The roster's records by the low byte of their marks: 0 the arena player, i + 1 hireling i.
    std::vector<std::pair<uint32_t, TQVCharacter*>> Records;
    // The fight copies of the entered characters, in entry order, each with its mark.
    struct TCopy {
        std::unique_ptr<TQVCharacter> Record;
        uint32_t Handle = 0;
    };
    std::vector<TCopy> Copies;
    int32_t PlayerCopy = -1;   // the copy the player controls; -1: the player only watches
    // The marks of the bodies on the player's team (opponents have none).
    std::vector<std::pair<const TMotileDynamics*, uint32_t>> Marks;
    TMotileDynamics* PlayerBody = nullptr;   // borrowed; null when the player only watches

    uint32_t* MarkOf(const TMotileDynamics& Body);
    const uint32_t* MarkOf(const TMotileDynamics& Body) const { return const_cast<TArenaFight*>(this)->MarkOf(Body); }
    void SetMark(const TMotileDynamics& Body, uint32_t Handle);
};
TArenaFight& ArenaFight();

// -- Before the fight --------------------------------------------------------------------------------
// The fight copies of Entered (the match board's order): Player is the arena player's record, Hirelings
// the roster's in order. Each copy leaves the source's inventory and loadouts behind, fights at
// CmbSkill 100 above a skill sum of 9 (else sum x 10 + 10) in the source's loadout min(RankCap, sum
// div 2), with empty hands in Pugilism, marked as the team's; the last controllable entrant is the
// one the player controls. The sources are left as they were.
void PrepareFighters(TArenaFight& F, TQVCharacter& Player, std::span<TQVCharacter* const> Hirelings,
                     std::span<const TFightEntrant> Entered);
// The record a mark stands for (low byte 0 the arena player); null when none.
TQVCharacter* FindFighterRecord(const TArenaFight& F, uint32_t Handle);

// -- The fight's end -----------------------------------------------------------------------------------
// Every frame while the fight runs, over the simulation's bodies: the player's fall, the team's
// fallen dealt with once each, and the end when a side has no body standing.
void CheckMatchEnd(TArenaFight& F, std::span<TMotileDynamics* const> Bodies);
// A team body that fell: a dead one costs the career (the arena player) or the roster place
// (a hireling); either way it is marked as dealt with.
void ProcessFallenFighter(TArenaFight& F, TMotileDynamics& Body);
void EndMatch(TArenaFight& F, bool Victory, std::span<TMotileDynamics* const> Bodies);
// The skill points the fight earned shared among the team by their combat points (which are reset):
// the share given to each of Bodies (0 for the bodies that are not the team's).
std::vector<uint32_t> ShareFightRewards(TArenaFight& F, std::span<TMotileDynamics* const> Bodies);

// -- After the fight ---------------------------------------------------------------------------------
// Where the end-of-fight menu's button leads: the main menu when the arena player's own character
// lies dead (its career is over), the next round of an Elimination won so far, else back to the hub.
enum class TAfterFight { MainMenu, NextRound, Hub };
TAfterFight AfterFightWay(const TArenaFight& F, int32_t State);
// The in-fight menu's forfeit: a fight not yet won counts as given up.
inline int32_t ForfeitState(int32_t State) { return (State & FightStateWon) ? State : FightStateForfeit; }
// The roster's side of the way back to the hub: the team's health into its records, the prize for a
// won fight (StateBefore: the front-end state before the transition) into Player's purse, and a rest
// for the arena player and every hireling. Bodies: the fight's, as the simulation left them.
void SettleFight(const TArenaFight& F, TPlayerState& Player, int32_t StateBefore, std::span<TMotileDynamics* const> Bodies);

// -- Stamina and health ---------------------------------------------------------------------------
// The body's stamina and maximum from its record's Health word 1 (a fraction of 65535 of StatStamina).
void RestoreStamina(TMotileDynamics& Body, const TQVCharacter& Record);
// The inverse for every marked body: its record's Health words from its stamina and maximum.
void StoreFightHealth(const TArenaFight& F, std::span<TMotileDynamics* const> Bodies);
