// The window layer without a window: the window procedure driven by synthetic messages against a
// fake GUI and a fake desktop, window creation and the full-screen switch, the display-mode list,
// fitting to the work area, the cursor wrap-around, key names, cursor shapes and file services.
#include "core/window/LM_OS_Functions.h"
#include "support/LM_CatchSink.h"
#include "core/data/LM_FilePaths.h"

#include "core/program/LM_Main.h"

#include <gtest/gtest.h>

#include "support/LM_TempDir.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Gives left, top, right, bottom with commas and no spaces; the expected strings in the tests are
// spelled in exactly this form.
std::string Str(const TRect& R) {
    return std::to_string(R.L) + "," + std::to_string(R.T) + "," + std::to_string(R.R) + "," + std::to_string(R.B);
}

// Records every call as a line of text.
class TFakeInput final : public TWindowInput {
public:
    // Answers HasFocusedForm, and is also what the two form calls below check themselves against.
    bool Focused = true;
    std::vector<std::string> Calls;

    bool HasFocusedForm() override { return Focused; }
    void FocusedFormKeyDown(uint32_t Key, uint32_t Flags) override {
        // The check sits in the fake, so every test also proves that the window procedure asks for
        // a focused form before it calls one.
        EXPECT_TRUE(Focused) << "a form was called while none has the focus";
        Calls.push_back("Key " + std::to_string(Key) + " " + std::to_string(Flags));
    }
    void FocusedFormWheelScroll(int32_t Delta) override {
        EXPECT_TRUE(Focused) << "a form was called while none has the focus";
        Calls.push_back("Wheel " + std::to_string(Delta));
    }
    void CursorActivateState(uint32_t S) override { Calls.push_back("Activate " + std::to_string(S)); }
    void CursorDeactivateStaten(uint32_t S) override { Calls.push_back("Deactivate " + std::to_string(S)); }
    void CursorFocusLost() override { Calls.push_back("CursorFocusLost"); }
    void SetGUIFocus() override { Calls.push_back("SetGUIFocus"); }
    void ClearGUIFocus() override { Calls.push_back("ClearGUIFocus"); }
    void SetGUIScale(int32_t Level) override { Calls.push_back("Scale " + std::to_string(Level)); }
};

// A desktop of 1920 x 1080 with a 40-pixel task bar at the bottom and a decorated window.
class TFakeDesktop final : public TWindowBackend {
public:
    // Switches for making one start-up step fail; a test sets them before it creates the window.
    bool RegisterOk = true, OpenOk = true;
    bool ModeChangeOk = true;
    bool Open = false, Full = false;
    // Frame holds border widths, not coordinates: a client of 1280 x 720 has an outer size of 1284
    // x 742.
    TRect Client, Frame{2, 20, 2, 2}, Work{0, 0, 1920, 1040};
    TA2i Cursor{500, 500};
    bool Clipped = false;
    // Keeps the last rectangle even after the clip is released, so it means something only while
    // Clipped is true.
    TRect Clip;
    std::vector<std::string> Calls;

    bool Register(std::string& Error) override {
        // The text is filled in on success too, so the caller has to go by the return value and
        // not by a non-empty error.
        Error = "no display";
        return RegisterOk;
    }
    TA2i DesktopSize() override { return {1920, 1080}; }
    TRect WorkArea() override { return Work; }
    int32_t RefreshHz() override { return 60; }
    bool OpenWindow(const std::string&, const TRect& C, std::string& Error) override {
        Calls.push_back("Open " + Str(C));
        Error = "no window";
        // A failed open is already in Calls, but Open and Client keep their old values.
        if (!OpenOk) return false;
        Open = true;
        Client = C;
        return true;
    }
    void CloseWindow() override {
        Calls.push_back("Close");
        Open = false;
    }
    bool HasWindow() override { return Open; }
    void ShowWindow() override { Calls.push_back("Show"); }
    void HideWindow() override { Calls.push_back("Hide"); }
    void MinimiseWindow() override { Calls.push_back("Minimise"); }
    void RaiseWindow() override { Calls.push_back("Raise"); }
    bool SetFullscreen(bool ChangeMode, TA2i Size) override {
        // "Mode" marks a switch of the display mode and "Full" a window that covers the desktop as
        // it is, so a test can tell the two apart from the log.
        Calls.push_back(std::string(ChangeMode ? "Mode " : "Full ") + std::to_string(Size[0]) + "x" +
                        std::to_string(Size[1]));
        // A refused mode change is logged first and leaves Full and Client untouched, which lets a
        // test see both the attempt and the fallback after it.
        if (ChangeMode && !ModeChangeOk) return false;
        Full = true;
        Client = {0, 0, Size[0], Size[1]};
        return true;
    }
    void SetWindowed(const TRect& C) override {
        Calls.push_back("Windowed " + Str(C));
        Full = false;
        Client = C;
    }
    void RestoreDesktopMode() override { Calls.push_back("Desktop"); }
    TRect GetClientScreenRect() override { return Client; }
    // A full-screen window has no border, so the real frame can only be learned while the window
    // is windowed.
    TRect FrameExtents() override { return Full ? TRect{} : Frame; }
    TA2i CursorScreenPos() override { return Cursor; }
    // The position is stored as given, without being held inside the clip, so tests can put the
    // cursor on any edge.
    void SetCursorScreenPos(TA2i P) override { Cursor = P; }
    void ClipCursor(const TRect* R) override {
        // A null rectangle releases the cursor.
        Clipped = R != nullptr;
        if (R) Clip = *R;
    }
};

