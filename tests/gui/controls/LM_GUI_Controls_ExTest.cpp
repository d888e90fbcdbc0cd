// The extended controls without GL: the single-line engine with a font of fixed advance (caret
// scrolling, the editing keys, selection, the clipboard and pastes cut to what a field holds,
// characters a field cannot show), edit, drop-down and numeric fields driven by their messages and
// by keys typed into their form, percentage bars and colour wells.
#include "support/LM_GUIFixture.h"
#include "gui/support/LM_FakeClipboard.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "gui/controls/LM_GUI_Text_Edit.h"
#include "platform/LP_Window.h"

#include <string>
#include <vector>

namespace {

// Drives the extended controls in two ways: the single-line engine is called directly on a string
// and a TTextInfo, while the control classes get messages through records built by Make and put on
// an open form by FormWith. Both depend on SetUp, which registers the classes, gives the current
// font and the GUI's normal font the same 6-pixel advance and sends the fields' clipboard to a
// fake. Pixel positions in the tests are therefore multiples of 6. OnChange calls add up in the
// shared counter Changes, which tests set back to 0 before the part they measure. TearDown puts
// the global fonts, clipboard functions and control classes back before the GUI ends.
class ControlsExTest : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        RegisterExtendedControls();
        FixedFont.CharSpc.fill(6);
        FixedFont.CapHgt = 10;
        FixedFont.Kerning = 6;
        CurrentFont.emplace(TextState().CurrentFont, &FixedFont);
        // The fields measure in their own font (the normal one) while they handle input.
        NormalFont.emplace(*GUIMetrics().NormalFont);
        // The record is changed in place, so the override above has to hold its old contents
        // before these three assignments.
        GUIMetrics().NormalFont->CharSpc = FixedFont.CharSpc;
        GUIMetrics().NormalFont->CapHgt = FixedFont.CapHgt;
        GUIMetrics().NormalFont->Kerning = FixedFont.Kerning;
        // These are global function pointers that outlive the fixture, which is why TearDown has
        // to set them to the platform's functions again.
        FieldClipboardSet = FakeClipboard::Set;
        FieldClipboardGet = FakeClipboard::Get;
        FakeClipboard::Text.clear();
        Changes = 0;
    }
    void TearDown() override {
        // The overrides are ended by hand because the members' destructors run only after
        // TearDown, when the base class has already ended the GUI.
        CurrentFont.reset();
        NormalFont.reset();
        FieldClipboardSet = SetClipboardText;
        FieldClipboardGet = GetClipboardText;
        ResetControlClasses();
        TGUITest::TearDown();
    }
    TGUIForm* FormWith(std::vector<TGUIControl> Table) {
        TGUIForm* F = NewForm();
        F->Wdt = 600;
        F->Hgt = 400;
        // AssignControls takes the index of the last control, not a count: three controls pass 2.
        // Table ends with this call, so tests reach their controls through F->Control and not
        // through the records they passed in.
        F->AssignControls(Table.data(), int32_t(Table.size()) - 1, false);
        F->Open();
        return F;
    }
    // Records made here share one position. That does no harm where messages go straight to a
    // control; a test that needs them apart moves one itself.
    static TGUIControl Make(uint16_t Class, int16_t Wdt = 0) {
        TGUIControl C;
        C.CntrlClass = Class;
        C.px = 8;
        C.py = 8;
        C.wdt = Wdt;
        C.OnChange = Count;
        return C;
    }
    // Sends a key code without the character flag. The flag decides the meaning: 'X' with
    // KeyDownCharFlag types an X, while 'X' with MOD_Control cuts.
    static int32_t Key(PGUIControl C, int32_t Vk, int32_t Mods = 0) { return SendControlMsg(C, CM_KeyDown, Vk, Mods); }
    static void Type(PGUIControl C, const std::string& Text) {
        // The cast to uint8_t keeps characters above 0x7F positive. Where char is signed, \xE9
        // would otherwise arrive as -23 and be refused.
        for (char Ch : Text) SendControlMsg(C, CM_KeyDown, uint8_t(Ch), int32_t(KeyDownCharFlag));
    }
    static TTextInfo Info(PGUIControl C) { return GetTextInfo(C); }

    // Static because OnChange is a plain function pointer and Count has no fixture object to
    // reach. The value would carry over between tests, so SetUp clears it.
    static inline int32_t Changes = 0;
    static void Count(PGUIControl) { ++Changes; }
    LMFont FixedFont;
    std::optional<TScopedOverride<LMFont*>> CurrentFont;
    std::optional<TScopedOverride<LMFont>> NormalFont;   // the GUI's font record, given back before the GUI ends
};

