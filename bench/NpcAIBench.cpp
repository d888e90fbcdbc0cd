// The NPC brain's cost per character per simulation step, apart from the bodies' physics: N = 8, 32
// and 128 sample bodies (t_body.lmc) armed with the sample sword, on a grid level of 16 rooms (4 x 4
// cells, each room one cell, joined to its neighbours by doorways), the rooms' factions alternating
// like a chessboard, so that characters wander, watch, chase across doorways and fight. Each step
// the simulation's own pass moves the bodies with their brains held back; then every brain runs its
// step (the state machine the root step would run: rooms, evaluation, paths, combat), and only that
// is timed. The path token is handed on at the start of each pass, as in the game.
//
// Google Benchmark times the brains of each level on their own (BM_NpcAI/N: one iteration is one
// step of all N brains, manual time). After them, a table from fresh levels: each settles, then 5
// rounds of 100 steps; it prints the median time of the brains per step and per brain per step, the
// characters fighting or chasing at the end, and whether the goal (128 brains under 2 ms a step) is
// met. Run it pinned to one core (taskset).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string_view>
#include <vector>

#include "bench/BenchRounds.h"
#include "characters/support/QV_ItemBlocks.h"   // the characters tests' items
#include "characters/support/QV_NpcScene.h"     // ... and NPC scene
#include "core/maths/LM_Random.h"
#include "scene/nodes/LM_SceneNodes.h"

namespace {

constexpr std::string_view Rooms[] = {"abcd", "efgh", "ijkl", "mnop"};
constexpr int32_t SettleSteps = 100, StepsPerRound = 100, Rounds = 5;
constexpr double GoalMs = 2;
constexpr int32_t GoalBrains = 128;

// A brain whose step runs only when the benchmark asks: the simulation's pass moves the bodies
// without it.
class TBenchBrain : public TMotileAI {
public:
    using TMotileAI::TMotileAI;
    void Process() override {
        if (Think) TMotileAI::Process();
    }
    static inline bool Think = false;
};

struct TLevel {
    explicit TLevel(int32_t N) {
        SetRandomSeed(1);
        S = std::make_unique<TNpcScene>(Rooms);
        // Up to 8 to a room, on a 3 x 3 pattern 150 apart (the middle left free).
        for (int32_t I = 0; I < N; ++I) {
            const int32_t Room = I % 16, Spot = I / 16;
            const TA2i Cell{Room % 4, Room / 4};
            const int32_t P = Spot < 4 ? Spot : Spot + 1;
            TA3f At = S->Level->Point(Cell);
            At[0] += float(P % 3 - 1) * 150;
            At[2] += float(P / 3 - 1) * 150;
            const uint32_t Faction = (Cell[0] + Cell[1]) % 2 ? 2 : 4;
            PMotileDynamics B = S->W.AddBody(At, std::numbers::pi_v<float> * 0.25f * float(I % 8), [&](TMotileDynamics& Body) {
                Body.MStatus = MS_Standing;
                Body.AnimActive = true;
                Body.CSeq = Body.ChangeSeq = Body.IdlePose = SEQ_Idle;
                Body.Faction = Faction;
                auto Brain = std::make_unique<TBenchBrain>(&Body);
                Brain->CurSect = &S->W.Scene;
                S->Npcs.push_back(Brain.get());
                Body.Behaviour = std::move(Brain);
            });
            if (!B) return;
        }
        S->Run(20);
        std::vector<TMotilePart*> Swords;
        for (int32_t I = 0; I < N; ++I)
            Swords.push_back(&AddItemBody(S->W, Items, SwordModel, {-1900 + 30 * float(I % 120), 100, 1900 - 30 * float(I / 120)}));
        S->Run(1);
        for (int32_t I = 0; I < N; ++I)
            if (!TakeWeapon(*S->Npcs[size_t(I)]->Owner, *Swords[size_t(I)])) return;
        for (int32_t I = 0; I < SettleSteps; ++I) Step();
        Ready = true;
    }
    ~TLevel() { S.reset(); }
    // One step: the pass moves the bodies, then every brain thinks (timed); the brains' time in ms.
    double Step() {
        TBenchBrain::Think = false;
        S->Run(1);
        TBenchBrain::Think = true;
        const auto T0 = std::chrono::steady_clock::now();
        for (TMotileAI* N : S->Npcs)
            if (N->Owner->MStatus != MS_Dead) N->Process();
        const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count();
        TBenchBrain::Think = false;
        return Ms;
    }
    int32_t Engaged() const {
        int32_t K = 0;
        for (const TMotileAI* N : S->Npcs) K += N->BehaveFW == &TMotileAI::BF_Combat5 || N->BehaveFW == &TMotileAI::BA_Chase;
        return K;
    }
    TItemBlocks Items;   // before the scene: its parts look their items up to the end
    std::unique_ptr<TNpcScene> S;
    bool Ready = false;
};

void BM_NpcAI(benchmark::State& State) {
    const int32_t N = int32_t(State.range(0));
    TLevel L(N);
    if (!L.Ready) {
        State.SkipWithError("the level could not be set up");
        return;
    }
    for (auto _ : State) State.SetIterationTime(L.Step() / 1000);
    State.counters["brains"] = N;
    State.counters["engaged"] = L.Engaged();
    State.SetItemsProcessed(State.iterations() * N);
}

void PrintRounds() {
    std::printf("\nNPC brains on a level of 16 rooms (%d rounds of %d steps, median; physics not timed)\n%-7s %12s %15s %9s\n", Rounds,
                StepsPerRound, "brains", "ms/step", "us/brain/step", "engaged");
    double GoalTime = -1;
    for (int32_t N : {8, 32, 128}) {
        TLevel L(N);
        if (!L.Ready) {
            std::printf("%-7d the level could not be set up\n", N);
            continue;
        }
        std::vector<double> Times;
        for (int32_t R = 0; R < Rounds; ++R) {
            double Sum = 0;
            for (int32_t I = 0; I < StepsPerRound; ++I) Sum += L.Step();
            Times.push_back(Sum / StepsPerRound);
        }
        const double T = Median(Times);
        if (N == GoalBrains) GoalTime = T;
        std::printf("%-7d %12.4f %15.2f %6d of %d\n", N, T, 1000 * T / N, L.Engaged(), N);
    }
    if (GoalTime < 0) std::printf("goal: %d brains under %.0f ms a step: not measured\n", GoalBrains, GoalMs);
    else std::printf("goal: %d brains under %.0f ms a step: %s (%.4f ms)\n", GoalBrains, GoalMs, GoalTime < GoalMs ? "met" : "NOT met", GoalTime);
}

}  // namespace

int main(int argc, char** argv) {
    InitialiseSceneNodes();
    for (int32_t N : {8, 32, 128})
        benchmark::RegisterBenchmark("BM_NpcAI", BM_NpcAI)->Arg(N)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintRounds();
    benchmark::Shutdown();
    FinaliseSceneNodes();
    return 0;
}
