// What the character code needs of the game's front end, until the front end itself is built: the
// player's body, the two game-mode flags, the procedures the game installs (the story's death
// bookkeeping, the pit-death hook, the heartbeat, the projection of the player on the screen), the
// player controls' key table and input bits, the camera-follow setting and the AI's idle flag.
//
// Every procedure is optional: one the game has not installed does nothing.
//
// Threads: the player's body is set and cleared on the main thread and read on the simulation
// thread (a body comparing itself with it); the flags and input bits are written on the main
// thread and read on both. All of them are atomic. The death bookkeeping and the pit-death hook run
// on the main thread; the body queues them from the simulation thread on DeferredCalls.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/maths/LM_Vectors.h"

class TMotileDynamics;

// The input bits the player controls set (main thread) beside the ones the input poll sets.
enum : uint32_t { IK_OrbitHeld = 0x100, IK_CursorLookHeld = 0x200 };

// The key table's rows the character code reads (indices into KeyActionNames, gui/settings).
enum : int32_t {
    PK_Forward = 0, PK_Back = 1, PK_Left = 2, PK_Right = 3, PK_RunSprint = 4, PK_Crouch = 5,
    PK_OrbitCamera = 6, PK_CursorLook = 7, PK_AlternateAttack = 13, PK_Count = 15,
};
// The name of a row of the player controls' key table ("Forward", "Cursor Look", ...); "" outside it.
const char* PlayerKeyName(int32_t Row);

// The heartbeat starts at most once in this many ms.
constexpr uint32_t HeartbeatInterval = 60000;
// The point projected for the cursor lies this far above the player.
constexpr float PlayerScreenLift = 80;

using TBodyProc = void (*)(TMotileDynamics& Body);

struct TFrontEndServices {
    // The game-mode flags, as the game starts (in story mode). LastingWounds: a killing blow also
    // takes a tenth of the body's stamina from its maximum (story mode only). DeathBookkeeping:
    // dying queues the story's death bookkeeping.
    std::atomic<bool> LastingWounds{true}, DeathBookkeeping{true};
    // Installed by the game; main thread. The bookkeeping keeps the player's inventory window and
    // removes the dropped hand items from the character record.
    std::atomic<TBodyProc> DeathBookkeepingProc{nullptr};
    std::atomic<TBodyProc> PitDeathHook{nullptr};
    std::atomic<void (*)()> HeartbeatProc{nullptr};
    // World point to viewport pixels; false when the point is not in view.
    std::atomic<bool (*)(const TA3f& World, TA2f& Pixel)> ProjectProc{nullptr};
    // The character the camera spectates instead of the player (main thread), none when null.
    std::atomic<const TMotileDynamics*> Spectated{nullptr};
    std::atomic<uint32_t> InputKeys{0};
    std::atomic<bool> CamDragActive{false};
    std::atomic<bool> CamFollow{false};   // the ini's "CamFollow", copied by the game
    std::atomic<bool> AIIdleOnly{false};
    // Game clock (ms) before which the heartbeat does not start again; HeartbeatStarted says
    // whether it ever started.
    std::atomic<uint32_t> HeartbeatTime{0};
    std::atomic<bool> HeartbeatStarted{false};
};
TFrontEndServices& FrontEndServices();
// Everything back to the start values (tests, the module's end).
void ResetFrontEndServices();

// The player's body (the body module's MotileBodyState().PlayerBody): set when it is created,
// cleared when it goes. Any thread may ask; only the main thread sets.
TMotileDynamics* PlayerBody();
bool IsPlayerBody(const TMotileDynamics& Body);
void SetPlayerBody(TMotileDynamics* Body);
// A body going away: it stops being the player's (nothing when another body is).
void ForgetPlayerBody(const TMotileDynamics& Body);

// The game's mode sets both flags (main thread).
void SetGameModeFlags(bool LastingWounds, bool DeathBookkeeping);
bool LastingWounds();

// Story mode: the death bookkeeping of Body queued for the main thread (DeferredCalls), once per
// call; nothing outside story mode or without the procedure. Any thread.
void QueueDeathBookkeeping(TMotileDynamics& Body);
// The pit-death hook for Body, when installed, queued for the main thread as the bookkeeping is
// (the root step finds the pit fall on the simulation thread; the hook is the GUI's).
void RunPitDeathHook(TMotileDynamics& Body);
// Starts the heartbeat at game clock Now unless it started less than HeartbeatInterval ago; true
// when it started (the procedure, when installed, was called).
bool StartHeartbeat(uint32_t Now);
// The point PlayerScreenLift above the spectated character, else the player, in viewport pixels.
// False without either, without the projection, or when the point is out of view. Main thread.
bool GetPlayerScreenPos(TA2f& Pixel);
