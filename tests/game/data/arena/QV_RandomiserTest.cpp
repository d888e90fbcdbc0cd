// The character randomiser: the centred random values' shape over a table of seeds, skills spread
// over techniques (bands, the 50000 cap, five techniques a skill at most so the stored record
// keeps them all, prerequisites first), and outfits drawn from the object database mkdata writes:
// no two worn garments clash, ranks hold for garments and weapons, a rank-0 fighter never takes
// the shield, the garments are coloured instances of their own that the next outfit deletes, and
// the same seed dresses the same character again.
#include "game/data/arena/QV_Randomiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "core/maths/LM_Random.h"
#include "game/data/arena/QV_RandomiserTables.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/story/QV_Skills.h"
#include "game/data/world/QV_Instances.h"
#include "game/data/world/QV_SceneDatabase.h"
#include "support/LM_CatchSink.h"
#include "support/LM_ScopedOverride.h"
#include "tools/LMT_SaveTools.h"

namespace {

constexpr uint32_t Seeds[] = {1, 7, 1234, 99991, 0x5EED5EED, 0xDEADBEEF};

// -- Random values --------------------------------------------------------------------------------

TEST(RandomCentred, BunchesTowardTheMiddleByItsFormula) {
    const struct {
        float R, Want;
    } Cases[] = {{0.75f, 0.625f}, {0.25f, 0.375f}, {0.5f, 0.5f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.9f, 0.82f}};
    for (const auto& C : Cases) EXPECT_NEAR(CentredOf(C.R), C.Want, 1e-6f) << C.R;
}

// Over each seed, the values fall into the quarters of 0..1 as the formula says: a value below
// 0.25 needs a uniform draw below 1/2 - sqrt(1/8) (0.146), so the outer quarters hold 14.6 % each
// and the inner ones 35.4 %. Wear stays within a quarter of its base and within 0..1.
TEST(RandomCentred, DistributionOverSeeds) {
    constexpr int Draws = 4000;
    const double Want[4] = {0.1464, 0.3536, 0.3536, 0.1464};
    for (uint32_t Seed : Seeds) {
        SetRandomSeed(Seed);
        int Bin[4] = {};
        double Sum = 0;
        for (int I = 0; I < Draws; ++I) {
            const float V = RandomCentred();
            ASSERT_TRUE(V >= 0 && V <= 1) << V;
            ++Bin[std::min(3, int(V * 4))];
            Sum += V;
        }
        for (int B = 0; B < 4; ++B) EXPECT_NEAR(double(Bin[B]) / Draws, Want[B], 0.03) << "seed " << Seed << " quarter " << B;
        EXPECT_NEAR(Sum / Draws, 0.5, 0.02) << "seed " << Seed;
        for (float W : {0.0f, 0.3f, 0.9f, 1.0f}) {
            const float V = RandomWear(W);
            EXPECT_TRUE(V >= 0 && V <= 1 && std::fabs(V - W) <= W / 4 + 1e-6f) << W << " -> " << V;
        }
    }
}

// -- Skills ---------------------------------------------------------------------------------------

struct TSkillSummary {
    int Techniques = 0;
    int Total = 0;
    std::vector<int> BandPoints;   // per technique: the points of its band
};
TSkillSummary Summarise(const TQVCharacter& C) {
    TSkillSummary S;
    for (const TSkillDat& K : C.Skill) {
        S.Total += K.SklLvl;
        int Left = K.SklLvl;
        for (uint8_t T : K.TecDat) {
            if (T == 0) break;
            ++S.Techniques;
            S.BandPoints.push_back(std::min(Left, CharSkillBand));
            Left -= CharSkillBand;
        }
        EXPECT_LE(Left, 0) << "no points beyond the last technique's band";
    }
    std::sort(S.BandPoints.begin(), S.BandPoints.end());
    return S;
}

TEST(RandomiseSkills, PointsGoInBandsOfFiveThousandUpToFiftyThousand) {
    const struct {
        int32_t Points;
        int Techniques, Total;
        std::vector<int> Bands;
    } Cases[] = {
        {12000, 3, 12000, {2000, 5000, 5000}},
        {80000, 10, 50000, std::vector<int>(10, 5000)},
        {5000, 1, 5000, {5000}},
        {0, 0, 0, {}},
    };
    for (uint32_t Seed : Seeds)
        for (const auto& K : Cases) {
            SetRandomSeed(Seed);
            TQVCharacter C;
            C.Skill[5].SklLvl = 7000;   // zeroed first: only the randomiser's four skills take points
            RandomiseSkills(C, K.Points);
            const TSkillSummary S = Summarise(C);
            EXPECT_EQ(S.Techniques, K.Techniques) << "seed " << Seed << ", " << K.Points;
            EXPECT_EQ(S.Total, K.Total) << "seed " << Seed << ", " << K.Points;
            EXPECT_EQ(S.BandPoints, K.Bands) << "seed " << Seed << ", " << K.Points;
            EXPECT_EQ(C.Skill[1].SklLvl + C.Skill[4].SklLvl + C.Skill[5].SklLvl + C.Skill[6].SklLvl, 0) << "no weights there";
        }
}

// Skill 3 has six techniques of weight above 0: ten bands could give it six, and a stored record
// keeps five techniques a skill, so a sixth band's technique was lost on saving and its 5000
// points were left without one. A skill takes five at most, and every record survives the writer.
TEST(RandomiseSkills, ASkillTakesFiveTechniquesAtMostAndTheRecordKeepsThemAll) {
    int Full = 0;
    for (uint32_t Seed = 1; Seed <= 300; ++Seed) {
        SetRandomSeed(Seed * 2654435761u);
        TQVCharacter C;
        RandomiseSkills(C, 50000);
        for (const TSkillDat& K : C.Skill) {
            EXPECT_LE(K.SklLvl, SkillBands * CharSkillBand) << "seed " << Seed;
            EXPECT_EQ(K.TecDat[SkillBands], 0) << "seed " << Seed;
            Full += K.SklLvl == SkillBands * CharSkillBand;
            std::set<uint8_t> Distinct(K.TecDat.begin(), K.TecDat.begin() + K.SklLvl / CharSkillBand);
            EXPECT_EQ(Distinct.size(), size_t(K.SklLvl / CharSkillBand)) << "a technique once per skill, seed " << Seed;
        }
        std::vector<uint8_t> Bytes;
        C.WriteData(Bytes);
        TQVCharacter Back;
        size_t Pos = 0;
        ASSERT_TRUE(Back.ReadData(Bytes, Pos, "randomised"));
        EXPECT_EQ(Back.Skill, C.Skill) << "seed " << Seed;
    }
    EXPECT_GT(Full, 0) << "some skill reached five techniques: the limit was tried";
}

// With the technique table's prerequisites, a technique comes after the ones it needs; one whose
// prerequisite carries no weight is never taken.
TEST(RandomiseSkills, PrerequisitesAreChosenFirst) {
    TScopedOverride Table(TechniqueTable(), [](int Skill, int Tech) -> TTechniquePrereqs {
        if (Skill == 0 && Tech == 3) return {2, 0};
        if (Skill == 0 && Tech == 2) return {1, 0};
        if (Skill == 3 && Tech == 2) return {1, 3};
        if (Skill == 2 && Tech == 1) return {7, 0};   // technique 7 of skill 2 weighs 0
        return {};
    });
    for (uint32_t Seed : Seeds) {
        SetRandomSeed(Seed);
        TQVCharacter C;
        RandomiseSkills(C, 50000);
        const auto Before = [&](int Skill, uint8_t First, uint8_t Then) {
            const auto& T = C.Skill[size_t(Skill)].TecDat;
            const auto Then_ = std::find(T.begin(), T.end(), Then);
            if (Then_ == T.end()) return true;
            return std::find(T.begin(), Then_, First) != Then_;
        };
        EXPECT_TRUE(Before(0, 2, 3) && Before(0, 1, 2)) << "seed " << Seed;
        EXPECT_TRUE(Before(3, 1, 2) && Before(3, 3, 2)) << "seed " << Seed;
        const auto& S2 = C.Skill[2].TecDat;
        EXPECT_EQ(std::find(S2.begin(), S2.end(), 1), S2.end()) << "seed " << Seed;
    }
}

// -- Characters and outfits on the sample database ------------------------------------------------

class RandomiserOutfits : public TCatchSinkTest {
protected:
    static void SetUpTestSuite() { Sample = new TSampleObjectDB(SampleObjectDatabase()); }
    static void TearDownTestSuite() {
        delete Sample;
        Sample = nullptr;
    }
    void SetUp() override {
        TCatchSinkTest::SetUp();
        Clear();
        ASSERT_TRUE(BaseObjectDB().LoadMem(Sample->Image, "the sample object database"));
        ResetRandomiserTables();
        RandomiserHooks().Clone = CloneObject;
        RandomiserHooks().Delete = DeleteScopedObject;
    }
    void TearDown() override {
        RandomiserHooks() = {};
        Clear();
        ResetRandomiserTables();
        TCatchSinkTest::TearDown();
    }
    static void Clear() {
        BaseObjectDB().Clear();
        SceneObjectDB().Clear();
        SceneDBStrings().Clear();
    }
    // The base object a worn or held UID stands for.
    static uint32_t TemplateOf(uint32_t UID) {
        if ((UID & UIDScopeBits) == 0) return UID;
        TCLink L{};
        EXPECT_TRUE(GetObjRecord(UID, PB_Link, L)) << std::hex << UID;
        return L.TemplateUID;
    }
    static int RankOf(uint32_t UID) {
        TCApparel A{};
        TCWeapon W{};
        TCShield S{};
        if (GetObjRecord(UID, PB_ApparelRec, A)) return ItemRank(A.BattleRnk);
        if (GetObjRecord(UID, PB_WeaponRec, W)) return ItemRank(W.BattleRnk);
        if (GetObjRecord(UID, PB_ShieldRec, S)) return ItemRank(S.BattleRnk);
        ADD_FAILURE() << "no rank byte on " << UID;
        return -1;
    }
    static bool InTable(TWeaponTableId Id, uint32_t UID) {
        const auto T = WeaponTable(Id);
        return std::any_of(T.begin(), T.end(), [&](const TWeaponRowDef& R) { return R.UID == UID; });
    }
    // A fighter of Rank rolled from Seed as the arena rolls one (the voices of earlier fighters
    // forgotten, so the seed alone decides).
    static TQVCharacter Fighter(uint32_t Seed, int32_t Rank, uint32_t Options = 0) {
        ForgetRandomiserVoices();
        SetRandomSeed(Seed);
        TQVCharacter C;
        InitDefaultCharacter(C);
        RandomiseCharacter(C, Rank);
        RandomiseEquipment(C, Rank, Options, 0.0f);
        return C;
    }
    static TSampleObjectDB* Sample;
};
TSampleObjectDB* RandomiserOutfits::Sample = nullptr;

// The property the tables and the clash check hold together: over seeds and ranks, no two worn
// garments share a layer in any body slot; every garment is an instance of a table item of the
// fighter's rank or below; the base layer is covered; women's garments go to women only.
TEST_F(RandomiserOutfits, NoWornGarmentsClashOverManySeeds) {
    std::set<uint32_t> Worn;
    int Garments = 0;
    for (uint32_t Seed = 1; Seed <= 40; ++Seed)
        for (int32_t Rank = 0; Rank < RandomiserRanks; ++Rank) {
            const TQVCharacter C = Fighter(Seed * 7919u, Rank);
            std::vector<TCApparel> On;
            int64_t Base = 0;
            for (const TGameItemRef& W : C.Equip) {
                TCApparel A{};
                ASSERT_TRUE(GetObjRecord(W.iUID, PB_ApparelRec, A)) << "seed " << Seed << " rank " << Rank;
                for (const TCApparel& B : On)
                    EXPECT_FALSE(GarmentsClash(A, B)) << "seed " << Seed << " rank " << Rank << ": " << TemplateOf(W.iUID) << " clashes";
                On.push_back(A);
                Base |= A.SlotUse[0];
                const uint32_t T = TemplateOf(W.iUID);
                Worn.insert(T);
                EXPECT_LE(RankOf(T), Rank) << "garment " << T << " seed " << Seed;
                if (T == 40 || T == 20) EXPECT_TRUE(C.Profession & 1) << "a woman's garment on a man, seed " << Seed;
                if (T != BaseGarmentUID) {
                    EXPECT_EQ(W.iUID & UIDScopeBits, ScopeScene) << "its own instance";
                    ++Garments;
                }
            }
            EXPECT_NE(Base & 2, 0) << "the base layer is covered, seed " << Seed << " rank " << Rank;
        }
    EXPECT_GT(Garments, 40 * 6 * 3) << "fighters are dressed, not left in their base garment";
    EXPECT_GT(Worn.size(), 60u) << "the tables' variety shows";
    EXPECT_TRUE(CaughtEntries().empty()) << ::testing::PrintToString(CaughtEntries());
}

// Weapons by rank: the rank or one below (a master's from the master table), shields down to two
// below; a rank-0 fighter never takes a shield however much shield skill it has, a higher one with
// that skill takes one in some seeds.
TEST_F(RandomiserOutfits, WeaponsKeepToTheRankAndRankZeroTakesNoShield) {
    std::map<int32_t, int> Shields;
    for (uint32_t Seed : Seeds)
        for (int32_t Rank = 0; Rank < RandomiserRanks; ++Rank)
            for (int Try = 0; Try < 8; ++Try) {
                SetRandomSeed(Seed + uint32_t(Try) * 1000003u);
                TQVCharacter C;
                InitDefaultCharacter(C);
                RandomiseCharacter(C, Rank);
                C.Skill[3].SklLvl = 25000;   // all the shield skill there is
                RandomiseEquipment(C, Rank, 0, 0.0f);
                for (int H = 0; H < 2; ++H) {
                    const uint32_t U = C.HandEq[size_t(H)].iUID;
                    if (U == 0) continue;
                    EXPECT_EQ(CountInvItem(C, U), U == C.HandEq[size_t(1 - H)].iUID ? 2 : 1) << "held and carried";
                    if (InTable(WT_Shields, U)) {
                        ++Shields[Rank];
                        EXPECT_EQ(H, 1) << "a shield goes to the off hand";
                        const auto T = WeaponTable(WT_Shields);
                        const auto Row = std::find_if(T.begin(), T.end(), [&](const TWeaponRowDef& R) { return R.UID == U; });
                        EXPECT_TRUE(Row->Rank <= Rank && Row->Rank >= Rank - 2) << "shield " << U << " at rank " << Rank;
                    } else if (Rank == 5 && InTable(WT_Master, U)) {
                        // the master table: rank 5 by the table
                    } else {
                        const int R = RankOf(U);
                        EXPECT_TRUE(R == Rank || R == Rank - 1) << "weapon " << U << " of rank " << R << " at rank " << Rank;
                    }
                }
            }
    EXPECT_EQ(Shields[0], 0) << "rank 0 never takes the shield branch";
    EXPECT_GT(Shields[3], 0) << "rank 3 with the shield skill does";
}

// The garments are scene instances of their own, coloured and worn per fighter: a second outfit
// for the same character deletes the first one's instances, option 128 leaves each grade to be
// drawn, and the same seed gives the same fighter and outfit again.
TEST_F(RandomiserOutfits, GarmentsAreOwnInstancesThatTheNextOutfitDeletesAndTheSeedRepeats) {
    TQVCharacter C = Fighter(4242, 2, OutfitRandomQuality);
    const int32_t After1 = SceneObjectDB().Entriesn();
    ASSERT_GT(After1, 1);
    for (const TGameItemRef& W : C.Equip) {
        if ((W.iUID & UIDScopeBits) == 0) continue;
        TCApparel A{};
        ASSERT_TRUE(GetObjRecord(W.iUID, PB_ApparelRec, A));
        EXPECT_EQ(A.Quality, QualityRandomBit);
        TCApparel T{};
        ASSERT_TRUE(GetObjRecord(TemplateOf(W.iUID), PB_ApparelRec, T));
        EXPECT_EQ(T.Quality, 0) << "the template is left as it was";
    }
    const std::vector<TGameItemRef> First = C.Equip;
    RandomiseEquipment(C, 2, 0, 0.5f);
    for (const TGameItemRef& W : First)
        if ((W.iUID & UIDScopeBits) != 0 && std::find(C.Equip.begin(), C.Equip.end(), W) == C.Equip.end()) {
            uint32_t E = 0;
            EXPECT_LT(ObjectDBOf(W.iUID, E).GetEntryUID(E), 0) << "the first outfit's " << std::hex << W.iUID << " is deleted";
        }
    int32_t Instances = 0;
    for (const TGameItemRef& W : C.Equip) Instances += (W.iUID & UIDScopeBits) != 0;
    EXPECT_EQ(SceneObjectDB().Entriesn(), Instances) << "only the outfit worn now has instances";

    // The same seed: the same name, looks, skills, weapons and garments (by their templates).
    for (uint32_t Seed : Seeds) {
        const TQVCharacter A = Fighter(Seed, 3), B = Fighter(Seed, 3);
        EXPECT_EQ(A.Name, B.Name);
        EXPECT_EQ(A.Skill, B.Skill);
        EXPECT_EQ(A.HandEq, B.HandEq);
        EXPECT_FLOAT_EQ(A.VoicePitch, B.VoicePitch);
        ASSERT_EQ(A.Equip.size(), B.Equip.size()) << "seed " << Seed;
        for (size_t I = 0; I < A.Equip.size(); ++I) {
            EXPECT_EQ(TemplateOf(A.Equip[I].iUID), TemplateOf(B.Equip[I].iUID)) << "seed " << Seed;
            TCApparel X{}, Y{};
            ASSERT_TRUE(GetObjRecord(A.Equip[I].iUID, PB_ApparelRec, X) && GetObjRecord(B.Equip[I].iUID, PB_ApparelRec, Y));
            EXPECT_EQ(X.ProcMats.Wear, Y.ProcMats.Wear);
            EXPECT_EQ(std::memcmp(X.ProcMats.Mats, Y.ProcMats.Mats, sizeof X.ProcMats.Mats), 0) << "the same colours";
        }
    }
}

// Looks and name: a name from the list of the fighter's sex, its voice set of that sex, values in
// their ranges, and the combat value by rank.
TEST_F(RandomiserOutfits, LooksNamesAndVoicesFollowTheSex) {
    std::set<std::string> Female(FemaleFirstNames().begin(), FemaleFirstNames().end());
    std::set<std::string> Male(MaleFirstNames().begin(), MaleFirstNames().end());
    int Women = 0, Total = 0;
    for (uint32_t Seed = 1; Seed <= 200; ++Seed) {
        SetRandomSeed(Seed * 48271u);
        TQVCharacter C;
        InitDefaultCharacter(C);
        const int32_t Rank = int32_t(Seed % 6);
        RandomiseCharacter(C, Rank);
        const bool Woman = C.Profession & 1;
        Women += Woman;
        ++Total;
        const std::string Name = CStrToPChar(C.Name);
        EXPECT_TRUE(Woman ? Female.count(Name) : Male.count(Name)) << Name;
        const std::string Voice = CStrToPChar(C.Voice);
        EXPECT_EQ(Voice.substr(0, 2), Woman ? "HF" : "HM") << Voice;
        const int V = std::stoi(Voice.substr(2));
        EXPECT_TRUE(V >= 1 && V <= (Woman ? 4 : 9)) << Voice;
        EXPECT_TRUE(C.Physique[0] >= 0 && C.Physique[0] <= 1 && C.Height >= -1 && C.Height <= 1);
        EXPECT_TRUE(C.VoicePitch >= 0.9f && C.VoicePitch <= 0.9f + 0.17f + 1e-5f) << C.VoicePitch;
        EXPECT_LT(C.HairStl, 13u);
        EXPECT_TRUE(C.CmbSkill >= float(Rank * 20) && C.CmbSkill <= float(Rank * 20 + (Rank < 5 ? 20 : 0))) << C.CmbSkill;
        const TSkillSummary S = Summarise(C);
        EXPECT_TRUE(S.Total >= Rank * 10000 && S.Total < Rank * 10000 + 9999) << S.Total;
    }
    EXPECT_NEAR(double(Women) / Total, 0.4, 0.1) << "two in five are women";
}

}  // namespace
