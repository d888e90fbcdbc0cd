// The engine's table of OpenGL entry points. Every GL call in the engine goes through `GL`, whose
// pointers are looked up at run time once a context exists and are null before that; tests fill
// the table with recording fakes. Main thread only (the thread that owns the context).
#pragma once

#include <cstdint>

using GLenum = uint32_t;
using GLbitfield = uint32_t;
using GLint = int32_t;
using GLsizei = int32_t;
using GLfloat = float;
using GLdouble = double;
using GLclampf = float;

// -- Constants the core uses ------------------------------------------------------------------
enum : GLenum {
    GL_NO_ERROR = 0,
    GL_INVALID_FRAMEBUFFER_OPERATION = 0x0506,
    GL_COLOR_BUFFER_BIT = 0x00004000,
    GL_DEPTH_TEST = 0x0B71,
    GL_MODELVIEW = 0x1700,
    GL_PROJECTION = 0x1701,
    GL_BACK_LEFT = 0x0402,
    GL_BACK_RIGHT = 0x0403,
    GL_MULTISAMPLE = 0x809D,
    GL_FRAMEBUFFER_EXT = 0x8D40,
    GL_FRAMEBUFFER_COMPLETE_EXT = 0x8CD5,
};

struct TGLProcs {
    GLenum (*GetError)() = nullptr;
    GLenum (*CheckFramebufferStatusEXT)(GLenum Target) = nullptr;
    void (*DrawBuffer)(GLenum Mode) = nullptr;
    void (*MatrixMode)(GLenum Mode) = nullptr;
    void (*LoadIdentity)() = nullptr;
    void (*Ortho)(GLdouble L, GLdouble R, GLdouble B, GLdouble T, GLdouble N, GLdouble F) = nullptr;
    void (*Enable)(GLenum Cap) = nullptr;
    void (*Disable)(GLenum Cap) = nullptr;
    void (*ClearColor)(GLclampf R, GLclampf G, GLclampf B, GLclampf A) = nullptr;
    void (*Clear)(GLbitfield Mask) = nullptr;
};

extern TGLProcs GL;
