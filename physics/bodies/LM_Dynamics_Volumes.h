// Collision volumes made from a mesh: TVoxelMap voxelises a closed mesh through its kd-tree (the
// cells its surface passes through, then the cells inside it), estimates the mass (solid volume)
// and mass centre from the solid cells, and fits collision spheres: large spheres inside the solid
// (each as large as the distance to the nearest cell that is not solid allows, the smaller ones
// dropped where the larger already cover them twice) and small spheres along the surface, placed at
// the corners of 2 x 2 x 2 blocks of cells where solid meets empty and pushed a little inward.
//
// Grid: at most VoxelMaxCells along the longest axis of the mesh's box, with a one-cell empty
// border all round; cells are indexed x slowest and z fastest. A fit never gives more than
// MaxColSpheres spheres: beyond it the largest are kept and the cut is reported ("Dynamics
// Volumes"), so a finely voxelised part cannot overrun what a body may hold.
//
// Units: the mesh's own frame (scene units). Threads: any; a map belongs to its caller, and the
// kd-tree queries it runs keep their own stacks.
#pragma once

#include <cstdint>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "scene/meshes/LM_Intersection.h"

class TkdTree;

constexpr int32_t VoxelMaxCells = 96;

class TVoxelMap {
public:
    // Per cell of a 2 x 2 x 2 block starting at a cell: how many of its eight cells are solid, and
    // which (bit 4x + 2y + z for the cell at offset (x, y, z)).
    struct TCoverage {
        uint8_t Count = 0;
        uint8_t Mask = 0;
    };

    // Sizes the grid from the tree's box (Spr cells per unit along the longest axis, even, at least
    // MinRes, at most VoxelMaxCells; the other axes in proportion, even when Reduce > 0) and marks
    // the cells the surface passes through, then the gaps between them.
    void GetSurface(TkdTree& Tree, int32_t Reduce, int32_t MinRes, float Spr);
    // Marks the cells inside the closed mesh (each unmarked cell whose six axis rays all meet a
    // face from behind); the number of solid cells.
    int32_t GetSurface2(TkdTree& Tree, int32_t Depth, int32_t Reduce);
    void GetCoverage();
    // The solid volume; MassCnt := the centre of the solid cells relative to VCnt. A cell the
    // surface passes through counts half: it lies half inside, half outside, on average.
    float EstimateMass();
    // Large inner spheres and surface spheres; with no block deep enough for an inner sphere,
    // surface spheres only (MergeSpheresS).
    void MergeSpheresF(int32_t MinCoverage, int32_t MinExposed);
    void MergeSpheresS(int32_t MinCoverage, int32_t MinExposed);
    void FreeVoxels();

    // -- Cells --
    int32_t CellIndex(int32_t X, int32_t Y, int32_t Z) const { return (X * (Size[1] + 2) + Y) * (Size[2] + 2) + Z; }
    TA3f CellCentre(int32_t X, int32_t Y, int32_t Z) const;
    TA3f VoxelEdge() const;
    bool Solid(int32_t X, int32_t Y, int32_t Z) const { return Voxel[size_t(CellIndex(X, Y, Z))] != 0; }

    TA3f VCnt{};                  // centre of the mesh's box
    TA3f VExt{};                  // its half extents
    TA3i Size{};                  // cells per axis, without the border
    int32_t LAxis = 0;            // the longest axis (the first of equal ones)
    std::vector<TSphere> Sp;      // the fitted spheres, mesh frame
    int32_t CutSpheres = 0;       // spheres the last fit dropped at the cap
    std::vector<uint32_t> Voxel;  // 1 = solid
    std::vector<uint8_t> Shell;   // 1 = the surface passes through the cell
    std::vector<TCoverage> VoxelC;
    float ShiftStrength = 0.02f;  // how far a surface sphere is pushed in per unit of shift
    TA3f MassCnt{};

private:
    void CornerPass(const std::vector<TCoverage>& Cover, int32_t MinCoverage, int32_t MinExposed, bool OnlyShared);
    void CapSpheres();
    int32_t Cells() const { return (Size[0] + 2) * (Size[1] + 2) * (Size[2] + 2); }
};

// Reorders Spheres: from the one nearest to Ref outward, each next the nearest of those left (on
// an exact tie, the one farther from the sphere taken before).
void SortSpheresByDistance(std::vector<TSphere>& Spheres, const TA3f& Ref);
