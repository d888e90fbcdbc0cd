// Mesh queries: the closest point of a face, rays (sides and ties), sphere contacts of the four
// rules, the sweeps with and without responses and their variants, the end-point sweep and the
// nearest surface point; callbacks that change the query on the way; face lists against the whole
// mesh; and blood: its reach, its alpha rule, refusal on instances and the colours it writes into
// the parts' vertex stores on both storage paths.
#include "scene/meshes/LM_Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/LM_CatchSink.h"
#include "support/LM_FakeGL.h"
#include "core/gl/LM_GLContext.h"
#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LM_FaceTests.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const QueriesEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

// ==================================================================================================
// Meshes and callbacks
// ==================================================================================================

// A mesh whose compact vertices are PosOf (position entries; empty = one per position), with one
// part over every face and vertex, and its collision faces built.
std::unique_ptr<TMesh> MakeMesh(const std::vector<TA3f>& Pos, const std::vector<TA3i>& Tri,
                                std::vector<int32_t> PosOf = {}, const char* Name = "Wall") {
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr(Name);
    M->ObjFlag &= ~OF_CornerMaps;
    if (PosOf.empty())
        for (int32_t I = 0; I < int32_t(Pos.size()); ++I) PosOf.push_back(I);
    const int32_t N = int32_t(PosOf.size());
    M->VrtMap.Assign({{VM_PositionMap, PosOf}});
    M->VrtMaps = 0;
    TVertexData S;
    S.DatFlg = VD_FormF3 | VD_Positions;
    S.MapFlg = VM_PositionMap;
    S.Allocate(int32_t(Pos.size()));
    std::memcpy(S.Data.get(), Pos.data(), Pos.size() * sizeof(TA3f));
    M->VrtDat.Assign({S});
    M->VrtDats = 0;
    M->CmpVrts = N;
    M->FcInd.Assign(Tri);
    M->Faces = int32_t(Tri.size()) - 1;
    auto Part = std::make_shared<TSubObject>();
    Part->FRng = {0, M->Faces};
    Part->VRng = {0, N - 1};
    M->SubObj.push_back(Part);
    EXPECT_TRUE(M->BuildColFaces());
    return M;
}

// The triangle (0,0,0) (1,0,0) (0,1,0), facing +z.
std::unique_ptr<TMesh> MakeTriangle() { return MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}); }

struct THit {
    TA3f Col, Dt;
    int32_t Fi;
};

// Records every contact; After, when set, runs after each one (to change the query as a body would).
struct TRecorder {
    std::vector<THit> Hits;
    std::function<void(int32_t Fi)> After;
    void OnCol(TSphere&, const TA3f& Col, int32_t Fi) {
        Hits.push_back({Col, {}, Fi});
        if (After) After(Fi);
    }
    void OnSwp(const TA3f& Col, const TA3f& Dt, int32_t Fi) {
        Hits.push_back({Col, Dt, Fi});
        if (After) After(Fi);
    }
    TSPColProc Col() { return BindProc<&TRecorder::OnCol>(this); }
    TSPSwpColProc Swp() { return BindProc<&TRecorder::OnSwp>(this); }
};

void ExpectNear3(const TA3f& Got, const TA3f& Want, float Tol, const std::string& What) {
    for (int I = 0; I < 3; ++I) EXPECT_NEAR(Got[size_t(I)], Want[size_t(I)], Tol) << What << " axis " << I;
}

TSphereSweepData Sweep(const TA3f& SO, TA3f RD, float RI1, float Rds) {
    TSphereSweepData S;
    S.SO = SO;
    S.RD = NormaliseVec3(RD);
    S.RI1 = RI1;
    S.Rds = Rds;
    return S;
}

// An independent nearest point of a triangle: the plane projection when its barycentric weights
// are all positive, else the nearest point of the three edges. Double precision.
TA3d ToD(const TA3f& V) { return {V[0], V[1], V[2]}; }
TA3d SubD(const TA3d& A, const TA3d& B) { return {A[0] - B[0], A[1] - B[1], A[2] - B[2]}; }
TA3d AddScaledD(const TA3d& A, const TA3d& B, double S) { return {A[0] + B[0] * S, A[1] + B[1] * S, A[2] + B[2] * S}; }
double DotD(const TA3d& A, const TA3d& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }
TA3d CrossD(const TA3d& A, const TA3d& B) {
    return {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]};
}
TA3d SegmentNearestD(const TA3d& A, const TA3d& B, const TA3d& P) {
    const TA3d AB = SubD(B, A);
    const double L = DotD(AB, AB);
    const double T = L > 0 ? std::clamp(DotD(SubD(P, A), AB) / L, 0.0, 1.0) : 0.0;
    return AddScaledD(A, AB, T);
}
// Barycentric weights of P's projection (by signed sub-areas against the normal).
TA3d BaryD(const TA3d Tri[3], const TA3d& P) {
    const TA3d N = CrossD(SubD(Tri[1], Tri[0]), SubD(Tri[2], Tri[0]));
    const double Area = DotD(N, N);
    TA3d W;
    for (int K = 0; K < 3; ++K)
        W[size_t(K)] = DotD(CrossD(SubD(Tri[(K + 1) % 3], P), SubD(Tri[(K + 2) % 3], P)), N) / Area;
    return W;
}
TA3d RefClosestD(const TA3d Tri[3], const TA3d& P) {
    const TA3d W = BaryD(Tri, P);
    if (W[0] >= 0 && W[1] >= 0 && W[2] >= 0)
        return {W[0] * Tri[0][0] + W[1] * Tri[1][0] + W[2] * Tri[2][0], W[0] * Tri[0][1] + W[1] * Tri[1][1] + W[2] * Tri[2][1],
                W[0] * Tri[0][2] + W[1] * Tri[1][2] + W[2] * Tri[2][2]};
    TA3d Best = SegmentNearestD(Tri[0], Tri[1], P);
    for (int K = 1; K < 3; ++K) {
        const TA3d X = SegmentNearestD(Tri[K], Tri[(K + 1) % 3], P);
        const TA3d D1 = SubD(X, P), D0 = SubD(Best, P);
        if (DotD(D1, D1) < DotD(D0, D0)) Best = X;
    }
    return Best;
}

// ==================================================================================================
// Closest point of a face
// ==================================================================================================

TEST(MeshQueries, ClosestPointIsTheProjectionInsideElseTheNearestEdgePointOrCorner) {
    struct TCase { const char* Name; TA3f P; TA3f Want; };
    const TCase Cases[] = {
        {"AboveInterior", {0.25f, 0.25f, 3}, {0.25f, 0.25f, 0}},
        {"BelowInterior", {0.2f, 0.1f, -2}, {0.2f, 0.1f, 0}},
        {"BeyondEdge01", {0.5f, -1, 1}, {0.5f, 0, 0}},
        {"BeyondEdge12", {1, 1, -1}, {0.5f, 0.5f, 0}},
        {"BeyondEdge20", {-2, 0.75f, 0}, {0, 0.75f, 0}},
        {"BeyondCorner0", {-1, -1, 1}, {0, 0, 0}},
        {"BeyondCorner1", {3, -0.5f, 0}, {1, 0, 0}},
        {"BeyondCorner2", {-0.25f, 4, 2}, {0, 1, 0}},
    };
    auto M = MakeTriangle();
    const TFace& F = (*M->ColFaces())[0];
    for (const TCase& C : Cases) ExpectNear3(ClosestPointOnFace(F, C.P), C.Want, 1e-6f, C.Name);
}

