// The game's module table and the hook lists: whatever order the modules start in, every list the
// modules join calls its entries in one order, the one the priorities give; and the game's start
// gives scenes opened in a viewport task their simulation, the audio listener, an audio environment
// of their own and its update.
#include "app/KelmoraModules.h"
#include "app/KelmoraSceneHooks.h"
#include "game/data/arena/QV_ArenaRoster.h"
#include "game/data/items/QV_ItemBlockLookup.h"
#include "game/data/story/QV_SpawnRecord.h"
#include "game/data/world/QV_SaveGames.h"
#include "characters/ai/QV_MotileAI.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"

#include "audio/LMA_Environment.h"
#include "audio/LMA_Main.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "render/views/LM_SceneEditor.h"
#include "scene/nodes/LM_SceneNodes.h"

#include "core/gl/LM_Textures.h"
#include "core/program/LM_Main.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Main.h"
#include "scene/world/LM_Scenes.h"
#include "physics/effects/LM_EffectScene.h"
#include "scene/animation/LM_Skinning.h"
#include "world/env/LM_SceneEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

// What each list will call, in calling order.
struct TCallOrders {
    std::vector<TProcedure> Ready, GLStarted, Shutdown, Scale;
    std::vector<bool (*)()> Application;
    std::vector<void (*)(std::vector<TOGLTexFormat>&)> TexFormats;
    std::vector<void (*)(TScene&)> SceneCreated;
    bool operator==(const TCallOrders&) const = default;
};

TCallOrders JoinedNow() {
    return {OnContextReady.Functions(), OnGLStarted.Functions(), OnContextShutdown.Functions(),
            ScaleHook.Functions(),      ApplicationHandler.Functions(), TexFormatHook.Functions(),
            SceneCreatedHook.Functions()};
}

TCallOrders StartAndRead(const std::vector<TModule>& Order) {
    InitialiseModules(Order);
    TCallOrders Orders = JoinedNow();
    FinaliseModules();
    return Orders;
}

TEST(KelmoraModules, TheHookListsCallInOneOrderWhateverOrderTheModulesStartIn) {
    const std::span<const TModule> Table = KelmoraModules();
    // The reversed table first: the units that join a list once for the process join it then.
    const std::vector<TModule> Reversed(Table.rbegin(), Table.rend());
    std::vector<TModule> Shuffled(Table.begin(), Table.end());
    std::shuffle(Shuffled.begin(), Shuffled.end(), std::mt19937(29));
    const TCallOrders FromReversed = StartAndRead(Reversed);
    const TCallOrders FromShuffled = StartAndRead(Shuffled);
    const TCallOrders FromTable = StartAndRead({Table.begin(), Table.end()});

    // The entries the game's units join, by list.
    EXPECT_EQ(FromTable.Ready.size(), 3u);        // GUI, program builder, shader plug-in
    EXPECT_EQ(FromTable.GLStarted.size(), 1u);    // textures
    EXPECT_EQ(FromTable.Shutdown.size(), 9u);     // settings, program builder, shadow maps, procedural textures, the sky, viewport programs, the item value controls' pictures, GUI, textures
    EXPECT_EQ(FromTable.Application.size(), 3u);  // game scene, scene freeing, screen saver
    EXPECT_EQ(FromTable.TexFormats.size(), 2u);   // block rows, BGR rows
    EXPECT_EQ(FromTable.Scale, std::vector<TProcedure>{GUIGraphicsScaleHook});
    EXPECT_EQ(FromTable.SceneCreated, (std::vector<void (*)(TScene&)>{SkinningSceneHook, EffectsSceneHook, AttachSceneEnvironment}));
    ASSERT_EQ(FromTable.Application.size(), 3u);
    EXPECT_EQ(FromTable.Application[1], SceneNodeFreeHandler) << "after the game scene, before the screen saver";

    EXPECT_TRUE(FromReversed == FromTable) << "the reversed start order changed an order of calls";
    EXPECT_TRUE(FromShuffled == FromTable) << "a shuffled start order changed an order of calls";

    // Ended, the units that leave their lists have left them, wherever their entry stood: only the
    // settings' save and the program builder's and shader plug-in's entries, joined once for the
    // process, stay.
    const TCallOrders Left = JoinedNow();
    EXPECT_EQ(Left.Ready.size(), 2u);
    EXPECT_EQ(Left.Shutdown.size(), 2u);
    EXPECT_TRUE(Left.GLStarted.empty());
    EXPECT_TRUE(Left.Application.empty());
    EXPECT_TRUE(Left.TexFormats.empty());
    EXPECT_TRUE(Left.Scale.empty());
    EXPECT_TRUE(Left.SceneCreated.empty());
}

