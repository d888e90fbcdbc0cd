// Forms and tasks without GL: tree order, placement, open/close/free, maximise, pop-ups, control
// lookup, keyboard focus and Tab, task activation and focus memory, shortcuts, GUI metrics and the
// three links into the frame step (game start, screen resize, the GUI pass).
#include "support/LM_GUIFixture.h"

#include <string>
#include <vector>

namespace {

using FormsTest = TGUITest;

// Lists the children from back to front: index 0 is the rearmost child, the last index the one on
// top.
std::vector<TGUIForm*> Order(const TGUIForm* P) {
    std::vector<TGUIForm*> R;
    for (int32_t I = 0; I < P->Children(); ++I) R.push_back(P->ChildAt(I));
    return R;
}

TGUIForm* FormWithStyle(TGUIForm* Parent, uint32_t FormStyle) {
    // Styled before it joins, as a derived form's constructor would do.
    TGUIForm* F = new TGUIForm(Parent);
    // The constructor has already added the form to Parent with its initial style. The layer is
    // chosen on joining, so the form is taken out, styled and added again; ownership passes
    // through Own, and F stays valid throughout.
    std::unique_ptr<TGUIForm> Own = Parent->RemoveChild(F);
    F->FormStyle = FormStyle;
    Parent->AddChildPage(std::move(Own));
    return F;
}

TEST_F(FormsTest, StayOnTopAndStayAtBackChildrenKeepTheirLayers) {
    TGUIForm* P = NewForm();
    TGUIForm* Top = FormWithStyle(P, FF_OnTop);
    TGUIForm* A = FormWithStyle(P, 0);
    TGUIForm* Back = FormWithStyle(P, FF_AtBack);
    TGUIForm* B = FormWithStyle(P, 0);
    TGUIForm* Back2 = FormWithStyle(P, FF_AtBack);
    // Created as Top, A, Back, B, Back2. Each newcomer goes to the front of its own layer: Back2
    // lands before Back but still behind A, and B stays below Top although it came later.
    EXPECT_EQ(Order(P), (std::vector<TGUIForm*>{Back, Back2, A, B, Top}));
    P->BringChildToFront(A);
    EXPECT_EQ(Order(P), (std::vector<TGUIForm*>{Back, Back2, B, A, Top})) << "ordinary: below the on-top layer";
    P->BringChildToFront(Back);
    EXPECT_EQ(Order(P), (std::vector<TGUIForm*>{Back2, Back, B, A, Top})) << "at-back: front of its own layer";
    P->BringChildToFront(Top);
    EXPECT_EQ(Order(P).back(), Top);
}

TEST_F(FormsTest, OpenPlacesFormsByDefaultAnchorsAndCentring) {
    TGUIForm* Plain = NewForm();
    Plain->Open();
    // With no placement style a form opens one unit from the left and nine units down: 4 and 36 at
    // unit 4.
    EXPECT_EQ(Plain->Px, 4);
    EXPECT_EQ(Plain->Py, 36);

    TGUIForm* Right = NewForm();
    Right->Style = FS_AnchorRight;
    Right->Open();
    EXPECT_EQ(Right->Px, GUIState().GUIRootTask->ClientRgt - Right->Wdt - 4);

    TGUIForm* Centred = NewForm();
    Centred->Style = FS_CentreX | FS_CentreY;
    Centred->Open();
    // (800 - 302) / 2 = 249 across and (600 - 402) / 2 = 99 down, from the root's size and the
    // form's default size.
    EXPECT_EQ(Centred->Px, (800 - 302) / 2);
    EXPECT_EQ(Centred->Py, (600 - 402) / 2);
}

TEST_F(FormsTest, FirstFormOfAnEmptyTaskBecomesItsMainFormAndLendsItsCaption) {
    TGUITask* T = NewTask();
    ASSERT_EQ(GUIState().ActiveTask, T);
    // A null parent means the active task, which is why the test first makes sure that T is
    // active. The task then owns the form, so nothing here deletes it.
    TGUIForm* F = new TGUIForm(nullptr);
    EXPECT_EQ(T->TaskMainForm, F);
    EXPECT_EQ(F->Task, T);
    F->Caption = "Inventory";
    F->Open();
    EXPECT_EQ(T->Caption, "Inventory");
    // Closing the main form closes the task; the freeing comes later.
    F->Close(nullptr);
    // Close only marks the task and takes it off TaskList; the object stays a child of the root
    // until FreeClosedForms runs, so T can still be read here.
    EXPECT_TRUE(T->WantsFree);
    EXPECT_TRUE(GUIState().TaskList.empty());
    FreeClosedForms();
    // T is freed by now and serves only as an address to look for; it must not be dereferenced.
    EXPECT_EQ(GUIState().GUIRootTask->ChildIndex(T), -1);
}

TEST_F(FormsTest, AtUnitFiveADesignedFormIsScaledByFiveQuartersAndCentredAfterwards) {
    // The unit is changed before the form exists, so the form still carries its unit 4 design size
    // until Open converts it.
    SetGUIScale(2);
    ASSERT_EQ(GUIMetrics().GUIUnit, 5);
    TGUIForm* F = NewForm();
    F->Style = FS_CentreX;
    F->Open();
    // The client width scales by 5/4: 300 -> 375; the form is centred with its final width.
    EXPECT_EQ(F->ClientRgt - F->Border, (300 / 4) * 5);
    EXPECT_EQ(F->Px, (GUIState().GUIRootTask->ClientRgt - GUIState().GUIRootTask->Border - F->Wdt) / 2);
    // Only X is centred by the style. Y keeps the default nine units, now 9 * 5 = 45.
    EXPECT_EQ(F->Py, (36 / 4) * 5);
}

TEST_F(FormsTest, CloseClosesOwnedFormsOnceAndFreesThemLater) {
    TGUIForm* Owner = NewForm();
    TGUIForm* Owned = NewForm();   // a sibling in the task, not a child
    // Owner ties the lifetimes of two forms that are not parent and child: closing the owner must
    // also close this sibling.
    Owned->Owner = Owner;
    TGUIForm* Kid = NewForm(Owner);
    int Closed = 0;
    // The lambda captures nothing, so it reaches the local count through a static pointer.
    static int* Counter;
    Counter = &Closed;
    Owner->OnClose = [](TGUIForm*) { ++*Counter; };
    EXPECT_TRUE(Owner->Close(nullptr));
    EXPECT_TRUE(Owned->WantsFree);
    EXPECT_TRUE(Kid->WantsFree);
    // A closed form is hidden at once but remains allocated, which lets the test read its fields
    // and close it a second time.
    EXPECT_FALSE(Owner->Visiblen());
    EXPECT_TRUE(Owner->Close(nullptr)) << "a second close answers true";
    EXPECT_EQ(Closed, 1) << "and does nothing";
    FreeClosedForms();
    EXPECT_EQ(GUIState().GUIRootTask->Children(), 0);
}

TEST_F(FormsTest, MaximiseFillsTheRootAndRestoreBringsEverythingBack) {
    TGUIForm* F = NewForm();
    F->Open();
    const int32_t Px = F->Px, Py = F->Py, W = F->Wdt, H = F->Hgt;
    // Both style words are compared after Restore, since maximising may alter them along with the
    // rectangle.
    const uint32_t Style = F->Style, FormStyle = F->FormStyle;
    F->Maximise();
    EXPECT_EQ(F->Px, 0);
    EXPECT_EQ(F->Wdt, GUIState().GUIRootTask->ClientRgt);
    EXPECT_EQ(F->Hgt, GUIState().GUIRootTask->ClientBtm);
    EXPECT_TRUE(F->State & FST_Maximised);
    F->Restore();
    EXPECT_EQ(F->Px, Px);
    EXPECT_EQ(F->Py, Py);
    EXPECT_EQ(F->Wdt, W);
    EXPECT_EQ(F->Hgt, H);
    EXPECT_EQ(F->Style, Style);
    EXPECT_EQ(F->FormStyle, FormStyle);
    EXPECT_FALSE(F->State & FST_Maximised);
    // The saved state lives only while the form is maximised; a null StoreState shows that Restore
    // has dropped it.
    EXPECT_EQ(F->StoreState, nullptr);
}

TEST_F(FormsTest, PopUpPlacesBesideTheAnchorOrFlushWithTheEdge) {
    // X0, Y0 and X1, Y1 are the anchor's top left and bottom right corners. The form goes to X1,
    // Y1 when it fits there: 120 + 302 stays below 800. Otherwise it tries X0, as 600 + 302 is too
    // wide but 400 + 302 fits, or sits above at Y0 - 402, so 500 gives 98.
    struct TCase {
        const char* Name;
        int32_t X0, Y0, X1, Y1, WantX, WantY;
    };
    // Root 800 x 600, form 302 x 402.
    const TCase Cases[] = {
        {"RightAndBelow", 100, 50, 120, 60, 120, 60},
        {"NegativeLeftStartsAtZero", -5, 50, 100, 60, 0, 60},
        {"NoRoomRightOpensAtLeftEdge", 400, 50, 600, 60, 400, 60},
        {"NoRoomEitherWayFlushRight", 600, 50, 700, 60, 800 - 302 - 2, 60},
        {"NoRoomBelowOpensAbove", 100, 500, 120, 520, 120, 500 - 402},
        {"NoRoomBelowNegativeTop", 100, -1, 120, 300, 120, 600 - 402 - 2},
    };
    // When neither side has room the form keeps 2 pixels from the edge: 800 - 302 - 2 = 496
    // across, 600 - 402 - 2 = 196 down. A negative X0 puts the form at 0 even if there is room
    // beside the anchor.
    for (const TCase& C : Cases) {
        TGUIForm* F = NewForm();
        F->PopUp(C.X0, C.Y0, C.X1, C.Y1);
        EXPECT_EQ(F->Px, C.WantX) << C.Name;
        EXPECT_EQ(F->Py, C.WantY) << C.Name;
    }
}

TEST_F(FormsTest, ControlLookupNeverHandsOutASharedRecord) {
    TGUIForm* F = NewForm();
    TGUIControl Table[3];
    Table[0].ControlID = 7;
    Table[1].ControlID = 8;
    Table[2].ControlID = 9;
    // The last index 2 stands for three controls.
    F->AssignControls(Table, 2, false);
    TGUIForm* Kid = NewForm(F);
    TGUIControl KidTable[1];
    KidTable[0].ControlID = 42;
    Kid->AssignControls(KidTable, 0, false);
    // The result must point into the form's Control array, so a caller that changes the record
    // changes the control the form really uses.
    EXPECT_EQ(F->ControlByID(8), &F->Control[1]);
    EXPECT_EQ(F->ControlByID(42), &Kid->Control[0]) << "children searched depth first";
    EXPECT_EQ(F->ControlByID(1234), nullptr);
    EXPECT_EQ(F->Control[0].Parent, F);

    // A focus code is the control's index plus one in its low 16 bits. 0x10003 keeps 3 after the
    // upper part is dropped, which gives index 2.
    EXPECT_EQ(F->ControlFromCode(0x10003), 2);
    // Zero and negative codes stand for no control, and -1 is the answer callers must test before
    // indexing.
    EXPECT_EQ(F->ControlFromCode(0), -1);
    EXPECT_EQ(F->ControlFromCode(-3), -1);
    // Code 2 means index 1, but Kid has a single control at index 0, so the upper bound is checked
    // as well.
    EXPECT_EQ(Kid->ControlFromCode(2), -1);
    F->AssignControls(Table, 1, false);
    EXPECT_EQ(F->ControlFromCode(0x10003), -1) << "two controls: index 2 is past the end";
}

// Tab stops: 0 tab, 1 tab disabled, 2 plain, 3 tab.
struct TTabCase {
    const char* Name;
    // Codes are one more than the index in the comment above: code 4 is control 3, code 1 is
    // control 0.
    int32_t From;    // focus code
    bool Shift;
    int32_t Want;    // focus code after Tab
};
class TabTest : public TGUITest, public ::testing::WithParamInterface<TTabCase> {};

TEST_P(TabTest, MovesAmongEnabledTabStopsAndWraps) {
    const TTabCase& C = GetParam();
    TGUIForm* F = NewForm();
    TGUIControl T[4];
    T[0].Style = CS_TabStop;
    T[1].Style = CS_TabStop;
    // Control 1 is a tab stop but disabled, control 2 is enabled but no tab stop; each must be
    // skipped for a different reason.
    T[1].State = CST_Disabled;
    T[3].Style = CS_TabStop;
    F->AssignControls(T, 3, false);
    SetGUIFocus(F, C.From);
    // Key 9 is Tab. From code 1 forward it passes controls 1 and 2 and stops at control 3, code 4;
    // from there it wraps to code 1. Shift runs the same ring backwards.
    F->MsgKeyDown(9, C.Shift ? MOD_Shift : 0);
    EXPECT_EQ(F->FocusCode, C.Want) << C.Name;
    EXPECT_EQ(GUIState().FocusForm, F);
}
INSTANTIATE_TEST_SUITE_P(Forms, TabTest,
                         ::testing::Values(TTabCase{"ForwardSkipsDisabledAndPlain", 1, false, 4},
                                           TTabCase{"ForwardWrapsFromLast", 4, false, 1},
                                           TTabCase{"BackWrapsFromFirst", 1, true, 4},
                                           TTabCase{"BackSkipsDisabled", 4, true, 1},
                                           TTabCase{"FromPlainControl", 3, false, 4}));

// Lives outside the class so that the test can reset and read it without going through the form.
int32_t ParentKeys = 0;
struct TKeyCounter : TGUIForm {
    using TGUIForm::TGUIForm;
    // Counts and swallows the key, so a press that reaches the parent goes no further up the tree.
    void MsgKeyDown(int32_t, int32_t) override { ++ParentKeys; }
};

TEST_F(FormsTest, RepeatsAndCharactersNobodyHandlesStopAtTheForm) {
    auto* Parent = new TKeyCounter(GUIState().ActiveTask);
    TGUIForm* F = NewForm(Parent);
    TGUIControl T[1];
    T[0].Style = CS_TabStop;
    F->AssignControls(T, 0, false);
    SetGUIFocus(F, 1);
    ParentKeys = 0;
    // Neither a repeat nor a character message may climb to the parent when the focused form has
    // no use for it. A fresh press does, as the next count shows.
    F->MsgKeyDown('A', MOD_Repeat);
    F->MsgKeyDown('a', KeyDownCharFlag);
    EXPECT_EQ(ParentKeys, 0);
    F->MsgKeyDown('A', 0);
    EXPECT_EQ(ParentKeys, 1);
    // The search for the next stop wraps back to the same control. The key still counts as
    // handled, so the parent's count stays at 1.
    F->MsgKeyDown(9, 0);
    EXPECT_EQ(ParentKeys, 1) << "Tab with a sole tab stop is consumed";
    EXPECT_EQ(F->FocusCode, 1);
}

// -- Tasks and focus ------------------------------------------------------------------------------

int32_t Fired = 0;
void PlainAction(TGUIForm*) { Fired = 1; }
void ControlAction(TGUIForm*) { Fired = 2; }
void ShiftAction(TGUIForm*) { Fired = 3; }

TEST_F(FormsTest, ShortcutsPreferTheMostModifiersThatAreHeld) {
    TGUITask* T = NewTask();
    // S is registered both plain and with Control. While Control is held both entries qualify, and
    // the one with more modifiers must win.
    T->AddKBShortCut(0, 'S', PlainAction);
    T->AddKBShortCut(MOD_Control, 'S', ControlAction);
    T->AddKBShortCut(MOD_Shift, 'D', ShiftAction);
    // 16 is the virtual key code of Shift itself. Even with an entry for it, pressing Shift alone
    // must fire nothing.
    T->AddKBShortCut(0, 16, PlainAction);
    struct TCase {
        const char* Name;
        uint32_t Held;
        int32_t Key;
        int32_t Want;
    };
    // An entry qualifies when all its own modifiers are held; extra ones do not rule it out. So
    // Alt with S still runs the plain action, and Shift with Control runs the Shift entry for D.
    const TCase Cases[] = {
        {"PlainKey", 0, 'S', 1},
        {"ControlWins", MOD_Control, 'S', 2},
        {"ExtraModifierIgnored", MOD_Alt, 'S', 1},
        {"ShiftRequired", 0, 'D', 0},
        {"ShiftHeld", MOD_Shift, 'D', 3},
        {"ShiftAndControlHeld", MOD_Shift | MOD_Control, 'D', 3},
        {"ShiftAloneNeverFires", MOD_Shift, 16, 0},
    };
    for (const TCase& C : Cases) {
        Fired = 0;
        // The held modifiers are read from the window state, not from the message, whose second
        // argument stays 0.
        WindowState().Modifiers = C.Held;
        T->MsgKeyDown(C.Key, 0);
        EXPECT_EQ(Fired, C.Want) << C.Name;
    }
    EXPECT_TRUE(T->HasShortcut(ShiftAction));
    // A null action must never count as registered, whatever the table holds.
    EXPECT_FALSE(T->HasShortcut(nullptr));
}

TEST_F(FormsTest, ActivatingATaskAgainRestoresTheControlThatHadFocus) {
    TGUITask* A = NewTask();
    // A null parent picks the active task, so FA has to be created before B takes over as the
    // active one.
    TGUIForm* FA = new TGUIForm(nullptr);
    TGUIControl T[3];
    FA->AssignControls(T, 2, false);
    FA->Open();
    // Code 3 is the third control, index 2.
    SetGUIFocus(FA, 3);
    TGUITask* B = NewTask();
    TGUIForm* FB = new TGUIForm(nullptr);
    FB->Open();
    // Code -1 focuses the form itself and none of its controls.
    SetGUIFocus(FB, -1);
    // Leaving A for B saved the form and code that had focus there, and A's copy must survive the
    // focus change inside B.
    EXPECT_EQ(A->StoreFocusObj, FA);
    EXPECT_EQ(A->StoreFocusCode, 3);
    // Activation works both ways: it saves FB as B's focus before it puts FA and code 3 back.
    A->Activate(0);
    EXPECT_EQ(GUIState().ActiveTask, A);
    EXPECT_EQ(GUIState().FocusForm, FA);
    EXPECT_EQ(FA->FocusCode, 3);
    EXPECT_EQ(B->StoreFocusObj, FB);
    EXPECT_EQ(GUIState().LastActiveTask, A);
}

TEST_F(FormsTest, HidingTheFocusedFormHandsFocusToTheTaskMainForm) {
    TGUITask* T = NewTask();
    // The first form of the empty task becomes its main form, which makes it the fallback when
    // another form of the task loses focus by hiding.
    TGUIForm* Main = new TGUIForm(nullptr);
    Main->Open();
    TGUIForm* Other = new TGUIForm(nullptr);
    Other->Open();
    SetGUIFocus(Other, -1);
    Other->SetVisiblen(false);
    EXPECT_EQ(GUIState().FocusForm, Main);
    EXPECT_EQ(T->TaskMainForm, Main);
    // Hiding the main form hides the task: focus leaves for a visible form or the root.
    Main->SetVisiblen(false);
    EXPECT_FALSE(T->Visiblen());
    EXPECT_NE(GUIState().FocusForm, Main);
    // The exact target depends on what else is visible, so the check accepts the root or any
    // visible form and rejects only a hidden one.
    EXPECT_TRUE(GUIState().FocusForm == GUIState().GUIRootTask || GUIState().FocusForm->Visiblen());
}

TEST_F(FormsTest, FreedFormsLeaveNoDanglingFocus) {
    TGUIForm* F = NewForm();
    // F must hold the focus when it is closed, or there would be no reference to clear.
    SetGUIFocus(F, -1);
    F->Close(nullptr);
    FreeClosedForms();
    EXPECT_TRUE(GUIState().FocusForm == GUIState().GUIRootTask);
    // The remembered form matters as much as the current one, because a later call with a null
    // form goes back to it. F is only compared here, not read.
    EXPECT_NE(GUIState().LastFocusForm, F);
    EXPECT_EQ(GUIState().GUIRootTask->Children(), 0);
}

// The reset of the GUI's record ends a started GUI first: the tree it owns is freed and the core's
// root-task cell no longer points into it.
bool ProbeFreed = false;
struct TFreeProbe : TGUIForm {
    using TGUIForm::TGUIForm;
    ~TFreeProbe() override { ProbeFreed = true; }
};

TEST_F(FormsTest, ResettingTheGUIRecordFreesTheTreeItOwns) {
    ProbeFreed = false;
    // The pointer is not kept: the task owns the probe, and only freeing the tree can run its
    // destructor.
    new TFreeProbe(NewTask());
    // The core holds its own copy of the root pointer. Both must match before the reset for the
    // null check afterwards to mean something.
    ASSERT_EQ(MainState().RootTask, GUIState().GUIRootTask);
    ResetGUIState();
    EXPECT_TRUE(ProbeFreed);
    EXPECT_EQ(MainState().RootTask, nullptr);
    EXPECT_EQ(GUIState().GUIRootTask, nullptr);
    EXPECT_EQ(GUIMetrics().GUIUnit, 4);
    InitialiseGUI();   // the fixture's TearDown finalises a started GUI
    // InitialiseGUI alone leaves the GUI unstarted; this call applies the size level and completes
    // the start.
    StartGUIScale();
}

// Records the opacity each top-level form is drawn with.
std::vector<float> DrawnOpacity;
struct TOpacityProbe : TGUIForm {
    using TGUIForm::TGUIForm;
    // Draws nothing; it notes the opacity in force at the moment its turn comes.
    void Draw() override { DrawnOpacity.push_back(GUIGraphicsState().GUIOpacity); }
};

TEST_F(FormsTest, InactiveTasksDrawDimmedAndTheRootNever) {
    TGUITask* A = NewTask();
    new TOpacityProbe(A);
    TGUITask* B = NewTask();
    new TOpacityProbe(B);
    new TOpacityProbe(GUIState().GUIRootTask);   // a top-level form of the root
    // Dimming goes by the last active task, not by the focus. B was created last, so A is the one
    // to be dimmed.
    ASSERT_EQ(GUIState().LastActiveTask, B);
    SetGUIFocus(A->ChildAt(0), -1);   // focus in the inactive task does not lift the dimming
    DrawnOpacity.clear();
    DrawGUI();
    // Root children in z-order: task A, task B, then the probe (ordinary forms follow tasks).
    ASSERT_EQ(DrawnOpacity.size(), 3u);
    std::vector<float> Sorted = DrawnOpacity;
    // Counting the values keeps the result independent of the drawing order: 0.5 for the probe in
    // A, 1.0 for those in B and in the root.
    EXPECT_EQ(std::count(Sorted.begin(), Sorted.end(), 0.5f), 1) << "only task A is dimmed";
    EXPECT_EQ(std::count(Sorted.begin(), Sorted.end(), 1.0f), 2);
}

TEST_F(FormsTest, FocusChangesThatRaiseAreReportedAndStopWhereTheyGot) {
    struct TThrower : TGUIForm {
        using TGUIForm::TGUIForm;
        // Raises in the middle of a focus change. An int does not derive from std::exception,
        // which is why the expected report speaks of no standard type.
        int32_t SetFocusCode(int32_t) override { throw 1; }
    };
    auto* F = new TThrower(GUIState().ActiveTask);
    SetGUIFocus(F, 2);
    // The exception must not escape SetGUIFocus; it arrives as one error in the fixture's Caught
    // list.
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Line(), "GUI Error: Error changing GUI Focus.\nThe exception is of no standard type.");
    EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Error));
    // The raise came before the form was recorded as focused, so the focus stays off F and is not
    // left half changed.
    EXPECT_NE(GUIState().FocusForm, F);
}

