// The directional light's shadow map on the driver: the depth texture and frame buffer, the fit
// per frame, the caster pass, binding, and the factory the scene calls for shadow-casting lights.
#include "render/shadows/LM_ShadowMap.h"

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "render/renderer/LM_3DView.h"
#include "render/effects/LM_PostEffects.h"
#include "render/binder/LM_PrgBinder.h"
#include "scene/meshes/LM_Intersection.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

#include <algorithm>
#include <cmath>

namespace {

enum : GLenum {
    GL_TEXTURE_COMPARE_MODE_ = 0x884C,
    GL_TEXTURE_COMPARE_FUNC_ = 0x884D,
    GL_COMPARE_R_TO_TEXTURE_ = 0x884E,
    GL_DEPTH_COMPONENT24_ = 0x81A6,
    GL_LESS_ = 0x0201,
};

bool Meets(const TConvexVol* Vol, const TA3f& Centre, float Radius) {
    if (!Vol || Vol->FaceCount() == 0) return true;
    TBoundingVol Bv;
    Bv.Cnt = Centre;
    Bv.Rds = Radius;
    Bv.BExt = {Radius, Radius, Radius};
    Bv.Mat = IdentityMat4x3;
    return Vol->BVIntersects(&Bv);
}

}  // namespace

struct TShadowMapDirect::TImpl {
    TFrameBuffer Buffer;
    TConvexVol LgtVol;
};

TShadowMapDirect::TShadowMapDirect(int32_t Width, int32_t Height) : Size{Width, Height}, Impl(std::make_unique<TImpl>()) {
    ReqUpdate = 1;
    Box.MapRds = 3000;
}

TShadowMapDirect::~TShadowMapDirect() {
    if (Tex) DeleteEffectTexture(Tex, BoundTMU);
}

void TShadowMapDirect::Initialise() {
    if (Ready) return;
    Size = {std::max(Size[0], 1), std::max(Size[1], 1)};
    if (!Impl->Buffer.CreateFBO()) return;
    Impl->Buffer.SetSize(Size[0], Size[1]);
    if (GLContextState().GLCaps.HasDepthTexture)
        Tex = CreateEffectTexture(Size[0], Size[1], GL_DEPTH_COMPONENT24_, GL_DEPTH_COMPONENT_, GL_UNSIGNED_SHORT);
    else
        Tex = CreateEffectTexture(Size[0], Size[1], GL_DEPTH_COMPONENT_, GL_DEPTH_COMPONENT_, GL_UNSIGNED_BYTE);
    if (!Tex) return;
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC_, GL_LESS_);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_, GL_COMPARE_R_TO_TEXTURE_);
    Impl->Buffer.Bind();
    GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT_, GL_TEXTURE_2D, Tex, 0);
    GL.DrawBuffer(GL_NONE_);
    GL.ReadBuffer(GL_NONE_);
    Impl->Buffer.UnBind();
    Ready = true;
}

