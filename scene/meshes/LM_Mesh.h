// Triangle meshes: TMesh, the geometry node behind every visible object, level piece, body part
// and collision surface. Vertex data is kept in multi-index form: streams of vertex data
// (positions, normals, texture mapping, colours, skin weights), each read through a vertex map,
// and faces whose corners are compact vertices (one index into every map). From that form the mesh
// builds, on demand, its collision faces (corner references into the positions plus a plane),
// vertex normals weighted by corner angles and tangents with handedness, and at compile time one
// vertex store and one triangle list per drawn part (1-, 2- or 4-byte indices), and on request a
// wire-frame edge list per part. Seven query procedures answer ray, sphere and sweep questions;
// they are bound to the mesh's brute-force routines until a kd-tree takes six of them over.
//
// Ownership: the large blocks (streams, maps, face indices and flags, collision faces, corner
// runs, voxels, the kd-tree) are held through shared pointers. A master and its instances hold the
// very same blocks, and a block goes with its last holder, so no order of deleting, destroying or
// handing over a group frees a block another member still reads. A collision-face block also holds
// the position block its corners point into.
//
// Threads: meshes are made, filled, changed and compiled on the main thread. The simulation thread
// reads the collision faces, streams and query procedures of the meshes in its scene. Moving
// positions in place and rebinding procedures of such a mesh happen under the simulation's lock or
// while the mesh is outside the simulation. Rebuilding the collision faces is safe at any time:
// BuildColFaces publishes a new block atomically, and a query that took the old one (ColFaces)
// keeps it alive until it is done.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "scene/meshes/LM_Intersection.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"

class TMesh;

// ====================================================================================================
// Shared blocks and bound procedures
// ====================================================================================================

// A heap array that an instance group shares: copying shares the block, Allocate gives this holder
// a new block (the others keep the old one), and the last holder frees it. Unassigned = nil.
template <class T>
class TSharedArray {
public:
    bool Assigned() const { return Block != nullptr; }
    size_t size() const { return Block ? Block->size() : 0; }
    bool empty() const { return size() == 0; }
    T* data() const { return Block ? Block->data() : nullptr; }
    T* begin() const { return data(); }
    T* end() const { return data() + size(); }
    T& operator[](size_t I) const { return (*Block)[I]; }
    std::vector<T>& Items() const { return *Block; }   // the block itself; must be assigned
    void Allocate(size_t N, const T& Fill = T()) { Block = std::make_shared<std::vector<T>>(N, Fill); }
    void Assign(std::vector<T> Items) { Block = std::make_shared<std::vector<T>>(std::move(Items)); }
    void Reset() { Block.reset(); }
    bool SameBlock(const TSharedArray& Other) const { return Block == Other.Block; }

private:
    std::shared_ptr<std::vector<T>> Block;
};

// A procedure bound to an object: code plus the object it runs on (the mesh, its master's kd-tree,
// a simulation body). Comparable, so a caller can tell where a query goes. Make one with
// BindProc<&TClass::Method>(Object).
template <class TSig>
struct TBoundProc;
template <class R, class... TArgs>
struct TBoundProc<R(TArgs...)> {
    R (*Code)(void* Obj, TArgs... Args) = nullptr;
    void* Obj = nullptr;
    R operator()(TArgs... Args) const { return Code(Obj, std::forward<TArgs>(Args)...); }
    explicit operator bool() const { return Code != nullptr; }
    bool operator==(const TBoundProc&) const = default;
};

template <auto Method>
struct TProcBinder;
template <class C, class R, class... TArgs, R (C::*Method)(TArgs...)>
struct TProcBinder<Method> {
    static R Call(void* Obj, TArgs... Args) { return (static_cast<C*>(Obj)->*Method)(std::forward<TArgs>(Args)...); }
    static TBoundProc<R(TArgs...)> Bind(C* Obj) { return {&Call, Obj}; }
};
template <auto Method, class TObj>
auto BindProc(TObj* Obj) {
    return TProcBinder<Method>::Bind(Obj);
}

