// The text fields, numeric fields, colour wells and text boxes driven as a player drives them,
// without a window: the pointer is a fake desktop's, button, key and character messages go
// through the platform's message queue into the window procedure, and each frame runs the
// cursor's frame update. Typing, selecting by dragging, the clipboard keys, dragging a numeric
// field's value from its spin arrows, dragging colours between wells, and the text box's drag
// selection that scrolls while the pointer is held outside it.
#include "support/LM_GUIFixture.h"
#include "gui/support/LM_FakeClipboard.h"
#include "gui/support/LM_PointerDesk.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics_Render.h"
#include "gui/controls/LM_GUI_Text_Edit.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "core/program/LM_Main.h"
#include "platform/LP_Messages.h"
#include "platform/LP_Window.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace {

int32_t Changes = 0;
void CountChange(PGUIControl) { ++Changes; }

// A form that records the right-button actions it is handed.
class TParentForm : public TGUIForm {
public:
    using TGUIForm::TGUIForm;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override {
        Actions.push_back(Action);
        return TGUIForm::CursorActivate(Cursor, Action);
    }
    std::vector<uint32_t> Actions;
};

class TextInteractionTest : public TDeskGUITest {
protected:
    void SetUp() override {
        TDeskGUITest::SetUp();
        WindowState().ScreenSize = {800, 600};
        std::fill(std::begin(WindowState().KeyState), std::end(WindowState().KeyState), uint8_t(0));
        RegisterExtendedControls();
        // Every character 6 pixels wide, lines 12 apart.
        NormalFont.emplace(*GUIMetrics().NormalFont);
        GUIMetrics().NormalFont->CharSpc.fill(6);
        GUIMetrics().NormalFont->Leading = 12;
        GUIMetrics().NormalFont->CapHgt = 9;
        GUIMetrics().NormalFont->Kerning = 6;
        CurrentFont.emplace(TextState().CurrentFont, GUIMetrics().NormalFont);
        FieldClipboardSet = FakeClipboard::Set;
        FieldClipboardGet = FakeClipboard::Get;
        FakeClipboard::Text = "untouched";
        Changes = 0;
    }
    void TearDown() override {
        FieldClipboardSet = SetClipboardText;
        FieldClipboardGet = GetClipboardText;
        CurrentFont.reset();
        NormalFont.reset();
        ResetControlClasses();
        TDeskGUITest::TearDown();
    }

    // A standard window at (X, Y), 300 x 200, holding the controls, opened.
    static TGUIForm* OpenForm(int32_t X, int32_t Y, std::vector<TGUIControl> Controls) {
        auto* F = new TGUIForm(GUIState().GUIRootTask);
        F->Px = X;
        F->Py = Y;
        F->Wdt = 300;
        F->Hgt = 200;
        F->AssignControls(Controls.data(), int32_t(Controls.size()) - 1, false);
        F->Open();
        return F;
    }
    static TGUIControl Make(uint16_t Class, int16_t X, int16_t Y, int16_t W, int16_t H) {
        TGUIControl C;
        C.CntrlClass = Class;
        C.px = X;
        C.py = Y;
        C.wdt = W;
        C.hgt = H;
        C.OnChange = CountChange;
        return C;
    }
    // -- The player's hands --
    void MoveTo(TA2i P) {
        Desk.Pointer = P;
        ::Host().CursorUpdate(0);
    }
    void Post(uint32_t Msg, uintptr_t W, intptr_t L) {
        PlatPostMessage(Msg, W, L);
        Dispatch();
    }
    void Press(uintptr_t Keys = 0) { Post(WM_LBUTTONDOWN, MK_LBUTTON | Keys, MakeLParam(Desk.Pointer[0], Desk.Pointer[1])); }
    void Release() { Post(WM_LBUTTONUP, 0, MakeLParam(Desk.Pointer[0], Desk.Pointer[1])); }
    void RightClick() {
        Post(WM_RBUTTONDOWN, MK_RBUTTON, MakeLParam(Desk.Pointer[0], Desk.Pointer[1]));
        Post(WM_RBUTTONUP, 0, MakeLParam(Desk.Pointer[0], Desk.Pointer[1]));
    }
    void Click(TA2i P) {
        MoveTo(P);
        Press();
        Release();
    }
    void Drag(TA2i From, TA2i To) {
        MoveTo(From);
        Press();
        MoveTo(To);
        Release();
    }
    // A drag that starts at Mid (past the threshold) and ends at To.
    void DragVia(TA2i From, TA2i Mid, TA2i To) {
        MoveTo(From);
        Press();
        MoveTo(Mid);
        MoveTo(To);
        Release();
    }
    void KeyDown(uint32_t Vk) { Post(WM_KEYDOWN, Vk, 0); }
    void KeyUp(uint32_t Vk) { Post(WM_KEYUP, Vk, 0); }
    void Tap(uint32_t Vk) {
        KeyDown(Vk);
        KeyUp(Vk);
    }
    void Chord(uint32_t Modifier, uint32_t Vk) {
        KeyDown(Modifier);
        Tap(Vk);
        KeyUp(Modifier);
    }
    // Characters as the window layer posts them: Windows-1252, one message each.
    void Type(const std::string& Text) {
        for (char Ch : Text) Post(WM_CHAR, uint8_t(Ch), 1);
    }

