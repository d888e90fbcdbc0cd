#include "render/shadows/LM_AOMap.h"

#include "render/shadows/LM_AmbientVolume.h"

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Matrices.h"
#include "render/materials/LM_Materials.h"
#include "render/effects/LM_PostEffects.h"
#include "render/shadows/LM_ShadowMap.h"
#include "scene/meshes/LM_Intersection.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t BlurRadius = 7;          // 13 taps, sigma 2.8
constexpr float CasterMargin = 400;        // geometry this far outside the view still casts

// Alpha-tested casters (foliage, fences) keep only the texels whose opacity is above 0.95. The
// fixed-function alpha test is not in the engine's GL table, so this program discards the rest.
const char* const AlphaCutText =
    "!!ARBfp1.0\nTEMP a;\nTEX a, fragment.texcoord[0], texture[0], 2D;\nSUB a.w, a.w, 0.95;\nKIL a.w;\n"
    "MOV result.color, fragment.color;\nEND";
GLuint ActiveAlphaCutFP = 0;   // the program of the map drawing now

uint32_t BindAlphaCut(TShader&) {
    BindFragmentProgram(ActiveAlphaCutFP);
    return SPF_FragmentProgram;
}

// The opacity map of a part that casts an alpha-tested shadow, or null.
TTexture* AlphaCutMap(const TSubObject& Part) {
    if (!Part.ShadowAlpha) return nullptr;
    const auto* M = dynamic_cast<const TManagedMaterial*>(Part.Material);
    return M ? M->OpMap : nullptr;
}

// Whether a bounding sphere meets a hull (pushed out by its Inflate when Inflated).
bool Meets(TConvexVol& Vol, const TA3f& Centre, float Radius, bool Inflated) {
    TBoundingVol Bv;
    Bv.Cnt = Centre;
    Bv.Rds = Radius;
    Bv.BExt = {Radius, Radius, Radius};
    Bv.Mat = IdentityMat4x3;
    return Inflated ? Vol.BVIntersects_I(&Bv) : Vol.BVIntersects(&Bv);
}

void AttachColour(GLuint Texture) {
    if (GL.FramebufferTexture2DEXT)
        GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, Texture, 0);
}

void SetTapOffsets(int32_t Pairs, float StepX, float StepY) {
    if (!GL.ProgramLocalParameter4fvARB) return;
    for (int32_t I = 0; I < Pairs; ++I) {
        const float V[4] = {StepX * float(I + 1), StepY * float(I + 1), 0, 0};
        GL.ProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, GLuint(I), V);
    }
}

}  // namespace

// -- Kernel and program ----------------------------------------------------------------------------

std::vector<float> AOBlurWeights(int32_t Radius) {
    const int32_t R = std::max(Radius, 1);
    const int32_t N = R - 1;
    const double Sigma = (N < 6 ? 0.5 : 0.4) * R;
    std::vector<float> W(size_t(N) + 1);
    double Sum = 0;
    for (int32_t I = 0; I <= N; ++I) {
        const double V = std::exp(-double(I * I) / (2 * Sigma * Sigma));
        W[size_t(I)] = float(V);
        Sum += (I ? 2 : 1) * V;
    }
    for (float& V : W) V = float(V / Sum);
    return W;
}

std::string AOBlurProgramText(int32_t Radius) {
    return BlurProgramText(AOBlurWeights(Radius), TBlurChannels::Red, false);
}

GLuint TElevAOMap::BuildBlurProgram(int32_t Radius) { return CreateFragmentProgram(AOBlurProgramText(Radius)); }

// -- Life ------------------------------------------------------------------------------------------

std::unique_ptr<TRendererAOMap> CreateGlobalAOMap(uint32_t Mode) {
    if (Mode == 1) return std::make_unique<TElevAOMap>();
    if (Mode == 2) return std::make_unique<TISAmbientMap>();
    return nullptr;
}

TElevAOMap::~TElevAOMap() {
    DeleteFragmentProgram(FilterFP);
    DeleteFragmentProgram(AlphaCutFP);
    DeleteEffectTexture(Tex0, BoundUnit);
    DeleteEffectTexture(Tex1, BoundUnit);
    DeleteEffectTexture(Tex2, BoundUnit);
    MemBuf = {};
}