// ====================================================================================================
// Vertex data
// ====================================================================================================

// -- Stream types (DatFlg bits 0-15), element forms (bits 16-23) and flags (bits 24-31) ---------------
enum : uint32_t {
    VD_TypeMask = 0xFFFF,
    VD_Positions = 1,           // always stream 0
    VD_Normals = 2,
    VD_TexMapping = 16,         // (u, v)
    VD_Colours = 256,           // TA4b
    VD_SkinWeights = 4096,      // TSkinWgt
    VD_FormShift = 16,
    VD_FormMask = 0xFF0000,
    VD_FormF3 = 0xF30000,       // three floats, 12 bytes
    VD_FormF2 = 0xF20000,       // two floats, 8 bytes
    VD_FormB4 = 0xB40000,       // four bytes
    VD_FormA4 = 0xA40000,       // TSkinWgt, 32 bytes
    VD_RunTime = 0x1000000,     // computed at run time; the content writer leaves the stream out
    VD_ComputedNormals = 0x1F30002,   // the normal stream GetVertexNormals appends
};

// -- Vertex-map identities (TVertexMapping.Flags and TVertexData.MapFlg, low 16 bits) ---------------
enum : uint32_t {
    VM_IdentityMask = 0xFFFF,
    VM_PositionMap = 1,
    VM_NormalMap = 2,
    VM_ComputedOnPositions = 0x4000001,   // MapFlg of an appended normal stream read through map 0
};

struct TSkinWgt {
    TA4i mi{};   // four bone indices
    TA4f mw{};   // their weights
};

// One vertex map: for each compact vertex the entry index in the streams that read through it.
struct TVertexMapping {
    uint32_t Flags = 0;               // low 16 bits: the map's identity (VM_...)
    std::vector<int32_t> SrcInd;      // CmpVrts entries; (Faces + 1) x 3 while the maps are per corner
};

// One vertex-data stream. The entries live in a shared block so that collision faces can hold the
// positions they point into.
struct TVertexData {
    uint32_t MapFlg = 0;              // low 16 bits: identity of the map the stream reads through
    uint32_t DatFlg = 0;              // VD_ type, form and flags
    int32_t VMap = 0;                 // index in VrtMap of that map; stream 0 uses map 0
    int32_t Entries = 0;
    std::shared_ptr<std::byte[]> Data;

    uint32_t Type() const { return DatFlg & VD_TypeMask; }
    uint32_t Form() const { return DatFlg & VD_FormMask; }
    // Entries zero-filled for N elements of the stream's form (none for an unknown form).
    void Allocate(int32_t N);
    template <class T>
    T* As() const { return reinterpret_cast<T*>(Data.get()); }
};
// Bytes per entry of a DatFlg's form; 0 for a form this unit does not know.
int32_t VertexDataElementSize(uint32_t DatFlg);

// ====================================================================================================
// Collision faces, grid entries, kd-tree link
// ====================================================================================================

// One collision face: references to its corner positions inside stream 0's entries (moving the
// positions in place moves the face), and its plane: unit normal and w = normal . corner 0. A point
// P lies in front when P . n - w > 0; corners run counter-clockwise seen from the front.
struct TFace {
    std::array<const TA3f*, 3> vp{};   // borrowed from stream 0 (held by the face block)
    TA4f fn{};
};

// The collision faces of one build. Positions keeps the position block alive as long as the faces
// are, so a query still walking an older build never reads freed positions.
struct TACFace {
    std::vector<TFace> Face;
    std::shared_ptr<std::byte[]> Positions;
    TFace& operator[](size_t I) { return Face[I]; }
    const TFace& operator[](size_t I) const { return Face[I]; }
    size_t size() const { return Face.size(); }
};
using SharedACFace = std::shared_ptr<TACFace>;

