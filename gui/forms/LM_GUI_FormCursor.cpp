// The forms' side of the cursor: hit codes (children, resize edges, caption and its buttons,
// scroll bars, controls, body), hover changes, presses on frame elements (resizing, moving by the
// caption, scroll thumbs and auto-repeating arrows, buttons that act on release), and the base
// drag-and-drop protocol, which hands drags to controls or up to the parent.
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Main.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"

#include <algorithm>

namespace {

// A form without a skin gets shape 0. The value -2 matters to GetHitCode: with it, edges and
// controls keep the skin's shape instead of setting their own.
int32_t SkinShape(const TGUIForm* F) { return F->GUISkin ? F->GUISkin->Cursor : 0; }

// All four sides count as inside, so a rectangle from 10 to 30 is 21 pixels wide here, while
// controls are tested without their right and bottom limits.
bool Inside(const TRecti& R, int32_t X, int32_t Y) { return X >= R.l && X <= R.r && Y >= R.t && Y <= R.b; }

// Frame elements whose hover state shows: a change of hover among them redraws.
bool IsHoverElement(int32_t Code) {
    switch (Code) {
        case HC_DerivedHover: case HC_DerivedPress: case HC_HScrollRight: case HC_HScrollLeft:
        case HC_VScrollDown: case HC_VScrollUp: case HC_Maximise: case HC_Hide: case HC_Close: return true;
        default: return false;
    }
}

bool IsArrow(int32_t Code) {
    return Code == HC_VScrollUp || Code == HC_VScrollDown || Code == HC_HScrollLeft || Code == HC_HScrollRight;
}

}  // namespace

// -- Hit codes -----------------------------------------------------------------------------------------

