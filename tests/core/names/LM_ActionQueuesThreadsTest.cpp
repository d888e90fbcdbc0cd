// A locked action queue filled by one thread while another runs it, and by the running thread too: every action queued runs on
// the running thread exactly as often as it asks, nothing is lost and nothing runs after it ends.
#include "core/names/LM_ActionQueues.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "support/LM_CatchSink.h"
#include "support/LM_TwoThreads.h"
#include "support/TestSupport.h"

namespace {

constexpr int PerProducer = 3000;

// Plain fields: the producer writes Wanted and RunsOn before queueing, only the running thread
// touches Runs and WrongThread; the queue's lock is all that orders them.
struct TAction {
    int Wanted = 0;
    int Runs = 0;
    std::thread::id RunsOn;
    bool WrongThread = false;
};

bool Step(void* Data) {
    auto* A = static_cast<TAction*>(Data);
    if (A->RunsOn != std::this_thread::get_id()) A->WrongThread = true;
    return ++A->Runs < A->Wanted;
}

class ActionQueueThreads : public TCatchSinkTest {};

TEST_F(ActionQueueThreads, AnotherThreadFillsALockedQueueWhileItRuns) {
    TWatchdog Watchdog("AnotherThreadFillsALockedQueueWhileItRuns");
    TPersistentActionQueue Queue(true);
    static std::array<std::array<TAction, PerProducer>, 2> Actions;
    std::atomic<bool> Producing{true};
    const std::thread::id Runner = std::this_thread::get_id();
    auto Produce = [&](int Who) {
        for (int I = 0; I < PerProducer; ++I) {
            // Stay well below the ring's 127 places: a full queue drops actions by design.
            while (PersistentActionCount(Queue) > 100) {
                if (Who == 0) RunPersistentActions(Queue);
                else std::this_thread::yield();
            }
            TAction& A = Actions[size_t(Who)][size_t(I)];
            A = {};
            A.Wanted = 1 + I % 4;
            A.RunsOn = Runner;
            QueuePersistentAction(Queue, Step, &A);
            // The running thread queues between runs, as an action's owner on that thread does.
            if (Who == 0) RunPersistentActions(Queue);
        }
    };
    RunOnTwoThreads([&](int Who) {
        Produce(Who);
        if (Who == 1) {
            Producing = false;
            return;
        }
        while (Producing.load() || PersistentActionCount(Queue) > 0) RunPersistentActions(Queue);
    });
    int Wrong = 0, WrongThread = 0;
    for (const auto& Of : Actions)
        for (const TAction& A : Of) {
            Wrong += A.Runs != A.Wanted;
            WrongThread += A.WrongThread;
        }
    EXPECT_EQ(Wrong, 0);
    EXPECT_EQ(WrongThread, 0);
    EXPECT_EQ(PersistentActionCount(Queue), 0);
    EXPECT_TRUE(CaughtErrors().empty());
}

}  // namespace
