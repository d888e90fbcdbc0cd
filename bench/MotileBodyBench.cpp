// Limp bodies against Bullet ragdolls: N = 1, 16 and 64 sample bodies (t_body.lmc, 18 parts each)
// lying on the 4000 x 4000 floor (t_floor.lmc), one simulation step (1/80 s) at a time, one thread.
// Our side: the bodies read from the content file as the game reads them, laid down limp as the
// game lays a limp body down (dead, not animated), stepped by the simulation's own sector step (the
// part step and the body solver, 20 iterations). Bullet: the same
// 18 parts as rigid bodies (capsules, boxes and a sphere of the parts' sizes and masses) joined at
// the same joints by btConeTwistConstraints, 20 solver iterations, on a static box floor, same
// gravity, friction and step. The bodies are dropped 30 above the floor in a grid 250 apart and
// settle for 400 steps before anything is timed, so both sides time bodies lying on the floor.
//
// Google Benchmark measures each side on its own (BM_Bodies/N, BM_Ragdolls/N: one iteration is one
// step of the settled scene). After them, interleaved rounds in this one process time 50 steps of
// each side in turn, each side first in half the rounds; the table prints the median time per step
// and per body of each side, their ratio (Bullet's time over ours: above 1 we step a body faster),
// and the exact number of bodies on which both sides agree at the end: lying (pelvis below 40) and
// above the floor on both sides, pelvis heights within 10 of each other. A sleeping body costs next
// to nothing, and the two sides put bodies to sleep by rules of their own, so the limp bodies are
// compared like with like: both sides kept awake (ours woken before every step, Bullet's never
// deactivated), and the table prints how many bodies each side had asleep at the end (none) and
// says so. Without Bullet only our side runs.
//
// Standing bodies: N = 1, 16, 64 and 128 sample bodies bound to the sample sequence set, standing
// under control on the same floor (the root step, the pose, the body solver with its pose pulls and
// anchors), beside the same N Bullet ragdolls. After 400 settling steps the rounds time both sides
// alike; the table prints the time per step and per body, the ratio, and the exact number of our
// bodies still standing at the end (standing state, balance centre within 20 of where it settled)
// and how many bodies each side had asleep at the end (ours, under control, never sleep; Bullet's
// ragdolls may, which makes their side cheaper).
// Goals: at least Bullet's speed per body at every count, and 128 standing bodies in one 12 ms step
// on one core. --tables=limp|standing|none prints only that of the two tables (for a profile).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRounds.h"
#include "characters/support/QV_BodyScene.h"   // the characters tests' scene, shared with the benchmark
#include "scene/nodes/LM_SceneNodes.h"

#if LM_HAVE_BULLET
#include <btBulletDynamicsCommon.h>
#endif

