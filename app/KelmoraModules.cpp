#include "app/KelmoraModules.h"
#include "app/KelmoraSceneHooks.h"

#include "audio/LMA_Main.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_MotileChunks.h"
#include "characters/combat/QV_MotileTendrilStrike.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/data/LM_StoreSettings.h"
#include "core/gl/LM_GLContext.h"
#include "core/window/LM_WindowContext.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormat_DXT1.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/window/LM_OS_Functions.h"
#include "game/data/characters/QV_CharacterChunks.h"
#include "game/data/world/QV_DBObjects.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/items/QV_ItemBlockLookup.h"
#include "game/data/factory/QV_ItemAbilities.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "game/data/world/QV_ArenaItems.h"
#include "game/ui/items/QV_ItemPopup.h"
#include "game/ui/items/QV_ItemWindows.h"
#include "game/ui/story/QV_StoryServices.h"
#include "game/ui/screens/QV_GameMain.h"
#include "game/ui/world/QV_GameScene.h"
#include "gui/controls/LM_GUI_Module.h"
#include "gui/settings/LM_HW_Config.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "physics/effects/LM_EffectScene.h"
#include "render/materials/LM_Materials.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "render/materials/LM_ShaderManager.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"
#include "scene/animation/LM_Skinning.h"
#include "world/build/LME_GridLevels.h"
#include "world/env/LM_SceneEnvironment.h"
#include "world/sky/LM_Sky.h"
#include "world/terrain/LM_Terrain_Drawing.h"

namespace {

const TModule Modules[] = {
    {"LM_Images", InitialiseImages, FinaliseImages},
    {"LMP_PixelFormats", InitialisePixelFormats, nullptr},
    {"LMP_PixelFormat_DXT1", InitialiseBlockPixelFormats, nullptr},
    {"LMP_PixelFormat_BGR", InitialiseBGRPixelFormats, nullptr},
    {"LM_GUI_Main", InitialiseGUI, FinaliseGUI},
    {"LM_Main", InitialiseLMMain, FinaliseLMMain},
    {"LM_Textures", InitialiseTextures, FinaliseTextures},
    {"LM_OS_Functions", InitialiseOSFunctions, FinaliseOSFunctions},
    {"LM_GLContext", InitialiseGLContext, FinaliseGLContext},
    {"LM_ShaderPrograms2", InstallShadePrgBuilderHooks, nullptr},
    {"LM_ShaderManager", InstallShaderManagerHooks, FinaliseShaderManager},
    {"LM_StoreSettings", InitialiseStoreSettings, ClearSettings},
    {"LM_ProjectEditor", nullptr, CloseProject},
    {"LM_Inifile", RegisterEngineIniSettings, ClearIniSettings},
    {"LMA_Main", InitialiseAudioModule, FinaliseAudioModule},
    {"LM_Materials", InitialiseMaterials, FinaliseMaterials},
    {"LM_SceneNodes", InitialiseSceneNodes, FinaliseSceneNodes},
    {"LM_Scenes", InitialiseScenes, FinaliseScenes},
    {"LM_Renderer", InitialiseRenderer, FinaliseRenderer},
    {"LM_HW_Config", InitialiseHWConfig, FinaliseHWConfig},
    {"LM_Skinning", InitialiseSkinning, FinaliseSkinning},
    {"LM_Dynamics", InitialisePhysics, FinalisePhysics},
    {"LM_EffectScene", InitialiseEffects, FinaliseEffects},
    // Every scene made from here on gets its environment: fog, ambient light and the sun.
    {"LM_SceneEnvironment", InitialiseSceneEnvironment, FinaliseSceneEnvironment},
    // Their sky: the keyframed sun and the weather.
    {"LM_Sky", InitialiseSky, FinaliseSky},
    {"QV_MotileChunks", InitialiseMotileBodies, FinaliseMotileBodies},
    {"QV_MotileTendrilStrike", InitialiseTendrilStrikes, FinaliseTendrilStrikes},
    // Bodies take their handles and sequences from the animation set, read on first use.
    {"QV_MotileAnimation", InitialiseMotileAnimation, FinaliseMotileAnimation},
    // After the scenes and audio: it ends first, so no scene is freed and audio is not stopped
    // while the thread still steps and updates them.
    {"LM_Dynamics_Thread", InitialiseSimulationThread, FinaliseSimulationThread},
    // Scenes opened in a viewport task get a simulation and the listener; it ends before the thread.
    {"KelmoraSceneHooks", InstallSceneTaskHooks, RemoveSceneTaskHooks},
    {"QV_DBObjects", InitialiseDBObjects, FinaliseDBObjects},
    // Bodies equipped from here on read their items' weapon and shield values from the database.
    {"QV_ItemBlockLookup", InstallItemBlockLookup, RemoveItemBlockLookup},
    {"QV_CharacterChunks", InitialiseCharacterChunks, FinaliseCharacterChunks},
    {"QV_ItemAbilities", InitialiseItemAbilities, FinaliseItemAbilities},
    // Old-layout game objects of a level become characters.
    {"QV_CharacterFiles", InitialiseCharacterFiles, FinaliseCharacterFiles},
    // The arena's saves and recruit pool move and delete items in the world database.
    {"QV_ArenaItems", InitialiseArenaItems, FinaliseArenaItems},
    // Levels read from here on are built from their tile sets.
    {"LME_GridLevels", InitialiseGridLevels, FinaliseGridLevels},
    // Static terrains made from here on draw their tiles and grass.
    {"LM_Terrain_Drawing", InitialiseTerrainDrawing, FinaliseTerrainDrawing},
    // Joins the start-up's sweep of what killed saves left in the user folder.
    {"QV_SaveGames", InitialiseSaveGames, FinaliseSaveGames},
    // The spawn record's chunk in levels and story saves, the progress kept with every save, the
    // golems' and the altar's services for the AI.
    {"QV_StoryServices", InstallStoryServices, RemoveStoryServices},
    {"QV_GameScene", InitialiseGameScene, FinaliseGameScene},
    {"QV_GameMain", InitialiseGameModule, FinaliseGameModule},
    // The inventory key, closing the game's windows and the open windows' items before a save.
    {"QV_ItemWindows", InstallItemWindowHooks, RemoveItemWindowHooks},
    // A click on an item in a window shows its description; a double click on a chest opens it.
    {"QV_ItemPopup", InstallItemPopUpHooks, RemoveItemPopUpHooks},
};

}  // namespace

std::span<const TModule> KelmoraModules() { return Modules; }
