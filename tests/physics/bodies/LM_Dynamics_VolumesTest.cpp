// Voxel maps of part meshes: mass and mass centre against analytic shapes, the sphere fit's cover
// of the surface and its cap, and the part body built from a mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "support/LM_CatchSink.h"
#include "physics/bodies/LM_Dynamics_Tools.h"
#include "physics/bodies/LM_Dynamics_Volumes.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/meshes/LM_kdTrees.h"
#include "scene/support/LM_SoupMesh.h"

namespace {

constexpr float Pi = 3.14159265f;

// A closed UV sphere, faces outward.
TSoup SphereSoup(float R, int32_t Rings = 32, int32_t Segs = 48, TA3f At = {0, 0, 0}) {
    TSoup S;
    S.Pos.push_back({At[0], At[1] + R, At[2]});
    for (int32_t I = 1; I < Rings; ++I) {
        const float T = Pi * float(I) / float(Rings);
        for (int32_t J = 0; J < Segs; ++J) {
            const float P = 2 * Pi * float(J) / float(Segs);
            S.Pos.push_back({At[0] + R * std::sin(T) * std::cos(P), At[1] + R * std::cos(T), At[2] + R * std::sin(T) * std::sin(P)});
        }
    }
    S.Pos.push_back({At[0], At[1] - R, At[2]});
    const int32_t Bottom = int32_t(S.Pos.size()) - 1;
    auto V = [&](int32_t Ring, int32_t Seg) { return 1 + (Ring - 1) * Segs + (Seg % Segs); };
    for (int32_t J = 0; J < Segs; ++J) S.Tri.push_back({0, V(1, J + 1), V(1, J)});
    for (int32_t I = 1; I < Rings - 1; ++I)
        for (int32_t J = 0; J < Segs; ++J) {
            S.Tri.push_back({V(I, J), V(I, J + 1), V(I + 1, J + 1)});
            S.Tri.push_back({V(I, J), V(I + 1, J + 1), V(I + 1, J)});
        }
    for (int32_t J = 0; J < Segs; ++J) S.Tri.push_back({Bottom, V(Rings - 1, J), V(Rings - 1, J + 1)});
    return S;
}

// A wedge: the right-angled triangle (0,0) (W,0) (0,H) in x-y, extruded D along z. Its centroid
// lies a third of the way along each leg, off the centre of its box.
TSoup WedgeSoup(float W, float H, float D) {
    TSoup S;
    S.Pos = {{0, 0, 0}, {W, 0, 0}, {0, H, 0}, {0, 0, D}, {W, 0, D}, {0, H, D}};
    S.Tri = {{0, 2, 1}, {3, 4, 5}, {0, 1, 4}, {0, 4, 3}, {0, 3, 5}, {0, 5, 2}, {1, 2, 5}, {1, 5, 4}};
    return S;
}

struct TMeshed {
    std::unique_ptr<TMesh> Mesh;
    std::shared_ptr<TkdTree> Tree;
};

TMeshed Build(const TSoup& S) {
    TMeshed M;
    M.Mesh = MakeSoupMesh(S);
    M.Tree = std::make_shared<TkdTree>();
    M.Tree->AssignMesh(M.Mesh.get());
    M.Tree->BuildTree();
    return M;
}

struct TShapeCase {
    const char* Name;
    TSoup Soup;
    float Spr;
    double Volume;
    TA3f Centroid;   // mesh frame
};

}  // namespace

// The voxel volume and mass centre of closed shapes, at the cell size a part of that thickness
// gets and finer: each within 10 % of the shape's volume and one voxel of its centroid.
TEST(VoxelMap, MassAndCentreMatchAnalyticShapes) {
    const TShapeCase Cases[] = {
        {"box 40x20x10", BoxSoup({-20, -10, -5}, {20, 10, 5}), 0.6f, 40.0 * 20 * 10, {0, 0, 0}},
        {"box 40x20x10 off the origin", BoxSoup({10, 30, -5}, {50, 50, 5}), 0.6f, 8000, {30, 40, 0}},
        {"sphere r 20", SphereSoup(20), 0.6f, 4.0 / 3 * Pi * 8000, {0, 0, 0}},
        {"sphere r 20, fine", SphereSoup(20), 1.2f, 4.0 / 3 * Pi * 8000, {0, 0, 0}},
        {"wedge 60x30x12", WedgeSoup(60, 30, 12), 0.6f, 0.5 * 60 * 30 * 12, {20, 10, 6}},
    };
    for (const TShapeCase& C : Cases) {
        TMeshed M = Build(C.Soup);
        TVoxelMap Map;
        Map.GetSurface(*M.Tree, 1, 6, C.Spr);
        ASSERT_GT(Map.GetSurface2(*M.Tree, 4, 1), 0) << C.Name;
        const float Mass = Map.EstimateMass();
        EXPECT_NEAR(Mass, C.Volume, 0.1 * C.Volume) << C.Name;
        const TA3f V = Map.VoxelEdge();
        for (size_t K = 0; K < 3; ++K)
            EXPECT_NEAR(Map.VCnt[K] + Map.MassCnt[K], C.Centroid[K], V[K]) << C.Name << " axis " << K;
    }
}

