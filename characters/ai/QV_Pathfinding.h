// Path finding on grid levels. A TPathFinder keeps grids of 30-unit cells over its sector (20 x 20
// cells per 600-unit level cell): the static level cost (EnvBase, convolved from the raw grid the
// level builder writes into EnvBaseI), the moving obstacles (ObstclBas, dilated in two passes into
// ObstclTmp and ObstclDil over the regions that changed) and the characters standing around
// (CstGrid). It plans paths with A* on a 256 x 256 window of that grid, prunes them to straight runs
// by line of sight, and corrects positions and moves of characters so they do not walk into walls.
// Scenes without a grid level use TDummyPathFinder: open ground, every way straight and nothing to
// correct.
//
// Obstacles reach the grid two ways: mesh nodes with voxel points (InsertObstacle / UpdateObstacle,
// the points are the mesh's LVoxel moved by its world matrix) and round footprints (TPathObstacle:
// a position and a radius), which the simulation feeds for bodies that carry no voxel points.
//
// Ownership: a path finder owns its grids and its planning tables; it borrows its sector.
// Threads: the simulation thread only. One path finder answers one call at a time; separate path
// finders may be used from separate threads (their tables are their own).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "scene/world/LM_Scenes.h"

class TMesh;

// -- Grid constants -------------------------------------------------------------------------------
inline constexpr float PathCellSize = 30.0f;       // GrdScl
inline constexpr int32_t PathCellsPerLevelCell = 20;   // 600 / 30
inline constexpr int32_t PathWindow = 256;         // planning window, nodes per side
inline constexpr int32_t PathNodeCap = 3000;       // new nodes one plan may open
inline constexpr int32_t PathEdgeMargin = 10;      // a start this close to the grid edge is refused
inline constexpr int32_t PlanBlockEnv = 128;       // planning never enters EnvBase above this
inline constexpr int32_t PlanBlockObstacle = 160;  // ... nor ObstclDil above this
inline constexpr int32_t SightBlockObstacle = 4;   // line of sight: ObstclDil above this blocks
inline constexpr int32_t SightBlockCharacter = 13; // ... and CstGrid above this
inline constexpr int32_t MoveAllowedCost = 160;    // moves and positions: cost at or above is bad

// A round obstacle (a body without voxel points): the cells of its disc carry Weight each. The
// path finder records the cells it entered so the next update removes exactly what it added.
struct TPathObstacle {
    TA3f Pos{};                        // world position (x, z used)
    float Radius = 0;
    uint8_t Weight = 0;
    std::vector<TA2w> Cells;           // own: cells entered at the last update (written by the path finder)
    uint8_t EnteredWeight = 0;         // the weight those cells carry
};

// One node of the planning table. Its flags count only while Stamp is the current plan's: the
// table need not be cleared between plans.
struct TPathNode {
    uint32_t Stamp = 0;
    uint32_t Flags = 0;                // PN_...
    int32_t Cost = 0;                  // cost so far
    int32_t Estimate = 0;              // cost + heuristic
    uint32_t Seq = 0;                  // order of opening: the newest open node wins ties
    uint16_t Parent = 0;
    uint16_t Newer = 0, Older = 0;     // open list links (0xFFFF = none)
    int32_t HeapPos = -1;              // place in the open heap, -1 = not in it
};
// Border nodes (the outermost rows and columns of the window) are told by their place, not a flag.
enum : uint32_t { PN_Seen = 1, PN_Open = 2 };

// ====================================================================================================
// TPathFinder
// ====================================================================================================
class TPathFinder : public TAbstractPathFinder {
public:
    TPathFinder();
    ~TPathFinder() override;

    // -- Set-up (the level builder) --
    void AssignSector(TSector* S) override;       // sizes the grids from S's GridExt
    // The grids in their reset state: EnvBaseI 255, the obstacle and character planes 0. An extent
    // other than the grids' makes new grids (a smaller level keeps no larger ones); the same extent
    // reuses them. A reset right after another, with nothing written through the path finder in
    // between (AssignSector then GetGridEnvStruct, as a level read does), has nothing to do and is
    // skipped: whoever writes the grids from outside does so after GetGridEnvStruct.
    void ResetDataBuffers();
    // Rebuilds the static cost: reset, OnBuildPathGrid fills EnvBaseI, then ConvolveBaseGrid.
    void* GetGridEnvStruct() override;
    void ConvolveBaseGrid();
    // Installed by the level builder: writes the raw level grid (0 free, else not) into EnvBaseI.
    std::function<void(TPathFinder&)> OnBuildPathGrid;

    // -- Obstacles (the simulation) --
    void InitStep() override;                     // forgets the dirty regions
    void InsertObstacle(P3DNode Node) override;   // mesh voxel points
    void UpdateObstacle(P3DNode Node) override;
    void UpdateObstacle_NW(P3DNode Node, int32_t OldWeight) override;
    void InsertObstacle(TPathObstacle& O);        // round footprints
    void UpdateObstacle(TPathObstacle& O);
    void RemoveObstacle(TPathObstacle& O);
    void IncludeObstacleRegion(const TA2x2i& R);  // (x0, y0), (x1, y1) in cells
    void DilateObstacles() override;
    int32_t ObstRgns() const { return int32_t(ObstRgn.size()); }

    // -- Characters: the kernel around a cell; S2 with every weight halved (lying bodies) --
    void InsertCharacterS1(const TA2i& Cell);
    void RemCharacterS1(const TA2i& Cell);
    void InsertCharacterS2(const TA2i& Cell);
    void RemCharacterS2(const TA2i& Cell);

