// kd-trees of collision meshes against Bullet's mesh BVH (btBvhTriangleMeshShape) on the same
// meshes and the same queries, one thread: a 10k-triangle noisy height field and a 200k-triangle
// closed blobby surface; random rays (one-sided and two-sided, mostly aimed at the surface) and
// random sphere sweeps (first contact). Our side runs through the mesh's query procedures, as every
// caller does. After the runs a table prints both rates, their ratio, the exact count of queries on
// which the two sides agree, build times and bytes per triangle. Without Bullet only our side runs.
#include "scene/meshes/LM_kdTrees.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "scene/nodes/LM_SceneNodes.h"
#include "scene/support/LM_SoupMesh.h"   // shared with the tree's tests

#if LM_HAVE_BULLET
#include <btBulletCollisionCommon.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#endif

namespace {

// ==================================================================================================
// Meshes and queries
// ==================================================================================================

float Uniform(std::mt19937& R, float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(R); }

// Cells x Cells unit cells, heights of a few waves plus noise, facing +y.
TSoup NoisyHeightField(int32_t Cells) {
    std::mt19937 R(1);
    TSoup S;
    const float H = float(Cells) / 2;
    for (int32_t Z = 0; Z <= Cells; ++Z)
        for (int32_t X = 0; X <= Cells; ++X) {
            const float PX = float(X) - H, PZ = float(Z) - H;
            const float Y = 3 * std::sin(PX * 0.15f) * std::cos(PZ * 0.11f) + std::sin(PX * 0.7f + PZ * 0.4f) +
                            Uniform(R, -0.3f, 0.3f);
            S.Pos.push_back({PX, Y, PZ});
        }
    const auto V = [Cells](int32_t X, int32_t Z) { return Z * (Cells + 1) + X; };
    for (int32_t Z = 0; Z < Cells; ++Z)
        for (int32_t X = 0; X < Cells; ++X) {
            S.Tri.push_back({V(X, Z), V(X, Z + 1), V(X + 1, Z)});
            S.Tri.push_back({V(X + 1, Z), V(X, Z + 1), V(X + 1, Z + 1)});
        }
    return S;
}

// A cube of six N x N grids blown up to a sphere of radius 10 and dented by waves and noise:
// closed, facing out.
TSoup Blob(int32_t N) {
    std::mt19937 R(2);
    TSoup S;
    for (int32_t Side = 0; Side < 6; ++Side) {
        const int32_t Axis = Side / 2;
        const float Sign = Side % 2 ? -1.0f : 1.0f;
        const int32_t U = (Axis + 1) % 3, V = (Axis + 2) % 3;
        const int32_t Base = int32_t(S.Pos.size());
        for (int32_t J = 0; J <= N; ++J)
            for (int32_t I = 0; I <= N; ++I) {
                TA3f P{};
                P[size_t(Axis)] = Sign;
                P[size_t(U)] = 2 * float(I) / float(N) - 1;
                P[size_t(V)] = 2 * float(J) / float(N) - 1;
                NormaliseVec3(P);
                const float Dent = 1 + 0.15f * std::sin(3 * P[0]) * std::sin(4 * P[1]) * std::sin(5 * P[2]) +
                                   0.05f * std::sin(17 * P[0] + 11 * P[2]) + Uniform(R, -0.004f, 0.004f);
                ScaleVec3(P, 10 * Dent);
                S.Pos.push_back(P);
            }
        const auto At = [&](int32_t I, int32_t J) { return Base + J * (N + 1) + I; };
        for (int32_t J = 0; J < N; ++J)
            for (int32_t I = 0; I < N; ++I) {
                // U x V points along the side's axis: keep the winding outward on both signs.
                if (Sign > 0) {
                    S.Tri.push_back({At(I, J), At(I + 1, J), At(I + 1, J + 1)});
                    S.Tri.push_back({At(I, J), At(I + 1, J + 1), At(I, J + 1)});
                } else {
                    S.Tri.push_back({At(I, J), At(I + 1, J + 1), At(I + 1, J)});
                    S.Tri.push_back({At(I, J), At(I, J + 1), At(I + 1, J + 1)});
                }
            }
    }
    return S;
}

struct TRay {
    TA3f O, D;   // D unit
};
struct TSweep {
    TA3f O, D;   // D unit
    float Rds, L;
};

constexpr float RayLength = 200;

// A point of a random face and the face's unit normal.
void SurfacePoint(const TSoup& S, std::mt19937& R, TA3f& P, TA3f& N) {
    const TA3i& T = S.Tri[std::uniform_int_distribution<size_t>(0, S.Tri.size() - 1)(R)];
    const TA3f &A = S.Pos[size_t(T[0])], &B = S.Pos[size_t(T[1])], &C = S.Pos[size_t(T[2])];
    float U = Uniform(R, 0, 1), V = Uniform(R, 0, 1);
    if (U + V > 1) U = 1 - U, V = 1 - V;
    for (int I = 0; I < 3; ++I) P[I] = A[I] + (B[I] - A[I]) * U + (C[I] - A[I]) * V;
    TA3f E1, E2;
    SubVec3To(E1, B, A);
    SubVec3To(E2, C, A);
    CrossVec3To(N, E1, E2);
    NormaliseVec3(N);
}

TA3f RandomUnit(std::mt19937& R) {
    TA3f D{0, 0, 0};
    while (LengthSqVec3(D) < 1e-4f) D = {Uniform(R, -1, 1), Uniform(R, -1, 1), Uniform(R, -1, 1)};
    return NormaliseVec3(D);
}

// Three in four aimed at a surface point from in front of it (picking, line of sight, ground
// height), one in four from there in any direction.
std::vector<TRay> MakeRays(const TSoup& S, int32_t Count) {
    std::mt19937 R(3);
    std::vector<TRay> Out;
    for (int32_t I = 0; I < Count; ++I) {
        TA3f P, N;
        SurfacePoint(S, R, P, N);
        TRay Ray;
        TA3f Back = RandomUnit(R);
        if (DotVec3(Back, N) < 0.2f) MAddVec3(Back, N, 1.2f), NormaliseVec3(Back);
        MAddVec3To(Ray.O, P, Back, Uniform(R, 2, 30));
        if (I % 4 == 3) {
            Ray.D = RandomUnit(R);
        } else {
            SubVec3To(Ray.D, P, Ray.O);
            NormaliseVec3(Ray.D);
        }
        Out.push_back(Ray);
    }
    return Out;
}

// Spheres of radius 0.2 to 1 starting up to 2 clear of the surface, moving 1 to 6 towards it,
// along it or away from it (a body part or a weapon between two simulation steps, a thrown object).
std::vector<TSweep> MakeSweeps(const TSoup& S, int32_t Count) {
    std::mt19937 R(4);
    std::vector<TSweep> Out;
    for (int32_t I = 0; I < Count; ++I) {
        TA3f P, N;
        SurfacePoint(S, R, P, N);
        TSweep W;
        W.Rds = Uniform(R, 0.2f, 1);
        MAddVec3To(W.O, P, N, W.Rds + Uniform(R, 0.05f, 2));
        W.D = RandomUnit(R);
        if (I % 3 != 2) MAddVec3(W.D, N, -1.5f), NormaliseVec3(W.D);   // two in three head for it
        W.L = Uniform(R, 1, 6);
        Out.push_back(W);
    }
    return Out;
}

// ==================================================================================================
// The two sides
// ==================================================================================================

#if LM_HAVE_BULLET
struct TNearestRay : btTriangleRaycastCallback {
    using btTriangleRaycastCallback::btTriangleRaycastCallback;
    int32_t Face = -1;
    btScalar reportHit(const btVector3&, btScalar Fraction, int32_t, int32_t Triangle) override {
        Face = Triangle;
        return Fraction;   // later triangles must be nearer
    }
};

struct TNearestCast : btTriangleConvexcastCallback {
    using btTriangleConvexcastCallback::btTriangleConvexcastCallback;
    int32_t Face = -1;
    // The caller does not take the result as the new bound: set it here, so farther triangles are
    // neither reported nor searched as far.
    btScalar reportHit(const btVector3&, const btVector3&, btScalar Fraction, int32_t, int32_t Triangle) override {
        Face = Triangle;
        m_hitFraction = Fraction;
        return Fraction;
    }
};

struct TBulletMesh {
    std::vector<int32_t> Index;
    std::vector<btScalar> Vertex;
    std::unique_ptr<btTriangleIndexVertexArray> Array;
    std::unique_ptr<btBvhTriangleMeshShape> Shape;

