// Grid levels: reading a level's content file and building it in game mode (every present cell's
// wall, door and corner instances, merged floor and ceiling), from the default tile sets mkdata
// writes, loaded once as the game loads them. The sample level kelmora01 (32 x 32, four rooms),
// and generated levels of N x N cells (rooms of 4 x 4 cells in a checkerboard of doors, every
// interior cell present) for N = 16 ... 128, to see the cost grow with the cells built. Counters:
// cells built, nodes made, triangles of the merged meshes and the instances, and the time per
// cell. Each run frees its level too, as leaving a level does.
//
// Every level is timed warm: its first build in the process runs before the timed ones, and
// memory a build frees stays with the process for the next one. Without that, a level whose builds take over half a
// second was timed by one single, first build, paying for the fresh pages its ~25 KB per cell
// touch (page faults cost tens of microseconds on a loaded virtual machine) while the smaller
// levels were timed by the mean of dozens of warm builds: the cost per cell seemed to jump
// between 32 x 32 and 64 x 64. The first build of each level is printed apart (first_build, CPU
// seconds); run one level per process (--benchmark_filter='GeneratedLevel/64$') to see it cold.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/LM_MessageSink.h"
#include "core/data/LM_DataManager.h"
#include "core/gl/LM_Shaders.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_SampleLevels.h"
#include "world/build/LME_GridLevels.h"
#include "world/tiles/LME_TileSets.h"

namespace {

void Quiet(uint32_t, const std::string&, const std::string&) {}

std::vector<std::unique_ptr<TMaterial>> Materials;
void GiveMaterials(TLMCReader& R, TScene&) {
    R.GetMaterial = [](const CStr& Name) -> TMaterial* {
        for (auto& M : Materials)
            if (M->Name == Name) return M.get();
        return nullptr;
    };
}
const TContentExtension MaterialsExtension{GiveMaterials, nullptr, nullptr};

// The tile sets as the resource package holds them; set up once per process.
struct TLevelData {
    TLevelData() {
        // glibc hands the free top of its heap back to the system and serves large blocks from
        // fresh mappings: each build would fault its path grids and nodes in again.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        MessageSink = Quiet;
        InitialiseSceneNodes();
        InitialiseGridLevels();
        for (const char* N : {"uwa_wall01", "+uwa_floor01", "uwa_ceil01"}) {
            Materials.push_back(std::make_unique<TMaterial>());
            Materials.back()->Name = StrToCStr(N);
        }
        RegisterContentExtension(&MaterialsExtension);
        TPackageWriter W;
        W.AddEntry("gews_uwa01.lmc", SampleWallSetContent());
        W.AddEntry("gefs_uwa01.lmc", SampleFloorSetContent());
        Bytes = W.Build();
        Library.LoadMem(TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size())));
        TileSetSource = &Library;
        // The sets load with the first level read: done here, so the runs time reading and building.
        const std::vector<uint8_t> Level = SampleKelmora01Content();
        TScene Scene;
        Scene.SceneMode = 1;
        TLMCReader R;
        R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Level.data()), uint32_t(Level.size())));
        std::vector<OwnedNode> Nodes;
        R.ReadIntoScene(Scene, Nodes);
    }
    std::vector<uint8_t> Bytes;
    TMemBlockLibrary Library;
};
TLevelData& LevelData() {
    static TLevelData D;
    return D;
}