int32_t TGUIForm::GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) {
    // Form stays null only for a point outside. A form that finds nothing returns 0 with Form set
    // to itself, so callers must test the code too.
    Form = nullptr;
    if (X < 0 || Y < 0 || X > Wdt || Y > Hgt) return 0;
    // Children are searched only strictly inside the client area, so this form's frame, caption
    // and scroll bars win over a child that is scrolled beneath them.
    if (X > Border && X < ClientRgt && Y > ClientTop && Y < ClientBtm) {
        int32_t CX = X, CY = Y;
        PageToClient(CX, CY);
        // The search runs from the last child to the first, so where two overlap the later one is
        // hit.
        for (int32_t K = Children() - 1; K >= 0; --K) {
            TGUIForm* C = ChildAt(K);
            if (!C->FVisible || (C->Style & FS_NoHit)) continue;
            if (CX > C->Px && CX < C->Px + C->Wdt && CY > C->Py && CY < C->Py + C->Hgt) {
                const int32_t R = C->GetHitCode(CX - C->Px, CY - C->Py, Form, Graphic);
                // A child answers 0 when it has neither FF_Panel nor FF_Opaque and none of its
                // controls is hit. The search then goes on to its siblings and finally to this
                // form.
                if (R) return R;
            }
        }
    }
    const int32_t Skin = SkinShape(this);
    // Both outputs are set after the child loop because the recursive calls write to them even
    // when they return 0.
    Graphic = Skin;
    Form = this;

    // One horizontal and one vertical part are combined, so a corner is simply both. With Wdt 200
    // and Border 4, X from 0 to 4 is the left edge and from 195 to 200 the right one.
    int32_t Edge = 0;
    if (FormStyle & FF_SizeH) {
        if (X <= Border)
            Edge = HC_EdgeLeft;
        else if (X >= Wdt - Border - 1)
            Edge = HC_EdgeRight;
    }
    if (FormStyle & FF_SizeV) {
        if (Y <= Border)
            Edge |= HC_EdgeTop;
        else if (Y >= Hgt - Border - 1)
            Edge |= HC_EdgeBottom;
    }
    if (Edge) {
        if (Skin != -2) {
            const uint32_t Bits = uint32_t(Edge) & 0xF;   // 1 left, 2 right, 4 top, 8 bottom
            // Left with top is 1 + 4 = 5 and right with bottom is 2 + 8 = 10, which lie on the
            // same diagonal. The remaining corners, 6 and 9, take the other one.
            if (Bits == 1 || Bits == 2)
                Graphic = CUR_SizeWE;
            else if (Bits == 4 || Bits == 8)
                Graphic = CUR_SizeNS;
            else if (Bits == 5 || Bits == 10)
                Graphic = CUR_SizeNWSE;
            else
                Graphic = CUR_SizeNESW;
        }
        // Edges are decided before the caption, so the top strip of a form that can be sized
        // vertically resizes it instead of moving it.
        return Edge;
    }

    if (FormStyle & FF_Caption) {
        // A caption flush with the client area ends at it; an inset one reaches a unit into it.
        const bool Flat =
            (FormStyle & (FF_CaptionInset | FF_Panel | FF_Opaque)) == FF_Opaque || (Style & FS_InnerSunken);
        if (Y < ClientTop + (Flat ? 0 : GUIMetrics().GUIUnit)) {
            for (int32_t Code : {HC_Close, HC_Hide, HC_Maximise}) {
                const uint32_t Bit = Code == HC_Close ? FF_CloseBtn : Code == HC_Hide ? FF_HideBtn : FF_MaxBtn;
                // The flag has to be checked first, since GetInternalRect gives a rectangle even
                // for a button the form does not have.
                if (!(FormStyle & Bit)) continue;
                TRecti R;
                GetInternalRect(Code, R);
                if (Inside(R, X, Y)) return Code;
            }
            return HC_Caption;
        }
    }
    // The vertical bar is tested first and takes the corner when both bars are shown. What is left
    // after the arrows is track and thumb together; CursorActivate tells them apart.
    if ((FormStyle & FF_VScroll) && X >= ClientRgt) {
        for (int32_t Code : {HC_VScrollUp, HC_VScrollDown}) {
            TRecti R;
            GetInternalRect(Code, R);
            if (Inside(R, X, Y)) return Code;
        }
        return HC_VScroll;
    }
    if ((FormStyle & FF_HScroll) && Y >= ClientBtm) {
        for (int32_t Code : {HC_HScrollLeft, HC_HScrollRight}) {
            TRecti R;
            GetInternalRect(Code, R);
            if (Inside(R, X, Y)) return Code;
        }
        return HC_HScroll;
    }

    int32_t CX = X, CY = Y;
    PageToClient(CX, CY);
    // Controls is the last valid index, not a count, hence the inclusive bound. The first match
    // wins, so a lower index lies above a higher one, the reverse of the child order.
    for (int32_t I = 0; I <= Controls; ++I) {
        TGUIControl& C = Control[I];
        if ((C.State & CST_Disabled) || (C.Style & FS_NoHit)) continue;
        if (CX < C.px || CX >= C.px + C.wdt || CY < C.py || CY >= C.py + C.hgt) continue;
        const int32_t A = SendControlMsg(&C, CM_HitTest, CX, CY);
        if (A & HT_Transparent) continue;
        int32_t Part = (A & HC_PartMask) >> HT_PartShift;
        // A control that names no part counts as part 1, so SetHitCode has a part to store as its
        // hover state.
        if (Part == 0) Part = 1;
        if (Skin != -2) {
            // The unsigned cast keeps a shape number with its top bit set from being sign-extended
            // by the shift.
            const int32_t Shape = int32_t(uint32_t(A) >> HT_ShapeShift);
            Graphic = Shape ? Shape : Skin;
        }
        // The index is stored plus one because 0 means no hit: control 0 with part 2 gives 1 | (2
        // << HT_PartShift).
        return (I + 1) | (Part << HT_PartShift);
    }
    return (FormStyle & (FF_Panel | FF_Opaque)) ? HC_Body : 0;
}

