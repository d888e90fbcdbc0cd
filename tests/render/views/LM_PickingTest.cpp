// Pointing into the 3D view without drawing: pixels outside the view, the nearest of overlapping
// meshes through their own ray queries (brute force and kd-tree), hidden and unseen nodes, the
// shrinking search, the ground-plane answer without a hit, rays parallel to a plane, and framing a
// node in the view.
#include "render/views/LM_Picking.h"

#include "core/maths/LM_Matrices.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "scene/world/LM_Sectors.h"

#include <gtest/gtest.h>

#include "render/support/LM_PickScene.h"
#include "support/LM_CatchSink.h"

#include <cmath>
#include <vector>

namespace {

constexpr int32_t W = 320, H = 240;

class Picking : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseSceneNodes();
        InitialiseRenderer();
    }
    void TearDown() override {
        FinaliseRenderer();
        FinaliseSceneNodes();
        TCatchSinkTest::TearDown();
    }
    // A scene with one sector and a view of W x H on it.
    struct TWorld {
        TScene Scene;
        TSector* Sector = nullptr;
        std::unique_ptr<T3DView> View;
        TWorld() {
            Sector = Scene.AddSector(MakeNamed<TSector>("room"));
            View = std::make_unique<T3DView>();
            View->SetScene(&Scene);
            View->SetViewSize(W, H);
        }
        ~TWorld() { View.reset(); }
        // Each node joins the scene in the sector it was placed in.
        void Append(std::initializer_list<P3DNode> Nodes) {
            for (const P3DNode N : Nodes) {
                const P3DNode One[] = {N};
                Scene.AppendContent(One);
            }
        }
    };
    static TSoup Cube(float Half) { return PickBoxSoup({-Half, -Half, -Half}, {Half, Half, Half}); }
};

bool Finite(const TA3f& V) { return std::isfinite(V[0]) && std::isfinite(V[1]) && std::isfinite(V[2]); }

// A pixel on or past the view's right or bottom edge (or before its left or top) answers false at
// once and leaves the record alone; the top-left pixel is inside and picks the wall behind it.
TEST_F(Picking, PixelsOutsideTheViewLeaveTheRecordAndTheCornerPicks) {
    TWorld Wd;
    TMesh* Wall = AddSoupNode(*Wd.Sector, "wall", PickBoxSoup({-3000, -3000, -20}, {3000, 3000, 0}), PlaceAt({0, 0, -1000}));
    ASSERT_TRUE(Wall);
    Wd.Append({Wall});
    LookAndValidate(*Wd.View, Wd.Scene, {0, 0, 0}, {0, 0, -10});
    const TA2f Outside[] = {{W, 0}, {W, H / 2}, {0, H}, {W / 2, H}, {-1, 10}, {10, -0.5f}, {NAN, 10}, {W + 100.0f, H + 100.0f}};
    for (const TA2f& P : Outside) {
        SCOPED_TRACE(::testing::Message() << P[0] << "," << P[1]);
        TViewportPick Pick;
        Pick.HitNode = Wall;
        Pick.HitDist = 123;
        Pick.HitFace = 7;
        Pick.HitPoint = {1, 2, 3};
        EXPECT_FALSE(PickViewportNode(*Wd.View, Pick, P[0], P[1]));
        EXPECT_EQ(Pick.HitNode, Wall);
        EXPECT_EQ(Pick.HitDist, 123);
        EXPECT_EQ(Pick.HitFace, 7);
        EXPECT_EQ(Pick.HitPoint, (TA3f{1, 2, 3}));
    }
    TViewportPick Pick;
    ASSERT_TRUE(PickViewportNode(*Wd.View, Pick, 0, 0));
    EXPECT_EQ(Pick.HitNode, Wall);
    // The top-left pixel's ray runs left and up, and meets the wall's face at z = -1000.
    EXPECT_LT(Pick.RayDir[0], 0);
    EXPECT_GT(Pick.RayDir[1], 0);
    EXPECT_NEAR(Pick.HitPoint[2], -1000, 0.05f);
    EXPECT_NEAR(LengthVec3(Pick.RayDir), 1, 1e-5f);
    // The last pixel inside picks as well, down and right.
    ASSERT_TRUE(PickViewportNode(*Wd.View, Pick, W - 1, H - 1));
    EXPECT_GT(Pick.RayDir[0], 0);
    EXPECT_LT(Pick.RayDir[1], 0);
}

