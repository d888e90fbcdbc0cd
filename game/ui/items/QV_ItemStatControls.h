// The value controls of an item's stat lines: rating dots ($AC01), a value gauge ($AC02), a money
// amount ($AC03) and the gem sockets ($AC04), drawn with the GUI's own primitives in the current
// skin's colours. They show values only: none takes the cursor (a pop-up's stat column never hides
// the pop-up's body from a press), and gems are not dragged in or out of the sockets here.
//
// Threads: main thread.
#pragma once

#include <cstdint>

#include "gui/forms/LM_GUI_Controls.h"

// Registers the four classes that are not registered yet (the game's item GUI start; tests).
void RegisterItemStatControls();

// The message procedures (value cell: a float for ratings and gauges, the money word for money;
// the sockets' four entries in iDat1 and iDat2).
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

// Draws a money word (D low byte, T next, C high half) with its text base line at Y: for each
// denomination that is not 0, in the order C, T, D, a coin and its number 4 GUI units after the
// coin's start; the next starts 2 units after the number. A zero amount draws nothing.
void DrawMoney(uint32_t Money, int32_t X, int32_t Y);
