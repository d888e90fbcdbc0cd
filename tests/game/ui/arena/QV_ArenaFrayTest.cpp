// The headless arena run: randomised fighters spawned by the game on every arena map mkdata writes,
// fighting with the NPC brain as the simulation thread's passes step the game scene, each match
// ended by the fight's end rule within its time limit with every body on the map and none inside
// another; the same seed gives the same fight to the bit, another seed another fight. Each case
// prints what each fighter did (TFrayResult::Fights), so a match that does not end says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "game/ui/arena/QV_ArenaFrayRun.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// The world for the whole program, made after the scene's environment and torn down before it.
class TFrayEnv : public ::testing::Environment {
public:
    void SetUp() override { World = std::make_unique<TFrayWorld>(); }
    void TearDown() override { World.reset(); }
    static inline std::unique_ptr<TFrayWorld> World;
};
const auto* const Fray = ::testing::AddGlobalTestEnvironment(new TFrayEnv());

constexpr int32_t Fighters = 3;

// Options for a fight of Seconds simulated seconds on map Map.
TFrayOptions Options(int32_t Map, uint32_t Seed, float Seconds) {
    TFrayOptions O;
    O.Map = ArenaMaps()[size_t(Map)].Scene;
    O.Centre = ArenaMaps()[size_t(Map)].Centre;
    O.Fighters = Fighters;
    O.Seed = Seed;
    O.SimSeconds = Seconds;
    O.CheckEvery = 25;
    if (ArenaMaps()[size_t(Map)].Outdoor) O.OpenRadius = 3 * ArenaCircleRadius;
    return O;
}

std::string Describe(const TFrayOptions& O, const TFrayResult& R) {
    char Text[256];
    std::snprintf(Text, sizeof Text, "%s seed %u: %.1f s run, %s, %d of %d standing, %d joined, deepest overlap %.2f; %.2f s of wall time; hash %016llx",
                  O.Map.c_str(), O.Seed, double(R.SimSeconds()),
                  R.EndStep < 0 ? "no end" : R.TeamWon ? "the team won" : "the team fell", R.Standing, O.Fighters, R.Joined, double(R.DeepestOverlap), R.WallSeconds,
                  static_cast<unsigned long long>(R.Hash));
    return Text;
}

}  // namespace

// A seed gives the same fight whatever fights ran before it in the program: the first fight of the
// program and the same seed's fight after one on another map end the same to the bit, and both
// start on the same simulation clock. (First in the file, so its first case is the program's first
// fight.)
TEST(ArenaFray, ASeedGivesTheSameFightWhateverRanBefore) {
    ASSERT_EQ(TFrayEnv::World->Problem, "");
    struct TCase {
        int32_t Map;
        uint32_t Seed;
        int32_t Between;   // the map of the fight run in between
    };
    const TCase Cases[] = {{0, 23, 5}, {3, 29, 1}};
    for (const TCase& C : Cases) {
        TFrayOptions O = Options(C.Map, C.Seed, 2);
        O.CheckEvery = 0;
        const TFrayResult First = TFrayRun(O).Run();
        TFrayOptions B = Options(C.Between, C.Seed + 100, 1);
        B.CheckEvery = 0;
        const TFrayResult Between = TFrayRun(B).Run();
        const TFrayResult Again = TFrayRun(O).Run();
        SCOPED_TRACE(O.Map + " seed " + std::to_string(C.Seed));
        ASSERT_EQ(First.Problem, "");
        ASSERT_EQ(Between.Problem, "");
        ASSERT_EQ(Again.Problem, "");
        std::printf("%s (clock %u, step %d)\n%s (clock %u, step %d)\n", Describe(O, First).c_str(), First.StartTime, First.StartStep,
                    Describe(O, Again).c_str(), Again.StartTime, Again.StartStep);
        std::fflush(stdout);
        EXPECT_EQ(First.Joined, Fighters);
        EXPECT_EQ(First.StartTime, Again.StartTime);
        EXPECT_EQ(First.StartStep, Again.StartStep);
        EXPECT_EQ(First.Hash, Again.Hash);
    }
}

// A whole match on every map: the end rule ends it within the time limit with one side left
// standing, every body on the map throughout and none inside another. The open maps have no rooms:
// their fighters must find each other on open ground. One seed a map (arena1 and arena2 are the
// same hall, as are the two open maps, so those fights are one map's over two seeds); arena5's seed
// caught two fighters in steps whose feet never landed. An open map follows a hall: it must not
// keep the hall's rooms, whose lists of characters name the freed bodies of the hall's fight (the
// first brain to enter a room wrote into one; UBSan stops the program there).
TEST(ArenaFray, OnEveryMapTheMatchEndsWithinItsLimitWithEveryBodyOnTheMapAndOutOfTheOthers) {
    ASSERT_EQ(TFrayEnv::World->Problem, "");
    constexpr float Limit = 120;   // simulated seconds
    struct TCase {
        int32_t Map;
        uint32_t Seed;
    };
    const TCase Cases[] = {{0, 2}, {5, 5}, {1, 1}, {2, 5}, {3, 4}, {4, 4}, {6, 1}};
    for (const TCase& C : Cases) {
        const TFrayOptions O = Options(C.Map, C.Seed, Limit);
        const TFrayResult R = TFrayRun(O).Run();
        SCOPED_TRACE(O.Map + " seed " + std::to_string(C.Seed));
        ASSERT_EQ(R.Problem, "");
        std::printf("%s\n%s", Describe(O, R).c_str(), R.Fights().c_str());
        std::fflush(stdout);
        EXPECT_EQ(R.Joined, Fighters) << "every fighter joined the simulation";
        EXPECT_GE(R.EndStep, 0) << "the match ended within " << Limit << " s";
        // Ended with the team's fighter standing: it alone (every other side fell).
        if (R.EndStep >= 0 && R.TeamWon) EXPECT_EQ(R.Standing, 1);
        if (R.EndStep >= 0 && !R.TeamWon) EXPECT_EQ(R.Fighters[0].Status, FighterFallenStatus);
        EXPECT_EQ(R.Outside, 0) << R.FirstFault;
        EXPECT_EQ(R.Inside, 0) << R.FirstFault;
    }
}

// The same seed gives the same fight to the bit, in a hall and on open ground; another seed another.
TEST(ArenaFray, TheSameSeedGivesTheSameFightAndAnotherSeedAnother) {
    ASSERT_EQ(TFrayEnv::World->Problem, "");
    for (int32_t Map : {0, 5}) {
        TFrayOptions O = Options(Map, 31, 2);
        O.CheckEvery = 0;
        const TFrayResult First = TFrayRun(O).Run(), Again = TFrayRun(O).Run();
        std::printf("%s\n%s\n", Describe(O, First).c_str(), Describe(O, Again).c_str());
        O.Seed ^= 0x80000000u;
        const TFrayResult Other = TFrayRun(O).Run();
        SCOPED_TRACE(O.Map);
        ASSERT_EQ(First.Problem, "");
        ASSERT_EQ(Again.Problem, "");
        ASSERT_EQ(Other.Problem, "");
        std::printf("%s\n%s\n", Describe(O, First).c_str(), Describe(O, Other).c_str());
        EXPECT_EQ(First.Joined, Fighters);
        EXPECT_EQ(First.Hash, Again.Hash);
        EXPECT_NE(First.Hash, Other.Hash);
    }
}
