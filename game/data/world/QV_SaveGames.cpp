// Save games: slot files, the families' lists and order, saving and loading.
#include "game/data/world/QV_SaveGames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_LittleEndian.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_StoreSettings.h"
#include "core/maths/LM_Random.h"
#include "core/base/LM_HookOrder.h"
#include "core/base/LM_MessageSink.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/arena/QV_ArenaRoster.h"
#include "game/data/world/QV_BlockFile.h"
#include "game/data/world/QV_Instances.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "scene/content/LME_Export_LMC2.h"
#include "platform/LP_Files.h"
#include "scene/content/LM_Import_LMC2.h"

namespace {

// Only the 26 ASCII capitals change and every other byte passes through as it is, so file name
// matching does not depend on the locale.
char LowerAscii(char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; }
bool SameNoCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I)
        if (LowerAscii(A[I]) != LowerAscii(B[I])) return false;
    return true;
}

CStr Key(std::string_view Text) { return StrToCStr(Text); }

void ReportSave(const std::string& Text) { ReportMessage(MK_Error, "Save game", Text); }

// Set by SetCurrentSaves and cleared by ResetSaveGames. While it is null, CurrentSaves answers
// with the story family.
TSaveGameManager* Current = nullptr;

// The chunk after a world database entry's header, bounds-checked; false at the end or when the
// size passes the entry.
bool NextChunk(std::span<const uint8_t> Bytes, size_t& Pos, uint32_t& Id, std::span<const uint8_t>& Payload, bool& Bad) {
    // Bad is what separates the two false results: a clean end leaves it false, a truncated or
    // oversized chunk sets it. A caller must look at it once its loop stops.
    Bad = false;
    if (Pos == Bytes.size()) return false;
    if (Bytes.size() - Pos < 8) {
        Bad = true;
        return false;
    }
    Id = GetLE32(Bytes.data() + Pos);
    const uint32_t Size = GetLE32(Bytes.data() + Pos + 4);
    // The bytes left are compared by subtraction, after the check above has made sure of 8 header
    // bytes, so a huge size cannot wrap the sum. With 20 bytes and Pos 0, a size of 12 fits and
    // moves Pos to 20, the end; 13 is refused.
    if (Size > Bytes.size() - Pos - 8) {
        Bad = true;
        return false;
    }
    Payload = Bytes.subspan(Pos + 8, Size);
    Pos += 8 + size_t(Size);
    return true;
}

// The file layer every save routine goes through; null: the platform's.
TBlockFileIO* SaveIO = nullptr;

std::vector<std::string> FolderFileNames(const std::string& Folder) { return SaveFileIO().FileNames(Folder); }

// True when the file's "#worldobjdb" entry holds a database image whose version tag (the word at
// byte 8, after the image chunk's header) is readable and not this version's. A missing entry
// holds no objects of any version.
bool OldWorldDatabase(TLargeDataManager& File) {
    std::vector<uint8_t> Bytes;
    // Twelve bytes are the 8-byte chunk header plus the 4-byte tag. A shorter entry has no
    // readable tag and does not count as old.
    if (!File.GetData(Key(WorldDBKey), Bytes) || Bytes.size() < 12) return false;
    return GetLE32(Bytes.data() + 8) != ObjDBTag;
}

}  // namespace

// -- Slot file names ------------------------------------------------------------------------------

TSlotFileName ParseSlotFileName(std::string_view FileName, std::string_view BaseName) {
    // Seven characters follow the base: three digits and a four-character extension. For base
    // "Kelmora", "Kelmora012.lsv" has 7 + 7 = 14 characters and gives slot 12. With the length
    // fixed here, the substr calls below stay in range.
    if (FileName.size() != BaseName.size() + 7) return {};
    if (!SameNoCase(FileName.substr(0, BaseName.size()), BaseName)) return {};
    const std::string_view Digits = FileName.substr(BaseName.size(), 3);
    int Slot = 0;
    // Exactly three decimal digits: anything else in their place ("1.l", " 12", "+01") is
    // another file.
    for (char C : Digits) {
        if (C < '0' || C > '9') return {};
        Slot = Slot * 10 + (C - '0');
    }
    // "000" passes the digit test but names no slot; 0 is the result that means "not of this
    // family".
    if (Slot < 1) return {};
    const std::string_view Ext = FileName.substr(BaseName.size() + 3);
    if (SameNoCase(Ext, ".lsv")) return {Slot, false};
    if (SameNoCase(Ext, ".lcp")) return {Slot, true};
    return {};
}

