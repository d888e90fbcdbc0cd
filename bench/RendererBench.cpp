// The renderer's frame on the real driver (Mesa's llvmpipe under Xvfb): the sample room that mkdata
// writes, drawn through the 3D view at 1280 x 720 into a frame-buffer object, against the floor
// this driver sets for the same pictures: the same meshes drawn once each with one program and no
// state change between them (the "ideal loop"). Both run in one process on the same scene and
// target, interleaved in rounds (renderer frame, then ideal frame, each ended by glFinish); the
// figures are medians over the rounds.
//
// Printed: time per frame of both and their ratio (goal: the renderer within 1.3x of the ideal
// loop), and per renderer frame the draw calls, program binds and texture binds, counted by
// wrapping the GL entries. Without a display the benchmark says so and does nothing.
//
// The viewport's picking, on the processor only: a click in a 1280 x 720 view turned into the
// nearest mesh of a scene of about 200k triangles (a terrain and 25 rocks, each with its kd-tree, as
// loaded content has), through the view's own picking. Printed: the time per click (goal: under
// 1 ms) and how many of the clicks hit a mesh.
//
// Shadow maps on the same driver and room: a 2048 directional map fitted to the view and drawn
// (its whole update), and the lamp's 512 cube drawn with all six faces due, each ended by
// glFinish. Printed: the median time per directional map and per cube.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "BenchWindow.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/window/LM_WindowContext.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/gl/LM_OpenGL.h"
#include "core/program/LM_EngineHost.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "render/renderer/LM_3DView.h"
#include "render/views/LM_Picking.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "render/materials/LM_ShaderManager.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "render/shadows/LM_ShadowMap.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "render/support/LM_SceneFrame.h"
#include "render/support/LM_PickScene.h"
#include "render/support/LM_RenderFixture.h"

namespace {

constexpr int32_t W = 1280, H = 720;

struct TCounts {
    int64_t Draws = 0, ProgramBinds = 0, TextureBinds = 0;
};
TCounts Counted;
decltype(TGLProcs::DrawElements) RealDrawElements = nullptr;
decltype(TGLProcs::DrawRangeElements) RealDrawRangeElements = nullptr;
decltype(TGLProcs::BindProgramARB) RealBindProgram = nullptr;
decltype(TGLProcs::BindTexture) RealBindTexture = nullptr;

void CountDrawElements(GLenum M, GLsizei C, GLenum T, const void* I) {
    ++Counted.Draws;
    RealDrawElements(M, C, T, I);
}
void CountDrawRangeElements(GLenum M, GLuint S, GLuint E, GLsizei C, GLenum T, const void* I) {
    ++Counted.Draws;
    RealDrawRangeElements(M, S, E, C, T, I);
}
void CountBindProgram(GLenum T, GLuint P) {
    ++Counted.ProgramBinds;
    RealBindProgram(T, P);
}
void CountBindTexture(GLenum T, GLuint N) {
    ++Counted.TextureBinds;
    RealBindTexture(T, N);
}
void WrapGL() {
    RealDrawElements = GL.DrawElements;
    RealDrawRangeElements = GL.DrawRangeElements;
    RealBindProgram = GL.BindProgramARB;
    RealBindTexture = GL.BindTexture;
    if (RealDrawElements) GL.DrawElements = CountDrawElements;
    if (RealDrawRangeElements) GL.DrawRangeElements = CountDrawRangeElements;
    if (RealBindProgram) GL.BindProgramARB = CountBindProgram;
    if (RealBindTexture) GL.BindTexture = CountBindTexture;
}

void ForgetBindings() {
    ResetProgramCache();
    ResetTexUnitCache();
}

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : V[V.size() / 2];
}

