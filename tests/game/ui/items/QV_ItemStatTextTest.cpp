// An item pop-up's words and numbers: the description variant an item's condition picks (cut and
// short texts read only their own bytes), the weapon values, the quoted price, the stat tables
// with their rows and optional lines, and where LayoutControls puts them.
#include "game/ui/items/QV_ItemStatControls.h"
#include "game/ui/items/QV_ItemStatText.h"
#include "gui/forms/LM_GUI_Controls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The text in a heap block of exactly its size, so a read past its end is caught by the address
// sanitizer rather than landing in a string's spare capacity.
std::string VariantOf(const std::string& Text, int Condition) {
    std::unique_ptr<char[]> Exact(new char[Text.size() + 1]);
    std::memcpy(Exact.get(), Text.data(), Text.size());
    const std::string_view View(Exact.get(), Text.size());
    return DescriptionForCondition(View, Condition);
}

uint32_t Depleted(uint32_t Byte) { return Byte << 16; }

TEST(ItemStatText, ConditionIsTheDepletionByteInPercent) {
    const std::pair<uint32_t, int> Cases[] = {{0, 0}, {64, 25}, {65, 25}, {66, 26}, {128, 50}, {191, 75}, {255, 100}};
    for (const auto& [Byte, Percent] : Cases) EXPECT_EQ(ItemConditionPercent(Depleted(Byte) | 0x80000123), Percent) << Byte;
}

TEST(ItemStatText, TheFirstVariantWhoseThresholdReachesTheConditionReplacesTheText) {
    // Markers of 8 characters ("@" first, the threshold 6th and 7th); " ~ " before each next one.
    const std::string Torch = "A torch.@fuel25: Bright flame. ~ @fuel75: Low flame. ~ @fuel00: Embers.";
    struct TCase {
        int Condition;
        const char* Shown;
    };
    const TCase Cases[] = {
        {0, " Bright flame."},
        {25, " Bright flame."},
        {26, " Low flame."},
        {ItemConditionPercent(Depleted(128)), " Low flame."},   // half spent: the first threshold of 50 or more
        {75, " Low flame."},
        {76, " Embers."},
        {100, " Embers."},   // "00" stands for 100
    };
    for (const TCase& C : Cases) EXPECT_EQ(VariantOf(Torch, C.Condition), C.Shown) << C.Condition;
}

TEST(ItemStatText, TextsWithoutAFittingVariantStayWhole) {
    const std::pair<std::string, int> Cases[] = {
        {"No variants here.", 50},
        {"", 0},
        {"Only low: @cond20:worn ~ @cond40:torn", 41},     // nothing reaches 41
        {"Letters: @condxy:never", 0},                     // not a threshold
    };
    for (const auto& [Text, Condition] : Cases) EXPECT_EQ(VariantOf(Text, Condition), Text) << Text;
}

TEST(ItemStatText, ShortAndCutTextsAreReadOnlyWithinTheirBytes) {
    struct TCase {
        std::string Text;
        int Condition;
        std::string Shown;
    };
    const TCase Cases[] = {
        {"@", 0, "@"},                        // a lone marker start
        {"@cond5:", 0, "@cond5:"},          // seven characters: no room for a marker
        {"Worn.@cond50", 0, "Worn.@cond50"},   // a marker cut at the text's end
        {"@cond50:", 0, ""},                 // a whole marker and nothing after it
        {"@cond50:ab@", 0, ""},              // the next "@" closer than the separator
        {"@cond50:abcd@", 0, "a"},           // the separator taken off before the next "@"
        {"@condxy:a ~ @cond50:b", 10, "b"}, // a broken marker passed over
        {"x@@@@@@@", 0, "x@@@@@@@"},         // markers too short all the way to the end
        {"@cond50:a ~ @co", 60, "@cond50:a ~ @co"},   // the last marker cut short: no variant
    };
    for (const TCase& C : Cases) EXPECT_EQ(VariantOf(C.Text, C.Condition), C.Shown) << C.Text;
}

