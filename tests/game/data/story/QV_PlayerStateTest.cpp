// The player's state entry: both families round-trip with their chunks in order, the chunk mask,
// the journal a save without one gets, the migration of an outdated arena career (through the save
// family's loader, which drops the hub), reads of cut and lying entries (refused naming the field,
// the state untouched, the file named by the loader), and the spawn record through a saved scene.
#include "game/data/story/QV_PlayerState.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/data/LM_LittleEndian.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_StoreSettings.h"
#include "game/data/story/QV_SpawnRecord.h"
#include "game/data/world/QV_BlockFile.h"
#include "game/data/world/QV_SaveGames.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"

namespace {

TPlayerState FullState() {
    TPlayerState S;
    S.SceneKey = StrToCStr("kelmora02");
    S.CamPos[1] = 250.5f;
    S.CamDist = 900;
    S.LootSeed = 0x1234567;
    S.Flags = 0x10002;
    S.Money = 0x00050307;
    S.Character.Name = StrToCStr("Ysolde");
    S.Character.Experience = 99;
    S.Character.Skill[1].SklLvl = 7000;
    S.Character.Skill[1].TecDat = {3, 4, 0, 0, 0, 0};
    S.Character.Equip = {{0x40000002, 0}, {8, 0}};
    S.Params.Pos = {1200, 0, -3400};
    S.Params.Dir = 1.25f;
    S.Params.CurStam = 0.5f;
    S.Params.MaxStam = 0.75f;
    S.Params.HasRelation = true;
    S.Params.Trust = 0.25f;
    S.Params.WndHeal = 2;
    S.Journal = {{1, "The ferry", "Wait at the pier.\nBring coin."}, {0x80, "", ""}, {2, "Ünterwelt", "ß"}};
    TMapDiscovery M;
    M.MapName = StrToCStr("kelmora01");
    M.Resize(33, 4);
    M.Mark(32, 3);
    M.Mark(0, 0);
    S.Experiences.Map.push_back(M);
    S.SpentExperience = 4321;
    S.Arsenal = {0x40000003, 0x40000009};
    S.Stash = {{0x40000004, 0x100, {3, -4}}, {0x80000011, 0, {0, 0}}};
    S.ShopStock = {17, 18, 19};
    S.Roster.Hirelings = {1, 2, 3, 4, 5};
    S.Roster.Merchant = {9, 9, 9, 9};
    S.Roster.Recruits = {7, 7, 7, 7, 7, 7, 7, 7};
    return S;
}

// The ids of the chunks after the character, in file order.
std::vector<uint32_t> ChunkIds(const std::vector<uint8_t>& Entry) {
    size_t Pos = PlayerHeadSize;
    EXPECT_EQ(GetLE32(Entry.data() + Pos), CID_Character);
    Pos += 8 + GetLE32(Entry.data() + Pos + 4);
    std::vector<uint32_t> Ids;
    while (Pos + 8 <= Entry.size()) {
        Ids.push_back(GetLE32(Entry.data() + Pos));
        Pos += 8 + GetLE32(Entry.data() + Pos + 4);
    }
    EXPECT_EQ(Pos, Entry.size());
    return Ids;
}

// The offset of chunk Id's payload in Entry.
size_t ChunkAt(const std::vector<uint8_t>& Entry, uint32_t Id) {
    size_t Pos = PlayerHeadSize;
    while (Pos + 8 <= Entry.size()) {
        if (GetLE32(Entry.data() + Pos) == Id) return Pos + 8;
        Pos += 8 + GetLE32(Entry.data() + Pos + 4);
    }
    ADD_FAILURE() << "no chunk " << std::hex << Id;
    return 0;
}

bool SameParams(const TCharacterParams& A, const TCharacterParams& B) {
    return A.Pos == B.Pos && A.Dir == B.Dir && A.CurStam == B.CurStam && A.MaxStam == B.MaxStam && A.HasRelation == B.HasRelation &&
           A.Trust == B.Trust && A.WndHeal == B.WndHeal && A.FullMat.size() == B.FullMat.size();
}

}  // namespace

// -- Round trips -----------------------------------------------------------------------------------

