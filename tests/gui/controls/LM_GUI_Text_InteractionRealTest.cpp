// Text entry on the real window (under Xvfb), with the engine's fonts: the display's pointer is
// moved on the X server, button, key and character messages are posted to the platform's queue
// and the engine's pump carries them to the GUI. Typing into an edit field, selecting by dragging
// and carrying the selection to a text box through the system clipboard; a text box's drag
// selection scrolling on the GUI timer while the pointer rests below it; a numeric field's value
// dragged from its spin arrow. Without a display the tests skip.
#include "gui/support/LM_GUIPointerRealTest.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "gui/controls/LM_GUI_Text_Edit.h"
#include "gui/drawing/LM_Text.h"
#include "core/window/LM_OS_Functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace {

class TextInteractionRealTest : public TGUIPointerRealTest {
protected:
    void OpenWindow() {
        TGUIPointerRealTest::OpenWindow();
        RegisterExtendedControls();
    }
    void TearDown() override {
        ResetControlClasses();
        TGUIPointerRealTest::TearDown();
    }

    void Key(uint32_t Msg, uint32_t Vk) {
        PlatPostMessage(Msg, Vk, 0);
        Frames(1);
    }
    void Tap(uint32_t Vk) {
        Key(WM_KEYDOWN, Vk);
        Key(WM_KEYUP, Vk);
    }
    void Chord(uint32_t Modifier, uint32_t Vk) {
        Key(WM_KEYDOWN, Modifier);
        Tap(Vk);
        Key(WM_KEYUP, Modifier);
    }
    // Characters as the window layer posts them for text input: Windows-1252, one message each.
    void Type(const std::string& Cp1252) {
        for (char Ch : Cp1252) PlatPostMessage(WM_CHAR, uint8_t(Ch), 1);
        Frames(1);
    }
    // Frames until Done holds, for at most two seconds of real time (the GUI timer's ticks).
    template <class TDone>
    bool FramesUntil(TDone Done) {
        const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < End) {
            Frames(1);
            if (Done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static TGUIForm* Window(int32_t X, int32_t Y, int32_t W, int32_t H) {
        auto* F = new TGUIForm(GUIState().GUIRootTask);
        F->Caption = "Kelmora";
        F->Px = X;
        F->Py = Y;
        F->Wdt = W;
        F->Hgt = H;
        return F;
    }
    static TTextBox* BoxIn(TGUIForm* F, int32_t X, int32_t Y, int32_t W, int32_t H) {
        auto* B = new TTextBox(F);
        B->Px = X;
        B->Py = Y;
        B->Wdt = W;
        B->Hgt = H;
        B->Open();
        B->CalcSizes();
        return B;
    }
    static TA2i Client(const TGUIForm* F, int32_t X, int32_t Y) {
        F->ClientToView(X, Y);
        return {X, Y};
    }
    static int32_t Width(const std::string& Text) {
        SelectFont(GUIMetrics().NormalFont);
        return TextWidth(Text);
    }
};

TEST_F(TextInteractionRealTest, TypedTextIsSelectedByDraggingAndCarriedToABoxThroughTheSystemClipboard) {
    OpenWindow();
    TGUIForm* F = Window(40, 40, 520, 360);
    TGUIControl Edit;
    Edit.CntrlClass = CC_EditField;
    Edit.px = 12;
    Edit.py = 12;
    Edit.wdt = 300;
    Edit.hgt = 24;
    F->AssignControls(&Edit, 0, false);
    F->Open();
    TTextBox* Box = BoxIn(F, 12, 80, 300, 200);
    Frames(2);
    PGUIControl C = &F->Control[0];
    int32_t X0, Y0;
    {
        SelectFont(GUIMetrics().NormalFont);
        FieldTextPos(C, X0, Y0, FieldWidthOf(C));
    }
    const int32_t Y = C->py + C->hgt / 2;

    MoveTo(Client(F, X0 + 2, Y));
    Press();
    Release();
    ASSERT_EQ(GUIState().FocusForm, F);
    Type("Kelmora \xE9p\xE9" "e");   // "Kelmora épée" as the window layer gives it
    EXPECT_EQ(C->FCaption, "Kelmora \xE9p\xE9" "e");

    // From just after "Kelmora " to past the end: the sword.
    MoveTo(Client(F, X0 + Width("Kelmora ") + 1, Y));
    Press();
    MoveTo(Client(F, X0 + Width(C->FCaption) + 30, Y));
    Release();
    EXPECT_EQ(GetTextInfo(C).Sel[0], 8);
    EXPECT_EQ(GetTextInfo(C).Sel[1], 12);
    Chord(VK_CONTROL, 'C');
    std::string Clip;
    ASSERT_TRUE(PlatGetClipboardText(Clip));
    EXPECT_EQ(Clip, "\xC3\xA9p\xC3\xA9" "e") << "the system clipboard holds UTF-8";

    // Into the box: a click gives it the keyboard, the paste comes back as the system's characters.
    MoveTo(Client(Box, GUIMetrics().GUIUnit + 4, 4));
    Press();
    Release();
    ASSERT_EQ(GUIState().FocusForm, Box);
    Type("Sword: ");
    Chord(VK_CONTROL, 'V');
    EXPECT_EQ(Box->Text, "Sword: \xE9p\xE9" "e");
    EXPECT_EQ(Box->Sel[1], 11);
    Tap(VK_RETURN);
    Type("ok");
    EXPECT_EQ(Box->Text, "Sword: \xE9p\xE9" "e\r\nok");
    RenderFrame();   // both draw with their carets and selection
}

TEST_F(TextInteractionRealTest, ABoxScrollsOnTheTimerWhileThePointerRestsBelowItDuringASelection) {
    OpenWindow();
    TGUIForm* F = Window(40, 40, 520, 400);
    F->Open();
    TTextBox* Box = BoxIn(F, 12, 12, 300, 150);
    std::string T;
    for (int32_t I = 0; I < 40; ++I) T += "line " + std::to_string(100 + I) + "\r\n";
    Box->SetText(T);
    Frames(2);
    const int32_t Leading = Box->TxtFont->Leading, Vis = Box->VisibleLines();
    ASSERT_GT(Leading, 0);
    ASSERT_LT(Vis, 40);
    const auto& Lines = Box->WrappedLines();

    MoveTo(Client(Box, GUIMetrics().GUIUnit + 1, Leading + Leading / 2));
    Press();
    EXPECT_EQ(Box->Sel[0], Lines[1].Start);
    MoveTo(Client(Box, GUIMetrics().GUIUnit + 1, 3 * Leading + Leading / 2));
    ASSERT_TRUE(Box->Selecting);
    EXPECT_EQ(Box->Sel[1], Lines[3].Start);

    // Held below the box, the view scrolls line by line and the caret rides the last line shown.
    MoveTo(Client(Box, GUIMetrics().GUIUnit + 1, 0)[0], Client(Box, 0, 0)[1] + (Box->ClientBtm - Box->ClientTop) + 40);
    ASSERT_TRUE(FramesUntil([&] { return Box->ScrollY() >= 3 * Leading; })) << "the view kept scrolling";
    const int32_t Last = (Box->ScrollY() + Box->ClientBtm - Box->ClientTop - 1) / Leading;
    EXPECT_EQ(Box->Sel[1], Lines[size_t(Last)].Start);
    Release();
    EXPECT_FALSE(Box->Selecting);
    const int32_t Scrolled = Box->ScrollY();
    Frames(30);
    EXPECT_EQ(Box->ScrollY(), Scrolled) << "the scrolling ends with the release";

    Chord(VK_CONTROL, 'C');
    std::string Clip;
    ASSERT_TRUE(PlatGetClipboardText(Clip));
    EXPECT_EQ(Clip.rfind("line 101", 0), 0u) << Clip;
}

TEST_F(TextInteractionRealTest, ANumericFieldFollowsThePointerDraggedFromItsSpinArrow) {
    OpenWindow();
    TGUIForm* F = Window(40, 40, 300, 400);
    TGUIControl N;
    N.CntrlClass = CC_NumericField;
    N.px = 12;
    N.py = 40;
    N.wdt = 100;
    N.hgt = 24;
    N.iDat1.SetF(100);   // 0 .. 100 in steps of 1
    F->AssignControls(&N, 0, false);
    F->Open();
    Frames(2);
    PGUIControl C = &F->Control[0];
    const int32_t S = std::max(1, 3 * GUIMetrics().GUIUnit), SpinX = C->px + C->wdt - S / 2, UpY = C->py + C->hgt / 4;
    const int32_t H = std::clamp(int32_t(std::lround(GUIMetrics().GUIUnit * 96.0 / 100.0)), std::max(1, GUIMetrics().GUIUnit / 2), 8 * GUIMetrics().GUIUnit);
    ASSERT_LT(Client(F, 0, C->py + C->hgt)[1] + H, ScreenH) << "the field and a step below it lie in the window";

    MoveTo(Client(F, SpinX, UpY));
    Press();
    EXPECT_FLOAT_EQ(C->value.F(), 1.0f);
    const int32_t StartY = UpY - GUIMetrics().GUIUnit - 1;
    MoveTo(Client(F, SpinX, StartY));
    EXPECT_EQ(C->State & (NST_UpHeld | NST_DownHeld), NST_UpHeld | NST_DownHeld);
    EXPECT_TRUE(WindowState().ClipActive) << "the pointer is held in the value's band";
    MoveTo(Client(F, SpinX, StartY - 2 * H));
    EXPECT_FLOAT_EQ(C->value.F(), 3.0f);
    EXPECT_EQ(C->FCaption, "3");
    MoveTo(Client(F, SpinX, StartY + H - 1));   // the band's last row
    EXPECT_FLOAT_EQ(C->value.F(), 0.0f);
    Release();
    EXPECT_EQ(C->State & NST_Spin, 0u);
    EXPECT_FALSE(WindowState().ClipActive) << "and goes free at the release";
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
}

}  // namespace
