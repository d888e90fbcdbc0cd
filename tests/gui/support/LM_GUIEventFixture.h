// The GUI driven the way the game drives it, without a window: the pointer is a fake desktop's,
// mouse, wheel and key messages go through the platform's message queue into the window
// procedure, and each frame runs the cursor's frame update. Drawing goes to the draw list only,
// clipped by the screen buffer's regions. Main thread only.
#pragma once

#include "support/LM_GUIFixture.h"
#include "gui/support/LM_PointerDesk.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/program/LM_Main.h"
#include "platform/LP_Messages.h"
#include "platform/LP_Window.h"

#include <optional>
#include <string>

class TGUIEventTest : public TDeskGUITest {
protected:
    void SetUp() override {
        TDeskGUITest::SetUp();
        WindowState().ScreenSize = {800, 600};
        ScreenFrameBuffer.SetSize(800, 600);   // sub-regions need a buffer to clip to
        FrameBufferState().CurrentFrameBuffer = &ScreenFrameBuffer;
        Desk.Pointer = {400, 300};
    }

    // One frame's cursor phase.
    static void Frame() {
        ::Host().CursorUpdate(0);
    }
    void MoveTo(TA2i P) {
        Desk.Pointer = P;
        Frame();
    }
    void Post(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
        PlatPostMessage(Msg, WParam, LParam);
        Dispatch();
    }
    void Press() { Post(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(Desk.Pointer[0], Desk.Pointer[1])); }
    void Release() { Post(WM_LBUTTONUP, 0, MakeLParam(Desk.Pointer[0], Desk.Pointer[1])); }
    void Click(TA2i P) {
        MainState().FrameTime += 1000;   // never a double click with the click before
        MoveTo(P);
        Press();
        Release();
    }
    // Press at From, move to To in Steps frames, release there.
    void Drag(TA2i From, TA2i To, int32_t Steps = 4) {
        MainState().FrameTime += 1000;
        MoveTo(From);
        Press();
        for (int32_t I = 1; I <= Steps; ++I)
            MoveTo({From[0] + (To[0] - From[0]) * I / Steps, From[1] + (To[1] - From[1]) * I / Steps});
        Release();
    }
    void Wheel(int32_t Delta) {
        Post(WM_MOUSEWHEEL, uintptr_t(uint16_t(int16_t(Delta))) << 16, MakeLParam(Desk.Pointer[0], Desk.Pointer[1]));
    }
    // Characters as the window layer gives them, then keys by their virtual codes.
    void Type(const std::string& Text) {
        for (char Ch : Text) Post(WM_CHAR, uint8_t(Ch), 0);
    }
    void Key(uint32_t Vk) {
        Post(WM_KEYDOWN, Vk, 0);
        Post(WM_KEYUP, Vk, 0);
    }
    // Screen point of a page point of F.
    static TA2i Page(const TGUIForm* F, int32_t X, int32_t Y) {
        F->ClientToView(X, Y);
        return {X - F->Border, Y - F->ClientTop};
    }
    // Screen point of the middle of a control.
    static TA2i Centre(const TGUIControl* C) { return Client(C->Parent, C->px + C->wdt / 2, C->py + C->hgt / 2); }
};
