// Form geometry: frame widths and client edges, scroll bars, frame-element rectangles,
// coordinate spaces and the conversion of a form subtree from one GUI unit to another.
// Rounding is to nearest with halves to even (the FPU default); div truncates towards zero.
#include "gui/forms/LM_GUI_Main.h"

#include <cmath>

namespace {

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundI(double V) { return int32_t(std::nearbyint(V)); }

// Scroll offset of a content Space shown in View pixels at position Pos (0..1).
int32_t ScrollOffset(int32_t Space, int32_t View, float Pos) { return RoundI(double(Space - View) * Pos); }

// (v div a) x u: designer values are whole units, so the division truncates on purpose.
int32_t Conv(int32_t V, int32_t A, int32_t U) { return (V / A) * U; }

// Floor division (the row-line rule rounds down, also for negative values).
int32_t FloorDiv(int32_t V, int32_t D) {
    // -7 / 4 truncates to -1 and is lowered to -2, while the exact -8 / 4 stays -2.
    int32_t Q = V / D;
    return (V % D != 0 && ((V < 0) != (D < 0))) ? Q - 1 : Q;
}

// Even heights let RowLine halve the difference to 4 units without losing a pixel.
int32_t EvenUp(int32_t V) { return (V & 1) ? V + 1 : V; }

// The row-line rule: a control up to 8 units high stays centred on the line 2 units below its
// row. PyNew is given the control's new top without the centring (in new units).
void RowLine(TGUIControl& C, int32_t A, int32_t U, bool BottomRef, int32_t RefOld, int32_t RefNew) {
    // For A 4 and U 6, a control at 40 with height 20 has its row at 40 + 2 = 42. The height
    // becomes 30, the row 6 * 10 = 60, and the new top 60 - 3 = 57.
    int32_t Py = C.py, Hg = C.hgt;
    if (Hg > 8 * A)
        Py += A;
    else
        Py += FloorDiv(Hg - 4 * A, 2);
    // A control no higher than one unit keeps its height in pixels, so thin lines do not thicken.
    if (Hg > A) Hg = EvenUp(Conv(Hg, A, U));
    // With BottomRef the distance up from the bottom edge is kept in whole units instead of the
    // distance from the top.
    Py = BottomRef ? RefNew - U * ((RefOld - Py) / A) : U * (Py / A);
    if (Hg > 8 * U)
        Py -= U;
    else
        Py -= FloorDiv(Hg - 4 * U, 2);
    C.py = int16_t(Py);
    C.hgt = int16_t(Hg);
}

}  // namespace

// Derives the client edges from the outer size, the border and the style flags, so it must run
// again after any of these change. Hit testing, scrolling and the coordinate conversions all read
// the results.
void TGUIForm::CalcSizes() {
    BrdEx = (Style & FS_OuterFrame) ? 2 : 0;
    BrdIn = (Style & FS_InnerFrame) ? 2 : 0;
    // With Wdt 300, Border 4, a bar 16 wide and EdgeW 1, the client area ends at 300 - 4 - 16 - 2
    // - 1 = 277.
    ClientRgt = (FormStyle & FF_VScroll) ? Wdt - Border - GUIMetrics().ScrollBarW - 2 * EdgeW - 1 : Wdt - Border;
    ClientBtm = (FormStyle & FF_HScroll) ? Hgt - Border - GUIMetrics().ScrollBarW - 2 * EdgeW - 1 : Hgt - Border;
    if (FormStyle & FF_Caption)
        ClientTop = GUIMetrics().CaptionHgt + ((FormStyle & (FF_CaptionInset | FF_Panel | FF_Opaque)) == FF_Opaque ? EdgeW : BrdIn);
    else
        ClientTop = Border;
    // The scroll bars come last because their lengths are worked out from the client edges set
    // above.
    if (FormStyle & FF_HScroll) CalcHScroll();
    if (FormStyle & FF_VScroll) CalcVScrolln();
    State &= ~FST_SizesDue;
}

