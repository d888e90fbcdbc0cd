// The characters' way to the property blocks of the items their bodies hold. A held item is a body
// part on the item's node; a node made from the object database (NF_DBObject) carries the object's
// scoped UID in FunctionID, and its blocks are read from the database that UID names. Parts on any
// other node have no item and so no blocks.
//
// The game installs the lookup with the database-object module (the module table's entry), so
// every body equipped after the start finds its weapons' values in the real database.
//
// Threads: the lookup runs on whichever thread equips a body (the main thread for a parked body,
// the simulation thread during play). It reads a copy of the object's data taken under the
// database's lock into a buffer of the calling thread: the bytes it hands back stay valid until
// that thread's next lookup.
#pragma once

#include <cstdint>

#include "characters/body/QV_WeaponValues.h"

// The block of Kind of the item Part stands for; not found for a part on a node not made from the
// database, for an object that is missing, and for one without such a block.
TItemBlock LookUpItemBlock(const TMotilePart& Part, uint32_t Kind);

// Module start and end: installs the lookup for the characters, and takes it out again (only when
// it is still the one installed).
void InstallItemBlockLookup();
void RemoveItemBlockLookup();
