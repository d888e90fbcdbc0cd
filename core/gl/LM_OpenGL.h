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
    GL_LIGHT_MODEL_AMBIENT = 0x0B53,
    GL_LIGHT0 = 0x4000,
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

// -- Textures --
// Targets, units, parameters, environment and formats of the texture unit (LM_Textures).
enum : GLenum {
    GL_TEXTURE_1D = 0x0DE0,
    GL_TEXTURE_2D = 0x0DE1,
    GL_TEXTURE_3D = 0x806F,
    GL_TEXTURE_CUBE_MAP = 0x8513,
    GL_TEXTURE_CUBE_MAP_POSITIVE_X = 0x8515,   // the six faces follow: -X, +Y, -Y, +Z, -Z
    GL_TEXTURE0 = 0x84C0,
    GL_MAX_TEXTURE_SIZE = 0x0D33,
    GL_MAX_TEXTURE_IMAGE_UNITS_ARB = 0x8872,
    // Parameters
    GL_TEXTURE_MAG_FILTER = 0x2800,
    GL_TEXTURE_MIN_FILTER = 0x2801,
    GL_TEXTURE_WRAP_S = 0x2802,
    GL_TEXTURE_WRAP_T = 0x2803,
    GL_TEXTURE_WRAP_R = 0x8072,
    GL_TEXTURE_MAX_LEVEL = 0x813D,
    GL_TEXTURE_LOD_BIAS = 0x8501,
    GL_TEXTURE_MAX_ANISOTROPY_EXT = 0x84FE,
    GL_NEAREST = 0x2600,
    GL_LINEAR = 0x2601,
    GL_NEAREST_MIPMAP_NEAREST = 0x2700,
    GL_LINEAR_MIPMAP_NEAREST = 0x2701,
    GL_NEAREST_MIPMAP_LINEAR = 0x2702,
    GL_LINEAR_MIPMAP_LINEAR = 0x2703,
    GL_CLAMP = 0x2900,
    GL_REPEAT = 0x2901,
    GL_CLAMP_TO_EDGE = 0x812F,
    // Level queries
    GL_TEXTURE_WIDTH = 0x1000,
    GL_TEXTURE_HEIGHT = 0x1001,
    GL_TEXTURE_INTERNAL_FORMAT = 0x1003,
    GL_TEXTURE_COMPRESSED_IMAGE_SIZE = 0x86A0,
    // Environment and coordinate generation
    GL_TEXTURE_ENV = 0x2300,
    GL_TEXTURE_ENV_MODE = 0x2200,
    GL_MODULATE = 0x2100,
    GL_REPLACE = 0x1E01,
    GL_BLEND = 0x0BE2,
    GL_ADD = 0x0104,
    GL_COMBINE = 0x8570,
    GL_COMBINE_RGB = 0x8571,
    GL_TEXTURE_GEN_S = 0x0C60,
    GL_TEXTURE_GEN_T = 0x0C61,
    GL_S = 0x2000,
    GL_T = 0x2001,
    GL_TEXTURE_GEN_MODE = 0x2500,
    GL_OBJECT_LINEAR = 0x2401,
    GL_OBJECT_PLANE = 0x2501,
    // Pixel formats (GL_RGBA, GL_RGBA8 and GL_UNSIGNED_BYTE are above)
    GL_RED = 0x1903,
    GL_ALPHA = 0x1906,
    GL_RGB = 0x1907,
    GL_LUMINANCE = 0x1909,
    GL_LUMINANCE_ALPHA = 0x190A,
    GL_BGR = 0x80E0,
    GL_BGRA = 0x80E1,
    GL_RGB8 = 0x8051,
    GL_ALPHA8 = 0x803C,
    GL_LUMINANCE8 = 0x8040,
    GL_LUMINANCE8_ALPHA8 = 0x8045,
    GL_SRGB8_EXT = 0x8C41,
    GL_SRGB8_ALPHA8_EXT = 0x8C43,
    GL_SLUMINANCE8_ALPHA8_EXT = 0x8C45,
    GL_SLUMINANCE8_EXT = 0x8C47,
};

