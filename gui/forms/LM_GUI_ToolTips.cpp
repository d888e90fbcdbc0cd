// Tool tips: arming, choosing, showing and fading; and the GUI timer that drives them.
#include "gui/forms/LM_GUI_ToolTips.h"

#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_MessageBox.h"
#include "gui/drawing/LM_Text.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/program/LM_Main.h"

#include <algorithm>
#include <cmath>

// Built on first use rather than at compile time: the record holds strings, which not every
// compiler here can construct as a constant.
TToolTipState& ToolTipState() {
    static TToolTipState Rec;
    return Rec;
}
// The tips are only forgotten here, not deleted, since the root task owns them. The timer's ID
// lives in the same record, so StopGUITimer has to run first or the ID is lost with the timer
// still added. TipClasses lies outside the record and keeps its entries.
void ResetToolTipState() { ToolTipState() = TToolTipState{}; }
std::vector<TGetTipClass> TipClasses;

namespace {

void InvalidateInvokerTask(const TAbstractToolTip* Tip) {
    // Invoker is null once ForgetToolTipForm has dropped it, and a tip can still be fading then.
    if (Tip->Invoker && Tip->Invoker->Task && Tip->Invoker->Task->IsTask())
        static_cast<TGUITask*>(Tip->Invoker->Task)->Invalidate(35);
}

void Disarm() {
    ToolTipState().TipForm = nullptr;
    ToolTipState().TipCode = 0;
    // A negative time means unarmed, because 0 could be a real frame time.
    ToolTipState().TipArmTime = -1;
}

// The tip for the armed element, with its caption; nullptr when a tip class gives none.
TAbstractToolTip* ChooseTip() {
    const int32_t I = ToolTipState().TipForm->ControlFromCode(ToolTipState().TipCode);
    // A negative index means the code names no control, so the text comes from ToolTipText instead
    // of a caption.
    if (I < 0) {
        if (StandardToolTip()) ToolTipState().ToolTip->Caption = ToolTipState().ToolTipText;
        return ToolTipState().ToolTip;
    }
    TGUIControl& C = ToolTipState().TipForm->Control[I];
    TAbstractToolTip* Tip = nullptr;
    // The control answers with a number from RegisterTipClass, counted from 1. Zero, a number past
    // the list or an empty entry falls back to the standard tip.
    const int32_t K = SendControlMsg(&C, CM_TipClass);
    if (K >= 1 && size_t(K) <= TipClasses.size() && TipClasses[size_t(K - 1)])
        Tip = TipClasses[size_t(K - 1)](K);
    else
        Tip = StandardToolTip();
    if (!Tip) return nullptr;
    // A push button's tip is its own text; every other control shows its caption.
    Tip->Caption = C.CntrlClass == CC_PushButton ? std::string(C.iDat0.S() ? C.iDat0.S() : "") : C.FCaption;
    return Tip;
}

void TickPendingTip() {
    if (!ToolTipState().TipForm || ToolTipState().TipArmTime < 0 || ToolTipState().TipArmTime + int64_t(TipDelay) >= int64_t(MainState().FrameTime)) return;
    // The tip shows only if the form's hovered element is still the one that was armed.
    if (ToolTipState().TipForm->HitCode == ToolTipState().TipCode) {
        if (TAbstractToolTip* Tip = ChooseTip()) {
            Tip->Invoker = ToolTipState().TipForm;
            Tip->TipShow();
            // Showing the same tip again must not hide it, as that would undo the TipShow just
            // made.
            if (Tip != ToolTipState().ShownTip) {
                if (ToolTipState().ShownTip) ToolTipState().ShownTip->Hide();
                ToolTipState().ShownTip = Tip;
            }
        }
    }
    // Runs whether or not a tip came up, so one arming gives at most one attempt.
    Disarm();
}

void TimerProc(TLMTimer*) { GUITimerTick(); }

}  // namespace

// -- Tips ---------------------------------------------------------------------------------------------

TAbstractToolTip::TAbstractToolTip(TGUIForm* ParentForm) : TGUIForm(ParentForm) {
    Style |= FS_OuterRaised | FS_NoHit;
    FormStyle |= FF_OnTop | FF_ShadowBox;
    FreeOnClose = false;
}

TAbstractToolTip::~TAbstractToolTip() {
    // The order matters: with ToolTip cleared first, the next line gives ShownTip null when the
    // standard tip itself dies, and the standard tip when another one does.
    if (ToolTipState().ToolTip == this) ToolTipState().ToolTip = nullptr;
    if (ToolTipState().ShownTip == this) ToolTipState().ShownTip = ToolTipState().ToolTip;
}

