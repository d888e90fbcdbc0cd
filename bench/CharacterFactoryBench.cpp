// The character factory on one core, on the sample data mkdata writes (the tiny variant): a
// character built from the default record (the base garment) and from a fully dressed one (six
// garments, hair), once the race and the garment models are loaded; a dressed character
// regenerated in place, equipment only and whole (a scene without a simulation: the rebuild, not
// the hand-over, is measured); a race's first load (its body bound to its morph set); and the
// procedural textures of one character (the job a build queues, composited by the frame's drain on
// the driver: under xvfb-run, Mesa's software rasteriser). The builds fill the texture job but do not
// composite it. Goals: a fully dressed character in under 20 ms without its textures, its textures
// in under 50 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "BenchWindow.h"
#include "core/base/LM_Host.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "core/window/LM_WindowContext.h"
#include "game/data/factory/QV_FactoryFixture.h"
#include "render/effects/LM_ProcObjTextures.h"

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
    TQVCharacter C = Record(State.range(0) != 0);
    F.CharDesc = &C;
    TScene Scene;
    // Once, before the clock: the race's body and morph set, the garment models and their binding.
    OwnedNode First = F.GenCharacter(Scene);
    int32_t Faces = 0;
    for (auto _ : State) {
        OwnedNode Root = F.GenCharacter(Scene);
        Faces = F.SkinMesh ? F.SkinMesh->Faces + 1 : 0;   // the skin goes with its root
        benchmark::DoNotOptimize(Root.get());
    }
    State.counters["faces"] = double(Faces);
}
BENCHMARK(BM_GenCharacter)->Arg(0)->Arg(1)->ArgName("dressed")->Unit(benchmark::kMillisecond);

// A race made current for the first time: its base body read and bound to its morph set (once per
// race for the program's life).
void BM_FirstSetRace(benchmark::State& State) {
    TRig R;
    if (!FactoryData().Problem.empty()) {
        State.SkipWithError(FactoryData().Problem.c_str());
        return;
    }
    for (auto _ : State) {
        TCharacterFactory F(FactoryData().Sources());
        benchmark::DoNotOptimize(F.SetRace(0));
    }
}
BENCHMARK(BM_FirstSetRace)->Unit(benchmark::kMillisecond);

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

// The textures of one character: a build's job (the race's skin maps tinted for the record, the
// worn garments' dyed layers) with its textures' uploads, composited into its three 512 x 512 maps
// and finished by the driver. The build itself is not timed.
void BM_CharacterTextures(benchmark::State& State) {
    if (!BenchHasDisplay(State)) return;
    TRig R;
    if (!FactoryData().Problem.empty()) {
        State.SkipWithError(FactoryData().Problem.c_str());
        return;
    }
    static TRenderHost Host;
    if (OpenBenchWindow(State, Host, 64, 64)) {
        InitCharTexGenerator();
        {
            TMaterialManager3 Made;   // the scene's materials: the generated ones go there
            TScene Scene;
            TCharacterFactory F(FactoryData().Sources());
            F.MaterialsOf = [&Made](TScene&) { return &Made; };
            TQVCharacter C = Record(State.range(0) != 0);
            F.CharDesc = &C;
            auto Composite = [] {
                FlushTexUploads();
                ProcessCharTexQueue();
                GL.Finish();
            };
            // Once, before the clock: the programs made, the race's maps loaded.
            OwnedNode First = F.GenCharacter(Scene);
            Composite();
            for (auto _ : State) {
                State.PauseTiming();
                OwnedNode Root = F.GenCharacter(Scene);
                State.ResumeTiming();
                Composite();
            }
            State.counters["size"] = double(F.ProcMapGen ? F.ProcMapGen->TexRes : 0);
        }
        FinaliseCharTexGenerator();
        CloseBenchWindow();
    }
}
BENCHMARK(BM_CharacterTextures)->Arg(0)->Arg(1)->ArgName("dressed")->Unit(benchmark::kMillisecond);

}  // namespace
