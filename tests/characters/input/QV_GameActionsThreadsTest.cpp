// The pad read on the simulation thread while the main thread pumps it: the simulation thread's
// passes poll the player's pad as the main thread moves the stick, plugs and unplugs it, and reads
// the movement record back.
#include "characters/input/QV_GameActions.h"

#include "core/window/LM_GamePad.h"
#include "physics/simulation/LM_Dynamics_Sim.h"

#include "support/LM_VirtualPad.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Pumps the pads as the main loop does until the simulation thread's record satisfies Done, or
// five seconds pass.
bool PumpUntil(const std::function<bool(const TPadMovement&)>& Done) {
    auto End = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < End) {
        PlatPumpGamePads();
        if (Done(GameActionsState().PlayerActions.Movement())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(GameActionsThreadsTest, SimulationThreadPollsWhileTheMainThreadPumpsAndPlugs) {
    SetGamePadLibrary(nullptr);
    InitXInput();
    ASSERT_TRUE(GamePadAvailable);
    if (TVirtualPad::RealPadPresent()) GTEST_SKIP() << "a real game pad is plugged in";
    TPlatSimClock Clock;
    {
        TSimThread Thread(Clock);
        Thread.OnPreSimStep = PollPlayerActions;
        ASSERT_TRUE(Thread.Start());
        for (int Round = 0; Round < 4; ++Round) {
            auto Pad = std::make_unique<TVirtualPad>();
            ASSERT_TRUE(Pad->Plugged());
            // Sweep the stick from right to left while the thread polls; it must end where the stick does.
            for (int Step = 0; Step <= 8; ++Step) {
                Pad->SetAxis(SDL_CONTROLLER_AXIS_LEFTX, int16_t(32767 - Step * 8191));
                PlatPumpGamePads();
            }
            EXPECT_TRUE(PumpUntil([](const TPadMovement& M) { return M.PadConnected && M.Move[0] < -0.99f; }))
                << "round " << Round << ": the stick's last position reaches the record";
            Pad->SetButton(SDL_CONTROLLER_BUTTON_LEFTSTICK, true);
            EXPECT_TRUE(PumpUntil([](const TPadMovement& M) { return M.Sprint; }))
                << "round " << Round << ": the held click sprints";
            Pad.reset();
            EXPECT_TRUE(PumpUntil([](const TPadMovement& M) { return !M.PadConnected && !M.Sprint && M.Move == TA2f{0, 0}; }))
                << "round " << Round << ": unplugged, the character stops";
        }
        Thread.Stop();
    }
    FinaliseXInput();
}

}  // namespace
