// The sample room's lamp casting the box's shadow on the floor, drawn through the renderer on the
// real driver (under Xvfb, Mesa's software renderer) into the window's own buffer and read back
// from it. The renderer's start (the render module's entry in the game's table) gives the scene
// its shadow maps while the "ShadowDetail" setting is on; the scene's shadow detail then decides
// whether the lamp gets one, and the renderer's end frees the pooled cube textures while the
// context still runs.
// The lamp has no range (it is not attenuated), so its cube map measures against the reach of the
// room. Floor pixels whose line to the lamp passes through the box must be far darker than floor
// pixels at the same distance from the lamp whose line misses it; with the detail at 0 the lamp
// has no map and the two agree. Set LM_SAVE_PICTURE to a file name to keep the picture (PPM).
// Without a display the test skips.
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "render/shadows/LM_ShadowMap.h"

#include "support/LM_RealGL.h"
#include "support/LM_ScopedOverride.h"
#include "render/support/LM_RenderFixture.h"
#include "render/support/LM_SceneFrame.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/maths/LM_Matrices.h"
#include "platform/LP_GLContext.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Lights.h"
#include "tools/LMT_SampleScenes.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The window asked for; the picture is read at the size its buffer came out.
constexpr int32_t AskW = 320, AskH = 240;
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

class ShadowPictureFixture : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(OpenTexturedWindow(AskW, AskH));
        const TGLCapabilities& Caps = GLContextState().GLCaps;
        ASSERT_TRUE(Caps.HasVertexProgram && Caps.HasFragmentProgram && Caps.HasFBO && Caps.HasShadow);
        StartRenderState(nullptr);
        RegisterShaderPlugIn();
        InitialiseSceneNodes();
        ResetMatrixStack();
        // The window's own buffer, what the player would see, at the size the window came out.
        ASSERT_EQ(FrameBufferState().CurrentFrameBuffer, &ScreenFrameBuffer);
        W = ScreenFrameBuffer.Size[0];
        H = ScreenFrameBuffer.Size[1];
        ASSERT_GE(W, 320);
        ASSERT_GE(H, 240);
        ScreenFrameBuffer.Reset();
        Window.W = W;
        Window.H = H;
    }
    // The renderer's start with the "ShadowDetail" setting at Setting.
    void StartRenderer(int32_t Setting) {
        IniState().ShadowDetail = Setting;
        InitialiseRenderer();
        RendererStarted = true;
    }
    void TearDown() override {
        if (Started) {
            Room.reset();
            if (RendererStarted) FinaliseRenderer();
            FinaliseSceneNodes();
            ClearMaterialPlugIns();
            EndRenderState();
        }
        TRealGLTest::TearDown();
    }
    // The room drawn once into the window, read back (rows top down).
    std::vector<uint8_t> DrawRoom(uint32_t Detail) {
        Room = std::make_unique<TSampleRoom>();
        Room->Scene->SdwDtl = Detail;
        Room->Load(Eye, LookAt, W, H);
        if (HasFatalFailure()) return {};
        GL.ClearColor(0.2f, 0.3f, 0.5f, 1.0f);
        Room->View->Render(0);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        GLint Fbo = -1;
        GL.GetIntegerv(0x8CA6 /*GL_FRAMEBUFFER_BINDING*/, &Fbo);
        EXPECT_EQ(Fbo, 0) << "the frame ends on the window's buffer, not on a shadow map's";
        GLint Viewport[4] = {};
        GL.GetIntegerv(0x0BA2 /*GL_VIEWPORT*/, Viewport);
        EXPECT_EQ(Viewport[2], W) << "and on its viewport, not the map's";
        EXPECT_EQ(Viewport[3], H);
        return Window.Read();
    }
    TSceneTarget Window;   // only its reader: nothing is made
    std::unique_ptr<TSampleRoom> Room;
    int32_t W = 0, H = 0;
    TScopedOverride<int32_t> ShadowDetail{IniState().ShadowDetail};   // given back after each test
    bool RendererStarted = false;
};

