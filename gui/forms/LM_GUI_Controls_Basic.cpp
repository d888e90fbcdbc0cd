// The six basic control classes: push button, check box or radio button, square icon button,
// slider or gradient bar, label or text panel, and large icon tile.
#include "gui/forms/LM_GUI_Controls.h"

#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "gui/forms/LM_GUI_Main.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "gui/drawing/LM_Text.h"

#include <algorithm>
#include <cmath>

namespace {

// Message procedures for six control classes: each is a switch that draws from the record's pixel
// rectangle, Style and State, or answers a cursor message with result bits. For the button-like
// classes a press first updates the pressed look for the point and captures the cursor, later
// moves keep that look in step, and the release goes to ReleaseControlPress, which settles whether
// it was a click. The slider instead turns the cursor's x into a value from 0 to 1 and calls
// OnChange. The iDat cells are shared storage whose reading depends on the class, so a record must
// only meet the procedure its cells were filled for.
bool Disabled(const TGUIControl* C) { return (C->State & CST_Disabled) != 0; }
bool Pressed(const TGUIControl* C) { return (C->State & CST_Pressed) != 0; }
// The hovered part is a number in bits 16 to 23 of State, so it is compared with 1 rather than
// tested as a flag: 0x10000 is hovered, 0x20000 is not.
bool Hovered(const TGUIControl* C) { return ((C->State & CST_HoverPart) >> 16) == 1; }
// A press of the left button alone on an enabled control.
bool LeftPress(const TGUIControl* C, int32_t WParam) { return !Disabled(C) && (WParam & CA_Buttons) == CA_Left; }

// Font selector s > 0 picks GUI font s - 1, else the normal font.
void SelectControlFont(const TGUIControl* C) {
    // The selector is two bits wide, so S runs from 0 to 3 and the index S - 1 stays within 0 to
    // 2.
    const uint32_t S = (C->Style & CS_FontSel) >> 20;
    SelectFont(S > 0 ? &GUIFonts[S - 1] : GUIMetrics().NormalFont);
}

// The hover answer of the classes that show their caption (or a text of their own) as a tool tip.
int32_t HoverWithTip(int32_t WParam, bool HasTip) {
    int32_t R = GR_Redraw;
    // Bits 16 to 22 of WParam must equal 1 for a tip to be requested; the mask drops the bit above
    // them. A WParam of 0 hides the tip instead, and a redraw is asked for in either case.
    if (((WParam >> 16) & 0x7F) == 1 && HasTip) R |= GR_DragOrTip;
    if (WParam == 0) HideToolTip();
    return R;
}

// The icon of an icon button or tile, centred: highlighted when hovered, else tinted.
void DrawControlIcon(const TGUIControl* C, TIconManager* Icons) {
    if (!Icons) return;
    const int32_t H = C->iDat0.I();
    // Half the spare space goes on each side: a 40 pixel control with a 32 pixel icon starts it 4
    // pixels in. An icon larger than the control gives a negative offset and overhangs.
    const int32_t X = C->px + (C->wdt - Icons->IconSize) / 2, Y = C->py + (C->hgt - Icons->IconSize) / 2;
    if (Hovered(C) && !Disabled(C)) {
        Icons->DrawHighlightIcon(H, X, Y, 1.0f);
        return;
    }
    // Disabled is tested before pressed, so a disabled control keeps the disabled tint even while
    // its pressed bit is set.
    SetGUIColour(Disabled(C) ? GUIGraphicsState().SkinText[3] : Pressed(C) ? GUIGraphicsState().SkinText[7] : GUIGraphicsState().SkinText[6]);
    Icons->DrawIcon(H, float(X), float(Y));
}

// Replays the press as a cursor move through the control's own procedure, so the pressed look
// appears at once. The point arrives in LParam of the action but is read from WParam of the move.
// GR_Capture is added even when the move changed nothing.
int32_t PressWithTracking(PGUIControl C, int32_t LParam) {
    const int32_t R = SendControlMsg(C, CM_CursorMove, LParam, 0);
    return R | GR_Capture;
}

// -- Slider --

float ClampUnit(float V) { return std::isnan(V) ? 0.0f : std::clamp(V, 0.0f, 1.0f); }
// For a slider iDat0 is the thumb's width in pixels; the icon classes read the same cell as an
// icon index.
int32_t Thumb(const TGUIControl* C) { return C->iDat0.I(); }
// With N > 0 the slider has N + 1 positions, 0 to N; 0 or less means continuous.
int32_t Steps(const TGUIControl* C) { return C->iDat2.I(); }
// The pixels the thumb can travel; 0 or less when it cannot move at all.
int32_t Travel(const TGUIControl* C) { return C->wdt - 2 * C->brd - Thumb(C); }

// Stores the value before calling OnChange, so the handler reads the new one. An unchanged value
// returns 0 with no call and no redraw, which keeps a drag within one step silent.
int32_t SetSliderValue(PGUIControl C, float V, bool Quiet) {
    V = ClampUnit(V);
    if (V == C->value.F()) return 0;
    C->value.SetF(V);
    if (!Quiet && C->OnChange) C->OnChange(C);
    return GR_Redraw;
}

int32_t SetSliderFromCursor(PGUIControl C, int32_t X) {
    const int32_t T = Travel(C);
    if (T <= 0) return 0;   // no travel (a tiny GUI unit): nothing to set
    // Half the thumb is taken off so that its centre follows the cursor. With px 10, brd 2, wdt
    // 121 and thumb 17 the travel is 100; X = 60 gives 60 - 10 - 2 - 8 = 40, so V = 0.4.
    float V = ClampUnit(float(X - C->px - C->brd - Thumb(C) / 2) / float(T));
    // Snaps to the nearest step: with N = 4, 0.4 becomes round(1.6) / 4 = 0.5.
    if (const int32_t N = Steps(C); N > 0) V = std::round(float(N) * V) / float(N);
    return SetSliderValue(C, V, false);
}

void DrawSlider(const TGUIControl* C) {
    // The top four style bits choose the look; kinds other than 0 and 1 draw nothing here.
    const uint32_t Kind = C->Style >> 28;
    const float V = ClampUnit(C->value.F());
    if (Kind == 0) {
        const TA4b Top = MixColour(GUIGraphicsState().SkinFrameBk[2], GUIGraphicsState().SkinFrameBk[6], 0.6),
                   Btm = MixColour(GUIGraphicsState().SkinFrameBk[6], GUIGraphicsState().SkinFrameBk[2], 0.6);
        const float L = float(C->px + 2), T = float(C->py + 2), R = float(C->px + C->wdt - 2),
                    B = float(C->py + C->hgt - 2);
        const float Mid = (T + B) / 2;
        DrawGradientQuad4(Top, Btm, L, T, R, Mid);
        DrawGradientQuad4(Btm, Top, L, Mid, R, B);
        // The inverse of SetSliderFromCursor: travel 100 and value 0.5 put the thumb's left edge
        // 50 pixels inside the border. The max keeps it at the border when there is no travel.
        const int32_t X = C->px + C->brd + int32_t(std::lround(std::max(0, Travel(C)) * V));
        BevelProc(X, C->py + C->brd, Thumb(C), C->hgt - 2 * C->brd, false, Disabled(C));
    } else if (Kind == 1) {
        // The palette is borrowed through iDat1; without one the strip is left out but the marker
        // is still drawn.
        if (const TColourPalette* P = C->iDat1.P<const TColourPalette>())
            DrawColourStrip(C->px + C->brd + 1, C->py + C->brd + 1, C->wdt - 2 * (C->brd + 1),
                            C->hgt - 2 * (C->brd + 1), *P);
        // The marker is one GUIUnit wide, so its run is the inner width less that unit rather than
        // Travel.
        const int32_t X = C->px + C->brd + int32_t(std::lround(std::max(0, C->wdt - 2 * C->brd - GUIMetrics().GUIUnit) * V));
        SetGUIColour(GUIGraphicsState().SkinText[7]);
        DrawRectOutline({float(X), float(C->py), float(X + GUIMetrics().GUIUnit), float(C->py + C->hgt)});
    }
}

}   // namespace

