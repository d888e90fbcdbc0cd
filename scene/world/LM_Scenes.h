// Scenes: TScene, the root of a loaded world. A scene is itself a sector (sector 0 of its own
// sector list) and owns the other sectors, the renderers that draw it, its plug-ins, the list of
// its light sources and cameras, the running key-frame animations and the node-removal queue.
// Once per frame, before drawing, the 3D view calls TScene.Validate: it drains the removal queue,
// runs animations and OnValidate listeners, decides sector visibility through view hulls and
// portals, updates transforms and lighting, and frees removed nodes the simulation no longer uses.
// Also declared here: the scene's abstract companions (TScenePlugin, TAbstractRenderer,
// TAbstractPathFinder) which higher subsystems implement, and the unit's hooks.
//
// Ownership: the scene owns its sectors through its child list (they are its children), its
// renderers, its plug-ins, its object-library manager and every node waiting in the removal queue
// with mode 2. Materials belong
// to the material manager of the renderer (a higher layer); the scene only passes its new and
// removed lists on (TSceneMaterials).
//
// Threads: main thread, except the simulation flags: the simulation thread clears SF_Simulated and
// NF_SimInUse when it lets go; the main thread reads them (atomically) before freeing.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/names/LM_Events.h"
#include "core/names/LM_Names.h"
#include "core/threads/LM_CriticalSection.h"
#include "scene/nodes/LM_KFControllers.h"
#include "scene/world/LM_SceneLibraries.h"
#include "scene/world/LM_Sectors.h"

class TScene;

// ====================================================================================================
// Abstract companions
// ====================================================================================================
enum : uint32_t { SPF_WantsAddNodes = 2 };

// A scene extension told of appended content; per-frame work goes through the OnValidate event.
class TScenePlugin {
public:
    virtual ~TScenePlugin() = default;
    virtual void OnValidate() {}       // not called by the scene
    virtual void OnAddNodes(std::span<const P3DNode> Nodes) {}
    uint32_t flags = 0;                // SPF_...
};

class TAbstractRenderer {
public:
    virtual ~TAbstractRenderer();      // clears the five events
    virtual void RenderScene() {}
    virtual void RebuildShaders() {}
    virtual void BuildNewShaders2(std::span<TMaterial* const> Materials) {}
    virtual void RemoveMaterials(std::span<TMaterial* const> Materials) {}

    uint32_t VisMsk = 0;
    TScene* Scene = nullptr;           // borrowed: the scene owns us
    TEventHandler OnBaseOpaquesDrawn, OnOpaquesDrawn, OnAdditiveDrawn, OnEnvDrawn, OnDrawEdges;
};

class TAbstractPathFinder {
public:
    virtual ~TAbstractPathFinder() = default;
    virtual void AssignSector(TSector* S) { OwnerSect = S; }
    virtual void InitStep() {}
    virtual void DilateObstacles() {}
    virtual void InsertObstacle(P3DNode Node) {}
    virtual void UpdateObstacle(P3DNode Node) {}
    virtual void UpdateObstacle_NW(P3DNode Node, int32_t Value) {}
    virtual void DebugRender() {}
    virtual void PlotPath(const TA3f& Start, const TA3f& End, std::vector<TA2f>& Keys) {}
    virtual bool AdjustMoveVector(const TA3f& Start, TA3f& End) { return false; }
    virtual void* GetGridEnvStruct() { return nullptr; }
    virtual float PositionCost(const TA3f& Position) { return 0.0f; }
    virtual bool AdjustPos(TA3f& Position) { return false; }

    TSector* OwnerSect = nullptr;      // borrowed
};

// The scene's material lists, filled by the material manager under MaterialLock (new materials
// to build shaders for; removed materials that the renderers must forget before they are freed).
struct TSceneMaterials {
    std::vector<TMaterial*> New;
    std::vector<TMaterial*> Removed;
    int32_t Count = 0;                 // materials the manager holds (highest handle + 1)
    // Frees a removed material once every renderer has forgotten it; set by the manager.
    std::function<void(TMaterial*)> Free;
};

