// Skinning per frame on one core: a limb of 18 parts (18 bones) of about 5,000 vertices, every joint
// bent anew each frame, skinned into the vertex stores (client memory, the write the mapped-buffer
// path does) with positions, normals and motion deltas, and the in-memory skinning the character
// view runs before picking. Goal: under 0.5 ms per frame. The counters show the bones and vertices
// skinned, so a change in the work done shows next to a change in speed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "scene/animation/LM_Skinning.h"
#include "scene/support/LM_SkinFixtures.h"   // shared with the skinning tests

namespace {

constexpr int32_t Bones = 18;
constexpr int32_t QuadsPerPart = 139;   // 280 positions a part: 5,006 after the joints are merged

struct TLimb {
    TLimb() {
        if (!WorldSector) InitialiseSceneNodes();
        Mat.Requires = RQ_Normals | RQ_Colours;
        Chain = MakeSkinChain(Bones, QuadsPerPart, 10.0f, &Mat);   // vertices far enough apart not to merge
        Ctrl = BuildContentSkin(*Chain.Root);
        if (!Ctrl) return;
        Ctrl->Mesh->Compile();
        Ctrl->InitVBCopies();
        Ctrl->InitialiseDeltas();
        for (const SharedSubObject& S : Ctrl->Mesh->SubObj) Vertices += S->VBCount;
    }
    void Bend(int64_t Frame) {
        for (int32_t K = 1; K < Bones; ++K) BendPart(*Chain.Part[size_t(K)], 0.2f * std::sin(0.05f * float(Frame) + float(K)));
        Chain.Root->Updatematrices();
    }

    TMaterial Mat;
    TSkinChain Chain;
    TSkinController2* Ctrl = nullptr;
    int64_t Vertices = 0;
};

TLimb& Limb() {
    static TLimb L;
    return L;
}

void Report(benchmark::State& State, const TLimb& L) {
    State.counters["bones"] = double(L.Ctrl->Matrices);
    State.counters["vertices"] = double(L.Vertices);
}

// Each frame the bones move, then Apply skins the limb.
void SkinFrames(benchmark::State& State, void (TSkinController2::*Apply)()) {
    TLimb& L = Limb();
    if (!L.Ctrl) {
        State.SkipWithError("the limb's skin was not built");
        return;
    }
    int64_t Frame = 0;
    for (auto _ : State) {
        L.Bend(++Frame);
        (L.Ctrl->*Apply)();
        benchmark::ClobberMemory();
    }
    Report(State, L);
}

// The skin written into its vertex stores: one frame of a moving character.
void BM_SkinFrame(benchmark::State& State) { SkinFrames(State, &TSkinController2::ApplySkinningD); }
BENCHMARK(BM_SkinFrame)->Unit(benchmark::kMicrosecond);

// The positions only, into the skin's own stream (before picking on the skin).
void BM_SkinInMemory(benchmark::State& State) { SkinFrames(State, &TSkinController2::ApplySkinningM); }
BENCHMARK(BM_SkinInMemory)->Unit(benchmark::kMicrosecond);

}  // namespace
