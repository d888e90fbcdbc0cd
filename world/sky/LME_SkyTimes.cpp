// Named skies.
#include "world/sky/LME_SkyTimes.h"

#include <cmath>

#include "world/env/LM_SceneEnvironment.h"
#include "world/sky/LM_SkyKeyframes.h"

namespace {
constexpr int32_t AltitudeSteps = 1000;
constexpr float StormClouds = 3.5f;
}  // namespace

float SunAltitudeForTime(float T, bool Rising, float Az) {
    TSkyInputs In;
    In.Az = Az;
    float Best = 0, BestErr = 1e9f;
    for (int32_t I = 0; I < AltitudeSteps; ++I) {
        In.Al = float(I) / AltitudeSteps;
        const float Now = ComputeSkyState(In, DefaultSkyKeyframes()).TimeOfDay;
        In.Al += 1.0f / AltitudeSteps;
        const bool Up = ComputeSkyState(In, DefaultSkyKeyframes()).TimeOfDay > Now;
        if (Up != Rising || std::fabs(Now - T) >= BestErr) continue;
        BestErr = std::fabs(Now - T);
        Best = float(I) / AltitudeSteps;
    }
    return Best;
}

bool ApplyNamedSky(TSceneEnvironment& Env, std::string_view Name) {
    struct TNamed { std::string_view Name; float T; bool Rising; };
    // The sky's pole is tilted by 45 degrees: the sun's time of day runs from 0.25 to 0.75.
    static constexpr TNamed Times[] = {{"dawn", 0.5f, true}, {"noon", 0.75f, true}, {"dusk", 0.5f, false},
                                       {"night", 0.25f, true}, {"storm", 0.75f, true}};
    for (const TNamed& N : Times) {
        if (N.Name != Name) continue;
        Env.SetSkyEnabled(true);
        if (Name == "storm") {
            Env.Clouds = StormClouds;
            if (Env.SkyGen) Env.SkyGen->Cloudyness = StormClouds;
            Env.SetRainLevel(1);
            // Nearly there at once rather than eased in over ten seconds: the next frame's weather
            // step eases the last hundredth and gives the streaks their strength.
            Env.Rain = 0.99f;
        }
        Env.SetSunLightDir(SunAltitudeForTime(N.T, N.Rising, Env.SunAz), Env.SunAz);
        return true;
    }
    return false;
}
