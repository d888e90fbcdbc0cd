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

class TObjectDB;

// Runs one generation pass over DB (the database of the level being read) seeded with LootSeed.
void GenerateLoot(TObjectDB& DB, uint32_t LootSeed);
