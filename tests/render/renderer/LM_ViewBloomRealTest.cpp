// The 3D view's post-processing on the real driver (under Xvfb, Mesa's software renderer): a frame
// of a scene drawn through the view and its renderer into the window, then the view's own
// post-processing step, and the window read back. The scene's picture is painted by the view's
// background hook: a white square on black, and a grey ramp far below it. With bloom on the square
// glows into the black around it and not beyond the blur's reach; at strength 0 the picture is the
// frame's but for the exposure curve; a blur-in starts dark and ends on the bloomed picture; and
// turning bloom and the colour filter off frees the chain and the frame copy. Without a display
// the tests skip.
#include "render/renderer/LM_3DView.h"
#include "render/effects/LM_Bloom.h"
#include "render/views/LM_RenderToImage.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"

#include "support/LM_RealGL.h"
#include "render/support/LM_RenderFixture.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int32_t W = 128, H = 96;
// The square, in view pixels (y down), and the ramp's rows.
constexpr int32_t SqL = 56, SqT = 24, SqR = 72, SqB = 40;
constexpr int32_t RampT = 80, RampB = 96;

// Quads in view pixels with a colour per corner, from client memory; the caller's matrices kept.
void DrawPixelQuad(float L, float T, float R, float B, const std::array<uint8_t, 4>& Left,
                   const std::array<uint8_t, 4>& Right) {
    TShader Flat;
    Flat.ShadeParams = SP_TwoSided;   // unlit, not culled
    Flat.BlendFunc = BF_Off;
    ApplyShader(Flat);
    // Plain vertex colours: whatever the frame left, no programs, no light, no texture.
    BindVertexProgram(0);
    BindFragmentProgram(0);
    SetLighting(false);
    BindTexture(0, nullptr, 0);
    TA4x4f SavedPrj{}, SavedView{};
    GL.GetFloatv(0x0BA7 /*GL_PROJECTION_MATRIX*/, &SavedPrj[0][0]);
    GL.GetFloatv(0x0BA6 /*GL_MODELVIEW_MATRIX*/, &SavedView[0][0]);
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadIdentity();
    GL.Ortho(0, W, H, 0, -1, 1);
    GL.MatrixMode(GL_MODELVIEW);
    GL.LoadIdentity();
    const float Pos[8] = {L, B, R, B, R, T, L, T};
    const uint8_t Col[16] = {Left[0],  Left[1],  Left[2],  Left[3],  Right[0], Right[1], Right[2], Right[3],
                             Right[0], Right[1], Right[2], Right[3], Left[0],  Left[1],  Left[2],  Left[3]};
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    GL.EnableClientState(GL_VERTEX_ARRAY);
    GL.EnableClientState(GL_COLOR_ARRAY);
    GL.VertexPointer(2, GL_FLOAT, 0, Pos);
    GL.ColorPointer(4, GL_UNSIGNED_BYTE, 0, Col);
    GL.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
    GL.DisableClientState(GL_COLOR_ARRAY);
    GL.DisableClientState(GL_VERTEX_ARRAY);
    ResetClientArrayCache();
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadMatrixf(&SavedPrj[0][0]);
    GL.MatrixMode(GL_MODELVIEW);
    GL.LoadMatrixf(&SavedView[0][0]);
}

using TPicture = std::vector<uint8_t>;   // RGBA rows from the top