    explicit TBulletMesh(const TSoup& S) {
        for (const TA3i& T : S.Tri) Index.insert(Index.end(), T.begin(), T.end());
        for (const TA3f& P : S.Pos) Vertex.insert(Vertex.end(), P.begin(), P.end());
        Array = std::make_unique<btTriangleIndexVertexArray>(int32_t(S.Tri.size()), Index.data(),
                                                             3 * int32_t(sizeof(int32_t)), int32_t(S.Pos.size()),
                                                             Vertex.data(), 3 * int32_t(sizeof(btScalar)));
        Build();
    }
    void Build() { Shape = std::make_unique<btBvhTriangleMeshShape>(Array.get(), true, true); }
    size_t Bytes() const { return Shape->getOptimizedBvh()->calculateSerializeBufferSize(); }

    // Parameter of the nearest hit in units of length (the direction is unit), or -1.
    float Ray(const TRay& R, bool OneSided) const {
        const btVector3 From(R.O[0], R.O[1], R.O[2]);
        const btVector3 To = From + btVector3(R.D[0], R.D[1], R.D[2]) * RayLength;
        TNearestRay CB(From, To, OneSided ? uint32_t(btTriangleRaycastCallback::kF_FilterBackfaces) : 0u);
        Shape->performRaycast(&CB, From, To);
        return CB.Face >= 0 ? CB.m_hitFraction * RayLength : -1.0f;
    }
    float Sweep(const TSweep& W) const {
        const btSphereShape Ball(W.Rds);
        btTransform From, To;
        From.setIdentity();
        To.setIdentity();
        From.setOrigin(btVector3(W.O[0], W.O[1], W.O[2]));
        To.setOrigin(From.getOrigin() + btVector3(W.D[0], W.D[1], W.D[2]) * W.L);
        btTransform Mesh;
        Mesh.setIdentity();
        TNearestCast CB(&Ball, From, To, Mesh, 0);
        const btVector3 Ext(W.Rds, W.Rds, W.Rds);
        Shape->performConvexcast(&CB, From.getOrigin(), To.getOrigin(), -Ext, Ext);
        return CB.Face >= 0 ? CB.m_hitFraction * W.L : -1.0f;
    }
};
#endif

struct TBenchMesh {
    const char* Name;
    TSoup Soup;
    std::unique_ptr<TMesh> Mesh;
    std::shared_ptr<TkdTree> Tree;
    std::vector<TRay> Rays;
    std::vector<TSweep> Sweeps;
#if LM_HAVE_BULLET
    std::unique_ptr<TBulletMesh> Bullet;
#endif

