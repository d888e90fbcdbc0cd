// Bloom on the real driver (under Xvfb, Mesa's software renderer): every blur and effect program it
// can generate passes the driver's check, and the whole chain (reduce, blur twice, apply) draws into
// the window, read back: strength 0 shows the image as it is but for the exposure curve, sharpening
// keeps flat areas, a bright square blooms into its dark surroundings with strength, a flat field is
// lightened by the gain of both blur passes, and a blur-in starts black. The kernel, radius and
// blur-in arithmetic are checked without a driver. Without a display the GL tests skip.
#include "render/effects/LM_Bloom.h"

#include "support/LM_ProgramGate.h"
#include "support/LM_RealGL.h"
#include "support/LM_ScopedOverride.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "render/effects/LM_PostEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

// -- Arithmetic ------------------------------------------------------------------------------------

TEST(BloomKernel, WeightsFallOffAndSumToTheGain) {
    for (const bool Linear : {true, false})
        for (int32_t R = 1; R <= MaxBloomRadius; ++R) {
            SCOPED_TRACE(testing::Message() << "radius " << R << (Linear ? " linear" : ""));
            const std::vector<float> W = BloomBlurWeights(R, Linear);
            ASSERT_EQ(W.size(), size_t(R) + 1);
            double Sum = W[0];
            for (size_t I = 1; I < W.size(); ++I) {
                Sum += 2.0 * W[I];
                EXPECT_LT(W[I], W[I - 1]);
            }
            EXPECT_EQ(W.back(), 0.0f) << "the outermost tap has no weight";
            EXPECT_NEAR(Sum, Linear ? 1.2 : 1.5, 1e-5);
        }
    // The radius 2 kernel spelled out: (1, 1/2, 0) over 2, times 1.5; squared, (1, 1/4, 0) over 1.5, times 1.2.
    EXPECT_NEAR(BloomBlurWeights(2, false)[1], 0.375f, 1e-6);
    EXPECT_NEAR(BloomBlurWeights(2, true)[0], 0.8f, 1e-6);
}

TEST(BloomKernel, RadiiBelowOneOrBeyondTheLocalsAreClamped) {
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float In;
        int32_t Out;
    } Cases[] = {{0, 1}, {0.4f, 1}, {-3, 1}, {NaN, 1}, {1.5f, 2}, {6.49f, 6}, {24, 24}, {25, 24}, {1e9f, 24}};
    for (const auto& C : Cases) EXPECT_EQ(ClampBloomRadius(C.In), C.Out) << C.In;
    // The weights never divide by zero, whatever radius reaches them.
    for (const int32_t R : {0, -5}) {
        const std::vector<float> W = BloomBlurWeights(R, true);
        ASSERT_EQ(W.size(), 2u);
        EXPECT_TRUE(std::isfinite(W[0]));
        EXPECT_NEAR(W[0], 1.2f, 1e-6);
    }
}

