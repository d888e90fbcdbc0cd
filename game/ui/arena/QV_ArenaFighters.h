// The records of the characters a fight spawns besides the player's: the opponents the randomiser
// rolls for a tier and an equipment rank, The Beast in its six variants, and the team members the
// player does not control, each with the personality that makes it fight.
//
// The random generator is the program's, as the caller seeded it (a fight re-seeds before its set-up).
//
// Threads: the main thread.
#pragma once

#include <array>
#include <cstdint>

#include "game/data/characters/QV_Character.h"

// Trustfulness, Bravery, Friendliness.
inline constexpr std::array<float, 3> OpponentNature{-100, 100, -100}, TeamFighterNature{100, 200, -100},
                                      HubNatureValues{80, 100, 100};
inline constexpr uint32_t BeastProfession = 768;
inline constexpr int32_t BeastSkillPoints = 50000, BeastVariants = 6;
// The delay before a spawned opponent first acts (both of its action times).
inline constexpr uint32_t OpponentWaitMs = 3000;

void SetNature(TQVCharacter& C, const std::array<float, 3>& Nature);
// A new opponent of Tier in the gear of equipment rank EquipRank (-1: no weapons).
TQVCharacter OpponentRecord(int32_t Tier, int32_t EquipRank);
// The Beast of Variant (the match's opponents' rank, held to 0 .. 5): its race, full combat skill,
// its voice, 50000 skill points, and the hand item and worn items of its variant.
TQVCharacter BeastRecord(int32_t Variant);
