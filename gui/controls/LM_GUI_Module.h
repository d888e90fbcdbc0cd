// The GUI module's start and end. It sits above the forms because it starts what they do not
// know: the extended control classes, the text boxes' images and the application tasks.
// Main thread only.
#pragma once

#include "gui/forms/LM_GUI_Main.h"

// Creates the root task and makes it the core's root; installs the frame links (game start, the
// GUI pass, screen resize) and the window layer's input interface. Repeated calls do nothing.
void InitialiseGUI();
// Frees the whole tree and unhooks. AppliedGUISizeLevel is 65535 again.
void FinaliseGUI();
// The start-up values of GUIState() and GUIMetrics() (tests); a started GUI is finalised first,
// so its tree is freed.
void ResetGUIState();
