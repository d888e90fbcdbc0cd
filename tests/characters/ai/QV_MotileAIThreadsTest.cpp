// NPCs on the scene's own simulation thread while the main thread does a frame's work for them: it
// turns the rooms' view on and off (as the view marks the rooms it sees), runs the parking queue the
// brains fill (their nodes into the scene's temporary sector and back) and places the bodies for
// drawing. What the two threads share: the rooms' visibility, each brain's VisMode, the game-action
// manager's queue and the simulation's node lock.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <numbers>
#include <string_view>
#include <thread>

#include "characters/support/QV_NpcScene.h"
#include "core/maths/LM_Random.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {
const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
}  // namespace

TEST(MotileAIThreads, RoomsGoingOutOfViewParkAndBringBackTheirCharactersWhileTheThreadRunsThem) {
    SetRandomSeed(5);
    constexpr std::string_view Map[] = {"AAB"};
    TNpcScene S(Map);
    constexpr float Pi = std::numbers::pi_v<float>;
    std::array<TMotileAI*, 3> Ai{S.AddNpc({0, 0}, 0, 2), S.AddNpc({1, 0}, Pi, 2), S.AddNpc({2, 0}, Pi / 2, 2)};
    for (TMotileAI* A : Ai) ASSERT_NE(A, nullptr);
    S.Run(2);
    ASSERT_TRUE(S.W.Thread->Start());

    // The rooms go out of view until every character is parked, then come into view until every
    // one is back: three times over.
    constexpr int32_t Cycles = 3;
    std::array<int32_t, 3> Parks{}, Returns{};
    std::array<uint32_t, 3> Seen{VM_InScene, VM_InScene, VM_InScene};
    bool Visible = false;
    int32_t Done = 0;
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (Done < Cycles && std::chrono::steady_clock::now() < End) {
        for (int32_t R = 0; R < S.Rooms().Rooms(); ++R) S.Rooms().SetRoomVisible(R, Visible);
        GameActionMgr()->ProcessApp();
        bool All = true;
        for (size_t I = 0; I < Ai.size(); ++I) {
            const uint32_t M = Ai[I]->VisMode.load();
            if (M == VM_Parked && Seen[I] != VM_Parked) ++Parks[I];
            if (M == VM_InScene && Seen[I] == VM_Parked) ++Returns[I];
            if (M == VM_Parked || M == VM_InScene) Seen[I] = M;
            All = All && M == (Visible ? VM_InScene : VM_Parked);
        }
        if (All) {
            Done += Visible;
            Visible = !Visible;
        }
        S.W.Sim->Update(S.W.Sim->SimTime.load());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    S.W.Thread->Stop();
    // What the brains queued last is carried out.
    GameActionMgr()->ProcessApp();
    ASSERT_EQ(Done, Cycles) << "the cycles ran in time";
    for (size_t I = 0; I < Ai.size(); ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(Parks[I], Cycles);
        EXPECT_EQ(Returns[I], Cycles);
        const uint32_t M = Ai[I]->VisMode.load();
        ASSERT_TRUE(M == VM_Parked || M == VM_InScene) << "never left half parked: " << M;
        const TSector* Expected = M == VM_Parked ? S.W.Scene.TempSect.get() : static_cast<TSector*>(&S.W.Scene);
        for (P3DNode N : TBodyScene::AllNodes(*Ai[I]->Owner->CObj)) EXPECT_EQ(N->Sector, Expected);
    }
}
