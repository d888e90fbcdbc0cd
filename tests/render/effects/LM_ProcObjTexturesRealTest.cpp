// Procedural object textures against the real driver (under Xvfb, Mesa's software renderer): the
// sixteen programs compile and compute what their formulas say (uniform inputs, read back from an
// off-screen target, against the formulas worked on the CPU), and jobs queued through
// QueueCharTexItem and drained by the frame step's pre-frame hook fill their three maps: no bases
// give black and a flat normal, bases, overlays, beards and additive normals land as they should,
// layers paint through their masks with their detail tiled 1024 / width times, the same seeds
// give the same bytes, failing jobs are reported and the next goes on. Without a display the
// tests skip.
#include "render/effects/LM_ProcObjTextures.h"
#include "render/effects/LM_ProcTexPrograms.h"

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "render/effects/LM_PostEffects.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "render/support/LM_ReadBackTarget.h"
#include "support/LM_ProgramGate.h"
#include "support/LM_RealGL.h"
#include "support/LM_ScopedOverride.h"
#include "support/LM_TestImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using TRGBA = std::array<uint8_t, 4>;
using V4 = std::array<float, 4>;

constexpr GLenum GL_RG_ = 0x8227;
constexpr GLenum GL_RG8_ = 0x822B;

class ProcObjTexturesReal : public TRealGLTest {
public:
    TProgramHost& FixtureHost() override { return RenderHost; }   // the frame drains the queue as the game's host does
    TRenderHost RenderHost;
    void Configure() override {
        // The formulas are checked on the values the programs see: no sRGB decoding on the way.
        IniState().LinearRGB = false;
    }
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(OpenTexturedWindow(64, 64));
        Caught.clear();   // the start-up's own notes
        InitCharTexGenerator();
    }
    void TearDown() override {
        if (Started) {
            FinaliseCharTexGenerator();
        }
        TRealGLTest::TearDown();
    }

    // A W x H RGBA texture, repeating, nearest filtering, no mip levels; Fill gives each texel.
    static TTextureRef Pattern(int32_t W, int32_t H, const std::function<TRGBA(int32_t, int32_t)>& Fill) {
        TTestImage Img(W, H, PF_RGBA8);
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X) {
                const TRGBA C = Fill(X, Y);
                std::copy(C.begin(), C.end(), Img.P->Data + (size_t(Y) * size_t(W) + size_t(X)) * 4);
            }
        return AddTexImage(nullptr, *Img.P, CStr{}, TP_RepeatS | TP_RepeatT);
    }
    static TTextureRef Solid(TRGBA C) {
        return Pattern(4, 4, [C](int32_t, int32_t) { return C; });
    }
    // Noise from a small linear congruential sequence of its own: the same bytes every run.
    static TTextureRef Noise(int32_t Size, uint32_t Seed) {
        return Pattern(Size, Size, [&Seed](int32_t, int32_t) {
            TRGBA C;
            for (uint8_t& B : C) {
                Seed = Seed * 1664525u + 1013904223u;
                B = uint8_t(Seed >> 24);
            }
            return C;
        });
    }

    // A job with fresh outputs of Res x Res; the test keeps the outputs, the queue the job.
    struct TOutputs {
        TTextureRef Dif, Spc, Nrm;
    };
    static OwnedCharTexJob NewJob(int32_t Res, TOutputs& Out) {
        auto J = std::make_unique<TCharTexQueueItem>();
        J->TexRes = Res;
        J->DifMap = Out.Dif = Out.Dif ? Out.Dif : NewCharTexOutput();
        J->SpcMap = Out.Spc = Out.Spc ? Out.Spc : NewCharTexOutput();
        J->NrmMap = Out.Nrm = Out.Nrm ? Out.Nrm : NewCharTexOutput();
        return J;
    }
    // The path of the game: queued, then drained by the frame step's pre-frame hook, in a frame
    // whose end checks for GL errors.
    static void Run(OwnedCharTexJob Job) {
        ASSERT_TRUE(QueueCharTexItem(std::move(Job)));
        ASSERT_TRUE(MainState().GLRunning);
        FrameStep();
        EXPECT_EQ(CharTexQueue().Pending(), 0);
    }

    // Level 0 of an output, rows from the map's (0, 0) corner: RGB, or red and green for a normal map.
    static std::vector<uint8_t> Read(const TTextureRef& Tex, bool Normal = false) {
        const int32_t Res = Tex->Image.Size[0];
        std::vector<uint8_t> B(size_t(Res) * size_t(Res) * (Normal ? 2 : 3));
        BindTexture(0, Tex.Get(), 0);
        GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
        GL.GetTexImage(GL_TEXTURE_2D, 0, Normal ? GL_RG_ : GL_RGB, GL_UNSIGNED_BYTE, B.data());
        GL.PixelStorei(GL_PACK_ALIGNMENT, 4);
        BindTexture(0, nullptr, 0);
        return B;
    }
    static GLint LevelParam(const TTextureRef& Tex, GLint Level, GLenum Name) {
        GLint V = -1;
        BindTexture(0, Tex.Get(), 0);
        GL.GetTexLevelParameteriv(GL_TEXTURE_2D, Level, Name, &V);
        BindTexture(0, nullptr, 0);
        return V;
    }

    // Given back after each test.
    TScopedOverride<bool> LinearRGB{IniState().LinearRGB}, NoProcMips{IniState().NoProcMips};
};

// Every texel of Map within Tol of Want (Channels per texel), or the first that is not.
::testing::AssertionResult AllNear(const std::vector<uint8_t>& Map, std::vector<int> Want, int Tol) {
    const size_t Ch = Want.size();
    for (size_t I = 0; I < Map.size(); ++I)
        if (std::abs(int(Map[I]) - Want[I % Ch]) > Tol)
            return ::testing::AssertionFailure() << "texel " << I / Ch << " channel " << I % Ch << " is " << int(Map[I])
                                                 << ", not " << Want[I % Ch];
    return ::testing::AssertionSuccess();
}

