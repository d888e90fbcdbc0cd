// The arena in the game scene: the hub entered (a new career, a continued one, the way back after a
// fight) with the player on its place and the shopkeeper behind the counter, and a fight's map read
// with the player, the team and the opponents spawned on the places BeginMatch planned.
//
// Bodies are built through the game's spawning (the player's through QV_PlayerSpawn, the others
// as placed characters): each is set up before it joins the simulation, and what the simulation
// thread gives a body as it joins (its race's stamina) is corrected there afterwards by the
// roster's queued requests (QueueFightStamina).
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "game/ui/arena/QV_ArenaHub.h"

class TMotileDynamics;
struct TPlayerState;

// -- The hub's constants ----------------------------------------------------------------------------
inline constexpr const char* HubSceneName = "arenahub";
inline constexpr const char* ShopkeeperName = "arenashpkp";
inline constexpr TA3f HubShopkeeperSpot{-320, 0, -90}, HubMerchantSpot{370, 0, 15}, HubPlayerSpot{0, 5, 300};
inline constexpr float HubShopkeeperYaw = 15, HubMerchantYaw = -40;   // degrees
inline constexpr TA3f HubCameraTarget{0, 20, 500};
inline constexpr TA3f HubAmbientColour{2.2f, 1.8f, 1.4f};
inline constexpr float HubNPCTrust = 80, HubNPCBravery = 100, HubNPCFriendliness = 100;
inline constexpr float OpponentTrust = -100, OpponentBravery = 100, OpponentFriendliness = -100;
inline constexpr float TeamTrust = 100, TeamBravery = 200, TeamFriendliness = -100;
inline constexpr uint32_t PlayerSideFaction = 1, OtherSideFaction = 2;

// What the hub needs from the screens above it; an unset entry does nothing.
struct TArenaSceneHooks {
    std::function<void()> PrepareGameScene;      // the game viewport shown, the scene cleared
    std::function<void(int32_t Mode)> SetMenuMode;
    std::function<void(const TA3f& Target)> PlaceCamera;   // target, camera at target + ArenaCameraOffset
    std::function<void()> FocusGame;             // GUI focus to the game viewport
};
TArenaSceneHooks& ArenaSceneHooks();

// -- The hub ----------------------------------------------------------------------------------------
// The hub's light: its base ambient colour, then the indoor preset.
void SetHubLighting();
// A hub character (the shopkeeper, the merchant) spawned at Spot facing Yaw degrees, with its
// friendly personality on the player's side. Null when it could not be built.
TMotileDynamics* SpawnHubNPC(TQVCharacter& Record, const TA3f& Spot, float YawDegrees);
// The stored character "arenashpkp" behind the counter; null (no shopkeeper) when the actor
// library lacks it.
TMotileDynamics* SpawnShopkeeper();
// The player's body on the hub's place facing -z, its stamina from its record's health (on the
// simulation thread once it has joined), the camera on the hub and the hub's music. Null when the
// body could not be built.
TMotileDynamics* PlaceInHub(TPlayerState& Player);
// Empties the game scene and enters the hub from the package (FromSave: the save's hub when it has
// one): light, content, shopkeeper, player, menu mode 2. False, reported, when the hub cannot be read
// or the player cannot be built.
bool EnterArenaHub(TPlayerState& Player, bool FromSave = false);
// A new arena career for Player (its save slot made already): the roster's new data (NewArena), the
// hub's bookkeeping cleared, and the hub entered.
bool StartNewArena(TPlayerState& Player);
// The current arena slot continued: the save loaded into Player (its roster through
// LoadArenaState), and the hub entered from the save. False, reported, when the slot cannot be read.
bool ContinueArena(TPlayerState& Player);
// What the player sees of a career, for the log: "purse P, skills [l0 l1 ...], hirelings N,
// recruits [name, ...]" (P the packed purse, the skill levels in order, the pool newest first).
std::string ArenaSummary(const TPlayerState& Player);

// -- A fight ----------------------------------------------------------------------------------------
// The scene part of a match's start, after BeginMatch planned it: the map read from the package, the
// player on its team place (the player's spot for the first place), the other team members and the
// opponents spawned on theirs with their personalities and sides, the team's stamina queued, the
// camera and the fight's track. The bodies are marked in F. False, reported, when the map cannot be
// read.
bool StartMatchScene(TArenaFight& F, TPlayerState& Player, const TFightPlan& Plan);
// The arena player's own record while a fight copy is the current character (from StartMatchScene
// to ReturnToHub).
TQVCharacter& ArenaPlayerRecord();
// The bodies of the game scene's simulation as they stand (under the simulation's node lock).
std::vector<TMotileDynamics*> SceneBodies();
// The way back after a fight: the team's health into the records, the prize for a won fight
// (StateBefore), the rest, the hub entered again (from the save when it holds it) and the board
// drawn anew.
bool ReturnToHub(TArenaFight& F, TPlayerState& Player, int32_t StateBefore);
