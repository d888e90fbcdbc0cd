#include "scene/meshes/LM_BoundSphere.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

TA4f Solve(const std::vector<TA3f>& Pts) {
    TA4f S = {-1, -1, -1, -1};
    MinBoundingSphere(int32_t(Pts.size()), Pts.data(), S);
    return S;
}

float DistTo(const TA3f& P, const TA4f& S) {
    return std::sqrt((P[0] - S[0]) * (P[0] - S[0]) + (P[1] - S[1]) * (P[1] - S[1]) + (P[2] - S[2]) * (P[2] - S[2]));
}

void ExpectSphere(const TA4f& Got, const TA3f& Cnt, float Rds, float Tol, const char* What) {
    for (int I = 0; I < 3; ++I) EXPECT_NEAR(Got[I], Cnt[I], Tol) << What << " axis " << I;
    EXPECT_NEAR(Got[3], Rds, Tol) << What << " radius";
}

// -- Brute force, independent of the unit: the smallest sphere is fixed by 2, 3 or 4 of the points
// on its surface, so the smallest enclosing sphere among all diametral spheres, circumcircles and
// circumspheres is the answer.
struct TBall { TA3d C; double R; };

TA3d Sub(const TA3d& A, const TA3d& B) { return {A[0] - B[0], A[1] - B[1], A[2] - B[2]}; }
double Dot(const TA3d& A, const TA3d& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }
TA3d Cross(const TA3d& A, const TA3d& B) {
    return {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]};
}
double Det3(const TA3d& A, const TA3d& B, const TA3d& C) { return Dot(A, Cross(B, C)); }

// The ball centred on P0 + x through P0, x solving x . E_k = B_k (Cramer's rule).
bool CircumFromRows(const TA3d& P0, const TA3d (&E)[3], const TA3d& B, TBall& Out) {
    const double D = Det3(E[0], E[1], E[2]);
    if (std::fabs(D) < 1e-9) return false;
    // Columns of the row matrix are replaced by B in turn.
    const TA3d C0 = {E[0][0], E[1][0], E[2][0]}, C1 = {E[0][1], E[1][1], E[2][1]}, C2 = {E[0][2], E[1][2], E[2][2]};
    const double DetT = Det3(C0, C1, C2);
    const TA3d X = {Det3(B, C1, C2) / DetT, Det3(C0, B, C2) / DetT, Det3(C0, C1, B) / DetT};
    Out.C = {P0[0] + X[0], P0[1] + X[1], P0[2] + X[2]};
    Out.R = std::sqrt(Dot(X, X));
    return true;
}

std::vector<TBall> CandidateBalls(const std::vector<TA3d>& P) {
    std::vector<TBall> Balls;
    const size_t N = P.size();
    for (size_t A = 0; A < N; ++A)
        for (size_t B = A + 1; B < N; ++B) {
            const TA3d C = {(P[A][0] + P[B][0]) / 2, (P[A][1] + P[B][1]) / 2, (P[A][2] + P[B][2]) / 2};
            Balls.push_back({C, std::sqrt(Dot(Sub(P[A], C), Sub(P[A], C)))});
            for (size_t D = B + 1; D < N; ++D) {
                // A circle: equally far from the three points and in their plane (x . normal = 0).
                const TA3d E1 = Sub(P[B], P[A]), E2 = Sub(P[D], P[A]), Nrm = Cross(E1, E2);
                TBall Ball;
                const TA3d Rows[3] = {E1, E2, Nrm};
                if (CircumFromRows(P[A], Rows, {Dot(E1, E1) / 2, Dot(E2, E2) / 2, 0}, Ball)) Balls.push_back(Ball);
                for (size_t F = D + 1; F < N; ++F) {
                    const TA3d E3 = Sub(P[F], P[A]);
                    const TA3d Rows4[3] = {E1, E2, E3};
                    if (CircumFromRows(P[A], Rows4, {Dot(E1, E1) / 2, Dot(E2, E2) / 2, Dot(E3, E3) / 2}, Ball))
                        Balls.push_back(Ball);
                }
            }
        }
    return Balls;
}

double BruteForceRadius(const std::vector<TA3d>& P) {
    double Best = 1e300;
    for (const TBall& Ball : CandidateBalls(P)) {
        bool Holds = true;
        for (const TA3d& Q : P) Holds = Holds && std::sqrt(Dot(Sub(Q, Ball.C), Sub(Q, Ball.C))) <= Ball.R + 1e-7;
        if (Holds) Best = std::min(Best, Ball.R);
    }
    return Best;
}

}  // namespace

// -- Small sets with known answers -------------------------------------------------------------

