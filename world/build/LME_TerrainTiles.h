// The floors of terrain cells: a level whose floor set is "Terrain" takes the floor of such cells
// from the terrain-tile factory rather than from tile-set pieces. Until levels carry a terrain of
// their own, a tile is a flat 24 x 24 quad patch at floor height over its cell (one block and one
// tile a cell), so a terrain cell is walked and drawn on like any other.
//
// Ownership: the level builder owns the factory; each tile mesh belongs to whoever takes it.
// Threads: main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "core/maths/LM_Vectors.h"
#include "scene/meshes/LM_Mesh.h"

struct TMaterial;

// A terrain tile: a mesh that knows its place in its terrain block.
class TTerrainTileMesh : public TMesh {
public:
    TTerrainTileMesh();                // "_Terrain", 1152 faces in one part, terrain collision bits
    // Unless the mesh is precompiled, its collision faces (made when missing) get their planes
    // anew and its kd-tree, when it has one, is rebuilt over them. The patch is then made ready to
    // draw, unless OF_NoGLGeometry marks the tile as collision only (a terrain drawing its tiles).
    void ObjectCompile() override;
    TA2i BlckCrd{};                    // the tile's column and row inside its block
};

class TTerrainFactory {
public:
    // The tile under Position: its block's column and row by BlockSize, the tile within the block
    // by TileSize; the mesh sits at its block's centre, floor height.
    std::unique_ptr<TTerrainTileMesh> GetTileMesh(const TA3f& Position) const;

    int32_t BlockSize = 600;           // one level cell a block ...
    int32_t TileSize = 600;            // ... and one tile a block
    TMaterial* Material = nullptr;     // the tiles' material (borrowed; none: the default)
};
