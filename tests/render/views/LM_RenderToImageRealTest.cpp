// A view rendered into an RGBA image on the real driver (under Xvfb, Mesa's software renderer): the
// sample room seen from far outside, so it stands on nothing. The image's alpha is the coverage:
// full on the room, none around it and partial along its outline where the jittered passes
// disagree; its colour on the room matches a plain frame of the same view. A right-sized image is
// reused, another replaced; a view the frame buffer cannot hold is refused with a message and
// leaves the image alone; the caller's clear colour and viewport come back. Without a display the
// tests skip.
#include "render/views/LM_RenderToImage.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"

#include "support/LM_RealGL.h"
#include "support/LM_ScopedOverride.h"
#include "render/support/LM_RenderFixture.h"
#include "render/support/LM_ImageScene.h"
#include "render/support/LM_SceneFrame.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_GLContext.h"
#include "scene/nodes/LM_SceneNodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int32_t W = 160, H = 120;
const TA3f Eye{1000, 800, 1150}, LookAt{0, 0, 0};

class RenderToImageReal : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(OpenTexturedWindow(320, 240));
        const TGLCapabilities& Caps = GLContextState().GLCaps;
        ASSERT_TRUE(Caps.HasFragmentProgram && Caps.HasFBO);
        StartRenderModules();
        ASSERT_EQ(FrameBufferState().CurrentFrameBuffer, &ScreenFrameBuffer);
        ScreenFrameBuffer.Reset();
        Room = std::make_unique<TSampleRoom>();
        Room->Load(Eye, LookAt, W, H);
    }
    void TearDown() override {
        if (Started) {
            Room.reset();
            EndRenderModules();
        }
        TRealGLTest::TearDown();
    }
    // A plain frame of the view in the window's corner, rows bottom up as GL reads them.
    // With LinearRGB on it is drawn with sRGB writes, as the viewport draws the game's frames.
    std::vector<uint8_t> PlainFrame() {
        GL.ClearColor(0, 0, 0, 1);
        ScreenFrameBuffer.Reset();
        ScreenFrameBuffer.GetViewport(0, 0, W, H);
        if (IniState().LinearRGB) GL.Enable(0x8DB9 /*GL_FRAMEBUFFER_SRGB*/);
        Room->View->Render(0);
        if (IniState().LinearRGB) GL.Disable(0x8DB9);
        ScreenFrameBuffer.ReleaseViewport();
        std::vector<uint8_t> Px(size_t(W * H * 4));
        GL.PixelStorei(0x0D05, 1);
        // The view sits in the window's top-left corner; GL counts rows from the bottom.
        GL.ReadPixels(0, ScreenFrameBuffer.Size[1] - H, W, H, GL_RGBA, GL_UNSIGNED_BYTE, Px.data());
        return Px;
    }
    std::unique_ptr<TSampleRoom> Room;
};

TEST_F(RenderToImageReal, AlphaIsCoverageAndColourIsTheFrames) {
    if (IsSkipped()) return;
    PLMImage Image;
    std::string Error;
    ASSERT_TRUE(RenderViewToImage(*Room->View, Image, &Error)) << Error;
    ASSERT_NE(Image.Get(), nullptr);
    EXPECT_EQ(Image->Size[0], W);
    EXPECT_EQ(Image->Size[1], H);
    EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
    const uint8_t* Px = Image->Data;
    if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
        std::vector<uint8_t> A(size_t(W * H * 4)), C(A.size());
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W * 4; ++X) {
                const size_t Src = size_t((H - 1 - Y) * W * 4 + X), Dst = size_t(Y * W * 4 + X);
                C[Dst] = Px[Src];
                A[Dst] = Px[Src - Src % 4 + 3];
            }
        WritePPM(std::string(Out) + "colour.ppm", C, W, H);
        WritePPM(std::string(Out) + "alpha.ppm", A, W, H);
    }
    int32_t Full = 0, None = 0, Part = 0;
    for (int32_t I = 0; I < W * H; ++I) {
        const uint8_t A = Px[I * 4 + 3];
        (A == 255 ? Full : A == 0 ? None : Part)++;
    }
    EXPECT_GT(Full, W * H / 20) << "the room covers its pixels fully";
    EXPECT_GT(None, W * H / 4) << "nothing around the room";
    EXPECT_GT(Part, 20) << "the outline is partly covered";
    // The corners are empty, the centre (the room's middle) is covered.
    for (int32_t I : {0, W - 1, (H - 1) * W, H * W - 1}) EXPECT_EQ(Px[I * 4 + 3], 0) << "corner " << I;
    EXPECT_EQ(Px[((H / 2) * W + W / 2) * 4 + 3], 255);
    // Every pixel off the room is black: the background is cleared to black for the image.
    int32_t LitOutside = 0;
    for (int32_t I = 0; I < W * H; ++I)
        if (Px[I * 4 + 3] == 0 && (Px[I * 4] > 2 || Px[I * 4 + 1] > 2 || Px[I * 4 + 2] > 2)) ++LitOutside;
    EXPECT_EQ(LitOutside, 0);

    // Inside the room, away from edges, the averaged colour is the plain frame's colour.
    const std::vector<uint8_t> Plain = PlainFrame();
    if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
        std::vector<uint8_t> C(Plain.size());
        for (int32_t Y = 0; Y < H; ++Y) std::copy_n(&Plain[size_t((H - 1 - Y) * W * 4)], W * 4, &C[size_t(Y * W * 4)]);
        WritePPM(std::string(Out) + "plain.ppm", C, W, H);
    }
    int32_t Compared = 0, Off = 0;
    for (int32_t Y = 2; Y < H - 2; ++Y)
        for (int32_t X = 2; X < W - 2; ++X) {
            bool Solid = true;
            for (int32_t D = -2; D <= 2 && Solid; ++D)
                Solid = Px[((Y + D) * W + X) * 4 + 3] == 255 && Px[(Y * W + X + D) * 4 + 3] == 255;
            if (!Solid) continue;
            ++Compared;
            for (int32_t C = 0; C < 3; ++C)
                if (std::abs(int32_t(Px[(Y * W + X) * 4 + C]) - int32_t(Plain[size_t((Y * W + X) * 4 + C)])) > 24) {
                    ++Off;
                    break;
                }
        }
    EXPECT_GT(Compared, W * H / 40);
    EXPECT_LT(Off, Compared / 20) << Off << " of " << Compared << " inner pixels differ from the plain frame";
}

