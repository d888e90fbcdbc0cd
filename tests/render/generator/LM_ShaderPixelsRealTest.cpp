// Generated programs drawing on the real driver (under Xvfb, Mesa's software renderer), compared
// with a CPU evaluation of the same terms within 2/255: ambient and diffuse under a diffuse map,
// a normal-mapped surface lit at 60 degrees in the three-channel and two-channel formats, and the
// alpha modes. A quad fills a 64 x 64 colour target; matrices are identity, so the quad's object
// space is its world space. Without a display the tests skip.
#include "render/binder/LM_ShaderPrograms2.h"

#include "support/LM_ProgramGate.h"
#include "support/LM_RealGL.h"
#include "render/support/LM_ReadBackTarget.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "platform/LP_GLContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

// Fixed-function light state the programs read, which the engine's entry table does not carry.
constexpr GLenum LightModelAmbient = 0x0B53, Light0 = 0x4000, Front = 0x0404;
using TLightfv = void (*)(GLenum, GLenum, const GLfloat*);
using TLightModelfv = void (*)(GLenum, const GLfloat*);
using TColor4f = void (*)(GLfloat, GLfloat, GLfloat, GLfloat);

using TRGBA = std::array<float, 4>;

// Pixel positions depend on this value. Read takes its quadrant centres from it, pixels 16 and 48,
// and the specular test divides by a literal 32, which is half of it, so a change here must be
// matched there.
constexpr int32_t Size = 64;

