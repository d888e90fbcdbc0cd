// Frame buffers with their viewport and region stacks, and the model-view matrix stack.
#include "core/gl/LM_FrameBuffer.h"

#include "core/maths/LM_Matrices.h"
#include "core/base/LM_MessageSink.h"

TFrameBuffer ScreenFrameBuffer;
namespace {
// Constant initialisation makes this ready before any dynamic initialiser runs, whichever source
// file that is in.
constinit TFrameBufferState FrameBufferStateRec;
}
TFrameBufferState& FrameBufferState() { return FrameBufferStateRec; }
void ResetFrameBufferState() { FrameBufferStateRec = TFrameBufferState{}; }


namespace {

// Notice kinds of the stack reports: a refused push, and a pop with nothing to pop.
constexpr uint32_t MK_StackOverflow = 3;
constexpr uint32_t MK_StackUnderflow = 2;

// Refused pushes still waiting for their pops. It lives outside the state record, and
// ResetMatrixStack sets it back to 0.
int32_t MatrixOverflow = 0;

void SetScissorTest(bool On) {
    if (On && GL.Enable) GL.Enable(GL_SCISSOR_TEST);
    if (!On && GL.Disable) GL.Disable(GL_SCISSOR_TEST);
}

// An empty extra scissor clips everything away.
void ApplyScissorRect(const TRect& R, int32_t Height) {
    if (RectArea(R) < 1) {
        if (GL.Scissor) GL.Scissor(0, 0, 0, 0);
    } else {
        SetGLScissor(R, Height);
    }
}

// Rows are laid out one after another, so M[3][0] lands in Flat[12], where OpenGL's column-major
// reading expects the x translation. No transpose is needed.
void LoadModelView(const TA4x4f& M) {
    if (!GL.LoadMatrixf) return;
    GLfloat Flat[16];
    for (int R = 0; R < 4; ++R)
        for (int C = 0; C < 4; ++C) Flat[4 * R + C] = M[size_t(R)][size_t(C)];
    GL.LoadMatrixf(Flat);
}

// True when the stack is full: the push is refused, reported and counted for its pop.
bool RefuseMatrixPush() {
    // MatrixStackPos is the index of the top entry, not a count: a stack of size 4 uses positions
    // 0 to 3 and refuses a push at 3.
    if (FrameBufferState().MatrixStackPos < MatrixStackSize - 1) return false;
    ++MatrixOverflow;
    ReportMessage(MK_StackOverflow, "", "Error: Matrix stack overflow.");
    return true;
}

// Does no bounds check, so callers must ask RefuseMatrixPush first. Afterwards the new top,
// CurrentMatrix and the GL matrix agree.
void PushMatrixEntry(const TA4x4f& M) {
    FrameBufferState().MatrixStack[size_t(++FrameBufferState().MatrixStackPos)] = M;
    FrameBufferState().CurrentMatrix = M;
    LoadModelView(M);
}

}  // namespace

// Rectangles count y downwards from the top, OpenGL upwards from the bottom. With Height 600, a
// rectangle from T 100 to B 300 starts at y = 600 - 300 = 300 and is 200 high.
void SetGLViewport(const TRect& R, int32_t Height) {
    if (GL.Viewport) GL.Viewport(R.L, Height - R.B, R.R - R.L, R.B - R.T);
}

void SetGLScissor(const TRect& R, int32_t Height) {
    if (GL.Scissor) GL.Scissor(R.L, Height - R.B, R.R - R.L, R.B - R.T);
}

// -- Target ------------------------------------------------------------------------------------

TFrameBuffer::~TFrameBuffer() {
    if (Handle) {
        if (GL.DeleteFramebuffersEXT) GL.DeleteFramebuffersEXT(1, &Handle);
        if (FrameBufferState().BoundFBO == Handle) FrameBufferState().BoundFBO = 0;   // deleting the bound object binds the window's buffer
    }
    // Bind compares against this pointer and reads clipping state through it, so it must not be
    // left on a destroyed buffer.
    if (FrameBufferState().CurrentFrameBuffer == this) FrameBufferState().CurrentFrameBuffer = &ScreenFrameBuffer;
}

bool TFrameBuffer::CreateFBO() {
    if (Handle) return true;
    if (!GL.GenFramebuffersEXT) return false;
    GLuint Name = 0;
    GL.GenFramebuffersEXT(1, &Name);
    Handle = Name;
    return Handle != 0;
}

// Changes just the base entries; pushed viewports and regions keep their rectangles. No GL call is
// made, so the new size takes effect when a viewport or scissor is next set.
void TFrameBuffer::SetSize(int32_t Width, int32_t Height) {
    Size = {Width, Height};
    ViewportStack[0].R = Width;
    ViewportStack[0].B = Height;
    RegionStack[0].Rect.R = Width;
    RegionStack[0].Rect.B = Height;
}

