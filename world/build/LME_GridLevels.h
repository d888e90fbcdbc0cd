// Grid levels in content files: what the content reader does with a level's grid chunk and, once
// the whole file is read, how the level is built. Registered as a content extension at start
// (InitialiseGridLevels), so every content read - the game's levels, the viewer's files - takes
// the same road:
// - the chunk read: the level's tile-set names go into the registry and its set tables into the
//   scene's grid level (made on first need), which finds the level's rooms;
// - the file read: every set the level names is loaded, then every present interior cell is built
//   (game mode - the mode of the first scene a level was read into - also makes ceilings); the
//   nodes made join the nodes read; door objects read (game class $40000) become the doors of
//   their rooms' connections; the path grid is stamped; the renderer lights the level with its
//   ambient-light volume. In game mode each room also gets its sector (with door-shaped portals)
//   and its black roof and back meshes, every node read or made joins the sector of the room it
//   stands in, and the reader hands on the room sectors in room order. Last the rooms take the
//   visibility of the scene's navigation mode.
//
// Ownership: a scene owns its TGridLevel (one of its plug-ins); the level owns its set tables.
// Threads: main thread.
#pragma once

#include "characters/ai/QV_Pathfinding.h"
#include "scene/world/LM_Scenes.h"
#include "world/grid/LME_GridSets.h"
#include "world/rooms/LME_GridEnvs.h"

class TLMCReader;
class TTerrainFactory;

// A scene's grid level: the set tables of the level last read into it, those tables resolved to
// the registry's sets once they are loaded, its rooms (the scene's GridManager) and the path
// finder planning on its path grid (the scene's PathFinder), while the level lives.
class TGridLevel : public TScenePlugin {
public:
    explicit TGridLevel(TScene& Owner);
    ~TGridLevel() override;
    TLevelSets Sets;
    TResolvedSets Cur;
    TGridEnvManager Rooms;
    TPathFinder PathFinder;
    TScene& Owner;
};

// The scene's grid level, null when no grid level was read into it.
TGridLevel* GridLevelOf(const TScene& Scene);
TGridLevel& EnsureGridLevel(TScene& Scene);
// The scene's grid level goes with the content it was read from: its rooms' character lists name
// bodies that content freed, and a level without a grid (an open map) must not find them. The
// scene's GridManager and PathFinder are left unset. Call once the simulation has let go of the
// scene's bodies.
void DropGridLevel(TScene& Scene);

// What the reader calls (exposed for the tests of the two steps on their own).
void GridLevelChunkRead(TLMCReader& Reader, TSector& Sector);
void BuildReadGridLevel(TLMCReader& Reader, TScene& Scene, std::vector<OwnedNode>& Nodes);

// The path finder's grid rebuilt from the level's cells and its sets' masks.
void RebuildPathGrid(TGridLevel& Level);

// Builds every present interior cell of Grid's level, rows outer, columns inner, appending the
// nodes made to Nodes, and handing each cell's roof and back parts to Roofs when given; the
// number of cells built.
int32_t BuildGridCells(const TSector& Grid, const TResolvedSets& Sets, bool GameMode, std::vector<OwnedNode>& Nodes,
                       TGridEnvManager* Roofs = nullptr, const TTerrainFactory* Terrain = nullptr);

// A loader level reads use in place of the tile-set files when set (tests of the reading alone).
extern TTileSetLoader GridTileSetLoader;

void InitialiseGridLevels();
void FinaliseGridLevels();
