// The scene task (see the header).
#include "render/views/LM_SceneEditor.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/content/LM_ContentFormats.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

namespace {
// MaximisedViewports in this record and CountedForms change together: a form entering or leaving
// the set goes with one CountMaximised call, and ResetSceneTaskState empties both.
TSceneTaskState SceneTaskStateRec;
std::set<const TGUIForm*> CountedForms;   // the maximised viewports MaximisedViewports counts

// What a content reader is handed through the registry's untyped target: the scene to read into,
// the list that receives the new top nodes and the entry's name for messages.
struct TContentReadTarget {
    TScene* Scene = nullptr;
    std::vector<OwnedNode>* Nodes = nullptr;
    std::string Name;
};

bool ReadLMCEntry(void* Target, TMemoryBlock& Block) {
    // The cast is unchecked, so the caller must pass the address of a TContentReadTarget, as
    // LoadLibraryContent does, with Scene and Nodes both set.
    auto& T = *static_cast<TContentReadTarget*>(Target);
    return LoadLMCBlock(Block, *T.Scene, *T.Nodes, T.Name);
}

// The count moves the frame's own: while a viewport fills the screen the desktop's background
// clear would only be drawn over.
void CountMaximised(int32_t Change) {
    SceneTaskStateRec.MaximisedViewports += Change;
    MainState().NoClearCount += Change;
}

// Plain function for the task's event list, which stores it paired with the object. The destructor
// removes the handler by naming the same pair.
void CallRunFrame(void* Obj, void* Params) { static_cast<TSceneTaskInt*>(Obj)->RunFrame(*static_cast<TGUITask*>(Params)); }

// The scene's validation; whatever a listener throws is reported and the frame goes on.
void ValidateReported(TScene& Scene, bool& Done) {
    // Done keeps whatever Validate had written before it threw. Callers set it to true beforehand,
    // so a throw by itself does not ask for another frame.
    try {
        Scene.Validate(Done);
    } catch (...) {
        ReportMessage(MK_Error, "Error", "Unknown error validating scene.");
    }
}
// The environment options a viewport opens with: the sky texture's size class, the sky (its sun
// raised to 0.35 at the azimuth it has), fog over the environment's own distances.
void ApplyEnvFlags(TRenderEnvironment& Env, uint32_t Flags) {
    // The old size class is cleared before the new one is put in, or the bits of two classes would
    // mix. Flags without size bits leave the present class standing.
    if (Flags & SVE_SkySizeMask) Env.Options = (Env.Options & ~SVE_SkySizeMask) | (Flags & SVE_SkySizeMask);
    if (Flags & SVE_Sky) {
        Env.SetSkyEnabled(true);
        Env.SetSunLightDir(0.35f, Env.SunAz);
    }
    if (Flags & SVE_FogMask) {
        Env.FogMode = 1;
        Env.UpdateFogDists();
    }
}
}  // namespace

TSceneTaskState& SceneTaskState() { return SceneTaskStateRec; }
void ResetSceneTaskState() {
    // Gives back this module's share of NoClearCount, which must happen before the record is
    // zeroed and the number lost. With CountedForms emptied too, a viewport hidden later is not
    // subtracted a second time.
    MainState().NoClearCount -= SceneTaskStateRec.MaximisedViewports;
    SceneTaskStateRec = TSceneTaskState{};
    CountedForms.clear();
}

// Steps the scene's clock from LastRunTime to Now. A step of 20 is kept, with DeltaScale 1; a step
// of 50 gives DeltaScale 0.667 and TimeDelta becomes MaxSceneStep. SceneTime still follows Now, so
// a long frame shortens the step but does not hold the scene's time back.
void AdvanceSceneClock(TScene& Scene, int64_t& LastRunTime, int64_t Now, bool Supersampling) {
    Scene.LastDelta = Scene.TimeDelta;
    Scene.TimeDelta = float(Now - LastRunTime);
    if (Scene.TimeDelta <= 33.333333f) {
        Scene.DeltaScale = 1.0f;
    } else {
        // Needs the measured step, so it comes before TimeDelta is overwritten.
        Scene.DeltaScale = 33.333333f / Scene.TimeDelta;
        Scene.TimeDelta = MaxSceneStep;
    }
    LastRunTime = Now;
    int64_t T = Now;
    // Supersampled frames are timed half a step back: with Now 1000 and a step of 20, SceneTime is
    // 990. LastRunTime keeps the full Now, so the shift does not add up over frames.
    if (Supersampling) T -= std::lround(Scene.TimeDelta * 0.5f);
    Scene.SceneTime = uint32_t(T);
}

// ==================================================================================================
// The task interface
// ==================================================================================================

TSceneTaskInt::~TSceneTaskInt() {
    if (Task) Task->OnRunTask.Remove({CallRunFrame, this});
    OnNodeSelectChange.Clear();
    // The erase succeeds only for a viewport still counted, so one the hook has already taken off
    // is not subtracted twice.
    if (View && CountedForms.erase(View)) CountMaximised(-1);
}

