// A fire and an electric arc drawn through the renderer on the real driver (under Xvfb, Mesa's
// software renderer): the sample room drawn by a 3D view into a frame-buffer object before the
// effect is built and after its builder put it in the room, its simulation stepped it and the
// simulation's interpolation pass placed it. Flames brighten the picture where they are, warm
// (their light adds red more than blue); the arc's ribbons brighten it along its tendrils, blue. Set
// LM_SAVE_PICTURE to a file name to keep the pictures with the effects (PPM). Without a display the
// tests skip.
#include "physics/effects/LM_Fire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/effects/LM_EffectScene.h"
#include "physics/effects/LM_Tendrils.h"
#include "render/support/LM_RenderFixture.h"
#include "physics/support/LM_SimulatedRoomTest.h"
#include "render/support/LM_SceneFrame.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "support/LM_CatchSink.h"
#include "support/LM_RealGL.h"

namespace {

constexpr int32_t W = 320, H = 240;
const TA3f Eye{300, 250, 350}, LookAt{0, 0, 0};

class FireReal : public TSimulatedRoomRealTest {
protected:
    FireReal() : TSimulatedRoomRealTest(W, H, Eye, LookAt) {}
    void ReleaseEffects() override { ReleaseTendrilDrawing(); }
    void Save(const char* Suffix, const std::vector<uint8_t>& Px) {
        if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
            EXPECT_TRUE(WritePPM(std::string(Out) + Suffix, Px, W, H));
        }
    }
    // Of the points in view, how many have a pixel within R of them whose channel C (-1: the sum)
    // rose by more than Min.
    int32_t Brighter(const std::vector<TA3f>& Points, const std::vector<uint8_t>& Before, const std::vector<uint8_t>& After,
                     int32_t C, int32_t Min, int32_t R, int32_t& InView) const {
        const auto Value = [C](const std::vector<uint8_t>& Px, int32_t I) {
            if (C >= 0) return int32_t(Px[size_t(I) * 4 + size_t(C)]);
            return int32_t(Px[size_t(I) * 4]) + Px[size_t(I) * 4 + 1] + Px[size_t(I) * 4 + 2];
        };
        int32_t Hits = 0;
        InView = 0;
        for (const TA3f& P : Points) {
            TA2f Px;
            if (!Room->View->ProjectScenePoint(P, Px)) continue;
            const int32_t X = int32_t(Px[0]), Y = int32_t(Px[1]);
            if (X < R || Y < R || X >= W - R || Y >= H - R) continue;
            ++InView;
            int32_t Best = -1000;
            for (int32_t Dy = -R; Dy <= R; ++Dy)
                for (int32_t Dx = -R; Dx <= R; ++Dx) {
                    const int32_t I = (Y + Dy) * W + X + Dx;
                    Best = std::max(Best, Value(After, I) - Value(Before, I));
                }
            Hits += Best > Min;
        }
        return Hits;
    }

    // An arc across the view (its main path runs along +x), stepped and drawn as the game does
    // until its ribbons are built: the view marks the node seen, the next frame builds them.
    TTendrilEmitter* AddArc() {
        auto Holder = std::make_unique<T3DNode>();
        StrToCStr("Emitter", Holder->Name);
        Holder->LclMat = IdentityMat4x3;
        Holder->LclMat[0] = {0, 0, -1};
        Holder->LclMat[2] = {1, 0, 0};
        Holder->LclMat[3] = {-150, 120, 40};
        const P3DNode N = Room->Scene->AddChild(std::move(Holder));
        N->Updatematrices();
        TElecNodeParams Pm;
        Pm.Scale = 5000;
        Pm.Reach = 300;
        Pm.Count = 12;
        Pm.Flags = 0x400;
        TGeometry* G = CreateElecNodeEffect(*N, Pm, SceneMaterials(*Room->Scene));
        EXPECT_NE(G, nullptr);
        if (!G) return nullptr;
        N->Updatematrices();
        Room->Scene->AppendContent(std::span<const P3DNode>(&N, 1));
        TTendrilEmitter* E = NodeTendrils(G);
        for (int32_t F = 0; E && F < 40; ++F) {
            Run(1);
            if (F % 10 == 9) Frame();
        }
        Run(1);
        return E;
    }
};

TEST_F(FireReal, AFireInTheRoomShowsItsFlamesWhereTheyAreAndWarmsTheRoom) {
    const std::vector<uint8_t> Before = Frame();
    TGeometry* G = AddFire({-100, 60, 60}, *Room->Scene, 0.75f, nullptr);
    ASSERT_NE(G, nullptr);
    TParticleSystem* P = NodeParticles(G);
    ASSERT_NE(P, nullptr);
    for (int32_t F = 0; F < 120; ++F) Run(1);
    ASSERT_GT(P->LiveCount(), 30);
    const std::vector<uint8_t> After = Frame();
    Save(".fire.ppm", After);
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
    std::vector<TDrawnParticle> Items;
    P->Snapshot(P->DrawLrp, Items);
    std::vector<TA3f> Flames;
    for (const TDrawnParticle& Q : Items) Flames.push_back(Q.Pos);
    int32_t InView = 0;
    const int32_t Hits = Brighter(Flames, Before, After, -1, 6, 2, InView);
    ASSERT_GE(InView, 30);
    EXPECT_GE(Hits * 100, InView * 70) << Hits << " of " << InView;
    // The fire's light: the room as a whole redder by more than it is bluer.
    double Red = 0, Blue = 0;
    for (int32_t I = 0; I < W * H; ++I) {
        Red += int32_t(After[size_t(I) * 4]) - Before[size_t(I) * 4];
        Blue += int32_t(After[size_t(I) * 4 + 2]) - Before[size_t(I) * 4 + 2];
    }
    EXPECT_GT(Red, 0);
    EXPECT_GT(Red, 1.5 * Blue) << "red " << Red / (W * H) << ", blue " << Blue / (W * H);
}