namespace {

constexpr int32_t SettleSteps = 400;
constexpr int32_t StepsPerRound = 50;
constexpr int32_t Rounds = 6;        // even: each side goes first in half of them
constexpr float DropHeight = 30;
constexpr float Spacing = 250;
constexpr int32_t AwakeSteps = 1000;   // a body woken for this many steps stays awake through the next

std::vector<TA3f> Places(int32_t N) {
    std::vector<TA3f> P;
    const int32_t Side = int32_t(std::ceil(std::sqrt(float(N))));
    for (int32_t I = 0; I < N; ++I)
        P.push_back({(float(I % Side) - float(Side - 1) / 2) * Spacing, DropHeight, (float(I / Side) - float(Side - 1) / 2) * Spacing});
    return P;
}

// -- Ours -------------------------------------------------------------------------------------------------

class TOurBodies {
public:
    // Standing: bound to the sample set, placed on the floor and joined under control; otherwise
    // dropped limp. Awake: woken before every step, so none ever sleeps.
    explicit TOurBodies(int32_t N, bool Standing = false, bool Awake = false) : KeepAwake(Awake) {
        W.AddFloor();
        for (TA3f P : Places(N)) {
            if (Standing) P[1] = 0;
            PMotileDynamics B = W.AddBody(P);
            if (B && Standing) {
                B->MStatus = MS_Standing;
                B->AnimActive = true;
                B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
            } else if (B) {
                // Limp as the game lays a limp body down: dead, its root not animated. (A body
                // joins animated: left so, it lands on its feet and stands held by its pose.)
                B->MStatus = MS_Dead;
                B->AnimActive = false;
            }
            Bodies.push_back(B);
        }
        for (int32_t I = 0; I < SettleSteps; ++I) Step();
        for (PMotileDynamics B : Bodies) Settled.push_back(B ? B->BalanceCnt : TA3f{});
    }
    // The bodies standing under control within 20 of where they settled.
    int32_t StillStanding() const {
        int32_t K = 0;
        for (size_t I = 0; I < Bodies.size(); ++I)
            K += Bodies[I] && Bodies[I]->MStatus == MS_Standing && DistSqVec3(Bodies[I]->BalanceCnt, Settled[I]) <= 400;
        return K;
    }
    void Step() {
        if (KeepAwake)
            for (PMotileDynamics B : Bodies)
                if (B) B->Wake(AwakeSteps);
        W.Step();
    }
    std::vector<float> Pelvis() const {
        std::vector<float> H;
        for (PMotileDynamics B : Bodies) H.push_back(B ? B->OutMat[3][1] : -1e9f);
        return H;
    }
    // The bodies the simulation has put to sleep (their roots asleep).
    int32_t Asleep() const {
        int32_t K = 0;
        for (PMotileDynamics B : Bodies) K += B && (B->PCState & PS_Asleep);
        return K;
    }
    bool KeepAwake;
    TBodyScene W;
    std::vector<PMotileDynamics> Bodies;
    std::vector<TA3f> Settled;
};

void BM_Standing(benchmark::State& State) {
    const int32_t N = int32_t(State.range(0));
    TSampleAnimation Sample;
    TOurBodies W(N, true);
    for (auto _ : State) W.Step();
    State.counters["bodies/step"] = N;
    State.SetItemsProcessed(State.iterations() * N);
}

void BM_Bodies(benchmark::State& State) {
    const int32_t N = int32_t(State.range(0));
    TOurBodies W(N);
    for (auto _ : State) W.Step();
    State.counters["bodies/step"] = N;
    State.SetItemsProcessed(State.iterations() * N);
}

// -- Bullet -----------------------------------------------------------------------------------------------

#if LM_HAVE_BULLET
// The shape of a part about its centre, and where the centre lies in the part's frame.
struct TBulletPart {
    std::unique_ptr<btCollisionShape> Shape;
    TA3f Centre;
};

TBulletPart BulletPart(int32_t H) {
    const bool Right = H == 5 || H == 6 || H == 7 || H == 14 || H == 15 || H == 16 || H == 18;
    const float S = Right ? 1.0f : -1.0f;
    switch (H) {
        case 1: return {std::make_unique<btCapsuleShapeX>(11, 18), {0, -3, 0}};
        case 2: case 5: return {std::make_unique<btCapsuleShape>(6.5f, 40), {0, -20, 0}};
        case 3: case 6: return {std::make_unique<btCapsuleShape>(4.75f, 40), {0, -20, 0}};
        case 4: case 7: return {std::make_unique<btBoxShape>(btVector3(4.5f, 5, 13)), {0, -3, 7}};
        case 8: return {std::make_unique<btBoxShape>(btVector3(12, 5.5f, 9)), {0, 5.5f, 0}};
        case 9: return {std::make_unique<btBoxShape>(btVector3(16, 14, 10)), {0, 14, 0}};
        case 10: return {std::make_unique<btSphereShape>(10), {0, 11, 2}};
        case 11: case 14: return {std::make_unique<btCapsuleShapeX>(5, 12), {6 * S, 0, 0}};
        case 12: case 15: return {std::make_unique<btCapsuleShapeX>(4.5f, 30), {15 * S, 0, 0}};
        case 13: case 16: return {std::make_unique<btCapsuleShapeX>(3.6f, 25), {12.5f * S, 0.5f, 1}};
        default: return {std::make_unique<btBoxShape>(btVector3(8.5f, 2, 5.5f)), {9.5f * S, 0, 1.5f}};
    }
}

class TBulletRagdolls {
public:
    // Awake: Bullet never deactivates a body.
    explicit TBulletRagdolls(int32_t N, bool Awake = false) : KeepAwake(Awake) {
        World.setGravity({0, -980.665f, 0});
        World.getSolverInfo().m_numIterations = 20;
        btTransform F;
        F.setIdentity();
        F.setOrigin({0, -10, 0});
        FloorMotion = std::make_unique<btDefaultMotionState>(F);
        btRigidBody::btRigidBodyConstructionInfo FloorInfo(0, FloorMotion.get(), &FloorShape);
        FloorInfo.m_friction = 0.75f;
        FloorBody = std::make_unique<btRigidBody>(FloorInfo);
        World.addRigidBody(FloorBody.get());
        for (const TA3f& Place : Places(N)) AddRagdoll(Place);
        for (int32_t I = 0; I < SettleSteps; ++I) Step();
    }
    ~TBulletRagdolls() {
        for (auto& C : Joints) World.removeConstraint(C.get());
        for (auto& B : Bodies) World.removeRigidBody(B.get());
        World.removeRigidBody(FloorBody.get());
    }
    void Step() { World.stepSimulation(1.0f / SimStepRate, 0); }
    std::vector<float> Pelvis() const {
        std::vector<float> H;
        for (size_t I = 0; I < Bodies.size(); I += MotileHandles) H.push_back(Bodies[I]->getWorldTransform().getOrigin().y() + 3);
        return H;
    }
    // The ragdolls Bullet has deactivated (their pelvis asleep).
    int32_t Asleep() const {
        int32_t K = 0;
        for (size_t I = 0; I < Bodies.size(); I += MotileHandles) K += !Bodies[I]->isActive();
        return K;
    }

private:
    void AddRagdoll(const TA3f& Place) {
        std::array<TA3f, MotileHandles> JointAt{};
        std::array<btRigidBody*, MotileHandles> Made{};
        std::array<TA3f, MotileHandles> CentreOf{};
        for (int32_t H = 1; H <= MotileHandles; ++H) {
            const THumanoidPart& D = HumanoidParts[size_t(H - 1)];
            TA3f At = D.Joint;
            if (D.Parent) AddVec3(At, JointAt[size_t(D.Parent - 1)]);
            else AddVec3(At, Place);
            JointAt[size_t(H - 1)] = At;
            TBulletPart P = BulletPart(H);
            CentreOf[size_t(H - 1)] = P.Centre;
            btTransform T;
            T.setIdentity();
            T.setOrigin({At[0] + P.Centre[0], At[1] + P.Centre[1], At[2] + P.Centre[2]});
            btVector3 Inertia;
            P.Shape->calculateLocalInertia(D.Mass, Inertia);
            Motion.push_back(std::make_unique<btDefaultMotionState>(T));
            btRigidBody::btRigidBodyConstructionInfo Info(D.Mass, Motion.back().get(), P.Shape.get(), Inertia);
            Info.m_friction = 0.75f;
            Shapes.push_back(std::move(P.Shape));
            Bodies.push_back(std::make_unique<btRigidBody>(Info));
            Made[size_t(H - 1)] = Bodies.back().get();
            if (KeepAwake) Made[size_t(H - 1)]->setActivationState(DISABLE_DEACTIVATION);
            World.addRigidBody(Made[size_t(H - 1)]);
            if (!D.Parent) continue;
            // The joint: the child's origin, in the parent's and the child's centre frames.
            const TA3f& Pc = CentreOf[size_t(D.Parent - 1)];
            btTransform InParent, InChild;
            InParent.setIdentity();
            InChild.setIdentity();
            InParent.setOrigin({D.Joint[0] - Pc[0], D.Joint[1] - Pc[1], D.Joint[2] - Pc[2]});
            InChild.setOrigin({-P.Centre[0], -P.Centre[1], -P.Centre[2]});
            auto C = std::make_unique<btConeTwistConstraint>(*Made[size_t(D.Parent - 1)], *Made[size_t(H - 1)], InParent, InChild);
            C->setLimit(SIMD_HALF_PI, SIMD_HALF_PI, SIMD_HALF_PI);
            World.addConstraint(C.get(), true);
            Joints.push_back(std::move(C));
        }
    }

