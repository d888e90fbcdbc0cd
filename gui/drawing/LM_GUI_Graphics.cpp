/*
 * Turns a skin's few base colours into ramps of shades and draws the GUI's boxes, outlines,
 * shadows, gradients and chevrons through GUIDraw. SelectGUISkin builds a skin on its first use,
 * makes it current and publishes pointers to its ramps in the shared state record; the skinned
 * drawing functions read them there, so a skin has to be selected first. SetGUIOpacity rewrites
 * the alpha of the current skin's colours in place, and later draws see it through the same
 * pointers. GUIGraphicsScaleHook derives sizes from the GUI unit and has to run again when that
 * unit changes.
 */
#include "gui/drawing/LM_GUI_Graphics.h"

#include "gui/drawing/LM_GUI_Metrics.h"
#include "gui/drawing/LM_Text.h"
#include "core/gl/LM_Textures.h"
#include "core/program/LM_Main.h"

#include <algorithm>
#include <cmath>

// Holds parameters alone at start-up; the ramps are computed when SelectGUISkin first meets the
// skin.
TGUISkin DefaultGUISkin = MakeDefaultSkinParams();
namespace {
// Constant-initialised, so static initialisers in other units can use the record whatever order
// they run in.
constinit TGUIGraphicsState GUIGraphicsStateRec;
}
TGUIGraphicsState& GUIGraphicsState() { return GUIGraphicsStateRec; }
// Replaces the record as a whole. BevelProc and DefaultGUISkin lie outside it and keep their
// values.
void ResetGUIGraphicsState() { GUIGraphicsStateRec = TGUIGraphicsState{}; }
// The bevel style of the current skin; SelectGUISkin switches it, so a call through this pointer
// follows the skin while a direct call fixes the style.
TBevelProc BevelProc = DrawGradientBevelBox;

namespace {

// Rounds, then clamps to a byte. In the default rounding mode halves go to the even neighbour:
// 62.5 gives 62, 19.5 gives 20.
uint8_t RoundByte(double V) { return uint8_t(std::clamp(std::nearbyint(V), 0.0, 255.0)); }

TA4b WithAlpha(TA4b C, uint8_t A) {
    C[3] = A;
    return C;
}

// Outline of the pixels on the border of [L, R) x [T, B): top and bottom rows flat or shaded
// along x, the sides shaded from their top colour to their bottom colour.
void Outline(float L, float T, float R, float B, const TA4b& Top, const TA4b& Bottom, const TA4b& LeftT,
             const TA4b& LeftB, const TA4b& RightT, const TA4b& RightB) {
    // The rows own the corners and the sides run from T + 1 to B - 1, so a translucent colour is
    // not blended twice at a corner. The further size checks do the same for boxes one pixel high
    // or wide, where opposite edges coincide.
    if (R - L < 1 || B - T < 1) return;
    GUIDraw.HLine(L, R, T, Top, Top);
    if (B - T >= 2) GUIDraw.HLine(L, R, B - 1, Bottom, Bottom);
    if (B - T > 2) {
        GUIDraw.VLine(L, T + 1, B - 1, LeftT, LeftB);
        if (R - L >= 2) GUIDraw.VLine(R - 1, T + 1, B - 1, RightT, RightB);
    }
}

void FlatOutline(float L, float T, float R, float B, const TA4b& C) { Outline(L, T, R, B, C, C, C, C, C, C); }

// Sides in two halves: top colour to MidT at half height, MidB from there to the bottom colour.
void SplitSides(float L, float T, float R, float B, const TA4b& Top, const TA4b& MidT, const TA4b& MidB,
                const TA4b& Bottom) {
    // Rounded down to a whole pixel so that both halves meet on a row boundary: T = 10, B = 17
    // gives 13. There is no check for an empty box here; the callers make it.
    const float M = std::floor((T + B) / 2);
    for (float X : {L, R - 1}) {
        GUIDraw.VLine(X, T + 1, M, Top, MidT);
        GUIDraw.VLine(X, M, B - 1, MidB, Bottom);
        // With a width of one pixel both sides are the same column, which is drawn once.
        if (R - L < 2) break;
    }
}

void SplitQuad(float L, float T, float R, float B, const TA4b& Top, const TA4b& MidT, const TA4b& MidB,
               const TA4b& Bottom) {
    // The two quads share the edge M, but MidT and MidB may differ, which gives the visible step
    // across the middle of a glossy face.
    const float M = std::floor((T + B) / 2);
    GUIDraw.QuadV(L, T, R, M, Top, MidT);
    GUIDraw.QuadV(L, M, R, B, MidB, Bottom);
}

// A band inside an edge: Outer colour at the edge, Inner at the band's inner side; the corners
// are mitred so that the bands do not overlap.
void Band(float X0, float Y0, float X1, float Y1, float X2, float Y2, float X3, float Y3, const TA4b& Outer,
          const TA4b& Inner) {
    // The points go round the band: 0 and 1 on the outer edge, 2 beside 1 and 3 beside 0 on the
    // inner one. Both triangles share the diagonal from 0 to 2.
    GUIDraw.Tri(X0, Y0, Outer, X1, Y1, Outer, X2, Y2, Inner);
    GUIDraw.Tri(X0, Y0, Outer, X2, Y2, Inner, X3, Y3, Inner);
}

void ShadowBands(float X, float Y, float W, float H, float N, const TA4b& Edge, bool Left, bool Top, bool Right,
                 bool Bottom) {
    // The same colour with zero alpha, so the shadow fades out without changing hue on the way in.
    const TA4b In = WithAlpha(Edge, 0);
    const float R = X + W, B = Y + H;
    // An inner corner moves in by N just where the neighbouring band is drawn too. With Top and
    // Left alone, N = 4 and W = 100, the top band's inner edge runs from X + 4 to X + 100,
    // reaching the right side squarely.
    if (Top) Band(X, Y, R, Y, R - (Right ? N : 0), Y + N, X + (Left ? N : 0), Y + N, Edge, In);
    if (Bottom) Band(R, B, X, B, X + (Left ? N : 0), B - N, R - (Right ? N : 0), B - N, Edge, In);
    if (Left) Band(X, B, X, Y, X + N, Y + (Top ? N : 0), X + N, B - (Bottom ? N : 0), Edge, In);
    if (Right) Band(R, Y, R, B, R - N, B - (Bottom ? N : 0), R - N, Y + (Top ? N : 0), Edge, In);
}

void BevelConstruct(int32_t X, int32_t Y, int32_t W, int32_t H, const TA4b* Set, int32_t Q0, int32_t Q1, int32_t L0,
                    int32_t L1) {
    // Three nested layers that do not overlap: the fill two pixels in, a shaded ring one pixel in,
    // and a flat border in entry 0. Q0 and L0 index the bottom colours, Q1 and L1 the top ones,
    // because both helpers take the bottom colour first.
    DrawTwoColourQuad(Set[Q0], Set[Q1], {float(X + 2), float(Y + 2), float(X + W - 2), float(Y + H - 2)});
    DrawBevelLines(Set[L0], Set[L1], {float(X + 1), float(Y + 1), float(X + W - 1), float(Y + H - 1)});
    FlatOutline(float(X), float(Y), float(X + W), float(Y + H), Set[0]);
}

}  // namespace

