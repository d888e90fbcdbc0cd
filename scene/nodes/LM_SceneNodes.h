// Scene nodes: T3DNode, the base of everything placed in a 3D scene (plain transform nodes,
// cameras, lights, geometry and meshes, sectors, the scene), and TPhysicsController, the base of
// the simulation's controllers. A node carries a local and a world transform, bounds, its children,
// a link to its sector, a name, key-frame controllers, an optional physics controller and
// membership of an instance group (nodes sharing one master's compiled data while keeping their
// own transforms). The unit also owns WorldSector and MaterialLock.
//
// Ownership: a parent owns its children (Child); a free node (Parent = WorldSector) is owned by
// whoever holds its unique_ptr; a deleted node that is in a scene is handed to the scene, which
// frees it at a later validation. A node owns its key-frame controllers, its physics controller
// and its extension record (ExtData); PhysData is shared by the members of an instance group and
// lives as long as any of them holds it. Every other node pointer (Parent, Sector, InstanceOf,
// Instance) is borrowed.
//
// Threads: nodes are created, linked, compiled and deleted on the main thread. The simulation
// thread reads and writes nodes of simulated scenes under the simulation's own lock and marks the
// nodes it holds with NF_SimInUse. The instance-group lock (the master's ThreadLock) may be taken
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/threads/LM_CriticalSection.h"
#include "core/maths/LM_Matrices.h"
#include "core/names/LM_Names.h"
#include "core/maths/LM_Vectors.h"
#include "scene/nodes/LM_KFControllers.h"

class T3DNode;
class TGeometry;   // LM_SceneNodes_Geometry.h
class TSector;     // LM_Sectors.h
class TPhysicsController;
using P3DNode = T3DNode*;                 // borrowed
using PPhysicsController = TPhysicsController*;

// A node's name for messages; "(none)" for no node.
std::string NameOf(const T3DNode* Node);

// -- Node kinds (NodeFlag & NK_KindMask) --------------------------------------------------------
// Bits of a kind: $01 node, $02 camera, $04 light, $08 geometry, $10 sector, $20 scene,
// $40 voxel light, $80 mesh data or light alias, $100 terrain.
enum : uint32_t {
    NK_KindMask = 0xFFF,
    NK_Node = 0x1,
    NK_Camera = 0x3,
    NK_LightSource = 0x5,
    NK_Geometry = 0x9,
    NK_Sector = 0x11,
    NK_Scene = 0x31,
    NK_VoxelLight = 0x41,
    NK_LightAlias = 0x80,
    NK_Mesh = 0x89,
    NK_TerrainMesh = 0x189,
};

// -- NodeFlag state bits --------------------------------------------------------------------------
enum : uint32_t {
    NF_RunTime = 0x1000,            // built at run time by effects, level builder or game code
    NF_LibMaster = 0x2000,          // master of an object-library object (registered with the library)
    NF_DBObject = 0x4000,           // made from the object database
    NF_LibPart = 0x5000,            // part of an object-library object
    NF_NotInstanced = 0x8000,       // left out when an object tree is instanced
    NF_Dynamic = 0x10000,           // carries a controller the simulation steps
    NF_Instanced = 0x20000,         // member of an instance group with more than one member
    NF_InScene = 0x40000,
    NF_SimInUse = 0x2000000,        // held by the simulation thread (kept in SimUse, not NodeFlag)
    NF_InstanceCopyMask = 0x0C01F000,   // bits an instance takes from the node it is made from
};

// -- ObjFlag bits of the base ---------------------------------------------------------------------
enum : uint32_t {
    OF_Compiled = 0x1,
    OF_Precompiled = 0x4,
    OF_SectorSpace = 0x20,          // vertices already in sector space: GLMat identity, WCnt = LCnt
    OF_WorldSector = 0x100000,      // on a sector: the world sector (lights use the bit for shadows)
    OF_LightGrid = 0x2000000,       // on a scene: lights are held in a light grid
    OF_InstanceTopMask = 0xFF000000,    // the top byte an instance takes from its source
};

// -- Delete flags ----------------------------------------------------------------------------------
enum : uint32_t {
    DF_ParentHandled = 1,           // the parent's child list is handled by the caller
    DF_FreeNow = 2,                 // free at once instead of handing the node to its scene
};

