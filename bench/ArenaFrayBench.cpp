// The headless arena run as a benchmark: a Fray of N randomised fighters (4, 8 and 16) on the
// arena map arena1 as the sample data has it, spawned by the game and fighting with the NPC brain,
// the game scene stepped by the simulation thread's own passes one after another on this thread (no
// waiting for the clock), the main thread's queue after each. Each fight runs its whole time (the
// match's end does not stop it: the fallen still lie in the simulation). The figure is simulated
// seconds per wall second of the stepping alone (the map's load and the spawns are not timed);
// above 1 the Fray runs faster than real time on one core. Three seeds per size, the median printed
// with the bodies standing at the end. Goal: 16 fighters faster than real time. Run it pinned to
// one core (taskset); -s SECONDS sets the simulated time of each fight (20 by default).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/BenchRounds.h"
#include "core/base/LM_MessageSink.h"
#include "game/ui/arena/QV_ArenaFrayRun.h"
#include "scene/nodes/LM_SceneNodes.h"

namespace {

constexpr int32_t GoalFighters = 16;
constexpr uint32_t Seeds[] = {101, 102, 103};

// The run's messages (the data made, the maps loaded) would drown the table.
void SinkQuietly(uint32_t, const std::string&, const std::string&) {}

}  // namespace

int main(int argc, char** argv) {
    float Seconds = 20;
    for (int I = 1; I + 1 < argc; ++I)
        if (std::strcmp(argv[I], "-s") == 0) Seconds = float(std::atof(argv[I + 1]));
    MessageSink = SinkQuietly;
    InitialiseSceneNodes();
    double GoalRate = -1;
    {
        TFrayWorld World;
        if (!World.Problem.empty()) {
            std::printf("the sample data could not be made: %s\n", World.Problem.c_str());
            return 1;
        }
        const TArenaMap& Map = ArenaMaps()[0];
        std::printf("Fray on %s, %.0f simulated s per fight, median of %zu seeds\n%-9s %14s %12s %12s %10s\n", Map.Scene, double(Seconds),
                    std::size(Seeds), "fighters", "sim s/wall s", "ms/step", "ended at s", "standing");
        for (int32_t N : {4, 8, GoalFighters}) {
            std::vector<double> Rates, Ends;
            int32_t Standing = 0;
            bool Failed = false;
            for (uint32_t Seed : Seeds) {
                TFrayOptions O;
                O.Map = Map.Scene;
                O.Centre = Map.Centre;
                O.Fighters = N;
                O.Seed = Seed;
                O.SimSeconds = Seconds;
                O.StopAtEnd = false;
                const TFrayResult R = TFrayRun(O).Run();
                if (!R.Problem.empty()) {
                    std::printf("%-9d %s\n", N, R.Problem.c_str());
                    Failed = true;
                    break;
                }
                Rates.push_back(double(R.SimSeconds()) / R.WallSeconds);
                Ends.push_back(R.EndStep < 0 ? -1 : double(R.EndStep) * 0.012);
                Standing = std::max(Standing, R.Standing);
            }
            if (Failed) continue;
            const double Rate = Median(Rates);
            if (N == GoalFighters) GoalRate = Rate;
            std::printf("%-9d %14.2f %12.3f %12.1f %7d of %d\n", N, Rate, 12 / Rate, Median(Ends), Standing, N);
        }
    }
    if (GoalRate < 0) std::printf("goal: a %d-fighter Fray faster than real time on one core: not measured\n", GoalFighters);
    else std::printf("goal: a %d-fighter Fray faster than real time on one core: %s (%.2f simulated s per wall s)\n", GoalFighters,
                     GoalRate > 1 ? "met" : "NOT met", GoalRate);
    FinaliseSceneNodes();
    return 0;
}
