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

#include "world/support/LM_WorldSceneRealTest.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_SampleSky.h"
#include "core/state/LM_ProgramState.h"
#include "world/support/LME_OutdoorFloor.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Random.h"
#include "core/images/LMP_PixelFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

class SkyGeneratorReal : public TWorldSceneRealTest {
protected:
    SkyGeneratorReal() : TWorldSceneRealTest(AskW, AskH, true) {}
    void SetUp() override {
        TWorldSceneRealTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Small sky pictures: the software driver paints a 1024 one in about half a second.
        DriverMaxTexture = TextureState().MaxTextureSize;
        TextureState().MaxTextureSize = SkySize;
    }
    void TearDown() override {
        if (Started) {
            Room.reset();
            if (DriverMaxTexture) TextureState().MaxTextureSize = DriverMaxTexture;
        }
        TWorldSceneRealTest::TearDown();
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
        Sky->CloudBudget = 1.0e300;   // every cloud picture in one go: each frame shows its hour's clouds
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

    TSkyGenerator* Sky = nullptr;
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

// The mean over the sky's part (the picture's top half) of the channels' absolute differences.
double SkyDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B, int32_t W, int32_t H) {
    double Sum = 0;
    for (size_t I = 0; I < size_t(W) * size_t(H / 2) * 4; I += 4)
        for (size_t C = 0; C < 3; ++C) Sum += std::abs(int32_t(A[I + C]) - int32_t(B[I + C]));
    return Sum / (double(W) * double(H / 2) * 3);
}

// The clouds go into pictures of their own and are laid over the sky's colours: that gives the
// sky that painting the particles straight over the colours gives (the driver's way without the
// programs it needs), and the cloud pictures are painted again only when the sun moves, the cloud
// colours change or the layers are built again.
TEST_F(SkyGeneratorReal, CloudsPaintedApartLookAsPaintedStraightAndArePaintedAgainOnlyWhenTheyChange) {
    if (IsSkipped()) return;
    Load();
    ASSERT_FALSE(HasFatalFailure());
    SetTime(0.5f, false);   // dusk: the clouds lit from one side, warm near the sun
    TSkyGenState& St = SkyGenState();
    ASSERT_NE(St.CloudTargetProgram, 0u) << "the driver took the cloud targets' program";
    for (const uint32_t Seed : {1u, 77u}) {
        SetViewRandomSeed(Seed);
        for (const int32_t I : CloudLayerIndices) BuildCloudLayer(Sky->CloudLayer[size_t(I)], *CloudLayerSet(I), Sky->Cloudyness);
        const int32_t Before = Sky->CloudPaints;
        Sky->Update();
        EXPECT_EQ(Sky->CloudPaints, Before + 1) << "new layers, painted again; seed " << Seed;
        EXPECT_EQ(Sky->CloudSize, Sky->resolution / 2);
        const std::vector<uint8_t> Apart = Draw("apart");
        Sky->Update();
        EXPECT_EQ(Sky->CloudPaints, Before + 1) << "nothing changed: the clouds' pictures kept";
        const float Al = Env->SunAl;
        Env->SetSunLightDir(Al + 0.002f, Env->SunAz);
        EXPECT_EQ(Sky->CloudPaints, Before + 2) << "the sun moved";
        Env->SetSunLightDir(Al, Env->SunAz);
        EXPECT_EQ(Sky->CloudPaints, Before + 3) << "and back";
        Env->SkyEnvP.CldLit[0] += 0.01f;
        Sky->Update();
        EXPECT_EQ(Sky->CloudPaints, Before + 4) << "a cloud colour changed";
        Env->SetSunLightDir(Al, Env->SunAz);   // the keyframes' colours again
        EXPECT_EQ(Sky->CloudPaints, Before + 5);
        std::vector<uint8_t> Straight;
        {
            TScopedOverride<GLuint> NoTargets{St.CloudTargetProgram, 0};
            Sky->Update();
            Straight = Draw("straight");
        }
        EXPECT_EQ(Sky->CloudPaints, Before + 5) << "painted straight, the clouds' pictures are not touched";
        for (const int32_t I : CloudLayerIndices) FreeCloudLayer(Sky->CloudLayer[size_t(I)]);
        Sky->Update();
        const std::vector<uint8_t> Clear = Draw("clear");
        const double Kept = SkyDifference(Apart, Straight, W, H), Clouds = SkyDifference(Clear, Straight, W, H);
        // The cloud picture has half the sky picture's edge (blurred where the straight one is
        // blocky at this small size): a few levels a channel, against the clouds' own difference.
        EXPECT_LT(Kept, 3) << "apart and straight, levels a channel; seed " << Seed;
        EXPECT_GT(Clouds, 3 * Kept) << "the clouds themselves make a difference; seed " << Seed;
    }
}

// A cloud picture painted a budget at a time: the sky keeps showing the last finished picture
// until the new one is done, and the finished picture is the one painted in one go. Once the
// Updates stop, the frames finish it.
TEST_F(SkyGeneratorReal, ACloudPictureSpreadOverUpdatesShowsTheLastFinishedOneUntilItIsDone) {
    if (IsSkipped()) return;
    Load();
    ASSERT_FALSE(HasFatalFailure());
    SetTime(0.5f, false);
    const float Lit = Env->SkyEnvP.CldLit[0];
    auto Paint = [&](float L) {   // a cloud colour changed: only the clouds' picture changes
        Env->SkyEnvP.CldLit[0] = L;
        Sky->Update();
    };
    const std::vector<uint8_t> Before = Draw("before");
    Sky->CloudBudget = 40000;
    const int32_t Painted = Sky->CloudPaints;
    int32_t Updates = 0;
    Paint(Lit + 0.2f);
    for (++Updates; Sky->CloudPaints == Painted && Updates < 400; ++Updates) {
        if (Updates == 1) EXPECT_EQ(Draw("half painted"), Before) << "the finished picture shown meanwhile";
        Sky->Update();
    }
    ASSERT_EQ(Sky->CloudPaints, Painted + 1);
    EXPECT_GT(Updates, 2) << "spread over Updates";
    EXPECT_EQ(Sky->LastPaintSteps, Updates);
    const std::vector<uint8_t> Spread = Draw("spread");
    EXPECT_GT(SkyDifference(Spread, Before, W, H), 0.05) << "the new picture shown once done";

    // The same picture painted in one go: the same pixels.
    Sky->CloudBudget = 1.0e300;
    Paint(Lit);
    Paint(Lit + 0.2f);
    EXPECT_EQ(Sky->CloudPaints, Painted + 3);
    EXPECT_EQ(Sky->LastPaintSteps, 1);
    EXPECT_EQ(Draw("at once"), Spread);

    // Started by an Update, finished by the frames that follow.
    Sky->CloudBudget = 40000;
    Paint(Lit);
    int32_t Frames = 0;
    while (Sky->CloudPaints == Painted + 3 && Frames < 400) Draw("frame"), ++Frames;
    EXPECT_EQ(Sky->CloudPaints, Painted + 4);
    EXPECT_EQ(Frames, Updates) << "a share a frame as an Update paints, once a frame passed without an Update";
    Sky->CloudBudget = 1.0e300;
    Paint(Lit + 0.2f);
    Paint(Lit);
    EXPECT_EQ(SkyDifference(Draw("lit again"), Before, W, H), 0) << "back where it started";
}

// The sky picture (SkyTex) as the generator painted it, RGBA rows.
std::vector<uint8_t> SkyPicture(TSkyGenerator& Sky) {
    const int32_t S = Sky.PaintSize();
    std::vector<uint8_t> Px(size_t(S) * size_t(S) * 4);
    BindTexture(0, Sky.SkyTex, 0);
    GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
    GL.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, Px.data());
    BindTexture(0, nullptr, 0);
    return Px;
}