// -- Colours -------------------------------------------------------------------------------------------

TA4b ScaleColour(const TA4b& C, double F) {
    // Alpha is kept. Channels clamp separately at 255, so a large factor can shift the hue of a
    // bright colour.
    return {RoundByte(C[0] * F), RoundByte(C[1] * F), RoundByte(C[2] * F), C[3]};
}

TA4b DesaturateColour(const TA4b& C, double D) {
    // The weights add up to 1, so a grey stays as it is. D = 0 changes nothing and D = 1 gives a
    // pure grey: {150, 100, 5} has L = 104.12 and becomes {104, 104, 104}. A D above 1 would
    // overshoot past grey, hence the callers' limits.
    const double L = 0.299 * C[0] + 0.587 * C[1] + 0.114 * C[2];
    return {RoundByte(C[0] + D * (L - C[0])), RoundByte(C[1] + D * (L - C[1])), RoundByte(C[2] + D * (L - C[2])), C[3]};
}

TA4b MixColour(const TA4b& A, const TA4b& B, double T) {
    TA4b R;
    // Alpha is mixed like the colour channels. T = 0 gives A and T = 1 gives B; 100 and 200 at
    // 0.65 give 165.
    for (int I = 0; I < 4; ++I) R[size_t(I)] = RoundByte(A[size_t(I)] + T * (double(B[size_t(I)]) - A[size_t(I)]));
    return R;
}

// Fills twelve shades around Base, which is entry 4: with G above 1, lower entries are darker and
// higher ones brighter. G must not be zero, as the dark entries divide by it. For {36, 40, 42}, G
// = 1.6 and D = 0.4, entry 3 is {22, 25, 26}, and entry 5 is scaled to {58, 64, 67}, then
// desaturated to {60, 63, 65}.
void BuildColourRamp(TColourRamp& Ramp, const TA4b& Base, double G, double D) {
    // Entries 0 to 3 and 5 to 7 keep the alpha they already had, while entries 4 and 8 to 11 take
    // that of Base. SetGUIOpacity evens this out when the skin is selected.
    auto Keep = [&](int32_t I, TA4b C) { Ramp[size_t(I)] = WithAlpha(C, Ramp[size_t(I)][3]); };
    Ramp[4] = Base;
    Keep(5, ScaleColour(Base, G));
    Keep(6, ScaleColour(Base, G * G));
    Keep(7, ScaleColour(Base, G * G * G));
    // Brighter entries lose more colour. With D = 0.4 the amounts for entries 4 to 11 run 0.2,
    // 0.4, 0.5, 0.6, 0.7, 0.8, 0.9 and 1, so the last is a pure grey.
    const double Amount[4] = {std::min(1.75 * D, 1.0), std::min(2 * D, 1.0), std::min(2.25 * D, 1.0),
                              std::min(2.5 * D, 1.0)};
    for (int32_t K = 0; K < 4; ++K)
        Ramp[size_t(8 + K)] = ScaleColour(DesaturateColour(Base, Amount[K]), std::pow(G, 4 + K));
    Keep(3, ScaleColour(Base, 1 / G));
    Keep(2, ScaleColour(Base, 1 / (G * G)));
    Keep(1, ScaleColour(Base, 1 / (1.1 * G * G * G)));
    Keep(0, ScaleColour(Base, 1 / (1.21 * G * G * G * G)));
    // Entries 4 to 7 are desaturated last, from their rounded bytes; the entries above were
    // computed from Base itself, so this does not feed into them.
    Ramp[4] = DesaturateColour(Ramp[4], 0.5 * D);
    Ramp[5] = DesaturateColour(Ramp[5], std::min(D, 1.0));
    Ramp[6] = DesaturateColour(Ramp[6], std::min(1.25 * D, 1.0));
    Ramp[7] = DesaturateColour(Ramp[7], std::min(1.5 * D, 1.0));
}

