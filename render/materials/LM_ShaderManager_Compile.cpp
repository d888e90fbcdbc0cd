// The shader plug-in's compiler: a compiled material becomes one shader record drawn with
// generated programs. It fills the shader's material and shade words (which select the program
// set), its colours and constants, and its four texture slots in the order the fragment
// generator gives the maps their units.
#include "render/materials/LM_ShaderManager.h"

#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormat_DXT1.h"
#include "core/images/LMP_PixelFormats.h"
#include "render/materials/LM_Materials.h"
#include "render/binder/LM_ShaderPrograms2.h"

#include <algorithm>
#include <cmath>

namespace {

// Two 8-bit channels, red and green: not a registered format, but a normal map may name it.
constexpr uint32_t PF_RG8 = PF_OrderStandard | PF_HasFurther | 16 << PF_ColourBitsShift;
static_assert(PF_RG8 == 0x01008400);

// Blend word factor indices.
constexpr uint32_t BF_One = 1, BF_SrcAlpha = 2, BF_OneMinusSrcAlpha = 3, BF_SrcColour = 4;

uint16_t Clamped16(double V) { return uint16_t(std::clamp(std::lround(V), 0L, 65535L)); }

// The normal map's channel layout by the texture's pixel format: two channels in alpha and green,
// two in red and green, or three.
uint32_t NormalFormat(const TTexture& T) {
    switch (T.Image.PixelFormat) {
    case PF_LUMA8: case PF_DXT5na: case PF_DXT5n: return SHP_NormalAG;
    case PF_RG8: case PF_XYTC: return SHP_NormalRG;
    default: return SHP_NormalXYZ;
    }
}

// What one compilation builds up: the material's term word T, the shader, the blend word's source
// and destination factors, the material and shade words MP and SP, and the four texture slots.
struct TCompile {
    TShaderMaterial& M;
    TShaderManager& Manager;
    TShader* S;
    uint32_t T;
    uint32_t MP = 0, SP = 0;
    uint32_t Src = 0, Dst = 0;
    TTexture** Slot[4];
    int32_t Slots = 0;

