// Quality grades: draws with a fixed seed, the modifier rows (held to a byte, repeatable), the
// adjective in names and descriptions with their articles, grades applied to scene instances.
// Outfit colour schemes: the scheme's draws and each material slot's colour by kind and role.
#include "game/data/items/QV_ItemQuality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "core/maths/LM_Random.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "support/LM_CatchSink.h"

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

bool IsPaletteHue(int Hue) { return std::find(std::begin(OutfitClothHues), std::end(OutfitClothHues), Hue) != std::end(OutfitClothHues); }

TEST(OutfitColours, SchemesFollowTheirDraws) {
    SetRandomSeed(99);
    constexpr int Rolls = 30000;
    std::map<int, int> ClothHue, ClothShade, Trim, LeatherShade;
    int Special = 0, TrimsUsePair = 0;
    for (int I = 0; I < Rolls; ++I) {
        const TOutfitScheme S = RandomiseItemColourScheme(true);
        ++ClothHue[S.Cloth1 >> 3];
        ++ClothShade[S.Cloth1 & 7];
        ++ClothShade[S.Cloth2 & 7];
        ++Trim[S.Fitting];
        ++LeatherShade[S.LeatherShade];
        TrimsUsePair += S.TrimsUsePair;
        EXPECT_EQ(S.PairUsed, 0);
        EXPECT_EQ(S.FittingPair, 0);
        if (S.MetalPair != 0) {
            ++Special;
            bool Listed = false;
            for (const auto& P : OutfitMetalPairs) Listed |= P[0] == S.Metal && P[1] == S.MetalPair;
            EXPECT_TRUE(Listed) << int(S.Metal) << ' ' << int(S.MetalPair);
        } else {
            EXPECT_TRUE(S.Metal == 3 || S.Metal == 4) << int(S.Metal);
        }
    }
    // A palette hue half the time, else any of 32: a palette hue 1/14 + 1/64, another 1/64.
    EXPECT_NEAR(ClothHue[14] / double(Rolls), 1.0 / 14 + 1.0 / 64, 0.006);
    EXPECT_NEAR(ClothHue[15] / double(Rolls), 1.0 / 64, 0.004);
    int Palette = 0;
    for (auto [Hue, N] : ClothHue) Palette += IsPaletteHue(Hue) ? N : 0;
    EXPECT_NEAR(Palette / double(Rolls), 0.5 + 0.5 * 7 / 32, 0.015);
    // Shade 7 - Round(r x r x 7): 7 while r x r x 7 < 0.5, so for r below the root of 1/14.
    EXPECT_NEAR(ClothShade[7] / (2.0 * Rolls), std::sqrt(1.0 / 14), 0.01);
    EXPECT_NEAR(ClothShade[0] / (2.0 * Rolls), 1 - std::sqrt(13.0 / 14), 0.006);
    EXPECT_EQ(LeatherShade.size(), 2u);
    EXPECT_NEAR(LeatherShade[3] / double(Rolls), 0.5, 0.015);
    // Trims: 3 or 4 one time in three, else 83..85.
    EXPECT_EQ(Trim.size(), 5u);
    EXPECT_NEAR((Trim[3] + Trim[4]) / double(Rolls), 1.0 / 3, 0.015);
    EXPECT_NEAR((Trim[83] + Trim[84] + Trim[85]) / double(Rolls), 2.0 / 3, 0.015);
    EXPECT_NEAR(Special / double(Rolls), 0.2, 0.01);
    EXPECT_NEAR(TrimsUsePair / double(Rolls), 0.5, 0.015);
    // Without special pairs there are none.
    for (int I = 0; I < 2000; ++I) {
        const TOutfitScheme S = RandomiseItemColourScheme(false);
        ASSERT_EQ(S.MetalPair, 0);
        ASSERT_TRUE(S.Metal == 3 || S.Metal == 4);
    }
}

