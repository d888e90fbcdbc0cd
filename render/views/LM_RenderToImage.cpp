#include "render/views/LM_RenderToImage.h"

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/maths/LM_Matrices.h"
#include "core/program/LM_Main.h"
#include "platform/LP_GLContext.h"
#include "render/renderer/LM_3DView.h"
#include "render/effects/LM_PostEffects.h"
#include "render/effects/LM_Supersample.h"
#include "scene/nodes/LM_SceneNodes.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t RenderedImageFlags = 0x20000000;
constexpr int32_t ImagePassMode = 4;   // eight samples
constexpr int32_t ImageLODBiasLevel = 4;
constexpr GLenum DepthLEqual = 0x0203, DepthLess = 0x0201, AlphaGreater = 0x0204;
constexpr GLenum AlphaTest = 0x0BC0, Multisample = 0x809D;
constexpr GLenum PackAlignment = 0x0D05, ColourClearValue = 0x0C22, GL_RGBA32F_ = 0x8814;

// glDepthMask is not in the engine's table; looked up once.
void DepthWrites(bool On) {
    using TMask = void (*)(GLboolean);
    static TMask Mask = nullptr;
    if (!Mask) Mask = reinterpret_cast<TMask>(PlatGLGetProcAddress("glDepthMask"));
    if (Mask) Mask(On ? 1 : 0);
}
void DepthFunc(GLenum F) {
    if (GL.DepthFunc) GL.DepthFunc(F);
}

void Colour(float Alpha) {
    const float C[4] = {1, 1, 1, Alpha};
    GL.Color4fv(C);
}

bool CapOn(GLenum Cap) {
    GLint On = 0;
    GL.GetIntegerv(Cap, &On);
    return On != 0;
}
void SetCap(GLenum Cap, bool On) {
    if (On) GL.Enable(Cap);
    else GL.Disable(Cap);
}

// White, unlit, no textures, drawing the client arrays of Arrays (positions, or positions and
// texture coordinates): the coverage shader, and what each pass ends on so the next draw starts
// from a known state.
void ApplyPlainWhite(uint16_t Blend, uint16_t Arrays = VB_Positions) {
    // The renderer sets texture state past the unit cache: forget it, so the binds below (and the
    // frame copy's) reach the driver.
    ResetTexUnitCache();
    TShader S;
    S.EmisT = {1, 1, 1, 1};
    S.DiffT = {1, 1, 1, 1};
    S.BlendFunc = Blend;
    S.ShdrVBFrmt = Arrays;
    ApplyShader(S);
    BindVertexProgram(0);
    BindFragmentProgram(0);
    SetLighting(false);
    BindTexture(0, nullptr, 0);
    Colour(1);
}

// Coverage is drawn through fragment programs: fixed-function colour would pick up the frame's
// fog and colour state. The opacity comes as local parameter 0's w (the vertex colour's alpha is
// not dependable after the frame: the parts draw their own colour arrays). White with that
// opacity; white with the opacity of the map on unit 0 times it.
constexpr const char* WhiteProgram =
    "!!ARBfp1.0\nPARAM c0 = {1,1,1,1};\nMOV result.color.xyz, c0;\nMOV result.color.w, program.local[0].w;\nEND\n";
constexpr const char* MaskProgram =
    "!!ARBfp1.0\nOPTION ARB_precision_hint_fastest;\nPARAM c0 = {1,1,1,1};\nTEMP r0;\n"
    "TEX r0, fragment.texcoord[0], texture[0], 2D;\nMOV result.color.xyz, c0;\n"
    "MUL result.color.w, r0.w, program.local[0].w;\nEND\n";
constexpr GLenum FragmentProgramTarget = 0x8804;   // GL_FRAGMENT_PROGRAM_ARB

void Opacity(float Alpha) {
    const float C[4] = {1, 1, 1, Alpha};
    if (GL.ProgramLocalParameter4fvARB) GL.ProgramLocalParameter4fvARB(FragmentProgramTarget, 0, C);
}

