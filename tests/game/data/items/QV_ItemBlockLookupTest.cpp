// The characters' item lookup as the game installs it, over the object database mkdata writes
// (opened as the game opens it): a part on a node made from the database finds its item's weapon,
// shield and light blocks there, and its weapon values are read from them.
#include "game/data/items/QV_ItemBlockLookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "physics/bodies/LM_Dynamics.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"

namespace {

// The sample's items.
constexpr uint32_t Sword = 23, Torch = 31, Shield = 80, Letter = 268, Gone = 9999;

class ItemBlockLookup : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        std::ostringstream Out, Err;
        ASSERT_EQ(RunMkData({Temp.Folder().string(), "--variant", "tiny"}, Out, Err), 0) << Err.str();
        Resources.SetSource(Temp.File("Resource.lpk"));
        ASSERT_TRUE(Resources.Update());
        ASSERT_GT(InitObjectDB(Resources).Entriesn(), 0);
        InstallItemBlockLookup();   // the module table's entry
    }
    void TearDown() override {
        RemoveItemBlockLookup();
        for (TObjectDB* D : {&BaseObjectDB(), &SceneObjectDB(), &WorldObjectDB()}) D->Clear();
        TCatchSinkTest::TearDown();
    }
    // A body part on a node placed from the database object ScopedUID (FromDB), or on a plain node
    // that happens to carry the number.
    TMotilePart& PartFor(uint32_t ScopedUID, bool FromDB = true) {
        auto N = std::make_unique<T3DNode>();
        N->CBExt = {2.25f, 50, 0.4f};
        N->LCnt = {0, 38, 0};
        if (FromDB) N->NodeFlag |= NF_DBObject;
        N->FunctionID = ScopedUID;
        auto* P = static_cast<TMotilePart*>(TTetraRBD::Attach(N.get(), std::make_unique<TMotilePart>()));
        Nodes.push_back(std::move(N));
        return *P;
    }

    TTempDir Temp{"qv_itemlookup"};
    TPackageLibrary Resources;
    std::vector<std::unique_ptr<T3DNode>> Nodes;
};

TEST_F(ItemBlockLookup, PartsOfDatabaseItemsFindTheirBlocks) {
    // A level's own object: the sword's data under scene UID 3.
    std::vector<uint8_t> SwordData;
    ASSERT_TRUE(GetObjData(Sword, SwordData));
    int32_t H = -1;
    ASSERT_TRUE(SceneObjectDB().AddEntry(3, H));
    ASSERT_TRUE(SceneObjectDB().SetEntryData(H, SwordData));
    struct TCase {
        const char* What;
        uint32_t UID;
        bool FromDB;
        bool Weapon, Shield, Light;
    };
    const TCase Cases[] = {
        {"the short sword", Sword, true, true, false, false},
        {"the round shield", Shield, true, false, true, false},
        {"the torch", Torch, true, true, false, true},
        {"a letter", Letter, true, false, false, false},
        {"an object the database lacks", Gone, true, false, false, false},
        {"a level's own sword", 0x80000003u, true, true, false, false},
        {"a node not made from the database", Sword, false, false, false, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TMotilePart& P = PartFor(C.UID, C.FromDB);
        const TItemBlock W = ItemBlockOf(P, IB_Weapon);
        EXPECT_EQ(W.Found, C.Weapon);
        EXPECT_GE(W.Bytes.size(), C.Weapon ? WeaponBlockRead : 0u);
        const TItemBlock S = ItemBlockOf(P, IB_Shield);
        EXPECT_EQ(S.Found, C.Shield);
        EXPECT_GE(S.Bytes.size(), C.Shield ? ShieldBlockRead : 0u);
        const TItemBlock L = ItemBlockOf(P, IB_Light);
        EXPECT_EQ(L.Found, C.Light);
        EXPECT_TRUE(L.Bytes.empty()) << "the light block is a marker";
        // The factory's way to the values: the block looked up for the part.
        EXPECT_EQ(InitWeaponVals(P), C.Weapon);
        EXPECT_EQ(P.WepVal != nullptr, C.Weapon);
    }
    // The sword's values as its record gives them: weight 45, balance 60, sweet spot 65, slash 60.
    TMotilePart& S = PartFor(Sword);
    ASSERT_TRUE(InitWeaponVals(S));
    EXPECT_FLOAT_EQ(S.WepVal->Wght, 0.45f);
    EXPECT_FLOAT_EQ(S.WepVal->Blnc, 0.60f);
    EXPECT_FLOAT_EQ(S.WepVal->Slp, 0.65f);
    EXPECT_FLOAT_EQ(S.WepVal->Sls, 0.5f * std::pow(0.6f, 0.7f));
    EXPECT_EQ(S.WepVal->WieldType(), WT_OneHanded);
    EXPECT_EQ(InstalledItemBlockLookup(), &LookUpItemBlock);
    // Taken out at the module's end: no item has a block any more.
    RemoveItemBlockLookup();
    EXPECT_FALSE(ItemBlockOf(S, IB_Weapon).Found);
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

}  // namespace
