// Cloth: one step of a 32 x 32 cloth pinned along its first row (damping, gravity and the
// relaxation passes), beside the same grid as a Bullet soft body with the same nodes, links of the
// same pairs (structural, plus the pairs two edges apart as bending links) and as many position
// iterations. Both sides step from the same flat start in the same rounds, interleaved (each side
// first in every other round); printed: each side's time a step and its worst structural edge's
// stretch after the round (medians of the rounds), the median of Bullet's time over ours (above 1:
// ours is faster), and the count of rounds in which both cloths hang with every structural edge
// within 10 % of its rest length (the answers that agree).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/BenchRounds.h"
#include "physics/soft/LM_Cloth.h"
#include "physics/support/LM_ClothGrid.h"

#if LM_HAVE_BULLET
#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>
#endif

namespace {

constexpr int32_t N = 32;
constexpr float Spacing = 5;
constexpr int Rounds = 7, StepsPerRound = 200;

std::unique_ptr<TMesh> Grid() { return ClothGrid(N, Spacing, 200, 0x40000000); }

// The worst structural edge (grid neighbours) of a hanging cloth: its length over the rest length,
// less one (0.27: 27 % longer than at rest; negative: compressed).
template <class P>
float WorstStretch(const P& Point) {
    float Worst = -1;
    for (int32_t Z = 0; Z < N; ++Z)
        for (int32_t X = 0; X < N; ++X) {
            const int32_t A = Z * N + X;
            for (int32_t B : {X + 1 < N ? A + 1 : -1, Z + 1 < N ? A + N : -1}) {
                if (B < 0) continue;
                const auto Pa = Point(A), Pb = Point(B);
                const float D = std::sqrt((Pa[0] - Pb[0]) * (Pa[0] - Pb[0]) + (Pa[1] - Pb[1]) * (Pa[1] - Pb[1]) +
                                          (Pa[2] - Pb[2]) * (Pa[2] - Pb[2]));
                Worst = std::max(Worst, D / Spacing - 1);
            }
        }
    return Worst;
}

// Every structural edge within 10 % of its rest length, stretched or compressed.
template <class P>
bool EdgesHold(const P& Point) {
    for (int32_t Z = 0; Z < N; ++Z)
        for (int32_t X = 0; X < N; ++X) {
            const int32_t A = Z * N + X;
            for (int32_t B : {X + 1 < N ? A + 1 : -1, Z + 1 < N ? A + N : -1}) {
                if (B < 0) continue;
                const auto Pa = Point(A), Pb = Point(B);
                const float D = std::sqrt((Pa[0] - Pb[0]) * (Pa[0] - Pb[0]) + (Pa[1] - Pb[1]) * (Pa[1] - Pb[1]) +
                                          (Pa[2] - Pb[2]) * (Pa[2] - Pb[2]));
                if (std::fabs(D - Spacing) > 0.1f * Spacing) return false;
            }
        }
    return true;
}

// One side's round: its time a step, its worst edge after the round, and whether every edge holds.
struct TSide {
    double Ms = 0;
    float Stretch = 0;
    bool Holds = false;
};

TSide RunOurs(TDynamicsEnv& Env) {
    auto M = Grid();
    TVCCloth* C = TVCCloth::Attach(*M);
    C->Env = &Env;
    C->Initialise();
    const auto T0 = std::chrono::steady_clock::now();
    for (int S = 0; S < StepsPerRound; ++S) C->Integrate(S + 1);
    const auto T1 = std::chrono::steady_clock::now();
    TSide R;
    R.Ms = std::chrono::duration<double, std::milli>(T1 - T0).count() / StepsPerRound;
    const auto At = [&](int32_t I) { return C->CPoint[size_t(I)]; };
    R.Stretch = WorstStretch(At);
    R.Holds = EdgesHold(At);
    return R;
}

#if LM_HAVE_BULLET
TSide RunBullet(const TDynamicsEnv& Env) {
    btSoftBodyRigidBodyCollisionConfiguration Config;
    btCollisionDispatcher Dispatcher(&Config);
    btDbvtBroadphase Broadphase;
    btSequentialImpulseConstraintSolver Solver;
    btSoftRigidDynamicsWorld World(&Dispatcher, &Broadphase, &Solver, &Config);
    World.setGravity(btVector3(0, Env.Params.Gravity[1], 0));
    btSoftBodyWorldInfo& Info = World.getWorldInfo();
    Info.m_gravity = btVector3(0, Env.Params.Gravity[1], 0);
    Info.m_sparsesdf.Initialize();
    const float E = float(N - 1) * Spacing;
    // Corners 00, 10, 01, 11; the first row is pinned below.
    btSoftBody* B = btSoftBodyHelpers::CreatePatch(Info, btVector3(0, 200, 0), btVector3(E, 200, 0),
                                                   btVector3(0, 200, E), btVector3(E, 200, E), N, N, 0, false);
    B->generateBendingConstraints(2);
    for (int32_t X = 0; X < N; ++X) B->setMass(X, 0);
    B->m_cfg.piterations = ClothRelaxPasses;
    B->m_cfg.kDP = 1 - std::sqrt(Env.RDrag);
    World.addSoftBody(B);
    const auto T0 = std::chrono::steady_clock::now();
    for (int S = 0; S < StepsPerRound; ++S) World.stepSimulation(1.0f / SimStepRate, 0);
    const auto T1 = std::chrono::steady_clock::now();
    TSide R;
    R.Ms = std::chrono::duration<double, std::milli>(T1 - T0).count() / StepsPerRound;
    // CreatePatch numbers nodes row by row along the first corner pair, as the grid does.
    const auto At = [&](int32_t I) {
        const btVector3& P = B->m_nodes[I].m_x;
        return std::array<float, 3>{P.x(), P.y(), P.z()};
    };
    R.Stretch = WorstStretch(At);
    R.Holds = EdgesHold(At);
    World.removeSoftBody(B);
    delete B;
    return R;
}
#endif

void BM_ClothVsBullet(benchmark::State& State) {
    TDynamicsEnv Env;
    Env.UpdateParams();
    std::vector<double> Ratio, OursMs, TheirsMs, OursStretch, TheirsStretch;
    int Agree = 0;
    for (auto _ : State) {
        for (int Round = 0; Round < Rounds; ++Round) {
#if LM_HAVE_BULLET
            // Each side first in every other round.
            TSide Ours, Theirs;
            if (Round % 2 == 0) {
                Ours = RunOurs(Env);
                Theirs = RunBullet(Env);
            } else {
                Theirs = RunBullet(Env);
                Ours = RunOurs(Env);
            }
            TheirsMs.push_back(Theirs.Ms);
            TheirsStretch.push_back(Theirs.Stretch);
            Ratio.push_back(Theirs.Ms / Ours.Ms);
            if (Ours.Holds && Theirs.Holds) ++Agree;
#else
            const TSide Ours = RunOurs(Env);
#endif
            OursMs.push_back(Ours.Ms);
            OursStretch.push_back(Ours.Stretch);
        }
    }
    std::printf("cloth %d x %d, %d steps a round, %d rounds (each side first in half)\n", N, N, StepsPerRound, Rounds);
    std::printf("  ours:   %.3f ms a step, worst edge stretched %.1f %% (median of rounds; most %.1f %%)\n",
                Median(OursMs), 100 * Median(OursStretch),
                100 * (OursStretch.empty() ? 0 : *std::max_element(OursStretch.begin(), OursStretch.end())));
#if LM_HAVE_BULLET
    std::printf("  Bullet: %.3f ms a step, worst edge stretched %.1f %% (median of rounds; most %.1f %%)\n",
                Median(TheirsMs), 100 * Median(TheirsStretch),
                100 * (TheirsStretch.empty() ? 0 : *std::max_element(TheirsStretch.begin(), TheirsStretch.end())));
    std::printf("  median Bullet/ours time %.2f (above 1: ours is faster); %d of %d rounds agree (both hang with "
                "every edge within 10 %%)\n", Median(Ratio), Agree, Rounds);
#endif
    State.counters["median_ratio"] = Median(Ratio);
    State.counters["agree"] = Agree;
    State.counters["ours_stretch"] = Median(OursStretch);
    State.counters["bullet_stretch"] = Median(TheirsStretch);
}
BENCHMARK(BM_ClothVsBullet)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
