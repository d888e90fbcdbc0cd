// The game viewport (see the header).
#include "game/ui/world/QV_GameSceneView.h"
#include "game/ui/world/QV_PlayModes.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/base/LM_HookOrder.h"
#include "core/gl/LM_GLContext.h"
#include "core/program/LM_Main.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneState.h"
#include "gui/forms/LM_GUI_Main.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "render/materials/LM_Materials.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/views/LM_SceneEditor.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_SceneContent.h"
#include "scene/world/LM_Scenes.h"
#include "world/build/LME_GridEnvBuilder.h"

namespace {

void LogView(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

// After the character factory has let go of the materials it made for the game scene (240), before
// the shadow maps (250) and the GUI (300) go.
constexpr int32_t ShutdownGameViewMaterials = HookOrder::ShutdownCharacterFactory + 5;
static_assert(ShutdownGameViewMaterials < HookOrder::ShutdownShadowMaps);

// The game scene's task: it tells the scene's module when the GUI closes it, whoever closes it (the
// game's end, or the GUI's own shutdown), so nobody reaches the task or the scene through it after.
class TGameSceneTask : public TSceneTaskInt {
public:
    ~TGameSceneTask() override {
        TGameSceneState& G = GameSceneState();
        if (G.Task != this) return;
        // The viewport, closed with the task after this, frees the scene once the simulation lets go.
        G.Task = nullptr;
        G.Scene = nullptr;
    }
};

// The scene's materials, for every read into the game scene, into the tile sets its levels are
// built from (the cells draw the tile sets' parts, so those must be the scene's materials too) and
// into the character factory's models (a body's skin draws its parts' materials: a part read
// without one is left out of every shader list, and the body is never drawn).
void PrepareGameReader(TLMCReader& Reader, TScene& Scene) {
    TGameSceneState& G = GameSceneState();
    TMaterialManager3* M = G.Materials.get();
    if (!M) return;
    // The builder reads tile sets into its scene once it exists (made by the first grid level).
    TGridEnvBuilder* B = ExistingGridEnvBuilder();
    TCharacterFactory* F = CharacterFactory();
    const bool Ours = &Scene == G.Scene || (B && &Scene == &B->TileScene()) || (F && &Scene == &F->ModelScene());
    if (!Ours) return;
    Reader.GetMaterial = [M](const CStr& Name) -> TMaterial* { return M->GetMaterial(Name); };
}
const TContentExtension GameSceneMaterials{PrepareGameReader, nullptr, nullptr};

TRenderer* SceneRenderer(TScene& Scene) {
    return Scene.Renderer.empty() ? nullptr : dynamic_cast<TRenderer*>(Scene.Renderer[0].get());
}

// Moves the task behind every other child of the root task, and keeps it there when it is
// activated: the GUI's forms are drawn over the world.
void SendTaskToBack(TGUITask& Task) {
    TGUITask* Root = GUIState().GUIRootTask;
    Task.FormStyle |= FF_AtBack;
    if (!Root || Root->ChildIndex(&Task) <= 0) return;
    std::unique_ptr<TGUIForm> Own = Root->RemoveChild(&Task);
    Root->AddChildPage(std::move(Own));
}

// Frees the scenes the simulation has let go of, waiting (bounded) until no more than Before wait
// (the game scene, handed on last, is among them until the thread lets go of it); false when it
// did not in time (the scene is then freed at the scenes' end).
bool FreeWhenLetGo(int32_t Before) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SimulationPauseTimeoutMs);
    for (;;) {
        SceneNodeFreeHandler();
        if (DeferredScenes() <= Before) return true;
        const TSimThread* Thread = SimulationThread();
        if (!Thread || !Thread->Running() || std::chrono::steady_clock::now() >= Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// What the material manager writes to once the scene it served is gone.
TSceneMaterials& ParkedMaterials() {
    static TSceneMaterials Parked;
    return Parked;
}

void GameViewContextShutdown() {
    CloseGameView();
    FreeGameViewMaterials();
}

}  // namespace

// -- Opening -----------------------------------------------------------------------------------------

bool OpenGameView() {
    TGameSceneState& G = GameSceneState();
    if (G.Task) return true;
    if (!GUIState().GUIRootTask || !MainState().GLRunning || !RendererFactory) {
        LogView("Game view: none opened (no GL context or GUI); the game scene is not drawn.");
        return false;
    }
    CreateGameScene();
    if (!G.Owned) return false;   // taken by a view that closed: not the game's way
    TScene& Scene = *G.Owned;
    if (Scene.Renderer.empty()) Scene.AddRenderer(RendererFactory());
    // The project's material libraries, through a manager of the scene's own. A manager left by an
    // earlier view goes first, with the tile sets and models that hold its materials.
    FreeGameViewMaterials();
    G.Materials = std::make_unique<TMaterialManager3>();
    G.Materials->AttachScene(Scene.Mat);
    if (TRenderer* R = SceneRenderer(Scene)) {
        R->Materials = G.Materials.get();
        // Every level is lit by the ambient light volume (rebuilt as each level's content arrives),
        // and materials that reflect the screen may do so.
        R->AOMapMode = 2;
        R->SetLocalReflect(true);
    }
    RegisterContentExtension(&GameSceneMaterials);
    if (!OnContextShutdown.Contains(GameViewContextShutdown)) OnContextShutdown.Add(GameViewContextShutdown, ShutdownGameViewMaterials);

    // No camera controller (the play modes bring theirs); the simulation is the scene's already.
    // The scene plays its sounds through the main audio environment, as it did before it was shown.
    // Opening activates the new task and focuses its viewport: a form that had the focus (a box
    // raised at start, waiting for its Return) gets it back.
    TGUIForm* Focus = GUIState().FocusForm;
    const bool KeepFocus = Focus && Focus != GUIState().GUIRootTask && !Focus->IsTask() && Focus->Visiblen();
    TSceneViewOptions O;
    O.TaskIntrfc = new TGameSceneTask;   // taken over by the task
    O.NavParams = nullptr;
    O.Simulate = true;
    O.Maximise = true;
    O.EnableBloom = !GameViewWithoutBloom();
    O.EnableAudio = false;
    TSceneTaskInt* Task = OpenSceneViewport(std::move(G.Owned), &O);
    if (!Task) return false;
    G.Task = Task;
    Task->View->Caption = "Game";
    ViewportState().VersionText = GLContextState().VersionText;   // the program's, where it is shown
    SendTaskToBack(*Task->Task);
    if (KeepFocus) Focus->Activate(-1);
    ApplyGameCamera();
    LogView("Game view opened: " + std::to_string(Task->View->Wdt) + " x " + std::to_string(Task->View->Hgt) + ".");
    return true;
}

bool& GameViewWithoutBloom() {
    static bool Without = false;
    return Without;
}

T3DViewport* GameSceneViewport() {
    TSceneTaskInt* T = GameSceneState().Task;
    return T ? T->View : nullptr;
}

TGUITask* GameViewTask() {
    TSceneTaskInt* T = GameSceneState().Task;
    return T ? T->Task : nullptr;
}

TMaterialManager3* GameMaterials() { return GameSceneState().Materials.get(); }

// -- Showing -----------------------------------------------------------------------------------------

void ShowGameView(bool Show) {
    TSceneTaskInt* T = GameSceneState().Task;
    if (!T || !T->View) return;
    T->Disabled = !Show;
    if (Show) {
        T->View->Maximise();   // shown again and counted as covering the screen
        T->View->DoRender = true;
    } else {
        T->View->SetVisiblen(false);
        T->View->ShowVersion = false;
    }
}

bool GameViewShown() {
    const TSceneTaskInt* T = GameSceneState().Task;
    return T && T->View && !T->Disabled && T->View->Visiblen();
}

void ShowGameViewVersion(bool Show) {
    if (T3DViewport* V = GameSceneViewport()) {
        V->ShowVersion = Show;
        V->DoRender = true;
    }
}

void ApplyGameCamera() {
    T3DViewport* V = GameSceneViewport();
    const TGameCamera& C = GameSceneState().Camera;
    if (!V || !V->Camera || !V->Camera->Target || C.FoV <= 0) return;
    TCamera& Cam = *V->Camera;
    Cam.FoV = C.FoV;
    Cam.Target->LclMat[3] = C.Target;
    Cam.Target->Updatematrices();
    Cam.LclMat[3] = C.Pos;
    Cam.Updatematrices();
    Cam.LookAtTarget();
    Cam.Updatematrices();
    Cam.ValidateID = 0;
    V->View->UpdateProjection();
    V->DoRender = true;
}

// -- The end -----------------------------------------------------------------------------------------

void CloseGameView() {
    TGameSceneState& G = GameSceneState();
    TSceneTaskInt* T = G.Task;
    if (!T) return;
    TScene* Scene = G.Scene;
    // The player controls hold the viewport and its task: they go before either.
    EndPlayModes();
    // The content goes first, while the simulation still steps it: its bodies and nodes are let go
    // of in order and its parts give their materials back.
    EmptyGameScene();
    if (Scene)
        if (TRenderer* R = SceneRenderer(*Scene)) R->Materials = nullptr;
    UnregisterContentExtension(&GameSceneMaterials);
    // The manager stops writing to the scene's material lists (the scene goes before it), and the
    // scene forgets the manager's: what its parts gave back waits in the manager, which frees it.
    if (G.Materials) G.Materials->AttachScene(ParkedMaterials());
    if (Scene) {
        std::scoped_lock Lock(MaterialLock);
        Scene->Mat.Free = nullptr;
        Scene->Mat.New.clear();
        Scene->Mat.Removed.clear();
    }
    const int32_t Deferred = DeferredScenes();
    // The task and its viewport; the viewport hands the scene on to be freed once the simulation
    // has let go of it (the task's interface forgets both as it goes).
    if (TGUITask* Task = T->Task) Task->Close(nullptr);
    FreeClosedForms();
    if (G.Task == T) {   // not closed (a GUI without the task): forget it all the same
        G.Task = nullptr;
        G.Scene = nullptr;
    }
    if (!FreeWhenLetGo(Deferred) && G.Materials) {
        // Whatever the scene still holds gives its materials back as the scene goes, later: the
        // manager must outlive it, so it is left to the program's end rather than freed under it.
        LogView("Game view: the simulation still held the game scene; it and its materials are left to the end.");
        (void)G.Materials.release();
    }
    LogView("Game view closed.");
}

void FreeGameViewMaterials() {
    TGameSceneState& G = GameSceneState();
    if (!G.Materials) return;
    // The tile sets' pieces and the character factory's cached models hold the manager's
    // materials: they go first.
    FreeGridEnvBuilder();
    FreeCharacterFactory();
    G.Materials.reset();
}

void FinaliseGameView() {
    CloseGameView();
    FreeGameViewMaterials();
    OnContextShutdown.Remove(GameViewContextShutdown);
}
