// The engine's window layer: the single main window (full screen or windowed, switched in place by
// Alt+Enter, with an optional change of display mode), the list of display modes, the window
// procedure that turns window messages into keyboard, mouse and GUI state, the cursor table, cursor
// clipping with unbounded wrap-around, mouse capture, the clipboard, key names and a few file
// services.
//
// Main thread only. KeyState and Modifiers are read directly by the GUI's shortcuts and text boxes,
// the player controls and the camera. The GUI is reached through TWindowInput, which it implements;
// the desktop through TWindowBackend, the platform's window unless a test installs a fake. So the
// window procedure can be driven by synthetic messages with no window at all.
#pragma once

#include "core/data/LM_Inifile.h"
#include "core/maths/LM_Vectors.h"
#include "platform/LP_Window.h"   // message numbers and virtual keys, for the units that handle them

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// -- Settings --------------------------------------------------------------------------------
// Read from the ini unit (LM_Inifile): WindowWidth, WindowHeight (windowed client size),
// FullscreenSetting (start full screen), NoTopMost, GUISize (base of the GUI size level) and
// ScreenModeWidth, ScreenModeHeight (the full-screen display mode; 0 = the desktop's).

// -- Window state ------------------------------------------------------------------------------
inline constexpr int32_t MinClientWidth = 640, MinClientHeight = 480;
// The window's fields are in TWindowState at the end of this header.

// -- Input state -------------------------------------------------------------------------------
inline constexpr uint32_t MOD_Repeat = 0x01, MOD_Shift = 0x20, MOD_Control = 0x40, MOD_Alt = 0x80;
inline constexpr uint32_t MB_Left = 0x01, MB_Right = 0x02, MB_Middle = 0x04, MB_X1 = 0x08, MB_X2 = 0x10;
// MsgKeyDown's flag for a typed character (the key code is then a Windows-1252 character).
inline constexpr uint32_t KeyDownCharFlag = 2;


// Set while the key-binding screen waits for a key: mouse and extra-button presses go to it.
struct TKeyCaptureProc {
    void (*Code)(void* Obj, uint32_t Button) = nullptr;
    void* Obj = nullptr;
};
extern TKeyCaptureProc KeyCapture;

// -- The GUI, as the window procedure sees it --------------------------------------------------
// Implemented by the GUI toolkit. Before each focused-form call the implementation makes the
// form's task the current task.
class TWindowInput {
public:
    virtual ~TWindowInput() = default;
    virtual bool HasFocusedForm() = 0;
    virtual void FocusedFormKeyDown(uint32_t Key, uint32_t Flags) = 0;   // the form's MsgKeyDown
    virtual void FocusedFormWheelScroll(int32_t Delta) = 0;              // the form's WheelScroll
    virtual void CursorActivateState(uint32_t State) = 0;                // TCursor.ActivateState
    virtual void CursorDeactivateStaten(uint32_t State) = 0;             // TCursor.DeactivateStaten
    // Focus left the window: the cursor's new state 0 and its current state released, hit code and
    // graphic cleared, its capture released.
    virtual void CursorFocusLost() = 0;
    virtual void SetGUIFocus() = 0;      // focus back to where it was (SetGUIFocus with nil)
    virtual void ClearGUIFocus() = 0;    // also clears the caret bit of the focused form
    virtual void SetGUIScale(int32_t Level) = 0;
};
extern TWindowInput* WindowInput;     // borrowed; null until the GUI installs itself

// -- The desktop, as the window code sees it ---------------------------------------------------
// Screen coordinates throughout. At most one window.
class TWindowBackend {
public:
    virtual ~TWindowBackend() = default;
    // -- Display --
    virtual bool Register(std::string& Error) = 0;   // the video system and its events
    virtual TA2i DesktopSize() = 0;
    virtual TRect WorkArea() = 0;
    virtual int32_t RefreshHz() = 0;                 // 0 unknown
    // -- Window --
    virtual bool OpenWindow(const std::string& Title, const TRect& Client, std::string& Error) = 0;  // hidden
    virtual void CloseWindow() = 0;
    virtual bool HasWindow() = 0;
    virtual void ShowWindow() = 0;
    virtual void HideWindow() = 0;
    virtual void MinimiseWindow() = 0;
    virtual void RaiseWindow() = 0;
    virtual bool SetFullscreen(bool ChangeMode, TA2i ModeSize) = 0;   // false: that mode cannot be set
    virtual void SetWindowed(const TRect& Client) = 0;   // leaves full screen and any changed display mode
    virtual void RestoreDesktopMode() = 0;
    virtual TRect GetClientScreenRect() = 0;
    virtual TRect FrameExtents() = 0;                // decoration width per side; zeros when unknown
    // -- Cursor --
    virtual TA2i CursorScreenPos() = 0;
    virtual void SetCursorScreenPos(TA2i Pos) = 0;
    virtual void ClipCursor(const TRect* Rect) = 0;  // nullptr frees the cursor
};
void SetWindowBackend(TWindowBackend* Backend);   // borrowed; nullptr restores the platform's
TWindowBackend& WindowBackend();