TEST(OutfitColours, MaterialSlotsTakeTheSchemeByKindAndRole) {
    TOutfitScheme Scheme;
    Scheme.Cloth1 = 14 << 3 | 2;   // the light variants lift shade 2 to 4, shade 7 stays 7
    Scheme.Cloth2 = 25 << 3 | 7;
    Scheme.LeatherShade = 4;
    Scheme.Fitting = 84;
    Scheme.Metal = 108;
    Scheme.MetalPair = 64;
    Scheme.TrimsUsePair = 1;
    struct TRow {
        const char* Name;
        uint8_t Kind, Variant, Role;
        uint8_t PairUsed, MetalPair, FittingPair;   // the scheme's values for this row
        // Wanted: the share of rolls giving each listed colour (the rest anything in Lo..Hi, shade
        // within ShadeLo..ShadeHi), the second value after, and PairUsed after.
        std::map<int, double> Shares;
        int Lo, Hi, ShadeLo, ShadeHi;
        int Second, PairUsedAfter;
    };
    const TRow Rows[] = {
        {"cloth: the two scheme colours a third each", 0, 0, 0, 0, 64, 0, {{14 << 3 | 2, 1 / 3.0}, {25 << 3 | 7, 1 / 3.0}}, 0, 255, 0, 7, 9, 0},
        {"light cloth: the scheme colours lifted", 0, 1, 0, 0, 64, 0, {{14 << 3 | 4, 1 / 3.0}, {25 << 3 | 7, 1 / 3.0}}, 0, 255, 4, 7, 9, 0},
        // One time in five a cloth colour (a scheme one two times in three), else hues 5..11.
        {"leather main", 1, 0, 0, 0, 64, 0, {{14 << 3 | 2, 1 / 15.0}, {25 << 3 | 7, 1 / 15.0}}, 0, 255, 0, 7, 9, 0},
        {"leather trim: never a scheme colour", 1, 2, 2, 0, 64, 0, {}, 40, 92, 0, 4, 9, 0},
        {"metal fittings take the metal pair", 2, 0, 3, 0, 64, 0, {{108, 1.0}}, 0, 0, 0, 0, 64, 1},
        {"metal fittings without a pair", 2, 0, 3, 0, 0, 0, {{108, 1.0}}, 0, 0, 0, 0, 9, 0},
        {"a trim after the pair was used", 2, 0, 2, 1, 64, 0, {{108, 1.0}}, 0, 0, 0, 0, 64, 1},
        {"a trim before", 2, 0, 2, 0, 64, 0, {{84, 1.0}}, 0, 0, 0, 0, 9, 0},
        {"a trim with a second value of its own", 2, 0, 2, 0, 64, 12, {{84, 1.0}}, 0, 0, 0, 0, 12, 0},
        {"light metal", 2, 1, 0, 0, 64, 0, {{2, 0.5}, {3, 0.5}}, 0, 0, 0, 0, 9, 0},
        {"main metal: the scheme's three times in four", 2, 0, 0, 0, 64, 0, {{4, 3 / 4.0 + 1 / 8.0}, {3, 1 / 8.0}}, 0, 0, 0, 0, 9, 0},
        {"other metal roles: dark or the second band", 2, 0, 1, 0, 64, 0, {}, 3, 71, 0, 7, 9, 0},
        {"another kind keeps its colour", 5, 0, 0, 0, 64, 0, {{77, 1.0}}, 0, 0, 0, 0, 9, 0},
    };
    SetRandomSeed(4242);
    constexpr int Rolls = 12000;
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        std::map<int, int> Got;
        int Others = 0;
        for (int I = 0; I < Rolls; ++I) {
            TOutfitScheme S = Scheme;
            S.PairUsed = R.PairUsed;
            S.MetalPair = R.MetalPair;
            S.FittingPair = R.FittingPair;
            uint8_t Slot[16] = {R.Kind, R.Variant, 77, 9, 0, R.Role};
            const uint8_t Colour = RandomiseMatColour(Slot, S);
            ASSERT_EQ(Slot[2], Colour);
            ASSERT_EQ(Slot[3], R.Second);
            ASSERT_EQ(S.PairUsed, R.PairUsedAfter);
            if (R.Shares.count(Colour)) {
                ++Got[Colour];
            } else {
                ++Others;
                ASSERT_GE(Colour, R.Lo);
                ASSERT_LE(Colour, R.Hi);
                if (R.Kind != 2) {
                    ASSERT_GE(Colour & 7, R.ShadeLo);
                    ASSERT_LE(Colour & 7, R.ShadeHi);
                } else {
                    ASSERT_TRUE((Colour >= 3 && Colour <= 7) || (Colour >= 67 && Colour <= 71)) << int(Colour);
                }
            }
        }
        double Listed = 0;
        for (auto [Colour, Share] : R.Shares) {
            // A random colour may hit a listed one now and then (1 in 256 for cloth).
            EXPECT_NEAR(Got[Colour] / double(Rolls), Share, 0.02) << Colour;
            Listed += Share;
        }
        EXPECT_NEAR(Others / double(Rolls), 1 - Listed, 0.02);
    }
}

