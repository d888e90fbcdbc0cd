// Frame buffers and the matrix stack against a recording GL: the y flip, nested clipping, the
// scissor test following the regions and the extra scissor, binding chains, and both stacks
// refusing (and reporting) pushes past their top and pops below their base.
#include "core/gl/LM_FrameBuffer.h"

#include "support/LM_CatchSink.h"
#include "support/LM_FakeGL.h"
#include "core/maths/LM_Matrices.h"
#include "core/base/LM_MessageSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using FakeGL::Call;

namespace {

std::string Box(GLint X, GLint Y, GLsizei W, GLsizei H) {
    return std::to_string(X) + "," + std::to_string(Y) + "," + std::to_string(W) + "," + std::to_string(H);
}

// The matrix GL last received, as the engine's matrix type.
TA4x4f LoadedMatrix() {
    // GL's sixteen floats are taken four to a row, so element 12 lands in M[3][0], where
    // Translation keeps its X.
    TA4x4f M{};
    for (int I = 0; I < 16; ++I) M[size_t(I / 4)][size_t(I % 4)] = FakeGL::LoadedMatrix[I];
    return M;
}

class FrameBufferTest : public TFakeGLTest {
protected:
    void SetUp() override {
        TFakeGLTest::SetUp();
        FakeGL::NextName = 7;   // the first frame-buffer object made is 7
        // This state is global, so every test starts with the screen buffer current and object 0
        // bound, whatever ran before it.
        FrameBufferState().CurrentFrameBuffer = &ScreenFrameBuffer;
        FrameBufferState().BoundFBO = 0;
        ScreenFrameBuffer.SetSize(800, 600);
        ScreenFrameBuffer.Reset();
        Buf.SetSize(800, 600);
        // Discards the GL calls made by the setup, so the first Take in a test returns only what
        // that test caused.
        FakeGL::Take();
    }
    void TearDown() override {
        // Buf is destroyed only after TearDown. The global state is pointed back at the screen
        // buffer first, and the screen's own link is cleared, so neither can keep the address of a
        // dead buffer.
        FrameBufferState().CurrentFrameBuffer = &ScreenFrameBuffer;
        ScreenFrameBuffer.PreviousBuffer = nullptr;
        TFakeGLTest::TearDown();
    }
    static std::vector<std::string> Take() { return FakeGL::Take(); }