    // -- Queries --
    // A* from Start to End; Keys gets the pruned path as (x, z) cell centres. A start within 10
    // cells of the grid edge leaves Keys untouched; no path at all empties it.
    void PlotPath(const TA3f& Start, const TA3f& End, std::vector<TA2f>& Keys) override;
    bool CheckPath(const TA2i& St, const TA2i& En) const;      // grid cells; true = blocked
    bool AdjustMoveVector(const TA3f& Start, TA3f& End) override;
    bool AdjustPos(TA3f& Position) override;
    void FindFreePos(const TA3f& Start, TA3f& NewPos);
    float PositionCost(const TA3f& Position) override;
    void DebugRender() override;                  // through DebugQuadProc, when set

    // -- Cells --
    TA2i CellOf(const TA3f& P) const;             // column, row of a world point
    bool InGrid(const TA2i& C) const { return C[0] >= 0 && C[1] >= 0 && C[0] < GrdSz[0] && C[1] < GrdSz[1]; }
    int32_t Index(const TA2i& C) const { return C[1] * GrdSz[0] + C[0]; }
    TA2f CellCentre(const TA2i& C) const;         // world (x, z)
    bool PlanBlocked(int32_t I) const { return EnvBase[size_t(I)] > PlanBlockEnv || ObstclDil[size_t(I)] > PlanBlockObstacle; }
    bool SightBlocked(int32_t I) const;
    int32_t MoveCost(int32_t I) const { return EnvBase[size_t(I)] + ObstclDil[size_t(I)]; }

    // The linear open list (scanned from the newest node) or the indexed heap; both pick
    // the same node (smallest estimate, newest on ties), the heap in O(log n).
    bool LinearOpenList = false;
    int32_t LastNewNodes = 0;          // new nodes the last plan opened (tests, benchmarks)

    // -- Grids (sized GrdSz; row-major, y is the world z axis) --
    TA2i GrdSz{};
    float GrdScl = PathCellSize;
    std::vector<uint8_t> EnvBaseI;     // raw level grid: 0 = free
    std::vector<uint8_t> EnvBase;      // convolved level cost 0..255
    // Moving-obstacle weights. Sixteen bits, so that many points in one cell add up instead of
    // wrapping round to a cell that looks free; the dilated planes stay bytes (clamped at 255).
    std::vector<uint16_t> ObstclBas;
    std::vector<uint8_t> ObstclTmp, ObstclDil;
    // Character occupancy. Sixteen bits for the same reason: eight characters on one cell add 256.
    std::vector<uint16_t> CstGrid;
    std::vector<TA2x2i> ObstRgn;       // dirty regions waiting for dilation

    // Debug drawing: one quad per cell with a dilated obstacle (sector-space corners, alpha).
    static inline void (*DebugQuadProc)(const TA3f& Lo, const TA3f& Hi, float Alpha) = nullptr;

protected:
    bool Plain = true;                 // false for the dummy

private:
    TA2i SectorGridSize() const;       // 20 path cells per level cell of the owner's extent
    void Plot(const TA3f& Start, const TA3f& End, std::vector<TA2f>& Keys);
    void MoveObstaclePoints(std::span<const TA2f> Points, std::span<TA2w> Recorded,
                            int32_t NewWeight, int32_t OldWeight, int32_t Mode);
    void AddKernel(const TA2i& Cell, int32_t Sign, int32_t Shift);
    std::vector<TA2f> FootprintPoints(const TPathObstacle& O) const;

    // The planning table, 256 x 256 nodes, made on the first plan (a path finder's own, so
    // path finders of different levels may plan on different threads).
    std::vector<TPathNode> Plan;
    uint32_t PlanStamp = 0;            // the stamp of the last plan's nodes
    // True from a reset until the path finder next writes a grid (a build, an obstacle, a
    // character, a dilation).
    bool GridsFresh = false;
};

// ====================================================================================================
// TDummyPathFinder: the path finder of scenes without a grid level: open ground. No grids; a path
// is the straight way, and nothing is corrected.
// ====================================================================================================
class TDummyPathFinder : public TPathFinder {
public:
    TDummyPathFinder();
    using TPathFinder::InsertObstacle;     // round footprints: no grids, so nothing happens
    using TPathFinder::UpdateObstacle;
    void AssignSector(TSector* S) override { OwnerSect = S; }
    void* GetGridEnvStruct() override { return nullptr; }
    void InitStep() override {}
    void InsertObstacle(P3DNode) override {}
    void UpdateObstacle(P3DNode) override {}
    void UpdateObstacle_NW(P3DNode, int32_t) override {}
    void DilateObstacles() override {}
    // Open ground: the straight way.
    void PlotPath(const TA3f& Start, const TA3f& End, std::vector<TA2f>& Keys) override {
        Keys = {{Start[0], Start[2]}, {End[0], End[2]}};
    }
    bool AdjustMoveVector(const TA3f&, TA3f&) override { return false; }
    bool AdjustPos(TA3f&) override { return false; }
    float PositionCost(const TA3f&) override { return 0.0f; }
    void DebugRender() override {}
};

// -- Module --------------------------------------------------------------------------------------
// True when P lies less than 70 units from the segment A + 400 t D, t in (0, 1].
bool PointNearPathSegment(const TA2f& A, const TA2f& D, const TA2f& P);
// The path finder of the sector's scene (or of the sector itself), else the dummy.
TAbstractPathFinder* GetScenePathFinder(TSector* Sector);
// Makes it the current path finder of this thread (the simulation's per-sector-step hook).
void SelectScenePathFinder(TSector* Sector);
TAbstractPathFinder* CurrentPathFinder();
TDummyPathFinder& DummyPathFinder();
