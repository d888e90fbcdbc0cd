// Save games. Every story character and every arena career lives in a slot of its own: one block
// file "<base><nnn>.lsv" in the user folder (nnn = 001 .. 999), with an optional checkpoint copy
// "<base><nnn>.lcp" that outlives the player's death. There is no manual save: the game saves on
// leaving a scene, at checkpoints and when play ends.
//
// A save file holds three kinds of entry: "#playerdata" (where the player is, the character, the
// purse or career), "#worldobjdb" (the objects that left their level, with their strings) and one
// entry per visited scene, keyed by the scene's name, holding its content. A save writes all of
// them under ONE commit of the block file's index, so a crash leaves either the previous save or
// the new one, whole: never items moved to the world database with a scene that still holds them.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/names/LM_Names.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/story/QV_PlayerState.h"

class TBlockFileIO;
class TDataLibrary;
class TLargeDataManager;
class TLMCExporter;
class TStringLibrary;

constexpr uint32_t StoryOrderSettingID = 0x6431AC03;
constexpr uint32_t StoryFormatID = 0xDA7AEA02;
constexpr uint32_t ArenaOrderSettingID = 0x6431AC13;
constexpr uint32_t ArenaFormatID = 0xDA7AAA00;
constexpr int SaveKindSave = 1, SaveKindCheckpoint = 2;
constexpr int MaxSaveSlot = 999;

// Entry keys and the chunks of the world database entry.
inline constexpr std::string_view PlayerDataKey = "#playerdata";
inline constexpr std::string_view WorldDBKey = "#worldobjdb";
constexpr uint32_t CID_WorldDBImage = 0xDBDB, CID_WorldDBStrings = 0xDBCD;

// -- Slot file names ------------------------------------------------------------------------------

struct TSlotFileName {
    int Slot = 0;             // 1 .. 999; 0 = not a file of the family
    bool Checkpoint = false;  // ".lcp" rather than ".lsv"
};
// What a directory entry's name says for the family of BaseName: the base name (ASCII case
// ignored), exactly three decimal digits naming 1 .. 999, then ".lsv" or ".lcp" (case ignored).
TSlotFileName ParseSlotFileName(std::string_view FileName, std::string_view BaseName);

// -- The player entry ------------------------------------------------------------------------------

// TPlayerState, its layout and its reader and writer are the story theme's (QV_PlayerState).

// -- A family of slots ----------------------------------------------------------------------------

class TSaveGameManager {
public:
    TSaveGameManager(std::string_view BaseName, uint32_t OrderSettingID, uint32_t FormatID, bool Arena);

    int32_t SaveSlots = -1;                  // -1 until the folder was scanned
    std::vector<int32_t> SaveSlot;           // most recently used first
    std::vector<std::string> SaveCharName;   // the same order
    CStr SaveName{};
    int32_t SaveNameL = 0;
    int32_t CurSaveIdx = -1;                 // -1 before any slot, 0 after the current one was dropped
    // Reads the family's "#playerdata" from the shared block file into LoadedPlayer(); the mask
    // picks the chunks. The default reads the family's layout.
    std::function<bool(int32_t Mask)> LoadPlayerState;
    // The "#playerdata" entry of the current player. The default writes CurrentPlayer().
    std::function<std::vector<uint8_t>()> SavePlayerState;
    const uint32_t OrderSettingID;
    const uint32_t FormatID;
    const bool Arena;
    std::string Folder;                      // the user folder, ending in a separator

    std::string BaseName() const { return CStrToPChar(SaveName); }
    // Folder + base name + the current slot in three digits + ".lsv" (kind 1) or ".lcp" (kind 2).
    std::string GetSaveFileName(int Kind) const;
    // Lists every slot of the family in the folder (a save and its checkpoint once), with the
    // character names their player entries give; unreadable slots are left out.
    void FindSaveGames(const std::string& ScanFolder);
    bool SaveGameAvailable();
    // The most-recent-first order, in the settings held in memory (with at least two slots).
    void ReadContinueMRUOrder();
    void WriteContinueMRUOrder();
    void SetFirstSaveSlot(int32_t Slot);
    // The lowest free number in 1 .. SaveSlots, else SaveSlots + 1, put first with CharName; the
    // block file is pointed at its save and opened. 0 when all 999 numbers are taken.
    int32_t CreateNewSaveSlot(const std::string& CharName);
    // Deletes the current slot's save; the slot stays listed while its checkpoint exists. False
    // (reported) when the save could not be deleted: the slot stays as it was.
    bool RemoveCurrentSave();
    void DeleteCharacterSlot(int Index);
    // The continue screen's preview of a listed slot, from its save, else its checkpoint: the item
    // windows are reset, the player (head, journal and spent experience) read into LoadedPlayer(),
    // the world database and the database of the scene the player stands in (when the save holds
    // that scene) loaded with their apparel refreshed, and the character becomes the current
    // player's, without the race the creation screen showed. The block file stays on the slot's
    // file. False when neither file can be read.
    bool LoadContinueCharacter(int Index);
    // Deletes every save and checkpoint of the story family in Folder that holds "kelmora04" and a
    // world database written by an older version of the game (see NeedsPortalReset); slots left
    // with neither file leave the list. The number of files deleted, each named in the log. The
    // arena family has no portal: nothing is deleted.
    int RemoveOldPastPortal(const std::string& ScanFolder);
};

// -- The module ------------------------------------------------------------------------------------

