// The bars over the world and in the game's tables (see the header).
#include "game/ui/world/QV_OverlayBars.h"

#include <algorithm>
#include <cmath>

#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "gui/forms/LM_GUI_Controls.h"

namespace {

// A part from L to R clipped to the bar [X0, X1]; nothing when no width is left.
void PutBarPart(std::vector<TBarPart>& Out, float L, float R, float X0, float X1, const TBarColours& C) {
    L = std::clamp(L, X0, X1);
    R = std::clamp(R, X0, X1);
    if (R > L) Out.push_back({L, R, C});
}

// Filled to the share Value, the column of the pixel the filled part ends in blended by how much of
// it is filled, then Rest up to RestEnd, then After to the bar's end.
std::vector<TBarPart> BlendedBarParts(float X, float Length, float Value, const TBarColours& Filled,
                                      const TBarColours& Rest, float RestEnd, const TBarColours& After) {
    std::vector<TBarPart> Out;
    const float End = X + Length;
    const float Xc = X + Length * std::max(Value, 0.0f);
    const float I = std::floor(Xc), F = 1 - (Xc - I);
    PutBarPart(Out, X, I, X, End, Filled);
    if (I < End) {
        PutBarPart(Out, I, I + 1, X, End, BlendBarColours(Filled, Rest, F));
        PutBarPart(Out, I + 1, RestEnd, X, End, Rest);
        PutBarPart(Out, std::max(RestEnd, I + 1), End, X, End, After);
    }
    return Out;
}

// The parts at rows Y + 2 to Y + Height, each as its two gradient bands; the opacity squared
// meanwhile; then the shadow frame over the whole bar.
void DrawBarParts(const std::vector<TBarPart>& Parts, int32_t X, int32_t Y, int32_t Length, int32_t Height) {
    float& Opacity = GUIGraphicsState().GUIOpacity;
    const float Was = Opacity;
    Opacity = Was * Was;
    // The bars are flat colour: no skin texture under them.
    GUIDraw.SetFillTexture(0, 0, 1, 1);
    const float T = float(Y + 2), B = float(Y + Height);
    for (const TBarPart& P : Parts)
        if (B > T) DrawGradientQuad3(P.Colours.Top, P.Colours.MidTop, P.Colours.MidBottom, P.L, T, P.R, B, P.Colours.Bottom);
    Opacity = Was;
    DrawSoftShadowFrame(X, Y + 1, Length, Height, GUIMetrics().GUIUnit, 240);
}

int32_t BarHeightOr(int32_t Height) { return Height == 0 ? DefaultBarHeight() : Height; }

int32_t StaminaBarControlProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    switch (Msg) {
        case CM_DrawBack: DrawControlFrame(*C); return 0;
        case CM_DrawFront: DrawStaminaBar(C->px + 2, C->py + 1, C->wdt - 4, 0, C->value.F(), C->iDat0.F()); return 0;
        default: return 0;
    }
}

}  // namespace

TBarColours BlendBarColours(const TBarColours& A, const TBarColours& B, float T) {
    TBarColours R;
    LerpCol4b(R.Top, PackCol4b(A.Top), PackCol4b(B.Top), T);
    LerpCol4b(R.MidTop, PackCol4b(A.MidTop), PackCol4b(B.MidTop), T);
    LerpCol4b(R.MidBottom, PackCol4b(A.MidBottom), PackCol4b(B.MidBottom), T);
    LerpCol4b(R.Bottom, PackCol4b(A.Bottom), PackCol4b(B.Bottom), T);
    return R;
}

std::vector<TBarPart> StaminaBarParts(float X, float Length, float Current, float Maximum) {
    return BlendedBarParts(X, Length, Current, StaminaFilled, StaminaUpToMax, X + Length * Maximum, StaminaLost);
}

std::vector<TBarPart> FocusBarParts(float X, float Length, float Focus, float MaxFocus) {
    std::vector<TBarPart> Out;
    const float End = X + Length, Xa = X + Length * std::max(Focus, 0.0f), Xb = X + Length * MaxFocus;
    PutBarPart(Out, X, Xa, X, End, FocusFilled);
    PutBarPart(Out, Xa, Xb, X, End, FocusUpToMax);
    PutBarPart(Out, std::max(Xa, Xb), End, X, End, FocusBeyondMax);
    return Out;
}

std::vector<TBarPart> ShieldBarParts(float X, float Length, float Value) {
    return BlendedBarParts(X, Length, Value, ShieldFilled, ShieldEmpty, X + Length, ShieldEmpty);
}

int32_t DefaultBarHeight() { return 4 * GUIMetrics().GUIUnit - 4; }

void DrawStaminaBar(int32_t X, int32_t Y, int32_t Length, int32_t Height, float Current, float Maximum) {
    const int32_t H = BarHeightOr(Height);
    DrawBarParts(StaminaBarParts(float(X), float(Length), Current, Maximum), X, Y, Length, H);
}

void DrawFocusBar(int32_t X, int32_t Y, int32_t Length, float Focus, float MaxFocus) {
    const int32_t H = DefaultBarHeight();
    DrawBarParts(FocusBarParts(float(X), float(Length), Focus, MaxFocus), X, Y, Length, H);
}

void DrawShieldBar(int32_t X, int32_t Y, int32_t Length, int32_t Height, float Value) {
    const int32_t H = BarHeightOr(Height);
    DrawBarParts(ShieldBarParts(float(X), float(Length), Value), X, Y, Length, H);
}

void DrawBarFrame(int32_t X, int32_t Y, int32_t Length) {
    const int32_t U = GUIMetrics().GUIUnit;
    const float L = float(X), T = float(Y), R = float(X + Length), B = float(Y + 4 * U - 2);
    ApplySkinTexGen();
    const float Out = float(U - 2), Ring = float(std::max(U - 4, 0));
    DrawEtchedFrame(false, {L - Out, T - Out, R + Out, B + Out});
    // The ring between the two outlines in the skin's frame colour.
    if (Ring > 0) {
        const TA4b C = GUIGraphicsState().SkinFrame[3];
        GUIDraw.QuadV(L - Ring, T - Ring, R + Ring, T, C, C);
        GUIDraw.QuadV(L - Ring, B, R + Ring, B + Ring, C, C);
        GUIDraw.QuadV(L - Ring, T, L, B, C, C);
        GUIDraw.QuadV(R, T, R + Ring, B, C, C);
    }
    DrawEtchedFrame(true, {L, T, R, B});
}

void DrawShieldBarFrame(int32_t X, int32_t Y, int32_t Length, int32_t Height) {
    ApplySkinTexGen();
    DrawEtchedFrame(true, {float(X), float(Y - 1), float(X + Length), float(Y + Height + 3)});
}

void RegisterStaminaBarClass() {
    if (!FindControlClass(CC_StaminaBar)) RegisterControlClass({CC_StaminaBar, StaminaBarControlProc, nullptr, 0, 0, 0, 0});
}