// N x N cells: a ring of no cells, then rooms of 4 x 4 cells, each joined to its right and lower
// neighbour by a door in the middle of their shared side (wide and narrow in turn).
struct TGenerated {
    std::vector<std::string> Rows;
    std::vector<std::string_view> Views;
    std::vector<TAsciiDoor> Doors;
};
TGenerated Generate(int32_t N) {
    TGenerated G;
    G.Rows.assign(size_t(N), std::string(size_t(N), '.'));
    for (int32_t R = 1; R < N - 1; ++R)
        for (int32_t C = 1; C < N - 1; ++C) G.Rows[size_t(R)][size_t(C)] = char('a' + (((R - 1) / 4) * 7 + (C - 1) / 4) % 26);
    for (int32_t R = 1; R < N - 1; ++R)
        for (int32_t C = 1; C < N - 1; ++C) {
            if ((C - 1) % 4 == 3 && (R - 1) % 4 == 1 && C + 1 < N - 1) G.Doors.push_back({{C, R}, {C + 1, R}, uint32_t(C / 4 % 2)});
            if ((R - 1) % 4 == 3 && (C - 1) % 4 == 2 && R + 1 < N - 1) G.Doors.push_back({{C, R}, {C, R + 1}, 0});
        }
    for (const std::string& R : G.Rows) G.Views.push_back(R);
    return G;
}

double ThreadSeconds() {
    timespec T{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
}

// One read, build and free of the level; its nodes below the room sectors the game scene's
// build hands on, and the triangles of their meshes.
void ReadBuildAndFree(benchmark::State& State, const std::vector<uint8_t>& File, size_t& Nodes, size_t& Triangles) {
    TScene Scene;
    Scene.SceneMode = 1;   // the game's scene: ceilings too
    TLMCReader R;
    R.FileName = "level.lmc";
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(File.data()), uint32_t(File.size())));
    std::vector<OwnedNode> Read;
    if (!R.ReadIntoScene(Scene, Read)) State.SkipWithError("the level was refused");
    Nodes = 0;
    Triangles = 0;
    for (const OwnedNode& N : Read) {
        std::vector<const T3DNode*> Todo{N.get()};
        while (!Todo.empty()) {
            const T3DNode* T = Todo.back();
            Todo.pop_back();
            Nodes += !IsPlainSectorFlag(T->NodeFlag);
            if (const auto* M = dynamic_cast<const TMesh*>(T->InstanceOf)) Triangles += size_t(M->Faces + 1);
            for (const auto& C : T->ChildList()) Todo.push_back(C.get());
        }
    }
    benchmark::DoNotOptimize(Read.data());
}

void ReadAndBuild(benchmark::State& State, const std::vector<uint8_t>& File, int32_t Cells) {
    LevelData();
    // The CPU time of the first build of each level in the process, by its cell count.
    static std::map<int32_t, double> FirstBuild;
    size_t Nodes = 0, Triangles = 0;
    if (!FirstBuild.contains(Cells)) {
        const double Start = ThreadSeconds();
        ReadBuildAndFree(State, File, Nodes, Triangles);
        FirstBuild[Cells] = ThreadSeconds() - Start;
    }
    for (auto _ : State) ReadBuildAndFree(State, File, Nodes, Triangles);
    State.counters["cells"] = double(Cells);
    State.counters["nodes"] = double(Nodes);
    State.counters["triangles"] = double(Triangles);
    State.counters["first_build"] = FirstBuild[Cells];
    // Seconds per cell (printed with its SI prefix: 52u is 52 microseconds).
    State.counters["per_cell"] = benchmark::Counter(double(Cells), benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
}

void BM_Kelmora01(benchmark::State& State) {
    LevelData();
    static const std::vector<uint8_t> File = SampleKelmora01Content();
    int32_t Cells = 0;
    for (std::string_view R : Kelmora01Map())
        for (char C : R) Cells += C != '.';
    ReadAndBuild(State, File, Cells);
}
BENCHMARK(BM_Kelmora01)->Unit(benchmark::kMillisecond);

void BM_GeneratedLevel(benchmark::State& State) {
    LevelData();
    const int32_t N = int32_t(State.range(0));
    const TGenerated G = Generate(N);
    const std::vector<uint8_t> File = SampleGridLevelContent(EncodeAsciiLevel(G.Views, G.Doors), G.Views);
    ReadAndBuild(State, File, (N - 2) * (N - 2));
}
BENCHMARK(BM_GeneratedLevel)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace
