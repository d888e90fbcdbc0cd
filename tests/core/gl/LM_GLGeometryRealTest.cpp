// GL geometry on a real driver (under Xvfb, Mesa's software renderer): the same coloured mesh
// drawn from buffer objects and from client memory, with 1-, 2- and 4-byte indices, gives the same
// pixels; a GPU-side copy draws like its source. Without a display the tests skip.
#include "core/gl/LM_GLGeometry.h"

#include "support/LM_RealGL.h"
#include "core/gl/LM_GLContext.h"
#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "platform/LP_Messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Side of the square viewport in pixels, shared by the viewport, the read-back and the pixel
// counts; it fits inside the 64 by 64 window.
constexpr int32_t Size = 32;

class RealGeometryTest : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        // A skip in the base set-up only leaves that function, so this one must return as well
        // before it touches a window.
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, 64, 64, CMW_Centre));
        ASSERT_TRUE(GLContextState().GLCaps.HasVBO);
        // The caches describe state set in an earlier context. They are reset for the new one, or
        // a needed GL call could be left out as already done.
        ResetFixedFunctionCache();
        ResetTexUnitCache();
        // Drops the messages from opening the window, so that the tests' check for an empty list
        // concerns the geometry alone.
        Caught.clear();
        GL.Viewport(0, 0, Size, Size);
        GL.MatrixMode(GL_PROJECTION);
        // With both matrices at identity, vertex positions are view coordinates from -1 to 1
        // directly.
        GL.LoadIdentity();
        GL.MatrixMode(GL_MODELVIEW);
        GL.LoadIdentity();
        GL.Disable(GL_DEPTH_TEST);
        // Unlit, two-sided, drawn with the store's byte colours.
        Shader.ShadeParams = SP_TwoSided;
        Shader.ShdrVBFrmt = CA_Colours;
        Shader.EmisT = {1, 1, 1, 1};
        ApplyShader(Shader);
    }
    void TearDown() override {
        // A skipped test has no state to reset. Otherwise the caches are reset before the base
        // class tears down.
        if (Started) {
            ResetFixedFunctionCache();
            ResetTexUnitCache();
        }
        TRealGLTest::TearDown();
    }

    // A fan of four coloured triangles around the centre of the view, in the lower-left three
    // quarters only, so that the picture has edges and background.
    static void Build(TGLGeometry& G, GLenum Usage, int32_t IndexSize, bool IndexBuffer) {
        G.VBFormat = VF_Colour;
        G.AllocVertexMem(5, Usage);
        const float Pos[15] = {0, 0, 0, -0.9f, -0.9f, 0, 0.5f, -0.9f, 0, 0.5f, 0.5f, 0, -0.9f, 0.5f, 0};
        const uint8_t Col[20] = {255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
        std::memcpy(G.VrtxBase, Pos, sizeof Pos);
        std::memcpy(G.ColrBase, Col, sizeof Col);
        G.FinaliseVertexMem();
        // Room for 2 batches, 4 triangles and 12 indices, which is exactly what the loop below
        // adds: three triangles in the first batch and one in the second.
        G.AllocPrimitiveMem(2, 4, 12, IndexSize, IndexBuffer);
        const uint32_t Tris[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}};
        G.AddModePrimitives(GL_TRIANGLES, 3);
        for (int T = 0; T < 4; ++T) {
            if (T == 3) G.AddModePrimitives(GL_TRIANGLES, 1);   // a second batch
            uint8_t* P = static_cast<uint8_t*>(G.AddPrimitives(3));
            // Copies the low bytes of each 32-bit index, which relies on little-endian order: 4 is
            // stored as 04 00 00 00, so one, two or four bytes all read back as 4.
            for (int K = 0; K < 3; ++K) std::memcpy(P + K * IndexSize, &Tris[T][K], size_t(IndexSize));
        }
        G.FinalisePrimitiveMem();
    }
    static std::vector<uint8_t> Draw(TGLGeometry& G) {
        GL.ClearColor(0, 0, 0, 1);
        GL.Clear(GL_COLOR_BUFFER_BIT);
        G.Render();
        // A row is 32 * 4 = 128 bytes, a multiple of every pack alignment GL allows, so the driver
        // adds no padding.
        std::vector<uint8_t> Px(size_t(Size * Size * 4));
        GL.ReadPixels(0, 0, Size, Size, GL_RGBA, GL_UNSIGNED_BYTE, Px.data());
        return Px;
    }

    TShader Shader;
};

TEST_F(RealGeometryTest, BufferObjectsAndClientMemoryDrawTheSamePixels) {
    std::vector<uint8_t> Reference;
    for (int32_t IndexSize : {1, 2, 4})
        for (bool Buffers : {false, true}) {
            TGLGeometry G;
            Build(G, Buffers ? GLenum(GL_STATIC_DRAW_ARB) : 0u, IndexSize, Buffers);
            // Confirms that the intended storage was really used; otherwise two runs over the same
            // path would agree and prove nothing.
            ASSERT_EQ(G.VBOName != 0, Buffers);
            ASSERT_EQ(G.PrimList->IndexBuffer != 0, Buffers);
            const std::vector<uint8_t> Px = Draw(G);
            // The first pass, 1-byte indices from client memory, becomes the reference. It is
            // checked for plausibility, since identical blank pictures would also compare equal.
            if (Reference.empty()) {
                Reference = Px;
                int Lit = 0, Red = 0;
                for (size_t I = 0; I < Px.size(); I += 4) {
                    Lit += Px[I] + Px[I + 1] + Px[I + 2] > 0;
                    Red += Px[I] > 200 && Px[I + 1] < 100 && Px[I + 2] < 100;
                }
                // The mesh spans 1.4 of the view's 2 units each way, about 22.4 pixels, so near
                // 500 of 1024 are lit, well above the limit of 341.
                EXPECT_GT(Lit, Size * Size / 3) << "the mesh covers a good part of the view";
                EXPECT_LT(Lit, Size * Size) << "and leaves background";
                EXPECT_GT(Red, 0) << "the colour array reached the driver";
            } else {
                EXPECT_EQ(Px, Reference) << "index size " << IndexSize << (Buffers ? ", buffers" : ", client memory");
            }
        }
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    // The message is evaluated only on failure, when Caught has at least one entry to index.
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
}

TEST_F(RealGeometryTest, ACopyDrawsLikeItsSourceOnEveryPath) {
    ASSERT_TRUE(GLContextState().GLCaps.HasCopyBuffer);
    TGLGeometry Source;
    Build(Source, GL_STATIC_DRAW_ARB, 2, true);
    const std::vector<uint8_t> Want = Draw(Source);
    // One copy goes into another buffer object and one into client memory, both from a source held
    // in buffers.
    for (GLenum Usage : {GLenum(GL_DYNAMIC_DRAW_ARB), GLenum(0)}) {
        TGLGeometry Copy;
        Source.CopyTo(Copy, Usage);
        EXPECT_EQ(Copy.VBOName != 0, Usage != 0);
        EXPECT_EQ(Draw(Copy), Want) << "usage " << Usage;
    }
    // Switching the flag off makes CopyTo take its other path on the same driver, so the two can
    // be compared with one expected picture.
    GLContextState().GLCaps.HasCopyBuffer = false;   // through a read-back instead
    TGLGeometry Copy;
    Source.CopyTo(Copy, GL_DYNAMIC_DRAW_ARB);
    EXPECT_EQ(Draw(Copy), Want) << "copied through memory";
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
}

}  // namespace
