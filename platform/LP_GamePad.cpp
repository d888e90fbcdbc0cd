// Game pads over SDL_GameController. The main thread owns the open controllers and reads them after
// each event pump; what it read is published under PublishedMtx for whichever thread polls.
#include "platform/LP_GamePad.h"

#include "platform/LP_GamePad_SDL.h"

#include <algorithm>
#include <mutex>

namespace {

// -- Main thread ------------------------------------------------------------------------------
bool PadsOpen = false;
bool Enabled = true;
SDL_GameController* Slot[XUSER_MAX_COUNT] = {};   // owned; nullptr: the slot is empty

// Per-input events of the pads' two views (joystick and controller): nobody reads them, state is
// read directly, and ignoring them keeps a stick's jitter from waking the window's event wait.
constexpr uint32_t QuietEvents[] = {
    SDL_JOYAXISMOTION, SDL_JOYBALLMOTION, SDL_JOYHATMOTION, SDL_JOYBUTTONDOWN, SDL_JOYBUTTONUP,
    SDL_JOYBATTERYUPDATED, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP,
    SDL_CONTROLLERTOUCHPADDOWN, SDL_CONTROLLERTOUCHPADMOTION, SDL_CONTROLLERTOUCHPADUP,
    SDL_CONTROLLERSENSORUPDATE,
};

struct TButtonBit {
    SDL_GameControllerButton Button;
    uint16_t Bit;
};
constexpr TButtonBit ButtonBits[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
    {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
    {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
    {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
    {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
};

// -- Published ----------------------------------------------------------------------------------
struct TPublishedPad {
    bool Connected = false;
    TPlatGamePadState State;
};
std::mutex PublishedMtx;   // guards Published and nothing else
TPublishedPad Published[XUSER_MAX_COUNT];

SDL_JoystickID InstanceOf(SDL_GameController* C) {
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(C));
}

bool IsOpen(SDL_JoystickID Id) {
    for (SDL_GameController* C : Slot)
        if (C && InstanceOf(C) == Id) return true;
    return false;
}

// Opens every game controller SDL lists that no slot holds yet. A plug event's device index may
// already be stale when the event is read, so every plug event looks at the whole list.
void OpenNewPads() {
    int Count = SDL_NumJoysticks();
    for (int I = 0; I < Count; ++I) {
        if (!SDL_IsGameController(I) || IsOpen(SDL_JoystickGetDeviceInstanceID(I))) continue;
        SDL_GameController** Free = std::find(std::begin(Slot), std::end(Slot), nullptr);
        if (Free == std::end(Slot)) return;   // a fifth pad is not read, as with XInput
        *Free = SDL_GameControllerOpen(I);
    }
}

void ClosePad(uint32_t S) {
    SDL_GameControllerClose(Slot[S]);
    Slot[S] = nullptr;
    if (S != 0) return;
    // Slot 0 is the game's pad: the next one plugged in takes over.
    for (uint32_t Next = 1; Next < XUSER_MAX_COUNT; ++Next)
        if (Slot[Next]) {
            Slot[0] = Slot[Next];
            Slot[Next] = nullptr;
            return;
        }
}

void CloseInstance(SDL_JoystickID Id) {
    for (uint32_t S = 0; S < XUSER_MAX_COUNT; ++S)
        if (Slot[S] && InstanceOf(Slot[S]) == Id) return ClosePad(S);
}

int16_t FlipAxis(int16_t V) { return int16_t(std::min(32767, -int32_t(V))); }   // SDL's y grows downwards

uint8_t TriggerByte(int16_t V) { return uint8_t((std::max<int32_t>(0, V) * 255 + 16383) / 32767); }

TPlatGamePad ReadPad(SDL_GameController* C) {
    TPlatGamePad P;
    for (const TButtonBit& B : ButtonBits)
        if (SDL_GameControllerGetButton(C, B.Button)) P.Buttons |= B.Bit;
    P.LeftTrigger = TriggerByte(SDL_GameControllerGetAxis(C, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    P.RightTrigger = TriggerByte(SDL_GameControllerGetAxis(C, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    P.ThumbLX = SDL_GameControllerGetAxis(C, SDL_CONTROLLER_AXIS_LEFTX);
    P.ThumbLY = FlipAxis(SDL_GameControllerGetAxis(C, SDL_CONTROLLER_AXIS_LEFTY));
    P.ThumbRX = SDL_GameControllerGetAxis(C, SDL_CONTROLLER_AXIS_RIGHTX);
    P.ThumbRY = FlipAxis(SDL_GameControllerGetAxis(C, SDL_CONTROLLER_AXIS_RIGHTY));
    return P;
}

void SetQuietEvents(int State) {
    for (uint32_t Type : QuietEvents) SDL_EventState(Type, State);
}

}  // namespace

// -- Main thread ------------------------------------------------------------------------------

bool PlatOpenGamePads() {
    if (PadsOpen) return true;
    // The process handles SIGINT and SIGTERM itself, also when the pads start the event system
    // before any window does.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // As XInput: a pad reads the same whether or not the window has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    SetQuietEvents(SDL_IGNORE);
    PadsOpen = true;
    Enabled = true;
    OpenNewPads();
    PlatPublishGamePads();
    return true;
}

void PlatCloseGamePads() {
    if (!PadsOpen) return;
    for (SDL_GameController*& C : Slot) {
        if (C) SDL_GameControllerClose(C);
        C = nullptr;
    }
    SetQuietEvents(SDL_ENABLE);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    PadsOpen = false;
    std::scoped_lock Lock(PublishedMtx);
    for (TPublishedPad& P : Published) P = {};
}

void PlatEnableGamePads(bool Enable) {
    Enabled = Enable;
    PlatPublishGamePads();
}

void PlatPumpGamePads() {
    if (!PadsOpen) return;
    SDL_PumpEvents();
    SDL_Event E[16];
    int N;
    while ((N = SDL_PeepEvents(E, 16, SDL_GETEVENT, SDL_CONTROLLERDEVICEADDED, SDL_CONTROLLERDEVICEREMOVED)) > 0)
        for (int I = 0; I < N; ++I) PlatGamePadEvent(E[I]);
    // The joystick view's plug events: nobody else takes them without a window.
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_JOYBATTERYUPDATED);
    PlatPublishGamePads();
}

bool PlatGamePadEvent(const SDL_Event& E) {
    if (E.type == SDL_CONTROLLERDEVICEADDED) {
        if (PadsOpen) OpenNewPads();
        return true;
    }
    if (E.type == SDL_CONTROLLERDEVICEREMOVED) {
        if (PadsOpen) CloseInstance(E.cdevice.which);   // here an instance id, not a device index
        return true;
    }
    return false;
}

void PlatPublishGamePads() {
    if (!PadsOpen) return;
    TPublishedPad Now[XUSER_MAX_COUNT];
    for (uint32_t S = 0; S < XUSER_MAX_COUNT; ++S) {
        // A pad pulled out whose removal has not been pumped yet already reads as gone.
        if (!Slot[S] || !SDL_GameControllerGetAttached(Slot[S])) continue;
        Now[S].Connected = true;
        if (Enabled) Now[S].State.Gamepad = ReadPad(Slot[S]);
    }
    std::scoped_lock Lock(PublishedMtx);
    for (uint32_t S = 0; S < XUSER_MAX_COUNT; ++S) {
        TPublishedPad& P = Published[S];
        if (!Now[S].Connected) {
            P.Connected = false;
            P.State.Gamepad = {};
            continue;
        }
        if (!P.Connected || !(P.State.Gamepad == Now[S].State.Gamepad)) ++P.State.PacketNumber;
        P.Connected = true;
        P.State.Gamepad = Now[S].State.Gamepad;
    }
}

// -- Any thread -------------------------------------------------------------------------------

uint32_t PlatGetGamePadState(uint32_t UserIndex, TPlatGamePadState& Out) {
    Out = {};
    if (UserIndex >= XUSER_MAX_COUNT) return ERROR_BAD_ARGUMENTS;
    std::scoped_lock Lock(PublishedMtx);
    if (!Published[UserIndex].Connected) return ERROR_DEVICE_NOT_CONNECTED;
    Out = Published[UserIndex].State;
    return ERROR_SUCCESS;
}