// Where a mesh or a kd-tree keeps its current collision faces: the main thread replaces the block
// while other threads take snapshots of it. A replaced block lives on until its last snapshot goes.
class TColFaceSlot {
public:
    SharedACFace Load() const {
        std::scoped_lock Lock(BlockMtx);
        return Block;
    }
    void Store(SharedACFace New) {
        SharedACFace Old;   // freed after the lock is released
        std::scoped_lock Lock(BlockMtx);
        Old = std::exchange(Block, std::move(New));
    }

private:
    mutable std::mutex BlockMtx;   // guards Block
    SharedACFace Block;
};

// Membership of a mesh in the simulation's environment grid; kept by the simulation.
struct TGridEntry {
    TA2i GrdCrd{};                    // the grid cell
    TGridEntry* GrdPrv = nullptr;     // the cell's list (borrowed)
    TGridEntry* GrdNxt = nullptr;
    TMesh* Mesh = nullptr;            // back reference (borrowed)
};

// -- Query records and callbacks (the query routines and the kd-tree walk them) ---------------------
struct TRayCastData {
    void* Node = nullptr;             // kd traversal state
    float RI0 = 0;                    // kd traversal state
    float RI1 = 0;                    // in: the largest ray parameter accepted; out: that of the hit
    TA3f RO{};                        // origin, mesh space
    TA3f RD{};                        // direction; parameters count multiples of its length
    TA3f RDR{};                       // reciprocal direction, kd traversal only
    void* Stack = nullptr;            // kd traversal only
};
using PRayCastData = TRayCastData*;

struct TSphereSweepData {
    void* Node = nullptr;
    float RI0 = 0;
    float RI1 = 0;                    // in: sweep length along RD; out: travel to the first contact
    TA3f SO{};                        // centre at the start
    float Rds = 0;                    // radius
    TA3f RD{};                        // unit direction
    TA3f RDR{};
    void* Stack = nullptr;
};
using PSphereSweepData = TSphereSweepData*;

// SO followed by Rds is laid out as a TSphere: callers pass that part of a sweep record as the
// sphere of a contact query, so a response that moves the sphere moves the sweep's start too.
static_assert(offsetof(TSphereSweepData, Rds) == offsetof(TSphereSweepData, SO) + offsetof(TSphere, Rds));
inline TSphere& SweepSphereOf(TSphereSweepData& S) { return *reinterpret_cast<TSphere*>(&S.SO); }

// A contact point on face fi of sphere sp.
using TSPColProc = TBoundProc<void(TSphere& sp, const TA3f& col, int32_t fi)>;
// A contact point on face fi and the correction to apply to the sphere centre.
using TSPSwpColProc = TBoundProc<void(const TA3f& col, const TA3f& dt, int32_t fi)>;

using TSphereIntProc = TBoundProc<bool(TSphere&, TSPColProc)>;
using TSphereColProc = TBoundProc<bool(TSphere&, TSPSwpColProc)>;
using TRayIntProc = TBoundProc<int32_t(PRayCastData)>;
using TRayIntProcT = TBoundProc<int32_t(PRayCastData, int32_t)>;
using TSphereSweepProc = TBoundProc<int32_t(PSphereSweepData)>;
using TSphereSweepColProc = TBoundProc<int32_t(PSphereSweepData, TSPSwpColProc)>;
using TSphereIntLstProc = TBoundProc<bool(TSphere&, TSPColProc, PAInt, int32_t)>;

// What a mesh reads and re-binds of its kd-tree; the kd-tree unit derives the tree from it. A
// master and its instances share the tree; it answers for the group's master. Always held by a
// PkdTree, so binding can hand the mesh a share of it.
class TkdTreeBase : public std::enable_shared_from_this<TkdTreeBase> {
public:
    virtual ~TkdTreeBase() = default;
    // The mesh whose face-list routines the leaves call (borrowed). Follows the group's master;
    // null once the last mesh it could answer for is gone.
    TMesh* Mesh = nullptr;
    TColFaceSlot cFace;               // the faces it walks; refreshed by the mesh's Precompile
    TSphereIntLstProc SphereIntProc;  // leaf test: Mesh's SphereIntersectsFcLst
};
using PkdTree = std::shared_ptr<TkdTreeBase>;

