// The player's body in the game scene: built from a character record (a new game) or from the
// character the last load read (a continued one), and the player's items kept consistent as the
// player moves between levels: taken out of the level into the world database on the way out, and
// left out of a level's content that would bring them a second time.
//
// The body is the program's player body (PlayerBody(), characters/body/QV_FrontEnd.h): it carries
// node flag NF_PlayerNode and the player's behaviour instead of an NPC brain. The character the
// player plays is the save module's CurrentPlayer().Character.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "game/data/characters/QV_Character.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/content/LM_Import_LMC2.h"

class TMotileDynamics;

// The player's node (NodeFlag).
constexpr uint32_t NF_PlayerNode = 0x1000;   // the bit of NF_RunTime: the content writer leaves it out of saved levels

// -- Spawning ------------------------------------------------------------------------------------
// A new game's player: Record (its race bits cleared: the player is human) becomes the current
// player character and is built into the game scene (made when missing) at Params' place with
// Params' stamina; the body is the player's, attached to the scene and appended, and its journal
// starts blank. Null, reported, when the body could not be built.
TMotileDynamics* SpawnPlayerCharacter(const TQVCharacter& Record, const TCharacterParams& Params);
// A continued game's player: LoadedPlayer().Character (race kept) with LoadedPlayerParams()
// becomes the current player character, replacing the previous one, and is built into the game
// scene. The caller attaches it: the body's node is left free in the scene's sector, and the
// journal stays as loaded. Null, reported, when the body could not be built.
TMotileDynamics* SpawnSavedPlayer();
// Where and how the loaded player stands: the placement the last load read (a body standing at
// the origin with full stamina when it read none).
TCharacterParams& LoadedPlayerParams();
// The player's body goes (a level or the menu replaces the scene's content): no body is the
// player's any more.
void ForgetPlayer();

// -- Items across levels -------------------------------------------------------------------------
// Within one transfer of the object database, every worn item and both items of both hand sets of
// the current player character move into the world database (their UIDs replaced); a node of the
// player's body whose function id named an old first-hand-set UID takes the new one; every
// inventory item takes the new UID of a first-hand-set item of the same old UID, else is moved
// itself.
void MovePlayerItemsToWorldDB();
// Deletes from freshly read top nodes every node whose non-zero function id is the UID of either
// item of the current character's first hand set or of an inventory item; a node of kind 17 stays
// but the same test runs over its children. The rest keep their order.
void FilterPlayerItemNodes(std::vector<OwnedNode>& Nodes);

// -- Items across a reload of the scene ----------------------------------------------------------
// The scene database is emptied when the same level is read again (the arena's bouts); the player's
// scene items (UIDs $80000000..$BFFFFFFF: worn, both hand sets, the inventory) wait in a database
// of their own meanwhile. StashPlayerSceneItems copies each into it once (instanced ones promoted
// first), points the character's references and the held items' nodes at the copies and empties
// the scene database and its texts; RestorePlayerSceneItems brings them back as new scene objects,
// the references and nodes following, and empties the store. A second stash before the restore
// changes nothing (the items are in the store already); a restore without a stash does nothing.
void StashPlayerSceneItems();
void RestorePlayerSceneItems();
bool PlayerSceneItemsStashed();
