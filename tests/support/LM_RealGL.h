// The real-GL test fixture: the engine's context unit on a real window with a compatibility
// context (under Xvfb, Mesa's software renderer), set up and torn down the way the engine does it.
// Without a display every test of the fixture skips. Messages land in Caught (LM_CatchSink.h).
// Main thread only.
#pragma once

#include "support/LM_CatchSink.h"
#include "support/LM_TestHost.h"
#include "core/gl/LM_GLContext.h"
#include "core/window/LM_WindowContext.h"
#include "core/gl/LM_Textures.h"
#include "core/data/LM_Inifile.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/program/LM_EngineHost.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "platform/LP_Messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

// True when DISPLAY names a display a GL window could open on.
inline bool HaveDisplay() {
    const char* Display = std::getenv("DISPLAY");
    return Display && *Display;
}

class TRealGLTest : public ::testing::Test {
protected:
    // Skips without a display; otherwise installs the fixture's host (FixtureHost), catches
    // messages, turns off multisampling, stereo and vsync, applies Configure() and starts the OS and
    // context units. The window is the test's.
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no display to open a GL window on";
        Started = true;
        Installed.emplace(FixtureHost());
        Caught.clear();
        MessageSink = CatchSink;
        MainState().AppTitle = "Lumarch";
        IniState().HWMultisample = 0;
        MainState().StereoMode = 0;
        MainState().VSyncEnabled = false;
        ShuttingDown = false;
        Configure();
        InitialiseOSFunctions();
        InitialiseGLContext();
    }
    // Closes the window if still open and stops both units (and the texture unit when
    // OpenTexturedWindow started it); nothing when SetUp skipped.
    void TearDown() override {
        if (!Started) return;
        CloseColourTarget();
        if (TexturesStarted) FinaliseTextures();
        TexturesStarted = false;
        if (WindowState().MainWindow) DestroyMainWindow();
        FinaliseGLContext();
        FinaliseOSFunctions();
        PlatClearMessages();
        ShuttingDown = false;
        MainState().GLRunning = false;
        // The screen's size is the window's: the next test's window sizes it (and the GUI's scale
        // with it) as a process's first window does.
        MainState().ScreenWidth = MainState().ScreenHeight = 0;
        MessageSink = nullptr;
        Installed.reset();
    }
    // The host the program's start-up and frames call: the engine's share; a fixture with a GUI or
    // a renderer returns its own.
    virtual TProgramHost& FixtureHost() { return EngineHost; }
    // Settings a suite wants in place before the context unit starts.
    virtual void Configure() {}
    // The start-up of suites that draw with textures: the image, pixel-format and texture units
    // (the texture unit first: it learns the driver's formats when GL starts), then the main window
    // of W x H, centred. False when the window does not open. TearDown stops the texture unit.
    bool OpenTexturedWindow(int32_t W, int32_t H) {
        InitialiseImages();
        InitialisePixelFormats();
        InitialiseTextures();
        TexturesStarted = true;
        return CreateMainWindow(0, 0, W, H, CMW_Centre);
    }

    // An off-screen RGBA8 colour target of W x H, bound, with the viewport on it and scissor, depth
    // test, culling and blending off, so nothing of the window system touches the pixels read back.
    // Needs the window's context; TearDown frees it.
    void OpenColourTarget(int32_t W, int32_t H) {
        ASSERT_TRUE(GLContextState().GLCaps.HasFBO);
        GL.GenFramebuffersEXT(1, &TargetFbo);
        GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, TargetFbo);
        GL.GenRenderbuffersEXT(1, &TargetColour);
        GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, TargetColour);
        GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, W, H);
        GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                      TargetColour);
        ASSERT_EQ(GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), GLenum(GL_FRAMEBUFFER_COMPLETE_EXT));
        GL.Viewport(0, 0, W, H);
        GL.Disable(GL_SCISSOR_TEST);
        GL.Disable(GL_DEPTH_TEST);
        GL.Disable(GL_CULL_FACE);
        GL.Disable(GL_BLEND);
    }
    void CloseColourTarget() {
        if (!TargetFbo || !GL.DeleteFramebuffersEXT) return;
        GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        GL.DeleteFramebuffersEXT(1, &TargetFbo);
        GL.DeleteRenderbuffersEXT(1, &TargetColour);
        TargetFbo = TargetColour = 0;
    }

    bool Started = false;
    bool TexturesStarted = false;
    TEngineHost EngineHost;
    std::optional<TScopedHost> Installed;
    GLuint TargetFbo = 0, TargetColour = 0;
};