    TScopedOverride<TA2i> ScreenSize{WindowState().ScreenSize};
    std::optional<TScopedOverride<LMFont>> NormalFont;   // the GUI's font record, given back before the GUI ends
    std::optional<TScopedOverride<LMFont*>> CurrentFont;
};

// -- Edit fields -------------------------------------------------------------------------------------------

TEST_F(TextInteractionTest, AnEditFieldTakesTypingDragSelectionAndTheClipboardKeys) {
    TGUIForm* F = OpenForm(100, 100, {Make(CC_EditField, 10, 10, 200, 24)});
    PGUIControl C = &F->Control[0];
    int32_t X0, Y0;
    FieldTextPos(C, X0, Y0, FieldWidthOf(C));
    const int32_t Y = C->py + C->hgt / 2;
    auto At = [&](int32_t Chars) { return Client(F, X0 + Chars * 6 + 1, Y); };

    Click(At(0));
    ASSERT_EQ(GUIState().FocusForm, F) << "a press on the field gives its form the keyboard";
    ASSERT_EQ(F->FocusCode & HC_ControlMask, 1);
    Type("hello world");
    Type("\x81\x7F");   // codes a field cannot show are refused
    EXPECT_EQ(C->FCaption, "hello world");

    // Dragging from after "hello" to beyond the end selects " world".
    Drag(At(5), Client(F, X0 + 11 * 6 + 40, Y));
    EXPECT_EQ(GetTextInfo(C).Sel[0], 5);
    EXPECT_EQ(GetTextInfo(C).Sel[1], 11);
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
    Chord(VK_CONTROL, 'C');
    EXPECT_EQ(FakeClipboard::Text, " world");
    Chord(VK_CONTROL, 'X');
    EXPECT_EQ(C->FCaption, "hello");
    Tap(VK_HOME);
    Chord(VK_CONTROL, 'V');
    EXPECT_EQ(C->FCaption, " worldhello");
    EXPECT_EQ(GetTextInfo(C).Sel[1], 6);

    // Shift+Home from the end selects everything; a typed character replaces it.
    Tap(VK_END);
    Chord(VK_SHIFT, VK_HOME);
    EXPECT_EQ(GetTextInfo(C).Sel[0], 11);
    EXPECT_EQ(GetTextInfo(C).Sel[1], 0);
    Type("x");
    EXPECT_EQ(C->FCaption, "x");

    // A paste is cut to what the field holds.
    C->iDat3.SetI(8);
    FakeClipboard::Text = "0123456789";
    Chord(VK_CONTROL, 'V');
    EXPECT_EQ(C->FCaption, "x0123456");
    Type("z");
    EXPECT_EQ(C->FCaption, "x0123456") << "a full field takes no more characters";
}

// -- Numeric fields ----------------------------------------------------------------------------------------

