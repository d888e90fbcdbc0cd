// Content files: writing and reading a scene of 50 meshes with 200,000 triangles in all (positions,
// texture mapping through a map of its own, smoothing groups), in MB/s of file and time per file;
// reading with and without the collision faces and kd-trees of the collision meshes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/base/LM_MessageSink.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"

namespace {

constexpr int32_t Meshes = 50;
constexpr int32_t QuadsX = 40, QuadsZ = 50;   // 4,000 triangles a mesh

void Quiet(uint32_t, const std::string&, const std::string&) {}

// A wavy grid of QuadsX x QuadsZ quads, a collision mesh.
std::unique_ptr<TMesh> MakeGrid(int32_t Index) {
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr("Grid" + std::to_string(Index));
    M->ObjFlag = OF_NoGLGeometry | OF_CollisionMesh;
    // A row of quads needs one more vertex than it has quads, so 41 x 51 = 2,091 vertices.
    const int32_t VX = QuadsX + 1, VZ = QuadsZ + 1, N = VX * VZ;
    TVertexData Pos, Tex;
    Pos.DatFlg = VD_FormF3 | VD_Positions;
    Pos.MapFlg = VM_PositionMap;
    Pos.Allocate(N);
    Tex.DatFlg = VD_FormF2 | VD_TexMapping;
    Tex.MapFlg = VD_TexMapping;
    Tex.Allocate(N);
    for (int32_t Z = 0; Z < VZ; ++Z)
        for (int32_t X = 0; X < VX; ++X) {
            // Vertices run along X first, then Z: X = 3, Z = 2 is 2 * 41 + 3 = 85. The face loop
            // below relies on the same order.
            const int32_t I = Z * VX + X;
            // The height is a whole number from 0 to 10, and Index shifts the pattern so that
            // neighbouring meshes differ.
            Pos.As<TA3f>()[I] = {float(X) * 10, float((X * 7 + Z * 3 + Index) % 11), float(Z) * 10};
            Tex.As<TA2f>()[I] = {float(X) / QuadsX, float(Z) / QuadsZ};
        }
    M->VrtDat.Assign({Pos, Tex});
    // This holds the last index, not the count: two streams give 1. VrtMaps and Faces follow the
    // same rule, while CmpVrts is a true count.
    M->VrtDats = 1;
    std::vector<int32_t> Identity(static_cast<size_t>(N));
    for (int32_t I = 0; I < N; ++I) Identity[size_t(I)] = I;
    M->VrtMap.Assign({{VM_PositionMap, Identity}, {VD_TexMapping, Identity}});
    M->VrtMaps = 1;
    M->CmpVrts = N;
    std::vector<TA3i> F;
    for (int32_t Z = 0; Z < QuadsZ; ++Z)
        for (int32_t X = 0; X < QuadsX; ++X) {
            const int32_t A = Z * VX + X;
            // The two triangles share the diagonal from A + 1 to A + VX and wind the same way, so
            // the whole grid faces one side.
            F.push_back({A, A + VX, A + 1});
            F.push_back({A + 1, A + VX, A + VX + 1});
        }
    // Taken before F is moved from on the next line; 4,000 triangles give 3999.
    M->Faces = int32_t(F.size()) - 1;
    M->FcInd.Assign(std::move(F));
    M->SmoothGrp.Assign(std::vector<uint32_t>(size_t(M->Faces + 1), 1));
    auto S = std::make_shared<TSubObject>();
    // Both ranges include their last index: faces 0 to 3999, vertices 0 to 2090.
    S->FRng = {0, M->Faces};
    S->VRng = {0, N - 1};
    M->SubObj.push_back(S);
    M->UpdateBounds();
    // Lays the meshes out ten to a row. The integer division picks the row: Index 23 lands at X =
    // 1500, Z = 1200. A grid spans 400 x 500, so the 500 x 600 spacing keeps them apart.
    M->LclMat[3] = {float(Index % 10) * 500, 0, float(Index / 10) * 600};
    return M;
}

// The scene and its file, made once.
struct TWorld {
    TScene Scene;
    std::vector<uint8_t> File;
    TWorld() {
        MessageSink = Quiet;
        std::vector<P3DNode> Top;
        for (int32_t I = 0; I < Meshes; ++I) Top.push_back(Scene.AddChild(MakeGrid(I)));
        Scene.AppendContent(Top);
        TLMCExporter X;
        X.WriteSector(Scene);
        // The bytes are copied out because the exporter and its memory end with this constructor.
        File.assign(X.Memory(), X.Memory() + X.Size());
    }
};

TWorld& World() {
    // Function statics initialise in the order control reaches them, so the scene nodes are set up
    // before W builds its meshes, and both happen once, on the first call.
    static bool Started = [] {
        InitialiseSceneNodes();
        return true;
    }();
    (void)Started;
    static TWorld W;
    return W;
}

void BM_ContentWrite(benchmark::State& State) {
    TWorld& W = World();
    TLMCExporter X;
    for (auto _ : State) {
        // The exporter is reused across iterations, so each write begins from an empty block
        // instead of the previous output.
        X.AssignMemBlock(TMemoryBlock());
        if (!X.WriteSector(W.Scene)) State.SkipWithError("writing failed");
        benchmark::DoNotOptimize(X.Size());
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(W.File.size()));
    State.counters["file_MB"] = double(W.File.size()) / 1e6;
}

void BM_ContentRead(benchmark::State& State) {
    TWorld& W = World();
    const bool kdTrees = State.range(0) != 0;
    for (auto _ : State) {
        TScene Target;
        TLMCReader R;
        R.NoBuildkdT = !kdTrees;
        // The view refers to the bytes of the static world's File, which outlives every reader
        // made here.
        R.AssignMemBlock(TMemoryBlock::View(W.File.data(), uint32_t(W.File.size())));
        std::vector<OwnedNode> Nodes;
        if (!R.ReadIntoScene(Target, Nodes) || Nodes.size() != size_t(Meshes)) State.SkipWithError("reading failed");
        // Freeing the meshes is kept off the clock, so the time is that of reading.
        State.PauseTiming();
        Nodes.clear();
        State.ResumeTiming();
    }
    State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(W.File.size()));
    State.SetLabel(kdTrees ? "with collision faces and kd-trees" : "no kd-trees");
}

BENCHMARK(BM_ContentWrite)->Unit(benchmark::kMillisecond);
// Argument 0 reads without kd-trees and 1 with them; the gap between the two is the cost of
// building them.
BENCHMARK(BM_ContentRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
