// The main window's rendering context: the pixel format asked for, the one rendering context of
// the run made current on the window, the GL table bound and the capabilities checked each time,
// GLStart for the first window, the swap and the release. Main thread only: the thread that owns
// the context.
#pragma once

// CreateContextProc while the unit runs: makes the context current on the main window (creating it the
// first time), binds the GL table, checks the format and capabilities, and for the first window
// runs GLStart. Any failure is a critical message, leaves no context behind and returns false.
bool SetupDeviceContext(bool First);
// The end of the context: current released, context deleted, GL table cleared. The host's
// ReleaseContext, so it runs after the whole context-shutdown list has freed its GL objects;
// the unit's finalisation calls it again for a window closed without the shutdown path (a failed
// start).
void ReleaseRenderContext();
void SwapMainWindow();   // a drawn frame to the window: the host's SwapBuffers

// -- Module ----------------------------------------------------------------------------------
// Installs the context into the window layer (CreateContextProc, the pixel-format request); while it
// runs the engine's host swaps and releases through it. Start it after the window layer.
void InitialiseGLContext();
void FinaliseGLContext();
bool GLContextStarted();   // between the two
