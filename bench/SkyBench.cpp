// The generated sky on the real driver (Mesa's llvmpipe under Xvfb), in a window of 1280 x 800: an
// outdoor floor under the sky, drawn through the 3D view as the game draws a frame.
//
// Printed: the sky generator's Update (the sky picture painted into its 2048 texture: colours, sun
// glow, four cloud layers; goal under 30 ms), each ended by glFinish; and the sky's share of a
// frame (goal under 15 %): the same frame with and without the sky's drawing, interleaved in rounds
// (each side first equally often), medians over the rounds. Without a display the benchmark says
// so and does nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BenchRounds.h"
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
#include "world/sky/LME_SkyGenerator.h"
#include "world/sky/LM_Sky.h"

namespace {

constexpr int32_t W = 1280, H = 800;
constexpr int32_t Rounds = 12;

bool StartSkyRenderer(benchmark::State& State) {
    const char* Display = std::getenv("DISPLAY");
    if (!Display || !*Display) {
        State.SkipWithError("no display to open a GL window on (run under xvfb-run)");
        return false;
    }
    MainState().AppTitle = "Lumarch";
    IniState().HWMultisample = 0;
    IniState().LinearRGB = false;
    MainState().VSyncEnabled = false;
    static TEngineHost Host;
    InstallHost(&Host);
    InitialiseImages();
    InitialisePixelFormats();
    InitialiseTextures();
    InitialiseOSFunctions();
    InitialiseGLContext();
    if (!CreateMainWindow(0, 0, W, H, 0)) {
        State.SkipWithError("no GL window");
        return false;
    }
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
    FinaliseTextures();
    DestroyMainWindow();
    FinaliseGLContext();
    FinaliseOSFunctions();
    InstallHost(nullptr);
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
            for (int32_t I = 0; I < 2; ++I) Frame(), FrameWithoutSky();
            std::vector<double> UpdateMs, WithMs, WithoutMs, Share;
            using TClock = std::chrono::steady_clock;
            auto Ms = [](TClock::time_point A, TClock::time_point B) { return std::chrono::duration<double, std::milli>(B - A).count(); };
            for (auto _ : State) {
                for (int32_t R = 0; R < Rounds; ++R) {
                    const auto T0 = TClock::now();
                    Sky->Update();
                    GL.Finish();
                    UpdateMs.push_back(Ms(T0, TClock::now()));
                    double With = 0, Without = 0;
                    for (int32_t Side = 0; Side < 2; ++Side) {
                        const bool SkyFirst = (R % 2 == 0) == (Side == 0);
                        const auto A = TClock::now();
                        if (SkyFirst) Frame();
                        else FrameWithoutSky();
                        (SkyFirst ? With : Without) = Ms(A, TClock::now());
                    }
                    WithMs.push_back(With);
                    WithoutMs.push_back(Without);
                    Share.push_back((With - Without) / With);
                }
            }
            // Where Update's time goes: the same picture without the cloud layers.
            for (TCloudLayer& L : Sky->CloudLayer) FreeCloudLayer(L);
            std::vector<double> BareMs;
            for (int32_t R = 0; R < Rounds; ++R) {
                const auto T0 = TClock::now();
                Sky->Update();
                GL.Finish();
                BareMs.push_back(Ms(T0, TClock::now()));
            }
            State.counters["update_ms"] = Median(UpdateMs);
            State.counters["sky_share"] = Median(Share);
            std::printf("\nSky at %dx%d (texture %d, cloudiness %.1f), %zu rounds:\n", W, H, Sky->resolution, Env->Clouds, Share.size());
            std::printf("  Update (sky picture, clouds)  %8.3f ms  (goal: under 30 ms)\n", Median(UpdateMs));
            std::printf("  Update without cloud layers   %8.3f ms\n", Median(BareMs));
            std::printf("  frame with the sky            %8.3f ms\n", Median(WithMs));
            std::printf("  frame without the sky         %8.3f ms\n", Median(WithoutMs));
            std::printf("  the sky's share of the frame  %8.1f %%  (goal: under 15 %%; median of the rounds' shares)\n", 100 * Median(Share));
            std::printf("  share of the median frames    %8.1f %%\n", 100 * (Median(WithMs) - Median(WithoutMs)) / Median(WithMs));
        }
        Room.reset();
        Target.Release();
    }
    StopSkyRenderer();
}
BENCHMARK(BM_SkyUpdateAndShareOfFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
