// An item pop-up's words and numbers: description variants, the quoted price, the stat tables.
#include "game/ui/items/QV_ItemStatText.h"

#include "game/ui/items/QV_ItemStatControls.h"

#include <cmath>
#include <cstring>

#include "game/data/items/QV_Money.h"

namespace {

// Where the columns stand (designer pixels): the base lines' labels end at 156 and their values
// start at 152 (a rating's first dot, a gauge's track half an icon further); the optional lines
// sit further left, under the picture's column.
constexpr int16_t BaseLabelX = 156, BaseValueX = 152, GaugeWidth = 72;
constexpr int16_t ExtraLabelX = 120, ExtraValueX = 120, RankValueX = 124, SocketsWidth = 80;
// Fixed rows: the first base line, the encumbrance line, the first optional line.
constexpr int16_t FirstRow = 3, EncumbranceRow = 36, ExtrasRow = 43, ShieldExtrasRow = 38;
// A damage or protection byte shows only above this (0.25 of a dot).
constexpr uint8_t ShownAbove = 5;

// The shared start of the sheet's records. Row may be a fixed designer row or a row code, since
// both go into py unchanged; fields not set here keep TGUIControl's defaults.
TGUIControl StatRecord(uint16_t Class, int16_t X, int16_t Row) {
    TGUIControl C;
    C.CntrlClass = Class;
    C.px = X;
    C.py = Row;
    return C;
}

// Appends records to a sheet in drawing order. The order matters because a row code places a
// record relative to the one before it, so a value must directly follow its label.
class TSheetBuilder {
public:
    // Keeps a reference, so the sheet must outlive the builder.
    explicit TSheetBuilder(TStatSheet& Out) : Out(Out) {}

    void Label(const char* Text, int16_t X, int16_t Row) {
        TGUIControl C = StatRecord(CC_Label, X, Row);
        C.FCaption = Text;
        C.Style = StatLabelStyle;
        Out.Controls.push_back(std::move(C));
    }
    void Rating(float Value, int16_t X) {
        TGUIControl C = StatRecord(IC_Rating, X, RowSame);
        C.value.SetF(Value);
        Out.Controls.push_back(std::move(C));
    }
    void Gauge(float Value) {
        TGUIControl C = StatRecord(IC_Gauge, BaseValueX, RowSame);
        C.wdt = GaugeWidth;
        C.value.SetF(Value);
        Out.Controls.push_back(std::move(C));
    }
    void Line(const char* Text, int16_t Row, float Value) {
        Label(Text, BaseLabelX, Row);
        Rating(Value, BaseValueX);
    }

    // The optional lines; First is the first one's row (a fixed row or a code).
    void Extras(int16_t First, const TItemSockets* Sockets, uint8_t RankByte, const TStatExtras& X) {
        // Row holds the place of the next optional line. The first line shown takes First,
        // whichever it is, and Next then moves the later ones to six rows below their predecessor.
        // Sockets and price alone give rows First and RowDown6 and a HgtOffset of 24 + 24 = 48.
        int16_t Row = First;
        bool AfterRank = false;
        auto Next = [&](int16_t Used) {
            Row = RowDown6;
            Out.HgtOffset += Used;
        };
        // The first entry alone decides whether the line appears. Shields pass null and never get
        // one.
        if (Sockets && ((*Sockets)[0].Sckt & 0x80)) {
            Label("Sockets", ExtraLabelX, Row);
            TGUIControl C = StatRecord(IC_Sockets, ExtraValueX, RowSame);
            C.wdt = SocketsWidth;
            uint32_t Entries[2];
            // The control carries the entries as two raw 32-bit words. The memcpy takes them over
            // byte for byte without depending on the array's alignment.
            std::memcpy(Entries, Sockets->data(), sizeof Entries);
            C.iDat1.SetD(Entries[0]);
            C.iDat2.SetD(Entries[1]);
            C.iDat4.SetD(X.UID);
            C.OnChange = WriteItemSockets;
            Out.Controls.push_back(std::move(C));
            Next(24);
        }
        if (X.Switches.ShowBattleRank && ItemRank(RankByte) != 0) {
            Label("Rank", ExtraLabelX, Row);
            TGUIControl C = StatRecord(CC_Label, RankValueX, RowSame);
            // Ranks 6 and 7 have no name: a dash.
            const char* Name = RankName(ItemRank(RankByte));
            C.FCaption = *Name ? Name : "-";
            Out.Controls.push_back(std::move(C));
            Next(20);
            AfterRank = true;
        }
        if (X.Switches.ShowBattleRank && ItemPoints(RankByte) != 0) {
            // Points stand closer under a rank than under other lines. Row cannot tell the two
            // cases apart, as it is RowDown6 after sockets too, hence AfterRank.
            Label("Points", ExtraLabelX, AfterRank ? RowDown5 : Row);
            // Half a dot per point: 3 points show as 1.5 dots.
            Rating(float(ItemPoints(RankByte)) * 0.5f, ExtraValueX);
            Next(20);
        }
        if (X.Switches.ShowItemPrice) {
            Label("Price", ExtraLabelX, Row);
            TGUIControl C = StatRecord(IC_Money, ExtraValueX, RowSame);
            // The price arrives already packed as a money word, so it is stored as an integer and
            // not through SetF like the ratings.
            C.value.SetD(X.Price);
            Out.Controls.push_back(std::move(C));
            Next(24);
        }
    }

private:
    TStatSheet& Out;
};

// Twenty byte steps make one dot: 50 gives 2.5 dots and 255 gives 12.75.
float StatDots(uint8_t Byte) { return float(Byte) * 0.05f; }

}  // namespace

