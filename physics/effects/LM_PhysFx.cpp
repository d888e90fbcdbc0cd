#include "physics/effects/LM_PhysFx.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/LMA_Environment.h"
#include "audio/LMA_SoundBuffers.h"
#include "core/data/LM_DataSource.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "core/maths/LM_Vectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "render/renderer/LM_3DView.h"
#include "render/effects/LM_EffectPrograms.h"
#include "render/shadows/LM_AmbientVolume.h"
#include "scene/meshes/LME_Primitives.h"
#include "scene/world/LM_Scenes.h"

namespace {

// Dark to bright blue and back; the portal's list runs the middle twelve colours the other way.
constexpr uint8_t DissolveColours[] = {
    13, 0, 0, 0,      0, 0, 0, 0,       5, 3, 7, 255,     10, 8, 20, 255,    10, 12, 30, 255,
    15, 15, 40, 255,  15, 20, 60, 255,  20, 30, 120, 255, 30, 60, 128, 255,  60, 100, 255, 255,
    50, 80, 192, 255, 30, 60, 128, 255, 10, 30, 64, 0,    0, 20, 64, 0,      0, 0, 0, 0,
    0, 0, 0, 0};
constexpr uint8_t PortalColours[] = {
    13, 0, 0, 0,      0, 0, 0, 0,       0, 20, 64, 0,     10, 30, 64, 0,     30, 60, 128, 255,
    50, 80, 192, 255, 60, 100, 255, 255, 30, 60, 128, 255, 20, 30, 120, 255, 15, 20, 60, 255,
    15, 15, 40, 255,  10, 12, 30, 255,  10, 8, 20, 255,   5, 3, 7, 255,      0, 0, 0, 0,
    0, 0, 0, 0};

// What every blast draws with (main thread).
struct TBlastDrawing {
    std::unique_ptr<TGLGeometry> Sphere;
    TShader Shader;
    TTextureRef Texture;
    GLuint Vp = 0, Fp = 0;
    bool Made = false;
};

TBlastDrawing& BlastDrawing() {
    static TBlastDrawing D;
    return D;
}

} // namespace

// -- Force blast ---------------------------------------------------------------------------------

TForceBlast::TForceBlast() {
    ChrgBuf = HoldSoundBuffer("forcechrg");
    TAudioEnvironment* Env = ChrgBuf ? AudioEnvState().CurAudioEnv.load() : nullptr;
    ChrgSnd = Env ? Env->AddSoundSource2() : nullptr;
    if (ChrgSnd) {
        Env->InitSoundSource(ChrgSnd, ChrgBuf, SS_Looping);
        ChrgEnv = Env;
    }
}

TForceBlast::~TForceBlast() {
    if (ChrgSnd) ChrgEnv->FreeSoundSource(ChrgSnd);
    ChrgBuf.Reset();
}

void TForceBlast::Charge(TScene* Scene) {
    Mode = FBM_Charging;
    AmbLgt.Atten = 360;
    AmbLgt.NewPos = CPos;
    if (!Scene) Scene = SimThreadState().CurSimScene;
    if (Scene && !LightScene && Scene->AddAmbientLight) {
        Scene->AddAmbientLight(AmbLgt);
        LightScene = Scene;
    }
    ChrgOn = true;
    ChrgGain = 0.002f;
    ChrgPitch = 0.3f;
    if (ChrgSnd) ChrgEnv->SetSourceSound(ChrgSnd, ChrgBuf, CPos, ChrgGain, ChrgPitch, SS_Looping);
}