void TGUIForm::CalcHScroll() {
    const int32_t View = ClientRgt - Border;
    const int32_t Hidden = ClientSpcX - ClientRgt - Border;
    // A step is ten pixels as a fraction of Hidden, so 200 gives 0.05. With nothing hidden it is
    // 0, which Snap takes as no stepping.
    HS_Stp = Hidden > 0 ? 10.0f / float(Hidden) : 0.0f;
    const int32_t Track = View - 2 * GUIMetrics().ScrollBarW;
    // An empty content width would divide by zero: the thumb then fills the track.
    int32_t Len = ClientSpcX > 0 ? RoundI(double(View) / ClientSpcX * Track) : Track;
    // The upper limit is applied after the lower one, so on a track shorter than ThumbMin the
    // thumb fills the track and does not overrun it.
    if (Len < ThumbMin) Len = ThumbMin;
    if (Len > Track) Len = Track;
    HS_TLen = Len;
    HS_TPos = RoundI(double(Track - HS_TLen) * HS_Pos) + Border + GUIMetrics().ScrollBarW;
}

void TGUIForm::CalcVScrolln() {
    // The track is measured from Hgt - Border, and SetVScroll and CursorMove use the same measure;
    // the three must change together or the thumb drifts from the pointer. VS_Stp is not set here.
    const int32_t Track = Hgt - Border - ClientTop - 2 * GUIMetrics().ScrollBarW;
    int32_t Len = ClientSpcY > 0 ? RoundI(double(ClientBtm - ClientTop) / ClientSpcY * Track) : Track;
    if (Len <= 2 * GUIMetrics().GUIUnit)
        Len = 2 * GUIMetrics().GUIUnit + 1;
    else if (Len > Track)
        Len = Track;
    VS_TLen = Len;
    VS_TPos = RoundI(double(Track - VS_TLen) * VS_Pos) + ClientTop + GUIMetrics().ScrollBarW;
}

namespace {
// Clamps to 0..1; NaN becomes 0.
float ClampPos(float Pos) {
    // The test is negated because every comparison with NaN is false, so NaN ends up here along
    // with the negatives.
    if (!(Pos >= 0)) return 0;
    return Pos > 1 ? 1 : Pos;
}
// Snaps to a multiple of Step; a zero (or broken) step has nothing to snap to.
float Snap(float Pos, float Step) {
    if (!(Step > 0) || !std::isfinite(Step)) return Pos;
    // Position 0.13 with step 0.05 is 2.6 steps, rounded to 3, and gives 0.15.
    return Step * float(std::nearbyint(Pos / Step));
}
}  // namespace

void TGUIForm::SetHScroll(float Pos) {
    Pos = ClampPos(Pos);
    if (FormStyle & FF_Stepped) {
        HS_Pos = Snap(Pos, HS_Stp);
        // While the thumb is being dragged Pos stays unsnapped, so the thumb follows the pointer
        // smoothly as the content moves in steps. Otherwise both use the snapped value.
        if (CaptureCode != HC_HScroll) Pos = HS_Pos;
    } else {
        HS_Pos = Pos;
    }
    // When the content fits, any other position would make ScrollX return a negative offset.
    if (ClientRgt - Border >= ClientSpcX) HS_Pos = 0;
    HS_TPos = Border + RoundI(double(ClientRgt - Border - 2 * GUIMetrics().ScrollBarW - HS_TLen) * Pos) + GUIMetrics().ScrollBarW;
    if (OnScroll) OnScroll(this, 0);
    RequestRedraw();
}

void TGUIForm::SetVScroll(float Pos) {
    Pos = ClampPos(Pos);
    // An unchanged position ends here without OnScroll or a redraw, for instance when an arrow
    // repeats at the end of the range. SetHScroll has no such exit.
    if (Pos == VS_Pos) return;
    if (FormStyle & FF_Stepped) {
        VS_Pos = Snap(Pos, VS_Stp);
        if (CaptureCode != HC_VScroll) Pos = VS_Pos;
    } else {
        VS_Pos = Pos;
    }
    if (ClientBtm - ClientTop >= ClientSpcY) VS_Pos = 0;
    VS_TPos = ClientTop + RoundI(double(Hgt - Border - ClientTop - 2 * GUIMetrics().ScrollBarW - VS_TLen) * Pos) + GUIMetrics().ScrollBarW;
    if (OnScroll) OnScroll(this, 0);
    RequestRedraw();
}

