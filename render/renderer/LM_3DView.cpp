// The 3D view (see the header).
#include "render/renderer/LM_3DView.h"

#include <algorithm>
#include <cmath>

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_OpenGL.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/maths/LM_Matrices.h"
#include "core/program/LM_Main.h"
#include "platform/LP_GLContext.h"
#include "render/effects/LM_Bloom.h"
#include "render/effects/LM_PostEffects.h"
#include "render/renderer/LM_Renderer.h"

namespace {
constinit TViewState ViewStateRec;
}
TViewState& ViewState() { return ViewStateRec; }
void ResetViewState() { ViewStateRec = TViewState{}; }

std::span<const TA2f> (*SupersampleOffsetsProc)(int32_t Mode) = nullptr;

namespace {
constexpr GLenum ProjectionMatrix = 0x0BA7;   // GL_PROJECTION_MATRIX
const TA2f CentreSample[1] = {{0, 0}};
}  // namespace

void BeginSupersamplePass(int32_t Mode, int32_t Pass) {
    std::span<const TA2f> Offsets = SupersampleOffsetsProc ? SupersampleOffsetsProc(Mode) : std::span<const TA2f>();
    if (Offsets.empty()) Offsets = CentreSample;
    TViewState& S = ViewState();
    S.MSPassMode = Mode;
    S.MSSamples = int32_t(Offsets.size());
    S.MSPass = std::clamp(Pass, 0, S.MSSamples - 1);
    S.MSJitterIdx = S.MSPass;
    S.MSJitter = Offsets[size_t(S.MSPass)];
    S.MSPassEnd = float(S.MSPass + 1) / float(S.MSSamples);
    S.MSPassRemain = 1.0f - float(S.MSPass) / float(S.MSSamples);
    S.MSRenderMode = S.MSSamples > 1 ? Mode : 0;
}

void EndSupersampling() {
    TViewState& S = ViewState();
    S.MSPassMode = 0;
    S.MSSamples = 1;
    S.MSPass = 0;
    S.MSJitterIdx = 0;
    S.MSJitter = {0, 0};
    S.MSPassEnd = 0.5f;
    S.MSPassRemain = 0.5f;
    S.MSRenderMode = 0;
}

TA2i ViewBufferSize(int32_t W, int32_t H, float Scale, bool NonPow2, int32_t MaxSize) {
    TA2i S{int32_t(std::lround(double(W) * Scale)), int32_t(std::lround(double(H) * Scale))};
    for (int32_t& N : S) {
        N = std::max(N, 1);
        if (!NonPow2) {
            int32_t P = 1;
            while (P < N && P < (1 << 30)) P <<= 1;
            N = P;
        }
        if (MaxSize > 0) N = std::min(N, MaxSize);
    }
    return S;
}

// ==================================================================================================
// Life
// ==================================================================================================

T3DView::T3DView() {
    OwnCam = std::make_unique<TCamera>();
    OwnTgt = std::make_unique<T3DNode>();
    OwnCam->LclMat[3] = DefaultCameraPos;
    OwnCam->Target = OwnTgt.get();
    OwnTgt->Updatematrices();
    OwnCam->Updatematrices();
    OwnCam->LookAtTarget();
    Camera = OwnCam.get();
    ViewHull.Poly.resize(6);
    ViewHull.Polys = -1;
    UpdateProjection();
    Supersample = IniState().Supersample;
    ShowFPS = IniState().ShowFPS;
    ViewState().CurrentView = this;
}

T3DView::~T3DView() {
    BloomConv.reset();
    if (ViewState().CurrentView == this) ViewState().CurrentView = nullptr;
    if (ViewVolIdx >= 0 && Scene) {
        Scene->ViewVols = std::max(Scene->ViewVols - 1, 0);
        if (size_t(ViewVolIdx) < Scene->ViewVol.size()) Scene->ViewVol[size_t(ViewVolIdx)].reset();
        Scene->UpdateViewer = PUpdateViewer;
    }
    ReleaseViewBuffer();
}

void T3DView::SetScene(TScene* NewScene) {
    Scene = NewScene;
    Renderer = Scene && !Scene->Renderer.empty() ? Scene->Renderer[0].get() : nullptr;
    if (!Scene) return;
    PUpdateViewer = Scene->UpdateViewer;
    Scene->UpdateViewer = [this] { return UpdateViewer(); };
    if (ViewVolIdx < 0) {
        ViewVolIdx = Scene->ViewVols;
        VisMask = 1u << (ViewVolIdx & 31);
        ++Scene->ViewVols;
        if (Scene->ViewVol.size() < size_t(Scene->ViewVols)) Scene->ViewVol.resize(size_t(Scene->ViewVols));
    }
    ComputeViewHull();
    ViewHull.CopyTo(Scene->ViewVol[size_t(ViewVolIdx)]);
}

// ==================================================================================================
// Size, region, projection
// ==================================================================================================

void T3DView::SetViewSize(int32_t Wdt, int32_t Hgt) {
    ViewSize = {std::max(1, Wdt), std::max(1, Hgt)};
    ViewAspect = float(ViewSize[0]) / float(ViewSize[1]);
    SetViewRegion(UseRegion ? ViewRgn : TRect{});
    UpdateProjection();
}

