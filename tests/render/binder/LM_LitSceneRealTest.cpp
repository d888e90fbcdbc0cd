// A lit floor drawn the way the renderer draws it, on the real driver (under Xvfb, Mesa's software
// renderer): a sector with a directional light and a point light, a floor whose light list holds
// both, a shader of the shader manager applied through its setup procedure and the floor bound
// through its render procedure, so the binding picks the light slots and the manager generates
// the permutation. The read-back colours are compared with a CPU evaluation of the same terms
// within 2/255: the lit floor against the unlit one, and the fogged floor against the law of
// fog from a plane (the fog factor e^-(25 - height)/50), and the sun's filtered shadow across an
// occluder's edge in its depth map. Without a display the tests skip.
#include "render/materials/LM_ShaderManager.h"
#include "render/binder/LM_ShaderPrograms2.h"

#include "support/LM_RealGL.h"
#include "render/support/LM_ReadBackTarget.h"
#include "render/support/LM_RenderFixture.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "platform/LP_GLContext.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Sectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace {

using TRGB = std::array<float, 3>;
using TFogfv = void (*)(GLenum, const GLfloat*);
constexpr GLenum LightModelAmbient = 0x0B53, FogColour = 0x0B66;
constexpr int32_t Size = 64;

class LitScene : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, Size, Size, CMW_Centre));
        ASSERT_TRUE(GLContextState().GLCaps.HasVertexProgram && GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasFBO);
        Fogfv = reinterpret_cast<TFogfv>(PlatGLGetProcAddress("glFogfv"));
        ASSERT_TRUE(Fogfv);
        StartRenderState(&Manager);
        ASSERT_TRUE(LightGL.Lightfv && LightGL.Lightf);

        ASSERT_TRUE(Colour.Make(Size));
        LookStraightDown();

        // The sector's two lights: a sun from above and to the side, a lamp half a unit over the
        // floor's corner (0.5, 0.5).
        Sector.Lights = 1;
        auto AddLight = [&](uint32_t Kind, const TRGB& Colour) {
            auto M = std::make_unique<TLightSource>();
            M->ObjFlag = (M->ObjFlag & ~OF_OrientMask) | Kind;
            TLightAlias* A = Sector.AddAlias(M.get());
            A->FDiffuse = {Colour[0], Colour[1], Colour[2], 1};
            A->RExt = 10.0f;
            Masters.push_back(std::move(M));
            return A;
        };
        Sun = AddLight(0, SunColour);
        Sun->WrlMat[2] = SunDir;
        Lamp = AddLight(0x100, LampColour);
        Lamp->WrlMat[3] = LampPos;
        Floor.ObjFlag |= OF_SectorSpace;
        Floor.Sector = &Sector;

        // An ambient material shades its ambient by the normal (sky above, ground below).
        Shader.MatrlParams = MP_Ambient | MP_Diffuse;
        Shader.ShadeParams = SHP_AmbientNormal;
        Shader.DiffT = {MatDiffuse[0], MatDiffuse[1], MatDiffuse[2], 1};
        Shader.AmbnA = 1.0f;
        Shader.SetupProc = ShaderManagerSetup;
        Shader.RenderProc = ShaderManagerRender;
        Shader.ProgIndx = uint16_t(Manager.GetProgramSet(TShaderWords::Of(Shader)) + 1);
        Caught.clear();
    }
    void TearDown() override {
        if (Started) {
            Colour.Release();
            if (Depth) GL.DeleteTextures(1, &Depth);
            Manager.ClearAllPrograms();
            EndRenderState();
        }
        TRealGLTest::TearDown();
    }

    // One frame of the floor at Height: the frame's state, the sector, the shader through its
    // setup procedure, the floor through its render procedure, then the quad.
    void Draw(bool Lit, bool Fog, float Height) {
        TShadePrgBuilder& B = *ShadePrgBuilder;
        if (Lit) {
            if (SunOnly)
                Floor.LgtLst = {{0.9f, -1, -1, 0, Sun}};
            else if (LampOnly)
                Floor.LgtLst = {{0.9f, -1, -1, 0, Lamp}};
            else
                Floor.LgtLst = {{0.9f, -1, 1, 0, Sun}, {0.6f, 0, -1, 0, Lamp}};
            Floor.FirstLgt = 0;
        } else {
            Floor.LgtLst.clear();
            Floor.FirstLgt = -1;
        }
        B.GEnvState = Fog ? uint32_t(CE_FogPlane) : 0u;
        B.ClearLightState();
        B.SetShadowFilter(ShadowQuality, 1.0f);
        B.BindSector(&Sector, {0, 10, 0});
        GL.LightModelfv(LightModelAmbient, ModelAmbient.data());
        Fogfv(FogColour, Fog4.data());

        ApplyShader(Shader);
        ASSERT_EQ(CurrentRenderProc, ShaderManagerRender);
        CurrentRenderProc(&Floor, 0);

        GL.ClearColor(0, 0, 0, 0);
        GL.Clear(GL_COLOR_BUFFER_BIT);
        const float Pos[12] = {-1, Height, -1, 1, Height, -1, 1, Height, 1, -1, Height, 1};
        static const float Nrm[12] = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
        static const uint16_t Idx[6] = {0, 1, 2, 0, 2, 3};
        GL.EnableClientState(GL_VERTEX_ARRAY);
        GL.VertexPointer(3, GL_FLOAT, 0, Pos);
        GL.EnableClientState(GL_NORMAL_ARRAY);
        GL.NormalPointer(GL_FLOAT, 0, Nrm);
        GL.DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, Idx);
        GL.DisableClientState(GL_NORMAL_ARRAY);
        GL.DisableClientState(GL_VERTEX_ARRAY);
        ResetClientArrayCache();
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
    }

    // The floor point under pixel (X, Y), with its height.
    static TRGB FloorPoint(int32_t X, int32_t Y, float Height) {
        return {(X + 0.5f) / (Size / 2.0f) - 1.0f, Height, (Y + 0.5f) / (Size / 2.0f) - 1.0f};
    }
    // The CPU's colour at pixel (X, Y): ambient colour x light-model ambient x (0.5 N.y + 1.125),
    // plus the material's diffuse x the sum of each light's colour x N.L (N is up).
    TRGB Expected(int32_t X, int32_t Y, bool Lit, float Height = 0) const {
        const TRGB P = FloorPoint(X, Y, Height);
        float L[3] = {LampPos[0] - P[0], LampPos[1] - P[1], LampPos[2] - P[2]};
        const float Len = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
        const float LampNL = std::max(0.0f, L[1] / Len), SunNL = std::max(0.0f, float(SunDir[1]));
        TRGB C{};
        for (size_t K = 0; K < 3; ++K) {
            const float AmbientColour = MatDiffuse[K] * 0.5f;
            C[K] = AmbientColour * ModelAmbient[K] * 1.625f;
            if (Lit) C[K] += MatDiffuse[K] * (SunColour[K] * SunNL + LampColour[K] * LampNL);
        }
        return C;
    }
    static TRGB Read(int32_t X, int32_t Y) {
        const auto Px = TReadBackTarget::Read(X, Y);
        return {Px[0], Px[1], Px[2]};
    }
    void ExpectNear(const TRGB& Got, const TRGB& Want, const char* What) {
        for (size_t C = 0; C < 3; ++C) EXPECT_NEAR(Got[C], std::clamp(Want[C], 0.0f, 1.0f), 2.0f / 255.0f) << What << " channel " << C;
    }

    bool SunOnly = false, LampOnly = false;
    int32_t ShadowQuality = 1;
    TFogfv Fogfv = nullptr;
    TReadBackTarget Colour;
    GLuint Depth = 0;
    TShaderManager Manager;
    TSector Sector;
    std::vector<std::unique_ptr<TLightSource>> Masters;
    TLightAlias* Sun = nullptr;
    TLightAlias* Lamp = nullptr;
    TGeometry Floor;
    TShader Shader;

    const TA3f SunDir{0.0f, 0.8f, 0.6f};   // surface to light
    const TA3f LampPos{0.5f, 0.5f, 0.5f};
    const TRGB SunColour{0.3f, 0.3f, 0.25f}, LampColour{0.5f, 0.4f, 0.3f};
    const TRGB MatDiffuse{0.6f, 0.5f, 0.4f};
    const TA4f ModelAmbient{0.4f, 0.4f, 0.4f, 1.0f};
    const TA4f Fog4{0.7f, 0.75f, 0.9f, 1.0f};
};

