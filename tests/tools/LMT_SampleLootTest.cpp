// The sample loot as the game reads it: mkdata writes the level with two chests and their loot
// tables; the game's database-object module reads it through the content loader. Read for the first
// time (the loot pass armed with a seed), every chest slot that names a table holds what the table
// allows, within its copy limits across both chests, and the same seed gives the same loot; read
// as from a save (no pass), the slots stay as stored.
#include "tools/LMT_SampleLoot.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "game/data/world/QV_DBObjects.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/world/QV_Loot.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"

namespace {

// What one slot holds after a read: the template the drawn instance came from (the base UID for a
// base object, 0 for "nothing"), its state, or the table it still names.
struct TSlot {
    uint32_t Template = 0;
    uint32_t State = 0;
    uint32_t Table = 0;   // the slot still names this loot table (not drawn)
    bool operator==(const TSlot&) const = default;
};

class SampleLoot : public TCatchSinkTest {
protected:
    static void SetUpTestSuite() {
        Data = std::make_unique<TTempDir>("lm_sample_loot");
        std::ostringstream Out, Err;
        ASSERT_EQ(RunMkData({Data->Folder().string(), "--variant", "tiny"}, Out, Err), 0) << Err.str();
        Resources = std::make_unique<TPackageLibrary>();
        Resources->SetSource(Data->File("Resource.lpk"));
        ASSERT_TRUE(Resources->Update());
        // What the game's start opens: the base database and the item models.
        InitObjectDB(*Resources, Data->File("Objects.lpk"));
    }
    static void TearDownTestSuite() {
        for (TObjectDB* D : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) D->Clear();
        Resources.reset();
    }
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseDBObjects();   // the game's module table
        ASSERT_EQ(BaseObjectDB().Entriesn(), 22 + 176);   // the sample items and the arena's
        ASSERT_NE(ObjectModels(), nullptr);
    }
    void TearDown() override {
        FinaliseDBObjects();
        SceneObjectDB().Clear();
        SceneDBStrings().Clear();
        TCatchSinkTest::TearDown();
    }

    // Reads the level into a new scene as the game's scene loader does; the placed chests' nodes.
    std::vector<std::string> ReadLevel() {
        SceneObjectDB().Clear();   // a new level: its database comes from the file
        SceneDBStrings().Clear();
        TMemoryBlock Block(MB_Heap);
        EXPECT_TRUE(Resources->GetEntryData_N(StrToCStr(SampleLootLevel), Block));
        TScene Scene;
        std::vector<OwnedNode> Nodes;
        EXPECT_TRUE(LoadLMCBlock(Block, Scene, Nodes, SampleLootLevel));
        std::vector<std::string> Placed;
        for (const OwnedNode& N : Nodes)
            if (N->NodeFlag & NF_DBObject) Placed.push_back(CStrToPChar(N->Name));
        return Placed;
    }
    // Every item of a chest after the read, the non-slot items included.
    std::vector<TSlot> Items(uint32_t Chest) {
        TContents C;
        EXPECT_TRUE(GetObjContents(ScopeScene | Chest, C)) << Chest;
        std::vector<TSlot> Out;
        for (const TQVContainerItem& I : C.Items) {
            TSlot S;
            S.State = I.ItmState;
            const uint32_t Entry = I.ItmUID & ObjDBMaxUID;
            if ((I.ItmUID & 0xC0000000u) != ScopeScene) {
                S.Template = I.ItmUID;   // a base object (or 0)
            } else if (const int32_t H = SceneObjectDB().GetEntryUID(Entry); H >= 0 && (SceneObjectDB().EntryAt(H).ObjCls & PB_LootTable)) {
                S.Table = Entry;
            } else {
                TCLink L{};
                EXPECT_TRUE(GetObjRecord(I.ItmUID, PB_Link, L)) << "slot item " << I.ItmUID << " is no instance";
                S.Template = L.TemplateUID;
            }
            Out.push_back(S);
        }
        return Out;
    }
    // The base UIDs a table's rows name.
    std::set<uint32_t> RowsOf(uint32_t Table) {
        TLootTable T;
        EXPECT_TRUE(GetObjLootTable(ScopeScene | Table, T));
        std::set<uint32_t> Out;
        for (const TCLootRow& R : T.Rows) Out.insert(R.RowUID);
        return Out;
    }

    static std::unique_ptr<TTempDir> Data;
    static std::unique_ptr<TPackageLibrary> Resources;
};
std::unique_ptr<TTempDir> SampleLoot::Data;
std::unique_ptr<TPackageLibrary> SampleLoot::Resources;