void T3DView::SetViewRegion(const TRect& R) {
    const int32_t W = R.R - R.L, H = R.B - R.T;
    UseRegion = W > 0 && H > 0 && (W != ViewSize[0] || H != ViewSize[1]);
    ViewRgn = UseRegion ? R : TRect{0, 0, ViewSize[0], ViewSize[1]};
    if (BufferUse <= 0) {
        ReleaseViewBuffer();
        BufSize = {0, 0, 0};
    } else {
        UpdateViewBuffer(BufferTex, 1.0f);
        BufSize = {BufferTex.Image.Size[0], BufferTex.Image.Size[1], BufferTex.Image.Size[2]};
        if (HoldsPasses)
            for (size_t I = 0; I < HeldTex.size(); ++I)
                if (I < size_t(MaxCopiedPasses) || HeldTex[I].glName) UpdateHeldTexture(HeldTex[I]);
    }
    BufferValid = false;
    PostKept = false;
    if (UsePostProcess && BloomConv) BloomConv->SetImageSize(ViewRgn.R - ViewRgn.L, ViewRgn.B - ViewRgn.T);
}

namespace {

// A texture the screen is copied into, made or sized anew to S (left alone when it already has that
// size): one level, clamped at the edges, filtered by Filter, stored as Internal.
void SizeScreenTexture(TTexture& Tex, TA2i S, uint32_t PixelFormat, GLint Filter, GLint Internal, GLenum Format,
                       bool SkipDecode = false) {
    if (Tex.glName && Tex.Image.Size[0] == S[0] && Tex.Image.Size[1] == S[1]) return;
    if (!Tex.glName) GL.GenTextures(1, &Tex.glName);
    Tex.glMode = GL_TEXTURE_2D;
    Tex.Params = 0x33 | TP_NoLODBias;
    Tex.Image.Size[0] = S[0];
    Tex.Image.Size[1] = S[1];
    Tex.Image.Size[2] = 1;
    Tex.Image.PixelFormat = PixelFormat;
    // Bound on the active unit only while it is made, and the unit's own texture put back: the
    // texture-unit cache's record stays true. Forgotten instead, a 2-D target the cache had enabled
    // would stay on unknown to it, and the next untextured draw would sample this texture (the held
    // textures are also made during a frame, between passes).
    GLint Previous = 0;
    GL.GetIntegerv(0x8069 /*GL_TEXTURE_BINDING_2D*/, &Previous);
    GL.BindTexture(GL_TEXTURE_2D, Tex.glName);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, Filter);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, Filter);
    GL.TexParameteri(GL_TEXTURE_2D, 0x2802 /*GL_TEXTURE_WRAP_S*/, 0x812F /*GL_CLAMP_TO_EDGE*/);
    GL.TexParameteri(GL_TEXTURE_2D, 0x2803 /*GL_TEXTURE_WRAP_T*/, 0x812F);
    GL.TexImage2D(GL_TEXTURE_2D, 0, Internal, S[0], S[1], 0, Format, GL_UNSIGNED_BYTE, nullptr);
    if (SkipDecode) GL.TexParameteri(GL_TEXTURE_2D, 0x8A48 /*GL_TEXTURE_SRGB_DECODE_EXT*/, 0x8A4A /*GL_SKIP_DECODE_EXT*/);
    GL.BindTexture(GL_TEXTURE_2D, GLuint(Previous));
}

}  // namespace

// The copy texture is the view's own GL texture, sized exactly (no detail reduction, no mip levels):
// it never joins the texture unit's shared names, so the view alone deletes it.
void T3DView::UpdateViewBuffer(TTexture& Tex, float Scale) {
    const TA2i S = ViewBufferSize(ViewRgn.R - ViewRgn.L, ViewRgn.B - ViewRgn.T, Scale, GLContextState().GLCaps.HasNPOT, TextureState().MaxTextureSize);
    SizeScreenTexture(Tex, S, PF_RGB8, 0x2601 /*GL_LINEAR*/, 0x8051 /*GL_RGB8*/, 0x1907 /*GL_RGB*/);
}

// A held pass is read only by the merge, texel for pixel and without its alpha: four bytes a texel
// and the nearest texel, which the software rasteriser reads in some 40 % less time than three
// bytes filtered, give the same picture. Held sRGB, the texture is a target that encodes what is
// drawn into it as an encoding frame does, and the merge reads its bytes as they are, like a copy's.
void T3DView::UpdateHeldTexture(TTexture& Tex) {
    const TA2i S = {BufSize[0], BufSize[1]};
    if (S[0] <= 0 || S[1] <= 0) return;
    SizeScreenTexture(Tex, S, PF_RGBA8, 0x2600 /*GL_NEAREST*/, HeldSRGB ? 0x8C43 /*GL_SRGB8_ALPHA8*/ : 0x8058 /*GL_RGBA8*/,
                      0x1908 /*GL_RGBA*/, HeldSRGB);
}