    TBenchMesh(const char* N, TSoup S) : Name(N), Soup(std::move(S)) {
        Mesh = MakeSoupMesh(Soup);
        Tree = std::make_shared<TkdTree>();
        Tree->AssignMesh(Mesh.get());
        Tree->BuildTree();
        Rays = MakeRays(Soup, 8192);
        Sweeps = MakeSweeps(Soup, 8192);
#if LM_HAVE_BULLET
        Bullet = std::make_unique<TBulletMesh>(Soup);
#endif
    }

    float KdRay(const TRay& R, bool OneSided) {
        TRayCastData D;
        D.RO = R.O;
        D.RD = R.D;
        D.RI1 = RayLength;
        const int32_t F = OneSided ? Mesh->RayIntProcC(&D) : Mesh->RayIntProc2S(&D);
        return F >= 0 ? D.RI1 : -1.0f;
    }
    float KdSweep(const TSweep& W) {
        TSphereSweepData D;
        D.SO = W.O;
        D.RD = W.D;
        D.Rds = W.Rds;
        D.RI1 = W.L;
        return Mesh->SphereSweepProc(&D) ? D.RI1 : -1.0f;
    }
};

TBenchMesh& Field10k() {
    static TBenchMesh M("HeightField10k", NoisyHeightField(71));   // 10082 triangles
    return M;
}
TBenchMesh& Blob200k() {
    static TBenchMesh M("Blob200k", Blob(129));   // 199692 triangles
    return M;
}

// ==================================================================================================
// Benchmarks
// ==================================================================================================

using TMeshOf = TBenchMesh& (*)();
struct TMeshEntry {
    const char* Name;
    TMeshOf Of;
};
const TMeshEntry Meshes[] = {{"HeightField10k", &Field10k}, {"Blob200k", &Blob200k}};

void BM_kdBuild(benchmark::State& State, TMeshOf Of) {
    TBenchMesh& M = Of();
    auto Tree = std::make_shared<TkdTree>();
    Tree->AssignMesh(M.Mesh.get());
    for (auto _ : State) Tree->BuildTree();
    State.counters["bytes/tri"] = double(Tree->MemoryBytes()) / double(M.Soup.Tri.size());
    State.counters["depth"] = Tree->Depth();
    M.Tree->AssignMesh(M.Mesh.get());   // the procedures back on the tree the queries use
}

void BM_kdRay(benchmark::State& State, TMeshOf Of, bool OneSided) {
    TBenchMesh& M = Of();
    size_t I = 0;
    int64_t Hits = 0;
    for (auto _ : State) {
        Hits += M.KdRay(M.Rays[I], OneSided) >= 0;
        I = (I + 1) % M.Rays.size();
    }
    State.SetItemsProcessed(State.iterations());
    State.counters["hit share"] = double(Hits) / double(State.iterations());
}

void BM_kdSweep(benchmark::State& State, TMeshOf Of) {
    TBenchMesh& M = Of();
    size_t I = 0;
    int64_t Hits = 0;
    for (auto _ : State) {
        Hits += M.KdSweep(M.Sweeps[I]) >= 0;
        I = (I + 1) % M.Sweeps.size();
    }
    State.SetItemsProcessed(State.iterations());
    State.counters["hit share"] = double(Hits) / double(State.iterations());
}

#if LM_HAVE_BULLET
void BM_BulletBuild(benchmark::State& State, TMeshOf Of) {
    TBenchMesh& M = Of();
    TBulletMesh B(M.Soup);
    for (auto _ : State) B.Build();
    State.counters["bytes/tri"] = double(B.Bytes()) / double(M.Soup.Tri.size());
}

void BM_BulletRay(benchmark::State& State, TMeshOf Of, bool OneSided) {
    TBenchMesh& M = Of();
    size_t I = 0;
    int64_t Hits = 0;
    for (auto _ : State) {
        Hits += M.Bullet->Ray(M.Rays[I], OneSided) >= 0;
        I = (I + 1) % M.Rays.size();
    }
    State.SetItemsProcessed(State.iterations());
    State.counters["hit share"] = double(Hits) / double(State.iterations());
}

void BM_BulletSweep(benchmark::State& State, TMeshOf Of) {
    TBenchMesh& M = Of();
    size_t I = 0;
    int64_t Hits = 0;
    for (auto _ : State) {
        Hits += M.Bullet->Sweep(M.Sweeps[I]) >= 0;
        I = (I + 1) % M.Sweeps.size();
    }
    State.SetItemsProcessed(State.iterations());
    State.counters["hit share"] = double(Hits) / double(State.iterations());
}
#endif

// ==================================================================================================
// The summary table
// ==================================================================================================

// Keeps each run's rate (iterations per second of wall time) and its counters by name; with
// repetitions, the best run (the machine may be busy with other work now and then).
class TCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        for (const Run& R : Runs)
            if (R.run_type == Run::RT_Iteration && !R.error_occurred && R.real_accumulated_time > 0) {
                double& Best = Rate[R.benchmark_name()];
                Best = std::max(Best, double(R.iterations) / R.real_accumulated_time);
                for (const auto& [Key, C] : R.counters) Counter[R.benchmark_name()][Key] = C.value;
            }
        ConsoleReporter::ReportRuns(Runs);
    }
    std::map<std::string, double> Rate;
    std::map<std::string, std::map<std::string, double>> Counter;
};

