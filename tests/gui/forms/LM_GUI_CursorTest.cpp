// The GUI cursor driven the way the game drives it, without a window: the pointer is a fake
// desktop's, button messages go through the platform's message queue into the window procedure,
// and each frame runs the cursor's frame update. Hit codes, presses and clicks, double clicks,
// capture and its cancelling, pop-ups, frame elements (buttons acting on release, moving,
// resizing, scroll arrows), drag and drop with typed payloads, failing handlers and forms that go
// while the cursor holds them.
#include "support/LM_GUIFixture.h"
#include "gui/support/LM_PointerDesk.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "core/program/LM_Main.h"
#include "platform/LP_Messages.h"

#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace {

// -- Controls that record what they are told ---------------------------------------------------------
struct TEntry {
    // The handler's arguments are kept just as they came, so a test can check after the event what
    // a message said. The drag tests read L this way, where a drag's end carries the code of the
    // place it was dropped.
    uint16_t Id;
    int32_t Msg, W, L;
    bool operator==(const TEntry&) const = default;
};
// One list serves all controls built by Ctl, in order of arrival. Got returns what has piled up so
// far, so a test that compares whole sequences in rounds has to clear it between them.
std::vector<TEntry> Log;
// Answers by (control id, message, wParam); wParam -1 answers any wParam.
std::map<std::tuple<uint16_t, int32_t, int32_t>, int32_t> Answers;
// A (control id, message) pair in here makes Recorder throw. The message is logged before that, so
// Got still counts a call that failed.
std::set<std::pair<uint16_t, int32_t>> Throws;
// Runs inside Recorder before the answer is looked up, so a test can do the work a real handler
// would do before it returns. SetUp resets it to null, which means no hook.
void (*OnMessage)(PGUIControl C, int32_t Msg, int32_t W, int32_t L) = nullptr;

// The order of steps matters: the entry is logged, the hook runs, a wanted failure is thrown, and
// then the answer is looked up. The hook's effects are thus in place before the cursor sees the
// return value. A message without an answer returns 0, which leaves a press to the cursor to turn
// into a click.
int32_t Recorder(PGUIControl C, int32_t Msg, int32_t W, int32_t L) {
    // Draw and focus messages would mix with the input messages that the tests compare. Leaving
    // here also means that Answers, Throws and OnMessage have no effect on them.
    if (Msg == CM_DrawBack || Msg == CM_DrawFront || Msg == CM_Focus) return 0;
    Log.push_back({C->ControlID, Msg, W, L});
    if (OnMessage) OnMessage(C, Msg, W, L);
    if (Throws.count({C->ControlID, Msg})) throw std::runtime_error("handler failed");
    auto It = Answers.find({C->ControlID, Msg, W});
    // An answer for the exact wParam wins over the -1 entry. With only {1, CM_HoverPart, 1 << 16}
    // set, the hover of part 1 is answered and a later hover message with wParam 0 gets 0.
    if (It == Answers.end()) It = Answers.find({C->ControlID, Msg, -1});
    return It != Answers.end() ? It->second : 0;
}

// The messages of one kind a control got, as their wParams.
std::vector<int32_t> Got(uint16_t Id, int32_t Msg) {
    std::vector<int32_t> Out;
    for (const TEntry& E : Log)
        if (E.Id == Id && E.Msg == Msg) Out.push_back(E.W);
    return Out;
}

// X and Y count from the corner of the form's client area, so Ctl(1, 10, 10, 40, 20) lies under
// Client(F, 20, 15).
TGUIControl Ctl(uint16_t Id, int16_t X, int16_t Y, int16_t W, int16_t H) {
    TGUIControl C;
    C.ControlID = Id;
    C.px = X;
    C.py = Y;
    C.wdt = W;
    C.hgt = H;
    C.MsgProc = Recorder;
    return C;
}

// A form that records the actions it is given and may answer double clicks itself.
class TRecordingForm : public TGUIForm {
public:
    using TGUIForm::TGUIForm;
    // The action is recorded before anything is decided, so Actions shows what the cursor sent
    // whatever the answer was. A double click is answered from DoubleAnswer and does not reach the
    // base class. Other actions go on to the base class, so the form otherwise behaves as a plain
    // one.
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override {
        Actions.push_back(Action);
        if (Action & BST_DoubleClick) return DoubleAnswer;
        return TGUIForm::CursorActivate(Cursor, Action);
    }
    std::vector<uint32_t> Actions;
    // The default 0 means not handled, after which the cursor sends a second press. GR_Handled
    // makes the double click count as taken.
    int32_t DoubleAnswer = 0;
};

// Alive rises in the constructor and falls in the destructor, so it shows whether the drag record
// has let its payload go. The implicit copy constructor does not raise it, so payloads must be
// handed on by pointer and not copied.
struct TPayload {
    int32_t Value = 0;
    static inline int32_t Alive = 0;
    explicit TPayload(int32_t V) : Value(V) { ++Alive; }
    ~TPayload() { --Alive; }
};

