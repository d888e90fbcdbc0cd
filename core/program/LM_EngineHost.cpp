/*
 * Passes host calls on to the free functions of the window, texture and context units, asking
 * first whether the unit has started. If not, the void methods do nothing and CreateMainWindow
 * returns false.
 */
#include "core/program/LM_EngineHost.h"

#include "core/gl/LM_Textures.h"
#include "core/window/LM_OS_Functions.h"
#include "core/window/LM_WindowContext.h"

bool TEngineHost::HasWindowLayer() const { return WindowLayerStarted(); }

bool TEngineHost::CreateMainWindow() { return WindowLayerStarted() && CreateMainWindowFromSettings(); }

void TEngineHost::DestroyMainWindow() {
    // The leading "::" picks the free function; without it the method would call itself.
    if (WindowLayerStarted()) ::DestroyMainWindow();
}

void TEngineHost::RestoreMainWindow() {
    if (WindowLayerStarted()) ::RestoreMainWindow();
}

void TEngineHost::WindowProcedure(const TPlatMsg& Msg) {
    if (WindowLayerStarted()) OSWindowProcedure(Msg);
}

void TEngineHost::FlushTextureUploads() {
    if (TextureUnitStarted()) FlushTexUploads();
}

void TEngineHost::SwapBuffers() {
    if (GLContextStarted()) SwapMainWindow();
}

void TEngineHost::ReleaseContext() {
    if (GLContextStarted()) ReleaseRenderContext();
}
