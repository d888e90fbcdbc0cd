// Item property records: prices, rank bytes, garment clashes, item sizes of instances, inherited
// and own-library names, and counted blocks refused (naming object and field) when too short.
#include "game/data/items/QV_ItemRecords.h"

#include <gtest/gtest.h>

#include "core/data/LM_DataManager.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "support/LM_CatchSink.h"

namespace {

// An object's data: one block per record, in the order given (the link first).
struct TBlock {
    // ORed into the object's class by PutObject, so each block type has to be a bit flag.
    uint32_t Type;
    std::vector<uint8_t> Payload;
};
// Copies the record's raw bytes, so T must be trivially copyable and the block is exactly
// sizeof(T) long. Tests that need a wrong length build the TBlock by hand instead.
template <class T>
TBlock Rec(uint32_t Type, const T& R) {
    std::vector<uint8_t> P(sizeof(T));
    std::memcpy(P.data(), &R, sizeof(T));
    return {Type, P};
}
// The UID goes in without scope bits, since the database passed in decides the scope; lookups then
// add them, as in 0x80000003 for scene object 3. A failed ASSERT here leaves only this helper, and
// the calling test runs on with the failure recorded.
void PutObject(TObjectDB& DB, uint32_t UID, std::initializer_list<TBlock> Blocks) {
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    for (const TBlock& B : Blocks) {
        // AddPropBlock grows Data and gives back the payload's offset. An offset survives the
        // reallocation, and Data.begin() is taken only afterwards.
        size_t At = AddPropBlock(Data, B.Type, uint32_t(B.Payload.size()));
        std::copy(B.Payload.begin(), B.Payload.end(), Data.begin() + ptrdiff_t(At));
        Cls |= B.Type;
    }
    // Starts at -1 so that an AddEntry that sets no handle is caught by the check below.
    int32_t H = -1;
    DB.AddEntry(UID, H);
    ASSERT_GE(H, 0);
    ASSERT_TRUE(DB.SetEntryData(H, Data));
    DB.SetObjCls(H, Cls);
}
TCLink Link(uint32_t TemplateUID) {
    TCLink L{};
    L.TemplateUID = TemplateUID;
    return L;
}
// The two strings are handles, not text: 1 stands for the first string added to the library, 2 for
// the second.
TCItem Item(uint8_t Size, uint32_t NameStr = 0, uint32_t DescStr = 0) {
    TCItem I{};
    I.ItemSize = Size;
    I.NameStr = NameStr;
    I.DescStr = DescStr;
    return I;
}

class ItemRecordsTest : public TCatchSinkTest {
protected:
    // The databases are global and would carry objects into the next test. Their StringLib
    // pointers refer to libraries local to a test body, which are gone by now, so they must be
    // reset too.
    void TearDown() override {
        for (TObjectDB* Db : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) {
            Db->Clear();
            Db->StringLib = nullptr;
        }
        TCatchSinkTest::TearDown();
    }
};

TEST(ItemEncodings, PricesRanksAndClashes) {
    // The top two bits pick a multiplier of 1, 12, 144 or 1440 and the low 14 bits hold the
    // amount: 0xC003 is 3 x 1440 = 4320, 0x4005 is 5 x 12 = 60. The largest, 16383 x 1440, needs a
    // 32-bit result.
    const std::pair<uint16_t, uint32_t> Prices[] = {
        {0xC003, 4320}, {0x8002, 288}, {0x4005, 60}, {0x0007, 7}, {0x3FFF, 16383}, {0xFFFF, 16383u * 1440}, {0x0000, 0}};
    for (auto [Packed, Want] : Prices) EXPECT_EQ(ItemPriceValue(Packed), Want) << std::hex << Packed;

    struct TRank { uint8_t Byte; int Rank, Points; const char* Name; };
    // Rank is the top three bits and points the low five: 0x45 is 010 00101, so rank 2 with 5
    // points, and 0xBF is 101 11111, so rank 5 with 31.
    const TRank Ranks[] = {{0x00, 0, 0, "Inept"}, {0x45, 2, 5, "Novice"}, {0x23, 1, 3, "Aspirant"}, {0xBF, 5, 31, "Master"}, {0xE1, 7, 1, ""}};
    for (const TRank& R : Ranks) {
        EXPECT_EQ(ItemRank(R.Byte), R.Rank) << int(R.Byte);
        EXPECT_EQ(ItemPoints(R.Byte), R.Points) << int(R.Byte);
        EXPECT_STREQ(RankName(ItemRank(R.Byte)), R.Name) << int(R.Byte);
    }

    // The sign bit of the signed slot masks. Two masks sharing it have a negative AND, so testing
    // that for > 0 would miss the shared layer 4 in the third row.
    constexpr int64_t Bit63 = INT64_MIN;
    struct TClash { const char* Name; int SlotA; int64_t A; int SlotB; int64_t B; bool Clash; };
    const TClash Clashes[] = {
        {"bit 63 alone in both: no clash", 3, Bit63, 3, Bit63, false},
        {"a shared layer bit", 0, 2, 0, 2 | 8, true},
        // Bit 63 is no layer, and it does not hide a layer both garments use.
        {"bit 63 and a shared layer bit", 5, Bit63 | 4, 5, Bit63 | 4, true},
        {"bit 63 in both, different layers", 5, Bit63 | 4, 5, Bit63 | 8, false},
        {"bit 63 in one only", 5, Bit63 | 4, 5, 4, true},
        {"different layers of one slot", 7, 1, 7, 2, false},
        {"the same layer in different slots", 1, 2, 2, 2, false},
        {"the last slot", 19, 16, 19, 16, true},
    };
    for (const TClash& C : Clashes) {
        // Zeroed, so the one slot set below is the only one that can clash.
        TCApparel A{}, B{};
        A.SlotUse[C.SlotA] = C.A;
        B.SlotUse[C.SlotB] = C.B;
        EXPECT_EQ(GarmentsClash(A, B), C.Clash) << C.Name;
        EXPECT_EQ(GarmentsClash(B, A), C.Clash) << C.Name;
    }
}

TEST_F(ItemRecordsTest, InstancesTakeTheirTemplatesSizeAndText) {
    TStringLibrary BaseStrings, SceneStrings;
    for (const char* Text : {"Sword", "A plain sword"}) {
        int32_t H = BaseStrings.AddEntry();
        BaseStrings.SetEntryData(H, Text);
    }
    // Three fillers put the wanted text at entry 4. The base library has only two entries, so a
    // lookup in the wrong library cannot find it.
    for (const char* Text : {"one", "two", "three", "A sword found in the cellar"}) {
        int32_t H = SceneStrings.AddEntry();
        SceneStrings.SetEntryData(H, Text);
    }
    BaseObjectDB().StringLib = &BaseStrings;
    SceneObjectDB().StringLib = &SceneStrings;
    PutObject(BaseObjectDB(), 7, {Rec(PB_Link, Link(0)), Rec(PB_ItemRec, Item(2, 1, 2))});
    PutObject(BaseObjectDB(), 8, {Rec(PB_Link, Link(0))});
    PutObject(SceneObjectDB(), 3, {Rec(PB_Link, Link(7)), Rec(PB_ItemRec, Item(3, StrInheritHandle, 0x80000004))});
    // The world database gets no string library in this test, so both texts have to come through
    // the template, object 7. Its own size 1 differs from the template's 2 to show which one is
    // used.
    PutObject(WorldObjectDB(), 4, {Rec(PB_Link, Link(7)), Rec(PB_ItemRec, Item(1, StrInheritHandle, StrInheritHandle))});

    struct TCase { uint32_t UID; uint8_t Size; const char* Name; const char* Desc; };
    const TCase Cases[] = {
        {7, 2, "Sword", "A plain sword"},
        {0x80000003, 2, "Sword", "A sword found in the cellar"},   // own size 3 ignored; own library's entry 4
        {0x40000004, 2, "Sword", "A plain sword"},
        {8, 0, nullptr, nullptr},                                  // no item block
        {0x80000009, 0, nullptr, nullptr},                         // no such object
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.UID);
        EXPECT_EQ(GetItemSize(C.UID), C.Size);
        // A getter that returns false must leave the caller's string alone, which this starting
        // text reveals.
        std::string Name = "unchanged", Desc = "unchanged";
        EXPECT_EQ(GetItemName(C.UID, Name), C.Name != nullptr);
        EXPECT_EQ(GetItemDescription(C.UID, Desc), C.Desc != nullptr);
        EXPECT_EQ(Name, C.Name ? C.Name : "unchanged");
        EXPECT_EQ(Desc, C.Desc ? C.Desc : "unchanged");
    }
    // A missing object or item block is an ordinary false result and reports nothing.
    EXPECT_TRUE(Caught.empty());
}