TEST(TPlayerStateEntry, TheStoryEntryRoundTripsWithItsChunksInOrder) {
    const TPlayerState S = FullState();
    const std::vector<uint8_t> Bytes = WritePlayerEntry(S, false);
    EXPECT_EQ(ChunkIds(Bytes), (std::vector<uint32_t>{CID_Experiences, CID_Journal, CID_SpentExperience}));
    EXPECT_EQ(GetLE32(Bytes.data() + 32), S.LootSeed);
    EXPECT_EQ(GetLE32(Bytes.data() + 36), S.Flags);
    EXPECT_EQ(GetLE32(Bytes.data() + 40) | GetLE32(Bytes.data() + 44), 0u);
    TPlayerState R;
    std::string Problem;
    ASSERT_TRUE(ReadPlayerEntry(Bytes, false, PlayerMaskAll, R, Problem)) << Problem;
    EXPECT_EQ(R.SceneKey, S.SceneKey);
    EXPECT_EQ(R.CamPos[1], 250.5f);
    EXPECT_EQ(R.LootSeed, S.LootSeed);
    EXPECT_EQ(R.Flags, S.Flags);
    EXPECT_EQ(R.Character, S.Character);
    EXPECT_TRUE(SameParams(R.Params, S.Params));
    EXPECT_EQ(R.Journal, S.Journal);
    EXPECT_EQ(R.Experiences.Map, S.Experiences.Map);
    EXPECT_EQ(R.SpentExperience, 4321u);
    EXPECT_TRUE(R.Arsenal.empty() && R.Stash.empty() && R.ShopStock.empty()) << "the story keeps no arena lists";
    EXPECT_EQ(WritePlayerEntry(R, false), Bytes) << "what is read writes the same bytes";

    // An empty journal writes no chunk.
    TPlayerState NoJournal = S;
    NoJournal.Journal.clear();
    EXPECT_EQ(ChunkIds(WritePlayerEntry(NoJournal, false)), (std::vector<uint32_t>{CID_Experiences, CID_SpentExperience}));
}

TEST(TPlayerStateEntry, TheArenaEntryRoundTripsWithItsChunksInOrderAndDropsTheBaseGarmentFromTheArsenal) {
    TPlayerState S = FullState();
    S.Arsenal.push_back(BaseGarmentUID);
    const std::vector<uint8_t> Bytes = WritePlayerEntry(S, true);
    EXPECT_EQ(ChunkIds(Bytes), (std::vector<uint32_t>{CID_Journal, CID_Arsenal, CID_Stash, CID_ShopStock, CID_Hirelings, CID_Merchant,
                                                      CID_Recruits}));
    EXPECT_EQ(GetLE32(Bytes.data() + 32), S.Money);
    EXPECT_EQ(GetLE32(Bytes.data() + 36), ArenaDataVersion);
    TPlayerState R;
    std::string Problem;
    ASSERT_TRUE(ReadPlayerEntry(Bytes, true, PlayerMaskAll, R, Problem)) << Problem;
    EXPECT_FALSE(R.ArenaOutdated);
    EXPECT_EQ(R.Money, S.Money);
    EXPECT_EQ(R.Character, S.Character);
    EXPECT_TRUE(SameParams(R.Params, S.Params));
    EXPECT_EQ(R.Journal, S.Journal);
    EXPECT_EQ(R.Arsenal, (std::vector<uint32_t>{0x40000003, 0x40000009}));
    EXPECT_EQ(R.Stash, S.Stash) << "scene-scope items stay in a current career's stash";
    EXPECT_EQ(R.ShopStock, S.ShopStock);
    EXPECT_EQ(R.Roster, S.Roster) << "the roster's payloads travel unchanged";
    EXPECT_TRUE(R.Experiences.Map.empty() && R.SpentExperience == 0) << "the arena keeps no experience chunks";

    // Empty lists write no chunks.
    TPlayerState Bare;
    EXPECT_TRUE(ChunkIds(WritePlayerEntry(Bare, true)).empty());
}