void TGUIForm::WheelScroll(int32_t Delta) {
    // One wheel notch is 120, and turning down is negative, so -120 gives one step forward. A
    // delta of 60 or less either way rounds to 0 and moves nothing.
    const float N = float(std::nearbyint(double(Delta) / -120.0));
    if (FormStyle & FF_VScroll)
        SetVScroll(N * VS_Stp + VS_Pos);
    else if (FormStyle & FF_HScroll)
        SetHScroll(N * HS_Stp + HS_Pos);
}

void TGUIForm::TimerActivate() {
    // Codes below 1 are frame elements, where only the arrows repeat, and only while the pointer
    // is on them. A captured control gets its repeats wherever the pointer is.
    if (CaptureCode < 1) {
        if (!CaptureHit) return;
        switch (CaptureCode) {
            case HC_VScrollDown: SetVScroll(VS_Pos + VS_Stp); break;
            case HC_VScrollUp: SetVScroll(VS_Pos - VS_Stp); break;
            case HC_HScrollLeft: SetHScroll(HS_Pos - HS_Stp); break;
            case HC_HScrollRight: SetHScroll(HS_Pos + HS_Stp); break;
            default: break;
        }
        return;
    }
    int32_t I = ControlFromCode(CaptureCode);
    if (I >= 0 && (SendControlMsg(&Control[I], CM_AutoRepeat) & 3) == 3) RequestRedraw();
}

void TGUIForm::FocusTimer() {
    int32_t I = ControlFromCode(FocusCode);
    // The focused control's style decides, or the form's own when no control has the focus.
    const bool Blinks = I >= 0 ? (Control[I].Style & CS_CaretBlink) != 0 : (Style & CS_CaretBlink) != 0;
    if (!Blinks) return;
    // The counter is shared through GUIState, and the caret flips on every fifth call that gets
    // this far.
    if (++GUIState().CaretTicks >= 5) {
        GUIState().CaretTicks = 0;
        State ^= FST_Caret;
        RequestRedraw();
    }
}

void TGUIForm::ResetCaret() {
    // The caret is shown at once and starts a full phase, so it does not vanish right after a
    // reset.
    State |= FST_Caret;
    GUIState().CaretTicks = 0;
}

void TGUIForm::SetSize(int32_t NW, int32_t NH) {
    // The differences are taken from the old size, so Wdt and Hgt may be written only after
    // children and controls have been adjusted.
    const int32_t DW = NW - Wdt, DH = NH - Hgt;
    if (Parent) {
        // A form anchored only on the right keeps its right side in place: growing by 20 moves Px
        // left by 20.
        if ((Style & FS_AnchorH) == FS_AnchorRight) Px -= DW;
        if ((Style & FS_AnchorV) == FS_AnchorBottom) Py -= DH;
    }
    for (auto& CP : Child) {
        TGUIForm* C = CP.get();
        int32_t CW = C->Wdt, CH = C->Hgt;
        const uint32_t H = C->Style & FS_AnchorH, V = C->Style & FS_AnchorV;
        // The mask holds both side bits, so a full match stretches the child. When the parent
        // grows from 200 to 260, such a child goes from 100 to 160, and one anchored only on the
        // right moves by 60.
        if (H == FS_AnchorH)
            CW += DW;
        else if (H == FS_AnchorRight)
            C->Px += DW;
        if (V == FS_AnchorV)
            CH += DH;
        else if (V == FS_AnchorBottom)
            C->Py += DH;
        // A child stretched on one axis and moved on the other is not moved twice, since the call
        // sees no size change on the second axis.
        if (H == FS_AnchorH || V == FS_AnchorV) {
            C->SetSize(CW, CH);
        } else {
            if (C->Style & FS_CentreX) C->Px = (NW - C->Wdt) / 2;
            if (C->Style & FS_CentreY) C->Py = (NH - C->Hgt) / 2;
        }
    }
    for (int32_t I = 0; I <= Controls; ++I) {
        TGUIControl& C = Control[I];
        const uint32_t H = C.Style & FS_AnchorH, V = C.Style & FS_AnchorV;
        // Controls follow the same anchor rules, but their fields are 16 bits wide, so results
        // have to stay within that range.
        if (H == FS_AnchorH)
            C.wdt = int16_t(C.wdt + DW);
        else if (H == FS_AnchorRight)
            C.px = int16_t(C.px + DW);
        if (V == FS_AnchorV)
            C.hgt = int16_t(C.hgt + DH);
        else if (V == FS_AnchorBottom)
            C.py = int16_t(C.py + DH);
        if (H != FS_AnchorH && V != FS_AnchorV) {
            if (C.Style & FS_CentreX) C.px = int16_t((NW - C.wdt) / 2);
            if (C.Style & FS_CentreY) C.py = int16_t((NH - C.hgt) / 2);
        }
    }
    Wdt = NW;
    Hgt = NH;
    CalcSizes();
    if (!ClntQd.empty()) BuildClientQuads();
}

