// GUI skins and drawing primitives. A skin is a record of base colours from which five
// twelve-step ramps, panel and tint colours and two alpha levels are derived once
// (BuildGUISkin); selecting a skin only moves references and sets alphas (SelectGUISkin), and
// SetGUIOpacity dims the whole set for fades and inactive tasks. The primitives draw bevels,
// gradients, outlines, shadows, thumbs and chevrons in pixel coordinates of the current matrix
// into the GUI draw list (LM_GUI_Graphics_Render). Main thread only.
#pragma once

#include "gui/drawing/LM_GUI_Graphics_Render.h"
#include "core/gl/LM_TextureRef.h"
#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"

#include <array>
#include <cstdint>
#include <string>

using TColourRamp = std::array<TA4b, 12>;

struct TGUISkin {
    uint32_t Flags = 0;                 // $1 built, $10 gradient bevels
    TColourRamp FrameCol{}, FaceCol{}, FrameBkCol{}, TextCol{}, AccentCol{};
    std::array<TA4b, 2> PanelCol{};
    std::array<TA4b, 4> TintCol{};
    TTextureRef Texture;                // released by FreeGUISkin
    TA4b FrameBase{};
    float FrameGain = 1, FrameDesat = 0;
    TA4b FaceBase{};
    float FaceGain = 1, FaceDesat = 0;
    TA4b TextBase{};
    float TextGain = 1, TextDesat = 0;
    TA4b AccentBase{};
    float AccentGain = 1, AccentDesat = 0;
    TA4b TintBase{};
    uint8_t FrameAlpha = 0;
    uint8_t BackAlpha = 0;
    std::string TextureName;            // in the main resource package; empty = none
    int32_t Cursor = 0;                 // -2 = leave the cursor shape alone
};
inline constexpr uint32_t SKF_Built = 0x1, SKF_GradientBevels = 0x10;

// The default skin (built at module start).
extern TGUISkin DefaultGUISkin;
TGUISkin MakeDefaultSkinParams();

// -- Colour operations (alpha untouched unless said) -------------------------------------------------
TA4b ScaleColour(const TA4b& C, double F);      // colour bytes x F, rounded, clamped
TA4b DesaturateColour(const TA4b& C, double D); // towards the luminance by D, rounded
TA4b MixColour(const TA4b& A, const TA4b& B, double T);   // per byte, alpha included, rounded
void BuildColourRamp(TColourRamp& Ramp, const TA4b& Base, double Gain, double Desat);

// -- Skins -------------------------------------------------------------------------------------------
void BuildGUISkin(TGUISkin& Skin);
void SelectGUISkin(TGUISkin* Skin);   // SetGUIOpacity writes the selected skin's alphas
void SetGUIOpacity(float FrameFactor, float BackFactor);
void FreeGUISkin(TGUISkin& Skin);   // releases the skin's texture
// The current skin's texture laid over GUI pixels for flat fills (object-linear coordinates, S =
// x / width, T = -y / height); the GUI pass re-applies it, and so may overlays that changed the
// texture state. The offset variant moves the texture (a scroll thumb's texture moves with it).
void ApplySkinTexGen();
void SetSkinTexOffset(float OffsetS, float OffsetT);
int32_t SkinTextureWidth();   // 0 without a skin texture

// The current skin, its colours and the scaled units, in one record: tests reset it with
// ResetGUIGraphicsState(). Main thread.
struct TGUIGraphicsState {
    TGUISkin* CurrentSkin = nullptr;
    TA4b* SkinFrame = DefaultGUISkin.FrameCol.data();
    TA4b* SkinFace = DefaultGUISkin.FaceCol.data();
    TA4b* SkinFrameBk = DefaultGUISkin.FrameBkCol.data();
    TA4b* SkinText = DefaultGUISkin.TextCol.data();
    TA4b* SkinAccent = DefaultGUISkin.AccentCol.data();
    TA4b* SkinTint = DefaultGUISkin.TintCol.data();
    TA4b WindowColour{}, PanelColour{};
    float GUIOpacity = 1;
    uint8_t GUIAlphaByte = 255, SkinFrameAlpha = 239, SkinBackAlpha = 135;
    int32_t GUIUnit15 = 6, GUIUnit175 = 7, GUIUnit125 = 5, GUIUnitHalf = 2;
    TA4b GUIColour{255, 255, 255, 255};   // the colour text and DrawRectOutline use (glColor in the immediate-mode original)
};
TGUIGraphicsState& GUIGraphicsState();
void ResetGUIGraphicsState();   // the default skin's colours, no skin selected (tests)

