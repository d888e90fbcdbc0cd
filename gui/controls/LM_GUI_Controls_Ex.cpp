// The extended control classes and their registration.
#include "gui/controls/LM_GUI_Controls_Ex.h"

#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Graphics_Render.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "gui/controls/LM_GUI_Text_Edit.h"
#include "gui/drawing/LM_Text.h"
#include "core/names/LM_NumberText.h"
#include "core/window/LM_OS_Functions.h"
#include "platform/LP_Window.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Draws and drives the text fields, the percentage bar, the swatches and the other controls that
// RegisterExtendedControls adds to the class table. Each class is a message procedure that
// switches on Msg and keeps its state in the record's value, iDat cells and State bits; a press on
// a spin arrow also uses the shared SpinPress. The text classes read the caret from iDat4, let the
// text engine change it and store it back, with the field's own font current meanwhile. Changes
// are reported through OnChange, or for a dropped colour through the procedure in iDat0.
bool Disabled(const TGUIControl* C) { return (C->State & CST_Disabled) != 0; }
bool Editable(const TGUIControl* C) { return (C->Style & ES_EditableAll) == ES_EditableAll; }
// The part number sits 16 bits up, the same place the hit tests below return it in, so 0x40000 is
// part 4.
int32_t HoverPart(const TGUIControl* C) { return int32_t((C->State & CST_HoverPart) >> 16); }
// True when the left button is down and no other one is, so a chord of buttons starts nothing.
bool LeftAlone(int32_t WParam) { return (WParam & CA_Buttons) == CA_Left; }

void SelectControlFont(const TGUIControl* C) {
    // The style holds a font number starting at 1: 2 selects GUIFonts[1], and 0 means the normal
    // font.
    const uint32_t S = (C->Style & CS_FontSel) >> 20;
    SelectFont(S > 0 ? &GUIFonts[S - 1] : GUIMetrics().NormalFont);
}

// The text engine measures in the current font, which outside drawing is whichever font was
// drawn with last; a field measures in its own while it handles the cursor and keys.
class TFieldFont {
public:
    explicit TFieldFont(const TGUIControl* C) : Saved(TextState().CurrentFont) { SelectControlFont(C); }
    ~TFieldFont() { TextState().CurrentFont = Saved; }
    TFieldFont(const TFieldFont&) = delete;
    TFieldFont& operator=(const TFieldFont&) = delete;

private:
    // The font to put back. Nested uses, such as ApplyNumericText called from NumericFieldProc,
    // unwind in reverse order, so the outermost one restores the font that was current before the
    // message.
    LMFont* Saved;
};

// Calls OnChange with the Cause bits raised in State just for the length of the call, so that the
// handler can tell what set it off. Without a handler State is not touched at all.
void Changed(PGUIControl C, uint32_t Cause = 0) {
    if (!C->OnChange) return;
    C->State |= Cause;
    C->OnChange(C);
    C->State &= ~Cause;
}

void CaretAfterKey(PGUIControl C) {
    if (C->Parent) C->Parent->ResetCaret();
}

// The fields' frame: one pixel shorter at top and bottom, with a tinted panel inside.
void DrawFieldFrame(const TGUIControl* C, int32_t W) {
    // The frame is drawn from an altered copy, because the record's own rectangle also serves hit
    // testing and text placement.
    TGUIControl Frame = *C;
    Frame.wdt = int16_t(W);
    Frame.py = int16_t(C->py + 1);
    Frame.hgt = int16_t(C->hgt - 2);
    DrawControlFrame(Frame);
    DrawTintPanel(float(C->px + 1), float(C->py + 2), float(C->px + W - 1), float(C->py + C->hgt - 2));
}

// The caret placed at the cursor; Extend keeps the anchor (a drag).
int32_t PlaceCaret(PGUIControl C, int32_t X, bool Extend) {
    TTextInfo Info = GetTextInfo(C);
    const int32_t W = FieldWidthOf(C);
    // CaretFromX measures characters, so the caller must have the field's font current. The window
    // is scrolled before the state is stored, which keeps the caret visible during a drag past
    // either edge.
    Info.Sel[1] = uint8_t(CaretFromX(C, X, W));
    if (!Extend) Info.Sel[0] = Info.Sel[1];
    ScrollFieldToCaret(Info, C->FCaption, W);
    SetTextInfo(C, Info);
    return GR_Redraw;
}

void SelectAll(PGUIControl C) {
    TTextInfo Info = GetTextInfo(C);
    Info.Sel[0] = 0;
    // Positions are single bytes: without the limit a text of 256 characters would put the caret
    // at 0.
    Info.Sel[1] = uint8_t(std::min<size_t>(C->FCaption.size(), FieldTextLimit));
    ScrollFieldToCaret(Info, C->FCaption, FieldWidthOf(C));
    SetTextInfo(C, Info);
}

// Caret, anchor and window at the end of a new caption.
void CaretToEnd(PGUIControl C) {
    // The cut comes first, as the positions below are bytes and could not name a later character.
    if (C->FCaption.size() > size_t(FieldTextLimit)) C->FCaption.resize(FieldTextLimit);
    // Starting from a fresh record drops the old window, whose scroll offset belonged to the
    // previous caption; scrolling then works out the new one.
    TTextInfo Info;
    Info.Sel[0] = Info.Sel[1] = Info.Vis = uint8_t(C->FCaption.size());
    ScrollFieldToCaret(Info, C->FCaption, FieldWidthOf(C));
    SetTextInfo(C, Info);
}

// The shared part of the text classes; -1 when the message is not one of them.
int32_t SharedFieldMsg(PGUIControl C, int32_t Msg, int32_t WParam) {
    // The -1 has to differ from 0, which is a valid answer to a message. Callers turn it back into
    // 0 before returning to the form, since as result bits it would set all of them.
    switch (Msg) {
        case CM_CursorMove: return PlaceCaret(C, PackedX(WParam), true);
        case CM_Focus:
            // Selects the whole text only while the control has the focus and WParam is 0; other
            // focus messages count as not answered here.
            if (WParam == 0 && (C->State & CST_Focused)) {
                SelectAll(C);
                return GR_Redraw;
            }
            return -1;
        case CM_CaptionChanged: CaretToEnd(C); return GR_Redraw;
        default: return -1;
    }
}

int32_t DropWidth() { return 4 * GUIMetrics().GUIUnit + 1; }
int32_t SpinWidth() { return std::max(1, 3 * GUIMetrics().GUIUnit); }