TEST(MeshQueries, AFaceWithoutAreaGivesTheNearestPointOfItsEdges) {
    struct TCase { const char* Name; std::vector<TA3f> Pos; TA3f P; TA3f Want; };
    const TCase Cases[] = {
        {"Collinear", {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}}, {1.5f, 1, 0}, {1.5f, 0, 0}},
        {"TwoCornersMeet", {{0, 0, 0}, {0, 0, 0}, {0, 2, 0}}, {1, 3, 0}, {0, 2, 0}},
        {"Point", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 0, 0}, {1, 1, 1}},
    };
    for (const TCase& C : Cases) {
        auto M = MakeMesh(C.Pos, {{0, 1, 2}});
        const TA3f X = ClosestPointOnFace((*M->ColFaces())[0], C.P);
        ExpectNear3(X, C.Want, 1e-6f, C.Name);
    }
}

TEST(MeshQueries, ClosestPointMatchesAnIndependentMethodOnRandomFaces) {
    std::mt19937 Rng(20261214);
    std::uniform_real_distribution<float> U(-3, 3);
    for (int Round = 0; Round < 2000; ++Round) {
        const std::vector<TA3f> Pos = {{U(Rng), U(Rng), U(Rng)}, {U(Rng), U(Rng), U(Rng)}, {U(Rng), U(Rng), U(Rng)}};
        auto M = MakeMesh(Pos, {{0, 1, 2}});
        const TA3d Tri[3] = {ToD(Pos[0]), ToD(Pos[1]), ToD(Pos[2])};
        const TA3f P = {U(Rng), U(Rng), U(Rng)};
        const TA3f X = ClosestPointOnFace((*M->ColFaces())[0], P);
        const TA3d Want = RefClosestD(Tri, ToD(P));
        const TA3d Got = ToD(X), Pd = ToD(P);
        // The distances agree (the points too, unless two edge points are equally near).
        const double DGot = std::sqrt(DotD(SubD(Got, Pd), SubD(Got, Pd)));
        const double DWant = std::sqrt(DotD(SubD(Want, Pd), SubD(Want, Pd)));
        ASSERT_NEAR(DGot, DWant, 1e-4) << "round " << Round;
        const TA3d OnTri = RefClosestD(Tri, Got);
        ASSERT_NEAR(std::sqrt(DotD(SubD(OnTri, Got), SubD(OnTri, Got))), 0.0, 1e-4) << "round " << Round;
    }
}

// ==================================================================================================
// Rays
// ==================================================================================================

// Two coincident faces facing +z, in parts listed in the order given: one-sided rays keep the first
// face met in part order, two-sided rays the last; from behind only two-sided rays hit.
TEST(MeshQueries, RaysHonourTheirSideAndTieRules) {
    struct TCase { const char* Name; bool Reversed; float FromZ; int32_t OneSided, TwoSided; };
    const TCase Cases[] = {
        {"FromFront", false, 2, 0, 1},
        {"FromFrontPartsReversed", true, 2, 1, 0},
        {"FromBehind", false, -2, -1, 1},
    };
    for (const TCase& C : Cases) {
        auto M = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 2}});
        M->SubObj.clear();
        for (int32_t F : C.Reversed ? std::vector<int32_t>{1, 0} : std::vector<int32_t>{0, 1}) {
            auto Part = std::make_shared<TSubObject>();
            Part->FRng = {F, F};
            M->SubObj.push_back(Part);
        }
        TRayCastData R;
        R.RO = {0.25f, 0.25f, C.FromZ};
        R.RD = {0, 0, C.FromZ > 0 ? -0.5f : 0.5f};   // parameters in multiples of |RD|
        const float Want = 2 / 0.5f;
        for (const auto& [Which, Proc] : {std::pair{"D", M->RayIntProcC}, std::pair{"2S", M->RayIntProc2S}}) {
            R.RI1 = 100;
            const bool OneSided = Which == std::string("D");
            const int32_t Hit = Proc(&R);
            EXPECT_EQ(Hit, OneSided ? C.OneSided : C.TwoSided) << C.Name << " " << Which;
            EXPECT_FLOAT_EQ(R.RI1, Hit < 0 ? 100 : Want) << C.Name << " " << Which;
        }
        float L = 100;
        EXPECT_EQ(M->RayIntersects(R.RO, R.RD, L), C.OneSided) << C.Name;
        R.RI1 = 100;
        EXPECT_EQ(M->RayIntProcCT(&R, 5), C.OneSided) << C.Name;
    }
}

// ==================================================================================================
// Sphere contacts
// ==================================================================================================

