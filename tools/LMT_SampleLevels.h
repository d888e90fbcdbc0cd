// The sample grid levels of mkdata: the default tile sets and the first story level, all written
// by the engine's content writer.
//   gews_uwa01.lmc   the default wall set: full wall, narrow and wide doorways, half walls, the
//                    four corners and the five ceiling pieces
//   gefs_uwa01.lmc   the default floor set: centre, half strips, strip and corner floors
//   kelmora01.lmc    a 32 x 32 level of four rooms joined by one wide and two narrow doors, lit by
//                    a light per room; the story's first level: a checkpoint zone in the corridor,
//                    a portal to kelmora02 in the hall with the marker for arrivals from there, the
//                    oak chest of the sample loot (its database and tables) in the start room, and
//                    one enemy, "Rask" with the sword, placed in the guard room facing the door
//   kelmora02.lmc    a small level of one room: the marker for arrivals from kelmora01 and a
//                    portal back
// Every piece is authored for side 0 (the -z edge) or corner 0 (the (-x, -z) square) with the cell
// centre at the origin: a cell is a 300 x 300 centre, four 300 x 150 strips and four 150 x 150
// corners.
//
// Levels are drawn as ASCII maps: a letter is a present cell of the room of that letter, anything
// else no cell; doors are listed as cell pairs. Side codes: the same room 0; no cell or another
// room without a door 7; a listed door 11 on both cells (its variant on both). Corner k (at the
// left end of side k and the right end of side k+1) is 3 when both sides are walls or doors, 1
// when only side k is, 2 when only side k+1 is, 4 when neither is but the cell across the corner
// is missing, else 0.
//
// Threads: any (the data built belongs to the caller).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/maths/LM_Vectors.h"

class TScene;
class TLMCExporter;

struct TAsciiDoor {
    TA2i A{}, B{};                     // two neighbouring cells (col, row)
    uint32_t Variant = 0;              // 0 narrow, 1 wide
};

// A level's three grids, cell-index order.
struct TSampleGrid {
    TA2i Ext{};
    std::vector<uint32_t> WGrid, WGridV, WGridT;
};
// Rows[r][c] is cell (c, r); the grid is the map's extent (callers draw a border of no cells).
TSampleGrid EncodeAsciiLevel(const std::vector<std::string_view>& Rows, const std::vector<TAsciiDoor>& Doors);

// The content files; empty when the writer refused (it reports why).
std::vector<uint8_t> SampleWallSetContent();
std::vector<uint8_t> SampleFloorSetContent();
// A level of the grid naming the default sets, with a point light over each room's middle cell.
std::vector<uint8_t> SampleGridLevelContent(const TSampleGrid& Grid, const std::vector<std::string_view>& Rows);
std::vector<uint8_t> SampleKelmora01Content();
std::vector<uint8_t> SampleKelmora02Content();
// A scene holding a grid (its top nodes appended as content) written as a level naming the default
// wall and floor sets, Configure given the writer first (its database and character hooks); empty
// when the writer refused.
std::vector<uint8_t> WriteSampleGridScene(TScene& Scene, const std::function<void(TLMCExporter&)>& Configure = nullptr);

// The story's zones and places in kelmora01 and kelmora02 (x, y, z of their centres).
inline constexpr TA3f Kelmora01Checkpoint{6300, 100, 2700}, Kelmora01Portal{4500, 100, 1500},
                      Kelmora01FromK02{4500, 0, 2400}, Kelmora01Chest{8700, 0, 3300}, Kelmora01Enemy{6300, 0, 3900};
inline constexpr TA3f Kelmora02FromK01{-300, 0, 0}, Kelmora02Portal{-300, 100, -900};
// The enemy's record: "Rask", the sample sword (base item 23) in the first hand, loincloth and tunic.
inline constexpr uint32_t Kelmora01EnemySword = 23;
struct TQVCharacter;
TQVCharacter Kelmora01EnemyRecord();
// The map of kelmora01 (32 rows of 32) and its doors, for tests that look at where things are.
const std::vector<std::string_view>& Kelmora01Map();
const std::vector<TAsciiDoor>& Kelmora01Doors();

class TPackageWriter;
// Adds the tile sets and kelmora01 to the resource package; the second, kelmora02.
bool AddSampleGridLevels(TPackageWriter& Resource);
bool AddSampleSecondLevel(TPackageWriter& Resource);
