// Game pads read as XInput reads them, with SDL's virtual joystick as the pad: the state record's
// ranges and bits, the packet number, the slots as pads come and go, disabling, and - under a
// display - plugging and unplugging while the window's event pump runs, with the keyboard still
// arriving afterwards.
#include "platform/LP_GamePad.h"
#include "platform/LP_Window.h"

#include "support/LM_VirtualPad.h"

#include "platform/support/LP_PumpUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Drives the platform pad reader through SDL virtual pads: a test changes the pad, pumps so that
// the change is published, then reads a slot and compares. The first fixture pumps the pads by
// hand; the second has a real window and leaves it to the message loop to notice pads, mixed with
// key events. Pad state belongs to the process, so each fixture opens the pads in SetUp and closes
// them in TearDown. Both skip when a real pad is present, since it could occupy a slot the tests
// count on.
class GamePadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PlatOpenGamePads());
        if (TVirtualPad::RealPadPresent()) GTEST_SKIP() << "a real game pad is plugged in";
    }
    void TearDown() override { PlatCloseGamePads(); }

    // Reads a slot and checks the result code without ending the test, so callers that only care
    // about the code can drop the returned state. Want defaults to success, which makes a bare
    // Read(0) an assertion that the pad is connected.
    static TPlatGamePadState Read(uint32_t Slot, uint32_t Want = ERROR_SUCCESS) {
        TPlatGamePadState S;
        EXPECT_EQ(PlatGetGamePadState(Slot, S), Want) << "slot " << Slot;
        return S;
    }
};