// One triangle, radius 0.5: both-side contacts, front-side push-outs from 1e-8 (brute force) and
// from 0.01 (the kd-tree's leaf form). A centre on the plane at a negative zero counts as behind.
TEST(MeshQueries, SphereContactsFollowTheirRule) {
    struct TCase {
        const char* Name;
        TA3f C;
        bool Touch;   // SphereIntersects, SphereIntersectsFcLst
        bool Push;    // SphereIntersectsBC
        bool Leaf;    // SphereIntersectsFcLst_FF
        TA3f Col, PushBy;
    };
    const TCase Cases[] = {
        {"InFront", {0.25f, 0.25f, 0.2f}, true, true, true, {0.25f, 0.25f, 0}, {0, 0, 0.3f}},
        {"InFrontCloserThanLeafMinimum", {0.25f, 0.25f, 0.05f}, true, true, false, {0.25f, 0.25f, 0}, {0, 0, 0.45f}},
        {"Behind", {0.25f, 0.25f, -0.2f}, true, false, false, {0.25f, 0.25f, 0}, {}},
        {"CentreOnTheFace", {0.25f, 0.25f, 0}, true, false, false, {0.25f, 0.25f, 0}, {}},
        {"BesideAnEdgeOnThePlane", {0.5f, -0.3f, 0}, true, true, true, {0.5f, 0, 0}, {0, -0.2f, 0}},
        {"BesideACornerAtPositiveZero", {-0.3f, -0.3f, 0.0f}, true, true, true, {0, 0, 0}, {-0.0535534f, -0.0535534f, 0}},
        {"BesideACornerAtNegativeZero", {-0.3f, -0.3f, -0.0f}, true, false, false, {0, 0, 0}, {}},
        {"BeyondTheRadius", {0.25f, 0.25f, 0.6f}, false, false, false, {}, {}},
        {"BesideBeyondTheRadius", {1.2f, 1.2f, 0}, false, false, false, {}, {}},
    };
    auto M = MakeTriangle();
    const SharedACFace Block = M->ColFaces();
    int32_t List[] = {0};
    for (const TCase& C : Cases) {
        TSphere S{C.C, 0.5f};
        TRecorder Touch, TouchList, Push, Leaf;
        EXPECT_EQ(M->SphereIntersects(S, Touch.Col()), C.Touch) << C.Name;
        EXPECT_EQ(M->SphereIntersectsFcLst(S, TouchList.Col(), List, 0), C.Touch) << C.Name;
        EXPECT_EQ(M->SphereIntersectsBC(S, Push.Swp()), C.Push) << C.Name;
        EXPECT_EQ(M->SphereIntersectsFcLst_FF(S, List, 0, Leaf.Swp()), C.Leaf) << C.Name;
        ASSERT_EQ(Touch.Hits.size(), size_t(C.Touch)) << C.Name;
        ASSERT_EQ(TouchList.Hits.size(), size_t(C.Touch)) << C.Name;
        ASSERT_EQ(Push.Hits.size(), size_t(C.Push)) << C.Name;
        ASSERT_EQ(Leaf.Hits.size(), size_t(C.Leaf)) << C.Name;
        if (C.Touch) {
            ExpectNear3(Touch.Hits[0].Col, C.Col, 1e-6f, C.Name);
            EXPECT_EQ(TouchList.Hits[0].Col, Touch.Hits[0].Col) << C.Name;
        }
        if (C.Push) {
            ExpectNear3(Push.Hits[0].Col, C.Col, 1e-6f, C.Name);
            // The push puts the centre exactly one radius from the contact point, away from it.
            TA3f Moved;
            AddVec3To(Moved, S.Cnt, Push.Hits[0].Dt);
            EXPECT_NEAR(std::sqrt(DistSqVec3(Moved, C.Col)), 0.5f, 1e-6f) << C.Name;
            EXPECT_GT(DistSqVec3(Moved, C.Col), DistSqVec3(S.Cnt, C.Col)) << C.Name;
            ExpectNear3(Push.Hits[0].Dt, C.PushBy, 1e-6f, C.Name);
        }
        if (C.Leaf) {
            EXPECT_EQ(Leaf.Hits[0].Dt, Push.Hits[0].Dt) << C.Name;
        }
        EXPECT_EQ(FaceTests::SphereIntersectsFcLst(*Block, S, TSPColProc{}, List, 0), C.Touch) << C.Name;
    }
}

// A callback that moves the sphere (a body pushed out of the first face) is seen by the next face:
// the second of two coincident faces is then out of reach.
TEST(MeshQueries, ContactCallbacksThatMoveTheSphereAreSeenByLaterFaces) {
    auto M = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 2}});
    int32_t List[] = {0, 1};
    for (const bool Moves : {false, true}) {
        TSphereSweepData SD = Sweep({0.25f, 0.25f, 0.2f}, {0, 0, 1}, 0, 0.5f);
        TSphere& S = SweepSphereOf(SD);   // the sweep record's sphere, as the simulation passes it
        TRecorder Touch, Push, Leaf;
        for (TRecorder* R : {&Touch, &Push, &Leaf})
            if (Moves) R->After = [&SD](int32_t) { SD.SO[2] += 1; };
        M->SphereIntersects(S, Touch.Col());
        SD.SO[2] = 0.2f;
        M->SphereIntersectsBC(S, Push.Swp());
        SD.SO[2] = 0.2f;
        M->SphereIntersectsFcLst_FF(S, List, 1, Leaf.Swp());
        for (const TRecorder* R : {&Touch, &Push, &Leaf}) EXPECT_EQ(R->Hits.size(), Moves ? 1u : 2u) << Moves;
    }
}

// A callback that fails inside the kd-tree's leaf test is reported with the mesh's name, and the
// test stops there with what it had: later faces are not visited.
TEST(MeshQueries, AFailingLeafCallbackIsReportedAndStopsTheTest) {
    struct TCase { const char* Name; int32_t FailOn; bool Result; size_t Calls; };
    const TCase Cases[] = {{"FirstFails", 0, false, 1}, {"SecondFails", 1, true, 2}};
    for (const TCase& C : Cases) {
        auto M = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, {}, "Gate");
        int32_t List[] = {0, 1, 2};
        TRecorder R;
        R.After = [&R, &C](int32_t) {
            if (int32_t(R.Hits.size()) - 1 == C.FailOn) throw std::runtime_error("body gone");
        };
        Caught.clear();
        TSphere S{{0.25f, 0.25f, 0.2f}, 0.5f};
        EXPECT_EQ(M->SphereIntersectsFcLst_FF(S, List, 2, R.Swp()), C.Result) << C.Name;
        EXPECT_EQ(R.Hits.size(), C.Calls) << C.Name;
        ASSERT_EQ(Caught.size(), 1u) << C.Name;
        EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Error));
        EXPECT_EQ(Caught[0].Line(), "Error: Error computing geometry intersection: Gate\nbody gone") << C.Name;
    }
}

TEST(MeshQueries, NearestSurfacePointWithinARadius) {
    // Face 0 at z = 0, face 1 at z = 0.3 (both facing +z), the centre above them.
    auto M = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0.3f}, {1, 0, 0.3f}, {0, 1, 0.3f}}, {{0, 1, 2}, {3, 4, 5}});
    struct TCase { const char* Name; TA3f C; float R; bool Found; TA3f Ip; };
    const TCase Cases[] = {
        {"NearerOfTwo", {0.2f, 0.2f, 0.5f}, 1, true, {0.2f, 0.2f, 0.3f}},
        {"BetweenThem", {0.2f, 0.2f, 0.1f}, 1, true, {0.2f, 0.2f, 0}},
        {"BesideTheCorner", {-0.3f, -0.4f, 0.3f}, 0.6f, true, {0, 0, 0.3f}},
        {"OutOfReach", {0.2f, 0.2f, 0.5f}, 0.15f, false, {9, 9, 9}},
    };
    for (const TCase& C : Cases) {
        TA3f Ip = {9, 9, 9};
        EXPECT_EQ(M->SphereIntersectsFace(C.C, C.R, Ip), C.Found) << C.Name;
        ExpectNear3(Ip, C.Ip, 1e-6f, C.Name);
    }
}

// ==================================================================================================
// Sweeps
// ==================================================================================================

