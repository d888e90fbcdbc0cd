// Morphing: a base mesh deformed by a weighted sum of morph targets (per target one position delta
// per base vertex and one delta per pivot), and output meshes (clothing, hair) bound to the base's
// faces that follow the interpolated deltas.
//
// A controller is made from a base mesh and target meshes (SetMesh, AddMorphTarget, SortMorphTgts)
// or from the morph block a body mesh carries in its content file (MorphData). It owns copies of
// every array it works on, so a block that is later released or replaced never leaves it dangling;
// MorphData keeps the block it was made from.
//
// Stored morph block (the whole content chunk, little-endian):
//    0  4  tag MorphTag             4  4  size of what follows
//    8  4  pivot count P           12  P x 12 base pivots, then V x 12 base positions (V = stream 0)
//    .  4  target count M           .  M x (P x 12 pivot deltas, V x 12 vertex deltas)
// A block is taken only when its size is exactly what P, V and M give.
//
// Output morph block of a mesh master, built once by BuildMorphData and kept in the master's
// ExtData (a TMorphOutput, freed with the node; never written to files):
//    0  4  tag MorphTag             4  4  size of the whole block
//    8  12 the mesh's world translation when built
//   20  V' x 12 its undeformed positions (V' = entries of its stream 0)
//    .  4  target count M           .  M x (12 pivot delta, V' x 12 vertex deltas in its own axes)
// which is (M + 1) x 12 x (V' + 1) + 12 bytes. Applying weights through it is a copy plus one
// multiply-add per vertex and weighted target.
//
// Pivots: a morph mesh's children whose names begin with two decimal digits; child "nn" gives pivot
// nn - 1 at the translation of its LclMat; pivots no child names are (0, 0, 0).
//
// Threads: main thread only (RefreshMorphedMesh writes GL buffers: the context must be current).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "scene/nodes/LM_SceneNodes.h"

class TMesh;
class TScene;

constexpr uint32_t MorphTag = 0xEDC0C589;

struct TMorphTarget {
    float Amount = 0;                 // the weight
    float SAmount = 0;                // where Amount is parked while output data is built
    TMesh* TgtMesh = nullptr;         // borrowed; null for targets from a stored block
    std::vector<TA3f> VrtDelta;       // V entries: target position - base position
    std::vector<TA3f> MPivots;        // P entries: pivot deltas (absolute until SortMorphTgts)
};

// Binding of one output vertex to a base face: barycentric weights of the face's three corners.
struct TMorphPoint {
    int32_t fci = 0;
    TA3f bc{};
    TA3f OrgPt{};
};

// The output block of a mesh master (layout above).
class TMorphOutput final : public TNodeExt {
public:
    std::vector<uint8_t> Block;
};
// Bytes of an output block for Targets targets and Verts vertices.
uint64_t MorphOutputSize(int32_t Targets, int32_t Verts);

class TMorphController {
public:
    TMorphController() = default;
    ~TMorphController();              // CurrentMorphController forgets it
    TMorphController(const TMorphController&) = delete;
    TMorphController& operator=(const TMorphController&) = delete;

    // -- Building --
    void SetMesh(TMesh& Base);        // base; V; a copy of its positions; OpDelta zeroed
    // Adds a target after matching its vertex order to the base's. False (not added) when its
    // stream 0 has another number of entries than the base's.
    bool AddMorphTarget(TMesh& Target);
    // Pivots from the meshes' children, targets ordered by the number in name characters 2 and 3,
    // pivots made relative to the base's; with more than 9 targets, 6..9 relative to target 5.
    void SortMorphTgts();

    // -- Applying --
    // Sums every target's deltas by its Amount into OpDelta; moves the output mesh when one is set,
    // else the base mesh (positions := base + deltas).
    void ApplyMorph();
    // Binds an output mesh: each vertex to the nearest base face within 30 units (world space);
    // vertices farther away are bound to nothing and never move.
    void SetOutput(TMesh& Output);
    int32_t FindPivotMorph(const TA3f& WorldPos) const;   // nearest base pivot; -1 when none

