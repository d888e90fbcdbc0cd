#include "game/ui/QV_GameMain.h"

#include "audio/LMA_Main.h"
#include "core/program/LM_Main.h"

void InitialiseGame() {
    StartAudio();
    ReportMessage(MK_LogOnly, AppTitle, "Game started.");
}

void InitialiseGameModule() { InitialiseGameProc = InitialiseGame; }
