// Game pads over SDL's game controller, read the way XInput reads them: up to four pads in user
// slots 0-3, each a state record of buttons, two triggers (0-255) and two sticks (-32768..32767,
// y positive up), with a packet number that moves on whenever the state changes, and the XInput
// result codes.
//
// A pad takes the lowest free slot when it is plugged in and keeps it; when the pad in slot 0 goes,
// the pad in the lowest other slot moves into slot 0, so slot 0 is always the first pad connected
// while any is.
//
// Threads: opening, closing, enabling and pumping belong to the main thread (the one that pumps
// the window's events); the window's event pump opens and closes pads as they are plugged in and
// out, and publishes their state after every pump. PlatGetGamePadState may be called from any
// thread: it reads the state published at the main thread's last pump, under the unit's lock.
#pragma once

#include <cstdint>

// -- State record (XINPUT_GAMEPAD / XINPUT_STATE) -----------------------------------------------
struct TPlatGamePad {
    uint16_t Buttons = 0;        // XINPUT_GAMEPAD_ bits held
    uint8_t LeftTrigger = 0;     // 0 released .. 255 fully pulled
    uint8_t RightTrigger = 0;
    int16_t ThumbLX = 0, ThumbLY = 0;   // left stick; x positive right, y positive up
    int16_t ThumbRX = 0, ThumbRY = 0;
};
struct TPlatGamePadState {
    uint32_t PacketNumber = 0;   // changes whenever Gamepad does
    TPlatGamePad Gamepad;
};
inline bool operator==(const TPlatGamePad& A, const TPlatGamePad& B) {
    return A.Buttons == B.Buttons && A.LeftTrigger == B.LeftTrigger && A.RightTrigger == B.RightTrigger &&
           A.ThumbLX == B.ThumbLX && A.ThumbLY == B.ThumbLY && A.ThumbRX == B.ThumbRX && A.ThumbRY == B.ThumbRY;
}

enum : uint16_t {
    XINPUT_GAMEPAD_DPAD_UP = 0x0001,
    XINPUT_GAMEPAD_DPAD_DOWN = 0x0002,
    XINPUT_GAMEPAD_DPAD_LEFT = 0x0004,
    XINPUT_GAMEPAD_DPAD_RIGHT = 0x0008,
    XINPUT_GAMEPAD_START = 0x0010,
    XINPUT_GAMEPAD_BACK = 0x0020,
    XINPUT_GAMEPAD_LEFT_THUMB = 0x0040,     // the left stick clicked
    XINPUT_GAMEPAD_RIGHT_THUMB = 0x0080,
    XINPUT_GAMEPAD_LEFT_SHOULDER = 0x0100,
    XINPUT_GAMEPAD_RIGHT_SHOULDER = 0x0200,
    XINPUT_GAMEPAD_A = 0x1000,
    XINPUT_GAMEPAD_B = 0x2000,
    XINPUT_GAMEPAD_X = 0x4000,
    XINPUT_GAMEPAD_Y = 0x8000,
};
inline constexpr uint32_t XUSER_MAX_COUNT = 4;

// -- Result codes -------------------------------------------------------------------------------
enum : uint32_t {
    ERROR_SUCCESS = 0,
    ERROR_BAD_ARGUMENTS = 160,
    ERROR_DEVICE_NOT_CONNECTED = 1167,
};

// -- Main thread ----------------------------------------------------------------------------------
// Starts SDL's game-controller support (once) and opens the pads already plugged in; false, with
// nothing reported, when this system has none. Works with or without the video system.
bool PlatOpenGamePads();
void PlatCloseGamePads();        // every pad closed, the support stopped, nothing connected
// As XInputEnable: while disabled every connected pad reads as released and centred.
void PlatEnableGamePads(bool Enable);
// Takes the pads' plug events and publishes their state, for a program that runs no window event
// pump; the window's pump does the same itself. Nothing while the pads are not open.
void PlatPumpGamePads();

// -- Any thread -------------------------------------------------------------------------------
// ERROR_SUCCESS with the state of the pad in that slot; ERROR_DEVICE_NOT_CONNECTED (Out zeroed)
// when the slot is empty or the pads are not open; ERROR_BAD_ARGUMENTS for a slot past 3.
uint32_t PlatGetGamePadState(uint32_t UserIndex, TPlatGamePadState& Out);
