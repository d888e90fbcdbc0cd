// The GUI module's start and end: the root task, the skins, fonts and icons, the links into the
// frame step and the window layer, the cursor, the GUI's timer, the extended control classes and
// the application tasks.
#include "gui/controls/LM_GUI_Module.h"

#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "gui/controls/LM_GUI_Taskbar.h"
#include "gui/controls/LM_GUI_Text_Edit.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "gui/forms/LM_GUI_WindowInput.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "gui/drawing/LM_Text.h"
#include "core/base/LM_HookOrder.h"

namespace {

bool GUIStarted = false;

void GUIContextReady() {
    StartGUIScale();
    LoadGUIFontTextures();
    GUIStartUp();
}

void GUIContextShutdown() {
    GUIShutdown();
    ReleaseFontTextures();
    ReleaseGUIIconTextures();
    FreeGUISkin(DefaultGUISkin);
}

}  // namespace

bool GUIModuleStarted() { return GUIStarted; }

void ResetGUIState() {
    // The root task and the tree under it belong to this unit: dropping the pointer would leak them.
    if (GUIState().GUIRootTask) FinaliseGUI();
    GUIState() = TGUIState{};
    ResetGUIMetrics();
}

void InitialiseGUI() {
    if (GUIStarted) return;
    GUIStarted = true;
    InitialiseFontRecords();
    BuildGUISkin(DefaultGUISkin);
    SelectGUISkin(&DefaultGUISkin);
    ScaleHook.Add(GUIGraphicsScaleHook, HookOrder::ScaleGraphics);
    GUIGraphicsScaleHook();
    InitialiseGUIIcons();
    GUIState().GUIRootTask = new TGUITask(nullptr);   // joins nothing: owned by this unit
    GUIState().GUIRootTask->Task = GUIState().GUIRootTask;
    GUIState().GUIRootTask->FormStyle = FF_AtBack;
    GUIState().GUIRootTask->Wdt = 800;
    GUIState().GUIRootTask->Hgt = 600;
    GUIState().GUIRootTask->CalcSizes();
    GUIState().ActiveTask = GUIState().CurrentTask = GUIState().GUIRootTask;
    GUIState().FocusForm = GUIState().GUIRootTask;
    GUIState().GUIRootTask->FocusCode = -1;
    MainState().RootTask = GUIState().GUIRootTask;
    OnContextReady.Add(GUIContextReady, HookOrder::ReadyGUI);
    OnContextShutdown.Add(GUIContextShutdown, HookOrder::ShutdownGUI);
    InstallGUIWindowInput();
    StartGUIServices();
    InitialiseGUICursor();
    RegisterExtendedControls();
    InitialiseAppTasks();
}

void FinaliseGUI() {
    if (!GUIStarted) return;
    GUIStarted = false;
    FinaliseAppTasks();
    FreeMarkupImages();
    EndGUIServices();
    RemoveGUIWindowInput();
    FinaliseGUICursor();
    OnContextReady.Remove(GUIContextReady);
    OnContextShutdown.Remove(GUIContextShutdown);
    ScaleHook.Remove(GUIGraphicsScaleHook);
    if (MainState().RootTask == GUIState().GUIRootTask) MainState().RootTask = nullptr;
    TGUITask* Root = GUIState().GUIRootTask;
    GUIState().GUIRootTask = nullptr;   // the tree goes without a root to fall back on
    delete Root;
    GUIState().TaskList.clear();
    MainState().FrameTasks.clear();
    GUIState().ActiveTask = GUIState().LastActiveTask = GUIState().CurrentTask = nullptr;
    GUIState().FocusForm = GUIState().LastFocusForm = GUIState().ScrollRepeatForm = nullptr;
    GUIState().FreePending = false;
    ReleaseFontTextures();
    FinaliseGUIIcons();
    FreeGUISkin(DefaultGUISkin);
    DefaultGUISkin = MakeDefaultSkinParams();
    GUIGraphicsState().CurrentSkin = nullptr;
    GUIDraw.Clear();
    GUIMetrics().AppliedGUISizeLevel = 65535;
    GUIMetrics().PendingSizeLevel = 1;
    GUIMetrics().GUIUnit = 4;
    GUIMetrics().GUIScaleF = 1;
    GUIMetrics().CaptionHgt = 22;
    GUIMetrics().CapBtnSize = 17;
    GUIMetrics().CapBtnPitch = 19;
    GUIMetrics().ScrollBarW = 15;
}