TEST_F(TextInteractionTest, DraggingFromASpinArrowRunsTheValueWithinABandAndTypedValuesAreClamped) {
    TGUIControl N = Make(CC_NumericField, 10, 10, 80, 20);
    N.iDat1.SetF(10);   // 0 .. 10 in steps of 1
    TGUIForm* F = OpenForm(200, 300, {N});
    PGUIControl C = &F->Control[0];
    const int32_t S = std::max(1, 3 * GUIMetrics().GUIUnit), SpinL = C->px + C->wdt - S, SpinX = SpinL + S / 2;
    const int32_t UpY = C->py + C->hgt / 4;

    MoveTo(Client(F, SpinX, UpY));
    Press();
    EXPECT_FLOAT_EQ(C->value.F(), 1.0f) << "the press steps once";
    EXPECT_EQ(C->State & (NST_UpHeld | NST_PressUp), NST_UpHeld | NST_PressUp);
    // Within a unit of the press the arrow looks held only while the pointer is over it.
    MoveTo(Client(F, C->px + 4, UpY));
    EXPECT_EQ(C->State & NST_UpHeld, 0u);
    MoveTo(Client(F, SpinX, UpY));
    EXPECT_EQ(C->State & NST_UpHeld, NST_UpHeld);

    // Further than a unit: drag mode, at 8 units per step for ten steps.
    const int32_t H = std::clamp(int32_t(std::lround(GUIMetrics().GUIUnit * 96.0 / 10.0)), std::max(1, GUIMetrics().GUIUnit / 2), 8 * GUIMetrics().GUIUnit);
    const int32_t StartY = UpY - GUIMetrics().GUIUnit - 1;
    MoveTo(Client(F, SpinX, StartY));
    EXPECT_EQ(C->State & (NST_UpHeld | NST_DownHeld), NST_UpHeld | NST_DownHeld);
    EXPECT_EQ(GUICursor.FGraphic, CUR_SizeNS) << "the up-down arrows";
    ASSERT_TRUE(Desk.Clip.has_value()) << "the pointer is held in the band";
    const TA2i Start = Client(F, SpinL, StartY);
    EXPECT_EQ(Desk.Clip->L, Start[0]);
    EXPECT_EQ(Desk.Clip->R, Client(F, C->px + C->wdt - 1, 0)[0]);
    EXPECT_EQ(Desk.Clip->T, Start[1] - 9 * H) << "nine steps up to the maximum";
    EXPECT_EQ(Desk.Clip->B, Start[1] + H) << "one step down to the minimum";

    struct TCase {
        int32_t Dy;
        float Value;
    } Cases[] = {{-3 * H, 4}, {-3 * H - H / 2 + 1, 4}, {-4 * H + 1, 5}, {H, 0}, {5 * H, 0}, {-9 * H - H / 2 + 1, 10}, {-2 * H, 3}};
    for (const TCase& K : Cases) {
        MoveTo(Client(F, SpinX, StartY + K.Dy));
        EXPECT_FLOAT_EQ(C->value.F(), K.Value) << K.Dy;
    }
    EXPECT_EQ(C->FCaption, "3");
    const int32_t Before = Changes;
    F->TimerActivate();   // the auto-repeat tick
    EXPECT_FLOAT_EQ(C->value.F(), 3.0f) << "no auto-repeat while dragging";
    EXPECT_EQ(Changes, Before);
    Release();
    EXPECT_EQ(C->State & NST_Spin, 0u);
    EXPECT_FALSE(Desk.Clip.has_value()) << "the pointer goes free";
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);

    // Typed text: 25 and Enter shows 10; letters are refused.
    Click(Client(F, C->px + 4, C->py + C->hgt / 2));
    Tap(VK_END);
    Chord(VK_SHIFT, VK_HOME);
    Type("2a5");
    EXPECT_EQ(C->FCaption, "25");
    Tap(VK_RETURN);
    EXPECT_EQ(C->FCaption, "10");
    EXPECT_FLOAT_EQ(C->value.F(), 10.0f);
}

TEST_F(TextInteractionTest, AWindowThatGoesDuringASpinDragFreesThePointer) {
    TGUIControl N = Make(CC_NumericField, 10, 10, 80, 20);
    N.iDat1.SetF(10);
    TGUIForm* F = OpenForm(200, 300, {N});
    PGUIControl C = &F->Control[0];
    const int32_t SpinX = C->px + C->wdt - std::max(1, 3 * GUIMetrics().GUIUnit) / 2, UpY = C->py + C->hgt / 4;
    MoveTo(Client(F, SpinX, UpY));
    Press();
    MoveTo(Client(F, SpinX, UpY - GUIMetrics().GUIUnit - 1));
    ASSERT_TRUE(Desk.Clip.has_value());
    GUIState().GUIRootTask->RemoveChild(F);   // closed from elsewhere (a hot key, a script) mid-drag
    EXPECT_FALSE(Desk.Clip.has_value());
    EXPECT_FALSE(WindowState().ClipActive);
    Release();
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
}

