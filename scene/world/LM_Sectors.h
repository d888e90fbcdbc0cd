// Sectors: regions of a scene with their own coordinate frame and their own lists (geometry, light
// sources, the light aliases through which lights reach them, voxel lights, trigger zones, one
// traversal list per material for drawing, portals, view volumes and, for grid-built levels, the
// light grid). The scene is sector 0. Each frame the scene's validation calls the per-frame steps
// declared here: transforms, own lights, the two content-change passes and the visibility and
// lighting of every geometry (Validate for visible sectors, Validate_I for the others).
//
// Ownership: a sector owns its children (as every node), its light aliases, its view volumes
// (except the scene's, which belong to the 3D views), its shadow view volume and its grids. The
// Geometry, OwnLight, VoxLgt, TrgrZone and Neighbour lists borrow nodes and sectors.
//
// Threads: main thread only, during the scene's validation and content loading.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "scene/meshes/LM_Intersection.h"
#include "scene/world/LM_Lights.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"

class TScene;
class TSector;
class TAbstractPathFinder;

// -- ValidateFlag bits ----------------------------------------------------------------------------
enum : uint32_t {
    VF_ContentRemoved = 0x300000,      // content left the sector (both bits always together)
    VF_AliasesAdded = 0x400000,
    VF_GeometryAdded = 0x800000,
    VF_ContentChange1 = 0x700000,      // any of these runs ProcessContentChange1
};

// -- VisBits of geometry beyond the view-volume bits ----------------------------------------------
enum : uint32_t {
    VB_Scissored = 0x40000000,         // drawn clipped to the sector's portal scissor
    VB_Fading = 0x20000000,            // drawn as fading
    VB_Invisible = 0x80000000,         // kept by invisible sectors
    VB_ViewMask = 0x0FFFFFFF,          // bits 0-27: view volumes
};

// One portal: the plane (viewer side where P . n - d > 0), its four corners, the sector beyond.
struct TPortalCon {
    TA4f PortalPln{};
    std::array<TA3f, 4> PortalPts{};
    TSector* ConSect = nullptr;        // borrowed
    TA2i GridPos{};                    // the grid cells on either side
    uint32_t PrtlFlag = 0;             // 1 = the view reached through the portal this frame
};
using PPortalCon = TPortalCon*;

// Traversal list of one material in one sector: the parts drawn with it.
struct TMatRefListItem {
    TGeometry* Obj = nullptr;
    int32_t SO = 0;                    // index of the part
};
struct TMaterialRefList {
    std::vector<TMatRefListItem> Item;
    int32_t Items() const { return int32_t(Item.size()) - 1; }   // last index; -1 = empty
};

// -- Light grid -----------------------------------------------------------------------------------
inline constexpr float GridCellSize = 600.0f;
inline constexpr int32_t GridCellLights = 12;
inline constexpr int32_t GridMaxExtent = 256;      // cell positions are stored as bytes
struct TLightGridEntry {
    TLightSource* Lgt = nullptr;       // borrowed
    float Start = 0, End = 0;          // radians around the light; Start above 100 = every direction
};
struct TLightGridCell {
    int32_t Count = 0;
    std::array<TLightGridEntry, GridCellLights> ALgt{};
};

// The 3D view projects a sector-space point to view pixels (x right, y down); set by the renderer.
// Unset, portal scissors keep their last rectangle.
extern bool (*ProjectViewPointProc)(const TA3f& P, TA2f& Pixel);

// ====================================================================================================
// TSector (kind $11)
// ====================================================================================================
class TSector : public T3DNode {
public:
    TSector();                         // kind $11, VisMode 1, Sector := itself
    ~TSector() override;

    // -- Content --
    // Adds a free node as the last child while the scene's simulation may run: its thread changes
    // the child list too (a hand giving an item back hangs the item here), so under its node lock.
    P3DNode AddChildUnderSimLock(std::unique_ptr<T3DNode> Node);
    // Registers each node and its subtree (ignored by the world sector), then OnAppendSectNodes.
    void AppendNodes(std::span<const P3DNode> Nodes);
    void AppendNode(P3DNode Node);     // one node, then its children
    void AddGeometryTraversal(TGeometry& G);
    void RemoveGeometryTraversal(TGeometry& G);
    void RemoveGeometry(TGeometry& G); // traversal items, and its occluder entries
    // Node is about to be freed: it leaves every list of this sector and of its scene.
    void ForgetNode(T3DNode& Node);
    void ExpandLgtLst(TGeometry& G, int32_t Previous);   // grow G's light list to NewLights + 1
    TLightAlias* FindAlias(const TLightSource* Master) const;
    TLightAlias* AddAlias(TLightSource* Master);         // appended after NewLights, flagged changed
    int32_t NewGeometries() const { return int32_t(Geometry.size()) - 1; }
    int32_t NewLights() const { return int32_t(Light.size()) - 1; }

    // -- Per frame (called by the scene's validation) --
    // Brings the matrices of children out of date up to date; takes the simulation's locks itself
    // (the simulation thread changes the child list and reads the matrices).
    void ValidateTransforms();
    void ValidateOwnLights();
    void ProcessContentChange1();      // content left: aliases compacted, light lists remapped
    void ProcessContentChange2();      // geometry added: new light lists
    bool Validate();                   // visible sector; true when anything changed
    void Validate_I();                 // invisible sector

