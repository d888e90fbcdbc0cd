// A real OpenGL context on a real window (under Xvfb, Mesa's software renderer): the window layer
// and the context unit together pass the capability check, log the renderer, clear and read the
// colour back, swap, clip nested regions of a frame-buffer object, and release everything when
// the window closes. Without a display the tests skip.
#include "support/LM_RealGL.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "platform/LP_GLContext.h"
#include "platform/LP_Messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A link of the context-shutdown chain: GL must still work while it runs.
bool ShutdownSawContext = false;
// Hooked into OnContextShutdown and run from inside DestroyMainWindow. The order of the tests
// matters: GL.GetString is checked for null before it is called, so an emptied table gives false
// instead of a call through a null pointer.
void CheckContextAtShutdown() {
    ShutdownSawContext = RenderContext && GL.GetString && GL.GetString(GL_VERSION) && GL.GetError() == GL_NO_ERROR;
}

// Compares the whole composed line, caption and text together, so a message with the right text
// under another caption does not count.
bool Logged(const std::string& Line) {
    for (const TCaught& C : Caught)
        if (C.Line() == Line) return true;
    return false;
}

class RealGLTest : public TRealGLTest {
protected:
    // TextureDetail starts at 3 so that a later reading of 1 can only come from the lowering for a
    // software renderer.
    void Configure() override {
        IniState().TextureQuality = 4;
        IniState().TextureDetail = 3;
    }
    // Callers wrap this in ASSERT_TRUE, because everything after it calls through the GL table,
    // which needs an open window.
    bool Open() { return CreateMainWindow(0, 0, 640, 480, 0x1 | CMW_Centre); }
};

TEST_F(RealGLTest, TheContextPassesTheCheckClearsReadsBackAndIsReleasedOnClose) {
    ASSERT_TRUE(Open());
    ASSERT_NE(RenderContext, nullptr);
    EXPECT_TRUE(MainState().GLRunning);
    EXPECT_TRUE(GLContextState().GLCaps.HasFragmentProgram);
    EXPECT_TRUE(GLContextState().GLCaps.HasRGTC);
    EXPECT_FALSE(GLContextState().RendererName.empty());
    EXPECT_TRUE(Logged("System: " + GLContextState().RendererName));
    // glGetString returns unsigned bytes owned by the driver, hence the cast and the copy into a
    // string.
    const std::string Version = reinterpret_cast<const char*>(GL.GetString(GL_VERSION));
    EXPECT_TRUE(Logged("System: OpenGL version " + Version));
    // The lowered detail is checked only when the renderer's name says software; on a hardware
    // driver the block is skipped.
    if (IsSoftwareRendererName(GLContextState().RendererName)) {
        EXPECT_TRUE(GLContextState().SoftwareRenderer);
        EXPECT_EQ(IniState().TextureDetail, 1) << "lowered for the software renderer";
    }

    GL.ClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    GL.Clear(GL_COLOR_BUFFER_BIT);
    uint8_t Px[4] = {};
    GL.ReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, Px);
    // 0.25 * 255 = 63.75, 0.5 * 255 = 127.5 and 0.75 * 255 = 191.25. The tolerance of 1 lets a
    // driver round 127.5 either way. The read comes before the swap, after which the back buffer's
    // contents are undefined.
    EXPECT_NEAR(Px[0], 64, 1);
    EXPECT_NEAR(Px[1], 128, 1);
    EXPECT_NEAR(Px[2], 191, 1);
    ASSERT_TRUE(GLContextStarted()) << "the engine's host swaps through the context unit";
    Host().SwapBuffers();
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);

    // Cleared just before the close, so a true value afterwards proves that this close ran the
    // hook.
    ShutdownSawContext = false;
    OnContextShutdown.Add(CheckContextAtShutdown, 0);
    DestroyMainWindow();   // the destroy path: the shutdown list, then the context goes
    // The hook list is global, so the link is taken out before another test closes its window.
    OnContextShutdown.Remove(CheckContextAtShutdown);
    EXPECT_TRUE(ShutdownSawContext);
    EXPECT_EQ(RenderContext, nullptr);
    EXPECT_EQ(GL.GetString, nullptr);
    EXPECT_FALSE(MainState().GLRunning);
}

