// Terrain entries (".lmt"): the writer, the sample outdoor terrain mkdata puts in the resource
// package, and the inspection tool
//   lmtprint file.lmt | lmtprint package.lpk entry
//                               the header (environment type, water level, map size, block
//                               count), then per block its place, grass seed, elevation range
//                               and brush layers (name, painted samples, mean weight), and what
//                               the reader passed over
// Run functions take the arguments after the program name and return the exit code: 0 done, 1 a
// refused or unreadable file, 2 a usage error.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "world/terrain/LM_Terrain_Entry.h"

// The entry's bytes, every field little-endian in the reader's layout; BlockCount as given (a test
// may write a count the chunks do not match).
std::vector<uint8_t> WriteTerrainEntry(const TTerrainEntry& Entry);

// The outdoor arena's terrain ("arenao1.lmt"): one "seaside" block with rolling hills, a lake in
// its south-west quarter below the water level, and three painted brush layers ("Rocks" on the hill
// tops, "Grass Mix1" on a meadow, "Beach Flat" round the lake).
inline constexpr const char* SampleTerrainEntryName = "arenao1.lmt";
TTerrainEntry SampleOutdoorTerrain();

void PrintTerrainEntry(const TTerrainEntry& Entry, std::ostream& Out);
int RunLmtPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
