// The 3D viewport on the real window (under Xvfb, Mesa's software renderer), driven by the
// engine's own frame step: a still picture refines one jittered pass per idle frame and then only
// redraws its copy; a busy GUI renders without advancing; the finished picture of a high-contrast
// edge equals the mean of its passes (read back from the window); and the cursor action a press
// starts is the one with the most trigger bits, the last added on a tie; the frame rate and version
// texts appear in their corners and nowhere else; the anaglyph channels show two eyes with the
// camera's target at zero parallax; real-time supersampling of a moving camera shows the mean of its
// jittered passes, its held passes drawn straight into textures where the driver has frame-buffer
// objects (copied from the frame where not), with the window's sRGB encoding on or off; with
// bloom a bright square glows past its edge, and a ground over an encoding frame is lightened on
// linear colour, not driven white; and a still bloomed picture is drawn back from its kept
// result, byte for byte, until the picture or the look changes. Without a display the GL tests skip.
#include "render/views/LM_GUI_3DViewport.h"

#include "gui/support/LM_GUIRealTest.h"
#include "render/support/LM_RenderFixture.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_OpenGL.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "render/effects/LM_ProcObjTextures.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "render/effects/LM_Supersample.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int32_t ScreenW = 320, ScreenH = 240;
constexpr float EdgeX = 3.3f;   // world x of the edge between black (left) and white (right)

struct TPass {
    int32_t Pass, JitterIdx, Samples;
    bool Nested;   // drawn in a nested frame (the game's clock stands still)
};

TEST(CursorActions, TheActionWithTheMostTriggerBitsWinsAndATieGoesToTheLastAdded) {
    struct TCase {
        const char* Name;
        std::vector<uint32_t> Triggers;
        uint32_t State;
        int32_t Want;
    };
    const TCase Cases[] = {
        {"more bits win", {0x1001, 0x1003}, 0x1003, 1},
        {"more bits win, in either order", {0x1003, 0x1001}, 0x1003, 0},
        {"a tie goes to the last added", {0x1001, 0x1001}, 0x1001, 1},
        {"every trigger bit must be held", {0x1003}, 0x1001, -1},
        {"only the low 16 bits of the state", {0x1001}, 0x10000 | 0x1001, 0},
        {"a drag start is not a press", {0x1002, 0x4002}, 0x4002, 1},
        {"nothing registered", {}, 0x1001, -1},
    };
    for (const TCase& C : Cases) {
        std::vector<TCursorAction> A;
        for (uint32_t T : C.Triggers) A.push_back({T, {}});
        EXPECT_EQ(TriggeredCursorAction(A, C.State), C.Want) << C.Name;
    }
}