// -- Class 1: push button ---------------------------------------------------------------------------------

int32_t PushButtonProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam) {
    switch (Msg) {
        case CM_DrawBack: {
            DrawControlFrame(*C);
            const int32_t B = C->brd;
            if (C->Style & 0x10000000)
                DrawRaisedBevelBox(C->px + B, C->py + B, C->wdt - 2 * B, C->hgt - 2 * B, Pressed(C), Disabled(C));
            else
                BevelProc(C->px + B, C->py + B, C->wdt - 2 * B, C->hgt - 2 * B, Pressed(C), Disabled(C));
            // A value of -2 in iDat2 asks for a chevron at the right edge. Its size is forced odd,
            // which gives it a middle pixel: a GUIUnit of 4 yields 12 | 1 = 13.
            if (C->iDat2.I() == -2) {
                const int32_t S = (3 * GUIMetrics().GUIUnit) | 1;
                SetGUIColour(GUIGraphicsState().SkinText[6]);
                DrawUpChevron(float(C->px + C->wdt - B - S - 2), float(C->py + B + (C->hgt - S) / 2 + 2), S, 0);
            }
            if ((C->Style & 0x20000000) && !Pressed(C))
                DrawSoftShadowFrame(C->px, C->py, C->wdt, C->hgt, GUIMetrics().GUIUnit / 2, 80);
            return 0;
        }
        case CM_DrawFront:
            SelectControlFont(C);
            DrawButtonCaption(*C);
            return 0;
        // iDat0 only has to be non-null here; together with a caption that is not empty it enables
        // the tip.
        case CM_HoverPart: return HoverWithTip(WParam, C->iDat0.S() && !C->FCaption.empty());
        case CM_CursorMove: return TrackControlPress(C, PackedX(WParam), PackedY(WParam));
        case CM_CursorAction:
            // Refused before tracking starts, so a right press neither changes the look nor
            // captures. Without this style bit other buttons are tracked too, unlike the classes
            // that test LeftPress.
            if ((C->Style & CS_NoRightPress) && (WParam & CA_Right)) return 0;
            return PressWithTracking(C, LParam);
        case CM_CursorRelease: return ReleaseControlPress(C, WParam, LParam, true);
        default: return 0;
    }
}