// The grid's size follows the longest axis: even, at least the minimum, at most 96 cells.
TEST(VoxelMap, GridSize) {
    struct {
        float Half, Spr;
        int32_t MinRes, Expect;
    } Cases[] = {{20, 0.6f, 6, 12}, {20, 0.3f, 6, 6}, {20, 0.05f, 6, 6}, {35, 0.3f, 6, 12}, {500, 0.6f, 6, 96}};
    for (const auto& C : Cases) {
        TMeshed M = Build(BoxSoup({-C.Half, -C.Half / 4, -C.Half / 8}, {C.Half, C.Half / 4, C.Half / 8}));
        TVoxelMap Map;
        Map.GetSurface(*M.Tree, 1, C.MinRes, C.Spr);
        EXPECT_EQ(Map.Size[0], C.Expect) << C.Half << " at " << C.Spr;
        EXPECT_EQ(Map.LAxis, 0);
        EXPECT_EQ(Map.Size[1] % 2, 0);
        EXPECT_EQ(Map.Size[2] % 2, 0);
    }
}

// Every point of the surface lies inside a fitted sphere grown by one voxel edge (500 random points
// on each shape), and the fit keeps to the cap.
TEST(VoxelMap, SpheresCoverTheSurface) {
    struct {
        const char* Name;
        TSoup Soup;
        float Spr;
    } Cases[] = {{"sphere r 20", SphereSoup(20), 0.6f}, {"box 40x20x10", BoxSoup({-20, -10, -5}, {20, 10, 5}), 0.6f},
                 {"thin box 60x8x8", BoxSoup({-30, -4, -4}, {30, 4, 4}), 0.6f}};
    std::mt19937 Rng(7);
    for (auto& C : Cases) {
        TMeshed M = Build(C.Soup);
        TVoxelMap Map;
        Map.GetSurface(*M.Tree, 1, 6, C.Spr);
        Map.GetSurface2(*M.Tree, 4, 1);
        Map.GetCoverage();
        Map.MergeSpheresF(1, 0);
        ASSERT_FALSE(Map.Sp.empty()) << C.Name;
        EXPECT_LE(Map.Sp.size(), size_t(MaxColSpheres)) << C.Name;
        // The surface spheres sit at the corners of the voxel blocks nearest the surface, pushed in
        // a little: a point of the surface may lie up to one voxel edge beyond them.
        const float Tolerance = Map.VoxelEdge()[size_t(Map.LAxis)];
        // Random points on random faces, area-weighted.
        std::vector<double> Area;
        double Total = 0;
        for (const TA3i& T : C.Soup.Tri) {
            TA3f A, B, X;
            SubVec3To(A, C.Soup.Pos[size_t(T[1])], C.Soup.Pos[size_t(T[0])]);
            SubVec3To(B, C.Soup.Pos[size_t(T[2])], C.Soup.Pos[size_t(T[0])]);
            Total += 0.5 * LengthVec3(CrossVec3To(X, A, B));
            Area.push_back(Total);
        }
        std::uniform_real_distribution<double> U(0, 1);
        int32_t Outside = 0;
        for (int32_t I = 0; I < 500; ++I) {
            const size_t F = size_t(std::lower_bound(Area.begin(), Area.end(), U(Rng) * Total) - Area.begin());
            const TA3i& T = C.Soup.Tri[std::min(F, C.Soup.Tri.size() - 1)];
            double A = U(Rng), B = U(Rng);
            if (A + B > 1) {
                A = 1 - A;
                B = 1 - B;
            }
            TA3f P{};
            for (size_t K = 0; K < 3; ++K)
                P[K] = float(C.Soup.Pos[size_t(T[0])][K] * (1 - A - B) + C.Soup.Pos[size_t(T[1])][K] * A +
                             C.Soup.Pos[size_t(T[2])][K] * B);
            bool In = false;
            for (const TSphere& S : Map.Sp) In = In || DistSqVec3(P, S.Cnt) <= (S.Rds + Tolerance) * (S.Rds + Tolerance);
            Outside += !In;
        }
        EXPECT_EQ(Outside, 0) << C.Name << ": points outside every sphere of " << Map.Sp.size();
    }
}

