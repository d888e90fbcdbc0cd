// Database objects in scenes.
#include "game/data/world/QV_DBObjects.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_LittleEndian.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/gl/LM_Shaders.h"
#include "core/names/LM_Names.h"
#include "game/data/items/QV_ItemLights.h"
#include "game/data/world/QV_Loot.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/objects/LM_ObjectRecords.h"
#include "physics/objects/LM_ObjectSignals.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_ObjLibs.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"

namespace {

// Turns the scoped UIDs of database objects into scene nodes. The first request for an object with
// a model loads it from the object package and registers that node as master; later requests make
// instances of the master. Each manager is a plugin of its scene and is found or made by
// DBObjManagerOf, and level readers reach it through the callback set in BindDBObjects. When a
// master is released, the managers pass its role to another instance or clear the slot.
// InitialiseDBObjects must run before readers can be prepared this way, and FinaliseDBObjects
// takes the hooks down.
std::vector<TDBObjManager*> Managers;   // main thread: every live manager, for the master release

// The hook receives only the node, not its scene, so every manager is asked; one that does not
// hold the node does nothing.
void ReleaseDBMaster(P3DNode Master) {
    for (TDBObjManager* M : Managers) M->RemoveMaster(Master);
}


// The payload of the first block of Type in a checked chain; false when none.
bool Payload(const std::vector<uint8_t>& Data, uint32_t Type, std::span<const uint8_t>& Out) {
    int64_t At = FindPropBlock(Data, Type);
    if (At < 0) return false;
    // The stored size counts the block's head, hence the subtraction. Out is a view into Data and
    // is valid only while Data lives unchanged.
    Out = std::span<const uint8_t>(Data).subspan(size_t(At) + PropBlockHead, GetLE32(Data.data() + At + 4) - PropBlockHead);
    return true;
}

// Copies a full CStr without checking the length, so callers must first make sure that P is long
// enough.
CStr NameAt(std::span<const uint8_t> P) {
    CStr N{};
    std::memcpy(&N, P.data(), sizeof N);
    return N;
}

// The object's first geometry: the node itself or its first geometry descendant, depth first.
TGeometry* FirstGeometry(T3DNode& Node) {
    if (auto* G = dynamic_cast<TGeometry*>(&Node)) return G;
    for (const std::unique_ptr<T3DNode>& C : Node.ChildList())
        if (TGeometry* G = FirstGeometry(*C)) return G;
    return nullptr;
}

}  // namespace

// The node passed in is not flagged itself, only everything below it. LoadModel gives the root
// NF_DBObject instead, which keeps an object's root apart from its parts.
void FlagLibObjChildren(T3DNode& Node) {
    for (const std::unique_ptr<T3DNode>& C : Node.ChildList()) {
        C->NodeFlag |= NF_DBChild;
        FlagLibObjChildren(*C);
    }
}

// The operative bit is tested first and decides alone: an object with both bits and another
// operative kind gets null, not a door body. Null makes LoadModel leave the reader's class
// callback unset.
TRBDClassFunc RBDClassOf(uint32_t ObjCls, std::span<const uint8_t> OperativePayload) {
    if (ObjCls & GC_Operative) {
        if (OperativePayload.empty()) return nullptr;
        if (OperativePayload[0] == OK_Rotator) return NewRotatorBody;
        if (OperativePayload[0] == OK_PushSurface) return NewPushSurfaceBody;
        return nullptr;
    }
    return (ObjCls & GC_Door) ? NewDoorBody : nullptr;
}

// ==================================================================================================
// The manager
// ==================================================================================================

TDBObjManager::TDBObjManager(TScene& Owner, TDataLibrary* Objects) : Owner(Owner), Objects(Objects) {
    Managers.push_back(this);
    ReleaseDBMasterProc = ReleaseDBMaster;
}

TDBObjManager::~TDBObjManager() {
    std::erase(Managers, this);
    // Only the last manager to go clears the hook, and only if it still points here, so another
    // function installed since then is kept.
    if (Managers.empty() && ReleaseDBMasterProc == ReleaseDBMaster) ReleaseDBMasterProc = nullptr;
}

// Zero is refused before the scan, so it cannot match a cleared slot.
P3DNode TDBObjManager::MasterOf(uint32_t ScopedUID) const {
    if (ScopedUID == 0) return nullptr;
    for (const TInstObj& E : InstObj)
        if (E.UID == ScopedUID) return E.Node;
    return nullptr;
}

