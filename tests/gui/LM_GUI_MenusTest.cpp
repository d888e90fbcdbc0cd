// Pop-up menus without GL, driven as the cursor drives them (moves, presses and the loss of the
// capture): sub-menus opened by hovering and kept while the pointer is over them, actions that
// close the whole cascade, entries that do nothing, radio groups, shortcut texts and sizes.
#include "support/LM_GUIFixture.h"
#include "gui/LM_GUI_Controls_Ex.h"
#include "platform/LP_Window.h"

#include <string>
#include <vector>

namespace {

class MenusTest : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        Actions.clear();
        Captures.clear();
        MenuCaptureHook = [](TGUIForm* F) { Captures.push_back(F); };
    }
    void TearDown() override {
        MenuCaptureHook = nullptr;
        TGUITest::TearDown();
    }
    static TMenuItem Entry(const char* Caption, TMenuAction Action = Act, uint32_t Flags = 0) {
        TMenuItem M;
        M.Caption = Caption;
        M.Action = Action;
        M.flags = Flags;
        return M;
    }
    static void Act(TGUIForm* Sender) { Actions.push_back(Sender); }
    static TGUIMenu* BuildSub(TGUIMenu*) {
        auto* M = new TGUIMenu(GUIRootTask);
        M->AddItem(Entry("Deep one"));
        M->AddItem(Entry("Deep two"));
        return M;
    }
    // The middle of entry I (0-based) in the coordinates the menu's position is in.
    static std::pair<int32_t, int32_t> At(TGUIMenu* M, int32_t I) {
        int32_t Top = GUIUnit - 1;
        for (int32_t K = 0; K < I; ++K) Top += M->EntryHeight(K);
        return {M->Px + M->Wdt / 2, M->Py + Top + M->EntryHeight(I) / 2};
    }
    TGUIMenu* Menu() {
        auto* M = new TGUIMenu(GUIRootTask);
        M->AddItem(Entry("Open"));
        TMenuItem Sub = Entry("More", nullptr);
        Sub.SubMenu = BuildSub;
        M->AddItem(Sub);
        M->AddItem(Entry("", nullptr, MI_Separator));
        M->AddItem(Entry("Greyed", Act, MI_Disabled));
        M->AddItem(Entry("No action", nullptr));
        M->AddItem(Entry("Small", Act, MI_Radio | MI_Checked));
        M->AddItem(Entry("Large", Act, MI_Radio));
        M->CallerForm = ActiveTask;
        M->CalcSizes();
        M->PopUp(50, 50, 50, 60);
        return M;
    }
    static inline std::vector<TGUIForm*> Actions, Captures;
};

TEST_F(MenusTest, HoveringOpensASubMenuThatStaysWhileThePointerIsOverIt) {
    TGUIMenu* M = Menu();
    auto [X, Y] = At(M, 1);
    EXPECT_EQ(M->CursorMove(X, Y), GR_Redraw);
    ASSERT_NE(M->ChildMenu, nullptr);
    TGUIMenu* Sub = M->ChildMenu;
    EXPECT_TRUE(Sub->Visiblen());
    EXPECT_EQ(M->CursorMove(X, Y), 0);   // the same entry again
    // Onto the sub-menu: the capture goes to it and both stay open.
    const int32_t SY = At(Sub, 0).second, SX = Sub->Px + Sub->Wdt - 2;   // right of the parent
    ASSERT_GE(SX, M->Px + M->Wdt);
    M->CursorMove(SX, SY);
    ASSERT_FALSE(Captures.empty());
    EXPECT_EQ(Captures.back(), Sub);
    EXPECT_TRUE(Sub->Visiblen());
    EXPECT_EQ(M->ChildMenu, Sub);
    // Back to another entry of the parent: the sub-menu closes.
    auto [X0, Y0] = At(M, 0);
    M->CursorMove(X0, Y0);
    EXPECT_EQ(M->ChildMenu, nullptr);
    EXPECT_FALSE(Sub->Visiblen());
    EXPECT_TRUE(M->Visiblen());
}

