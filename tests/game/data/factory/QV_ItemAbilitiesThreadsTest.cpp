// The item abilities and the equipment values between the two threads that share a body: the
// simulation thread's step (its bookkeeping schedules the abilities and heals stamina, under the
// simulation's node lock; an electric weapon's hit handler) against the main thread's side (the
// equipment applied, abilities registered and removed and run from the main thread's queue, the
// hits drained). Run under ThreadSanitizer, any unguarded field is a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "characters/motion/QV_MotileMotor.h"
#include "characters/support/QV_LockedDeferredCalls.h"
#include "core/names/LM_ActionQueues.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/factory/QV_EquipEffects.h"
#include "game/data/factory/QV_FactoryFixture.h"
#include "game/data/factory/QV_ItemAbilities.h"
#include "game/data/items/QV_ItemBlockLookup.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "support/LM_TwoThreads.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// A scene garment with a stamina socket (gem 2) at charge 0.
uint32_t StaminaVest() {
    TCItem I{};
    I.ModelName = StrToCStr("aprl_vest01");
    TCApparel A{};
    A.Ability = 3;
    A.Encumb = 40;
    A.SlotArm[8] = 90;
    A.Socket[0] = {0x82, 0};
    std::vector<uint8_t> Data;
    const size_t ItemAt = AddPropBlock(Data, PB_ItemRec, sizeof I);
    std::memcpy(Data.data() + ItemAt, &I, sizeof I);
    const size_t At = AddPropBlock(Data, PB_ApparelRec, sizeof A);
    std::memcpy(Data.data() + At, &A, sizeof A);
    int32_t H = -1;
    SceneObjectDB().AddEntry(1, H);
    SceneObjectDB().SetEntryData(H, Data);
    SceneObjectDB().SetObjCls(H, PB_ItemRec | PB_ApparelRec);
    return ScopeScene | 1;
}

std::atomic<int> KeepRuns{0};
bool Keep(TMotileDynamics&, uint32_t) { return KeepRuns.fetch_add(1), true; }

}  // namespace

TEST(ItemAbilitiesThreads, TheStepAndTheMainThreadShareABodyUnderTheNodeLock) {
    ASSERT_EQ(FactoryData().Problem, "");
    TLockedDeferredCalls Locked;   // the step queues on them while the main thread runs them
    InitObjectDB(FactoryData().Resources, FactoryData().Temp.File("Objects.lpk"));
    InstallItemBlockLookup();
    InitialisePhysics();
    InitialiseItemAbilities();
    ResetSimThreadState();
    SceneObjectDB().Clear();
    {
        TSampleAnimation Sample;
        TBodyScene W;
        W.AddFloor();
        PMotileDynamics B = W.AddStandingBody({0, 0, 0}, 2);
        PMotileDynamics Victim = W.AddStandingBody({200, 0, 0}, 2);
        ASSERT_NE(B, nullptr);
        ASSERT_NE(Victim, nullptr);
        P3DNode Sword = LoadItemModelInto(23, W.Scene);
        ASSERT_NE(Sword, nullptr);
        auto* Weapon = dynamic_cast<TMotilePart*>(Sword->PhysObj.get());
        ASSERT_NE(Weapon, nullptr);
        TQVCharacter C = Dressed({UID_Loincloth});
        C.Equip.push_back({StaminaVest(), 0});
        B->Motor.WoundHeal = 0.5f;
        B->MaxStamina = 0.2f * B->Traits.StatStamina;
        auto Charge = [] {
            TCApparel A{};
            EXPECT_TRUE(GetObjRecord(ScopeScene | 1, PB_ApparelRec, A));
            return int(A.Socket[0].Charge);
        };
        // Equipped before the threads start: the step has abilities to schedule from its first round.
        ApplyCharacterEquipment(*B, C);
        constexpr int Rounds = 300;
        std::atomic<int> Seen{0};
        RunOnTwoThreads([&](int Who) {
            if (Who == 1) {
                // The simulation's side: the body's bookkeeping once a game second (it schedules
                // the abilities), the values the blows read, an electric hit now and then.
                uint32_t Now = 1000;
                for (int I = 0; I < Rounds; ++I, Now += 1000) {
                    {
                        std::scoped_lock Lock(SimLocks().SimNodeLock);
                        MotorBookkeeping(*B, Now);
                        float Sum = B->Motor.Encumb + B->RaceBlnc;
                        for (PMotilePart P : B->Part) Sum += P->ArmrVal[1].Coverage;
                        if (Sum > 0) Seen.fetch_add(1);
                    }
                    if (I % 10 == 0) ElecHitHandler(Weapon, Victim);
                }
            } else {
                // The main thread's side: the equipment applied, abilities come and go, the queue
                // run (the abilities the step scheduled), the hits drained.
                for (int I = 0; I < Rounds; ++I) {
                    ApplyCharacterEquipment(*B, C);
                    AddItemAbility(*B, 100 + uint32_t(I % 3), Keep);
                    if (I % 7 == 0) RemoveItemAbilities(*B, [](uint32_t UID) { return UID >= 100 && UID < 200; });
                    RunPersistentActions(DeferredCalls);
                    DrainElecHits();
                }
            }
        });
        // Once more after the race, the step's schedule and the main thread's run in turn (how often
        // they met during it depends on the threads' timing).
        {
            std::scoped_lock Lock(SimLocks().SimNodeLock);
            MotorBookkeeping(*B, 1000u * (Rounds + 10));
        }
        RunPersistentActions(DeferredCalls);
        DrainElecHits();
        EXPECT_EQ(PendingElecHits(), 0);
        EXPECT_EQ(Seen.load(), Rounds);
        // The abilities ran from a run the step scheduled: the socket used some of its charge.
        EXPECT_GT(KeepRuns.load(), 0);
        EXPECT_GT(Charge(), 0);
        std::printf("%d runs of the kept abilities; the socket's charge at %d\n", KeepRuns.load(), Charge());
        ForgetSpawnedRecord(*B);
        RemovePersistentActions(DeferredCalls, B);
    }
    SceneObjectDB().Clear();
    FinaliseItemAbilities();
    FinalisePhysics();
    RemoveItemBlockLookup();
}