TEST_F(RenderToImageReal, ImageReusedAtItsSizeAndRefusedViewsLeaveItAlone) {
    if (IsSkipped()) return;
    std::string Error;
    // A right-sized image is drawn into where it is; one of another size is replaced.
    PLMImage Same = CreateImageBlock(W, H, 0x20000000, PF_RGBA8);
    TLMImage* const Kept = Same.Get();
    ASSERT_TRUE(RenderViewToImage(*Room->View, Same, &Error)) << Error;
    EXPECT_EQ(Same.Get(), Kept);
    PLMImage Other = CreateImageBlock(W / 2, H / 2, 0x20000000, PF_RGBA8);
    TLMImage* const Old = Other.Get();
    PLMImage HoldOld = Other;   // keeps the old record alive so the address cannot be reused
    ASSERT_TRUE(RenderViewToImage(*Room->View, Other, &Error)) << Error;
    EXPECT_NE(Other.Get(), Old);
    EXPECT_EQ(Other->Size[0], W);
    EXPECT_EQ(Other->Size[1], H);
    EXPECT_EQ(HoldOld->Size[0], W / 2);

    // The caller's clear colour and viewport are back; a frame after it is the same as before.
    GL.ClearColor(0.25f, 0.5f, 0.75f, 1);
    GL.Viewport(3, 4, 50, 60);
    ASSERT_TRUE(RenderViewToImage(*Room->View, Same, &Error)) << Error;
    GLfloat Clear[4] = {};
    GL.GetFloatv(0x0C22, Clear);
    EXPECT_FLOAT_EQ(Clear[0], 0.25f);
    EXPECT_FLOAT_EQ(Clear[2], 0.75f);
    GLint Vp[4] = {};
    GL.GetIntegerv(0x0BA2, Vp);
    EXPECT_EQ(Vp[2], ScreenFrameBuffer.Size[0]) << "the buffer's base viewport";
    const std::vector<uint8_t> A = PlainFrame();
    ASSERT_TRUE(RenderViewToImage(*Room->View, Same, &Error)) << Error;
    EXPECT_EQ(PlainFrame(), A) << "the frame after a render to image is unchanged";
    // The switches and values it sets come back as the caller had them, either way.
    constexpr GLenum SRGBCap = 0x8DB9, MSCap = 0x809D, PackAlign = 0x0D05;
    auto Cap = [](GLenum C) {
        GLint On = 0;
        GL.GetIntegerv(C, &On);
        return On != 0;
    };
    for (const bool On : {true, false}) {
        if (On) {
            GL.Enable(SRGBCap);
            GL.Enable(MSCap);
        } else {
            GL.Disable(SRGBCap);
            GL.Disable(MSCap);
        }
        GL.PixelStorei(PackAlign, On ? 8 : 2);
        GLContextState().TexLODBias = On ? -0.3f : 0.2f;
        ASSERT_TRUE(RenderViewToImage(*Room->View, Same, &Error)) << Error;
        EXPECT_EQ(Cap(SRGBCap), On);
        EXPECT_EQ(Cap(MSCap), On);
        GLint Align = 0;
        GL.GetIntegerv(PackAlign, &Align);
        EXPECT_EQ(Align, On ? 8 : 2);
        EXPECT_FLOAT_EQ(GLContextState().TexLODBias, On ? -0.3f : 0.2f);
    }
    GL.Disable(SRGBCap);
    GL.PixelStorei(PackAlign, 1);

    // Views the frame buffer cannot hold, or no size at all.
    struct TCase { int32_t W, H; };
    for (const TCase C : {TCase{ScreenFrameBuffer.Size[0] + 1, 10}, TCase{10, ScreenFrameBuffer.Size[1] + 1}, TCase{100000, 100000}}) {
        Room->View->ViewSize = {C.W, C.H};
        Error.clear();
        EXPECT_FALSE(RenderViewToImage(*Room->View, Same, &Error)) << C.W << " x " << C.H;
        EXPECT_NE(Error.find("does not fit"), std::string::npos) << Error;
        EXPECT_EQ(Same.Get(), Kept);
        EXPECT_EQ(Same->Size[0], W);
    }
    Room->View->ViewSize = {W, H};
    // A view with no scene renderer is refused the same way.
    TAbstractRenderer* R = Room->View->Renderer;
    Room->View->Renderer = nullptr;
    EXPECT_FALSE(RenderViewToImage(*Room->View, Same, &Error));
    EXPECT_NE(Error.find("no renderer"), std::string::npos) << Error;
    Room->View->Renderer = R;
}

