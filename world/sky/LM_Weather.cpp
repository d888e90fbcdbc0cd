// The weather: rain level and sound, lightning and thunder, the storm, the sun's motion.
#include "world/sky/LM_Weather.h"

#include <algorithm>
#include <cmath>

#include "audio/LMA_Main.h"
#include "core/maths/LM_Random.h"
#include "core/state/LM_ProgramState.h"
#include "render/renderer/LM_3DView.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

bool WeatherStartsAudio = true;

namespace {
constexpr float WeatherTwoPi = 6.28318530717959f;
constexpr float RainOffLevel = 0.01f;
constexpr float StrikeReach = 5000;        // the distance at which a strike's intensity reaches 0

// Game-clock comparisons across the 32-bit wrap.
bool ClockAfter(uint32_t Now, uint32_t Mark) { return int32_t(Now - Mark) > 0; }
bool ClockBefore(uint32_t Now, uint32_t Mark) { return int32_t(Now - Mark) < 0; }

uint32_t NextStrikeTime(uint32_t Now) { return Now + ThunderWaitMs + uint32_t(ViewRandomI(int32_t(ThunderWaitSpreadMs))); }

// A source belongs to an environment that may have gone with its viewport: only one of the
// environments audio still knows is asked to free it.
bool AudioEnvAlive(const TAudioEnvironment* Env) {
    const TAudioEnvState& S = AudioEnvState();
    return Env && (Env == S.MainAudioEnv.load() || Env == S.CurAudioEnv.load() || Env == S.SimAudioEnv.load());
}
}  // namespace

std::unique_ptr<TAbstractWeather> MakeSceneWeather(TSceneEnvironment& Env) { return std::make_unique<TSceneWeather>(Env); }

TSceneWeather::TSceneWeather(TSceneEnvironment& Owner) : Env(Owner) {}

TSceneWeather::~TSceneWeather() { ReleaseRainSource(); }

void TSceneWeather::ReleaseRainSource() {
    if (RainSndSrc && AudioEnvAlive(SndEnv)) SndEnv->FreeSoundSource(RainSndSrc);
    RainSndSrc = nullptr;
    SndEnv = nullptr;
}

// ==================================================================================================
// Rain level
// ==================================================================================================

void TSceneWeather::EnsureRainSound() {
    if (RainSndSrc) return;
    if (WeatherStartsAudio && !AudioStarted()) StartAudio();
    if (!RainSound) RainSound = HoldSoundBuffer("rainfall");
    SndEnv = AudioEnvState().CurAudioEnv.load();
    RainSndSrc = SndEnv->AddSoundSource();
    SndEnv->InitSoundSource(RainSndSrc, RainSound, SS_ListenerRel);
}

void TSceneWeather::SetRainLevel(float Level) {
    if (Level > 0) {
        EnsureRainSound();
        if (!RainEffect) RainEffect = std::make_unique<TRainEffect>();
        DoThunder = Level > ThunderRainLevel;
        if (DoThunder) {
            if (!ThunderSound) ThunderSound = HoldSoundSet("Thunder");
            ThunderTime = NextStrikeTime(uint32_t(MainState().GameTime));
        }
    } else {
        DoThunder = false;
    }
    Env.TgtRain = Level <= RainOffLevel ? 0 : std::max(Level, MinRainTarget);
}

void TSceneWeather::DisableRain() {
    Env.Rain = 0;
    Env.TgtRain = 0;
    RainEffect.reset();
    if (RainSndSrc && AudioEnvAlive(SndEnv)) SndEnv->StopSource(RainSndSrc);
    DoThunder = false;
    Env.DoingThunder = false;
}

void TSceneWeather::EaseRain(uint32_t Dt) {
    const float Step = float(Dt) * RainEasePerMs;
    if (Env.Rain < Env.TgtRain) {
        Env.Rain = std::min(Env.Rain + Step, Env.TgtRain);
    } else {
        Env.Rain = std::max(Env.Rain - Step, Env.TgtRain);
        if (Env.Rain <= RainOffLevel) {
            RainEffect.reset();
            Env.Rain = 0;
        }
    }
    if (RainEffect) RainEffect->SetStrength(Env.Rain);
}

void TSceneWeather::FeedRainSound() {
    if (!RainSndSrc || !AudioEnvAlive(SndEnv)) return;
    float Gain = RainSndSrc->Gain;
    if (RainEffect) {
        Gain = RainEffect->SndGain;
        SndEnv->MoveSource(RainSndSrc, RainSndSrc->Pos, Gain, RainEffect->SndPitch);
    }
    // A start still waiting for the audio's update counts as playing: asking again would restart
    // the loop from its beginning.
    const bool Playing = (SndEnv->SourceState(RainSndSrc) & (SS_Playing | SS_Start)) != 0;
    if (Playing && Gain < RainOffLevel) SndEnv->StopSource(RainSndSrc);
    else if (!Playing && RainEffect && Gain > RainOffLevel)
        SndEnv->SetSourceSound(RainSndSrc, RainSound, {0, 0, 0}, Gain, RainEffect->SndPitch, SS_Looping);
}

// ==================================================================================================
// Thunder
// ==================================================================================================