TEST(MinBoundingSphere, KnownSets) {
    const float Sqrt3 = std::sqrt(3.0f);
    struct TCase { const char* Name; std::vector<TA3f> Pts; TA3f Cnt; float Rds; };
    const std::vector<TCase> Cases = {
        {"OnePoint", {{3, -4, 5}}, {3, -4, 5}, 0},
        {"TwoPoints", {{1, 2, 3}, {5, 2, 6}}, {3, 2, 4.5f}, 2.5f},
        {"ObtuseTriangleUsesLongestEdge", {{0, 0, 0}, {10, 0, 0}, {4, 1, 0}}, {5, 0, 0}, 5},
        {"EquilateralTriangle", {{0, 0, 0}, {6, 0, 0}, {3, 3 * Sqrt3, 0}}, {3, Sqrt3, 0}, 2 * Sqrt3},
        {"UnitCubeCorners", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}},
         {0.5f, 0.5f, 0.5f}, Sqrt3 / 2},
        {"UnitCubeCornersShuffled",
         {{1, 1, 1}, {0, 0, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}},
         {0.5f, 0.5f, 0.5f}, Sqrt3 / 2},
        {"CollinearTriple", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {1, 0, 0}, 1},
        {"CollinearLongestLast", {{1, 0, 0}, {2, 0, 0}, {0, 0, 0}, {7, 0, 0}}, {3.5f, 0, 0}, 3.5f},
        {"RegularTetrahedron", {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, {0, 0, 0}, Sqrt3},
        {"InteriorPointsIgnored", {{0, 0, 0}, {0.1f, 0.2f, 0.1f}, {-4, 0, 0}, {0, 3, 0}, {4, 0, 0}}, {0, 0, 0}, 4},
        {"AllTheSame", {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, {2, 2, 2}, 0},
    };
    for (const TCase& C : Cases) ExpectSphere(Solve(C.Pts), C.Cnt, C.Rds, 1e-5f, C.Name);
}

TEST(MinBoundingSphere, NoPointsSetsOnlyTheRadius) {
    TA4f S = {1, 2, 3, 9};
    MinBoundingSphere(0, nullptr, S);
    EXPECT_EQ(S, (TA4f{1, 2, 3, 4000}));
    MinBoundingSphere(-5, nullptr, S);
    EXPECT_EQ(S[3], 4000);
}

// -- Candidate spheres -------------------------------------------------------------------------

TEST(BoundSphereCandidates, DegenerateInputIsUnusable) {
    const TBoundSphereD Line = SphereOfThreePoints({0, 0, 0}, {1, 1, 1}, {3, 3, 3});
    EXPECT_EQ(Line.RdsSq, UnusableRdsSq);
    const TBoundSphereD Flat = SphereOfFourPoints({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 7, 0});
    EXPECT_EQ(Flat.RdsSq, UnusableRdsSq);
    EXPECT_EQ(Flat.Cnt, (TA3d{0, 0, 0}));
}

TEST(BoundSphereCandidates, ThreeAndFourPointSpheres) {
    // A right angle at P0: the circumcentre sits on the hypotenuse, which the F + G >= 1 branch takes.
    const TBoundSphereD Right = SphereOfThreePoints({0, 0, 0}, {4, 0, 0}, {0, 6, 0});
    EXPECT_NEAR(Right.Cnt[0], 2, 1e-12);
    EXPECT_NEAR(Right.Cnt[1], 3, 1e-12);
    EXPECT_NEAR(Right.RdsSq, 13, 1e-12);
    // The obtuse corner in each of the three places picks the opposite edge.
    struct TCase { const char* Name; TA3d P0, P1, P2; TA3d Cnt; };
    const TCase Cases[] = {
        {"ObtuseAtP1", {0, 0, 0}, {5, 1, 0}, {10, 0, 0}, {5, 0, 0}},
        {"ObtuseAtP2", {0, 0, 0}, {10, 0, 0}, {5, 1, 0}, {5, 0, 0}},
        {"ObtuseAtP0", {5, 1, 0}, {0, 0, 0}, {10, 0, 0}, {5, 0, 0}},
    };
    for (const TCase& C : Cases) {
        const TBoundSphereD S = SphereOfThreePoints(C.P0, C.P1, C.P2);
        for (int I = 0; I < 3; ++I) EXPECT_NEAR(S.Cnt[I], C.Cnt[I], 1e-12) << C.Name;
        EXPECT_NEAR(S.RdsSq, 25, 1e-9) << C.Name;
    }
    const TBoundSphereD Tetra = SphereOfFourPoints({2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {0, 0, 0});
    for (int I = 0; I < 3; ++I) EXPECT_NEAR(Tetra.Cnt[I], (TA3d{1, 1.5, 2})[I], 1e-12);
    EXPECT_NEAR(Tetra.RdsSq, 1 + 2.25 + 4, 1e-12);
}

TEST(BoundSphereCandidates, CollinearSupportPrefersTheTwoPointSphere) {
    // Support {0, 1} and a third point on their line: the three-point candidate is degenerate,
    // the sphere of Q0 and X holds Q1.
    const TA3d Pts[3] = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}};
    TUpdtSupport Support;
    Support.Quantity = 2;
    Support.index = {0, 1, 0, 0};
    TBoundSphereD S;
    UpdateSupport2(2, Pts, Support, S);
    EXPECT_NEAR(S.Cnt[0], 1.5, 1e-12);
    EXPECT_NEAR(S.RdsSq, 2.25, 1e-12);
    EXPECT_EQ(Support.Quantity, 2);
    EXPECT_EQ(Support.index[0], 0);
    EXPECT_EQ(Support.index[1], 2);
    EXPECT_TRUE(Support.Contains(2, Pts));
    EXPECT_FALSE(Support.Contains(1, Pts));
}

