// The GUI cursor on the real window (under Xvfb): the pointer is moved on the X server, button
// messages are posted to the platform's message queue, and the engine's own pump and frame step
// carry them through the window procedure to the cursor, which polls the real pointer each frame.
// Clicks and double clicks on a control, a window dragged by its caption (and drawn where it was
// dropped), and a drag and drop between two windows. Without a display the tests skip.
#include "gui/support/LM_GUIPointerRealTest.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Main.h"
#include "core/gl/LM_FrameBuffer.h"
#include "platform/LP_Messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::vector<int32_t> Actions;   // (control id << 16) | action of every cursor action a control got
int32_t Clicks = 0;

// A button-like control: a plain press is left to the cursor, which clicks at the release. A drag
// start on control 1 fills the drag record and keeps the capture; control 2 takes drops of kind 3
// and keeps the payload's value.
int32_t DroppedValue = 0;
int32_t ButtonProc(PGUIControl C, int32_t Msg, int32_t W, int32_t) {
    switch (Msg) {
        case CM_CursorAction:
            Actions.push_back(C->ControlID << 16 | W);
            if ((W & BST_Click) != 0) ++Clicks;
            if ((W & BST_DragStart) && C->ControlID == 1) {
                GUICursor.DragData.DragID = 3;
                GUICursor.DragData.Data.Set(std::make_unique<int32_t>(1234));
                return GR_DragOrTip | GR_Capture;
            }
            return 0;
        case CM_QueryDrop: return C->ControlID == 2 && W == 3 ? 1 : 0;
        case CM_Drop:
            if (const int32_t* V = GUICursor.DragData.Data.Get<int32_t>()) DroppedValue = *V;
            return GR_Handled;
        default: return 0;
    }
}

class CursorRealTest : public TGUIPointerRealTest {
protected:
    void OpenWindow() {
        TGUIPointerRealTest::OpenWindow();
        Actions.clear();
        Clicks = 0;
        DroppedValue = 0;
    }

    static TGUIForm* Window(int32_t X, int32_t Y, std::vector<TGUIControl> Controls) {
        TGUIForm* F = new TGUIForm(GUIState().GUIRootTask);
        F->Caption = "Kelmora";
        F->Px = X;
        F->Py = Y;
        F->Wdt = 240;
        F->Hgt = 160;
        if (!Controls.empty()) F->AssignControls(Controls.data(), int32_t(Controls.size()) - 1, false);
        F->Open();
        return F;
    }
    static TGUIControl Ctl(uint16_t Id) {
        TGUIControl C;
        C.ControlID = Id;
        C.px = 20;
        C.py = 20;
        C.wdt = 80;
        C.hgt = 30;
        C.MsgProc = ButtonProc;
        return C;
    }
    static TA2i OnControl(const TGUIForm* F) {
        int32_t X = 40, Y = 30;
        F->ClientToView(X, Y);
        return {X, Y};
    }

};

TEST_F(CursorRealTest, ClicksAndDoubleClicksReachTheControlUnderTheRealPointer) {
    OpenWindow();
    TGUIForm* F = Window(100, 80, {Ctl(1)});
    const TA2i P = OnControl(F);
    MoveTo(P[0], P[1]);
    ASSERT_EQ(GUICursor.X, P[0]) << "the cursor polls the pointer the X server moved";
    ASSERT_EQ(GUICursor.Y, P[1]);
    EXPECT_EQ(GUICursor.HitObj, F);
    EXPECT_EQ(F->HitCode & HC_ControlMask, 1);
    Press();
    Release();
    EXPECT_EQ(Clicks, 1);
    // Twice more at once: the double click is not the control's, so it is pressed and clicked again.
    Press();
    Release();
    EXPECT_EQ(Clicks, 2);
    EXPECT_EQ(Actions, (std::vector<int32_t>{1 << 16 | 1, 1 << 16 | 0x2001, 1 << 16 | 1, 1 << 16 | 0x2001}));
    // A press away from the control, released over it, clicks nothing.
    MoveTo(P[0] + 150, P[1] + 60);
    Press();
    MoveTo(P[0], P[1]);
    Release();
    EXPECT_EQ(Clicks, 2);
}

TEST_F(CursorRealTest, AWindowDraggedByItsCaptionIsDrawnWhereItWasDropped) {
    OpenWindow();
    TGUIForm* F = Window(100, 80, {});
    MoveTo(100 + 60, 80 + 10);
    Press();
    MoveTo(100 + 80, 80 + 20);
    MoveTo(100 + 160, 80 + 110);
    Release();
    EXPECT_EQ(F->Px, 200);
    EXPECT_EQ(F->Py, 180);
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);

    RenderFrame();
    GL.Finish();
    std::vector<uint8_t> Px(size_t(ScreenW) * ScreenH * 4, 0);
    GL.ReadPixels(0, 0, ScreenW, ScreenH, GL_RGBA, GL_UNSIGNED_BYTE, Px.data());
    auto Sum = [&](int32_t X, int32_t Y) {
        const size_t I = (size_t(ScreenH - 1 - Y) * ScreenW + size_t(X)) * 4;
        return Px[I] + Px[I + 1] + Px[I + 2];
    };
    EXPECT_EQ(Sum(110, 130), 0) << "nothing left where the window was";
    EXPECT_GT(Sum(200 + 120, 180 + 100), 0) << "the client area drawn at the new place";
    EXPECT_GT(Sum(200 + 120, 180 + EdgeW + 1), 0) << "the caption bar too";
}

TEST_F(CursorRealTest, ADragCarriesItsPayloadFromOneWindowToAnother) {
    OpenWindow();
    TGUIForm* Source = Window(20, 40, {Ctl(1)});
    TGUIForm* Target = Window(360, 40, {Ctl(2)});
    const TA2i From = OnControl(Source), To = OnControl(Target);
    MoveTo(From[0], From[1]);
    Press();
    MoveTo(From[0] + 10, From[1] + 4);
    ASSERT_EQ(GUICursor.DragData.DragID, 3u);
    MoveTo(To[0] - 100, To[1]);
    MoveTo(To[0], To[1]);
    EXPECT_EQ(GUICursor.DropForm, Target);
    Release();
    EXPECT_EQ(DroppedValue, 1234);
    EXPECT_EQ(GUICursor.DragData.DragID, 0u);
    EXPECT_TRUE(GUICursor.DragData.Data.Empty());
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
}

}  // namespace