void TGUIForm::GetInternalRect(int32_t Element, TRecti& R) const {
    const int32_t U = GUIMetrics().GUIUnit, SB = GUIMetrics().ScrollBarW;
    auto Button = [&](int32_t Left) { R = {Left, U - 1, Left + GUIMetrics().CapBtnSize, GUIMetrics().CaptionHgt - U + 3}; };
    // Buttons run leftwards from the right end, and a missing one leaves no gap. With Wdt 300,
    // size 18, unit 4 and pitch 20, close starts at 278, maximise at 258 and hide at 238.
    const int32_t CloseLeft = Wdt - GUIMetrics().CapBtnSize - U;
    switch (Element) {
        case HC_Close: Button(CloseLeft); break;
        case HC_Maximise: Button(CloseLeft - ((FormStyle & FF_CloseBtn) ? GUIMetrics().CapBtnPitch : 0)); break;
        case HC_Hide:
            Button(CloseLeft - ((FormStyle & FF_CloseBtn) ? GUIMetrics().CapBtnPitch : 0) - ((FormStyle & FF_MaxBtn) ? GUIMetrics().CapBtnPitch : 0));
            break;
        case HC_VScrollUp: R = {Wdt - Border - SB, ClientTop, Wdt - Border, ClientTop + SB}; break;
        case HC_VScrollDown: R = {Wdt - Border - SB, Hgt - Border - SB, Wdt - Border, Hgt - Border}; break;
        case HC_HScrollLeft: R = {Border, Hgt - Border - SB, Border + SB, Hgt - Border}; break;
        // The right arrow ends at ClientRgt and not at the border, which keeps it clear of a
        // vertical bar.
        case HC_HScrollRight: R = {ClientRgt - SB, Hgt - Border - SB, ClientRgt, Hgt - Border}; break;
        default: break;
    }
}

// Content of 600 in a view of 400 at position 0.5 is scrolled by 100.
int32_t TGUIForm::ScrollX() const { return ScrollOffset(ClientSpcX, ClientRgt - Border, HS_Pos); }
int32_t TGUIForm::ScrollY() const { return ScrollOffset(ClientSpcY, ClientBtm - ClientTop, VS_Pos); }

void TGUIForm::ViewToPage(int32_t& X, int32_t& Y) const {
    // The form's own scrolling is left out, as page coordinates start at its outer corner. For X
    // 200, a form at 20 in a parent at 100 with border 4 and scrolled by 50 gives 180 + 50 - 100 -
    // 4 = 126.
    X -= Px;
    Y -= Py;
    for (const TGUIForm* P = Parent; P && P != GUIState().GUIRootTask; P = P->Parent) {
        X += P->ScrollX() - P->Px - P->Border;
        Y += P->ScrollY() - P->Py - P->ClientTop;
    }
}

void TGUIForm::PageToClient(int32_t& X, int32_t& Y) const {
    // Client coordinates include the scroll offset, so they go stale as soon as the form is
    // scrolled.
    X = X - Border + ScrollX();
    Y = Y - ClientTop + ScrollY();
}

void TGUIForm::ClientToPage(int32_t& X, int32_t& Y) const {
    X = X + Border - ScrollX();
    Y = Y + ClientTop - ScrollY();
}

