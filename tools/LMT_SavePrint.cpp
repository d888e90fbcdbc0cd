// saveprint and the sample save game.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_StoreSettings.h"
#include "core/base/LM_MessageText.h"
#include "game/data/world/QV_BlockFile.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SaveGames.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/content/LM_Import_LMC2.h"
#include "tools/LMT_SaveTools.h"
#include "tools/LMT_ToolSupport.h"

namespace {

// Prints what a save file holds, and builds a sample one. RunSavePrint loads the host file into a
// TReadOnlyIO and opens the game's own block store over that copy. It reads the player entry
// first, because that settles the family and names the current scene, then reports the entries,
// the world database and a summary of the scenes. SampleSaveFile goes the other way: it fills the
// game's shared player and world state, saves through the game's own save path and returns the
// resulting bytes, resetting the shared state before and after.
std::string Hex(uint32_t V) {
    char Buf[16];
    std::snprintf(Buf, sizeof Buf, "%08X", V);
    return Buf;
}
// Assembles the value low byte first, so it depends on neither alignment nor the host's byte
// order: 78 56 34 12 gives 0x12345678. The caller must have four bytes there.
uint32_t Get32(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24; }

// The file held in memory: the tool reads through the game's own store without ever writing to
// the file it was given (opening a file cut short would otherwise repair it).
class TReadOnlyIO final : public TBlockFileIO {
public:
    // Must be filled before the store is opened. Size, reads and writes all work on this one copy,
    // so they agree with each other.
    std::vector<uint8_t> File;
    // The name is ignored, as there is only one file; the other methods ignore the handle in turn.
    int Open(const std::string&, bool) override { return 3; }
    void Close(int) override {}
    bool Size(int, uint64_t& Size) override {
        Size = File.size();
        return true;
    }
    bool ReadAt(int, void* Buf, size_t Count, uint64_t Offset) override {
        // Offset is tested first, so the subtraction cannot wrap. In a file of 100 bytes, 20 bytes
        // at offset 90 are refused because only 10 remain; nothing is read in part.
        if (Offset > File.size() || Count > File.size() - Offset) return false;
        std::memcpy(Buf, File.data() + Offset, Count);
        return true;
    }
    bool WriteAt(int, const void* Buf, size_t Count, uint64_t Offset) override {
        // Only the journal's index put back at offset 0, in the copy.
        if (Offset + Count > File.size()) return false;
        std::memcpy(File.data() + Offset, Buf, Count);
        return true;
    }
    bool Sync(int) override { return true; }
    // Replacing the file is refused, as is removing it below: both would reach past the copy to
    // the disk.
    bool ReplaceWhole(const std::string&, std::span<const uint8_t>) override { return false; }
    bool ReadWhole(const std::string&, std::vector<uint8_t>& Bytes) override {
        Bytes = File;
        return true;
    }
    bool Remove(const std::string&) override { return false; }
};

std::string KeyText(const CStr& Key) { return QuotedText(PrintableText(CStrToPChar(Key))); }

// What a saved scene's own object database holds: its objects, containers and loot tables, and the
// container slots still naming a table (loot not drawn yet: a scene saved after its first read has
// none). A damaged scene is named by the content reader on Err.
std::string SceneSummary(const std::vector<uint8_t>& Content) {
    if (Content.size() < 4 || (Content[0] | Content[1] << 8) != LMC_Magic) return "not content (no $AFCF header)";
    std::vector<uint8_t> Image;
    bool HasDB = false;
    TLMCReader R;
    R.FileName = "the scene";
    // The database's bytes arrive through this callback and are copied, so they can be parsed
    // after the reader has returned. HasDB tells a scene without a database from one whose
    // database is empty.
    R.LoadObjectDB = [&](std::span<const uint8_t> Bytes) {
        Image.assign(Bytes.begin(), Bytes.end());
        HasDB = true;
    };
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Content.data()), uint32_t(Content.size())));
    if (!R.AcquireLocalDB()) return "refused by the content reader";
    if (!HasDB) return "no object database";
    TObjDBImage DB;
    std::string Problem;
    if (!ParseObjectDBImage(Image, true, DB, Problem)) return "object database refused: " + Problem;
    // The table UIDs are gathered in a pass of their own, because a container may stand before the
    // table its slots name.
    std::vector<uint32_t> Tables;
    for (const TObjDBEntry& E : DB.Entries)
        if (E.ObjCls & PB_LootTable) Tables.push_back(E.UID);
    int Containers = 0, Slots = 0;
    for (const TObjDBEntry& E : DB.Entries) {
        if (!(E.ObjCls & PB_Contents) || E.Size == 0) continue;
        // Counted before its contents are read, so a container whose block is missing or refused
        // still shows in the total, with no slots.
        ++Containers;
        const std::span<const uint8_t> Chain(DB.Blob.data() + E.Pos, E.Size);
        const int64_t At = FindPropBlock(Chain, PB_Contents);
        TContents C;
        // The block's size field lies four bytes in and counts the head as well, so the payload
        // starts PropBlockHead bytes after At and is that much shorter than the field says.
        if (At < 0 || !ReadContents(Chain.subspan(size_t(At) + PropBlockHead, Get32(Chain.data() + At + 4) - PropBlockHead), C, Problem))
            continue;
        // A slot counts when its top bit is set and the UID left by the mask is a loot table of
        // this same database. The count serves as a yes or no, so a slot adds one at most.
        for (const TQVContainerItem& I : C.Items)
            if ((I.ItmUID & 0x80000000u) && std::count(Tables.begin(), Tables.end(), I.ItmUID & ObjDBMaxUID)) ++Slots;
    }
    return "database " + std::to_string(DB.Entries.size()) + " objects, " + std::to_string(Containers) + " containers, " +
           std::to_string(Tables.size()) + " loot tables, " + std::to_string(Slots) + " loot slots not drawn";
}

}  // namespace

