/*
 * Carries the window layer's input to the GUI through one static object, which
 * InstallGUIWindowInput puts into WindowInput; keys and wheel turns are dropped while no form has
 * the focus.
 */
#include "gui/forms/LM_GUI_WindowInput.h"

#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"
#include "core/window/LM_OS_Functions.h"

namespace {

struct TGUIInput final : TWindowInput {
    bool HasFocusedForm() override { return GUIState().FocusForm != nullptr; }
    void FocusedFormKeyDown(uint32_t Key, uint32_t Flags) override {
        if (!GUIState().FocusForm) return;
        // The task is switched before the handler runs, so code reading CurrentTask there finds
        // the focused form's task.
        GUIState().CurrentTask = GUIState().FocusForm->Task;
        GUIState().FocusForm->MsgKeyDown(int32_t(Key), int32_t(Flags));
    }
    void FocusedFormWheelScroll(int32_t Delta) override {
        if (!GUIState().FocusForm) return;
        GUIState().CurrentTask = GUIState().FocusForm->Task;
        GUIState().FocusForm->WheelScroll(Delta);
    }
    void CursorActivateState(uint32_t State) override { GUICursor.ActivateState(State); }
    void CursorDeactivateStaten(uint32_t State) override { GUICursor.DeactivateStaten(State); }
    void CursorFocusLost() override { GUICursor.FocusLost(); }
    void SetGUIFocus() override { ::SetGUIFocus(nullptr, 0); }
    void ClearGUIFocus() override {
        // The caret flag goes first, while FocusForm still names the form that is losing the
        // focus.
        if (GUIState().FocusForm) GUIState().FocusForm->State &= ~FST_Caret;
        ::ClearGUIFocus();
    }
    // Without the :: the member would call itself without end.
    void SetGUIScale(int32_t Level) override { ::SetGUIScale(Level); }
};
TGUIInput GUIInput;

}  // namespace

void InstallGUIWindowInput() { WindowInput = &GUIInput; }

void RemoveGUIWindowInput() {
    if (WindowInput == &GUIInput) WindowInput = nullptr;
}