// The scene's background: an environment whose Bind clears to its background colour, as the
// world's environment does. The image stands on black all the same, and the colour comes back.
class TClearingEnvironment : public TRenderEnvironment {
public:
    void Bind() override { GL.ClearColor(BkgColr[0], BkgColr[1], BkgColr[2], BkgColr[3]); }
};

TEST_F(RenderToImageReal, TheImageStandsOnBlackWhateverTheScenesBackground) {
    if (IsSkipped()) return;
    TClearingEnvironment Env;
    Env.BkgColr = {0.8f, 0.1f, 0.1f, 1};
    Room->Scene->Environment = &Env;
    PLMImage Image;
    std::string Error;
    const bool Done = RenderViewToImage(*Room->View, Image, &Error);
    // The scene's own frame shows the background: the environment is in force.
    const std::vector<uint8_t> Plain = PlainFrame();
    Room->Scene->Environment = nullptr;
    Room->Renderer->SceneEnv = nullptr;
    ASSERT_TRUE(Done) << Error;
    EXPECT_GT(Plain[0], 150) << "the plain frame's corner is the background";
    EXPECT_GT(Plain[0], Plain[1] + 60);
    int32_t Empty = 0, LitOutside = 0;
    for (int32_t I = 0; I < W * H; ++I) {
        if (Image->Data[I * 4 + 3] != 0) continue;
        ++Empty;
        if (Image->Data[I * 4] > 2 || Image->Data[I * 4 + 1] > 2 || Image->Data[I * 4 + 2] > 2) ++LitOutside;
    }
    EXPECT_GT(Empty, W * H / 4);
    EXPECT_EQ(LitOutside, 0) << "uncovered pixels are black, not the background";
    EXPECT_FLOAT_EQ(Env.BkgColr[0], 0.8f);
    EXPECT_FLOAT_EQ(Env.BkgColr[1], 0.1f);
}

// A frame after the view's copy was drawn back over it is drawn whole: drawing the copy leaves the
// position array on, which the meshes draw with.
TEST_F(RenderToImageReal, AFrameAfterTheCopyIsDrawnBackIsDrawnWhole) {
    if (IsSkipped()) return;
    Room->View->AddBufferUser();
    const std::vector<uint8_t> Before = PlainFrame();
    ScreenFrameBuffer.Reset();
    ASSERT_TRUE(ScreenFrameBuffer.GetViewport(0, 0, W, H));
    Room->View->CopyToBuffer();
    Room->View->RestoreBuffer(0.5f);
    ScreenFrameBuffer.ReleaseViewport();
    const std::vector<uint8_t> After = PlainFrame();
    Room->View->RemoveBufferUser();
    int32_t Lit = 0;
    for (size_t I = 0; I < Before.size(); I += 4) Lit += Before[I] + Before[I + 1] + Before[I + 2] > 30;
    ASSERT_GT(Lit, W * H / 20);
    EXPECT_EQ(After, Before);
}