void TElevAOMap::Initialise() {
    if (Ready) return;
    // Each blur pass halves the map: below four texels a side the result would have none.
    Size = {std::max(Size[0], 4), std::max(Size[1], 4)};
    BlurRd = BlurRadius - 1;
    FilterFP = BuildBlurProgram(BlurRadius);
    AlphaCutFP = CreateFragmentProgram(AlphaCutText);
    AlphaShader.EmisT = {1, 1, 1, 1};
    AlphaShader.BlendFunc = BF_Off;
    AlphaShader.ShdrVBFrmt = 0x100;   // texture coordinates of set 0 on unit 0
    AlphaShader.SetupProc = BindAlphaCut;
    if (!Buffer.CreateFBO() || !Buffer2.CreateFBO()) return;
    Buffer.SetSize(Size[0], Size[1]);
    Buffer2.SetSize(Size[0] / 2, Size[1] / 2);

    if (GLContextState().GLCaps.HasDepthTexture)
        Tex0 = CreateEffectTexture(Size[0], Size[1], GL_DEPTH_COMPONENT16_, GL_DEPTH_COMPONENT_, GL_UNSIGNED_SHORT);
    else
        Tex0 = CreateEffectTexture(Size[0], Size[1], GL_DEPTH_COMPONENT_, GL_DEPTH_COMPONENT_, GL_UNSIGNED_BYTE);
    Tex1 = CreateEffectTexture(Size[0] / 2, Size[1] / 2, GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE);
    Tex2 = CreateEffectTexture(Size[0] / 4, Size[1] / 4, GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE);
    if (CPUOutput) MemBuf.assign(size_t(Size[0] / 4) * size_t(Size[1] / 4), 0);

    Buffer.Bind();
    GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT_, GL_TEXTURE_2D, Tex0, 0);
    GL.DrawBuffer(GL_NONE_);
    GL.ReadBuffer(GL_NONE_);
    Buffer.UnBind();
    Buffer2.Bind();
    AttachColour(Tex1);
    GL.DrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    GL.ReadBuffer(GL_NONE_);
    Buffer2.UnBind();
    Ready = Tex0 && Tex1 && Tex2;
}

// -- Matrices --------------------------------------------------------------------------------------

void TElevAOMap::UpdateMatrices(const TA3f& Target) {
    const float C = AOUnitsPerTexel * float(Size[0]) / 2;
    // Orthographic over (-c, -c) .. (c, c) with view depth h mapped to 1 - h / 1700: the higher,
    // the nearer.
    PrjMat = {{{1 / C, 0, 0, 0}, {0, 1 / C, 0, 0}, {0, 0, -2 / AOMaxHeight, 0}, {0, 0, 1, 1}}};
    // Snapped to whole steps of four texels, so the blurred result does not swim as the target moves.
    const float Step = 2.0f * float(AOSnapTexels) * C / float(Size[0]);
    const float X = Step * std::nearbyint(Target[0] / Step);
    const float Z = Step * std::nearbyint(Target[2] / Step);
    VwrMat = {{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {-X, -Z, 0, 1}}};
}

void TElevAOMap::UpdateProjection() {
    static constexpr TA4x4f Bias = {{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 0}, {0.5f, 0.5f, 0.5f, 1}}};
    TA4x4f VP, Full;
    MulMat4x4(VP, VwrMat, PrjMat);
    MulMat4x4(Full, VP, Bias);
    TexGen = TransposeMat4x4(Full);
    PublishTexGen();
}

// -- Per frame -------------------------------------------------------------------------------------

void TElevAOMap::Update() {
    if (!Ready) return;
    UpdateMatrices(HasView ? ViewTarget : TA3f{0, 0, 0});
    GLint SRGBWrites = 0;
    if (IniState().LinearRGB) {
        GL.GetIntegerv(GL_FRAMEBUFFER_SRGB_, &SRGBWrites);
        if (SRGBWrites) GL.Disable(GL_FRAMEBUFFER_SRGB_);
    }
    RenderElevation();
    Blur();
    if (SRGBWrites) GL.Enable(GL_FRAMEBUFFER_SRGB_);
}