// The same meshes, each part drawn once under the first opaque shader: its program bound for the
// first part and kept for all.
void IdealFrame(TSampleRoom& Room) {
    T3DView& V = *Room.View;
    GL.Clear(DefaultClearBits);
    GL.Enable(GL_DEPTH_TEST);
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadMatrixf(&V.CurPrj[0][0]);
    GL.MatrixMode(GL_MODELVIEW);
    PushLoadMatrix(V.VwrMat);
    TShader& S = Room.Renderer->ShaderSet[SL_OpqBas].Shdr.at(0);
    ShaderManagerState().CurShaderManager = Room.Renderer->ProgManager.get();
    ApplyShader(S);
    bool Bound = false;
    for (TMesh* M : Room.Meshes)
        for (int32_t P = 0; P <= M->SubObjs(); ++P) {
            if (!Bound && S.RenderProc) S.RenderProc(M, P);
            Bound = true;
            M->Render(P);
        }
    PopMatrix();
}

// The engine up to a drawing renderer in a W x H window, as the game starts it; false (and the
// benchmark skipped with the reason) where no window can be opened.
bool StartRoomRenderer(benchmark::State& State) {
    static TEngineHost Host;
    if (!OpenBenchWindow(State, Host, W, H)) return false;
    StartRenderState(nullptr);
    RegisterShaderPlugIn();
    InitialiseSceneNodes();
    InitialiseRenderer();
    ResetMatrixStack();
    return true;
}

// Everything StartRoomRenderer set up, taken down in the reverse order.
void StopRoomRenderer() {
    FinaliseRenderer();
    FinaliseSceneNodes();
    ClearMaterialPlugIns();
    EndRenderState();
    CloseBenchWindow();
}

void BM_RendererAgainstIdealLoop(benchmark::State& State) {
    if (!StartRoomRenderer(State)) return;
    {
        TSceneTarget Target;
        Target.Make(W, H);
        auto Owned = std::make_unique<TSampleRoom>();
        TSampleRoom& Room = *Owned;
        Room.Load({300, 250, 350}, {0, 0, 0}, W, H);
        WrapGL();
        // Warm: every permutation generated before anything is timed.
        for (int32_t I = 0; I < 3; ++I) {
            Room.View->Render(0);
            IdealFrame(Room);
        }
        GL.Finish();
        std::vector<double> RendererMs, IdealMs, Ratio;
        TCounts PerFrame;
        for (auto _ : State) {
            using TClock = std::chrono::steady_clock;
            // Both frames start from caches that know nothing bound, so each binds what it needs
            // once: the counts are the frame's own, not what the frame before left in place.
            ForgetBindings();
            Counted = {};
            const auto T0 = TClock::now();
            Room.View->Render(0);
            GL.Finish();
            const auto T1 = TClock::now();
            PerFrame = Counted;
            ForgetBindings();
            IdealFrame(Room);
            GL.Finish();
            const auto T2 = TClock::now();
            const double R = std::chrono::duration<double, std::milli>(T1 - T0).count();
            const double I = std::chrono::duration<double, std::milli>(T2 - T1).count();
            RendererMs.push_back(R);
            IdealMs.push_back(I);
            Ratio.push_back(R / I);
        }
        const TCounts Ideal = [&] {
            ForgetBindings();
            Counted = {};
            IdealFrame(Room);
            GL.Finish();
            return Counted;
        }();
        State.counters["renderer_ms"] = Median(RendererMs);
        State.counters["ideal_ms"] = Median(IdealMs);
        State.counters["ratio"] = Median(Ratio);
        State.counters["draws"] = double(PerFrame.Draws);
        State.counters["program_binds"] = double(PerFrame.ProgramBinds);
        State.counters["texture_binds"] = double(PerFrame.TextureBinds);
        std::printf("\nSample room at %dx%d, %zu rounds (renderer frame, then ideal frame):\n", W, H, Ratio.size());
        std::printf("  renderer     %8.3f ms/frame  draws %lld  program binds %lld  texture binds %lld\n",
                    Median(RendererMs), (long long)PerFrame.Draws, (long long)PerFrame.ProgramBinds,
                    (long long)PerFrame.TextureBinds);
        std::printf("  ideal loop   %8.3f ms/frame  draws %lld  program binds %lld  texture binds %lld\n",
                    Median(IdealMs), (long long)Ideal.Draws, (long long)Ideal.ProgramBinds, (long long)Ideal.TextureBinds);
        std::printf("  median ratio renderer / ideal: %.3f (goal: at most 1.3)\n", Median(Ratio));
        std::printf("  program groups in the opaque list: %d shaders\n", Room.Renderer->ShaderSet[SL_OpqBas].Shdrs() + 1);
        GL.DrawElements = RealDrawElements;
        GL.DrawRangeElements = RealDrawRangeElements;
        GL.BindProgramARB = RealBindProgram;
        GL.BindTexture = RealBindTexture;
        Owned.reset();
        Target.Release();
    }
    StopRoomRenderer();
}
BENCHMARK(BM_RendererAgainstIdealLoop)->Iterations(40)->Unit(benchmark::kMillisecond);