// Global because the capture callback is a plain function and the tests pass it a null context;
// SetUp empties it.
std::vector<uint32_t> Captured;
void CaptureButton(void*, uint32_t Button) { Captured.push_back(Button); }

// Takes the messages off the queue without handling them, so a second call returns only what was
// posted in between.
std::vector<uint32_t> DrainQueue() {
    std::vector<uint32_t> Msgs;
    TPlatMsg M;
    while (PlatPeekMessage(M)) Msgs.push_back(M.Msg);
    return Msgs;
}

class WindowLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window, main and settings state outlive a test, so each one starts by resetting
        // them; the values set further down must come after these resets.
        ResetWindowState();   // keys, buttons, window flags, modes, clip and wrap-around
        ResetMainState();
        ResetIniState();
        KeyCapture = {};
        Captured.clear();
        Caught.clear();
        MessageSink = CatchSink;
        // The layer holds plain pointers to the two fakes, which are members of the fixture;
        // TearDown has to take them back before the fixture goes away.
        WindowInput = &Gui;
        SetWindowBackend(&Desk);
        ShuttingDown = false;
        // Most tests open no window, so the sizes that creation would work out are put in by hand.
        WindowState().ScreenSize = {1920, 1080};
        WindowState().DisplayModeSize = WindowState().ScreenSize;
        IniState().WindowWidth = 1280;
        IniState().WindowHeight = 720;
        // A client area that does not start at 0,0 makes a missing conversion visible: client
        // point 10,20 is screen point 110,70.
        WindowState().ClientScreenRect = {100, 50, 1380, 770};
        PlatClearMessages();
    }
    void TearDown() override {
        // Has to run while the fake desktop is still installed, because closing an open window
        // goes through it.
        FinaliseOSFunctions();   // closes a window left open; the next window is a first one again
        WindowInput = nullptr;
        SetWindowBackend(nullptr);
        MessageSink = nullptr;
        MainState().GLRunning = false;
        PlatClearMessages();
    }
    // Calls the window procedure directly and bypasses the queue, so whatever DrainQueue finds was
    // posted by the layer itself.
    static void Send(uint32_t Msg, uintptr_t WParam = 0, intptr_t LParam = 0) { OSWindowProcedure({Msg, WParam, LParam}); }
    static void Press(uint32_t Vk) { Send(WM_KEYDOWN, Vk); }
    static void Release(uint32_t Vk) { Send(WM_KEYUP, Vk); }
    // A window opened the way start-up opens it.
    void OpenWindowed() {
        // Creation logs its own calls, so the log is cleared and a test sees only what follows. A
        // failed assertion here leaves this helper, not the test that called it.
        ASSERT_TRUE(CreateMainWindow(0, 0, IniState().WindowWidth, IniState().WindowHeight, 0x1 | CMW_Centre));
        Desk.Calls.clear();
    }

    TFakeInput Gui;
    TFakeDesktop Desk;
};

// -- Keyboard ----------------------------------------------------------------------------------

TEST_F(WindowLayerTest, ModifiersFollowTheKeysAndRepeatsAddBitOne) {
    Press(VK_CONTROL);
    Press(VK_SHIFT);
    Release(VK_SHIFT);
    EXPECT_EQ(WindowState().Modifiers, MOD_Control) << "releasing Shift while Control is held leaves $40";
    Press('A');
    // Both presses send the same message with no repeat bit, so the repeat can only be recognised
    // from the state kept since the first one.
    Press('A');   // auto-repeat
    Release(VK_CONTROL);
    Press('B');   // no modifier down: the value is the last Modifiers (now 0 after the key-up)
    // Each line is the key code, then the flags. Control (17) already counts itself as $40 = 64,
    // Shift adds $20 to make 96, and the repeated A has 64 + 1 = 65.
    EXPECT_EQ(Gui.Calls, (std::vector<std::string>{"Key 17 64", "Key 16 96", "Key 65 64", "Key 65 65", "Key 66 0"}));
    EXPECT_EQ(WindowState().KeyState['A'], 1);
    // The key went down with an ordinary message and comes up with a system one, as happens when
    // Alt is pressed in between; either kind must release it.
    Send(WM_SYSKEYUP, 'A');
    EXPECT_EQ(WindowState().KeyState['A'], 0);
}

TEST_F(WindowLayerTest, AltKeysAreSystemKeysAndAltEnterSwitchesModeOnce) {
    OpenWindowed();
    Send(WM_SYSKEYDOWN, VK_MENU, KF_ALTDOWN);
    EXPECT_EQ(WindowState().Modifiers, MOD_Alt);
    Send(WM_SYSKEYDOWN, VK_RETURN, KF_ALTDOWN | 1);
    EXPECT_TRUE(WindowState().FullScreen);
    // The repeat bit is what tells a held Enter from a second press; a second press would leave
    // full screen again.
    Send(WM_SYSKEYDOWN, VK_RETURN, KF_ALTDOWN | KF_REPEAT | 1);
    EXPECT_TRUE(WindowState().FullScreen) << "a held Enter does not switch back";
    EXPECT_EQ(WindowState().KeyState[VK_RETURN], 0) << "Alt+Enter is not a key press for the GUI";
    Send(WM_SYSKEYDOWN, VK_F4, KF_ALTDOWN);
    // Only the last queued message is looked at, so anything posted by the earlier steps does not
    // matter.
    EXPECT_EQ(DrainQueue().back(), uint32_t(WM_CLOSE)) << "Alt+F4 closes, as the desktop does";
}