TEST_F(FormsTest, ClearingFocusParksItOnTheRootAndRemembersTheForm) {
    TGUIForm* F = NewForm();
    TGUIControl T[2];
    F->AssignControls(T, 1, false);
    SetGUIFocus(F, 2);
    // Code 2 is control index 1. The focused flag is asserted first, so that its absence after
    // clearing proves something.
    ASSERT_TRUE(F->Control[1].State & CST_Focused);
    ClearGUIFocus();
    EXPECT_EQ(GUIState().FocusForm, GUIState().GUIRootTask);
    EXPECT_EQ(GUIState().LastFocusForm, F);
    // The code is remembered together with the form, since the form alone would not bring back the
    // right control.
    EXPECT_EQ(GUIState().LastFocusCode, 2);
    EXPECT_FALSE(F->Control[1].State & CST_Focused);
    SetGUIFocus(nullptr, 0);   // the window got focus back: the last focused form again
    EXPECT_EQ(GUIState().FocusForm, F);
    EXPECT_EQ(F->FocusCode, 2);
}

TEST_F(FormsTest, ControlsAssignedToALaidOutFormAreConvertedToTheCurrentUnit) {
    SetGUIScale(3);   // unit 6
    TGUIForm* F = NewForm();
    // Open lays the form out at unit 6. Controls that arrive afterwards have missed that
    // conversion, so AssignControls has to do it.
    F->Open();
    TGUIControl T[1];
    T[0].px = 40, T[0].py = 8, T[0].wdt = 80, T[0].hgt = 32;   // designed at unit 4
    F->AssignControls(T, 0, false);
    // Each value is divided by 4 and multiplied by 6: 40 gives 60, 80 gives 120 and 32 gives 48.
    EXPECT_EQ(F->Control[0].px, 60);
    EXPECT_EQ(F->Control[0].wdt, 120);
    EXPECT_EQ(F->Control[0].hgt, 48);
}

// -- Metrics ----------------------------------------------------------------------------------------

TEST_F(FormsTest, MetricsFollowTheSizeLevelByTheirFormulas) {
    struct TCase {
        int32_t Level, Unit, Caption, Button, Pitch, Bar, Large, Small;
        LMFont* Normal;
        LMFont* SmallF;
    };
    // The unit is the level plus 3. The rows fit a caption of 6 * unit - 2, a button of 4 * unit +
    // 1, a bar of 4 * unit - 1 and a small icon of 4 * unit. The small font is one size below the
    // normal one, except at level 0, where there is none below.
    const TCase Cases[] = {
        {0, 3, 16, 13, 14, 11, 16, 12, &GUIFonts[0], &GUIFonts[0]},
        {1, 4, 22, 17, 19, 15, 20, 16, &GUIFonts[1], &GUIFonts[0]},
        {2, 5, 28, 21, 23, 19, 28, 20, &GUIFonts[2], &GUIFonts[1]},
        {3, 6, 34, 25, 28, 23, 32, 24, &GUIFonts[3], &GUIFonts[2]},
        {7, 6, 34, 25, 28, 23, 32, 24, &GUIFonts[3], &GUIFonts[2]},   // clamped to 3
    };
    for (const TCase& C : Cases) {
        SetGUIScale(C.Level == 1 ? 0 : 1);   // from another level, so the call is not a repeat
        SetGUIScale(C.Level);
        EXPECT_EQ(GUIMetrics().GUIUnit, C.Unit) << C.Level;
        EXPECT_EQ(GUIMetrics().CaptionHgt, C.Caption) << C.Level;
        EXPECT_EQ(GUIMetrics().CapBtnSize, C.Button) << C.Level;
        EXPECT_EQ(GUIMetrics().CapBtnPitch, C.Pitch) << C.Level;
        EXPECT_EQ(GUIMetrics().ScrollBarW, C.Bar) << C.Level;
        EXPECT_EQ(GUIMetrics().LargeIconSize, C.Large) << C.Level;
        EXPECT_EQ(GUIMetrics().SmallIconSize, C.Small) << C.Level;
        EXPECT_EQ(GUIMetrics().NormalFont, C.Normal) << C.Level;
        EXPECT_EQ(GUIMetrics().SmallFont, C.SmallF) << C.Level;
        // nearbyint rounds halves to even in the default mode: unit 3 gives 4.5 and so 4, while
        // unit 5 gives 7.5 and so 8.
        EXPECT_EQ(GUIGraphicsState().GUIUnit15, int32_t(std::nearbyint(1.5 * C.Unit))) << "the graphics scale hook ran";
    }
}

