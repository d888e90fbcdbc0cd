// The smallest sphere enclosing a set of points, for the directional shadow map, which fits its
// projection around the corners of the visible volume. Welzl's method in its incremental form:
// whenever a point lies outside the current sphere, a new sphere is built from it and the current
// support points (at most four), and the scan starts over. Worked in double precision on a copy of
// the points. No state: any thread may call it (the shadow map calls it on the main thread).
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"

// -- Result ------------------------------------------------------------------------------------
// Sphere := (centre x, y, z, radius) of the smallest sphere around Points[0..Count-1]. Count below 1
// sets only the radius, to 4000, and leaves the centre as it was. The result always encloses every
// point (within the containment tolerance), even on input where rounding stalls the search.
void MinBoundingSphere(int32_t Count, const TA3f* Points, TA4f& Sphere);

// -- Working spheres ---------------------------------------------------------------------------
// A candidate sphere: centre and squared radius. UnusableRdsSq marks a degenerate candidate
// (collinear or coplanar points), which is never chosen.
struct TBoundSphereD {
    TA3d Cnt{};
    double RdsSq = 0;
};

inline constexpr double UnusableRdsSq = 3.4e38;
inline constexpr double ContainTolerance = 0.00001;  // on |P - C|^2 - r^2
// Restarts of the scan before it gives up refining and only widens the sphere to take in every point;
// exact arithmetic needs far fewer, rounding on cospherical input could otherwise cycle.
inline constexpr int32_t MaxRestartsPerPoint = 64;

// Diff := |P - C|^2 - r^2; true when Diff is at most ContainTolerance.
bool SphereContainsPoint(const TA3d& P, const TBoundSphereD& S, double& Diff);
TBoundSphereD SphereOfOnePoint(const TA3d& P);
TBoundSphereD SphereOfTwoPoints(const TA3d& P0, const TA3d& P1);
// The smallest sphere of three points: the circumcircle, or the sphere on the edge opposite an
// obtuse corner. Nearly collinear points give an unusable candidate.
TBoundSphereD SphereOfThreePoints(const TA3d& P0, const TA3d& P1, const TA3d& P2);
// The sphere through four points; nearly coplanar points give an unusable candidate at the origin.
TBoundSphereD SphereOfFourPoints(const TA3d& P0, const TA3d& P1, const TA3d& P2, const TA3d& P3);

// -- Support set -------------------------------------------------------------------------------
// The points (indices into the point array) that the current sphere rests on.
class TUpdtSupport {
public:
    int32_t Quantity = 0;  // 1 to 4 once in use
    TA4i index{};          // the first Quantity entries are used

    bool Contains(int32_t Idx, const TA3d* Pts) const;  // Pts is not read
};

// The smallest sphere through point I that encloses the current support points, chosen from a
// fixed table of candidates per support size; Support becomes that sphere's points, with I last.
void UpdateSupport1(int32_t I, const TA3d* Points, TUpdtSupport& Support, TBoundSphereD& S);
void UpdateSupport2(int32_t I, const TA3d* Points, TUpdtSupport& Support, TBoundSphereD& S);
void UpdateSupport3(int32_t I, const TA3d* Points, TUpdtSupport& Support, TBoundSphereD& S);
void UpdateSupport4(int32_t I, const TA3d* Points, TUpdtSupport& Support, TBoundSphereD& S);
