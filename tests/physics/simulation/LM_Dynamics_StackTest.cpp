// Stacking and resting through the simulation's own step: columns of one to six and of eight to ten
// boxes, a pyramid of ten, a box dropped onto a resting box from 10 to 100 units, boxes standing on
// and dropped onto a 20-degree slope (friction 0.75). Every layout is jittered from a seed (place and turn about the
// vertical), and after ten simulated seconds every box must be asleep, no box may have moved more
// than one unit from where it stood after the first second, no collision sphere of one box may reach
// into another box by more than 1 % of the side (a box collides through its spheres), and no sphere
// may lie below the floor by more than that.
//
// The table runs several seeds of every shape. The sweep (StackSweep.ManySeeds, disabled: run it with
// --gtest_also_run_disabled_tests) runs the same criteria over many more seeds and prints how many
// layouts pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "physics/support/LM_DynamicsStacks.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const StackEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

constexpr float Side = 2 * StackBoxHalf;
constexpr float Tolerance = 0.01f * Side;   // overlap and sinking allowed: 1 % of the side
constexpr float MaxDrift = 1;

struct TStackCase {
    TStackKind Kind;
    int32_t Count;      // boxes in a column; drop height for drops
    uint32_t Seed;
};

std::string CaseName(const TStackCase& C) {
    return StackKindName(C.Kind) + std::to_string(C.Count) + "Seed" + std::to_string(C.Seed);
}

void PrintTo(const TStackCase& C, std::ostream* Os) { *Os << CaseName(C); }

struct TStackResult {
    size_t Boxes = 0;
    TStackMeasure M;
    bool Built = true;
};

// Ten simulated seconds of the layout, stepped by the simulation.
TStackResult RunStack(const TStackCase& C) {
    TStackResult R;
    TDynamicsWorld W;
    const TStackLayout L = MakeStackLayout(C.Kind, C.Count, C.Seed);
    W.AddMesh(L.Ground, true);
    std::vector<PTetraRBD> Box;
    for (const TA4x3f& P : L.Boxes) {
        TBoxForm Form;
        Form.Half = StackBoxHalf;
        Form.Friction = L.Friction;
        Box.push_back(W.AddBox(P, Form));
        if (!Box.back()) {
            R.Built = false;
            return R;
        }
    }
    R.Boxes = Box.size();
    std::vector<TA3f> Rest;
    for (int32_t I = 1; I <= StackSteps; ++I) {
        W.Step();
        if (I == StackRestStep)
            for (PTetraRBD B : Box) Rest.push_back(B->OutMat[3]);
    }
    R.M = MeasureStack(Box, Rest, L);
    return R;
}

bool Rests(const TStackResult& R) {
    return R.Built && R.M.Asleep == R.Boxes && R.M.Drift <= MaxDrift && R.M.SphereOverlap <= Tolerance &&
           R.M.BelowGround <= Tolerance;
}

void PrintResult(const TStackCase& C, const TStackResult& R) {
    std::printf("%-22s asleep %zu/%zu drift %.3f overlap %.3f below floor %.3f spheres %.3f\n", CaseName(C).c_str(),
                R.M.Asleep, R.Boxes, R.M.Drift, R.M.Overlap, R.M.BelowGround, R.M.SphereOverlap);
}

// Every shape the table and the sweep run, Seeds seeds each (from First on, each shape its own range).
std::vector<TStackCase> StackCases(uint32_t First, uint32_t Seeds) {
    std::vector<TStackCase> V;
    auto Add = [&](TStackKind K, int32_t Count, uint32_t Base) {
        for (uint32_t S = 0; S < Seeds; ++S) V.push_back({K, Count, Base * 1000 + First + S});
    };
    for (int32_t N = 1; N <= 6; ++N) Add(TStackKind::Column, N, uint32_t(N));
    for (int32_t N = 8; N <= 10; ++N) Add(TStackKind::Column, N, uint32_t(300 + N));
    Add(TStackKind::Pyramid, 10, 10);
    for (int32_t H : {10, 40, 100}) Add(TStackKind::Drop, H, uint32_t(20 + H));
    for (int32_t N : {1, 2}) Add(TStackKind::Slope, N, uint32_t(200 + N));
    return V;
}

