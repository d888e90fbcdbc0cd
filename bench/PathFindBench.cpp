// Path planning: plots per second on a 256 x 256 level with scattered blocks, and the worst case (a
// maze where every plan opens the full 3000 nodes). Three planners on identical inputs: the path
// finder with its heap open list, the same with the linear open list the planner was first
// written with, and a plain binary-heap A* (std::priority_queue, lazy deletion) written here on the
// same grid, costs, heuristic and node cap. After the Google Benchmark runs, an interleaved
// comparison times the three in alternating rounds and prints the median ratios and the exact
// number of plans on which they agree (same points for the two open lists; same final cell for the
// plain A*).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "characters/ai/QV_Pathfinding.h"
#include "world/rooms/LME_AsciiLevels.h"

namespace {

constexpr int32_t MapSide = 256;

struct TPair { TA2i S, E; };

struct TBenchLevel {
    std::unique_ptr<TAsciiLevel> L;
    std::vector<TPair> Pairs;
};

bool Free(TAsciiLevel& L, const TA2i& M) {
    const TA2i G = L.GridCell(M);
    return L.PathFinder.InGrid(G) && !L.PathFinder.PlanBlocked(L.PathFinder.Index(G));
}

std::unique_ptr<TAsciiLevel> Build(const std::vector<std::string>& Rows) {
    std::vector<std::string_view> V(Rows.begin(), Rows.end());
    return TAsciiLevel::FromCells(V);
}

// Scattered blocks of 2 to 14 cells; plans between random free cells up to a window apart.
TBenchLevel& Scattered() {
    static TBenchLevel B = [] {
        std::mt19937 Rng(20261214);
        std::vector<std::string> Rows(MapSide, std::string(MapSide, '.'));
        for (int32_t I = 0; I < 260; ++I) {
            const int32_t X = int32_t(Rng() % MapSide), Z = int32_t(Rng() % MapSide);
            const int32_t W = 2 + int32_t(Rng() % 13), H = 2 + int32_t(Rng() % 13);
            for (int32_t DZ = 0; DZ < H && Z + DZ < MapSide; ++DZ)
                for (int32_t DX = 0; DX < W && X + DX < MapSide; ++DX) Rows[size_t(Z + DZ)][size_t(X + DX)] = '#';
        }
        TBenchLevel Out{Build(Rows), {}};
        std::vector<TA2i> FreeCells;
        for (int32_t Z = 0; Z < MapSide; ++Z)
            for (int32_t X = 0; X < MapSide; ++X)
                if (Free(*Out.L, {X, Z})) FreeCells.push_back({X, Z});
        while (Out.Pairs.size() < 200) {
            const TA2i S = FreeCells[Rng() % FreeCells.size()], E = FreeCells[Rng() % FreeCells.size()];
            if (std::abs(S[0] - E[0]) < 250 && std::abs(S[1] - E[1]) < 250) Out.Pairs.push_back({S, E});
        }
        return Out;
    }();
    return B;
}

// A serpentine maze: walls every 8 columns, open at the top and the bottom in turn. Crossing it
// takes far more than 3000 nodes, so every plan stops at the cap.
TBenchLevel& Maze() {
    static TBenchLevel B = [] {
        std::vector<std::string> Rows(MapSide, std::string(MapSide, '.'));
        for (int32_t X = 8, K = 0; X < MapSide - 8; X += 8, ++K)
            for (int32_t Z = 0; Z < MapSide; ++Z) {
                const bool Gap = K % 2 == 0 ? Z >= MapSide - 10 : Z < 10;
                if (!Gap) Rows[size_t(Z)][size_t(X)] = '#';
            }
        TBenchLevel Out{Build(Rows), {}};
        for (int32_t I = 0; I < 8; ++I) Out.Pairs.push_back({{4, 20 + 25 * I}, {MapSide - 4, 230 - 25 * I}});
        return Out;
    }();
    return B;
}

// -- The plain binary-heap A* ----------------------------------------------------------------------
// Same grid, blocked rule, step and cell costs, heuristic and cap of 3000 new nodes as the path
// finder; lazy deletion instead of decrease-key; no window (the whole grid). Answers the final cell
// (the end, or the node nearest to it by the heuristic).
class TPlainAStar {
public:
    explicit TPlainAStar(const TPathFinder& P) : PF(P), G(size_t(P.GrdSz[0]) * size_t(P.GrdSz[1]), INT32_MAX), Stamp(G.size(), 0) {}

