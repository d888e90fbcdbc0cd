// Character images and files: the items of an image imported into the scene database (one import
// for an item held and carried), chunks bounded by the image, exports that promote placed objects,
// deleting and moving a character's items, the presets of the actors package mkdata writes, and
// the player's character file in the user folder.
#include "game/data/world/QV_CharacterFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_LittleEndian.h"
#include "core/data/LM_ProjectEditor.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_Instances.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"

namespace {

template <class T>
void Put(std::vector<uint8_t>& Data, uint32_t Type, const T& R) {
    const size_t At = AddPropBlock(Data, Type, sizeof(T));
    std::memcpy(Data.data() + At, &R, sizeof(T));
}

// An item of DB under UID (its entry number): a link (flags), an item record naming Model with the
// name handle Name, and optionally a weapon or loot table; its scoped UID.
uint32_t AddItem(TObjectDB& DB, uint32_t UID, const char* Model, uint32_t LinkFlags = 0, uint32_t Template = 0, uint32_t Name = 0,
                 uint32_t Extra = 0) {
    std::vector<uint8_t> Data;
    TCLink L{};
    L.LinkFlags = LinkFlags;
    L.TemplateUID = Template;
    Put(Data, PB_Link, L);
    TCItem I{};
    I.ModelName = StrToCStr(Model);
    I.NameStr = Name;
    Put(Data, PB_ItemRec, I);
    uint32_t Cls = PB_Link | PB_ItemRec;
    if (Extra == PB_WeaponRec) {
        TCWeapon W{};
        W.Weight = 45;
        Put(Data, PB_WeaponRec, W);
    } else if (Extra == PB_LootTable) {
        const std::vector<uint8_t> P = LootTablePayload(TLootTable{});
        const size_t At = AddPropBlock(Data, PB_LootTable, uint32_t(P.size()));
        std::memcpy(Data.data() + At, P.data(), P.size());
    }
    Cls |= Extra;
    int32_t H = -1;
    EXPECT_TRUE(DB.AddEntry(UID, H));
    DB.SetEntryData(H, Data);
    DB.SetObjCls(H, Cls);
    return DB.Scope | UID;
}

std::string AllCaught() {
    std::string All;
    for (const std::string& E : CaughtEntries()) All += E + "\n";
    return All;
}

bool Exists(uint32_t UID) {
    uint32_t E = 0;
    return ObjectDBOf(UID, E).GetEntryUID(E) >= 0;
}

std::string ModelOf(uint32_t UID) {
    TCItem I{};
    return GetObjRecord(UID, PB_ItemRec, I) ? CStrToPChar(I.ModelName) : std::string("(none)");
}

class CharacterFiles : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        Clear();
        BaseObjectDB().StringLib = &BaseStrings;
        SceneObjectDB().StringLib = &SceneDBStrings();
        WorldObjectDB().StringLib = &WorldDBStrings();
    }
    void TearDown() override {
        Clear();
        BaseObjectDB().StringLib = nullptr;
        CloseActorLibrary();
        TCatchSinkTest::TearDown();
    }
    static void Clear() {
        BaseObjectDB().Clear();
        SceneObjectDB().Clear();
        WorldObjectDB().Clear();
        SceneDBStrings().Clear();
        WorldDBStrings().Clear();
    }
    TStringLibrary BaseStrings;
};

// A character whose sword (its own item, $80000001) is in its right hand and its inventory, who
// carries a ring of its own ($80000002) and a base dagger (32), and wears the base loincloth.
TQVCharacter Owner() {
    TQVCharacter C;
    InitDefaultCharacter(C);
    C.Name = StrToCStr("Ansel");
    C.HandEq[0] = {0x80000001, 0x100};
    C.Inventory.AddItem(0x80000001, 0x100);
    C.Inventory.AddItem(0x80000002, 0);
    C.Inventory.AddItem(32, 0);
    return C;
}

// The items of that character: its own database holding the sword and the ring.
struct TOwnItems : TObjectDB {
    TOwnItems() : TObjectDB(ScopeScene) {
        AddItem(*this, 1, "wpn_sword01", 1, 23, 0, PB_WeaponRec);
        AddItem(*this, 2, "itm_ring01");
    }
};

}  // namespace

