/*
 * Builds the blur and effect fragment programs as ARB assembly text and runs the passes that use
 * them. Settings such as strength, tint and radius become constants or tap counts in the text, so
 * changing one means making a new program. SetImageSize must come first, since it makes the
 * textures; SetImage then fills Tex1 and Tex2, and Apply combines Tex2 with the image whose name
 * SetImage kept in ITex. The blur-in works through the vertex colour alone and needs no program
 * change.
 */
#include "render/effects/LM_Bloom.h"

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "render/effects/LM_PostEffects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr uint16_t BlendSquare = 0x400;      // source colour x source colour: squares while reducing
constexpr uint16_t BlendSourceAlpha = 0x203; // what the view's overlays expect afterwards

// Keeps NaN and infinity out of the program text, where they would print as words that the
// assembler cannot read as numbers.
float Finite(float V) { return std::isfinite(V) ? V : 0.0f; }

std::string Fixed4(float V) {
    char Buf[32];
    std::snprintf(Buf, sizeof Buf, "%.4f", double(V));
    return Buf;
}

// Leaves the picture inverted in r0: (1 - image) * (1 + c0.z * bloom^2), where c0.z is minus twice
// the strength. With white vertex colour, strength 1 and image and bloom both 0.5, this is 0.5 *
// 0.5 = 0.25, which the ending turns into 0.75. Vertex red scales the image and green the bloom.
const char* const PlainBody =
    "TEX r0, fragment.texcoord[0], texture[0], 2D;MUL r0.xyz, r0, fragment.color.x;SUB r0.xyz, c0.x, r0;"
    "TEX r1, fragment.texcoord[0], texture[1], 2D;MUL r1.xyz, r1, r1;MUL r1.xyz, r1, fragment.color.y;"
    "MAD r1.xyz, r1, c0.z, c0.x;MUL_SAT r0.xyz, r0, r1;";
// The centre weighs 1.2 and its four neighbours -0.05 each, a sum of 1, so flat areas keep their
// brightness and only edges gain contrast. The neighbour distance is program.local[0], which Apply
// sets. r0 ends inverted, as in PlainBody.
const char* const SharpenBody =
    "TEX r1, fragment.texcoord[0], texture[0], 2D;MUL r0.xyz, r1, c4.x;MOV r2, fragment.texcoord[0];"
    "SUB r2.x, r2.x, program.local[0].x;TEX r1.xyz, r2, texture[0], 2D;MAD r0.xyz, r1, c4.y, r0;"
    "ADD r2.x, fragment.texcoord[0].x, program.local[0].x;TEX r1.xyz, r2, texture[0], 2D;MAD r0.xyz, r1, c4.y, r0;"
    "MOV r2.x, fragment.texcoord[0].x;SUB r2.y, r2.y, program.local[0].y;TEX r1.xyz, r2, texture[0], 2D;"
    "MAD r0.xyz, r1, c4.y, r0;ADD r2.y, fragment.texcoord[0].y, program.local[0].y;TEX r1.xyz, r2, texture[0], 2D;"
    "MAD r0.xyz, r1, c4.y, r0;SUB r0.xyz, c0.x, r0;TEX r1, fragment.texcoord[0], texture[1], 2D;"
    "MUL r1.xyz, r1, r1;MAD r1.xyz, r1, c0.z, c0.x;MUL_SAT r0.xyz, r0, r1;";

}  // namespace

// -- Program texts ---------------------------------------------------------------------------------

int32_t ClampBloomRadius(float Radius) {
    if (!(Radius == Radius)) return MinBloomRadius;
    // Clamping before rounding keeps huge and infinite values out of the integer conversion.
    // Halves round up here: 2.5 gives 3.
    return int32_t(std::lround(std::clamp(Radius, float(MinBloomRadius), float(MaxBloomRadius))));
}

// For radius 2 with LinearRGB the raw weights are 1, 0.25 and 0, their mirrored sum is 1.5, and
// the results are 0.8, 0.2 and 0: 0.8 + 2 * 0.2 = 1.2. The outermost weight is zero at every
// radius.
std::vector<float> BloomBlurWeights(int32_t Radius, bool LinearRGB) {
    const int32_t N = std::max(Radius, MinBloomRadius);
    std::vector<float> W(size_t(N) + 1);
    double Sum = 0;
    for (int32_t I = 0; I <= N; ++I) {
        const double L = double(N - I) / N;
        W[size_t(I)] = float(LinearRGB ? L * L : L);
        // The centre tap occurs once in the kernel, every other weight on both sides of it.
        Sum += (I ? 2.0 : 1.0) * W[size_t(I)];
    }
    const double Gain = LinearRGB ? 1.2 : 1.5;
    for (float& V : W) V = float(V / Sum * Gain);
    return W;
}

