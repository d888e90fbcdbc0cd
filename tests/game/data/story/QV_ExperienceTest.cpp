// Experience, skills and map discovery: what skill points are worth, kills and notable objects,
// the two conversions over a fake game clock, the skill bands with training and forgetting, the
// discovery grids (widths that are no multiple of 32 keep every column in their own row) and their
// payload in both layouts, and the cells a player sees.
#include "game/data/story/QV_Experience.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/data/LM_LittleEndian.h"
#include "core/data/LM_StoreSettings.h"
#include "game/data/story/QV_MapDiscovery.h"
#include "game/data/story/QV_Skills.h"
#include "support/LM_CatchSink.h"
#include "world/rooms/LME_AsciiLevels.h"

namespace {

class TExperienceTest : public TCatchSinkTest {
protected:
    // The experience state, the technique table and the settings are global, so they are reset on
    // both sides of a test. The base class is set up first and torn down last, which keeps
    // messages caught during the resets too.
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ResetExperienceState();
        TechniqueTable() = nullptr;
    }
    void TearDown() override {
        ResetExperienceState();
        TechniqueTable() = nullptr;
        ClearSettings();
        TCatchSinkTest::TearDown();
    }
};

// A character whose skill S holds Points and the techniques given.
TQVCharacter WithSkill(int S, uint16_t Points, std::array<uint8_t, 6> Tec) {
    // S counts from 0, while several calls below name skills from 1: index 3 is skill 4 there.
    TQVCharacter C;
    C.Skill[size_t(S)].SklLvl = Points;
    C.Skill[size_t(S)].TecDat = Tec;
    return C;
}

// Cells of a discovery grid marked in a pattern that reaches the last column and row.
bool Pattern(int32_t X, int32_t Z, int32_t W) { return X == W - 1 || (X * 7 + Z * 3) % 5 == 0; }

}  // namespace

// -- Skill points and experience ------------------------------------------------------------------

TEST(TSkillPoints, EachBandCostsItsNumberPerPointAndExperienceBuysBackTheSamePoints) {
    // Bands are 5000 points wide and a point costs 1, 2, 3, 4 or 5 by its band. 12000 points are
    // 5000 x 1 + 5000 x 2 + 2000 x 3 = 21000 experience, and the full 25000 come to 75000.
    struct TCase {
        uint64_t Points, Exp;
    } Cases[] = {{0, 0}, {1, 1}, {5000, 5000}, {5001, 5002}, {12000, 21000}, {15000, 30000}, {25000, 75000}};
    for (const TCase& C : Cases) {
        EXPECT_EQ(SkillPointsToExp(C.Points), C.Exp) << C.Points;
        EXPECT_EQ(ExpToSkillPoints(C.Exp), C.Points) << C.Exp;
    }
    // A remainder below the price of a point in its band buys nothing.
    EXPECT_EQ(ExpToSkillPoints(5001), 5000u);
    // Two left over from 21000 do not pay for a point at 3; the line below adds the missing one.
    EXPECT_EQ(ExpToSkillPoints(21002), 12000u);
    EXPECT_EQ(ExpToSkillPoints(21003), 12001u);
}

TEST(TSkillPoints, BandsTrainingAndTheChoiceOfTechniques) {
    // The training value packs the slot in the high half and the skill, counted from 1, in the low
    // half. The second case tells slot from technique: technique 4 sits in slot 1, and the result
    // is 1 << 16 | 3. Zero means that nothing is in training, which is also what leaves the choice
    // open in these cases.
    struct TCase {
        const char* What;
        TQVCharacter C;
        int Bands;
        uint32_t Training;
        bool CanSelect;
    } Cases[] = {
        {"fresh", TQVCharacter{}, 0, 0, true},
        {"training band 0 of skill 3", WithSkill(2, 1200, {4, 0, 0, 0, 0, 0}), 0, 1u << 16 | 3, false},
        {"band 1 done, none chosen for band 2", WithSkill(0, 10000, {1, 2, 0, 0, 0, 0}), 2, 0, true},
        {"band 2 in training", WithSkill(0, 10000, {1, 2, 3, 0, 0, 0}), 2, 3u << 16 | 1, false},
        {"all five bands full", WithSkill(6, 25000, {1, 2, 3, 4, 5, 6}), 5, 0, true},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(SumSkillLevels(C.C), C.Bands) << C.What;
        EXPECT_EQ(GetTrainingSkill(C.C), C.Training) << C.What;
        EXPECT_EQ(CanSelectTechnique(C.C), C.CanSelect) << C.What;
    }
    // The second skill has points but no techniques, so its five bands count by points alone.
    // Together they make ten, and no choice is left even though nothing is in training.
    TQVCharacter Ten = WithSkill(0, 25000, {1, 2, 3, 4, 5, 0});
    Ten.Skill[1].SklLvl = 25000;
    EXPECT_FALSE(CanSelectTechnique(Ten)) << "ten bands in all";
    // A technique counts once its band is complete.
    const TQVCharacter H = WithSkill(1, 7000, {9, 4, 0, 0, 0, 0});
    // Here the high half is the technique's number and the low half the skill's index from 0,
    // unlike the value GetTrainingSkill returns. At 7000 points the first band is complete and the
    // second stands at 2000 of 5000.
    EXPECT_TRUE(HasTechnique(H, 9u << 16 | 1));
    EXPECT_FALSE(HasTechnique(H, 4u << 16 | 1)) << "its band is still in training";
    EXPECT_FALSE(HasTechnique(H, 9u << 16 | 2)) << "another skill";
}

