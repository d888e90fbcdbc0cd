// Money (denominations, sums held to what the purse can hold) and loot generation: the same level
// and seed give the same loot, sure copies, main draws, copy limits across containers sharing a
// table, empty rows, grades, and draws that end when no row can be accepted.
#include "game/data/world/QV_Loot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "core/data/LM_DataManager.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/items/QV_Money.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "support/LM_CatchSink.h"

namespace {

TEST(TMoney, DenominationsSumsAndLimits) {
    TQVMoney M;
    EXPECT_EQ(M.ChangeDiads(1000), uint32_t(4 | 11 << 8 | 6 << 16));
    EXPECT_EQ(M.C, 6);
    EXPECT_EQ(M.T, 11);
    EXPECT_EQ(M.D, 4);
    EXPECT_EQ(M.Diads(), 1000);
    EXPECT_EQ(TQVMoney::FromL(M.L()).Diads(), 1000);
    EXPECT_EQ(MoneyFromValue(1000), M.L());

    struct TCase {
        int64_t Start, Amount, Result;
        bool Exact;
    } Sums[] = {
        {1000, 500, 1500, true},
        {1000, -999, 1, true},
        {1000, -1000, 0, true},
        {1000, -1001, 0, false},               // below zero stops at zero
        {MoneyMax - 5, 5, MoneyMax, true},
        {MoneyMax - 5, 6, MoneyMax, false},    // C is 16 bits: the purse is full
        {0, MoneyMax + 1000, MoneyMax, false},
    };
    for (const TCase& C : Sums) {
        TQVMoney P;
        P.ChangeDiads(C.Start);
        EXPECT_EQ(P.SumDiads(C.Amount), C.Exact) << C.Start << " + " << C.Amount;
        EXPECT_EQ(P.Diads(), C.Result) << C.Start << " + " << C.Amount;
        EXPECT_LT(P.D, 12);
        EXPECT_LT(P.T, 12);
    }
    TQVMoney Small, Large;
    Small.ChangeDiads(50);
    Large.ChangeDiads(51);
    Small.Detract(Large);
    EXPECT_EQ(Small.L(), 0u);
    Large.Detract(TQVMoney::FromL(MoneyFromValue(50)));
    EXPECT_EQ(Large.Diads(), 1);
    TQVMoney Full = TQVMoney::FromL(MoneyFromValue(MoneyMax));
    EXPECT_EQ(Full.C, 65535);
    EXPECT_FALSE(Full.Add(Large));
    EXPECT_EQ(Full.Diads(), MoneyMax);
    // Unnormalised words (D or T of 12 and more) are worth what their denominations say.
    EXPECT_EQ(TQVMoney::FromL(30 | 13 << 8).Diads(), 30 + 13 * 12);
}

// -- Loot -------------------------------------------------------------------------------------------

template <class T>
void Put(std::vector<uint8_t>& Data, uint32_t Type, const T& R) {
    const size_t At = AddPropBlock(Data, Type, sizeof(T));
    std::memcpy(Data.data() + At, &R, sizeof(T));
}
void Store(TObjectDB& DB, uint32_t UID, const std::vector<uint8_t>& Data, uint32_t Cls) {
    int32_t H = -1;
    ASSERT_TRUE(DB.AddEntry(UID, H));
    DB.SetEntryData(H, Data);
    DB.SetObjCls(H, Cls);
}

constexpr uint32_t Cloak = 20, Dagger = 21, Coin = 22;

using TRow = THandLootRow;

class TLootTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        Clear();
        // A garment made an instance when drawn, a plain dagger and a coin used as they are.
        std::vector<uint8_t> D;
        TCLink L{};
        L.LinkFlags = 1;
        Put(D, PB_Link, L);
        TCItem I{};
        I.ModelName = StrToCStr("cloak");
        Put(D, PB_ItemRec, I);
        TCApparel A{};
        A.AprlType = 1;
        A.Impact = 40;
        A.Cover = 20;
        for (int S = 0; S < 4; ++S) A.ProcMats.Mats[S][0] = uint8_t(1 + S % 3);   // cloth, leather, metal
        Put(D, PB_ApparelRec, A);
        Store(BaseObjectDB(), Cloak, D, PB_Link | PB_ItemRec | PB_ApparelRec);
        for (uint32_t U : {Dagger, Coin}) {
            D.clear();
            Put(D, PB_Link, TCLink{});
            Put(D, PB_ItemRec, TCItem{});
            Store(BaseObjectDB(), U, D, PB_Link | PB_ItemRec);
        }
    }
    void TearDown() override {
        Clear();
        TCatchSinkTest::TearDown();
    }
    void Clear() {
        BaseObjectDB().Clear();
        SceneObjectDB().Clear();
        SceneDBStrings().Clear();
    }
    // The level: a loot table (UID 100) and containers with Slots[i] slots naming it, plus one
    // plain item in each container that must stay as it is.
    void Level(uint8_t MinDraws, uint8_t MaxDraws, const std::vector<TRow>& Rows, const std::vector<int>& Slots) {
        SceneObjectDB().Clear();
        std::vector<uint8_t> D;
        const std::vector<uint8_t> P = LootTablePayload(MakeLootTable(MinDraws, MaxDraws, Rows));
        const size_t TableAt = AddPropBlock(D, PB_LootTable, uint32_t(P.size()));
        std::memcpy(D.data() + TableAt, P.data(), P.size());
        Store(SceneObjectDB(), 100, D, PB_LootTable);
        for (size_t B = 0; B < Slots.size(); ++B) {
            TContents C;
            C.Items.push_back({Dagger, 7, {1, 2}});
            for (int S = 0; S < Slots[B]; ++S) C.Items.push_back({ScopeScene | 100, 0, {int16_t(S), 0}});
            C.Head.Count = uint32_t(C.Items.size());
            const std::vector<uint8_t> CP = ContentsPayload(C);
            D.clear();
            const size_t At = AddPropBlock(D, PB_Contents, uint32_t(CP.size()));
            std::memcpy(D.data() + At, CP.data(), CP.size());
            Store(SceneObjectDB(), uint32_t(1 + B), D, PB_Contents);
        }
    }
    // Each container's slots after generation (the plain item checked and left out).
    std::vector<std::vector<TQVContainerItem>> Slots(size_t Boxes) {
        std::vector<std::vector<TQVContainerItem>> Out;
        for (size_t B = 0; B < Boxes; ++B) {
            TContents C;
            EXPECT_TRUE(GetObjContents(ScopeScene | uint32_t(1 + B), C));
            EXPECT_EQ(C.Items.at(0).ItmUID, Dagger);
            EXPECT_EQ(C.Items.at(0).ItmState, 7u);
            Out.emplace_back(C.Items.begin() + 1, C.Items.end());
        }
        return Out;
    }
    // How many slots of all containers hold each thing: a base UID, a clone of Cloak (counted as
    // Cloak), 0 for a row without an object, and 100 for a slot left empty.
    std::map<uint32_t, int> Tally(size_t Boxes) {
        std::map<uint32_t, int> Out;
        for (const auto& Box : Slots(Boxes))
            for (const TQVContainerItem& I : Box) {
                uint32_t U = I.ItmUID;
                if ((U & 0xC0000000u) == ScopeScene && (U & ObjDBMaxUID) != 100) {
                    TCLink L{};
                    EXPECT_TRUE(GetObjRecord(U, PB_Link, L));
                    U = L.TemplateUID;
                }
                Out[U & ObjDBMaxUID]++;
            }
        return Out;
    }
};