int32_t TGUIForm::SetHitCode(int32_t Code) {
    int32_t R = 0;
    const int32_t Old = ControlFromCode(HitCode), New = ControlFromCode(Code);
    if (Old >= 0) {
        // The old part must be cleared before a new one is merged in. Moving from part 1 to part 2
        // of the same control would otherwise leave 3.
        Control[Old].State &= ~0xFF0000u;
        R |= SendControlMsg(&Control[Old], CM_HoverPart, 0);
    }
    if (New >= 0) {
        Control[New].State |= uint32_t(Code) & 0xFF0000u;
        R |= SendControlMsg(&Control[New], CM_HoverPart, Code & HC_PartMask);
    } else if (IsHoverElement(HitCode) || IsHoverElement(Code)) {
        R = GR_Redraw;
    }
    HitCode = Code;
    return R;
}

// -- Presses, moves and releases -----------------------------------------------------------------------

int32_t TGUIForm::CursorActivate(TCursor& Cursor, uint32_t Action) {
    // The press acts on HitCode as SetHitCode last stored it, without a new hit test, so hover
    // must be current. CaptureCode then records what was pressed, and CursorMove and
    // CursorDeactivate go by it.
    Action &= ~BST_Press;
    int32_t PX = Cursor.X, PY = Cursor.Y;
    ViewToPage(PX, PY);
    int32_t R = 0;
    if (const int32_t I = ControlFromCode(HitCode); I >= 0) {
        if (Action & BST_DoubleClick) return 0;   // the cursor repeats it as a plain press
        int32_t CX = PX, CY = PY;
        PageToClient(CX, CY);
        R = SendControlMsg(&Control[I], CM_CursorAction, int32_t(Action), PackPoint(CX, CY));
        // The whole mask is compared, so a reply holding only some of its bits does not capture.
        // The part is dropped from the code because the capture belongs to the control as a whole.
        if ((R & GR_Capture) == GR_Capture) CaptureCode = HitCode & HC_ControlMask;
        if (HasRedrawBits(R)) RequestRedraw();
    } else if (Action == 1) {
        // Capture is assumed for any frame element; the branches that decline it have to reset
        // both R and CaptureCode.
        R = GR_Capture;
        CaptureCode = HitCode;
        if (IsEdgeCode(HitCode)) {
            const uint32_t Bits = uint32_t(HitCode) & 0xF;
            // CAp0 and CAp1 depend on what is captured: start position or size for an edge, start
            // position for the caption, and for a scroll bar the grab point within the thumb.
            CAp0 = (Bits & 1) ? Px : Wdt;
            CAp1 = (Bits & 4) ? Py : Hgt;
        } else if (HitCode == HC_DerivedPress || HitCode == HC_Close || HitCode == HC_Hide || HitCode == HC_Maximise) {
            // Captured: the button acts on release, and only over itself.
        } else if (IsArrow(HitCode)) {
            // TimerActivate does nothing for an arrow unless CaptureHit is set, so it is set
            // first. The direct call makes the first scroll step come with the press itself.
            CaptureHit = true;
            TimerActivate();
            R = GR_Capture | GR_AutoRepeat;
        } else if (HitCode == HC_HScroll || HitCode == HC_VScroll) {
            const bool H = HitCode == HC_HScroll;
            const int32_t Len = H ? HS_TLen : VS_TLen;
            // With the thumb at 40 and 30 long, a press at 50 gives 10 and the thumb stays put. A
            // press at 100 gives 60, which is off the thumb, so 15 is used and the thumb jumps
            // there.
            CAp0 = H ? PX - HS_TPos : PY - VS_TPos;
            if (CAp0 < 0 || CAp0 > Len) {
                CAp0 = Len / 2;   // the thumb centres on the pointer at once
                CursorMove(Cursor, Cursor.X, Cursor.Y);
            }
        } else if (HitCode == HC_Caption) {
            if (FormStyleEx & 0x20) {   // a form that cannot be moved
                // CaptureCode was already set above and must be undone here, or later moves would
                // drag the form.
                CaptureCode = 0;
                return 0;
            }
            CAp0 = Px;
            CAp1 = Py;
        } else {
            CaptureCode = 0;
            R = 0;
        }
        RequestRedraw();
    }
    if (!(R & GR_TakeFocus) && HitCode == HC_Body && (Style & FS_FocusOnPress)) R |= GR_TakeFocus;
    // This also covers a control's reply, so a control can ask for auto-repeat just as the arrows
    // do.
    if (R & GR_AutoRepeat) {
        GUIState().ScrollRepeatForm = this;
        if (ToolTipState().GUITimerID) RestartTimer(ToolTipState().GUITimerID, -6);
    }
    if ((R & GR_Capture) == GR_Capture) CaptureHit = true;
    return R;
}