TEST(TSkillPoints, TheArenasAwardIsPricedByTheBandsAndStopsAtTheNextBand) {
    TQVCharacter C = WithSkill(0, 5000, {1, 2, 0, 0, 0, 0});   // one band: a point costs 2
    EXPECT_EQ(AwardArenaSkillPoints(C, 1).Skill, -1) << "less than one point's price";
    // 301 / 2 buys 150 points, so 5000 becomes 5150; the odd one buys nothing.
    TSkillGain G = AwardArenaSkillPoints(C, 301);
    EXPECT_EQ(G.Skill, 0);
    EXPECT_EQ(C.Skill[0].SklLvl, 5150);
    // Enough for far more than the 4850 points missing, but the award is cut at 10000, because the
    // third band has no technique chosen.
    G = AwardArenaSkillPoints(C, 100000);
    EXPECT_TRUE(G.NewBand);
    EXPECT_EQ(C.Skill[0].SklLvl, 10000) << "the band's end, not beyond";
    EXPECT_EQ(AwardArenaSkillPoints(C, 100000).Skill, -1) << "nothing in training";
}

// -- Forgetting -------------------------------------------------------------------------------------

TEST_F(TExperienceTest, ForgettingATechniqueTakesTheOnesThatNeedItAndTheirBands) {
    // Skill 4 (index 3): technique 6 needs 4, technique 7 needs 6 or 9.
    TechniqueTable() = [](int Skill, int T) -> TTechniquePrereqs {
        if (Skill != 3) return {};
        if (T == 6) return {4, 0};
        if (T == 7) return {0, 6};
        return {};
    };
    // In the first case 4 goes and takes 6 along: two bands, 15000 - 10000 = 5000. A forgotten
    // earlier slot costs a whole band and keeps the progress in the last one, 12000 to 7000, while
    // the slot in training loses just its progress, 12500 to 10000. Where 10000 is to be taken
    // from 6000, the level ends at 0 and does not wrap round its 16 bits.
    struct TCase {
        const char* What;
        std::array<uint8_t, 6> Tec;
        uint16_t Lvl;
        uint32_t Slot;
        bool Done;
        std::array<uint8_t, 6> After;
        uint16_t LvlAfter;
    } Cases[] = {
        {"the first of three, the third needs it", {4, 5, 6, 0, 0, 0}, 15000, 1, true, {5, 0, 0, 0, 0, 0}, 5000},
        {"a chain: 7 needs 6 needs 4", {4, 6, 7, 5, 0, 0}, 20000, 1, true, {5, 0, 0, 0, 0, 0}, 5000},
        {"one nobody needs", {5, 4, 6, 0, 0, 0}, 12000, 1, true, {4, 6, 0, 0, 0, 0}, 7000},
        {"the last chosen: back to its band's start", {4, 5, 6, 0, 0, 0}, 12500, 3, true, {4, 5, 0, 0, 0, 0}, 10000},
        {"the fifth slot empties as the rest move down", {1, 2, 3, 8, 9, 0}, 25000, 2, true, {1, 3, 8, 9, 0, 0}, 20000},
        {"past the chosen ones", {4, 5, 0, 0, 0, 0}, 10000, 3, false, {4, 5, 0, 0, 0, 0}, 10000},
        {"slot 0", {4, 5, 0, 0, 0, 0}, 10000, 0, false, {4, 5, 0, 0, 0, 0}, 10000},
        {"more bands removed than points", {4, 5, 6, 0, 0, 0}, 6000, 1, true, {5, 0, 0, 0, 0, 0}, 0},
    };
    for (const TCase& C : Cases) {
        TQVCharacter Ch = WithSkill(3, C.Lvl, C.Tec);
        // The argument is the slot from 1 in the high half and the skill from 1 in the low half,
        // so the 4 here reaches Skill[3]. Slot 0 and slots past the chosen ones are refused and
        // change nothing.
        EXPECT_EQ(ForgetTechnique(Ch, C.Slot << 16 | 4), C.Done) << C.What;
        EXPECT_EQ(Ch.Skill[3].TecDat, C.After) << C.What;
        EXPECT_EQ(Ch.Skill[3].SklLvl, C.LvlAfter) << C.What;
    }
    TQVCharacter Ch = WithSkill(3, 15000, {4, 5, 6, 0, 0, 0});
    EXPECT_FALSE(ForgetTechnique(Ch, 1u << 16 | 8)) << "skill 8 does not exist";
    // With no table there are no needs to follow: technique 6 stays although 4 is gone, and one
    // band is lost in place of two.
    TechniqueTable() = nullptr;
    EXPECT_TRUE(ForgetTechnique(Ch, 1u << 16 | 4));
    EXPECT_EQ(Ch.Skill[3].TecDat, (std::array<uint8_t, 6>{5, 6, 0, 0, 0, 0})) << "without a table nothing else goes";
}

