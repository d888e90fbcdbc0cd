// Point-light shadow cube maps on the driver: the pooled colour cube textures with their shared
// depth render buffers and frame buffers, the distance programs, and the per-face caster pass.
#include "render/shadows/LM_ShadowMap.h"

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Matrices.h"
#include "render/renderer/LM_3DView.h"
#include "render/effects/LM_PostEffects.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

#include <algorithm>
#include <memory>

namespace {

enum : GLenum { GL_LUMINANCE16F_ = 0x881E, GL_DEPTH_COMPONENT16__ = 0x81A5, GL_DEPTH_ATTACHMENT_ = 0x8D00,
                GL_COLOR_CLEAR_VALUE_ = 0x0C22, GL_LUMINANCE16_ = 0x8042, GL_RGB16F_ = 0x881B,
                GL_MAX_CUBE_MAP_TEXTURE_SIZE_ = 0x851C };

// The GL cube face of each face bit (+X, -X, -Y, +Y, -Z, +Z).
constexpr GLenum FaceTarget[6] = {0x8515, 0x8516, 0x8518, 0x8517, 0x851A, 0x8519};

// The vertex's position in the light's frame from the caster's matrix rows (env 1 to 3).
const char* const DistanceVP =
    "!!ARBvp1.0\nOPTION ARB_position_invariant;\nTEMP r0;\n"
    "DPH r0.x, vertex.position, program.env[1];\nDPH r0.y, vertex.position, program.env[2];\n"
    "DPH r0.z, vertex.position, program.env[3];\nMOV result.texcoord[0].xyz, r0;\n"
    "MOV result.texcoord[1], vertex.texcoord[0];\nEND";
// Distance to the light (env 0 xyz) times env 0 w, into the colour.
const char* const DistanceFP =
    "!!ARBfp1.0\nOPTION ARB_precision_hint_fastest;\nTEMP d;\n"
    "SUB d.xyz, fragment.texcoord[0], program.env[0];\nDP3 d.x, d, d;\nRSQ d.x, d.x;\nRCP d.x, d.x;\n"
    "MUL result.color, d.x, program.env[0].w;\nEND";

// The same, and the alpha of the caster's opacity map (texture 0 at the caster's own texture
// coordinates) into the colour's alpha, where the alpha test cuts the holes.
const char* const DistanceAlphaFP =
    "!!ARBfp1.0\nOPTION ARB_precision_hint_fastest;\nTEMP d, a;\n"
    "TEX a, fragment.texcoord[1], texture[0], 2D;\n"
    "SUB d.xyz, fragment.texcoord[0], program.env[0];\nDP3 d.x, d, d;\nRSQ d.x, d.x;\nRCP d.x, d.x;\n"
    "MUL result.color.xyz, d.x, program.env[0].w;\nMOV result.color.w, a.w;\nEND";

struct TCubeTexGL {
    GLuint Tex = 0;
    uint32_t DepthRB = 0;
    std::unique_ptr<TFrameBuffer> Buffer;
};

struct TCubeState {
    TShadowCubePool Pool;
    TDepthRBPool DepthRBs;
    std::vector<TCubeTexGL> Tex;       // by pool handle - 1
    GLuint VP = 0, FP = 0, AlphaFP = 0;
};

TCubeState& Cube() {
    static TCubeState S;
    return S;
}

// A cut-out caster draws through the distance programs that carry its map's alpha; the plain
// casters through the plain ones.
uint32_t BindDistanceAlphaPrograms(TShader&) {
    BindVertexProgram(Cube().VP);
    BindFragmentProgram(Cube().AlphaFP);
    return SPF_VertexProgram | SPF_FragmentProgram;
}
void BindDistancePrograms() {
    BindVertexProgram(Cube().VP);
    BindFragmentProgram(Cube().FP);
}

// The colour the distances are stored in, by the "ShadowFmt" setting: 16-bit fixed-point
// luminance (2), 16-bit float RGB (1, and any other value on Intel, whose drivers render into no
// float luminance), otherwise 16-bit float luminance. The receivers read the first channel of each.
struct TCubeFormat {
    GLint Internal;
    GLenum Format, Type;
};
TCubeFormat CubeFormat() {
    const int32_t F = IniState().ShadowFmt;
    if (F == 2) return {GL_LUMINANCE16_, GL_LUMINANCE, GL_UNSIGNED_SHORT};
    if (F == 1 || GLContextState().GLCaps.VendorIntel) return {GL_RGB16F_, GL_RGB, GL_FLOAT};
    return {GL_LUMINANCE16F_, GL_LUMINANCE, GL_FLOAT};
}

// Storage for the six faces of the bound cube texture. False when the driver refused it (a size
// beyond its largest cube map, or no memory for it): such a texture would be drawn into and read
// as garbage.
bool SizeCubeFaces(int32_t Size, const TCubeFormat& Fmt) {
    GLint Max = 0;
    GL.GetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE_, &Max);
    if (Size <= 0 || (Max > 0 && Size > Max)) return false;
    for (const GLenum F : FaceTarget) GL.TexImage2D(F, 0, Fmt.Internal, Size, Size, 0, Fmt.Format, Fmt.Type, nullptr);
    return !GL.GetError || GL.GetError() == GL_NO_ERROR;
}

