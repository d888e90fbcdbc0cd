// The game-action manager's game-pad side: at the start of every simulation pass, while a pad is
// available (GamePadAvailable), controller 0 is read and turned into the movement record the
// player's character reads. The left stick steers; holding its click sprints.
//
// The record keeps the stick two ways: Stick as the pad reports it (each axis / 32768, which the
// player behaviour's thresholds are measured in) and Move with a radial dead zone taken out and
// the rest rescaled, for code that steers by it directly. Turning the stick into a direction in the
// world (relative to the game camera) is the player controls' work.
//
// Ownership: one TGameActions per player; GameActionsState().PlayerActions is the game's. Threads: PollGamePad runs on
// the simulation thread (install PollPlayerActions as TSimThread::OnPreSimStep); Movement may be
// read from any thread, under the record's lock.
#pragma once

#include "core/maths/LM_Vectors.h"

#include <cstdint>
#include <mutex>

// XInput's advice for the left stick: deflections below this (of 32767) are noise.
inline constexpr int32_t LeftThumbDeadZone = 7849;
// Stick deflection (squared, in Stick's units) beyond which the stick counts as pushed all the way.
inline constexpr float PadStickActiveSq = 0.8f;

// What the player asks for through the pad this pass.
struct TPadMovement {
    TA2f Stick{};            // x right, y forward: sThumbLX, sThumbLY / 32768
    TA2f Move{};             // the same direction; length 0 inside the dead zone, then rescaled to at most 1
    bool StickActive = false;    // |Stick|^2 > PadStickActiveSq
    bool Sprint = false;         // the left stick's click is held
    bool PadConnected = false;
    uint32_t PacketNumber = 0;   // of the pad state it was read from
};

// The stick's deflection (XInput ranges, y up) as movement: 0 inside the dead zone, then the length
// rescaled from the dead zone's edge to full deflection onto 0..1, direction kept.
TA2f StickToMove(int16_t X, int16_t Y, int32_t DeadZone = LeftThumbDeadZone);

class TGameActions {
public:
    // Simulation thread, start of a pass. Nothing while no pad is available. A pad that is not
    // connected leaves nothing held: no movement, no sprint, the stick not active, so a plug
    // pulled mid-sprint does not keep the character sprinting on the keyboard.
    void PollGamePad();
    TPadMovement Movement() const;   // any thread
    void Clear();                    // nothing held, as before the first poll; any thread

private:
    mutable std::mutex MovementMtx;  // guards Current
    TPadMovement Current;
};

// The unit's state: tests reset it with ResetGameActionsState().
struct TGameActionsState {
    TGameActions PlayerActions;   // the game's player
};
TGameActionsState& GameActionsState();
void ResetGameActionsState();
// GameActionsState().PlayerActions.PollGamePad(), for TSimThread::OnPreSimStep
void PollPlayerActions();
