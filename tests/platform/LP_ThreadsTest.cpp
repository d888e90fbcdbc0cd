// Platform threads: stack floor, start gate, priorities, affinity, join and the alertable sleep.
#include "platform/LP_Threads.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {


// What a thread sees of itself, filled in by the thread.
struct TSelfView {
    // A field the thread never fills shows up in the checks: a size of 0 is below the stack floor,
    // and -1 is no scheduling policy.
    size_t StackSize = 0;
    int Policy = -1;
    int Nice = 0;
    cpu_set_t Cpus{};
    // Atomic because a test looks at it while the thread may still be running. The other fields
    // are plain and are read only after a join.
    std::atomic<bool> Ran{false};
};

// Thread body that has the new thread question itself, so the tests see what the system really
// applied and not what was asked for. Param must point to a TSelfView that outlives the thread.
// Ran is set last, once the other fields have been written.
void ReadSelf(void* Param) {
    TSelfView& View = *static_cast<TSelfView*>(Param);
    pthread_attr_t Attr;
    // Fetches the attributes of the live thread, including its real stack size. If this fails,
    // StackSize stays 0 and the floor check fails.
    if (pthread_getattr_np(pthread_self(), &Attr) == 0) {
        pthread_attr_getstacksize(&Attr, &View.StackSize);
        pthread_attr_destroy(&Attr);
    }
    View.Policy = sched_getscheduler(0);
    // Linux keeps a nice value per thread, so the thread's own kernel id is passed instead of the
    // process id.
    View.Nice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    sched_getaffinity(0, sizeof(View.Cpus), &View.Cpus);
    View.Ran.store(true);
}

}  // namespace

TEST(PlatThreads, TinyStackRequestGetsTheFloor) {
    TWatchdog Dog("TinyStackRequestGetsTheFloor");
    TSelfView View;
    UPlatThread Thread = PlatCreateThread(&ReadSelf, &View, 1024, false);
    ASSERT_NE(Thread, nullptr) << "a 1-KB request must still create a thread";
    PlatJoinThread(*Thread);
    EXPECT_TRUE(View.Ran.load());
    EXPECT_GE(View.StackSize, PlatMinThreadStack);
}

TEST(PlatThreads, GatedThreadWaitsUntilOpened) {
    TWatchdog Dog("GatedThreadWaitsUntilOpened");
    TSelfView View;
    UPlatThread Thread = PlatCreateThread(&ReadSelf, &View, 0, true);
    ASSERT_NE(Thread, nullptr);
    // Gives a thread that ignored its gate the time to run and set Ran, so the next check has
    // something to catch.
    for (int I = 0; I < 1000; ++I) std::this_thread::yield();
    EXPECT_FALSE(View.Ran.load()) << "ran through a closed gate";
    EXPECT_TRUE(PlatIsThreadActive(*Thread)) << "a gated thread exists and counts as active";
    // The result tells whether this call opened the gate: true here, false for the repeat below.
    EXPECT_TRUE(PlatOpenThreadGate(*Thread));
    EXPECT_FALSE(PlatOpenThreadGate(*Thread)) << "second open reports the gate was already open";
    PlatJoinThread(*Thread);
    EXPECT_TRUE(View.Ran.load());
    EXPECT_FALSE(PlatIsThreadActive(*Thread));
    PlatJoinThread(*Thread);  // a second join returns at once
}

// There is no handle left to join, yet Ran is checked straight after reset(). Dropping the handle
// therefore has to open the gate and wait for the thread; otherwise the thread could also write to
// View after it left the stack.
TEST(PlatThreads, DroppingAGatedHandleLetsItRunAndEnd) {
    TWatchdog Dog("DroppingAGatedHandleLetsItRunAndEnd");
    TSelfView View;
    PlatCreateThread(&ReadSelf, &View, 0, true).reset();
    EXPECT_TRUE(View.Ran.load());
}

// Priorities set before the start (applied by the thread as it starts) and the level map.
struct TPriorityCase {
    const char* Name;
    int Priority;
    int WantPolicy;
    int WantNice;  // checked only for SCHED_OTHER
};

// Each case gets its own gated thread and goes through the same steps: set the priority, open the
// gate, join, compare. BelowNormal, for example, must end as SCHED_OTHER with nice 5, while -40
// must end as SCHED_IDLE just like the Idle level.
TEST(PlatThreads, PrioritiesMapToIdleOrNice) {
    TWatchdog Dog("PrioritiesMapToIdleOrNice");
    // Only lowering cases: raising needs a right an ordinary user lacks.
    const TPriorityCase Cases[] = {
        {"Idle", THREAD_PRIORITY_IDLE, SCHED_IDLE, 0},
        {"BelowIdleIsClamped", -40, SCHED_IDLE, 0},
        {"Lowest", THREAD_PRIORITY_LOWEST, SCHED_OTHER, 10},
        {"BelowNormal", THREAD_PRIORITY_BELOW_NORMAL, SCHED_OTHER, 5},
        {"Normal", THREAD_PRIORITY_NORMAL, SCHED_OTHER, 0},
    };
    for (const TPriorityCase& C : Cases) {
        TSelfView View;
        UPlatThread Thread = PlatCreateThread(&ReadSelf, &View, 0, true);
        ASSERT_NE(Thread, nullptr) << C.Name;
        PlatSetThreadPriority(*Thread, C.Priority);
        PlatOpenThreadGate(*Thread);
        PlatJoinThread(*Thread);
        EXPECT_EQ(View.Policy, C.WantPolicy) << C.Name;
        // The nice value has no effect under SCHED_IDLE, so only the policy is compared there.
        if (C.WantPolicy == SCHED_OTHER) {
            EXPECT_EQ(View.Nice, C.WantNice) << C.Name;
        }
    }
}