void TShadowMapDirect::Update(const TA3f& Row) {
    if (!Scene && View) Scene = View->Scene;   // a light added before it was placed in a sector
    if (!Ready || !Scene) return;
    if (!LockVol) {
        TA3f F = Row;
        NormaliseVec3(F);
        NegateVec3(F);
        LightDir = {F[0], F[1], F[2], 0};
        VwrMat = LightViewMatrix(F);
        if (View) View->ViewHull.CopyTo(Impl->LgtVol);
        else Impl->LgtVol.Clear();
        if (Scene->ShadowMode == 1 && View && View->Camera) {
            // A failed fit keeps the last box, matrices and texture for this frame.
            if (!SliceLightVolume(Impl->LgtVol, *Scene, *View->Camera)) return;
            if (!FitShadowBox(Impl->LgtVol, VwrMat, Size, Box)) return;
            if (Light) {
                Light->ShadowSoften = 400.0f / Box.MapRds * (Light->ShadowBlur + 1.0f);
                for (TLightAlias* A : Light->Alias)
                    if (A) A->ShadowSoften = Light->ShadowSoften;
            }
        } else {
            const TA3f C = Scene->WCnt;
            TA3f P;
            for (size_t A = 0; A < 3; ++A) P[A] = C[0] * VwrMat[0][A] + C[1] * VwrMat[1][A] + C[2] * VwrMat[2][A];
            Box.MapPos = P;
            Box.MapRds = std::max(Scene->RExt, Scene->MinSdwRds);
            Box.MapMnZ = Box.MapRds;
            Box.MapMxZ = std::max(Scene->SdwRecRds, Box.MapRds);
        }
    }
    DepthRng = Box.MapMxZ + Box.MapMnZ;
    PrjMat = ShadowProjection(Box);
    TexGen = ShadowTexGen(VwrMat, PrjMat);
    if (Light) {
        for (TLightAlias* A : Light->Alias) {
            if (!A) continue;
            const TA4x4f& G = A->Sector ? A->Sector->GLMat : IdentityMat4x4;
            for (size_t R = 0; R < 3; ++R)
                for (size_t C = 0; C < 4; ++C)
                    A->SdwMat[R][C] = G[C][0] * TexGen[R][0] + G[C][1] * TexGen[R][1] + G[C][2] * TexGen[R][2] +
                                      G[C][3] * TexGen[R][3];
        }
    }
    // The volume that can cast into the view: the light volume swept toward the light.
    TConvexVol Swept;
    if (Impl->LgtVol.FaceCount() > 0) {
        Impl->LgtVol.IncludePoint({-LightDir[0], -LightDir[1], -LightDir[2], 0}, Swept);
    }
    ClipPlns = ShadowClipPlanes(Swept, Box.MapRds, Size[0], ClipPln);
    Swept.CopyTo(Scene->SdwVVol);

    Impl->Buffer.Bind();
    GL.Clear(GL_DEPTH_BUFFER_BIT);
    Rerender();
}

void TShadowMapDirect::Rerender() {
    if (!Ready) return;
    Impl->Buffer.Bind();
    GLint SRGBWrites = 0;
    if (IniState().LinearRGB) {
        GL.GetIntegerv(GL_FRAMEBUFFER_SRGB_, &SRGBWrites);
        if (SRGBWrites) GL.Disable(GL_FRAMEBUFFER_SRGB_);
    }
    TPassMatrices M;
    M.SetProjection(PrjMat);
    M.PushModelView(VwrMat);
    ApplyShader(ShadowCasterShader());
    GL.Enable(GL_DEPTH_TEST);
    if (GL.DepthFunc) GL.DepthFunc(GL_LESS_);
    // Casters pushed away from the light, so a lit surface is not shadowed by its own depth.
    const bool Offset = GL.PolygonOffset != nullptr;
    if (Offset) {
        const float Bias = Scene ? Scene->ShadowDepthBias : 1.0f;
        GL.PolygonOffset(ShadowOffsetSlope, ShadowOffsetUnits(Box.MapRds, Size[0], DepthRng, Bias,
                                                                    GLContextState().GLCaps.VendorNVIDIA));
        GL.Enable(GL_POLYGON_OFFSET_FILL);
    }
    // The planes are given in world space with the light's view on the stack: GL keeps them in the
    // light's eye space, where the casters arrive.
    const int32_t Planes = GL.ClipPlane ? std::clamp(ClipPlns, 0, MaxShadowClipPlanes) : 0;
    for (int32_t I = 0; I < Planes; ++I) {
        GL.ClipPlane(GL_CLIP_PLANE0 + GLenum(I), ClipPln[size_t(I)].data());
        GL.Enable(GL_CLIP_PLANE0 + GLenum(I));
    }
    CheckShadowGLError(TShadowFaultSite::CasterSetUp);
    // The engine's culling keeps the faces toward the viewer; from the light the back faces cast
    // the shadow as well, and drawing both leaves no gaps at open edges.
    GL.Disable(GL_CULL_FACE);
    // Whatever the frame left on the texture units would modulate the cut-outs' alpha. The unit
    // cache only calls the driver for units that hold something.
    for (int32_t U = 0; U < std::min(ShadowPassUnits, TexUnitCount); ++U) BindTexture(U, nullptr, 0);
    if (GL.AlphaFunc) GL.AlphaFunc(GL_GREATER_, ShadowAlphaRef);
    DrawCasters();
    if (Scene) Scene->OnRenderShadows.Execute(this);
    GL.Enable(GL_CULL_FACE);
    for (int32_t I = Planes - 1; I >= 0; --I) GL.Disable(GL_CLIP_PLANE0 + GLenum(I));
    if (Offset) GL.Disable(GL_POLYGON_OFFSET_FILL);
    M.Restore();
    CheckShadowGLError(TShadowFaultSite::CasterPass);
    if (SRGBWrites) GL.Enable(GL_FRAMEBUFFER_SRGB_);
}