void T3DView::ReleaseCopyTexture(TTexture& Tex) {
    if (Tex.glName && GL.DeleteTextures) {
        GL.DeleteTextures(1, &Tex.glName);
        ResetTexUnitCache();
    }
    Tex.glName = 0;
    Tex.Image.Size[0] = Tex.Image.Size[1] = Tex.Image.Size[2] = 0;
}

void T3DView::SetHoldsPasses(bool On) {
    HoldsPasses = On;
    if (!On) {
        ReleaseHeldTargets();
        ForgetHeldPicture();
        for (TTexture& T : HeldTex) ReleaseCopyTexture(T);
    } else if (BufferUse > 0) {
        for (size_t I = 0; I < size_t(MaxCopiedPasses); ++I) UpdateHeldTexture(HeldTex[I]);
    }
}

void T3DView::ForgetHeldPicture() {
    PostKept = false;
    if (!PictureHeld) return;
    PictureHeld = false;
    BufferValid = false;
}

void T3DView::ReleaseViewBuffer() {
    ReleaseHeldTargets();
    ForgetHeldPicture();
    ReleaseCopyTexture(BufferTex);
    ReleaseCopyTexture(PostTex);
    ReleaseCopyTexture(DecodeTex);
    PostKept = false;
    for (TTexture& T : HeldTex) ReleaseCopyTexture(T);
    ResetTexUnitCache();
}

void T3DView::ReleaseHeldTargets() {
    for (THeldTarget& T : HeldTarget) T = THeldTarget{};   // each buffer deletes its object
    if (HeldDepth && GL.DeleteRenderbuffersEXT) GL.DeleteRenderbuffersEXT(1, &HeldDepth);
    HeldDepth = 0;
    HeldDepthSize = {};
}

void T3DView::UpdateProjection() {
    const float Near = Camera->ClipRng[0], Far = Camera->ClipRng[1];
    const double H = double(Camera->FoV) * 0.017453292 * 0.5;
    PrjBtm = float(-Near / (std::cos(H) / std::sin(H)));
    PrjLft = PrjBtm * ViewAspect;
    FrustumMat4x4(PrjMat, PrjLft, -PrjLft, PrjBtm, -PrjBtm, Near, Far);
    MaxDepth = Far > 0 ? Far - 1 : InfiniteViewDepth;
}

// ==================================================================================================
// Viewer and hull
// ==================================================================================================

bool T3DView::UpdateViewer() {
    const bool Chained = PUpdateViewer ? PUpdateViewer() : false;
    if (Camera->ValidateID == 0) {
        Camera->Updatematrices();
        Camera->LookAtTarget();
    }
    const bool Moved = Chained || Camera->ValidateID < 2;
    Camera->ValidateID = 2;
    TA4x3f Inv;
    InvertMat4x3(Inv, Camera->WrlMat);
    Mat4x3ToMat4x4(VwrMat, Inv);
    ComputeViewHull();
    if (Scene && ViewVolIdx >= 0) {
        if (Scene->ViewVol.size() <= size_t(ViewVolIdx)) Scene->ViewVol.resize(size_t(ViewVolIdx) + 1);
        ViewHull.CopyTo(Scene->ViewVol[size_t(ViewVolIdx)]);
        Scene->ViewerPos = Camera->WrlMat[3];
        Scene->ViewerDir = {VwrMat[2][0], VwrMat[2][1], VwrMat[2][2]};
    }
    return Moved;
}

// The four side faces of the frustum from the near plane to MaxDepth, in the camera's world frame;
// the near and far planes are left out so that the hull reaches as far as the view shows.
void T3DView::ComputeViewHull() {
    const float Near = Camera->ClipRng[0];
    TA3f C[8];
    for (int32_t K = 0; K < 2; ++K) {
        const float D = K == 0 ? Near : MaxDepth;
        const float X = D / PrjMat[0][0], Y = D / PrjMat[1][1];
        const TA3f Cam[4] = {{-X, -Y, -D}, {X, -Y, -D}, {X, Y, -D}, {-X, Y, -D}};
        for (int32_t I = 0; I < 4; ++I) TransformVec3(C[K * 4 + I], Cam[I], Camera->WrlMat);
    }
    static constexpr int32_t Faces[4][4] = {{1, 0, 4, 5}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}};
    if (ViewHull.Poly.size() < 6) ViewHull.Poly.resize(6);
    for (int32_t F = 0; F < 4; ++F) {
        PAA3f P = ViewHull.Poly[size_t(F)].AllocPoints(4);
        for (int32_t I = 0; I < 4; ++I) P[I] = C[Faces[F][I]];
    }
    ViewHull.Polys = 3;
    for (int32_t I = 0; I < 4; ++I) FarVrt[size_t(I)] = C[4 + I];
    ViewHull.ComputeNormals();
}

// ==================================================================================================
// Rendering
// ==================================================================================================