// Fixture whose tests share one pattern: change the parameter fields if needed, call SetMap when a
// map is read, call Draw, then compare Read or ReadPixel with colours worked out from the same
// fields. Because the fields feed both the GL state and the expected value, a test may overwrite
// one before Draw without touching anything else.
class PixelTest : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        // A skip inside the base SetUp only returns from that function, so without this check the
        // code below would go on to make GL calls.
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, Size, Size, CMW_Centre));
        ASSERT_TRUE(GLContextState().GLCaps.HasVertexProgram && GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasFBO);
        Lightfv = reinterpret_cast<TLightfv>(PlatGLGetProcAddress("glLightfv"));
        LightModelfv = reinterpret_cast<TLightModelfv>(PlatGLGetProcAddress("glLightModelfv"));
        Color4f = reinterpret_cast<TColor4f>(PlatGLGetProcAddress("glColor4f"));
        // Draw calls all three pointers unconditionally, so a missing entry point has to stop the
        // test here.
        ASSERT_TRUE(Lightfv && LightModelfv && Color4f);
        ResetProgramCache();
        ResetFixedFunctionCache();
        ResetTexUnitCache();
        ResetClientArrayCache();
        InitialiseShadePrgBuilder();
        // An RGBA target, so that the alpha the program writes can be read back.
        ASSERT_TRUE(Colour.Make(Size));
        // With both matrices identity, the corners at -1 and 1 land on the edges of clip space and
        // the quad covers the whole target.
        GL.MatrixMode(GL_PROJECTION);
        GL.LoadIdentity();
        GL.MatrixMode(GL_MODELVIEW);
        GL.LoadIdentity();
        // Each Draw puts the quad at the same depth and clears colour only, so the result must not
        // depend on a depth comparison with an earlier quad.
        GL.Disable(GL_DEPTH_TEST);
        // Draw expects this list to be empty, so whatever was recorded during set-up is dropped
        // first.
        Caught.clear();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after SetUp skipped or failed, hence the guard around the
        // GL calls.
        if (Started) {
            Colour.Release();
            // Map is still 0 in a test that never called SetMap; GL silently ignores the name 0.
            GL.DeleteTextures(1, &Map);
            FinaliseShadePrgBuilder();
            ResetFixedFunctionCache();
            ResetTexUnitCache();
            ResetClientArrayCache();
        }
        TRealGLTest::TearDown();
    }

    // A 2 x 2 map on unit 0 with nearest filtering; texel (i, j) covers quadrant (i, j) of the quad.
    void SetMap(const std::array<std::array<uint8_t, 4>, 4>& Texels) {
        // The texture name is created on first use and then kept, so a later call in the same test
        // replaces the image of the same texture.
        if (!Map) GL.GenTextures(1, &Map);
        GL.ActiveTexture(GL_TEXTURE0);
        GL.BindTexture(GL_TEXTURE_2D, Map);
        // The default minifying filter expects mipmaps, and with level 0 alone the texture would
        // be incomplete. Nearest filtering also gives every pixel of a quadrant exactly one
        // texel's value to compare with.
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        GL.TexParameteri(GL_TEXTURE_2D, 0x2800 /* GL_TEXTURE_MAG_FILTER */, GL_NEAREST);
        GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, Texels.data());
    }

    // Generates S's programs (both through the gate), sets the parameters and draws the quad.
    void Draw(const TProgramSelect& S) {
        TShadePrgBuilder& B = *ShadePrgBuilder;
        // One Select serves both programs, vertex first. Text() gives the program generated last,
        // so each gate call has to come before the next generation.
        B.Select(S);
        ASSERT_TRUE(B.GenerateVertexProgram(Vp)) << B.FailReason();
        EXPECT_EQ(ProgramGate(GL_VERTEX_PROGRAM_ARB, B.Text()), "");
        ASSERT_TRUE(B.GenerateFragmentProgram(Fp)) << B.FailReason();
        EXPECT_EQ(ProgramGate(GL_FRAGMENT_PROGRAM_ARB, B.Text()), "");

        // The first three rows of an identity object-to-world matrix, loaded into env 13 to 15 for
        // both program types.
        const float Rows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
        for (int32_t R = 0; R < 3; ++R) {
            GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, GLuint(13 + R), Rows[R]);
            GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, GLuint(13 + R), Rows[R]);
        }
        GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 3, Eye.data());
        GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 9, FresnelParams.data());
        GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 5, AmbientColour.data());
        GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 16, LightDir.data());
        const float Slot0[4] = {0, 0, 1, 0};
        GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, Slot0);
        // The programs read this as built-in state, such as state.lightmodel.ambient and
        // state.lightprod[0].diffuse. The latter is GL's product of light and material colour, so
        // both factors must be set before drawing.
        LightModelfv(LightModelAmbient, Ambient.data());
        Lightfv(Light0, GL_DIFFUSE, LightDiffuse.data());
        GL.Materialfv(Front, GL_DIFFUSE, MatDiffuse.data());
        GL.Materialfv(Front, GL_SPECULAR, MatSpecular.data());
        GL.Materialf(Front, GL_SHININESS, Shine);
        Lightfv(Light0, GL_SPECULAR, LightSpecular.data());
        // White vertex colour, since the expected values contain no vertex colour factor.
        Color4f(1, 1, 1, 1);

        // Clearing alpha to 0 as well means a pixel the quad missed cannot pass on the colour left
        // by the previous case.
        GL.ClearColor(0, 0, 0, 0);
        GL.Clear(GL_COLOR_BUFFER_BIT);
        // Corners run counter-clockwise from the lower left, and the texture coordinates below
        // follow the same order, so s grows with x and t with y.
        static const float Pos[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
        static const float Nrm[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        static const float Tex[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        // The tangent is +x at each corner and the normal +z, so tangent space lines up with
        // object space. That is why the normal map test can dot a decoded normal directly with
        // LightDir.
        static const float Tangent[16] = {1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1};
        static const uint16_t Idx[6] = {0, 1, 2, 0, 2, 3};
        GL.EnableClientState(GL_VERTEX_ARRAY);
        GL.VertexPointer(3, GL_FLOAT, 0, Pos);
        GL.EnableClientState(GL_NORMAL_ARRAY);
        GL.NormalPointer(GL_FLOAT, 0, Nrm);
        GL.ClientActiveTexture(GL_TEXTURE0);
        GL.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        GL.TexCoordPointer(2, GL_FLOAT, 0, Tex);
        GL.EnableVertexAttribArrayARB(6);
        GL.VertexAttribPointerARB(6, 4, GL_FLOAT, 0, 0, Tangent);
        BindVertexProgram(Vp);
        BindFragmentProgram(Fp);
        GL.DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, Idx);
        // Programs and arrays are switched off again so that the next Draw in a loop starts from
        // the same state. The texture coordinate array is disabled on client unit 0, still
        // selected from above.
        BindVertexProgram(0);
        BindFragmentProgram(0);
        GL.DisableVertexAttribArrayARB(6);
        GL.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        GL.DisableClientState(GL_NORMAL_ARRAY);
        GL.DisableClientState(GL_VERTEX_ARRAY);
        // GL keeps an error until it is asked for, so this also reports one raised by the SetMap
        // call before the draw.
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        // The streamed message is evaluated only when the expectation fails, so element 0 is not
        // touched while the list is empty.
        EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
    }

    // The pixel at the centre of quadrant (I, J), 0-1.
    TRGBA Read(int32_t I, int32_t J) { return ReadPixel(Size / 4 + I * Size / 2, Size / 4 + J * Size / 2); }
    // Takes target pixels rather than quadrants; Read turns quadrant (1, 0) into pixel (48, 16)
    // before calling it.
    static TRGBA ReadPixel(int32_t X, int32_t Y) { return TReadBackTarget::Read(X, Y); }

    // The wanted value is clamped because the target stores 0 to 1, so a sum above 1 reads back as
    // 1.
    void ExpectNear(const TRGBA& Got, const TRGBA& Want, const char* What, int32_t Channels = 4) {
        for (int32_t C = 0; C < Channels; ++C)
            EXPECT_NEAR(Got[size_t(C)], std::clamp(Want[size_t(C)], 0.0f, 1.0f), 2.0f / 255.0f)
                << What << " channel " << C;
    }

    TLightfv Lightfv = nullptr;
    TLightModelfv LightModelfv = nullptr;
    TColor4f Color4f = nullptr;
    TReadBackTarget Colour;
    GLuint Map = 0, Vp = 0, Fp = 0;

    TRGBA AmbientColour{0.5f, 0.4f, 0.3f, 1.0f};   // the shader's ambient colour (program.env[5])
    TRGBA Ambient{0.2f, 0.25f, 0.3f, 1.0f};        // the light model's ambient
    TRGBA LightDiffuse{0.8f, 0.6f, 0.4f, 1.0f};
    // The fourth value, 0.6, is the alpha every test expects, alone or multiplied by the opacity.
    TRGBA MatDiffuse{0.9f, 0.8f, 0.7f, 0.6f};
    // The light 60 degrees off the surface normal (0, 0, 1), surface to light.
    TRGBA LightDir{0.8660254f, 0.0f, 0.5f, 0.0f};
    TRGBA Eye{0, 0, -5, 0};                        // in the quad's space (program.env[3])
    TRGBA MatSpecular{0.7f, 0.7f, 0.7f, 1.0f};
    TRGBA LightSpecular{1.0f, 0.9f, 0.8f, 1.0f};
    float Shine = 8.0f;
    TRGBA FresnelParams{0.5f, 0.25f, 0.0f, 2.0f};  // scale, offset, -, exponent (program.env[9])
};