TEST_F(WindowLayerTest, TypedCharactersGoToTheFocusedFormWithFlagTwo) {
    // $E9 is 233, and flag 2 marks the value as text, so a form can tell a typed character from a
    // key code of the same number.
    Send(WM_CHAR, 0xE9);
    Send(WM_CHAR, 8);   // control characters are handled as keys, not as text
    EXPECT_EQ(Gui.Calls, (std::vector<std::string>{"Key 233 2"}));
}

TEST_F(WindowLayerTest, NothingReachesAFormWhenNoneHasTheFocus) {
    Gui.Focused = false;
    Press('A');
    Send(WM_CHAR, 'a');
    // As 16 bits, -120 is $FF88; it goes into the high word, where the wheel message carries its
    // delta.
    Send(WM_MOUSEWHEEL, uintptr_t(uint16_t(-120)) << 16);
    EXPECT_TRUE(Gui.Calls.empty());
    EXPECT_EQ(WindowState().KeyState['A'], 1) << "the key state still follows the keyboard";
    // With no GUI installed, each of these messages must get by without the pointer. B is recorded
    // as down and then cleared by the focus loss, hence the 0 below.
    WindowInput = nullptr;   // no GUI at all yet
    Press('B');
    Send(WM_LBUTTONDOWN);
    Send(WM_KILLFOCUS);
    EXPECT_EQ(WindowState().KeyState['B'], 0);
}

// -- Mouse -------------------------------------------------------------------------------------

TEST_F(WindowLayerTest, WheelDeltaIsSignedFromTheHighWord) {
    // The low word carries the held keys and must not leak into the delta: $FF88 above MK_SHIFT
    // still reads as -120.
    Send(WM_MOUSEWHEEL, uintptr_t(uint16_t(-120)) << 16 | MK_SHIFT);
    Send(WM_MOUSEWHEEL, uintptr_t(240) << 16);
    EXPECT_EQ(Gui.Calls, (std::vector<std::string>{"Wheel -120", "Wheel 240"}));
}

TEST_F(WindowLayerTest, ButtonsReachKeyCaptureAndTheCursorUnlessIgnored) {
    KeyCapture = {CaptureButton, nullptr};
    // The mask holds back only the press on its way to the GUI cursor; the button state and the
    // key capture still see the button.
    WindowState().IgnoredButtons = MB_Left;
    Send(WM_LBUTTONDOWN, MK_LBUTTON);
    EXPECT_EQ(WindowState().MouseButtons, MB_Left);
    EXPECT_EQ(Captured, (std::vector<uint32_t>{MB_Left}));
    EXPECT_TRUE(Gui.Calls.empty()) << "an ignored button does not reach the GUI cursor";

    // A mouse message carries Control and Shift but not Alt, so Alt has to come from the keyboard
    // state.
    Press(VK_MENU);
    // Drops the key call that Alt itself caused, leaving only the cursor call to compare.
    Gui.Calls.clear();
    Send(WM_MBUTTONDOWN, MK_MBUTTON | MK_CONTROL | MK_SHIFT);
    EXPECT_EQ(Gui.Calls, (std::vector<std::string>{"Activate " + std::to_string(MB_Middle | 0x40 | 0x20 | 0x80)}));
    Send(WM_RBUTTONDOWN, MK_RBUTTON);
    EXPECT_EQ(WindowState().MouseButtons, MB_Left | MB_Middle | MB_Right);
    EXPECT_EQ(Captured, (std::vector<uint32_t>{MB_Left, MB_Middle})) << "the right button is not offered for binding";

    Gui.Calls.clear();
    // With this off, the middle release updates the button state but is not passed on to the GUI.
    WindowState().MiddleReleaseToGUI = false;
    Send(WM_MBUTTONUP);
    Send(WM_LBUTTONUP);
    Send(WM_RBUTTONUP);
    EXPECT_EQ(WindowState().MouseButtons, 0u);
    // The left release arrives although its press was held back: ignoring a button applies to the
    // press alone. The missing line is the middle button.
    EXPECT_EQ(Gui.Calls, (std::vector<std::string>{"Deactivate 1", "Deactivate 2"}));
}

TEST_F(WindowLayerTest, ExtraButtonsActAsKeysAndAsButtons) {
    KeyCapture = {CaptureButton, nullptr};
    // A value other than zero, so that the reset by the extra button can be seen.
    WindowState().LastKeyData = 0x1E0001;
    // The high word is the number of the extra button, 1 or 2, not a bit mask.
    Send(WM_XBUTTONDOWN, uintptr_t(2) << 16);
    EXPECT_EQ(WindowState().MouseButtons, MB_X2);
    EXPECT_EQ(WindowState().KeyState[VK_XBUTTON2], 1);
    EXPECT_EQ(WindowState().LastKeyData, 0);
    EXPECT_EQ(Captured, (std::vector<uint32_t>{MB_X2}));
    // The button reaches the form as key code 6, VK_XBUTTON2, with no modifier flags.
    EXPECT_EQ(Gui.Calls, (std::vector<std::string>{"Key 6 0"}));
    Send(WM_XBUTTONUP, uintptr_t(2) << 16);
    EXPECT_EQ(WindowState().MouseButtons, 0u);
    EXPECT_EQ(WindowState().KeyState[VK_XBUTTON2], 0);
    Send(WM_XBUTTONDOWN, uintptr_t(7) << 16);   // no such button
    EXPECT_EQ(WindowState().MouseButtons, 0u);
}

