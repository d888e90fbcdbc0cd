// The star table of the night sky and what the sky makes of a star: its direction in the turning
// sky, its brightness and the strength of the whole star field as the sun sinks.
#pragma once

#include <cstdint>
#include <span>

#include "core/maths/LM_Vectors.h"

struct TSkyStar {
    float RA = 0;    // right ascension, degrees
    float Dec = 0;   // declination, degrees
    float Mag = 0;   // visual magnitude (smaller is brighter)
};
inline constexpr int32_t SkyStarCount = 350;
// The brightest stars of the night sky, brightest first.
std::span<const TSkyStar> SkyStars();

// The star field's strength for the sun's height: a = -SunY / 0.3; stars show only while a is
// above 0.01, at full strength (2) from a = 1 (the sun 0.3 below the horizon). 0 when hidden.
float StarFieldStrength(float SunY);
// A star's brightness 0.2 (the faintest of the table) .. 1 (the brightest).
float StarBrightness(float Mag, float Brightest, float Faintest);