// One light in slot 0 with its flags left at their defaults. The default state has no tangents, so
// a normal-mapped case must pass its own ShdState.
TProgramSelect OneSun(uint32_t MatParam, uint32_t ShdParam = 0, uint32_t ShdState = SS_ObjectSpace | SS_NormaliseView) {
    TProgramSelect S;
    S.MatParam = MatParam;
    S.ShdParam = ShdParam;
    S.ShdState = ShdState;
    S.Lights = 1;
    return S;
}

// Texel (I, J) is entry J * 2 + I. The four alphas differ, so the opacity cases expect a different
// result in each quadrant.
const std::array<std::array<uint8_t, 4>, 4> Checker = {{{200, 150, 100, 128}, {50, 100, 150, 255}, {255, 255, 255, 64},
                                                        {0, 128, 255, 192}}};

TEST_F(PixelTest, AmbientAndDiffuseUnderADiffuseMap) {
    SetMap(Checker);
    Draw(OneSun(MP_Ambient | MP_Diffuse | MP_DiffuseMap));
    // map x (ambient colour x light-model ambient x (0.5 N.y + 1.125) + light x material x N.L)
    const float NL = 0.5f, Hemisphere = 1.125f;
    for (int32_t J = 0; J < 2; ++J)
        for (int32_t I = 0; I < 2; ++I) {
            // For red in quadrant (0, 0), ambient gives 0.5 x 0.2 x 1.125 = 0.1125 and diffuse 0.8
            // x 0.9 x 0.5 = 0.36; their sum times 200/255 is about 0.371.
            const auto& T = Checker[size_t(J * 2 + I)];
            TRGBA Want{};
            for (size_t C = 0; C < 3; ++C)
                Want[C] = T[C] / 255.0f * (AmbientColour[C] * Ambient[C] * Hemisphere + LightDiffuse[C] * MatDiffuse[C] * NL);
            // The map's alpha plays no part without an opacity map, so all quadrants expect the
            // material's 0.6.
            Want[3] = MatDiffuse[3];
            ExpectNear(Read(I, J), Want, "ambient and diffuse");
        }
}