int32_t ScaleRuns = 0;
// The hook takes a plain function, so the count is kept in a variable beside it.
void CountScale() { ++ScaleRuns; }

TEST_F(FormsTest, ScaleBeforeStartIsStoredAndARepeatDoesNothing) {
    // The fixture hands over a started GUI; it has to be ended and initialised again to reach the
    // state before the start.
    FinaliseGUI();
    InitialiseGUI();   // not started: AppliedGUISizeLevel is 65535
    SetGUIScale(3);
    // Without a start the level is only noted and the unit stays 4. StartGUIScale then applies the
    // pending level 3, which gives unit 6.
    EXPECT_EQ(GUIMetrics().PendingSizeLevel, 3);
    EXPECT_EQ(GUIMetrics().GUIUnit, 4);
    StartGUIScale();
    EXPECT_EQ(GUIMetrics().GUIUnit, 6);
    // Added after the start, so the count covers only the two calls below: the repeated level runs
    // no hook, the new one runs it once.
    ScaleHook.Add(CountScale, 0);
    ScaleRuns = 0;
    SetGUIScale(3);
    EXPECT_EQ(ScaleRuns, 0);
    SetGUIScale(2);
    EXPECT_EQ(ScaleRuns, 1);
    // The hook list is not local to this test, so an entry left behind would go on counting in
    // later ones.
    ScaleHook.Remove(CountScale);
}