inline constexpr uint8_t SkinTexMode = 16;
using TBevelProc = void (*)(int32_t X, int32_t Y, int32_t W, int32_t H, bool Pressed, bool Disabled);
extern TBevelProc BevelProc;
void GUIGraphicsScaleHook();

// -- Primitives --------------------------------------------------------------------------------------
struct TRectF {
    float l = 0, t = 0, r = 0, b = 0;
};
struct TColourPalette {
    uint8_t Count = 0;                 // n: n + 1 entries are read
    const TA4b* Entries = nullptr;
};

void DrawTwoColourQuad(const TA4b& A, const TA4b& B, const TRectF& R);
void DrawBevelLines(const TA4b& A, const TA4b& B, const TRectF& R);
void DrawBevelBox(int32_t X, int32_t Y, int32_t W, int32_t H, bool Pressed, bool Disabled);
void DrawLitBevelBox(int32_t X, int32_t Y, int32_t W, int32_t H, bool Pressed, bool Disabled);
void DrawRaisedBevelBox(int32_t X, int32_t Y, int32_t W, int32_t H, bool Pressed, bool Disabled);
void DrawGradientBevelBox(int32_t X, int32_t Y, int32_t W, int32_t H, bool Pressed, bool Disabled);
void DrawGradientQuad4(const TA4b& A, const TA4b& B, float L, float T, float R, float Bt);
void DrawGradientOutline(const TA4b& A, const TA4b& B, float L, float T, float R, float Bt);
void DrawGradientFrame(const TA4b& A, const TA4b& B, const TA4b& C, float L, float T, float R, float Bt);
void DrawGradientQuad3(const TA4b& C1, const TA4b& C2, const TA4b& C3, float L, float T, float R, float Bt,
                       const TA4b& C4);
void DrawThumbBands(const TA4b& A, const TA4b& B, const TRectF& R);
void DrawThumbBandsOutline(const TA4b& A, const TA4b& B, const TRectF& R);
void DrawEtchedRect(const TA4b& A, const TA4b& B, float L, float T, float R, float Bt);
void DrawGradientBorder(int32_t X, int32_t Y, int32_t W, int32_t H);
void DrawInnerShadow(int32_t X, int32_t Y, int32_t W, int32_t H);
void DrawSoftShadowFrame(int32_t X, int32_t Y, int32_t W, int32_t H, int32_t Band, int32_t Alpha);
void DrawFilledRect(int32_t X, int32_t Y, int32_t W, int32_t H, const TA4b& C);
void DrawFilledRect3(int32_t X, int32_t Y, int32_t W, int32_t H, const TA4b& C);
void DrawColourStrip(int32_t X, int32_t Y, int32_t W, int32_t H, const TColourPalette& Palette);
void DrawDropShadow(int32_t Alpha, float L, float T, float R, float Bt);
void DrawRectOutline(const TRectF& R);   // in GUIColour
void DrawFourColourOutline(const TA4b& C1, const TA4b& C2, const TA4b& C3, float L, float T, float R, float Bt,
                           const TA4b& C4);
void DrawFourColourOutline2(const TA4b& C1, const TA4b& C2, const TA4b& C3, float L, float T, float R, float Bt,
                            const TA4b& C4);
void DrawEtchedFrame(bool Sunken, const TRectF& R);
void DrawHLinePair(const TA4b& A, const TA4b& B, const TRectF& R);
void DrawTwoColourFrame(const TA4b& A, const TA4b& B, const TRectF& R);
void DrawSplitGradient(const TA4b& A, const TA4b& B, const TRectF& R);
void DrawGradientPanel(const TA4b& A, const TA4b& B, float L, float T, float R, float Bt, float AlphaFactor);
void DrawSelectionBox(int32_t X, int32_t Y, int32_t W, int32_t H);
void DrawScrollThumb(int32_t X, int32_t Y, int32_t W, int32_t H, bool Flag);
void DrawUpChevron(float X, float Y, int32_t S, int32_t Mode);
void DrawDownChevron(float X, float Y, int32_t S, int32_t Mode);
void DrawTintPanel(float L, float T, float R, float Bt);

inline void SetGUIColour(const TA4b& C) { GUIGraphicsState().GUIColour = C; }
// Text in the light text colour with accent copies added around it (a hovered button's caption).
void DrawGlowText(float X, float Y, const std::string& Text);
