// The sample room's lamp casting the box's shadow on the floor, drawn through the renderer on the
// real driver (under Xvfb, Mesa's software renderer) into a frame buffer of the window's context
// and read back from it. With the shadow maps installed, the scene's shadow detail decides whether
// the lamp gets one.
// The lamp has no range (it is not attenuated), so its cube map measures against the reach of the
// room. Floor pixels whose line to the lamp passes through the box must be far darker than floor
// pixels at the same distance from the lamp whose line misses it; with the detail at 0 the lamp
// has no map and the two agree. Set LM_SAVE_PICTURE to a file name to keep the picture (PPM).
// Without a display the test skips.
#include "render/LM_3DView.h"
#include "render/LM_Renderer.h"
#include "render/LM_ShadowMap.h"

#include "support/LM_RealGL.h"
#include "support/LM_RenderFixture.h"
#include "support/LM_SceneFrame.h"
#include "core/gl/LM_GLContext.h"
#include "core/maths/LM_Matrices.h"
#include "scene/nodes/LM_SceneNodes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t W = 320, H = 240;
const TA3f Eye{300, 250, 350}, LookAt{0, 0, 0};

// Whether the segment from A to B passes through the box [Lo - Grow, Hi + Grow].
bool SegmentMeetsBox(const TA3f& A, const TA3f& B, const std::array<TA3f, 2>& Box, float Grow) {
    float T0 = 0, T1 = 1;
    for (size_t K = 0; K < 3; ++K) {
        const float D = B[K] - A[K], Lo = Box[0][K] - Grow, Hi = Box[1][K] + Grow;
        if (std::fabs(D) < 1e-6f) {
            if (A[K] < Lo || A[K] > Hi) return false;
            continue;
        }
        float U = (Lo - A[K]) / D, V = (Hi - A[K]) / D;
        if (U > V) std::swap(U, V);
        T0 = std::max(T0, U);
        T1 = std::min(T1, V);
        if (T0 > T1) return false;
    }
    return true;
}

struct TMean {
    double Sum = 0;
    int32_t Count = 0;
    double Value() const { return Count ? Sum / Count : 0; }
};

// The scene's shadow detail, and whether the lamp then casts a shadow.
struct TCase {
    uint32_t Detail;
    bool Shadowed;
};

class ShadowPictureReal : public TRealGLTest, public testing::WithParamInterface<TCase> {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(OpenTexturedWindow(W, H));
        const TGLCapabilities& Caps = GLContextState().GLCaps;
        ASSERT_TRUE(Caps.HasVertexProgram && Caps.HasFragmentProgram && Caps.HasFBO && Caps.HasShadow);
        StartRenderState(nullptr);
        RegisterShaderPlugIn();
        InitialiseSceneNodes();
        InitialiseRenderer();
        InstallShadowMaps();
        ResetMatrixStack();
        ASSERT_TRUE(Target.Make(W, H));
    }
    void TearDown() override {
        if (Started) {
            Room.reset();
            Target.Release();
            UninstallShadowMaps();
            FinaliseShadowMaps();
            FinaliseRenderer();
            FinaliseSceneNodes();
            ClearMaterialPlugIns();
            EndRenderState();
        }
        TRealGLTest::TearDown();
    }
    TSceneTarget Target;
    std::unique_ptr<TSampleRoom> Room;
};

TEST_P(ShadowPictureReal, TheBoxShadowsTheFloorFromTheLampWhenTheSceneHasShadowDetail) {
    {
        const TCase C = GetParam();
        SCOPED_TRACE(testing::Message() << "shadow detail " << C.Detail);
        Room = std::make_unique<TSampleRoom>();
        Room->Scene->SdwDtl = C.Detail;
        Room->Load(Eye, LookAt, W, H);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(Room->Light, nullptr);
        EXPECT_EQ(Room->Light->ShadowMap != nullptr, C.Shadowed);

        GL.ClearColor(0.2f, 0.3f, 0.5f, 1.0f);
        Room->View->Render(0);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        const std::vector<uint8_t> Px = Target.Read();
        if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
            EXPECT_TRUE(WritePPM(std::string(Out) + (C.Shadowed ? "" : ".off.ppm"), Px, W, H));
        }

        std::array<TA3f, 2> Box{};
        bool HaveBox = false;
        for (TMesh* M : Room->Meshes)
            if (CStrToPChar(M->Name) == std::string("box")) {
                Box = TSampleRoom::Box(*M);
                HaveBox = true;
            }
        ASSERT_TRUE(HaveBox);
        const TA3f Lamp = Room->Light->WrlMat[3];
        const T3DView& V = *Room->View;
        const TA3f O = V.Camera->WrlMat[3];

        // Floor points seen straight from the eye, well inside the walls, at 120 to 320 from the
        // lamp's foot: in the shadow when their line to the lamp passes through the box shrunk by
        // 8 (clear of the soft edge), beside it when that line misses the box grown by 20.
        TMean InShadow, Beside;
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X) {
                const TA3f F = V.UnProject({X + 0.5f, Y + 0.5f, 1.0f});
                TA3f Far;
                TransformVec3(Far, F, V.Camera->WrlMat);
                const TA3f D{Far[0] - O[0], Far[1] - O[1], Far[2] - O[2]};
                if (D[1] >= -1e-3f) continue;
                const float T = -O[1] / D[1];
                const TA3f P{O[0] + D[0] * T, 0.0f, O[2] + D[2] * T};
                if (std::fabs(P[0]) > 380 || std::fabs(P[2]) > 380) continue;
                if (SegmentMeetsBox(O, P, Box, 4)) continue;
                const float Foot = std::hypot(P[0] - Lamp[0], P[2] - Lamp[2]);
                if (Foot < 120 || Foot > 320) continue;
                const uint8_t* Q = &Px[size_t((Y * W + X) * 4)];
                const double Grey = (Q[0] + Q[1] + Q[2]) / (3.0 * 255.0);
                if (SegmentMeetsBox(P, Lamp, Box, -8)) {
                    InShadow.Sum += Grey;
                    ++InShadow.Count;
                } else if (!SegmentMeetsBox(P, Lamp, Box, 20)) {
                    Beside.Sum += Grey;
                    ++Beside.Count;
                }
            }
        ASSERT_GT(InShadow.Count, 200);
        ASSERT_GT(Beside.Count, 200);
        EXPECT_GT(Beside.Value(), 0.03) << "the floor beside the shadow is lit";
        if (C.Shadowed)
            EXPECT_LT(InShadow.Value(), Beside.Value() * 0.5) << InShadow.Value() << " vs " << Beside.Value();
        else
            EXPECT_GT(InShadow.Value(), Beside.Value() * 0.7) << InShadow.Value() << " vs " << Beside.Value();
    }
}

INSTANTIATE_TEST_SUITE_P(Detail, ShadowPictureReal, testing::Values(TCase{4, true}, TCase{0, false}),
                         [](const testing::TestParamInfo<TCase>& I) {
                             return "Detail" + std::to_string(I.param.Detail);
                         });

}  // namespace