// Returns 2 for wrong usage, 1 when the file, its index or its player entry cannot be used, and 0
// otherwise. Trouble in the world database or in a scene is only printed, so one damaged scene
// does not hide the rest of the report.
int RunSavePrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (Args.size() != 1) {
        Err << "usage: saveprint file.lsv\n";
        return 2;
    }
    const std::string& Path = Args[0];
    TReadOnlyIO IO;
    if (!ReadHostFile(Path, IO.File)) {
        Err << "IO Error: cannot read " << Path << '\n';
        return 1;
    }
    TSinkToStream Sink(Err);
    const std::string Name = std::filesystem::path(Path).filename().string();
    // Slot 0 means that the name fits no slot of that family, so the arena's pattern is tried only
    // after the story's has failed.
    TSlotFileName Slot = ParseSlotFileName(Name, "Kelmora");
    bool Arena = false;
    if (Slot.Slot == 0) {
        Slot = ParseSlotFileName(Name, "Arena");
        Arena = Slot.Slot != 0;
    }
    TLargeDataManager Store(IO);
    Store.FileName = Path;
    if (!Store.OpenFile()) return 1;
    // Tested after OpenFile, which may have put the journal's index back at offset 0 in the copy;
    // testing earlier would turn away a file that the store can recover.
    if (IO.File.size() <= BlockFileHeaderSize || Get32(IO.File.data()) != BlockFileID) {
        Err << Path << ": not a save file (no block file index)\n";
        return 1;
    }
    std::vector<uint8_t> Player;
    if (!Store.GetData(StrToCStr(std::string(PlayerDataKey)), Player)) {
        Err << Path << ": no \"#playerdata\" entry\n";
        return 1;
    }
    // A name that is no slot's: the family whose player entry the reader takes.
    TPlayerState State;
    std::string Problem;
    std::string Family = Slot.Slot ? (Arena ? "arena" : "story") : "";
    if (Slot.Slot == 0) {
        // The story reader goes first, so an entry that both families accept is reported as story.
        // Problem is shared, and the arena reader is the last to receive it before the refusal is
        // printed.
        if (ReadPlayerEntry(Player, false, PlayerMaskAll, State, Problem)) Family = "story";
        else if (ReadPlayerEntry(Player, true, PlayerMaskAll, State, Problem)) Family = "arena", Arena = true;
        else {
            Err << Path << ": the player entry is refused by both families: " << Problem << '\n';
            return 1;
        }
    } else if (!ReadPlayerEntry(Player, Arena, PlayerMaskAll, State, Problem)) {
        Err << Path << ": " << Problem << '\n';
        return 1;
    }

    Out << "family " << Family << " (" << (Arena ? "Arena" : "Kelmora") << ", format " << Hex(Arena ? ArenaFormatID : StoryFormatID)
        << "), ";
    if (Slot.Slot) Out << "slot " << Slot.Slot << (Slot.Checkpoint ? " (checkpoint)" : "") << '\n';
    else Out << "slot unknown (" << Name << " is no slot's file name)\n";
    // Entry 0 belongs to the index itself, so it is left out of the count and the loops over the
    // entries start at 1.
    Out << "entries " << Store.Index().size() - 1 << '\n';
    for (size_t I = 1; I < Store.Index().size(); ++I) {
        const TDataEntry& E = Store.Index()[I];
        Out << "  " << KeyText(E.StrID) << "  size " << E.Siz;
        if (E.StrID == State.SceneKey) Out << "  (the player's scene)";
        Out << '\n';
    }
    Out << "player: scene " << KeyText(State.SceneKey) << ", character " << KeyText(State.Character.Name) << ", experience "
        << State.Character.Experience << ", inventory " << State.Character.Inventory.CItem.size() << " items, worn "
        << State.Character.Equip.size() << '\n';
    if (Arena) {
        // The purse packs three parts worth 144, 12 and 1, with the largest in the top 16 bits.
        // 0x00020305 prints as 2 * 144 + 3 * 12 + 5 = 329 (2/3/5).
        const uint32_t C = State.Money >> 16, T = (State.Money >> 8) & 0xFF, D = State.Money & 0xFF;
        Out << "arena: purse " << C * 144 + T * 12 + D << " (" << C << "/" << T << "/" << D << "), data version "
            << (State.ArenaVersion & 0xFF) << ", arsenal " << State.Arsenal.size() << ", stash " << State.Stash.size() << '\n';
    } else {
        // The flags hold the start class in the low byte and the portal reset in bits 16 to 23:
        // 0x00020001 prints class 1, reset 2.
        Out << "story: loot seed " << State.LootSeed << ", start class " << (State.Flags & 0xFF) << ", portal reset "
            << ((State.Flags >> 16) & 0xFF) << ", experience spent " << State.SpentExperience << '\n';
        Out << "portal: " << (PortalResetNeeded(Store, State.Flags) ? "the continue screen offers a reset" : "no reset") << '\n';
    }
    std::vector<uint8_t> World;
    if (Store.GetData(StrToCStr(std::string(WorldDBKey)), World)) {
        // An 8-byte head, tag then length, stands before the image. The size test comes first so
        // that size - 8 cannot wrap; an entry of 108 bytes allows a length up to 100, and bytes
        // after the image are ignored.
        if (World.size() >= 8 && Get32(World.data()) == CID_WorldDBImage && Get32(World.data() + 4) <= World.size() - 8) {
            TObjDBImage Image;
            if (ParseObjectDBImage({World.data() + 8, Get32(World.data() + 4)}, true, Image, Problem))
                Out << "world database: tag " << Hex(Image.Tag) << ", " << Image.Entries.size() << " objects\n";
            else Out << "world database: refused: " << Problem << '\n';
        } else {
            Out << "world database: the entry does not start with its image chunk\n";
        }
    } else if (Store.DataExists(StrToCStr(std::string(WorldDBKey)))) {
        // The key exists but its data did not load, which is kept apart from a save that has no
        // world database at all.
        Out << "world database: its entry cannot be read\n";
    } else {
        Out << "world database: none\n";
    }
    for (size_t I = 1; I < Store.Index().size(); ++I) {
        const CStr& Key = Store.Index()[I].StrID;
        // Keys that start with # are the game's own entries, such as the player's; the remaining
        // ones are taken as scenes.
        if (Key[0] == '#') continue;
        std::vector<uint8_t> Content;
        Out << "scene " << KeyText(Key) << ": " << (Store.GetData(Key, Content) ? SceneSummary(Content) : "cannot be read") << '\n';
    }
    return 0;
}

