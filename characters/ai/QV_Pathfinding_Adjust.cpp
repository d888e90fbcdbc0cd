// Corrections of characters against the path grid: clipping a move where it would enter a worse
// cell, moving a position out of a blocked cell, and finding the nearest cell with no cost at all.
#include <algorithm>
#include <cmath>
#include <queue>

#include "characters/ai/QV_Pathfinding.h"

namespace {
constexpr int32_t OffGridCost = 510;           // off the grid: worse than any wall with an obstacle
constexpr int32_t FreeWindow = 33;             // FindFreePos window, nodes per side
constexpr int32_t FreeCap = 220;               // ... and the cells its flood may visit
constexpr int32_t AdjustWindow = 16;           // AdjustPos window; the start sits at (7, 7)
}  // namespace

// The move is walked cell by cell in grid units; each cell it enters is compared with the allowed
// level, which starts at the start cell's cost (at least 160) and follows the cheapest cell seen
// since, so a character already standing somewhere costly may walk out of it but not deeper in.
// Every entered cell is checked, the last one included, with the same full cost.
bool TPathFinder::AdjustMoveVector(const TA3f& Start, TA3f& End) {
    if (EnvBase.empty()) return false;
    const double PX = Start[0] / GrdScl + GrdSz[0] / 2, PZ = Start[2] / GrdScl + GrdSz[1] / 2;
    const double DX = (End[0] - Start[0]) / GrdScl, DZ = (End[2] - Start[2]) / GrdScl;
    if (DX == 0 && DZ == 0) return false;
    auto Cost = [&](int32_t X, int32_t Z) { return InGrid({X, Z}) ? MoveCost(Index({X, Z})) : OffGridCost; };

    int32_t CX = int32_t(std::floor(PX)), CZ = int32_t(std::floor(PZ));
    int32_t Allowed = std::max(Cost(CX, CZ), MoveAllowedCost);
    const int32_t SX = DX > 0 ? 1 : -1, SZ = DZ > 0 ? 1 : -1;
    // Fractions of the move at which the next x and z cell boundaries are crossed.
    const double TDX = DX != 0 ? 1.0 / std::fabs(DX) : INFINITY, TDZ = DZ != 0 ? 1.0 / std::fabs(DZ) : INFINITY;
    double TX = DX != 0 ? ((SX > 0 ? CX + 1 - PX : PX - CX) * TDX) : INFINITY;
    double TZ = DZ != 0 ? ((SZ > 0 ? CZ + 1 - PZ : PZ - CZ) * TDZ) : INFINITY;
    double A = 1.0;
    for (;;) {
        double T;
        if (TX <= TZ) { T = TX; CX += SX; TX += TDX; }
        else { T = TZ; CZ += SZ; TZ += TDZ; }
        if (T >= 1.0) break;
        const int32_t C = Cost(CX, CZ);
        if (C > Allowed) {
            A = T;
            break;
        }
        if (C < Allowed) Allowed = std::max(C, MoveAllowedCost);
    }
    if (A >= 1.0) return false;
    End[0] = Start[0] + float(A) * (End[0] - Start[0]);
    End[2] = Start[2] + float(A) * (End[2] - Start[2]);
    return true;
}