    TFrameBuffer Buf;   // a fresh window-sized buffer, not bound
};

// Box only joins four numbers with commas; here they are left, top, right and bottom, not a width
// and height.
std::string RectText(const TRect& R) { return Box(R.L, R.T, R.R, R.B); }

// -- Viewports ---------------------------------------------------------------------------------

TEST_F(FrameBufferTest, ViewportsAreFlippedToGLsBottomUpRowsAndClippedToTheRegion) {
    // GL counts rows from the bottom, so the y it gets is height - top - viewport height: 600 - 20
    // - 50 = 530.
    EXPECT_TRUE(Buf.GetViewport(10, 20, 100, 50));
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Viewport", 10, 530, 100, 50)}));
    // Partly outside the buffer: the visible part only.
    EXPECT_TRUE(Buf.GetViewport(700, 550, 200, 200));
    // (700,550)-(900,750) is cut at (800,600), which leaves 100 by 50. Its bottom edge is the
    // buffer's bottom, hence y = 600 - 600 = 0.
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Viewport", 700, 0, 100, 50)}));
    // Entirely outside, or without area: nothing pushed, GL untouched.
    EXPECT_FALSE(Buf.GetViewport(900, 0, 10, 10));
    EXPECT_FALSE(Buf.GetViewport(5, 5, 0, 10));
    EXPECT_FALSE(Buf.GetViewport(5, 5, -10, 10));
    EXPECT_TRUE(Take().empty());
    // Only the two accepted calls took an entry. A caller that got false must not release, or it
    // would pop someone else's viewport.
    EXPECT_EQ(Buf.ViewportStackPos, 2);
    Buf.ReleaseViewport();
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Viewport", 10, 530, 100, 50)}));
}

TEST_F(FrameBufferTest, ViewportsNestAtMostSevenDeepAndAnUnderflowKeepsTheBase) {
    // Entry 0 is the base, so one push fewer than the stack size fits. Each viewport has a
    // different corner, so an overwritten entry would show up in the comparison below.
    for (int I = 0; I < TFrameBuffer::ViewportStackSize - 1; ++I) ASSERT_TRUE(Buf.GetViewport(I, I, 100, 100)) << I;
    const TRect Top = Buf.ViewportStack.back();
    const TFrameRegion Region0 = Buf.RegionStack[0];
    Take();
    EXPECT_FALSE(Buf.GetViewport(0, 0, 50, 50));
    EXPECT_FALSE(Buf.GetViewport(0, 0, 50, 50));
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(Buf.ViewportStackPos, TFrameBuffer::ViewportStackSize - 1);
    EXPECT_EQ(RectText(Buf.ViewportStack.back()), RectText(Top));
    EXPECT_EQ(RectText(Buf.RegionStack[0].Rect), RectText(Region0.Rect)) << "nothing written past the stack";
    // Each refused push reports itself. Overflows arrive as kind 3, underflows as kind 2.
    ASSERT_EQ(Caught.size(), 2u);
    EXPECT_EQ(Caught[0].Kind, 3u);
    EXPECT_EQ(Caught[0].Text, "Error: Framebuffer viewport stack overflow.");

    Caught.clear();
    // Only the accepted pushes are popped. Refused viewports are not counted, unlike refused
    // matrix pushes, which need their pops. The one extra release after this loop is therefore the
    // underflow.
    for (int I = 0; I < TFrameBuffer::ViewportStackSize - 1; ++I) Buf.ReleaseViewport();
    EXPECT_TRUE(Caught.empty());
    Take();
    Buf.ReleaseViewport();
    EXPECT_EQ(Buf.ViewportStackPos, 0);
    // The base viewport is sent again even when there was nothing to pop, so GL ends up with the
    // full buffer.
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Viewport", 0, 0, 800, 600)}));
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Kind, 2u);
}

TEST_F(FrameBufferTest, AViewportIsPlacedInTheTopRegion) {
    ASSERT_TRUE(Buf.GetSubregion(100, 200, 300, 100));   // (100,200)-(400,300)
    Take();
    EXPECT_TRUE(Buf.GetViewport(250, 50, 100, 100));      // (350,250)-(450,350), clipped to the region
    // Stack entries stay in top-down buffer coordinates; the flip happens only on the way to GL,
    // where y becomes 600 - 300 = 300.
    EXPECT_EQ(RectText(Buf.ViewportStack[1]), "350,250,400,300");
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Viewport", 350, 300, 50, 50)}));
}

// -- Regions -------------------------------------------------------------------------------------

TEST_F(FrameBufferTest, NestedRegionsClipToTheirParent) {
    ASSERT_TRUE(Buf.GetSubregion(100, 100, 200, 200));   // (100,100)-(300,300)
    // The box is set before the test is enabled, so the test is not switched on with an old box.
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Scissor", 100, 300, 200, 200), Call("Enable", GL_SCISSOR_TEST)}));
    struct TCase {
        const char* Name;
        int32_t L, T, W, H;
        bool Ok;
        const char* Rect;
    };
    // Inputs are relative to the parent's origin, expected rectangles to the buffer. "partly
    // inside" starts at (100 + 150, 100 - 50) = (250,50), spans to (350,150), and is clipped to
    // 250,100,300,150. A region that only touches the parent's edge has no area and is refused.
    const TCase Cases[] = {
        {"inside", 10, 20, 50, 60, true, "110,120,160,180"},
        {"partly inside", 150, -50, 100, 100, true, "250,100,300,150"},
        {"outside", 250, 0, 10, 10, false, ""},
        {"touching the edge", 200, 0, 10, 10, false, ""},
    };
    for (const TCase& C : Cases) {
        bool Ok = Buf.GetSubregion(C.L, C.T, C.W, C.H);
        EXPECT_EQ(Ok, C.Ok) << C.Name;
        if (Ok) {
            EXPECT_EQ(Buf.RegionStackPos, 2) << C.Name;
            EXPECT_EQ(RectText(Buf.RegionStack[2].Rect), C.Rect) << C.Name;
            // The origin is kept unclipped: for "partly inside" it is (250,50) although the
            // rectangle starts at row 100. Contents placed in a cut region thus don't shift.
            EXPECT_EQ(Buf.RegionStack[2].Origin, (TA2i{100 + C.L, 100 + C.T})) << C.Name;
            Buf.ReleaseSubregion();
            // Take also returns the calls made by the push, so only the last one is checked, which
            // must restore the parent's box.
            EXPECT_EQ(Take().back(), Call("Scissor", 100, 300, 200, 200)) << C.Name << ": back to the parent";
        } else {
            EXPECT_EQ(Buf.RegionStackPos, 1) << C.Name;
            EXPECT_TRUE(Take().empty()) << C.Name;
        }
    }
    Buf.ReleaseSubregion();
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Disable", GL_SCISSOR_TEST)}));
    EXPECT_TRUE(Caught.empty());
}

