// The generated sky on the real driver (Mesa's llvmpipe under Xvfb), in a window of 1280 x 800: an
// outdoor floor under the sky, drawn through the 3D view as the game draws a frame.
//
// Printed: the sky generator's Update (the sky picture painted into its texture: colours, sun glow,
// four cloud layers; goal under 30 ms), each ended by glFinish: with the sun where the last
// Update left it, and with the sun a step further on each time, as the sun's motion moves it (the
// clouds then have to be painted again, and the sky picture where its colours changed; the same
// steps with the sky picture painted whole for comparison); and the sky's share of a frame (goal
// under 15 %): the same frame with and without the sky's drawing, interleaved in rounds (each side
// first equally often), medians over the rounds. Without a display the benchmark says so and does nothing.
// LM_SAVE_PICTURE=<prefix> also writes the frame at dawn, noon, dusk and night and under thick
// cloud, each over the same clouds (a fixed random sequence), as PPM files: two builds' pictures
// can then be compared.
//
// The same share in the outdoor arena's frame: mkdata's "arenao1.lmc" read as the arena reads its
// maps, its terrain "arenao1.lmt" loaded by the arena's own terrain loader (preloaded, textured from
// the package, with the package's grass), the outdoor preset's random day (its first dry one in
// daylight from seed 1 on), seen through the play camera where the development start puts the
// player (the game's camera looks down on the body: no sky in view, only its drawing's cost; the
// body itself is not drawn here) and again from eye height toward the horizon (the sky filling the
// upper half). The sky's Update is timed apart from the frames, and its share printed both without
// and with it. With LM_SAVE_PICTURE both views are written as <prefix>arena_player.ppm and <prefix>arena_horizon.ppm.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BenchRounds.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "BenchWindow.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/program/LM_EngineHost.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "core/window/LM_WindowContext.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "render/materials/LM_ShaderManager.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "render/support/LM_ImageScene.h"
#include "render/support/LM_RenderFixture.h"
#include "render/support/LM_SceneFrame.h"
#include "world/support/LME_OutdoorFloor.h"
#include "world/env/LM_SceneEnvironment.h"
#include "core/maths/LM_Random.h"
#include "game/data/world/QV_EnvPresets.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_PlayModes.h"
#include "scene/content/LM_Import_LMC2.h"
#include "support/LM_ScopedOverride.h"
#include "tools/LMT_SampleOutdoor.h"
#include "tools/LMT_TerrainTools.h"
#include "world/terrain/LM_TerrainMatSets.h"
#include "world/terrain/LM_Terrain_Blocks.h"
#include "world/terrain/LM_Terrain_Drawing.h"
#include "world/terrain/LM_Terrain_Mesh.h"
#include "world/terrain/LM_Terrain_Static.h"
#include "world/sky/LME_SkyGenerator.h"
#include "world/sky/LME_SkyTimes.h"
#include "world/sky/LM_Sky.h"