// FirstFree is kept at the lowest free slot. With slots 0 and 2 taken it is 1: the new master goes
// there, the search skips 2 and FirstFree becomes 3, which is past the end, so the next call grows
// the list.
void TDBObjManager::Register(uint32_t ScopedUID, P3DNode Master) {
    const size_t Slot = size_t(FirstFree);
    if (Slot >= InstObj.size()) InstObj.resize(Slot + 1);
    InstObj[Slot] = {ScopedUID, Master};
    Master->NodeFlag |= NF_LibMaster;
    size_t Next = Slot + 1;
    while (Next < InstObj.size() && InstObj[Next].Node) ++Next;
    FirstFree = int32_t(Next);
}

void TDBObjManager::RemoveMaster(P3DNode Node) {
    if (!Node) return;
    for (size_t I = 0; I < InstObj.size(); ++I) {
        TInstObj& E = InstObj[I];
        if (E.Node != Node) continue;
        // The instances of a model form a ring through InstanceOf, and a node pointing at itself
        // is the last one. The node must therefore still be linked when this runs, or the heir
        // could not be found.
        if (Node->InstanceOf == Node) {
            E = {};
            // Taking the smaller keeps FirstFree at the lowest gap: clearing slot 2 while it is 5
            // makes it 2.
            FirstFree = std::min(FirstFree, int32_t(I));
        } else {
            E.Node = Node->InstanceOf;
            E.Node->NodeFlag |= NF_LibMaster;   // the heir is released in its turn
        }
        return;
    }
}

OwnedNode TDBObjManager::GetDBObj(uint32_t ScopedUID, uint32_t State) {
    if (const P3DNode Master = MasterOf(ScopedUID)) {
        // The new instance joins the master's group, which writes the master's flags; a running
        // simulation may be setting the master's bodies up (a door marks its root), under the
        // scene's node lock.
        std::unique_lock<TCriticalSection> Lock;
        // Without a SimNodeLock nothing is locked. The lock object is declared outside the
        // condition so that it is held until the instance is finished and returned.
        if (Owner.SimNodeLock) Lock = std::unique_lock<TCriticalSection>(*Owner.SimNodeLock);
        OwnedNode N = InstanceNodeTree(*Master);
        if (N) {
            N->FunctionID = ScopedUID;
            N->NodeState = State;
            std::vector<uint8_t> M;
            // The size test comes before the read of the flags at byte 16. The dimming is repeated
            // here because LoadModel applied it only to the tree it loaded.
            if (GetObjProp(ScopedUID, PB_Model, M) && M.size() >= ModelBlockSize && (GetLE32(M.data() + 16) & MF_DimLights))
                DimItemLights(*N);
        }
        return N;
    }
    uint32_t UID;
    // Splits the scoped UID into its database and the entry number within it; entry 0 is no
    // object.
    TObjectDB& DB = ObjectDBOf(ScopedUID, UID);
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    if (UID == 0 || !DB.CopyObjData(UID, Data, &Cls)) return nullptr;
    std::span<const uint8_t> P;
    if (Payload(Data, PB_Model, P)) {
        OwnedNode Obj = LoadModel(ScopedUID, State, Cls, Data, P);
        // The node handed to the caller is itself the master. The manager keeps only a borrowed
        // pointer, so it relies on RemoveMaster being called when that node is released.
        if (Obj) Register(ScopedUID, Obj.get());
        return Obj;
    }
    // An operative object without a model still needs a node to be found by. It is not registered
    // as master, so every request builds a new one.
    if (FindPropBlock(Data, PB_Operative) >= 0) {
        OwnedNode Box = std::make_unique<T3DNode>();
        Box->CBExt = {50, 50, 50};
        // The radius of the sphere around the box: three extents of 50 give 3 * 2500 = 7500, and
        // its root is about 86.6.
        Box->RExt = std::sqrt(7500.0f);
        if (Payload(Data, PB_ObjectName, P) && P.size() >= sizeof(CStr)) Box->Name = NameAt(P);
        Box->NodeFlag |= NF_DBObject;
        Box->FunctionID = ScopedUID;
        Box->NodeState = State;
        Box->GameClass = GC_Operative;
        return Box;
    }
    return nullptr;
}

