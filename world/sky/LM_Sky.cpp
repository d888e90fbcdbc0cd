// The sky's module.
#include "world/sky/LM_Sky.h"

#include "world/sky/LME_SkyGenerator.h"
#include "world/sky/LM_SkyKeyframes.h"
#include "world/sky/LM_Weather.h"

// Points the keyframed sun and weather hooks at their functions and starts the sky generator;
// FinaliseSky undoes all three in the same order.
void InitialiseSky() {
    KeyframedSunHook = ApplyKeyframedSun;
    WeatherFactory = MakeSceneWeather;
    InitialiseSkyGenerator();
}

void FinaliseSky() {
    KeyframedSunHook = nullptr;
    WeatherFactory = nullptr;
    FinaliseSkyGenerator();
}