// -- Gains ----------------------------------------------------------------------------------------

TEST_F(TExperienceTest, AKillIsWorthTheVictimsBandsSkillAndWeaponAndTwiceAsMuchForAGiant) {
    // Skill adds its hundredfold, rounded: 0.625 gives 62.5, which goes to the even 62, so 200
    // becomes 262. The same weapon figures add 25 when armed, 285 to 310, and nothing when not.
    // The last two cases hold floats that C++ cannot convert to an integer with a defined result,
    // so they must be caught first: not a number gives 0, a huge value the largest count.
    struct TCase {
        const char* What;
        TKillVictim V;
        uint32_t Exp;
    } Cases[] = {
        {"unarmed, skill-less, fresh", {}, 200},
        {"the same, scale 1.4", {0, 0, 0, false, 0, 0, 0, 1.4f}, 800},
        {"scale 1.3 is no giant", {0, 0, 0, false, 0, 0, 0, 1.3f}, 200},
        {"three bands, skill 0.5, decay 0.25", {3, 0.5f, 0.25f, false, 0, 0, 0, 1}, 285},
        {"armed: slash 20, crush 0, pierce 45", {3, 0.5f, 0.25f, true, 20, 0, 45, 1}, 310},
        {"the weapon unheld counts nothing", {3, 0.5f, 0.25f, false, 20, 0, 45, 1}, 285},
        {"skill rounds halves to even: 0.625 -> 62", {0, 0.625f, 0, false, 0, 0, 0, 1}, 262},
        {"a rotten victim gives nothing", {0, 0, 5, false, 0, 0, 0, 1}, 0},
        {"a damaged record: skill not a number", {0, std::nanf(""), 0, false, 0, 0, 0, 1}, 0},
        {"a damaged record: skill past any count", {0, 1e30f, 0, false, 0, 0, 0, 1}, 0xFFFFFFFFu},
    };
    for (const TCase& C : Cases) EXPECT_EQ(KillExperienceValue(C.V), C.Exp) << C.What;

    TQVCharacter P;
    // Starting from 10 tells experience added from experience overwritten.
    P.Experience = 10;
    EXPECT_EQ(KillExperience(P, {}, 8), 0u) << "the arena earns nothing";
    EXPECT_EQ(P.Experience, 10u);
    EXPECT_EQ(KillExperience(P, {}, GameModeStory), 200u);
    EXPECT_EQ(P.Experience, 210u);
    // A gain is booked twice: to the character, to be spent on training, and to the pending
    // amount, which pays for global progress. The character's starting 10 is not in the second.
    EXPECT_EQ(ExperienceState().PendingExp, 200u);
    // Bit 15 marks a notable node and bits 12 to 14 hold its tier, here 3, worth 100. Without bit
    // 15 the tier is ignored, as the next check shows.
    EXPECT_EQ(ObjectEventExperience(P, 0x8000 | 3 << 12), 100u);
    EXPECT_EQ(ObjectEventExperience(P, 7 << 12), 0u) << "not a notable node";
    EXPECT_EQ(P.Experience, 310u);
    EXPECT_EQ(ExperienceState().PendingExp, 300u);
    for (uint32_t T = 0; T < 8; ++T) EXPECT_EQ(ObjectEventExperience(P, 0x8000 | T << 12), GetExpTierValue(T));
    EXPECT_EQ(GetExpTierValue(7), 2000u);
}

