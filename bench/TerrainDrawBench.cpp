// Terrain drawing on the real driver (Mesa's llvmpipe under Xvfb):
//   - one tile texture of 1024 x 1024 composited from 1 and from 5 material layers (colour and
//     normal textures, each render ended by glFinish);
//   - the grass of one block from its vegetation mask (the processor's part and the upload);
//   - the sample block from loaded to drawn: the loader's hand-over, the first frame it is drawn
//     (coarse texture), the terrain's main-thread work per frame, the frames until every tile has
//     its own texture;
//   - a frame of the outdoor arena (mkdata's "arenao1.lmt", textured, with grass) at 1280 x 800
//     through the 3D view, ended by glFinish.
// Printed: the median milliseconds of each. Without a display the benchmark says so and does
// nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "BenchWindow.h"
#include "BenchRounds.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/program/LM_EngineHost.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "core/window/LM_WindowContext.h"
#include "render/support/LM_RenderFixture.h"
#include "render/support/LM_SceneFrame.h"
#include "tools/LMT_TerrainTools.h"
#include "world/env/LM_SceneEnvironment.h"
#include "world/support/LM_TerrainFixtures.h"
#include "world/terrain/LM_Terrain_Drawing.h"
#include "world/terrain/LM_Terrain_Static.h"
#include "world/terrain/LM_Terrain_TileRender.h"
#include "world/terrain/LM_Terrain_Vegetation2.h"