// ====================================================================================================
// TMesh
// ====================================================================================================

// -- ObjFlag bits of meshes (with those of T3DNode and TGeometry) ---------------------------------------
enum : uint32_t {
    OF_NoGLGeometry = OF_NoShadowNoLight,   // $80000: compile builds collision data only
    OF_CornerMaps = 0x100000,         // maps are per face corner (the mesh tools' form, FcInd nil)
    OF_CollisionMesh = 0x200000,      // the simulation and ground queries collide with it
};
enum : uint32_t {
    GF_HasVoxels = 0x100,             // GeomFlag: an instance of a master with voxels
    MF_KeepTangents = 0x20000000,     // MeshFlag: each part keeps its tangents in VTangent after compile
    // SOFlags: the part is not drawn and gets no GL data. (Bit $80000 marks opaque parts and must
    // not be read this way: every opaque part would lose its geometry.)
    SOF_NotDrawn = 0x1000000,
};

// The unit's state in one record: tests reset it with ResetMeshState(). Main thread.
struct TMeshState {
    bool UseMeshIndexBuffers = false;   // the triangle lists of compiled meshes go into index-buffer objects
};
TMeshState& MeshState();
void ResetMeshState();

class TMesh : public TGeometry {
public:
    TMesh();                          // kind $89, ObjFlag $300000, empty; procedures bound to itself
    ~TMesh() override;                // hands the kd-tree's back reference on to a live group member

    // -- Node operations (T3DNode overrides) --
    void TransferMaster(P3DNode NewMaster, bool Drop) override;   // also re-binds the kd-tree
    void ObjectCompile() override;    // geometry compile, Precompile, GL data (unless OF_NoGLGeometry)
    void ReleaseCompiled() override;  // drops the collision faces, then the parts' GL data
    void InstanceDisable() override;  // drops every shared block; procedures back on itself
    void InstanceCompile() override;  // shares the master's blocks, tree and voxels
    void Precompile() override;       // collision faces when missing, tree refresh, vertex normals
    std::unique_ptr<T3DNode> CreateInstance() override;

    // -- GL data (main thread, context current) --
    virtual void CreateGeometry();    // vertex store and triangle list of every drawn part
    void CreateEdgeGeometry();        // wire-frame lines of every drawn part into its WireMem

    // -- Vertex data --
    int32_t FindVertexData(uint32_t Type) const;   // first stream of that type; -1 when none
    // LCnt, CBExt, RExt and WCnt from every entry of stream 0. False, nothing changed, without one.
    bool UpdateBounds();
    // Stream-0 entry of face F's corner K (through map 0), or -1 when the data does not hold it.
    int32_t CornerPosition(int32_t F, int32_t K) const;
    // Compact vertex of face F's corner K: from FcInd, or F x 3 + K while the maps are per corner
    // (no FcInd, the mesh tools' form). -1 outside the faces.
    int32_t CornerVertex(int32_t F, int32_t K) const;

    // -- Collision faces and normals --
    // A new collision-face block for Faces + 1 faces, planes included, then published whole. False
    // (reported, the old block kept) when a corner names a position the data lacks.
    bool BuildColFaces();
    void GetFaceNormals();            // every plane of the current block, after positions moved
    SharedACFace ColFaces() const { return cFace.Load(); }   // a snapshot; any thread
    // Fills the normal stream from the face planes, corners weighted by their angles; appends the
    // stream (VD_ComputedNormals) when there is none. Builds the collision faces when missing.
    void GetVertexNormals();
    // Tangents with handedness (w) of part Part's vertex range into Target, resized to the range
    // when Resize is set or when it is too short. False, reported, without a mapping or normal stream.
    bool BuildTangents(int32_t Part, std::vector<TA4f>& Target, bool Resize);