TEST(BloomTexts, SmallestBlurAndFilterThresholdAreAsWritten) {
    EXPECT_EQ(BloomBlurProgramText(1, false),
              "!!ARBfp1.0\nOPTION ARB_precision_hint_nicest;\nTEMP r0, r1;\n"
              "PARAM c0 = {1.500000, 0.000000, 0, 0};\n"
              "TEX r1, fragment.texcoord[0], texture[0], 2D;\nMUL r1, r1, c0.x;\n"
              "ADD r0, fragment.texcoord[0], -program.local[0];\nTEX r0, r0, texture[0], 2D;\nMAD r1, r0, c0.y, r1;\n"
              "ADD r0, fragment.texcoord[0], program.local[0];\nTEX r0, r0, texture[0], 2D;\n"
              "MAD result.color, r0, c0.y, r1;\nEND");
    // Weight 5 sits in the second constant's y.
    EXPECT_NE(BloomBlurProgramText(6, true).find("MAD r1, r0, c1.y, r1;"), std::string::npos);

    TBloomLook Plain, Faint;
    Faint.ColFilter = {1, 0, 0, 0.005f};   // an amount of 0.005 is no filter
    EXPECT_EQ(BloomEffectProgramText(Plain), BloomEffectProgramText(Faint));
    Faint.ColFilter[3] = 0.02f;
    EXPECT_NE(BloomEffectProgramText(Plain), BloomEffectProgramText(Faint));
    Plain.Strength = 0;
    EXPECT_NE(BloomEffectProgramText(Plain).find("PARAM c0 = {1.0,0.5,0.0000,0.5};"), std::string::npos);
    Plain.Strength = -1.25f;
    EXPECT_NE(BloomEffectProgramText(Plain).find("PARAM c0 = {1.0,0.5,-2.5000,0.5};"), std::string::npos);
    Plain.Strength = std::numeric_limits<float>::infinity();
    EXPECT_NE(BloomEffectProgramText(Plain).find("PARAM c0 = {1.0,0.5,0.0000,0.5};"), std::string::npos);
}

TEST(BloomBlurIn, ColourRisesImageSlowlyAndBloomFast) {
    const struct {
        int32_t Ms;
        TA4b Colour;
        bool Done;
    } Cases[] = {
        {0, {0, 0, 255, 64}, false},      {2500, {0, 64, 255, 64}, false}, {4500, {89, 207, 255, 64}, false},
        {5000, {255, 255, 255, 64}, false}, {5001, {255, 255, 255, 64}, true}, {-20, {0, 0, 255, 64}, false},
    };
    for (const auto& C : Cases) {
        bool Done = !C.Done;
        EXPECT_EQ(BlurInColour(C.Ms, Done), C.Colour) << C.Ms;
        EXPECT_EQ(Done, C.Done) << C.Ms;
    }
}

// -- On the driver ---------------------------------------------------------------------------------

constexpr int32_t Size = 64;
using TPixel = std::array<int32_t, 3>;

