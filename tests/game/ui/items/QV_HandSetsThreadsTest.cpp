// Hands equipped and hand sets switched while the simulation thread runs its passes on its own: the
// requests and the follow-ups on the main thread, which reads the character record all the while as
// the item windows do (the jobs on the simulation thread never touch it), and refreshes the hands
// from the record (reading the hands under the node lock), and validates the scene every frame as the
// game's frame does (a hand giving an item back moves its node into the sector's child list on the
// simulation thread while the validation walks that list). Items leave the hands over and over (a
// two-hander for a sword and a shield): none leaves a resting contact behind on the bodies that
// stay. At the end the record and the body's hands agree. Run under ThreadSanitizer too.
#include "game/ui/items/QV_HandSets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "characters/support/QV_LockedDeferredCalls.h"
#include "game/ui/items/QV_EquipFixture.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "scene/world/LM_Scenes.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
const auto* const Factories = ::testing::AddGlobalTestEnvironment(new TFactoryEnv());

class HandSetsThreads : public TEquipWorld {
protected:
    // Frames of the main thread until every job and follow-up has run (at most a minute): each
    // frame validates the scene and reads the record as the windows do.
    void FramesUntilIdle(const TQVCharacter& R) {
        const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        uint32_t Seen = 0;
        while (std::chrono::steady_clock::now() < End) {
            RunPersistentActions(DeferredCalls);
            bool Done = true;
            W.Scene.Validate(Done);
            for (const TGameItemRef& H : R.HandEq) Seen += H.iUID;
            for (const TGameItemRef& H : R.HandEq2) Seen += H.iUID;
            if (PersistentActionCount(SimTimerQueue()) == 0 && PersistentActionCount(DeferredCalls) == 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        Reads += Seen != 0;
    }
    int32_t Reads = 0;
    // The follow-ups are queued by the simulation thread while the main thread runs them.
    TLockedDeferredCalls Locked;
};

}  // namespace

TEST_F(HandSetsThreads, EquipAndSwitchWhileTheSimulationRuns) {
    TQVCharacter R = Holding(UID_Sword, UID_Shield);
    R.HandEq2 = {{{UID_TwoHander, 0}, {UID_TwoHander, 0}}};
    R.Inventory.CItem.push_back({UID_TwoHander, 0, {}});
    PMotileDynamics B = Spawn(R, 0);
    ASSERT_NE(B, nullptr) << Messages();
    ASSERT_TRUE(W.Thread->Start());
    constexpr int32_t Rounds = 4;
    for (int32_t I = 0; I < Rounds; ++I) {
        // Switch to the other set and back: the follow-up swaps the record's sets.
        FollowHandsInBag(R);
        ASSERT_NE(SwitchHandSets(*B, R, true), nullptr);
        FramesUntilIdle(R);
        // A mace into the first hand, then the record's hands refreshed onto the body.
        ASSERT_TRUE(EquipHandItem(*B, &R, UID_Mace, 0x100, nullptr, 0, NotingHandler()));
        FramesUntilIdle(R);
        R.HandEq[0] = {UID_Sword, 0x100};
        R.HandEq[1] = {UID_Shield, 0x100};
        R.HandEq2 = {{{UID_TwoHander, 0}, {UID_TwoHander, 0}}};
        RefreshHandItems(*B, R);
        FramesUntilIdle(R);
    }
    W.Thread->Stop();
    RunPersistentActions(DeferredCalls);
    EXPECT_EQ(Reads, 3 * Rounds);
    // The last refresh asked for sword and shield: the body holds them and the record says so.
    EXPECT_EQ(InHand(*B, 0), UID_Sword) << Messages();
    EXPECT_EQ(InHand(*B, 1), UID_Shield);
    EXPECT_EQ(R.HandEq[0].iUID, UID_Sword);
    EXPECT_EQ(R.HandEq[1].iUID, UID_Shield);
    // Every mace that went into a hand came back out through the handler before the refresh.
    int32_t Maces = 0;
    for (auto [U, S] : Returned()) Maces += U == UID_Mace;
    EXPECT_EQ(Returned().size(), size_t(Rounds)) << "the item each mace replaced";
    EXPECT_EQ(Maces, 0);
    std::printf("%lld passes, %zu items returned\n", static_cast<long long>(W.Thread->Passes.load()), Returned().size());
}
