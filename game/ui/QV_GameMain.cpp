#include "game/ui/QV_GameMain.h"

#include "audio/LMA_Main.h"
#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"
#include "game/ui/QV_PlayerKeys.h"
#include "gui/LM_HW_Config.h"

void InitialiseGame() {
    if (FirstRun) {
        // Written first, so a crash in the benchmark does not repeat it at every start.
        WriteIniSetting(IniFilePath(), "FirstRun", "0");
        FirstRun = false;
        RunSystemBenchmark(false);
        ApplyPerfPresets(true);
    }
    UpdatePlayerKeyBindings();   // the defaults, when nothing is stored
    LoadKeyBindings();
    StartAudio();
    ReportMessage(MK_LogOnly, AppTitle, "Game started.");
}

void InitialiseGameModule() {
    InitialiseGameProc = InitialiseGame;
    SetSettingsLink(&GameSettingsLink);
}