// An image of a record and only its item database: the character's own items become new scene
// objects (after the scene's own), the base items keep their UIDs, and the sword held and carried
// is one object both references name.
TEST_F(CharacterFiles, AnImagesItemsAreImportedIntoTheSceneOnce) {
    for (uint32_t U = 1; U <= 3; ++U) AddItem(SceneObjectDB(), U, "scene_thing");
    TOwnItems Items;
    const std::vector<uint8_t> Image = CharacterImage(Owner(), &Items, nullptr);
    TQVCharacter C;
    ASSERT_TRUE(LoadCharacterFromMem(Image, C)) << AllCaught();
    EXPECT_EQ(CStrToPChar(C.Name), std::string("Ansel"));
    const uint32_t Sword = C.HandEq[0].iUID;
    EXPECT_EQ(Sword, 0x80000004u);
    EXPECT_EQ(C.Inventory.CItem[0].ItmUID, Sword);
    EXPECT_EQ(C.Inventory.CItem[1].ItmUID, 0x80000005u);
    EXPECT_EQ(C.Inventory.CItem[2].ItmUID, 32u);
    EXPECT_EQ(C.Equip[0].iUID, 8u);
    EXPECT_EQ(ModelOf(Sword), "wpn_sword01");
    EXPECT_EQ(ModelOf(0x80000005), "itm_ring01");
    EXPECT_TRUE(ObjHasProp(Sword, PB_WeaponRec));
    EXPECT_EQ(SceneObjectDB().Entriesn(), 5);
}

// The chunks after the record are read only as far as the image holds them: a header within the
// last eight bytes is not read, a chunk claiming more bytes than are left stops the reading
// (reported, naming the image), unknown chunks are skipped. The record is read in every case; items
// whose database was not read keep their UIDs.
TEST_F(CharacterFiles, ChunksAreBoundedByTheImage) {
    TOwnItems Items;
    const std::vector<uint8_t> Whole = CharacterImage(Owner(), &Items, nullptr);
    std::vector<uint8_t> Record;
    Owner().WriteData(Record);
    auto Chunk = [](uint32_t Id, uint32_t Size, std::vector<uint8_t> Body) {
        std::vector<uint8_t> C(8);
        PutLE32(C.data(), Id);
        PutLE32(C.data() + 4, Size);
        C.insert(C.end(), Body.begin(), Body.end());
        return C;
    };
    auto Join = [](std::vector<uint8_t> A, const std::vector<uint8_t>& B) {
        A.insert(A.end(), B.begin(), B.end());
        return A;
    };
    const std::vector<uint8_t> Db(Whole.begin() + ptrdiff_t(Record.size()) + 8, Whole.end());
    const struct {
        const char* Name;
        std::vector<uint8_t> Image;
        bool Imported, Reported;
    } Cases[] = {
        {"the whole image", Whole, true, false},
        {"a header in the last eight bytes", Join(Whole, {0xDB, 0xDB, 0, 0, 9, 0, 0, 0}), true, false},
        {"an unknown chunk before the database", Join(Join(Record, Chunk(0x1234, 3, {1, 2, 3})), Chunk(CharChunkObjects, uint32_t(Db.size()), Db)), true,
         false},
        {"a chunk longer than the image", Join(Record, Chunk(CharChunkObjects, uint32_t(Db.size()) + 1, Db)), false, true},
        {"a size near 4 GiB", Join(Record, Chunk(CharChunkObjects, 0xFFFFFFF8u, Db)), false, true},
        {"the database cut short", std::vector<uint8_t>(Whole.begin(), Whole.end() - 5), false, true},
        {"the record alone", Record, false, false},
    };
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Name);
        ClearCaught();
        SceneObjectDB().Clear();
        TQVCharacter C;
        ASSERT_TRUE(LoadCharacterFromMem(K.Image, C, "test image")) << AllCaught();
        EXPECT_EQ(CStrToPChar(C.Name), std::string("Ansel"));
        EXPECT_EQ(SceneObjectDB().Entriesn(), K.Imported ? 2 : 0);
        EXPECT_EQ(AllCaught().find("test image") != std::string::npos, K.Reported) << AllCaught();
    }
}

// A record the reader refuses leaves the character as it was.
TEST_F(CharacterFiles, ARefusedRecordLeavesTheCharacterAlone) {
    std::vector<uint8_t> Image;
    Owner().WriteData(Image);
    Image.resize(Image.size() / 2);
    TQVCharacter C;
    C.Name = StrToCStr("Before");
    EXPECT_FALSE(LoadCharacterFromMem(Image, C, "half a record"));
    EXPECT_EQ(CStrToPChar(C.Name), std::string("Before"));
}

