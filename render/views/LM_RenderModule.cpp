// The render library's start and end (see the header).
#include "render/views/LM_RenderModule.h"

#include "core/data/LM_Inifile.h"
#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"
#include "render/effects/LM_ProcObjTextures.h"
#include "render/effects/LM_Supersample.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "render/shadows/LM_AOMap.h"
#include "render/shadows/LM_ShadowMap.h"
#include "scene/world/LM_Scenes.h"

namespace {
bool FactoryInstalled = false;
bool ShadowsInstalled = false;
// The pooled cube textures, depth buffers and distance programs belong to the context: they go
// while it is still current, not when the module ends after it.
void ShadowMapsOnContextShutdown() { FinaliseShadowMaps(); }
// The viewport's anaglyph and merge programs: after the procedural textures' programs, before the GUI.
void ViewportProgramsOnContextShutdown() { ReleaseViewportPrograms(); }
constexpr int32_t ShutdownViewportPrograms = HookOrder::ShutdownProcTextures + 10;
static_assert(ShutdownViewportPrograms < HookOrder::ShutdownGUI);
}


void InitialiseRenderer() {
    if (FactoryInstalled) return;
    RendererFactory = CreateSceneRenderer;
    ProjectViewPointProc = ProjectThroughCurrentView;
    CreateAOMapProc = CreateGlobalAOMap;
    SupersampleOffsetsProc = SupersampleOffsets;
    // With shadows on, every shadow-casting light gets its map through the scene; the detail each
    // scene holds then decides the size (a level of 0 or below makes none).
    if (IniState().ShadowDetail > 0) {
        InstallShadowMaps();
        OnContextShutdown.Add(ShadowMapsOnContextShutdown, HookOrder::ShutdownShadowMaps);
        ShadowsInstalled = true;
    }
    InitCharTexGenerator();   // the frame step drains the procedural-texture jobs
    OnContextShutdown.Add(ViewportProgramsOnContextShutdown, ShutdownViewportPrograms);
    FactoryInstalled = true;
}

void FinaliseRenderer() {
    if (!FactoryInstalled) return;
    if (RendererFactory == CreateSceneRenderer) RendererFactory = nullptr;
    if (ProjectViewPointProc == ProjectThroughCurrentView) ProjectViewPointProc = nullptr;
    if (CreateAOMapProc == CreateGlobalAOMap) CreateAOMapProc = nullptr;
    if (SupersampleOffsetsProc == SupersampleOffsets) SupersampleOffsetsProc = nullptr;
    if (ShadowsInstalled) {
        UninstallShadowMaps();
        OnContextShutdown.Remove(ShadowMapsOnContextShutdown);
        // Ended while the context still runs (a test's window, a tool's view): what the maps hold
        // goes now, so a later context never meets this one's names.
        if (MainState().GLRunning) FinaliseShadowMaps();
        ShadowsInstalled = false;
    }
    FinaliseCharTexGenerator();
    OnContextShutdown.Remove(ViewportProgramsOnContextShutdown);
    if (MainState().GLRunning) ReleaseViewportPrograms();   // as the shadow maps' names above
    FactoryInstalled = false;
}