// -- Kind tests ------------------------------------------------------------------------------------
inline bool IsGeometryFlag(uint32_t NodeFlag) { return (NodeFlag & 0x5F) == NK_Geometry; }  // $09, $89, $189
inline bool IsSectorFlag(uint32_t NodeFlag) { return (NodeFlag & 0x10) != 0; }            // sector or scene
inline bool IsPlainSectorFlag(uint32_t NodeFlag) { return (NodeFlag & NK_KindMask) == NK_Sector; }

// Cell of a node in the level grid: column and row bytes, and the flags of the cell edges its box
// crosses (16 always; 1 / 2 lower x / z edge, 4 / 8 upper x / z edge).
struct TGridPos {
    TA2b gc{};
    uint16_t gf = 0;
};

// Collision priority handle: two 16-bit words, also read as one 32-bit word.
struct TPhysPrioHandle {
    uint16_t I = 0, R = 0;
    uint32_t C() const { return uint32_t(I) | uint32_t(R) << 16; }
};

// ====================================================================================================
// TPhysicsController: the base of rigid bodies, soft bodies, particle systems and character bodies
// (physics and characters derive from it). The node owns it through PhysObj. Called by the
// simulation thread under the simulation's lock, and by the main thread while the node is built.
// ====================================================================================================
class TPhysicsController {
public:
    TPhysicsController() = default;
    TPhysicsController(const TPhysicsController&) = delete;
    TPhysicsController& operator=(const TPhysicsController&) = delete;
    virtual ~TPhysicsController() = default;

    // -- Virtual operations (the base behaviour in brackets) --
    virtual std::unique_ptr<TPhysicsController> CreateInstance();   // [a plain TPhysicsController]
    virtual void Integrate();                       // one step; [no implementation: reports an error]
    virtual void SetObject(P3DNode Node);           // [CObj := Node]
    virtual void Disable() {}                       // stop taking part in the simulation
    virtual void RemoveFromSim() {}                 // leave the simulation
    virtual void GetTransform(float Factor) {}      // node transform between the last two steps
    virtual void ShiftCoords(const TA3f& Shift) {}  // move every stored coordinate by Shift
    virtual void ObjectCompiled() {}                // the node was compiled
    virtual void PrepareExport() {}                 // bring stored data up to date before writing
    virtual void TransformModified() {}             // the node's transform was set from outside

    // -- Fields --
    uint32_t PCFlags = 0;              // kind and state bits, defined by the simulation
    uint32_t PCState = 0;
    int32_t SimStep = 0;               // the simulation step it was last advanced in
    P3DNode CObj = nullptr;            // the controlled node (borrowed: it owns us)
    PPhysicsController InstanceOf = this;   // master controller of the group; itself when independent
    TA3f CrdShft{};                    // accumulated coordinate shift
    int32_t GrdLoc = 0;                // cell index in the simulation grid
    PPhysicsController GrdPrv = nullptr, GrdNxt = nullptr;   // that cell's list (borrowed)
    TPhysPrioHandle ColHandle;
};

// ====================================================================================================
// TNodeExt: the base of records other units attach to a node (the morph unit's output block of a
// mesh). The node owns it through ExtData and frees it with itself; when a group master hands its
// role over, the record goes to the heir with the shared data it describes.
// ====================================================================================================
class TNodeExt {
public:
    TNodeExt() = default;
    TNodeExt(const TNodeExt&) = delete;
    TNodeExt& operator=(const TNodeExt&) = delete;
    virtual ~TNodeExt() = default;
};

// ====================================================================================================
// T3DNode
// ====================================================================================================
class T3DNode {
public:
    T3DNode();                         // kind 1, "New", Parent = WorldSector, identity matrices
    T3DNode(const T3DNode&) = delete;
    T3DNode& operator=(const T3DNode&) = delete;
    // Frees the subtree below, the controllers and this node's hold on PhysData. A member of an
    // instance group leaves it first: an instance leaves its master's list, a master hands the group
    // to the heir Delete would pick (bookkeeping only; Delete does the full hand-over with compiled
    // data).
    virtual ~T3DNode();

    // -- Virtual operations (the base behaviour in brackets) --
    // Called on the current master: NewMaster (a member of the group) becomes master. Drop = true
    // leaves the old master out of the new list; false keeps it as an instance.
    virtual void TransferMaster(P3DNode NewMaster, bool Drop);
    virtual void ObjectCompile();      // compile as a master [ObjFlag gains OF_Compiled]
    virtual void ReleaseCompiled();    // drop compiled data [ObjFlag loses $1 and $4]
    virtual void InstanceDisable();    // drop an instance's compiled state [and its PhysData]
    virtual void InstanceCompile();    // fill an instance from its master
    virtual void Precompile();         // [ObjFlag gains OF_Precompiled]
    // A new free node of the same family, named like this one, joined to this node's group.
    virtual std::unique_ptr<T3DNode> CreateInstance();

