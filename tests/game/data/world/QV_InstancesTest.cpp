// Object instances: clones and duplicates of plain and instanced objects, promotion, refreshing
// from templates (one object, and every garment of a database as a load does), moving containers
// to the world database (with the transfer and key maps, and a container that contains itself),
// and removing instances.
#include "game/data/world/QV_Instances.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/data/LM_DataManager.h"
#include "game/data/items/QV_ItemQuality.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "support/LM_CatchSink.h"

namespace {

// Describes one object for Add. The defaults give a linked item with no template and LinkFlags 0,
// so a test names just the fields that matter to it, in declaration order as designated
// initializers require. GridW, GridH, ContState and Items are read when Contents is set, OpMode
// when Operative is set and KeyUID when Door is set; otherwise they have no effect.
struct TObj {
    bool Link = true;
    uint32_t LinkFlags = 0, TemplateUID = 0;
    const char* Model = "model";
    uint8_t ItemSize = 2;
    uint32_t NameStr = 0;
    bool Contents = false;
    uint16_t GridW = 4, GridH = 3;
    uint32_t ContState = 0;
    std::vector<uint32_t> Items = {};
    bool Loot = false, Operative = false, Door = false;
    uint8_t OpMode = 0;
    uint32_t KeyUID = 0;
};

// Appends one fixed-size record as a property block. AddPropBlock makes the room and returns the
// payload's offset, not a pointer, so Data.data() has to be read after the call: growing the
// vector may move its storage.
template <class T>
void Put(std::vector<uint8_t>& Data, uint32_t Type, const T& R) {
    const size_t At = AddPropBlock(Data, Type, sizeof(T));
    std::memcpy(Data.data() + At, &R, sizeof(T));
}

// Stores the object in DB under UID; its scoped UID.
uint32_t Add(TObjectDB& DB, uint32_t UID, const TObj& O) {
    std::vector<uint8_t> Data;
    // Gathers the PB_ bit of each block as it is written. SetObjCls stores the mask beside the
    // data, so the two must agree: a new kind of block here needs its bit as well.
    uint32_t Cls = 0;
    if (O.Link) {
        TCLink L{};
        L.LinkFlags = O.LinkFlags;
        L.TemplateUID = O.TemplateUID;
        Put(Data, PB_Link, L);
        Cls |= PB_Link;
    }
    TCItem I{};
    I.ModelName = StrToCStr(O.Model);
    I.ItemSize = O.ItemSize;
    I.NameStr = O.NameStr;
    Put(Data, PB_ItemRec, I);
    Cls |= PB_ItemRec;
    if (O.Contents) {
        TContents C;
        C.Head.GridW = O.GridW;
        C.Head.GridH = O.GridH;
        C.Head.ContState = O.ContState;
        for (uint32_t U : O.Items) C.Items.push_back({U, 0, {0, 0}});
        // The count has to be in the head before ContentsPayload turns the contents into bytes,
        // and it must match the list. An object with Contents set and no Items gets a block with
        // count 0.
        C.Head.Count = uint32_t(C.Items.size());
        const std::vector<uint8_t> P = ContentsPayload(C);
        const size_t At = AddPropBlock(Data, PB_Contents, uint32_t(P.size()));
        std::memcpy(Data.data() + At, P.data(), P.size());
        Cls |= PB_Contents;
    }
    if (O.Loot) {
        TLootTable T;
        const std::vector<uint8_t> P = LootTablePayload(T);
        const size_t At = AddPropBlock(Data, PB_LootTable, uint32_t(P.size()));
        std::memcpy(Data.data() + At, P.data(), P.size());
        Cls |= PB_LootTable;
    }
    if (O.Operative) {
        TCOperative Op{};
        Op.OpMode = O.OpMode;
        Put(Data, PB_OperativeRec, Op);
        Cls |= PB_OperativeRec;
    }
    if (O.Door) {
        TCDoorLock D{};
        D.KeyUID = O.KeyUID;
        Put(Data, PB_DoorLock, D);
        Cls |= PB_DoorLock;
    }
    int32_t H = -1;
    // This is EXPECT and not ASSERT because gtest's fatal assertions return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_TRUE(DB.AddEntry(UID, H));
    DB.SetEntryData(H, Data);
    DB.SetObjCls(H, Cls);
    // The database's scope goes into the top two bits, which the tests mask with 0xC0000000. Scene
    // object 5 is therefore ScopeScene | 5, while base objects are named by their bare number,
    // such as 11.
    return DB.Scope | UID;
}

// Reads one block of an object as a T. A failed read is reported with the UID and block type in
// hex, and the test goes on with R, which starts zeroed, so the comparisons that follow may fail
// as well.
template <class T>
T Record(uint32_t UID, uint32_t Type) {
    T R{};
    EXPECT_TRUE(GetObjRecord(UID, Type, R)) << std::hex << UID << " block " << Type;
    return R;
}
// Keeps the container's order, so tests can compare the list by position as well as by content.
std::vector<uint32_t> ItemsOf(uint32_t UID) {
    TContents C;
    EXPECT_TRUE(GetObjContents(UID, C));
    std::vector<uint32_t> Out;
    for (const TQVContainerItem& I : C.Items) Out.push_back(I.ItmUID);
    return Out;
}
// ObjectDBOf picks the database from the scope and fills E for the lookup in it. The call on its
// result relies on E being set first, which C++17 guarantees by evaluating the object expression
// before the arguments. Handles start at 0, so 0 counts as found.
bool Exists(uint32_t UID) {
    uint32_t E = 0;
    return ObjectDBOf(UID, E).GetEntryUID(E) >= 0;
}

// Sets up three base objects for each test: 10 is plain, 11 is an instanced key whose name is a
// base string, and 12 is an instanced 8 by 6 chest. The databases and maps are global and outlive
// a test, so they are cleared both before and after it.
class TInstancesTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        Clear();
        BaseObjectDB().StringLib = &BaseStrings;
        const int32_t Key = BaseStrings.AddEntry();
        BaseStrings.SetEntryData(Key, "Iron key");
        Plain = Add(BaseObjectDB(), 10, {});
        // LinkFlags 1 is what makes this object and the chest instanced; the plain object above
        // keeps 0. The name and model set here are what the clone tests expect to read through an
        // instance of template 11.
        Instanced = Add(BaseObjectDB(), 11, {.LinkFlags = 1, .Model = "key", .ItemSize = 1, .NameStr = uint32_t(Key)});
        Chest = Add(BaseObjectDB(), 12, {.LinkFlags = 1, .Model = "chest", .Contents = true, .GridW = 8, .GridH = 6});
    }
    void TearDown() override {
        Clear();
        // The base database is global but BaseStrings dies with the fixture, so the pointer must
        // be dropped here or it would dangle into the next test.
        BaseObjectDB().StringLib = nullptr;
        TCatchSinkTest::TearDown();
    }
    void Clear() {
        BaseObjectDB().Clear();
        SceneObjectDB().Clear();
        WorldObjectDB().Clear();
        SceneDBStrings().Clear();
        WorldDBStrings().Clear();
        // Both maps are stopped too, so a test that ends early on a failed assertion cannot leave
        // recording switched on for the next one.
        StopKeyMap();
        StopTransferMap();
    }
    // A scene-owned string, the handle an instance holds for it.
    uint32_t SceneString(const char* Text) {
        const int32_t H = SceneDBStrings().AddEntry();
        SceneDBStrings().SetEntryData(H, Text);
        // The inherit bit marks the handle as belonging to the scope's own strings. Library
        // handles count from 1, so a test that wants the entry itself strips the bit and subtracts
        // 1: handle 0x80000001 is Entry[0].
        return StrInheritHandle | uint32_t(H);
    }
    TStringLibrary BaseStrings;
    uint32_t Plain = 0, Instanced = 0, Chest = 0;
};