// -- A family of slots ----------------------------------------------------------------------------

TSaveGameManager::TSaveGameManager(std::string_view Base, uint32_t OrderID, uint32_t Format, bool IsArena)
    : OrderSettingID(OrderID), FormatID(Format), Arena(IsArena) {
    SaveName = StrToCStr(Base);
    SaveNameL = CStrLength(SaveName);
    // Both default functions capture this, so they go on working on this very object: a copied
    // manager would carry functions that still refer to the first one. LoadPlayerState expects the
    // block file to be already pointed at the wanted slot and opened.
    LoadPlayerState = [this](int32_t Mask) {
        std::vector<uint8_t> Bytes;
        TLargeDataManager& File = SaveBlockFile();
        if (!File.GetData(Key(PlayerDataKey), Bytes)) return false;
        std::string Problem;
        if (!ReadPlayerEntry(Bytes, Arena, Mask, LoadedPlayer(), Problem)) {
            ReportSave("Save file " + File.FileName + ": " + Problem + ".");
            return false;
        }
        // An outdated career's hub is built afresh from the package.
        if (LoadedPlayer().ArenaOutdated && File.DataExists(Key(ArenaHubScene))) File.RemoveData(Key(ArenaHubScene));
        return true;
    };
    SavePlayerState = [this] { return WritePlayerEntry(CurrentPlayer(), Arena); };
}

std::string TSaveGameManager::GetSaveFileName(int Kind) const {
    char Digits[16];
    // The clamp keeps the number to three digits. With no slot chosen (-1 or 0) the name ends in
    // "000", which ParseSlotFileName never accepts as a slot.
    std::snprintf(Digits, sizeof Digits, "%03d", std::clamp(CurSaveIdx, 0, MaxSaveSlot));
    return Folder + BaseName() + Digits + (Kind == SaveKindCheckpoint ? ".lcp" : ".lsv");
}

// Each candidate file is opened in turn through the shared block file and its player entry read
// into LoadedPlayer(). A scan therefore closes whatever save was open and overwrites the last
// loaded player.
void TSaveGameManager::FindSaveGames(const std::string& ScanFolder) {
    SaveSlot.clear();
    SaveCharName.clear();
    TLargeDataManager& File = SaveBlockFile();
    for (const std::string& Name : FolderFileNames(ScanFolder)) {
        const TSlotFileName S = ParseSlotFileName(Name, BaseName());
        // A number is listed once its first readable file was read, so the other file of the pair
        // is skipped. If the first one cannot be read, the number is not listed yet and the other
        // file still gets its turn.
        if (S.Slot == 0 || std::find(SaveSlot.begin(), SaveSlot.end(), S.Slot) != SaveSlot.end()) continue;
        char Digits[16];
        std::snprintf(Digits, sizeof Digits, "%03d", S.Slot);
        File.CloseFile();
        File.FileName = ScanFolder + BaseName() + Digits + (S.Checkpoint ? ".lcp" : ".lsv");
        if (!File.OpenFile()) continue;
        if (!LoadPlayerState(0)) continue;
        SaveSlot.push_back(S.Slot);
        SaveCharName.push_back(CStrToPChar(LoadedPlayer().Character.Name));
    }
    // The count must be set before the order is read: ReadContinueMRUOrder returns at once while
    // SaveSlots is below 2. It also turns the -1 of an unscanned family into a real count, 0
    // included.
    SaveSlots = int32_t(SaveSlot.size());
    ReadContinueMRUOrder();
    File.CloseFile();
}

// The folder is scanned on the first question only; later calls answer from the list until
// ResetSaveGames sets the count back to -1.
bool TSaveGameManager::SaveGameAvailable() {
    if (SaveSlots < 0) FindSaveGames(Folder);
    return SaveSlots > 0;
}

