// Fixed-function shader state: small floats, the blend word, the lighting switch, ApplyShader.
#include "core/gl/LM_Shaders.h"

#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"
#include "core/gl/LM_Textures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {
constinit TShaderState ShaderStateRec;
}
TShaderState& ShaderState() { return ShaderStateRec; }
void ResetShaderState() { ShaderStateRec = TShaderState{}; }
TParamRenderProc CurrentRenderProc = nullptr;

namespace {

uint16_t CurrentBlendWord = BF_Off;
bool LightingOn = false;
uint16_t LastRefusedBlendWord = 0;   // 0: none refused yet (0 itself is a valid word)

constexpr GLenum BlendFactors[10] = {
    GL_ZERO,      GL_ONE,           GL_SRC_ALPHA,           GL_ONE_MINUS_SRC_ALPHA, GL_SRC_COLOR,
    GL_ONE_MINUS_SRC_COLOR, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,   GL_ONE_MINUS_DST_COLOR,
};

bool IsOffWord(uint16_t Word) { return (Word & BF_StateMask) == BF_Off; }

void BindWithEnv0(int32_t Unit, TTexture* Texture) { BindTexture(Unit, Texture, 0); }

void SetFaceCulling(bool On) {
    if (On)
        GL.Enable(GL_CULL_FACE);
    else
        GL.Disable(GL_CULL_FACE);
}

TA4f ScaleColour(const TA4f& C, float S) { return {C[0] * S, C[1] * S, C[2] * S, C[3]}; }

// The material colours; TwoSided puts them on both faces and switches culling off, Specular loads
// the specular colour and exponent (else black), EmissionDimmed darkens the emission in rain too.
void ApplyLitColours(const TShader& S, bool TwoSided, bool Specular, bool EmissionDimmed) {
    const GLenum Face = TwoSided ? GL_FRONT_AND_BACK : GL_FRONT;
    SetFaceCulling(!TwoSided);
    const float Dim = 1.0f - 0.4f * ShaderState().RainAmount;
    const TA4f Emission = EmissionDimmed ? ScaleColour(S.EmisT, Dim) : S.EmisT;
    const TA4f Diffuse = ScaleColour(S.DiffT, Dim);
    const TA4f Ambient = ScaleColour(Diffuse, S.AmbnA);
    GL.Materialfv(Face, GL_EMISSION, Emission.data());
    GL.Materialfv(Face, GL_DIFFUSE, Diffuse.data());
    GL.Materialfv(Face, GL_AMBIENT, Ambient.data());
    if (Specular) {
        GL.Materialfv(Face, GL_SPECULAR, S.SpecT.data());
        // GL refuses exponents outside 0-128 and would keep the previous shader's.
        GL.Materialf(Face, GL_SHININESS, std::clamp(S.Shine, 0.0f, 128.0f));
    } else {
        static const TA4f Black{0, 0, 0, 1};
        GL.Materialfv(Face, GL_SPECULAR, Black.data());
    }
}

}  // namespace

void (*ShaderTextureBinder)(int32_t Unit, TTexture* Texture) = BindWithEnv0;

// -- Small floats ----------------------------------------------------------------------------

TSmallFloat FloatToSmallFloat(float X) {
    const float V = std::nearbyint(X * 100.0f);
    if (std::isnan(V)) return {};
    return {int16_t(std::clamp(V, -32768.0f, 32767.0f))};
}

// -- Blend word ------------------------------------------------------------------------------

bool BlendWordValid(uint16_t Word) { return (Word & 0x0F) < 10 && ((Word >> 8) & 0x0F) < 10; }

void SetBlendFunc(uint16_t Word) {
    if (Word == CurrentBlendWord) return;
    if (!BlendWordValid(Word)) {
        if (Word != LastRefusedBlendWord) {
            LastRefusedBlendWord = Word;
            ReportMessage(MK_Error, "Error", "Invalid blend word $" + HexText(Word, 4) + ": blending switched off.");
        }
        Word = BF_Off;
        if (Word == CurrentBlendWord) return;
    }
    if (IsOffWord(Word)) {
        if (!IsOffWord(CurrentBlendWord)) GL.Disable(GL_BLEND);
    } else {
        if (IsOffWord(CurrentBlendWord)) GL.Enable(GL_BLEND);
        if (GLContextState().GLCaps.HasColorTable && GL.BlendEquation)
            GL.BlendEquation(Word & BF_ReverseSubtract ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD);
        GL.BlendFunc(BlendFactors[(Word >> 8) & 0x0F], BlendFactors[Word & 0x0F]);
    }
    CurrentBlendWord = Word;
}

uint16_t GetBlendFunc() { return CurrentBlendWord; }

// -- Lighting and shaders --------------------------------------------------------------------

void SetLighting(bool On) {
    if (On == LightingOn) return;
    if (On)
        GL.Enable(GL_LIGHTING);
    else
        GL.Disable(GL_LIGHTING);
    LightingOn = On;
}

bool LightingEnabled() { return LightingOn; }

void ApplyShader(TShader& Shader) {
    ShaderState().CurrentShader = &Shader;
    if (ShaderTextureBinder) {
        TTexture* const Textures[4] = {Shader.Tex0, Shader.Tex1, Shader.Tex2, Shader.Tex3};
        for (int32_t Unit = 0; Unit < 4; ++Unit) ShaderTextureBinder(Unit, Textures[Unit]);
    }
    SetBlendFunc(Shader.BlendFunc);

    uint32_t Programs = 0;
    if (Shader.SetupProc)
        Programs = Shader.SetupProc(Shader);
    else if (!(Shader.MatrlParams & MTP_NoReflectionMap) && ShaderTextureBinder)
        ShaderTextureBinder(ReflectionUnit, Shader.RefMap);
    if (!(Programs & SPF_VertexProgram)) BindVertexProgram(0);
    if (!(Programs & SPF_FragmentProgram)) BindFragmentProgram(0);

    CurrentRenderProc = Shader.RenderProc;
    SetClientArrays(Shader.ShdrVBFrmt);

    // A shader with a generated program set: its shade word is the programs' own (its low bits
    // say how the maps combine, not whether the surface is lit), and the programs read the
    // material colours from GL's material state, so they are always loaded. Two-sidedness is
    // the material's, passed through in the material word.
    if (Shader.ProgIndx != 0) {
        SetLighting(true);
        ApplyLitColours(Shader, Shader.MatrlParams & MTP_TwoSided, true, false);
        return;
    }
    if ((Shader.ShadeParams & SP_LightingMask) == 0) {
        SetLighting(false);
        SetFaceCulling(!(Shader.ShadeParams & SP_TwoSided));
        GL.Color4fv(Shader.EmisT.data());
        return;
    }
    SetLighting(true);
    ApplyLitColours(Shader, Shader.ShadeParams & SP_TwoSided, Shader.ShadeParams & SP_Specular,
                    (Shader.ShadeParams & SP_RainDimmed) == SP_RainDimmed);
}

void ResetFixedFunctionCache() {
    CurrentBlendWord = BF_Off;
    LightingOn = false;
    LastRefusedBlendWord = 0;
    ShaderState().CurrentShader = nullptr;
    CurrentRenderProc = nullptr;
    ResetProgramCache();
    ResetClientArrayCache();
}