void TForceBlast::GetTransform(float Factor) {
    TPhysEffect::GetTransform(Factor);
    for (size_t R = 0; R < 4; ++R)
        for (size_t K = 0; K < 3; ++K) WrlMat[R][K] = TrnMat[R][K];
    // Charging it swells in, flying it fades with its life, fading it goes out.
    const float L = MaxLife > 0 ? float(Life) / float(MaxLife) : 0.0f;
    switch (Mode) {
    case FBM_Charging:
        EfctOp = std::min(1.0f, (0.25f * Anim) * (0.25f * Anim));
        LightOp = std::min(1.0f, (0.15f * Anim) * (0.15f * Anim));
        break;
    case FBM_Flying:
        EfctOp = LightOp = 2 * L;
        break;
    default:
        EfctOp = LightOp = L * L;
        break;
    }
    const float C = EfctOp > 0 ? std::sqrt(std::max(LightOp, 0.0f)) * 15 : 0.0f;
    AmbLgt.NewCol = {0.75f * C, 0.71f * C, C};
    AmbLgt.NewPos = VPos;
    AmbLgt.Flags = uint32_t(ALF_Position) | ALF_Atten | ALF_Force;
}

void TForceBlast::Fade() {
    Mode = FBM_Fading;
    MaxLife = 32;
    Life = std::min(32, int32_t(std::lround(32 * Anim * 0.25f)));
}

void TForceBlast::Launch(const TA3f& Aim) {
    Direction = Aim;
    NormaliseVec3(Direction);
    MAddVec3To(LPos, CPos, Direction, -10);
    Life = MaxLife = 32;
    RExt = VExt = 15;
    Growth = 7.5f;
}

void TForceBlast::Integrate() {
    TA3f V;
    SubVec3To(V, CPos, LPos);
    LPos = CPos;
    AddVec3(CPos, V);
    CVel = V;
    VelMag = std::sqrt(DotVec3(V, V));
    RExt += Growth;
    VExt += 0.5f * Growth;
    Cnt = CPos;
    Str = Growth > 0 && MaxLife > 0 ? float(Life) / float(MaxLife) : 1.0f;
    Anim += Mode == FBM_Flying ? 0.07f : 0.025f;
    if (ChrgOn) {
        if (Mode == FBM_Charging) {
            ChrgGain += 0.001f;
            ChrgPitch += 0.003f;
        } else {
            ChrgGain -= 0.004f;
            if (ChrgGain < 0.01f) ChrgOn = false;
        }
        if (ChrgSnd) {
            if (ChrgOn) ChrgEnv->MoveSource(ChrgSnd, CPos, ChrgGain, ChrgPitch);
            else ChrgEnv->FreeSoundSource(ChrgSnd);
        }
    }
    --Life;
    // The sector frees the blast now: its light leaves the scene first. (A blast freed with its
    // scene leaves it alone: the scene's light list goes with it.)
    if (Life <= 0 && LightScene) {
        if (LightScene->RemAmbientLight) LightScene->RemAmbientLight(AmbLgt);
        LightScene = nullptr;
    }
}

// -- Dissolve ------------------------------------------------------------------------------------

TParticleSysDescriptor DissolveDescriptor() {
    TParticleSysDescriptor D;
    D.SpawnRate = 60;
    D.Lifetime = 0.5f;
    D.BaseSize = 48;
    D.BaseVelocity = 48;
    D.Drag = -0.5f;
    D.Growth = 0.5f;
    D.Spray = 1;
    D.SystemMax = 2048;
    D.Options = PO_RenderMode(PRM_Streaks) | PO_RandomSize | PO_RandomAtlas | PO_ColourMode(3) | PO_OneShot | PO_Spray;
    D.ColCycle = DissolveColours;
    return D;
}

void TDispDissolve::ConfigureDissolve() {
    Configure(DissolveDescriptor());
    for (TEmitter& E : Emitter) E.EMax = 0;
}

void TDispDissolve::SpawnParts(const TTetraRBD& Body, const TA3f& Centre) {
    Oldest = Newest = 0;
    for (TEmitter& E : Emitter) E.EMax = 0;
    SpawnObjParts(Body, Centre);
    if (Oldest != Newest) UpdateBV();
    // Nothing more is emitted: the system goes once its last spark dies.
    PSState &= ~PSS_NotWrapped;
}