class ViewportReal : public TGUIRealTest {
protected:
    void SetUp() override {
        TGUIRealTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, ScreenW, ScreenH, CMW_Centre));
        ASSERT_TRUE(MainState().GLRunning);
        GameStart();
        ResizeScreen(ScreenW, ScreenH);
        RenderHost.Present = false;   // the frames stay in the back buffer, read from there
        StartRenderState(nullptr);
        InitialiseSceneNodes();
        InitialiseRenderer();
        ResetViewportState();
        Task = NewTask();
        Viewport = new T3DViewport(Task);
        Viewport->Px = 10;
        Viewport->Py = 10;
        Viewport->Wdt = 200;
        Viewport->Hgt = 150;
        Viewport->Open();
        Viewport->SetScene(new TScene(true));
        ASSERT_EQ(Viewport->Scene->Renderer.size(), 1u);
        TCamera& Cam = *Viewport->Camera;
        Cam.Target->LclMat[3] = {0, 0, 0};
        Cam.Target->Updatematrices();
        Cam.LclMat[3] = {0, 0, 500};
        Cam.Updatematrices();
        Cam.LookAtTarget();
        Cam.ValidateID = 0;
        // The scene's picture: the half-plane right of the edge, white, drawn through the view's
        // own (jittered) projection and viewer, so every pass sees it moved by its offset.
        Viewport->View->CustomBkg = [this] {
            Rendered.push_back({ViewState().MSPass, ViewState().MSJitterIdx, ViewState().MSSamples, MainState().PauseCount > 0});
            TShader Flat;
            Flat.ShadeParams = SP_TwoSided;
            Flat.BlendFunc = BF_Off;
            ApplyShader(Flat);
            BindVertexProgram(0);
            BindFragmentProgram(0);
            SetLighting(false);
            ResetTexUnitCache();   // the GUI's batches leave texture state the cache does not know
            BindTexture(0, nullptr, 0);
            const TA4f& Q = Quad;
            const float Pos[12] = {Q[0], Q[1], QuadZ, Q[2], Q[1], QuadZ, Q[2], Q[3], QuadZ, Q[0], Q[3], QuadZ};
            if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
            GL.Color4ubv(QuadColour.data());
            GL.EnableClientState(GL_VERTEX_ARRAY);
            GL.VertexPointer(3, GL_FLOAT, 0, Pos);
            GL.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
            GL.DisableClientState(GL_VERTEX_ARRAY);
            ResetClientArrayCache();
        };
        GL.ClearColor(0, 0, 0, 1);
        // The scene is validated in its task's run, as the scene task does it: the view's viewer
        // follows the camera.
        Task->OnRunTask.Add({[](void* V, void*) {
                                 bool Done = true;
                                 static_cast<T3DViewport*>(V)->Scene->Validate(Done);
                             },
                             Viewport},
                            5);
        Frames(3);   // the window's first messages and frames
        Rendered.clear();
    }
    void TearDown() override {
        if (Started) {
            if (Task) Task->Close(nullptr);
            FreeClosedForms();
            FinaliseRenderer();
            FinaliseSceneNodes();
            EndRenderState();
        }
        TGUIRealTest::TearDown();
    }
    // Frames as the pump makes them: every posted message, then the frame step (which draws).
    // Focus changes and the window system's expose events are left out: they arrive whenever the
    // X server gets round to them, and an expose is drawn at once as a nested frame, which stands
    // still (the supersampled passes of a moving camera would all see it in one place).
    void Frames(int32_t N) {
        for (int32_t I = 0; I < N; ++I) {
            TPlatMsg M;
            while (PlatPeekMessage(M))
                if (M.Msg != WM_KILLFOCUS && M.Msg != WM_ACTIVATEAPP && M.Msg != WM_PAINT) DispatchPlatMessage(M);
            RequestRedraw();
            FrameStep();
        }
    }
    // The viewport's client area as the window shows it, RGB rows from the top.
    std::vector<uint8_t> ReadClient() {
        int32_t X = 0, Y = 0;
        Viewport->ClientToView(X, Y);
        const int32_t W = Viewport->ViewSize[0], H = Viewport->ViewSize[1];
        std::vector<uint8_t> Up(size_t(W * H * 3)), Down(Up.size());
        GL.Finish();
        GL.ReadBuffer(GL_BACK);
        GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
        GL.ReadPixels(X, ScreenH - Y - H, W, H, GL_RGB, GL_UNSIGNED_BYTE, Up.data());
        for (int32_t R = 0; R < H; ++R) std::copy_n(&Up[size_t((H - 1 - R) * W * 3)], W * 3, &Down[size_t(R * W * 3)]);
        return Down;
    }

    // The column where a channel's picture turns from dark (left) to lit (right), in pixels from
    // the client's left: the width of the lit part, read as the mean over the middle rows.
    float EdgeColumn(const std::vector<uint8_t>& Pic, int32_t Channel, float Lit = 255.0f) const {
        const int32_t W = Viewport->ViewSize[0], H = Viewport->ViewSize[1];
        double Sum = 0;
        for (int32_t Y = H / 4; Y < 3 * H / 4; ++Y)
            for (int32_t X = 0; X < W; ++X) Sum += Pic[size_t((Y * W + X) * 3 + Channel)];
        return float(W) - float(Sum / (H / 2) / Lit);
    }
    // Pixels per world unit at depth 1 across the view (as the view projects).
    float PixelsPerUnit() const { return float(Viewport->ViewSize[0]) * Viewport->View->PrjMat[0][0] / 2; }

    TGUITask* Task = nullptr;
    T3DViewport* Viewport = nullptr;   // the task owns it
    std::vector<TPass> Rendered;
    // What the scene's picture paints: a quad (left, bottom, right, top) in the plane z = QuadZ; by
    // default the half-plane right of the edge, white.
    TA4f Quad{EdgeX, -1000, 1000, 1000};
    float QuadZ = 0;
    std::array<GLubyte, 4> QuadColour{255, 255, 255, 255};
    TProgramHost& FixtureHost() override { return RenderHost; }
    TTestHost<TRenderHost> RenderHost;
};