// -- Class 2: check box or radio button -------------------------------------------------------------------

int32_t CheckBoxProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam) {
    switch (Msg) {
        case CM_DrawBack:
            DrawControlFrame(*C);
            // The sunken look follows the pressed bit alone, while the tick below appears for
            // either the checked or the pressed bit.
            if (Pressed(C)) {
                DrawBevelBox(C->px + C->brd, C->py + C->brd, C->wdt - 2 * C->brd, C->hgt - 2 * C->brd, true,
                             Disabled(C));
                SetGUIColour(GUIGraphicsState().SkinFrameBk[0]);
                DrawRectOutline({float(C->px), float(C->py), float(C->px + C->wdt), float(C->py + C->hgt)});
                DrawInnerShadow(C->px, C->py, C->wdt, C->hgt);
            } else {
                BevelProc(C->px + C->brd, C->py + C->brd, C->wdt - 2 * C->brd, C->hgt - 2 * C->brd, false, Disabled(C));
            }
            return 0;
        case CM_DrawFront:
            SelectControlFont(C);
            DrawControlCaption(*C, 0);
            if ((C->State & (CST_Checked | CST_Pressed)) && SmallIcons) {
                SetGUIColour(GUIGraphicsState().SkinText[6]);
                SmallIcons->DrawIcon(GlyphState().GlyphCheck, float(C->px + (C->wdt - 4 * GUIMetrics().GUIUnit) / 2),
                                     float(C->py + (C->hgt - 4 * GUIMetrics().GUIUnit) / 2));
            }
            return 0;
        case CM_CursorMove: return TrackControlPress(C, PackedX(WParam), PackedY(WParam));
        case CM_CursorAction: return LeftPress(C, WParam) ? PressWithTracking(C, LParam) : 0;
        case CM_CursorRelease: return ReleaseControlPress(C, WParam, LParam, true);
        case CM_SetValue:
            // Both bits change together so that the tick and the sunken look agree. OnChange is
            // not called and no redraw is requested, so the sender must see to both.
            if (WParam != 0)
                C->State |= CST_Checked | CST_Pressed;
            else
                C->State &= ~(CST_Checked | CST_Pressed);
            return 0;
        default: return 0;
    }
}

