// Rain: the streak box, its step and its two drawing passes.
#include "world/sky/LM_RainEffect.h"

#include <algorithm>
#include <cmath>

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "core/state/LM_ProgramState.h"
#include "render/effects/LM_Bloom.h"
#include "render/renderer/LM_3DView.h"
#include "scene/world/LM_Lights.h"

namespace {
constexpr TA4b RainHeadColour{160, 160, 160, 0};
constexpr TA4b RainTailColour{160, 160, 160, 255};
constexpr float RainDegToRad = 3.14159265358979f / 180.0f;
constexpr uint16_t RainBlend = 0x0203;        // source alpha, one minus source alpha
constexpr uint16_t RainVertexFormat = 0x5;    // positions and colours
constexpr int32_t RainVertexStride = 16;

// Box-local streaks; env[3] is the camera in the box's frame (w: the alpha factor), env[5] the
// rain colour. Streaks fade with their distance from the camera: (0.6 - d / 1500)^4.
const char* const RainVP =
    "!!ARBvp1.0\n"
    "OPTION ARB_position_invariant;\n"
    "TEMP v, d;\n"
    "PARAM c = {0.6, 0.000666666667, 0.0, 0.0};\n"
    "SUB v.xyz, vertex.position, program.env[3];\n"
    "DP3 d.x, v, v;\n"
    "RSQ d.y, d.x;\n"
    "MUL d.x, d.x, d.y;\n"
    "MAD d.x, -d.x, c.y, c.x;\n"
    "MUL d.x, d.x, d.x;\n"
    "MUL d.x, d.x, d.x;\n"
    "MUL result.color.xyz, program.env[5], vertex.color;\n"
    "MUL d.y, vertex.color.w, program.env[3].w;\n"
    "MUL result.color.w, d.y, d.x;\n"
    "END\n";

// With a bloom: the blurred picture behind the streak (env[0].xy maps window pixels to 0..1)
// lights it, (40 s^2 + s) x env[0].w, so rain glows in front of bright sky and lamps.
const char* const RainFP =
    "!!ARBfp1.0\n"
    "TEMP s, c;\n"
    "PARAM k = {40.0, 0.0, 0.0, 0.0};\n"
    "MUL c, fragment.position, program.env[0];\n"
    "TEX s, c, texture[0], 2D;\n"
    "MUL c, s, s;\n"
    "MAD c, c, k.x, s;\n"
    "MAD result.color.xyz, c, program.env[0].w, fragment.color;\n"
    "MOV result.color.w, fragment.color.w;\n"
    "END\n";

float RandomInBox(float Ext) { return (ViewRandomF() - 0.5f) * 2 * Ext; }

// The pass's transform: pitch and yaw, scaled for the field of view, at the box's centre.
TA4x3f RainPassMatrix(float PitchDeg, float YawDeg, float Scale, const TA3f& Centre) {
    TA3x3f R;
    PitchYawToMat3x3(R, PitchDeg * RainDegToRad, YawDeg * RainDegToRad);
    TA4x3f M;
    for (size_t I = 0; I < 3; ++I)
        for (size_t J = 0; J < 3; ++J) M[I][J] = R[I][J] * Scale;
    M[3] = Centre;
    return M;
}
}  // namespace

TA4f RainColour(const TA3f& Ambient, float Strength, bool Paused) {
    const float F = 1 / (3 * LumaCol3f(Ambient) + 0.15f);
    const float Mix = 0.25f * F, Scale = Paused ? 0.3f * Strength + 0.15f : 0.6f * Strength + 0.3f;
    TA4f C{0, 0, 0, F};
    for (size_t I = 0; I < 3; ++I) C[I] = (Ambient[I] + (0.1f - Ambient[I]) * Mix) * Scale;
    return C;
}

TRainEffect::TRainEffect() : Prt(MaxParticles) {
    for (TRainVBEntry& P : Prt) {
        P.Pos = {RandomInBox(Ext[0]), RandomInBox(Ext[1]), RandomInBox(Ext[2])};
        P.Ptl = P.Pos;
        P.ColP = RainHeadColour;
        P.ColT = RainTailColour;
    }
}

TRainEffect::~TRainEffect() {
    // An effect freed with its scene after the context has gone has no programs left to delete.
    if (!MainState().GLRunning || !GL.DeleteProgramsARB) return;
    if (VrtProg) DeleteVertexProgram(VrtProg);
    if (FrgProg) DeleteFragmentProgram(FrgProg);
}

void TRainEffect::SetStrength(float Value) {
    Strength = Value;
    const float N = std::nearbyint(float(MaxParticles) * Value);
    PCount = N > 0 ? int32_t(std::min(N, float(MaxParticles))) : 0;
}

