// The sky model behind the keyframed sun: a sky sphere tilted by 45 degrees that turns once a day,
// the sun on its declination circle and the moon on its own, the time of day read off the sun's
// height, the six keyframes of sky colours interpolated at that time and darkened by cloudiness,
// the shadow blur, and the direction the sun light shines from.
//
// The pure part (ComputeSkyState and the functions it is made of) needs no scene: tests and the
// sky generator call it directly. ApplyKeyframedSun is the scene environment's KeyframedSunHook:
// it writes the state into the environment, its sun light, its scene and its sky generator.
//
// Directions are unit vectors pointing from the ground towards the body (y up). Time of day: 0
// midnight, 0.5 sunrise or sunset, 1 noon; the model's sun keeps it between 0.25 and 0.75.
// Threads: main thread for ApplyKeyframedSun; the rest are pure functions any thread may call.
#pragma once

#include <array>
#include <span>

#include "core/maths/LM_Vectors.h"
#include "world/env/LM_SceneEnvironment.h"

// -- The keyframes ------------------------------------------------------------------------------
inline constexpr int32_t SkyKeyframeCount = 6;
using TSkyKeyframes = std::array<TSkyEnvParams, SkyKeyframeCount>;

// The default table every environment starts with (SkyEnvKF null), completed as CompleteSkyKeyframes says.
const TSkyKeyframes& DefaultSkyKeyframes();
// A row whose CldHaz red is exactly 0 gets CldHaz := FogCol + (SkyHaz - FogCol) x 0.25.
void CompleteSkyKeyframes(std::span<TSkyEnvParams> Keyframes);
// The keyframes an environment uses: its own table, or the default one.
std::span<const TSkyEnvParams> SkyKeyframesOf(const TSceneEnvironment& Env);

// The keyframes at time of day T: at or below the first Time the first row, at or above the last
// the last row, else the two rows around T mixed linearly (every field but Time, whose value in
// the result means nothing). With LinearRGB, AmbLgt and the rgb of ColFlt are then linearised.
TSkyEnvParams ApplySkyKeyframes(std::span<const TSkyEnvParams> Keyframes, float T, bool LinearRGB);

// -- The sky sphere -----------------------------------------------------------------------------
inline constexpr float SkySeason = 0.25f;      // 0.25: the sun on the equator's circle
inline constexpr float SkyMoonPhase = 0.3f;
inline constexpr float SkyDeclination = 23.44f, SkyMoonTilt = 28.58f;   // degrees

// Below this time of day the moon lights the scene, from it on the sun; shadows soften around it.
inline constexpr float SkyDuskTime = 0.44f;
inline bool MoonLightsAt(float TimeOfDay) { return TimeOfDay < SkyDuskTime; }

// The sky's rotation for azimuth Az (compass orientation, in half turns) and altitude Al (the
// daily turn, one turn per unit); translation 0.
TA4x3f SkyRotation(float Az, float Al);
// The direction at elevation E and azimuth A (degrees) on the unturned sky sphere.
TA3f SkyDirection(float Elevation, float Azimuth);
// The plain sun's direction (no keyframes): Al 1 straight up, 0.5 the horizon, Az in half turns.
TA3f PlainSunDirection(float Az, float Al);

// -- Clouds -------------------------------------------------------------------------------------
// The darkening of cloudiness Clouds: d = (Clouds - 1.5) x 0.4, at most 0.9; 0 when d <= 1e-8.
float CloudDarkening(float Clouds);
// Colours washed towards their luminance by the fraction D and dimmed with a = 1 - D^2 (the sun
// light by l^4, the ambient by l, the fog by l^2 with l = 0.8 a^2 + 0.2; the haze and the cloud
// light and lit colours by sqrt(a), the cloud ambient by a). MonCol, ColFlt and Noise stay.
void DarkenSkyForClouds(TSkyEnvParams& P, float D);
// The sun light's shadow blur: 2d from the clouds, plus 1 - 10 |t - 0.44| within 0.1 of dusk.
float SkyShadowBlur(float D, float TimeOfDay);

// -- The whole state ----------------------------------------------------------------------------
struct TSkyInputs {
    float Az = -0.21f, Al = 0.7516f;   // the environment's SunAz and SunAl
    float Clouds = 1.5f;
    bool UseBloom = false;             // the scene's bloom: the sun's glow dimmed to 3/4
    bool LinearRGB = false;
};
struct TSkyState {
    TA4x3f SkyMat{};                   // the sky's rotation
    TA3f SunDir{}, MoonDir{};          // where the sun and the moon stand
    float TimeOfDay = 0;
    bool MoonLights = false;           // the moon is the lighting body (time of day below 0.44)
    TA3f BodyDir{};                    // the lighting body's direction
    TA3f LightDir{};                   // the sun light's direction: the body's, raised
    float DayLight = 0;                // (t - 0.47) x 3, the scene's DayLight
    float ShadowBlur = 0;
    TSkyEnvParams Params{};            // the keyframes at t, darkened, the glow dimmed under bloom
    TA3f Ambient{};                    // Params.AmbLgt x 1.1
};
TSkyState ComputeSkyState(const TSkyInputs& In, std::span<const TSkyEnvParams> Keyframes);

// The scene environment's KeyframedSunHook: ComputeSkyState for its SunAz, SunAl, Clouds, its
// scene's bloom and the "LinearRGB" setting, written into SkyMat, TimeOfDay, SkyEnvP, SAmbientLgt,
// the scene's DayLight, the sun light's colour and shadow blur, and the sky generator's SunDir
// (the lighting body while its Update runs, then the sun) and MoonDir. Returns LightDir.
TA3f ApplyKeyframedSun(TSceneEnvironment& Env);
