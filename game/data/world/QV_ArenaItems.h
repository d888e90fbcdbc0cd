// The world database's item moves lent to the arena's rules (which lie below the world theme): a
// save's commit of the arena's items and the deletion of a dropped recruit's items.
//
// Threads: main thread (module start and end).
#pragma once

// Fills ArenaHooks' item entries with the world database's moves, and empties them again.
void InitialiseArenaItems();
void FinaliseArenaItems();