// -- Skins ---------------------------------------------------------------------------------------------

TGUISkin MakeDefaultSkinParams() {
    TGUISkin S;
    // The built mark is left clear, which makes the first selection compute the ramps.
    S.Flags = SKF_GradientBevels;
    S.FrameBase = {36, 40, 42, 196};
    S.FrameGain = 1.6f;
    S.FrameDesat = 0.4f;
    S.FaceBase = {32, 34, 38, 196};
    S.FaceGain = 1.6f;
    S.FaceDesat = 0.4f;
    S.TextBase = {150, 150, 150, 255};
    S.TextGain = 1.11f;
    S.TextDesat = 0.1f;
    S.AccentBase = {150, 100, 5, 196};
    S.AccentGain = 1.2f;
    S.AccentDesat = 0.4f;
    // The alpha given here is not used: the tints take theirs from BackAlpha.
    S.TintBase = {16, 12, 40, 0};
    S.FrameAlpha = 224;
    S.BackAlpha = 125;
    S.Cursor = 0;
    return S;
}

// Derives the skin's colours from its parameters and loads its texture. Run it again after
// changing a base colour, gain or desaturation, because SelectGUISkin builds a skin just once.
void BuildGUISkin(TGUISkin& S) {
    S.Flags |= SKF_Built;
    // The texture needs a running GL. A skin built earlier has its colours but no texture, and
    // gets one when this function runs again with GL up; a texture already held is not loaded
    // twice.
    if (S.TextureName.size() > 1 && MainState().GLRunning && !S.Texture) {
        CStr Name{};
        // The name goes into a zero-filled array of fixed size, and a longer one is cut to it.
        std::copy_n(S.TextureName.begin(), std::min<size_t>(S.TextureName.size(), Name.size()), Name.begin());
        S.Texture = TryLoadResourceTexture(Name, TextureManager.get(), TP_MinLinear | TP_MagLinear | 0x70100);
    }
    BuildColourRamp(S.FrameCol, S.FrameBase, S.FrameGain, S.FrameDesat);
    BuildColourRamp(S.FaceCol, S.FaceBase, S.FaceGain, S.FaceDesat);
    BuildColourRamp(S.TextCol, S.TextBase, S.TextGain, S.TextDesat);
    BuildColourRamp(S.AccentCol, S.AccentBase, S.AccentGain, S.AccentDesat);
    // Has to follow the text ramp, which would overwrite this white entry; the alpha is borrowed
    // from its neighbour.
    S.TextCol[10] = {255, 255, 255, S.TextCol[9][3]};
    // With BackAlpha 125 this is 75. The default tint then runs from {8, 6, 20} in entry 0 to {31,
    // 30, 40} in entry 1, with {17, 16, 28} and {22, 20, 32} between them in entries 2 and 3.
    const uint8_t TintAlpha = RoundByte(S.BackAlpha * 0.6);
    S.TintCol[0] = WithAlpha(ScaleColour(S.TintBase, 0.5), TintAlpha);
    S.TintCol[1] = DesaturateColour(WithAlpha(ScaleColour(S.TintBase, 1.9), TintAlpha), 0.8);
    S.TintCol[2] = MixColour(S.TintCol[0], S.TintCol[1], 0.4);
    S.TintCol[3] = MixColour(S.TintCol[0], S.TintCol[1], 0.6);
    S.PanelCol[0] = MixColour(S.TintCol[0], S.TintCol[1], 0.5);
    S.PanelCol[1] = MixColour(S.TintCol[0], S.TintCol[1], 0.9);
    // The panel colours are the tints already laid over frame shade 3, so a panel needs one draw
    // instead of two. At BackAlpha 125 the weight is 75 / 255, about 0.29, and the default
    // PanelCol[0] comes out as {21, 23, 27}.
    const double PanelT = S.BackAlpha * 0.6 / 255.0;
    for (TA4b& P : S.PanelCol) P = MixColour(S.FrameCol[3], P, PanelT);
}

void FreeGUISkin(TGUISkin& S) {
    // The colours and the built mark stay, so selecting the skin again does not reload the texture
    // by itself.
    S.Texture.Reset();
}

// Makes S current; null leaves the present skin in force. The state keeps pointers into S, so S
// must stay alive and in place while it is selected.
void SelectGUISkin(TGUISkin* S) {
    if (!S) return;
    if (!(S->Flags & SKF_Built)) BuildGUISkin(*S);
    // Set before the calls below, since ApplySkinTexGen and SetGUIOpacity work on the current
    // skin.
    GUIGraphicsState().CurrentSkin = S;
    ApplySkinTexGen();
    GUIGraphicsState().SkinFrame = S->FrameCol.data();
    GUIGraphicsState().SkinFace = S->FaceCol.data();
    GUIGraphicsState().SkinFrameBk = S->FrameBkCol.data();
    GUIGraphicsState().SkinText = S->TextCol.data();
    GUIGraphicsState().SkinAccent = S->AccentCol.data();
    GUIGraphicsState().SkinTint = S->TintCol.data();
    GUIGraphicsState().SkinFrameAlpha = S->FrameAlpha;
    GUIGraphicsState().SkinBackAlpha = S->BackAlpha;
    // Needs the two skin alphas stored just above. It resets the opacity to full and also fills
    // FrameBkCol, which the build leaves alone.
    SetGUIOpacity(1, 1);
    GUIGraphicsState().WindowColour = S->FrameCol[3];
    GUIGraphicsState().PanelColour = WithAlpha(S->PanelCol[0], S->FrameCol[3][3]);
    BevelProc = (S->Flags & SKF_GradientBevels) ? DrawGradientBevelBox : DrawBevelBox;
}

