// Character files and how a character's items follow it. A character record names its items by
// scoped UID, which only mean something in the database they came from: the items move into the
// world database when the character leaves a level, into a database of their own when it is
// stored in a file, and back into the scene database when a file or a preset is loaded.
//
// A character image (a file, or an entry of the actors package):
//   the record (TQVCharacter's stream), then chunks {u32 id, u32 size, size bytes} while at least
//   nine bytes remain: $DBCD the string library of the items' own texts, $DBDB the object database
//   of the character's items; chunks of other ids are skipped. A chunk whose size runs past the
//   image ends the reading (reported, naming the image): what was read before it stands.
//
// Placed characters: a level's content places characters (TPlacedCharacters); SpawnSceneCharacter
// builds one into its scene (limp when its state says so) with its stamina.
//
// The player's character file: "player.qvc" in the "Characters" folder of the user folder.
//
// Threads: main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/data/characters/QV_Character.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/content/LM_Import_LMC2.h"

class TObjectDB;
class TScene;
class TStringLibrary;
class TDataLibrary;

constexpr uint32_t CharChunkStrings = 0xDBCD, CharChunkObjects = 0xDBDB;

// -- Moving items --------------------------------------------------------------------------------------
// Every worn item, then every loadout's worn and hand items, then both hand sets and the inventory
// moved into the world database (MoveObjToWorldDB, one transfer: an item named twice moves once
// and every reference takes its new UID). A worn item that fails to move ends the worn list's move.
void MoveCharItemsToWorldDB(TQVCharacter& C);
void MoveContainerToWorldDB(TQVItemContainer& Container);
// Deletes every worn and inventory item of scene or world scope (loot tables too); base items and
// the lists themselves stay.
void DeleteCharacterItems(const TQVCharacter& C);

// -- Between databases ----------------------------------------------------------------------------------
// A scoped UID whose entry Source holds becomes a new scene object (its own texts copied into the
// scene's strings, $80000000 when unreadable; its class copied): its scene UID. Other UIDs are
// returned as they are.
uint32_t ImportObjToSceneDB(uint32_t UID, const TObjectDB& Source);
// An object whose link is flagged instanced is promoted to a scene instance, then copied into
// Target (every text resolved and copied into Target's strings, a missing text $80000000): the
// copy's UID with bit 31. Others are returned as they are.
uint32_t ExportObjToDB(uint32_t UID, TObjectDB& Target);
// Any object (base, world or scene) copied into Target as ExportObjToDB copies, without promoting
// it first: the copy's UID with bit 31; 0 when the object cannot be read or copied.
uint32_t CopyObjToDB(uint32_t UID, TObjectDB& Target);
// Every worn, hand and inventory UID above $3FFFFFFF imported from Source; an item named twice
// (held and in the inventory) is imported once.
void ImportCharacterItems(TQVCharacter& C, const TObjectDB& Source);

// -- Character images -----------------------------------------------------------------------------------
// The record, then its items' strings and database (Items and Strings may be null: no chunk).
std::vector<uint8_t> CharacterImage(const TQVCharacter& C, const TObjectDB* Items, const TStringLibrary* Strings);
// Reads a character image into C: the record, its chunks, the items' apparel refreshed and the
// items imported into the scene database. False (reported with Origin, C untouched) when the
// record is refused; a damaged chunk stops the reading of the chunks (reported).
bool LoadCharacterFromMem(std::span<const uint8_t> Image, TQVCharacter& C, const std::string& Origin = "character image");
// The same for a file read whole (the items refreshed from their templates). False when the file
// cannot be read or its record is refused; C untouched.
bool LoadCharacterFile(const std::filesystem::path& File, TQVCharacter& C);
// Only the record of a character file.
bool ReadCharacterFile(const std::filesystem::path& File, TQVCharacter& C);

// -- The actors package -----------------------------------------------------------------------------------
// Opens "actors.lpk", an entry of Resources, as the presets' package (kept until CloseActorLibrary).
bool OpenActorLibrary(TDataLibrary& Resources);
void CloseActorLibrary();
// The presets' package as another unit opened it (the front end's set-up; borrowed, null to let
// go): used in place of one opened here.
void SetActorLibrary(TDataLibrary* Library);
TDataLibrary* ActorLibrary();
// The preset Name (its record and items) loaded into C, its name cleared. False, C unchanged, when
// the package lacks it.
bool LoadPresetCharacter(std::string_view Name, TQVCharacter& C);

// -- Placed characters ------------------------------------------------------------------------------------
// The body of a character placed in Scene's world sector: limp from its stored matrices for a
// Status of $A00, else spawned from its state; its stamina the params'. Added and appended to the
// scene; null when it could not be built.
P3DNode SpawnSceneCharacter(TQVCharacter& Record, const TCharacterParams& Params, TScene& Scene);

// The content reader's maker of old-layout game objects ($CA00): the character record at the
// reader's position (within the object's chunk), its place lowered by 7; a kind-4 object lies limp
// in its 20 stored transforms, any other is spawned standing; the node is named after the
// character. Null (the reader moves on) when the record is refused or the body cannot be built.
OwnedNode CreateGameCharacterHook(TLMCReader& Reader, TSector& Sector, const TOldGameObject& Object);
// Module (the game's module table): registers the hook with the content reader.
void InitialiseCharacterFiles();
void FinaliseCharacterFiles();

// -- The player's character file --------------------------------------------------------------------------
std::filesystem::path PlayerCharFilePath();
// The player's character file into Record; without one (or unreadable) Record becomes the default
// character wearing the base garment. True when the file was read.
bool LoadPlayerCharFile(TQVCharacter& Record);
