// The scene environment's weather: a rain level easing towards its target, the rain effect and
// its looping sound, lightning in heavy rain (a flickering flash that brightens the ambient light,
// and a thunder clap delayed by the strike's distance), the scripted storm and the sun's steady
// motion. UpdateAnim advances all of it once a frame; its result says whether the view must redraw.
//
// Clock: the game clock (MainState().GameTime, ms, compared as unsigned 32-bit values); a frame
// while the game is paused changes nothing. Random draws come from the view sequence (what only
// the player sees and hears). Sounds go to the current audio environment.
//
// Owned by its environment (TSceneEnvironment::Weather), made by WeatherFactory. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/LMA_Environment.h"
#include "audio/LMA_SoundBuffers.h"
#include "world/env/LM_SceneEnvironment.h"
#include "world/sky/LM_RainEffect.h"

// -- Timings and levels -------------------------------------------------------------------------
inline constexpr float RainEasePerMs = 0.0001f;     // the rain level moves 0.1 a second
inline constexpr float MinRainTarget = 0.3f;        // a target above 0.01 is at least this
inline constexpr float ThunderRainLevel = 0.75f;    // above it lightning strikes
inline constexpr uint32_t ThunderWaitMs = 4000, ThunderWaitSpreadMs = 30000;   // next strike: 4 to 34 s
// The storm: clouds build for 12 s, heavy rain to 21 s, and from 45 s to 51 s the sun sinks from
// altitude 0.35 to 0.1; after 51 s the storm's flag clears (the rain stays until changed).
inline constexpr uint32_t StormCloudsMs = 12000, StormRainMs = 21000;
inline constexpr uint32_t StormSunsetFromMs = 24000, StormSunsetToMs = 30000;   // after StormRainMs

class TSceneWeather final : public TAbstractWeather {
public:
    explicit TSceneWeather(TSceneEnvironment& Owner);
    ~TSceneWeather() override;         // frees the rain source
    TSceneWeather(const TSceneWeather&) = delete;
    TSceneWeather& operator=(const TSceneWeather&) = delete;

    // -- TAbstractWeather --
    // Above 0: the rain sound's source and the rain effect are made when missing; thunder above
    // 0.75 (its first strike 4 to 34 s away). The target: 0 for 0.01 or below, else the level,
    // at least 0.3.
    void SetRainLevel(float Level) override;
    void DisableRain() override;       // no rain, no effect, the sound stopped, no thunder
    bool UpdateAnim() override;
    void DrawRain() override;          // the effect through the environment's view

    // -- Steps of UpdateAnim (Now: the game clock) --
    void DoWeatherAnim(uint32_t Now);  // the scripted storm, WeatherTime ms after its start
    // A flash at Offset from the camera (the clap comes 1.75 ms a unit later, fainter further away).
    void LightingStrike(const TA3f& Offset, uint32_t Now);

    // -- State --
    TSceneEnvironment& Env;            // borrowed: the environment owns us
    std::unique_ptr<TRainEffect> RainEffect;
    PSoundSource RainSndSrc = nullptr; // borrowed from the audio environment it came from
    TSoundBufferRef RainSound;         // "rainfall", fetched once
    TSoundSetRef ThunderSound;         // "Thunder", fetched once
    uint32_t ThunderTime = 0;          // next strike; while a flash runs, the end of its flicker
    uint32_t ThunderSndTime = 0;       // when the clap is heard
    uint32_t ThndFlashTime = 0;        // next flicker change
    TA3f ThunderPos{};                 // the strike, in the world
    float LightiningInt = 0;           // the strike's intensity: (1 - distance / 5000)^2
    float ThndFlash = 0;               // the flicker's current step
    bool DoThunder = false;
    bool ThunderSndPlay = false;       // the clap is pending

private:
    void EnsureRainSound();
    void EaseRain(uint32_t Dt);
    void FeedRainSound();
    bool StepThunder(uint32_t Now);
    bool StepSun(uint32_t Now);
    void ReleaseRainSource();
    TAudioEnvironment* SndEnv = nullptr;   // where RainSndSrc came from
};

// Whether SetRainLevel may start audio for the rain's sound (tests switch it off: their sources
// then go to the silent dummy environment).
extern bool WeatherStartsAudio;

// WeatherFactory's maker.
std::unique_ptr<TAbstractWeather> MakeSceneWeather(TSceneEnvironment& Env);
