// The game's start and session flow: InitialiseGame (declared in QV_GameMain.h) runs once the
// engine has its context; SetUpGame the one-time set-up; new and continued games, the way back to
// the main menu and the end of a session; preparing and clearing the game scene; the GUI's scale
// rule; and the auto-save the engine's window-destroy hook runs while the simulation thread and the
// GL context still exist.
//
// Screens and services later parts of the game bring (character screens, overlays, item GUI,
// arena, story, practice) are reached through entry points that log that they are not built yet.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>

// One-time set-up; a second call does nothing.
void SetUpGame();

void StartNewGame();
void StartContinueGame();
void CancelToMainMenu();
void ReturnToMainMenu();
// Leaving a game for the main menu: the story or the arena saves its slot (practice nothing), and
// the game scene is emptied.
void EndSession();
void PrepareGameScene();
void ClearGameScene();
// The window is being destroyed: saves a game being played (story; arena only while the in-game
// menu is up). True when it saved.
bool AutoSave();
// Stores the front end's unlocked classes in the settings file and writes it.
void SaveUnlockedClasses();
// The GUI's resize hook: the title font follows the root task's height.
void OnGUIResize();
// The scale OnGUIResize gives a root task Height pixels high: round(Height / 135) / 8, halves to
// even, at least 1/8 (a window shrunk to a strip keeps a readable title).
float GUIScaleForHeight(int32_t Height);

// The game without its menus (no GUI: headless runs): the first game scene, played.
void EnterFirstScene();

// Screen changes out of the main menu or the game: the menu hidden, the game scene cleared, the
// screen opened (the character screens are still to come: they say so), the queued texture uploads and procedural character
// textures worked off at once so its images are there when the fade lifts; state 2, 2 and 64.
void OpenCharacterScreen();
void OpenSlotListScreen();
void OpenClassSelectScreen();

// Saves the game being played into the open slot, logging Why; false (logged) without an open
// slot or when the save failed.
bool SaveCurrentGame(const char* Why);

// Module end: unhooks and forgets the front end's state.
void FinaliseGameStart();