// -- Picking ------------------------------------------------------------------------------------

// Cells x Cells cells of side Step centred on the origin, rolling hills facing +y.
TSoup Terrain(int32_t Cells, float Step) {
    TSoup S;
    const float H = float(Cells) / 2;
    for (int32_t Z = 0; Z <= Cells; ++Z)
        for (int32_t X = 0; X <= Cells; ++X) {
            const float PX = (float(X) - H) * Step, PZ = (float(Z) - H) * Step;
            S.Pos.push_back({PX, 40 * std::sin(PX * 0.004f) * std::cos(PZ * 0.003f) + 8 * std::sin(PX * 0.03f + PZ * 0.02f), PZ});
        }
    const auto V = [Cells](int32_t X, int32_t Z) { return Z * (Cells + 1) + X; };
    for (int32_t Z = 0; Z < Cells; ++Z)
        for (int32_t X = 0; X < Cells; ++X) {
            S.Tri.push_back({V(X, Z), V(X, Z + 1), V(X + 1, Z)});
            S.Tri.push_back({V(X + 1, Z), V(X, Z + 1), V(X + 1, Z + 1)});
        }
    return S;
}

// A cube of six N x N grids blown up to a lumpy sphere of radius about R, facing out.
TSoup Rock(int32_t N, float R) {
    TSoup S;
    for (int32_t Side = 0; Side < 6; ++Side) {
        const int32_t Axis = Side / 2;
        const float Sign = Side % 2 ? -1.0f : 1.0f;
        const int32_t U = (Axis + 1) % 3, V = (Axis + 2) % 3;
        const int32_t Base = int32_t(S.Pos.size());
        for (int32_t J = 0; J <= N; ++J)
            for (int32_t I = 0; I <= N; ++I) {
                TA3f P{};
                P[size_t(Axis)] = Sign;
                P[size_t(U)] = 2 * float(I) / float(N) - 1;
                P[size_t(V)] = 2 * float(J) / float(N) - 1;
                NormaliseVec3(P);
                ScaleVec3(P, R * (1 + 0.2f * std::sin(3 * P[0]) * std::sin(4 * P[1]) * std::sin(5 * P[2])));
                S.Pos.push_back(P);
            }
        const bool Flip = Side % 2 != 0;
        for (int32_t J = 0; J < N; ++J)
            for (int32_t I = 0; I < N; ++I) {
                const int32_t A = Base + J * (N + 1) + I, B = A + 1, C = A + N + 1, D = C + 1;
                if (Flip) {
                    S.Tri.push_back({A, C, B});
                    S.Tri.push_back({B, C, D});
                } else {
                    S.Tri.push_back({A, B, C});
                    S.Tri.push_back({B, D, C});
                }
            }
    }
    return S;
}

