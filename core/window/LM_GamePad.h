// The game pad, bound at run time so that the program starts on a system without game-pad support:
// InitXInput binds the game-pad library once (the platform's game-controller layer) and sets
// GamePadAvailable; the game-action poll reads controller 0 through GamePadGetStateProc at the start
// of every simulation pass while GamePadAvailable. When the library cannot be bound nothing is
// reported and all game-pad input is skipped: the game runs with keyboard and mouse.
//
// Threads: InitXInput, FinaliseXInput and SetGamePadLibrary belong to the main thread (the pads are
// pumped with the window's events there). GamePadGetStateProc may be called from any thread once
// GamePadAvailable reads true: the procedures are set before the flag and cleared only after it,
// by FinaliseXInput, which runs once the simulation thread has stopped.
#pragma once

#include "platform/LP_GamePad.h"   // the state record, its button bits and the result codes

#include <atomic>
#include <cstdint>

// The entry points of a game-pad library. The platform's own is used unless a test installs
// another.
struct TGamePadLibrary {
    bool (*Load)() = nullptr;                 // false: this system has no game-pad support
    void (*Unload)() = nullptr;
    void (*Enable)(bool Enable) = nullptr;    // "XInputEnable"
    // "XInputGetState": ERROR_SUCCESS while a pad is connected in that slot (0-3).
    uint32_t (*GetState)(uint32_t UserIndex, TPlatGamePadState* State) = nullptr;
};

// -- Binding --------------------------------------------------------------------------------------
extern const TGamePadLibrary* XInputLibrary;   // the bound library; nullptr before or when loading failed
extern void (*GamePadEnableProc)(bool Enable);
extern uint32_t (*GamePadGetStateProc)(uint32_t UserIndex, TPlatGamePadState* State);
extern std::atomic<bool> GamePadAvailable;     // false until the binding succeeded

// Loads the library and binds both entry points, enables the pads and sets GamePadAvailable; a
// library that does not load, or lacks an entry point, leaves everything unset and reports nothing.
// Does nothing while a library is bound.
void InitXInput();
// Unbinds and closes the library (window shutdown, after the simulation thread stopped); a later
// InitXInput binds again.
void FinaliseXInput();
// The binding of the Steam controller's action sets ("Move", "combat", "inventory", "skills",
// "menu"). No such controller interface is ever set in this system, so this returns at once.
void InitSteamControllerActions();

// Tests: the library the next InitXInput binds; nullptr restores the platform's.
void SetGamePadLibrary(const TGamePadLibrary* Library);