TEST(TPlayerStateEntry, TheMaskPicksTheChunksAndAMissingJournalLeavesTheFamilysDefault) {
    const TPlayerState S = FullState();
    TPlayerState NoJournal = S;
    NoJournal.Journal.clear();
    const TJournal Blank = {{0, "New Entry", ""}};
    struct TCase {
        const char* What;
        bool Arena;
        const TPlayerState* From;
        int32_t Mask;
        TJournal Journal;
        bool Maps, Spent, Arsenal, Roster;
    } Cases[] = {
        {"story scan", false, &S, 0, Blank, false, false, false, false},
        {"story continue", false, &S, PlayerMaskPreview, S.Journal, false, true, false, false},
        {"story load", false, &S, PlayerMaskAll, S.Journal, true, true, false, false},
        {"story load, no journal", false, &NoJournal, PlayerMaskAll, Blank, true, true, false, false},
        {"arena scan", true, &S, 0, {}, false, false, false, false},
        // $A0100000 AND $100010 is $100000, which the arena has no handler for.
        {"arena continue", true, &S, PlayerMaskPreview, S.Journal, false, false, false, false},
        {"arena load", true, &S, PlayerMaskAll, S.Journal, false, false, true, true},
        {"arena load, no journal", true, &NoJournal, PlayerMaskAll, {}, false, false, true, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TPlayerState R;
        std::string Problem;
        ASSERT_TRUE(ReadPlayerEntry(WritePlayerEntry(*C.From, C.Arena), C.Arena, C.Mask, R, Problem)) << Problem;
        EXPECT_EQ(R.Character.Name, S.Character.Name) << "every mask reads the character";
        EXPECT_EQ(R.Journal, C.Journal);
        EXPECT_EQ(!R.Experiences.Map.empty(), C.Maps);
        EXPECT_EQ(R.SpentExperience, C.Spent ? S.SpentExperience : 0u);
        EXPECT_EQ(!R.Arsenal.empty(), C.Arsenal);
        EXPECT_EQ(!R.Roster.Hirelings.empty(), C.Roster);
    }
}

TEST(TPlayerStateEntry, AnEntryOfAnEarlierBuildWithTheBareRecordStillReads) {
    const TPlayerState S = FullState();
    std::vector<uint8_t> Old(S.SceneKey.begin(), S.SceneKey.end());
    Old.resize(PlayerHeadSize, 0);
    PutLE32(Old.data() + 32, S.LootSeed);
    S.Character.WriteData(Old);
    AppendLE32(Old, CID_SpentExperience);
    AppendLE32(Old, 4);
    AppendLE32(Old, 55);
    TPlayerState R;
    std::string Problem;
    ASSERT_TRUE(ReadPlayerEntry(Old, false, PlayerMaskAll, R, Problem)) << Problem;
    EXPECT_EQ(R.Character, S.Character);
    EXPECT_EQ(R.LootSeed, S.LootSeed);
    EXPECT_EQ(R.SpentExperience, 55u);
    EXPECT_EQ(R.Params.Pos, (TA3f{0, 0, 0}));
}

// -- The outdated arena career ----------------------------------------------------------------------

TEST(TPlayerStateEntry, AVersion6CareerLosesItsRecruitsShopStockAndSceneItemsAndStandsAtTheHubsStart) {
    TPlayerState S = FullState();
    S.ArenaVersion = 0x306;   // only the low byte is the version
    S.Character.Equip = {{0x80000005, 0}, {0x40000002, 0}};
    S.Character.Loadout = {{0, {}, {}, {{0x80000006, 0}, {0x00000030, 0}}}};
    S.Character.Inventory.CItem = {{0x80000007, 0, {1, 1}}, {0x00000031, 0, {2, 2}}, {0xC0000001, 0, {3, 3}}};
    S.Arsenal = {0x40000003, BaseGarmentUID};
    const std::vector<uint8_t> Bytes = WritePlayerEntry(S, true);
    for (int32_t Mask : {PlayerMaskAll, int32_t(CID_Recruits)}) {
        SCOPED_TRACE(Mask);
        TPlayerState R;
        std::string Problem;
        ASSERT_TRUE(ReadPlayerEntry(Bytes, true, Mask, R, Problem)) << Problem;
        EXPECT_TRUE(R.ArenaOutdated);
        EXPECT_EQ(R.ArenaVersion, ArenaDataVersion);
        EXPECT_EQ(R.Params.Pos, ArenaMigratedPos);
        EXPECT_TRUE(R.Roster.Recruits.empty());
        EXPECT_TRUE(R.ShopStock.empty());
        EXPECT_EQ(R.Character.Equip, (std::vector<TGameItemRef>{{0x40000002, 0}, {BaseGarmentUID, 0}}))
            << "scene items gone, the base garment given back";
        EXPECT_EQ(R.Character.Loadout[0].Equip, (std::vector<TGameItemRef>{{0x00000030, 0}}));
        EXPECT_EQ(R.Character.Inventory.CItem, (std::vector<TCharItem>{{0x00000031, 0, {2, 2}}}));
        // Saved again, it is a current career: read back unchanged, not migrated twice.
        TPlayerState Again;
        ASSERT_TRUE(ReadPlayerEntry(WritePlayerEntry(R, true), true, Mask, Again, Problem)) << Problem;
        EXPECT_FALSE(Again.ArenaOutdated);
        EXPECT_EQ(Again.Character, R.Character);
        EXPECT_EQ(Again.Params.Pos, ArenaMigratedPos);
        if (Mask == PlayerMaskAll) {
            EXPECT_EQ(R.Stash, (std::vector<TCharItem>{{0x40000004, 0x100, {3, -4}}}));
            EXPECT_EQ(R.Arsenal, (std::vector<uint32_t>{0x40000003}));
            EXPECT_EQ(R.Roster.Hirelings, S.Roster.Hirelings) << "hirelings and the merchant stay";
        }
    }
}

class TPlayerStateSaves : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ResetSaveGames();
        ClearSettings();
        StorySaves().Folder = Dir.Path;
        ArenaSaves().Folder = Dir.Path;
        ResetSpawnRecord();
    }
    void TearDown() override {
        ResetSaveGames();
        ClearSettings();
        SaveGameHooks() = {};
        ResetSpawnRecord();
        FinaliseSpawnChunks();
        TCatchSinkTest::TearDown();
    }
    static TSceneSave EmptyScene(const char* Key) {
        TSceneSave S;
        S.SceneKey = StrToCStr(Key);
        S.WriteScene = [](TLMCExporter& E) {
            TScene Scene;
            return E.WriteSector(Scene);
        };
        return S;
    }
    TTempDir Dir{"qv_player_state"};
};

