// Path finders of different levels planning on different threads at once: each keeps its own
// planning table, and the current path finder is chosen per thread.
#include "characters/ai/QV_Pathfinding.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "world/rooms/LME_AsciiLevels.h"

namespace {
// A 60 by 60 open grid walled down column 30, except for nine rows from Gap: Level(10) opens rows
// 10 to 18, Level(40) rows 40 to 48.
std::unique_ptr<TAsciiLevel> Level(int32_t Gap) {
    std::vector<std::string> Rows(60, std::string(60, '.'));
    for (int32_t Z = 0; Z < 60; ++Z)
        if (Z < Gap || Z > Gap + 8) Rows[size_t(Z)][30] = '#';
    std::vector<std::string_view> V(Rows.begin(), Rows.end());
    return TAsciiLevel::FromCells(V);
}

// Selects the path finder for the calling thread, so it has to run on the thread that plans. The
// 40 plans go from column 5 to column 55, start and goal rows shifting in opposite directions,
// from 5 and 50 to 44 and 11.
std::vector<std::vector<TA2f>> PlanAll(TAsciiLevel& L, TSector* Sector) {
    SelectScenePathFinder(Sector);
    std::vector<std::vector<TA2f>> Out;
    for (int32_t I = 0; I < 40; ++I) {
        std::vector<TA2f> Keys;
        CurrentPathFinder()->PlotPath(L.Point({5, 5 + I}), L.Point({55, 50 - I}), Keys);
        Out.push_back(Keys);
    }
    return Out;
}
}  // namespace

TEST(PathThreads, SeparatePathFindersPlanAtOnce) {
    auto A = Level(10), B = Level(40);
    // The reference plans run one after the other on this thread, before any other starts.
    const auto WantA = PlanAll(*A, A->Sector.get()), WantB = PlanAll(*B, B->Sector.get());
    std::vector<std::vector<TA2f>> GotA, GotB;
    TAbstractPathFinder *SeenA = nullptr, *SeenB = nullptr;
    // The current path finder is read inside the thread that selected it; this thread's own
    // selection is still B's.
    std::thread TA([&] { GotA = PlanAll(*A, A->Sector.get()); SeenA = CurrentPathFinder(); });
    std::thread TB([&] { GotB = PlanAll(*B, B->Sector.get()); SeenB = CurrentPathFinder(); });
    // Both joins come before the results are read, as the threads write them by reference.
    TA.join();
    TB.join();
    EXPECT_EQ(GotA, WantA);
    EXPECT_EQ(GotB, WantB);
    EXPECT_NE(WantA, WantB) << "the two levels must differ for the comparison to mean anything";
    EXPECT_EQ(SeenA, &A->PathFinder);
    EXPECT_EQ(SeenB, &B->PathFinder);
}
