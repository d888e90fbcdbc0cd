// The shader plug-in's compiler: which materials get a shader, the words it writes (alpha modes,
// sub-surface, specular, normal-map formats, displacement refinements, dirt), the texture slots in
// the generator's unit order, and which shaders share a program set.
#include "render/materials/LM_ShaderManager.h"
#include "render/binder/LM_ShaderPrograms2.h"

#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_Textures.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

class ShaderCompile : public ::testing::Test {
protected:
    TShader* Compile(TShaderMaterial& M) {
        return CompileShaders(M, [&](uint32_t Terms, uint32_t) {
            Asked.push_back(Terms);
            return &Made.emplace_back();
        }, Manager);
    }
    static TShaderMaterial Lit(uint32_t Words) {
        TShaderMaterial M;
        M.Diffuse = {0.5f, 0.4f, 0.3f, 1};
        M.Specular = {0.2f, 0.2f, 0.2f, 1};
        M.Ambient = 0.8f;
        M.Opacity = 1;
        M.Glossiness = 32;
        M.MatParams = M.ShaderBuildParams2 = Words;
        return M;
    }
    static void SetFormat(TTexture& T, uint32_t Format, int32_t W = 256, int32_t H = 256) {
        T.Image.PixelFormat = Format;
        T.Image.Size[0] = W;
        T.Image.Size[1] = H;
    }

    TShaderManager Manager;
    std::deque<TShader> Made;
    std::vector<uint32_t> Asked;
};

TEST_F(ShaderCompile, OnlyMaterialsWithTermsGetAShaderAndTheTermsAreTakenAsCovered) {
    TShaderMaterial None = Lit(MP_DiffuseMap);
    EXPECT_EQ(Compile(None), nullptr);
    EXPECT_TRUE(Asked.empty()) << "no shader asked for";
    EXPECT_EQ(None.CvrdTerms, 0);
    TShaderMaterial M = Lit(MP_Ambient | MP_Diffuse | 0x10);
    TShader* S = Compile(M);
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->MatrlParams, MP_Ambient | MP_Diffuse | 0x10u);
    EXPECT_EQ(S->ShadeParams & 0xFFFFFF, SHP_AmbientNormal);
    EXPECT_EQ(S->ShadeParams >> 24, 2u) << "stored quality bits neither: sample quality 2";
    EXPECT_EQ(M.CvrdTerms, -1);
    EXPECT_EQ(M.ShaderBuildParams2, 0x10u);
    EXPECT_EQ(S->SetupProc, ShaderManagerSetup);
    EXPECT_EQ(S->RenderProc, ShaderManagerRender);
    EXPECT_EQ(S->ProgIndx, 1);
    EXPECT_EQ(S->ShdrVBFrmt, 0x1 | CA_Normals);
    // A darkening material is drawn without programs.
    TShaderMaterial D = Lit(MP_Ambient);
    D.MatType = SpecialDarkening;
    TShader* Dark = Compile(D);
    ASSERT_NE(Dark, nullptr);
    EXPECT_EQ(Dark->SetupProc, nullptr);
    EXPECT_EQ(Dark->BlendFunc, 3);
    EXPECT_EQ(Dark->ProgIndx, 0);
}

TEST_F(ShaderCompile, AlphaModesComeFromTheBlendWord) {
    const struct {
        uint32_t Blend, Mode;
    } Cases[] = {
        {0x0100, 0}, {0x0203, 0x3000}, {0x0103, 0x1000}, {0x0201, 0x3000}, {0x0101, 0x2000},
        {0x0004, 0x5000}, {0x4100, 0x8000},
    };
    for (const auto& C : Cases) {
        TShaderMaterial M = Lit(MP_Ambient | MP_Diffuse);
        M.BlendMode = C.Blend;
        M.Opacity = 0.5f;
        M.TrnFallOff = 0.3f;
        TShader* S = Compile(M);
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(S->ShadeParams & (SHP_AlphaMode | SHP_AlphaTest), C.Mode) << std::hex << C.Blend;
        // Fading with the view angle needs an alpha mode.
        EXPECT_EQ((S->MatrlParams & MP_TransFallOff) != 0, (C.Mode & SHP_AlphaMode) != 0) << std::hex << C.Blend;
        // A source factor of one premultiplies the diffuse by the opacity.
        EXPECT_FLOAT_EQ(S->DiffT[0], ((C.Blend >> 8) & 0xF) == 1 ? 0.25f : 0.5f) << std::hex << C.Blend;
        EXPECT_FLOAT_EQ(S->DiffT[3], 0.5f);
    }
}

