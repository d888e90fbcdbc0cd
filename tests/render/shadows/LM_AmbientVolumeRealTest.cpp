// The ambient light volume on the real driver (under Xvfb, Mesa's software renderer). The window
// goes to the 3-D texture through the two pixel buffers: read back, the texture holds exactly the
// bytes packed one update earlier, with the coordinate matrix of that window, and an unchanged
// window sends nothing. Through the renderer's own frame in mode 2, the sample room's lamp lights
// the floor through the volume: the picture is brighter where its glow lies than the same frame
// with the lamp taken out of the volume. Set LM_SAVE_PICTURE to a file name to keep the picture
// (PPM). Without a display the tests skip.
#include "render/shadows/LM_AmbientVolume.h"

#include "render/renderer/LM_3DView.h"
#include "render/shadows/LM_AOMap.h"
#include "render/renderer/LM_Renderer.h"
#include "render/materials/LM_ShaderManager.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "support/LM_RealGL.h"
#include "support/LM_ScopedOverride.h"
#include "render/support/LM_RenderFixture.h"
#include "render/support/LM_SceneFrame.h"
#include "render/support/LM_SampleRoomTest.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_Textures.h"
#include "core/data/LM_Inifile.h"
#include "core/maths/LM_Matrices.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_SampleScenes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// The shader cache keeps a pointer to the record it made current: with this on, the address
// sanitizer catches a record that lived on a stack frame that has returned.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }

namespace {

constexpr uint32_t RoomCell = 0x80000;

class AmbientVolumeReal : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, 64, 64, CMW_Centre));
        ASSERT_NE(GL.TexImage3D, nullptr);
        ASSERT_NE(GL.BindBufferARB, nullptr);
        ResetTexUnitCache();
        InitialiseSceneNodes();
        Caught.clear();   // the context's start-up notes
    }
    void TearDown() override {
        if (Started) {
            Map.reset();
            Scene.reset();
            Lights.clear();
            ResetTexUnitCache();
            FinaliseSceneNodes();
        }
        TRealGLTest::TearDown();
    }
    // The texture as the driver holds it, 128 x 128 x Dpt RGB bytes.
    std::vector<uint8_t> ReadTexture() {
        std::vector<uint8_t> B(size_t(Map->Dpt) * AmbWindow * AmbWindow * 3, 0xCD);
        BindGLTex3D(AOMapUnit, Map->AmbTex, 2);
        SetActiveTexUnit(AOMapUnit);
        GLint Alignment = 4;
        GL.GetIntegerv(GL_PACK_ALIGNMENT, &Alignment);
        GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
        GL.GetTexImage(GL_TEXTURE_3D, 0, GL_RGB, GL_UNSIGNED_BYTE, B.data());
        GL.PixelStorei(GL_PACK_ALIGNMENT, Alignment);
        return B;
    }
    static int32_t Mismatches(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
        if (A.size() != B.size()) return -1;
        int32_t N = 0;
        for (size_t I = 0; I < A.size(); ++I) N += A[I] != B[I];
        return N;
    }

    std::unique_ptr<TScene> Scene;
    std::unique_ptr<TISAmbientMap> Map;
    std::vector<std::unique_ptr<TLightSource>> Lights;
    TScopedOverride<bool> LinearRGB{IniState().LinearRGB};   // given back after each test
};