std::string BloomBlurProgramText(int32_t Radius, bool LinearRGB) {
    return BlurProgramText(BloomBlurWeights(Radius, LinearRGB), TBlurChannels::All, true);
}

std::string BloomEffectProgramText(const TBloomLook& Look) {
    // The sign of the strength is dropped; the factor must not be positive, as the bodies add it
    // to 1 to dim the inverted image.
    float S = -2 * std::fabs(Finite(Look.Strength));
    if (S == 0) S = 0;   // no "-0.0000" in the text
    std::string T = "!!ARBfp1.0OPTION ARB_precision_hint_fastest;TEMP r0,r1,r2;";
    T += "PARAM c0 = {1.0,0.5," + Fixed4(S) + ",0.5};";
    if (std::fabs(Finite(Look.ColFilter[3])) <= 0.01f) {
        T += Look.LinearRGB ? "PARAM c1 = {1.2, 1.2, 1.2, 2};" : "PARAM c1 = {1.2, 1.2, 1.2, 1.6};";
        if (Look.Sharpen)
            T += std::string("PARAM c4 = {1.2, -0.05, 0, 0};") + SharpenBody;
        else
            T += PlainBody;
        // The exposure ending raises the inverted picture to c1.w, flips it and applies the second
        // power. With LinearRGB, 0.25 becomes 0.0625, then 0.9375, then about 0.925.
        if (Look.ExpEffect)
            T += "POW r0.x, r0.x, c1.w;POW r0.y, r0.y, c1.w;POW r0.z, r0.z, c1.w;SUB r0.xyz, c0.x, r0;"
                 "POW r0.x, r0.x, c1.x;POW r0.y, r0.y, c1.y;POW r0.z, r0.z, c1.z;MOV result.color, r0;END";
        else
            T += "SUB result.color, c0.x, r0;END";
        return T;
    }
    // The first three numbers weigh red, green and blue into one brightness and sum to 1. That
    // grey times the tint is mixed with the picture by c2.w: 0 would keep the picture, 1 gives
    // pure tinted grey.
    T += "PARAM c1 = {0.299, 0.587, 0.114, 0.3};";
    T += "PARAM c2 = {" + Fixed4(Finite(Look.ColFilter[0])) + "," + Fixed4(Finite(Look.ColFilter[1])) + "," +
         Fixed4(Finite(Look.ColFilter[2])) + "," + Fixed4(Finite(Look.ColFilter[3])) + "};";
    if (Look.ExpEffect) T += "PARAM c3 = {1.2, 1.1, 1.05, 2};";
    T += PlainBody;
    if (Look.ExpEffect)
        T += "POW r0.x, r0.x, c3.w;POW r0.y, r0.y, c3.w;POW r0.z, r0.z, c3.w;SUB r0.xyz, c0.x, r0;"
             "POW r0.x, r0.x, c3.x;POW r0.y, r0.y, c3.y;POW r0.z, r0.z, c3.z;DP3 r1.w, r0, c1;"
             "MUL r1.xyz, r1.w, c2;LRP result.color, c2.w, r1, r0;END";
    else
        T += "SUB r0, c0.x, r0;DP3 r1.w, r0, c1;MUL r1.xyz, r1.w, c2;LRP result.color, c2.w, r1, r0;END";
    return T;
}

// Green rises far sooner than red, so the glow appears before the sharp image. At 2500 ms d is
// 0.25, giving red 0 and green 64; at 4000 ms d is 0.64, giving red 27 and green 163. A negative
// time counts as the start.
TA4b BlurInColour(int32_t ElapsedMs, bool& Done) {
    Done = ElapsedMs > BlurInDuration;
    const double C = Done ? 1.0 : std::max(ElapsedMs, 0) / double(BlurInDuration);
    const double D = C * C;
    return {uint8_t(std::lround(255 * std::pow(D, 5))), uint8_t(std::lround(255 * D)), 255, 64};
}

// -- The effect ------------------------------------------------------------------------------------

