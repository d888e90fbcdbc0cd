// The game viewport's two play modes, custom navigation modes of its scene task: "Character" (the
// player's body under the player's hands, the camera following it) and "Spectate" (the camera on
// another character, the controls without a body). Entering "Character" without a body builds
// one: on the ground below the camera's focus, from the player's record ("player.qvc" in the user
// folder when the game holds none, else the default character).
//
// Also the development start: a level entered directly (kelmora --scene=NAME) with the player
// spawned at its start and one other character standing in it; or an arena map (kelmora
// --arena=NAME), loaded as the arena loads its maps (an open map with its terrain and sky).
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/maths/LM_Vectors.h"

class TAudioEnvironment;
class TGUITask;
class TMotileDynamics;
class TPlayerControl;
struct TQVCharacter;

// The modes' names in the scene task's table, and their numbers there (table index + 3; 0 before
// RegisterPlayModes).
inline constexpr const char* CharacterModeName = "Character";
inline constexpr const char* SpectateModeName = "Spectate";
uint32_t CharacterNavMode();
uint32_t SpectateNavMode();
// Appends both modes to the scene task's table (once).
void RegisterPlayModes();

void EnterCharacterMode();
void LeaveCharacterMode();
void EnterSpectateMode();
void LeaveSpectateMode();

// The player's record for a new body: "player.qvc" in the user folder read when present and whole,
// else the default character (worn item 8, voice pitch 1). Reported when the file is there but
// refused.
TQVCharacter PlayerRecordForSpawn();
// The development start's player: PlayerRecordForSpawn's record, and when its bag is empty the
// sample items of DevBagItems that the object database holds (a helmet, a breastplate, a ring, a
// potion, a key and a pouch, the pouch as a scene instance of its own so what goes into it is
// kept), spread over the bag.
inline constexpr uint32_t DevBagItems[6] = {601, 602, 603, 604, 605, 606};
TQVCharacter DevStartRecord();
// Where a body spawned under Focus stands: dropped from 1000 above onto the ground (3000 down at
// most); Focus itself when nothing is hit.
TA3f SpawnPointBelow(const TA3f& Focus);

// -- Each frame's validation -----------------------------------------------------------------------
// Spectating, the listener of Env stands 50 above the camera's target. In the Character mode the
// carried light follows the body (unless the game is paused) and the listener stands 50 above the
// body's node while the player's input is active. The modes take the listener from the camera
// (Env's AE_FollowCamera cleared) while they run and give it back as they end.
void PlayValidate(TPlayerControl& Control, TAudioEnvironment* Env);
void SetListenerFollowsCamera(bool On);

// The game viewport closes: the controls go, the body's input lets go of the viewport and the
// scene's and task's events of this unit are left.
void EndPlayModes();

// -- The development start ---------------------------------------------------------------------------
// The scene the command line asked for ("" none), and whether it is an arena map.
std::string& DevStartScene();
bool& DevStartArena();
// A fight instead (kelmora --fight): the level's own first character (the sample level's enemy,
// armed, its brain awake) is spawned as the story spawns it, in place of the bystander, and the
// player stands DevFightDistance in front of it, facing it.
bool& DevStartFight();
inline constexpr float DevFightDistance = 130;
// Where the development start puts the player on an arena map: the first fight spot of the arena
// maps, the bystander 300 ahead of it.
inline constexpr TA3f DevArenaStart{0, 0, 300};
// The level's start (x, z) the development start uses: its "PlayerStart" marker when it has one,
// else the sample level's start.
inline constexpr TA3f DevPlayerStart{8200, 0, 3920};
// Opens "<Name>.lmc" in the game scene (as an arena map when DevStartArena is set), shows it,
// spawns the player at the start and one standing character ahead of it, and enters the Character
// mode. False (logged) when the level cannot be read.
bool EnterDevScene(const std::string& Name);
// The command line's --trace: every play mode writes where the player's body stands four times a
// second (as the development start does), with the character nearest to it, its status and where
// it shows on the screen, so a run driven from outside can follow both.
bool& PlayerTraceWanted();
// The character placed beside the player, or its opponent in a fight (null before EnterDevScene).
TMotileDynamics* DevSceneBystander();
