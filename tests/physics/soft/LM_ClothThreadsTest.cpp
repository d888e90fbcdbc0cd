// Blood painted on a cloth by the simulation thread (as the character code does) while the main
// thread draws the cloth and uploads its colours (run under ThreadSanitizer).
#include "physics/soft/LM_Cloth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/support/LM_ClothGrid.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"

namespace {

const auto* const ThreadsEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

TEST(ClothThreadsTest, BloodFromTheThreadIsUploadedByTheMainThreadWhileItSteps) {
    TPlatSimClock Clock;
    TScene Scene;
    TSimThread Thread(Clock);
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    // A 12 x 12 sheet hanging from its first row.
    auto M = ClothGrid(12, 8, 200, 0x40000000);
    ASSERT_NE(M, nullptr);
    TVCCloth* Cloth = TVCCloth::Attach(*M);
    ASSERT_NE(Cloth, nullptr);
    M->VisBits = 1;
    const P3DNode Node = Scene.AddChild(std::move(M));
    Node->Sector = &Scene;
    Scene.OnAppendSectNodes(std::span<const P3DNode>(&Node, 1));

    // The character code's hits: one a pass, on the simulation thread, across the sheet.
    std::atomic<int> Hits{0};
    Thread.QueueRequest([&] {
        const int H = Hits.load();
        const float X = float(H % 12) * 8;
        Cloth->ApplyBlood({X, 200, float(H % 7) * 12}, {0, 0, 1}, 150);
        Hits.store(H + 1);
        return H + 1 < 150;
    });
    ASSERT_TRUE(Thread.Start());
    std::vector<uint8_t> Alpha;
    int Uploads = 0;
    uint8_t Least = 255;
    for (int F = 0; F < 4000 && Hits.load() < 150; ++F) {
        Sim.Update(Clock.GameTime());                 // the cloth's GetTransform
        if (Cloth->TakeBlood(Alpha)) {                // the colours' upload
            ++Uploads;
            Least = std::min(Least, *std::min_element(Alpha.begin(), Alpha.end()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Thread.Stop();
    EXPECT_EQ(Hits.load(), 150);
    EXPECT_GT(Uploads, 5);
    EXPECT_LT(Least, 128);
}

} // namespace