void ApplySkinTexGen() { SetSkinTexOffset(0, 0); }

// Maps the skin texture to the screen one texel per pixel. The offsets are fractions of the
// texture, not pixels: at width 256, x = 64 gives S = 0.25 + OffsetS. T falls as y grows, so the
// image stands upright with y counted downwards.
void SetSkinTexOffset(float OffsetS, float OffsetT) {
    const TGUISkin* S = GUIGraphicsState().CurrentSkin;
    if (!S || !S->Texture) {
        GUIDraw.SetFillTexture(0, 0, 1, 1);
        return;
    }
    // At least 1, because both sizes are divided by below.
    const float W = float(std::max(1, S->Texture->Image.Size[0])), H = float(std::max(1, S->Texture->Image.Size[1]));
    GUIDraw.SetFillTexture(S->Texture->glName, 0, W, H);
    if (GL.TexGenfv && GL.TexGeni) {
        const GLfloat SPlane[4] = {1 / W, 0, 0, OffsetS}, TPlane[4] = {0, -1 / H, 0, OffsetT};
        GUIDraw.Flush();   // what is already listed keeps the planes it was drawn with
        // Texture coordinate generation is state of the active unit, so the unit is chosen before
        // the planes are set.
        SetActiveTexUnit(0);
        GL.TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GLint(GL_OBJECT_LINEAR));
        GL.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, GLint(GL_OBJECT_LINEAR));
        GL.TexGenfv(GL_S, GL_OBJECT_PLANE, SPlane);
        GL.TexGenfv(GL_T, GL_OBJECT_PLANE, TPlane);
    }
}

int32_t SkinTextureWidth() {
    // 0 means that there is no skin texture; an existing one reports at least 1.
    return GUIGraphicsState().CurrentSkin && GUIGraphicsState().CurrentSkin->Texture ? std::max(1, GUIGraphicsState().CurrentSkin->Texture->Image.Size[0]) : 0;
}

void SetGUIOpacity(float FrameFactor, float BackFactor) {
    // Kept even without a skin, because shadows and some gradients multiply their own alpha by it
    // when they draw.
    GUIGraphicsState().GUIOpacity = BackFactor;
    GUIGraphicsState().GUIAlphaByte = RoundByte(double(BackFactor) * 255);
    if (!GUIGraphicsState().CurrentSkin) return;
    TGUISkin& S = *GUIGraphicsState().CurrentSkin;
    // Computed from the skin's stored alphas rather than from the current bytes, so repeated calls
    // do not compound. A back alpha of 125 at factor 0.5 gives 62, and the tints then get 37.
    const uint8_t FA = RoundByte(double(GUIGraphicsState().SkinFrameAlpha) * FrameFactor);
    const uint8_t BA = RoundByte(double(GUIGraphicsState().SkinBackAlpha) * BackFactor);
    for (size_t I = 0; I < 12; ++I) {
        S.FrameCol[I][3] = FA;
        S.FaceCol[I][3] = BA;
        S.AccentCol[I][3] = BA;
        S.TextCol[I][3] = BA;
        // Frame colours with the back alpha, for the faces of disabled boxes; taken after the
        // frame entry is updated, though its alpha is replaced here.
        S.FrameBkCol[I] = WithAlpha(S.FrameCol[I], BA);
    }
    for (TA4b& P : S.PanelCol) P[3] = FA;
    for (TA4b& T : S.TintCol) T[3] = RoundByte(BA * 0.6);
    GUIGraphicsState().WindowColour = WithAlpha(S.FrameCol[3], FA);
    GUIGraphicsState().PanelColour = WithAlpha(S.PanelCol[0], FA);
}

void GUIGraphicsScaleHook() {
    // Halves round to even, so the steps are not uniform: a unit of 5 gives 8, 9, 6 and 2, a unit
    // of 7 gives 10, 12, 9 and 3.
    const int32_t U = GUIMetrics().GUIUnit;
    GUIGraphicsState().GUIUnit15 = int32_t(std::nearbyint(1.5 * U));
    GUIGraphicsState().GUIUnit175 = int32_t(std::nearbyint(1.75 * U));
    GUIGraphicsState().GUIUnit125 = int32_t(std::nearbyint(1.25 * U));
    GUIGraphicsState().GUIUnitHalf = U / 2;
}

// -- Primitives ----------------------------------------------------------------------------------------

void DrawTwoColourQuad(const TA4b& A, const TA4b& B, const TRectF& R) { GUIDraw.QuadV(R.l, R.t, R.r, R.b, B, A); }

void DrawBevelLines(const TA4b& A, const TA4b& B, const TRectF& R) { Outline(R.l, R.t, R.r, R.b, B, A, B, A, B, A); }

void DrawBevelBox(int32_t X, int32_t Y, int32_t W, int32_t H, bool Pressed, bool Disabled) {
    // Pressed wins over Disabled: a box with both flags is drawn pressed.
    if (Disabled && !Pressed) {
        BevelConstruct(X, Y, W, H, GUIGraphicsState().SkinFrameBk, 1, 6, 4, 6);
        return;
    }
    BevelConstruct(X, Y, W, H, GUIGraphicsState().SkinFace, 2, 5, 4, 7);
    // The pressed look is the normal face with a shadow laid over it, so the shadow has to come
    // second.
    if (Pressed) DrawSoftShadowFrame(X, Y, W, H, 2 * GUIMetrics().GUIUnit, 80);
}

