// The 3D viewport form (see the header).
#include "render/views/LM_GUI_3DViewport.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/names/LM_NumberText.h"
#include "core/program/LM_Main.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Graphics_Render.h"
#include "gui/drawing/LM_Text.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "platform/LP_GLContext.h"
#include "render/effects/LM_PostEffects.h"
#include "render/renderer/LM_Renderer.h"
#include "render/effects/LM_Supersample.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

namespace {
TViewportState ViewportStateRec;

constexpr GLenum DepthTest = 0x0B71;         // GL_DEPTH_TEST

// Red carries the luminance of the first eye in anaglyph mode 2.
constexpr const char* AnaglyphLuminanceText =
    "!!ARBfp1.0OPTION ARB_precision_hint_fastest;PARAM c0 = {0.299, 0.587, 0.114, 0};TEMP r0;TEX r0, "
    "fragment.texcoord[0], texture[0], 2D;DP3 r0.w, r0, c0;MOV result.color.x, r0.w;MOV result.color.y, "
    "c0.w;MOV result.color.z, c0.w;END";

// The colour mask of the anaglyph eyes: read from the driver on first use (the engine's GL table
// has no entry for it).
void ColorMask(bool R, bool G, bool B, bool A) {
    using TColorMask = void (*)(uint8_t, uint8_t, uint8_t, uint8_t);
    static TColorMask Proc = reinterpret_cast<TColorMask>(PlatGLGetProcAddress("glColorMask"));
    if (Proc) Proc(R, G, B, A);
}

void SetSRGB(bool On) {
    if (!GL.Enable) return;
    if (On)
        GL.Enable(GL_FRAMEBUFFER_SRGB_);
    else
        GL.Disable(GL_FRAMEBUFFER_SRGB_);
}

// The GUI's drawing state again after the 3D picture: no depth test, no programs, unlit and
// blended, the skin's texture coordinates back.
void RestoreGUIState() {
    if (!GL.Disable) return;
    GL.Disable(DepthTest);
    BindVertexProgram(0);
    BindFragmentProgram(0);
    TShader Plain;
    Plain.ShadeParams = SP_TwoSided;
    Plain.BlendFunc = 0x203;
    ApplyShader(Plain);
    SetLighting(false);
    // The renderer and the GUI's batches set texture state past the unit cache: forget it, so the
    // next bind (the frame copy's blend among them) sends its environment again.
    ResetTexUnitCache();
    ApplySkinTexGen();
}
}  // namespace

TViewportState& ViewportState() { return ViewportStateRec; }
void ResetViewportState() { ViewportStateRec = TViewportState{}; }

void ReleaseViewportPrograms() {
    TViewportState& S = ViewportState();
    const bool Live = MainState().GLRunning && GL.DeleteProgramsARB;
    auto Release = [&](uint32_t& Id, bool& Made) {
        GLuint Name = Id;
        if (Live) DeleteFragmentProgram(Name);
        Id = 0;
        Made = false;
    };
    Release(S.AnaglyphProgram, S.AnaglyphProgramMade);
    for (size_t I = 0; I < S.MergeProgram.size(); ++I) Release(S.MergeProgram[I], S.MergeProgramMade[I]);
}

int32_t TriggeredCursorAction(const std::vector<TCursorAction>& Actions, uint32_t State) {
    State &= 0xFFFF;
    int32_t Best = -1, BestBits = -1;
    for (int32_t I = int32_t(Actions.size()) - 1; I >= 0; --I) {
        const uint32_t T = Actions[size_t(I)].Triggers;
        if ((T & State) != T) continue;
        const int32_t Bits = std::popcount(T);
        if (Bits > BestBits) {   // searched from the last: a tie keeps the later entry
            Best = I;
            BestBits = Bits;
        }
    }
    return Best;
}

// ==================================================================================================
// Life cycle
// ==================================================================================================

