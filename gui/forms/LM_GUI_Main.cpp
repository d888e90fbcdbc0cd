// Forms and tasks: life cycle, tree order, focus, shortcuts, metrics and the module's links into
// the frame step. Geometry is in LM_GUI_Geometry.cpp, drawing in LM_GUI_Draw.cpp.
#include "gui/forms/LM_GUI_Main.h"

#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "gui/drawing/LM_Text.h"
#include "core/base/LM_MessageText.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/window/LM_OS_Functions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>

// -- Module state ---------------------------------------------------------------------------------
namespace {
// constinit fixes the start values at compile time, so static constructors in other modules can
// already use GUIState() whatever order they run in.
constinit TGUIState GUIStateRec;
}
TGUIState& GUIState() { return GUIStateRec; }
// Start values are the unit-4 results of the formulas (caption 6u - 2, pitch CapBtnSize + u div 2).
THookList<void(TGUIForm* Form, int32_t Kind, int32_t& Result)> MaximiseHook;
// May stay null. Activate tests it before the call and runs it after ActiveTask has changed, so a
// handler sees the new task in GUIState().
void (*TaskActivatedHook)(TGUITask* Task) = nullptr;

namespace {

// Every size derives from the unit U with integer arithmetic. At unit 5 the caption is 30 - EdgeW,
// the buttons are 21 with a pitch of 21 + 2 = 23, and the scroll bar is 19. TDesignMetrics repeats
// the caption and scroll bar formulas, so a change here has to be made there too.
void SetMetricsForUnit(int32_t U) {
    GUIMetrics().CaptionHgt = 6 * U - EdgeW;
    GUIMetrics().CapBtnSize = 4 * U + 1;
    GUIMetrics().CapBtnPitch = GUIMetrics().CapBtnSize + U / 2;
    GUIMetrics().ScrollBarW = 4 * U - 1;
}

// Forms and control tables are designed at unit 4: layout runs with the unit-4 caption and scroll
// bar, whatever the current unit, and the current ones come back afterwards.
struct TDesignMetrics {
    TDesignMetrics() {
        GUIMetrics().CaptionHgt = 24 - EdgeW;
        GUIMetrics().ScrollBarW = 15;
    }
    // Recomputes from GUIUnit instead of restoring saved values, so GUIUnit must be current when
    // the scope ends. Being a destructor, it also runs when layout throws.
    ~TDesignMetrics() {
        GUIMetrics().CaptionHgt = 6 * GUIMetrics().GUIUnit - EdgeW;
        GUIMetrics().ScrollBarW = 4 * GUIMetrics().GUIUnit - 1;
    }
};

bool IsAtBack(const TGUIForm* F) { return (F->FormStyle & FF_AtBack) != 0; }
bool IsOnTop(const TGUIForm* F) { return (F->FormStyle & FF_OnTop) != 0; }

// Moves entry I of V to Target, shifting the ones between by one.
void MoveEntry(std::vector<std::unique_ptr<TGUIForm>>& V, int32_t I, int32_t Target) {
    // Rejects indices below zero and the no-op move; upper bounds are left to the caller. Moving
    // entry 0 of A B C D to 2 gives B C A D, and moving entry 3 to 1 gives A D B C.
    if (I < 0 || Target < 0 || I == Target) return;
    if (I < Target)
        std::rotate(V.begin() + I, V.begin() + I + 1, V.begin() + Target + 1);
    else
        std::rotate(V.begin() + Target, V.begin() + I, V.begin() + I + 1);
}

// The z-order target of BringChildToFront; FirstFrom is where the search for the first child
// that is not stay-at-back begins (1 for BringChildToFront, 0 for RaiseTopLevel).
int32_t FrontTarget(const std::vector<std::unique_ptr<TGUIForm>>& V, int32_t I, int32_t FirstFrom) {
    const int32_t N = int32_t(V.size());
    const TGUIForm* F = V[size_t(I)].get();
    if (IsAtBack(F)) {
        int32_t J = 0;
        for (int32_t K = FirstFrom; K < N; ++K)
            if (!IsAtBack(V[size_t(K)].get())) {
                J = K;
                break;
            }
        // Taking out an entry that lies before J shifts the others down by one. With two
        // stay-at-back forms followed by an ordinary one, J is 2, so entry 0 goes to 1, directly
        // behind the ordinary form.
        return I < J ? J - 1 : J;
    }
    if (!IsOnTop(F)) {
        // The last entry that is not on-top marks the end of the ordinary band. With two ordinary
        // forms and one on-top form, either ordinary form goes to index 1.
        for (int32_t K = N - 1; K >= 0; --K)
            if (!IsOnTop(V[size_t(K)].get())) return K;
        return 0;
    }
    return N - 1;
}

// The frame step works from its own copy of the task list in MainState(), so every change to
// TaskList here is followed by this call. Without it the frame step would keep pointers to tasks
// that have closed or been destroyed.
void SyncFrameTasks() {
    MainState().FrameTasks.assign(GUIState().TaskList.begin(), GUIState().TaskList.end());
}

}  // namespace

// -- Controls ---------------------------------------------------------------------------------------

void SetControlCaption(PGUIControl Control, const std::string& Text) {
    if (!Control) return;
    Control->FCaption = Text;
    SendControlMsg(Control, CM_CaptionChanged);
}

// -- Forms: life cycle ------------------------------------------------------------------------------

TGUIForm::TGUIForm(TGUIForm* ParentForm) {
    GUISkin = &DefaultGUISkin;
    if (ParentForm) {
        ParentForm->AddChildPage(std::unique_ptr<TGUIForm>(this));
    } else if (GUIState().ActiveTask) {
        if (GUIState().ActiveTask->Children() == 0) GUIState().ActiveTask->TaskMainForm = this;
        GUIState().ActiveTask->AddChildPage(std::unique_ptr<TGUIForm>(this));
    }
}