namespace {

constexpr int32_t W = 1280, H = 800;
using TClock = std::chrono::steady_clock;

double Ms(TClock::time_point A, TClock::time_point B) { return std::chrono::duration<double, std::milli>(B - A).count(); }

// A texture of seeded noise (colour, alpha mostly high), as the material textures are.
TTextureRef NoiseTexture(uint32_t Seed) {
    std::mt19937 R(Seed);
    PLMImage Img = CreateImage(64, 64, 0, PF_RGBA8);
    for (int32_t I = 0; I < 64 * 64 * 4; ++I) Img->Data[I] = uint8_t((I & 3) == 3 ? 200 + R() % 55 : R() & 0xFF);
    return AddTexImage(nullptr, *Img, CStr{}, TP_RepeatS | TP_RepeatT | TP_MinLinear | TP_MagLinear);
}
TTextureRef ToneTextureForBench(const CStr& Name, uint32_t) {
    uint32_t Seed = 7;
    for (char C : std::string(CStrToPChar(Name))) Seed = Seed * 31u + uint8_t(C);
    return NoiseTexture(Seed);
}

bool StartDrawing(benchmark::State& State) {
    IniState().LinearRGB = false;
    IniState().ShadowDetail = 0;
    static TEngineHost Host;
    if (!OpenBenchWindow(State, Host, W, H)) return false;
    StartRenderModules();
    InitialiseSceneEnvironment();
    InitialiseTerrainDrawing();
    ResetTerrainMatSetState();
    TerrainMatSetState().LoadTexture = ToneTextureForBench;
    return true;
}

void StopDrawing() {
    ReleaseTerrainMatTextures();
    FinaliseTerrainDrawing();
    FinaliseSceneEnvironment();
    EndRenderModules();
    CloseBenchWindow();
}

// -- Tile textures --------------------------------------------------------------------------------
void BM_TileTextureComposite(benchmark::State& State) {
    if (!StartDrawing(State)) return;
    {
        const int32_t Layers = int32_t(State.range(0));
        TTerrainParams P = StaticTerrainParams();
        TTerrainManager T(&P);
        T.Blocks = 0;
        T.AllocateBlocks();
        TTerrainBlock& B = *T.Block[0];
        std::vector<TTerrainMat> Mats(static_cast<size_t>(Layers));
        std::vector<TTextureRef> Tex;
        for (int32_t I = 0; I < Layers; ++I) {
            Tex.push_back(NoiseTexture(uint32_t(I + 1)));
            Mats[size_t(I)].DifTex = Tex.back();
            Mats[size_t(I)].NrmTex = Tex.back();
            Mats[size_t(I)].Colour = {0.8f, 0.7f, 0.6f, -1.0f};
            Mats[size_t(I)].MaskOp = I % 2 ? 1.0f : 0.0f;
            Mats[size_t(I)].MskSdw = I % 2 == 1;
            Mats[size_t(I)].Tiling = I == 3 ? 2.0f : 1.0f;
        }
        B.MatLyrs = Layers;
        for (const TTerrainMat& M : Mats) B.MatLyr.push_back(&M);
        std::mt19937 R(3);
        B.MatMsk.resize(size_t(Layers) * 65536);
        for (uint8_t& M : B.MatMsk) M = uint8_t(R() & 0xFF);
        InitTileRenderer(5);
        TTileTexture TT;
        InitTileTexture(TT, 5);
        RenderTileTextures(T, B, TT, 3, 4, 3);   // programs made before timing
        GL.Finish();
        std::vector<double> Times;
        for (auto _ : State) {
            const auto T0 = TClock::now();
            RenderTileTextures(T, B, TT, 3, 4, 3);
            GL.Finish();
            Times.push_back(Ms(T0, TClock::now()));
        }
        State.counters["ms_per_tile"] = Median(Times);
        std::printf("\nTile texture 1024 x 1024 (colour and normal), %d layer(s): %.2f ms median over %zu\n", Layers,
                    Median(Times), Times.size());
        DeleteTileTexture(TT);
        FinaliseTileRenderer();
    }
    StopDrawing();
}
BENCHMARK(BM_TileTextureComposite)->Arg(1)->Arg(5)->Iterations(20)->Unit(benchmark::kMillisecond);

// -- Grass ------------------------------------------------------------------------------------------
void BM_GrassForOneBlock(benchmark::State& State) {
    if (!StartDrawing(State)) return;
    {
        TTerrainRig Rig(11);
        TTerrainGrass Grass;
        TGrassGeom G;
        for (int32_t K = 0; K < 3; ++K) {
            const float A = float(K) * 1.0472f, C = std::cos(A) * 12.0f, S = std::sin(A) * 12.0f;
            const uint32_t Base = uint32_t(G.GVrt.size());
            G.GVrt.push_back({{-C, 0, -S}, {0, 1, 0}, {0, 1}});
            G.GVrt.push_back({{C, 0, S}, {0, 1, 0}, {1, 1}});
            G.GVrt.push_back({{C, 30, S}, {0, 1, 0}, {1, 0}});
            G.GVrt.push_back({{-C, 30, -S}, {0, 1, 0}, {0, 0}});
            for (uint32_t I : {0u, 1u, 2u, 0u, 2u, 3u}) G.GInd.push_back(Base + I);
        }
        Grass.InitialiseWith(*Rig.Terrain, {G, G}, {G});
        std::vector<uint8_t> Mask(static_cast<size_t>(TrnMaskBytes));
        std::mt19937 R(5);
        for (size_t I = 0; I < Mask.size(); ++I) Mask[I] = uint8_t(I % 3 == 1 ? 60 + R() % 140 : R() & 0xFF);
        Rig.Block->VegSeed = 77;
        std::vector<double> Times;
        for (auto _ : State) {
            const auto T0 = TClock::now();
            Grass.AddBlockGrass(*Rig.Block, Mask);
            GL.Finish();
            Times.push_back(Ms(T0, TClock::now()));
        }
        State.counters["ms_per_block"] = Median(Times);
        std::printf("\nGrass of one block: %d points, %d vertices, %.2f ms median over %zu\n", int32_t(Grass.MPos.size()),
                    Grass.VBOVerts, Median(Times), Times.size());
        if (Rig.Block->VegVBO) GL.DeleteBuffersARB(1, &Rig.Block->VegVBO);
    }
    StopDrawing();
}
BENCHMARK(BM_GrassForOneBlock)->Iterations(20)->Unit(benchmark::kMillisecond);

// -- From loaded to drawn -----------------------------------------------------------------------------
// The sample terrain from LoadStaticTerrain until every tile has its own texture, as the scene's
// validation brings it in: the loader thread's hand-over, then one ProcessTerrain a frame on this
// (the main) thread, each ended by glFinish so that the software renderer's work is counted in the
// frame that asked for it. Tile textures of 1024 x 1024 (TextureDetail 3). Printed: the hand-over,
// when the block is first drawn (in the scene with its coarse texture), the worst and the median
// frame of the terrain's main-thread work, and the frames until every tile has its own texture.
struct TLoadRound {
    double LoadCall = 0, AfterLoad = 0, HandOver = 0, FirstDrawn = 0, WorstFrame = 0, MedianFrame = 0, AllOwn = 0, MainTotal = 0;
    double DetailFrame = 0, AppendFrame = 0, WorstTileFrame = 0;   // the block's two frames, then the tiles' worst
    // The same frames on the process's processor clock (every thread, the renderer's included): a
    // frame that waited for its core on a busy machine is not charged for the wait.
    double WorstFrameCpu = 0, MedianFrameCpu = 0;
    int32_t FramesToDrawn = 0, FramesToAllOwn = 0;
    int32_t FramesOver8 = 0, FramesOver8Cpu = 0, Frames = 0;   // frames past the goal, of all
};

// Bands within BudgetMs a frame; a budget of WholeTiles: every tile in one go, as many as the
// frame's picks ask for (the visible ones never rendered, then one more), as the scheduler did
// before it worked in bands. Every tile counts as visible: the whole block in view, the heaviest
// start.
constexpr double WholeTiles = 0;
TLoadRound LoadToDrawnRound(TSampleRoom& Room, const TMemoryBlock& Entry, double BudgetMs) {
    const bool Whole = BudgetMs == WholeTiles;
    TLoadRound R;
    TScene& Scene = *Room.Scene;
    const auto T0 = TClock::now();
    if (!LoadStaticTerrain(Scene, {Entry.Memory(), size_t(Entry.Size())}, SampleTerrainEntryName)) return R;
    const auto Loaded = TClock::now();
    R.LoadCall = Ms(T0, Loaded);
    TStaticTerrain& T = *StaticTerrainOf(Scene);
    TTerrainBlock& B = *T.Block[0];
    if (Whole) {
        T.FrameBudgetMs = 1e9;
        T.BandRows = 1 << 20;
    } else {
        T.FrameBudgetMs = BudgetMs;
        T.BandRows = TileTexBandRows;
    }
    for (TTerrainMesh* M : B.MeshTile) M->VisBits = 1;
    while (!(B.State.load(std::memory_order_acquire) & TBS_Computed)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    R.HandOver = Ms(T0, TClock::now());
    R.AfterLoad = Ms(Loaded, TClock::now());
    std::vector<double> Frames, FramesCpu;
    const auto ProcessMs = [] {
        timespec T{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
        return double(T.tv_sec) * 1e3 + double(T.tv_nsec) * 1e-6;
    };
    for (int32_t F = 0; F < 4000; ++F) {
        bool Idle = true;
        const auto F0 = TClock::now();
        const double C0 = ProcessMs();
        T.ProcessTerrain(Idle);
        GL.Finish();
        const auto F1 = TClock::now();
        FramesCpu.push_back(ProcessMs() - C0);
        Frames.push_back(Ms(F0, F1));
        R.MainTotal += Frames.back();
        if (!R.FramesToDrawn && (B.State.load() & TBS_InScene) && B.Tile && !(B.Tile->TexState & TTX_NeverRendered)) {
            R.FramesToDrawn = F + 1;
            R.FirstDrawn = Ms(T0, F1);
            R.AppendFrame = Frames.back();
            if (Frames.size() >= 2) R.DetailFrame = Frames[Frames.size() - 2];
        } else if (R.FramesToDrawn) {
            R.WorstTileFrame = std::max(R.WorstTileFrame, Frames.back());
        }
        const bool AllOwn = std::all_of(B.MeshTile.begin(), B.MeshTile.end(), [](const TTerrainMesh* M) { return M->TexState == 0; });
        if (R.FramesToDrawn && AllOwn) {
            R.FramesToAllOwn = F + 1;
            R.AllOwn = Ms(T0, F1);
            break;
        }
    }
    R.Frames = int32_t(Frames.size());
    R.FramesOver8 = int32_t(std::count_if(Frames.begin(), Frames.end(), [](double F) { return F >= 8; }));
    R.FramesOver8Cpu = int32_t(std::count_if(FramesCpu.begin(), FramesCpu.end(), [](double F) { return F >= 8; }));
    R.WorstFrame = *std::max_element(Frames.begin(), Frames.end());
    R.MedianFrame = Median(Frames);
    R.WorstFrameCpu = *std::max_element(FramesCpu.begin(), FramesCpu.end());
    R.MedianFrameCpu = Median(FramesCpu);
    DisableStaticTerrain(Scene);
    return R;
}

void BM_BlockLoadedToDrawn(benchmark::State& State) {
    if (!StartDrawing(State)) return;
    {
        IniState().TextureDetail = 3;   // 1024-texel tile textures
        TSceneTarget Target;
        Target.Make(W, H);
        auto Room = std::make_unique<TSampleRoom>();
        Room->LoadBuilt([](TMaterialManager3&) { return std::vector<OwnedNode>{}; }, {0, 900, 2600}, {0, 0, -600}, W, H);
        TPackageLibrary Resource;
        Resource.SetSource(Room->Temp.File("Resource.lpk"));
        Resource.Update();
        TMemoryBlock Entry;
        Resource.GetEntryData_N(StrToCStr(SampleTerrainEntryName), Entry);
        // Every way on the same entry, interleaved, each first equally often: bands within the
        // frame budget, within the 6 ms budget the scheduler had before, and whole tiles.
        constexpr double OldBudgetMs = 6.0;
        const std::array<double, 3> Ways{TileTexFrameBudgetMs, OldBudgetMs, WholeTiles};
        std::array<std::vector<TLoadRound>, 3> Rounds;
        int32_t Round = 0;
        for (auto _ : State) {
            for (size_t K = 0; K < Ways.size(); ++K) {
                const size_t Way = (K + size_t(Round)) % Ways.size();
                Rounds[Way].push_back(LoadToDrawnRound(*Room, Entry, Ways[Way]));
            }
            ++Round;
        }
        const int32_t Side = StaticTerrainOf(*Room->Scene) ? TileTextureSideOf(StaticTerrainOf(*Room->Scene)->StagingTex.TexRes) : 0;
        const auto Print = [&](const char* Name, const std::vector<TLoadRound>& Rounds) {
            const auto Med = [&](auto Field) {
                std::vector<double> V;
                for (const TLoadRound& R : Rounds) V.push_back(double(R.*Field));
                return Median(V);
            };
            std::printf("%s, medians of %zu rounds:\n", Name, Rounds.size());
            std::printf("  loaded to handed over by the loader thread: %.1f ms (goal under 250); the main thread's load (the entry "
                        "read, the block's tiles, 66 tile-texture pairs made while the loader runs) %.1f ms, the loader after it "
                        "%.1f ms\n",
                        Med(&TLoadRound::HandOver), Med(&TLoadRound::LoadCall), Med(&TLoadRound::AfterLoad));
            std::printf("  loaded to first drawn (in the scene, coarse texture): %.1f ms, frame %.0f\n", Med(&TLoadRound::FirstDrawn),
                        Med(&TLoadRound::FramesToDrawn));
            std::printf("  main thread per frame: worst %.2f ms, median %.2f ms (goal under 8); the detail render's frame %.2f ms, "
                        "the append frame %.2f ms, the tile frames' worst %.2f ms\n",
                        Med(&TLoadRound::WorstFrame), Med(&TLoadRound::MedianFrame), Med(&TLoadRound::DetailFrame),
                        Med(&TLoadRound::AppendFrame), Med(&TLoadRound::WorstTileFrame));
            std::printf("  the same on the process's processor clock: worst %.2f ms, median %.2f ms\n", Med(&TLoadRound::WorstFrameCpu),
                        Med(&TLoadRound::MedianFrameCpu));
            std::printf("  frames of 8 ms or more: %.0f of %.0f (processor clock: %.0f)\n", Med(&TLoadRound::FramesOver8),
                        Med(&TLoadRound::Frames), Med(&TLoadRound::FramesOver8Cpu));
            std::printf("  loaded to every tile's own texture: %.0f ms over %.0f frames, %.0f ms of it main-thread terrain work\n",
                        Med(&TLoadRound::AllOwn), Med(&TLoadRound::FramesToAllOwn), Med(&TLoadRound::MainTotal));
            return Med(&TLoadRound::WorstFrame);
        };
        std::printf("\nSample block from loaded to drawn, %d x %d tile textures, every tile in view:\n", Side, Side);
        char Name[96];
        std::snprintf(Name, sizeof Name, "In bands (%d rows at first, then by their cost) within %.1f ms a frame", TileTexBandRows,
                      TileTexFrameBudgetMs);
        State.counters["worst_frame_ms"] = Print(Name, Rounds[0]);
        std::snprintf(Name, sizeof Name, "In bands within %.1f ms a frame (the budget before)", OldBudgetMs);
        State.counters["worst_frame_old_budget_ms"] = Print(Name, Rounds[1]);
        State.counters["worst_frame_whole_ms"] = Print("Whole tiles, every visible one at once (as before the bands)", Rounds[2]);
        Room.reset();
        Target.Release();
    }
    StopDrawing();
}
BENCHMARK(BM_BlockLoadedToDrawn)->Iterations(3)->Unit(benchmark::kMillisecond);

// -- The outdoor frame -----------------------------------------------------------------------------
void BM_OutdoorFrame(benchmark::State& State) {
    if (!StartDrawing(State)) return;
    {
        TSceneTarget Target;
        Target.Make(W, H);
        auto Room = std::make_unique<TSampleRoom>();
        Room->LoadBuilt([](TMaterialManager3&) { return std::vector<OwnedNode>{}; }, {0, 900, 2600}, {0, 0, -600}, W, H);
        Room->View->Camera->ClipRng = {20, 30000};
        TPackageLibrary Resource;
        Resource.SetSource(Room->Temp.File("Resource.lpk"));
        Resource.Update();
        TMemoryBlock Entry;
        Resource.GetEntryData_N(StrToCStr(SampleTerrainEntryName), Entry);
        TScene& Scene = *Room->Scene;
        if (!LoadStaticTerrain(Scene, {Entry.Memory(), size_t(Entry.Size())}, SampleTerrainEntryName)) {
            State.SkipWithError("the sample terrain did not load");
        } else {
            TStaticTerrain& T = *StaticTerrainOf(Scene);
            for (const auto& P : T.OwnedPlugin)
                if (auto* G = dynamic_cast<TTerrainGrass*>(P.get())) {
                    TGrassGeom Tuft;
                    Tuft.GVrt = {{{-20, 0, 0}, {0, 1, 0}, {0, 1}}, {{20, 0, 0}, {0, 1, 0}, {1, 1}}, {{20, 60, 0}, {0, 1, 0}, {1, 0}},
                                 {{-20, 60, 0}, {0, 1, 0}, {0, 0}}};
                    Tuft.GInd = {0, 1, 2, 0, 2, 3};
                    G->InitialiseWith(T, {Tuft}, {});
                    G->GrsTex = NoiseTexture(99);
                    G->Enable();
                }
            T.Preload();
            // Every tile texture rendered (a few bands a frame), then one frame drawn.
            const TTerrainBlock& B = *T.Block[0];
            for (int32_t I = 0; I < 20000; ++I) {
                Room->Validate();
                if (std::all_of(B.MeshTile.begin(), B.MeshTile.end(), [](const TTerrainMesh* M) { return M->TexState == 0; })) break;
            }
            Room->View->Render(0);
            GL.Finish();
            std::vector<double> Times;
            for (auto _ : State) {
                const auto T0 = TClock::now();
                Room->Validate();
                Room->View->Render(0);
                GL.Finish();
                Times.push_back(Ms(T0, TClock::now()));
            }
            State.counters["ms_per_frame"] = Median(Times);
            std::printf("\nOutdoor arena frame %dx%d (terrain, grass, sun): %.2f ms median over %zu\n", W, H, Median(Times),
                        Times.size());
        }
        Room.reset();
        Target.Release();
    }
    StopDrawing();
}
BENCHMARK(BM_OutdoorFrame)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
