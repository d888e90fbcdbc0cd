// The renderer's frame: the whole frame (RenderScene), the same frame in two halves (PrepareRender
// and DoRender), the drawing of one shader list sector by sector, the wireframe overlay, the fade
// pass and the auxiliary reflection and refraction passes.
#include <cstdint>
#include <utility>

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_Textures.h"
#include "platform/LP_GLContext.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"

namespace {
constinit TRendererState RendererStateRec;
}
TRendererState& RendererState() { return RendererStateRec; }
void ResetRendererState() { RendererStateRec = TRendererState{}; }
TRendererGL RendererGL;

namespace {

constexpr GLenum LessOrEqual = 0x0203, FrontAndBack = 0x0408, LineMode = 0x1B01, FillMode = 0x1B02;
constexpr GLenum FogColourName = 0x0B66, FogCap = 0x0B60, MultisampleCap = 0x809D;
constexpr GLenum FogStartName = 0x0B63, FogEndName = 0x0B64;
constexpr GLenum LocalViewer = 0x0B51;
constexpr uint32_t FadingMask = VB_Fading;
const TA4f BlackFog{0, 0, 0, 1};

template <class T>
void Load(T& Entry, const char* Name) {
    if (!Entry) Entry = reinterpret_cast<T>(PlatGLGetProcAddress(Name));
}

void DepthFunc(GLenum F) {
    if (RendererGL.DepthFunc) RendererGL.DepthFunc(F);
}
void DepthMask(bool On) {
    if (RendererGL.DepthMask) RendererGL.DepthMask(On ? 1 : 0);
}
void DepthRange(double Near, double Far) {
    if (RendererGL.DepthRange) RendererGL.DepthRange(Near, Far);
}
void PolygonMode(GLenum Mode) {
    if (RendererGL.PolygonMode) RendererGL.PolygonMode(FrontAndBack, Mode);
}
void FogColour(const TA4f& C) {
    if (RendererGL.Fogfv) RendererGL.Fogfv(FogColourName, C.data());
}

// Texture units 4 to 13 hold what the environment and the shadows bound; the lists start clean.
void UnbindHighUnits() {
    if (!ShaderTextureBinder) return;
    for (int32_t U = 4; U <= LastUnboundUnit; ++U) ShaderTextureBinder(U, nullptr);
}

// A listener draws with programs of its own and may set their program.env values directly (the
// effects do); the shaders' cached values then no longer stand, so they are sent again.
void Fire(TEventHandler& E, TRenderer* R) {
    if (E.Events() == 0) return;
    E.Execute(R);
    if (ShadePrgBuilder) ShadePrgBuilder->ForgetParams();
}

// The wireframe shader: emission only, no textures, no blending, unlit.
TShader WireShader() {
    TShader S;
    S.EmisT = {1, 1, 1, 0.3f};
    S.BlendFunc = BF_Off;
    S.ShdrVBFrmt = 1;
    return S;
}

// The eye the program binding measures from: the camera of the view being drawn.
TA3f EyeOf(const TScene* Scene) {
    if (ViewState().CurrentView && ViewState().CurrentView->Camera) return ViewState().CurrentView->Camera->WrlMat[3];
    return Scene ? Scene->ViewerPos : TA3f{};
}

}  // namespace

void LoadRendererGL() {
    Load(RendererGL.DepthFunc, "glDepthFunc");
    Load(RendererGL.DepthMask, "glDepthMask");
    Load(RendererGL.DepthRange, "glDepthRange");
    Load(RendererGL.PolygonMode, "glPolygonMode");
    Load(RendererGL.Fogfv, "glFogfv");
    Load(RendererGL.Fogf, "glFogf");
}

void TRenderEnvironment::UpdateFogDists() {
    FogDens[1] = (FogDist[1] + 0.05f) * HorizonDst;
    FogDens[0] = FogDens[1] * FogDist[0];
    FFogDens = {FogDens[0], FogDens[0] + FogDens[1]};
}

// ==================================================================================================
// Lists
// ==================================================================================================

void TRenderer::RenderShaderList(TShaderList& List) { DrawShaderList(List, false); }
void TRenderer::RenderShaderListBln(TShaderList& List) { DrawShaderList(List, true); }

