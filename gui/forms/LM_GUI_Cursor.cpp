// The GUI cursor's state machine: polling and hit-testing, presses, double clicks, clicks on
// release, capture, drag start and drop, and the guard around presses and releases. The forms'
// side (hit codes, frame elements, controls' cursor messages) is in LM_GUI_FormCursor.cpp.
#include "gui/forms/LM_GUI_Cursor.h"

#include "gui/forms/LM_GUI_Main.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "core/base/LM_MessageText.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"

#include <cstdlib>
#include <exception>

TCursor GUICursor;

namespace {
bool CursorOn = false;   // between InitialiseGUICursor and FinaliseGUICursor
}
void (*ArmToolTipProc)(TGUIForm* Form, int32_t Code, bool FullDelay) = ArmToolTip;
TProcedure HideToolTipProc = HideToolTip;

namespace {

constexpr uint32_t DoubleClickMs = 450;
constexpr int32_t DoubleClickSlop = 2;   // pixels, exclusive, on each axis
constexpr int32_t ShapeNoDrop = CUR_No, ShapeArrow = CUR_Default, ShapeHidden = -2, ShapeNone = -1;

// The form under (X, Y) from the root task; nullptr (shape ShapeNone) outside the root's area.
TGUIForm* RootHit(int32_t X, int32_t Y, int32_t& Code, int32_t& Shape) {
    Code = 0;
    Shape = ShapeNone;
    if (!GUIState().GUIRootTask || X < 0 || Y < 0 || X >= GUIState().GUIRootTask->Wdt || Y >= GUIState().GUIRootTask->Hgt) return nullptr;
    TGUIForm* Form = nullptr;
    Shape = ShapeArrow;
    Code = GUIState().GUIRootTask->GetHitCode(X, Y, Form, Shape);
    return Form;
}

}  // namespace

// -- Frame ----------------------------------------------------------------------------------------------

bool TCursor::Update(bool Forced) {
    const bool Force = Forced || Invalidated;
    Invalidated = false;
    int32_t NX = 0, NY = 0;
    GetCursorClientPos(NX, NY);
    const bool Moved = NX != X || NY != Y;
    if (!Moved && !Force) return false;
    if (Moved) {
        if (FGraphic == ShapeHidden || (DragData.DragID && DragData.DrawGraphic)) RequestRedraw();
        X = NX;
        Y = NY;
        if (OnChange) OnChange(this, 1024);
    }

    bool Crossed = false;
    if (State & BST_Buttons) {
        if (!(State & BST_Moved) && (std::abs(X - CapX) > DragThreshold || std::abs(Y - CapY) > DragThreshold)) {
            State |= BST_Moved;
            Crossed = true;
        }
    } else {
        State &= ~BST_Moved;
    }

    if (CaptureObj) {
        GUIState().CurrentTask = CaptureObj->Task;
        if (DragData.DragID) {
            int32_t Code = 0, Shape = ShapeNone;
            TGUIForm* Form = RootHit(X, Y, Code, Shape);
            Shape = ShapeNoDrop;
            DropForm = nullptr;
            int32_t Answer = 0;
            if (Form) {
                Answer = Form->QueryDragDrop(DragData.DragID, Code);
                if (Answer & 1) {
                    DropForm = Form;
                    DropCode = Code;
                    Shape = ShapeArrow;
                }
            }
            if (DragData.Flags & DF_HideCursor) Shape = ShapeHidden;
            if (Answer & (1 | GR_TipFullDelay))
                SetHitCode(DropForm, DropCode);
            else
                SetHitCode(nullptr, 0);
            SetGraphicn(Shape);
        } else {
            const int32_t R = CaptureObj->CursorMove(*this, X, Y);
            if (HasRedrawBits(R)) RequestRedraw();
            if (R & GR_ReleaseCapture) DeactivateStaten(0);
        }
        return Moved;
    }

    if (State & BST_Buttons) {
        if (!StateHandled && Crossed && HitObj) {
            const int32_t R = TriggerAction(State | BST_DragStart);
            if (R & GR_DragOrTip) StartDrag();
        }
        return Moved;
    }

    int32_t Code = 0, Shape = ShapeArrow;
    TGUIForm* Form = nullptr;
    if (TGUIForm* E = ExclusiveHitObj) {
        int32_t PX = X, PY = Y;
        E->ViewToPage(PX, PY);
        // Outside the pop-up nothing is hovered, so that the next press closes it.
        if (PX >= 0 && PY >= 0 && PX < E->Wdt && PY < E->Hgt) {
            TGUIForm* Inner = nullptr;
            Code = E->GetHitCode(PX, PY, Inner, Shape);
            Form = E;
        }
    } else {
        Form = RootHit(X, Y, Code, Shape);
        if (!Form && Shape == ShapeNone) {
            SetHitCode(nullptr, 1);
            SetGraphicn(ShapeNone);
            return Moved;
        }
    }
    if (Form) {
        SetHitCode(Form, Code);
        SetGraphicn(Shape);
    } else {
        SetHitCode(nullptr, 1);
        SetGraphicn(ShapeArrow);
    }
    return Moved;
}

