// Reading the player's game pad at the start of a simulation pass.
#include "characters/QV_GameActions.h"

#include "core/window/LM_GamePad.h"

#include <algorithm>
#include <cmath>

namespace {
constinit TGameActionsState GameActionsStateRec;
}
TGameActionsState& GameActionsState() { return GameActionsStateRec; }
void ResetGameActionsState() { GameActionsStateRec.PlayerActions.Clear(); }   // the lock stays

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
    TPlatGamePadState State;   // zeroed by a failed read
    bool Connected = GamePadGetStateProc(0, &State) == ERROR_SUCCESS;
    const TPlatGamePad& G = State.Gamepad;
    TPadMovement Next;
    Next.PadConnected = Connected;
    Next.PacketNumber = State.PacketNumber;
    if (Connected) {
        Next.Stick = {float(G.ThumbLX) / 32768.0f, float(G.ThumbLY) / 32768.0f};
        Next.Move = StickToMove(G.ThumbLX, G.ThumbLY);
        Next.StickActive = Next.Stick[0] * Next.Stick[0] + Next.Stick[1] * Next.Stick[1] > PadStickActiveSq;
        Next.Sprint = (G.Buttons & XINPUT_GAMEPAD_LEFT_THUMB) != 0;
    }
    std::scoped_lock Lock(MovementMtx);
    Current = Next;
}

TPadMovement TGameActions::Movement() const {
    std::scoped_lock Lock(MovementMtx);
    return Current;
}

void TGameActions::Clear() {
    std::scoped_lock Lock(MovementMtx);
    Current = TPadMovement{};
}

void PollPlayerActions() { GameActionsState().PlayerActions.PollGamePad(); }