// -- Class 3: square icon button --------------------------------------------------------------------------

int32_t IconButtonProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam) {
    switch (Msg) {
        case CM_DrawBack:
            DrawControlFrame(*C);
            BevelProc(C->px + C->brd, C->py + C->brd, C->wdt - 2 * C->brd, C->hgt - 2 * C->brd, Pressed(C),
                      Disabled(C));
            if (Pressed(C))
                DrawGradientBorder(C->px + C->brd, C->py + C->brd, C->wdt - 2 * C->brd, C->hgt - 2 * C->brd);
            return 0;
        case CM_DrawFront: {
            // A manager in iDat2 takes precedence over the shared large icons; if both are null,
            // no icon is drawn.
            TIconManager* Icons = C->iDat2.P<TIconManager>();
            DrawControlIcon(C, Icons ? Icons : LargeIcons.get());
            return 0;
        }
        case CM_HoverPart: return HoverWithTip(WParam, !C->FCaption.empty());
        case CM_CursorMove: return TrackControlPress(C, PackedX(WParam), PackedY(WParam));
        case CM_CursorAction:
            if (!LeftPress(C, WParam)) return 0;
            // Tracks directly instead of sending CM_CursorMove, so a procedure that wraps this one
            // does not see a move message for the press.
            return TrackControlPress(C, PackedX(LParam), PackedY(LParam)) | GR_Capture;
        case CM_CursorRelease: return ReleaseControlPress(C, WParam, LParam, true);
        default: return 0;
    }
}

// -- Class 4: slider or gradient bar ----------------------------------------------------------------------

void SetSliderSteps(PGUIControl C, int32_t N, int32_t K) {
    // The count is stored even when it is 0 or less; the thumb then keeps its width and only the
    // value is reset. OnChange is not called on either path.
    C->iDat2.SetI(N);
    if (N <= 0) {
        C->value.SetF(0);
        return;
    }
    C->value.SetF(ClampUnit(float(K) / float(N)));
    // N steps need N + 1 thumb positions: an inner width of 100 with N = 4 gives a thumb of 20.
    // Many steps would make it too thin to grab, so 4 GUIUnits is the least.
    const int32_t W = int32_t(std::lround(double(C->wdt - 2 * C->brd) / double(N + 1)));
    C->iDat0.SetI(std::max(W, 4 * GUIMetrics().GUIUnit));
}

// Fills in a thumb width only where it is still 0. The border of kind 0 must be set before the
// steps are applied, because SetSliderSteps derives the thumb from the inner width.
void InitSlider(PGUIControl C) {
    const uint32_t Kind = C->Style >> 28;
    if (Kind == 0) {
        if (Thumb(C) == 0) C->iDat0.SetI(17);
        C->brd = 2;
    } else if (Kind == 1 && Thumb(C) == 0) {
        C->iDat0.SetI(5);
    }
    // Turns the stored value back into a step index: N = 4 and 0.6 give round(2.4) = 2, so the
    // value becomes 0.5.
    if (const int32_t N = Steps(C); N > 0) SetSliderSteps(C, N, int32_t(std::lround(N * ClampUnit(C->value.F()))));
}

