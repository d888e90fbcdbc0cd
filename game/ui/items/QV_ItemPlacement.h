// Where items lie in an item container: the placement arithmetic on item centres and footprints,
// without forms or pictures, so the layouts can be computed and checked on their own.
//
// Items are not put on a grid. Each keeps a centre; its footprint is the centre plus or minus its
// extent (half the visible picture plus a margin). Overlaps are removed by pushing footprints
// apart in a fixed number of passes, and every footprint is then pulled back inside the client
// area (Client: width, height in pixels).
//
// Random placement draws from a generator of its own (TPlacementRandom), never from the program's
// shared one: arranging a bag must not change the numbers loot or combat draw next, and a layout
// must not depend on what the shared sequence did before.
//
// Threads: any; the functions touch only their arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "core/maths/LM_Vectors.h"

// The placement's own sequence: seed := seed x 134775813 + 1 (mod 2^32); a draw below n is the high
// 32 bits of the new seed x n.
struct TPlacementRandom {
    uint32_t Seed = 0;
    int32_t Below(int32_t N) {
        Seed = Seed * 134775813u + 1u;
        return N < 1 ? 0 : int32_t((uint64_t(Seed) * uint64_t(uint32_t(N))) >> 32);
    }
};

// The fixed seeds of the two spreads: the same items in the same panel always end up alike.
inline constexpr uint32_t ArrangeSeed = 8435482, WornSeed = 47656;

struct TPlacedItem {
    TA2i Centre{};
    TA2i Ext{};   // half width and half height of the footprint
};

// A random centre in the middle half of the client area: x first, then y.
TA2i MiddleHalfCentre(TA2i Client, TPlacementRandom& Rnd);
// Pulls one footprint inside the client: right edge, then left; top, then bottom. A footprint
// wider than the client ends at the left edge, one taller at the bottom edge.
void ClampCentre(TPlacedItem& Item, TA2i Client);

// One item (index I) moved to a free spot: a random middle-half centre, then twelve passes that
// push it (only it) away from every other item it overlaps on both axes.
void SmartPlace(std::vector<TPlacedItem>& Items, size_t I, TA2i Client, TPlacementRandom& Rnd);
// Every item spread: random centres from ArrangeSeed, then six passes pushing pairs apart where
// they overlap on both axes.
void ArrangeAll(std::vector<TPlacedItem>& Items, TA2i Client);
// Items already given their centres (MiddleHalfCentre from a sequence seeded with WornSeed) spread
// the worn equipment's way: eight passes, each axis pushed on its own, clamped after every pass.
void SpreadWorn(std::vector<TPlacedItem>& Items, TA2i Client);

// A top-left icon position (Half = half the icon's edge) pulled inside the client: right, left,
// bottom, top, so here a footprint taller than the client ends at the top edge.
void FixPosition(TA2i& Pos, TA2i Ext, int32_t Half, TA2i Client);

// Positions stored independently of the GUI scale: Pos / Unit x Per, rounded half to even, and
// back. Per is 16 in a character's item list and 80 in a world container's contents.
int16_t StorePosition(int32_t Pos, int32_t Unit, int32_t Per);
int32_t ReadPosition(int32_t Stored, int32_t Unit, int32_t Per);
// A position rescaled from one GUI unit to another (a GUI scale change).
int32_t RescalePosition(int32_t Pos, int32_t OldUnit, int32_t NewUnit);