// The region is the region at every view height: no height gets another rectangle in its place.
void T3DView::UpdateRenderProjection(float OfsX, float OfsY) {
    const float Near = Camera->ClipRng[0], Far = Camera->ClipRng[1];
    FrustumMat4x4(CurPrj, OfsX + PrjLft, OfsX - PrjLft, OfsY + PrjBtm, OfsY - PrjBtm, Near, Far);
    if (UseRegion) {
        TA4x4f Region, Out;
        ViewRegionMat4x4(Region, ViewSize, ViewRgn);
        MulMat4x4(Out, CurPrj, Region);
        CurPrj = Out;
    }
}

void T3DView::Render(int32_t Mode, float OfsX, float OfsY) {
    PostKept = false;   // the frame gets a new picture
    UpdateRenderProjection(OfsX, OfsY);
    ScenesState().CurrentScene = Scene;
    TA4x4f SavedPrj{};
    GL.GetFloatv(ProjectionMatrix, &SavedPrj[0][0]);
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadMatrixf(&CurPrj[0][0]);
    GL.MatrixMode(GL_MODELVIEW);
    const TA4x4f Centred = VwrMat;
    const bool Stereo = MainState().StereoEye == 1 || MainState().StereoEye == 2;
    if (Stereo) {
        TA4x3f Eye = Camera->WrlMat;
        const TA3f& X = Camera->WrlMat[0];
        const float Len = std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
        const float Shift = (MainState().StereoEye == 1 ? -0.5f : 0.5f) * StereoEyeSeparation / (Len > 0 ? Len : 1.0f);
        for (size_t K = 0; K < 3; ++K) Eye[3][K] += X[K] * Shift;
        TA4x3f Inv;
        InvertMat4x3(Inv, Eye);
        Mat4x3ToMat4x4(VwrMat, Inv);
    }
    PushLoadMatrix(VwrMat);
    ViewState().CurrentView = this;
    if (auto* R = dynamic_cast<TRenderer*>(Renderer)) {
        if (Mode == 1) R->PrepareRender();
        else if (Mode == 2) R->DoRender();
        else R->RenderScene();
    } else if (Renderer) {
        Renderer->RenderScene();
    }
    PopMatrix();
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadMatrixf(&SavedPrj[0][0]);
    GL.MatrixMode(GL_MODELVIEW);
    if (Stereo) VwrMat = Centred;
}

// ==================================================================================================
// Points
// ==================================================================================================

TA3f T3DView::Project(const TA3f& P) const {
    const float W = float(ViewSize[0]), H = float(ViewSize[1]);
    if (P[2] < 0) {
        const float D = -P[2];
        return {P[0] * (W * PrjMat[0][0] / 2) / D + W / 2, H - (P[1] * (H * PrjMat[1][1] / 2) / D + H / 2), D};
    }
    return {P[0] >= 0 ? W : 0.0f, P[1] >= 0 ? 0.0f : H, -P[2]};
}

// The inverse of Project's y flip as well, so that a round trip gives the point back.
TA3f T3DView::UnProject(const TA3f& P) const {
    const float W = float(ViewSize[0]), H = float(ViewSize[1]), D = P[2];
    return {(P[0] - W / 2) * D / (W * PrjMat[0][0] / 2), D * ((H - P[1]) - H / 2) / (H * PrjMat[1][1] / 2), -D};
}

bool T3DView::ProjectScenePoint(const TA3f& P, TA2f& Pixel) const {
    TA3f C;
    TransformVec3Mat4x4(C, P, VwrMat);
    if (C[2] >= 0) return false;
    const TA3f S = Project(C);
    Pixel = {S[0], S[1]};
    return true;
}

bool ProjectThroughCurrentView(const TA3f& P, TA2f& Pixel) {
    return ViewState().CurrentView && ViewState().CurrentView->ProjectScenePoint(P, Pixel);
}

// ==================================================================================================
// The frame copy
// ==================================================================================================

// The copy now holds what the frame shows: the kept picture is the copy, whatever the held textures
// hold (a merge of them may read the copy, which is no longer what it read).
void T3DView::CopyToBuffer() {
    if (CopyFrameInto(BufferTex)) {
        BufferValid = true;
        PictureHeld = false;
    }
}

int32_t T3DView::HeldPassLimit(bool Targets) {
    if (!Targets) return MaxCopiedPasses;
    return std::clamp(TextureState().MaxTextureUnits - 1, MaxCopiedPasses, MaxHeldPasses);
}

