// Application tasks with fake interfaces: the current interface follows the activated task, the
// most recent entry is last, closing the active task leaves no current interface, the root task
// changes nothing, and the task menus become a row of control records.
#include "support/LM_GUIFixture.h"
#include "gui/LM_GUI_Taskbar.h"

#include <memory>

namespace {

class FakeInterface : public TTaskInterface {
public:
    explicit FakeInterface(int32_t* Alive) : Alive(Alive) { ++*Alive; }
    ~FakeInterface() override { --*Alive; }
    int32_t* Alive;
};

class TaskbarTest : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        InitialiseAppTasks();
    }
    void TearDown() override {
        FinaliseAppTasks();
        TGUITest::TearDown();
        EXPECT_EQ(Alive, 0);   // the tasks freed their interfaces
    }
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
    ASSERT_EQ(AppTasks.size(), 2u);
    EXPECT_EQ(ActiveTaskIntrfc, I2);
    EXPECT_EQ(I1->Task, T1);
    T1->Activate(-1);
    EXPECT_EQ(ActiveTaskIntrfc, I1);
    EXPECT_EQ(ActiveAppTask, T1);
    EXPECT_EQ(ActiveTaskMainForm, T1->TaskMainForm);
    EXPECT_NE(ActiveTaskMainForm, nullptr);
    EXPECT_EQ(AppTasks.back().Task, T1);
    EXPECT_EQ(AppTasks.front().Task, T2);
    // The root task changes nothing.
    GUIRootTask->Activate(-1);
    EXPECT_EQ(ActiveTaskIntrfc, I1);
    EXPECT_EQ(ActiveAppTask, T1);
}

TEST_F(TaskbarTest, ClosingTheActiveTaskLeavesNoCurrentInterfaceAndOthersChangeNothing) {
    TTaskInterface *I1, *I2, *I3;
    TGUITask* T1 = Make(&I1);
    Make(&I2);
    TGUITask* T3 = Make(&I3);
    T1->Close(nullptr);   // not the active one
    EXPECT_EQ(AppTasks.size(), 2u);
    EXPECT_EQ(ActiveTaskIntrfc, I3);
    EXPECT_EQ(ActiveAppTask, T3);
    T3->Close(nullptr);   // the active one: the task activated in its place becomes current
    EXPECT_EQ(AppTasks.size(), 1u);
    EXPECT_EQ(ActiveTaskIntrfc, I2);
    AppTasks.front().Task->Close(nullptr);   // the last one: only the root task remains
    EXPECT_TRUE(AppTasks.empty());
    EXPECT_EQ(ActiveTaskIntrfc, nullptr);
    EXPECT_EQ(ActiveAppTask, GUIRootTask);
    EXPECT_EQ(ActiveTaskMainForm, nullptr);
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

}   // namespace