// -- The programs --------------------------------------------------------------------------------

TEST_F(ProcObjTexturesReal, EverySixteenProgramsCompileOnTheDriver) {
    for (int32_t I = 0; I < PTP_Count; ++I) {
        const auto P = TProcTexProgram(I);
        SCOPED_TRACE(ProcTexProgramName(P));
        EXPECT_EQ(ProgramGate(GL_FRAGMENT_PROGRAM_ARB, ProcTexProgramText(P)), "");
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
}

float Lerp(float A, float B, float T) { return A + T * (B - A); }
float Sat(float X) { return std::clamp(X, 0.0f, 1.0f); }
float Burn(float X, float Y) { return 1 - (1 - X) / Y; }

// The formulas of the sixteen programs, worked on the CPU for uniform inputs: T the texels of
// units 0-5, Col the vertex colour, E env[0 .. 2].
V4 Formula(TProcTexProgram P, const std::array<V4, 6>& T, const V4& Col, const std::array<V4, 3>& E) {
    V4 O{0, 0, 0, 1};
    const float B = T[0][0], Mask = T[1][0];
    const V4 &D = T[2], &A3 = T[3], &A4 = T[4];
    switch (P) {
    case PTP_Overlay:
        for (int C = 0; C < 3; ++C) {
            const float Base = T[0][C] * Col[C], Ovr = Lerp(0.5f, T[1][C], E[0][3]);
            O[C] = (1 - 2 * (1 - Base) * (1 - Ovr)) * (1 + 0.5f * E[0][3]);
        }
        break;
    case PTP_Beard: {
        const float A = T[0][3] * T[0][3], Q = T[0][3];   // uniform: the biased lookup sees the same alpha
        const float Tt = (0.5f * A * A + 1 - 0.5f * Q) * (0.5f * A * A + 1 - 0.5f * Q);
        for (int C = 0; C < 3; ++C) O[C] = Lerp(0.1f, Col[C], Tt) * Tt;
        O[3] = 1.5f * A;
        break;
    }
    case PTP_BeardSpecular:
        O = {Col[0], Col[1], Col[2], T[0][3] * Col[3]};
        break;
    case PTP_BeardNormal:
        O = {T[0][0], T[0][1], T[0][2], T[1][3]};
        break;
    case PTP_NormalCopy:
        O = T[0];
        break;
    case PTP_NormalBlend1: case PTP_NormalBlend2: case PTP_NormalBlend3: case PTP_NormalBlend4:
    case PTP_NormalBlend5: {
        const int K = P - PTP_NormalBlend1 + 1;
        const float W[5] = {E[0][0], E[0][1], E[0][2], E[0][3], E[1][0]};
        for (int C = 0; C < 3; ++C) {
            const float Nb = 2 * T[0][C] - 1;
            float N = Nb;
            for (int I = 0; I < K; ++I) N += W[I] * ((2 * T[size_t(I + 1)][C] - 1) - Nb);
            O[C] = N * 0.5f + 0.5f;
        }
        break;
    }
    case PTP_Diffuse0: {
        const float K = Sat(5 * B * B * B * B * E[0][1]);
        const float H = Sat(std::fabs(0.6f - A4[0]) * E[0][3]);
        for (int C = 0; C < 3; ++C) {
            const float Tc = Lerp(E[1][C], E[1][3], K) * (0.5f * B + 0.7f);
            const float X = Burn(Tc, Lerp(0.5f, D[C], E[0][2])) * E[1][C];
            O[C] = Lerp(X, A4[C], H);
        }
        O[3] = Mask;
        break;
    }
    case PTP_Diffuse1: {
        const float K = (1.1f * B) * (1.1f * B) * E[0][2];
        const float Ee = Sat(B * B - (1 - A3[3]) * (1 - 0.2f * E[0][1])) * E[0][1];
        const float H = std::fabs(0.6f - A4[0]) * E[0][3];
        for (int C = 0; C < 3; ++C) {
            const float Tc = Lerp(E[1][C], E[1][3], K) * (0.3f * B + 0.7f);
            float X = Burn(Tc, Lerp(0.5f, 0.9f * D[C] + 0.1f, E[0][0]));
            X = Lerp(X * (1 - Ee), A3[C], Ee);
            O[C] = Lerp(X, A4[C], H);
        }
        O[3] = Mask;
        break;
    }
    case PTP_Diffuse2: {
        const float W = Lerp(0.8f, A3[2], E[0][2]);
        for (int C = 0; C < 3; ++C) {
            const float X = Burn(2 * B * D[C], Lerp(0.8f, std::pow(A3[C], 0.6f), E[0][2]));
            O[C] = X * Lerp(E[1][3], E[1][C], W);
        }
        O[3] = Mask;
        break;
    }
    case PTP_Specular01: {
        const float Ee = Sat(B * B - 0.4f * (1 - A3[3])) * E[0][1];
        for (int C = 0; C < 3; ++C)
            O[C] = B * D[0] * E[1][C] * (1 - Ee) * (1 - Ee) * (1 - E[0][3] * std::fabs(0.5f - A4[C]));
        O[3] = Mask;
        break;
    }
    case PTP_Specular2: {
        const float Z = E[0][2], Q = Sat(4 * B) * Sat(4 * B);
        const float W = Lerp(0.2f, A3[2] * A3[2], Z);
        for (int C = 0; C < 3; ++C) {
            const float G = Lerp(B, B * Q, Z) * D[C] * E[0][3];
            const float A = Lerp(E[0][1], Sat(2 * Lerp(A3[2], A3[C], Z)), Z) * Q;
            float X = Burn(G, A);
            X *= Lerp(1, std::pow(2.7f * X, 4.0f), Z);
            X *= Lerp(1, A3[2], Z);
            O[C] = X * Lerp(E[1][3], E[1][C], W);
        }
        O[3] = Mask;
        break;
    }
    case PTP_LayerNormal:
        for (int C = 0; C < 3; ++C) O[C] = ((2 * T[0][C] - 1) + (2 * T[2][C] - 1)) * 0.5f + 0.5f;
        O[3] = Mask;
        break;
    default:
        break;
    }
    return O;
}

TEST_F(ProcObjTexturesReal, EachProgramComputesItsFormula) {
    struct TCase {
        const char* Name;
        TProcTexProgram Program;
        std::array<TRGBA, 6> Tex;
        V4 Col;
        std::array<V4, 3> Env;
    };
    // Units 0-5 of the item layers: b = 200, mask 200, detail, A3 (its alpha half), A4.
    const std::array<TRGBA, 6> Layer = {TRGBA{200, 0, 0, 255}, {200, 0, 0, 255}, {150, 120, 100, 255},
                                        {80, 90, 100, 128},     {170, 60, 90, 255}, {0, 0, 0, 255}};
    const std::array<TRGBA, 6> Normals = {TRGBA{100, 150, 0, 255}, {180, 90, 0, 255}, {60, 200, 0, 255},
                                          {140, 110, 0, 255},       {90, 160, 0, 255}, {170, 120, 0, 255}};
    const V4 White{1, 1, 1, 1};
    const TCase Cases[] = {
        {"overlay at half strength", PTP_Overlay, {TRGBA{153, 102, 204, 255}, {128, 200, 60, 255}}, {1, 0.9f, 0.8f, 1},
         {V4{0, 0, 0, 0.5f}}},
        {"overlay at full strength", PTP_Overlay, {TRGBA{153, 102, 204, 255}, {128, 200, 60, 255}}, {1, 1, 1, 1},
         {V4{0, 0, 0, 1}}},
        {"overlay at strength 0: the tinted base", PTP_Overlay, {TRGBA{153, 102, 204, 255}, {10, 250, 60, 255}},
         {0.5f, 1, 0.8f, 1}, {V4{0, 0, 0, 0}}},
        {"beard", PTP_Beard, {TRGBA{0, 0, 0, 180}}, {0.8f, 0.5f, 0.2f, 1}, {}},
        {"beard specular", PTP_BeardSpecular, {TRGBA{0, 0, 0, 200}}, {0, 0, 0, 0.5f}, {}},
        {"beard normal", PTP_BeardNormal, {TRGBA{30, 220, 0, 255}, {0, 0, 0, 100}}, White, {}},
        {"normal copy", PTP_NormalCopy, {TRGBA{70, 180, 0, 255}}, White, {}},
        {"normal blend 1", PTP_NormalBlend1, Normals, White, {V4{0.3f, 0.5f, 0.7f, 0.2f}, V4{0.4f, 0, 0, 0}}},
        {"normal blend 2", PTP_NormalBlend2, Normals, White, {V4{0.3f, 0.5f, 0.7f, 0.2f}, V4{0.4f, 0, 0, 0}}},
        {"normal blend 3", PTP_NormalBlend3, Normals, White, {V4{0.3f, 0.5f, 0.7f, 0.2f}, V4{0.4f, 0, 0, 0}}},
        {"normal blend 4", PTP_NormalBlend4, Normals, White, {V4{0.3f, 0.5f, 0.7f, 0.2f}, V4{0.4f, 0, 0, 0}}},
        {"normal blend 5", PTP_NormalBlend5, Normals, White, {V4{0.3f, 0.5f, 0.7f, 0.2f}, V4{0.4f, 0, 0, 0}}},
        {"diffuse 0", PTP_Diffuse0, Layer, White, {V4{0, 0.4f, 0.8f, 0.5f}, V4{0.7f, 0.5f, 0.4f, 0.6f}, V4{0, 0, 0, 1}}},
        {"diffuse 1", PTP_Diffuse1, Layer, White, {V4{0.6f, 0.5f, 0.9f, 0.4f}, V4{0.7f, 0.6f, 0.5f, 0.65f}, V4{0, 0, 0, 1}}},
        {"diffuse 1, u 0: A3 without effect", PTP_Diffuse1, Layer, White,
         {V4{0.6f, 0, 0.5f, 0.4f}, V4{0.7f, 0.6f, 0.5f, 0.65f}, V4{0, 0, 0, 1}}},
        {"diffuse 2", PTP_Diffuse2, Layer, White, {V4{0, 0, 0.7f, 0}, V4{0.6f, 0.5f, 0.4f, 0.7f}, V4{0, 0, 0, 1}}},
        {"specular 0/1", PTP_Specular01, Layer, White, {V4{0, 0.8f, 0, 0.6f}, V4{0.9f, 0.8f, 0.7f, 0}, V4{0, 0, 0, 1}}},
        {"specular 2", PTP_Specular2, Layer, White, {V4{0, 0.8f, 0.6f, 1.2f}, V4{1.2f, 1, 0.8f, 1.05f}, V4{0, 0, 0, 1}}},
        {"layer normal", PTP_LayerNormal, {TRGBA{140, 100, 0, 255}, {200, 0, 0, 255}, {180, 90, 0, 255}}, White,
         {V4{0, 0, 0, 1}}},
    };
    TReadBackTarget Target;
    ASSERT_TRUE(Target.Make(4));
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadIdentity();
    GL.MatrixMode(GL_MODELVIEW);
    GL.LoadIdentity();
    GL.Disable(GL_DEPTH_TEST);
    SetBlendFunc(BF_Off);
    SetLighting(false);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::array<TTextureRef, 6> Tex;
        std::array<V4, 6> Texel{};
        for (size_t U = 0; U < 6; ++U) {
            Tex[U] = Solid(C.Tex[U]);   // the upload binds it on unit 0: the units are set below
            for (size_t Ch = 0; Ch < 4; ++Ch) Texel[U][Ch] = C.Tex[U][Ch] / 255.0f;
        }
        for (size_t U = 0; U < 6; ++U) BindTexture(int32_t(U), Tex[U].Get(), 0);
        GLuint Id = CreateFragmentProgram(ProcTexProgramText(C.Program));
        ASSERT_NE(Id, 0u);
        BindFragmentProgram(Id);
        for (GLuint E = 0; E < 3; ++E) GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, E, C.Env[E].data());
        GL.Color4fv(C.Col.data());
        DrawTexturedQuad(-1, -1, 1, 1, 0, 0, 1, 1);
        const std::array<float, 4> Got = TReadBackTarget::Read(1, 1);
        const V4 Want = Formula(C.Program, Texel, C.Col, C.Env);
        for (size_t Ch = 0; Ch < 4; ++Ch) EXPECT_NEAR(Got[Ch], Sat(Want[Ch]), 3.5f / 255) << "channel " << Ch;
        BindFragmentProgram(0);
        DeleteFragmentProgram(Id);
        for (int32_t U = 0; U < 6; ++U) BindTexture(U, nullptr, 0);
    }
    Target.Release();
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
}


