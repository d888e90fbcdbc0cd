// Character creation's rules: the story's skill budget, the experience skill points are worth, the
// continue screen's spending of new global experience, which items a screen offers, where an item
// taken off goes back to, how a start cleans its character, the stored characters of the settings
// file (damaged ones included), the record each start opens with and CREATE leaves, and putting
// the sample's items on and off.
#include "game/ui/story/QV_CreationRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_StoreSettings.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_Instances.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"

namespace {

TSkillDat Skill(uint16_t Points, std::array<uint8_t, 6> Tec) { return {Points, Tec}; }

// -- The story's budget ------------------------------------------------------------------------------

struct TCapCase {
    const char* Name;
    uint32_t Global;
    int32_t Class;
    std::array<TSkillDat, CharSkills> In, Want;
};

TEST(CreationSkillBudget, SkillsShareTheGlobalExperienceInOrder) {
    const std::array<TSkillDat, CharSkills> Fight = {
        Skill(25000, {1, 2, 3, 4, 8, 0}), {}, Skill(25000, {1, 2, 3, 4, 5, 0}), Skill(25000, {1, 2, 3, 4, 6, 0}), {}, {}, {}};
    const TCapCase Cases[] = {
        // 12000: skill 0 is cut in band 2, whose technique (3) is the first cut one set: it stays, so
        // the character trains it; everything after it has nothing left.
        {"Own12000", 12000, 0, Fight,
         {Skill(12000, {1, 2, 3, 0, 0, 0}), {}, Skill(0, {0, 0, 0, 0, 0, 0}), Skill(0, {0, 0, 0, 0, 0, 0}), {}, {}, {}}},
        // The knight's floor: a global of 3000 still gives 10000 points; band 2's technique kept.
        {"KnightFloor", 3000, 1, Fight,
         {Skill(10000, {1, 2, 3, 0, 0, 0}), {}, Skill(0, {}), Skill(0, {}), {}, {}, {}}},
        // The villager has no floor: 3000 cuts into band 0 and keeps its technique.
        {"VillagerNoFloor", 3000, 3, Fight,
         {Skill(3000, {1, 0, 0, 0, 0, 0}), {}, Skill(0, {}), Skill(0, {}), {}, {}, {}}},
        // Skill 0 fits, skill 2 is cut at 7000 (band 1 kept, the first cut), skill 3 is cut at 0 and
        // loses band 0's technique: only the first cut band keeps its technique.
        {"SecondSkillCut", 32000, 0, Fight,
         {Skill(25000, {1, 2, 3, 4, 8, 0}), {}, Skill(7000, {1, 2, 0, 0, 0, 0}), Skill(0, {}), {}, {}, {}}},
        // A cut band without a chosen technique keeps nothing, and does not use up the keeping.
        {"CutBandUnset", 7000, 0,
         {Skill(9000, {1, 0, 0, 0, 0, 0}), Skill(9000, {2, 3, 0, 0, 0, 0}), {}, {}, {}, {}, {}},
         {Skill(7000, {1, 0, 0, 0, 0, 0}), Skill(0, {2, 0, 0, 0, 0, 0}), {}, {}, {}, {}, {}}},
        // Budget left over goes to the skill in training (band 1 of skill 1 chosen), up to its band's end.
        {"LeftoverTrains", 20000, 0,
         {Skill(5000, {1, 0, 0, 0, 0, 0}), Skill(6000, {4, 5, 0, 0, 0, 0}), {}, {}, {}, {}, {}},
         {Skill(5000, {1, 0, 0, 0, 0, 0}), Skill(10000, {4, 5, 0, 0, 0, 0}), {}, {}, {}, {}, {}}},
        // Nothing in training: the leftover is simply not spent.
        {"LeftoverIdle", 20000, 0,
         {Skill(5000, {1, 0, 0, 0, 0, 0}), {}, {}, {}, {}, {}, {}},
         {Skill(5000, {1, 0, 0, 0, 0, 0}), {}, {}, {}, {}, {}, {}}},
    };
    for (const TCapCase& C : Cases) {
        TQVCharacter Ch;
        Ch.Skill = C.In;
        CapStorySkills(Ch, C.Global, C.Class);
        for (int S = 0; S < CharSkills; ++S) {
            EXPECT_EQ(Ch.Skill[size_t(S)].SklLvl, C.Want[size_t(S)].SklLvl) << C.Name << " skill " << S;
            EXPECT_EQ(Ch.Skill[size_t(S)].TecDat, C.Want[size_t(S)].TecDat) << C.Name << " skill " << S;
        }
        uint32_t Total = 0;
        for (const TSkillDat& K : Ch.Skill) Total += K.SklLvl;
        EXPECT_LE(Total, std::max<uint32_t>(C.Global, C.Class == 1 || C.Class == 2 ? CreationBudgetFloor : 0)) << C.Name;
    }
}

TEST(CreationSkillBudget, TheArenaStartsOverFromTheFirstSkillsFirstTechnique) {
    TQVCharacter Ch;
    Ch.Skill = {Skill(0, {}), Skill(12000, {2, 3, 4, 0, 0, 0}), Skill(25000, {1, 2, 3, 4, 5, 0}), {}, {}, {}, Skill(100, {1, 0, 0, 0, 0, 0})};
    ResetArenaSkills(Ch);
    EXPECT_EQ(Ch.Skill[1].SklLvl, 0);
    EXPECT_EQ(Ch.Skill[1].TecDat, (std::array<uint8_t, 6>{2, 0, 0, 0, 0, 0}));
    for (int S : {0, 2, 3, 4, 5, 6}) EXPECT_EQ(Ch.Skill[size_t(S)], TSkillDat{}) << S;
}

// -- Experience --------------------------------------------------------------------------------------

TEST(CreationExperience, WholeBandsCostMoreEachAndOnlyTheFirstPartialBandCounts) {
    const struct {
        const char* Name;
        std::array<uint16_t, CharSkills> Points;
        uint32_t Want;
    } Cases[] = {
        {"Nothing", {0, 0, 0, 0, 0, 0, 0}, 0},
        {"OnePartial", {3000, 0, 0, 0, 0, 0, 0}, 3000},
        {"OneBand", {5000, 0, 0, 0, 0, 0, 0}, 5000},
        {"TwoBandsOneSkill", {10000, 0, 0, 0, 0, 0, 0}, 15000},
        // Bands k = 1, 2 (skill 0) and 3 (skill 2): 30000; skill 0's 2000 partial points at 4 each;
        // skill 2's partial 2000 cost nothing.
        {"FirstPartialOnly", {12000, 0, 7000, 0, 0, 0, 0}, 38000},
        // The partial band of an early skill is priced after every later skill's whole bands.
        {"PartialBeforeBands", {1000, 0, 0, 0, 0, 0, 10000}, 15000 + 3000},
        // The practice fight's skills: 15 bands, 5000 x (1 + ... + 15).
        {"FightSkills", {25000, 0, 25000, 25000, 0, 0, 0}, 600000},
    };
    for (const auto& C : Cases) {
        std::array<TSkillDat, CharSkills> S{};
        for (int I = 0; I < CharSkills; ++I) S[size_t(I)].SklLvl = C.Points[size_t(I)];
        EXPECT_EQ(SkillPointsExperience(S), C.Want) << C.Name;
    }
    // One skill alone is priced as the global progress is.
    for (uint16_t P : {0, 3000, 5000, 12000, 25000}) {
        std::array<TSkillDat, CharSkills> S{};
        S[4].SklLvl = P;
        EXPECT_EQ(SkillPointsExperience(S), SkillPointsToExp(P)) << P;
    }
}

TEST(CreationExperience, ContinuingSpendsTheNewExperienceOnTheSkillInTraining) {
    const struct {
        const char* Name;
        uint16_t Points;        // skill 1, training band 1 (its technique chosen)
        uint32_t Global, Base;  // the global progress and the character's base experience
        uint16_t WantPoints;
        uint32_t WantLeft;
    } Cases[] = {
        // 6000 points: 1 whole band, so 2 experience a point. Global 12000 is worth 21000
        // (5000 + 10000 + 2000 x 3).
        // Earned 21000 - 20000 = 1000: 500 points, nothing left.
        {"PartOfTheBand", 6000, 12000, 20000, 6500, 0},
        // Earned 21000 - 12000 = 9000; the band needs 4000 x 2 = 8000 < 9000: full band, 1000 left.
        {"FullBandAndMore", 6000, 12000, 12000, 10000, 1000},
        // Exactly the band's price is not more than it: all of it goes in as points.
        {"ExactlyTheBand", 6000, 12000, 13000, 10000, 0},
        // Odd experience: 999 buys 499 points at 2 each, the last one is lost.
        {"OddExperience", 6000, 12000, 20001, 6499, 0},
        // Base experience above the global progress's: nothing new, nothing spent.
        {"NothingEarned", 6000, 2000, 9000, 6000, 0},
        // A global progress past its end counts as its end (25000 points: 75000).
        {"ProgressCapped", 6000, 99999, 74000, 6500, 0},
    };
    for (const auto& C : Cases) {
        TQVCharacter Ch;
        Ch.Skill[1] = Skill(C.Points, {3, 4, 0, 0, 0, 0});
        const uint32_t Left = SpendContinueExperience(Ch, C.Global, C.Base);
        EXPECT_EQ(Ch.Skill[1].SklLvl, C.WantPoints) << C.Name;
        EXPECT_EQ(Left, C.WantLeft) << C.Name;
    }
    // Without a skill in training everything stays new.
    TQVCharacter Idle;
    Idle.Skill[0] = Skill(5000, {1, 0, 0, 0, 0, 0});
    EXPECT_EQ(SpendContinueExperience(Idle, 12000, 1000), 20000u);
    EXPECT_EQ(Idle.Skill[0].SklLvl, 5000);
}

// -- Offered items -----------------------------------------------------------------------------------

TEST(CreationItems, BoxesOfferWhatTheCharacterHasNeitherAsItselfNorAsAnInstance) {
    EXPECT_EQ(OfferedApparel(CK_Arena, 0).size(), 10u);
    EXPECT_EQ(OfferedApparel(CK_ExpertPractice, 0).front(), 197u);
    EXPECT_TRUE(OfferedApparel(CK_Story, 2).empty());
    EXPECT_EQ(OfferedApparel(CK_Story, 0), DefaultApparelItems());
    EXPECT_EQ(OfferedApparel(CK_Recruit, 0), DefaultApparelItems());
    EXPECT_FALSE(ShowsWeaponsBox(CK_Story));
    EXPECT_FALSE(ShowsWeaponsBox(CK_Arena));
    EXPECT_EQ(OfferedWeapons(CK_ExpertPractice), (std::vector<uint32_t>{24, 25, 159, 13, 64, 19, 15}));
    EXPECT_EQ(OfferedWeapons(CK_NovicePractice), (std::vector<uint32_t>{83, 79, 32, 82, 46, 80}));

    // Worn: 141 itself and a scene instance of 143; held: 79 in the alternate set and an instance of 32.
    TQVCharacter Ch;
    Ch.Equip = {{8, 0}, {141, 0}, {0x80000005, 0}};
    Ch.HandEq2 = {TGameItemRef{79, 0x10}, TGameItemRef{0x80000009, 0x10}};
    const TTemplateOf Templates = [](uint32_t UID) -> uint32_t {
        return UID == 0x80000005 ? 143 : UID == 0x80000009 ? 32 : 0;
    };
    EXPECT_EQ(FilterOfferedItems(Ch, DefaultApparelItems(), Templates), (std::vector<uint32_t>{142, 105, 144, 145}));
    EXPECT_EQ(FilterOfferedItems(Ch, OfferedWeapons(CK_NovicePractice), Templates), (std::vector<uint32_t>{83, 82, 46, 80}));
    // Without the instance lookup the instances hide nothing.
    EXPECT_EQ(FilterOfferedItems(Ch, DefaultApparelItems(), {}).size(), 5u);
}

TEST(CreationItems, TakenOffItemsGoBackToTheirBoxButTheBaseGarmentNever) {
    const struct {
        const char* Name;
        int32_t Kind;
        uint32_t UID;
        bool Apparel, Weapon, Shield;
        ECreationBox Want;
    } Cases[] = {
        {"BaseGarment", CK_NovicePractice, BaseGarmentUID, true, false, false, ECreationBox::None},
        {"BaseGarmentArena", CK_Arena, BaseGarmentUID, true, false, false, ECreationBox::None},
        {"ArenaWeapon", CK_Arena, 83, false, true, false, ECreationBox::Apparel},
        {"Apparel", CK_NovicePractice, 141, true, false, false, ECreationBox::Apparel},
        {"Weapon", CK_ExpertPractice, 24, false, true, false, ECreationBox::Weapons},
        {"Shield", CK_Recruit, 300, false, false, true, ECreationBox::WeaponsMiddle},
        {"Other", CK_Recruit, 268, false, false, false, ECreationBox::None},
    };
    for (const auto& C : Cases) EXPECT_EQ(BoxForRemovedItem(C.Kind, C.UID, C.Apparel, C.Weapon, C.Shield), C.Want) << C.Name;
}

// -- The start's character ---------------------------------------------------------------------------

TEST(CreationStart, EachStartCleansTheCharacterItsOwnWay) {
    TQVCharacter Full;
    Full.HandEq = {TGameItemRef{31, 0x100}, TGameItemRef{406, 0x100}};
    Full.HandEq2 = {TGameItemRef{83, 0x10}, TGameItemRef{}};
    Full.Equip = {{8, 0}, {141, 0}, {197, 0}};
    Full.Inventory.AddItem(31, 0x100);
    Full.Inventory.AddItem(268, 0);
    const struct {
        const char* Name;
        int32_t Kind, Class;
        THandEquipSet Hand, Hand2;
        std::vector<uint32_t> Worn;
        size_t Inventory;
    } Cases[] = {
        {"OwnStory", CK_Story, 0, {}, {}, {8, 141}, 0},
        {"StoryClass", CK_Story, 2, Full.HandEq, Full.HandEq2, {8, 141, 197}, 2},
        {"Practice", CK_NovicePractice, 0, {TGameItemRef{}, TGameItemRef{406, 0x100}}, Full.HandEq2, {8, 141, 197}, 0},
        {"Arena", CK_Arena, 0, {TGameItemRef{}, TGameItemRef{406, 0x100}}, {}, {8, 141}, 0},
        {"Recruit", CK_Recruit, 0, {TGameItemRef{}, TGameItemRef{406, 0x100}}, {}, {8, 141}, 0},
        {"Continue", CK_Continue, 0, Full.HandEq, Full.HandEq2, {8, 141, 197}, 2},
    };
    for (const auto& C : Cases) {
        TQVCharacter Ch = Full;
        CleanStartCharacter(Ch, C.Kind, C.Class);
        EXPECT_EQ(Ch.HandEq, C.Hand) << C.Name;
        EXPECT_EQ(Ch.HandEq2, C.Hand2) << C.Name;
        std::vector<uint32_t> Worn;
        for (const TGameItemRef& R : Ch.Equip) Worn.push_back(R.iUID);
        EXPECT_EQ(Worn, C.Worn) << C.Name;
        EXPECT_EQ(Ch.Inventory.CItem.size(), C.Inventory) << C.Name;
    }
    TQVCharacter Stripped = Full;
    StripToBaseGarment(Stripped);
    EXPECT_EQ(Stripped.HandEq, THandEquipSet{});
    EXPECT_EQ(Stripped.Equip, (std::vector<TGameItemRef>{{8, 0}}));
    EXPECT_TRUE(Stripped.Inventory.CItem.empty());
}

TEST(CreationStart, NamesAreCutToSixteenCharactersWithAnEllipsis) {
    EXPECT_EQ(CStrToPChar(CreationName("Aldric")), "Aldric");
    const CStr Sixteen = CreationName("ABCDEFGHIJKLMNOP");
    EXPECT_EQ(std::string(Sixteen.begin(), Sixteen.end()), "ABCDEFGHIJKLMNOP");
    const CStr Long = CreationName("ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(std::string(Long.begin(), Long.end()), std::string("ABCDEFGHIJKLMNO") + char(0x85));
    EXPECT_EQ(CStrLength(CreationName("")), 0);
}

TEST(CreationStart, ContinueSlotsStepWithinTheList) {
    EXPECT_EQ(StepContinueSlot(0, -1, 3), 0);
    EXPECT_EQ(StepContinueSlot(0, 1, 3), 1);
    EXPECT_EQ(StepContinueSlot(2, 1, 3), 2);
    EXPECT_EQ(StepContinueSlot(5, 0, 3), 2);   // a slot index past a shrunk list comes back to its end
    EXPECT_EQ(StepContinueSlot(1, 1, 0), 0);
}

// -- Stored characters -------------------------------------------------------------------------------

class CreationStored : public TCatchSinkTest {
protected:
    void SetUp() override { ClearSettings(); }
    void TearDown() override { ClearSettings(); }
};

TEST_F(CreationStored, StartsKeepTheirCharactersApart) {
    EXPECT_EQ(StoredCreationPath(CK_Arena, 3), (TChunkIDList{0x6431BC01, 0x6431CC01}));
    EXPECT_EQ(StoredCreationPath(CK_Story, 0), (TChunkIDList{0x6431BC02, 0x6431CC01}));
    EXPECT_EQ(StoredCreationPath(CK_Story, 3), (TChunkIDList{0x6431BC05, 0x6431CC01}));
    EXPECT_TRUE(StoredCreationPath(CK_NovicePractice, 0).empty());
    EXPECT_TRUE(StoredCreationPath(CK_Recruit, 0).empty());
    EXPECT_EQ(SettingPathText(StoredCreationPath(CK_Story, 1)), "$6431BC03/$6431CC01");

    TQVCharacter Arena, Knight;
    InitDefaultCharacter(Arena);
    InitDefaultCharacter(Knight);
    Arena.Name = StrToCStr("Brann");
    Knight.Name = StrToCStr("Sir Edda");
    SetFightSkills(Knight);
    ASSERT_TRUE(StoreCreationCharacter(StoredCreationPath(CK_Arena, 0), Arena));
    ASSERT_TRUE(StoreCreationCharacter(StoredCreationPath(CK_Story, 1), Knight));
    EXPECT_FALSE(StoreCreationCharacter(StoredCreationPath(CK_ExpertPractice, 0), Knight));

    TQVCharacter Got;
    ASSERT_TRUE(ReadStoredCreationCharacter(StoredCreationPath(CK_Story, 1), Got));
    EXPECT_EQ(Got, Knight);
    ASSERT_TRUE(ReadStoredCreationCharacter(StoredCreationPath(CK_Arena, 0), Got));
    EXPECT_EQ(CStrToPChar(Got.Name), "Brann");
    // Nothing kept for class 2: the record stays as it was, without a word.
    Got.Name = StrToCStr("Unchanged");
    EXPECT_FALSE(ReadStoredCreationCharacter(StoredCreationPath(CK_Story, 2), Got));
    EXPECT_EQ(CStrToPChar(Got.Name), "Unchanged");
    EXPECT_TRUE(Caught.empty());
}

// A damaged settings file: the kept record's counts and sizes are checked against its chunk, the
// file and the path are named, and the start goes on with the default character.
TEST_F(CreationStored, DamagedRecordsAreNamedAndFallBackToTheDefault) {
    TQVCharacter Kept;
    InitDefaultCharacter(Kept);
    Kept.Name = StrToCStr("Kept");
    Kept.Equip = {{8, 0}, {141, 0}};
    Kept.Inventory.AddItem(268, 0);
    std::vector<uint8_t> Good;
    Kept.WriteData(Good);
    auto Put32 = [](std::vector<uint8_t>& B, size_t At, uint32_t V) {
        for (int I = 0; I < 4; ++I) B[At + size_t(I)] = uint8_t(V >> 8 * I);
    };
    constexpr size_t RecordSizeAt = 4, WornCountAt = 132;
    ASSERT_EQ(Good[WornCountAt], 2);   // the layout this table edits
    struct TDamage {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    std::vector<TDamage> Cases;
    Cases.push_back({"Truncated", std::vector<uint8_t>(Good.begin(), Good.begin() + 40)});
    Cases.push_back({"TagOnly", std::vector<uint8_t>(Good.begin(), Good.begin() + 3)});
    std::vector<uint8_t> B = Good;
    Put32(B, RecordSizeAt, 0xFFFFFFF0u);
    Cases.push_back({"RecordSizeLies", B});
    B = Good;
    Put32(B, WornCountAt, 0x7FFFFFFFu);
    Cases.push_back({"WornCountLies", B});
    B = Good;
    Put32(B, WornCountAt, 40);
    Cases.push_back({"WornCountPastRecord", B});
    B = Good;
    B.resize(B.size() - 6);
    Cases.push_back({"TailCut", B});
    const TChunkIDList Path = StoredCreationPath(CK_Story, 1);
    TQVCharacter Default;
    InitDefaultCharacter(Default);
    for (const TDamage& D : Cases) {
        ClearCaught();
        ASSERT_TRUE(StoreSetting(Path, D.Bytes)) << D.Name;
        TQVCharacter Got;
        Got.Name = StrToCStr("Before");
        EXPECT_FALSE(ReadStoredCreationCharacter(Path, Got)) << D.Name;
        EXPECT_EQ(Got, Default) << D.Name;
        bool Named = false;
        for (const TCaught& M : Caught)
            Named |= M.Kind == MK_Error && M.Text.find(SettingsFilePath()) != std::string::npos &&
                     M.Text.find("$6431BC03/$6431CC01") != std::string::npos;
        EXPECT_TRUE(Named) << D.Name;
    }
}

// -- The record a screen edits ------------------------------------------------------------------------

TEST_F(CreationStored, EachStartOpensWithItsOwnRecord) {
    TQVCharacter Kept;
    InitDefaultCharacter(Kept);
    Kept.Name = StrToCStr("Arena kept");
    Kept.Profession = 0x0301;   // race 3, female
    Kept.Equip = {{8, 0}, {222, 0}};
    Kept.HandEq = {TGameItemRef{83, 0x100}, TGameItemRef{}};
    Kept.Inventory.AddItem(83, 0x100);
    ASSERT_TRUE(StoreCreationCharacter(StoredCreationPath(CK_Arena, 0), Kept));

    TQVCharacter Played;
    InitDefaultCharacter(Played);
    Played.Name = StrToCStr("Played");
    Played.Experience = 900;
    Played.Health[0] = 100;
    Played.Skill[1] = Skill(7000, {1, 2, 0, 0, 0, 0});
    const struct {
        const char* Name;
        int32_t Kind;
        bool HasRecord;
        std::string WantName;
        uint32_t WantProfession, WantExperience;
        uint16_t WantSkill0, WantHealth;
        size_t WantWorn;
    } Cases[] = {
        // The arena's kept character, stripped and of race 0, whatever the player record was.
        {"Arena", CK_Arena, true, "Arena kept", 0x0001, 0, 0, 0xFFFF, 1},
        {"Recruit", CK_Recruit, true, "", 0, 0, 0, 0xFFFF, 1},
        {"PracticeFresh", CK_NovicePractice, false, "", 0, 0, uint16_t(FightSkillPoints), 0xFFFF, 1},
        {"PracticeAgain", CK_ExpertPractice, true, "Played", 0, 900, 0, 0xFFFF, 1},
        {"Story", CK_Story, true, "Played", 0, 0, 0, 0xFFFF, 1},
        {"Continue", CK_Continue, true, "Played", 0, 900, 0, 100, 1},
    };
    for (const auto& C : Cases) {
        TQVCharacter P = Played;
        PrepareCreationRecord({C.Kind, 0, 0}, P, C.HasRecord);
        EXPECT_EQ(CStrToPChar(P.Name), C.WantName) << C.Name;
        EXPECT_EQ(P.Profession, C.WantProfession) << C.Name;
        EXPECT_EQ(P.Experience, C.WantExperience) << C.Name;
        EXPECT_EQ(P.Skill[0].SklLvl, C.WantSkill0) << C.Name;
        EXPECT_EQ(P.Health[0], C.WantHealth) << C.Name;
        EXPECT_EQ(P.Equip.size(), C.WantWorn) << C.Name;
        EXPECT_EQ(P.HandEq, THandEquipSet{}) << C.Name;
    }
    // The kit step's skills: the fight skills for practice, the budget for the story, the fresh
    // start for the arena.
    TQVCharacter K = Played;
    KitStepSkills({CK_NovicePractice, 0, 0}, K);
    EXPECT_EQ(K.Skill[3].TecDat, (std::array<uint8_t, 6>{1, 2, 3, 4, 6, 0}));
    KitStepSkills({CK_Story, 0, 3000}, K);
    EXPECT_EQ(K.Skill[0].SklLvl, 3000);
    EXPECT_EQ(K.Skill[2].SklLvl, 0);
    K = Played;
    KitStepSkills({CK_Arena, 0, 25000}, K);
    EXPECT_EQ(K.Skill[1], Skill(0, {1, 0, 0, 0, 0, 0}));
}

TEST_F(CreationStored, CreateKeepsTheCharacterListsItsHandsAndPricesItsSkills) {
    TQVCharacter C;
    InitDefaultCharacter(C);
    C.Name = StrToCStr("Maud");
    C.HandEq = {TGameItemRef{83, StateActiveHand}, TGameItemRef{80, StateActiveHand}};
    C.Skill[0] = Skill(12000, {1, 2, 3, 0, 0, 0});
    const uint32_t Base = FinishCreationRecord({CK_Story, 2, 12000}, C);
    EXPECT_EQ(Base, 5000u + 10000u + 2000u * 3u);
    EXPECT_EQ(CountInvItem(C, 83), 1);
    EXPECT_EQ(CountInvItem(C, 80), 1);
    TQVCharacter Kept;
    ASSERT_TRUE(ReadStoredCreationCharacter(StoredCreationPath(CK_Story, 2), Kept));
    EXPECT_EQ(CStrToPChar(Kept.Name), "Maud");
    // A practice fight keeps nothing.
    ClearSettings();
    FinishCreationRecord({CK_NovicePractice, 0, 0}, C);
    EXPECT_FALSE(ReadStoredCreationCharacter(StoredCreationPath(CK_Story, 2), Kept));
}

// The sample's own items, from the database mkdata writes, opened as the game opens it.
class CreationKit : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        std::ostringstream Out, Err;
        ASSERT_EQ(RunMkData({Temp.Folder().string(), "--variant", "tiny"}, Out, Err), 0) << Err.str();
        Resources.SetSource(Temp.File("Resource.lpk"));
        ASSERT_TRUE(Resources.Update());
        ASSERT_GT(InitObjectDB(Resources).Entriesn(), 0);
    }
    void TearDown() override {
        SceneObjectDB().Clear();
        BaseObjectDB().Clear();
        BaseObjectDB().StringLib = nullptr;
        TCatchSinkTest::TearDown();
    }
    TTempDir Temp{"qv_creation_kit"};
    TPackageLibrary Resources;
};

TEST_F(CreationKit, ItemsGoOnByTheirKindAndComeOffAgain) {
    constexpr uint32_t Tunic = 141, Boots = 143, Mace = 83, Dagger = 32, Sword = 23, Shield = 80, Letter = 268;
    EXPECT_EQ(CreationItemKind(Tunic), ECreationItem::Apparel);
    EXPECT_EQ(CreationItemKind(Mace), ECreationItem::Weapon);
    EXPECT_EQ(CreationItemKind(Shield), ECreationItem::Shield);
    EXPECT_EQ(CreationItemKind(Letter), ECreationItem::Other);

    TQVCharacter C;
    InitDefaultCharacter(C);
    std::vector<uint32_t> Off;
    const TApparelRemoval Note = [&](uint32_t UID, uint32_t) { Off.push_back(UID); };
    EXPECT_EQ(PutOnKitItem(C, Tunic, Note), EKitResult::Worn);
    EXPECT_EQ(PutOnKitItem(C, Boots, Note), EKitResult::Worn);
    EXPECT_EQ(PutOnKitItem(C, Letter, Note), EKitResult::Refused);
    EXPECT_EQ(PutOnKitItem(C, Shield, Note), EKitResult::Held);
    EXPECT_EQ(PutOnKitItem(C, Mace, Note), EKitResult::Held);
    EXPECT_EQ(PutOnKitItem(C, Dagger, Note), EKitResult::Refused) << "both hands are full";
    EXPECT_EQ(C.HandEq[0].iUID, Mace);
    EXPECT_EQ(C.HandEq[1].iUID, Shield);
    EXPECT_TRUE(Off.empty());
    // Taken off: the mace frees the main hand for the sword; the base garment never comes off.
    EXPECT_TRUE(TakeOffKitItem(C, Mace));
    EXPECT_EQ(PutOnKitItem(C, Sword, Note), EKitResult::Held);
    EXPECT_FALSE(TakeOffKitItem(C, BaseGarmentUID));
    EXPECT_TRUE(TakeOffKitItem(C, Tunic));
    EXPECT_FALSE(TakeOffKitItem(C, Tunic));
    EXPECT_EQ(C.Equip.front().iUID, BaseGarmentUID);

    // A worn instance of the boots hides the boots from the box, through the instance's link.
    const uint32_t Inst = NewInstance(Boots);
    ASSERT_NE(Inst, Boots);
    EXPECT_EQ(InstanceTemplateOf(Inst), Boots);
    EXPECT_EQ(InstanceTemplateOf(Boots), 0u);
    ASSERT_TRUE(TakeOffKitItem(C, Boots));
    EXPECT_EQ(PutOnKitItem(C, Inst, Note), EKitResult::Worn);
    const std::vector<uint32_t> Offered = FilterOfferedItems(C, DefaultApparelItems());
    EXPECT_EQ(std::count(Offered.begin(), Offered.end(), Boots), 0);
    EXPECT_EQ(std::count(Offered.begin(), Offered.end(), Tunic), 1);
}

}  // namespace
