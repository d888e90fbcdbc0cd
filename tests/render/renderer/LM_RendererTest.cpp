// The renderer's shader lists without a context: the list a new shader goes to by blend mode and
// covered flag, the material parameters revised by quality and modes, the ordering of the lists
// after a build, removal by material, the AO ambient overrides, and the scene's renderer factory.
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"

#include "core/data/LM_Inifile.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"

#include <gtest/gtest.h>

#include "support/LM_CatchSink.h"

#include <string>
#include <vector>

namespace {

class Renderer : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseSceneNodes();
    }
    void TearDown() override {
        FinaliseSceneNodes();
        TCatchSinkTest::TearDown();
    }
    // Sizes of the six lists.
    static std::vector<int32_t> Sizes(const TRenderer& R) {
        std::vector<int32_t> S;
        for (const TShaderList& L : R.ShaderSet.List) S.push_back(L.Shdrs() + 1);
        return S;
    }
};

struct TListCase {
    uint32_t BlendMode;
    bool Covered;
    int32_t Want;   // -1: no shader
};

TEST_F(Renderer, TheFactoryPutsANewShaderInTheListOfItsBlendModeAndCoveredFlag) {
    const TListCase Cases[] = {
        {0, false, SL_OpqBas},       {0, true, SL_OpqAdd},
        {1, false, SL_BlnBas},       {2, false, SL_BlnBas},      {3, false, SL_BlnBas},    {4, false, SL_BlnBas},
        {1, true, SL_BlnAdd},        {4, true, SL_BlnAdd},
        {5, false, -1},              {15, true, -1},             {0x105, false, -1},
        {0x8000, false, SL_OpqCov},  {0x8000, true, SL_OpqAdd},  {0x8003, false, SL_OpqCov},
        {0x10000, false, SL_OpqAdd}, {0x10002, true, SL_OpqAdd}, {0x18005, false, SL_OpqAdd},
    };
    for (const TListCase& C : Cases) {
        SCOPED_TRACE("blend mode " + std::to_string(C.BlendMode) + (C.Covered ? ", covered" : ""));
        TRenderer R;
        TManagedMaterial M;
        M.CvrdTerms = C.Covered ? 1 : 0;
        R.ShdrFactory->Material = &M;
        R.ShdrFactory->MatHandle = 42;
        TShader* S = reinterpret_cast<TShader*>(1);
        const bool Made = R.ShdrFactory->NewShader(MP_Diffuse, C.BlendMode, S);
        std::vector<int32_t> Want(SL_Count, 0);
        if (C.Want >= 0) Want[size_t(C.Want)] = 1;
        EXPECT_EQ(Sizes(R), Want);
        EXPECT_EQ(Made, C.Want >= 0);
        if (C.Want < 0) {
            EXPECT_EQ(S, nullptr);
            continue;
        }
        ASSERT_EQ(S, &R.ShaderSet[C.Want].Shdr[0]);
        EXPECT_EQ(S->hMat, 42);
        EXPECT_EQ(S->ProgIndx, 0);
        EXPECT_EQ(S->BlendFunc, BF_Off) << "a zeroed record";
        EXPECT_EQ(S->MatrlParams, 0u);
    }
}

// The build path: materials handed in by the scene compile through the renderer's factory (no
// shader plug-in here, so each gets the fallback shader) and a blend mode of 5 or more gets none.
TEST_F(Renderer, BuildingNewMaterialsFillsTheListsAndSkipsWhatCannotBeBuilt) {
    TRenderer R;
    TManagedMaterial Opaque, Blended, Odd;
    Opaque.Handle = 3;
    Blended.Handle = 4;
    Blended.BlendMode = 2;
    Odd.Handle = 5;
    Odd.BlendMode = 7;
    for (TManagedMaterial* M : {&Opaque, &Blended, &Odd}) M->MatParams = MP_Emission;
    TMaterial* const New[] = {&Opaque, nullptr, &Blended, &Odd};
    R.BuildNewShaders2(New);
    EXPECT_EQ(Sizes(R), (std::vector<int32_t>{1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(R.ShaderSet[SL_OpqBas].Shdr[0].hMat, 3);
    EXPECT_EQ(R.ShaderSet[SL_BlnBas].Shdr[0].hMat, 4);
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Caption, "Error");
    EXPECT_EQ(Caught[0].Text, "Attempt to compile a removed material");
    EXPECT_EQ(R.ShdrFactory->Material, nullptr) << "the factory keeps no material after the build";
}

struct TReviseCase {
    bool AmbOcc, GI;
    int32_t Quality;
    uint32_t In, Want;
};

TEST_F(Renderer, MaterialParametersAreRevisedByTheAOModeTheShadingQualityAndTheGIMode) {
    const uint32_t All = 0xFFFFFFFF;
    const TReviseCase Cases[] = {
        // AO mode keeps bits 0, 4-7, 10-15, 21, 22 and 28-31 whatever the quality.
        {true, false, 4, All, 0xF060FCF1},
        {true, true, 1, All, 0xF060FCF1},
        {false, false, 4, All, All},
        {false, false, 5, All, All},
        {false, false, 3, All, All & ~0x00800000u},
        {false, false, 2, All, All & ~0x00A00000u},
        {false, true, 4, All, All & ~0x6u},
        {false, true, 2, 0x00A00007, 0x1},
    };
    for (const TReviseCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.AmbOcc) + " " + std::to_string(C.GI) + " " + std::to_string(C.Quality));
        TRenderer R;
        R.AmbOccMode = C.AmbOcc;
        R.GIMode = C.GI;
        R.ShadeQuality = C.Quality;
        EXPECT_EQ(R.ShdrFactory->ReviseMatParams(C.In), C.Want);
    }
}

