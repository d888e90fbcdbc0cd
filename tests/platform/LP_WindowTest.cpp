// The window layer: the key tables and Windows-1252 text (no display needed), and a real window
// under a display: open, full screen in place and back, input events turned into messages, a
// wake-up from another thread, the clipboard, close. Without a display the window tests skip.
#include "platform/LP_Window.h"

#include "platform/support/LP_PumpUntil.h"

#include <gtest/gtest.h>

// Only to push synthetic input into the window layer's event source.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

// -- Key tables --------------------------------------------------------------------------------

TEST(KeyTableTest, UsagesGiveWindowsVirtualKeysAndScanCodes) {
    // One key press and the key code it must give. Usage says which key it is by position, and
    // LayoutChar is the character the user's layout puts there, 0 if the case has none to offer.
    struct TCase {
        const char* Name;
        uint32_t Usage, LayoutChar;
        bool NumLock;
        uint32_t Vk, Scan;
        bool Ext;
    };
    // The virtual key of a letter follows the layout while the scan code follows the position:
    // usage 0x14 typing 'a' gives 'A' with scan code 0x10. A digit key keeps its digit even when
    // the layout offers none. The keypad's 4 and the Left arrow share scan code 0x4B; with Num
    // Lock off they share VK_LEFT too, and only the extended flag tells them apart. An unknown
    // usage gives zeros and no flag.
    const TCase Cases[] = {
        {"A", 0x04, 'a', true, 'A', 0x1E, false},
        {"Z", 0x1D, 'z', true, 'Z', 0x2C, false},
        {"Q on AZERTY types a", 0x14, 'a', true, 'A', 0x10, false},
        {"1", 0x1E, '1', true, '1', 0x02, false},
        {"1 on AZERTY types &", 0x1E, 0, true, '1', 0x02, false},
        {"0", 0x27, '0', true, '0', 0x0B, false},
        {"F1", 0x3A, 0, true, VK_F1, 0x3B, false},
        {"F10", 0x43, 0, true, VK_F10, 0x44, false},
        {"F11", 0x44, 0, true, VK_F1 + 10, 0x57, false},
        {"F12", 0x45, 0, true, VK_F12, 0x58, false},
        {"Escape", 0x29, 0, true, VK_ESCAPE, 0x01, false},
        {"Enter", 0x28, 0, true, VK_RETURN, 0x1C, false},
        {"Keypad Enter", 0x58, 0, true, VK_RETURN, 0x1C, true},
        {"Space", 0x2C, 0, true, VK_SPACE, 0x39, false},
        {"Left", 0x50, 0, true, VK_LEFT, 0x4B, true},
        {"Right", 0x4F, 0, true, VK_RIGHT, 0x4D, true},
        {"Up", 0x52, 0, true, VK_UP, 0x48, true},
        {"Down", 0x51, 0, true, VK_DOWN, 0x50, true},
        {"Insert", 0x49, 0, true, VK_INSERT, 0x52, true},
        {"Delete", 0x4C, 0, true, VK_DELETE, 0x53, true},
        {"Home", 0x4A, 0, true, VK_HOME, 0x47, true},
        {"Page Down", 0x4E, 0, true, VK_NEXT, 0x51, true},
        {"Keypad 4, Num Lock on", 0x5C, '4', true, VK_NUMPAD0 + 4, 0x4B, false},
        {"Keypad 4, Num Lock off", 0x5C, 0, false, VK_LEFT, 0x4B, false},
        {"Keypad 0", 0x62, 0, true, VK_NUMPAD0, 0x52, false},
        {"Keypad /", 0x54, 0, true, VK_DIVIDE, 0x35, true},
        {"Keypad *", 0x55, 0, true, VK_MULTIPLY, 0x37, false},
        {"Left Shift", 0xE1, 0, true, VK_SHIFT, 0x2A, false},
        {"Right Shift", 0xE5, 0, true, VK_SHIFT, 0x36, false},
        {"Left Ctrl", 0xE0, 0, true, VK_CONTROL, 0x1D, false},
        {"Right Ctrl", 0xE4, 0, true, VK_CONTROL, 0x1D, true},
        {"Left Alt", 0xE2, 0, true, VK_MENU, 0x38, false},
        {"Right Alt", 0xE6, 0, true, VK_MENU, 0x38, true},
        {"Print Screen", 0x46, 0, true, VK_SNAPSHOT, 0x37, true},
        {"Pause", 0x48, 0, true, VK_PAUSE, 0x45, false},
        {"Num Lock", 0x53, 0, true, VK_NUMLOCK, 0x45, true},
        {"; (OEM 1)", 0x33, 0, true, VK_OEM_1, 0x27, false},
        {"102nd key", 0x64, 0, true, VK_OEM_102, 0x56, false},
        {"unknown usage", 0x99, 0, true, 0, 0, false},
    };
    for (const TCase& C : Cases) {
        TPlatKeyCode K = PlatKeyFromUsage(C.Usage, C.LayoutChar, C.NumLock);
        EXPECT_EQ(K.Vk, C.Vk) << C.Name;
        EXPECT_EQ(K.Scan, C.Scan) << C.Name;
        EXPECT_EQ(K.Extended, C.Ext) << C.Name;
    }
}