TEST_F(FrameBufferTest, ThirtyOneRegionsNestTheThirtySecondIsRefusedAndReported) {
    // Every level moves one pixel further in, so all entries differ and none becomes empty: the
    // first is (1,1)-(701,501), the last (31,31)-(701,501).
    for (int I = 1; I < TFrameBuffer::RegionStackSize; ++I) ASSERT_TRUE(Buf.GetSubregion(1, 1, 700, 500)) << I;
    EXPECT_EQ(Buf.RegionStackPos, 31);
    const TFrameRegion Top = Buf.RegionStack.back();
    // Gives the field a known value, 31,31,36,36 in buffer coordinates, so that a write past the
    // end of the region stack would change it.
    Buf.SetScissorRegion(0, 0, 5, 5);
    const TRect Scissor = Buf.ScissorRegion;   // the field right after the stack
    Take();
    EXPECT_FALSE(Buf.GetSubregion(1, 1, 10, 10));
    EXPECT_FALSE(Buf.GetSubregion(1, 1, 10, 10));
    EXPECT_EQ(Buf.RegionStackPos, 31);
    EXPECT_EQ(RectText(Buf.RegionStack.back().Rect), RectText(Top.Rect));
    EXPECT_EQ(RectText(Buf.ScissorRegion), RectText(Scissor)) << "nothing written past the stack";
    EXPECT_TRUE(Take().empty());
    ASSERT_EQ(Caught.size(), 2u);
    EXPECT_EQ(Caught[0].Kind, 3u);
    EXPECT_EQ(Caught[0].Caption, "");
    EXPECT_EQ(Caught[0].Text, "Error: Framebuffer region stack overflow.");
}

TEST_F(FrameBufferTest, AnUnderflowIsReportedOnceAndLeavesTheScissorTestOff) {
    // The extra scissor is on before the surplus release, so the underflow has to clear
    // ScissorEnabled as well as the GL test.
    Buf.SetScissorRegion(0, 0, 10, 10);
    Buf.SetScissorEnabled(true);
    Take();
    Buf.ReleaseSubregion();
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Disable", GL_SCISSOR_TEST)}));
    EXPECT_FALSE(Buf.ScissorEnabled);
    EXPECT_EQ(Buf.RegionStackPos, 0);
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Kind, 2u);
    EXPECT_EQ(Caught[0].Text, "Error: Framebuffer region stack underflow.");
}

// -- The extra scissor ---------------------------------------------------------------------------

TEST_F(FrameBufferTest, TheExtraScissorSwitchesTheTestOnlyAtTheBase) {
    // The arguments are left, top, right and bottom, unlike the width and height of GetSubregion.
    // (10,20)-(110,70) becomes a 100 by 50 box at y = 600 - 70 = 530.
    EXPECT_TRUE(Buf.SetScissorRegion(10, 20, 110, 70));
    EXPECT_TRUE(Take().empty()) << "not in force yet";
    Buf.SetScissorEnabled(true);
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Scissor", 10, 530, 100, 50), Call("Enable", GL_SCISSOR_TEST)}));
    Buf.SetScissorEnabled(true);
    EXPECT_TRUE(Take().empty()) << "unchanged: nothing";
    // False means that nothing is visible, but the empty box is still stored and takes effect,
    // because the scissor is on. The previous box does not stay in force.
    EXPECT_FALSE(Buf.SetScissorRegion(900, 0, 950, 10));
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Scissor", 0, 0, 0, 0)})) << "empty clips everything";
    Buf.SetScissorEnabled(false);
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Disable", GL_SCISSOR_TEST)}));

    // Inside a region: in its coordinates, and switching it off goes back to the region's box.
    ASSERT_TRUE(Buf.GetSubregion(100, 100, 200, 200));
    EXPECT_TRUE(Buf.SetScissorRegion(-50, 10, 20, 30));   // (50,110)-(120,130), clipped at 100
    EXPECT_EQ(RectText(Buf.ScissorRegion), "100,110,120,130");
    Take();
    Buf.SetScissorEnabled(true);
    // The bottom edge is 130, so y = 600 - 130 = 470, and the clipped box is 20 by 20.
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Scissor", 100, 470, 20, 20)}));
    Buf.SetScissorEnabled(false);
    // No Disable here: the region still needs the test, so only the box changes.
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Scissor", 100, 300, 200, 200)}));
}