// -- Hover ---------------------------------------------------------------------------------------------

int32_t TCursor::SetHitCode(TGUIForm* Form, int32_t Code) {
    if (ExclusiveHitObj && Form && Form != ExclusiveHitObj) {
        HitObj = nullptr;
        HitCode = HC_None;
        return 0;
    }
    int32_t R = 0;
    if (Form != HitObj) {
        if (HitObj) R |= HitObj->SetHitCode(0);
        HitObj = Form;
        HitCode = HC_None;
    }
    if (HitObj && Code != HitCode) {
        R |= HitObj->SetHitCode(Code);
        HitCode = Code;
        if (Code == HC_Body) R |= HitObj->CursorHover();
    }
    if ((R & GR_DragOrTip) && HitObj && ArmToolTipProc) ArmToolTipProc(HitObj, Code, (R & GR_TipFullDelay) != 0);
    if (HasRedrawBits(R)) RequestRedraw();
    return R;
}

TGUIForm* TCursor::GetGlobalHit() {
    int32_t Code = 0, Shape = 0;
    return RootHit(X, Y, Code, Shape);
}

void TCursor::SetGraphicn(int32_t Index) {
    if (Index == FGraphic) return;
    SetMouseCursor(Index);
    FGraphic = Index;
}

void TCursor::SetClipRect(const TRect* Rect) { ClipCursorToRect(Rect); }

// -- Presses -------------------------------------------------------------------------------------------

int32_t TCursor::TriggerAction(uint32_t Action) {
    TGUIForm* Target = CaptureObj ? CaptureObj : HitObj;
    if (!Target) return 0;
    GUIState().CurrentTask = Target->Task;
    TGUIForm* const Held = CaptureObj;
    const int32_t R = Target->CursorActivate(*this, Action);
    if (CaptureObj && CaptureObj != Held) {
        // The handler opened a pop-up that took the capture (a menu): the press ends here, and
        // neither this answer nor the button's release may take the capture back from it.
        if (HasRedrawBits(R)) RequestRedraw();
        return GR_NotHandled;
    }
    if (R == 0) return 0;
    if (HasRedrawBits(R)) RequestRedraw();
    if (!(R & GR_NotHandled)) {
        StateHandled = true;
        if (HitObj) HitObj->Activate((R & GR_TakeFocus) ? HitObj->HitCode : 0);
        if ((R & GR_Capture) == GR_Capture && HitObj) {
            CaptureObj = HitObj;
            HitCode = HC_None;
            CaptureMouse();
        } else {
            SetCapture(nullptr);
        }
    }
    return R;
}

