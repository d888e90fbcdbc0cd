// Menus and drop-down lists on the real window (under Xvfb): the pointer is moved on the X server,
// button messages are posted to the platform's queue, and the engine's own pump and frame step
// carry them to the cursor, which polls the real pointer each frame. A menu opened by a button,
// a sub-menu opened by hovering (and drawn), an entry chosen in it; a drop-down list scrolled by
// dragging its bar and an entry chosen by a release. Without a display the tests skip.
#include "gui/support/LM_GUIRealTest.h"
#include "support/LM_PrivateDisplay.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Main.h"
#include "core/gl/LM_FrameBuffer.h"
#include "platform/LP_Messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int32_t ScreenW = 640, ScreenH = 480;

std::vector<TGUIForm*> Actions;
std::vector<int32_t> Chosen;
TGUIMenu* LastMenu = nullptr;
TDropDownList* LastList = nullptr;

void Act(TGUIForm* Sender) { Actions.push_back(Sender); }
TMenuItem Entry(const char* Caption, TMenuAction Action) {
    TMenuItem M;
    M.Caption = Caption;
    M.Action = Action;
    return M;
}
TGUIMenu* BuildSub(TGUIMenu*) {
    auto* M = new TGUIMenu(GUIState().GUIRootTask);
    M->AddItem(Entry("Deep one", Act));
    M->AddItem(Entry("Deep two", Act));
    return M;
}
void OpenMenu(PGUIControl C) {
    LastMenu = new TGUIMenu(GUIState().GUIRootTask);
    LastMenu->AddItem(Entry("Open", Act));
    TMenuItem More = Entry("More", nullptr);
    More.SubMenu = BuildSub;
    LastMenu->AddItem(More);
    PopUpMenuAt(LastMenu, C);
}
void OpenList(PGUIControl C) {
    LastList = new TDropDownList(GUIState().GUIRootTask);
    LastList->Wdt = 160;
    std::vector<std::string> Strings;
    for (int32_t I = 1; I <= 20; ++I) Strings.push_back("Entry " + std::to_string(I));
    LastList->SetOwnedItems(std::move(Strings));
    LastList->OnSelectItem = [](int32_t I) { Chosen.push_back(I); };
    PopUpListAt(LastList, C);
}

class MenusRealTest : public TGUIRealTest {
protected:
    void SetUp() override {
        UsePrivateDisplay();   // the pointer moves: no other test's window may cover this one
        TGUIRealTest::SetUp();
    }
    void OpenWindow() {
        ASSERT_TRUE(CreateMainWindow(0, 0, ScreenW, ScreenH, 0x1 | CMW_Centre));
        ASSERT_TRUE(MainState().GLRunning);
        GameStart();
        ResizeScreen(ScreenW, ScreenH);
        // Frames draw but do not present: the tests read the back buffer.
        GUIHost.Present = false;
        PlatPostMessage(WM_SETFOCUS);
        Frames(3);
        Actions.clear();
        Chosen.clear();
        LastMenu = nullptr;
        LastList = nullptr;
        TGUIControl C[2];
        for (int32_t I = 0; I < 2; ++I) {
            C[I].CntrlClass = CC_PushButton;
            C[I].px = int16_t(170 - 150 * I);   // the menu's sub-menus open right of the window
            C[I].py = 20;
            C[I].wdt = 110;
            C[I].hgt = 26;
        }
        C[0].FCaption = "Menu";
        C[0].OnChange = OpenMenu;
        C[1].FCaption = "List";
        C[1].OnChange = OpenList;
        Form = new TGUIForm(GUIState().GUIRootTask);
        Form->Caption = "Kelmora";
        Form->Px = 40;
        Form->Py = 30;
        Form->Wdt = 300;
        Form->Hgt = 140;
        Form->AssignControls(C, 1, false);
        Form->Open();
        Frames(1);
    }
    // The pump's work: every queued message through the window procedure, then a frame. Focus
    // changes from other windows on the shared display are left out (see the cursor's real tests).
    static void Frames(int32_t N) {
        for (int32_t I = 0; I < N; ++I) {
            TPlatMsg M;
            while (PlatPeekMessage(M))
                if (M.Msg != WM_KILLFOCUS && M.Msg != WM_ACTIVATEAPP) DispatchPlatMessage(M);
            FrameStep();
        }
    }
    // Moves the X server's pointer and runs frames until the cursor has seen it there.
    void MoveTo(TA2i P) {
        At = P;
        SetCursorClientPos(P[0], P[1]);
        for (int32_t Tries = 0; Tries < 200; ++Tries) {
            Frames(1);
            if (GUICursor.X == P[0] && GUICursor.Y == P[1]) {
                Frames(1);   // a capture handed over hears of the pointer the frame after
                return;
            }
            PlatWaitMessage(5);
        }
        ADD_FAILURE() << "the pointer never reached " << P[0] << "," << P[1];
    }
    void Button(uint32_t Msg, uintptr_t Keys) {
        PlatPostMessage(Msg, Keys, MakeLParam(At[0], At[1]));
        Frames(1);
    }
    void Press() { Button(WM_LBUTTONDOWN, MK_LBUTTON); }
    void Release() { Button(WM_LBUTTONUP, 0); }
    void Click(TA2i P) {
        MoveTo(P);
        Press();
        Release();
    }
    TA2i OnButton(int32_t I) const {
        int32_t X = Form->Control[I].px + 30, Y = Form->Control[I].py + 12;
        Form->ClientToView(X, Y);
        return {X, Y};
    }
    static TA2i OnEntry(TGUIMenu* M, int32_t I, int32_t X) {
        int32_t Top = GUIMetrics().GUIUnit - 1;
        for (int32_t K = 0; K < I; ++K) Top += M->EntryHeight(K);
        return {X, M->Py + Top + M->EntryHeight(I) / 2};
    }
    // The colour sum of a pixel of the frame just drawn.
    static int32_t Drawn(int32_t X, int32_t Y) {
        RenderFrame();
        GL.Finish();
        uint8_t P[4] = {};
        GL.ReadPixels(X, ScreenH - 1 - Y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, P);
        return P[0] + P[1] + P[2];
    }
    void TearDown() override {
        TGUIRealTest::TearDown();
    }

    TGUIForm* Form = nullptr;
    TA2i At{};
};

TEST_F(MenusRealTest, AMenuEntryIsChosenInASubMenuOpenedByHovering) {
    OpenWindow();
    Click(OnButton(0));
    TGUIMenu* M = LastMenu;
    ASSERT_NE(M, nullptr);
    EXPECT_EQ(GUICursor.CaptureObj, M);
    MoveTo(OnEntry(M, 1, M->Px + M->Wdt / 2));
    TGUIMenu* Sub = M->ChildMenu;
    ASSERT_NE(Sub, nullptr);
    const TA2i Deep = OnEntry(Sub, 1, Sub->Px + Sub->Wdt - 8);
    // A point of the sub-menu clear of the window, drawn once the sub-menu has faded in.
    const TA2i Probe = {Sub->Px + Sub->Wdt - 6, Sub->Py + Sub->Hgt / 2};
    ASSERT_GT(Probe[0], Form->Px + Form->Wdt);
    for (int32_t Tries = 0; Tries < 100 && Sub->AniState != 0; ++Tries) {
        Frames(1);
        PlatWaitMessage(10);
    }
    EXPECT_GT(Drawn(Probe[0], Probe[1]), 0) << "the sub-menu is drawn";
    MoveTo(Deep);
    EXPECT_EQ(GUICursor.CaptureObj, Sub);
    EXPECT_EQ(Sub->SelItem, 2);
    Press();   // the menus close and are freed by the frames that follow
    Release();
    EXPECT_EQ(Actions, (std::vector<TGUIForm*>{Form}));
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
    EXPECT_EQ(Drawn(Probe[0], Probe[1]), 0) << "nothing left where the sub-menu was";
    // The GUI takes input again: the button opens a new menu.
    Click(OnButton(0));
    EXPECT_NE(GUICursor.CaptureObj, nullptr);
}

TEST_F(MenusRealTest, ADropDownListIsScrolledByDraggingItsBarAndChosenByARelease) {
    OpenWindow();
    Click(OnButton(1));
    TDropDownList* L = LastList;
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(GUICursor.ExclusiveHitObj, L);
    TRecti Up, Down;
    L->GetInternalRect(HC_VScrollUp, Up);
    L->GetInternalRect(HC_VScrollDown, Down);
    const int32_t BarX = L->Px + (Up.l + Up.r) / 2;
    MoveTo({BarX, L->Py + L->VS_TPos + L->VS_TLen / 2});
    Press();
    MoveTo({BarX, L->Py + Down.t - 2});
    MoveTo({BarX, L->Py + Down.b + 30});
    Release();
    EXPECT_FLOAT_EQ(L->VS_Pos, 1.0f);
    EXPECT_TRUE(L->Visiblen());
    // The last visible row is the last entry.
    MoveTo({L->Px + 30, L->Py + L->ClientTop + 15 * L->RowHeight() + L->RowHeight() / 2});
    EXPECT_EQ(L->ItemIdx, 20);
    Press();
    Release();   // the list closes and is freed by the frames that follow
    EXPECT_EQ(Chosen, (std::vector<int32_t>{20}));
    EXPECT_EQ(GUICursor.ExclusiveHitObj, nullptr);
    EXPECT_EQ(GUICursor.CaptureObj, nullptr);
}

}  // namespace