void TSceneWeather::LightingStrike(const TA3f& Offset, uint32_t Now) {
    Env.DoingThunder = true;
    ThunderTime = Now + 100 + uint32_t(ViewRandomI(500));
    ThunderPos = Offset;
    const float D = std::sqrt(LengthSqVec3(Offset));
    // Beyond the reach the flash is gone (the square would brighten it again).
    const float Near = std::max(0.0f, 1 - D / StrikeReach);
    LightiningInt = Near * Near;
    ThunderSndTime = Now + uint32_t(std::lround(1.75 * double(D) + 30));
    ThndFlashTime = Now + 30 + uint32_t(ViewRandomI(30));
    ThndFlash = 0.2f + 0.1f * ViewRandomF();
    ThunderSndPlay = true;
    // In front of the camera, in the world.
    if (const TCamera* Cam = Env.View ? Env.View->Camera : nullptr)
        for (size_t K = 0; K < 3; ++K) ThunderPos[K] += Cam->WrlMat[3][K] + 200 * Cam->WrlMat[2][K];
}

bool TSceneWeather::StepThunder(uint32_t Now) {
    if (ThunderSndPlay && ClockAfter(Now, ThunderSndTime)) {
        // At the strike's place in the world (not relative to the listener).
        if (ThunderSound)
            AudioEnvState().CurAudioEnv.load()->PlaySetSound(ThunderSound, ThunderPos, 4 * LightiningInt + 0.1f,
                                                             0.9f + 0.3f * ViewRandomF());
        ThunderSndPlay = false;
    }
    if (Env.DoingThunder) {
        if (ClockBefore(Now, ThunderTime)) {
            // The flicker: the flash swells and dips in steps of 50 to 90 ms.
            if (ClockAfter(Now, ThndFlashTime)) {
                const float Size = 0.1f + 0.2f * ViewRandomF();
                ThndFlash = ThndFlash > 0 ? -Size : Size;
                ThndFlashTime = Now + 50 + uint32_t(ViewRandomI(40));
            }
            Env.ThunderStr = std::max(0.0f, Env.ThunderStr + ThndFlash * LightiningInt);
        } else {
            Env.ThunderStr -= ViewRandomF() * LightiningInt * 0.1f;
            if (Env.ThunderStr < 0.01f) {
                Env.DoingThunder = false;
                ThunderTime = NextStrikeTime(Now);
            }
        }
        return true;
    }
    if (DoThunder && ClockAfter(Now, ThunderTime)) {
        const float R = ViewRandomF() - 0.5f;
        const float X = R * R * 16000, Turn = ViewRandomF() * WeatherTwoPi;
        LightingStrike({X * std::cos(Turn), -100, -X * std::sin(Turn)}, Now);
    }
    return false;
}

// ==================================================================================================
// The storm and the sun
// ==================================================================================================

void TSceneWeather::DoWeatherAnim(uint32_t Now) {
    const uint32_t T = Now - Env.WeatherTime;
    bool CloudsMoved = true;
    if (T <= StormCloudsMs) {
        Env.Clouds = 1.5f + 0.9f * float(T) / float(StormCloudsMs);
    } else if (T <= StormRainMs) {
        if (Env.TgtRain < MinRainTarget) SetRainLevel(1);
        Env.Clouds = 2.4f + 0.2f * float(T - StormCloudsMs) / float(StormRainMs - StormCloudsMs);
    } else {
        CloudsMoved = false;
    }
    if (CloudsMoved && Env.SkyGen) {
        Env.SkyGen->Cloudyness = Env.Clouds;
        Env.SetSunLightDir(Env.SunAl, Env.SunAz);
    }
    if (T <= StormRainMs) return;
    const uint32_t U = T - StormRainMs;
    if (U < StormSunsetFromMs) return;
    if (U <= StormSunsetToMs) {
        if (Env.SkyGen) {
            const float F = float(U - StormSunsetFromMs) / float(StormSunsetToMs - StormSunsetFromMs);
            Env.SetSunLightDir(0.35f - 0.25f * F, Env.SunAz);
        }
    } else {
        Env.WeatherAnim = false;
    }
}

bool TSceneWeather::StepSun(uint32_t Now) {
    if (Env.Scene) Env.Scene->Idle = false;
    const float Dt = float(Now - Env.SkyAnimTime) / 1000.0f;
    if (Dt >= 0.016f) {
        float Al = Env.SunAl + Dt * Env.AnimSpeed;
        Al -= std::floor(Al);   // one turn a unit: a long step keeps it within the day
        Env.SkyAnimTime = Now;
        Env.SetSunLightDir(Al, Env.SunAz);
    }
    return true;
}

// ==================================================================================================
// The frame
// ==================================================================================================

bool TSceneWeather::UpdateAnim() {
    const TMainState& M = MainState();
    // Paused: nothing moves, and LastUpdate stays, so the first frame after it catches up.
    if (M.PauseCount > 0) return false;
    const uint32_t Now = uint32_t(M.GameTime);
    bool Redraw = Env.Rain > 0;
    if (Env.WeatherAnim) DoWeatherAnim(Now);
    if (Env.Rain != Env.TgtRain) EaseRain(Now - Env.LastUpdate);
    // Every frame, not only while the level moves: the streaks make the sound's gain only once
    // they are drawn, and rain that reached its level unseen (behind a loading screen) would stay
    // silent.
    FeedRainSound();
    if (DoThunder || Env.DoingThunder) Redraw = StepThunder(Now) || Redraw;
    if (Env.AnimSpeed > 0) Redraw = StepSun(Now) || Redraw;
    Env.LastUpdate = Now;
    return Redraw;
}

void TSceneWeather::DrawRain() {
    if (RainEffect && Env.View && Env.Rain > RainOffLevel) RainEffect->Render(*Env.View);
}
