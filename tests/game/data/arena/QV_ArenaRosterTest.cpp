// The arena's state outside a fight: the match board over a table of seeds, fees and prizes, the
// recruit pool's sizes, hiring and losing hirelings, healing, and the roster's chunks through the
// player entry the save writes, intact and damaged. Items are hand-built records in the base
// database; the randomiser is a stand-in that draws from the program's generator.
#include "game/data/arena/QV_ArenaRoster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "core/data/LM_LittleEndian.h"
#include "core/maths/LM_Random.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "support/LM_CatchSink.h"

namespace {

// Hand-built items: garments and weapons of known ranks and prices.
constexpr uint32_t Garment0 = 9100, Garment2 = 9102, Garment4 = 9104;   // rank in the last digit
// The rule that the last digit is the rank holds for these weapons and the shield too: SetUp takes
// each weapon's rank from UID % 10 and gives Shield4 rank 4. A new item needs a UID that ends in
// its rank.
constexpr uint32_t Weapon1 = 9201, Weapon3 = 9203, Weapon5 = 9205, Shield4 = 9304;
constexpr uint32_t Trinket = 9400;   // an item without garment or weapon record

// Several tests need these seeds to show certain outcomes: a Beast on some board, each kind of
// match, a merchant among the recruits, and both results of a pool refresh where two are possible.
// Removing seeds can fail those tests although the rules still hold.
const std::vector<uint32_t> Seeds = {1, 2, 3, 7, 42, 1000, 4093, 65537, 123456789, 0x9E3779B9, 0xDEADBEEF, 0xFFFFFFFF};

// Copies the raw bytes of a record, so T has to be trivially copyable. The result is the payload
// of one property block.
template <class T>
std::vector<uint8_t> Bytes(const T& R) {
    std::vector<uint8_t> P(sizeof(T));
    std::memcpy(P.data(), &R, sizeof(T));
    return P;
}

// Puts one item into the base database. Every item gets a link block and an item record with its
// price; Type 0 leaves out the third block, which is how Trinket comes to have no garment or
// weapon record. A failed ASSERT here leaves this helper but not the test that called it.
void PutObject(uint32_t UID, uint16_t Price, uint32_t Type, std::vector<uint8_t> Record) {
    TCItem Item{};
    Item.Value = Price;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Blocks = {{PB_Link, Bytes(TCLink{})}, {PB_ItemRec, Bytes(Item)}};
    if (Type != 0) Blocks.push_back({Type, std::move(Record)});
    std::vector<uint8_t> Data;
    uint32_t Cls = 0;
    for (auto& [T, P] : Blocks) {
        // AddPropBlock returns the payload's offset within Data rather than a pointer, so the
        // position stays usable even though adding a block makes the vector grow. The iterator is
        // formed after the call for the same reason.
        const size_t At = AddPropBlock(Data, T, uint32_t(P.size()));
        std::copy(P.begin(), P.end(), Data.begin() + ptrdiff_t(At));
        // The class mask collects the block types as bits, and SetObjCls stores it with the entry
        // once the data is in place.
        Cls |= T;
    }
    int32_t H = -1;
    ASSERT_TRUE(BaseObjectDB().AddEntry(UID, H));
    ASSERT_TRUE(BaseObjectDB().SetEntryData(H, Data));
    BaseObjectDB().SetObjCls(H, Cls);
}

// Packs the rank into the top three bits and the points into the lower five: rank 4 with 4 points
// gives 4 << 5 | 4 = 132. Points above 31 would spill into the rank.
uint8_t RankByte(int Rank, int Points) { return uint8_t(Rank << 5 | Points); }

// A stand-in randomiser: a name drawn from the generator (so recruits drawn from one seed differ
// only if the draws go on), skills for the rank, and an outfit of one garment per rank up to the
// given one with the weapon of the nearest rank.
void FakeRandomiseCharacter(TQVCharacter& C, int Rank) {
    const std::string Name = "R" + std::to_string(RandomI(1000000));
    // No terminator is copied. The name is read back as a C string, so it ends at the zeros
    // already in the array.
    std::memcpy(C.Name.data(), Name.data(), Name.size());
    // Two skill bands make one rank, so GetArenaRank gives back the rank asked for: rank 3 sets
    // six bands, and six halved is 3.
    C.Skill[0].SklLvl = uint16_t(Rank * 2 * CharSkillBand);
}
// Rank 3 wears Garment0 and Garment2 and holds Weapon3 without a shield; rank 4 adds Garment4 and
// Shield4 but still holds Weapon3. A rank below zero is dressed like rank 0 and gets no weapon.
void FakeRandomiseEquipment(TQVCharacter& C, int Rank, uint32_t, float) {
    C.Equip.clear();
    for (uint32_t G : {Garment0, Garment2, Garment4})
        if (int(G % 10) <= std::max(Rank, 0)) AddWornItem(C, G, 0);
    if (Rank < 0) return;
    // Rank 0 also gets Weapon1, a weapon one rank above its own. The loadout test allows for this,
    // because it caps only the loadouts below the recruit's rank.
    const uint32_t W = Rank >= 5 ? Weapon5 : Rank >= 3 ? Weapon3 : Weapon1;
    C.HandEq[0] = {W, StateActiveHand};
    C.HandEq[1] = {Rank >= 4 ? Shield4 : 0u, Rank >= 4 ? StateActiveHand : 0u};
    // Has to follow the assignment of both hands, since it enters what they hold in the inventory.
    // Without that entry the item would be missing there once a hand is emptied into a loadout.
    SyncHandItems(C);
}

// A default character under the given name, cut to the size of the name array. Keep names shorter
// than the array, because the tests read them back as C strings and a full array would have no
// terminator.
SharedCharacter NewRecord(const std::string& Name) {
    auto C = std::make_shared<TQVCharacter>();
    InitDefaultCharacter(*C);
    std::memcpy(C->Name.data(), Name.data(), std::min(Name.size(), C->Name.size()));
    return C;
}

// Takes the pointer by value and moves it in, so a temporary passed by the caller ends up with the
// hireling as its sole owner.
THireling Hireling(uint32_t Flags, SharedCharacter C) {
    THireling H;
    H.Flags = Flags;
    H.CData = std::move(C);
    return H;
}

// The arena state, its hooks and the base database are global, so they are emptied both before and
// after each test. Clearing the hooks afterwards also drops lambdas that captured a test's local
// variables by reference.
class ArenaRoster : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ArenaState() = {};
        ArenaHooks() = {};
        // The randomiser hooks are set after the reset above, which would otherwise wipe them. A
        // test may replace other hooks freely but needs these two wherever recruits are drawn.
        ArenaHooks().RandomiseCharacter = FakeRandomiseCharacter;
        ArenaHooks().RandomiseEquipment = FakeRandomiseEquipment;
        BaseObjectDB().Clear();
        TCApparel A{};
        // Prices are fixed so that fees can be worked out by hand: 10 for a garment, 100 for a
        // weapon, 24 for the shield and 7 for the trinket.
        for (uint32_t G : {Garment0, Garment2, Garment4}) {
            A.BattleRnk = RankByte(int(G % 10), 2);
            PutObject(G, 10, PB_ApparelRec, Bytes(A));
        }
        TCWeapon W{};
        for (uint32_t Wp : {Weapon1, Weapon3, Weapon5}) {
            W.BattleRnk = RankByte(int(Wp % 10), 3);
            PutObject(Wp, 100, PB_WeaponRec, Bytes(W));
        }
        TCShield S{};
        S.BattleRnk = RankByte(4, 4);
        PutObject(Shield4, 0x4000 | 2, PB_ShieldRec, Bytes(S));   // 2 x 12
        PutObject(Trinket, 7, 0, {});
    }
    void TearDown() override {
        ArenaState() = {};
        ArenaHooks() = {};
        BaseObjectDB().Clear();
        TCatchSinkTest::TearDown();
    }
    // Makes the arena's clock stand still at Seed. Code that seeds the generator from the clock
    // then repeats its draws, and a test can reach the same draws by calling SetRandomSeed with
    // that number.
    static void UseClock(uint32_t Seed) {
        ArenaHooks().Clock = [Seed] { return Seed; };
    }
};