    // -- Hierarchy --
    P3DNode GetRootNode();             // topmost ancestor below a sector or scene (this when none)
    // For this node and every descendant; a sector below keeps being its own sector.
    void SetSector(TSector* NewSector);
    // Takes a free node (Parent = WorldSector) as the last child and returns it (borrowed).
    // Refused and reported, with Node left with the caller, when Node is this node or one of its
    // ancestors (the loop would make matrix updates recurse forever), when Node is not free, or
    // when this is the world sector (a node whose Parent is WorldSector is free by definition).
    P3DNode AddChild(std::unique_ptr<T3DNode>&& Node);
    // Moves a node that another parent owns under this node. Refused as above; false then.
    bool AddChild(P3DNode Node);
    // Takes Node out of the child list, keeping the order, and gives it to the caller as a free node.
    // Null when Node is not a child of this node (Node is left where it is).
    std::unique_ptr<T3DNode> RemoveChild(P3DNode Node);
    // Puts the free node New in Old's place in the child list and gives Old to the caller as a free
    // node. Null, nothing changed, when Old is not a child of this node or New is not free (or is
    // this node or one of its ancestors).
    std::unique_ptr<T3DNode> ReplaceChild(P3DNode Old, std::unique_ptr<T3DNode>&& New);
    // Takes this node out of its parent's list; Parent is left for the caller to change.
    // Null for a free node (nobody's list holds it).
    std::unique_ptr<T3DNode> Unlink();
    bool IsAncestorOf(const T3DNode* Node) const;   // a parent, grandparent, ... of Node
    bool SubtreeInUse() const;         // this node or a descendant carries NF_SimInUse
    // The simulation's hold on the node: set and cleared by the simulation thread while the main
    // thread may be waiting to free the node, so both sides go through these atomic accesses.
    void SetSimInUse(bool InUse);
    bool SimInUse() const;

    int32_t LastChildIndex() const { return int32_t(Child.size()) - 1; }   // -1 = no children
    P3DNode GetChild(int32_t I) const { return Child[size_t(I)].get(); }
    std::span<const std::unique_ptr<T3DNode>> ChildList() const { return Child; }

    // -- Transforms --
    // WrlMat, GLMat and WCnt of this node and its subtree from the local matrices; ValidateID := 1.
    void Updatematrices();

    // -- Instancing --
    void AddInstance(P3DNode New);     // any member: New joins the group
    void RemoveInstance(P3DNode Inst); // master only; the caller holds the group lock
    void RemoveInstancing();           // an instance leaves its group; a master is left alone
    void Compile();                    // as master, or from the master (taking over when it is not)
    void Decompile();
    int32_t Instances() const { return int32_t(Instance.size()) - 1; }   // masters: last index
    P3DNode GetInstance(int32_t I) const { return Instance[size_t(I)]; }
    std::span<const P3DNode> InstanceList() const { return Instance; }

    // -- Deletion --
    // Deletes a node its parent owns, and its subtree: takes it out of the parent's list, then as
    // DeleteNode. A free node cannot be deleted this way (its owner holds it): that is reported and
    // nothing happens. A node in a scene leaves it at once and is freed by the scene's next
    // validation (TScene.RemoveNode); DF_FreeNow frees it now, after taking it out of its sector's
    // lists.
    void Delete(uint32_t Flags = 0);
    // Deletes an owned node and its subtree: the group hand-over, then each child in turn, then the
    // node itself is freed, or handed to its scene when it is in one (unless DF_FreeNow).
    static void DeleteNode(std::unique_ptr<T3DNode> Node, uint32_t Flags);

    // -- Group lock (the master's) --
    void AcquireLock();                // spins, yielding between tries
    void ReleaseLock() { ThreadLock.store(false, std::memory_order_release); }

