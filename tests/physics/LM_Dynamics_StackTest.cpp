// Stacking and resting through the simulation's own step: columns of one to six boxes, a pyramid of
// ten, a box dropped onto a resting box from 10 to 100 units, boxes standing on and dropped onto a
// 20-degree slope (friction 0.75). Every layout is jittered from a seed (place and turn about the
// vertical), and after ten simulated seconds every box must be asleep, no box may have moved more
// than one unit from where it stood after the first second, no collision sphere of one box may reach
// into another box by more than 1 % of the side (a box collides through its spheres), and no sphere
// may lie below the floor by more than that.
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

class TStackTest : public ::testing::TestWithParam<TStackCase> {};

TEST_P(TStackTest, ComesToRestWithoutDriftOrOverlap) {
    const TStackCase& C = GetParam();
    TDynamicsWorld W;
    const TStackLayout L = MakeStackLayout(C.Kind, C.Count, C.Seed);
    W.AddMesh(L.Ground, true);
    std::vector<PTetraRBD> Box;
    for (const TA4x3f& P : L.Boxes) {
        TBoxForm Form;
        Form.Half = StackBoxHalf;
        Form.Friction = L.Friction;
        Box.push_back(W.AddBox(P, Form));
        ASSERT_NE(Box.back(), nullptr);
    }
    std::vector<TA3f> Rest;
    for (int32_t I = 1; I <= StackSteps; ++I) {
        W.Step();
        if (I == StackRestStep)
            for (PTetraRBD B : Box) Rest.push_back(B->OutMat[3]);
    }
    const TStackMeasure M = MeasureStack(Box, Rest, L);
    std::printf("%-22s asleep %zu/%zu drift %.3f overlap %.3f below floor %.3f spheres %.3f\n", CaseName(C).c_str(), M.Asleep,
                Box.size(), M.Drift, M.Overlap, M.BelowGround, M.SphereOverlap);
    EXPECT_EQ(M.Asleep, Box.size()) << "boxes still awake after ten seconds";
    EXPECT_LE(M.Drift, MaxDrift) << "a box walked from where it came to rest";
    EXPECT_LE(M.SphereOverlap, Tolerance) << "two boxes sank into each other";
    EXPECT_LE(M.BelowGround, Tolerance) << "a collision sphere sank below the floor";
}

std::vector<TStackCase> StackCases() {
    std::vector<TStackCase> V;
    for (int32_t N = 1; N <= 6; ++N) V.push_back({TStackKind::Column, N, uint32_t(N)});
    for (uint32_t S : {7u, 8u}) V.push_back({TStackKind::Column, 4, S});
    for (uint32_t S : {11u, 12u}) V.push_back({TStackKind::Pyramid, 10, S});
    for (int32_t H : {10, 40, 100}) V.push_back({TStackKind::Drop, H, uint32_t(20 + H)});
    for (int32_t N : {1, 2}) V.push_back({TStackKind::Slope, N, uint32_t(30 + N)});
    return V;
}

INSTANTIATE_TEST_SUITE_P(Stacks, TStackTest, ::testing::ValuesIn(StackCases()),
                         [](const auto& I) { return CaseName(I.param); });

}  // namespace