// Pressing turns the shading over: the face goes from shade 4 at the top to 2 at the bottom when
// up, and from 1 to 4 when pressed, as if the light came from below.
void DrawLitBevelBox(int32_t X, int32_t Y, int32_t W, int32_t H, bool Pressed, bool Disabled) {
    if (Disabled && !Pressed)
        BevelConstruct(X, Y, W, H, GUIGraphicsState().SkinFrameBk, 1, 6, 4, 6);
    else if (Pressed)
        BevelConstruct(X, Y, W, H, GUIGraphicsState().SkinFace, 4, 1, 6, 4);
    else
        BevelConstruct(X, Y, W, H, GUIGraphicsState().SkinFace, 2, 4, 5, 7);
}

// Differs from DrawLitBevelBox in the pressed state alone, where the face stays darker, from shade
// 0 at the top to 2 at the bottom.
void DrawRaisedBevelBox(int32_t X, int32_t Y, int32_t W, int32_t H, bool Pressed, bool Disabled) {
    if (Disabled && !Pressed)
        BevelConstruct(X, Y, W, H, GUIGraphicsState().SkinFrameBk, 1, 6, 4, 6);
    else if (Pressed)
        BevelConstruct(X, Y, W, H, GUIGraphicsState().SkinFace, 2, 0, 5, 4);
    else
        BevelConstruct(X, Y, W, H, GUIGraphicsState().SkinFace, 2, 4, 5, 7);
}

// Same layers and state rules as the plain bevels, but the face and ring are split at half height,
// which gives a glossy step.
void DrawGradientBevelBox(int32_t X, int32_t Y, int32_t W, int32_t H, bool Pressed, bool Disabled) {
    const TA4b* Set = GUIGraphicsState().SkinFace;
    int32_t Q0 = 1, Q1 = 6, L0 = 5, L1 = 7;
    if (Pressed) {
        Q0 = 4, Q1 = 1, L0 = 6, L1 = 4;
    } else if (Disabled) {
        Set = GUIGraphicsState().SkinFrameBk;
        Q0 = 1, Q1 = 6, L0 = 4, L1 = 6;
    }
    DrawGradientQuad4(Set[Q0], Set[Q1], float(X + 2), float(Y + 2), float(X + W - 2), float(Y + H - 2));
    DrawGradientOutline(Set[L0], Set[L1], float(X + 1), float(Y + 1), float(X + W - 1), float(Y + H - 1));
    FlatOutline(float(X), float(Y), float(X + W), float(Y + H), Set[0]);
}

void DrawGradientQuad4(const TA4b& A, const TA4b& B, float L, float T, float R, float Bt) {
    // The lower half starts at A and climbs back towards B. With A = 100 and B = 200 the column
    // reads 200 to 165, then 100 to 135.
    SplitQuad(L, T, R, Bt, B, MixColour(A, B, 0.65), A, MixColour(A, B, 0.35));
}

void DrawGradientOutline(const TA4b& A, const TA4b& B, float L, float T, float R, float Bt) {
    if (R - L < 1 || Bt - T < 1) return;
    GUIDraw.HLine(L, R, T, B, B);
    GUIDraw.HLine(L, R, Bt - 1, A, A);
    // Unlike the face, the sides keep falling: for 100 and 200 they run 200 to 165, then 135 to
    // 100.
    SplitSides(L, T, R, Bt, B, MixColour(A, B, 0.65), MixColour(A, B, 0.35), A);
}

void DrawGradientFrame(const TA4b& A, const TA4b& B, const TA4b& C, float L, float T, float R, float Bt) {
    if (R - L < 1 || Bt - T < 1) return;
    GUIDraw.HLine(L, R, T, A, A);
    GUIDraw.HLine(L, R, Bt - 1, C, C);
    // The sides start from B, not from the top row's A, so the top edge can stand out as a
    // highlight.
    SplitSides(L, T, R, Bt, B, MixColour(C, B, 0.65), MixColour(C, B, 0.35), C);
}

// The colours run C1, C2 over the upper half and C3, C4 over the lower. Their alpha is multiplied
// by the GUI opacity here, so pass colours that do not carry it yet.
void DrawGradientQuad3(const TA4b& C1, const TA4b& C2, const TA4b& C3, float L, float T, float R, float Bt,
                       const TA4b& C4) {
    auto Dim = [](TA4b C) { return WithAlpha(C, RoundByte(C[3] * double(GUIGraphicsState().GUIOpacity))); };
    SplitQuad(L, T, R, Bt, Dim(C1), Dim(C2), Dim(C3), Dim(C4));
}

namespace {
template <class TBandProc>
void ThumbBands(const TA4b& A, const TA4b& B, const TRectF& R, TBandProc Band) {
    // A cap of two GUI units at each end holds the gradient and the middle is flat, so a long
    // thumb keeps the same ends. With a unit of 4, a height of 40 gives caps of 8 around a middle
    // of 24; a height of 12 gives two caps of 6 and no middle.
    const float U2 = float(2 * GUIMetrics().GUIUnit), M = std::floor((R.t + R.b) / 2);
    const float Y1 = std::min(M, R.t + U2), Y2 = std::max(M, R.b - U2);
    Band(R.t, Y1, B, MixColour(A, B, 0.65));
    const TA4b Mid = MixColour(A, B, 0.5);
    if (Y2 > Y1) Band(Y1, Y2, Mid, Mid);
    Band(Y2, R.b, MixColour(A, B, 0.35), A);
}
}  // namespace

void DrawThumbBands(const TA4b& A, const TA4b& B, const TRectF& R) {
    ThumbBands(A, B, R, [&](float T, float Bt, const TA4b& C0, const TA4b& C1) { GUIDraw.QuadV(R.l, T, R.r, Bt, C0, C1); });
}