// -- Numeric field --

float NumMin(const TGUIControl* C) { return C->iDat0.F(); }
float NumMax(const TGUIControl* C) { return C->iDat1.F(); }
float NumStep(const TGUIControl* C) { return C->iDat2.F(); }

// Rebuilds the text from value with iDat3 as the number of decimals. With 0 decimals or fewer the
// text is cut at the dot, so no fraction is left to show. The caret goes to the end because the
// old positions may lie beyond the new text.
void WriteNumericCaption(PGUIControl C) {
    C->FCaption = FloatToAnsi(C->value.F(), C->iDat3.I(), (C->Style & NS_KeepZeros) != 0);
    if (C->iDat3.I() <= 0) {
        const size_t Dot = C->FCaption.find('.');
        if (Dot != std::string::npos) C->FCaption.resize(Dot);
    }
    CaretToEnd(C);
}

// Common path for arrows, keys, drags and CM_SetValue. The value is limited to the range, and a
// difference of at most 1e-8 counts as no change: the caption stays and OnChange is not called.
// NaN is turned away first, because clamp would let it through.
int32_t SetNumericValue(PGUIControl C, float V, bool Quiet) {
    if (std::isnan(V)) return 0;
    V = std::clamp(V, NumMin(C), NumMax(C));
    if (std::fabs(V - C->value.F()) <= 1e-8f) return 0;
    C->value.SetF(V);
    WriteNumericCaption(C);
    // The caption now matches the value, so text typed earlier must not be parsed again when the
    // focus leaves.
    C->State &= ~(NST_Typed | NST_Rewrite);
    if (!Quiet) Changed(C);
    return GR_Redraw;
}

// Steps from the stored value, not from text still being typed. GR_Handled is added so that a step
// at the end of the range, which changes nothing, still counts as taken.
int32_t StepNumeric(PGUIControl C, int32_t Dir) {
    return SetNumericValue(C, C->value.F() + float(Dir) * NumStep(C), false) | GR_Handled;
}

// Characters a numeric field takes; the caret may step over a "." instead.
int32_t NumericFieldKey(PGUIControl C, int32_t Key, int32_t Flags) {
    const bool IsChar = (Flags & KeyDownCharFlag) != 0;
    TTextInfo Info = GetTextInfo(C);
    const int32_t W = FieldWidthOf(C);
    if (!IsChar && (Flags & MOD_Control)) {
        if (Key == 'V') {
            if (PasteFieldText(C->FCaption, Info, FieldTextLimit) == FK_Edited) C->State |= NST_Typed;
        } else if (Key == 'C') {
            CopyFieldText(C->FCaption, Info);
        } else {
            // Other Ctrl keys are left to the form.
            return 0;
        }
        ScrollFieldToCaret(Info, C->FCaption, W);
        SetTextInfo(C, Info);
        return GR_Redraw;
    }
    if (!IsChar && (Flags & MOD_Alt)) return 0;
    if (IsChar) {
        const bool Digit = Key >= '0' && Key <= '9';
        if (Key == '-') {
            // A minus is taken only when the insertion starts at 0. In "12" it is refused with the
            // caret after the 1, but accepted with the whole text selected, as it then replaces
            // it.
            if (Info.Sel[0] != 0 && Info.Sel[1] != 0) return GR_Handled;
        } else if (Key == '.') {
            // In "12.5" with the caret at 2, typing a dot moves the caret to 3 instead of adding a
            // second dot. A dot typed anywhere else goes on to the editor below.
            if (Info.Sel[1] < C->FCaption.size() && C->FCaption[Info.Sel[1]] == '.') {
                ++Info.Sel[1];
                Info.Sel[0] = Info.Sel[1];
                ScrollFieldToCaret(Info, C->FCaption, W);
                SetTextInfo(C, Info);
                return GR_Redraw;
            }
        } else if (!Digit) {
            return GR_Handled;   // refused, but the key stops here
        }
    } else if (Key == VK_UP || Key == VK_DOWN) {
        // The local Info is not stored here: if the value changes, the new caption sets its own
        // caret, and writing Info back would undo that.
        return StepNumeric(C, Key == VK_UP ? 1 : -1);
    } else if (Key == VK_RETURN) {
        // While typing, the value may have been limited with the text left alone. With a maximum
        // of 100 and "500" typed, value is already 100; writing "100" first makes the parse below
        // read the limited number.
        if (C->State & NST_Rewrite) WriteNumericCaption(C);
        ApplyNumericText(C, true);
        SelectAll(C);
        return GR_Redraw;
    }
    const int32_t R = EditFieldKey(C->FCaption, Info, Key, Flags, W, FieldTextLimit);
    // Stored before the value is applied, because OnChange may set the field again and place the
    // caret itself.
    SetTextInfo(C, Info);
    if (R == FK_Ignored) return 0;
    if (R == FK_Edited) {
        C->State |= NST_Typed;
        // Passes false so that the text is not rewritten under the user's hands; a number out of
        // range is put right on Enter or when the focus leaves.
        if (C->Style & NS_ApplyWhileTyping) ApplyNumericText(C, false);
    }
    return GR_Redraw;
}

// A press on a spin arrow that the cursor drags up or down. There is one cursor, so there is at
// most one such press at a time.
struct TSpinPress {
    int32_t PressY = 0;       // client y of the press
    int32_t StartY = 0;       // client y where dragging began
    float StartValue = 0;     // the value when dragging began
};
// Filled in when an arrow is pressed and again when dragging begins; it means something only while
// a press or held bit is set in the control's State.
TSpinPress SpinPress;

// Both arrows held at once stands for dragging. A plain press cannot produce it, since it sets one
// bit and the cursor can be over one arrow at a time.
bool InDragMode(const TGUIControl* C) { return (C->State & (NST_UpHeld | NST_DownHeld)) == (NST_UpHeld | NST_DownHeld); }