TEST_F(SampleLoot, TheFirstReadFillsEverySlotWithinItsTablesLimits) {
    for (uint32_t Seed : {1u, 77u, 4242u, 0x7FFFFFFEu}) {
        SCOPED_TRACE("seed " + std::to_string(Seed));
        std::vector<std::string> Placed;
        {
            TFirstLevelRead First(Seed);
            Placed = ReadLevel();
            EXPECT_TRUE(First.Generated());
        }
        EXPECT_EQ(Placed, (std::vector<std::string>{SampleChestModel, SampleChestModel})) << "both chests stand in the level";
        std::string Name;
        EXPECT_TRUE(GetItemName(ScopeScene | SampleOakChest, Name));
        EXPECT_EQ(Name, "Oak chest");

        const std::vector<TSlot> Oak = Items(SampleOakChest), Iron = Items(SampleIronChest);
        ASSERT_EQ(Oak.size(), 5u);
        ASSERT_EQ(Iron.size(), 5u);
        EXPECT_EQ(Oak[0], (TSlot{268, 0, 0})) << "the letter is no slot and stays";
        // The armoury's seven slots (four in the oak chest, three in the iron one), then the
        // wardrobe's two.
        std::vector<TSlot> Armoury(Oak.begin() + 1, Oak.end());
        Armoury.insert(Armoury.end(), Iron.begin(), Iron.begin() + 3);
        const std::vector<TSlot> Wardrobe(Iron.begin() + 3, Iron.end());
        std::map<uint32_t, int> Count;
        for (const auto& [Slots, Table] : {std::pair{Armoury, SampleArmouryTable}, std::pair{Wardrobe, SampleWardrobeTable}}) {
            const std::set<uint32_t> Rows = RowsOf(Table);
            for (const TSlot& S : Slots) {
                EXPECT_EQ(S.Table, 0u) << "a slot of table " << Table << " was not drawn";
                EXPECT_TRUE(Rows.count(S.Template)) << S.Template << " is no row of table " << Table;
                EXPECT_EQ(S.State, S.Template == 0 ? 0x100u : 0u) << S.Template;
                ++Count[S.Template];
            }
        }
        // The sure shield, once; the copy limits hold across both chests.
        EXPECT_EQ(Count[80], 1);
        for (uint32_t One : {23u, 83u, 79u, 143u, 105u}) EXPECT_LE(Count[One], 1) << One;
        EXPECT_LE(Count[46], 2);
        // At least one main draw in each table (its least number of draws is 1).
        EXPECT_GE(Count[23] + Count[83] + Count[79] + Count[46], 1);
        EXPECT_GE(Count[141] + Count[142] + Count[143] + Count[105], 1);
    }
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

TEST_F(SampleLoot, TheSameSeedGivesTheSameLootAndTheSeedDecidesIt) {
    auto Loot = [&](uint32_t Seed) {
        TFirstLevelRead First(Seed);
        ReadLevel();
        std::vector<TSlot> All = Items(SampleOakChest);
        const std::vector<TSlot> Iron = Items(SampleIronChest);
        All.insert(All.end(), Iron.begin(), Iron.end());
        return All;
    };
    auto Image = [] {
        std::vector<uint8_t> Bytes = SceneObjectDB().SaveToBytes();
        TDataStream Strings;
        SceneDBStrings().SaveToStream(Strings);
        Bytes.insert(Bytes.end(), Strings.Memory(), Strings.Memory() + Strings.Size());
        return Bytes;
    };
    const std::vector<TSlot> A = Loot(9001);
    const std::vector<uint8_t> ImageA = Image();
    EXPECT_EQ(Loot(9001), A);
    EXPECT_EQ(Image(), ImageA) << "the drawn instances, their grades and colours";
    std::set<std::vector<uint32_t>> Outcomes;
    for (uint32_t Seed = 1; Seed <= 6; ++Seed) {
        std::vector<uint32_t> Templates;
        for (const TSlot& S : Loot(Seed)) Templates.push_back(S.Template);
        Outcomes.insert(Templates);
    }
    EXPECT_GT(Outcomes.size(), 1u) << "six seeds, one outcome: the seed is not used";
}

TEST_F(SampleLoot, ALevelReadWithoutTheFirstReadPassKeepsItsSlotsAndThePassRunsOncePerRead) {
    // As from a save, or after the pass ended.
    { TFirstLevelRead First(5); }
    ReadLevel();
    const int32_t Stored = SceneObjectDB().Entriesn();
    EXPECT_EQ(Stored, 4) << "two chests and two tables, nothing drawn";
    for (uint32_t Chest : {SampleOakChest, SampleIronChest})
        for (const TSlot& S : Items(Chest))
            if (S.Template != 268) {
                EXPECT_NE(S.Table, 0u) << "chest " << Chest;
            }

    // One pass: a second content read under the same pass draws nothing more.
    TFirstLevelRead First(5);
    ReadLevel();
    const int32_t Drawn = SceneObjectDB().Entriesn();
    int Instances = 0;
    for (uint32_t Chest : {SampleOakChest, SampleIronChest})
        for (const TSlot& S : Items(Chest)) Instances += S.Template != 0 && S.Template != 268;
    EXPECT_EQ(Drawn, Stored + Instances) << "one instance per drawn item";
    EXPECT_TRUE(First.Generated());
    // Another content read while the pass lives (the pass is the level's, not every read's).
    ReadLevel();
    EXPECT_EQ(SceneObjectDB().Entriesn(), Stored);
}

}  // namespace
