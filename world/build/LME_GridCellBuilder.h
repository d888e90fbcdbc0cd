// The cell builder: turns one present cell of a grid level into scene nodes - instances of the
// tile-set pieces on its sides and corners (full walls, half walls, doors, corner pieces), its
// special tile or the children of its centre floor piece, one merged floor mesh "+Floor" and, in
// game mode, one merged ceiling mesh "+Ceiling" - and collects the cell's roof and back parts for
// the roofs of its room.
//
// A piece is authored for side 0 or corner 0; it is placed on side or corner k by the quarter
// turn Q(k) about y (rows (cos a, 0, -sin a), (0, 1, 0), (sin a, 0, cos a), a = k pi / 2) and the
// cell centre. Instances take Q(k) and the centre as their matrix; parts to be merged take Q(k)
// alone (the merged mesh sits at the centre).
//
// Ownership: the nodes made are handed to the caller (Nodes); pieces belong to their tile sets,
// which a build may change (floor pieces take their floor set's material). A builder keeps the
// merged meshes it made as patterns for later cells: the pieces must live while it builds.
// Threads: main thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "world/grid/LME_GridSets.h"
#include "world/rooms/LME_GridEnvs.h"

class TMesh;
class TTerrainFactory;

// Q(k) with the translation T.
TA4x3f QuarterTurn(int32_t K, const TA3f& T = {0, 0, 0});

class TGridCellBuilder {
public:
    // Terrain cells take their floor from Terrain (none without it).
    TGridCellBuilder(const TResolvedSets& Sets, bool GameMode, std::vector<OwnedNode>& Nodes,
                     const TTerrainFactory* Terrain = nullptr)
        : Sets(Sets), GameMode(GameMode), Nodes(Nodes), Terrain(Terrain) {}

    // Builds the cell whose centre is Centre from its structure, tile and variant words; false
    // (nothing made) when the cell names no wall set or no floor set, or a set the level lacks.
    bool BuildCell(const TA3f& Centre, uint32_t Se, uint32_t St, uint32_t Sv);

    // The parts of the cell built last (a cell yields at most 13 floor, 13 roof and 12 back parts).
    std::vector<TFloorPart> FlrPrt, RofPrt, BakPrt;

private:
    // A new instance of Piece with its children, finding its floor, roof and back children.
    OwnedNode InstanceElement(T3DNode& Piece);
    void PlaceElement(const TA3f& Centre, int32_t K, const TStructElSet& Set, uint32_t Variant, bool Corner);
    void PlaceHalfWall(const TA3f& Centre, int32_t K, uint32_t Variant, bool Left);
    // Side or corner K by its code: the open floor and ceiling parts, or the pieces the code names.
    void PlaceEdge(const TA3f& Centre, int32_t K, bool Corner, uint32_t Code, uint32_t Variant, bool TerrainCell);
    // The floor (when Floor) and, in game mode, the ceiling piece of a part slot, turned for K.
    void AddOpenParts(int32_t K, int32_t Slot, bool Floor);
    void AddPart(std::vector<TFloorPart>& List, T3DNode* Piece, int32_t K);
    void MergeFloor(const TA3f& Centre);
    void MergeCeiling(const TA3f& Centre);
    // A copy of a merged mesh at Centre joins Nodes (nothing for a null pattern).
    void PlaceMerge(TMesh* Pattern, const TA3f& Centre);

    const TResolvedSets& Sets;
    bool GameMode;
    std::vector<OwnedNode>& Nodes;
    const TTerrainFactory* Terrain;
    TGEWallSet* WS = nullptr;
    TGEFloorSet* FS = nullptr;
    T3DNode* FloorEl = nullptr;
    T3DNode* RoofEl = nullptr;
    T3DNode* BackEl = nullptr;
    // The merged floors and ceilings made so far, at the origin, by their parts: most cells of a
    // level repeat a few part lists, and a merge with its compaction costs far more than a copy.
    // Each cell gets a copy of its own. Null: the parts made no mesh.
    std::unordered_map<std::string, std::unique_ptr<TMesh>> Merged;
};

// The floor's texture projected from above: each position gets its own mapping entry, one texture
// repeat per cell (u = x / 600 + 0.5, v = 0.5 - z / 600). The mesh must be in corner form.
void ProjectFloorMapping(TMesh& Mesh);
// Every part of Piece whose material's name starts with "+" takes Material (the piece itself
// changes: later instances and merges see it).
void SetPlusMaterials(T3DNode& Piece, TMaterial* Material);