// -- Module ----------------------------------------------------------------------------------
// Video system, desktop size, display-mode list and refresh rate. While the layer runs, the
// engine's host (TEngineHost) creates, destroys and restores the main window through it and hands
// it the messages.
void InitialiseOSFunctions();
void FinaliseOSFunctions();      // closes a window still open, frees cursors and the mode list
bool WindowLayerStarted();       // between the two

// -- The main window ---------------------------------------------------------------------------
enum : uint32_t { CMW_FullScreen = 0x2, CMW_Centre = 0x4 };
// Once, by start-up. Opens the window, sets up its context (CreateContextProc) and shows it; on
// failure reports a critical message and returns false.
bool CreateMainWindow(int32_t X, int32_t Y, int32_t Width, int32_t Height, uint32_t Flags);
bool CreateMainWindowFromSettings();   // full screen at the desktop size, or the settings' size centred
void DestroyMainWindow();              // the destroy path: WM_DESTROY handling, then the window goes
void ToggleFullscreen();               // in place: the window and its context survive
void RestoreMainWindow();              // a second start asked us to show ourselves
// Sets up the rendering context of a new window; First is true for the first window. Installed by
// the OpenGL context unit. While null the window runs without one and GLStart is called directly.
extern bool (*CreateContextProc)(bool First);

// The outer rectangle fitted to the work area: a side larger than the work area is cut to it and
// placed at its start; otherwise with Centre it is centred in it, and without it keeps its place.
TRect FitToWorkArea(const TRect& Outer, const TRect& WorkArea, bool Centre);
// The client rectangle a windowed request gets: at least the minimum size, frame added, fitted.
TRect WindowedClientRect(const TRect& OuterStart, TA2i ClientSize, const TRect& Frame, const TRect& WorkArea,
                         bool Centre);

// -- Window procedure ----------------------------------------------------------------------
// The window messages the engine handles; anything else is ignored. The host's WindowProcedure.
void OSWindowProcedure(const TPlatMsg& Msg);
int32_t GUISizeLevel(int32_t ClientHeight);   // GUISize + 0..3 by height
// The MB_ bits held now with those pressed since the last call: taken once a frame, a click whose
// press and release both arrived within one slow frame still counts as held for that frame.
uint32_t TakeMouseButtons();

// -- Display modes ---------------------------------------------------------------------------
struct TDisplayMode {
    TA2i res{};                 // width, height
    int32_t refs = 0;           // highest index of ref
    std::vector<int32_t> ref;   // refresh rates found for that size, in Hz
};
// Modes narrower than 640 are skipped; repeated sizes merge their refresh rates (rates above 1,
// each once); the list is stably sorted by pixel count.
std::vector<TDisplayMode> BuildDisplayModeList(std::span<const TPlatDisplayMode> Modes);
int32_t FindDisplayModeIndex(const std::vector<TDisplayMode>& Modes, TA2i Size);

// -- Cursors -------------------------------------------------------------------------------
enum : int32_t {
    CUR_Default = 0, CUR_SizeNS, CUR_SizeWE, CUR_SizeNWSE, CUR_SizeNESW, CUR_Hand, CUR_Wait,
    CUR_SizeAll, CUR_IBeam, CUR_Select, CUR_Add, CUR_No, CursorCount,
};