TEST(ItemStatText, WeaponValuesFollowWeightBalanceAndImpact) {
    struct TCase {
        uint8_t Weight, Balance, ImpactAdj;
        uint32_t Flags;
        float W, I, B;
    };
    const TCase Cases[] = {
        {45, 60, 127, 0, 0.45f, 2.5f, 3.0f},            // the sample short sword: d = 0.52 / 1.04
        {0, 100, 127, 0, 0.0f, 0.480769f, 5.0f},         // balance 100 still counts its share
        {50, 120, 137, 0, 0.5f, 1.942308f, 6.0f},        // above 100 the balance share drops out
        {100, 0, 0, 0, 1.0f, -1.061538f, 0.0f},          // a negative impact (draws no dots)
        {200, 200, 255, WF_FixedDescription, 1, 5, 0},   // fixed description values
    };
    for (const TCase& C : Cases) {
        TCWeapon W{};
        W.Weight = C.Weight;
        W.Balance = C.Balance;
        W.ImpactAdj = C.ImpactAdj;
        W.WFlags = C.Flags;
        const TWeaponValues V = WeaponValues(W);
        EXPECT_NEAR(V.Weight, C.W, 1e-5f) << int(C.Weight) << "/" << int(C.Balance);
        EXPECT_NEAR(V.Impact, C.I, 1e-5f) << int(C.Weight) << "/" << int(C.Balance);
        EXPECT_NEAR(V.Balance, C.B, 1e-5f) << int(C.Weight) << "/" << int(C.Balance);
    }
}

TEST(ItemStatText, ThePlayersOwnItemsQuoteAQuarterAShopsItsFullValue) {
    struct TCase {
        uint16_t Packed;
        uint32_t State;
        uint32_t Money;   // D | T << 8 | C << 16
    };
    const TCase Cases[] = {
        {100, 0, 0x000201},                          // 25: 2 T 1 D
        {100, ItemStateShopOwned, 0x000804},         // 100: 8 T 4 D
        {uint16_t(0x8000 | 3), 0x00400000, 0x000900},   // 3 x 144 = 432, a quarter 108 = 9 T
        {uint16_t(0xC000 | 100), ItemStateShopOwned, 1000u << 16},   // 100 x 1440
        {uint16_t(0xC000 | 100), 0, 250u << 16},
        {3, 0, 0},                                   // a quarter of 3 rounds down to nothing
    };
    for (const TCase& C : Cases) EXPECT_EQ(PopUpPrice(C.Packed, C.State), C.Money) << std::hex << C.Packed << " " << C.State;
}

// The sheet as (caption or value class, x, row) triples: a label's caption, a value's class id.
struct TRow {
    std::string What;
    int16_t X, Row;
};
std::vector<TRow> Rows(const TStatSheet& S) {
    std::vector<TRow> Out;
    for (const TGUIControl& C : S.Controls)
        Out.push_back({C.CntrlClass == CC_Label && C.Style == StatLabelStyle ? C.FCaption
                                                                             : C.CntrlClass == CC_Label ? "=" + C.FCaption
                                                                                                        : std::to_string(C.CntrlClass),
                       C.px, C.py});
    return Out;
}
void ExpectRows(const TStatSheet& S, const std::vector<TRow>& Want, const char* Name) {
    const std::vector<TRow> Got = Rows(S);
    ASSERT_EQ(Got.size(), Want.size()) << Name;
    for (size_t I = 0; I < Want.size(); ++I) {
        EXPECT_EQ(Got[I].What, Want[I].What) << Name << " record " << I;
        EXPECT_EQ(Got[I].X, Want[I].X) << Name << " record " << I;
        EXPECT_EQ(Got[I].Row, Want[I].Row) << Name << " record " << I;
    }
}
const std::string Rating = std::to_string(IC_Rating), Gauge = std::to_string(IC_Gauge), Money = std::to_string(IC_Money),
                  Sockets = std::to_string(IC_Sockets);

