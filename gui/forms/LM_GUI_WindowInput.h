// The GUI's side of the window layer's input (TWindowInput): keys and wheel turns go to the focused
// form, cursor states to the GUI cursor, focus and scale changes to the GUI. Main thread.
#pragma once

// Makes the GUI the window layer's input; InitialiseGUI calls it.
void InstallGUIWindowInput();
// The window layer has no input afterwards, unless another took its place; FinaliseGUI calls it.
void RemoveGUIWindowInput();