T3DViewport::T3DViewport(TGUIForm* ParentForm) : TGUIForm(ParentForm) {
    ShowFrameRate = false;
    CursorGraphic = 0;
    View = std::make_unique<T3DView>();
    Camera = View->Camera;
    SetStillMSMode(ViewportState().DefaultStillMSMode);
    Caption = "Viewport";
    ViewportID = ++ViewportState().ViewportCounter;
    FormStyle = (FormStyle & ~FF_Opaque) | 0x4C010;
    Style = 0x88;
    Border = 6;
    FPSPos = 1;
}

T3DViewport::~T3DViewport() {
    if (OnDestroy) {
        auto Chain = std::move(OnDestroy);
        Chain();
    }
    View.reset();
    if (Scene) FreeSceneDeferred(std::move(Scene));
    CursorAction.clear();
    FPSText.clear();
}

void T3DViewport::SetScene(TScene* NewScene) {
    View->SetScene(NewScene);
    if (Scene.get() != NewScene) {
        if (Scene) FreeSceneDeferred(std::move(Scene));
        Scene.reset(NewScene);
    }
    TViewportState& S = ViewportState();
    if (!S.AnaglyphProgramMade && GLContextState().GLCaps.HasFragmentProgram) {
        S.AnaglyphProgramMade = true;
        S.AnaglyphProgram = CreateFragmentProgram(AnaglyphLuminanceText);
    }
    DoRender = true;
}

void T3DViewport::SetCamera(TCamera* NewCamera) {
    Camera = NewCamera;
    View->Camera = NewCamera;
    NewCamera->LookAtTarget();
    UpdateProjection();
    View->UpdateProjection();
}

void T3DViewport::SetMSMode(int32_t Mode) {
    if (Mode == MSMode) return;
    if (MSMode == 0 && Mode != 0) View->AddBufferUser();
    if (MSMode > 0 && Mode == 0) View->RemoveBufferUser();
    View->SetHoldsPasses(Mode != 0);   // its passes are merged a few at a time (RenderSupersampled)
    MSMode = Mode;
    View->BufferValid = false;
    LastMSTime = MainState().FrameTime;
}

void T3DViewport::SetStillMSMode(int32_t Mode) {
    if (Mode == StillMSMode) return;
    if (StillMSMode == 0 && Mode != 0) View->AddBufferUser();
    if (StillMSMode > 0 && Mode == 0) View->RemoveBufferUser();
    StillMSMode = Mode;
    const int32_t N = GetSupersampleMode(Mode).Samples;
    StillMSLevel = Mode == 0 || N == 1 ? 0 : N;
    View->BufferValid = false;
}

void T3DViewport::SetAnaglyphMode(int32_t Mode) {
    if (Mode == AnaglyphMode) return;
    if (AnaglyphMode == 0 && Mode != 0) View->AddBufferUser();
    if (AnaglyphMode > 0 && Mode == 0) View->RemoveBufferUser();
    AnaglyphMode = Mode;
    DoRender = true;
}

void T3DViewport::UpdateProjection() {
    // The zero-parallax plane lies at the camera's target: each eye's frustum is shifted back by
    // what its eye moved, seen at the target's distance.
    float D = 3000.0f;
    if (Camera && Camera->Target) {
        const TA4x3f& C = Camera->WrlMat;
        const TA4x3f& T = Camera->Target->WrlMat;
        const float DX = C[3][0] - T[3][0], DY = C[3][1] - T[3][1], DZ = C[3][2] - T[3][2];
        D = std::sqrt(DX * DX + DY * DY + DZ * DZ);
    }
    D = std::clamp(D, 50.0f * StereoEyeSeparation, 3000.0f);
    const float Near = Camera ? Camera->ClipRng[0] : 1.0f;
    StereoOfs = StereoEyeSeparation * Near * 0.5f / D;
}

TA2i T3DViewport::ViewToClient(int32_t X, int32_t Y) const {
    ViewToPage(X, Y);
    PageToClient(X, Y);
    return {X, Y};
}

int32_t T3DViewport::AddCursorAction(uint32_t Triggers, TCursorActionProc Action) {
    if ((Triggers & 0xF000) == 0) Triggers |= BST_Press;
    CursorAction.push_back({Triggers, Action});
    return 0;
}