// Call after Task, View and Scene are set. Starting LastRunTime at the present game time keeps the
// first frame from seeing a huge step.
void TSceneTaskInt::Initialise() {
    FView = View ? View->View.get() : nullptr;
    if (TGUITask* T = Task ? Task : GUIState().ActiveTask) T->OnRunTask.Add({CallRunFrame, this}, 5);
    LastRunTime = MainState().GameTime;
}

void TSceneTaskInt::RunFrame(TGUITask& RunTask) {
    bool Done = true;
    if (Disabled || !View || !Scene || !FView) return;
    View->UpdateProjection();
    FView->UpdateProjection();
    ViewState().CurrentView = FView;
    ScenesState().CurrentScene = Scene;
    AdvanceSceneClock(*Scene, LastRunTime, MainState().GameTime, View->MSMode > 0);
    ValidateReported(*Scene, Done);
    TSceneTaskHooks& H = SceneTaskState().Hooks;
    if (H.UpdateListener && View->Camera) H.UpdateListener(*Scene, *View->Camera);
    // A true result means the environment is still changing. This hook and UpdateAnim below both
    // run even when Done is already false, so neither stalls while the other is busy.
    if (H.UpdateEnvironment && H.UpdateEnvironment(*Scene)) Done = false;
    if (auto* Env = dynamic_cast<TRenderEnvironment*>(Scene->Environment))
        if (Env->UpdateAnim()) Done = false;
    // Unfinished work invalidates the task again, which keeps animations running from frame to
    // frame.
    if (!Done) {
        RunTask.Invalidate(0x47);
        View->DoRender = true;
    }
    // All three low bits are needed, from either mask: 3 in one and 4 in the other make 7 and
    // draw, 5 alone does not.
    if (((RunTask.CValidateFlg | RunTask.ValidateFlg) & 7) == 7) View->DoRender = true;
    // A still picture that is not complete asks for the next frame, so its next pass is drawn.
    if (View->StillMSPass < View->StillMSLevel && (RunTask.ValidateFlg & 0xF0) == 0) RunTask.Invalidate(2);
}

void TSceneTaskInt::SetNavMode(uint32_t Value, const TNavigationParams* Params) {
    std::vector<TCstmNavMode>& Modes = SceneTaskState().CstmNavModes;
    // Modes from 3 up index the custom list, so mode 4 is entry 1. The old mode is switched off
    // before NavMode is overwritten, and the range check covers a mode with no entry.
    if (Scene && Scene->NavMode >= 3) {
        const size_t I = Scene->NavMode - 3;
        if (I < Modes.size() && Modes[I].Disable && Task) Modes[I].Disable(*Task);
    }
    if (Scene) Scene->NavMode = Value;
    if (FView) FView->VNavMode = Value;
    if (NavCtrl) {
        // An existing controller is reset and reused; it is enabled again only when Params are
        // given.
        NavCtrl->Disable();
        NavCtrl->TgtObj = nullptr;
        if (Params) {
            NavCtrl->Disabled = false;
            NavCtrl->SetParams(*Params);
        }
    } else if (Params && View) {
        NavCtrl = new TNavCameraControl;
        NavCtrl->Attach(*View, *Params);
    }
    // Runs last, so listeners find the new mode and controller in place.
    if (Scene) Scene->OnSetNavMode.Execute(Scene);
}

// ==================================================================================================
// Opening a scene
// ==================================================================================================

TSceneTaskInt* OpenSceneViewport(std::unique_ptr<TScene> Scene, const TSceneViewOptions* Options) {
    if (!Options) Options = &DefaultSceneViewOptions;
    if (!Scene) return nullptr;
    ScenesState().CurrentScene = Scene.get();
    // Takes ownership of the caller's TaskIntrfc, which must therefore come from new and serve one
    // call. With a null Scene the function has already returned, and the object stays the
    // caller's.
    std::unique_ptr<TSceneTaskInt> Own(Options->TaskIntrfc ? Options->TaskIntrfc : new TSceneTaskInt);
    TSceneTaskInt* Intrfc = Own.get();
    TGUITask* Task = CreateAppTask(std::move(Own));

    auto* V = new T3DViewport(Task);   // the task owns it
    V->Px = 100;
    V->Py = 100;
    V->Wdt = 800;
    V->Hgt = 600;
    V->FormStyle |= 0x2000 | 0x8 | 0x4;
    V->Caption = CStrToPChar(Scene->Name);
    V->View->ExpColEnabled = true;
    if (!Task->TaskMainForm) Task->TaskMainForm = V;
    V->Open();
    V->Activate(-1);
    // Kept because the release below empties Scene; the viewport holds the scene from then on.
    TScene* S = Scene.get();
    V->SetScene(Scene.release());

    TSceneTaskHooks& H = SceneTaskState().Hooks;
    if (Options->Simulate && !S->Simulation && H.AddSimulation) {
        S->NodeFlag |= 0x10000;
        H.AddSimulation(*S);
    }
    // The option can only raise the mode: 2 with a minimum of 1 stays 2.
    if (!S->Renderer.empty())
        if (auto* R = dynamic_cast<TRenderer*>(S->Renderer[0].get())) R->AOMapMode = std::max(R->AOMapMode, Options->MinAOMapMode);

    // These fields must be filled before Initialise, which hooks RunFrame onto Task and takes
    // FView from View.
    Intrfc->Task = Task;
    Intrfc->Scene = S;
    Intrfc->View = V;
    Intrfc->Initialise();
    if (Options->NavParams) {
        Intrfc->NavCtrl = new TNavCameraControl;
        Intrfc->DfltNavParams = *Options->NavParams;
        Intrfc->NavCtrl->Attach(*V, *Options->NavParams);
        S->NavMode = 1;
    } else {
        Intrfc->DfltNavParams = DefaultNavParams;
    }
    if (Options->Maximise) V->Maximise();
    if (auto* Env = dynamic_cast<TRenderEnvironment*>(S->Environment)) ApplyEnvFlags(*Env, Options->EnvFlags);
    if (Options->EnableBloom) V->View->SetBloomEnabled(true);
    SelectActiveAppTask();
    if (Options->EnableAudio && H.EnableAudio) H.EnableAudio(*S);
    return Intrfc;
}