// A thread that waits until told, then reads itself: shows changes made while it runs.
struct TRunningView : TSelfView {
    // Holds the thread back until the test has made its changes.
    TPlatAlertableSleep Go;
};

void WaitThenReadSelf(void* Param) {
    auto& View = *static_cast<TRunningView*>(Param);
    View.Go.Sleep();
    ReadSelf(&View);
}

TEST(PlatThreads, PriorityAndAffinityApplyToARunningThread) {
    TWatchdog Dog("PriorityAndAffinityApplyToARunningThread");
    cpu_set_t Allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(Allowed), &Allowed), 0);
    int FirstCpu = -1;
    // Picks the lowest CPU this process may use, as CPU 0 may be excluded. The search stops at 64
    // because the affinity mask has 64 bits. With CPUs 2 and 3 allowed, FirstCpu is 2 and the mask
    // below is 4.
    for (int Cpu = 0; Cpu < 64 && FirstCpu < 0; ++Cpu)
        if (CPU_ISSET(Cpu, &Allowed)) FirstCpu = Cpu;
    ASSERT_GE(FirstCpu, 0);

    TRunningView View;
    UPlatThread Thread = PlatCreateThread(&WaitThenReadSelf, &View, 0, false);
    ASSERT_NE(Thread, nullptr);
    // The thread cannot read itself before the Alert below, so both changes are in place by the
    // time it looks.
    PlatSetThreadPriority(*Thread, THREAD_PRIORITY_IDLE);
    EXPECT_TRUE(PlatSetThreadAffinity(*Thread, uint64_t(1) << FirstCpu));
    // The refused mask must also leave the earlier one in force: the thread still has to report
    // exactly one CPU at the end.
    EXPECT_FALSE(PlatSetThreadAffinity(*Thread, 0)) << "an empty mask names no CPU";
    View.Go.Alert();
    PlatJoinThread(*Thread);
    EXPECT_EQ(View.Policy, SCHED_IDLE);
    EXPECT_EQ(CPU_COUNT(&View.Cpus), 1);
    EXPECT_TRUE(CPU_ISSET(FirstCpu, &View.Cpus));
}

// The thread needs its own handle, which exists only after PlatCreateThread has returned. It
// therefore sleeps on Go until the test has stored the handle's address in Self.
TEST(PlatThreads, IsCurrentThreadOnlyOnTheThreadItself) {
    TWatchdog Dog("IsCurrentThreadOnlyOnTheThreadItself");
    struct TProbe {
        UPlatThread* Self = nullptr;
        TPlatAlertableSleep Go;
        bool SeenInside = false;
    } Probe;
    UPlatThread Thread = PlatCreateThread(
        [](void* P) {
            auto& Pr = *static_cast<TProbe*>(P);
            Pr.Go.Sleep();
            Pr.SeenInside = PlatIsCurrentThread(**Pr.Self);
            PlatJoinThread(**Pr.Self);  // joining oneself must return, not hang
        },
        &Probe, 0, false);
    ASSERT_NE(Thread, nullptr);
    // Must come before the Alert, since the thread follows this pointer as soon as it wakes.
    Probe.Self = &Thread;
    EXPECT_FALSE(PlatIsCurrentThread(*Thread));
    Probe.Go.Alert();
    PlatJoinThread(*Thread);
    EXPECT_TRUE(Probe.SeenInside);
}

// -- Alertable sleep ----------------------------------------------------------------------------

TEST(PlatAlertableSleep, AlertBeforeSleepIsKept) {
    TWatchdog Dog("AlertBeforeSleepIsKept");
    TPlatAlertableSleep Sleep;
    Sleep.Alert();
    Sleep.Sleep();  // returns at once: the alert was kept
    Sleep.Alert();
    // Drops the alert given just above, so the Sleep in the new thread has to block.
    Sleep.Reset();
    std::atomic<bool> Woken{false};
    std::thread Sleeper([&] {
        Sleep.Sleep();
        Woken.store(true);
    });
    for (int I = 0; I < 1000; ++I) std::this_thread::yield();
    EXPECT_FALSE(Woken.load()) << "Reset must drop the kept alert";
    // Frees the sleeper; without this the join would never return.
    Sleep.Alert();
    Sleeper.join();
    EXPECT_TRUE(Woken.load());
}

TEST(PlatAlertableSleep, PingPongLosesNoWakeUp) {
    TWatchdog Dog("PingPongLosesNoWakeUp");
    // Two threads hand a turn back and forth; a lost alert would hang one of them.
    TPlatAlertableSleep ToB, ToA;
    constexpr int Rounds = 20000;
    // Needs no lock: only B changes it, and the test reads it after the join.
    int Count = 0;
    std::thread B([&] {
        for (int I = 0; I < Rounds; ++I) {
            ToB.Sleep();
            ++Count;
            ToA.Alert();
        }
    });
    for (int I = 0; I < Rounds; ++I) {
        // May arrive before B has reached its Sleep. The alert is kept, so B then passes straight
        // through and the turn is not lost.
        ToB.Alert();
        ToA.Sleep();
    }
    B.join();
    EXPECT_EQ(Count, Rounds);
}
