// Loot: the first time a level's content is read, every container slot that names a loot table
// of the level's database is filled with drawn items, and placed apparel gets its quality. The
// random generator is seeded with the stored loot seed, so the same level and seed give the same
// loot, item for item, grade for grade and colour for colour.
//
// Draws end when no row can be accepted any more (every eligible row at its copy limit, a damping
// that rules a used row out, or no row of the kind wanted): the slots still empty stay empty.
//
// Threads: main thread, while the level is read.
#pragma once

#include <cstdint>

// A container item whose ItmUID has bit 31 set names a loot table of the same database: a loot slot.
constexpr uint32_t LootSlotBit = 0x80000000;

class TLMCReader;
class TObjectDB;

// Runs one generation pass over DB (the database of the level being read) seeded with LootSeed.
void GenerateLoot(TObjectDB& DB, uint32_t LootSeed);

// A level read from the package for the first time. While one lives, the next content the game
// reads with a database (LoadLMCBlock, the database-object module installed) gets its loot: once
// its scene database is read and before its placed objects are made, GenerateLoot runs on the
// scene database with LootSeed. It runs once per read, however many contents the read brings in
// (the objects' models have readers of their own). Levels taken from a save are read without one,
// and keep the loot they were saved with.
class TFirstLevelRead {
public:
    explicit TFirstLevelRead(uint32_t LootSeed);
    ~TFirstLevelRead();
    TFirstLevelRead(const TFirstLevelRead&) = delete;
    TFirstLevelRead& operator=(const TFirstLevelRead&) = delete;
    // The loot was generated.
    bool Generated() const;
};
// What the database-object module's reader preparation calls: installs the loot pass as Reader's
// database-objects hook while a TFirstLevelRead lives and its pass has not run.
void PrepareLevelLoot(TLMCReader& Reader);