void TCursor::ActivateState(uint32_t Press) {
    try {
        // A second button while the first holds a capture cancels what the first began.
        if ((State & BST_Buttons) && CaptureObj) {
            StateHandled = true;
            NewState = Press;
            DeactivateStaten(State | BST_Cancel);
            NewState = 0;
            StateHandled = false;
            return;
        }
        State = 0;
        StateHandled = false;
        // Hit-tested afresh even when the pointer has not moved: a form may have opened, closed or
        // moved under it since, and the press belongs to what is under it now.
        Update(true);
        if (Press & BST_Buttons) {
            ActX = X;
            ActY = Y;
        }
        if (HideToolTipProc) HideToolTipProc();
        if (CaptureObj) HitObj = CaptureObj;

        if (ExclusiveHitObj && ExclusiveHitObj != HitObj) {
            TGUIForm* E = ExclusiveHitObj;
            HitObj = nullptr;
            HitCode = HC_None;
            ExclusiveHitObj = nullptr;
            E->Close(nullptr);
            Update(true);
            return;   // the press only closed the pop-up
        }

        int32_t R;
        if (MainState().FrameTime - LastStateTime < DoubleClickMs && Press == LastState && std::abs(X - CapX) < DoubleClickSlop &&
            std::abs(Y - CapY) < DoubleClickSlop) {
            R = TriggerAction(Press | BST_DoubleClick);
            if ((R & ~GR_TakeFocus) == 0)
                R = TriggerAction(Press | BST_Press);   // nobody wanted the double click: a plain press
            else if (R != GR_NotHandled)
                IgnoreRelease = uint16_t(Press & BST_Buttons);   // (unhandled, its release finds nothing held)
        } else {
            LastState = uint16_t(Press);
            LastStateTime = MainState().FrameTime;
            NewState = Press;
            R = TriggerAction(Press | BST_Press);
            NewState = 0;
        }
        if (R == GR_NotHandled) return;
        if (R & GR_DragOrTip) StartDrag();
        State = Press;
        if (R == 0 || R == GR_TakeFocus) StateHandled = false;
        if (!(Press & BST_DragStart)) {
            CapX = X;
            CapY = Y;
        }
    } catch (const std::exception& E) {
        ResetAfterError();
        ReportMessage(MK_Error, "Input Error", WithCause("Error processing cursor state activation.", E));
    } catch (...) {   // form handlers are any module's code
        ResetAfterError();
        ReportMessage(MK_Error, "Input Error", WithUnknownCause("Error processing cursor state activation."));
    }
}

void TCursor::StartDrag() {
    DragForm = HitObj;
    DragCode = HitCode;
    DropForm = HitObj;
    DropCode = HitCode;
    DragData.Source = HitObj;
    HitObj = nullptr;
}

// -- Releases ------------------------------------------------------------------------------------------

void TCursor::DeactivateStaten(uint32_t Released) {
    try {
        Release(Released);
    } catch (const std::exception& E) {
        ResetAfterError();
        ReportMessage(MK_Error, "Input Error", WithCause("Error processing cursor state deactivation.", E));
    } catch (...) {   // form handlers are any module's code
        ResetAfterError();
        ReportMessage(MK_Error, "Input Error", WithUnknownCause("Error processing cursor state deactivation."));
    }
}

void TCursor::Release(uint32_t Released) {
    if (Released & IgnoreRelease & BST_Buttons) {
        // The release of a handled double click.
        State = 0;
        IgnoreRelease = 0;
        if (CaptureObj) SetCapture(nullptr);
        return;
    }
    if ((Released & BST_Buttons) && !(Released & State & BST_Buttons)) return;   // not the held button

    if (DragData.DragID) FinishDrag(Released);

    if (StateHandled) {
        if (TGUIForm* C = CaptureObj) {
            CaptureObj = nullptr;
            Releasing = C;
            GUIState().CurrentTask = C->Task;
            const int32_t R = C->CursorDeactivate(*this, Released);
            const bool Gone = Releasing != C;   // freed inside its own handler (FormGone)
            Releasing = nullptr;
            if (Gone) {
                State = 0;
                Update(true);
                return;
            }
            if (R & GR_ReleaseCapture) {
                if (!CaptureObj) SetCapture(nullptr);
            } else if (R & GR_NotHandled) {
                CaptureObj = C;
            }
            C->SetHitCode(0);
            if (HasRedrawBits(R)) RequestRedraw();
        } else if (HitObj) {
            HitObj->CursorDeactivate(*this, Released);
        }
    } else if (!(State & BST_Moved)) {
        if (TriggerAction(State | BST_Click) != 0) HitObj = nullptr;
    }
    State = 0;
    Update(true);
}

void TCursor::FinishDrag(uint32_t Released) {
    if (TGUIForm* D = DropForm) {
        if (Released & BST_Cancel) DropCode = HC_None;
        D->DoDragDrop(DragData, DropCode);
        HitCode = 0;
        DropForm = nullptr;
    } else if (DragForm) {
        DragForm->DragDropped(DragData, HC_None);
    }
    if (TProcedure Ended = OnDragEnded) {
        OnDragEnded = nullptr;
        Ended();
    }
    EndDrag();
}

void TCursor::EndDrag() {
    if (TGUIForm* F = DragForm) {
        F->HitCode = DragCode;
        F->SetHitCode(0);
    }
    DragForm = nullptr;
    DropForm = nullptr;
    DragData.DragID = 0;
    DragData.DrawGraphic = nullptr;
    DragData.Graphic = nullptr;
    DragData.Source = DragData.Dest = nullptr;
    DragData.Flags = 0;
    DragData.Data.Reset();
}

