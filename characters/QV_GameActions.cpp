// Reading the player's game pad at the start of a simulation pass.
#include "characters/QV_GameActions.h"

#include "core/window/LM_GamePad.h"

#include <algorithm>
#include <cmath>

TGameActions PlayerActions;

TA2f StickToMove(int16_t X, int16_t Y, int32_t DeadZone) {
    // -32768 would reach past full deflection on one side only: both sides end at 32767.
    const float Full = 32767.0f;
    float Fx = std::max(float(X), -Full), Fy = std::max(float(Y), -Full);
    float Len = std::sqrt(Fx * Fx + Fy * Fy);
    if (Len <= float(DeadZone) || DeadZone >= 32767) return {0, 0};
    // A radial zone rather than one per axis: a stick pushed straight ahead with a little sideways
    // drift walks straight, and diagonals are as fast as the axes.
    float Amount = std::min((Len - float(DeadZone)) / (Full - float(DeadZone)), 1.0f);
    return {Fx / Len * Amount, Fy / Len * Amount};
}

void TGameActions::PollGamePad() {
    if (!GamePadAvailable.load(std::memory_order_acquire)) return;
    TPlatGamePadState State;
    bool Connected = GamePadGetStateProc(0, &State) == ERROR_SUCCESS;
    bool Click = Connected && (State.Gamepad.Buttons & XINPUT_GAMEPAD_LEFT_THUMB);
    bool Toggle = Click && !ThumbHeld;   // on the press only: holding the click is one toggle
    ThumbHeld = Click;
    std::scoped_lock Lock(MovementMtx);
    Current.PadConnected = Connected;
    Current.PacketNumber = State.PacketNumber;
    Current.Move = Connected ? StickToMove(State.Gamepad.ThumbLX, State.Gamepad.ThumbLY) : TA2f{};
    if (Toggle) Current.Run = !Current.Run;
}

TPadMovement TGameActions::Movement() const {
    std::scoped_lock Lock(MovementMtx);
    return Current;
}

void PollPlayerActions() { PlayerActions.PollGamePad(); }