    bool KeepAwake;
    btDefaultCollisionConfiguration Config;
    btCollisionDispatcher Dispatcher{&Config};
    btDbvtBroadphase Broadphase;
    btSequentialImpulseConstraintSolver Solver;
    btDiscreteDynamicsWorld World{&Dispatcher, &Broadphase, &Solver, &Config};
    btBoxShape FloorShape{btVector3(2000, 10, 2000)};
    std::unique_ptr<btDefaultMotionState> FloorMotion;
    std::unique_ptr<btRigidBody> FloorBody;
    std::vector<std::unique_ptr<btCollisionShape>> Shapes;
    std::vector<std::unique_ptr<btDefaultMotionState>> Motion;
    std::vector<std::unique_ptr<btRigidBody>> Bodies;
    std::vector<std::unique_ptr<btConeTwistConstraint>> Joints;
};

void BM_Ragdolls(benchmark::State& State) {
    const int32_t N = int32_t(State.range(0));
    TBulletRagdolls W(N);
    for (auto _ : State) W.Step();
    State.counters["bodies/step"] = N;
    State.SetItemsProcessed(State.iterations() * N);
}
#endif

// -- Interleaved rounds ---------------------------------------------------------------------------------

// Round R of the two sides: our time and theirs, ours first in the even rounds.
template <class TA, class TB>
void TimeBoth(int32_t R, TA& A, TB& B, std::vector<double>& Ours, std::vector<double>& Theirs) {
    if (R % 2 == 0) {
        Ours.push_back(ThreadTimeRound(A, StepsPerRound));
        Theirs.push_back(ThreadTimeRound(B, StepsPerRound));
    } else {
        Theirs.push_back(ThreadTimeRound(B, StepsPerRound));
        Ours.push_back(ThreadTimeRound(A, StepsPerRound));
    }
}

void PrintRounds() {
    std::printf("\nlimp bodies beside Bullet ragdolls, both sides awake\n%-7s %16s %16s %16s %16s %8s %14s %16s\n", "bodies",
                "ours ms/step", "ours us/body", "Bullet ms/step", "Bullet us/body", "ratio", "agree", "asleep ours/Bt");
    for (int32_t N : {1, 16, 64}) {
        std::vector<double> Ours, Theirs, Ratio;
        TOurBodies W(N, false, true);
#if LM_HAVE_BULLET
        TBulletRagdolls B(N, true);
#endif
        for (int32_t R = 0; R < Rounds; ++R) {
#if LM_HAVE_BULLET
            TimeBoth(R, W, B, Ours, Theirs);
            Ratio.push_back(Theirs.back() / Ours.back());
#else
            Ours.push_back(ThreadTimeRound(W, StepsPerRound));
#endif
        }
        const double O = Median(Ours);
        std::printf("%-7d %16.3f %16.2f", N, O, 1000 * O / N);
        if (Theirs.empty()) {
            std::printf("   (Bullet not built in), %d asleep\n", W.Asleep());
            continue;
        }
#if LM_HAVE_BULLET
        size_t Agree = 0;
        const std::vector<float> A = W.Pelvis(), C = B.Pelvis();
        for (size_t I = 0; I < A.size() && I < C.size(); ++I)
            Agree += A[I] > 0 && A[I] < 40 && C[I] > 0 && C[I] < 40 && std::fabs(A[I] - C[I]) < 10;
        const double T = Median(Theirs);
        std::printf(" %16.3f %16.2f %8.2f %14s %16s\n", T, 1000 * T / N, Median(Ratio),
                    (std::to_string(Agree) + " of " + std::to_string(N)).c_str(),
                    (std::to_string(W.Asleep()) + " / " + std::to_string(B.Asleep())).c_str());
#endif
    }
    std::printf("ratio: the median over %d rounds of Bullet's time per step over ours (above 1: we step a body "
                "faster than Bullet); both sides kept awake (asleep: the bodies each side had asleep at the end)\n",
                Rounds);
}

void PrintStandingRounds() {
    TSampleAnimation Sample;
    std::printf("\nstanding bodies beside Bullet ragdolls\n%-7s %16s %16s %16s %16s %8s %14s %16s\n", "bodies", "ours ms/step",
                "ours us/body", "Bullet ms/step", "Bullet us/body", "ratio", "standing", "asleep ours/Bt");
    for (int32_t N : {1, 16, 64, 128}) {
        std::vector<double> Ours, Theirs, Ratio;
        TOurBodies W(N, true);
#if LM_HAVE_BULLET
        TBulletRagdolls B(N);
#endif
        for (int32_t R = 0; R < Rounds; ++R) {
#if LM_HAVE_BULLET
            TimeBoth(R, W, B, Ours, Theirs);
            Ratio.push_back(Theirs.back() / Ours.back());
#else
            Ours.push_back(ThreadTimeRound(W, StepsPerRound));
#endif
        }
        const double O = Median(Ours);
        const std::string Standing = std::to_string(W.StillStanding()) + " of " + std::to_string(N);
        std::printf("%-7d %16.3f %16.2f", N, O, 1000 * O / N);
        if (Theirs.empty()) {
            std::printf("   (Bullet not built in) %14s\n", Standing.c_str());
            continue;
        }
#if LM_HAVE_BULLET
        const double T = Median(Theirs);
        std::printf(" %16.3f %16.2f %8.2f %14s %16s\n", T, 1000 * T / N, Median(Ratio), Standing.c_str(),
                    (std::to_string(W.Asleep()) + " / " + std::to_string(B.Asleep())).c_str());
#endif
    }
    std::printf("goals: a ratio of at least 1 at every count; 128 standing bodies in one 12 ms step on one core "
                "(asleep: the bodies each side had asleep at the end; a standing body under control never sleeps);\n"
                "times are this thread's processor time (the machine may be shared)\n");
}

}  // namespace

