// The render tests' common set-up around a current context, so every fixture that draws through
// the program builder starts and ends from the same state: empty fixed-function and texture-unit
// caches, no light slot owned or enabled, the light entry points not yet read, a fresh program
// builder and the shader manager under test as the current one. Main thread.
#pragma once

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "render/materials/LM_Materials.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "render/materials/LM_ShaderManager.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Lights.h"

// The GL-side caches and light slots back to a new context's: before a test draws and after it, so
// a slot a test left owned cannot make the next one skip a glLight call.
inline void ResetRenderCaches() {
    ResetFixedFunctionCache();
    ResetTexUnitCache();
    LightsState().GLLightOwner = {};
    LightsState().GLLightEnabled = {};
    LightGL = {};
}

// After the context is current: the caches reset, a new program builder (which reads the light entry
// points again) and Manager current.
inline void StartRenderState(TShaderManager* Manager) {
    ResetRenderCaches();
    InitialiseShadePrgBuilder();
    ShaderManagerState().CurShaderManager = Manager;
}

// While the context is still current: no current manager, the builder's light state cleared and
// the builder gone, then the caches reset.
inline void EndRenderState() {
    ShaderManagerState().CurShaderManager = nullptr;
    if (ShadePrgBuilder) ShadePrgBuilder->ClearLightState();
    FinaliseShadePrgBuilder();
    ResetRenderCaches();
}

// The modules a frame of a scene needs, started as the game starts them once the context is
// current: the render state, the shader plug-in, scene nodes, the renderer (which installs shadow
// maps when the settings ask for them) and an empty matrix stack. EndRenderModules takes them
// down in reverse while the context is still current.
inline void StartRenderModules() {
    StartRenderState(nullptr);
    RegisterShaderPlugIn();
    InitialiseSceneNodes();
    InitialiseRenderer();
    ResetMatrixStack();
}

inline void EndRenderModules() {
    FinaliseRenderer();
    FinaliseSceneNodes();
    ClearMaterialPlugIns();
    EndRenderState();
}