// -- Jobs through the queue and the pre-frame hook ----------------------------------------------------

V4 Unit(TRGBA C) { return {C[0] / 255.0f, C[1] / 255.0f, C[2] / 255.0f, C[3] / 255.0f}; }
int Byte(float V) { return int(std::lround(Sat(V) * 255)); }

TEST_F(ProcObjTexturesReal, NoBasesGiveBlackMapsAndAFlatNormal) {
    TOutputs Out;
    Run(NewJob(16, Out));
    EXPECT_TRUE(AllNear(Read(Out.Dif), {0, 0, 0}, 0));
    EXPECT_TRUE(AllNear(Read(Out.Spc), {0, 0, 0}, 0));
    EXPECT_TRUE(AllNear(Read(Out.Nrm, true), {128, 128}, 1));
    EXPECT_EQ(LevelParam(Out.Dif, 0, GL_TEXTURE_WIDTH), 16);
    EXPECT_EQ(LevelParam(Out.Dif, 0, GL_TEXTURE_INTERNAL_FORMAT), GLint(GL_RGB8));
    EXPECT_EQ(LevelParam(Out.Spc, 0, GL_TEXTURE_INTERNAL_FORMAT), GLint(GL_RGB8));
    EXPECT_EQ(LevelParam(Out.Nrm, 0, GL_TEXTURE_INTERNAL_FORMAT), GLint(GL_RG8_));
    // The job leaves the window's buffer current and the caches as plain as it found them.
    EXPECT_EQ(FrameBufferState().CurrentFrameBuffer, &ScreenFrameBuffer);
    EXPECT_EQ(BoundFragmentProgram(), 0u);
    EXPECT_EQ(GetBlendFunc(), BF_Off);
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
}