uint32_t CreateCubeTexture(int32_t Size) {
    TCubeState& C = Cube();
    TCubeTexGL T;
    if (!GL.GenTextures) return 0;
    T.Buffer = std::make_unique<TFrameBuffer>();
    if (!T.Buffer->CreateFBO()) return 0;
    T.Buffer->SetSize(Size, Size);
    GL.GenTextures(1, &T.Tex);
    BindTexture(0, nullptr, 0);
    GL.BindTexture(GL_TEXTURE_CUBE_MAP, T.Tex);
    const bool Sized = SizeCubeFaces(Size, CubeFormat());
    GL.TexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    GL.TexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GL.TexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    GL.TexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    GL.TexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GL.BindTexture(GL_TEXTURE_CUBE_MAP, 0);
    if (!Sized) {
        // No texture: the light casts no shadow rather than one read from undefined storage.
        ReportShadowFault(TShadowFaultSite::SetSize);
        DeleteEffectTexture(T.Tex);
        return 0;
    }
    T.DepthRB = C.DepthRBs.Acquire(Size);
    T.Buffer->Bind();
    GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_, GL_RENDERBUFFER_EXT, T.DepthRB);
    GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, FaceTarget[0], T.Tex, 0);
    GL.DrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    GL.ReadBuffer(GL_NONE_);
    const bool Complete =
        !GL.CheckFramebufferStatusEXT || GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
    if (!Complete) {
        // A format the driver cannot draw into: the same, reported once.
        GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_, GL_RENDERBUFFER_EXT, 0);
        GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, FaceTarget[0], 0, 0);
    }
    T.Buffer->UnBind();
    if (!C.VP) C.VP = CreateVertexProgram(DistanceVP);
    if (!C.FP) C.FP = CreateFragmentProgram(DistanceFP);
    if (!C.AlphaFP) C.AlphaFP = CreateFragmentProgram(DistanceAlphaFP);
    CheckShadowGLError(TShadowFaultSite::Initialisation);
    if (!Complete) {
        ReportShadowFault(TShadowFaultSite::Initialisation);
        C.DepthRBs.Release(T.DepthRB);
        DeleteEffectTexture(T.Tex);
        return 0;
    }
    C.Tex.push_back(std::move(T));
    return uint32_t(C.Tex.size());
}

void DestroyCubeTexture(uint32_t Handle) {
    TCubeState& C = Cube();
    if (Handle == 0 || Handle > C.Tex.size()) return;
    TCubeTexGL& T = C.Tex[Handle - 1];
    if (T.Buffer) {
        T.Buffer->Bind();
        GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_, GL_RENDERBUFFER_EXT, 0);
        GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, FaceTarget[0], 0, 0);
        T.Buffer->UnBind();
        T.Buffer.reset();
    }
    C.DepthRBs.Release(T.DepthRB);
    DeleteEffectTexture(T.Tex);
}

uint32_t CreateDepthRB(int32_t Size) {
    GLuint RB = 0;
    GL.GenRenderbuffersEXT(1, &RB);
    GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, RB);
    GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT16__, Size, Size);
    GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    return RB;
}

void DestroyDepthRB(uint32_t Handle) {
    GLuint RB = Handle;
    if (RB) GL.DeleteRenderbuffersEXT(1, &RB);
}

TCubeState& Ready() {
    TCubeState& C = Cube();
    if (!C.Pool.Create) {
        C.Pool.Create = CreateCubeTexture;
        C.Pool.Destroy = DestroyCubeTexture;
        C.DepthRBs.Create = CreateDepthRB;
        C.DepthRBs.Destroy = DestroyDepthRB;
    }
    return C;
}

// Plane R of the row-vector matrix M: the R-th coordinate of p x M.
TA4f Plane(const TA4x4f& M, size_t R) { return {M[0][R], M[1][R], M[2][R], M[3][R]}; }

// A caster of a cube map's update and the faces (of those due) its bounds can reach.
struct TCubeCaster {
    TSector* S;
    TGeometry* G;
    uint32_t Faces;
};

