// The character randomiser: opponents, recruits and merchants rolled by rank (0..5). It fills a
// character record with a sex, a name, a voice, looks, a combat value and skill points spread over
// weighted techniques, and dresses it: weapons and a shield chosen by rank and skill, then
// garments from fixed item tables (QV_RandomiserTables.h) that never clash, keep to a rank-point
// budget and favour armour where the outfit is still weak, with worn and dirty materials in one
// outfit's matching colours.
//
// The item tables name UIDs of the base object database; a UID the database lacks is left out of
// its table, so a smaller database dresses characters from what it has.
//
// Every draw comes from the program-wide generator (core/maths/LM_Random.h): seed it and the same
// character comes out again.
//
// Threads: main thread only (the garments become scene instances).
#pragma once

#include <cstdint>
#include <functional>

struct TQVCharacter;

// -- Random values --------------------------------------------------------------------------------

// A value in 0..1 bunched toward 0.5, from the uniform R: 0.5 +- ((R - 0.5) x 2)^2 / 2.
float CentredOf(float R);
// CentredOf a uniform draw.
float RandomCentred();
// W +- a quarter of W at random, held to 0..1.
float RandomWear(float W);
// RandomI(N), drawn once more when it equals Last (so two calls in a row rarely repeat).
int32_t RandomOther(int32_t N, int32_t Last);

// -- Characters -----------------------------------------------------------------------------------

// Looks, sex, name, voice, combat value and skills of a character of Rank (0..5). The record's
// items, race and personality stay as they were.
void RandomiseCharacter(TQVCharacter& C, int32_t Rank);
// Every skill zeroed, then Points (at most 50000) spread in bands of 5000 over techniques drawn by
// weight, each one's prerequisites (TechniqueTable, QV_Skills.h) chosen before it. A skill takes
// at most five techniques (what a stored record keeps); the draw stops early when no technique is
// left to take.
void RandomiseSkills(TQVCharacter& C, int32_t Points);

// -- Outfits --------------------------------------------------------------------------------------

constexpr uint32_t OutfitRandomQuality = 128;   // option: the garments' grades are drawn later ($80)

// Dresses the character for Rank: its hands emptied and every instanced worn item deleted, then
// weapons (none for a negative rank), then garments. WearBias (0..1) adds to how worn and dirty
// the garments come out.
void RandomiseEquipment(TQVCharacter& C, int32_t Rank, uint32_t Options, float WearBias);

// What the randomiser does with object instances. The instance code lies above this library's
// arena theme, so whoever starts the arena (and a test) hands it in: Clone makes a garment's own
// copy of a base object (CloneObject), Delete removes an instanced worn item (DeleteScopedObject).
// Unset, garments are worn as the base objects themselves, uncoloured and unworn.
struct TRandomiserHooks {
    std::function<uint32_t(uint32_t UID)> Clone;
    std::function<void(uint32_t ScopedUID)> Delete;
};
TRandomiserHooks& RandomiserHooks();

// The voices drawn last are remembered so that fighters rolled one after another rarely share a
// voice; forgetting them makes a seed roll the same characters again whatever came before.
void ForgetRandomiserVoices();

// The item tables are read from the base object database on first use; after the database changed
// (a test, a reloaded project) they are read again on the next use.
void ResetRandomiserTables();