// Two boxes overlapping in the picture, one 100 units nearer: the nearer is picked whatever order
// the sector lists them in and whether the meshes answer by brute force or through kd-trees; the
// hit lies on the near box's front face. A hidden near box, or one the view cannot see (its sector
// invisible), lets the far one be picked.
TEST_F(Picking, TheNearestSeenBoxUnderThePixelIsPicked) {
    struct TCase {
        const char* What;
        bool NearFirst, Trees, HideNear, NearInDarkSector;
        const char* Want;
        float WantZ;
    };
    const TCase Cases[] = {
        {"near listed first", true, false, false, false, "near", 150},
        {"far listed first", false, false, false, false, "near", 150},
        {"kd-trees", false, true, false, false, "near", 150},
        {"near hidden", true, false, true, false, "far", 50},
        {"near hidden, kd-trees", false, true, true, false, "far", 50},
        {"near in a sector not seen", true, false, false, true, "far", 50},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TWorld Wd;
        TSector* Dark = Wd.Scene.AddSector(MakeNamed<TSector>("dark"));
        Dark->VisMode = 0;
        TSector& NearSector = C.NearInDarkSector ? *Dark : *Wd.Sector;
        TMesh* Near = AddSoupNode(NearSector, "near", Cube(50), PlaceAt({20, 10, 100}), C.Trees);
        TMesh* Far = AddSoupNode(*Wd.Sector, "far", Cube(50), PlaceAt({0, 0, 0}), C.Trees);
        ASSERT_TRUE(Near && Far);
        if (C.HideNear) Near->NodeFlag |= NF_PickHidden;
        if (C.NearFirst) Wd.Append({Near, Far});
        else Wd.Append({Far, Near});
        LookAndValidate(*Wd.View, Wd.Scene, {0, 0, 500}, {0, 0, 0});
        ASSERT_NE(Far->VisBits & Wd.View->VisMask, 0u) << "the far box is in view";
        for (TMesh* M : {Near, Far})
            EXPECT_EQ(M->RayIntProcC == BindProc<&TMesh::RayIntersectsD>(M), !C.Trees) << "the query the mesh answers with";
        TViewportPick Pick;
        ASSERT_TRUE(PickViewportNode(*Wd.View, Pick, W / 2, H / 2));
        ASSERT_TRUE(Pick.HitNode);
        EXPECT_STREQ(CStrToPChar(Pick.HitNode->Name).c_str(), C.Want);
        EXPECT_GE(Pick.HitFace, 0);
        EXPECT_NEAR(Pick.HitPoint[2], C.WantZ, 0.05f);
        EXPECT_NEAR(Pick.HitPoint[0], 0, 0.05f);
        // The ray starts on the near clip distance (100) and the distance runs from there.
        EXPECT_NEAR(Pick.RayOrigin[2], 400, 0.05f);
        EXPECT_NEAR(Pick.HitDist, 400 - C.WantZ, 0.05f);
    }
}

// A scaled node is hit where its scaled surface is, at the distance measured in the scene.
TEST_F(Picking, AScaledNodeIsHitOnItsScaledSurface) {
    TWorld Wd;
    TA4x3f Place = PlaceAt({0, 0, 0});
    for (int R = 0; R < 3; ++R) ScaleVec3(Place[size_t(R)], 2);
    TMesh* Box = AddSoupNode(*Wd.Sector, "box", Cube(25), Place);
    Box->RExt = 50 * 1.7320508f;   // the bounds of the scaled box, as its owner keeps them
    Wd.Append({Box});
    LookAndValidate(*Wd.View, Wd.Scene, {0, 0, 500}, {0, 0, 0});
    TViewportPick Pick;
    ASSERT_TRUE(PickViewportNode(*Wd.View, Pick, W / 2, H / 2));
    EXPECT_EQ(Pick.HitNode, Box);
    EXPECT_NEAR(Pick.HitPoint[2], 50, 0.05f);
    EXPECT_NEAR(Pick.HitDist, 350, 0.05f);
}