TEST_F(TPlayerStateSaves, LoadingAnOutdatedCareerDropsTheHubSceneFromTheSave) {
    SetCurrentSaves(ArenaSaves());
    ASSERT_NE(ArenaSaves().CreateNewSaveSlot("Veteran"), 0);
    CurrentPlayer() = FullState();
    CurrentPlayer().SceneKey = StrToCStr(std::string(ArenaHubScene));
    CurrentPlayer().ArenaVersion = 6;
    ASSERT_TRUE(SaveGame(EmptyScene("arenahub")));
    TLargeDataManager& File = SaveBlockFile();
    ASSERT_TRUE(File.DataExists(StrToCStr(std::string(ArenaHubScene))));
    ASSERT_TRUE(ArenaSaves().LoadPlayerState(0));
    EXPECT_TRUE(LoadedPlayer().ArenaOutdated);
    EXPECT_FALSE(File.DataExists(StrToCStr(std::string(ArenaHubScene))));
    EXPECT_TRUE(File.DataExists(StrToCStr(std::string(PlayerDataKey))));

    // A current career keeps its hub.
    CurrentPlayer().ArenaVersion = ArenaDataVersion;
    ASSERT_TRUE(SaveGame(EmptyScene("arenahub")));
    ASSERT_TRUE(ArenaSaves().LoadPlayerState(PlayerMaskAll));
    EXPECT_FALSE(LoadedPlayer().ArenaOutdated);
    EXPECT_TRUE(File.DataExists(StrToCStr(std::string(ArenaHubScene))));
}

// -- Cut and lying entries ------------------------------------------------------------------------

