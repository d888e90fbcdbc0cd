// The game-action manager's game-pad side: at the start of every simulation pass, while a pad is
// available (GamePadAvailable), controller 0 is read and turned into the movement record the
// player's character reads. The left stick steers; holding its click sprints.
//
// The record keeps the stick two ways: Stick as the pad reports it (each axis / 32768, which the
// player behaviour's thresholds are measured in) and Move with a radial dead zone taken out and
// the rest rescaled, for code that steers by it directly; and PadMove, the stick as a direction on
// the ground relative to the game camera: right along the camera's right, forward the way it looks.
// While the pad is read its click also sets the sprint bit of the input keys (IK_PadSprint).
//
// A haptic pulse (PadHapticPulse) goes through a second controller interface whose binding is
// dormant: nothing binds it, and the pulse does nothing until something installs HapticPulse.
//
// Ownership: one TGameActions per player; GameActionsState().PlayerActions is the game's. Threads: PollGamePad runs on
// the simulation thread (install PollPlayerActions as TSimThread::OnPreSimStep); Movement may be
// read from any thread, under the record's lock.
#pragma once

#include "core/maths/LM_Vectors.h"

#include <atomic>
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
    TA3f PadMove{};              // Stick on the ground, camera-relative; y is always 0
};

// The stick (x right, y forward, unscaled) as a move on the ground for a camera whose right axis
// (row 0 of its world matrix) is CamRight: x along the right axis laid flat, y along the way the
// camera looks laid flat, so a level camera and one looking up steer as well as one looking down.
// Zero when the right axis is vertical.
TA3f PadToGround(const TA2f& Stick, const TA3f& CamRight);

// The stick's deflection (XInput ranges, y up) as movement: 0 inside the dead zone, then the length
// rescaled from the dead zone's edge to full deflection onto 0..1, direction kept.
TA2f StickToMove(int16_t X, int16_t Y, int32_t DeadZone = LeftThumbDeadZone);

class TGameActions {
public:
    // Simulation thread, start of a pass. Nothing while no pad is available. A pad that is not
    // connected leaves nothing held: no movement, no sprint, the stick not active, so a plug
    // pulled mid-sprint does not keep the character sprinting on the keyboard. CamRight: the game
    // camera's right axis (see PadToGround).
    void PollGamePad(const TA3f& CamRight = {1, 0, 0});
    TPadMovement Movement() const;   // any thread
    void Clear();                    // nothing held, as before the first poll; any thread

private:
    mutable std::mutex MovementMtx;  // guards Current
    TPadMovement Current;
};

// A pulse of Duration (0..65535) on pad Pad of the second controller interface.
using THapticPulseProc = void (*)(int32_t Pad, uint32_t Duration);

// The unit's state: tests reset it with ResetGameActionsState().
struct TGameActionsState {
    TGameActions PlayerActions;   // the game's player
    std::atomic<THapticPulseProc> HapticPulse{nullptr};   // the dormant second interface
};
TGameActionsState& GameActionsState();
void ResetGameActionsState();
// GameActionsState().PlayerActions.PollGamePad(), for TSimThread::OnPreSimStep
void PollPlayerActions();

// Weaker pulses than this are not felt: nothing is sent.
inline constexpr float MinHapticStrength = 0.1f;
// The player's body took or dealt a weapon hit: a pulse of Strength (clamped to 1; duration
// Strength x 65535, rounded) on pad 0, then pad 1, of the second interface. False, nothing sent,
// without a bound interface or below MinHapticStrength. Any thread.
bool PadHapticPulse(float Strength);
