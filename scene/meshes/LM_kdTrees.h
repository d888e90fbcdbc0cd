// kd-trees of a mesh's collision faces: an axis-aligned binary partition built once in the mesh's
// own coordinates with a surface-area cost search, stored as a flat array of 8-byte cells, walked
// with explicit stacks. Binding a tree to a mesh (AssignMesh) re-points six of the mesh's seven query
// procedures at the tree, so every caller of RayIntProcC, SphereColProc, SphereSweepColProc and the
// others gets the accelerated form; at the leaves the tree runs the very face tests of the brute
// force (LM_FaceTests.h) and returns exactly what the brute-force routines would:
// - rays walk the cells front to back and keep the nearest hit, breaking ties by face index as the
//   brute force does (one-sided: the lower index; two-sided: the higher);
// - sphere and sweep queries gather the faces of every cell the sphere (or the swept sphere) can
//   reach, drop the repeats of faces that span cells, and run the face-list test once over them in
//   face order, so callbacks see each contact once and in the brute force's order.
// The cells are widened a little on every side (face bounds padded, traversal slack), so a contact
// on a split plane or a face edge is not lost to rounding. The one place this cannot reach: a ray
// grazing slivers that meet at one point, which the face test may take a little off a sliver's
// true shape; the tree then answers another face the ray meets, next to it.
// A callback that moves the sphere or lengthens the sweep is only tested against the faces the
// query gathered from the record as it was when the query began. The tree holds every face, while
// the brute-force rays walk only the parts' face ranges: a face outside every part is hit by the
// tree's rays alone, and ties go by face index (the parts' order when parts list faces in order).
//
// Ownership: the mesh (and its instances) hold the tree through PkdTree; the tree owns its cells and
// leaf lists, and holds a snapshot of the collision faces it was given. Threads: bound and built on
// the thread that loads the mesh, before the mesh reaches the simulation. Queries run from any
// thread at once: every query keeps its traversal stack on the caller's stack (the build's depth
// limit bounds it) and takes one snapshot of the faces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/meshes/LM_Mesh.h"

// One cell. Inner: bit 31 clear, bits 0-1 the split axis, bits 2-30 the byte distance from this cell
// to its pair of children (left below the split, right 8 bytes further); the second word is the
// split coordinate. Leaf: bit 31 set, bits 0-30 the face count; the second word is the index of its
// first face in PrimListMem.
struct TkdCell {
    uint32_t bits = 0;
    union {
        float SpltPt;
        uint32_t Item = 0;
    };
};
static_assert(sizeof(TkdCell) == 8);
using PkdCell = const TkdCell*;

// A pending cell and the interval of the ray or sweep parameter that lies in it.
struct TNodeStackEntry {
    PkdCell Node = nullptr;
    float RI0 = 0, RI1 = 0;
};

// The query records are the mesh's: the tree fills RDR itself and leaves Node, RI0 and Stack alone
// (its traversal state lives on the caller's stack).
using TkdRayData = TRayCastData;
using PkdRayData = PRayCastData;
using TkdSweepData = TSphereSweepData;
using PkdSweepData = PSphereSweepData;

// Deepest cell the build makes: a node that would go deeper stays a leaf (more than 512 faces
// meeting at one point would otherwise be split without end; the padding of the face bounds already
// stops that some levels above, so this is the backstop). Every traversal stack holds this many.
constexpr int32_t kdMaxDepth = 64;

// A traversal stack on the caller's stack. A traversal pushes at most one entry per level, so the
// build's depth limit keeps it from filling; should it fill all the same, the push is refused and
// reported once per run, and nothing is written past its end.
class TkdStack {
public:
    bool Push(const TNodeStackEntry& E) {
        if (Count == kdMaxDepth) return Refuse();
        Entry[Count++] = {E.Node, E.RI0, E.RI1};
        return true;
    }
    bool Pop(TNodeStackEntry& E) {
        if (Count == 0) return false;
        const TSlot& S = Entry[--Count];
        E = {S.Node, S.RI0, S.RI1};
        return true;
    }
    bool Empty() const { return Count == 0; }

private:
    static bool Refuse();             // reports the first refusal of the run; false
    struct TSlot {                    // no initialisers: a query does not pay for clearing it
        PkdCell Node;
        float RI0, RI1;
    };
    TSlot Entry[kdMaxDepth];
    int32_t Count = 0;
};

// Does the ray Org + Dir t (1e-8 <= t <= Limit) meet face F from behind? The back-face test of
// CastRayBF: the side and the parameter from the face's plane, the point inside the face (edges
// and corners included) by the watertight test of the front-face queries.
bool RayHitsBackFace(const TFace& F, const TA3f& Org, const TA3f& Dir, float Limit);

class TkdTree : public TkdTreeBase {
public:
    TkdTree() = default;
    ~TkdTree() override = default;

    // -- Binding and building --
    // Mesh := nMesh, its FkdTree := this tree, six of its procedures bound to the tree
    // (RayIntProcCT stays brute force). Needs its collision faces. The tree must be held by a
    // PkdTree (made with std::make_shared) so the mesh can share its ownership; one that is not is
    // reported and left unbound.
    virtual void AssignMesh(TMesh* nMesh);
    // Cells from the mesh's current collision faces. The root box is the mesh's bounds padded by
    // 0.01, grown to hold every face when the bounds are out of date.
    virtual void BuildTree();
    void UpdateBV();                  // root box from the mesh's bounds, padded by 0.01
    void SetThread(int32_t ThreadIdx);   // kept for callers; every query has its own stack

    // -- Queries (mesh space; any thread). Results as the brute force: face or -1 for the rays,
    // RI1 := t on a hit and unchanged on a miss. --
    int32_t CastRay(PkdRayData kdData);     // one-sided, nearest
    int32_t CastRay2S(PkdRayData kdData);   // two-sided, nearest
    int32_t CastRayFF(PkdRayData kdData);   // one-sided, nearest, no clip to the root box
    int32_t CastRayBF(PkdRayData kdData);   // some face met from behind, or -1; RI1 unchanged
    bool SphereIntersects(TSphere& sp, TSPColProc cProc);       // both sides
    bool SphereIntersects2(TSphere& sp, TSPSwpColProc cProc);   // front side, with push-out
    bool SphereIntersects2_(TSphere& sp, TSPSwpColProc cProc);  // the same on a copy of sp
    int32_t SweepSphere(PkdSweepData kdData);                    // 1 when shortened, else 0
    int32_t SweepSphereCol(PkdSweepData kdData, TSPSwpColProc rProc);   // 1 when any contact

    // -- Inspection (tests, benchmarks) --
    int32_t Depth() const;            // levels below the root of the deepest cell
    size_t MemoryBytes() const;       // cells plus leaf lists

    std::vector<TkdCell> ACell;       // cell 0 is the root
    int32_t ACells = -1;              // index of the last cell
    std::vector<int32_t> PrimListMem; // the face lists of all leaves, one after another
    int32_t PrimListSize = 0;
    TA3f BBMin{}, BBMax{};            // root box
    TBoundingVol2 BV{};               // the mesh's bounds when last updated
    int32_t MaxDepth = kdMaxDepth;    // deepest level the next build makes (at most kdMaxDepth)
};