// A press counts at the next take even when its release came first; a held button at every take.
TEST_F(WindowLayerTest, APressAndReleaseBetweenTwoTakesStillCounts) {
    // TakeMouseButtons gives the buttons held now together with those pressed since the last take,
    // and then forgets the latter. For a left click followed by a held right button, the first
    // take gives both and the second only the right.
    const struct {
        const char* What;
        std::vector<uint32_t> Msgs;   // sent before the first take
        uint32_t First, Second;       // what the two takes give
    } Rows[] = {
        {"nothing", {}, 0, 0},
        {"a left click", {WM_LBUTTONDOWN, WM_LBUTTONUP}, MB_Left, 0},
        {"a left button held", {WM_LBUTTONDOWN}, MB_Left, MB_Left},
        {"a right click", {WM_RBUTTONDOWN, WM_RBUTTONUP}, MB_Right, 0},
        {"a middle click", {WM_MBUTTONDOWN, WM_MBUTTONUP}, MB_Middle, 0},
        {"a double click", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}, MB_Left, 0},
        {"a click, then the right held", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN}, MB_Left | MB_Right, MB_Right},
    };
    for (const auto& R : Rows) {
        for (uint32_t M : R.Msgs) Send(M);
        // The two takes must stay in this order, as the first one uses up the remembered presses.
        EXPECT_EQ(TakeMouseButtons(), R.First) << R.What;
        EXPECT_EQ(TakeMouseButtons(), R.Second) << R.What;
        // The rows share one window state, so all three buttons are released whatever the row left
        // held.
        Send(WM_LBUTTONUP);
        Send(WM_RBUTTONUP);
        Send(WM_MBUTTONUP);
        // The result is dropped on purpose: this take clears what is still remembered before the
        // next row.
        TakeMouseButtons();
    }
    // An extra button clicked between takes, and a click the focus loss forgets.
    Send(WM_XBUTTONDOWN, uintptr_t(1) << 16);
    Send(WM_XBUTTONUP, uintptr_t(1) << 16);
    EXPECT_EQ(TakeMouseButtons(), MB_X1);
    Send(WM_LBUTTONDOWN);
    Send(WM_LBUTTONUP);
    // The focus loss must clear the remembered presses as well as the held buttons, or the click
    // would turn up after the focus has gone.
    Send(WM_KILLFOCUS);
    EXPECT_EQ(TakeMouseButtons(), 0u) << "focus lost: no click left over";
}

// -- Focus -------------------------------------------------------------------------------------

TEST_F(WindowLayerTest, FocusLossClearsAllInputState) {
    Press(VK_SHIFT);
    Press('W');
    Send(WM_LBUTTONDOWN, MK_LBUTTON);
    Send(WM_XBUTTONDOWN, uintptr_t(1) << 16);
    // Set directly on the fake, so that the release by the focus loss can be seen without setting
    // up a clip.
    Desk.Clipped = true;
    Gui.Calls.clear();
    Send(WM_KILLFOCUS);
    // The assertion ends the test at the first key still down instead of reporting each one.
    for (int K = 0; K < 256; ++K) ASSERT_EQ(WindowState().KeyState[K], 0) << K;
    EXPECT_EQ(WindowState().Modifiers, 0u);
    EXPECT_EQ(WindowState().MouseButtons, 0u);
    EXPECT_FALSE(MainState().WindowFocused);
    // The wait is long without the focus and goes back to 32 when it returns.
    EXPECT_EQ(MainState().WaitTime, 1024);
    EXPECT_FALSE(Desk.Clipped);
    // The cursor is told first, and only then does the GUI give up its focus.
    EXPECT_EQ(Gui.Calls, (std::vector<std::string>{"CursorFocusLost", "ClearGUIFocus"}));

    Gui.Calls.clear();
    Send(WM_SETFOCUS);
    EXPECT_TRUE(MainState().WindowFocused);
    EXPECT_EQ(MainState().WaitTime, 32);
    EXPECT_EQ(Gui.Calls, (std::vector<std::string>{"SetGUIFocus"}));
}

TEST_F(WindowLayerTest, LosingTheFocusInFullScreenMinimises) {
    // A parameter of 0 means the program is being deactivated; in a window that must not minimise
    // anything.
    Send(WM_ACTIVATEAPP, 0);
    EXPECT_TRUE(Desk.Calls.empty());
    WindowState().FullScreen = true;
    // Becoming active in full screen must not minimise either, so only the second message leaves
    // an entry.
    Send(WM_ACTIVATEAPP, 1);
    Send(WM_ACTIVATEAPP, 0);
    EXPECT_EQ(Desk.Calls, (std::vector<std::string>{"Minimise"}));
}

// -- Size --------------------------------------------------------------------------------------

TEST(GUISizeLevelTest, StepsAtTheHeightThresholds) {
    struct TCase {
        int32_t Height, Level;
    };
    // Each threshold is tried one pixel below and exactly on it: 719 still gives level 0, 720
    // gives 1. Above 1080 the level stays at 3.
    const TCase Cases[] = {{480, 0}, {719, 0}, {720, 1}, {899, 1}, {900, 2}, {1079, 2}, {1080, 3}, {2160, 3}};
    // The setting is added to the level from the height, so a height of 900 gives 2 + 2 = 4.
    IniState().GUISize = 2;
    for (const TCase& C : Cases) EXPECT_EQ(GUISizeLevel(C.Height), C.Level + 2) << C.Height;
    // This test has no fixture to reset the settings, so it puts the value back itself.
    IniState().GUISize = 0;
}

