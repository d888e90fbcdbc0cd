// Spawning a character on one core, on the sample data mkdata writes (the tiny variant): a record
// becomes a simulated body, items included: the factory's build, the hand items read from
// Objects.lpk as bodies and gripped, the equipment's armour and encumbrance, and the body's set-up as
// it joins its simulation and its items are gripped by the stepping thread (two passes). Two records: the default character (bare hands, the base
// garment) and a knight (sword and shield, four garments). Each spawn goes into a fresh scene (made
// and freed off the clock), once the factory has its race and garment models loaded. The figure is
// ms per character.
#include <benchmark/benchmark.h>

#include <memory>

#include "characters/combat/QV_MotileEquip.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/factory/QV_FactoryFixture.h"
#include "game/data/items/QV_ItemBlockLookup.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/simulation/LM_Dynamics_Sim.h"

namespace {

TQVCharacter Record(bool Knight) {
    if (!Knight) return Dressed({UID_Loincloth});
    TQVCharacter C = Dressed({UID_Loincloth, UID_Tunic, UID_Trousers, UID_Boots, UID_Vest});
    C.HandEq = {{{23, 0x100}, {80, 0x100}}};
    return C;
}

void BM_SpawnCharacter(benchmark::State& State) {
    if (!WorldSector) InitialiseSceneNodes();
    if (!FactoryData().Problem.empty()) {
        State.SkipWithError(FactoryData().Problem.c_str());
        return;
    }
    TSampleAnimation Sample;
    InitObjectDB(FactoryData().Resources, FactoryData().Temp.File("Objects.lpk"));
    InstallItemBlockLookup();
    InitialisePhysics();
    TCharacterFactory F(FactoryData().Sources());
    SpawnFactory = &F;
    const bool Knight = State.range(0) != 0;
    TQVCharacter C = Record(Knight);
    TA4x3f At = IdentityMat4x3;
    int32_t Armed = 0, Joined = 0;
    {
        // Once, before the clock: the race's body and morph set, the garment models.
        TBodyScene W(TStepping::ThreadPass);
        OwnedNode First = SpawnCharacter(W.Scene, C, At);
        if (First) {
            std::vector<OwnedNode> Nodes;
            Nodes.push_back(std::move(First));
            W.Add(std::move(Nodes));
        }
    }
    for (auto _ : State) {
        State.PauseTiming();
        ResetSimThreadState();
        auto W = std::make_unique<TBodyScene>(TStepping::ThreadPass);
        State.ResumeTiming();
        OwnedNode Root = SpawnCharacter(W->Scene, C, At);
        auto* B = Root ? dynamic_cast<TMotileDynamics*>(Root->PhysObj.get()) : nullptr;
        std::vector<OwnedNode> Nodes;
        Nodes.push_back(std::move(Root));
        W->Add(std::move(Nodes));
        W->Step();   // the body joins
        W->Step();   // the stepping thread grips its items
        State.PauseTiming();
        if (B && B->HandEqp[0] && B->Weapon == B->HandEqp[0]) ++Armed;
        if (B && (B->PCState & PS_Initialised)) ++Joined;
        W.reset();
        State.ResumeTiming();
    }
    State.counters["armed"] = double(Armed);
    State.counters["joined"] = double(Joined);
    SpawnFactory = nullptr;
    FinalisePhysics();
    RemoveItemBlockLookup();
}
BENCHMARK(BM_SpawnCharacter)->Arg(0)->Arg(1)->ArgName("knight")->Unit(benchmark::kMillisecond);

}  // namespace
