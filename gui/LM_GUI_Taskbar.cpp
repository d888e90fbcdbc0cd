// Application tasks.
#include "gui/LM_GUI_Taskbar.h"

#include <algorithm>

// Keeps the list of application tasks, the most recently selected one last, and the globals naming
// the active task, its interface and its main form. CreateAppTask enters the interface before the
// task exists, and SelectAppTask, which InitialiseAppTasks installs as the activation hook, moves
// the chosen entry to the back. When the active task closes or its interface is destroyed, the
// globals fall back to the root task.
std::vector<TApplicationTask> AppTasks;
TGUITask* ActiveAppTask = nullptr;
TTaskInterface* ActiveTaskIntrfc = nullptr;
TGUIForm* ActiveTaskMainForm = nullptr;

namespace {

void ForgetActive() {
    ActiveTaskIntrfc = nullptr;
    ActiveAppTask = GUIRootTask;
    ActiveTaskMainForm = nullptr;
}

}   // namespace

TTaskInterface::~TTaskInterface() {
    // Matches by interface, so it also finds an entry whose task is not filled in yet.
    std::erase_if(AppTasks, [this](const TApplicationTask& A) { return A.Intrfc == this; });
    if (ActiveTaskIntrfc == this) ForgetActive();
}

int32_t TTaskInterface::ConfigureTaskUI(std::vector<TGUIControl>& Controls) {
    const bool WasEmpty = Controls.empty();
    for (size_t I = 0; I < Menu.size(); ++I) {
        TGUIControl C;
        C.CntrlClass = 43778;
        C.px = (WasEmpty && I == 0) ? 0 : -32759;   // 4 pixels right of the one before
        C.py = 2;
        C.GroupID = 2;
        C.FCaption = Menu[I].Caption;
        C.OnChange = Menu[I].MenuProc;
        Controls.push_back(C);
    }
    return 1;
}

TGUITask* CreateAppTask(std::unique_ptr<TTaskInterface> Interface) {
    if (!Interface) return nullptr;
    // The plain pointer stays valid after the move below, which passes ownership to the task
    // without moving the object.
    TTaskInterface* I = Interface.get();
    AppTasks.push_back({nullptr, I});
    TGUITask* T = NewTask();
    // NewTask activated the task before its entry knew it: find the entry by its interface.
    for (TApplicationTask& A : AppTasks)
        if (A.Intrfc == I) A.Task = T;
    I->Task = T;
    T->OnClose = AppTaskClosed;
    T->Intrfc = std::move(Interface);
    SelectAppTask(T);
    return T;
}

void SelectAppTask(TGUITask* Task) {
    // Activating the root task leaves the last application task selected.
    if (!Task || Task == GUIRootTask) return;
    auto It = std::find_if(AppTasks.begin(), AppTasks.end(), [Task](const TApplicationTask& A) { return A.Task == Task; });
    if (It == AppTasks.end()) {
        ActiveTaskIntrfc = nullptr;
        ActiveAppTask = nullptr;
    } else {
        // Copied out because erase invalidates the iterator.
        const TApplicationTask Entry = *It;
        AppTasks.erase(It);
        AppTasks.push_back(Entry);
        ActiveTaskIntrfc = Entry.Intrfc;
        ActiveAppTask = Entry.Task;
    }
    ActiveTaskMainForm = Task->TaskMainForm;
}

void SelectActiveAppTask() { SelectAppTask(ActiveTask); }

void AppTaskClosed(TGUIForm* Task) {
    std::erase_if(AppTasks, [Task](const TApplicationTask& A) { return A.Task == Task; });
    if (Task && Task == ActiveAppTask) ForgetActive();
}

void InitialiseAppTasks() { TaskActivatedHook = SelectAppTask; }

void FinaliseAppTasks() {
    // A hook that someone else has installed since is left in place.
    if (TaskActivatedHook == SelectAppTask) TaskActivatedHook = nullptr;
    AppTasks.clear();
    ActiveAppTask = nullptr;
    ActiveTaskIntrfc = nullptr;
    ActiveTaskMainForm = nullptr;
}