TEST_F(WindowLayerTest, ResizingResizesTheScreenAndPostsOneRedraw) {
    // The size message packs the width into the low word and the height into the high word.
    Send(WM_SIZE, SIZE_RESTORED, MakeLParam(1280, 900));
    EXPECT_EQ(MainState().ScreenWidth, 0) << "nothing before the context runs";
    MainState().GLRunning = true;
    Send(WM_SIZE, SIZE_RESTORED, MakeLParam(1280, 900));
    Send(WM_SIZE, SIZE_RESTORED, MakeLParam(1280, 720));
    Send(WM_SIZE, SIZE_RESTORED, MakeLParam(1280, 720));   // same size: nothing
    EXPECT_EQ(MainState().ScreenWidth, 1280);
    EXPECT_EQ(MainState().ScreenHeight, 720);
    // Height 900 gives level 2 and height 720 level 1; the third message repeats the size and must
    // not set the scale again.
    EXPECT_EQ(Gui.Calls, (std::vector<std::string>{"Scale 2", "Scale 1"}));
    // Two real changes of size, but one message: a redraw is posted only when none is pending.
    EXPECT_EQ(DrainQueue(), (std::vector<uint32_t>{WM_LM_REDRAW}));
    // The redraw was taken off the queue without being handled, so it still counts as pending and
    // the paint message adds no second one.
    Send(WM_PAINT);
    EXPECT_TRUE(DrainQueue().empty()) << "a redraw is still pending";
}

TEST_F(WindowLayerTest, MinimisingGivesTheDesktopItsModeBackOnlyInFullScreen) {
    // Sets up by hand what a start with its own display mode would leave behind.
    WindowState().ChangeDisplayMode = true;
    WindowState().DisplayModeSize = {1024, 768};
    WindowState().FullScreen = true;
    Send(WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_TRUE(WindowState().Minimised);
    Send(WM_SIZE, SIZE_RESTORED, MakeLParam(1024, 768));
    EXPECT_FALSE(WindowState().Minimised);
    // Minimising hands the desktop its mode back, and restoring switches to the chosen mode again.
    EXPECT_EQ(Desk.Calls, (std::vector<std::string>{"Desktop", "Mode 1024x768"}));

    Desk.Calls.clear();
    // ChangeDisplayMode stays true here, so the result depends on FullScreen alone.
    WindowState().FullScreen = false;   // windowed after Alt+Enter: the desktop mode is left alone
    Send(WM_SIZE, SIZE_MINIMIZED, 0);
    Send(WM_SIZE, SIZE_RESTORED, MakeLParam(1280, 720));
    EXPECT_TRUE(Desk.Calls.empty());
}

// -- Window life -------------------------------------------------------------------------------

TEST_F(WindowLayerTest, AWindowedStartIsCentredInTheWorkAreaAndAltEnterComesBackToIt) {
    OpenWindowed();   // 1280 x 720 client, frame 2/20/2/2: outer 1284 x 742 centred in 1920 x 1040
    // The outer left edge is (1920 - 1284) / 2 = 318 and the top (1040 - 742) / 2 = 149; adding
    // the frame's 2 and 20 gives the client corner 320,169.
    EXPECT_EQ(Str(Desk.Client), "320,169,1600,889");
    EXPECT_TRUE(MainState().GLRunning) << "without a context unit the window starts the engine itself";
    ToggleFullscreen();
    EXPECT_TRUE(WindowState().FullScreen);
    EXPECT_TRUE(WindowState().ClipInFullScreen);
    ToggleFullscreen();
    EXPECT_FALSE(WindowState().FullScreen);
    // The way back uses the very rectangle the window had before the switch.
    EXPECT_EQ(Desk.Calls, (std::vector<std::string>{"Full 1920x1080", "Windowed 320,169,1600,889"}));
    EXPECT_FALSE(WindowState().ClipInFullScreen);
}

TEST_F(WindowLayerTest, AFullScreenStartLeavesFullScreenForTheSettingsSizeCentred) {
    ASSERT_TRUE(CreateMainWindow(0, 0, 1920, 1080, 0x1 | CMW_FullScreen));
    // The window is shown last, once it already covers the screen.
    EXPECT_EQ(Desk.Calls, (std::vector<std::string>{"Open 0,0,1920,1080", "Full 1920x1080", "Show"}));
    EXPECT_TRUE(WindowState().FullScreen);
    Desk.Calls.clear();
    ToggleFullscreen();
    // The frame of a window that was never windowed is not known yet.
    EXPECT_EQ(Desk.Calls, (std::vector<std::string>{"Windowed 320,160,1600,880"}));
}

TEST_F(WindowLayerTest, AnUnsupportedDisplayModeFallsBackToTheDesktop) {
    IniState().ScreenModeWidth = 1024;
    IniState().ScreenModeHeight = 768;
    Desk.ModeChangeOk = false;
    ASSERT_TRUE(CreateMainWindow(0, 0, 1920, 1080, 0x1 | CMW_FullScreen));
    // Entry 0 is the opening of the window; the refused mode comes next and the fallback follows
    // it.
    EXPECT_EQ(Desk.Calls[1], "Mode 1024x768");
    EXPECT_EQ(Desk.Calls[2], "Full 1920x1080");
    EXPECT_EQ(WindowState().DisplayModeSize, (TA2i{1920, 1080}));
    // The user gets one ordinary error, not a critical one, since the program still starts.
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Error));
    EXPECT_EQ(Caught[0].Text, "Display mode not supported.");
}

TEST_F(WindowLayerTest, AModeEqualToTheDesktopIsNeverChanged) {
    // The missing height is filled in from the desktop, which makes 1920 x 1080, the mode already
    // in use.
    IniState().ScreenModeWidth = 1920;   // height 0: the desktop's
    ASSERT_TRUE(CreateMainWindow(0, 0, 1920, 1080, 0x1 | CMW_FullScreen));
    EXPECT_FALSE(WindowState().ChangeDisplayMode);
    // Searching backwards from position 0 finds "Mode" only at the very start of the text, so this
    // is a test for the prefix.
    for (const std::string& C : Desk.Calls) EXPECT_NE(C.rfind("Mode", 0), 0u) << C;
}

