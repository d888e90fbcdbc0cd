// The simulation's timer queue shared by two threads: levers start their return timers on the
// simulation thread, whose passes count them down, while the main thread frees levers whose timers
// are running and queues and takes out timers of its own. A freed lever's timer must be gone from
// the queue before the lever's memory is (run under ThreadSanitizer and AddressSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"

namespace {

const auto* const TimersEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

bool WaitFor(const std::function<bool()>& Done) {
    for (int I = 0; I < 4000 && !Done(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Done();
}

TEST(SimTimersThreadsTest, LeversFreedByTheMainThreadTakeTheirRunningTimersWithThem) {
    TPlatSimClock Clock;
    TScene Scene;
    TSimThread Thread(Clock);
    Thread.AddSceneSimulation(Scene);
    ASSERT_TRUE(Thread.Start());
    struct TOwn {
        std::atomic<int> Runs{0};
    };
    for (int Round = 0; Round < 40; ++Round) {
        SCOPED_TRACE(Round);
        auto Lever = std::make_unique<TRBRotator>();
        TRBRotator* L = Lever.get();
        // The controls throw it on the simulation thread: its timer starts there.
        Thread.QueueRequest([L] {
            L->StartTimer(60000);
            return false;
        });
        // And a timer of the main thread's own beside it.
        auto Own = std::make_unique<TOwn>();
        QueuePersistentAction(SimTimerQueue(), [](void* P) { return ++static_cast<TOwn*>(P)->Runs < 1000000; }, Own.get());
        ASSERT_TRUE(WaitFor([] { return PersistentActionCount(SimTimerQueue()) == 2; }));
        // A few passes run both.
        const int64_t Passes = Thread.Passes.load();
        ASSERT_TRUE(WaitFor([&] { return Thread.Passes.load() > Passes + 2; }));
        EXPECT_GT(Own->Runs.load(), 0);
        // Freed while the thread keeps running the queue.
        Lever.reset();
        EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 1) << "the lever's timer outlived it";
        RemovePersistentActions(SimTimerQueue(), Own.get());
        Own.reset();
        EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 0);
    }
    Thread.Stop();
    Scene.SceneFlags.fetch_or(SF_WaitingToBeFreed);
    Thread.LetGoOfAll();
}

}  // namespace