// -- The single-line engine ------------------------------------------------------------------------------

TEST_F(ControlsExTest, ScrollingKeepsTheCaretInsideTheWindowInEveryCase) {
    // 20 characters of 6 pixels in a field of 60 pixels: about nine fit.
    const std::string Text(20, 'a');
    TTextInfo I;
    // Sel[0] is the fixed end of the selection and Sel[1] the caret; equal values mean no
    // selection. Fst and Vis are the text positions where the visible window starts and ends.
    I.Sel[0] = I.Sel[1] = 20;   // caret at the end: the window ends there
    ScrollFieldToCaret(I, Text, 60);
    EXPECT_EQ(I.Vis, 20);
    EXPECT_GT(I.Fst, 0);
    // Leaves room for one partly visible character: at most 66 pixels, or 11 characters.
    EXPECT_LE((I.Vis - I.Fst) * 6, 60 + 6);
    I.Sel[0] = I.Sel[1] = 0;    // home: the window starts at the text's start
    ScrollFieldToCaret(I, Text, 60);
    EXPECT_EQ(I.Fst, 0);
    EXPECT_GT(I.Vis, 0);
    EXPECT_LT(I.Vis, 20);
    I.Sel[0] = I.Sel[1] = 5;    // inside the window: nothing moves
    const TTextInfo Before = I;
    ScrollFieldToCaret(I, Text, 60);
    EXPECT_EQ(I.Fst, Before.Fst);
    EXPECT_EQ(I.Vis, Before.Vis);
    // A text shortened under a scrolled window pulls the window back so that it fills the field.
    I.Fst = 15;
    I.Vis = 20;
    // Caret 17 is valid in the 18 characters that remain, but the window's end at 20 is not.
    // Ending at 18 with the start still at 15 would show three characters, 18 of the 60 pixels, so
    // the start has to move left too.
    I.Sel[0] = I.Sel[1] = 17;
    ScrollFieldToCaret(I, std::string_view(Text).substr(0, 18), 60);
    EXPECT_LE(I.Vis, 18);
    EXPECT_LT(I.Fst, 15);
    // Positions past a text that shrank are clamped.
    I.Sel[0] = 200;
    I.Sel[1] = 3;
    ScrollFieldToCaret(I, "abc", 60);
    // 200 comes down to 3, the length of "abc". The whole text is 18 pixels wide, so the window
    // ends at 3 as well.
    EXPECT_EQ(I.Sel[0], 3);
    EXPECT_EQ(I.Vis, 3);
}

TEST_F(ControlsExTest, EditingKeysSelectDeleteAndMove) {
    std::string T = "hello";
    TTextInfo I;
    I.Sel[0] = I.Sel[1] = 5;
    // The last two arguments are the field's width in pixels and its maximum length. The steps of
    // this test share T and I, so each starts from the text and caret the one before left.
    EXPECT_EQ(EditFieldKey(T, I, VK_HOME, MOD_Shift, 200, 255), FK_Moved);   // Shift+Home selects everything
    EXPECT_EQ(I.Sel[0], 5);
    EXPECT_EQ(I.Sel[1], 0);
    EXPECT_EQ(EditFieldKey(T, I, 'X', KeyDownCharFlag, 200, 255), FK_Edited);   // typing replaces it
    EXPECT_EQ(T, "X");
    // Typing X left the caret at 1; this brings it to 0, where Backspace finds nothing but Delete
    // still has the X to remove.
    EditFieldKey(T, I, VK_LEFT, 0, 200, 255);
    EXPECT_EQ(EditFieldKey(T, I, VK_BACK, 0, 200, 255), FK_Ignored);   // nothing before the caret
    EXPECT_EQ(EditFieldKey(T, I, VK_DELETE, 0, 200, 255), FK_Edited);
    EXPECT_EQ(T, "");
    EXPECT_EQ(EditFieldKey(T, I, VK_F4, 0, 200, 255), FK_Ignored);     // other keys change nothing
}

