// Item placement arithmetic (see the header).
#include "game/ui/items/QV_ItemPlacement.h"

#include <algorithm>
#include <cmath>

namespace {

// Pushes of one pair on both axes; an axis without one leaves Has false.
struct TPairPush {
    // Signed distance to move on each axis. Has is kept apart from it because a push can round to
    // 0 while the axis still overlaps.
    TA2i Push{};
    bool Has[2] = {false, false};
};

}  // namespace

// Draws a centre around the middle of the client: 400 pixels wide gives Below(200) + 100. X is
// drawn before Y, and swapping them would change every layout made from a fixed seed.
TA2i MiddleHalfCentre(TA2i Client, TPlacementRandom& Rnd) {
    const int32_t X = Rnd.Below(Client[0] / 2) + Client[0] / 4;
    const int32_t Y = Rnd.Below(Client[1] / 2) + Client[1] / 4;
    return {X, Y};
}

// The order of the tests decides where a footprint too large for the client ends up. With client
// 100 and half extent 60, X is set to 40 and then 60, so the low edge wins; Y is set to 60 and
// then 40, so the high edge wins.
void ClampCentre(TPlacedItem& It, TA2i Client) {
    TA2i& C = It.Centre;
    const TA2i& E = It.Ext;
    if (C[0] + E[0] > Client[0]) C[0] = Client[0] - E[0];
    if (C[0] < E[0]) C[0] = E[0];
    if (C[1] < E[1]) C[1] = E[1];
    if (C[1] + E[1] > Client[1]) C[1] = Client[1] - E[1];
}

// Moves only item I; the others stay where they are. It starts at a random centre and is pushed
// away from each neighbour in turn, each push seeing the result of the one before. Twelve passes
// are the limit, so a crowded client can leave overlaps.
void SmartPlace(std::vector<TPlacedItem>& Items, size_t I, TA2i Client, TPlacementRandom& Rnd) {
    if (I >= Items.size()) return;
    TPlacedItem& Mover = Items[I];
    Mover.Centre = MiddleHalfCentre(Client, Rnd);
    for (int32_t Pass = 0; Pass < 12; ++Pass) {
        const int32_t D = Pass / 2 + 1;   // 1, 1, 2, 2, ... 6, 6
        for (size_t J = 0; J < Items.size(); ++J) {
            if (J == I) continue;
            const TPlacedItem& Other = Items[J];
            TPairPush P;
            for (int K = 0; K < 2; ++K) {
                const int32_t Ci = Mover.Centre[size_t(K)], Ei = Mover.Ext[size_t(K)];
                const int32_t Cj = Other.Centre[size_t(K)], Ej = Other.Ext[size_t(K)];
                if (Cj > Ci) {
                    // The 2 is a gap to keep. Centres 100 and 110 with half extents 20 give 120 -
                    // 90 + 2 = 32: divisor 1 moves the item to 68, leaving 2 pixels free, and
                    // divisor 2 moves it only 16. Overlaps up to D are ignored, so later passes
                    // are gentler and more tolerant.
                    const int32_t Overlap = (Ci + Ei) - (Cj - Ej) + 2;
                    if (Overlap > D) P.Push[size_t(K)] = -(Overlap / D), P.Has[K] = true;
                } else {
                    const int32_t Overlap = (Cj + Ej) - (Ci - Ei) + 2;
                    if (Overlap > D) P.Push[size_t(K)] = Overlap / D, P.Has[K] = true;
                }
            }
            // Overlapping on one axis only is no overlap: the footprints lie beside each other.
            if (P.Has[0] && P.Has[1]) {
                Mover.Centre[0] += P.Push[0];
                Mover.Centre[1] += P.Push[1];
            }
        }
        // Clamped once a pass, not after each push, so the item may stand outside the client
        // between neighbours but never after a pass.
        ClampCentre(Mover, Client);
    }
}