// The passes of the image averaged on the driver, through the view's frame copy, against their
// exact mean taken on this side: with sRGB writes off and on (the game's LinearRGB), every channel
// of every pixel within one step, and the mean is a real one (it differs from the last pass along
// the room's edges, where the jittered passes disagree).
TEST_F(RenderToImageReal, TheDriversMeanOfThePassesIsWithinOneStepOfTheExactMean) {
    if (IsSkipped()) return;
    for (const bool SRGB : {false, true}) {
        SCOPED_TRACE(SRGB ? "sRGB writes" : "plain writes");
        GL.ClearColor(0, 0, 0, 1);
        ScreenFrameBuffer.Reset();
        ASSERT_TRUE(ScreenFrameBuffer.GetSubregion(0, 0, W, H));
        if (SRGB) GL.Enable(0x8DB9 /*GL_FRAMEBUFFER_SRGB*/);
        const GLint X = 0, Y = ScreenFrameBuffer.Size[1] - H;
        const std::vector<uint8_t> Exact = RenderAveragedPasses(*Room->View, 4, X, Y, GL_RGBA);
        std::vector<uint8_t> Last(Exact.size()), Driver(Exact.size());
        GL.ReadPixels(X, Y, W, H, GL_RGBA, GL_UNSIGNED_BYTE, Last.data());
        const int32_t Users = Room->View->BufferUse;
        ASSERT_TRUE(AverageThroughViewCopy(*Room->View, 4));
        EXPECT_EQ(Room->View->BufferUse, Users + 1) << "the caller lets go of the copy";
        Room->View->RemoveBufferUser();
        GL.PixelStorei(0x0D05, 1);
        GL.ReadPixels(X, Y, W, H, GL_RGBA, GL_UNSIGNED_BYTE, Driver.data());
        GLint On = 0;
        GL.GetIntegerv(0x8DB9, &On);
        EXPECT_EQ(On != 0, SRGB) << "sRGB writes come back as they were";
        GL.Disable(0x8DB9);
        ScreenFrameBuffer.ReleaseSubregion();
        int32_t Lit = 0, Blurred = 0, Off = 0, MaxOff = 0;
        for (size_t I = 0; I < Exact.size(); ++I) {
            if (I % 4 == 3) continue;
            const int32_t D = std::abs(int32_t(Driver[I]) - int32_t(Exact[I]));
            Off += D > 1;
            MaxOff = std::max(MaxOff, D);
            Blurred += std::abs(int32_t(Last[I]) - int32_t(Exact[I])) > 8;
        }
        for (size_t I = 0; I < Exact.size(); I += 4) Lit += Exact[I] + Exact[I + 1] + Exact[I + 2] > 12;
        EXPECT_EQ(Off, 0) << "channels more than one step off; the largest " << MaxOff;
        EXPECT_GT(Lit, W * H / 40) << "pixels of the room";
        EXPECT_GT(Blurred, 20) << "the mean is not just the last pass";
        EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
    }
}

}   // namespace

// -- Generated scenes ----------------------------------------------------------------------------

