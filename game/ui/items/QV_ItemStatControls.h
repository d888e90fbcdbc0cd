// The value controls of an item's stat lines: rating dots ($AC01), a value gauge ($AC02), a money
// amount ($AC03) and the gem sockets ($AC04), drawn with the pictures of QV_ItemIconSets in the
// current skin's colours. The first three show values only and let presses through to the pop-up
// under them. The sockets take the cursor over an existing socket: a gem is dragged out of its
// socket, clicked for its description, or dropped in from the bag (a gem already there goes back
// to the bag), and the item's sockets are written back through the database.
//
// Threads: main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/data/items/QV_ItemSockets.h"
#include "gui/forms/LM_GUI_Controls.h"

// Registers the four classes that are not registered yet and joins the pictures' rebuild (the
// game's item GUI start; tests).
void RegisterItemStatControls();

// The message procedures (value cell: a float for ratings and gauges, the money word for money;
// the sockets' four entries in iDat1 and iDat2, the item's UID in iDat4).
int32_t RatingControlProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t GaugeControlProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t MoneyControlProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);
int32_t SocketsControlProc(PGUIControl C, int32_t Msg, int32_t WParam, int32_t LParam);

// The dots a rating of V shows: n = round(V - 0.25) (halves up) full ones and a half one when
// V - n > 0.25; nothing below 0 (so 3.27 is three and a half, 2.8 three, 0.75 one, 0.2 none, 0.3 a
// half).
struct TRatingDots {
    int32_t Full = 0;
    bool Half = false;
};
TRatingDots RatingDots(float V);

// -- Money -------------------------------------------------------------------------------------------

// One shown denomination of a money word: its coin picture (1 C, 2 T, 3 D) at CoinX, its number
// at NumberX.
struct TMoneyPiece {
    int32_t Coin = 0;
    int32_t CoinX = 0;
    std::string Number;
    int32_t NumberX = 0;
    bool operator==(const TMoneyPiece&) const = default;
};
// The layout of a money word (D low byte, T next, C high half) from X: each denomination that is
// not 0, in the order C, T, D; its number 4 units after its start, the next start 2 units after
// the number's end (TextWidth measures a number). A zero amount shows nothing.
std::vector<TMoneyPiece> MoneyLayout(uint32_t Money, int32_t X, int32_t Unit, const std::function<int32_t(const std::string&)>& TextWidth);
// Draws a money word with its text base line at Y: the numbers in the current font and skin text
// colour 6, the coins in white at the GUI opacity with their tops a coin cell above Y.
void DrawMoney(uint32_t Money, int32_t X, int32_t Y);

// -- Sockets -----------------------------------------------------------------------------------------

// The control's four entries (iDat1, iDat2) and back.
TItemSockets ControlSockets(const TGUIControl& C);
void SetControlSockets(TGUIControl& C, const TItemSockets& S);
// The hit code of a cursor at control x X (client pixels): socket c's (c + 1) << 16 when c =
// (X - px) div 5 units names an existing socket, else transparent.
int32_t SocketHitCode(const TItemSockets& S, int32_t X, int32_t Px, int32_t Unit);

// What dropping a gem on socket Index does to the entries.
struct TSocketDrop {
    int32_t Result = 0;          // 3 taken, 0 nothing changed
    uint32_t ReturnedUID = 0;    // the gem the socket held, back to the bag (0 none)
    uint32_t ReturnedState = 0;
};
// GemUID with state GemState dropped on socket Index (FromHere: the drag started at this very
// socket): the socket takes the gem's type (its exists bit kept) and the state's bits 16..23 as
// its charge; a gem it held is given back. Nothing for a gem that is none of the four, a socket
// that does not exist, or the socket the gem came from.
TSocketDrop DropGemOnSocket(TItemSockets& S, int32_t Index, uint32_t GemUID, uint32_t GemState, bool FromHere);

// The sockets control's change handler: the control's entries written into its item (iDat4)
// through the database's write path; an item now holding the self-recovering gem is listed as a
// recharging place; a garment's light re-evaluated. The pop-up templates install it as OnChange.
void WriteItemSockets(PGUIControl C);
