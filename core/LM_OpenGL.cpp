// Binding the GL table: every entry looked up by its GL name through the loader the context unit
// passes in (the platform's lookup), and the completeness of each group.
#include "core/LM_OpenGL.h"

// Builds a fresh table of GL function pointers, one name lookup per entry, and then copies it
// whole into the global table that the engine calls through. Only the first binder's result
// decides whether loading succeeded. The other binders leave null where a lookup fails, and the
// group check later turns those nulls into one flag per feature. The global table is the only
// state kept here, so loading, clearing and calling through it must not overlap.
TGLProcs GL;

namespace {

// TProc is deduced from the slot, so the cast always fits the slot's declared signature. The
// compiler cannot check that Name belongs to that slot: a mismatched pair still binds, and goes
// wrong only when the entry is called.
template <class TProc>
bool Bind(TProc& Slot, TGLProcLoader Loader, const char* Name) {
    // The slot is written even when the lookup gives null, so a failed lookup leaves null and not
    // an earlier pointer.
    Slot = reinterpret_cast<TProc>(Loader(Name));
    return Slot != nullptr;
}

// These are the entries the engine cannot run without, so their results are combined into the one
// returned here.
bool BindGL11(TGLProcs& P, TGLProcLoader L) {
    bool Ok = true;
    // The &= on a bool does not short-circuit: after a miss the remaining lookups still run, and
    // Ok stays false once any of them has failed. With && in its place, the first miss would leave
    // the later slots unfilled.
    Ok &= Bind(P.GetError, L, "glGetError");
    Ok &= Bind(P.GetString, L, "glGetString");
    Ok &= Bind(P.GetIntegerv, L, "glGetIntegerv");
    Ok &= Bind(P.GetFloatv, L, "glGetFloatv");
    Ok &= Bind(P.Enable, L, "glEnable");
    Ok &= Bind(P.Disable, L, "glDisable");
    Ok &= Bind(P.EnableClientState, L, "glEnableClientState");
    Ok &= Bind(P.DisableClientState, L, "glDisableClientState");
    Ok &= Bind(P.Hint, L, "glHint");
    Ok &= Bind(P.PixelStorei, L, "glPixelStorei");
    Ok &= Bind(P.LightModeli, L, "glLightModeli");
    Ok &= Bind(P.Viewport, L, "glViewport");
    Ok &= Bind(P.Scissor, L, "glScissor");
    Ok &= Bind(P.DrawBuffer, L, "glDrawBuffer");
    Ok &= Bind(P.ReadBuffer, L, "glReadBuffer");
    Ok &= Bind(P.MatrixMode, L, "glMatrixMode");
    Ok &= Bind(P.LoadIdentity, L, "glLoadIdentity");
    Ok &= Bind(P.LoadMatrixf, L, "glLoadMatrixf");
    Ok &= Bind(P.Ortho, L, "glOrtho");
    Ok &= Bind(P.ClearColor, L, "glClearColor");
    Ok &= Bind(P.Clear, L, "glClear");
    Ok &= Bind(P.ReadPixels, L, "glReadPixels");
    Ok &= Bind(P.Finish, L, "glFinish");
    return Ok;
}

// The results of Bind are dropped on purpose: a driver may lack these versions, and a null slot is
// how GLProcGroupsBound learns of it.
void BindCoreVersions(TGLProcs& P, TGLProcLoader L) {
    Bind(P.DrawRangeElements, L, "glDrawRangeElements");
    Bind(P.TexImage3D, L, "glTexImage3D");
    Bind(P.TexSubImage3D, L, "glTexSubImage3D");

    Bind(P.ActiveTexture, L, "glActiveTexture");
    Bind(P.ClientActiveTexture, L, "glClientActiveTexture");
    Bind(P.CompressedTexImage2D, L, "glCompressedTexImage2D");
    Bind(P.CompressedTexImage3D, L, "glCompressedTexImage3D");
    Bind(P.SampleCoverage, L, "glSampleCoverage");

    Bind(P.CreateShader, L, "glCreateShader");
    Bind(P.ShaderSource, L, "glShaderSource");
    Bind(P.CompileShader, L, "glCompileShader");
    Bind(P.DeleteShader, L, "glDeleteShader");
    Bind(P.CreateProgram, L, "glCreateProgram");
    Bind(P.AttachShader, L, "glAttachShader");
    Bind(P.LinkProgram, L, "glLinkProgram");
    Bind(P.UseProgram, L, "glUseProgram");
    Bind(P.DeleteProgram, L, "glDeleteProgram");
    Bind(P.DrawBuffers, L, "glDrawBuffers");
    Bind(P.StencilOpSeparate, L, "glStencilOpSeparate");
}

// The ARB and EXT names have slots of their own, apart from the core ones. A driver that exports
// only glActiveTextureARB fills ActiveTextureARB and leaves ActiveTexture null, so a caller must
// use the slots of the group it tested.
void BindExtensions(TGLProcs& P, TGLProcLoader L) {
    Bind(P.ActiveTextureARB, L, "glActiveTextureARB");
    Bind(P.ClientActiveTextureARB, L, "glClientActiveTextureARB");
    Bind(P.MultiTexCoord2fARB, L, "glMultiTexCoord2fARB");

    Bind(P.BindBufferARB, L, "glBindBufferARB");
    Bind(P.GenBuffersARB, L, "glGenBuffersARB");
    Bind(P.DeleteBuffersARB, L, "glDeleteBuffersARB");
    Bind(P.BufferDataARB, L, "glBufferDataARB");
    Bind(P.BufferSubDataARB, L, "glBufferSubDataARB");
    Bind(P.MapBufferARB, L, "glMapBufferARB");
    Bind(P.UnmapBufferARB, L, "glUnmapBufferARB");

    Bind(P.ProgramStringARB, L, "glProgramStringARB");
    Bind(P.BindProgramARB, L, "glBindProgramARB");
    Bind(P.GenProgramsARB, L, "glGenProgramsARB");
    Bind(P.DeleteProgramsARB, L, "glDeleteProgramsARB");
    Bind(P.ProgramEnvParameter4fvARB, L, "glProgramEnvParameter4fvARB");
    Bind(P.ProgramLocalParameter4fvARB, L, "glProgramLocalParameter4fvARB");
    Bind(P.GetProgramivARB, L, "glGetProgramivARB");
    Bind(P.VertexAttribPointerARB, L, "glVertexAttribPointerARB");
    Bind(P.EnableVertexAttribArrayARB, L, "glEnableVertexAttribArrayARB");
    Bind(P.DisableVertexAttribArrayARB, L, "glDisableVertexAttribArrayARB");

    Bind(P.GenFramebuffersEXT, L, "glGenFramebuffersEXT");
    Bind(P.BindFramebufferEXT, L, "glBindFramebufferEXT");
    Bind(P.DeleteFramebuffersEXT, L, "glDeleteFramebuffersEXT");
    Bind(P.CheckFramebufferStatusEXT, L, "glCheckFramebufferStatusEXT");
    Bind(P.FramebufferTexture2DEXT, L, "glFramebufferTexture2DEXT");
    Bind(P.GenRenderbuffersEXT, L, "glGenRenderbuffersEXT");
    Bind(P.BindRenderbufferEXT, L, "glBindRenderbufferEXT");
    Bind(P.DeleteRenderbuffersEXT, L, "glDeleteRenderbuffersEXT");
    Bind(P.RenderbufferStorageEXT, L, "glRenderbufferStorageEXT");
    Bind(P.FramebufferRenderbufferEXT, L, "glFramebufferRenderbufferEXT");
    Bind(P.GenerateMipmapEXT, L, "glGenerateMipmapEXT");

    Bind(P.SampleCoverageARB, L, "glSampleCoverageARB");
    Bind(P.ColorTable, L, "glColorTable");
    Bind(P.ColorSubTable, L, "glColorSubTable");
    Bind(P.CopyBufferSubData, L, "glCopyBufferSubData");
}

// -- Textures --
void BindTextureProcs(TGLProcs& P, TGLProcLoader L) {
    Bind(P.GenTextures, L, "glGenTextures");
    Bind(P.DeleteTextures, L, "glDeleteTextures");
    Bind(P.BindTexture, L, "glBindTexture");
    Bind(P.TexParameteri, L, "glTexParameteri");
    Bind(P.TexParameterf, L, "glTexParameterf");
    Bind(P.TexEnvi, L, "glTexEnvi");
    Bind(P.TexImage1D, L, "glTexImage1D");
    Bind(P.TexImage2D, L, "glTexImage2D");
    Bind(P.GetTexImage, L, "glGetTexImage");
    Bind(P.GetTexLevelParameteriv, L, "glGetTexLevelParameteriv");
    Bind(P.GetCompressedTexImage, L, "glGetCompressedTexImage");
}

// -- Geometry and programs --
void BindGeometryProgramProcs(TGLProcs& P, TGLProcLoader L) {
    Bind(P.VertexPointer, L, "glVertexPointer");
    Bind(P.NormalPointer, L, "glNormalPointer");
    Bind(P.ColorPointer, L, "glColorPointer");
    Bind(P.TexCoordPointer, L, "glTexCoordPointer");
    Bind(P.DrawElements, L, "glDrawElements");
    Bind(P.Color4ubv, L, "glColor4ubv");
    Bind(P.Color4fv, L, "glColor4fv");
    Bind(P.Materialfv, L, "glMaterialfv");
    Bind(P.Materialf, L, "glMaterialf");
    Bind(P.BlendFunc, L, "glBlendFunc");
    // The second name is tried only when the first gives null, and it fills the same slot, so
    // callers use one entry whichever name the driver exports.
    if (!Bind(P.BlendEquation, L, "glBlendEquation")) Bind(P.BlendEquation, L, "glBlendEquationEXT");
}

// Folds && over the null tests, so one null pointer makes the result false. The pointers may
// differ in type, since each is compared with null by itself.
template <class... TProc>
bool All(TProc... Procs) {
    return ((Procs != nullptr) && ...);
}

}  // namespace