// Sweeps of a radius-0.5 sphere against the triangle. The response sweep either shortens RI1 to the
// contact (dt = back along RD from the old end) or pushes the end sphere out (RI1 kept); the
// first-contact sweep only shortens RI1.
struct TSweepCase {
    const char* Name;
    TA3f SO, RD;
    float RI1;
    int32_t Face;     // SphereSweepCol's result
    float ColRI1;     // RI1 after it
    TA3f Col, Dt;
    float FirstRI1;   // RI1 after SphereSweeps2 (unchanged: no contact)
};
const float Graze = 2 - std::sqrt(0.07f);   // a centre 0.5 from the corner, 0.3 beside it on both axes
const float Slant = 0.4f * std::sqrt(2.0f);
const TSweepCase SweepCases[] = {
    {"HeadOn", {0.25f, 0.25f, 2}, {0, 0, -1}, 3, 0, 1.5f, {0.25f, 0.25f, 0}, {0, 0, 1.5f}, 1.5f},
    {"Slanted", {0.1f, 0.1f, 0.9f}, {1, 0, -1}, 2, 0, Slant, {0.5f, 0.1f, 0}, {-(2 - Slant) / std::sqrt(2.0f), 0, (2 - Slant) / std::sqrt(2.0f)}, Slant},
    {"GrazesAnEdge", {0.5f, -0.3f, 2}, {0, 0, -1}, 3, 0, 1.6f, {0.5f, 0, 0}, {0, 0, 1.4f}, 1.6f},
    {"GrazesACorner", {-0.3f, -0.3f, 2}, {0, 0, -1}, 3, 0, Graze, {0, 0, 0}, {0, 0, 3 - Graze}, Graze},
    {"EndOverlapsWithoutCrossing", {0.25f, 0.25f, 2}, {0, 0, -1}, 1.7f, 0, 1.7f, {0.25f, 0.25f, 0}, {0, 0, 0.2f}, 1.5f},
    {"StartsBehind", {0.25f, 0.25f, -1}, {0, 0, 1}, 3, -1, 3, {}, {}, 3},
    {"StopsShort", {0.25f, 0.25f, 2}, {0, 0, -1}, 1, -1, 1, {}, {}, 1},
    {"PassesBeside", {-0.5f, -0.5f, 2}, {0, 0, -1}, 3, -1, 3, {}, {}, 3},
    {"RunsParallel", {0.25f, 0.25f, 2}, {1, 0, 0}, 3, -1, 3, {}, {}, 3},
};

class TSweepTest : public ::testing::TestWithParam<TSweepCase> {};

TEST_P(TSweepTest, SweepsStopAtTheFirstContactOrPushOutOfTheEnd) {
    const TSweepCase& C = GetParam();
    auto M = MakeTriangle();
    int32_t List[] = {0};

    TSphereSweepData SD = Sweep(C.SO, C.RD, C.RI1, 0.5f);
    TRecorder R;
    EXPECT_EQ(M->SphereSweepColProc(&SD, R.Swp()), C.Face);
    EXPECT_NEAR(SD.RI1, C.ColRI1, 2e-6f);
    ASSERT_EQ(R.Hits.size(), C.Face < 0 ? 0u : 1u);
    if (C.Face >= 0) {
        ExpectNear3(R.Hits[0].Col, C.Col, 2e-6f, "col");
        ExpectNear3(R.Hits[0].Dt, C.Dt, 2e-6f, "dt");
        if (SD.RI1 < C.RI1) {   // a crossing: the sphere stops exactly one radius from the contact
            TA3f At;
            MAddVec3To(At, SD.SO, SD.RD, SD.RI1);
            EXPECT_NEAR(std::sqrt(DistSqVec3(At, R.Hits[0].Col)), 0.5f, 2e-6f);
        }
    }

    // The face-list forms give the same answer, to the bit.
    for (const auto Form : {&TMesh::SphereSweepFcLst, &TMesh::SphereSweepColFcLst}) {
        TSphereSweepData L = Sweep(C.SO, C.RD, C.RI1, 0.5f);
        TRecorder RL;
        EXPECT_EQ((M.get()->*Form)(&L, List, 0, RL.Swp()), C.Face >= 0);
        EXPECT_EQ(L.RI1, SD.RI1);
        ASSERT_EQ(RL.Hits.size(), R.Hits.size());
        if (!R.Hits.empty()) {
            EXPECT_EQ(RL.Hits[0].Dt, R.Hits[0].Dt);
        }
    }

    TSphereSweepData F = Sweep(C.SO, C.RD, C.RI1, 0.5f);
    const bool FirstHit = C.FirstRI1 != C.RI1;
    EXPECT_EQ(M->SphereSweepProc(&F), FirstHit ? 1 : 0);
    EXPECT_NEAR(F.RI1, C.FirstRI1, 2e-6f);
    TSphereSweepData FL = Sweep(C.SO, C.RD, C.RI1, 0.5f);
    EXPECT_EQ(M->SphereSweepsFcLst(&FL, List, 0), FirstHit);
    EXPECT_EQ(FL.RI1, F.RI1);
}
INSTANTIATE_TEST_SUITE_P(MeshQueries, TSweepTest, ::testing::ValuesIn(SweepCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Pinned on purpose: a sphere that already overlaps a face when the sweep starts and whose centre
// crosses the face's plane is not stopped by it (its contact travel comes out negative). The engine
// intends this; a weapon starting inside a wall passes through it.
TEST(MeshQueries, ASphereAlreadyOverlappingAFaceAndCrossingItIsNotStopped) {
    auto M = MakeTriangle();
    for (const float Start : {0.3f, 0.0f}) {
        TSphereSweepData SD = Sweep({0.25f, 0.25f, Start}, {0, 0, -1}, 1, 0.5f);
        TRecorder R;
        EXPECT_EQ(M->SphereSweepCol(&SD, R.Swp()), -1) << Start;
        EXPECT_TRUE(R.Hits.empty()) << Start;
        EXPECT_EQ(SD.RI1, 1.0f) << Start;
        EXPECT_EQ(M->SphereSweeps2(&SD), 0) << Start;
        EXPECT_EQ(SD.RI1, 1.0f) << Start;
    }
}

// The variants on one triangle: crossings only (_N), end overlaps only with the start untested and
// a 0.01 minimum (_o), against the full response sweep.
TEST(MeshQueries, SweepVariantsFollowTheirRows) {
    struct TCase {
        const char* Name;
        TA3f SO, RD;
        float RI1;
        bool Col, N, O;   // SphereSweepCol, SphereSweepFcLst_N, SphereSweepCol_o report the face
    };
    const TCase Cases[] = {
        {"Crossing", {0.25f, 0.25f, 2}, {0, 0, -1}, 3, true, true, false},
        {"EndOverlap", {0.25f, 0.25f, 2}, {0, 0, -1}, 1.7f, true, false, true},
        {"EndOverlapCloserThanTheMinimum", {0.25f, 0.25f, 2}, {0, 0, -1}, 1.95f, true, false, false},
        {"EndOverlapFromBehind", {0.25f, 0.25f, -1}, {0, 0, 1}, 1.3f, false, false, true},
        {"EndBehindThePlane", {0.25f, 0.25f, 0.3f}, {0, 0, -1}, 0.5f, false, false, false},
        // A centre in the plane at both ends has no crossing fraction: the face is left out.
        {"SlidesInThePlane", {-0.6f, 0.25f, 0}, {1, 0, 0}, 1, false, false, false},
    };
    auto M = MakeTriangle();
    int32_t List[] = {0};
    for (const TCase& C : Cases) {
        TSphereSweepData A = Sweep(C.SO, C.RD, C.RI1, 0.5f), B = A, D = A;
        TRecorder RA, RB, RD;
        EXPECT_EQ(M->SphereSweepCol(&A, RA.Swp()), C.Col ? 0 : -1) << C.Name;
        EXPECT_EQ(M->SphereSweepFcLst_N(&B, List, 0, RB.Swp()), C.N) << C.Name;
        EXPECT_EQ(M->SphereSweepCol_o(&D, RD.Swp()), C.O ? 0 : -1) << C.Name;
        EXPECT_EQ(RA.Hits.size(), size_t(C.Col)) << C.Name;
        EXPECT_EQ(RB.Hits.size(), size_t(C.N)) << C.Name;
        ASSERT_EQ(RD.Hits.size(), size_t(C.O)) << C.Name;
        EXPECT_EQ(D.RI1, C.RI1) << C.Name;   // an end overlap never shortens the sweep
        if (!C.Col) {
            EXPECT_EQ(A.RI1, C.RI1) << C.Name;
        }
        if (C.O) {
            TA3f End, Moved;
            MAddVec3To(End, C.SO, C.RD, C.RI1);
            AddVec3To(Moved, End, RD.Hits[0].Dt);
            EXPECT_NEAR(Moved[2], 0.5f, 1e-6f) << C.Name;
        }
    }
}

// A callback that turns the sweep away (as a body that was pushed recomputes RD and RI1) is
// honoured by the faces after it: the near wall, listed second, is then never reached.
TEST(MeshQueries, SweepCallbacksThatRewriteTheRecordAreHonouredByLaterFaces) {
    // Face 0: a wall at x = 3 facing -x; face 1: a wall at x = 2 facing -x.
    auto M = MakeMesh({{3, -5, -5}, {3, -5, 5}, {3, 5, 0}, {2, -5, -5}, {2, -5, 5}, {2, 5, 0}}, {{0, 1, 2}, {3, 4, 5}});
    int32_t List[] = {0, 1};
    for (const bool Turns : {false, true}) {
        TSphereSweepData SD = Sweep({0, 0, 0}, {1, 0, 0}, 5, 0.5f);
        TRecorder R;
        if (Turns)
            R.After = [&SD](int32_t) {
                SD.RD = {-1, 0, 0};
                SD.RI1 = 4;
            };
        EXPECT_TRUE(M->SphereSweepFcLst(&SD, List, 1, R.Swp()));
        ASSERT_EQ(R.Hits.size(), Turns ? 1u : 2u) << Turns;
        EXPECT_EQ(R.Hits.back().Fi, Turns ? 0 : 1);
        EXPECT_NEAR(SD.RI1, Turns ? 4.0f : 1.5f, 1e-6f) << Turns;
    }
}

// The end-point form pulls se back to where the sphere first touches.
TEST(MeshQueries, EndPointSweepPullsTheEndBackToTheFirstContact) {
    struct TCase { const char* Name; TA3f Ss, Se; bool Hit; TA3f Want; };
    const TCase Cases[] = {
        {"HeadOn", {0.25f, 0.25f, 2}, {0.25f, 0.25f, -1}, true, {0.25f, 0.25f, 0.5f}},
        {"GrazesACorner", {-0.3f, -0.3f, 2}, {-0.3f, -0.3f, -1}, true, {-0.3f, -0.3f, std::sqrt(0.07f)}},
        {"StopsShort", {0.25f, 0.25f, 2}, {0.25f, 0.25f, 1}, false, {0.25f, 0.25f, 1}},
        {"StartsBehind", {0.25f, 0.25f, -1}, {0.25f, 0.25f, 2}, false, {0.25f, 0.25f, 2}},
        {"DoesNotMove", {0.25f, 0.25f, 0.2f}, {0.25f, 0.25f, 0.2f}, false, {0.25f, 0.25f, 0.2f}},
    };
    // Two faces, the farther one first: the nearer one still wins.
    auto M = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -0.5f}, {1, 0, -0.5f}, {0, 1, -0.5f}}, {{3, 4, 5}, {0, 1, 2}});
    for (const TCase& C : Cases) {
        TA3f Ss = C.Ss, Se = C.Se;
        EXPECT_EQ(M->SphereSweeps(Ss, Se, 0.5f, TSPColProc{}), C.Hit) << C.Name;
        ExpectNear3(Se, C.Want, 2e-6f, C.Name);
        EXPECT_EQ(Ss, C.Ss) << C.Name;
    }
}