// The casters of the faces Due, with the faces each one's bounds can reach from the light at Pos, in
// the scene's frame where the light stands. Geometry that excludes the light casts nothing.
std::vector<TCubeCaster> CubeCasters(const TScene& Scene, const TLightSource* Light, const TA3f& Pos, uint32_t Due) {
    std::vector<TCubeCaster> Casters;
    for (TSector* S : Scene.SSector) {
        if (!S || !(S->NodeFlag & NF_InScene)) continue;
        for (TGeometry* G : S->Geometry) {
            if (!G || G->ShadowExclude == Light) continue;
            TA3f Centre;
            TransformVec3(Centre, G->WCnt, S->WrlMat);
            const uint32_t Faces = CasterCubeFaces(Centre, G->RExt, Pos) & Due;
            if (Faces) Casters.push_back({S, G, Faces});
        }
    }
    return Casters;
}

// Draws one caster into face F: the light and the distance scale (by the caster's shadow bias) and
// the caster's planes as program parameters, then its parts. False when a part could not be drawn:
// the update ends there, the face stays due, and the state the pass set is put back by the caller
// as after any other update.
bool DrawCubeCaster(TShadowCubeMap& Map, const TCubeCaster& K, int32_t F, const TA3f& Pos, bool CutOuts) {
    TGeometry* G = K.G;
    TA4x4f Full;
    MulMat4x4(Full, G->GLMat, K.S->GLMat);
    const float Bias = G->SdwBias > 0 ? G->SdwBias : 1.0f;
    const TA4f Env0 = {Pos[0], Pos[1], Pos[2], 1.0f / (std::max(Map.DepthRange, 1.0f) * Bias)};
    GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 0, Env0.data());
    GL.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, Env0.data());
    for (size_t R = 0; R < 3; ++R) {
        const TA4f P = Plane(Full, R);
        GL.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, GLuint(R + 1), P.data());
    }
    const int32_t StackPos = FrameBufferState().MatrixStackPos;
    PushMultMatrix(Full);
    try {
        for (const SharedSubObject& Part : G->SubObj) {
            if (!Part || !Part->CastShadow || !Part->DepthRender) continue;
            ++Map.FaceCasters[size_t(F)];
            if (DrawShadowCaster(*Part, CutOuts, BindDistanceAlphaPrograms, BindDistancePrograms)) ++Map.AlphaCasters;
        }
    } catch (...) {
        while (FrameBufferState().MatrixStackPos > StackPos) PopMatrix();
        GL.Disable(GL_ALPHA_TEST_);
        ApplyShader(ShadowCasterShader());
        ReportShadowFault(TShadowFaultSite::Render);
        return false;
    }
    PopMatrix();
    return true;
}

// Draws face F of the cube texture Tex: the face's camera at the light, the face cleared, and the
// casters whose bounds reach it. False when a caster failed (see DrawCubeCaster).
bool DrawCubeFace(TShadowCubeMap& Map, int32_t F, const TA3f& Pos, GLuint Tex, const std::vector<TCubeCaster>& Casters,
                  TPassMatrices& M, bool CutOuts) {
    const uint32_t Bit = 1u << F;
    const auto& B = CubeFaceBasis(F);
    TA4x4f Cam = IdentityMat4x4, Vwr;
    for (size_t R = 0; R < 3; ++R) Cam[R] = {B[R][0], B[R][1], B[R][2], 0};
    Cam[3] = {Pos[0], Pos[1], Pos[2], 1};
    InvertMat4x4(Vwr, Cam);
    GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, FaceTarget[F], Tex, 0);
    GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    M.PushModelView(Vwr);
    bool Failed = false;
    for (const TCubeCaster& K : Casters) {
        if (!(K.Faces & Bit)) continue;
        if (!DrawCubeCaster(Map, K, F, Pos, CutOuts)) {
            Failed = true;
            break;
        }
    }
    M.Restore();
    M.SetProjection(Map.PrjMat);
    return !Failed;
}

}  // namespace

TShadowCubePool& ShadowCubeTextures() { return Ready().Pool; }
TDepthRBPool& ShadowDepthBuffers() { return Ready().DepthRBs; }

void FinaliseShadowMaps() {
    TCubeState& C = Cube();
    C.Pool.Clear();
    C.Tex.clear();
    DeleteVertexProgram(C.VP);
    DeleteFragmentProgram(C.FP);
    DeleteFragmentProgram(C.AlphaFP);
    C.VP = C.FP = C.AlphaFP = 0;
    ResetShadowFaultReports();
}

TShadowCubeMap::TShadowCubeMap(int32_t Width) {
    Size = {Width, Width};
    ReqUpdate = 63;
}

TShadowCubeMap::~TShadowCubeMap() { Cube().Pool.Release(*this); }