    // -- Brute-force queries (mesh space, on the collision faces; bound to the procedures below by
    // default). Each takes one snapshot of the faces and keeps its state on the caller's stack, so
    // any thread may call them at once. The FcLst forms test only the faces of a list (itm, last
    // index itms; -1 = empty): the kd-tree's leaf tests. Callbacks may change the record or sphere
    // they were called for; every routine re-reads it for each face. --
    // Rays: face index of the nearest hit, -1 when none. One-sided rays only hit a face they meet
    // against its normal, accept 0 < t < limit and keep the earlier face on a tie; two-sided rays
    // accept 0 < t <= limit and take the later face on a tie. They walk the parts' face ranges.
    int32_t RayIntersects(const TA3f& Org, const TA3f& Dir, float& L);   // one-sided; L := t
    int32_t RayIntersectsD(PRayCastData RayData);                       // one-sided; RI1 := t
    int32_t RayIntersectsDT(PRayCastData RayData, int32_t ThreadIdx);   // the same
    int32_t RayIntersects2S(PRayCastData RayData);                      // two-sided
    // Sphere contacts, no motion. Every contact is reported; true when one was.
    bool SphereIntersects(TSphere& sp, TSPColProc cProc);               // both sides
    bool SphereIntersectsFcLst(TSphere& sp, TSPColProc cProc, PAInt itm, int32_t itms);
    bool SphereIntersectsBC(TSphere& sp, TSPSwpColProc cProc);          // front side, with push-out
    bool SphereIntersectsFcLst_FF(TSphere& sp, PAInt itm, int32_t itms, TSPSwpColProc rProc);
    // The nearest surface point within sRds of sCnt into ip; false when no face lies that close.
    bool SphereIntersectsFace(const TA3f& sCnt, float sRds, TA3f& ip);
    // Sweeps of a moving sphere. The response forms report end overlaps (push-out) and crossings
    // (RI1 shortened to the contact, dt from the old end back to it); a sphere that starts behind a
    // face, or already overlapping it and crossing its plane, is not stopped by it.
    int32_t SphereSweepCol(PSphereSweepData sData, TSPSwpColProc rProc);   // last face reported, -1
    bool SphereSweepColFcLst(PSphereSweepData sData, PAInt itm, int32_t itms, TSPSwpColProc rProc);
    bool SphereSweepFcLst(PSphereSweepData sData, PAInt itm, int32_t itms, TSPSwpColProc rProc);
    bool SphereSweepFcLst_N(PSphereSweepData sData, PAInt itm, int32_t itms, TSPSwpColProc rProc);
    int32_t SphereSweepCol_o(PSphereSweepData sData, TSPSwpColProc rProc);  // end overlaps only
    // First contact without callbacks: RI1 := travel to it. Face index + 1 of the face that last
    // shortened the sweep, 0 when none.
    int32_t SphereSweeps2(PSphereSweepData sData);
    bool SphereSweepsFcLst(PSphereSweepData sData, PAInt itm, int32_t itms);
    // End-point form: se is pulled back to the first contact of a sphere of radius sre moving
    // from ss; true when it was.
    bool SphereSweeps(TA3f& ss, TA3f& se, float sre, TSPColProc cProc);
    // -- Blood (main thread, from a queued action) --
    // Lowers the alpha of the vertex colours around a hit: sPos and sVel in world space (unless
    // ObjFlag $20), rds the squared splash radius. Refused, reported, on an instance.
    void ApplyBlood(const TA3f& sPos, const TA3f& sVel, float rds);
    // SphereIntProc, SphereColProc, RayIntProcC, SphereSweepProc and SphereSweepColProc bound to
    // this mesh's brute-force routines (as made).
    void BindBruteForceQueries();