// A mesh whose bounds lie beyond the nearest hit so far is not asked; one met before the nearer
// hit is.
TEST_F(Picking, AMeshBeyondTheNearestHitIsNotAsked) {
    struct TCounter {
        TMesh* Mesh = nullptr;
        int Calls = 0;
        int32_t CastRay(PRayCastData D) {
            ++Calls;
            return Mesh->RayIntersectsD(D);
        }
    };
    for (const bool NearFirst : {true, false}) {
        SCOPED_TRACE(NearFirst ? "near listed first" : "far listed first");
        TWorld Wd;
        TMesh* Near = AddSoupNode(*Wd.Sector, "near", Cube(50), PlaceAt({0, 0, 0}));
        TMesh* Far = AddSoupNode(*Wd.Sector, "far", Cube(50), PlaceAt({0, 0, -1000}));
        if (NearFirst) Wd.Append({Near, Far});
        else Wd.Append({Far, Near});
        LookAndValidate(*Wd.View, Wd.Scene, {0, 0, 500}, {0, 0, 0});
        ASSERT_NE(Far->VisBits & Wd.View->VisMask, 0u) << "the far box is in view";
        TCounter Count{Far};
        Far->RayIntProcC = BindProc<&TCounter::CastRay>(&Count);
        TViewportPick Pick;
        ASSERT_TRUE(PickViewportNode(*Wd.View, Pick, W / 2, H / 2));
        EXPECT_EQ(Pick.HitNode, Near);
        EXPECT_EQ(Count.Calls, NearFirst ? 0 : 1);
    }
}