int32_t T3DViewport::RemCursorAction(TCursorActionProc Action) {
    const size_t Before = CursorAction.size();
    std::erase_if(CursorAction, [&](const TCursorAction& A) { return A.Action.Code == Action.Code; });
    // The entries moved: the running action's address is no longer one of them.
    if (CursorAction.size() != Before) CurCursorAct = nullptr;
    return 0;
}

void T3DViewport::CalcSizes() {
    TGUIForm::CalcSizes();
    View->SetViewSize(ClientRgt - Border, ClientBtm - ClientTop);
    ViewSize = View->ViewSize;
    UpdateProjection();
    DoRender = true;
}

TGUITask* T3DViewport::CurrentTaskOf() const { return Task ? Task : GUIState().CurrentTask; }

// ==================================================================================================
// Cursor, keys and drag and drop
// ==================================================================================================

int32_t T3DViewport::GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) {
    const int32_t Code = TGUIForm::GetHitCode(X, Y, Form, Graphic);
    if (Form != this) return Code;
    if (Code == HC_Body) {
        int32_t CX = X, CY = Y;
        PageToClient(CX, CY);
        if (OnGetHitCode) OnGetHitCode(CX, CY);
        Graphic = CursorGraphic;
    } else {
        Graphic = 0;
    }
    return Code;
}

int32_t T3DViewport::SetHitCode(int32_t Code) {
    const int32_t R = TGUIForm::SetHitCode(Code);
    if (OnSetHitCode) OnSetHitCode(Code);
    return R;
}

int32_t T3DViewport::CursorActivate(TCursor& Cursor, uint32_t Action) {
    int32_t R0 = 0;
    if (CurActUpdt) {
        const TCursorUpdateProc Update = CurActUpdt;
        CurActUpdt = {};
        R0 = Update(Cursor, 128);
    }
    CurCursorAct = nullptr;
    if (R0 & 1) return 1;
    int32_t R = R0 | TGUIForm::CursorActivate(Cursor, Action);
    if (HitCode != HC_Body) return R;
    const int32_t I = TriggeredCursorAction(Action);
    if (I >= 0) {
        CurCursorAct = &CursorAction[size_t(I)];
        TCursorUpdateProc Update;
        const TCursorActionProc Proc = CurCursorAct->Action;
        if (Proc.Code) Proc.Code(Proc.Obj, Cursor, R, Update);
        CurActUpdt = Update;
    }
    if ((R & 5) == 5) {
        CaptureCode = HC_Body;
        CaptureHit = true;
    }
    return R;
}

int32_t T3DViewport::CursorDeactivate(TCursor& Cursor, uint32_t Action) {
    CurCursorAct = nullptr;
    if (CurActUpdt) {
        const TCursorUpdateProc Update = CurActUpdt;
        CurActUpdt = {};
        const int32_t R = Update(Cursor, 128);
        if (R == 64) {
            CurActUpdt = Update;
            return 64;
        }
    }
    return TGUIForm::CursorDeactivate(Cursor, Action);
}

int32_t T3DViewport::CursorMove(TCursor& Cursor, int32_t X, int32_t Y) {
    if (CaptureCode != HC_Body) return TGUIForm::CursorMove(Cursor, X, Y);
    if (!CurActUpdt) return 0;
    const int32_t R = CurActUpdt(Cursor, 0);
    if ((R & 3) == 3)
        if (TGUITask* T = CurrentTaskOf()) T->Invalidate(7);
    if (R & 0x80) CurActUpdt = {};
    return R;
}

int32_t T3DViewport::CursorHover() {
    if (!OnCursorOver) return 0;
    GUIState().CurrentTask = Task;
    return OnCursorOver(GUICursor);
}

int32_t T3DViewport::QueryDragDrop(uint32_t DragID, int32_t Hit) { return OnQueryDrop ? OnQueryDrop(DragID, Hit) : 0; }