// Traces a drawn match back to its template by Kind alone. This relies on each template having a
// kind of its own: if two shared one, the first would be returned and their uses counted together.
// -1 means that no template fits.
int TemplateOf(const TArenaMatch& M) {
    for (int T = 0; T < ArenaMatchTemplateCount; ++T)
        if (ArenaMatchTemplates[size_t(T)].Kind == M.Kind) return T;
    return -1;
}

// -- The match board ------------------------------------------------------------------------------

TEST_F(ArenaRoster, MatchBoardKeepsItsRulesOverSeeds) {
    int Beasts = 0;
    std::set<int> KindsSeen;
    for (uint32_t Seed : Seeds) {
        SCOPED_TRACE("seed " + std::to_string(Seed));
        SetRandomSeed(Seed);
        DrawMatches();
        const auto& Board = ArenaState().ArenaMatches;
        // Counts how often each template is used on one board, so it starts from zero for each
        // seed, while Beasts and KindsSeen gather over the whole table.
        std::array<int, ArenaMatchTemplateCount> Usage{};
        for (int P = 0; P < ArenaMatchCount; ++P) {
            const TArenaMatch& M = Board[size_t(P)];
            SCOPED_TRACE("place " + std::to_string(P));
            // Twelve places hold six tiers: places 0 and 1 are tier 0, places 10 and 11 are tier
            // 5.
            EXPECT_EQ(M.Tier, P / 2) << "two matches per tier, sorted";
            const int T = TemplateOf(M);
            ASSERT_GE(T, 0);
            ++Usage[size_t(T)];
            KindsSeen.insert(M.Kind);
            const TArenaMatch& Tpl = ArenaMatchTemplates[size_t(T)];
            // Compared in diads because the stored words are packed by denomination and can't
            // simply be multiplied. A template fee of 24 at tier 5 gives 24 x 6 = 144 diads, which
            // is packed as a single C.
            EXPECT_EQ(TQVMoney::FromL(M.Fee).Diads(), TQVMoney::FromL(Tpl.Fee).Diads() * (M.Tier + 1));
            EXPECT_EQ(TQVMoney::FromL(M.Prize).Diads(), TQVMoney::FromL(Tpl.Prize).Diads() * (M.Tier + 1));
            EXPECT_EQ(M.TeamSize, Tpl.TeamSize);
            EXPECT_EQ(M.SetUp, Tpl.SetUp);
            // The opponents' rank stays between 0 and the tier. Two kinds are pinned to the top of
            // that range and Pugilism to the bottom; the remaining kinds are drawn within it.
            EXPECT_GE(M.OppRank, 0);
            EXPECT_LE(M.OppRank, M.Tier);
            if (M.Kind == MatchPugilism) EXPECT_EQ(M.OppRank, 0);
            if (M.Kind == MatchChallenger || M.Kind == MatchBeast) EXPECT_EQ(M.OppRank, M.Tier);
            // A Challenger match is open to fighters of any rank from 0 to 5, although its
            // opponent has the tier's rank. The other kinds admit just the opponents' own rank, so
            // their lower and upper limits coincide.
            if (M.Kind == MatchChallenger) {
                EXPECT_EQ(M.MinRank, 0);
                EXPECT_EQ(M.RankCap, 5);
            } else {
                EXPECT_EQ(M.MinRank, M.OppRank);
                EXPECT_EQ(M.RankCap, M.OppRank);
            }
            if (M.Kind == MatchBeast) {
                ++Beasts;
                EXPECT_GE(M.Tier, 2);
            }
        }
        // A template may appear at most three times among the twelve places, and The Beast at most
        // once, which is a tighter limit on top of the general one.
        for (int T = 0; T < ArenaMatchTemplateCount; ++T) EXPECT_LE(Usage[size_t(T)], 3) << ArenaMatchNames[size_t(T)];
        EXPECT_LE(Usage[TemplateBeast], 1);
        for (int Tier = 0; Tier < 6; ++Tier) {
            const TArenaMatch& A = Board[size_t(2 * Tier)];
            const TArenaMatch& B = Board[size_t(2 * Tier + 1)];
            // The kinds have to differ within a tier, but the same kind may return in another
            // tier.
            EXPECT_NE(A.Kind, B.Kind) << "tier " << Tier;
            // Each tier's first-round match came from the first four templates.
            EXPECT_TRUE(TemplateOf(A) < FirstRoundTemplates || TemplateOf(B) < FirstRoundTemplates) << "tier " << Tier;
        }
        EXPECT_EQ(ArenaState().CurrentMatch, Board[0]);
        // The same seed draws the same board.
        const auto First = Board;
        // Board refers to the live state, so First has to be a copy made before this second draw.
        // A reference would compare the new board with itself and pass whatever was drawn.
        SetRandomSeed(Seed);
        DrawMatches();
        EXPECT_EQ(ArenaState().ArenaMatches, First);
    }
    EXPECT_GT(Beasts, 0) << "the table of seeds never drew The Beast: the rule above went untested";
    // Counted over the whole table of seeds, not per board, so no single board has to show every
    // kind.
    EXPECT_EQ(KindsSeen.size(), size_t(ArenaMatchKinds));
}

TEST_F(ArenaRoster, GenerateMatchesDrawsFromTheClock) {
    for (uint32_t Seed : {5u, 77u}) {
        UseClock(Seed);
        // A seed unlike the clock's is set first. If GenerateMatches went on from the generator's
        // current state instead of reseeding from the clock, its board would not match the one
        // drawn below from Seed.
        SetRandomSeed(999);
        GenerateMatches();
        const auto Drawn = ArenaState().ArenaMatches;
        SetRandomSeed(Seed);
        DrawMatches();
        EXPECT_EQ(ArenaState().ArenaMatches, Drawn) << Seed;
    }
}