void ValidateViewportScene(T3DViewport& Viewport) {
    TScene* S = Viewport.Scene.get();
    if (!S) return;
    Viewport.UpdateProjection();
    Viewport.View->UpdateProjection();
    ViewState().CurrentView = Viewport.View.get();
    // Uses the scene's own LastRunTime, as no task interface is involved here. Done is dropped
    // afterwards, so unfinished work requests no frame.
    AdvanceSceneClock(*S, S->LastRunTime, MainState().GameTime, Viewport.MSMode > 0);
    bool Done = true;
    ValidateReported(*S, Done);
}

void RemoveGameNode(T3DNode& Node) {
    const TSceneTaskHooks& H = SceneTaskState().Hooks;
    // The hooks read PhysObj and FunctionID from the node, so they run before RemoveNode may
    // delete it. A node without a sector has no scene to leave and skips that last step.
    if (Node.PhysObj && (Node.PhysObj->PCFlags >> 24) == 0x1A && H.DeleteCharacterItems) H.DeleteCharacterItems(*Node.PhysObj);
    if ((Node.FunctionID & 0xC0000000u) && H.RemoveInstanceObj) H.RemoveInstanceObj(Node.FunctionID);
    if (TScene* S = Node.Sector ? Node.Sector->Scene : nullptr) S->RemoveNode(&Node, RM_DeleteWhenFree);
}

void RegisterSceneTool(TSceneTool Tool) { SceneTaskStateRec.SceneTools.push_back(std::move(Tool)); }

bool LoadLibraryContent(const std::string& Name, TDataLibrary& Library, std::unique_ptr<TScene>& Scene,
                        std::vector<OwnedNode>& Nodes) {
    CStr Entry{};
    StrToCStr(Name, Entry);
    const int32_t Index = Library.GetEntry(Entry);
    if (Index < 0) return false;
    // The last dot decides the format: "box.v2.lmc" is read as lmc. A name without a dot fails.
    const size_t Dot = Name.rfind('.');
    if (Dot == std::string::npos) return false;
    CStr Ext{};
    StrToCStr(Name.substr(Dot + 1, 15), Ext);
    const int32_t Format = ContentFormats.FindFormat(Ext);
    const TFormatReadProc Read = GetFileFormatReadProc(ContentFormats, Format);
    if (!Read) return false;
    TMemoryBlock Block(MB_Heap);
    if (!Library.GetEntryData(Index, Block)) return false;
    // Made only once the entry's data is in hand, so earlier failures leave a null Scene null. A
    // scene passed in is read into as it is.
    if (!Scene) Scene = std::make_unique<TScene>(true);
    std::vector<OwnedNode> Read_;
    TContentReadTarget Target{Scene.get(), &Read_, Name};
    const bool Ok = Read(&Target, Block);
    // Replaces the caller's list rather than adding to it, even when the read failed. A read that
    // yields no nodes also returns false.
    Nodes = std::move(Read_);
    return Ok && !Nodes.empty();
}

void CountMaximisedViewport(TGUIForm* Form, int32_t Kind, int32_t& /*Result*/) {
    if (!dynamic_cast<T3DViewport*>(Form)) return;
    // Only a viewport that was counted is taken off again: hiding one that was never maximised
    // leaves the count alone.
    if (Kind == 2) {
        // Maximising a viewport twice counts once, since the second insert reports nothing new.
        if (CountedForms.insert(Form).second) CountMaximised(1);
    } else if (CountedForms.erase(Form)) {
        CountMaximised(-1);
    }
}

void InitialiseSceneTask() {
    // FinaliseSceneTask leaves the format registered, so a later start must look for it before
    // registering.
    if (ContentFormats.FindFormat(StrToCStr("lmc")) < 0) RegisterContentFormat(StrToCStr("lmc"), "Lumarch content", ReadLMCEntry);
    if (!MaximiseHook.Contains(CountMaximisedViewport)) MaximiseHook.Add(CountMaximisedViewport, HookOrder::MaximiseSceneTask);
}

void FinaliseSceneTask() {
    MaximiseHook.Remove(CountMaximisedViewport);
    SceneTaskStateRec.SceneTools.clear();
}
