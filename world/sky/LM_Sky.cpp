// The sky's module.
#include "world/sky/LM_Sky.h"

#include "world/sky/LM_SkyKeyframes.h"

void InitialiseSky() { KeyframedSunHook = ApplyKeyframedSun; }

void FinaliseSky() { KeyframedSunHook = nullptr; }