// -- Capture -------------------------------------------------------------------------------------------

void TCursor::SetCapture(TGUIForm* Form) {
    if (TGUIForm* Old = CaptureObj) {
        GUIState().CurrentTask = Old->Task;
        Old->CursorDeactivate(*this, BST_CaptureTaken);
    }
    CaptureObj = Form;
    if (Form) {
        CapX = X;
        CapY = Y;
        if (HitObj) {
            HitObj->SetHitCode(0);
            HitObj = nullptr;
        }
        CaptureMouse();
    } else {
        Update(true);
        ReleaseMouse();
        ClipCursorToRect(nullptr);
    }
    State &= ~BST_Moved;
}

// -- Failures, focus and forms that go -------------------------------------------------------------

// A handler threw in the middle of a press or release: whatever it left half done, the cursor
// goes back to idle with no capture and no drag, so the GUI keeps taking input.
void TCursor::ResetAfterError() {
    TGUIForm* C = CaptureObj ? CaptureObj : Releasing;
    CaptureObj = Releasing = nullptr;
    if (C) {
        C->CaptureCode = 0;
        C->CaptureHit = false;
    }
    GUIState().ScrollRepeatForm = nullptr;
    // The drag's state is cleared below whatever EndDrag got to. The handler's failure is the one
    // the caller reports; one while ending the drag goes to the log.
    try {
        if (DragData.DragID) EndDrag();
    } catch (const std::exception& E) {
        ReportMessage(MK_LogOnly, "Input Error", WithCause("Error ending the drag.", E));
    } catch (...) {   // the form's hit-code handler is any module's code
        ReportMessage(MK_LogOnly, "Input Error", WithUnknownCause("Error ending the drag."));
    }
    DragForm = DropForm = nullptr;
    DragData = TDragData{};
    OnDragEnded = nullptr;
    State = NewState = 0;
    IgnoreRelease = 0;
    StateHandled = false;
    HitObj = nullptr;
    HitCode = HC_None;
    Invalidated = true;
    ReleaseMouse();
    ClipCursorToRect(nullptr);
}

void TCursor::FocusLost() {
    NewState = 0;
    if (State & BST_Buttons) DeactivateStaten(State);
    State = 0;
    if (CaptureObj) {
        TGUIForm* C = CaptureObj;
        CaptureObj = nullptr;
        C->CaptureCode = 0;
        C->CaptureHit = false;
        ReleaseMouse();
        // With nothing left pressed this only tells the form it lost the capture (an open menu
        // closes).
        C->CursorDeactivate(*this, BST_CaptureTaken);
    }
    if (HitObj) HitObj->SetHitCode(0);
    HitObj = nullptr;
    HitCode = HC_None;
    FGraphic = HC_None;   // no shape known: the next one is applied whatever it is
}

void TCursor::FormGone(TGUIForm* Form) {
    if (!Form) return;
    if (HitObj == Form) {
        HitObj = nullptr;
        HitCode = HC_None;
    }
    if (CaptureObj == Form) {
        CaptureObj = nullptr;
        // A drag outlives the form it started in: the button stays held, so that its release
        // still drops (or cancels) the drag instead of leaving it to the next press.
        if (!DragData.DragID) State = 0;
        ReleaseMouse();
        ClipCursorToRect(nullptr);   // a confinement the capturer set goes with it
    }
    if (Releasing == Form) Releasing = nullptr;
    if (ExclusiveHitObj == Form) ExclusiveHitObj = nullptr;
    if (DropForm == Form) DropForm = nullptr;
    if (DragForm == Form) DragForm = nullptr;
    if (DragData.Source == Form) DragData.Source = nullptr;
    if (DragData.Dest == Form) DragData.Dest = nullptr;
}

void TCursor::Reset() {
    DragData = TDragData{};
    *this = TCursor{};
}

// -- Module --------------------------------------------------------------------------------------------

void InitialiseGUICursor() {
    GUICursor.Reset();
    CursorOn = true;
}

void FinaliseGUICursor() {
    CursorOn = false;
    GUICursor.Reset();
}

bool GUICursorStarted() { return CursorOn; }

void GUICursorFrameUpdate() {
    if (CursorOn) GUICursor.Update(false);
}