// -- Conversions ----------------------------------------------------------------------------------

TEST_F(TExperienceTest, GlobalProgressCostsMoreAndTakesLongerPerFiveThousand) {
    // A unit costs 4 for progress below 5000 and 8 from 5000 on, and takes 100 ms per experience
    // of its price. With 9 pending and 1200 ms the clock allows three units but the experience
    // two, so 1 is left over. At 25000 the pending amount goes even with no time passed.
    struct TCase {
        const char* What;
        uint32_t Progress;
        uint64_t Pending;
        uint32_t After;    // ms after the timer started
        uint32_t ProgressAfter;
        uint64_t PendingAfter;
    } Cases[] = {
        {"4999: not yet", 4999, 4, 399, 4999, 4},
        {"4999: a unit costs 4 and takes 400 ms", 4999, 4, 400, 5000, 0},
        {"5000: not yet", 5000, 8, 799, 5000, 8},
        {"5000: a unit costs 8 and takes 800 ms", 5000, 8, 800, 5001, 0},
        {"time for three, experience for two", 0, 9, 1200, 2, 1},
        {"less than a unit's cost", 100, 3, 100000, 100, 3},
        {"full: the pending amount is dropped", 25000, 50, 0, 25000, 0},
    };
    for (const TCase& C : Cases) {
        ResetExperienceState();
        TQVCharacter P;   // no experience: training stands still
        // Started at 1000, not 0, so that the elapsed time and not the clock's own value must be
        // what counts.
        StartExperienceTimers(P, 1000);
        ExperienceState().GlobalProgress = C.Progress;
        ExperienceState().PendingExp = C.Pending;
        ProcessExperience(P, 1000 + C.After);
        EXPECT_EQ(ExperienceState().GlobalProgress, C.ProgressAfter) << C.What;
        EXPECT_EQ(ExperienceState().PendingExp, C.PendingAfter) << C.What;
    }
}

TEST_F(TExperienceTest, TrainingSpendsOnePointsPricePerPricedStepAndStopsAtTheBandsEnd) {
    // Three bands: a point costs 4 experience and 400 ms.
    TQVCharacter P = WithSkill(0, 15000, {1, 2, 3, 4, 0, 0});
    P.Experience = 40;
    StartExperienceTimers(P, 0);
    EXPECT_EQ(ExperienceState().BandCost, 4u);
    EXPECT_EQ(ProcessExperience(P, 399).Points, 0u);
    EXPECT_EQ(P.Experience, 40u);
    TSkillGain G = ProcessExperience(P, 400);
    EXPECT_EQ(G.Skill, 0);
    EXPECT_EQ(P.Experience, 36u);
    EXPECT_EQ(P.Skill[0].SklLvl, 15001);
    // Experience is the limit here: 36 / 4 = 9 steps, from 15001 to 15010, however long the wait.
    ProcessExperience(P, 100000);   // time for 250 points, experience for 9
    EXPECT_EQ(P.Experience, 0u);
    EXPECT_EQ(P.Skill[0].SklLvl, 15010);

    // Crossing into the next band stops at its start and says so; the rest of the step is spent.
    TQVCharacter Q = WithSkill(2, 4990, {5, 0, 0, 0, 0, 0});
    Q.Experience = 50;
    StartExperienceTimers(Q, 0);
    G = ProcessExperience(Q, 5000);
    EXPECT_TRUE(G.NewBand);
    EXPECT_EQ(G.Skill, 2);
    EXPECT_EQ(Q.Skill[2].SklLvl, 5000);
    EXPECT_EQ(Q.Experience, 0u);

    // Nothing in training: experience is spent all the same.
    TQVCharacter R;
    R.Experience = 5;
    StartExperienceTimers(R, 0);
    // Three steps of 100 ms take 3 of the 5, and with no technique chosen no skill is named in the
    // result.
    EXPECT_EQ(ProcessExperience(R, 300).Skill, -1);
    EXPECT_EQ(R.Experience, 2u);
    // Below one point's price the timer follows the clock: no saved-up steps later.
    ProcessExperience(R, 10000);
    EXPECT_EQ(R.Experience, 0u);
    // No experience is left, so the timer simply moves to 10010. The 3 added next wait for 10110:
    // at 10050 only 40 ms have passed, and one step at 10110 leaves 2.
    ProcessExperience(R, 10010);
    R.Experience = 3;
    ProcessExperience(R, 10050);
    EXPECT_EQ(R.Experience, 3u) << "the timer restarted at 10010";
    ProcessExperience(R, 10110);
    EXPECT_EQ(R.Experience, 2u);
}

