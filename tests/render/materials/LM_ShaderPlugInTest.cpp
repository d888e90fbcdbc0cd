// The shader plug-in between the materials and the shader manager: registered once when the context
// has both program extensions, reading the normal maps while a material compiles, and turning the
// sample data's materials (written by mkdata, tiny variant) through a renderer's factory into
// generated-program shaders whose program sets are shared by materials with equal words.
#include "render/materials/LM_ShaderManager.h"

#include "core/data/LM_DataManager.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_GLContext.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"
#include "render/materials/LM_Materials.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "tools/LMT_ProjectTools.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "support/LM_CatchSink.h"
#include "support/LM_SampleMaterials.h"
#include "support/LM_TempDir.h"

namespace {

// A renderer's factory: every shader it is asked for, kept in order.
class TKeepingFactory : public TShaderFactory {
public:
    bool NewShader(uint32_t Terms, uint32_t BlendMode, TShader*& Shader) override {
        Made.push_back(std::make_unique<TShader>());
        Asked.push_back(Terms);
        Shader = Made.back().get();
        return true;
    }
    std::vector<std::unique_ptr<TShader>> Made;
    std::vector<uint32_t> Asked;
};

class ShaderPlugInTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseImages();
        InitialisePixelFormats();
        InitialiseTextures();
        ASSERT_NO_FATAL_FAILURE(OpenSampleMaterials(Temp));
        ClearMaterialPlugIns();
        ShaderManagerState().CurShaderManager = &Programs;
        ClearCaught();
    }
    void TearDown() override {
        ShaderManagerState().CurShaderManager = nullptr;
        ClearMaterialPlugIns();
        ResetGLContextState();
        ProjectManager.reset();
        TextureLibraries.clear();
        FinaliseTextures();
        TCatchSinkTest::TearDown();
    }
    void RegisterWithPrograms() {
        GLContextState().GLCaps.HasVertexProgram = GLContextState().GLCaps.HasFragmentProgram = true;
        ASSERT_TRUE(RegisterShaderPlugIn());
    }
    TTempDir Temp{"lm_shader_plugin"};
    TShaderManager Programs;
};

TEST_F(ShaderPlugInTest, RegisteredOnceAndOnlyWithBothProgramExtensions) {
    const struct {
        bool Vertex, Fragment;
    } Without[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& C : Without) {
        GLContextState().GLCaps.HasVertexProgram = C.Vertex;
        GLContextState().GLCaps.HasFragmentProgram = C.Fragment;
        EXPECT_FALSE(RegisterShaderPlugIn());
        EXPECT_TRUE(MaterialPlugIns().empty());
    }
    RegisterWithPrograms();
    EXPECT_FALSE(RegisterShaderPlugIn()) << "a second context adds no second plug-in";
    ASSERT_EQ(MaterialPlugIns().size(), 1u);
    EXPECT_EQ(MaterialPlugIns()[0].PlugInID, ShaderPlugInID);
    EXPECT_EQ(MaterialPlugIns()[0].PlugFlag, 0u);

    // The context-ready entry registers after the entries before it in the list have run.
    ClearMaterialPlugIns();
    static int EarlierReady = 0;
    static size_t PlugInsSeenEarlier = 99;
    EarlierReady = 0;
    constexpr TProcedure Earlier = [] {
        ++EarlierReady;
        PlugInsSeenEarlier = MaterialPlugIns().size();
    };
    OnContextReady.Add(Earlier, HookOrder::ReadyShadePrgBuilder);
    InstallShaderManagerHooks();
    OnContextReady.Execute();
    OnContextReady.Remove(Earlier);
    EXPECT_EQ(EarlierReady, 1);
    EXPECT_EQ(PlugInsSeenEarlier, 0u) << "the earlier entry ran before the registration";
    EXPECT_EQ(MaterialPlugIns().size(), 1u);
    EXPECT_EQ(ShaderManagerState().SpatterTexture, LoadSpatterTexture);
    FinaliseShaderManager();
    EXPECT_EQ(ShaderManagerState().SpatterTexture, nullptr);
}