int32_t TGUIForm::CursorMove(TCursor& Cursor, int32_t X, int32_t Y) {
    // Only scroll bars, buttons and controls use these page coordinates. Edges and the caption use
    // the raw X and Y, because page coordinates are relative to Px and Py, which those drags
    // change.
    int32_t PX = X, PY = Y;
    ViewToPage(PX, PY);
    const int32_t SB = GUIMetrics().ScrollBarW;
    if (IsEdgeCode(CaptureCode)) {
        const uint32_t Bits = uint32_t(CaptureCode) & 0xF;
        int32_t NW = Wdt, NH = Hgt;
        if (Bits & 1) {
            // The right side stays fixed. With Px 100, Wdt 200 and MinWdt 50, a drag of 180 to the
            // right gives Px 280 and width 20, which is corrected to Px 250 and width 50.
            const int32_t Right = Px + Wdt;
            Px = std::max(0, CAp0 + X - Cursor.CapX);
            NW = Right - Px;
            if (NW < MinWdt) {
                NW = MinWdt;
                Px = Right - MinWdt;
            }
        } else if (Bits & 2) {
            NW = std::max(MinWdt, X + CAp0 - Cursor.CapX);
        }
        if (Bits & 4) {
            const int32_t Bottom = Py + Hgt;
            Py = std::max(0, CAp1 + Y - Cursor.CapY);
            NH = Bottom - Py;
            if (NH < MinHgt) {
                NH = MinHgt;
                Py = Bottom - MinHgt;
            }
        } else if (Bits & 8) {
            NH = std::max(MinHgt, Y + CAp1 - Cursor.CapY);
        }
        SetSize(NW, NH);
        RequestRedraw();
        return 0;
    }
    switch (CaptureCode) {
        case HC_HScroll: {
            // This is the free travel of the thumb; a thumb that fills its track has none, and the
            // test avoids dividing by zero. With travel 200, a thumb 100 along gives position 0.5.
            const int32_t Track = ClientRgt - Border - 2 * SB - HS_TLen;
            if (Track > 0) SetHScroll(float(PX - Border - SB - CAp0) / float(Track));
            RequestRedraw();
            return 0;
        }
        case HC_VScroll: {
            const int32_t Track = Hgt - Border - ClientTop - 2 * SB - VS_TLen;
            if (Track > 0) SetVScroll(float(PY - ClientTop - SB - CAp0) / float(Track));
            RequestRedraw();
            return 0;
        }
        case HC_Caption:
            // The start position plus the pointer's travel: Px 100, pressed at 150 and now at 170,
            // gives 120. Unlike an edge drag this is not held at 0.
            Px = X + CAp0 - Cursor.CapX;
            Py = Y + CAp1 - Cursor.CapY;
            RequestRedraw();
            return 0;
        default: break;
    }
    if (CaptureCode < 0) {
        TGUIForm* F = nullptr;
        int32_t Shape = 0;
        // The element must be hit on this very form, so a child lying over it counts as off.
        // Leaving an arrow pauses its scrolling, and leaving a button keeps the release from
        // acting.
        const bool On = GetHitCode(PX, PY, F, Shape) == CaptureCode && F == this;
        if (On != CaptureHit) {
            CaptureHit = On;
            RequestRedraw();
        }
        return 0;
    }
    // No bounds are checked, so a captured control keeps getting moves after the pointer has left
    // it.
    if (const int32_t I = ControlFromCode(CaptureCode); I >= 0) {
        int32_t CX = PX, CY = PY;
        PageToClient(CX, CY);
        const int32_t R = SendControlMsg(&Control[I], CM_CursorMove, PackPoint(CX, CY));
        if (HasRedrawBits(R)) RequestRedraw();
        return R;
    }
    return 0;
}