// A cut-out or blended shader's map on unit 0; without one the map's opacity is taken as full.
void BindCoverageMap(TShader& Sh, GLuint Mask, GLuint White) {
    if (Sh.Tex0) {
        BindTexture(0, Sh.Tex0, 0);
        BindFragmentProgram(Mask);
    } else {
        BindTexture(0, nullptr, 0);
        BindFragmentProgram(White);
    }
    Opacity(Sh.DiffT[3]);
}

}   // namespace

// -- Coverage ---------------------------------------------------------------------------------

TAlphaRenderer::~TAlphaRenderer() {
    DeleteFragmentProgram(WhiteFP);
    DeleteFragmentProgram(MaskFP);
}

void TAlphaRenderer::RenderScene() {
    T3DView* View = ViewState().CurrentView;
    VisMsk = View ? View->VisMask : 0;
    const bool MS = GLContextState().MultisampleOn;
    GL.Enable(GL_DEPTH_TEST);
    DepthWrites(true);
    DepthFunc(DepthLEqual);
    GL.ClearColor(0, 0, 0, 0);
    GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (MS) GL.Enable(Multisample);
    if (!Scene) {
        if (MS) GL.Disable(Multisample);
        GL.Disable(GL_DEPTH_TEST);
        return;
    }

    // Draws every visible sub-object of each shader in List, Before called once per shader and
    // sector ahead of its first visible part.
    auto DrawList = [this](TShaderList& List, auto&& Before) {
        for (TSector* S : Scene->SSector) {
            if (!S || !(S->VisBits & VisMsk)) continue;
            PushMultMatrix(S->GLMat);
            for (TShader& Sh : List.Shdr) {
                if (Sh.hMat < 0 || size_t(Sh.hMat) >= S->MatRef.size()) continue;
                bool First = true;
                for (const TMatRefListItem& It : S->MatRef[size_t(Sh.hMat)].Item) {
                    TGeometry* G = It.Obj;
                    if (!G || !(G->VisBits & VisMsk)) continue;
                    if (First) Before(Sh);
                    First = false;
                    G->Render(It.SO);
                }
            }
            PopMatrix();
        }
    };

    if (!WhiteFP) WhiteFP = CreateFragmentProgram(WhiteProgram);
    if (!MaskFP) MaskFP = CreateFragmentProgram(MaskProgram);
    const GLuint White = WhiteFP, Mask = MaskFP;
    // Opaque: plain white, positions only.
    ApplyPlainWhite(BF_Off);
    BindFragmentProgram(White);
    Opacity(1);
    DrawList(ShaderSet[SL_OpqBas], [](TShader&) {});

    // Cut-outs: where the map is solid (alpha above 0.75) they cover fully and write depth. The
    // map is looked up at the parts' texture coordinates, so those arrays are drawn as well.
    if (GL.AlphaFunc) {
        ApplyPlainWhite(BF_Off, VB_TexCoords);
        GL.Enable(AlphaTest);
        GL.AlphaFunc(AlphaGreater, 0.75f);
        DrawList(ShaderSet[SL_OpqCov], [&](TShader& Sh) { BindCoverageMap(Sh, Mask, White); });
        // Soft edges: what is barely there adds blended coverage, only in front of what is solid.
        DepthWrites(false);
        DepthFunc(DepthLess);
        GL.AlphaFunc(AlphaGreater, 0.008f);
        SetBlendFunc(0x203);
        DrawList(ShaderSet[SL_OpqCov], [&](TShader& Sh) { BindCoverageMap(Sh, Mask, White); });
        SetBlendFunc(BF_Off);
        DepthFunc(DepthLEqual);
        DepthWrites(true);
        GL.Disable(AlphaTest);
        BindTexture(0, nullptr, 0);
    }

    // Blended: each adds its opacity (times its map's), in front of what is solid.
    ApplyPlainWhite(BF_Off, VB_TexCoords);
    DepthWrites(false);
    SetBlendFunc(0x201);
    DrawList(ShaderSet[SL_BlnBas], [&](TShader& Sh) {
        BindCoverageMap(Sh, Mask, White);
        if (Sh.MatrlParams & MTP_TwoSided) GL.Disable(GL_CULL_FACE);
        else GL.Enable(GL_CULL_FACE);
    });
    BindTexture(0, nullptr, 0);
    BindFragmentProgram(0);
    SetBlendFunc(BF_Off);
    ApplyPlainWhite(BF_Off);
    DepthWrites(true);
    GL.Disable(GL_DEPTH_TEST);
    if (MS) GL.Disable(Multisample);
}