// Pixels under the lamp, beside it and in the far corner.
constexpr int32_t Probes[3][2] = {{47, 47}, {40, 20}, {4, 4}};

TEST_F(LitScene, TheLitFloorIsBrighterThanTheUnlitOneByItsLights) {
    Draw(false, false, 0);
    TRGB Unlit[3];
    for (int32_t I = 0; I < 3; ++I) {
        Unlit[I] = Read(Probes[I][0], Probes[I][1]);
        ExpectNear(Unlit[I], Expected(Probes[I][0], Probes[I][1], false), "unlit");
    }
    Draw(true, false, 0);
    EXPECT_EQ(ShadePrgBuilder->PLgts, 2);
    EXPECT_EQ(Sun->Binding, 0) << "the directional light takes the first slot";
    EXPECT_EQ(Lamp->Binding, 1);
    for (int32_t I = 0; I < 3; ++I) {
        const auto [X, Y] = Probes[I];
        const TRGB Lit = Read(X, Y), Want = Expected(X, Y, true), Base = Expected(X, Y, false);
        ExpectNear(Lit, Want, "lit");
        // The ratio lit : unlit, within what the two roundings to 8 bits allow.
        for (size_t C = 0; C < 3; ++C) {
            const float Ratio = Want[C] / Base[C];
            const float Slack = Ratio * (1.0f / 255.0f) * (1.0f / Want[C] + 1.0f / Base[C]) + 0.01f;
            EXPECT_NEAR(Lit[C] / Unlit[I][C], Ratio, Slack) << "probe " << I << " channel " << C;
            EXPECT_GT(Ratio, 1.5f) << "the lights at least half again the ambient";
        }
    }
    // Under the lamp the floor is brighter than far from it.
    EXPECT_GT(Read(47, 47)[0], Read(4, 4)[0] + 0.1f);
    EXPECT_EQ(Manager.Generated(), 2) << "one permutation unlit, one with the two lights";
}

