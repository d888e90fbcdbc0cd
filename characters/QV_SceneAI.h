// The per-scene set-up of the character AI, and on its first use in the program the program-wide
// AI services: the game pad (InitXInput) and the controller action sets. Main thread.
#pragma once

#include <cstdint>

class TScene;

inline constexpr uint32_t TempSectObjFlag = 0x100000;

// Gives the scene its temporary sector TempSect ("_Temp", where characters taken out of the scene
// wait) when it has none; the first call in the program also binds the game pad and the controller
// action sets. The content reader calls it before it builds a grid level; the player's pad poll
// (PollPlayerActions, QV_GameActions) goes on the simulation thread's pre-step hook.
void InitialiseSceneAI(TScene& Scene);