TEST_F(WindowLayerTest, FailuresToStartAreCritical) {
    Desk.RegisterOk = false;
    EXPECT_FALSE(CreateMainWindow(0, 0, 1280, 720, 0x1 | CMW_Centre));
    // One failure at a time: registration has to work again before the opening of the window can
    // be reached.
    Desk.RegisterOk = true;
    Desk.OpenOk = false;
    EXPECT_FALSE(CreateMainWindow(0, 0, 1280, 720, 0x1 | CMW_Centre));
    std::vector<std::string> Criticals;
    // Other kinds of message may be caught along the way; only the critical ones are compared, in
    // the order they came.
    for (const TCaught& C : Caught)
        if (C.Kind == MK_Critical) Criticals.push_back(C.Caption + ": " + C.Text);
    EXPECT_EQ(Criticals, (std::vector<std::string>{"Critical failure: Failed to register window class.",
                                                   "Critical failure: Failed to create window."}));
    EXPECT_FALSE(Desk.Open);
}

TEST_F(WindowLayerTest, ClosingRunsTheShutdownWhileTheWindowExistsAndRestoresTheDesktopMode) {
    IniState().ScreenModeWidth = 1024;
    IniState().ScreenModeHeight = 768;
    ASSERT_TRUE(CreateMainWindow(0, 0, 1920, 1080, 0x1 | CMW_FullScreen));
    // Removes what creation posted, so that the quit message is the only one expected afterwards.
    PlatClearMessages();
    Desk.Calls.clear();
    Send(WM_CLOSE);
    EXPECT_TRUE(ShuttingDown);
    EXPECT_FALSE(MainState().GLRunning);
    // The window is hidden first, the desktop mode restored next, and the window closed last.
    EXPECT_EQ(Desk.Calls, (std::vector<std::string>{"Hide", "Desktop", "Close"}));
    EXPECT_EQ(DrainQueue(), (std::vector<uint32_t>{WM_QUIT}));
    Send(WM_CLOSE);   // already gone: nothing more
    EXPECT_EQ(Desk.Calls.size(), 3u);
}

TEST_F(WindowLayerTest, DestroyingATemporaryWindowRunsNoShutdown) {
    // With this flag set, destroying the window must neither start the shutdown nor post a quit
    // message.
    WindowState().TemporaryWindow = true;
    Send(WM_DESTROY);
    EXPECT_FALSE(ShuttingDown);
    EXPECT_TRUE(DrainQueue().empty());
}

// -- Fitting -----------------------------------------------------------------------------------

TEST(FitToWorkAreaTest, CutsCentresOrKeepsEachSide) {
    struct TCase {
        const char* Name;
        TRect Outer, Work;
        bool Centre;
        const char* Want;
    };
    // Width and height are treated separately. A side that is too long is cut to the work area: 10
    // to 1210 becomes 0 to 1040 while 300 to 1100 stays. A side that fits is centred, as in 100 +
    // (1820 - 800) / 2 = 610, or kept where it is, even at top 0 above a work area that starts at
    // 30.
    const TCase Cases[] = {
        {"fits, centred", {0, 0, 1284, 742}, {0, 0, 1920, 1040}, true, "318,149,1602,891"},
        {"fits, kept", {50, 60, 850, 660}, {0, 0, 1920, 1040}, false, "50,60,850,660"},
        {"too wide and tall", {0, 0, 2000, 1200}, {0, 0, 1920, 1040}, true, "0,0,1920,1040"},
        {"too tall only", {300, 10, 1100, 1210}, {0, 0, 1920, 1040}, false, "300,0,1100,1040"},
        {"work area with a left task bar", {0, 0, 800, 600}, {100, 0, 1920, 1080}, true, "610,240,1410,840"},
        {"too wide, offset work area", {0, 0, 3000, 600}, {100, 30, 1920, 1080}, false, "100,0,1920,600"},
    };
    for (const TCase& C : Cases) EXPECT_EQ(Str(FitToWorkArea(C.Outer, C.Work, C.Centre)), C.Want) << C.Name;
}

TEST(FitToWorkAreaTest, WindowedClientNeverGoesBelowTheMinimum) {
    TRect Frame{2, 20, 2, 2};
    // The client is raised to 640 x 480, which makes 644 x 502 with the frame. Centred, that
    // starts at 638,269, and the frame's 2 and 20 put the client at 640,289.
    EXPECT_EQ(Str(WindowedClientRect({0, 0, 0, 0}, {100, 50}, Frame, {0, 0, 1920, 1040}, true)), "640,289,1280,769");
    // A work area smaller than the minimum: the window keeps the minimum size.
    EXPECT_EQ(Str(WindowedClientRect({0, 0, 0, 0}, {800, 600}, Frame, {0, 0, 600, 400}, true)), "2,20,642,500");
}

// -- Display modes -----------------------------------------------------------------------------

