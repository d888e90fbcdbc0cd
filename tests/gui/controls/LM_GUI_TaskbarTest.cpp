// Application tasks with fake interfaces: the current interface follows the activated task, the
// most recent entry is last, closing the active task leaves no current interface, the root task
// changes nothing, and the task menus become a row of control records. The desktop task bar's
// main menu and task list are driven through the cursor with clicks from the platform's queue.
#include "gui/support/LM_GUIPointerTest.h"
#include "gui/controls/LM_GUI_Taskbar.h"

#include <memory>

namespace {

std::vector<TGUIForm*> Chosen;
void Choose(TGUIForm* Sender) { Chosen.push_back(Sender); }
TMenuItem Entry(const char* Caption) {
    TMenuItem M;
    M.Caption = Caption;
    M.Action = Choose;
    return M;
}

class FakeInterface : public TTaskInterface {
public:
    explicit FakeInterface(int32_t* Alive) : Alive(Alive) { ++*Alive; }
    ~FakeInterface() override { --*Alive; }
    void ReviewMainMenu(TGUIMenu* Menu) override {
        if (AddsEntry) Menu->AddItem(Entry("Viewport"));
    }
    int32_t* Alive;
    bool AddsEntry = false;
};

class TaskbarTest : public TGUIPointerTest {
protected:
    void SetUp() override {
        TGUIPointerTest::SetUp();
        InitialiseAppTasks();
        Chosen.clear();
    }
    void TearDown() override {
        FinaliseAppTasks();
        TGUIPointerTest::TearDown();
        EXPECT_EQ(Alive, 0);   // the tasks freed their interfaces
    }
    // A task with its caption and an open main form clear of the task bar.
    TGUITask* MakeShown(TTaskInterface** Out, const char* Caption) {
        TGUITask* T = Make(Out);
        T->Caption = Caption;
        TGUIForm* F = T->TaskMainForm;
        F->Px = 100;
        F->Py = 100;
        F->Wdt = 200;
        F->Hgt = 150;
        F->Open();
        return T;
    }
    // The task bar: the main-menu button and the task-list button along the bottom.
    void OpenBar() {
        TGUIControl C[2];
        for (int32_t I = 0; I < 2; ++I) {
            C[I].CntrlClass = CC_PushButton;
            C[I].px = int16_t(4 + 120 * I);
            C[I].py = 2;
            C[I].wdt = 110;
            C[I].hgt = 24;
            C[I].GroupID = uint8_t(I + 1);
        }
        C[0].OnChange = ShowMainMenu;
        C[1].OnChange = ShowTaskList;
        Bar = new TGUIForm(GUIState().GUIRootTask);
        Bar->FormStyle = FF_Panel | FF_OnTop;   // no caption: a strip of buttons
        Bar->MinHgt = 30;
        Bar->Px = 0;
        Bar->Py = 560;
        Bar->Wdt = 800;
        Bar->Hgt = 32;
        Bar->AssignControls(C, 1, false);
        Bar->Open();
    }
    TA2i OnButton(int32_t I) const { return Client(Bar, Bar->Control[I].px + 20, Bar->Control[I].py + 12); }
    TGUIMenu* OpenMainMenu() {
        Click(OnButton(0));
        return dynamic_cast<TGUIMenu*>(GUICursor.CaptureObj);
    }
    static std::vector<std::string> Captions(TGUIMenu* M) {
        std::vector<std::string> Out;
        for (int32_t I = 0; M && I <= M->Items(); ++I) Out.push_back(M->Item(I).Caption);
        return Out;
    }
    static TA2i OnEntry(TGUIMenu* M, int32_t I) {
        int32_t Top = GUIMetrics().GUIUnit - 1;
        for (int32_t K = 0; K < I; ++K) Top += M->EntryHeight(K);
        return {M->Px + M->Wdt / 2, M->Py + Top + M->EntryHeight(I) / 2};
    }
    TGUIForm* Bar = nullptr;
    TGUITask* Make(TTaskInterface** Out) {
        auto I = std::make_unique<FakeInterface>(&Alive);
        *Out = I.get();
        TGUITask* T = CreateAppTask(std::move(I));
        new TGUIForm(nullptr);   // the first form of the active task: its main form
        return T;
    }
    int32_t Alive = 0;
};

TEST_F(TaskbarTest, ActivatingATaskMakesItsInterfaceCurrentAndItsEntryLast) {
    TTaskInterface *I1, *I2;
    TGUITask* T1 = Make(&I1);
    TGUITask* T2 = Make(&I2);
    ASSERT_EQ(TaskbarState().AppTasks.size(), 2u);
    EXPECT_EQ(TaskbarState().ActiveTaskIntrfc, I2);
    EXPECT_EQ(I1->Task, T1);
    T1->Activate(-1);
    EXPECT_EQ(TaskbarState().ActiveTaskIntrfc, I1);
    EXPECT_EQ(TaskbarState().ActiveAppTask, T1);
    EXPECT_EQ(TaskbarState().ActiveTaskMainForm, T1->TaskMainForm);
    EXPECT_NE(TaskbarState().ActiveTaskMainForm, nullptr);
    EXPECT_EQ(TaskbarState().AppTasks.back().Task, T1);
    EXPECT_EQ(TaskbarState().AppTasks.front().Task, T2);
    // The root task changes nothing.
    GUIState().GUIRootTask->Activate(-1);
    EXPECT_EQ(TaskbarState().ActiveTaskIntrfc, I1);
    EXPECT_EQ(TaskbarState().ActiveAppTask, T1);
}

TEST_F(TaskbarTest, ClosingTheActiveTaskLeavesNoCurrentInterfaceAndOthersChangeNothing) {
    TTaskInterface *I1, *I2, *I3;
    TGUITask* T1 = Make(&I1);
    Make(&I2);
    TGUITask* T3 = Make(&I3);
    T1->Close(nullptr);   // not the active one
    EXPECT_EQ(TaskbarState().AppTasks.size(), 2u);
    EXPECT_EQ(TaskbarState().ActiveTaskIntrfc, I3);
    EXPECT_EQ(TaskbarState().ActiveAppTask, T3);
    T3->Close(nullptr);   // the active one: the task activated in its place becomes current
    EXPECT_EQ(TaskbarState().AppTasks.size(), 1u);
    EXPECT_EQ(TaskbarState().ActiveTaskIntrfc, I2);
    TaskbarState().AppTasks.front().Task->Close(nullptr);   // the last one: only the root task remains
    EXPECT_TRUE(TaskbarState().AppTasks.empty());
    EXPECT_EQ(TaskbarState().ActiveTaskIntrfc, nullptr);
    EXPECT_EQ(TaskbarState().ActiveAppTask, GUIState().GUIRootTask);
    EXPECT_EQ(TaskbarState().ActiveTaskMainForm, nullptr);
    FreeClosedForms();
    EXPECT_EQ(Alive, 0);   // each closed task freed its interface
}

TEST_F(TaskbarTest, TaskMenusBecomeARowOfControlRecords) {
    FakeInterface I(&Alive);
    I.Menu = {{"File", nullptr}, {"View", nullptr}};
    std::vector<TGUIControl> Row;
    EXPECT_EQ(I.ConfigureTaskUI(Row), 1);
    ASSERT_EQ(Row.size(), 2u);
    EXPECT_EQ(Row[0].px, 0);
    EXPECT_EQ(Row[1].px, -32759);
    EXPECT_EQ(Row[1].FCaption, "View");
    EXPECT_EQ(Row[0].GroupID, 2);
    I.ConfigureTaskUI(Row);
    EXPECT_EQ(Row[2].px, -32759);   // after existing records the first is placed too
}

// -- The desktop task bar -------------------------------------------------------------------------------

TEST_F(TaskbarTest, TheTaskListShowsTheTasksAndTheOneChosenIsShownAndActivated) {
    TTaskInterface *I1, *I2, *I3;
    TGUITask* T1 = MakeShown(&I1, "Forest");
    TGUITask* T2 = MakeShown(&I2, "Keep");
    TGUITask* T3 = MakeShown(&I3, "Crypt");
    OpenBar();
    T1->TaskMainForm->SetVisiblen(false);
    ASSERT_EQ(TaskbarState().ActiveAppTask, T3);

    Click(OnButton(1));
    auto* L = dynamic_cast<TDropDownList*>(GUICursor.ExclusiveHitObj);
    ASSERT_NE(L, nullptr);
    ASSERT_NE(L->Item, nullptr);
    EXPECT_EQ(*L->Item, (std::vector<std::string>{"Forest", "Keep", "Crypt"}));
    EXPECT_EQ(L->Wdt, Bar->Control[1].wdt);
    EXPECT_EQ(L->Py + L->Hgt, Client(Bar, 0, Bar->Control[1].py + 1)[1]) << "above the button: it does not fit below";
    EXPECT_EQ(Bar->Control[1].State & (CST_Pressed | CST_Checked), 0u);

    const TA2i Forest = {L->Px + 20, L->Py + L->ClientTop + L->RowHeight() / 2};
    MoveTo(Forest);
    EXPECT_EQ(L->ItemIdx, 1);
    Press();
    Release();
    EXPECT_FALSE(L->Visiblen());
    EXPECT_TRUE(T1->TaskMainForm->Visiblen());
    EXPECT_EQ(GUIState().ActiveTask, T1);
    EXPECT_EQ(TaskbarState().ActiveTaskIntrfc, I1);
    EXPECT_EQ(TaskbarState().AppTasks.back().Task, T1);

    // Closing the chosen task: the one activated in its place becomes current.
    T1->Close(nullptr);
    ASSERT_EQ(TaskbarState().AppTasks.size(), 2u);
    EXPECT_NE(TaskbarState().ActiveTaskIntrfc, I1);
    EXPECT_NE(TaskbarState().ActiveTaskIntrfc, nullptr);

    // A click outside the list closes it and changes nothing.
    Click(OnButton(1));
    L = dynamic_cast<TDropDownList*>(GUICursor.ExclusiveHitObj);
    ASSERT_NE(L, nullptr);
    TTaskInterface* Current = TaskbarState().ActiveTaskIntrfc;
    Click({700, 300});
    EXPECT_FALSE(L->Visiblen());
    EXPECT_EQ(TaskbarState().ActiveTaskIntrfc, Current);

    // With one task left the button shows its hidden main form.
    T2->Close(nullptr);
    ASSERT_EQ(TaskbarState().AppTasks.size(), 1u);
    T3->TaskMainForm->SetVisiblen(false);
    Click(OnButton(1));
    EXPECT_EQ(GUICursor.ExclusiveHitObj, nullptr);
    EXPECT_TRUE(T3->TaskMainForm->Visiblen());
    EXPECT_EQ(Bar->Control[1].State & (CST_Pressed | CST_Checked), 0u);
    FreeClosedForms();
}

TEST_F(TaskbarTest, TheMainMenuListsItsEntriesAndItsProgramsAndExitClosesTheWindow) {
    OpenBar();
    TGUIMenu* M = OpenMainMenu();
    ASSERT_NE(M, nullptr);
    EXPECT_EQ(Captions(M), (std::vector<std::string>{"Full Screen", "Exit"})) << "no separator with nothing before";
    EXPECT_EQ(M->Item(0).ShortCut, (TA2b{0x80, uint8_t(VK_RETURN)}));
    EXPECT_EQ(M->Item(1).ShortCut, (TA2b{0x80, uint8_t(VK_F4)}));
    Click({700, 300});   // outside: closes
    EXPECT_FALSE(M->Visiblen());
    EXPECT_EQ(Bar->Control[0].State & (CST_Pressed | CST_Checked), 0u);

    TaskbarState().MainMenuEntries = {Entry("Save")};
    TaskbarState().ProgramEntries = {Entry("Editor")};
    TTaskInterface* I;
    MakeShown(&I, "Forest");
    static_cast<FakeInterface*>(I)->AddsEntry = true;
    M = OpenMainMenu();
    ASSERT_NE(M, nullptr);
    EXPECT_EQ(Captions(M), (std::vector<std::string>{"Save", "Programs", "Full Screen", "", "Exit", "Viewport"}));
    EXPECT_NE(M->Item(3).flags & MI_Separator, 0u);
    // Programs opens its sub-menu on hover; its entry is chosen there.
    MoveTo(OnEntry(M, 1));
    TGUIMenu* Programs = M->ChildMenu;
    ASSERT_NE(Programs, nullptr);
    EXPECT_EQ(Captions(Programs), (std::vector<std::string>{"Editor"}));
    MoveTo({Programs->Px + Programs->Wdt - 6, OnEntry(Programs, 0)[1]});
    Frame();
    Press();
    Release();
    EXPECT_EQ(Chosen, (std::vector<TGUIForm*>{Bar}));
    EXPECT_FALSE(M->Visiblen());

    // "Exit" closes the window the way Alt+F4 does: a close message in the queue.
    M = OpenMainMenu();
    ASSERT_NE(M, nullptr);
    MoveTo(OnEntry(M, 4));
    PlatPostMessage(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(Desk.Pointer[0], Desk.Pointer[1]));
    TPlatMsg Msg;
    ASSERT_TRUE(PlatPeekMessage(Msg));
    DispatchPlatMessage(Msg);
    EXPECT_FALSE(M->Visiblen());
    ASSERT_TRUE(PlatPeekMessage(Msg));
    EXPECT_EQ(Msg.Msg, uint32_t(WM_CLOSE));
    EXPECT_FALSE(PlatPeekMessage(Msg));
    // The shortcut the entry shows does the same from the keyboard.
    PlatPostMessage(WM_SYSKEYDOWN, VK_F4, KF_ALTDOWN);
    ASSERT_TRUE(PlatPeekMessage(Msg));
    DispatchPlatMessage(Msg);
    ASSERT_TRUE(PlatPeekMessage(Msg));
    EXPECT_EQ(Msg.Msg, uint32_t(WM_CLOSE));
    PlatClearMessages();
}

}   // namespace
