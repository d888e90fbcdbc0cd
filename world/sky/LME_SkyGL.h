// GL entries and constants the sky needs beyond the engine's and the renderer's tables
// (RendererGL: depth mask and range, fog), loaded from the context on first use (null without
// one), and the small drawing helpers the sky's passes share.
// Main thread only.
#pragma once

#include <cstdint>
#include <span>

#include "core/gl/LM_OpenGL.h"
#include "core/maths/LM_Vectors.h"

struct TSkyGL {
    void (*BlendFuncSeparate)(GLenum SrcRGB, GLenum DstRGB, GLenum SrcA, GLenum DstA) = nullptr;
    void (*PushMatrix)() = nullptr;
    void (*PopMatrix)() = nullptr;
    void (*Lightfv)(GLenum Light, GLenum Name, const GLfloat* Params) = nullptr;
};
TSkyGL& SkyGL();

enum : GLenum {
    SkyGL_Fog = 0x0B60,
    SkyGL_FogMode = 0x0B65,
    SkyGL_FogStart = 0x0B63,
    SkyGL_FogEnd = 0x0B64,
    SkyGL_FogColour = 0x0B66,
    SkyGL_Linear = 0x2601,
    SkyGL_EyeLinear = 0x2400,
    SkyGL_EyePlane = 0x2502,
    SkyGL_FramebufferSRGB = 0x8DB9,
    SkyGL_ColourAttachment1 = 0x8CE1,
    SkyGL_One = 1,
    SkyGL_Zero = 0,
};

// Linear fog from Start to End, switched on.
void SkyLinearFog(float Start, float End);
void SkyFogOff();
// Triangles from client memory: positions, texture coordinates and (optional) byte colours.
void DrawSkyTriangles(std::span<const TA3f> Pos, std::span<const TA2f> UV, std::span<const TA4b> Colours);
// The blend cache's word in force again after direct blend calls: off, then source alpha / one
// minus source alpha, as the engine's cache then believes.
void ResetSkyBlend();