TSaveGameManager& StorySaves();
TSaveGameManager& ArenaSaves();
// The family the save routines work on (SetGameMode points it at story or arena); story by default.
TSaveGameManager& CurrentSaves();
void SetCurrentSaves(TSaveGameManager& Family);
// The one block file every save routine reads and writes.
TLargeDataManager& SaveBlockFile();
// The file layer every save routine goes through: the block file, the checks that a slot's file
// is there, the folder scans and the deletions. The platform's files unless a layer is set (the
// save fuzzer keeps its files in memory); setting one closes the block file. Null: the platform's.
TBlockFileIO& SaveFileIO();
void SetSaveFileIO(TBlockFileIO* IO);
// The world database's strings.
TStringLibrary& WorldDBStrings();
// The player the next save writes, and the one the last load read.
TPlayerState& CurrentPlayer();
TPlayerState& LoadedPlayer();
// Forgets the families' lists, the current slot, the players and the world database (tests, a
// new session). The hooks stay.
void ResetSaveGames();
// Removes what killed saves left in Folder: the temporary files of both families' slot files
// (".Kelmora001.lsv.tmpXXXXXX", made on the way to a first save, a checkpoint or a restored
// checkpoint, up to the size of a whole save). Only while no other instance can be writing them.
// The number removed.
int RemoveStaleSaveTemporaryFiles(const std::string& Folder);
// The module: joins the start-up's sweep of stale files (the user folder's save leftovers) and
// leaves it.
void InitialiseSaveGames();
void FinaliseSaveGames();

// What the save routines ask of parts of the game that live elsewhere; each part installs its own
// and an unset hook is skipped.
struct TSaveGameHooks {
    // Saving, before anything is written: the player's overall progress into the settings.
    std::function<void()> StoreGlobalProgress;
    // Story saves: the spawn-point chunk at the end of the saved scene's content (the content
    // writer's extra-chunk hook). Arena scenes never carry it.
    std::function<void(TLMCExporter&)> WriteSpawnChunk;
    // A checkpoint made on demand: the state of the game's open windows, before the save.
    std::function<void()> SaveOpenFormsState;
    // The continue screen's preview: the item windows let go of the previous slot's items first.
    std::function<void()> ResetItemGUI;
};
TSaveGameHooks& SaveGameHooks();

// An arena save's step before the player entry: CommitArenaItems then StoreArenaState on the
// current player. True.
bool CommitArenaSave();

// What a save takes from the game besides the player and the world database.
struct TSceneSave {
    CStr SceneKey{};                          // the game scene's name
    bool PlayerDead = false;                  // the body's maximum stamina fell below 0.01
    // The arena's step before its player entry is written: its items go to the world database and
    // the roster into the current player's entry (CommitArenaSave unless a caller sets another).
    std::function<bool()> CommitArenaItems = CommitArenaSave;
    // Writes the game scene's content (the content writer's scene). False: nothing is saved.
    std::function<bool(TLMCExporter&)> WriteScene;
};

// The "#worldobjdb" entry: chunk $DBDB (image) and chunk $DBCD (strings).
std::vector<uint8_t> WorldDBEntry();
// Reads the current save's entry into the world database; a missing or refused entry leaves the
// world database empty (false; a refused one reported naming the save).
bool LoadWorldDBEntry();
// Saves the whole game state into the current slot in one commit. A dead player's save is
// removed instead. False (reported) when nothing was saved; the file then holds the previous save.
bool SaveGame(const TSceneSave& Scene);
// Copies the current save to its checkpoint (a temporary file renamed over the old copy; the save
// itself is only read).
bool MakeCheckpoint();

struct TLoadedGame {
    CStr SceneKey{};
    std::vector<uint8_t> SceneContent;   // the scene's content, from the save or the package
    bool SceneFromPackage = false;
    bool FromCheckpoint = false;
};
// Loads the current slot: player state (LoadedPlayer), world database, and the content of the
// player's scene (from the save, else "<key>.lmc" of Resources when given). A slot with no readable
// save falls back on its checkpoint, which is first restored as the save (temporary file and
// rename) so later saves continue from it. False when neither file, the player or the scene can
// be read.
bool LoadSaveGame(TDataLibrary* Resources, TLoadedGame& Out);
// True when the save holds an entry named Name, or Resources holds Name + ".lmc".
bool SceneExists(const std::string& Name, TDataLibrary* Resources);
// On the way into Target, a scene the save does not hold yet: the scene being left is saved under
// its own name (Leaving), the checkpoint made and a new loot seed drawn for Target's first read.
// False when the save holds Target already (nothing is done), or when the save or the checkpoint
// failed.
bool CheckpointNewScene(const CStr& Target, const TSceneSave& Leaving);
// Saves and makes the checkpoint when the current slot has none.
bool EnsureCheckpoint(const TSceneSave& Scene);

// The scene past the portal and the version of the world database that tell an old story save.
inline constexpr std::string_view PastPortalScene = "kelmora04", BeyondPortalScene = "kelmora06";
// The continue screen's question about the slot LoadContinueCharacter read: must its story be
// reset to the portal? Never for the arena, nor for a save whose portal-reset flag is set (every
// save this game writes). Otherwise true when the save holds "kelmora06"; false when it holds no
// "kelmora04"; else true when its world database was written by an older version.
bool NeedsPortalReset();
// The same question of any open story save, with its player's flags word.
bool PortalResetNeeded(TLargeDataManager& File, uint32_t StoryFlags);
