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
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BenchRounds.h"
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
#include "world/sky/LME_SkyGenerator.h"
#include "world/sky/LME_SkyTimes.h"
#include "world/sky/LM_Sky.h"

namespace {

constexpr int32_t W = 1280, H = 800;
constexpr int32_t Rounds = 12;

bool StartSkyRenderer(benchmark::State& State) {
    IniState().LinearRGB = false;
    static TEngineHost Host;
    if (!OpenBenchWindow(State, Host, W, H)) return false;
    StartRenderState(nullptr);
    RegisterShaderPlugIn();
    InitialiseSceneNodes();
    InitialiseRenderer();
    InitialiseSceneEnvironment();
    InitialiseSky();
    ResetMatrixStack();
    return true;
}

void StopSkyRenderer() {
    FinaliseSky();
    FinaliseSceneEnvironment();
    FinaliseRenderer();
    FinaliseSceneNodes();
    ClearMaterialPlugIns();
    EndRenderState();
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
            auto Frame = [&] {
                Room->Validate();
                Room->View->Render(0);
                GL.Finish();
            };
            // Without the sky: the generator is moved aside, so the frame draws no sky at all.
            auto FrameWithoutSky = [&] {
                std::unique_ptr<TAbstractSkyGenerator> Aside = std::move(Env->SkyGen);
                Frame();
                Env->SkyGen = std::move(Aside);
            };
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

}  // namespace