// Pixels of cursor travel per step while dragging: about 96 pixels at unit 1 for the whole range,
// kept between half a unit and eight units. A range of no steps (maximum at the minimum, or no
// step) takes the largest distance rather than dividing by nothing.
int32_t PixelsPerStep(const TGUIControl* C) {
    const int32_t Lo = std::max(1, GUIMetrics().GUIUnit / 2), Hi = std::max(Lo, 8 * GUIMetrics().GUIUnit);
    const float Steps = NumStep(C) > 0 ? (NumMax(C) - NumMin(C)) / NumStep(C) : 0.0f;
    if (!(Steps > 0) || !std::isfinite(Steps)) return Hi;
    // At unit 4 a range of 0 to 100 in steps of 1 gives 384 / 100 = 3.84, so 4 pixels per step.
    // With steps of 0.01 the result rounds to 0 and is raised to the lower limit of 2.
    const double H = std::round(double(GUIMetrics().GUIUnit) * 96.0 / double(Steps));
    return int32_t(std::clamp(H, double(Lo), double(Hi)));
}

// Drag mode begins: both arrows look held and hovered, the up-down cursor shows, and the cursor
// is held in the band where the value runs from the maximum (top) to the minimum (bottom).
void BeginSpinDrag(PGUIControl C, int32_t Y) {
    SpinPress.StartY = Y;
    SpinPress.StartValue = C->value.F();
    // 0x60000 is hover parts 2 and 4 together, the two arrows as the hit test numbers them.
    C->State |= NST_UpHeld | NST_DownHeld | 0x60000;
    GUICursor.SetGraphicn(CUR_SizeNS);
    const int32_t H = PixelsPerStep(C);
    const double Step = NumStep(C) > 0 ? NumStep(C) : 1.0;
    // Converts a distance in value to pixels at the same rate as the drag. At 4 pixels per step of
    // 1, a value of 30 in 0 to 100 gets 280 pixels above the press and 120 below. The limit of
    // 32000 keeps a huge range from overflowing the integer.
    const auto Band = [&](float Span) {
        return int32_t(std::clamp(std::round(double(Span) / Step * H), 0.0, 32000.0));
    };
    int32_t L = C->px + C->wdt - SpinWidth(), T = Y - Band(NumMax(C) - SpinPress.StartValue);
    int32_t R = C->px + C->wdt - 1, B = Y + Band(SpinPress.StartValue - NumMin(C));
    // Without a form there is no way to convert to view coordinates, so the cursor stays
    // unconfined; the value is limited by SetNumericValue in either case.
    if (!C->Parent) return;
    C->Parent->ClientToView(L, T);
    C->Parent->ClientToView(R, B);
    const TRect Clip{L, T, R, B};
    GUICursor.SetClipRect(&Clip);
}

// A captured move after a press on a spin arrow.
int32_t SpinCursorMove(PGUIControl C, int32_t X, int32_t Y) {
    if (InDragMode(C)) {
        const int32_t H = PixelsPerStep(C);
        // Steps are counted from where the drag began, not from the last move, so rounding does
        // not add up and going back to StartY restores the starting value. At 4 pixels per step,
        // 10 pixels up is 2.5, rounded to 3 steps.
        const double Steps = std::round(double(SpinPress.StartY - Y) / H);
        const float V = SpinPress.StartValue + float(Steps) * NumStep(C);
        return SetNumericValue(C, V, false) | GR_Handled;
    }
    // Moves of up to one unit from the press still count as a click. The drag then starts from the
    // present Y, so the value does not jump by the distance already covered.
    if (std::abs(Y - SpinPress.PressY) > GUIMetrics().GUIUnit) {
        BeginSpinDrag(C, Y);
        return GR_Redraw;
    }
    // Near the press the held arrow follows whether the cursor is still over the arrow pressed.
    const int32_t TextRight = C->px + C->wdt - SpinWidth();
    const bool InColumn = X >= TextRight && X < C->px + C->wdt;
    const bool OnUp = InColumn && Y >= C->py && Y < C->py + C->hgt / 2;
    const bool OnDown = InColumn && Y >= C->py + C->hgt / 2 && Y < C->py + C->hgt;
    // Kept so that a redraw is asked for only when the look of an arrow changes. The press bits
    // stay set, which lets the arrow go down again when the cursor returns to it.
    const uint32_t Old = C->State;
    C->State &= ~(NST_UpHeld | NST_DownHeld);
    if ((C->State & NST_PressUp) && OnUp) C->State |= NST_UpHeld;
    if ((C->State & NST_PressDown) && OnDown) C->State |= NST_DownHeld;
    return Old != C->State ? GR_Redraw : 0;
}

// -- Drop-down field --

const std::vector<std::string>* Items(const TGUIControl* C) { return C->iDat1.P<const std::vector<std::string>>(); }
// Counts the borrowed vector as it is now, not the number stored in iDat0. No vector and an empty
// one both give 0.
int32_t ItemCount(const TGUIControl* C) { return Items(C) ? int32_t(Items(C)->size()) : 0; }

// -- Colour well --

// The dragged colour drawn at the cursor, where it was grabbed.
void DrawColourDrag(TDragData* Drag) {
    const TColourDrag* P = Drag->Data.Get<TColourDrag>();
    // Without a colour or with an empty inner area there is nothing to draw.
    if (!P || P->InnerW <= 0 || P->InnerH <= 0) return;
    TA4b Col = P->Colour;
    // Drawn opaque whatever alpha the colour carries; the copy leaves the dragged value as it was.
    Col[3] = 255;
    DrawFilledRect(GUICursor.X - P->GrabX, GUICursor.Y - P->GrabY, P->InnerW, P->InnerH, Col);
}

}   // namespace

// Pixels available to the text, after the borders and whatever the class draws at its right edge.
// A drop-down 80 wide with border 2 at unit 4 has 80 - 4 - 24 - 1 = 51. Drawing, caret placement
// and scrolling all have to use this same width, or the caret would miss the characters.
int32_t FieldWidthOf(const TGUIControl* C) {
    switch (C->CntrlClass) {
        case CC_DropDownField: return C->wdt - 2 * C->brd - 6 * GUIMetrics().GUIUnit - 1;
        case CC_NumericField: return C->wdt - 2 * C->brd - 15;
        default: return C->wdt - 2 * C->brd - 2 * GUIMetrics().GUIUnit;
    }
}

// -- Class 16: numeric field with spin arrows -----------------------------------------------------------

void InitNumericField(PGUIControl C) {
    const TFieldFont Font(C);
    if (NumStep(C) == 0) C->iDat2.SetF(1);
    if (NumMax(C) == 0) C->iDat1.SetF(100);
    if (C->value.F() < NumMin(C)) C->value.SetF(NumMin(C));
    WriteNumericCaption(C);
}