TEST(DisplayModeListTest, SkipsNarrowModesMergesRatesAndSortsStably) {
    // The widths 320 and 639 fall below the minimum of 640 and are left out; the other eight
    // entries share four resolutions.
    const TPlatDisplayMode Modes[] = {
        {1920, 1080, 60}, {1280, 1024, 60}, {640, 480, 60}, {320, 240, 60}, {1920, 1080, 75}, {1024, 1280, 60},
        {1920, 1080, 60}, {1920, 1080, 1}, {639, 480, 60}, {1280, 1024, 0},
    };
    std::vector<TDisplayMode> L = BuildDisplayModeList(Modes);
    ASSERT_EQ(L.size(), 4u);
    EXPECT_EQ(L[0].res, (TA2i{640, 480}));
    // Both have 1,310,720 pixels, so only the order of the input decides which comes first.
    EXPECT_EQ(L[1].res, (TA2i{1280, 1024})) << "equal pixel counts keep their order";
    EXPECT_EQ(L[2].res, (TA2i{1024, 1280}));
    EXPECT_EQ(L[3].res, (TA2i{1920, 1080}));
    EXPECT_EQ(L[3].ref, (std::vector<int32_t>{60, 75})) << "a repeated rate and a rate of 1 are not added";
    // With two rates held the value is 1, so it must not be read as their count.
    EXPECT_EQ(L[3].refs, 1);
    // The second entry of this resolution has a rate of 0, which is not added either.
    EXPECT_EQ(L[1].ref, (std::vector<int32_t>{60}));
    EXPECT_EQ(FindDisplayModeIndex(L, {1920, 1080}), 3);
    // A resolution that is not in the list gives 0, the same answer as for the first entry, so the
    // result alone does not show that nothing was found.
    EXPECT_EQ(FindDisplayModeIndex(L, {800, 600}), 0);
}

// -- Cursor clip and wrap-around --------------------------------------------------------------

TEST_F(WindowLayerTest, ClipRectIsConvertedToScreenAndApplied) {
    TRect R{10, 20, 210, 120};
    ClipCursorToRect(&R);
    EXPECT_TRUE(WindowState().ClipActive);
    // The client origin 100,50 is added to each corner.
    EXPECT_EQ(Str(WindowState().ClipRect), "110,70,310,170");
    EXPECT_TRUE(Desk.Clipped);
    EXPECT_EQ(Str(Desk.Clip), "110,70,310,170");

    // This value stands for the screen's own edge on that side and is not shifted by the client
    // origin; the clip ends one pixel inside the screen.
    TRect Edges{ClipScreenEdge, ClipScreenEdge, ClipScreenEdge, ClipScreenEdge};
    ClipCursorToRect(&Edges);
    EXPECT_EQ(Str(WindowState().ClipRect), "1,1,1919,1079");

    // Decides what a null clip means: confined to the client area while set, completely free when
    // not.
    WindowState().ClipInFullScreen = true;
    ClipCursorToRect(nullptr);
    EXPECT_FALSE(WindowState().ClipActive);
    EXPECT_EQ(Str(Desk.Clip), Str(WindowState().ClientScreenRect)) << "in full screen a freed cursor stays in the window";
    WindowState().ClipInFullScreen = false;
    ClipCursorToRect(nullptr);
    EXPECT_FALSE(Desk.Clipped);
}

TEST_F(WindowLayerTest, WrapAroundCarriesTheCursorOnWithoutBound) {
    TRect Edges{ClipScreenEdge, ClipScreenEdge, ClipScreenEdge, ClipScreenEdge};
    ClipCursorToRect(&Edges);
    int32_t X, Y;
    Desk.Cursor = {0, 0};   // both edges at once: one axis per call
    GetCursorClientPos(X, Y);
    EXPECT_EQ(WindowState().WrapOffset, (TA2i{-1920, 0}));
    EXPECT_EQ(Desk.Cursor, (TA2i{1918, 0}));
    // The jump to 1918 is made up for by the offset: 1918 - 1920 = -2, so the reported position
    // runs on to the left, to -102 in client coordinates.
    EXPECT_EQ(X, 1918 - 100 - 1920);
    // The cursor is no longer on the left edge, so this call deals with the top edge and leaves
    // the horizontal offset alone.
    GetCursorClientPos(X, Y);
    EXPECT_EQ(WindowState().WrapOffset, (TA2i{-1920, -1080}));
    EXPECT_EQ(Desk.Cursor, (TA2i{1918, 1078}));
    EXPECT_EQ(Y, 1078 - 50 - 1080);
    // Moved along with the offset, the clip starts at 1 + 1920 = 1921, to the right of the real
    // screen.
    EXPECT_FALSE(Desk.Clipped) << "the clip no longer meets the shifted screen";

    Desk.Cursor = {1919, 500};
    GetCursorClientPos(X, Y);
    // Crossing the right edge adds a screen width and so cancels the earlier wrap; the vertical
    // offset is kept.
    EXPECT_EQ(WindowState().WrapOffset, (TA2i{0, -1080}));
    EXPECT_EQ(Desk.Cursor, (TA2i{1, 500}));
}

TEST_F(WindowLayerTest, AClipWiderThanTheScreenFollowsTheWrappedCursorAndEnds) {
    TRect Wide{-3000, ClipScreenEdge, 3000, ClipScreenEdge};   // client coordinates: screen -2900..3100
    ClipCursorToRect(&Wide);
    int32_t X, Y;
    // After one wrap the clip's left end is at -2900 + 1920 = -980 and is cut to 0; after two it
    // is at -2900 + 3840 = 940. The right end lies beyond the screen both times and is cut to
    // 1920.
    const char* Want[] = {"0,1,1920,1079", "940,1,1920,1079"};
    for (const char* W : Want) {
        // Putting the cursor back on the left edge makes each pass wrap one screen further.
        Desk.Cursor = {0, 500};
        GetCursorClientPos(X, Y);
        EXPECT_TRUE(Desk.Clipped);
        EXPECT_EQ(Str(Desk.Clip), W) << "the part of the clip on the shifted screen";
    }
    EXPECT_EQ(X, 1918 - 100 - 3840);
    Desk.Cursor = {0, 500};
    GetCursorClientPos(X, Y);
    // After the third wrap the left end would be at -2900 + 5760 = 2860, which is off the screen.
    EXPECT_FALSE(Desk.Clipped) << "past the clip's left end nothing confines the cursor";
}

