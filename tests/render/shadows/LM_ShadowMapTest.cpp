// Shadow maps without drawing: the box radius steps with hysteresis, a directional map fitted to a
// real view that keeps its texels fixed in the world while the camera moves, the caster pass's clip
// planes (never more than eight, each the face moved out by 4 units and half a texel), the map
// sizes of the quality levels, and the pools sharing cube textures and depth buffers.
#include "render/shadows/LM_ShadowMap.h"

#include "core/maths/LM_Matrices.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "scene/meshes/LM_Intersection.h"
#include "scene/world/LM_Lights.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

#include <gtest/gtest.h>

#include "support/LM_CatchSink.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

TEST(ShadowRadius, StepsOf200WithHysteresis) {
    struct TCase {
        float MapRds, R, Want;
    };
    const TCase Cases[] = {
        {1000, 1030, 1000},   // q = 1200, but 1030 is not 60 past 1000
        {1000, 1070, 1200},
        {1200, 1150, 1200},   // q = 1200: nothing to change
        {1200, 1170, 1200},
        {1200, 990, 1000},    // q = 1000 and 20 inside 1200
        {1200, 1190, 1200},   // q = 1200
        {3000, 400, 400},     // a big drop at once: q = 200 x round(2.4)
        {1000, 1215, 1200},   // q = 200 x round(6.475): the step may lie up to 20 below r
        {1000, 1000, 1000},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(QuantisedShadowRadius(C.MapRds, C.R), C.Want) << C.MapRds << " with " << C.R;
    }
}

TEST(ShadowMapSizes, LevelsGiveTheTableSizesCappedAndNoMapAtZeroOrBelow) {
    struct TCase {
        bool Directional;
        int32_t Level, Reduce, MaxTex, Want;
    };
    const TCase Cases[] = {
        {true, 1, 0, 16384, 256},   {true, 4, 0, 16384, 2048}, {true, 6, 0, 16384, 8192},
        {true, 6, 0, 4096, 4096},   {true, 9, 0, 16384, 8192},
        {false, 1, 0, 16384, 32},   {false, 6, 0, 16384, 1024}, {false, 3, 1, 16384, 64},
        {false, 6, 0, 512, 512},
        // The quality level falls to 0 or below when a light's reduction exceeds the scene's detail.
        {true, 0, 0, 16384, 0},     {true, -1, 0, 16384, 0},   {false, 0, 0, 16384, 0},
        {false, -3, 0, 16384, 0},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(ShadowMapSize(C.Directional, C.Level, C.Reduce, C.MaxTex), C.Want)
            << (C.Directional ? "directional" : "cube") << " level " << C.Level << " reduce " << C.Reduce;
    }
    // The answer depends on the level alone, not on what was asked before.
    EXPECT_EQ(ShadowMapSize(false, -1, 0, 16384), 0);
    EXPECT_EQ(ShadowMapSize(false, 2, 0, 16384), 64);
    EXPECT_EQ(ShadowMapSize(false, -1, 0, 16384), 0);
}

// A hull with N side faces around the y axis (a prism of radius 100), each with its points.
TConvexVol Prism(int32_t N) {
    TConvexVol V;
    V.Poly.resize(size_t(N));
    V.Polys = N - 1;
    for (int32_t I = 0; I < N; ++I) {
        const float A0 = 6.2831853f * float(I) / float(N), A1 = 6.2831853f * float(I + 1) / float(N);
        const TA3f P[4] = {{100 * std::cos(A0), -50, 100 * std::sin(A0)},
                           {100 * std::cos(A1), -50, 100 * std::sin(A1)},
                           {100 * std::cos(A1), 50, 100 * std::sin(A1)},
                           {100 * std::cos(A0), 50, 100 * std::sin(A0)}};
        V.Poly[size_t(I)].SetPoints(P, 4);
    }
    V.ComputeNormals();
    return V;
}