// A 10 x 8 level (200 x 160 cells, wider than the window) with rooms and a doorway, two lamps; the
// target moves across it. Each update packs the window when it changed and uploads the one packed
// before: read back, the texture holds those bytes exactly, in both the sRGB and the plain format.
TEST_F(AmbientVolumeReal, TheTextureHoldsTheWindowPackedOneUpdateEarlier) {
    for (const bool Linear : {true, false}) {
        SCOPED_TRACE(Linear ? "sRGB texture" : "RGB texture");
        IniState().LinearRGB = Linear;
        Map.reset();
        Scene.reset();
        Lights.clear();
        Scene = std::make_unique<TScene>(false);
        Scene->GridExt = {10, 8};
        Scene->WGrid.assign(80, 0);
        for (int32_t Y = 2; Y < 6; ++Y)
            for (int32_t X = 2; X < 8; ++X) Scene->WGrid[size_t(Y * 10 + X)] = RoomCell;
        Scene->WGrid[size_t(3 * 10 + 4)] |= 0x3444;   // walls, a doorway to +x
        for (const TA3f P : {TA3f{-500, 150, -200}, TA3f{700, 100, 400}}) {
            auto L = std::make_unique<TLightSource>();
            L->WrlMat[3] = P;
            L->AttenDist = 900;
            L->AmbLgt.NewCol = {1, 0.7f, 0.4f};
            Lights.push_back(std::move(L));
        }
        Scene->AddLightSource(*Lights[0]);
        Map = std::make_unique<TISAmbientMap>();
        Map->Scene = Scene.get();
        Map->Initialise();
        ASSERT_NE(Map->AmbTex, 0u);
        ASSERT_NE(Map->TexPBO1, 0u);
        ASSERT_NE(Map->TexPBO2, 0u);
        // Joining after the map: through the scene's hook.
        Scene->AddLightSource(*Lights[1]);
        EXPECT_NE(Lights[1]->AmbLgt.Handle, 0u);

        Map->SetView({-300, 0, 0}, nullptr);
        Map->Update();
        EXPECT_EQ(Map->Packs, 1);
        EXPECT_EQ(Map->Uploads, 0) << "the first window waits in a buffer";
        const std::vector<uint8_t> First = Map->FTMap;
        const TA2i FirstOrigin = Map->PackedOrigin;
        int32_t Lit = 0;
        for (size_t I = 0; I < First.size(); I += 3) Lit += First[I] > 10;
        EXPECT_GT(Lit, 500) << "the lamps show in the window";

        Map->Update();
        EXPECT_EQ(Map->Packs, 1) << "an unchanged window is not packed again";
        EXPECT_EQ(Map->Uploads, 1);
        EXPECT_EQ(Map->TexOrigin, FirstOrigin);
        EXPECT_EQ(Mismatches(ReadTexture(), First), 0);

        // Ten cells further: packed now, in the texture one update later; the coordinate matrix
        // follows the texture, not the target.
        Map->SetView({0, 0, 300}, nullptr);
        const TA4x4f Before = Map->TexGen;
        Map->Update();
        EXPECT_EQ(Map->Packs, 2);
        const std::vector<uint8_t> Second = Map->FTMap;
        EXPECT_NE(Map->PackedOrigin, FirstOrigin);
        EXPECT_EQ(Map->TexOrigin, FirstOrigin);
        EXPECT_EQ(Map->TexGen, Before);
        EXPECT_EQ(Mismatches(ReadTexture(), First), 0);
        Map->Update();
        EXPECT_EQ(Map->TexOrigin, Map->PackedOrigin);
        EXPECT_NE(Map->TexGen, Before);
        EXPECT_EQ(Mismatches(ReadTexture(), Second), 0);
        EXPECT_NE(Mismatches(Second, First), 0);

        // Steady: nothing is sent.
        const int32_t Uploads = Map->Uploads;
        Map->Update();
        Map->Update();
        EXPECT_EQ(Map->Uploads, Uploads);
        EXPECT_EQ(Map->Packs, 2);

        // A lamp that leaves changes the volume: packed and sent again.
        Scene->RemoveLightSource(*Lights[0]);
        Map->Update();
        Map->Update();
        EXPECT_EQ(Map->Packs, 3);
        EXPECT_EQ(Mismatches(ReadTexture(), Map->FTMap), 0);
        EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
        for (const TCaught& C : Caught) ADD_FAILURE() << C.Line();
        Caught.clear();
    }
}

// -- Through the renderer -----------------------------------------------------------------------------

constexpr int32_t W = 320, H = 240;
const TA3f Eye{300, 250, 350}, LookAt{0, 0, 0};

class AmbientVolumeRoom : public TSampleRoomRealTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        StartRoom(W, H, Eye, LookAt);
        ASSERT_FALSE(HasFatalFailure());
        Caught.clear();
    }
    void TearDown() override {
        if (Started) {
            EndRoom();
        }
        TRealGLTest::TearDown();
    }
    void Frame() {
        GL.ClearColor(0.2f, 0.3f, 0.5f, 1.0f);
        Room->View->Render(0);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    }

};