TEST_F(ArenaRoster, FeesPrizesAndRanksOfAMatch) {
    struct TCase {
        int Template, Tier;
        int64_t Fee, Prize;
        int MinRank, RankCap, OppRank;   // -1: drawn, only MinRank = RankCap = OppRank <= Tier holds
    };
    // The expected amounts are the template's times tier + 1. Elimination at tier 3 costs 8 and
    // pays 192, from a fee of 2 and a prize of 48, each times 4.
    const TCase Cases[] = {
        {0, 5, 12, 48, -1, -1, -1},        // a Duel of tier 5
        {7, 5, 144, 1728, 5, 5, 5},        // The Beast of tier 5: 1 C and 12 C
        {7, 2, 72, 864, 2, 2, 2},
        {2, 3, 4, 16, 0, 0, 0},            // Pugilism: opponents of rank 0
        {4, 4, 30, 60, 0, 5, 4},           // Challenger of tier 4
        {4, 0, 6, 12, 0, 5, 0},
        {1, 2, 6, 36, -1, -1, -1},         // Fray
        {3, 3, 8, 192, -1, -1, -1},        // Elimination
        {5, 1, 8, 36, -1, -1, -1},         // Doubles
        {6, 0, 6, 28, 0, 0, 0},            // Skirmish of tier 0: round((1 - x^4) x 0)
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::string(ArenaMatchNames[size_t(ArenaMatchTemplates[size_t(C.Template)].Kind)]) + " tier " +
                     std::to_string(C.Tier));
        SetRandomSeed(31);
        // InitMatch changes the match it is given, so it works on a copy and the shared template
        // keeps its base fee and prize for the next case.
        TArenaMatch M = ArenaMatchTemplates[size_t(C.Template)];
        InitMatch(M, C.Tier);
        EXPECT_EQ(M.Tier, C.Tier);
        EXPECT_EQ(TQVMoney::FromL(M.Fee).Diads(), C.Fee);
        EXPECT_EQ(TQVMoney::FromL(M.Prize).Diads(), C.Prize);
        if (C.OppRank >= 0) {
            EXPECT_EQ(M.MinRank, C.MinRank);
            EXPECT_EQ(M.RankCap, C.RankCap);
            EXPECT_EQ(M.OppRank, C.OppRank);
        } else {
            EXPECT_EQ(M.MinRank, M.OppRank);
            EXPECT_EQ(M.RankCap, M.OppRank);
            EXPECT_LE(M.OppRank, C.Tier);
        }
    }
    // The Beast's fee of 144 is packed as one C.
    TArenaMatch Beast = ArenaMatchTemplates[TemplateBeast];
    InitMatch(Beast, 5);
    // The packed word has a byte for each denomination: D in the lowest, T worth 12 in the second,
    // C worth 144 in the third. A fee of 144 therefore leaves the two lower bytes empty.
    EXPECT_EQ(Beast.Fee, 1u << 16);
}

TEST_F(ArenaRoster, OpponentRankLeansTowardsTheTier) {
    // round((1 - x^4) x tier): at tier 4, rank 4 needs x below 0.84 or so, rank 0 x above 0.97.
    std::map<int, int> Count;
    // Seeded once, ahead of the loop, so that the 400 matches go on through one sequence. Seeding
    // inside the loop would draw the same rank 400 times.
    SetRandomSeed(2024);
    for (int I = 0; I < 400; ++I) {
        TArenaMatch M = ArenaMatchTemplates[0];
        InitMatch(M, 4);
        ++Count[M.OppRank];
    }
    EXPECT_GT(Count[4], 250);
    EXPECT_GT(Count[3], 0);
    EXPECT_LT(Count[0], 40);
}

// -- Ranks, fees, healing -------------------------------------------------------------------------

TEST_F(ArenaRoster, ArenaRankFromSkillBands) {
    // The rank is half the number of bands, rounded down and held at 5: five bands give 2,
    // thirteen would give 6 but stay at 5.
    const std::pair<int, int> Cases[] = {{0, 0}, {1, 0}, {2, 1}, {5, 2}, {9, 4}, {10, 5}, {13, 5}};
    for (auto [Bands, Rank] : Cases) {
        TQVCharacter C;
        // The bands are spread over the skills one at a time, going round again after the last, so
        // the rank has to come from the skills together and not from the best one.
        for (int B = 0; B < Bands; ++B) C.Skill[size_t(B % CharSkills)].SklLvl += CharSkillBand;
        EXPECT_EQ(GetArenaRank(C), Rank) << Bands << " bands";
        EXPECT_STREQ(ArenaRankNames[size_t(Rank)], RankName(Rank));
    }
}

// The fee is 0.8 of the equipment's value, rounded, plus a part for the rank. Garment0, Weapon3
// and Shield4 come to 10 + 100 + 24 = 134, and 107.2 rounds to 107; rank 5 adds 432, for 539 in
// all. The rank parts in the table fit 12 x (rank + 1) squared: 12 for rank 0, 108 for rank 2, 432
// for rank 5.
TEST_F(ArenaRoster, HireFeeFromEquipmentAndRank) {
    struct TCase {
        std::vector<uint32_t> Worn;
        uint32_t Main, Off;
        int Bands;
        int64_t Value, Fee;
    };
    const TCase Cases[] = {
        {{}, 0, 0, 0, 0, 12},                                      // nothing worn, rank 0
        {{Garment0}, 0, 0, 0, 10, 8 + 12},                          // round(0.8 x 10)
        {{Garment0, Garment2}, Weapon1, 0, 0, 120, 96 + 12},
        {{Garment0}, Weapon3, Shield4, 13, 134, 107 + 432},         // 0.8 x 134 = 107.2; rank 5
        {{Trinket}, 0, 0, 4, 7, 6 + 108},                           // 5.6 rounds to 6; rank 2
        {{9999}, 0, 0, 0, 0, 12},                                   // no such item: 0
    };
    for (const TCase& C : Cases) {
        // Built without InitDefaultCharacter, so the character wears nothing and its value comes
        // from the listed items alone.
        TQVCharacter Ch;
        for (uint32_t U : C.Worn) Ch.Equip.push_back({U, 0});
        Ch.HandEq[0] = {C.Main, 0};
        Ch.HandEq[1] = {C.Off, 0};
        Ch.HandEq2[0] = {Weapon5, 0};   // the second set is not valued
        for (int B = 0; B < C.Bands; ++B) Ch.Skill[size_t(B % CharSkills)].SklLvl += CharSkillBand;
        EXPECT_EQ(EquipmentValue(Ch).Diads(), C.Value);
        EXPECT_EQ(HireFee(Ch).Diads(), C.Fee);
    }
}

TEST_F(ArenaRoster, HealingBetweenFights) {
    const std::array<uint16_t, 3> Cases[] = {
        // stamina, maximum, healed maximum
        {100, 60000, 65535}, {0, 58981, 65534}, {30000, 58982, 65535}, {0, 0, 6553}, {65535, 65535, 65535}, {1, 20000, 26553},
    };
    // Healing adds 6553, a tenth of the full 65535, to the maximum and stops at 65535. A maximum
    // of 58981 ends at 65534, just under the limit. 60000 would reach 66553, which in 16 bits
    // would wrap to 1017, so the sum has to be limited before it is stored.
    for (const auto& [Stamina, Max, Healed] : Cases) {
        TQVCharacter C;
        C.Health[0] = Stamina;
        C.Health[1] = Max;
        HealBetweenFights(C);
        EXPECT_EQ(C.Health[1], Healed) << Max;
        EXPECT_EQ(C.Health[0], Healed) << "stamina is restored to the maximum";
    }
}

// -- Loadouts and recruits ------------------------------------------------------------------------