// Takes the value from the typed text, limited to the range. With Rewrite the caption is corrected
// to match; without it the text stays and NST_Rewrite notes that the two differ. For "500" with a
// maximum of 100, value becomes 100 and the text reads "100" or still "500" accordingly. OnChange
// is called only when the value moves.
int32_t ApplyNumericText(PGUIControl C, bool Rewrite) {
    const TFieldFont Font(C);
    C->State &= ~NST_Typed;
    const float Typed = AnsiToFloat(C->FCaption);
    const float V = std::clamp(Typed, NumMin(C), NumMax(C));
    if (!Rewrite && V != Typed) C->State |= NST_Rewrite;
    if (std::fabs(V - C->value.F()) <= 1e-8f) {
        // The value may be at the limit already, so nothing changes, yet the text still has to be
        // corrected.
        if (Rewrite && V != Typed) WriteNumericCaption(C);
        return 0;
    }
    C->value.SetF(V);
    if (Rewrite) WriteNumericCaption(C);
    Changed(C);
    return GR_Redraw;
}

// The right-hand column, SpinWidth wide, belongs to the arrows and the rest to the text. The press
// bits remember which part was pressed until the release and decide what later moves do; the held
// bits say which arrow looks down and repeats.
int32_t NumericFieldProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam) {
    const TFieldFont Font(C);
    const int32_t S = SpinWidth(), TextRight = C->px + C->wdt - S;
    switch (Msg) {
        case CM_DrawBack: {
            DrawEtchedRect(GUIGraphicsState().SkinFrameBk[0], GUIGraphicsState().SkinFrameBk[4], float(C->px), float(C->py), float(TextRight),
                           float(C->py + C->hgt));
            DrawTintPanel(float(C->px + 1), float(C->py + 1), float(TextRight - 1), float(C->py + C->hgt - 1));
            // The halves meet in the middle and reach E pixels past the field. With height 20 and
            // unit 4, E is 1 and H is 11: the upper arrow runs from py - 1 to py + 10 and the
            // lower from py + 10 to py + 21.
            const int32_t E = GUIMetrics().GUIUnit > 4 ? 2 : 1, H = C->hgt / 2 + E;
            BevelProc(TextRight, C->py - E, S, H, (C->State & NST_UpHeld) != 0, Disabled(C));
            BevelProc(TextRight, C->py + C->hgt / 2, S, H, (C->State & NST_DownHeld) != 0, Disabled(C));
            const int32_t Sz = std::max(1, (GUIMetrics().GUIUnit - 1) * 2);
            SetGUIColour(Disabled(C) ? GUIGraphicsState().SkinText[3] : HoverPart(C) == 2 ? GUIGraphicsState().SkinText[7] : GUIGraphicsState().SkinText[6]);
            DrawUpChevron(float(TextRight + (S - Sz) / 2), float(C->py + C->hgt / 4), Sz, 0);
            SetGUIColour(Disabled(C) ? GUIGraphicsState().SkinText[3] : HoverPart(C) == 4 ? GUIGraphicsState().SkinText[7] : GUIGraphicsState().SkinText[6]);
            DrawDownChevron(float(TextRight + (S - Sz) / 2), float(C->py + (3 * C->hgt) / 4), Sz, 0);
            return 0;
        }
        case CM_DrawFront:
            SelectControlFont(C);
            DrawFieldText(C, FieldWidthOf(C));
            return 0;
        case CM_HitTest: {
            const int32_t X = PackedX(WParam), Y = PackedY(WParam);
            // Part 2 is the upper arrow and part 4 the lower, the numbers the drawing above tests
            // to pick the hover colour.
            if (X >= TextRight) return (Y < C->py + C->hgt / 2 ? 2 : 4) << 16;
            return Editable(C) ? 0x8010000 : 0x10000;
        }
        case CM_HoverPart: return GR_Redraw;
        case CM_CursorAction: {
            if (Disabled(C) || !LeftAlone(WParam)) return 0;
            const int32_t X = PackedX(LParam), Y = PackedY(LParam);
            if (X < TextRight) {
                if (WParam & CA_DoubleClick) {
                    SelectAll(C);
                    return GR_Redraw;
                }
                C->State |= NST_PressText;
                return PlaceCaret(C, X, false) | GR_Capture | GR_TakeFocus;
            }
            const bool Up = Y < C->py + C->hgt / 2;
            // Old spin bits go first, so that a press starts with exactly one arrow held.
            C->State = (C->State & ~NST_Spin) | (Up ? NST_UpHeld | NST_PressUp : NST_DownHeld | NST_PressDown);
            SpinPress.PressY = Y;
            StepNumeric(C, Up ? 1 : -1);
            // 0x1F is GR_Redraw, GR_Capture, GR_AutoRepeat and GR_TakeFocus together. The step has
            // been made already; capture brings the moves that may become a drag.
            return 0x1F;
        }
        case CM_AutoRepeat:
            // Dragging sets both held bits, so without this test the repeat would keep stepping
            // down against the drag.
            if (InDragMode(C)) return 0;
            if (C->State & NST_DownHeld) return StepNumeric(C, -1);
            if (C->State & NST_UpHeld) return StepNumeric(C, 1);
            return 0;
        case CM_CursorMove:
            if (C->State & NST_PressText) return PlaceCaret(C, PackedX(WParam), true);
            if (C->State & (NST_PressUp | NST_PressDown)) return SpinCursorMove(C, PackedX(WParam), PackedY(WParam));
            return 0;
        case CM_CursorRelease:
            // The cursor goes free once a drag ends; the capture's end frees it too, but a
            // release that keeps the capture must not leave it held in the band.
            if (InDragMode(C)) {
                GUICursor.SetClipRect(nullptr);
                C->State &= ~0x60000u;
            }
            C->State &= ~NST_Spin;
            return GR_Redraw;
        case CM_KeyDown: {
            const int32_t R = NumericFieldKey(C, WParam, LParam);
            CaretAfterKey(C);
            return R;
        }
        case CM_Focus:
            if (WParam == 0 && (C->State & CST_Focused)) {
                SelectAll(C);
                return GR_Redraw;
            }
            if (!(C->State & CST_Focused)) {
                // Leaving the field applies text that has not been taken over yet, just as Enter
                // does. Otherwise it is enough to correct a caption that was left out of range
                // during typing.
                if (C->State & NST_Typed) return ApplyNumericText(C, true) | GR_Redraw;
                if (C->State & NST_Rewrite) {
                    WriteNumericCaption(C);
                    C->State &= ~NST_Rewrite;
                    return GR_Redraw;
                }
            }
            return 0;
        case CM_SetValue: {
            // Bit 0 of LParam says that WParam carries the bits of a float; without it WParam is a
            // plain integer, so 5 means 5.0.
            const float V = (LParam & 1) ? std::bit_cast<float>(WParam) : float(WParam);
            return SetNumericValue(C, V, (LParam & SV_Quiet) != 0) | GR_Redraw;
        }
        case CM_CaptionChanged: CaretToEnd(C); return GR_Redraw;
        default: return 0;
    }
}

