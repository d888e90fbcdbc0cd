// The arena's body requests crossing between the threads: the main thread asks for round resets and
// fight stamina and reads whether they wait while a second thread, standing in for the simulation
// thread, runs the timer queue that carries them out.
#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include "characters/body/QV_MotileBody.h"
#include "core/names/LM_ActionQueues.h"
#include "game/ui/arena/QV_ArenaRounds.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "support/LM_TwoThreads.h"

namespace {

TEST(ArenaRoundsThreads, RequestsQueuedWhileTheTimerQueueRunsAreEachCarriedOut) {
    std::array<TMotileDynamics, 4> Bodies;
    for (TMotileDynamics& B : Bodies) {
        B.Traits.StatStamina = 1;
        B.PCState |= PS_Initialised;
    }
    std::atomic<bool> Done{false};
    RunOnTwoThreads([&](int Who) {
        if (Who == 1) {
            while (!Done.load()) RunPersistentActions(SimTimerQueue());
            return;
        }
        for (int32_t I = 0; I < 400; ++I) {
            TMotileDynamics& B = Bodies[size_t(I) % Bodies.size()];
            if (I % 2) {
                TRoundReset R;
                R.Height = float(I % 3);
                QueueRoundReset(B, R);
            } else {
                QueueFightStamina(B, uint16_t(1000 + I));
            }
            (void)RoundResetPending();
            (void)FightStaminaPending(B);
        }
        // Everything asked for is done before the queue stops.
        while (RoundResetPending() || FightStaminaPending(Bodies[0]) || FightStaminaPending(Bodies[2])) {}
        Done = true;
    });
    EXPECT_FALSE(RoundResetPending());
    // The last requests won: body 3's reset (height 399 % 3 = 0), body 2's stamina (1000 + 398).
    EXPECT_FLOAT_EQ(Bodies[3].CharHgt, RoundFighterHeight(0));
    EXPECT_NEAR(Bodies[2].MaxStamina, 1398.0f / 65535, 1e-6f);
    EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 0);
}

}   // namespace
