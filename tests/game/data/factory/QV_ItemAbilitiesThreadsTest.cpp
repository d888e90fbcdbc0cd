// The item abilities and the equipment values between the two threads that share a body: the
// simulation thread's step (its bookkeeping schedules the abilities and heals stamina, under the
// simulation's node lock; an electric weapon's hit handler) against the main thread's side (the
// equipment applied, abilities registered and removed and run from the main thread's queue, the
// hits drained). Run under ThreadSanitizer, any unguarded field is a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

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
const auto* const Factories = ::testing::AddGlobalTestEnvironment(new TFactoryEnv());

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

// A knight spawned while another thread steps the scene (as the game's simulation thread does): the
// main thread builds and appends it and runs its frames' queue; the stepping thread sets the body up
// and grips the sword and shield; the main thread then gives it its equipment values again.
TEST(ItemAbilitiesThreads, ABodySpawnedWhileTheSceneStepsIsArmedByTheSteppingThread) {
    ASSERT_EQ(FactoryData().Problem, "");
    TLockedDeferredCalls Locked;
    InitObjectDB(FactoryData().Resources, FactoryData().Temp.File("Objects.lpk"));
    InstallItemBlockLookup();
    InitialisePhysics();
    ResetSimThreadState();
    SpawnFactory = &SharedFactory();
    {
        TSampleAnimation Sample;
        TBodyScene W(TStepping::ThreadPass);
        W.AddFloor();
        W.Step();
        TQVCharacter C = Dressed({UID_Loincloth, UID_Tunic, UID_Trousers});
        C.HandEq = {{{23, 0x100}, {80, 0x100}}};
        std::atomic<bool> Spawned{false}, Done{false};
        PMotileDynamics B = nullptr;
        RunOnTwoThreads([&](int Who) {
            if (Who == 1) {
                // The stepping thread: passes while the main thread spawns, and on until it is done
                // (at most 400 passes after the spawn).
                int Passes = 0;
                while (!Done.load() && Passes < 400) {
                    W.Step();
                    if (Spawned.load()) ++Passes;
                }
                Done.store(true);
                return;
            }
            OwnedNode Root = SpawnCharacter(W.Scene, C, IdentityMat4x3);
            if (Root) {
                B = dynamic_cast<TMotileDynamics*>(Root->PhysObj.get());
                std::vector<OwnedNode> Nodes;
                Nodes.push_back(std::move(Root));
                W.Add(std::move(Nodes));
            }
            Spawned.store(true);
            // Frames until the body is armed or the stepping thread's passes run out: a count of
            // frames alone ran out first when the machine was busy and the passes slow.
            while (!Done.load()) {
                RunPersistentActions(DeferredCalls);
                {
                    std::scoped_lock Lock(SimLocks().SimNodeLock);
                    if (B && B->Weapon && B->Shield && (B->PCState & PS_Initialised) && B->Motor.Encumb > 0) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            Done.store(true);
        });
        ASSERT_NE(B, nullptr);
        RunPersistentActions(DeferredCalls);
        EXPECT_TRUE(B->PCState & PS_Initialised);
        ASSERT_NE(B->Weapon, nullptr);
        EXPECT_EQ(B->Weapon->CObj->FunctionID, 23u);
        EXPECT_EQ(B->HandEqp[1], B->Shield);
        EXPECT_NEAR(B->Motor.Encumb, std::sqrt(0.2f), 1e-5f);   // the shield's weight, given again after the set-up
        ForgetSpawnedRecord(*B);
    }
    SpawnFactory = nullptr;
    FinalisePhysics();
    RemoveItemBlockLookup();
}