namespace {

constexpr int32_t W = 1280, H = 800;
constexpr int32_t Rounds = 12;

// Terrain: the terrain's drawing units too (the outdoor arena's frame). Colour stays in sRGB: the
// frame is read back from a plain 8-bit target, which shows linear colour unconverted (too dark).
bool StartSkyRenderer(benchmark::State& State, bool Terrain = false) {
    IniState().LinearRGB = false;
    static TEngineHost Host;
    if (!OpenBenchWindow(State, Host, W, H)) return false;
    StartRenderModules();
    InitialiseSceneEnvironment();
    InitialiseSky();
    if (Terrain) {
        InitialiseTerrainDrawing();
        ResetTerrainMatSetState();
    }
    return true;
}

void StopSkyRenderer(bool Terrain = false) {
    if (Terrain) {
        ReleaseTerrainMatTextures();
        FinaliseTerrainDrawing();
    }
    FinaliseSky();
    FinaliseSceneEnvironment();
    EndRenderModules();
    CloseBenchWindow();
}

// A wide sand floor, the camera at eye height looking a little upwards, the sky at dusk.
TSceneEnvironment* LoadOutdoor(TSampleRoom& Room) {
    Room.LoadBuilt(
        OutdoorFloor,
        {0, 200, 0}, {0, 400, -1000}, W, H);
    Room.View->Camera->ClipRng = {20, 30000};
    auto* Env = dynamic_cast<TSceneEnvironment*>(Room.Scene->Environment);
    if (!Env) return nullptr;
    Env->FogMode = 1;
    Env->HorizonDst = 20000;
    Env->UpdateFogDists();
    Env->Clouds = 2;
    Env->SetSkyEnabled(true);
    Env->SetSunLightDir(0.3f, Env->SunAz);
    return Env->SkyGen ? Env : nullptr;
}

// The frame under named skies over the same clouds, written as <Prefix><name>.ppm.
// One frame of the room drawn and finished.
void DrawFrame(TSampleRoom& Room) {
    Room.Validate();
    Room.View->Render(0);
    GL.Finish();
}
// The same frame without the sky: the generator is moved aside, so the frame draws no sky at all.
void DrawFrameWithoutSky(TSampleRoom& Room, TSceneEnvironment& Env) {
    std::unique_ptr<TAbstractSkyGenerator> Aside = std::move(Env.SkyGen);
    DrawFrame(Room);
    Env.SkyGen = std::move(Aside);
}

void SavePictures(const char* Prefix, TSampleRoom& Room, TSceneEnvironment& Env, TSceneTarget& Target, const std::function<void()>& Frame) {
    struct TNamed { const char* Name; const char* Sky; float Clouds; };
    static constexpr TNamed Skies[] = {{"dawn", "dawn", 2}, {"noon", "noon", 2}, {"dusk", "dusk", 2}, {"night", "night", 2}, {"overcast", "noon", 3.5f}};
    const float Clouds = Env.Clouds, Al = Env.SunAl, Az = Env.SunAz;
    const double Budget = static_cast<TSkyGenerator*>(Env.SkyGen.get())->CloudBudget;
    for (const TNamed& N : Skies) {
        auto* Sky = static_cast<TSkyGenerator*>(Env.SkyGen.get());
        Env.Clouds = Sky->Cloudyness = Sky->CloudsBuiltFor = N.Clouds;
        SetViewRandomSeed(20261218);
        for (const int32_t I : CloudLayerIndices) BuildCloudLayer(Sky->CloudLayer[size_t(I)], *CloudLayerSet(I), N.Clouds);
        Env.SunAz = 0.3f;   // the sun's bearing fixed too
        Sky->CloudBudget = 1.0e300;   // the picture of these clouds at once, not the last one's while it is painted
        ApplyNamedSky(Env, N.Sky);
        // Towards the sun's bearing (the moon's by night), a little upwards.
        TA3f D = std::string_view(N.Name) == "night" ? Sky->MoonDir : Sky->SunDir;
        const float Flat = std::hypot(D[0], D[2]);
        D = Flat < 0.2f ? TA3f{0, 0, -1} : TA3f{D[0] / Flat, 0, D[2] / Flat};
        Room.Look({0, 200, 0}, {D[0] * 1000, 400, D[2] * 1000});
        Frame();
        WritePPM(std::string(Prefix) + N.Name + ".ppm", Target.Read(), W, H);
    }
    Room.Look({0, 200, 0}, {0, 400, -1000});
    static_cast<TSkyGenerator*>(Env.SkyGen.get())->CloudBudget = Budget;
    Env.Clouds = Clouds;
    Env.SkyGen->Cloudyness = Clouds;   // the next Update builds the layers for it again
    Env.SetSunLightDir(Al, Az);
}

void BM_SkyUpdateAndShareOfFrame(benchmark::State& State) {
    if (!StartSkyRenderer(State)) return;
    {
        TSceneTarget Target;
        Target.Make(W, H);
        auto Room = std::make_unique<TSampleRoom>();
        TSceneEnvironment* Env = LoadOutdoor(*Room);
        if (!Env) {
            State.SkipWithError("the scene got no sky generator");
        } else {
            auto* Sky = static_cast<TSkyGenerator*>(Env->SkyGen.get());
            auto Frame = [&] { DrawFrame(*Room); };
            auto FrameWithoutSky = [&] { DrawFrameWithoutSky(*Room, *Env); };
            if (const char* Prefix = std::getenv("LM_SAVE_PICTURE")) SavePictures(Prefix, *Room, *Env, Target, Frame);
            for (int32_t I = 0; I < 2; ++I) Frame(), FrameWithoutSky();
            std::vector<double> UpdateMs, MovingMs, WithMs, WithoutMs, Share, Repainted, MovingCpuMs, ShareCpu;
            const double AllTriangles = double(SkyGenState().DiscTriangles.size() / 3);
            using TClock = std::chrono::steady_clock;
            auto Ms = [](TClock::time_point A, TClock::time_point B) { return std::chrono::duration<double, std::milli>(B - A).count(); };
            // The processor time of the whole process (the software driver's threads too): on a
            // shared machine the wall time also holds the other programs' turns.
            auto CpuMs = [] {
                timespec T{};
                clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
                return double(T.tv_sec) * 1e3 + double(T.tv_nsec) * 1e-6;
            };
            const float SunFrom = Env->SunAl;
            for (auto _ : State) {
                for (int32_t R = 0; R < Rounds; ++R) {
                    // The sun a step on (a day of four minutes at 60 frames a second), then again
                    // where it stands.
                    auto T0 = TClock::now();
                    const double C0 = CpuMs();
                    Env->SetSunLightDir(SunFrom + 0.00007f * float(R + 1), Env->SunAz);
                    GL.Finish();
                    MovingCpuMs.push_back(CpuMs() - C0);
                    MovingMs.push_back(Ms(T0, TClock::now()));
                    Repainted.push_back(double(Sky->LastSkyTriangles) / AllTriangles);
                    T0 = TClock::now();
                    Sky->Update();
                    GL.Finish();
                    UpdateMs.push_back(Ms(T0, TClock::now()));
                    double With = 0, Without = 0, WithCpu = 0, WithoutCpu = 0;
                    for (int32_t Side = 0; Side < 2; ++Side) {
                        const bool SkyFirst = (R % 2 == 0) == (Side == 0);
                        const auto A = TClock::now();
                        const double C = CpuMs();
                        if (SkyFirst) Frame();
                        else FrameWithoutSky();
                        (SkyFirst ? WithCpu : WithoutCpu) = CpuMs() - C;
                        (SkyFirst ? With : Without) = Ms(A, TClock::now());
                    }
                    ShareCpu.push_back((WithCpu - WithoutCpu) / WithCpu);
                    WithMs.push_back(With);
                    WithoutMs.push_back(Without);
                    Share.push_back((With - Without) / With);
                }
            }
            // The sun a step on with the sky picture painted whole each time (as before it was
            // painted again only where its colours changed).
            std::vector<double> WholeSkyMs;
            Sky->RepaintWhole = true;
            for (int32_t R = 0; R < Rounds / 2; ++R) {
                const auto T0 = TClock::now();
                Env->SetSunLightDir(SunFrom + 0.00007f * float(Rounds + R + 1), Env->SunAz);
                GL.Finish();
                WholeSkyMs.push_back(Ms(T0, TClock::now()));
            }
            Sky->RepaintWhole = false;
            // The same steps at dusk, where the keyframes' colours move fastest.
            std::vector<double> DuskMs, DuskRepainted;
            {
                const float DuskAl = SunAltitudeForTime(0.5f, false, Env->SunAz);
                Env->SetSunLightDir(DuskAl, Env->SunAz);
                for (int32_t R = 0; R < Rounds; ++R) {
                    const auto T0 = TClock::now();
                    Env->SetSunLightDir(DuskAl + 0.00007f * float(R + 1), Env->SunAz);
                    GL.Finish();
                    DuskMs.push_back(Ms(T0, TClock::now()));
                    DuskRepainted.push_back(double(Sky->LastSkyTriangles) / AllTriangles);
                }
                Env->SetSunLightDir(SunFrom, Env->SunAz);
            }
            // The whole cloud picture painted in one Update, as a generator's first picture is.
            const int32_t Steps = Sky->LastPaintSteps;
            const double Budget = Sky->CloudBudget;
            std::vector<double> WholeMs;
            Sky->CloudBudget = 1.0e300;
            for (int32_t R = 0; R < Rounds / 2; ++R) {
                const auto T0 = TClock::now();
                Env->SetSunLightDir(SunFrom - 0.00007f * float(R + 1), Env->SunAz);
                GL.Finish();
                WholeMs.push_back(Ms(T0, TClock::now()));
            }
            Sky->CloudBudget = Budget;
            // The layers built again, as a storm's rising cloudiness does every tenth (on the CPU).
            std::vector<double> BuildMs;
            for (int32_t R = 0; R < Rounds / 2; ++R) {
                const auto T0 = TClock::now();
                Sky->GenerateClouds();
                BuildMs.push_back(Ms(T0, TClock::now()));
            }
            // Where Update's time goes: the sun's steps without the cloud layers.
            for (TCloudLayer& L : Sky->CloudLayer) FreeCloudLayer(L);
            Sky->Update();
            std::vector<double> BareMs;
            for (int32_t R = 0; R < Rounds; ++R) {
                const auto T0 = TClock::now();
                Env->SetSunLightDir(SunFrom + 0.00007f * float(R + 1), Env->SunAz);
                GL.Finish();
                BareMs.push_back(Ms(T0, TClock::now()));
            }
            State.counters["update_ms"] = Median(MovingMs);
            State.counters["sky_share"] = Median(Share);
            std::printf("\nSky at %dx%d (texture %d asked, painted at %d, clouds at %d, cloudiness %.1f), %zu rounds:\n", W, H, Sky->resolution,
                        Sky->PaintSize(), Sky->CloudSize, Env->Clouds, Share.size());
            std::printf("  Update, the sun a step on     %8.3f ms  (goal: under 30 ms; the clouds painted again)\n", Median(MovingMs));
            std::printf("  the same, processor time      %8.3f ms\n", Median(MovingCpuMs));
            std::printf("  the sky's triangles repainted %8.1f %%  (median; only those whose corners' colours changed)\n", 100 * Median(Repainted));
            std::printf("  Update, the sun where it was  %8.3f ms  (the clouds' picture kept, or its painting carried on)\n", Median(UpdateMs));
            std::printf("  the sun a step, sky all anew  %8.3f ms  (%zu rounds; the sky picture painted whole)\n", Median(WholeSkyMs), WholeSkyMs.size());
            std::printf("  the same at dusk              %8.3f ms  (%.1f %% of the triangles repainted)\n", Median(DuskMs), 100 * Median(DuskRepainted));
            std::printf("  a cloud picture takes         %8d Updates at a budget of %.1f M texels\n", Steps, Budget / 1e6);
            std::printf("  Update painting it at once    %8.3f ms  (%zu rounds; a generator's first picture)\n", Median(WholeMs), WholeMs.size());
            std::printf("  the layers built again        %8.3f ms  (GenerateClouds, %zu rounds)\n", Median(BuildMs), BuildMs.size());
            std::printf("  the sun a step, no cloud layers %6.3f ms\n", Median(BareMs));
            std::printf("  frame with the sky            %8.3f ms\n", Median(WithMs));
            std::printf("  frame without the sky         %8.3f ms\n", Median(WithoutMs));
            std::printf("  the sky's share of the frame  %8.1f %%  (goal: under 15 %%; median of the rounds' shares)\n", 100 * Median(Share));
            std::printf("  share of the median frames    %8.1f %%\n", 100 * (Median(WithMs) - Median(WithoutMs)) / Median(WithMs));
            std::printf("  share in processor time       %8.1f %%  (median of the rounds' shares)\n", 100 * Median(ShareCpu));
        }
        Room.reset();
        Target.Release();
    }
    StopSkyRenderer();
}
BENCHMARK(BM_SkyUpdateAndShareOfFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

// -- The outdoor arena ------------------------------------------------------------------------------

// The arena map's content read from the package as the game reads a map (the content extensions'
// reader set-up), its parts given the room's materials as the game scene's reads are.
std::vector<OwnedNode> ReadArenaMap(TMaterialManager3& Materials, TScene& Scene, const std::string& Entry) {
    std::vector<OwnedNode> Nodes;
    TMemoryBlock Block;
    if (!ResourcePackage || !ResourcePackage->GetEntryData_N(StrToCStr(Entry), Block)) return Nodes;
    TLMCReader Reader;
    Reader.AssignMemBlock(Block.Borrow());
    Reader.FileName = Entry;
    PrepareContentReader(Reader, Scene);
    Reader.GetMaterial = [&Materials](const CStr& Name) -> TMaterial* { return Materials.GetMaterial(Name); };
    if (!Reader.ReadIntoScene(Scene, Nodes)) Nodes.clear();
    return Nodes;
}

// The terrain's height under (X, Z): its nearest vertex (the sample block lies about the origin).
float GroundUnder(const TStaticTerrain& T, float X, float Z) {
    const TTerrainBlock& B = *T.Block[0];
    float Best = 1e30f, Y = 0;
    for (int32_t I = 0; I < TrnVrtxCount; ++I) {
        const TA3f& P = B.Positions()[I];
        const float D = (P[0] - X) * (P[0] - X) + (P[2] - Z) * (P[2] - Z);
        if (D < Best) {
            Best = D;
            Y = P[1];
        }
    }
    return Y;
}

// The play camera as it settles behind the player: following the body's node (its root about a
// body's height above the ground) from the zoom step nearest the play distance (450 of the
// controller's 10..1000: 406), which tilts it down by the follow mode's least pitch of 0.8 and
// narrows the view to 406 / 1000 of 45 degrees from 1000 units back; behind the body, which the
// development start turns toward -x.
void PlayCameraView(TSampleRoom& Room, const TA3f& Body) {
    constexpr float Back = 1000, Pitch = 0.8f, Zoom = 406;
    Room.View->Camera->FoV = Zoom / Back * 45.0f * std::sqrt(1.6f / (float(W) / float(H)));
    Room.View->UpdateProjection();
    Room.Look({Body[0] + Back * std::cos(Pitch), Body[1] + Back * std::sin(Pitch), Body[2]}, Body);
}

void BM_SkyShareOfArenaFrame(benchmark::State& State) {
    if (!StartSkyRenderer(State, true)) return;
    {
        TSceneTarget Target;
        Target.Make(W, H);
        TScopedOverride<std::unique_ptr<TPackageLibrary>> Package{ResourcePackage, nullptr};
        auto Room = std::make_unique<TSampleRoom>();
        const std::string Map = SampleOutdoorArenaName;
        // The package is written by the room's start (mkdata) before its content is built.
        Room->LoadBuilt(
            [&](TMaterialManager3& M) {
                ResourcePackage = std::make_unique<TPackageLibrary>();
                ResourcePackage->SetSource(Room->Temp.File("Resource.lpk"));
                if (!ResourcePackage->Update()) return std::vector<OwnedNode>{};
                return ReadArenaMap(M, *Room->Scene, Map + ".lmc");
            },
            {0, 900, 2600}, {0, 0, -600}, W, H);
        Room->View->Camera->ClipRng = {20, 30000};
        TScene& Scene = *Room->Scene;
        TMemoryBlock Entry;
        const bool Read = ResourcePackage && ResourcePackage->GetEntryData_N(StrToCStr(SampleTerrainEntryName), Entry);
        const TArenaTerrain Loader = StaticArenaTerrain();
        if (Room->Meshes.empty() || !Read || !Loader.Load(Scene, Entry, SampleTerrainEntryName) || !StaticTerrainOf(Scene)) {
            State.SkipWithError("the outdoor arena did not load");
        } else {
            // A dry day in daylight: the first seed whose day the preset makes dry, with the sun in
            // its usual band (0.32 to 0.74, three days in four; the others lie toward night). The rain's
            // streaks are the rain effect's, not the sky's, and a wet day's heavier frame would only
            // make the sky's share look smaller. The clouds from a fixed sequence too.
            auto* Env = dynamic_cast<TSceneEnvironment*>(Scene.Environment);
            uint32_t Seed = 1;
            for (; Env && Seed < 100; ++Seed) {
                SetRandomSeed(Seed);
                ApplyOutdoorEnv(Scene);
                if (Env->Rain == 0 && Env->SunAl >= 0.32f && Env->SunAl <= 0.74f) break;
            }
            SetViewRandomSeed(Seed);
            // The ambient volume built over the new map, as the arena's loading resets it.
            if (Room->Renderer->AOMap) Room->Renderer->AOMap->Reset();
            auto* Sky = Env ? static_cast<TSkyGenerator*>(Env->SkyGen.get()) : nullptr;
            const TStaticTerrain& T = *StaticTerrainOf(Scene);
            const TA3f Start = DevArenaStart;
            const float Ground = GroundUnder(T, Start[0], Start[2]);
            const TA3f Body{Start[0], Ground + 106, Start[2]};
            struct TView { const char* Name; std::function<void()> Place; };
            const TView Views[] = {
                {"player", [&] { PlayCameraView(*Room, Body); }},
                {"horizon", [&] {
                     Room->View->Camera->FoV = 60;
                     Room->View->UpdateProjection();
                     Room->Look({Start[0], Ground + 170, Start[2]}, {Start[0] - 1000, Ground + 270, Start[2]});
                 }},
            };
            auto Frame = [&] { DrawFrame(*Room); };
            auto FrameWithoutSky = [&] { DrawFrameWithoutSky(*Room, *Env); };
            // The tile textures the views show rendered (the scheduler's bands a frame) and the
            // sky's first cloud picture painted, before any timing.
            auto Settle = [&] {
                auto Pending = [&] {
                    int32_t N = 0;
                    for (const TTerrainMesh* M : T.Block[0]->MeshTile) N += M->TexState != 0;
                    return N;
                };
                // Done when no tile has changed for 30 frames (a tile renders in bands over several).
                for (int32_t I = 0, Still = 0, Last = -1; I < 600 && Still < 30; ++I) {
                    if (Sky) Sky->Update();
                    Frame();
                    const int32_t N = Pending();
                    Still = N == Last ? Still + 1 : 0;
                    Last = N;
                }
            };
            if (!Sky) {
                State.SkipWithError("the outdoor preset gave the scene no sky generator");
            } else {
                const double Budget = Sky->CloudBudget;
                Sky->CloudBudget = 1.0e300;
                Sky->Update();
                Sky->CloudBudget = Budget;
                using TClock = std::chrono::steady_clock;
                auto Ms = [](TClock::time_point A, TClock::time_point B) { return std::chrono::duration<double, std::milli>(B - A).count(); };
                std::printf("\nSky in the outdoor arena %s at %dx%d: the outdoor preset's day of seed %u (dry, daylight), sun altitude %.2f, "
                            "cloudiness %.2f; %zu rounds per view:\n",
                            Map.c_str(), W, H, unsigned(Seed), double(Env->SunAl), double(Env->Clouds),
                            size_t(Rounds) * size_t(State.max_iterations));
                // One pass of the benchmark's loop measures both views (it may run only once).
                struct TFigures { std::vector<double> UpdateMs, WithMs, WithoutMs, Share, ShareWithUpdate; };
                std::vector<TFigures> Figures(std::size(Views));
                for (auto _ : State)
                for (size_t VI = 0; VI < std::size(Views); ++VI) {
                    const TView& V = Views[VI];
                    V.Place();
                    Settle();
                    if (const char* Prefix = std::getenv("LM_SAVE_PICTURE")) {
                        Frame();
                        WritePPM(std::string(Prefix) + "arena_" + V.Name + ".ppm", Target.Read(), W, H);
                    }
                    auto& [UpdateMs, WithMs, WithoutMs, Share, ShareWithUpdate] = Figures[VI];
                    {
                        for (int32_t R = 0; R < Rounds; ++R) {
                            // The sun a step on, as the game's day moves it each frame.
                            auto T0 = TClock::now();
                            Env->SetSunLightDir(Env->SunAl + 0.00007f, Env->SunAz);
                            GL.Finish();
                            const double Update = Ms(T0, TClock::now());
                            double With = 0, Without = 0;
                            for (int32_t Side = 0; Side < 2; ++Side) {
                                const bool SkyFirst = (R % 2 == 0) == (Side == 0);
                                const auto A = TClock::now();
                                if (SkyFirst) Frame();
                                else FrameWithoutSky();
                                (SkyFirst ? With : Without) = Ms(A, TClock::now());
                            }
                            UpdateMs.push_back(Update);
                            WithMs.push_back(With);
                            WithoutMs.push_back(Without);
                            Share.push_back((With - Without) / With);
                            ShareWithUpdate.push_back((Update + With - Without) / (Update + With));
                        }
                    }
                }
                for (size_t VI = 0; VI < std::size(Views); ++VI) {
                    const TView& V = Views[VI];
                    const auto& [UpdateMs, WithMs, WithoutMs, Share, ShareWithUpdate] = Figures[VI];
                    State.counters[std::string("share_") + V.Name] = Median(Share);
                    std::printf("  %-8s view: frame with the sky %8.3f ms, without %8.3f ms; the sky's share %5.1f %% (goal: under 15 %%; "
                                "median of the rounds' shares)\n",
                                V.Name, Median(WithMs), Median(WithoutMs), 100 * Median(Share));
                    std::printf("  %-8s       the sky's Update with the sun a step on %8.3f ms; with it counted in the frame, the sky's "
                                "share %5.1f %%\n",
                                "", Median(UpdateMs), 100 * Median(ShareWithUpdate));
                }
            }
        }
        Room.reset();
        Target.Release();
    }
    StopSkyRenderer(true);
}
BENCHMARK(BM_SkyShareOfArenaFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