namespace {

constexpr int32_t SW = 128, SH = 128;

class RenderToImageScene : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(OpenTexturedWindow(320, 240));
        ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasFBO);
        StartRenderModules();
        ScreenFrameBuffer.Reset();
        Scene = std::make_unique<TImageScene>();
        ASSERT_NE(Scene->Renderer, nullptr);
    }
    void TearDown() override {
        if (Started) {
            Scene.reset();
            EndRenderModules();
        }
        TRealGLTest::TearDown();
    }
    // Image rows run bottom up, as GL reads them; these take view pixels (y down).
    static uint8_t At(const PLMImage& I, int32_t X, int32_t Y, int32_t C) {
        return I->Data[(size_t(I->Size[1] - 1 - Y) * size_t(I->Size[0]) + size_t(X)) * 4 + size_t(C)];
    }
    void Save(const PLMImage& I, const std::string& Name) {
        const char* Out = std::getenv("LM_SAVE_PICTURE");
        if (!Out) return;
        const int32_t W = I->Size[0], H = I->Size[1];
        std::vector<uint8_t> A(size_t(W * H * 4)), C(A.size());
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X)
                for (int32_t K = 0; K < 4; ++K) {
                    C[size_t((Y * W + X) * 4 + K)] = At(I, X, Y, K);
                    A[size_t((Y * W + X) * 4 + K)] = At(I, X, Y, 3);
                }
        WritePPM(std::string(Out) + Name + "_colour.ppm", C, W, H);
        WritePPM(std::string(Out) + Name + "_alpha.ppm", A, W, H);
    }
    // A white glowing sphere of radius 80 seen from 300 away, lit from above; its outline (a
    // circle of angular radius asin(R / D)) in view pixels.
    struct TOutline {
        TA2f Centre{};
        float Radius = 0;
    };
    TOutline FinishSphereScene() {
        constexpr float Radius = 80, Distance = 300;
        Scene->Add(MakeImageMesh("ball", SphereData(Radius, 48, 96), {0, 0, 0}, Scene->AddMaterial("white", {})));
        Scene->AddLight({0, 200, 300});
        Scene->Finish({0, 0, Distance}, {0, 0, 0}, SW, SH);
        TOutline O;
        EXPECT_TRUE(Scene->View->ProjectScenePoint({0, 0, 0}, O.Centre));
        const float Focal = float(SH) * Scene->View->PrjMat[1][1] / 2;
        O.Radius = Focal * std::tan(std::asin(Radius / Distance));
        return O;
    }
    // The sphere image's pixels by their place and alpha. The jitter reaches half a pixel, and a
    // pixel's own corners reach 0.71 from its centre: more than 1.25 inside the outline is inside.
    struct TSphereAlpha {
        int32_t Inside = 0, Outside = 0, NotFullInside = 0, NotEmptyOutside = 0, Partial = 0, PartialOffOutline = 0;
    };
    static float FromOutline(const TOutline& O, int32_t X, int32_t Y) {
        return std::hypot(float(X) + 0.5f - O.Centre[0], float(Y) + 0.5f - O.Centre[1]) - O.Radius;
    }
    static TSphereAlpha SphereAlpha(const PLMImage& Image, const TOutline& O) {
        TSphereAlpha S;
        for (int32_t Y = 0; Y < SH; ++Y)
            for (int32_t X = 0; X < SW; ++X) {
                const float D = FromOutline(O, X, Y);
                const uint8_t A = At(Image, X, Y, 3);
                const bool Partly = A > 0 && A < 255;
                if (D < -1.25f) {
                    ++S.Inside;
                    S.NotFullInside += A != 255;
                } else if (D > 1.25f) {
                    ++S.Outside;
                    S.NotEmptyOutside += A != 0;
                } else {
                    S.Partial += Partly;
                }
                S.PartialOffOutline += Partly && std::abs(D) > 1.25f;
            }
        return S;
    }
    // Three blended squares in a row of opacities 0.25, 0.5 and 0.75, the middle one overlapping
    // each neighbour; the alpha expected at points of the row (z = 0 plane), within 2.
    struct TAlphaCase { const char* What; float X, Y; int32_t Alpha; };
    static constexpr TAlphaCase BlendedRowAlpha[] = {
        {"a alone: 0.25", -55, 30, 64},        {"b alone: 0.5", 0, 30, 128},
        {"c alone: 0.75", 55, 30, 191},        {"a over b: 0.75", -20, 30, 191},
        {"b over c: 1.25, held at 1", 20, 30, 255}, {"nothing", 0, 0, 0},
    };
    void AddBlendedRow() {
        struct TSquare { const char* Name; float Opacity; float X; };
        const TSquare Squares[] = {{"a", 0.25f, -40}, {"b", 0.5f, 0}, {"c", 0.75f, 40}};
        for (const TSquare& Q : Squares) {
            TImageMaterial M;
            M.Opacity = Q.Opacity;
            M.BlendMode = 0x203;
            Scene->Add(MakeImageMesh(Q.Name, QuadData(25), {Q.X, 30, float(&Q - Squares)}, Scene->AddMaterial(Q.Name, M)));
        }
    }
    // The image's alpha at a scene point of the z = 0 plane.
    int32_t AlphaAt(const PLMImage& Image, float X, float Y) {
        TA2f P{};
        EXPECT_TRUE(Scene->View->ProjectScenePoint({X, Y, 0}, P));
        return int32_t(At(Image, int32_t(P[0]), int32_t(P[1]), 3));
    }
    std::unique_ptr<TImageScene> Scene;
};

TEST_F(RenderToImageScene, AnOpaqueSphereIsFullInsideEmptyOutsideAndPartialAtItsSilhouette) {
    if (IsSkipped()) return;
    const TOutline O = FinishSphereScene();
    ASSERT_GT(O.Radius, 20.0f);
    PLMImage Image;
    std::string Error;
    ASSERT_TRUE(RenderViewToImage(*Scene->View, Image, &Error)) << Error;
    Save(Image, "sphere");

    const TSphereAlpha S = SphereAlpha(Image, O);
    EXPECT_GT(S.Inside, 1500);
    EXPECT_GT(S.Outside, 12000);
    EXPECT_EQ(S.NotFullInside, 0) << "inner pixels not at 255";
    EXPECT_EQ(S.NotEmptyOutside, 0) << "outer pixels not at 0";
    // Most pixels the outline crosses are partly covered (its length is 2 pi r, about 160 pixels).
    EXPECT_GT(S.Partial, int32_t(3.14159f * O.Radius));
    EXPECT_EQ(S.PartialOffOutline, 0);
    // The colour: the material glows white, so every covered pixel is white whichever way it faces
    // the lamp, and the colour stands on black, so along the outline it is white times the
    // coverage (both passes are jittered alike).
    int32_t NotWhiteInside = 0, LitOutside = 0, EdgeOffCoverage = 0;
    std::string FirstNotWhite, FirstEdgeOff;
    for (int32_t Y = 0; Y < SH; ++Y)
        for (int32_t X = 0; X < SW; ++X) {
            const float D = FromOutline(O, X, Y);
            const uint8_t A = At(Image, X, Y, 3);
            const uint8_t Least = std::min({At(Image, X, Y, 0), At(Image, X, Y, 1), At(Image, X, Y, 2)});
            const uint8_t Most = std::max({At(Image, X, Y, 0), At(Image, X, Y, 1), At(Image, X, Y, 2)});
            if (D < -1.25f) {
                if (Least < 250 && NotWhiteInside++ == 0)
                    FirstNotWhite = std::to_string(X) + ", " + std::to_string(Y) + ": " + std::to_string(Least);
            } else if (D > 1.25f) {
                LitOutside += Most > 0;
            } else if (A > 0 && A < 255) {
                if ((std::abs(int32_t(Least) - int32_t(A)) > 4 || std::abs(int32_t(Most) - int32_t(A)) > 4) &&
                    EdgeOffCoverage++ == 0)
                    FirstEdgeOff = std::to_string(X) + ", " + std::to_string(Y) + ": colour " + std::to_string(Least) + " to " +
                                   std::to_string(Most) + ", coverage " + std::to_string(A);
            }
        }
    EXPECT_EQ(NotWhiteInside, 0) << "of " << S.Inside << " inner pixels are not white; the first " << FirstNotWhite;
    EXPECT_EQ(LitOutside, 0) << "of " << S.Outside << " pixels off the sphere are not black";
    EXPECT_EQ(EdgeOffCoverage, 0) << "of " << S.Partial << " outline pixels are not white times their coverage; the first "
                                  << FirstEdgeOff;
}