// A shader is made current once per sector, on its first visible sub-object there; the scissor
// switches only where the geometry's scissor flag changes.
void TRenderer::DrawShaderList(TShaderList& List, bool BlendedFog) {
    if (!Scene) return;
    PushMultMatrix(IdentityMat4x4);
    const TA3f Eye = EyeOf(Scene);
    TFrameBuffer* const FB = FrameBufferState().CurrentFrameBuffer;
    for (TSector* S : Scene->SSector) {
        if (!S || !(S->VisBits & VisMsk)) continue;
        PushMultMatrix(S->GLMat);
        if (ShadePrgBuilder) ShadePrgBuilder->BindSector(S, Eye);
        if (FB) {
            if (S->UseScissor) FB->SetScissorRegion(S->PtScis[0][0], S->PtScis[0][1], S->PtScis[1][0], S->PtScis[1][1]);
            FB->SetScissorEnabled(false);
        }
        bool ScissorOn = false;
        PushMultMatrix(IdentityMat4x4);
        for (TShader& Sh : List.Shdr) {
            if (Sh.hMat < 0 || size_t(Sh.hMat) >= S->MatRef.size()) continue;
            bool Applied = false;
            for (const TMatRefListItem& It : S->MatRef[size_t(Sh.hMat)].Item) {
                TGeometry* G = It.Obj;
                if (!G || !(G->VisBits & VisMsk)) continue;
                if (!Applied) {
                    ApplyShader(Sh);
                    ++Counts.ShaderApplies;
                    Applied = true;
                    if (BlendedFog) {
                        const bool SourceOne = ((Sh.BlendFunc >> 8) & 0xF) == 1;
                        FogColour((Sh.MatrlParams & 0x1) || !SourceOne ? (SceneEnv ? SceneEnv->FFogCol : BlackFog) : BlackFog);
                    }
                }
                const bool Scissored = G->VisBits & VB_Scissored;
                if (Scissored != ScissorOn && FB) {
                    FB->SetScissorEnabled(Scissored);
                    ScissorOn = Scissored;
                }
                if (Sh.RenderProc) Sh.RenderProc(G, It.SO);
                G->Render(It.SO);
                ++Counts.Draws;
            }
        }
        PopMatrix();
        PopMatrix();
    }
    PopMatrix();
    if (FB) FB->SetScissorEnabled(false);
}

void TRenderer::ApplyWireframeShader() {
    static TShader Wire = WireShader();
    Wire = WireShader();
    if (Scene && Scene->UseBloom) Wire.EmisT = {0.5f, 0.5f, 0.5f, 0.3f};
    ApplyShader(Wire);
}

// A part's edge lines drawn through its own render procedure: its triangle list is swapped for the
// wire indices while it draws, and put back on every way out (the part draws its triangles again in
// the next pass).
namespace {
class TWireSwap {
public:
    explicit TWireSwap(TSubObject& P) : P(P) { std::swap(P.PrimList, P.WireMem); }
    ~TWireSwap() { std::swap(P.PrimList, P.WireMem); }
    TWireSwap(const TWireSwap&) = delete;
    TWireSwap& operator=(const TWireSwap&) = delete;

private:
    TSubObject& P;
};
}  // namespace

// Parts with wire indices draw those: the edges their mesh marks visible, each once. Other parts
// are drawn with their faces as lines, which shows the triangle diagonals too.
void TRenderer::DrawWireframes(TShaderList& List) {
    if (!Scene) return;
    ApplyWireframeShader();
    for (TSector* S : Scene->SSector) {
        if (!S || !(S->VisBits & VisMsk)) continue;
        PushMultMatrix(S->GLMat);
        for (TShader& Sh : List.Shdr) {
            if (Sh.hMat < 0 || size_t(Sh.hMat) >= S->MatRef.size()) continue;
            for (const TMatRefListItem& It : S->MatRef[size_t(Sh.hMat)].Item) {
                TGeometry* G = It.Obj;
                if (!G || !(G->VisBits & VisMsk)) continue;
                TSubObject* Part = It.SO >= 0 && It.SO <= G->SubObjs() ? G->SubObj[size_t(It.SO)].get() : nullptr;
                if (Part && Part->WireMem) {
                    TWireSwap Swap(*Part);
                    G->Render(It.SO);
                    continue;
                }
                PolygonMode(LineMode);
                G->Render(It.SO);
                PolygonMode(FillMode);
            }
        }
        PopMatrix();
    }
}

void TRenderer::DrawWireframesExt() {
    ApplyWireframeShader();
    Fire(OnDrawEdges, this);
}

