// The weather, driven frame by frame on a game clock the test sets, with the view's random
// sequence seeded from a table: rain levels and easing, the pause, lightning and thunder, the
// scripted storm's timeline and the sun's motion.
#include "world/sky/LM_Weather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/data/LM_Inifile.h"
#include "core/maths/LM_Random.h"
#include "core/state/LM_ProgramState.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_ScopedOverride.h"
#include "world/sky/LM_Sky.h"
#include "world/sky/LM_SkyKeyframes.h"

namespace {
const auto* const WeatherTestEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

constexpr uint32_t Seeds[] = {1, 7, 12345, 0x9E3779B9u, 0xDEADBEEFu};
constexpr uint32_t Start = 100000;   // the game clock when a test begins

// A sky generator that only keeps what the weather gives it.
class TStillSky : public TAbstractSkyGenerator {
public:
    void Update() override {}
    void Render() override {}
};
std::unique_ptr<TAbstractSkyGenerator> MakeStillSky(TSceneEnvironment& Env, int32_t) {
    auto S = std::make_unique<TStillSky>();
    S->Env = &Env;
    return S;
}

class Weather : public ::testing::Test {
protected:
    void SetUp() override {
        InitialiseSceneEnvironment();
        InitialiseSky();
        MainState().GameTime = int32_t(Start);
        MainState().PauseCount = 0;
        Scene = std::make_unique<TScene>();
        Env = dynamic_cast<TSceneEnvironment*>(Scene->Environment);
        if (!Env) throw std::runtime_error("the scene has no environment");
        Env->LastUpdate = Start;
        Env->SkyAnimTime = Start;
    }
    void TearDown() override {
        Scene.reset();
        FinaliseSky();
        FinaliseSceneEnvironment();
    }
    TSceneWeather& W() { return *static_cast<TSceneWeather*>(Env->GetWeather()); }
    uint32_t Now() const { return uint32_t(MainState().GameTime); }
    // One frame Ms after the last one.
    bool Frame(uint32_t Ms) {
        MainState().GameTime += int32_t(Ms);
        return Env->UpdateAnim();
    }

    TScopedOverride<bool> Audio{WeatherStartsAudio, false};
    TScopedOverride<bool> Linear{IniState().LinearRGB, false};
    TScopedOverride<int32_t> Clock{MainState().GameTime};
    TScopedOverride<int32_t> Pause{MainState().PauseCount};
    std::unique_ptr<TScene> Scene;
    TSceneEnvironment* Env = nullptr;
};
}  // namespace

// ==================================================================================================
// Rain level
// ==================================================================================================

TEST_F(Weather, TheLevelSetsTheTargetTheEffectAndThunder) {
    struct TCase { const char* Name; float Level; float Target; bool Effect; bool Thunder; } const Cases[] = {
        {"none", 0, 0, false, false},
        {"below none", -1, 0, false, false},
        {"a trace: no target, but the effect and sound are made", 0.01f, 0, true, false},
        {"light rain is raised to 0.3", 0.1f, 0.3f, true, false},
        {"moderate", 0.5f, 0.5f, true, false},
        {"at the thunder level", 0.75f, 0.75f, true, false},
        {"heavy: thunder", 0.8f, 0.8f, true, true},
    };
    for (const uint32_t Seed : Seeds) {
        for (const TCase& C : Cases) {
            SetViewRandomSeed(Seed);
            Env->Weather.reset();
            Env->SetRainLevel(C.Level);
            TSceneWeather& S = W();
            EXPECT_FLOAT_EQ(Env->TgtRain, C.Target) << C.Name;
            EXPECT_EQ(S.RainEffect != nullptr, C.Effect) << C.Name;
            EXPECT_EQ(S.RainSndSrc != nullptr, C.Effect) << C.Name;
            EXPECT_EQ(S.DoThunder, C.Thunder) << C.Name;
            if (C.Thunder) {
                const uint32_t Wait = S.ThunderTime - Now();
                EXPECT_GE(Wait, 4000u) << C.Name << " seed " << Seed;
                EXPECT_LT(Wait, 34000u) << C.Name << " seed " << Seed;
            }
        }
    }
    // Lowering the level stops new strikes.
    Env->SetRainLevel(0.9f);
    EXPECT_TRUE(W().DoThunder);
    Env->SetRainLevel(0);
    EXPECT_FALSE(W().DoThunder);
}

