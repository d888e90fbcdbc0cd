// kd-trees: the build (small meshes, the depth limit and many faces meeting at one point, faces
// outside out-of-date bounds), binding to a mesh and sharing with its instances, the traversal
// stack's guard, and differential checks against the mesh's brute-force queries on random soups,
// grids, height fields and degenerate fans: rays (one- and two-sided, without the box clip, back
// faces), sphere contacts in both forms, and sweeps in both forms, also from two threads at once;
// and rays aimed exactly at the shared edges and corners of closed meshes, which must not slip through.
#include "scene/meshes/LM_kdTrees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/LM_CatchSink.h"
#include "support/LM_FakeGL.h"
#include "core/gl/LM_GLContext.h"
#include "core/base/LM_MessageSink.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/support/LM_SoupMesh.h"

namespace {

const auto* const kdEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// ==================================================================================================
// Meshes made in code
// ==================================================================================================

// One part over every face unless Part says otherwise; the soup must be valid.
std::unique_ptr<TMesh> MakeMesh(const TSoup& S, TA2i Part = {0, -2}) {
    auto M = MakeSoupMesh(S, Part);
    EXPECT_TRUE(M);
    return M;
}

std::shared_ptr<TkdTree> GiveTree(TMesh& M, int32_t MaxDepth = kdMaxDepth) {
    auto T = std::make_shared<TkdTree>();
    T->AssignMesh(&M);
    T->MaxDepth = MaxDepth;
    T->BuildTree();
    return T;
}

float Uniform(std::mt19937& R, float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(R); }

TSoup RandomSoup(int32_t Count, uint32_t Seed) {
    std::mt19937 R(Seed);
    TSoup S;
    for (int32_t I = 0; I < Count; ++I) {
        const TA3f C{Uniform(R, -10, 10), Uniform(R, -10, 10), Uniform(R, -10, 10)};
        const float Size = Uniform(R, 0.2f, 2.0f);
        for (int K = 0; K < 3; ++K)
            S.Pos.push_back(
                {C[0] + Uniform(R, -Size, Size), C[1] + Uniform(R, -Size, Size), C[2] + Uniform(R, -Size, Size)});
        S.Tri.push_back({3 * I, 3 * I + 1, 3 * I + 2});
    }
    return S;
}

// A grid of Cells (x) by Cells - Narrower (z) square cells of side Step centred on the origin
// (two triangles each, facing +y), heights from Height. Square, its corners lie where the middle
// splits of the root box fall.
TSoup HeightGrid(int32_t Cells, const std::function<float(float, float)>& Height, float Step = 1,
                 int32_t Narrower = 0) {
    TSoup S;
    const int32_t CellsZ = Cells - Narrower;
    for (int32_t Z = 0; Z <= CellsZ; ++Z)
        for (int32_t X = 0; X <= Cells; ++X) {
            const float PX = (float(X) - float(Cells) / 2) * Step, PZ = (float(Z) - float(CellsZ) / 2) * Step;
            S.Pos.push_back({PX, Height(PX, PZ), PZ});
        }
    const auto V = [Cells](int32_t X, int32_t Z) { return Z * (Cells + 1) + X; };
    for (int32_t Z = 0; Z < CellsZ; ++Z)
        for (int32_t X = 0; X < Cells; ++X) {
            S.Tri.push_back({V(X, Z), V(X, Z + 1), V(X + 1, Z)});
            S.Tri.push_back({V(X + 1, Z), V(X, Z + 1), V(X + 1, Z + 1)});
        }
    return S;
}

TSoup NoisyHeightField(int32_t Cells, uint32_t Seed) {
    std::mt19937 R(Seed);
    return HeightGrid(Cells, [&R](float X, float Z) {
        return 2 * std::sin(X * 0.3f) * std::cos(Z * 0.2f) + Uniform(R, -0.4f, 0.4f);
    });
}

// Count faces about Centre, alternately tilted up and down, all sharing the centre. About the origin
// the root's middle splits run through the centre; off it, every split leaves the centre inside one
// child with all the faces, and only the depth limit stops the build.
TSoup Fan(int32_t Count, const TA3f& Centre = {0, 0, 0}) {
    TSoup S;
    S.Pos.push_back(Centre);
    for (int32_t I = 0; I < Count; ++I) {
        const float A = 6.2831853f * float(I) / float(Count);
        S.Pos.push_back({3 * std::cos(A), I % 2 ? 0.5f : -0.5f, 3 * std::sin(A)});
    }
    for (int32_t I = 0; I < Count; ++I) S.Tri.push_back({0, 1 + (I + 1) % Count, 1 + I});
    return S;
}

// Count copies of one triangle (each with its own corners) and a few other faces around them.
TSoup Coincident(int32_t Count) {
    TSoup S;
    for (int32_t I = 0; I < Count; ++I) {
        S.Pos.insert(S.Pos.end(), {{-2, 0.1f, -1}, {0, 0.3f, 2}, {2, -0.2f, -1}});
        S.Tri.push_back({3 * I, 3 * I + 1, 3 * I + 2});
    }
    TSoup Extra = RandomSoup(40, 99);
    for (const TA3i& T : Extra.Tri) {
        const int32_t B = int32_t(S.Pos.size());
        for (int K = 0; K < 3; ++K) S.Pos.push_back(Extra.Pos[size_t(T[size_t(K)])]);
        S.Tri.push_back({B, B + 1, B + 2});
    }
    return S;
}

// ==================================================================================================
// Queries made at random, aimed at the surface
// ==================================================================================================

struct TBounds {
    TA3f Lo, Hi;
};

TBounds BoundsOf(const TSoup& S) {
    TBounds B{S.Pos[0], S.Pos[0]};
    for (const TA3f& P : S.Pos)
        for (int A = 0; A < 3; ++A) {
            B.Lo[A] = std::min(B.Lo[A], P[A]);
            B.Hi[A] = std::max(B.Hi[A], P[A]);
        }
    return B;
}

// A point of a random face, with its unit normal. Every fourth is a corner or an edge midpoint
// exactly, where neighbouring faces meet and where split planes tend to fall.
struct TSurfacePoint {
    TA3f P, N;
};

TSurfacePoint SurfacePoint(const TSoup& S, std::mt19937& R, int32_t Kind) {
    const TA3i& T = S.Tri[std::uniform_int_distribution<size_t>(0, S.Tri.size() - 1)(R)];
    const TA3f &A = S.Pos[size_t(T[0])], &B = S.Pos[size_t(T[1])], &C = S.Pos[size_t(T[2])];
    float U = Uniform(R, 0, 1), V = Uniform(R, 0, 1);
    if (U + V > 1) U = 1 - U, V = 1 - V;
    if (Kind % 4 == 0) {
        const float Exact[3] = {0, 0.5f, 1};
        U = Exact[R() % 3];
        V = U == 1 ? 0 : Exact[R() % 2];
    }
    TSurfacePoint Out;
    for (int I = 0; I < 3; ++I) Out.P[I] = A[I] + (B[I] - A[I]) * U + (C[I] - A[I]) * V;
    TA3f E1, E2;
    SubVec3To(E1, B, A);
    SubVec3To(E2, C, A);
    CrossVec3To(Out.N, E1, E2);
    NormaliseVec3(Out.N);
    return Out;
}

TA3f RandomUnit(std::mt19937& R) {
    TA3f D{0, 0, 0};
    while (LengthSqVec3(D) < 1e-4f) D = {Uniform(R, -1, 1), Uniform(R, -1, 1), Uniform(R, -1, 1)};
    return NormaliseVec3(D);
}

TA3f AxisUnit(std::mt19937& R) {
    TA3f D{0, 0, 0};
    D[R() % 3] = R() % 2 ? 1.0f : -1.0f;
    return D;
}

struct TRayCase {
    TA3f O, D;
    float L;
};

// Rays at the surface from all round, some along the axes (zero direction components) or with one
// zero component, some of limited length, some ending exactly on their target.
std::vector<TRayCase> MakeRays(const TSoup& S, int32_t Count, uint32_t Seed) {
    std::mt19937 R(Seed);
    const TBounds B = BoundsOf(S);
    std::vector<TRayCase> Rays;
    for (int32_t I = 0; I < Count; ++I) {
        const TSurfacePoint Target = SurfacePoint(S, R, I);
        TA3f O;
        for (int A = 0; A < 3; ++A) {
            const float Pad = (B.Hi[A] - B.Lo[A]) * 0.5f + 1;
            O[A] = Uniform(R, B.Lo[A] - Pad, B.Hi[A] + Pad);
        }
        TRayCase C{O, {}, 1e30f};
        SubVec3To(C.D, Target.P, O);
        switch (I % 6) {
        case 1:   // along an axis through the target
            C.D = AxisUnit(R);
            ScaleVec3(C.D, Uniform(R, 0.5f, 3));
            MAddVec3To(C.O, Target.P, C.D, -Uniform(R, 1, 20));
            break;
        case 2:   // one component zero
        {
            const int A = int(R() % 3);
            C.O[A] = Target.P[A];
            C.D[A] = 0;
            break;
        }
        case 3:   // anywhere, of limited length
            C.D = RandomUnit(R);
            C.L = Uniform(R, 0, 30);
            break;
        case 4:   // ends on the target
            C.L = 1;
            break;
        case 5:   // from the back side of the target, close by
            MAddVec3To(C.O, Target.P, Target.N, -Uniform(R, 0.01f, 2));
            SubVec3To(C.D, Target.P, C.O);
            ScaleVec3(C.D, 3);
            break;
        default:
            break;
        }
        Rays.push_back(C);
    }
    return Rays;
}

std::vector<TSphere> MakeSpheres(const TSoup& S, int32_t Count, uint32_t Seed) {
    std::mt19937 R(Seed);
    std::vector<TSphere> Out;
    for (int32_t I = 0; I < Count; ++I) {
        const TSurfacePoint At = SurfacePoint(S, R, I);
        TSphere Sp;
        Sp.Rds = I % 10 == 0 ? Uniform(R, 2, 4) : Uniform(R, 0.05f, 1.5f);
        MAddVec3To(Sp.Cnt, At.P, At.N, Uniform(R, -1, 1) * Sp.Rds);
        if (I % 3 == 0)
            for (int A = 0; A < 3; ++A) Sp.Cnt[A] += Uniform(R, -0.3f, 0.3f);
        Out.push_back(Sp);
    }
    return Out;
}

struct TSweepCase {
    TA3f SO, RD;
    float Rds, L;
};

// Sweeps that start in front of the surface and head for it (along a random line or an axis), run
// along it, or do not move at all.
std::vector<TSweepCase> MakeSweeps(const TSoup& S, int32_t Count, uint32_t Seed) {
    std::mt19937 R(Seed);
    std::vector<TSweepCase> Out;
    for (int32_t I = 0; I < Count; ++I) {
        const TSurfacePoint At = SurfacePoint(S, R, I);
        TSweepCase C;
        C.Rds = Uniform(R, 0.05f, 1);
        MAddVec3To(C.SO, At.P, At.N, C.Rds + Uniform(R, 0, 3));
        const TSurfacePoint To = SurfacePoint(S, R, I + 1);
        switch (I % 5) {
        case 1:
            C.RD = AxisUnit(R);
            break;
        case 2:
            C.RD = RandomUnit(R);
            break;
        default:
            SubVec3To(C.RD, To.P, C.SO);
            NormaliseVec3(C.RD);
            break;
        }
        C.L = I % 17 == 0 ? 0.0f : Uniform(R, 0.5f, 12);
        Out.push_back(C);
    }
    return Out;
}

// ==================================================================================================
// Recording contacts
// ==================================================================================================

struct TContact {
    int32_t Face;
    TA3f Col, Dt;
    bool operator==(const TContact&) const = default;
};

struct TRecorder {
    std::vector<TContact> Got;
    void OnTouch(TSphere&, const TA3f& Col, int32_t Fi) { Got.push_back({Fi, Col, {}}); }
    void OnPush(const TA3f& Col, const TA3f& Dt, int32_t Fi) { Got.push_back({Fi, Col, Dt}); }
    TSPColProc Touch() { return BindProc<&TRecorder::OnTouch>(this); }
    TSPSwpColProc Push() { return BindProc<&TRecorder::OnPush>(this); }
};

std::string Show(const TA3f& V) {
    std::ostringstream S;
    S.precision(9);
    S << "(" << V[0] << ", " << V[1] << ", " << V[2] << ")";
    return S.str();
}

std::string Show(const std::vector<TContact>& C) {
    std::ostringstream S;
    for (const TContact& X : C) S << " [" << X.Face << " " << Show(X.Col) << " " << Show(X.Dt) << "]";
    return S.str();
}

// Collects the differences a check finds and shows the first few.
struct TDiffs {
    int32_t Count = 0;
    std::string Text;
    void Add(const std::string& What) {
        if (++Count <= 6) Text += What + "\n";
    }
};

// ==================================================================================================
// Differential checks
// ==================================================================================================

struct TMeshCase {
    const char* Name;
    std::function<TSoup()> Make;
    int32_t MaxDepth = kdMaxDepth;
};
void PrintTo(const TMeshCase& C, std::ostream* Os) { *Os << C.Name; }

class kdTreeDiffTest : public ::testing::TestWithParam<TMeshCase> {
protected:
    void SetUp() override {
        Soup = GetParam().Make();
        Mesh = MakeMesh(Soup);
        Tree = GiveTree(*Mesh, GetParam().MaxDepth);
        // A limit below the natural depth is reached and not passed.
        if (GetParam().MaxDepth < kdMaxDepth) {
            EXPECT_EQ(Tree->Depth(), GetParam().MaxDepth);
        }
        for (int32_t F = 0; F <= Mesh->Faces; ++F) All.push_back(F);
    }
    TSoup Soup;
    std::unique_ptr<TMesh> Mesh;
    std::shared_ptr<TkdTree> Tree;
    std::vector<int32_t> All;   // every face: the face-list forms as a brute force
};

// The same face and the same parameter, to the bit: the tree runs the very arithmetic of the brute
// force on every face it tests, and keeps the brute force's rule for ties.
TEST_P(kdTreeDiffTest, RaysHitTheFaceTheBruteForceHitsAtTheSameParameter) {
    struct TForm {
        const char* Name;
        std::function<int32_t(TMesh&, TRayCastData&)> Brute, Tree;
    };
    TkdTree* const T = Tree.get();
    const TForm Forms[] = {
        {"one-sided", [](TMesh& M, TRayCastData& R) { return M.RayIntersectsD(&R); },
         [](TMesh& M, TRayCastData& R) { return M.RayIntProcC(&R); }},
        {"two-sided", [](TMesh& M, TRayCastData& R) { return M.RayIntersects2S(&R); },
         [](TMesh& M, TRayCastData& R) { return M.RayIntProc2S(&R); }},
        {"no box clip", [](TMesh& M, TRayCastData& R) { return M.RayIntersectsD(&R); },
         [T](TMesh&, TRayCastData& R) { return T->CastRayFF(&R); }},
    };
    const std::vector<TRayCase> Rays = MakeRays(Soup, 3000, 11);
    for (const TForm& Form : Forms) {
        TDiffs Diffs;
        int32_t Hits = 0;
        for (size_t I = 0; I < Rays.size(); ++I) {
            TRayCastData B, K;
            B.RO = K.RO = Rays[I].O;
            B.RD = K.RD = Rays[I].D;
            B.RI1 = K.RI1 = Rays[I].L;
            const int32_t HB = Form.Brute(*Mesh, B), HK = Form.Tree(*Mesh, K);
            Hits += HB >= 0;
            if (HB != HK || B.RI1 != K.RI1)
                Diffs.Add("ray " + std::to_string(I) + " from " + Show(Rays[I].O) + " along " + Show(Rays[I].D) +
                          ": brute " + std::to_string(HB) + " at " + std::to_string(B.RI1) + ", tree " +
                          std::to_string(HK) + " at " + std::to_string(K.RI1));
        }
        EXPECT_EQ(Diffs.Count, 0) << Form.Name << "\n" << Diffs.Text;
        EXPECT_GT(Hits, int32_t(Rays.size()) / 8) << Form.Name;   // the rays do find the surface
    }
}

TEST_P(kdTreeDiffTest, BackFaceRaysFindABackFaceExactlyWhenThereIsOne) {
    const std::vector<TRayCase> Rays = MakeRays(Soup, 3000, 12);
    TDiffs Diffs;
    int32_t Found = 0;
    for (size_t I = 0; I < Rays.size(); ++I) {
        const TRayCase& C = Rays[I];
        bool Any = false;
        for (int32_t F = 0; F <= Mesh->Faces && !Any; ++F)
            Any = RayHitsBackFace((*Mesh->ColFaces())[size_t(F)], C.O, C.D, C.L);
        TRayCastData K;
        K.RO = C.O;
        K.RD = C.D;
        K.RI1 = C.L;
        const int32_t Hit = Tree->CastRayBF(&K);
        Found += Any;
        if (Any != (Hit >= 0) || K.RI1 != C.L ||
            (Hit >= 0 && !RayHitsBackFace((*Mesh->ColFaces())[size_t(Hit)], C.O, C.D, C.L)))
            Diffs.Add("ray " + std::to_string(I) + ": brute " + (Any ? "meets" : "misses") + ", tree " +
                      std::to_string(Hit));
    }
    EXPECT_EQ(Diffs.Count, 0) << Diffs.Text;
    EXPECT_GT(Found, int32_t(Rays.size()) / 10);
}

// Both contact forms: the tree hands the face-list test the faces it gathered in face order, once
// each, so the callbacks see the brute force's reports in the brute force's order.
TEST_P(kdTreeDiffTest, SpheresReportTheContactsTheBruteForceReports) {
    const std::vector<TSphere> Spheres = MakeSpheres(Soup, 1500, 13);
    TDiffs Touch, Push;
    size_t Touches = 0, Pushes = 0;
    for (size_t I = 0; I < Spheres.size(); ++I) {
        TRecorder B, K;
        TSphere SB = Spheres[I], SK = Spheres[I];
        const bool RB = Mesh->SphereIntersects(SB, B.Touch());
        const bool RK = Mesh->SphereIntProc(SK, K.Touch());
        Touches += B.Got.size();
        if (RB != RK || B.Got != K.Got)
            Touch.Add("sphere " + std::to_string(I) + " at " + Show(Spheres[I].Cnt) + " r " +
                      std::to_string(Spheres[I].Rds) + ": brute" + Show(B.Got) + "\n  tree" + Show(K.Got));

        TRecorder BF, KF;
        SB = SK = Spheres[I];
        const bool RBF = Mesh->SphereIntersectsFcLst_FF(SB, All.data(), Mesh->Faces, BF.Push());
        const bool RKF = Mesh->SphereColProc(SK, KF.Push());
        Pushes += BF.Got.size();
        if (RBF != RKF || BF.Got != KF.Got)
            Push.Add("sphere " + std::to_string(I) + ": brute" + Show(BF.Got) + "\n  tree" + Show(KF.Got));
    }
    EXPECT_EQ(Touch.Count, 0) << Touch.Text;
    EXPECT_EQ(Push.Count, 0) << Push.Text;
    EXPECT_GT(Touches, Spheres.size() / 2);
    EXPECT_GT(Pushes, Spheres.size() / 4);
}

// SweepSphere runs the face-list first-contact test on the faces it gathered: the same travel to the
// bit as that test over every face, and the same verdict as SphereSweeps2. SphereSweeps2 also retests
// a face that the end sphere touches exactly (de = Rds) and may take it again a float step or so
// away, so its travel is only compared to within that. SweepSphereCol against SphereSweepCol: the
// same final travel and the same reports in the same order, to the bit.
TEST_P(kdTreeDiffTest, SweepsStopWhereTheBruteForceStops) {
    const std::vector<TSweepCase> Sweeps = MakeSweeps(Soup, 1500, 14);
    TDiffs First, Col;
    int32_t Stops = 0, Reports = 0;
    for (size_t I = 0; I < Sweeps.size(); ++I) {
        const TSweepCase& C = Sweeps[I];
        TSphereSweepData B, L, K;
        B.SO = C.SO;
        B.RD = C.RD;
        B.Rds = C.Rds;
        B.RI1 = C.L;
        L = K = B;
        const int32_t RB = Mesh->SphereSweeps2(&B), RK = Mesh->SphereSweepProc(&K);
        const bool RL = Mesh->SphereSweepsFcLst(&L, All.data(), Mesh->Faces);
        Stops += RB > 0;
        if ((RB > 0) != (RK == 1) || RL != (RK == 1) || L.RI1 != K.RI1 ||
            !(std::fabs(B.RI1 - K.RI1) <= 1e-5f * std::max(1.0f, B.RI1)))
            First.Add("sweep " + std::to_string(I) + " from " + Show(C.SO) + " along " + Show(C.RD) + " r " +
                      std::to_string(C.Rds) + " l " + std::to_string(C.L) + ": brute " + std::to_string(RB) + " at " +
                      std::to_string(B.RI1) + ", list " + std::to_string(L.RI1) + ", tree " + std::to_string(RK) +
                      " at " + std::to_string(K.RI1));

        TRecorder BR, KR;
        B.SO = K.SO = C.SO;
        B.RI1 = K.RI1 = C.L;
        const int32_t CB = Mesh->SphereSweepCol(&B, BR.Push()), CK = Mesh->SphereSweepColProc(&K, KR.Push());
        Reports += CB >= 0;
        if ((CB >= 0) != (CK == 1) || B.RI1 != K.RI1 || BR.Got != KR.Got)
            Col.Add("sweep " + std::to_string(I) + ": brute " + std::to_string(B.RI1) + Show(BR.Got) + "\n  tree " +
                    std::to_string(K.RI1) + Show(KR.Got));
    }
    EXPECT_EQ(First.Count, 0) << First.Text;
    EXPECT_EQ(Col.Count, 0) << Col.Text;
    EXPECT_GT(Stops, int32_t(Sweeps.size()) / 5);
    EXPECT_GT(Reports, int32_t(Sweeps.size()) / 5);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, kdTreeDiffTest,
    ::testing::Values(TMeshCase{"Soup", [] { return RandomSoup(1500, 1); }},
                      TMeshCase{"FlatGrid", [] { return HeightGrid(32, [](float, float) { return 0.0f; }); }},
                      TMeshCase{"HeightField", [] { return NoisyHeightField(40, 2); }},
                      // Cells at the depth limit stay leaves of many faces: still exact.
                      TMeshCase{"HeightFieldCutAtDepth3", [] { return NoisyHeightField(40, 2); }, 3},
                      TMeshCase{"FanOf640", [] { return Fan(640); }},
                      TMeshCase{"Coincident600", [] { return Coincident(600); }}),
    [](const ::testing::TestParamInfo<TMeshCase>& I) { return std::string(I.param.Name); });

// ==================================================================================================
// The tree's own answers, pinned
// ==================================================================================================

// FNV-1a over the bytes of every answer, in the order the queries are asked.
struct TDigest {
    uint64_t H = 0xcbf29ce484222325ull;
    template <class T> void Add(const T& V) {
        const auto* B = reinterpret_cast<const unsigned char*>(&V);
        for (size_t I = 0; I < sizeof(T); ++I) H = (H ^ B[I]) * 0x100000001b3ull;
    }
    void Add(const std::vector<TContact>& C) {
        Add(C.size());
        for (const TContact& X : C) Add(X);
    }
};

// Every query form of the tree itself on the meshes above, folded into one digest per mesh and
// compared with the digest the walks gave when they were written. The brute-force checks cannot see
// which back face CastRayBF settles on, nor a walk that visits cells in another order and still
// agrees with the brute force on these cases: this pins the tree's answers to the bit, so a change
// to the walks that is meant to keep them keeps them.
TEST_P(kdTreeDiffTest, EveryQueryFormGivesTheRecordedAnswers) {
    const std::map<std::string, uint64_t> Recorded = {
        {"Soup", 0xf85108f25a270f33}, {"FlatGrid", 0x68689b87a67dd5e2},
        {"HeightField", 0x152797924ecd07c1}, {"HeightFieldCutAtDepth3", 0xd68fd2a57877ea80},
        {"FanOf640", 0x07149e3378b94b87}, {"Coincident600", 0x093c50c9ca02eb3a},
    };
    TkdTree& T = *Tree;
    TDigest D;
    for (const TRayCase& C : MakeRays(Soup, 2000, 41)) {
        for (auto Cast : {&TkdTree::CastRay, &TkdTree::CastRay2S, &TkdTree::CastRayFF, &TkdTree::CastRayBF}) {
            TRayCastData R;
            R.RO = C.O;
            R.RD = C.D;
            R.RI1 = C.L;
            D.Add((T.*Cast)(&R));
            D.Add(R.RI1);
        }
    }
    for (const TSphere& S : MakeSpheres(Soup, 800, 42)) {
        TRecorder Touch, Push, Copy;
        TSphere A = S, B = S, C = S;
        D.Add(T.SphereIntersects(A, Touch.Touch()));
        D.Add(Touch.Got);
        D.Add(T.SphereIntersects2(B, Push.Push()));
        D.Add(Push.Got);
        D.Add(T.SphereIntersects2_(C, Copy.Push()));
        D.Add(Copy.Got);
    }
    for (const TSweepCase& C : MakeSweeps(Soup, 800, 43)) {
        TSphereSweepData S;
        S.SO = C.SO;
        S.RD = C.RD;
        S.Rds = C.Rds;
        S.RI1 = C.L;
        TSphereSweepData Col = S;
        D.Add(T.SweepSphere(&S));
        D.Add(S.RI1);
        TRecorder Rec;
        D.Add(T.SweepSphereCol(&Col, Rec.Push()));
        D.Add(Col.RI1);
        D.Add(Col.SO);
        D.Add(Rec.Got);
    }
    const auto It = Recorded.find(GetParam().Name);
    ASSERT_NE(It, Recorded.end()) << "no digest recorded for " << GetParam().Name;
    EXPECT_EQ(D.H, It->second) << std::hex << "0x" << D.H;
}

// ==================================================================================================
// Watertight rays
// ==================================================================================================

// Faces made counter-clockwise seen from outside: those that face the centre are turned round.
void FaceOutwards(TSoup& S, const TA3f& Centre) {
    for (TA3i& T : S.Tri) {
        TA3f E1, E2, N, C;
        SubVec3To(E1, S.Pos[size_t(T[1])], S.Pos[size_t(T[0])]);
        SubVec3To(E2, S.Pos[size_t(T[2])], S.Pos[size_t(T[0])]);
        CrossVec3To(N, E1, E2);
        SubVec3To(C, S.Pos[size_t(T[0])], Centre);
        if (DotVec3(N, C) < 0) std::swap(T[1], T[2]);
    }
}

// A cube of side 3, turned about two axes and moved off the origin, so that no corner lies on a
// round number; two faces per side.
TSoup TurnedCube() {
    TSoup S;
    const float Ca = std::cos(0.4f), Sa = std::sin(0.4f), Cb = std::cos(0.9f), Sb = std::sin(0.9f);
    const TA3f Centre{0.37f, -1.21f, 2.03f};
    for (int32_t I = 0; I < 8; ++I) {
        const float X = I & 1 ? 1.5f : -1.5f, Y = I & 2 ? 1.5f : -1.5f, Z = I & 4 ? 1.5f : -1.5f;
        const float X1 = Ca * X - Sa * Y, Y1 = Sa * X + Ca * Y;   // about z, then about x
        S.Pos.push_back({Centre[0] + X1, Centre[1] + Cb * Y1 - Sb * Z, Centre[2] + Sb * Y1 + Cb * Z});
    }
    // Each side by its four corners in order round it.
    const int32_t Sides[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (const auto& Q : Sides) {
        S.Tri.push_back({Q[0], Q[1], Q[2]});
        S.Tri.push_back({Q[0], Q[2], Q[3]});
    }
    FaceOutwards(S, Centre);
    return S;
}

// An icosahedron split twice (320 faces), radius 3, off the origin.
TSoup IcoSphere() {
    TSoup S;
    const TA3f Centre{-0.61f, 0.83f, 0.29f};
    const float G = (1 + std::sqrt(5.0f)) / 2;
    const TA3f Corners[12] = {{-1, G, 0}, {1, G, 0}, {-1, -G, 0}, {1, -G, 0}, {0, -1, G}, {0, 1, G},
                              {0, -1, -G}, {0, 1, -G}, {G, 0, -1}, {G, 0, 1}, {-G, 0, -1}, {-G, 0, 1}};
    std::vector<TA3f> Unit(std::begin(Corners), std::end(Corners));
    for (TA3f& P : Unit) NormaliseVec3(P);
    std::vector<TA3i> Tri = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                             {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                             {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int32_t Round = 0; Round < 2; ++Round) {
        std::map<std::pair<int32_t, int32_t>, int32_t> Middle;
        const auto Mid = [&](int32_t A, int32_t B) {
            const auto Key = std::minmax(A, B);
            const auto It = Middle.find(Key);
            if (It != Middle.end()) return It->second;
            TA3f M;
            AddVec3To(M, Unit[size_t(A)], Unit[size_t(B)]);
            Unit.push_back(NormaliseVec3(M));
            return Middle[Key] = int32_t(Unit.size()) - 1;
        };
        std::vector<TA3i> Finer;
        for (const TA3i& T : Tri) {
            const int32_t A = Mid(T[0], T[1]), B = Mid(T[1], T[2]), C = Mid(T[2], T[0]);
            Finer.insert(Finer.end(), {{T[0], A, C}, {T[1], B, A}, {T[2], C, B}, {A, B, C}});
        }
        Tri = std::move(Finer);
    }
    for (const TA3f& U : Unit) S.Pos.push_back({Centre[0] + 3 * U[0], Centre[1] + 3 * U[1], Centre[2] + 3 * U[2]});
    S.Tri = std::move(Tri);
    FaceOutwards(S, Centre);
    return S;
}

// Where faces meet: the faces around each edge shared by two faces and around each corner that is
// not on a border (every edge from it shared).
struct TSeam {
    TA3f P;
    std::vector<int32_t> Faces;
    std::string What;
};

std::vector<TSeam> Seams(const TSoup& S) {
    std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> Edges;
    std::map<int32_t, std::vector<int32_t>> Around;
    for (int32_t F = 0; F < int32_t(S.Tri.size()); ++F)
        for (int32_t K = 0; K < 3; ++K) {
            const int32_t A = S.Tri[size_t(F)][size_t(K)], B = S.Tri[size_t(F)][size_t((K + 1) % 3)];
            Edges[std::minmax(A, B)].push_back(F);
            Around[A].push_back(F);
        }
    std::set<int32_t> Border;
    std::vector<TSeam> Out;
    for (const auto& [E, Faces] : Edges) {
        if (Faces.size() != 2) {
            Border.insert({E.first, E.second});
            continue;
        }
        const TA3f &A = S.Pos[size_t(E.first)], &B = S.Pos[size_t(E.second)];
        for (const float T : {0.5f, 0.1f, 0.77f}) {
            TSeam Seam{{}, Faces, "edge " + std::to_string(E.first) + "-" + std::to_string(E.second)};
            for (int I = 0; I < 3; ++I) Seam.P[size_t(I)] = A[size_t(I)] + (B[size_t(I)] - A[size_t(I)]) * T;
            Out.push_back(Seam);
        }
    }
    for (const auto& [V, Faces] : Around)
        if (!Border.count(V)) Out.push_back({S.Pos[size_t(V)], Faces, "corner " + std::to_string(V)});
    return Out;
}

// Rays aimed exactly at shared edges and corners, from every direction that enters the surface
// there (against the normal of every face around the point): none may slip through, one-sided or
// two-sided, and the tree answers to the bit what the brute force answers.
TEST(kdTreeWatertight, RaysAtSharedEdgesAndCornersNeverSlipThrough) {
    struct TCase {
        const char* Name;
        TSoup Soup;
    };
    const TCase Cases[] = {
        {"Cube", TurnedCube()},
        {"IcoSphere", IcoSphere()},
        {"HeightField", HeightGrid(12, [](float X, float Z) { return 1.3f * std::sin(X * 0.7f) * std::cos(Z * 0.45f); },
                                   0.73f)},
    };
    for (const TCase& C : Cases) {
        auto M = MakeMesh(C.Soup);
        const auto T = GiveTree(*M);
        std::vector<TA3f> Normals;
        for (const TA3i& F : C.Soup.Tri) {
            TA3f E1, E2, N;
            SubVec3To(E1, C.Soup.Pos[size_t(F[1])], C.Soup.Pos[size_t(F[0])]);
            SubVec3To(E2, C.Soup.Pos[size_t(F[2])], C.Soup.Pos[size_t(F[0])]);
            Normals.push_back(NormaliseVec3(CrossVec3To(N, E1, E2)));
        }
        std::mt19937 R(21);
        TDiffs Slips, Differ;
        int32_t Rays = 0;
        for (const TSeam& Seam : Seams(C.Soup)) {
            for (int32_t N = 0, Tries = 0; N < 12 && Tries < 400; ++Tries) {
                const TA3f D = RandomUnit(R);
                bool Enters = true;
                for (int32_t F : Seam.Faces) Enters &= DotVec3(D, Normals[size_t(F)]) < -0.05f;
                if (!Enters) continue;
                ++N;
                ++Rays;
                const float Dist = Uniform(R, 1, 20), Scale = Uniform(R, 0.5f, 3);
                TA3f O, Dir;
                MAddVec3To(O, Seam.P, D, -Dist);
                ScaleVec3To(Dir, D, Scale);
                const float Reach = Dist / Scale;   // the parameter of the aimed-at point
                for (const bool OneSided : {true, false}) {
                    TRayCastData B, K;
                    B.RO = K.RO = O;
                    B.RD = K.RD = Dir;
                    B.RI1 = K.RI1 = 1e30f;
                    const int32_t HB = OneSided ? M->RayIntersectsD(&B) : M->RayIntersects2S(&B);
                    const int32_t HK = OneSided ? T->CastRay(&K) : T->CastRay2S(&K);
                    const std::string Ray = std::string(OneSided ? "one-sided" : "two-sided") + " ray at " + Seam.What +
                                            " " + Show(Seam.P) + " from " + Show(O) + " along " + Show(Dir);
                    if (HB < 0 || B.RI1 > Reach + 1e-3f)   // a slip meets the far side or nothing
                        Slips.Add(Ray + ": hit " + std::to_string(HB) + " at " + std::to_string(B.RI1) + ", aimed at " +
                                  std::to_string(Reach));
                    if (HB != HK || B.RI1 != K.RI1)
                        Differ.Add(Ray + ": brute " + std::to_string(HB) + ", tree " + std::to_string(HK));
                }
            }
        }
        EXPECT_EQ(Slips.Count, 0) << C.Name << " of " << Rays << " rays\n" << Slips.Text;
        EXPECT_EQ(Differ.Count, 0) << C.Name << "\n" << Differ.Text;
        EXPECT_GT(Rays, 500) << C.Name;
    }
}

// A response that moves the sphere away: SphereIntersects2 re-reads the sphere for every face and
// stops finding contacts; SphereIntersects2_ works on a copy taken at the start and reports them all.
TEST(kdTreeSphere, OnlyTheCopyingFormIgnoresResponsesThatMoveTheSphere) {
    auto M = MakeMesh(NoisyHeightField(20, 5));
    const auto T = GiveTree(*M);
    struct TMover {
        TSphere* Sphere;
        int32_t Reports = 0;
        void OnPush(const TA3f&, const TA3f&, int32_t) {
            ++Reports;
            Sphere->Cnt = {0, 1000, 0};
        }
    };
    const TSphere Start{{0.3f, 1.0f, 0.2f}, 3.0f};
    TSphere Sp = Start;
    TRecorder All;
    std::vector<int32_t> Faces(size_t(M->Faces) + 1);
    std::iota(Faces.begin(), Faces.end(), 0);
    ASSERT_TRUE(M->SphereIntersectsFcLst_FF(Sp, Faces.data(), M->Faces, All.Push()));
    ASSERT_GT(All.Got.size(), 3u);

    TMover Moved{&Sp};
    Sp = Start;
    EXPECT_TRUE(T->SphereIntersects2(Sp, BindProc<&TMover::OnPush>(&Moved)));
    EXPECT_EQ(Moved.Reports, 1);

    TMover Kept{&Sp};
    Sp = Start;
    EXPECT_TRUE(T->SphereIntersects2_(Sp, BindProc<&TMover::OnPush>(&Kept)));
    EXPECT_EQ(size_t(Kept.Reports), All.Got.size());
}

// ==================================================================================================
// Build
// ==================================================================================================

TEST(kdTreeBuild, ASmallMeshIsSplitOnceAtMostAndItsChildrenAreLeaves) {
    // Two clusters of ten faces far apart: splitting between them pays, splitting again does not
    // happen at 24 faces or fewer.
    TSoup S = RandomSoup(10, 5);
    TSoup Far = RandomSoup(10, 6);
    for (const TA3i& T : Far.Tri) {
        const int32_t B = int32_t(S.Pos.size());
        for (int K = 0; K < 3; ++K) {
            TA3f P = Far.Pos[size_t(T[size_t(K)])];
            P[0] += 100;
            S.Pos.push_back(P);
        }
        S.Tri.push_back({B, B + 1, B + 2});
    }
    auto M = MakeMesh(S);
    const auto T = GiveTree(*M);
    EXPECT_EQ(T->Depth(), 1);
    EXPECT_EQ(T->ACells, 2);
    EXPECT_EQ(T->PrimListSize, 20);   // no face reaches both halves

    // A lone face: no split can pay for itself.
    auto One = MakeMesh(RandomSoup(1, 7));
    EXPECT_EQ(GiveTree(*One)->Depth(), 0);
}

// More than 512 faces at one point would be split without end: the build stops (the ctest time
// limit catches a hang), no deeper than its limit, and stays small. Off centre, only the depth limit
// stops it. The rays are exact about the origin (the differential tests run on such a fan too);
// off centre, a ray aimed at the shared corner of a thousand slivers, or grazing them, may be taken
// by a sliver a little off its path, as the face test's rounding allows, and the tree need not see
// that one: it then answers another face the ray meets, near it.
TEST(kdTreeBuild, ManyFacesMeetingAtOnePointStillBuildAShallowTree) {
    struct TCase {
        const char* Name;
        std::function<TSoup()> Make;
        float ExactShare;
    };
    const TCase Cases[] = {{"Fan of 640", [] { return Fan(640); }, 1},
                           {"Fan of 3000", [] { return Fan(3000); }, 1},
                           {"Fan of 3000 off centre", [] { return Fan(3000, {0.1234f, 0.0456f, -0.0789f}); }, 0.99f},
                           {"600 coincident", [] { return Coincident(600); }, 1},
                           {"2000 coincident", [] { return Coincident(2000); }, 1}};
    for (const TCase& C : Cases) {
        const TSoup S = C.Make();
        auto M = MakeMesh(S);
        const auto T = GiveTree(*M);
        EXPECT_LE(T->Depth(), kdMaxDepth) << C.Name;
        // Every cell holding the pile is refined at most a few times more: the tree stays small.
        EXPECT_LT(T->MemoryBytes(), 400 * S.Tri.size() * sizeof(int32_t)) << C.Name;
        const std::vector<TRayCase> Rays = MakeRays(S, 1000, 41);
        int32_t Exact = 0, Hits = 0;
        for (const TRayCase& R : Rays) {
            TRayCastData B, K;
            B.RO = K.RO = R.O;
            B.RD = K.RD = R.D;
            B.RI1 = K.RI1 = R.L;
            const int32_t HB = M->RayIntersects2S(&B), HK = M->RayIntProc2S(&K);
            Exact += HB == HK && B.RI1 == K.RI1;
            Hits += HB >= 0;
            EXPECT_EQ(HB >= 0, HK >= 0) << C.Name;
        }
        EXPECT_GE(float(Exact), C.ExactShare * float(Rays.size())) << C.Name;
        EXPECT_GT(Hits, int32_t(Rays.size()) / 4) << C.Name;
    }
}

// Positions moved after the bounds were taken: the root box must still hold every face, or rays at
// the faces outside the old bounds would be clipped away.
TEST(kdTreeBuild, FacesOutsideOutOfDateBoundsAreStillFound) {
    const TSoup S = NoisyHeightField(20, 3);
    auto M = MakeMesh(S);
    TA3f* const P = M->VrtDat[0].As<TA3f>();
    for (int32_t I = 0; I < M->VrtDat[0].Entries; ++I) ScaleVec3(P[I], 3);
    M->GetFaceNormals();
    const auto T = GiveTree(*M);
    TSoup Moved = S;
    for (TA3f& V : Moved.Pos) ScaleVec3(V, 3);
    int32_t Hits = 0;
    for (const TRayCase& C : MakeRays(Moved, 1000, 21)) {
        TRayCastData B, K;
        B.RO = K.RO = C.O;
        B.RD = K.RD = C.D;
        B.RI1 = K.RI1 = C.L;
        const int32_t HB = M->RayIntersectsD(&B);
        ASSERT_EQ(HB, M->RayIntProcC(&K));
        ASSERT_EQ(B.RI1, K.RI1);
        Hits += HB >= 0;
    }
    EXPECT_GT(Hits, 200);
}

// ==================================================================================================
// Sweeps along split planes
// ==================================================================================================

// A sweep with a zero direction component on a split axis (an infinite reciprocal) whose centre
// stays on one side of the split must still find faces wholly on the other side within its radius.
// The grid is one cell longer in x than in z, so the root's middle split falls mid-cell.
TEST(kdTreeSweep, ASweepAlongASplitPlaneFindsFacesAcrossItWithinItsRadius) {
    const TSoup S = HeightGrid(41, [](float, float) { return 0.0f; }, 0.1f, 1);
    auto M = MakeMesh(S);
    const auto T = GiveTree(*M);
    ASSERT_FALSE(T->ACell[0].bits & 0x80000000u);
    const int32_t Axis = int32_t(T->ACell[0].bits & 3u);
    ASSERT_NE(Axis, 1);   // the flat grid is split across x or z
    const float X = T->ACell[0].SpltPt;
    const int32_t Along = 2 - Axis;   // the other level axis
    const auto WhollyAcross = [&](int32_t Face, float Side) {
        for (int K = 0; K < 3; ++K)
            if (!((S.Pos[size_t(S.Tri[size_t(Face)][size_t(K)])][size_t(Axis)] - X) * Side < 0)) return false;
        return true;
    };
    for (const float Offset : {-0.1f, 0.1f}) {
        // Level, skimming the surface along the split plane: the end sphere (radius 0.5, 0.4 above
        // the surface) overlaps faces up to 0.3 from its centre, on both sides of the split.
        TSphereSweepData B;
        B.Rds = 0.5f;
        B.SO[Axis] = X + Offset;
        B.SO[1] = 0.4f;
        B.SO[Along] = -1.5f;
        B.RD[Along] = 1;
        B.RI1 = 2;
        TSphereSweepData K = B;
        TRecorder BR, KR;
        M->SphereSweepCol(&B, BR.Push());
        M->SphereSweepColProc(&K, KR.Push());
        EXPECT_EQ(BR.Got, KR.Got) << Offset;
        int32_t Across = 0;
        for (const TContact& C : KR.Got) Across += WhollyAcross(C.Face, Offset);
        EXPECT_GT(Across, 0) << Offset << ": no contact with a face wholly across the split";

        // Falling straight down beside the split: zero on both level axes. The first contact is
        // where the sphere meets the floor.
        B = TSphereSweepData{};
        B.Rds = 0.5f;
        B.SO[Axis] = X + Offset;
        B.SO[1] = 2;
        B.RD = {0, -1, 0};
        B.RI1 = 10;
        K = B;
        EXPECT_GT(M->SphereSweeps2(&B), 0) << Offset;
        EXPECT_EQ(M->SphereSweepProc(&K), 1) << Offset;
        EXPECT_NEAR(K.RI1, 1.5f, 1e-5f) << Offset;
        B.RI1 = K.RI1 = 10;
        TRecorder BD, KD;
        EXPECT_GE(M->SphereSweepCol(&B, BD.Push()), 0) << Offset;
        EXPECT_EQ(M->SphereSweepColProc(&K, KD.Push()), 1) << Offset;
        EXPECT_EQ(BD.Got, KD.Got) << Offset;
        EXPECT_EQ(B.RI1, K.RI1) << Offset;
    }
}

// ==================================================================================================
// Binding, sharing and the stack guard
// ==================================================================================================

// Binding hands six procedures to the tree; the thread-indexed ray stays brute force. The tree
// walks every face, the brute-force rays only the parts' faces, so a face outside every part shows
// which one answered.
TEST(kdTreeBinding, RaysByThreadStayBruteForceAndAnUnsharedTreeIsNotBound) {
    TSoup S = HeightGrid(4, [](float, float) { return 0.0f; });
    auto M = MakeMesh(S, {0, 29});   // faces 30 and 31 belong to no part
    const TFace& Loose = (*M->ColFaces())[31];
    TA3f Target{0, 0, 0};
    for (int K = 0; K < 3; ++K) AddVec3(Target, *Loose.vp[size_t(K)]);
    ScaleVec3(Target, 1.0f / 3);
    TRayCastData R;
    R.RO = {Target[0], 5, Target[2]};
    R.RD = {0, -1, 0};

    TkdTree Unshared;   // not held by a PkdTree: refused with a report, nothing bound
    Caught.clear();
    Unshared.AssignMesh(M.get());
    EXPECT_EQ(Caught.size(), 1u);
    EXPECT_EQ(M->FkdTree, nullptr);
    R.RI1 = 100;
    EXPECT_EQ(M->RayIntProcC(&R), -1);

    const auto T = GiveTree(*M);
    EXPECT_EQ(M->FkdTree, T);
    R.RI1 = 100;
    EXPECT_EQ(M->RayIntProcC(&R), 31);
    R.RI1 = 100;
    EXPECT_EQ(M->RayIntProcCT(&R, 1), -1);
    EXPECT_EQ(T->SphereIntProc, BindProc<&TMesh::SphereIntersectsFcLst>(M.get()));
}

// The tree has one owner count: the master and its instances share it, it outlives the master
// while an instance holds it, and it goes with the last holder (the address checker sees any use
// after that, and there is no second destroy to report).
TEST(kdTreeBinding, TheTreeLivesAsLongAsAMeshOfTheGroupHoldsIt) {
    FakeGL::Install();
    GLContextState().GLCaps = TGLCapabilities{};
    auto Root = std::make_unique<T3DNode>();
    auto* Master = static_cast<TMesh*>(Root->AddChild(MakeMesh(NoisyHeightField(12, 4))));
    auto* Inst = static_cast<TMesh*>(Root->AddChild(Master->CreateInstance()));
    Master->Compile();
    std::weak_ptr<TkdTreeBase> Watch;
    {
        const auto T = GiveTree(*Master);
        Watch = T;
    }
    Inst->Compile();
    EXPECT_EQ(Inst->FkdTree, Master->FkdTree);
    Master->Delete();
    ASSERT_FALSE(Watch.expired());
    EXPECT_EQ(Watch.lock()->Mesh, Inst);
    TRayCastData K, B;
    K.RO = B.RO = {0.3f, 10, 0.2f};
    K.RD = B.RD = {0, -1, 0};
    K.RI1 = B.RI1 = 100;
    EXPECT_GE(Inst->RayIntProcC(&K), 0);
    EXPECT_GE(Inst->RayIntProcCT(&B, 0), 0);
    EXPECT_EQ(K.RI1, B.RI1);
    Caught.clear();
    std::unique_ptr<T3DNode> Last = Root->RemoveChild(Inst);
    Last.reset();
    EXPECT_TRUE(Watch.expired());
    EXPECT_TRUE(Caught.empty());
}

TEST(kdTreeStack, APushPastTheDepthLimitIsRefusedReportedOnceAndWritesNothing) {
    std::vector<TkdCell> Cells(kdMaxDepth + 2);
    TkdStack S;
    for (int32_t I = 0; I < kdMaxDepth; ++I) ASSERT_TRUE(S.Push({&Cells[size_t(I)], float(I), float(I + 1)}));
    Caught.clear();
    EXPECT_FALSE(S.Push({&Cells[size_t(kdMaxDepth)], -1, -1}));
    EXPECT_FALSE(S.Push({&Cells[size_t(kdMaxDepth + 1)], -1, -1}));
    EXPECT_EQ(Caught.size(), 1u);
    TNodeStackEntry E;
    for (int32_t I = kdMaxDepth - 1; I >= 0; --I) {
        ASSERT_TRUE(S.Pop(E));
        EXPECT_EQ(E.Node, &Cells[size_t(I)]);
        EXPECT_EQ(E.RI0, float(I));
    }
    EXPECT_FALSE(S.Pop(E));
}

// ==================================================================================================
// Two threads on one tree
// ==================================================================================================

struct TAnswers {
    std::vector<int32_t> Hit;
    std::vector<float> T;
    std::vector<std::vector<TContact>> Contacts;
    bool operator==(const TAnswers&) const = default;
};

// Every query kind once per case, as the main thread and the simulation thread ask them.
TAnswers AskAll(TMesh& M, const std::vector<TRayCase>& Rays, const std::vector<TSphere>& Spheres,
                const std::vector<TSweepCase>& Sweeps) {
    TAnswers A;
    for (const TRayCase& C : Rays) {
        TRayCastData R;
        R.RO = C.O;
        R.RD = C.D;
        R.RI1 = C.L;
        A.Hit.push_back(M.RayIntProcC(&R));
        A.T.push_back(R.RI1);
        R.RI1 = C.L;
        A.Hit.push_back(M.RayIntProc2S(&R));
        A.T.push_back(R.RI1);
    }
    for (const TSphere& S : Spheres) {
        TRecorder Rec;
        TSphere Sp = S;
        M.SphereIntProc(Sp, Rec.Touch());
        Sp = S;
        M.SphereColProc(Sp, Rec.Push());
        A.Contacts.push_back(Rec.Got);
    }
    for (const TSweepCase& C : Sweeps) {
        TSphereSweepData D;
        D.SO = C.SO;
        D.RD = C.RD;
        D.Rds = C.Rds;
        D.RI1 = C.L;
        A.Hit.push_back(M.SphereSweepProc(&D));
        A.T.push_back(D.RI1);
        TRecorder Rec;
        D.RI1 = C.L;
        M.SphereSweepColProc(&D, Rec.Push());
        A.T.push_back(D.RI1);
        A.Contacts.push_back(Rec.Got);
    }
    return A;
}

TEST(kdTreeThreads, TwoThreadsQueryingOneTreeGetTheSingleThreadAnswers) {
    const TSoup S = NoisyHeightField(40, 8);
    auto M = MakeMesh(S);
    const auto T = GiveTree(*M);
    const auto Rays = MakeRays(S, 1500, 31);
    const auto Spheres = MakeSpheres(S, 500, 32);
    const auto Sweeps = MakeSweeps(S, 500, 33);
    const TAnswers Alone = AskAll(*M, Rays, Spheres, Sweeps);
    TAnswers Got[2];
    std::thread Other([&] { Got[1] = AskAll(*M, Rays, Spheres, Sweeps); });
    Got[0] = AskAll(*M, Rays, Spheres, Sweeps);
    Other.join();
    EXPECT_TRUE(Got[0] == Alone);
    EXPECT_TRUE(Got[1] == Alone);
}

}  // namespace
