// Database objects in scenes: an object-database entry made into scene nodes. Its model comes
// from the objects package through a content reader of its own, its top rigid body gets the class
// the entry names (door, lever, push surface); an operative object without a model stands as a
// plain 50-unit box.
//
// Masters: the first request for an object loads its model and returns that tree, the master,
// which the manager remembers (borrowed: the caller puts it into the scene, which owns it); later
// requests return instance trees of it. A master carries NF_LibMaster; when it is deleted or hands
// its role to an instance, the scene nodes call ReleaseDBMasterProc, which reaches the manager
// holding it (set while any manager lives): a master deleted without instances frees its entry (the next request loads the
// model again), one that handed over leaves its heir in the entry.
//
// Each scene has at most one manager, a plug-in of the scene (DBObjManagerOf), freed with it.
// The module (InitialiseDBObjects, the game's module table) installs the hooks that bring database
// objects and the scene database into every content file the game reads and writes.
//
// Threads: main thread only (the nodes belong to the main thread), except the record hook the
// module gives the physics bodies, which copies out under the database's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"

class TDataLibrary;
struct TMaterial;

// Blocks read here (object-database type codes).
constexpr uint32_t PB_Model = 0x100000;        // CStr model name (objects package entry), u32 flags
constexpr uint32_t PB_ObjectName = 0x10000000; // CStr name at the start of the payload
constexpr uint32_t PB_ItemMaterials = 0x1000;  // procedural item materials (record 440 bytes in)
constexpr uint32_t ModelBlockSize = 20;        // the model payload read: name and flag word
constexpr uint32_t MF_DimLights = 0x1;         // model flag: the object's lights follow its charge
constexpr uint32_t GC_Operative = 0x10000, GC_Door = 0x40000;   // entry class bits, node GameClass
constexpr uint32_t DBC_ProcMaterials = 0x1000; // entry class bit: procedural materials
constexpr uint32_t NF_DBChild = 0x5000;        // on every descendant of a database object
// Kinds of rigid body an operative block's first byte names.
constexpr uint8_t OK_Rotator = 3, OK_PushSurface = 4;
// Part flag of a glowing part switched off.
constexpr uint32_t SOF_EmissionOff = 0x10;

// The rigid-body class an entry's top body gets: a door for a door entry, a lever or push surface
// for an operative entry by its block's kind byte; null for a plain body. Operative wins.
using TRBDClassFunc = std::unique_ptr<TPhysicsController> (*)();
TRBDClassFunc RBDClassOf(uint32_t ObjCls, std::span<const uint8_t> OperativePayload);

class TDBObjManager : public TScenePlugin {
public:
    // Objects: the objects package the models are read from (not owned; may be null: no models).
    TDBObjManager(TScene& Owner, TDataLibrary* Objects);
    ~TDBObjManager() override;         // forgets its masters (the scene still owns them)
    TDBObjManager(const TDBObjManager&) = delete;
    TDBObjManager& operator=(const TDBObjManager&) = delete;

    // The master on the first request for an object with a model, an instance tree of it later;
    // the box of an operative object without a model. Null for a missing entry, unreadable data, a
    // model block too short for its record, a model missing from the package or one that makes no
    // node. The caller owns what it gets.
    OwnedNode GetDBObj(uint32_t ScopedUID, uint32_t State);
    // A master is deleted (its entry is freed) or has handed its role to its InstanceOf (the heir
    // takes the entry). Nodes this manager does not hold as masters are ignored.
    void RemoveMaster(P3DNode Node);
    P3DNode MasterOf(uint32_t ScopedUID) const;   // null when none is loaded
    int32_t FirstEmpty() const { return FirstFree; }

    // Materials of the models read (the project's libraries in the game); unset, parts have none.
    std::function<TMaterial*(const CStr& Name)> GetMaterial;

    TScene& Owner;
    TDataLibrary* Objects;

private:
    struct TInstObj {
        uint32_t UID = 0;              // scoped; 0 = free
        P3DNode Node = nullptr;        // borrowed: the scene owns the master
    };
    OwnedNode LoadModel(uint32_t ScopedUID, uint32_t State, uint32_t Cls, const std::vector<uint8_t>& Data,
                    std::span<const uint8_t> Model);
    void Register(uint32_t ScopedUID, P3DNode Master);

    std::vector<TInstObj> InstObj;
    int32_t FirstFree = 0;             // lowest free entry (may equal InstObj's size)
};

// Every descendant of Node, run-time ones included, gains NF_DBChild.
void FlagLibObjChildren(T3DNode& Node);

// The scene's manager, made (as a plug-in of the scene, with Objects) on first use.
TDBObjManager& DBObjManagerOf(TScene& Scene, TDataLibrary* Objects);
// A reader's database hooks: objects from Manager, the scene database through HookSceneDatabase.
void BindDBObjects(TLMCReader& Reader, TDBObjManager& Manager);

// -- Module (the game's module table) ------------------------------------------------------------
// Installs the content reader's preparation (database objects of
// the scene's manager, with the objects package InitObjectDB opened; the scene database; the loot
// of a level's first read, see TFirstLevelRead), the
// content writer's database hook and the physics bodies' record hook. Finalise takes them out.
void InitialiseDBObjects();
void FinaliseDBObjects();