TEST_F(ViewportReal, AStillPictureRefinesOnePassPerIdleFrameThenRedrawsItsCopy) {
    Viewport->SetStillMSMode(4);
    ASSERT_EQ(Viewport->StillMSLevel, 8);
    const int32_t F = GetSupersampleMode(4).First;
    Frames(8);
    ASSERT_EQ(Rendered.size(), 8u);
    for (int32_t P = 1; P <= 8; ++P) {
        EXPECT_EQ(Rendered[size_t(P - 1)].Pass, P) << "pass " << P;
        EXPECT_EQ(Rendered[size_t(P - 1)].JitterIdx, F + P - 1) << "pass " << P;
        EXPECT_EQ(Rendered[size_t(P - 1)].Samples, 8);
    }
    EXPECT_EQ(Viewport->StillMSPass, 8);
    Rendered.clear();
    const std::vector<uint8_t> Kept = ReadClient();
    Frames(3);
    EXPECT_TRUE(Rendered.empty()) << "the ninth frame and later only redraw the copy";
    EXPECT_EQ(ReadClient(), Kept) << "the copy shows the finished picture, byte for byte";
    EXPECT_EQ(ViewState().MSSamples, 1) << "the pass state is at rest after the frame";

    // A change starts over; while the GUI is busy the frames render without advancing.
    Viewport->DoRender = true;
    Task->OnRunTask.Add({[](void*, void* T) { static_cast<TGUITask*>(T)->Invalidate(0x10); }, nullptr}, 9);
    Rendered.clear();
    Frames(4);
    // Every frame draws the picture anew (a message dispatched between frames can ask for one
    // drawing more: once in a loaded CI run there were 5), and none of them refines it.
    EXPECT_GE(Rendered.size(), 4u);
    EXPECT_LE(Rendered.size(), 8u);
    EXPECT_EQ(Viewport->StillMSPass, 0);
    for (const TPass& P : Rendered) EXPECT_EQ(P.Samples, 1);
}

TEST_F(ViewportReal, TheRefinedPictureOfAnEdgeIsTheMeanOfItsPasses) {
    Viewport->SetStillMSMode(4);
    Frames(8 + 1);   // the eight passes, then a redraw of the copy
    ASSERT_EQ(Viewport->StillMSPass, 8);
    const std::vector<uint8_t> Got = ReadClient();

    // Each pass draws the edge moved by its jitter in x: a pixel is white when its centre lies right
    // of the moved edge. The picture must be the mean of the eight passes' pictures.
    const int32_t W = Viewport->ViewSize[0], H = Viewport->ViewSize[1];
    const int32_t First = GetSupersampleMode(4).First;
    const float Edge = Viewport->View->Project({EdgeX, 0, -500})[0];
    int32_t Grey = 0, Worst = 0;
    for (int32_t X = 0; X < W; ++X) {
        int32_t White = 0;
        for (int32_t P = 0; P < 8; ++P)
            if (float(X) + 0.5f >= Edge + SupersampleOffset[size_t(First + P)][0]) ++White;
        const float Mean = 255.0f * float(White) / 8.0f;
        if (White != 0 && White != 8) ++Grey;
        for (int32_t Y = H / 4; Y < 3 * H / 4; ++Y)
            for (int32_t C = 0; C < 3; ++C)
                Worst = std::max(Worst, int32_t(std::lround(std::fabs(float(Got[size_t((Y * W + X) * 3 + C)]) - Mean))));
    }
    ASSERT_GT(Grey, 0) << "the passes disagree along the edge";
    EXPECT_LE(Worst, 3) << "every pixel is the mean of the passes (within the 8-bit rounding of the blends)";
}

