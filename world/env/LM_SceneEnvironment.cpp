// The scene environment: defaults, the sun light node, the sky switch and the frame's binding.
#include "world/env/LM_SceneEnvironment.h"

#include <algorithm>
#include <cmath>

#include "core/base/LM_HookOrder.h"
#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/maths/LM_Matrices.h"
#include "core/gl/LM_Textures.h"
#include "core/state/LM_ProgramState.h"
#include "render/materials/LM_Materials.h"
#include "render/renderer/LM_3DView.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"

std::unique_ptr<TAbstractSkyGenerator> (*SkyGeneratorFactory)(TSceneEnvironment& Env, int32_t TexSize) = nullptr;
TA3f (*KeyframedSunHook)(TSceneEnvironment& Env) = nullptr;
std::unique_ptr<TAbstractWeather> (*WeatherFactory)(TSceneEnvironment& Env) = nullptr;

namespace {
constexpr int32_t EnvClearScenePriority = 1;
// After the skinning manager and the effects: the environment's sun joins a scene already set up.
constexpr int32_t SceneEnvironmentHookOrder = HookOrder::SceneSkinning + 200;

constexpr uint32_t NF_SunKeepsSector = 0x20000000;   // stays in the scene whatever cell it is in
// Made at run time (the content writer leaves it out); casts shadows, no ambient term of its own,
// directional (no orientation kind).
constexpr uint32_t SunNodeFlags = NF_SunKeepsSector | NF_RunTime;
constexpr uint32_t SunObjFlags = OF_CastShadows | OF_NoAmbientTerm;
constexpr float SunBaseMult = 6.0f;
constexpr TA3f SunPosition{0, 260, -280};
constexpr float SunPi = 3.14159265358979f;

constexpr GLenum FogModeName = 0x0B65, FogColourParam = 0x0B66, FogStartParam = 0x0B63, FogEndParam = 0x0B64;
constexpr GLenum FogLinear = 0x2601;

TA4f Linearised(TA4f C) {
    if (!IniState().LinearRGB) return C;
    TA3f RGB{C[0], C[1], C[2]};
    SRGBToLinearCol3f(RGB);
    return {RGB[0], RGB[1], RGB[2], C[3]};
}

void LoadFog(const TA4f& Colour, const TA2f& Range, bool WithRange) {
    LoadRendererGL();
    if (RendererGL.Fogfv) RendererGL.Fogfv(FogColourParam, Colour.data());
    if (!WithRange || !RendererGL.Fogf) return;
    RendererGL.Fogf(FogModeName, float(FogLinear));
    RendererGL.Fogf(FogStartParam, Range[0]);
    RendererGL.Fogf(FogEndParam, Range[1]);
}

void EnvSceneCleared(void* Obj, void*) { static_cast<TSceneEnvironment*>(Obj)->OnClearScene(); }
}  // namespace

int32_t SkyTextureSize(uint32_t Options) {
    switch (Options & SEO_SkySizeMask) {
    case SEO_SkySmall: return 1024;
    case SEO_SkyLarge: return 4096;
    default: return 2048;
    }
}

// ==================================================================================================
// Life
// ==================================================================================================

TSceneEnvironment::TSceneEnvironment() {
    const int32_t Detail = IniState().TextureDetail;
    Options = Detail < 3 ? SEO_SkySmall : Detail <= 4 ? SEO_SkyMedium : SEO_SkyLarge;
    HorizonDst = 25000;
    FogDist = {0.01f, 1.0f};
    UpdateFogDists();
    FogMode = 0;
    FFogCol[3] = 1;
    BkgColr = {0, 0, 0, 1};
    SetAmbientTint({0.75f, 0.75f, 0.75f, 0.6f});
    if (IniState().LinearRGB) {
        BkgColr = Linearised(BkgColr);
        AmbientLight = Linearised(AmbientLight);
    }
    SAmbientLgt = AmbientLight;
    FAmbLgt = AmbientLight;
    flags = SPF_WantsAddNodes;
}