TEST_F(LitScene, TheFoggedFloorBlendsTowardsTheFogColourByItsHeight) {
    Draw(true, false, 0);
    const TRGB Clear = Read(47, 47);
    ExpectNear(Clear, Expected(47, 47, true), "without fog");
    for (const float Height : {0.0f, 20.0f}) {
        Draw(true, true, Height);
        // Fog from the plane y = 25: the fog coordinate is 25 - height, the factor e^-(x / 50).
        const float F = std::exp(-(25.0f - Height) / 50.0f);
        const TRGB V = Expected(47, 47, true, Height);
        TRGB Want{};
        for (size_t C = 0; C < 3; ++C) Want[C] = F * V[C] + (1.0f - F) * Fog4[C];
        const TRGB Got = Read(47, 47);
        ExpectNear(Got, Want, Height == 0 ? "fogged at 0" : "fogged at 20");
        // The factor read back from the blend in the red channel.
        const float Measured = (Got[0] - Fog4[0]) / (V[0] - Fog4[0]);
        EXPECT_NEAR(Measured, F, 0.03f) << Height;
    }
    // The heights share one permutation: the fog plane is a parameter, not a program.
    EXPECT_EQ(Manager.Generated(), 2);
}

// The sun's shadow map: a depth texture whose left half holds an occluder (depth 0) and right half
// nothing (depth 1), compared in hardware against the floor's depth 0.5.
GLuint SunDepthTexture = 0;
struct TSunShadowMap : TRenderShadowMap {
    bool BindForShading(int32_t Unit) override {
        BindGLTex2D(Unit, SunDepthTexture, 0);
        return true;
    }
};

