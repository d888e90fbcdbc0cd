// The frame render's GUI pass on the recording GL table: the projection comes from the top of the
// frame buffer's viewport stack, the default shader state is applied and depth testing is off
// before the GUI draws, and the GUI reaches GL as a few quad batches with culling off.
#include "support/LM_FakeGL.h"
#include "support/LM_GUIFixture.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"

#include <algorithm>

namespace {

// Replaces the GL entries the frame render uses with recorders, so that the tests can check which
// calls were made and in what order. TearDown empties the table again, which keeps the recorders
// out of other tests.
class RenderTest : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        FakeGL::Install();
        GL.Enable = FakeGL::Enable;
        GL.Disable = FakeGL::Disable;
        GL.EnableClientState = FakeGL::EnableClientState;
        GL.DisableClientState = FakeGL::DisableClientState;
        GL.BindTexture = FakeGL::BindTexture;
        GL.MatrixMode = [](GLenum M) { FakeGL::Record("MatrixMode", M); };
        GL.LoadIdentity = [] { FakeGL::Record("LoadIdentity"); };
        GL.Ortho = [](GLdouble L, GLdouble R, GLdouble B, GLdouble T, GLdouble N, GLdouble F) {
            FakeGL::Record("Ortho", float(L), float(R), float(B), float(T), float(N), float(F));
        };
        // Clearing does nothing and is not recorded: the tests do not look at it, but the entries
        // must be callable.
        GL.ClearColor = [](GLclampf, GLclampf, GLclampf, GLclampf) {};
        GL.Clear = [](GLbitfield) {};
        GL.DrawArrays = [](GLenum M, GLint First, GLsizei Count) { FakeGL::Record("DrawArrays", M, First, Count); };
        // The caches are forgotten so that state changes reach the recorder. If one still held
        // depth testing as off, the expected Disable call could be missing from the log.
        ResetTexUnitCache();
        ResetFixedFunctionCache();
        ResetClientArrayCache();
        FrameBufferState().CurrentFrameBuffer = &ScreenFrameBuffer;
    }
    void TearDown() override {
        // The table goes first, then the caches, which would otherwise describe state set through
        // the recorders.
        GL = TGLProcs{};
        ResetTexUnitCache();
        ResetFixedFunctionCache();
        ResetClientArrayCache();
        TGUITest::TearDown();
    }
    // Returns the log's size when the line is missing, so callers test for a result below it. From
    // may equal the size, which searches nothing.
    static size_t IndexOf(const std::vector<std::string>& Log, const std::string& Line, size_t From = 0) {
        auto It = std::find(Log.begin() + std::ptrdiff_t(From), Log.end(), Line);
        return It == Log.end() ? Log.size() : size_t(It - Log.begin());
    }
};

TEST_F(RenderTest, TheGUIPassStartsFromTheDefaultStateAndDrawsQuadBatches) {
    ResizeScreen(640, 400);
    TGUIForm* F = NewForm();
    F->Caption = "Render";
    F->Open();
    // Throws away what opening the form recorded, leaving only the calls of the frame.
    FakeGL::Take();
    RenderFrame();
    const std::vector<std::string> Log = FakeGL::Take();
    // Bottom is 400 and top 0, so y grows downwards as in the GUI's coordinates.
    const size_t Ortho = IndexOf(Log, FakeGL::Call("Ortho", 0.0f, 640.0f, 400.0f, 0.0f, 0.0f, 1.0f));
    const size_t Depth = IndexOf(Log, FakeGL::Call("Disable", GL_DEPTH_TEST));
    // The search starts at the depth call: culling that was turned off only before it would not
    // count.
    const size_t Cull = IndexOf(Log, FakeGL::Call("Disable", GL_CULL_FACE), Depth);
    ASSERT_LT(Ortho, Log.size()) << "projection over the screen buffer's viewport";
    ASSERT_LT(Depth, Log.size());
    ASSERT_LT(Cull, Log.size());
    EXPECT_LT(Ortho, Depth);
    int Draws = 0;
    // Compares the start of each line only, since the first vertex and the count vary.
    for (size_t I = Depth; I < Log.size(); ++I)
        if (Log[I].rfind("DrawArrays(" + FakeGL::Arg(GL_QUADS), 0) == 0) ++Draws;
    EXPECT_GE(Draws, 1);
    EXPECT_LE(Draws, 4) << "one form: a page batch and a client batch, not one call per primitive";
    for (const std::string& L : Log) EXPECT_EQ(L.rfind("DrawArrays(" + FakeGL::Arg(GL_TRIANGLES), 0), std::string::npos);
}

TEST_F(RenderTest, RenderFrameDropsNestedViewportsBeforeItProjects) {
    ResizeScreen(640, 400);
    // Puts a smaller viewport on the stack, which a frame without the reset would project over.
    ASSERT_TRUE(ScreenFrameBuffer.GetViewport(10, 20, 300, 200));
    FakeGL::Take();
    RenderFrame();   // resets the buffer first: the base viewport is in force again
    const std::vector<std::string> Log = FakeGL::Take();
    EXPECT_LT(IndexOf(Log, FakeGL::Call("Ortho", 0.0f, 640.0f, 400.0f, 0.0f, 0.0f, 1.0f)), Log.size());
    // The log's size means not found: no projection over the nested viewport may appear at all.
    EXPECT_EQ(IndexOf(Log, FakeGL::Call("Ortho", 0.0f, 300.0f, 200.0f, 0.0f, 0.0f, 1.0f)), Log.size());
    EXPECT_EQ(ScreenFrameBuffer.ViewportStackPos, 0);
}

}  // namespace