bool T3DView::PrepareHeldTargets(int32_t Count, bool EncodeSRGB) {
    if (Count < 1 || Count > MaxMergeInputs || BufSize[0] <= 0 || BufSize[1] <= 0 || !HoldsPasses) return false;
    if (!GLContextState().GLCaps.HasFBO || !GL.GenRenderbuffersEXT || !GL.BindRenderbufferEXT || !GL.RenderbufferStorageEXT ||
        !GL.FramebufferRenderbufferEXT || !GL.FramebufferTexture2DEXT || !GL.CheckFramebufferStatusEXT)
        return false;
    if (EncodeSRGB && SRGBDecodeSkips < 0) {
        const auto* Names = GL.GetString ? reinterpret_cast<const char*>(GL.GetString(GL_EXTENSIONS)) : nullptr;
        SRGBDecodeSkips = Names && HasGLExtension(Names, "GL_EXT_texture_sRGB_decode") ? 1 : 0;
    }
    if (EncodeSRGB && SRGBDecodeSkips == 0) return false;
    KeepHeldSRGB(EncodeSRGB);
    for (int32_t Slot = 0; Slot < Count; ++Slot) {
        TTexture& Tex = HeldTex[size_t(Slot)];
        UpdateHeldTexture(Tex);
        if (!Tex.glName) return false;
        const TA2i Size{Tex.Image.Size[0], Tex.Image.Size[1]};
        THeldTarget& T = HeldTarget[size_t(Slot)];
        if (T.Name == Tex.glName && T.Size == Size) continue;   // complete as it is
        if (T.Failed && T.Size == Size) return false;
        // One depth buffer for every slot: the passes are drawn one after another.
        if (!HeldDepth || HeldDepthSize != Size) {
            if (!HeldDepth) GL.GenRenderbuffersEXT(1, &HeldDepth);
            GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, HeldDepth);
            GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, 0x81A6 /*GL_DEPTH_COMPONENT24*/, Size[0], Size[1]);
            GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
            HeldDepthSize = Size;
            for (THeldTarget& Other : HeldTarget) Other.Name = 0;   // each attaches the new storage again
        }
        if (!T.Buffer) T.Buffer = std::make_unique<TFrameBuffer>();
        bool Complete = T.Buffer->CreateFBO();
        if (Complete) {
            TFrameBuffer& B = *T.Buffer;
            B.SetSize(Size[0], Size[1]);
            B.Bind();
            GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, Tex.glName, 0);
            GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, 0x8D00 /*GL_DEPTH_ATTACHMENT_EXT*/, GL_RENDERBUFFER_EXT, HeldDepth);
            GL.DrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
            GL.ReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
            Complete = GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
            B.UnBind();
        }
        T.Name = Complete ? Tex.glName : 0;
        T.Size = Size;
        T.Failed = !Complete;
        if (!Complete) return false;
    }
    return true;
}

bool T3DView::BeginHeldPass(int32_t Slot) {
    TFrameBuffer* Frame = FrameBufferState().CurrentFrameBuffer;
    if (Slot < 0 || Slot >= MaxMergeInputs || !Frame) return false;
    THeldTarget& T = HeldTarget[size_t(Slot)];
    const TTexture& Tex = HeldTex[size_t(Slot)];
    if (!T.Buffer || !T.Name || T.Name != Tex.glName || T.Buffer.get() == Frame) return false;
    TFrameBuffer& B = *T.Buffer;
    B.SetSize(T.Size[0], T.Size[1]);
    B.Bind();
    // The frame's top region and viewport, moved so that the region's left column and bottom row
    // are the texture's first (as a copy of the region puts them): the view draws the same pixels
    // as in the frame, and its scissors, given in the region's coordinates, clip the same.
    const TFrameRegion& Top = Frame->RegionStack[size_t(Frame->RegionStackPos)];
    const TRect& R = Top.Rect;
    const TRect& VP = Frame->ViewportStack[size_t(Frame->ViewportStackPos)];
    const int32_t Rise = T.Size[1] - (R.B - R.T);
    const bool Region = B.GetSubregion(Top.Origin[0] - R.L, Top.Origin[1] - R.T + Rise, R.R - Top.Origin[0], R.B - Top.Origin[1]);
    const bool Viewport = Region && B.GetViewport(VP.L - Top.Origin[0], VP.T - Top.Origin[1], VP.R - VP.L, VP.B - VP.T);
    if (!Viewport) {
        if (Region) B.ReleaseSubregion();
        B.UnBind();
        return false;
    }
    return true;
}

void T3DView::KeepHeldSRGB(bool SRGB) {
    if (SRGB == HeldSRGB) return;
    // Every held texture is made again in the other storage (at once for the first few, as
    // SetHoldsPasses makes them, the others on first use).
    ReleaseHeldTargets();
    ForgetHeldPicture();
    for (TTexture& T : HeldTex) ReleaseCopyTexture(T);
    HeldSRGB = SRGB;
    if (HoldsPasses && BufferUse > 0)
        for (size_t I = 0; I < size_t(MaxCopiedPasses); ++I) UpdateHeldTexture(HeldTex[I]);
}

void T3DView::EndHeldPass(int32_t Slot) {
    if (Slot < 0 || Slot >= MaxMergeInputs || !HeldTarget[size_t(Slot)].Buffer) return;
    TFrameBuffer& B = *HeldTarget[size_t(Slot)].Buffer;
    if (FrameBufferState().CurrentFrameBuffer != &B) return;
    B.ReleaseViewport();
    B.ReleaseSubregion();
    B.UnBind();
}

void T3DView::HoldPass(int32_t Slot) {
    if (Slot < 0 || Slot >= MaxMergeInputs || BufSize[0] <= 0) return;
    TTexture& T = HeldTex[size_t(Slot)];
    KeepHeldSRGB(false);      // a copy keeps the frame's bytes as they are
    UpdateHeldTexture(T);   // made with the copy when passes are held (SetViewRegion), else now
    CopyFrameInto(T);
}

