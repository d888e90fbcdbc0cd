// The game-action manager's game-pad side: at the start of every simulation pass, while a pad is
// available (GamePadAvailable), the player's actions are read from controller 0 and turned into a
// movement record the player's character reads. The left stick steers (a radial dead zone, then
// rescaled so movement starts from nothing at its edge); clicking the left stick toggles running.
//
// Ownership: one TGameActions per player, PlayerActions is the game's. Threads: PollGamePad runs on
// the simulation thread (install PollPlayerActions as TSimThread::OnPreSimStep); Movement may be
// read from any thread, under the record's lock.
#pragma once

#include "core/maths/LM_Vectors.h"

#include <cstdint>
#include <mutex>

// XInput's advice for the left stick: deflections below this (of 32767) are noise.
inline constexpr int32_t LeftThumbDeadZone = 7849;

// The movement the player asks for this pass.
struct TPadMovement {
    TA2f Move{};             // x right, y forward; length 0 inside the dead zone, at most 1
    bool Run = false;        // toggled by each click of the left stick
    bool PadConnected = false;
    uint32_t PacketNumber = 0;   // of the pad state it was read from
};

// The stick's deflection (XInput ranges, y up) as movement: 0 inside the dead zone, then the length
// rescaled from the dead zone's edge to full deflection onto 0..1, direction kept.
TA2f StickToMove(int16_t X, int16_t Y, int32_t DeadZone = LeftThumbDeadZone);

class TGameActions {
public:
    // Simulation thread, start of a pass. Nothing while no pad is available; a pad that is not
    // connected leaves no movement behind (a pulled plug does not keep the character walking).
    void PollGamePad();
    TPadMovement Movement() const;   // any thread

private:
    mutable std::mutex MovementMtx;  // guards Current
    TPadMovement Current;
    bool ThumbHeld = false;          // simulation thread: the click seen at the last poll
};

extern TGameActions PlayerActions;
void PollPlayerActions();            // PlayerActions.PollGamePad(), for TSimThread::OnPreSimStep
