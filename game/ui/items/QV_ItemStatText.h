// What an item's description pop-up says, worked out apart from any window: the description text
// that fits the item's condition, the price the pop-up quotes, and the stat lines of weapons,
// apparel and shields with their optional lines (sockets, rank, points, price), as a table of
// control records in designer units that the pop-up lays out (QV_ItemPopup).
//
// Each stat line is two records: a label (class 5, its caption drawn outside on the left, so its x
// is where the words end) and a value control on the label's row (the classes of
// QV_ItemStatControls: rating dots, a gauge, money, sockets; or a label holding the rank's name).
// A record's py is a fixed designer row or a row code that places it under the record before
// (LayoutControls: $8000 the same row, $8008, $8009, $800A seven, six and five rows down).
//
// Threads: main thread (reads the object databases through their locks).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/data/items/QV_ItemRecords.h"
#include "game/data/items/QV_ItemSockets.h"
#include "gui/forms/LM_GUI_Controls.h"

// -- Description variants ---------------------------------------------------------------------------
// An item whose look follows its use (a torch's fuel) keeps its condition in state bits 16..23,
// 0 fresh .. 255 spent; in percent: round(bits x 100 / 255), halves to even.
int ItemConditionPercent(uint32_t State);
// A description may hold variants, one per condition: each starts with an 8-character marker,
// "@" first and a two-digit threshold as its 6th and 7th characters ("00" stands for 100), and
// runs to 3 characters before the next "@" (the separator between variants) or to the end. The
// first variant whose threshold is at least Condition replaces the whole text (the part before
// the first marker included). A text without "@", with no variant that fits, or whose markers
// are cut short comes back unchanged. Never reads past the text, however short or cut it is.
std::string DescriptionForCondition(std::string_view Desc, int Condition);

// -- Price --------------------------------------------------------------------------------------------
// The price a pop-up quotes for an item of packed value PackedValue (TCItem.Value) in State, as
// the money control's word (D in the low byte, T in the next, C in the high half): the full value
// for a shop's item (state bit 31), a quarter of it (what the shop pays) for the player's own.
constexpr uint32_t ItemStateShopOwned = 0x80000000;
uint32_t PopUpPrice(uint16_t PackedValue, uint32_t State);

// -- Stat lines ---------------------------------------------------------------------------------------
// The value classes (QV_ItemStatControls registers them).
constexpr uint16_t IC_Rating = 0xAC01, IC_Gauge = 0xAC02, IC_Money = 0xAC03, IC_Sockets = 0xAC04;
// Row codes of the designer tables.
constexpr int16_t RowSame = int16_t(-32768), RowDown7 = int16_t(-32760), RowDown6 = int16_t(-32759),
                  RowDown5 = int16_t(-32758);
// The labels' style: caption outside on the left, centred on the row.
constexpr uint32_t StatLabelStyle = 0x1300;

// The pop-up's optional lines, switched by the game: the battle rank and points (the arena), and
// the price (while a shop window is open).
struct TStatSwitches {
    bool ShowBattleRank = false;
    bool ShowItemPrice = false;
};
TStatSwitches& StatSwitches();

// The sockets line shows an item's four socket entries (TItemSockets, bit 7 of Sckt: the socket
// exists).

struct TStatSheet {
    std::vector<TGUIControl> Controls;   // label, value, label, value, ... in designer units
    int32_t HgtOffset = 0;               // the height the optional lines add (designer pixels)
};
// The extras the optional lines need besides the record: the item's UID (the sockets line keeps
// it), the price word (PopUpPrice) and the switches.
struct TStatExtras {
    uint32_t UID = 0;
    uint32_t Price = 0;
    TStatSwitches Switches{};
};

// The weapon's base values. With WFlags bit 8 (a fixed description) weight 1, impact 5, balance 0;
// else weight = Weight x 0.01 (a gauge, 0..1), balance = Balance x 0.05 and impact =
// 5 x ((ImpactAdj - 127) x 0.01 + d), d = (Weight x 0.004 + 0.1 + (1 - Balance x 0.01) x 0.6) / 1.04
// for a balance byte up to 100, (Weight x 0.004 + 0.1) / 1.04 above it (both ratings in dots).
struct TWeaponValues {
    float Weight = 0, Impact = 0, Balance = 0;
};
TWeaponValues WeaponValues(const TCWeapon& W);
constexpr uint32_t WF_FixedDescription = 0x100;

// The sheets: base lines, then the damage or protection lines whose byte is above 5 (value byte x
// 0.05), then the optional lines in the order sockets, rank, points, price.
TStatSheet WeaponStatSheet(const TCWeapon& W, const TStatExtras& X);
TStatSheet ApparelStatSheet(const TCApparel& A, const TStatExtras& X);
TStatSheet ShieldStatSheet(const TCShield& S, const TStatExtras& X);
// The sheet of the item's first of weapon, apparel and shield blocks; false (Out empty) for an
// item with none of them.
bool ItemStatSheet(uint32_t ScopedUID, const TStatExtras& X, TStatSheet& Out);