// ====================================================================================================
// Removal queue records
// ====================================================================================================
enum : uint32_t {
    RM_TakeOut = 0,                    // the node leaves the scene and stays alive
    RM_DeleteWhenFree = 1,             // the subtree is deleted once the simulation lets go
    RM_Free = 2,                       // the node object (already unlinked) is freed
};

struct TRemoveNode {
    P3DNode Node = nullptr;            // borrowed (modes 0 and 1) or Owned.get() (mode 2)
    std::unique_ptr<T3DNode> Owned;    // mode 2
    TSector* Sctr = nullptr;           // the node's sector when it was queued
    uint32_t Mode = RM_TakeOut;
};

struct TActiveAnim {
    P3DNode Obj = nullptr;
    TKFController* KFC = nullptr;
    uint32_t PlayBackStart = 0;        // game time in ms
};

enum : uint32_t {
    SF_Simulated = 0x2000000,          // SceneFlags: a simulation runs on the scene
    SF_WaitingToBeFreed = 0x4000000,
};

// ====================================================================================================
// TScene (kind $31, created in the scene)
// ====================================================================================================
class TScene : public TSector {
public:
    // Creates the scene with an object-library manager over the open project's object libraries
    // (none without a project); with Render, a renderer from RendererFactory (when set).
    explicit TScene(bool Render = false);
    ~TScene() override;

    // -- Companions --
    void AddRenderer(std::unique_ptr<TAbstractRenderer> R);
    void AddPlugin(std::unique_ptr<TScenePlugin> P);
    // -- Lights and animations --
    void AddLightSource(TLightSource& L);
    void RemoveLightSource(TLightSource& L);
    void ActivateAnim(P3DNode Node, TKFController* KFC);
    void DeactivateNodeAnims(P3DNode Node);
    void UpdateActiveAnims();
    // -- Content --
    // Sectors (kind $11) join the sector list with their content; any other list goes to the first
    // such node's sector, or to the scene. Ownership of the nodes stays where it is: sectors must
    // already be children of the scene.
    void AppendContent(std::span<const P3DNode> Nodes);
    // Adopts a free sector as a child of the scene and appends it with its content; returns it.
    TSector* AddSector(std::unique_ptr<TSector> S);
    // Queues a node for removal. The queue grows as needed: deleting an object of any size in one
    // frame frees every node. Mode RM_Free takes ownership through Owned.
    void RemoveNode(P3DNode Node, uint32_t Mode);
    void RemoveNode(std::unique_ptr<T3DNode> Node);   // mode RM_Free
    void RemoveSector(TSector* S);
    // -- Per frame --
    void Validate(bool& Done);
    // Both take the material lists under MaterialLock (a loader thread may add to them meanwhile).
    void ProcessNewMaterials();
    void ProcessRemovedMaterials();
    void ShiftViewer(const TA3f& Shift);
    void IncludeSectorVolumes();

    int32_t Sectors() const { return int32_t(SSector.size()) - 1; }
    size_t PendingRemovals() const { return RemNode.size(); }
    int32_t DelNodes() const { return int32_t(DelNode.size()); }
    int32_t SceneLights() const { return int32_t(SceneLight.size()) - 1; }