TSceneEnvironment::~TSceneEnvironment() {
    Weather.reset();
    SkyGen.reset();
    if (Scene) Scene->OnClearScene.Remove({EnvSceneCleared, this});
    // The scene's lists must not keep a light that is gone.
    if (SunNode && Scene && SunNode->Sector) SunNode->Sector->ForgetNode(*SunNode);
    Sunlight = nullptr;
    SunNode.reset();
}

// ==================================================================================================
// Set-up
// ==================================================================================================

void TSceneEnvironment::SetAmbientLight(const TA3f& Colour) {
    AmbientLight = Linearised({Colour[0], Colour[1], Colour[2], AmbientLight[3]});
    SAmbientLgt = AmbientLight;
}

void TSceneEnvironment::SetAmbientTint(const TA4f& Colour) { AmbientTint = Linearised(Colour); }

void TSceneEnvironment::SetSunlightMode(int32_t Mode) {
    SunLgtMode = Mode;
    if (Mode == SLM_Auto) OnAddNodes({});
    else if (Mode == SLM_Off) RemoveSunLight();
    else if (Mode == SLM_On && !Sunlight) CreateSunLight();
}

void TSceneEnvironment::SetSkyEnabled(bool On) {
    if (On == bool(SkyGen)) return;
    if (On) {
        UseSkyEnv = true;
        if (SkyGeneratorFactory) SkyGen = SkyGeneratorFactory(*this, SkyTextureSize(Options));
    } else {
        if (Sunlight) {
            Sunlight->Colour = {SunCol[0], SunCol[1], SunCol[2]};
            Sunlight->UpdateTerms();
            Sunlight->UpdateAliases();
        }
        FogColr = {0.47f, 0.53f, 0.7f, 1};
        FAmbLgt = AmbientLight;
        SkyGen.reset();
        UseSkyEnv = false;
    }
    SetSunLightDir(SunAl, SunAz);
}

void TSceneEnvironment::SetSunLightDir(float Altitude, float Azimuth) {
    SunAz = Azimuth;
    SunAl = Altitude;
    TA3f L;
    if (UseSkyEnv && KeyframedSunHook) {
        L = KeyframedSunHook(*this);
    } else {
        // The plain sun: altitude 1 is straight up, 0.5 the horizon; the azimuth runs in half turns.
        const float Tilt = (1 - Altitude) * SunPi, Turn = -SunPi * Azimuth;
        L = {std::sin(Turn) * std::sin(Tilt), std::cos(Tilt), std::cos(Turn) * std::sin(Tilt)};
        SAmbientLgt = AmbientLight;
        if (Scene) Scene->DayLight = 0;
        if (Sunlight) Sunlight->ShadowBlur = 0;
    }
    if (Sunlight) {
        TA3x3f B;
        BasisFromDir(B, L);
        for (size_t R = 0; R < 3; ++R) Sunlight->LclMat[R] = B[R];
        Sunlight->LclMat[3] = SunPosition;
        Sunlight->Updatematrices();
        Sunlight->UpdateAliases();
    }
    if (OnEnvChange) OnEnvChange();
    // Every view shows the new light.
    if (MainState().RootTask) MainState().RootTask->ValidateFlg |= 7;
}

// ==================================================================================================
// The weather's seam
// ==================================================================================================

TAbstractWeather* TSceneEnvironment::GetWeather() {
    if (!Weather && WeatherFactory) Weather = WeatherFactory(*this);
    return Weather.get();
}

void TSceneEnvironment::SetRainLevel(float Level) {
    if (TAbstractWeather* W = GetWeather()) W->SetRainLevel(Level);
    else TgtRain = Level;
}

void TSceneEnvironment::DisableRain() {
    if (TAbstractWeather* W = GetWeather()) W->DisableRain();
    else Rain = TgtRain = 0;
}

bool TSceneEnvironment::UpdateAnim() {
    TAbstractWeather* W = GetWeather();
    return W && W->UpdateAnim();
}

// ==================================================================================================
// The sun light node
// ==================================================================================================

