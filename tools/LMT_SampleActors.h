// The sample actors package, "actors.lpk" (an entry of Resource.lpk): the class presets the class
// select starts a character from and the practice opponents. Each entry is a character image
// written with the game's own writers: the record, then its items' own strings and object
// database, whose objects the record names by scene UID (the game imports them into its scene
// database as it loads the preset). Garments and the torch are base items, named as they are.
//
//   knight      short sword (its own copy) and round shield; tunic, trousers, boots, vest
//   proctor     mace (its own copy) in hand 0; tunic, trousers, cap
//   villager    a torch in hand 1; tunic, trousers
//   arenashpkp  the arena hub's shopkeeper: unarmed; tunic, trousers, vest
//   opponent01..opponent08  a weapon each (sword, mace, axe, dagger, club, hatchet, sword, mace:
//               own copies), garments varying, the higher ones with armour skill points
//
// Threads: any (what is built belongs to the caller).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TPackageWriter;

struct TSampleActor {
    std::string Name;
    std::vector<uint8_t> Image;
};
std::vector<TSampleActor> SampleActors();
// The package's bytes (one entry per actor), or empty when an image could not be made.
std::vector<uint8_t> SampleActorsPackage();