void DrawThumbBandsOutline(const TA4b& A, const TA4b& B, const TRectF& R) {
    // Draws the two side columns without top or bottom rows; the colours match the fill bands of
    // the same rectangle.
    ThumbBands(A, B, R, [&](float T, float Bt, const TA4b& C0, const TA4b& C1) {
        GUIDraw.VLine(R.l, T, Bt, C0, C1);
        GUIDraw.VLine(R.r - 1, T, Bt, C0, C1);
    });
}

void DrawEtchedRect(const TA4b& A, const TA4b& B, float L, float T, float R, float Bt) {
    FlatOutline(L, T, R, Bt, A);
    FlatOutline(L + 1, T + 1, R - 1, Bt - 1, B);
}

void DrawGradientBorder(int32_t X, int32_t Y, int32_t W, int32_t H) {
    // At most half of either side, so that opposite bands meet in the middle instead of crossing:
    // a width of 8 gives 4.
    const float N = std::min({6.0f, W / 2.0f, H / 2.0f});
    ShadowBands(float(X), float(Y), float(W), float(H), N, {0, 0, 0, 48}, true, true, true, true);
}

void DrawInnerShadow(int32_t X, int32_t Y, int32_t W, int32_t H) {
    const TA4b Edge{0, 0, 0, RoundByte(64 * double(GUIGraphicsState().GUIOpacity))};
    // Top and left bands alone, which makes the area look sunken under light from the upper left.
    ShadowBands(float(X), float(Y), float(W), float(H), float(GUIMetrics().GUIUnit), Edge, true, true, false, false);
}

void DrawSoftShadowFrame(int32_t X, int32_t Y, int32_t W, int32_t H, int32_t BandW, int32_t Alpha) {
    const float N = std::min({float(BandW), H / 2.0f, W / 2.0f});
    // An empty box or a zero band width draws nothing.
    if (N <= 0) return;
    const TA4b Edge{0, 0, 0, RoundByte(Alpha * double(GUIGraphicsState().GUIOpacity))};
    ShadowBands(float(X), float(Y), float(W), float(H), N, Edge, true, true, true, true);
}

void DrawFilledRect(int32_t X, int32_t Y, int32_t W, int32_t H, const TA4b& C) {
    GUIDraw.QuadV(float(X), float(Y), float(X + W), float(Y + H), C, C);
}

void DrawFilledRect3(int32_t X, int32_t Y, int32_t W, int32_t H, const TA4b& C) {
    // Opaque whatever alpha C has.
    DrawFilledRect(X, Y, W, H, WithAlpha(C, 255));
}

void DrawColourStrip(int32_t X, int32_t Y, int32_t W, int32_t H, const TColourPalette& P) {
    // Count is the number of segments, and each blends from its entry to the next, so Entries must
    // hold Count + 1 colours.
    const int32_t N = P.Count;
    if (N <= 0 || !P.Entries) return;
    for (int32_t I = 0; I < N; ++I) {
        // Both edges come from the same formula, so one segment ends where the next starts and
        // rounding leaves no gap. Four segments over 10 pixels have edges at 0, 2, 5, 8 and 10.
        const float X0 = float(X + int32_t(std::nearbyint(double(I) * W / N)));
        const float X1 = float(X + int32_t(std::nearbyint(double(I + 1) * W / N)));
        const TA4b A = WithAlpha(P.Entries[I], 255), B = WithAlpha(P.Entries[I + 1], 255);
        GUIDraw.Quad(X0, float(Y), X1, float(Y + H), A, B, B, A);
    }
}

// Draws outside the right and bottom edges, reaching two GUI units past them; the rectangle itself
// is not filled. The start is held back from the top right and bottom left corners, so the shadow
// seems to fall down and to the right.
void DrawDropShadow(int32_t Alpha, float L, float T, float R, float B) {
    const int32_t U = GUIMetrics().GUIUnit;
    const float U2 = float(2 * U), H = float(U / 2);
    L += float(U / 4);
    T += float(U / 2);
    // Five eighths of Alpha in whole numbers: 100 gives 50 + 12 = 62.
    const TA4b Dark{0, 0, 0, uint8_t(std::clamp(Alpha / 2 + Alpha / 8, 0, 255))}, Clear{0, 0, 0, 0};
    const uint16_t OldBlend = GUIDraw.GetBlend();
    GUIDraw.SetBlend(GUIBlendNormal);
    // Right band.
    GUIDraw.Tri(R, T + U2, Dark, R, B, Dark, R + U2, B, Clear);
    GUIDraw.Tri(R, T + U2, Dark, R + U2, B, Clear, R + U2, T + U2, Clear);
    // Bottom band.
    GUIDraw.Tri(L + U2, B, Dark, R, B, Dark, R, B + U2, Clear);
    GUIDraw.Tri(L + U2, B, Dark, R, B + U2, Clear, L + U2, B + U2, Clear);
    // Corners, two triangles each, fanned from the dark point.
    GUIDraw.Tri(R, T + U2, Dark, R + U2, T + U2, Clear, R + U2 - H, T + H, Clear);
    // The middle clear point is pulled in by H from the square corner, which rounds the shadow's
    // outline.
    GUIDraw.Tri(R, T + U2, Dark, R + U2 - H, T + H, Clear, R, T, Clear);
    GUIDraw.Tri(R, B, Dark, R, B + U2, Clear, R + U2 - H, B + U2 - H, Clear);
    GUIDraw.Tri(R, B, Dark, R + U2 - H, B + U2 - H, Clear, R + U2, B, Clear);
    GUIDraw.Tri(L + U2, B, Dark, L, B, Clear, L + H, B + U2 - H, Clear);
    GUIDraw.Tri(L + U2, B, Dark, L + H, B + U2 - H, Clear, L + U2, B + U2, Clear);
    GUIDraw.SetBlend(OldBlend);
}

