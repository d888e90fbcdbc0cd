// Per-scene AI set-up and the program-wide services it starts once.
#include "characters/QV_SceneAI.h"

#include "core/names/LM_Names.h"
#include "core/window/LM_GamePad.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

#include <memory>

namespace {

bool ProgramAIStarted = false;   // main thread

}  // namespace

void InitialiseSceneAI(TScene& Scene) {
    if (!Scene.TempSect) {
        auto Temp = std::make_unique<TSector>();
        Temp->Name = StrToCStr("_Temp");
        Temp->ObjFlag |= TempSectObjFlag;
        Temp->Scene = &Scene;   // borrowed: the scene owns its temporary sector
        Scene.TempSect = std::move(Temp);
    }
    if (ProgramAIStarted) return;
    ProgramAIStarted = true;
    InitXInput();
    InitSteamControllerActions();
}