class CursorTest : public TDeskGUITest {
protected:
    // The recording globals outlive a test and are emptied here. A derived fixture must call this
    // before it sets its own answers and hook, or they would be wiped.
    void SetUp() override {
        TDeskGUITest::SetUp();
        Log.clear();
        Answers.clear();
        Throws.clear();
        OnMessage = nullptr;
        TPayload::Alive = 0;
    }
    // The base teardown runs before the count is read, so a payload let go during that teardown
    // still counts as destroyed.
    void TearDown() override {
        TDeskGUITest::TearDown();
        EXPECT_EQ(TPayload::Alive, 0) << "every payload was destroyed";
    }

    // A standard window at (X, Y), 300 x 200, with the given controls, opened.
    template <class TForm = TGUIForm>
    static TForm* OpenForm(int32_t X, int32_t Y, std::vector<TGUIControl> Controls = {}, uint32_t ExtraStyle = 0) {
        TForm* F = new TForm(GUIState().GUIRootTask);
        F->Px = X;
        F->Py = Y;
        F->Wdt = 300;
        F->Hgt = 200;
        F->FormStyle |= ExtraStyle;
        // AssignControls takes the index of the last control, not their number: five controls pass
        // 4. An empty list would pass -1, so it is skipped.
        if (!Controls.empty()) F->AssignControls(Controls.data(), int32_t(Controls.size()) - 1, false);
        F->Open();
        return F;
    }
    // Offsets count from the form's outer corner, frame included. On a form 300 wide, Page(F, 299,
    // 100) is the last pixel column, which is the right edge.
    static TA2i Page(const TGUIForm* F, int32_t X, int32_t Y) { return {F->Px + X, F->Py + Y}; }

    // One frame's cursor phase.
    static void Frame() {
        ::Host().CursorUpdate(0);
    }
    // Moving the fake pointer has no effect by itself; the cursor notices it in the frame that
    // follows. Two calls in a row are therefore two separate moves.
    void MoveTo(TA2i P) {
        Desk.Pointer = P;
        Frame();
    }
    // Posts a window message carrying the pointer position and dispatches the queue.
    void Post(uint32_t Msg, uintptr_t Keys) {
        // The message carries the same position that the cursor polls, so both sources agree. The
        // queue is dispatched at once and no cursor frame runs, so a press can arrive before the
        // cursor has looked at the pointer again.
        PlatPostMessage(Msg, Keys, MakeLParam(Desk.Pointer[0], Desk.Pointer[1]));
        Dispatch();
    }
    void Press() { Post(WM_LBUTTONDOWN, MK_LBUTTON); }
    void Release() { Post(WM_LBUTTONUP, 0); }
    // Neither FrameTime nor the pointer changes between the press and the release, so a click made
    // here cannot turn into a drag.
    void Click(TA2i P) {
        MoveTo(P);
        Press();
        Release();
    }
};

// -- Hit codes -------------------------------------------------------------------------------------------