// Rebuilds both lists in the stored order, then appends the slots the setting does not mention.
// With slots 1, 2, 3 listed and 3, 5, 1 stored, the result is 3, 1, 2: the 5 matches nothing and
// is passed over.
void TSaveGameManager::ReadContinueMRUOrder() {
    if (SaveSlots < 2) return;
    std::vector<uint8_t> Stored;
    if (!GetStoredSetting({OrderSettingID}, Stored) || Stored.size() < 4) return;
    std::vector<bool> Placed(SaveSlot.size(), false);
    std::vector<int32_t> Slots;
    std::vector<std::string> Names;
    // The setting is a plain run of 4-byte slot numbers; one to three bytes left over at its end
    // are ignored.
    for (size_t At = 0; At + 4 <= Stored.size(); At += 4) {
        const int32_t N = int32_t(GetLE32(Stored.data() + At));
        // Placed makes sure that a number stored twice moves its slot only once, so the rebuilt
        // lists keep the length of the old ones.
        for (size_t I = 0; I < SaveSlot.size(); ++I)
            if (!Placed[I] && SaveSlot[I] == N) {
                Placed[I] = true;
                Slots.push_back(SaveSlot[I]);
                Names.push_back(SaveCharName[I]);
                break;
            }
    }
    for (size_t I = 0; I < SaveSlot.size(); ++I)
        if (!Placed[I]) {
            Slots.push_back(SaveSlot[I]);
            Names.push_back(SaveCharName[I]);
        }
    SaveSlot = std::move(Slots);
    SaveCharName = std::move(Names);
}

void TSaveGameManager::WriteContinueMRUOrder() {
    // One slot needs no order, so nothing is written then and a setting stored earlier stays as it
    // was.
    if (SaveSlot.size() < 2) return;
    std::vector<uint8_t> Bytes;
    for (int32_t S : SaveSlot) AppendLE32(Bytes, uint32_t(S));
    StoreSetting({OrderSettingID}, Bytes);
}

void TSaveGameManager::SetFirstSaveSlot(int32_t Slot) {
    auto It = std::find(SaveSlot.begin(), SaveSlot.end(), Slot);
    if (It == SaveSlot.end()) return;
    const size_t I = size_t(It - SaveSlot.begin());
    // Rotating the range that ends just after the slot brings it to the front and keeps the others
    // in order: 4, 7, 2 with slot 2 (I = 2) becomes 2, 4, 7. The names are rotated by the same
    // amount, since the two lists are matched by index.
    std::rotate(SaveSlot.begin(), SaveSlot.begin() + ptrdiff_t(I), SaveSlot.begin() + ptrdiff_t(I) + 1);
    std::rotate(SaveCharName.begin(), SaveCharName.begin() + ptrdiff_t(I), SaveCharName.begin() + ptrdiff_t(I) + 1);
    WriteContinueMRUOrder();
}

int32_t TSaveGameManager::CreateNewSaveSlot(const std::string& CharName) {
    if (SaveSlots < 0) FindSaveGames(Folder);
    // If 1 .. SaveSlots are all listed, the next number is free. Otherwise the loop finds the
    // lowest gap: slots 1, 2 and 4 give a count of 3, and N = 3 is the first one missing.
    int32_t New = SaveSlots + 1;
    for (int32_t N = 1; N <= SaveSlots; ++N)
        if (std::find(SaveSlot.begin(), SaveSlot.end(), N) == SaveSlot.end()) {
            New = N;
            break;
        }
    if (New > MaxSaveSlot) {
        ReportSave("Every save slot of " + BaseName() + " (1 to 999) is in use; delete a character to start another.");
        return 0;
    }
    SaveSlot.insert(SaveSlot.begin(), New);
    SaveCharName.insert(SaveCharName.begin(), CharName);
    SaveSlots = int32_t(SaveSlot.size());
    // GetSaveFileName builds its name from CurSaveIdx, so the index has to be set before the block
    // file is pointed at the new save below.
    CurSaveIdx = New;
    WriteContinueMRUOrder();
    TLargeDataManager& File = SaveBlockFile();
    File.CloseFile();
    File.FileName = GetSaveFileName(SaveKindSave);
    File.OpenFile();
    return New;
}

bool TSaveGameManager::RemoveCurrentSave() {
    // With no current slot there is nothing to delete, which counts as success.
    if (CurSaveIdx < 1) return true;
    TLargeDataManager& File = SaveBlockFile();
    File.CloseFile();
    File.FileName = GetSaveFileName(SaveKindSave);
    // A save that could not be deleted is still there (and reported): its slot stays listed.
    if (!File.ClearFile()) return false;
    // A good checkpoint keeps the slot listed and also leaves CurSaveIdx on it, so LoadSaveGame
    // can still go on from that checkpoint.
    if (CheckSaveFile(GetSaveFileName(SaveKindCheckpoint), FormatID, SaveFileIO())) return true;
    auto It = std::find(SaveSlot.begin(), SaveSlot.end(), CurSaveIdx);
    if (It != SaveSlot.end()) {
        // The name goes first because its position is worked out from It, which is no longer valid
        // after SaveSlot.erase.
        SaveCharName.erase(SaveCharName.begin() + (It - SaveSlot.begin()));
        SaveSlot.erase(It);
        SaveSlots = int32_t(SaveSlot.size());
    }
    CurSaveIdx = 0;
    return true;
}