TEST_F(ArenaRoster, LoadoutsOfARecruitFitTheirRanks) {
    for (uint32_t Seed : Seeds) {
        SetRandomSeed(Seed);
        const SharedCharacter R = GenerateRecruit();
        ASSERT_TRUE(R);
        SCOPED_TRACE("seed " + std::to_string(Seed));
        ASSERT_EQ(R->Loadout.size(), 6u);
        EXPECT_EQ(R.use_count(), 1);
        EXPECT_EQ(R->HandEq[0].iUID, 0u) << "the main hand's item waits in the inventory";
        const bool Merchant = (R->Profession & ProfMerchant) != 0;
        // A merchant counts as rank 0 here whatever its skills, which sets the cap below to 5 for
        // all six of its loadouts.
        const int Rank = Merchant ? 0 : GetArenaRank(*R);
        if (Merchant) EXPECT_EQ(R->HandEq[1].iUID, 0u);
        for (int L = 0; L < 6; ++L) {
            const TCharacterLoadout& Lo = R->Loadout[size_t(L)];
            // Loadouts below the recruit's rank are trimmed to their own number; from the rank
            // upwards the outfit is left whole. For a recruit of rank 3, loadouts 0, 1 and 2 have
            // the caps 0, 1 and 2, while 3, 4 and 5 have the cap 5.
            const int Cap = L < Rank ? L : 5;
            for (const TGameItemRef& W : Lo.Equip) {
                TCApparel A{};
                // An item without a garment record has no rank to compare, so it is passed over.
                if (GetObjRecord(W.iUID, PB_ApparelRec, A)) EXPECT_LE(ItemRank(A.BattleRnk), Cap) << "loadout " << L;
            }
            for (const TGameItemRef& H : Lo.HandEq) {
                TCWeapon Wp{};
                // UID 0 is an empty hand. A shield has no weapon record and is not checked here;
                // the trimming test below covers it.
                if (H.iUID != 0 && GetObjRecord(H.iUID, PB_WeaponRec, Wp)) EXPECT_LE(ItemRank(Wp.BattleRnk), Cap) << "loadout " << L;
            }
        }
        // The top loadout keeps the whole outfit, the main hand's weapon too.
        if (!Merchant) EXPECT_NE(R->Loadout[5].HandEq[0].iUID, 0u);
        // The loadouts' hand items are owned: each has its inventory entry, the main hand's once.
        for (const TGameItemRef& H : R->Loadout[5].HandEq)
            if (H.iUID != 0) EXPECT_EQ(CountInvItem(*R, H.iUID), 1) << H.iUID;
    }
}

// Worn items above the rank are taken out of the list and the rest keep their order, whereas a
// hand slot is set to 0 and stays in its place. The trinket has no rank and survives at each rank
// tried. At rank 1 just Weapon1 is left in the hands, in the second set's main slot.
TEST_F(ArenaRoster, TrimmingALoadoutToItsRank) {
    TCharacterLoadout L;
    L.Equip = {{Garment4, 0}, {Trinket, 0}, {Garment0, 0}, {Garment2, 0}};
    L.HandEq = {TGameItemRef{Weapon3, 0}, TGameItemRef{Shield4, 0}};
    L.HandEq2 = {TGameItemRef{Weapon1, 0}, TGameItemRef{Weapon5, 0}};
    struct TCase {
        int Rank;
        std::vector<uint32_t> Worn, Hands;
    };
    const TCase Cases[] = {
        {0, {Trinket, Garment0}, {0, 0, 0, 0}},
        {1, {Trinket, Garment0}, {0, 0, Weapon1, 0}},
        {3, {Trinket, Garment0, Garment2}, {Weapon3, 0, Weapon1, 0}},
        {4, {Garment4, Trinket, Garment0, Garment2}, {Weapon3, Shield4, Weapon1, 0}},
        {5, {Garment4, Trinket, Garment0, Garment2}, {Weapon3, Shield4, Weapon1, Weapon5}},
    };
    for (const TCase& C : Cases) {
        // Trimming works in place, so each case starts again from the untrimmed loadout. Otherwise
        // the items lost at rank 0 would be missing from the higher ranks.
        TCharacterLoadout T = L;
        TrimLoadoutToRank(T, C.Rank);
        std::vector<uint32_t> Worn, Hands;
        // Hands are gathered as main and off hand of the first set, then of the second, which is
        // the order of the four values in the table.
        for (const auto& R : T.Equip) Worn.push_back(R.iUID);
        for (const auto& R : T.HandEq) Hands.push_back(R.iUID);
        for (const auto& R : T.HandEq2) Hands.push_back(R.iUID);
        EXPECT_EQ(Worn, C.Worn) << "rank " << C.Rank;
        EXPECT_EQ(Hands, C.Hands) << "rank " << C.Rank;
    }
}

// A refresh drops the last recruit of the pool and puts one or two new ones in front. Five
// recruits become four, then five or six. Once six or more are left after the drop just one joins,
// so seven stay seven and eight stay eight.
TEST_F(ArenaRoster, RecruitPoolSizesAfterAFight) {
    struct TCase {
        int Before;
        std::set<size_t> After;
    };
    const TCase Cases[] = {{0, {1, 2}}, {1, {1, 2}}, {5, {5, 6}}, {6, {6, 7}}, {7, {7}}, {8, {8}}};
    for (const TCase& C : Cases) {
        std::set<size_t> Seen;
        for (uint32_t Seed : Seeds) {
            auto& Pool = ArenaState().RecruitPool;
            Pool.clear();
            for (int I = 0; I < C.Before; ++I) Pool.push_back(NewRecord("Old" + std::to_string(I)));
            // A weak pointer watches the oldest recruit without keeping it alive. A shared one
            // would hold the record and the check for its release below could not pass.
            const std::weak_ptr<TQVCharacter> Oldest = C.Before > 0 ? Pool.back() : nullptr;
            std::vector<std::string> Deleted;
            // Stands in for deleting the recruit's items and notes whose were to go. The list is
            // compared whole, so a second deletion or the wrong recruit would show.
            ArenaHooks().DeleteCharacterItems = [&](const TQVCharacter& R) { Deleted.push_back(R.Name.data()); };
            UseClock(Seed);
            RefreshRecruitPool();
            SCOPED_TRACE(std::to_string(C.Before) + " recruits, seed " + std::to_string(Seed));
            EXPECT_TRUE(C.After.count(Pool.size())) << Pool.size();
            Seen.insert(Pool.size());
            if (C.Before > 0) {
                EXPECT_EQ(Deleted, std::vector<std::string>{"Old" + std::to_string(C.Before - 1)});
                EXPECT_TRUE(Oldest.expired()) << "the oldest recruit is freed";
            }
            // The ones that stay keep their order behind the new ones.
            const size_t New = Pool.size() - size_t(std::max(C.Before - 1, 0));
            // With five before and six after, four old ones remain, so New is 2: places 0 and 1
            // hold fresh names and place 2 holds Old0. Fresh names begin with R, which tells them
            // apart from the old.
            for (size_t I = 0; I < Pool.size(); ++I) {
                const std::string Name = Pool[I]->Name.data();
                if (I < New) EXPECT_EQ(Name.rfind("Old", 0), std::string::npos);
                else EXPECT_EQ(Name, "Old" + std::to_string(I - New));
            }
        }
        // Checked in both directions: no size outside the expected set turned up above, and each
        // expected size was reached by some seed.
        EXPECT_EQ(Seen, C.After) << C.Before << " recruits: the seeds should show every outcome";
    }
}