TEST_F(TExperienceTest, GlobalProgressIsKeptInTheSettings) {
    ClearSettings();
    // With nothing stored the load reports failure, which callers can tell from a stored progress
    // of 0.
    EXPECT_FALSE(LoadGlobalProgress());
    uint8_t Four[4];
    PutLE32(Four, 1234);
    ASSERT_TRUE(StoreSetting({GlobalProgressSettingID}, Four));
    ASSERT_TRUE(LoadGlobalProgress());
    EXPECT_EQ(ExperienceState().GlobalProgress, 1234u);
    const uint8_t Three[3] = {1, 2, 3};
    ASSERT_TRUE(StoreSetting({GlobalProgressSettingID}, Three));
    // The size is checked before anything is taken over, so the 1234 loaded earlier stays.
    EXPECT_FALSE(LoadGlobalProgress()) << "a setting of another size";
    EXPECT_EQ(ExperienceState().GlobalProgress, 1234u);
    PutLE32(Four, 999999);
    ASSERT_TRUE(StoreSetting({GlobalProgressSettingID}, Four));
    // A value beyond the range is not refused: the load succeeds and the progress is cut to the
    // maximum.
    ASSERT_TRUE(LoadGlobalProgress());
    EXPECT_EQ(ExperienceState().GlobalProgress, GlobalProgressMax);
}

// -- Discovery grids ------------------------------------------------------------------------------

TEST_F(TExperienceTest, EveryColumnOfAGridOfAnyWidthKeepsItsOwnBitAndRoundTrips) {
    // Widths on both sides of a 32-bit word: 1 and 30 leave spare bits, 32 and 64 fill their
    // words, 33 and 65 need a further word for one column.
    for (int32_t W : {1, 30, 32, 33, 64, 65}) {
        SCOPED_TRACE(W);
        const int32_t H = 5;
        TPlayerExperiences E;
        TMapDiscovery& M = EnterMapDiscovery(E, StrToCStr("kelmora01"), W, H);
        // Rounded up for each row, not for the whole grid: width 33 takes 2 words a row, 10 in
        // all. No row shares a word with another.
        EXPECT_EQ(M.CellDat.size(), size_t((W + 31) / 32 * H));
        // Marking one cell changes that cell alone, the last column included.
        for (int32_t Z = 0; Z < H; ++Z) {
            M.Mark(W - 1, Z);
            for (int32_t Zo = 0; Zo < H; ++Zo)
                for (int32_t X = 0; X < W; ++X) EXPECT_EQ(M.Seen(X, Zo), X == W - 1 && Zo <= Z) << X << "," << Zo;
        }
        for (int32_t Z = 0; Z < H; ++Z)
            for (int32_t X = 0; X < W; ++X)
                if (Pattern(X, Z, W)) M.Mark(X, Z);
        // Without a range check column 32 of a 32-wide grid would land on bit 0 of the next row.
        // The comparison with the pattern below would show such a stray mark.
        M.Mark(W, 0);   // outside: nothing
        M.Mark(-1, 0);
        std::vector<uint8_t> Bytes;
        WriteExperiences(E, Bytes);
        TPlayerExperiences R;
        std::string Problem;
        ASSERT_TRUE(ReadExperiences(Bytes, R, Problem)) << Problem;
        ASSERT_EQ(R.Map.size(), 1u);
        EXPECT_EQ(R.Map[0], M);
        for (int32_t Z = 0; Z < H; ++Z)
            for (int32_t X = 0; X < W; ++X) EXPECT_EQ(R.Map[0].Seen(X, Z), Pattern(X, Z, W)) << X << "," << Z;
    }
}