    // -- Fields --
    TA3f LCnt{};                       // bounds centre in the node's own space
    TA3f WCnt{};                       // the same in sector space, refreshed with the matrices
    float RExt = 0;                    // bounding radius (lights: their range)
    TA3f CBExt{};                      // box half extents about LCnt along the node's axes
    TA4x3f WrlMat = IdentityMat4x3;    // into the sector's space; a sector's: its place in the scene
    TA4x3f LclMat = IdentityMat4x3;    // relative to the parent
    TA4x4f GLMat = IdentityMat4x4;     // WrlMat for OpenGL (identity with OF_SectorSpace)
    uint32_t VisBits = 0;              // bit j: the sector sees the node through view volume j
    // 0 = out of date; 1 = matrices just computed, lighting not refreshed; else the FrameCount of
    // the frame in which the sector validation last refreshed the node. A body the simulation
    // places writes it on the simulation thread while the main thread's validation reads it before
    // taking the node lock: those two go through LoadValidateID and StoreValidateID.
    uint32_t ValidateID = 0;
    uint32_t LoadValidateID() const {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(ValidateID)).load(std::memory_order_relaxed);
    }
    void StoreValidateID(uint32_t V) { std::atomic_ref<uint32_t>(ValidateID).store(V, std::memory_order_relaxed); }
    uint32_t NodeFlag = NK_Node;       // kind (NK_...) and state bits (NF_...)
    uint32_t ObjFlag = 0;              // compile and render bits (OF_...)
    P3DNode Parent = nullptr;          // WorldSector when free
    TSector* Sector = nullptr;         // null until first placed; a sector's is itself
    P3DNode InstanceOf = this;         // master of the group; itself when master or not instanced
    CStr Name{};
    std::vector<std::unique_ptr<TKFController>> KFController;
    std::unique_ptr<TPhysicsController> PhysObj;
    TGridPos GridPos;
    int32_t ObjHandle = 0;             // number given by the content reader, writer and registries
    uint32_t FunctionID = 0;           // object-database UID or function code
    uint32_t NodeState = 0;
    uint32_t RNGSeed = 0;
    uint32_t GameClass = 0;
    void* MetaData = nullptr;          // game record attached by the character code (borrowed)
    TA3f VisPos{};                     // reference point for line-of-sight tests
    float CScl = 1.0f;                 // scale relative to the group master
    std::shared_ptr<void> PhysData;    // physics data block, shared by the group
    std::atomic<bool> ThreadLock{false};   // group lock, meaningful on the master
    // The simulation's hold (NF_SimInUse), a word of its own: the simulation thread sets and clears
    // it while the main thread changes NodeFlag's other bits with plain writes, which would lose a
    // bit set meanwhile in the same word (and free a node the thread still holds).
    std::atomic<bool> SimUse{false};
    bool looplock = false;             // re-entry guard of recursive walks
    bool FEnabled = false;
    bool WorldData = false;
    std::unique_ptr<TNodeExt> ExtData; // extension record (the morph output block of a mesh master)

    int32_t KFControllers() const { return int32_t(KFController.size()) - 1; }

private:
    void UpdateOwnMatrices();
    void UpdateChildMatrices();
    TSector* OwningSectorForChildren();
    void LinkChild(std::unique_ptr<T3DNode> Node);
    bool RefuseAsChild(const T3DNode* Node, const char* Why);
    void LeaveGroupForDelete();
    void LeaveGroupOnDestroy() noexcept;
    P3DNode PickSuccessor() const;
    void RepointPhysControllers(P3DNode NewMaster);

    // Where Inst sits in this master's Instance list (size() when it is not listed): its own
    // InstanceSlot when that still names it, else a search.
    size_t FindInstance(const T3DNode* Inst) const;
    void RenumberInstances();          // every listed member's InstanceSlot from its place

    std::vector<std::unique_ptr<T3DNode>> Child;   // owned, in order
    std::vector<P3DNode> Instance;                 // masters only: the group's other members
    // This node's place in its master's Instance list: a level's thousands of instances of one
    // piece leave in an order of their own, and a search per leaving member grew with the square
    // of their number. A hint only: checked against the list before it is used.
    size_t InstanceSlot = 0;
};

// -- Unit globals ----------------------------------------------------------------------------------
// The sector named "_World" (ObjFlag OF_WorldSector): Parent of every free node and Sector of nodes
// taken out of a scene. It belongs to no scene and ignores requests to append nodes.
extern TSector* WorldSector;
// Guards the material managers' new and removed material lists.
extern TCriticalSection MaterialLock;

// Releases the object-library registration of a master (NF_LibMaster) that is deleted or hands
// over its role; set by the object-library unit. Null: nothing to release.
extern void (*ReleaseLibMasterProc)(P3DNode Master);
// The same for the masters of database objects (which carry NF_LibMaster too); set by the game's
// database-object unit. Both are called for every released master: each looks for its own.
extern void (*ReleaseDBMasterProc)(P3DNode Master);

void InitialiseSceneNodes();           // module start: WorldSector
void FinaliseSceneNodes();             // module end