// -- Averaged passes --------------------------------------------------------------------------

// The view state of supersampling pass K of Mode: its jitter, and how far through the passes it is.
static void SetPassJitter(TViewState& S, int32_t Mode, const TSupersampleMode& M, int32_t K, const TA2f& Ofs) {
    S.MSJitter = Ofs;
    S.MSPassMode = Mode;
    S.MSSamples = M.Samples;
    S.MSPassEnd = float(K + 1) / float(M.Samples);
    S.MSJitterIdx = M.First + K;
}

std::vector<uint8_t> RenderAveragedPasses(T3DView& View, int32_t Mode, GLint X, GLint Y, GLenum Format) {
    TFrameBuffer* FB = FrameBufferState().CurrentFrameBuffer;
    const TSupersampleMode& M = GetSupersampleMode(Mode);
    const std::span<const TA2f> Offsets = SupersampleOffsets(Mode);
    const int32_t W = View.ViewSize[0], H = View.ViewSize[1];
    const size_t Channels = Format == GL_RED ? 1 : 4;
    std::vector<uint8_t> Pass(size_t(W) * size_t(H) * Channels);
    std::vector<uint32_t> Sum(Pass.size(), 0);
    TViewState& S = ViewState();
    GL.PixelStorei(PackAlignment, 1);
    for (int32_t K = 0; K < int32_t(Offsets.size()); ++K) {
        const TA2f Ofs = Offsets[size_t(K)];
        SetPassJitter(S, Mode, M, K, Ofs);
        const bool Pushed = FB && FB->GetViewport(0, 0, W, H);
        View.Render(0, View.PrjLft * 2 * Ofs[0] / float(W), View.PrjBtm * 2 * Ofs[1] / float(H));
        ApplyPlainWhite(0x203);
        if (Pushed) FB->ReleaseViewport();
        // Summed exactly on this side: the mean carries no rounding of a running blend.
        GL.ReadPixels(X, Y, W, H, Format, GL_UNSIGNED_BYTE, Pass.data());
        for (size_t I = 0; I < Pass.size(); ++I) Sum[I] += Pass[I];
    }
    EndSupersampling();
    const uint32_t N = uint32_t(std::max<size_t>(Offsets.size(), 1));
    for (size_t I = 0; I < Pass.size(); ++I) Pass[I] = uint8_t((Sum[I] + N / 2) / N);
    return Pass;
}