// Blended objects cover by their opacity, and overlapping ones add up to full at most; a cut-out
// covers fully where its map is solid and not at all where it is cut.
TEST_F(RenderToImageScene, BlendedObjectsCoverByTheirOpacityAndCutOutsByTheirMap) {
    if (IsSkipped()) return;
    // The blended row, and below it a cut-out square whose map is solid in its left half.
    AddBlendedRow();
    const TTextureRef Map = MakeAlphaMap("halfsolid", 64, [](int32_t X, int32_t) { return uint8_t(X < 32 ? 255 : 0); });
    TImageMaterial Cut;
    Cut.BlendMode = BM_AlphaTest;
    Cut.MapHandle = Scene->AddMap(Map);
    Scene->Add(MakeImageMesh("cut", QuadData(25), {0, -35, 0}, Scene->AddMaterial("cut", Cut)));
    Scene->AddLight({0, 200, 300});
    Scene->Finish({0, 0, 300}, {0, 0, 0}, SW, SH);
    ASSERT_EQ(Scene->Renderer->ShaderSet[SL_BlnBas].Shdr.size(), 3u);
    ASSERT_EQ(Scene->Renderer->ShaderSet[SL_OpqCov].Shdr.size(), 1u);
    PLMImage Image;
    std::string Error;
    ASSERT_TRUE(RenderViewToImage(*Scene->View, Image, &Error)) << Error;
    Save(Image, "blended");

    const TAlphaCase CutOut[] = {
        {"cut-out, solid half", -12, -35, 255}, {"cut-out, cut half", 12, -35, 0}, {"nothing", -70, -35, 0}};
    for (const auto& Cases : {std::span<const TAlphaCase>(BlendedRowAlpha), std::span<const TAlphaCase>(CutOut)})
        for (const TAlphaCase& C : Cases) EXPECT_NEAR(AlphaAt(Image, C.X, C.Y), C.Alpha, 2) << C.What;

    // The colour stands on black: a blended square glows white times its opacity, and where they
    // overlap each is laid over what was drawn before it (in the order of the renderer's blended
    // list), so the colour there is the two composited, not their summed coverage. That is light:
    // with LinearRGB the bytes hold it sRGB-encoded, as every frame's do. The cut-out is white
    // where solid and black where cut.
    const bool Linear = IniState().LinearRGB;
    auto Byte = [Linear](float Light) {
        const float E = !Linear ? Light : Light <= 0.0031308f ? 12.92f * Light : 1.055f * std::pow(Light, 1 / 2.4f) - 0.055f;
        return int32_t(std::lround(255 * E));
    };
    auto ColourAt = [&](float X, float Y) {
        TA2f P{};
        EXPECT_TRUE(Scene->View->ProjectScenePoint({X, Y, 0}, P));
        std::array<int32_t, 3> C{};
        for (int32_t K = 0; K < 3; ++K) C[size_t(K)] = At(Image, int32_t(P[0]), int32_t(P[1]), K);
        return C;
    };
    auto Composited = [&](std::initializer_list<float> Opacities) {
        float C = 0;
        for (const TShader& Sh : Scene->Renderer->ShaderSet[SL_BlnBas].Shdr)
            for (const float O : Opacities)
                if (std::abs(Sh.DiffT[3] - O) < 1e-4f) C = O + (1 - O) * C;
        return Byte(C);
    };
    struct TColourCase { const char* What; float X, Y; int32_t Colour; };
    const TColourCase Colours[] = {
        {"a alone: white x 0.25", -55, 30, Byte(0.25f)},
        {"b alone: white x 0.5", 0, 30, Byte(0.5f)},
        {"c alone: white x 0.75", 55, 30, Byte(0.75f)},
        {"a and b composited", -20, 30, Composited({0.25f, 0.5f})},
        {"b and c composited", 20, 30, Composited({0.5f, 0.75f})},
        {"cut-out, solid half", -12, -35, Byte(1)},
        {"cut-out, cut half", 12, -35, Byte(0)},
        {"nothing", 0, 0, Byte(0)},
        {"nothing", -70, -35, Byte(0)},
    };
    ASSERT_EQ(Scene->Renderer->ShaderSet[SL_BlnBas].Shdr.size(), 3u);
    for (const TColourCase& C : Colours)
        for (const int32_t V : ColourAt(C.X, C.Y)) EXPECT_NEAR(V, C.Colour, 3) << C.What;
}

