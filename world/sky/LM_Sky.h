// The sky's module: joins the sky to every scene environment through the seams the environment
// declares (world/env/LM_SceneEnvironment.h): the keyframed sun and the weather. Main thread.
#pragma once

void InitialiseSky();   // installs KeyframedSunHook and WeatherFactory
void FinaliseSky();     // takes them out again (environments made since keep their weather)