TEST(ItemStatText, WeaponSheetsListBaseDamageAndOptionalLinesOnTheirRows) {
    TCWeapon Sword{};
    Sword.Weight = 45; Sword.Balance = 60; Sword.ImpactAdj = 127;
    Sword.Slash = 60; Sword.Crush = 10; Sword.Pierce = 5; Sword.Thrust = 50;
    Sword.BattleRnk = 0x02;
    // No switches: base lines and the damage above 5 (pierce at 5 stays out); nothing optional.
    TStatSheet S = WeaponStatSheet(Sword, {});
    ExpectRows(S, {{"Weight", 156, 3}, {Gauge, 152, RowSame}, {"Impact", 156, RowDown6}, {Rating, 152, RowSame},
                   {"Balance", 156, RowDown5}, {Rating, 152, RowSame}, {"Slash", 156, RowDown6}, {Rating, 152, RowSame},
                   {"Crush", 156, RowDown6}, {Rating, 152, RowSame}, {"Thrust", 156, RowDown6}, {Rating, 152, RowSame}},
               "plain sword");
    EXPECT_EQ(S.HgtOffset, 0);
    EXPECT_FLOAT_EQ(S.Controls[1].value.F(), 0.45f);
    EXPECT_FLOAT_EQ(S.Controls[7].value.F(), 3.0f);   // slash 60 x 0.05

    // In the arena: rank 0 shows no rank line, its 2 points a line of one dot on the first
    // optional row.
    TStatExtras Arena;
    Arena.Switches.ShowBattleRank = true;
    S = WeaponStatSheet(Sword, Arena);
    ASSERT_EQ(S.Controls.size(), 14u);
    EXPECT_EQ(S.Controls[12].FCaption, "Points");
    EXPECT_EQ(S.Controls[12].py, 43);
    EXPECT_FLOAT_EQ(S.Controls[13].value.F(), 1.0f);
    EXPECT_EQ(S.HgtOffset, 20);

    // A socketed rank-1 weapon in a shop, in the arena: sockets, rank, points, price.
    TCWeapon Fine{};
    Fine.BattleRnk = 0x24;
    Fine.Socket[0].Sckt = 0x81;
    Fine.Socket[1].Sckt = 0x80;
    TStatExtras Shop;
    Shop.UID = 23;
    Shop.Price = 0x000804;
    Shop.Switches = {true, true};
    S = WeaponStatSheet(Fine, Shop);
    const std::vector<TRow> All = Rows(S);
    ASSERT_EQ(All.size(), 14u);
    const std::vector<TRow> Optional(All.begin() + 6, All.end());
    const std::vector<TRow> Want = {{"Sockets", 120, 43},    {Sockets, 120, RowSame}, {"Rank", 120, RowDown6},  {"=Aspirant", 124, RowSame},
                                    {"Points", 120, RowDown5}, {Rating, 120, RowSame},  {"Price", 120, RowDown6}, {Money, 120, RowSame}};
    for (size_t I = 0; I < Want.size(); ++I) {
        EXPECT_EQ(Optional[I].What, Want[I].What) << I;
        EXPECT_EQ(Optional[I].X, Want[I].X) << I;
        EXPECT_EQ(Optional[I].Row, Want[I].Row) << I;
    }
    EXPECT_EQ(S.HgtOffset, 24 + 20 + 20 + 24);
    EXPECT_EQ(S.Controls[7].iDat4.D(), 23u) << "the sockets line keeps the item";
    EXPECT_EQ(S.Controls[7].iDat1.D() & 0xFF, 0x81u);
    EXPECT_EQ(S.Controls[7].wdt, 80);
    EXPECT_FLOAT_EQ(S.Controls[11].value.F(), 2.0f);   // 4 points
    EXPECT_EQ(S.Controls[13].value.D(), 0x000804u);

    // Ranks past the named ones show a dash.
    Fine.BattleRnk = 0xE0;
    S = WeaponStatSheet(Fine, Shop);
    EXPECT_EQ(S.Controls[9].FCaption, "-");
}