TEST(KelmoraModules, TheStartInstallsTheSceneTaskSimulationAndListenerAndTheEndTakesThemOut) {
    ResetSceneTaskState();
    InitialiseModules(KelmoraModules());
    TSceneTaskHooks& H = SceneTaskState().Hooks;
    ASSERT_TRUE(H.AddSimulation);
    ASSERT_TRUE(H.UpdateListener);
    auto Scene = std::make_unique<TScene>();
    H.AddSimulation(*Scene);
    EXPECT_NE(SceneSimulation(*Scene), nullptr) << "the scene task's scene is simulated";
    // A camera turned a quarter about y, looking at a node 400 ahead of it.
    TCamera Camera;
    Camera.WrlMat = {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {120, 35, -640}}};
    T3DNode Subject;
    Subject.WrlMat[3] = {-280, 35, -640};
    H.EnableAudio(*Scene);
    TAudioEnvironment* Env = SceneAudioEnv(*Scene);
    ASSERT_NE(Env, nullptr);
    EXPECT_NE(Env->GetStatus() & AE_FollowCamera, 0u) << "a new environment follows the camera";
    H.UpdateListener(*Scene, Camera);
    EXPECT_EQ(Env->GetListenerPos(), (TA3f{120, 35, -640})) << "without a target: at the camera";
    Camera.Target = &Subject;
    H.UpdateListener(*Scene, Camera);
    EXPECT_EQ(Env->GetListenerPos(), (TA3f{-80, 35, -640})) << "halfway between camera and target";
    const TA2x3f Ori = Env->GetListenerOri();
    EXPECT_EQ(Ori[0], (TA3f{0, 1, 0})) << "the camera's y row";
    EXPECT_EQ(Ori[1], (TA3f{1, 0, 0})) << "the camera's z row";
    // An environment that does not follow the camera turns with it but stays where it was put.
    Env->SetStatus(0, AE_FollowCamera);
    Camera.WrlMat = {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {0, 500, 0}}};
    H.UpdateListener(*Scene, Camera);
    EXPECT_EQ(Env->GetListenerPos(), (TA3f{-80, 35, -640}));
    EXPECT_EQ(Env->GetListenerOri()[0], (TA3f{0, 0, 1}));
    Env->SetStatus(AE_FollowCamera);
    // The end stops the thread, which lets go of the scene before it is freed.
    FinaliseModules();
    Scene.reset();
    EXPECT_FALSE(SceneTaskState().Hooks.AddSimulation);
    EXPECT_FALSE(SceneTaskState().Hooks.UpdateListener);
}

// EnableAudio and UpdateEnvironment as the game's start installs them: a scene asked for audio gets
// a running environment of its own (audio started for it), kept when asked again; one whose
// environment stopped plays through the main one. The scene task's run makes the scene's
// environment the one the listener moves and drives its update. The end takes the hooks out and
// lets go of the scene's environment before audio stops.
TEST(KelmoraModules, TheStartInstallsTheSceneTaskAudioAndItsUpdateAndTheEndTakesThemOut) {
    ResetSceneTaskState();
    InitialiseModules(KelmoraModules());
    TSceneTaskHooks& H = SceneTaskState().Hooks;
    ASSERT_TRUE(H.EnableAudio);
    ASSERT_TRUE(H.UpdateEnvironment);
    auto Scene = std::make_unique<TScene>();
    EXPECT_EQ(SceneAudioEnv(*Scene), nullptr) << "no audio until it is asked for";
    H.EnableAudio(*Scene);
    EXPECT_TRUE(AudioStarted());
    TAudioEnvironment* Own = SceneAudioEnv(*Scene);
    ASSERT_NE(Own, nullptr);
    TAudioEnvironment* Main = AudioEnvState().MainAudioEnv.load();
    EXPECT_NE(Own, Main) << "an environment of the scene's own";
    EXPECT_EQ(Own->GetStatus() & AE_Running, AE_Running);
    H.EnableAudio(*Scene);
    EXPECT_EQ(SceneAudioEnv(*Scene), Own) << "a running environment is kept";

    // The task's run: the listener moves in the scene's environment, and its update runs (a
    // source asked to start is playing after it).
    AudioEnvState().CurAudioEnv = Main;
    TCamera Camera;
    Camera.WrlMat = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-75, 20, 310}}};
    H.UpdateListener(*Scene, Camera);
    EXPECT_EQ(AudioEnvState().CurAudioEnv.load(), Own);
    EXPECT_EQ(Own->GetListenerPos(), (TA3f{-75, 20, 310}));
    PSoundSource Src = Own->AddSoundSource();
    Own->StartSource(Src);
    ASSERT_EQ(Own->SourceState(Src) & SS_Playing, 0u);
    EXPECT_FALSE(H.UpdateEnvironment(*Scene)) << "audio does not keep the frames coming";
    EXPECT_NE(Own->SourceState(Src) & SS_Playing, 0u) << "the scene's environment was updated";
    Own->FreeSoundSource(Src);

    // A scene whose environment stopped running plays through the main one.
    Own->SetStatus(0, AE_Running);
    H.EnableAudio(*Scene);
    EXPECT_EQ(SceneAudioEnv(*Scene), Main);

    FinaliseModules();
    EXPECT_FALSE(SceneTaskState().Hooks.EnableAudio);
    EXPECT_FALSE(SceneTaskState().Hooks.UpdateEnvironment);
    EXPECT_EQ(SceneAudioEnv(*Scene), nullptr) << "the scene's environment went before audio stopped";
    Scene.reset();
}

}  // namespace