// Seeded random triangles and sweeps that start clear of the face and end beyond its plane: the
// response sweep stops where the sphere touches the plane when that touch point is inside the
// triangle, else where it first touches the face point nearest the plane crossing; worked out here
// in double precision with an independent nearest point and a quadratic.
TEST(MeshQueries, ResponseSweepsStopAtTheAnalyticFirstContact) {
    std::mt19937 Rng(7);
    std::uniform_real_distribution<double> U(-1, 1), Unit(0, 1);
    int32_t PlaneCases = 0, PointCases = 0, Misses = 0;
    for (int Round = 0; Round < 3000; ++Round) {
        const std::vector<TA3f> Pos = {{float(2 * U(Rng)), float(2 * U(Rng)), float(2 * U(Rng))},
                                       {float(2 * U(Rng)), float(2 * U(Rng)), float(2 * U(Rng))},
                                       {float(2 * U(Rng)), float(2 * U(Rng)), float(2 * U(Rng))}};
        const TA3d Tri[3] = {ToD(Pos[0]), ToD(Pos[1]), ToD(Pos[2])};
        TA3d N = CrossD(SubD(Tri[1], Tri[0]), SubD(Tri[2], Tri[0]));
        const double Area = std::sqrt(DotD(N, N));
        if (Area < 0.5) continue;
        N = {N[0] / Area, N[1] / Area, N[2] / Area};
        // Aim at a point of the plane near the triangle (inside or out), from in front.
        const double Wa = 1.6 * Unit(Rng) - 0.3, Wb = 1.6 * Unit(Rng) - 0.3;
        const TA3d Aim = AddScaledD(AddScaledD(Tri[0], SubD(Tri[1], Tri[0]), Wa), SubD(Tri[2], Tri[0]), Wb);
        TA3d RD = {U(Rng), U(Rng), U(Rng)};
        RD = AddScaledD(RD, N, -1.5);   // against the normal
        const double RDLen = std::sqrt(DotD(RD, RD));
        RD = {RD[0] / RDLen, RD[1] / RDLen, RD[2] / RDLen};
        const double Rds = 0.1 + 0.6 * Unit(Rng);
        const double NRD = DotD(N, RD);
        if (NRD > -0.2) continue;
        const double Back = 0.5 + 2 * Unit(Rng);
        const TA3d SO = AddScaledD(AddScaledD(Aim, N, Rds), RD, -Back);
        const double RI1 = Back + Rds / -NRD + 0.1 + Unit(Rng);   // the end centre is well behind the plane

        // Expected contact.
        const double Ds = DotD(SubD(SO, Tri[0]), N);
        const double TPlane = (Ds - Rds) / -NRD;
        const TA3d P = AddScaledD(SO, RD, TPlane);
        const TA3d Touch = AddScaledD(P, N, -Rds);
        const TA3d W = BaryD(Tri, Touch);
        const double MinW = std::min({W[0], W[1], W[2]});
        if (std::fabs(MinW) < 1e-3) continue;   // on an edge: either answer is right
        TA3d X;
        double Want;
        bool Hit = true;
        if (MinW > 0) {
            X = Touch;
            Want = TPlane;
        } else {
            X = RefClosestD(Tri, P);
            const TA3d Off = SubD(X, SO);
            const double B = DotD(Off, RD), Disc = B * B - (DotD(Off, Off) - Rds * Rds);
            if (std::fabs(Disc) < 1e-3) continue;   // grazing: too close to call
            Hit = Disc > 0;
            Want = Hit ? B - std::sqrt(Disc) : RI1;
            if (Hit && std::fabs(Want - RI1) < 1e-3) continue;
            Hit = Hit && Want < RI1;
            if (!Hit) Want = RI1;
        }
        (MinW > 0 ? PlaneCases : Hit ? PointCases : Misses)++;

        auto M = MakeMesh(Pos, {{0, 1, 2}});
        TSphereSweepData SD;
        SD.SO = {float(SO[0]), float(SO[1]), float(SO[2])};
        SD.RD = {float(RD[0]), float(RD[1]), float(RD[2])};
        SD.RI1 = float(RI1);
        SD.Rds = float(Rds);
        const TSphereSweepData Start = SD;
        TRecorder R;
        const std::string What = "round " + std::to_string(Round);
        ASSERT_EQ(M->SphereSweepCol(&SD, R.Swp()), Hit ? 0 : -1) << What;
        ASSERT_NEAR(SD.RI1, Want, 2e-4 * (1 + Want)) << What;
        if (Hit) {
            ExpectNear3(R.Hits[0].Col, {float(X[0]), float(X[1]), float(X[2])}, 2e-4f, What);
            TA3f Dt;
            ScaleVec3To(Dt, Start.RD, SD.RI1 - Start.RI1);
            EXPECT_EQ(R.Hits[0].Dt, Dt) << What;
        }
        TSphereSweepData First = Start;
        EXPECT_EQ(M->SphereSweeps2(&First), Hit ? 1 : 0) << What;
        EXPECT_NEAR(First.RI1, SD.RI1, 1e-5f * (1 + SD.RI1)) << What;
    }
    // The property must have been exercised on every kind of contact.
    EXPECT_GT(PlaneCases, 300);
    EXPECT_GT(PointCases, 100);
    EXPECT_GT(Misses, 50);
}