    // -- Output blocks (each works on the mesh's group master) --
    // Binds the master (SetOutput) and stores its output block once; a master that has one keeps
    // it. The Amounts are parked meanwhile and restored on every way out.
    void BuildMorphData(TMesh& Mesh);
    // Positions := the stored ones plus each target's stored deltas times its Amount (targets below
    // 1e-8 in magnitude skipped); world translation := the stored one plus the pivot deltas times
    // the Amounts. A master without a block is left alone; a block that no longer fits the mesh
    // (its vertex count changed) is refused and reported.
    void ApplyMorphData(TMesh& Mesh);
    // Positions and world translation back to what the block stored.
    void ResetMorphs(TMesh& Mesh);

    int32_t Morphs() const { return int32_t(Morph.size()); }

    TMesh* Mesh = nullptr;            // base (borrowed)
    int32_t Verts = 0;                // V
    std::vector<TA3f> Vert;           // base positions
    std::vector<TMorphTarget> Morph;
    TMesh* OPMesh = nullptr;          // output mesh (borrowed); null = the base is deformed
    std::vector<TMorphPoint> MorphPt; // per vertex of the output mesh
    std::vector<TA3f> OpDelta;        // V summed deltas of the last apply
    int32_t Pivots = 0;               // P
    std::vector<TA3f> BasePivots;
    TA3f PivotMorph{};
    std::shared_ptr<void> MorphData;  // the stored block the controller was made from
    // Target meshes BuildMorphControllerFromScene took out of their scene (owned from then on).
    std::vector<std::unique_ptr<T3DNode>> OwnedTgt;

private:
    TA3f BlendDelta(const std::vector<TA3f>& Deltas, const TMorphPoint& P) const;
    // Blended deltas of output vertex P minus PivotMorph, in the axes of W.
    TA3f OutputDelta(const std::vector<TA3f>& Deltas, const TMorphPoint& P, const TA4x3f& W) const;
};

// The unit's state in one record: tests reset it with ResetMorphingState(). Main thread.
struct TMorphingState {
    // The controller made last by BuildMorphControllerFromScene or CreateMorphController (borrowed:
    // its owner is whoever asked for it; null once that controller is gone).
    TMorphController* CurrentMorphController = nullptr;
};
TMorphingState& MorphingState();
void ResetMorphingState();

// From a scene whose meshes are named with byte $A7 and two digits: the first direct mesh child
// numbered 00 is the base, every other numbered above 00 becomes a target and leaves the scene (the
// controller owns it from then on). The base's first name byte becomes '/' so it is not taken for a
// morph mesh again. Null, the scene untouched, without a base.
std::unique_ptr<TMorphController> BuildMorphControllerFromScene(TScene& Scene);

// Checks a stored block against a base of V vertices; Problem says what is wrong. P and M out.
bool ValidateMorphBlock(std::span<const uint8_t> Block, int32_t V, int32_t& P, int32_t& M, std::string* Problem);
// From a mesh's stored block; null when it has none, when the tag is another, or when the block's
// size does not fit its counts (reported, naming the mesh).
std::unique_ptr<TMorphController> CreateMorphController(TMesh& Mesh);
// Pivots of a morph mesh (from its children named with two digits).
std::vector<TA3f> GetMeshPivots(const T3DNode& Mesh);
// Reorders Target's vertices so that vertex i corresponds to base vertex i, matching faces in
// texture space and flood-filling over shared vertices. Returns the number of matched faces.
int32_t MatchMorphTarget(const TMesh& Base, TMesh& Target);
// Positions changed: face planes and kd-tree; on a compiled mesh also the vertex normals and the
// drawn parts' positions, normals and tangents in their vertex stores (GL buffers mapped and
// written); bounds; ValidateID := 1.
void RefreshMorphedMesh(TMesh& Mesh);