// The frame rate is drawn in the upper right corner and the version in the lower left, over the
// picture; nothing else of the picture changes.
TEST_F(ViewportReal, TheFrameRateAndVersionTextsAppearInTheirCorners) {
    Frames(2);
    const std::vector<uint8_t> Plain = ReadClient();
    Viewport->ShowFrameRate = true;
    Viewport->ShowVersion = true;
    for (int32_t I = 0; I < 6 && Viewport->FPSText.empty(); ++I) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Frames(1);
    }
    ASSERT_FALSE(Viewport->FPSText.empty()) << "a rate after a quarter second";
    Frames(1);
    const std::vector<uint8_t> Got = ReadClient();
    const int32_t W = Viewport->ViewSize[0], H = Viewport->ViewSize[1];
    // Pixels changed by the texts, by quadrant: 0 upper left, 1 upper right, 2 lower left, 3 lower right.
    int32_t Changed[4] = {};
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            const size_t K = size_t((Y * W + X) * 3);
            if (!std::equal(&Got[K], &Got[K] + 3, &Plain[K])) ++Changed[(Y >= H / 2 ? 2 : 0) + (X >= W / 2 ? 1 : 0)];
        }
    EXPECT_GT(Changed[1], 20) << "the frame rate, upper right";
    EXPECT_GT(Changed[2], 20) << "the version, lower left";
    EXPECT_EQ(Changed[0], 0);
    EXPECT_EQ(Changed[3], 0);
}

}  // namespace

namespace {

// The anaglyph modes: red shows the left eye, green and blue the right, each seen from its own eye
// position with the frustum shifted so that the camera's target lies at zero parallax. An edge
// nearer than the target stands further right in red than in cyan by the eyes' disparity, one at
// the target's distance in the same place in both, one beyond it further left; without anaglyph
// both channels agree. Mode 2 puts the first eye's luminance in red. The picture is read a frame
// after the change, when nothing has changed since: the frame loop's idle redraw must keep it.
TEST_F(ViewportReal, AnaglyphChannelsShowTwoEyesWithTheTargetAtZeroParallax) {
    TCamera& Cam = *Viewport->Camera;
    constexpr float TargetDist = 100;   // the nearest the stereo offset takes the target to be
    Cam.ClipRng[0] = 1;
    Cam.LclMat[3] = {0, 0, TargetDist};
    Cam.Updatematrices();
    Cam.LookAtTarget();
    Cam.ValidateID = 0;
    Viewport->View->UpdateProjection();   // the near plane moved
    struct TCase {
        const char* Name;
        int32_t Mode;
        float Depth;                   // of the edge, from the camera
        std::array<GLubyte, 4> Colour;
        float RedLevel;                // the red channel where eye 1 sees the quad
    };
    const float GreenLuminance = 0.587f * 255.0f;
    const TCase Cases[] = {
        {"no anaglyph", 0, 10, {255, 255, 255, 255}, 255},
        {"colour masks, nearer than the target", 1, 10, {255, 255, 255, 255}, 255},
        {"colour masks, at the target", 1, TargetDist, {255, 255, 255, 255}, 255},
        {"colour masks, beyond the target", 1, 400, {255, 255, 255, 255}, 255},
        {"luminance, nearer than the target", 2, 10, {255, 255, 255, 255}, 255},
        {"luminance of a green quad, nearer", 2, 10, {0, 255, 0, 255}, GreenLuminance},
        {"luminance, at the target", 2, TargetDist, {255, 255, 255, 255}, 255},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        QuadZ = TargetDist - C.Depth;
        QuadColour = C.Colour;
        Viewport->SetAnaglyphMode(C.Mode);
        Viewport->DoRender = true;
        Frames(2);
        const std::vector<uint8_t> Pic = ReadClient();
        EXPECT_EQ(MainState().StereoEye, 0) << "views drawn later are centred";
        const float Red = EdgeColumn(Pic, 0, C.RedLevel), Green = EdgeColumn(Pic, 1);
        const float Want = C.Mode == 0 ? 0 : PixelsPerUnit() * StereoEyeSeparation * (1 / C.Depth - 1 / TargetDist);
        EXPECT_NEAR(Red - Green, Want, 1.5f) << "red edge " << Red << ", green edge " << Green;
        // The eyes sit either side of the camera: between them the edge stands where the camera sees it.
        const float Mono = Viewport->View->Project({EdgeX, 0, -C.Depth})[0];
        EXPECT_NEAR((Red + Green) / 2, Mono, 1.5f);
        EXPECT_NEAR(Pic[size_t(((Viewport->ViewSize[1] / 2) * Viewport->ViewSize[0] + Viewport->ViewSize[0] - 2) * 3)],
                    C.RedLevel, 3.0f)
            << "the red channel right of both edges";
    }
    Viewport->SetAnaglyphMode(0);
}

}  // namespace