int main(int argc, char** argv) {
    // --tables=limp, --tables=standing or --tables=none prints only that of the rounds' tables
    // (a profile of one case wants nothing else in the run); both by default.
    std::string Tables = "all";
    for (int I = 1; I < argc; ++I)
        if (std::string(argv[I]).rfind("--tables=", 0) == 0) {
            Tables = argv[I] + 9;
            for (int J = I; J + 1 < argc; ++J) argv[J] = argv[J + 1];
            --argc;
            break;
        }
    if (Tables != "all" && Tables != "limp" && Tables != "standing" && Tables != "none") {
        std::fprintf(stderr, "MotileBodyBench: --tables takes all, limp, standing or none, not %s\n", Tables.c_str());
        return 1;
    }
    InitialiseSceneNodes();
    for (int32_t N : {1, 16, 64, 128})
        benchmark::RegisterBenchmark("BM_Standing", BM_Standing)->Arg(N)->Unit(benchmark::kMillisecond);
    for (int32_t N : {1, 16, 64}) {
        benchmark::RegisterBenchmark("BM_Bodies", BM_Bodies)->Arg(N)->Unit(benchmark::kMillisecond);
#if LM_HAVE_BULLET
        benchmark::RegisterBenchmark("BM_Ragdolls", BM_Ragdolls)->Arg(N)->Unit(benchmark::kMillisecond);
#endif
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (Tables == "all" || Tables == "limp") PrintRounds();
    if (Tables == "all" || Tables == "standing") PrintStandingRounds();
    benchmark::Shutdown();
    FinaliseSceneNodes();
    return 0;
}
