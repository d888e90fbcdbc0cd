// Tool tips and the GUI's 100-ms timer. A control's hover answer arms a tip (ArmToolTip); the
// timer shows it once the pointer has rested on the element for TipDelay, at once when another
// tip is still showing, and hides it after TipLife. Tips fade in and out over FadeTime, and a tip
// asked to show again while fading out fades back in from where it is. The standard text tip is
// one form made at GUI start and kept; game code may register tip classes of its own, chosen by a
// control's answer to CM_TipClass. The timer also blinks the caret, repeats held scroll arrows
// and frees closed forms. Main thread only.
#pragma once

#include "gui/forms/LM_GUI_Main.h"

#include <cstdint>
#include <string>
#include <vector>

class TAbstractToolTip : public TGUIForm {
public:
    // Without a parent the tip joins the active task. Raised frame, ignored by hit tests, on top.
    explicit TAbstractToolTip(TGUIForm* ParentForm = nullptr);
    ~TAbstractToolTip() override;
    // Fade in (or back in, from the current point of a fade out) and stay for TipLife.
    virtual void TipShow();
    void Hide() override;

    uint32_t ShowTime = 0;          // FrameTime at which the tip hides by itself
    bool Showing = false;
    TGUIForm* Invoker = nullptr;    // borrowed: the form whose element asked for the tip
};

class TToolTip : public TAbstractToolTip {
public:
    using TAbstractToolTip::TAbstractToolTip;
    void TipShow() override;
    void Hide() override;
    void Draw() override;

    float Opacity = 0;
    std::string NewText;
};

// The function a registered tip class is; it gets its own 1-based index and returns the tip form.
using TGetTipClass = TAbstractToolTip* (*)(int32_t Index);

inline constexpr uint32_t TipDelay = 400, TipLife = 2500;

// The tips and the GUI timer, in one record: tests reset it with ResetToolTipState(). Main thread.
struct TToolTipState {
    TToolTip* ToolTip = nullptr;           // the standard tip; owned by the root task, made when first needed
    TAbstractToolTip* ShownTip = nullptr;  // borrowed: the tip in use
    TGUIForm* TipForm = nullptr;           // borrowed: the form that armed a tip
    int32_t TipCode = 0;
    int64_t TipArmTime = -1;               // FrameTime when armed; -1 when nothing is armed
    std::string ToolTipText;               // text of a tip over an element that is not a control
    int32_t TipPointerX = 0, TipPointerY = 0;   // the pointer in root coordinates, kept by the cursor
    int32_t GUITimerID = 0;                // 0 while the timer does not run
};
TToolTipState& ToolTipState();
void ResetToolTipState();   // the start-up values (tests); frees nothing
extern std::vector<TGetTipClass> TipClasses;

// The standard tip, made in the root task when there is none yet (nullptr without a root).
TToolTip* StandardToolTip();
// The 1-based index a control answers CM_TipClass with.
int32_t RegisterTipClass(TGetTipClass Fn);
// A hover answer asked for a tip on Form's element Code; Wait: it waits its full delay even
// while another tip shows.
void ArmToolTip(TGUIForm* Form, int32_t Code, bool Wait);
// Forgets the armed tip and fades out the shown one.
void HideToolTip();
// A form is going: nothing of the tips may point at it afterwards.
void ForgetToolTipForm(const TGUIForm* Form);

// -- The GUI timer (TToolTipState::GUITimerID) -------------------------------------------------------
// One tick: pending tips, the tip's life, caret, auto-repeat, freeing closed forms.
void GUITimerTick();
void StartGUITimer();
void StopGUITimer();

// -- Start and shutdown ---------------------------------------------------------------------------
// Module start (InitialiseGUI): the message sink's kinds 4 and 5 become GUI boxes, held until
// the GUI can draw. Module end (FinaliseGUI): undone, tip classes forgotten.
void StartGUIServices();
void EndGUIServices();
// The context is ready: the GUI timer runs and message boxes may open.
void GUIStartUp();
// The context goes: the timer stops, boxes are held again, every top-level form is closed and
// the closed forms are freed.
void GUIShutdown();
