// The 3D view without drawing: its size and region, the copy texture's size, the projection's
// depth, points projected to pixels and back, the view volumes and visibility bits of two views on
// one scene and their chained viewer callbacks, the portal scissor through the view, and the
// supersample pass state.
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "render/effects/LM_Supersample.h"

#include "core/maths/LM_Matrices.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

#include <gtest/gtest.h>

#include "scene/support/LM_SceneFixtures.h"
#include "support/LM_CatchSink.h"

#include <cmath>
#include <vector>

namespace {

class View3D : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseSceneNodes();
        InitialiseRenderer();
    }
    void TearDown() override {
        FinaliseRenderer();
        FinaliseSceneNodes();
        EndSupersampling();
        SupersampleOffsetsProc = nullptr;
        TCatchSinkTest::TearDown();
    }
    static void Look(T3DView& V, const TA3f& Eye, const TA3f& Target) {
        V.OwnTgt->LclMat[3] = Target;
        V.OwnTgt->Updatematrices();
        V.Camera->LclMat[3] = Eye;
        V.Camera->Updatematrices();
        V.Camera->ValidateID = 0;
    }
    static void Validate(TScene& S) {
        bool Done = true;
        S.Validate(Done);
    }
};

TEST_F(View3D, SizesAndRegions) {
    T3DView V;
    EXPECT_EQ(ViewState().CurrentView, &V);
    V.SetViewSize(0, 0);
    EXPECT_EQ(V.ViewSize, (TA2i{1, 1}));
    EXPECT_EQ(V.ViewAspect, 1.0f);
    V.SetViewSize(640, 480);
    EXPECT_FLOAT_EQ(V.ViewAspect, 640.0f / 480.0f);
    struct TCase {
        TRect R;
        bool Use;
        TRect Want;
    };
    const TCase Cases[] = {
        {{0, 0, 640, 480}, false, {0, 0, 640, 480}},       // the whole view
        {{10, 10, 10, 300}, false, {0, 0, 640, 480}},      // zero width
        {{100, 50, 100, 50}, false, {0, 0, 640, 480}},     // empty
        {{100, 50, 420, 290}, true, {100, 50, 420, 290}},  // a proper part
        {{0, 0, 640, 479}, true, {0, 0, 640, 479}},
    };
    for (const TCase& C : Cases) {
        V.BufferValid = true;
        V.SetViewRegion(C.R);
        EXPECT_EQ(V.UseRegion, C.Use) << C.R.L << "," << C.R.T << "," << C.R.R << "," << C.R.B;
        EXPECT_EQ(V.ViewRgn.A(), C.Want.A());
        EXPECT_FALSE(V.BufferValid);
        EXPECT_EQ(V.BufSize, (TA3i{0, 0, 0})) << "no copy texture while nobody uses one";
    }
    // A size change keeps a region in use, and drops it no more.
    V.SetViewSize(800, 600);
    EXPECT_TRUE(V.UseRegion);
    EXPECT_EQ(V.ViewRgn.A(), (TA4i{0, 0, 640, 479}));
}

// The render's projection stretches the region over the clip space whatever the view's height: a
// view 1200 pixels high draws the region it was given, as views of 1199 and 1201 pixels do.
TEST_F(View3D, TheRenderProjectionOfARegionIsTheSameRuleAtEveryHeight) {
    for (const int32_t Height : {1199, 1200, 1201}) {
        SCOPED_TRACE(Height);
        T3DView V;
        V.SetViewSize(1600, Height);
        const TRect R{100, 200, 900, 800};
        V.SetViewRegion(R);
        ASSERT_TRUE(V.UseRegion);
        V.UpdateRenderProjection(0, 0);
        // The region's corners land on the clip space's corners.
        for (const auto& [Px, Py, Cx, Cy] : {std::array<float, 4>{100, 200, -1, 1}, {900, 800, 1, -1}}) {
            const TA3f Cam = V.UnProject({Px, Py, 500});
            TA4f Row{};
            for (size_t C = 0; C < 4; ++C) Row[C] = Cam[0] * V.CurPrj[0][C] + Cam[1] * V.CurPrj[1][C] + Cam[2] * V.CurPrj[2][C] + V.CurPrj[3][C];
            EXPECT_NEAR(Row[0] / Row[3], Cx, 1e-3f);
            EXPECT_NEAR(Row[1] / Row[3], Cy, 1e-3f);
        }
    }
}