// Counts read from a block are checked against its size; a refused block names the object and the
// field, and the caller's record stays as it was.
TEST_F(ItemRecordsTest, CountsBeyondTheBlockAreRefused) {
    struct TCase {
        const char* Name;
        uint32_t Type;
        uint32_t Count;
        size_t PayloadSize;
        const char* Message;   // nullptr: accepted
    };
    // Contents take 24 bytes plus 12 an item, loot tables 16 plus 16 a row: 3 items need 24 + 36 =
    // 60. The huge count needs 64-bit arithmetic, because in 32 bits 4294967295 x 12 + 24 wraps to
    // 12, which would seem to fit the 36-byte block.
    const TCase Cases[] = {
        {"contents, two items", PB_Contents, 2, 24 + 24, nullptr},
        {"contents, spare bytes after the items", PB_Contents, 1, 24 + 20, nullptr},
        {"contents, one item too many", PB_Contents, 3, 24 + 24, "TCContents Count 3 needs 60 bytes, the block holds 48"},
        {"contents, a count near 2^32", PB_Contents, 0xFFFFFFFF, 24 + 12, "TCContents Count 4294967295 needs 51539607564 bytes"},
        {"contents, shorter than its header", PB_Contents, 0, 20, "TCContents block holds 20 bytes, its header needs 24"},
        {"loot table, three rows", PB_LootTable, 3, 16 + 48, nullptr},
        {"loot table, a row short", PB_LootTable, 3, 16 + 40, "TCLootTable Rows 3 needs 64 bytes, the block holds 56"},
        {"loot table, shorter than its header", PB_LootTable, 0, 8, "TCLootTable block holds 8 bytes, its header needs 16"},
    };
    // Each case stores a new object, as the scene database is not cleared between cases.
    uint32_t UID = 1;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ClearCaught();
        // The fill gives every field except the count a known value, checked below as 0x11111111
        // and 0x11.
        std::vector<uint8_t> Payload(C.PayloadSize, 0x11);
        const size_t CountAt = C.Type == PB_Contents ? 20 : 12;
        // The count is the last field of either header. The payloads shorter than their header
        // have no room for it, and writing it would run past the vector.
        if (C.PayloadSize >= CountAt + 4) std::memcpy(Payload.data() + CountAt, &C.Count, 4);
        PutObject(SceneObjectDB(), UID, {Rec(PB_Link, Link(0)), {C.Type, Payload}});
        const uint32_t Scoped = 0x80000000 | UID++;

        TContents Contents;
        // These values differ from the 0x11 fill, so a refused read that had already written part
        // of the record would show.
        Contents.Head.Capacity = 77;
        Contents.Items.resize(1);
        TLootTable Loot;
        Loot.Head.MinDraws = 9;
        const bool Ok = C.Type == PB_Contents ? GetObjContents(Scoped, Contents) : GetObjLootTable(Scoped, Loot);
        EXPECT_EQ(Ok, C.Message == nullptr);
        if (C.Message) {
            ASSERT_EQ(Caught.size(), 1u);
            EXPECT_EQ(Caught[0].Caption, "Property database");
            char Object[32];
            std::snprintf(Object, sizeof Object, "Object $%08X: ", Scoped);
            // rfind from position 0 matches only at the start, so the message must begin with the
            // object's name.
            EXPECT_EQ(Caught[0].Text.rfind(Object, 0), 0u) << Caught[0].Text;
            EXPECT_NE(Caught[0].Text.find(C.Message), std::string::npos) << Caught[0].Text;
            EXPECT_EQ(Contents.Head.Capacity, 77);
            EXPECT_EQ(Contents.Items.size(), 1u);
            EXPECT_EQ(Loot.Head.MinDraws, 9);
        } else if (C.Type == PB_Contents) {
            EXPECT_EQ(Contents.Items.size(), C.Count);
            EXPECT_EQ(Contents.Items[0].ItmUID, 0x11111111u);
            // What the writer makes of it reads back the same.
            TContents Again;
            std::string Problem;
            ASSERT_TRUE(ReadContents(ContentsPayload(Contents), Again, Problem));
            EXPECT_EQ(Again.Items.size(), C.Count);
        } else {
            EXPECT_EQ(Loot.Rows.size(), C.Count);
            EXPECT_EQ(Loot.Head.MinDraws, 0x11);
            TLootTable Again;
            std::string Problem;
            // LootTablePayload has to write a row count that agrees with the bytes it produces, or
            // this read would refuse them.
            ASSERT_TRUE(ReadLootTable(LootTablePayload(Loot), Again, Problem));
            EXPECT_EQ(Again.Rows.size(), C.Count);
        }
    }
}

// Fixed-size records follow the same rule as counted ones: 400 bytes cannot fill a 508-byte
// TCApparel, so nothing is copied and Cover keeps its 42.
TEST_F(ItemRecordsTest, ARecordLongerThanItsBlockIsRefused) {
    PutObject(BaseObjectDB(), 12, {Rec(PB_Link, Link(0)), {PB_ApparelRec, std::vector<uint8_t>(400, 1)}});
    TCApparel A{};
    A.Cover = 42;
    EXPECT_FALSE(GetObjRecord(12, PB_ApparelRec, A));
    EXPECT_EQ(A.Cover, 42);
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Text, "Object $0000000C: TCApparel block holds 400 bytes, the record needs 508.");
    TCWeapon W{};
    EXPECT_FALSE(GetObjRecord(12, PB_WeaponRec, W)) << "no weapon block";
    EXPECT_EQ(Caught.size(), 1u) << "a missing block is not a fault";
}

}  // namespace
