// The engine's table of OpenGL entry points. Every GL call in the engine goes through `GL`, whose
// pointers are looked up at run time once a context is current (LoadGLProcs) and are null before
// that; tests fill the table with recording fakes. Main thread only (the thread that owns the
// context).
//
// Entries are grouped the way the capability check counts them: a group is usable only when every
// one of its entries could be bound (GLProcGroupsBound). A unit that needs another entry point adds
// it here, to its group, and to the binder in LM_OpenGL.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

using GLenum = uint32_t;
using GLbitfield = uint32_t;
using GLuint = uint32_t;
using GLint = int32_t;
using GLsizei = int32_t;
using GLboolean = uint8_t;
using GLubyte = uint8_t;
using GLfloat = float;
using GLdouble = double;
using GLclampf = float;
using GLintptr = intptr_t;
using GLsizeiptr = ptrdiff_t;

// -- Constants the engine uses ---------------------------------------------------------------
enum : GLenum {
    GL_NO_ERROR = 0,
    GL_INVALID_FRAMEBUFFER_OPERATION = 0x0506,
    GL_COLOR_BUFFER_BIT = 0x00004000,
    GL_DEPTH_BUFFER_BIT = 0x00000100,
    GL_FALSE = 0,
    GL_TRUE = 1,
    // Capabilities
    GL_DITHER = 0x0BD0,
    GL_DEPTH_TEST = 0x0B71,
    GL_SCISSOR_TEST = 0x0C11,
    GL_MULTISAMPLE = 0x809D,
    GL_VERTEX_ARRAY = 0x8074,
    // Matrices
    GL_MODELVIEW = 0x1700,
    GL_PROJECTION = 0x1701,
    GL_MODELVIEW_MATRIX = 0x0BA6,
    // Buffers and pixels
    GL_BACK_LEFT = 0x0402,
    GL_BACK_RIGHT = 0x0403,
    GL_BACK = 0x0405,
    GL_VIEWPORT = 0x0BA2,
    GL_SCISSOR_BOX = 0x0C10,
    GL_UNPACK_ALIGNMENT = 0x0CF5,
    GL_PACK_ALIGNMENT = 0x0D05,
    GL_RGBA = 0x1908,
    GL_RGBA8 = 0x8058,
    GL_UNSIGNED_BYTE = 0x1401,
    // Hints and lighting
    GL_PERSPECTIVE_CORRECTION_HINT = 0x0C50,
    GL_NICEST = 0x1102,
    GL_LIGHT_MODEL_LOCAL_VIEWER = 0x0B51,
    // Strings
    GL_VENDOR = 0x1F00,
    GL_RENDERER = 0x1F01,
    GL_VERSION = 0x1F02,
    GL_EXTENSIONS = 0x1F03,
    // Video memory queries (GL_NVX_gpu_memory_info, GL_ATI_meminfo), in KB
    GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX = 0x9047,
    GL_TEXTURE_FREE_MEMORY_ATI = 0x87FC,
    // Frame-buffer objects
    GL_FRAMEBUFFER_EXT = 0x8D40,
    GL_RENDERBUFFER_EXT = 0x8D41,
    GL_COLOR_ATTACHMENT0_EXT = 0x8CE0,
    GL_FRAMEBUFFER_COMPLETE_EXT = 0x8CD5,
};

// -- The table -------------------------------------------------------------------------------
struct TGLProcs {
    // OpenGL 1.1 (LoadGLProcs fails without every one of these)
    GLenum (*GetError)() = nullptr;
    const GLubyte* (*GetString)(GLenum Name) = nullptr;
    void (*GetIntegerv)(GLenum Name, GLint* Data) = nullptr;
    void (*GetFloatv)(GLenum Name, GLfloat* Data) = nullptr;
    void (*Enable)(GLenum Cap) = nullptr;
    void (*Disable)(GLenum Cap) = nullptr;
    void (*EnableClientState)(GLenum Array) = nullptr;
    void (*DisableClientState)(GLenum Array) = nullptr;
    void (*Hint)(GLenum Target, GLenum Mode) = nullptr;
    void (*PixelStorei)(GLenum Name, GLint Param) = nullptr;
    void (*LightModeli)(GLenum Name, GLint Param) = nullptr;
    void (*Viewport)(GLint X, GLint Y, GLsizei W, GLsizei H) = nullptr;
    void (*Scissor)(GLint X, GLint Y, GLsizei W, GLsizei H) = nullptr;
    void (*DrawBuffer)(GLenum Mode) = nullptr;
    void (*ReadBuffer)(GLenum Mode) = nullptr;
    void (*MatrixMode)(GLenum Mode) = nullptr;
    void (*LoadIdentity)() = nullptr;
    void (*LoadMatrixf)(const GLfloat* M) = nullptr;   // 16 floats, element 4 r + c = row r, column c
    void (*Ortho)(GLdouble L, GLdouble R, GLdouble B, GLdouble T, GLdouble N, GLdouble F) = nullptr;
    void (*ClearColor)(GLclampf R, GLclampf G, GLclampf B, GLclampf A) = nullptr;
    void (*Clear)(GLbitfield Mask) = nullptr;
    void (*ReadPixels)(GLint X, GLint Y, GLsizei W, GLsizei H, GLenum Format, GLenum Type, void* Pixels) = nullptr;
    void (*Finish)() = nullptr;

