// The level builder: the one process-wide object that holds the tile-set registry and turns the
// cells of a grid level into scene nodes. Created by the first grid level read; the mode of the
// scene it is first given decides game or editor building for the life of the process.
//
// Ownership: owns the registry (and so every tile set) and the scene tile sets are read into.
// Threads: main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "world/build/LME_TerrainTiles.h"
#include "world/grid/LME_GridSets.h"

class TScene;
class TSector;

class TGridEnvBuilder {
public:
    TGridSetRegistry Registry;
    TResolvedSets Cur;                 // the level being built: its local set indices resolved
    uint32_t SMode = 0;                // 1 = game (roofs, backs, ceilings, room sectors), else editor
    std::unique_ptr<TTerrainFactory> Terrain;   // made for the first level with a "Terrain" floor set

    // The scene tile-set files are read into (made on first need): the pieces live as long as
    // the sets, whichever level scenes come and go.
    TScene& TileScene();
    ~TGridEnvBuilder();

private:
    std::unique_ptr<TScene> OwnTileScene;
};

// The builder; the first call makes it with Sector's scene mode.
// Later calls ignore the argument.
TGridEnvBuilder& GetGridEnvBuilder(TSector& Sector);
// The builder when one was made, else null.
TGridEnvBuilder* ExistingGridEnvBuilder();
// Frees the builder and every tile set (unit finalisation).
void FreeGridEnvBuilder();

// The registry calls with the builder made on need (as the content reader and the editor use them).
int32_t AddWallSet(TSector& Sector, const CStr& Name);
int32_t AddFloorSet(TSector& Sector, const CStr& Name);