void TGUIForm::ClientToView(int32_t& X, int32_t& Y) const {
    for (const TGUIForm* F = this; F && F != GUIState().GUIRootTask; F = F->Parent) {
        const bool NoOfs = (F->FormStyle & FF_NoScrollOfs) != 0;
        X = X + F->Border - (NoOfs ? 0 : F->ScrollX()) + F->Px;
        Y = Y + F->ClientTop - (NoOfs ? 0 : F->ScrollY()) + F->Py;
    }
}

// -- Rescaling -------------------------------------------------------------------------------------

void RescaleForm(TGUIForm* F, int32_t A, int32_t OldPW, int32_t OldPH) {
    // A is the old unit and divides below, so it must be positive. GUIMetrics must already hold
    // the new unit.
    if (!F || A <= 0) return;
    const int32_t U = GUIMetrics().GUIUnit;
    // The first border seen is kept and later rescales start from it, so rounding does not build
    // up.
    if (F->BaseBorder == 0) F->BaseBorder = F->Border;
    if (F->FormStyle & FF_KeepOnRescale) {
        F->CalcSizes();
        F->MinHgt = Conv(F->MinHgt, A, U);
        F->MinWdt = Conv(F->MinWdt, A, U);
        for (auto& C : F->Child) RescaleForm(C.get(), A, 0, 0);
        F->OnScaleUI(A);
        return;
    }
    // The old client size has to be saved before the border changes, because the gaps of children
    // and controls are measured against it.
    const int32_t CW = F->ClientRgt - F->Border, CH = F->ClientBtm - F->ClientTop;
    // Frame widths are fixed in pixels, so a border made up only of frames is not scaled.
    // Otherwise a base of 6 at unit 8 gives 12.
    if (F->BrdIn + F->BrdEx >= F->BaseBorder)
        F->Border = F->BrdIn + F->BrdEx;
    else
        F->Border = RoundI(double(F->BaseBorder) / 4.0 * U);
    const TGUIForm* P = F->Parent;
    // A parent has already been rescaled at this point, so its new client area is used. Without
    // one, the size passed in serves as both old and new.
    const int32_t PW = P ? P->ClientRgt - P->Border : OldPW, PH = P ? P->ClientBtm - P->ClientTop : OldPH;
    // Horizontal
    {
        // The right gap is kept in whole units. From unit 4 to 6, a form 100 wide at 280 in 400
        // has a gap of 20, which becomes 30.
        const int32_t Gap = Conv(OldPW - F->Wdt - F->Px, A, U);
        const int32_t R = PW - Gap;
        if ((F->Style & FS_AnchorH) == FS_AnchorH) {
            F->Px = Conv(F->Px, A, U);
            F->Wdt = R - F->Px;
        } else {
            if (F->State & FST_Child) {
                F->Wdt = Conv(F->Wdt, A, U);
            } else {
                // For a form that is not a child the client area is what scales. CalcSizes first
                // applies the new border to the old width, so the frame's current width can be
                // added to the converted client width.
                F->CalcSizes();
                F->Wdt += F->Border + Conv(CW, A, U) - F->ClientRgt;
            }
            if ((F->Style & FS_AnchorH) == FS_AnchorRight)
                F->Px = R - F->Wdt;
            else if (F->Style & FS_CentreX)
                F->Px = P ? (P->ClientRgt - P->Border - F->Wdt) / 2 : F->Px;
            else
                F->Px = Conv(F->Px, A, U);
        }
    }
    F->ClientSpcY = Conv(F->ClientSpcY, A, U);
    // Vertical
    {
        const int32_t Gap = (OldPH - F->Hgt - F->Py) / A;
        const int32_t B = PH - Gap * U;
        // A minimised form shows only its caption, so its height comes from the new metrics and
        // not from the old height.
        if (F->State & FST_Minimised) {
            F->Py = Conv(F->Py, A, U);
            F->Hgt = GUIMetrics().CaptionHgt + F->BrdEx;
        } else if ((F->Style & FS_AnchorV) == FS_AnchorV) {
            F->Py = Conv(F->Py, A, U);
            F->Hgt = B - F->Py;
        } else {
            if (F->State & FST_Child) {
                F->Hgt = Conv(F->Hgt, A, U);
            } else {
                F->CalcSizes();
                F->Hgt += F->ClientTop + Conv(CH, A, U) - F->ClientBtm;
            }
            if ((F->Style & FS_AnchorV) == FS_AnchorBottom)
                F->Py = B - F->Hgt;
            else if (F->Style & FS_CentreY)
                F->Py = P ? (P->ClientBtm - P->ClientTop - F->Hgt) / 2 : F->Py;
            else
                F->Py = Conv(F->Py, A, U);
        }
    }
    // The children below read this form's new client edges, so these must be final before the
    // recursion.
    F->CalcSizes();
    F->MinHgt = Conv(F->MinHgt, A, U);
    F->MinWdt = Conv(F->MinWdt, A, U);
    for (auto& C : F->Child) RescaleForm(C.get(), A, CW, CH);
    const int32_t NW = F->ClientRgt - F->Border, NH = F->ClientBtm - F->ClientTop;
    for (int32_t I = 0; I <= F->Controls; ++I) {
        TGUIControl& C = F->Control[I];
        const uint32_t H = C.Style & FS_AnchorH, V = C.Style & FS_AnchorV;
        // The gap is taken before px and wdt are overwritten; it needs both old values.
        const int32_t GapX = U * ((CW - C.wdt - C.px) / A);
        if (H == FS_AnchorH) {
            C.px = int16_t(U * (C.px / A));
            C.wdt = int16_t(NW - GapX - C.px);
        } else {
            int32_t W = U * (C.wdt / A);
            // Narrow controls are kept even: width 12 from unit 4 to 5 gives 15, then 16. From 16
            // units up an odd width stays.
            if ((W & 1) && W < 16 * U) ++W;
            const int32_t OldW = C.wdt;
            C.wdt = int16_t(W);
            if (C.Style & FS_CentreX)
                C.px = int16_t((F->Wdt - W) / 2);
            else if (H == FS_AnchorRight)
                C.px = int16_t(NW - U * ((CW - OldW - C.px) / A) - W);
            else
                C.px = int16_t(U * (C.px / A));
        }
        // The gap to the bottom is kept only if the form itself has the bottom anchor bit;
        // otherwise the control is placed from the top by the row-line rule.
        if (V == FS_AnchorBottom && (F->Style & FS_AnchorBottom)) {
            const int32_t OldH = C.hgt;
            const int32_t Hg = EvenUp(U * (C.hgt / A));
            C.py = int16_t(NH - U * ((CH - OldH - C.py) / A) - Hg);
            C.hgt = int16_t(Hg);
        } else {
            RowLine(C, A, U, false, 0, 0);
        }
        SendControlMsg(&C, CM_Rescaled, A, 0);
    }
    // The form's own hook runs after its children and controls have their new places, so it can
    // build on them.
    F->OnScaleUI(A);
    if (!F->ClntQd.empty()) F->BuildClientQuads();
}

void RescaleControls(TGUIForm* F, int32_t A) {
    // Only the controls are converted here; the form keeps its size, so its current client edges
    // serve as both old and new reference.
    if (!F || A <= 0) return;
    const int32_t U = GUIMetrics().GUIUnit;
    for (int32_t I = 0; I <= F->Controls; ++I) {
        TGUIControl& C = F->Control[I];
        C.wdt = int16_t(EvenUp(U * (C.wdt / A)));
        // The distance runs from the control's left side to the client edge and so includes its
        // width. With ClientRgt 404 and px 304, unit 4 to 6 gives 404 - 150 = 254.
        if ((C.Style & FS_AnchorH) == FS_AnchorRight)
            C.px = int16_t(F->ClientRgt - U * ((F->ClientRgt - C.px) / A));
        else
            C.px = int16_t(U * (C.px / A));
        const bool Bottom = (C.Style & FS_AnchorV) == FS_AnchorBottom;
        RowLine(C, A, U, Bottom, F->ClientBtm, F->ClientBtm);
        SendControlMsg(&C, CM_Rescaled, 0, 0);
    }
}
