// What the image effects (the elevation ambient-occlusion map, bloom) share: the separable blur
// kernels written as program constants, the screen-aligned quad they draw their passes with, the
// projection they swap in and out around a pass, and the raw 2-D textures they render into. Main
// thread only, with the context current.
#pragma once

#include "core/gl/LM_OpenGL.h"
#include "core/maths/LM_Vectors.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

// GL names the effects use beyond the engine's table of constants; the trailing underscore keeps
// them apart from the table's own names should it gain them.
enum : GLenum {
    GL_NONE_ = 0,                                // "no buffer" for glDrawBuffer / glReadBuffer
    GL_PROJECTION_MATRIX_ = 0x0BA7,
    GL_DEPTH_ATTACHMENT_EXT_ = 0x8D00,
    GL_DEPTH_COMPONENT_ = 0x1902,
    GL_DEPTH_COMPONENT16_ = 0x81A5,
    GL_FRAMEBUFFER_SRGB_ = 0x8DB9,
    GL_FRAMEBUFFER_COMPLETE_EXT_ = 0x8CD5,
};

// -- Kernel constants --------------------------------------------------------------------------
// "PARAM c<k> = {w, w, w, w};" lines, four weights each with six decimals, the last line padded with
// "0" entries; each line ends with a line feed.
std::string KernelParamLines(std::span<const float> Weights);
// The operand that holds weight I: "c" I div 4, "." and x, y, z or w by I mod 4 ("c1.z" for 6).
std::string KernelWeight(int32_t I);

// -- The separable blur ------------------------------------------------------------------------
// One pass of a separable blur as an ARB fragment program over texture 0: Weights[0] at the texel
// and Weights[i] at the texel minus and plus program.local[i - 1], the weights written as
// KernelParamLines writes them. Red blurs the first channel alone (the elevation map's heights),
// All blurs all four (bloom); the precision hint is "fastest" or, with Nicest, "nicest".
enum class TBlurChannels { Red, All };
std::string BlurProgramText(std::span<const float> Weights, TBlurChannels Channels, bool Nicest);

// -- Passes ------------------------------------------------------------------------------------
// A quad from (X0, Y0) to (X1, Y1) with texture coordinates (S0, T0) at the first corner and (S1, T1)
// at the second, drawn from client memory with the current colour (no colour array, culling off).
void DrawTexturedQuad(float X0, float Y0, float X1, float Y1, float S0, float T0, float S1, float T1);

// Swaps the GL projection and pushes model-view matrices on the matrix stack for a pass; Restore
// puts the projection back and pops what was pushed.
class TPassMatrices {
public:
    // An orthographic projection over (0 .. Width, 0 .. Height, 0 .. 1) and an identity model view.
    void Set(float Width, float Height);
    void SetProjection(const TA4x4f& Projection);   // row vectors, as the engine's matrices
    void PushModelView(const TA4x4f& M);            // loaded as it is
    void Restore();

private:
    std::array<float, 16> Saved{};
    bool Active = false;
    int32_t Pushed = 0;
};

// -- Raw textures --------------------------------------------------------------------------------
// A new 2-D texture with clamped edges and linear filtering (no mip levels, no anisotropy), sized
// and left bound on unit 0 through the texture-unit cache. 0 without texture entry points.
GLuint CreateEffectTexture(int32_t Width, int32_t Height, GLint InternalFormat, GLenum Format, GLenum Type);
// Re-sizes an existing one (its contents become undefined).
void SizeEffectTexture(GLuint Name, int32_t Width, int32_t Height, GLint InternalFormat, GLenum Format,
                       GLenum Type);
// Takes the texture off units 0 and 1 and off ExtraUnit (where the owner bound it for others to
// read), so the unit cache cannot mistake a later texture that reuses the name, then deletes it;
// Name becomes 0.
void DeleteEffectTexture(GLuint& Name, int32_t ExtraUnit = -1);
