// The scene task: a scene is shown in a GUI task of its own, whose interface object
// (TSceneTaskInt) ties the task to its 3D viewport, the viewport's view, the scene and the camera
// navigation. Once per run of its task it advances the scene clock by a capped step, validates
// the scene, turns the audio listener with the camera and decides whether the viewport renders a
// new picture this frame. OpenSceneViewport builds the whole arrangement for a scene. The unit
// also switches navigation modes (built in and registered custom ones), updates a viewport's scene
// without a task, takes a game object out of its scene with its database entries, loads one
// package entry into scene nodes through the registered content readers, keeps the registry of
// scene tools and counts maximised viewports.
//
// The units above the renderer (audio, physics, the environment) join through TSceneTaskHooks.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Events.h"
#include "gui/controls/LM_GUI_Taskbar.h"
#include "render/views/LM_Navigation.h"
#include "scene/content/LM_Import_LMC2.h"

class TScene;
class T3DView;
class T3DViewport;
class TDataLibrary;
class TCamera;
class TPhysicsController;

// The step a frame may take at most: three of them make 100 ms.
inline constexpr float MaxSceneStep = 33.333332f;   // the float 0x42055555

// The scene's clock for a run at game time Now (ms, paused time excluded): LastDelta, TimeDelta
// (capped at MaxSceneStep, DeltaScale then the share of the real step it stands for), and
// SceneTime (the game time, half a step back while the viewport supersamples in real time).
void AdvanceSceneClock(TScene& Scene, int64_t& LastRunTime, int64_t Now, bool Supersampling);

class TSceneTaskInt : public TTaskInterface {
public:
    ~TSceneTaskInt() override;
    virtual void Initialise();
    void RunFrame(TGUITask& Task);
    // Built-in modes 0 (no controller) and 1 (the controller made at opening); 3 and up the
    // registered custom modes. Params (may be null) re-parameterise or make the controller.
    void SetNavMode(uint32_t Value, const TNavigationParams* Params);

    int32_t ActiveEditor = 0;
    void* StatusBox = nullptr;
    T3DViewport* View = nullptr;       // borrowed: the task's form tree owns it
    T3DView* FView = nullptr;
    TScene* Scene = nullptr;           // borrowed: the viewport owns it
    T3DNode* SelNode = nullptr;
    TEventHandler OnReload;
    TEventHandler OnNodeSelectChange;
    TNavCameraControl* NavCtrl = nullptr;   // borrowed: the viewport's destroy chain frees it
    TNavigationParams DfltNavParams;
    int64_t LastRunTime = 0;
    bool Disabled = false;
};

// One custom navigation mode: entry i of CstmNavModes is mode i + 3.
struct TCstmNavMode {
    std::string Name;
    void (*Action)(TGUITask& Task) = nullptr;    // switches into the mode
    void (*Disable)(TGUITask& Task) = nullptr;   // leaves it
    int32_t ModeIdx = 0;
};

// EnvFlags of TSceneViewOptions: what the scene's environment is given when its viewport opens.
enum : uint32_t {
    SVE_Sky = 0x10,                    // the sky on, the sun at altitude 0.35
    SVE_SkySizeMask = 0x60,            // replace the environment's sky texture size class
    SVE_FogMask = 0x30000,             // either bit: linear fog over the environment's distances
};

struct TSceneViewOptions {
    TSceneTaskInt* TaskIntrfc = nullptr;    // taken over; null makes a new one
    const TNavigationParams* NavParams = nullptr;
    uint32_t EnvFlags = 0;                  // SVE_ bits
    uint32_t MinAOMapMode = 0;
    bool Simulate = true;
    bool Maximise = true;
    bool EnableBloom = true;
    bool EnableAudio = false;
};
inline constexpr TSceneViewOptions DefaultSceneViewOptions{};
inline constexpr TNavigationParams DefaultNavParams{0x20B01, 0, 0, 0, 0, 0, 4000, 0.01f, 0, 10, 1000, 60, 10000, 0};

// One tool a content unit offers on a shown scene (the mesh tools add one): what it is called,
// what it does, and its key (two bytes: modifiers and key). How tools are offered is the host's.
struct TSceneTool {
    std::string Caption;
    void (*Action)() = nullptr;
    TA2b ShortCut{};
};

// What the units above the renderer add to a scene task; each may be null.
struct TSceneTaskHooks {
    std::function<void(TScene&)> AddSimulation;     // start a simulation for the scene
    std::function<void(TScene&)> EnableAudio;       // a running audio environment for the scene
    std::function<void(TScene&, const TCamera&)> UpdateListener;   // the listener follows the camera
    std::function<bool(TScene&)> UpdateEnvironment; // true while weather or sky still change
    // RemoveGameNode's database side: the scoped items of a character body (its root controller,
    // kind 0x1A) and a scoped object's entries (its FunctionID).
    std::function<void(TPhysicsController&)> DeleteCharacterItems;
    std::function<void(uint32_t)> RemoveInstanceObj;
};

// The unit's state in one record: tests reset it with ResetSceneTaskState(). Main thread.
struct TSceneTaskState {
    std::vector<TCstmNavMode> CstmNavModes;
    std::vector<TSceneTool> SceneTools;   // appended at start-up, released by FinaliseSceneTask
    TSceneTaskHooks Hooks;
    int32_t MaximisedViewports = 0;    // kept in the frame's NoClearCount too: the desktop's clear is skipped
};
TSceneTaskState& SceneTaskState();
void ResetSceneTaskState();

// Takes the scene over (the viewport owns it). Returns the new task's interface.
TSceneTaskInt* OpenSceneViewport(std::unique_ptr<TScene> Scene, const TSceneViewOptions* Options);
void ValidateViewportScene(T3DViewport& Viewport);
// Takes a game object out of its scene with its database entries: a character body's scoped items,
// a scoped object's (FunctionID bits 0xC0000000) entries, then the node itself, freed once the
// simulation lets go. A node in no scene only loses its entries.
void RemoveGameNode(T3DNode& Node);
// Appends a tool to SceneTools (start-up, main thread).
void RegisterSceneTool(TSceneTool Tool);
// Reads the package entry Name of Library through the content reader its extension names. Scene:
// made when null (and left with the caller even when nothing was read). Nodes: the new top nodes,
// for the caller to add to the scene. False, with no scene made, for a missing entry, an extension
// without a reader or unreadable data; false for a reader that made no nodes.
bool LoadLibraryContent(const std::string& Name, TDataLibrary& Library, std::unique_ptr<TScene>& Scene,
                        std::vector<OwnedNode>& Nodes);
// Joins the forms' MaximiseHook: maximised 3D viewports counted in MaximisedViewports.
void CountMaximisedViewport(TGUIForm* Form, int32_t Kind, int32_t& Result);

// Registers the content reader of "lmc" entries and installs the form-state hook.
void InitialiseSceneTask();
void FinaliseSceneTask();
