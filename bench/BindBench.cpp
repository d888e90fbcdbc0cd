// Binding generated programs: the cost per object of what the renderer does before drawing it
// (the shader's setup once per material, then per object its lights, state bits, constants and
// the permutation) for a frame of 1,000 objects under 20 materials in one sector of 8 lights.
// Every GL entry is replaced by a counting stub, so the figures are the binding's own CPU time and
// the exact number of GL calls it issues per object; no driver is involved. The goal: no
// redundant call, so binding the same shader and object a second time issues none.
//
// Figures printed per benchmark: "calls/object" (GL calls of one frame / 1,000), "ns/object"
// (time of one frame / 1,000); the first frame, which generates the permutations, apart; and
// "rebind calls" for a second identical bind (0 is the goal).
#include "render/materials/LM_ShaderManager.h"
#include "render/binder/LM_ShaderPrograms2.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/base/LM_MessageSink.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Sectors.h"

namespace {

constexpr int32_t Objects = 1000, Materials = 20, SectorLights = 8;

int64_t Calls = 0;

// A stub per entry signature: counts the call and answers zero.
template <class R, class... A>
struct TCounter {
    static R Call(A...) {
        ++Calls;
        if constexpr (!std::is_void_v<R>) return R{};
    }
};
template <class R, class... A>
void Count(R (*&Slot)(A...)) {
    Slot = &TCounter<R, A...>::Call;
}
// The driver accepts every program: the error position is -1.
void GetIntegerv(GLenum Name, GLint* V) {
    ++Calls;
    *V = Name == GL_PROGRAM_ERROR_POSITION_ARB ? -1 : 0;
}

void InstallCountingGL() {
    GL = TGLProcs{};
    Count(GL.GetError); Count(GL.GetString); GL.GetIntegerv = GetIntegerv; Count(GL.GetFloatv);
    Count(GL.Enable); Count(GL.Disable); Count(GL.EnableClientState); Count(GL.DisableClientState);
    Count(GL.Hint); Count(GL.PixelStorei); Count(GL.LightModeli); Count(GL.LightModelfv);
    Count(GL.MatrixMode); Count(GL.LoadIdentity); Count(GL.LoadMatrixf); Count(GL.ActiveTexture);
    Count(GL.ClientActiveTexture); Count(GL.ActiveTextureARB); Count(GL.ClientActiveTextureARB);
    Count(GL.ProgramStringARB); Count(GL.BindProgramARB); Count(GL.GenProgramsARB); Count(GL.DeleteProgramsARB);
    Count(GL.ProgramEnvParameter4fvARB); Count(GL.ProgramLocalParameter4fvARB); Count(GL.GetProgramivARB);
    Count(GL.VertexAttribPointerARB); Count(GL.EnableVertexAttribArrayARB); Count(GL.DisableVertexAttribArrayARB);
    Count(GL.BindTexture); Count(GL.TexParameteri); Count(GL.TexParameterf); Count(GL.TexEnvi);
    Count(GL.VertexPointer); Count(GL.NormalPointer); Count(GL.ColorPointer); Count(GL.TexCoordPointer);
    Count(GL.Color4ubv); Count(GL.Color4fv); Count(GL.Materialfv); Count(GL.Materialf);
    Count(GL.BlendFunc); Count(GL.BlendEquation); Count(GL.TexGeni); Count(GL.TexGenfv);
    Count(LightGL.Lightfv);
    Count(LightGL.Lightf);
    GLContextState().GLCaps.HasVertexProgram = GLContextState().GLCaps.HasFragmentProgram = true;
}

// The frame's world: one sector with its lights, the objects with their light lists, the
// materials' shaders, the manager and the builder.
struct TWorld {
    TWorld() {
        InstallCountingGL();
        ResetProgramCache();
        ResetClientArrayCache();
        LightsState().GLLightOwner = {};
        LightsState().GLLightEnabled = {};
        ShadePrgBuilder = std::make_unique<TShadePrgBuilder>();
        ShaderManagerState().CurShaderManager = &Manager;
        std::mt19937 Rng(0xB17D);
        Sector.Lights = SectorLights - 1;
        for (int32_t L = 0; L < SectorLights; ++L) {
            auto M = std::make_unique<TLightSource>();
            M->ObjFlag = (M->ObjFlag & ~OF_OrientMask) | (L < 2 ? 0u : 0x100u);
            TLightAlias* A = Sector.AddAlias(M.get());
            A->WrlMat[3] = {float(L * 10), 5, 0};
            A->WrlMat[2] = {0, 1, 0};
            A->RExt = 40.0f;
            A->FDiffuse = {0.1f * float(L), 0.5f, 0.5f, 1};
            Alias.push_back(A);
            Masters.push_back(std::move(M));
        }
        // Five kinds of surface; the 20 materials differ in colour, four share each kind.
        const uint32_t Kinds[5] = {MP_Ambient | MP_Diffuse, MP_Ambient | MP_Diffuse | MP_Specular,
                                   MP_Ambient | MP_Diffuse | MP_DiffuseMap, MP_Diffuse | MP_Specular | MP_Fresnel,
                                   MP_Ambient | MP_Emission};
        Shader.resize(Materials);
        for (int32_t M = 0; M < Materials; ++M) {
            TShader& S = Shader[size_t(M)];
            S.MatrlParams = Kinds[M % 5];
            S.ShadeParams = SHP_AmbientNormal;
            S.DiffT = {0.05f * float(M), 0.5f, 0.5f, 1};
            S.EmisT = {0.2f, 0.2f, 0.2f, 1};
            S.AmbnA = 1;
            S.SetupProc = ShaderManagerSetup;
            S.RenderProc = ShaderManagerRender;
            S.ProgIndx = uint16_t(Manager.GetProgramSet(TShaderWords::Of(S)) + 1);
        }
        // Each object: one to four of the sector's lights, strongest first, and its own place.
        Object.resize(Objects);
        for (int32_t I = 0; I < Objects; ++I) {
            auto G = std::make_unique<TGeometry>();
            G->Sector = &Sector;
            G->WrlMat[3] = {float(I % 40) * 3, 0, float(I / 40) * 3};
            G->GLMat[3] = {float(I % 40) * 3, 0, float(I / 40) * 3, 1};
            const int32_t N = 1 + int32_t(Rng() % 4);
            const int32_t First = int32_t(Rng() % SectorLights);
            for (int32_t K = 0; K < N; ++K) {
                TLightListItem E;
                E.Lgt = Alias[size_t((First + K) % SectorLights)];
                E.Int = 1.0f - 0.1f * float(K);
                E.Prv = K - 1;
                E.Nxt = K + 1 < N ? K + 1 : -1;
                G->LgtLst.push_back(E);
            }
            G->FirstLgt = 0;
            Object[size_t(I)] = std::move(G);
        }
    }
    ~TWorld() {
        Manager.ClearAllPrograms();
        ShaderManagerState().CurShaderManager = nullptr;
        ShadePrgBuilder.reset();
        LightsState().GLLightOwner = {};
        LightsState().GLLightEnabled = {};
        LightGL = {};
        ClearGLProcs();
    }