// ==================================================================================================
// Face lists and meshes without faces
// ==================================================================================================

// List entries naming no face of the block are passed over; an empty list reports nothing; the
// whole-mesh forms never walk past the faces that were built.
TEST(MeshQueries, ListsAndFaceCountsNeverReachPastTheBuiltFaces) {
    auto M = MakeTriangle();
    int32_t List[] = {-1, 7, 0, 1};
    TSphere S{{0.25f, 0.25f, 0.2f}, 0.5f};
    TRecorder R;
    EXPECT_TRUE(M->SphereIntersectsFcLst(S, R.Col(), List, 3));
    EXPECT_TRUE(M->SphereIntersectsFcLst_FF(S, List, 3, R.Swp()));
    TSphereSweepData SD = Sweep({0.25f, 0.25f, 2}, {0, 0, -1}, 3, 0.5f);
    EXPECT_TRUE(M->SphereSweepFcLst(&SD, List, 3, R.Swp()));
    SD = Sweep({0.25f, 0.25f, 2}, {0, 0, -1}, 3, 0.5f);
    EXPECT_TRUE(M->SphereSweepFcLst_N(&SD, List, 3, R.Swp()));
    SD = Sweep({0.25f, 0.25f, 2}, {0, 0, -1}, 3, 0.5f);
    EXPECT_TRUE(M->SphereSweepsFcLst(&SD, List, 3));
    EXPECT_EQ(R.Hits.size(), 4u);
    for (const THit& H : R.Hits) EXPECT_EQ(H.Fi, 0);

    EXPECT_FALSE(M->SphereIntersectsFcLst(S, R.Col(), nullptr, -1));
    EXPECT_FALSE(M->SphereSweepFcLst(&SD, nullptr, -1, R.Swp()));
    EXPECT_EQ(R.Hits.size(), 4u);

    M->Faces = 5;   // more faces than the block holds (a rebuild in between): the block decides
    EXPECT_TRUE(M->SphereIntersects(S, TSPColProc{}));
    SD = Sweep({0.25f, 0.25f, 2}, {0, 0, -1}, 3, 0.5f);
    EXPECT_EQ(M->SphereSweepCol(&SD, TSPSwpColProc{}), 0);
    EXPECT_NEAR(SD.RI1, 1.5f, 1e-6f);
}

TEST(MeshQueries, AMeshWithoutCollisionFacesFindsNothing) {
    struct TCase { const char* Name; std::function<std::unique_ptr<TMesh>()> Make; };
    const TCase Cases[] = {
        {"NeverBuilt", [] { return std::make_unique<TMesh>(); }},
        {"NoFaces", [] {
             auto M = MakeTriangle();
             M->Faces = -1;
             return M;
         }},
    };
    for (const TCase& C : Cases) {
        auto M = C.Make();
        TRecorder R;
        TSphere S{{0.25f, 0.25f, 0}, 1};
        int32_t List[] = {0};
        EXPECT_FALSE(M->SphereIntersects(S, R.Col())) << C.Name;
        EXPECT_FALSE(M->SphereIntersectsBC(S, R.Swp())) << C.Name;
        TA3f Ip{}, Ss{0.25f, 0.25f, 2}, Se{0.25f, 0.25f, -2};
        EXPECT_FALSE(M->SphereIntersectsFace(S.Cnt, 1, Ip)) << C.Name;
        EXPECT_FALSE(M->SphereSweeps(Ss, Se, 0.5f, TSPColProc{})) << C.Name;
        TSphereSweepData SD = Sweep({0.25f, 0.25f, 2}, {0, 0, -1}, 3, 0.5f);
        EXPECT_EQ(M->SphereSweepCol(&SD, R.Swp()), -1) << C.Name;
        EXPECT_EQ(M->SphereSweepCol_o(&SD, R.Swp()), -1) << C.Name;
        EXPECT_EQ(M->SphereSweeps2(&SD), 0) << C.Name;
        EXPECT_EQ(SD.RI1, 3.0f) << C.Name;
        if (!M->ColFaces()) {
            EXPECT_FALSE(M->SphereSweepFcLst(&SD, List, 0, R.Swp())) << C.Name;
        }
        EXPECT_TRUE(R.Hits.empty()) << C.Name;
    }
}

