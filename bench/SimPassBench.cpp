// One simulation pass of a gridded level: 500 bodies resting (asleep) on floor tiles in a lattice,
// 100 bodies moving among them, 100 floor tiles of one cell each. Time per pass on one core (the
// goal is under 3 ms), with the pairs handed to the solver per pass; the same scene stepped without
// its grid, side by side, shows what the cells save.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "physics/LM_Dynamics_Sectors.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/LM_SceneNodes.h"

namespace {

struct TLevel {
    explicit TLevel(bool Gridded) {
        Node.ObjFlag |= Gridded ? OF_GridSector : 0;
        Grid.Resize({24, 24});
        Sect.Bind(Node, World.Env, World.Solver, &Grid);
        // Floor tiles: 10 x 10 cells of 600 units, 1 unit thick, top at y = 0.
        for (int Z = -5; Z < 5; ++Z)
            for (int X = -5; X < 5; ++X) {
                TMesh* M = World.AddMesh(BoxSoup({float(X) * 600, -1, float(Z) * 600}, {float(X + 1) * 600, 0, float(Z + 1) * 600}));
                M->ObjFlag |= OF_CollisionMesh;
                M->Sector = &Node;
                Sect.AppendNode(M);
            }
        std::mt19937 Rng(7);
        std::uniform_real_distribution<float> Pos(-2900, 2900), Vel(-6, 6);
        // Resting: a lattice of boxes on the floor, asleep.
        for (int I = 0; I < 500; ++I) {
            const TA3f P{float(I % 25) * 230 - 2800, 20, float(I / 25) * 280 - 2800};
            PTetraRBD B = World.AddBoxAt(P);
            B->CObj->WCnt = P;
            B->PCState |= PS_Asleep;
            Sect.AddBody(*B);
        }
        // Moving: dropped among them with a push sideways.
        for (int I = 0; I < 100; ++I) {
            const TA3f P{Pos(Rng), 60 + float(I % 5) * 45, Pos(Rng)};
            PTetraRBD B = World.AddBoxAt(P);
            B->CObj->WCnt = P;
            const TA3f V{Vel(Rng), 0, Vel(Rng)};
            for (auto& Pt : B->PrPoint) SubVec3(Pt, V);
            Moving.push_back(B);
            Sect.AddBody(*B);
        }
        Sect.OnSolvePair = [this](TTetraRBD& A, TTetraRBD& B) {
            ++Pairs;
            World.Solver.SolveRBRBCols3(A, B);
        };
    }
    void Pass() {
        Sect.SimStep += 1;
        Sect.Step();
        // Bodies that came to rest are woken with a new push, so a hundred keep moving.
        for (PTetraRBD B : Moving)
            if (B->PCState & PS_Asleep) {
                B->Wake(256);
                for (auto& Pt : B->PrPoint) Pt[0] -= 4;
            }
    }
    TDynamicsWorld World;
    TSector Node;
    TSimGrid Grid;
    TSimSector Sect;
    std::vector<PTetraRBD> Moving;
    int64_t Pairs = 0;
};

void SimPass(benchmark::State& State) {
    TLevel L(State.range(0) != 0);
    for (int I = 0; I < 40; ++I) L.Pass();   // settle into the steady state first
    L.Pairs = 0;
    int64_t Passes = 0;
    for (auto _ : State) {
        L.Pass();
        ++Passes;
    }
    State.counters["pairs/pass"] = double(L.Pairs) / double(std::max<int64_t>(Passes, 1));
    State.counters["bodies"] = double(L.Sect.RBD.size());
    State.SetLabel(State.range(0) ? "gridded (goal < 3 ms a pass)" : "every pair");
}
BENCHMARK(SimPass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    InitialiseSceneNodes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FinaliseSceneNodes();
}