TEST_F(ArenaRoster, AFilledPoolHoldsEightDifferentRecruits) {
    int Merchants = 0;
    for (uint32_t Seed : Seeds) {
        // The pool starts with an old recruit, so a count of exactly 8 shows that filling replaces
        // what was there instead of adding to it.
        ArenaState().RecruitPool = {NewRecord("Stale")};
        UseClock(Seed);
        FillRecruitPool();
        const auto& Pool = ArenaState().RecruitPool;
        ASSERT_EQ(Pool.size(), 8u);
        std::set<std::string> Names;
        for (const SharedCharacter& R : Pool) {
            Names.insert(R->Name.data());
            Merchants += (R->Profession & ProfMerchant) != 0;
        }
        // One seed for the pool, not one per recruit from a clock that stands still meanwhile.
        EXPECT_EQ(Names.size(), 8u) << "seed " << Seed;
    }
    EXPECT_GT(Merchants, 0) << "one recruit in ten is a merchant";
    // Twelve seeds give 96 recruits, so about ten merchants are expected. The limit of 32 leaves
    // wide room for chance while still catching merchants that are far too common.
    EXPECT_LT(Merchants, int(Seeds.size()) * 8 / 3);
}

// -- Hiring and losing hirelings ------------------------------------------------------------------

TEST_F(ArenaRoster, HiringPaysAndRefuses) {
    TPlayerState Player;
    int Closed = 0, Refreshed = 0, Spawned = 0;
    ArenaHooks().CloseLoadoutScreen = [&] { ++Closed; };
    ArenaHooks().RefreshRosterList = [&] { ++Refreshed; };
    ArenaHooks().SpawnMerchantBody = [&] { ++Spawned; };
    // These local pointers keep the three records alive and add one to each use count, which
    // matters for the count checked after hiring.
    const SharedCharacter Fighter = NewRecord("Fighter"), Trader = NewRecord("Trader"), Trader2 = NewRecord("Trader2");
    Trader->Profession |= ProfMerchant;
    Trader2->Profession |= ProfMerchant;
    ArenaState().RecruitPool = {Fighter, Trader, Trader2};

    TQVMoney Fee;
    Fee.ChangeDiads(30);
    // One diad short of the fee. A refusal has to leave the purse, the pool and the roster as they
    // were, and the checks that follow look at each.
    Player.Money = MoneyFromValue(29);
    EXPECT_FALSE(HireRecruit(Player, Fighter, Fee));
    EXPECT_EQ(CaughtEntries(), std::vector<std::string>{"4|Hire|Insufficient funds"});
    EXPECT_EQ(TQVMoney::FromL(Player.Money).Diads(), 29);
    EXPECT_EQ(ArenaState().RecruitPool.size(), 3u);
    EXPECT_TRUE(ArenaState().Hirelings.empty());

    Player.Money = MoneyFromValue(100);
    EXPECT_TRUE(HireRecruit(Player, Fighter, Fee));
    EXPECT_EQ(TQVMoney::FromL(Player.Money).Diads(), 70);
    EXPECT_TRUE(HireRecruit(Player, Trader, Fee));
    EXPECT_EQ(TQVMoney::FromL(Player.Money).Diads(), 40);
    // Caught messages pile up, so the refusal for lack of funds has to be cleared before the next
    // one can be compared as the sole entry.
    ClearCaught();
    // The purse still holds 40 against a fee of 30, so it is the merchant already hired that
    // causes this refusal and not the money.
    EXPECT_FALSE(HireRecruit(Player, Trader2, Fee));
    EXPECT_EQ(CaughtEntries(), std::vector<std::string>{"4|Hire|You already have a merchant in your employ."});
    EXPECT_EQ(TQVMoney::FromL(Player.Money).Diads(), 40);

    const auto& H = ArenaState().Hirelings;
    ASSERT_EQ(H.size(), 2u);
    EXPECT_EQ(H[0].Flags, HirelingCombatant);
    EXPECT_EQ(H[1].Flags, HirelingMerchant);
    EXPECT_EQ(H[0].CData, Fighter);
    // The two references are the local Fighter and the roster's. A third would mean that the
    // recruit pool still held the record after the hire.
    EXPECT_EQ(Fighter.use_count(), 2) << "the roster holds a reference of its own";
    EXPECT_EQ(ArenaState().RecruitPool, std::vector<SharedCharacter>{Trader2});
    // Four attempts were made and two succeeded, so the screen closes and the list refreshes for
    // successful hires only. The merchant's body is spawned for the one trader.
    EXPECT_EQ(Closed, 2);
    EXPECT_EQ(Refreshed, 2);
    EXPECT_EQ(Spawned, 1);
}

TEST_F(ArenaRoster, RecruitingACreatedCharacterCostsTwelve) {
    TPlayerState Player;
    // One below the price, exactly the price, and the purse of a new career. The middle case shows
    // that spending the last diad is allowed.
    for (auto [Purse, Ok] : {std::pair{11, false}, std::pair{12, true}, std::pair{19, true}}) {
        ArenaState() = {};
        ClearCaught();
        Player.Money = MoneyFromValue(Purse);
        const SharedCharacter C = NewRecord("Made");
        C->HandEq[0] = {Weapon1, StateActiveHand};
        // Puts the weapon into the inventory before recruiting. Recruiting then builds six
        // loadouts that name it and empties the hand, and the count below shows that this adds no
        // second copy.
        SyncHandItems(*C);
        EXPECT_EQ(RecruitCustomCharacter(Player, C), Ok) << Purse;
        if (!Ok) {
            EXPECT_EQ(CaughtEntries(), std::vector<std::string>{"4|Recruitment|Insufficient funds"});
            EXPECT_EQ(TQVMoney::FromL(Player.Money).Diads(), Purse);
            EXPECT_TRUE(ArenaState().Hirelings.empty());
            continue;
        }
        EXPECT_EQ(TQVMoney::FromL(Player.Money).Diads(), Purse - 12);
        ASSERT_EQ(ArenaState().Hirelings.size(), 1u);
        EXPECT_EQ(ArenaState().Hirelings[0].Flags, HirelingCreated);
        EXPECT_EQ(C->Loadout.size(), 6u);
        EXPECT_EQ(C->Loadout[0].HandEq[0].iUID, Weapon1);
        EXPECT_EQ(C->HandEq[0].iUID, 0u);
        EXPECT_EQ(CountInvItem(*C, Weapon1), 1) << "the weapon is in the inventory once";
    }
}

