// The host: the one way the program's start-up, pump and frame step (core/program) call what lies
// above them, the window layer, the context, the textures, the GUI and the game. The program that
// runs the engine implements it (the game in app/KelmoraHost, a tool or a test with its own) and
// installs it once at start-up; each library offers its share ready-made to derive from
// (TEngineHost in core/program, TGUIHost in gui/controls). A method left alone does nothing, as
// when that layer is not there; the comments say where the frame calls each, in order.
//
// Main thread: the host is installed before anything runs and called from the main thread only
// (the message sink's boxes wait for it there); Host() itself may be read from any thread.
#pragma once

#include <cstdint>
#include <string>

struct TPlatMsg;

class TProgramHost {
public:
    virtual ~TProgramHost() = default;

    // -- The game --
    virtual void InitialiseGame() {}           // the last step of GameStart, after the context-ready hooks
    virtual void PreFrame() {}                 // each frame, after the texture uploads, before pacing
    virtual bool CursorInput() { return false; }   // each focused frame: true = handled, CursorUpdate is skipped
    virtual void PostRender() {}               // a redrawn frame, after the GUI pass, before the swap
    virtual void Resize() {}                   // ResizeScreen, after the GUI's root task followed the screen
    virtual void BeforeDestroy() {}            // the way down, once, before ShuttingDown is set

    // -- The window layer --
    // False: no window layer. StartUp then runs the frame loop without a window, CloseMainWindow
    // posts the destroy message itself, a destroy message shuts the context down directly, and a
    // second start's request to show this one is only logged.
    virtual bool HasWindowLayer() const { return false; }
    virtual bool CreateMainWindow() { return false; }   // StartUp, once settings and ini are read
    virtual void DestroyMainWindow() {}        // CloseMainWindow
    virtual void RestoreMainWindow() {}        // a second start asked this one to show itself
    virtual void WindowProcedure(const TPlatMsg& Msg) {}   // every message the pump does not handle itself

    // -- The context and the textures --
    virtual void FlushTextureUploads() {}      // each frame, after the worker's completions
    virtual void SwapBuffers() {}              // a redrawn frame that asked for a swap, after PostRender
    virtual void ReleaseContext() {}           // ShutDownContext, after the context-shutdown list

    // -- The GUI --
    virtual void CursorUpdate(int Arg) {}      // each focused frame that CursorInput did not handle
    virtual void DrawGUI() {}                  // RenderFrame's GUI pass
    virtual void ActivateRootTask(int32_t FocusCode) {}    // GameStart, before the context-ready hooks
    virtual void ResizeRootTask(int32_t Width, int32_t Height) {}   // ResizeScreen: the GUI follows the screen
    // The message sink's kinds 4 and 5; the log line is all when nothing shows them.
    virtual void GUIMessageBox(uint32_t Kind, const std::string& Caption, const std::string& Text) {}
};

// The installed host, or one that does nothing.
TProgramHost& Host();
// Installs Host (borrowed: it must outlive its installation; null: the one that does nothing) and
// returns the one installed before, so a test can put it back.
TProgramHost* InstallHost(TProgramHost* NewHost);