TEST_F(Weather, TheRainEasesAtATenthASecondAndWaitsOutAPause) {
    Env->SetRainLevel(0.75f);   // no thunder: only the rain asks for redraws
    EXPECT_FLOAT_EQ(Env->Rain, 0);
    EXPECT_FALSE(Frame(1000)) << "no rain yet at the start of the frame";
    EXPECT_NEAR(Env->Rain, 0.1f, 1e-6f);
    EXPECT_EQ(W().RainEffect->PCount, 410) << "the streaks follow the level: 4096 x 0.1";
    EXPECT_TRUE(Frame(1000));
    EXPECT_NEAR(Env->Rain, 0.2f, 1e-6f);

    // Five seconds paused: nothing moves, then the first frame catches up at once.
    MainState().PauseCount = 1;
    EXPECT_FALSE(Frame(5000));
    EXPECT_NEAR(Env->Rain, 0.2f, 1e-6f);
    MainState().PauseCount = 0;
    Frame(16);
    EXPECT_NEAR(Env->Rain, 0.2f + 0.5016f, 1e-5f);
    Frame(5000);
    EXPECT_FLOAT_EQ(Env->Rain, 0.75f) << "capped at the target";

    // Down to nothing: the effect goes once the level reaches 0.01.
    Env->SetRainLevel(0);
    Frame(6500);
    EXPECT_NEAR(Env->Rain, 0.1f, 1e-5f);
    ASSERT_NE(W().RainEffect, nullptr);
    Frame(950);
    EXPECT_EQ(Env->Rain, 0) << "at 0.005 the rain ends";
    EXPECT_EQ(W().RainEffect, nullptr);
    EXPECT_FALSE(Frame(16)) << "no rain, no flash, no sun motion: nothing to redraw";
}

TEST_F(Weather, DisablingStopsRainAndThunderAtOnce) {
    Env->SetRainLevel(1);
    Frame(20000);
    W().LightingStrike({1000, -100, 0}, Now());
    ASSERT_TRUE(Env->DoingThunder);
    Env->DisableRain();
    EXPECT_EQ(Env->Rain, 0);
    EXPECT_EQ(Env->TgtRain, 0);
    EXPECT_EQ(W().RainEffect, nullptr);
    EXPECT_FALSE(W().DoThunder);
    EXPECT_FALSE(Env->DoingThunder);
    EXPECT_FALSE(Frame(16));
}

// ==================================================================================================
// Lightning and thunder
// ==================================================================================================

TEST_F(Weather, StrikesComeEveryFourToThirtyFourSecondsAndFlickerThenFade) {
    for (const uint32_t Seed : Seeds) {
        SetViewRandomSeed(Seed);
        Env->Weather.reset();
        Env->DoingThunder = false;
        Env->ThunderStr = 0;
        Env->SetRainLevel(0.8f);
        TSceneWeather& S = W();
        const uint32_t SetAt = Now(), Due = S.ThunderTime;
        // Frames of 16 ms until the flash starts.
        int32_t Frames = 0;
        while (!Env->DoingThunder && Frames < 3000) Frame(16), ++Frames;
        ASSERT_TRUE(Env->DoingThunder) << "seed " << Seed;
        EXPECT_GE(Now() - SetAt, 4000u) << "seed " << Seed;
        EXPECT_LE(Now() - SetAt, 34016u) << "seed " << Seed;
        EXPECT_LE(Now() - Due, 16u) << "the first frame past its time, seed " << Seed;
        // The strike lies at most about 4001 units out: its intensity is at least about 0.04.
        EXPECT_GE(S.LightiningInt, 0.0399f) << "seed " << Seed;
        EXPECT_LE(S.LightiningInt, 1.0f) << "seed " << Seed;
        EXPECT_TRUE(S.ThunderSndPlay);
        const uint32_t ClapAt = S.ThunderSndTime;
        const uint32_t FlashEnd = S.ThunderTime;
        EXPECT_GE(FlashEnd - Now(), 100u);
        EXPECT_LT(FlashEnd - Now(), 600u);

        // The flicker: while the flash phase lasts the strength stays at or above 0 and is lit at
        // some frame; every frame with a running flash asks for a redraw.
        float Brightest = 0;
        while (int32_t(Now() - FlashEnd) < 0) {
            EXPECT_TRUE(Frame(16));
            EXPECT_GE(Env->ThunderStr, 0) << "seed " << Seed;
            Brightest = std::max(Brightest, Env->ThunderStr);
        }
        EXPECT_GT(Brightest, 0) << "seed " << Seed;
        // The fade ends the flash and sets the next strike 4 to 34 s on.
        Frames = 0;
        while (Env->DoingThunder && Frames < 20000) Frame(16), ++Frames;
        ASSERT_FALSE(Env->DoingThunder) << "seed " << Seed;
        EXPECT_GE(S.ThunderTime - Now(), 4000u);
        EXPECT_LT(S.ThunderTime - Now(), 34000u);
        // The clap is heard on the first frame after its time, flash or not.
        while (int32_t(Now() - ClapAt) <= 0) Frame(16);
        if (S.ThunderSndTime == ClapAt) EXPECT_FALSE(S.ThunderSndPlay) << "seed " << Seed;
    }
}