    // -- Fields --
    uint32_t SceneTime = 0;
    TSceneMaterials Mat;
    int32_t Materials = -1;            // highest handle every sector has a traversal list for
    std::vector<TSector*> SSector;     // entry 0 is the scene itself
    std::deque<TRemoveNode> RemNode;   // the removal queue, oldest first
    std::vector<TRemoveNode> DelNode;  // removed nodes waiting to be freed
    TScenePlugin* Environment = nullptr;   // the environment plug-in (one of Plugin)
    std::vector<TLightSource*> SceneLight;
    std::atomic<uint32_t> SceneFlags{0};   // SF_...
    std::unique_ptr<void, void (*)(void*)> Simulation{nullptr, [](void*) {}};
    // The simulation's node lock (set with Simulation): held while removal changes the sector of
    // nodes the simulation thread may be reading, while the validation writes node matrices, and
    // while it reads the geometries' matrices (a body joining on the simulation thread has its
    // nodes placed by its set-up there).
    TCriticalSection* SimNodeLock = nullptr;
    // The simulation's lock of what its mesh collision passes read (set with Simulation; taken
    // before SimNodeLock): held with it while the validation writes node matrices.
    TCriticalSection* SimEnvLock = nullptr;
    TA3f ViewerPos{}, ViewerDir{};
    std::function<void(std::span<const P3DNode>)> OnAppendNodes;
    TEventHandler OnRemoveNodes;       // params: the TSector*
    TEventHandler OnClearScene;
    std::function<void()> OnRenderFrame;
    TEventHandler OnValidate;          // params: the bool* Done flag
    TEventHandler OnSceneChanged;
    std::function<bool()> UpdateViewer;
    std::function<void(TAmbientLight&)> AddAmbientLight, RemAmbientLight;
    std::function<void(TLightSource&)> OnAddLight, OnRemoveLight;
    std::vector<TCamera*> Camera;
    std::vector<TActiveAnim> ActiveAnim;
    std::vector<std::unique_ptr<TAbstractRenderer>> Renderer;
    std::vector<std::unique_ptr<TScenePlugin>> Plugin;
    std::vector<void*> Addon;          // attached by other subsystems; not freed here
    // Library objects of content read into the scene: loaded once, then instanced.
    std::unique_ptr<TSceneLibraries> ObjLibMgr;
    std::unique_ptr<TSector> TempSect;
    bool Idle = false;
    bool UseBloom = false;
    bool KeepOldMaterials = false;
    TEventHandler OnShiftViewer;       // params: the TA3f* shift
    TEventHandler OnSetNavMode;
    uint32_t NavMode = 0;
    uint32_t SdwDtl = 4;               // from the "ShadowDetail" setting
    uint32_t ShadowMode = 0;
    float MinSdwRds = 1000.0f;
    float TimeDelta = 0, LastDelta = 1.0f;   // frame step in ms
    int64_t LastRunTime = 0;
    float DeltaScale = 1.0f;
    TA3f WndJit{};
    TA4f WndDir{};
    TEventHandler OnRenderShadows;
    uint32_t WorldTime = 0, SceneMode = 0;
    float ShadowDepthBias = 1.0f;
    std::function<void(TScene&)> BeforeValidate, OnTransformsModified;
    std::function<void(P3DNode)> AddSkinnedObject;
    float DayLight = 0;

private:
    void DrainRemovals();
    void UpdateVisibility();
    void SetSectorVisibility(TSector& S, int32_t Index);
    void FreeRemovedNodes();
    void AppendSector(TSector& S);
    void UnlinkSectorContent(TSector& S);
    void ForgetMaterials(std::span<TMaterial* const> Removed, const std::function<void(TMaterial*)>& Free);
};

// -- Unit globals and hooks -----------------------------------------------------------------------
// The unit's state in one record: tests reset it with ResetScenesState(). Main thread.
struct TScenesState {
    TScene* CurrentScene = nullptr;    // the scene whose validation ran last
};
TScenesState& ScenesState();
void ResetScenesState();
// Run at the end of every TScene constructor.
extern THookList<void(TScene& Scene)> SceneCreatedHook;
extern std::unique_ptr<TAbstractRenderer> (*RendererFactory)();
extern std::unique_ptr<TAbstractShadowMap> (*ShadowMapFactory)(TLightSource& Light, int32_t Detail);

// A scene without a simulation is freed at once; otherwise it waits (SF_WaitingToBeFreed) until the
// simulation clears SF_Simulated, and SceneNodeFreeHandler frees it on the main thread.
void FreeSceneDeferred(std::unique_ptr<TScene> Scene);
void FreeSceneNow(std::unique_ptr<TScene> Scene);
int32_t DeferredScenes();
bool SceneNodeFreeHandler();           // joined to ApplicationHandler by InitialiseScenes
void InitialiseScenes();
void FinaliseScenes();                 // frees scenes still waiting