// Runs CloneObject over each kind of source, then checks MakeInstance and PromoteToSceneInstance
// on the same objects. They differ for a missing base object: 99 gives 0 from the first two but
// comes back as 99 from promotion.
TEST_F(TInstancesTest, ClonesFollowTheScopeAndTheInstancedFlag) {
    const uint32_t OwnName = SceneString("Bent key");
    const uint32_t Flagged = Add(SceneObjectDB(), 5, {.LinkFlags = 1, .TemplateUID = 11, .Model = "key", .NameStr = OwnName});
    const uint32_t Unflagged = Add(SceneObjectDB(), 6, {.LinkFlags = 0, .TemplateUID = 11, .Model = "old"});
    const uint32_t World = Add(WorldObjectDB(), 1, {});
    struct TCase {
        const char* What;
        uint32_t UID;
        enum { Same, Zero, NewInstanceOf11, CopyOf5 } Expect;
    } Cases[] = {
        {"plain base object", Plain, TCase::Same},
        {"instanced base object", Instanced, TCase::NewInstanceOf11},
        {"missing base object", 99, TCase::Zero},
        {"world object", World, TCase::Zero},
        {"flagged scene instance", Flagged, TCase::CopyOf5},
        {"unflagged scene instance: a fresh instance of its template", Unflagged, TCase::NewInstanceOf11},
        {"missing scene object", ScopeScene | 77, TCase::Same},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        // Counted afresh for each case, since the clones of earlier cases stay in the scene
        // database.
        const int32_t Before = SceneObjectDB().Entriesn();
        const uint32_t R = CloneObject(C.UID);
        switch (C.Expect) {
        case TCase::Same: EXPECT_EQ(R, C.UID); EXPECT_EQ(SceneObjectDB().Entriesn(), Before); break;
        case TCase::Zero: EXPECT_EQ(R, 0u); EXPECT_EQ(SceneObjectDB().Entriesn(), Before); break;
        case TCase::NewInstanceOf11: {
            ASSERT_EQ(R & 0xC0000000u, ScopeScene);
            EXPECT_EQ(SceneObjectDB().Entriesn(), Before + 1);
            EXPECT_EQ(Record<TCLink>(R, PB_Link).TemplateUID, 11u);
            // The inherit bit with no handle number means the instance has no name of its own.
            // GetItemName then finds the template's "Iron key", which is why the name is checked
            // separately below. For the unflagged source, the model "key" shows that its own "old"
            // was not carried over.
            EXPECT_EQ(Record<TCItem>(R, PB_ItemRec).NameStr, StrInheritHandle);
            EXPECT_EQ(CStrToPChar(Record<TCItem>(R, PB_ItemRec).ModelName), "key");
            std::string Name;
            EXPECT_TRUE(GetItemName(R, Name));
            EXPECT_EQ(Name, "Iron key");
            break;
        }
        case TCase::CopyOf5: {
            ASSERT_EQ(R & 0xC0000000u, ScopeScene);
            EXPECT_NE(R, Flagged);
            EXPECT_EQ(Record<TCItem>(R, PB_ItemRec).NameStr, OwnName);
            // One reference belongs to the source and one to the copy. Copying the handle without
            // raising the count would let the removal of either object release a name the other
            // still uses.
            EXPECT_EQ(SceneDBStrings().Entry[(OwnName & 0x7FFFFFFF) - 1].RefCount, 2) << "the copy shares the string";
            break;
        }
        }
    }
    // MakeInstance: scoped UIDs as they are, missing base 0, instanced base a new instance.
    EXPECT_EQ(MakeInstance(Flagged), Flagged);
    EXPECT_EQ(MakeInstance(Plain), Plain);
    EXPECT_EQ(MakeInstance(99), 0u);
    EXPECT_EQ(MakeInstance(Instanced) & 0xC0000000u, ScopeScene);
    // Promotion: UID 0 and plain or missing base objects as they are.
    EXPECT_EQ(PromoteToSceneInstance(0), 0u);
    EXPECT_EQ(PromoteToSceneInstance(Plain), Plain);
    EXPECT_EQ(PromoteToSceneInstance(99), 99u);
    // Taken again because the MakeInstance call on the instanced key has already added an entry.
    const int32_t Before = SceneObjectDB().Entriesn();
    const uint32_t P = PromoteToSceneInstance(Chest);
    EXPECT_EQ(SceneObjectDB().Entriesn(), Before + 1) << "one instance per promotion";
    EXPECT_EQ(Record<TCLink>(P, PB_Link).TemplateUID, 12u);
}