void TSceneEnvironment::CreateSunLight() {
    if (Sunlight || !Scene) return;
    auto L = std::make_unique<TLightSource>();
    L->NodeFlag |= SunNodeFlags;
    L->Colour = {SunCol[0], SunCol[1], SunCol[2]};
    L->Ambient = 0;
    L->BaseMult = SunBaseMult;
    L->PosAxis = 2;
    L->Name = StrToCStr(SunlightName);
    L->ObjFlag = SunObjFlags;
    Sunlight = L.get();
    SunNode = std::move(L);
    SetSunLightDir(SunAl, SunAz);
    Scene->AppendNode(Sunlight);
}

void TSceneEnvironment::RemoveSunLight() {
    if (!Sunlight) return;
    Sunlight = nullptr;
    // Through the scene's removal queue: its validation takes the light out of its lists first.
    if (Scene) Scene->RemoveNode(std::unique_ptr<T3DNode>(SunNode.release()));
    else SunNode.reset();
}

void TSceneEnvironment::OnAddNodes(std::span<const P3DNode>) {
    if (SunLgtMode != SLM_Auto || !Scene) return;
    const int32_t Own = Scene->OwnLights();
    if (Own < 1 && !Sunlight) CreateSunLight();
    else if (Own > 1 && Sunlight) RemoveSunLight();
}

void TSceneEnvironment::OnClearScene() {
    if (Sunlight) Sunlight->ValidateID = 1;
}

// ==================================================================================================
// Per frame
// ==================================================================================================

void TSceneEnvironment::ComputeFrame() {
    // The fog colour: between the fog seen away from and towards the sun while the keyframes run.
    if (UseSkyEnv) {
        float C = 0.5f;
        const TCamera* Cam = View ? View->Camera : nullptr;
        if (Sunlight && Cam) {
            const TA3f &A = Sunlight->LclMat[2], &B = Cam->WrlMat[2];
            C = 0.5f - 0.5f * (A[0] * B[0] + A[1] * B[1] + A[2] * B[2]);
        }
        static constexpr TA3f Warm{1.0f, 0.7f, 0.4f};
        for (size_t I = 0; I < 3; ++I)
            FFogCol[I] = (SkyEnvP.FogCol[I] + (SkyEnvP.FogLit[I] - SkyEnvP.FogCol[I]) * C) * Warm[I];
        FFogCol = Linearised(FFogCol);
        ClearColr = {0, 0, 0, 0};
    } else if (FogMode != 0) {
        FFogCol = Linearised(FogColr);
        ClearColr = (Options & SEO_ClearToFog) ? FFogCol : BkgColr;
    } else {
        ClearColr = BkgColr;
    }
    for (size_t I = 0; I < 3; ++I) FFogWtr[I] = FFogCol[I] * WaterColour[I];

    if (FogMode != 0) {
        FFogDens = FogDens;
        // Clouds pull the fog in; so does dusk under a generated sky.
        float K = 1;
        if (UseSkyEnv && Clouds > 1.5f) {
            const float Q = (1.5f - Clouds) * (1.5f - Clouds);
            K = 1 - 0.7f * Q;
            FFogDens[0] -= Q * FogDens[1] * 0.01f;
        }
        float M = K;
        if (SkyGen && TimeOfDay < 0.54f) {
            const float E = std::max(0.15f, 1 - 4 * (0.54f - TimeOfDay));
            M = (1 - std::sqrt(K) * (1 - E)) * K;
        }
        FFogDens[1] = FFogDens[0] + FogDens[1] * M;
        if (UnderWater) {
            FFogCol = {FFogWtr[0] * 0.5f, FFogWtr[1] * 0.5f, FFogWtr[2] * 0.5f, FFogWtr[3]};
            ClearColr = FFogCol;
            FFogDens = {-0.8f * FogDens[1], 0.1f * FogDens[1]};
        }
    }

    if (DoingThunder) {
        static constexpr TA3f Flash{0.5f, 0.6f, 1.4f};
        for (size_t I = 0; I < 3; ++I) FAmbLgt[I] = SAmbientLgt[I] + Flash[I] * ThunderStr;
    } else {
        FAmbLgt = SAmbientLgt;
    }
    for (size_t I = 0; I < 3; ++I) FEnvTint[I] = EnvTint[I] * EnvTint[3];
    FEnvTint[3] = 1;
}

