/*
 * Passes the engine host's calls on to the GUI's free functions and root task; except for the
 * cursor update, each call does nothing until its guard holds.
 */
#include "gui/controls/LM_GUI_Host.h"

#include "gui/controls/LM_GUI_Module.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"
#include "gui/forms/LM_GUI_MessageBox.h"

void TGUIHost::CursorUpdate(int) { GUICursorFrameUpdate(); }

void TGUIHost::DrawGUI() {
    // The leading :: picks the free function; without it the method would call itself.
    if (GUIModuleStarted()) ::DrawGUI();
}

void TGUIHost::ActivateRootTask(int32_t FocusCode) {
    if (GUIModuleStarted() && GUIState().GUIRootTask) GUIState().GUIRootTask->Activate(FocusCode);
}

void TGUIHost::ResizeRootTask(int32_t Width, int32_t Height) {
    if (GUIModuleStarted() && GUIState().GUIRootTask) GUIState().GUIRootTask->SetSize(Width, Height);
}

void TGUIHost::GUIMessageBox(uint32_t Kind, const std::string& Caption, const std::string& Text) {
    if (GUIMessageBoxesInstalled()) ::GUIMessageBox(Kind, Caption, Text);
}