TEST_F(FrameBufferTest, ResetAfterAnUnbalancedFrameLeavesNoClipping) {
    ASSERT_TRUE(Buf.GetSubregion(10, 10, 50, 50));
    ASSERT_TRUE(Buf.GetViewport(0, 0, 20, 20));
    Take();
    Buf.Reset();
    // The viewport is sent on every Reset, but the Disable only when clipping was on, which is why
    // the second Reset below gives a single call.
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Disable", GL_SCISSOR_TEST), Call("Viewport", 0, 0, 800, 600)}));
    EXPECT_EQ(Buf.RegionStackPos, 0);
    EXPECT_EQ(Buf.ViewportStackPos, 0);
    EXPECT_FALSE(Buf.UsingScissor());
    Buf.Reset();
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Viewport", 0, 0, 800, 600)}));
}

// -- Binding -----------------------------------------------------------------------------------

TEST_F(FrameBufferTest, BindingSwitchesObjectViewportAndScissorAndUnBindingComesBack) {
    TFrameBuffer Fbo;
    ASSERT_TRUE(Fbo.CreateFBO());
    // The name 7 comes from SetUp. Creating the object only generates it; nothing is bound until
    // Bind.
    EXPECT_EQ(Fbo.Handle, 7u);
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("GenFramebuffers", 1)}));
    Fbo.SetSize(256, 128);
    Fbo.Bind();
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("BindFramebuffer", GL_FRAMEBUFFER_EXT, GLuint(7)),
                                                Call("Viewport", 0, 0, 256, 128)}));
    EXPECT_EQ(FrameBufferState().CurrentFrameBuffer, &Fbo);
    EXPECT_EQ(Fbo.PreviousBuffer, &ScreenFrameBuffer);
    // Binding the current buffer again must do nothing. Linking it to itself would lose the way
    // back to the screen buffer.
    Fbo.Bind();
    EXPECT_TRUE(Take().empty()) << "already current";

    ASSERT_TRUE(Fbo.GetSubregion(0, 0, 64, 64));
    Take();
    // A second buffer on the same object: not bound again; it does not clip, so the test goes off.
    TFrameBuffer Same;
    Same.Handle = 7;
    Same.SetSize(256, 128);
    Same.Bind();
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Viewport", 0, 0, 256, 128), Call("Disable", GL_SCISSOR_TEST)}));
    Same.UnBind();
    // Both buffers share object 7, so no bind is sent, but viewport and scissor belong to the
    // buffer and are restored. The 64-high region in a buffer 128 high gives y = 128 - 64 = 64.
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Viewport", 0, 0, 256, 128),
                                                Call("Scissor", 0, 64, 64, 64),
                                                Call("Enable", GL_SCISSOR_TEST)}));
    EXPECT_EQ(FrameBufferState().CurrentFrameBuffer, &Fbo);
    EXPECT_EQ(Fbo.PreviousBuffer, &ScreenFrameBuffer) << "the chain is popped by one";

    Fbo.UnBind();
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("BindFramebuffer", GL_FRAMEBUFFER_EXT, GLuint(0)),
                                                Call("Viewport", 0, 0, 800, 600),
                                                Call("Disable", GL_SCISSOR_TEST)}));
    EXPECT_EQ(FrameBufferState().CurrentFrameBuffer, &ScreenFrameBuffer);
    // The first UnBind used up the link to the previous buffer, so a surplus one leaves the
    // current buffer and GL alone.
    Fbo.UnBind();
    EXPECT_TRUE(Take().empty()) << "nothing was bound before it any more";
    Same.Handle = 0;   // shares the object: Fbo deletes it
}

