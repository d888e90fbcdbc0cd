// Mesh tools: operations that reshape the multi-index data of a TMesh between loading and drawing.
// They make an instance an independent mesh, switch the vertex maps between their two forms (per
// face corner while a mesh is being worked on, OF_CornerMaps set; per compact vertex for drawing),
// merge equal vertex values and compact the streams, build the runs of face corners that use each
// position (FGrp with VFRef and NFRef), build the compact render vertices (corners split by
// smoothing, normal, part, every channel a part's material needs, and tangent direction and
// handedness), and reorder each part's faces for the post-transform vertex cache.
//
// Ownership: the mesh's shared blocks are never written in place, since an instance may still hold
// them: every operation works on copies and gives the mesh new blocks when it is done. An operation
// that finds an index outside the data it names reports once through the message sink and leaves the
// mesh as it was. Parts (TSubObject) are written directly: give an instance its own first with
// MakeMeshUnique.
//
// Threads: main thread. InitVertexCacheScores may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "scene/meshes/LM_Mesh.h"

// ====================================================================================================
// Records
// ====================================================================================================

// One entry of a reference table. A table for a stream of E entries starts with E heads (entry v is
// the head of value v's ring) followed by overflow entries; the references to one value form a
// circular list from its head back to it.
struct TTriRef {
    int32_t Link = 0;     // 1-based index of the next entry of the same ring; 0 = entry unused
    int32_t Face = 0;
    int32_t Corner = 0;   // 0 to 2
    bool Used = false;    // set on a ring's head
};

// A partition of FGrp into groups: group g covers FGrp[Rng of g] to FGrp[Rng of g + 1] - 1; a final
// entry only closes the last group. While compact vertices are built, ID is the bit of the group's part.
struct TIDRng {
    uint32_t ID = 0;
    int32_t Rng = 0;
};
using TAIDRng = std::vector<TIDRng>;

// Forsyth's score tables. Valence[n] is the score of a vertex with n faces left (0 for none);
// Position[p] the bonus of cache position p (0.75 for the last triangle's three, nothing from 32 on).
struct TVertexCacheScores {
    std::array<float, 33> Valence{};
    std::array<float, 35> Position{};
};
// Filled on the first call; thread-safe.
const TVertexCacheScores& InitVertexCacheScores();

// -- Map flags of the tools ------------------------------------------------------------------------
enum : uint32_t {
    VM_Dependent = 0x4000000,         // MapFlg: the stream follows the renumbering of its map's master
    OF_SmoothKeyOrder = 0x4000000,    // ObjFlag: faces of a part end sorted by their smoothing word
    OF_KeepFaceOrder = 0x8000000,     // ObjFlag: BuildCompactVertices never reorders for the cache
};

// ====================================================================================================
// Whole-mesh operations
// ====================================================================================================

// -- Instances and forms --
// An instance becomes an independent copy of its master (its own parts, blocks and bounds) and
// leaves the master's group. Anything else is left alone.
void MakeMeshUnique(TMesh& Mesh);
// Releases a compiled mesh's compiled state, then rewrites every map per face corner, drops FcInd
// and sets OF_CornerMaps. A mesh already in corner form only loses its compiled state.
void ExpandVertexMaps(TMesh& Mesh);
// An instance: InstanceDisable and nothing else. A master: FreeCollision drops the collision faces
// and any kd-tree (queries back to brute force); FreeNormals drops the first normal stream; every
// part's GL data is freed and OF_Compiled and OF_Precompiled are cleared.
void DecompileMesh(TMesh& Mesh, bool FreeCollision, bool FreeNormals);
// Swaps corners 0 and 2 of every face in every map (corner form).
void FlipMeshFaces(TMesh& Mesh);

// -- Vertex values (corner form) --
// Compacts every master stream, and with Merge first joins its equal values (only two- and
// three-float streams, and not those computed at run time); dependent streams follow. Rebuilds
// FGrp and VFRef from the positions.
void OptimiseMeshVertices(TMesh& Mesh, bool Merge);
// The same, with skin weights of merged positions combined before the weights are renumbered.
void OptimiseSkinMeshVertices(TMesh& Mesh, bool Merge);