int32_t T3DViewport::DoDragDrop(TDragData& Drag, int32_t Hit) {
    return OnDragDrop ? OnDragDrop(Drag, Hit) : TGUIForm::DoDragDrop(Drag, Hit);
}

int32_t T3DViewport::DragDropped(TDragData& Drag, int32_t Hit) {
    if (OnDragDropped) OnDragDropped(Drag, Hit);
    return 0;
}

void T3DViewport::WheelScroll(int32_t Delta) {
    if (!OnWheelScroll) return;
    const int32_t R = OnWheelScroll.Code(OnWheelScroll.Obj, Delta);
    if (R & 3)
        if (TGUITask* T = CurrentTaskOf()) T->Invalidate(7);
}

void T3DViewport::MsgKeyDown(int32_t Key, int32_t Flags) {
    if (!OnKeyDown) {
        TGUIForm::MsgKeyDown(Key, Flags);
        return;
    }
    GUIState().CurrentTask = Task;
    OnKeyDown(Key, Flags);
    if ((Flags & 3) == 0 && Parent) Parent->MsgKeyDown(Key, Flags);
}

// ==================================================================================================
// The frame
// ==================================================================================================

namespace {
// The merge program of Inputs textures, made once; 0 without fragment programs.
uint32_t MergeProgramFor(int32_t Inputs) {
    TViewportState& S = ViewportState();
    if (Inputs < 1 || Inputs >= int32_t(S.MergeProgram.size())) return 0;
    const size_t I = size_t(Inputs);
    if (!S.MergeProgramMade[I] && GLContextState().GLCaps.HasFragmentProgram) {
        S.MergeProgramMade[I] = true;
        S.MergeProgram[I] = CreateFragmentProgram(MergePassesText(Inputs));
    }
    return S.MergeProgram[I];
}

// Whether the buffer in force encodes colour written to it as sRGB while the sRGB switch is on.
bool FrameEncodesSRGB() {
    GLint Capable = 0;
    if (GL.GetIntegerv) GL.GetIntegerv(0x8DBA /*GL_FRAMEBUFFER_SRGB_CAPABLE_EXT*/, &Capable);
    return Capable != 0;
}
}  // namespace