// The room laid on a 4 x 4 level without walls (the volume is open over it), the renderer in mode
// 2: its first frame makes the volume, the lamp joins it, and the generated programs read it on
// unit 5. The floor near the lamp is brighter with the lamp's glow in the volume than without it,
// and nothing gets darker.
TEST_F(AmbientVolumeRoom, TheLampsGlowInTheVolumeLightsTheRoom) {
    ASSERT_EQ(CreateAOMapProc, &CreateGlobalAOMap);
    ASSERT_NE(Room->Light, nullptr);
    Room->Scene->GridExt = {4, 4};
    // Level geometry takes the ambient map (the geometry flag 0x1000 the binding reads).
    for (TMesh* M : Room->Meshes) M->ObjFlag |= 0x1000;
    // A lamp with a strong ambient share, so its glow stands well clear of the stone's texture.
    Room->Light->AmbLgt.NewCol = {6, 5.4f, 4.5f};
    TRenderer& R = *Room->Renderer;
    R.AOMapMode = 2;
    Frame();
    auto* Map = dynamic_cast<TISAmbientMap*>(R.AOMap.get());
    ASSERT_NE(Map, nullptr);
    EXPECT_EQ(Map->Wdt, 80);
    EXPECT_NE(Room->Light->AmbLgt.Handle, 0u) << "the scene's lamp joined the volume";
    EXPECT_EQ(Room->Light->AmbLgt.Rds, 20);
    ASSERT_NE(ShadePrgBuilder, nullptr);
    EXPECT_EQ(ShadePrgBuilder->GEnvState & CE_AOMask, uint32_t(CE_AOVolume));
    EXPECT_EQ(Map->BoundUnit, AOMapUnit);
    Frame();   // the window packed in the first frame reaches the texture
    const std::vector<uint8_t> Glow = Target.Read();
    if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
        WritePPM(Out, Glow, W, H);
    }

    Map->SceneRemLight(*Room->Light);
    EXPECT_EQ(Room->Light->AmbLgt.Handle, 0u);
    Frame();
    Frame();
    const std::vector<uint8_t> Plain = Target.Read();
    if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
        WritePPM(std::string(Out) + ".plain.ppm", Plain, W, H);
    }
    int32_t Brighter = 0, Darker = 0;
    double Sum = 0;
    auto Gain = [&](size_t I) {
        return (Glow[I] + Glow[I + 1] + Glow[I + 2]) - (Plain[I] + Plain[I + 1] + Plain[I + 2]);
    };
    for (size_t I = 0; I < Glow.size(); I += 4) {
        Brighter += Gain(I) > 6;
        Darker += Gain(I) < -3;
        Sum += Gain(I);
    }
    EXPECT_GT(Brighter, W * H / 40) << "mean gain " << Sum / (W * H);
    EXPECT_EQ(Darker, 0);
    // The glow is a soft pool under the lamp: the floor below it (the middle of the picture)
    // gains several times what the floor near the camera and the far walls do.
    auto Mean = [&](int32_t X0, int32_t Y0) {
        double S = 0;
        for (int32_t Y = Y0; Y < Y0 + 40; ++Y)
            for (int32_t X = X0; X < X0 + 40; ++X) S += Gain(size_t((Y * W + X) * 4));
        return S / 1600;
    };
    const double Under = Mean(120, 130);
    EXPECT_GT(Under, 3.0);
    for (const auto& [X, Y] : {std::pair{0, 200}, {280, 200}, {0, 40}})
        EXPECT_GT(Under, 3 * Mean(X, Y)) << "region at " << X << ", " << Y;
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