TEST_F(ArenaRoster, ALostHirelingLeavesItsGearAndIsFreed) {
    int Removed = 0;
    ArenaHooks().RemoveMerchantBody = [&] { ++Removed; };
    // The local H gives up its reference when the lambda returns, so the roster is left as the
    // sole owner. The weak pointer handed back can then show whether a removal really frees the
    // record.
    auto Add = [](const std::string& Name, uint32_t Flags) {
        THireling H;
        H.Flags = Flags;
        H.CData = NewRecord(Name);
        ArenaState().Hirelings.push_back(H);
        return std::weak_ptr<TQVCharacter>(ArenaState().Hirelings.back().CData);
    };
    const auto A = Add("A", HirelingCombatant), M = Add("M", HirelingMerchant), B = Add("B", HirelingCreated);
    {
        TQVCharacter& C = *ArenaState().Hirelings[0].CData;
        C.Equip = {{Garment2, 0}, {BaseGarmentUID, 0}, {Garment0, 0}};
        C.HandEq = {TGameItemRef{Weapon3, StateActiveHand}, TGameItemRef{Shield4, StateActiveHand}};
        SyncHandItems(C);                        // the hands' items listed in the inventory
        C.HandEq2[0] = {Weapon5, StateHeld};     // a second set's item without an inventory entry is not handed over
        C.Inventory.AddItem(Trinket, 0);
        // Replaces the shield after the hands were listed, so Shield4 stays in the inventory
        // although no hand holds it, while Weapon1 is in a hand and not listed. The first reaches
        // the arsenal through the inventory, the second through the hand, and neither twice.
        C.HandEq[1] = {Weapon1, StateActiveHand};   // a hand item the inventory does not list
        ArenaState().Hirelings[0].Stash.AddItem(Garment4, 0);
    }
    // An item already in the arsenal has to stay in front of those the hireling leaves behind.
    ArenaState().Arsenal = {77};
    ArenaState().MerchantStock = {3, 2, {Garment0, Weapon1}};

    RemoveHireling(0);
    // Hand items only where the inventory does not list them, worn items but the base garment, the
    // inventory, the stash: every item once.
    EXPECT_EQ(ArenaState().Arsenal, (std::vector<uint32_t>{77, Weapon1, Garment2, Garment0, Weapon3, Shield4, Trinket, Garment4}));
    EXPECT_TRUE(A.expired()) << "the roster's record is freed once it leaves";
    ASSERT_EQ(ArenaState().Hirelings.size(), 2u);
    EXPECT_EQ(std::string(ArenaState().Hirelings[0].CData->Name.data()), "M");
    EXPECT_EQ(ArenaState().MerchantStock.Stock.size(), 2u) << "a combatant leaves the merchant's stock alone";
    EXPECT_EQ(Removed, 0);

    // The roster closed up after the first removal, so index 0 is now the merchant. Its going
    // clears the stock and removes its body, neither of which happened for the combatant.
    RemoveHireling(0);   // the merchant
    EXPECT_EQ(ArenaState().MerchantStock, TMerchantStock{});
    EXPECT_EQ(Removed, 1);
    EXPECT_TRUE(M.expired());

    const auto Before = ArenaState().Arsenal;
    RemoveHireling(1);   // past the end: nothing
    RemoveHireling(-1);
    EXPECT_EQ(ArenaState().Hirelings.size(), 1u);
    RemoveHireling(0);   // the last
    EXPECT_TRUE(ArenaState().Hirelings.empty());
    // The last hireling wears nothing but the base garment, and that is not handed over.
    EXPECT_EQ(ArenaState().Arsenal, Before) << "a bare hireling hands over nothing";
    EXPECT_TRUE(B.expired());
}

// -- Saves ----------------------------------------------------------------------------------------

// A career with a roster, a merchant with stock and a pool, stored, written as the save writes the
// player entry, read back and loaded.
class ArenaRosterSave : public ArenaRoster {
protected:
    // NewArena has to run first, since it empties the roster, the arsenal and the merchant's stock
    // and draws the pool of eight. The fields set after it differ from one hireling to the next
    // where possible, so that swapped or shifted values show after a load.
    void SetUp() override {
        ArenaRoster::SetUp();
        UseClock(17);
        TPlayerState Player;
        Player.Character = *NewRecord("Player");
        NewArena(Player);
        TArenaState& S = ArenaState();
        // The base garment is put in on purpose: the loaded arsenal is expected to come back
        // without it.
        S.Arsenal = {Weapon1, BaseGarmentUID, Garment2};
        S.PlayerStash.AddItem(Trinket, 5);
        S.ArenaShopStock = {11, 12};
        for (int I = 0; I < 3; ++I) {
            THireling H;
            H.Flags = I == 1 ? HirelingMerchant : HirelingCombatant;
            // The recruit stays in the pool as well, so roster and pool share the record in
            // memory. The save writes it in both places and a load gives two separate records.
            H.CData = S.RecruitPool[size_t(I)];
            H.Stash.AddItem(Garment0 + uint32_t(I), uint32_t(I));
            H.Berth = 1 + uint32_t(I), H.reserve0 = 9, H.MatchesTot = 5, H.MatchesWon = uint32_t(I);
            S.Hirelings.push_back(H);
        }
        S.MerchantStock = {0x1000, 3, {Garment0, Weapon5}};
    }
    // Stored, through the player entry's bytes, and loaded into a fresh arena state.
    bool SaveAndLoad(TPlayerState& Loaded) {
        TPlayerState Player;
        Player.Character = *NewRecord("Player");
        StoreArenaState(Player);
        Written = WritePlayerEntry(Player, true);
        std::string Problem;
        EXPECT_TRUE(ReadPlayerEntry(Written, true, PlayerMaskAll, Loaded, Problem)) << Problem;
        // The stored state is moved aside for comparison and the live one reset before loading, so
        // whatever is found afterwards came from the save's bytes and not from leftovers.
        Saved = std::move(ArenaState());
        ArenaState() = {};
        return LoadArenaState(Loaded, "Arena001.lsv");
    }
    std::vector<uint8_t> Written;
    TArenaState Saved;
};

// Compares the records behind the pointers, because a loaded roster has new objects at other
// addresses. The size checks come first and leave the helper on a mismatch, so the indexing stays
// within both lists.
void ExpectSameRoster(const TArenaState& A, const TArenaState& B) {
    ASSERT_EQ(A.Hirelings.size(), B.Hirelings.size());
    for (size_t I = 0; I < A.Hirelings.size(); ++I) {
        const THireling &X = A.Hirelings[I], &Y = B.Hirelings[I];
        EXPECT_EQ(X.Flags, Y.Flags);
        EXPECT_EQ(*X.CData, *Y.CData) << "hireling " << I;
        EXPECT_EQ(X.Stash, Y.Stash);
        EXPECT_EQ(std::tie(X.Berth, X.reserve0, X.MatchesTot, X.MatchesWon), std::tie(Y.Berth, Y.reserve0, Y.MatchesTot, Y.MatchesWon));
    }
    ASSERT_EQ(A.RecruitPool.size(), B.RecruitPool.size());
    for (size_t I = 0; I < A.RecruitPool.size(); ++I) EXPECT_EQ(*A.RecruitPool[I], *B.RecruitPool[I]) << "recruit " << I;
}

TEST_F(ArenaRosterSave, TheRosterComesBackFromTheSave) {
    TPlayerState Loaded;
    ASSERT_TRUE(SaveAndLoad(Loaded));
    EXPECT_TRUE(Caught.empty());
    const TArenaState& S = ArenaState();
    ExpectSameRoster(S, Saved);
    EXPECT_EQ(S.MerchantStock, Saved.MerchantStock);
    EXPECT_EQ(S.Arsenal, (std::vector<uint32_t>{Weapon1, Garment2})) << "the base garment never stays in the arsenal";
    EXPECT_EQ(S.PlayerStash, Saved.PlayerStash);
    EXPECT_EQ(S.ArenaShopStock, Saved.ArenaShopStock);
    // The character holds a pointer to its stash, which cannot be saved as such. Loading has to
    // point it at the stash in the live arena state.
    EXPECT_EQ(Loaded.Character.ExtItems, &S.PlayerStash);
    for (const THireling& H : S.Hirelings) EXPECT_EQ(H.CData.use_count(), 1) << "each record is the roster's own";
    EXPECT_EQ(TQVMoney::FromL(Loaded.Money).Diads(), 0) << "the purse is the player state's, not the roster's";
}