// Index is a position in the list, not a slot number. Both lists and the count are shortened
// together, and CurSaveIdx ends at 0, so SaveGame refuses to write until another slot is chosen.
void TSaveGameManager::DeleteCharacterSlot(int Index) {
    if (Index < 0 || size_t(Index) >= SaveSlot.size()) return;
    // The block file may have one of the two files open, so it is closed before they are deleted.
    SaveBlockFile().CloseFile();
    CurSaveIdx = SaveSlot[size_t(Index)];
    for (int Kind : {SaveKindSave, SaveKindCheckpoint}) {
        const std::string Name = GetSaveFileName(Kind);
        if (!SaveFileIO().Remove(Name)) ReportSave("Failed to delete " + Name + ".");
    }
    SaveSlot.erase(SaveSlot.begin() + Index);
    SaveCharName.erase(SaveCharName.begin() + Index);
    SaveSlots = int32_t(SaveSlot.size());
    CurSaveIdx = 0;
}

// Index is a position in the list. Once it is accepted, CurSaveIdx stays on the slot even when the
// load fails, and the block file keeps the last name tried.
bool TSaveGameManager::LoadContinueCharacter(int Index) {
    if (Index < 0 || size_t(Index) >= SaveSlot.size()) return false;
    if (SaveGameHooks().ResetItemGUI) SaveGameHooks().ResetItemGUI();
    CurSaveIdx = SaveSlot[size_t(Index)];
    TLargeDataManager& File = SaveBlockFile();
    File.CloseFile();
    File.FileName = GetSaveFileName(SaveKindSave);
    if (!SaveFileIO().IsFile(File.FileName)) {
        File.FileName = GetSaveFileName(SaveKindCheckpoint);
        if (!SaveFileIO().IsFile(File.FileName)) return false;
    }
    if (!File.OpenFile() || !LoadPlayerState(PlayerMaskPreview)) return false;
    if (LoadWorldDBEntry()) RefreshApparel(WorldObjectDB());
    // The scene the player stands in: only its own database, which holds the scene-scope items the
    // character carries. It replaces the previous preview's, so no slot shows another's items.
    std::vector<uint8_t> Scene;
    if (File.GetData(LoadedPlayer().SceneKey, Scene)) {
        SceneObjectDB().Clear();
        SceneDBStrings().Clear();
        TLMCReader Reader;
        Reader.FileName = File.FileName + ", scene " + CStrToPChar(LoadedPlayer().SceneKey);
        // The hook has to be on the reader before AcquireLocalDB runs, as that call reads the
        // database the hook is there to direct.
        HookSceneDatabase(Reader);
        Reader.AssignMemBlock(TMemoryBlock::View(Scene.data(), uint32_t(Scene.size())));
        if (Reader.AcquireLocalDB()) RefreshApparel(SceneObjectDB());
    }
    // Bits 8-15 of the profession (the race shown while creating) are not the loaded character's.
    LoadedPlayer().Character.Profession &= ~ProfRaceBits;
    // Only the character is copied; the scene key, the flags and the rest of what was read stay in
    // LoadedPlayer(), where NeedsPortalReset looks for the flags.
    CurrentPlayer().Character = LoadedPlayer().Character;
    return true;
}

