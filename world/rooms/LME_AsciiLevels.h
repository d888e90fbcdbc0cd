// Levels drawn as ASCII maps, for tests and benchmarks until the level builder makes real ones.
// Two kinds of map:
// - Room maps, one character per 600-unit level cell: '#', '.' or ' ' no room, a letter a room
//   cell (the same letter = the same room). The cells carry the level files' codes: present, a
//   door (side code 11) toward another room, a wall (7) toward no room. The path grid comes from
//   those codes (TRoomPathGrid::BuildPathGrid): a wall's row of path cells closed, a door's
//   centred 240 units open.
// - Cell maps, one character per 30-unit path cell: '#' not free, anything else free. The map is
//   laid into whole interior level cells (what it does not cover is solid) inside a ring of
//   level cells, so every map cell lies well away from the grid edge.
// Either way the level owns a sector (in no scene) with its level grid, the rooms and a path finder
// with its static cost built.
//
// Threads: any one thread per level.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "characters/ai/QV_Pathfinding.h"
#include "world/rooms/LME_GridEnvs.h"

class TAsciiLevel {
public:
    static std::unique_ptr<TAsciiLevel> FromRooms(std::span<const std::string_view> Rows);
    static std::unique_ptr<TAsciiLevel> FromCells(std::span<const std::string_view> Rows);
    ~TAsciiLevel();

    // -- Map cells (column, row as drawn; rows run along +z) --
    TA2i GridCell(const TA2i& M) const { return {Origin[0] + M[0], Origin[1] + M[1]}; }
    TA3f Point(const TA2i& M) const;               // world centre of a map cell (y = 0)
    TA2i MapCellOf(const TA2f& P) const;           // map cell of a world (x, z) point
    TA2i Find(char C) const;                       // first map cell drawn as C; (-1, -1) when none
    char At(const TA2i& M) const;                  // the character drawn there; '#' off the map

    std::unique_ptr<TSector> Sector;
    TGridEnvManager Manager;
    TPathFinder PathFinder;
    std::vector<std::string> Rows;
    TA2i Origin{};                     // grid cell of map cell (0, 0)
    TA2i Scale{};                      // grid cells per map cell (20 room maps, 1 cell maps)
};