TEST_F(LitScene, TheSunsShadowIsFilteredAcrossTheOccludersEdge) {
    ASSERT_TRUE(ShadePrgBuilder->Caps.ShadowExt) << "the driver compares depth in the program";
    constexpr int32_t N = 64;
    std::vector<float> Texels(N * N);
    for (int32_t Y = 0; Y < N; ++Y)
        for (int32_t X = 0; X < N; ++X) Texels[size_t(Y * N + X)] = X < N / 2 ? 0.0f : 1.0f;
    GL.GenTextures(1, &Depth);
    GL.BindTexture(GL_TEXTURE_2D, Depth);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    GL.TexParameteri(GL_TEXTURE_2D, 0x2800 /* MAG_FILTER */, GL_NEAREST);
    GL.TexParameteri(GL_TEXTURE_2D, 0x2802 /* WRAP_S */, 0x812F /* CLAMP_TO_EDGE */);
    GL.TexParameteri(GL_TEXTURE_2D, 0x2803 /* WRAP_T */, 0x812F);
    GL.TexParameteri(GL_TEXTURE_2D, 0x884C /* COMPARE_MODE */, 0x884E /* COMPARE_R_TO_TEXTURE */);
    GL.TexParameteri(GL_TEXTURE_2D, 0x884D /* COMPARE_FUNC */, 0x0203 /* LEQUAL */);
    GL.TexImage2D(GL_TEXTURE_2D, 0, 0x81A6 /* DEPTH_COMPONENT24 */, N, N, 0, 0x1902 /* DEPTH_COMPONENT */, GL_FLOAT,
                  Texels.data());
    GL.BindTexture(GL_TEXTURE_2D, 0);
    ResetTexUnitCache();
    SunDepthTexture = Depth;
    Masters[0]->ShadowMap = std::make_unique<TSunShadowMap>();
    // The map covers the floor: s = 0.5 x + 0.5, t = 0.5 z + 0.5, depth 0.5.
    Sun->SdwMat = {{{0.5f, 0, 0, 0}, {0, 0, 0, 0}, {0, 0.5f, 0, 0}, {0.5f, 0.5f, 0.5f, 1}}};
    Sun->ShadowSoften = 0.08f;
    SunOnly = true;
    // The floor's colour in the sun at pixel X: ambient plus the sun times Lit (0-1).
    auto Want = [&](float Lit) {
        TRGB C = Expected(0, 0, false);
        for (size_t K = 0; K < 3; ++K) C[K] += MatDiffuse[K] * SunColour[K] * SunDir[1] * Lit;
        return C;
    };
    const int32_t Row = 20;
    for (const int32_t Quality : {1, 6}) {
        ShadowQuality = Quality;
        Draw(true, false, 0);
        EXPECT_TRUE(ShadePrgBuilder->CEnvState & 0x800) << "slot 0 casts its shadow";
        EXPECT_EQ(Sun->Binding, 0);
        // Far from the edge the filter agrees: all shadow on the left, all sun on the right.
        ExpectNear(Read(4, Row), Want(0), "in the shadow");
        ExpectNear(Read(59, Row), Want(1), "in the sun");
        // At the edge several samples give a share; one sample gives all or nothing.
        int32_t Partial = 0;
        for (int32_t X = 28; X < 36; ++X) {
            const float Lit = (Read(X, Row)[0] - Want(0)[0]) / (Want(1)[0] - Want(0)[0]);
            EXPECT_GE(Lit, -0.03f);
            EXPECT_LE(Lit, 1.03f);
            Partial += Lit > 0.1f && Lit < 0.9f;
        }
        if (Quality == 1)
            EXPECT_EQ(Partial, 0) << "one sample: a hard edge";
        else
            EXPECT_GT(Partial, 0) << "eight samples: a soft edge";
        EXPECT_EQ(ShadePrgBuilder->SdwSmps, Quality == 1 ? 1 : 8);
    }
}