// Exporting a placed instanced base object promotes it first: the exported copy is an instance of
// the base object, its name copied into the target's strings. A plain object stays as it is.
TEST_F(CharacterFiles, ExportingAPlacedInstancedObjectPromotesItFirst) {
    const int32_t Name = BaseStrings.AddEntry();
    BaseStrings.SetEntryData(Name, "Iron key");
    const uint32_t Key = AddItem(BaseObjectDB(), 11, "key", 1, 0, uint32_t(Name));
    const uint32_t Plain = AddItem(BaseObjectDB(), 12, "stone");
    TObjectDB Target(ScopeScene);
    TStringLibrary TargetStrings;
    Target.StringLib = &TargetStrings;
    const uint32_t Out = ExportObjToDB(Key, Target);
    ASSERT_EQ(Out & 0x80000000u, 0x80000000u);
    std::vector<uint8_t> Data;
    ASSERT_TRUE(Target.CopyObjData(Out & ObjDBMaxUID, Data));
    TCLink L{};
    TCItem I{};
    ASSERT_TRUE(ReadRecord(std::span<const uint8_t>(Data).subspan(size_t(FindPropBlock(Data, PB_Link)) + 8), L));
    ASSERT_TRUE(ReadRecord(std::span<const uint8_t>(Data).subspan(size_t(FindPropBlock(Data, PB_ItemRec)) + 8), I));
    EXPECT_EQ(L.TemplateUID, 11u);
    EXPECT_EQ(I.NameStr, StrInheritHandle);   // the instance's name is its template's
    EXPECT_EQ(ExportObjToDB(Plain, Target), Plain);
    // A scene instance with a name of its own: the text goes along into the target's strings.
    const int32_t Own = SceneDBStrings().AddEntry();
    SceneDBStrings().SetEntryData(Own, "Rusty key");
    const uint32_t Named = AddItem(SceneObjectDB(), 40, "key", 1, 11, StrInheritHandle | uint32_t(Own));
    const uint32_t Copy = ExportObjToDB(Named, Target);
    ASSERT_TRUE(Target.CopyObjData(Copy & ObjDBMaxUID, Data));
    ASSERT_TRUE(ReadRecord(std::span<const uint8_t>(Data).subspan(size_t(FindPropBlock(Data, PB_ItemRec)) + 8), I));
    std::string Text;
    EXPECT_TRUE(TargetStrings.GetEntryData(int32_t(I.NameStr & StrOwnIndexBits), Text));
    EXPECT_EQ(Text, "Rusty key");
}

// Deleting a character's items removes its scene and world items (a loot table too) and leaves
// its base items; the lists stay as they were.
TEST_F(CharacterFiles, DeletingItemsLeavesBaseItems) {
    const uint32_t Base = AddItem(BaseObjectDB(), 5, "base_thing");
    const uint32_t Scene = AddItem(SceneObjectDB(), 6, "scene_thing");
    const uint32_t World = AddItem(WorldObjectDB(), 7, "world_table", 0, 0, 0, PB_LootTable);
    TQVCharacter C;
    C.Equip = {{Base, 0}, {Scene, 0}};
    C.Inventory.AddItem(World, 0);
    DeleteCharacterItems(C);
    EXPECT_TRUE(Exists(Base));
    EXPECT_FALSE(Exists(Scene));
    EXPECT_FALSE(Exists(World));
    EXPECT_EQ(C.Equip.size(), 2u);
    EXPECT_EQ(C.Inventory.CItem.size(), 1u);
}

// Leaving a level: the worn, held and carried scene items move into the world database; the sword
// held and carried moves once, and every reference takes its world UID.
TEST_F(CharacterFiles, MovingToTheWorldKeepsHandAndInventoryTogether) {
    const uint32_t Sword = AddItem(SceneObjectDB(), 1, "wpn_sword01");
    const uint32_t Cloak = AddItem(SceneObjectDB(), 2, "aprl_cloak");
    TQVCharacter C;
    C.Equip = {{Cloak, 0}, {8, 0}};
    C.HandEq[0] = {Sword, 0x100};
    C.Inventory.AddItem(Sword, 0x100);
    MoveCharItemsToWorldDB(C);
    EXPECT_EQ(C.HandEq[0].iUID & UIDScopeBits, ScopeWorld);
    EXPECT_EQ(C.Inventory.CItem[0].ItmUID, C.HandEq[0].iUID);
    EXPECT_EQ(C.Equip[0].iUID & UIDScopeBits, ScopeWorld);
    EXPECT_EQ(C.Equip[1].iUID, 8u);
    EXPECT_EQ(WorldObjectDB().Entriesn(), 2);
    EXPECT_EQ(SceneObjectDB().Entriesn(), 0);
    EXPECT_EQ(ModelOf(C.HandEq[0].iUID), "wpn_sword01");
}

