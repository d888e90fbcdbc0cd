// The sky on the real driver (under Xvfb, Mesa's software renderer): an outdoor floor under the
// generated sky, drawn by the scene's renderer into the window at dawn, noon, dusk, night and in a
// storm. The sky's colour follows the keyframes (blue at noon, dark at night, warm at dusk), the
// stars and the moon come out only at night, and a black sun or moon colour skips its sprite. Two
// generators share one sky frame buffer, which the last of them frees.
// LM_SAVE_PICTURE=<prefix> writes the frames as PPM files. Without a display the tests skip.
#include "world/sky/LME_SkyGenerator.h"

#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "world/sky/LM_Sky.h"
#include "world/sky/LME_SkyTimes.h"
#include "world/sky/LM_Weather.h"

#include "support/LM_RealGL.h"
#include "support/LM_CatchSink.h"
#include "support/LM_ScopedOverride.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_SampleSky.h"
#include "core/state/LM_ProgramState.h"
#include "render/support/LM_ImageScene.h"
#include "render/support/LM_RenderFixture.h"
#include "render/support/LM_SceneFrame.h"
#include "world/support/LME_OutdoorFloor.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t AskW = 320, AskH = 200;
constexpr float EyeHeight = 200;

struct TMeanColour {
    double R = 0, G = 0, B = 0;
    double Sum() const { return R + G + B; }
};

class SkyGeneratorReal : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(OpenTexturedWindow(AskW, AskH));
        const TGLCapabilities& Caps = GLContextState().GLCaps;
        ASSERT_TRUE(Caps.HasVertexProgram && Caps.HasFragmentProgram && Caps.HasFBO);
        StartRenderModules();
        // Small sky pictures: the software driver paints a 1024 one in about half a second.
        DriverMaxTexture = TextureState().MaxTextureSize;
        TextureState().MaxTextureSize = SkySize;
        InitialiseSceneEnvironment();
        InitialiseSky();
        W = ScreenFrameBuffer.Size[0];
        H = ScreenFrameBuffer.Size[1];
        ScreenFrameBuffer.Reset();
        Window.W = W;
        Window.H = H;
    }
    void TearDown() override {
        if (Started) {
            Room.reset();
            TextureState().MaxTextureSize = DriverMaxTexture;
            FinaliseSky();
            FinaliseSceneEnvironment();
            EndRenderModules();
        }
        TRealGLTest::TearDown();
    }
    // A wide floor under an open sky, the camera at eye height looking a little upwards, so the
    // top two thirds of the picture are sky.
    void Load() {
        Room = std::make_unique<TSampleRoom>();
        Env = dynamic_cast<TSceneEnvironment*>(Room->Scene->Environment);
        ASSERT_NE(Env, nullptr);
        Env->FogMode = 1;
        Env->HorizonDst = 20000;
        Env->UpdateFogDists();
        Room->LoadBuilt(
            OutdoorFloor,
            {0, EyeHeight, 0}, {0, EyeHeight + 300, -1000}, W, H);
        ASSERT_FALSE(HasFatalFailure());
        Room->View->Camera->ClipRng = {20, 30000};
        Env->SetSkyEnabled(true);
        Sky = dynamic_cast<TSkyGenerator*>(Env->SkyGen.get());
        ASSERT_NE(Sky, nullptr) << "the sky's module installed the generator's factory";
    }
    // Sets the sun for time of day T and turns the camera towards its bearing (the moon's by night,
    // or along -z when the body stands overhead or below the horizon).
    void SetTime(float T, bool Rising) {
        Env->SetSunLightDir(SunAltitudeForTime(T, Rising, Env->SunAz), Env->SunAz);
        TA3f D = T < 0.44f ? Sky->MoonDir : Sky->SunDir;
        const float Flat = std::hypot(D[0], D[2]);
        if (Flat < 0.2f || D[1] < -0.05f) D = {0, 0, -1};
        else D = {D[0] / Flat, 0, D[2] / Flat};
        Room->Look({0, EyeHeight, 0}, {D[0] * 1000, EyeHeight + 300, D[2] * 1000});
    }
    std::vector<uint8_t> Draw(const char* Name) {
        Room->Validate();
        Room->View->Render(0);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR) << Name;
        std::vector<uint8_t> Px = Window.Read();
        if (const char* Out = std::getenv("LM_SAVE_PICTURE")) WritePPM(std::string(Out) + Name + ".ppm", Px, W, H);
        return Px;
    }
    // The mean colour of a box of the picture (rows top down); by default the sky's part, the
    // picture's top half.
    TMeanColour SkyMean(const std::vector<uint8_t>& Px, int32_t X0 = 0, int32_t Y0 = 0, int32_t X1 = -1, int32_t Y1 = -1) const {
        if (X1 < 0) X1 = W;
        if (Y1 < 0) Y1 = H / 2;
        TMeanColour M;
        int32_t N = 0;
        for (int32_t Y = Y0; Y < Y1; ++Y)
            for (int32_t X = X0; X < X1; ++X, ++N) {
                const uint8_t* P = &Px[size_t((Y * W + X) * 4)];
                M.R += P[0], M.G += P[1], M.B += P[2];
            }
        M.R /= N, M.G /= N, M.B /= N;
        return M;
    }
    // Pixels of the sky's part much brighter than its mean: the stars' points.
    int32_t BrightPoints(const std::vector<uint8_t>& Px, const TMeanColour& M) const {
        int32_t N = 0;
        for (int32_t Y = 0; Y < H / 2; ++Y)
            for (int32_t X = 0; X < W; ++X) {
                const uint8_t* P = &Px[size_t((Y * W + X) * 4)];
                if (P[0] + P[1] + P[2] > M.Sum() + 90) ++N;
            }
        return N;
    }

    TScopedOverride<bool> Linear{IniState().LinearRGB, false};
    TScopedOverride<int32_t> Shadows{IniState().ShadowDetail, 0};
    TSceneTarget Window;
    std::unique_ptr<TSampleRoom> Room;
    TSceneEnvironment* Env = nullptr;
    TSkyGenerator* Sky = nullptr;
    int32_t W = 0, H = 0;
    static constexpr int32_t SkySize = 256;
    int32_t DriverMaxTexture = 0;
};