// -- Colour wells ------------------------------------------------------------------------------------------

TEST_F(TextInteractionTest, AColourDraggedOutOfAWellIsDrawnAtThePointerAndDroppedOnAnother) {
    static int32_t Dropped = 0;
    Dropped = 0;
    TGUIControl A = Make(CC_ColourWell, 10, 10, 60, 24), B = Make(CC_ColourWell, 10, 10, 60, 24);
    A.brd = B.brd = 1;
    A.value.SetC({10, 20, 30, 255});
    B.value.SetC({0, 0, 0, 255});
    B.iDat0.SetProc([](PGUIControl) { ++Dropped; });
    TGUIForm* Source = OpenForm(50, 50, {A});
    TGUIForm* Target = OpenForm(420, 50, {B, Make(CC_Separator, 10, 60, 100, 6)});
    PGUIControl Well = &Source->Control[0], To = &Target->Control[0];

    // Points in the controls as the form laid them out.
    PGUIControl Sep = &Target->Control[1];
    const TA2i OnWell = Client(Source, Well->px + 20, Well->py + 10);
    const TA2i Pulled = Client(Source, Well->px + 26, Well->py + 12);
    const TA2i OnTarget = Client(Target, To->px + To->wdt / 2, To->py + To->hgt / 2);
    const TA2i OnSep = Client(Target, Sep->px + Sep->wdt / 2, Sep->py + Sep->hgt / 2);
    const TA2i Nowhere = Client(Target, 150, 150);

    // A click is the well's OnChange.
    Click(OnWell);
    EXPECT_EQ(Changes, 1);

    MoveTo(OnWell);
    Press();
    MoveTo(Pulled);
    TDragData& D = GUICursor.DragData;
    ASSERT_EQ(D.DragID, uint32_t(DK_Colour));
    const TColourDrag* P = D.Data.Get<TColourDrag>();
    ASSERT_NE(P, nullptr) << "the colour travels as the drag's payload";
    EXPECT_EQ(P->Colour, (TA4b{10, 20, 30, 255}));
    EXPECT_EQ(P->GrabX, 26 - Well->brd) << "where the drag began";
    EXPECT_EQ(P->GrabY, 12 - Well->brd);
    EXPECT_EQ(P->InnerW, Well->wdt - 2 * Well->brd);
    EXPECT_EQ(P->InnerH, Well->hgt - 2 * Well->brd);
    // The swatch is drawn where it was grabbed, relative to the pointer.
    ASSERT_NE(D.DrawGraphic, nullptr);
    GUIDraw.Clear();
    D.DrawGraphic(&D);
    float MinX = 1e9f, MinY = 1e9f;
    for (size_t I = 0; I < GUIDraw.Verts().size(); ++I) {
        const TGUIVertex& V = GUIDraw.Verts()[I];
        if (V.c == TA4b{10, 20, 30, 255}) {
            MinX = std::min(MinX, V.x);
            MinY = std::min(MinY, V.y);
        }
    }
    GUIDraw.Clear();
    EXPECT_NEAR(MinX, float(GUICursor.X - P->GrabX), 1.0f);
    EXPECT_NEAR(MinY, float(GUICursor.Y - P->GrabY), 1.0f);

    // Over the separator nothing takes it; over the other well it drops.
    MoveTo(OnSep);
    EXPECT_EQ(GUICursor.DropForm, nullptr);
    EXPECT_EQ(GUICursor.FGraphic, CUR_No);
    MoveTo(OnTarget);
    EXPECT_EQ(GUICursor.DropForm, Target);
    Release();
    EXPECT_EQ(To->value.C(), (TA4b{10, 20, 30, 255}));
    EXPECT_EQ(Dropped, 1);
    EXPECT_EQ(D.DragID, 0u);
    EXPECT_TRUE(D.Data.Empty()) << "the cursor freed the payload";

    // Dropped where nothing takes it, or on a disabled well, the colour goes nowhere.
    To->value.SetC({1, 2, 3, 255});
    Well->value.SetC({200, 100, 50, 255});
    DragVia(OnWell, Pulled, OnSep);
    DragVia(OnWell, Pulled, Nowhere);
    To->State |= CST_Disabled;
    MoveTo(OnWell);
    Press();
    MoveTo(Pulled);
    MoveTo(OnTarget);
    EXPECT_EQ(GUICursor.DropForm, nullptr) << "a disabled well is no target";
    EXPECT_EQ(SendControlMsg(To, CM_QueryDrop, DK_Colour), 0);
    EXPECT_EQ(SendControlMsg(To, CM_Drop, DK_Colour), 0);
    Release();
    EXPECT_EQ(To->value.C(), (TA4b{1, 2, 3, 255}));
    EXPECT_EQ(Dropped, 1);
    EXPECT_TRUE(D.Data.Empty());
    // A drop of the colour kind without a colour aboard is refused rather than read.
    To->State &= ~CST_Disabled;
    EXPECT_EQ(SendControlMsg(To, CM_Drop, DK_Colour), 0);
    EXPECT_EQ(To->value.C(), (TA4b{1, 2, 3, 255}));
}

