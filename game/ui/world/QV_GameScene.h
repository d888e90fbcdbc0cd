// The game scene: the one scene the game plays in, made once (CreateGameScene) and refilled for
// every level: the main menu's backdrop, the story's levels, the arena hub and the arena maps. A
// level's content comes from the current save's entry of that scene when the save holds one, else
// from the resource package's entry "<name>.lmc"; leaving a level saves the game first, in one
// commit of the save file.
//
// The scene gets its simulation as it is made, before any content arrives, so everything a level
// holds joins the simulation through the scene's append hooks; the first simulation starts the
// simulation thread, which from then on also runs the per-frame work (audio). Its sectors share
// the scene's simulation sector. Each frame, before drawing, the scene is validated, which places
// its moving bodies between their last two steps. Until the game viewport opens (QV_GameSceneView,
// at the game's first start) this unit owns the scene and validates it; from then on the viewport
// owns it and its task (GameSceneTask) validates and draws it. The camera placement the menu's
// backdrop asks for is kept (GameCameraPlacement) and put on the viewport's camera.
//
// The scene's sounds play in the main audio environment (that of the menus and the music) with its
// reverb on; within the game, making the scene starts audio if nothing did. Every level read into
// the scene rebuilds the renderer's ambient light volume over it (ResetGameSceneAO).
//
// Blood: every load that appends content gives the scene its blood sprays (a run-time node among its
// content, which waits in the world sector while the scene is emptied and comes back with the
// next load) and hands them and the scene's weapon blood to the blows
// (InstallBloodServices); emptying or closing the scene takes them back first, once the simulation
// thread has finished every step that could still be using them, and forgets the bloody weapons.
//
// Arena maps may carry a static terrain ("<name>.lmt"): it is handed to the static terrain
// (TArenaTerrain), which loads it into the scene.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "scene/content/LM_Import_LMC2.h"

class TMemoryBlock;
class TScene;
struct TSceneSave;
class TSector;
class TSceneTaskInt;

// The scene the game opens first (until the menus exist).
inline constexpr const char* FirstGameScene = "t_scene.lmc";
// The main menu's backdrop.
inline constexpr const char* MenuSceneEntry = "menuscene.lmc";
// The scene a new story enters first through its portal.
inline constexpr const char* FirstPendingScene = "kelmora02";

// What a load runs on the freshly read top nodes before they join the scene (the story's loads drop
// the items the player carries already: FilterPlayerItemNodes). May delete and drop nodes.
using TNodeListProc = std::function<void(std::vector<OwnedNode>& Nodes)>;

// -- The scene -----------------------------------------------------------------------------------
// Makes the game scene when there is none (see the header); later calls do nothing.
void CreateGameScene();
TScene* GameScene();             // null until CreateGameScene
TSceneTaskInt* GameSceneTask();  // the game viewport's task; null before the viewport opens
// The last content entry read from the package: the scene's name with ".lmc".
const std::string& GameSceneEntry();
// The scene a portal or operative leads to next (FirstPendingScene at the start).
std::string& PendingScene();
// Before any level load: the session's screens and lists let go of the level being left (every
// step the front end installed, in order: the heartbeat, the game forms, the timed items, the item
// windows, the wake-up flag).
void ResetSessionState();
struct TSessionResetHooks {
    std::vector<std::function<void()>> Steps;
};
TSessionResetHooks& SessionResetHooks();
// Empties the game scene (it stays made): its sectors, nodes and bodies go, and its name.
void EmptyGameScene();

// -- Package scenes ------------------------------------------------------------------------------
// Reads "<Name>.lmc" from the resource package into the game scene (made when missing), the loot
// of a first read drawn, Callback run on the new nodes, and names the scene Name. The scene is not
// emptied first: callers do that. False, the scene as it was, for a missing or unreadable entry;
// false too when the entry holds no nodes.
bool LoadPackageScene(const std::string& Name, const TNodeListProc& Callback = nullptr);
// Reads a content block into the game scene and appends the new nodes; true when nodes were read.
bool AppendContentBlock(const TMemoryBlock& Block, const std::string& Source);
// Empties the scene and reads the last package entry again (GameSceneEntry), Callback as above.
bool ReloadSceneContent(const TNodeListProc& Callback = nullptr);
// Empties the scene and opens a package entry (name with extension) in it: the way the game's
// start reaches its first scene. False, reported, when the package or the entry cannot be read.
bool OpenGameScene(const std::string& Entry);

