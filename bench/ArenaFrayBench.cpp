// The headless arena run as a benchmark: a Fray of N randomised fighters (4, 8 and 16) on the
// arena map arena1 as the sample data has it, spawned by the game and fighting with the NPC brain,
// the game scene stepped by the simulation thread's own passes one after another on this thread (no
// waiting for the clock), the main thread's queue after each. Each fight runs its whole time (the
// match's end does not stop it: the fallen still lie in the simulation). The figure is simulated
// seconds per wall second of the stepping alone (the map's load and the spawns are not timed);
// above 1 the Fray runs faster than real time on one core. Three seeds per size, the median printed
// with the bodies standing at the end. Goal: 16 fighters faster than real time. Run it pinned to
// one core (taskset); -s SECONDS sets the simulated time of each fight (20 by default).
//
// --survey runs matches instead, stopped at their end: every arena map (or --map M alone), --fighters
// N (3) on --seeds K (4) seeds from --first-seed S (1), each within -s SECONDS (60), and prints for each when it ended and what each
// fighter did (the shares of its steps fighting, chasing, fleeing, watching, the blows it took, how
// near another came), then the count that ended.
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

// Every map x seed, stopped at the match's end: the table of what ended and how.
int Survey(float Seconds, int32_t Fighters, int32_t SeedCount, int32_t OnlyMap, int32_t FirstSeed) {
    TFrayWorld World;
    if (!World.Problem.empty()) {
        std::printf("the sample data could not be made: %s\n", World.Problem.c_str());
        return 1;
    }
    int32_t Ended = 0, Runs = 0;
    std::vector<double> Ends;
    for (int32_t Map = 0; Map < ArenaMapCount; ++Map) {
        if (OnlyMap >= 0 && Map != OnlyMap) continue;
        const TArenaMap& M = ArenaMaps()[size_t(Map)];
        for (int32_t Seed = FirstSeed; Seed < FirstSeed + SeedCount; ++Seed) {
            TFrayOptions O;
            O.Map = M.Scene;
            O.Centre = M.Centre;
            O.Fighters = Fighters;
            O.Seed = uint32_t(Seed);
            O.SimSeconds = Seconds;
            O.CheckEvery = 25;
            if (M.Outdoor) O.OpenRadius = 3 * ArenaCircleRadius;
            const TFrayResult R = TFrayRun(O).Run();
            if (!R.Problem.empty()) {
                std::printf("%s seed %d: %s\n", M.Scene, Seed, R.Problem.c_str());
                continue;
            }
            ++Runs;
            if (R.EndStep >= 0) {
                ++Ended;
                Ends.push_back(double(R.EndStep) * 0.012);
            }
            std::printf("%s seed %d: %s at %.1f s, %d of %d standing, hash %016llx; %d parts off the map, %d inside another body %s; deepest: %s\n%s", M.Scene, Seed,
                        R.EndStep < 0 ? "no end" : R.TeamWon ? "the team won" : "the team fell", double(R.SimSeconds()), R.Standing, Fighters,
                        static_cast<unsigned long long>(R.Hash), R.Outside, R.Inside, R.FirstFault.c_str(), R.DeepestFault.c_str(), R.Fights().c_str());
            std::fflush(stdout);
        }
    }
    std::sort(Ends.begin(), Ends.end());
    std::printf("%d of %d matches ended within %.0f s (%d fighters); median end %.1f s, latest %.1f s\n", Ended, Runs, double(Seconds), Fighters,
                Ends.empty() ? -1.0 : Median(Ends), Ends.empty() ? -1.0 : Ends.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    float Seconds = -1;
    int32_t SurveyFighters = 3, SurveySeeds = 4, SurveyMap = -1, FirstSeed = 1;
    bool SurveyAsked = false;
    for (int I = 1; I < argc; ++I) {
        if (std::strcmp(argv[I], "--survey") == 0) SurveyAsked = true;
        if (I + 1 >= argc) continue;
        if (std::strcmp(argv[I], "-s") == 0) Seconds = float(std::atof(argv[I + 1]));
        if (std::strcmp(argv[I], "--fighters") == 0) SurveyFighters = std::atoi(argv[I + 1]);
        if (std::strcmp(argv[I], "--seeds") == 0) SurveySeeds = std::atoi(argv[I + 1]);
        if (std::strcmp(argv[I], "--first-seed") == 0) FirstSeed = std::atoi(argv[I + 1]);
        if (std::strcmp(argv[I], "--map") == 0) SurveyMap = std::atoi(argv[I + 1]);
    }
    MessageSink = SinkQuietly;
    InitialiseSceneNodes();
    if (SurveyAsked) {
        const int Code = Survey(Seconds > 0 ? Seconds : 60, SurveyFighters, SurveySeeds, SurveyMap, FirstSeed);
        FinaliseSceneNodes();
        return Code;
    }
    if (Seconds <= 0) Seconds = 20;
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
                O.Watch = false;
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
