// Process start and end: the module table, the main block's steps, the start-up routine, the
// message pump and the shutdown path.
#include "core/program/LM_Main.h"

#include "core/base/LM_HookOrder.h"
#include "core/base/LM_Host.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/data/LM_StoreSettings.h"
#include "core/gl/LM_GLContext.h"
#include "core/threads/LM_WorkerThreads.h"
#include "platform/LP_Files.h"
#include "platform/LP_Instance.h"
#include "platform/LP_MessageBox.h"
#include "platform/LP_Messages.h"
#include "platform/LP_System.h"

#include <memory>

namespace {

std::vector<TModule> StartedModules;
// Held for the whole run by the first instance; a second start only asks it to show itself.
std::unique_ptr<TPlatInstance> Instance;

std::string ReplaceExtension(const std::string& Path, const std::string& Ext) {
    size_t Slash = Path.find_last_of('/');
    size_t Dot = Path.find_last_of('.');
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return Path + "." + Ext;
    return Path.substr(0, Dot + 1) + Ext;
}

}  // namespace

// -- Modules ----------------------------------------------------------------------------------

void InitialiseModules(std::span<const TModule> Modules) {
    for (const TModule& M : Modules) {
        if (M.Initialise) M.Initialise();
        StartedModules.push_back(M);
    }
}

void FinaliseModules() {
    while (!StartedModules.empty()) {
        TModule M = StartedModules.back();
        StartedModules.pop_back();
        if (M.Finalise) M.Finalise();
    }
}

void InitModulePaths() {
    MainState().ExePath = PlatExePath();
    size_t Slash = MainState().ExePath.find_last_of('/');
    MainState().ExeDir = Slash == std::string::npos ? std::string("./") : MainState().ExePath.substr(0, Slash + 1);
}

void InitialiseLMMain() {
    InitModulePaths();
    ResetLog();
    SetLogPath(MainState().ExePath.empty() ? std::string() : ReplaceExtension(MainState().ExePath, "log"));
    DeferredCalls.Lock = std::make_unique<TCriticalSection>();
    CreateWorkerThread();
    MessageSink = DefaultMessageSink;
    // A quit signal closes a system box that is up, so the game can end.
    PlatSetMessageBoxStop(&QuitRequested);
    ResetFrameClocks();
    KeyDefCommandDone.Add(DrawKeyDefFrame, HookOrder::KeyDefFrame);
}

void FinaliseLMMain() {
    KeyDefCommandDone.Remove(DrawKeyDefFrame);
    FreeWorkerThread();
    ResourcePackage.reset();
    DeferredCalls.Lock.reset();
    Instance.reset();
    PlatClearMessages();
}

void DrawKeyDefFrame() { FrameStep(); }

// -- Main block steps -----------------------------------------------------------------------------

bool RefuseSecondInstance(bool* Asked) {
    auto Candidate = std::make_unique<TPlatInstance>(MainState().WindowClassName);
    if (Candidate->Acquire()) {
        Instance = std::move(Candidate);
        return false;
    }
    const bool Delivered = Candidate->AskHolderToShow();
    if (Asked) *Asked = Delivered;
    return true;
}

void CountCPUCores() { MainState().CPUCoreCount = PlatCpuCount(); }

bool StartUp() {
    MainState().UseResourceCursors = true;
    CountCPUCores();
    if (!OpenProject()) {
        PlatPostQuitMessage(0);
        return false;
    }
    SetLogPath(ProjectState().UserDir + ProjectState().ProjectName + ".log");
    ReportReadOnlyUserFolder();
    RemoveStaleTemporaryFiles();
    ReadSettingsFile(SettingsFilePath());
    ReadIniFile(IniFilePath());
    ReportMessage(MK_LogOnly, MainState().AppTitle, "Started with " + std::to_string(MainState().CPUCoreCount) + " processor cores.");
    if (Host().HasWindowLayer()) {
        if (!Host().CreateMainWindow()) MainState().GLRunning = false;
    } else {
        // No window layer in this build: run the frame loop without drawing.
        ReportMessage(MK_LogOnly, MainState().AppTitle, "No window layer: running without a window.");
        GLStart();
    }
    if (!MainState().GLRunning) {
        PlatPostQuitMessage(0);
        return false;
    }
    GameStart();
    return true;
}

void ReportReadOnlyUserFolder() {
    std::string Why;
    if (PlatFolderWritable(ProjectState().UserDir, &Why)) return;
    // Said once, at the start: the ini file, the settings and the log are still read, but nothing
    // the run changes can be kept.
    ReportMessage(MK_LogOnly, MainState().AppTitle,
                  "The user folder " + ProjectState().UserDir + " is read-only (" + Why +
                      "): the log, the settings and the ini file cannot be saved there this run.");
}

void RemoveStaleTemporaryFiles() {
    // Only the instance holding the lock: another one could be between writing and renaming.
    if (!Instance || !Instance->HoldsLock()) return;
    int Removed = 0;
    for (const std::string& Path : {SettingsFilePath(), IniFilePath()}) Removed += PlatRemoveStaleAtomicTemps(Path);
    if (Removed > 0)
        ReportMessage(MK_LogOnly, MainState().AppTitle,
                      "Removed " + std::to_string(Removed) + (Removed == 1 ? " temporary file" : " temporary files") +
                          " an interrupted save left in " + ProjectState().UserDir + ".");
}

void GameStart() {
    MainState().ClearColour = {0, 0, 0};
    Host().ActivateRootTask(-1);
    OnContextReady.Execute();
    MainState().NestedFramesEnabled = true;
    Host().InitialiseGame();
}

// -- Pump and shutdown ------------------------------------------------------------------------------

void DispatchPlatMessage(const TPlatMsg& Msg) {
    switch (Msg.Msg) {
        case WM_SYSCOMMAND:
            if (Msg.WParam == SC_RESTORE) {
                if (Host().HasWindowLayer())
                    Host().RestoreMainWindow();
                else
                    ReportMessage(MK_LogOnly, MainState().AppTitle, "A second start asked this one to show itself.");
                return;
            }
            break;
        case WM_LM_REDRAW: NestedRedraw(); return;
        case WM_TIMER: return;  // only ends the pump's wait; the frame step collects the jobs
        case WM_DESTROY:
            if (!Host().HasWindowLayer()) {
                ShutDownContext();
                return;
            }
            break;
        default: break;
    }
    Host().WindowProcedure(Msg);
}

void RunMessagePump() {
    TPlatMsg Msg;
    for (;;) {
        if (PlatPeekMessage(Msg)) {
            if (Msg.Msg == WM_QUIT) return;
            DispatchPlatMessage(Msg);
        } else if (FrameStep()) {
            PlatWaitMessage(uint32_t(MainState().WaitTime));
        }
    }
}