TEST_F(ProcObjTexturesReal, WithoutBasesOnlyTheLayersPaintThroughTheirMasks) {
    const TRGBA ItemBase{200, 0, 0, 255}, Detail{150, 120, 100, 255}, SpcDetail{90, 200, 50, 255},
        A3{80, 90, 100, 128}, A4{170, 60, 90, 255};
    struct TCase {
        const char* Name;
        int32_t Kind;
        float S;
        bool OwnSpecularDetail;   // material texture 1; otherwise texture 0 serves the specular pass
    };
    const TCase Cases[] = {
        {"kind 0", 0, 0.8f, false},
        {"kind 0, s 0: black specular", 0, 0, false},
        {"kind 1 with its own specular detail", 1, 0.8f, true},
        {"kind 1, s 0: black specular", 1, 0, true},
        {"kind 2", 2, 0.8f, false},
        {"kind 2, s 0: black specular", 2, 0, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TOutputs Out;
        auto J = NewJob(16, Out);
        J->SpcBas = Solid({255, 255, 255, 255});   // a grey specular base (0.6) for the layer to cover
        TCharTexItemRec Item;
        Item.Tex[0] = Solid(ItemBase);
        Item.Tex[2] = Solid({128, 128, 0, 255});
        Item.U = 0.6f;
        Item.V = 0.4f;
        Item.Seed = 77;
        TCharTexLayer L;
        L.Mask = Pattern(16, 16, [](int32_t X, int32_t) { return TRGBA{uint8_t(X < 8 ? 255 : 0), 0, 0, 255}; });
        L.Material.Tex = {Solid(Detail), C.OwnSpecularDetail ? Solid(SpcDetail) : nullptr, Solid({200, 60, 0, 255}),
                          Solid(A3), Solid(A4)};
        L.Material.F9 = 0.8f;
        L.Kind = C.Kind;
        L.Colour = {0.8f, 0.5f, 0.3f, 1};
        L.Value = C.S;
        Item.Layer.push_back(L);
        J->Item.push_back(Item);
        const TProcLayerInput In{C.Kind, L.Colour, C.S, Item.U, Item.V, L.Material.F9, 0};
        const TProcLayerParams PD = DiffuseLayerParams(In), PS = SpecularLayerParams(In);
        const V4 WantDif = Formula(PD.Program, {Unit(ItemBase), V4{1, 0, 0, 1}, Unit(Detail), Unit(A3), Unit(A4)},
                                   {1, 1, 1, 1}, {PD.Env0, PD.Env1, V4{0, 0, 0, 1}});
        const V4 WantSpc =
            Formula(PS.Program, {Unit(ItemBase), V4{1, 0, 0, 1}, Unit(C.OwnSpecularDetail ? SpcDetail : Detail), Unit(A3), Unit(A4)},
                    {1, 1, 1, 1}, {PS.Env0, PS.Env1, V4{0, 0, 0, 1}});
        Run(std::move(J));

        const std::vector<uint8_t> Dif = Read(Out.Dif), Spc = Read(Out.Spc), Nrm = Read(Out.Nrm, true);
        for (int32_t Y = 0; Y < 16; ++Y)
            for (int32_t X = 0; X < 16; ++X) {
                SCOPED_TRACE(testing::Message() << "texel " << X << ", " << Y);
                const size_t I = size_t(Y * 16 + X);
                const bool In = X < 8;
                for (int Ch = 0; Ch < 3; ++Ch) {
                    EXPECT_NEAR(Dif[I * 3 + size_t(Ch)], In ? Byte(WantDif[size_t(Ch)]) : 0, In ? 3 : 0);
                    EXPECT_NEAR(Spc[I * 3 + size_t(Ch)], In ? (C.S > 0 ? Byte(WantSpc[size_t(Ch)]) : 0) : 153, In ? 3 : 1);
                }
                // Item normal (flat) plus the detail's (200, 60), through the mask.
                EXPECT_NEAR(Nrm[I * 2], In ? 200 : 128, 2);
                EXPECT_NEAR(Nrm[I * 2 + 1], In ? 61 : 128, 2);
            }
        // Colours the black background or the grey base cannot pass for.
        EXPECT_GT(std::max({Byte(WantDif[0]), Byte(WantDif[1]), Byte(WantDif[2])}), 20);
        if (C.S > 0) {
            EXPECT_GT(std::max({Byte(WantSpc[0]), Byte(WantSpc[1]), Byte(WantSpc[2])}), 10);
        }
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
}

TEST_F(ProcObjTexturesReal, TheDiffuseBaseIsTheTintedBaseUnderItsOverlay) {
    const TRGBA Base{153, 102, 204, 255}, Overlay{128, 200, 60, 255};
    struct TCase {
        const char* Name;
        bool WithOverlay;
        float Strength;
    };
    const TCase Cases[] = {{"no overlay: the texture times the tint", false, 0.7f},
                           {"strength 0: the tinted base unchanged", true, 0},
                           {"strength 0.5", true, 0.5f},
                           {"strength 1: 1 - 2 (1 - B)(1 - O), times 1.5", true, 1}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TOutputs Out;
        auto J = NewJob(8, Out);
        J->DifBas = Solid(Base);
        if (C.WithOverlay) J->DifOvr = Solid(Overlay);
        J->DifTint = {1, 0.9f, 0.8f, C.Strength};
        J->TexOfs = {0.3f, 0.1f};
        Run(std::move(J));
        const V4 Tint{1, 0.9f, 0.8f, 1};
        std::vector<int> Want(3);
        if (!C.WithOverlay) {
            for (size_t Ch = 0; Ch < 3; ++Ch) Want[Ch] = Byte(Base[Ch] / 255.0f * Tint[Ch]);
        } else {
            const V4 O = Formula(PTP_Overlay, {Unit(Base), Unit(Overlay)}, Tint, {V4{0, 0, 0, C.Strength}});
            for (size_t Ch = 0; Ch < 3; ++Ch) Want[Ch] = Byte(O[Ch]);
        }
        if (C.WithOverlay && C.Strength == 0) {
            for (size_t Ch = 0; Ch < 3; ++Ch) EXPECT_EQ(Want[Ch], Byte(Base[Ch] / 255.0f * Tint[Ch]));
        }
        EXPECT_TRUE(AllNear(Read(Out.Dif), Want, 2));
        EXPECT_TRUE(AllNear(Read(Out.Spc), {0, 0, 0}, 0));   // no specular base: black
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
}

TEST_F(ProcObjTexturesReal, TheBeardCoversTheFaceAreaOnly) {
    TOutputs Out;
    auto J = NewJob(16, Out);
    J->DifBas = Solid({255, 255, 255, 255});
    J->SpcBas = Solid({255, 255, 255, 255});
    J->NrmBas = Solid({128, 128, 0, 255});
    J->DifTint = {1, 1, 1, 0};
    J->Beard = Solid({0, 0, 0, 255});          // full coverage: t = 1, the beard colour itself
    J->BeardN = Solid({200, 50, 0, 255});
    J->BeardCol = {0.2f, 0.4f, 0.6f, 0.1f};    // its alpha does not count
    Run(std::move(J));
    const std::vector<uint8_t> Dif = Read(Out.Dif), Spc = Read(Out.Spc), Nrm = Read(Out.Nrm, true);
    for (int32_t Y = 0; Y < 16; ++Y)
        for (int32_t X = 0; X < 16; ++X) {
            SCOPED_TRACE(testing::Message() << "texel " << X << ", " << Y);
            const size_t I = size_t(Y * 16 + X);
            const bool Face = X < 4 && Y < 4;   // (0 .. 0.25)^2 of the map
            const int WantDif[3] = {Face ? 51 : 255, Face ? 102 : 255, Face ? 153 : 255};
            for (int C = 0; C < 3; ++C) {
                EXPECT_NEAR(Dif[I * 3 + size_t(C)], WantDif[C], 2);
                EXPECT_NEAR(Spc[I * 3 + size_t(C)], Face ? 77 : 153, 2);   // darkened by half under the beard
            }
            EXPECT_NEAR(Nrm[I * 2], Face ? 200 : 128, 1);
            EXPECT_NEAR(Nrm[I * 2 + 1], Face ? 50 : 128, 1);
        }
}

TEST_F(ProcObjTexturesReal, AdditiveNormalMapsBlendUpToTheFirstWeightThatIsNotPositive) {
    const TRGBA Base{100, 150, 0, 255};
    const std::array<TRGBA, 5> Maps = {TRGBA{180, 90, 0, 255}, {60, 200, 0, 255}, {140, 110, 0, 255},
                                       {90, 160, 0, 255},      {170, 120, 0, 255}};
    struct TCase {
        const char* Name;
        std::array<float, 5> Weights;
        int Used;                 // maps blended
        std::array<int, 2> Want;  // where the case says it plainly; else from the formula
    };
    const TCase Cases[] = {
        {"one map of weight 1: that map", {1, 0, 0, 0, 0}, 1, {180, 90}},
        {"one map of weight 0.5: the mean", {0.5f, 0, 0, 0, 0}, 1, {140, 120}},
        {"a second weight of 0 ends the list", {0.7f, 0, 0.9f, 0.4f, 0.3f}, 1, {-1, -1}},
        {"five positive weights: all five", {0.2f, 0.3f, 0.1f, 0.15f, 0.25f}, 5, {-1, -1}},
        {"a first weight of 0: the base unchanged", {0, 1, 1, 1, 1}, 0, {100, 150}},
        {"a negative weight ends the list too", {0.4f, -0.5f, 1, 1, 1}, 1, {-1, -1}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TOutputs Out;
        auto J = NewJob(8, Out);
        J->NrmBas = Solid(Base);
        for (size_t I = 0; I < 5; ++I) J->NrmAdd[I] = {C.Weights[I], Solid(Maps[I])};
        Run(std::move(J));
        std::array<int, 2> Want = C.Want;
        if (Want[0] < 0) {
            std::array<V4, 6> T{Unit(Base)};
            for (size_t I = 0; I < 5; ++I) T[I + 1] = Unit(Maps[I]);
            const V4 O = Formula(NormalBlendProgram(C.Used), T, {1, 1, 1, 1},
                                 {V4{C.Weights[0], C.Weights[1], C.Weights[2], C.Weights[3]}, V4{C.Weights[4], 0, 0, 0}});
            Want = {Byte(O[0]), Byte(O[1])};
        }
        EXPECT_TRUE(AllNear(Read(Out.Nrm, true), {Want[0], Want[1]}, 2));
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
}


// A job that uses every input: noise bases, overlay, beard, additive normals and two items of two
// layers each (every kind), at 64 x 64.
OwnedCharTexJob RichJob(uint32_t ItemSeed, ProcObjTexturesReal::TOutputs& Out) {
    using F = ProcObjTexturesReal;
    auto J = F::NewJob(64, Out);
    J->DifBas = F::Noise(32, 1);
    J->DifOvr = F::Noise(32, 2);
    J->DifTint = {0.9f, 0.8f, 0.7f, 0.6f};
    J->TexOfs = {0.137f, 0.071f};
    J->SpcBas = F::Noise(32, 3);
    J->Beard = F::Noise(16, 4);
    J->BeardN = F::Noise(16, 5);
    J->BeardCol = {0.3f, 0.2f, 0.1f, 1};
    J->NrmBas = F::Noise(32, 6);
    J->NrmAdd[0] = {0.4f, F::Noise(32, 7)};
    J->NrmAdd[1] = {0.3f, F::Noise(32, 8)};
    for (uint32_t It = 0; It < 2; ++It) {
        TCharTexItemRec Item;
        Item.Tex = {F::Noise(32, 10 + It), F::Noise(8, 12 + It), F::Noise(32, 14 + It)};
        Item.U = 0.3f + 0.4f * float(It);
        Item.V = 0.5f;
        Item.Seed = ItemSeed + It;
        for (int32_t K = 0; K < 3; ++K) {
            TCharTexLayer L;
            L.Mask = F::Noise(16, 20 + It * 8 + uint32_t(K));
            L.Material.Tex = {F::Noise(64, 40 + uint32_t(K)), K == 1 ? nullptr : F::Noise(32, 50 + uint32_t(K)),
                              F::Noise(32, 60 + uint32_t(K)), F::Noise(32, 70 + uint32_t(K)), F::Noise(32, 80 + uint32_t(K))};
            L.Material.F9 = 0.5f;
            L.Material.F10 = 0.25f;
            L.Kind = K;
            L.Colour = {0.7f, 0.4f - 0.1f * float(K), 0.2f, 1};
            L.Value = 0.8f;
            Item.Layer.push_back(L);
        }
        J->Item.push_back(Item);
    }
    return J;
}

TEST_F(ProcObjTexturesReal, TheSameSeedsGiveTheSameBytes) {
    TOutputs First, Second, Other;
    Run(RichJob(1000, First));
    Run(RichJob(1000, Second));
    Run(RichJob(2000, Other));
    for (bool Normal : {false, true}) {
        SCOPED_TRACE(Normal ? "normal map" : "colour maps");
        const std::vector<uint8_t> A = Read(Normal ? First.Nrm : First.Dif, Normal);
        EXPECT_EQ(A, Read(Normal ? Second.Nrm : Second.Dif, Normal));
        // Other item seeds move the layers' detail: the seed is what the bytes follow.
        EXPECT_NE(A, Read(Normal ? Other.Nrm : Other.Dif, Normal));
    }
    EXPECT_EQ(Read(First.Spc), Read(Second.Spc));
    // Not black: the job did paint, and every part of it.
    const std::vector<uint8_t> Dif = Read(First.Dif);
    EXPECT_GT(std::count_if(Dif.begin(), Dif.end(), [](uint8_t B) { return B > 16; }), ptrdiff_t(Dif.size() / 4));
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
}

TEST_F(ProcObjTexturesReal, LayerDetailRepeats1024OverItsWidthTimes) {
    struct TCase {
        int32_t DetailWidth;
        int32_t Period;   // texels of the 64-texel map
    };
    for (const TCase C : {TCase{512, 32}, TCase{256, 16}, TCase{1024, 64}}) {
        SCOPED_TRACE(C.DetailWidth);
        TOutputs Out;
        auto J = NewJob(64, Out);
        TCharTexItemRec Item;
        Item.Tex[2] = Solid({128, 128, 0, 255});
        Item.Seed = 5;
        TCharTexLayer L;
        L.Mask = Solid({255, 0, 0, 255});
        // The normal detail: red in the left half of the texture; flat elsewhere.
        const int32_t Half = C.DetailWidth / 2;
        L.Material.Tex[2] =
            Pattern(C.DetailWidth, 2, [Half](int32_t X, int32_t) { return TRGBA{uint8_t(X < Half ? 255 : 0), 128, 0, 255}; });
        Item.Layer.push_back(L);
        J->Item.push_back(Item);
        Run(std::move(J));
        const std::vector<uint8_t> Nrm = Read(Out.Nrm, true);
        int High = 0;
        for (int32_t X = 0; X < 64; ++X) {
            const int R = Nrm[size_t(X) * 2];
            EXPECT_TRUE(R > 250 || R < 5) << "texel " << X << ": " << R;
            EXPECT_EQ(R, Nrm[size_t((X + C.Period) % 64) * 2]) << "texel " << X;
            High += R > 128;
        }
        EXPECT_EQ(High, 32);   // half of every period
        // and one period is no shorter: half a period on, the stripe has turned
        int Turned = 0;
        for (int32_t X = 0; X < 64; ++X) Turned += (Nrm[size_t(X) * 2] > 128) != (Nrm[size_t((X + C.Period / 2) % 64) * 2] > 128);
        EXPECT_EQ(Turned, 64);
    }
}

TEST_F(ProcObjTexturesReal, OutputsAreMipMappedUnlessNoProcMips) {
    // The software renderer's start lowers the texture quality to no mip-maps at all; here the
    // quality filters with them, as on a hardware driver, so only NoProcMips decides.
    const uint32_t Mask = GLContextState().TexFilterMask;
    GLContextState().TexFilterMask = 0xF0;
    for (bool NoMips : {false, true}) {
        SCOPED_TRACE(NoMips ? "NoProcMips" : "mip-maps");
        IniState().NoProcMips = NoMips;
        EXPECT_EQ(CharTexOutputsMipMapped(), !NoMips);
        TOutputs Out;
        auto J = NewJob(32, Out);
        J->DifBas = Solid({90, 180, 30, 255});
        Run(std::move(J));
        for (const TTextureRef* T : {&Out.Dif, &Out.Spc, &Out.Nrm}) {
            EXPECT_EQ(LevelParam(*T, 0, GL_TEXTURE_WIDTH), 32);
            EXPECT_EQ(LevelParam(*T, 1, GL_TEXTURE_WIDTH), NoMips ? 0 : 16);
            EXPECT_EQ(LevelParam(*T, 5, GL_TEXTURE_WIDTH), NoMips ? 0 : 1);
        }
        if (!NoMips) {
            // The generated level holds the picture: a uniform base stays uniform.
            std::vector<uint8_t> Level1(16 * 16 * 3);
            BindTexture(0, Out.Dif.Get(), 0);
            GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
            GL.GetTexImage(GL_TEXTURE_2D, 1, GL_RGB, GL_UNSIGNED_BYTE, Level1.data());
            GL.PixelStorei(GL_PACK_ALIGNMENT, 4);
            BindTexture(0, nullptr, 0);
            EXPECT_TRUE(AllNear(Level1, {90, 180, 30}, 1));
        }
    }
    // A quality without mip filtering has none either.
    GLContextState().TexFilterMask = 3;
    IniState().NoProcMips = false;
    EXPECT_FALSE(CharTexOutputsMipMapped());
    GLContextState().TexFilterMask = Mask;
}

TEST_F(ProcObjTexturesReal, AFailingJobIsReportedAndTheNextGoesOn) {
    struct TCase {
        const char* Name;
        int32_t TexRes;
        const char* Cause;
    };
    const TCase Cases[] = {{"no size", 0, "output size 0 is outside 1 .. "},
                           {"a negative size", -16, "output size -16 is outside 1 .. "},
                           {"beyond the driver's limit", 1 << 20, "output size 1048576 is outside 1 .. "}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Caught.clear();
        TOutputs Bad, Good;
        auto J = NewJob(C.TexRes, Bad);
        J->DifBas = Solid({255, 0, 0, 255});
        ASSERT_TRUE(QueueCharTexItem(std::move(J)));
        auto Next = NewJob(8, Good);
        Next->DifBas = Solid({0, 255, 0, 255});
        ASSERT_TRUE(QueueCharTexItem(std::move(Next)));
        FrameStep();
        ASSERT_EQ(Caught.size(), 1u);
        EXPECT_EQ(Caught[0].Kind, MK_Error);
        EXPECT_EQ(Caught[0].Caption, "Procedural map generator");
        EXPECT_EQ(Caught[0].Text.rfind(std::string("Error Processing procedural item queue.\n") + C.Cause, 0), 0u)
            << Caught[0].Text;
        EXPECT_EQ(LevelParam(Bad.Dif, 0, GL_TEXTURE_WIDTH), 1);   // the refused job drew nothing
        EXPECT_TRUE(AllNear(Read(Good.Dif), {0, 255, 0}, 0));
        EXPECT_TRUE(AllNear(Read(Good.Nrm, true), {128, 128}, 1));
        EXPECT_EQ(FrameBufferState().CurrentFrameBuffer, &ScreenFrameBuffer);
    }
}

TEST_F(ProcObjTexturesReal, OutputsKeepTheirTexturesForLaterJobs) {
    TOutputs Out;
    auto J = NewJob(16, Out);
    J->DifBas = Solid({10, 20, 30, 255});
    Run(std::move(J));
    const GLuint Dif = Out.Dif->glName, Nrm = Out.Nrm->glName;
    ASSERT_NE(Dif, 0u);
    J = NewJob(16, Out);
    J->DifBas = Solid({40, 50, 60, 255});
    Run(std::move(J));
    EXPECT_EQ(Out.Dif->glName, Dif);
    EXPECT_EQ(Out.Nrm->glName, Nrm);
    EXPECT_TRUE(AllNear(Read(Out.Dif), {40, 50, 60}, 0));
    // Another size: the same objects get storage of the new size, not a picture of the old one.
    J = NewJob(32, Out);
    J->DifBas = Solid({70, 80, 90, 255});
    Run(std::move(J));
    EXPECT_EQ(LevelParam(Out.Dif, 0, GL_TEXTURE_WIDTH), 32);
    EXPECT_EQ(LevelParam(Out.Nrm, 0, GL_TEXTURE_WIDTH), 32);
    EXPECT_EQ(LevelParam(Out.Nrm, 0, GL_TEXTURE_INTERNAL_FORMAT), GLint(GL_RG8_));
    EXPECT_TRUE(AllNear(Read(Out.Dif), {70, 80, 90}, 0));
    EXPECT_TRUE(AllNear(Read(Out.Nrm, true), {128, 128}, 1));
}

TEST_F(ProcObjTexturesReal, WithLinearRGBColourMapsAreSRGBAndNormalsStayLinear) {
    IniState().LinearRGB = true;   // the game's default
    TOutputs Out;
    auto J = NewJob(8, Out);
    J->DifBas = Solid({128, 64, 200, 255});   // an sRGB texture now: decoded on sampling, encoded on writing
    J->SpcBas = Solid({255, 255, 255, 255});
    Run(std::move(J));
    EXPECT_EQ(LevelParam(Out.Dif, 0, GL_TEXTURE_INTERNAL_FORMAT), GLint(GL_SRGB8_EXT));
    EXPECT_EQ(LevelParam(Out.Spc, 0, GL_TEXTURE_INTERNAL_FORMAT), GLint(GL_SRGB8_EXT));
    EXPECT_EQ(LevelParam(Out.Nrm, 0, GL_TEXTURE_INTERNAL_FORMAT), GLint(GL_RG8_));
    EXPECT_TRUE(AllNear(Read(Out.Dif), {128, 64, 200}, 2));   // round trip through linear light
    // 0.6 of linear white, encoded: 203 (unencoded it would be 153).
    EXPECT_TRUE(AllNear(Read(Out.Spc), {203, 203, 203}, 2));
    EXPECT_TRUE(AllNear(Read(Out.Nrm, true), {128, 128}, 1));   // 0.5, not encoded to 188
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
}

// The game's own start: the renderer's start (a module, before the window and its context) opens
// the queue and installs the drain in the frame step; a job a loader thread queues arrives in its
// maps through the next frame, the generator's frame buffer made then. The renderer's end takes
// the drain out and refuses new jobs; a start on the live context works again.
class ProcObjTexturesRendererStart : public ProcObjTexturesReal {
public:
    void Configure() override {
        ProcObjTexturesReal::Configure();
        InitialiseRenderer();
    }
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(OpenTexturedWindow(64, 64));
        Caught.clear();
    }
    void TearDown() override {
        if (Started) FinaliseRenderer();
        ProcObjTexturesReal::TearDown();
    }
};

TEST_F(ProcObjTexturesRendererStart, AJobQueuedOnAnotherThreadArrivesThroughTheNextFrame) {
    const TRGBA Base{200, 100, 50, 255};
    ASSERT_TRUE(CharTexQueueDrained()) << "the renderer's start installs the drain";
    struct TRound {
        const char* Name;
        bool FromAnotherThread;
        bool Restart;   // the renderer ended and started again on the live context first
    };
    for (const TRound& R : {TRound{"first frame, loader thread", true, false}, TRound{"after a restart", false, true}}) {
        SCOPED_TRACE(R.Name);
        if (R.Restart) {
            FinaliseRenderer();
            EXPECT_FALSE(CharTexQueueDrained());
            TOutputs Refused;
            EXPECT_FALSE(QueueCharTexItem(NewJob(8, Refused))) << "no drain: the queue takes nothing";
            EXPECT_EQ(CharTexQueue().Pending(), 0);
            InitialiseRenderer();
            ASSERT_TRUE(CharTexQueueDrained());
        }
        TOutputs Out;
        auto J = NewJob(8, Out);
        J->DifBas = Solid(Base);
        J->DifTint = {1, 1, 1, 0};
        bool Queued = false;
        if (R.FromAnotherThread) {
            std::thread Loader([&] { Queued = QueueCharTexItem(std::move(J)); });
            Loader.join();
        } else {
            Queued = QueueCharTexItem(std::move(J));
        }
        ASSERT_TRUE(Queued);
        EXPECT_EQ(CharTexQueue().Pending(), 1);
        EXPECT_EQ(LevelParam(Out.Dif, 0, GL_TEXTURE_WIDTH), 1) << "the placeholder until the job is drawn";
        FrameStep();
        EXPECT_EQ(CharTexQueue().Pending(), 0);
        EXPECT_EQ(LevelParam(Out.Dif, 0, GL_TEXTURE_WIDTH), 8);
        EXPECT_TRUE(AllNear(Read(Out.Dif), {Base[0], Base[1], Base[2]}, 2));
        EXPECT_TRUE(AllNear(Read(Out.Spc), {0, 0, 0}, 0));
        EXPECT_TRUE(AllNear(Read(Out.Nrm, true), {128, 128}, 1));
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
}

}  // namespace