TEST_F(PixelTest, NormalMappedSurfaceLitAtSixtyDegrees) {
    // A tangent-space normal tilted 30 degrees towards the light: N.L = cos 30 instead of cos 60.
    const struct {
        const char* Name;
        // Passed as ShdParam, and also selects the matching decoding on the CPU side below.
        uint32_t Format;
        std::array<uint8_t, 4> Texel;
    } Cases[] = {
        {"three channels, tilted", 0x10000, {191, 128, 238, 255}},
        {"three channels, flat", 0x10000, {128, 128, 255, 255}},
        {"two channels in alpha and green, flat", 0x20000, {0, 128, 0, 128}},
        {"two channels in red and green, tilted", 0x30000, {191, 128, 0, 255}},
    };
    for (const auto& C : Cases) {
        // All four texels are equal, so the one quadrant read back stands for the whole quad.
        SetMap({C.Texel, C.Texel, C.Texel, C.Texel});
        Draw(OneSun(MP_Diffuse | MP_NormalMap, C.Format, SS_ObjectSpace | SS_Tangents | SS_NormaliseView | SS_Renormalise));
        // The CPU side decodes the same texel the same way.
        float N[3];
        const auto& T = C.Texel;
        // Maps a byte to -1 to 1. 191 gives about 0.498 and 238 about 0.867, the sine and cosine
        // of 30 degrees; 128 gives 0.004 rather than 0, which the 0.01 tolerance below absorbs.
        auto Unit = [](uint8_t V) { return V / 255.0f * 2.0f - 1.0f; };
        if (C.Format == 0x20000) {
            N[0] = Unit(T[3]);
            N[1] = Unit(T[1]);
            // Rebuilds z from the unit length. The min keeps the root's argument from going
            // negative when x and y alone exceed length 1.
            N[2] = std::sqrt(1.0f - std::min(1.0f, N[0] * N[0] + N[1] * N[1]));
        } else if (C.Format == 0x30000) {
            N[0] = Unit(T[0]);
            N[1] = Unit(T[1]);
            // Blue enters the sum as 0 to 1, without the expansion used for x and y. With this
            // texel's 0 it adds nothing, whereas expanded it would be -1 and force z to 0.
            const float Z = T[2] / 255.0f;
            N[2] = std::sqrt(1.0f - std::min(1.0f, N[0] * N[0] + N[1] * N[1] + Z * Z));
        } else {
            for (int32_t I = 0; I < 3; ++I) N[I] = Unit(T[size_t(I)]);
        }
        const float Len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
        const float NL = std::max(0.0f, (N[0] * LightDir[0] + N[1] * LightDir[1] + N[2] * LightDir[2]) / Len);
        TRGBA Want{};
        for (size_t I = 0; I < 3; ++I) Want[I] = LightDiffuse[I] * MatDiffuse[I] * NL;
        Want[3] = MatDiffuse[3];
        ExpectNear(Read(1, 1), Want, C.Name);
        // Red 191 marks the two tilted texels. These checks test the CPU arithmetic itself, so a
        // decoding mistake shared with the program would still show.
        if (T[0] == 191) {
            EXPECT_NEAR(NL, 0.866f, 0.01f) << C.Name << ": the tilt turns the surface to the light";
        } else {
            EXPECT_NEAR(NL, 0.5f, 0.01f) << C.Name << ": flat is the geometric normal";
        }
    }
}

