// Object libraries: reusable objects (furniture, props, level pieces) stored as content entries in
// the project's object-library packages. Each scene has one manager that finds an object by its
// 16-byte name, loads it once as a master node tree and hands out instance trees of it.
//
// The first request for an object returns its master (the caller puts it into the scene, which
// then owns it); later requests return new instance trees of that master. A master carries
// NF_LibMaster and the entry's name; its descendants that are not run-time nodes carry NF_LibPart.
// When a master is deleted or hands its role to an instance, the scene nodes call
// ReleaseLibMasterProc, which reaches the manager holding it: a master deleted without instances
// frees its slot (the next request loads the entry again); one that handed over leaves its heir in
// the slot.
//
// Every scene makes one over the open project's object libraries, in the project's order; the
// content reader asks it for each library instance of content read into the scene. An object whose
// content holds itself, directly or through others, is refused rather than loaded without end.
//
// Also here: replacing a node by a geometry in its place, and loading a library entry straight
// into a sector.
//
// Threads: main thread only (the nodes belong to the main thread). The libraries are borrowed: the
// project closes them only after its scenes are gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/names/LM_Names.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_SceneLibraries.h"

class TDataLibrary;
class TGeometry;
class TLMCReader;
class TScene;
class TSector;
struct TMaterial;

class TObjLibManager final : public TSceneLibraries {
public:
    // Libraries in the project's order (borrowed; they outlive the manager).
    TObjLibManager(TScene& Owner, std::vector<TDataLibrary*> Libraries);
    ~TObjLibManager() override;
    TObjLibManager(const TObjLibManager&) = delete;
    TObjLibManager& operator=(const TObjLibManager&) = delete;

    // True when any library holds an entry of that name (compared lower-case).
    bool ObjExists(const CStr& Name) const;
    // The master on the first request, a new instance tree later; null when no library holds the
    // name (no message) or when loading failed (reported).
    std::unique_ptr<T3DNode> GetLibObj(const CStr& Name) override;
    std::unique_ptr<T3DNode> GetLibObjByIdx(int32_t Lib, int32_t Entry);
    // Reads entry Entry of library Lib into the owner scene; the first top node is the master.
    std::unique_ptr<T3DNode> LoadLibObj(int32_t Lib, int32_t Entry);
    // A master is deleted or has handed its role to its InstanceOf.
    void RemoveMaster(P3DNode Node);

    // The master registered for a name, null when none is loaded.
    P3DNode MasterOf(const CStr& Name) const override;

    // Materials of the objects read (the project's libraries in the game).
    std::function<TMaterial*(const CStr& Name)> GetMaterial;

private:
    struct TUsedObjLib {
        TDataLibrary* Lib = nullptr;
        std::vector<int32_t> ObjIdx;   // per entry: 0 = not loaded, else master slot + 1
        std::vector<int32_t> Loading;  // entries whose content is being read right now
    };
    bool Find(const CStr& Name, int32_t& Lib, int32_t& Entry) const;

    TScene& Owner;
    std::vector<TUsedObjLib> UsedLib;
    std::vector<P3DNode> InstObj;      // master slots (borrowed; the scene owns the masters); null = free
};

// A new instance tree of a master tree: each node an instance of its master node, with its
// FunctionID, NodeState and LclMat; children flagged NF_NotInstanced are left out.
std::unique_ptr<T3DNode> InstanceNodeTree(T3DNode& Master);
// A reader's library hook bound to a manager.
void BindObjLibs(TLMCReader& Reader, TObjLibManager& Manager);
// The open project's object libraries in its order; empty without a project.
std::vector<TDataLibrary*> ProjectObjectLibraries();

// Puts Geometry in Node's place: it takes Node's LclMat, key-frame controllers (and running
// animations), Name, NodeFlag bit NF_NotInstanced, sector and place among its parent's children;
// Node's children move below it; Node is deleted and Node := the geometry. Geometry must be free
// (a geometry in another parent's list is taken out with Unlink first). False, reported, Node
// unchanged and the geometry freed, when no parent lists Node.
bool ReplaceNodeWithGeometry(P3DNode& Node, std::unique_ptr<TGeometry> Geometry);
// Reads entry Entry of Library (a content file) into Sector: the nodes made come back in Result,
// for the caller to add and append. False, reported with the entry's name, when the entry cannot be
// read or is refused.
bool LoadLibEntry(TDataLibrary& Library, int32_t Entry, TSector& Sector, std::vector<std::unique_ptr<T3DNode>>& Result,
                  const std::function<TMaterial*(const CStr& Name)>& GetMaterial = {});
