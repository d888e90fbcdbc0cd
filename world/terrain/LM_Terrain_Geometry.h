// The terrain kd-tree: a terrain mesh tile is a regular 30 x 30 quad patch whose heights change but
// whose x-z layout never does, so its tree is built from the grid alone, split only in x and z at
// the middle of the quad range (leaves of 2 or 3 quads a side), and built once per tile position:
// the terrain keeps 64 master trees, and every mesh tile gets an instance with its master's cells.
// Heights reach the queries only through the faces' corners, read at query time, so a tree never
// goes stale; its root box follows the tile's bounds (AssignMesh, UpdateBV).
//
// Queries are the engine tree's (LM_kdTrees.h): the same walk, the same face tests, the same
// answers as the brute force, and every query keeps its traversal stack on the caller's stack, so
// the simulation thread's collisions and the main thread's picking may query one tile at once.
//
// Ownership: a master is held by the terrain manager; an instance holds a share of its master and
// a copy of its cells and face lists (the engine tree keeps them by value; 9 KB a tile). Threads:
// built and bound on the main thread; queries from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "scene/meshes/LM_kdTrees.h"

class TTerrainkdTree : public TkdTree {
public:
    // Binding is the engine tree's AssignMesh: the mesh's queries go through the tree, its root
    // box is the mesh's centre -/+ its half extents (padded by 0.01), and the leaf sphere test is
    // the mesh's face-list test.
    // The cells from the grid (GridSize, MeshRes), centred on the patch's middle.
    void BuildTree() override;
    // Moves every split plane by Shift on its axis: from the patch's centre to its tile.
    void ShiftCells(const TA3f& Shift);
    // A tree with this master's cells, face lists and GridSize; InstanceOf = this master.
    std::shared_ptr<TTerrainkdTree> CreateInstance();

    float GridSize = 20.0f;            // quad size in world units
    int32_t MeshRes = 30;              // quads per side
    std::shared_ptr<TTerrainkdTree> InstanceOf;   // the master, nil for a master
    int32_t TotalCells = 0;            // cells built
};
using SharedTerrainkdTree = std::shared_ptr<TTerrainkdTree>;