// The start gives the characters the game's item lookup, so bodies equipped in the game read their
// weapons' values from the object database; the end takes it out again.
// The story's services: levels read hand their spawn chunk to the record, story saves write it and
// keep the overall progress, the AI wakes golems and carries a fallen player back through the game
// rules; the end takes each out again.
TEST(KelmoraModules, TheStartInstallsTheStorysServicesAndTheEndTakesThemOut) {
    ResetSceneTaskState();
    InitialiseModules(KelmoraModules());
    EXPECT_TRUE(SaveGameHooks().WriteSpawnChunk);
    EXPECT_TRUE(SaveGameHooks().StoreGlobalProgress);
    EXPECT_NE(MotileAIServices().ActivateDormantAI.load(), nullptr);
    EXPECT_NE(MotileAIServices().ReturnPlayerToSpawn.load(), nullptr);
    // A level read with the chunk sets the record.
    SetSpawnRecord({true, {1, 2, 3}, 4, 5});
    TScene Written;
    TLMCExporter Writer;   // as a story save writes its scene
    Writer.WriteExtraChunks = SaveGameHooks().WriteSpawnChunk;
    ASSERT_TRUE(Writer.WriteSector(Written));
    ResetSpawnRecord();
    TScene Read;
    std::vector<OwnedNode> Nodes;
    ASSERT_TRUE(LoadLMCBlock(TMemoryBlock::View(const_cast<uint8_t*>(Writer.Memory()), uint32_t(Writer.Size())), Read, Nodes, "written"));
    EXPECT_EQ(SpawnRecord(), (TSpawnRecord{true, {1, 2, 3}, 4, 5}));
    FinaliseModules();
    EXPECT_FALSE(SaveGameHooks().WriteSpawnChunk);
    EXPECT_FALSE(SaveGameHooks().StoreGlobalProgress);
    EXPECT_EQ(MotileAIServices().ActivateDormantAI.load(), nullptr);
    EXPECT_EQ(MotileAIServices().ReturnPlayerToSpawn.load(), nullptr);
}

TEST(KelmoraModules, TheStartInstallsTheItemLookupAndTheEndTakesItOut) {
    ResetSceneTaskState();
    SetItemBlockLookup(nullptr);
    InitialiseModules(KelmoraModules());
    EXPECT_EQ(InstalledItemBlockLookup(), &LookUpItemBlock);
    FinaliseModules();
    EXPECT_EQ(InstalledItemBlockLookup(), nullptr);
}

namespace {

TEST(KelmoraModules, TheStartLendsTheArenaTheWorldsItemMovesAndTheEndTakesThemBack) {
    ResetSceneTaskState();
    InitialiseModules(KelmoraModules());
    EXPECT_TRUE(ArenaHooks().DeleteCharacterItems);
    EXPECT_TRUE(ArenaHooks().MoveCharItemsToWorldDB);
    EXPECT_TRUE(ArenaHooks().MoveObjToWorldDB);
    EXPECT_TRUE(ArenaHooks().StartTransferMap);
    FinaliseModules();
    EXPECT_FALSE(ArenaHooks().DeleteCharacterItems);
    EXPECT_FALSE(ArenaHooks().MoveObjToWorldDB);
}

}  // namespace