// Without a hit the pick holds the ground crossing: behind the eye (a negative distance) for a ray
// going up from above the ground, in front for one going down, and the ray's own origin for a ray
// along the ground; every value finite.
TEST_F(Picking, WithoutAHitThePickHoldsTheGroundCrossing) {
    struct TCase {
        const char* What;
        TA3f Eye, Target;
        int Sign;   // of HitDist
    };
    const TCase Cases[] = {
        {"looking up", {0, 100, 500}, {0, 300, 0}, -1},
        {"looking down", {0, 100, 500}, {0, -100, 0}, 1},
        {"looking level", {0, 100, 500}, {0, 100, 0}, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TWorld Wd;
        LookAndValidate(*Wd.View, Wd.Scene, C.Eye, C.Target);
        TViewportPick Pick;
        Pick.HitDist = 99;
        EXPECT_FALSE(PickViewportNode(*Wd.View, Pick, W / 2, H / 2));
        EXPECT_EQ(Pick.HitNode, nullptr);
        EXPECT_EQ(Pick.HitFace, 0);
        EXPECT_TRUE(std::isfinite(Pick.HitDist));
        ASSERT_TRUE(Finite(Pick.HitPoint));
        if (C.Sign == 0) {
            EXPECT_EQ(Pick.HitDist, 0);
            EXPECT_EQ(Pick.HitPoint, Pick.RayOrigin);
            continue;
        }
        EXPECT_EQ(Pick.HitDist > 0, C.Sign > 0);
        EXPECT_NEAR(Pick.HitPoint[1], 0, 1e-3f);
        // Behind the eye means on the other side of it from where the camera looks.
        EXPECT_EQ(Pick.HitPoint[2] > C.Eye[2], C.Sign < 0);
    }
}

// A ray along a plane never meets it: no answer and the point untouched, never a division by zero;
// other pixels meet the plane on their ray. The given-frame form reads the plane in that frame.
TEST_F(Picking, ARayParallelToAPlaneHasNoHit) {
    TWorld Wd;
    LookAndValidate(*Wd.View, Wd.Scene, {0, 100, 500}, {0, 100, 0});
    const TA4f Ground{0, 1, 0, 0};
    TA3f Hit{7, 7, 7};
    EXPECT_FALSE(ViewportRayPlaneHit(*Wd.View, W / 2, H / 2, Ground, Hit));
    EXPECT_EQ(Hit, (TA3f{7, 7, 7}));
    // The bottom row looks down: it meets the ground ahead of the camera.
    ASSERT_TRUE(ViewportRayPlaneHit(*Wd.View, W / 2, H - 1, Ground, Hit));
    EXPECT_NEAR(Hit[1], 0, 1e-3f);
    EXPECT_LT(Hit[2], 500);
    EXPECT_NEAR(Hit[0], 0, 1e-2f);
    // The top row looks up: it meets the ground behind the eye (the parameter may be negative).
    ASSERT_TRUE(ViewportRayPlaneHit(*Wd.View, W / 2, 0, Ground, Hit));
    EXPECT_NEAR(Hit[1], 0, 1e-3f);
    EXPECT_GT(Hit[2], 500);
    // In camera space (identity frame) the centre ray meets the plane z = -1000 on the axis.
    ASSERT_TRUE(ViewportRayPlaneHitM(*Wd.View, W / 2, H / 2, {0, 0, 1, -1000}, IdentityMat4x3, Hit));
    EXPECT_NEAR(Hit[0], 0, 1e-3f);
    EXPECT_NEAR(Hit[1], 0, 1e-3f);
    EXPECT_NEAR(Hit[2], -1000, 1e-2f);
    // ... and never meets the plane x = 5, which it runs along.
    Hit = {7, 7, 7};
    EXPECT_FALSE(ViewportRayPlaneHitM(*Wd.View, W / 2, H / 2, {1, 0, 0, 5}, IdentityMat4x3, Hit));
    EXPECT_EQ(Hit, (TA3f{7, 7, 7}));
}

// Framing: the camera keeps its direction of view and stands factor x r / sin(FoV / 2) from the
// node's centre, r at least 20; after the viewer update the centre is in the middle of the picture
// and the bounding sphere inside it.
TEST_F(Picking, FramingANodePutsItsBoundsInView) {
    struct TCase {
        float RExt, Factor, FoV;
        TA3f Centre;
        float WantDist;
    };
    const TCase Cases[] = {
        {5, 0.9f, 60, {100, 0, 0}, 36},                  // a small node counts as radius 20
        {100, 0.9f, 60, {-200, 50, 300}, 180},
        {100, 1.0f, 70, {0, 0, 0}, 100 / std::sin(35 * 3.14159265f / 180)},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.RExt);
        TWorld Wd;
        TMesh* Box = AddSoupNode(*Wd.Sector, "box", Cube(2), PlaceAt(C.Centre));
        Box->RExt = C.RExt;
        Wd.Append({Box});
        Wd.View->Camera->FoV = C.FoV;
        Wd.View->UpdateProjection();
        LookAndValidate(*Wd.View, Wd.Scene, {-300, 200, 500}, {0, 0, 0});
        TA3f Before;
        SubVec3To(Before, Wd.View->Camera->WrlMat[3], Wd.View->OwnTgt->WrlMat[3]);
        NormaliseVec3(Before);
        FrameSceneInView(*Wd.View, Box, C.Factor);
        EXPECT_EQ(Wd.View->OwnTgt->LclMat[3], Box->WCnt);
        TA3f Off;
        SubVec3To(Off, Wd.View->Camera->LclMat[3], Box->WCnt);
        EXPECT_NEAR(LengthVec3(Off), C.WantDist, C.WantDist * 1e-5f);
        NormaliseVec3(Off);
        EXPECT_NEAR(DotVec3(Off, Before), 1, 1e-5f) << "the direction of view is kept";
        Wd.View->UpdateViewer();
        TA2f Px;
        ASSERT_TRUE(Wd.View->ProjectScenePoint(Box->WCnt, Px));
        EXPECT_NEAR(Px[0], W / 2, 0.5f);
        EXPECT_NEAR(Px[1], H / 2, 0.5f);
        // The sphere's top, bottom, left and right as the camera sees them stay inside the view.
        const float R = std::max(C.RExt, 20.0f);
        for (const int Axis : {0, 1})
            for (const float Sign : {-1.0f, 1.0f}) {
                TA3f P = Box->WCnt;
                MAddVec3(P, Wd.View->Camera->WrlMat[size_t(Axis)], Sign * R);
                ASSERT_TRUE(Wd.View->ProjectScenePoint(P, Px));
                EXPECT_GE(Px[0], 0);
                EXPECT_LE(Px[0], W);
                EXPECT_GE(Px[1], 0);
                EXPECT_LE(Px[1], H);
            }
    }
    // A null node changes nothing.
    TWorld Wd;
    const TA3f Cam = Wd.View->Camera->LclMat[3], Tgt = Wd.View->OwnTgt->LclMat[3];
    FrameSceneInView(*Wd.View, nullptr, 0.9f);
    EXPECT_EQ(Wd.View->Camera->LclMat[3], Cam);
    EXPECT_EQ(Wd.View->OwnTgt->LclMat[3], Tgt);
}

}  // namespace
