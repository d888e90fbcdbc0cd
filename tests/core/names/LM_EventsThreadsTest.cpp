// The event lists from several threads at once: one thread runs a list while another joins and
// leaves it, and two threads run one list together. Each run calls the entries of the list as it
// was when the run began, in priority order, on the running thread. Once Remove returns, no run
// is inside the removed entry any more: its object may be freed.
#include "core/names/LM_Events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

// An entry's object, freed by the thread that removes the entry.
struct TListener {
    std::atomic<bool> Alive{true};
    std::atomic<int> Calls{0};
    int32_t Value = 7;   // plain memory: a call after the free reads freed memory
};

struct TInside {
    std::atomic<bool> Entered{false};
    std::atomic<int> SawDead{0};
};

// Reads its object at the start and again a moment later: a Remove that returns in between lets
// the object go while the call still uses it.
void SlowListen(void* Obj, void* Params) {
    auto* L = static_cast<TListener*>(Obj);
    auto* In = static_cast<TInside*>(Params);
    int32_t Sum = L->Value;
    In->Entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!L->Alive.load()) In->SawDead.fetch_add(1);
    Sum += L->Value;
    L->Calls.fetch_add(Sum == 14 ? 1 : 0);
}

TEST(EventHandlerThreads, RemoveWaitsForACallOfTheEntryOnAnotherThread) {
    TWatchdog Watchdog("RemoveWaitsForACallOfTheEntryOnAnotherThread");
    constexpr int Rounds = 20;
    int DeadSeen = 0;
    for (int R = 0; R < Rounds; ++R) {
        TEventHandler List;
        auto Listener = std::make_unique<TListener>();
        List.Add({SlowListen, Listener.get()}, 0);
        TInside Inside;
        RunOnTwoThreads([&](int Who) {
            if (Who == 0) {
                List.Execute(&Inside);
                return;
            }
            while (!Inside.Entered.load()) std::this_thread::yield();
            List.Remove({SlowListen, Listener.get()});
            // The owner lets its object go as soon as it has left the list.
            Listener->Alive = false;
            Listener->Value = 0;
            Listener.reset();
        });
        DeadSeen += Inside.SawDead.load();
    }
    EXPECT_EQ(DeadSeen, 0) << "a removed entry's call went on after Remove returned";
}

// Many short runs while another thread keeps joining, leaving and freeing: under ThreadSanitizer
// and AddressSanitizer a call that outlives its Remove is a race or a use after free.
TEST(EventHandlerThreads, EntriesFreedRightAfterRemoveAreNeverCalledAgain) {
    TWatchdog Watchdog("EntriesFreedRightAfterRemoveAreNeverCalledAgain");
    TEventHandler List;
    std::atomic<bool> Stop{false};
    std::atomic<int> Wrong{0};
    auto Check = [](void* Obj, void* Params) {
        auto* L = static_cast<TListener*>(Obj);
        if (L->Value != 7) static_cast<std::atomic<int>*>(Params)->fetch_add(1);
        L->Calls.fetch_add(1, std::memory_order_relaxed);
    };
    RunOnTwoThreads([&](int Who) {
        if (Who == 1) {
            for (int I = 0; I < Runs; ++I) {
                auto Listener = std::make_unique<TListener>();
                List.Add({Check, Listener.get()}, I % 3);
                std::this_thread::yield();
                List.Remove({Check, Listener.get()});
                Listener->Value = 0;
            }
            Stop = true;
            return;
        }
        while (!Stop.load()) List.Execute(&Wrong);
    });
    EXPECT_EQ(Wrong.load(), 0);
    EXPECT_EQ(List.Events(), 0);
}

// The same for hook lists of plain functions returning a result, run on two threads.
std::atomic<int> HookCalls{0};
bool CountingHook(int Step) {
    HookCalls.fetch_add(Step);
    return true;
}
bool RefusingHook(int) { return false; }

TEST(EventHandlerThreads, AHookListCombinesResultsOnEachThreadWhileAnotherJoinsAndLeaves) {
    TWatchdog Watchdog("AHookListCombinesResultsOnEachThreadWhileAnotherJoinsAndLeaves");
    THookList<bool(int)> Hooks;
    Hooks.Add(CountingHook, 0);
    std::atomic<bool> Stop{false};
    int Refused = 0, Accepted = 0;
    RunOnTwoThreads([&](int Who) {
        if (Who == 1) {
            while (!Stop.load()) {
                Hooks.Add(RefusingHook, 5);
                Hooks.Remove(RefusingHook);
            }
            return;
        }
        for (int I = 0; I < Runs; ++I) (Hooks.Execute(1) ? Accepted : Refused)++;
        Stop = true;
    });
    EXPECT_EQ(Refused + Accepted, Runs);
    EXPECT_EQ(HookCalls.load(), Runs) << "the entry that stays ran once in every run";
    EXPECT_EQ(Hooks.Functions(), std::vector<bool (*)(int)>{CountingHook});
}

}  // namespace