void T3DViewport::RenderSupersampled(int32_t Mode, bool WithNav) {
    TViewState& VS = ViewState();
    TRenderer* R = dynamic_cast<TRenderer*>(View->Renderer);
    if (R) R->UseMSSoftShadows = false;
    const uint32_t SavedShadowMode = Scene ? Scene->ShadowMode : 0;
    const TSupersampleMode& M = GetSupersampleMode(Mode);
    const int32_t N = M.Samples, F = M.First;
    VS.MSRenderMode = Mode;
    View->Render(1, 0, 0);
    const float Delta = View->Scene ? View->Scene->TimeDelta : 0.0f;
    const float Dt = Delta / float(N), T0 = -0.5f * Delta;
    VS.MSPassMode = Mode;
    VS.MSSamples = N;
    const bool RawCopy = IniState().LinearRGB;   // see DrawClient: the copy keeps the encoded bytes
    // Held passes are drawn straight into their textures where the driver has frame-buffer objects,
    // unless the window is multisampled (a pass drawn into a texture would not be). Where the
    // window encodes what is drawn as sRGB, so do the textures. Merging needs every program a
    // merge may use (the copy and the held passes).
    auto ProgramsFor = [](int32_t Held) {
        for (int32_t Inputs = 1; Inputs <= Held + 1; ++Inputs)
            if (!MergeProgramFor(Inputs)) return false;
        return true;
    };
    const int32_t MostHeld = T3DView::HeldPassLimit(true);
    const bool Targets = N > 1 && GLContextState().GLCaps.HasFBO && !GLContextState().MultisampleOn && ProgramsFor(MostHeld) &&
                         View->PrepareHeldTargets(std::min(MostHeld + 1, N), RawCopy && FrameEncodesSRGB());
    const int32_t Hold = T3DView::HeldPassLimit(Targets);
    const bool Merge = N > 1 && ProgramsFor(Hold);
    int32_t Kept = 0, Held = 0;   // passes in the copy; passes held for the next merge
    for (int32_t I = 0; I < N; ++I) {
        VS.CurrentView = View.get();
        if (MainState().PauseCount < 1 && Dt > 1e-8f && WithNav && MSLerpProc) {
            MSLerpProc(MainState().FrameTime, T0 + Dt * float(I));
            View->UpdateViewer();
        }
        const TA2f J = SupersampleOffset[size_t(F + I)];
        VS.MSJitter = J;
        VS.MSPass = I;
        VS.MSPassEnd = float(I + 1) / float(N);
        VS.MSPassRemain = 1.0f - float(I) / float(N);
        VS.MSJitterIdx = F + I;
        const bool Last = I == N - 1;
        // Once the passes left fit, with the copy and those held, into one merge, they are all held
        // (the last one too) and that merge draws the picture whole: no pass in the frame to blend
        // over, and no copy of the result (the held textures keep it).
        const bool Closing = Merge && Targets && (Kept > 0 ? 1 : 0) + Held + (N - I) <= Hold + 1;
        const bool HoldIt = Merge && (Closing || (!Last && Held < Hold));
        const bool Straight = HoldIt && Targets && View->BeginHeldPass(Held);
        View->Render(2, 2 * View->PrjLft * J[0] / float(ViewSize[0]), 2 * View->PrjBtm * J[1] / float(ViewSize[1]));
        if (Straight) View->EndHeldPass(Held);
        RestoreGUIState();
        if (RawCopy) SetSRGB(false);
        // The running mean. Each full-view blend or copy costs about what a pass does where the
        // rasteriser is the processor: a few passes are held and merged over the next in one draw,
        // with the copy of those before, instead of the copy blended over every pass and taken
        // again; a held pass drawn into its own texture needs no copy at all, and the closing merge
        // of held passes none either. The copy holds the mean of every pass before the last merge's.
        // Without a merge program the copy of the passes so far goes over each pass, at the share
        // they hold.
        if (!Merge) {
            if (I > 0) View->RestoreBuffer(1.0f - 1.0f / float(I + 1));
            View->CopyToBuffer();
        } else if (HoldIt) {
            if (!Straight) View->HoldPass(Held);
            ++Held;
            if (Last) View->ShowHeldPasses(Kept, Held, MergeProgramFor((Kept > 0 ? 1 : 0) + Held));
        } else {
            if (Kept + Held > 0) View->MergePasses(Kept, Held, MergeProgramFor((Kept > 0 ? 1 : 0) + Held));
            View->CopyToBuffer();
            Kept += Held + 1;
            Held = 0;
        }
        if (RawCopy) SetSRGB(true);
    }
    EndSupersampling();
    if (Scene) Scene->ShadowMode = SavedShadowMode;
    if (R) R->AOUpdate = true;
}