void TDispDissolve::SpawnObjParts(const TTetraRBD& Body, const TA3f& Centre) {
    TA4x3f M1, M0;
    TetraToMatrix(M1, Body.CrPoint, Body.TetraM);
    TetraToMatrix(M0, Body.PrPoint, Body.TetraM);
    const TA3f LCnt = Body.CObj ? Body.CObj->LCnt : Body.OLCnt;
    const TA3f BExt = Body.CObj ? Body.CObj->CBExt : Body.OBExt;
    // A box thinner than 3 units on an axis rounds to no cells there: one cell keeps the points on
    // the box's faces instead of dividing by zero.
    std::array<int32_t, 3> N{};
    TA3f Base;
    for (int A = 0; A < 3; ++A) {
        N[size_t(A)] = std::max(1, int32_t(std::lround(BExt[size_t(A)] / 6)));
        Base[size_t(A)] = LCnt[size_t(A)] - BExt[size_t(A)];
    }
    for (int32_t I = 0; I <= N[0]; ++I)
        for (int32_t J = 0; J <= N[1]; ++J)
            for (int32_t K = 0; K <= N[2]; ++K) {
                if (Newest >= MaxPrtcls) return;
                if (RandomI(5) > 1) continue;
                const TA3f F{float(I) / float(N[0]), float(J) / float(N[1]), float(K) / float(N[2])};
                TA3f P;
                for (int A = 0; A < 3; ++A) P[size_t(A)] = Base[size_t(A)] + F[size_t(A)] * 2 * BExt[size_t(A)];
                const size_t S = size_t(Newest);
                Life[S] = PrtclLife - RandomI(PrtclLife / 4);
                if (!TexIndx.empty()) TexIndx[S] = uint16_t(RandomI(32));
                TParticle& Q = Prtcl[S];
                TransformVec3(Q.CPos, P, M1);
                TransformVec3(Q.LPos, P, M0);
                for (int A = 0; A < 3; ++A) {
                    float& L = Q.LPos[size_t(A)];
                    L += (Q.CPos[size_t(A)] - L) * 0.5f + (RandomF() - 0.5f) * 3;
                    L += (Centre[size_t(A)] - L) * CntDelta;
                }
                ++Newest;
            }
    for (const PTetraRBD L : Body.LinkRBD) {
        if (Newest >= MaxPrtcls) return;
        if (L) SpawnObjParts(*L, Centre);
    }
}

// -- Portal --------------------------------------------------------------------------------------

TParticleSysDescriptor PortalDescriptor() {
    TParticleSysDescriptor D;
    D.SpawnRate = 140;
    D.Lifetime = 1.7f;
    D.BaseSize = 36;
    D.BaseVelocity = 48;
    D.Drag = 1.7f;
    D.Growth = 2;
    D.Spray = 1;
    D.SystemMax = 2048;
    D.Options = PO_RenderMode(PRM_Streaks) | PO_WidePitch | PO_RandomSize | PO_RandomAtlas | PO_ColourMode(3) | PO_Spray;
    D.ColCycle = PortalColours;
    D.LgtCol = {0.49f, 0.69f, 1.0f, 16, 900, 0.25f};
    D.Sound = "Portal01";
    D.SoundGain = 0.1f;
    return D;
}

TParticle& TPortalEffect::AddParticle(TEmitter&) {
    // Full when the slot after the next one is the oldest: writing it would make the ring read as
    // empty. The sparks alive keep their slots and this one is dropped.
    if (Next(Newest) == Oldest) return Scratch;
    const size_t S = size_t(Newest);
    const float T = RandomF() * 2 * std::numbers::pi_v<float> * 0.76f - 2.38761041673f;
    const float R = 0.8f + 0.4f * RandomF();
    const TA3f Off{std::sin(T) * R * 90 * SystemScale, std::cos(T) * R * 130 * SystemScale,
                   (RandomF() - 0.5f) * 10 * SystemScale};
    Life[S] = PrtclLife;
    if (!TexIndx.empty()) TexIndx[S] = uint16_t(Options & PO_RandomOrient ? RandomI(8) : RandomI(32));
    const TA3f O = NodeOrigin();
    TParticle& P = Prtcl[S];
    AddVec3To(P.CPos, O, Off);
    MAddVec3To(P.LPos, O, Off, 1.003f);
    Newest = Next(Newest);
    if (Newest == 0) PSState &= ~PSS_NotWrapped;
    return P;
}