// -- Corner runs and compact vertices --
// FGrp: for each stream-0 entry the corners of its ring (after the head, ending with it); VFRef:
// the start of each entry's run, one more than the entries.
void BuildFaceGroups(TMesh& Mesh, std::span<const TTriRef> Refs);
void RebuildFaceGroups(TMesh& Mesh);   // rings of map 0, then BuildFaceGroups
// From corner form: CmpVrts, FcInd, the maps per compact vertex, the parts' VRng, the normal map
// (when normals are split by smoothing groups or a normal map) and OF_CornerMaps cleared. With
// Reorder (and no OF_KeepFaceOrder) the faces are then ordered for the vertex cache.
void BuildCompactVertices(TMesh& Mesh, bool Reorder);
// Splits the groups of the parts in Mask (bit 1 << part) so that corners of one group have faces of
// the same handedness in (u, v) and tangents less than 90 degrees apart. Other groups are copied.
// Faces without (u, v) area get a zero tangent, never share a vertex, and are reported once as
// degenerate. Returns the high index of Out; -1 (reported) without a mapping stream.
int32_t SplitTangents(TMesh& Mesh, const TAIDRng& Groups, TAIDRng& Out, uint32_t Mask);
// Forsyth's vertex-cache order with a 32-entry LRU cache, part by part. Ranges gives per compact
// vertex its first and last FGrp entry. Applies the order to FcInd, FGrp, FcFlag, SmoothGrp,
// FaceID, MatID and SmoothFace, then numbers compact vertices by first use.
void OptimiseVertexCacheOrder(TMesh& Mesh, std::span<const TA2i> Ranges);

// ====================================================================================================
// Building blocks (the whole-mesh operations are made of these)
// ====================================================================================================

// -- Reference rings --
// Rings of a corner-form map over Count values into Refs (Count + 3 x (Faces + 1) entries). False,
// reported, Refs untouched, when the mesh is not in corner form or a corner's value is not below Count.
bool BuildMappingTriRef(const TMesh& Mesh, const TVertexMapping& Map, int32_t Count, std::vector<TTriRef>& Refs);
// The same for a map per compact vertex (value of a corner: SrcInd[FcInd[f][c]]).
bool BuildMappingTriRefI(const TMesh& Mesh, const TVertexMapping& Map, int32_t Count, std::vector<TTriRef>& Refs);

// -- Values --
// Sorts Ind ascending by Key[Ind[i]] (quicksort, middle pivot; not stable).
void SortIndicesByKey(std::vector<int32_t>& Ind, std::span<const float> Key);
// Joins the rings of equal values: two floats closer than 1e-9 squared, three floats closer than
// 1e-4 squared. Remap (null or one per entry) gets, for each value joined into another, that
// other's index. Streams of other forms are left alone. Peers (the other streams numbered by the same
// map, as many entries each) must hold equal bytes too for two entries to join.
void MergeEqualValues(const TVertexData& Stream, std::vector<TTriRef>& Refs, std::vector<int32_t>* Remap,
                      std::span<const TVertexData* const> Peers = {});
// Drops the entries that head no ring, renumbers the rest in order (new data block), writes the new
// numbers into Map's corners, and gives Remap (old to new, -1 dropped). Stream and Map must be the
// caller's own copies. False, reported, nothing changed, when Refs does not fit them.
bool CompactVertexData(const TMesh& Mesh, TVertexData& Stream, TVertexMapping& Map, std::span<const TTriRef> Refs,
                       std::vector<int32_t>& Remap);
// CompactVertexData of stream 0 through map 0 that also rebuilds FGrp and VFRef.
bool CompactPositions(TMesh& Mesh, std::span<const TTriRef> Refs, std::vector<int32_t>& Remap);
// Moves entry i to Remap[i] (when >= 0) into a new block of NewCount entries.
bool RemapDependentData(TVertexData& Stream, std::span<const int32_t> Remap, int32_t NewCount);
// For each entry i merged into h (MergeRemap[i] = h >= 0): unless h uses four bones already, i's
// bones h lacks are added until four are used, and h's k bones each weigh 1/k. New data block.
bool MergeSkinWeights(TVertexData& Stream, std::span<const int32_t> MergeRemap);

// -- Faces --
// Sorts Faces ascending by Key[face] (quicksort, middle pivot; not stable).
void SortFacesByKey(std::span<int32_t> Faces, std::span<const uint32_t> Key);