TEST_F(TExperienceTest, AnOldPayloadReadsIntoWholeRowsWithTheColumnsItNeverHeldUnseen) {
    // Things 0; three maps with rows of w div 32 words: 64 x 2 (two words a row), 40 x 2 (one
    // word, columns 32..39 missing), 30 x 3 (no words at all).
    std::vector<uint8_t> Old;
    // The old layout opens with the count of things, without a tag, and the count of maps follows.
    AppendLE32(Old, 0);
    AppendLE32(Old, 3);
    // A map is its fixed-size name, width, height and then the words row by row, with W / 32 of
    // them a row, rounded down.
    const auto Map = [&Old](const char* Name, int32_t W, int32_t H, std::vector<uint32_t> Words) {
        const CStr N = StrToCStr(Name);
        Old.insert(Old.end(), N.begin(), N.end());
        AppendLE32(Old, uint32_t(W));
        AppendLE32(Old, uint32_t(H));
        for (uint32_t V : Words) AppendLE32(Old, V);
    };
    // Bit 31 of a row's second word is column 63, and the 0x2 in the third word is column 1 of row
    // 1.
    Map("kelmora01", 64, 2, {0x1, 0x80000000, 0x2, 0x0});
    Map("kelmora02", 40, 2, {0xFFFFFFFF, 0x4});
    Map("kelmora03", 30, 3, {});
    TPlayerExperiences R;
    std::string Problem;
    ASSERT_TRUE(ReadExperiences(Old, R, Problem)) << Problem;
    ASSERT_EQ(R.Map.size(), 3u);
    EXPECT_TRUE(R.Map[0].Seen(0, 0) && R.Map[0].Seen(63, 0) && R.Map[0].Seen(1, 1));
    EXPECT_EQ(R.Map[0].CellDat, (std::vector<uint32_t>{0x1, 0x80000000, 0x2, 0x0}));
    // Each stored row is one word and must be spread to two, so the 0x4 moves from word 1 to word
    // 2. Copied straight across, it would show up in row 0 as column 34.
    EXPECT_EQ(R.Map[1].CellDat, (std::vector<uint32_t>{0xFFFFFFFF, 0, 0x4, 0}));
    EXPECT_FALSE(R.Map[1].Seen(32, 0)) << "a column the old layout had no bit for";
    EXPECT_EQ(R.Map[2].CellDat, (std::vector<uint32_t>{0, 0, 0}));
    R.Map[2].Mark(29, 2);
    // One word a row at this width: row 2 is word 2 and column 29 its bit 29.
    EXPECT_EQ(R.Map[2].CellDat, (std::vector<uint32_t>{0, 0, 1u << 29}));
    // Written again, it is the current layout, and reads back the same.
    std::vector<uint8_t> Now;
    WriteExperiences(R, Now);
    // The tag in the first dword is what sets the current layout apart from the old one.
    EXPECT_EQ(GetLE32(Now.data()), DiscoveryPayloadTag);
    TPlayerExperiences Again;
    ASSERT_TRUE(ReadExperiences(Now, Again, Problem)) << Problem;
    EXPECT_EQ(Again.Map, R.Map);
}

TEST_F(TExperienceTest, ANamelessMapRecordEndsTheListWithARecoveryMessage) {
    TPlayerExperiences E;
    EnterMapDiscovery(E, StrToCStr("kelmora01"), 40, 4).Mark(3, 3);
    EnterMapDiscovery(E, StrToCStr("kelmora02"), 20, 2);
    EnterMapDiscovery(E, StrToCStr("kelmora03"), 20, 2);
    std::vector<uint8_t> Bytes;
    WriteExperiences(E, Bytes);
    // Twelve bytes stand before the first map. That map takes 16 for the name, 8 for width and
    // height and 2 words x 4 rows x 4 bytes, 56 together, so the second name starts at 68.
    const size_t Second = 12 + (16 + 8 + 2 * 4 * 4);
    // A zero first character makes the name empty.
    Bytes[Second] = 0;
    TPlayerExperiences R;
    // Leftover maps show that reading replaces the list and does not add to it.
    R.Map.resize(5);
    std::string Problem;
    // The read still counts as successful: the broken record costs the maps from there on, and the
    // message is how the loss is known.
    ASSERT_TRUE(ReadExperiences(Bytes, R, Problem)) << Problem;
    ASSERT_EQ(R.Map.size(), 1u) << "the maps before it stay, the ones held before are gone";
    EXPECT_TRUE(R.Map[0].Seen(3, 3));
    EXPECT_TRUE(CaughtContains("Unable to retrieve player discovery data."));
}

