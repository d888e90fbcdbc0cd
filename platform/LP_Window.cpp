// The window layer over SDL: video system, display modes, the main window, its events, cursors and
// the clipboard. SDL keeps a changed display mode tied to a full-screen window: it gives the
// desktop mode back when that window is minimised, leaves full screen or is destroyed, and applies
// the window's mode again when it is restored.
#include "platform/LP_Window.h"

#include "platform/LP_GLContext.h"
#include "platform/LP_GamePad_SDL.h"
#include "platform/LP_InputTape.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#undef None   // Xlib's macros, not needed past its calls
#undef Status
#undef Bool

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

struct TPlatWindow {
    SDL_Window* Sdl = nullptr;
};

struct TPlatCursor {
    SDL_Cursor* Sdl = nullptr;
};

namespace {

bool VideoRunning = false;
TPlatWindow* LiveWindow = nullptr;   // the one main window, borrowed from its creator

// Where the pointer last was on the screen, from the pointer events the windows receive: the
// cursor's position where the window system cannot be asked (not X). SDL's global mouse state
// cannot serve: it is refreshed only by device events, so a pointer another program moved (a warp,
// as xdotool and remote desktops do) kept its first reading and a cursor that polled it never saw
// the move. Main thread.
struct TPointerTrack {
    bool Known = false;
    int32_t X = 0, Y = 0;
};
TPointerTrack Pointer;

SDL_Rect ToSdl(const TPlatRect& R) { return {R.L, R.T, R.R - R.L, R.B - R.T}; }

// Where the pointer is on the screen, asked of the window system (PlatGetCursorScreenPos without
// the input tape).
bool LivePointerPos(int32_t& X, int32_t& Y);

}  // namespace

// -- Video system and display ----------------------------------------------------------------

bool PlatInitVideo(std::string& Error) {
    if (VideoRunning) return true;
    // The process handles SIGINT and SIGTERM itself (an orderly quit at the next frame).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window procedure decides what losing the focus in full screen does.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // With no display SDL falls back to drivers that draw nowhere; a game nobody can see is a
    // failed start, unless such a driver was asked for by name (SDL_VIDEODRIVER). A display that is
    // named but refuses the connection is tried twice more: an X server busy accepting many clients
    // at once turns some away for a moment.
    const char* Asked = SDL_getenv("SDL_VIDEODRIVER");
    const char* Display = SDL_getenv("DISPLAY");
    const bool Named = Display && *Display;
    for (int Attempt = 0;; ++Attempt) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            Error = SDL_GetError();
            return false;
        }
        std::string Driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
        if (!(Driver == "offscreen" || Driver == "dummy") || (Asked && *Asked)) break;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (!Named) {
            Error = "No display to open a window on (DISPLAY is not set).";
            return false;
        }
        if (Attempt == 2) {
            Error = std::string("The display \"") + Display + "\" could not be opened.";
            return false;
        }
        SDL_Delay(250);
    }
    VideoRunning = true;
    return true;
}

void PlatQuitVideo() {
    if (!VideoRunning) return;
    PlatStopWindowEvents();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    VideoRunning = false;
    Pointer = {};
}

std::vector<TPlatDisplayMode> PlatListDisplayModes() {
    std::vector<TPlatDisplayMode> Modes;
    if (!VideoRunning) return Modes;
    int Count = SDL_GetNumDisplayModes(0);
    for (int I = 0; I < Count; ++I) {
        SDL_DisplayMode M;
        if (SDL_GetDisplayMode(0, I, &M) == 0) Modes.push_back({M.w, M.h, M.refresh_rate});
    }
    return Modes;
}

TPlatDisplayMode PlatDesktopMode() {
    SDL_DisplayMode M;
    if (!VideoRunning || SDL_GetDesktopDisplayMode(0, &M) != 0) return {};
    return {M.w, M.h, M.refresh_rate};
}