// Loader is called without a null check, so it must be valid. The result covers the entries of
// BindGL11 alone; a true result says nothing about the optional groups.
bool LoadGLProcs(TGLProcLoader Loader) {
    TGLProcs P;
    bool Ok = BindGL11(P, Loader);
    BindCoreVersions(P, Loader);
    BindExtensions(P, Loader);
    BindTextureProcs(P, Loader);
    BindGeometryProgramProcs(P, Loader);
    // The assignment happens even when Ok is false, so a failed load still replaces the table.
    // Replacing it whole also means that no pointer from an earlier context survives.
    GL = P;
    return Ok;
}

// Relies on the null default initialisers of TGLProcs; an entry called after this is a call
// through a null pointer.
void ClearGLProcs() { GL = TGLProcs{}; }

// Reads only the table passed in, not GL, and calls none of its entries, so it needs no current
// context. A group fails as a whole: with six of the seven buffer entries bound and MapBufferARB
// null, VBO is false.
TGLProcGroups GLProcGroupsBound(const TGLProcs& P) {
    TGLProcGroups G;
    G.GL12 = All(P.DrawRangeElements, P.TexImage3D, P.TexSubImage3D);
    G.GL13 = All(P.ActiveTexture, P.ClientActiveTexture, P.CompressedTexImage2D, P.CompressedTexImage3D,
                 P.SampleCoverage);
    G.GL20 = All(P.CreateShader, P.ShaderSource, P.CompileShader, P.DeleteShader, P.CreateProgram, P.AttachShader,
                 P.LinkProgram, P.UseProgram, P.DeleteProgram, P.DrawBuffers, P.StencilOpSeparate);
    G.Multitexture = All(P.ActiveTextureARB, P.ClientActiveTextureARB, P.MultiTexCoord2fARB);
    G.VBO = All(P.BindBufferARB, P.GenBuffersARB, P.DeleteBuffersARB, P.BufferDataARB, P.BufferSubDataARB,
                P.MapBufferARB, P.UnmapBufferARB);
    G.FragmentProgram = All(P.ProgramStringARB, P.BindProgramARB, P.GenProgramsARB, P.DeleteProgramsARB,
                            P.ProgramEnvParameter4fvARB, P.ProgramLocalParameter4fvARB, P.GetProgramivARB);
    // Vertex programs use the same program calls as fragment programs, so FragmentProgram must be
    // set first. A null GetProgramivARB clears both flags, while a null VertexAttribPointerARB
    // clears only VertexProgram.
    G.VertexProgram = G.FragmentProgram &&
                      All(P.VertexAttribPointerARB, P.EnableVertexAttribArrayARB, P.DisableVertexAttribArrayARB);
    G.FBO = All(P.GenFramebuffersEXT, P.BindFramebufferEXT, P.DeleteFramebuffersEXT, P.CheckFramebufferStatusEXT,
                P.FramebufferTexture2DEXT, P.GenRenderbuffersEXT, P.BindRenderbufferEXT, P.DeleteRenderbuffersEXT,
                P.RenderbufferStorageEXT, P.FramebufferRenderbufferEXT, P.GenerateMipmapEXT);
    // Tests the ARB slot, not the core SampleCoverage counted in GL13, so either flag can be true
    // without the other.
    G.Multisample = P.SampleCoverageARB != nullptr;
    G.ColorTable = All(P.ColorTable, P.ColorSubTable);
    G.CopyBuffer = P.CopyBufferSubData != nullptr;
    return G;
}
