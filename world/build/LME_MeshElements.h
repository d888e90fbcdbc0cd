// Mesh element tools of the scene editor. An element is a connected group of faces: faces that
// share a position belong to the same element. Tiling copies every loose element that lies wholly
// in a tile's border band to the opposite side, so a scattered mesh (stones, debris, grass clumps on
// a tile) wraps without a seam; repeated applies replace the earlier copies instead of stacking
// them. Sorting by distance puts a mesh's faces from the farthest to the nearest to its origin.
// The script commands "dsrt" (sort the selected mesh) and "clps" (merge the scene's meshes) act on
// the current scene task.
//
// Threads: main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/maths/LM_Vectors.h"

class TMesh;

// One element, as ForEachMeshElement hands it over.
struct TMeshElement {
    int32_t EVCount = 0;               // positions
    int32_t ETCount = 0;               // faces
    std::vector<int32_t> fList;        // its faces
    std::vector<int32_t> vList;        // its positions (stream-0 entries)
    TA2x3f exts{};                     // box of its positions in mesh space: minimum, maximum
};

// Calls Visit once per element, in the order of each element's first face; an element's faces
// come breadth-first through shared positions. Faces whose corners name no position are skipped.
void ForEachMeshElement(const TMesh& Mesh, const std::function<void(const TMeshElement&)>& Visit);

// The apply step of "Tiling elements" on one mesh (an instance master). The mesh's first face and
// position counts are kept, so each Apply starts from the mesh as it was first opened.
class TTileElements {
public:
    // Takes the mesh (its instance master when it is an instance) and its current counts.
    explicit TTileElements(TMesh& Mesh);
    // Tile Width x Depth (x and z), elements lying wholly within Overlap of the tile's edge on a
    // side are copied across: by Width along x, by Depth along z, and diagonally when both apply.
    // The mesh is then compacted (its face order kept) and compiled. False when the mesh has no
    // positions to work on.
    bool Apply(float Width, float Depth, float Overlap);

    TMesh& Mesh;
    TA2x3f TileExts{};                 // the inner box (x and z)
    float Wdt = 500, Dpt = 500;
    int32_t PFaces = -1;               // face high index as first opened
    int32_t PVerts = 0;                // positions as first opened

private:
    void DoElement(const TMeshElement& E);
    void AddElement(const TMeshElement& E, const TA3f& Offset);

    // The copies, gathered while the elements are walked and written to the mesh at the end.
    std::vector<int32_t> VIdx;         // old position index to its copy, during one copy
    std::vector<TA3f> NewPos;
    std::vector<int32_t> CopySource;   // per new position the position it copies
    std::vector<std::vector<int32_t>> NewCorners;   // per map, corner entries of the copied faces
    std::vector<uint32_t> NewSmooth;
    std::vector<uint8_t> NewFlags;
    int32_t nFaces = -1;
};

// "dsrt": the faces of each of the mesh's parts sorted by the length of the sum of their corners,
// largest first, every map, the face flags and the smoothing groups alike; then compacted (the new
// order kept), compiled, its kd-tree rebuilt and its instances compiled again. Works on the
// instance master.
void SortFacesByDistance(TMesh& Mesh);

// Registers "dsrt" and "clps" (script commands) and the scene tool "Tile elements". Start-up.
void InitialiseMeshElementTools();