TEST_F(TExperienceTest, LevelsKeepTheirOwnGridsAndTheirAmbience) {
    TPlayerExperiences E;
    EXPECT_EQ(EnterMapDiscovery(E, StrToCStr("kelmora01"), 64, 40).CellDat.size(), 2u * 40u);
    E.Map[0].Mark(5, 5);
    EnterMapDiscovery(E, StrToCStr("kelmora02"), 10, 10);
    EXPECT_EQ(E.Map.size(), 2u);
    EXPECT_EQ(E.Current, 1);
    EXPECT_TRUE(EnterMapDiscovery(E, StrToCStr("kelmora01"), 64, 40).Seen(5, 5)) << "the same level reuses its grid";
    EXPECT_EQ(E.Map.size(), 2u);
    EXPECT_EQ(E.Current, 0);
    // Growing from 64 to 70 columns makes a row 3 words in place of 2, so rows must be carried
    // over one at a time: row 5 starts at word 10 before and at word 15 after.
    EXPECT_TRUE(EnterMapDiscovery(E, StrToCStr("kelmora01"), 70, 41).Seen(5, 5)) << "a level grown keeps what was seen";
    EXPECT_EQ(E.Map[0].CellDat.size(), 3u * 41u);
    ClearExperiences(E);
    EXPECT_TRUE(E.Map.empty());
    // -1 stands for no level entered, as an index into an emptied list would name nothing.
    EXPECT_EQ(E.Current, -1);

    struct TCase {
        const char* Level;
        const char* Music;
        float Volume;
        const char* Ambient;
        bool LongFog;
    } Cases[] = {
        {"kelmora04", "Msc_UWB2_Amb", 0.15f, "AmbUWBA", false},
        {"kelmora06", "Msc_UWB5_Amb", 0.25f, "", true},
        {"kelmora01", "Msc_UW01Amb", 0.3f, "", false},
        {"kelmora", "Msc_UW01Amb", 0.3f, "", false},
    };
    // The last two cases get the same result, so a level name without a number is served like
    // level 01.
    for (const TCase& C : Cases) {
        const TLevelAmbience A = LevelAmbience(C.Level);
        EXPECT_EQ(A.Music, C.Music) << C.Level;
        EXPECT_EQ(A.Volume, C.Volume) << C.Level;
        EXPECT_EQ(A.AmbientSet, C.Ambient) << C.Level;
        EXPECT_EQ(A.LongFog, C.LongFog) << C.Level;
    }
}

namespace {

// A level whose cells are all present and in rooms; Hidden cells are not visible.
class TOpenGrid : public TDiscoveryGrid {
public:
    // The absent cell (7, 7) is the very one the player stands in below: that does not stop the
    // cells around it from being found.
    bool CellPresent(int32_t X, int32_t Z) const override { return !(X == 7 && Z == 7); }
    // Column 15 is the grid's last column and lies outside every room.
    bool CellInRoom(int32_t X, int32_t Z) const override { return X < 15; }
    bool CellVisible(int32_t X, int32_t Z) const override { return !(X == 6 && Z == 8); }
};

}  // namespace

TEST_F(TExperienceTest, APlayerDiscoversThePresentVisibleCellsAroundThemOnceInsideTheBorder) {
    TPlayerExperiences E;
    EnterMapDiscovery(E, StrToCStr("kelmora01"), 16, 12);   // the centre cell is (8, 6)
    TOpenGrid Grid;
    TQVCharacter P;
    // Cell (7, 7): world x in [-600, 0), z in [600, 1200).
    EXPECT_EQ(DiscoverCells(E, Grid, -300, 900, P), 23) << "25 minus one absent and one hidden";
    EXPECT_EQ(P.Experience, 230u);
    EXPECT_EQ(ExperienceState().PendingExp, 230u);
    EXPECT_EQ(DiscoverCells(E, Grid, -300, 900, P), 0) << "seen cells earn nothing again";
    // At the edge: the border ring stays unseen.
    EXPECT_EQ(DiscoverCells(E, Grid, -8 * 600 + 1, -6 * 600 + 1, P), 4) << "cells (1..2, 1..2)";
    EXPECT_FALSE(E.Map[0].Seen(0, 0));
    EXPECT_EQ(DiscoverCells(E, Grid, 100 * 600, 0, P), 0) << "outside the grid";
    // World x of 4200 is column 15. Columns 13 and 14 are in reach and in rooms, so the zero comes
    // from the player's own cell being in no room.
    EXPECT_EQ(DiscoverCells(E, Grid, 7 * 600, 0, P), 0) << "not in a room";
    TPlayerExperiences None;
    EXPECT_EQ(DiscoverCells(None, Grid, 0, 0, P), 0) << "no level entered";

    // A frame of play: what is seen is earned, then trained (no bands: a point per experience
    // and 100 ms).
    TPlayerExperiences F;
    EnterMapDiscovery(F, StrToCStr("kelmora01"), 16, 12);
    TQVCharacter Q = WithSkill(4, 0, {2, 0, 0, 0, 0, 0});
    StartExperienceTimers(Q, 0);
    // No time has passed since the timers started, so the 230 earned in this frame are not yet
    // spent.
    EXPECT_EQ(ExperienceFrame(F, &Grid, -300, 900, Q, 0).Points, 0u);
    EXPECT_EQ(Q.Experience, 230u);
    // Without a grid discovery is left out and training goes on: 1000 ms at 100 ms a point give 10
    // points for 10 experience.
    EXPECT_EQ(ExperienceFrame(F, nullptr, 0, 0, Q, 1000).Points, 10u);
    EXPECT_EQ(Q.Skill[4].SklLvl, 10);
    EXPECT_EQ(Q.Experience, 220u);
}