TGUIForm::~TGUIForm() {
    // The children go first because their destructors also look through the global state, and this
    // form is still complete while they do.
    Child.clear();   // each child freed whole, without closing
    FreeControlArray();
    // Nothing global may keep pointing here.
    GUICursor.FormGone(this);
    // Focus falls back to the root task so that FocusForm does not dangle, except when the root
    // itself is being destroyed. The assignment is direct, without SetGUIFocus, so no control
    // messages are sent from a form that is half gone.
    if (GUIState().FocusForm == this) GUIState().FocusForm = GUIState().GUIRootTask != this ? GUIState().GUIRootTask : nullptr;
    if (GUIState().LastFocusForm == this) GUIState().LastFocusForm = nullptr;
    if (GUIState().ScrollRepeatForm == this) GUIState().ScrollRepeatForm = nullptr;
    ForgetToolTipForm(this);
    for (TGUITask* T : GUIState().TaskList) {
        if (T->StoreFocusObj == this) T->StoreFocusObj = nullptr;
        if (T->TaskMainForm == this) T->TaskMainForm = nullptr;
    }
    // The root task need not be in TaskList, so its two pointers are cleared separately.
    if (GUIState().GUIRootTask && GUIState().GUIRootTask != this) {
        if (GUIState().GUIRootTask->StoreFocusObj == this) GUIState().GUIRootTask->StoreFocusObj = nullptr;
        if (GUIState().GUIRootTask->TaskMainForm == this) GUIState().GUIRootTask->TaskMainForm = nullptr;
    }
}

// Acts only on a copied array. A borrowed one, taken with NoCopy, is left alone, which is why
// AssignControls resets Control and Controls itself afterwards.
void TGUIForm::FreeControlArray() {
    if (OwnsControls) {
        OwnedControls.clear();
        Control = nullptr;
        Controls = -1;
        OwnsControls = false;
    }
}

// Resolves FF_Standard according to the form's place in the tree: inside another form it loses the
// frame band, while directly in a task it gains the raised edge, shadow box and caption. Parent
// must therefore be set first. Sizes depend on the styles, so they are marked as due again.
void TGUIForm::SetStyles(uint32_t NewStyle, uint32_t NewFormStyle) {
    Style = NewStyle;
    FormStyle = NewFormStyle;
    if (Parent && !Parent->IsTask()) State |= FST_Child;
    if (FormStyle & FF_Standard) {
        if (State & FST_Child) {
            FormStyle &= ~FF_FrameBand;
        } else {
            Style |= FS_OuterRaised;
            FormStyle |= FF_ShadowBox | FF_Caption;
        }
    }
    State = (State & ~FST_StylesDue) | FST_SizesDue;
}

void TGUIForm::AddChildPage(std::unique_ptr<TGUIForm> Page) {
    if (!Page) return;
    // A page that already has a task keeps it. A new TGUITask briefly takes its parent's task
    // here, and its own constructor then replaces that with itself.
    if (!Page->Task) Page->Task = Task;
    Page->Parent = this;
    Page->GUISkin = GUISkin;
    // This form's styles are settled before its sizes, because SetStyles marks the sizes as due
    // and the next test then picks that up.
    if (State & FST_StylesDue) SetStyles(Style, FormStyle);
    if (State & FST_SizesDue) {
        TDesignMetrics Design;
        CalcSizes();
    }
    InsertChild(std::move(Page));
}

// Puts the page at the front of its own band: after the last stay-at-back form, before the first
// on-top form, or at the very end for an on-top page. The style is read once, here, so changing
// FormStyle later does not move the form.
void TGUIForm::InsertChild(std::unique_ptr<TGUIForm> Page) {
    int32_t At = int32_t(Child.size());
    if (IsAtBack(Page.get())) {
        At = 0;
        for (int32_t K = int32_t(Child.size()) - 1; K >= 0; --K)
            if (IsAtBack(Child[size_t(K)].get())) {
                At = K + 1;
                break;
            }
    } else if (!IsOnTop(Page.get())) {
        while (At > 0 && IsOnTop(Child[size_t(At - 1)].get())) --At;
    }
    Child.insert(Child.begin() + At, std::move(Page));
}

// Ownership passes to the caller, so dropping the result destroys the form and all its children. A
// page that is not a child gives null and changes nothing.
std::unique_ptr<TGUIForm> TGUIForm::RemoveChild(TGUIForm* Page) {
    int32_t I = ChildIndex(Page);
    if (I < 0) return nullptr;
    std::unique_ptr<TGUIForm> Out = std::move(Child[size_t(I)]);
    Child.erase(Child.begin() + I);
    return Out;
}

int32_t TGUIForm::ChildIndex(const TGUIForm* Page) const {
    for (size_t I = 0; I < Child.size(); ++I)
        if (Child[I].get() == Page) return int32_t(I);
    return -1;
}

void TGUIForm::BringChildToFront(TGUIForm* Page) {
    int32_t I = ChildIndex(Page);
    if (I >= 0) MoveEntry(Child, I, FrontTarget(Child, I, 1));
}

// Raises the branch that holds this form within the root task. The active task and the focus stay
// as they are, unlike with Activate. A form whose chain of parents does not end at the root is
// left alone.
void TGUIForm::RaiseTopLevel() {
    if (this == GUIState().GUIRootTask || !GUIState().GUIRootTask) return;
    TGUIForm* A = this;
    while (A->Parent && A->Parent != GUIState().GUIRootTask) A = A->Parent;
    if (A->Parent != GUIState().GUIRootTask) return;
    int32_t I = GUIState().GUIRootTask->ChildIndex(A);
    if (I >= 0) MoveEntry(GUIState().GUIRootTask->Child, I, FrontTarget(GUIState().GUIRootTask->Child, I, 0));
}