// The room's box turned into a slab of 400 x 20 x 400 hovering 600 above the floor's -x -z
// quarter (above the eye, out of the picture), the renderer in mode 2. With the height field switched on, the
// fourth channel of the volume holds each slice's openness under the highest surface above it, and
// the generated programs scale the ambient light by it: the floor under the slab gets darker than
// the same frame with the height field off, while the open floor away from the slab, the walls and
// the box keeps exactly its light, and nothing gets brighter.
TEST_F(AmbientVolumeRoom, TheHeightFieldDarkensTheAmbientLightUnderASlabAndNowhereInTheOpen) {
    Room->Scene->GridExt = {4, 4};
    for (TMesh* M : Room->Meshes) M->ObjFlag |= 0x1000;
    TMesh* Slab = nullptr;
    for (TMesh* M : Room->Meshes)
        if (CStrToPChar(M->Name) == std::string("box")) Slab = M;
    ASSERT_NE(Slab, nullptr);
    constexpr float SlabY = 600;
    Slab->LclMat[0] = {4, 0, 0};
    Slab->LclMat[1] = {0, 0.2f, 0};
    Slab->LclMat[2] = {0, 0, 4};
    Slab->LclMat[3] = {-200, SlabY - 10, -200};   // the box's own centre is 50 above its base
    Slab->Updatematrices();
    Slab->ValidateID = 1;
    const std::array<TA3f, 2> SlabBox = TSampleRoom::Box(*Slab);
    ASSERT_NEAR(SlabBox[0][0], -400, 1);
    ASSERT_NEAR(SlabBox[1][2], 0, 1);
    TRenderer& R = *Room->Renderer;
    R.AOMapMode = 2;
    Frame();
    auto* Map = dynamic_cast<TISAmbientMap*>(R.AOMap.get());
    ASSERT_NE(Map, nullptr);
    Frame();
    const std::vector<uint8_t> Off = Target.Read();
    EXPECT_EQ(Map->Components, 3);
    Map->UseHeightField = true;
    Frame();
    Frame();   // the window packed with the openness reaches the texture
    EXPECT_EQ(Map->Components, 4);
    const std::vector<uint8_t> On = Target.Read();
    if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
        WritePPM(Out, On, W, H);
        WritePPM(std::string(Out) + ".off.ppm", Off, W, H);
    }

    // Each pixel's floor point, where the eye's line reaches the floor without meeting the slab.
    const T3DView& V = *Room->View;
    const TA3f O = V.Camera->WrlMat[3];
    int32_t Under = 0, UnderDarker = 0, Open = 0, OpenChanged = 0, Brighter = 0;
    double UnderLoss = 0;
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            const size_t I = size_t((Y * W + X) * 4);
            const int32_t Gain = (On[I] + On[I + 1] + On[I + 2]) - (Off[I] + Off[I + 1] + Off[I + 2]);
            Brighter += Gain > 1;
            TA3f Far;
            TransformVec3(Far, V.UnProject({X + 0.5f, Y + 0.5f, 1.0f}), V.Camera->WrlMat);
            const TA3f D{Far[0] - O[0], Far[1] - O[1], Far[2] - O[2]};
            if (D[1] >= -1e-3f) continue;
            const float T = -O[1] / D[1];
            const TA3f P{O[0] + D[0] * T, 0.0f, O[2] + D[2] * T};
            // Clear of the slab in the line of sight, of the box's old place and of the walls.
            bool Hidden = false;
            for (int32_t K = 1; K <= 64 && !Hidden; ++K) {
                const float U = float(K) / 64;
                const TA3f Q{O[0] + (P[0] - O[0]) * U, O[1] + (P[1] - O[1]) * U, O[2] + (P[2] - O[2]) * U};
                Hidden = Q[0] > SlabBox[0][0] - 4 && Q[0] < SlabBox[1][0] + 4 && Q[1] > SlabBox[0][1] - 4 &&
                         Q[1] < SlabBox[1][1] + 4 && Q[2] > SlabBox[0][2] - 4 && Q[2] < SlabBox[1][2] + 4;
            }
            if (Hidden) continue;
            if (P[0] > -340 && P[0] < -100 && P[2] > -340 && P[2] < -100) {
                ++Under;
                UnderDarker += Gain < -2;
                UnderLoss -= Gain;
            } else if (P[0] > 150 && P[0] < 300 && P[2] > 150 && P[2] < 300) {
                ++Open;
                OpenChanged += Gain != 0;
            }
        }
    ASSERT_GT(Under, 300) << "floor seen under the slab";
    ASSERT_GT(Open, 300) << "open floor seen";
    // Only the ambient share dims (to 0.3 of itself at the darkest): about 6 of the 3 channels'
    // summed 75 or so; the darkest texels of the floor's stone lose less than a step.
    EXPECT_GT(UnderDarker, Under / 2);
    EXPECT_GT(UnderLoss / Under, 3.0);
    EXPECT_EQ(OpenChanged, 0) << "of " << Open;
    EXPECT_EQ(Brighter, 0);
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

}  // namespace