// Shaders named by their hMat; the cases give (program index, and for blended lists key and alpha).
TShaderList ListOf(const std::vector<std::array<float, 3>>& Items) {
    TShaderList L;
    int32_t N = 0;
    for (const auto& [Prog, Key, Alpha] : Items) {
        TShader S;
        S.hMat = N++;
        S.ProgIndx = uint16_t(Prog);
        S.BlendFunc = uint16_t(0x100 | (uint32_t(Key) << 4));
        S.DiffT = {1, 1, 1, Alpha};
        L.Shdr.push_back(S);
    }
    return L;
}
std::vector<int32_t> Order(const TShaderList& L) {
    std::vector<int32_t> O;
    for (const TShader& S : L.Shdr) O.push_back(S.hMat);
    return O;
}

TEST_F(Renderer, OpaqueBaseShadersAreGroupedByProgramSet) {
    const std::pair<std::vector<std::array<float, 3>>, std::vector<int32_t>> Cases[] = {
        {{}, {}},
        {{{7, 0, 1}}, {0}},
        {{{1, 0, 1}, {1, 0, 1}, {1, 0, 1}}, {0, 1, 2}},
        // After a set runs out, the last shader not yet taken comes next.
        {{{1, 0, 1}, {2, 0, 1}, {1, 0, 1}, {3, 0, 1}, {2, 0, 1}}, {0, 2, 4, 1, 3}},
        {{{2, 0, 1}, {1, 0, 1}, {2, 0, 1}, {1, 0, 1}, {3, 0, 1}, {1, 0, 1}}, {0, 2, 5, 1, 3, 4}},
    };
    for (const auto& [Items, Want] : Cases) {
        TShaderList L = ListOf(Items);
        GroupByProgram(L);
        EXPECT_EQ(Order(L), Want);
    }
}