// -- Links into the frame step ---------------------------------------------------------------------

TEST_F(FormsTest, GameStartActivatesTheRootAndResizeScreenResizesIt) {
    // Creating a task makes it active, so there is a real change to see when GameStart switches to
    // the root.
    TGUITask* T = NewTask();
    ASSERT_EQ(GUIState().ActiveTask, T);
    GameStart();
    EXPECT_EQ(GUIState().ActiveTask, GUIState().GUIRootTask);
    EXPECT_EQ(GUIState().FocusForm, GUIState().GUIRootTask);
    EXPECT_EQ(GUIState().GUIRootTask->FocusCode, -1);
    // The core's cell has the base type TFrameTask, hence the cast before the pointers are
    // compared.
    EXPECT_EQ(MainState().RootTask, static_cast<TFrameTask*>(GUIState().GUIRootTask));

    ResizeScreen(1024, 700);
    EXPECT_EQ(GUIState().GUIRootTask->Wdt, 1024);
    EXPECT_EQ(GUIState().GUIRootTask->Hgt, 700);
    EXPECT_EQ(T->Wdt, 1024) << "tasks are anchored on all sides";
    EXPECT_EQ(T->Hgt, 700);
    // Puts back the 800 x 600 that other tests in this file assume for their positions.
    ResizeScreen(800, 600);
}

TEST_F(FormsTest, RenderFrameDrawsTheGUIThroughTheDrawList) {
    TGUIForm* F = NewForm();
    F->Caption = "Hello";
    F->Open();
    // The counters keep adding up between frames, so they are zeroed to show only what this one
    // frame draws.
    GUIDraw.DrawCalls = 0;
    GUIDraw.Vertices = 0;
    // The whole frame step is run instead of DrawGUI, so the test also fails if the GUI pass is no
    // longer linked into it.
    RenderFrame();
    EXPECT_GT(GUIDraw.Vertices, 0);
    EXPECT_GE(GUIDraw.DrawCalls, 1);
}

}  // namespace
