// The per-scene set-up of the character AI, and on its first use in the program the program-wide
// AI services: the game pad (InitXInput) and the controller action sets. Main thread.
#pragma once

#include <cstdint>

class TScene;

inline constexpr uint32_t TempSectObjFlag = 0x100000;

// Gives the scene its temporary sector TempSect ("_Temp", where characters taken out of the scene
// wait) when it has none; the first call in the program also binds the game pad and the controller
// action sets and makes the game-action manager (QV_GameActionMgr), which joins the simulation
// thread's passes (the input poll, the parked behaviours) and the frame (the input sample, the
// parking actions). The content reader calls it before it builds a grid level.
void InitialiseSceneAI(TScene& Scene);
// The manager goes (the module's end, tests); the next InitialiseSceneAI starts everything again.
void FinaliseSceneAI();
