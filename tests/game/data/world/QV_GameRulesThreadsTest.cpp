// The game rules where the simulation thread is involved: golems woken by an altar the main thread
// passes, run by the simulation thread's own pass while it steps the level; and an item's sockets
// recharged and rewritten by two threads at once through the database's write path.
#include "game/data/world/QV_GameRules.h"
#include "game/data/story/QV_SpawnRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <numbers>
#include <string_view>
#include <thread>

#include "characters/body/QV_CharacterRecord.h"
#include "characters/support/QV_NpcScene.h"
#include "game/data/items/QV_ItemSockets.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_TimedItems.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "support/LM_TwoThreads.h"

namespace {
const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
}  // namespace

// The altar is passed on the main thread while the simulation thread runs: the wake is handed to
// the thread's timer queue, which wakes the dormant golems between its steps. The main thread
// learns of it only through the spawn record (its lock) and the pending count.
TEST(GameRulesThreads, AltarWakeUpsRunOnTheSimulationThreadWhileItSteps) {
    constexpr std::string_view Map[] = {"AAB"};
    TNpcScene S(Map);
    constexpr float Pi = std::numbers::pi_v<float>;
    TMotileAI* A = S.AddNpc({0, 0}, 0, 2);
    TMotileAI* B = S.AddNpc({1, 0}, Pi, 2);
    ASSERT_TRUE(A && B);
    S.Run(2);
    for (TMotileAI* G : {A, B}) {
        auto* Rec = new TMotileCharacter;
        AcquireCharacter(*Rec);
        Rec->Profession = PRF_Golem;
        G->Owner->SetCharacter(Rec);
        ReleaseCharacter(Rec);
        G->Initialise();
        DeactivateGolem(*G);
    }
    ResetSpawnRecord();
    const TA3f P0 = A->Owner->CharPos, P1 = B->Owner->CharPos;
    const TA3f Altar = {(P0[0] + P1[0]) / 2, 0, (P0[2] + P1[2]) / 2};

    ASSERT_TRUE(S.W.Thread->Start());
    RecordSpawnPoint(Altar, &S.W.Scene, 77, nullptr);
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((PendingGolemWakes() != 0 || SpawnRecord().WokenGolems == 0) && std::chrono::steady_clock::now() < End) {
        S.W.Sim->Update(S.W.Sim->SimTime.load());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    S.W.Thread->Stop();
    GameActionMgr()->ProcessApp();
    EXPECT_EQ(PendingGolemWakes(), 0);
    EXPECT_EQ(SpawnRecord().WokenGolems, 1u);
    EXPECT_EQ(SpawnRecord().KeyItem, 77u);
    for (TMotileAI* G : {A, B}) {
        EXPECT_FALSE(G->Disabled);
        EXPECT_FALSE(G->Owner->StatusEx & SX_GolemHeavy);
    }
    ResetSpawnRecord();
    ResetMotileAIServices();
}

// One thread recharges a weapon's first socket step by step while another (the item code) drains
// the second socket's gem through the same write path: every step of each lands, none undone by
// the other's write, and a third look at the sockets never sees a torn entry.
TEST(GameRulesThreads, SocketRechargesAndSocketWritesFromTwoThreadsLoseNothing) {
    BaseObjectDB().Clear();
    TCWeapon W{};
    W.Socket[0] = {uint8_t(SocketExists | GemTypeDepleting), 250};
    W.Socket[1] = {uint8_t(SocketExists | 1), 0};
    std::vector<uint8_t> Data;
    const size_t At = AddPropBlock(Data, PB_WeaponRec, sizeof W);
    std::memcpy(Data.data() + At, &W, sizeof W);
    int32_t H = -1;
    ASSERT_TRUE(BaseObjectDB().AddEntry(900, H));
    ASSERT_TRUE(BaseObjectDB().SetEntryData(H, Data));
    BaseObjectDB().SetObjCls(H, PB_WeaponRec);

    // Enough steps for the two threads' read-change-write cycles to interleave many times.
    constexpr int Steps = 4000;
    std::atomic<bool> Torn{false};
    RunOnTwoThreads([&](int Who) {
        for (int I = 0; I < Steps; ++I) {
            if (Who == 0) {
                EXPECT_TRUE(RechargeSocketGem(900));
            } else {
                UpdateObjProp(900, PB_WeaponRec, [](std::span<uint8_t> P) {
                    P[offsetof(TCWeapon, Socket) + 3] = uint8_t(P[offsetof(TCWeapon, Socket) + 3] + 1);
                    return true;
                });
                const TItemSockets S = GetItemSockets(900);
                if (S[0].Sckt != (SocketExists | GemTypeDepleting) || (S[0].Charge % 2) != 0 || S[1].Sckt != (SocketExists | 1)) Torn = true;
            }
        }
    });
    const TItemSockets S = GetItemSockets(900);
    EXPECT_EQ(S[0].Charge, 0) << "250 less steps of 2 down to 0";
    EXPECT_EQ(S[1].Charge, uint8_t(Steps)) << "every drain of 1 counted (modulo 256)";
    EXPECT_FALSE(Torn.load());
    BaseObjectDB().Clear();
}