// Works in two passes: each slot file is tested and deleted by itself, then the list is matched
// against what the folder still holds. A save and its checkpoint are judged separately, so one can
// go while the other stays.
int TSaveGameManager::RemoveOldPastPortal(const std::string& ScanFolder) {
    if (Arena) return 0;
    TLargeDataManager& Shared = SaveBlockFile();
    int Removed = 0;
    for (const std::string& Name : FolderFileNames(ScanFolder)) {
        if (ParseSlotFileName(Name, BaseName()).Slot == 0) continue;
        const std::string Path = ScanFolder + Name;
        bool Old = false;
        {
            // A store of its own: the shared one may hold the game's current slot.
            TLargeDataManager Probe(SaveFileIO());
            Probe.FileName = Path;
            // The conditions run in this order because the later two need an open file. The
            // surrounding block ends Probe's life before the path is deleted.
            Old = Probe.OpenFile() && Probe.DataExists(Key(PastPortalScene)) && OldWorldDatabase(Probe);
        }
        if (!Old) continue;
        // If the shared block file points at this very path, it lets go of it before the deletion.
        if (Shared.FileName == Path) Shared.CloseFile();
        if (!SaveFileIO().Remove(Path)) {
            ReportSave("Failed to delete " + Path + ".");
            continue;
        }
        ++Removed;
        ReportMessage(MK_LogOnly, "Save game", "Deleted " + Path + ": a story past the portal saved by an older version.");
    }
    // A count of -1 means that no list was built yet, so there is nothing to bring up to date; a
    // later scan will see only the files left.
    if (Removed == 0 || SaveSlots < 0) return Removed;
    // Slots with a file left stay listed (a checkpoint outlives its save).
    std::vector<int32_t> Left;
    // The folder is read again instead of subtracting the deleted names, so a slot whose file
    // could not be deleted stays listed as well.
    for (const std::string& Name : FolderFileNames(ScanFolder))
        if (const int32_t S = ParseSlotFileName(Name, BaseName()).Slot) Left.push_back(S);
    // Going from the back means that an erase shifts only entries already visited. The test
    // compares before it decrements, so the unsigned index runs from size - 1 down to 0 and the
    // loop is skipped for an empty list.
    for (size_t I = SaveSlot.size(); I-- > 0;)
        if (std::find(Left.begin(), Left.end(), SaveSlot[I]) == Left.end()) {
            // The current slot is dropped while SaveSlot[I] still holds its number, before the
            // erase below.
            if (CurSaveIdx == SaveSlot[I]) CurSaveIdx = 0;
            SaveSlot.erase(SaveSlot.begin() + ptrdiff_t(I));
            SaveCharName.erase(SaveCharName.begin() + ptrdiff_t(I));
        }
    SaveSlots = int32_t(SaveSlot.size());
    return Removed;
}

// -- The module ------------------------------------------------------------------------------------

TSaveGameManager& StorySaves() {
    static TSaveGameManager M("Kelmora", StoryOrderSettingID, StoryFormatID, false);
    return M;
}
TSaveGameManager& ArenaSaves() {
    static TSaveGameManager M("Arena", ArenaOrderSettingID, ArenaFormatID, true);
    return M;
}
TSaveGameManager& CurrentSaves() { return Current ? *Current : StorySaves(); }
void SetCurrentSaves(TSaveGameManager& Family) { Current = &Family; }

TLargeDataManager& SaveBlockFile() {
    static TLargeDataManager File(SaveFileIO());
    return File;
}
TBlockFileIO& SaveFileIO() { return SaveIO ? *SaveIO : PlatformBlockFileIO(); }
// The pointer is kept, not owned: the layer must live until another one, or null, is set. SaveIO
// is assigned first because SaveFileIO() reads it, both for SetIO and when this call is the first
// to create the block file.
void SetSaveFileIO(TBlockFileIO* IO) {
    SaveIO = IO;
    SaveBlockFile().SetIO(SaveFileIO());
}
TStringLibrary& WorldDBStrings() {
    static TStringLibrary Strings;
    return Strings;
}
TPlayerState& CurrentPlayer() {
    static TPlayerState P;
    return P;
}
TPlayerState& LoadedPlayer() {
    static TPlayerState P;
    return P;
}
TSaveGameHooks& SaveGameHooks() {
    static TSaveGameHooks Hooks;
    return Hooks;
}

// Setting the counts to -1 makes the next SaveGameAvailable scan again. The folders are emptied
// too, so they must be set before that scan. The families' own load and save functions are kept.
void ResetSaveGames() {
    for (TSaveGameManager* M : {&StorySaves(), &ArenaSaves()}) {
        M->SaveSlots = -1;
        M->SaveSlot.clear();
        M->SaveCharName.clear();
        M->CurSaveIdx = -1;
        M->Folder.clear();
    }
    Current = nullptr;
    SaveBlockFile().CloseFile();
    SaveBlockFile().FileName.clear();
    CurrentPlayer() = {};
    LoadedPlayer() = {};
    WorldObjectDB().Clear();
    WorldDBStrings().Clear();
}