namespace {

// Real-time supersampling with the camera moving through the frame: each pass sees the scene from
// the navigation's sub-frame camera and through its own jitter, and the frame shows the mean of the
// passes (merged a few at a time: with the held passes drawn into targets 3, 4 and 8 passes take
// one merge that draws the picture whole, 15 a merge over a pass and a closing one with its copy;
// copied from the frame, 3, 4, 8 and 15 passes take one, one, two and four merges over a pass). The picture of an edge must be that mean, computed
// here from where each pass puts the edge; and the frame is kept, so the next frame with nothing
// changed shows it unchanged.
TEST_F(ViewportReal, RealTimeSupersamplingShowsTheMeanOfItsMovingJitteredPasses) {
    TCamera& Cam = *Viewport->Camera;
    constexpr float Speed = 5.0f;        // world units per ms, sideways
    constexpr float Step = 30;           // the scene's frame step (ms)
    float Moved = 0;
    // The navigation's sub-frame camera placement: the camera stands where it was Ofs ms into the step.
    int32_t NavSlot = 0;
    Viewport->NavControl = &NavSlot;
    Viewport->MSLerpProc = [&](uint32_t, float Ofs) {
        Moved = Speed * Ofs;
        Cam.LclMat[3] = {Moved, 0, 500};
        Cam.Updatematrices();
    };
    // Held passes drawn into textures (the driver's frame-buffer objects) or copied from the frame
    // (the objects taken away), with the sRGB encoding of the frame on and off: the same picture,
    // and without the objects every pass but the last of a merge is a copy, with them only the
    // copy each merge leaves.
    struct TCase {
        bool Targets, LinearRGB;
    };
    const TCase Cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    TGLCapabilities& Caps = GLContextState().GLCaps;
    struct TRestore {   // the driver's flag and the setting come back however the test ends
        TGLCapabilities& Caps;
        const bool HadFBO = Caps.HasFBO, HadLinear = IniState().LinearRGB;
        ~TRestore() {
            Caps.HasFBO = HadFBO;
            IniState().LinearRGB = HadLinear;
        }
    } Restore{Caps};
    const bool HadFBO = Restore.HadFBO;
    for (const TCase& C : Cases)
    for (int32_t Mode : {2, 3, 4, 5}) {
        SCOPED_TRACE("mode " + std::to_string(Mode) + (C.Targets ? ", targets" : ", copies") + (C.LinearRGB ? ", sRGB" : ""));
        Caps.HasFBO = HadFBO && C.Targets;
        IniState().LinearRGB = C.LinearRGB;
        const TSupersampleMode& M = GetSupersampleMode(Mode);
        const int32_t N = M.Samples, F = M.First;
        Viewport->SetMSMode(Mode);
        Viewport->Scene->TimeDelta = Step;
        Viewport->DoRender = true;
        Rendered.clear();
        const uint32_t Copies = Viewport->View->FrameCopies;
        Frames(1);
        ASSERT_EQ(Rendered.size(), size_t(N)) << "one frame renders every pass";
        // With targets a merge takes Group passes (the held ones and the pass in the frame) and
        // leaves a copy, until the passes left fit with that copy into one closing merge of held
        // passes, which copies nothing: 3, 4 and 8 passes no copy, 15 one.
        const int32_t Group = T3DView::HeldPassLimit(true) + 1;
        EXPECT_EQ(Viewport->View->FrameCopies - Copies, uint32_t(C.Targets ? (N <= Group ? 0 : N / Group) : N));
        for (int32_t I = 0; I < N; ++I) {
            EXPECT_EQ(Rendered[size_t(I)].Pass, I);
            EXPECT_EQ(Rendered[size_t(I)].JitterIdx, F + I);
            EXPECT_EQ(Rendered[size_t(I)].Samples, N);
            EXPECT_FALSE(Rendered[size_t(I)].Nested) << "the passes come from the frame step, where the camera moves";
        }
        const std::vector<uint8_t> Got = ReadClient();
        Rendered.clear();
        Frames(1);
        EXPECT_TRUE(Rendered.empty()) << "a frame with nothing changed redraws the kept picture";
        EXPECT_EQ(ReadClient(), Got);
        Frames(1);
        EXPECT_TRUE(Rendered.empty());
        EXPECT_EQ(ReadClient(), Got) << "and so does the next (from the copy the first redraw may take)";

        // Pass i: the camera Speed x (-Step/2 + Step/N x i) to the side, the edge moved the other
        // way on screen, then the pass's jitter; a pixel is lit when its centre lies right of it.
        const int32_t W = Viewport->ViewSize[0], H = Viewport->ViewSize[1];
        const float PerUnit = PixelsPerUnit() / 500;
        const float Edge0 = Viewport->View->Project({EdgeX - Moved, 0, -500})[0];   // the last pass's camera
        int32_t Grey = 0, Worst = 0;
        for (int32_t X = 0; X < W; ++X) {
            int32_t Lit = 0;
            for (int32_t I = 0; I < N; ++I) {
                const float CamX = Speed * (-0.5f * Step + Step / float(N) * float(I));
                const float Edge = Edge0 + (Moved - CamX) * PerUnit;
                if (float(X) + 0.5f >= Edge + SupersampleOffset[size_t(F + I)][0]) ++Lit;
            }
            const float Mean = 255.0f * float(Lit) / float(N);
            if (Lit != 0 && Lit != N) ++Grey;
            for (int32_t Y = H / 4; Y < 3 * H / 4; ++Y)
                for (int32_t C = 0; C < 3; ++C)
                    Worst = std::max(Worst, int32_t(std::lround(std::fabs(float(Got[size_t((Y * W + X) * 3 + C)]) - Mean))));
        }
        EXPECT_GT(Grey, 12) << "the moving edge is blurred over many columns";
        EXPECT_LE(Worst, 4) << "every pixel is the mean of the passes (within the 8-bit rounding of the blends)";
    }
    Viewport->SetMSMode(0);
    Viewport->MSLerpProc = nullptr;
    Viewport->NavControl = nullptr;
}

// The merge and anaglyph programs belong to the context that made them: the renderer's end (as the
// context's shutdown) deletes and forgets them, so a later context makes its own instead of drawing
// through names it never made (its merges then drew nothing: GL_INVALID_OPERATION).
TEST_F(ViewportReal, TheViewportsProgramsGoWithTheRendererWhileTheContextRuns) {
    Viewport->SetMSMode(3);
    Viewport->DoRender = true;
    Frames(1);
    TViewportState& S = ViewportState();
    const int32_t Inputs = GetSupersampleMode(3).Samples;   // the closing merge reads every pass
    ASSERT_TRUE(S.MergeProgramMade[size_t(Inputs)]);
    ASSERT_NE(S.MergeProgram[size_t(Inputs)], 0u);
    ASSERT_NE(S.AnaglyphProgram, 0u) << "made with the scene";
    Viewport->SetMSMode(0);
    FinaliseRenderer();
    InitialiseRenderer();
    for (size_t I = 0; I < S.MergeProgram.size(); ++I) {
        EXPECT_FALSE(S.MergeProgramMade[I]) << "inputs " << I;
        EXPECT_EQ(S.MergeProgram[I], 0u) << "inputs " << I;
    }
    EXPECT_FALSE(S.AnaglyphProgramMade);
    EXPECT_EQ(S.AnaglyphProgram, 0u);
}

// Bloom inside the viewport: a bright square glows into the dark around it with bloom on; with it
// off the dark around it stays dark.
TEST_F(ViewportReal, WithBloomABrightSquareGlowsPastItsEdgeAndWithoutItNot) {
    Quad = {-40, -40, 40, 40};
    const int32_t W = Viewport->ViewSize[0], H = Viewport->ViewSize[1];
    const TA3f C0 = Viewport->View->Project({-40, 40, -500}), C1 = Viewport->View->Project({40, -40, -500});
    const int32_t L = int32_t(std::floor(C0[0])), T = int32_t(std::floor(C0[1])), R = int32_t(std::ceil(C1[0])), B = int32_t(std::ceil(C1[1]));
    ASSERT_TRUE(L > 8 && T > 8 && R < W - 8 && B < H - 8) << "the square and a ring round it lie in the view";
    for (bool Bloom : {true, false}) {
        SCOPED_TRACE(Bloom ? "bloom on" : "bloom off");
        Viewport->View->SetBloomEnabled(Bloom);
        ASSERT_EQ(Viewport->View->BloomEnabled, Bloom);
        Viewport->DoRender = true;
        Frames(2);
        const std::vector<uint8_t> Pic = ReadClient();
        // The ring of pixels 2 to 6 out from the square's edge, and the far corners.
        int32_t Glowing = 0, Ring = 0, Corner = 0;
        for (int32_t Y = T - 6; Y < B + 6; ++Y)
            for (int32_t X = L - 6; X < R + 6; ++X) {
                if (X >= L - 2 && X < R + 2 && Y >= T - 2 && Y < B + 2) continue;
                ++Ring;
                if (Pic[size_t((Y * W + X) * 3)] > 2) ++Glowing;
            }
        for (int32_t Y : {0, 1, H - 2, H - 1})
            for (int32_t X : {0, 1, W - 2, W - 1}) Corner = std::max<int32_t>(Corner, Pic[size_t((Y * W + X) * 3)]);
        EXPECT_GT(Pic[size_t((((T + B) / 2) * W + (L + R) / 2) * 3)], 200) << "the square itself is bright";
        const int32_t Mid = (T + B) / 2, Near = Pic[size_t((Mid * W + L - 2) * 3)], Far = Pic[size_t((Mid * W + L - 8) * 3)];
        if (Bloom) {
            EXPECT_GT(Glowing, Ring * 3 / 4) << "the glow reaches past the square's edge all round";
            EXPECT_GT(Near, Far) << "and fades with the distance from it";
        } else
            EXPECT_EQ(Glowing, 0) << "without bloom the dark round the square stays dark";
        EXPECT_LE(Corner, 2) << "the glow fades before the view's corners";
    }
}

// Bloom over an encoding frame works on linear colour: the frame holds a sunlit ground's encoded
// bytes, the effect reads them decoded and its result is encoded again. The ground lightens by the
// gain of the blur (the same field's sum in the bloom's own test), where read as linear values its
// bright channels would be driven to white, (249, 255, 138). The kept result shows the same.
TEST_F(ViewportReal, BloomOverAnEncodingFrameLightensAGroundWithoutDrivingItWhite) {
    ASSERT_TRUE(IniState().LinearRGB);
    GLint Encodes = 0;
    GL.GetIntegerv(0x8DBA /*GL_FRAMEBUFFER_SRGB_CAPABLE_EXT*/, &Encodes);
    ASSERT_NE(Encodes, 0) << "the window encodes sRGB writes";
    Quad = {-1000, -1000, 1000, 1000};
    QuadColour = {38, 92, 10, 255};   // linear; encoded in the frame as (108, 162, 56)
    T3DView& V = *Viewport->View;
    const int32_t W = V.ViewSize[0], H = V.ViewSize[1];
    const auto Centre = [&] {
        const std::vector<uint8_t> Pic = ReadClient();
        const size_t I = size_t(((H / 2) * W + W / 2) * 3);
        return std::array<int32_t, 3>{Pic[I], Pic[I + 1], Pic[I + 2]};
    };
    V.SetBloomEnabled(false);
    Viewport->DoRender = true;
    Frames(2);
    const std::array<int32_t, 3> Plain = Centre(), Ground{108, 162, 56};
    for (size_t Ch = 0; Ch < 3; ++Ch) ASSERT_NEAR(Plain[Ch], Ground[Ch], 1) << "channel " << Ch;
    V.SetBloomEnabled(true);
    ASSERT_TRUE(V.BloomEnabled);
    Viewport->DoRender = true;
    Frames(1);
    const std::array<int32_t, 3> Want{157, 243, 67};
    for (const char* Step : {"drawn", "kept"}) {
        SCOPED_TRACE(Step);
        const std::array<int32_t, 3> Bloomed = Centre();
        for (size_t Ch = 0; Ch < 3; ++Ch) EXPECT_NEAR(Bloomed[Ch], Want[Ch], 4) << "channel " << Ch;
        Frames(2);   // unchanged: bloomed from the kept picture, then its kept result drawn back
    }
    EXPECT_TRUE(V.PostPictureKept());
}

// A still picture with bloom: the first unchanged frame keeps the bloomed result, the frames after
// draw it back without copying the frame or running the effect, and show the same bytes. A new look
// or a new picture is bloomed again (and the new result kept in turn).
TEST_F(ViewportReal, AStillBloomedPictureIsDrawnBackFromItsKeptResultUntilItOrItsLookChanges) {
    Quad = {-40, -40, 40, 40};
    T3DView& V = *Viewport->View;
    V.SetBloomEnabled(true);
    ASSERT_TRUE(V.BloomEnabled);
    Viewport->DoRender = true;
    Rendered.clear();
    Frames(1);
    ASSERT_EQ(Rendered.size(), 1u);
    const std::vector<uint8_t> Drawn = ReadClient();
    Frames(1);   // unchanged: bloomed from the kept picture, and its result kept
    EXPECT_TRUE(V.PostPictureKept());
    EXPECT_EQ(ReadClient(), Drawn) << "the kept picture blooms as the drawn one did";

    const uint32_t Copies = V.FrameCopies;
    Frames(3);
    EXPECT_EQ(Rendered.size(), 1u) << "nothing is drawn anew";
    EXPECT_EQ(V.FrameCopies, Copies) << "no frame copy: the kept result is drawn back";
    EXPECT_EQ(ReadClient(), Drawn) << "byte for byte the bloomed picture";

    // A weaker bloom: the glow round the square dims, and that result is kept in its turn.
    const int32_t W = V.ViewSize[0];
    const TA3f C0 = V.Project({-40, 40, -500}), C1 = V.Project({40, -40, -500});
    const int32_t L = int32_t(std::floor(C0[0])), Mid = int32_t((C0[1] + C1[1]) / 2);
    auto Glow = [&](const std::vector<uint8_t>& P) { return int32_t(P[size_t((Mid * W + L - 3) * 3)]); };
    ASSERT_GT(Glow(Drawn), 2);
    V.SetBloomStrength(0.2f);
    Frames(1);
    const std::vector<uint8_t> Weaker = ReadClient();
    EXPECT_LT(Glow(Weaker), Glow(Drawn)) << "the new look is bloomed, not the kept result drawn";
    EXPECT_GT(V.FrameCopies, Copies);
    Frames(2);
    EXPECT_EQ(ReadClient(), Weaker);
    EXPECT_TRUE(V.PostPictureKept());

    // A new picture: the square turns dark red; no frame shows the old one.
    QuadColour = {120, 0, 0, 255};
    Viewport->DoRender = true;
    Frames(1);
    EXPECT_FALSE(V.PostPictureKept()) << "a frame drawn anew keeps no result";
    const std::vector<uint8_t> Red = ReadClient();
    const size_t Centre = size_t((Mid * W + int32_t((C0[0] + C1[0]) / 2)) * 3);
    EXPECT_LT(Red[Centre + 1], 40) << "green gone from the square's middle";
    Frames(2);
    EXPECT_EQ(ReadClient(), Red);
    EXPECT_EQ(Rendered.size(), 2u);
}

}  // namespace