// The low word is a repeat count of 1 and bits 16 to 23 hold the scan code. The second argument, a
// release, sets bits 30 and 31; the third, a key already down, sets bit 30 alone; the fourth, Alt
// held, sets bit 29. For Left with Alt held, 0x4B in the scan bits, the extended flag in bit 24
// and bit 29 make 0x214B0001.
TEST(KeyTableTest, KeyLParamPacksScanCodeAndFlagsAsWindowsDoes) {
    TPlatKeyCode A{'A', 0x1E, false}, Left{VK_LEFT, 0x4B, true};
    EXPECT_EQ(uint32_t(PlatKeyLParam(A, false, false, false)), 0x001E0001u);
    EXPECT_EQ(uint32_t(PlatKeyLParam(A, false, true, false)), 0x401E0001u);
    EXPECT_EQ(uint32_t(PlatKeyLParam(A, true, false, false)), 0xC01E0001u);
    EXPECT_EQ(uint32_t(PlatKeyLParam(Left, false, false, true)), 0x214B0001u);
    // The shift binds tighter than the mask, so this takes bits 16 to 23 and drops the flags above
    // them.
    EXPECT_EQ(PlatKeyLParam(A, true, false, false) >> 16 & 0xFF, 0x1E) << "what the binding screen reads";
}

TEST(KeyTableTest, ScanCodesNameKeysLikeTheUSLayout) {
    // Starts as true so that the false expected below proves the call wrote it.
    bool Ext = true;
    EXPECT_EQ(PlatScanFromVk(VK_RETURN, Ext), 0x1Cu);
    EXPECT_FALSE(Ext) << "the main Enter key, not the keypad's";
    // A mouse button has no scan code, which is reported as 0.
    EXPECT_EQ(PlatScanFromVk(VK_LBUTTON, Ext), 0u);
    EXPECT_EQ(PlatScanKeyName(0x1C, false), "Enter");
    EXPECT_EQ(PlatScanKeyName(0x1C, true), "Num Enter");
    // The same scan code has two names, and the extended flag chooses between them: Num 4 on the
    // keypad, Left on the arrow keys.
    EXPECT_EQ(PlatScanKeyName(0x4B, false), "Num 4");
    EXPECT_EQ(PlatScanKeyName(0x4B, true), "Left");
    EXPECT_EQ(PlatScanKeyName(0x45, false), "Pause");
    EXPECT_EQ(PlatScanKeyName(0x46, true), "Break");
    EXPECT_EQ(PlatScanKeyName(0x7F, false), "");
}

// -- Windows-1252 ----------------------------------------------------------------------------

TEST(Cp1252Test, EveryByteSurvivesARoundTrip) {
    // Holds the 255 byte values from 1 up. Windows-1252 leaves a few of them, such as 0x81,
    // without a character, and these must come back unchanged too. A byte lost on the way would
    // show as a question mark.
    std::string All;
    for (int B = 1; B < 256; ++B) All += char(B);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(All), '?'), All);
}