bool TGUIForm::IsFrontmost() const {
    if (!Task || Task->Child.empty()) return false;
    if (FormStyle == FF_OnTop) return Task->Child.front().get() == this;
    // On-top forms are passed over, so an ordinary form still counts as frontmost with on-top ones
    // above it.
    for (int32_t K = Task->Children() - 1; K >= 0; --K)
        if (!IsOnTop(Task->ChildAt(K))) return Task->ChildAt(K) == this;
    return false;
}

// Climbs to the ancestor that sits directly in a task. For a form outside the tree it returns the
// topmost ancestor, whose Parent is null, and Activate relies on that to detect the case.
TGUIForm* TGUIForm::RootForm() {
    TGUIForm* A = this;
    while (A->Parent && !A->Parent->IsTask()) A = A->Parent;
    return A;
}

// Works from the outside in: own styles, the parent's sizes, this form's position, its own sizes,
// then the children, whose positions depend on those sizes.
void TGUIForm::Layout() {
    if (State & FST_StylesDue) SetStyles(Style, FormStyle);
    if (Parent && (Parent->State & FST_SizesDue)) Parent->CalcSizes();
    if (Parent) {
        // Only coordinates still at DefaultPosition are filled in, so a position set by the caller
        // is kept. In a parent with ClientRgt 800 and Border 0, a form 300 wide is centred at 250
        // or right-anchored at 496.
        if (Px == DefaultPosition) {
            if (Style & FS_CentreX)
                Px = (Parent->ClientRgt - Parent->Border - Wdt) / 2;
            else if ((Style & FS_AnchorH) == FS_AnchorRight)
                Px = Parent->ClientRgt - Wdt - 4;
            else
                Px = 4;
        }
        if (Py == DefaultPosition) {
            if (Style & FS_CentreY)
                Py = (Parent->ClientBtm - Parent->ClientTop - Hgt) / 2;
            else if ((Style & FS_AnchorV) == FS_AnchorBottom)
                Py = Parent->ClientBtm - Hgt - 4;
            else
                Py = 36;
        }
    }
    if (!BkCol0) BkCol0 = (FormStyle & FF_Panel) ? &GUIGraphicsState().PanelColour : &GUIGraphicsState().WindowColour;
    if (State & FST_SizesDue) CalcSizes();
    State |= FST_LaidOut;
    for (auto& C : Child) C->Layout();
}

// Lays the form out at unit 4 and then rescales it to the current unit. The order matters: the
// TDesignMetrics scope must end before RescaleForm, so that rescaling sees the current caption and
// scroll bar sizes.
void TGUIForm::Open() {
    if (Parent)
        Parent->BringChildToFront(this);
    else if (GUIState().ActiveTask && GUIState().ActiveTask != this)
        GUIState().ActiveTask->AddChildPage(std::unique_ptr<TGUIForm>(this));
    // A task without a caption takes that of its main form; one already set is kept.
    if (Task && Task->TaskMainForm == this && Task->Caption.empty()) Task->Caption = Caption;
    if (Py == DefaultPosition && !(Style & (FS_AnchorV | FS_CentreY))) Py = 36;
    {
        TDesignMetrics Design;
        Layout();
    }
    if (GUIMetrics().GUIUnit != 4 && Parent) RescaleForm(this, 4, Parent->Wdt, Parent->Hgt);
    if (Parent) {
        // Centring is repeated because rescaling can change the form's size, which makes the
        // position found by Layout stale.
        if (Style & FS_CentreX) Px = (Parent->ClientRgt - Parent->Border - Wdt) / 2;
        if (Style & FS_CentreY) Py = (Parent->ClientBtm - Parent->ClientTop - Hgt) / 2;
        if (Parent != GUIState().ActiveTask) Parent->BuildClientQuads();
    }
    BuildClientQuads();
    BuildChildQuads();
    RequestRedraw();
}

// Last is the index of the final control, not a count: 2 means three controls and -1 means none.
// The new array replaces the old one completely, and any pointer into a previously copied array
// becomes invalid.
void TGUIForm::AssignControls(const TGUIControl* Controls_, int32_t Last, bool NoCopy) {
    FreeControlArray();
    Controls = -1;
    Control = nullptr;
    // Controls is already -1 here, so SetFocusCode finds no old control and sends no message into
    // the array that was just released. It only clears the code and the caret flag.
    if (FocusCode) SetFocusCode(0);
    if (NoCopy) {
        // The caller keeps the array alive for the form's lifetime.
        Control = const_cast<TGUIControl*>(Controls_);
        OwnsControls = false;
        Controls = Controls_ ? Last : -1;
    } else if (Last >= 0 && Controls_) {
        OwnedControls.assign(Controls_, Controls_ + Last + 1);
        Control = OwnedControls.data();
        Controls = Last;
        OwnsControls = true;
    }
    if (State & FST_StylesDue) SetStyles(Style, FormStyle);
    if (State & FST_SizesDue) {
        if (State & FST_LaidOut) {
            CalcSizes();
        } else {
            TDesignMetrics Design;
            CalcSizes();
        }
    }
    for (int32_t I = 0; I <= Controls; ++I) Control[I].Parent = this;
    LayoutControls(Control, Controls);
    // Control tables are written for unit 4. Before Open, the form is rescaled together with its
    // controls, but a form already laid out is at the current unit, so only the new controls need
    // converting.
    if (State & FST_LaidOut) RescaleControls(this, 4);
}