TBloomEffect::TBloomEffect(float InRadius) {
    // Must be set before SetRadius and SetStrength, because both program texts depend on it.
    LinearRGBOn = IniState().LinearRGB;
    if (FBO.CreateFBO()) {
        FBO.Bind();
        GL.DrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
        GL.ReadBuffer(GL_NONE_);
        FBO.UnBind();
    }
    SetRadius(InRadius);
    SetStrength(1);
}

TBloomEffect::~TBloomEffect() {
    // Deleting a texture does not detach it from a frame buffer that is not bound, so the
    // attachment is cleared first.
    if (FBO.Handle && Tex0) {
        FBO.Bind();
        Attach(0);
        FBO.UnBind();
    }
    DeleteEffectTexture(Tex0);
    DeleteEffectTexture(Tex1);
    DeleteEffectTexture(Tex2);
    DeleteFragmentProgram(FilterFP);
    DeleteFragmentProgram(EffectFP);
}

// Acts on whichever frame buffer is bound, so FBO must be bound by the caller. Texture 0 detaches.
void TBloomEffect::Attach(GLuint Texture) {
    if (GL.FramebufferTexture2DEXT)
        GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, Texture, 0);
}

void TBloomEffect::SetRadius(float Value) {
    Radius = ClampBloomRadius(Value);
    DeleteFragmentProgram(FilterFP);
    FilterFP = CreateFragmentProgram(BloomBlurProgramText(Radius, LinearRGBOn));
}

void TBloomEffect::SetStrength(float Value) {
    Strength = Finite(Value);
    TBloomLook Look;
    Look.Strength = Strength;
    Look.ColFilter = ColFilter;
    Look.ExpEffect = ExpEffect;
    Look.Sharpen = Sharpen;
    Look.LinearRGB = LinearRGBOn;
    DeleteFragmentProgram(EffectFP);
    EffectFP = CreateFragmentProgram(BloomEffectProgramText(Look));
}

void TBloomEffect::MakeTextures() {
    const GLint Format = LinearRGBOn ? GLint(GL_SRGB8_EXT) : GLint(GL_RGB8);
    const int32_t QW = std::max(Wdt / 2, 1), QH = std::max(Hgt / 2, 1);
    const bool First = Tex0 == 0;
    if (First) {
        Tex0 = CreateEffectTexture(Wdt, Hgt, Format, GL_RGB, GL_UNSIGNED_BYTE);
        Tex1 = CreateEffectTexture(QW, QH, Format, GL_RGB, GL_UNSIGNED_BYTE);
        Tex2 = CreateEffectTexture(QW, QH, Format, GL_RGB, GL_UNSIGNED_BYTE);
    } else {
        SizeEffectTexture(Tex0, Wdt, Hgt, Format, GL_RGB, GL_UNSIGNED_BYTE);
        SizeEffectTexture(Tex1, QW, QH, Format, GL_RGB, GL_UNSIGNED_BYTE);
        SizeEffectTexture(Tex2, QW, QH, Format, GL_RGB, GL_UNSIGNED_BYTE);
    }
    FBO.SetSize(Wdt, Hgt);
    if (First && FBO.Handle) {
        FBO.Bind();
        Attach(Tex0);
        FBO.UnBind();
    }
}

void TBloomEffect::SetImageSize(int32_t Width, int32_t Height) {
    IWdt = std::max(Width, 1);
    IHgt = std::max(Height, 1);
    const int32_t W = std::max(IWdt / 2, 1), H = std::max(IHgt / 2, 1);
    // The exact image size is stored even on this early return: widths 1920 and 1921 share the
    // half size 960, but SetImage and Apply compute with the full one.
    if (W == Wdt && H == Hgt && Tex0) return;
    Wdt = W;
    Hgt = H;
    MakeTextures();
}

