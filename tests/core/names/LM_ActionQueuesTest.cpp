#include "core/names/LM_ActionQueues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LM_CatchSink.h"
#include "core/base/LM_MessageSink.h"

namespace {

class PersistentQueueTest : public TCatchSinkTest {
protected:
    // Each action logs its id and keeps running while its budget lasts.
    struct TAction {
        int Id;
        int RunsLeft;
        std::vector<int>* Log;
    };
    static bool Step(void* Data) {
        auto* A = static_cast<TAction*>(Data);
        A->Log->push_back(A->Id);
        return --A->RunsLeft > 0;
    }
    std::vector<int> RunOnce(TPersistentActionQueue& Q) {
        Log.clear();
        RunPersistentActions(Q);
        return Log;
    }

    std::vector<int> Log;
};

TEST_F(PersistentQueueTest, HoldsOneHundredTwentySevenAndRefusesTheNextWithAMessage) {
    TPersistentActionQueue Q(true);
    std::vector<TAction> Actions(128);
    for (int I = 0; I < 128; ++I) Actions[I] = {I, 1000, &Log};
    for (int I = 0; I < 127; ++I) QueuePersistentAction(Q, Step, &Actions[I]);
    EXPECT_TRUE(CaughtEntries().empty());
    QueuePersistentAction(Q, Step, &Actions[127]);
    ASSERT_EQ(CaughtEntries().size(), 1u);
    EXPECT_EQ(CaughtEntries()[0], "4|Queue Overflow|Persistent action queue is full.");
    EXPECT_EQ(PersistentActionCount(Q), 127);
    const std::vector<int> Ran = RunOnce(Q);
    ASSERT_EQ(Ran.size(), 127u);
    for (int I = 0; I < 127; ++I) EXPECT_EQ(Ran[I], I);
}

TEST_F(PersistentQueueTest, ActionFinishingOnItsThirdCallRunsExactlyThreeTimes) {
    TPersistentActionQueue Q;
    TAction A{7, 3, &Log};
    QueuePersistentAction(Q, Step, &A);
    for (int Run = 0; Run < 5; ++Run) RunPersistentActions(Q);
    EXPECT_EQ(Log, (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(PersistentActionCount(Q), 0);
}

TEST_F(PersistentQueueTest, RemovalKeepsOrderWhenTheRingHasWrapped) {
    TPersistentActionQueue Q;
    // Move Head near the end of the ring so that the next actions wrap past slot 127.
    std::vector<TAction> Fillers(120);
    for (int I = 0; I < 120; ++I) {
        Fillers[I] = {-1, 1, &Log};
        QueuePersistentAction(Q, Step, &Fillers[I]);
    }
    RunOnce(Q);
    ASSERT_EQ(Q.Head, 120);
    // Ten actions in slots 120..127 and 0..1; ids 2, 5 and 9 finish on this run.
    std::vector<TAction> Actions(10);
    for (int I = 0; I < 10; ++I) {
        Actions[I] = {I, (I == 2 || I == 5 || I == 9) ? 1 : 100, &Log};
        QueuePersistentAction(Q, Step, &Actions[I]);
    }
    EXPECT_EQ(RunOnce(Q), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(RunOnce(Q), (std::vector<int>{0, 1, 3, 4, 6, 7, 8}));

    RemovePersistentActions(Q, &Actions[7]);
    RemovePersistentActions(Q, &Actions[0]);
    RemovePersistentActions(Q, &Fillers[0]);   // not queued: nothing changes
    EXPECT_EQ(PersistentActionCount(Q), 5);
    EXPECT_EQ(RunOnce(Q), (std::vector<int>{1, 3, 4, 6, 8}));
    // The freed slots are usable again: the ring takes 122 more.
    std::vector<TAction> More(122);
    for (int I = 0; I < 122; ++I) {
        More[I] = {100 + I, 1, &Log};
        QueuePersistentAction(Q, Step, &More[I]);
    }
    EXPECT_TRUE(CaughtEntries().empty());
    EXPECT_EQ(PersistentActionCount(Q), 127);
}

TEST_F(PersistentQueueTest, RemovesEveryActionWithTheSameData) {
    TPersistentActionQueue Q;
    TAction Shared{1, 100, &Log}, Other{2, 100, &Log};
    QueuePersistentAction(Q, Step, &Shared);
    QueuePersistentAction(Q, Step, &Other);
    QueuePersistentAction(Q, Step, &Shared);
    RemovePersistentActions(Q, &Shared);
    EXPECT_EQ(RunOnce(Q), (std::vector<int>{2}));
}

// An action that destroys an object removes that object's actions from inside the run, and an
// action may queue a follow-up while the lock is held.
struct TReentrant {
    TPersistentActionQueue* Q;
    std::vector<int>* Log;
    void* RemoveData = nullptr;
    TPersistentProc FollowUp = nullptr;
    void* FollowUpData = nullptr;
};

bool ReentrantStep(void* Data) {
    auto* R = static_cast<TReentrant*>(Data);
    R->Log->push_back(0);
    if (R->RemoveData) RemovePersistentActions(*R->Q, R->RemoveData);
    if (R->FollowUp) QueuePersistentAction(*R->Q, R->FollowUp, R->FollowUpData);
    return false;
}

TEST_F(PersistentQueueTest, ActionMayRemoveOthersAndQueueFollowUpsDuringARun) {
    TPersistentActionQueue Q(true);
    TAction Before{1, 100, &Log}, Doomed{2, 100, &Log}, After{3, 100, &Log}, Next{4, 100, &Log};
    TReentrant R{&Q, &Log, &Doomed, Step, &Next};
    QueuePersistentAction(Q, Step, &Before);
    QueuePersistentAction(Q, Step, &Doomed);
    QueuePersistentAction(Q, ReentrantStep, &R);
    QueuePersistentAction(Q, Step, &Doomed);
    QueuePersistentAction(Q, Step, &After);
    // Doomed's first entry already ran; its second entry is removed before its turn. Next is
    // queued during the run and waits for the next one.
    EXPECT_EQ(RunOnce(Q), (std::vector<int>{1, 2, 0, 3}));
    EXPECT_EQ(RunOnce(Q), (std::vector<int>{1, 3, 4}));
}

bool RefillFullQueue(void* Data) {
    QueuePersistentAction(*static_cast<TPersistentActionQueue*>(Data), RefillFullQueue, Data);
    return true;
}

// A sink that hands messages to the main thread through the same (full) queue must not recurse.
TPersistentActionQueue* SinkQueue = nullptr;
int SinkCalls = 0;
void QueueingSink(uint32_t, const std::string&, const std::string&) {
    ++SinkCalls;
    QueuePersistentAction(*SinkQueue, RefillFullQueue, SinkQueue);
}

TEST_F(PersistentQueueTest, OverflowReportThatQueuesAgainDoesNotRecurse) {
    TPersistentActionQueue Q(true);
    for (int I = 0; I < 127; ++I) QueuePersistentAction(Q, RefillFullQueue, &Q);
    SinkQueue = &Q;
    SinkCalls = 0;
    MessageSink = QueueingSink;
    QueuePersistentAction(Q, RefillFullQueue, &Q);
    EXPECT_EQ(SinkCalls, 1);
    EXPECT_EQ(PersistentActionCount(Q), 127);
}

}  // namespace