void DrawRectOutline(const TRectF& R) { FlatOutline(R.l, R.t, R.r, R.b, GUIGraphicsState().GUIColour); }

void DrawFourColourOutline(const TA4b& C1, const TA4b& C2, const TA4b& C3, float L, float T, float R, float Bt,
                           const TA4b& C4) {
    // The sides shade from C1 to C2 on the left and from C3 to C4 on the right; the top row is C1
    // and the bottom row C4.
    Outline(L, T, R, Bt, C1, C4, C1, C2, C3, C4);
}

void DrawFourColourOutline2(const TA4b& C1, const TA4b& C2, const TA4b& C3, float L, float T, float R, float Bt,
                            const TA4b& C4) {
    // Here the sides are flat, one colour per edge.
    Outline(L, T, R, Bt, C1, C4, C2, C2, C3, C3);
}

void DrawEtchedFrame(bool Sunken, const TRectF& R) {
    // Swapping the two shades turns the same double line from raised to sunken.
    const TA4b& A = Sunken ? GUIGraphicsState().SkinFrame[5] : GUIGraphicsState().SkinFrame[0];
    const TA4b& B = Sunken ? GUIGraphicsState().SkinFrame[0] : GUIGraphicsState().SkinFrame[5];
    DrawEtchedRect(A, B, R.l, R.t, R.r, R.b);
}

void DrawHLinePair(const TA4b& A, const TA4b& B, const TRectF& R) {
    GUIDraw.HLine(R.l, R.r, R.t, A, A);
    // Drawn on row R.b itself, whereas the outlines put their last row at R.b - 1.
    GUIDraw.HLine(R.l, R.r, R.b, B, B);
}

// Top and left in A, bottom and right in B. The rows own the corners, so the top right pixel is A
// and the bottom left one B.
void DrawTwoColourFrame(const TA4b& A, const TA4b& B, const TRectF& R) { Outline(R.l, R.t, R.r, R.b, A, B, A, A, B, B); }

void DrawSplitGradient(const TA4b& A, const TA4b& B, const TRectF& R) {
    SplitQuad(R.l, R.t, R.r, R.b, B, MixColour(A, B, 0.57), MixColour(A, B, 0.43), A);
}

void DrawGradientPanel(const TA4b& A, const TA4b& B, float L, float T, float R, float Bt, float AlphaFactor) {
    // The factor is applied before mixing, so the middle colours fade along with the ends.
    const TA4b A2 = WithAlpha(A, RoundByte(A[3] * double(AlphaFactor)));
    const TA4b B2 = WithAlpha(B, RoundByte(B[3] * double(AlphaFactor)));
    SplitQuad(L, T, R, Bt, B2, MixColour(A2, B2, 0.6), MixColour(A2, B2, 0.4), A2);
}

// A glow in the accent colour, added to what is already there: bright lines along the top and
// bottom edges, strongest in the middle, with a soft light falling inwards from both. The previous
// blend is put back at the end.
void DrawSelectionBox(int32_t X, int32_t Y, int32_t W, int32_t H) {
    // The accent's own alpha is replaced by N times the GUI opacity, so 100 at half opacity
    // becomes 50.
    auto Acc = [](int32_t I, int32_t N) { return WithAlpha(GUIGraphicsState().SkinAccent[I], RoundByte(double(GUIGraphicsState().GUIOpacity) * N)); };
    const TA4b A25 = Acc(3, 25), A30 = Acc(3, 30), A100 = Acc(3, 100), A0 = Acc(3, 0), B200 = Acc(6, 200);
    const float x = float(X), y = float(Y), w = float(W);
    const float m = x + (w - 1) / 2, c = x + w / 2, b = float(Y + H - 1), u = float(GUIMetrics().GUIUnit);
    const uint16_t OldBlend = GUIDraw.GetBlend();
    GUIDraw.SetBlend(GUIBlendAdd);
    for (float LY : {y, b}) {
        GUIDraw.HLine(x, m, LY, A25, B200);
        GUIDraw.HLine(m, x + w, LY, B200, A25);
    }
    // Two triangles form the left half of the upper glow and the next two mirror it about c; the
    // last four repeat this upwards from the bottom edge. Alpha falls from 100 at the centre and
    // 30 at the ends to 0 about one GUI unit further in.
    GUIDraw.Tri(c, y + u + 2, A0, c, y + 1, A100, x, y + 1, A30);
    GUIDraw.Tri(x, y + 1, A30, x, y + 1 + u, A0, c, y + u + 2, A0);
    GUIDraw.Tri(c, y + u + 2, A0, x + w, y + 1, A30, c, y + 1, A100);
    GUIDraw.Tri(c, y + u + 2, A0, x + w, y + 1 + u, A0, x + w, y + 1, A30);
    GUIDraw.Tri(c, b - u - 1, A0, c, b, A100, x, b, A30);
    GUIDraw.Tri(x, b, A30, x, b - u, A0, c, b - u - 1, A0);
    GUIDraw.Tri(c, b - u - 1, A0, x + w, b, A30, c, b, A100);
    GUIDraw.Tri(c, b - u - 1, A0, x + w, b - u, A0, x + w, b, A30);
    GUIDraw.SetBlend(OldBlend);
}

