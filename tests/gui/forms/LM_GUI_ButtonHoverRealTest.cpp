// Push buttons under the real pointer (under Xvfb): the pointer is moved on the X server onto a
// message box's "Ok" button, once as a mouse moves it (XTest) and once as another program sets it
// (a warp, as xdotool does), and the pictures are read from
// the screen after the engine's frames presented them. A hovered caption glows (text colour 7 with
// additive accent copies around it), so the button's caption pixels change when the pointer
// arrives and return when it leaves. Set LM_SCREENSHOT to a file name to keep the hovered screen
// as a PNG. Without a display the tests skip.
#include "gui/support/LM_GUIPointerRealTest.h"
#include "support/LM_XInput.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_MessageBox.h"
#include "gui/drawing/LM_Text.h"
#include "core/window/LM_OS_Functions.h"
#include "tools/LMT_PngFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class ButtonHoverRealTest : public TGUIPointerRealTest {
protected:
    // The frames present: what they draw reaches the screen, where it is read.
    void OpenPresentingWindow() {
        OpenWindow();
        Input = std::make_unique<TXInput>();   // on the test's own display, known once SetUp ran
        GUIHost.Present = true;
    }
    // Moves the pointer through the X server and runs frames until the GUI cursor has seen it
    // there (window coordinates).
    void RealMoveTo(TA2i P, TXInput::TMove How) {
        const auto& C = WindowState().ClientScreenRect;
        Input->MoveTo(C.L + P[0], C.T + P[1], How);
        const bool Seen = TXInput::WaitFor([&] { return GUICursor.X == P[0] && GUICursor.Y == P[1]; }, 3000,
                                           [] { Frames(1); });
        ASSERT_TRUE(Seen) << "the cursor never saw the pointer at " << P[0] << "," << P[1] << "; it is at "
                          << GUICursor.X << "," << GUICursor.Y;
    }
    // A rectangle of the window as the screen shows it (RGB, top row first), once two readings a
    // frame apart agree: the presented picture has settled.
    std::vector<uint8_t> Presented(int32_t L, int32_t T, int32_t W, int32_t H) {
        const auto& C = WindowState().ClientScreenRect;
        std::vector<uint8_t> Last;
        for (int32_t Tries = 0; Tries < 100; ++Tries) {
            RequestRedraw();
            Frames(1);
            GL.Finish();
            std::vector<uint8_t> Now = Input->Grab(C.L + L, C.T + T, W, H);
            if (Now == Last) return Now;
            Last = std::move(Now);
            PlatWaitMessage(10);
        }
        ADD_FAILURE() << "the screen never settled";
        return Last;
    }
    // Runs frames until the forms have faded in.
    static void PastTheFade() {
        const auto Until = MainState().FrameTime + 2 * FadeTime;
        while (MainState().FrameTime < Until) {
            Frames(1);
            PlatWaitMessage(10);
        }
    }
    std::unique_ptr<TXInput> Input;
};

TEST_F(ButtonHoverRealTest, TheOkButtonsCaptionGlowsWhileThePointerIsOnIt) {
    OpenPresentingWindow();
    ASSERT_TRUE(Input->Ready()) << "the X server has no XTest extension";
    TMessageBox* Box = ShowMessageBox("Kelmora", "The pointer visits the button below.", MB_Ok, nullptr);
    ASSERT_NE(Box, nullptr);
    PastTheFade();
    ASSERT_EQ(Box->Controls, 1);
    const TGUIControl& Ok = Box->Control[1];
    ASSERT_EQ(Ok.FCaption, "Ok");
    int32_t L = Ok.px, T = Ok.py;
    Box->ClientToView(L, T);
    const TA2i Off{L + Ok.wdt / 2, T - 40}, On{L + Ok.wdt / 2, T + Ok.hgt / 2};

    // The pointer moved by a mouse, and by another program.
    for (const TXInput::TMove How : {TXInput::TMove::Device, TXInput::TMove::Warp}) {
        SCOPED_TRACE(How == TXInput::TMove::Device ? "a mouse's motion" : "another program's move");
        RealMoveTo(Off, How);
        ASSERT_EQ(Ok.State & CST_HoverPart, 0u);
        const std::vector<uint8_t> Plain = Presented(L, T, Ok.wdt, Ok.hgt);
        RealMoveTo(On, How);
        ASSERT_EQ(GUICursor.HitObj, Box);
        ASSERT_EQ(Ok.State & CST_HoverPart, uint32_t(CST_Hover)) << "the button knows it is hovered";
        const std::vector<uint8_t> Hover = Presented(L, T, Ok.wdt, Ok.hgt);
        if (const char* Path = std::getenv("LM_SCREENSHOT")) {
            const std::vector<uint8_t> Screen = Presented(0, 0, ScreenW, ScreenH);
            std::string Why;
            EXPECT_TRUE(WritePng(Path, TXInput::BottomUp(Screen, ScreenW, ScreenH).data(), ScreenW, ScreenH, 3, Why)) << Why;
        }
        RealMoveTo(Off, How);
        const std::vector<uint8_t> Left = Presented(L, T, Ok.wdt, Ok.hgt);

        // The glow brightens the caption and its one-pixel surround; the face around it stays as it was.
        int32_t Brighter = 0, Darker = 0;
        for (size_t I = 0; I < Plain.size(); I += 3) {
            const int32_t A = Plain[I] + Plain[I + 1] + Plain[I + 2], B = Hover[I] + Hover[I + 1] + Hover[I + 2];
            Brighter += B > A + 30;
            Darker += B + 30 < A;
        }
        SelectFont(GUIMetrics().NormalFont);
        EXPECT_GT(Brighter, TextWidth("Ok")) << "the hovered caption glows on the screen";
        EXPECT_EQ(Darker, 0);
        EXPECT_EQ(Left, Plain) << "leaving the button takes the glow away";
    }
}

}  // namespace