int32_t TGUIForm::CursorDeactivate(TCursor& Cursor, uint32_t Action) {
    if (CaptureCode < 0) {
        const int32_t Code = CaptureCode;
        if (CaptureHit) {
            if (Code == HC_Maximise) {
                if (State & FST_Maximised)
                    Restore();
                else
                    Maximise();
            } else if (Code == HC_Hide) {
                SetVisiblen(false);
            } else if (Code == HC_Close) {
                Close(nullptr);
            }
        }
        // During a stepped drag only the scroll position is snapped while the thumb follows the
        // pointer, so the thumb has to be placed again from that position.
        if ((FormStyle & FF_Stepped) && (Code == HC_HScroll || Code == HC_VScroll)) {
            // The thumb lands on the snapped position it was dragged to.
            CaptureCode = 0;
            if (Code == HC_HScroll)
                CalcHScroll();
            else
                CalcVScrolln();
        }
    } else if (const int32_t I = ControlFromCode(CaptureCode); I >= 0) {
        // Capture is cleared before the message, so the control's handler already runs with the
        // form uncaptured.
        CaptureCode = 0;
        int32_t PX = Cursor.X, PY = Cursor.Y;
        ViewToPage(PX, PY);
        PageToClient(PX, PY);
        const int32_t R = SendControlMsg(&Control[I], CM_CursorRelease, int32_t((Action & 0xFFFF) + 0x10000),
                                         PackPoint(PX, PY));
        if (HasRedrawBits(R)) RequestRedraw();
    }
    CaptureCode = 0;
    CaptureHit = false;
    // Only this form's own repeat is stopped; one that belongs to another form goes on.
    if (GUIState().ScrollRepeatForm == this) GUIState().ScrollRepeatForm = nullptr;
    RequestRedraw();
    return GR_ReleaseCapture;
}

// -- Drag and drop ---------------------------------------------------------------------------------------

int32_t TGUIForm::QueryDragDrop(uint32_t DragID, int32_t Hit) {
    // A control under the pointer decides alone: its refusal is final and is not passed on to the
    // parent.
    if (const int32_t I = ControlFromCode(Hit); I >= 0)
        return (Control[I].Style & 0x100000) ? 0 : SendControlMsg(&Control[I], CM_QueryDrop, int32_t(DragID));
    // Hit is known not to be a control code here, so the parent cannot take it for one of its own
    // controls.
    if ((FormStyle & FF_DropToParent) && Parent) return Parent->QueryDragDrop(DragID, Hit);
    return 0;
}

// The drag travels as the cursor's own record (GUICursor.DragData): message arguments are 32 bits
// and cannot carry a pointer, so the control is given the drag's kind and reads the rest there.
int32_t TGUIForm::DoDragDrop(TDragData& Drag, int32_t Hit) {
    if (Hit == HC_None) return Drag.Source ? Drag.Source->DragDropped(Drag, Hit) : 0;
    if (const int32_t I = ControlFromCode(Hit); I >= 0)
        return SendControlMsg(&Control[I], CM_Drop, int32_t(Drag.DragID));
    if ((FormStyle & FF_DropToParent) && Parent) return Parent->DoDragDrop(Drag, Hit);
    return 0;
}

// The control that started the drag hears how it ended, a cancelled drop or a drop nowhere too
// (Hit HC_None): it may be holding the dragged thing back until then.
int32_t TGUIForm::DragDropped(TDragData& Drag, int32_t Hit) {
    int32_t Code = CaptureCode;
    // CursorDeactivate clears CaptureCode, so once the button is up the code kept by the cursor is
    // used, provided the drag began on this form.
    if (ControlFromCode(Code) < 0 && GUICursor.DragForm == this) Code = GUICursor.DragCode;
    if (const int32_t I = ControlFromCode(Code); I >= 0)
        SendControlMsg(&Control[I], CM_DragEnded, int32_t(Drag.DragID), Hit);
    return 0;
}
