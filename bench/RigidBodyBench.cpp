// Rigid bodies against Bullet: 100, 500 and 1,000 boxes (40 units a side) dropped in a block above a
// 10k-triangle floor with a kd-tree, falling into a pile; one thread, one simulation step (1/80 s)
// at a time. Our side: tetrahedral bodies with fourteen collision spheres each, solved by the
// collision solver against the floor and against each other's box meshes, stepped by the test
// world through the simulation's own sector step (an ungridded sector: pairs by sorting along x,
// then the overlap passes over the pairs found in contact). Bullet:
// btBoxShape bodies on a btBvhTriangleMeshShape floor in a btDiscreteDynamicsWorld (DBVT broad
// phase, sequential-impulse solver), same gravity, friction and step.
//
// Google Benchmark measures each side on its own (BM_Tetra/N, BM_Bullet/N: one iteration is one
// step of a pile that starts again every 150 steps). After them, interleaved rounds in this one
// process build both scenes afresh and time 150 steps each, side by side; the table prints the
// median time per step and per body of each side, their ratio (Bullet's time over ours: above 1 we
// step more bodies per unit of time), and the exact number of boxes on which both sides agree at
// the end of the round: above the floor on both sides, resting heights within one box of each
// other. Without Bullet only our side runs.
//
// Stacking: the stacking tests' layouts (columns of one to six boxes, the ten-box pyramid; jittered
// from the same seeds) run ten simulated seconds on both sides, interleaved in rounds (Bullet gets
// them in metres, its own scale, and its answers are scaled back): time per step, and for each side
// how many boxes sleep at the end, the largest drift of a box from where it stood after the first
// second, the deepest overlap of two boxes (separating axes; for ours also the deepest a collision
// sphere reaches into another box) and the deepest a collision sphere (Bullet: a box corner) reaches
// below the floor. "agree" counts the boxes whose final centres lie within one unit of each other on
// the two sides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRounds.h"
#include "physics/support/LM_DynamicsStacks.h"  // the stacking tests' layouts and measures
#include "physics/support/LM_DynamicsWorld.h"   // the tests' world, shared with the benchmark
#include "scene/nodes/LM_SceneNodes.h"

#if LM_HAVE_BULLET
#include <btBulletDynamicsCommon.h>
#endif