TEST_F(View3D, TheCopyTextureIsThePowerOfTwoAboveTheRegionWithoutNonPowerOfTwoTextures) {
    struct TCase {
        int32_t W, H;
        float Scale;
        bool NPOT;
        int32_t Max;
        TA2i Want;
    };
    const TCase Cases[] = {
        {1000, 700, 1, false, 4096, {1024, 1024}}, {1000, 700, 1, true, 4096, {1000, 700}},
        {1000, 700, 0.5f, false, 4096, {512, 512}}, {1000, 700, 0.5f, true, 4096, {500, 350}},
        {5000, 70, 1, false, 4096, {4096, 128}},    {5000, 70, 1, true, 4096, {4096, 70}},
        {0, 0, 1, false, 0, {1, 1}},                {513, 1, 1, false, 0, {1024, 1}},
    };
    for (const TCase& C : Cases) EXPECT_EQ(ViewBufferSize(C.W, C.H, C.Scale, C.NPOT, C.Max), C.Want) << C.W << "x" << C.H;
}

TEST_F(View3D, AnInfiniteFarPlaneShowsTo25000AndTheHullReachesThere) {
    T3DView V;
    V.SetViewSize(400, 300);
    for (const float Far : {5000.0f, 0.0f}) {
        V.Camera->ClipRng = {100, Far};
        V.UpdateProjection();
        const float Want = Far > 0 ? Far - 1 : 25000.0f;
        EXPECT_EQ(V.MaxDepth, Want);
        Look(V, {0, 0, 0}, {0, 0, -10});
        V.UpdateViewer();
        // The camera looks down -z from the origin: every far corner is MaxDepth in front.
        for (const TA3f& C : V.FarVrt) EXPECT_NEAR(C[2], -Want, Want * 1e-5f);
        EXPECT_EQ(V.ViewHull.Polys, 3) << "four side faces, no near or far plane";
        // A point just inside the far depth is inside the hull, one beyond the side is not.
        auto Sees = [&V](const TA3f& P) {
            TBoundingVol Bv{P, 1, {1, 1, 1}, IdentityMat4x3};
            return V.ViewHull.BVIntersects(&Bv);
        };
        EXPECT_TRUE(Sees({0, 0, -(Want - 10)}));
        EXPECT_FALSE(Sees({Want, 0, -200}));
    }
}

TEST_F(View3D, PointsProjectToPixelsAndBackAndPointsBehindTheEyeGoToTheEdge) {
    T3DView V;
    V.SetViewSize(320, 240);
    const float W = 320, H = 240;
    // The centre of the view, and the corner points of a 90-degree wide view.
    EXPECT_EQ(V.Project({0, 0, -500}), (TA3f{W / 2, H / 2, 500}));
    struct TCase {
        TA3f P, Want;
    };
    const TCase Behind[] = {
        {{1, 1, 0}, {W, 0, 0}}, {{5, 5, 10}, {W, 0, -10}}, {{-1, -1, 5}, {0, H, -5}}, {{3, -2, 1}, {W, H, -1}}, {{-3, 2, 1}, {0, 0, -1}},
    };
    for (const TCase& C : Behind) EXPECT_EQ(V.Project(C.P), C.Want);
    const TA3f Points[] = {{0, 0, -150}, {120, -40, -900}, {-300, 200, -1000}, {1, 1, -100.5f}, {-50, -60, -24000}};
    for (const TA3f& P : Points) {
        const TA3f Px = V.Project(P);
        const TA3f Back = V.UnProject(Px);
        for (size_t K = 0; K < 3; ++K) EXPECT_NEAR(Back[K], P[K], std::fabs(P[2]) * 1e-5f) << K;
    }
    // Up in the camera is up on the screen (pixel rows run down).
    EXPECT_LT(V.Project({0, 100, -500})[1], H / 2);
    EXPECT_GT(V.Project({100, 0, -500})[0], W / 2);
}