    // One frame: the frame state, the sector, then material by material its objects.
    void Frame() {
        TShadePrgBuilder& B = *ShadePrgBuilder;
        B.GEnvState = CE_FogPlane;
        B.ClearLightState();
        B.SetFogParam(50, 500);
        B.SetShadowFilter(3, 1.0f);
        B.BindSector(&Sector, {60, 20, 60});
        for (int32_t M = 0; M < Materials; ++M) {
            TShader& S = Shader[size_t(M)];
            S.SetupProc(S);
            for (int32_t I = M; I < Objects; I += Materials) S.RenderProc(Object[size_t(I)].get(), 0);
        }
    }

    TShaderManager Manager;
    TSector Sector;
    std::vector<std::unique_ptr<TLightSource>> Masters;
    std::vector<TLightAlias*> Alias;
    std::vector<TShader> Shader;
    std::vector<std::unique_ptr<TGeometry>> Object;
};

void BM_BindFrame(benchmark::State& State) {
    TWorld W;
    Calls = 0;
    W.Frame();   // generates the permutations
    const int64_t FirstCalls = Calls;
    const int32_t Permutations = W.Manager.Generated();
    int64_t Frames = 0;
    Calls = 0;
    for (auto _ : State) {
        W.Frame();
        ++Frames;
    }
    State.SetItemsProcessed(Frames * Objects);
    State.counters["calls/object"] = double(Calls) / double(Frames * Objects);
    State.counters["first frame calls/object"] = double(FirstCalls) / Objects;
    State.counters["permutations"] = Permutations;
    State.counters["ns/object"] = benchmark::Counter(double(Frames * Objects), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BindFrame)->Unit(benchmark::kMicrosecond);

// The same shader and object bound twice in a row: the second bind must issue no GL call.
void BM_RebindSame(benchmark::State& State) {
    TWorld W;
    W.Frame();
    TShader& S = W.Shader[1];
    TGeometry& G = *W.Object[1];
    S.SetupProc(S);
    S.RenderProc(&G, 0);
    Calls = 0;
    int64_t Binds = 0;
    for (auto _ : State) {
        S.SetupProc(S);
        S.RenderProc(&G, 0);
        ++Binds;
    }
    State.counters["rebind calls"] = double(Calls) / double(Binds);
    State.counters["ns/bind"] = benchmark::Counter(double(Binds), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RebindSame);

}  // namespace
