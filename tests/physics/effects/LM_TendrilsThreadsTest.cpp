// An electric arc stepped by the simulation thread on the real clock, striking a body that stands
// on its path (a strike adds a fork from the collision pass, which runs without the node lock),
// while the main thread's frames build its ribbons from the tendrils and drive its light.
#include "physics/effects/LM_Tendrils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

namespace {

const auto* const ThreadsEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

TEST(TendrilsThreadsTest, TheMainThreadBuildsRibbonsWhileTheThreadStepsAndStrikes) {
    std::atomic<int32_t> Strikes{0};
    const TTetraRBD* Struck = nullptr;
    TendrilStrikeHooks().IsCharacterPart = [&Struck](const TTetraRBD& B) { return &B == Struck; };
    TendrilStrikeHooks().Shock = [&Strikes](TTetraRBD&, const TA3f&, float) { ++Strikes; };
    TPlatSimClock Clock;
    TScene Scene;
    TDynamicsWorld World;   // keeps the body's node alive until the end
    {
        TSimThread Thread(Clock);
        TSimulation& Sim = Thread.AddSceneSimulation(Scene);
        // A body held in place on the arc's path.
        const PTetraRBD B = World.AddBoxAt({60, 40, 0}, TBoxForm{});
        ASSERT_NE(B, nullptr);
        B->PCFlags |= 0x12000000;
        B->PCState |= PS_Held;
        Struck = B;
        const P3DNode BodyNode = B->CObj;
        BodyNode->Sector = &Scene;
        Scene.OnAppendSectNodes(std::span<const P3DNode>(&BodyNode, 1));

        auto Holder = std::make_unique<T3DNode>();
        Holder->LclMat[0] = {0, 0, -1};
        Holder->LclMat[2] = {1, 0, 0};
        Holder->LclMat[3] = {0, 40, 0};
        const P3DNode H = Scene.AddChild(std::move(Holder));
        H->Updatematrices();
        TElecNodeParams P;
        P.Scale = 2000;
        P.Reach = 160;
        P.Count = 12;
        P.Flags = 0x400;
        TGeometry* G = CreateElecNodeEffect(*H, P, nullptr);
        ASSERT_NE(G, nullptr);
        TTendrilEmitter* E = NodeTendrils(G);
        G->Updatematrices();
        G->VisBits = 1;
        G->Sector = &Scene;
        const P3DNode GN = G;
        Scene.OnAppendSectNodes(std::span<const P3DNode>(&GN, 1));

        ASSERT_TRUE(Thread.Start());
        int32_t MostTris = 0;
        float MaxMul = 0;
        const int64_t Start = Thread.StepsRun.load();
        for (int F = 0; F < 5000 && Thread.StepsRun.load() < Start + 300; ++F) {
            Sim.Update(Clock.GameTime());   // GetTransform under the node lock: ribbons, light
            MostTris = std::max(MostTris, E->RibbonTriangles());
            for (int32_t T = 0; T < E->RibbonTriangles(); ++T)
                for (uint16_t I : E->RibbonIndices()[size_t(T)]) ASSERT_LT(int32_t(I), E->RibbonVertices()) << "frame " << F;
            MaxMul = std::max(MaxMul, E->Light->Multiplier);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Thread.Stop();
        EXPECT_GE(Thread.StepsRun.load(), Start + 300);
        EXPECT_GT(MostTris, 20);
        EXPECT_GT(MaxMul, 0);
        EXPECT_GT(Strikes.load(), 0) << "the arc struck the body on its path";
        EXPECT_EQ(E->CheckPool(), "");
    }
    TendrilStrikeHooks() = {};
}

} // namespace
