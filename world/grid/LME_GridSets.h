// The tile sets of grid levels: the element records a set is sorted into, the process-wide
// registry of wall and floor sets by name, and a level's own set tables (the level's 4-bit set
// indices mapped to registry entries).
//
// A tile set is a content file of ready-made pieces (walls, doors, corners, floors, ceilings,
// whole-cell special tiles). Sets are named by 16-byte names, compared without letter case; the
// registry only ever appends, and a set loaded once stays loaded, shared by every level naming it.
// Filling a set's elements is the tile-set loader's job (world/tiles); the registry decides which
// sets still need it.
//
// Ownership: a set owns the pieces it loaded (the masters every level instances); element slots
// borrow them. The registry owns its sets; a level's tables hold indices, the builder's resolved
// tables borrow sets.
// Threads: main thread (levels are read and built there).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/names/LM_Names.h"
#include "scene/nodes/LM_SceneNodes.h"

struct TMaterial;
using OwnedNode = std::unique_ptr<T3DNode>;

// One slot of an element set: the piece for rotations 0 and 1 (Fr) and, when there is one, the
// back variant used for rotations 2 and 3 (Bk); the walkability mask sampled from the piece (wall
// sets; 0 walkable, 255 blocked, row-major); for special tiles the kind shifted left by 16.
struct TStructElement {
    P3DNode Fr = nullptr;
    P3DNode Bk = nullptr;
    std::vector<uint8_t> PM;
    uint32_t Flags = 0;
};

// Slots by index; a piece with a higher index grows the set, leaving empty slots between.
struct TStructElSet {
    int32_t count() const { return int32_t(El.size()); }
    TStructElement& Grow(int32_t Slot) {
        if (Slot >= count()) El.resize(size_t(Slot) + 1);
        return El[size_t(Slot)];
    }
    const TStructElement* At(int32_t Slot) const { return Slot >= 0 && Slot < count() ? &El[size_t(Slot)] : nullptr; }
    std::vector<TStructElement> El;
};

enum : uint32_t {
    TS_Loaded = 0x1,                   // the elements are filled (or the set was settled otherwise)
    TS_Terrain = 0x7E00,               // all set: a floor set whose floors come from the terrain
};

// Fixed slots of the floor set's FlPrt and the wall set's ClPrt.
enum : int32_t { PS_Centre = 0, PS_LeftHalf = 1, PS_RightHalf = 2, PS_Strip = 3, PS_Corner = 4 };

struct TGEWallSet {
    CStr WSName{};
    uint32_t TSFlags = 0;
    TStructElSet WlCnt, WlDor, WlLft, WlRgt;   // full walls, doors, left and right half walls
    TStructElSet CrLft, CrRgt, CrInr, CrOtr;   // corners: left, right, inner, outer
    TStructElSet ClPrt;                        // ceiling pieces by fixed slot
    TStructElSet BWPrt;                        // back-wall pieces (no loader fills them)
    TStructElSet FlTil;                        // special tiles
    std::vector<OwnedNode> Pieces;             // every node the set's file held (owned)
};

struct TGEFloorSet {
    CStr FSName{};
    uint32_t TSFlags = 0;
    TStructElSet FlPrt;                        // floor pieces by fixed slot
    TStructElSet FlCnt;                        // centre pieces by variant
    TMaterial* FloorMat = nullptr;             // the set's floor material (a piece's; borrowed)
    std::vector<OwnedNode> Pieces;
    bool IsTerrain() const { return (TSFlags & TS_Terrain) == TS_Terrain; }
};

// The FlTil slot a special tile of Kind and Variant takes: the (Variant+1)-th slot of that kind, else
// the last of it, else slot 0.
int32_t SpecialTileSlot(const TGEWallSet& Set, uint32_t Kind, uint32_t Variant);

// A level's set tables: for each level-local index (the tile word's 4-bit fields) the index of the
// set in the registry.
struct TLevelSets {
    std::vector<int32_t> WallSet, FloorSet;
};

// Fills a set's elements from its tile-set file (world/tiles supplies the real ones).
struct TTileSetLoader {
    std::function<void(TGEWallSet&)> LoadWallSet;
    std::function<void(TGEFloorSet&)> LoadFloorSet;
};

class TGridSetRegistry {
public:
    // The index of the first set whose name equals Name without regard to letter case (all 16
    // bytes); a new set, elements not loaded, when there is none.
    int32_t AddWallSet(const CStr& Name);
    int32_t AddFloorSet(const CStr& Name);
    // The name of a registry set; an empty name for an index that names none.
    CStr GetWallSetName(int32_t Index) const;
    CStr GetFloorSetName(int32_t Index) const;
    // Completes every set not loaded yet, in registry order, wall sets first. A floor set named
    // exactly "Terrain" (letter case counts) is settled as the terrain set without loading.
    void LoadGridEnvSets(const TTileSetLoader& Loader);

    TGEWallSet* WallSet(int32_t I) const { return I >= 0 && I < WallGSets() ? WallGSet[size_t(I)].get() : nullptr; }
    TGEFloorSet* FloorSet(int32_t I) const { return I >= 0 && I < FloorGSets() ? FloorGSet[size_t(I)].get() : nullptr; }
    int32_t WallGSets() const { return int32_t(WallGSet.size()); }
    int32_t FloorGSets() const { return int32_t(FloorGSet.size()); }

    std::vector<std::unique_ptr<TGEWallSet>> WallGSet;
    std::vector<std::unique_ptr<TGEFloorSet>> FloorGSet;
};

// A level's tables resolved to sets: entry i is the set the level's index i names (null where the
// table names no registry set). Cells naming an index past the table get no set either.
struct TResolvedSets {
    void Configure(const TGridSetRegistry& Registry, const TLevelSets& Level);
    TGEWallSet* Wall(uint32_t Local) const { return Local < CurWS.size() ? CurWS[Local] : nullptr; }
    TGEFloorSet* Floor(uint32_t Local) const { return Local < CurFS.size() ? CurFS[Local] : nullptr; }
    std::vector<TGEWallSet*> CurWS;
    std::vector<TGEFloorSet*> CurFS;
};
