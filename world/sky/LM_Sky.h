// The sky's module: joins the sky to every scene environment through the seams the environment
// declares (world/env/LM_SceneEnvironment.h): the keyframed sun, the weather and the sky generator.
// Main thread.
#pragma once

void InitialiseSky();   // installs KeyframedSunHook, WeatherFactory and SkyGeneratorFactory
void FinaliseSky();     // takes them out again (environments made since keep their weather)
