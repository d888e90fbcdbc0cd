// Binding generated programs on the recording GL table: the six light slots (directional lights
// first, stable slots, dim lights ending the walk), the parameters in the object's space, the
// shadow sample counts, that binding the same again costs no GL call, and the shader manager's
// program sets and permutations.
#include "render/materials/LM_ShaderManager.h"
#include "render/binder/LM_ShaderPrograms2.h"

#include "support/LM_FakeGL.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Sectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

void EnvParam(GLenum Target, GLuint Index, const GLfloat* V) {
    FakeGL::Record("Env", Target == GL_VERTEX_PROGRAM_ARB ? "VP" : "FP", int32_t(Index), FakeGL::Floats(V, 4));
}
void Lightfv(GLenum Light, GLenum Name, const GLfloat* V) {
    FakeGL::Record("Lightfv", int32_t(Light - GL_LIGHT0), Name, FakeGL::Floats(V, 4));
}
void Lightf(GLenum Light, GLenum Name, GLfloat V) { FakeGL::Record("Lightf", int32_t(Light - GL_LIGHT0), Name, V); }

std::vector<std::string> Matching(const std::vector<std::string>& Log, const std::string& Prefix) {
    std::vector<std::string> Out;
    for (const std::string& L : Log)
        if (L.rfind(Prefix, 0) == 0) Out.push_back(L);
    return Out;
}

constexpr uint32_t Point = 0x100;   // light kind bits: 0 directional, 0x100 point, 0x200 spot

class ProgramBind : public TFakeGLTest {
protected:
    void SetUp() override {
        TFakeGLTest::SetUp();
        GL.ProgramEnvParameter4fvARB = EnvParam;
        LightGL = {Lightfv, Lightf};
        GLContextState().GLCaps.HasVertexProgram = GLContextState().GLCaps.HasFragmentProgram = true;
        LightsState().GLLightOwner = {};
        LightsState().GLLightEnabled = {};
        ResetProgramCache();
        ResetClientArrayCache();
        ShadePrgBuilder = std::make_unique<TShadePrgBuilder>();
        Sector.Lights = 7;
        G.Sector = &Sector;
    }
    void TearDown() override {
        Manager.ClearAllPrograms();
        ShaderManagerState().CurShaderManager = nullptr;
        ShadePrgBuilder.reset();
        LightsState().GLLightOwner = {};
        LightsState().GLLightEnabled = {};
        LightGL = {};
        ResetGLContextState();
        TFakeGLTest::TearDown();
    }

    // A light of that kind in the sector; its alias is returned.
    TLightAlias* AddLight(uint32_t Kind, const TA3f& Pos = {0, 10, 0}) {
        auto M = std::make_unique<TLightSource>();
        M->ObjFlag = (M->ObjFlag & ~OF_OrientMask) | Kind;
        TLightAlias* A = Sector.AddAlias(M.get());
        A->WrlMat[3] = Pos;
        A->RExt = 50.0f;
        A->FDiffuse = {0.5f, 0.5f, 0.5f, 1};
        A->ShadowSoften = 2.0f;
        Masters.push_back(std::move(M));
        return A;
    }
    // G's light list: the lights in this order with these intensities.
    void SetList(TGeometry& Geo, const std::vector<std::pair<TLightAlias*, float>>& L) {
        Geo.LgtLst.assign(L.size(), {});
        for (size_t I = 0; I < L.size(); ++I) {
            Geo.LgtLst[I].Lgt = L[I].first;
            Geo.LgtLst[I].Int = L[I].second;
            Geo.LgtLst[I].Prv = int32_t(I) - 1;
            Geo.LgtLst[I].Nxt = I + 1 < L.size() ? int32_t(I + 1) : -1;
        }
        Geo.FirstLgt = L.empty() ? -1 : 0;
    }
    std::vector<int32_t> Bindings(const std::vector<TLightAlias*>& L) {
        std::vector<int32_t> B;
        for (TLightAlias* A : L) B.push_back(A->Binding);
        return B;
    }
    TShader LitShader(uint32_t Extra = 0) {
        TShader S;
        S.MatrlParams = MP_Ambient | MP_Diffuse | Extra;
        S.DiffT = {0.8f, 0.6f, 0.4f, 1.0f};
        S.AmbnA = 1.0f;
        return S;
    }