// What the coverage passes switch on a multisampled context, and the LOD bias the cut-out map is
// bound with: read off the GL calls themselves, since Mesa's window here has no sample buffers to
// show a difference in the picture.
struct TCallLog {
    static inline void (*Enable)(GLenum) = nullptr;
    static inline void (*Disable)(GLenum) = nullptr;
    static inline void (*TexParameterf)(GLenum, GLenum, GLfloat) = nullptr;
    static inline int32_t MSOn = 0, MSOff = 0;
    static inline std::vector<float> LODBias;
    static void LogEnable(GLenum C) {
        MSOn += C == 0x809D;
        Enable(C);
    }
    static void LogDisable(GLenum C) {
        MSOff += C == 0x809D;
        Disable(C);
    }
    static void LogTexParameterf(GLenum T, GLenum N, GLfloat V) {
        if (N == 0x8501 /*GL_TEXTURE_LOD_BIAS*/) LODBias.push_back(V);
        TexParameterf(T, N, V);
    }
};

TEST_F(RenderToImageScene, CoverageIsDrawnMultisampledOnAMultisampledContextWithTheSupersampledLODBias) {
    if (IsSkipped()) return;
    const TTextureRef Map = MakeAlphaMap("halfsolid", 64, [](int32_t X, int32_t) { return uint8_t(X < 32 ? 255 : 0); });
    TImageMaterial Cut;
    Cut.BlendMode = BM_AlphaTest;
    Cut.MapHandle = Scene->AddMap(Map);
    Scene->Add(MakeImageMesh("cut", QuadData(40), {0, 0, 0}, Scene->AddMaterial("cut", Cut)));
    Scene->AddLight({0, 200, 300});
    Scene->Finish({0, 0, 300}, {0, 0, 0}, SW, SH);

    struct TCase { bool Multisampled; float BaseBias; };
    for (const TCase C : {TCase{true, -0.75f}, TCase{false, -0.5f}}) {
        GLContextState().MultisampleOn = C.Multisampled;
        GLContextState().TexBaseLODBias = C.BaseBias;
        GLContextState().TexLODBias = 0.25f;   // the caller's, which must come back
        GL.Disable(0x809D);
        TCallLog::Enable = GL.Enable;
        TCallLog::Disable = GL.Disable;
        TCallLog::TexParameterf = GL.TexParameterf;
        TCallLog::MSOn = TCallLog::MSOff = 0;
        TCallLog::LODBias.clear();
        GL.Enable = TCallLog::LogEnable;
        GL.Disable = TCallLog::LogDisable;
        GL.TexParameterf = TCallLog::LogTexParameterf;
        PLMImage Image;
        std::string Error;
        const bool Done = RenderViewToImage(*Scene->View, Image, &Error);
        GL.Enable = TCallLog::Enable;
        GL.Disable = TCallLog::Disable;
        GL.TexParameterf = TCallLog::TexParameterf;
        GLContextState().MultisampleOn = false;
        ASSERT_TRUE(Done) << Error;
        // Eight colour passes (the renderer's frame) and eight coverage passes each switch it on
        // and off again; on a plain context nobody touches it.
        EXPECT_EQ(TCallLog::MSOn, C.Multisampled ? 16 : 0);
        EXPECT_EQ(TCallLog::MSOff, TCallLog::MSOn + 1) << "and once more as the caller's state is given back";
        GLint On = 1;
        GL.GetIntegerv(0x809D, &On);
        EXPECT_EQ(On, 0) << "left as the caller had it";
        // The map is bound with the bias of a supersampled frame (level 4: the whole base bias).
        ASSERT_FALSE(TCallLog::LODBias.empty());
        for (const float B : TCallLog::LODBias) EXPECT_FLOAT_EQ(B, C.BaseBias);
        EXPECT_FLOAT_EQ(GLContextState().TexLODBias, 0.25f);
        // The cut-out still covers by its map.
        TA2f P{};
        ASSERT_TRUE(Scene->View->ProjectScenePoint({-20, 0, 0}, P));
        EXPECT_EQ(At(Image, int32_t(P[0]), int32_t(P[1]), 3), 255);
        ASSERT_TRUE(Scene->View->ProjectScenePoint({20, 0, 0}, P));
        EXPECT_EQ(At(Image, int32_t(P[0]), int32_t(P[1]), 3), 0);
    }
    GLContextState().TexBaseLODBias = 0;
    GLContextState().TexLODBias = 0;
}