// The scene chest starts with values that differ from template 12 in each field checked, so a
// field that was not refreshed shows up. Size 9 becomes 2, the TObj default the template was
// stored with, and the 2 by 2 grid becomes 8 by 6.
TEST_F(TInstancesTest, RefreshingTakesTheTemplatesFieldsAndKeepsTheInstancesOwn) {
    const uint32_t Box = Add(SceneObjectDB(), 3, {.LinkFlags = 1, .TemplateUID = 12, .Model = "oldchest", .ItemSize = 9,
                                                  .Contents = true, .GridW = 2, .GridH = 2, .ContState = 5, .Items = {Plain}});
    RefreshFromTemplate(Box);
    EXPECT_EQ(CStrToPChar(Record<TCItem>(Box, PB_ItemRec).ModelName), "chest");
    EXPECT_EQ(Record<TCItem>(Box, PB_ItemRec).ItemSize, 2);
    const TCContentsHead H = Record<TCContentsHead>(Box, PB_Contents);
    EXPECT_EQ(H.GridW, 8);
    EXPECT_EQ(H.GridH, 6);
    EXPECT_EQ(H.ContState, 5u) << "the state is the instance's";
    EXPECT_EQ(ItemsOf(Box), (std::vector<uint32_t>{Plain})) << "and so are the items";
    // A base UID changes nothing.
    std::vector<uint8_t> Before, After;
    // The whole object is compared byte for byte, so a block added, reordered or rewritten would
    // be noticed too.
    ASSERT_TRUE(GetObjData(Chest, Before));
    RefreshFromTemplate(Chest);
    ASSERT_TRUE(GetObjData(Chest, After));
    EXPECT_EQ(Before, After);
}