// Works on the game's shared player, world and save objects, so whatever they held before is lost.
// The result is empty when the slot cannot be created or either save fails; the reset at the end
// runs in those cases too.
std::vector<uint8_t> SampleSaveFile(const std::string& Folder) {
    ResetSaveGames();
    StorySaves().Folder = Folder;
    // An empty folder stays empty, since a lone slash would turn it into the root directory.
    if (!Folder.empty() && Folder.back() != '/') StorySaves().Folder += '/';
    TPlayerState& P = CurrentPlayer();
    InitDefaultCharacter(P.Character);
    P.Character.Name = StrToCStr("Ysolde");
    P.Character.Experience = 1200;
    P.Character.Inventory.AddItem(0x40000001, 0);
    P.LootSeed = 12345;
    P.SpentExperience = 200;
    // One object taken out of its level, with its name.
    TObjectDB& W = WorldObjectDB();
    int32_t H = -1;
    W.AddEntry(1, H);
    std::vector<uint8_t> Data;
    AddPropBlock(Data, PB_Item, 40);
    W.SetEntryData(H, Data);
    W.SetObjCls(H, PB_Item);
    WorldDBStrings().SetEntryData(WorldDBStrings().AddEntry(), "Rusty key");
    std::vector<uint8_t> Bytes;
    if (StorySaves().CreateNewSaveSlot("Ysolde") > 0) {
        TSceneSave S;
        S.SceneKey = StrToCStr("kelmora03");
        // Called by the save code for each of the two saves, so it captures nothing and writes the
        // same chunk whenever it runs.
        S.WriteScene = [](TLMCExporter& E) {
            E.StartChunk(0x3D00);
            E.WriteCStr(StrToCStr("room"));
            E.EndChunk();
            return true;
        };
        // Saved twice, as play does: the second save is committed through the journal record.
        if (SaveGame(S) && SaveGame(S)) {
            // The store is closed before its file is read back, so the read does not run beside an
            // open store.
            SaveBlockFile().CloseFile();
            ReadHostFile(StorySaves().GetSaveFileName(SaveKindSave), Bytes);
        }
    }
    ResetSaveGames();
    ClearSettings();
    return Bytes;
}