void DrawScrollThumb(int32_t X, int32_t Y, int32_t W, int32_t H, bool Flag) {
    const TRectF R{float(X), float(Y), float(X + W), float(Y + H)};
    if (Flag) {
        // With Flag the shading is turned over, from dark at the top, which reads as pressed in;
        // otherwise the light end is at the top.
        DrawGradientQuad4(GUIGraphicsState().SkinFace[4], GUIGraphicsState().SkinFace[0], R.l, R.t, R.r, R.b);
        DrawGradientOutline(GUIGraphicsState().SkinFace[6], GUIGraphicsState().SkinFace[4], R.l + 1, R.t + 1, R.r - 1, R.b - 1);
    } else {
        DrawThumbBands(GUIGraphicsState().SkinFace[1], GUIGraphicsState().SkinFace[5], R);
        DrawThumbBandsOutline(GUIGraphicsState().SkinFace[4], GUIGraphicsState().SkinFace[6], {R.l + 1, R.t + 1, R.r - 1, R.b - 1});
    }
    // Drawn last, on the outermost pixels, over the fill that reaches them.
    FlatOutline(R.l, R.t, R.r, R.b, GUIGraphicsState().SkinFace[0]);
}

namespace {
// The chevron's colour and the blend it draws with.
TA4b ChevronColour(int32_t Mode, int32_t Step, uint16_t& Blend) {
    // Set before the early returns, so the caller gets a blend in each mode; it depends on Mode
    // alone, and asking for both steps yields the same one.
    Blend = GUIBlendNormal;
    if (Mode < 0) return GUIGraphicsState().SkinText[1 + Step];
    if (Mode == 0) return GUIGraphicsState().SkinText[4 + Step];
    Blend = GUIBlendAdd;
    return GUIGraphicsState().SkinAccent[std::min(8 + Step, 11)];
}

void Chevron(float X, float Y, int32_t S, int32_t Mode, bool Up) {
    // The height is half the width, rounded up for odd sizes: 9 gives 5, 8 gives 4.
    const float H = float((S + 1) / 2), C = X + S / 2.0f, Sf = float(S);
    const uint16_t Old = GUIDraw.GetBlend();
    uint16_t Blend;
    const TA4b Stroke = ChevronColour(Mode, 1, Blend);
    TA4b Halo = ChevronColour(Mode, 0, Blend);
    // Two thirds of the alpha, divided first so that the result is a multiple of 2: 125 gives 82.
    Halo[3] = uint8_t((Halo[3] / 3) * 2);
    GUIDraw.SetBlend(Blend);
    if (Up) {
        GUIDraw.Line(X, Y + H, C - 0.5f, Y + 1, Stroke, Stroke);
        GUIDraw.Line(X + Sf, Y + H, C, Y, Stroke, Stroke);
        // The halo lines run beside the strokes, shifted a pixel up and down, to soften their
        // steps. They reach a pixel beyond the chevron's own box at both top and bottom.
        GUIDraw.Line(X, Y + H + 1, C + 0.5f, Y + 1, Halo, Halo);
        GUIDraw.Line(X + Sf, Y + H + 1, C + 0.5f, Y + 2, Halo, Halo);
        GUIDraw.Line(X, Y + H - 1, C + 0.5f, Y - 1, Halo, Halo);
        GUIDraw.Line(X + Sf, Y + H - 1, C + 0.5f, Y, Halo, Halo);
    } else {
        GUIDraw.Line(X, Y, C, Y + H, Stroke, Stroke);
        GUIDraw.Line(X + Sf, Y, C - 0.5f, Y + H + 0.5f, Stroke, Stroke);
        GUIDraw.Line(X, Y + 1, C, Y + H + 1, Halo, Halo);
        GUIDraw.Line(X + Sf, Y + 1, C - 0.5f, Y + H + 0.5f, Halo, Halo);
        GUIDraw.Line(X, Y - 1, C, Y + H - 1, Halo, Halo);
        GUIDraw.Line(X + Sf, Y - 1, C - 0.5f, Y + H - 0.5f, Halo, Halo);
    }
    GUIDraw.SetBlend(Old);
}
}  // namespace

void DrawUpChevron(float X, float Y, int32_t S, int32_t Mode) { Chevron(X, Y, S, Mode, true); }
void DrawDownChevron(float X, float Y, int32_t S, int32_t Mode) { Chevron(X, Y, S, Mode, false); }

// The tints go from top to bottom in the order 0, 2, 3, 1, because entries 2 and 3 are the mixes
// between the two ends.
void DrawTintPanel(float L, float T, float R, float Bt) { SplitQuad(L, T, R, Bt, GUIGraphicsState().SkinTint[0], GUIGraphicsState().SkinTint[2], GUIGraphicsState().SkinTint[3], GUIGraphicsState().SkinTint[1]); }

void DrawGlowText(float X, float Y, const std::string& Text) {
    SetGUIColour(GUIGraphicsState().SkinText[7]);
    DrawTextLine(Text, X, Y);
    const uint16_t Old = GUIDraw.GetBlend();
    GUIDraw.SetBlend(GUIBlendAdd);
    // Four copies shifted by one pixel are added over the text. Where they overlap their light
    // sums, so the strokes glow most and the rim fades outwards.
    SetGUIColour(GUIGraphicsState().SkinAccent[0]);
    DrawTextLine(Text, X - 1, Y);
    DrawTextLine(Text, X + 1, Y);
    DrawTextLine(Text, X, Y - 1);
    DrawTextLine(Text, X, Y + 1);
    GUIDraw.SetBlend(GUIBlendNormal);
    (void)Old;
}