TEST_F(SkyGeneratorReal, TheSkyFollowsTheTimeOfDayWithStarsAndMoonOnlyAtNight) {
    if (IsSkipped()) return;
    Load();
    ASSERT_FALSE(HasFatalFailure());

    // The sun's highest (the sky's pole is tilted by 45 degrees): the last keyframe's colours.
    SetTime(0.75f, true);
    ASSERT_GT(Env->TimeOfDay, 0.7f);
    const std::vector<uint8_t> NoonPx = Draw("noon");
    const TMeanColour Noon = SkyMean(NoonPx);
    const TMeanColour NoonHigh = SkyMean(NoonPx, 0, 0, W, H / 4);
    EXPECT_GT(NoonHigh.B, NoonHigh.R + 15) << "blue at noon: " << NoonHigh.R << ' ' << NoonHigh.G << ' ' << NoonHigh.B;
    EXPECT_GT(Noon.Sum(), 250);
    // Where the sun sets, just above the horizon in the picture's middle.
    auto SunBox = [this](const std::vector<uint8_t>& Px) { return SkyMean(Px, W * 3 / 8, H * 3 / 8, W * 5 / 8, H / 2 + H / 24); };
    const TMeanColour NoonLow = SunBox(NoonPx);
    EXPECT_EQ(Sky->LastRender.Stars, 0) << "no stars by day";
    EXPECT_TRUE(Sky->LastRender.Sun);
    EXPECT_FALSE(Sky->LastRender.Moon) << "the last keyframe's moon is black";
    EXPECT_TRUE(Sky->LastRender.Dome);
    // The sprites and particles are the sample pictures mkdata writes, not the missing picture's
    // stand-in: the sun a grey picture, the lit layer's particles twice as wide as high.
    const TSkyGenState& St = SkyGenState();
    ASSERT_TRUE(St.Sun && St.Cloud[2]);
    EXPECT_EQ(St.Sun->Image.PixelFormat, PF_LUM8);
    EXPECT_GT(St.Sun->Image.Size[0], 1);
    EXPECT_EQ(St.Cloud[2]->Image.Size[0], 2 * St.Cloud[2]->Image.Size[1]);
    EXPECT_EQ(St.Cloud[0]->Image.PixelFormat, PF_ALPHA8);

    SetTime(0.5f, false);
    const std::vector<uint8_t> DuskPx = Draw("dusk");
    const TMeanColour Dusk = SunBox(DuskPx);
    EXPECT_GT(Dusk.R, Dusk.B + 15) << "warm at dusk: " << Dusk.R << ' ' << Dusk.G << ' ' << Dusk.B;
    EXPECT_GT(Dusk.R / Dusk.B, NoonLow.R / NoonLow.B + 0.15);
    EXPECT_LT(SkyMean(DuskPx).Sum(), Noon.Sum()) << "darker than noon";
    EXPECT_EQ(Sky->LastRender.Stars, 0) << "the sun on the horizon: no stars yet";

    SetTime(0.5f, true);
    const TMeanColour Dawn = SunBox(Draw("dawn"));
    EXPECT_GT(Dawn.R, Dawn.B + 15) << "warm at dawn: " << Dawn.R << ' ' << Dawn.G << ' ' << Dawn.B;
    EXPECT_EQ(Sky->LastRender.Stars, 0);

    SetTime(0.25f, true);
    ASSERT_LT(Sky->SunDir[1], -0.3f);
    const std::vector<uint8_t> NightPx = Draw("night");
    const TMeanColour Night = SkyMean(NightPx);
    EXPECT_LT(Night.Sum(), Noon.Sum() / 2) << "dark at night";
    EXPECT_EQ(Sky->LastRender.Stars, 350);
    EXPECT_TRUE(Sky->LastRender.Moon);
    EXPECT_FALSE(Sky->LastRender.Sun) << "the first keyframe's sun is black";
    EXPECT_GE(BrightPoints(NightPx, Night), 5) << "stars shine through the clear night sky";

    // Black sun and moon colours leave their sprites out whatever the hour.
    Env->SkyEnvP.MonCol = {0, 0, 0};
    Draw("nomoon");
    EXPECT_FALSE(Sky->LastRender.Moon);
    EXPECT_EQ(Sky->LastRender.Stars, 350);

    // A storm at noon (the cloudiness the scripted storm reaches): thick cloud and rain grey the
    // sky and darken it.
    Env->Clouds = 2.6f;
    Sky->Cloudyness = Env->Clouds;
    Env->SetRainLevel(1);
    Env->Rain = 0.99f;
    SetTime(0.75f, true);
    TScopedOverride<bool> Silent{WeatherStartsAudio, false};
    TScopedOverride<int32_t> Clock{MainState().GameTime, MainState().GameTime + 1000};
    TScopedOverride<uint32_t> FrameClock{MainState().FrameTime, MainState().FrameTime + 1000};
    Env->UpdateAnim();   // the rain reaches its level and the streaks their strength
    ASSERT_EQ(Env->Rain, 1);
    const std::vector<uint8_t> StormPx = Draw("storm");
    const TMeanColour Storm = SkyMean(StormPx);
    EXPECT_LT(Storm.Sum(), Noon.Sum()) << Storm.R << ' ' << Storm.G << ' ' << Storm.B;
    EXPECT_LT(Storm.B - Storm.R, (Noon.B - Noon.R) / 2) << "greyer than the clear noon";
    EXPECT_NEAR(Sky->CloudsBuiltFor, 2.6f, 1e-6) << "the clouds were built again for the storm";
    // The rain's streaks show over the floor and the sky: the same frame without them differs.
    Env->DisableRain();
    const std::vector<uint8_t> DryPx = Draw("storm_dry");
    int32_t Changed = 0;   // the streaks are faint: a few levels brighter
    for (size_t I = 0; I < StormPx.size(); I += 4)
        Changed += int32_t(StormPx[I]) + StormPx[I + 1] + StormPx[I + 2] - DryPx[I] - DryPx[I + 1] - DryPx[I + 2] >= 2;
    EXPECT_GT(Changed, W * H / 500) << "rain streaks in the storm";
}