TEST_F(ShaderCompile, SlotsFollowTheGeneratorsUnitOrder) {
    TTexture Dif, Spc, Nrm, Trn, Dsp, Drt;
    SetFormat(Nrm, 0x827BA408);
    SetFormat(Dsp, 0x01114200, 512, 128);
    TShaderMaterial M = Lit(MP_Ambient | MP_Diffuse | MP_Specular | MP_DiffuseMap | MP_SpecularMap | MP_NormalMap |
                            MP_TransmissionMap | MP_DisplacementMap | MP_DirtMap);
    M.DifTex = &Dif;
    M.SpcTex = &Spc;
    M.NrmTex = &Nrm;
    M.TrnTex = &Trn;
    M.DspTex = &Dsp;
    M.DrtTex = &Drt;
    M.DspAmnt = 0.5f;
    M.MatParamsEx = 0x2000;
    Manager.ShadeQlt = 4;
    TShader* S = Compile(M);
    ASSERT_NE(S, nullptr);
    // Diffuse, specular, normal, displacement: the transmission map takes no unit, and the dirt
    // map finds no slot left, so its bit stays clear rather than its lookup reading another map.
    EXPECT_EQ(S->Tex0, &Dif);
    EXPECT_EQ(S->Tex1, &Spc);
    EXPECT_EQ(S->Tex2, &Nrm);
    EXPECT_EQ(S->Tex3, &Dsp);
    EXPECT_EQ(S->MatrlParams & MP_AnyMap, MP_DiffuseMap | MP_SpecularMap | MP_NormalMap | MP_DisplacementMap);
    EXPECT_EQ(S->ShadeParams & SHP_NormalFormat, 0x20000u) << "two channels in alpha and green";
    EXPECT_EQ(S->ShadeParams & SHP_Refinements, 0x10000000u);
    EXPECT_EQ(S->ShadeParams & SHP_DirtMode, 0u);
    EXPECT_EQ(S->ShdrVBFrmt, 0x1 | 0x110 | 0x11A);
    // 2048 / 128 x 100 x 0.5, then scaled by height / width.
    EXPECT_EQ(S->DispAmnt[1], 800);
    EXPECT_EQ(S->DispAmnt[0], 200);
    // The program the generator makes for these words reads four maps and no more.
    TShadePrgBuilder B;
    TProgramSelect Sel;
    Sel.MatParam = S->MatrlParams;
    Sel.ShdParam = S->ShadeParams;
    Sel.ShdState = SS_ObjectSpace | SS_Tangents | SS_NormaliseView;
    Sel.Lights = 1;
    B.Select(Sel);
    B.EmitFragmentProgram();
    EXPECT_FALSE(B.Failed()) << B.FailReason();
    // With fewer maps the dirt map gets its slot and its mode.
    TShaderMaterial Dirty = Lit(MP_Ambient | MP_Diffuse | MP_DiffuseMap | MP_DirtMap | MP_TransmissionMap);
    Dirty.DifTex = &Dif;
    Dirty.TrnTex = &Trn;
    Dirty.DrtTex = &Drt;
    Dirty.MatParamsEx = 0x2000;
    TShader* D = Compile(Dirty);
    EXPECT_EQ(D->Tex1, &Drt);
    EXPECT_EQ(D->ShadeParams & SHP_DirtMode, 0x20u);
    EXPECT_EQ(D->MatrlParams & MP_TransmissionMap, 0u);
}