TEST_F(ControlsExTest, AFullFieldTakesNoMoreCharactersButStillDeletesTheSelection) {
    std::string T = "abcd";
    TTextInfo I;
    I.Sel[0] = I.Sel[1] = 4;
    EXPECT_EQ(EditFieldKey(T, I, 'e', KeyDownCharFlag, 200, 4), FK_Ignored);
    EXPECT_EQ(T, "abcd");
    I.Sel[0] = 1;
    I.Sel[1] = 3;
    // The selected "bc" goes first, which leaves two of four characters, so the "e" fits. Checking
    // the length before removing the selection would wrongly refuse it.
    EXPECT_EQ(EditFieldKey(T, I, 'e', KeyDownCharFlag, 200, 4), FK_Edited);
    EXPECT_EQ(T, "aed");
}

TEST_F(ControlsExTest, CharactersAFieldCannotShowAreRefused) {
    std::string T = "ab";
    TTextInfo I;
    I.Sel[0] = I.Sel[1] = 2;
    // Control codes, codes that Windows-1252 leaves unassigned, and values outside one byte. The
    // last two must be refused before any narrowing to a byte, which would turn 0x100 into 0 and
    // -1 into 0xFF.
    for (int32_t Ch : {1, 9, 13, 27, 0x7F, 0x81, 0x90, 0x9D, 0x100, -1})
        EXPECT_EQ(EditFieldKey(T, I, Ch, KeyDownCharFlag, 200, 255), FK_Ignored) << Ch;
    EXPECT_EQ(T, "ab");
    EXPECT_EQ(EditFieldKey(T, I, 0xE9, KeyDownCharFlag, 200, 255), FK_Edited);   // é
    EXPECT_EQ(T, "ab\xE9");
}

TEST_F(ControlsExTest, CopyTakesTheSelectionOrTheWholeTextAndCutRemovesIt) {
    std::string T = "kelmora";
    TTextInfo I;
    I.Sel[0] = I.Sel[1] = 3;
    // With no selection Ctrl+C takes the whole text, wherever the caret is.
    EditFieldKey(T, I, 'C', MOD_Control, 200, 255);
    EXPECT_EQ(FakeClipboard::Text, "kelmora");
    I.Sel[0] = 1;
    I.Sel[1] = 4;
    // Positions 1 to 4 hold "elm"; the end position is not part of the selection. After the cut
    // both ends meet at 1, where the removed text began.
    EditFieldKey(T, I, 'X', MOD_Control, 200, 255);
    EXPECT_EQ(FakeClipboard::Text, "elm");
    EXPECT_EQ(T, "kora");
    EXPECT_EQ(I.Sel[0], 1);
    EXPECT_EQ(I.Sel[1], 1);
}

TEST_F(ControlsExTest, PasteIsCutToTheFieldsMaximumAnd255Characters) {
    struct Case {
        std::string Start, Clip;
        int32_t Max;
        size_t WantLength;
    };
    const Case Cases[] = {
        {"ab", "12345", 5, 5},                       // room for three
        {"", std::string(300, 'x'), 255, 255},       // never past the byte positions
        {"", std::string(300, 'x'), 1000, 255},      // a maximum above 255 counts as 255
        {std::string(255, 'y'), "z", 255, 255},      // full: nothing goes in
        {"", "one\r\ntwo", 255, 3},                  // the first line only
    };
    for (const Case& C : Cases) {
        std::string T = C.Start;
        TTextInfo I;
        // Selection positions are single bytes, so 255 is the last position a caret can take and
        // the longest text a field can hold.
        I.Sel[0] = I.Sel[1] = uint8_t(T.size());
        FakeClipboard::Text = C.Clip;
        EditFieldKey(T, I, 'V', MOD_Control, 60, C.Max);
        // In the first case "ab" has room for three more characters, so "12345" is cut and the
        // text becomes "ab123".
        EXPECT_EQ(T.size(), C.WantLength) << C.Clip.size();
        EXPECT_LE(I.Sel[1], T.size());
        EXPECT_EQ(I.Sel[0], I.Sel[1]);
    }
    // Control characters in the clipboard are dropped, not inserted.
    std::string T;
    TTextInfo I;
    // The literal is split because a hex escape takes all hex digits that follow it: "\x7Fc" would
    // be read as one escape too large for a char.
    FakeClipboard::Text = "a\tb\x7F" "c";
    EditFieldKey(T, I, 'V', MOD_Control, 60, 255);
    EXPECT_EQ(T, "abc");
    EXPECT_EQ(I.Sel[1], 3);
}

