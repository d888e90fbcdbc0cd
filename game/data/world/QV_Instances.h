// Object instances: base objects are shared templates; whatever changes in play (a garment's
// quality and colours, a chest's contents, a key the player took) lives as an instance in the
// scene or world database, whose link block names its template. This unit makes instances,
// duplicates and promotes them, refreshes them from their templates, moves objects from the scene
// to the world database when the player takes them out of a level, and deletes them. Every
// operation takes and returns scoped UIDs (bit 31 scene, bit 30 world, neither base).
//
// String handles of instances: $80000000 inherits the template's text; $80000000 + index is the
// instance database's own string.
//
// Threads: main thread only (the simulation thread reads the databases under their own locks).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class TObjectDB;

// A base object with the instanced link flag becomes a new scene instance; scoped UIDs and other
// base objects are returned as they are; a missing base object gives 0.
uint32_t MakeInstance(uint32_t UID);
// A new scene object copied from the base object, linked to it, inheriting its texts. A missing
// base object: the UID unchanged.
uint32_t NewInstance(uint32_t BaseUID);
// Scene UID: DuplicateInstance; world UID: 0; base UID: missing 0, instanced NewInstance, else
// unchanged.
uint32_t CloneObject(uint32_t UID);
// 0: 0; missing: unchanged; an instance whose link is not flagged instanced: a fresh instance of
// its template; else a copy of its data and class whose own strings are shared (counted once more).
uint32_t DuplicateInstance(uint32_t SceneUID);
// A placed object becoming the player's or exported: scoped UIDs are refreshed from their template
// and returned; instanced base objects become a scene instance; anything else is returned as is.
uint32_t PromoteToSceneInstance(uint32_t UID);
// Copies the template-owned fields (apparel model, slots, cover, encumbrance, sound, type and
// shader; container grid, capacity and size limit; item model and size) into a scene or world
// instance. Quality-dependent values stay.
void RefreshFromTemplate(uint32_t ScopedUID);
// Every apparel instance of DB refreshed from its template, its quality grade drawn (bit 7) and
// applied from the template's values. Sizes do not change.
void RefreshApparel(TObjectDB& DB);

// Moves a scene object (its contents first) into the world database and returns its world UID;
// a world container has its scene contents moved; other UIDs are returned as they are. A container
// that contains itself (directly or through other containers) is reported ("Object database",
// naming the object) and the inner reference left empty, so the move ends.
uint32_t MoveObjToWorldDB(uint32_t UID);

// The key map: (old scene UID, new world UID) of every operative with mode 0 moved while active;
// ApplyKeyMap re-points door locks of the scene at the keys' world UIDs and stops the map.
void StartKeyMap();
void StopKeyMap();
void ApplyKeyMap();
// The transfer map: every object moved while active, so one reached twice is moved once.
void StartTransferMap();
void StopTransferMap();
const std::vector<std::pair<uint32_t, uint32_t>>& KeyMapPairs();
const std::vector<std::pair<uint32_t, uint32_t>>& TransferMapPairs();

// Deletes a scene or world object and releases its own strings, unless it holds a loot table.
// Base UIDs are ignored.
void RemoveInstanceObj(uint32_t ScopedUID);
// As RemoveInstanceObj, loot tables included.
void DeleteScopedObject(uint32_t ScopedUID);