TEST(ShadowClipPlanes, AtMostEightEachTheFaceMovedOutByFourUnitsAndHalfATexel) {
    for (const int32_t Faces : {3, 6, 8, 9, 12}) {
        const TConvexVol V = Prism(Faces);
        std::array<TClipPlaneD, MaxShadowClipPlanes> Pln{};
        const int32_t N = ShadowClipPlanes(V, 1024.0f, 512, Pln);
        EXPECT_EQ(N, std::min(Faces, 8)) << Faces << " faces";
        for (int32_t I = 0; I < N; ++I) {
            // A point on the face moved outward along the face normal by 4 + 1024/512 = 6 units is
            // exactly on the GL plane, and GL keeps the inside (positive) side.
            const TCHPoly& F = V.Poly[size_t(I)];
            const TA3f Nrm = {F.Pln[0], F.Pln[1], F.Pln[2]};
            const TA3f& P = F.Pt[0];
            auto Gl = [&](float Out) {
                const TClipPlaneD& C = Pln[size_t(I)];
                return C[0] * (P[0] + Nrm[0] * Out) + C[1] * (P[1] + Nrm[1] * Out) + C[2] * (P[2] + Nrm[2] * Out) + C[3];
            };
            EXPECT_NEAR(Gl(6.0f), 0.0, 1e-3) << "face " << I;
            EXPECT_GT(Gl(0.0f), 0.0) << "the face itself is kept";
            EXPECT_LT(Gl(7.0f), 0.0) << "beyond the margin is cut";
        }
    }
}

// The caster pass's constant offset: the texel's share of the depth range, scaled by the scene's
// bias, capped at 50, in units of 5000 (1000 on NVIDIA); nothing for a map without texels or depth.
TEST(ShadowOffset, FollowsTheTexelsShareOfTheDepthRangeCappedAt50) {
    struct TCase {
        float MapRds;
        int32_t SizeX;
        float DepthRng, Bias;
        bool NVIDIA;
        float Want;
    };
    const TCase Cases[] = {
        {1000, 2048, 7500, 1.0f, false, 1000.0f / (2048 * 7500) * 50000 * 5000},   // a fitted box
        {1000, 2048, 7500, 1.0f, true, 1000.0f / (2048 * 7500) * 50000 * 1000},
        {1000, 2048, 7500, 0.5f, false, 1000.0f / (2048 * 7500) * 25000 * 5000},
        {1000, 256, 2000, 1.0f, false, 50 * 5000},   // 97.7 capped
        {1000, 256, 2000, 1.0f, true, 50 * 1000},
        {1000, 0, 2000, 1.0f, false, 0},
        {1000, 256, 0, 1.0f, false, 0},
    };
    for (const TCase& C : Cases)
        EXPECT_FLOAT_EQ(ShadowOffsetUnits(C.MapRds, C.SizeX, C.DepthRng, C.Bias, C.NVIDIA), C.Want)
            << C.MapRds << " " << C.SizeX << " " << C.DepthRng << " " << C.Bias << " " << C.NVIDIA;
}

TEST(ShadowFit, AnEmptyOrDegenerateVolumeKeepsThePreviousBox) {
    TShadowBox Box;
    Box.MapPos = {1, 2, 3};
    Box.MapRds = 1400;
    TConvexVol Empty;
    EXPECT_FALSE(FitShadowBox(Empty, IdentityMat4x4, {1024, 1024}, Box));
    EXPECT_EQ(Box.MapRds, 1400);
    EXPECT_EQ(Box.MapPos, (TA3f{1, 2, 3}));
    // Faces that are bare planes have no corners to fit.
    TConvexVol Bare;
    Bare.Poly.resize(2);
    Bare.Polys = 1;
    Bare.Poly[0].Pln = {1, 0, 0, 0};
    Bare.Poly[1].Pln = {-1, 0, 0, -5};
    EXPECT_FALSE(FitShadowBox(Bare, IdentityMat4x4, {1024, 1024}, Box));
    EXPECT_EQ(Box.MapRds, 1400);
}