// -- Edit fields -------------------------------------------------------------------------------------------

TEST_F(ControlsExTest, TypedCharactersReachTheFocusedEditFieldThroughItsForm) {
    TGUIForm* F = FormWith({Make(CC_EditField, 120)});
    PGUIControl C = &F->Control[0];
    // With this style OnChange runs on each edit instead of waiting for Enter, so four typed
    // characters and one Backspace make the five changes expected below.
    C->Style |= ES_ChangeEveryEdit;
    // The focus number counts from 1, so 1 is Control[0].
    SetGUIFocus(F, 1);
    for (char Ch : std::string("Tor\xE9"))   // as the window layer gives them: Windows-1252 characters
        F->MsgKeyDown(uint8_t(Ch), int32_t(KeyDownCharFlag));
    F->MsgKeyDown(VK_BACK, 0);
    EXPECT_EQ(C->FCaption, "Tor");
    EXPECT_EQ(Changes, 5);
    EXPECT_EQ(Info(C).Sel[1], 3);
}

TEST_F(ControlsExTest, EditFieldMaximumEnterAndReadOnlyFields) {
    TGUIControl Short = Make(CC_EditField, 120);
    // iDat3 holds the longest text the field takes.
    Short.iDat3.SetI(3);
    TGUIControl ReadOnly = Make(CC_EditField, 120);
    ReadOnly.Style = 0x2320;   // not editable
    ReadOnly.FCaption = "fixed";
    TGUIForm* F = FormWith({Short, ReadOnly, Make(CC_EditField, 120)});
    EXPECT_EQ(F->Control[2].iDat3.I(), 255);   // 0 means 255
    PGUIControl C = &F->Control[0];
    Type(C, "abcdef");
    EXPECT_EQ(C->FCaption, "abc");
    // Cleared after the typing so that the one change counted next can come only from Enter.
    Changes = 0;
    EXPECT_EQ(Key(C, VK_RETURN), GR_Redraw);
    EXPECT_EQ(Changes, 1);
    PGUIControl R = &F->Control[1];
    Type(R, "zz");
    Key(R, VK_DELETE);
    EXPECT_EQ(R->FCaption, "fixed");
    // Read-only refuses edits, not selection: Shift+Home and Ctrl+C still work in this field.
    Key(R, VK_HOME, MOD_Shift);
    Key(R, 'C', MOD_Control);
    EXPECT_EQ(FakeClipboard::Text, "fixed");
    // Text set from outside: converted, cut to the maximum, caret at the end, OnChange unless quiet.
    Changes = 0;
    // The UTF-8 text is six bytes but four characters in Windows-1252. The cut to three is made
    // after the conversion; cutting the bytes first would leave only two characters.
    SetEditFieldText(C, "\xC3\xA9t\xC3\xA9s", false);
    EXPECT_EQ(C->FCaption, "\xE9t\xE9");
    EXPECT_EQ(Info(C).Sel[1], 3);
    EXPECT_EQ(Changes, 1);
}

TEST_F(ControlsExTest, PressAndDragPlaceTheCaretAndSelect) {
    TGUIForm* F = FormWith({Make(CC_EditField, 200)});
    PGUIControl C = &F->Control[0];
    SetControlCaption(C, "abcdefghij");
    int32_t X0, Y0;
    FieldTextPos(C, X0, Y0, FieldWidthOf(C));
    // Offset 13 is one pixel into the third character, which starts at 12, so the caret goes in
    // front of it, to position 2.
    EXPECT_EQ(SendControlMsg(C, CM_CursorAction, CA_Left, PackPoint(X0 + 2 * 6 + 1, C->py + 4)) & GR_Capture, GR_Capture);
    EXPECT_EQ(Info(C).Sel[1], 2);
    // The sixth character covers offsets 30 to 35. 34 is past its middle, so the caret goes behind
    // it, to 6, while the press position 2 stays as the fixed end.
    SendControlMsg(C, CM_CursorMove, PackPoint(X0 + 5 * 6 + 4, C->py + 4));   // past the middle of the sixth
    EXPECT_EQ(Info(C).Sel[0], 2);
    EXPECT_EQ(Info(C).Sel[1], 6);
    SendControlMsg(C, CM_CursorMove, PackPoint(X0 + 1000, C->py + 4));
    EXPECT_EQ(Info(C).Sel[1], 10);
}

