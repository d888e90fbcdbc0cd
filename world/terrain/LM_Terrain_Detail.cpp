// Detail data of a block: its vegetation mask and displacement map are drawn on the GPU, read into
// pixel-pack buffers without waiting, and taken from them a frame later, so the read-back never
// stalls the frame. Main thread (GL).
#include <algorithm>
#include <array>
#include <cstring>

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_OpenGL.h"
#include "world/terrain/LM_Terrain.h"

namespace {

constexpr GLenum TrnPixelPackBuffer = 0x88EB;   // GL_PIXEL_PACK_BUFFER_ARB
constexpr GLenum TrnStreamRead = 0x88E1;        // GL_STREAM_READ_ARB
constexpr GLenum TrnFramebufferSRGB = 0x8DB9;   // GL_FRAMEBUFFER_SRGB
constexpr GLenum TrnProjectionMatrix = 0x0BA7;  // GL_PROJECTION_MATRIX
constexpr GLenum TrnModelViewMatrix = 0x0BA6;   // GL_MODELVIEW_MATRIX

bool HaveBuffers() { return GL.GenBuffersARB && GL.BindBufferARB && GL.BufferDataARB; }

uint32_t MakePackBuffer(GLsizeiptr Bytes) {
    GLuint Name = 0;
    GL.GenBuffersARB(1, &Name);
    GL.BindBufferARB(TrnPixelPackBuffer, Name);
    GL.BufferDataARB(TrnPixelPackBuffer, Bytes, nullptr, TrnStreamRead);
    GL.BindBufferARB(TrnPixelPackBuffer, 0);
    return Name;
}

// Copies Bytes of a pack buffer to Out; false (Out untouched) when the buffer cannot be mapped.
bool ReadPackBuffer(uint32_t Name, uint8_t* Out, size_t Bytes) {
    if (!Name || !GL.BindBufferARB || !GL.MapBufferARB || !GL.UnmapBufferARB) return false;
    GL.BindBufferARB(TrnPixelPackBuffer, Name);
    const void* const Src = GL.MapBufferARB(TrnPixelPackBuffer, GL_READ_ONLY_ARB);
    if (Src) {
        std::memcpy(Out, Src, Bytes);
        GL.UnmapBufferARB(TrnPixelPackBuffer);
    }
    GL.BindBufferARB(TrnPixelPackBuffer, 0);
    return Src != nullptr;
}

void ReadIntoPackBuffer(uint32_t Name, GLsizei Side, GLenum Format) {
    if (!Name || !GL.ReadPixels) return;
    GL.BindBufferARB(TrnPixelPackBuffer, Name);
    GL.ReadPixels(0, 0, Side, Side, Format, GL_UNSIGNED_BYTE, nullptr);   // offset 0 in the buffer
    GL.BindBufferARB(TrnPixelPackBuffer, 0);
}

}  // namespace

void TTerrainManager::CreateReadBackBuffers() {
    TTerrainUnitState& U = TerrainUnitState();
    if (!HaveBuffers()) return;
    if ((Options & TMO_VegMasks) && U.MaskPBO == 0) {
        U.MaskPBO = MakePackBuffer(TrnMaskBytes);
        U.MaskCopy.assign(size_t(TrnMaskBytes), 0);
    }
    if ((Options & TMO_DspMaps) && U.DspPBO == 0) U.DspPBO = MakePackBuffer(TrnDspBytes);
}

void TTerrainManager::RenderDetailData(TTerrainBlock& B) {
    TTerrainUnitState& U = TerrainUnitState();
    const auto Call = [](auto Entry, auto... Args) {
        if (Entry) Entry(Args...);
    };
    std::array<GLfloat, 16> Projection{}, ModelView{};
    const bool Saved = GL.GetFloatv && GL.LoadMatrixf;
    if (Saved) {
        GL.GetFloatv(TrnProjectionMatrix, Projection.data());
        GL.GetFloatv(TrnModelViewMatrix, ModelView.data());
    }
    Call(GL.Disable, GL_SCISSOR_TEST);
    Call(GL.MatrixMode, GL_PROJECTION);
    Call(GL.LoadIdentity);
    Call(GL.Ortho, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0);
    Call(GL.MatrixMode, GL_MODELVIEW);
    Call(GL.LoadIdentity);
    Call(GL.Disable, GL_DEPTH_TEST);
    if (U.ApplyDetailShader) U.ApplyDetailShader();
    if (Options & TMO_VegMasks) {
        Call(GL.Viewport, 0, 0, TrnMaskSide, TrnMaskSide);
        if (IniState().LinearRGB) Call(GL.Enable, TrnFramebufferSRGB);
        if (U.RenderVegetationMask) U.RenderVegetationMask(*this, B);
        ReadIntoPackBuffer(U.MaskPBO, TrnMaskSide, GL_RGB);
        Call(GL.Disable, TrnFramebufferSRGB);
    }
    if (Options & TMO_DspMaps) {
        Call(GL.Viewport, 0, 0, TrnRowSize, TrnRowSize);
        Call(GL.Disable, TrnFramebufferSRGB);
        if (U.RenderDisplacement) U.RenderDisplacement(*this, B);
        ReadIntoPackBuffer(U.DspPBO, TrnRowSize, GL_RED);
    }
    // The viewport of the buffer in force, and the matrices as they were.
    const TFrameBuffer& FB = *FrameBufferState().CurrentFrameBuffer;
    if (GL.Viewport) SetGLViewport(FB.ViewportStack[size_t(FB.ViewportStackPos)], FB.Size[1]);
    if (Saved) {
        Call(GL.MatrixMode, GL_PROJECTION);
        GL.LoadMatrixf(Projection.data());
        Call(GL.MatrixMode, GL_MODELVIEW);
        GL.LoadMatrixf(ModelView.data());
    }
    if (FB.ScissorEnabled) Call(GL.Enable, GL_SCISSOR_TEST);
    DetailBlock = &B;
    B.State.fetch_and(~TBS_DetailStale);
}

bool TTerrainManager::ProcessDetailData() {
    if (!DetailBlock) return false;
    TTerrainUnitState& U = TerrainUnitState();
    TTerrainBlock& B = *DetailBlock;
    if (Options & TMO_DspMaps) {
        // A buffer that cannot be mapped leaves the previous map, which the re-displacement uses.
        if (B.DspMap.size() >= size_t(TrnDspBytes)) ReadPackBuffer(U.DspPBO, B.DspMap.data(), size_t(TrnDspBytes));
        if (B.State.load() & TBS_InScene) {
            Block_DisplaceElev(B);
        } else if (B.VrtxDat && B.ElevDat) {
            // Not drawn yet, but the grass grows on these heights below: they take the new
            // displacement now, or every blade would stand at the undisplaced ground, under it.
            std::vector<float> Heights;
            ComputeHeights(B, Heights);
            SetBlockHeights(B, Heights, {}, THeightFollowUp::None);
        }
    }
    if (Options & TMO_VegMasks) {
        if (U.MaskCopy.size() < size_t(TrnMaskBytes)) U.MaskCopy.assign(size_t(TrnMaskBytes), 0);
        ReadPackBuffer(U.MaskPBO, U.MaskCopy.data(), size_t(TrnMaskBytes));
        if (ProcessBlockVegetation) ProcessBlockVegetation(B, U.MaskCopy);
    }
    B.State.fetch_and(~TBS_ReadBack);
    DetailBlock = nullptr;
    return true;
}
