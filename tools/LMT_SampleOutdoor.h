// The outdoor arena's sample data that mkdata writes into the resource package beside the terrain
// entry ("arenao1.lmt"):
//   the terrain's material textures, named as the material sets ask for them ("trnrk01d.lmi",
//   "trnrk01n.lmi", "trnrk01h.lmi", ...): colour pictures of seeded noise round a tone per set
//   (alpha the masks' sharpening), flat normal pictures with a faint ripple, level height pictures
//   the grass: "trngrass.lmc" (three tufts of crossed blades, each its own mesh) and its picture
//   "grspl01d.lmi" (premultiplied blades, thinning to the tips)
//   the maps: "arenao1.lmc" (six standing stones round a meadow of the terrain) and "arenao2.lmc"
//   (eight); each has the terrain as its own ".lmt" entry (the same bytes), which makes it an open
//   map
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/LMT_MaterialTools.h"

// Every texture of every terrain texture set, and the grass picture. Tiny: 32 texels an edge (128
// otherwise).
std::vector<TSampleEntry> SampleTerrainTextures(bool Tiny);
inline constexpr const char* SampleGrassTextureName = "grspl01d.lmi";

// "trngrass.lmc": one mesh per tuft; empty when the content writer refused.
inline constexpr const char* SampleGrassModelName = "trngrass.lmc";
std::vector<uint8_t> SampleGrassContent();

// An outdoor arena map: Stones standing stones in a ring about the middle of the terrain's meadow,
// each set on the terrain's ground there. Empty when the writer refused.
inline constexpr const char* SampleOutdoorArenaName = "arenao1";
inline constexpr const char* SampleOutdoorArena2Name = "arenao2";
std::vector<uint8_t> SampleOutdoorArenaContent(int32_t Stones);
