// Control tables and the basic classes without GL: layout from designer codes, class defaults and
// the record that names no registered class; pointer-sized cells; the click of buttons, check
// boxes and radio groups, press tracking on and off a button, sliders that step and clamp, labels
// that let the cursor through, and every class drawn. Cursor input is given as the messages the
// cursor sends (press, capture move, release).
#include "support/LM_GUIFixture.h"
#include "gui/forms/LM_GUI_Controls.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "core/gl/LM_FrameBuffer.h"

#include <string>
#include <vector>

namespace {

// Builds a form from a control table, sends messages straight to its controls and logs handler
// calls. A test first gets its form from FormWith, because positions and sizes are only known
// after layout, then drives a record through Press, MoveTo and Release and reads its State, its
// value and Calls.
class ControlsTest : public TGUITest {
protected:
    void TearDown() override {
        // Calls is static and outlives the test object, so without this the next test would count
        // this test's handler calls.
        Calls.clear();
        TGUITest::TearDown();
    }
    // A form at unit 4 holding the table; its laid-out records.
    TGUIForm* FormWith(std::vector<TGUIControl> Table) {
        TGUIForm* F = NewForm();
        F->Wdt = 400;
        F->Hgt = 300;
        // The second argument is the index of the last record, not a count: three records pass 2.
        // Table ends with this function, so tests read the laid-out records through F->Control.
        F->AssignControls(Table.data(), int32_t(Table.size()) - 1, false);
        F->Open();
        return F;
    }
    // Px and Py may be plain designer units or large negative layout codes. A Wdt of 0 leaves the
    // width to the class, which gives a push button 80. The height has no parameter here; a test
    // that needs one sets hgt itself.
    static TGUIControl Make(uint16_t Class, int16_t Px, int16_t Py, int16_t Wdt = 0) {
        TGUIControl C;
        C.CntrlClass = Class;
        C.px = Px;
        C.py = Py;
        C.wdt = Wdt;
        return C;
    }
    // A press, optional capture moves, and the release at the last point.
    static int32_t Press(PGUIControl C, int32_t X, int32_t Y, int32_t Buttons = CA_Left) {
        return SendControlMsg(C, CM_CursorAction, Buttons, PackPoint(X, Y));
    }
    // The message goes directly to the control, with no hit test in between, so the point may lie
    // outside it. That is how a captured move off the control is imitated.
    static int32_t MoveTo(PGUIControl C, int32_t X, int32_t Y) {
        return SendControlMsg(C, CM_CursorMove, PackPoint(X, Y));
    }
    static int32_t Release(PGUIControl C, int32_t X, int32_t Y, int32_t Buttons = CA_Left) {
        return SendControlMsg(C, CM_CursorRelease, CA_Released | Buttons, PackPoint(X, Y));
    }
    // Valid only after layout: before it px may still be a layout code and wdt may be 0. A button
    // at 8 that is 80 wide gives 48.
    static int32_t CentreX(const TGUIControl& C) { return C.px + C.wdt / 2; }
    static int32_t CentreY(const TGUIControl& C) { return C.py + C.hgt / 2; }