void BM_PickingPerClick(benchmark::State& State) {
    InitialiseSceneNodes();
    InitialiseRenderer();
    {
        TScene Scene;
        TSector* Sector = Scene.AddSector(MakeNamed<TSector>("land"));
        std::vector<TMesh*> Meshes;
        Meshes.push_back(AddSoupNode(*Sector, "terrain", Terrain(224, 20), PlaceAt({0, 0, 0}), true));
        const TSoup RockSoup = Rock(19, 60);
        for (int32_t I = 0; I < 25; ++I)
            Meshes.push_back(AddSoupNode(*Sector, "rock", RockSoup, PlaceAt({float(I % 5 - 2) * 600, 60, float(I / 5 - 2) * 600}), true));
        int64_t Triangles = 0;
        for (TMesh* M : Meshes) {
            const P3DNode One[] = {M};
            Scene.AppendContent(One);
            Triangles += M->Faces + 1;
        }
        T3DView View;
        View.SetScene(&Scene);
        View.Camera->ClipRng = {100, 10000};
        View.SetViewSize(W, H);
        LookAndValidate(View, Scene, {0, 1500, 2500}, {0, 0, 0});
        std::mt19937 R(5);
        std::vector<TA2f> Clicks(4096);
        for (TA2f& C : Clicks)
            C = {std::uniform_real_distribution<float>(0, W)(R), std::uniform_real_distribution<float>(0, H)(R)};
        size_t Next = 0;
        int64_t Hits = 0, Picks = 0;
        TViewportPick Pick;
        const auto T0 = std::chrono::steady_clock::now();
        for (auto _ : State) {
            const TA2f& C = Clicks[Next];
            Next = (Next + 1) % Clicks.size();
            Hits += PickViewportNode(View, Pick, C[0], C[1]) ? 1 : 0;
            ++Picks;
            benchmark::DoNotOptimize(Pick);
        }
        const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count();
        State.counters["triangles"] = double(Triangles);
        State.counters["hits"] = double(Hits);
        std::printf("\nPicking in a %dx%d view of %lld triangles (%zu meshes with kd-trees), %lld clicks:\n", W, H,
                    (long long)Triangles, Meshes.size(), (long long)Picks);
        std::printf("  %.4f ms per click (goal: under 1 ms); %lld clicks hit a mesh\n", Picks ? Ms / double(Picks) : 0.0,
                    (long long)Hits);
    }
    FinaliseRenderer();
    FinaliseSceneNodes();
}
BENCHMARK(BM_PickingPerClick)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

void BM_ShadowMapsOnTheSampleRoom(benchmark::State& State) {
    if (!StartRoomRenderer(State)) return;
    {
        TSceneTarget Target;
        Target.Make(W, H);
        auto Owned = std::make_unique<TSampleRoom>();
        TSampleRoom& Room = *Owned;
        Room.Load({300, 250, 350}, {0, 0, 0}, W, H);
        Room.View->Render(0);
        Room.Scene->ShadowMode = 1;
        TShadowMapDirect Direct(2048, 2048);
        Direct.Scene = Room.Scene.get();
        Direct.View = Room.View.get();
        Direct.Initialise();
        TShadowCubeMap Cube(512);
        Cube.Light = Room.Light;
        Cube.Scene = Room.Scene.get();
        Cube.Initialise();
        const TA3f Lamp = Room.Light ? TA3f(Room.Light->WrlMat[3]) : TA3f{0, 220, 0};
        std::vector<double> DirectMs, CubeMs;
        int32_t Faces = 0, Casters = 0;
        for (auto _ : State) {
            using TClock = std::chrono::steady_clock;
            const auto T0 = TClock::now();
            Direct.Update({0.3f, 1.0f, 0.2f});
            GL.Finish();
            const auto T1 = TClock::now();
            // Receivers seen on every face: a cube drawn whole (the bits are faces, not views).
            Cube.VisBits = 63;
            Cube.ReqUpdate = 63;
            Cube.Update(Lamp);
            GL.Finish();
            const auto T2 = TClock::now();
            DirectMs.push_back(std::chrono::duration<double, std::milli>(T1 - T0).count());
            CubeMs.push_back(std::chrono::duration<double, std::milli>(T2 - T1).count());
            Faces = Cube.FacesDrawn;
            Casters = Direct.Casters;
        }
        State.counters["directional_ms"] = Median(DirectMs);
        State.counters["cube_ms"] = Median(CubeMs);
        if (Faces != 6) State.SkipWithError("the cube did not draw all six faces");
        std::printf("\nShadow maps on the sample room, %zu rounds (directional map, then cube):\n", DirectMs.size());
        std::printf("  directional 2048  %8.3f ms/map   parts drawn %d\n", Median(DirectMs), Casters);
        std::printf("  point cube 512    %8.3f ms/cube  faces drawn %d\n", Median(CubeMs), Faces);
        FinaliseShadowMaps();
        Owned.reset();
        Target.Release();
    }
    StopRoomRenderer();
}
BENCHMARK(BM_ShadowMapsOnTheSampleRoom)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
