// Quality grades: draws with a fixed seed, the modifier rows (held to a byte, repeatable), and the
// adjective in names and descriptions with their articles.
#include "game/data/QV_ItemQuality.h"

#include <gtest/gtest.h>

#include <map>

#include "core/maths/LM_Random.h"

namespace {

TEST(ItemQuality, DrawsFollowTheLevelAndGradeWeights) {
    SetRandomSeed(20261215);
    constexpr int Draws = 40000;
    // Type 3, $80 (centre 0, spread 0): the level-0 grades, plain 2 : Light 1 : Heavy 1.
    std::map<int, int> Got;
    for (int I = 0; I < Draws; ++I) ++Got[RollApparelQuality(0x80, 3)];
    EXPECT_EQ(Got.size(), 3u);
    EXPECT_NEAR(Got[0] / double(Draws), 0.5, 0.02);
    EXPECT_NEAR(Got[3] / double(Draws), 0.25, 0.02);   // "Light"
    EXPECT_NEAR(Got[4] / double(Draws), 0.25, 0.02);   // "Heavy"
    // Type 1, spread 2 around 0 (levels -1..1): levels weigh 50, 100, 50.
    std::map<int, int> Levels;
    for (int I = 0; I < Draws; ++I) ++Levels[QualityRow(1).Grade[RollApparelQuality(0xA0, 1)].Level];
    EXPECT_NEAR(Levels[-1] / double(Draws), 0.25, 0.02);
    EXPECT_NEAR(Levels[0] / double(Draws), 0.5, 0.02);
    EXPECT_NEAR(Levels[1] / double(Draws), 0.25, 0.02);
    // Centre -2 (sign bit 3), spread 0 on type 7: "Rusted" or "Damaged", one each.
    std::map<int, int> Low;
    for (int I = 0; I < 2000; ++I) ++Low[RollApparelQuality(0x8A, 7)];
    EXPECT_EQ(Low.size(), 2u);
    EXPECT_GT(Low[1], 0);
    EXPECT_GT(Low[2], 0);
    EXPECT_EQ(RollApparelQuality(0x80, 0), 0) << "type 0 has no grades";
    EXPECT_EQ(RollApparelQuality(0x05, 3), 5) << "a grade already drawn";
    // The same seed gives the same grades.
    SetRandomSeed(7);
    std::vector<int> A, B;
    for (int I = 0; I < 50; ++I) A.push_back(RollApparelQuality(0xF0, 6));
    SetRandomSeed(7);
    for (int I = 0; I < 50; ++I) B.push_back(RollApparelQuality(0xF0, 6));
    EXPECT_EQ(A, B);
}

TCApparel Template(uint8_t Type, uint8_t Protect, uint8_t Encumb) {
    TCApparel T{};
    T.AprlType = Type;
    T.Impact = T.Slash = T.Crush = T.Pierce = Protect;
    T.Cover = 100;
    T.Encumb = Encumb;
    T.ProcMats.Mats[0][0] = 2;   // metal, hue 5 shade 3, shine 100
    T.ProcMats.Mats[0][2] = 5 << 3 | 3;
    T.ProcMats.Mats[0][3] = 100;
    T.ProcMats.Mats[1][0] = 0;   // cloth, shine 90
    T.ProcMats.Mats[1][3] = 90;
    return T;
}

TEST(ItemQuality, ModifiersRewriteFromTheTemplateHeldToAByte) {
    struct TRow {
        const char* Name;
        uint8_t Type, Grade, Protect, Encumb;
        uint8_t Impact, Slash, Cover, EncumbOut, Wear, MetalColour, MetalShine, ClothShine;
    };
    const TRow Rows[] = {
        {"plain (M1)", 3, 0, 40, 20, 40, 40, 100, 20, 80, 5 << 3 | 3, 100, 90},
        {"Rusted (M15) keeps encumbrance, Wear 255", 7, 1, 40, 20, 28, 28, 90, 99, 255, 1 << 3 | 3, 50, 60},
        {"Worn (M16)", 1, 1, 40, 20, 32, 32, 90, 99, 160, 5 << 3 | 3, 66, 60},
        {"Crude (M5) below zero holds at 0", 3, 2, 3, 20, 0, 0, 90, 20, 100, 5 << 3 | 3, 75, 90},
        {"Heavy (M4) past 255 holds at 255", 2, 4, 250, 20, 255, 255, 100, 20, 80, 5 << 3 | 3, 100, 90},
        {"Exceptional (M9)", 3, 6, 40, 20, 50, 60, 100, 18, 16, 5 << 3 | 3, 130, 90},
        {"Fine (M2): metal a shade lighter", 4, 2, 40, 20, 40, 40, 100, 20, 40, 5 << 3 | 4, 115, 90},
        {"Exceptional (M21): metal a shade lighter", 7, 7, 40, 20, 52, 52, 110, 16, 16, 5 << 3 | 4, 115, 90},
        {"Heavy (M19) x 1.2", 7, 5, 200, 250, 240, 240, 100, 255, 80, 5 << 3 | 3, 100, 90},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        const TCApparel T = Template(R.Type, R.Protect, R.Encumb);
        TCApparel I = T;
        I.Encumb = 99;   // the instance's own value, kept where a modifier leaves encumbrance alone
        for (int Pass = 0; Pass < 2; ++Pass) {   // refreshed instances come out the same
            ApplyQualityGrade(I, T, R.Grade);
            EXPECT_EQ(I.Quality, R.Grade);
            EXPECT_EQ(I.Impact, R.Impact);
            EXPECT_EQ(I.Slash, R.Slash);
            EXPECT_EQ(I.Cover, R.Cover);
            EXPECT_EQ(I.Encumb, R.EncumbOut == 99 ? 99 : R.EncumbOut);
            EXPECT_EQ(I.ProcMats.Wear, R.Wear);
            EXPECT_EQ(I.ProcMats.Mats[0][2], R.MetalColour) << "pass " << Pass;
            EXPECT_EQ(I.ProcMats.Mats[0][3], R.MetalShine);
            EXPECT_EQ(I.ProcMats.Mats[1][3], R.ClothShine);
        }
    }
    // A grade with bit 7 set, or one past its row, copies the template's base values only.
    const TCApparel T = Template(1, 40, 20);
    TCApparel I{};
    ApplyQualityGrade(I, T, 0x85);
    EXPECT_EQ(I.Quality, 0x85);
    EXPECT_EQ(I.Impact, 40);
    EXPECT_EQ(I.ProcMats.Wear, 80);
    ApplyQualityGrade(I, T, 9);
    EXPECT_EQ(I.Slash, 40);
}

TEST(ItemQuality, NamesTakeTheAdjectiveAndTheirArticle) {
    struct TRow {
        uint8_t Type, Grade;
        const char* Caption;
        const char* Description;
        const char* WantCaption;
        const char* WantDescription;
    };
    const TRow Rows[] = {
        {3, 6, "Shirt", "linen shirt.", "Exceptional Shirt", "An exceptional linen shirt."},
        {3, 0, "Helm", "iron helm.", "Helm", "An iron helm."},
        {3, 2, "Helm", "iron helm.", "Crude Helm", "A crude iron helm."},
        {3, 6, "Shirt", "A \x10shirt of linen.", "Exceptional Shirt", "A exceptional shirt of linen."},
        {3, 0, "Shirt", "A \x10 shirt.", "Shirt", "A shirt."},
        {0, 6, "Shirt", "linen shirt.", "Shirt", "linen shirt."},   // no grades for type 0
        {3, 6, "Shirt", "x", "Exceptional Shirt", "x"},              // one character: left alone
        {3, 0x86, "Helm", "steel helm.", "Helm", "A steel helm."},   // still to be drawn: no adjective
    };
    for (const TRow& R : Rows) {
        TCApparel A{};
        A.AprlType = R.Type;
        A.Quality = R.Grade;
        std::string Caption = R.Caption, Description = R.Description;
        GetQualityItemName(A, Caption, Description);
        EXPECT_EQ(Caption, R.WantCaption) << R.Description;
        EXPECT_EQ(Description, R.WantDescription) << R.Description;
    }
}

}  // namespace
