// Binding the GL table: every entry looked up by its GL name through the loader the context unit
// passes in (the platform's lookup), and the completeness of each group.
#include "core/gl/LM_OpenGL.h"

TGLProcs GL;

namespace {

// -- Entry lists --
// Each list names its TGLProcs members; the GL name is "gl" followed by the member's name. The
// lists serve both the binding and the group checks, so the two cannot drift apart.
// The 1.1 entries every context has; a context without one of them is refused.
#define LM_GL_GL11(X) \
    X(GetError) X(GetString) X(GetIntegerv) X(GetFloatv) X(Enable) X(Disable) X(EnableClientState) \
    X(DisableClientState) X(Hint) X(PixelStorei) X(LightModeli) X(LightModelfv) X(Viewport) X(Scissor) X(DrawBuffer) \
    X(ReadBuffer) X(MatrixMode) X(LoadIdentity) X(LoadMatrixf) X(Ortho) X(ClearColor) X(Clear) X(ReadPixels) \
    X(Finish)
#define LM_GL_GL12(X) \
    X(DrawRangeElements) X(TexImage3D) X(TexSubImage3D)
#define LM_GL_GL13(X) \
    X(ActiveTexture) X(ClientActiveTexture) X(CompressedTexImage2D) X(CompressedTexImage3D) X(SampleCoverage)
#define LM_GL_GL20(X) \
    X(CreateShader) X(ShaderSource) X(CompileShader) X(DeleteShader) X(CreateProgram) X(AttachShader) \
    X(LinkProgram) X(UseProgram) X(DeleteProgram) X(DrawBuffers) X(StencilOpSeparate)
#define LM_GL_MULTITEXTURE(X) \
    X(ActiveTextureARB) X(ClientActiveTextureARB) X(MultiTexCoord2fARB)
#define LM_GL_VBO(X) \
    X(BindBufferARB) X(GenBuffersARB) X(DeleteBuffersARB) X(BufferDataARB) X(BufferSubDataARB) X(MapBufferARB) \
    X(UnmapBufferARB)
#define LM_GL_FRAGMENT_PROGRAM(X) \
    X(ProgramStringARB) X(BindProgramARB) X(GenProgramsARB) X(DeleteProgramsARB) X(ProgramEnvParameter4fvARB) \
    X(ProgramLocalParameter4fvARB) X(GetProgramivARB)
#define LM_GL_VERTEX_ATTRIB(X) \
    X(VertexAttribPointerARB) X(EnableVertexAttribArrayARB) X(DisableVertexAttribArrayARB)
#define LM_GL_FBO(X) \
    X(GenFramebuffersEXT) X(BindFramebufferEXT) X(DeleteFramebuffersEXT) X(CheckFramebufferStatusEXT) \
    X(FramebufferTexture2DEXT) X(GenRenderbuffersEXT) X(BindRenderbufferEXT) X(DeleteRenderbuffersEXT) \
    X(RenderbufferStorageEXT) X(FramebufferRenderbufferEXT) X(GenerateMipmapEXT)
#define LM_GL_MULTISAMPLE(X) \
    X(SampleCoverageARB)
#define LM_GL_COLOR_TABLE(X) \
    X(ColorTable) X(ColorSubTable)
#define LM_GL_COPY_BUFFER(X) \
    X(CopyBufferSubData)
// Texture entries: needed by the texture unit, not checked as a group.
#define LM_GL_TEXTURE(X) \
    X(GenTextures) X(DeleteTextures) X(BindTexture) X(TexParameteri) X(TexParameterf) X(TexEnvi) X(TexImage1D) \
    X(TexImage2D) X(GetTexImage) X(GetTexLevelParameteriv) X(GetCompressedTexImage)
// Drawing entries of the geometry and shader units; glBlendEquation is bound apart (it may come as
// the EXT entry).
#define LM_GL_GEOMETRY(X) \
    X(VertexPointer) X(NormalPointer) X(ColorPointer) X(TexCoordPointer) X(DrawElements) X(Color4ubv) \
    X(Color4fv) X(Materialfv) X(Materialf) X(BlendFunc) X(DrawArrays) X(TexGeni) X(TexGenfv)

template <class TProc>
bool Bind(TProc& Slot, TGLProcLoader Loader, const char* Name) {
    Slot = reinterpret_cast<TProc>(Loader(Name));
    return Slot != nullptr;
}

#define LM_GL_BIND(Name) Ok &= Bind(P.Name, L, "gl" #Name);
#define LM_GL_BOUND(Name) && P.Name != nullptr

// True when every 1.1 entry was found; the optional groups are judged by GLProcGroupsBound.
bool BindAll(TGLProcs& P, TGLProcLoader L) {
    bool Ok = true;
    LM_GL_GL11(LM_GL_BIND)
    const bool Core11 = Ok;
    LM_GL_GL12(LM_GL_BIND)
    LM_GL_GL13(LM_GL_BIND)
    LM_GL_GL20(LM_GL_BIND)
    LM_GL_MULTITEXTURE(LM_GL_BIND)
    LM_GL_VBO(LM_GL_BIND)
    LM_GL_FRAGMENT_PROGRAM(LM_GL_BIND)
    LM_GL_VERTEX_ATTRIB(LM_GL_BIND)
    LM_GL_FBO(LM_GL_BIND)
    LM_GL_MULTISAMPLE(LM_GL_BIND)
    LM_GL_COLOR_TABLE(LM_GL_BIND)
    LM_GL_COPY_BUFFER(LM_GL_BIND)
    LM_GL_TEXTURE(LM_GL_BIND)
    LM_GL_GEOMETRY(LM_GL_BIND)
    if (!Bind(P.BlendEquation, L, "glBlendEquation")) Bind(P.BlendEquation, L, "glBlendEquationEXT");
    Bind(P.PolygonOffset, L, "glPolygonOffset");
    Bind(P.ClipPlane, L, "glClipPlane");
    Bind(P.DepthFunc, L, "glDepthFunc");
    Bind(P.AlphaFunc, L, "glAlphaFunc");
    return Core11;
}

}  // namespace

bool LoadGLProcs(TGLProcLoader Loader) {
    TGLProcs P;
    const bool Ok = BindAll(P, Loader);
    GL = P;
    return Ok;
}

void ClearGLProcs() {
    GL = TGLProcs{};
}

TGLProcGroups GLProcGroupsBound(const TGLProcs& P) {
    TGLProcGroups G;
    G.GL12 = true LM_GL_GL12(LM_GL_BOUND);
    G.GL13 = true LM_GL_GL13(LM_GL_BOUND);
    G.GL20 = true LM_GL_GL20(LM_GL_BOUND);
    G.Multitexture = true LM_GL_MULTITEXTURE(LM_GL_BOUND);
    G.VBO = true LM_GL_VBO(LM_GL_BOUND);
    G.FragmentProgram = true LM_GL_FRAGMENT_PROGRAM(LM_GL_BOUND);
    G.VertexProgram = G.FragmentProgram LM_GL_VERTEX_ATTRIB(LM_GL_BOUND);
    G.FBO = true LM_GL_FBO(LM_GL_BOUND);
    G.Multisample = true LM_GL_MULTISAMPLE(LM_GL_BOUND);
    G.ColorTable = true LM_GL_COLOR_TABLE(LM_GL_BOUND);
    G.CopyBuffer = true LM_GL_COPY_BUFFER(LM_GL_BOUND);
    return G;
}