// -- Class 17: edit field -------------------------------------------------------------------------------

void InitEditField(PGUIControl C) {
    const TFieldFont Font(C);
    // iDat3 is the maximum length. A value outside 1 to 255 becomes 255, the most the byte-sized
    // positions can address.
    if (C->iDat3.I() <= 0 || C->iDat3.I() > FieldTextLimit) C->iDat3.SetI(FieldTextLimit);
    if (C->FCaption.size() > size_t(C->iDat3.I())) C->FCaption.resize(size_t(C->iDat3.I()));
    TTextInfo Info = GetTextInfo(C);
    ScrollFieldToCaret(Info, C->FCaption, FieldWidthOf(C));
    SetTextInfo(C, Info);
}

// Converts before cutting, so the limit counts characters and no UTF-8 sequence is split.
// Characters with no Windows-1252 code become a question mark. Quiet leaves OnChange uncalled.
void SetEditFieldText(PGUIControl C, const std::string& Utf8, bool Quiet) {
    const TFieldFont Font(C);
    std::string Text = Utf8ToCp1252(Utf8, '?');
    const int32_t Max = C->iDat3.I() > 0 ? std::min(C->iDat3.I(), FieldTextLimit) : FieldTextLimit;
    if (Text.size() > size_t(Max)) Text.resize(size_t(Max));
    SetControlCaption(C, Text);
    CaretToEnd(C);
    if (!Quiet) Changed(C);
}

int32_t EditFieldProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam) {
    const TFieldFont Font(C);
    switch (Msg) {
        case CM_DrawBack: DrawFieldFrame(C, C->wdt); return 0;
        case CM_DrawFront:
            SelectControlFont(C);
            DrawFieldText(C, FieldWidthOf(C));
            return 0;
        case CM_HitTest: return 0x8010000;
        case CM_HoverPart:
        case CM_CursorRelease: return GR_Redraw;
        case CM_CursorAction:
            if (Disabled(C) || !LeftAlone(WParam)) return 0;
            return PlaceCaret(C, PackedX(LParam), false) | GR_Capture | GR_TakeFocus;
        case CM_KeyDown: {
            // Enter is reported only if there is a handler, with CST_Cause1 telling it apart from
            // an edit. The flag test keeps a typed character with the same number from being taken
            // for the key.
            if (WParam == int32_t(VK_RETURN) && !(LParam & KeyDownCharFlag) && C->OnChange) {
                Changed(C, CST_Cause1);
                // The focus is dropped after the handler has run, so the handler still finds the
                // field focused.
                if (C->Style & ES_DropFocusOnEnter) SetGUIFocus(nullptr, 0);
                return GR_Redraw;
            }
            TTextInfo Info = GetTextInfo(C);
            int32_t R;
            if (Editable(C)) {
                R = EditFieldKey(C->FCaption, Info, WParam, LParam, FieldWidthOf(C), C->iDat3.I());
                // The caret is stored before OnChange, which may replace the text and set a new
                // caret.
                SetTextInfo(C, Info);
                if (R == FK_Edited && (C->Style & ES_ChangeEveryEdit)) Changed(C);
            } else {
                // A read-only field can still move its selection and copy, so its caret state is
                // stored as well.
                R = BrowseFieldKey(C->FCaption, Info, WParam, LParam, FieldWidthOf(C));
                SetTextInfo(C, Info);
            }
            CaretAfterKey(C);
            return R == FK_Ignored ? 0 : GR_Redraw;
        }
        default: {
            const int32_t R = SharedFieldMsg(C, Msg, WParam);
            return R < 0 ? 0 : R;
        }
    }
}

// -- Class 18: drop-down field --------------------------------------------------------------------------

void SetDropDownItems(PGUIControl C, const std::vector<std::string>* Items) {
    C->iDat1.SetP(Items);
    C->iDat0.SetI(Items ? int32_t(Items->size()) : 0);
}

void InitDropDownField(PGUIControl C) {
    const TFieldFont Font(C);
    const int32_t V = C->value.I();
    // The value counts items from 1, so 2 shows the second string. A value outside the list keeps
    // the caption the record came with.
    if (V > 0 && V <= ItemCount(C)) C->FCaption = (*Items(C))[size_t(V - 1)];
    CaretToEnd(C);
}