void TRainEffect::Integrate(const TA3f& D, float T, float CamZY) {
    T = std::min(T, MaxStep);
    if (!(T > 0)) return;
    // The sound wanders between about 0 and 1, pushed back in when it strays.
    if (SndGainOfs > 1) SndGainOfs -= ViewRandomF() * 0.0015f * T;
    else if (SndGainOfs < 0) SndGainOfs += ViewRandomF() * 0.0015f * T;
    else SndGainOfs += (ViewRandomF() * 0.003f - 0.0015f) * T;
    SndPitch = (0.2f * SndGainOfs + 0.6f) * Strength + 0.6f;
    SndGain = (0.2f * SndGainOfs + 0.1f) * Strength;

    const float Y2 = CamZY * CamZY;
    const float Len = (8 * Strength + 8) * (Y2 * Y2 + 0.2f) / T;
    const TA3f Tail{D[0] * Len, D[1] * Len, D[2] * Len};
    const float Height = 2 * Ext[1];
    for (int32_t I = 0; I < PCount; ++I) {
        TRainVBEntry& P = Prt[size_t(I)];
        for (size_t K = 0; K < 3; ++K) P.Pos[K] += D[K];
        if (P.Pos[1] < -Ext[1]) {
            // Back in at the top. A long step (the first after a pause, a stalled frame) may carry
            // a streak several box heights down: wrap by whole heights so it lands inside the box.
            P.Pos[1] += Height * std::ceil((-Ext[1] - P.Pos[1]) / Height);
            if (P.Pos[1] < -Ext[1]) P.Pos[1] += Height;   // rounding at the very edge
            P.Pos[0] = RandomInBox(Ext[0]);
            P.Pos[2] = RandomInBox(Ext[2]);
        }
        for (size_t K = 0; K < 3; ++K) P.Ptl[K] = P.Pos[K] + Tail[K];
    }
}

void TRainEffect::Advance(const TA3f& CamPos, const TA3f& CamZ, uint32_t Now) {
    // In front of the camera, half again the box's height away.
    const float Ahead = 1.5f * Ext[1];
    for (size_t K = 0; K < 3; ++K) Cnt[K] = CamPos[K] - Ahead * CamZ[K];
    if (int32_t(Now - LTime) <= 0) return;
    const float T = (0.4f * Strength + 0.25f) * float(Now - LTime);
    CVel = {0, -1.5f * T, 0};
    Integrate(CVel, T, CamZ[1]);
    LTime = Now;
}

void TRainEffect::BuildShadingProgs() {
    ProgsBuilt = true;
    VrtProg = CreateVertexProgram(RainVP);
    FrgProg = CreateFragmentProgram(RainFP);
}

void TRainEffect::Render(T3DView& View) {
    const TCamera* Cam = View.Camera;
    if (!Cam || !GL.GetString) return;
    const TA3f CamPos = Cam->WrlMat[3], CamZ = Cam->WrlMat[2];
    Advance(CamPos, CamZ, MainState().FrameTime);

    for (int32_t U = 4; U <= LastUnboundUnit; ++U) ShaderTextureBinder(U, nullptr);
    static TShader RainShader;
    RainShader = TShader{};
    RainShader.EmisT = {0.5f, 0.5f, 0.5f, 0.3f};
    RainShader.ShdrVBFrmt = RainVertexFormat;
    RainShader.BlendFunc = RainBlend;
    ApplyShader(RainShader);
    if (!ProgsBuilt) BuildShadingProgs();
    // A driver that refused the program draws no rain: the fixed pipeline would show the streaks
    // unfaded, as a wall of lines at the box's edge.
    if (!VrtProg || PCount < 2 || !GL.DrawArrays || !GL.ProgramEnvParameter4fvARB) return;
    BindVertexProgram(VrtProg);

    const TA4f& Amb = LightsState().GLAmbient;
    const TA4f Colour = RainColour({Amb[0], Amb[1], Amb[2]}, Strength, MainState().PauseCount > 0);
    if (View.BloomConv && FrgProg && View.BloomConv->Tex1) {
        BindGLTex2D(0, View.BloomConv->Tex1, 0);
        BindFragmentProgram(FrgProg);
        const TA4f Px{1.0f / float(std::max(View.ViewSize[0], 1)), 1.0f / float(std::max(View.ViewSize[1], 1)), 0, Colour[3]};
        GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, Px.data());
    } else {
        BindFragmentProgram(0);
    }
    GL.Enable(GL_DEPTH_TEST);
    GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 5, Colour.data());

    // Streaks from client memory, not from a buffer a geometry left bound.
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    GL.VertexPointer(3, GL_FLOAT, RainVertexStride, &Prt[0].Pos);
    GL.ColorPointer(4, GL_UNSIGNED_BYTE, RainVertexStride, &Prt[0].ColP);
    const float Scale = std::sqrt(std::max(Cam->FoV, 1.0f) / 70.0f);
    const float CamY = std::fabs(CamZ[1]) + 0.5f;
    static constexpr float PassPitch[2] = {2, -2}, PassYaw[2] = {0, 170};
    for (int32_t Pass = 0; Pass < 2; ++Pass) {
        const TA4x3f M = RainPassMatrix(PassPitch[Pass], PassYaw[Pass], Scale, Cnt);
        const TA3f Rel{CamPos[0] - Cnt[0], CamPos[1] - Cnt[1], CamPos[2] - Cnt[2]};
        const TA4f Eye{DotVec3(Rel, M[0]), DotVec3(Rel, M[1]), DotVec3(Rel, M[2]), CamY};
        GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 3, Eye.data());
        TA4x4f M4;
        Mat4x3ToMat4x4(M4, M);
        PushMultMatrix(M4);
        GL.DrawArrays(GL_LINES, 0, PCount);
        PopMatrix();
    }
    BindVertexProgram(0);
    BindFragmentProgram(0);
}