TEST_F(FrameBufferTest, ABufferWhoseExtraScissorIsOnInsideARegionClipsWhenBound) {
    // Handle 0 is the object already bound for the screen, so the binds below send no
    // BindFramebuffer.
    Buf.Handle = 0;
    ASSERT_TRUE(Buf.GetSubregion(100, 100, 200, 200));
    Buf.SetScissorRegion(0, 0, 10, 10);
    Buf.SetScissorEnabled(true);
    Take();
    Buf.Bind();   // the screen buffer does not clip
    // The extra scissor's box is sent rather than the region's: (100,100)-(110,110) gives y = 600
    // - 110 = 490.
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Viewport", 0, 0, 800, 600),
                                                Call("Scissor", 100, 490, 10, 10),
                                                Call("Enable", GL_SCISSOR_TEST)}));
    Buf.UnBind();
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("Viewport", 0, 0, 800, 600), Call("Disable", GL_SCISSOR_TEST)}));
}

TEST_F(FrameBufferTest, DestroyingTheCurrentBufferDeletesItsObjectAndFallsBackToTheScreen) {
    {
        // Lives in an inner scope so that its destructor runs while it is still the current
        // buffer. The Take before the brace leaves only the destructor's calls to check.
        TFrameBuffer Fbo;
        ASSERT_TRUE(Fbo.CreateFBO());
        Fbo.SetSize(64, 64);
        Fbo.Bind();
        Take();
    }
    // GL itself goes back to object 0 when the bound frame buffer is deleted, so no bind is
    // expected, but BoundFBO must follow or a later Bind would compare with a deleted name.
    EXPECT_EQ(Take(), (std::vector<std::string>{Call("DeleteFramebuffers", GLuint(7))}));
    EXPECT_EQ(FrameBufferState().CurrentFrameBuffer, &ScreenFrameBuffer);
    EXPECT_EQ(FrameBufferState().BoundFBO, 0u);
}

// -- Matrix stack ------------------------------------------------------------------------------

TA4x4f Translation(float X, float Y) {
    // The offset sits in row 3, which fits points treated as row vectors: the left matrix of a
    // product applies first.
    TA4x4f M = IdentityMat4x4;
    M[3][0] = X;
    M[3][1] = Y;
    return M;
}

TA4x4f Scale(float S) {
    TA4x4f M = IdentityMat4x4;
    M[0][0] = M[1][1] = M[2][2] = S;
    return M;
}

// Uses EXPECT, so one failure lists every wrong element; Where tells which step of the test it
// belongs to.
void ExpectMatrix(const TA4x4f& Got, const TA4x4f& Want, const std::string& Where) {
    for (int R = 0; R < 4; ++R)
        for (int C = 0; C < 4; ++C)
            EXPECT_FLOAT_EQ(Got[size_t(R)][size_t(C)], Want[size_t(R)][size_t(C)])
                << Where << " [" << R << "][" << C << "]";
}

TEST_F(FrameBufferTest, PushesKeepGLsModelViewEqualToTheTopAndPopsRestoreIt) {
    ResetMatrixStack();
    ExpectMatrix(LoadedMatrix(), IdentityMat4x4, "reset");
    PushTranslate2D(10, 20);
    ExpectMatrix(LoadedMatrix(), Translation(10, 20), "translated");
    PushTranslate2D(1, 2);
    ExpectMatrix(LoadedMatrix(), Translation(11, 22), "translations add up");
    // A pushed matrix applies before what is already there: scale, then move.
    PushMultMatrix(Scale(2));
    TA3f P;
    TransformVec3Mat4x4(P, {1, 1, 0}, LoadedMatrix());
    // (1,1) is doubled to (2,2) and then moved by (11,22), which gives (13,24). In the opposite
    // order it would be (24,46).
    EXPECT_FLOAT_EQ(P[0], 13);
    EXPECT_FLOAT_EQ(P[1], 24);
    PopMatrix();
    ExpectMatrix(LoadedMatrix(), Translation(11, 22), "pop");
    // These two pops match the two translations; the one for the scale came before. Any further
    // pop is below the base.
    PopMatrix();
    PopMatrix();
    ExpectMatrix(LoadedMatrix(), IdentityMat4x4, "back to the start");
    ExpectMatrix(FrameBufferState().CurrentMatrix, IdentityMat4x4, "current");
    PopMatrix();   // below the base: stays there
    EXPECT_EQ(FrameBufferState().MatrixStackPos, 0);
    ExpectMatrix(LoadedMatrix(), IdentityMat4x4, "below the base");
}

