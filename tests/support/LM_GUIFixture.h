// The GUI test fixture: the GUI module started headless (no GL: the draw list only counts), the
// root task at 800 x 600 and messages caught. Each test starts from a fresh tree. Main thread only.
#pragma once

#include "support/LM_CatchSink.h"
#include "support/LM_TestHost.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/controls/LM_GUI_Host.h"
#include "gui/controls/LM_GUI_Module.h"
#include "gui/drawing/LM_Text.h"
#include "core/window/LM_OS_Functions.h"

#include <gtest/gtest.h>

// The GUI's host for the headless fixtures that send the platform queue's messages through the
// window procedure without the window layer started (a stand-in desk is the window).
struct TDeskHost : TGUIHost {
    void WindowProcedure(const TPlatMsg& Msg) override { OSWindowProcedure(Msg); }
};

class TGUITest : public ::testing::Test {
protected:
    void SetUp() override {
        Caught.clear();
        WindowState().Modifiers = 0;
        MainState().FrameTime = 1000;
        InitialiseGUI();
        StartGUIScale();
    }
    void TearDown() override {
        FinaliseGUI();
        WindowState().Modifiers = 0;
    }
    // A form in the active task (the task owns it).
    static TGUIForm* NewForm(TGUIForm* Parent = nullptr) { return new TGUIForm(Parent ? Parent : GUIState().ActiveTask); }

    TScopedOverride<TMessageSinkProc> Sink{MessageSink, CatchSink};
    TGUIHost GUIHost;
    TScopedHost Installed{GUIHost};   // from before the GUI starts until after it ends
};