// A form that is already visible is only raised, without starting the fade again.
void TGUIForm::Show() {
    if (AniState != 1 && !FVisible) {
        SetVisiblen(true);
        AniTime = MainState().FrameTime + FadeTime;
        AniState = 1;
    }
    RaiseTopLevel();
}

// Starts the fade-out and leaves FVisible set, so the form goes on being drawn and hit while it
// fades. SetVisiblen(false) is what takes it out and releases the focus.
void TGUIForm::Hide() {
    AniState = 2;
    AniTime = MainState().FrameTime + FadeTime;
    RequestRedraw();
}

// Showing or hiding a task's main form is passed on to the whole task. The hidden task then clears
// references for all its forms through DropReferences, the main form included.
void TGUIForm::SetVisiblen(bool Visible) {
    if (Visible == FVisible) return;
    if (Visible) {
        FVisible = true;
        if (Task && Task->TaskMainForm == this && Task != this)
            Task->SetVisiblen(true);
        else
            Activate(0);
    } else {
        int32_t Result = 0;
        // The hook gets kind 1 for hiding, 2 from Maximise and 0 from Restore. Here it runs while
        // FVisible is still true.
        MaximiseHook.Execute(this, 1, Result);
        FVisible = false;
        SetHitCode(0);
        if (Task && Task->TaskMainForm == this && Task != this) {
            Task->SetVisiblen(false);
        } else {
            DropReferences();
            RequestRedraw();
        }
    }
}

// Removes a hidden form, and then its children, from everything that could give it the focus back.
// The stored pointers are cleared before the focus is moved, since RestoreFocus and SetGUIFocus
// would otherwise choose this same form again.
void TGUIForm::DropReferences() {
    if (this == GUIState().ActiveTask) ActivateTopTask();
    if (GUIState().ScrollRepeatForm == this) GUIState().ScrollRepeatForm = nullptr;
    if (GUIState().LastFocusForm == this) GUIState().LastFocusForm = nullptr;
    if (Task && Task->StoreFocusObj == this) Task->StoreFocusObj = nullptr;
    if (GUIState().FocusForm == this) {
        if (Task && Task->FVisible && Task != this)
            Task->RestoreFocus();
        else
            SetGUIFocus(nullptr, 0);
    }
    for (auto& C : Child) C->DropReferences();
}

// Closes the form and everything that depends on it, but deletes nothing. It only sets WantsFree,
// and FreeClosedForms does the deleting later, so a form can be closed from one of its own event
// handlers.
bool TGUIForm::Close(PGUIControl Sender) {
    // Closing an owner can reach the same form both as an owned form and as a child; the second
    // call ends here.
    if (WantsFree) return true;
    if (Task && Task->TaskMainForm == this && Task != this) {
        // Cleared before the task is closed, because the task closes its children and so comes
        // back to this form. With the pointer still set, the two would call each other without
        // end.
        Task->TaskMainForm = nullptr;
        return Task->Close(Sender);
    }
    if (Task && Task != this) Task->FormClosed(this);
    if (Task) {
        // Owned forms may be children of the task rather than of this form. Closing may reorder
        // the list, so the targets are gathered first.
        std::vector<TGUIForm*> Owned;
        auto Gather = [&](const TGUIForm* Holder) {
            for (auto& C : Holder->Child)
                if (!C->WantsFree && C->Owner == this) Owned.push_back(C.get());
        };
        Gather(Task);
        // Pop-ups (menus, lists) live in the root task whatever the task of the form they serve.
        if (GUIState().GUIRootTask && Task != GUIState().GUIRootTask) Gather(GUIState().GUIRootTask);
        for (TGUIForm* F : Owned) F->Close(Sender);
    }
    // Collected first for the same reason as the owned forms: hiding a form can activate another
    // and reorder Child during the loop.
    std::vector<TGUIForm*> Own;
    for (auto& C : Child)
        if (!C->WantsFree) Own.push_back(C.get());
    for (TGUIForm* F : Own) F->Close(Sender);
    SetVisiblen(false);
    // Runs when the owned forms and children are closed and this form is hidden, but before it is
    // marked for freeing.
    if (OnClose) OnClose(this);
    if (FreeOnClose) {
        WantsFree = true;
        GUIState().FreePending = true;
    }
    RequestRedraw();
    return true;
}

// Offers the key to the focused control first, then to the parent, and so on up to the task, which
// looks for a shortcut. The form's own code -1 means that no control has the focus, so the key
// goes straight to the parent.
void TGUIForm::MsgKeyDown(int32_t Key, int32_t Flags) {
    GUIState().CurrentTask = Task;
    if (FocusCode > 0 && Controls >= 0) {
        int32_t I = ControlFromCode(FocusCode);
        if (I >= 0) {
            // Tab moves to the next enabled tab stop and wraps round. With four controls and the
            // focus on index 1 the order is 2, 3, 0, and with Shift it is 0, 3, 2. The key is used
            // up even when no other candidate exists, so it does not reach the parent.
            if (Key == 9) {
                auto Candidate = [&](int32_t K) {
                    return (Control[K].Style & CS_TabStop) && !(Control[K].State & CST_Disabled);
                };
                int32_t Found = -1;
                if (!(Flags & MOD_Shift)) {
                    for (int32_t K = I + 1; K <= Controls && Found < 0; ++K)
                        if (Candidate(K)) Found = K;
                    for (int32_t K = 0; K < I && Found < 0; ++K)
                        if (Candidate(K)) Found = K;
                } else {
                    for (int32_t K = I - 1; K >= 0 && Found < 0; --K)
                        if (Candidate(K)) Found = K;
                    for (int32_t K = Controls; K > I && Found < 0; --K)
                        if (Candidate(K)) Found = K;
                }
                // Focus codes count from 1, hence the added one; ControlFromCode takes it off
                // again.
                if (Found >= 0) SetGUIFocus(this, Found + 1);
                return;
            }
            int32_t R = SendControlMsg(&Control[I], CM_KeyDown, Key, Flags);
            // Both low bits must be set for the key to count as handled. Any other answer lets it
            // travel on to the parent.
            if ((R & 3) == 3) {
                RequestRedraw();
                return;
            }
        }
    }
    if (!(Flags & 3) && Parent) Parent->MsgKeyDown(Key, Flags);
}

