// Terrain mesh tiles: one 30 x 30 quad tile of a terrain block as a scene mesh. A tile owns no
// vertices: its 1800 collision faces point into the block's shared positions (so a height change
// moves them without a rebuild), its bounds come from the block's elevation ranges, and its depth
// pass draws the terrain's one shared triangle list over the block's vertex buffer. The scene treats
// it as any mesh for culling, shadows, collision and picking.
//
// Quad k = 30 row + column spans block vertices V(x, y) at block column 30 BlkCrd.x + x and block
// row 30 BlkCrd.y + y; its faces are 2k = (V(q+1, r), V(q, r), V(q, r+1)) and
// 2k + 1 = (V(q+1, r), V(q, r+1), V(q+1, r+1)): every quad is cut from V(q+1, r) to V(q, r+1).
//
// Ownership: the tile borrows its block and the shared triangle list; its collision-face block
// holds a share of the terrain's vertex buffer. Threads: main thread; the simulation thread reads
// the faces through the query procedures (heights change under the simulation's locks, see
// LM_Terrain.h).
#pragma once

#include <cstdint>

#include "scene/meshes/LM_Mesh.h"
#include "world/terrain/LM_Terrain_Blocks.h"

// TexState bits.
enum : uint32_t {
    TTX_NeedsRender = 0x8000,   // the tile texture needs rendering
    TTX_NeverRendered = 0x4000,
    TTX_Visible = 0x2000,       // visible this frame (set only while scheduling)
};

class TTerrainMesh : public TMesh {
public:
    TTerrainMesh();   // NodeFlag $1189, ObjFlag $640000, 1800 faces, one part, EColBits 5
    // Subdiv (TMesh's field) is the tiling's subdivision level: 3 for 8 x 8 tiles.

    // Places the tile at column X, row Y of a block tiled 2^Sub a side.
    void AssignCoords(int32_t X, int32_t Y, int32_t Sub);
    // Height bounds from the block's elevation ranges (centre 0, half height 10 without them).
    void UpdateBounds();
    // Collision faces over the block's positions (once: a tile with OF_Precompiled keeps its faces).
    void ObjectCompile() override;
    void Precompile() override;   // ObjectCompile, then OF_Precompiled
    void RenderGeometry();        // depth-only drawing (main thread, GL)

    TTerrainBlock* Block = nullptr;   // borrowed
    TA2i BlkCrd{};                    // tile column and row in the block, 0..7
    TTileTexture* TileTex = nullptr;  // borrowed
    uint32_t TexState = TTX_NeverRendered;
    uint32_t TexUpdt = 0;
    const void* GLPrims = nullptr;    // the terrain's shared triangle list (GL element data)
    std::vector<uint32_t> GrassPrim;  // grass triangles of the tile: first entry = index count
    int32_t GrassPrimSz = 0;
    // Shares the terrain's vertex buffer for the faces' lifetime (set by the creator).
    std::shared_ptr<TA3f[]> VertexOwner;
};
using PTerrainMesh = TTerrainMesh*;

// Corner V(x, y) of tile (TX, TY)'s patch: the index in the block's positions.
constexpr int32_t TileVertex(int32_t TX, int32_t TY, int32_t X, int32_t Y) {
    return VrtxIndex(TrnMeshRes * TY + Y, TrnMeshRes * TX + X);
}
