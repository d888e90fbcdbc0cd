// The window procedure: window messages into keyboard, mouse and focus state and calls into the
// GUI. It keeps no state of its own beyond the unit's variables, so tests drive it with
// synthetic messages against a fake GUI and a fake desktop.
#include "core/window/LM_OS_Functions.h"

#include "core/base/LM_MessageSink.h"
#include "core/state/LM_ProgramState.h"
#include "core/window/LM_Screen.h"

#include <algorithm>
#include <iterator>

namespace {

// The mask keeps the result in 0..255, so it can index the 256 entries of KeyState without a
// further check.
uint32_t Key(const TPlatMsg& Msg) { return uint32_t(Msg.WParam & 0xFF); }

// Rebuilds the mask from KeyState rather than toggling bits, so it cannot drift from the keys
// held. MOD_Repeat is never stored here; KeyDown adds it only to the value it passes on.
void RecomputeModifiers() {
    WindowState().Modifiers = (WindowState().KeyState[VK_SHIFT] ? MOD_Shift : 0) | (WindowState().KeyState[VK_CONTROL] ? MOD_Control : 0) |
                (WindowState().KeyState[VK_MENU] ? MOD_Alt : 0);
}

// Tells a first press from a repeat by KeyState, not by the message's own repeat flag. With
// Control held, the first C reaches the form with flags 0x40 and each repeat with 0x41. K must be
// below 256.
void KeyDown(uint32_t K) {
    uint32_t Value;
    if (WindowState().KeyState[K]) {
        Value = WindowState().Modifiers | MOD_Repeat;
    } else {
        WindowState().KeyState[K] = 1;
        // Runs after the key is marked, so pressing Shift itself already reports MOD_Shift. With
        // no modifier down the mask is already zero, because KeyUp and both focus handlers leave
        // it so.
        if (WindowState().KeyState[VK_SHIFT] || WindowState().KeyState[VK_CONTROL] || WindowState().KeyState[VK_MENU]) RecomputeModifiers();
        Value = WindowState().Modifiers;
    }
    if (WindowInput && WindowInput->HasFocusedForm()) WindowInput->FocusedFormKeyDown(K, Value);
}

// The focused form is not told of releases; only the polled state changes.
void KeyUp(uint32_t K) {
    WindowState().KeyState[K] = 0;
    RecomputeModifiers();
}

void ReportToKeyCapture(uint32_t Button) {
    if (KeyCapture.Code) KeyCapture.Code(KeyCapture.Obj, Button);
}

// Control and Shift come from the mouse message itself. Its WParam has no flag for Alt, so that
// bit is taken from the tracked keyboard state.
uint32_t MouseModifierBits(uintptr_t WParam) {
    return ((WParam & MK_CONTROL) ? MOD_Control : 0) | ((WParam & MK_SHIFT) ? MOD_Shift : 0) | (WindowState().Modifiers & MOD_Alt);
}

void CursorActivate(uint32_t State) {
    if (WindowInput) WindowInput->CursorActivateState(State);
}

void CursorDeactivate(uint32_t State) {
    if (WindowInput) WindowInput->CursorDeactivateStaten(State);
}

// The button state is recorded before the IgnoredButtons test, so code that polls the buttons
// still sees a press withheld from the GUI cursor.
void ButtonPress(uint32_t Button, uintptr_t WParam) {
    WindowState().MouseButtons |= Button;
    WindowState().PressedButtons |= Button;
    ReportToKeyCapture(Button);
    if (WindowState().IgnoredButtons & Button) return;
    CursorActivate(Button | MouseModifierBits(WParam));
}

// RedrawPosted keeps at most one redraw message pending: further requests are dropped until the
// flag is cleared.
void PostRedraw() {
    if (MainState().RedrawPosted) return;
    MainState().RedrawPosted = true;
    PlatPostMessage(WM_LM_REDRAW);
}

void OnSize(const TPlatMsg& Msg) {
    // Width is the low word and height the high word: 0x02D00500 gives 1280 by 720.
    int32_t W = int32_t(uint16_t(Msg.LParam)), H = int32_t(uint16_t(Msg.LParam >> 16));
    // A 0 by 0 size counts as minimised too. Returning here keeps the screen at its last real
    // size, so an unchanged size on restore needs no resize.
    if (Msg.WParam == SIZE_MINIMIZED || (W == 0 && H == 0)) {
        WindowState().Minimised = true;
        if (WindowState().ChangeDisplayMode && WindowState().FullScreen) WindowBackend().RestoreDesktopMode();
        return;
    }
    if (WindowState().Minimised) {
        // Only a full-screen window gets its display mode back: a windowed game never changes
        // the desktop's mode.
        if (WindowState().ChangeDisplayMode && WindowState().FullScreen) WindowBackend().SetFullscreen(true, WindowState().DisplayModeSize);
        WindowState().Minimised = false;
    }
    if (MainState().GLRunning && (W != MainState().ScreenWidth || H != MainState().ScreenHeight)) {
        ResizeScreen(W, H);
        if (WindowInput) WindowInput->SetGUIScale(GUISizeLevel(H));
        PostRedraw();
    }
}

void OnSetFocus() {
    std::fill(std::begin(WindowState().KeyState), std::end(WindowState().KeyState), uint8_t(0));
    WindowState().Modifiers = 0;
    MainState().WindowFocused = true;
    if (WindowInput) WindowInput->SetGUIFocus();
    MainState().WaitTime = 32;
}

void OnKillFocus() {
    // Releases that happen while another window has the focus do not arrive here, so without this
    // a key held during the switch would stay down.
    std::fill(std::begin(WindowState().KeyState), std::end(WindowState().KeyState), uint8_t(0));
    if (WindowInput) WindowInput->CursorFocusLost();
    WindowState().Modifiers = 0;
    WindowState().MouseButtons = 0;
    // Without this, a press made just before the focus was lost would still come out of the next
    // TakeMouseButtons.
    WindowState().PressedButtons = 0;
    MainState().WindowFocused = false;
    if (WindowInput) WindowInput->ClearGUIFocus();
    MainState().WaitTime = 1024;
    // Frees the cursor on the desktop only; ClipActive and ClipRect keep their values.
    WindowBackend().ClipCursor(nullptr);
}

void OnDestroy() {
    // Discarding a temporary window must not shut down the context or end the program.
    if (WindowState().TemporaryWindow) return;
    ShutDownContext();   // ShuttingDown, the before-destroy hook, the context shutdown, the quit
    // The desktop gets its own mode back whatever way the game ends.
    if (WindowState().ChangeDisplayMode && WindowState().FullScreen) WindowBackend().RestoreDesktopMode();
}

void OnWindowPosChanged() {
    TWindowBackend& B = WindowBackend();
    WindowState().ClientScreenRect = B.GetClientScreenRect();
    // Full screen has no frame, so outer and client rectangles coincide. Windowed, a client
    // spanning 100 to 1380 with 8 pixels of frame per side gives 92 to 1388, centre 740.
    TRect F = WindowState().FullScreen ? TRect{} : B.FrameExtents();
    TRect Outer = {WindowState().ClientScreenRect.L - F.L, WindowState().ClientScreenRect.T - F.T, WindowState().ClientScreenRect.R + F.R, WindowState().ClientScreenRect.B + F.B};
    WindowState().WindowCentre = {Outer.L + (Outer.R - Outer.L) / 2, Outer.T + (Outer.B - Outer.T) / 2};
}

void OnSysKeyDown(const TPlatMsg& Msg) {
    uint32_t K = Key(Msg);
    WindowState().LastKeyData = Msg.LParam;
    // Enter is handled before KeyDown, so the switch neither marks the key as held nor reaches the
    // focused form.
    if (K == VK_RETURN) {
        // Alt+Enter; a held Enter repeats without switching back and forth.
        if (!(uint32_t(Msg.LParam) & KF_REPEAT)) ToggleFullscreen();
        return;
    }
    KeyDown(K);
    // What the desktop does by default with Alt+F4: close the window.
    if (K == VK_F4 && (uint32_t(Msg.LParam) & KF_ALTDOWN)) PlatPostMessage(WM_CLOSE);
}

void OnXButton(const TPlatMsg& Msg, bool Down) {
    uint32_t N = uint32_t(Msg.WParam >> 16 & 0xFFFF);
    if (N != 1 && N != 2) return;
    // Maps button 1 to 8 (MB_X1) and button 2 to 16 (MB_X2). N + 4 below gives 5 and 6, the
    // virtual keys of the extra buttons, so they can be bound and polled like keys.
    uint32_t Button = 4u << N;
    if (!Down) {
        WindowState().MouseButtons &= ~Button;
        WindowState().KeyState[N + 4] = 0;
        return;
    }
    WindowState().MouseButtons |= Button;
    WindowState().PressedButtons |= Button;
    // Cleared before KeyDown, so a handler called from there does not read the data of an earlier
    // key message.
    WindowState().LastKeyData = 0;
    KeyDown(N + 4);
    ReportToKeyCapture(Button);
}

}  // namespace