class ShadowPictureReal : public ShadowPictureFixture, public testing::WithParamInterface<TCase> {};
class ShadowPictureEnds : public ShadowPictureFixture {};

TEST_P(ShadowPictureReal, TheBoxShadowsTheFloorFromTheLampWhenTheSceneHasShadowDetail) {
    {
        const TCase C = GetParam();
        SCOPED_TRACE(testing::Message() << "shadow detail " << C.Detail);
        StartRenderer(4);
        EXPECT_EQ(ShadowMapFactory, CreateLightShadowMap) << "the renderer's start installed the shadow maps";
        const std::vector<uint8_t> Px = DrawRoom(C.Detail);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(Room->Light, nullptr);
        EXPECT_EQ(Room->Light->ShadowMap != nullptr, C.Shadowed);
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

// With the setting off the start installs no maps: the lamp casts nothing whatever the scene's
// detail. With it on, the maps' pooled cube textures live on the context until the renderer ends,
// which frees them while the context still runs; the next start installs the maps again.
TEST_F(ShadowPictureEnds, TheSettingDecidesTheStartAndTheEndFreesThePooledTexturesOnTheLiveContext) {
    StartRenderer(0);
    EXPECT_EQ(ShadowMapFactory, nullptr) << "shadows off: no factory";
    DrawRoom(4);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Room->Light->ShadowMap, nullptr);
    Room.reset();
    FinaliseRenderer();
    RendererStarted = false;

    StartRenderer(4);
    DrawRoom(4);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(Room->Light->ShadowMap, nullptr);
    const auto* Cube = dynamic_cast<const TShadowCubeMap*>(Room->Light->ShadowMap.get());
    ASSERT_NE(Cube, nullptr) << "the lamp is a point light";
    const GLuint Tex = Cube->Texture();
    ASSERT_NE(Tex, 0u) << "the frame drew the lamp's cube";
    const auto IsTexture = reinterpret_cast<GLboolean (*)(GLuint)>(PlatGLGetProcAddress("glIsTexture"));
    ASSERT_NE(IsTexture, nullptr);
    EXPECT_TRUE(IsTexture(Tex));
    Room.reset();
    EXPECT_FALSE(ShadowCubeTextures().Entries().empty()) << "the pool keeps its textures for the next light";
    FinaliseRenderer();
    RendererStarted = false;
    EXPECT_EQ(ShadowMapFactory, nullptr);
    EXPECT_TRUE(ShadowCubeTextures().Entries().empty());
    EXPECT_EQ(ShadowDepthBuffers().Count(), 0);
    EXPECT_FALSE(IsTexture(Tex)) << "the cube texture went with the renderer, on the live context";
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);

    StartRenderer(4);
    EXPECT_EQ(ShadowMapFactory, CreateLightShadowMap) << "a second start installs them again";
}