int32_t DropDownFieldProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam) {
    const TFieldFont Font(C);
    // Left edge of the button and the border between typing and opening. With width 80, border 2
    // and unit 4 it lies at px + 61.
    const int32_t ButtonX = C->px + C->wdt - 4 * GUIMetrics().GUIUnit - C->brd - 1;
    switch (Msg) {
        case CM_DrawBack: {
            DrawFieldFrame(C, C->wdt);
            BevelProc(ButtonX, C->py + 2, DropWidth() - 1, C->hgt - 4, (C->State & CST_Pressed) != 0, Disabled(C));
            const int32_t Sz = std::max(1, GUIMetrics().GUIUnit * 2 - 1);
            SetGUIColour(Disabled(C) ? GUIGraphicsState().SkinText[3] : HoverPart(C) == 1 ? GUIGraphicsState().SkinText[7] : GUIGraphicsState().SkinText[6]);
            // The | 1 makes the y coordinate odd: at unit 4, py 10 gives 15 and py 11 gives 16,
            // raised to 17.
            DrawDownChevron(float(C->px + C->wdt - (4 * GUIMetrics().GUIUnit + 2 - GUIMetrics().GUIUnit / 2)), float((C->py + 1 + GUIMetrics().GUIUnit) | 1),
                            Sz, 0);
            return 0;
        }
        case CM_DrawFront:
            SelectControlFont(C);
            DrawFieldText(C, FieldWidthOf(C));
            return 0;
        case CM_HitTest: return Editable(C) && PackedX(WParam) < ButtonX ? 0x8020000 : 0;
        case CM_HoverPart:
        case CM_CursorRelease: return GR_Redraw;
        case CM_CursorAction:
            if (Disabled(C) || !LeftAlone(WParam)) return 0;
            // In an editable field only the button opens the list; in a fixed one a press anywhere
            // does.
            if (Editable(C) && PackedX(LParam) < ButtonX)
                return PlaceCaret(C, PackedX(LParam), false) | GR_Capture | GR_TakeFocus;
            return OpenDropDown(C, PackedX(LParam), PackedY(LParam));
        case CM_KeyDown: {
            if (WParam == int32_t(VK_RETURN) && !(LParam & KeyDownCharFlag)) {
                // Both cause bits mark Enter, while an edit raises CST_Cause2 alone, so a handler
                // can tell them apart.
                Changed(C, CST_Cause1 | CST_Cause2);
                return GR_Redraw;
            }
            if (!Editable(C)) return 0;
            TTextInfo Info = GetTextInfo(C);
            // The field's width in pixels stands for its maximum length, but a field never holds
            // more than 255 characters.
            const int32_t Max = std::clamp<int32_t>(FieldWidthOf(C), 0, FieldTextLimit);
            const int32_t R = EditFieldKey(C->FCaption, Info, WParam, LParam, FieldWidthOf(C), Max);
            SetTextInfo(C, Info);
            if (R == FK_Edited && (C->Style & ES_ChangeEveryEdit)) Changed(C, CST_Cause2);
            CaretAfterKey(C);
            return R == FK_Ignored ? 0 : GR_Redraw;
        }
        case CM_SetValue: {
            // The old caret and window belong to the text about to be replaced.
            SetTextInfo(C, TTextInfo{});
            const int32_t N = ItemCount(C);
            if (WParam <= 0 || N == 0) {
                C->FCaption.clear();
                return 0;
            }
            // An index past the end takes the last item: 9 in a list of 5 gives 5.
            const int32_t I = std::min(WParam, N);
            C->value.SetI(I);
            SetControlCaption(C, (*Items(C))[size_t(I - 1)]);
            if (!(LParam & SV_Quiet)) Changed(C);
            return GR_Redraw;
        }
        default: {
            const int32_t R = SharedFieldMsg(C, Msg, WParam);
            return R < 0 ? 0 : R;
        }
    }
}

// -- Class 19: separator line ---------------------------------------------------------------------------

int32_t SeparatorProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    // Style bit 0x40 swaps the two line colours, which turns a sunken line into a raised one.
    const bool Raised = (C->Style & 0x40) != 0;
    const TA4b& A = Raised ? GUIGraphicsState().SkinFrameBk[4] : GUIGraphicsState().SkinFrameBk[0];
    const TA4b& B = Raised ? GUIGraphicsState().SkinFrameBk[0] : GUIGraphicsState().SkinFrameBk[4];
    switch (Msg) {
        case CM_DrawBack: {
            if (C->FCaption.empty()) {
                // A positive iDat0 places the line that many half units below the top: 3 at unit 4
                // gives py + 6. Otherwise it is centred on py.
                const int32_t T = C->iDat0.I() > 0 ? C->py + GUIMetrics().GUIUnit * C->iDat0.I() / 2 : C->py - C->hgt / 2;
                DrawHLinePair(A, B, {float(C->px), float(T), float(C->px + C->wdt), float(T + C->hgt)});
                return 0;
            }
            // The room for the caption is reckoned as characters times Kerning, not measured; 5
            // characters at 7 give 35 pixels.
            const int32_t W = int32_t(C->FCaption.size()) * (GUIMetrics().NormalFont ? GUIMetrics().NormalFont->Kerning : 6);
            const float T = float(C->py + C->hgt / 2 - 1), Bt = T + 2;
            if ((C->Style & CS_CaptionH) == 0x2000) {
                DrawHLinePair(A, B, {float(C->px + W + GUIMetrics().GUIUnit), T, float(C->px + C->wdt), Bt});
            } else {
                // Length of the line on each side of a centred caption. In a width of 100 with 40
                // for the text it is 29, so the lines cover 0 to 29 and 71 to 100.
                const int32_t L = (C->wdt - W) / 2 - 1;
                DrawHLinePair(A, B, {float(C->px), T, float(C->px + L), Bt});
                DrawHLinePair(A, B, {float(C->px + C->wdt - L), T, float(C->px + C->wdt), Bt});
            }
            return 0;
        }
        case CM_DrawFront:
            if (!C->FCaption.empty()) {
                SelectControlFont(C);
                DrawControlCaption(*C, 0);
            }
            return 0;
        default: return 0;
    }
}

// -- Class 20: percentage bar ---------------------------------------------------------------------------

int32_t PercentBarProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t) {
    switch (Msg) {
        case CM_DrawBack: {
            DrawControlFrame(*C);
            // Limited for drawing only: a stored 1.2 fills the whole bar while its caption reads
            // 120%.
            const float V = std::clamp(C->value.F(), 0.0f, 1.0f);
            const int32_t B = int32_t(std::lround(float(C->wdt) * V));
            // The empty part begins one pixel inside the filled one so that no gap shows between
            // them, and is left out when the bar is full.
            if (B < C->wdt)
                DrawGradientPanel(GUIGraphicsState().SkinFrameBk[2], GUIGraphicsState().SkinFrameBk[6], float(C->px + std::max(0, B - 1)), float(C->py),
                                  float(C->px + C->wdt), float(C->py + C->hgt), 0.4f);
            if (B > 0) {
                const int32_t I = C->brd + 2;
                // The right edge is kept from falling left of the left one. With border 2 the
                // inset is 4, so a fill of 3 pixels gives an empty quad, not a reversed one.
                DrawGradientQuad3(GUIGraphicsState().SkinAccent[0], GUIGraphicsState().SkinAccent[1], GUIGraphicsState().SkinAccent[2], float(C->px + I), float(C->py + I),
                                  float(C->px + std::max(I, B - I)), float(C->py + C->hgt - I), GUIGraphicsState().SkinAccent[0]);
            }
            return 0;
        }
        case CM_DrawFront:
            if (C->hgt > 5 * GUIMetrics().GUIUnit) {
                SelectControlFont(C);
                DrawControlCaption(*C, 0);
            }
            return 0;
        case CM_SetValue: {
            float V = std::bit_cast<float>(WParam);
            // NaN and negative values become 0; there is no upper limit here.
            if (std::isnan(V) || V < 0) V = 0;
            C->value.SetF(V);
            C->FCaption = FloatToAnsi(V * 100.0f, 1, false);
            // "50.0" becomes "50", and the percent sign follows. The size test keeps a bare ".0"
            // from being cut to nothing.
            if (C->FCaption.size() > 2 && C->FCaption.ends_with(".0")) C->FCaption.resize(C->FCaption.size() - 2);
            C->FCaption += "%";
            Changed(C);
            return GR_Redraw;
        }
        default: return 0;
    }
}