TEST_F(ControlsExTest, AFieldMeasuresInItsOwnFontWhicheverFontWasDrawnWithLast) {
    TGUIForm* F = FormWith({Make(CC_EditField, 200)});
    PGUIControl C = &F->Control[0];
    SetControlCaption(C, "abcdefghij");
    int32_t X0, Y0;
    FieldTextPos(C, X0, Y0, FieldWidthOf(C));
    LMFont Wide = FixedFont;   // what another control drew with: 20 pixels a character
    Wide.CharSpc.fill(20);
    TextState().CurrentFont = &Wide;
    // Offset 25 tells the two fonts apart: with 6 pixels a character it gives position 4, with the
    // 20 pixels of Wide it would give 1.
    SendControlMsg(C, CM_CursorAction, CA_Left, PackPoint(X0 + 4 * 6 + 1, C->py + 4));
    EXPECT_EQ(Info(C).Sel[1], 4) << "placed in the field's 6-pixel font";
    EXPECT_EQ(TextState().CurrentFont, &Wide) << "and the font drawn with is left as it was";
    // Wide is a local, so the global pointer must not keep its address after the test body ends.
    TextState().CurrentFont = &FixedFont;
}

// -- Drop-down fields --------------------------------------------------------------------------------------

TEST_F(ControlsExTest, DropDownFieldChoosesItemsAndEmptiesOnIndexZero) {
    const std::vector<std::string> Items = {"Low", "Medium", "High"};
    TGUIControl D = Make(CC_DropDownField, 120);
    // Item numbers count from 1 and 0 stands for no item, so 2 shows "Medium".
    D.value.SetI(2);
    D.iDat1.SetP(&Items);
    D.iDat0.SetI(3);
    TGUIForm* F = FormWith({D, Make(CC_DropDownField, 120)});
    PGUIControl C = &F->Control[0];
    EXPECT_EQ(C->FCaption, "Medium");
    EXPECT_EQ(SendControlMsg(C, CM_SetValue, 9), GR_Redraw);   // clamped to the item count
    EXPECT_EQ(C->value.I(), 3);
    EXPECT_EQ(C->FCaption, "High");
    // Setting 0 empties the caption but leaves the stored value at 3, so the two no longer agree;
    // the return value 0 asks for no redraw.
    EXPECT_EQ(SendControlMsg(C, CM_SetValue, 0), 0);
    EXPECT_EQ(C->FCaption, "");
    EXPECT_EQ(C->value.I(), 3);
    // No items and no drop procedure: nothing opens and the field does not look pressed.
    PGUIControl Empty = &F->Control[1];
    EXPECT_EQ(SendControlMsg(Empty, CM_CursorAction, CA_Left, PackPoint(Empty->px + Empty->wdt - 2, Empty->py + 4)), 0);
    EXPECT_EQ(Empty->State & (CST_Pressed | CST_Checked), 0u);
}

TEST_F(ControlsExTest, DropDownListHoverSelectsAndReleaseChooses) {
    const std::vector<std::string> Items = {"Low", "Medium", "High"};
    TGUIControl D = Make(CC_DropDownField, 120);
    D.value.SetI(1);
    D.iDat1.SetP(&Items);
    TGUIForm* F = FormWith({D});
    PGUIControl C = &F->Control[0];
    TDropDownList* L = PopUpDropDownList(C);
    ASSERT_NE(L, nullptr);
    EXPECT_NE(C->State & CST_Pressed, 0u);
    EXPECT_EQ(L->Hgt, 2 * L->Border + 3 * L->RowHeight());
    TGUIForm* Hit = nullptr;
    int32_t G = 0;
    // The point lies two pixels below the top of the third row. Rows answer with their item number
    // counted from 1, so the hit code can be used as ItemIdx directly.
    const int32_t Code = L->GetHitCode(L->Border + 4, L->Border + 2 * L->RowHeight() + 2, Hit, G);
    EXPECT_EQ(Code, 3);
    L->SetHitCode(Code);
    EXPECT_EQ(L->ItemIdx, 3);
    // Hovering has moved ItemIdx in the list; this step carries it to the field's value and
    // caption and releases the pressed look.
    L->ChooseItem();
    EXPECT_EQ(C->value.I(), 3);
    EXPECT_EQ(C->FCaption, "High");
    EXPECT_EQ(C->State & CST_Pressed, 0u);
    EXPECT_FALSE(L->Visiblen());
}