TEST(OutfitColours, TheSameSeedGivesTheSameOutfit) {
    auto Outfit = [](uint32_t Seed) {
        SetRandomSeed(Seed);
        TOutfitScheme S = RandomiseItemColourScheme(true);
        std::vector<TCApparel> Pieces(3);
        for (TCApparel& P : Pieces) {
            for (int K = 0; K < 4; ++K) {
                P.ProcMats.Mats[K][0] = uint8_t(K % 3);
                P.ProcMats.Mats[K][5] = uint8_t(K);
            }
            RecolourApparel(P, S);
        }
        std::vector<uint8_t> Colours;
        for (const TCApparel& P : Pieces)
            for (const auto& M : P.ProcMats.Mats) { Colours.push_back(M[2]); Colours.push_back(M[3]); }
        return Colours;
    };
    EXPECT_EQ(Outfit(31337), Outfit(31337));
    EXPECT_NE(Outfit(31337), Outfit(31338));
}

class QualityInstances : public TCatchSinkTest {
protected:
    void TearDown() override {
        BaseObjectDB().Clear();
        SceneObjectDB().Clear();
        TCatchSinkTest::TearDown();
    }
    static void Put(TObjectDB& DB, uint32_t UID, std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Blocks) {
        std::vector<uint8_t> Data;
        uint32_t Cls = 0;
        for (auto& [Type, P] : Blocks) {
            const size_t At = AddPropBlock(Data, Type, uint32_t(P.size()));
            std::copy(P.begin(), P.end(), Data.begin() + ptrdiff_t(At));
            Cls |= Type;
        }
        int32_t H = -1;
        ASSERT_TRUE(DB.AddEntry(UID, H));
        ASSERT_TRUE(DB.SetEntryData(H, Data));
        DB.SetObjCls(H, Cls);
    }
    template <class T>
    static std::vector<uint8_t> Bytes(const T& R) {
        std::vector<uint8_t> P(sizeof(T));
        std::memcpy(P.data(), &R, sizeof(T));
        return P;
    }
    static TCLink Link(uint32_t Template) {
        TCLink L{};
        L.TemplateUID = Template;
        return L;
    }
};

