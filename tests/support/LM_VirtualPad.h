// A game pad for tests: SDL's virtual joystick, described with a game controller's buttons and
// axes so that SDL maps it as a game controller by itself. The game-controller support must be
// running (PlatOpenGamePads) before one is made. Tests only: engine code never calls SDL.
#pragma once

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

class TVirtualPad {
public:
    explicit TVirtualPad(const char* Name = "Virtual pad") {
        SDL_VirtualJoystickDesc Desc;
        SDL_zero(Desc);
        Desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        Desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        Desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        Desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        Desc.name = Name;
        int Index = SDL_JoystickAttachVirtualEx(&Desc);
        if (Index < 0) {
            ADD_FAILURE() << "no virtual joystick: " << SDL_GetError();
            return;
        }
        Joy = SDL_JoystickOpen(Index);
        if (!Joy) ADD_FAILURE() << "virtual joystick does not open: " << SDL_GetError();
        Id = SDL_JoystickGetDeviceInstanceID(Index);
    }
    ~TVirtualPad() { Unplug(); }
    TVirtualPad(const TVirtualPad&) = delete;
    TVirtualPad& operator=(const TVirtualPad&) = delete;

    bool Plugged() const { return Joy != nullptr; }
    // The values the pad reports from SDL's next joystick update (an event pump).
    void SetAxis(SDL_GameControllerAxis Axis, int16_t Value) {
        if (Joy) SDL_JoystickSetVirtualAxis(Joy, Axis, Value);
    }
    void SetButton(SDL_GameControllerButton Button, bool Down) {
        if (Joy) SDL_JoystickSetVirtualButton(Joy, Button, Down ? SDL_PRESSED : SDL_RELEASED);
    }
    void Unplug() {
        if (!Joy) return;
        SDL_JoystickClose(Joy);
        Joy = nullptr;
        for (int I = 0; I < SDL_NumJoysticks(); ++I)
            if (SDL_JoystickGetDeviceInstanceID(I) == Id) {
                SDL_JoystickDetachVirtual(I);
                return;
            }
    }
    // A pad really plugged into the machine would be read too: tests that need none skip then.
    static bool RealPadPresent() {
        for (int I = 0; I < SDL_NumJoysticks(); ++I)
            if (!SDL_JoystickIsVirtual(I)) return true;
        return false;
    }

private:
    SDL_Joystick* Joy = nullptr;
    SDL_JoystickID Id = -1;
};
