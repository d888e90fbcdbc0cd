// The game scene's module state and the helpers its units share (QV_GameScene.cpp,
// QV_SceneEntry.cpp, QV_ArenaScene.cpp, QV_PlayerSpawn.cpp). Not for use
// outside those units: the public operations are in QV_GameScene.h and QV_PlayerSpawn.h.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "game/ui/world/QV_GameScene.h"
#include "scene/content/LM_ContentFormat.h"

class TDataLibrary;
class TMaterialManager3;
class TMotileDynamics;
struct TQVCharacter;

// How the game's camera looks at the scene (the menu's backdrop places it).
struct TGameCamera {
    float FoV = 0;   // 0: never placed
    TA3f Pos{}, Target{};
};

struct TGameSceneState {
    TScene* Scene = nullptr;                 // the game scene; null before CreateGameScene
    std::unique_ptr<TScene> Owned;           // the scene while no viewport owns it
    TSceneTaskInt* Task = nullptr;           // the game viewport's task (borrowed: the GUI owns it); null before
    // The scene's materials, from the viewport's opening (QV_GameSceneView) to the context's end; it
    // outlives every part and tile set that holds one of them.
    std::unique_ptr<TMaterialManager3> Materials;
    std::string Entry;                       // the last package entry read ("<name>.lmc")
    std::string Pending = FirstPendingScene;
    bool CheckPoints = true;                 // the "CheckPoints" setting
    TGameCamera Camera;                      // the last placement asked for
    TCharacterParams LoadedParams;           // where the loaded player stands
    bool LoadedParamsSet = false;
    bool HandlerInstalled = false;
};
TGameSceneState& GameSceneState();

// The resource package while it is open; null otherwise.
TDataLibrary* GameSceneSource();
// Reads Block (named Source in messages) into the game scene, runs Callback on the new top nodes,
// makes them children of the scene and appends them. The number of top nodes appended; 0 when
// the reader refused the block (it reported why) or read nothing.
int32_t ReadIntoGameScene(const TMemoryBlock& Block, const std::string& Source, const TNodeListProc& Callback);
// Package entry Entry / the current save's entry Name into Block; false when absent or unreadable.
bool ReadPackageEntry(const std::string& Entry, TMemoryBlock& Block);
bool ReadSaveEntry(const std::string& Name, TMemoryBlock& Block);
// After new content joined the game scene: the renderer's ambient-occlusion map (when it has one)
// is rebuilt over it. KeepOcclusion (the same level read again) keeps the map's occlusion volume
// switched on when it was; otherwise it is forgotten with the level left.
void ResetGameSceneAO(bool KeepOcclusion);

// -- The player (QV_PlayerSpawn.cpp) -------------------------------------------------------------
// The player's body built anew for Record at its arrival in a level (Params: x and z, facing,
// stamina), its root Lift above its character height over the floor. Null, reported, when the
// body could not be built.
TMotileDynamics* ArrivePlayer(const TQVCharacter& Record, const TCharacterParams& Params, float Lift);

// The camera placement asked for (the menu's backdrop), kept for the view that shows the scene.
void PlaceGameCamera(float FoV, const TA3f& Pos, const TA3f& Target);