void TGUIForm::Maximise() {
    SetVisiblen(true);
    // Restore reads these eleven values by index, so their order must match there. They are taken
    // before the hook and before any change below. The unit is stored as well, since the scale may
    // change while the form is maximised.
    StoreState = std::make_unique<std::array<int32_t, 11>>(std::array<int32_t, 11>{
        Px, Py, Wdt, Hgt, BaseBorder, ClientRgt, ClientTop, ClientBtm, int32_t(Style), int32_t(FormStyle), GUIMetrics().GUIUnit});
    int32_t Result = 0;
    MaximiseHook.Execute(this, 2, Result);
    Px = 0;
    Py = 0;
    Style |= FS_AnchorH | FS_AnchorV;
    if (FormStyle & FF_MaxBare) {
        Border = 0;
        BaseBorder = 0;
        FormStyle &= ~uint32_t(0xC04F);
        Style &= ~uint32_t(0xF0);
    } else {
        FormStyle &= ~uint32_t(0xC000);
    }
    State = (State & ~uint32_t(3)) | FST_Maximised;
    if (GUIState().GUIRootTask) SetSize(GUIState().GUIRootTask->ClientRgt, GUIState().GUIRootTask->ClientBtm);
    CalcSizes();
    RequestRedraw();
}

void TGUIForm::Restore() {
    SetVisiblen(true);
    if (StoreState) {
        // A copy, because StoreState is released before the values are used.
        const std::array<int32_t, 11> S = *StoreState;
        StoreState.reset();
        Px = S[0];
        Py = S[1];
        BaseBorder = S[4];
        ClientRgt = S[5];
        ClientTop = S[6];
        ClientBtm = S[7];
        Style = uint32_t(S[8]);
        FormStyle = uint32_t(S[9]);
        // A form maximised bare had both borders set to 0. Border itself is not stored, so it is
        // recovered from BaseBorder.
        if (BaseBorder) Border = BaseBorder;
        SetSize(S[2], S[3]);
        // The stored size belongs to the unit in force at Maximise. If the scale has changed since
        // then, the form is converted from that unit to the current one.
        if (Parent && S[10] != GUIMetrics().GUIUnit)
            RescaleForm(this, S[10], Parent->ClientRgt - Parent->Border, Parent->ClientBtm - Parent->ClientTop);
    }
    int32_t Result = 0;
    MaximiseHook.Execute(this, 0, Result);
    State &= ~uint32_t(3);
    CalcSizes();
    RequestRedraw();
}

// Places the form beside or below the rectangle X0, Y0 to X1, Y1, in root coordinates, and moves
// it elsewhere when it does not fit. In a root 1000 wide, a form 200 wide for X0 700 and X1 850
// would end at 1050, so it goes to 700 instead.
void TGUIForm::PopUp(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
    const int32_t RW = GUIState().GUIRootTask ? GUIState().GUIRootTask->Wdt : 0, RH = GUIState().GUIRootTask ? GUIState().GUIRootTask->Hgt : 0;
    if (X1 + Wdt <= RW)
        Px = X0 < 0 ? 0 : X1;
    else if (X0 >= 0 && X0 + Wdt <= RW)
        Px = X0;
    else
        Px = RW - Wdt - 2;
    if (Y1 + Hgt <= RH)
        Py = Y1;
    else if (Y0 < 0)
        Py = RH - Hgt - 2;
    else
        Py = Y0 - Hgt;
    Show();
}

void TGUIForm::ClampPosition() {
    const int32_t RW = GUIState().GUIRootTask ? GUIState().GUIRootTask->Wdt : 0;
    if (Px < 0)
        Px = 0;
    else if (Px + Wdt > RW)
        Px = RW - Wdt;
    // Only the top is limited, so the form may still extend past the bottom of the root.
    if (Py < GUIMetrics().GUIUnit) Py = GUIMetrics().GUIUnit;
}

// -- Forms: controls and hits --------------------------------------------------------------------

PGUIControl TGUIForm::ControlByID(uint16_t Id) {
    for (int32_t I = 0; I <= Controls; ++I)
        if (Control[I].ControlID == Id) return &Control[I];
    for (auto& C : Child)
        if (PGUIControl Found = C->ControlByID(Id)) return Found;
    return nullptr;
}

int32_t TGUIForm::ControlFromCode(int32_t Code) const {
    if (Code <= 0) return -1;
    // The low 16 bits hold the control's index plus one, and the higher bits carry extra detail,
    // part of which SetFocusCode passes on. Code 0x20003 is control index 2. Codes of zero or
    // below name no control.
    int32_t I = (Code & 0xFFFF) - 1;
    return I <= Controls ? I : -1;
}

PGUIControl TGUIForm::GetHitControln(int32_t X, int32_t Y) {
    ClientToPage(X, Y);
    TGUIForm* F = nullptr;
    int32_t Graphic = 0;
    int32_t Code = GetHitCode(X, Y, F, Graphic);
    // The hit may belong to a child form, whose code would index the wrong control array here.
    if (F != this) return nullptr;
    int32_t I = ControlFromCode(Code);
    return I >= 0 ? &Control[I] : nullptr;
}

void TGUIForm::Validate() {
    if (State & FST_QuadsDue) BuildClientQuads();
}

