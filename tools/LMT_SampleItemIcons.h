// The pictures of the item pop-ups' value controls, for the resource package: "dotrating.lmi"
// (the full, half and socket dots), "coinicons.lmi" (the C, T and D coins) and "crystalicons.lmi"
// (two gem crystals and four gem symbols). RGBA8 pictures, white where the game tints them.
//
// Cells are named by their lower-left pixel, rows counted from the image's first (bottom) row, as
// the game cuts them: dotrating 64 x 192 (full at (0, 128), half at (0, 64), socket at (0, 0));
// coinicons 84 x 28 (C, T, D at x 0, 28, 56); crystalicons 128 x 192 (pictures 1 to 6 at (0, 128),
// (64, 128), (0, 64), (0, 0), (64, 0), (64, 64)).
#pragma once

#include <vector>

#include "tools/LMT_MaterialTools.h"

std::vector<TSampleEntry> SampleItemControlIcons();