TEST(Cp1252Test, ConvertsTheSpecialCharactersAndDropsOrReplacesTheRest) {
    EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");   // euro sign
    EXPECT_EQ(Cp1252ToUtf8("\xE9"), "\xC3\xA9");       // e acute
    EXPECT_EQ(Cp1252ToUtf8("\x99"), "\xE2\x84\xA2");   // trade mark
    // The second argument stands in for characters the code page lacks; 0 means they are left out.
    EXPECT_EQ(Utf8ToCp1252("\xE2\x82\xAC 5", 0), "\x80 5");
    EXPECT_EQ(Utf8ToCp1252("caf\xC3\xA9", 0), "caf\xE9");
    EXPECT_EQ(Utf8ToCp1252("\xC5\x93uvre", 0), "\x9Cuvre");   // oe ligature
    // Japanese, a Greek letter and an emoji: not in the code page.
    const char* Foreign = "a\xE6\x97\xA5\xCE\xB1\xF0\x9F\x98\x80z";
    // Three characters in nine bytes (three, two and four). Each one is replaced as a whole, so
    // the result has three question marks and not nine.
    EXPECT_EQ(Utf8ToCp1252(Foreign, 0), "az");
    EXPECT_EQ(Utf8ToCp1252(Foreign, '?'), "a???z");
    // Malformed: a lone continuation byte, an overlong slash, a cut-off sequence.
    EXPECT_EQ(Utf8ToCp1252("\x80", '?'), "?");
    // Malformed input is replaced byte by byte, unlike a well-formed foreign character: the two
    // bytes here give two question marks, and so do the two bytes of the cut-off sequence below.
    EXPECT_EQ(Utf8ToCp1252("\xC0\xAF", '?'), "??");
    EXPECT_EQ(Utf8ToCp1252("ab\xE2\x82", '?'), "ab??");
}

// A start with no display says why, and a display that is named but not there is named in the
// message rather than taken for a missing DISPLAY (which sent people looking in the wrong place).
TEST(VideoStartTest, SaysWhichDisplayCouldNotBeOpened) {
    const char* Was = std::getenv("DISPLAY");
    // A copy, because the pointer from getenv may no longer hold the old value once setenv has
    // run.
    const std::string Saved = Was ? Was : "";
    // Puts DISPLAY back when the test ends, so the window tests still find their display. Had
    // keeps a variable that was unset apart from one that was set but empty. Value refers to
    // Saved, which is declared first and so outlives this object.
    struct TRestore {
        const std::string& Value;
        bool Had;
        ~TRestore() { Had ? setenv("DISPLAY", Value.c_str(), 1) : unsetenv("DISPLAY"); }
    } Restore{Saved, Was != nullptr};
    // SDL picks its video driver from this variable. A driver that needs no display could let the
    // start succeed and spoil both checks.
    unsetenv("SDL_VIDEODRIVER");
    std::string Error;
    setenv("DISPLAY", ":977", 1);   // no server listens there
    EXPECT_FALSE(PlatInitVideo(Error));
    EXPECT_EQ(Error, "The display \":977\" could not be opened.");
    unsetenv("DISPLAY");
    // Makes sure the second message is a new one and not left over from the first failure.
    Error.clear();
    EXPECT_FALSE(PlatInitVideo(Error));
    EXPECT_EQ(Error, "No display to open a window on (DISPLAY is not set).");
}

// -- A real window ---------------------------------------------------------------------------

class WindowSmokeTest : public ::testing::Test {
protected:
    // Starts the video layer, then the window events, and empties the message queue last so that a
    // test does not see leftovers. With DISPLAY unset or empty the test is skipped before anything
    // is started.
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        std::string Error;
        ASSERT_TRUE(PlatInitVideo(Error)) << Error;
        PlatStartWindowEvents();
        PlatClearMessages();
    }
    // GoogleTest runs this even after SetUp skipped or failed, so these calls have to cope with a
    // null Window and with video that was never started. The window goes before the video layer it
    // belongs to.
    void TearDown() override {
        PlatDestroyWindow(Window);
        PlatQuitVideo();
        PlatClearMessages();
    }
    // Tells whether a message of this kind has been taken; the tests use it as the stop condition
    // for PumpUntil and for the check afterwards.
    static bool Has(const std::vector<TPlatMsg>& Got, uint32_t Msg) {
        for (const TPlatMsg& M : Got)
            if (M.Msg == Msg) return true;
        return false;
    }
    // Right and bottom lie just outside the rectangle, so no 1 is added: 680 - 40 gives 640, and
    // 510 - 30 gives 480.
    static int32_t W(const TPlatRect& R) { return R.R - R.L; }
    static int32_t H(const TPlatRect& R) { return R.B - R.T; }

    // Each test stores its window here so that TearDown destroys it, also when an ASSERT ends the
    // test early.
    TPlatWindow* Window = nullptr;
};