// Moves the focus within this form and returns the combined answer bits, which the caller must act
// on. An unchanged code returns 0 and sends nothing. The member FocusCode changes only at the end,
// so a control handling CM_Focus still sees the old code there, while the CST_Focused flags are
// already up to date.
int32_t TGUIForm::SetFocusCode(int32_t Code) {
    if (Code == FocusCode) return 0;
    int32_t Answer = GR_Redraw;
    int32_t Old = ControlFromCode(FocusCode);
    if (Old >= 0) {
        Control[Old].State &= ~CST_Focused;
        Answer |= SendControlMsg(&Control[Old], CM_Focus, 0);
    }
    if (Code != 0) {
        int32_t New = ControlFromCode(Code);
        if (New >= 0) {
            Control[New].State |= CST_Focused;
            Answer |= SendControlMsg(&Control[New], CM_Focus, Code & 0x7F0000);
        }
        State |= FST_Caret;
    } else {
        State &= ~FST_Caret;
    }
    GUIState().CaretTicks = 0;
    FocusCode = Code;
    return Answer;
}

// Brings the form to the front of its task and makes that task active. Code 0 leaves the choice of
// focus to the task, while any other code, including -1 for the form itself, sets it here
// explicitly.
void TGUIForm::Activate(int32_t Code) {
    TGUITask* T = nullptr;
    if (IsTask()) {
        T = static_cast<TGUITask*>(this);
    } else {
        TGUIForm* A = RootForm();
        if (!A->Parent) return;   // not in the tree
        T = static_cast<TGUITask*>(A->Parent);
        T->BringChildToFront(A);
    }
    if (T != GUIState().ActiveTask) {
        MoveTaskToEnd(T);
        if (T->Parent) T->Parent->BringChildToFront(T);
        // Must come before ActiveTask changes and before the focus moves, as StoreFocus records
        // the focus only while it is still inside the task being left.
        if (GUIState().ActiveTask) GUIState().ActiveTask->StoreFocus();
        if (Code == 0 && GUIState().FocusForm && GUIState().FocusForm->Task && GUIState().FocusForm->Task != GUIState().GUIRootTask) T->RestoreFocus();
        GUIState().ActiveTask = T;
        // The root is left out, so the last real task keeps its full opacity in TGUITask::Draw
        // while the root is active.
        if (T != GUIState().GUIRootTask) GUIState().LastActiveTask = T;
        if (TaskActivatedHook) TaskActivatedHook(T);
    }
    if (Code != 0) SetGUIFocus(this, Code);
    RequestRedraw();
}

// -- Tasks -------------------------------------------------------------------------------------------

TGUITask::TGUITask(TGUIForm* ParentForm) : TGUIForm(GUIState().GUIRootTask ? GUIState().GUIRootTask : ParentForm) {
    Border = 0;
    Style = FS_AnchorH | FS_AnchorV;
    FormStyle = 0;
    Px = Py = 0;
    if (GUIState().GUIRootTask) {
        Wdt = GUIState().GUIRootTask->Wdt;
        Hgt = GUIState().GUIRootTask->Hgt;
    }
    Task = this;
}

TGUITask::~TGUITask() {
    OnRunTask.Clear();
    KBShortcut.clear();
    Intrfc.reset();
    // The forms go first, while the task they point at is still whole.
    Child.clear();
    // Done after the children are destroyed: their destructors go through TaskList to clear this
    // task's StoreFocusObj and TaskMainForm, so it must still be listed until then.
    std::erase(GUIState().TaskList, this);
    SyncFrameTasks();
    if (GUIState().ActiveTask == this) GUIState().ActiveTask = nullptr;
    if (GUIState().LastActiveTask == this) GUIState().LastActiveTask = nullptr;
    if (GUIState().CurrentTask == this) GUIState().CurrentTask = nullptr;
}

// The task leaves the list at once, so the frame step stops running it, although the object lives
// on until FreeClosedForms removes it.
bool TGUITask::Close(PGUIControl Sender) {
    bool Closed = TGUIForm::Close(Sender);
    if (Closed) {
        std::erase(GUIState().TaskList, this);
        SyncFrameTasks();
    }
    return Closed;
}

void TGUITask::FormClosed(TGUIForm* Form) {
    if (Form == TaskMainForm) {
        TaskMainForm = nullptr;
        Close(nullptr);
    }
    if (Form == StoreFocusObj) StoreFocusObj = nullptr;
}

void TGUITask::Run() {
    GUIState().CurrentTask = this;
    OnRunTask.Execute(this);
    // Until the GUI timer exists, the root's run frees closed forms: within a frame, not 100 ms.
    if (this == GUIState().GUIRootTask) FreeClosedForms();
}

// Does nothing when the focus is in another task, so an earlier stored focus is kept.
void TGUITask::StoreFocus() {
    if (GUIState().FocusForm && GUIState().FocusForm->Task == this) {
        StoreFocusObj = GUIState().FocusForm;
        StoreFocusCode = GUIState().FocusForm->FocusCode;
    }
}

// Falls back to the main form, or to the task itself, when the stored form is gone or hidden. Code
// -1 gives the focus to the form without choosing a control.
void TGUITask::RestoreFocus() {
    if (StoreFocusObj && StoreFocusObj->FVisible) {
        SetGUIFocus(StoreFocusObj, StoreFocusCode);
        return;
    }
    StoreFocusObj = nullptr;
    SetGUIFocus(TaskMainForm ? TaskMainForm : this, -1);
}

void TGUITask::AddKBShortCut(uint8_t SState, uint8_t Key, TGUIFormEvent Action) {
    KBShortcut.push_back({Key, SState, Action});
}

