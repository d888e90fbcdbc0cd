// A particle system stepped by the simulation thread on the real clock, colliding with a floor,
// while the main thread draws it: the interpolation pass and copies of the ring for the geometry,
// as a frame loop would (run under ThreadSanitizer).
#include "physics/soft/LM_Particles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/LMA_Environment.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/effects/LM_EffectScene.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

namespace {

const auto* const ThreadsEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

TEST(ParticlesThreadsTest, TheMainThreadDrawsTheRingWhileTheThreadStepsAndCollides) {
    TPlatSimClock Clock;
    TScene Scene;
    TDynamicsWorld World;                  // keeps the floor alive until the end
    {
        TSimThread Thread(Clock);
        TSimulation& Sim = Thread.AddSceneSimulation(Scene);
        TMesh* Floor = World.AddMesh(FloorSoup(8, 400), true);
        ASSERT_NE(Floor, nullptr);
        Floor->ObjFlag |= OF_CollisionMesh;
        Floor->Sector = &Scene;
        const P3DNode FloorNode = Floor;
        Scene.OnAppendSectNodes(std::span<const P3DNode>(&FloorNode, 1));

        auto N = std::make_unique<T3DNode>();
        N->WrlMat[3] = N->LclMat[3] = {0, 40, 0};
        auto S = std::make_unique<TParticleSystem>();
        TParticleSystem* P = S.get();
        S->SetObject(N.get());
        S->PCFlags |= PCF_EnvCollisions;
        N->PhysObj = std::move(S);
        TParticleSysDescriptor D;
        D.SpawnRate = 400;
        D.Lifetime = 1;
        D.BaseSize = 2;
        D.BaseVelocity = 300;
        D.Drag = 0.9f;
        D.Growth = 1;
        D.Spray = 0.3f;
        D.Gravity = 1;
        D.Options = 1;
        P->Configure(D);
        const P3DNode Node = Scene.AddChild(std::move(N));
        Node->Sector = &Scene;
        Scene.OnAppendSectNodes(std::span<const P3DNode>(&Node, 1));

        ASSERT_TRUE(Thread.Start());
        std::vector<TDrawnParticle> Drawn;
        size_t Most = 0;
        const int64_t Start = Thread.StepsRun.load();
        // Bounded by time, not by frames: on a busy machine 3,000 frames of 1 ms came to fewer than
        // the 150 steps of 12 ms the thread makes in 1.8 s.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int F = 0; Thread.StepsRun.load() < Start + 150 && std::chrono::steady_clock::now() < Deadline; ++F) {
            Sim.Update(Clock.GameTime());          // GetTransform under the node lock
            P->Snapshot(0.5f, Drawn);              // the geometry's copy of the ring
            Most = std::max(Most, Drawn.size());
            for (const TDrawnParticle& Q : Drawn) {
                ASSERT_TRUE(std::isfinite(Q.Pos[1]));
                ASSERT_GE(Q.Pos[1], 0) << "frame " << F;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Thread.Stop();
        EXPECT_GE(Thread.StepsRun.load(), Start + 150);
        EXPECT_GT(Most, 100u);
        EXPECT_LE(Most, size_t(P->MaxPrtcls));
    }
}

// A portal appended while the thread runs: the thread initialises it (taking its sound source),
// flickers its light and publishes each step while the main thread's frames drive the light and
// the sound and draw the sparks.
TEST(ParticlesThreadsTest, APortalsLightAndSoundAreDrivenByTheFramesWhileTheThreadStepsIt) {
    TAudioEnvironment Audio;   // outlives the scene, whose portal gives its source back
    AudioEnvState().CurAudioEnv = &Audio;
    TPlatSimClock Clock;
    TScene Scene;
    {
        TSimThread Thread(Clock);
        TSimulation& Sim = Thread.AddSceneSimulation(Scene);
        ASSERT_TRUE(Thread.Start());
        std::unique_ptr<TGeometry> G = MakePortalEffect({0, 100, 0}, Scene, nullptr);
        auto* P = static_cast<TPortalEffect*>(NodeParticles(G.get()));
        P->SoundBuf = TSoundBufferRef::Share(7);   // no sound package here: a handle stands in for the loaded sound
        const P3DNode Node = Scene.AddChild(std::move(G));
        Node->Sector = &Scene;
        Scene.OnAppendSectNodes(std::span<const P3DNode>(&Node, 1));
        std::vector<TDrawnParticle> Drawn;
        size_t Most = 0;
        float MaxMul = 0;
        const int64_t Start = Thread.StepsRun.load();
        for (int F = 0; F < 5000 && Thread.StepsRun.load() < Start + 200; ++F) {
            Sim.Update(Clock.GameTime());          // GetTransform: light and sound, under the node lock
            P->Snapshot(0.5f, Drawn);
            (void)P->DrawnOptions();
            Most = std::max(Most, Drawn.size());
            MaxMul = std::max(MaxMul, P->Light->Multiplier);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Thread.Stop();
        EXPECT_GE(Thread.StepsRun.load(), Start + 200);
        EXPECT_GT(Most, 150u);
        EXPECT_GT(MaxMul, 0.5f * P->LgtMul);
        EXPECT_EQ(Audio.SourcesInUse(), 1);
    }
    ResetAudioEnvState();
}

} // namespace
