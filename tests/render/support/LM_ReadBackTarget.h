// The colour target the read-back tests draw into: an RGBA texture of Size x Size on a frame-buffer
// object, bound with its viewport, and a reader of its pixels. Made once the context exists and
// released before it ends.
#pragma once

#include "core/gl/LM_OpenGL.h"

#include <array>
#include <cstdint>

struct TReadBackTarget {
    GLuint Texture = 0, Fbo = 0;

    // Binds the new target and sets the viewport to it; false when the driver calls it incomplete.
    bool Make(int32_t Size) {
        GL.GenTextures(1, &Texture);
        GL.BindTexture(GL_TEXTURE_2D, Texture);
        GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Size, Size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        GL.GenFramebuffersEXT(1, &Fbo);
        GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, Fbo);
        GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, Texture, 0);
        GL.BindTexture(GL_TEXTURE_2D, 0);
        GL.Viewport(0, 0, Size, Size);
        return GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GLenum(0x8CD5);   // complete
    }
    void Release() {
        GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        if (Fbo) GL.DeleteFramebuffersEXT(1, &Fbo);
        if (Texture) GL.DeleteTextures(1, &Texture);
        Fbo = Texture = 0;
    }
    // The pixel at (X, Y), each channel 0-1.
    static std::array<float, 4> Read(int32_t X, int32_t Y) {
        uint8_t Px[4] = {};
        GL.ReadPixels(X, Y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, Px);
        return {Px[0] / 255.0f, Px[1] / 255.0f, Px[2] / 255.0f, Px[3] / 255.0f};
    }
};

// No projection, and a model view that looks straight down the y axis: a floor's x and z fill the
// view. No depth test.
inline void LookStraightDown() {
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadIdentity();
    GL.MatrixMode(GL_MODELVIEW);
    static const float Down[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    GL.LoadMatrixf(Down);
    GL.Disable(GL_DEPTH_TEST);
}
