// Material records for the tools: the inspection tool built on the engine's record reader, and the
// sample materials and their textures that mkdata writes.
//   lmmprint record                     a record file
//   lmmprint library.lpk name           an entry of a material library
//   lmmprint package.lpk library name   an entry of a material library nested in a package
// It prints the header's fields and one line per map chunk, and exits 1 with the reader's message
// for a record the engine refuses (2 for a usage error).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "render/materials/LM_Materials.h"

int RunLmmPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

// The fields of Record, one per line, then its maps (Notes: the reader's lines on skipped chunks).
void PrintMaterialRecord(const TMaterialRecord& Record, std::ostream& Out);

// -- Sample data ------------------------------------------------------------------------------------

struct TSampleEntry {
    std::string Name;
    std::vector<uint8_t> Bytes;
};

// The material library's records, by name (the names the game asks for), each naming its
// textures by base name in the project's texture libraries.
std::vector<TSampleEntry> SampleMaterials();
// The stored images of Textures.lpk: RGB8 diffuse and XYZ8 normal maps and the effect pictures,
// each with its mip chain, drawn from the engine's noise images seeded by a hash of the name.
// Tiny: material textures 32 x 32 (256 x 256 otherwise), effect pictures 16 x 16 (64 x 64).
std::vector<TSampleEntry> SampleTextures(bool Tiny);
// Race 0's skin maps for the resource package ("humandifm.lmi", ...).
std::vector<TSampleEntry> SampleSkinMaps(bool Tiny);