int32_t SliderProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam) {
    switch (Msg) {
        case CM_DrawBack:
            DrawControlFrame(*C);
            DrawSlider(C);
            return 0;
        case CM_DrawFront: {
            const int32_t S = int32_t((C->Style & CS_FontSel) >> 20);
            if (S > 0) {
                // Here the selector counts down from the GUI size level, unlike SelectControlFont:
                // level 3 with S = 1 picks GUIFonts[2]. Level 65535 counts as 1, and the index is
                // held within 0 to 3.
                const int32_t Level = std::max(0, int32_t(GUIMetrics().AppliedGUISizeLevel == 65535 ? 1 : GUIMetrics().AppliedGUISizeLevel) - S);
                SelectFont(&GUIFonts[std::min(Level, 3)]);
            } else {
                SelectFont(GUIMetrics().NormalFont);
            }
            DrawControlCaption(*C, 0);
            return 0;
        }
        case CM_CursorMove: return SetSliderFromCursor(C, PackedX(WParam));
        case CM_CursorAction:
            if (!LeftPress(C, WParam)) return 0;
            // The thumb jumps to the cursor on the press itself, and the capture lets the drag go
            // on outside the control.
            return SendControlMsg(C, CM_CursorMove, LParam, 0) | GR_Capture;
        case CM_CursorRelease:
            // CST_Cause1 is set only around this call, so a handler can tell the end of a drag
            // from a value change. The call is made even if the value did not move.
            if (WParam & CA_Released) {
                // The handler learns that the drag has ended.
                C->State |= CST_Cause1;
                if (C->OnChange) C->OnChange(C);
                C->State &= ~CST_Cause1;
            }
            return 0;
        case CM_SetValue: {
            const int32_t N = Steps(C);
            // WParam carries the bits of a float for a continuous slider but a step index for a
            // stepped one: 3 with N = 4 gives 0.75.
            const float V = N < 1 ? std::bit_cast<float>(WParam) : float(WParam) / float(N);
            C->value.SetF(ClampUnit(V));   // a value past either end stops there
            if (!(LParam & SV_Quiet) && C->OnChange) C->OnChange(C);
            return GR_Redraw;
        }
        case CM_Rescaled:
            // The thumb's width depends on the control's pixel width, so it is worked out again
            // while the step index is kept.
            if (const int32_t N = Steps(C); N > 0)
                SetSliderSteps(C, N, int32_t(std::lround(N * ClampUnit(C->value.F()))));
            return 0;
        default: return 0;
    }
}

// -- Class 5: label or text panel -------------------------------------------------------------------------

int32_t LabelProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t) {
    switch (Msg) {
        case CM_DrawBack:
            if ((C->Style & 0x10000000) && GUIGraphicsState().CurrentSkin) {
                const TA4b A = MixColour(GUIGraphicsState().CurrentSkin->PanelCol[0], GUIGraphicsState().CurrentSkin->PanelCol[1], 0.43);
                const TA4b B = MixColour(GUIGraphicsState().CurrentSkin->PanelCol[0], GUIGraphicsState().CurrentSkin->PanelCol[1], 0.57);
                DrawGradientQuad4(A, B, float(C->px + 1), float(C->py + 1), float(C->px + C->wdt - 1),
                                  float(C->py + C->hgt - 1));
            }
            if (C->Style & (CS_OuterFrame | CS_InnerFrame)) DrawControlFrame(*C);
            return 0;
        case CM_DrawFront:
            SelectControlFont(C);
            // Clipping wins over a colour of the label's own. That colour is read through a
            // pointer in iDat1 at each draw, so it must outlive its use here.
            if (C->Style & 0x20000000)
                DrawControlCaptionClipped(*C, 0);
            else if (const TA4b* Col = C->iDat1.P<const TA4b>())
                DrawControlCaptionCol(*C, *Col, 0);
            else
                DrawControlCaption(*C, 0);
            return 0;
        case CM_HitTest: return C->OnChange ? 0 : HT_Transparent;   // a plain label never hides what is under it
        case CM_CursorAction:
            // An exact match, not a bit test: extra buttons or a double-click flag in WParam make
            // the label ignore the action.
            if (Disabled(C) || !C->OnChange || WParam != (CA_Click | CA_Left)) return 0;
            C->OnChange(C);
            return GR_Handled;
        default: return 0;
    }
}

// -- Class 6: large icon tile -----------------------------------------------------------------------------

int32_t IconTileProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam) {
    switch (Msg) {
        case CM_DrawBack:
            if (C->Style & (CS_OuterFrame | CS_InnerFrame)) DrawControlFrame(*C);
            return 0;
        // The tile's manager comes from iDat1, with no fallback to the large icons.
        case CM_DrawFront: DrawControlIcon(C, C->iDat1.P<TIconManager>()); return 0;
        // KeepButtons is false, so unlike the other buttons the click does not put the mouse
        // buttons in State.
        case CM_CursorRelease: return ReleaseControlPress(C, WParam, LParam, false);
        // Hover, move and press are shared with the icon button; drawing and release must be
        // caught above, or the tile would get a bevel.
        default: return IconButtonProc(C, Msg, WParam, LParam);
    }
}