TEST_F(ArenaRosterSave, ChunksWrittenOnlyWithContent) {
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        bool Hirelings, Merchant;
    };
    const TCase Cases[] = {
        {"roster with a merchant", [] {}, true, true},
        {"roster without a merchant", [] { RemoveHireling(1); }, true, false},
        {"no roster", [] { ArenaState().Hirelings.clear(); }, false, false},
        {"no roster, no pool",
         [] {
             ArenaState().Hirelings.clear();
             ClearRecruitPool();
         },
         false, false},
    };
    // Copying the state copies the pointers, not the characters behind them. That is enough here:
    // the changes only drop references, and Start keeps the records alive for the next case.
    const TArenaState Start = ArenaState();
    for (const TCase& C : Cases) {
        ArenaState() = Start;
        C.Change();
        TPlayerState P;
        StoreArenaState(P);
        EXPECT_EQ(!P.Roster.Hirelings.empty(), C.Hirelings) << C.Name;
        // The cases without a roster leave the merchant's stock filled and still expect no chunk,
        // so what counts is a merchant in the roster and not whether there is stock.
        EXPECT_EQ(!P.Roster.Merchant.empty(), C.Merchant) << C.Name;
        ASSERT_GE(P.Roster.Recruits.size(), 4u) << C.Name << ": the pool is always written";
        // The chunk begins with the number of recruits, and an empty pool still writes those four
        // bytes with a count of 0.
        EXPECT_EQ(GetLE32(P.Roster.Recruits.data()), uint32_t(ArenaState().RecruitPool.size())) << C.Name;
    }
}

TEST_F(ArenaRosterSave, ALoadFreesThePreviousRoster) {
    TPlayerState Loaded;
    ASSERT_TRUE(SaveAndLoad(Loaded));
    std::vector<std::weak_ptr<TQVCharacter>> Before;
    for (const THireling& H : ArenaState().Hirelings) Before.push_back(H.CData);
    for (const SharedCharacter& R : ArenaState().RecruitPool) Before.push_back(R);
    // Three hirelings and eight recruits. After a load they share no record, so there are eleven
    // objects to watch.
    ASSERT_EQ(Before.size(), 11u);
    ASSERT_TRUE(LoadArenaState(Loaded, "Arena001.lsv"));   // loaded again over the loaded roster
    for (const auto& W : Before) EXPECT_TRUE(W.expired());
    ExpectSameRoster(ArenaState(), Saved);
}

TEST_F(ArenaRosterSave, AHirelingSavedWithoutItsRecordGetsOne) {
    // A record flag with bit 0 set says no record follows.
    std::vector<uint8_t> P;
    // The words in order: one hireling; a head of four words, with the flags third and the record
    // flag fourth; a stash of no items; then Berth, reserve0, MatchesTot and MatchesWon as 4 to 7.
    // The stash count follows the head directly because the record is left out.
    for (uint32_t V : {1u, 0u, 0u, HirelingCombatant, 1u, 0u, 4u, 5u, 6u, 7u}) AppendLE32(P, V);
    std::vector<THireling> Out;
    std::string Problem;
    ASSERT_TRUE(ReadHirelingsChunk(P, "Arena001.lsv", Out, Problem)) << Problem;
    ASSERT_EQ(Out.size(), 1u);
    ASSERT_TRUE(Out[0].CData);
    EXPECT_EQ(Out[0].CData->Equip.size(), 1u) << "the default character, dressed in the base garment";
    EXPECT_EQ(Out[0].Berth, 4u);
    EXPECT_EQ(Out[0].MatchesWon, 7u);
}

