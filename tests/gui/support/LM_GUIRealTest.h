// The fixture of the GUI tests that run on the real window and GL context (under Xvfb, Mesa's
// software renderer): images, pixel formats, textures and the GUI started around the window, and
// ended after it, so the context-shutdown chain releases the GUI's textures first. Without a
// display the tests skip (TRealGLTest).
#pragma once

#include "support/LM_RealGL.h"
#include "support/LM_TestHost.h"
#include "gui/controls/LM_GUI_Host.h"
#include "gui/controls/LM_GUI_Module.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"

class TGUIRealTest : public TRealGLTest {
protected:
    void SetUp() override {
        InitialiseImages();
        InitialisePixelFormats();
        InitialiseTextures();
        InitialiseGUI();
        TRealGLTest::SetUp();
    }
    void TearDown() override {
        TRealGLTest::TearDown();   // the window goes: the context-shutdown chain releases the GUI's textures
        FinaliseGUI();
        FinaliseTextures();
        FinaliseImages();
    }
    TProgramHost& FixtureHost() override { return GUIHost; }
    TTestHost<TGUIHost> GUIHost;
};