// The lamp's shadow map: a cube whose every texel lies beyond the floor (nothing occludes).
GLuint LampCube = 0;
struct TLampShadowMap : TRenderShadowMap {
    bool BindForShading(int32_t Unit) override {
        SetActiveTexUnit(Unit);
        GL.BindTexture(0x8513 /* TEXTURE_CUBE_MAP */, LampCube);
        return true;
    }
};

TEST_F(LitScene, AShadowedSpotFallsOffWithDistanceAndItsCone) {
    GL.GenTextures(1, &Depth);
    GL.BindTexture(0x8513, Depth);
    GL.TexParameteri(0x8513, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    GL.TexParameteri(0x8513, 0x2800 /* MAG_FILTER */, GL_NEAREST);
    const uint8_t Far = 255;
    for (GLenum Face = 0; Face < 6; ++Face)
        GL.TexImage2D(0x8515 + Face, 0, 0x8040 /* LUMINANCE8 */, 1, 1, 0, 0x1909 /* LUMINANCE */, GL_UNSIGNED_BYTE, &Far);
    GL.BindTexture(0x8513, 0);
    ResetTexUnitCache();
    LampCube = Depth;
    // A spot pointing down: cut -0.5, softness 2; range 10 with attenuation factor 0.5.
    Lamp->ObjFlag = (Lamp->ObjFlag & ~OF_OrientMask) | OF_ConeDown;
    Masters[1]->ShadowMap = std::make_unique<TLampShadowMap>();
    Masters[1]->SpotCut = -0.5f;
    Masters[1]->SpotSft = 2.0f;
    Lamp->AttenFactor = 0.5f;
    LampOnly = true;
    Draw(true, false, 0);
    EXPECT_EQ(ShadePrgBuilder->CEnvState & 0xF00, 0xA00u) << "slot 0: a spot with a shadow";
    // The distance scale (0.01 x shadow detail + 0.93) / range; attenuation 1 / ((d k x)^4 + 1)
    // with x = range x attenuation factor; the cone (sat(L.y + cut) / (1 + cut))^softness.
    const float K = (0.01f * 4 + 0.93f) / 10.0f, X = 10.0f * 0.5f;
    int32_t Cones = 0;
    for (const auto& P : {std::array<int32_t, 2>{47, 47}, {40, 40}, {36, 47}, {30, 50}, {10, 10}}) {
        const TRGB F = FloorPoint(P[0], P[1], 0);
        const float L[3] = {LampPos[0] - F[0], LampPos[1] - F[1], LampPos[2] - F[2]};
        const float D = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
        const float Ly = L[1] / D;
        const float A = D * K * X, Atten = 1.0f / (A * A * A * A + 1.0f);
        const float Cone = std::pow(std::clamp(Ly - 0.5f, 0.0f, 1.0f) / 0.5f, 2.0f);
        TRGB Want = Expected(P[0], P[1], false);
        for (size_t C = 0; C < 3; ++C) Want[C] += MatDiffuse[C] * LampColour[C] * Ly * Atten * Cone;
        ExpectNear(Read(P[0], P[1]), Want, "spot");
        Cones += Cone > 0.05f && Cone < 0.95f;
    }
    EXPECT_GE(Cones, 1) << "a probe inside the cone's soft rim";
    // A cut of -1 leaves no cone: the floor gets no light from it.
    Masters[1]->SpotCut = -1.0f;
    Draw(true, false, 0);
    ExpectNear(Read(47, 47), Expected(47, 47, false), "no cone");
}

}  // namespace
