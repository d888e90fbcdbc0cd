// The character factory on one core, on the sample data mkdata writes (the tiny variant): a
// character built from the default record (the base garment) and from a fully dressed one (six
// garments, hair), and a dressed character regenerated in place, equipment only and whole (a scene
// without a simulation: the rebuild, not the hand-over, is measured). The generated textures are
// not built yet, so every figure is without them. Goal: a fully dressed character in under 20 ms.
#include <benchmark/benchmark.h>

#include "game/data/factory/QV_FactoryFixture.h"

namespace {

struct TRig {
    TRig() {
        if (!WorldSector) InitialiseSceneNodes();
        InitialiseMotileBodies();
    }
    TSampleAnimation Sample;
};

TQVCharacter Record(bool Full) {
    return Full ? Dressed({UID_Loincloth, UID_Tunic, UID_Trousers, UID_Boots, UID_Cap, UID_Vest}, 0, 1) : Dressed({UID_Loincloth});
}

void BM_GenCharacter(benchmark::State& State) {
    TRig R;
    if (!FactoryData().Problem.empty()) {
        State.SkipWithError(FactoryData().Problem.c_str());
        return;
    }
    TCharacterFactory F(FactoryData().Sources());
    const TQVCharacter C = Record(State.range(0) != 0);
    F.CharDesc = &C;
    TScene Scene;
    for (auto _ : State) {
        OwnedNode Root = F.GenCharacter(Scene);
        benchmark::DoNotOptimize(Root.get());
    }
    State.counters["faces"] = double(F.SkinMesh ? F.SkinMesh->Faces + 1 : 0);
}
BENCHMARK(BM_GenCharacter)->Arg(0)->Arg(1)->ArgName("dressed")->Unit(benchmark::kMillisecond);

void BM_Regenerate(benchmark::State& State) {
    TRig R;
    if (!FactoryData().Problem.empty()) {
        State.SkipWithError(FactoryData().Problem.c_str());
        return;
    }
    TCharacterFactory F(FactoryData().Sources());
    TQVCharacter C = Record(true);
    F.CharDesc = &C;
    TScene Scene;
    const P3DNode Root = Scene.AddChild(F.GenCharacter(Scene));
    bool Vest = true;
    for (auto _ : State) {
        // Each round changes the clothes (the vest on and off) so the skin is made anew.
        Vest = !Vest;
        C.Equip.pop_back();
        C.Equip.push_back({Vest ? uint32_t(UID_Vest) : uint32_t(UID_Cap), 0});
        const bool Done = State.range(0) ? F.RegenCharacter(*Root) : F.RegenCharacterE(*Root);
        benchmark::DoNotOptimize(Done);
        bool Free = true;
        Scene.Validate(Free);   // frees the old skins
    }
}
BENCHMARK(BM_Regenerate)->Arg(0)->Arg(1)->ArgName("whole")->Unit(benchmark::kMillisecond);

}  // namespace