// -- Class 21: colour or icon swatch --------------------------------------------------------------------

int32_t SwatchProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    // The icon source decides the kind of swatch: with one, the icon numbered in iDat0 is drawn in
    // front; without one, the area is filled with the colour in iDat2.
    TIconManager* Icons = C->iDat1.P<TIconManager>();
    switch (Msg) {
        case CM_DrawBack:
            DrawControlFrame(*C);
            if (!Icons) DrawFilledRect(C->px + C->brd, C->py + C->brd, C->wdt - 2 * C->brd, C->hgt - 2 * C->brd, C->iDat2.C());
            return 0;
        case CM_DrawFront:
            if (Icons) {
                SetGUIColour(GUIGraphicsState().SkinText[6]);
                Icons->DrawIcon(C->iDat0.I(), float(C->px + (C->wdt - Icons->IconSize) / 2),
                                float(C->py + (C->hgt - Icons->IconSize) / 2));
            }
            return 0;
        default: return 0;
    }
}

// -- Class 22: slider with its caption on the thumb -----------------------------------------------------

void InitCaptionSlider(PGUIControl C) {
    // iDat0 is the width of the thumb in pixels, 20 unless the record gives one.
    if (C->iDat0.I() == 0) C->iDat0.SetI(20);
    C->brd = 2;
}

int32_t CaptionSliderProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam) {
    const int32_t Thumb = C->iDat0.I();
    // Left edge of the thumb. Width 100, border 2 and thumb 20 leave 76 pixels of travel, so a
    // value of 0.5 puts it at px + 2 + 38. NaN counts as 0 because it has no rounded integer, and
    // a control narrower than its thumb has no travel.
    const int32_t X = C->px + C->brd +
                      int32_t(std::lround(float(std::max(0, C->wdt - 2 * C->brd - Thumb)) *
                                          std::clamp(std::isnan(C->value.F()) ? 0.0f : C->value.F(), 0.0f, 1.0f)));
    switch (Msg) {
        case CM_DrawBack:
            DrawGradientPanel(GUIGraphicsState().SkinFrameBk[2], GUIGraphicsState().SkinFrameBk[6], float(C->px + 2), float(C->py + 2),
                              float(C->px + C->wdt - 2), float(C->py + C->hgt - 2), 0.6f);
            DrawSoftShadowFrame(C->px + 2, C->py + 2, C->wdt - 4, C->hgt - 4, 2 * GUIMetrics().GUIUnit, 80);
            BevelProc(X, C->py + C->brd, Thumb, C->hgt - 2 * C->brd, false, Disabled(C));
            return 0;
        case CM_DrawFront: {
            SelectControlFont(C);
            const LMFont* F = TextState().CurrentFont ? TextState().CurrentFont : GUIMetrics().NormalFont;
            SetGUIColour(Disabled(C) ? GUIGraphicsState().SkinText[3] : GUIGraphicsState().SkinText[6]);
            DrawTextLine(C->FCaption, float(X + (Thumb - TextWidth(C->FCaption) - 1) / 2),
                         float(C->py + (C->hgt + (F ? F->CapHgt : 10) + 2) / 2));
            return 0;
        }
        case CM_Rescaled: {
            // Controls added to a form already laid out report no previous unit: the designer's 4.
            const int32_t Old = WParam > 0 ? WParam : 4;
            // WParam is the previous unit: a thumb of 20 at unit 4 becomes 30 at unit 6.
            C->iDat0.SetI(int32_t(std::lround(double(Thumb) / Old * GUIMetrics().GUIUnit)));
            return 0;
        }
        // Answered here so that it does not go on to SliderProc, which gets the messages not
        // listed above.
        case CM_SetValue: return 0;
        default: return SliderProc(C, Msg, WParam, LParam);
    }
}

// -- Class 23: colour well ------------------------------------------------------------------------------

int32_t ColourWellProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam) {
    switch (Msg) {
        case CM_DrawBack: {
            DrawControlFrame(*C);
            TA4b Col = C->value.C();
            Col[3] = 255;
            DrawFilledRect(C->px + C->brd, C->py + C->brd, C->wdt - 2 * C->brd, C->hgt - 2 * C->brd, Col);
            return 0;
        }
        case CM_DrawFront:
            if (C->Style & CWS_DrawCaption) {
                SelectControlFont(C);
                DrawControlCaption(*C, 0);
            }
            return 0;
        case CM_CursorMove: return TrackControlPress(C, PackedX(WParam), PackedY(WParam));
        case CM_CursorAction:
            if (Disabled(C)) return 0;
            // Tested before the click, so an action carrying both flags starts a drag and does not
            // also call OnChange.
            if ((WParam & CA_DragStart) && (WParam & CA_Left)) {
                // The colour travels with the drag: the cursor frees it when the drag ends.
                TDragData& Drag = GUICursor.DragData;
                Drag.DragID = uint32_t(DK_Colour);
                // The grab point is relative to the inner area: a press at px + 10 with border 2
                // gives 8. DrawColourDrag subtracts it, so the patch stays under the cursor where
                // it was taken. The colour is copied, so a later change to the well does not
                // affect the drag.
                Drag.Data.Set(std::make_unique<TColourDrag>(
                    TColourDrag{C->value.C(), PackedX(LParam) - C->px - C->brd, PackedY(LParam) - C->py - C->brd,
                                C->wdt - 2 * C->brd, C->hgt - 2 * C->brd}));
                Drag.DrawGraphic = DrawColourDrag;
                return GR_DragOrTip | GR_Capture;
            }
            if (WParam & CA_Click) {
                if (C->OnChange) C->OnChange(C);
                return GR_Handled;
            }
            return 0;
        // Only colours are accepted, and CM_Drop repeats the test before it changes anything.
        case CM_QueryDrop: return WParam == DK_Colour && !Disabled(C) ? GR_Handled : 0;
        case CM_Drop: {
            if (WParam != DK_Colour || Disabled(C)) return 0;
            const TColourDrag* Drag = GUICursor.DragData.Data.Get<TColourDrag>();
            if (!Drag) return 0;   // a drag of this kind that carries no colour
            C->value.SetC(Drag->Colour);
            // A dropped colour is reported through the procedure in iDat0, since OnChange here
            // stands for a click on the well.
            if (C->iDat0.Proc()) C->iDat0.Proc()(C);
            return GR_Redraw;
        }
        default: return 0;
    }
}