// Reading clears the pressed bits, so a second call in the same frame would miss a click already
// released.
uint32_t TakeMouseButtons() {
    const uint32_t Held = WindowState().MouseButtons | WindowState().PressedButtons;
    WindowState().PressedButtons = 0;
    return Held;
}

int32_t GUISizeLevel(int32_t ClientHeight) {
    // Each limit belongs to the upper step: 719 gives 0, 720 gives 1, 900 gives 2 and 1080 gives
    // 3.
    int32_t Step = ClientHeight < 720 ? 0 : ClientHeight < 900 ? 1 : ClientHeight < 1080 ? 2 : 3;
    return IniState().GUISize + Step;
}

void OSWindowProcedure(const TPlatMsg& Msg) {
    switch (Msg.Msg) {
        case WM_DESTROY: OnDestroy(); break;
        case WM_SIZE: OnSize(Msg); break;
        case WM_SETFOCUS: OnSetFocus(); break;
        case WM_KILLFOCUS: OnKillFocus(); break;
        case WM_PAINT:
            RequestRedraw();
            PostRedraw();
            break;
        case WM_ACTIVATEAPP:
            // A zero WParam means the application is being deactivated. A windowed game stays
            // visible.
            if (Msg.WParam == 0 && WindowState().FullScreen) WindowBackend().MinimiseWindow();
            break;
        case WM_WINDOWPOSCHANGED: OnWindowPosChanged(); break;
        case WM_KEYDOWN:
            WindowState().LastKeyData = Msg.LParam;
            KeyDown(Key(Msg));
            break;
        case WM_KEYUP:
        // A key pressed with Alt may be released after Alt, or the other way round, so both kinds
        // of release clear the same state.
        case WM_SYSKEYUP: KeyUp(Key(Msg)); break;
        case WM_CHAR:
            // Control characters below 32, such as Backspace and Enter, are dropped here, since
            // those keys already reach the form through WM_KEYDOWN.
            if (Msg.WParam >= 32 && Msg.WParam <= 0xFF && WindowInput && WindowInput->HasFocusedForm())
                WindowInput->FocusedFormKeyDown(uint32_t(Msg.WParam), KeyDownCharFlag);
            break;
        case WM_SYSKEYDOWN: OnSysKeyDown(Msg); break;
        case WM_LBUTTONDOWN: ButtonPress(MB_Left, Msg.WParam); break;
        case WM_MBUTTONDOWN: ButtonPress(MB_Middle, Msg.WParam); break;
        case WM_LBUTTONUP:
            WindowState().MouseButtons &= ~MB_Left;
            CursorDeactivate(MB_Left);
            break;
        case WM_RBUTTONDOWN:
            WindowState().MouseButtons |= MB_Right;
            WindowState().PressedButtons |= MB_Right;
            CursorActivate(MB_Right | MouseModifierBits(Msg.WParam));
            break;
        case WM_RBUTTONUP:
            WindowState().MouseButtons &= ~MB_Right;
            CursorDeactivate(MB_Right);
            break;
        case WM_MBUTTONUP:
            // The held bit is cleared whether or not the GUI cursor gets the release.
            WindowState().MouseButtons &= ~MB_Middle;
            if (WindowState().MiddleReleaseToGUI) CursorDeactivate(MB_Middle);
            break;
        case WM_MOUSEWHEEL:
            if (WindowInput && WindowInput->HasFocusedForm())
                WindowInput->FocusedFormWheelScroll(HiWordSigned(Msg.WParam));
            break;
        case WM_XBUTTONDOWN: OnXButton(Msg, true); break;
        case WM_XBUTTONUP: OnXButton(Msg, false); break;
        case WM_CLOSE: DestroyMainWindow(); break;
        default: break;
    }
}