TEST_F(WindowLayerTest, NoWrapWithoutAClip) {
    // The cursor is on the left edge, where an active clip would make it wrap; here the position
    // is only converted, 0 - 100 and 300 - 50.
    Desk.Cursor = {0, 300};
    int32_t X, Y;
    GetCursorClientPos(X, Y);
    EXPECT_EQ(WindowState().WrapOffset, (TA2i{0, 0}));
    EXPECT_EQ(X, -100);
    EXPECT_EQ(Y, 250);
}

// -- Keys, cursors and files -------------------------------------------------------------------

TEST(KeyNameTest, NamesAsTheKeyboardSpellsThem) {
    struct TCase {
        uint32_t Vk;
        const char* Name;
    };
    // Left and right modifiers have names of their own, the general code giving the plain one.
    // Mouse buttons and unknown codes give an empty name.
    const TCase Cases[] = {
        {'A', "A"}, {'7', "7"}, {VK_ESCAPE, "Esc"}, {VK_RETURN, "Enter"}, {VK_SPACE, "Space"},
        {VK_F1, "F1"}, {VK_F12, "F12"}, {VK_SHIFT, "Shift"}, {VK_RSHIFT, "Right Shift"}, {VK_CONTROL, "Ctrl"},
        {VK_RCONTROL, "Right Ctrl"}, {VK_MENU, "Alt"}, {VK_RMENU, "Right Alt"}, {VK_LEFT, "Left"},
        {VK_UP, "Up"}, {VK_NUMPAD0 + 4, "Num 4"}, {VK_DIVIDE, "Num /"}, {VK_MULTIPLY, "Num *"},
        {VK_DELETE, "Delete"}, {VK_DECIMAL, "Num Del"}, {VK_PRIOR, "Page Up"}, {VK_SNAPSHOT, "Prnt Scrn"},
        {VK_PAUSE, "Pause"}, {VK_NUMLOCK, "Num Lock"}, {VK_OEM_1, ";"}, {VK_OEM_MINUS, "-"}, {VK_CLEAR, "Num 5"},
        {VK_LBUTTON, ""}, {0xFF, ""},
    };
    for (const TCase& C : Cases) EXPECT_EQ(GetKeyName(C.Vk), C.Name) << "vk " << C.Vk;
}

TEST(CursorImageTest, TheProgramsShapesAreDrawnWithAnOpaqueHotSpot) {
    const char* Names[] = {"CurDflt", "CurUpDn", "CurLfRt", "CurNWSE", "CurDLUR", "CurPSel", "CurAdd"};
    std::vector<std::vector<uint32_t>> Seen;
    for (const char* N : Names) {
        TCursorImage Img;
        ASSERT_TRUE(DrawCursorImage(N, Img)) << N;
        ASSERT_EQ(Img.Pixels.size(), size_t(Img.W * Img.H)) << N;
        // Pixels are stored row by row with the opacity in the top byte, so $FF there means fully
        // opaque.
        EXPECT_EQ(Img.Pixels[Img.HotY * Img.W + Img.HotX] >> 24, 0xFFu) << N << ": the hot spot is on the shape";
        // Row 31, column 0 is the lower left corner, which none of the shapes may touch.
        EXPECT_EQ(Img.Pixels[31 * Img.W + 0], 0u) << N << ": the corner is transparent";
        int White = 0;
        for (uint32_t P : Img.Pixels) White += P == 0xFFFFFFFF;
        EXPECT_GT(White, 20) << N << ": a filled shape, not only an outline";
        // Compares with every shape drawn so far, so two names can never share one picture.
        for (auto& Other : Seen) EXPECT_NE(Other, Img.Pixels) << N << " repeats another shape";
        Seen.push_back(Img.Pixels);
    }
    TCursorImage Img;
    EXPECT_TRUE(DrawCursorImage("curdflt", Img)) << "resource names ignore case";
    // A name outside the program's own set is refused instead of getting a default shape.
    EXPECT_FALSE(DrawCursorImage("QVCDfltM", Img));
}

TEST(FileServiceTest, EraseFilePassesItsArgumentThroughAndChangeCurrentDirRemembers) {
    namespace fs = std::filesystem;
    TTempDir Temp("lm_os");
    const fs::path Dir = Temp.Folder();
    fs::path File = Dir / "gone.txt";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // and no longer open when it is erased.
    std::ofstream(File) << "x";
    EXPECT_EQ(EraseFile(File.string(), 42), 42);
    EXPECT_FALSE(fs::exists(File));
    // The second argument comes back whatever its type, here a string after a number, and whether
    // or not there was a file to erase.
    EXPECT_EQ(EraseFile(File.string(), std::string("again")), "again") << "a missing file changes nothing";

    // The current folder belongs to the whole process, so it is saved here and put back at the end
    // for the tests that follow.
    fs::path Before = fs::current_path();
    std::string Remembered = GetCurrentDataDir();
    EXPECT_FALSE(ChangeCurrentDir((Dir / "missing").string()));
    // A failed change must leave the remembered folder as it was.
    EXPECT_EQ(GetCurrentDataDir(), Remembered);
    EXPECT_TRUE(ChangeCurrentDir(Dir.string()));
    // The remembered folder ends in a slash, so a file name can be added to it directly.
    EXPECT_EQ(GetCurrentDataDir(), Dir.string() + "/");
    EXPECT_EQ(fs::current_path(), Dir);
    fs::current_path(Before);
}

}  // namespace