void TFrameBuffer::Bind() {
    if (this == FrameBufferState().CurrentFrameBuffer) return;
    // Buffers with equal handles, such as two with handle 0, need no GL rebind, but their viewport
    // and clipping still have to be switched below.
    if (Handle != FrameBufferState().BoundFBO) {
        if (GL.BindFramebufferEXT) GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, Handle);
        FrameBufferState().BoundFBO = Handle;
    }
    SetGLViewport(ViewportStack[size_t(ViewportStackPos)], Size[1]);
    // Must be read before CurrentFrameBuffer changes: it tells whether the scissor test needs
    // switching or is already as this buffer wants it.
    bool Was = FrameBufferState().CurrentFrameBuffer && FrameBufferState().CurrentFrameBuffer->UsingScissor();
    // The scissor test follows whether this buffer clips at all, whichever of its rectangles does.
    if (UsingScissor()) {
        if (ScissorEnabled)
            ApplyScissorRect(ScissorRegion, Size[1]);
        else
            SetGLScissor(TopRegionRect(), Size[1]);
        if (!Was) SetScissorTest(true);
    } else if (Was) {
        SetScissorTest(false);
    }
    PreviousBuffer = FrameBufferState().CurrentFrameBuffer;
    FrameBufferState().CurrentFrameBuffer = this;
}

// Undoes the latest Bind, so nested binds must be undone in reverse order. After binding A and
// then B over the screen, B.UnBind makes A current again with the screen still as its previous
// buffer.
void TFrameBuffer::UnBind() {
    TFrameBuffer* Prev = PreviousBuffer;
    if (!Prev) return;   // nothing was bound before this one
    // Saved because Prev->Bind() records this buffer as its previous one; without the restore the
    // two would point at each other and the older link would be lost.
    TFrameBuffer* Older = Prev->PreviousBuffer;
    PreviousBuffer = nullptr;
    Prev->Bind();
    Prev->PreviousBuffer = Older;
}

void TFrameBuffer::Reset() {
    // A frame that ended with regions still pushed (a drawing error) must not leave the next one
    // clipped to them.
    bool Was = UsingScissor();
    RegionStackPos = 0;
    ScissorEnabled = false;
    ViewportStackPos = 0;
    if (Was) SetScissorTest(false);
    SetGLViewport(ViewportStack[0], Size[1]);
}

// -- Viewports ---------------------------------------------------------------------------------

bool TFrameBuffer::GetViewport(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
    if (ViewportStackPos >= ViewportStackSize - 1) {
        ReportMessage(MK_StackOverflow, "", "Error: Framebuffer viewport stack overflow.");
        return false;
    }
    const TFrameRegion& Region = RegionStack[size_t(RegionStackPos)];
    const int32_t X = Left + Region.Origin[0], Y = Top + Region.Origin[1];
    TRect Clipped;
    // With a region origin of 100 and right edge of 250, Left 10 and Width 200 ask for 110 to 310
    // and get 110 to 250.
    if (!IntersectRect(Clipped, {X, Y, X + Width, Y + Height}, Region.Rect)) return false;
    ViewportStack[size_t(++ViewportStackPos)] = Clipped;
    SetGLViewport(Clipped, Size[1]);
    return true;
}

void TFrameBuffer::ReleaseViewport() {
    if (ViewportStackPos > 0)
        --ViewportStackPos;
    else
        ReportMessage(MK_StackUnderflow, "", "Error: Framebuffer viewport stack underflow.");
    // Also runs after an underflow, which puts the base viewport back in force.
    SetGLViewport(ViewportStack[size_t(ViewportStackPos)], Size[1]);
}

// -- Regions and the extra scissor -------------------------------------------------------------

bool TFrameBuffer::GetSubregion(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
    if (RegionStackPos >= RegionStackSize - 1) {
        ReportMessage(MK_StackOverflow, "", "Error: Framebuffer region stack overflow.");
        return false;
    }
    const TFrameRegion& Parent = RegionStack[size_t(RegionStackPos)];
    TFrameRegion Region;
    // The origin stays unclipped while Rect is cut to the parent. A parent at 100 with Left -20
    // gives origin 80 but a visible edge at 100, so contents keep their place when partly hidden.
    Region.Origin = {Parent.Origin[0] + Left, Parent.Origin[1] + Top};
    const TRect Want = {Region.Origin[0], Region.Origin[1], Region.Origin[0] + Width, Region.Origin[1] + Height};
    if (!IntersectRect(Region.Rect, Want, Parent.Rect)) return false;
    RegionStack[size_t(++RegionStackPos)] = Region;
    SetGLScissor(Region.Rect, Size[1]);
    // The base region needs no clipping, so the test goes on with the first pushed region; deeper
    // ones just change the rectangle.
    if (RegionStackPos == 1) SetScissorTest(true);
    return true;
}

void TFrameBuffer::ReleaseSubregion() {
    // Releasing a region also ends the extra scissor, so the parent's rectangle alone applies
    // afterwards.
    ScissorEnabled = false;
    if (RegionStackPos == 0) {
        ReportMessage(MK_StackUnderflow, "", "Error: Framebuffer region stack underflow.");
        SetScissorTest(false);
        return;
    }
    --RegionStackPos;
    if (RegionStackPos == 0)
        SetScissorTest(false);
    else
        SetGLScissor(TopRegionRect(), Size[1]);
}

