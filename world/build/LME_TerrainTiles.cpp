// Terrain tiles of grid levels.
#include "world/build/LME_TerrainTiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/gl/LM_Shaders.h"
#include "scene/meshes/LM_kdTrees.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"

namespace {
// Builds flat floor patches as meshes and readies them for collision and drawing. The factory
// turns a world position into a block and a tile inside it, then fills the mesh with a vertex
// grid, its triangles and one part. It hands the mesh over uncompiled; ObjectCompile later derives
// the collision data and the drawable geometry from those streams. The constructor and the factory
// both size themselves by TileQuads, so the face count set in one matches the triangles made in
// the other.
constexpr int32_t TileQuads = 24;      // quads along a tile's side
constexpr uint32_t NF_TerrainTile = 0x1189;
constexpr uint32_t OF_TerrainTile = 0x640000;
constexpr uint32_t TerrainCollisionBits = 5;
}  // namespace

TTerrainTileMesh::TTerrainTileMesh() {
    Name = StrToCStr("_Terrain");
    NodeFlag = NF_TerrainTile;
    ObjFlag = (ObjFlag & ~uint32_t(OF_CornerMaps)) | OF_TerrainTile;
    EColBits = TerrainCollisionBits;
    // A high index, not a count: 24 * 24 * 2 - 1 = 1151. The factory reuses it as the end of the
    // part's face range.
    Faces = TileQuads * TileQuads * 2 - 1;
}

void TTerrainTileMesh::ObjectCompile() {
    ObjFlag |= OF_Compiled;
    // BuildColFaces runs only when there are no collision faces yet; if it fails, the planes and
    // the tree are skipped.
    if (!(ObjFlag & OF_Precompiled) && (ColFaces() || BuildColFaces())) {
        GetFaceNormals();
        if (auto* Tree = dynamic_cast<TkdTree*>(FkdTree.get())) {
            Tree->AssignMesh(this);
            Tree->BuildTree();
        }
    }
    // Until levels carry a terrain that draws its tiles, a tile draws its own patch as any mesh
    // does; a tile marked for collisions only (OF_NoGLGeometry) gets nothing to draw.
    if (ObjFlag & OF_NoGLGeometry) return;
    // The factory supplies positions and texture coordinates only, so its tiles get their normals
    // here, before the geometry is created.
    if (FindVertexData(VD_Normals) < 0) GetVertexNormals();
    CreateGeometry();
}

std::unique_ptr<TTerrainTileMesh> TTerrainFactory::GetTileMesh(const TA3f& P) const {
    auto M = std::make_unique<TTerrainTileMesh>();
    const float B = float(std::max(BlockSize, 1)), T = float(std::max(TileSize, 1));
    // Floor, not truncation, keeps the offset in the block from going negative: with B = 600, x =
    // -100 lies in block -1 at offset 500, and the block's centre is -300.
    const float BC = std::floor(P[0] / B), BR = std::floor(P[2] / B);
    M->BlckCrd = {int32_t((P[0] - BC * B) / T), int32_t((P[2] - BR * B) / T)};
    M->LclMat[3] = {(BC + 0.5f) * B, 0, (BR + 0.5f) * B};
    // The patch over the tile, in the block's frame; one texture repeat a tile.
    const float Lo = -B / 2 + float(M->BlckCrd[0]) * T, Near = -B / 2 + float(M->BlckCrd[1]) * T;
    const float Step = T / TileQuads;
    constexpr int32_t Side = TileQuads + 1;
    std::vector<TA3f> Pos;
    std::vector<TA2f> Tex;
    for (int32_t Z = 0; Z < Side; ++Z)
        for (int32_t X = 0; X < Side; ++X) {
            Pos.push_back({Lo + float(X) * Step, 0, Near + float(Z) * Step});
            Tex.push_back({float(X) / TileQuads, 1.0f - float(Z) / TileQuads});
        }
    std::vector<TA3i> Tri;
    for (int32_t Z = 0; Z < TileQuads; ++Z)
        for (int32_t X = 0; X < TileQuads; ++X) {
            // A and C are opposite corners of the quad and both triangles share that diagonal: the
            // first quad has A = 0, C = 26 and gives {0, 25, 26} and {0, 26, 1}.
            const int32_t A = Z * Side + X, C = A + Side + 1;
            // Counter-clockwise seen from above.
            Tri.push_back({A, A + Side, C});
            Tri.push_back({A, C, A + 1});
        }
    // Size must be the item size of the format named in Flags, since the bytes are copied as they
    // are.
    auto Stream = [](uint32_t Flags, const void* Items, size_t Count, size_t Size) {
        TVertexData S;
        S.DatFlg = Flags;
        S.MapFlg = VM_PositionMap;
        S.Allocate(int32_t(Count));
        std::memcpy(S.Data.get(), Items, Count * Size);
        return S;
    };
    // No two grid vertices share a position, so each one maps to itself.
    std::vector<int32_t> Identity(Pos.size());
    for (size_t I = 0; I < Identity.size(); ++I) Identity[I] = int32_t(I);
    M->VrtMap.Assign({{VM_PositionMap, std::move(Identity)}});
    // High indices again: 0 means one map, and VrtDats = 1 below means two streams.
    M->VrtMaps = 0;
    M->VrtDat.Assign({Stream(VD_FormF3 | VD_Positions, Pos.data(), Pos.size(), sizeof(TA3f)),
                      Stream(VD_FormF2 | VD_TexMapping, Tex.data(), Tex.size(), sizeof(TA2f))});
    M->VrtDats = 1;
    M->CmpVrts = int32_t(Pos.size());
    M->FcInd.Assign(std::move(Tri));
    auto Sub = std::make_shared<TSubObject>();
    Sub->FRng = {0, M->Faces};
    Sub->VRng = {0, int32_t(Pos.size()) - 1};
    Sub->Material = Material;
    AddMaterialRef(Material);
    M->SubObj.push_back(Sub);
    M->UpdateBounds();
    return M;
}
