// The event lists from several threads at once: one thread runs a list while another joins and
// leaves it, and two threads run one list together. Each run calls the entries of the list as it
// was when the run began, in priority order, on the running thread.
#include "core/names/LM_Events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/LM_TwoThreads.h"
#include "support/TestSupport.h"

namespace {

constexpr int Runs = 4000;

// What a run hands its callbacks: the running thread and the priorities called, in order.
struct TRun {
    explicit TRun(std::thread::id On) : Thread(On) {}
    std::thread::id Thread;
    std::vector<int32_t> Called;
    int WrongThread = 0;
};

struct TEntry {
    int32_t Prio;
    std::atomic<int> Calls{0};
};

void Note(void* Obj, void* Params) {
    auto* E = static_cast<TEntry*>(Obj);
    auto* R = static_cast<TRun*>(Params);
    if (R->Thread != std::this_thread::get_id()) ++R->WrongThread;
    R->Called.push_back(E->Prio);
    E->Calls.fetch_add(1, std::memory_order_relaxed);
}

TEST(EventHandlerThreads, OneThreadRunsTheListWhileAnotherJoinsAndLeaves) {
    TWatchdog Watchdog("OneThreadRunsTheListWhileAnotherJoinsAndLeaves");
    TEventHandler List;
    TEntry Early{0}, Visitor{10}, Late{20};
    List.Add({Note, &Late}, Late.Prio);
    List.Add({Note, &Early}, Early.Prio);
    std::atomic<bool> Stop{false};
    int OutOfOrder = 0, WrongThread = 0, Miscounted = 0;
    RunOnTwoThreads([&](int Who) {
        if (Who == 1) {
            while (!Stop.load()) {
                List.Add({Note, &Visitor}, Visitor.Prio);
                if (List.Events() != 3) ++Miscounted;   // the two that stay and itself
                List.Remove({Note, &Visitor});
            }
            return;
        }
        for (int I = 0; I < Runs; ++I) {
            TRun Run(std::this_thread::get_id());
            List.Execute(&Run);
            WrongThread += Run.WrongThread;
            if (Run.Called != std::vector<int32_t>{0, 20} && Run.Called != std::vector<int32_t>{0, 10, 20}) ++OutOfOrder;
        }
        Stop = true;
    });
    EXPECT_EQ(OutOfOrder, 0);
    EXPECT_EQ(WrongThread, 0);
    EXPECT_EQ(Miscounted, 0);
    EXPECT_EQ(Early.Calls.load(), Runs);
    EXPECT_EQ(Late.Calls.load(), Runs);
    const std::vector<TEventCallback> Left = List.Entries();
    ASSERT_EQ(Left.size(), 2u);
    EXPECT_EQ(Left[0].Proc.Obj, &Early);
    EXPECT_EQ(Left[1].Proc.Obj, &Late);
}

TEST(EventHandlerThreads, TwoThreadsRunOneListAtOnce) {
    TWatchdog Watchdog("TwoThreadsRunOneListAtOnce");
    TEventHandler List;
    TEntry A{-5}, B{5};
    List.Add({Note, &B}, B.Prio);
    List.Add({Note, &A}, A.Prio);
    std::atomic<int> Bad{0};
    RunOnTwoThreads([&](int) {
        for (int I = 0; I < Runs; ++I) {
            TRun Run(std::this_thread::get_id());
            List.Execute(&Run);
            if (Run.WrongThread != 0 || Run.Called != std::vector<int32_t>{-5, 5}) Bad.fetch_add(1);
        }
    });
    EXPECT_EQ(Bad.load(), 0);
    EXPECT_EQ(A.Calls.load(), 2 * Runs);
    EXPECT_EQ(B.Calls.load(), 2 * Runs);
}

}  // namespace