// Takes edges, not a size, relative to the current region. The stored rectangle is in buffer
// coordinates, so later regions do not move it, and while the scissor is off it waits for
// SetScissorEnabled. False means nothing is visible.
bool TFrameBuffer::SetScissorRegion(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    const TFrameRegion& Region = RegionStack[size_t(RegionStackPos)];
    const int32_t X = Region.Origin[0], Y = Region.Origin[1];
    bool Visible = IntersectRect(ScissorRegion, {Left + X, Top + Y, Right + X, Bottom + Y}, Region.Rect);
    if (ScissorEnabled) ApplyScissorRect(ScissorRegion, Size[1]);
    return Visible;
}

void TFrameBuffer::SetScissorEnabled(bool On) {
    if (On == ScissorEnabled) return;
    ScissorEnabled = On;
    if (On) {
        ApplyScissorRect(ScissorRegion, Size[1]);
        // With a region pushed the test is already on, and replacing the rectangle is enough.
        if (RegionStackPos == 0) SetScissorTest(true);
    } else if (RegionStackPos > 0) {
        SetGLScissor(TopRegionRect(), Size[1]);
    } else {
        SetScissorTest(false);
    }
}

// -- Matrix stack ------------------------------------------------------------------------------

void ResetMatrixStack() {
    FrameBufferState().MatrixStackPos = 0;
    MatrixOverflow = 0;
    FrameBufferState().MatrixStack[0] = IdentityMat4x4;
    FrameBufferState().CurrentMatrix = IdentityMat4x4;
    LoadModelView(FrameBufferState().CurrentMatrix);
}

void PushMultMatrix(const TA4x4f& M) {
    if (RefuseMatrixPush()) return;
    TA4x4f R;
    // M is the first operand and the enclosing matrix the second, as in MultTopMatrix.
    MulMat4x4(R, M, FrameBufferState().CurrentMatrix);
    PushMatrixEntry(R);
}

void PushLoadMatrix(const TA4x4f& M) {
    if (RefuseMatrixPush()) return;
    PushMatrixEntry(M);
}

void PushTranslate2D(float X, float Y) {
    if (RefuseMatrixPush()) return;
    TA4x4f M = FrameBufferState().CurrentMatrix;
    // Adding to the last row shifts the result after the current scale or rotation. With scale 2
    // and offset 10, X = 5 gives offset 15, not 20.
    M[3][0] += X;
    M[3][1] += Y;
    PushMatrixEntry(M);
}

// Reserves an entry without writing it: the slot may hold an old matrix, and the GL matrix stays
// as it was until MultTopMatrix fills the slot.
void IncMatrixStack() {
    if (RefuseMatrixPush()) return;
    ++FrameBufferState().MatrixStackPos;
}

void MultTopMatrix(const TA4x4f& M) {
    if (MatrixOverflow > 0) return;   // the entry it belongs to was refused (and reported)
    if (FrameBufferState().MatrixStackPos == 0) {
        // The base has no entry below it to multiply.
        ReportMessage(MK_StackUnderflow, "", "Error: Matrix stack underflow.");
        return;
    }
    TA4x4f& Top = FrameBufferState().MatrixStack[size_t(FrameBufferState().MatrixStackPos)];
    // Built from the entry below, not the old top, so repeated calls replace the top instead of
    // accumulating.
    MulMat4x4(Top, M, FrameBufferState().MatrixStack[size_t(FrameBufferState().MatrixStackPos - 1)]);
    LoadModelView(Top);
}

// After two refused pushes, the first two pops just count MatrixOverflow down to 0 and the third
// lowers the stack. A pop at the base reloads the base matrix.
void PopMatrix() {
    if (MatrixOverflow > 0)
        --MatrixOverflow;   // its push never happened: the top is still its parent's
    else if (FrameBufferState().MatrixStackPos > 0)
        --FrameBufferState().MatrixStackPos;
    FrameBufferState().CurrentMatrix = FrameBufferState().MatrixStack[size_t(FrameBufferState().MatrixStackPos)];
    LoadModelView(FrameBufferState().CurrentMatrix);
}

int32_t MatrixStackOverflow() { return MatrixOverflow; }

// Needs a current frame buffer and reads its top viewport, so call it again after that viewport
// changes.
void LoadGUIProjection() {
    if (!GL.MatrixMode) return;
    const TRect& View = FrameBufferState().CurrentFrameBuffer->ViewportStack[size_t(FrameBufferState().CurrentFrameBuffer->ViewportStackPos)];
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadIdentity();
    // Bottom is the height and top is 0, so y runs downwards and one unit is one pixel: a viewport
    // from 110 to 250 spans x 0 to 140.
    GL.Ortho(0, View.R - View.L, View.B - View.T, 0, 0, 1);
    // LoadModelView does not select a matrix mode, so model-view must be current again before the
    // next push or pop.
    GL.MatrixMode(GL_MODELVIEW);
}