    TShadePrgBuilder& B() { return *ShadePrgBuilder; }
    TSector Sector;
    std::vector<std::unique_ptr<TLightSource>> Masters;
    TGeometry G;
    TShaderManager Manager;
};

TEST_F(ProgramBind, TwoDirectionalAndFourPositionalFillTheSlotsAndASeventhIsLeftOut) {
    TLightAlias* P1 = AddLight(Point);
    TLightAlias* D1 = AddLight(0);
    TLightAlias* P2 = AddLight(0x200);
    TLightAlias* P3 = AddLight(Point);
    TLightAlias* D2 = AddLight(0);
    TLightAlias* P4 = AddLight(Point);
    TLightAlias* P5 = AddLight(Point);
    SetList(G, {{P1, 0.9f}, {D1, 0.8f}, {P2, 0.7f}, {P3, 0.6f}, {D2, 0.5f}, {P4, 0.4f}, {P5, 0.3f}});
    B().BindLights2(G);
    EXPECT_EQ(B().PLgts, 6);
    // Directional lights take slots 0 and 1 in list order, the others follow from slot 2.
    EXPECT_EQ(Bindings({D1, D2, P1, P2, P3, P4, P5}), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, -1}));
    EXPECT_EQ(B().CEnvState, (Point << 8) | (0x200u << 12) | (Point << 16) | (Point << 20));
    for (int32_t N = 0; N < 6; ++N) EXPECT_EQ(LightsState().GLLightEnabled[size_t(N)], 1) << N;
    EXPECT_EQ(Matching(FakeGL::Log, "Enable").size(), 6u);
    EXPECT_EQ(P5->GLIndex, -1);
}

TEST_F(ProgramBind, ADimLightEndsTheWalkAndTheSectorsLightsLimitIt) {
    TLightAlias* A = AddLight(0);
    TLightAlias* C = AddLight(Point);
    TLightAlias* D = AddLight(Point);
    SetList(G, {{A, 1.0f}, {C, 0.0039f}, {D, 0.5f}});
    B().BindLights2(G);
    EXPECT_EQ(B().PLgts, 1);
    EXPECT_EQ(Bindings({A, C, D}), (std::vector<int32_t>{0, -1, -1}));
    // A sector whose lists hold two aliases binds at most two.
    SetList(G, {{A, 1.0f}, {C, 0.9f}, {D, 0.8f}});
    Sector.Lights = 1;
    B().BindLights2(G);
    EXPECT_EQ(B().PLgts, 2);
    EXPECT_FALSE(LightsState().GLLightEnabled[2]);
    EXPECT_EQ(D->Binding, -1);
}