    static inline std::vector<std::pair<uint16_t, uint32_t>> Calls;   // (id, state at the call)
    // Copies State during the call, because a push button clears its button bits once the handler
    // has returned; reading the control later would miss them.
    static void Record(PGUIControl C) { Calls.push_back({C->ControlID, C->State}); }
};

// -- Layout --------------------------------------------------------------------------------------------

TEST_F(ControlsTest, LayoutCodesPlaceControlsAfterTheOneBeforeAndUnderTheRowAbove) {
    // A row of three buttons, then two controls that take the first two columns of that row.
    TGUIForm* F = FormWith({Make(CC_PushButton, 8, 2), Make(CC_PushButton, -32762, -32768),
                            Make(CC_PushButton, -32762, -32768), Make(CC_PushButton, -32767, -32762),
                            Make(CC_PushButton, -32767, -32768), Make(CC_CheckBox, -32758, -32768)});
    const TGUIControl* C = F->Control;
    // Worked through: 80 pixels of button and a gap of 16 put the second at 104 and the third at
    // 200.
    EXPECT_EQ(C[0].px, 8);
    EXPECT_EQ(C[1].px, 8 + 80 + 16);
    EXPECT_EQ(C[2].px, C[1].px + 80 + 16);
    EXPECT_EQ(C[1].py, C[0].py) << "-32768 keeps the row";
    // The same code -32767 is used for both controls of this row; each use takes the next column
    // of the row above, so the first lands at 8 and the second at 104.
    EXPECT_EQ(C[3].px, C[0].px) << "first column of the row above";
    EXPECT_EQ(C[4].px, C[1].px) << "second column";
    // The first row's buttons have their top at 4, so this row's top is 4 + 36 = 40.
    EXPECT_EQ(C[3].py, C[0].py + 9 * 4) << "-32762: nine rows down";
    EXPECT_EQ(C[4].py, C[3].py);
    EXPECT_EQ(C[5].px, C[4].px + 80) << "-32758: right after the one before";
    // Designer rows: a 24-pixel button on row 2 is centred on the line 8 pixels below it.
    EXPECT_EQ(C[0].py, 2 * 4 - (24 - 16) / 2);
    // The button spans 40 to 64 with its centre at 52; the box of 16 must start at 44 to share
    // that centre.
    EXPECT_EQ(C[5].py, C[4].py + (24 - 16) / 2 - 0) << "a 16-pixel box centred on the same line";
}

// Expected positions and widths fit rounding to the 4-pixel unit, with halves going to the even
// multiple: 18 is 4.5 units and becomes 4 (16 pixels), 22 is 5.5 and becomes 6 (24 pixels). The px
// values 10 and 14 go to 8 and 16 the same way. Row 5 starts at 20 and its centre line is at 28,
// so a 24-pixel button begins at 16 and a 20-pixel label at 18.
TEST_F(ControlsTest, LayoutAppliesClassDefaultsRoundsWidthsAndConvertsDesignerUnits) {
    struct {
        const char* Name;
        TGUIControl In;
        int16_t Px, Py, Wdt, Hgt, Brd;
        uint32_t Style;
    } Cases[] = {
        {"button defaults", Make(CC_PushButton, 12, 5), 12, 16, 80, 24, 0, 0x3300},
        {"width 18 -> 16", Make(CC_Label, 10, 5, 18), 8, 18, 16, 20, 0, 0x2300},
        {"width 22 -> 24", Make(CC_Label, 14, 5, 22), 16, 18, 24, 20, 0, 0x2300},
        {"sunken check box frame", Make(CC_CheckBox, 0, 5), 0, 20, 16, 16, 1, 0x805320},
        {"icon button inner frame", Make(CC_IconButton, 0, 5), 0, 20 - 6, 28, 28, 2, 0x80},
        {"tall control",
         [] {
             // Centring 60 pixels on the line at 28 would put the top at -2. The expected top is
             // 16 instead, where a 24-pixel button on the same row would begin.
             TGUIControl C = Make(CC_Label, 0, 5, 40);
             C.hgt = 60;
             return C;
         }(),
         0, 16, 40, 60, 0, 0x2300},
        {"slider border", Make(CC_Slider, 0, 5, 100), 0, 20, 100, 16, 3, 0x2120},
    };
    for (const auto& K : Cases) {
        // Each case gets a form of its own, so no earlier record can influence the placement.
        TGUIForm* F = FormWith({K.In});
        const TGUIControl& C = F->Control[0];
        EXPECT_EQ(C.px, K.Px) << K.Name;
        EXPECT_EQ(C.py, K.Py) << K.Name;
        EXPECT_EQ(C.wdt, K.Wdt) << K.Name;
        EXPECT_EQ(C.hgt, K.Hgt) << K.Name;
        EXPECT_EQ(C.brd, K.Brd) << K.Name;
        EXPECT_EQ(C.Style, K.Style) << K.Name;
        EXPECT_TRUE(C.State & CST_LaidOut) << K.Name;
        EXPECT_NE(C.MsgProc, nullptr) << K.Name;
    }
}

TEST_F(ControlsTest, AnchoredAndCentredControlsCountFromTheFormsEdges) {
    TGUIControl Right = Make(CC_PushButton, 8, 2), Bottom = Make(CC_PushButton, 8, 2),
                Centre = Make(CC_PushButton, 0, 2);
    // The style repeats 0x3300, the push button's default, next to the anchor bit, so only the
    // anchoring differs from an ordinary button.
    Right.Style = 0x3300 | CS_AnchorRight;
    Bottom.Style = 0x3300 | CS_AnchorBottom;
    Centre.Style = 0x3300 | CS_CentreX;
    TGUIForm* F = FormWith({Right, Bottom, Centre});
    // px 8 is now the distance between the button's right side and the inside of the form's
    // border, so the button's own 80 pixels are taken off as well.
    EXPECT_EQ(F->Control[0].px, F->ClientRgt - 8 - 80 - F->Border);
    // Row 2 counts upwards from the bottom: 40 pixels for the rows and 4 for centring put the top
    // 44 above the client edge, which leaves 20 pixels below a 24-pixel button.
    EXPECT_EQ(F->Control[1].py, F->ClientBtm - (2 + 8) * 4 - (24 - 16) / 2);
    // With px 0 the space left over beside the button is split evenly between both sides.
    EXPECT_EQ(F->Control[2].px, (F->ClientRgt - F->Border - 80) / 2);
}

// Layout turns designer units into pixels in place, so a second pass would convert pixels as if
// they were units: row 2 becomes a top of 4, and reading that 4 as a row would give 12.
TEST_F(ControlsTest, ARecordLaidOutOnceIsNeverLaidOutAgain) {
    std::vector<TGUIControl> Table{Make(CC_PushButton, 8, 2)};
    LayoutControls(Table.data(), 0);
    const TGUIControl Once = Table[0];
    // The 0 is the last index of the one-record table being appended, and the result is the new
    // last index of Table. The temporary vector lives until the end of this statement, long enough
    // for the call to read it.
    const int32_t Last = AppendControls(std::vector<TGUIControl>{Make(CC_PushButton, -32762, -32768)}.data(), 0, Table);
    EXPECT_EQ(Last, 1);
    // Runs over both records on purpose: the first must stay as it is while the second still needs
    // its position worked out from it.
    LayoutControls(Table.data(), Last);
    EXPECT_EQ(Table[0].px, Once.px);
    EXPECT_EQ(Table[0].py, Once.py);
    EXPECT_EQ(Table[1].px, Once.px + 80 + 16) << "the appended record follows the laid-out one";
}

// Answers the hit test with 77 so that a test can tell this procedure from one that returns 0 to
// everything.
int32_t OwnProc(PGUIControl, int32_t Msg, int32_t, int32_t) { return Msg == CM_HitTest ? 77 : 0; }

TEST_F(ControlsTest, AnUnregisteredClassAnswersNothingAndIsReportedNeverANullCall) {
    TGUIControl Unknown = Make(999, 0, 2, 40), Own = Make(998, 0, 8, 40), NoClass;
    Unknown.ControlID = 5;
    Unknown.FCaption = "Volume";
    Own.MsgProc = OwnProc;
    NoClass.px = 30;
    NoClass.py = 30;
    TGUIForm* F = FormWith({Unknown, Own, NoClass});
    // After layout even a record of an unknown class has a procedure, one that answers 0 to the
    // messages sent below.
    ASSERT_NE(F->Control[0].MsgProc, nullptr);
    for (int32_t Msg : {CM_DrawBack, CM_DrawFront, CM_HitTest, CM_CursorAction, CM_CursorRelease, CM_SetValue})
        EXPECT_EQ(SendControlMsg(&F->Control[0], Msg, 1, 1), 0) << Msg;
    // Six messages were sent, yet there is one report. The record with its own procedure and the
    // one of class 0 add none, although neither has a registered class.
    ASSERT_EQ(Caught.size(), 1u) << "the record of the unregistered class is named";
    EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Error));
    EXPECT_EQ(Caught[0].Text, "Control class 999 is not registered (control 5 \"Volume\"); the control does nothing.");
    EXPECT_EQ(SendControlMsg(&F->Control[1], CM_HitTest), 77) << "a record bringing its own procedure keeps it";
    EXPECT_EQ(F->Control[2].px, 30) << "class 0 is placed in pixels by its maker";
    EXPECT_EQ(F->Control[2].MsgProc, nullptr);
    // Sending to a record without a procedure is allowed and yields 0.
    EXPECT_EQ(SendControlMsg(&F->Control[2], CM_HitTest), 0);
}