// Two views on one scene: indices 0 and 1, bits 1 and 2, the second's callback calling the first's,
// and geometry marked only with the bit of the view that sees it.
TEST_F(View3D, TwoViewsHaveTheirOwnVolumesAndVisibilityBits) {
    TScene Scene;
    TSector* S = Scene.AddSector(MakeNamed<TSector>("s"));
    auto* East = static_cast<TGeometry*>(S->AddChild(MakeLitGeometry("east", {1000, 0, 0})));
    auto* West = static_cast<TGeometry*>(S->AddChild(MakeLitGeometry("west", {-1000, 0, 0})));
    const P3DNode List[] = {East, West};
    Scene.AppendContent(List);
    int32_t EarlierCalls = 0;
    Scene.UpdateViewer = [&] {
        ++EarlierCalls;
        return false;
    };
    auto A = std::make_unique<T3DView>();
    auto B = std::make_unique<T3DView>();
    for (T3DView* V : {A.get(), B.get()}) {
        V->SetScene(&Scene);
        V->SetViewSize(200, 200);
    }
    EXPECT_EQ(A->ViewVolIdx, 0);
    EXPECT_EQ(B->ViewVolIdx, 1);
    EXPECT_EQ(A->VisMask, 1u);
    EXPECT_EQ(B->VisMask, 2u);
    EXPECT_EQ(Scene.ViewVols, 2);
    Look(*A, {0, 0, 0}, {10, 0, 0});    // east
    Look(*B, {0, 0, 0}, {-10, 0, 0});   // west
    Validate(Scene);
    EXPECT_EQ(EarlierCalls, 1) << "the chain reaches the scene's own callback once";
    EXPECT_EQ(East->VisBits & VB_ViewMask, 1u);
    EXPECT_EQ(West->VisBits & VB_ViewMask, 2u);
    Look(*B, {0, 0, 0}, {10, 0, 0});    // both east
    Validate(Scene);
    EXPECT_EQ(East->VisBits & VB_ViewMask, 3u);
    EXPECT_EQ(West->VisBits & VB_ViewMask, 0u);
    // A moved camera reports a change through the chain; a still one does not.
    EXPECT_FALSE(Scene.UpdateViewer());
    B.reset();
    EXPECT_EQ(Scene.ViewVols, 1);
    A.reset();
    EXPECT_EQ(Scene.ViewVols, 0);
    EXPECT_TRUE(Scene.UpdateViewer) << "the scene's own callback is back";
    EXPECT_EQ(ViewState().CurrentView, nullptr);
}

// A sector seen only through a portal gets a scissor rectangle from the portal's outline as the
// view projects it.
TEST_F(View3D, APortalSeenThroughTheViewGetsTheScissorOfItsProjectedOutline) {
    ASSERT_EQ(ProjectViewPointProc, ProjectThroughCurrentView);
    TScene Scene;
    TSector* Hall = Scene.AddSector(MakeNamed<TSector>("hall"));
    TSector* Back = Scene.AddSector(MakeNamed<TSector>("back"));
    Back->VisMode = 2;
    TPortalCon P;
    P.PortalPln = {-1, 0, 0, -500};
    P.PortalPts = {TA3f{500, -100, -150}, TA3f{500, -100, 50}, TA3f{500, 120, 50}, TA3f{500, 120, -150}};
    P.ConSect = Hall;
    Back->Portal.push_back(P);
    T3DView V;
    V.SetScene(&Scene);
    V.SetViewSize(320, 240);
    Look(V, {0, 0, 0}, {10, 0, 0});
    Validate(Scene);
    ASSERT_TRUE(Back->UseScissor);
    float X0 = 1e9f, Y0 = 1e9f, X1 = -1e9f, Y1 = -1e9f;
    for (const TA3f& C : P.PortalPts) {
        TA2f Px;
        ASSERT_TRUE(V.ProjectScenePoint(C, Px));
        X0 = std::min(X0, Px[0]);
        X1 = std::max(X1, Px[0]);
        Y0 = std::min(Y0, Px[1]);
        Y1 = std::max(Y1, Px[1]);
    }
    EXPECT_NEAR(Back->PtScis[0][0], X0, 1.0f);
    EXPECT_NEAR(Back->PtScis[0][1], Y0, 1.0f);
    EXPECT_NEAR(Back->PtScis[1][0], X1, 1.0f);
    EXPECT_NEAR(Back->PtScis[1][1], Y1, 1.0f);
    // The portal straddles the view's centre line vertically, and has a width.
    EXPECT_GT(Back->PtScis[1][0] - Back->PtScis[0][0], 10);
    EXPECT_LT(Back->PtScis[0][1], 120);
    EXPECT_GT(Back->PtScis[1][1], 120);
}