TEST_F(WindowSmokeTest, OpensGoesFullScreenInPlaceAndBack) {
    std::string Error;
    // The title ends in a lone 0xE9 byte, which is e acute in Windows-1252 but malformed as UTF-8.
    Window = PlatCreateWindow("Kelmora \xE9", {40, 30, 680, 510}, 640, 480, Error);
    ASSERT_NE(Window, nullptr) << Error;
    PlatShowWindow(Window);
    // The window system may apply a size late, so messages are pumped until it shows. If it never
    // does, the pump gives up after its time limit and the checks below report the wrong size.
    PumpUntil([&](auto&) { return W(PlatClientScreenRect(Window)) == 640; });
    EXPECT_EQ(W(PlatClientScreenRect(Window)), 640);
    EXPECT_EQ(H(PlatClientScreenRect(Window)), 480);

    // The size a full-screen window gets is the window manager's to give; a bare test display has
    // none, so the mode and the size message are what can be checked here.
    ASSERT_TRUE(PlatSetWindowFullscreen(Window, false, 0, 0));
    EXPECT_TRUE(PlatWindowIsFullscreen(Window));
    auto Got = PumpUntil([&](auto& G) { return Has(G, WM_SIZE); });
    EXPECT_TRUE(Has(Got, WM_SIZE)) << "the new size reaches the window procedure";
    // Taken while in full screen and compared after the return, to show that going back does not
    // build a new window.
    void* Native = PlatNativeWindow(Window);

    PlatSetWindowWindowed(Window, {40, 30, 680, 510});
    PumpUntil([&](auto&) { return W(PlatClientScreenRect(Window)) == 640; });
    EXPECT_FALSE(PlatWindowIsFullscreen(Window));
    EXPECT_EQ(W(PlatClientScreenRect(Window)), 640);
    EXPECT_EQ(H(PlatClientScreenRect(Window)), 480);
    EXPECT_EQ(PlatNativeWindow(Window), Native) << "the same window, not a new one";

    EXPECT_FALSE(PlatSetWindowFullscreen(Window, true, 123, 45)) << "no such display mode";
}

