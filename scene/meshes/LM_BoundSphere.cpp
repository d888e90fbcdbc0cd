#include "scene/meshes/LM_BoundSphere.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/maths/LM_VectorsD.h"

namespace {

constexpr double DegenerateTolerance = 1e-7;  // on the triangle and tetrahedron determinants
constexpr float EmptyRadius = 4000;

TA3d MidPoint(const TA3d& A, const TA3d& B) {
    TA3d R;
    return LerpVec3dTo(R, A, B, 0.5);
}

// One row of the candidate tables: the sphere through the support slots On (and the new point),
// which must then contain the support slots In. An empty In list means no containment test.
struct TCandidate {
    int OnCount;
    int On[3];
    int InCount;
    int In[3];
};

// UpdateSupport1: the two-point sphere, always taken.
constexpr TCandidate Support1Table[] = {{1, {0}, 0, {}}};
constexpr TCandidate Support2Table[] = {
    {1, {0}, 1, {1}}, {1, {1}, 1, {0}},
    {2, {0, 1}, 0, {}},
};
constexpr TCandidate Support3Table[] = {
    {1, {0}, 2, {1, 2}}, {1, {1}, 2, {0, 2}}, {1, {2}, 2, {0, 1}},
    {2, {0, 1}, 1, {2}}, {2, {0, 2}, 1, {1}}, {2, {1, 2}, 1, {0}},
    {3, {0, 1, 2}, 0, {}},
};
constexpr TCandidate Support4Table[] = {
    {1, {0}, 3, {1, 2, 3}}, {1, {1}, 3, {0, 2, 3}}, {1, {2}, 3, {0, 1, 3}}, {1, {3}, 3, {0, 1, 2}},
    {2, {0, 1}, 2, {2, 3}}, {2, {0, 2}, 2, {1, 3}}, {2, {0, 3}, 2, {1, 2}},
    {2, {1, 2}, 2, {0, 3}}, {2, {1, 3}, 2, {0, 2}}, {2, {2, 3}, 2, {0, 1}},
    {3, {0, 1, 2}, 1, {3}}, {3, {0, 1, 3}, 1, {2}}, {3, {0, 2, 3}, 1, {1}}, {3, {1, 2, 3}, 1, {0}},
};

TBoundSphereD BuildCandidate(const TCandidate& C, const TA3d* Q, const TA3d& X) {
    switch (C.OnCount) {
    case 1: return SphereOfTwoPoints(Q[C.On[0]], X);
    case 2: return SphereOfThreePoints(Q[C.On[0]], Q[C.On[1]], X);
    default: return SphereOfFourPoints(Q[C.On[0]], Q[C.On[1]], Q[C.On[2]], X);
    }
}

// Judges the candidates in table order: the smallest that contains its listed points wins. Failing
// that, the one whose first failed containment test missed by least; failing that, the first row.
template <size_t N>
void ChooseSupport(const TCandidate (&Table)[N], int32_t I, const TA3d* Points, TUpdtSupport& Support,
                   TBoundSphereD& S) {
    TA3d Q[4];
    for (int K = 0; K < Support.Quantity; ++K) Q[K] = Points[Support.index[K]];
    double Best = UnusableRdsSq, LeastMiss = std::numeric_limits<double>::max();
    int BestRow = -1, MissRow = -1;
    TBoundSphereD Spheres[N];
    for (size_t Row = 0; Row < N; ++Row) {
        const TCandidate& C = Table[Row];
        Spheres[Row] = BuildCandidate(C, Q, Points[I]);
        if (!(Spheres[Row].RdsSq < Best)) continue;
        double Diff = 0;
        bool Holds = true;
        for (int K = 0; K < C.InCount && Holds; ++K) Holds = SphereContainsPoint(Q[C.In[K]], Spheres[Row], Diff);
        if (Holds) {
            Best = Spheres[Row].RdsSq;
            BestRow = int(Row);
        } else if (Diff < LeastMiss) {
            LeastMiss = Diff;
            MissRow = int(Row);
        }
    }
    const int Row = BestRow >= 0 ? BestRow : MissRow >= 0 ? MissRow : 0;
    S = Spheres[Row];
    const TA4i Old = Support.index;
    for (int K = 0; K < Table[Row].OnCount; ++K) Support.index[K] = Old[Table[Row].On[K]];
    Support.index[Table[Row].OnCount] = I;
    Support.Quantity = Table[Row].OnCount + 1;
}

// Rounding can leave the search with points just outside (an update that does not grow the sphere
// moves on); widening the radius around the found centre restores the guarantee.
void WidenToEnclose(const std::vector<TA3d>& Pts, TBoundSphereD& S) {
    for (const TA3d& P : Pts) {
        double Diff;
        if (!SphereContainsPoint(P, S, Diff)) S.RdsSq = DistSqVec3d(P, S.Cnt);
    }
}

}  // namespace

