// The desktop window and its input: the video system, the display and its modes, the one main
// window (OpenGL-capable, full screen or windowed, switched in place), the translation of the
// window system's events into the engine's messages, cursors, cursor confinement and capture, the
// clipboard and key names.
//
// Keys reach the engine numbered as on Windows: a virtual-key code in WParam and, in LParam, the
// set-1 scan code in bits 16-23 with the extended-key flag in bit 24, because stored key bindings
// and the settings file hold those numbers. Typed characters arrive as Windows-1252 codes. The key
// tables below are plain data and may be read from any thread; everything else belongs to the main
// thread (the one that started the video system), except the event source's WakeUp.
#pragma once

#include "platform/LP_Messages.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// -- Window message numbers (Windows values; the queue's own are in LP_Messages.h) ---------------
enum : uint32_t {
    WM_ACTIVATEAPP = 0x001C,       // WParam 1 activated, 0 deactivated
    WM_WINDOWPOSCHANGED = 0x0047,  // moved or resized; no parameters
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,              // WParam: the Windows-1252 character
    WM_SYSKEYDOWN = 0x0104,        // a key pressed while Alt is held, and F10
    WM_SYSKEYUP = 0x0105,
    WM_SYSCHAR = 0x0106,           // a character typed while Alt is held
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MOUSEWHEEL = 0x020A,        // high word of WParam: signed delta, +120 per notch away from the user
    WM_XBUTTONDOWN = 0x020B,       // high word of WParam: 1 or 2
    WM_XBUTTONUP = 0x020C,
};
// WM_SIZE WParam.
enum : uintptr_t { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
// Low word of a mouse message's WParam: the buttons and keys held.
enum : uintptr_t {
    MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08,
    MK_MBUTTON = 0x10, MK_XBUTTON1 = 0x20, MK_XBUTTON2 = 0x40,
};
// Key LParam: repeat count 1 in bits 0-15, scan code, extended flag, Alt held (context), previous
// state (set on an auto-repeat and on every key-up) and transition (set on key-up).
enum : uint32_t {
    KF_EXTENDED = 1u << 24, KF_ALTDOWN = 1u << 29, KF_REPEAT = 1u << 30, KF_UP = 1u << 31,
};

inline intptr_t MakeLParam(int32_t Lo, int32_t Hi) {
    return intptr_t(uint32_t(uint16_t(Lo)) | uint32_t(uint16_t(Hi)) << 16);
}
inline int32_t HiWordSigned(uintptr_t V) { return int16_t(uint16_t(V >> 16)); }

// -- Virtual keys ------------------------------------------------------------------------------
enum : uint32_t {
    VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04, VK_XBUTTON1 = 0x05, VK_XBUTTON2 = 0x06,
    VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D,
    VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
    VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
    VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_SNAPSHOT = 0x2C,
    VK_INSERT = 0x2D, VK_DELETE = 0x2E,
    VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D,
    VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E,
    VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_F4 = 0x73, VK_F10 = 0x79, VK_F12 = 0x7B, VK_F13 = 0x7C, VK_F24 = 0x87,
    VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
    VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5,
    VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE,
    VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE,
    VK_OEM_102 = 0xE2,
};

// -- Key tables (any thread) -----------------------------------------------------------------
// A physical key is named by its USB HID keyboard usage (page 7), the numbering SDL's scan codes
// use. Letters follow the active layout: LayoutChar is the lower-case letter or digit the key
// types on that layout, or 0 when it types none, and picks the virtual key as Windows would.
struct TPlatKeyCode {
    uint32_t Vk = 0;         // 0: a key the game does not know
    uint32_t Scan = 0;       // set-1 scan code without the E0 prefix
    bool Extended = false;   // sent with the E0 prefix
};
TPlatKeyCode PlatKeyFromUsage(uint32_t HidUsage, uint32_t LayoutChar, bool NumLock);
// LParam of a key message for that key (repeat count 1; Up sets the previous-state and
// transition bits, as on Windows).
intptr_t PlatKeyLParam(const TPlatKeyCode& Key, bool Up, bool Repeat, bool AltDown);
// The scan code of a virtual key on a US keyboard (0 when none); Extended tells whether the key
// sends the E0 prefix.
uint32_t PlatScanFromVk(uint32_t Vk, bool& Extended);
// The key's name as the Windows US keyboard layout spells it ("Esc", "Num 4", "Right Ctrl", "A");
// "" when the layout names no such key.
std::string PlatScanKeyName(uint32_t Scan, bool Extended);

// -- Windows-1252 text -----------------------------------------------------------------------
// Decodes the UTF-8 code point at I and moves I past it; -1 for a malformed, overlong or surrogate
// sequence or one past U+10FFFF, and I then moves one byte on.
int32_t PlatDecodeUtf8(std::string_view S, size_t& I);
std::string Cp1252ToUtf8(std::string_view Text);
// Characters that Windows-1252 cannot hold become Replacement, or are dropped when it is 0;
// malformed UTF-8 counts as such a character, one per bad byte.
std::string Utf8ToCp1252(std::string_view Text, char Replacement);

// -- Video system and display ----------------------------------------------------------------
struct TPlatRect {
    int32_t L = 0, T = 0, R = 0, B = 0;   // R and B exclusive
};
struct TPlatDisplayMode {
    int32_t W = 0, H = 0, Hz = 0;          // Hz 0: unknown
};
// Starts the video system; false with the reason in Error when there is no display to open.
bool PlatInitVideo(std::string& Error);
void PlatQuitVideo();
std::vector<TPlatDisplayMode> PlatListDisplayModes();  // of the primary display, as it reports them
TPlatDisplayMode PlatDesktopMode();                    // zeros without video
TPlatRect PlatWorkArea();                              // the desktop less panels and task bars
void PlatAllowScreenSaver(bool Allow);

// -- The main window -------------------------------------------------------------------------
struct TPlatWindow;   // opaque; at most one exists
// A hidden, OpenGL-capable, resizable window with the given client rectangle (screen
// coordinates); nullptr with the reason in Error.
TPlatWindow* PlatCreateWindow(const std::string& Title, const TPlatRect& Client, int32_t MinW, int32_t MinH,
                              std::string& Error);
void PlatDestroyWindow(TPlatWindow* Window);   // leaves full screen first, so the desktop mode returns
void PlatShowWindow(TPlatWindow* Window);
void PlatHideWindow(TPlatWindow* Window);
void PlatMinimiseWindow(TPlatWindow* Window);
void PlatRaiseWindow(TPlatWindow* Window);      // restores a minimised window and brings it to the front
// Brings the window to the front and gives it the keyboard focus, also where no window manager
// would (a bare X server).
void PlatFocusWindow(TPlatWindow* Window);
// Full screen at the desktop mode, or with ChangeMode at the display mode W x H; false when that
// mode cannot be set (the window then stays as it was). Full screen is the window manager's work:
// on an X server without one the window keeps its size while SDL reports full screen.
bool PlatSetWindowFullscreen(TPlatWindow* Window, bool ChangeMode, int32_t W, int32_t H);
void PlatSetWindowWindowed(TPlatWindow* Window, const TPlatRect& Client);
bool PlatWindowIsFullscreen(TPlatWindow* Window);
// The desktop mode while the window keeps covering the screen; a later PlatSetWindowFullscreen
// with ChangeMode applies the game's mode again.
void PlatRestoreDesktopMode(TPlatWindow* Window);
TPlatRect PlatClientScreenRect(TPlatWindow* Window);
TPlatRect PlatFrameExtents(TPlatWindow* Window);  // decoration widths per side; zeros when unknown
int32_t PlatWindowRefreshHz(TPlatWindow* Window);  // of the display the window is on; 0 unknown
void* PlatNativeWindow(TPlatWindow* Window);       // for other platform units (the GL context)

// -- Events ------------------------------------------------------------------------------------
// Installs the window layer as the message queue's event source (PlatSetEventSource): input is
// translated into posted messages whenever the main thread peeks or waits. Needs the video system.
// While game pads are open (LP_GamePad) the same pump opens and closes them as they are plugged in
// and out, and publishes their state after every peek and wait.
void PlatStartWindowEvents();
void PlatStopWindowEvents();

// -- Cursors -----------------------------------------------------------------------------------
struct TPlatCursor;
enum class EPlatSystemCursor { Arrow, SizeNS, SizeWE, SizeNWSE, SizeNESW, Hand, Wait, SizeAll, IBeam, Cross, No };
TPlatCursor* PlatCreateSystemCursor(EPlatSystemCursor Shape);   // nullptr without video
// Pixels are 0xAARRGGBB, row by row from the top.
TPlatCursor* PlatCreateColourCursor(const uint32_t* Pixels, int32_t W, int32_t H, int32_t HotX, int32_t HotY);
void PlatFreeCursor(TPlatCursor* Cursor);
void PlatSetCursor(TPlatCursor* Cursor);
void PlatShowCursor(bool Show);
bool PlatGetCursorScreenPos(int32_t& X, int32_t& Y);
void PlatSetCursorScreenPos(int32_t X, int32_t Y);
// Confines the cursor to a rectangle in screen coordinates while the window has the focus;
// nullptr frees it.
void PlatClipCursor(TPlatWindow* Window, const TPlatRect* ScreenRect);
void PlatCaptureMouse(bool Capture);   // mouse events keep coming while a button is held outside

// -- Clipboard (UTF-8) -----------------------------------------------------------------------
bool PlatSetClipboardText(const std::string& Utf8);
bool PlatGetClipboardText(std::string& Utf8);   // false when it holds no text
