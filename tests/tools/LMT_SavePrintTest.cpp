// saveprint over a save the game's save routine wrote (story and arena), a story past the portal
// whose scene is the sample loot level before and after its loot is drawn, a save whose offset-0
// index was torn (printed from the journal, the file left untouched), and files it refuses.
#include "tools/LMT_SaveTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_StoreSettings.h"
#include "game/data/arena/QV_ArenaRoster.h"
#include "game/data/world/QV_BlockFile.h"
#include "game/data/world/QV_Loot.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"
#include "tools/LMT_SampleLoot.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

class SavePrint : public ::testing::Test {
protected:
    int Print(const std::string& Path) {
        Out.str("");
        Err.str("");
        return RunSavePrint({Path}, Out, Err);
    }
    void Write(const std::string& Path, const std::vector<uint8_t>& Bytes) {
        std::ofstream(Path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
    }
    TTempDir Temp{"lmt_saveprint"};
    std::ostringstream Out, Err;
};

TEST_F(SavePrint, PrintsTheFamilySlotEntriesAndPlayerOfASaveTheGameWrote) {
    const std::vector<uint8_t> Save = SampleSaveFile(Temp.Path);
    ASSERT_FALSE(Save.empty());
    const std::string Path = Temp.File("Kelmora001.lsv");
    ASSERT_EQ(ReadFile(Path), Save);
    // The sizes as the file's own index records them.
    std::vector<TDataEntry> Index;
    ASSERT_TRUE(ReadBlockJournal({Save.data() + Save.size() - BlockJournalSize, BlockJournalSize}, Save.size(), Index));
    ASSERT_EQ(Index.size(), 4u);
    std::map<std::string, uint32_t> Size;
    for (const TDataEntry& E : Index) Size[CStrToPChar(E.StrID)] = E.Siz;
    EXPECT_EQ(Size["kelmora03"], 8u + 16u);
    ASSERT_EQ(Print(Path), 0) << Err.str();
    EXPECT_EQ(Err.str(), "");
    std::string Entries;
    for (size_t I = 1; I < Index.size(); ++I) {
        const std::string Key = CStrToPChar(Index[I].StrID);
        Entries += "  \"" + Key + "\"  size " + std::to_string(Index[I].Siz) + (Key == "kelmora03" ? "  (the player's scene)\n" : "\n");
    }
    EXPECT_EQ(Out.str(), "family story (Kelmora, format DA7AEA02), slot 1\n"
                         "entries 3\n" + Entries +
                         "player: scene \"kelmora03\", character \"Ysolde\", experience 1200, inventory 1 items, worn 1\n"
                         "story: loot seed 12345, start class 0, portal reset 1, experience spent 200\n"
                         "portal: no reset\n"
                         "world database: tag DBAC0D06, 1 objects\n"
                         "scene \"kelmora03\": not content (no $AFCF header)\n");

    // The index at offset 0 torn: printed from the journal record, and the file not repaired.
    std::vector<uint8_t> Torn = Save;
    for (size_t I = 8; I < 80; ++I) Torn[I] = 0xEE;
    Write(Path, Torn);
    ASSERT_EQ(Print(Path), 0) << Err.str();
    EXPECT_NE(Out.str().find("player: scene \"kelmora03\", character \"Ysolde\""), std::string::npos) << Out.str();
    EXPECT_EQ(ReadFile(Path), Torn);

    // Under a name that is no slot's, the family is the one whose reader takes the player entry.
    Write(Temp.File("copy.bin"), Save);
    ASSERT_EQ(Print(Temp.File("copy.bin")), 0) << Err.str();
    EXPECT_NE(Out.str().find("family story (Kelmora, format DA7AEA02), slot unknown (copy.bin is no slot's file name)\n"), std::string::npos) << Out.str();
}

TEST_F(SavePrint, PrintsAnArenaCareer) {
    ResetSaveGames();
    ArenaSaves().Folder = Temp.Path;
    SetCurrentSaves(ArenaSaves());
    CurrentPlayer().Character.Name = StrToCStr("Varro");
    CurrentPlayer().Money = 6u << 16 | 11u << 8 | 4u;
    // The arena's save takes the arsenal from the career's roster.
    ArenaState().Arsenal = {0x40000001, 0x40000002};
    ASSERT_EQ(ArenaSaves().CreateNewSaveSlot("Varro"), 1);
    TSceneSave S;
    S.SceneKey = StrToCStr("arenahub");
    S.WriteScene = [](TLMCExporter& E) { E.StartChunk(0x3D00); E.EndChunk(); return true; };
    ASSERT_TRUE(SaveGame(S));
    ASSERT_TRUE(MakeCheckpoint());
    ResetSaveGames();
    ClearSettings();
    ASSERT_EQ(Print(Temp.File("Arena001.lcp")), 0) << Err.str();
    for (const char* Line : {"family arena (Arena, format DA7AAA00), slot 1 (checkpoint)\n", "entries 2\n",
                             "player: scene \"arenahub\", character \"Varro\"",
                             "arena: purse 1000 (6/11/4), data version 7, arsenal 2, stash 0\n", "world database: none\n"})
        EXPECT_NE(Out.str().find(Line), std::string::npos) << Line << " in\n" << Out.str();
}

TEST_F(SavePrint, ShowsThePortalQuestionAndTheLootOfASavedLevel) {
    // The sample loot level as mkdata writes it, and the sample items its tables draw from.
    TTempDir Data{"lmt_saveprint_data"};
    std::ostringstream MkOut, MkErr;
    ASSERT_EQ(RunMkData({Data.Folder().string(), "--variant", "tiny"}, MkOut, MkErr), 0) << MkErr.str();
    TPackageLibrary Resources;
    Resources.SetSource(Data.File("Resource.lpk"));
    ASSERT_TRUE(Resources.Update());
    InitObjectDB(Resources);
    TMemoryBlock Level(MB_Heap);
    ASSERT_TRUE(Resources.GetEntryData_N(StrToCStr(SampleLootLevel), Level));

    // A story past the portal, saved by an older version: its world database carries an older tag.
    ResetSaveGames();
    StorySaves().Folder = Temp.Path;
    CurrentPlayer().Character.Name = StrToCStr("Ysolde");
    CurrentPlayer().Flags = 0;
    ASSERT_EQ(StorySaves().CreateNewSaveSlot("Ysolde"), 1);
    TSceneSave S;
    S.SceneKey = StrToCStr("t_loot");
    S.WriteScene = [&](TLMCExporter& E) {
        E.Write(Level.Memory(), Level.Size());
        return true;
    };
    ASSERT_TRUE(SaveGame(S));
    ASSERT_TRUE(SaveBlockFile().SetData(StrToCStr("kelmora04"), std::vector<uint8_t>(16, 0)));
    std::vector<uint8_t> World = WorldDBEntry();
    World[8] = 0x05;   // tag $DBAC0D05
    ASSERT_TRUE(SaveBlockFile().SetData(StrToCStr(std::string(WorldDBKey)), World));
    SaveBlockFile().CloseFile();
    const std::string Path = Temp.File("Kelmora001.lsv");
    ASSERT_EQ(Print(Path), 0) << Err.str();
    EXPECT_EQ(Err.str(), "");
    for (const char* Line : {"portal reset 0", "portal: the continue screen offers a reset\n", "world database: tag DBAC0D05, 0 objects\n",
                             "scene \"t_loot\": database 4 objects, 2 containers, 2 loot tables, 9 loot slots not drawn\n",
                             "scene \"kelmora04\": not content (no $AFCF header)\n"})
        EXPECT_NE(Out.str().find(Line), std::string::npos) << Line << " in\n" << Out.str();

    // The level's first read drew its loot; saved again, the scene keeps it.
    SceneObjectDB().Clear();
    TLMCReader R;
    HookSceneDatabase(R);
    R.AssignMemBlock(Level.Borrow());
    ASSERT_TRUE(R.AcquireLocalDB());
    GenerateLoot(SceneObjectDB(), 11);
    const int32_t Objects = SceneObjectDB().Entriesn();
    ASSERT_GT(Objects, 4);
    S.WriteScene = [](TLMCExporter& E) {
        TScene Empty;
        E.SaveDatabase = SaveSceneDatabase;
        return E.WriteSector(Empty);
    };
    StorySaves().CurSaveIdx = 1;
    ASSERT_TRUE(SaveGame(S));
    ResetSaveGames();
    SceneObjectDB().Clear();
    SceneDBStrings().Clear();
    BaseObjectDB().Clear();
    ASSERT_EQ(Print(Path), 0) << Err.str();
    const std::string Drawn = "scene \"t_loot\": database " + std::to_string(Objects) + " objects, 2 containers, 2 loot tables, 0 loot slots not drawn\n";
    EXPECT_NE(Out.str().find(Drawn), std::string::npos) << Drawn << " in\n" << Out.str();
}

TEST_F(SavePrint, RefusesWhatIsNoSaveWithTheReason) {
    const std::vector<uint8_t> Save = SampleSaveFile(Temp.Path);
    ASSERT_FALSE(Save.empty());
    // Block files the store wrote, one without a player entry, one whose entry is too short.
    auto Blocks = [&](const char* Key, size_t Size) {
        const std::string Path = Temp.File(std::string("blocks") + Key);
        {
            TLargeDataManager Store;
            Store.FileName = Path;
            EXPECT_TRUE(Store.SetData(StrToCStr(Key), std::vector<uint8_t>(Size, 7)));
        }
        return ReadFile(Path);
    };
    // The player entry's data cut off by the end of the file.
    std::vector<uint8_t> Cut(Save.begin(), Save.begin() + 8192 + 20);
    struct TCase {
        const char* What;
        std::vector<uint8_t> Bytes;
        const char* Message;
    } Cases[] = {
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "not a save file"},
        {"block file without a player", Blocks("#worldobjdb", 100), "no \"#playerdata\" entry"},
        {"short player entry", Blocks("#playerdata", 30), "fewer than its 48-byte head"},
        {"cut save", Cut, "entry \"#playerdata\""},   // left out at the opening: its data lies past the end
    };
    for (const TCase& C : Cases) {
        const std::string Path = Temp.File("Kelmora002.lsv");
        Write(Path, C.Bytes);
        EXPECT_EQ(Print(Path), 1) << C.What << "\n" << Out.str();
        EXPECT_NE(Err.str().find(C.Message), std::string::npos) << C.What << ": " << Err.str();
        EXPECT_EQ(ReadFile(Path), C.Bytes) << C.What << ": the tool never writes";
    }
    EXPECT_EQ(Print(Temp.File("missing.lsv")), 1);
    EXPECT_NE(Err.str().find("cannot read"), std::string::npos);
    EXPECT_EQ(RunSavePrint({}, Out, Err), 2);
}

}  // namespace