class ShadowFitView : public TCatchSinkTest {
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
    // The view's hull with the camera at Eye looking at Target, sliced to Scene and fitted.
    static bool Fit(T3DView& V, const TScene& S, const TA3f& Eye, const TA3f& Target, const TA4x4f& Vwr,
                    TShadowBox& Box) {
        V.OwnTgt->LclMat[3] = Target;
        V.OwnTgt->Updatematrices();
        V.Camera->LclMat[3] = Eye;
        V.Camera->Updatematrices();
        V.Camera->ValidateID = 0;
        V.UpdateViewer();
        TConvexVol Lgt;
        V.ViewHull.CopyTo(Lgt);
        if (!SliceLightVolume(Lgt, S, *V.Camera)) return false;
        return FitShadowBox(Lgt, Vwr, {1024, 1024}, Box);
    }
};

TEST_F(ShadowFitView, MovingTheCameraByOneUnitMovesTheMapOnlyByWholeTexels) {
    TScene S;
    S.LCnt = {0, 0, 0};
    S.CBExt = {20000, 2000, 20000};
    T3DView V;
    V.SetViewSize(400, 300);
    V.Camera->ClipRng = {100, 3000};
    V.UpdateProjection();
    const TA4x4f Vwr = LightViewMatrix({0.3f, -0.8f, 0.5f});
    TShadowBox Box;
    ASSERT_TRUE(Fit(V, S, {0, 300, 0}, {1000, 0, -1000}, Vwr, Box));
    const TShadowBox First = Box;
    const float Texel = 2.0f * Box.MapRds / 1024.0f;
    int32_t Moved = 0;
    for (const TA3f Step : {TA3f{1, 0, 0}, TA3f{0, 0, 1}, TA3f{0, 1, 0}, TA3f{1, 0, 1}}) {
        for (int32_t K = 1; K <= 5; ++K) {
            const float D = float(K);
            TShadowBox Next = First;
            const TA3f Eye = {Step[0] * D, 300 + Step[1] * D, Step[2] * D};
            const TA3f Tgt = {1000 + Step[0] * D, Step[1] * D, -1000 + Step[2] * D};
            ASSERT_TRUE(Fit(V, S, Eye, Tgt, Vwr, Next));
            EXPECT_EQ(Next.MapRds, First.MapRds) << "a small move keeps the radius";
            for (size_t A = 0; A < 2; ++A) {
                const float Texels = (Next.MapPos[A] - First.MapPos[A]) / Texel;
                EXPECT_NEAR(Texels, std::nearbyint(Texels), 1e-3f) << "axis " << A << " after " << D;
                if (std::fabs(Texels) > 0.5f) ++Moved;
            }
        }
    }
    // The moves are a few units against texels of about 2.5: some of them must cross a texel.
    EXPECT_GT(Moved, 0);
    EXPECT_EQ(First.MapMnZ, 6 * First.MapRds);
    EXPECT_EQ(First.MapMxZ, 1.5f * First.MapRds);
}

TEST_F(ShadowFitView, TheFittedMapTakesTheVolumesCornersIntoItsUnitSquare) {
    TScene S;
    S.CBExt = {20000, 2000, 20000};
    T3DView V;
    V.SetViewSize(400, 300);
    V.Camera->ClipRng = {100, 3000};
    V.UpdateProjection();
    const TA4x4f Vwr = LightViewMatrix({0.3f, -0.8f, 0.5f});
    TShadowBox Box;
    ASSERT_TRUE(Fit(V, S, {0, 300, 0}, {1000, 0, -1000}, Vwr, Box));
    const TA4x4f Tg = ShadowTexGen(Vwr, ShadowProjection(Box));
    TConvexVol Lgt;
    V.ViewHull.CopyTo(Lgt);
    ASSERT_TRUE(SliceLightVolume(Lgt, S, *V.Camera));
    int32_t Corners = 0;
    for (int32_t F = 0; F < Lgt.FaceCount(); ++F) {
        const TCHPoly& Face = Lgt.Poly[size_t(F)];
        for (int32_t K = 0; Face.Pt && K <= Face.Pts; ++K) {
            const TA3f& P = Face.Pt[K];
            for (size_t Row = 0; Row < 3; ++Row) {
                const float C = Tg[Row][0] * P[0] + Tg[Row][1] * P[1] + Tg[Row][2] * P[2] + Tg[Row][3];
                EXPECT_GE(C, -0.01f) << "row " << Row;
                EXPECT_LE(C, 1.01f) << "row " << Row;
            }
            ++Corners;
        }
    }
    EXPECT_GE(Corners, 4);
    // Nothing of the sliced volume lies below the ground cut.
    for (int32_t F = 0; F < Lgt.FaceCount(); ++F)
        for (int32_t K = 0; Lgt.Poly[size_t(F)].Pt && K <= Lgt.Poly[size_t(F)].Pts; ++K)
            EXPECT_GE(Lgt.Poly[size_t(F)].Pt[K][1], -50.01f);
}