// -- Description variants ---------------------------------------------------------------------------

int ItemConditionPercent(uint32_t State) {
    // A byte of 64 gives 25.098 and so 25; 255 gives exactly 100. The bits outside 16..23 are
    // masked off, so other state flags do not matter.
    return int(std::nearbyint(double((State >> 16) & 0xFF) * 100.0 / 255.0));
}

// The first fitting variant wins, so thresholds should rise through the text. With markers 30, 60
// and 00, condition 40 passes over 30 and takes the variant of 60, while condition 75 takes the
// last.
std::string DescriptionForCondition(std::string_view Desc, int Condition) {
    constexpr size_t MarkerLen = 8, Separator = 3;
    size_t At = Desc.find('@');
    // At least eight characters must remain, which keeps the reads at At + 5 and At + 6 and the
    // start of the variant inside the text. A later marker would be shorter still, so the search
    // can end here.
    while (At != std::string_view::npos && Desc.size() - At >= MarkerLen) {
        const char Tens = Desc[At + 5], Units = Desc[At + 6];
        const size_t Start = At + MarkerLen;
        // The search starts behind the whole marker, so an "@" among its own eight characters does
        // not count as the next one.
        const size_t Next = Desc.find('@', Start);
        if (Tens >= '0' && Tens <= '9' && Units >= '0' && Units <= '9') {
            int Threshold = (Tens - '0') * 10 + (Units - '0');
            if (Threshold == 0) Threshold = 100;
            if (Threshold >= Condition) {
                // Up to the separator before the next marker; a next marker closer than the
                // separator leaves nothing of this variant.
                size_t End = Desc.size();
                // With Start 8 and Next 20 the variant ends at 17 and is 9 characters long. The
                // comparison keeps End from falling below Start, where the unsigned length would
                // wrap to a huge value.
                if (Next != std::string_view::npos) End = Next >= Start + Separator ? Next - Separator : Start;
                return std::string(Desc.substr(Start, End - Start));
            }
        }
        At = Next;
    }
    return std::string(Desc);
}

// -- Price --------------------------------------------------------------------------------------------

uint32_t PopUpPrice(uint16_t PackedValue, uint32_t State) {
    TQVMoney Money;
    int64_t Value = ItemPriceValue(PackedValue);
    // Integer division drops the remainder before the conversion to money: 7 becomes 1, and
    // anything below 4 becomes 0.
    if (!(State & ItemStateShopOwned)) Value /= 4;
    return Money.ChangeDiads(Value);
}

// One shared instance, both switches off until something sets them. The sheet functions do not
// read it; they go by the copy in their TStatExtras.
TStatSwitches& StatSwitches() {
    static TStatSwitches S;
    return S;
}

// -- Stat lines ---------------------------------------------------------------------------------------