TEST(ItemStatText, ApparelAndShieldSheets) {
    TCApparel Mail{};
    Mail.Cover = 40; Mail.Impact = 8; Mail.Slash = 5; Mail.Crush = 20; Mail.Pierce = 0; Mail.Encumb = 10;
    TStatExtras Price;
    Price.Switches.ShowItemPrice = true;
    TStatSheet S = ApparelStatSheet(Mail, Price);
    ExpectRows(S, {{"Coverage", 156, 3}, {Rating, 152, RowSame}, {"Impact", 156, RowDown7}, {Rating, 152, RowSame},
                   {"Crush", 156, RowDown6}, {Rating, 152, RowSame}, {"Encumbrance", 156, 36}, {Rating, 152, RowSame},
                   {"Price", 120, 43}, {Money, 120, RowSame}},
               "mail");
    EXPECT_FLOAT_EQ(S.Controls[1].value.F(), 2.0f);
    EXPECT_EQ(S.HgtOffset, 24);

    TCShield Round{};
    Round.SWeight = 40; Round.SImpact = 60; Round.SEncumb = 20;
    S = ShieldStatSheet(Round, Price);
    ExpectRows(S, {{"Weight", 156, 3}, {Gauge, 152, RowSame}, {"Impact", 156, RowDown6}, {Rating, 152, RowSame},
                   {"Encumbrance", 156, 36}, {Rating, 152, RowSame}, {"Price", 120, RowDown6}, {Money, 120, RowSame}},
               "shield");
    // Without encumbrance two base lines, and the first optional line on row 38.
    Round.SEncumb = 0;
    S = ShieldStatSheet(Round, Price);
    ExpectRows(S, {{"Weight", 156, 3}, {Gauge, 152, RowSame}, {"Impact", 156, RowDown6}, {Rating, 152, RowSame},
                   {"Price", 120, 38}, {Money, 120, RowSame}},
               "light shield");
}

TEST(ItemStatText, LaidOutTheRowCodesStackTheLinesDownward) {
    RegisterItemStatControls();
    TCWeapon Sword{};
    Sword.Weight = 45; Sword.Balance = 60; Sword.ImpactAdj = 127; Sword.Slash = 60;
    TStatExtras X;
    X.Switches.ShowItemPrice = true;
    TStatSheet S = WeaponStatSheet(Sword, X);
    LayoutControls(S.Controls.data(), int32_t(S.Controls.size()) - 1);
    // Rows of 4 designer pixels: weight on row 3, impact 6 below, balance 5 below, slash 6 below,
    // the price on row 43; each value on its label's row.
    const int32_t LabelRows[] = {3, 9, 14, 20, 43};
    for (size_t I = 0; I < 5; ++I) {
        const TGUIControl& L = S.Controls[2 * I];
        const TGUIControl& V = S.Controls[2 * I + 1];
        EXPECT_EQ(L.py, LabelRows[I] * 4 - (L.hgt - 16) / 2) << L.FCaption;
        EXPECT_EQ(V.py, LabelRows[I] * 4 - (V.hgt - 16) / 2) << L.FCaption << "'s value";
        EXPECT_NE(V.MsgProc, nullptr);
    }
    ResetControlClasses();
}

TEST(ItemStatText, RatingDots) {
    const std::tuple<float, int, bool> Cases[] = {{3.27f, 3, true}, {2.8f, 3, false}, {7, 7, false}, {0.2f, 0, false},
                                                  {0.3f, 0, true},  {0.75f, 1, false}, {-1, 0, false}};
    for (const auto& [V, Full, Half] : Cases) {
        const TRatingDots D = RatingDots(V);
        EXPECT_EQ(D.Full, Full) << V;
        EXPECT_EQ(D.Half, Half) << V;
    }
}

}  // namespace
