// The sample data's object database, as the game opens it: mkdata's resource package holds the
// items' database and strings, the object package their models, and every item reads back through
// the game's own lookups.
#include <gtest/gtest.h>

#include <sstream>

#include "core/data/LM_DataManager.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"

namespace {

class SampleItems : public TCatchSinkTest {};

TEST_F(SampleItems, TheGameOpensADatabaseOfTheSampleItemsAndTheirModels) {
    TTempDir Temp{"lm_sample_items"};
    std::ostringstream Out, Err;
    ASSERT_EQ(RunMkData({Temp.Folder().string(), "--variant", "tiny"}, Out, Err), 0) << Err.str();
    TPackageLibrary Resources;
    Resources.SetSource(Temp.File("Resource.lpk"));
    ASSERT_TRUE(Resources.Update());
    TObjectDB& Base = InitObjectDB(Resources, Temp.File("Objects.lpk"));
    EXPECT_EQ(Base.Entriesn(), 22 + 176) << "the items below, and the arena's for the randomiser's tables";
    ASSERT_NE(ObjectModels(), nullptr);

    struct TRow { uint32_t UID; const char* Name; uint8_t Size; uint32_t Price; uint32_t Blocks; };
    const TRow Rows[] = {
        {8, "Loincloth", 2, 3, PB_ApparelRec},
        {23, "Short sword", 3, 60, PB_WeaponRec},
        {83, "Mace", 3, 72, PB_WeaponRec}, {79, "Axe", 3, 60, PB_WeaponRec}, {32, "Dagger", 1, 24, PB_WeaponRec},
        {82, "Club", 3, 16, PB_WeaponRec}, {46, "Hatchet", 2, 36, PB_WeaponRec},
        {31, "Torch", 2, 2, PB_HeldLight | PB_WeaponRec},
        {80, "Round shield", 4, 48, PB_ShieldRec},
        {268, "Letter", 1, 0, 0},
        {141, "Tunic", 2, 8, PB_ApparelRec}, {142, "Trousers", 2, 8, PB_ApparelRec}, {143, "Boots", 2, 10, PB_ApparelRec},
        {144, "Cap", 1, 4, PB_ApparelRec}, {145, "Gloves", 1, 6, PB_ApparelRec}, {105, "Vest", 2, 12, PB_ApparelRec},
        // The development start's bag.
        {601, "Iron helmet", 3, 300, PB_ApparelRec}, {602, "Breastplate", 6, 432, PB_ApparelRec},
        {603, "Silver ring", 1, 288, 0}, {604, "Healing draught", 1, 48, PB_OperativeRec}, {605, "Iron key", 1, 6, 0},
        {606, "Leather pouch", 2, 36, PB_Contents},
    };
    constexpr uint32_t FirstBagItem = 601;
    std::vector<TCApparel> Worn;
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.UID);
        const int32_t H = Base.GetEntryUID(R.UID);
        ASSERT_GE(H, 0);
        EXPECT_EQ(Base.EntryAt(H).ObjCls, PB_Link | PB_ItemRec | R.Blocks);
        std::string Name;
        EXPECT_TRUE(GetItemName(R.UID, Name));
        EXPECT_EQ(Name, R.Name);
        EXPECT_EQ(GetItemSize(R.UID), R.Size);
        TCItem Item;
        ASSERT_TRUE(GetObjRecord(R.UID, PB_ItemRec, Item));
        EXPECT_EQ(ItemPriceValue(Item.Value), R.Price);
        TCLink Link;
        ASSERT_TRUE(GetObjRecord(R.UID, PB_Link, Link));
        EXPECT_EQ(Link.LinkFlags & 1, 1u) << "taking an item makes an instance";
        TCApparel A;
        if (R.Blocks == PB_ApparelRec && ObjHasProp(R.UID, PB_ApparelRec)) {
            ASSERT_TRUE(GetObjRecord(R.UID, PB_ApparelRec, A));
            if (R.UID != 8 && R.UID < FirstBagItem) Worn.push_back(A);
        }
    }
    // The base garment covers the base layer; the six default garments are worn together.
    TCApparel Base8;
    ASSERT_TRUE(GetObjRecord(8, PB_ApparelRec, Base8));
    EXPECT_EQ(Base8.SlotUse[0] & 2, 2);
    ASSERT_EQ(Worn.size(), 6u);
    for (size_t I = 0; I < Worn.size(); ++I)
        for (size_t J = I + 1; J < Worn.size(); ++J) EXPECT_FALSE(GarmentsClash(Worn[I], Worn[J])) << I << " and " << J;
    TCShield Shield;
    ASSERT_TRUE(GetObjRecord(80, PB_ShieldRec, Shield));
    EXPECT_EQ(ItemRank(Shield.BattleRnk), 1);
    EXPECT_EQ(ItemPoints(Shield.BattleRnk), 4);

    // The bag's pieces: the breastplate has one empty socket, the potion heals and its description
    // has a variant for full and for empty, the pouch holds a dagger in a panel of its own.
    TCApparel Plate;
    ASSERT_TRUE(GetObjRecord(602, PB_ApparelRec, Plate));
    EXPECT_EQ(Plate.Socket[0].Sckt, 0x80);
    TCOperative Heal;
    ASSERT_TRUE(GetObjRecord(604, PB_OperativeRec, Heal));
    EXPECT_EQ(Heal.OpKind, 1);
    EXPECT_EQ(Heal.OpMode, 1);
    std::string Desc;
    ASSERT_TRUE(GetItemDescription(604, Desc));
    EXPECT_NE(Desc.find("@potn50:"), std::string::npos) << Desc;
    EXPECT_NE(Desc.find("@potn00:"), std::string::npos) << Desc;
    TContents Pouch;
    ASSERT_TRUE(GetObjContents(606, Pouch));
    EXPECT_EQ(Pouch.Head.GridW, 40);
    EXPECT_EQ(Pouch.Head.GridH, 24);
    ASSERT_EQ(Pouch.Items.size(), 1u);
    EXPECT_EQ(Pouch.Items[0].ItmUID, 32u);

    // Every item's model is in the object package, the arena's too.
    for (int32_t H = 0; H < Base.Entriesn(); ++H) {
        const uint32_t UID = Base.EntryAt(H).UID;
        TCItem Item;
        ASSERT_TRUE(GetObjRecord(UID, PB_ItemRec, Item));
        TMemoryBlock Block(MB_Heap);
        EXPECT_TRUE(ObjectModels()->GetEntryData_N(Item.ModelName, Block)) << CStrToPChar(Item.ModelName);
        EXPECT_GT(Block.Size(), 0u);
    }
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();
    Base.Clear();
}

}  // namespace
