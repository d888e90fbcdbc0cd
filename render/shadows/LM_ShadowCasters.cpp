// The depth passes' caster records and cut-out casters (see LM_ShadowMap.h): the shadow maps and
// the elevation map draw their casters through one plain record, a cut-out through a second one
// that carries its opacity map.
#include "render/shadows/LM_ShadowMap.h"

#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_Shaders.h"
#include "render/materials/LM_Materials.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"

namespace {

// The plain record with the cut-out's opacity map on unit 0 and that unit's texture coordinates;
// the pass's Setup binds the programs it draws cut-outs with (null: none).
TShader& CutOutCasterShader(TTexture* OpMap, TShaderSetupProc Setup) {
    static TShader S = [] {
        TShader D = ShadowCasterShader();
        D.ShdrVBFrmt = 0x100;   // texture coordinates of set 0 on unit 0
        return D;
    }();
    S.Tex0 = OpMap;
    S.SetupProc = Setup;
    return S;
}

}  // namespace

TShader& ShadowCasterShader() {
    static TShader S = [] {
        TShader D;
        D.EmisT = {1, 1, 1, 1};
        D.BlendFunc = BF_Off;
        return D;
    }();
    return S;
}

TTexture* ShadowAlphaMap(const TSubObject& Part) {
    if (!Part.ShadowAlpha) return nullptr;
    const auto* M = dynamic_cast<const TManagedMaterial*>(Part.Material);
    return M && M->OpMap && M->OpMap->glName ? M->OpMap : nullptr;
}

bool DrawShadowCaster(TSubObject& Part, bool CutOuts, TShaderSetupProc CutOutSetup, void (*AfterPlain)()) {
    TTexture* OpMap = CutOuts ? ShadowAlphaMap(Part) : nullptr;
    if (!OpMap) {
        Part.DepthRender();
        return false;
    }
    // Both faces of a cut-out cast, and only where its map is solid; then back to the plain record
    // (and the pass's own programs), so the shader cache never keeps the textured one.
    ApplyShader(CutOutCasterShader(OpMap, CutOutSetup));
    GL.Disable(GL_CULL_FACE);
    GL.Enable(GL_ALPHA_TEST_);
    Part.DepthRender();
    GL.Disable(GL_ALPHA_TEST_);
    ApplyShader(ShadowCasterShader());
    if (AfterPlain) AfterPlain();
    GL.Disable(GL_CULL_FACE);
    return true;
}
