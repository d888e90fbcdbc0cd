// The GUI driven as the player drives it, without a window: the pointer is a fake desktop's, button
// and key messages go through the platform's message queue into the window procedure, and each
// frame runs the cursor's frame update. Main thread only.
#pragma once

#include "support/LM_GUIFixture.h"
#include "gui/support/LM_PointerDesk.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "core/program/LM_Main.h"
#include "platform/LP_Messages.h"
#include "platform/LP_Window.h"

class TGUIPointerTest : public TDeskGUITest {
protected:
    // One frame's cursor phase; the clock moves on a second, so no two presses make a double click.
    static void Frame() {
        MainState().FrameTime += 1000;
        ::Host().CursorUpdate(0);
    }
    void MoveTo(TA2i P) {
        Desk.Pointer = P;
        Frame();
    }
    // Posts a window message carrying the pointer position and dispatches the queue.
    void Post(uint32_t Msg, uintptr_t Keys) {
        PlatPostMessage(Msg, Keys, MakeLParam(Desk.Pointer[0], Desk.Pointer[1]));
        Dispatch();
    }
    void Press() { Post(WM_LBUTTONDOWN, MK_LBUTTON); }
    void Release() { Post(WM_LBUTTONUP, 0); }
    void Click(TA2i P) {
        MoveTo(P);
        Press();
        Release();
        Frame();
    }
};