    // OpenGL 1.2
    void (*DrawRangeElements)(GLenum Mode, GLuint Start, GLuint End, GLsizei Count, GLenum Type,
                              const void* Indices) = nullptr;
    void (*TexImage3D)(GLenum Target, GLint Level, GLint InternalFormat, GLsizei W, GLsizei H, GLsizei D,
                       GLint Border, GLenum Format, GLenum Type, const void* Pixels) = nullptr;
    void (*TexSubImage3D)(GLenum Target, GLint Level, GLint X, GLint Y, GLint Z, GLsizei W, GLsizei H, GLsizei D,
                          GLenum Format, GLenum Type, const void* Pixels) = nullptr;

    // OpenGL 1.3
    void (*ActiveTexture)(GLenum Unit) = nullptr;
    void (*ClientActiveTexture)(GLenum Unit) = nullptr;
    void (*CompressedTexImage2D)(GLenum Target, GLint Level, GLenum InternalFormat, GLsizei W, GLsizei H,
                                 GLint Border, GLsizei Size, const void* Data) = nullptr;
    void (*CompressedTexImage3D)(GLenum Target, GLint Level, GLenum InternalFormat, GLsizei W, GLsizei H, GLsizei D,
                                 GLint Border, GLsizei Size, const void* Data) = nullptr;
    void (*SampleCoverage)(GLclampf Value, GLboolean Invert) = nullptr;

    // OpenGL 2.0
    GLuint (*CreateShader)(GLenum Type) = nullptr;
    void (*ShaderSource)(GLuint Shader, GLsizei Count, const char* const* Text, const GLint* Length) = nullptr;
    void (*CompileShader)(GLuint Shader) = nullptr;
    void (*DeleteShader)(GLuint Shader) = nullptr;
    GLuint (*CreateProgram)() = nullptr;
    void (*AttachShader)(GLuint Program, GLuint Shader) = nullptr;
    void (*LinkProgram)(GLuint Program) = nullptr;
    void (*UseProgram)(GLuint Program) = nullptr;
    void (*DeleteProgram)(GLuint Program) = nullptr;
    void (*DrawBuffers)(GLsizei Count, const GLenum* Buffers) = nullptr;
    void (*StencilOpSeparate)(GLenum Face, GLenum SFail, GLenum DPFail, GLenum DPPass) = nullptr;

    // GL_ARB_multitexture
    void (*ActiveTextureARB)(GLenum Unit) = nullptr;
    void (*ClientActiveTextureARB)(GLenum Unit) = nullptr;
    void (*MultiTexCoord2fARB)(GLenum Unit, GLfloat S, GLfloat T) = nullptr;

    // GL_ARB_vertex_buffer_object
    void (*BindBufferARB)(GLenum Target, GLuint Buffer) = nullptr;
    void (*GenBuffersARB)(GLsizei N, GLuint* Buffers) = nullptr;
    void (*DeleteBuffersARB)(GLsizei N, const GLuint* Buffers) = nullptr;
    void (*BufferDataARB)(GLenum Target, GLsizeiptr Size, const void* Data, GLenum Usage) = nullptr;
    void (*BufferSubDataARB)(GLenum Target, GLintptr Offset, GLsizeiptr Size, const void* Data) = nullptr;
    void* (*MapBufferARB)(GLenum Target, GLenum Access) = nullptr;
    GLboolean (*UnmapBufferARB)(GLenum Target) = nullptr;