// A light without range (unattenuated) carries the largest float as its range: distances over it
// underflow to zero and every compare would pass. Such a light measures against the farthest
// reach of the scene's geometry from where it stands, which covers every caster and receiver.
float TShadowCubeMap::RangeFrom(const TA3f& Pos) const {
    if (!Light) return DepthRange;
    if (Light->RExt < UnrangedLight) return Light->RExt;
    float Reach = 0;
    if (Scene)
        for (TSector* S : Scene->SSector) {
            if (!S || !(S->NodeFlag & NF_InScene)) continue;
            for (const TGeometry* G : S->Geometry) {
                if (!G) continue;
                TA3f C;
                TransformVec3(C, G->WCnt, S->WrlMat);
                const TA3f D{C[0] - Pos[0], C[1] - Pos[1], C[2] - Pos[2]};
                Reach = std::max(Reach, LengthVec3(D) + G->RExt);
            }
        }
    return Reach > 0 ? Reach : DepthRange;
}

void TShadowCubeMap::Initialise() {
    if (Light) DepthRange = std::max(RangeFrom(LgtPos), CubeShadowNear + 1);
    // The stored value is a distance, so the near plane only decides which casters are cut away;
    // the same projection serves the set-up and every update.
    PerspectiveMat4x4(PrjMat, {CubeShadowNear, std::max(DepthRange, CubeShadowNear + 1)}, {0, 0}, 90.0f, 1.0f,
                      {Size[0], Size[0]});
}

GLuint TShadowCubeMap::Texture() const {
    const TCubeState& C = Cube();
    if (SdwTex < 0 || size_t(SdwTex) >= C.Pool.Entries().size()) return 0;
    const uint32_t H = C.Pool.Entries()[size_t(SdwTex)].Handle;
    return H && H <= C.Tex.size() ? C.Tex[H - 1].Tex : 0;
}

void TShadowCubeMap::Update(const TA3f& Pos) {
    FacesDrawn = 0;
    FaceCasters.fill(0);
    if (!Scene && View) Scene = View->Scene;   // a light added before it was placed in a sector
    // The scene's validation marks the map with the cube faces its visible receivers lie in (each
    // receiver's face mask as seen from the light), so a face whose receivers no view sees stays
    // due, undrawn, until one does.
    const uint32_t Due = VisBits & ReqUpdate & 63u;
    if (!Due || !Scene) return;
    TCubeState& C = Ready();
    if (SdwTex < 0) C.Pool.Acquire(*this);
    const uint32_t H = SdwTex >= 0 ? C.Pool.Entries()[size_t(SdwTex)].Handle : 0;
    if (!H || H > C.Tex.size() || !C.VP || !C.FP) return;
    TCubeTexGL& T = C.Tex[H - 1];
    LgtPos = Pos;
    Initialise();
    const std::vector<TCubeCaster> Casters = CubeCasters(*Scene, Light, Pos, Due);

    T.Buffer->Bind();
    TPassMatrices M;
    M.SetProjection(PrjMat);
    ApplyShader(ShadowCasterShader());
    BindVertexProgram(C.VP);
    BindFragmentProgram(C.FP);
    GL.Enable(GL_DEPTH_TEST);
    GL.Disable(GL_CULL_FACE);
    if (GL.AlphaFunc) GL.AlphaFunc(GL_GREATER_, ShadowAlphaRef);
    AlphaCasters = 0;
    // Texels no caster reaches read as the full range; the frame's own clear colour comes back after.
    GLfloat Clear[4] = {0, 0, 0, 0};
    GL.GetFloatv(GL_COLOR_CLEAR_VALUE_, Clear);
    GL.ClearColor(1, 1, 1, 1);
    const bool CutOuts = C.AlphaFP && GL.AlphaFunc;
    uint32_t Drawn = 0;
    for (int32_t F = 0; F < 6; ++F) {
        const uint32_t Bit = 1u << F;
        if (!(Due & Bit)) continue;
        if (!DrawCubeFace(*this, F, Pos, T.Tex, Casters, M, CutOuts)) break;
        Drawn |= Bit;
        ++FacesDrawn;
    }
    M.Restore();
    BindVertexProgram(0);
    BindFragmentProgram(0);
    GL.Enable(GL_CULL_FACE);
    GL.ClearColor(Clear[0], Clear[1], Clear[2], Clear[3]);
    ReqUpdate &= ~Drawn;
    T.Buffer->UnBind();
}

void TShadowCubeMap::Bind(int32_t Unit) {
    const GLuint Tex = Texture();
    if (!Tex) return;
    BindTexture(Unit, nullptr, 0);
    SetActiveTexUnit(Unit);
    GL.BindTexture(GL_TEXTURE_CUBE_MAP, Tex);
    BoundTMU = Unit;
}

bool TShadowCubeMap::BindForShading(int32_t Unit) {
    if (!Texture()) return false;
    Bind(Unit);
    return true;
}