bool T3DView::CopyFrameInto(TTexture& Tex) {
    if (!Tex.glName || !FrameBufferState().CurrentFrameBuffer) return false;
    using TCopy = void (*)(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei);
    static TCopy Copy = nullptr;
    if (!Copy) Copy = reinterpret_cast<TCopy>(PlatGLGetProcAddress("glCopyTexSubImage2D"));
    if (!Copy) return false;
    const TRect R = FrameBufferState().CurrentFrameBuffer->RegionStack[size_t(FrameBufferState().CurrentFrameBuffer->RegionStackPos)].Rect;
    // The copy's texture is bound on unit 0 only for the copy, and the unit's own 2-D texture put
    // back: the texture-unit cache's record of the unit stays true. Forgetting the cache instead
    // would leave a target it had enabled switched on where it no longer knows, so a later untextured
    // draw would sample the copy.
    SetActiveTexUnit(0);
    GLint Previous = 0;
    GL.GetIntegerv(0x8069 /*GL_TEXTURE_BINDING_2D*/, &Previous);
    GL.BindTexture(GL_TEXTURE_2D, Tex.glName);
    ++FrameCopies;
    Copy(GL_TEXTURE_2D, 0, 0, 0, R.L, FrameBufferState().CurrentFrameBuffer->Size[1] - R.B, R.R - R.L, R.B - R.T);
    GL.BindTexture(GL_TEXTURE_2D, GLuint(Previous));
    return true;
}

void T3DView::AddBufferUser() {
    ++BufferUse;
    SetViewSize(ViewSize[0], ViewSize[1]);
}

void T3DView::RemoveBufferUser() {
    --BufferUse;
    if (BufferUse <= 0) SetViewSize(ViewSize[0], ViewSize[1]);
}

namespace {
// View pixels (y down) over the whole view, identity model view; the caller's matrices come back
// when it goes.
class TViewPixelMatrices {
public:
    explicit TViewPixelMatrices(const TA2i& ViewSize) {
        GL.GetFloatv(ProjectionMatrix, &SavedPrj[0][0]);
        GL.GetFloatv(0x0BA6 /*GL_MODELVIEW_MATRIX*/, &SavedView[0][0]);
        TA4x4f Ortho;
        OrthoMat4x4(Ortho, {0, 0, -1}, {float(ViewSize[0]), float(ViewSize[1]), 1});
        // Pixel rows run down: flip y.
        Ortho[1][1] = -Ortho[1][1];
        Ortho[3][1] = -Ortho[3][1];
        GL.MatrixMode(GL_PROJECTION);
        GL.LoadMatrixf(&Ortho[0][0]);
        GL.MatrixMode(GL_MODELVIEW);
        GL.LoadIdentity();
    }
    ~TViewPixelMatrices() {
        GL.MatrixMode(GL_PROJECTION);
        GL.LoadMatrixf(&SavedPrj[0][0]);
        GL.MatrixMode(GL_MODELVIEW);
        GL.LoadMatrixf(&SavedView[0][0]);
    }
    TViewPixelMatrices(const TViewPixelMatrices&) = delete;
    TViewPixelMatrices& operator=(const TViewPixelMatrices&) = delete;

private:
    TA4x4f SavedPrj{}, SavedView{};
};

// The copy's quad over region R: the texture's bottom row is the region's bottom row, as
// CopyToBuffer put it; U and V are the share of the texture the region fills.
void DrawCopyQuad(const TRect& R, float U, float V) {
    const float L = float(R.L), T = float(R.T), Rt = float(R.R), B = float(R.B);
    const float Pos[8] = {L, B, Rt, B, Rt, T, L, T};
    const float Tex[8] = {0, 0, U, 0, U, V, 0, V};
    // The arrays are in client memory: no vertex buffer may stay bound from the scene's meshes.
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    GL.EnableClientState(GL_VERTEX_ARRAY);
    GL.VertexPointer(2, GL_FLOAT, 0, Pos);
    GL.ClientActiveTexture(GL_TEXTURE0);
    GL.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    GL.TexCoordPointer(2, GL_FLOAT, 0, Tex);
    GL.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
    GL.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    // The position array stays on: the context keeps it on for good, and meshes draw without
    // enabling it, so a later pass would draw nothing (a running mean of black passes).
    ResetClientArrayCache();
}
}  // namespace

// One textured quad over the region in view pixels (y down), drawn with its own projection and
// no programs.
void T3DView::RestoreBuffer(float Opacity) { DrawTextureOverRegion(BufferTex, Opacity); }

