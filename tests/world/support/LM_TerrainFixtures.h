// Terrains made in code for the terrain tests and benchmark: a manager with one block of a seeded
// height field, its 64 mesh tiles with their kd-tree instances, and the same triangles of a tile as
// a plain mesh for the scene library's general kd-tree.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "scene/meshes/LM_kdTrees.h"
#include "scene/support/LM_SoupMesh.h"
#include "world/terrain/LM_Terrain.h"
#include "world/terrain/LM_Terrain_Geometry.h"
#include "world/terrain/LM_Terrain_Mesh.h"

// Raw elevations of a 244 x 244 grid: rolling hills with a seeded phase, a ridge, a flat terrace
// (whose faces tie) and a little noise.
inline void FillHeightField(float* Elev, uint32_t Seed) {
    std::mt19937 R(Seed);
    std::uniform_real_distribution<float> Phase(0.0f, 6.2831853f), Noise(-3.0f, 3.0f);
    const float P = Phase(R), Q = Phase(R);
    for (int32_t Row = 0; Row < TrnRowSize; ++Row)
        for (int32_t C = 0; C < TrnRowSize; ++C) {
            float E = 40.0f * std::sin(float(C) * 0.07f + P) + 30.0f * std::cos(float(Row) * 0.05f + Q) +
                      25.0f * std::exp(-std::fabs(float(C - Row)) * 0.2f) + Noise(R);
            if (Row > 150 && Row < 180 && C > 20 && C < 60) E = 12.0f;   // a terrace
            Elev[Row * TrnRowSize + C] = E;
        }
}

// A manager with one live block and its 64 mesh tiles, compiled with kd-tree instances.
struct TTerrainRig {
    TTerrainParams Params = StaticTerrainParams();   // borrowed by the manager: the rig stays put
    std::unique_ptr<TTerrainManager> Terrain;
    std::vector<std::unique_ptr<TTerrainMesh>> Tiles;
    TTerrainBlock* Block = nullptr;

    explicit TTerrainRig(uint32_t Seed, TScene* Scene = nullptr) {
        ResetTerrainUnitState();
        Terrain = std::make_unique<TTerrainManager>(&Params);
        Terrain->Scene = Scene;
        Terrain->Initialise();
        Terrain->Blocks = 0;
        Terrain->AllocateBlocks();
        Block = Terrain->Block[0];
        FillHeightField(Block->ElevDat, Seed);
        Block->State.store(TBS_Live);
        for (int32_t I = 0; I < TrnMeshTiles; ++I) {
            auto M = std::make_unique<TTerrainMesh>();
            M->Block = Block;
            M->VertexOwner = Terrain->VrtxDataBuf;
            M->AssignCoords(I % TrnBlockSubs, I / TrnBlockSubs, 3);
            M->FkdTree = Terrain->GkdTree[size_t(I)]->CreateInstance();
            Block->MeshTile.push_back(M.get());
            Tiles.push_back(std::move(M));
        }
        Block->MeshTiles = TrnMeshTiles;
        Terrain->UpdateBlockElev(*Block);
        for (auto& M : Tiles) M->Precompile();
    }
    TTerrainRig(const TTerrainRig&) = delete;
    TTerrainRig& operator=(const TTerrainRig&) = delete;
    TTerrainMesh& Tile(int32_t X, int32_t Y) { return *Tiles[size_t(Y * TrnBlockSubs + X)]; }
};

// The triangles of a tile, as they are now, as a plain mesh (one position stream, one part, faces in
// the tile's order) with the scene library's general kd-tree.
inline std::unique_ptr<TMesh> PlainCopyOfTile(const TTerrainMesh& T) {
    const SharedACFace Faces = T.ColFaces();
    TSoup S;
    for (size_t F = 0; F < Faces->size(); ++F) {
        const int32_t First = int32_t(S.Pos.size());
        for (size_t K = 0; K < 3; ++K) S.Pos.push_back(*(*Faces)[F].vp[K]);
        S.Tri.push_back({First, First + 1, First + 2});
    }
    auto M = MakeSoupMesh(S);
    auto Tree = std::make_shared<TkdTree>();
    Tree->AssignMesh(M.get());
    Tree->BuildTree();
    return M;
}