// A character standing in a blocked cell is moved into the nearest cell of the 14 x 14 cells around
// it whose cost is below 160 (by distance, the first in row order on a tie), one unit inside the
// cell's edges; with none near, it is kept inside its own cell.
bool TPathFinder::AdjustPos(TA3f& Position) {
    if (EnvBase.empty()) return false;
    const TA2i S = CellOf(Position);
    const int32_t C0 = InGrid(S) ? MoveCost(Index(S)) : OffGridCost;
    if (C0 < MoveAllowedCost) return false;
    TA2i Best = S;
    int32_t BestPri = INT32_MAX;
    // Window cells 1..14 (the border of the 16 x 16 table is never entered); the start is cell 7.
    for (int32_t WZ = 1; WZ < AdjustWindow - 1; ++WZ)
        for (int32_t WX = 1; WX < AdjustWindow - 1; ++WX) {
            const TA2i C = {S[0] + WX - 7, S[1] + WZ - 7};
            if (!InGrid(C) || MoveCost(Index(C)) >= MoveAllowedCost) continue;
            const double DX = WX - 7, DZ = WZ - 7;
            const int32_t Pri = int32_t(std::lround(10.0 * std::sqrt(DX * DX + DZ * DZ)));
            if (Pri < BestPri) {
                BestPri = Pri;
                Best = C;
            }
        }
    const float Left = float(Best[0] - GrdSz[0] / 2) * GrdScl, Top = float(Best[1] - GrdSz[1] / 2) * GrdScl;
    Position[0] = std::clamp(Position[0], Left + 1, Left + GrdScl - 1);
    Position[2] = std::clamp(Position[2], Top + 1, Top + GrdScl - 1);
    return true;
}

// Best-first flood by distance from the start over a 33 x 33 window (at most 220 cells): the first
// cell with no cost at all wins; failing that, the cheapest cell seen below the start's own cost.
void TPathFinder::FindFreePos(const TA3f& Start, TA3f& NewPos) {
    NewPos = Start;
    if (EnvBase.empty()) return;
    const TA2i S = CellOf(Start);
    auto Cost = [&](const TA2i& C) {
        if (!InGrid(C)) return OffGridCost * 2;
        const size_t I = size_t(Index(C));
        return int32_t(EnvBase[I]) + ObstclDil[I] + CstGrid[I];
    };
    const int32_t C0 = Cost(S);
    if (C0 == 0) return;

    constexpr int32_t Half = FreeWindow / 2;
    std::vector<uint8_t> Seen(size_t(FreeWindow) * FreeWindow, 0);
    struct TEntry { int32_t Pri; uint32_t Seq; int32_t WX, WZ; };
    auto Later = [](const TEntry& A, const TEntry& B) { return A.Pri > B.Pri || (A.Pri == B.Pri && A.Seq < B.Seq); };
    std::priority_queue<TEntry, std::vector<TEntry>, decltype(Later)> Open(Later);
    uint32_t Seq = 0;
    int32_t Visited = 0, BestCost = C0;
    TA2i Best = S;
    bool Found = false;
    Seen[size_t(Half * FreeWindow + Half)] = 1;
    Open.push({0, Seq++, Half, Half});
    while (!Open.empty() && !Found) {
        const TEntry E = Open.top();
        Open.pop();
        const TA2i C = {S[0] + E.WX - Half, S[1] + E.WZ - Half};
        if (Cost(C) == 0) {
            Best = C;
            Found = true;
            break;
        }
        for (int32_t DZ = -1; DZ <= 1 && Visited < FreeCap; ++DZ)
            for (int32_t DX = -1; DX <= 1 && Visited < FreeCap; ++DX) {
                const int32_t WX = E.WX + DX, WZ = E.WZ + DZ;
                if (WX < 0 || WZ < 0 || WX >= FreeWindow || WZ >= FreeWindow) continue;
                uint8_t& Mark = Seen[size_t(WZ * FreeWindow + WX)];
                if (Mark) continue;
                Mark = 1;
                ++Visited;
                const TA2i N = {S[0] + WX - Half, S[1] + WZ - Half};
                const int32_t NC = Cost(N);
                if (NC < BestCost) {
                    BestCost = NC;
                    Best = N;
                }
                const double FX = WX - Half, FZ = WZ - Half;
                Open.push({int32_t(std::lround(10.0 * std::sqrt(FX * FX + FZ * FZ))), Seq++, WX, WZ});
            }
    }
    const TA2f P = CellCentre(Best);
    NewPos = {P[0], Start[1], P[1]};
}
