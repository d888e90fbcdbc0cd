// Save games: slot file names, scanning a folder, the next free slot, the most-recently-used order,
// the player entry, the world database entry, a dead player's save, checkpoints, loading through
// a checkpoint, the continue screen's preview and its portal question, old saves past the portal,
// what the save asks of the rest of the game, and saves killed at random points (every save file
// afterwards loads as the save before or the save begun, whole).
#include "game/data/world/QV_SaveGames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_StoreSettings.h"
#include "game/data/world/QV_BlockFile.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "support/QV_FailingFileIO.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

constexpr uint32_t SceneChunk = 0x5CE0;

// Scene content that tells saves apart at every byte and changes size from save to save.
std::vector<uint8_t> SceneBytes(uint32_t N) {
    std::vector<uint8_t> Out(1000 + (N * 7919u) % 30000);
    uint32_t X = N * 2654435761u + 1;
    for (uint8_t& B : Out) {
        X = X * 1664525u + 1013904223u;
        B = uint8_t(X >> 24);
    }
    return Out;
}
std::vector<uint8_t> SceneContent(uint32_t N) {
    TLMCExporter E;
    E.StartChunk(SceneChunk);
    const std::vector<uint8_t> B = SceneBytes(N);
    E.Write(B.data(), uint32_t(B.size()));
    E.EndChunk();
    return {E.Memory(), E.Memory() + E.Size()};
}

// The game's state numbered N: the player's experience, N % 5 + 1 world objects each carrying N,
// their strings, and the scene.
void SetState(uint32_t N, const std::string& Name = "Hero") {
    CurrentPlayer().Character.Name = StrToCStr(Name);
    CurrentPlayer().Character.Experience = N;
    CurrentPlayer().LootSeed = N * 3;
    TObjectDB& W = WorldObjectDB();
    W.Clear();
    WorldDBStrings().Clear();
    for (uint32_t I = 1; I <= N % 5 + 1; ++I) {
        int32_t H = -1;
        ASSERT_TRUE(W.AddEntry(I, H));
        std::vector<uint8_t> Data;
        const size_t At = AddPropBlock(Data, PB_Item, 8 + (N % 40));
        std::memcpy(Data.data() + At, &N, 4);
        std::memcpy(Data.data() + At + 4, &I, 4);
        ASSERT_TRUE(W.SetEntryData(H, Data));
        W.SetObjCls(H, PB_Item);
        const int32_t S = WorldDBStrings().AddEntry();
        WorldDBStrings().SetEntryData(S, "world " + std::to_string(N) + "." + std::to_string(I));
    }
}

TSceneSave Scene(uint32_t N, const char* Key = "kelmora03") {
    TSceneSave S;
    S.SceneKey = StrToCStr(Key);
    S.WriteScene = [N](TLMCExporter& E) {
        E.StartChunk(SceneChunk);
        const std::vector<uint8_t> B = SceneBytes(N);
        E.Write(B.data(), uint32_t(B.size()));
        E.EndChunk();
        return true;
    };
    return S;
}

// What a loaded game says its number is; -1 (with a failure naming the part) when the player, the
// world database and the scene do not all belong to one save.
int64_t LoadedNumber(const TLoadedGame& G) {
    const uint32_t N = LoadedPlayer().Character.Experience;
    if (LoadedPlayer().LootSeed != N * 3) return ADD_FAILURE() << "loot seed of another save", -1;
    if (G.SceneContent != SceneContent(N)) return ADD_FAILURE() << "the scene of another save than " << N, -1;
    TObjectDB& W = WorldObjectDB();
    if (W.Entriesn() != int32_t(N % 5 + 1)) return ADD_FAILURE() << "world database of another save than " << N, -1;
    for (int32_t H = 0; H < W.Entriesn(); ++H) {
        std::vector<uint8_t> D;
        if (!W.CopyEntryData(H, D) || D.size() != 8 + 8 + N % 40) return ADD_FAILURE() << "world object " << H, -1;
        uint32_t Got;
        std::memcpy(&Got, D.data() + 8, 4);
        if (Got != N) return ADD_FAILURE() << "world object " << H << " of save " << Got << " beside save " << N, -1;
        std::string Text;
        if (!WorldDBStrings().GetEntryData(H + 1, Text) || Text != "world " + std::to_string(N) + "." + std::to_string(H + 1))
            return ADD_FAILURE() << "world string " << H + 1 << " \"" << Text << "\" beside save " << N, -1;
    }
    return N;
}

class TSaveGamesTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ResetSaveGames();
        ClearSettings();
        StorySaves().Folder = Dir.Path;
        ArenaSaves().Folder = Dir.Path;
    }
    void TearDown() override {
        ResetSaveGames();
        ClearSettings();
        SaveGameHooks() = {};
        SceneObjectDB().Clear();
        SceneDBStrings().Clear();
        TCatchSinkTest::TearDown();
    }
    // A story slot saved with the character Name, as a new game makes it.
    int32_t NewSlot(const std::string& Name, uint32_t N = 1) {
        const int32_t Slot = StorySaves().CreateNewSaveSlot(Name);
        SetState(N, Name);
        EXPECT_TRUE(SaveGame(Scene(N)));
        return Slot;
    }
    std::string SlotFile(int Slot, const char* Ext = ".lsv") {
        char B[32];
        std::snprintf(B, sizeof B, "Kelmora%03d%s", Slot, Ext);
        return Dir.File(B);
    }
    // A fresh scan of the folder, as the continue screen's first look.
    std::vector<int32_t> Scan() {
        StorySaves().FindSaveGames(Dir.Path);
        return StorySaves().SaveSlot;
    }

    TTempDir Dir{"qv_saves"};
};

// -- Names and lists ------------------------------------------------------------------------------