// -- Geometry and programs --
// Buffer objects, client arrays, primitives, ARB programs, blending, lighting and material colours
// (LM_GLGeometry, LM_HWPrograms, LM_Shaders). GL_BLEND and GL_TEXTURE0 are with the textures.
enum : GLenum {
    // Data types (GL_UNSIGNED_BYTE is above)
    GL_UNSIGNED_SHORT = 0x1403,
    GL_UNSIGNED_INT = 0x1405,
    GL_FLOAT = 0x1406,
    // Primitive modes
    GL_POINTS = 0x0000,
    GL_LINES = 0x0001,
    GL_LINE_LOOP = 0x0002,
    GL_LINE_STRIP = 0x0003,
    GL_TRIANGLES = 0x0004,
    GL_TRIANGLE_STRIP = 0x0005,
    GL_TRIANGLE_FAN = 0x0006,
    GL_QUADS = 0x0007,
    // Client arrays (GL_VERTEX_ARRAY is above)
    GL_NORMAL_ARRAY = 0x8075,
    GL_COLOR_ARRAY = 0x8076,
    GL_TEXTURE_COORD_ARRAY = 0x8078,
    // Buffer objects
    GL_ARRAY_BUFFER_ARB = 0x8892,
    GL_ELEMENT_ARRAY_BUFFER_ARB = 0x8893,
    GL_COPY_READ_BUFFER = 0x8F36,
    GL_COPY_WRITE_BUFFER = 0x8F37,
    GL_STREAM_DRAW_ARB = 0x88E0,
    GL_STATIC_DRAW_ARB = 0x88E4,
    GL_DYNAMIC_DRAW_ARB = 0x88E8,
    GL_READ_ONLY_ARB = 0x88B8,
    GL_WRITE_ONLY_ARB = 0x88B9,
    GL_READ_WRITE_ARB = 0x88BA,
    // ARB assembly programs
    GL_VERTEX_PROGRAM_ARB = 0x8620,
    GL_FRAGMENT_PROGRAM_ARB = 0x8804,
    GL_PROGRAM_FORMAT_ASCII_ARB = 0x8875,
    GL_PROGRAM_ERROR_POSITION_ARB = 0x864B,
    GL_PROGRAM_ERROR_STRING_ARB = 0x8874,
    // Blend factors and equations
    GL_ZERO = 0,
    GL_ONE = 1,
    GL_SRC_COLOR = 0x0300,
    GL_ONE_MINUS_SRC_COLOR = 0x0301,
    GL_SRC_ALPHA = 0x0302,
    GL_ONE_MINUS_SRC_ALPHA = 0x0303,
    GL_DST_ALPHA = 0x0304,
    GL_ONE_MINUS_DST_ALPHA = 0x0305,
    GL_DST_COLOR = 0x0306,
    GL_ONE_MINUS_DST_COLOR = 0x0307,
    GL_FUNC_ADD = 0x8006,
    GL_FUNC_REVERSE_SUBTRACT = 0x800B,
    // Lighting, culling and material colours
    GL_LIGHTING = 0x0B50,
    GL_CULL_FACE = 0x0B44,
    GL_FRONT = 0x0404,
    GL_FRONT_AND_BACK = 0x0408,
    GL_AMBIENT = 0x1200,
    GL_DIFFUSE = 0x1201,
    GL_SPECULAR = 0x1202,
    GL_EMISSION = 0x1600,
    GL_SHININESS = 0x1601,
    GL_POLYGON_OFFSET_FILL = 0x8037,
    GL_POLYGON_OFFSET_FACTOR = 0x8038,
    GL_POLYGON_OFFSET_UNITS = 0x2A00,
    GL_CLIP_PLANE0 = 0x3000,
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
    void (*LightModelfv)(GLenum Name, const GLfloat* Params) = nullptr;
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

