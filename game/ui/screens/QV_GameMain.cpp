#include "game/ui/screens/QV_GameMain.h"

#include <string>

#include "core/data/LM_ProjectEditor.h"
#include "core/program/LM_Main.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_ItemPopup.h"
#include "game/ui/screens/QV_GameModes.h"
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/world/QV_PlayerKeys.h"
#include "gui/settings/LM_HW_Config.h"
#include "platform/LP_System.h"

void OpenGameData() {
    if (!ResourcePackage) {
        ReportMessage(MK_LogOnly, MainState().AppTitle, "Object database: no resource package.");
        return;
    }
    const std::string Objects = ProjectManager ? ProjectManager->AbsolutePath("Objects.lpk") : std::string("Objects.lpk");
    // A project without item models is no fault: only a package that is there and unreadable is.
    const TObjectDB& Base = InitObjectDB(*ResourcePackage, PlatFileExists(Objects) ? Objects : std::string());
    ReportMessage(MK_LogOnly, MainState().AppTitle,
                  "Object database: " + std::to_string(Base.Entriesn()) + " objects; item models: " +
                      (ObjectModels() ? Objects : std::string("none")) + ".");
}

namespace {
bool GameModuleOn = false;   // between InitialiseGameModule and FinaliseGameModule
}

bool GameModuleStarted() { return GameModuleOn; }

void InitialiseGameModule() {
    GameModuleOn = true;
    SetSettingsLink(&GameSettingsLink);
    // Reading the special item's description unlocks its class, once, and the mask is stored.
    ClassUnlockProc = [](uint32_t Bit) {
        TFrontEnd& F = FrontEnd();
        if (F.UnlockedClasses & (1u << Bit)) return;
        F.UnlockedClasses |= 1u << Bit;
        SaveUnlockedClasses();
    };
}

void FinaliseGameModule() {
    ClassUnlockProc = nullptr;
    GameModuleOn = false;
    FinaliseGameStart();
}
