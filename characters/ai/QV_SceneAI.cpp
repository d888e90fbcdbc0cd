// Per-scene AI set-up and the program-wide services it starts once.
#include "characters/ai/QV_SceneAI.h"

#include "characters/ai/QV_CharacterParking.h"
#include "characters/ai/QV_GameActionMgr.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "core/names/LM_Names.h"
#include "core/window/LM_GamePad.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

#include <memory>

namespace {

void NoteSceneBodiesSeen(void* Obj, void*) {
    if (TSimulation* Sim = SceneSimulation(*static_cast<TScene*>(Obj))) NoteBodiesSeen(*Sim);
}

}  // namespace

void InitialiseSceneAI(TScene& Scene) {
    if (!Scene.TempSect) {
        // Once per scene, as its temporary sector is made: the pass learns which bodies are seen.
        Scene.OnValidate.Add({NoteSceneBodiesSeen, &Scene}, 5);
        auto Temp = std::make_unique<TSector>();
        Temp->Name = StrToCStr("_Temp");
        Temp->ObjFlag |= TempSectObjFlag;
        Temp->Scene = &Scene;   // borrowed: the scene owns its temporary sector
        Scene.TempSect = std::move(Temp);
    }
    if (GameActionMgr()) return;
    // The scene's weapon blood and the dissolve effect's material come with the scene itself
    // (the effects join the scenes' creation, physics/LM_EffectScene.h).
    InitXInput();
    InitSteamControllerActions();
    MakeGameActionMgr(&Scene);
}

void FinaliseSceneAI() { EndGameActionMgr(); }