TEST_F(MenusTest, ChoosingInASubMenuRunsTheActionOnceAndClosesTheCascade) {
    TGUIMenu* M = Menu();
    auto [X, Y] = At(M, 1);
    M->CursorMove(X, Y);
    TGUIMenu* Sub = M->ChildMenu;
    ASSERT_NE(Sub, nullptr);
    auto [SX, SY] = At(Sub, 1);
    Sub->CursorMove(SX, SY);
    EXPECT_EQ(Sub->SelItem, 2);
    EXPECT_EQ(Sub->CursorActivate(), GR_NotHandled);
    ASSERT_EQ(Actions.size(), 1u);
    EXPECT_EQ(Actions[0], ActiveTask);   // the caller's form
    EXPECT_FALSE(Sub->Visiblen());
    EXPECT_FALSE(M->Visiblen());
}

TEST_F(MenusTest, DisabledSeparatorAndActionlessEntriesLeaveTheMenuOpen) {
    TGUIMenu* M = Menu();
    for (int32_t I : {2, 3, 4}) {
        auto [X, Y] = At(M, I);
        M->CursorMove(X, Y);
        EXPECT_EQ(M->SelItem, I + 1);
        EXPECT_EQ(M->CursorActivate(), GR_NotHandled);
        EXPECT_TRUE(M->Visiblen()) << I;
    }
    EXPECT_TRUE(Actions.empty());
    // A press outside any entry closes without acting; so does losing the capture.
    M->CursorMove(M->Px - 20, M->Py - 20);
    EXPECT_EQ(M->SelItem, 0);
    M->CursorActivate();
    EXPECT_FALSE(M->Visiblen());
    EXPECT_TRUE(Actions.empty());
    TGUIMenu* N = Menu();
    EXPECT_EQ(N->CursorDeactivate(), GR_ReleaseCapture);
    EXPECT_FALSE(N->Visiblen());
}

TEST_F(MenusTest, ARadioEntryLeavesExactlyItselfChecked) {
    TGUIMenu* M = Menu();
    auto [X, Y] = At(M, 6);
    M->CursorMove(X, Y);
    M->CursorActivate();
    EXPECT_EQ(M->Item(5).flags & MI_Checked, 0u);
    EXPECT_NE(M->Item(6).flags & MI_Checked, 0u);
    EXPECT_EQ(Actions.size(), 1u);
}

TEST_F(MenusTest, ShortcutTextsAndSizes) {
    EXPECT_EQ(ShortcutText({0x80, uint8_t(VK_F4)}), "Alt+F4");
    EXPECT_EQ(ShortcutText({0x60, 'S'}), "Shift+Ctrl+S");
    auto* M = new TGUIMenu(GUIRootTask);
    M->AddItem(Entry("Exit"));
    M->AddItem(Entry("", nullptr, MI_Separator));
    M->CalcSizes();
    EXPECT_EQ(M->Hgt, 2 * GUIUnit + 6 * GUIUnit + 3 * GUIUnit);
    const int32_t Narrow = M->Wdt;
    M->Item(0).ShortCut = {0x80, uint8_t(VK_F4)};
    M->CalcSizes();
    EXPECT_EQ(M->Wdt, Narrow + int32_t(std::string("Alt+F4").size() + 5) * NormalFont->Kerning);
    M->SelItem = 1;
    M->DrawClient();
}

TEST_F(MenusTest, APopUpAtAControlTakesTheCaptureAndReleasesTheControlsLook) {
    TGUIForm* F = NewForm();
    F->Wdt = 300;
    F->Hgt = 200;
    TGUIControl B;
    B.CntrlClass = CC_PushButton;
    B.px = 10;
    B.py = 10;
    F->AssignControls(&B, 0, false);
    F->Open();
    PGUIControl C = &F->Control[0];
    C->State |= CST_Pressed | CST_Checked;
    auto* M = new TGUIMenu(GUIRootTask);
    M->AddItem(Entry("One"));
    PopUpMenuAt(M, C);
    EXPECT_TRUE(M->Visiblen());
    ASSERT_FALSE(Captures.empty());
    EXPECT_EQ(Captures.back(), M);
    EXPECT_EQ(M->CallerForm, F);
    M->Close(nullptr);
    EXPECT_EQ(C->State & (CST_Pressed | CST_Checked), 0u);
}

}   // namespace