TEST_F(ControlsTest, RegisteredClassesAreFoundAndRunTheirInitialiser) {
    // Static so that the lambda below can count without capturing anything.
    static int32_t Inits = 0;
    RegisterControlClass({2754, OwnProc, [](PGUIControl C) { C->iDat3.SetI(++Inits); }, 40, 12, 0, 0x10});
    TGUIForm* F = FormWith({Make(2754, 0, 2), Make(2754, -32768, 6)});
    EXPECT_EQ(F->Control[0].wdt, 40);
    // The initialiser runs once for each record in table order, so the second record sees the
    // count at 2.
    EXPECT_EQ(F->Control[1].iDat3.I(), 2);
    EXPECT_EQ(F->Control[0].brd, 1) << "the outer frame adds one";
    EXPECT_TRUE(Caught.empty());
    EXPECT_EQ(FindControlClass(CC_PushButton)->cdWdt, 80);
}

TEST_F(ControlsTest, CellsHoldWholePointers) {
    EXPECT_EQ(sizeof(TControlCell), sizeof(void*));
    TControlCell Cell;
    // An address wider than 32 bits: a cell that kept only the lower half would give back
    // 0x34567890. The mask keeps it aligned to 8 bytes. It is compared and not dereferenced.
    auto* Far = reinterpret_cast<TIconManager*>(uintptr_t(0x7FF1234567890ull) & ~uintptr_t(7));
    Cell.SetP(Far);
    EXPECT_EQ(Cell.P<TIconManager>(), Far);
    Cell.SetF(0.75f);
    EXPECT_EQ(Cell.F(), 0.75f);
    Cell.SetI(-2);
    EXPECT_EQ(Cell.I(), -2);
    Cell.SetC({1, 2, 3, 4});
    EXPECT_EQ(Cell.C(), (TA4b{1, 2, 3, 4}));
    static const char Text[] = "tip";
    // The cell holds the address of the text, not its characters, so the text has to live as long
    // as the cell is read.
    Cell.SetP(Text);
    EXPECT_STREQ(Cell.S(), "tip");
}