TWeaponValues WeaponValues(const TCWeapon& W) {
    if (W.WFlags & WF_FixedDescription) return {1, 5, 0};
    const float Weight = float(W.Weight), Balance = float(W.Balance);
    // Weight 50, Balance 50 and ImpactAdj 127 give (0.2 + 0.1 + 0.3) / 1.04 = 0.577, so an impact
    // of about 2.88 dots. Above 100 the balance term would turn negative; it is left out there,
    // and as it is 0 at exactly 100 the two formulas meet without a jump.
    const float D = W.Balance <= 100 ? (Weight * 0.004f + 0.1f + (1 - Balance * 0.01f) * 0.6f) / 1.04f
                                     : (Weight * 0.004f + 0.1f) / 1.04f;
    return {Weight * 0.01f, 5 * ((float(W.ImpactAdj) - 127) * 0.01f + D), Balance * 0.05f};
}

TStatSheet WeaponStatSheet(const TCWeapon& W, const TStatExtras& X) {
    TStatSheet Out;
    TSheetBuilder B(Out);
    const TWeaponValues V = WeaponValues(W);
    B.Label("Weight", BaseLabelX, FirstRow);
    B.Gauge(V.Weight);
    B.Line("Impact", RowDown6, V.Impact);
    B.Line("Balance", RowDown5, V.Balance);
    const std::pair<const char*, uint8_t> Damage[] = {{"Slash", W.Slash}, {"Crush", W.Crush}, {"Pierce", W.Pierce}, {"Thrust", W.Thrust}};
    // A skipped damage type leaves no gap, because each line is placed relative to the last one
    // added.
    for (const auto& [Name, Byte] : Damage)
        if (Byte > ShownAbove) B.Line(Name, RowDown6, StatDots(Byte));
    TItemSockets Sockets;
    std::memcpy(Sockets.data(), W.Socket, sizeof W.Socket);
    // The fixed row keeps the optional lines in one place however many damage lines were shown.
    B.Extras(ExtrasRow, &Sockets, W.BattleRnk, X);
    return Out;
}

TStatSheet ApparelStatSheet(const TCApparel& A, const TStatExtras& X) {
    TStatSheet Out;
    TSheetBuilder B(Out);
    B.Line("Coverage", FirstRow, StatDots(A.Cover));
    // Each line brings its own row. Encumbrance has a fixed one, so it stays put when protection
    // lines above it are skipped.
    const std::tuple<const char*, uint8_t, int16_t> Protection[] = {
        {"Impact", A.Impact, RowDown7}, {"Slash", A.Slash, RowDown7},   {"Crush", A.Crush, RowDown6},
        {"Pierce", A.Pierce, RowDown6}, {"Encumbrance", A.Encumb, EncumbranceRow}};
    for (const auto& [Name, Byte, Row] : Protection)
        if (Byte > ShownAbove) B.Line(Name, Row, StatDots(Byte));
    TItemSockets Sockets;
    std::memcpy(Sockets.data(), A.Socket, sizeof A.Socket);
    B.Extras(ExtrasRow, &Sockets, A.BattleRnk, X);
    return Out;
}

TStatSheet ShieldStatSheet(const TCShield& S, const TStatExtras& X) {
    TStatSheet Out;
    TSheetBuilder B(Out);
    B.Label("Weight", BaseLabelX, FirstRow);
    B.Gauge(float(S.SWeight) * 0.01f);
    B.Line("Impact", RowDown6, StatDots(S.SImpact));
    // Any non-zero encumbrance shows here; the ShownAbove limit is not applied to shields.
    const bool Encumbrance = S.SEncumb != 0;
    if (Encumbrance) B.Line("Encumbrance", EncumbranceRow, StatDots(S.SEncumb));
    // The optional lines follow the encumbrance line when there is one and otherwise start at
    // their own fixed row.
    B.Extras(Encumbrance ? RowDown6 : ShieldExtrasRow, nullptr, S.BattleRnk, X);
    return Out;
}

// Out is emptied first, so a caller reusing a sheet never sees the previous item's lines after a
// false return. An item with several of these blocks gets the sheet of the first one found.
bool ItemStatSheet(uint32_t ScopedUID, const TStatExtras& X, TStatSheet& Out) {
    Out = {};
    if (TCWeapon W; GetObjRecord(ScopedUID, PB_WeaponRec, W)) {
        Out = WeaponStatSheet(W, X);
        return true;
    }
    if (TCApparel A; GetObjRecord(ScopedUID, PB_ApparelRec, A)) {
        Out = ApparelStatSheet(A, X);
        return true;
    }
    if (TCShield S; GetObjRecord(ScopedUID, PB_ShieldRec, S)) {
        Out = ShieldStatSheet(S, X);
        return true;
    }
    return false;
}