int RemoveStaleSaveTemporaryFiles(const std::string& Folder) {
    const std::string Story = StorySaves().BaseName(), Arena = ArenaSaves().BaseName();
    // ParseSlotFileName accepts only a complete slot file name such as "Kelmora001.lsv", so
    // temporary files that belong to anything else in the folder are left alone.
    return PlatRemoveStaleAtomicTempsIf(Folder, [&](std::string_view Name) {
        return ParseSlotFileName(Name, Story).Slot != 0 || ParseSlotFileName(Name, Arena).Slot != 0;
    });
}

namespace {

void SweepStaleSaves(const std::string& UserDir, int& Removed) { Removed += RemoveStaleSaveTemporaryFiles(UserDir); }

}  // namespace

void InitialiseSaveGames() {
    // The test keeps a second call from adding the sweep twice, which would make it run twice per
    // start-up.
    if (!OnStaleFileSweep.Contains(SweepStaleSaves)) OnStaleFileSweep.Add(SweepStaleSaves, HookOrder::StaleSaveGames);
}
void FinaliseSaveGames() { OnStaleFileSweep.Remove(SweepStaleSaves); }

// The layout is two chunks, each an id, a size and its bytes. An image of 100 bytes and strings of
// 40 put the second header at byte 108 and make 156 bytes in all. The image must stay first:
// OldWorldDatabase reads its version tag at byte 8 of the entry.
std::vector<uint8_t> WorldDBEntry() {
    std::vector<uint8_t> Out;
    const std::vector<uint8_t> Image = WorldObjectDB().SaveToBytes();
    AppendLE32(Out, CID_WorldDBImage);
    AppendLE32(Out, uint32_t(Image.size()));
    Out.insert(Out.end(), Image.begin(), Image.end());
    TDataStream Strings;
    WorldDBStrings().SaveToStream(Strings);
    AppendLE32(Out, CID_WorldDBStrings);
    AppendLE32(Out, Strings.Size());
    Out.insert(Out.end(), Strings.Memory(), Strings.Memory() + Strings.Size());
    return Out;
}

bool LoadWorldDBEntry() {
    TLargeDataManager& File = SaveBlockFile();
    // Both are emptied before the entry is looked up, so a save without one does not keep the
    // objects of the slot loaded before.
    WorldObjectDB().Clear();
    WorldDBStrings().Clear();
    WorldObjectDB().StringLib = &WorldDBStrings();
    std::vector<uint8_t> Bytes;
    if (!File.GetData(Key(WorldDBKey), Bytes)) return false;
    size_t Pos = 0;
    uint32_t Id = 0;
    std::span<const uint8_t> P;
    bool Bad = false;
    bool Ok = true;
    // The loop stops at the first chunk that is refused. A chunk with another id is stepped over
    // without an error, and an entry of zero bytes loads as an empty world.
    while (Ok && NextChunk(Bytes, Pos, Id, P, Bad)) {
        if (Id == CID_WorldDBImage) Ok = WorldObjectDB().LoadMem(P, File.FileName);
        else if (Id == CID_WorldDBStrings)
            Ok = WorldDBStrings().LoadMem(TMemoryBlock::View(const_cast<uint8_t*>(P.data()), uint32_t(P.size())));
    }
    if (Bad) {
        ReportSave("Save file " + File.FileName + ": a chunk of the world database passes the end of its entry.");
        Ok = false;
    }
    if (!Ok) {
        // Half a world is worse than none: the objects and their strings go together.
        WorldObjectDB().Clear();
        WorldDBStrings().Clear();
    }
    return Ok;
}

namespace {

// Points the block file at the current slot's save, keeping it open when it already names it.
bool PointAtSave(TSaveGameManager& M, int Kind) {
    TLargeDataManager& File = SaveBlockFile();
    const std::string Name = M.GetSaveFileName(Kind);
    if (File.FileName != Name) {
        File.CloseFile();
        File.FileName = Name;
    }
    return File.IsOpen() || File.OpenFile();
}

}  // namespace

bool CommitArenaSave() {
    CommitArenaItems(CurrentPlayer());
    StoreArenaState(CurrentPlayer());
    // The constant true fits the CommitArenaItems hook of TSceneSave, where false would make
    // SaveGame stop before writing.
    return true;
}