TPlatRect PlatWorkArea() {
    SDL_Rect R;
    if (!VideoRunning || SDL_GetDisplayUsableBounds(0, &R) != 0) {
        TPlatDisplayMode D = PlatDesktopMode();
        return {0, 0, D.W, D.H};
    }
    return {R.x, R.y, R.x + R.w, R.y + R.h};
}

void PlatAllowScreenSaver(bool Allow) {
    if (!VideoRunning || bool(SDL_IsScreenSaverEnabled()) == Allow) return;
    if (Allow)
        SDL_EnableScreenSaver();
    else
        SDL_DisableScreenSaver();
}

// -- The main window -------------------------------------------------------------------------

TPlatWindow* PlatCreateWindow(const std::string& Title, const TPlatRect& Client, int32_t MinW, int32_t MinH,
                              std::string& Error) {
    if (!VideoRunning) {
        Error = "The video system is not running.";
        return nullptr;
    }
    // The pixel format is fixed when the window is made: a format the display lacks is retried
    // plainer (LP_GLContext) rather than failing the start.
    SDL_Window* W = nullptr;
    for (int32_t Attempt = 0; !W && PlatApplyGLFormat(Attempt); ++Attempt)
        W = SDL_CreateWindow(Cp1252ToUtf8(Title).c_str(), Client.L, Client.T, Client.R - Client.L,
                             Client.B - Client.T, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!W) {
        Error = SDL_GetError();
        return nullptr;
    }
    SDL_SetWindowMinimumSize(W, MinW, MinH);
    LiveWindow = new TPlatWindow{W};
    return LiveWindow;
}

void PlatDestroyWindow(TPlatWindow* Window) {
    if (!Window) return;
    SDL_SetWindowMouseRect(Window->Sdl, nullptr);
    SDL_SetWindowFullscreen(Window->Sdl, 0);
    SDL_DestroyWindow(Window->Sdl);
    if (LiveWindow == Window) LiveWindow = nullptr;
    delete Window;
}

void PlatShowWindow(TPlatWindow* Window) {
    if (Window) SDL_ShowWindow(Window->Sdl);
}

void PlatHideWindow(TPlatWindow* Window) {
    if (Window) SDL_HideWindow(Window->Sdl);
}

void PlatFocusWindow(TPlatWindow* Window) {
    if (!Window) return;
    SDL_RaiseWindow(Window->Sdl);
    // A window manager gives a new window the keyboard; without one (a bare X server) nobody does,
    // and the keys would go wherever the pointer happens to be.
    SDL_SetWindowInputFocus(Window->Sdl);
}

void PlatMinimiseWindow(TPlatWindow* Window) {
    if (Window) SDL_MinimizeWindow(Window->Sdl);
}