TEST_F(Weather, TheClapIsLaterAndTheFlashFainterFurtherAway) {
    struct TCase { TA3f Offset; float Int; uint32_t ClapMs; } const Cases[] = {
        {{0, -100, 0}, 0.98f * 0.98f, 205},
        {{3000, 0, 4000}, 0, 8780},          // 5000 out: no flash left
        {{0, 0, 2500}, 0.25f, 4405},
        {{9000, 0, 0}, 0, 15780},            // beyond the reach the square would brighten it again
    };
    for (const TCase& C : Cases) {
        W().LightingStrike(C.Offset, Now());
        EXPECT_NEAR(W().LightiningInt, C.Int, 1e-5f) << C.Offset[0] << ", " << C.Offset[2];
        EXPECT_EQ(W().ThunderSndTime - Now(), C.ClapMs) << C.Offset[0] << ", " << C.Offset[2];
        EXPECT_TRUE(Env->DoingThunder);
        const uint32_t Flicker = W().ThndFlashTime - Now();
        EXPECT_GE(Flicker, 30u);
        EXPECT_LT(Flicker, 60u);
        EXPECT_GE(W().ThndFlash, 0.2f);
        EXPECT_LT(W().ThndFlash, 0.3f);
    }
}

// ==================================================================================================
// The storm and the sun's motion
// ==================================================================================================

TEST_F(Weather, TheStormBuildsCloudsRainsThenLowersTheSun) {
    TScopedOverride<decltype(SkyGeneratorFactory)> Sky{SkyGeneratorFactory, MakeStillSky};
    Env->SetSkyEnabled(true);
    ASSERT_NE(Env->SkyGen, nullptr);
    struct TPoint { uint32_t T; float Clouds; float Target; float SunAl; bool Running; } const Timeline[] = {
        {0, 1.5f, 0, -1, true},
        {6000, 1.95f, 0, -1, true},
        {12000, 2.4f, 0, -1, true},
        {12016, 2.4f + 0.2f * 16 / 9000, 1, -1, true},   // heavy rain with thunder
        {16500, 2.5f, 1, -1, true},
        {21000, 2.6f, 1, -1, true},
        {44000, 2.6f, 1, -1, true},                      // clouds and sun left alone
        {45000, 2.6f, 1, 0.35f, true},                   // the sun starts to sink
        {48000, 2.6f, 1, 0.225f, true},
        {51000, 2.6f, 1, 0.1f, true},
        {51016, 2.6f, 1, 0.1f, false},                   // over; the rain stays
    };
    for (const uint32_t Seed : Seeds) {
        SetViewRandomSeed(Seed);
        Env->DisableRain();
        Env->Clouds = 1.5f;
        Env->SetSunLightDir(0.7516f, -0.21f);
        Env->WeatherTime = Now();
        Env->WeatherAnim = true;
        const uint32_t Begin = Now();
        for (const TPoint& P : Timeline) {
            MainState().GameTime = int32_t(Begin + P.T);
            Env->UpdateAnim();
            EXPECT_NEAR(Env->Clouds, P.Clouds, 1e-5f) << "at " << P.T << " seed " << Seed;
            EXPECT_FLOAT_EQ(Env->SkyGen->Cloudyness, Env->Clouds) << "at " << P.T;
            EXPECT_FLOAT_EQ(Env->TgtRain, P.Target) << "at " << P.T;
            if (P.SunAl >= 0) EXPECT_NEAR(Env->SunAl, P.SunAl, 1e-5f) << "at " << P.T;
            else EXPECT_NEAR(Env->SunAl, 0.7516f, 1e-6f) << "at " << P.T;
            EXPECT_EQ(Env->WeatherAnim, P.Running) << "at " << P.T;
        }
        EXPECT_TRUE(W().DoThunder);
        EXPECT_NEAR(Env->SunAz, -0.21f, 1e-6f);
    }
}