TEST_F(ShaderCompile, NormalMapFormatsBySourcePixelFormat) {
    const struct {
        uint32_t Pixel, Format;
    } Cases[] = {
        {0x01006208, 0x20000}, {0x827BA408, 0x20000}, {0x827BE608, 0x20000},
        {0x01008400, 0x30000}, {0x927B8400, 0x30000}, {0x01118800, 0x10000},
    };
    for (const auto& C : Cases) {
        TTexture Nrm;
        SetFormat(Nrm, C.Pixel);
        TShaderMaterial M = Lit(MP_Diffuse | MP_NormalMap);
        M.NrmTex = &Nrm;
        M.NrmFlags = 0x10;
        TShader* S = Compile(M);
        EXPECT_EQ(S->ShadeParams & SHP_NormalFormat, C.Format) << std::hex << C.Pixel;
        EXPECT_EQ(S->ShdrVBFrmt, 0x1 | 0x110) << "flag 0x10: no tangents";
    }
}

TEST_F(ShaderCompile, SetsAreSharedAcrossSampleQualitiesButNotAcrossWrappedDiffuse) {
    TShaderMaterial A = Lit(MP_Ambient | MP_Diffuse), B = Lit(MP_Ambient | MP_Diffuse | 0x10000),
                    W = Lit(MP_Ambient | MP_Diffuse | MP_WrapDiffuse);
    B.Diffuse = {0.9f, 0.9f, 0.9f, 1};
    TShader* SA = Compile(A);
    TShader* SB = Compile(B);
    TShader* SW = Compile(W);
    EXPECT_EQ(SA->ProgIndx, SB->ProgIndx);
    EXPECT_EQ(SA->ShadeParams >> 24, 2u);
    EXPECT_EQ(SB->ShadeParams >> 24, 1u);
    EXPECT_EQ(Manager.ProgramSet[size_t(SA->ProgIndx - 1)].RefCount, 2);
    // Wrapped diffuse lights back faces, a different fragment program: a set of its own.
    EXPECT_NE(SW->ProgIndx, SA->ProgIndx);
    EXPECT_TRUE(SW->MatrlParams & MP_WrapDiffuse);
}

TEST_F(ShaderCompile, SubSurfaceAtHigherQualitiesAndEmissionOtherwise) {
    TShaderMaterial M = Lit(MP_Ambient | MP_Diffuse | MP_Emission);
    M.Transmit = {0.5f, 0.25f, 0, 0};
    M.Emission = {0.1f, 0.2f, 0.3f, 0.4f};
    TShaderMaterial Copy = M;
    Manager.ShadeQlt = 2;
    TShader* Low = Compile(M);
    EXPECT_EQ(Low->MatrlParams & MP_SubSurface, 0u);
    EXPECT_TRUE(Low->MatrlParams & MP_Emission);
    EXPECT_EQ(Low->EmisT, M.Emission);
    Manager.ShadeQlt = 3;
    TShader* High = Compile(Copy);
    EXPECT_EQ(High->MatrlParams & MP_SubSurface, MP_SubSurface);
    EXPECT_FLOAT_EQ(High->DiffT[0], 0.25f);   // (1 - 0.5) x 0.5
    EXPECT_FLOAT_EQ(High->EmisT[1], 0.1f);    // 0.4 x 0.25
    EXPECT_FLOAT_EQ(High->EmisT[3], 0.8f);    // the ambient level
    // Emission alone takes the opacity as its alpha.
    TShaderMaterial E = Lit(MP_Emission);
    E.Emission = {1, 1, 1, 1};
    E.Opacity = 0.25f;
    EXPECT_FLOAT_EQ(Compile(E)->EmisT[3], 0.25f);
}

}  // namespace
