// Application tasks.
#include "gui/controls/LM_GUI_Taskbar.h"

#include "core/window/LM_OS_Functions.h"
#include "platform/LP_Messages.h"
#include "platform/LP_Window.h"

#include <algorithm>

namespace {
constinit TTaskbarState TaskbarStateRec;
}
TTaskbarState& TaskbarState() { return TaskbarStateRec; }
void ResetTaskbarState() { TaskbarStateRec = TTaskbarState{}; }

namespace {

// Falls back to the root task, which counts as no application task; the destructor and
// AppTaskClosed share this.
void ForgetActive() {
    TaskbarState().ActiveTaskIntrfc = nullptr;
    TaskbarState().ActiveAppTask = GUIState().GUIRootTask;
    TaskbarState().ActiveTaskMainForm = nullptr;
}

// Compares addresses only, so it can be asked about a task that has already been freed.
bool IsAppTask(const TGUITask* Task) {
    return std::any_of(TaskbarState().AppTasks.begin(), TaskbarState().AppTasks.end(), [Task](const TApplicationTask& A) { return A.Task == Task; });
}

// The tasks the open task list shows, in its order: the choice comes back as an index.
std::vector<TGUITask*> ListedTasks;

void ShowTask(TGUITask* Task) {
    TGUIForm* F = Task->TaskMainForm;
    if (!F) return;
    F->Show();
    F->Activate(0);
}

void TaskChosen(int32_t Index) {
    // The list is taken over and emptied first, so no task pointers linger after a choice. Index
    // counts from 1: choice 3 of three is Listed[2], and 0 or 4 does nothing.
    const std::vector<TGUITask*> Listed = std::move(ListedTasks);
    ListedTasks.clear();
    if (Index < 1 || Index > int32_t(Listed.size())) return;
    TGUITask* T = Listed[size_t(Index - 1)];
    if (IsAppTask(T)) ShowTask(T);   // it may have closed while the list was open
}

void ToggleFullScreenEntry(TGUIForm*) { ToggleFullscreen(); }
// The way Alt+F4 closes the window.
void ExitEntry(TGUIForm*) { PlatPostMessage(WM_CLOSE); }

TGUIMenu* BuildProgramsMenu(TGUIMenu*) {
    auto* M = new TGUIMenu(GUIState().GUIRootTask);
    for (const TMenuItem& E : TaskbarState().ProgramEntries) M->AddItem(E);
    return M;
}

TMenuItem MenuEntry(const char* Caption, TMenuAction Action, uint8_t Modifiers, uint8_t Key) {
    TMenuItem M;
    M.Caption = Caption;
    M.Action = Action;
    M.ShortCut = {Modifiers, Key};
    return M;
}

}   // namespace

TTaskInterface::~TTaskInterface() {
    std::erase_if(TaskbarState().AppTasks, [this](const TApplicationTask& A) { return A.Intrfc == this; });
    if (TaskbarState().ActiveTaskIntrfc == this) ForgetActive();
}