void TSceneEnvironment::Bind() {
    ShaderState().RainAmount = Rain;
    ComputeFrame();
    // Without a context (tests, the item renderer before its window) only the values are made.
    if (GL.GetString) {
        if (FogMode != 0 || UseSkyEnv) LoadFog(FFogCol, FFogDens, FogMode != 0);
        if (GL.ClearColor) GL.ClearColor(ClearColr[0], ClearColr[1], ClearColr[2], ClearColr[3]);
    }
    SetGLAmbient(FAmbLgt);
    ::SetAmbientLight({AmbientTint[0], AmbientTint[1], AmbientTint[2]}, AmbientTint[3]);
}

void TSceneEnvironment::DrawBackGround() {
    if (!BkgImg || !View || !GL.GetString || !GL.DrawArrays || !GL.Ortho) return;
    // The image from the top-left of its texture over the view's region, in the region's pixels,
    // unlit and unblended, behind everything (no depth written or tested).
    const TRect& R = View->ViewRgn;
    const float L = float(R.L), Rt = float(R.R), T = float(R.T), B = float(R.B);
    const float U = (Rt - L) / float(std::max(View->BufSize[0], 1)), V = (B - T) / float(std::max(View->BufSize[1], 1));
    const GLfloat Pos[8] = {L, B, Rt, B, Rt, T, L, T};
    const GLfloat Tex[8] = {0, 0, U, 0, U, V, 0, V};
    // Unlit white with the image on unit 0, positions and texture coordinates from client memory.
    // The frame set texture state past the unit cache: forget it, so the binds reach the driver.
    ResetTexUnitCache();
    static TShader Plain;
    Plain = TShader{};
    Plain.EmisT = {1, 1, 1, 1};
    Plain.DiffT = {1, 1, 1, 1};
    Plain.BlendFunc = BF_Off;
    Plain.ShdrVBFrmt = VB_Positions | VB_TexCoords;
    ApplyShader(Plain);
    BindVertexProgram(0);
    BindFragmentProgram(0);
    SetLighting(false);
    BindTexture(0, BkgImg, 0);
    GL.Disable(GL_DEPTH_TEST);
    PushLoadMatrix(IdentityMat4x4);
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadIdentity();
    GL.Ortho(L, Rt, B, T, -1, 1);
    GL.MatrixMode(GL_MODELVIEW);
    // From client memory, not from the buffer a geometry left bound.
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    GL.VertexPointer(2, GL_FLOAT, 0, Pos);
    GL.TexCoordPointer(2, GL_FLOAT, 0, Tex);
    GL.DrawArrays(GL_TRIANGLE_FAN, 0, 4);
    // The view's projection back, as the frame set it.
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadMatrixf(&View->CurPrj[0][0]);
    GL.MatrixMode(GL_MODELVIEW);
    PopMatrix();
    BindTexture(0, nullptr, 0);
    ResetTexUnitCache();
    GL.Enable(GL_DEPTH_TEST);
}

void TSceneEnvironment::DrawEnv() {
    if (!SkyGen || UnderWater) return;
    if (GL.GetString) LoadFog(FFogCol, FFogDens, false);
    SkyGen->Render();
    // The sky changes the fog range.
    if (FogMode != 0 && GL.GetString) LoadFog(FFogCol, FFogDens, true);
}

void TSceneEnvironment::DrawAtmospherics() {
    if (Rain > 0.01f && Weather) Weather->DrawRain();
}

// ==================================================================================================
// Module
// ==================================================================================================

void AttachSceneEnvironment(TScene& Scene) {
    auto Env = std::make_unique<TSceneEnvironment>();
    TSceneEnvironment* E = Env.get();
    Scene.AddPlugin(std::move(Env));
    E->Scene = &Scene;
    Scene.Environment = E;
    Scene.OnClearScene.Add({EnvSceneCleared, E}, EnvClearScenePriority);
}

void InitialiseSceneEnvironment() {
    if (!SceneCreatedHook.Contains(AttachSceneEnvironment)) SceneCreatedHook.Add(AttachSceneEnvironment, SceneEnvironmentHookOrder);
}

void FinaliseSceneEnvironment() { SceneCreatedHook.Remove(AttachSceneEnvironment); }