bool TGUITask::HasShortcut(TGUIFormEvent Action) const {
    return std::any_of(KBShortcut.begin(), KBShortcut.end(), [&](const TKeyboardShort& S) { return S.Action == Action; });
}

// The last stop for a key no control has handled: this task's shortcuts are tried, then those of
// the root task. A match ends the search even if its Action is null.
void TGUITask::MsgKeyDown(int32_t Key, int32_t Flags) {
    if (Flags & 3) return;
    if (Key != 16) {
        const TKeyboardShort* Best = nullptr;
        int32_t BestScore = -1;
        for (const TKeyboardShort& S : KBShortcut) {
            if (S.Key != Key) continue;
            const uint32_t Need = S.SState & (MOD_Shift | MOD_Control | MOD_Alt);
            // A shortcut whose modifiers are not all held scores -1 and can never win; otherwise
            // the one needing the most modifiers does. With Ctrl held, a plain entry scores 0, a
            // Ctrl entry 1, and a Ctrl+Shift entry is rejected. Extra held modifiers do not rule
            // an entry out, and between equal scores the one added first wins.
            const int32_t Score = (Need & ~WindowState().Modifiers) ? -1 : std::popcount(Need);
            if (Score > BestScore) {
                BestScore = Score;
                Best = &S;
            }
        }
        if (Best) {
            GUIState().CurrentTask = this;
            if (Best->Action) Best->Action(this);
            return;
        }
    }
    if (this != GUIState().GUIRootTask && Parent) Parent->MsgKeyDown(Key, Flags);
}

int32_t TGUITask::GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) {
    Form = nullptr;
    if (ModalLock) return 0;
    GUIState().CurrentTask = this;
    // Runs from the front form to the back, the reverse of Draw, so the form seen on top is hit
    // first. If a child answers 0 at this point, the search goes on with the forms behind it.
    for (int32_t K = Children() - 1; K >= 0; --K) {
        TGUIForm* C = ChildAt(K);
        if (!C->FVisible || (C->Style & FS_NoHit)) continue;
        if (X >= C->Px && X <= C->Px + C->Wdt && Y >= C->Py && Y <= C->Py + C->Hgt) {
            int32_t R = C->GetHitCode(X - C->Px, Y - C->Py, Form, Graphic);
            if (R) return R;
        }
    }
    // A child that answered 0 may have written to Form, so it is cleared again.
    Form = nullptr;
    return 0;
}

void TGUITask::Draw() {
    const bool Full = this == GUIState().GUIRootTask || this == GUIState().LastActiveTask;
    for (auto& C : Child) {
        if (!C->FVisible) continue;
        // Each child starts from the task's opacity: a fading sibling or a dimmed task drawn
        // before it must not carry over.
        if (Full)
            SetGUIOpacity(1, 1);
        else
            SetGUIOpacity(0.75f, 0.5f);
        // Set again for each child, because drawing the previous one may have changed it.
        GUIState().CurrentTask = this;
        ResetMatrixStack();
        C->Draw();
    }
}

// -- Task list and focus -----------------------------------------------------------------------------

TGUITask* NewTask() {
    TGUITask* T = new TGUITask(GUIState().GUIRootTask);   // owned by the root task
    GUIState().TaskList.push_back(T);
    SyncFrameTasks();
    // The task must already be in TaskList, or MoveTaskToEnd would ignore it. Code -1 puts the
    // focus on the new task itself, which has no stored focus to restore.
    T->Activate(-1);
    return T;
}

void MoveTaskToEnd(TGUITask* Task) {
    auto It = std::find(GUIState().TaskList.begin(), GUIState().TaskList.end(), Task);
    if (It == GUIState().TaskList.end()) return;
    GUIState().TaskList.erase(It);
    GUIState().TaskList.push_back(Task);
    SyncFrameTasks();
    GUIState().CurrentTask = Task;
}

void ActivateTopTask() {
    // Cleared first so that Activate treats whichever task it gets as a change, and does not store
    // the focus for the task that is just being hidden.
    GUIState().ActiveTask = nullptr;
    GUIState().LastActiveTask = nullptr;
    if (!GUIState().GUIRootTask) return;
    for (int32_t K = GUIState().GUIRootTask->Children() - 1; K >= 0; --K) {
        TGUIForm* C = GUIState().GUIRootTask->ChildAt(K);
        if (C->IsTask() && C->FVisible) {
            C->Activate(0);
            return;
        }
    }
    GUIState().GUIRootTask->Activate(0);
}

// A null Form means going back to the previous focus if that form is still visible, or otherwise
// to the root task. Exceptions from the forms are reported and go no further.
void SetGUIFocus(TGUIForm* Form, int32_t Code) {
    try {
        if (!Form) {
            if (GUIState().LastFocusForm && GUIState().LastFocusForm != GUIState().FocusForm && GUIState().LastFocusForm->FVisible) {
                Form = GUIState().LastFocusForm;
                Code = GUIState().LastFocusCode;
            } else {
                Form = GUIState().GUIRootTask;
                Code = -1;
            }
            if (!Form) return;
        }
        int32_t Result;
        if (Form == GUIState().FocusForm) {
            Result = Form->SetFocusCode(Code);
        } else {
            Result = Form->SetFocusCode(Code);
            if (GUIState().FocusForm) {
                // Read before SetFocusCode(0) erases it; a later call with a null Form needs it to
                // return to the same control.
                const int32_t Old = GUIState().FocusForm->FocusCode;
                Result |= GUIState().FocusForm->SetFocusCode(0);
                if (GUIState().FocusForm->FVisible) {
                    GUIState().LastFocusForm = GUIState().FocusForm;
                    GUIState().LastFocusCode = Old;
                }
            }
            GUIState().FocusForm = Form;
        }
        if ((Result & 0x30) == 0x30) GUIState().CaretTicks = 0;
        if ((Result & 3) == 3) RequestRedraw();
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "GUI Error", WithCause("Error changing GUI Focus.", E));
    } catch (...) {   // forms are any module's code
        ReportMessage(MK_Error, "GUI Error", WithUnknownCause("Error changing GUI Focus."));
    }
}