void TBloomEffect::SetImage(GLuint Image, int32_t TexWidth, int32_t TexHeight) {
    // Stored before the early return, so Apply has the image even when no bloom can be made.
    ITex = Image;
    if (!FBO.Handle || !Tex0 || !Image) return;
    FBO.Bind();
    TPassMatrices M;
    M.Set(float(Wdt), float(Hgt));
    const uint8_t White[4] = {255, 255, 255, 255};
    GL.Color4ubv(White);
    SetLighting(false);
    GL.Disable(GL_DEPTH_TEST);
    // The sRGB targets hold encoded colour only when writes encode: without it they would hand the
    // blur and the effect values darkened twice, and the bloom all but vanishes.
    GLint SRGBWrites = 1;
    if (LinearRGBOn) {
        GL.GetIntegerv(GL_FRAMEBUFFER_SRGB_, &SRGBWrites);
        if (!SRGBWrites) GL.Enable(GL_FRAMEBUFFER_SRGB_);
    }

    // Reduction to half size; without LinearRGB the blend squares the image on the way.
    Attach(Tex0);
    SetBlendFunc(LinearRGBOn ? uint16_t(BF_Off) : BlendSquare);
    BindFragmentProgram(0);
    BindGLTex2D(0, Image, 0);
    // The share of the texture that the image covers: 800 pixels in a 1024 wide texture give
    // 0.78125. An unknown texture size counts as fully covered.
    const float S = TexWidth > 0 ? std::min(float(IWdt) / float(TexWidth), 1.0f) : 1.0f;
    const float T = TexHeight > 0 ? std::min(float(IHgt) / float(TexHeight), 1.0f) : 1.0f;
    DrawTexturedQuad(0, 0, float(Wdt), float(Hgt), 0, 0, S, T);

    // Two blur passes into the quarter-size targets: across from Tex0, then down from Tex1.
    SetBlendFunc(BF_Off);
    BindFragmentProgram(FilterFP);
    for (int32_t Pass = 0; Pass < 2; ++Pass) {
        // The target changes before each draw so that no pass reads the texture it writes; Tex2
        // ends up with the finished bloom.
        Attach(Pass == 0 ? Tex1 : Tex2);
        BindGLTex2D(0, Pass == 0 ? Tex0 : Tex1, 2);
        for (int32_t I = 0; I < Radius; ++I) {
            // Taps lie two half-size texels apart, about one pixel of the quarter-size targets. At
            // Wdt 960 the first offset across is 2/960.
            const float Step = 2.0f * float(I + 1);
            const float V[4] = {Pass == 0 ? Step / float(Wdt) : 0, Pass == 0 ? 0 : Step / float(Hgt), 0, 0};
            if (FilterFP && GL.ProgramLocalParameter4fvARB)
                GL.ProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, GLuint(I), V);
        }
        DrawTexturedQuad(0, 0, float(Wdt) / 2, float(Hgt) / 2, 0, 0, 1, 1);
    }
    BindFragmentProgram(0);
    Attach(Tex0);
    // SRGBWrites is zero only if this call switched encoding on, so the caller's state comes back
    // as it was.
    if (!SRGBWrites) GL.Disable(GL_FRAMEBUFFER_SRGB_);
    M.Restore();
    FBO.UnBind();
}

void TBloomEffect::Apply(float Left, float Top, float Right, float Bottom) {
    SetBlendFunc(BF_Off);
    SetLighting(false);
    const TA4b Col = DoBlurIn ? BlurInCol : TA4b{255, 255, 255, 64};
    GL.Color4ubv(Col.data());
    BindGLTex2D(0, ITex, 2);
    BindGLTex2D(1, Tex2, 2);
    BindFragmentProgram(EffectFP);
    // One texel of the full-size image, the neighbour distance in SharpenBody; PlainBody does not
    // read it.
    const float Texel[4] = {1.0f / float(std::max(IWdt, 1)), 1.0f / float(std::max(IHgt, 1)), 0, 0};
    if (EffectFP && GL.ProgramLocalParameter4fvARB)
        GL.ProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, Texel);
    DrawTexturedQuad(Left, Bottom, Right, Top, 0, 0, 1, 1);
    BindFragmentProgram(0);
    BindTexture(1, nullptr, 0);
    SetActiveTexUnit(0);
    SetBlendFunc(BlendSourceAlpha);
}

// Leaves BlurInCol as it was, so ApplyBlurIn must run before the next Apply, or that frame is
// drawn in the previous colour.
void TBloomEffect::StartBlurIn(uint32_t NowMs) {
    BlurInTime = NowMs;
    DoBlurIn = true;
}

void TBloomEffect::ApplyBlurIn(uint32_t NowMs) {
    bool Done = false;
    // The unsigned difference stays right when the millisecond counter wraps: a start at
    // 4294967196 and a now of 100 give 200.
    BlurInCol = BlurInColour(int32_t(NowMs - BlurInTime), Done);
    if (Done) DoBlurIn = false;
}