// Discards the old centres. The seed is fixed, so the same footprints in the same order and client
// give the same layout. Unlike SmartPlace, both items of a pair move, each by the full push.
void ArrangeAll(std::vector<TPlacedItem>& Items, TA2i Client) {
    TPlacementRandom Rnd{ArrangeSeed};
    for (TPlacedItem& It : Items) It.Centre = MiddleHalfCentre(Client, Rnd);
    for (int32_t P = 2; P <= 7; ++P) {
        const int32_t D = P / 2;   // 1, 1, 2, 2, 3, 3
        for (size_t A = 0; A < Items.size(); ++A) {
            for (size_t B = A + 1; B < Items.size(); ++B) {
                TPlacedItem& Ia = Items[A];
                TPlacedItem& Ib = Items[B];
                TPairPush Pp;
                for (int K = 0; K < 2; ++K) {
                    const size_t k = size_t(K);
                    if (Ib.Centre[k] > Ia.Centre[k]) {
                        const int32_t Overlap = (Ia.Centre[k] + Ia.Ext[k]) - (Ib.Centre[k] - Ib.Ext[k]) + 2;
                        // Any positive overlap counts here, even when the push rounds to 0: an
                        // overlap of 2 with divisor 3 moves nothing on this axis but still lets
                        // the other axis separate the pair.
                        if (Overlap > 0) Pp.Push[k] = Overlap / D, Pp.Has[K] = true;
                    } else {
                        const int32_t Overlap = (Ib.Centre[k] + Ib.Ext[k]) - (Ia.Centre[k] - Ia.Ext[k]) + 1;
                        if (Overlap > 0) Pp.Push[k] = -(Overlap / D), Pp.Has[K] = true;
                    }
                }
                if (!(Pp.Has[0] && Pp.Has[1])) continue;
                // a moves at once, so the pairs after this one see its new place.
                for (size_t k = 0; k < 2; ++k) {
                    // Push is b's direction, so a takes the opposite one. Equal centres fall in
                    // the else branch above, which sends b down and a up the axis.
                    Ia.Centre[k] -= Pp.Push[k];
                    Ib.Centre[k] += Pp.Push[k];
                }
            }
        }
        for (TPlacedItem& It : Items) ClampCentre(It, Client);
    }
}

// Starts from the centres the items already have. Each axis is handled by itself, without asking
// whether the pair also overlaps on the other. The divisor falls, so pushes grow: an overlap of 31
// moves each item 5 pixels in the first pass and 10 in the last.
void SpreadWorn(std::vector<TPlacedItem>& Items, TA2i Client) {
    for (int32_t Pass = 0; Pass < 8; ++Pass) {
        const int32_t D = 6 - Pass / 2;   // 6, 6, 5, 5, 4, 4, 3, 3
        for (size_t A = 0; A < Items.size(); ++A) {
            for (size_t B = A + 1; B < Items.size(); ++B) {
                TPlacedItem& Ia = Items[A];
                TPlacedItem& Ib = Items[B];
                for (size_t k = 0; k < 2; ++k) {
                    if (Ib.Centre[k] > Ia.Centre[k]) {
                        const int32_t Overlap = (Ia.Centre[k] + Ia.Ext[k]) - (Ib.Centre[k] - Ib.Ext[k]) + 1;
                        if (Overlap > D) {
                            Ia.Centre[k] -= Overlap / D;
                            Ib.Centre[k] += Overlap / D;
                        }
                    } else {
                        const int32_t Overlap = (Ib.Centre[k] + Ib.Ext[k]) - (Ia.Centre[k] - Ia.Ext[k]) + 1;
                        if (Overlap > D) {
                            Ia.Centre[k] += Overlap / D;
                            Ib.Centre[k] -= Overlap / D;
                        }
                    }
                }
            }
        }
        for (TPlacedItem& It : Items) ClampCentre(It, Client);
    }
}

// Pos is the icon's corner and Pos + Half its centre, so the footprint is kept inside, not the
// whole icon. With Half 80, Ext 30 and client 400, 350 becomes 290, and Pos may go down to -50.
// The low edge is tested last on both axes, so it wins for an oversized footprint.
void FixPosition(TA2i& Pos, TA2i Ext, int32_t Half, TA2i Client) {
    if (Pos[0] + Half + Ext[0] > Client[0]) Pos[0] = Client[0] - Ext[0] - Half;
    if (Pos[0] + Half < Ext[0]) Pos[0] = Ext[0] - Half;
    if (Pos[1] + Half + Ext[1] > Client[1]) Pos[1] = Client[1] - Ext[1] - Half;
    if (Pos[1] + Half < Ext[1]) Pos[1] = Ext[1] - Half;
}

// Turns pixels into Per steps to a GUI unit, so the stored value does not depend on the scale.
// With Unit 4 and Per 10, pixel 37 gives 92.5, stored as 92 under the default rounding (ties to
// even); ReadPosition turns it back into 37.
int16_t StorePosition(int32_t Pos, int32_t Unit, int32_t Per) {
    if (Unit <= 0) return 0;
    const double V = std::nearbyint(double(Pos) / double(Unit) * double(Per));
    // Clamped while still a double, because converting a value outside the int16_t range is
    // undefined.
    return int16_t(std::clamp(V, -32768.0, 32767.0));
}

int32_t ReadPosition(int32_t Stored, int32_t Unit, int32_t Per) {
    if (Per <= 0) return 0;
    return int32_t(std::nearbyint(double(Stored) / double(Per) * double(Unit)));
}

// Rounds to whole pixels, so detail lost at a small unit does not return: 1 at unit 4 becomes 0 at
// unit 1 and stays 0. An old unit of 0 or less leaves Pos as it is.
int32_t RescalePosition(int32_t Pos, int32_t OldUnit, int32_t NewUnit) {
    if (OldUnit <= 0) return Pos;
    return int32_t(std::nearbyint(double(Pos) / double(OldUnit) * double(NewUnit)));
}