TEST_F(TInstancesTest, RefreshingADatabasesGarmentsTakesTheTemplatesFieldsAndReappliesTheGrade) {
    // Templates: a graded garment type, an ungraded one, and an item without apparel.
    auto Garment = [](uint8_t Type, uint8_t Quality, uint8_t Value, uint8_t Sound) {
        TCApparel A{};
        A.ModelName = StrToCStr("tunic");
        A.SlotUse[8] = Value;
        A.SlotCov[8] = Value;
        A.SlotArm[8] = Value;
        A.Impact = A.Slash = A.Crush = A.Pierce = Value;
        A.Cover = Value;
        A.Encumb = Value;
        A.Sound = Sound;
        A.AprlType = Type;
        A.Quality = Quality;
        A.ProcMats.ShdType = Sound;
        A.ProcMats.Wear = 5;
        return A;
    };
    // Does the work of Add for garments: a flagged link to Template, a blank item record and, when
    // A is not null, the apparel block with its class bit. A null A gives the template without
    // apparel.
    auto Store = [](TObjectDB& DB, uint32_t UID, uint32_t Template, const TCApparel* A) {
        std::vector<uint8_t> D;
        TCLink L{};
        L.LinkFlags = 1;
        L.TemplateUID = Template;
        Put(D, PB_Link, L);
        Put(D, PB_ItemRec, TCItem{});
        if (A) Put(D, PB_ApparelRec, *A);
        int32_t H = -1;
        EXPECT_TRUE(DB.AddEntry(UID, H));
        DB.SetEntryData(H, D);
        DB.SetObjCls(H, PB_Link | PB_ItemRec | (A ? PB_ApparelRec : 0));
        return DB.Scope | UID;
    };
    const TCApparel Graded = Garment(1, 0, 40, 2), Ungraded = Garment(0, 0, 40, 2);
    Store(BaseObjectDB(), 20, 0, &Graded);
    Store(BaseObjectDB(), 21, 0, &Ungraded);
    Store(BaseObjectDB(), 22, 0, nullptr);
    // Instances as an older save left them: every field 7, sound 1.
    const TCApparel Stale = Garment(0, 0, 7, 1);
    struct TCase {
        const char* What;
        uint32_t Template;
        uint8_t Quality;
        enum { Refreshed, Graded, Untouched } Expect;
    } Cases[] = {
        {"plain grade of a graded type: the template's values", 20, 0, TCase::Refreshed},
        {"a grade still to draw: drawn, stored and applied", 20, 0x90, TCase::Graded},
        {"a stored grade stays", 20, 2, TCase::Graded},
        {"an ungraded type: its fields only, no grade", 21, 0, TCase::Refreshed},
        {"no template", 0, 0, TCase::Untouched},
        {"a template without apparel", 22, 0, TCase::Untouched},
        {"a missing template", 99, 0, TCase::Untouched},
    };
    std::vector<uint32_t> UIDs;
    for (const TCase& C : Cases) {
        TCApparel A = Stale;
        A.Quality = C.Quality;
        UIDs.push_back(Store(WorldObjectDB(), uint32_t(UIDs.size() + 1), C.Template, &A));
    }
    // A scene garment of the same template: another database, not refreshed.
    const uint32_t InScene = Store(SceneObjectDB(), 1, 20, &Stale);

    RefreshApparel(WorldObjectDB());
    for (size_t I = 0; I < std::size(Cases); ++I) {
        const TCase& C = Cases[I];
        SCOPED_TRACE(C.What);
        const TCApparel A = Record<TCApparel>(UIDs[I], PB_ApparelRec);
        if (C.Expect == TCase::Untouched) {
            TCApparel Expected = Stale;
            // Quality is put back to what the case stored, so the comparison also proves that no
            // grade was drawn for a garment that cannot be refreshed.
            Expected.Quality = C.Quality;
            EXPECT_EQ(std::memcmp(&A, &Expected, sizeof A), 0);
            continue;
        }
        // The template-owned fields, whatever the grade.
        EXPECT_EQ(A.SlotUse[8], 40);
        EXPECT_EQ(A.SlotCov[8], 40);
        EXPECT_EQ(A.SlotArm[8], 40u);
        EXPECT_EQ(A.Sound, 2);
        EXPECT_EQ(A.ProcMats.ShdType, 2);
        // The stale instances were stored with type 0, so a 1 here can only have come from
        // template 20.
        EXPECT_EQ(A.AprlType, C.Template == 20 ? 1 : 0);
        EXPECT_EQ(CStrToPChar(A.ModelName), "tunic") << "the model is the item refresh's, not this one's";
        // Without a grade, Impact keeps the instance's 7, while Cover and Encumb still take the
        // template's 40.
        if (C.Template == 21) {
            EXPECT_EQ(A.Impact, 7) << "no grade: the protection is the instance's";
            EXPECT_EQ(A.Cover, 40);
            EXPECT_EQ(A.Encumb, 40);
            EXPECT_EQ(A.Quality, 0);
            continue;
        }
        // For the case stored with 0x90, that marker must have been replaced by a real index into
        // the row for type 1.
        EXPECT_LT(A.Quality, QualityRow(1).Count) << "a grade of the type's row, stored";
        if (C.Quality == 2) {
            EXPECT_EQ(A.Quality, 2);
        }
        // The grade rewrote the protection from the template's 40, never the instance's 7.
        TCApparel Expected = A;
        // Applies the stored grade again from the template's values. If the refresh had graded
        // from the stale 7, its Impact would differ from this result. Graded here is the template
        // garment, not the enumerator of TCase.
        ApplyQualityGrade(Expected, Graded, A.Quality);
        EXPECT_EQ(A.Impact, Expected.Impact);
        EXPECT_NE(A.Impact, 7);
        if (C.Expect == TCase::Refreshed) {
            EXPECT_EQ(A.Impact, 40);
        }
    }
    const TCApparel S = Record<TCApparel>(InScene, PB_ApparelRec);
    EXPECT_EQ(std::memcmp(&S, &Stale, sizeof S), 0);
}