    // -- Textures --
    // OpenGL 1.1 texture objects and images, and the compressed read-back of OpenGL 1.3. Bound by
    // BindTextureProcs; not part of any group (a context without them is not a GL 1.1 context).
    void (*GenTextures)(GLsizei N, GLuint* Textures) = nullptr;
    void (*DeleteTextures)(GLsizei N, const GLuint* Textures) = nullptr;
    void (*BindTexture)(GLenum Target, GLuint Texture) = nullptr;
    void (*TexParameteri)(GLenum Target, GLenum Name, GLint Param) = nullptr;
    void (*TexParameterf)(GLenum Target, GLenum Name, GLfloat Param) = nullptr;
    void (*TexEnvi)(GLenum Target, GLenum Name, GLint Param) = nullptr;
    void (*TexImage1D)(GLenum Target, GLint Level, GLint InternalFormat, GLsizei W, GLint Border, GLenum Format,
                       GLenum Type, const void* Pixels) = nullptr;
    void (*TexImage2D)(GLenum Target, GLint Level, GLint InternalFormat, GLsizei W, GLsizei H, GLint Border,
                       GLenum Format, GLenum Type, const void* Pixels) = nullptr;
    void (*GetTexImage)(GLenum Target, GLint Level, GLenum Format, GLenum Type, void* Pixels) = nullptr;
    void (*GetTexLevelParameteriv)(GLenum Target, GLint Level, GLenum Name, GLint* Params) = nullptr;
    void (*GetCompressedTexImage)(GLenum Target, GLint Level, void* Data) = nullptr;

    // -- Geometry and programs --
    // Client arrays, indexed drawing, current colour, material colours and blending of OpenGL 1.1,
    // and the blend equation (OpenGL 1.4, or GL_EXT_blend_minmax). Bound by
    // BindGeometryProgramProcs; not part of any group (every GL 1.1 context has the 1.1 entries;
    // the blend equation is used only with HasColorTable and when bound).
    void (*VertexPointer)(GLint Size, GLenum Type, GLsizei Stride, const void* Pointer) = nullptr;
    void (*NormalPointer)(GLenum Type, GLsizei Stride, const void* Pointer) = nullptr;
    void (*ColorPointer)(GLint Size, GLenum Type, GLsizei Stride, const void* Pointer) = nullptr;
    void (*TexCoordPointer)(GLint Size, GLenum Type, GLsizei Stride, const void* Pointer) = nullptr;
    void (*DrawElements)(GLenum Mode, GLsizei Count, GLenum Type, const void* Indices) = nullptr;
    void (*Color4ubv)(const GLubyte* V) = nullptr;
    void (*Color4fv)(const GLfloat* V) = nullptr;
    void (*Materialfv)(GLenum Face, GLenum Name, const GLfloat* Params) = nullptr;
    void (*Materialf)(GLenum Face, GLenum Name, GLfloat Param) = nullptr;
    void (*BlendFunc)(GLenum SFactor, GLenum DFactor) = nullptr;
    void (*BlendEquation)(GLenum Mode) = nullptr;
    // The GUI's vertex batches and the skin texture laid over the screen.
    void (*DrawArrays)(GLenum Mode, GLint First, GLsizei Count) = nullptr;
    void (*TexGeni)(GLenum Coord, GLenum Name, GLint Param) = nullptr;
    void (*TexGenfv)(GLenum Coord, GLenum Name, const GLfloat* Params) = nullptr;

    // -- Raster --
    // The depth offset of filled polygons, user clip planes and the depth and alpha compare
    // functions of OpenGL 1.1, for the shadow casters' pass. Not part of any group: an entry the
    // driver lacks stays null, and callers then go without it.
    void (*PolygonOffset)(GLfloat Factor, GLfloat Units) = nullptr;
    void (*ClipPlane)(GLenum Plane, const GLdouble* Equation) = nullptr;
    void (*DepthFunc)(GLenum Func) = nullptr;
    void (*AlphaFunc)(GLenum Func, GLclampf Ref) = nullptr;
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