// -- Text boxes --------------------------------------------------------------------------------------------

class TextBoxInteractionTest : public TextInteractionTest {
protected:
    // A box of 20 characters by 10 lines in a parent window, holding 30 numbered lines.
    void SetUp() override {
        TextInteractionTest::SetUp();
        Parent = new TParentForm(GUIState().GUIRootTask);
        Parent->Px = 100;
        Parent->Py = 60;
        Parent->Wdt = 400;
        Parent->Hgt = 400;
        Parent->Open();
        Box = new TTextBox(Parent);
        Box->Px = 20;
        Box->Py = 20;
        Box->Wdt = 100;
        Box->Hgt = 100;
        Box->Open();
        Box->CalcSizes();
        Box->Wdt += 20 * 6 - Box->LayoutWidth();
        Box->Hgt += 10 * 12 - (Box->ClientBtm - Box->ClientTop);
        Box->CalcSizes();
        std::string T;
        for (int32_t I = 0; I < 30; ++I) T += "line " + std::to_string(100 + I) + "\r\n";
        Box->SetText(T);
        ASSERT_EQ(Box->VisibleLines(), 10);
    }
    // The screen point of column Col on wrapped line Line (as the view now shows it).
    TA2i At(int32_t Col, int32_t Line) const {
        return Client(Box, GUIMetrics().GUIUnit + Box->Margin + Col * 6 + 1, Line * 12 + 6);
    }
    int32_t Pos(int32_t Col, int32_t Line) const { return Box->WrappedLines()[size_t(Line)].Start + Col; }
    int32_t FirstLine() const { return Box->ScrollY() / 12; }

    TParentForm* Parent = nullptr;
    TTextBox* Box = nullptr;
};