bool AverageThroughViewCopy(T3DView& View, int32_t Mode) {
    TFrameBuffer* FB = FrameBufferState().CurrentFrameBuffer;
    const int32_t W = View.ViewSize[0], H = View.ViewSize[1];
    if (!FB || !GLContextState().GLCaps.HasFBO) return false;
    View.AddBufferUser();
    // The copy must hold the region whole (a power-of-two texture would be drawn back squeezed).
    if (!View.BufferTex.glName || View.BufSize[0] != W || View.BufSize[1] != H || View.UseRegion) {
        View.RemoveBufferUser();
        return false;
    }
    // The running mean is kept in floats: blended into the window's bytes it would be rounded at
    // every pass, and eight passes drift up to two steps from the true mean.
    TFrameBuffer Mean;
    GLuint MeanTex = 0;
    if (Mean.CreateFBO()) {
        Mean.SetSize(W, H);
        MeanTex = CreateEffectTexture(W, H, GL_RGBA32F_, GL_RGBA, GL_FLOAT);
        Mean.Bind();
        GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, MeanTex, 0);
        GL.DrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
        const bool Complete = !GL.CheckFramebufferStatusEXT ||
                              GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
        Mean.UnBind();
        if (!Complete) DeleteEffectTexture(MeanTex);
    }
    if (!MeanTex) {
        View.RemoveBufferUser();
        return false;
    }
    // The passes' bytes are averaged as they are, encoded or not: nothing drawn here re-encodes.
    const bool SRGB = CapOn(GL_FRAMEBUFFER_SRGB_);
    const TSupersampleMode& M = GetSupersampleMode(Mode);
    const std::span<const TA2f> Offsets = SupersampleOffsets(Mode);
    TViewState& S = ViewState();
    for (int32_t K = 0; K < int32_t(Offsets.size()); ++K) {
        const TA2f Ofs = Offsets[size_t(K)];
        SetPassJitter(S, Mode, M, K, Ofs);
        SetCap(GL_FRAMEBUFFER_SRGB_, SRGB);
        const bool Pushed = FB->GetViewport(0, 0, W, H);
        View.Render(0, View.PrjLft * 2 * Ofs[0] / float(W), View.PrjBtm * 2 * Ofs[1] / float(H));
        ApplyPlainWhite(0x203);
        View.CopyToBuffer();
        if (Pushed) FB->ReleaseViewport();
        // The pass over the mean so far with opacity 1 / (k + 1).
        GL.Disable(GL_FRAMEBUFFER_SRGB_);
        GL.Disable(GL_DEPTH_TEST);
        Mean.Bind();
        View.RestoreBuffer(1.0f / float(K + 1));
        Mean.UnBind();
    }
    EndSupersampling();
    // The mean back into the window's region, and into the view's copy for what reads it next.
    const bool Pushed = FB->GetViewport(0, 0, W, H);
    std::swap(View.BufferTex.glName, MeanTex);
    ResetTexUnitCache();
    View.RestoreBuffer(1.0f);
    std::swap(View.BufferTex.glName, MeanTex);
    ResetTexUnitCache();
    View.CopyToBuffer();
    if (Pushed) FB->ReleaseViewport();
    DeleteEffectTexture(MeanTex);
    SetCap(GL_FRAMEBUFFER_SRGB_, SRGB);
    return true;
}

// -- The image --------------------------------------------------------------------------------