TEST_F(RealGLTest, NestedRegionsOfAFrameBufferObjectClipAClear) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(GLContextState().GLCaps.HasFBO);
    const int32_t N = 64;
    GLuint Colour = 0;
    {
        // The inner scope ends the object's life while the context is still open, so the GetError
        // after the brace also covers its destruction.
        TFrameBuffer Fbo;
        ASSERT_TRUE(Fbo.CreateFBO());
        Fbo.SetSize(N, N);
        Fbo.Bind();
        GL.GenRenderbuffersEXT(1, &Colour);
        GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, Colour);
        GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, N, N);
        GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, Colour);
        // Clearing or reading an incomplete frame buffer only raises a GL error, so the test stops
        // here if the attachment was not accepted.
        ASSERT_EQ(GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), GLenum(GL_FRAMEBUFFER_COMPLETE_EXT));
        // The whole 64 by 64 surface is made black before a region is set, so red pixels can come
        // only from the clipped clear.
        GL.ClearColor(0, 0, 0, 1);
        GL.Clear(GL_COLOR_BUFFER_BIT);

        ASSERT_TRUE(Fbo.GetSubregion(8, 8, 32, 32));   // (8,8)-(40,40)
        ASSERT_TRUE(Fbo.GetSubregion(16, 0, 32, 8));   // (24,8)-(56,16), clipped to (24,8)-(40,16)
        GL.ClearColor(1, 0, 0, 1);
        GL.Clear(GL_COLOR_BUFFER_BIT);
        // One release for each GetSubregion that succeeded, undoing the nesting before the object
        // is unbound.
        Fbo.ReleaseSubregion();
        Fbo.ReleaseSubregion();

        std::vector<uint8_t> Pixels(size_t(N * N * 4));
        GL.ReadPixels(0, 0, N, N, GL_RGBA, GL_UNSIGNED_BYTE, Pixels.data());
        int Wrong = 0;
        for (int32_t Row = 0; Row < N; ++Row)
            for (int32_t X = 0; X < N; ++X) {
                // Regions count from the top, so the red band Y 8 to 15 lies in GL rows 48 to 55:
                // row 48 gives 64 - 1 - 48 = 15.
                const int32_t Y = N - 1 - Row;   // GL rows run bottom-up
                const bool Red = X >= 24 && X < 40 && Y >= 8 && Y < 16;
                // Counts both missing and stray red, and reports one total instead of a failure
                // for each of up to 4096 pixels.
                if ((Pixels[size_t((Row * N + X) * 4)] > 127) != Red) ++Wrong;
            }
        EXPECT_EQ(Wrong, 0);
        Fbo.UnBind();
        EXPECT_EQ(FrameBufferState().BoundFBO, 0u);
        EXPECT_EQ(FrameBufferState().CurrentFrameBuffer, &ScreenFrameBuffer);
        GL.DeleteRenderbuffersEXT(1, &Colour);
    }
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
}

TEST_F(RealGLTest, AMultisampleOrStereoRequestTheDisplayLacksStillStarts) {
    // Both requests must be in place before Open, which chooses the pixel format.
    IniState().HWMultisample = 4;
    MainState().StereoMode = 2;
    ASSERT_TRUE(Open());
    const TPlatGLFormat Got = PlatCurrentGLFormat();
    // What the display grants is not known beforehand, so the expected values come from the format
    // the platform reports.
    EXPECT_EQ(MainState().MultiSamples, Got.Samples);
    EXPECT_TRUE(GLContextState().MultisampleOn);
    if (Got.Stereo) {
        EXPECT_EQ(MainState().StereoMode, 2);
    } else {
        EXPECT_EQ(MainState().StereoMode, 0);
        EXPECT_TRUE(Logged("Lumarch: Quad buffer stereo mode unsupported."));
        // Logged has already proved that the line exists; this loop checks that it was raised as a
        // warning.
        for (const TCaught& C : Caught)
            if (C.Text == "Quad buffer stereo mode unsupported.") {
                EXPECT_EQ(C.Kind, uint32_t(MK_Warning));
            }
    }
    // These settings are shared by the whole process, so they are put back for the tests that
    // follow.
    MainState().StereoMode = 0;
    IniState().HWMultisample = 0;
}

}  // namespace