// Fading geometries (out of the view's own mask) are drawn whole in the fraction 1 - Fade of the
// supersample passes; without supersampling while their Fade is at most one half.
void TRenderer::FadeStuff() {
    if (!Scene) return;
    DepthMask(true);
    PushMultMatrix(IdentityMat4x4);
    const TA3f Eye = EyeOf(Scene);
    for (TSector* S : Scene->SSector) {
        if (!S || !(S->VisBits & 0x1)) continue;
        PushMultMatrix(S->GLMat);
        if (ShadePrgBuilder) ShadePrgBuilder->BindSector(S, Eye);
        for (const int32_t L : {int32_t(SL_OpqBas), int32_t(SL_OpqCov)})
            for (TShader& Sh : ShaderSet[L].Shdr) {
                if (Sh.hMat < 0 || size_t(Sh.hMat) >= S->MatRef.size()) continue;
                bool Applied = false;
                for (const TMatRefListItem& It : S->MatRef[size_t(Sh.hMat)].Item) {
                    TGeometry* G = It.Obj;
                    if (!G || !(G->VisBits & VisMsk) || 1.0f - G->Fade < ViewState().MSPassEnd) continue;
                    if (!Applied) {
                        ApplyShader(Sh);
                        ++Counts.ShaderApplies;
                        Applied = true;
                    }
                    if (Sh.RenderProc) Sh.RenderProc(G, It.SO);
                    G->Render(It.SO);
                    ++Counts.Draws;
                }
            }
        PopMatrix();
    }
    PopMatrix();
    DepthMask(false);
}

// ==================================================================================================
// The frame's steps
// ==================================================================================================

void TRenderer::UpdateAOMap(bool ViewBeforeInitialise) {
    if (AOMapMode != 0 && !AOMap && CreateAOMapProc) {
        AOMap = CreateAOMapProc(AOMapMode);
        if (AOMap) {
            AOMap->Scene = Scene;
            if (ViewBeforeInitialise) AOMap->View = ViewState().CurrentView;
            AOMap->Initialise();
        }
    }
    if (AOMap) {
        AOMap->View = ViewState().CurrentView;
        // The map follows what the camera looks at, and draws only the casters the view may see.
        if (ViewState().CurrentView && ViewState().CurrentView->Camera) {
            const TCamera& C = *ViewState().CurrentView->Camera;
            const TA3f Target = C.Target ? C.Target->WrlMat[3] : C.WrlMat[3];
            TConvexVol* Volume = Scene && !Scene->ViewVol.empty() ? Scene->ViewVol[0].get() : nullptr;
            AOMap->SetView(Target, Volume);
        } else {
            AOMap->ClearView();
        }
        if (AOUpdate) AOMap->Update();
    }
}

void TRenderer::SetShadowFilter() {
    if (!ShadePrgBuilder || !Scene) return;
    const float N = float((8u << Scene->SdwDtl) + 256u);
    ShadePrgBuilder->SetShadowFilter(ShadowQual, 1.0f / N);
}

void TRenderer::UpdateShadowMaps() {
    if (!Scene) return;
    for (TLightSource* L : Scene->SceneLight) {
        auto* Map = L ? dynamic_cast<TRenderShadowMap*>(L->ShadowMap.get()) : nullptr;
        if (!Map) continue;
        const TA3f Row = L->WrlMat[size_t(std::clamp(L->PosAxis, 0, 3))];
        if (L->PosAxis == 2 && Scene->ShadowMode == 1) {
            Map->ReqUpdate = 1;
            Map->VisBits = 1;
        }
        const uint32_t Due = Map->ReqUpdate & Map->VisBits;
        if (Due) {
            Map->View = ViewState().CurrentView;
            Map->Update(Row);
            Map->ReqUpdate &= ~Due;
        }
    }
}

void TRenderer::BindAOMapAndEnvironment() {
    if (AOMapMode != 0 && AOMap) {
        AOMap->Bind(AOMapUnit);
        if (ShadePrgBuilder) ShadePrgBuilder->BindAOMap(AOMap->BindingView());
    }
    if (SceneEnv) SceneEnv->Bind();
}

