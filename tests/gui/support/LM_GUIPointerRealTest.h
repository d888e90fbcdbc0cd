// The fixture of the GUI tests that move the display's real pointer (under Xvfb): a window of
// 640 x 480, the engine's own pump and frame step carrying posted messages through the window
// procedure, and the pointer moved on the X server until the cursor has seen it. Each test process
// runs on a virtual display of its own (LM_PrivateDisplay.h), so no other test's window can come
// between the pointer and the test's window. Without a display they skip.
#pragma once

#include "gui/support/LM_GUIRealTest.h"
#include "support/LM_PrivateDisplay.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Main.h"
#include "platform/LP_Messages.h"
#include "platform/LP_Window.h"

#include <gtest/gtest.h>

class TGUIPointerRealTest : public TGUIRealTest {
protected:
    static constexpr int32_t ScreenW = 640, ScreenH = 480;

    void SetUp() override {
        UsePrivateDisplay();
        TGUIRealTest::SetUp();
    }
    // The window's size reaches the GUI as soon as the window opens, and a 480-row window takes the
    // smallest GUI unit by itself; one size step up keeps the forms at the unit they are designed
    // at, where the scenarios place them and the pointer.
    void Configure() override { IniState().GUISize = 1; }

    void OpenWindow() {
        ASSERT_TRUE(CreateMainWindow(0, 0, ScreenW, ScreenH, 0x1 | CMW_Centre));
        ASSERT_TRUE(MainState().GLRunning);
        GameStart();
        ResizeScreen(ScreenW, ScreenH);
        // Frames draw but do not present: the tests read the back buffer, and presenting on the
        // shared virtual display only adds the driver's presentation threads to every run.
        GUIHost.Present = false;
        PlatPostMessage(WM_SETFOCUS);
        Frames(3);
    }
    // The pump's work: every queued message through the window procedure, then a frame. The
    // window keeps the focus throughout: windows of other tests on the same display may take the
    // X focus, and a focus loss would release the button a scenario holds.
    static void Frames(int32_t N) {
        for (int32_t I = 0; I < N; ++I) {
            TPlatMsg M;
            while (PlatPeekMessage(M))
                if (M.Msg != WM_KILLFOCUS && M.Msg != WM_ACTIVATEAPP) DispatchPlatMessage(M);
            FrameStep();
        }
    }
    // Moves the X server's pointer and runs frames until the cursor has seen it there: the move
    // reaches the pointer state the cursor polls asynchronously, after the display's own events.
    void MoveTo(int32_t X, int32_t Y) {
        At = {X, Y};
        SetCursorClientPos(X, Y);
        for (int32_t Tries = 0; Tries < 200; ++Tries) {
            Frames(1);
            if (GUICursor.X == X && GUICursor.Y == Y) return;
            PlatWaitMessage(5);
        }
        ADD_FAILURE() << "the pointer never reached " << X << "," << Y;
    }
    void MoveTo(TA2i P) { MoveTo(P[0], P[1]); }
    void Button(uint32_t Msg, uintptr_t Keys) {
        PlatPostMessage(Msg, Keys, MakeLParam(At[0], At[1]));
        Frames(1);
    }
    void Press() { Button(WM_LBUTTONDOWN, MK_LBUTTON); }
    void Release() { Button(WM_LBUTTONUP, 0); }

    TScopedOverride<int32_t> GUISize{IniState().GUISize};   // Configure's size ends with the test

    TA2i At{};
};