// The copy's quad (or the kept post-processed picture's, of the same size) over the region.
void T3DView::DrawTextureOverRegion(TTexture& Tex, float Opacity) {
    if (!Tex.glName || BufSize[0] <= 0 || BufSize[1] <= 0) return;
    const TRect& R = ViewRgn;
    const float U = float(R.R - R.L) / float(BufSize[0]), V = float(R.B - R.T) / float(BufSize[1]);
    TShader Quad;
    Quad.Tex0 = &Tex;
    Quad.ShdrVBFrmt = 1;
    Quad.ShadeParams = SP_TwoSided;   // unlit, not culled: the y flip turns the quad over
    Quad.BlendFunc = Opacity >= 1 ? uint16_t(BF_Off) : uint16_t(0x203);
    ApplyShader(Quad);
    const float Colour[4] = {1, 1, 1, std::min(Opacity, 1.0f)};
    GL.Color4fv(Colour);
    {
        TViewPixelMatrices M(ViewSize);
        DrawCopyQuad(R, U, V);
    }
    SetBlendFunc(0x203);
}

std::string MergePassesText(int32_t Inputs) {
    const std::string Last = std::to_string(MergeShareParam);
    std::string T = "!!ARBfp1.0\nPARAM W[" + std::to_string(MergeShareParam + 1) + "] = { program.local[0.." + Last + "] };\nTEMP S, X;\n";
    T += "TEX S, fragment.texcoord[0], texture[0], 2D;\nMUL S, S, W[0].x;\n";
    for (int32_t I = 1; I < Inputs; ++I) {
        const std::string N = std::to_string(I);
        T += "TEX X, fragment.texcoord[0], texture[" + N + "], 2D;\nMAD S, X, W[" + N + "].x, S;\n";
    }
    T += "MOV result.color.xyz, S;\nMOV result.color.w, W[" + Last + "].x;\nEND\n";
    return T;
}

// The running mean of the passes is the weighted mean of what each input holds: the copy holds Kept
// passes, each held texture one. Over the pass in the frame that mean takes the share of the passes
// it stands for; drawn opaque it is the whole picture.
void T3DView::DrawMerge(int32_t Kept, int32_t Held, GLuint Program, bool OverFrame) {
    Held = std::clamp(Held, 0, MaxMergeInputs - (Kept > 0 ? 1 : 0));
    const int32_t Inputs = (Kept > 0 ? 1 : 0) + Held;
    if (!Program || Inputs == 0 || BufSize[0] <= 0 || BufSize[1] <= 0 || !GL.ProgramLocalParameter4fvARB) return;
    const float Merged = float(Kept + Held);
    int32_t Unit = 0;
    auto Input = [&](TTexture& Tex, float Passes) {
        BindTexture(Unit, &Tex, 2);
        const float W[4] = {Passes / Merged, 0, 0, 0};
        GL.ProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, GLuint(Unit), W);
        ++Unit;
    };
    // The quad's state as RestoreBuffer's (unlit, not culled: the y flip turns it over; no program
    // a pass left bound), blended by the program's alpha over a pass, else replacing what is there.
    TShader Quad;
    Quad.ShdrVBFrmt = 1;
    Quad.ShadeParams = SP_TwoSided;
    Quad.BlendFunc = OverFrame ? uint16_t(0x203) : uint16_t(BF_Off);
    ApplyShader(Quad);
    BindFragmentProgram(Program);
    if (Kept > 0) Input(BufferTex, float(Kept));
    for (int32_t I = 0; I < Held; ++I) Input(HeldTex[size_t(I)], 1.0f);
    const float Share[4] = {OverFrame ? Merged / (Merged + 1) : 1.0f, 0, 0, 0};
    GL.ProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, MergeShareParam, Share);
    const TRect& R = ViewRgn;
    const float U = float(R.R - R.L) / float(BufSize[0]), V = float(R.B - R.T) / float(BufSize[1]);
    {
        TViewPixelMatrices M(ViewSize);
        DrawCopyQuad(R, U, V);
    }
    BindFragmentProgram(0);
    for (int32_t I = Unit - 1; I >= 0; --I) BindTexture(I, nullptr, 0);
    SetBlendFunc(0x203);
}

void T3DView::MergePasses(int32_t Kept, int32_t Held, GLuint Program) {
    PostKept = false;
    DrawMerge(Kept, Held, Program, true);
}

void T3DView::ShowHeldPasses(int32_t Kept, int32_t Held, GLuint Program) {
    DrawMerge(Kept, Held, Program, false);
    HeldPicture = {Kept, Held, Program};
    PictureHeld = true;
    PostKept = false;
    BufferValid = true;
}

void T3DView::RestoreKept() {
    if (!PictureHeld) {
        RestoreBuffer(1.0f);
        return;
    }
    ResetTexUnitCache();   // the GUI's batches set texture state past the cache; the merge binds several units
    DrawMerge(HeldPicture.Kept, HeldPicture.Held, HeldPicture.Program, false);
    CopyToBuffer();
}

void T3DView::RestoreBufferPrg(GLuint Program) {
    if (BufSize[0] <= 0 || BufSize[1] <= 0) return;
    const TRect& R = ViewRgn;
    const float U = float(R.R - R.L) / float(BufSize[0]), V = float(R.B - R.T) / float(BufSize[1]);
    SetBlendFunc(BF_Off);
    SetLighting(false);
    BindFragmentProgram(Program);
    {
        TViewPixelMatrices M(ViewSize);
        DrawCopyQuad(R, U, V);
    }
    BindFragmentProgram(0);
    SetBlendFunc(0x203);
}