void TAbstractToolTip::TipShow() {
    // Turning a fade round keeps the opacity continuous. At frame time 1000 with a fade out ending
    // at 1064, opacity is 64/256 = 0.25; the new end is 256 + 2000 - 1064 = 1192, and Draw
    // computes 1 - 192/256 = 0.25 again.
    if (AniState == 2)
        AniTime = FadeTime + 2 * MainState().FrameTime - AniTime;   // back in from where the fade out is
    else
        AniTime = MainState().FrameTime + FadeTime;
    AniState = 1;
    // The life counts from the end of the fade in, not from its start.
    ShowTime = AniTime + TipLife;
    Showing = true;
}

void TAbstractToolTip::Hide() {
    TGUIForm::Hide();
    if (Showing) {
        Showing = false;
        AniState = 2;
        AniTime = MainState().FrameTime + FadeTime;
        RequestRedraw();
    }
}

void TToolTip::TipShow() {
    TAbstractToolTip::TipShow();
    const int32_t U = GUIMetrics().GUIUnit;
    int32_t TextW = 0;
    if (GUIMetrics().NormalFont) {
        SelectFont(GUIMetrics().NormalFont);
        // Takes the larger of a nominal width per character and the measured one. Caption must
        // therefore be set before TipShow, as ChooseTip does.
        TextW = std::max(int32_t(Caption.size()) * GUIMetrics().NormalFont->Kerning, TextWidth(Caption));
    }
    Wdt = TextW + 4 * U;
    Hgt = 2 * U + (GUIMetrics().NormalFont ? GUIMetrics().NormalFont->Leading : 12);
    ClientRgt = Wdt - 1;
    SetVisiblen(true);
    PopUp(ToolTipState().TipPointerX - 1, ToolTipState().TipPointerY - 1, ToolTipState().TipPointerX - 1, ToolTipState().TipPointerY + 22);
    RequestRedraw();
}

void TToolTip::Hide() {
    // A fade out already running keeps its end time; restarting it would make the tip jump back to
    // full opacity.
    if (AniState == 2) return;
    AniState = 2;
    AniTime = MainState().FrameTime + FadeTime;
    Showing = false;
    RequestRedraw();
}

void TToolTip::Draw() {
    if (AniState == 1) {
        // The times are compared and subtracted as signed 64-bit values, so a difference below
        // zero cannot wrap round.
        if (int64_t(MainState().FrameTime) < int64_t(AniTime)) {
            Opacity = 1.0f - float(int64_t(AniTime) - int64_t(MainState().FrameTime)) / float(FadeTime);
            InvalidateInvokerTask(this);
        } else {
            Opacity = 1;
            AniState = 0;
        }
        // Each fading frame asks for the next one, otherwise the fade would stall until something
        // else caused a redraw.
        RequestRedraw();
    } else if (AniState == 2) {
        if (int64_t(MainState().FrameTime) >= int64_t(AniTime)) {
            Opacity = 0;
            SetVisiblen(false);
            AniState = 0;
            return;
        }
        Opacity = float(int64_t(AniTime) - int64_t(MainState().FrameTime)) / float(FadeTime);
        InvalidateInvokerTask(this);
        RequestRedraw();
    } else if (!Showing) {
        SetVisiblen(false);
        return;
    }
    // Needed when a fade out passed its end undrawn and TipShow then reversed it: at 1000 with an
    // end of 900 the new end is 1356, which gives an opacity below 0.
    Opacity = std::clamp(Opacity, 0.0f, 1.0f);
    PushTranslate2D(float(Px), float(Py));
    SetGUIOpacity(Opacity, Opacity);
    DrawDropShadow(int32_t(std::lround(Opacity * 255)), 0, 0, float(Wdt), float(Hgt));
    DrawGradientPanel(GUIGraphicsState().SkinFrame[3], GUIGraphicsState().SkinFrame[5], 1, 1, float(Wdt - 1), float(Hgt - 1), 0.75f);
    DrawFourColourOutline(GUIGraphicsState().SkinFrame[6], GUIGraphicsState().SkinFrame[5], GUIGraphicsState().SkinFrame[2], 0, 0, float(Wdt), float(Hgt), GUIGraphicsState().SkinFrame[1]);
    if (GUIMetrics().NormalFont) {
        SelectFont(GUIMetrics().NormalFont);
        SetGUIColour(GUIGraphicsState().SkinText[7]);
        // The left margin of two units is half of the four that TipShow added to the width.
        DrawTextLine(Caption, float(2 * GUIMetrics().GUIUnit), float(Hgt - GUIMetrics().GUIUnit));
    }
    // Opacity and matrix are shared drawing state, so both are put back for whatever is drawn
    // next.
    SetGUIOpacity(1, 1);
    PopMatrix();
}

