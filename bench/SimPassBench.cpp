// Also: the drawing side (TSimulation::Update, under the node lock) timed while the simulation
// thread steps 600 bodies on the real clock: the longest call is how long a frame can be held up.
//
// One simulation pass of a gridded level: 500 bodies resting (asleep) on floor tiles in a lattice,
// 100 bodies moving among them, 100 floor tiles of one cell each. Time per pass on one core (the
// goal is under 3 ms), with the pairs handed to the solver per pass; the same scene stepped without
// its grid, side by side, shows what the cells save. They save little: the ungridded step finds its
// pairs by a sorted sweep along x (kept sorted from the last step), not by testing every pair, and
// meets the meshes with its awake bodies only; both steps hand the solver the same pairs and meshes,
// and the solver's work on the hundred moving bodies (their floor contacts above all) is most of a
// pass either way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Scenes.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/nodes/LM_SceneNodes.h"

namespace {

struct TLevel {
    explicit TLevel(bool Gridded) {
        if (Gridded) Node.ObjFlag |= OF_GridSector;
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
    State.SetLabel(State.range(0) ? "gridded (goal < 3 ms a pass)" : "ungridded (sorted sweep)");
}
BENCHMARK(SimPass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The main thread's per-frame interpolation while the thread steps the same kind of scene.
void DrawWhileStepping(benchmark::State& State) {
    TPlatSimClock Clock;
    TScene Scene;
    TDynamicsWorld World;
    std::vector<P3DNode> Nodes;
    std::mt19937 Rng(3);
    std::uniform_real_distribution<float> Pos(-2900, 2900);
    for (int I = 0; I < 600; ++I) {
        PTetraRBD B = World.AddBoxAt({Pos(Rng), 30 + float(I % 7) * 45, Pos(Rng)});
        B->CObj->Sector = &Scene;
        Nodes.push_back(B->CObj);
    }
    TMesh* Floor = World.AddMesh(FloorSoup(20, 300), true);
    Floor->ObjFlag |= OF_CollisionMesh;
    Nodes.push_back(Floor);
    TSimThread Thread(Clock);
    TSimulation& Sim = Thread.AddSceneSimulation(Scene);
    Scene.OnAppendSectNodes(Nodes);
    Thread.Start();
    double Longest = 0;
    for (auto _ : State) {
        const auto T0 = std::chrono::steady_clock::now();
        Sim.Update(Clock.GameTime());
        const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count();
        Longest = std::max(Longest, Ms);
        State.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(4));   // the rest of a frame
        State.ResumeTiming();
    }
    const int64_t Steps = Thread.StepsRun.load();
    Thread.Stop();
    State.counters["longest ms"] = Longest;
    State.counters["steps"] = double(Steps);
}
BENCHMARK(DrawWhileStepping)->Unit(benchmark::kMicrosecond)->Iterations(500)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    InitialiseSceneNodes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FinaliseSceneNodes();
}