TEST_F(CursorTest, HitCodesNameTheElementUnderThePoint) {
    TGUIForm* F = OpenForm(100, 100,
                           {Ctl(1, 10, 10, 40, 20), Ctl(2, 60, 10, 40, 20), Ctl(3, 110, 10, 40, 20),
                            Ctl(4, 110, 10, 40, 20), Ctl(5, 160, 10, 40, 20)},
                           FF_VScroll | FF_MaxBtn);
    // Controls are indexed from 0 while their ids start at 1, so this is the control with id 5.
    F->Control[4].State = CST_Disabled;
    // The answer packs a part and a cursor shape into one value. Part 3 comes back in the hit code
    // as 2 | (3 << 16), and shape 8 comes back through the separate Shape result.
    Answers[{2, CM_HitTest, -1}] = (3 << HT_PartShift) | (8 << HT_ShapeShift);
    Answers[{3, CM_HitTest, -1}] = HT_Transparent;   // the search goes on to control 4 below it
    // This child covers client points 200 to 239 across and 100 to 139 down. The case at (220,
    // 120) hits its middle and still has to report the parent's body.
    TGUIForm* NoHit = new TGUIForm(F);
    NoHit->Style = FS_NoHit;
    NoHit->Px = 200;
    NoHit->Py = 100;
    NoHit->Wdt = NoHit->Hgt = 40;
    NoHit->CalcSizes();

    // The form is asked for its button rectangles, so the cases keep working when the metrics of
    // the frame change.
    TRecti Close, Max, Up;
    F->GetInternalRect(HC_Close, Close);
    F->GetInternalRect(HC_Maximise, Max);
    F->GetInternalRect(HC_VScrollUp, Up);
    auto C = [&](int32_t X, int32_t Y) {   // client to page
        F->ClientToPage(X, Y);
        return TA2i{X, Y};
    };
    struct TCase {
        const char* Name;
        TA2i At;
        int32_t Code, Shape;
    } Cases[] = {
        {"caption", {60, 8}, HC_Caption, 0},
        {"close button, its edge included", {Close.l, Close.t}, HC_Close, 0},
        {"maximise button", {(Max.l + Max.r) / 2, (Max.t + Max.b) / 2}, HC_Maximise, 0},
        {"scroll bar arrow", {(Up.l + Up.r) / 2, Up.b - 1}, HC_VScrollUp, 0},
        {"scroll track", {(Up.l + Up.r) / 2, 120}, HC_VScroll, 0},
        {"plain control, part 1", C(20, 15), 1 | (1 << 16), 0},
        {"control naming part and shape", C(70, 15), 2 | (3 << 16), 8},
        {"transparent control over another", C(120, 15), 4 | (1 << 16), 0},
        {"disabled control: the body", C(170, 15), HC_Body, 0},
        {"child that takes no hits: the body", C(220, 120), HC_Body, 0},
        {"body", C(200, 150), HC_Body, 0},
    };
    // Shape starts at -7, which no case expects, so a call that leaves it unwritten fails. Hit has
    // to be the form itself in each case, even where a child or a disabled control lies under the
    // point.
    for (const TCase& K : Cases) {
        TGUIForm* Hit = nullptr;
        int32_t Shape = -7;
        EXPECT_EQ(F->GetHitCode(K.At[0], K.At[1], Hit, Shape), K.Code) << K.Name;
        EXPECT_EQ(Hit, F) << K.Name;
        EXPECT_EQ(Shape, K.Shape) << K.Name;
    }
}

TEST_F(CursorTest, ResizeEdgesFollowTheFormsResizeBits) {
    struct TCase {
        const char* Name;
        uint32_t Bits;
        TA2i At;
        int32_t Code, Shape;
    } Cases[] = {
        {"corner of a form resizable left and right only", FF_SizeH, {0, 0}, HC_EdgeLeft, CUR_SizeWE},
        {"right edge", FF_SizeH, {299, 100}, HC_EdgeRight, CUR_SizeWE},
        {"top-left corner", FF_SizeH | FF_SizeV, {0, 0}, int32_t(0x80000015), CUR_SizeNWSE},
        {"bottom-left corner", FF_SizeH | FF_SizeV, {1, 199}, int32_t(0x80000019), CUR_SizeNESW},
        {"bottom edge", FF_SizeV, {150, 199}, HC_EdgeBottom, CUR_SizeNS},
        {"no resize bits: the caption", 0, {150, 0}, HC_Caption, 0},
    };
    // The points are relative to the form's corner, so 299 and 199 are the last column and row of
    // a 300 x 200 form. The point {0, 0} shows the rule for corners: with FF_SizeH alone it counts
    // as the left edge, and with both bits it gives a combined code and a diagonal shape.
    for (const TCase& K : Cases) {
        TGUIForm* F = OpenForm(100, 100, {}, K.Bits);
        TGUIForm* Hit = nullptr;
        int32_t Shape = -7;
        EXPECT_EQ(F->GetHitCode(K.At[0], K.At[1], Hit, Shape), K.Code) << K.Name;
        EXPECT_EQ(Shape, K.Shape) << K.Name;
        F->Close(nullptr);
    }
}

TEST_F(CursorTest, HoveringTellsControlsTheirPartAndFallsThroughEmptySpace) {
    TGUIForm* F = OpenForm(100, 100, {Ctl(1, 10, 10, 40, 20)});
    Answers[{1, CM_HitTest, -1}] = 2 << HT_PartShift;
    MoveTo(Client(F, 20, 15));
    EXPECT_EQ(GUICursor.HitObj, F);
    EXPECT_EQ(F->HitCode, 1 | (2 << 16));
    // Bits 16 to 23 of the control's state hold the hovered part, so part 2 reads 0x20000. They
    // must drop to 0 when the pointer leaves, and the control is told so by a second CM_HoverPart
    // with wParam 0.
    EXPECT_EQ(F->Control[0].State & 0xFF0000u, 0x20000u);
    EXPECT_EQ(Got(1, CM_HoverPart), (std::vector<int32_t>{2 << 16}));
    MoveTo({50, 50});   // nothing there: the root's empty area
    EXPECT_EQ(GUICursor.HitObj, nullptr);
    EXPECT_EQ(F->HitCode, 0);
    EXPECT_EQ(F->Control[0].State & 0xFF0000u, 0u);
    EXPECT_EQ(Got(1, CM_HoverPart), (std::vector<int32_t>{2 << 16, 0}));
}