// A ranged lamp among five boxes, one toward each of its cube faces +X, -X, +Y, -Z and +Z, each
// box a receiver and a caster. Through the frame, the cube draws only the faces whose receivers
// the view sees: looking down at the +X box draws +X alone, turning to the +Z box then draws +Z
// alone, a second frame of the same view draws nothing, and the faces no view has seen stay due.
// Every drawn face holds its box's distance.
TEST_F(ShadowPictureEnds, ALampsCubeDrawsOnlyTheFacesWhoseReceiversTheViewSees) {
    StartRenderer(4);
    constexpr float Half = 30, Away = 250;
    const TA3f Lamp{0, 300, 0};
    struct TBoxAt {
        const char* Name;
        TA3f At;
    };
    const TBoxAt Boxes[] = {{"px", {Away, 300, 0}},  {"nx", {-Away, 300, 0}}, {"py", {0, 300 + Away, 0}},
                            {"nz", {0, 300, -Away}}, {"pz", {0, 300, Away}}};
    Room = std::make_unique<TSampleRoom>();
    Room->Scene->SdwDtl = 4;
    Room->LoadBuilt(
        [&](TMaterialManager3& M) {
            std::vector<OwnedNode> Nodes;
            for (const TBoxAt& B : Boxes)
                Nodes.push_back(MakeBoxMesh(B.Name, {Half, Half, Half}, B.At, M.GetMaterial(StrToCStr("wood01"))));
            auto L = std::make_unique<TLightSource>();
            L->Name = StrToCStr("lamp");
            L->ObjFlag = (L->ObjFlag & ~uint32_t(OF_OrientMask)) | OF_LightNotSpot | OF_Attenuated;
            L->PosAxis = 3;   // a point light, as the content reader makes one
            L->LclMat[3] = Lamp;
            L->Colour = {1, 1, 1};
            L->Multiplier = 1;
            L->AttenDist = 900;
            Nodes.push_back(std::move(L));
            return Nodes;
        },
        {Away, 430, 10}, Boxes[0].At, W, H);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(Room->Light, nullptr);
    auto* Cube = dynamic_cast<TShadowCubeMap*>(Room->Light->ShadowMap.get());
    ASSERT_NE(Cube, nullptr) << "the lamp is a ranged point light with a map";

    struct TFrame {
        const char* Name;
        TA3f Eye, At;
        uint32_t Drawn;      // the faces the frame draws
        uint32_t StillDue;   // the faces left due after it
    };
    const TFrame Frames[] = {
        {"looking down at the +x box", {Away, 430, 10}, Boxes[0].At, 0x01, 0x3E},
        {"turned to the +z box", {10, 430, Away}, Boxes[4].At, 0x20, 0x1E},
        {"the same view again", {10, 430, Away}, Boxes[4].At, 0x00, 0x1E},
    };
    for (const TFrame& F : Frames) {
        SCOPED_TRACE(F.Name);
        Room->Look(F.Eye, F.At);
        // The counts are the last update's; a frame that draws nothing does not update at all.
        Cube->FacesDrawn = 0;
        Cube->FaceCasters.fill(0);
        Room->View->Render(0);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        EXPECT_EQ(Cube->FacesDrawn, std::popcount(F.Drawn));
        for (int32_t Face = 0; Face < 6; ++Face)
            EXPECT_EQ(Cube->FaceCasters[size_t(Face)], (F.Drawn >> Face) & 1 ? 1 : 0) << "face " << Face;
        EXPECT_EQ(Cube->ReqUpdate & 63u, F.StillDue);
    }
    // The drawn faces hold their boxes: the nearest side is Away - Half from the lamp.
    ASSERT_NE(Cube->Texture(), 0u);
    const int32_t N = Cube->Size[0];
    // On a busy machine the software driver handed back a face drawn the frame before as the
    // storage's zeroes, while a second read moments later held the distances: its rasteriser
    // threads were still at work. The game only samples the cube on the driver, in order; this
    // read-back is on the CPU, so it waits for the driver to finish first.
    ASSERT_NE(GL.Finish, nullptr);
    GL.Finish();
    for (const int32_t Face : {0, 5}) {
        std::vector<float> Px(size_t(N) * size_t(N), -1.0f);
        constexpr GLenum GLFace[6] = {0, 1, 3, 2, 5, 4};
        BindTexture(0, nullptr, 0);
        GL.BindTexture(GL_TEXTURE_CUBE_MAP, Cube->Texture());
        GL.GetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLFace[Face], 0, GL_RED, GL_FLOAT, Px.data());
        GL.BindTexture(GL_TEXTURE_CUBE_MAP, 0);
        EXPECT_NEAR(Px[size_t(N / 2 * N + N / 2)] * Cube->DepthRange, Away - Half, 4.0f) << "face " << Face;
    }
}

INSTANTIATE_TEST_SUITE_P(Detail, ShadowPictureReal, testing::Values(TCase{4, true}, TCase{0, false}),
                         [](const testing::TestParamInfo<TCase>& I) {
                             return "Detail" + std::to_string(I.param.Detail);
                         });

}  // namespace