TEST(ShadowLightView, LooksAlongTheLightWithYUpAndCopesWithAVerticalLight) {
    for (const TA3f Dir : {TA3f{0.3f, -0.8f, 0.5f}, TA3f{0, -1, 0}, TA3f{0, 1, 0}, TA3f{1, 0, 0}}) {
        const TA4x4f M = LightViewMatrix(Dir);
        TA3f F = Dir;
        NormaliseVec3(F);
        for (size_t C = 0; C < 3; ++C) {
            const TA3f Col = {M[0][C], M[1][C], M[2][C]};
            EXPECT_NEAR(LengthVec3(Col), 1.0f, 1e-5f) << "column " << C;
        }
        const TA3f X = {M[0][0], M[1][0], M[2][0]}, Y = {M[0][1], M[1][1], M[2][1]}, Z = {M[0][2], M[1][2], M[2][2]};
        EXPECT_NEAR(DotVec3(X, Y), 0, 1e-5f);
        EXPECT_NEAR(DotVec3(X, Z), 0, 1e-5f);
        EXPECT_NEAR(DotVec3(Z, F), 1, 1e-5f);
    }
}

struct TPoolMap : TShadowCubeMapBase {
    explicit TPoolMap(int32_t S) { Size = {S, S}; }
};

TEST(ShadowCubePool, VisibleLightsKeepTheirTexturesAndHiddenOnesLendThem) {
    TShadowCubePool Pool;
    uint32_t Made = 0;
    Pool.Create = [&Made](int32_t) { return ++Made; };
    TPoolMap A(256), B(256), C(256), Small(64);
    A.VisBits = B.VisBits = C.VisBits = Small.VisBits = 1;
    EXPECT_EQ(Pool.Acquire(A), 0);
    EXPECT_EQ(Pool.Acquire(B), 1);
    EXPECT_EQ(Pool.Acquire(Small), 2) << "a texture of another size is never shared";
    EXPECT_EQ(Made, 3u);
    // A goes out of sight: C takes its texture; A loses it and must redraw every face.
    A.VisBits = 0;
    A.ReqUpdate = 0;
    EXPECT_EQ(Pool.Acquire(C), 0);
    EXPECT_EQ(A.SdwTex, -1);
    EXPECT_EQ(A.ReqUpdate, 63u);
    EXPECT_EQ(C.ReqUpdate, 63u);
    EXPECT_EQ(Made, 3u);
    // Back in sight with every texture of its size in use by a visible light: a new one.
    A.VisBits = 1;
    EXPECT_EQ(Pool.Acquire(A), 3);
    EXPECT_EQ(Made, 4u);
    // A map that goes away frees its texture for the next light of that size.
    Pool.Release(B);
    TPoolMap D(256);
    D.VisBits = 1;
    EXPECT_EQ(Pool.Acquire(D), 1);
    EXPECT_EQ(Made, 4u);
    // Asking again for the texture already held changes nothing.
    D.ReqUpdate = 0;
    EXPECT_EQ(Pool.Acquire(D), 1);
    EXPECT_EQ(Pool.Entries()[1].CurMap, &D);
    Pool.Clear();
    EXPECT_EQ(D.SdwTex, -1);
}

