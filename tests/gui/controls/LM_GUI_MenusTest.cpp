// Pop-up menus and drop-down lists driven the way the player drives them: pointer moves and
// button messages through the platform's queue and the GUI cursor. A menu opened by a button holds
// the capture; sub-menus open on hover and take the capture while the pointer is over them; a
// click chooses and closes the whole cascade, a click outside only closes. A drop-down list is the
// cursor's only hit form while open: hovering highlights, its scroll bar is dragged and pressed
// without closing it, and the release of a press on a row chooses.
#include "gui/support/LM_GUIPointerTest.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"

#include <string>
#include <vector>

namespace {

std::vector<TGUIForm*> Actions;
std::vector<int32_t> Chosen;
int32_t Pressed = 0;   // presses that reached the recording control
TGUIMenu* LastMenu = nullptr;
TDropDownList* LastList = nullptr;
std::vector<std::string> ListStrings;

TMenuItem Entry(const char* Caption, TMenuAction Action, uint32_t Flags = 0) {
    TMenuItem M;
    M.Caption = Caption;
    M.Action = Action;
    M.flags = Flags;
    return M;
}
void Act(TGUIForm* Sender) { Actions.push_back(Sender); }
TGUIMenu* BuildSub(TGUIMenu*) {
    auto* M = new TGUIMenu(GUIState().GUIRootTask);
    M->AddItem(Entry("Deep one", Act));
    M->AddItem(Entry("Deep two", Act));
    return M;
}
TGUIMenu* BuildMenu() {
    auto* M = new TGUIMenu(GUIState().GUIRootTask);
    M->AddItem(Entry("Open", Act));
    TMenuItem Sub = Entry("More", nullptr);
    Sub.SubMenu = BuildSub;
    M->AddItem(Sub);
    M->AddItem(Entry("", nullptr, MI_Separator));
    M->AddItem(Entry("Greyed", Act, MI_Disabled));
    M->AddItem(Entry("No action", nullptr));
    M->AddItem(Entry("Small", Act, MI_Radio | MI_Checked));
    M->AddItem(Entry("Large", Act, MI_Radio));
    return M;
}
// The OnChange of the buttons: a push button acts on its release.
void OpenMenu(PGUIControl C) {
    LastMenu = BuildMenu();
    PopUpMenuAt(LastMenu, C);
}
void OpenList(PGUIControl C) {
    LastList = new TDropDownList(GUIState().GUIRootTask);
    LastList->Wdt = 160;
    LastList->SetOwnedItems(ListStrings);
    LastList->OnSelectItem = [](int32_t I) { Chosen.push_back(I); };
    PopUpListAt(LastList, C);
}
// A control that opens the menu at once on a press (as a tool-bar menu does).
int32_t MenuOnPress(PGUIControl C, int32_t Msg, int32_t W, int32_t) {
    if (Msg == CM_CursorAction && (W & CA_Left) && !(W & (CA_Click | CA_DoubleClick))) {
        OpenMenu(C);
        return GR_Redraw;
    }
    return 0;
}
int32_t Recorder(PGUIControl, int32_t Msg, int32_t W, int32_t) {
    if (Msg == CM_CursorAction && !(W & CA_Click)) ++Pressed;
    return 0;
}

class MenusTest : public TGUIPointerTest {
protected:
    void SetUp() override {
        TGUIPointerTest::SetUp();
        Actions.clear();
        Chosen.clear();
        Pressed = 0;
        LastMenu = nullptr;
        LastList = nullptr;
        ListStrings.clear();
        TGUIControl Controls[4];
        Controls[0] = Button(1, 10, OpenMenu);
        Controls[1] = Button(2, 120, OpenList);
        Controls[2] = Button(3, 230, nullptr);
        Controls[2].CntrlClass = 0;
        Controls[2].MsgProc = MenuOnPress;
        Controls[3] = Button(4, 10, nullptr);
        Controls[3].CntrlClass = 0;
        Controls[3].MsgProc = Recorder;
        Controls[3].px = 290;   // clear of the menus and lists
        Controls[3].py = 150;
        Controls[0].GroupID = 1;   // a tool-bar button: checked while its menu is open
        Form = new TGUIForm(GUIState().GUIRootTask);
        Form->Px = 20;
        Form->Py = 20;
        Form->Wdt = 400;
        Form->Hgt = 220;
        Form->AssignControls(Controls, 3, false);
        Form->Open();
    }
    static TGUIControl Button(uint16_t Id, int16_t X, TControlEventProc OnChange) {
        TGUIControl C;
        C.CntrlClass = CC_PushButton;
        C.ControlID = Id;
        C.px = X;
        C.py = 10;
        C.wdt = 100;
        C.hgt = 24;
        C.OnChange = OnChange;
        return C;
    }
    TA2i OnButton(int32_t I) const {
        const TGUIControl& C = Form->Control[I];
        return Client(Form, C.px + C.wdt / 2, C.py + C.hgt / 2);
    }
    // The middle of menu entry I (0-based), in screen coordinates.
    static TA2i OnEntry(TGUIMenu* M, int32_t I, int32_t Dx = 0) {
        int32_t Top = GUIMetrics().GUIUnit - 1;
        for (int32_t K = 0; K < I; ++K) Top += M->EntryHeight(K);
        return {M->Px + M->Wdt / 2 + Dx, M->Py + Top + M->EntryHeight(I) / 2};
    }
    // The middle of the list's visible row R (0-based), in screen coordinates.
    static TA2i OnRow(TDropDownList* L, int32_t R) {
        return {L->Px + L->Border + 20, L->Py + L->ClientTop + R * L->RowHeight() + L->RowHeight() / 2};
    }
    TGUIMenu* OpenedMenu() {
        Click(OnButton(0));
        EXPECT_NE(LastMenu, nullptr);
        return LastMenu;
    }
    TGUIForm* Form = nullptr;
};

// -- Menus -------------------------------------------------------------------------------------------------

TEST_F(MenusTest, HoveringIntoASubMenuAndClickingChoosesAndClosesTheCascade) {
    TGUIMenu* M = OpenedMenu();
    ASSERT_NE(M, nullptr);
    EXPECT_TRUE(M->Visiblen());
    EXPECT_EQ(GUICursor.CaptureObj, M);
    EXPECT_NE(Form->Control[0].State & CST_Checked, 0u) << "the button looks pressed while its menu is open";
    EXPECT_GE(M->Py, Form->Py + Form->Control[0].py) << "below the button";

    MoveTo(OnEntry(M, 1));
    EXPECT_EQ(M->SelItem, 2);
    TGUIMenu* Sub = M->ChildMenu;
    ASSERT_NE(Sub, nullptr);
    EXPECT_TRUE(Sub->Visiblen());
    EXPECT_EQ(Sub->ParentMenu, M);
    EXPECT_EQ(Sub->Px, M->Px + M->Wdt - GUIMetrics().GUIUnit) << "overlapping its parent by a unit";

    // Onto the sub-menu, right of the parent: the capture goes to it and both stay open.
    const TA2i Deep = {Sub->Px + Sub->Wdt - 6, OnEntry(Sub, 1)[1]};
    ASSERT_GE(Deep[0], M->Px + M->Wdt);
    MoveTo(Deep);
    EXPECT_EQ(GUICursor.CaptureObj, Sub);
    Frame();
    EXPECT_EQ(Sub->SelItem, 2);
    EXPECT_TRUE(M->Visiblen());
    EXPECT_EQ(M->ChildMenu, Sub);

    Press();
    Release();
    ASSERT_EQ(Actions.size(), 1u) << "the action runs once";
    EXPECT_EQ(Actions[0], Form) << "with the caller's form";
    EXPECT_FALSE(Sub->Visiblen());
    EXPECT_FALSE(M->Visiblen());
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
    EXPECT_EQ(Form->Control[0].State & (CST_Pressed | CST_Checked), 0u);

    // The GUI takes input again: a click reaches a control, and the button opens a new menu.
    Click(OnButton(3));
    EXPECT_EQ(Pressed, 1);
    Click(OnButton(0));
    EXPECT_NE(LastMenu, M);
    EXPECT_EQ(GUICursor.CaptureObj, LastMenu);
}

TEST_F(MenusTest, MovingBackToAnotherEntryOfTheParentClosesTheSubMenu) {
    TGUIMenu* M = OpenedMenu();
    ASSERT_NE(M, nullptr);
    MoveTo(OnEntry(M, 1));
    TGUIMenu* Sub = M->ChildMenu;
    ASSERT_NE(Sub, nullptr);
    MoveTo({Sub->Px + Sub->Wdt - 6, OnEntry(Sub, 0)[1]});
    ASSERT_EQ(GUICursor.CaptureObj, Sub);
    MoveTo(OnEntry(M, 0, -20));
    EXPECT_EQ(GUICursor.CaptureObj, M) << "the capture goes back to the parent";
    Frame();   // the parent hears of the pointer without another move
    EXPECT_EQ(M->SelItem, 1);
    EXPECT_EQ(M->ChildMenu, nullptr);
    EXPECT_FALSE(Sub->Visiblen());
    EXPECT_TRUE(M->Visiblen());
    EXPECT_TRUE(Actions.empty());
}

TEST_F(MenusTest, EntriesThatDoNothingKeepTheMenuOpenAndAClickOutsideOnlyClosesIt) {
    TGUIMenu* M = OpenedMenu();
    ASSERT_NE(M, nullptr);
    for (int32_t I : {2, 3, 4}) {   // separator, disabled, no action
        Click(OnEntry(M, I));
        EXPECT_EQ(M->SelItem, I + 1);
        EXPECT_TRUE(M->Visiblen()) << I;
        EXPECT_EQ(GUICursor.CaptureObj, M) << I;
    }
    EXPECT_TRUE(Actions.empty());
    // A click on another control closes the menu; the control gets neither the press nor the release.
    Click(OnButton(3));
    EXPECT_FALSE(M->Visiblen());
    EXPECT_EQ(Pressed, 0);
    EXPECT_TRUE(Actions.empty());
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
    Click(OnButton(3));
    EXPECT_EQ(Pressed, 1);
}

TEST_F(MenusTest, ChoosingARadioEntryLeavesExactlyItChecked) {
    TGUIMenu* M = OpenedMenu();
    ASSERT_NE(M, nullptr);
    Click(OnEntry(M, 6));
    EXPECT_EQ(M->Item(5).flags & MI_Checked, 0u);
    EXPECT_NE(M->Item(6).flags & MI_Checked, 0u);
    EXPECT_EQ(Actions.size(), 1u);
    EXPECT_FALSE(M->Visiblen());
}

TEST_F(MenusTest, AMenuOpenedByAPressKeepsTheCaptureThroughTheRelease) {
    MoveTo(OnButton(2));
    Press();
    TGUIMenu* M = LastMenu;
    ASSERT_NE(M, nullptr);
    EXPECT_EQ(GUICursor.CaptureObj, M);
    Release();
    Frame();
    EXPECT_TRUE(M->Visiblen()) << "the release of the opening press is not a press outside";
    EXPECT_EQ(GUICursor.CaptureObj, M);
    Click(OnEntry(M, 0));
    EXPECT_EQ(Actions.size(), 1u);
    EXPECT_FALSE(M->Visiblen());
}

TEST_F(MenusTest, LosingTheWindowFocusClosesAnOpenMenu) {
    TGUIMenu* M = OpenedMenu();
    ASSERT_NE(M, nullptr);
    MoveTo(OnEntry(M, 1));
    TGUIMenu* Sub = M->ChildMenu;
    ASSERT_NE(Sub, nullptr);
    GUICursor.FocusLost();
    EXPECT_FALSE(M->Visiblen());
    EXPECT_FALSE(Sub->Visiblen());
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
    EXPECT_EQ(Form->Control[0].State & (CST_Pressed | CST_Checked), 0u);
}

TEST_F(MenusTest, ASubMenuOpensWhereItFitsWithoutCoveringItsParent) {
    struct TCase {
        const char* Name;
        TA2i At;        // where the menu pops up
        bool Left, Up;  // the sub-menu goes left of the menu / ends at the entry's bottom
    } Cases[] = {
        {"room on the right and below", {50, 50}, false, false},
        {"at the right edge", {800 - 130, 50}, true, false},
        {"at the bottom", {50, 50}, false, true},
    };
    for (const TCase& K : Cases) {
        TGUIMenu* M = BuildMenu();
        M->CalcSizes();
        M->PopUp(K.At[0], K.At[1], K.At[0], K.At[1]);
        if (K.Up) M->Py = 600 - 16 * GUIMetrics().GUIUnit;   // its second entry just above the bottom
        GUICursor.SetCapture(M);
        MoveTo(OnEntry(M, 1));
        TGUIMenu* Sub = M->ChildMenu;
        ASSERT_NE(Sub, nullptr) << K.Name;
        if (K.Left)
            EXPECT_LE(Sub->Px + Sub->Wdt, M->Px + M->Border) << K.Name;
        else
            EXPECT_EQ(Sub->Px, M->Px + M->Wdt - GUIMetrics().GUIUnit) << K.Name;
        if (K.Up)
            EXPECT_EQ(Sub->Py + Sub->Hgt, M->Py + M->Border + 6 * GUIMetrics().GUIUnit * 2 + 2 * GUIMetrics().GUIUnit) << K.Name;
        else
            EXPECT_EQ(Sub->Py, M->Py + M->Border + M->EntryHeight(0) - 1) << K.Name;
        EXPECT_LE(Sub->Px + Sub->Wdt, 800) << K.Name;
        EXPECT_LE(Sub->Py + Sub->Hgt, 600) << K.Name;
        M->Close(nullptr);
        EXPECT_FALSE(Sub->Visiblen()) << K.Name;
        EXPECT_EQ(GUICursor.CaptureObj, nullptr) << K.Name;
    }
}

TEST_F(MenusTest, ClosingTheFormThatOpenedAPopUpClosesThePopUp) {
    ListStrings = {"One", "Two"};
    for (TControlEventProc Open : {OpenMenu, OpenList}) {
        LastMenu = nullptr;
        LastList = nullptr;
        TGUITask* T = NewTask();
        auto* F = new TGUIForm(T);
        F->Px = 420;
        F->Py = 300;
        F->Wdt = 300;
        F->Hgt = 150;
        TGUIControl B = Button(9, 10, Open);
        F->AssignControls(&B, 0, false);
        F->Open();
        Click(Client(F, F->Control[0].px + 20, F->Control[0].py + 10));
        TGUIForm* Pop = LastMenu ? static_cast<TGUIForm*>(LastMenu) : LastList;
        ASSERT_NE(Pop, nullptr);
        ASSERT_TRUE(Pop->Visiblen());
        T->Close(nullptr);   // the task and its form go; the pop-up must not outlive the button
        EXPECT_FALSE(Pop->Visiblen());
        EXPECT_EQ(GUICursor.CaptureObj, nullptr);
        EXPECT_EQ(GUICursor.ExclusiveHitObj, nullptr);
        FreeClosedForms();
        Pressed = 0;
        Click(OnButton(3));
        EXPECT_EQ(Pressed, 1);
    }
}

TEST_F(MenusTest, ShortcutTextsAndSizes) {
    EXPECT_EQ(ShortcutText({0x80, uint8_t(VK_F4)}), "Alt+F4");
    EXPECT_EQ(ShortcutText({0x60, 'S'}), "Shift+Ctrl+S");
    auto* M = new TGUIMenu(GUIState().GUIRootTask);
    M->AddItem(Entry("Exit", Act));
    M->AddItem(Entry("", nullptr, MI_Separator));
    M->CalcSizes();
    EXPECT_EQ(M->Hgt, 2 * GUIMetrics().GUIUnit + 6 * GUIMetrics().GUIUnit + 3 * GUIMetrics().GUIUnit);
    const int32_t Narrow = M->Wdt;
    M->Item(0).ShortCut = {0x80, uint8_t(VK_F4)};
    M->CalcSizes();
    EXPECT_EQ(M->Wdt, Narrow + int32_t(std::string("Alt+F4").size() + 5) * GUIMetrics().NormalFont->Kerning);
    M->SelItem = 1;
    M->DrawClient();
}

// -- Drop-down lists ----------------------------------------------------------------------------------------

TEST_F(MenusTest, AListOfTwentyScrollsByItsBarWithoutClosingAndAReleaseOverARowChooses) {
    for (int32_t I = 0; I < 20; ++I) ListStrings.push_back("Item " + std::to_string(I + 1));
    Click(OnButton(1));
    TDropDownList* L = LastList;
    ASSERT_NE(L, nullptr);
    EXPECT_TRUE(L->Visiblen());
    EXPECT_EQ(GUICursor.ExclusiveHitObj, L);
    EXPECT_EQ(L->ItemIdx, 1) << "hovered at its first entry";
    EXPECT_EQ(L->Hgt, 2 * L->Border + 16 * L->RowHeight());
    ASSERT_NE(L->FormStyle & FF_VScroll, 0u);
    EXPECT_FLOAT_EQ(L->VS_Stp, 0.25f);

    MoveTo(OnRow(L, 2));
    EXPECT_EQ(L->ItemIdx, 3) << "hovering highlights";

    // Drag the thumb to the bottom of its track.
    TRecti Up, Down;
    L->GetInternalRect(HC_VScrollUp, Up);
    L->GetInternalRect(HC_VScrollDown, Down);
    const int32_t BarX = L->Px + (Up.l + Up.r) / 2;
    MoveTo({BarX, L->Py + L->VS_TPos + L->VS_TLen / 2});
    Press();
    EXPECT_EQ(GUICursor.CaptureObj, L);
    MoveTo({BarX, L->Py + Down.t - 2});
    MoveTo({BarX, L->Py + Down.b + 40});
    Release();
    EXPECT_FLOAT_EQ(L->VS_Pos, 1.0f);
    EXPECT_TRUE(L->Visiblen());
    EXPECT_TRUE(Chosen.empty());
    // One press on the up arrow moves one row back.
    Click({BarX, L->Py + (Up.t + Up.b) / 2});
    EXPECT_FLOAT_EQ(L->VS_Pos, 0.75f);
    EXPECT_TRUE(L->Visiblen());
    EXPECT_EQ(GUICursor.ExclusiveHitObj, L);

    // Three rows are scrolled away: the second visible row is entry 5.
    MoveTo(OnRow(L, 1));
    EXPECT_EQ(L->ItemIdx, 5);
    Press();
    EXPECT_TRUE(Chosen.empty()) << "the press only holds the row";
    MoveTo(OnRow(L, 6));   // a held row ignores moves
    Release();
    EXPECT_EQ(Chosen, (std::vector<int32_t>{5}));
    EXPECT_FALSE(L->Visiblen());
    EXPECT_EQ(L->Item, nullptr) << "the list let its own strings go";
    EXPECT_EQ(GUICursor.ExclusiveHitObj, nullptr);
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
    Click(OnButton(3));
    EXPECT_EQ(Pressed, 1);
}

TEST_F(MenusTest, AClickOutsideAListClosesItWithoutChoosing) {
    ListStrings = {"One", "Two", "Three"};
    Click(OnButton(1));
    TDropDownList* L = LastList;
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->Hgt, 2 * L->Border + 3 * L->RowHeight());
    EXPECT_EQ(L->FormStyle & FF_VScroll, 0u);
    MoveTo(OnRow(L, 1));
    EXPECT_EQ(L->ItemIdx, 2);
    Click(OnButton(3));
    EXPECT_FALSE(L->Visiblen());
    EXPECT_TRUE(Chosen.empty());
    EXPECT_EQ(Pressed, 0) << "the press only closed the list";
    EXPECT_EQ(Form->Control[1].State & (CST_Pressed | CST_Checked), 0u);
}