// Every sample material through the renderer's factory: one generated-program shader each, its maps
// on the units the generator reads them from, and one program set per distinct pair of words.
TEST_F(ShaderPlugInTest, SampleMaterialsBecomeGeneratedProgramShadersSharingSetsByWords) {
    RegisterWithPrograms();
    Programs.ShadeQlt = 3;
    TMaterialManager3 Mgr;
    const char* const Names[] = {"black",     "uwa_wall01", "+uwa_floor01", "uwa_ceil01", "skin_human", "cloth01",
                                 "leather01", "metal01",    "wood01",       "torch01",    "sand01"};
    std::map<uint64_t, int32_t> ByWords;
    for (const char* Name : Names) {
        TManagedMaterial* M = Mgr.GetMaterial(StrToCStr(Name));
        ASSERT_NE(M, nullptr);
        ASSERT_EQ(CStrToPChar(M->Name), Name);
        TKeepingFactory F;
        M->CompileShadersn(F);
        ASSERT_EQ(F.Made.size(), 1u) << Name << ": the plug-in's shader, no fallback";
        const TShader& S = *F.Made[0];
        EXPECT_EQ(M->CvrdTerms, 0xFFFFFFFFu) << Name << ": every term covered";
        EXPECT_EQ(M->ShaderBuildParams2 & 0xF, 0u) << Name;
        EXPECT_EQ(S.SetupProc, ShaderManagerSetup) << Name;
        EXPECT_EQ(S.RenderProc, ShaderManagerRender) << Name;
        ASSERT_GT(S.ProgIndx, 0) << Name;
        const TShadeProgramSet& Set = Programs.ProgramSet[size_t(S.ProgIndx - 1)];
        EXPECT_EQ(Set.Words.MatrlParams, S.MatrlParams) << Name;
        EXPECT_EQ(Set.Words.ShadeParams, S.ShadeParams & ~uint32_t(SHP_SampleQuality)) << Name;
        EXPECT_EQ(S.MatrlParams & 7, 7u) << Name << ": ambient, diffuse and specular";
        EXPECT_EQ(S.DiffT[3], M->Opacity);
        EXPECT_EQ(S.Shine, M->Glossiness);
        // The diffuse map on unit 0. A normal map read from the record is only drawn when the
        // stored words ask for one, which the sample records do not.
        if (M->DifMap.Tex) {
            EXPECT_EQ(S.Tex0, M->DifMap.Tex) << Name;
            EXPECT_TRUE(S.MatrlParams & MP_DiffuseMap) << Name;
        }
        EXPECT_FALSE(S.MatrlParams & MP_NormalMap) << Name;
        if (M->MatParams & MP_Emission) {
            EXPECT_TRUE(S.MatrlParams & MP_Emission) << Name;
            EXPECT_EQ(S.EmisT, M->Emission) << Name;
        }
        ++ByWords[TShaderWords{S.MatrlParams, S.ShadeParams & ~uint32_t(SHP_SampleQuality)}.Key()];
    }
    EXPECT_EQ(Programs.ProgramSets(), int32_t(ByWords.size()));
    for (const auto& [Key, Shaders] : ByWords) {
        int32_t Refs = -1;
        for (const TShadeProgramSet& Set : Programs.ProgramSet)
            if (Set.Used && Set.Words.Key() == Key) Refs = Set.RefCount;
        EXPECT_EQ(Refs, Shaders) << "one reference per shader of the set";
    }
    // The eight diffuse-mapped materials without emission share one set, the two without maps
    // another, and the glowing torch has its own.
    EXPECT_EQ(ByWords.size(), 3u);
    int32_t Largest = 0;
    for (const auto& [Key, Shaders] : ByWords) Largest = std::max(Largest, Shaders);
    EXPECT_EQ(Largest, 8);

    // With the normal-map word the map the plug-in read while the wall and the ceiling compiled
    // goes after the diffuse map, with normals and tangents (a three-channel map); the two share
    // a new set.
    uint16_t Sets[2] = {};
    for (int32_t I = 0; I < 2; ++I) {
        TManagedMaterial* M = Mgr.GetMaterial(StrToCStr(I == 0 ? "uwa_wall01" : "uwa_ceil01"));
        ASSERT_NE(M->NrmMap.Tex, nullptr) << "the plug-in's CompileMaterial read the normal map";
        M->MatParams |= MP_NormalMap;
        TKeepingFactory F;
        M->CompileShadersn(F);
        ASSERT_EQ(F.Made.size(), 1u);
        const TShader& S = *F.Made[0];
        EXPECT_EQ(S.Tex0, M->DifMap.Tex);
        EXPECT_EQ(S.Tex1, M->NrmMap.Tex);
        EXPECT_TRUE(S.MatrlParams & MP_NormalMap);
        EXPECT_EQ(S.ShdrVBFrmt & 0x11A, 0x11A);
        Sets[I] = S.ProgIndx;
    }
    EXPECT_EQ(Sets[0], Sets[1]);
    EXPECT_EQ(Programs.ProgramSets(), 4);
    EXPECT_TRUE(Caught.empty()) << CaughtEntries()[0];
}

// Without a shader manager, or without terms, the plug-in makes nothing and the material falls back
// to the factory's emission shader; the darkening material gets a shader without programs.
TEST_F(ShaderPlugInTest, NoManagerNoTermsAndTheDarkeningMaterial) {
    RegisterWithPrograms();
    TMaterialManager3 Mgr;
    TManagedMaterial* Cloth = Mgr.GetMaterial(StrToCStr("cloth01"));
    ShaderManagerState().CurShaderManager = nullptr;
    TKeepingFactory Fallback;
    Cloth->CompileShadersn(Fallback);
    ASSERT_EQ(Fallback.Made.size(), 1u);
    EXPECT_EQ(Fallback.Made[0]->ProgIndx, 0);
    EXPECT_EQ(Fallback.Made[0]->BlendFunc, BF_Off);
    EXPECT_EQ(Programs.ProgramSets(), 0);

    ShaderManagerState().CurShaderManager = &Programs;
    TManagedMaterial* Dark = Mgr.GetMaterial(StrToCStr("black"));
    Dark->MatType = SpecialDarkening;
    TKeepingFactory F;
    Dark->CompileShadersn(F);
    ASSERT_GE(F.Made.size(), 1u);
    EXPECT_EQ(F.Made[0]->ProgIndx, 0) << "drawn without programs";
    EXPECT_EQ(F.Made[0]->BlendFunc, 3);
    EXPECT_EQ(F.Made[0]->SetupProc, nullptr);
}

}  // namespace