namespace {

constexpr float BoxHalf = 20;
constexpr float BoxFriction = 0.75f;
constexpr int32_t StepsPerRound = 150;
constexpr int32_t Rounds = 6;   // even: each side goes first in half of them
constexpr int32_t FloorCells = 71;   // 2 x 71^2 = 10,082 triangles
constexpr float FloorStep = 40;

const TSoup& Floor() {
    static const TSoup S = FloorSoup(FloorCells, FloorStep);
    return S;
}

// Box centres: layers of 20 x 20 with gaps of 5, the lowest layer 40 above the floor, a little
// jitter so the pile does not stay a perfect grid. Columns stay at most three boxes high, so the
// pile measures many bodies falling and settling rather than tall stacks (the stacking table below
// has those).
std::vector<TA3f> BoxStarts(int32_t N) {
    std::mt19937 R(1234);
    std::uniform_real_distribution<float> J(-2, 2);
    std::vector<TA3f> P;
    for (int32_t I = 0; I < N; ++I) {
        const int32_t Layer = I / 400, InLayer = I % 400;
        P.push_back({(float(InLayer % 20) - 9.5f) * 45 + J(R), 40 + float(Layer) * 45, (float(InLayer / 20) - 9.5f) * 45 + J(R)});
    }
    return P;
}

// -- Our side -------------------------------------------------------------------------------------------

std::unique_ptr<TDynamicsWorld> MakeTetraPile(int32_t N) {
    auto W = std::make_unique<TDynamicsWorld>();
    W->AddMesh(Floor(), true);
    TBoxForm Form;
    Form.Half = BoxHalf;
    Form.Friction = BoxFriction;
    for (const TA3f& P : BoxStarts(N)) W->AddBoxAt(P, Form);
    return W;
}

std::vector<float> Heights(const TDynamicsWorld& W) {
    std::vector<float> H;
    for (PTetraRBD B : W.Bodies) H.push_back(B->OutMat[3][1]);
    return H;
}

void BM_Tetra(benchmark::State& State) {
    const int32_t N = int32_t(State.range(0));
    std::unique_ptr<TDynamicsWorld> W;
    int32_t Steps = StepsPerRound;
    for (auto _ : State) {
        if (Steps == StepsPerRound) {
            State.PauseTiming();
            W = MakeTetraPile(N);
            Steps = 0;
            State.ResumeTiming();
        }
        W->Step();
        ++Steps;
    }
    State.counters["bodies/step"] = N;
    State.SetItemsProcessed(State.iterations() * N);
}

// -- Bullet ---------------------------------------------------------------------------------------------

#if LM_HAVE_BULLET
class TBulletPile {
public:
    explicit TBulletPile(int32_t N) {
        World.setGravity({0, -980.665f, 0});
        const TSoup& F = Floor();
        Indices.reserve(F.Tri.size() * 3);
        for (const TA3i& T : F.Tri) Indices.insert(Indices.end(), {T[0], T[1], T[2]});
        Verts.reserve(F.Pos.size() * 3);
        for (const TA3f& P : F.Pos) Verts.insert(Verts.end(), {P[0], P[1], P[2]});
        FloorArray = std::make_unique<btTriangleIndexVertexArray>(int(F.Tri.size()), Indices.data(), 3 * int(sizeof(int)),
                                                                  int(F.Pos.size()), Verts.data(), 3 * int(sizeof(float)));
        FloorShape = std::make_unique<btBvhTriangleMeshShape>(FloorArray.get(), true);
        btRigidBody::btRigidBodyConstructionInfo FloorInfo(0, nullptr, FloorShape.get());
        FloorInfo.m_friction = BoxFriction;
        FloorBody = std::make_unique<btRigidBody>(FloorInfo);
        World.addRigidBody(FloorBody.get());
        btVector3 Inertia;
        BoxShape.calculateLocalInertia(1, Inertia);
        for (const TA3f& P : BoxStarts(N)) {
            btTransform T;
            T.setIdentity();
            T.setOrigin({P[0], P[1], P[2]});
            Motion.push_back(std::make_unique<btDefaultMotionState>(T));
            btRigidBody::btRigidBodyConstructionInfo Info(1, Motion.back().get(), &BoxShape, Inertia);
            Info.m_friction = BoxFriction;
            Boxes.push_back(std::make_unique<btRigidBody>(Info));
            World.addRigidBody(Boxes.back().get());
        }
    }
    ~TBulletPile() {
        for (auto& B : Boxes) World.removeRigidBody(B.get());
        World.removeRigidBody(FloorBody.get());
    }
    void Step() { World.stepSimulation(1.0f / SimStepRate, 0); }
    std::vector<float> Heights() const {
        std::vector<float> H;
        for (const auto& B : Boxes) H.push_back(B->getWorldTransform().getOrigin().y());
        return H;
    }

private:
    btDefaultCollisionConfiguration Config;
    btCollisionDispatcher Dispatcher{&Config};
    btDbvtBroadphase Broadphase;
    btSequentialImpulseConstraintSolver Solver;
    btDiscreteDynamicsWorld World{&Dispatcher, &Broadphase, &Solver, &Config};
    std::vector<int> Indices;
    std::vector<float> Verts;
    std::unique_ptr<btTriangleIndexVertexArray> FloorArray;
    std::unique_ptr<btBvhTriangleMeshShape> FloorShape;
    std::unique_ptr<btRigidBody> FloorBody;
    btBoxShape BoxShape{{BoxHalf, BoxHalf, BoxHalf}};
    std::vector<std::unique_ptr<btDefaultMotionState>> Motion;
    std::vector<std::unique_ptr<btRigidBody>> Boxes;
};

void BM_Bullet(benchmark::State& State) {
    const int32_t N = int32_t(State.range(0));
    std::unique_ptr<TBulletPile> W;
    int32_t Steps = StepsPerRound;
    for (auto _ : State) {
        if (Steps == StepsPerRound) {
            State.PauseTiming();
            W.reset();
            W = std::make_unique<TBulletPile>(N);
            Steps = 0;
            State.ResumeTiming();
        }
        W->Step();
        ++Steps;
    }
    State.counters["bodies/step"] = N;
    State.SetItemsProcessed(State.iterations() * N);
}
#endif

// -- Interleaved rounds ---------------------------------------------------------------------------------

void PrintRounds() {
    std::printf("\n%-7s %16s %16s %16s %16s %8s %14s\n", "boxes", "ours ms/step", "ours us/body", "Bullet ms/step",
                "Bullet us/body", "ratio", "agree");
    for (int32_t N : {100, 500, 1000}) {
        std::vector<double> Ours, Theirs, Ratio;
        size_t Agree = 0;
        for (int32_t R = 0; R < Rounds; ++R) {
            auto W = MakeTetraPile(N);
#if LM_HAVE_BULLET
            TBulletPile B(N);
            // Each side first in half the rounds.
            if (R % 2 == 0) {
                Ours.push_back(ThreadTimeRound(*W, StepsPerRound));
                Theirs.push_back(ThreadTimeRound(B, StepsPerRound));
            } else {
                Theirs.push_back(ThreadTimeRound(B, StepsPerRound));
                Ours.push_back(ThreadTimeRound(*W, StepsPerRound));
            }
            Ratio.push_back(Theirs.back() / Ours.back());
            if (R == Rounds - 1) {
                const std::vector<float> A = Heights(*W), C = B.Heights();
                for (size_t I = 0; I < A.size(); ++I)
                    Agree += A[I] > 0 && C[I] > 0 && std::fabs(A[I] - C[I]) < 2 * BoxHalf;
            }
#else
            Ours.push_back(ThreadTimeRound(*W, StepsPerRound));
#endif
        }
        const double O = Median(Ours);
        std::printf("%-7d %16.3f %16.2f", N, O, 1000 * O / N);
        if (Theirs.empty()) {
            std::printf("   (Bullet not built in)\n");
            continue;
        }
        const double T = Median(Theirs);
        std::printf(" %16.3f %16.2f %8.2f %14s\n", T, 1000 * T / N, Median(Ratio),
                    (std::to_string(Agree) + " of " + std::to_string(N)).c_str());
    }
    std::printf("ratio: the median over %d rounds of Bullet's time per step over ours (above 1: more bodies per step "
                "than Bullet); times are this thread's processor time (the machine may be shared)\n",
                Rounds);
}


// -- Stacking -------------------------------------------------------------------------------------------

struct TStackRun {
    double MsPerStep = 0;
    TStackMeasure M;
    std::vector<TA3f> Final;
};

struct TStackScene {
    const char* Name;
    TStackKind Kind;
    int32_t Count;
    uint32_t Seed;
};

const TStackScene StackScenes[] = {
    {"column 1", TStackKind::Column, 1, 1}, {"column 2", TStackKind::Column, 2, 2}, {"column 3", TStackKind::Column, 3, 3},
    {"column 4", TStackKind::Column, 4, 4}, {"column 5", TStackKind::Column, 5, 5}, {"column 6", TStackKind::Column, 6, 6},
    {"pyramid 10", TStackKind::Pyramid, 10, 11},
};

TStackRun RunOurStack(const TStackLayout& L) {
    TDynamicsWorld W;
    W.AddMesh(L.Ground, true);
    std::vector<PTetraRBD> Box;
    TBoxForm Form;
    Form.Half = StackBoxHalf;
    Form.Friction = L.Friction;
    for (const TA4x3f& P : L.Boxes) Box.push_back(W.AddBox(P, Form));
    std::vector<TA3f> Rest;
    double Ms = 0;
    for (int32_t I = 1; I <= StackSteps; ++I) {
        const auto T0 = std::chrono::steady_clock::now();
        W.Step();
        Ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count();
        if (I == StackRestStep)
            for (PTetraRBD B : Box) Rest.push_back(B->OutMat[3]);
    }
    TStackRun R;
    R.MsPerStep = Ms / StackSteps;
    R.M = MeasureStack(Box, Rest, L);
    for (PTetraRBD B : Box) R.Final.push_back(B->OutMat[3]);
    return R;
}

#if LM_HAVE_BULLET
// Bullet is tuned for metres (its collision margins, contact thresholds and sleeping speeds are in
// world units): the stacks are handed to it in metres (our units are centimetres) and its answers
// are scaled back, so it runs the same layouts the way it is meant to be used.
constexpr float BulletScale = 0.01f;

class TBulletStack {
public:
    explicit TBulletStack(const TStackLayout& L) {
        World.setGravity({0, -980.665f * BulletScale, 0});
        for (const TA3i& T : L.Ground.Tri) Indices.insert(Indices.end(), {T[0], T[1], T[2]});
        for (const TA3f& P : L.Ground.Pos) Verts.insert(Verts.end(), {P[0] * BulletScale, P[1] * BulletScale, P[2] * BulletScale});
        FloorArray = std::make_unique<btTriangleIndexVertexArray>(int(L.Ground.Tri.size()), Indices.data(), 3 * int(sizeof(int)),
                                                                  int(L.Ground.Pos.size()), Verts.data(), 3 * int(sizeof(float)));
        FloorShape = std::make_unique<btBvhTriangleMeshShape>(FloorArray.get(), true);
        btRigidBody::btRigidBodyConstructionInfo FloorInfo(0, nullptr, FloorShape.get());
        FloorInfo.m_friction = L.Friction;
        FloorBody = std::make_unique<btRigidBody>(FloorInfo);
        World.addRigidBody(FloorBody.get());
        btVector3 Inertia;
        BoxShape.calculateLocalInertia(1, Inertia);
        for (const TA4x3f& P : L.Boxes) {
            // Our placements are rows (row i: axis i in the world); Bullet's basis has them as columns.
            btMatrix3x3 Basis(P[0][0], P[1][0], P[2][0], P[0][1], P[1][1], P[2][1], P[0][2], P[1][2], P[2][2]);
            btTransform T(Basis, {P[3][0] * BulletScale, P[3][1] * BulletScale, P[3][2] * BulletScale});
            Motion.push_back(std::make_unique<btDefaultMotionState>(T));
            btRigidBody::btRigidBodyConstructionInfo Info(1, Motion.back().get(), &BoxShape, Inertia);
            Info.m_friction = L.Friction;
            Boxes.push_back(std::make_unique<btRigidBody>(Info));
            World.addRigidBody(Boxes.back().get());
        }
    }
    ~TBulletStack() {
        for (auto& B : Boxes) World.removeRigidBody(B.get());
        World.removeRigidBody(FloorBody.get());
    }
    void Step() { World.stepSimulation(1.0f / SimStepRate, 0); }
    TA4x3f Place(size_t I) const {
        const btTransform& T = Boxes[I]->getWorldTransform();
        const btMatrix3x3& B = T.getBasis();
        TA4x3f M;
        for (int R = 0; R < 3; ++R) M[size_t(R)] = {float(B[0][R]), float(B[1][R]), float(B[2][R])};
        M[3] = {float(T.getOrigin().x()) / BulletScale, float(T.getOrigin().y()) / BulletScale, float(T.getOrigin().z()) / BulletScale};
        return M;
    }
    size_t Count() const { return Boxes.size(); }
    bool Asleep(size_t I) const { return Boxes[I]->getActivationState() == ISLAND_SLEEPING; }

private:
    btDefaultCollisionConfiguration Config;
    btCollisionDispatcher Dispatcher{&Config};
    btDbvtBroadphase Broadphase;
    btSequentialImpulseConstraintSolver Solver;
    btDiscreteDynamicsWorld World{&Dispatcher, &Broadphase, &Solver, &Config};
    std::vector<int> Indices;
    std::vector<float> Verts;
    std::unique_ptr<btTriangleIndexVertexArray> FloorArray;
    std::unique_ptr<btBvhTriangleMeshShape> FloorShape;
    std::unique_ptr<btRigidBody> FloorBody;
    btBoxShape BoxShape{{StackBoxHalf * BulletScale, StackBoxHalf * BulletScale, StackBoxHalf * BulletScale}};
    std::vector<std::unique_ptr<btDefaultMotionState>> Motion;
    std::vector<std::unique_ptr<btRigidBody>> Boxes;
};

TStackRun RunBulletStack(const TStackLayout& L) {
    TBulletStack W(L);
    std::vector<TA3f> Rest;
    double Ms = 0;
    for (int32_t I = 1; I <= StackSteps; ++I) {
        const auto T0 = std::chrono::steady_clock::now();
        W.Step();
        Ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count();
        if (I == StackRestStep)
            for (size_t K = 0; K < W.Count(); ++K) Rest.push_back(W.Place(K)[3]);
    }
    TStackRun R;
    R.MsPerStep = Ms / StackSteps;
    std::vector<TA4x3f> Final;
    for (size_t K = 0; K < W.Count(); ++K) {
        const TA4x3f P = W.Place(K);
        Final.push_back(P);
        R.Final.push_back(P[3]);
        R.M.Asleep += W.Asleep(K);
        for (int C = 0; C < 8; ++C) {
            const TA3f Corner{C & 1 ? StackBoxHalf : -StackBoxHalf, C & 2 ? StackBoxHalf : -StackBoxHalf, C & 4 ? StackBoxHalf : -StackBoxHalf};
            TA3f Wc;
            TransformVec3(Wc, Corner, P);
            R.M.BelowGround = std::max(R.M.BelowGround, BelowPlane(Wc, L.GroundUp));
        }
    }
    MeasurePlaces(R.M, Final, Rest);
    return R;
}
#endif

void PrintStacks() {
    constexpr int32_t StackRounds = 3;
    std::printf("\nStacking, %d steps (10 s), median of %d rounds; drift, overlap and below-floor in units (box side %.0f)\n",
                StackSteps, StackRounds, 2 * StackBoxHalf);
    std::printf("%-11s %9s %9s %6s | %6s %7s %8s %8s %7s | %6s %7s %8s %7s | %7s\n", "layout", "ours ms", "Bullet ms",
                "ratio", "asleep", "drift", "overlap", "spheres", "below", "asleep", "drift", "overlap", "below", "agree");
    for (const TStackScene& Sc : StackScenes) {
        const TStackLayout L = MakeStackLayout(Sc.Kind, Sc.Count, Sc.Seed);
        std::vector<double> Ours, Theirs, Ratio;
        TStackRun O, B;
        for (int32_t R = 0; R < StackRounds; ++R) {
            O = RunOurStack(L);
            Ours.push_back(O.MsPerStep);
#if LM_HAVE_BULLET
            B = RunBulletStack(L);
            Theirs.push_back(B.MsPerStep);
            Ratio.push_back(B.MsPerStep / O.MsPerStep);
#endif
        }
        std::printf("%-11s %9.4f", Sc.Name, Median(Ours));
        if (Theirs.empty()) {
            std::printf(" %9s %6s | %3zu/%-2zu %7.3f %8.3f %8.3f %7.3f |   (Bullet not built in)\n", "-", "-", O.M.Asleep,
                        L.Boxes.size(), O.M.Drift, O.M.Overlap, O.M.SphereOverlap, O.M.BelowGround);
            continue;
        }
        size_t Agree = 0;
        for (size_t I = 0; I < O.Final.size(); ++I) Agree += DistSqVec3(O.Final[I], B.Final[I]) <= 1;
        std::printf(" %9.4f %6.2f | %3zu/%-2zu %7.3f %8.3f %8.3f %7.3f | %3zu/%-2zu %7.3f %8.3f %7.3f | %3zu/%-3zu\n",
                    Median(Theirs), Median(Ratio), O.M.Asleep, L.Boxes.size(), O.M.Drift, O.M.Overlap, O.M.SphereOverlap,
                    O.M.BelowGround,
                    B.M.Asleep, L.Boxes.size(), B.M.Drift, B.M.Overlap, B.M.BelowGround, Agree, L.Boxes.size());
    }
    std::printf("columns: ours | Bullet; ratio: Bullet's time per step over ours; overlap: the deepest two boxes overlap\n"
                "(separating axes); spheres: the deepest a collision sphere of ours reaches into another box (our bodies collide\n"
                "through their spheres, so their box corners are rounded); agree: final centres within one unit\n");
}

// Our side alone, for a profile: a pile of N boxes stepped for one round; prints the processor time
// per step, the overlap passes the steps ran and the boxes asleep at the end (with RIGID_STEPS set in
// the environment, also a line for every step).
void ProfileOurs(int32_t N) {
    auto W = MakeTetraPile(N);
    int64_t Passes = 0;
    double Ms = 0;
    for (int32_t I = 0; I < StepsPerRound; ++I) {
        const double T = ThreadTimeRound(*W, 1);
        Ms += T;
        Passes += W->Sector().RelaxPassesRun;
        if (std::getenv("RIGID_STEPS")) {
            int32_t Asleep = 0;
            for (PTetraRBD B : W->Bodies) Asleep += (B->PCState & PS_Asleep) != 0;
            const TSimSector::TStepCounts& C = W->Sector().Counts;
            std::printf("step %d: %.3f ms, %d passes, %d asleep; met %d pairs, %d meshes; %d overlap tests, %d pushed\n", I,
                        T, W->Sector().RelaxPassesRun, Asleep, C.Pairs, C.Meshes, C.RelaxTests, C.RelaxPushes);
        }
    }
    int32_t Asleep = 0;
    for (PTetraRBD B : W->Bodies) Asleep += (B->PCState & PS_Asleep) != 0;
    std::printf("%d boxes: %.3f ms a step (processor), %.2f overlap passes a step, %d asleep at the end\n", N,
                Ms / StepsPerRound, double(Passes) / StepsPerRound, Asleep);
}

// Takes --NAME=VALUE out of the arguments (Google Benchmark refuses flags it does not know).
std::string TakeOption(int& argc, char** argv, const std::string& Name, const std::string& Default) {
    const std::string Prefix = "--" + Name + "=";
    for (int I = 1; I < argc; ++I)
        if (std::string(argv[I]).rfind(Prefix, 0) == 0) {
            const std::string V = argv[I] + Prefix.size();
            for (int J = I; J + 1 < argc; ++J) argv[J] = argv[J + 1];
            --argc;
            return V;
        }
    return Default;
}

}  // namespace

