// The shader plug-in: the link between the materials unit (compiled materials, the plug-in list,
// the renderer's shader factory) and the shader compiler of this unit, its registration when a
// context with both program extensions is ready, and the shared spatter texture.
#include "render/materials/LM_ShaderManager.h"

#include "core/data/LM_DataSource.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_Textures.h"
#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"
#include "render/materials/LM_Materials.h"

#include <algorithm>

namespace {

// Set once and not cleared by FinaliseShaderManager, so the context hook is added at most once per
// run, while the spatter state below starts afresh after each finalise.
bool HooksInstalled = false;
TTextureRef Spatter;   // held until FinaliseShaderManager
bool SpatterTried = false;

// Safe to run for each context that becomes ready: RegisterShaderPlugIn refuses a second entry,
// and a spatter loader that is already set is kept.
void ShaderManagerOnContextReady() {
    RegisterShaderPlugIn();
    if (!ShaderManagerState().SpatterTexture) ShaderManagerState().SpatterTexture = LoadSpatterTexture;
}

}  // namespace

// Copies the material's inputs into a TShaderMaterial, lets CompileShaders work on that copy, then
// carries back just two results: the covered terms and ShaderBuildParams2. Any other change the
// compiler makes to S is lost when this returns. A field the compiler newly needs must be copied
// here too.
TShader* CompileMaterialShaders(TManagedMaterial& M, TShaderFactory& F, TShaderManager& Manager, uint32_t& CvrdTerms) {
    TShaderMaterial S;
    S.MatType = M.MatType;
    S.Emission = M.Emission;
    S.Diffuse = M.Diffuse;
    S.Specular = M.Specular;
    S.Reflect = M.Reflect;
    S.Transmit = M.Transmit;
    S.Ambient = M.Ambient;
    S.Opacity = M.Opacity;
    S.Glossiness = M.Glossiness;
    S.SpecLevel = M.SpecLevel;
    S.RefFallOff = M.RefFallOff;
    S.RefFallExp = M.RefFallExp;
    S.TrnFallOff = M.TrnFallOff;
    S.TrnFallExp = M.TrnFallExp;
    S.BlendMode = M.BlendMode;
    S.MatParams = M.MatParams;
    S.MatParamsEx = M.MatParamsEx;
    S.Requires = M.Requires;
    S.ShaderBuildParams2 = M.ShaderBuildParams2;
    // CvrdTerms goes in as well as out, so terms marked before the call reach the compiler. The
    // casts here and on the way back keep the bits.
    S.CvrdTerms = int32_t(CvrdTerms);
    S.DifTex = M.DifMap.Tex.Get();   // the opacity map is read into the diffuse map as well
    S.EmiTex = M.EmiMap.Tex.Get();
    S.SpcTex = M.SpcMap.Tex.Get();
    S.RefTex = M.RefMap.Tex.Get();
    S.NrmTex = M.NrmMap.Tex.Get();
    S.TrnTex = M.TrnMap.Tex.Get();
    S.DspTex = M.DspMap.Tex.Get();
    S.DrtTex = M.DrtMap.Tex.Get();
    S.RefAmnt = M.RefMap.Amnt;
    S.DspAmnt = M.DspMap.Amnt;
    S.NrmFlags = M.NrmMap.Flags;
    // Turns the factory's success flag into a pointer: a refused request gives null even if Made
    // was written. F is captured by reference, so the function must not outlive this call.
    const TNewShader NewShader = [&F](uint32_t Terms, uint32_t BlendMode) -> TShader* {
        TShader* Made = nullptr;
        return F.NewShader(Terms, BlendMode, Made) ? Made : nullptr;
    };
    TShader* Made = CompileShaders(S, NewShader, Manager);
    CvrdTerms = uint32_t(S.CvrdTerms);
    M.ShaderBuildParams2 = S.ShaderBuildParams2;
    return Made;
}

TMaterialPlugIn ShaderPlugIn() {
    TMaterialPlugIn P;
    P.PlugInID = ShaderPlugInID;
    P.PlugFlag = 0;
    P.CompileMaterial = [](TManagedMaterial& M, std::span<const uint8_t> Record, void*) {
        LoadNormalMap(M, Record, M.Origin);
    };
    P.CompileShaders = [](TManagedMaterial& M, TShaderFactory& F, void*, uint32_t& CvrdTerms) {
        // With no current manager nothing is compiled and CvrdTerms stays as it came. The returned
        // shader is not needed here, since new ones are requested through F.
        if (ShaderManagerState().CurShaderManager) CompileMaterialShaders(M, F, *ShaderManagerState().CurShaderManager, CvrdTerms);
    };
    return P;
}

// False means nothing was added now: either a program extension is missing or the plug-in is
// already listed.
bool RegisterShaderPlugIn() {
    if (!GLContextState().GLCaps.HasVertexProgram || !GLContextState().GLCaps.HasFragmentProgram) return false;
    const std::vector<TMaterialPlugIn>& List = MaterialPlugIns();
    if (std::any_of(List.begin(), List.end(), [](const TMaterialPlugIn& P) { return P.PlugInID == ShaderPlugInID; }))
        return false;
    RegisterMaterialPlugIn(ShaderPlugIn());
    return true;
}

void InstallShaderManagerHooks() {
    if (HooksInstalled) return;
    HooksInstalled = true;
    OnContextReady.Add(ShaderManagerOnContextReady, HookOrder::ReadyShaderPlugIn);
}

TTexture* LoadSpatterTexture() {
    // A failed load is remembered too: later calls return null without searching again until
    // FinaliseShaderManager clears the flag.
    if (Spatter || SpatterTried) return Spatter.Get();
    SpatterTried = true;
    constexpr uint32_t Params = TP_FilterBits | TP_RepeatS | TP_RepeatT | TP_RepeatR;
    TDataSource Source = MakeNameSource(StrToCStr(SpatterTextureName), DS_TextureLibs);
    CStr Base{};
    GetDataSourceBaseName(Source, Base);
    // The resource is tried first, by base name; the texture libraries' source is used only when
    // that gives nothing.
    Spatter = TryLoadResourceTexture(Base, TextureManager.get(), Params);
    if (!Spatter) Spatter = LoadTextureDeferred(TextureManager.get(), Source, Params);
    return Spatter.Get();
}

void FinaliseShaderManager() {
    Spatter.Reset();
    SpatterTried = false;
    // Only this unit's own loader is taken out; one set by other code stays.
    if (ShaderManagerState().SpatterTexture == LoadSpatterTexture) ShaderManagerState().SpatterTexture = nullptr;
}