// ==================================================================================================
// Blood
// ==================================================================================================

// Positions around the origin at the given offsets, one compact vertex each (no faces needed).
std::unique_ptr<TMesh> MakeCloud(const std::vector<TA3f>& Pos, const char* Name = "Body") {
    auto M = MakeMesh(Pos, {}, {}, Name);
    M->BloodRng = 12345;
    return M;
}

uint8_t AlphaOf(const TMesh& M, int32_t I) { return M.BloodBuf[size_t(I)][3]; }

// rds = 0.25 (a radius of 0.5): beside and behind the stain reaches 0.5 and no further; ahead of
// the hit along its direction it reaches further. Painted alpha lies between the bounds the noise
// allows: (1 - h) 255 and (1 - h^3) 255, h = 1 - f / rds.
TEST(MeshBlood, TheStainReachesTheRadiusBesideAndBehindAndFurtherAhead) {
    struct TPoint { const char* Name; TA3f P; float F; };   // F: the reach measure, -1 = out of reach
    const float Cos45 = std::sqrt(0.5f);
    const TPoint Points[] = {
        {"Beside0.45", {0, 0.45f, 0}, 0.2025f},
        {"Beside0.55", {0, 0.55f, 0}, -1},
        {"Behind0.45", {-0.45f, 0, 0}, 0.2025f},
        {"Behind0.55", {-0.55f, 0, 0}, -1},
        {"Ahead0.9", {0.9f, 0, 0}, 0},
        {"Ahead45Degrees0.6", {0.6f * Cos45, 0, 0.6f * Cos45}, 0.36f * (1 - Cos45)},
        {"Ahead45Degrees1.2", {1.2f * Cos45, 0, 1.2f * Cos45}, -1},
        {"AtTheHit", {0, 0, 0}, 0},
    };
    std::vector<TA3f> Pos;
    for (const TPoint& P : Points) Pos.push_back(P.P);
    // A ring of radius 0.3 beside the hit, all at the same reach: the noise must tell them apart.
    const size_t RingFirst = Pos.size();
    for (int K = 0; K < 8; ++K) Pos.push_back({0, 0.3f * std::cos(0.785398f * K), 0.3f * std::sin(0.785398f * K)});
    auto M = MakeCloud(Pos);
    M->ApplyBlood({0, 0, 0}, {3, 0, 0}, 0.25f);   // the velocity's length does not matter
    ASSERT_EQ(M->BloodBuf.size(), Pos.size());
    std::set<uint8_t> RingAlphas;
    for (size_t I = RingFirst; I < Pos.size(); ++I) {
        RingAlphas.insert(AlphaOf(*M, int32_t(I)));
        EXPECT_GE(AlphaOf(*M, int32_t(I)), std::lrint(0.36f * 255) - 1);            // h = 0.64
        EXPECT_LE(AlphaOf(*M, int32_t(I)), std::lrint((1 - 0.262144f) * 255) + 1);
    }
    EXPECT_GE(RingAlphas.size(), 4u);
    for (size_t I = 0; I < RingFirst; ++I) {
        const TPoint& P = Points[I];
        EXPECT_EQ((TA3b{M->BloodBuf[I][0], M->BloodBuf[I][1], M->BloodBuf[I][2]}), (TA3b{255, 255, 255})) << P.Name;
        if (P.F < 0) {
            EXPECT_EQ(AlphaOf(*M, int32_t(I)), 255) << P.Name;
            continue;
        }
        const float H = 1 - P.F / 0.25f;
        EXPECT_GE(AlphaOf(*M, int32_t(I)), std::lrint((1 - H) * 255) - 1) << P.Name;
        EXPECT_LE(AlphaOf(*M, int32_t(I)), std::lrint((1 - H * H * H) * 255) + 1) << P.Name;
        EXPECT_LT(AlphaOf(*M, int32_t(I)), 255) << P.Name;
    }
}

// A hit without velocity has no direction: the stain is round (no NaN from normalising a zero
// vector, which would paint nothing at all).
TEST(MeshBlood, AHitWithoutVelocityLeavesARoundStain) {
    auto M = MakeCloud({{0.45f, 0, 0}, {0, 0, -0.45f}, {0.9f, 0, 0}, {0, 0, 0}});
    M->ApplyBlood({0, 0, 0}, {0, 0, 0}, 0.25f);
    EXPECT_LT(AlphaOf(*M, 0), 255);
    EXPECT_LT(AlphaOf(*M, 1), 255);
    EXPECT_EQ(AlphaOf(*M, 2), 255);   // no stretching ahead
    EXPECT_EQ(AlphaOf(*M, 3), 0);
}

// Alpha only ever goes down, over many hits with seeded random places, directions and radii; and
// a mesh whose generator is set the same stains the same.
TEST(MeshBlood, AlphaNeverRisesAndASetGeneratorRepeats) {
    std::mt19937 Rng(99);
    std::uniform_real_distribution<float> U(-1, 1);
    std::vector<TA3f> Pos;
    for (int I = 0; I < 200; ++I) Pos.push_back({U(Rng), U(Rng), U(Rng)});
    auto M = MakeCloud(Pos), Twin = MakeCloud(Pos);
    int32_t Lowered = 0;
    for (int Hit = 0; Hit < 50; ++Hit) {
        const std::vector<TA4b> Before = M->BloodBuf;
        const TA3f At = {U(Rng), U(Rng), U(Rng)}, Vel = {U(Rng), U(Rng), U(Rng)};
        const float Rds = 0.05f + 0.2f * (U(Rng) + 1);
        M->ApplyBlood(At, Vel, Rds);
        Twin->ApplyBlood(At, Vel, Rds);
        for (size_t I = 0; I < Before.size(); ++I) {
            ASSERT_LE(M->BloodBuf[I][3], Before[I][3]) << "hit " << Hit << " entry " << I;
            Lowered += M->BloodBuf[I][3] < Before[I][3];
        }
    }
    EXPECT_GT(Lowered, 200);
    EXPECT_EQ(M->BloodBuf, Twin->BloodBuf);
}