TEST_F(ProgramBind, LightsKeepTheirSlotsWhileTheyStayAndANewcomerTakesTheFreeOne) {
    TLightAlias* P1 = AddLight(Point, {1, 0, 0});
    TLightAlias* P2 = AddLight(Point, {2, 0, 0});
    TLightAlias* P3 = AddLight(Point, {3, 0, 0});
    TLightAlias* P4 = AddLight(Point, {4, 0, 0});
    P4->FDiffuse = {0.25f, 0.5f, 0.75f, 1};
    SetList(G, {{P1, 0.9f}, {P2, 0.8f}, {P3, 0.7f}});
    B().BindLights2(G);
    EXPECT_EQ(Bindings({P1, P2, P3}), (std::vector<int32_t>{0, 1, 2}));
    // The next frame they come in another order: same slots, and no light state is sent again.
    SetList(G, {{P3, 0.9f}, {P1, 0.8f}, {P2, 0.7f}});
    FakeGL::Take();
    B().BindLights2(G);
    EXPECT_EQ(Bindings({P1, P2, P3}), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_TRUE(FakeGL::Take().empty());
    // P2 leaves and P4 arrives: P4 takes slot 1, and only slot 1's light state changes.
    SetList(G, {{P3, 0.9f}, {P4, 0.8f}, {P1, 0.7f}});
    B().BindLights2(G);
    EXPECT_EQ(Bindings({P1, P2, P3, P4}), (std::vector<int32_t>{0, -1, 2, 1}));
    EXPECT_EQ(LightsState().GLLightOwner[1], P4);
    const auto Log = FakeGL::Take();
    ASSERT_FALSE(Log.empty());
    for (const std::string& L : Log) EXPECT_EQ(L.rfind("Lightf", 0), 0u) << L;
    for (const std::string& L : Log) EXPECT_NE(L.find("(1, "), std::string::npos) << L;
    EXPECT_EQ(Matching(Log, "Lightfv(1, 0x1201")[0], "Lightfv(1, 0x1201, [0.25 0.5 0.75 1])");
    // Fewer lights: the slots left over are switched off.
    SetList(G, {{P3, 0.9f}});
    B().BindLights2(G);
    EXPECT_EQ(B().PLgts, 1);
    EXPECT_EQ(Matching(FakeGL::Take(), "Disable").size(), 2u);
}

TEST_F(ProgramBind, ALightThatGoesLeavesItsSlotWithoutADanglingOwner) {
    TLightAlias* A = AddLight(Point);
    TLightAlias* C = AddLight(Point);
    SetList(G, {{A, 0.9f}, {C, 0.8f}});
    B().BindLights2(G);
    ASSERT_EQ(LightsState().GLLightOwner[1], C);
    // The sector drops C (its last alias): the slot forgets it and switches its light off.
    Sector.Light.pop_back();
    EXPECT_EQ(LightsState().GLLightOwner[1], nullptr);
    EXPECT_FALSE(LightsState().GLLightEnabled[1]);
    TLightAlias* D = AddLight(Point);
    SetList(G, {{A, 0.9f}, {D, 0.8f}});
    B().BindLights2(G);
    EXPECT_EQ(Bindings({A, D}), (std::vector<int32_t>{0, 1}));
    B().ClearLightState();
    EXPECT_EQ(Bindings({A, D}), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(LightsState().GLLightOwner[0], nullptr);
}

TEST_F(ProgramBind, ObjectParametersAreInTheObjectsSpace) {
    TLightAlias* Sun = AddLight(0);
    Sun->WrlMat[2] = {0, 0.6f, 0.8f};
    TLightAlias* Lamp = AddLight(Point, {3, 4, 5});
    Lamp->AttenFactor = 0.02f;
    TLightAlias* Spot = AddLight(0x200, {0, 8, 0});
    Masters.back()->SpotCut = -0.5f;
    Masters.back()->SpotSft = 3.0f;
    SetList(G, {{Lamp, 0.9f}, {Sun, 0.8f}, {Spot, 0.7f}});
    // The object stands 2 up and 7 along x.
    G.WrlMat[3] = {7, 2, 0};
    G.GLMat[3] = {7, 2, 0, 1};
    G.SdwBias = 0.5f;
    B().GEnvState = CE_FogPlane;
    B().BindSector(nullptr, {7, 12, 10});
    TShader S = LitShader();
    B().BindShader(S);
    FakeGL::Take();
    B().BindObject(G, 0);
    const auto Log = FakeGL::Take();
    auto Has = [&](const std::string& Line) { return std::find(Log.begin(), Log.end(), Line) != Log.end(); };
    // Slot 0 the sun's direction; slot 1 the lamp: position, distance scale (0.04 + 0.93) / (50 x
    // 0.5), range x attenuation, softening + 1, no cone; slot 2 the spot with its cone.
    EXPECT_TRUE(Has("Env(VP, 3, [0 10 10 1])")) << "the eye in the object's space";
    EXPECT_TRUE(Has("Env(FP, 16, [0 0.6 0.8 0])"));
    EXPECT_TRUE(Has("Env(FP, 17, [3 4 5 0.0388])"));
    EXPECT_TRUE(Has("Env(FP, 1, [1 3 1 0])"));
    EXPECT_TRUE(Has("Env(FP, 2, [0 3 -0.5 3])"));
    EXPECT_TRUE(Has("Env(FP, 0, [0 1 0 0])")) << "a directional slot's filter radius";
    // The fog coordinate 25 - height: in the object's space 23 - y.
    EXPECT_TRUE(Has("Env(VP, 16, [0 -1 0 23])"));
    EXPECT_TRUE(Has("Env(VP, 13, [1 0 0 7])"));
    EXPECT_TRUE(Has("Env(VP, 14, [0 1 0 2])"));
    EXPECT_TRUE(Has("Env(VP, 15, [0 0 1 0])"));
    EXPECT_EQ(B().ShdState & SS_SpaceMask, SS_ObjectSpace);
    // Animated vertices outside supersampled frames stand at their base position.
    G.ObjFlag |= OF_DeltaFormat;
    B().BindObject(G, 0);
    EXPECT_TRUE(B().ShdState & SS_Animated);
    EXPECT_EQ(Matching(FakeGL::Take(), "Env(VP, 3,"), (std::vector<std::string>{"Env(VP, 3, [0 10 10 0])"}));
}

std::vector<int32_t> ShadowUnits;
// A shadow map that records the units it is bound on.
struct TRecordedShadowMap : TRenderShadowMap {
    bool BindForShading(int32_t Unit) override {
        ShadowUnits.push_back(Unit);
        return true;
    }
};

TEST_F(ProgramBind, ShadowMapsBindOnTheirSlotsUnitAndTheirRowsComeInTheObjectsSpace) {
    TLightAlias* Lamp = AddLight(Point);
    TLightAlias* Sun = AddLight(0);
    for (auto& M : Masters) M->ShadowMap = std::make_unique<TAbstractShadowMap>();
    Sun->SdwMat = {{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 0}, {0.5f, 0.5f, 0.5f, 1}}};
    SetList(G, {{Lamp, 0.9f}, {Sun, 0.8f}});
    G.GLMat[3] = {2, 0, 0, 1};
    // A map the binding cannot bind casts no shadow: there is no map to read.
    B().BindObject(G, 0);
    EXPECT_EQ(B().CEnvState & CE_ShadowBits, 0u);
    ShadowUnits.clear();
    for (auto& M : Masters) M->ShadowMap = std::make_unique<TRecordedShadowMap>();
    FakeGL::Take();
    B().BindObject(G, 0);
    EXPECT_EQ(ShadowUnits, (std::vector<int32_t>{6, 7}));
    EXPECT_EQ(B().CEnvState & CE_ShadowBits, 0x880u << 4);
    EXPECT_EQ(B().PLgt[0].Flags, LF_Shadow);
    EXPECT_EQ(B().PLgt[1].Flags, Point | LF_Shadow);
    // The sun's shadow rows, taken into the object's space (it stands 2 along x).
    const auto Log = FakeGL::Take();
    EXPECT_EQ(Matching(Log, "Env(VP, 6,"), (std::vector<std::string>{"Env(VP, 6, [0.5 0 0 1.5])"}));
    EXPECT_EQ(Matching(Log, "Env(VP, 8,"), (std::vector<std::string>{"Env(VP, 8, [0 0 0.5 0.5])"}));
}

TEST_F(ProgramBind, ShaderConstants) {
    TShader S = LitShader(MP_Specular | MP_Reflection | MP_Fresnel | MP_TransFallOff | MP_DisplacementMap);
    S.DiffT = {0.8f, 0.6f, 0.4f, 0.5f};
    S.AmbnA = 0.5f;
    S.SpecT = {1, 0.5f, 0.25f, 1};
    S.RflAmt = FloatToSmallFloat(50);
    S.RflFll = FloatToSmallFloat(0.25f);
    S.RflFXp = FloatToSmallFloat(3);
    S.TrnFll = FloatToSmallFloat(0.5f);
    S.TrnFXp = FloatToSmallFloat(2);
    S.ShadeParams = 0x10000000;   // one refinement
    S.DispAmnt = {200, 400};
    B().GEnvState = 0x21;         // linear fog under the ambient-light volume
    B().FogDens = {10, 110};
    IniState().LinearRGB = false;
    EXPECT_EQ(B().BindShader(S), 3u);
    const auto Log = FakeGL::Take();
    auto Has = [&](const std::string& Line) { return std::find(Log.begin(), Log.end(), Line) != Log.end(); };
    // Ambient: diffuse x 0.5 x opacity x ambient level.
    EXPECT_TRUE(Has("Env(VP, 5, [0.1 0.075 0.05 1])"));
    EXPECT_TRUE(Has("Env(FP, 12, [1 1 1 1])"));
    EXPECT_TRUE(Has("Env(FP, 6, [-0.01 1.1 0 0.33])")) << "the fog line from the distances";
    EXPECT_TRUE(Has("Env(FP, 7, [-1 1 2 0.5])")) << "fall-off: opacity towards the edge";
    EXPECT_TRUE(Has("Env(FP, 8, [1 0.5 0.25 2])")) << "reflection: specular x 0.5 x 50% x 4";
    EXPECT_TRUE(Has("Env(FP, 9, [0.25 0.75 0 3])"));
    EXPECT_TRUE(Has("Env(FP, 10, [-0.01 0.02 0 0])")) << "displacement scale with one refinement";
    EXPECT_EQ(B().ShdState & SS_Refinements, 0x10000000u);
    EXPECT_EQ(B().CEnvState & CE_AOMask, 0u) << "occlusion is the object's to switch on";
    // With linear lighting the reflection is stronger.
    IniState().LinearRGB = true;
    B().BindShader(S);
    EXPECT_EQ(Matching(FakeGL::Take(), "Env(FP, 8,"), (std::vector<std::string>{"Env(FP, 8, [6.25 3.125 1.5625 2])"}));
    ResetIniState();
    // An unlit shader drops the sample quality.
    TShader U;
    U.MatrlParams = MP_Emission;
    U.ShadeParams = 0x3000000;
    B().BindShader(U);
    EXPECT_EQ(B().ShdParam, 0u);
    EXPECT_EQ(B().CEnvState, 0x01u);
}

// A lit program reads its emission (sub-surface: the light let through) from the back face's
// material colour, while a one-sided shader's own colours go to the front face only: binding the
// shader loads it there, whatever a glowing part left on that face before.
TEST_F(ProgramBind, ALitProgramsEmissionIsLoadedOnTheFaceItReads) {
    B().BindSector(nullptr, {0, 0, 0});
    // What a glowing part left on both faces.
    TShader Glow = LitShader(MP_Emission);
    Glow.EmisT = {2, 2, 2, 1};
    auto Part = std::make_shared<TSubObject>();
    Part->SOFlags = 0x10;
    Part->EmisScale = 1;
    G.SubObj.push_back(Part);
    struct TCase {
        const char* What;
        uint32_t MatrlParams;
        bool Loaded;
    };
    const TCase Cases[] = {
        {"one-sided, lit and emissive", MP_Ambient | MP_Diffuse | MP_Emission, true},
        {"two-sided, lit and emissive", MP_Ambient | MP_Diffuse | MP_Emission | MTP_TwoSided, true},
        {"specular only and emissive", MP_Specular | MP_Emission, true},
        {"sub-surface: the light let through", MP_Ambient | MP_Diffuse | MP_SubSurface, true},
        {"lit without emission", MP_Ambient | MP_Diffuse | MP_Specular, false},
        {"unlit: the emission is the vertex colour", MP_Emission, false},
    };
    for (const TCase& C : Cases) {
        B().BindShader(Glow);
        B().BindObject(G, 0);
        ASSERT_EQ(Matching(FakeGL::Take(), "Materialfv(0x408, 0x1600"),
                  (std::vector<std::string>{"Materialfv(0x408, 0x1600, [2 2 2 1])"}))
            << C.What;
        TShader S;
        S.MatrlParams = C.MatrlParams;
        S.EmisT = {0.25f, 0.5f, 0.75f, 1};
        B().BindShader(S);
        const std::vector<std::string> Back = Matching(FakeGL::Take(), "Materialfv(0x405, 0x1600");
        if (C.Loaded)
            EXPECT_EQ(Back, (std::vector<std::string>{"Materialfv(0x405, 0x1600, [0.25 0.5 0.75 1])"})) << C.What;
        else
            EXPECT_TRUE(Back.empty()) << C.What << ": " << Back.size() << " loads";
    }
}

TEST_F(ProgramBind, OcclusionAndEmissionPerObject) {
    TAOMapView AO;
    AO.Mode = 1;
    AO.TexGen = {{{0.01f, 0, 0, 0.5f}, {0, 0, 0.01f, 0.5f}, {0, 0.02f, 0, 0}}};
    B().BindAOMap(&AO);
    EXPECT_EQ(B().GEnvState & CE_AOMask, CE_AOMap);
    B().BindSector(nullptr, {0, 0, 0});
    TShader S = LitShader(MP_Emission);
    S.EmisT = {0.5f, 0.5f, 0.5f, 1};
    auto Part = std::make_shared<TSubObject>();
    Part->SOFlags = 0x10;
    Part->EmisScale = 0.5f;
    G.SubObj.push_back(Part);
    G.ObjFlag |= 0x1000;
    G.CBExt = {600, 1, 1};
    G.GLMat[3] = {100, 0, 0, 1};
    B().BindShader(S);
    FakeGL::Take();
    B().BindObject(G, 0);
    auto Log = FakeGL::Take();
    auto Has = [&](const std::string& Line) { return std::find(Log.begin(), Log.end(), Line) != Log.end(); };
    EXPECT_EQ(B().CEnvState & CE_AOMask, CE_AOMap);
    EXPECT_TRUE(Has("Env(FP, 6, [0 0 0 0.5])")) << "a large object: exponent 0.5";
    EXPECT_TRUE(Has("Env(VP, 10, [0.01 0 0 1.5])")) << "the texture generation in the object's space";
    EXPECT_TRUE(Has("Materialfv(0x408, 0x1600, [0.25 0.25 0.25 1])")) << "the part's emission scale";
    // An instanced object glows by its own scale; an unlit shader loads it as the colour.
    G.NodeFlag |= NF_Instanced;
    G.EmisScale = 2;
    S.MatrlParams = MP_Emission;
    B().BindShader(S);
    FakeGL::Take();
    B().BindObject(G, 0);
    Log = FakeGL::Take();
    EXPECT_TRUE(Has("Color4fv([1 1 1 1])"));
    // Objects that do not receive occlusion, or shaders without ambient, clear it.
    G.ObjFlag &= ~0x1000u;
    B().BindObject(G, 0);
    EXPECT_EQ(B().CEnvState & CE_AOMask, 0u);
    B().BindAOMap(nullptr);
    EXPECT_EQ(B().GEnvState & CE_AOMask, 0u);
}

TEST_F(ProgramBind, BindingTheSameShaderAndObjectAgainCostsNoGLCall) {
    TLightAlias* Sun = AddLight(0);
    TLightAlias* Lamp = AddLight(Point, {3, 4, 5});
    SetList(G, {{Sun, 0.9f}, {Lamp, 0.8f}});
    B().GEnvState = CE_FogPlane;
    B().SetFogParam(10, 100);
    B().SetShadowFilter(3, 1.0f);
    B().BindSector(nullptr, {0, 5, 10});
    TShader S = LitShader(MP_Specular | MP_Fresnel | MP_Reflection);
    S.SpecT = {1, 1, 1, 1};
    S.RflAmt = FloatToSmallFloat(50);
    S.ShadeParams = 0x2000000;
    for (int32_t Round = 0; Round < 2; ++Round) {
        FakeGL::Take();
        B().BindShader(S);
        B().BindObject(G, 0);
        const auto Log = FakeGL::Take();
        if (Round == 0) {
            EXPECT_FALSE(Matching(Log, "Env(FP, 22,").empty()) << "the sample pattern";
            EXPECT_FALSE(Matching(Log, "Lightfv").empty());
        } else {
            EXPECT_TRUE(Log.empty()) << Log.size() << " calls, the first " << Log[0];
        }
    }
}

TEST_F(ProgramBind, ShadowSampleCountsFollowTheQualityTables) {
    const struct {
        int32_t Quality, Q, Samples;
    } Cases[] = {
        {1, 3, 1}, {2, 0, 1}, {2, 1, 2}, {2, 3, 4}, {3, 0, 2}, {3, 3, 8}, {5, 3, 15}, {6, 0, 8},
        // Outside the table's rows: the nearest row.
        {9, 3, 15}, {0, 2, 1}, {-4, 3, 1},
    };
    for (const auto& C : Cases) {
        B().SetShadowFilter(1, 1.0f);
        B().ShadowQuality = C.Quality;
        B().SetShadowSamples(C.Q);
        EXPECT_EQ(int32_t((B().ShdState & SS_ShadowSamples) >> 24) + 1, C.Samples) << C.Quality << "/" << C.Q;
        EXPECT_EQ(B().SdwSmps, C.Samples);
    }
    // One sample reads the centre; the pattern is scaled by the softening (1.25 x the setting).
    B().SetShadowFilter(1, 2.0f);
    B().SetShadowSamples(0);
    EXPECT_EQ(B().EnvFP(22), (TA4f{0, 0, 0, 1}));
    // Another sample quality with the same count uploads nothing.
    B().ForgetEnvCache();
    FakeGL::Take();
    B().SetShadowFilter(2, 1.0f);
    B().SetShadowSamples(2);
    EXPECT_EQ(Matching(FakeGL::Take(), "Env").size(), 4u);
    B().SetShadowSamples(3);
    EXPECT_TRUE(FakeGL::Take().empty());
    // Every set's points lie in the unit ball, not all on one spot.
    for (const TSampleSet& Set : ShadowSampleSets) {
        float Spread = 0;
        for (int32_t K = 0; K < Set.Samples; ++K) {
            const TA3f& P = ShadowSamplePoints()[size_t(Set.First + K)];
            const float R = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
            EXPECT_LE(R, 1.0001f);
            Spread = std::max(Spread, R);
        }
        if (Set.Samples > 1) {
            EXPECT_GT(Spread, 0.5f) << Set.Samples;
        }
    }
    // Supersampled: each pass reads its own points, with the mode's count.
    B().SetShadowFilter(6, 1.0f);
    B().MSRenderMode = 2;
    std::vector<std::string> Passes;
    for (int32_t Pass = 0; Pass < 3; ++Pass) {
        B().MSPass = Pass;
        B().SetShadowSamples(3);
        EXPECT_EQ(B().SdwSmps, 4);
        Passes.push_back(Matching(FakeGL::Take(), "Env(FP, 22,").at(0));
    }
    EXPECT_NE(Passes[0], Passes[1]);
    EXPECT_NE(Passes[1], Passes[2]);
}

TEST_F(ProgramBind, ProgramSetsAreSharedByWordsAndFreedSlotsAreReused) {
    const TShaderWords A{MP_Ambient | MP_Diffuse, 0}, C{MP_Ambient, 0x1000};
    EXPECT_EQ(Manager.GetProgramSet(A), 0);
    EXPECT_EQ(Manager.GetProgramSet(C), 1);
    EXPECT_EQ(Manager.GetProgramSet(A), 0);
    EXPECT_EQ(Manager.ProgramSet[0].RefCount, 2);
    Manager.DereferenceProgramSet(0);
    EXPECT_TRUE(Manager.ProgramSet[0].Used);
    Manager.DereferenceProgramSet(0);
    EXPECT_FALSE(Manager.ProgramSet[0].Used);
    Manager.DereferenceProgramSet(0);   // already free: nothing
    Manager.DereferenceProgramSet(7);
    EXPECT_EQ(Manager.GetProgramSet({MP_Emission, 0}), 0) << "the freed slot";
    EXPECT_EQ(Manager.ProgramSets(), 2);
    // Words that are both zero still make a set of their own.
    EXPECT_EQ(Manager.GetProgramSet({0, 0}), 2);
    EXPECT_EQ(Manager.GetProgramSet({0, 0}), 2);
}

TEST_F(ProgramBind, PermutationsAreGeneratedOnceAndSharedByEveryShaderOfTheSet) {
    ShaderManagerState().CurShaderManager = &Manager;
    TLightAlias* Sun = AddLight(0);
    TLightAlias* Sun2 = AddLight(0);
    TLightAlias* Lamp = AddLight(Point);
    SetList(G, {{Sun, 0.9f}});
    B().BindSector(nullptr, {0, 5, 10});
    // Two materials with the same words and other colours.
    TShader S1 = LitShader(), S2 = LitShader();
    S2.DiffT = {0.1f, 0.2f, 0.3f, 1};
    S1.ProgIndx = uint16_t(Manager.GetProgramSet(TShaderWords::Of(S1)) + 1);
    S2.ProgIndx = uint16_t(Manager.GetProgramSet(TShaderWords::Of(S2)) + 1);
    ASSERT_EQ(S1.ProgIndx, S2.ProgIndx);
    auto Draw = [&](TShader& S, TGeometry& Geo) {
        EXPECT_EQ(ShaderManagerSetup(S), 3u);
        ShaderManagerRender(&Geo, 0);
        return std::pair{BoundVertexProgram(), BoundFragmentProgram()};
    };
    const auto First = Draw(S1, G);
    EXPECT_EQ(Manager.Generated(), 1);
    EXPECT_NE(First.first, 0u);
    EXPECT_NE(First.second, 0u);
    EXPECT_EQ(Draw(S2, G), First);
    EXPECT_EQ(Draw(S1, G), First);
    EXPECT_EQ(Manager.Generated(), 1);
    // A second sun adds no bit to the environment word but another pass of the light loop: a
    // permutation of its own.
    SetList(G, {{Sun, 0.9f}, {Sun2, 0.8f}});
    const auto TwoSuns = Draw(S2, G);
    EXPECT_EQ(Manager.Generated(), 2);
    EXPECT_NE(TwoSuns, First);
    SetList(G, {{Sun, 0.9f}, {Lamp, 0.8f}});
    Draw(S1, G);
    EXPECT_EQ(Manager.Generated(), 3);
    SetList(G, {{Sun, 0.9f}});
    EXPECT_EQ(Draw(S2, G), First);
    EXPECT_EQ(Manager.Generated(), 3);
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
    // Freeing the set deletes its programs.
    Manager.DereferenceProgramSet(S1.ProgIndx - 1);
    EXPECT_EQ(Manager.ProgramSet[0].RefCount, 1);
    Manager.DereferenceProgramSet(S2.ProgIndx - 1);
    EXPECT_EQ(Matching(FakeGL::Log, "DeletePrograms").size(), 6u);
}

}  // namespace