TEST(TSaveSlotNames, OnlyTheBaseThreeDigitsAndTheTwoExtensionsNameASlot) {
    struct TCase {
        const char* Name;
        const char* Base;
        int Slot;
        bool Checkpoint;
    } Cases[] = {
        {"kelmora001.LSV", "Kelmora", 1, false},   // case ignored, name and extension
        {"Kelmora007.lcp", "Kelmora", 7, true},
        {"KELMORA999.Lcp", "Kelmora", 999, true},
        {"Arena012.lsv", "Arena", 12, false},
        {"Kelmora1.lsv", "Kelmora", 0, false},      // too short
        {"Kelmora1000.lsv", "Kelmora", 0, false},   // too long
        {"Kelmora000.lsv", "Kelmora", 0, false},    // no slot 0
        {"Kelmora0a1.lsv", "Kelmora", 0, false},    // digits only
        {"Kelmora+01.lsv", "Kelmora", 0, false},
        {"Kelmora 12.lsv", "Kelmora", 0, false},
        {"Kelmora-01.lsv", "Kelmora", 0, false},
        {"Kelmora012.lsx", "Kelmora", 0, false},
        {"Kelmora012lsv.", "Kelmora", 0, false},
        {"Arena012.lsv", "Kelmora", 0, false},
        {"Kelmora012.lsv", "Arena", 0, false},
    };
    for (const TCase& C : Cases) {
        const TSlotFileName S = ParseSlotFileName(C.Name, C.Base);
        EXPECT_EQ(S.Slot, C.Slot) << C.Name << " for " << C.Base;
        if (C.Slot) {
            EXPECT_EQ(S.Checkpoint, C.Checkpoint) << C.Name;
        }
    }
}

TEST_F(TSaveGamesTest, ScanningListsEachSlotOnceWithItsCharacterAndNothingElse) {
    NewSlot("Aldric");
    NewSlot("Brenna");
    NewSlot("Corwin");
    ASSERT_TRUE(MakeCheckpoint());   // slot 3 has a save and a checkpoint
    // A slot with only its checkpoint; a slot whose file's case differs.
    NewSlot("Dagny");
    ASSERT_TRUE(MakeCheckpoint());
    std::filesystem::remove(SlotFile(4));
    std::filesystem::rename(SlotFile(2), Dir.File("kelmora002.LSV"));
    // Names that are not slots, each holding a readable save.
    for (const char* Other : {"Kelmora1.lsv", "Kelmora1000.lsv", "Kelmora000.lsv", "Kelmora0x5.lsv", "Arena005.lsv"})
        std::filesystem::copy_file(SlotFile(1), Dir.File(Other));
    // A slot whose player entry cannot be read.
    { std::ofstream(SlotFile(6)) << "not a save"; }
    std::filesystem::create_directory(SlotFile(7));

    std::vector<int32_t> Slots = Scan();
    ASSERT_EQ(Slots.size(), 4u);
    std::vector<std::pair<int32_t, std::string>> Listed;
    for (size_t I = 0; I < Slots.size(); ++I) Listed.push_back({Slots[I], StorySaves().SaveCharName[I]});
    std::sort(Listed.begin(), Listed.end());
    EXPECT_EQ(Listed, (std::vector<std::pair<int32_t, std::string>>{{1, "Aldric"}, {2, "Brenna"}, {3, "Corwin"}, {4, "Dagny"}}));
    EXPECT_EQ(StorySaves().SaveSlots, 4);
    EXPECT_TRUE(StorySaves().SaveGameAvailable());
    // The arena family sees none of the story's slots. The one arena-named file holds a story
    // player entry: its flags word reads as an arena data version below 7, an outdated career,
    // which the arena's reader migrates rather than refuses.
    ArenaSaves().FindSaveGames(Dir.Path);
    EXPECT_EQ(ArenaSaves().SaveSlot, (std::vector<int32_t>{5}));
    EXPECT_EQ(ArenaSaves().SaveCharName, (std::vector<std::string>{"Aldric"}));
}

TEST_F(TSaveGamesTest, ANewSlotTakesTheLowestFreeNumber) {
    struct TCase {
        std::vector<int> Existing;
        int32_t Expected;
    } Cases[] = {{{}, 1}, {{1, 2, 4}, 3}, {{1, 2, 3}, 4}, {{2}, 1}, {{1, 3, 4, 5}, 2}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Existing));
        ResetSaveGames();
        StorySaves().Folder = Dir.Path;
        for (const auto& E : std::filesystem::directory_iterator(Dir.Folder())) std::filesystem::remove(E.path());
        // The slots as a first run of the game leaves them, numbered as the case says.
        for (int N : C.Existing) {
            NewSlot("Hero" + std::to_string(N));
            const std::string Made = SlotFile(StorySaves().CurSaveIdx);
            SaveBlockFile().CloseFile();
            if (Made != SlotFile(N)) std::filesystem::rename(Made, SlotFile(N));
            ResetSaveGames();
            StorySaves().Folder = Dir.Path;
        }
        EXPECT_EQ(StorySaves().CreateNewSaveSlot("New"), C.Expected);
        EXPECT_EQ(StorySaves().CurSaveIdx, C.Expected);
        EXPECT_EQ(StorySaves().SaveSlot.front(), C.Expected);
        EXPECT_EQ(StorySaves().SaveCharName.front(), "New");
        EXPECT_TRUE(std::filesystem::exists(SlotFile(C.Expected)));
    }
}

