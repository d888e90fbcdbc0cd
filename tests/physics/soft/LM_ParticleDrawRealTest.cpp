// Particles drawn on the real driver (under Xvfb, Mesa's software renderer): a system stepped by the
// simulation, its published particles refilled into the geometry as camera-facing diamonds and
// drawn into a 320 x 240 frame-buffer object, read back. Every particle shows where it is and
// nothing shows elsewhere. Without a display the test skips.
#include "physics/soft/LM_Particles.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

#include "core/gl/LM_FrameBuffer.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "render/effects/LM_ParticleDraw.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_RealGL.h"

namespace {

const auto* const DrawEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

constexpr int32_t W = 320, H = 240;

class ParticleDrawReal : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, 640, 480, 0x1 | CMW_Centre));
        ResetClientArrayCache();
        ResetFixedFunctionCache();
        ASSERT_NO_FATAL_FAILURE(OpenColourTarget(W, H));
        SetLighting(false);
        // World units are pixels: x -160..160, y -120..120, the camera looking down -z.
        GL.MatrixMode(GL_PROJECTION);
        GL.LoadIdentity();
        GL.Ortho(-W / 2, W / 2, -H / 2, H / 2, -1000, 1000);
        GL.MatrixMode(GL_MODELVIEW);
        ResetMatrixStack();
    }
};

TEST_F(ParticleDrawReal, ParticlesShowWhereTheyAreAndNowhereElse) {
    TScene Scene;
    auto* Sim = new TSimulation(Scene, 0);
    Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
    auto N = std::make_unique<T3DNode>();
    N->WrlMat[3] = N->LclMat[3] = {0, -100, 0};
    auto S = std::make_unique<TParticleSystem>();
    TParticleSystem* P = S.get();
    S->SetObject(N.get());
    N->PhysObj = std::move(S);
    P->GenEmitters(5, 120);   // five emitters round a ring of radius 60..120 about the node
    TParticleSysDescriptor D;
    D.SpawnRate = 10;
    D.Lifetime = 2;
    D.BaseSize = 3;
    D.BaseVelocity = 40;
    D.Drag = 1;
    D.Options = 0;             // straight up, camera billboards
    P->Configure(D);
    const P3DNode Node = Scene.AddChild(std::move(N));
    Node->Sector = &Scene;
    Scene.OnAppendSectNodes(std::span<const P3DNode>(&Node, 1));
    Sim->ApplySectorRequests();
    for (int I = 0; I < 100; ++I) Sim->Step(Sim->SimTime.load(), nullptr);

    std::vector<TDrawnParticle> Items;
    P->Snapshot(1, Items);
    ASSERT_GT(Items.size(), 40u);
    TParticleGeometry G;
    G.Init(P->RingSize());
    TParticleDrawParams Dp;
    Dp.Options = P->Options;
    Dp.PrtclLife = P->PrtclLife;
    Dp.PrtclSize = P->PrtclSize;
    Dp.Camera = IdentityMat4x3;
    ASSERT_EQ(G.Refill(Dp, Items), int32_t(Items.size()) * 4);

    GL.ClearColor(0, 0, 0, 1);
    GL.Clear(GL_COLOR_BUFFER_BIT);
    const float White[4] = {1, 1, 1, 1};
    GL.Color4fv(White);
    G.Draw(false, false);
    std::vector<uint8_t> Px(size_t(W * H * 4));
    GL.ReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, Px.data());
    const auto Lit = [&](int32_t X, int32_t Y) {
        return X >= 0 && Y >= 0 && X < W && Y < H && Px[size_t((Y * W + X) * 4)] > 128;
    };
    // Each particle's centre pixel is lit.
    std::vector<uint8_t> Near(size_t(W * H), 0);
    for (const TDrawnParticle& Q : Items) {
        const int32_t X = int32_t(std::floor(Q.Pos[0])) + W / 2, Y = int32_t(std::floor(Q.Pos[1])) + H / 2;
        ASSERT_TRUE(X >= 0 && X < W && Y >= 0 && Y < H) << "particle " << Q.Slot << " outside the view";
        EXPECT_TRUE(Lit(X, Y)) << "particle " << Q.Slot << " at " << X << ", " << Y;
        for (int32_t Dy = -4; Dy <= 4; ++Dy)
            for (int32_t Dx = -4; Dx <= 4; ++Dx)
                if (X + Dx >= 0 && X + Dx < W && Y + Dy >= 0 && Y + Dy < H) Near[size_t((Y + Dy) * W + X + Dx)] = 1;
    }
    // Nothing lit more than a diamond's reach from a particle; and the diamonds cover pixels.
    int32_t Stray = 0, Covered = 0;
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            if (!Lit(X, Y)) continue;
            ++Covered;
            if (!Near[size_t(Y * W + X)]) ++Stray;
        }
    EXPECT_EQ(Stray, 0);
    EXPECT_GE(Covered, int32_t(Items.size()) * 9);
}

} // namespace