// The player, world and scene are first built in memory, and the file is changed only by the one
// SetDataSet at the end. Each earlier failure therefore returns with the entries on disk as they
// were.
bool SaveGame(const TSceneSave& Scene) {
    TSaveGameManager& M = CurrentSaves();
    if (M.CurSaveIdx < 1) {
        ReportSave("No save slot is chosen; the game was not saved.");
        return false;
    }
    TLargeDataManager& File = SaveBlockFile();
    if (File.FileName != M.GetSaveFileName(SaveKindSave)) {
        File.CloseFile();
        File.FileName = M.GetSaveFileName(SaveKindSave);
    }
    // This runs before the test for a dead player, so overall progress is kept even when the
    // character's save is about to be removed.
    if (SaveGameHooks().StoreGlobalProgress) SaveGameHooks().StoreGlobalProgress();
    if (Scene.PlayerDead) return M.RemoveCurrentSave();
    // It must come before the player and world entries are built below, because it changes what
    // both of them will contain. An empty function is skipped; one that returns false ends the
    // save.
    if (M.Arena && Scene.CommitArenaItems && !Scene.CommitArenaItems()) return false;
    if (!PointAtSave(M, SaveKindSave)) return false;

    // The key goes in before SavePlayerState runs, so the player entry names the same scene that
    // is written beside it and LoadSaveGame can find it.
    CurrentPlayer().SceneKey = Scene.SceneKey;
    const std::vector<uint8_t> Player = M.SavePlayerState();
    std::vector<uint8_t> World;
    if (WorldObjectDB().Entriesn() > 0) World = WorldDBEntry();
    TLMCExporter Writer;
    // Story scenes end in the spawn-point chunk; the arena has no spawn point to keep.
    if (!M.Arena) Writer.WriteExtraChunks = SaveGameHooks().WriteSpawnChunk;
    if (!Scene.WriteScene || !Scene.WriteScene(Writer)) {
        ReportSave("The scene " + CStrToPChar(Scene.SceneKey) + " could not be written; the game was not saved.");
        return false;
    }
    std::vector<TLargeDataManager::TEntryWrite> Writes;
    std::vector<CStr> Removes;
    Writes.push_back({Key(PlayerDataKey), Player});
    // An empty world database is no entry, and an entry an earlier save left must go in the same
    // commit: kept, it would come back on loading beside this save's player and scenes.
    if (!World.empty()) Writes.push_back({Key(WorldDBKey), World});
    else Removes.push_back(Key(WorldDBKey));
    // The span points into the exporter's own memory, so Writer has to live, unchanged, until
    // SetDataSet has returned.
    Writes.push_back({Scene.SceneKey, std::span<const uint8_t>(Writer.Memory(), Writer.Size())});
    return File.SetDataSet(Writes, Removes);
}

bool MakeCheckpoint() {
    TSaveGameManager& M = CurrentSaves();
    if (M.CurSaveIdx < 1) return false;
    TLargeDataManager& File = SaveBlockFile();
    if (File.FileName != M.GetSaveFileName(SaveKindSave)) {
        File.CloseFile();
        File.FileName = M.GetSaveFileName(SaveKindSave);
    }
    return File.MakeCheckpoint();
}

// The save is asked first, and only while the block file is open. Package names are looked up in
// lower case: "Kelmora04" is searched as "kelmora04.lmc", and a negative index means there is no
// such entry.
bool SceneExists(const std::string& Name, TDataLibrary* Resources) {
    TLargeDataManager& File = SaveBlockFile();
    if (File.IsOpen() && File.DataExists(Key(Name))) return true;
    if (!Resources) return false;
    CStr Entry{};
    LowerCaseCStr(Entry, Key(Name + ".lmc"));
    return Resources->GetEntry(Entry) >= 0;
}