// -- Buttons, check boxes, radio groups ------------------------------------------------------------------

TEST_F(ControlsTest, APushButtonClicksOnlyWhenReleasedOverIt) {
    TGUIControl B = Make(CC_PushButton, 8, 2);
    B.ControlID = 1;
    B.OnChange = Record;
    TGUIForm* F = FormWith({B});
    PGUIControl C = &F->Control[0];
    // OffX lies 30 pixels beyond the right edge at the same height, so only the horizontal
    // position takes the cursor off the button.
    const int32_t X = CentreX(*C), Y = CentreY(*C), OffX = C->px + C->wdt + 30;

    EXPECT_EQ(Press(C, X, Y) & GR_Capture, GR_Capture) << "a press captures";
    EXPECT_TRUE(C->State & CST_Pressed);
    EXPECT_EQ(MoveTo(C, OffX, Y), GR_Redraw);
    EXPECT_FALSE(C->State & CST_Pressed) << "off the button: the pressed look goes";
    // Nothing is left to redraw here, since the move off the button already took the pressed look
    // away.
    EXPECT_EQ(Release(C, OffX, Y), 0);
    EXPECT_TRUE(Calls.empty()) << "released elsewhere: no click";

    // Leaving and coming back within one press must still end in a click: what counts is where the
    // button is released.
    Press(C, X, Y);
    MoveTo(C, OffX, Y);
    MoveTo(C, X, Y);
    EXPECT_TRUE(C->State & CST_Pressed) << "back on";
    EXPECT_EQ(Release(C, X, Y), GR_ReleaseCapture | GR_Redraw);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].second & CST_Buttons, uint32_t(CA_Left)) << "the handler sees the button";
    EXPECT_EQ(C->State & (CST_Buttons | CST_Pressed | CST_Checked), 0u) << "and it is cleared afterwards";

    C->Style |= CS_NoRightPress;
    EXPECT_EQ(Press(C, X, Y, CA_Right), 0) << "right presses ignored with the style";
}