void T3DViewport::DrawClient() {
    GUIDraw.Flush();
    CheckGLError("Viewport setup");
    if (OnRedraw) OnRedraw();
    TViewState& VS = ViewState();
    VS.MSPassMode = 0;
    VS.MSSamples = 1;

    TFrameBuffer& FB = *FrameBufferState().CurrentFrameBuffer;
    const TRect Top = FB.RegionStack[size_t(FB.RegionStackPos)].Rect;
    const TA2i C0 = ViewToClient(Top.L, Top.T), C1 = ViewToClient(Top.R, Top.B);
    const TRect Visible{C0[0], C0[1], C1[0], C1[1]};
    const TRect& Kept = View->ViewRgn;
    if (Kept.L > Visible.L || Kept.R < Visible.R || Kept.B < Visible.B) DoRender = true;

    TGUITask* CurTask = CurrentTaskOf();
    bool Render = false, Refine = false;
    if (DoRender) {
        StillMSPass = 0;
        Render = true;
        View->BufferValid = false;
    } else if (StillMSPass < StillMSLevel) {
        Render = true;
        const bool Idle = !CurTask || (CurTask->CValidateFlg & 0xF0) == 0;
        if (Idle || ForceStillMS) {
            Refine = true;
            ++StillMSPass;
            VS.MSPassMode = StillMSMode;
            VS.MSSamples = GetSupersampleMode(StillMSMode).Samples;
            if (CurTask) CurTask->Invalidate(StillMSPass == 1 ? 0x22 : 0x23);
        }
    } else if (View->BufferValid) {
        LastMSTime = MainState().FrameTime;
    } else {
        Render = true;
    }

    const bool Linear = IniState().LinearRGB;
    // The frame copy is a plain RGB texture: copying the frame and drawing it back must move the
    // encoded bytes unchanged, or every redraw of the copy would encode them once more (and the
    // running mean would be taken of re-encoded passes). So the sRGB conversion is off around
    // every copy and restore, on every driver (the driver that first needed it was RawCopy's).
    const bool RawCopy = Linear;
    if (Linear) SetSRGB(true);
    auto EndSRGB = [&] {
        if (Linear) SetSRGB(false);
    };

    if (Render) {
        if (!FB.GetViewport(0, 0, ViewSize[0], ViewSize[1])) {
            EndSRGB();
            return;
        }
        View->SetViewRegion(Visible);
        VS.MSPassEnd = 0.5f;
        VS.MSPassRemain = 0.5f;
        VS.MSPass = 0;
        VS.MSJitterIdx = 0;
        VS.MSJitter = {0, 0};
        float OX = 0, OY = 0;
        if (Refine) {
            const TSupersampleMode& M = GetSupersampleMode(StillMSMode);
            const int32_t P = StillMSPass, N = M.Samples, F = M.First;
            const TA2f J = SupersampleOffset[size_t(F + P - 1)];
            VS.MSJitter = J;
            OX = 2 * View->PrjLft * J[0] / float(ViewSize[0]);
            OY = 2 * View->PrjBtm * J[1] / float(ViewSize[1]);
            VS.MSPassMode = StillMSMode;
            VS.MSSamples = N;
            VS.MSPass = P;
            VS.MSPassEnd = float(P) / float(N);
            VS.MSPassRemain = 1.0f - float(P) / float(N);
            VS.MSJitterIdx = F + P - 1;
        } else if (MainState().StereoEye == 1) {
            OX = StereoOfs;
        } else if (MainState().StereoEye == 2) {
            OX = -StereoOfs;
        }
        if (AnaglyphMode == 1) {
            UpdateProjection();
            ColorMask(1, 0, 0, 1);
            MainState().StereoEye = 1;
            View->Render(0, OX + StereoOfs, OY);
            ColorMask(0, 1, 1, 1);
            MainState().StereoEye = 2;
            View->Render(0, OX - StereoOfs, OY);
            MainState().StereoEye = 0;
            ColorMask(1, 1, 1, 1);
        } else if (AnaglyphMode == 2) {
            UpdateProjection();
            MainState().StereoEye = 1;
            View->Render(0, OX + StereoOfs, OY);
            if (RawCopy) SetSRGB(false);
            View->CopyToBuffer();
            if (RawCopy) SetSRGB(true);
            MainState().StereoEye = 2;
            View->Render(0, OX - StereoOfs, OY);
            RestoreGUIState();
            GL.ActiveTexture(GL_TEXTURE0);
            GL.BindTexture(GL_TEXTURE_2D, View->BufferTex.glName);
            ResetTexUnitCache();
            ColorMask(1, 0, 0, 1);
            // The copy's bytes are drawn back as they are (see RawCopy): encoded once more, the
            // first eye's luminance would come out brighter than the picture it was taken from.
            if (RawCopy) SetSRGB(false);
            View->RestoreBufferPrg(ViewportState().AnaglyphProgram);
            if (RawCopy) SetSRGB(true);
            ColorMask(1, 1, 1, 1);
            MainState().StereoEye = 0;
            // The copy holds the first eye alone, not the picture shown: a frame with nothing
            // changed must draw both eyes again rather than redraw it.
            View->BufferValid = false;
        } else if (MSMode < 1) {
            VS.MSRenderMode = 0;
            View->Render(0, OX, OY);
        } else {
            RenderSupersampled(MSMode, NavControl != nullptr);
        }
        RestoreGUIState();
        if (RawCopy) SetSRGB(false);
        if (Refine && StillMSPass > 0) {
            // The copy keeps the running mean of every pass of the still picture so far.
            if (StillMSPass > 1) View->RestoreBuffer(1.0f - 1.0f / float(StillMSPass));
            View->CopyToBuffer();
        } else if (UseBuffering && !DoRender) {
            View->CopyToBuffer();
        }
        if (RawCopy) SetSRGB(true);
        if (Refine) EndSupersampling();
        FB.ReleaseViewport();
    }

    // With bloom on as well: the view's post-processing takes its image from what the frame holds
    // here, so without the kept picture under it an unchanged frame would glow from nothing. Unless
    // the post-processed picture itself is kept: drawn back opaque, it covers the region.
    const bool PostKept = !Render && View->UsePostProcess && View->PostPictureKept();
    if (!Render && !PostKept && FB.GetViewport(0, 0, ViewSize[0], ViewSize[1])) {
        // Drawn in the view's own pixels, as it was kept (in the copy, or in the held passes of a
        // supersampled frame, merged again).
        if (RawCopy) SetSRGB(false);
        View->RestoreKept();
        if (RawCopy) SetSRGB(true);
        FB.ReleaseViewport();
    }

    if (View->UsePostProcess && FB.GetViewport(0, 0, ViewSize[0], ViewSize[1])) {
        // The copies stay raw; only the effect itself reads the frame decoded and writes encoded.
        if (RawCopy) SetSRGB(false);
        View->PostProcess(MainState().FrameTime, !Render, RawCopy && FrameEncodesSRGB());
        if (RawCopy) SetSRGB(true);
        FB.ReleaseViewport();
    }
    EndSRGB();
    RestoreGUIState();

    DoRender = false;
    if (OnDrawOverlays) OnDrawOverlays(*this);
    DrawTexts();
    TGUIForm::DrawClient();
}