// One call of the replaced arming hook, kept so that the order, the hit code and the delay choice
// can be checked later.
struct TTipCall {
    TGUIForm* Form;
    int32_t Code;
    bool FullDelay;
};
std::vector<TTipCall> TipCalls;
int32_t TipHides = 0;

TEST_F(CursorTest, HoverAnswersArmTheToolTipAndPressesHideIt) {
    TipCalls.clear();
    TipHides = 0;
    ArmToolTipProc = [](TGUIForm* F, int32_t Code, bool Full) { TipCalls.push_back({F, Code, Full}); };
    HideToolTipProc = [] { ++TipHides; };
    TGUIForm* F = OpenForm(100, 100, {Ctl(1, 10, 10, 40, 20), Ctl(2, 60, 10, 40, 20), Ctl(3, 110, 10, 40, 20)});
    // The key holds part 1, the part of a control that names none itself. Control 3 has no entry
    // and answers 0, so three hovers give two calls.
    Answers[{1, CM_HoverPart, 1 << 16}] = GR_DragOrTip;
    Answers[{2, CM_HoverPart, 1 << 16}] = GR_DragOrTip | GR_TipFullDelay;
    MoveTo(Client(F, 20, 15));
    MoveTo(Client(F, 70, 15));
    MoveTo(Client(F, 120, 15));   // control 3 wants no tip
    ASSERT_EQ(TipCalls.size(), 2u);
    EXPECT_EQ(TipCalls[0].Form, F);
    EXPECT_EQ(TipCalls[0].Code, 1 | 1 << 16);
    EXPECT_FALSE(TipCalls[0].FullDelay);
    EXPECT_EQ(TipCalls[1].Code, 2 | 1 << 16);
    EXPECT_TRUE(TipCalls[1].FullDelay);
    Press();
    EXPECT_EQ(TipHides, 1);
    Release();
    // The hooks are global and outlive the fixture, so the real functions are put back for the
    // tests that follow.
    ArmToolTipProc = ArmToolTip;
    HideToolTipProc = HideToolTip;
}

// -- Presses, clicks and double clicks -------------------------------------------------------------------

TEST_F(CursorTest, DoubleClicksNeedTheSameButtonWithin450msAndUnder2Pixels) {
    struct TCase {
        const char* Name;
        uint32_t Gap;
        int32_t Shift;
        bool Double;
    } Cases[] = {
        {"449 ms, 1 pixel", 449, 1, true},
        {"450 ms", 450, 1, false},
        {"2 pixels", 449, 2, false},
    };
    // Both limits are exclusive. A gap of 449 ms with a shift of 1 pixel still pairs the clicks,
    // while 450 ms or 2 pixels makes two single clicks.
    for (const TCase& K : Cases) {
        TRecordingForm* F = OpenForm<TRecordingForm>(100, 100);
        F->DoubleAnswer = GR_Handled;
        // The jump of 5000 ms keeps this round's first click from pairing with the last click of
        // the round before.
        MainState().FrameTime += 5000;
        const TA2i P = Client(F, 100, 100);
        Click(P);
        MainState().FrameTime += K.Gap;
        Click({P[0] + K.Shift, P[1]});
        // The form sees 0x1001 for a press, 0x2001 for a click and 0x8001 for a double click. The
        // handled double click ends its sequence, with no 0x2001 after it.
        const std::vector<uint32_t> Want =
            K.Double ? std::vector<uint32_t>{0x1001, 0x2001, 0x8001}   // the double click's release is swallowed
                     : std::vector<uint32_t>{0x1001, 0x2001, 0x1001, 0x2001};
        EXPECT_EQ(F->Actions, Want) << K.Name;
        EXPECT_EQ(GUICursor.State, 0u) << K.Name;
        F->Close(nullptr);
        // Close only marks the form with WantsFree. Freeing it here keeps closed forms from piling
        // up over the rounds.
        FreeClosedForms();
    }
}

TEST_F(CursorTest, AnUnhandledDoubleClickIsPressedAgainAndControlsGetItAsAPress) {
    TRecordingForm* F = OpenForm<TRecordingForm>(100, 100);
    const TA2i Body = Client(F, 100, 100);
    Click(Body);
    MainState().FrameTime += 100;
    Click(Body);
    // DoubleAnswer is still 0, so 0x8001 counts as refused. The cursor follows it at once with a
    // plain 0x1001, and the release then clicks as usual.
    EXPECT_EQ(F->Actions, (std::vector<uint32_t>{0x1001, 0x2001, 0x8001, 0x1001, 0x2001}));

    // A control is never handed the double click: it sees two presses and two clicks.
    F->Close(nullptr);
    TGUIForm* G = OpenForm(100, 100, {Ctl(1, 10, 10, 40, 20)});
    // Without this gap the first click on the new form could pair with the last one on the old
    // form.
    MainState().FrameTime += 5000;
    const TA2i OnCtl = Client(G, 20, 15);
    Click(OnCtl);
    MainState().FrameTime += 100;
    Click(OnCtl);
    EXPECT_EQ(Got(1, CM_CursorAction), (std::vector<int32_t>{1, 0x2001, 1, 0x2001}));
}

