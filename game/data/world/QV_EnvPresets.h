// Environment presets: levels carry no lighting or weather of their own; entering one sets the game
// scene's environment from a preset: indoors (the hub, dungeons, the menu; in a short and a long
// fog) or a randomised outdoor day for open arena maps. Each preset also switches the audio reverb
// and sets up the renderer's ambient-light volume for indoor or outdoor levels.
//
// Threads: main thread only. The outdoor preset draws from the program-wide random sequence
// (core/maths/LM_Random.h).
#pragma once

#include <functional>

#include "core/maths/LM_Vectors.h"

class TScene;
class TSceneEnvironment;
class TISAmbientMap;

// The presets' values in one record: tests reset it with ResetEnvPresetsState().
struct TEnvPresetsState {
    TA3f BaseAmbientColour{0.5f, 0.6f, 0.8f};     // the ambient volume's base ambient, before scaling
    float AmbientScale = 0.05f;
    TA4f IndoorAmbientLight{0, 0, 0, 1};
    TA4f IndoorAmbientTint{0.75f, 0.75f, 0.75f, 0.75f};
    TA4f IndoorBkgColr{0, 0, 0, 1};
    TA4f IndoorFogColr{0.5f, 0.5f, 0.5f, 1};
    // The game scene, made first when there is none (installed by the game scene's unit); null or
    // returning null: the presets change nothing but their own values.
    std::function<TScene*()> GameScene;
};
TEnvPresetsState& EnvPresetsState();
void ResetEnvPresetsState();

// Indoors: reverb on, no sun, no sky, no wind, no rain, fog over twice the horizon, the indoor
// ambient, background and fog colours; the ambient volume without its height field (20
// subdivisions a cell, 8 deep), rebuilt in full when it had one.
void SetIndoorEnv();
void SetIndoorEnvShortFog();   // the fog over 1.4 horizons (the menu, practice fights, most levels)
void SetIndoorEnvLongFog();    // over 2
// Outdoors: reverb off, a horizon of 100000, the sky on and the sun on; three times in seven it
// rains (with clouds and wind to match), else a dry day of random cloud; the sun at a random
// height (three times in four between 0.32 and 0.74, eased toward the ends, else 0.76 to 1); the
// ambient volume with its height field (10 subdivisions, 16 deep), rebuilt in full when it had none.
void RandomiseOutdoorEnv();

// 2x^2 below 0.5, else 1 - 2(1 - x)^2.
float EaseInOutQuad(float X);

// The preset pieces on a given scene (the operations above apply them to the game scene).
void ApplyIndoorEnv(TScene& Scene, float FogRange);
void ApplyOutdoorEnv(TScene& Scene);