// The box holds two scene items with a base object between them, so the test sees that moving
// keeps the order and rewrites just the scene references. The world ends with three entries: the
// box and the two items.
TEST_F(TInstancesTest, AChestMovesWithItsItemsAndItsOwnStrings) {
    const uint32_t Name = SceneString("Gilded chest");
    const uint32_t A = Add(SceneObjectDB(), 1, {.TemplateUID = 11});
    const uint32_t B = Add(SceneObjectDB(), 2, {.TemplateUID = 11});
    const uint32_t Box = Add(SceneObjectDB(), 3, {.LinkFlags = 1, .TemplateUID = 12, .NameStr = Name, .Contents = true, .Items = {A, Plain, B}});
    const uint32_t W = MoveObjToWorldDB(Box);
    ASSERT_EQ(W & 0xC0000000u, ScopeWorld);
    EXPECT_EQ(WorldObjectDB().Entriesn(), 3);
    EXPECT_EQ(SceneObjectDB().Entriesn(), 0);
    const std::vector<uint32_t> Items = ItemsOf(W);
    ASSERT_EQ(Items.size(), 3u);
    EXPECT_EQ(Items[0] & 0xC0000000u, ScopeWorld);
    EXPECT_EQ(Items[1], Plain) << "a base object stays where it is";
    EXPECT_EQ(Items[2] & 0xC0000000u, ScopeWorld);
    EXPECT_NE(Items[0], Items[2]);
    EXPECT_TRUE(Exists(Items[0]) && Exists(Items[2]));
    std::string Text;
    EXPECT_TRUE(GetItemName(W, Text));
    EXPECT_EQ(Text, "Gilded chest");
    // The entry is still there to be read, but its count has gone from 1 to 0: the world chest
    // reads its name from the world's own strings.
    EXPECT_EQ(SceneDBStrings().Entry[(Name & 0x7FFFFFFF) - 1].RefCount, 0) << "released in the scene";
    // Moving a world object leaves it where it is.
    EXPECT_EQ(MoveObjToWorldDB(W), W);
    EXPECT_EQ(MoveObjToWorldDB(Plain), Plain);
}