void TForceBlast::Render() {
    TBlastDrawing& D = BlastDrawing();
    if (!D.Made) {
        D.Made = true;
        // Positions, normals, colours and one texture coordinate pair.
        BuildRadialGeometry(D.Sphere, 16, 8, 2.0f, 1.0f, 1.0f, 0x17);
        D.Shader.MatrlParams = 0x10;
        D.Shader.ShadeParams = SP_TwoSided;   // the cap's inside shows through its open side
        D.Shader.ShdrVBFrmt = 0x0117;
        D.Shader.BlendFunc = 0x0101;   // one, one: the glow adds to the picture
        D.Texture = LoadTextureFromLibs(TextureManager.get(), MakeNameSource(StrToCStr("efcfb01e"), DS_TextureLibs),
                                        TP_FilterBits | TP_RepeatS | TP_RepeatT | TP_RepeatR);
        D.Shader.Tex0 = D.Texture.Get();
        D.Vp = CreateVertexProgram(ForceBlastVP);
        D.Fp = CreateFragmentProgram(ForceBlastFP);
    }
    // Refused programs were reported when made; an added glow of 0 changes nothing.
    if (!D.Vp || !D.Fp || !D.Sphere || !(EfctOp > 0)) return;
    const float A = 3.5f * EfctOp;
    D.Shader.EmisT = {0.45f * A, 0.3f * A, A, A};
    ApplyShader(D.Shader);
    BindVertexProgram(D.Vp);
    BindFragmentProgram(D.Fp);
    const TA4f Scroll{uofs, 0.4f * Anim + vofs, 0, 0};
    GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 0, Scroll.data());
    GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 1, D.Shader.EmisT.data());
    PushMultMatrix(TrnMat);
    // The eye in the blast's frame: the origin through the inverse of the model-view now loaded.
    TA4x4f MV{}, Inv{};
    GL.GetFloatv(GL_MODELVIEW_MATRIX, &MV[0][0]);
    InvertMat4x4(Inv, MV);
    const TA4f Eye{Inv[3][0] / Inv[3][3], Inv[3][1] / Inv[3][3], Inv[3][2] / Inv[3][3], 1};
    GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 2, Eye.data());
    TA4x4f Scale = IdentityMat4x4;
    Scale[0][0] = Scale[1][1] = VExt;
    Scale[2][2] = Mode == FBM_Flying ? VExt * 1.5f : VExt;
    PushMultMatrix(Scale);
    // Drawn twice: with the depth pulled toward the eye by the supersampled pass, then further,
    // so the glow is not cut by the surface it flies along.
    const float Pass = float(ViewState().MSPass);
    TA4f Depth{0, 0, -0.00001f * Pass, 0};
    GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, Depth.data());
    D.Sphere->Render();
    Depth[2] = -0.001f * (0.01f * Pass + 0.015f);
    GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, Depth.data());
    D.Sphere->Render();
    PopMatrix();
    PopMatrix();
    BindVertexProgram(0);
    BindFragmentProgram(0);
}

void ReleaseForceBlastDrawing() {
    TBlastDrawing& D = BlastDrawing();
    DeleteVertexProgram(D.Vp);
    DeleteFragmentProgram(D.Fp);
    D.Texture.Reset();
    D.Sphere.reset();
    D.Shader = {};
    D.Made = false;
}