    // -- Portals, bounds, neighbours --
    bool PortalException(TGeometry& G);
    void GetPortalScissor();
    void UpdateVolume();
    void Disable();                    // leaves every neighbour's list; its own list is emptied
    void RemoveNeighbour(TSector* S);

    // -- Light grid (scene-wide; positions use this sector's GridExt) --
    // Sizes the grid; false (reported) when a side is not 1..256 cells (positions are bytes).
    bool SetGridSize(int32_t ExtX, int32_t ExtZ);
    void UpdateGridPos(T3DNode& Node);
    void GridAddLight(TLightSource& L);
    void GridPropagateLight(TLightSource& L);
    void GridCellAddLight(int32_t Cell, TLightSource& L, float Start, float End);
    void GridRemoveLight(TLightSource& L);
    bool GridLightReaches(const TLightSource& L, const TGeometry& G) const;

    // -- Fields --
    int32_t Geometries = -1;           // last geometry whose lighting is set up
    std::vector<TGeometry*> Geometry;  // set up first, then the newly appended
    std::vector<TLightSource*> OwnLight;
    int32_t OwnLights() const { return int32_t(OwnLight.size()); }
    int32_t Lights = -1;               // last alias in use by the geometry light lists
    std::vector<std::unique_ptr<TLightAlias>> Light;   // owned
    std::vector<TSector*> Neighbour;   // borrowed
    int32_t Neighbours() const { return int32_t(Neighbour.size()); }
    std::vector<TMaterialRefList> MatRef;   // by material handle
    uint32_t ValidateFlag = 0;         // VF_...
    TScene* Scene = nullptr;           // borrowed
    int32_t ViewVols = 0;              // view volumes in use this frame
    std::vector<std::unique_ptr<TConvexVol>> ViewVol;   // in the sector's frame
    int32_t CurView = 0;
    std::unique_ptr<TConvexVol> SdwVVol;
    float SdwRecRds = 0;
    TA2x3f SdwRecExt{};                // shadow-receiver box: centre, half extents
    void* TrnBlk = nullptr;            // terrain block (the environment's)
    std::vector<TPortalCon> Portal;
    int32_t Portals() const { return int32_t(Portal.size()); }
    std::vector<PPortalCon> ActPortal; // active portals this frame
    int32_t ActPortals() const { return int32_t(ActPortal.size()); }
    std::vector<TVoxelLight*> VoxLgt;
    std::vector<P3DNode> TrgrZone;     // plain nodes whose name starts with the byte $8E
    TA3f BaseCnt{}, BaseExt{};
    std::vector<uint32_t> WGrid;       // wall code per grid cell (the level builder fills it)
    std::vector<TLightGridCell> LGrid; // lights per grid cell
    TA2i GridExt{};                    // grid size in cells (x, z)
    std::vector<uint32_t> WGridV, WGridT;
    std::vector<uint8_t> VoxMap;
    TA3i VoxDim{};
    uint32_t VoxState = 0;
    uint32_t VisMode = 1;              // 0 never visible, 1 seen directly, 2 only through portals
    void* GridManager = nullptr;       // the environment's grid manager (borrowed)
    TAbstractPathFinder* PathFinder = nullptr;   // borrowed
    std::function<void(std::span<const P3DNode>)> OnAppendSectNodes;
    std::function<void()> OnRemoveSectNodes;
    std::function<bool(const TA3f&, const TA3f&)> LineOfSight;   // true by default
    std::function<void(T3DNode&)> OnNodeGridPosChanged;
    std::function<void(TLightSource&, int32_t)> OnLightInGridCell;
    CStr GETSName{};
    TA2x2i PtScis{};                   // portal scissor: x min, y min, x max, y max
    bool UseScissor = false;
    bool SdwVis = false;
    bool RecursionLock = false;        // guard of light propagation
    bool StructChange = false;

private:
    void AppendOne(P3DNode Node);
    void AppendLight(TLightSource& L);
    void AppendGeometry(TGeometry& G);
    void RefreshOwnLight(TLightSource& L);
    void LightGeometry(TGeometry& G, bool Mark);
    void RelightGeometry(TGeometry& G, std::span<TLightAlias* const> Changed, bool Mark);
    std::vector<TLightAlias*> TakeChangedAliases();
    void FadeGeometry(TGeometry& G);
    TLightGridCell* GridCell(int32_t Cell);
    bool HasStaleChild() const;        // a child whose matrices are out of date
    void UpdateStaleChildren();
};

// Shadow visibility: each entry of G's light chain with non-zero SdwVis ORs it into its alias's
// VisBits; stops at the first entry without.
void MarkShadowVisibility(TGeometry& G);

// Moves Node (with its subtree) into Sector, shifted by the difference of the two sector origins.
void MigrateNodeToSector(P3DNode Node, TSector& Sector);
// Cone light fall-off of the light grid.
float SpotFalloff(float Value, float Cut, float Exponent);