#if LM_HAVE_BULLET
// Number of queries where both sides hit (within Tol of each other) or both miss. Sweeps differ
// by design where the sphere starts overlapping a face: Bullet stops it at once, our sweeps let a
// sphere that starts in contact move on (it is pushed out by the contact forms instead).
template <class TKd, class TBt, class TQuery>
size_t Agreement(const std::vector<TQuery>& Qs, TKd&& Kd, TBt&& Bt, float Tol) {
    size_t Same = 0;
    for (const TQuery& Q : Qs) {
        const float A = Kd(Q), B = Bt(Q);
        Same += (A < 0 && B < 0) || (A >= 0 && B >= 0 && std::fabs(A - B) <= Tol);
    }
    return Same;
}
#endif

double RateOf(const TCollector& C, const std::string& Name) {
    const auto It = C.Rate.find(Name);
    return It == C.Rate.end() ? 0.0 : It->second;
}

// One line per query kind: both rates, their ratio, and the exact count of queries the two sides
// agree on (a rounded share would hide the one ray in thousands that slips through a seam).
void PrintRates(const TCollector& C, TBenchMesh& M) {
    struct TRow {
        const char* Query;
        const char* Kd;
        const char* Bt;
    };
    for (const TRow Row : {TRow{"ray", "BM_kdRay/", "BM_BulletRay/"},
                           TRow{"ray 2-sided", "BM_kdRay2S/", "BM_BulletRay2S/"},
                           TRow{"sweep", "BM_kdSweep/", "BM_BulletSweep/"}}) {
        const double Kd = RateOf(C, Row.Kd + std::string(M.Name)), Bt = RateOf(C, Row.Bt + std::string(M.Name));
        if (Kd == 0 && Bt == 0) continue;
        std::printf("%-16s %-11s %14.0f %14.0f", M.Name, Row.Query, Kd, Bt);
        if (Kd == 0 || Bt == 0) {
            std::printf("\n");
            continue;
        }
        size_t Agree = 0, Asked = 0;
#if LM_HAVE_BULLET
        const std::string Q = Row.Query;
        Asked = Q == "sweep" ? M.Sweeps.size() : M.Rays.size();
        if (Q == "sweep")
            Agree = Agreement(
                M.Sweeps, [&M](const TSweep& W) { return M.KdSweep(W); },
                [&M](const TSweep& W) { return M.Bullet->Sweep(W); }, 0.01f);
        else
            Agree = Agreement(
                M.Rays, [&M, &Q](const TRay& R) { return M.KdRay(R, Q == "ray"); },
                [&M, &Q](const TRay& R) { return M.Bullet->Ray(R, Q == "ray"); }, 0.001f);
#endif
        std::printf(" %8.2f %17s\n", Kd / Bt, (std::to_string(Agree) + " of " + std::to_string(Asked)).c_str());
    }
}