    TA2i Plan(const TA2i& S, const TA2i& E) {
        ++Gen;
        struct TItem { int32_t F; uint32_t Seq; int32_t I; };
        auto Later = [](const TItem& A, const TItem& B) { return A.F > B.F || (A.F == B.F && A.Seq < B.Seq); };
        std::priority_queue<TItem, std::vector<TItem>, decltype(Later)> Open(Later);
        const int32_t W = PF.GrdSz[0];
        auto H = [&](int32_t X, int32_t Z) {
            const double DX = X - E[0], DZ = Z - E[1];
            return int32_t(std::lround(10.0 * std::sqrt(DX * DX + DZ * DZ)));
        };
        const int32_t SI = PF.Index(S), EI = PF.Index(E);
        Touch(SI);
        G[size_t(SI)] = 0;
        uint32_t Seq = 0;
        int32_t Closest = SI, ClosestH = H(S[0], S[1]), New = 0;
        Open.push({ClosestH, Seq++, SI});
        while (!Open.empty()) {
            const TItem It = Open.top();
            Open.pop();
            if (It.I == EI) return E;
            const int32_t CX = It.I % W, CZ = It.I / W, CG = G[size_t(It.I)];
            if (It.F - H(CX, CZ) > CG) continue;    // stale entry
            for (int32_t DZ = -1; DZ <= 1; ++DZ)
                for (int32_t DX = -1; DX <= 1; ++DX) {
                    if (DX == 0 && DZ == 0) continue;
                    const TA2i N = {CX + DX, CZ + DZ};
                    if (!PF.InGrid(N)) continue;
                    const int32_t NI = PF.Index(N);
                    if (PF.PlanBlocked(NI)) continue;
                    const int32_t Cost = CG + (DX != 0 && DZ != 0 ? 14 : 10) + 2 * PF.ObstclDil[size_t(NI)] +
                                         2 * PF.CstGrid[size_t(NI)] + PF.EnvBase[size_t(NI)];
                    const bool Fresh = Touch(NI);
                    if (!Fresh && G[size_t(NI)] <= Cost) continue;
                    if (Fresh) {
                        if (++New > PathNodeCap) return At(Closest);
                        const int32_t HN = H(N[0], N[1]);
                        if (HN < ClosestH) { ClosestH = HN; Closest = NI; }
                        if (HN < 10) return N;
                    }
                    G[size_t(NI)] = Cost;
                    Open.push({Cost + H(N[0], N[1]), Seq++, NI});
                }
        }
        return At(Closest);
    }

private:
    bool Touch(int32_t I) {
        if (Stamp[size_t(I)] == Gen) return false;
        Stamp[size_t(I)] = Gen;
        G[size_t(I)] = INT32_MAX;
        return true;
    }
    TA2i At(int32_t I) const { return {I % PF.GrdSz[0], I / PF.GrdSz[0]}; }
    const TPathFinder& PF;
    std::vector<int32_t> G;
    std::vector<uint32_t> Stamp;
    uint32_t Gen = 0;
};

// -- One plan by each planner ----------------------------------------------------------------------
std::vector<TA2f> Ours(TBenchLevel& B, const TPair& P, bool Linear) {
    B.L->PathFinder.LinearOpenList = Linear;
    std::vector<TA2f> Keys;
    B.L->PathFinder.PlotPath(B.L->Point(P.S), B.L->Point(P.E), Keys);
    return Keys;
}

TA2i Plain(TBenchLevel& B, TPlainAStar& A, const TPair& P) { return A.Plan(B.L->GridCell(P.S), B.L->GridCell(P.E)); }

TBenchLevel& LevelOf(int64_t Which) { return Which == 0 ? Scattered() : Maze(); }

void BM_PlotPath(benchmark::State& State) {
    TBenchLevel& B = LevelOf(State.range(0));
    const bool Linear = State.range(1) != 0;
    size_t I = 0;
    int64_t Nodes = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(Ours(B, B.Pairs[I], Linear));
        Nodes += B.L->PathFinder.LastNewNodes;
        I = (I + 1) % B.Pairs.size();
    }
    State.SetItemsProcessed(State.iterations());
    State.counters["nodes/plan"] = double(Nodes) / double(State.iterations());
}

void BM_PlainAStar(benchmark::State& State) {
    TBenchLevel& B = LevelOf(State.range(0));
    TPlainAStar A(B.L->PathFinder);
    size_t I = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(Plain(B, A, B.Pairs[I]));
        I = (I + 1) % B.Pairs.size();
    }
    State.SetItemsProcessed(State.iterations());
}

// Args: level (0 scattered, 1 maze), open list (0 heap, 1 linear).
BENCHMARK(BM_PlotPath)->ArgNames({"maze", "linear"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAStar)->ArgNames({"maze"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// -- Interleaved comparison ------------------------------------------------------------------------
double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : V[V.size() / 2];
}

void Compare(const char* Name, TBenchLevel& B) {
    using TClock = std::chrono::steady_clock;
    TPlainAStar A(B.L->PathFinder);
    constexpr int32_t Rounds = 9;
    std::vector<double> LinearOverHeap, HeapOverPlain, HeapMs;
    for (int32_t R = 0; R < Rounds; ++R) {
        double T[3] = {0, 0, 0};
        // Rotate which planner runs first, so none always meets a warm or a cold cache.
        for (int32_t K = 0; K < 3; ++K) {
            const int32_t Which = (K + R) % 3;
            const auto T0 = TClock::now();
            for (const TPair& P : B.Pairs) {
                if (Which == 0) benchmark::DoNotOptimize(Ours(B, P, false));
                else if (Which == 1) benchmark::DoNotOptimize(Ours(B, P, true));
                else benchmark::DoNotOptimize(Plain(B, A, P));
            }
            T[Which] = std::chrono::duration<double>(TClock::now() - T0).count();
        }
        LinearOverHeap.push_back(T[1] / T[0]);
        HeapOverPlain.push_back(T[0] / T[2]);
        HeapMs.push_back(1000.0 * T[0] / double(B.Pairs.size()));
    }
    size_t SameLists = 0, SameEnd = 0;
    for (const TPair& P : B.Pairs) {
        const auto H = Ours(B, P, false), L = Ours(B, P, true);
        SameLists += H == L;
        const TA2i Plan = Plain(B, A, P);
        SameEnd += !H.empty() && B.L->PathFinder.CellOf({H.back()[0], 0, H.back()[1]}) == Plan;
    }
    const size_t N = B.Pairs.size();
    std::printf("%-10s %8.3f ms/plan (heap)  linear/heap %6.2f  heap/plain A* %6.2f  "
                "heap = linear: %zu of %zu  final cell = plain A*: %zu of %zu\n",
                Name, Median(HeapMs), Median(LinearOverHeap), Median(HeapOverPlain), SameLists, N, SameEnd, N);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nInterleaved rounds (median of 9):\n");
    Compare("scattered", Scattered());
    Compare("maze", Maze());
    benchmark::Shutdown();
    return 0;
}