TEST(TPlayerStateEntry, CutAndLyingEntriesAreRefusedNamingTheFieldAndLeaveTheStateAsItWas) {
    const TPlayerState S = FullState();
    const std::vector<uint8_t> Story = WritePlayerEntry(S, false), Arena = WritePlayerEntry(S, true);
    const size_t CharSize = GetLE32(Story.data() + PlayerHeadSize + 4);
    const size_t StoryJournal = ChunkAt(Story, CID_Journal), ArenaJournal = ChunkAt(Arena, CID_Journal);
    const size_t Maps = ChunkAt(Story, CID_Experiences);
    struct TCase {
        const char* What;
        bool Arena;
        size_t At;          // where the lie goes; SIZE_MAX: cut the entry at Cut instead
        uint32_t Value;
        size_t Cut;
        const char* Problem;
    } Cases[] = {
        {"short head", false, SIZE_MAX, 0, 40, "fewer than its 48-byte head"},
        {"cut character chunk", false, SIZE_MAX, 0, PlayerHeadSize + 20, "character chunk passes the end"},
        {"character size past the end", false, PlayerHeadSize + 4, 0x7FFFFFFF, 0, "character chunk passes the end"},
        {"character record cut inside its chunk", false, PlayerHeadSize + 4, 30, 0, "character record is refused"},
        {"placement cut inside its chunk", false, PlayerHeadSize + 4, uint32_t(CharSize - 40), 0, "placement is refused"},
        {"journal count", false, StoryJournal, 1000000, 0, "journal claims 1000000 entries"},
        {"journal count, all the bits", true, ArenaJournal, 0xFFFFFFFF, 0, "journal claims 4294967295 entries"},
        {"journal title length", false, StoryJournal + 8, 0xFFFFFF00, 0, "journal entry 1 of 3: its title passes the end"},
        {"journal text length", false, StoryJournal + 8 + 4 + 9, 4000, 0, "journal entry 1 of 3: its text passes the end"},
        {"journal cut", false, SIZE_MAX, 0, StoryJournal + 20, "passing the end of the player entry"},
        {"chunk size past the end", false, StoryJournal - 4, 0x10000000, 0, "passing the end of the player entry"},
        {"things count", false, Maps + 4, 0x40000000, 0, "claims 1073741824 things"},
        {"maps count", false, Maps + 8, 5000, 0, "claims 5000 maps"},
        {"maps count, one more than held", false, Maps + 8, 2, 0, "map 2 of 2: its name passes the end"},
        {"map width negative", false, Maps + 12 + 16, 0xFFFFFFF0, 0, "an extent of -16 x 4 cells"},
        {"map height huge", false, Maps + 12 + 20, 0x7FFFFFFF, 0, "an extent of 33 x 2147483647"},
        {"map grid longer than the chunk", false, Maps + 12 + 20, 400, 0, "grid needs 3200 bytes"},
        {"arsenal count", true, ChunkAt(Arena, CID_Arsenal), 3, 0, "arsenal claims 3 entries"},
        {"stash count", true, ChunkAt(Arena, CID_Stash), 0x40, 0, "stash claims 64 items"},
        {"shop stock count", true, ChunkAt(Arena, CID_ShopStock), 0x20000000, 0, "shop stock claims 536870912 entries"},
    };
    for (const TCase& C : Cases) {
        std::vector<uint8_t> Bytes = C.Arena ? Arena : Story;
        if (C.At == SIZE_MAX) Bytes.resize(C.Cut);
        else PutLE32(Bytes.data() + C.At, C.Value);
        TPlayerState R;
        R.LootSeed = 77;
        R.Journal = {{5, "kept", "kept"}};
        std::string Problem;
        TCatchSink Sink;
        EXPECT_FALSE(ReadPlayerEntry(Bytes, C.Arena, PlayerMaskAll, R, Problem)) << C.What;
        EXPECT_NE(Problem.find(C.Problem), std::string::npos) << C.What << ": " << Problem;
        EXPECT_EQ(R.LootSeed, 77u) << C.What << ": a refused entry leaves the state as it was";
        EXPECT_EQ(R.Journal.size(), 1u) << C.What;
    }
}

