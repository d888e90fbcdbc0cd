// The GUI module's start and end. It sits above the forms because it starts what they do not
// know: the extended control classes, the text boxes' images and the application tasks.
// Main thread only.
#pragma once

#include "gui/forms/LM_GUI_Main.h"

// Creates the root task and makes it the core's root; joins the context's start and end and the
// window layer's input interface. While the GUI runs, the host (TGUIHost, gui/controls/LM_GUI_Host.h)
// activates and resizes the root task and draws the GUI. Repeated calls do nothing.
void InitialiseGUI();
// Frees the whole tree and unhooks. AppliedGUISizeLevel is 65535 again.
void FinaliseGUI();
bool GUIModuleStarted();   // between the two
// The start-up values of GUIState() and GUIMetrics() (tests); a started GUI is finalised first,
// so its tree is freed.
void ResetGUIState();
