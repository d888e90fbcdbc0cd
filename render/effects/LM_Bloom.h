// Bloom: the post-process that turns a rendered view image into the final picture. The image is
// reduced to half size (squared on the way unless LinearRGB is on), blurred in two separable passes
// into quarter-size textures by a generated blur program, and the view region is drawn once more by
// a generated effect program that lightens the sharp image by the squared blur in a screen-like
// way, with optional exposure curves, colour filter and sharpening, and an optional five-second
// fade-in (the blur-in).
//
// The 3D view owns one effect: each frame it copies its frame into a texture the size of the image
// and calls SetImageSize, SetImage, ApplyBlurIn (while BlurInRunning) and Apply. Render-to-image
// uses the same sequence. Main thread only, with the context current.
#pragma once

#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_OpenGL.h"
#include "core/maths/LM_Vectors.h"

#include <cstdint>
#include <string>
#include <vector>

// -- Program texts -------------------------------------------------------------------------------
inline constexpr int32_t MinBloomRadius = 1;    // below it the kernel would divide by zero
inline constexpr int32_t MaxBloomRadius = 24;   // tap offsets are program locals: 24 is every driver's floor

// Nearest integer of Radius within MinBloomRadius .. MaxBloomRadius (NaN gives the minimum).
int32_t ClampBloomRadius(float Radius);
// Weights 0 .. Radius (Radius as it comes, at least 1): ((n - i) / n)^2 with LinearRGB, else
// (n - i) / n, normalised over the symmetric kernel and then scaled to a total gain of 1.2 (LinearRGB)
// or 1.5.
std::vector<float> BloomBlurWeights(int32_t Radius, bool LinearRGB);
// The blur program for Radius tap pairs; offsets are program locals 0 .. Radius - 1.
std::string BloomBlurProgramText(int32_t Radius, bool LinearRGB);

struct TBloomLook {
    float Strength = 1;
    TA4f ColFilter{};          // RGB tint and, in w, the filter amount (|w| <= 0.01: no filter)
    bool ExpEffect = true;     // exposure curves
    bool Sharpen = false;      // ignored with a colour filter
    bool LinearRGB = true;
};
// The effect program for a look. Values that are not finite count as 0.
std::string BloomEffectProgramText(const TBloomLook& Look);

// The vertex colour of a blur-in ElapsedMs after its start: (255 d^5, 255 d, 255, 64) with d = c^2,
// c = ElapsedMs / 5000; Done once more than 5000 ms have passed (then c = 1).
TA4b BlurInColour(int32_t ElapsedMs, bool& Done);
inline constexpr int32_t BlurInDuration = 5000;

// -- The effect ----------------------------------------------------------------------------------
class TBloomEffect {
public:
    // The frame buffer (draw buffer colour attachment 0, read buffer none), the radius and its blur
    // program, and the effect program for strength 1. LinearRGB is read from the setting now.
    explicit TBloomEffect(float Radius);
    ~TBloomEffect();   // the three textures, both programs and the frame buffer
    TBloomEffect(const TBloomEffect&) = delete;
    TBloomEffect& operator=(const TBloomEffect&) = delete;

    // -- Per frame --
    // Records the image size; when the half size changes, the textures are (re)made: Tex0 at half,
    // Tex1 and Tex2 at quarter size (each side at least 1 pixel).
    void SetImageSize(int32_t Width, int32_t Height);
    // Makes the bloom from Image, whose IWdt x IHgt pixels lie at the bottom left of a texture
    // TexWidth x TexHeight.
    void SetImage(GLuint Image, int32_t TexWidth, int32_t TexHeight);
    // Draws the picture over (Left, Top)-(Right, Bottom) in the current projection, texture
    // coordinates (0, 0) at (Left, Bottom) and (1, 1) at (Right, Top): the image must fill its
    // texture (the view's copy is made image-sized). The depth test is the caller's to switch off.
    // Blending is left at 0x203 (source alpha).
    void Apply(float Left, float Top, float Right, float Bottom);

    // -- Settings --
    void SetStrength(float Value);   // also applies ColFilter, ExpEffect and Sharpen as they are now
    void SetRadius(float Value);     // rebuilds the blur program
    void StartBlurIn(uint32_t NowMs);
    void ApplyBlurIn(uint32_t NowMs);   // the colour of the next Apply; ends the blur-in after 5 s
    bool BlurInRunning() const { return DoBlurIn; }

    // -- State (read freely; change through the calls above, ColFilter/ExpEffect/Sharpen then
    // SetStrength) --
    int32_t IWdt = 0, IHgt = 0;      // the image
    int32_t Wdt = 0, Hgt = 0;        // half the image: Tex0 and the frame buffer
    TFrameBuffer FBO;
    GLuint FilterFP = 0;             // blur program
    int32_t Radius = 1;              // tap pairs
    GLuint Tex0 = 0, Tex1 = 0, Tex2 = 0;
    GLuint ITex = 0;                 // the image of the last SetImage (borrowed)
    float Strength = 1;
    TA4f ColFilter{};
    GLuint EffectFP = 0;
    bool ExpEffect = true;
    bool Sharpen = false;
    bool DoBlurIn = false;
    uint32_t BlurInTime = 0;
    TA4b BlurInCol{255, 255, 255, 64};
    bool LinearRGBOn = true;         // the setting when the effect was made

private:
    void MakeTextures();
    void Attach(GLuint Texture);
};