TToolTip* StandardToolTip() {
    if (ToolTipState().ToolTip || !GUIState().GUIRootTask) return ToolTipState().ToolTip;
    // Made on first use rather than at start, so that a GUI without tips has none in its tree.
    ToolTipState().ToolTip = new TToolTip(GUIState().GUIRootTask);   // owned by the root task
    ToolTipState().ToolTip->SetVisiblen(false);
    if (!ToolTipState().ShownTip) ToolTipState().ShownTip = ToolTipState().ToolTip;
    return ToolTipState().ToolTip;
}

int32_t RegisterTipClass(TGetTipClass Fn) {
    TipClasses.push_back(Fn);
    // The new size is the class's number: the first registered gets 1, leaving 0 for controls
    // without a class.
    return int32_t(TipClasses.size());
}

void ArmToolTip(TGUIForm* Form, int32_t Code, bool Wait) {
    ToolTipState().TipForm = Form;
    ToolTipState().TipCode = Code;
    // Arming again restarts the delay. In the case below, at frame time 5000 the arm time plus
    // TipDelay comes to 4999, just under the strict limit in TickPendingTip.
    ToolTipState().TipArmTime = MainState().FrameTime;
    // Another tip still showing: this one follows at the next tick, unless it asked to wait.
    if (!Wait && ToolTipState().ShownTip && ToolTipState().ShownTip->Showing) ToolTipState().TipArmTime = int64_t(MainState().FrameTime) - int64_t(TipDelay) - 1;
}

void HideToolTip() {
    ToolTipState().TipForm = nullptr;
    ToolTipState().TipCode = 0;
    // Clearing Showing below keeps later calls from starting the fade again.
    if (ToolTipState().ShownTip && ToolTipState().ShownTip->Showing) {
        ToolTipState().ShownTip->AniState = 2;
        ToolTipState().ShownTip->AniTime = MainState().FrameTime + FadeTime;
        ToolTipState().ShownTip->Showing = false;
        RequestRedraw();
    }
}

void ForgetToolTipForm(const TGUIForm* Form) {
    // Form is only compared, never followed. The shown tip and the standard tip may be different
    // objects, so both invokers are checked.
    if (ToolTipState().TipForm == Form) Disarm();
    if (ToolTipState().ShownTip && ToolTipState().ShownTip->Invoker == Form) ToolTipState().ShownTip->Invoker = nullptr;
    if (ToolTipState().ToolTip && ToolTipState().ToolTip->Invoker == Form) ToolTipState().ToolTip->Invoker = nullptr;
}

// -- The GUI timer ------------------------------------------------------------------------------------

void GUITimerTick() {
    TickPendingTip();
    if (ToolTipState().ShownTip && ToolTipState().ShownTip->Showing && ToolTipState().ShownTip->ShowTime < MainState().FrameTime) HideToolTip();
    if (GUIState().FocusForm) GUIState().FocusForm->FocusTimer();
    if (GUIState().ScrollRepeatForm) GUIState().ScrollRepeatForm->TimerActivate();
    // Comes after the focus and scroll handlers, so a form that closes itself in one of them is
    // not freed while its handler still runs.
    FreeClosedForms();
    ShowHeldMessageBoxes();
}

void StartGUITimer() {
    // An ID of 0 means no timer is running, so a second start adds none.
    if (ToolTipState().GUITimerID == 0) ToolTipState().GUITimerID = AddTimer(1, TimerProc, nullptr);
}

void StopGUITimer() {
    if (ToolTipState().GUITimerID != 0) RemoveTimer(ToolTipState().GUITimerID);
    ToolTipState().GUITimerID = 0;
}

// -- Start and shutdown ---------------------------------------------------------------------------

void StartGUIServices() { InstallGUIMessageBoxes(); }

void EndGUIServices() {
    StopGUITimer();
    RemoveGUIMessageBoxes();
    Disarm();
    // Class numbers handed out earlier end here; tip classes must be registered again after a
    // restart.
    TipClasses.clear();
    ToolTipState().ToolTipText.clear();
    ResetControlClasses();
}

void GUIStartUp() {
    StartGUITimer();
    // Held boxes do not open here but at the next timer tick.
    SetGUIMessageBoxesReady(true);
}

void GUIShutdown() {
    StopGUITimer();
    // Boxes reported while the forms close are held from here on instead of opening in a tree
    // being taken down.
    SetGUIMessageBoxesReady(false);
    HideToolTip();
    if (!GUIState().GUIRootTask) return;
    // Closing can change the root's child list, so the loop works on a copy and looks each pointer
    // up in the live list before following it.
    std::vector<TGUIForm*> Open;
    for (auto& C : GUIState().GUIRootTask->Child)
        if (!C->WantsFree) Open.push_back(C.get());
    for (TGUIForm* F : Open) {
        if (GUIState().GUIRootTask->ChildIndex(F) < 0) continue;   // an earlier close took it along
        F->Close(nullptr);
    }
    // The timer is stopped, so no tick will free the forms closed above.
    FreeClosedForms();
}
