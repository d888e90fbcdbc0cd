// Reading the player's game pad at the start of a simulation pass.
#include "characters/input/QV_GameActions.h"

#include "characters/body/QV_FrontEnd.h"
#include "characters/input/QV_GameInput.h"
#include "core/window/LM_GamePad.h"

#include <algorithm>
#include <cmath>

namespace {
constinit TGameActionsState GameActionsStateRec;
}
TGameActionsState& GameActionsState() { return GameActionsStateRec; }
void ResetGameActionsState() {   // the lock stays
    GameActionsStateRec.PlayerActions.Clear();
    GameActionsStateRec.HapticPulse = nullptr;
}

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

TA3f PadToGround(const TA2f& Stick, const TA3f& CamRight) {
    const float Len = std::sqrt(CamRight[0] * CamRight[0] + CamRight[2] * CamRight[2]);
    if (!(Len > 1e-6f)) return {0, 0, 0};
    const float Rx = CamRight[0] / Len, Rz = CamRight[2] / Len;
    // Forward is up x right: the camera looks down its -z, so with right +x it is -z. Taken from
    // the right axis rather than the camera's up row, which lies flat only for a camera looking
    // down and would steer a level camera nowhere and one looking up backwards.
    const float Fx = Rz, Fz = -Rx;
    return {Rx * Stick[0] + Fx * Stick[1], 0, Rz * Stick[0] + Fz * Stick[1]};
}

void TGameActions::PollGamePad(const TA3f& CamRight) {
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
        Next.PadMove = PadToGround(Next.Stick, CamRight);
    }
    // Only the sprint bit: the main thread's bits and the keys' stay as they are.
    if (Next.Sprint)
        FrontEndServices().InputKeys.fetch_or(IK_PadSprint);
    else
        FrontEndServices().InputKeys.fetch_and(~uint32_t(IK_PadSprint));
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

void PollPlayerActions() { GameActionsState().PlayerActions.PollGamePad(LatestInputSample().CamRight); }

bool PadHapticPulse(float Strength) {
    THapticPulseProc Pulse = GameActionsStateRec.HapticPulse.load();
    if (!Pulse || !(Strength >= MinHapticStrength)) return false;   // NaN is no pulse either
    const uint32_t Duration = uint32_t(std::lround(std::min(Strength, 1.0f) * 65535.0f));
    Pulse(0, Duration);
    Pulse(1, Duration);
    return true;
}