TEST_F(TLootTest, TheSameLevelAndSeedGiveTheSameLootAndAnotherSeedOther) {
    const std::vector<TRow> Rows = {{Cloak, 30, 0, 0, 0, 0x82, 0x80}, {Dagger, 20, 0, 0, 0, 0x02}, {Coin, 25, 40, 0, 0, 0x02},
                                    {Cloak, 10, 0, 0, 0, 0x80, 0x83}, {Coin, 40}};
    auto Run = [&](uint32_t Seed) {
        Level(2, 4, Rows, {5, 4});
        GenerateLoot(SceneObjectDB(), Seed);
        return SceneObjectDB().SaveToBytes();
    };
    const std::vector<uint8_t> A = Run(4242);
    const std::map<uint32_t, int> Counts = Tally(2);
    EXPECT_EQ(Counts.count(100), 0u) << "every slot filled";
    EXPECT_GT(Counts.count(Cloak), 0u) << "the seed draws at least one garment, so grades and colours are compared too";
    EXPECT_EQ(Run(4242), A) << "items, grades and colours";
    EXPECT_NE(Run(4243), A);
}

TEST_F(TLootTest, DrawsFollowTheTablesRules) {
    struct TCase {
        const char* What;
        uint8_t MinDraws, MaxDraws;
        std::vector<TRow> Rows;
        std::vector<int> Slots;
        std::map<uint32_t, int> Expected;   // per thing (100 = empty slot)
    } Cases[] = {
        {"MinDraws above MaxDraws draws MinDraws", 2, 1, {{Dagger, 10, 0, 0, 0, 0x02}, {Coin, 10, 0, 0, 1, 0x02}}, {4}, {}},
        {"sure copies fill both slots", 0, 0, {{Coin, 10, 0, 3}, {Dagger, 10}}, {2}, {{Coin, 2}}},
        {"copy limits hold across two containers; then no row is acceptable", 0, 0, {{Dagger, 10, 0, 0, 1}, {Coin, 10, 0, 0, 2}},
         {2, 2}, {{Dagger, 1}, {Coin, 2}, {100, 1}}},
        {"no filling row: the rest stays empty", 3, 3, {{Dagger, 10, 0, 0, 1, 0x02}, {Coin, 10, 0, 0, 1, 0x02}}, {3}, {{Dagger, 1}, {Coin, 1}, {100, 1}}},
        {"a damping of 200 rules a used row out", 0, 0, {{Coin, 10, 200}}, {3}, {{Coin, 1}, {100, 2}}},
        {"a row without an object gives an empty item", 0, 0, {{0, 10}}, {2}, {{0, 2}}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        Level(C.MinDraws, C.MaxDraws, C.Rows, C.Slots);
        GenerateLoot(SceneObjectDB(), 99);
        std::map<uint32_t, int> Got = Tally(C.Slots.size());
        if (C.Expected.empty()) {
            // MinDraws 2 > MaxDraws 1: two main draws, the Coin row at most once; no filling rows.
            EXPECT_EQ(Got[100], 2);
            EXPECT_EQ(Got[Dagger] + Got[Coin], 2);
            EXPECT_LE(Got[Coin], 1);
        } else {
            EXPECT_EQ(Got, C.Expected);
        }
    }
    // A row without an object writes state $100; a row's quality goes to the slot's top byte.
    Level(0, 0, {{0, 10}}, {1});
    GenerateLoot(SceneObjectDB(), 5);
    EXPECT_EQ(Slots(1)[0][0].ItmState, 0x100u);
    Level(0, 0, {{Cloak, 10, 0, 0, 0, 0, 3}}, {1});
    GenerateLoot(SceneObjectDB(), 5);
    const TQVContainerItem Item = Slots(1)[0][0];
    EXPECT_EQ(Item.ItmState, 3u << 24);
    TCApparel A{};
    ASSERT_TRUE(GetObjRecord(Item.ItmUID, PB_ApparelRec, A));
    EXPECT_EQ(A.Quality, 3);
}

}  // namespace