void PrintBuild(const TCollector& C, const TBenchMesh& M) {
    const std::string Kd = "BM_kdBuild/" + std::string(M.Name), Bt = "BM_BulletBuild/" + std::string(M.Name);
    if (RateOf(C, Kd) > 0)
        std::printf("%-16s build: kd-tree %.1f ms, %.1f bytes/tri, depth %.0f", M.Name, 1000 / RateOf(C, Kd),
                    C.Counter.at(Kd).at("bytes/tri"), C.Counter.at(Kd).at("depth"));
    if (RateOf(C, Bt) > 0)
        std::printf("; Bullet %.1f ms, %.1f bytes/tri", 1000 / RateOf(C, Bt), C.Counter.at(Bt).at("bytes/tri"));
    if (RateOf(C, Kd) > 0 || RateOf(C, Bt) > 0) std::printf("\n");
}

void PrintSummary(const TCollector& C) {
    std::printf("\n%-16s %-11s %14s %14s %8s %17s\n", "mesh", "query", "kd-tree /s", "Bullet /s", "ratio", "agree");
    for (const TMeshEntry& E : Meshes) {
        bool Ran = false;
        const std::string Suffix = std::string("/") + E.Name;
        for (const auto& [Name, Rate] : C.Rate) Ran |= Name.ends_with(Suffix);
        if (!Ran) continue;
        TBenchMesh& M = E.Of();
        PrintRates(C, M);
        PrintBuild(C, M);
    }
}

}  // namespace

int main(int argc, char** argv) {
    InitialiseSceneNodes();
    for (const TMeshEntry& E : Meshes) {
        const std::string Mesh = E.Name;
        const TMeshOf Of = E.Of;
        benchmark::RegisterBenchmark(("BM_kdBuild/" + Mesh).c_str(), BM_kdBuild, Of)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_kdRay/" + Mesh).c_str(), BM_kdRay, Of, true);
        benchmark::RegisterBenchmark(("BM_kdRay2S/" + Mesh).c_str(), BM_kdRay, Of, false);
        benchmark::RegisterBenchmark(("BM_kdSweep/" + Mesh).c_str(), BM_kdSweep, Of);
#if LM_HAVE_BULLET
        benchmark::RegisterBenchmark(("BM_BulletBuild/" + Mesh).c_str(), BM_BulletBuild, Of)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_BulletRay/" + Mesh).c_str(), BM_BulletRay, Of, true);
        benchmark::RegisterBenchmark(("BM_BulletRay2S/" + Mesh).c_str(), BM_BulletRay, Of, false);
        benchmark::RegisterBenchmark(("BM_BulletSweep/" + Mesh).c_str(), BM_BulletSweep, Of);
#endif
    }
    benchmark::Initialize(&argc, argv);
    TCollector Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    PrintSummary(Reporter);
    benchmark::Shutdown();
    FinaliseSceneNodes();
    return 0;
}
