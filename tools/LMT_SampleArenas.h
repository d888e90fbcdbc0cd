// The arena's sample maps that mkdata writes into the resource package, grid levels on the default
// tile sets (LMT_SampleLevels.h):
//   arenahub.lmc     the hub: a room of 4 x 5 cells (cols 14 to 17, rows 14 to 18; x -1200..1200,
//                    z -1200..1800). The shop counter ($AA "ArenaShop") stands behind the
//                    shopkeeper's spot on the -x side, the two boards ($AA "ArenaMach") on either
//                    side of the room's far end: the match board at x > 0, the roster at x < 0. The
//                    player's place (0, 0, 300), marked by a rug, and the merchant's spot stay clear.
//   arena1.lmc ... arena5.lmc
//                    the indoor fight maps, one room of 6 x 4 cells (cols 12 to 17, rows 14 to 17;
//                    x -2400..1200, z -1200..1200) that holds every map's centre with its fight
//                    circle (radius 350), its player and opponent spots; pillars stand outside the
//                    circles. The five names share the one room.
// The outdoor maps arenao1 and arenao2 are LMT_SampleOutdoor.h's.
//
// Threads: any (the data built belongs to the caller).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/maths/LM_Vectors.h"

class TPackageWriter;

// Where things stand in the hub.
inline constexpr TA3f ArenaHubShopCounter{-320, 0, -250}, ArenaHubShopkeeper{-320, 0, -90}, ArenaHubMerchant{370, 0, 15},
                      ArenaHubPlayer{0, 0, 300}, ArenaHubMatchBoard{450, 0, -600}, ArenaHubRosterBoard{-450, 0, -600};
// The centres of the indoor maps arena1 .. arena5.
inline constexpr std::array<TA3f, 5> ArenaMapCentres{{{0, 0, 300}, {0, 0, 300}, {-300, 0, 300}, {-1500, 0, -450}, {-300, 0, -300}}};
inline constexpr float ArenaCircleRadius = 350;

std::vector<uint8_t> SampleArenaHubContent();
std::vector<uint8_t> SampleArenaMapContent();
// Adds arenahub.lmc and arena1.lmc .. arena5.lmc; false when the writer refused.
bool AddSampleArenaMaps(TPackageWriter& Resource);