TEST_F(TPlayerStateSaves, TheLoaderNamesTheSaveFileOfARefusedEntry) {
    ASSERT_NE(StorySaves().CreateNewSaveSlot("Hero"), 0);
    CurrentPlayer() = FullState();
    ASSERT_TRUE(SaveGame(EmptyScene("kelmora01")));
    std::vector<uint8_t> Entry = WritePlayerEntry(CurrentPlayer(), false);
    PutLE32(Entry.data() + ChunkAt(Entry, CID_Journal), 123456);
    ASSERT_TRUE(SaveBlockFile().SetData(StrToCStr(std::string(PlayerDataKey)), Entry));
    LoadedPlayer().LootSeed = 5;
    EXPECT_FALSE(StorySaves().LoadPlayerState(PlayerMaskAll));
    EXPECT_EQ(LoadedPlayer().LootSeed, 5u);
    EXPECT_TRUE(CaughtContains("Kelmora001.lsv")) << "the message names the file";
    EXPECT_TRUE(CaughtContains("journal claims 123456 entries"));
    // The scan (mask 0) does not read the journal: the slot is still listed.
    StorySaves().FindSaveGames(Dir.Path);
    EXPECT_EQ(StorySaves().SaveSlot, (std::vector<int32_t>{1}));
}

// -- The spawn record ------------------------------------------------------------------------------

TEST_F(TPlayerStateSaves, TheSpawnChunkIsWrittenWhenItSaysSomethingAndReadBackThroughTheLevelReader) {
    InitialiseSpawnChunks();
    SaveGameHooks().WriteSpawnChunk = [](TLMCExporter& E) { WriteSpawnChunk(E); };
    ASSERT_NE(StorySaves().CreateNewSaveSlot("Hero"), 0);
    CurrentPlayer() = FullState();
    struct TCase {
        const char* What;
        TSpawnRecord Saved;
        bool Chunk;
        TSpawnRecord Read;
    } Cases[] = {
        {"nothing recorded", {}, false, {}},
        {"a spawn point at y = 50", {true, {10, 50, -20}, 0x40000007, 0}, true, {true, {10, 50, -20}, 0x40000007, 0}},
        {"golems only", {false, {5, 5, 5}, 0, 3}, true, {false, {0, SpawnUnsetY, 0}, 0, 3}},
        // Recorded exactly when y is below 1 000 000.
        {"a spawn point far up", {true, {0, 1000000, 0}, 0, 0}, true, {false, {0, 1000000, 0}, 0, 0}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        SpawnRecord() = C.Saved;
        ASSERT_TRUE(SaveGame(EmptyScene("kelmora01")));
        std::vector<uint8_t> Content;
        ASSERT_TRUE(SaveBlockFile().GetData(StrToCStr("kelmora01"), Content));
        bool Found = false;   // after the content's 4-byte head
        for (size_t Pos = 4; Pos + 8 <= Content.size(); Pos += 8 + GetLE32(Content.data() + Pos + 4))
            Found |= GetLE32(Content.data() + Pos) == CID_SaveGameExtra;
        EXPECT_EQ(Found, C.Chunk);
        SpawnRecord() = {true, {1, 2, 3}, 4, 5};   // what the level before left
        if (!C.Chunk) ResetSpawnRecord();          // entering a level starts from no record
        TScene Scene;
        std::vector<OwnedNode> Nodes;
        ASSERT_TRUE(LoadLMCBlock(TMemoryBlock::View(Content.data(), uint32_t(Content.size())), Scene, Nodes, "kelmora01"));
        EXPECT_EQ(SpawnRecord(), C.Read);
    }
    // The arena never writes it.
    SetCurrentSaves(ArenaSaves());
    ASSERT_NE(ArenaSaves().CreateNewSaveSlot("Veteran"), 0);
    SpawnRecord() = {true, {10, 50, -20}, 1, 2};
    ASSERT_TRUE(SaveGame(EmptyScene("arenahub")));
    std::vector<uint8_t> Content;
    ASSERT_TRUE(SaveBlockFile().GetData(StrToCStr("arenahub"), Content));
    for (size_t Pos = 4; Pos + 8 <= Content.size(); Pos += 8 + GetLE32(Content.data() + Pos + 4))
        EXPECT_NE(GetLE32(Content.data() + Pos), CID_SaveGameExtra);
}