int main(int argc, char** argv) {
    // --tables=rounds, --tables=stacks or --tables=none prints only that of the tables after the
    // Google Benchmark runs; --ours=N steps only our pile of N boxes for one round (a profile) and
    // runs nothing else.
    const std::string Tables = TakeOption(argc, argv, "tables", "all");
    const int32_t Ours = std::atoi(TakeOption(argc, argv, "ours", "0").c_str());
    if (Tables != "all" && Tables != "rounds" && Tables != "stacks" && Tables != "none") {
        std::fprintf(stderr, "RigidBodyBench: --tables takes all, rounds, stacks or none, not %s\n", Tables.c_str());
        return 1;
    }
    InitialiseSceneNodes();
    if (Ours > 0) {
        ProfileOurs(Ours);
        FinaliseSceneNodes();
        return 0;
    }
    for (int32_t N : {100, 500, 1000}) {
        benchmark::RegisterBenchmark("BM_Tetra", BM_Tetra)->Arg(N)->Unit(benchmark::kMillisecond);
#if LM_HAVE_BULLET
        benchmark::RegisterBenchmark("BM_Bullet", BM_Bullet)->Arg(N)->Unit(benchmark::kMillisecond);
#endif
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (Tables == "all" || Tables == "rounds") PrintRounds();
    if (Tables == "all" || Tables == "stacks") PrintStacks();
    benchmark::Shutdown();
    FinaliseSceneNodes();
    return 0;
}