    // -- Mesh data (shared with instances unless marked own) --
    int32_t Faces = -1;               // index of the last face; -1 = none
    int32_t VrtMaps = -1;             // index of the last map
    TSharedArray<TVertexMapping> VrtMap;   // map 0 is the position map
    int32_t VrtDats = -1;             // index of the last stream
    TSharedArray<TVertexData> VrtDat;      // stream 0 holds the positions
    int32_t CmpVrts = 0;              // compact vertices = entries of every map
    TSharedArray<TA3i> FcInd;         // per face the compact vertices of corners 0, 1, 2
    // Per face edge visibility: bit 2 edge corner 0-1, bit 1 edge 1-2, bit 0 edge 2-0. Nil = all.
    TSharedArray<uint8_t> FcFlag;
    TSharedArray<uint32_t> SmoothGrp;      // per face smoothing-group mask
    TColFaceSlot cFace;               // collision faces; nil until built (read with ColFaces)
    TSharedArray<TA2i> FGrp;          // (face, corner) references, in runs per position or normal
    TSharedArray<int32_t> VFRef;      // run starts per position entry, one more than positions
    TSharedArray<int32_t> NFRef;      // the same per normal entry (the same block without a normal map)
    TSharedArray<int32_t> SmoothFace;
    int32_t Subdiv = 0;
    PkdTree FkdTree;                  // nil = brute-force queries
    uint32_t EColBits = 1;            // environment-collision mask (terrain meshes 5)
    std::vector<uint32_t> MatID;      // own: per-face material identities
    std::vector<uint32_t> FaceID;     // own: per-face identities
    uint32_t MeshFlag = 0;            // MF_...
    std::shared_ptr<void> MorphData;  // own: the morph block of the content file
    TGridEntry GrdEntry;              // own: kept by the simulation
    int32_t GrdEntrs = 0;
    std::vector<TGridEntry> GrdEnAr;  // own: further grid entries
    int32_t Voxels = 0;
    TSharedArray<TA3f> LVoxel;        // voxel points in mesh space
    std::vector<TA2w> GVoxel;         // own: two words per voxel, zeroed when made
    int32_t PathWgt = 1;
    std::vector<TA4b> BloodBuf;       // own: blood colours per position entry, made on first use
    // Own: state of ApplyBlood's noise, seeded from RngSeed; set it for a repeatable stain.
    uint32_t BloodRng = RngSeed;

    // -- Query procedures (callers always go through these) --
    TSphereIntProc SphereIntProc;
    TRayIntProc RayIntProcC;
    TRayIntProcT RayIntProcCT;
    TRayIntProc RayIntProc2S;
    TSphereSweepProc SphereSweepProc;
    TSphereColProc SphereColProc;
    TSphereSweepColProc SphereSweepColProc;

    int32_t StreamCount() const;      // streams present: VrtDats + 1, at most what VrtDat holds
    int32_t MapCount() const;         // maps present: VrtMaps + 1, at most what VrtMap holds

private:
    bool ValidatePart(int32_t Part) const;
    void BuildPartVertices(int32_t Part, std::vector<TA4f>& Scratch);
    void BuildPartTriangles(TSubObject& S);
    void BuildPartEdges(TSubObject& S, std::vector<uint8_t>& Done);
    void MarkSharedEdge(int32_t F, int32_t K, std::vector<uint8_t>& Done) const;
    void HandTreeTo(TMesh* NewMaster);
    TMesh* MasterMesh() const;        // InstanceOf as a mesh; null when it is none or this mesh
};

// -- Gathering into vertex stores ------------------------------------------------------------------
// For each compact vertex i of Range, Destination[i - Range.x] := the stream entry Map[i]: F3
// copied or transformed as a point by Transform; F2 copied or (u, v) mapped by rows 0, 1 and the
// translation row of Transform. Skin weights are not gathered. False, nothing written, when the
// map or the stream does not cover the range, or for an ungathered form. Destination may be
// unaligned (a vertex store).
bool GatherVertexData(const TVertexData& Stream, std::span<const int32_t> Map, const TA2i& Range,
                      const TA4x3f* Transform, uint8_t* Destination);
// Range.y - Range.x + 1 tangents from Source to Destination (which may be unaligned).
void CopyTangents(std::span<const TA4f> Source, const TA2i& Range, uint8_t* Destination);
// Index width of a vertex range: 1 up to 255 vertices, 2 up to 65535, else 4.
int32_t IndexSizeFor(const TA2i& VRng);
