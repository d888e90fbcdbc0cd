// A test that draws a world scene through the renderer on the real driver (under Xvfb, Mesa's
// software renderer): a textured window of the asked size, the frame's modules and the scene
// environment's started as the game starts them (the sky's too when the suite sets WithSky), the
// window's own frame buffer as the target the pictures are read from, linear colour and shadows
// off. The suite makes its Room (a TSampleRoom) and points Env at its environment; TearDown drops
// the room before it takes the modules down. Also the meshes several suites build their scenes of:
// a lit box and a tiled floor. Without a display every test skips. Main thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "render/support/LM_ImageScene.h"
#include "render/support/LM_RenderFixture.h"
#include "render/support/LM_SceneFrame.h"
#include "support/LM_RealGL.h"
#include "support/LM_ScopedOverride.h"
#include "world/env/LM_SceneEnvironment.h"
#include "world/sky/LM_Sky.h"

class TWorldSceneRealTest : public TRealGLTest {
protected:
    TWorldSceneRealTest(int32_t Width, int32_t Height, bool WithSky = false) : AskedW(Width), AskedH(Height), WithSky(WithSky) {}

    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(OpenTexturedWindow(AskedW, AskedH));
        const TGLCapabilities& Caps = GLContextState().GLCaps;
        ASSERT_TRUE(Caps.HasVertexProgram && Caps.HasFragmentProgram && Caps.HasFBO);
        StartRenderModules();
        InitialiseSceneEnvironment();
        if (WithSky) InitialiseSky();
        ASSERT_EQ(FrameBufferState().CurrentFrameBuffer, &ScreenFrameBuffer);
        W = ScreenFrameBuffer.Size[0];
        H = ScreenFrameBuffer.Size[1];
        ScreenFrameBuffer.Reset();
        Window.W = W;
        Window.H = H;
    }
    void TearDown() override {
        if (Started) {
            Room.reset();
            if (WithSky) FinaliseSky();
            FinaliseSceneEnvironment();
            EndRenderModules();
        }
        TRealGLTest::TearDown();
    }

    const int32_t AskedW, AskedH;   // the window asked for
    const bool WithSky;
    TScopedOverride<bool> Linear{IniState().LinearRGB, false};
    TScopedOverride<int32_t> Shadows{IniState().ShadowDetail, 0};
    TSceneTarget Window;   // only its reader: the pictures come from the window's frame buffer
    std::unique_ptr<TSampleRoom> Room;
    TSceneEnvironment* Env = nullptr;
    int32_t W = 0, H = 0;   // the window's frame buffer, which may differ from the asked size
};

// A box of half extents Half around At with a normal per face (so light reaches it), tiled by its
// texture every 200 units.
inline std::unique_ptr<TMesh> LitBox(const char* Name, const TA3f& Half, const TA3f& At, TMaterial* Material) {
    struct TFace { TA3f N, U, V; };
    static constexpr TFace Faces[6] = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                       {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                                       {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    TImageMeshData D;
    for (const TFace& F : Faces) {
        const int32_t First = int32_t(D.Pos.size());
        float SU = 0, SV = 0;
        for (size_t K = 0; K < 3; ++K) {
            SU += std::fabs(F.U[K]) * Half[K];
            SV += std::fabs(F.V[K]) * Half[K];
        }
        for (const TA2f C : {TA2f{0, 0}, TA2f{1, 0}, TA2f{1, 1}, TA2f{0, 1}}) {
            TA3f P{};
            for (size_t K = 0; K < 3; ++K) P[K] = (F.N[K] + F.U[K] * (2 * C[0] - 1) + F.V[K] * (2 * C[1] - 1)) * Half[K];
            D.Pos.push_back(P);
            D.Nrm.push_back(F.N);
            D.UV.push_back({C[0] * SU / 100, C[1] * SV / 100});
        }
        D.Tri.push_back({First, First + 1, First + 2});
        D.Tri.push_back({First, First + 2, First + 3});
    }
    return MakeImageMesh(Name, D, At, Material);
}

// A floor facing up, Cols x Rows tiles of Tile units from (X0, Z0) toward +x and -z, its texture
// repeated every 100 units: small tiles, so the fog (worked out per vertex) follows the distance
// across it.
inline std::unique_ptr<TMesh> TiledFloor(float X0, float Z0, int32_t Cols, int32_t Rows, float Tile, TMaterial* Material) {
    TImageMeshData D;
    for (int32_t R = 0; R <= Rows; ++R)
        for (int32_t C = 0; C <= Cols; ++C) {
            D.Pos.push_back({X0 + Tile * float(C), 0, Z0 - Tile * float(R)});
            D.Nrm.push_back({0, 1, 0});
            D.UV.push_back({float(C) * Tile / 100, float(R) * Tile / 100});
        }
    for (int32_t R = 0; R < Rows; ++R)
        for (int32_t C = 0; C < Cols; ++C) {
            const int32_t A = R * (Cols + 1) + C, B = A + Cols + 1;
            // Counter-clockwise seen from above (+y): x grows to the right, -z away.
            D.Tri.push_back({A, A + 1, B + 1});
            D.Tri.push_back({A, B + 1, B});
        }
    return MakeImageMesh("floor", D, {0, 0, 0}, Material);
}
