// Tile sets: a tile set is a content file of the resource package whose top-level nodes are the
// pieces grid levels are assembled from, each authored once for side 0 (the -z edge) or corner 0
// and rotation 0 with the cell centre at its origin. This unit loads a set's file, sorts the pieces
// into the set's element sets by their names, prepares their geometry, and samples from each wall,
// corner and special-tile piece the walkability mask the path grid stamps.
//
// Piece names: "+", the set letter (F floor set; W walls, C corners, R ceilings, T special tiles
// in wall sets), the kind letter, "B" for a back variant (any other character: front), then two
// decimal digits, the slot. Children of a piece: "+F..." its floor part, "+R..." its ceiling
// part, "[..." its back geometry, "#..." a probe (used for the mask, then deleted).
//
// Ownership: a set owns the nodes its file held (its pieces); element slots borrow them.
// Threads: main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "world/grid/LME_GridSets.h"

class TDataLibrary;
class TMesh;
class TScene;

// -- Piece names ------------------------------------------------------------------------------
struct TPieceName {
    char Set = 0;                      // position 1
    char Kind = 0;                     // position 2
    bool Back = false;                 // position 3 is "B"
    int32_t Index = -1;                // positions 4-5 as a number 0..99; -1 when they are no digits
};
// The parts of a piece name; none for a name that does not start with "+".
std::optional<TPieceName> DecodePieceName(const CStr& Name);

// Where a piece goes: the element set and slot, and the slot's flags. None for a name that names
// no element set (an unlisted kind, or digits a slot needs that are no digits).
struct TWallPlace {
    TStructElSet TGEWallSet::*Set = nullptr;
    int32_t Slot = 0;
    uint32_t Flags = 0;
};
std::optional<TWallPlace> WallPiecePlace(const TPieceName& P);
struct TFloorPlace {
    TStructElSet TGEFloorSet::*Set = nullptr;
    int32_t Slot = 0;
};
std::optional<TFloorPlace> FloorPiecePlace(const TPieceName& P);

// -- Walkability masks ------------------------------------------------------------------------
// One byte per 30 x 30 sample (0 walkable, 255 blocked), entry = column + row x Width, laid out in
// the piece's own frame. Sample (j, i) lies at (X0 + 30 j, Z0 + 30 i).
struct TMaskShape {
    int32_t Width = 0, Height = 0;
    float X0 = 0, Z0 = 0;
    // Without a probe: rows below BlockedRows hold Pattern (255 where set), the rest are walkable.
    int32_t BlockedRows = 0;
    std::span<const uint8_t> Pattern;  // Width entries
};
// The shape of an element set's masks; null for sets that get none (ceilings, back walls).
const TMaskShape* MaskShapeOf(TStructElSet TGEWallSet::*Set);
// A mask sampled by rays straight down (from y 300, 400 long) against Probe, in the probe's own
// coordinates; the fixed pattern when Probe is null.
std::vector<uint8_t> SampleElementMask(const TMaskShape& Shape, TMesh* Probe);
// Masks for every slot with a front piece; a "#" probe is deleted once sampled.
void BuildElementMasks(TStructElSet& Set, const TMaskShape& Shape);

// -- Geometry preparation ---------------------------------------------------------------------
// Adds a vertex-colour stream (all white) when the mesh has none, and colours the corners of the
// faces of nearly invisible parts $60C0C0C0.
void MarkTransparentFaces(TMesh& Mesh);
// Compiles every master of the subtree not compiled yet; meshes get GeomFlag $10000 in place of
// bits $F0000 and shadow bias 0.99.
void CompileTileSetNodes(T3DNode& Node);

// -- Loading ----------------------------------------------------------------------------------
// Where tile-set files are read from; null: the resource package.
extern TDataLibrary* TileSetSource;
// The set's file (the name in lower case with ".lmc") read into Loading's materials: its
// top-level nodes, marked as run-time masters. Empty, reported ("Failed to load tile set."),
// when it cannot be read.
std::vector<OwnedNode> LoadTileSetScene(TScene& Loading, const CStr& Name);
// Fill a set from its file, or from the default set's file when its own cannot be read.
void LoadWallSetElements(TGEWallSet& Set, TScene& Loading);
void LoadFloorSetElements(TGEFloorSet& Set, TScene& Loading);
// The loader grid levels use, loading into Loading.
TTileSetLoader TileSetLoaderFor(TScene& Loading);

inline constexpr const char* DefaultWallSet = "GEWS_UWA01";
inline constexpr const char* DefaultFloorSet = "GEFS_UWA01";