// The region reads an image takes, by format: the driver's average is read once, the exact mean on
// this side reads every pass.
struct TReadLog {
    static inline void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
    static inline int32_t Colour = 0, Coverage = 0;
    static void Log(GLint X, GLint Y, GLsizei W, GLsizei H, GLenum Format, GLenum Type, void* Px) {
        Colour += Format == GL_RGBA;
        Coverage += Format == GL_RED;
        ReadPixels(X, Y, W, H, Format, Type, Px);
    }
};

// Both halves of the image are averaged on the driver, through the view's copy, where it can hold
// the mean: the colour and the coverage are each read back once. On the sphere and on a scene of
// blended squares alone the coverage is what it must be, with the game's sRGB frames (LinearRGB)
// or without: coverage is never encoded. Where the driver has no frame buffer objects both fall
// back to the exact mean on this side, and the two alphas agree within one step.
TEST_F(RenderToImageScene, TheCoverageIsAveragedOnTheDriverAsTheColourIsAndAgreesWithTheExactMean) {
    if (IsSkipped()) return;
    TScopedOverride LinearRGB(IniState().LinearRGB);
    struct TCase { const char* Scene; bool Sphere, Linear; };
    for (const TCase Case : {TCase{"opaque sphere", true, true}, TCase{"blended squares alone", false, true},
                             TCase{"blended squares alone, LinearRGB off", false, false}}) {
        SCOPED_TRACE(Case.Scene);
        IniState().LinearRGB = Case.Linear;
        Scene = std::make_unique<TImageScene>();
        TOutline O;
        if (Case.Sphere) {
            O = FinishSphereScene();
        } else {
            AddBlendedRow();
            Scene->AddLight({0, 200, 300});
            Scene->Finish({0, 0, 300}, {0, 0, 0}, SW, SH);
            ASSERT_EQ(Scene->Renderer->ShaderSet[SL_BlnBas].Shdr.size(), 3u);
            ASSERT_TRUE(Scene->Renderer->ShaderSet[SL_OpqBas].Shdr.empty());
            ASSERT_TRUE(Scene->Renderer->ShaderSet[SL_OpqCov].Shdr.empty());
        }
        // Renders the image with the driver's frame buffer objects on or off, counting the reads.
        auto Render = [&](bool FBO, PLMImage& Image) {
            TGLCapabilities& Caps = GLContextState().GLCaps;
            const bool Had = Caps.HasFBO;
            Caps.HasFBO = FBO;
            TReadLog::ReadPixels = GL.ReadPixels;
            TReadLog::Colour = TReadLog::Coverage = 0;
            GL.ReadPixels = TReadLog::Log;
            std::string Error;
            const bool Done = RenderViewToImage(*Scene->View, Image, &Error);
            GL.ReadPixels = TReadLog::ReadPixels;
            Caps.HasFBO = Had;
            EXPECT_TRUE(Done) << Error;
            EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
            return Done;
        };
        PLMImage Driver, Exact;
        ASSERT_TRUE(Render(true, Driver));
        EXPECT_EQ(TReadLog::Colour, 1) << "the colour's mean read once";
        EXPECT_EQ(TReadLog::Coverage, 1) << "the coverage's mean read once";
        ASSERT_TRUE(Render(false, Exact));
        EXPECT_EQ(TReadLog::Colour, 8) << "without frame buffer objects every colour pass is read";
        EXPECT_EQ(TReadLog::Coverage, 8) << "and every coverage pass";
        Save(Driver, std::string(Case.Scene) + "_driver");

        if (Case.Sphere) {
            const TSphereAlpha S = SphereAlpha(Driver, O);
            EXPECT_GT(S.Inside, 1500);
            EXPECT_GT(S.Outside, 12000);
            EXPECT_EQ(S.NotFullInside, 0);
            EXPECT_EQ(S.NotEmptyOutside, 0);
            EXPECT_GT(S.Partial, int32_t(3.14159f * O.Radius));
            EXPECT_EQ(S.PartialOffOutline, 0);
        } else {
            for (const TAlphaCase& C : BlendedRowAlpha) EXPECT_NEAR(AlphaAt(Driver, C.X, C.Y), C.Alpha, 2) << C.What;
        }
        // The two means pixel by pixel; the partial ones are where either path could round.
        int32_t Equal = 0, MaxOff = 0, Partial = 0;
        for (int32_t I = 0; I < SW * SH; ++I) {
            const int32_t A = Driver->Data[I * 4 + 3], B = Exact->Data[I * 4 + 3];
            Equal += A == B;
            MaxOff = std::max(MaxOff, std::abs(A - B));
            Partial += B > 0 && B < 255;
        }
        std::printf("%s: %d of %d alpha bytes equal to the exact mean (%d partial), largest difference %d\n", Case.Scene, Equal,
                    SW * SH, Partial, MaxOff);
        EXPECT_LE(MaxOff, 1);
        EXPECT_GT(Partial, 100) << "partial coverage to compare";
    }
}


}   // namespace