class BloomTest : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, Size, Size, CMW_Centre));
        ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasFBO);
        ResetProgramCache();
        ResetFixedFunctionCache();
        ResetTexUnitCache();
        ResetClientArrayCache();
        ResetMatrixStack();
        ScreenFrameBuffer.SetSize(Size, Size);
        FrameBufferState().CurrentFrameBuffer = &ScreenFrameBuffer;
        ScreenFrameBuffer.Bind();
        Caught.clear();
    }
    void TearDown() override {
        if (Started) {
            Bloom.reset();
            if (Image) GL.DeleteTextures(1, &Image);
            ResetProgramCache();
            ResetFixedFunctionCache();
            ResetTexUnitCache();
            ResetClientArrayCache();
        }
        TRealGLTest::TearDown();
    }

    // The image: a texture exactly Size x Size, texel (x, y) from Pixel, stored as Internal (sRGB
    // storage hands the effect the bytes decoded, as the view's copy for an encoding frame does).
    void MakeImage(const std::function<TPixel(int32_t, int32_t)>& Pixel, GLint Internal = GL_RGB8) {
        std::vector<uint8_t> Data;
        Data.reserve(Size * Size * 3);
        for (int32_t Y = 0; Y < Size; ++Y)
            for (int32_t X = 0; X < Size; ++X)
                for (const int32_t C : Pixel(X, Y)) Data.push_back(uint8_t(C));
        if (!Image) GL.GenTextures(1, &Image);
        GL.BindTexture(GL_TEXTURE_2D, Image);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        GL.TexImage2D(GL_TEXTURE_2D, 0, Internal, Size, Size, 0, GL_RGB, GL_UNSIGNED_BYTE, Data.data());
        ResetTexUnitCache();   // bound behind the cache
    }

    void NewBloom(bool Linear, float Radius) {
        Bloom.reset();
        IniState().LinearRGB = Linear;
        Bloom = std::make_unique<TBloomEffect>(Radius);
        ASSERT_NE(Bloom->FilterFP, 0u);
        ASSERT_NE(Bloom->EffectFP, 0u);
    }

    // The production sequence of the view for one frame, drawn over the whole window (y down, as
    // the GUI's projection), then the window read back. EncodeWrites: the effect drawn with sRGB
    // writes on, as the view draws it over an encoding frame.
    void Frame(bool EncodeWrites = false) {
        Bloom->SetImageSize(Size, Size);
        Bloom->SetImage(Image, Size, Size);
        GL.MatrixMode(GL_PROJECTION);
        GL.LoadIdentity();
        GL.Ortho(0, Size, Size, 0, -1, 1);
        GL.MatrixMode(GL_MODELVIEW);
        GL.LoadIdentity();
        GL.Disable(GL_DEPTH_TEST);
        GL.ClearColor(0.5f, 0.5f, 0.5f, 1);
        GL.Clear(GL_COLOR_BUFFER_BIT);
        if (EncodeWrites) GL.Enable(GL_FRAMEBUFFER_SRGB_);
        Bloom->Apply(0, 0, Size, Size);
        if (EncodeWrites) GL.Disable(GL_FRAMEBUFFER_SRGB_);
        GL.Finish();
        Shot.assign(Size * Size * 4, 0);
        GL.ReadBuffer(GL_BACK);
        GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
        GL.ReadPixels(0, 0, Size, Size, GL_RGBA, GL_UNSIGNED_BYTE, Shot.data());
        EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
    }
    // Window pixel (X, Y), Y from the bottom, as GL counts.
    TPixel At(int32_t X, int32_t Y) const {
        const uint8_t* P = &Shot[size_t(Y * Size + X) * 4];
        return {P[0], P[1], P[2]};
    }

    std::unique_ptr<TBloomEffect> Bloom;
    GLuint Image = 0;
    std::vector<uint8_t> Shot;
    TScopedOverride<bool> LinearRGB{IniState().LinearRGB};   // given back after each test
};