TEST_F(ControlsExTest, AListOfTwentyStringsShowsSixteenRowsWithAOneRowScrollStep) {
    std::vector<std::string> Items;
    for (int32_t I = 0; I < 20; ++I) Items.push_back("Item " + std::to_string(I));
    TGUIControl D = Make(CC_DropDownField, 120);
    D.iDat1.SetP(&Items);
    TGUIForm* F = FormWith({D});
    TDropDownList* L = PopUpDropDownList(&F->Control[0]);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->Hgt, 2 * L->Border + 16 * L->RowHeight());
    EXPECT_NE(L->FormStyle & FF_VScroll, 0u);
    // The scroll position runs from 0 to 1. 20 items less 16 visible rows leave 4 rows to scroll,
    // so one row is a quarter.
    EXPECT_FLOAT_EQ(L->VS_Stp, 1.0f / 4.0f);
}

TEST_F(ControlsExTest, AWideEditableDropDownFieldStillHoldsAtMost255Characters) {
    TGUIControl D = Make(CC_DropDownField, 2000);   // a width in pixels far above 255
    D.Style |= ES_EditableAll;
    TGUIForm* F = FormWith({D});
    PGUIControl C = &F->Control[0];
    // Guards the test itself: with a field of 255 pixels or less, a limit wrongly taken from the
    // width could pass unnoticed.
    ASSERT_GT(FieldWidthOf(C), 255);
    Type(C, std::string(300, 'w'));
    EXPECT_EQ(C->FCaption.size(), 255u);
    FakeClipboard::Text = std::string(50, 'p');
    Key(C, 'V', MOD_Control);
    EXPECT_EQ(C->FCaption.size(), 255u);
}

// -- Numeric fields ----------------------------------------------------------------------------------------

TEST_F(ControlsExTest, NumericFieldStepsClampsAndFiltersTyping) {
    TGUIControl N = Make(CC_NumericField, 80);
    N.iDat1.SetF(10);
    TGUIForm* F = FormWith({N});
    PGUIControl C = &F->Control[0];
    EXPECT_EQ(C->FCaption, "0");
    // A press on the up arrow steps once and asks for auto-repeat; the ticks step until 10.
    const int32_t SpinX = C->px + C->wdt - 2;
    EXPECT_EQ(SendControlMsg(C, CM_CursorAction, CA_Left, PackPoint(SpinX, C->py + 2)), 0x1F);
    // One press and 20 ticks would reach 21 in steps of 1, so the maximum in iDat1 is what stops
    // the value at 10.
    for (int32_t K = 0; K < 20; ++K) SendControlMsg(C, CM_AutoRepeat);
    EXPECT_FLOAT_EQ(C->value.F(), 10.0f);
    EXPECT_EQ(C->FCaption, "10");
    SendControlMsg(C, CM_CursorRelease, CA_Released | CA_Left, 0);
    EXPECT_EQ(C->State & NST_Spin, 0u);
    // Typing 25 and Enter shows 10.
    Key(C, VK_END);
    // End followed by Shift+Home selects the whole caption, so the typing replaces it. The 25
    // stays visible above the maximum until Enter clamps it.
    Key(C, VK_HOME, MOD_Shift);
    Type(C, "25");
    EXPECT_EQ(C->FCaption, "25");
    Key(C, VK_RETURN);
    EXPECT_EQ(C->FCaption, "10");
    EXPECT_FLOAT_EQ(C->value.F(), 10.0f);
    // "-" only with an end of the selection at 0; letters refused; "." steps over a ".".
    SetControlCaption(C, "3.5");
    // The caret is at the end of "3.5" with nothing selected, so the "-" is refused along with the
    // letter.
    Type(C, "-x");
    EXPECT_EQ(C->FCaption, "3.5");
    Key(C, VK_HOME);
    Type(C, "-");
    EXPECT_EQ(C->FCaption, "-3.5");
    // The "-" left the caret at 1, and this takes it to 2. The typed "." then only moves it to 3,
    // so no second point gets in.
    Key(C, VK_RIGHT);   // the caret in front of the "."
    Type(C, ".");
    EXPECT_EQ(C->FCaption, "-3.5");
    EXPECT_EQ(Info(C).Sel[1], 3);
    // The arrow key steps from the stored value, not from the caption. No Enter followed "-3.5",
    // so the value is still 10 and the caption becomes "9".
    Key(C, VK_DOWN);   // the stored value 10 steps down
    EXPECT_EQ(C->FCaption, "9");
}