void TElevAOMap::RenderElevation() {
    Buffer.Bind();
    TPassMatrices M;
    M.SetProjection(PrjMat);
    M.PushModelView(VwrMat);
    ApplyShader(ShadowCasterShader());
    GL.Enable(GL_DEPTH_TEST);
    GL.Clear(GL_DEPTH_BUFFER_BIT);
    // The top-down view mirrors the scene (world (x, y, z) to (x, z, y)), so every face turns
    // around; the engine's culling keeps back faces, so it is switched off here instead, and the
    // depth test keeps the highest surface either way.
    GL.Disable(GL_CULL_FACE);
    DrawSceneCasters();
    if (OnRenderAmbOcc) OnRenderAmbOcc();
    BindVertexProgram(0);
    Buffer.UnBind();
    GL.Enable(GL_CULL_FACE);
    M.Restore();
}

void TElevAOMap::DrawSceneCasters() {
    if (!Scene) return;
    TConvexVol* Vol = HasView ? ViewVolume : nullptr;
    for (size_t I = 0; I < Scene->SSector.size(); ++I) {
        TSector* S = Scene->SSector[I];
        if (!S || !(S->NodeFlag & NF_InScene)) continue;
        if (I > 0 && Vol && !Meets(*Vol, S->WCnt, S->RExt, false)) continue;
        if (Vol) Vol->Inflate = CasterMargin;
        PushMultMatrix(S->GLMat);
        for (TGeometry* G : S->Geometry) {
            if (!G || (Vol && !Meets(*Vol, G->WCnt, G->RExt, true))) continue;
            const bool OwnMatrix = !(G->ObjFlag & OF_SectorSpace);
            if (OwnMatrix) PushMultMatrix(G->GLMat);
            for (const SharedSubObject& Part : G->SubObj) {
                if (!Part || !Part->CastShadow || !Part->DepthRender) continue;
                TTexture* OpMap = AlphaCutFP ? AlphaCutMap(*Part) : nullptr;
                if (!OpMap) {
                    Part->DepthRender();
                    continue;
                }
                // The opacity map on unit 0 with its texture coordinates, then back to the plain
                // depth shader, so the shader cache never keeps this record.
                AlphaShader.Tex0 = OpMap;
                ActiveAlphaCutFP = AlphaCutFP;
                ApplyShader(AlphaShader);
                GL.Disable(GL_CULL_FACE);
                Part->DepthRender();
                ApplyShader(ShadowCasterShader());
                GL.Disable(GL_CULL_FACE);
            }
            if (OwnMatrix) PopMatrix();
        }
        if (Vol) Vol->Inflate = 0;
        PopMatrix();
    }
}

void TElevAOMap::Blur() {
    const int32_t W = Size[0], H = Size[1];
    ApplyShader(ShadowCasterShader());
    GL.Disable(GL_DEPTH_TEST);
    Buffer2.Bind();
    TPassMatrices M;
    M.Set(float(W) / 2, float(H) / 2);
    BindFragmentProgram(FilterFP);
    const uint8_t White[4] = {255, 255, 255, 255};
    GL.Color4ubv(White);

    // Across the full-size depth into the half-size target, then down into the quarter-size one.
    AttachColour(Tex1);
    BindGLTex2D(0, Tex0, 2);
    SetTapOffsets(BlurRd, 2.0f / float(W), 0);
    DrawTexturedQuad(0, 0, float(W) / 2, float(H) / 2, 0, 0, 1, 1);
    AttachColour(Tex2);
    BindGLTex2D(0, Tex1, 2);
    SetTapOffsets(BlurRd, 0, 2.0f / float(H));
    DrawTexturedQuad(0, 0, float(W) / 4, float(H) / 4, 0, 0, 1, 1);

    if (CPUOutput && MemBuf.size() == size_t(W / 4) * size_t(H / 4)) {
        GLint Alignment = 4;
        GL.GetIntegerv(GL_PACK_ALIGNMENT, &Alignment);
        GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
        GL.ReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
        // Red is the luminance as stored (glReadPixels' luminance would be the sum of the channels).
        GL.ReadPixels(0, 0, W / 4, H / 4, GL_RED, GL_UNSIGNED_BYTE, MemBuf.data());
        GL.ReadBuffer(GL_NONE_);
        GL.PixelStorei(GL_PACK_ALIGNMENT, Alignment);
    }
    AttachColour(0);
    BindFragmentProgram(0);
    Buffer2.UnBind();
    GL.Enable(GL_DEPTH_TEST);
    M.Restore();
}

void TElevAOMap::Bind(int32_t Unit) {
    BindGLTex2D(Unit, Tex2, 2);
    SetActiveTexUnit(Unit);
    BoundUnit = Unit;
    UpdateProjection();
}
