// The fixed-function raster entries of OpenGL 1.1 that the shadow casters' pass needs: the depth
// offset of filled polygons, the user clip planes, and the depth and alpha compare functions.
// Bound from the driver by LoadGLProcs with the rest of the GL table and cleared with it; an entry
// the driver lacks stays null, and callers then go without it.
#pragma once

#include "core/gl/LM_OpenGL.h"

struct TGLRasterProcs {
    void (*PolygonOffset)(GLfloat Factor, GLfloat Units) = nullptr;
    void (*ClipPlane)(GLenum Plane, const GLdouble* Equation) = nullptr;
    void (*DepthFunc)(GLenum Func) = nullptr;
    void (*AlphaFunc)(GLenum Func, GLclampf Ref) = nullptr;
};

extern TGLRasterProcs GLRaster;

enum : GLenum {
    GL_POLYGON_OFFSET_FILL_ = 0x8037,
    GL_POLYGON_OFFSET_FACTOR_ = 0x8038,
    GL_POLYGON_OFFSET_UNITS_ = 0x2A00,
    GL_CLIP_PLANE0_ = 0x3000,
};
