// Named skies for tools and tests: the sun parameter for a time of day, and an environment's sky
// set up for "dawn", "noon", "dusk", "night" or "storm". Main thread.
#pragma once

#include <string_view>

class TSceneEnvironment;

// The sun's altitude parameter (at azimuth Az) whose time of day lies nearest T, on the rising or
// the setting side of the day.
float SunAltitudeForTime(float T, bool Rising, float Az);
// Switches the environment's sky on and places the sun: dawn and dusk with it on the horizon,
// noon at its highest, night at its lowest; a storm at noon under thick cloud in heavy rain.
// False, and nothing changed, for another name.
bool ApplyNamedSky(TSceneEnvironment& Env, std::string_view Name);
