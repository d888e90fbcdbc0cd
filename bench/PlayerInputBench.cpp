// From the player's key to the body's first motion: the sample body (t_body.lmc) standing on the
// sample floor with the player's behaviour, linked to the player controls as the game links it. At
// the start of a round the controls ask for the walk the "Forward" key asks for (the walk wanted,
// its start time, the key steering); the body is stepped one simulation step (12 ms) at a time, on
// one thread, as the game's thread runs the pass, until its root has moved 1 unit along its facing.
// The latency is the count of those steps; the round ends with the walk released and the body
// settled again.
//
// Google Benchmark times one round (BM_InputToFirstMotion); after it a table from fresh rounds: the
// fewest, median and most steps, and the rounds in which the body never moved within 200 steps.
// Run it pinned to one core (taskset).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "characters/input/QV_GameInput.h"
#include "characters/input/QV_PlayerControlLink.h"
#include "characters/player/QV_PlayerBehaviour.h"
#include "characters/support/QV_FightScene.h"   // the characters tests' bodies on the floor
#include "core/maths/LM_Random.h"

namespace {

constexpr int32_t SettleSteps = 150, MaxSteps = 200, Rounds = 15;
constexpr float Moved = 1;
constexpr uint32_t KeySteering = 0x40;

struct TWalker {
    TWalker() {
        SetRandomSeed(1);
        ResetGameInput();
        B = A.AddStanding({0, 0, 0}, 0, false);
        if (!B) return;
        auto P = std::make_unique<TPlayerBehaviour>(B, &Feed);
        P->Link = &Link;
        B->Behaviour = std::move(P);
        TPlayerInput In;
        In.Cursor = {400, 200};   // ahead of the body on the screen
        Feed.PublishInput(In);
        TPlayerCamera Cam = FightCamera();
        Cam.Valid = true;
        Feed.PublishCamera(Cam);
        A.Step(SettleSteps);
        Ready = true;
    }
    // Steps from the key's press until the root moved Moved along the facing; MaxSteps + 1 when it
    // never did. The walk is released and the body settled afterwards.
    int32_t Round() {
        const TA3f Start = B->CharPos, Facing = B->CharMat[2];
        Link.SetMoveTime(A.W.Clock.Now.load());
        Link.ChangeMoveState(0, KeySteering);
        Link.SetWantMove(true);
        int32_t Steps = 0;
        for (; Steps < MaxSteps; ) {
            A.Step();
            ++Steps;
            const TA3f D{B->CharPos[0] - Start[0], 0, B->CharPos[2] - Start[2]};
            if (D[0] * Facing[0] + D[2] * Facing[2] >= Moved) break;
        }
        const bool Never = Steps == MaxSteps;
        Link.SetWantMove(false);
        A.Step(SettleSteps);
        return Never ? MaxSteps + 1 : Steps;
    }
    TFightArena A;
    TPlayerFeed Feed;
    TPlayerControlLink Link;
    PMotileDynamics B = nullptr;
    bool Ready = false;
};

void BM_InputToFirstMotion(benchmark::State& State) {
    TWalker W;
    if (!W.Ready) {
        State.SkipWithError("the sample body could not be set up");
        return;
    }
    int32_t Last = 0;
    for (auto _ : State) Last = W.Round();
    State.counters["steps"] = double(Last);
}
BENCHMARK(BM_InputToFirstMotion)->Unit(benchmark::kMillisecond)->Iterations(3);

void PrintTable() {
    TWalker W;
    if (!W.Ready) {
        std::printf("the sample body could not be set up\n");
        return;
    }
    std::vector<int32_t> Steps;
    int32_t Never = 0;
    for (int32_t R = 0; R < Rounds; ++R) {
        const int32_t S = W.Round();
        if (S > MaxSteps) ++Never;
        else Steps.push_back(S);
    }
    std::sort(Steps.begin(), Steps.end());
    std::printf("\nInput to first body motion (%d rounds, 12 ms steps, motion = %.0f unit along the facing):\n", Rounds,
                double(Moved));
    if (!Steps.empty())
        std::printf("  fewest %d, median %d, most %d steps (median %.0f ms of game time)\n", Steps.front(),
                    Steps[Steps.size() / 2], Steps.back(), double(Steps[Steps.size() / 2]) * 12);
    std::printf("  rounds without motion within %d steps: %d\n", MaxSteps, Never);
}

}  // namespace

int main(int Argc, char** Argv) {
    benchmark::Initialize(&Argc, Argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
