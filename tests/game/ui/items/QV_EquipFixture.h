// The equipping tests' world: the sample data mkdata writes (the factory's fixture), the held items'
// models from its Objects.lpk, characters spawned into a scene stepped by the simulation thread's
// passes (run by hand, or by the thread itself), a return handler that notes what comes back, and
// the test's own items (a two-handed weapon and a big-race weapon on the sword's model). Test code
// only.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "characters/combat/QV_MotileEquip.h"
#include "core/names/LM_ActionQueues.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/factory/QV_FactoryFixture.h"
#include "game/data/items/QV_ItemBlockLookup.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_EquipJobs.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "support/LM_CatchSink.h"

// The sample's held items (base UIDs) and the tests' own.
enum : uint32_t {
    UID_Sword = 23, UID_Mace = 83, UID_Torch = 31, UID_Shield = 80,
    UID_TwoHander = 9101, UID_OgreClub = 9102,
};

// A weapon on the sword's model with the given flags, in the base database for the scope.
struct TTestWeapon {
    TTestWeapon(uint32_t UID, uint32_t WFlags) : UID(UID) {
        std::vector<uint8_t> Data;
        TCItem I{};
        I.ModelName = StrToCStr("wpn_sword01");
        I.ItemSize = 10;
        TCWeapon Wp{};
        Wp.WFlags = WFlags;
        Wp.Weight = 70;
        Wp.Balance = 55;
        Wp.ImpactAdj = 127;
        Wp.Slash = 80;
        Wp.Slope = 60;
        const size_t ItemAt = AddPropBlock(Data, PB_ItemRec, sizeof I);
        std::memcpy(Data.data() + ItemAt, &I, sizeof I);
        const size_t WeaponAt = AddPropBlock(Data, PB_WeaponRec, sizeof Wp);
        std::memcpy(Data.data() + WeaponAt, &Wp, sizeof Wp);
        int32_t H = -1;
        BaseObjectDB().AddEntry(UID, H);
        BaseObjectDB().SetEntryData(H, Data);
        BaseObjectDB().SetObjCls(H, PB_ItemRec | PB_WeaponRec);
    }
    ~TTestWeapon() { BaseObjectDB().RemoveEntry(BaseObjectDB().GetEntryUID(UID)); }
    uint32_t UID;
};

// What came back through the return handler, in order.
inline std::vector<std::pair<uint32_t, uint32_t>>& Returned() {
    static std::vector<std::pair<uint32_t, uint32_t>> R;
    return R;
}
inline SharedItemRemHandler NotingHandler() {
    auto H = std::make_shared<TItemRemHandler>();
    H->RemProc = [](uint32_t UID, uint32_t State, TItemRemHandler&) { Returned().push_back({UID, State}); };
    return H;
}

inline std::string Messages() {
    std::string All;
    for (const std::string& E : CaughtEntries()) All += E + "\n";
    return All;
}

// A race-0 character in a loincloth holding Hand0 and Hand1 (state $100 each, with their hidden
// inventory copies).
inline TQVCharacter Holding(uint32_t Hand0, uint32_t Hand1, std::vector<uint32_t> Worn = {UID_Loincloth}) {
    TQVCharacter C = Dressed(std::move(Worn));
    C.HandEq = {{{Hand0, Hand0 ? 0x100u : 0u}, {Hand1, Hand1 ? 0x100u : 0u}}};
    for (uint32_t U : {Hand0, Hand1})
        if (U) C.Inventory.CItem.push_back({U, 0x100, {0, 0}});
    return C;
}

inline TA4x3f At(float X, float Z) {
    TA4x3f M = IdentityMat4x3;
    M[3] = {X, 0, Z};
    return M;
}

// The UID a hand's item has (0 for none).
inline uint32_t InHand(const TMotileDynamics& B, int32_t Hand) {
    const TMotilePart* P = B.HandEqp[size_t(Hand)];
    return P && P->CObj ? P->CObj->FunctionID : 0;
}

class TEquipWorld : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FactoryData().Problem, "");
        ResetSimThreadState();
        InitObjectDB(FactoryData().Resources, FactoryData().Temp.File("Objects.lpk"));
        ASSERT_NE(ObjectModels(), nullptr);
        InstallItemBlockLookup();
        InitialisePhysics();
        SpawnFactory = &SharedFactory();
        ClearCaught();
        Returned().clear();
        W.AddFloor();
        // Once the databases are read: they are read into empty databases only.
        TwoHander.emplace(UID_TwoHander, 1u << 16);
        OgreClub.emplace(UID_OgreClub, WF_BigRaceWeapon);
    }
    void TearDown() override {
        // Jobs and follow-ups of this test go with its scene.
        RunPersistentActions(DeferredCalls);
        TwoHander.reset();
        OgreClub.reset();
        SpawnFactory = nullptr;
        FinalisePhysics();
        RemoveItemBlockLookup();
    }
    // A character spawned from Record at x, joined, its items gripped and its equipment given.
    PMotileDynamics Spawn(TQVCharacter& Record, float X) {
        OwnedNode Root = SpawnCharacter(W.Scene, Record, At(X, 0));
        if (!Root) return nullptr;
        auto* B = BodyOf(*Root);
        std::vector<OwnedNode> Nodes;
        Nodes.push_back(std::move(Root));
        W.Add(std::move(Nodes));
        Settle();
        return B;
    }
    // Passes of the thread (the jobs run at their start), then the main thread's follow-ups.
    void Settle(int32_t Passes = 3) {
        for (int32_t P = 0; P < Passes; ++P) {
            W.Step();
            RunPersistentActions(DeferredCalls);
        }
    }

    TSampleAnimation Sample;
    TBodyScene W{TStepping::ThreadPass};
    std::optional<TTestWeapon> TwoHander, OgreClub;
};
