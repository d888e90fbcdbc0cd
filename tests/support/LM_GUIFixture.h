// The GUI test fixture: the GUI module started headless (no GL: the draw list only counts), the
// root task at 800 x 600 and messages caught. Each test starts from a fresh tree. Main thread only.
#pragma once

#include "support/LM_CatchSink.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/controls/LM_GUI_Module.h"
#include "gui/drawing/LM_Text.h"
#include "core/window/LM_OS_Functions.h"

#include <gtest/gtest.h>

class TGUITest : public ::testing::Test {
protected:
    void SetUp() override {
        Caught.clear();
        SavedSink = MessageSink;
        MessageSink = CatchSink;
        WindowState().Modifiers = 0;
        MainState().FrameTime = 1000;
        InitialiseGUI();
        StartGUIScale();
    }
    void TearDown() override {
        FinaliseGUI();
        MessageSink = SavedSink;
        WindowState().Modifiers = 0;
    }
    // A form in the active task (the task owns it).
    static TGUIForm* NewForm(TGUIForm* Parent = nullptr) { return new TGUIForm(Parent ? Parent : GUIState().ActiveTask); }

    TMessageSinkProc SavedSink = nullptr;
};