// -- Working spheres ---------------------------------------------------------------------------

bool SphereContainsPoint(const TA3d& P, const TBoundSphereD& S, double& Diff) {
    Diff = DistSqVec3d(P, S.Cnt) - S.RdsSq;
    return Diff <= ContainTolerance;
}

TBoundSphereD SphereOfOnePoint(const TA3d& P) { return {P, 0}; }

TBoundSphereD SphereOfTwoPoints(const TA3d& P0, const TA3d& P1) {
    return {MidPoint(P0, P1), DistSqVec3d(P0, P1) * 0.25};
}

TBoundSphereD SphereOfThreePoints(const TA3d& P0, const TA3d& P1, const TA3d& P2) {
    TA3d S, T;
    SubVec3dTo(S, P1, P0);
    SubVec3dTo(T, P2, P0);
    const double A = DotVec3d(S, S), B = DotVec3d(S, T), C = DotVec3d(T, T);
    const double E = 2 * (A * C - B * B);
    if (std::fabs(E) <= DegenerateTolerance) return {{}, UnusableRdsSq};
    // The circumcentre is P0 + F S + G T; a weight outside the triangle means an obtuse corner,
    // whose opposite edge then bounds all three points.
    const double F = (A * C - C * B) / E, G = (A * C - A * B) / E;
    TBoundSphereD R;
    if (F <= 0) {
        R.Cnt = MidPoint(P0, P2);
    } else if (G <= 0) {
        R.Cnt = MidPoint(P0, P1);
    } else if (F + G >= 1) {
        R.Cnt = MidPoint(P1, P2);
        R.RdsSq = DistSqVec3d(R.Cnt, P1);
        return R;
    } else {
        MAddVec3dTo(R.Cnt, P0, S, F);
        MAddVec3d(R.Cnt, T, G);
    }
    R.RdsSq = DistSqVec3d(R.Cnt, P0);
    return R;
}

TBoundSphereD SphereOfFourPoints(const TA3d& P0, const TA3d& P1, const TA3d& P2, const TA3d& P3) {
    // Centre = P3 + sum u_k E_k, equally far from all four: A u = B with A[j][k] = E_j . E_k,
    // B_k = |E_k|^2 / 2, solved through the adjugate of the symmetric A.
    TA3d E[3];
    SubVec3dTo(E[0], P0, P3);
    SubVec3dTo(E[1], P1, P3);
    SubVec3dTo(E[2], P2, P3);
    const double A00 = DotVec3d(E[0], E[0]), A01 = DotVec3d(E[0], E[1]), A02 = DotVec3d(E[0], E[2]);
    const double A11 = DotVec3d(E[1], E[1]), A12 = DotVec3d(E[1], E[2]), A22 = DotVec3d(E[2], E[2]);
    const double C00 = A11 * A22 - A12 * A12, C01 = A02 * A12 - A01 * A22, C02 = A01 * A12 - A02 * A11;
    const double C11 = A00 * A22 - A02 * A02, C12 = A01 * A02 - A00 * A12, C22 = A00 * A11 - A01 * A01;
    const double Det = A00 * C00 + A01 * C01 + A02 * C02;
    if (std::fabs(Det) <= DegenerateTolerance) return {{0, 0, 0}, UnusableRdsSq};
    const double B0 = A00 * 0.5, B1 = A11 * 0.5, B2 = A22 * 0.5;
    const double U0 = (C00 * B0 + C01 * B1 + C02 * B2) / Det;
    const double U1 = (C01 * B0 + C11 * B1 + C12 * B2) / Det;
    const double U2 = (C02 * B0 + C12 * B1 + C22 * B2) / Det;
    TA3d Offset;
    ScaleVec3dTo(Offset, E[0], U0);
    MAddVec3d(Offset, E[1], U1);
    MAddVec3d(Offset, E[2], U2);
    TBoundSphereD R;
    ScaleVec3dTo(R.Cnt, P0, U0);
    MAddVec3d(R.Cnt, P1, U1);
    MAddVec3d(R.Cnt, P2, U2);
    MAddVec3d(R.Cnt, P3, 1 - U0 - U1 - U2);
    R.RdsSq = LengthSqVec3d(Offset);
    return R;
}