TEST_F(FrameBufferTest, AnIncrementedEntryIsFilledFromTheOneBelow) {
    ResetMatrixStack();
    PushLoadMatrix(Translation(5, 0));
    // Counting the loads shows that IncMatrixStack only reserves an entry. GL keeps the old matrix
    // until MultTopMatrix fills the new one.
    int Loads = FakeGL::MatrixLoads;
    IncMatrixStack();
    EXPECT_EQ(FakeGL::MatrixLoads, Loads) << "nothing loaded yet";
    MultTopMatrix(Scale(3));
    TA3f P;
    TransformVec3Mat4x4(P, {1, 0, 0}, LoadedMatrix());
    // The new top is the scale applied before the entry below: 1 * 3 + 5 = 8.
    EXPECT_FLOAT_EQ(P[0], 8);
    ExpectMatrix(FrameBufferState().CurrentMatrix, Translation(5, 0), "CurrentMatrix is not changed");
    PopMatrix();
    ExpectMatrix(LoadedMatrix(), Translation(5, 0), "pop");

    ResetMatrixStack();
    Caught.clear();
    // The top is combined with the entry under it, which position 0 lacks. The call is reported as
    // kind 2 and must not read below the stack.
    MultTopMatrix(Scale(3));   // the base has nothing below it
    ExpectMatrix(FrameBufferState().MatrixStack[0], IdentityMat4x4, "base untouched");
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Kind, 2u);
}

TEST_F(FrameBufferTest, PushesPastTheTopAreRefusedReportedAndStillPairedWithTheirPops) {
    ResetMatrixStack();
    // Position 31 is the last one, so 31 of the 40 pushes are stored, and the other 9 are counted
    // in MatrixStackOverflow, each with its own report.
    const int Pushes = 40;
    for (int I = 1; I <= Pushes; ++I) PushLoadMatrix(Translation(float(I), 0));
    EXPECT_EQ(FrameBufferState().MatrixStackPos, 31);
    EXPECT_EQ(MatrixStackOverflow(), Pushes - 31);
    ASSERT_EQ(Caught.size(), size_t(Pushes - 31));
    EXPECT_EQ(Caught[0].Kind, 3u);
    EXPECT_EQ(Caught[0].Text, "Error: Matrix stack overflow.");
    ExpectMatrix(FrameBufferState().MatrixStack[31], Translation(31, 0), "the top entry is never overwritten");
    // Refused like the pushes, so it too counts as overflow. The PopMatrix below takes back that
    // count, and the 40 pops that follow still match the 40 pushes.
    IncMatrixStack();
    MultTopMatrix(Scale(9));   // belongs to a refused entry: ignored
    ExpectMatrix(FrameBufferState().MatrixStack[31], Translation(31, 0), "after a refused increment");
    PopMatrix();

    // Each pop returns to the matrix in force before its push, as far as the stack could keep it.
    for (int I = Pushes; I >= 1; --I) {
        PopMatrix();
        // Pops of pushes 40 to 32 only lower the overflow count, so Translation(31, 0) stays. The
        // pop of push 31 is the first to move the stack and gives 30; the pop of push 1 gives the
        // identity.
        const float Want = float(std::min(I - 1, 31));
        ExpectMatrix(LoadedMatrix(), Translation(Want, 0), "pop of push " + std::to_string(I));
    }
    // Balanced pushes and pops end at the base with no overflow left, even though the stack was
    // full in between.
    EXPECT_EQ(FrameBufferState().MatrixStackPos, 0);
    EXPECT_EQ(MatrixStackOverflow(), 0);
}

}  // namespace