TEST_F(CursorTest, APressAnsweredNotHandledLeavesTheCursorIdle) {
    TGUIForm* F = OpenForm(100, 100, {Ctl(1, 10, 10, 40, 20)});
    Answers[{1, CM_CursorAction, 1}] = GR_NotHandled;
    Click(Client(F, 20, 15));
    // GR_NotHandled differs from the answer 0: with 0 the cursor keeps the press and clicks at the
    // release, while here it drops the press, and the release finds nothing to end.
    EXPECT_EQ(Got(1, CM_CursorAction), (std::vector<int32_t>{1})) << "no click at the release";
    EXPECT_EQ(GUICursor.State, 0u);
}

TEST_F(CursorTest, APressGoesToTheFormNowUnderAPointerThatHasNotMoved) {
    TGUIForm* Below = OpenForm(100, 100, {Ctl(1, 10, 10, 60, 30)});
    const TA2i P = Client(Below, 20, 15);
    MoveTo(P);
    ASSERT_EQ(GUICursor.HitObj, Below);
    // A window opens over the resting pointer (a message box, say) and is clicked at once.
    TGUIForm* Above = OpenForm(100, 100, {Ctl(2, 10, 10, 60, 30)});
    // No frame has run since the second form opened, so the hit found by the last MoveTo still
    // names the covered form. The press has to look under the pointer again before it picks a
    // receiver.
    Press();
    Release();
    EXPECT_TRUE(Got(1, CM_CursorAction).empty()) << "nothing reaches the covered window";
    EXPECT_EQ(Got(2, CM_CursorAction), (std::vector<int32_t>{1, 0x2001}));
    EXPECT_EQ(GUICursor.HitObj, Above);
}

TEST_F(CursorTest, AnUnhandledPressClicksOnReleaseUnlessThePointerMovedPastTheThreshold) {
    TGUIForm* F = OpenForm(100, 100, {Ctl(1, 10, 10, 60, 30)});
    const TA2i P = Client(F, 20, 15);
    // One pixel keeps the press a click; two pixels turn it into a drag. The drag start is not
    // answered here, so nothing is dragged, and the release gives no click either.
    for (int32_t Shift : {1, 2}) {
        Log.clear();
        MainState().FrameTime += 5000;
        MoveTo(P);
        Press();
        MoveTo({P[0] + Shift, P[1]});
        Release();
        if (Shift == 1)
            EXPECT_EQ(Got(1, CM_CursorAction), (std::vector<int32_t>{1, 0x2001}));
        else
            EXPECT_EQ(Got(1, CM_CursorAction), (std::vector<int32_t>{1, 0x4101})) << "a drag start, then no click";
    }
}

TEST_F(CursorTest, ASecondButtonCancelsTheCaptureOfTheFirst) {
    TGUIForm* F = OpenForm(100, 100, {Ctl(1, 10, 10, 40, 20)});
    Answers[{1, CM_CursorAction, 1}] = GR_Capture;
    MoveTo(Client(F, 20, 15));
    Press();
    ASSERT_EQ(GUICursor.CaptureObj, F);
    EXPECT_EQ(F->CaptureCode, 1);
    // The key flags show both buttons down. The second press is used up by the cancel: the control
    // hears of the release with BST_Cancel set and gets no action for the right button.
    Post(WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON);
    EXPECT_EQ(Got(1, CM_CursorRelease), (std::vector<int32_t>{0x10000 | BST_Cancel | 1}));
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
    Post(WM_RBUTTONUP, MK_LBUTTON);
    Release();
    EXPECT_EQ(Got(1, CM_CursorRelease).size(), 1u) << "both releases find nothing held";
    EXPECT_EQ(Got(1, CM_CursorAction), (std::vector<int32_t>{1}));
}

TEST_F(CursorTest, APressOutsideAnOpenPopUpOnlyClosesIt) {
    TGUIForm* F = OpenForm(100, 100, {Ctl(1, 10, 10, 40, 20)});
    TGUIForm* Pop = OpenForm(500, 300);
    // The pop-up is registered by hand. It starts at (500, 300), so the click on the first form
    // lies well outside it.
    GUICursor.ExclusiveHitObj = Pop;
    Click(Client(F, 20, 15));
    EXPECT_TRUE(Pop->WantsFree);
    EXPECT_EQ(GUICursor.ExclusiveHitObj, nullptr);
    EXPECT_TRUE(Got(1, CM_CursorAction).empty());
    Click(Client(F, 20, 15));
    EXPECT_EQ(Got(1, CM_CursorAction), (std::vector<int32_t>{1, 0x2001})) << "with the pop-up gone presses arrive";
}