void PlatRaiseWindow(TPlatWindow* Window) {
    if (!Window) return;
    if (SDL_GetWindowFlags(Window->Sdl) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(Window->Sdl);
    SDL_RaiseWindow(Window->Sdl);
}

bool PlatSetWindowFullscreen(TPlatWindow* Window, bool ChangeMode, int32_t W, int32_t H) {
    if (!Window) return false;
    if (!ChangeMode) return SDL_SetWindowFullscreen(Window->Sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
    int Display = SDL_GetWindowDisplayIndex(Window->Sdl);
    SDL_DisplayMode Want{}, Mode{};
    Want.w = W;
    Want.h = H;
    if (!SDL_GetClosestDisplayMode(Display < 0 ? 0 : Display, &Want, &Mode) || Mode.w != W || Mode.h != H)
        return false;
    return SDL_SetWindowDisplayMode(Window->Sdl, &Mode) == 0 &&
           SDL_SetWindowFullscreen(Window->Sdl, SDL_WINDOW_FULLSCREEN) == 0;
}

void PlatSetWindowWindowed(TPlatWindow* Window, const TPlatRect& Client) {
    if (!Window) return;
    SDL_SetWindowFullscreen(Window->Sdl, 0);
    SDL_SetWindowSize(Window->Sdl, Client.R - Client.L, Client.B - Client.T);
    SDL_SetWindowPosition(Window->Sdl, Client.L, Client.T);
}

bool PlatWindowIsFullscreen(TPlatWindow* Window) {
    return Window && (SDL_GetWindowFlags(Window->Sdl) & SDL_WINDOW_FULLSCREEN) != 0;
}

void PlatRestoreDesktopMode(TPlatWindow* Window) {
    if (!Window) return;
    Uint32 Flags = SDL_GetWindowFlags(Window->Sdl);
    // Minimised: SDL has already given the desktop its mode back.
    if ((Flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN && !(Flags & SDL_WINDOW_MINIMIZED))
        SDL_SetWindowFullscreen(Window->Sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

TPlatRect PlatClientScreenRect(TPlatWindow* Window) {
    if (!Window) return {};
    int X, Y, W, H;
    SDL_GetWindowPosition(Window->Sdl, &X, &Y);
    SDL_GetWindowSize(Window->Sdl, &W, &H);
    return {X, Y, X + W, Y + H};
}

TPlatRect PlatFrameExtents(TPlatWindow* Window) {
    int Top = 0, Left = 0, Bottom = 0, Right = 0;
    if (!Window || SDL_GetWindowBordersSize(Window->Sdl, &Top, &Left, &Bottom, &Right) != 0) return {};
    return {Left, Top, Right, Bottom};
}

int32_t PlatWindowRefreshHz(TPlatWindow* Window) {
    SDL_DisplayMode M;
    int Display = Window ? SDL_GetWindowDisplayIndex(Window->Sdl) : 0;
    if (!VideoRunning || SDL_GetCurrentDisplayMode(Display < 0 ? 0 : Display, &M) != 0) return 0;
    return M.refresh_rate;
}

void* PlatNativeWindow(TPlatWindow* Window) { return Window ? Window->Sdl : nullptr; }

// -- Events ------------------------------------------------------------------------------------

namespace {

uint32_t HeldButtons = 0;   // MK_ button bits, kept from the events themselves


// A window position (X, Y) in the window WindowId as a screen position.
void TrackPointer(uint32_t WindowId, int32_t X, int32_t Y) {
    SDL_Window* W = SDL_GetWindowFromID(WindowId);
    if (!W) return;   // an event of a window that has gone since
    int Wx = 0, Wy = 0;
    SDL_GetWindowPosition(W, &Wx, &Wy);
    Pointer = {true, Wx + X, Wy + Y};
}

uintptr_t MouseKeys() {
    SDL_Keymod Mod = SDL_GetModState();
    uintptr_t K = HeldButtons;
    if (Mod & KMOD_SHIFT) K |= MK_SHIFT;
    if (Mod & KMOD_CTRL) K |= MK_CONTROL;
    return K;
}

bool AltWithoutCtrl(uint16_t Mod) { return (Mod & KMOD_ALT) && !(Mod & KMOD_CTRL); }

void TranslateKey(const SDL_KeyboardEvent& E) {
    const SDL_Keysym& Ks = E.keysym;
    bool LayoutKey = (Ks.sym >= 'a' && Ks.sym <= 'z') || (Ks.sym >= '0' && Ks.sym <= '9');
    TPlatKeyCode Key = PlatKeyFromUsage(uint32_t(Ks.scancode), LayoutKey ? uint32_t(Ks.sym) : 0,
                                        (Ks.mod & KMOD_NUM) != 0);
    if (Key.Vk == 0) return;
    bool Up = E.type == SDL_KEYUP;
    // As on Windows: keys pressed with Alt (but not Ctrl+Alt, which is AltGr), F10 and Alt itself
    // are system keys.
    bool Sys = AltWithoutCtrl(Ks.mod) || Key.Vk == VK_F10 || (Key.Vk == VK_MENU && !(Ks.mod & KMOD_CTRL));
    uint32_t Msg = Up ? (Sys ? WM_SYSKEYUP : WM_KEYUP) : (Sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
    PlatPostMessage(Msg, Key.Vk, PlatKeyLParam(Key, Up, E.repeat != 0, (Ks.mod & KMOD_ALT) != 0));
}

void TranslateText(const SDL_TextInputEvent& E) {
    uint32_t Msg = AltWithoutCtrl(uint16_t(SDL_GetModState())) ? WM_SYSCHAR : WM_CHAR;
    for (char Ch : Utf8ToCp1252(E.text, 0)) PlatPostMessage(Msg, uint8_t(Ch), 1);
}

void TranslateButton(const SDL_MouseButtonEvent& E) {
    bool Down = E.type == SDL_MOUSEBUTTONDOWN;
    uint32_t MsgDown, Bit;
    uintptr_t XButton = 0;
    switch (E.button) {
        case SDL_BUTTON_LEFT: MsgDown = WM_LBUTTONDOWN, Bit = MK_LBUTTON; break;
        case SDL_BUTTON_RIGHT: MsgDown = WM_RBUTTONDOWN, Bit = MK_RBUTTON; break;
        case SDL_BUTTON_MIDDLE: MsgDown = WM_MBUTTONDOWN, Bit = MK_MBUTTON; break;
        case SDL_BUTTON_X1: MsgDown = WM_XBUTTONDOWN, Bit = MK_XBUTTON1, XButton = 1; break;
        case SDL_BUTTON_X2: MsgDown = WM_XBUTTONDOWN, Bit = MK_XBUTTON2, XButton = 2; break;
        default: return;
    }
    TrackPointer(E.windowID, E.x, E.y);
    HeldButtons = Down ? HeldButtons | Bit : HeldButtons & ~Bit;
    // Every button's up message follows its down message.
    uint32_t Msg = Down ? MsgDown : MsgDown + 1;
    PlatPostMessage(Msg, MouseKeys() | XButton << 16, MakeLParam(E.x, E.y));
}

void TranslateWheel(const SDL_MouseWheelEvent& E) {
    float Notches = E.direction == SDL_MOUSEWHEEL_FLIPPED ? -E.preciseY : E.preciseY;
    int32_t Delta = int32_t(std::lrintf(Notches * 120.0f));   // +120: one notch away from the user
    if (Delta == 0) return;
    int32_t X = 0, Y = 0;
    LivePointerPos(X, Y);   // the wheel message carries screen coordinates (input itself: not taped)
    PlatPostMessage(WM_MOUSEWHEEL, uintptr_t(uint16_t(Delta)) << 16 | MouseKeys(), MakeLParam(X, Y));
}

void PostSize(SDL_Window* W) {
    int Wd, Ht;
    SDL_GetWindowSize(W, &Wd, &Ht);
    uintptr_t Kind = (SDL_GetWindowFlags(W) & SDL_WINDOW_MAXIMIZED) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    PlatPostMessage(WM_SIZE, Kind, MakeLParam(Wd, Ht));
    PlatPostMessage(WM_WINDOWPOSCHANGED);
}

void TranslateWindowEvent(const SDL_WindowEvent& E) {
    if (!LiveWindow || E.windowID != SDL_GetWindowID(LiveWindow->Sdl)) return;   // probe windows
    switch (E.event) {
        case SDL_WINDOWEVENT_EXPOSED: PlatPostMessage(WM_PAINT); break;
        case SDL_WINDOWEVENT_MOVED: PlatPostMessage(WM_WINDOWPOSCHANGED); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: PostSize(LiveWindow->Sdl); break;
        case SDL_WINDOWEVENT_MINIMIZED: PlatPostMessage(WM_SIZE, SIZE_MINIMIZED, 0); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            PlatPostMessage(WM_ACTIVATEAPP, 1);
            PlatPostMessage(WM_SETFOCUS);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            HeldButtons = 0;
            PlatPostMessage(WM_KILLFOCUS);
            PlatPostMessage(WM_ACTIVATEAPP, 0);
            break;
        case SDL_WINDOWEVENT_CLOSE: PlatPostMessage(WM_CLOSE); break;
        default: break;
    }
}

class TWindowEvents final : public TPlatEventSource {
public:
    void Start() {
        MainThread = SDL_ThreadID();
        Woken = false;
    }
    void Pump() override {
        SDL_Event E;
        while (SDL_PollEvent(&E)) Translate(E);
        PlatPublishGamePads();
    }
    // Polls the window's events every few milliseconds rather than blocking in SDL's own wait: a
    // post from another thread would wake that wait with an X event sent on a second connection
    // to the window, and on a busy display server that event was refused (BadWindow), which ends
    // the process. A post wakes this wait through our own condition instead.
    void Wait(uint32_t TimeoutMs) override {
        const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        for (;;) {
            SDL_Event E;
            if (SDL_PollEvent(&E)) {
                Translate(E);
                break;
            }
            std::unique_lock Lock(WakeMtx);
            if (Woken) {
                Woken = false;
                break;
            }
            const auto Now = std::chrono::steady_clock::now();
            if (Now >= End) break;
            WakeCv.wait_for(Lock, std::min<std::chrono::steady_clock::duration>(End - Now, PollPeriod));
        }
        PlatPublishGamePads();
    }
    void WakeUp() override {
        // A post from the main thread needs no wake-up: that thread is not waiting. Elsewhere the
        // flag stays set until a wait takes it, so a wake-up sent just before the main thread
        // starts waiting is not lost.
        if (SDL_ThreadID() == MainThread) return;
        {
            std::scoped_lock Lock(WakeMtx);
            Woken = true;
        }
        WakeCv.notify_one();
    }

private:
    static constexpr std::chrono::milliseconds PollPeriod{4};

    void Translate(const SDL_Event& E) {
        switch (E.type) {
            case SDL_KEYDOWN:
            case SDL_KEYUP: TranslateKey(E.key); break;
            case SDL_TEXTINPUT: TranslateText(E.text); break;
            case SDL_MOUSEMOTION:
                TrackPointer(E.motion.windowID, E.motion.x, E.motion.y);
                PlatPostMessage(WM_MOUSEMOVE, MouseKeys(), MakeLParam(E.motion.x, E.motion.y));
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: TranslateButton(E.button); break;
            case SDL_MOUSEWHEEL: TranslateWheel(E.wheel); break;
            case SDL_WINDOWEVENT: TranslateWindowEvent(E.window); break;
            case SDL_CONTROLLERDEVICEADDED:
            case SDL_CONTROLLERDEVICEREMOVED: PlatGamePadEvent(E); break;   // pads come and go
            default: break;   // SDL_QUIT too: closing goes through the window's own close event
        }
    }

    SDL_threadID MainThread = 0;
    std::mutex WakeMtx;
    std::condition_variable WakeCv;
    bool Woken = false;   // under WakeMtx
};

// Never destroyed: another thread may still be inside WakeUp when the source is removed.
TWindowEvents WindowEvents;
bool EventsStarted = false;

}  // namespace

void PlatStartWindowEvents() {
    if (!VideoRunning || EventsStarted) return;
    WindowEvents.Start();
    HeldButtons = 0;
    PlatSetEventSource(&WindowEvents);
    EventsStarted = true;
}

void PlatStopWindowEvents() {
    if (!EventsStarted) return;
    PlatSetEventSource(nullptr);
    EventsStarted = false;
}

// -- Cursors -----------------------------------------------------------------------------------

TPlatCursor* PlatCreateSystemCursor(EPlatSystemCursor Shape) {
    if (!VideoRunning) return nullptr;
    static constexpr SDL_SystemCursor Ids[] = {
        SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZEWE, SDL_SYSTEM_CURSOR_SIZENWSE,
        SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_WAIT, SDL_SYSTEM_CURSOR_SIZEALL,
        SDL_SYSTEM_CURSOR_IBEAM, SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_NO,
    };
    SDL_Cursor* C = SDL_CreateSystemCursor(Ids[int(Shape)]);
    return C ? new TPlatCursor{C} : nullptr;
}

TPlatCursor* PlatCreateColourCursor(const uint32_t* Pixels, int32_t W, int32_t H, int32_t HotX, int32_t HotY) {
    if (!VideoRunning || !Pixels) return nullptr;
    SDL_Surface* S = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(Pixels), W, H, 32, W * 4,
                                                        SDL_PIXELFORMAT_ARGB8888);
    if (!S) return nullptr;
    SDL_Cursor* C = SDL_CreateColorCursor(S, HotX, HotY);
    SDL_FreeSurface(S);
    return C ? new TPlatCursor{C} : nullptr;
}

void PlatFreeCursor(TPlatCursor* Cursor) {
    if (!Cursor) return;
    if (VideoRunning) SDL_FreeCursor(Cursor->Sdl);
    delete Cursor;
}

void PlatSetCursor(TPlatCursor* Cursor) {
    if (VideoRunning && Cursor) SDL_SetCursor(Cursor->Sdl);
}

void PlatShowCursor(bool Show) {
    if (VideoRunning) SDL_ShowCursor(Show ? SDL_ENABLE : SDL_DISABLE);
}

namespace {
bool LivePointerPos(int32_t& X, int32_t& Y) {
    X = Y = 0;
    if (!VideoRunning) return false;
    // On X the server says where the pointer is, wherever it is (also outside the window, where
    // SDL's events pin it to the window's edge).
    SDL_SysWMinfo Info;
    SDL_VERSION(&Info.version);
    if (LiveWindow && SDL_GetWindowWMInfo(LiveWindow->Sdl, &Info) && Info.subsystem == SDL_SYSWM_X11) {
        Display* Dpy = Info.info.x11.display;
        Window Root = 0, Child = 0;
        int Rx = 0, Ry = 0, Wx = 0, Wy = 0;
        unsigned Mask = 0;
        if (XQueryPointer(Dpy, DefaultRootWindow(Dpy), &Root, &Child, &Rx, &Ry, &Wx, &Wy, &Mask)) {
            X = Rx;
            Y = Ry;
            return true;
        }
    }
    if (Pointer.Known) {
        X = Pointer.X;
        Y = Pointer.Y;
        return true;
    }
    // Before the first pointer event: where the pointer stood when the video system started.
    int Gx, Gy;
    SDL_GetGlobalMouseState(&Gx, &Gy);
    X = Gx;
    Y = Gy;
    return true;
}
}  // namespace

bool PlatGetCursorScreenPos(int32_t& X, int32_t& Y) {
    const bool Known = LivePointerPos(X, Y);
    return PlatTapePointer(Known, X, Y);
}

void PlatSetCursorScreenPos(int32_t X, int32_t Y) {
    if (!VideoRunning) return;
    SDL_WarpMouseGlobal(X, Y);
    // The pointer is there now; its motion event follows.
    Pointer = {true, X, Y};
}

void PlatClipCursor(TPlatWindow* Window, const TPlatRect* ScreenRect) {
    if (!Window) return;
    if (!ScreenRect) {
        SDL_SetWindowMouseRect(Window->Sdl, nullptr);
        return;
    }
    // SDL confines within the window: the rectangle goes over in window coordinates.
    TPlatRect Client = PlatClientScreenRect(Window);
    TPlatRect R{ScreenRect->L - Client.L, ScreenRect->T - Client.T, ScreenRect->R - Client.L, ScreenRect->B - Client.T};
    SDL_Rect Sr = ToSdl(R);
    SDL_SetWindowMouseRect(Window->Sdl, &Sr);
}

void PlatCaptureMouse(bool Capture) {
    if (VideoRunning) SDL_CaptureMouse(Capture ? SDL_TRUE : SDL_FALSE);
}

// -- Clipboard ---------------------------------------------------------------------------------

bool PlatSetClipboardText(const std::string& Utf8) { return VideoRunning && SDL_SetClipboardText(Utf8.c_str()) == 0; }

bool PlatGetClipboardText(std::string& Utf8) {
    Utf8.clear();
    if (!VideoRunning || !SDL_HasClipboardText()) return false;
    char* Text = SDL_GetClipboardText();
    if (!Text) return false;
    Utf8 = Text;
    SDL_free(Text);
    return true;
}
