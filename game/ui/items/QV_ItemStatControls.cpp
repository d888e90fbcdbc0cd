// The stat lines' value controls: dots, gauge, money and sockets.
#include "game/ui/items/QV_ItemStatControls.h"

#include <cmath>
#include <string>

#include "game/ui/items/QV_ItemStatText.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "gui/drawing/LM_Text.h"

namespace {

TA4b StatFaded(TA4b C) {
    C[3] = uint8_t(std::lround(C[3] * GUIGraphicsState().GUIOpacity));
    return C;
}

int32_t StatIconSize() { return GUIMetrics().SmallIconSize; }

// A round-looking dot of Size pixels centred on (X, Y): a square with its corners cut; Half keeps
// its left half.
void DrawStatDot(int32_t X, int32_t Y, int32_t Size, const TA4b& Colour, bool Half) {
    const int32_t L = X - Size / 2, T = Y - Size / 2, Cut = std::max(1, Size / 4);
    const int32_t W = Half ? Size / 2 : Size;
    DrawFilledRect(L + Cut, T, W - (Half ? Cut : 2 * Cut), Size, Colour);
    DrawFilledRect(L, T + Cut, Cut, Size - 2 * Cut, Colour);
    if (!Half) DrawFilledRect(L + Size - Cut, T + Cut, Cut, Size - 2 * Cut, Colour);
}

// The coins: C gold, T silver, D copper.
constexpr TA4b CoinColour[3] = {{230, 190, 70, 255}, {200, 205, 215, 255}, {190, 110, 60, 255}};

}  // namespace

TRatingDots RatingDots(float V) {
    if (!(V >= 0)) return {};
    // Halves away from zero: three quarters of a dot is a whole one.
    const int32_t N = int32_t(std::lround(V - 0.25f));
    return {std::max(N, 0), V - float(N) > 0.25f};
}

int32_t RatingControlProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    switch (Msg) {
        case CM_DrawFront: {
            const TRatingDots D = RatingDots(C->value.F());
            const int32_t U = GUIMetrics().GUIUnit, Size = std::max(3, StatIconSize() * 7 / 16);
            const int32_t Y = C->py + C->hgt / 2;
            const TA4b Colour = StatFaded(GUIGraphicsState().SkinText[8]);
            // Each dot in the middle of an icon cell, the first cell at the control's left edge.
            int32_t X = C->px + StatIconSize() / 2;
            for (int32_t I = 0; I < D.Full; ++I, X += 3 * U) DrawStatDot(X, Y, Size, Colour, false);
            if (D.Half) DrawStatDot(X, Y, Size, Colour, true);
            return 0;
        }
        case CM_HitTest: return HT_Transparent;
        default: return 0;
    }
}

int32_t GaugeControlProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    switch (Msg) {
        case CM_DrawFront: {
            const int32_t Icon = StatIconSize();
            const int32_t S = C->px + Icon / 2, M = S + int32_t(std::nearbyint(C->wdt * C->value.F()));
            const int32_t Y = C->py + C->hgt / 2, G = int32_t(std::nearbyint(Icon * 0.195));
            const TA4b Line = StatFaded(GUIGraphicsState().SkinText[6]);
            if (M - G > S) DrawFilledRect(S, Y, M - G - S, 1, Line);
            if (S + C->wdt > M + G) DrawFilledRect(M + G, Y, S + C->wdt - M - G, 1, Line);
            DrawStatDot(M, Y, std::max(3, Icon * 7 / 16), StatFaded(GUIGraphicsState().SkinText[8]), false);
            return 0;
        }
        case CM_HitTest: return HT_Transparent;
        default: return 0;
    }
}

void DrawMoney(uint32_t Money, int32_t X, int32_t Y) {
    const uint32_t Amount[3] = {Money >> 16, (Money >> 8) & 0xFF, Money & 0xFF};
    SelectFont(GUIMetrics().NormalFont);
    const int32_t U = GUIMetrics().GUIUnit, Coin = 3 * U;
    for (int K = 0; K < 3; ++K) {
        if (Amount[K] == 0) continue;
        DrawStatDot(X + Coin / 2, Y - Coin / 2, Coin, StatFaded(CoinColour[K]), false);
        SetGUIColour(StatFaded(GUIGraphicsState().SkinText[6]));
        const float End = DrawTextLine(std::to_string(Amount[K]), float(X + 4 * U), float(Y));
        X = int32_t(End) + 2 * U;
    }
}

int32_t MoneyControlProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    switch (Msg) {
        case CM_DrawFront: {
            const LMFont* F = GUIMetrics().NormalFont;
            DrawMoney(C->value.D(), C->px, C->py + (C->hgt + (F ? F->CapHgt : 10) + 2) / 2);
            return 0;
        }
        case CM_HitTest: return HT_Transparent;
        default: return 0;
    }
}

int32_t SocketsControlProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    switch (Msg) {
        case CM_DrawFront: {
            const uint32_t Words[2] = {C->iDat1.D(), C->iDat2.D()};
            const int32_t U = GUIMetrics().GUIUnit, Size = std::max(5, StatIconSize() * 3 / 4);
            const int32_t Y = C->py + C->hgt / 2;
            int32_t X = C->px + Size / 2;
            for (int I = 0; I < 4; ++I) {
                const uint32_t Entry = Words[I / 2] >> (16 * (I % 2));
                const uint8_t Sckt = uint8_t(Entry);
                if (!(Sckt & 0x80)) continue;
                DrawStatDot(X, Y, Size, StatFaded(GUIGraphicsState().SkinText[8]), false);
                // A gem glows in the frame, dimmer as its charge runs out.
                const TA4b Gem = {120, 200, 255, uint8_t(255 - (Entry >> 8 & 0xFF))};
                if (Sckt & 0x7F) DrawStatDot(X, Y, Size - 2, StatFaded(Gem), false);
                else DrawStatDot(X, Y, Size - 2, StatFaded(GUIGraphicsState().SkinFrameBk[0]), false);
                X += 5 * U;
            }
            return 0;
        }
        case CM_HitTest: return HT_Transparent;
        default: return 0;
    }
}

void RegisterItemStatControls() {
    const TGUIControlClass Classes[] = {
        {IC_Rating, RatingControlProc, nullptr, 0, 24, 0, 0},
        {IC_Gauge, GaugeControlProc, nullptr, 72, 24, 0, 0},
        {IC_Money, MoneyControlProc, nullptr, 0, 24, 0, 0},
        {IC_Sockets, SocketsControlProc, nullptr, 0, 28, 0, 0},
    };
    for (const TGUIControlClass& K : Classes)
        if (!FindControlClass(K.ClassID)) RegisterControlClass(K);
}