// -- Frame elements ----------------------------------------------------------------------------------------

TEST_F(CursorTest, CaptionButtonsActOnlyWhenReleasedOverThem) {
    TGUIForm* F = OpenForm(100, 100, {}, FF_MaxBtn);
    TRecti Max;
    F->GetInternalRect(HC_Maximise, Max);
    const TA2i On = Page(F, (Max.l + Max.r) / 2, (Max.t + Max.b) / 2);
    MoveTo(On);
    Press();
    EXPECT_TRUE(F->CaptureHit);
    // The pointer is now 60 pixels below the button, but the form keeps the capture. Only
    // CaptureHit changes, and it decides whether the release acts.
    MoveTo({On[0], On[1] + 60});
    EXPECT_FALSE(F->CaptureHit) << "the pressed button pops up when the pointer leaves it";
    Release();
    EXPECT_FALSE(F->State & FST_Maximised);
    MoveTo(On);
    Press();
    Release();
    EXPECT_TRUE(F->State & FST_Maximised);
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);

    // The form is maximised by now, so the rectangle is asked for at this point and Page uses the
    // form's present position.
    TRecti Close;
    F->GetInternalRect(HC_Close, Close);
    Click(Page(F, (Close.l + Close.r) / 2, (Close.t + Close.b) / 2));
    EXPECT_TRUE(F->WantsFree);
}

TEST_F(CursorTest, DraggingTheCaptionMovesAndDraggingAnEdgeResizes) {
    TGUIForm* F = OpenForm(100, 100, {}, FF_SizeH | FF_SizeV);
    // The press is at (250, 110). The first move goes to (280, 130) and takes the form from (100,
    // 100) to (130, 120); the second adds (10, -5), which gives (140, 115).
    MoveTo(Page(F, 150, 10));
    Press();
    MoveTo(Page(F, 180, 30));   // the form follows: the same page point stays under the pointer
    MoveTo({Desk.Pointer[0] + 10, Desk.Pointer[1] - 5});
    Release();
    EXPECT_EQ(F->Px, 140);
    EXPECT_EQ(F->Py, 115);

    MoveTo(Page(F, 299, 100));   // right edge
    Press();
    MoveTo({Desk.Pointer[0] + 40, Desk.Pointer[1]});
    Release();
    EXPECT_EQ(F->Wdt, 340);
    EXPECT_EQ(F->Px, 140);

    // Dragging the left edge changes position and width together: Px goes from 140 to 120 and Wdt
    // from 340 to 360, so the right edge stays at 480.
    MoveTo(Page(F, 0, 100));   // left edge: the right edge stays
    Press();
    MoveTo({Desk.Pointer[0] - 20, Desk.Pointer[1]});
    Release();
    EXPECT_EQ(F->Px, 120);
    EXPECT_EQ(F->Wdt, 360);

    // A move of 500 would leave a width of -140. The width stops at MinWdt, and Px has to be
    // worked out from the limited width, or the right edge would leave 480.
    MoveTo(Page(F, 0, 100));   // no narrower than the minimum
    Press();
    MoveTo({Desk.Pointer[0] + 500, Desk.Pointer[1]});
    Release();
    EXPECT_EQ(F->Wdt, F->MinWdt);
    EXPECT_EQ(F->Px + F->Wdt, 480);
}

TEST_F(CursorTest, ScrollArrowsStepAtOnceAndRepeatUntilReleased) {
    TGUIForm* F = OpenForm(100, 100, {}, FF_VScroll);
    // The content must be higher than the client area for the arrow to have something to scroll.
    // CalcSizes then takes the new height into account.
    F->ClientSpcY = 2000;
    F->CalcSizes();
    TRecti Down;
    F->GetInternalRect(HC_VScrollDown, Down);
    MoveTo(Page(F, (Down.l + Down.r) / 2, (Down.t + Down.b) / 2));
    Press();
    EXPECT_FLOAT_EQ(F->VS_Pos, F->VS_Stp);
    EXPECT_EQ(GUIState().ScrollRepeatForm, F);
    F->TimerActivate();   // the GUI timer's repeat
    EXPECT_FLOAT_EQ(F->VS_Pos, 2 * F->VS_Stp);
    Release();
    // The repeat has to end with the button, or the timer would go on scrolling a form that nobody
    // holds.
    EXPECT_EQ(GUIState().ScrollRepeatForm, nullptr);
    EXPECT_EQ(F->CaptureCode, 0);
}

// -- Drag and drop ----------------------------------------------------------------------------------------