TEST_F(TInstancesTest, UnderTheTransferMapAnObjectReachedTwiceIsMovedOnce) {
    const uint32_t Item = Add(SceneObjectDB(), 1, {.TemplateUID = 11});
    const uint32_t Box = Add(SceneObjectDB(), 2, {.Contents = true, .Items = {Item}});
    // Has to start before the first move. Moving Item takes it out of the scene, yet Box still
    // lists its old scene UID; the map is what lets the later move find the world copy.
    StartTransferMap();
    const uint32_t First = MoveObjToWorldDB(Item);
    const uint32_t W = MoveObjToWorldDB(Box);
    EXPECT_EQ(MoveObjToWorldDB(Item), First);
    EXPECT_EQ(ItemsOf(W), (std::vector<uint32_t>{First}));
    EXPECT_EQ(WorldObjectDB().Entriesn(), 2);
    // One pair for the item and one for the box. The repeated move of Item is answered from the
    // map and adds none.
    EXPECT_EQ(TransferMapPairs().size(), 2u);
    StopTransferMap();
    EXPECT_TRUE(TransferMapPairs().empty());
}

TEST_F(TInstancesTest, TheKeyMapRepointsTheDoorAtTheKeysWorldCopy) {
    const uint32_t Key = Add(SceneObjectDB(), 1, {.TemplateUID = 11, .Operative = true, .OpMode = 0});
    const uint32_t Lever = Add(SceneObjectDB(), 2, {.Operative = true, .OpMode = 1});
    const uint32_t Door = Add(SceneObjectDB(), 3, {.Door = true, .KeyUID = Key});
    // Names a key that is never moved, so the map has no pair for it and the door must keep its
    // value.
    const uint32_t Other = Add(SceneObjectDB(), 4, {.Door = true, .KeyUID = ScopeScene | 50});
    StartKeyMap();
    const uint32_t W = MoveObjToWorldDB(Key);
    MoveObjToWorldDB(Lever);
    EXPECT_EQ(KeyMapPairs().size(), 1u) << "only operatives of mode 0 are keys";
    // Rewrites the doors from the recorded pairs, then empties the map and ends the recording, so
    // it belongs after the last key has moved.
    ApplyKeyMap();
    EXPECT_EQ(Record<TCDoorLock>(Door, PB_DoorLock).KeyUID, W);
    EXPECT_EQ(Record<TCDoorLock>(Other, PB_DoorLock).KeyUID, ScopeScene | 50);
    EXPECT_TRUE(KeyMapPairs().empty());
    // Stopped: later moves are not recorded.
    MoveObjToWorldDB(Add(SceneObjectDB(), 5, {.Operative = true}));
    // The object just moved has the default OpMode 0, so it would be listed here if recording were
    // still on.
    EXPECT_TRUE(KeyMapPairs().empty());
}