TEST_F(ControlsTest, ACheckBoxTogglesOnAClickAndTakesValuesQuietly) {
    TGUIControl B = Make(CC_CheckBox, 8, 2);
    B.ControlID = 2;
    B.OnChange = Record;
    TGUIForm* F = FormWith({B});
    PGUIControl C = &F->Control[0];
    const int32_t X = CentreX(*C), Y = CentreY(*C);
    Press(C, X, Y);
    Release(C, X, Y);
    EXPECT_TRUE(C->State & CST_Checked);
    EXPECT_TRUE(C->State & CST_Pressed) << "the pressed look follows the checked bit";
    // A push button answers the same move with a redraw and drops its pressed look. Here that bit
    // shows the checked state, so tracking the cursor would make the box look unchecked.
    EXPECT_EQ(MoveTo(C, X + 100, Y), 0) << "a checked box does not track";
    Press(C, X, Y);
    Release(C, X, Y);
    EXPECT_FALSE(C->State & CST_Checked);
    EXPECT_EQ(Calls.size(), 2u);

    EXPECT_EQ(Press(C, X, Y, CA_Right), 0) << "only the left button";
    C->State |= CST_Disabled;
    EXPECT_EQ(Press(C, X, Y), 0) << "disabled";
    // Enabled again so that the value messages below are tested on an ordinary box.
    C->State &= ~CST_Disabled;

    SendControlMsg(C, CM_SetValue, 1);
    EXPECT_EQ(C->State & (CST_Checked | CST_Pressed), CST_Checked | CST_Pressed);
    SendControlMsg(C, CM_SetValue, 0);
    EXPECT_EQ(C->State & (CST_Checked | CST_Pressed), 0u);
    EXPECT_EQ(Calls.size(), 2u) << "set value calls no handler";
}

TEST_F(ControlsTest, RadioGroupsUncheckTheOtherMemberFirstAndACheckedRadioStaysQuiet) {
    std::vector<TGUIControl> T;
    for (uint16_t I = 1; I <= 3; ++I) {
        TGUIControl R = Make(CC_CheckBox, I == 1 ? 8 : -32762, I == 1 ? 2 : -32768);
        R.ControlID = I;
        R.GroupID = I < 3 ? 1 : 2;   // the third is in another group
        // The check box's default style is 0x805320; leaving out 0x800000 is what makes a second
        // click keep the radio checked.
        R.Style = 0x5320;            // a radio button: the check box without the toggle bit
        R.OnChange = Record;
        T.push_back(R);
    }
    TGUIForm* F = FormWith(T);
    PGUIControl A = &F->Control[0], B = &F->Control[1], Other = &F->Control[2];
    // Leaves one member checked in each group. The log is then cleared, so the calls made by this
    // preparation are not counted.
    ToggleCheckControl(Other);
    ToggleCheckControl(A);
    Calls.clear();

    // The result is 131 here, where the state changes, and again below, where it does not, so it
    // cannot be used to find out whether anything changed.
    EXPECT_EQ(ToggleCheckControl(B), 131);
    ASSERT_EQ(Calls.size(), 2u);
    // The order matters to handlers: the member that loses the check reports first, already
    // unchecked, and only then the newly checked one.
    EXPECT_EQ(Calls[0].first, 1) << "the unchecked member hears first";
    EXPECT_FALSE(Calls[0].second & CST_Checked);
    EXPECT_EQ(Calls[1].first, 2);
    EXPECT_TRUE(B->State & CST_Checked);
    EXPECT_TRUE(Other->State & CST_Checked) << "another group is left alone";

    Calls.clear();
    EXPECT_EQ(ToggleCheckControl(B), 131);
    EXPECT_TRUE(B->State & CST_Checked) << "clicking a checked radio keeps it";
    EXPECT_TRUE(Calls.empty());

    B->Style |= CS_Toggle;
    ToggleCheckControl(B);
    EXPECT_FALSE(B->State & (CST_Checked | CST_Pressed)) << "a toggle radio unchecks itself";
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].first, 2);
}

