// The frames and captions of control records, drawn with the skin's colours and the current font.
#include "gui/forms/LM_GUI_Controls.h"

#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "gui/drawing/LM_Text.h"

#include <cmath>

namespace {

// Draws control frames and places and colours captions from a record's pixel rectangle, Style and
// State. The general caption functions get their origin from ControlCaptionPos, which measures
// with the current font, so the caller must select the font before calling them. Button captions
// take their own path: the text is cut to fit, centred, and drawn in a way that depends on the
// disabled, hovered and pressed states.
TA4b WithAlpha(TA4b C, uint8_t A) {
    C[3] = A;
    return C;
}

}  // namespace

void DrawControlFrame(const TGUIControl& C) {
    const float L = C.px, T = C.py, R = float(C.px + C.wdt), B = float(C.py + C.hgt);
    // Within each two-bit field the lower bit wins if both are set. The outer and inner fields are
    // independent, so a control can have both frames, the inner one a pixel further in.
    if (C.Style & 0x10)
        DrawEtchedRect(GUIGraphicsState().SkinFrameBk[0], GUIGraphicsState().SkinFrameBk[7], L, T, R, B);
    else if (C.Style & 0x20)
        DrawEtchedRect(GUIGraphicsState().SkinFrameBk[6], GUIGraphicsState().SkinFrameBk[0], L, T, R, B);
    if (C.Style & 0x40)
        DrawEtchedRect(GUIGraphicsState().SkinFrameBk[0], GUIGraphicsState().SkinFrameBk[7], L + 1, T + 1, R - 1, B - 1);
    else if (C.Style & 0x80)
        DrawEtchedRect(GUIGraphicsState().SkinFrameBk[6], GUIGraphicsState().SkinFrameBk[0], L + 1, T + 1, R - 1, B - 1);
}

void ControlCaptionPos(const TGUIControl& C, float& X, float& Y) {
    // With no font at all, fixed heights keep the position defined.
    const LMFont* F = TextState().CurrentFont ? TextState().CurrentFont : GUIMetrics().NormalFont;
    const int32_t Cap = F ? F->CapHgt : 10, YSize = F ? F->y_size : 12, U = GUIMetrics().GUIUnit;
    // The text is measured only for placements from the list below that may need its width; the
    // default, inside on the left, skips it.
    const int32_t W = (C.Style & 0x7000) == 0x1000 || (C.Style & 0x7000) >= 0x3000 ? TextWidth(C.FCaption) : 0;
    switch (C.Style & 0x7000) {
        case 0x1000: X = float(C.px - W - U); break;                   // outside on the left
        case 0x3000: X = float(C.px + (C.wdt - W - 1) / 2); break;     // centred
        case 0x4000: X = float(C.px + C.wdt - W - U); break;           // inside on the right
        case 0x5000: X = float(C.px + C.wdt + U); break;               // outside on the right
        default: X = float(C.px + C.brd + (U + 1) / 2); break;         // inside on the left
    }
    switch (C.Style & 0x700) {
        case 0x100: Y = float(C.py - U / 2); break;                    // above
        // Y is the base line, so the capital height is added before halving: height 20 and
        // capitals of 10 put it 16 below the top.
        case 0x300: Y = float(C.py + (C.hgt + Cap + 2) / 2); break;    // centred
        case 0x400: Y = float(C.py + C.hgt + YSize - 1); break;        // below
        case 0x500: Y = float(C.py + C.hgt); break;                    // on the bottom edge
        default: Y = float(C.py + (U + 1) / 2); break;                 // on the top edge
    }
}

void DrawControlCaptionCol(const TGUIControl& C, const TA4b& Colour, float XOfs) {
    float X, Y;
    ControlCaptionPos(C, X, Y);
    // Disabled overrides the colour passed in, so callers need not check the state.
    SetGUIColour((C.State & CST_Disabled) ? GUIGraphicsState().SkinText[3] : Colour);
    DrawTextLine(C.FCaption, X + XOfs, Y);
}

void DrawControlCaption(const TGUIControl& C, float XOfs) { DrawControlCaptionCol(C, GUIGraphicsState().SkinText[6], XOfs); }

void DrawControlCaptionClipped(const TGUIControl& C, float XOfs) {
    float X, Y;
    ControlCaptionPos(C, X, Y);
    SetGUIColour((C.State & CST_Disabled) ? GUIGraphicsState().SkinText[3] : GUIGraphicsState().SkinText[6]);
    // The limit is the inner width less 4 pixels: width 100 with border 2 leaves 92. XOfs does not
    // reduce it.
    DrawTextClipped(C.FCaption, X + XOfs, Y, float(C.wdt - 2 * C.brd - 4));
}

void DrawButtonCaption(const TGUIControl& C) {
    std::string Text;
    // Cut first, so that the centring below measures the text actually drawn.
    TruncateText(C.FCaption, C.wdt - GUIMetrics().GUIUnit, Text);
    const float W = float(TextWidth(Text));
    const LMFont* F = TextState().CurrentFont ? TextState().CurrentFont : GUIMetrics().NormalFont;
    // Rounded down to a whole pixel: width 100 and text 41 give 29.5, drawn at 29.
    const float X = float(C.px) + std::floor((C.wdt - W) / 2);
    const float Y = float(C.py + (C.hgt + (F ? F->CapHgt : 10)) / 2);
    const bool Pressed = (C.State & 0x40) != 0;
    // Two passes make the etched look: the face colour first, then the text one pixel up and left
    // over it. The second pass borrows the first colour's alpha.
    if (C.State & CST_Disabled) {
        SetGUIColour(GUIGraphicsState().SkinFace[5]);
        DrawTextLine(Text, X, Y);
        SetGUIColour(WithAlpha(GUIGraphicsState().SkinText[3], GUIGraphicsState().SkinFace[5][3]));
        DrawTextLine(Text, X - 1, Y - 1);
    } else if (((C.State & CST_HoverPart) >> 16) == 1) {
        // The pointer is on the button (hovered part 1): the caption glows.
        DrawGlowText(X, Y + (Pressed ? 1 : 0), Text);
    } else if (Pressed) {
        // The underlay goes first so the caption covers it; the caption itself moves one pixel
        // right to look pushed in.
        SetGUIColour(GUIGraphicsState().SkinFace[1]);
        DrawTextLine(Text, X, Y - 1);
        SetGUIColour(GUIGraphicsState().SkinText[6]);
        DrawTextLine(Text, X + 1, Y);
    } else {
        SetGUIColour(GUIGraphicsState().SkinText[6]);
        DrawTextLine(Text, X, Y);
    }
}
