// Path planning: A* on a 256 x 256 window of the path grid, corners from the parent chain, and
// line-of-sight pruning to straight runs.
#include <algorithm>
#include <cmath>
#include <exception>

#include "characters/ai/QV_Pathfinding.h"
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"

namespace {
constexpr int32_t WindowHalf = 127;            // window cell 127 is the window's centre cell
constexpr uint16_t NoNode = 0xFFFF;
// Neighbours as (row, column) steps, in the order ties are met.
constexpr int32_t StepRow[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr int32_t StepCol[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int32_t StepCost[8] = {14, 10, 14, 10, 10, 14, 10, 14};
// A parent chain can hold every node of the window once; a longer walk is a cycle.
constexpr int32_t MaxWalk = PathWindow * PathWindow;
}  // namespace

// One planning call: the window's mapping, the open list (linked or heap) and the results.
struct TPlanSearch {
    TPathFinder& PF;
    std::vector<TPathNode>& N;
    uint32_t Stamp;
    TA2i Origin{};                     // grid cell of window cell (0, 0)
    TA2i EndW{};                       // end cell in window coordinates (may lie outside)
    uint32_t Seq = 0;
    uint16_t Head = NoNode;            // linear list: newest open node
    std::vector<int32_t> Heap;
    int32_t NewNodes = 0;
    int32_t Closest = -1, ClosestH = INT32_MAX;
    int32_t EndNode = -1;
    bool Stopped = false;

    TPlanSearch(TPathFinder& P, std::vector<TPathNode>& Nodes, uint32_t S) : PF(P), N(Nodes), Stamp(S) {}

    bool Seen(int32_t I) const { return N[size_t(I)].Stamp == Stamp; }
    int32_t H(int32_t WX, int32_t WZ) const {
        const double DX = WX - EndW[0], DZ = WZ - EndW[1];
        return int32_t(std::lround(10.0 * std::sqrt(DX * DX + DZ * DZ)));
    }
    // Grid index of a window cell, or -1 off the grid.
    int32_t GridOf(int32_t WX, int32_t WZ) const {
        const TA2i C = {Origin[0] + WX, Origin[1] + WZ};
        return PF.InGrid(C) ? PF.Index(C) : -1;
    }
    bool Before(int32_t A, int32_t B) const {  // A is chosen before B
        const TPathNode &NA = N[size_t(A)], &NB = N[size_t(B)];
        return NA.Estimate < NB.Estimate || (NA.Estimate == NB.Estimate && NA.Seq > NB.Seq);
    }

    // -- Open list --
    void Push(int32_t I) {
        TPathNode& Node = N[size_t(I)];
        Node.Seq = ++Seq;
        if (PF.LinearOpenList) {
            Node.Newer = NoNode;
            Node.Older = Head;
            if (Head != NoNode) N[Head].Newer = uint16_t(I);
            Head = uint16_t(I);
        } else {
            Node.HeapPos = int32_t(Heap.size());
            Heap.push_back(I);
            SiftUp(Node.HeapPos);
        }
    }
    bool Empty() const { return PF.LinearOpenList ? Head == NoNode : Heap.empty(); }
    // Takes the node with the smallest estimate out of the list; the newest wins a tie.
    int32_t Pop() {
        if (PF.LinearOpenList) {
            int32_t Best = Head;
            for (uint16_t I = N[Head].Older; I != NoNode; I = N[I].Older)
                if (N[I].Estimate < N[size_t(Best)].Estimate) Best = I;
            TPathNode& B = N[size_t(Best)];
            if (B.Newer != NoNode) N[B.Newer].Older = B.Older; else Head = B.Older;
            if (B.Older != NoNode) N[B.Older].Newer = B.Newer;
            return Best;
        }
        const int32_t Best = Heap[0];
        N[size_t(Best)].HeapPos = -1;
        const int32_t Last = Heap.back();
        Heap.pop_back();
        if (!Heap.empty()) {
            Heap[0] = Last;
            N[size_t(Last)].HeapPos = 0;
            SiftDown(0);
        }
        return Best;
    }
    void Lowered(int32_t I) {
        if (!PF.LinearOpenList && N[size_t(I)].HeapPos >= 0) SiftUp(N[size_t(I)].HeapPos);
    }
    void Place(int32_t Pos, int32_t I) { Heap[size_t(Pos)] = I; N[size_t(I)].HeapPos = Pos; }
    void SiftUp(int32_t Pos) {
        const int32_t I = Heap[size_t(Pos)];
        while (Pos > 0) {
            const int32_t Up = (Pos - 1) / 2;
            if (!Before(I, Heap[size_t(Up)])) break;
            Place(Pos, Heap[size_t(Up)]);
            Pos = Up;
        }
        Place(Pos, I);
    }
    void SiftDown(int32_t Pos) {
        const int32_t I = Heap[size_t(Pos)], Count = int32_t(Heap.size());
        for (;;) {
            int32_t C = 2 * Pos + 1;
            if (C >= Count) break;
            if (C + 1 < Count && Before(Heap[size_t(C + 1)], Heap[size_t(C)])) ++C;
            if (!Before(Heap[size_t(C)], I)) break;
            Place(Pos, Heap[size_t(C)]);
            Pos = C;
        }
        Place(Pos, I);
    }

    // -- Expansion --
    void Expand(int32_t CI) {
        const int32_t CX = CI % PathWindow, CZ = CI / PathWindow;
        const int32_t CCost = N[size_t(CI)].Cost;
        for (int32_t K = 0; K < 8; ++K) {
            const int32_t WX = CX + StepCol[K], WZ = CZ + StepRow[K];
            const int32_t G = GridOf(WX, WZ);
            if (G < 0 || PF.PlanBlocked(G)) continue;
            // 32-bit: costs of up to about 1160 a step overflow 16 bits on a long, costly path.
            const int32_t Cost = CCost + StepCost[K] + 2 * PF.ObstclDil[size_t(G)] + 2 * PF.CstGrid[size_t(G)] + PF.EnvBase[size_t(G)];
            if (WX == 0 || WZ == 0 || WX == PathWindow - 1 || WZ == PathWindow - 1) continue;   // border
            const int32_t NI = WZ * PathWindow + WX;
            TPathNode& Node = N[size_t(NI)];
            if (Seen(NI)) {
                if ((Node.Flags & PN_Open) && Node.Cost > Cost) {
                    Node.Estimate += Cost - Node.Cost;
                    Node.Cost = Cost;
                    Node.Parent = uint16_t(CI);
                    Lowered(NI);
                }
                continue;
            }
            if (++NewNodes > PathNodeCap) {
                Stopped = true;
                return;
            }
            const int32_t HN = H(WX, WZ);
            Node.Stamp = Stamp;
            Node.Flags = PN_Seen | PN_Open;
            Node.HeapPos = -1;
            Node.Parent = uint16_t(CI);
            if (HN < ClosestH) {
                ClosestH = HN;
                Closest = NI;
            }
            if (HN < 10) {                     // the end cell itself
                EndNode = NI;
                Stopped = true;
                return;
            }
            Node.Estimate = HN + Cost;
            Node.Cost = Cost;
            Push(NI);
        }
    }
};

// Only running out of memory can throw here (the planning table, the heap, the points).
void TPathFinder::PlotPath(const TA3f& Start, const TA3f& End, std::vector<TA2f>& Keys) {
    try {
        Plot(Start, End, Keys);
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Error", WithCause("Error plotting path.", E));
    }
}

void TPathFinder::Plot(const TA3f& Start, const TA3f& End, std::vector<TA2f>& Keys) {
    if (EnvBase.empty() || EnvBase.size() != size_t(GrdSz[0]) * size_t(GrdSz[1])) return;
    // Cells relative to the sector centre: r spans [30 (r - 1), 30 r).
    const TA2i S = {int32_t(std::nearbyint(Start[0] / GrdScl + 0.5f)), int32_t(std::nearbyint(Start[2] / GrdScl + 0.5f))};
    const TA2i E = {int32_t(std::nearbyint(End[0] / GrdScl + 0.5f)), int32_t(std::nearbyint(End[2] / GrdScl + 0.5f))};
    if (std::abs(S[0]) > GrdSz[0] / 2 - PathEdgeMargin || std::abs(S[1]) > GrdSz[1] / 2 - PathEdgeMargin) return;

    // The window is centred between start and end; an end too far away would push the start onto
    // (or past) the window's border, so the centre stays within 126 cells of the start.
    TA2i M{};
    for (size_t A = 0; A < 2; ++A) M[A] = std::clamp(S[A] + (E[A] - S[A]) / 2, S[A] - (WindowHalf - 1), S[A] + (WindowHalf - 1));

    if (Plan.empty()) Plan.resize(size_t(PathWindow) * PathWindow);
    uint32_t Stamp = ++PlanStamp;
    if (Stamp == 0) {                  // wrapped: forget every old stamp
        for (TPathNode& Node : Plan) Node.Stamp = 0;
        Stamp = ++PlanStamp;
    }
    TPlanSearch Q(*this, Plan, Stamp);
    // Window cell w is relative cell w - 127 + m, grid column r + GrdSz / 2 - 1.
    Q.Origin = {M[0] - WindowHalf + GrdSz[0] / 2 - 1, M[1] - WindowHalf + GrdSz[1] / 2 - 1};
    Q.EndW = {E[0] - M[0] + WindowHalf, E[1] - M[1] + WindowHalf};
    const TA2i SW = {S[0] - M[0] + WindowHalf, S[1] - M[1] + WindowHalf};
    const int32_t SI = SW[1] * PathWindow + SW[0];
    if (!LinearOpenList) Q.Heap.reserve(PathNodeCap + 1);

    TPathNode& SN = Plan[size_t(SI)];
    SN = TPathNode{};
    SN.Stamp = Stamp;
    SN.Flags = PN_Seen | PN_Open;
    SN.Cost = 0;
    SN.Estimate = Q.H(SW[0], SW[1]);
    SN.Parent = uint16_t(SI);
    // The start is where the character already is: a closest node must be nearer than that.
    Q.Closest = SI;
    Q.ClosestH = SN.Estimate;
    if (Q.ClosestH < 10) Q.EndNode = SI;
    else {
        // The start is expanded first, and every chosen node is expanded even when it was the
        // last one open: a one-cell corridor leaves a single open node at each step.
        Q.Expand(SI);
        while (!Q.Stopped && !Q.Empty()) Q.Expand(Q.Pop());
    }
    LastNewNodes = std::min(Q.NewNodes, PathNodeCap);

    const int32_t Result = Q.EndNode >= 0 ? Q.EndNode : Q.Closest;
    if (Result < 0) {
        Keys.clear();
        return;
    }

    // Corners: the result node, the turning points, the start; each entry is the last node of its
    // straight run. The walk is bounded: a chain longer than the window holds a cycle.
    std::vector<int32_t> Corner{Result};
    int32_t Prev = Result, PrevDir = INT32_MIN, Walk = 0;
    while (Prev != SI) {
        const int32_t Next = Plan[size_t(Prev)].Parent;
        if (Next == Prev || ++Walk > MaxWalk || Plan[size_t(Next)].Stamp != Stamp) {
            ReportMessage(MK_Error, "Error", "Cyclic reference in path matrix.");
            break;
        }
        const int32_t Dir = Next - Prev;
        if (Dir != PrevDir) Corner.push_back(Next); else Corner.back() = Next;
        PrevDir = Dir;
        Prev = Next;
    }
    std::reverse(Corner.begin(), Corner.end());   // start first

    auto GridCell = [&](int32_t I) { return TA2i{Q.Origin[0] + I % PathWindow, Q.Origin[1] + I / PathWindow}; };
    std::vector<TA2f> Out{CellCentre(GridCell(Corner[0]))};
    if (Corner.size() >= 2) {
        int32_t From = Corner[0];
        for (size_t J = 2; J < Corner.size(); ++J)
            if (CheckPath(GridCell(From), GridCell(Corner[J]))) {
                From = Corner[J - 1];
                Out.push_back(CellCentre(GridCell(From)));
            }
        Out.push_back(CellCentre(GridCell(Corner.back())));
    }
    Keys.swap(Out);                    // whole, or (running out of memory) not at all
}

// Walks the cells the straight line between two cell centres passes through, along the major
// axis, testing the corner cell wherever the line crosses into the next minor row between two
// major steps. True when any of them blocks sight.
bool TPathFinder::CheckPath(const TA2i& St, const TA2i& En) const {
    if (EnvBase.empty() || !InGrid(St) || !InGrid(En)) return true;
    const TA2i D = {En[0] - St[0], En[1] - St[1]};
    if (D[0] == 0 && D[1] == 0) return false;
    const size_t Maj = std::abs(D[0]) > std::abs(D[1]) ? 0 : 1, Min = 1 - Maj;
    const double K = double(D[Min]) / double(D[Maj]);
    const int32_t F = D[Maj] < 0 ? -1 : 1;
    const double P0 = St[Min] + 0.5 + 0.5 * F * K, Step = F * K;
    TA2i C = St;
    auto Blocked = [&](const TA2i& Cell) { return !InGrid(Cell) || SightBlocked(Index(Cell)); };
    for (int32_t I = 0; I < std::abs(D[Maj]); ++I) {
        const double P = P0 + I * Step;       // the minor coordinate at the far edge of this cell
        const double R = std::nearbyint(P);
        const bool OnEdge = std::fabs(P - R) < 1e-8;
        // On an edge the line enters the row beyond it: the upper one going up, the lower going down.
        const int32_t Row = OnEdge ? int32_t(R) - (Step < 0 ? 1 : 0) : int32_t(std::floor(P));
        if (Row != C[Min]) {
            C[Min] = Row;
            if (!OnEdge && Blocked(C)) return true;
        }
        C[Maj] += F;
        if (Blocked(C)) return true;
    }
    return false;
}