// A sun a step on (or a sky colour a little changed) moves the disc's vertex colours by a level
// here and there: only the triangles touching those corners are painted again, while a cloud
// picture is still being painted over the next Updates, and the sky picture is byte for byte the
// one painting it whole gives, the corners outside the disc too when the fog colour moved. Nothing
// changed: nothing painted. A finished cloud picture: whole.
TEST_F(SkyGeneratorReal, TheSkyIsPaintedAgainOnlyWhereItsColoursChangedAndLooksAsPaintedWhole) {
    if (IsSkipped()) return;
    Load();
    ASSERT_FALSE(HasFatalFailure());
    const int32_t All = int32_t(SkyGenState().DiscTriangles.size() / 3);
    ASSERT_GT(All, 0);
    // Most: the share of the triangles a step repaints at most (near sunset the colours move fast).
    struct TCase { float Time; bool Rising; uint32_t Seed; float Most; };
    int32_t CornersAlone = 0;   // steps that moved the fog colour by a level
    // Dawn's sky is dithered by the noise picture; dusk's is not.
    for (const TCase& C : {TCase{0.27f, true, 1u, 0.5f}, TCase{0.5f, false, 77u, 0.75f}, TCase{0.5f, false, 5u, 0.75f}}) {
        const std::string Name = "time " + std::to_string(C.Time) + ", seed " + std::to_string(C.Seed);
        SetViewRandomSeed(C.Seed);
        for (const int32_t I : CloudLayerIndices) BuildCloudLayer(Sky->CloudLayer[size_t(I)], *CloudLayerSet(I), Sky->Cloudyness);
        Sky->CloudBudget = 1.0e300;
        SetTime(C.Time, C.Rising);
        EXPECT_EQ(Sky->LastSkyTriangles, All) << "a new cloud picture: the sky painted whole; " << Name;
        Env->SetSunLightDir(Env->SunAl, Env->SunAz);
        EXPECT_EQ(Sky->LastSkyTriangles, 0) << "nothing changed: the picture kept; " << Name;
        EXPECT_FALSE(Sky->LastSkyCorners) << Name;
        const std::vector<uint8_t> Before = SkyPicture(*Sky);
        Sky->CloudBudget = 1;   // the clouds for the new sun stay unfinished: the finished ones stay laid over the sky
        const int32_t Paints = Sky->CloudPaints;
        const float Al = Env->SunAl;
        for (int32_t Step = 1; Step <= 3; ++Step) {
            Env->SetSunLightDir(Al + 0.0001f * float(Step), Env->SunAz);   // a day of about four minutes at 60 frames a second
            ASSERT_EQ(Sky->CloudPaints, Paints) << Name;
            EXPECT_GT(Sky->LastSkyTriangles, 0) << "step " << Step << "; " << Name;
            EXPECT_LT(Sky->LastSkyTriangles, int32_t(C.Most * float(All))) << "step " << Step << "; " << Name;
            CornersAlone += Sky->LastSkyCorners;
        }
        Env->SkyEnvP.SkyLit[0] += 0.004f;   // a glow a shade redder: the sky's colours alone
        Sky->Update();
        EXPECT_GT(Sky->LastSkyTriangles, 0) << Name;
        const std::vector<uint8_t> InPart = SkyPicture(*Sky);
        EXPECT_NE(InPart, Before) << "the steps changed the picture; " << Name;
        Sky->RepaintWhole = true;
        Sky->Update();
        Sky->RepaintWhole = false;
        EXPECT_EQ(Sky->LastSkyTriangles, All) << Name;
        ASSERT_EQ(Sky->CloudPaints, Paints) << "the same clouds laid over; " << Name;
        EXPECT_TRUE(SkyPicture(*Sky) == InPart) << "painted in part and whole; " << Name;
        // Once the new clouds are finished the sky under them is painted whole.
        Sky->CloudBudget = 1.0e300;
        Sky->Update();
        EXPECT_EQ(Sky->CloudPaints, Paints + 1) << Name;
        EXPECT_EQ(Sky->LastSkyTriangles, All) << Name;
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR) << Name;
    }
    EXPECT_GT(CornersAlone, 0) << "at dusk the fog colour moves a level within a few steps: the corners painted alone";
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