class ViewBloomReal : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(OpenTexturedWindow(W, H));
        ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasFBO && GLContextState().GLCaps.HasNPOT);
        StartRenderState(nullptr);
        InitialiseSceneNodes();
        InitialiseRenderer();
        ResetMatrixStack();
        ScreenFrameBuffer.SetSize(W, H);
        FrameBufferState().CurrentFrameBuffer = &ScreenFrameBuffer;
        ScreenFrameBuffer.Bind();
        // The view draws into the window's corner of its size, as the viewport form sets it.
        GL.Viewport(0, 0, W, H);
        Scene = std::make_unique<TScene>(true);
        ASSERT_EQ(Scene->Renderer.size(), 1u);
        View = std::make_unique<T3DView>();
        View->SetScene(Scene.get());
        View->SetViewSize(W, H);
        View->CustomBkg = [] {
            DrawPixelQuad(SqL, SqT, SqR, SqB, {255, 255, 255, 255}, {255, 255, 255, 255});
            DrawPixelQuad(0, RampT, W, RampB, {0, 0, 0, 255}, {255, 255, 255, 255});
        };
        bool Done = true;
        Scene->Validate(Done);
        Caught.clear();
    }
    void TearDown() override {
        if (Started) {
            View.reset();
            Scene.reset();
            FinaliseRenderer();
            FinaliseSceneNodes();
            EndRenderState();
        }
        TRealGLTest::TearDown();
    }
    // One frame as the view's owner draws it: the scene through the view, then its post-processing.
    TPicture Frame(uint32_t NowMs = 0) {
        GL.ClearColor(0, 0, 0, 1);
        View->Render(0);
        View->PostProcess(NowMs);
        GL.Finish();
        TPicture Up(size_t(W * H * 4)), Down(Up.size());
        GL.ReadBuffer(GL_BACK);
        GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
        GL.ReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, Up.data());
        for (int32_t Y = 0; Y < H; ++Y) std::copy_n(&Up[size_t((H - 1 - Y) * W * 4)], W * 4, &Down[size_t(Y * W * 4)]);
        EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
        // LM_SAVE_PICTURE=<prefix> keeps each frame as <prefix><n>.ppm, for looking at.
        if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
            static int32_t Saved = 0;
            if (FILE* F = std::fopen((std::string(Out) + std::to_string(Saved++) + ".ppm").c_str(), "wb")) {
                std::fprintf(F, "P6\n%d %d\n255\n", W, H);
                for (size_t I = 0; I < Down.size(); I += 4) std::fwrite(&Down[I], 1, 3, F);
                std::fclose(F);
            }
        }
        return Down;
    }
    static int32_t Red(const TPicture& P, int32_t X, int32_t Y) { return P[size_t((Y * W + X) * 4)]; }

    std::unique_ptr<TScene> Scene;
    std::unique_ptr<T3DView> View;
};

TEST_F(ViewBloomReal, ABrightSquareGlowsIntoTheDarkAndStrengthZeroLeavesAllButTheExposure) {
    const TPicture Plain = Frame();
    EXPECT_EQ(Red(Plain, 64, 32), 255);
    EXPECT_EQ(Red(Plain, SqR + 2, 32), 0);
    EXPECT_EQ(Red(Plain, 4, 4), 0);
    EXPECT_FALSE(View->UsePostProcess);

    View->SetBloomEnabled(true);
    ASSERT_TRUE(View->BloomEnabled);
    EXPECT_TRUE(Scene->UseBloom);
    ASSERT_NE(View->BloomConv, nullptr);
    EXPECT_EQ(View->BufferUse, 1);
    EXPECT_EQ(View->BufSize, (TA3i{W, H, 1})) << "the copy is the image's size";
    View->SetBloomStrength(3);
    const TPicture Bloomed = Frame();
    EXPECT_TRUE(View->BufferValid);
    // Around the square, in what was black: brighter near it, nothing beyond the blur's reach.
    for (const auto& [X, Y] : {std::pair{SqR + 2, 32}, {SqL - 3, 32}, {64, SqT - 3}, {64, SqB + 2}}) {
        SCOPED_TRACE(testing::Message() << X << ", " << Y);
        EXPECT_EQ(Red(Plain, X, Y), 0);
        EXPECT_GT(Red(Bloomed, X, Y), 10) << "the glow reaches past the square";
    }
    EXPECT_EQ(Red(Bloomed, 4, 4), 0);
    EXPECT_EQ(Red(Bloomed, W - 5, 4), 0);
    EXPECT_GE(Red(Bloomed, 64, 32), 250);

    // Strength 0: every pixel is the frame's through the exposure curve, the ramp's greys too.
    View->SetBloomStrength(0);
    const TPicture Flat = Frame();
    const float Wexp = View->BloomConv->LinearRGBOn ? 2.0f : 1.6f;
    ASSERT_TRUE(View->BloomConv->ExpEffect);
    int32_t Off = 0, RampChanged = 0;
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            const float In = float(Red(Plain, X, Y)) / 255.0f;
            const float Want = std::pow(1 - std::pow(1 - In, Wexp), 1.2f) * 255.0f;
            Off += std::fabs(float(Red(Flat, X, Y)) - Want) > 2.0f;
            RampChanged += Y >= RampT && std::abs(Red(Flat, X, Y) - Red(Plain, X, Y)) > 4;
        }
    EXPECT_EQ(Off, 0) << "pixels off the exposed frame, of " << W * H;
    EXPECT_GT(RampChanged, W * (RampB - RampT) / 2) << "the exposure curve lifts the ramp's greys";
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