// Parks the focus on the root task and remembers the form that had it, so that
// SetGUIFocus(nullptr, 0) can bring it back later.
void ClearGUIFocus() {
    int32_t Result = 0;
    if (GUIState().FocusForm) {
        const int32_t Old = GUIState().FocusForm->FocusCode;
        Result |= GUIState().FocusForm->SetFocusCode(0);
        if (GUIState().FocusForm->FVisible && GUIState().FocusForm != GUIState().GUIRootTask) {
            GUIState().LastFocusForm = GUIState().FocusForm;
            GUIState().LastFocusCode = Old;
        }
    }
    GUIState().FocusForm = GUIState().GUIRootTask;
    if (GUIState().FocusForm) Result |= GUIState().FocusForm->SetFocusCode(-1);
    if ((Result & 3) == 3) RequestRedraw();
}

// Looks only at the direct children of the task and skips hidden ones. Id 0 stands for no class
// and finds nothing.
TGUIForm* FindFormByClassID(TGUIForm* Form, uint32_t Id) {
    if (Id == 0) return nullptr;
    TGUIForm* T = Form ? Form->Task : GUIState().ActiveTask;
    if (!T) return nullptr;
    for (auto& C : T->Child)
        if (C->FormClassID == Id && C->FVisible) return C.get();
    return nullptr;
}

bool ActivateFormByClassID(uint32_t Id) {
    if (!GUIState().ActiveTask) return false;
    for (auto& C : GUIState().ActiveTask->Child)
        if (C->FormClassID == Id) {
            // Activate can reorder the list being walked, so the loop must end right after it.
            C->Activate(0);
            return true;
        }
    return false;
}

namespace {
void FreeClosedIn(TGUIForm* F) {
    // Goes backwards so that an erase does not shift the entries still to come. Destroying a form
    // may shorten the list further, which the index check below allows for.
    for (int32_t K = F->Children() - 1; K >= 0; --K) {
        if (K >= F->Children()) continue;
        TGUIForm* C = F->ChildAt(K);
        if (C->WantsFree)
            F->RemoveChild(C);   // the returned owner frees it here
        else
            FreeClosedIn(C);
    }
}
}  // namespace

void FreeClosedForms() {
    if (!GUIState().FreePending || !GUIState().GUIRootTask) return;
    // Cleared before the sweep, so a form closed while others are being destroyed sets it again
    // and is freed on the next pass.
    GUIState().FreePending = false;
    FreeClosedIn(GUIState().GUIRootTask);
}

// -- Metrics -------------------------------------------------------------------------------------------

void SetGUIScale(int32_t Level) {
    // The value 65535 means that StartGUIScale has not run yet. The request is only kept, and
    // StartGUIScale clamps and applies it.
    if (GUIMetrics().AppliedGUISizeLevel == 65535) {
        GUIMetrics().PendingSizeLevel = Level;
        return;
    }
    Level = std::clamp(Level, 0, 3);
    if (uint32_t(Level) == GUIMetrics().AppliedGUISizeLevel) return;
    const int32_t OldUnit = GUIMetrics().GUIUnit;
    // Levels 0 to 3 give units 3 to 6, so level 1 is the design unit 4 with factor 1.0, and level
    // 3 gives 1.5.
    GUIMetrics().GUIUnit = Level + 3;
    SetMetricsForUnit(GUIMetrics().GUIUnit);
    GUIMetrics().GUIScaleF = float(GUIMetrics().GUIUnit) / 4.0f;
    GUIMetrics().AppliedGUISizeLevel = uint32_t(Level);
    static const int32_t SmallFonts[4] = {0, 0, 1, 2}, NormalFonts[4] = {0, 1, 2, 3};
    static const int32_t LargeIcons[4] = {16, 20, 28, 32}, SmallIcons[4] = {12, 16, 20, 24};
    GUIMetrics().SmallFont = &GUIFonts[SmallFonts[Level]];
    GUIMetrics().NormalFont = &GUIFonts[NormalFonts[Level]];
    GUIMetrics().LargeIconSize = LargeIcons[Level];
    GUIMetrics().SmallIconSize = SmallIcons[Level];
    ScaleHook.Execute();
    // Comes after the metrics, fonts and ScaleHook, so the forms are rescaled with the new values
    // already in place. OldUnit was saved above because GUIUnit has changed by now.
    if (GUIState().GUIRootTask)
        for (auto& C : GUIState().GUIRootTask->Child) RescaleForm(C.get(), OldUnit, GUIState().GUIRootTask->Wdt, GUIState().GUIRootTask->Hgt);
    RebuildGUIIcons();
    RequestRedraw();
}

void StartGUIScale() {
    if (GUIMetrics().AppliedGUISizeLevel != 65535) return;
    GUIMetrics().AppliedGUISizeLevel = 1;   // the design level: applying another one rescales from unit 4
    GUIMetrics().GUIUnit = 4;
    SetMetricsForUnit(4);
    GUIMetrics().SmallFont = &GUIFonts[0];
    GUIMetrics().NormalFont = &GUIFonts[1];
    const int32_t Level = std::clamp(GUIMetrics().PendingSizeLevel, 0, 3);
    // SetGUIScale returns early for level 1, as it is already marked as applied, so in that case
    // the icons have to be built here.
    if (Level != 1)
        SetGUIScale(Level);
    else
        RebuildGUIIcons();
}