TEST_F(ControlsExTest, NumericValueSetByMessageClampsAndIsQuietOnRequest) {
    TGUIControl N = Make(CC_NumericField, 80);
    N.iDat0.SetF(-5);
    N.iDat1.SetF(5);
    N.iDat3.SetI(2);
    TGUIForm* F = FormWith({N});
    PGUIControl C = &F->Control[0];
    Changes = 0;
    // The 1 in the last argument says that the value is the bit pattern of a float.
    SendControlMsg(C, CM_SetValue, std::bit_cast<int32_t>(2.25f), 1);
    EXPECT_EQ(C->FCaption, "2.25");
    // Without that 1 the value is a plain integer: 99 is clamped to 5. The quiet flag keeps
    // OnChange from running, so Changes stays at 1.
    SendControlMsg(C, CM_SetValue, 99, SV_Quiet);
    EXPECT_FLOAT_EQ(C->value.F(), 5.0f);
    EXPECT_EQ(Changes, 1);
    // NaN compares false with both limits and would slip through an ordinary clamp, so it has to
    // be refused and the old value kept.
    SendControlMsg(C, CM_SetValue, std::bit_cast<int32_t>(std::nanf("")), 1);
    EXPECT_FLOAT_EQ(C->value.F(), 5.0f);
}

// -- Percentage bars and colour wells ----------------------------------------------------------------------

TEST_F(ControlsExTest, PercentageBarWritesItsCaption) {
    TGUIForm* F = FormWith({Make(CC_PercentBar, 100)});
    PGUIControl C = &F->Control[0];
    const std::pair<float, const char*> Cases[] = {{-0.5f, "0%"}, {0.125f, "12.5%"}, {1.0f, "100%"}, {std::nanf(""), "0%"}};
    for (auto [V, Want] : Cases) {
        // Unlike the numeric field, the bar takes float bits without a flag in the last argument.
        SendControlMsg(C, CM_SetValue, std::bit_cast<int32_t>(V));
        EXPECT_EQ(C->FCaption, Want) << V;
    }
}

TEST_F(ControlsExTest, AColourDroppedOnAWellReplacesItsColourAndOtherDragsAreRefused) {
    // Static because the drop procedure is a plain function pointer and its lambda can capture
    // nothing. It is cleared on entry so that a repeated run starts from 0.
    static int32_t Dropped = 0;
    Dropped = 0;
    TGUIControl From = Make(CC_ColourWell, 40), To = Make(CC_ColourWell, 40);
    From.value.SetC({10, 20, 30, 255});
    To.value.SetC({0, 0, 0, 255});
    To.iDat0.SetProc([](PGUIControl) { ++Dropped; });
    To.py = 40;
    TGUIForm* F = FormWith({From, To});
    PGUIControl A = &F->Control[0], B = &F->Control[1];
    // This press has to come first: the drop messages below carry only the kind of drag, so the
    // colour that reaches B comes from the drag started here.
    EXPECT_EQ(SendControlMsg(A, CM_CursorAction, CA_Left | CA_DragStart, PackPoint(A->px + 3, A->py + 3)),
              GR_DragOrTip | GR_Capture);
    // A kind other than DK_Colour is turned down by the query and again by the drop itself, so B
    // stays black even if a sender skips the query.
    EXPECT_EQ(SendControlMsg(B, CM_QueryDrop, 0x1234), 0);
    EXPECT_EQ(SendControlMsg(B, CM_Drop, 0x1234), 0);
    EXPECT_EQ(B->value.C()[0], 0);
    EXPECT_EQ(SendControlMsg(B, CM_QueryDrop, DK_Colour), GR_Handled);
    EXPECT_EQ(SendControlMsg(B, CM_Drop, DK_Colour), GR_Redraw);
    EXPECT_EQ(B->value.C()[0], 10);
    EXPECT_EQ(B->value.C()[2], 30);
    EXPECT_EQ(Dropped, 1);
}