// The source control: a drag start fills the drag record and keeps the capture.
void StartDragOnDragStart(PGUIControl C, int32_t Msg, int32_t W, int32_t) {
    // The wParam must match exactly, so the press and the click of the same control do not start a
    // drag. Recorder runs this before it returns the answer, so the record is filled when the
    // cursor reads GR_DragOrTip.
    if (C->ControlID == 1 && Msg == CM_CursorAction && W == int32_t(BST_DragStart | BST_Moved | 1)) {
        GUICursor.DragData.DragID = 7;
        GUICursor.DragData.Data.Set(std::make_unique<TPayload>(42));
    }
}
int32_t DroppedValue = 0;
bool DroppedWrongTypeEmpty = false;
void ReadPayloadOnDrop(PGUIControl C, int32_t Msg, int32_t W, int32_t L) {
    StartDragOnDragStart(C, Msg, W, L);
    if (Msg == CM_Drop) {
        // Get returns null when the payload is of another type, so -1 marks a drop without a
        // readable TPayload. The value is copied out here because the payload is gone once the
        // release has been processed.
        const TPayload* P = GUICursor.DragData.Data.Get<TPayload>();
        DroppedValue = P ? P->Value : -1;
        DroppedWrongTypeEmpty = GUICursor.DragData.Data.Get<int32_t>() == nullptr;
    }
}

class DragTest : public CursorTest {
protected:
    void SetUp() override {
        CursorTest::SetUp();
        // The source spans 50 to 349 and the target starts at 420, so the two do not overlap and a
        // point belongs to one of them at most.
        Source = OpenForm(50, 50, {Ctl(1, 10, 10, 60, 30)});
        Target = OpenForm(420, 50, {Ctl(2, 10, 10, 60, 30), Ctl(3, 10, 60, 60, 30)});
        Answers[{1, CM_CursorAction, int32_t(BST_DragStart | BST_Moved | 1)}] = GR_DragOrTip | GR_Capture;
        Answers[{2, CM_QueryDrop, 7}] = 1;   // control 2 takes kind 7; control 3 refuses all
        OnMessage = ReadPayloadOnDrop;
        DroppedValue = 0;
    }
    void StartDrag() {
        // The move from 20 to 30 is 10 pixels, well past the 2 pixels that turn a press into a
        // drag, and it stays within control 1.
        MoveTo(Client(Source, 20, 15));
        Press();
        MoveTo(Client(Source, 30, 15));
        ASSERT_EQ(GUICursor.DragData.DragID, 7u);
        ASSERT_EQ(GUICursor.DragForm, Source);
        ASSERT_EQ(TPayload::Alive, 1);
    }
    TGUIForm* Source = nullptr;
    TGUIForm* Target = nullptr;
};

TEST_F(DragTest, ADropOnAnAcceptingControlHandsItThePayloadWhichIsThenFreed) {
    StartDrag();
    MoveTo(Client(Target, 20, 15));
    EXPECT_EQ(GUICursor.DropForm, Target);
    EXPECT_EQ(GUICursor.FGraphic, CUR_Default);
    Release();
    EXPECT_EQ(Got(2, CM_Drop), (std::vector<int32_t>{7}));
    EXPECT_EQ(DroppedValue, 42);
    EXPECT_TRUE(DroppedWrongTypeEmpty) << "the payload reads back only as its own type";
    EXPECT_EQ(TPayload::Alive, 0);
    EXPECT_EQ(GUICursor.DragData.DragID, 0u);
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
    EXPECT_EQ(Got(1, CM_CursorRelease).size(), 1u) << "the source's capture ended with the drop";
}

TEST_F(DragTest, ReleasingWhereNothingAcceptsTellsTheSourceAndFreesThePayload) {
    StartDrag();
    // The point (20, 65) lies in control 3, which spans 60 to 89 down. It has no answer for
    // CM_QueryDrop, so the 0 it returns refuses the drop.
    MoveTo(Client(Target, 20, 65));
    EXPECT_EQ(Got(3, CM_QueryDrop), (std::vector<int32_t>{7}));
    EXPECT_EQ(GUICursor.DropForm, nullptr);
    EXPECT_EQ(GUICursor.FGraphic, CUR_No) << "the no-drop shape";
    Release();
    ASSERT_EQ(Got(1, CM_DragEnded).size(), 1u);
    for (const TEntry& E : Log)
        if (E.Msg == CM_DragEnded) {
            EXPECT_EQ(E.L, HC_None) << "dropped nowhere";
        }
    EXPECT_TRUE(Got(3, CM_Drop).empty());
    EXPECT_EQ(TPayload::Alive, 0);
}