TEST_F(ControlsTest, AnIconTileClicksWithoutTheButtonBits) {
    TGUIControl T = Make(CC_IconTile, 8, 2);
    T.ControlID = 6;
    T.OnChange = Record;
    T.FCaption = "Sword";
    TGUIForm* F = FormWith({T});
    PGUIControl C = &F->Control[0];
    EXPECT_EQ(Press(C, CentreX(*C), CentreY(*C)) & GR_Capture, GR_Capture);
    Release(C, CentreX(*C), CentreY(*C));
    ASSERT_EQ(Calls.size(), 1u);
    // Unlike a push button, whose handler can read which mouse button clicked, a tile hands its
    // handler a State without those bits.
    EXPECT_EQ(Calls[0].second & CST_Buttons, 0u);
    EXPECT_EQ(SendControlMsg(C, CM_HoverPart, CST_Hover) & GR_DragOrTip, GR_DragOrTip) << "a captioned tile asks for a tip";
}

// -- Sliders ------------------------------------------------------------------------------------------------

TEST_F(ControlsTest, ASliderWithStepsSnapsAndClampsAndSetsValuesWithOrWithoutItsHandler) {
    TGUIControl S = Make(CC_Slider, 8, 2, 200);
    S.ControlID = 4;
    // iDat2 is the number of steps. Four steps give five positions: 0, 0.25, 0.5, 0.75 and 1.
    S.iDat2.SetI(4);
    S.OnChange = Record;
    TGUIForm* F = FormWith({S});
    PGUIControl C = &F->Control[0];
    const int32_t Thumb = C->iDat0.I();
    // The track inside the borders is 194 wide; a fifth of it is 38.8, rounded to 39, well above
    // the minimum of 16.
    EXPECT_EQ(Thumb, std::max(int32_t(std::lround((200 - 2 * 3) / 5.0)), 4 * GUIMetrics().GUIUnit)) << "one step wide";
    // Left is the cursor position at which the thumb's centre stands for value 0: 8 + 3 + 19 = 30.
    // From there the centre can travel 200 - 6 - 39 = 155 pixels.
    const int32_t Travel = C->wdt - 2 * C->brd - Thumb, Left = C->px + C->brd + Thumb / 2;
    std::vector<float> Seen;
    // Goes from 20 percent before the start of the travel to 20 percent past its end, x -1 to 216,
    // so both clamps are met.
    for (int32_t I = -2; I <= 12; ++I) {
        MoveTo(C, Left + Travel * I / 10, CentreY(*C));
        Seen.push_back(C->value.F());
    }
    // Exact comparison is sound because quarters have exact float representations.
    for (float V : Seen) EXPECT_TRUE(V == 0 || V == 0.25f || V == 0.5f || V == 0.75f || V == 1) << V;
    EXPECT_EQ(Seen.front(), 0) << "left of the track: clamped";
    EXPECT_EQ(Seen.back(), 1) << "right of it";
    // Fifteen moves, but the value starts at 0 and changes only four times on its way to 1.
    EXPECT_EQ(Calls.size(), 4u) << "the handler runs once per step actually changed";

    Calls.clear();
    // For a slider with steps the message carries a step number, not a fraction: step 3 of 4 is
    // 0.75.
    EXPECT_EQ(SendControlMsg(C, CM_SetValue, 3), GR_Redraw);
    EXPECT_EQ(C->value.F(), 0.75f);
    EXPECT_EQ(Calls.size(), 1u);
    SendControlMsg(C, CM_SetValue, 1, SV_Quiet);
    EXPECT_EQ(C->value.F(), 0.25f);
    EXPECT_EQ(Calls.size(), 1u) << "quiet: no handler";
    SendControlMsg(C, CM_SetValue, 9, SV_Quiet);
    EXPECT_EQ(C->value.F(), 1) << "past the last step: clamped";

    Calls.clear();
    // The release reports the end of the drag even though the point lies off the slider, so a
    // handler can put off costly work until then.
    Release(C, 0, 0);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_TRUE(Calls[0].second & CST_Cause1) << "the handler learns the drag ended";
    EXPECT_FALSE(C->State & CST_Cause1);
}