void TRenderer::SetFogState() {
    if (!ShadePrgBuilder) return;
    if (SceneEnv && SceneEnv->FogMode != 0) {
        ShadePrgBuilder->GEnvState |= 0x1;
        ShadePrgBuilder->SetFogParam(SceneEnv->FFogDens[0], SceneEnv->FFogDens[1]);
        // The programs' linear fog reads GL's range: the environment's range is the one drawn,
        // whether or not its binding loaded it (left at GL's 0 to 1, everything would be fogged).
        if (RendererGL.Fogf) {
            RendererGL.Fogf(FogStartName, SceneEnv->FFogDens[0]);
            RendererGL.Fogf(FogEndName, SceneEnv->FFogDens[1]);
        }
    } else {
        ShadePrgBuilder->GEnvState &= ~0x1u;
    }
}

void TRenderer::ClearAndBackground() {
    if (GLContextState().MultisampleOn) GL.Enable(MultisampleCap);
    GL.Clear(ClearBits);
    if (ViewState().CurrentView && ViewState().CurrentView->CustomBkg) ViewState().CurrentView->CustomBkg();
    if (SceneEnv) SceneEnv->DrawBackGround();
    if (PrepareEnv) PrepareEnv(*this);
    if (SceneEnv && SceneEnv->FogMode != 0) FogColour(SceneEnv->FFogCol);
}

// Steps 1 to 8 of the frame. The two-phase frame updates dirty shadow maps whatever StaticShadows
// says and sets the AO map's view only after its initialisation.
void TRenderer::BeginFrame(bool ForPrepare) {
    LoadRendererGL();
    Counts = {};
    SetSupersampleLODBias(ViewState().MSSamples > 1 ? ViewState().MSPassMode : 0);
    ViewFrameBuffer = FrameBufferState().CurrentFrameBuffer;
    TFrameBuffer* const Previous = ViewFrameBuffer ? ViewFrameBuffer->PreviousBuffer : nullptr;
    ShaderManagerState().CurShaderManager = ProgManager.get();
    GL.Enable(GL_DEPTH_TEST);
    DepthMask(true);

    VisMsk = ViewState().CurrentView ? ViewState().CurrentView->VisMask : 1u;
    SceneEnv = Scene ? dynamic_cast<TRenderEnvironment*>(Scene->Environment) : nullptr;
    if (SceneEnv) SceneEnv->View = ViewState().CurrentView;
    if (ShadePrgBuilder) {
        ShadePrgBuilder->GEnvState = 0;
        ShadePrgBuilder->ClearLightState();
        ShadePrgBuilder->MSPassRemain = ViewState().MSPassRemain;
    }
    UpdateAOMap(!ForPrepare);
    SetShadowFilter();
    if (ForPrepare || !StaticShadows) UpdateShadowMaps();

    if (ViewFrameBuffer && FrameBufferState().CurrentFrameBuffer != ViewFrameBuffer) {
        ViewFrameBuffer->Bind();
        ViewFrameBuffer->PreviousBuffer = Previous;
    }
    if (ShadePrgBuilder) {
        ShadePrgBuilder->GShdState = ShadeQuality >= 4 ? 0x200000u | 0x400000u | 0x800000u : 0u;
        if (AmbOccMode) {
            SetAmbientLight({1, 1, 1}, 1);
            ShadePrgBuilder->GEnvState &= ~0x800u;
        }
    }
    DepthFunc(LessOrEqual);
    if (GL.LightModeli) GL.LightModeli(LocalViewer, 1);
}

// Steps 13 to 20: the opaque, additive and blended passes and their events, the fade pass and the
// frame's end. Wireframes only in the whole frame.
void TRenderer::DrawPasses(bool Wireframes) {
    const bool Fog = SceneEnv && SceneEnv->FogMode != 0;
    RenderShaderList(ShaderSet[SL_OpqBas]);
    RenderShaderList(ShaderSet[SL_OpqCov]);
    Fire(OnBaseOpaquesDrawn, this);

    UnbindHighUnits();
    if (SceneEnv) SceneEnv->DrawEnv();
    DepthMask(true);
    Fire(OnEnvDrawn, this);

    if (Wireframes && EdgedFaces) {
        RendererState().DrawingWireframes = true;
        UnbindHighUnits();
        DepthMask(false);
        DepthRange(0, 0.999999);
        DrawWireframes(ShaderSet[SL_OpqBas]);
        Fire(OnDrawEdges, this);
        DrawWireframes(ShaderSet[SL_OpqCov]);
        DepthRange(0, 1);
        DepthMask(true);
        RendererState().DrawingWireframes = false;
    }
    if (Fog) FogColour(SceneEnv->FFogCol);
    Fire(OnOpaquesDrawn, this);

    GL.Enable(GL_DEPTH_TEST);
    DepthMask(false);
    if (Fog) FogColour(BlackFog);
    RenderShaderList(ShaderSet[SL_OpqAdd]);
    Fire(OnAdditiveDrawn, this);

    DepthMask(false);
    if (Fog) {
        FogColour(SceneEnv->FFogCol);
        RenderShaderListBln(ShaderSet[SL_BlnBas]);
    } else {
        RenderShaderList(ShaderSet[SL_BlnBas]);
    }
    UnbindHighUnits();
    if (Wireframes && EdgedFaces) {
        RendererState().DrawingWireframes = true;
        DrawWireframes(ShaderSet[SL_BlnBas]);
        RendererState().DrawingWireframes = false;
    }

    const uint32_t Mask = VisMsk;
    VisMsk = FadingMask;
    FadeStuff();
    VisMsk = Mask;
}

