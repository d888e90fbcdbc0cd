// Save files for the command line: blkprint, and the sample block file the fuzz seeds and tests
// start from.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// blkprint file.lsv: the header, whether a journal record ends the file and which index counts,
// then each index entry (number, position, size, key, and whether its data lies inside the file).
// 0 when printed, 1 (with the reason on Err) for a file that cannot be read, is not a block file or
// has a damaged index, 2 for bad arguments.
int RunBlkPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

// A small block file written by the store itself into Path: two entries, one replaced (so a
// journal record ends the file). Its bytes; empty when the store failed.
std::vector<uint8_t> SampleBlockFile(const std::string& Path);

// chrprint file [offset]: the character record at the offset (default 0): its layout, fields,
// skills, worn items, inventory and loadouts. 0 when printed, 1 (with the reader's message on Err)
// when the file cannot be read or the record is refused, 2 for bad arguments.
int RunChrPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

// The sample object database: the base garment (8), short sword (23), mace (83), axe (79), dagger
// (32), club (82), hatchet (46), torch (31), round shield (80), start item (268), the six default
// apparel items (141-145, 105) and the development start's bag (helmet 601, breastplate 602, ring
// 603, healing potion 604, key 605, a pouch 606 holding a dagger) and the arena's items for the
// character randomiser's tables (LMT_SampleArenaItems.h), each a link and an item block with its
// apparel, weapon or shield record; their names and descriptions in the string library.
struct TSampleObjectDB {
    std::vector<uint8_t> Image;     // objdb.ldb
    std::vector<uint8_t> Strings;   // objstrings.ldb
    int Objects = 0;
};
TSampleObjectDB SampleObjectDatabase();

// saveprint file.lsv: the family and slot the file name gives (or, for another name, the family
// whose reader takes its player entry), every entry with its key and size, the player entry's
// summary (scene, character, the story's loot seed and flags or the arena's purse and lists), for
// the story whether the continue screen offers a reset to the portal, the world database's object
// count, and for each saved scene what its own database holds (objects, containers, loot tables
// and the slots whose loot is not drawn yet). The file is never written. 0 when printed, 1 (with the
// reader's message on Err) when it is no save or its player entry is refused, 2 for bad arguments.
int RunSavePrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

// A story save written by the game's own save routine into Folder (slot 1, "Ysolde" in kelmora03,
// one world object); its bytes, empty when the save failed. The save module is reset afterwards.
std::vector<uint8_t> SampleSaveFile(const std::string& Folder);