TEST_F(ControlsTest, AStepSlidersThumbIsOneStepWideButNeverBelowFourUnits) {
    // The slider's notches are (wdt - 2 brd) / (steps + 1) apart: laid out at unit 4 with the
    // slider's own border 2 (the frame's pixel comes after), rescaled to unit 6 with the whole
    // border 3. The thumb is never narrower than 4 units: 16 pixels at unit 4, 24 at unit 6.
    const struct {
        int32_t Level, Steps, Width, Thumb;
    } Cases[] = {
        {1, 1, 32, 16},   // notches 14 pixels apart
        {1, 3, 64, 16},   // notches 15 pixels apart
        {1, 1, 36, 16},   // notches 16 pixels apart: the minimum itself
        {1, 2, 56, 17},   // notches 17.3 pixels apart
        {3, 2, 48, 24},   // 72 wide at unit 6: notches 22 pixels apart
        {3, 2, 52, 24},   // 78 wide: notches 24 pixels apart
        {3, 2, 56, 26},   // 84 wide: notches 26 pixels apart
    };
    for (const auto& K : Cases) {
        // Widths in the table are meant for unit 4, so each case must be laid out at level 1
        // before any rescaling.
        SetGUIScale(1);
        TGUIControl S = Make(CC_Slider, 8, 2, int16_t(K.Width));
        S.iDat2.SetI(K.Steps);
        TGUIForm* F = FormWith({S});
        // Rescales the form while it is open: 48 pixels at unit 4 become 72 at unit 6, and (72 -
        // 6) / 3 = 22 is then raised to the minimum of 24.
        if (K.Level != 1) SetGUIScale(K.Level);
        const PGUIControl C = &F->Control[0];
        EXPECT_EQ(C->iDat0.I(), K.Thumb) << "unit " << GUIMetrics().GUIUnit << ", " << K.Steps << " steps, " << C->wdt << " wide";
        // Closed before the next round changes the scale again, so that each round deals with its
        // own form.
        F->Close(nullptr);
    }
    // The scale is shared state; the other tests here count on unit 4.
    SetGUIScale(1);
}

TEST_F(ControlsTest, AContinuousSliderTakesFloatBitsAndASliderWithNoTravelIgnoresTheCursor) {
    TGUIControl S = Make(CC_Slider, 8, 2, 100);
    TGUIForm* F = FormWith({S});
    PGUIControl C = &F->Control[0];
    // Without steps the message's integer parameter carries the bits of a float, so a plain 0 or 1
    // would not mean the ends of the range as a step number does.
    SendControlMsg(C, CM_SetValue, std::bit_cast<int32_t>(0.3f), SV_Quiet);
    EXPECT_EQ(C->value.F(), 0.3f);
    SendControlMsg(C, CM_SetValue, std::bit_cast<int32_t>(-4.0f), SV_Quiet);
    EXPECT_EQ(C->value.F(), 0.0f);
    // A value between the ends, so that a wrong jump to either 0 or 1 would show.
    C->value.SetF(0.5f);
    // Makes the travel wdt - 2 brd - thumb exactly 0. Working out a position would then divide by
    // zero, so a move has to leave the value alone, while a press still captures.
    C->wdt = int16_t(C->iDat0.I() + 2 * C->brd);   // the thumb fills the track
    EXPECT_EQ(MoveTo(C, C->px + 3, CentreY(*C)), 0);
    EXPECT_EQ(C->value.F(), 0.5f);
    EXPECT_EQ(Press(C, C->px + 3, CentreY(*C)), GR_Capture);
}

// -- Labels ----------------------------------------------------------------------------------------------

TEST_F(ControlsTest, APlainLabelLetsTheCursorThroughAndOneWithAHandlerTakesLeftClicksOnly) {
    TGUIControl Plain = Make(CC_Label, 8, 2, 100), Link = Make(CC_Label, 8, 10, 100);
    Link.ControlID = 9;
    Link.OnChange = Record;
    TGUIForm* F = FormWith({Plain, Link});
    EXPECT_EQ(SendControlMsg(&F->Control[0], CM_HitTest, 10, 10), HT_Transparent);
    // The handler is what sets this label apart from the plain one: it is hit like any other
    // control, so clicks can reach it.
    EXPECT_EQ(SendControlMsg(&F->Control[1], CM_HitTest, 10, 10), 0);
    EXPECT_EQ(SendControlMsg(&F->Control[1], CM_CursorAction, CA_Left), 0) << "a press is not a click";
    EXPECT_EQ(SendControlMsg(&F->Control[1], CM_CursorAction, CA_Click | CA_Right), 0);
    EXPECT_EQ(SendControlMsg(&F->Control[1], CM_CursorAction, CA_Click | CA_Left), GR_Handled);
    EXPECT_EQ(Calls.size(), 1u);
}

