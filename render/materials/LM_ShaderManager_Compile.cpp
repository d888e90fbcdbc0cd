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

}  // namespace

TShader* CompileShaders(TShaderMaterial& M, const TNewShader& NewShader, TShaderManager& Manager) {
    const uint32_t T = M.ShaderBuildParams2;
    if (!(T & MP_TermMask) || !NewShader) return nullptr;
    TShader* S = NewShader(T, M.BlendMode);
    if (!S) return nullptr;

    // A darkening material: drawn with fixed-function state only, it darkens what lies behind.
    if (M.MatType == SpecialDarkening) {
        S->ShdrVBFrmt = VB_Positions;
        S->MatrlParams = S->ShadeParams = 0;
        S->BlendFunc = BF_OneMinusSrcAlpha;   // source zero, destination one minus source alpha
        S->DiffT = {};
        S->AmbnA = 0;
        return S;
    }

    uint32_t MP = T & MP_PassThrough, SP = 0;
    S->ShdrVBFrmt = VB_Positions;
    S->BlendFunc = uint16_t(M.BlendMode);
    const uint32_t Src = (S->BlendFunc >> BM_SrcShift) & BM_DestMask, Dst = S->BlendFunc & BM_DestMask;

    // Ambient and diffuse.
    if (T & (MP_Ambient | MP_Diffuse)) {
        const float K = Src == BF_One ? M.Opacity : 1.0f;
        S->DiffT = {M.Diffuse[0] * K, M.Diffuse[1] * K, M.Diffuse[2] * K, M.Diffuse[3] * K};
        if (T & MP_Diffuse) MP |= MP_Diffuse;
        if (T & MP_Ambient) {
            MP |= MP_Ambient;
            if (!(T & MP_FlatAmbient)) SP |= SHP_AmbientNormal;
            S->AmbnA = M.Ambient;
            if (M.Requires & RQ_Colours) {
                S->ShdrVBFrmt |= CA_Colours;
                SP |= SHP_VertexColours;
            }
        }
    } else {
        S->DiffT = {};
        S->AmbnA = 0;
        if (M.Requires & RQ_Colours) S->ShdrVBFrmt = VB_Positions | CA_Colours;
    }
    S->DiffT[3] = M.Opacity;

    // The alpha mode from the blend word.
    if (Dst == BF_OneMinusSrcAlpha)
        SP |= Src == BF_SrcAlpha ? SHP_AlphaSource : SHP_AlphaPremultiplied;
    else if (Dst == BF_One)
        SP |= Src == BF_SrcAlpha ? SHP_AlphaSource : SHP_AlphaAdditive;
    else if (Dst == BF_SrcColour)
        SP |= SHP_AlphaMultiply;
    else if (S->BlendFunc & BM_AlphaTestedShadow)
        SP |= SHP_AlphaTest;

    // Translucency fading with the view angle.
    if ((SP & SHP_AlphaMode) && M.TrnFallOff > 0) {
        MP |= MP_TransFallOff;
        S->TrnFll = FloatToSmallFloat(M.TrnFallOff);
        S->TrnFXp = FloatToSmallFloat(M.TrnFallExp);
        if (M.MatParamsEx & MPX_FacingOpaque) S->ShdrParams |= SHDR_FacingOpaque;
    }

    // Emission: light let through (sub-surface scattering, at the higher shading qualities), or
    // the emission colour.
    const bool Transmits = std::sqrt(M.Transmit[0] * M.Transmit[0] + M.Transmit[1] * M.Transmit[1] +
                                     M.Transmit[2] * M.Transmit[2]) > 0;
    if (Transmits && Manager.ShadeQlt > 2) {
        MP |= MP_SubSurface;
        for (size_t C = 0; C < 3; ++C) {
            S->DiffT[C] = (1.0f - M.Transmit[C]) * M.Diffuse[C];
            S->EmisT[C] = M.Diffuse[C] * M.Transmit[C];
        }
        S->EmisT[3] = M.Ambient;
    } else if (T & MP_Emission) {
        MP |= MP_Emission;
        S->EmisT = M.Emission;
        if (!(T & (MP_Ambient | MP_Diffuse | MP_Specular))) S->EmisT[3] = M.Opacity;
    } else {
        S->EmisT = {};
    }

    // Specular.
    if (T & MP_Specular) {
        if (T & MP_Fresnel) {
            MP |= MP_Fresnel;
            S->RflFll = FloatToSmallFloat(M.RefFallOff);
            S->RflFXp = FloatToSmallFloat(M.RefFallExp);
            if (M.MatParamsEx & MPX_TwoLobe) SP |= SHP_TwoLobe;
        }
        MP |= MP_Specular;
        S->SpecT = M.Specular;
        S->Shine = M.Glossiness;
    }

    // The texture slots, in the order the fragment generator gives the maps their units. A map
    // that finds no slot left is drawn without (its bit stays clear), so the units of the maps
    // before it stay right.
    TTexture** Slot[4] = {&S->Tex0, &S->Tex1, &S->Tex2, &S->Tex3};
    int32_t Slots = 0;
    auto Take = [&](TTexture* Tex, uint16_t Arrays = VB_TexCoords) {
        if (Slots >= 4) return false;
        *Slot[Slots++] = Tex;
        S->ShdrVBFrmt |= Arrays;
        return true;
    };
    if ((T & MP_DiffuseMap) && M.DifTex) {
        uint32_t D = T & (MP_Ambient | MP_Diffuse);
        bool SpecInAlpha = false;
        if ((T & (MP_SpecularMap | MP_SpecInDiffuse)) == MP_SpecInDiffuse) {
            D = T & (MP_Ambient | MP_Diffuse | MP_Specular);
            SpecInAlpha = (T & MP_Specular) != 0;
        }
        if ((T & (MP_EmissionMap | MP_DiffuseEmission | MP_Emission)) == (MP_DiffuseEmission | MP_Emission)) D |= MP_Emission;
        if (D && Take(M.DifTex)) {
            MP |= MP_DiffuseMap;
            if (SpecInAlpha) SP |= SHP_DiffuseMapOnSpecular;
            if (T & MP_OpacityMap) MP |= MP_OpacityMap;
        } else if ((T & MP_OpacityMap) && Take(M.DifTex)) {
            MP |= MP_OpacityMap;
        }
    } else if ((T & MP_OpacityMap) && M.DifTex && Take(M.DifTex)) {
        MP |= MP_OpacityMap;
    }
    if ((T & MP_EmissionMap) && M.EmiTex && (T & MP_Emission) && Take(M.EmiTex)) {
        MP |= MP_EmissionMap | (T & MP_OpacityMap);
    }
    if ((T & MP_SpecularMap) && M.SpcTex && (T & (MP_Specular | MP_Reflection)) && Take(M.SpcTex)) {
        MP |= MP_SpecularMap;
    }
    if ((T & MP_Reflection) && !(uint32_t(M.CvrdTerms) & MP_Reflection)) {
        const float Amount = M.RefAmnt;
        if (MP & MP_Specular) {
            S->RflAmt = FloatToSmallFloat(M.SpecLevel != 0 ? Amount / M.SpecLevel : Amount);
        } else {
            S->SpecT = M.Reflect;
            S->RflAmt = FloatToSmallFloat(Amount);
        }
        S->RflBlr = {};
        if (M.RefTex) {
            S->RefMap = M.RefTex;
            MP |= MP_Reflection;
        }
        if (T & MP_Fresnel) {
            MP |= MP_Fresnel;
            S->RflFll = FloatToSmallFloat(M.RefFallOff);
            S->RflFXp = FloatToSmallFloat(M.RefFallExp);
            SP |= SHP_ReflectionFade;
        }
        if ((M.MatParamsEx & MPX_ScreenReflection) && Manager.LocalReflect) SP |= SHP_ScreenReflection;
    }
    // The terms that read the normal, and the ambient's hemisphere.
    if (MP & (MP_NeedsNormal | MP_Ambient)) {
        if ((T & MP_NormalMap) && M.NrmTex &&
            Take(M.NrmTex, (M.NrmFlags & MTF_ObjectSpaceNormals) ? VB_TexCoords : VB_NormalsTangents)) {
            SP |= NormalFormat(*M.NrmTex);
            MP |= MP_NormalMap;
        } else {
            S->ShdrVBFrmt |= CA_Normals;
        }
    }
    // The transmission map has no unit in the generated programs (light let through comes from
    // the transmission colour): giving it a slot would move the displacement and dirt maps onto
    // units their lookups do not read.
    if ((T & MP_DisplacementMap) && M.DspTex && Take(M.DspTex, VB_NormalsTangents)) {
        MP |= MP_DisplacementMap;
        const uint32_t Refinements = Manager.ShadeQlt == 3 ? 0u : Manager.ShadeQlt == 4 ? 1u : Manager.ShadeQlt == 5 ? 2u : 3u;
        SP |= Refinements << SHP_RefinementShift;
        const double H = std::max(1, M.DspTex->Image.Size[1]), W = std::max(1, M.DspTex->Image.Size[0]);
        S->DispAmnt[1] = Clamped16(2048.0 / H * 100.0 * M.DspAmnt);
        S->DispAmnt[0] = Clamped16(H / W * S->DispAmnt[1]);
    }
    const uint32_t DirtMode = M.MatParamsEx & MPX_DirtModeMask;
    if (DirtMode == MPX_DirtBlood) {
        TTexture* Spatter = ShaderManagerState().SpatterTexture ? ShaderManagerState().SpatterTexture() : nullptr;
        if (Spatter && Take(Spatter)) {
            MP |= MP_DirtMap;
            SP |= SHP_DirtBlood;
        }
    } else if ((T & MP_DirtMap) && M.DrtTex && Take(M.DrtTex)) {
        MP |= MP_DirtMap;
        if (DirtMode >= MPX_DirtFade && DirtMode <= MPX_DirtOverlay) SP |= DirtMode >> 8;
    }

    M.CvrdTerms = -1;
    M.ShaderBuildParams2 &= ~(T & MP_TermMask);

    // Wrapped diffuse changes the fragment program, so it is part of the set's words; the
    // shadow sample quality is not (its sample count is part of each permutation's state).
    if (T & MP_WrapDiffuse) MP |= MP_WrapDiffuse;
    S->MatrlParams = MP;
    S->ShadeParams = SP;
    S->ProgIndx = uint16_t(Manager.GetProgramSet({MP, SP}) + 1);
    if (MP & (MP_Diffuse | MP_Specular)) {
        S->ShadeParams |= uint32_t(MatShadowQuality(M.MatParams)) << SHP_SampleQualityShift;
    }
    S->SetupProc = ShaderManagerSetup;
    S->RenderProc = ShaderManagerRender;
    return S;
}