    // GL_ARB_vertex_program and GL_ARB_fragment_program (the program calls are shared)
    void (*ProgramStringARB)(GLenum Target, GLenum Format, GLsizei Len, const void* Text) = nullptr;
    void (*BindProgramARB)(GLenum Target, GLuint Program) = nullptr;
    void (*GenProgramsARB)(GLsizei N, GLuint* Programs) = nullptr;
    void (*DeleteProgramsARB)(GLsizei N, const GLuint* Programs) = nullptr;
    void (*ProgramEnvParameter4fvARB)(GLenum Target, GLuint Index, const GLfloat* Params) = nullptr;
    void (*ProgramLocalParameter4fvARB)(GLenum Target, GLuint Index, const GLfloat* Params) = nullptr;
    void (*GetProgramivARB)(GLenum Target, GLenum Name, GLint* Params) = nullptr;
    // vertex programs only
    void (*VertexAttribPointerARB)(GLuint Index, GLint Size, GLenum Type, GLboolean Normalised, GLsizei Stride,
                                   const void* Pointer) = nullptr;
    void (*EnableVertexAttribArrayARB)(GLuint Index) = nullptr;
    void (*DisableVertexAttribArrayARB)(GLuint Index) = nullptr;

    // GL_EXT_framebuffer_object
    void (*GenFramebuffersEXT)(GLsizei N, GLuint* Framebuffers) = nullptr;
    void (*BindFramebufferEXT)(GLenum Target, GLuint Framebuffer) = nullptr;
    void (*DeleteFramebuffersEXT)(GLsizei N, const GLuint* Framebuffers) = nullptr;
    GLenum (*CheckFramebufferStatusEXT)(GLenum Target) = nullptr;
    void (*FramebufferTexture2DEXT)(GLenum Target, GLenum Attachment, GLenum TexTarget, GLuint Texture,
                                    GLint Level) = nullptr;
    void (*GenRenderbuffersEXT)(GLsizei N, GLuint* Renderbuffers) = nullptr;
    void (*BindRenderbufferEXT)(GLenum Target, GLuint Renderbuffer) = nullptr;
    void (*DeleteRenderbuffersEXT)(GLsizei N, const GLuint* Renderbuffers) = nullptr;
    void (*RenderbufferStorageEXT)(GLenum Target, GLenum InternalFormat, GLsizei W, GLsizei H) = nullptr;
    void (*FramebufferRenderbufferEXT)(GLenum Target, GLenum Attachment, GLenum RenderbufferTarget,
                                       GLuint Renderbuffer) = nullptr;
    void (*GenerateMipmapEXT)(GLenum Target) = nullptr;

    // GL_ARB_multisample
    void (*SampleCoverageARB)(GLclampf Value, GLboolean Invert) = nullptr;

    // Colour tables (GL_ARB_imaging)
    void (*ColorTable)(GLenum Target, GLenum InternalFormat, GLsizei Width, GLenum Format, GLenum Type,
                       const void* Table) = nullptr;
    void (*ColorSubTable)(GLenum Target, GLsizei Start, GLsizei Count, GLenum Format, GLenum Type,
                          const void* Data) = nullptr;

    // GL_ARB_copy_buffer
    void (*CopyBufferSubData)(GLenum ReadTarget, GLenum WriteTarget, GLintptr ReadOffset, GLintptr WriteOffset,
                              GLsizeiptr Size) = nullptr;
};

extern TGLProcs GL;

// -- Binding ---------------------------------------------------------------------------------
// Looks an entry point up by its GL name ("glGetString"); null when the driver has none.
using TGLProcLoader = void* (*)(const char* Name);

// Fills every entry of GL through Loader (entries the driver lacks stay null). False when an
// OpenGL 1.1 entry is missing: the context is then unusable.
bool LoadGLProcs(TGLProcLoader Loader);
void ClearGLProcs();   // every entry null again (context released, tests)

// Which groups of the table are complete. Some window systems hand out a pointer for any name, so
// the capability check also asks the version or the extension string before it trusts a group.
struct TGLProcGroups {
    bool GL12 = false, GL13 = false, GL20 = false;
    bool Multitexture = false, VBO = false, VertexProgram = false, FragmentProgram = false;
    bool FBO = false, Multisample = false, ColorTable = false, CopyBuffer = false;
};
TGLProcGroups GLProcGroupsBound(const TGLProcs& Procs);