// The actors package mkdata writes: every class preset and opponent loads, its name cleared and its
// own weapon imported into the scene database as an instance of the sample item; a name the
// package lacks changes nothing.
TEST_F(CharacterFiles, TheSampleActorsLoad) {
    TTempDir Temp("lm_actors");
    std::ostringstream Out, Err;
    ASSERT_EQ(RunMkData({Temp.Folder().string(), "--variant", "tiny"}, Out, Err), 0) << Err.str();
    TPackageLibrary Resources;
    Resources.SetSource(Temp.File("Resource.lpk"));
    ASSERT_TRUE(Resources.Update());
    InitObjectDB(Resources);
    ASSERT_TRUE(OpenActorLibrary(Resources));
    const struct {
        const char* Name;
        uint32_t Hand0Template, Hand1;
    } Cases[] = {{"knight", 23, 0}, {"proctor", 83, 0}, {"villager", 0, 31}, {"arenashpkp", 0, 0}, {"opponent01", 23, 0}, {"opponent02", 83, 0},
                 {"opponent03", 79, 0}, {"opponent04", 32, 0}, {"opponent05", 82, 0}, {"opponent06", 46, 0},
                 {"opponent07", 23, 0}, {"opponent08", 83, 0}};
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Name);
        TQVCharacter C;
        C.Name = StrToCStr("Someone");
        ASSERT_TRUE(LoadPresetCharacter(K.Name, C)) << AllCaught();
        EXPECT_EQ(C.Name, CStr{});
        if (K.Hand0Template) {
            const uint32_t W = C.HandEq[0].iUID;
            EXPECT_EQ(W & UIDScopeBits, ScopeScene);
            TCLink L{};
            ASSERT_TRUE(GetObjRecord(W, PB_Link, L));
            EXPECT_EQ(L.TemplateUID, K.Hand0Template);
            EXPECT_TRUE(ObjHasProp(W, PB_WeaponRec));
            EXPECT_EQ(C.Inventory.CItem.at(0).ItmUID, W);
        }
        EXPECT_EQ(C.HandEq[1].iUID == K.Hand1 || K.Hand1 == 0, true);
        EXPECT_FALSE(C.Equip.empty());
    }
    TQVCharacter Kept;
    Kept.Name = StrToCStr("Kept");
    EXPECT_FALSE(LoadPresetCharacter("opponent99", Kept));
    EXPECT_EQ(CStrToPChar(Kept.Name), std::string("Kept"));
}

// The player's character file lives in one place, the user folder's "Characters" folder: without
// it the player is the default character wearing the base garment; written there, it is read.
TEST_F(CharacterFiles, ThePlayersFileIsReadFromTheUserFolder) {
    TTempDir User("lm_user");
    const std::string Was = ProjectState().UserDir;
    ProjectState().UserDir = User.Folder().string() + "/";
    EXPECT_EQ(PlayerCharFilePath(), User.Folder() / "Characters" / "player.qvc");
    TQVCharacter C;
    C.Name = StrToCStr("Stale");
    EXPECT_FALSE(LoadPlayerCharFile(C));
    EXPECT_EQ(C.Name, CStr{});
    ASSERT_EQ(C.Equip.size(), 1u);
    EXPECT_EQ(C.Equip[0].iUID, 8u);

    std::filesystem::create_directories(User.Folder() / "Characters");
    TOwnItems Items;
    const std::vector<uint8_t> Image = CharacterImage(Owner(), &Items, nullptr);
    {
        std::ofstream F(PlayerCharFilePath(), std::ios::binary);
        F.write(reinterpret_cast<const char*>(Image.data()), std::streamsize(Image.size()));
    }
    // Only the record: the items are not brought into the scene.
    TQVCharacter R;
    EXPECT_TRUE(ReadCharacterFile(PlayerCharFilePath(), R));
    EXPECT_EQ(CStrToPChar(R.Name), std::string("Ansel"));
    EXPECT_EQ(R.HandEq[0].iUID, 0x80000001u);
    EXPECT_EQ(SceneObjectDB().Entriesn(), 0);
    TQVCharacter P;
    EXPECT_TRUE(LoadPlayerCharFile(P)) << AllCaught();
    EXPECT_EQ(CStrToPChar(P.Name), std::string("Ansel"));
    EXPECT_EQ(ModelOf(P.HandEq[0].iUID), "wpn_sword01");
    ProjectState().UserDir = Was;
}