bool LoadSaveGame(TDataLibrary* Resources, TLoadedGame& Out) {
    TSaveGameManager& M = CurrentSaves();
    Out = {};
    if (M.CurSaveIdx < 1) return false;
    TLargeDataManager& File = SaveBlockFile();
    File.CloseFile();
    // The slot moves to the front of the order before anything is read, so it stays there even if
    // the load then fails.
    M.SetFirstSaveSlot(M.CurSaveIdx);
    const std::string Save = M.GetSaveFileName(SaveKindSave);
    const std::string Checkpoint = M.GetSaveFileName(SaveKindCheckpoint);

    // The save first; a save that is missing, or cannot be opened or read, gives way to the
    // checkpoint, which becomes the save (copied through a temporary file) so the game goes on
    // from it.
    File.FileName = Save;
    // The tests stop at the first failure: the file must pass the check for its family's format,
    // then open, then give a full player entry.
    bool Loaded = CheckSaveFile(Save, M.FormatID, SaveFileIO()) && File.OpenFile() && M.LoadPlayerState(PlayerMaskAll);
    if (!Loaded) {
        File.CloseFile();
        if (!CheckSaveFile(Checkpoint, M.FormatID, SaveFileIO())) return false;
        if (SaveFileIO().IsFile(Save)) ReportSave("Save file " + Save + " cannot be read; the game goes on from its checkpoint.");
        Out.FromCheckpoint = true;
        // CopyCheckpoint works from the save's name, so that name is put back before the call.
        File.FileName = Save;
        const bool Restored = File.CopyCheckpoint();
        // If the copy fails, the checkpoint itself is read, so the player can still go on; the
        // block file's name is put right further down.
        File.FileName = Restored ? Save : Checkpoint;
        if (!File.OpenFile() || !M.LoadPlayerState(PlayerMaskAll)) {
            File.CloseFile();
            File.FileName = Save;
            return false;
        }
    }
    if (LoadWorldDBEntry()) RefreshApparel(WorldObjectDB());
    Out.SceneKey = LoadedPlayer().SceneKey;
    bool Have = File.GetData(Out.SceneKey, Out.SceneContent);
    // The package is asked only when the save has no entry for the scene, so a scene already
    // visited keeps its saved state. SceneFromPackage tells the caller which of the two it got.
    if (!Have && Resources) {
        CStr Entry{};
        LowerCaseCStr(Entry, Key(CStrToPChar(Out.SceneKey) + ".lmc"));
        const int32_t I = Resources->GetEntry(Entry);
        TMemoryBlock Block;
        if (I >= 0 && Resources->GetEntryData(I, Block)) {
            Out.SceneContent.assign(Block.Memory(), Block.Memory() + Block.Size());
            Out.SceneFromPackage = Have = true;
        }
    }
    if (File.FileName != Save) {
        // Later saves go to the save's name, never into the checkpoint.
        File.CloseFile();
        File.FileName = Save;
    }
    // False here means that only the scene is missing: the player and the world database have been
    // loaded by then.
    return Have;
}

bool CheckpointNewScene(const CStr& Target, const TSceneSave& Leaving) {
    TSaveGameManager& M = CurrentSaves();
    // With no slot chosen the test is passed over, and SaveGame below reports the missing slot.
    if (M.CurSaveIdx >= 1 && PointAtSave(M, SaveKindSave) && SaveBlockFile().DataExists(Target)) return false;
    // The scene saved is the one the player leaves, under its own name; the target is read from
    // the package when entered, with the loot seed drawn below.
    if (!SaveGame(Leaving) || !MakeCheckpoint()) return false;
    // The seed is drawn after the save and its checkpoint were written, so neither holds it yet;
    // it reaches the file with the next save.
    CurrentPlayer().LootSeed = uint32_t(RandomI(0x7FFFFFFF));
    return true;
}

bool EnsureCheckpoint(const TSceneSave& Scene) {
    TSaveGameManager& M = CurrentSaves();
    if (M.CurSaveIdx < 1) return false;
    // A checkpoint that passes the check is enough, whatever its age; it is not renewed here.
    if (CheckSaveFile(M.GetSaveFileName(SaveKindCheckpoint), M.FormatID, SaveFileIO())) return true;
    if (SaveGameHooks().SaveOpenFormsState) SaveGameHooks().SaveOpenFormsState();
    return SaveGame(Scene) && MakeCheckpoint();
}

bool NeedsPortalReset() {
    // The answer rests on the open block file and on LoadedPlayer() belonging to the same slot, so
    // a successful load has to come first. With the file closed the answer is false.
    if (CurrentSaves().Arena || !SaveBlockFile().IsOpen()) return false;
    return PortalResetNeeded(SaveBlockFile(), LoadedPlayer().Flags);
}

// The order of the tests decides. A set flag ends the question before the file is looked at, and
// "kelmora06" gives true whatever the database version. Only a save with "kelmora04" and without
// "kelmora06" depends on the version tag, and a missing world database then gives false.
bool PortalResetNeeded(TLargeDataManager& File, uint32_t StoryFlags) {
    if ((StoryFlags & PF_PortalResetBits) != 0) return false;
    if (File.DataExists(Key(BeyondPortalScene))) return true;
    if (!File.DataExists(Key(PastPortalScene))) return false;
    return OldWorldDatabase(File);
}