std::span<const TA2f> FourOffsets(int32_t Mode) {
    static const TA2f Four[4] = {{-0.25f, -0.25f}, {0.25f, -0.25f}, {0.25f, 0.25f}, {-0.25f, 0.25f}};
    return Mode == 2 ? std::span<const TA2f>(Four) : std::span<const TA2f>();
}

TEST_F(View3D, TheSupersamplePassStateFollowsThePassAndRestsOutsideIt) {
    struct TCase {
        int32_t Mode, Pass, Samples, RenderMode;
        TA2f Jitter;
        float End, Remain;
    };
    SupersampleOffsetsProc = FourOffsets;
    const TCase Cases[] = {
        {2, 0, 4, 2, {-0.25f, -0.25f}, 0.25f, 1.0f},
        {2, 3, 4, 2, {-0.25f, 0.25f}, 1.0f, 0.25f},
        {2, 9, 4, 2, {-0.25f, 0.25f}, 1.0f, 0.25f},   // beyond the last pass: the last
        {5, 0, 1, 0, {0, 0}, 1.0f, 1.0f},              // a mode without a table: one centred sample
    };
    for (const TCase& C : Cases) {
        BeginSupersamplePass(C.Mode, C.Pass);
        EXPECT_EQ(ViewState().MSPassMode, C.Mode);
        EXPECT_EQ(ViewState().MSSamples, C.Samples);
        EXPECT_EQ(ViewState().MSJitter, C.Jitter);
        EXPECT_EQ(ViewState().MSPassEnd, C.End);
        EXPECT_EQ(ViewState().MSPassRemain, C.Remain);
        EXPECT_EQ(ViewState().MSRenderMode, C.RenderMode);
    }
    EndSupersampling();
    EXPECT_EQ(ViewState().MSPassMode, 0);
    EXPECT_EQ(ViewState().MSSamples, 1);
    EXPECT_EQ(ViewState().MSPass, 0);
    EXPECT_EQ(ViewState().MSJitterIdx, 0);
    EXPECT_EQ(ViewState().MSJitter, (TA2f{0, 0}));
    EXPECT_EQ(ViewState().MSPassEnd, 0.5f);
    EXPECT_EQ(ViewState().MSPassRemain, 0.5f);
    EXPECT_EQ(ViewState().MSRenderMode, 0);
}

// Started with the renderer, the view's passes of every supersample mode take that mode's offsets
// from the tables, pass by pass, with the share of the frame each pass ends.
TEST_F(View3D, EveryModesPassesTakeTheTablesOffsetsAndTheirShareOfTheFrame) {
    ASSERT_EQ(SupersampleOffsetsProc, &SupersampleOffsets);
    int32_t Passes = 0;
    for (int32_t Mode = 0; Mode < SupersampleModeCount; ++Mode) {
        const TSupersampleMode& M = SupersampleMode[size_t(Mode)];
        for (int32_t Pass = 0; Pass < M.Samples; ++Pass, ++Passes) {
            SCOPED_TRACE(testing::Message() << "mode " << Mode << " pass " << Pass);
            BeginSupersamplePass(Mode, Pass);
            EXPECT_EQ(ViewState().MSSamples, M.Samples);
            EXPECT_EQ(ViewState().MSJitter, SupersampleOffset[size_t(M.First + Pass)]);
            EXPECT_FLOAT_EQ(ViewState().MSPassEnd, float(Pass + 1) / float(M.Samples));
            EXPECT_FLOAT_EQ(ViewState().MSPassRemain, 1.0f - float(Pass) / float(M.Samples));
            EXPECT_EQ(ViewState().MSRenderMode, M.Samples > 1 ? Mode : 0);
        }
        EndSupersampling();
    }
    EXPECT_EQ(Passes, SupersampleOffsetCount) << "every offset of the tables belongs to one pass";
}

}  // namespace