// The hit comes in world space and is brought into the mesh's own by the inverse world matrix (here
// with a scale), unless the mesh already lies in world space.
TEST(MeshBlood, TheHitIsBroughtIntoMeshSpaceUnlessTheMeshIsInWorldSpace) {
    struct TCase { const char* Name; bool InWorld; TA3f At, Vel; bool Near, Ahead; };
    const TCase Cases[] = {
        // World = mesh x 2 + (10, 0, 0): the world point (10, 0, 0) is the mesh origin, and the
        // world direction +z is mesh +z.
        {"MeshSpace", false, {10, 0, 0}, {0, 0, 5}, true, true},
        {"WorldSpace", true, {10, 0, 0}, {0, 0, 5}, false, false},
        {"WorldSpaceAtTheOrigin", true, {0, 0, 0}, {0, 0, 5}, true, true},
    };
    for (const TCase& C : Cases) {
        auto M = MakeCloud({{0.45f, 0, 0}, {0, 0, 0.9f}});
        M->WrlMat = {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {10, 0, 0}}};
        if (C.InWorld) M->ObjFlag |= OF_SectorSpace;
        M->ApplyBlood(C.At, C.Vel, 0.25f);
        ASSERT_EQ(M->BloodBuf.size(), 2u) << C.Name;
        EXPECT_EQ(AlphaOf(*M, 0) < 255, C.Near) << C.Name;
        EXPECT_EQ(AlphaOf(*M, 1) < 255, C.Ahead) << C.Name;
    }
}

// A colour stream with fewer entries than there are positions is painted as far as it reaches and
// never past its end (the address checker sees any write beyond it).
TEST(MeshBlood, AColourStreamShorterThanThePositionsIsPaintedAsFarAsItReaches) {
    auto M = MakeCloud({{0, 0, 0}, {0.1f, 0, 0}, {0.2f, 0, 0}, {0.3f, 0, 0}});
    TVertexData C;
    C.DatFlg = VD_FormB4 | VD_Colours;
    C.MapFlg = VM_PositionMap;
    C.Allocate(2);
    for (int32_t I = 0; I < 2; ++I) C.As<TA4b>()[I] = {1, 2, 3, 250};
    M->VrtDat.Items().push_back(C);
    M->VrtDats = 1;
    M->ApplyBlood({0, 0, 0}, {1, 0, 0}, 0.25f);
    EXPECT_EQ(M->VrtDat[1].As<const TA4b>()[0], (TA4b{1, 2, 3, 0}));
    EXPECT_LT(M->VrtDat[1].As<const TA4b>()[1][3], 250);
    EXPECT_TRUE(M->BloodBuf.empty());
}

TEST(MeshBlood, AnInstanceIsRefusedAndNothingChanges) {
    T3DNode Root;
    auto* Master = static_cast<TMesh*>(Root.AddChild(MakeCloud({{0, 0, 0}, {0.1f, 0, 0}})));
    auto* Inst = static_cast<TMesh*>(Root.AddChild(Master->CreateInstance()));
    ASSERT_EQ(Inst->InstanceOf, Master);
    Caught.clear();
    Inst->ApplyBlood({0, 0, 0}, {1, 0, 0}, 0.25f);
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Error));
    EXPECT_EQ(Caught[0].Line(), "Error: Cannot apply blood to an instanced object.");
    EXPECT_TRUE(Inst->BloodBuf.empty());
    EXPECT_TRUE(Master->BloodBuf.empty());
}

// The colours reach the drawn parts' vertex stores: each vertex gets the stained colour of its
// position entry, on both storage paths; the buffer is left unmapped. A quad of 4 positions drawn
// through 6 compact vertices in two parts (so the second part's store starts at compact vertex 3).
class TBloodStoreTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
protected:
    void SetUp() override {
        Caught.clear();
        FakeGL::Install();
        GLContextState().GLCaps = TGLCapabilities{};
        ResetClientArrayCache();
    }
    TMaterial Mat;   // outlives the mesh (declared first, destroyed last)
};

// The colour array of a compiled part, wherever its store lives.
std::vector<TA4b> StoreColours(const TSubObject& S) {
    std::vector<TA4b> Out(size_t(S.VBCount));
    const uint8_t* From = S.ColrBase;
    if (S.VBOName) {
        EXPECT_FALSE(FakeGL::Buffers.at(S.VBOName).Mapped);
        From = FakeGL::Buffers.at(S.VBOName).Data.data() + reinterpret_cast<uintptr_t>(S.ColrBase);
    }
    std::memcpy(Out.data(), From, Out.size() * sizeof(TA4b));
    return Out;
}

TEST_P(TBloodStoreTest, StainedColoursAreWrittenIntoTheVertexStores) {
    const auto [Buffers, ColourStream] = GetParam();
    GLContextState().GLCaps.HasVBO = Buffers;
    Mat.Requires = RQ_Colours;
    Mat.MatParamsEx = MPX_KeepColours;
    const std::vector<int32_t> PosOf = {0, 1, 2, 0, 2, 3};
    auto M = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {3, 4, 5}}, PosOf, "Quad");
    M->SubObj[0]->FRng = {0, 0};
    M->SubObj[0]->VRng = {0, 2};
    auto Second = std::make_shared<TSubObject>();
    Second->FRng = {1, 1};
    Second->VRng = {3, 5};
    M->SubObj.push_back(Second);
    for (const SharedSubObject& S : M->SubObj) {
        S->Material = &Mat;
        AddMaterialRef(&Mat);
    }
    if (ColourStream) {   // a colour stream read through the position map, one entry per position
        TVertexData C;
        C.DatFlg = VD_FormB4 | VD_Colours;
        C.MapFlg = VM_PositionMap;
        C.Allocate(4);
        for (int32_t I = 0; I < 4; ++I) C.As<TA4b>()[I] = {uint8_t(10 * I), 20, 30, 200};
        M->VrtDat.Items().push_back(C);
        M->VrtDats = 1;
    }
    M->BloodRng = 5;
    M->Compile();
    for (const SharedSubObject& S : M->SubObj) {
        ASSERT_TRUE(S->VBFormat & VF_Colour);
        EXPECT_EQ(S->VBOName != 0, Buffers);
    }

    M->ApplyBlood({0, 0, 0}, {0, 0, -1}, 1.2f);   // reaches positions 0, 1 and 3 (at 1), not 2 (at 1.41)
    const TA4b* Target = ColourStream ? M->VrtDat[1].As<const TA4b>() : M->BloodBuf.data();
    EXPECT_EQ(Target[0][3], 0);
    EXPECT_EQ(Target[2][3], ColourStream ? 200 : 255);
    for (int32_t P = 0; P < 2; ++P) {
        const TSubObject& S = *M->SubObj[size_t(P)];
        const std::vector<TA4b> Got = StoreColours(S);
        for (int32_t K = S.VRng[0]; K <= S.VRng[1]; ++K)
            EXPECT_EQ(Got[size_t(K - S.VRng[0])], Target[PosOf[size_t(K)]]) << "part " << P << " vertex " << K;
    }
}
INSTANTIATE_TEST_SUITE_P(MeshBlood, TBloodStoreTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& Info) {
                             return std::string(std::get<0>(Info.param) ? "BufferObjects" : "ClientArrays") +
                                    (std::get<1>(Info.param) ? "ColourStream" : "BloodBuffer");
                         });

}  // namespace