// -- The main menu's backdrop --------------------------------------------------------------------
// The camera the menu scene is looked at with.
inline constexpr float MenuCameraFoV = 60;
inline constexpr TA3f MenuCameraPos{0, 500, 700}, MenuCameraTarget{0, 0, -200};
// Empties the game scene (made when missing) and reads MenuSceneEntry into it, the camera placed
// as above each time (on the game viewport's camera once there is one; its task then runs without
// a camera controller, navigation mode 0). False, the scene left empty, when the entry is missing
// or unreadable.
bool LoadMenuScene();

// -- Entering levels -----------------------------------------------------------------------------
// Leaves the current level for Target (a scene name, no extension), as a portal does once its fade
// has gone dark: the player's items go to the world database, the game is saved (unless NoSave) in
// one commit, the scene is emptied and Target read from the save, else from the package (its loot
// drawn; a checkpoint made first for the first levels, see WantsEntryCheckpoint). The player's
// body goes with the level left and is built again in Target, with its stamina, at the entry
// marker for the level left (see ArrivalPlacement). False, the scene left empty, when Target can
// be read from neither.
bool EnterScene(const std::string& Target, bool GoToSpawn, bool NoSave);
// The first child of Sector that is a plain node (kind 1) named Name, ASCII case ignored; null.
P3DNode FindEntryMarker(TSector& Sector, const std::string& Name);

// Where the player's body arrives (before its height is set): from the marker and the body's
// current character matrix.
enum class TArrival { Stay, MarkerPose, MarkerSpot, FixedPoint };
inline constexpr TA3f FixedArrivalPoint{300, 0, -8540};   // y: the body's current height
// Marker and GoToSpawn (MarkerPose): the marker's world matrix with the current height. Marker
// alone (MarkerSpot): the current matrix moved to the marker's x and z. GoToSpawn alone: FixedArrivalPoint, identity
// rotation. Neither: the current matrix (Stay).
TArrival ArrivalPlacement(const TA4x3f* Marker, const TA4x3f& Current, bool GoToSpawn, TA4x3f& Out);
// The height above the level's floor the body's root is set to after its arrival.
inline constexpr float ArrivalLiftCombat = 13, ArrivalLiftWalking = 5;

// What a save takes of the game scene: its name, its content (written under the simulation's
// node lock) and whether the player's body is dead; the body's placement and stamina go into the
// player entry (CurrentPlayer().Params), where a continued game builds the player.
TSceneSave GameSceneSave();

// A story level's number: the two characters after the first seven of its name ("kelmora03" is 3).
// -1 when the name is shorter or either character is not a decimal digit.
int32_t SceneLevelNumber(const std::string& Name);
// Entering a level the save does not hold yet copies the save to its checkpoint when the
// "CheckPoints" setting is on and the level's number is below CheckpointLevels.
inline constexpr int32_t CheckpointLevels = 4;
bool WantsEntryCheckpoint(const std::string& Target, bool CheckPointsOn);
// The "CheckPoints" setting the entry reads (the ini's; on by default).
bool& CheckPointsSetting();
// The camera the menu scene placed, as asked (FoV 0 before any).
void GameCameraPlacement(float& FoV, TA3f& Pos, TA3f& Target);

// -- Arena maps ----------------------------------------------------------------------------------
// Empties the scene and reads the arena map Name: from the save when FromSave and the save holds
// it, else from the package (its loot drawn); then its terrain (LoadArenaTerrain). A map with a
// terrain is an open one and gets the outdoor preset (RandomiseOutdoorEnv), any other the indoor
// short-fog preset. False, the scene left empty, when the map can be read from neither.
bool LoadArenaScene(const std::string& Name, bool FromSave);
// Hands the package entry "<Name>.lmt" to the installed terrain; without such an entry the terrain
// left from the previous map is disabled. True when a terrain entry was handed over.
bool LoadArenaTerrain(const std::string& Name);

// The static terrain the arena maps use: by default the world's static terrain (loaded and
// preloaded into the scene, or disabled); tests put their own in. Unset: loading or disabling a
// terrain does nothing.
struct TArenaTerrain {
    // The terrain entry's bytes, for Scene; false when the terrain refused them (it reports why).
    std::function<bool(TScene& Scene, const TMemoryBlock& Entry, const std::string& Name)> Load;
    std::function<void()> Disable;
};
TArenaTerrain& ArenaTerrain();
TArenaTerrain StaticArenaTerrain();   // the default

// -- Module (the game's module table, after the simulation thread) -------------------------------
void InitialiseGameScene();   // validates the scene once a frame while no viewport does
void FinaliseGameScene();     // the viewport's end, frees the scene (CloseGameScene) and the module's state
// Frees the game scene (the game viewport closed first, in order): it goes once the simulation
// thread has let go of it; the thread then sleeps between its passes until another scene is made.
// The next CreateGameScene makes a new one.
void CloseGameScene();