TEST_F(BloomTest, EveryBlurAndEffectVariantCompiles) {
    int32_t Checked = 0;
    for (const bool Linear : {true, false}) {
        for (int32_t R = MinBloomRadius; R <= MaxBloomRadius; ++R, ++Checked)
            EXPECT_EQ(ProgramGate(GL_FRAGMENT_PROGRAM_ARB, BloomBlurProgramText(R, Linear)), "") << R;
        for (const float Strength : {0.0f, 1.0f, 2.5f})
            for (const float Filter : {0.0f, 0.6f})
                for (const bool Exp : {false, true})
                    for (const bool Sharpen : {false, true}) {
                        TBloomLook L;
                        L.Strength = Strength;
                        L.ColFilter = {0.9f, 0.7f, 0.4f, Filter};
                        L.ExpEffect = Exp;
                        L.Sharpen = Sharpen;
                        L.LinearRGB = Linear;
                        EXPECT_EQ(ProgramGate(GL_FRAGMENT_PROGRAM_ARB, BloomEffectProgramText(L)), "");
                        ++Checked;
                    }
    }
    EXPECT_EQ(Checked, 2 * 24 + 2 * 24);
    // The effect makes its own through the engine's program calls, and rebuilds them on changes.
    NewBloom(true, 3);
    Bloom->Sharpen = true;
    Bloom->SetStrength(2);
    Bloom->SetRadius(0.2f);
    EXPECT_EQ(Bloom->Radius, 1);
    EXPECT_NE(Bloom->FilterFP, 0u);
    EXPECT_NE(Bloom->EffectFP, 0u);
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

// Left half a gradient, right half a flat colour.
TPixel TestImage(int32_t X, int32_t Y) {
    if (X < Size / 2) return {X * 8, Y * 4, 200 - 3 * Y};
    return {150, 80, 30};
}

TEST_F(BloomTest, StrengthZeroShowsTheImageButForExposure) {
    MakeImage(TestImage);
    const struct {
        bool Linear, Exp, Sharpen;
    } Cases[] = {{true, false, false}, {false, false, false}, {true, true, false}, {false, true, false},
                 {true, false, true}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(testing::Message() << "linear " << C.Linear << " exposure " << C.Exp << " sharpen " << C.Sharpen);
        NewBloom(C.Linear, 4);
        Bloom->ExpEffect = C.Exp;
        Bloom->Sharpen = C.Sharpen;
        Bloom->SetStrength(0);
        Frame();
        const float W = C.Linear ? 2.0f : 1.6f;
        int32_t Compared = 0;
        for (int32_t Y = 2; Y < Size - 2; Y += 3)
            for (int32_t X = 2; X < Size - 2; X += 3) {
                // Sharpening changes only where the image is not flat.
                if (C.Sharpen && X < Size / 2 + 2) continue;
                const TPixel In = TestImage(X, Y), Out = At(X, Y);
                for (int32_t Ch = 0; Ch < 3; ++Ch) {
                    float Want = float(In[size_t(Ch)]) / 255.0f;
                    if (C.Exp) Want = std::pow(1 - std::pow(1 - Want, W), 1.2f);
                    EXPECT_NEAR(float(Out[size_t(Ch)]), Want * 255.0f, 2.0f) << X << ", " << Y << " channel " << Ch;
                }
                ++Compared;
            }
        EXPECT_GT(Compared, 150);
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

TEST_F(BloomTest, ABrightSquareBloomsIntoTheDarkWithStrength) {
    MakeImage([](int32_t X, int32_t Y) -> TPixel {
        const bool In = X >= 28 && X < 36 && Y >= 28 && Y < 36;
        return In ? TPixel{255, 255, 255} : TPixel{0, 0, 0};
    });
    for (const bool Linear : {true, false}) {
        SCOPED_TRACE(Linear ? "linear" : "gamma");
        std::array<int32_t, 3> Near{}, Far{};
        for (const float Strength : {0.0f, 3.0f}) {
            NewBloom(Linear, 8);
            Bloom->ExpEffect = false;
            Bloom->SetStrength(Strength);
            Frame();
            const size_t K = Strength > 0 ? 1 : 0;
            Near[K] = At(38, 32)[0];   // two pixels right of the square
            Far[K] = At(2, 2)[0];      // beyond the blur's reach
            EXPECT_EQ(At(32, 32)[0], 255);
        }
        EXPECT_EQ(Near[0], 0);
        EXPECT_GT(Near[1], 10) << "the glow reaches past the square";
        EXPECT_EQ(Far[1], 0);
    }
}

// A flat field blooms by itself: both blur passes apply the kernel's gain (1.2 x 1.2 with LinearRGB,
// 1.5 x 1.5 on the squared image without), each pass's result held in 8 bits, and the effect
// lightens the image by the squared blur, then the exposure curves. With LinearRGB the arithmetic
// is on linear colour: the view hands it the encoded frame decoded and draws the result encoded
// again (held in sRGB targets between the passes). Fed the encoded bytes as if linear, a lit ground
// colour would go nearly white; one pass's gain alone would leave it visibly darker.
TEST_F(BloomTest, AFlatFieldIsLightenedByTheGainOfBothBlurPasses) {
    GLint Encodes = 0;
    GL.GetIntegerv(0x8DBA /*GL_FRAMEBUFFER_SRGB_CAPABLE_EXT*/, &Encodes);
    ASSERT_NE(Encodes, 0) << "the window encodes sRGB writes";
    const auto Decode = [](float C) { return C <= 0.04045f ? C / 12.92f : std::pow((C + 0.055f) / 1.055f, 2.4f); };
    const auto Encode = [](float V) { return V <= 0.0031308f ? V * 12.92f : 1.055f * std::pow(V, 1 / 2.4f) - 0.055f; };
    const struct {
        TPixel In;
        TPixel Linear;   // the sum below worked out by hand, to keep it honest
    } Colours[] = {{{108, 162, 55}, {157, 243, 65}}, {{40, 60, 90}, {43, 73, 124}}, {{200, 120, 10}, {255, 180, 7}}};
    for (const bool Linear : {true, false})
        for (const auto& C : Colours) {
            const TPixel& In = C.In;
            SCOPED_TRACE(testing::Message() << (Linear ? "linear " : "gamma ") << In[0] << "," << In[1] << "," << In[2]);
            MakeImage([&](int32_t, int32_t) { return In; }, Linear ? GLint(GL_SRGB8_EXT) : GLint(GL_RGB8));
            NewBloom(Linear, 12);
            Frame(Linear);
            const float Gain = Linear ? 1.2f : 1.5f, W = Linear ? 2.0f : 1.6f;
            // An 8-bit target holds a value rounded in its own storage: encoded in an sRGB one.
            const auto Held = [&](float V) {
                V = std::min(V, 1.0f);
                return Linear ? Decode(std::round(Encode(V) * 255.0f) / 255.0f) : std::round(V * 255.0f) / 255.0f;
            };
            TPixel Want{};
            for (size_t Ch = 0; Ch < 3; ++Ch) {
                const float I = Linear ? Decode(float(In[Ch]) / 255.0f) : float(In[Ch]) / 255.0f;
                const float Reduced = Held(Linear ? I : I * I);
                const float B = Held(Gain * Held(Gain * Reduced));
                const float R0 = std::clamp((1 - I) * (1 - 2 * B * B), 0.0f, 1.0f);
                const float Out = std::pow(1 - std::pow(R0, W), 1.2f);
                Want[Ch] = int32_t(std::lround(255.0f * (Linear ? Encode(Out) : Out)));
                if (Linear) EXPECT_NEAR(Want[Ch], C.Linear[Ch], 1) << "channel " << Ch;
            }
            for (const auto& [X, Y] : {std::pair{32, 32}, std::pair{3, 60}, std::pair{60, 3}}) {
                const TPixel Out = At(X, Y);
                for (size_t Ch = 0; Ch < 3; ++Ch)
                    EXPECT_NEAR(Out[Ch], Want[Ch], 4) << X << ", " << Y << " channel " << Ch;
            }
        }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

TEST_F(BloomTest, ABlurInStartsBlackAndEndsOnThePlainPicture) {
    MakeImage(TestImage);
    NewBloom(true, 4);
    Bloom->ExpEffect = false;
    Bloom->SetStrength(0);
    Bloom->StartBlurIn(1000);
    Bloom->ApplyBlurIn(1000);
    Frame();
    EXPECT_EQ(At(48, 20), (TPixel{0, 0, 0}));
    Bloom->ApplyBlurIn(1000 + 6000);
    EXPECT_FALSE(Bloom->BlurInRunning());
    Frame();
    EXPECT_EQ(At(48, 20), (TPixel{150, 80, 30}));
}

TEST_F(BloomTest, TheSameHalfSizeKeepsTheTexturesAndAnOddOneRemakesThem) {
    NewBloom(true, 2);
    Bloom->SetImageSize(101, 51);
    EXPECT_EQ(Bloom->Wdt, 50);
    EXPECT_EQ(Bloom->Hgt, 25);
    const GLuint T0 = Bloom->Tex0;
    Bloom->SetImageSize(100, 50);
    EXPECT_EQ(Bloom->Tex0, T0);
    EXPECT_EQ(Bloom->IWdt, 100);
    Bloom->SetImageSize(2, 1);   // tiny views still get textures of at least one pixel
    EXPECT_EQ(Bloom->Wdt, 1);
    EXPECT_EQ(Bloom->Hgt, 1);
    MakeImage(TestImage);
    Bloom->SetImage(Image, Size, Size);
    EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