// -- Captions and drawing ------------------------------------------------------------------------------------

TEST_F(ControlsTest, CaptionsArePlacedByTheirPlacementBits) {
    // TextWidth measures in the selected font, so this has to come before W is computed.
    SelectFont(GUIMetrics().NormalFont);
    TGUIControl C;
    C.px = 100, C.py = 50, C.wdt = 80, C.hgt = 24, C.brd = 1;
    C.FCaption = "Go";
    const int32_t W = TextWidth("Go"), U = GUIMetrics().GUIUnit, Cap = GUIMetrics().NormalFont->CapHgt;
    const struct {
        uint32_t Style;
        int32_t X, Y;
    } Cases[] = {
        {0x0000, 100 + 1 + (U + 1) / 2, 50 + (U + 1) / 2},
        {0x1100, 100 - W - U, 50 - U / 2},
        {0x3300, 100 + (80 - W - 1) / 2, 50 + (24 + Cap + 2) / 2},
        {0x4400, 100 + 80 - W - U, 50 + 24 + GUIMetrics().NormalFont->y_size - 1},
        {0x5500, 100 + 80 + U, 50 + 24},
    };
    for (const auto& K : Cases) {
        C.Style = K.Style;
        float X = 0, Y = 0;
        ControlCaptionPos(C, X, Y);
        // The positions are floats; the cast drops the fraction and compares whole pixels.
        EXPECT_EQ(int32_t(X), K.X) << std::hex << K.Style;
        EXPECT_EQ(int32_t(Y), K.Y) << std::hex << K.Style;
    }
}

TEST_F(ControlsTest, EveryBasicClassDrawsInEveryState) {
    ScreenFrameBuffer.SetSize(800, 600);
    FrameBufferState().CurrentFrameBuffer = &ScreenFrameBuffer;
    // The records keep bare pointers to the palette and the colour, and the palette one to its
    // stops, so all three are static and outlast the form.
    static const TA4b Stops[3] = {{0, 0, 0, 255}, {255, 0, 0, 255}, {255, 255, 0, 255}};
    static const TColourPalette Bar{2, Stops};
    static const TA4b Red{255, 0, 0, 255};
    std::vector<TGUIControl> T{Make(CC_PushButton, 8, 2),
                               Make(CC_CheckBox, -32762, -32768),
                               Make(CC_IconButton, -32762, -32768),
                               Make(CC_Slider, 8, 12, 120),
                               Make(CC_Slider, -32762, -32768, 120),
                               Make(CC_Label, 8, 20, 120),
                               Make(CC_Label, -32762, -32768, 120),
                               Make(CC_IconTile, 8, 30)};
    T[0].FCaption = "Ok";
    T[0].iDat2.SetI(-2);
    T[0].Style = 0x3300 | 0x20000000;
    T[4].Style = 0x2120 | 0x10000000;
    T[4].iDat1.SetP(&Bar);
    T[5].Style = 0x2300 | 0x10000000 | 0x20000000;
    T[5].FCaption = "A panel with a caption too long for it";
    T[6].iDat1.SetP(&Red);
    T[6].FCaption = "Red";
    T[7].iDat1.SetP(LargeIcons.get());
    T[7].iDat0.SetI(1);
    TGUIForm* F = FormWith(T);
    // Pressed and checked are tried together, the pair a checked box carries.
    for (uint32_t State : {0u, CST_Pressed | CST_Checked, CST_Hover, CST_Disabled}) {
        // Replaces the whole state but keeps CST_LaidOut; a record without it would count as not
        // yet placed and could be laid out again from its pixel values.
        for (int32_t I = 0; I <= F->Controls; ++I) F->Control[I].State = (F->Control[I].State & CST_LaidOut) | State;
        // Reset for each state, so vertices from an earlier state cannot satisfy the check.
        GUIDraw.Vertices = 0;
        DrawGUI();
        // Shows that a fair amount was drawn, not that it looks right.
        EXPECT_GT(GUIDraw.Vertices, 100) << std::hex << State;
    }
}

}   // namespace
