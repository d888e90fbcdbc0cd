// Cloth: one step of a 32 x 32 cloth pinned along its first row (damping, gravity and the six
// relaxation passes), beside the same grid as a Bullet soft body with the same nodes, links of the
// same pairs (structural, plus the pairs two edges apart as bending links) and six position
// iterations. Both sides step from the same flat start in the same rounds, interleaved; printed:
// each side's time a step, the median of Bullet's over ours (above 1: ours is faster), and the
// count of rounds in which both cloths hang with every structural edge within 10 % of its rest
// length (the answers that agree).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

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

void BM_ClothVsBullet(benchmark::State& State) {
    TDynamicsEnv Env;
    Env.UpdateParams();
    std::vector<double> Ratio;
    int Agree = 0;
    double OursMs = 0, TheirsMs = 0;
    for (auto _ : State) {
        for (int Round = 0; Round < Rounds; ++Round) {
            auto M = Grid();
            TVCCloth* C = TVCCloth::Attach(*M);
            C->Env = &Env;
            C->Initialise();
            const auto T0 = std::chrono::steady_clock::now();
            for (int S = 0; S < StepsPerRound; ++S) C->Integrate(S + 1);
            const auto T1 = std::chrono::steady_clock::now();
            const double Ours = std::chrono::duration<double, std::milli>(T1 - T0).count() / StepsPerRound;
            OursMs += Ours;
            const bool OursHolds = EdgesHold([&](int32_t I) { return C->CPoint[size_t(I)]; });
#if LM_HAVE_BULLET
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
            // Corners 00, 10, 01, 11; fixed: the first row (the two corners pin it; the row is pinned below).
            btSoftBody* B = btSoftBodyHelpers::CreatePatch(Info, btVector3(0, 200, 0), btVector3(E, 200, 0),
                                                           btVector3(0, 200, E), btVector3(E, 200, E), N, N, 0, false);
            B->generateBendingConstraints(2);
            for (int32_t X = 0; X < N; ++X) B->setMass(X, 0);
            B->m_cfg.piterations = ClothRelaxPasses;
            B->m_cfg.kDP = 1 - std::sqrt(Env.RDrag);
            World.addSoftBody(B);
            const auto T2 = std::chrono::steady_clock::now();
            for (int S = 0; S < StepsPerRound; ++S) World.stepSimulation(1.0f / SimStepRate, 0);
            const auto T3 = std::chrono::steady_clock::now();
            const double Theirs = std::chrono::duration<double, std::milli>(T3 - T2).count() / StepsPerRound;
            TheirsMs += Theirs;
            Ratio.push_back(Theirs / Ours);
            // CreatePatch numbers nodes row by row along the first corner pair, as the grid does.
            const bool TheirsHold = EdgesHold([&](int32_t I) {
                const btVector3& P = B->m_nodes[I].m_x;
                return std::array<float, 3>{P.x(), P.y(), P.z()};
            });
            if (OursHolds && TheirsHold) ++Agree;
            if (OursHolds != TheirsHold) std::printf("round %d: edges hold: ours %d, Bullet %d\n", Round + 1, OursHolds, TheirsHold);
            if (Round == 0)
                std::printf("nodes %d / %d, links %d / %d (ours / Bullet)\n", C->PCount, B->m_nodes.size(),
                            C->CCount + 1, B->m_links.size());
            World.removeSoftBody(B);
            delete B;
#else
            (void)OursHolds;
#endif
        }
    }
    std::sort(Ratio.begin(), Ratio.end());
    const double Median = Ratio.empty() ? 0 : Ratio[Ratio.size() / 2];
    std::printf("cloth step: ours %.3f ms, Bullet %.3f ms; median Bullet/ours %.2f (above 1: ours is faster); "
                "%d of %d rounds agree (both hang with every edge within 10 %%)\n",
                OursMs / Rounds, TheirsMs / Rounds, Median, Agree, Rounds);
    State.counters["median_ratio"] = Median;
    State.counters["agree"] = Agree;
}
BENCHMARK(BM_ClothVsBullet)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
