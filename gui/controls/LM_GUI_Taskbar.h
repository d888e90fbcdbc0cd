// Application tasks: the GUI tasks tied to the application objects behind them (a 3D viewport's
// scene, for one). An application object derives from TTaskInterface; creating its task registers
// the pair, and whenever a task becomes active its interface, the task and its main form become
// the current ones, which the rest of the program reads. Closing the task removes the pair. Main
// thread only.
//
// Also the pieces of a desktop task bar that a form may place: the main menu and the task list,
// shown by the OnChange of a button each.
#pragma once

#include "gui/forms/LM_GUI_Controls.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "gui/forms/LM_GUI_Main.h"

#include <memory>
#include <string>
#include <vector>

struct TTaskMenu {
    std::string Caption;
    TControlEventProc MenuProc = nullptr;
};

class TTaskInterface : public TTaskInterfaceBase {
public:
    // An interface that goes takes its entry with it.
    ~TTaskInterface() override;
    virtual int32_t SetTaskCaption() { return 0; }
    // Appends one control record per task menu, placed in a row; answers 1.
    virtual int32_t ConfigureTaskUI(std::vector<TGUIControl>& Controls);
    virtual void ReviewMainMenu(class TGUIMenu* Menu) {}

    TGUITask* Task = nullptr;   // borrowed: the task owns its interface
    std::vector<TTaskMenu> Menu;
};

struct TApplicationTask {
    TGUITask* Task = nullptr;         // borrowed
    TTaskInterface* Intrfc = nullptr; // borrowed (owned by the task)
};

// The application tasks and the task bar's menu entries, in one record: tests reset it with
// ResetTaskbarState(). Main thread.
struct TTaskbarState {
    std::vector<TApplicationTask> AppTasks;   // most recently selected last
    TGUITask* ActiveAppTask = nullptr;         // nullptr or the root task when none
    TTaskInterface* ActiveTaskIntrfc = nullptr;
    TGUIForm* ActiveTaskMainForm = nullptr;
    // The application's entries of the main menu and of its "Programs" sub-menu; both start empty.
    std::vector<TMenuItem> MainMenuEntries, ProgramEntries;
};
TTaskbarState& TaskbarState();
void ResetTaskbarState();   // the start-up values (tests)

// Creates a new GUI task for the interface (activated), which takes the interface over; the pair
// joins AppTasks and leaves it when the task closes.
TGUITask* CreateAppTask(std::unique_ptr<TTaskInterface> Interface);
void SelectAppTask(TGUITask* Task);
void SelectActiveAppTask();
// The close handler of application tasks.
void AppTaskClosed(TGUIForm* Task);
// Follow the active task (installs the GUI's task-activation hook) / stop and forget every entry.
void InitialiseAppTasks();
void FinaliseAppTasks();

// -- Desktop task bar --------------------------------------------------------------------------------
// Pops the main menu up at the control: the application's entries, "Programs" when there are
// program entries, "Full Screen" (Alt+Enter), a separator when entries come before it, "Exit"
// (Alt+F4); the active task interface may review it first.
void ShowMainMenu(PGUIControl Sender);
// With two or more application tasks, a list of their captions pops up at the control and the
// task chosen is shown and activated; with one, its main form is shown if hidden.
void ShowTaskList(PGUIControl Sender);