// Pushes made-up SDL events in a fixed order and checks the messages that come out, by position.
// The close event goes last and marks the end: once WM_CLOSE has been taken, the messages for the
// earlier events have been taken as well.
TEST_F(WindowSmokeTest, InputEventsArriveAsWindowsMessages) {
    std::string Error;
    Window = PlatCreateWindow("Input", {0, 0, 640, 480}, 640, 480, Error);
    ASSERT_NE(Window, nullptr) << Error;
    SDL_Window* Sdl = static_cast<SDL_Window*>(PlatNativeWindow(Window));
    PumpUntil([](auto&) { return true; });
    // Drops what opening the window has already queued, since the checks below count messages from
    // the first.
    PlatClearMessages();

    SDL_Event E{};
    E.type = SDL_KEYDOWN;
    E.key.windowID = SDL_GetWindowID(Sdl);
    E.key.keysym = {SDL_SCANCODE_A, SDLK_a, 0, 0};
    // SDL copies the event into its queue, so E can be changed and pushed again. The Alt press
    // below reuses the type and window id set here.
    SDL_PushEvent(&E);
    E.key.keysym = {SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, 0};
    SDL_PushEvent(&E);
    // SDL_Event is a union, so it is cleared before it becomes another kind of event; otherwise
    // bytes of the key event would be read as text fields.
    E = {};
    E.type = SDL_TEXTINPUT;
    // One event with four characters. Three of them become WM_CHAR messages, as the Japanese one
    // has no place in Windows-1252.
    std::strcpy(E.text.text, "\xC3\xA9\xE2\x82\xAC\xE6\x97\xA5x");   // e acute, euro, a Japanese character, x
    SDL_PushEvent(&E);
    E = {};
    E.type = SDL_MOUSEWHEEL;
    E.wheel.y = -1;
    E.wheel.preciseY = -1.0f;
    E.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&E);
    E = {};
    E.type = SDL_WINDOWEVENT;
    E.window.windowID = SDL_GetWindowID(Sdl);
    E.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&E);

    std::vector<TPlatMsg> Got = PumpUntil([](auto& G) { return Has(G, WM_CLOSE); });
    std::vector<TPlatMsg> Input;
    // Leaves out mouse moves, paints and position changes, which a real window can receive at any
    // moment and which would shift the positions checked below.
    for (const TPlatMsg& M : Got)
        if (M.Msg != WM_MOUSEMOVE && M.Msg != WM_PAINT && M.Msg != WM_WINDOWPOSCHANGED) Input.push_back(M);
    // Two key messages, three characters, the wheel and the close make seven. An ASSERT, because
    // the lines below index up to 6.
    ASSERT_EQ(Input.size(), 7u);
    EXPECT_EQ(Input[0].Msg, uint32_t(WM_KEYDOWN));
    EXPECT_EQ(Input[0].WParam, uintptr_t('A'));
    EXPECT_EQ(uint32_t(Input[0].LParam), 0x001E0001u);
    EXPECT_EQ(Input[1].Msg, uint32_t(WM_SYSKEYDOWN)) << "Alt is a system key";
    EXPECT_EQ(Input[1].WParam, uintptr_t(VK_MENU));
    EXPECT_EQ(Input[2].Msg, uint32_t(WM_CHAR));
    EXPECT_EQ(Input[2].WParam, 0xE9u);
    EXPECT_EQ(Input[3].WParam, 0x80u) << "the euro sign as Windows-1252 has it";
    EXPECT_EQ(Input[4].WParam, uintptr_t('x')) << "a character the code page lacks is dropped";
    EXPECT_EQ(Input[5].Msg, uint32_t(WM_MOUSEWHEEL));
    // The wheel distance is a signed number in the high word: -120 is stored there as 0xFF88 and
    // would read as 65416 without the sign.
    EXPECT_EQ(HiWordSigned(Input[5].WParam), -120) << "one notch towards the user";
    EXPECT_EQ(Input[6].Msg, uint32_t(WM_CLOSE));
}

TEST_F(WindowSmokeTest, APostFromAnotherThreadEndsTheWait) {
    std::string Error;
    Window = PlatCreateWindow("Wake", {0, 0, 640, 480}, 640, 480, Error);
    ASSERT_NE(Window, nullptr) << Error;
    PumpUntil([](auto&) { return true; });
    // The pause is longer than one 20 ms wait of the pump, so the post should arrive when the main
    // thread is already pumping an otherwise quiet queue.
    std::thread Poster([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PlatPostMessage(WM_USER + 7);
    });
    auto Got = PumpUntil([](auto& G) { return Has(G, WM_USER + 7); });
    // Reached even if the message never comes, because PumpUntil has a time limit. A std::thread
    // destroyed without a join would end the whole program.
    Poster.join();
    EXPECT_TRUE(Has(Got, WM_USER + 7));
}

TEST_F(WindowSmokeTest, ClipboardKeepsTextAndCursorsCanBeMade) {
    std::string Error;
    Window = PlatCreateWindow("Clipboard", {0, 0, 640, 480}, 640, 480, Error);
    ASSERT_NE(Window, nullptr) << Error;
    // The literal is split before the e because a hex escape takes every hex digit that follows:
    // \x9Fe would be read as one number too large for a char.
    const std::string Text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
    ASSERT_TRUE(PlatSetClipboardText(Text));
    std::string Back;
    EXPECT_TRUE(PlatGetClipboardText(Back));
    EXPECT_EQ(Back, Text);

    // Must hold width times height values, 1024 here, to match the 32 by 32 passed with it.
    std::vector<uint32_t> Pixels(32 * 32, 0xFF000000);
    TPlatCursor* Own = PlatCreateColourCursor(Pixels.data(), 32, 32, 0, 0);
    TPlatCursor* Sys = PlatCreateSystemCursor(EPlatSystemCursor::IBeam);
    EXPECT_NE(Own, nullptr);
    EXPECT_NE(Sys, nullptr);
    PlatSetCursor(Own);
    // Own is still the cursor in use at this point, so freeing has to cope with that.
    PlatFreeCursor(Own);
    PlatFreeCursor(Sys);
}

}  // namespace