// ==================================================================================================
// Post-processing
// ==================================================================================================

void T3DView::SetBloomEnabled(bool On) {
    const bool Effective = On && GLContextState().GLCaps.HasNPOT && GLContextState().GLCaps.HasFBO && GLContextState().GLCaps.HasFragmentProgram;
    if (Scene) Scene->UseBloom = Effective;
    if (Effective == BloomEnabled) return;
    BloomEnabled = Effective;
    UpdatePostProcessing();
}

void T3DView::SetBloomStrength(float Value) {
    BloomStr = Value;
    if (BloomEnabled) UpdatePostProcessing();
}

void T3DView::SetColFilter(const TA4f& Filter) {
    ColFilter = Filter;
    UpdatePostProcessing();
}

void T3DView::UpdatePostProcessing() {
    PostKept = false;
    UsePostProcess = BloomEnabled || ColFilter[3] > 0.05f;
    if (UsePostProcess) {
        if (!BloomConv) {
            BloomConv = std::make_unique<TBloomEffect>(BloomRds);
            AddBufferUser();   // the copy texture the effect reads, sized with the region
        }
        BloomConv->ColFilter = ColFilter;
        BloomConv->ExpEffect = ExpColEnabled;
        BloomConv->Sharpen = SharpenEnabled;
        BloomConv->SetStrength(BloomEnabled ? BloomStr : 0.0f);
    } else if (BloomConv) {
        BloomConv.reset();
        ReleaseCopyTexture(PostTex);
        ReleaseCopyTexture(DecodeTex);
        RemoveBufferUser();
    }
}

T3DView::TPostLook T3DView::CurrentPostLook() const {
    TPostLook L;
    L.Region = ViewRgn.A();
    L.Size = BufSize;
    L.Image = BufferTex.glName;
    L.LinearRGB = IniState().LinearRGB;
    if (const TBloomEffect* B = BloomConv.get()) {
        L.EffectFP = B->EffectFP;
        L.FilterFP = B->FilterFP;
        L.Radius = B->Radius;
        L.Strength = B->Strength;
        L.ColFilter = B->ColFilter;
        L.ExpEffect = B->ExpEffect;
        L.Sharpen = B->Sharpen;
    }
    return L;
}

bool T3DView::PostPictureKept() const {
    return UsePostProcess && BloomConv && PostKept && PostTex.glName && !BloomConv->BlurInRunning() &&
           PostLook == CurrentPostLook();
}

void T3DView::PostProcess(uint32_t NowMs, bool PictureUnchanged, bool DecodeSRGB) {
    if (!UsePostProcess || !BloomConv) return;
    const int32_t W = ViewRgn.R - ViewRgn.L, H = ViewRgn.B - ViewRgn.T;
    // The effect draws its image whole over the region: a copy texture larger than the region
    // (no non-power-of-two textures) would be drawn squeezed.
    if (BufSize[0] != W || BufSize[1] != H) return;
    if (PictureUnchanged && PostPictureKept() && PostDecoded == DecodeSRGB) {
        GL.Disable(GL_DEPTH_TEST);
        DrawTextureOverRegion(PostTex, 1.0f);
        return;
    }
    PostKept = false;
    CopyToBuffer();
    if (!BufferValid) return;
    const TA2i S = {BufSize[0], BufSize[1]};
    GLuint Image = BufferTex.glName;
    if (DecodeSRGB) {
        // The frame's bytes copied as they are (writes off) into sRGB storage: read, they decode.
        SizeScreenTexture(DecodeTex, S, PF_RGB8, 0x2601 /*GL_LINEAR*/, GL_SRGB8_EXT, 0x1907 /*GL_RGB*/);
        if (!CopyFrameInto(DecodeTex)) return;
        Image = DecodeTex.glName;
    }
    BloomConv->SetImageSize(W, H);
    BloomConv->SetImage(Image, BufSize[0], BufSize[1]);
    if (BloomConv->BlurInRunning()) BloomConv->ApplyBlurIn(NowMs);
    GL.Disable(GL_DEPTH_TEST);
    {
        TViewPixelMatrices M(ViewSize);
        if (DecodeSRGB) GL.Enable(GL_FRAMEBUFFER_SRGB_);
        BloomConv->Apply(float(ViewRgn.L), float(ViewRgn.T), float(ViewRgn.R), float(ViewRgn.B));
        if (DecodeSRGB) GL.Disable(GL_FRAMEBUFFER_SRGB_);
    }
    // A still picture's result is kept from its first unchanged frame on; a picture drawn anew each
    // frame pays no copy for it. A running blur-in changes the result every frame.
    if (!PictureUnchanged || BloomConv->BlurInRunning()) return;
    SizeScreenTexture(PostTex, S, PF_RGBA8, 0x2600 /*GL_NEAREST*/, 0x8058 /*GL_RGBA8*/, 0x1908 /*GL_RGBA*/);
    if (CopyFrameInto(PostTex)) {
        PostKept = true;
        PostLook = CurrentPostLook();
        PostDecoded = DecodeSRGB;
    }
}
