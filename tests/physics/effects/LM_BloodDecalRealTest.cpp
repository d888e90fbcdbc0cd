// The blade decal on the real driver (under Xvfb, Mesa's software renderer): a weapon drawn with
// the decal programs and its slot's parameter into a frame buffer at 320 x 240 shows the blood
// reaching as far down the blade from its tip as its level says. Without a display the test skips.
#include "physics/effects/LM_Blood.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_HWPrograms.h"
#include "render/effects/LM_EffectPrograms.h"
#include "render/effects/LM_ParticleDraw.h"
#include "support/LM_RealGL.h"

namespace {

constexpr int32_t W = 320, H = 240;

class BloodDecalReal : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, 640, 480, 0x1 | CMW_Centre));
        ResetClientArrayCache();
        ResetFixedFunctionCache();
        ResetProgramCache();
        ASSERT_NO_FATAL_FAILURE(OpenColourTarget(W, H));
        // World units are pixels: x -160..160, y 0..240 (the weapon's own frame, blade up).
        GL.MatrixMode(GL_PROJECTION);
        GL.LoadIdentity();
        GL.Ortho(-W / 2, W / 2, 0, H, -1000, 1000);
        GL.MatrixMode(GL_MODELVIEW);
        ResetMatrixStack();
        GL.LoadIdentity();
    }
    void TearDown() override {
        if (Started && Tex) GL.DeleteTextures(1, &Tex);
        TRealGLTest::TearDown();
    }
    GLuint Tex = 0;
};

TEST_F(BloodDecalReal, MoreBloodReachesFurtherDownTheBlade) {
    // A two-texel decal: black below v = 0.5, red (blood) above; the edge shows the reach.
    const std::array<uint8_t, 8> Texels{0, 0, 0, 255, 255, 0, 0, 255};
    GL.GenTextures(1, &Tex);
    GL.BindTexture(GL_TEXTURE_2D, Tex);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, Texels.data());
    GLuint Vp = CreateVertexProgram(BloodDecalVP), Fp = CreateFragmentProgram(BloodDecalFP);
    ASSERT_NE(Vp, 0u);
    ASSERT_NE(Fp, 0u);
    BindVertexProgram(Vp);
    BindFragmentProgram(Fp);

    // The blade: x -20..20, y 0..200, its top at 120 as the weapon was registered.
    const std::array<float, 8> Blade{-20, 0, 20, 0, 20, 200, -20, 200};
    GL.EnableClientState(GL_VERTEX_ARRAY);
    GL.VertexPointer(2, GL_FLOAT, 0, Blade.data());

    TWeaponBlood Blood;
    const int Sword = 0;
    const int32_t Id = Blood.AddWeapon(&Sword, 120);
    std::vector<uint8_t> Px(size_t(W * H * 4));
    float Last = 1e9f;
    for (const float Level : {0.04f, 0.25f, 0.5f, 1.0f}) {
        SCOPED_TRACE(Level);
        Blood.AddWepBlood(Id, Level - Blood.BldWep[0].BldLvl);
        TA4f P{};
        ASSERT_TRUE(Blood.DecalParam(Id, P));
        GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 0, P.data());
        GL.ClearColor(0, 0, 1, 1);
        GL.Clear(GL_COLOR_BUFFER_BIT);
        GL.DrawArrays(GL_QUADS, 0, 4);
        GL.ReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, Px.data());
        // Up the blade's middle column: clean, then blood from the edge on, background past it.
        int32_t Edge = -1;
        for (int32_t Y = 0; Y < 200; ++Y) {
            const uint8_t* C = &Px[size_t((Y * W + W / 2) * 4)];
            ASSERT_EQ(C[2], 0) << "row " << Y << " is not on the blade";
            if (Edge < 0 && C[0] > 128) Edge = Y;
            if (Edge >= 0) {
                ASSERT_GT(C[0], 128) << "row " << Y << " is clean above the edge";
            }
        }
        EXPECT_EQ(Px[size_t((210 * W + W / 2) * 4 + 2)], 255);
        // v = 0.0125 y + w reaches 0.5 at y = (0.5 - w) / 0.0125.
        const float Expected = (0.5f - P[3]) / 0.0125f;
        EXPECT_NEAR(float(Edge), Expected, 1.5f);
        EXPECT_LT(float(Edge), Last);   // more blood reaches further toward the hilt
        Last = float(Edge);
    }
    GL.DisableClientState(GL_VERTEX_ARRAY);
    DeleteVertexProgram(Vp);
    DeleteFragmentProgram(Fp);
}

}  // namespace