TEST_F(MenusTest, AListThatOpensUnderTheRestingPointerTakesItsPress) {
    ListStrings = {"One", "Two", "Three"};
    const TGUIControl& C = Form->Control[3];
    MoveTo(Client(Form, C.px + 20, C.py + C.hgt + 10));   // where the list's first row will be
    LastList = new TDropDownList(GUIState().GUIRootTask);
    LastList->SetOwnedItems(ListStrings);
    LastList->OnSelectItem = [](int32_t I) { Chosen.push_back(I); };
    PopUpListAt(LastList, &Form->Control[3]);
    Press();
    Release();
    EXPECT_EQ(Chosen, (std::vector<int32_t>{1}));
}

TEST_F(MenusTest, ASecondButtonCancelsAHeldRowWithoutChoosing) {
    ListStrings = {"One", "Two", "Three"};
    Click(OnButton(1));
    TDropDownList* L = LastList;
    ASSERT_NE(L, nullptr);
    MoveTo(OnRow(L, 2));
    Press();
    Post(WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON);
    Post(WM_RBUTTONUP, MK_LBUTTON);
    Release();
    EXPECT_TRUE(Chosen.empty());
    EXPECT_TRUE(L->Visiblen());
    Frame();
    Press();
    Release();
    EXPECT_EQ(Chosen, (std::vector<int32_t>{3}));
}

}   // namespace