TEST_F(TExperienceTest, TheGameLevelsGridShowsOnlyTheCellsOfShownRooms) {
    const std::string_view Rows[] = {"aaaabbb", "aaaabbb", "aaaabbb"};
    const std::unique_ptr<TAsciiLevel> L = TAsciiLevel::FromRooms(Rows);
    // Built once and kept: the room states changed further down must show through it without a new
    // grid.
    const TLevelDiscoveryGrid Grid(L->Manager);
    const TA2i Ext = Grid.Extent();
    ASSERT_EQ(Ext, L->Sector->GridExt);
    TPlayerExperiences E;
    EnterMapDiscovery(E, StrToCStr("kelmora01"), Ext[0], Ext[1]);
    // The level puts a margin round the letters. This is its width in cells, by which grid cells
    // and map columns differ.
    const int32_t Ring = L->Origin[0] / L->Scale[0];
    const auto Letter = [&](int32_t X, int32_t Z) -> char {
        const int32_t Mx = X - Ring, Mz = Z - Ring;
        return Mx >= 0 && Mz >= 0 && Mz < 3 && Mx < 7 ? Rows[size_t(Mz)][size_t(Mx)] : '.';
    };
    // Map column 2, row 1. Two cells each way reach map columns 0 to 4, which are the four columns
    // of room a and the first of room b.
    const int32_t Px = Ring + 2, Pz = Ring + 1;
    // Counts the expected cells from the letters alone, with the border ring cut off, so the
    // result does not lean on the code under test.
    const auto Expected = [&](char Room) {
        int N = 0;
        for (int32_t Z = std::max(Pz - 2, 1); Z <= std::min(Pz + 2, Ext[1] - 2); ++Z)
            for (int32_t X = std::max(Px - 2, 1); X <= std::min(Px + 2, Ext[0] - 2); ++X) N += Letter(X, Z) == Room;
        return N;
    };
    const TA2f At = L->Manager.IdxToPos2(Pz * Ext[0] + Px);
    const int32_t RoomA = L->Manager.RoomOfCell(Pz * Ext[0] + Px), RoomB = L->Manager.RoomOfCell(Pz * Ext[0] + Ring + 5);
    // Room numbers start at 1 and are used less one as an index below, so 0 or less must stop the
    // test here.
    ASSERT_GT(RoomA, 0);
    ASSERT_GT(RoomB, 0);
    ASSERT_NE(RoomA, RoomB);
    TQVCharacter P;
    EXPECT_EQ(DiscoverCells(E, Grid, At[0], At[1], P), 0) << "no room shown yet";
    // Bit 0 of State is what makes a room count as shown here.
    L->Manager.Room[size_t(RoomA - 1)].State |= 1;
    EXPECT_EQ(DiscoverCells(E, Grid, At[0], At[1], P), Expected('a'));
    EXPECT_GT(Expected('a'), 0);
    L->Manager.Room[size_t(RoomB - 1)].State |= 1;
    // Room a is still shown, but its cells were seen by the call before, so just room b's are new.
    EXPECT_EQ(DiscoverCells(E, Grid, At[0], At[1], P), Expected('b')) << "the next room's cells in reach, once shown";
    EXPECT_GT(Expected('b'), 0);
    EXPECT_EQ(P.Experience, uint32_t(10 * (Expected('a') + Expected('b'))));
    EXPECT_FALSE(E.Map[0].Seen(Ring - 1, Pz)) << "no room there";

    // Out of the player's navigation mode (the level's sector is no scene in that mode) no roof
    // hides a room: a room drawn is in sight, its roof on or off.
    for (TGridEnvRoom& R : L->Manager.Room) R.State = 0;
    // A fresh record, since in the first one the cells in reach are already seen and would count
    // 0.
    TPlayerExperiences Drawn;
    EnterMapDiscovery(Drawn, StrToCStr("kelmora01"), Ext[0], Ext[1]);
    // Only room b is drawn: room a adds nothing, although the player stands in it.
    L->Manager.Room[size_t(RoomB - 1)].Visibility = 1;
    EXPECT_EQ(DiscoverCells(Drawn, Grid, At[0], At[1], P), Expected('b')) << "the drawn room's cells";
}
