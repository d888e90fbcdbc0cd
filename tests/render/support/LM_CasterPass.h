// What the tests of the maps drawn from above or from a light share: flat horizontal quads drawn
// straight from client memory as casters, a fixture with a small window whose screen buffer is the
// current frame buffer and whose state caches start clean, and the read-back of a depth texture.
#pragma once

#include "support/LM_RealGL.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/window/LM_OS_Functions.h"

#include <gtest/gtest.h>

#include <vector>

// A horizontal quad over x in X0..X1 and z in Z0..Z1 at height Y.
struct TFlatQuad {
    float X0, Z0, X1, Z1, Y;
};

inline void DrawFlatQuads(const std::vector<TFlatQuad>& Quads) {
    std::vector<float> V;
    for (const TFlatQuad& Q : Quads) {
        const float Corner[4][2] = {{Q.X0, Q.Z0}, {Q.X1, Q.Z0}, {Q.X1, Q.Z1}, {Q.X0, Q.Z1}};
        for (const auto& C : Corner) V.insert(V.end(), {C[0], Q.Y, C[1]});
    }
    GL.EnableClientState(GL_VERTEX_ARRAY);
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    SetClientArrays(0);
    GL.VertexPointer(3, GL_FLOAT, 0, V.data());
    GL.DrawArrays(GL_QUADS, 0, GLsizei(V.size() / 3));
}

// Level 0 of the 2D depth texture Tex, W x H, as floats in 0..1 (rows from t = 0 up).
inline std::vector<float> ReadDepthTexture(GLuint Tex, int32_t W, int32_t H) {
    std::vector<float> Depth(size_t(W) * size_t(H), -1.0f);
    BindGLTex2D(0, Tex, 0);
    GL.GetTexImage(GL_TEXTURE_2D, 0, 0x1902 /*GL_DEPTH_COMPONENT*/, GL_FLOAT, Depth.data());
    return Depth;
}

// A 64 x 64 window; its screen buffer current and bound; the program, fixed-function, texture
// unit, client array and matrix caches reset before and after each test.
class TCasterPassTest : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, 64, 64, CMW_Centre));
        ResetCaches();
        ResetMatrixStack();
        ScreenFrameBuffer.SetSize(64, 64);
        FrameBufferState().CurrentFrameBuffer = &ScreenFrameBuffer;
        ScreenFrameBuffer.Bind();
    }
    void TearDown() override {
        if (Started) ResetCaches();
        TRealGLTest::TearDown();
    }
    static void ResetCaches() {
        ResetProgramCache();
        ResetFixedFunctionCache();
        ResetTexUnitCache();
        ResetClientArrayCache();
    }
};