TEST_F(Weather, TheSunMovesAtItsSpeedInStepsOfAtLeast16Ms) {
    Env->SunAl = 0.95f;
    Env->AnimSpeed = 0.01f;   // a hundredth of a day a second
    Scene->Idle = true;
    EXPECT_TRUE(Frame(10)) << "a moving sun always redraws";
    EXPECT_FALSE(Scene->Idle);
    EXPECT_FLOAT_EQ(Env->SunAl, 0.95f) << "10 ms is too short a step";
    EXPECT_TRUE(Frame(10));
    EXPECT_NEAR(Env->SunAl, 0.95f + 0.0002f, 1e-6f) << "20 ms since the last step";
    EXPECT_EQ(Env->SkyAnimTime, Now());
    Frame(6000);
    EXPECT_NEAR(Env->SunAl, 0.0102f, 1e-5f) << "past 1 it starts the next day";
    // A very long step still lands within the day.
    Frame(250000);
    EXPECT_GE(Env->SunAl, 0);
    EXPECT_LT(Env->SunAl, 1);
    EXPECT_NEAR(Env->SunAl, std::fmod(0.0102f + 2.5f, 1.0f), 1e-4f);
}

// ==================================================================================================
// The rain's sound
// ==================================================================================================

TEST_F(Weather, TheRainSoundLoopsOnceTheStreaksAreDrawnAndStopsWithTheRain) {
    // An environment of sources the test reads (it is never updated: a start stays pending).
    TAudioEnvironment Audio;
    struct TRestoreCur {
        TAudioEnvironment* Was = AudioEnvState().CurAudioEnv.load();
        ~TRestoreCur() { AudioEnvState().CurAudioEnv = Was; }
    } Restore;
    AudioEnvState().CurAudioEnv = &Audio;
    SetViewRandomSeed(3);
    Env->SetRainLevel(0.6f);
    TSceneWeather& S = W();
    ASSERT_NE(S.RainSndSrc, nullptr);
    EXPECT_EQ(Audio.SourceState(S.RainSndSrc) & (SS_ListenerRel | SS_Start), uint32_t(SS_ListenerRel));
    EXPECT_EQ(Audio.SourcesInUse(), 1);

    // The level reached unseen: the streaks have made no gain yet, so nothing plays.
    Frame(10000);
    ASSERT_FLOAT_EQ(Env->Rain, 0.6f);
    EXPECT_EQ(Audio.SourceState(S.RainSndSrc) & SS_Start, 0u);
    // Drawn once: the sound starts, looping, at the effect's gain and pitch, and is not asked again.
    S.RainEffect->Advance({0, 0, 0}, {0, 0, 1}, 5000);
    Frame(16);
    const uint32_t State = Audio.SourceState(S.RainSndSrc);
    EXPECT_EQ(State & (SS_Start | SS_Looping), uint32_t(SS_Start | SS_Looping));
    EXPECT_FLOAT_EQ(S.RainSndSrc->Gain, S.RainEffect->SndGain);
    EXPECT_FLOAT_EQ(S.RainSndSrc->Pitch, S.RainEffect->SndPitch);
    EXPECT_GT(S.RainSndSrc->Gain, 0.01f);

    // Stopped: the start is taken back and no frame restarts it.
    Env->DisableRain();
    EXPECT_EQ(Audio.SourceState(S.RainSndSrc) & (SS_Start | SS_Stop), uint32_t(SS_Stop));
    Frame(16);
    EXPECT_EQ(Audio.SourceState(S.RainSndSrc) & SS_Start, 0u);
    // The weather gives its source back when it goes.
    Env->Weather.reset();
    EXPECT_EQ(Audio.SourcesInUse(), 0);
}
