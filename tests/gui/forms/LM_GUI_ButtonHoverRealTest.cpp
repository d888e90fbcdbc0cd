// Push buttons under the real pointer (under Xvfb): the pointer is moved on the X server onto a
// message box's "Ok" button and what the engine's frames draw is read back. A hovered caption glows
// (text colour 7 with additive accent copies around it), so the button's caption pixels change
// when the pointer arrives and return when it leaves. Set LM_SCREENSHOT to a file name to keep the
// hovered screen as a PNG. Without a display the tests skip.
#include "gui/support/LM_GUIPointerRealTest.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_MessageBox.h"
#include "gui/drawing/LM_Text.h"
#include "core/gl/LM_FrameBuffer.h"
#include "tools/LMT_PngFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

class ButtonHoverRealTest : public TGUIPointerRealTest {
protected:
    // The pixels of a rectangle of what the engine's own frames last drew (y downwards): the
    // frames draw when the GUI asks for it and do not present, so the back buffer holds it.
    std::vector<uint8_t> Grab(int32_t L, int32_t T, int32_t W, int32_t H) {
        Frames(2);
        GL.Finish();
        std::vector<uint8_t> Px(size_t(W) * size_t(H) * 4, 0);
        GL.ReadPixels(L, ScreenH - T - H, W, H, GL_RGBA, GL_UNSIGNED_BYTE, Px.data());
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        return Px;
    }
    // Runs frames until the forms have faded in.
    static void PastTheFade() {
        const auto Until = MainState().FrameTime + 2 * FadeTime;
        while (MainState().FrameTime < Until) {
            Frames(1);
            PlatWaitMessage(10);
        }
    }
};

TEST_F(ButtonHoverRealTest, TheOkButtonsCaptionGlowsWhileThePointerIsOnIt) {
    OpenWindow();
    TMessageBox* Box = ShowMessageBox("Kelmora", "The pointer visits the button below.", MB_Ok, nullptr);
    ASSERT_NE(Box, nullptr);
    PastTheFade();
    ASSERT_EQ(Box->Controls, 1);
    const TGUIControl& Ok = Box->Control[1];
    ASSERT_EQ(Ok.FCaption, "Ok");
    int32_t L = Ok.px, T = Ok.py;
    Box->ClientToView(L, T);
    const TA2i Off{L + Ok.wdt / 2, T - 40}, On{L + Ok.wdt / 2, T + Ok.hgt / 2};

    MoveTo(Off);
    ASSERT_EQ(Ok.State & CST_HoverPart, 0u);
    const std::vector<uint8_t> Plain = Grab(L, T, Ok.wdt, Ok.hgt);
    MoveTo(On);
    ASSERT_EQ(GUICursor.HitObj, Box);
    ASSERT_EQ(Ok.State & CST_HoverPart, uint32_t(CST_Hover)) << "the button knows it is hovered";
    const std::vector<uint8_t> Hover = Grab(L, T, Ok.wdt, Ok.hgt);
    if (const char* Path = std::getenv("LM_SCREENSHOT")) {
        const std::vector<uint8_t> Screen = Grab(0, 0, ScreenW, ScreenH);
        std::string Why;
        EXPECT_TRUE(WritePng(Path, Screen.data(), ScreenW, ScreenH, 4, Why)) << Why;
    }
    MoveTo(Off);
    const std::vector<uint8_t> Left = Grab(L, T, Ok.wdt, Ok.hgt);

    // The glow brightens the caption and its one-pixel surround; the face around it stays as it was.
    int32_t Brighter = 0, Darker = 0;
    for (size_t I = 0; I < Plain.size(); I += 4) {
        const int32_t A = Plain[I] + Plain[I + 1] + Plain[I + 2], B = Hover[I] + Hover[I + 1] + Hover[I + 2];
        Brighter += B > A + 30;
        Darker += B + 30 < A;
    }
    SelectFont(GUIMetrics().NormalFont);
    EXPECT_GT(Brighter, TextWidth("Ok")) << "the hovered caption glows";
    EXPECT_EQ(Darker, 0);
    EXPECT_EQ(Left, Plain) << "leaving the button takes the glow away";
}

}  // namespace