TEST_F(ViewBloomReal, ABlurInStartsDarkAndEndsOnTheBloomedPicture) {
    View->SetBloomEnabled(true);
    ASSERT_NE(View->BloomConv, nullptr);
    const TPicture Bloomed = Frame(0);
    View->BloomConv->StartBlurIn(1000);
    const TPicture Start = Frame(1000);
    EXPECT_TRUE(View->BloomConv->BlurInRunning());
    EXPECT_LT(Red(Start, 64, 32), 30) << "the square starts dark";
    const TPicture End = Frame(1000 + BlurInDuration + 1);
    EXPECT_FALSE(View->BloomConv->BlurInRunning());
    int32_t Off = 0;
    for (size_t I = 0; I < End.size(); I += 4) Off += std::abs(End[I] - Bloomed[I]) > 2;
    EXPECT_EQ(Off, 0) << "pixels off the bloomed picture, of " << W * H;
}

// The chain lives while bloom or a colour filter above 0.05 wants it; the copy goes with it.
TEST_F(ViewBloomReal, TheChainAndTheFrameCopyLiveOnlyWhilePostProcessingIsOn) {
    struct TStep {
        const char* Name;
        bool Bloom;
        float Filter;
        bool Chain;
    };
    const TStep Steps[] = {{"bloom", true, 0, true},           {"bloom and filter", true, 0.6f, true},
                           {"filter only", false, 0.6f, true}, {"a faint filter", false, 0.05f, false},
                           {"filter again", false, 0.3f, true}, {"nothing", false, 0, false}};
    for (const TStep& S : Steps) {
        SCOPED_TRACE(S.Name);
        View->SetBloomEnabled(S.Bloom);
        View->SetColFilter({0.9f, 0.7f, 0.4f, S.Filter});
        EXPECT_EQ(Scene->UseBloom, S.Bloom);
        EXPECT_EQ(View->UsePostProcess, S.Chain);
        EXPECT_EQ(View->BloomConv != nullptr, S.Chain);
        EXPECT_EQ(View->BufferUse, S.Chain ? 1 : 0);
        EXPECT_EQ(View->BufSize, S.Chain ? (TA3i{W, H, 1}) : (TA3i{0, 0, 0}));
        if (S.Chain) {
            EXPECT_EQ(View->BloomConv->Strength, S.Bloom ? View->BloomStr : 0.0f);
        }
        Frame();
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

// The frame copy drawn back through a program of the caller's: here one that inverts the copy.
// Afterwards no program is bound and blending is back to source alpha.
TEST_F(ViewBloomReal, TheFrameCopyDrawnBackThroughAProgramShowsTheProgramsPicture) {
    View->AddBufferUser();
    const TPicture Plain = Frame();
    View->CopyToBuffer();
    ASSERT_TRUE(View->BufferValid);
    GLuint Invert = CreateFragmentProgram("!!ARBfp1.0\nTEMP t;\nTEX t, fragment.texcoord[0], texture[0], 2D;\n"
                                                "SUB result.color, 1, t;\nEND\n");
    ASSERT_NE(Invert, 0u);
    GL.ClearColor(0.5f, 0.5f, 0.5f, 1);
    GL.Clear(GL_COLOR_BUFFER_BIT);
    GL.Disable(GL_DEPTH_TEST);
    BindTexture(0, &View->BufferTex, 2);
    View->RestoreBufferPrg(Invert);
    EXPECT_EQ(BoundFragmentProgram(), 0u);
    GL.Finish();
    TPicture Up(size_t(W * H * 4));
    GL.ReadBuffer(GL_BACK);
    GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
    GL.ReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, Up.data());
    int32_t Off = 0;
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X)
            Off += std::abs(Up[size_t(((H - 1 - Y) * W + X) * 4)] - (255 - Red(Plain, X, Y))) > 2;
    EXPECT_EQ(Off, 0) << "pixels off the inverted frame, of " << W * H;
    DeleteFragmentProgram(Invert);
    View->RemoveBufferUser();
    EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

// Rendered to an image, the view's bloom runs on the averaged passes: with bloom on the square
// glows into the black around it (pixels off the square lifted, the far corners still black);
// with it off those pixels are black. The square itself stays white either way.
TEST_F(ViewBloomReal, RenderedToAnImageTheSquareGlowsWithBloomOnAndNotWithItOff) {
    // View pixels (y down); image rows run bottom up.
    auto Red = [](const PLMImage& I, int32_t X, int32_t Y) { return int32_t(I->Data[(size_t(H - 1 - Y) * W + size_t(X)) * 4]); };
    struct TCase {
        bool Bloom;
        bool Glows;
    };
    for (const TCase& C : {TCase{false, false}, TCase{true, true}}) {
        SCOPED_TRACE(C.Bloom ? "bloom on" : "bloom off");
        View->SetBloomEnabled(C.Bloom);
        if (C.Bloom) View->SetBloomStrength(3);
        ASSERT_EQ(View->BloomConv != nullptr, C.Bloom);
        const int32_t Users = View->BufferUse;
        PLMImage Image;
        std::string Error;
        ScreenFrameBuffer.Reset();
        ASSERT_TRUE(RenderViewToImage(*View, Image, &Error)) << Error;
        EXPECT_EQ(View->BufferUse, Users) << "the image's use of the frame copy ends with it";
        // LM_SAVE_PICTURE=<prefix> keeps the image's colour as <prefix>image_bloom<0|1>.ppm.
        if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
            const std::string Name = std::string(Out) + "image_bloom" + (C.Bloom ? "1" : "0") + ".ppm";
            if (FILE* F = std::fopen(Name.c_str(), "wb")) {
                std::fprintf(F, "P6\n%d %d\n255\n", W, H);
                for (int32_t Y = 0; Y < H; ++Y)
                    for (int32_t X = 0; X < W; ++X) std::fwrite(&Image->Data[(size_t(H - 1 - Y) * W + size_t(X)) * 4], 1, 3, F);
                std::fclose(F);
            }
        }
        EXPECT_GE(Red(Image, 64, 32), 250);
        for (const auto& [X, Y] : {std::pair{SqR + 2, 32}, {SqL - 3, 32}, {64, SqT - 3}, {64, SqB + 2}}) {
            SCOPED_TRACE(testing::Message() << X << ", " << Y);
            if (C.Glows) EXPECT_GT(Red(Image, X, Y), 10) << "the glow reaches past the square";
            else EXPECT_LE(Red(Image, X, Y), 2);
        }
        EXPECT_EQ(Red(Image, 4, 4), 0);
        EXPECT_EQ(Red(Image, W - 5, 4), 0);
        EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

}  // namespace
