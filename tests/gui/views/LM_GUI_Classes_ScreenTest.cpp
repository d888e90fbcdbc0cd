// The colour picker and a scroll site on the real window and GL context (under Xvfb, Mesa's
// software renderer), read back as pixels: the gradient bars run from the colour without a
// component to the colour with it in full, the "New colour" well shows the colour, the hue plane
// starts red; a scrolled site shows nothing of its panels outside its client area. Without a
// display the tests skip.
#include "gui/support/LM_GUIRealTest.h"
#include "gui/views/LM_GUI_Classes.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_Text.h"
#include "core/gl/LM_FrameBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int32_t ScreenW = 800, ScreenH = 600;

class ClassesScreenTest : public TGUIRealTest {
protected:
    struct TPixel {
        int R, G, B;
    };
    TPixel At(int32_t X, int32_t Y) const {
        const size_t I = (size_t(ScreenH - 1 - Y) * ScreenW + size_t(X)) * 4;
        return {Pixels[I], Pixels[I + 1], Pixels[I + 2]};
    }
    void Start() {
        ASSERT_TRUE(CreateMainWindow(0, 0, ScreenW, ScreenH, 0x1 | CMW_Centre));
        ASSERT_TRUE(MainState().GLRunning);
        GameStart();
        ResizeScreen(ScreenW, ScreenH);
    }
    void Shoot() {
        RenderFrame();
        GL.Finish();
        Pixels.assign(size_t(ScreenW) * ScreenH * 4, 0);
        GL.ReadPixels(0, 0, ScreenW, ScreenH, GL_RGBA, GL_UNSIGNED_BYTE, Pixels.data());
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    }
    // Screen point of a client point of F.
    static TA2i Client(const TGUIForm* F, int32_t X, int32_t Y) {
        F->ClientToView(X, Y);
        return {X, Y};
    }
    std::vector<uint8_t> Pixels;
};

TEST_F(ClassesScreenTest, ThePickerShowsItsColourAndGradients) {
    Start();
    TGUIForm* Tool = new TGUIForm(GUIState().GUIRootTask);
    Tool->Px = 10;
    Tool->Py = 340;
    Tool->Wdt = 180;
    Tool->Hgt = 120;
    Tool->Caption = "Tool";
    TGUIControl Well;
    Well.CntrlClass = CC_ColourWell;
    Well.px = 8;
    Well.py = 4;
    Well.wdt = 60;
    Well.FCaption = "Glow";
    Well.value.SetC({40, 160, 200, 255});
    Tool->AssignControls(&Well, 0, false);
    Tool->Open();
    OpenColourPicker(&Tool->Control[0]);
    TColourPicker* P = FindColourPicker(&Tool->Control[0]);
    ASSERT_NE(P, nullptr);
    Shoot();

    const TGUIControl& R = P->Control[PK_Red];
    const int32_t Inset = R.brd + 3;   // inside the strip, clear of the marker
    const TA2i Left = Client(P, R.px + Inset, R.py + R.hgt / 2);
    const TA2i Right = Client(P, R.px + R.wdt - Inset, R.py + R.hgt / 2);
    EXPECT_LT(At(Left[0], Left[1]).R, 20) << "no red at the left end";
    EXPECT_GT(At(Right[0], Right[1]).R, 230) << "full red at the right end";
    EXPECT_NEAR(At(Left[0], Left[1]).G, 160, 12) << "green as the colour has it";
    const TGUIControl& New = P->Control[PK_NewWell];
    const TA2i W = Client(P, New.px + New.wdt / 2, New.py + New.hgt / 2);
    EXPECT_NEAR(At(W[0], W[1]).R, 40, 2);
    EXPECT_NEAR(At(W[0], W[1]).G, 160, 2);
    EXPECT_NEAR(At(W[0], W[1]).B, 200, 2);
    const TGUIControl& Plane = P->Control[PK_Plane];
    const TA2i Red = Client(P, Plane.px + Plane.brd + 1, Plane.py + Plane.brd + 1);
    EXPECT_GT(At(Red[0], Red[1]).R, 200);
    EXPECT_LT(At(Red[0], Red[1]).B, 60);
}

TEST_F(ClassesScreenTest, AScrolledSiteShowsNothingOfItsPanelsOutsideItsClientArea) {
    Start();
    TGUIForm* Tool = new TGUIForm(GUIState().GUIRootTask);
    Tool->Px = 100;
    Tool->Py = 60;
    Tool->Wdt = 300;
    Tool->Hgt = 360;
    Tool->Caption = "Editor";
    auto* Site = new TScrollSite(Tool);
    Site->Px = 10;
    Site->Py = 40;
    Site->Wdt = 240;
    Site->Hgt = 204;
    for (int32_t I = 0; I < 3; ++I) {
        auto* Panel = new TScrollForm(Site);
        Panel->Hgt = 120;
        Panel->Caption = "Panel " + std::to_string(I);
    }
    Tool->Open();
    Site->Scroll(-70);   // the first panel half above the site
    Shoot();
    // Everything between the tool window's caption and the site's top is the window's own client
    // colour: no panel pixels there.
    const TA2i SiteTop = Client(Site, 0, 0);
    const TA2i Above = Client(Tool, Site->Px + 40, Site->Py - 6);
    const TA2i Ref = Client(Tool, Site->Px + 40, 4);
    for (int32_t Y = Ref[1]; Y <= Above[1]; ++Y) {
        EXPECT_EQ(At(Above[0], Y).R, At(Ref[0], Ref[1]).R) << Y;
        EXPECT_EQ(At(Above[0], Y).G, At(Ref[0], Ref[1]).G) << Y;
    }
    EXPECT_LT(Above[1], SiteTop[1]);
}

}  // namespace