OwnedNode TDBObjManager::LoadModel(uint32_t ScopedUID, uint32_t State, uint32_t Cls, const std::vector<uint8_t>& Data,
                               std::span<const uint8_t> Model) {
    // The record is checked for its size before any of it is read.
    if (Model.size() < ModelBlockSize || !Objects) return nullptr;
    // The flags are read at byte 16 of the model block, directly after the name, so the name's
    // size is fixed here.
    static_assert(sizeof(CStr) == 16);
    std::string Entry = CStrToPChar(NameAt(Model));
    for (char& C : Entry) C = char(std::tolower(static_cast<unsigned char>(C)));
    TMemoryBlock Block(MB_Heap);
    if (!Objects->GetEntryData_N(StrToCStr(Entry), Block)) return nullptr;
    TLMCReader Reader;
    Reader.FileName = Objects->Source + ": " + Entry;
    Reader.GetMaterial = GetMaterial;
    std::span<const uint8_t> Operative;
    Payload(Data, PB_Operative, Operative);
    // Has to be set before ReadIntoScene, which is where the bodies are read.
    if (const TRBDClassFunc Class = RBDClassOf(Cls, Operative)) Reader.GetRBDClass = Class;
    // The reader only views the memory of Block, so Block must live until the reading is done.
    Reader.AssignMemBlock(TMemoryBlock::View(Block.Memory(), Block.Size()));
    std::vector<OwnedNode> Nodes;
    Reader.ReadIntoScene(Owner, Nodes);
    Reader.GetRBDClass = nullptr;
    if (Nodes.empty() || !Nodes[0]) return nullptr;
    // Only the first root becomes the object; further roots of the entry are destroyed with Nodes.
    OwnedNode Obj = std::move(Nodes[0]);
    Obj->NodeState = State;
    if (GetLE32(Model.data() + 16) & MF_DimLights) DimItemLights(*Obj);
    std::span<const uint8_t> Mats;
    // Both the class bit and the material block are needed. Such an object gets no GameClass here
    // even if its operative or door bit is set; with the block absent it falls through to those
    // tests.
    if ((Cls & DBC_ProcMaterials) && Payload(Data, PB_ItemMaterials, Mats)) {
        // Glowing parts (material names starting with "*") are switched off: the item's own
        // materials light it.
        if (TGeometry* G = FirstGeometry(*Obj))
            for (const SharedSubObject& S : G->SubObj)
                if (S && S->Material && S->Material->Name[0] == '*') {
                    S->EmisScale = 0;
                    S->SOFlags |= SOF_EmissionOff;
                }
    } else if (Cls & GC_Operative) {
        Obj->GameClass = GC_Operative;
    } else if (Cls & GC_Door) {
        Obj->GameClass = GC_Door;
    }
    Obj->Name = StrToCStr(Entry);
    Obj->NodeFlag |= NF_DBObject;
    Obj->FunctionID = ScopedUID;
    FlagLibObjChildren(*Obj);
    return Obj;
}

// ==================================================================================================
// Scenes, readers and the module
// ==================================================================================================

TDBObjManager& DBObjManagerOf(TScene& Scene, TDataLibrary* Objects) {
    // An existing manager is returned as it is and the Objects argument is then ignored, which is
    // why PrepareReader fills in a missing package itself.
    for (const std::unique_ptr<TScenePlugin>& P : Scene.Plugin)
        if (auto* M = dynamic_cast<TDBObjManager*>(P.get())) return *M;
    auto M = std::make_unique<TDBObjManager>(Scene, Objects);
    // Taken before the move, which empties M; the object stays at its address once the scene owns
    // it.
    TDBObjManager& Made = *M;
    Scene.AddPlugin(std::move(M));
    return Made;
}

void BindDBObjects(TLMCReader& Reader, TDBObjManager& Manager) {
    TDBObjManager* M = &Manager;
    // The callback captures a plain pointer, so the manager must outlive the reader's use of it.
    // Effects start here and not in GetDBObj, so code calling GetDBObj directly gets a node
    // without them.
    Reader.GetDBObj = [M](uint32_t ObjectId, uint32_t State) {
        OwnedNode N = M->GetDBObj(ObjectId, State);
        if (N) InitDBaseNodeEffect(M->Owner, *N);   // a fire by night, a running emitter
        return N;
    };
    HookSceneDatabase(Reader);
}

namespace {

void PrepareReader(TLMCReader& Reader, TScene& Scene) {
    TDBObjManager& M = DBObjManagerOf(Scene, ObjectModels());
    if (!M.Objects) M.Objects = ObjectModels();   // made before the package was opened
    BindDBObjects(Reader, M);
    PrepareLevelLoot(Reader);
}

const TContentExtension DBObjectsExtension{PrepareReader, nullptr, nullptr};

}  // namespace

void InitialiseDBObjects() {
    RegisterContentExtension(&DBObjectsExtension);
    SaveDatabaseProc = SaveSceneDatabase;
    ReadGameBodyRecordProc = [](uint32_t UID, uint32_t Type, std::vector<uint8_t>& Out) { return GetObjProp(UID, Type, Out); };
    WriteObjectRecordProc = SetObjProp;
    SendObjectSignalProc = SendSimSceneSignal;
}

void FinaliseDBObjects() {
    UnregisterContentExtension(&DBObjectsExtension);
    // Cleared only while it is still this unit's function, so a save function installed by another
    // unit stays.
    if (SaveDatabaseProc == SaveSceneDatabase) SaveDatabaseProc = nullptr;
    ReadGameBodyRecordProc = nullptr;
    WriteObjectRecordProc = nullptr;
    SendObjectSignalProc = nullptr;
}
