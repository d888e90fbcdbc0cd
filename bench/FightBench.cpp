// Armed bodies fighting: N = 2, 8 and 32 sample bodies (t_body.lmc) on the floor (t_floor.lmc), in
// pairs 110 apart facing each other, each holding the sample short sword and striking its partner
// again and again: its behaviour orders a strike through the combatant's PerformAttack2 every step
// (the combatant starts one once the last has rested), alternating the swing's side. The swords
// strike through the collision solver, and each contact goes through the blow model as in the game.
// One simulation step (1/80 s) at a time, on one thread: the simulation's own pass, as the game's
// thread runs it.
//
// Google Benchmark times each fight on its own (BM_Fight/N: one iteration is one step). After
// them, a table from fresh fights: each settles, then 5 rounds of 100 steps are timed; it prints the
// median time per step and per body per step, the strikes started, the blows dealt and those that
// landed (a fight whose blades never touch shows 0), the bodies still standing, and whether the goal
// (32 fighting bodies in one 12 ms step on one core) is met. Run it pinned to one core (taskset).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/BenchRounds.h"
#include "characters/ai/QV_Combatant.h"
#include "characters/support/QV_FightScene.h"   // the characters tests' fight scene
#include "core/maths/LM_Random.h"
#include "scene/nodes/LM_SceneNodes.h"

namespace {

constexpr float Apart = 110;
constexpr int32_t SettleSteps = 100, StepsPerRound = 100, Rounds = 5;
constexpr double GoalMs = 12;
constexpr int32_t GoalBodies = 32;

// A fighter that keeps its combat arcs, faces its opponent and orders a strike every step,
// alternating the side; counts the strikes that started.
class TStriker : public TCombatant {
public:
    using TCombatant::TCombatant;
    void Process() override {
        TMotileDynamics& B = *Owner;
        DefineCombatArcs();
        const TMotileDynamics* O = B.Motor.Opponent;
        if (!O || (B.MStatus & (MS_Limp | MS_Dying | MS_Dead))) return;
        TA3f To{O->BalanceCnt[0] - B.BalanceCnt[0], 0, O->BalanceCnt[2] - B.BalanceCnt[2]};
        const float L = LengthVec3(To);
        if (L > 1e-3f) {
            ScaleVec3(To, 1 / L);
            B.Motor.TgtDir = B.Motor.FaceDir = To;
        }
        StrikeSelect = Started % 2 ? 2 : 0;
        if (PerformAttack2() != 0) ++Started;
    }
    int32_t Started = 0;
};

// N armed bodies in pairs, each striking its partner, settled for SettleSteps.
struct TFight {
    explicit TFight(int32_t N) {
        SetRandomSeed(1);
        Ready = A.AddPairs(N, Apart) && A.Arm();
        if (!Ready) return;
        for (PMotileDynamics B : A.Bodies) B->Behaviour = std::make_unique<TStriker>(B);
        A.Step(SettleSteps);
    }
    void Step() { A.Step(); }
    int32_t Strikes() const {
        int32_t K = 0;
        for (PMotileDynamics B : A.Bodies) K += static_cast<const TStriker&>(*B->Behaviour).Started;
        return K;
    }
    TFightArena A;
    bool Ready = false;
};

void BM_Fight(benchmark::State& State) {
    const int32_t N = int32_t(State.range(0));
    TFight F(N);
    if (!F.Ready) {
        State.SkipWithError("the fight could not be set up");
        return;
    }
    const int32_t Landed = F.A.BlowsLanded, Strikes = F.Strikes();
    for (auto _ : State) F.Step();
    State.counters["bodies"] = N;
    State.counters["strikes"] = F.Strikes() - Strikes;
    State.counters["landed"] = F.A.BlowsLanded - Landed;
    State.counters["standing"] = F.A.Standing();
    State.SetItemsProcessed(State.iterations() * N);
}

void PrintRounds() {
    std::printf("\nfights of armed bodies in pairs (%d rounds of %d steps, median)\n%-7s %12s %14s %9s %12s %8s %10s\n", Rounds,
                StepsPerRound, "bodies", "ms/step", "us/body/step", "strikes", "blows dealt", "landed", "standing");
    double GoalTime = -1;
    for (int32_t N : {2, 8, 32}) {
        TFight F(N);
        if (!F.Ready) {
            std::printf("%-7d the fight could not be set up\n", N);
            continue;
        }
        const int32_t Strikes = F.Strikes(), Dealt = F.A.Contacts, Landed = F.A.BlowsLanded;
        std::vector<double> Times;
        for (int32_t R = 0; R < Rounds; ++R) Times.push_back(TimeRound(F, StepsPerRound));
        const double T = Median(Times);
        if (N == GoalBodies) GoalTime = T;
        std::printf("%-7d %12.3f %14.2f %9d %12d %8d %7d of %d\n", N, T, 1000 * T / N, F.Strikes() - Strikes, F.A.Contacts - Dealt,
                    F.A.BlowsLanded - Landed, F.A.Standing(), N);
    }
    if (GoalTime < 0) {
        std::printf("goal: %d fighting bodies in one %.0f ms step on one core: not measured\n", GoalBodies, GoalMs);
    } else {
        std::printf("goal: %d fighting bodies in one %.0f ms step on one core: %s (%.3f ms)\n", GoalBodies, GoalMs,
                    GoalTime <= GoalMs ? "met" : "NOT met", GoalTime);
    }
}

}  // namespace

int main(int argc, char** argv) {
    InitialiseSceneNodes();
    for (int32_t N : {2, 8, 32}) benchmark::RegisterBenchmark("BM_Fight", BM_Fight)->Arg(N)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintRounds();
    benchmark::Shutdown();
    FinaliseSceneNodes();
    return 0;
}
