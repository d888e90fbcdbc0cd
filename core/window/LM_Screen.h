// The main window's screen and the way down: the screen and the GUI follow the window's client size
// (ResizeScreen, run by the window procedure), and both ways the program ends its window, closed by
// the program (CloseMainWindow) or destroyed by the system (ShutDownContext), run the game's
// before-destroy hook, the context-shutdown list and the context's release in that order. Main
// thread only.
#pragma once

#include <cstdint>

// The screen's size, the frame buffer, the GUI's projection and root task, the game's resize hook,
// then a redraw.
void ResizeScreen(int32_t Width, int32_t Height);
void CloseMainWindow();       // sets ShuttingDown and destroys the main window
void ShutDownContext();       // the destroy path: before-destroy hook, context shutdown, quit