void TShadowMapDirect::DrawCasters() {
    Casters = AlphaCasters = 0;
    const TConvexVol* Vol = Scene->SdwVVol.get();
    for (size_t I = 0; I < Scene->SSector.size(); ++I) {
        TSector* S = Scene->SSector[I];
        if (!S || !(S->NodeFlag & NF_InScene)) continue;
        if (I > 0 && !Meets(Vol, S->WCnt, S->RExt)) continue;
        PushMultMatrix(S->GLMat);
        for (TGeometry* G : S->Geometry) {
            if (!G) continue;
            if (!Meets(Vol, G->WCnt, G->RExt)) {
                G->VisBits &= ~0x80000000u;
                continue;
            }
            G->VisBits |= 0x80000000u;
            const bool OwnMatrix = !(G->ObjFlag & OF_SectorSpace);
            if (OwnMatrix) PushMultMatrix(G->GLMat);
            for (const SharedSubObject& Part : G->SubObj) {
                if (!Part || !Part->CastShadow || !Part->DepthRender) continue;
                ++Casters;
                // Cut-outs (foliage, fences, grilles): their opacity map modulates the white
                // emission, so the alpha test keeps only the solid texels.
                if (DrawShadowCaster(*Part, GL.AlphaFunc != nullptr, nullptr, nullptr)) ++AlphaCasters;
            }
            if (OwnMatrix) PopMatrix();
        }
        PopMatrix();
    }
}

void TShadowMapDirect::Bind(int32_t Unit) {
    if (!Ready) return;
    BindGLTex2D(Unit, Tex, 0);
    TexGen = ShadowTexGen(VwrMat, PrjMat);
    BoundTMU = Unit;
}

bool TShadowMapDirect::BindForShading(int32_t Unit) {
    if (!Ready) return false;
    Bind(Unit);
    return true;
}

// -- Factory -------------------------------------------------------------------------------------

std::unique_ptr<TAbstractShadowMap> CreateLightShadowMap(TLightSource& Light, int32_t Level) {
    const TGLCapabilities& Caps = GLContextState().GLCaps;
    if (!Caps.HasFBO || !Caps.HasShadow) return nullptr;
    const bool Directional = Light.PosAxis == 2;
    const int32_t S = ShadowMapSize(Directional, Level, Light.SdwDtlReduce, TextureState().MaxTextureSize);
    if (S <= 0) return nullptr;
    TScene* Scene = Light.Sector ? Light.Sector->Scene : nullptr;
    if (!Directional) {
        if (!Caps.HasVertexProgram || !Caps.HasFragmentProgram) return nullptr;
        auto Cube = std::make_unique<TShadowCubeMap>(S);
        Cube->Light = &Light;
        Cube->Scene = Scene;
        Cube->Initialise();
        ExcludeLightFixtures(Light);
        return Cube;
    }
    auto Map = std::make_unique<TShadowMapDirect>(S, S);
    Map->Light = &Light;
    Map->Scene = Scene;
    Map->Initialise();
    return Map;
}

void InstallShadowMaps() { ShadowMapFactory = CreateLightShadowMap; }

void UninstallShadowMaps() {
    if (ShadowMapFactory == CreateLightShadowMap) ShadowMapFactory = nullptr;
}
