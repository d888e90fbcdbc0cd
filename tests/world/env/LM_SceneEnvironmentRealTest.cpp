// The scene environment on the real driver (under Xvfb, Mesa's software renderer): a long floor of a
// sample material with a box in front of the camera, in a scene without lights of its own, drawn
// into the window. The environment gives the scene its sun, which lights the floor and the box
// (both darker with the sun switched off); its fog turns the floor into the fog colour toward the
// horizon while the near floor keeps its own; the frame is cleared to the fog colour above it.
// A background image covers the cleared sky. LM_SAVE_PICTURE=<prefix> writes the frames as PPM files. Without a display the tests skip.
#include "world/env/LM_SceneEnvironment.h"

#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"

#include "world/support/LM_WorldSceneRealTest.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t AskW = 320, AskH = 240;
constexpr float EyeHeight = 200;
const TA4f FogColour{0.55f, 0.65f, 0.8f, 1};

class SceneEnvironmentReal : public TWorldSceneRealTest {
protected:
    SceneEnvironmentReal() : TWorldSceneRealTest(AskW, AskH) {}
    // A floor 24000 long ahead of the camera and a box in its middle 700 ahead, at eye height;
    // the camera looks straight ahead, so the horizon is the picture's middle row.
    void Load() {
        Room = std::make_unique<TSampleRoom>();
        Env = dynamic_cast<TSceneEnvironment*>(Room->Scene->Environment);
        ASSERT_NE(Env, nullptr) << "the scene got its environment as it was made";
        Env->FogMode = 1;
        Env->FogColr = FogColour;
        Env->Options |= SEO_ClearToFog;
        Env->HorizonDst = 3000;   // fog from 31.5 to 3181.5
        Env->UpdateFogDists();
        Room->LoadBuilt(
            [](TMaterialManager3& M) {
                TMaterial* Wood = M.GetMaterial(StrToCStr("wood01"));
                std::vector<OwnedNode> Nodes;
                Nodes.push_back(TiledFloor(-4000, 500, 20, 60, 400, Wood));
                Nodes.push_back(LitBox("box", {120, 120, 120}, {0, EyeHeight, -700}, Wood));
                for (int32_t I = 1; I <= 6; ++I) {
                    const float Z = -600.0f - 1400.0f * float(I), X = (I % 2 ? -1.0f : 1.0f) * (500 + 150 * float(I));
                    Nodes.push_back(LitBox("far", {150, 300, 150}, {X, 300, Z}, Wood));
                }
                return Nodes;
            },
            {0, EyeHeight, 0}, {0, EyeHeight, -1000}, W, H);
        ASSERT_FALSE(HasFatalFailure());
        Room->View->Camera->ClipRng = {20, 30000};
    }
    std::vector<uint8_t> Draw(const char* Name) {
        Room->Validate();
        Room->View->Render(0);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        std::vector<uint8_t> Px = Window.Read();
        if (const char* Out = std::getenv("LM_SAVE_PICTURE")) WritePPM(std::string(Out) + Name + ".ppm", Px, W, H);
        return Px;
    }
    // Mean of a channel-summed brightness over a box of pixels (rows top down).
    double Mean(const std::vector<uint8_t>& Px, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) const {
        double Sum = 0;
        int32_t N = 0;
        for (int32_t Y = Y0; Y < Y1; ++Y)
            for (int32_t X = X0; X < X1; ++X, ++N) {
                const uint8_t* P = &Px[size_t((Y * W + X) * 4)];
                Sum += P[0] + P[1] + P[2];
            }
        return N ? Sum / N : 0;
    }
    // A pixel of floor some 5000 units ahead (three rows below the horizon), past the fog's end,
    // clear of the boxes.
    int32_t FarX() const { return W / 2 + W / 20; }
    int32_t FarY() const { return H / 2 + 3; }
    // The largest distance of a pixel's channels from the fog colour.
    int32_t FromFog(const std::vector<uint8_t>& Px, int32_t X, int32_t Y) const {
        const uint8_t* P = &Px[size_t((Y * W + X) * 4)];
        int32_t D = 0;
        for (size_t C = 0; C < 3; ++C) D = std::max(D, std::abs(int32_t(P[C]) - int32_t(std::lround(FogColour[C] * 255))));
        return D;
    }
};

}  // namespace

TEST_F(SceneEnvironmentReal, TheSunLightsTheSceneAndTheFogHidesTheDistance) {
    if (IsSkipped()) return;
    Load();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(Env->Sunlight, nullptr) << "content without lights gets the sun";
    EXPECT_EQ(NameOf(Env->Sunlight), SunlightName);
    const std::vector<uint8_t> Sunny = Draw("sun");

    // Above the horizon nothing is drawn: the frame is cleared to the fog colour.
    for (int32_t X : {2, W / 2, W - 3}) EXPECT_LE(FromFog(Sunny, X, 2), 2) << "sky at column " << X;
    // Just below the horizon the floor lies beyond the fog's end: the fog colour. Near the bottom
    // the floor is a few hundred units away and keeps its own colour.
    const int32_t Horizon = H / 2;
    EXPECT_LE(FromFog(Sunny, FarX(), FarY()), 6) << "the far floor";
    EXPECT_GT(FromFog(Sunny, 4, H - 3), 40) << "the near floor";

    // Without the sun only the ambient light is left: the box's face and the near floor darken.
    const double BoxLit = Mean(Sunny, W / 2 - 4, Horizon - 4, W / 2 + 4, Horizon + 4);
    const double FloorLit = Mean(Sunny, 0, H - 12, W, H - 2);
    Env->SetSunlightMode(SLM_Off);
    const std::vector<uint8_t> Dark = Draw("nosun");
    const double BoxDark = Mean(Dark, W / 2 - 4, Horizon - 4, W / 2 + 4, Horizon + 4);
    const double FloorDark = Mean(Dark, 0, H - 12, W, H - 2);
    EXPECT_GT(BoxLit, BoxDark * 1.5 + 20) << BoxLit << " vs " << BoxDark;
    EXPECT_GT(FloorLit, FloorDark * 1.5 + 20) << FloorLit << " vs " << FloorDark;
    // The fog does not depend on the sun.
    EXPECT_LE(FromFog(Dark, FarX(), FarY()), 6);
}

TEST_F(SceneEnvironmentReal, ABackgroundImageCoversTheViewBehindTheScene) {
    if (IsSkipped()) return;
    Load();
    ASSERT_FALSE(HasFatalFailure());
    PLMImage Img = CreateImageBlock(8, 8, 0, PF_RGBA8);
    for (int32_t I = 0; I < 64; ++I) {
        uint8_t* P = Img->Data + size_t(I) * 4;
        P[0] = 200, P[1] = 40, P[2] = 40, P[3] = 255;
    }
    TTextureRef Map = AddTexImage(TextureManager.get(), *Img, StrToCStr("envbackground"), 0);
    FlushTexUploads();
    ASSERT_NE(Map.Get(), nullptr);
    Env->BkgImg = Map.Get();
    const std::vector<uint8_t> Px = Draw("background");
    Env->BkgImg = nullptr;
    const uint8_t* Sky = &Px[size_t((2 * W + W / 2) * 4)];
    EXPECT_NEAR(Sky[0], 200, 3);
    EXPECT_NEAR(Sky[1], 40, 3);
    EXPECT_NEAR(Sky[2], 40, 3);
    // The scene is drawn over it: the near floor keeps its own colour, the far floor its fog.
    EXPECT_GT(FromFog(Px, 4, H - 3), 40);
    EXPECT_LE(FromFog(Px, FarX(), FarY()), 6);
}