TEST_F(TextBoxInteractionTest, DraggingSelectsAndScrollsALineEvery180msWhileThePointerIsBelow) {
    MoveTo(At(2, 1));
    Press();
    EXPECT_EQ(Box->Sel[0], Pos(2, 1));
    EXPECT_EQ(Box->Sel[1], Pos(2, 1));
    MoveTo(At(4, 3));
    EXPECT_TRUE(Box->Selecting);
    EXPECT_EQ(GUICursor.CaptureObj, Box);
    EXPECT_EQ(GUIState().FocusForm, Box) << "dragging gives the box the keyboard";
    EXPECT_EQ(Box->Sel[0], Pos(2, 1));
    EXPECT_EQ(Box->Sel[1], Pos(4, 3)) << "the caret follows from the drag's start";
    MoveTo(At(1, 5));
    EXPECT_EQ(Box->Sel[1], Pos(1, 5));
    EXPECT_EQ(FirstLine(), 0);

    // Below the box: one line at once, then one every 180 ms, the caret on the last line shown.
    const TA2i Below = {At(3, 0)[0], Client(Box, 0, 0)[1] + 10 * 12 + 30};
    MoveTo(Below);
    EXPECT_EQ(FirstLine(), 1);
    EXPECT_EQ(Box->Sel[1], Pos(3, 10));
    MoveTo({Below[0], Below[1] + 5});
    EXPECT_EQ(FirstLine(), 1) << "not again within 180 ms";
    MainState().FrameTime += 100;
    GUITimerTick();
    EXPECT_EQ(FirstLine(), 1);
    MainState().FrameTime += 80;
    GUITimerTick();
    EXPECT_EQ(FirstLine(), 2) << "the resting pointer keeps the view scrolling";
    EXPECT_EQ(Box->Sel[1], Pos(3, 11));
    // Back inside, the caret follows the pointer again and the view stays.
    MoveTo(At(0, 5));
    MainState().FrameTime += 1000;
    GUITimerTick();
    EXPECT_EQ(FirstLine(), 2);
    EXPECT_EQ(Box->Sel[1], Pos(0, 5));
    Release();
    EXPECT_FALSE(Box->Selecting);
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
    MainState().FrameTime += 1000;
    GUITimerTick();
    EXPECT_EQ(Box->Sel[1], Pos(0, 5)) << "the selection rests once released";

    Chord(VK_CONTROL, 'C');
    EXPECT_EQ(FakeClipboard::Text, Box->Text.substr(size_t(Pos(2, 1)), size_t(Pos(0, 5) - Pos(2, 1))));
    EXPECT_EQ(Box->Sel[0], Pos(2, 1)) << "copying keeps the selection";
    Type("X");
    const std::string Typed = "line 100\r\nliXline 105";
    EXPECT_EQ(Box->Text.substr(0, Typed.size()), Typed) << "typing replaced the selection";
    // Pasted line breaks of any kind become CR LF; codes the box cannot show are left out.
    FakeClipboard::Text = "a\nb\rc\r\nd\x01";
    Chord(VK_CONTROL, 'V');
    const std::string Pasted = "line 100\r\nliXa\r\nb\r\nc\r\ndline 105";
    EXPECT_EQ(Box->Text.substr(0, Pasted.size()), Pasted);
}

TEST_F(TextBoxInteractionTest, AbovePastTheTopTheCaretGoesToTheStart) {
    MoveTo(At(5, 3));
    Press();
    MoveTo(At(5, 2));
    MoveTo({At(5, 0)[0], Client(Box, 0, 0)[1] - 30});
    EXPECT_EQ(FirstLine(), 0);
    EXPECT_EQ(Box->Sel[1], 0);
    EXPECT_EQ(Box->Sel[0], Pos(5, 3));
    Release();
}

TEST_F(TextBoxInteractionTest, ClicksPlaceTheCaretShiftExtendsAndTheRightButtonIsTheParents) {
    Click(At(3, 2));
    EXPECT_EQ(Box->Sel[0], Pos(3, 2));
    EXPECT_EQ(Box->Sel[1], Pos(3, 2));
    EXPECT_EQ(GUIState().FocusForm, Box);
    EXPECT_FALSE(Box->Selecting);
    MoveTo(At(1, 4));
    Press(MK_SHIFT);
    Release();
    EXPECT_EQ(Box->Sel[0], Pos(3, 2));
    EXPECT_EQ(Box->Sel[1], Pos(1, 4));

    MoveTo(At(6, 6));
    RightClick();
    EXPECT_EQ(Box->Sel[1], Pos(1, 4)) << "the right button leaves the caret";
    ASSERT_FALSE(Parent->Actions.empty());
    EXPECT_EQ(Parent->Actions[0] & BST_Buttons, MB_Right);

    // Typed through the window's queue: characters, Enter and Backspace.
    Click(At(0, 0));
    Type("ab");
    Tap(VK_RETURN);
    Tap(VK_BACK);
    Tap(VK_BACK);
    EXPECT_EQ(Box->Text.substr(0, 9), "aline 100");
}

TEST_F(TextBoxInteractionTest, AReadOnlyBoxOnlyTakesTheKeyboard) {
    Box->FormStyleEx |= TBX_ReadOnly;
    const std::string Before = Box->Text;
    Click(At(3, 2));
    EXPECT_EQ(GUIState().FocusForm, Box);
    EXPECT_EQ(Box->Sel[1], 0);
    Drag(At(3, 2), At(5, 6));
    EXPECT_FALSE(Box->Selecting);
    EXPECT_EQ(Box->Sel[1], 0);
    Type("zz");
    Tap(VK_DELETE);
    EXPECT_EQ(Box->Text, Before);
}

}  // namespace