void T3DViewport::DrawTexts() {
    if (!ShowFrameRate) {
        FPSText.clear();
    } else {
        const int64_t Now = GetPerfCounter();
        if (LastFrameTime != 0) ftimedelta = std::max(ftimedelta, Now - LastFrameTime);
        LastFrameTime = Now;
        ++FrameCounter;
        const uint32_t T = MainState().FrameTime;
        const int32_t Elapsed = int32_t(T - LastFPSTime);
        if (Elapsed > 250) {
            FPSText = FloatToAnsi(float(FrameCounter) / (float(Elapsed) / 1000.0f), 2, false) + " FPS";
            FrameCounter = 0;
            ftimedelta = 0;
            LastFPSTime = T;
        }
    }
    if (FPSText.empty() && !ShowVersion) return;
    LMFont* Font = TextState().CurrentFont ? TextState().CurrentFont : GUIMetrics().NormalFont;
    if (!Font) return;
    SelectFont(Font);
    const int32_t U = GUIMetrics().GUIUnit;
    const TA4b Text = GUIGraphicsState().CurrentSkin ? GUIGraphicsState().CurrentSkin->TextCol[0] : TA4b{255, 255, 255, 255};
    const TA4b Saved = GUIGraphicsState().GUIColour;
    auto Twice = [&](const std::string& S, float X, float Y) {
        SetGUIColour({0, 0, 0, 128});
        DrawTextLine(S, X - 1, Y - 1);
        SetGUIColour(Text);
        DrawTextLine(S, X, Y);
    };
    if (!FPSText.empty())
        Twice(FPSText, float(ClientRgt - Border - U - int32_t(FPSText.size()) * Font->Kerning),
              float(Font->Leading + U * FPSPos));
    // The client is drawn from its own top left: its bottom lies ClientBtm - ClientTop down.
    if (ShowVersion) Twice(ViewportState().VersionText, float(U), float(ClientBtm - ClientTop - U));
    SetGUIColour(Saved);
}
