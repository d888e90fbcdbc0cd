// Spawning characters: a character record becomes a living body standing at a place, a body restored
// from its saved state (a level entered again, a save game), or a limp body posed exactly as it
// lay. The hand items are loaded from the objects package as bodies of their own and gripped, and
// the worn items' armour, abilities and encumbrance applied (QV_EquipEffects.h). Also the loading
// of one item's model.
//
// What a spawn returns: the character's root node, built, placed and dressed but not yet in the
// scene: the caller adds it to the sector it was built for and appends it (TScene::AddChild,
// TScene::AppendContent), which hands it to the simulation (the body's set-up runs on the
// simulation thread as it joins). The hand items are already in the sector, set up for the
// simulation at the hands that take them; the simulation thread grips them once the body has
// joined (the program's timer queue), and the main thread's next frame gives the body its
// equipment values and saved stamina again. The scene gets a simulation first when it has none
// (AddEmptySceneSimulation).
//
// Threads: the main thread, the body not yet simulated.
#pragma once

#include <cstdint>
#include <vector>

#include "characters/body/QV_MotileBody.h"
#include "game/data/characters/QV_Character.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/content/LM_Import_LMC2.h"

class TCharacterFactory;
class TSector;
class TScene;

// The factory the spawns build with; null: the program's (InitCharacterFactory). Tests and tools that
// keep a factory of their own set it.
extern TCharacterFactory* SpawnFactory;

// Marks of spawned characters and loaded item models (NodeFlag).
constexpr uint32_t NF_ItemModelChild = 0x5000;   // every descendant of a loaded item model
// ObjFlag of a held item's mesh that casts shadows as it moves.
constexpr uint32_t OF_DynamicMesh = 0x10000;
// Sequences a spawn starts: idle, a golem's idle, limp.
constexpr int32_t SeqIdle = 19, SeqGolemIdle = 25, SeqLimp = 3;
// The root stands this much below its character height when spawned from a placement.
constexpr float SpawnDrop = 7;
constexpr uint32_t StatusLimp = 0xA00;

// -- Spawning ---------------------------------------------------------------------------------------
// Once the body has joined (its simulation's set-up gives it its race's stamina and traits), the
// main thread's queue gives it again what the spawn gave it: its equipment's values and a saved
// stamina. A spawned body that is thrown away without joining is let go of with ForgetSpawn.
void ForgetSpawn(const TMotileDynamics& Body);

// A living character from Record at Transform (rows 0..2 the rotation, row 2 the facing; row 3 the
// ground point): its root stands CharHgt - 7 above it. Null when the factory could not build it
// (the factory said why).
OwnedNode SpawnCharacter(TSector& Sector, TQVCharacter& Record, const TA4x3f& Transform);
// A character from its saved state: in its saved sequence (else idle, a golem's idle for a golem),
// posed from its stored matrices when it has them, else standing at Pos facing Dir; wound healing,
// golem station and stamina restored. A Status of $A00 spawns it limp (SpawnLimpCharacter).
OwnedNode SpawnSavedCharacter(TSector& Sector, TQVCharacter& Record, const TCharacterParams& Params);
// A limp (dead) body posed from Mats (PoseBodyFromMatrices).
OwnedNode SpawnLimpCharacter(TSector& Sector, TQVCharacter& Record, const std::vector<TA4x3f>& Mats);

// Gives Body's nodes the world matrices of Mats: Mats[0] the root's, the rest in the order a depth
// first walk meets the limbs, each matched to the child whose direction from its parent best fits
// the stored one. Local matrices follow. The number of matrices used (at most Mats' size).
int32_t PoseBodyFromMatrices(TMotileDynamics& Body, const std::vector<TA4x3f>& Mats);

// -- Limp bodies standing again --------------------------------------------------------------------
// A limp body's limbs given back to it (the simulation thread, or a body not yet simulated): its
// voice at its scale; every part with a controller id solved by the body solver again, at its own
// mass and awake; every foot's toe meeting the ground again; its animation running.
void RestoreLimbControl(TMotileDynamics& Body);
// A fallen body stood up again (the simulation thread): RestoreLimbControl; the weapons that fell
// from its hands taken up again (RegripDroppedWeapons); fists when HandsEmpty
// (its record's current hand set holds nothing) unless it wields giant claws (type 52); no
// opponent; half its maximum stamina; limp (MS_Limp) at no balance, from where it gets up by
// itself; woken, its step sounds taken again, its prone transform and encumbrance renewed.
void ReviveCharacterBody(TMotileDynamics& Body, bool HandsEmpty);
constexpr uint32_t WieldGiantClaws = 52;

// -- Items --------------------------------------------------------------------------------------------
// One item's model read from the objects package (ObjectModels()) into Sector as a physical object:
// every node's function id the item's UID, the top node NF_DBObject and its descendants
// NF_ItemModelChild, its rigid body a body part (TMotilePart) with the item's weapon or shield
// values, a garment's placeholders its generated materials (GiveItemModelMaterials). With Append
// the nodes join the sector and the scene. Null for a missing item, item record, package, entry or
// model without a body.
OwnedNode LoadItemModel(uint32_t UID, TSector& Sector);
P3DNode LoadItemModelInto(uint32_t UID, TSector& Sector);   // appended: the sector owns it
// A garment's model (an item with an apparel record) takes the materials its apparel description
// generates in place of its placeholders (the spawn factory's, else the program's, when one is
// made); LoadItemModel does this for every model it reads. False for an item without an apparel
// record, without a factory, or a model without placeholders.
bool GiveItemModelMaterials(T3DNode& Top, uint32_t UID, TScene& Scene);
// The hand items of Record loaded and given to Body (HandEqp, Shield, Torch, AddWeapon); the nodes
// are owned by Keep until GripHandItems puts them into the hands.
void LoadHandItems(TMotileDynamics& Body, const TQVCharacter& Record, TSector& Sector, std::vector<OwnedNode>& Keep);
// The loaded items set up for the scene's simulation at the hands, and their grip queued for the
// simulation thread: hand 0's weapon, then (unless both hands hold one two-handed item) the shield,
// the torch or a second weapon in hand 1; then the sequence set (unarmed without items).
void GripHandItems(TMotileDynamics& Body, TSector& Sector, std::vector<OwnedNode>& Keep);

// -- Shadows of held items ------------------------------------------------------------------------------
void SetMeshesDynamic(T3DNode& Node);
void ClearMeshesDynamic(T3DNode& Node);
void SetCharMeshesDynamic(TMotileDynamics& Body);

// -- Simulation -----------------------------------------------------------------------------------------
// The scene's simulation made (the program's simulation thread) without handing it the scene's
// existing nodes; the scene's own when it has one.
void AddEmptySceneSimulation(TScene& Scene);