TEST_F(TSaveGamesTest, TheStoredOrderComesFirstAndADeletedSlotInItIsIgnored) {
    NewSlot("A");
    NewSlot("B");
    NewSlot("C");
    // The order the game stored when slot 5 still existed: 3, 5, 1.
    const std::vector<uint8_t> Order = {3, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_TRUE(StoreSetting({StoryOrderSettingID}, Order));
    ResetSaveGames();
    StorySaves().Folder = Dir.Path;
    EXPECT_EQ(Scan(), (std::vector<int32_t>{3, 1, 2}));
    EXPECT_EQ(StorySaves().SaveCharName, (std::vector<std::string>{"C", "A", "B"}));

    // Loading slot 2 puts it first and stores the new order.
    StorySaves().CurSaveIdx = 2;
    TLoadedGame G;
    ASSERT_TRUE(LoadSaveGame(nullptr, G));
    std::vector<uint8_t> Stored;
    ASSERT_TRUE(GetStoredSetting({StoryOrderSettingID}, Stored));
    EXPECT_EQ(Stored, (std::vector<uint8_t>{2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(StorySaves().SaveCharName, (std::vector<std::string>{"B", "C", "A"}));
}

TEST_F(TSaveGamesTest, WithOneSlotTheOrderIsNeitherStoredNorRead) {
    NewSlot("Only");
    std::vector<uint8_t> Stored;
    EXPECT_FALSE(GetStoredSetting({StoryOrderSettingID}, Stored));
    // A stale order naming other slots changes nothing about one slot.
    ASSERT_TRUE(StoreSetting({StoryOrderSettingID}, std::vector<uint8_t>{9, 0, 0, 0}));
    EXPECT_EQ(Scan(), (std::vector<int32_t>{1}));
    StorySaves().SetFirstSaveSlot(1);
    ASSERT_TRUE(GetStoredSetting({StoryOrderSettingID}, Stored));
    EXPECT_EQ(Stored, (std::vector<uint8_t>{9, 0, 0, 0}));
}

// -- Saving and loading ---------------------------------------------------------------------------

TEST_F(TSaveGamesTest, ASaveLoadsBackWhole) {
    NewSlot("Hero", 17);
    SaveBlockFile().CloseFile();
    ResetSaveGames();
    StorySaves().Folder = Dir.Path;
    ASSERT_EQ(Scan(), (std::vector<int32_t>{1}));
    StorySaves().CurSaveIdx = 1;
    TLoadedGame G;
    ASSERT_TRUE(LoadSaveGame(nullptr, G));
    EXPECT_FALSE(G.FromCheckpoint);
    EXPECT_FALSE(G.SceneFromPackage);
    EXPECT_EQ(CStrToPChar(G.SceneKey), "kelmora03");
    EXPECT_EQ(LoadedNumber(G), 17);
    EXPECT_EQ(CStrToPChar(LoadedPlayer().Character.Name), "Hero");
}

TEST_F(TSaveGamesTest, AnEmptyWorldDatabaseIsNotWrittenAndASceneMissingEverywhereFailsTheLoad) {
    StorySaves().CreateNewSaveSlot("Hero");
    SetState(2);
    WorldObjectDB().Clear();
    ASSERT_TRUE(SaveGame(Scene(2, "cellar")));
    EXPECT_FALSE(SaveBlockFile().DataExists(StrToCStr(std::string(WorldDBKey))));
    // The player stands in a scene the save does not hold and no package is given.
    CurrentPlayer().SceneKey = StrToCStr("tower");
    ASSERT_TRUE(SaveBlockFile().SetData(StrToCStr(std::string(PlayerDataKey)), WritePlayerEntry(CurrentPlayer(), false)));
    TLoadedGame G;
    EXPECT_FALSE(LoadSaveGame(nullptr, G));
}

// The world database emptied since the last save (its objects all gone back to their scenes): the
// save removes the earlier save's world entry in its own commit, so loading gives no world objects
// beside this save's player and scene.
TEST_F(TSaveGamesTest, ASaveWithAnEmptyWorldDatabaseRemovesTheEarlierWorldEntry) {
    NewSlot("Hero", 4);   // five world objects
    SetState(5);
    WorldObjectDB().Clear();
    WorldDBStrings().Clear();
    ASSERT_TRUE(SaveGame(Scene(5)));
    EXPECT_FALSE(SaveBlockFile().DataExists(StrToCStr(std::string(WorldDBKey))));
    SaveBlockFile().CloseFile();
    SetState(9);   // whatever the game held, the load replaces
    TLoadedGame G;
    ASSERT_TRUE(LoadSaveGame(nullptr, G));
    EXPECT_EQ(LoadedPlayer().Character.Experience, 5u);
    EXPECT_EQ(G.SceneContent, SceneContent(5));
    EXPECT_EQ(WorldObjectDB().Entriesn(), 0) << "the earlier save's world objects came back";
    EXPECT_EQ(WorldDBStrings().Entries(), 0);
}

// One write of a save refused (before or after doing its work), at every call of the save that
// changes the disk: the save's answer is what the slot then loads. True: this save, whole; false:
// the one before, whole.
TEST_F(TSaveGamesTest, ASaveWithARefusedWriteAnswersWhatTheSlotLoads) {
    NewSlot("Hero", 1);
    SaveBlockFile().CloseFile();
    const std::vector<uint8_t> Before = ReadFile(SlotFile(1));
    auto Run = [&](TFailingFileIO& IO) {
        { std::ofstream(SlotFile(1), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(Before.data()), std::streamsize(Before.size())); }
        SetSaveFileIO(&IO);
        SetState(2);
        const bool Saved = SaveGame(Scene(2));
        SetSaveFileIO(nullptr);
        return Saved;
    };
    TFailingFileIO Count;
    ASSERT_TRUE(Run(Count));
    int Answered[2] = {0, 0};
    for (int Fail = 0; Fail < Count.Calls; ++Fail)
        for (bool Landed : {false, true}) {
            SCOPED_TRACE("call " + std::to_string(Fail) + (Landed ? ", done then refused" : ", refused"));
            TFailingFileIO IO;
            IO.FailAt = Fail;
            IO.Landed = Landed;
            const bool Saved = Run(IO);
            ASSERT_TRUE(IO.Failed);
            TLoadedGame G;
            ASSERT_TRUE(LoadSaveGame(nullptr, G));
            EXPECT_EQ(LoadedNumber(G), Saved ? 2 : 1);
            ++Answered[Saved];
        }
    EXPECT_GT(Answered[0], 0);
    EXPECT_GT(Answered[1], 0);
}

TEST_F(TSaveGamesTest, ADeadPlayersSaveIsRemovedAndTheSlotDelistedWithoutACheckpoint) {
    NewSlot("Mortal");
    NewSlot("Spared");
    ASSERT_TRUE(MakeCheckpoint());   // slot 2 has a checkpoint
    TSceneSave Dead = Scene(5);
    Dead.PlayerDead = true;

    StorySaves().CurSaveIdx = 1;
    EXPECT_TRUE(SaveGame(Dead));
    EXPECT_FALSE(std::filesystem::exists(SlotFile(1)));
    EXPECT_EQ(StorySaves().SaveSlot, (std::vector<int32_t>{2}));
    EXPECT_EQ(StorySaves().CurSaveIdx, 0);

    // With the checkpoint the slot stays, and continuing it restores the checkpoint.
    StorySaves().CurSaveIdx = 2;
    const std::vector<uint8_t> Checkpoint = ReadFile(SlotFile(2, ".lcp"));
    EXPECT_TRUE(SaveGame(Dead));
    EXPECT_FALSE(std::filesystem::exists(SlotFile(2)));
    EXPECT_EQ(StorySaves().SaveSlot, (std::vector<int32_t>{2}));
    EXPECT_EQ(StorySaves().CurSaveIdx, 2);
    EXPECT_EQ(Scan(), (std::vector<int32_t>{2}));
    TLoadedGame G;
    ASSERT_TRUE(LoadSaveGame(nullptr, G));
    EXPECT_TRUE(G.FromCheckpoint);
    EXPECT_EQ(LoadedNumber(G), 1);
    EXPECT_EQ(ReadFile(SlotFile(2)), Checkpoint);
}

TEST_F(TSaveGamesTest, ADeadPlayersSaveThatCannotBeDeletedIsAFailureAndItsSlotStays) {
    NewSlot("Mortal");
    TSceneSave Dead = Scene(5);
    Dead.PlayerDead = true;
    StorySaves().CurSaveIdx = 1;
    TFailingFileIO IO;
    IO.RefuseRemove = true;
    SetSaveFileIO(&IO);
    const bool Saved = SaveGame(Dead);
    SetSaveFileIO(nullptr);
    EXPECT_FALSE(Saved);
    EXPECT_TRUE(std::filesystem::exists(SlotFile(1)));
    EXPECT_EQ(StorySaves().SaveSlot, (std::vector<int32_t>{1}));
    EXPECT_EQ(StorySaves().CurSaveIdx, 1);
}

TEST_F(TSaveGamesTest, ACheckpointCopiesTheSaveAndLeavesItAsItWas) {
    NewSlot("Hero", 3);
    const std::vector<uint8_t> Save = ReadFile(SlotFile(1));
    ASSERT_TRUE(MakeCheckpoint());
    EXPECT_EQ(ReadFile(SlotFile(1)), Save);
    EXPECT_EQ(ReadFile(SlotFile(1, ".lcp")), Save);
    // Saving goes on in the save; the checkpoint keeps the older state.
    SetState(4);
    ASSERT_TRUE(SaveGame(Scene(4)));
    EXPECT_EQ(ReadFile(SlotFile(1, ".lcp")), Save);
    // EnsureCheckpoint with a checkpoint present touches nothing.
    const std::vector<uint8_t> Newer = ReadFile(SlotFile(1));
    EXPECT_TRUE(EnsureCheckpoint(Scene(5)));
    EXPECT_EQ(ReadFile(SlotFile(1)), Newer);
    EXPECT_EQ(ReadFile(SlotFile(1, ".lcp")), Save);
}

TEST_F(TSaveGamesTest, ACheckpointOnlySlotLoadsAndLaterSavesGoToTheSave) {
    NewSlot("Hero", 8);
    ASSERT_TRUE(MakeCheckpoint());
    const std::vector<uint8_t> Checkpoint = ReadFile(SlotFile(1, ".lcp"));
    SaveBlockFile().CloseFile();
    std::filesystem::remove(SlotFile(1));
    ResetSaveGames();
    StorySaves().Folder = Dir.Path;
    ASSERT_EQ(Scan(), (std::vector<int32_t>{1}));
    StorySaves().CurSaveIdx = 1;
    TLoadedGame G;
    ASSERT_TRUE(LoadSaveGame(nullptr, G));
    EXPECT_TRUE(G.FromCheckpoint);
    EXPECT_EQ(LoadedNumber(G), 8);
    EXPECT_EQ(ReadFile(SlotFile(1)), Checkpoint);
    EXPECT_EQ(SaveBlockFile().FileName, SlotFile(1));

    SetState(9);
    ASSERT_TRUE(SaveGame(Scene(9)));
    EXPECT_EQ(ReadFile(SlotFile(1, ".lcp")), Checkpoint) << "the checkpoint is never written by a save";
    ResetSaveGames();
    StorySaves().Folder = Dir.Path;
    Scan();
    StorySaves().CurSaveIdx = 1;
    ASSERT_TRUE(LoadSaveGame(nullptr, G));
    EXPECT_FALSE(G.FromCheckpoint);
    EXPECT_EQ(LoadedNumber(G), 9);
}

TEST_F(TSaveGamesTest, ADamagedSaveGivesWayToItsCheckpoint) {
    NewSlot("Hero", 11);
    ASSERT_TRUE(MakeCheckpoint());
    SaveBlockFile().CloseFile();
    { std::ofstream(SlotFile(1), std::ios::binary | std::ios::trunc) << "garbage garbage garbage"; }
    StorySaves().CurSaveIdx = 1;
    TLoadedGame G;
    ASSERT_TRUE(LoadSaveGame(nullptr, G));
    EXPECT_TRUE(G.FromCheckpoint);
    EXPECT_EQ(LoadedNumber(G), 11);
    EXPECT_EQ(ReadFile(SlotFile(1)), ReadFile(SlotFile(1, ".lcp")));
}

// Crossing into a scene the save does not hold yet: the scene left is saved under its own name and
// checkpointed, and a fresh loot seed waits for the new scene's first read. The target is nowhere
// in the save: it comes from the package when entered.
TEST_F(TSaveGamesTest, ANewSceneIsCheckpointedOnceWithTheSceneLeftAndAFreshLootSeed) {
    NewSlot("Hero", 1);   // kelmora03 as save 1 left it
    SetState(2);
    const uint32_t Seed = CurrentPlayer().LootSeed;
    ASSERT_TRUE(CheckpointNewScene(StrToCStr("kelmora04"), Scene(2)));
    EXPECT_NE(CurrentPlayer().LootSeed, Seed);
    for (const char* Ext : {".lsv", ".lcp"}) {
        SCOPED_TRACE(Ext);
        TLargeDataManager File;
        File.FileName = SlotFile(1, Ext);
        ASSERT_TRUE(File.OpenFile());
        std::vector<uint8_t> Left;
        ASSERT_TRUE(File.GetData(StrToCStr("kelmora03"), Left));
        EXPECT_EQ(Left, SceneContent(2)) << "the scene left, as it is now";
        EXPECT_FALSE(File.DataExists(StrToCStr("kelmora04"))) << "the target holds nothing of the scene left";
    }
    EXPECT_TRUE(SceneExists("kelmora03", nullptr));
    EXPECT_FALSE(SceneExists("kelmora04", nullptr));

    // In kelmora04, saved: crossing into it or back into kelmora03 checkpoints nothing.
    SetState(3);
    ASSERT_TRUE(SaveGame(Scene(3, "kelmora04")));
    const std::vector<uint8_t> Checkpoint = ReadFile(SlotFile(1, ".lcp"));
    const uint32_t Kept = CurrentPlayer().LootSeed;
    EXPECT_FALSE(CheckpointNewScene(StrToCStr("kelmora04"), Scene(4)));
    EXPECT_FALSE(CheckpointNewScene(StrToCStr("kelmora03"), Scene(4, "kelmora04")));
    EXPECT_EQ(ReadFile(SlotFile(1, ".lcp")), Checkpoint);
    EXPECT_EQ(CurrentPlayer().LootSeed, Kept);
}

TEST_F(TSaveGamesTest, DeletingASlotRemovesBothFiles) {
    NewSlot("A");
    NewSlot("B");
    ASSERT_TRUE(MakeCheckpoint());
    ASSERT_EQ(StorySaves().SaveSlot, (std::vector<int32_t>{2, 1}));
    StorySaves().DeleteCharacterSlot(0);
    EXPECT_FALSE(std::filesystem::exists(SlotFile(2)));
    EXPECT_FALSE(std::filesystem::exists(SlotFile(2, ".lcp")));
    EXPECT_TRUE(std::filesystem::exists(SlotFile(1)));
    EXPECT_EQ(StorySaves().SaveSlot, (std::vector<int32_t>{1}));
    EXPECT_EQ(StorySaves().CurSaveIdx, 0);
    EXPECT_EQ(Scan(), (std::vector<int32_t>{1}));
}

// -- The continue screen and old saves -------------------------------------------------------------

// The top-level chunk ids of a saved scene's content, read by the content reader.
std::vector<uint32_t> TopChunks(const std::vector<uint8_t>& Content) {
    std::vector<uint32_t> Ids;
    TLMCReader R;
    R.OnChunk = [&](uint32_t Id, uint32_t, uint32_t, int32_t Depth) {
        if (Depth == 1) Ids.push_back(Id);
    };
    R.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Content.data()), uint32_t(Content.size())));
    TScene Into;
    std::vector<OwnedNode> Nodes;
    EXPECT_TRUE(R.ReadIntoScene(Into, Nodes)) << R.LastError;
    return Ids;
}

// A scene as the game writes it: the content writer over an empty scene, its database chunk holding
// the scene database when that has objects, then the writer's extra chunks.
TSceneSave WrittenScene(const char* Key = "kelmora03") {
    TSceneSave S;
    S.SceneKey = StrToCStr(Key);
    S.WriteScene = [](TLMCExporter& E) {
        TScene Scene;
        E.SaveDatabase = SaveSceneDatabase;
        return E.WriteSector(Scene);
    };
    return S;
}

// A world database entry whose image carries Tag as its version.
std::vector<uint8_t> WorldEntryTagged(uint32_t Tag) {
    std::vector<uint8_t> Entry = WorldDBEntry();
    std::memcpy(Entry.data() + 8, &Tag, 4);
    return Entry;
}

TEST_F(TSaveGamesTest, ThePortalQuestionFollowsTheFlagTheScenesAndTheWorldsVersion) {
    constexpr uint32_t Old = 0xDBAC0D05, None = 0;
    struct TCase {
        const char* What;
        bool Arena;
        uint32_t Flags;
        std::vector<const char*> Scenes;   // besides kelmora03
        uint32_t WorldTag;                 // None: no world database entry
        bool Expected;
    } Cases[] = {
        {"a save this game wrote (the flag set)", false, 1u << 16, {"kelmora06"}, Old, false},
        {"before the portal", false, 0, {}, Old, false},
        {"past the portal, this version's world", false, 0, {"kelmora04"}, ObjDBTag, false},
        {"past the portal, an older world", false, 0, {"kelmora04"}, Old, true},
        {"past the portal, no world objects", false, 0, {"kelmora04"}, None, false},
        {"beyond the portal", false, 0, {"kelmora06"}, ObjDBTag, true},
        {"beyond and past the portal", false, 0, {"kelmora04", "kelmora06"}, ObjDBTag, true},
        {"the arena has no portal", true, 0, {"kelmora06"}, Old, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        ResetSaveGames();
        for (const auto& E : std::filesystem::directory_iterator(Dir.Folder())) std::filesystem::remove(E.path());
        TSaveGameManager& Family = C.Arena ? ArenaSaves() : StorySaves();
        Family.Folder = Dir.Path;
        SetCurrentSaves(Family);
        Family.CreateNewSaveSlot("Hero");
        SetState(3);
        CurrentPlayer().Flags = C.Flags;
        ASSERT_TRUE(SaveGame(WrittenScene()));
        for (const char* Extra : C.Scenes) ASSERT_TRUE(SaveBlockFile().SetData(StrToCStr(Extra), SceneContent(3)));
        if (C.WorldTag == None) ASSERT_TRUE(SaveBlockFile().RemoveData(StrToCStr(std::string(WorldDBKey))));
        else ASSERT_TRUE(SaveBlockFile().SetData(StrToCStr(std::string(WorldDBKey)), WorldEntryTagged(C.WorldTag)));

        // The continue screen: a fresh scan, the slot's preview, then the question.
        ResetSaveGames();
        Family.Folder = Dir.Path;
        SetCurrentSaves(Family);
        Family.FindSaveGames(Dir.Path);
        ASSERT_TRUE(Family.LoadContinueCharacter(0));
        // The arena's entry keeps its data version where the story keeps the flags: the family
        // alone must decide.
        if (C.Arena) LoadedPlayer().Flags = 0;
        EXPECT_EQ(NeedsPortalReset(), C.Expected);
    }
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

TEST_F(TSaveGamesTest, OldSavesPastThePortalAreDeletedAndNothingElse) {
    // Slot n of the story family: its scenes besides kelmora03 and its world's version.
    auto Make = [&](int Slot, std::vector<const char*> Scenes, uint32_t Tag) {
        StorySaves().CurSaveIdx = Slot;
        SetState(uint32_t(Slot));
        ASSERT_TRUE(SaveGame(Scene(uint32_t(Slot))));
        for (const char* Extra : Scenes) ASSERT_TRUE(SaveBlockFile().SetData(StrToCStr(Extra), SceneContent(1)));
        ASSERT_TRUE(SaveBlockFile().SetData(StrToCStr(std::string(WorldDBKey)), WorldEntryTagged(Tag)));
    };
    const uint32_t Old = 0xDBAC0D05;
    Make(1, {"kelmora04"}, Old);   // old and past the portal, with its checkpoint: both go
    ASSERT_TRUE(MakeCheckpoint());
    Make(2, {"kelmora04"}, ObjDBTag);   // this version's: stays
    Make(3, {}, Old);                   // old, not past the portal: stays
    Make(4, {}, Old);                   // its checkpoint from before the portal stays, its save goes
    ASSERT_TRUE(MakeCheckpoint());
    Make(4, {"kelmora04"}, Old);
    SaveBlockFile().CloseFile();
    // An arena career holding the same entries is no story.
    std::filesystem::copy_file(SlotFile(1), Dir.File("Arena005.lsv"));
    ASSERT_EQ(Scan(), (std::vector<int32_t>{1, 2, 3, 4}));
    StorySaves().CurSaveIdx = 1;
    SaveBlockFile().FileName = SlotFile(1);
    ASSERT_TRUE(SaveBlockFile().OpenFile());

    EXPECT_EQ(ArenaSaves().RemoveOldPastPortal(Dir.Path), 0);
    EXPECT_EQ(StorySaves().RemoveOldPastPortal(Dir.Path), 3);
    struct TFile {
        std::string Path;
        bool Kept;
    } Files[] = {{SlotFile(1), false}, {SlotFile(1, ".lcp"), false}, {SlotFile(2), true}, {SlotFile(3), true},
                 {SlotFile(4), false},  {SlotFile(4, ".lcp"), true},  {Dir.File("Arena005.lsv"), true}};
    for (const TFile& F : Files) EXPECT_EQ(std::filesystem::exists(F.Path), F.Kept) << F.Path;
    for (int Gone : {1, 4}) EXPECT_TRUE(CaughtContains("Deleted " + SlotFile(Gone))) << ::testing::PrintToString(CaughtEntries());
    // The list loses the slot with no file left; the current slot was it.
    std::vector<int32_t> Listed = StorySaves().SaveSlot;
    std::sort(Listed.begin(), Listed.end());
    EXPECT_EQ(Listed, (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(StorySaves().SaveSlots, 3);
    EXPECT_EQ(StorySaves().SaveCharName.size(), 3u);
    EXPECT_EQ(StorySaves().CurSaveIdx, 0);
    EXPECT_FALSE(SaveBlockFile().IsOpen()) << "the deleted file is not held open";
    EXPECT_EQ(StorySaves().RemoveOldPastPortal(Dir.Path), 0) << "a second sweep finds nothing";
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

TEST_F(TSaveGamesTest, TheContinuePreviewReadsThePlayerTheWorldAndTheScenesOwnDatabase) {
    int ItemGUIResets = 0;
    SaveGameHooks().ResetItemGUI = [&] { ++ItemGUIResets; };
    // Slot 1: the player carries an item of the scene's own database (a named scene object).
    StorySaves().CreateNewSaveSlot("Aldric");
    SetState(2, "Aldric");
    CurrentPlayer().Character.Profession = 0x0305;
    {
        std::vector<uint8_t> D;
        const size_t At = AddPropBlock(D, PB_ItemRec, sizeof(TCItem));
        TCItem I{};
        const int32_t S = SceneDBStrings().AddEntry();
        SceneDBStrings().SetEntryData(S, "Bent key");
        I.NameStr = StrInheritHandle | uint32_t(S);
        std::memcpy(D.data() + At, &I, sizeof I);
        int32_t H = -1;
        ASSERT_TRUE(SceneObjectDB().AddEntry(7, H));
        SceneObjectDB().SetEntryData(H, D);
        SceneObjectDB().SetObjCls(H, PB_ItemRec);
    }
    ASSERT_TRUE(SaveGame(WrittenScene()));
    // Slot 2: a scene without objects of its own.
    SceneObjectDB().Clear();
    SceneDBStrings().Clear();
    StorySaves().CreateNewSaveSlot("Brenna");
    SetState(4, "Brenna");
    ASSERT_TRUE(SaveGame(WrittenScene("cellar")));
    SaveBlockFile().CloseFile();
    ResetSaveGames();
    StorySaves().Folder = Dir.Path;
    ASSERT_EQ(Scan(), (std::vector<int32_t>{2, 1}));
    SceneObjectDB().Clear();
    SceneDBStrings().Clear();

    ASSERT_TRUE(StorySaves().LoadContinueCharacter(1));
    EXPECT_EQ(ItemGUIResets, 1);
    EXPECT_EQ(StorySaves().CurSaveIdx, 1);
    EXPECT_EQ(SaveBlockFile().FileName, SlotFile(1));
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "Aldric") << "the preview's character is the current player's";
    EXPECT_EQ(CurrentPlayer().Character.Profession, 0x0005u) << "without the race the creation screen showed";
    EXPECT_EQ(CurrentPlayer().Character, LoadedPlayer().Character);
    EXPECT_EQ(WorldObjectDB().Entriesn(), 3) << "save 2 has three world objects";
    std::string Name;
    EXPECT_TRUE(GetItemName(ScopeScene | 7, Name));
    EXPECT_EQ(Name, "Bent key");

    // The other slot's scene has no objects: none of the first preview's remain.
    ASSERT_TRUE(StorySaves().LoadContinueCharacter(0));
    EXPECT_EQ(ItemGUIResets, 2);
    EXPECT_EQ(CStrToPChar(CurrentPlayer().Character.Name), "Brenna");
    EXPECT_EQ(SceneObjectDB().Entriesn(), 0);
    EXPECT_EQ(WorldObjectDB().Entriesn(), 5);
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

TEST_F(TSaveGamesTest, ASaveAsksTheGameForItsProgressSpawnPointAndWindowsWhereTheFamilyHasThem) {
    int Progress = 0, Forms = 0;
    SaveGameHooks().StoreGlobalProgress = [&] { ++Progress; };
    SaveGameHooks().SaveOpenFormsState = [&] { ++Forms; };
    SaveGameHooks().WriteSpawnChunk = [](TLMCExporter& E) {
        E.StartChunk(CID_SaveGameExtra);
        E.WriteFloat(10);
        E.WriteFloat(50);
        E.WriteFloat(-20);
        E.WriteDWord(0);
        E.WriteDWord(0);
        E.EndChunk();
    };
    struct TCase {
        const char* What;
        TSaveGameManager& Family;
        bool SpawnChunk;
    } Cases[] = {{"story", StorySaves(), true}, {"arena", ArenaSaves(), false}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        Progress = Forms = 0;
        SetCurrentSaves(C.Family);
        C.Family.Folder = Dir.Path;
        C.Family.CreateNewSaveSlot("Hero");
        SetState(2);
        ASSERT_TRUE(EnsureCheckpoint(WrittenScene()));
        EXPECT_EQ(Forms, 1) << "the windows' state goes into the checkpoint";
        EXPECT_EQ(Progress, 1);
        ASSERT_TRUE(EnsureCheckpoint(WrittenScene()));
        EXPECT_EQ(Forms, 1) << "a checkpoint there already: nothing saved";
        EXPECT_EQ(Progress, 1);
        std::vector<uint8_t> Saved;
        ASSERT_TRUE(SaveBlockFile().GetData(StrToCStr("kelmora03"), Saved));
        const std::vector<uint32_t> Chunks = TopChunks(Saved);
        EXPECT_EQ(std::count(Chunks.begin(), Chunks.end(), CID_SaveGameExtra), C.SpawnChunk ? 1 : 0)
            << ::testing::PrintToString(Chunks);
        // A dead player's save is removed; the progress is stored all the same.
        TSceneSave Dead = WrittenScene();
        Dead.PlayerDead = true;
        EXPECT_TRUE(SaveGame(Dead));
        EXPECT_EQ(Progress, 2);
    }
}

// -- Entries --------------------------------------------------------------------------------------

// The player entry itself is tested with its reader (tests/game/data/story).

TEST_F(TSaveGamesTest, ARefusedWorldDatabaseEntryLeavesTheWorldEmpty) {
    NewSlot("Hero", 4);
    // An image no version of the database wrote, the strings intact.
    std::vector<uint8_t> Entry = WorldDBEntry();
    for (size_t I = 8; I < 24; ++I) Entry[I] = 0xFF;
    ASSERT_TRUE(SaveBlockFile().SetData(StrToCStr(std::string(WorldDBKey)), Entry));
    EXPECT_FALSE(LoadWorldDBEntry());
    EXPECT_EQ(WorldObjectDB().Entriesn(), 0);
    EXPECT_EQ(WorldDBStrings().Entries(), 0);
    // A chunk size past the entry's end.
    SetState(4);
    Entry = WorldDBEntry();
    Entry[4] = 0xFF;
    Entry[5] = 0xFF;
    ASSERT_TRUE(SaveBlockFile().SetData(StrToCStr(std::string(WorldDBKey)), Entry));
    EXPECT_FALSE(LoadWorldDBEntry());
    EXPECT_EQ(WorldObjectDB().Entriesn(), 0);
    EXPECT_NE(Caught.back().Text.find("passes the end of its entry"), std::string::npos);
    // And the sound entry loads whole.
    SetState(4);
    ASSERT_TRUE(SaveBlockFile().SetData(StrToCStr(std::string(WorldDBKey)), WorldDBEntry()));
    WorldObjectDB().Clear();
    EXPECT_TRUE(LoadWorldDBEntry());
    EXPECT_EQ(WorldObjectDB().Entriesn(), 5);
    EXPECT_EQ(WorldDBStrings().Entries(), 5);
}

// -- A save is all or nothing ---------------------------------------------------------------------

// A child process saves the game again and again (each save numbered, the number in the player,
// every world object and its string, and the scene) and tells the parent through a pipe after each
// save returns; the parent kills it with SIGKILL at a random moment, then loads the slot. Whatever
// the moment, the slot loads, and as the last save reported or the one after it, whole. The moment
// is drawn in the child's own time: after a random number of its saves, at a random point of the
// next one (as long as the last one took), so a loaded machine, whose saves are slower, kills as
// many saves into each child as an idle one and the test takes as few children.
TEST_F(TSaveGamesTest, SavesKilledAtRandomPointsLeaveThePreviousOrTheNewSaveWhole) {
    // A killed process leaves what it wrote in the file system's cache, so the flushes (which only
    // matter when the machine loses power; the block file's cut-write test covers that) need not
    // reach a disk here: a memory file system, when there is one, keeps the test quick.
    std::unique_ptr<TTempDir> Memory;
    if (std::filesystem::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0) {
        const char* Was = getenv("TMPDIR");
        const std::string Old = Was ? Was : "";
        setenv("TMPDIR", "/dev/shm", 1);
        Memory = std::make_unique<TTempDir>("qv_saves_kill");
        if (Was) setenv("TMPDIR", Old.c_str(), 1);
        else unsetenv("TMPDIR");
        StorySaves().Folder = Memory->Path;
    }
    NewSlot("Hero", 0);
    SaveBlockFile().CloseFile();
    std::mt19937 Rng(20261215);
    uint32_t Last = 0;
    int Saves = 0, Newer = 0;
    int Rounds = 0;
    // At least 20 rounds as well as 100 saves: on a loaded machine the parent can be held off long
    // enough for one child to commit a hundred saves before its kill, and one round says nothing
    // about where kills fall.
    for (; Saves < 100 || Rounds < 20; ++Rounds) {
        ASSERT_LT(Rounds, 1000) << "the children stopped making saves";
        const int Round = Rounds;
        SCOPED_TRACE("round " + std::to_string(Round));
        int Pipe[2];
        ASSERT_EQ(pipe(Pipe), 0);
        const uint32_t First = Last + 1;
        const pid_t Child = fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            close(Pipe[0]);
            // A first save into another slot's file: the child's first touches of its copied
            // memory are slow, and would otherwise leave few kills inside slot 1's saves.
            StorySaves().CurSaveIdx = 2;
            SetState(First);
            if (!SaveGame(Scene(First))) _exit(3);
            StorySaves().CurSaveIdx = 1;
            const uint32_t Started = 0xFFFFFFFF;
            if (write(Pipe[1], &Started, 4) != 4) _exit(4);
            for (uint32_t N = First;; ++N) {
                SetState(N);
                if (!SaveGame(Scene(N))) _exit(3);
                if (write(Pipe[1], &N, 4) != 4) _exit(4);
            }
        }
        close(Pipe[1]);
        // The kill comes inside one of the first saves.
        uint32_t Started = 0;
        ASSERT_EQ(read(Pipe[0], &Started, 4), 4);
        const int Pass = std::uniform_int_distribution<int>(0, 14)(Rng);
        auto Before = std::chrono::steady_clock::now();
        std::chrono::microseconds Took{20000};   // before the first save is seen
        uint32_t Reported = Last, N = 0;
        for (int K = 0; K < Pass && read(Pipe[0], &N, 4) == 4; ++K) {
            Reported = N;
            const auto Now = std::chrono::steady_clock::now();
            Took = std::chrono::duration_cast<std::chrono::microseconds>(Now - Before);
            Before = Now;
        }
        usleep(useconds_t(std::uniform_int_distribution<int64_t>(0, Took.count())(Rng)));
        kill(Child, SIGKILL);
        int Status = 0;
        ASSERT_EQ(waitpid(Child, &Status, 0), Child);
        ASSERT_TRUE(WIFSIGNALED(Status)) << "the child stopped by itself, status " << Status;
        while (read(Pipe[0], &N, 4) == 4) Reported = N;
        close(Pipe[0]);

        StorySaves().CurSaveIdx = 1;
        TLoadedGame G;
        ASSERT_TRUE(LoadSaveGame(nullptr, G));
        ASSERT_FALSE(G.FromCheckpoint);
        const int64_t Got = LoadedNumber(G);
        ASSERT_TRUE(Got == Reported || Got == Reported + 1) << "loaded save " << Got << ", last reported " << Reported;
        Newer += Got == Reported + 1;
        Saves += int(Got - Last);
        Last = uint32_t(Got);
    }
    // How the kills fell (the share after a commit and before its report depends on the machine's
    // speed, so it is printed, not checked); kills inside a save, leaving the one before, happen
    // in almost every round.
    std::printf("%d saves committed in %d rounds; %d kills came after a commit and before its report\n", Saves, Rounds, Newer);
    EXPECT_GT(Rounds - Newer, 0);
}

}  // namespace
