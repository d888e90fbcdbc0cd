// The player's nodes across a reload of the scene: the scene's content is read again while the
// player's body lives on. Before the content goes, the body's node, the nodes of the items in its
// hands (held items are top-level nodes of the scene, linked to the hands by the simulation) and
// the player's own particle effect leave the scene for the world sector, owned here; their lights
// leave the scene's lighting, so that they register afresh wherever the nodes are appended again.
// On the frame after, the effect goes back into the scene and the body and its items into the
// sector of the room the body stands in (in a grid level; the scene itself otherwise).
//
// Nothing here changes what the simulation thread steps (the body's fields): the reload's actions
// on the simulation's queue do that (QV_PlayerLight.h). The nodes are taken out of their parents
// once the simulation has let go of the scene's content (its reset drops every body of the scene),
// as the scene is emptied: RequestPlayerCarry asks, the emptying carries.
//
// Threads: the main thread.
#pragma once

#include <vector>

#include "scene/content/LM_Import_LMC2.h"

class T3DNode;
class TParticleSystem;
class TScene;
class TSector;

// -- The player's own effect ----------------------------------------------------------------------
// A particle effect that belongs to the player (borrowed: the scene owns its node). Before it is
// touched it is looked for among the scene's nodes: an effect whose node went meanwhile is
// forgotten, never reached.
void SetPlayerEffect(TParticleSystem* Effect);
TParticleSystem* PlayerEffect();

// -- Out of the scene -------------------------------------------------------------------------------
// The reload asks for the carry (the scene task's reload, ahead of the emptying); the emptying
// carries once its simulation has let go of the scene's bodies (the collision passes read the nodes'
// parents without the node lock). Forgotten with the carried nodes (TakeCarriedPlayerNodes).
void RequestPlayerCarry();
bool PlayerCarryRequested();
// The player's effect (when Scene holds it) and, with a player body whose node is in Scene, the
// body's node and its held items' nodes leave Scene for the world sector, owned here; every light
// below them leaves the scene's lighting; the held items' lights are given their charge's strength
// again (DimItemLights). Nodes carried already stay carried; the request is taken. True when the
// body is carried. Only while the simulation steps none of the nodes.
bool CarryPlayerOutOfScene(TScene& Scene);
bool PlayerBodyCarried();
bool PlayerEffectCarried();
// The carried nodes, handed over (and forgotten here, the request too): a scene emptied without
// the player frees them once its simulation has let go of them.
std::vector<OwnedNode> TakeCarriedPlayerNodes();

// -- Back into the scene -----------------------------------------------------------------------------
// The sector Node belongs in within Scene: in a grid level (the scene's rooms), the room sector
// under the node's centre (the level's own sector off every room); otherwise the scene.
TSector* PlayerHomeSector(TScene& Scene, const T3DNode& Node);
// The carried effect becomes a child of Scene, appended. False when none was carried.
bool BringPlayerEffectBack(TScene& Scene);
// The carried body and its items become children of the body's home sector (its grid position
// cleared, so the sector files it afresh) and are appended there. The home sector, or null when no
// body was carried.
TSector* BringPlayerBodyBack(TScene& Scene);
