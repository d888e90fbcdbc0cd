// The story's services: the hooks filled, and emptied again.
#include "game/ui/story/QV_StoryServices.h"

#include "characters/body/QV_FrontEnd.h"
#include "game/data/story/QV_Experience.h"
#include "game/data/story/QV_SpawnRecord.h"
#include "game/data/world/QV_GameRules.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/story/QV_StoryExperience.h"
#include "game/ui/world/QV_GameScene.h"
#include "scene/content/LME_Export_LMC2.h"

void InstallStoryServices() {
    InitialiseSpawnChunks();
    ResetSpawnRecord();
    TSaveGameHooks& H = SaveGameHooks();
    H.WriteSpawnChunk = [](TLMCExporter& Writer) { WriteSpawnChunk(Writer); };
    // A failed settings write is reported by the settings file; the save goes on.
    H.StoreGlobalProgress = [] { SaveGlobalProgress(); };
    InstallGameRuleServices(PlayerBody, GameScene);
    InstallStoryExperience();
}

void RemoveStoryServices() {
    RemoveStoryExperience();
    RemoveGameRuleServices();
    TSaveGameHooks& H = SaveGameHooks();
    H.WriteSpawnChunk = nullptr;
    H.StoreGlobalProgress = nullptr;
    FinaliseSpawnChunks();
    ResetSpawnRecord();
}
