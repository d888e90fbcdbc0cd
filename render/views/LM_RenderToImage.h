// Rendering a 3D view off-screen into an RGBA image whose alpha is the coverage of the scene's
// objects, so the picture (a portrait, an item) can be drawn over anything. The view is drawn twice,
// each time as an average of jittered passes: once normally for the colour, once by an alpha
// renderer that draws the same shader lists white on black for the coverage. Main thread; the GL
// context current and the view's frame buffer the current one.
#pragma once

#include "core/gl/LM_OpenGL.h"
#include "core/images/LM_Images.h"
#include "render/renderer/LM_Renderer.h"
#include "scene/world/LM_Scenes.h"

#include <cstdint>
#include <string>
#include <vector>

class T3DView;

// Draws the coverage of the current view's scene: opaque base shaders white, alpha-tested cut-outs
// white where their map is solid, blended base shaders adding their opacity. Its two fragment
// programs are made at its first render and kept until it goes (the context must still be current
// then): a renderer kept for many renders (the item pictures') pays their translation once, where
// the software driver took longer over it than over drawing a picture's coverage.
class TAlphaRenderer : public TAbstractRenderer {
public:
    TAlphaRenderer() = default;
    ~TAlphaRenderer() override;
    TAlphaRenderer(const TAlphaRenderer&) = delete;
    TAlphaRenderer& operator=(const TAlphaRenderer&) = delete;
    void RenderScene() override;
    TShaderSet ShaderSet;              // a copy of the view renderer's lists

private:
    GLuint WhiteFP = 0, MaskFP = 0;
};

// One averaged render of View with a supersample mode: each jittered pass is drawn in a viewport of
// the view's size at the top-left of the current region, its W x H pixels at (X, Y) (GL window
// coordinates) read as Format (GL_RGBA or GL_RED bytes), and the passes' exact mean returned. The
// image takes this way only where the driver cannot hold the mean (AverageThroughViewCopy).
std::vector<uint8_t> RenderAveragedPasses(T3DView& View, int32_t Mode, GLint X, GLint Y, GLenum Format);

// The same average drawn on the driver: each pass copied into the view's frame copy and blended
// over a running mean held in floats (so the mean is the exact one, rounded once), which ends in
// the current region's W x H pixels and in the view's copy. False, with nothing drawn, where the
// driver has no float frame buffers or the copy cannot hold the view whole.
bool AverageThroughViewCopy(T3DView& View, int32_t Mode);

// Renders View into Image (created, or replaced when of another size; a right-sized one is reused).
// Colour and coverage are each averaged through the view's copy where the driver allows, and each
// read back once; coverage is drawn and averaged without sRGB encoding.
// False with a message naming the reason when the view has no scene or renderer, or its size is
// one the frame buffer cannot hold; Image is then left as it was.
bool RenderViewToImage(T3DView& View, PLMImage& Image, std::string* Error = nullptr);