TEST_F(ControlsExTest, HueSaturationPlaneFollowsTheCursorWithinItsInnerRectangle) {
    TGUIControl P = Make(CC_HueSatPlane, 100);
    P.hgt = 60;
    TGUIForm* F = FormWith({P});
    PGUIControl C = &F->Control[0];
    const int32_t B = C->brd, W = C->wdt - 2 * B, H = C->hgt - 2 * B;
    Changes = 0;
    EXPECT_EQ(SendControlMsg(C, CM_CursorAction, CA_Left, PackPoint(C->px + B + W / 4, C->py + B + H / 4)) & GR_Capture,
              GR_Capture);
    // The first value grows to the right and the second grows upwards, so a quarter of the way
    // down gives 0.75. The tolerance allows for whole pixels: one pixel of at most 60 in height is
    // about 0.017.
    EXPECT_NEAR(C->iDat0.F(), 0.25f, 0.02f);
    EXPECT_NEAR(C->iDat1.F(), 0.75f, 0.02f);
    SendControlMsg(C, CM_CursorMove, PackPoint(C->px - 50, C->py + C->hgt + 50));   // clamped
    EXPECT_FLOAT_EQ(C->iDat0.F(), 0.0f);
    EXPECT_FLOAT_EQ(C->iDat1.F(), 0.0f);
    // One change for the press and one for the move.
    EXPECT_EQ(Changes, 2);
}

TEST_F(ControlsExTest, CaptionSliderJumpsToTheCursorAndKeepsItsThumbAcrossUnits) {
    TGUIControl S = Make(CC_CaptionSlider, 200);
    S.iDat2.SetI(4);   // four steps
    TGUIForm* F = FormWith({S});
    PGUIControl C = &F->Control[0];
    const int32_t Thumb = C->iDat0.I();
    EXPECT_GT(Thumb, 0);
    // Two thirds along is about 0.67. With four steps the stops are 0.25 apart, and 0.75 is nearer
    // than 0.5.
    SendControlMsg(C, CM_CursorAction, CA_Left, PackPoint(C->px + C->wdt * 2 / 3, C->py + 4));
    EXPECT_FLOAT_EQ(C->value.F(), 0.75f);   // snapped to a step
    EXPECT_EQ(SendControlMsg(C, CM_SetValue, 0), 0);   // no set-value message
    EXPECT_FLOAT_EQ(C->value.F(), 0.75f);
    // The message carries the unit already in force, so recalculating must give the same thumb.
    SendControlMsg(C, CM_Rescaled, GUIMetrics().GUIUnit);
    EXPECT_EQ(C->iDat0.I(), Thumb);
}

// Every class draws without touching anything outside its record (the draw list only counts here).
TEST_F(ControlsExTest, EveryClassDrawsFocusedAndDisabled) {
    const std::vector<std::string> Items = {"One"};
    std::vector<TGUIControl> Table;
    for (uint16_t K : {CC_NumericField, CC_EditField, CC_DropDownField, CC_Separator, CC_PercentBar, CC_Swatch,
                       CC_CaptionSlider, CC_ColourWell, CC_HueSatPlane, CC_TextBlock}) {
        TGUIControl C = Make(K, 100);
        C.FCaption = "Some words to wrap in a block";
        // A drop-down field reads this pointer as its list of items; the other classes get null.
        C.iDat1.SetP(K == CC_DropDownField ? &Items : nullptr);
        Table.push_back(C);
    }
    TGUIForm* F = FormWith(Table);
    // The first pass draws focused controls; the second adds the disabled state to the focused
    // one, since the flags are only ever set.
    for (int32_t Pass = 0; Pass < 2; ++Pass)
        for (int32_t I = 0; I <= F->Controls; ++I) {
            PGUIControl C = &F->Control[I];
            C->State |= Pass ? CST_Disabled : CST_Focused;
            // GetTextInfo returns a copy, so the changed selection has to be written back. It
            // covers three characters to make the fields draw a selection as well.
            TTextInfo T = GetTextInfo(C);
            T.Sel[0] = 0;
            T.Sel[1] = 3;
            SetTextInfo(C, T);
            SendControlMsg(C, CM_DrawBack);
            SendControlMsg(C, CM_DrawFront);
        }
    // Control[1] is the edit field; drawing must leave its text as it was.
    EXPECT_EQ(F->Control[1].FCaption, "Some words to wrap in a block");
}

}   // namespace