// -- Support set -------------------------------------------------------------------------------

bool TUpdtSupport::Contains(int32_t Idx, const TA3d*) const {
    for (int32_t K = 0; K < Quantity; ++K) {
        if (index[K] == Idx) return true;
    }
    return false;
}

void UpdateSupport1(int32_t I, const TA3d* Points, TUpdtSupport& Support, TBoundSphereD& S) {
    ChooseSupport(Support1Table, I, Points, Support, S);
}
void UpdateSupport2(int32_t I, const TA3d* Points, TUpdtSupport& Support, TBoundSphereD& S) {
    ChooseSupport(Support2Table, I, Points, Support, S);
}
void UpdateSupport3(int32_t I, const TA3d* Points, TUpdtSupport& Support, TBoundSphereD& S) {
    ChooseSupport(Support3Table, I, Points, Support, S);
}
void UpdateSupport4(int32_t I, const TA3d* Points, TUpdtSupport& Support, TBoundSphereD& S) {
    ChooseSupport(Support4Table, I, Points, Support, S);
}

// -- Result ------------------------------------------------------------------------------------

void MinBoundingSphere(int32_t Count, const TA3f* Points, TA4f& Sphere) {
    if (Count < 1 || !Points) {
        Sphere[3] = EmptyRadius;
        return;
    }
    // Plain double arithmetic throughout; the floating-point control state is never touched.
    std::vector<TA3d> Pts(static_cast<size_t>(Count));
    SinglesToDoubles(Points[0].data(), Pts[0].data(), 3 * Count);
    using TUpdate = void (*)(int32_t, const TA3d*, TUpdtSupport&, TBoundSphereD&);
    static constexpr TUpdate Updates[4] = {UpdateSupport1, UpdateSupport2, UpdateSupport3, UpdateSupport4};

    TBoundSphereD S = SphereOfOnePoint(Pts[0]);
    TUpdtSupport Support;
    Support.Quantity = 1;
    Support.index[0] = 0;
    const int64_t MaxRestarts = int64_t(MaxRestartsPerPoint) * Count;
    int64_t Restarts = 0;
    for (int32_t I = 1; I < Count && Restarts <= MaxRestarts;) {
        double Diff;
        if (Support.Contains(I, Pts.data()) || SphereContainsPoint(Pts[size_t(I)], S, Diff)) {
            ++I;
            continue;
        }
        TBoundSphereD Grown;
        Updates[Support.Quantity - 1](I, Pts.data(), Support, Grown);
        if (Grown.RdsSq > S.RdsSq) {
            S = Grown;
            I = 0;
            ++Restarts;
        } else {
            ++I;
        }
    }
    WidenToEnclose(Pts, S);
    TA3f Cnt;
    Vec3dToVec3f(S.Cnt, Cnt);
    Sphere = {Cnt[0], Cnt[1], Cnt[2], float(std::sqrt(S.RdsSq))};
}