bool RenderViewToImage(T3DView& View, PLMImage& Image, std::string* Error) {
    auto Fail = [Error](const std::string& Why) {
        if (Error) *Error = "render to image: " + Why;
        return false;
    };
    TFrameBuffer* FB = FrameBufferState().CurrentFrameBuffer;
    auto* Main = dynamic_cast<TRenderer*>(View.Renderer);
    if (!View.Scene || !Main) return Fail("the view has no scene or no renderer");
    if (!FB) return Fail("no frame buffer is current");
    const int32_t W = View.ViewSize[0], H = View.ViewSize[1];
    GLint MaxDims[2] = {0, 0};
    GL.GetIntegerv(0x0D3A /*GL_MAX_VIEWPORT_DIMS*/, MaxDims);
    if (W <= 0 || H <= 0 || W > FB->Size[0] || H > FB->Size[1] || (MaxDims[0] > 0 && (W > MaxDims[0] || H > MaxDims[1])))
        return Fail("a view of " + std::to_string(W) + " x " + std::to_string(H) + " does not fit the frame buffer of " +
                    std::to_string(FB->Size[0]) + " x " + std::to_string(FB->Size[1]));

    PLMImage Out = Image;
    if (!Out.Get() || Out->Size[0] != W || Out->Size[1] != H || Out->PixelFormat != PF_RGBA8)
        Out = CreateImageBlock(W, H, RenderedImageFlags, PF_RGBA8);
    if (!Out.Get()) return Fail("no memory for an image of " + std::to_string(W) + " x " + std::to_string(H));

    // The caller's state, which this leaves as it found it.
    GLfloat Clear[4] = {};
    GL.GetFloatv(ColourClearValue, Clear);
    GLint PackAlign = 4;
    GL.GetIntegerv(PackAlignment, &PackAlign);
    const bool CallerSRGB = CapOn(GL_FRAMEBUFFER_SRGB_), CallerMS = CapOn(Multisample);
    const float CallerLODBias = GLContextState().TexLODBias;
    // Textures are sharpened as for a supersampled frame.
    SetSupersampleLODBias(ImageLODBiasLevel);
    // The picture stands on black, whatever the scene's background.
    Main->SceneEnv = dynamic_cast<TRenderEnvironment*>(View.Scene->Environment);
    TRenderEnvironment* const Env = Main->SceneEnv;
    const TA4f Background = Env ? Env->BkgColr : TA4f{};
    if (Env) Env->BkgColr = {0, 0, 0, 1};
    GL.ClearColor(0, 0, 0, 1);

    FB->Reset();
    const bool Region = FB->GetSubregion(0, 0, W, H);
    // The region in GL's window coordinates: buffer rows run down, GL's run up.
    const TRect R = FB->RegionStack[size_t(FB->RegionStackPos)].Rect;
    const GLint ReadX = R.L, ReadY = FB->Size[1] - R.B;
    const bool Linear = IniState().LinearRGB;
    SetCap(GL_FRAMEBUFFER_SRGB_, Linear);

    // Colour: the averaged passes (rows as GL returns them: the bottom one first), averaged on the
    // driver where it can hold the mean, so the view's bloom can run on it there; otherwise on this
    // side, without bloom.
    if (AverageThroughViewCopy(View, ImagePassMode)) {
        if (View.UsePostProcess && View.BloomConv) {
            const bool Pushed = FB->GetViewport(0, 0, W, H);
            View.PostProcess(MainState().FrameTime);
            ApplyPlainWhite(0x203);
            if (Pushed) FB->ReleaseViewport();
        }
        View.RemoveBufferUser();
        GL.PixelStorei(PackAlignment, 1);
        GL.ReadPixels(ReadX, ReadY, W, H, GL_RGBA, GL_UNSIGNED_BYTE, Out->Data);
    } else {
        const std::vector<uint8_t> Colour = RenderAveragedPasses(View, ImagePassMode, ReadX, ReadY, GL_RGBA);
        std::copy(Colour.begin(), Colour.end(), Out->Data);
    }
    if (Env) Env->BkgColr = Background;

    // Coverage: the same lists white on black, averaged the way the colour was. Coverage is a
    // fraction, not a colour: it is drawn and averaged without sRGB encoding, or a half-covered
    // pixel would read as three quarters.
    if (Linear) GL.Disable(GL_FRAMEBUFFER_SRGB_);
    TAlphaRenderer Alpha;
    Alpha.Scene = Main->Scene;
    Alpha.ShaderSet = Main->ShaderSet;
    View.Renderer = &Alpha;
    std::vector<uint8_t> Cover;
    if (AverageThroughViewCopy(View, ImagePassMode)) {
        Cover.resize(size_t(W) * size_t(H));
        GL.PixelStorei(PackAlignment, 1);
        GL.ReadPixels(ReadX, ReadY, W, H, GL_RED, GL_UNSIGNED_BYTE, Cover.data());
        View.RemoveBufferUser();
    } else {
        Cover = RenderAveragedPasses(View, ImagePassMode, ReadX, ReadY, GL_RED);
    }
    View.Renderer = Main;
    if (Region) FB->ReleaseSubregion();
    for (size_t I = 0; I < Cover.size(); ++I) Out->Data[I * 4 + 3] = Cover[I];

    SetCap(GL_FRAMEBUFFER_SRGB_, CallerSRGB);
    SetCap(Multisample, CallerMS);
    GLContextState().TexLODBias = CallerLODBias;
    GL.PixelStorei(PackAlignment, PackAlign);
    GL.ClearColor(Clear[0], Clear[1], Clear[2], Clear[3]);
    Image = std::move(Out);
    RequestRedraw();
    return true;
}