TEST_F(DragTest, ASecondButtonCancelsTheDropThroughTheTarget) {
    StartDrag();
    MoveTo(Client(Target, 20, 15));
    // The pointer rests on a control that would accept, so this shows that a cancel wins over a
    // possible drop: no CM_Drop is sent and the source gets CM_DragEnded.
    Post(WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON);
    EXPECT_TRUE(Got(2, CM_Drop).empty());
    ASSERT_EQ(Got(1, CM_DragEnded).size(), 1u) << "the source hears of the cancel";
    EXPECT_EQ(TPayload::Alive, 0);
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
}

TEST_F(DragTest, ATargetThatGoesMidDragIsForgotten) {
    StartDrag();
    MoveTo(Client(Target, 20, 15));
    ASSERT_EQ(GUICursor.DropForm, Target);
    // DropForm points at the target at this moment. It has to be cleared when the form goes, or
    // the release would send the drop to freed memory; the source then hears of an ended drag
    // instead.
    GUIState().GUIRootTask->RemoveChild(Target);   // freed here
    Release();
    EXPECT_EQ(Got(1, CM_DragEnded).size(), 1u);
    EXPECT_EQ(TPayload::Alive, 0);
}

TEST_F(DragTest, TheDragGraphicIsDrawnAfterTheGUI) {
    // A static variable can be used in the lambda without a capture. It keeps its value between
    // runs of the test, so it is set to 0 separately.
    static int32_t Drawn = 0;
    Drawn = 0;
    StartDrag();
    GUICursor.DragData.DrawGraphic = [](TDragData* D) {
        ++Drawn;
        EXPECT_EQ(D, &GUICursor.DragData);
    };
    DrawGUI();
    EXPECT_EQ(Drawn, 1);
    Release();
    DrawGUI();
    EXPECT_EQ(Drawn, 1) << "the drag ended";
}

// -- Failures ----------------------------------------------------------------------------------------------

TEST_F(CursorTest, AFailingHandlerIsReportedAndNeverLeavesTheGUICaptured) {
    TGUIForm* F = OpenForm(100, 100, {Ctl(1, 10, 10, 40, 20), Ctl(2, 60, 10, 40, 20)});
    Answers[{1, CM_CursorAction, 1}] = GR_Capture;
    // The press succeeds and captures, and the failure comes at the release. The capture must end
    // even though the handler that was told of it threw.
    Throws.insert({1, CM_CursorRelease});
    Click(Client(F, 20, 15));
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Entry(), "4|Input Error|Error processing cursor state deactivation.\nhandler failed");
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
    EXPECT_EQ(GUICursor.State, 0u);
    EXPECT_EQ(F->CaptureCode, 0);

    // Now the press itself fails. One more report and not two shows that the cursor went idle at
    // once, so the release had nothing left to process.
    Throws = {{2, CM_CursorAction}};
    Click(Client(F, 70, 15));
    ASSERT_EQ(Caught.size(), 2u);
    EXPECT_EQ(Caught[1].Entry(), "4|Input Error|Error processing cursor state activation.\nhandler failed");
    EXPECT_EQ(GUICursor.State, 0u);

    Throws.clear();
    Log.clear();
    MainState().FrameTime += 5000;
    Click(Client(F, 20, 15));
    // A captured press ends with CM_CursorRelease and not with a click, so the press is the only
    // action logged.
    EXPECT_EQ(Got(1, CM_CursorAction), (std::vector<int32_t>{1})) << "input goes on";
    EXPECT_EQ(Got(1, CM_CursorRelease).size(), 1u);
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
}

TEST_F(CursorTest, AFormFreedWhileCapturedLeavesNothingBehind) {
    TGUIForm* F = OpenForm(100, 100, {Ctl(1, 10, 10, 40, 20)});
    Answers[{1, CM_CursorAction, 1}] = GR_Capture;
    MoveTo(Client(F, 20, 15));
    Press();
    ASSERT_EQ(GUICursor.CaptureObj, F);
    GUIState().GUIRootTask->RemoveChild(F);   // freed here
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
    EXPECT_EQ(GUICursor.HitObj, nullptr);
    // The cursor still has a move and a button release to process after the form is gone. Neither
    // may reach the freed form, and the release must leave the cursor idle.
    MoveTo({Desk.Pointer[0] + 5, Desk.Pointer[1]});
    Release();
    EXPECT_EQ(GUICursor.State, 0u);
}

TEST_F(CursorTest, LosingFocusReleasesTheHeldButton) {
    TGUIForm* F = OpenForm(100, 100, {Ctl(1, 10, 10, 40, 20)});
    Answers[{1, CM_CursorAction, 1}] = GR_Capture;
    MoveTo(Client(F, 20, 15));
    Press();
    // No button-up message is posted here, so losing the focus has to end the capture by itself
    // and tell the control.
    Post(WM_KILLFOCUS, 0);
    EXPECT_EQ(Got(1, CM_CursorRelease).size(), 1u);
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
    EXPECT_EQ(GUICursor.State, 0u);
}

}  // namespace