// In the three deep case, 1 holds 2, 2 holds 3, and 3 holds both 1 and 4. The reference back to 1
// is dropped, but the walk goes on to 4, so four objects reach the world with a single message.
TEST_F(TInstancesTest, AContainerThatContainsItselfStopsWithAMessage) {
    struct TCase {
        const char* What;
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> Boxes;   // scene UID, items (scene UIDs)
        size_t WorldObjects;
    } Cases[] = {
        {"itself", {{1, {ScopeScene | 1}}}, 1},
        {"through another", {{1, {ScopeScene | 2}}, {2, {ScopeScene | 1}}}, 2},
        {"three deep", {{1, {ScopeScene | 2}}, {2, {ScopeScene | 3}}, {3, {ScopeScene | 1, ScopeScene | 4}}, {4, {}}}, 4},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        // The cases reuse the same UIDs and count both world objects and messages, so each one
        // starts from empty databases and an empty message list.
        SceneObjectDB().Clear();
        WorldObjectDB().Clear();
        ClearCaught();
        for (const auto& [U, Items] : C.Boxes) Add(SceneObjectDB(), U, {.Contents = true, .Items = Items});
        const uint32_t W = MoveObjToWorldDB(ScopeScene | 1);
        EXPECT_EQ(W & 0xC0000000u, ScopeWorld);
        EXPECT_EQ(size_t(WorldObjectDB().Entriesn()), C.WorldObjects);
        // Must be fatal, since the lines below index the first message.
        ASSERT_EQ(Caught.size(), 1u);
        EXPECT_EQ(Caught[0].Caption, "Object database");
        EXPECT_EQ(Caught[0].Text, "Object 1 contains itself through its contents; the inner reference is dropped.");
    }
}

// RemoveInstanceObj spares a loot table and a base object but removes other scene and world
// objects, letting go of their strings. DeleteScopedObject is the call that removes the table as
// well.
TEST_F(TInstancesTest, RemovingKeepsLootTablesUnlessDeleted) {
    const uint32_t Table = Add(SceneObjectDB(), 1, {.Loot = true});
    const uint32_t Name = SceneString("Notched key");
    const uint32_t Key = Add(SceneObjectDB(), 2, {.TemplateUID = 11, .NameStr = Name});
    RemoveInstanceObj(Table);
    EXPECT_TRUE(Exists(Table));
    RemoveInstanceObj(Key);
    EXPECT_FALSE(Exists(Key));
    EXPECT_EQ(SceneDBStrings().Entry[(Name & 0x7FFFFFFF) - 1].RefCount, 0);
    DeleteScopedObject(Table);
    EXPECT_FALSE(Exists(Table));
    RemoveInstanceObj(Plain);
    EXPECT_TRUE(Exists(Plain)) << "base objects are never removed";
    const uint32_t W = Add(WorldObjectDB(), 7, {});
    RemoveInstanceObj(W);
    EXPECT_FALSE(Exists(W));
}

}  // namespace