// An "Exceptional" grade on a scene instance: its values come from the template, and applying it
// again (as every refresh of saved instances does) gives the same record, shade and all.
TEST_F(QualityInstances, AGradeAppliedToASceneInstanceComesFromItsTemplate) {
    const TCApparel T = Template(7, 40, 20);
    Put(BaseObjectDB(), 5, {{PB_Link, Bytes(Link(0))}, {PB_ApparelRec, Bytes(T)}});
    TCApparel Own = T;
    Own.Impact = 3;                      // left from an earlier grade
    Own.ProcMats.Mats[0][2] = 9 << 3 | 6; // the instance's own colour
    Own.ProcMats.Mats[1][2] = 2 << 3 | 1;
    Put(SceneObjectDB(), 7, {{PB_Link, Bytes(Link(5))}, {PB_ApparelRec, Bytes(Own)}, {PB_ApparelRec, Bytes(Own)}});
    std::vector<uint8_t> First;
    for (int Pass = 0; Pass < 3; ++Pass) {
        ASSERT_TRUE(ApplyQualityToInstance(ScopeScene | 7, 7));
        std::vector<uint8_t> Data;
        ASSERT_TRUE(GetObjData(ScopeScene | 7, Data));
        if (Pass == 0) First = Data;
        EXPECT_EQ(Data, First) << "pass " << Pass;
    }
    for (int Block = 0; Block < 2; ++Block) {
        TCApparel A;
        std::memcpy(&A, First.data() + 8 + sizeof(TCLink) + 8 + Block * (8 + sizeof(TCApparel)), sizeof A);
        EXPECT_EQ(A.Quality, 7);
        EXPECT_EQ(A.Impact, 52);                   // Round(40 x 1.3)
        EXPECT_EQ(A.ProcMats.Wear, 16);
        EXPECT_EQ(A.ProcMats.Mats[0][2], 5 << 3 | 4) << "the template's metal colour a shade lighter";
        EXPECT_EQ(A.ProcMats.Mats[1][2], 2 << 3 | 1) << "cloth keeps the instance's colour";
    }
    // Not a scene instance, no template, no apparel: nothing to do.
    EXPECT_FALSE(ApplyQualityToInstance(5, 7));
    Put(SceneObjectDB(), 8, {{PB_Link, Bytes(Link(0))}, {PB_ApparelRec, Bytes(Own)}});
    EXPECT_FALSE(ApplyQualityToInstance(ScopeScene | 8, 7));
    Put(SceneObjectDB(), 9, {{PB_Link, Bytes(Link(5))}});
    EXPECT_FALSE(ApplyQualityToInstance(ScopeScene | 9, 7));
    EXPECT_TRUE(Caught.empty()) << Caught[0].Line();

    // A second apparel block cut short: reported naming the object, and neither block is written.
    Put(SceneObjectDB(), 10, {{PB_Link, Bytes(Link(5))}, {PB_ApparelRec, Bytes(Own)}, {PB_ApparelRec, std::vector<uint8_t>(300)}});
    std::vector<uint8_t> Before, After;
    ASSERT_TRUE(GetObjData(ScopeScene | 10, Before));
    EXPECT_FALSE(ApplyQualityToInstance(ScopeScene | 10, 7));
    ASSERT_TRUE(GetObjData(ScopeScene | 10, After));
    EXPECT_EQ(After, Before);
    ASSERT_EQ(CaughtErrors().size(), 1u);
    EXPECT_EQ(CaughtErrors()[0],
              "Error: Error applying apparel quality: object $8000000A: TCApparel block holds 300 bytes, the record needs 508.");

    // An instance whose link names itself as its template is refused rather than rewritten from itself.
    ClearCaught();
    Put(SceneObjectDB(), 11, {{PB_Link, Bytes(Link(ScopeScene | 11))}, {PB_ApparelRec, Bytes(Own)}});
    ASSERT_TRUE(GetObjData(ScopeScene | 11, Before));
    EXPECT_FALSE(ApplyQualityToInstance(ScopeScene | 11, 7));
    ASSERT_TRUE(GetObjData(ScopeScene | 11, After));
    EXPECT_EQ(After, Before);
    ASSERT_EQ(CaughtErrors().size(), 1u);
    EXPECT_EQ(CaughtErrors()[0], "Error: Error applying apparel quality: object $8000000B: its TemplateUID $8000000B is no base object.");
}

}  // namespace