struct TCursorImage {
    int32_t W = 0, H = 0, HotX = 0, HotY = 0;
    std::vector<uint32_t> Pixels;   // 0xAARRGGBB, row by row from the top
};
// The program's own cursor shapes ("CurDflt", "CurUpDn", "CurLfRt", "CurNWSE", "CurDLUR", "CurPSel",
// "CurAdd"; any letter case), drawn in code; false for any other name.
bool DrawCursorImage(const std::string& Name, TCursorImage& Out);
void LoadCursorTable();                 // the program's shapes when UseResourceCursors, else system ones
void FreeCursorTable();
bool LoadCursorRes(int32_t Index, const std::string& Name);   // failure: reported, the arrow instead
void SetMouseCursor(int32_t Index);     // negative hides; nothing when unchanged

// -- Cursor clip, wrap-around and capture --------------------------------------------------------
inline constexpr int32_t ClipScreenEdge = int32_t(0x80000001);   // a side that means the screen's edge
// Rect in client coordinates, or nullptr to free the cursor (back into the window in full screen).
void ClipCursorToRect(const TRect* Rect);
// Client coordinates plus WrapOffset: while a clip is active a cursor reaching a screen edge jumps
// to the other one, so a drag can run on without bound.
void GetCursorClientPos(int32_t& X, int32_t& Y);
void SetCursorClientPos(int32_t X, int32_t Y);
void CaptureMouse();
void ReleaseMouse();

// -- Keys, clipboard and files -------------------------------------------------------------------
std::string GetKeyName(uint32_t Vk);      // the keyboard's name of the key, at most 15 characters; "" when none
bool SetClipboardText(const std::string& Text);   // Windows-1252
bool GetClipboardText(std::string& Text);         // false when it holds no text
bool DeleteFileNamed(const std::string& Path);
// Deletes the file and hands its second argument back unchanged, for use inside expressions.
template <class T>
T EraseFile(const std::string& Path, T Passthrough) {
    DeleteFileNamed(Path);
    return Passthrough;
}
bool ChangeCurrentDir(const std::string& Path);

// -- The window's state in one record: tests reset it with ResetWindowState(). Main thread. --------
struct TWindowState {
    // Window
    TPlatWindow* MainWindow = nullptr;   // the live main window; nullptr before creation and after destruction
    bool ClassRegistered = false;        // the video system is up and its events flow into the queue
    bool FullScreen = false;             // the current mode
    bool ClipInFullScreen = false;       // = FullScreen after every change: a released clip keeps the cursor in the window
    TA2i ScreenSize{};                   // desktop size in pixels
    bool ChangeDisplayMode = false;      // the full-screen mode differs from the desktop's
    TA2i DisplayModeSize{};              // the display mode used in full screen
    TRect SavedWindowRect{};             // windowed rectangle before full screen: outer origin, client size
    bool SavedRectValid = false;
    bool Minimised = false;              // read by audio
    TRect ClientScreenRect{};            // client area in screen coordinates
    TA2i WindowCentre{};                 // centre of the outer window in screen coordinates
    bool TemporaryWindow = false;        // while set, destroying a window runs no shutdown (set-up failures, probes)
    uint32_t DoubleClickTime = 500;      // milliseconds

    // Input
    uint8_t KeyState[256] = {};          // 1 while the virtual key is down
    uint32_t Modifiers = 0;              // MOD_Shift | MOD_Control | MOD_Alt
    uint32_t MouseButtons = 0;           // MB_ bits held
    uint32_t PressedButtons = 0;         // MB_ bits pressed since TakeMouseButtons last ran
    uint32_t IgnoredButtons = 0;         // MB_ bits whose presses the GUI cursor does not get (player controls)
    bool MiddleReleaseToGUI = true;      // false: a middle-button release is not given to the GUI cursor
    intptr_t LastKeyData = 0;            // LParam of the last key message (0 for an extra mouse button)

    // Display modes
    std::vector<TDisplayMode> DisplayModes;   // ascending pixel count
    int32_t CurrentDisplayModeIndex = 0;      // the entry of the desktop size; 0 when none

    // Cursors
    TPlatCursor* CursorTable[CursorCount] = {};   // owned; an empty slot shows the arrow
    int32_t CurrentCursor = 0;                    // negative while the cursor is hidden

    // Cursor clip and wrap-around
    bool ClipActive = false;
    TRect ClipRect{};     // screen coordinates, extended by the wrap-around without bound
    TA2i WrapOffset{};    // how far the wrapped cursor has travelled beyond the screen
};
TWindowState& WindowState();
void ResetWindowState();   // the start-up values (tests); the cursors in CursorTable are freed, a live window is not closed