int32_t TTaskInterface::ConfigureTaskUI(std::vector<TGUIControl>& Controls) {
    const bool WasEmpty = Controls.empty();
    for (size_t I = 0; I < Menu.size(); ++I) {
        TGUIControl C;
        C.CntrlClass = 43778;
        // If Controls already holds records, even the first menu is placed relative to the last of
        // them.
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
    TTaskInterface* I = Interface.get();
    // The entry joins with a null task because NewTask activates the task at once. That early
    // selection finds no matching entry and leaves no active interface, which the SelectAppTask
    // call at the end puts right.
    TaskbarState().AppTasks.push_back({nullptr, I});
    TGUITask* T = NewTask();
    // NewTask activated the task before its entry knew it: find the entry by its interface.
    for (TApplicationTask& A : TaskbarState().AppTasks)
        if (A.Intrfc == I) A.Task = T;
    I->Task = T;
    T->OnClose = AppTaskClosed;
    // Only the ownership moves, so the raw pointer stored in the entry stays valid.
    T->Intrfc = std::move(Interface);
    SelectAppTask(T);
    return T;
}

void SelectAppTask(TGUITask* Task) {
    // Activating the root task leaves the last application task current.
    if (!Task || Task == GUIState().GUIRootTask) return;
    auto It = std::find_if(TaskbarState().AppTasks.begin(), TaskbarState().AppTasks.end(), [Task](const TApplicationTask& A) { return A.Task == Task; });
    if (It == TaskbarState().AppTasks.end()) {
        // A task without an entry clears the interface and the application task, yet its main form
        // is still recorded below.
        TaskbarState().ActiveTaskIntrfc = nullptr;
        TaskbarState().ActiveAppTask = nullptr;
    } else {
        // Copied out because erasing invalidates It. The selected entry moves to the back: with A,
        // B, C, selecting A gives B, C, A.
        const TApplicationTask Entry = *It;
        TaskbarState().AppTasks.erase(It);
        TaskbarState().AppTasks.push_back(Entry);
        TaskbarState().ActiveTaskIntrfc = Entry.Intrfc;
        TaskbarState().ActiveAppTask = Entry.Task;
    }
    TaskbarState().ActiveTaskMainForm = Task->TaskMainForm;
}

void SelectActiveAppTask() { SelectAppTask(GUIState().ActiveTask); }

void AppTaskClosed(TGUIForm* Task) {
    std::erase_if(TaskbarState().AppTasks, [Task](const TApplicationTask& A) { return A.Task == Task; });
    if (Task && Task == TaskbarState().ActiveAppTask) ForgetActive();
}

void InitialiseAppTasks() { TaskActivatedHook = SelectAppTask; }


void ShowMainMenu(PGUIControl Sender) {
    if (!GUIState().GUIRootTask) return;
    auto* M = new TGUIMenu(GUIState().GUIRootTask);
    for (const TMenuItem& E : TaskbarState().MainMenuEntries) M->AddItem(E);
    if (!TaskbarState().ProgramEntries.empty()) {
        TMenuItem P = MenuEntry("Programs", nullptr, 0, 0);
        P.SubMenu = BuildProgramsMenu;
        M->AddItem(P);
    }
    // Taken before "Full Screen" is added, so that entry does not count itself.
    const bool Preceded = M->Items() >= 0;
    M->AddItem(MenuEntry("Full Screen", ToggleFullScreenEntry, 0x80, uint8_t(VK_RETURN)));
    if (Preceded) {
        TMenuItem Separator;
        Separator.flags = MI_Separator;
        M->AddItem(Separator);
    }
    M->AddItem(MenuEntry("Exit", ExitEntry, 0x80, uint8_t(VK_F4)));
    // Called last, so the interface sees the complete menu, "Exit" included, before it pops up.
    if (TaskbarState().ActiveTaskIntrfc) TaskbarState().ActiveTaskIntrfc->ReviewMainMenu(M);
    PopUpMenuAt(M, Sender);
}

void ShowTaskList(PGUIControl Sender) {
    if (TaskbarState().AppTasks.size() >= 2 && GUIState().GUIRootTask) {
        auto* L = new TDropDownList(GUIState().GUIRootTask);
        L->Style = FS_OuterRaised;
        L->Border = 3;
        if (Sender) L->Wdt = Sender->wdt;
        std::vector<std::string> Captions;
        ListedTasks.clear();
        // Both lists grow together, and a null task still gets an empty caption, so a list index
        // names the same task in each.
        for (const TApplicationTask& A : TaskbarState().AppTasks) {
            ListedTasks.push_back(A.Task);
            Captions.push_back(A.Task ? A.Task->Caption : std::string());
        }
        L->SetOwnedItems(std::move(Captions));
        L->OnSelectItem = TaskChosen;
        PopUpListAt(L, Sender);
    } else if (TaskbarState().AppTasks.size() == 1 && TaskbarState().AppTasks[0].Task) {
        if (TGUIForm* F = TaskbarState().AppTasks[0].Task->TaskMainForm; F && !F->Visiblen()) F->Show();
    }
    // Releases the button whichever branch ran, even when nothing was shown.
    if (Sender) Sender->State &= ~(CST_Checked | CST_Pressed);
}

void FinaliseAppTasks() {
    // Cleared only while it is still this unit's handler, so a hook set by someone else survives.
    if (TaskActivatedHook == SelectAppTask) TaskActivatedHook = nullptr;
    ListedTasks.clear();
    TaskbarState().MainMenuEntries.clear();
    TaskbarState().ProgramEntries.clear();
    // The entries only borrow their pointers, so nothing is freed here. FinaliseGUI calls this
    // before it deletes the task tree, so interfaces destroyed later find no entry to remove.
    TaskbarState().AppTasks.clear();
    TaskbarState().ActiveAppTask = nullptr;
    TaskbarState().ActiveTaskIntrfc = nullptr;
    TaskbarState().ActiveTaskMainForm = nullptr;
}