class TStackTest : public ::testing::TestWithParam<TStackCase> {};

TEST_P(TStackTest, ComesToRestWithoutDriftOrOverlap) {
    const TStackCase& C = GetParam();
    const TStackResult R = RunStack(C);
    ASSERT_TRUE(R.Built);
    PrintResult(C, R);
    EXPECT_EQ(R.M.Asleep, R.Boxes) << "boxes still awake after ten seconds";
    EXPECT_LE(R.M.Drift, MaxDrift) << "a box walked from where it came to rest";
    EXPECT_LE(R.M.SphereOverlap, Tolerance) << "two boxes sank into each other";
    EXPECT_LE(R.M.BelowGround, Tolerance) << "a collision sphere sank below the floor";
}

// Four seeds of each of the fifteen shapes.
INSTANTIATE_TEST_SUITE_P(Stacks, TStackTest, ::testing::ValuesIn(StackCases(0, 4)),
                         [](const auto& I) { return CaseName(I.param); });

// A resting pile: 16 columns of three boxes side by side, 5 units apart (jittered from a seed),
// dropped from just above one another. Once it has landed, the overlap passes of every step end
// after a few, as a pile at rest needs: driven until nothing at all was left, they ran all of their
// passes every step (the step of a pile cost its passes times its pairs), and they push few of its
// boxes (the pushes of a step are what the collision pass left). It still rests: no box
// sinks into the one below or the floor, none is asleep yet (all are checked awake).
TEST(StackPile, AnAwakeRestingPileEndsItsOverlapPassesEarly) {
    for (uint32_t Seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(Seed));
        std::mt19937 R(Seed);
        std::uniform_real_distribution<float> J(-2, 2);
        TDynamicsWorld W;
        W.AddMesh(StackGround(10, 100, 0), true);
        TBoxForm Form;
        Form.Half = StackBoxHalf;
        std::vector<PTetraRBD> Box;
        for (int32_t Level = 0; Level < 3; ++Level)
            for (int32_t I = 0; I < 16; ++I)
                Box.push_back(W.AddBoxAt({(float(I % 4) - 1.5f) * 45 + J(R), 20.5f + float(Level) * 41, (float(I / 4) - 1.5f) * 45 + J(R)}, Form));
        const TSimSector& S = *W.Sim->SimSector.at(0);
        int32_t MostPasses = 0, Pushes = 0;
        for (int32_t Step = 1; Step <= 80; ++Step) {
            W.Step();
            if (Step <= 40) continue;
            MostPasses = std::max(MostPasses, S.RelaxPassesRun);
            Pushes += S.Counts.RelaxPushes;
        }
        std::printf("seed %u: at most %d overlap passes a step, %d pushes in 40 steps\n", Seed, MostPasses, Pushes);
        EXPECT_LE(MostPasses, 24) << "of " << S.RelaxPasses;
        // At rest, a step's passes push each pair and floor contact about once: a resting contact
        // that pulled each box back in by what the collision pass had just lifted it out, a first
        // pass that pressed the lower box of every pair back into the floor, and pushes that each
        // took back half of what a flat face asked had them push the pile's boxes some seven times
        // a step each.
        EXPECT_LE(Pushes, 2 * 40 * int32_t(Box.size())) << "the passes kept pushing the resting pile";
        for (PTetraRBD B : Box) EXPECT_FALSE(B->PCState & PS_Asleep);
        const TStackMeasure M = MeasureStack(Box, {}, TStackLayout{});
        EXPECT_LE(M.SphereOverlap, Tolerance);
        EXPECT_LE(M.BelowGround, Tolerance);
    }
}

// Seeds the table does not run; prints each failing layout and the count that rest.
TEST(StackSweep, DISABLED_ManySeeds) {
    const std::vector<TStackCase> Cases = StackCases(100, 40);
    size_t Pass = 0;
    for (const TStackCase& C : Cases) {
        const TStackResult R = RunStack(C);
        if (Rests(R)) ++Pass;
        else PrintResult(C, R);
    }
    std::printf("sweep: %zu of %zu layouts rest\n", Pass, Cases.size());
    EXPECT_EQ(Pass, Cases.size());
}

}  // namespace
