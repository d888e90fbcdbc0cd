// The weapon slots shared by the simulation thread (new weapons, blood from hits) and the main
// thread's decal pass, both at once. Listed in LM_THREAD_TESTS: it runs under ThreadSanitizer too.
#include "physics/effects/LM_Blood.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

TEST(BloodThreadsTest, TheDecalPassReadsSlotsWhileTheSimulationAddsThem) {
    TWeaponBlood Blood;
    std::vector<int> Meshes(400);
    std::atomic<int32_t> Added{0};
    std::atomic<bool> Done{false};
    // The simulation side: weapons keep arriving (the list grows and moves) and bleed.
    std::thread Sim([&] {
        for (int32_t I = 0; I < int32_t(Meshes.size()); ++I) {
            const int32_t Id = Blood.AddWeapon(&Meshes[size_t(I)], 40 + float(I % 80));
            Blood.AddWepBlood(Id, 0.5f);
            if (I % 7 == 0) Blood.RemoveWeapon(Id);
            Added.store(I + 1);
        }
        Done.store(true);
    });
    // The main thread: the decal pass over every registered slot, frame after frame.
    int32_t Drawn = 0;
    while (!Done.load() || Drawn == 0) {
        const int32_t N = Added.load();
        for (int32_t Id = 1; Id <= N; ++Id) {
            TA4f P{};
            if (Blood.DecalParam(Id, P)) {
                ASSERT_TRUE(std::isfinite(P[3]));
                ++Drawn;
            }
        }
    }
    Sim.join();
    EXPECT_GT(Drawn, 0);
    // Every weapon not removed carries its blood.
    int32_t Bleeding = 0;
    for (int32_t Id = 1; Id <= 400; ++Id) {
        TA4f P{};
        Bleeding += Blood.DecalParam(Id, P) ? 1 : 0;
    }
    EXPECT_EQ(Bleeding, 400 - 58);
}

}  // namespace