TEST(BoundSphereCandidates, UpdateSupport4KeepsEveryOldPointInside) {
    // Four support points on a tetrahedron and a new point far out along +x.
    const TA3d Pts[5] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}, {6, 0, 0}};
    TUpdtSupport Support;
    Support.Quantity = 4;
    Support.index = {0, 1, 2, 3};
    TBoundSphereD S;
    UpdateSupport4(4, Pts, Support, S);
    double Diff;
    for (const TA3d& P : Pts) EXPECT_TRUE(SphereContainsPoint(P, S, Diff)) << Diff;
    EXPECT_EQ(Support.index[Support.Quantity - 1], 4) << "the new point comes last";
    EXPECT_LT(Support.Quantity, 4) << "the far point needs fewer than all old points";
}

// -- Random sets -------------------------------------------------------------------------------

// Every point inside and the radius no larger than the brute-force minimum, over general sets and
// over the awkward ones: coplanar, collinear, cospherical and repeated points.
TEST(MinBoundingSphere, MatchesBruteForceOnRandomSets) {
    std::mt19937 Rng(5150);
    std::uniform_real_distribution<float> Unit(-1, 1);
    std::uniform_int_distribution<int> Size(5, 12);
    enum TShape { General, Flat, Line, Sphere, Repeats, ShapeCount };
    for (int Trial = 0; Trial < 400; ++Trial) {
        const TShape Shape = TShape(Trial % ShapeCount);
        const TA3f Base = {Unit(Rng) * 20, Unit(Rng) * 20, Unit(Rng) * 20};
        std::vector<TA3f> Pts(size_t(Size(Rng)));
        for (size_t K = 0; K < Pts.size(); ++K) {
            TA3f D = {Unit(Rng) * 10, Unit(Rng) * 10, Unit(Rng) * 10};
            if (Shape == Flat) D[2] = 0;
            if (Shape == Line) D = {D[0], D[0] * 0.5f, -D[0]};
            if (Shape == Sphere) {
                const float L = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
                for (float& C : D) C *= 8 / L;
            }
            if (Shape == Repeats && K % 2 == 1) {
                Pts[K] = Pts[K - 1];
                continue;
            }
            Pts[K] = {Base[0] + D[0], Base[1] + D[1], Base[2] + D[2]};
        }
        const TA4f S = Solve(Pts);
        std::vector<TA3d> Pd;
        for (const TA3f& P : Pts) Pd.push_back({P[0], P[1], P[2]});
        const double Want = BruteForceRadius(Pd);
        for (const TA3f& P : Pts) {
            EXPECT_LE(DistTo(P, S), S[3] + 1e-4f) << "trial " << Trial << " shape " << Shape;
        }
        EXPECT_LE(S[3], Want + 1e-4) << "trial " << Trial << " shape " << Shape;
        EXPECT_GE(S[3], Want - 1e-4) << "trial " << Trial << " shape " << Shape;
    }
}

// Many points on one sphere, where every update ties with the sphere it replaces: the search must
// end with every point inside.
TEST(MinBoundingSphere, EndsOnLargeCosphericalSets) {
    std::vector<TA3f> Pts;
    for (int I = 0; I < 40; ++I)
        for (int J = 0; J < 20; ++J) {
            const float Lon = I * 0.15707963f, Lat = -1.4f + J * 0.14f;
            Pts.push_back({50 * std::cos(Lat) * std::cos(Lon), 50 * std::sin(Lat), 50 * std::cos(Lat) * std::sin(Lon)});
        }
    Pts.insert(Pts.end(), Pts.begin(), Pts.begin() + 100);  // and repeats
    const TA4f S = Solve(Pts);
    for (const TA3f& P : Pts) {
        EXPECT_LE(DistTo(P, S), S[3] + 1e-3f);
    }
    EXPECT_NEAR(S[3], 50, 0.5f);
}