// -- Class 24: hue and saturation plane -----------------------------------------------------------------

int32_t HueSatPlaneProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam) {
    const int32_t B = C->brd, W = C->wdt - 2 * B, H = C->hgt - 2 * B;
    switch (Msg) {
        case CM_DrawBack: {
            DrawControlFrame(*C);
            if (W <= 0 || H <= 0) return 0;
            // Six equal segments red, yellow, green, cyan, blue, magenta and back to red, under a
            // fade to opaque grey at the bottom.
            static const TA4b Hue[7] = {{255, 0, 0, 255},   {255, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 255, 255},
                                        {0, 0, 255, 255},   {255, 0, 255, 255}, {255, 0, 0, 255}};
            const float L = float(C->px + B), T = float(C->py + B), Bt = T + float(H);
            for (int32_t K = 0; K < 6; ++K) {
                // Neighbouring segments compute their common edge from the same K and share its
                // colour, so the blend has no seam.
                const float X0 = L + float(W) * float(K) / 6.0f, X1 = L + float(W) * float(K + 1) / 6.0f;
                GUIDraw.Quad(X0, T, X1, Bt, Hue[K], Hue[K + 1], Hue[K + 1], Hue[K]);
            }
            GUIDraw.QuadV(L, T, L + float(W), Bt, TA4b{128, 128, 128, 0}, TA4b{128, 128, 128, 255});
            return 0;
        }
        case CM_DrawFront:
            SelectControlFont(C);
            DrawButtonCaption(*C);
            return 0;
        case CM_CursorMove: {
            // An area with no width or height would divide by zero below.
            if (W <= 0 || H <= 0) return 0;
            const float X = float(PackedX(WParam) - C->px - B) / float(W);
            const float Y = float(PackedY(WParam) - C->py - B) / float(H);
            // iDat0 is the fraction across and iDat1 the fraction up from the bottom. In an area
            // of 200 by 100, a point 50 in and 25 down gives 0.25 and 0.75. A captured cursor may
            // leave the area, so both are limited to 0 to 1.
            C->iDat0.SetF(std::clamp(X, 0.0f, 1.0f));
            C->iDat1.SetF(std::clamp(1.0f - Y, 0.0f, 1.0f));
            Changed(C);
            return GR_Redraw;
        }
        case CM_CursorAction:
            if (Disabled(C) || !LeftAlone(WParam)) return 0;
            // A press counts as a move to the same place. The action carries its position in
            // LParam while a move expects it in WParam, so it is passed on in that place.
            return SendControlMsg(C, CM_CursorMove, LParam) | GR_Capture;
        default: return 0;
    }
}

// -- Class 25: word-wrapped text block ------------------------------------------------------------------

int32_t TextBlockProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t) {
    switch (Msg) {
        case CM_DrawBack:
            if (C->Style & (CS_OuterFrame | CS_InnerFrame)) DrawControlFrame(*C);
            return 0;
        case CM_DrawFront:
            SelectControlFont(C);
            SetGUIColour(Disabled(C) ? GUIGraphicsState().SkinText[3] : GUIGraphicsState().SkinText[6]);
            DrawTextWrapped(C->FCaption, int32_t(C->FCaption.size()), C->px + C->brd, C->py + C->brd,
                            C->wdt - 2 * C->brd, C->hgt - 2 * C->brd, 0, (C->Style & 0x3000) != 0);
            return 0;
        // A block with no handler reports itself transparent to the cursor; one with a handler is
        // part 1.
        case CM_HitTest: return C->OnChange ? 0x10000 : HT_Transparent;
        case CM_CursorAction:
            if (C->OnChange && (WParam & CA_Left) && !Disabled(C)) C->OnChange(C);
            // A disabled block with a handler still answers as handled, although nothing is
            // called.
            return C->OnChange ? GR_Handled : 0;
        default: return 0;
    }
}

// -- Registration ---------------------------------------------------------------------------------------

void RegisterExtendedControls() {
    // The first class registered below stands for all of them, so a repeated call does nothing.
    if (FindControlClass(CC_EditField)) return;
    RegisterControlClass({CC_EditField, EditFieldProc, InitEditField, 80, 24, 0, 0x232D});
    RegisterControlClass({CC_DropDownField, DropDownFieldProc, InitDropDownField, 80, 24, 0, 0x2320});
    RegisterControlClass({CC_ColourWell, ColourWellProc, nullptr, 0, 24, 1, 0x1320});
    RegisterControlClass({CC_NumericField, NumericFieldProc, InitNumericField, 60, 20, 0, 0x430D});
    RegisterControlClass({CC_PercentBar, PercentBarProc, nullptr, 0, 24, 0, 0x3320});
    RegisterControlClass({CC_Separator, SeparatorProc, nullptr, 0, 3, 0, 0x3380});
    RegisterControlClass({CC_HueSatPlane, HueSatPlaneProc, nullptr, 0, 0, 0, 0xA0});
    RegisterControlClass({CC_Swatch, SwatchProc, nullptr, 0, 0, 0, 0});
    RegisterControlClass({CC_CaptionSlider, CaptionSliderProc, InitCaptionSlider, 0, 28, 0, 0x3320});
    RegisterControlClass({CC_TextBlock, TextBlockProc, nullptr, 0, 20, 0, 0});
}

// A procedure in iDat2 takes the place of the built-in list and receives the press position; it is
// called even when there are no items. Otherwise the list opens from iDat1, and the answer is 0 if
// there is nothing to show or no list could be made.
int32_t OpenDropDown(PGUIControl C, int32_t X, int32_t Y) {
    if (auto Proc = C->iDat2.P<std::remove_pointer_t<TDropDownProc>>()) {
        Proc(C, X, Y);
        return GR_Redraw;
    }
    if (ItemCount(C) == 0) return 0;
    return PopUpDropDownList(C) ? GR_Redraw : 0;
}
