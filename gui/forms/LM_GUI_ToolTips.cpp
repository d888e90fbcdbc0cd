// Tool tips: arming, choosing, showing and fading; and the GUI timer that drives them.
#include "gui/forms/LM_GUI_ToolTips.h"

#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_MessageBox.h"
#include "gui/drawing/LM_Text.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/program/LM_Main.h"

#include <algorithm>
#include <cmath>

TToolTip* ToolTip = nullptr;
TAbstractToolTip* ShownTip = nullptr;
TGUIForm* TipForm = nullptr;
int32_t TipCode = 0;
int64_t TipArmTime = -1;
std::string ToolTipText;
int32_t TipPointerX = 0, TipPointerY = 0;
std::vector<TGetTipClass> TipClasses;
int32_t GUITimerID = 0;

namespace {

void InvalidateInvokerTask(const TAbstractToolTip* Tip) {
    if (Tip->Invoker && Tip->Invoker->Task && Tip->Invoker->Task->IsTask())
        static_cast<TGUITask*>(Tip->Invoker->Task)->Invalidate(35);
}

void Disarm() {
    TipForm = nullptr;
    TipCode = 0;
    TipArmTime = -1;
}

// The tip for the armed element, with its caption; nullptr when a tip class gives none.
TAbstractToolTip* ChooseTip() {
    const int32_t I = TipForm->ControlFromCode(TipCode);
    if (I < 0) {
        if (StandardToolTip()) ToolTip->Caption = ToolTipText;
        return ToolTip;
    }
    TGUIControl& C = TipForm->Control[I];
    TAbstractToolTip* Tip = nullptr;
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
    if (!TipForm || TipArmTime < 0 || TipArmTime + int64_t(TipDelay) >= int64_t(FrameTime)) return;
    if (TipForm->HitCode == TipCode) {
        if (TAbstractToolTip* Tip = ChooseTip()) {
            Tip->Invoker = TipForm;
            Tip->TipShow();
            if (Tip != ShownTip) {
                if (ShownTip) ShownTip->Hide();
                ShownTip = Tip;
            }
        }
    }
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
    if (ToolTip == this) ToolTip = nullptr;
    if (ShownTip == this) ShownTip = ToolTip;
}

void TAbstractToolTip::TipShow() {
    if (AniState == 2)
        AniTime = FadeTime + 2 * FrameTime - AniTime;   // back in from where the fade out is
    else
        AniTime = FrameTime + FadeTime;
    AniState = 1;
    ShowTime = AniTime + TipLife;
    Showing = true;
}

void TAbstractToolTip::Hide() {
    TGUIForm::Hide();
    if (Showing) {
        Showing = false;
        AniState = 2;
        AniTime = FrameTime + FadeTime;
        RequestRedraw();
    }
}

void TToolTip::TipShow() {
    TAbstractToolTip::TipShow();
    const int32_t U = GUIUnit;
    int32_t TextW = 0;
    if (NormalFont) {
        SelectFont(NormalFont);
        TextW = std::max(int32_t(Caption.size()) * NormalFont->Kerning, TextWidth(Caption));
    }
    Wdt = TextW + 4 * U;
    Hgt = 2 * U + (NormalFont ? NormalFont->Leading : 12);
    ClientRgt = Wdt - 1;
    SetVisiblen(true);
    PopUp(TipPointerX - 1, TipPointerY - 1, TipPointerX - 1, TipPointerY + 22);
    RequestRedraw();
}

void TToolTip::Hide() {
    if (AniState == 2) return;
    AniState = 2;
    AniTime = FrameTime + FadeTime;
    Showing = false;
    RequestRedraw();
}

void TToolTip::Draw() {
    if (AniState == 1) {
        if (int64_t(FrameTime) < int64_t(AniTime)) {
            Opacity = 1.0f - float(int64_t(AniTime) - int64_t(FrameTime)) / float(FadeTime);
            InvalidateInvokerTask(this);
        } else {
            Opacity = 1;
            AniState = 0;
        }
        RequestRedraw();
    } else if (AniState == 2) {
        if (int64_t(FrameTime) >= int64_t(AniTime)) {
            Opacity = 0;
            SetVisiblen(false);
            AniState = 0;
            return;
        }
        Opacity = float(int64_t(AniTime) - int64_t(FrameTime)) / float(FadeTime);
        InvalidateInvokerTask(this);
        RequestRedraw();
    } else if (!Showing) {
        SetVisiblen(false);
        return;
    }
    Opacity = std::clamp(Opacity, 0.0f, 1.0f);
    PushTranslate2D(float(Px), float(Py));
    SetGUIOpacity(Opacity, Opacity);
    DrawDropShadow(int32_t(std::lround(Opacity * 255)), 0, 0, float(Wdt), float(Hgt));
    DrawGradientPanel(SkinFrame[3], SkinFrame[5], 1, 1, float(Wdt - 1), float(Hgt - 1), 0.75f);
    DrawFourColourOutline(SkinFrame[6], SkinFrame[5], SkinFrame[2], 0, 0, float(Wdt), float(Hgt), SkinFrame[1]);
    if (NormalFont) {
        SelectFont(NormalFont);
        SetGUIColour(SkinText[7]);
        DrawTextLine(Caption, float(2 * GUIUnit), float(Hgt - GUIUnit));
    }
    SetGUIOpacity(1, 1);
    PopMatrix();
}

TToolTip* StandardToolTip() {
    if (ToolTip || !GUIRootTask) return ToolTip;
    // Made on first use rather than at start, so that a GUI without tips has none in its tree.
    ToolTip = new TToolTip(GUIRootTask);   // owned by the root task
    ToolTip->SetVisiblen(false);
    if (!ShownTip) ShownTip = ToolTip;
    return ToolTip;
}

int32_t RegisterTipClass(TGetTipClass Fn) {
    TipClasses.push_back(Fn);
    return int32_t(TipClasses.size());
}

void ArmToolTip(TGUIForm* Form, int32_t Code, bool Wait) {
    TipForm = Form;
    TipCode = Code;
    TipArmTime = FrameTime;
    // Another tip still showing: this one follows at the next tick, unless it asked to wait.
    if (!Wait && ShownTip && ShownTip->Showing) TipArmTime = int64_t(FrameTime) - int64_t(TipDelay) - 1;
}

void HideToolTip() {
    TipForm = nullptr;
    TipCode = 0;
    if (ShownTip && ShownTip->Showing) {
        ShownTip->AniState = 2;
        ShownTip->AniTime = FrameTime + FadeTime;
        ShownTip->Showing = false;
        RequestRedraw();
    }
}

void ForgetToolTipForm(const TGUIForm* Form) {
    if (TipForm == Form) Disarm();
    if (ShownTip && ShownTip->Invoker == Form) ShownTip->Invoker = nullptr;
    if (ToolTip && ToolTip->Invoker == Form) ToolTip->Invoker = nullptr;
}

// -- The GUI timer ------------------------------------------------------------------------------------

void GUITimerTick() {
    TickPendingTip();
    if (ShownTip && ShownTip->Showing && ShownTip->ShowTime < FrameTime) HideToolTip();
    if (FocusForm) FocusForm->FocusTimer();
    if (ScrollRepeatForm) ScrollRepeatForm->TimerActivate();
    FreeClosedForms();
    ShowHeldMessageBoxes();
}

void StartGUITimer() {
    if (GUITimerID == 0) GUITimerID = AddTimer(1, TimerProc, nullptr);
}

void StopGUITimer() {
    if (GUITimerID != 0) RemoveTimer(GUITimerID);
    GUITimerID = 0;
}

// -- Start and shutdown ---------------------------------------------------------------------------

void StartGUIServices() { InstallGUIMessageBoxes(); }

void EndGUIServices() {
    StopGUITimer();
    RemoveGUIMessageBoxes();
    Disarm();
    TipClasses.clear();
    ToolTipText.clear();
    ResetControlClasses();
}

void GUIStartUp() {
    StartGUITimer();
    SetGUIMessageBoxesReady(true);
}

void GUIShutdown() {
    StopGUITimer();
    SetGUIMessageBoxesReady(false);
    HideToolTip();
    if (!GUIRootTask) return;
    std::vector<TGUIForm*> Open;
    for (auto& C : GUIRootTask->Child)
        if (!C->WantsFree) Open.push_back(C.get());
    for (TGUIForm* F : Open) {
        if (GUIRootTask->ChildIndex(F) < 0) continue;   // an earlier close took it along
        F->Close(nullptr);
    }
    FreeClosedForms();
}