TEST_F(FireReal, AnArcInTheRoomDrawsItsTendrilsAsBlueRibbons) {
    const std::vector<uint8_t> Before = Frame();
    TTendrilEmitter* E = AddArc();
    ASSERT_NE(E, nullptr);
    ASSERT_NE(E->MainPath, nullptr);
    ASSERT_GT(E->RibbonTriangles(), 20);
    const std::vector<uint8_t> After = Frame();
    Save(".arc.ppm", After);
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
    // The points of the main path as drawn (the ribbons were built from them at the last frame).
    std::vector<TA3f> Path;
    const TTendril& T = *E->MainPath;
    for (int32_t I = 1; I + 1 < T.Pts; ++I) Path.push_back(T.Pt[I]);
    int32_t InView = 0;
    const int32_t Hits = Brighter(Path, Before, After, 2, 20, 3, InView);
    ASSERT_GE(InView, 5);
    EXPECT_GE(Hits * 100, InView * 70) << Hits << " of " << InView;
    // Far from every tendril point the ribbons add nothing blue beyond the arc's faint light.
    std::vector<uint8_t> Near(size_t(W * H), 0);
    for (const TTendril& U : E->Tendril)
        for (int32_t I = 0; I < U.Pts; ++I) {
            TA2f Px;
            if (!Room->View->ProjectScenePoint(U.Pt[I], Px)) continue;
            for (int32_t Dy = -25; Dy <= 25; ++Dy)
                for (int32_t Dx = -25; Dx <= 25; ++Dx) {
                    const int32_t X = int32_t(Px[0]) + Dx, Y = int32_t(Px[1]) + Dy;
                    if (X >= 0 && X < W && Y >= 0 && Y < H) Near[size_t(Y * W + X)] = 1;
                }
        }
    int32_t Far = 0, BlueFar = 0;
    for (int32_t I = 0; I < W * H; ++I) {
        if (Near[size_t(I)]) continue;
        ++Far;
        BlueFar += int32_t(After[size_t(I) * 4 + 2]) - Before[size_t(I) * 4 + 2] > 20;
    }
    EXPECT_GT(Far, W * H / 3);
    EXPECT_EQ(BlueFar, 0) << "of " << Far;
}

// With the wireframe overlay on, the ribbons' edges are drawn in the overlay's own flat white like
// every other edge, not through the ribbons' glow (which has no white in it: its core is at most
// (0.65, 0.4, 1) and its glow (0.08, 0.14, 0.2)).
TEST_F(FireReal, WithTheWireframeOverlayAnArcsRibbonsShowTheirEdgesInTheOverlaysWhite) {
    Room->Renderer->EdgedFaces = true;
    const std::vector<uint8_t> Before = Frame();
    TTendrilEmitter* E = AddArc();
    ASSERT_NE(E, nullptr);
    ASSERT_NE(E->MainPath, nullptr);
    ASSERT_GT(E->RibbonTriangles(), 20);
    const std::vector<uint8_t> After = Frame();
    Save(".arc-edges.ppm", After);
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
    const auto White = [](const std::vector<uint8_t>& Px, int32_t I) {
        return Px[size_t(I) * 4] >= 235 && Px[size_t(I) * 4 + 1] >= 235 && Px[size_t(I) * 4 + 2] >= 235;
    };
    // Points of the main path with a pixel near them that turned white.
    int32_t InView = 0, Hits = 0;
    const TTendril& T = *E->MainPath;
    for (int32_t I = 1; I + 1 < T.Pts; ++I) {
        TA2f Px;
        if (!Room->View->ProjectScenePoint(T.Pt[I], Px)) continue;
        const int32_t X = int32_t(Px[0]), Y = int32_t(Px[1]), R = 3;
        if (X < R || Y < R || X >= W - R || Y >= H - R) continue;
        ++InView;
        bool Hit = false;
        for (int32_t Dy = -R; Dy <= R; ++Dy)
            for (int32_t Dx = -R; Dx <= R; ++Dx) {
                const int32_t Q = (Y + Dy) * W + X + Dx;
                Hit = Hit || (White(After, Q) && !White(Before, Q));
            }
        Hits += Hit;
    }
    ASSERT_GE(InView, 5);
    EXPECT_GE(Hits * 100, InView * 70) << Hits << " of " << InView;
    Room->Renderer->EdgedFaces = false;
}

} // namespace