    TCompile(TShaderMaterial& Material, TShaderManager& Mgr, TShader* Shader, uint32_t Terms)
        : M(Material), Manager(Mgr), S(Shader), T(Terms), Slot{&Shader->Tex0, &Shader->Tex1, &Shader->Tex2, &Shader->Tex3} {}
    // The next slot for Tex and the vertex arrays its lookups need; false when all four are taken.
    bool Take(TTexture* Tex, uint16_t Arrays = VB_TexCoords) {
        if (Slots >= 4) return false;
        *Slot[Slots++] = Tex;
        S->ShdrVBFrmt |= Arrays;
        return true;
    }
};

// A darkening material: drawn with fixed-function state only, it darkens what lies behind.
void CompileDarkening(TShader& S) {
    S.ShdrVBFrmt = VB_Positions;
    S.MatrlParams = S.ShadeParams = 0;
    S.BlendFunc = BF_OneMinusSrcAlpha;   // source zero, destination one minus source alpha
    S.DiffT = {};
    S.AmbnA = 0;
}

void SetAmbientAndDiffuse(TCompile& C) {
    const uint32_t T = C.T;
    TShaderMaterial& M = C.M;
    TShader* S = C.S;
    if (T & (MP_Ambient | MP_Diffuse)) {
        const float K = C.Src == BF_One ? M.Opacity : 1.0f;
        S->DiffT = {M.Diffuse[0] * K, M.Diffuse[1] * K, M.Diffuse[2] * K, M.Diffuse[3] * K};
        if (T & MP_Diffuse) C.MP |= MP_Diffuse;
        if (T & MP_Ambient) {
            C.MP |= MP_Ambient;
            if (!(T & MP_FlatAmbient)) C.SP |= SHP_AmbientNormal;
            S->AmbnA = M.Ambient;
            if (M.Requires & RQ_Colours) {
                S->ShdrVBFrmt |= CA_Colours;
                C.SP |= SHP_VertexColours;
            }
        }
    } else {
        S->DiffT = {};
        S->AmbnA = 0;
        if (M.Requires & RQ_Colours) S->ShdrVBFrmt = VB_Positions | CA_Colours;
    }
    S->DiffT[3] = M.Opacity;
}

// The alpha mode from the blend word.
void SetAlphaMode(TCompile& C) {
    if (C.Dst == BF_OneMinusSrcAlpha)
        C.SP |= C.Src == BF_SrcAlpha ? SHP_AlphaSource : SHP_AlphaPremultiplied;
    else if (C.Dst == BF_One)
        C.SP |= C.Src == BF_SrcAlpha ? SHP_AlphaSource : SHP_AlphaAdditive;
    else if (C.Dst == BF_SrcColour)
        C.SP |= SHP_AlphaMultiply;
    else if (C.S->BlendFunc & BM_AlphaTestedShadow)
        C.SP |= SHP_AlphaTest;
}

// Translucency fading with the view angle.
void SetTranslucencyFade(TCompile& C) {
    if (!((C.SP & SHP_AlphaMode) && C.M.TrnFallOff > 0)) return;
    C.MP |= MP_TransFallOff;
    C.S->TrnFll = FloatToSmallFloat(C.M.TrnFallOff);
    C.S->TrnFXp = FloatToSmallFloat(C.M.TrnFallExp);
    if (C.M.MatParamsEx & MPX_FacingOpaque) C.S->ShdrParams |= SHDR_FacingOpaque;
}

// Emission: light let through (sub-surface scattering, at the higher shading qualities), or the
// emission colour.
void SetEmission(TCompile& C) {
    const uint32_t T = C.T;
    TShaderMaterial& M = C.M;
    TShader* S = C.S;
    const bool Transmits = std::sqrt(M.Transmit[0] * M.Transmit[0] + M.Transmit[1] * M.Transmit[1] +
                                     M.Transmit[2] * M.Transmit[2]) > 0;
    if (Transmits && C.Manager.ShadeQlt > 2) {
        C.MP |= MP_SubSurface;
        for (size_t K = 0; K < 3; ++K) {
            S->DiffT[K] = (1.0f - M.Transmit[K]) * M.Diffuse[K];
            S->EmisT[K] = M.Diffuse[K] * M.Transmit[K];
        }
        S->EmisT[3] = M.Ambient;
    } else if (T & MP_Emission) {
        C.MP |= MP_Emission;
        S->EmisT = M.Emission;
        if (!(T & (MP_Ambient | MP_Diffuse | MP_Specular))) S->EmisT[3] = M.Opacity;
    } else {
        S->EmisT = {};
    }
}

void SetSpecular(TCompile& C) {
    const uint32_t T = C.T;
    if (!(T & MP_Specular)) return;
    if (T & MP_Fresnel) {
        C.MP |= MP_Fresnel;
        C.S->RflFll = FloatToSmallFloat(C.M.RefFallOff);
        C.S->RflFXp = FloatToSmallFloat(C.M.RefFallExp);
        if (C.M.MatParamsEx & MPX_TwoLobe) C.SP |= SHP_TwoLobe;
    }
    C.MP |= MP_Specular;
    C.S->SpecT = C.M.Specular;
    C.S->Shine = C.M.Glossiness;
}

// The diffuse map (or the opacity map alone), the emission map and the specular map, in the order
// the fragment generator gives the maps their units. A map that finds no slot left is drawn
// without (its bit stays clear), so the units of the maps before it stay right.
void TakeColourMaps(TCompile& C) {
    const uint32_t T = C.T;
    TShaderMaterial& M = C.M;
    if ((T & MP_DiffuseMap) && M.DifTex) {
        uint32_t D = T & (MP_Ambient | MP_Diffuse);
        bool SpecInAlpha = false;
        if ((T & (MP_SpecularMap | MP_SpecInDiffuse)) == MP_SpecInDiffuse) {
            D = T & (MP_Ambient | MP_Diffuse | MP_Specular);
            SpecInAlpha = (T & MP_Specular) != 0;
        }
        if ((T & (MP_EmissionMap | MP_DiffuseEmission | MP_Emission)) == (MP_DiffuseEmission | MP_Emission)) D |= MP_Emission;
        if (D && C.Take(M.DifTex)) {
            C.MP |= MP_DiffuseMap;
            if (SpecInAlpha) C.SP |= SHP_DiffuseMapOnSpecular;
            if (T & MP_OpacityMap) C.MP |= MP_OpacityMap;
        } else if ((T & MP_OpacityMap) && C.Take(M.DifTex)) {
            C.MP |= MP_OpacityMap;
        }
    } else if ((T & MP_OpacityMap) && M.DifTex && C.Take(M.DifTex)) {
        C.MP |= MP_OpacityMap;
    }
    if ((T & MP_EmissionMap) && M.EmiTex && (T & MP_Emission) && C.Take(M.EmiTex)) {
        C.MP |= MP_EmissionMap | (T & MP_OpacityMap);
    }
    if ((T & MP_SpecularMap) && M.SpcTex && (T & (MP_Specular | MP_Reflection)) && C.Take(M.SpcTex)) {
        C.MP |= MP_SpecularMap;
    }
}

// Reflection, unless a plug-in covered it: its amount (relative to the specular level when the
// material is specular, else with the reflection colour), its map and its fade.
void SetReflection(TCompile& C) {
    const uint32_t T = C.T;
    TShaderMaterial& M = C.M;
    TShader* S = C.S;
    if (!(T & MP_Reflection) || (uint32_t(M.CvrdTerms) & MP_Reflection)) return;
    const float Amount = M.RefAmnt;
    if (C.MP & MP_Specular) {
        S->RflAmt = FloatToSmallFloat(M.SpecLevel != 0 ? Amount / M.SpecLevel : Amount);
    } else {
        S->SpecT = M.Reflect;
        S->RflAmt = FloatToSmallFloat(Amount);
    }
    S->RflBlr = {};
    if (M.RefTex) {
        S->RefMap = M.RefTex;
        C.MP |= MP_Reflection;
    }
    if (T & MP_Fresnel) {
        C.MP |= MP_Fresnel;
        S->RflFll = FloatToSmallFloat(M.RefFallOff);
        S->RflFXp = FloatToSmallFloat(M.RefFallExp);
        C.SP |= SHP_ReflectionFade;
    }
    if ((M.MatParamsEx & MPX_ScreenReflection) && C.Manager.LocalReflect) C.SP |= SHP_ScreenReflection;
}

// The terms that read the normal, and the ambient's hemisphere: the normal map, or the vertex
// normals.
void TakeNormalMap(TCompile& C) {
    TShaderMaterial& M = C.M;
    if (!(C.MP & (MP_NeedsNormal | MP_Ambient))) return;
    if ((C.T & MP_NormalMap) && M.NrmTex &&
        C.Take(M.NrmTex, (M.NrmFlags & MTF_ObjectSpaceNormals) ? VB_TexCoords : VB_NormalsTangents)) {
        C.SP |= NormalFormat(*M.NrmTex);
        C.MP |= MP_NormalMap;
    } else {
        C.S->ShdrVBFrmt |= CA_Normals;
    }
}

// The transmission map has no unit in the generated programs (light let through comes from the
// transmission colour): giving it a slot would move the displacement and dirt maps onto units
// their lookups do not read. The displacement map's refinements follow the shading quality, its
// amounts the map's proportions.
void TakeDisplacementMap(TCompile& C) {
    TShaderMaterial& M = C.M;
    TShader* S = C.S;
    if (!(C.T & MP_DisplacementMap) || !M.DspTex || !C.Take(M.DspTex, VB_NormalsTangents)) return;
    C.MP |= MP_DisplacementMap;
    const auto Q = C.Manager.ShadeQlt;
    const uint32_t Refinements = Q == 3 ? 0u : Q == 4 ? 1u : Q == 5 ? 2u : 3u;
    C.SP |= Refinements << SHP_RefinementShift;
    const double H = std::max(1, M.DspTex->Image.Size[1]), W = std::max(1, M.DspTex->Image.Size[0]);
    S->DispAmnt[1] = Clamped16(2048.0 / H * 100.0 * M.DspAmnt);
    S->DispAmnt[0] = Clamped16(H / W * S->DispAmnt[1]);
}

// The dirt map: blood spatter (the shared texture) or the material's own, with its blend mode.
void TakeDirtMap(TCompile& C) {
    TShaderMaterial& M = C.M;
    const uint32_t DirtMode = M.MatParamsEx & MPX_DirtModeMask;
    if (DirtMode == MPX_DirtBlood) {
        TTexture* Spatter = ShaderManagerState().SpatterTexture ? ShaderManagerState().SpatterTexture() : nullptr;
        if (Spatter && C.Take(Spatter)) {
            C.MP |= MP_DirtMap;
            C.SP |= SHP_DirtBlood;
        }
    } else if ((C.T & MP_DirtMap) && M.DrtTex && C.Take(M.DrtTex)) {
        C.MP |= MP_DirtMap;
        if (DirtMode >= MPX_DirtFade && DirtMode <= MPX_DirtOverlay) C.SP |= DirtMode >> 8;
    }
}

// The material's terms are built; the shader's words, its program set and its procedures.
// Wrapped diffuse changes the fragment program, so it is part of the set's words; the shadow
// sample quality is not (its sample count is part of each permutation's state).
void FinishShader(TCompile& C) {
    TShaderMaterial& M = C.M;
    TShader* S = C.S;
    M.CvrdTerms = -1;
    M.ShaderBuildParams2 &= ~(C.T & MP_TermMask);
    if (C.T & MP_WrapDiffuse) C.MP |= MP_WrapDiffuse;
    S->MatrlParams = C.MP;
    S->ShadeParams = C.SP;
    S->ProgIndx = uint16_t(C.Manager.GetProgramSet({C.MP, C.SP}) + 1);
    if (C.MP & (MP_Diffuse | MP_Specular)) {
        S->ShadeParams |= uint32_t(MatShadowQuality(M.MatParams)) << SHP_SampleQualityShift;
    }
    S->SetupProc = ShaderManagerSetup;
    S->RenderProc = ShaderManagerRender;
}

}  // namespace

TShader* CompileShaders(TShaderMaterial& M, const TNewShader& NewShader, TShaderManager& Manager) {
    const uint32_t T = M.ShaderBuildParams2;
    if (!(T & MP_TermMask) || !NewShader) return nullptr;
    TShader* S = NewShader(T, M.BlendMode);
    if (!S) return nullptr;
    if (M.MatType == SpecialDarkening) {
        CompileDarkening(*S);
        return S;
    }
    TCompile C(M, Manager, S, T);
    C.MP = T & MP_PassThrough;
    S->ShdrVBFrmt = VB_Positions;
    S->BlendFunc = uint16_t(M.BlendMode);
    C.Src = (S->BlendFunc >> BM_SrcShift) & BM_DestMask;
    C.Dst = S->BlendFunc & BM_DestMask;
    SetAmbientAndDiffuse(C);
    SetAlphaMode(C);
    SetTranslucencyFade(C);
    SetEmission(C);
    SetSpecular(C);
    TakeColourMaps(C);
    SetReflection(C);
    TakeNormalMap(C);
    TakeDisplacementMap(C);
    TakeDirtMap(C);
    FinishShader(C);
    return S;
}