TEST(ShadowDepthBuffers, SharedBySizeAndFreedWithTheLastUser) {
    TDepthRBPool Pool;
    std::vector<uint32_t> Freed;
    Pool.Destroy = [&Freed](uint32_t H) { Freed.push_back(H); };
    uint32_t A = Pool.Acquire(256), B = Pool.Acquire(256), C = Pool.Acquire(512);
    EXPECT_EQ(A, B);
    EXPECT_NE(A, C);
    EXPECT_EQ(Pool.RefCount(A), 2);
    const uint32_t Shared = A;
    Pool.Release(A);
    EXPECT_EQ(A, 0u);
    EXPECT_EQ(Pool.RefCount(Shared), 1) << "still used by the other texture";
    EXPECT_TRUE(Freed.empty());
    Pool.Release(B);
    EXPECT_EQ(Freed, std::vector<uint32_t>{Shared});
    EXPECT_EQ(Pool.Count(), 1);
    EXPECT_EQ(Pool.RefCount(C), 1);
}

TEST(ShadowCubeFaces, EachFaceLooksDownItsAxisWithARightHandedBasis) {
    // Face order +X, -X, -Y, +Y, -Z, +Z; a camera looks down -z, so the view direction is -row z.
    const TA3f Look[6] = {{1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int32_t I = 0; I < 6; ++I) {
        const auto& B = CubeFaceBasis(I);
        TA3f Z = B[2];
        NegateVec3(Z);
        EXPECT_EQ(Z, Look[I]) << "face " << I;
        TA3f X;
        CrossVec3To(X, B[1], B[2]);
        EXPECT_EQ(X, B[0]) << "face " << I;
    }
}

// A lamp's own model is kept out of its light's cube map: in a room (a sector) a post (geometry)
// holds a lamp body (geometry) that holds the light, a shade and a chain (geometry) and a marker
// that is no geometry; a table stands beside the post. Which nodes the light excludes, by where
// the light hangs and by its flag.
TEST_F(ShadowFitView, ALightsOwnFixturesAreKeptOutOfItsCubeMapButNotTheRoom) {
    TSector Room;
    auto* Post = static_cast<TGeometry*>(Room.AddChild(std::make_unique<TGeometry>()));
    auto* Table = static_cast<TGeometry*>(Room.AddChild(std::make_unique<TGeometry>()));
    auto* Body = static_cast<TGeometry*>(Post->AddChild(std::make_unique<TGeometry>()));
    auto* Shade = static_cast<TGeometry*>(Body->AddChild(std::make_unique<TGeometry>()));
    auto* Chain = static_cast<TGeometry*>(Body->AddChild(std::make_unique<TGeometry>()));
    Body->AddChild(std::make_unique<T3DNode>());
    auto* Bulb = static_cast<TGeometry*>(Shade->AddChild(std::make_unique<TGeometry>()));   // a grandchild
    const std::vector<std::pair<const char*, TGeometry*>> Nodes = {
        {"post", Post}, {"table", Table}, {"body", Body}, {"shade", Shade}, {"chain", Chain}, {"bulb", Bulb}};

    struct TCase {
        const char* Name;
        T3DNode* Holder;                    // the light's parent
        uint32_t Flags;
        std::vector<const char*> Excluded;  // the rest keep no exclusion
    };
    const TCase Cases[] = {
        {"in the lamp body", Body, 0, {"post", "body", "shade", "chain"}},
        {"in the lamp body, casting on its fixtures", Body, OF_ShadowsOwnFixtures, {}},
        {"on the post, whose parent is the room", Post, 0, {"post", "body"}},
        {"in the room itself", &Room, 0, {}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        for (const auto& N : Nodes) N.second->ShadowExclude = nullptr;
        auto* Light = static_cast<TLightSource*>(C.Holder->AddChild(std::make_unique<TLightSource>()));
        Light->ObjFlag |= C.Flags;
        ExcludeLightFixtures(*Light);
        for (const auto& N : Nodes) {
            const bool Want = std::find_if(C.Excluded.begin(), C.Excluded.end(), [&](const char* E) {
                                  return std::string_view(E) == N.first;
                              }) != C.Excluded.end();
            EXPECT_EQ(N.second->ShadowExclude == Light, Want) << N.first;
            EXPECT_TRUE(N.second->ShadowExclude == nullptr || N.second->ShadowExclude == Light) << N.first;
        }
        C.Holder->RemoveChild(Light);
    }
}

}  // namespace