TEST_F(ArenaRosterSave, DamagedChunksAreRefusedNamingTheSave) {
    TPlayerState Good;
    StoreArenaState(Good);
    const TArenaRosterChunks Intact = Good.Roster;
    // Takes the chunk by value and returns the changed copy, so a case damages its own player
    // state and leaves Good usable for the next. Cut works the same way.
    auto Patch = [](std::vector<uint8_t> B, size_t At, uint32_t V) {
        PutLE32(B.data() + At, V);
        return B;
    };
    auto Cut = [](std::vector<uint8_t> B, size_t N) {
        B.resize(N);
        return B;
    };
    // The first record starts after the four bytes of the count and a head of four words: 4 + 16 =
    // 20.
    const size_t FirstRecord = 20, Huge = 0xFFFFFFFF;   // past the count and the first head
    // The length of the first record is measured by writing it, so the offset of the stash behind
    // it follows the record's layout and need not be changed by hand.
    const size_t StashOfFirst = FirstRecord + [&] {
        std::vector<uint8_t> R;
        ArenaState().Hirelings[0].CData->WriteData(R);
        return R.size();
    }();
    struct TCase {
        const char* Name;
        std::function<void(TArenaRosterChunks&)> Damage;
        const char* Part;      // the part the message names
        const char* Problem;   // and what it says was wrong
    };
    const TCase Cases[] = {
        {"hireling count past the chunk", [&](auto& R) { R.Hirelings = Patch(R.Hirelings, 0, uint32_t(Huge)); }, "hirelings", "claims 4294967295 hirelings"},
        {"hireling count one too many", [&](auto& R) { R.Hirelings = Patch(R.Hirelings, 0, 4); }, "hirelings", "hireling 4 of 4"},
        {"hirelings cut in a record", [&](auto& R) { R.Hirelings = Cut(R.Hirelings, FirstRecord + 40); }, "hirelings", "record"},
        {"hirelings cut in the kept words", [&](auto& R) { R.Hirelings = Cut(R.Hirelings, StashOfFirst + 16 + 8); }, "hirelings", "cut short"},
        {"stash count past the chunk", [&](auto& R) { R.Hirelings = Patch(R.Hirelings, StashOfFirst, 0x20000000); }, "hirelings", "stash"},
        {"record of a bad layout", [&](auto& R) { R.Hirelings = Patch(R.Hirelings, FirstRecord + 4, 0xFFFFFFF0); }, "hirelings", "record"},
        {"merchant head cut", [&](auto& R) { R.Merchant = Cut(R.Merchant, 19); }, "merchant", "head needs 20 bytes"},
        {"merchant count past the chunk", [&](auto& R) { R.Merchant = Patch(R.Merchant, 16, 3); }, "merchant", "claims 3 stock entries"},
        {"merchant count huge", [&](auto& R) { R.Merchant = Patch(R.Merchant, 16, 0x7FFFFFFF); }, "merchant", "stock entries"},
        {"recruit count past the chunk", [&](auto& R) { R.Recruits = Patch(R.Recruits, 0, 0x10000000); }, "recruits", "claims 268435456 recruits"},
        {"recruits cut in a record", [&](auto& R) { R.Recruits = Cut(R.Recruits, R.Recruits.size() - 3); }, "recruits", "record"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPlayerState P = Good;
        C.Damage(P.Roster);
        ClearCaught();
        // Needed twice: as the measure for the parts that should load unharmed, and to put the
        // state back before the next case.
        const TArenaState Before = ArenaState();
        // One refused chunk is enough for a false result, even though the others are still loaded,
        // as the checks below show. A caller can't take false to mean that nothing changed.
        EXPECT_FALSE(LoadArenaState(P, "Arena001.lsv"));
        const std::string Part = C.Part;
        bool Named = false;
        for (const TCaught& M : CaughtSoFar())
            if (M.Caption == "Arena save") {
                // Finding the text at position 0 means that the message starts with the save's
                // name.
                EXPECT_EQ(M.Text.rfind("Arena001.lsv: ", 0), 0u) << M.Text;
                EXPECT_NE(M.Text.find(C.Problem), std::string::npos) << M.Text;
                Named = true;
            }
        EXPECT_TRUE(Named) << "no message named the save";
        const TArenaState& S = ArenaState();
        // A refused chunk leaves its part empty instead of keeping the hirelings read before the
        // damage.
        if (Part == "hirelings") EXPECT_TRUE(S.Hirelings.empty());
        else EXPECT_EQ(S.Hirelings.size(), Before.Hirelings.size()) << "the other chunks are read";
        if (Part == "merchant") EXPECT_EQ(S.MerchantStock, TMerchantStock{});
        else EXPECT_EQ(S.MerchantStock, Before.MerchantStock);
        if (Part == "recruits") EXPECT_EQ(S.RecruitPool.size(), 8u) << "a refused pool is drawn anew";
        ArenaState() = Before;
    }
    // Every cut of every chunk is read or refused, never read past.
    for (std::vector<uint8_t> TArenaRosterChunks::*Chunk : {&TArenaRosterChunks::Hirelings, &TArenaRosterChunks::Merchant,
                                                            &TArenaRosterChunks::Recruits}) {
        const std::vector<uint8_t>& Whole = Intact.*Chunk;
        // Each length is tried up to 64 bytes, where the counts and heads lie, and then every
        // seventh to keep the number of loads down. It starts at 1, since an empty chunk counts as
        // absent and not as damaged.
        for (size_t N = 1; N < Whole.size(); N += (N < 64 ? 1 : 7)) {
            TPlayerState P = Good;
            P.Roster.*Chunk = Cut(Whole, N);
            const TArenaState Before = ArenaState();
            // The result is ignored on purpose, because a cut may happen to leave something
            // readable. What counts is that the load returns.
            LoadArenaState(P, "Arena001.lsv");
            ArenaState() = Before;
        }
    }
}

TEST_F(ArenaRosterSave, AnOutdatedCareerGetsNewRecruits) {
    TPlayerState Player;
    Player.Character = *NewRecord("Player");
    StoreArenaState(Player);
    // With this version the entry read back has no recruits chunk, although StoreArenaState filled
    // one. The load then draws eight new recruits and still returns true, as an absent chunk is no
    // damage; the hirelings are kept.
    Player.ArenaVersion = 6;
    const std::vector<uint8_t> Bytes = WritePlayerEntry(Player, true);
    TPlayerState Loaded;
    std::string Problem;
    ASSERT_TRUE(ReadPlayerEntry(Bytes, true, PlayerMaskAll, Loaded, Problem)) << Problem;
    ASSERT_TRUE(Loaded.Roster.Recruits.empty());
    const TArenaState Before = ArenaState();
    // Emptied so that the pool and the hirelings counted below can only come from the load.
    ArenaState() = {};
    EXPECT_TRUE(LoadArenaState(Loaded, "Arena001.lsv"));
    EXPECT_EQ(ArenaState().RecruitPool.size(), 8u);
    EXPECT_EQ(ArenaState().Hirelings.size(), Before.Hirelings.size());
}

TEST_F(ArenaRoster, ANewCareer) {
    TPlayerState Player;
    Player.Character = *NewRecord("Player");
    Player.Character.HandEq[0] = {Weapon1, StateActiveHand};
    SyncHandItems(Player.Character);
    Player.Journal.resize(3);
    Player.Money = MoneyFromValue(500);
    // The state is filled with leftovers of an earlier career, and the purse and journal too, so
    // that the checks show them being replaced and not merely empty from the start.
    ArenaState().Hirelings.push_back(Hireling(HirelingCombatant, NewRecord("X")));
    ArenaState().Arsenal = {1, 2};
    ArenaState().MerchantStock = {1, 1, {5}};
    UseClock(3);
    NewArena(Player);
    const TArenaState& S = ArenaState();
    // The purse is set to 19 whatever it held before; the 500 are neither kept nor added to.
    EXPECT_EQ(TQVMoney::FromL(Player.Money).Diads(), 19);
    EXPECT_EQ(Player.Money, 0x0107u) << "1 T 7 D";
    EXPECT_TRUE(Player.Journal.empty());
    EXPECT_EQ(Player.Character.Loadout.size(), 6u);
    EXPECT_EQ(Player.Character.Loadout[3].HandEq[0].iUID, Weapon1);
    EXPECT_EQ(Player.Character.ExtItems, &S.PlayerStash);
    EXPECT_TRUE(S.Hirelings.empty());
    EXPECT_TRUE(S.Arsenal.empty());
    EXPECT_EQ(S.MerchantStock, TMerchantStock{});
    EXPECT_EQ(S.RecruitPool.size(), 8u);
    EXPECT_EQ(S.CurrentMatch, S.ArenaMatches[0]);
    // Place 11 is the last of the board, which is sorted by tier, so a complete board ends with
    // tier 5.
    EXPECT_EQ(S.ArenaMatches[11].Tier, 5);
}

// The player and each hireling get a transfer of their own, from start to stop, with the character
// moved first and its stash second. The number in a stash entry is its item count, so the 0 for A
// shows that an empty stash is passed on as well.
TEST_F(ArenaRoster, CommittingMovesEveryItemIntoTheWorld) {
    std::vector<std::string> Calls;
    TArenaHooks& H = ArenaHooks();
    H.StartTransferMap = [&] { Calls.push_back("start"); };
    H.StopTransferMap = [&] { Calls.push_back("stop"); };
    H.MoveCharItemsToWorldDB = [&](TQVCharacter& C) { Calls.push_back(std::string("char ") + C.Name.data()); };
    H.MoveContainerToWorldDB = [&](TQVItemContainer& C) { Calls.push_back("stash " + std::to_string(C.CItem.size())); };
    // Marks a moved item by setting the world scope in its UID. The arsenal is a plain list of
    // UIDs, so each entry has to be replaced by the one returned here, or it would go on naming
    // the object in its old place.
    H.MoveObjToWorldDB = [](uint32_t UID) { return UID | ScopeWorld; };
    TPlayerState Player;
    Player.Character = *NewRecord("P");
    ArenaState().PlayerStash.AddItem(1, 0);
    ArenaState().Arsenal = {Weapon1, Garment0};
    for (const char* N : {"A", "B"}) ArenaState().Hirelings.push_back(Hireling(HirelingCombatant, NewRecord(N)));
    ArenaState().Hirelings[1].Stash.AddItem(2, 0);
    ArenaState().Hirelings[1].Stash.AddItem(3, 0);
    CommitArenaItems(Player);
    EXPECT_EQ(Calls, (std::vector<std::string>{"start", "char P", "stash 1", "stop", "start", "char A", "stash 0", "stop", "start",
                                               "char B", "stash 2", "stop"}));
    EXPECT_EQ(ArenaState().Arsenal, (std::vector<uint32_t>{Weapon1 | ScopeWorld, Garment0 | ScopeWorld}));
}

}  // namespace
