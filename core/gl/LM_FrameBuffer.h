// Render targets and the model-view matrix stack. A TFrameBuffer is the window's own buffer or a
// frame-buffer object, with a stack of nested viewports and a stack of nested scissor regions, so
// GUI forms and 3D views can be drawn inside each other and clipped to their parents. The matrix
// stack carries the model-view transform of nested drawing and keeps GL's model-view matrix equal
// to its top. Main thread only (the thread that owns the GL context).
//
// Rectangles are (left, top, right, bottom) in pixels of the target, y growing downwards; GL gets
// (left, height - bottom, width, height). Both stacks are fixed arrays: a push never allocates, a
// push beyond the top is refused and reported (and returns false where the call has a result), a
// pop below the base is reported and leaves the base in force. Without a GL table (headless runs)
// the stacks keep their books and nothing reaches GL.
#pragma once

#include "core/gl/LM_OpenGL.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Vectors.h"

#include <array>
#include <cstdint>

// A scissor region: where its (0, 0) lies in buffer pixels, and the part left visible after
// clipping to every region below it.
struct TFrameRegion {
    TA2i Origin{};
    TRect Rect;
};

class TFrameBuffer {
public:
    static constexpr int32_t ViewportStackSize = 8;
    static constexpr int32_t RegionStackSize = 32;

    TFrameBuffer() = default;
    TFrameBuffer(const TFrameBuffer&) = delete;
    TFrameBuffer& operator=(const TFrameBuffer&) = delete;
    ~TFrameBuffer();   // deletes the frame-buffer object; the screen buffer becomes current if this was

    // -- Target ------------------------------------------------------------------------------
    bool CreateFBO();   // Handle := a new frame-buffer object; false without FBO support
    void SetSize(int32_t Width, int32_t Height);   // the base viewport and base region follow
    void Bind();        // makes this buffer current: its object, viewport and scissor
    void UnBind();      // re-binds the buffer that was current before Bind
    void Reset();       // base viewport and region, scissor off; the GUI pass starts with it

    // -- Viewports ---------------------------------------------------------------------------
    // Pushes a viewport at (Left, Top) of the top region, clipped to it. False, and nothing pushed,
    // when the result is empty or the stack is full (the caller then skips its drawing).
    bool GetViewport(int32_t Left, int32_t Top, int32_t Width, int32_t Height);
    void ReleaseViewport();

    // -- Regions and the extra scissor ---------------------------------------------------------
    // Pushes a region at (Left, Top) of the top region, clipped to it, and scissors to it. False,
    // and nothing pushed, when the result is empty or the stack is full.
    bool GetSubregion(int32_t Left, int32_t Top, int32_t Width, int32_t Height);
    void ReleaseSubregion();   // also ends the extra scissor
    // An extra scissor rectangle in the top region's coordinates, clipped to it; false when empty.
    bool SetScissorRegion(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
    void SetScissorEnabled(bool On);
    bool UsingScissor() const { return RegionStackPos > 0 || ScissorEnabled; }

    // -- State (read freely; change only through the calls above) -----------------------------
    uint32_t Handle = 0;                                  // frame-buffer object; 0 = the window's own
    TA2i Size{};
    std::array<TRect, ViewportStackSize> ViewportStack{};  // entry 0: the whole buffer
    int32_t ViewportStackPos = 0;
    std::array<TFrameRegion, RegionStackSize> RegionStack{};   // entry 0: the whole buffer
    int32_t RegionStackPos = 0;
    TRect ScissorRegion;                                   // buffer pixels
    bool ScissorEnabled = false;
    int32_t RefCount = 0;                                  // users of a shared buffer, kept by them
    TFrameBuffer* PreviousBuffer = nullptr;                // borrowed: current before this was bound

private:
    const TRect& TopRegionRect() const { return RegionStack[size_t(RegionStackPos)].Rect; }
};

extern TFrameBuffer ScreenFrameBuffer;     // the window's buffer, sized by ResizeScreen


// The GL viewport or scissor box of a buffer rectangle, on a buffer Height pixels high.
void SetGLViewport(const TRect& R, int32_t Height);
void SetGLScissor(const TRect& R, int32_t Height);

// -- Matrix stack ----------------------------------------------------------------------------
// Row vectors, as everywhere in the engine: a push of M applies M before what is already there.
// Every call but IncMatrixStack loads the matrix it ends with into GL.
inline constexpr int32_t MatrixStackSize = 32;

void ResetMatrixStack();                     // position 0, identity
void PushMultMatrix(const TA4x4f& M);        // M x CurrentMatrix
void PushLoadMatrix(const TA4x4f& M);        // M as it is
void PushTranslate2D(float X, float Y);      // CurrentMatrix moved by (X, Y)
void IncMatrixStack();                       // an entry the caller fills with MultTopMatrix; nothing loaded
void MultTopMatrix(const TA4x4f& M);         // top := M x the entry below it; CurrentMatrix unchanged
void PopMatrix();                            // back to the entry below (never below 0)
// Pushes refused at the top since the last reset; each pop takes one of them back first, so pops
// stay paired with their pushes and the outer levels get their own matrices again.
int32_t MatrixStackOverflow();

// The buffer in force and the matrix stack, in one record: tests reset it with
// ResetFrameBufferState(). Main thread.
struct TFrameBufferState {
    TFrameBuffer* CurrentFrameBuffer = &ScreenFrameBuffer;   // borrowed: the buffer whose viewport and scissor are in force
    uint32_t BoundFBO = 0;                                   // the frame-buffer object name last bound
    std::array<TA4x4f, MatrixStackSize> MatrixStack{};
    int32_t MatrixStackPos = 0;                              // 0..31
    TA4x4f CurrentMatrix = IdentityMat4x4;                   // the matrix last built by a push (or a pop's new top)
};
TFrameBufferState& FrameBufferState();
void ResetFrameBufferState();   // the start-up values (tests)

// The GUI's projection: pixels, y downwards, over the top viewport of the buffer in force. The
// frame's GUI pass and a resized screen load it.
void LoadGUIProjection();