TEST_F(SkyGeneratorReal, GeneratorsShareOneSkyFrameBufferAndTheLastFreesIt) {
    if (IsSkipped()) return;
    TCatchSink Said;
    TSceneEnvironment E;
    E.Clouds = 0;   // thin layers: each generator builds its clouds, and the test makes four
    TSkyGenState& St = SkyGenState();
    ASSERT_EQ(St.SkyBuffer, nullptr);
    {
        auto First = CreateSkyGenerator(E, 1024);
        ASSERT_NE(St.SkyBuffer, nullptr);
        const TFrameBuffer* Buffer = St.SkyBuffer.get();
        EXPECT_NE(Buffer->Handle, 0u);
        EXPECT_EQ(St.DiscUsers, 1);
        {
            // A size beyond the driver's limit comes down to it (the limit made small by the
            // fixture), and the log says so once.
            auto Second = CreateSkyGenerator(E, 2048);
            auto Third = CreateSkyGenerator(E, 2048);
            const auto Caught = CaughtSoFar();
            EXPECT_EQ(std::count_if(Caught.begin(), Caught.end(),
                                    [](const TCaught& C) { return C.Text.find("the sky is painted at that size") != std::string::npos; }),
                      1)
                << "said once";
            EXPECT_EQ(St.SkyBuffer.get(), Buffer) << "one buffer for both";
            EXPECT_EQ(St.DiscUsers, 3);
            EXPECT_EQ(static_cast<TSkyGenerator&>(*Second).resolution, SkySize);
        }
        EXPECT_EQ(St.SkyBuffer.get(), Buffer) << "kept while a generator lives";
        EXPECT_NE(St.ColourDisc, nullptr);
        // It still paints: the sky texture takes the sky's colours.
        E.SkyEnvP.SkyCol = {0.1f, 0.3f, 0.8f};
        E.SkyEnvP.SkyHaz = {0.1f, 0.3f, 0.8f};
        First->SunDir = {0, 1, 0};
        First->Update();
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);

        // Once another holder shares the reflection map, Update paints it too: the sky weighted by
        // half its brightness in the middle, the mask's ambient colour towards the edge.
        TTempDir Temp{"lm_sky_mask"};
        const TSampleEntry Mask = SampleSkyMask(true);
        {
            std::ofstream Out(Temp.File(Mask.Name), std::ios::binary);
            Out.write(reinterpret_cast<const char*>(Mask.Bytes.data()), std::streamsize(Mask.Bytes.size()));
            ASSERT_TRUE(Out.good());
        }
        TScopedOverride<std::string> Dir{MainState().ExeDir, Temp.Path};
        E.SkyEnvP.AmbLgt = {0.5f, 0.5f, 0.5f};
        auto& Gen = static_cast<TSkyGenerator&>(*First);
        for (TCloudLayer& L : Gen.CloudLayer) FreeCloudLayer(L);   // a clear sky (clouds of black here)
        TTextureRef Held = Gen.RefMap;
        First->Update();
        ASSERT_NE(Held->glName, 0u);
        const int32_t S = Held->Image.Size[0];
        ASSERT_EQ(S, SkySize);
        std::vector<uint8_t> Px(size_t(S) * size_t(S) * 3);
        BindTexture(0, Held.Get(), 0);
        GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
        GL.GetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, Px.data());
        BindTexture(0, nullptr, 0);
        const uint8_t* Mid = &Px[(size_t(S / 2) * size_t(S) + size_t(S / 2)) * 3];
        const uint8_t* Corner = &Px[(size_t(2) * size_t(S) + 2) * 3];
        EXPECT_GT(Mid[2], Mid[0] + 15) << "the blue sky, darkened";
        EXPECT_LT(Mid[2], 0.8f * 255 * 0.5f);
        for (int32_t C = 0; C < 3; ++C) EXPECT_NEAR(Corner[C], 128, 8) << "the mask's ambient at the edge, channel " << C;
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    }
    EXPECT_EQ(St.SkyBuffer, nullptr) << "freed with the last generator";
    EXPECT_EQ(St.ColourDisc, nullptr);
    EXPECT_EQ(St.DiscUsers, 0);
    EXPECT_NE(St.Dome, nullptr) << "the dome outlives the generators";
    EXPECT_TRUE(St.ResourcesLoaded);
    EXPECT_NE(St.CloudProgram, 0u) << "the driver took the cloud program";

    // The context's shutdown drops what the generators share; a later generator makes it again.
    ReleaseSkyResources();
    EXPECT_EQ(St.Dome, nullptr);
    EXPECT_EQ(St.Cap, nullptr);
    EXPECT_FALSE(St.ResourcesLoaded);
    EXPECT_EQ(St.CloudProgram, 0u);
    EXPECT_FALSE(St.Sun);
    {
        auto Again = CreateSkyGenerator(E, 256);
        EXPECT_NE(St.Dome, nullptr);
        Again->Update();
        EXPECT_TRUE(St.ResourcesLoaded);
        EXPECT_NE(St.CloudProgram, 0u);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    }
}

}  // namespace
