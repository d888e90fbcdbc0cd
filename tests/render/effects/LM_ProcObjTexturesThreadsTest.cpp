// The procedural texture queue under several producer threads: producers wait while the queue is
// full instead of overwriting pending jobs, the main thread (the one that drains) never waits, and
// closing the queue releases producers that wait. Runs under ThreadSanitizer too.
#include "render/effects/LM_ProcObjTextures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

OwnedCharTexJob Job(uint32_t Seed) {
    auto J = std::make_unique<TCharTexQueueItem>();
    J->RndSeed = Seed;
    return J;
}

class ProcTexQueueThreads : public ::testing::Test {
protected:
    void SetUp() override {
        CharTexQueue().Open();
        CharTexQueue().TakeAll();
    }
    void TearDown() override {
        CharTexQueue().Open();
        CharTexQueue().TakeAll();
    }
};

TEST_F(ProcTexQueueThreads, ProducersWaitWhenFullAndEveryJobComesThrough) {
    constexpr uint32_t Producers = 6, PerProducer = 150;   // 900 jobs through a queue of 127
    const int64_t WaitsBefore = CharTexQueue().Waits();
    std::atomic<uint32_t> Refused{0};
    std::vector<std::thread> Threads;
    for (uint32_t P = 0; P < Producers; ++P)
        Threads.emplace_back([P, &Refused] {
            for (uint32_t I = 0; I < PerProducer; ++I)
                if (!QueueCharTexItem(Job(P * 1000 + I))) Refused.fetch_add(1);
        });

    // The main thread drains, as the pre-frame hook does, but only once the queue is full, so the
    // producers must wait for room.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CharTexQueue().Pending() < CharTexQueueSize && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::yield();
    std::map<uint32_t, std::vector<uint32_t>> Got;   // per producer, in the order taken
    uint32_t Count = 0;
    int32_t MostPending = 0;
    while (Count < Producers * PerProducer && std::chrono::steady_clock::now() < Deadline) {
        MostPending = std::max(MostPending, CharTexQueue().Pending());
        for (OwnedCharTexJob& J : CharTexQueue().TakeAll()) {
            ASSERT_TRUE(J);
            Got[J->RndSeed / 1000].push_back(J->RndSeed % 1000);
            ++Count;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (std::thread& T : Threads) T.join();

    EXPECT_EQ(Count, Producers * PerProducer);
    EXPECT_EQ(Refused.load(), 0u);
    EXPECT_LE(MostPending, CharTexQueueSize);
    EXPECT_GT(CharTexQueue().Waits(), WaitsBefore);   // the full queue made producers wait
    // Each producer's jobs, every one of them, in the order it queued them.
    ASSERT_EQ(Got.size(), size_t(Producers));
    for (const auto& [P, Seeds] : Got) {
        ASSERT_EQ(Seeds.size(), size_t(PerProducer)) << "producer " << P;
        for (uint32_t I = 0; I < PerProducer; ++I) EXPECT_EQ(Seeds[I], I) << "producer " << P;
    }
    EXPECT_EQ(CharTexQueue().Pending(), 0);
}

TEST_F(ProcTexQueueThreads, TheMainThreadNeverWaitsForItself) {
    // Nothing drains while the main thread queues: were it to wait for room it would wait forever.
    constexpr uint32_t Jobs = 300;
    for (uint32_t I = 0; I < Jobs; ++I) ASSERT_TRUE(QueueCharTexItem(Job(I)));
    EXPECT_EQ(CharTexQueue().Pending(), int32_t(Jobs));
    const std::vector<OwnedCharTexJob> Taken = CharTexQueue().TakeAll();
    ASSERT_EQ(Taken.size(), size_t(Jobs));
    for (uint32_t I = 0; I < Jobs; ++I) EXPECT_EQ(Taken[I]->RndSeed, I);
}

TEST_F(ProcTexQueueThreads, ClosingReleasesWaitingProducers) {
    for (int32_t I = 0; I < CharTexQueueSize; ++I) ASSERT_TRUE(QueueCharTexItem(Job(uint32_t(I))));
    const int64_t WaitsBefore = CharTexQueue().Waits();
    std::atomic<int> Result{-1};
    std::thread Producer([&Result] { Result = QueueCharTexItem(Job(999)) ? 1 : 0; });
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CharTexQueue().Waits() == WaitsBefore && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::yield();
    EXPECT_EQ(Result.load(), -1);   // still waiting for room
    CharTexQueue().Close();
    Producer.join();
    EXPECT_EQ(Result.load(), 0);    // released, its job refused and freed
    EXPECT_EQ(CharTexQueue().Pending(), 0);
    EXPECT_FALSE(QueueCharTexItem(Job(1000)));   // closed until opened again
    CharTexQueue().Open();
    EXPECT_TRUE(QueueCharTexItem(Job(1001)));
}

TEST_F(ProcTexQueueThreads, NoJobIsNothingQueued) {
    EXPECT_FALSE(QueueCharTexItem(nullptr));
    EXPECT_EQ(CharTexQueue().Pending(), 0);
}

}  // namespace