TEST_F(PixelTest, AlphaModes) {
    SetMap(Checker);
    const struct {
        const char* Name;
        uint32_t MatParam, AlphaMode;
        // Whether the texel's alpha is expected in the result. The first case sets the opacity bit
        // but expects no effect, because its alpha mode is 0.
        bool ByTexel;
    } Cases[] = {
        {"no alpha mode", MP_Ambient | MP_DiffuseMap | MP_OpacityMap, 0, false},
        {"material alpha", MP_Ambient | MP_DiffuseMap, 0x1000, false},
        {"material alpha times opacity", MP_Ambient | MP_DiffuseMap | MP_OpacityMap, 0x1000, true},
        {"blended with opacity", MP_Ambient | MP_DiffuseMap | MP_OpacityMap, 0x3000, true},
        {"opacity map alone", MP_Ambient | MP_OpacityMap, 0x1000, true},
    };
    // The map set before the loop serves all cases, since Draw leaves it bound.
    for (const auto& C : Cases) {
        Draw(OneSun(C.MatParam, C.AlphaMode));
        for (int32_t J = 0; J < 2; ++J)
            for (int32_t I = 0; I < 2; ++I) {
                const auto& T = Checker[size_t(J * 2 + I)];
                // Colour and opacity come from the same texel, as there is a single map on unit 0.
                const float Opacity = C.ByTexel ? T[3] / 255.0f : 1.0f;
                TRGBA Want{};
                for (size_t K = 0; K < 3; ++K) {
                    const float Map = (C.MatParam & MP_DiffuseMap) ? T[K] / 255.0f : Opacity;
                    // There is no hemisphere factor of 1.125 here, unlike in the ambient and
                    // diffuse test: these cases have no diffuse term. Opacity scales the colour
                    // only when it is the sole map; under a diffuse map it reaches alpha alone.
                    Want[K] = AmbientColour[K] * Ambient[K] * Map;
                }
                // In quadrant (0, 1) a texel alpha of 64 gives 0.6 x 64/255, about 0.15. Draw
                // enables no blending, so this is the program's own output.
                Want[3] = MatDiffuse[3] * Opacity;
                ExpectNear(Read(I, J), Want, C.Name);
            }
    }
}

TEST_F(PixelTest, PhongSpecularWithAndWithoutFresnel) {
    Eye = {0, 0, 5, 0};   // in front of the quad
    // Unit vector along (0.3, 0, 1), about 17 degrees off the normal.
    const float L[3] = {0.2873479f, 0.0f, 0.9578263f};
    LightDir = {L[0], L[1], L[2], 0};
    // Seen nearly straight on, the Fresnel factor is its offset (a quarter).
    for (const bool WithFresnel : {false, true}) {
        Draw(OneSun(MP_Specular | (WithFresnel ? MP_Fresnel : 0u)));
        int32_t Bright = 0;
        for (const int32_t X : {4, 20, 36, 52, 60}) {
            const int32_t Y = 36;
            // The surface point under the pixel centre, the view from the eye, its mirror image.
            const float P[3] = {(X + 0.5f) / 32.0f - 1.0f, (Y + 0.5f) / 32.0f - 1.0f, 0.0f};
            // Points from the eye to the surface, so mirroring it at the surface gives a vector
            // that can be compared with the surface-to-light direction.
            float V[3] = {P[0] - Eye[0], P[1] - Eye[1], P[2] - Eye[2]};
            const float VL = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
            for (float& C : V) C /= VL;
            const float R[3] = {V[0], V[1], -V[2]};   // V - 2 (V.N) N with N = z
            // The max keeps a negative base out of pow. Along this row S rises from about 0.41 at
            // X = 4 to about 0.94 at X = 60.
            const float S = std::pow(std::max(0.0f, R[0] * L[0] + R[1] * L[1] + R[2] * L[2]), Shine);
            // Stays 1 without Fresnel. Otherwise V[2] is close to -1, so 1 + 2 V[2] clamps to 0
            // and the factor is 0 x 0.5 + 0.25.
            float F = 1.0f;
            if (WithFresnel)
                F = std::pow(std::clamp(1.0f + 2.0f * V[2], 0.0f, 1.0f), FresnelParams[3]) * FresnelParams[0] + FresnelParams[1];
            TRGBA Want{};
            for (size_t C = 0; C < 3; ++C) Want[C] = LightSpecular[C] * MatSpecular[C] * S * F;
            Want[3] = MatDiffuse[3];
            ExpectNear(ReadPixel(X, Y), Want, WithFresnel ? "specular with Fresnel" : "specular");
            // Counts from the CPU value, so the check after the loop shows that the comparison did
            // not run on nearly black samples alone.
            Bright += S > 0.5f;
        }
        EXPECT_GE(Bright, 1) << "the samples cross the highlight";
    }
}

}  // namespace