void TRenderer::RenderScene() {
    BeginFrame(false);
    BindAOMapAndEnvironment();
    if (BeforeRender) BeforeRender(*this);
    SetFogState();
    ClearAndBackground();
    if (EdgedFaces) DepthRange(0.002, 1);
    DrawPasses(true);

    ShaderState().RainAmount = 0;
    if (SceneEnv) SceneEnv->DrawAtmospherics();
    DepthMask(true);
    GL.Disable(FogCap);
    if (OnSceneRendered) OnSceneRendered(*this);
    if (GLContextState().MultisampleOn) GL.Disable(MultisampleCap);
    GL.Disable(GL_DEPTH_TEST);
    if (ShadePrgBuilder) ShadePrgBuilder->ClearLightState();
}

void TRenderer::PrepareRender() {
    BeginFrame(true);
    if (BeforeRender) {
        BindAOMapAndEnvironment();
        BeforeRender(*this);
    }
}

void TRenderer::DoRender() {
    if (Scene && Scene->OnRenderFrame) Scene->OnRenderFrame();
    BindAOMapAndEnvironment();
    SetFogState();
    SetShadowFilter();
    ClearAndBackground();
    if (EdgedFaces) DepthRange(0.002, 1);
    UnbindHighUnits();
    DrawPasses(false);
    // The faces were pushed back for an overlay this half never draws: the range is whole again,
    // or everything drawn after the frame (the GUI, effects) would keep the narrowed range.
    if (EdgedFaces) DepthRange(0, 1);

    ShaderState().RainAmount = 0;
    if (SceneEnv) SceneEnv->DrawAtmospherics();
    DepthMask(true);
    GL.Disable(FogCap);
    UnbindHighUnits();
    if (OnSceneRendered) OnSceneRendered(*this);
    if (GLContextState().MultisampleOn) GL.Disable(MultisampleCap);
    if (ShadePrgBuilder) ShadePrgBuilder->ClearLightState();
}

// ==================================================================================================
// Auxiliary passes
// ==================================================================================================

void TRenderer::RenderSceneReflection(uint32_t Mask) {
    const uint32_t Saved = VisMsk;
    VisMsk = Mask;
    SceneEnv = Scene ? dynamic_cast<TRenderEnvironment*>(Scene->Environment) : nullptr;
    if (ShadePrgBuilder) {
        if (AOMapMode != 0 && AOMap) ShadePrgBuilder->BindAOMap(AOMap->BindingView());
        if (SceneEnv && SceneEnv->FogMode != 0) ShadePrgBuilder->GEnvState |= 0x1;
        else ShadePrgBuilder->GEnvState &= ~0x1u;
    }
    if (SceneEnv) {
        SceneEnv->Bind();
        if (SceneEnv->FogMode != 0) FogColour(SceneEnv->FFogCol);
    }
    RenderShaderList(ShaderSet[SL_OpqBas]);
    UnbindHighUnits();
    if (SceneEnv) SceneEnv->DrawEnv();
    DepthMask(true);
    RenderShaderList(ShaderSet[SL_OpqCov]);
    VisMsk = Saved;
}

void TRenderer::RenderSceneRefraction() {
    if (!ShadePrgBuilder) {
        RenderShaderList(ShaderSet[SL_OpqBas]);
        return;
    }
    const uint32_t Saved = ShadePrgBuilder->GEnvState;
    ShadePrgBuilder->GEnvState |= 0x3;
    RenderShaderList(ShaderSet[SL_OpqBas]);
    ShadePrgBuilder->GEnvState = Saved;
}