// A fit that would pass the cap keeps the largest spheres and says so.
TEST(VoxelMap, SphereCapKeepsTheLargest) {
    // A plate 96 cells long and fine in the other axes makes thousands of surface spheres.
    TMeshed M = Build(BoxSoup({-300, -100, -6}, {300, 100, 6}));
    TVoxelMap Map;
    Map.GetSurface(*M.Tree, 1, 6, 1.0f);
    ASSERT_EQ(Map.Size[0], 96);
    Map.GetSurface2(*M.Tree, 4, 1);
    Map.GetCoverage();
    TCatchSink Sink;
    Map.MergeSpheresS(1, 0);
    const std::vector<std::string> Messages = CaughtEntries();
    EXPECT_EQ(Map.Sp.size(), size_t(MaxColSpheres));
    ASSERT_GT(Map.CutSpheres, 0);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("|Dynamics Volumes|"), std::string::npos) << Messages[0];
}

// The part tetrahedron: along the box axes, the smaller half extents padded to a fifth of the
// largest and never below 6.
TEST(PartBody, TetrahedronPadding) {
    struct {
        TA3f Ext;
        bool Fixed;
        TA3f Expect;   // the half extents the points span, per axis
    } Cases[] = {{{50, 20, 10}, false, {50, 20, 10}},   // nothing to pad
                 {{50, 3, 2}, false, {50, 10, 10}},     // both padded to a fifth of 50
                 {{20, 2, 1}, false, {20, 6, 6}},       // a fifth is 4: at least 6
                 {{4, 3, 5}, true, {6, 6, 6}}};
    for (const auto& C : Cases) {
        const TA4x3f P = MotilePartTetra(C.Ext, {1, 2, 3}, C.Fixed);
        for (size_t K = 0; K < 3; ++K) {
            float Lo = 1e9f, Hi = -1e9f;
            for (const TA3f& Q : P) {
                Lo = std::min(Lo, Q[K] - float(K + 1));
                Hi = std::max(Hi, Q[K] - float(K + 1));
            }
            // Points lie at +-sqrt(2) e on the two smaller axes and +-e on the largest.
            const float Span = std::max(std::fabs(Lo), std::fabs(Hi));
            EXPECT_TRUE(std::fabs(Span - C.Expect[K]) < 1e-3f || std::fabs(Span - std::sqrt(2.0f) * C.Expect[K]) < 1e-3f)
                << "axis " << K << " of " << C.Ext[0] << "," << C.Ext[1] << "," << C.Ext[2] << ": " << Span;
        }
        TA3f A, B, X;
        SubVec3To(A, P[1], P[0]);
        SubVec3To(B, P[2], P[0]);
        SubVec3To(X, P[3], P[0]);
        TA3f N;
        EXPECT_GT(std::fabs(DotVec3(CrossVec3To(N, A, B), X)), 1.0f) << "not flat";
    }
}

// A part body from a closed mesh: mass from the voxels, point weights all positive, spheres set;
// from a mesh without faces: reported, a mass from its box, still a tetrahedron.
TEST(PartBody, BuiltFromItsMeshOrFromItsBox) {
    TCatchSink Sink;
    TMeshed M = Build(BoxSoup({-20, -10, -5}, {20, 10, 5}));
    M.Mesh->Name = StrToCStr("slab");
    TTetraRBD B;
    TA3f Centre;
    ASSERT_TRUE(BuildMotilePartBody(B, *M.Mesh, false, &Centre));
    EXPECT_NEAR(10000 / B.IMass, 8000, 800);
    EXPECT_EQ(B.Volume, B.IMass);
    for (float W : B.PrtMass) {
        EXPECT_TRUE(std::isfinite(W));
        EXPECT_GT(W, 0);
    }
    ASSERT_NE(B.ColSp, nullptr);
    EXPECT_FALSE(B.ColSp->empty());
    EXPECT_TRUE(CaughtEntries().empty());

    auto Empty = std::make_unique<TMesh>();
    Empty->Name = StrToCStr("nothing");
    Empty->CBExt = {10, 4, 2};
    TTetraRBD E;
    EXPECT_FALSE(BuildMotilePartBody(E, *Empty, false));
    EXPECT_NEAR(E.IMass, 10000 / (8 * 10 * 4 * 2.0f), 1e-3);
    EXPECT_TRUE(std::isfinite(E.IDPoint[0][0]));
    ASSERT_EQ(CaughtEntries().size(), 1u);
    EXPECT_NE(CaughtEntries()[0].find("Dynamics Volumes|Error generating collision volumes for nothing"), std::string::npos)
        << CaughtEntries()[0];
}