TEST_F(Renderer, BlendedShadersAreOrderedByKeyThenTheMoreOpaqueFirstThenListOrder) {
    const std::pair<std::vector<std::array<float, 3>>, std::vector<int32_t>> Cases[] = {
        {{{0, 3, 0.5f}, {0, 1, 0.5f}, {0, 2, 0.5f}}, {1, 2, 0}},
        {{{0, 1, 0.2f}, {0, 1, 0.9f}, {0, 1, 0.5f}}, {1, 2, 0}},
        {{{0, 1, 0.5f}, {0, 1, 0.5f}, {0, 0, 0.1f}, {0, 1, 0.5f}}, {2, 0, 1, 3}},
        {{{0, 15, 1.0f}, {0, 0, 0.0f}}, {1, 0}},
    };
    for (const auto& [Items, Want] : Cases) {
        TShaderList L = ListOf(Items);
        SortBlended(L);
        EXPECT_EQ(Order(L), Want);
    }
    // Through the renderer: a build orders both lists, the others keep their filling order.
    TRenderer R;
    R.ShaderSet[SL_BlnBas] = ListOf({{0, 2, 1}, {0, 1, 1}});
    R.ShaderSet[SL_OpqBas] = ListOf({{1, 0, 1}, {2, 0, 1}, {1, 0, 1}});
    R.ShaderSet[SL_OpqAdd] = ListOf({{2, 0, 1}, {1, 0, 1}, {2, 0, 1}});
    R.BuildNewShaders2({});
    EXPECT_EQ(Order(R.ShaderSet[SL_BlnBas]), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(Order(R.ShaderSet[SL_OpqBas]), (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(Order(R.ShaderSet[SL_OpqAdd]), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(Renderer, RemovingAMaterialMovesEachListsLastShaderIntoTheGapAndReleasesItsPrograms) {
    TRenderer R;
    const int32_t Set = R.ProgManager->GetProgramSet({MP_Diffuse, 0});
    R.ProgManager->GetProgramSet({MP_Diffuse, 0});
    // hMat 0..4; shaders 1 and 3 are of material 1 and 3; shader 1 holds a program set.
    R.ShaderSet[SL_OpqBas] = ListOf({{0, 0, 1}, {float(Set + 1), 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    R.ShaderSet[SL_BlnAdd] = ListOf({{0, 0, 1}, {0, 0, 1}});
    TManagedMaterial One, Three;
    One.Handle = 1;
    Three.Handle = 3;
    TMaterial* const Gone[] = {&One, &Three};
    R.RemoveMaterials(Gone);
    // 4 takes 1's place; 3 is then the last and simply goes.
    EXPECT_EQ(Order(R.ShaderSet[SL_OpqBas]), (std::vector<int32_t>{0, 4, 2}));
    EXPECT_EQ(Order(R.ShaderSet[SL_BlnAdd]), (std::vector<int32_t>{0}));
    EXPECT_EQ(R.ProgManager->ProgramSet[size_t(Set)].RefCount, 1);
    // The moved shader is examined in its new place: two neighbours of one material both go.
    // Materials 1, 1, 2, 1: the last 1 moves to the front and goes too, then 2 moves up.
    R.ShaderSet[SL_OpqCov] = ListOf({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    for (const size_t I : {size_t(0), size_t(1), size_t(3)}) R.ShaderSet[SL_OpqCov].Shdr[I].hMat = 1;
    R.RemoveMaterials(Gone);
    EXPECT_EQ(Order(R.ShaderSet[SL_OpqCov]), (std::vector<int32_t>{2}));
}

TEST_F(Renderer, TheAOModeGivesTheDrawnListsFlatAmbientColours) {
    TRenderer R;
    for (const int32_t L : {int32_t(SL_OpqBas), int32_t(SL_OpqCov), int32_t(SL_BlnBas), int32_t(SL_OpqAdd)}) {
        R.ShaderSet[L] = ListOf({{0, 0, 0.25f}});
        R.ShaderSet[L].Shdr[0].DiffT = {0.1f, 0.2f, 0.3f, 0.25f};
    }
    R.SetAOShaderAmbient();
    EXPECT_EQ(R.ShaderSet[SL_OpqBas].Shdr[0].DiffT, (TA4f{0.75f, 0.75f, 0.75f, 1.0f}));
    EXPECT_EQ(R.ShaderSet[SL_OpqCov].Shdr[0].DiffT, (TA4f{0.5f, 0.5f, 0.5f, 0.25f}));
    EXPECT_EQ(R.ShaderSet[SL_BlnBas].Shdr[0].DiffT, (TA4f{0.5f, 0.5f, 0.5f, 0.25f}));
    EXPECT_EQ(R.ShaderSet[SL_OpqAdd].Shdr[0].DiffT, (TA4f{0.1f, 0.2f, 0.3f, 0.25f}));
    for (const int32_t L : {int32_t(SL_OpqBas), int32_t(SL_OpqCov), int32_t(SL_BlnBas)})
        EXPECT_EQ(R.ShaderSet[L].Shdr[0].AmbnA, 1.0f);
}

TEST_F(Renderer, ARendererTakesItsQualityFromTheSettingsAndEveryRenderedSceneGetsOne) {
    IniState().ShadingQuality = 5;
    IniState().ShadowQuality = 2;
    {
        TRenderer R;
        EXPECT_EQ(R.ShadeQuality, 5);
        EXPECT_EQ(R.ShadowQual, 2);
        EXPECT_EQ(R.ProgManager->ShadeQlt, 5u);
        EXPECT_EQ(R.ClearBits, 0x4100u);
        EXPECT_TRUE(R.AOUpdate);
    }
    IniState().ShadingQuality = 4;
    IniState().ShadowQuality = 4;
    InitialiseRenderer();
    {
        TScene Rendered(true), Plain(false);
        ASSERT_EQ(Rendered.Renderer.size(), 1u);
        EXPECT_NE(dynamic_cast<TRenderer*>(Rendered.Renderer[0].get()), nullptr);
        EXPECT_TRUE(Plain.Renderer.empty());
    }
    FinaliseRenderer();
    TScene After(true);
    EXPECT_TRUE(After.Renderer.empty());
    EXPECT_EQ(RendererFactory, nullptr);
}

}  // namespace