TEST_F(GamePadTest, NothingConnectedWithoutAPad) {
    PlatPumpGamePads();
    TPlatGamePadState S;
    // A non-zero value planted beforehand, so the zero expected below proves that the failed read
    // overwrote the record.
    S.PacketNumber = 99;
    EXPECT_EQ(PlatGetGamePadState(0, S), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(S.PacketNumber, 0u) << "a failed read leaves no stale state behind";
    // Slots run from 0 to 3: slot 3 is valid but empty, while 4 is out of range and gets a
    // different error.
    EXPECT_EQ(PlatGetGamePadState(3, S), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(PlatGetGamePadState(4, S), ERROR_BAD_ARGUMENTS);
    // TearDown closes the pads again after this, so closing twice has to work.
    PlatCloseGamePads();
    EXPECT_EQ(PlatGetGamePadState(0, S), ERROR_DEVICE_NOT_CONNECTED) << "closed";
}

TEST_F(GamePadTest, StateReadsInXInputRangesAndBits) {
    TVirtualPad Pad;
    ASSERT_TRUE(Pad.Plugged());
    struct TCase {
        const char* Name;
        SDL_GameControllerAxis Axis;   // SDL_CONTROLLER_AXIS_INVALID: a button
        int16_t Value;
        SDL_GameControllerButton Button;
        int32_t Want;                  // the field that axis or button fills
    };
    // SDL's y axis grows downwards and XInput's upwards, so y is negated: -32768 would become
    // 32768, which does not fit 16 bits, and is held at 32767, while 32767 becomes -32767.
    // Triggers end up in 0..255: a raw -16384 is a quarter of the full range, about 8192 of 32767,
    // and reads as 64.
    const TCase Cases[] = {
        {"left stick right", SDL_CONTROLLER_AXIS_LEFTX, 20000, {}, 20000},
        {"left stick left, full", SDL_CONTROLLER_AXIS_LEFTX, -32768, {}, -32768},
        {"left stick up, full (SDL's y grows down)", SDL_CONTROLLER_AXIS_LEFTY, -32768, {}, 32767},
        {"left stick down, full", SDL_CONTROLLER_AXIS_LEFTY, 32767, {}, -32767},
        {"right stick up", SDL_CONTROLLER_AXIS_RIGHTY, -1000, {}, 1000},
        {"right stick right", SDL_CONTROLLER_AXIS_RIGHTX, 5, {}, 5},
        // A virtual pad's trigger is a full-range axis that SDL's mapping turns into 0..32767.
        {"left trigger full", SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, {}, 255},
        {"left trigger a quarter", SDL_CONTROLLER_AXIS_TRIGGERLEFT, -16384, {}, 64},
        {"right trigger released", SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768, {}, 0},
        {"left stick click", SDL_CONTROLLER_AXIS_INVALID, 0, SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
        {"A", SDL_CONTROLLER_AXIS_INVALID, 0, SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
        {"Y", SDL_CONTROLLER_AXIS_INVALID, 0, SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
        {"pad up", SDL_CONTROLLER_AXIS_INVALID, 0, SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
        {"right shoulder", SDL_CONTROLLER_AXIS_INVALID, 0, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
         XINPUT_GAMEPAD_RIGHT_SHOULDER},
        {"back", SDL_CONTROLLER_AXIS_INVALID, 0, SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
    };
    // Axes keep their value from one case to the next; that does no harm because a case compares
    // just the field its own axis fills.
    for (const TCase& C : Cases) {
        if (C.Axis != SDL_CONTROLLER_AXIS_INVALID) Pad.SetAxis(C.Axis, C.Value);
        if (C.Axis == SDL_CONTROLLER_AXIS_INVALID) Pad.SetButton(C.Button, true);
        PlatPumpGamePads();
        TPlatGamePad G = Read(0).Gamepad;
        int32_t Got = 0;
        switch (C.Axis) {
            case SDL_CONTROLLER_AXIS_LEFTX: Got = G.ThumbLX; break;
            case SDL_CONTROLLER_AXIS_LEFTY: Got = G.ThumbLY; break;
            case SDL_CONTROLLER_AXIS_RIGHTX: Got = G.ThumbRX; break;
            case SDL_CONTROLLER_AXIS_RIGHTY: Got = G.ThumbRY; break;
            case SDL_CONTROLLER_AXIS_TRIGGERLEFT: Got = G.LeftTrigger; break;
            case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: Got = G.RightTrigger; break;
            // The whole button word is compared, not one bit, so a stray extra button fails the
            // case too.
            default: Got = G.Buttons; break;
        }
        EXPECT_EQ(Got, C.Want) << C.Name;
        // Released here without a pump; the next case's pump publishes the release together with
        // its own change. Left held, the button would show up in the next button case's word.
        if (C.Axis == SDL_CONTROLLER_AXIS_INVALID) Pad.SetButton(C.Button, false);
    }
}

TEST_F(GamePadTest, PacketNumberMovesOnlyWhenTheStateChanges) {
    TVirtualPad Pad;
    ASSERT_TRUE(Pad.Plugged());
    PlatPumpGamePads();
    // The starting number is taken as found; the test relies only on whether later numbers equal
    // it or differ.
    uint32_t First = Read(0).PacketNumber;
    PlatPumpGamePads();
    EXPECT_EQ(Read(0).PacketNumber, First) << "nothing moved";
    Pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 3000);
    PlatPumpGamePads();
    uint32_t Moved = Read(0).PacketNumber;
    EXPECT_NE(Moved, First);
    Pad.SetButton(SDL_CONTROLLER_BUTTON_B, true);
    PlatPumpGamePads();
    EXPECT_NE(Read(0).PacketNumber, Moved);
}

TEST_F(GamePadTest, SlotZeroIsAlwaysTheFirstPadConnected) {
    // Held by pointer so that each pad can be pulled out midway by destroying it. The distinct
    // stick values, 1111 and 2222, tell which pad a slot is showing.
    auto First = std::make_unique<TVirtualPad>("First");
    auto Second = std::make_unique<TVirtualPad>("Second");
    First->SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 1111);
    Second->SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 2222);
    PlatPumpGamePads();
    EXPECT_EQ(Read(0).Gamepad.ThumbLX, 1111);
    EXPECT_EQ(Read(1).Gamepad.ThumbLX, 2222);
    Read(2, ERROR_DEVICE_NOT_CONNECTED);

    // Slots close up when a pad leaves: the second pad moves from 1 to 0, and slot 1 becomes
    // empty. The pad plugged in next is therefore added behind it, in slot 1.
    First.reset();
    PlatPumpGamePads();
    EXPECT_EQ(Read(0).Gamepad.ThumbLX, 2222) << "the second pad takes over slot 0";
    Read(1, ERROR_DEVICE_NOT_CONNECTED);

    TVirtualPad Third("Third");
    Third.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 3333);
    PlatPumpGamePads();
    EXPECT_EQ(Read(0).Gamepad.ThumbLX, 2222) << "a pad keeps its slot while connected";
    EXPECT_EQ(Read(1).Gamepad.ThumbLX, 3333);

    // Both removals, one by destruction and one by Unplug, are handled by a single pump.
    Second.reset();
    Third.Unplug();
    PlatPumpGamePads();
    Read(0, ERROR_DEVICE_NOT_CONNECTED);
    Read(1, ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(GamePadTest, UnpluggedPadReadsGoneBeforeItsEventIsPumped) {
    TVirtualPad Pad;
    PlatPumpGamePads();
    // Makes sure the pad was connected first; otherwise the "not connected" below would prove
    // nothing.
    Read(0);
    Pad.Unplug();
    // SDL has marked the pad detached; its removal event still waits in the queue.
    PlatEnableGamePads(true);   // publishes without pumping
    Read(0, ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(GamePadTest, DisabledPadsReadReleasedAndCentred) {
    TVirtualPad Pad;
    Pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -20000);
    Pad.SetButton(SDL_CONTROLLER_BUTTON_LEFTSTICK, true);
    PlatPumpGamePads();
    ASSERT_EQ(Read(0).Gamepad.ThumbLY, 20000);
    PlatEnableGamePads(false);
    TPlatGamePadState S = Read(0);   // still connected
    // Compares the whole pad with a default one, so the stick and the button must both be back at
    // rest although the virtual pad still holds them.
    EXPECT_TRUE(S.Gamepad == TPlatGamePad{});
    PlatEnableGamePads(true);
    PlatPumpGamePads();
    // The button was never let go, so it reappears once pads are enabled and pumped again.
    EXPECT_EQ(Read(0).Gamepad.Buttons, XINPUT_GAMEPAD_LEFT_THUMB);
}

// -- With the window's event pump ----------------------------------------------------------------

class WindowGamePadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        std::string Error;
        ASSERT_TRUE(PlatInitVideo(Error)) << Error;
        Window = PlatCreateWindow("Pads", {0, 0, 640, 480}, 640, 480, Error);
        ASSERT_NE(Window, nullptr) << Error;
        PlatStartWindowEvents();
        ASSERT_TRUE(PlatOpenGamePads());
        if (TVirtualPad::RealPadPresent()) GTEST_SKIP() << "a real game pad is plugged in";
        // Lets the loop take in what creating the window produced, then empties the queue, so that
        // a test starts without leftover messages.
        Pump([](auto&) { return true; });
        PlatClearMessages();
    }
    // GoogleTest calls this even after SetUp skipped or failed, so Window may still be null and
    // video may never have been started.
    void TearDown() override {
        PlatCloseGamePads();
        PlatDestroyWindow(Window);
        PlatQuitVideo();
        PlatClearMessages();
    }
    // Peeks and waits as the game's loop does until Done says so or 10 seconds pass.
    static std::vector<TPlatMsg> Pump(const std::function<bool(const std::vector<TPlatMsg>&)>& Done) {
        return ::PumpUntil(Done, 20);
    }
    // Puts a key press into SDL's own queue, addressed to the test window, so it has to travel
    // through the event pump like real input. Only the press is sent, no release.
    void PushKey(SDL_Scancode Scan, SDL_Keycode Sym) {
        SDL_Event E{};
        E.type = SDL_KEYDOWN;
        E.key.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(PlatNativeWindow(Window)));
        E.key.keysym = {Scan, Sym, 0, 0};
        SDL_PushEvent(&E);
    }
    // Letter virtual-key codes are the upper-case ASCII letters, so SDLK_w is looked for as 'W'.
    static bool HasKey(const std::vector<TPlatMsg>& Got, uintptr_t Vk) {
        for (const TPlatMsg& M : Got)
            if (M.Msg == WM_KEYDOWN && M.WParam == Vk) return true;
        return false;
    }
    // Returns the result code without checking it, because the pump's conditions poll it while the
    // pad may rightly be missing.
    static uint32_t Pad0(TPlatGamePadState& S) { return PlatGetGamePadState(0, S); }

    TPlatWindow* Window = nullptr;
};

// No test code pumps the pads here: plugging and unplugging must be noticed by the window's loop
// alone. Repeating it four times covers reopening slot 0 after a removal.
TEST_F(WindowGamePadTest, PlugAndUnplugWhileThePumpRunsKeepsTheKeyboard) {
    TPlatGamePadState S;
    for (int Round = 0; Round < 4; ++Round) {
        auto Pad = std::make_unique<TVirtualPad>();
        Pad->SetAxis(SDL_CONTROLLER_AXIS_LEFTX, int16_t(1000 + Round));
        Pad->SetButton(SDL_CONTROLLER_BUTTON_LEFTSTICK, true);
        PushKey(SDL_SCANCODE_W, SDLK_w);
        // Waits for the stick as well as the connection, as a pad may be seen before its axis
        // value arrives. The value is never 0 and differs per round (1002 in round 2), so a state
        // left from an earlier round cannot pass.
        auto Got = Pump([&](auto& G) { return HasKey(G, 'W') && Pad0(S) == ERROR_SUCCESS && S.Gamepad.ThumbLX != 0; });
        EXPECT_TRUE(HasKey(Got, 'W')) << "round " << Round << ": a key pressed with the pad plugged in";
        // Pump also returns when its time runs out, so the conditions are checked again; this read
        // refills S for the two checks below.
        ASSERT_EQ(Pad0(S), ERROR_SUCCESS) << "round " << Round << ": the plug event opened the pad";
        EXPECT_EQ(S.Gamepad.ThumbLX, 1000 + Round);
        EXPECT_EQ(S.Gamepad.Buttons, XINPUT_GAMEPAD_LEFT_THUMB);

        Pad.reset();   // pulled out while the window pumps
        PushKey(SDL_SCANCODE_S, SDLK_s);
        Got = Pump([&](auto& G) { return HasKey(G, 'S') && Pad0(S) == ERROR_DEVICE_NOT_CONNECTED; });
        EXPECT_TRUE(HasKey(Got, 'S')) << "round " << Round << ": the keyboard still arrives after the unplug";
        EXPECT_EQ(Pad0(S), ERROR_DEVICE_NOT_CONNECTED) << "round " << Round;
    }
}

TEST_F(WindowGamePadTest, WithoutAPadTheKeyboardAloneArrives) {
    PushKey(SDL_SCANCODE_A, SDLK_a);
    auto Got = Pump([&](auto& G) { return HasKey(G, 'A'); });
    EXPECT_TRUE(HasKey(Got, 'A'));
    TPlatGamePadState S;
    EXPECT_EQ(Pad0(S), ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace
