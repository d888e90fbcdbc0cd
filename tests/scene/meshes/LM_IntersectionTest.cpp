/*
 * Checks convex hulls held as face planes with optional point lists, together with sphere, box and
 * segment helpers. Most hull tests build a box with MakeBox, run one operation on it, such as a
 * cut, copy, sweep or portal clip, and judge the result with ExpectWellFormedHull, Inside or exact
 * plane values. Two plane forms meet here: a stored face holds n and d with n . p + d = 0 on the
 * face, while cutting and mirroring planes are passed as n and d with n . p = d. Polys and Pts
 * hold the last index, not a count, so an empty hull has Polys -1 and a bare plane has Pts -1.
 */
#include "scene/meshes/LM_Intersection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/maths/LM_Matrices.h"

namespace {

// Used both as a distance and, in the edge matching of ExpectWellFormedHull, as a squared
// distance. There it lets points up to about 0.032 apart count as one.
constexpr float Eps = 1e-3f;

// A box hull with faces +x, -x, +y, -y, +z, -z, each wound counter-clockwise seen from outside:
// for outward normal n and in-plane axes u, v with u x v = n the corners run -u-v, u-v, u+v, -u+v.
TConvexVol MakeBox(const TA3f& Cnt, const TA3f& Half) {
    // N is the axis the face looks along, U and V span the face, and Sign is the direction along
    // N. The cross product of axes U and V equals Sign times axis N, which gives the winding: z x
    // y = -x, so the -x row is {0, 2, 1, -1}. Tests address faces by their place in this table,
    // for example face 2 as the +y top.
    struct TFaceAxes { int N, U, V; float Sign; };
    const TFaceAxes Axes[6] = {{0, 1, 2, 1}, {0, 2, 1, -1}, {1, 2, 0, 1}, {1, 0, 2, -1}, {2, 0, 1, 1}, {2, 1, 0, -1}};
    TConvexVol Vol;
    Vol.Poly.resize(6);
    // The last face index, so 5 stands for six faces. It has to agree with Poly.size() - 1.
    Vol.Polys = 5;
    for (int F = 0; F < 6; ++F) {
        const TFaceAxes& A = Axes[F];
        const float Su[4] = {-1, 1, 1, -1}, Sv[4] = {-1, -1, 1, 1};
        PAA3f Pt = Vol.Poly[F].AllocPoints(4);
        for (int K = 0; K < 4; ++K) {
            Pt[K] = Cnt;
            // N, U and V are a permutation of the three axes, so these three additions move each
            // coordinate once from the centre. Face 0 of a cube with half size 10 starts at (10,
            // -10, -10) and goes on to (10, 10, -10), (10, 10, 10) and (10, -10, 10).
            Pt[K][A.N] += A.Sign * Half[A.N];
            Pt[K][A.U] += Su[K] * Half[A.U];
            Pt[K][A.V] += Sv[K] * Half[A.V];
        }
    }
    // Planes are derived from the finished point lists, so this has to follow the loop. A later
    // change to the points leaves the planes stale until it is called again.
    Vol.ComputeNormals();
    return Vol;
}

TConvexVol MakeCube(float Half) { return MakeBox({0, 0, 0}, {Half, Half, Half}); }

// The largest signed distance to a face plane: above zero, the point is outside at least one face.
// With no faces the start value -1e30 comes back, which would read as deep inside, hence the
// separate Polys check in Inside.
float MaxPlaneDist(const TConvexVol& Vol, const TA3f& P) {
    float Worst = -1e30f;
    for (int32_t F = 0; F <= Vol.Polys; ++F) Worst = std::max(Worst, PlaneDistVec3(P, Vol.Poly[F].Pln));
    return Worst;
}

// An empty hull holds nothing here (the bounding-volume tests treat it the other way round).
bool Inside(const TConvexVol& Vol, const TA3f& P, float Tol = Eps) {
    return Vol.Polys >= 0 && MaxPlaneDist(Vol, P) <= Tol;
}

// A corner is listed once per face that uses it, so a cube yields 24 entries. Bare planes have Pts
// -1 and add nothing.
std::vector<TA3f> Vertices(const TConvexVol& Vol) {
    std::vector<TA3f> All;
    for (int32_t F = 0; F <= Vol.Polys; ++F)
        for (int32_t K = 0; K <= Vol.Poly[F].Pts; ++K) All.push_back(Vol.Poly[F].Pt[K]);
    return All;
}

// A closed convex hull with outward winding: every face has a polygon lying on its plane, wound so
// that its (Newell) normal agrees with the plane's; every vertex is inside every plane; every edge is
// run the other way by another face.
void ExpectWellFormedHull(const TConvexVol& Vol, const char* What) {
    // A failed ASSERT leaves only this function, and the calling test carries on. These checks
    // come first because the loops below index Poly up to Polys and need at least three points per
    // face.
    ASSERT_GE(Vol.Polys, 0) << What;
    ASSERT_EQ(int32_t(Vol.Poly.size()), Vol.Polys + 1) << What;
    for (int32_t F = 0; F <= Vol.Polys; ++F) {
        const TCHPoly& Face = Vol.Poly[F];
        ASSERT_GE(Face.Pts, 2) << What << " face " << F;
        TA3f Newell{0, 0, 0};
        for (int32_t K = 0; K <= Face.Pts; ++K) {
            const TA3f &A = Face.Pt[K], &B = Face.Pt[(K + 1) % (Face.Pts + 1)];
            EXPECT_NEAR(PlaneDistVec3(A, Face.Pln), 0, Eps) << What << " face " << F << " point " << K;
            // The sum over the edges gives a vector along the normal, twice the face area long.
            // For the +x face of a cube with half size 10 the four x terms are 400, 0, 400 and 0,
            // so 800 for an area of 400. Reversed winding flips the sign.
            Newell[0] += (A[1] - B[1]) * (A[2] + B[2]);
            Newell[1] += (A[2] - B[2]) * (A[0] + B[0]);
            Newell[2] += (A[0] - B[0]) * (A[1] + B[1]);
        }
        NormaliseVec3(Newell);
        const TA3f N = {Face.Pln[0], Face.Pln[1], Face.Pln[2]};
        // Newell has unit length, so the dot product is the cosine between the normals times the
        // length of N. Scaling the limit by that length admits planes that are not normalised,
        // such as the cap of the cut {1, 1, 1, 10}, whose normal is about 1.732 long.
        EXPECT_GT(DotVec3(Newell, N), 0.99f * LengthVec3(N)) << What << " face " << F << " is wound inwards";
        for (int32_t K = 0; K <= Face.Pts; ++K) {
            const TA3f &A = Face.Pt[K], &B = Face.Pt[(K + 1) % (Face.Pts + 1)];
            int Partners = 0;
            for (int32_t G = 0; G <= Vol.Polys; ++G) {
                const TCHPoly& Other = Vol.Poly[G];
                for (int32_t M = 0; G != F && M <= Other.Pts; ++M) {
                    const TA3f& Next = Other.Pt[(M + 1) % (Other.Pts + 1)];
                    // Looks for the edge from B back to A in another face. No partner means a gap
                    // in the surface, and more than one means overlapping or repeated faces, so
                    // the count has to be exactly one.
                    if (DistSqVec3(Other.Pt[M], B) < Eps && DistSqVec3(Next, A) < Eps) ++Partners;
                }
            }
            EXPECT_EQ(Partners, 1) << What << " face " << F << " edge " << K;
        }
    }
    for (const TA3f& P : Vertices(Vol)) EXPECT_LE(MaxPlaneDist(Vol, P), Eps) << What;
}

// The comparison is exact on purpose: a corner copied from the cube passes, while a point computed
// by interpolation could differ in its last bits. It suits cubes centred on the origin.
bool IsCorner(const TA3f& P, float Half) {
    for (float C : P)
        if (C != Half && C != -Half) return false;
    return true;
}

}  // namespace

// -- Faces -------------------------------------------------------------------------------------

TEST(ConvexVolFaces, ComputeNormalsGivesOutwardUnitPlanes) {
    const TConvexVol Cube = MakeBox({5, 0, 0}, {10, 20, 30});
    // The fourth value is minus n . p for a point on the face. The box spans x from -5 to 15, so
    // +x gives -15, and -x gives -((-1) * (-5)) = -5.
    const TA4f Want[6] = {{1, 0, 0, -15}, {-1, 0, 0, -5}, {0, 1, 0, -20},
                          {0, -1, 0, -20}, {0, 0, 1, -30}, {0, 0, -1, -30}};
    for (int F = 0; F < 6; ++F)
        for (int I = 0; I < 4; ++I) EXPECT_NEAR(Cube.Poly[F].Pln[I], Want[F][I], 1e-5f) << "face " << F << " " << I;
    ExpectWellFormedHull(Cube, "box");
}

TEST(ConvexVolFaces, ComputeNormalsLeavesDegenerateFacesFinite) {
    TConvexVol Vol;
    Vol.Poly.resize(2);
    Vol.Polys = 1;
    // The edges (1, 1, 1) and (2, 2, 2) are parallel, so their cross product is zero and there is
    // no direction to normalise. The plane must come out as four exact zeros, not as NaN from a
    // division by zero.
    const TA3f Line[3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    Vol.Poly[0].SetPoints(Line, 3);
    Vol.Poly[1].Pln = {0, 1, 0, 7};  // a bare plane keeps its values
    Vol.ComputeNormals();
    for (float C : Vol.Poly[0].Pln) EXPECT_EQ(C, 0.0f);
    EXPECT_EQ(Vol.Poly[1].Pln, (TA4f{0, 1, 0, 7}));
}

// -- Copies ------------------------------------------------------------------------------------

TEST(ConvexVolCopies, CopyTranslatedMovesPlanesIntoTheNewFrame) {
    TConvexVol Vol;
    Vol.Poly.resize(1);
    Vol.Polys = 0;
    Vol.Poly[0].Pln = {0, 1, 0, -2};
    std::unique_ptr<TConvexVol> Dst;
    Vol.CopyTranslated(Dst, {0, 5, 0});
    ASSERT_TRUE(Dst);
    // The plane y = 2 lies at y = -3 once the origin has moved to y = 5. The new constant is d + n
    // . Trn = -2 + 5 = 3, and the normal is unchanged.
    EXPECT_EQ(Dst->Poly[0].Pln, (TA4f{0, 1, 0, 3}));

    // A point's distance from a face is the same as that of its image in the translated frame.
    const TConvexVol Cube = MakeBox({1, 2, 3}, {10, 11, 12});
    TConvexVol Moved;
    Moved.Inflate = 400;
    const TA3f Trn = {30, -40, 7};
    Cube.CopyTranslated(Moved, Trn);
    ASSERT_EQ(Moved.Polys, 5);
    EXPECT_EQ(Moved.Inflate, 400) << "Inflate belongs to the destination";
    const TA3f P = {4, 9, -6};
    TA3f Local;
    // A worked case for face 0, the plane x = 11: P has x = 4 and distance 4 - 11 = -7. Its image
    // has x = 4 - 30 = -26 and the moved constant is -11 + 30 = 19, which gives -7 again.
    SubVec3To(Local, P, Trn);
    for (int F = 0; F < 6; ++F) {
        EXPECT_EQ(Moved.Poly[F].Pts, -1);
        EXPECT_EQ(Moved.Poly[F].Pt, nullptr);
        EXPECT_NEAR(PlaneDistVec3(Local, Moved.Poly[F].Pln), PlaneDistVec3(P, Cube.Poly[F].Pln), 1e-4f);
    }
}

TEST(ConvexVolCopies, CopyToGivesEveryFaceItsOwnPoints) {
    const TConvexVol Cube = MakeCube(10);
    const TA3f Portal[4] = {{-2, -2, -5}, {-2, 2, -5}, {2, 2, -5}, {2, -2, -5}};
    TConvexVol Pyramid;
    // A sliced pyramid keeps its points in one shared buffer, so this source shows whether CopyTo
    // gives the faces lists of their own instead of pointers into the source.
    ASSERT_TRUE(Cube.SlicePolygon(Portal, 4, {0, 0, 5}, Pyramid));
    // These fields get values that differ from what the copy should hold, so the checks below
    // would notice if they were carried over.
    Pyramid.Inflate = 7;
    Pyramid.ClipOPs = 0;
    Pyramid.ClipOP = {{1, 2, 3}};

    std::unique_ptr<TConvexVol> Copy;
    Pyramid.CopyTo(Copy);
    ASSERT_TRUE(Copy);
    ASSERT_EQ(Copy->Polys, Pyramid.Polys);
    EXPECT_EQ(Copy->PtBuf, nullptr);
    EXPECT_EQ(Copy->Inflate, 0);
    EXPECT_EQ(Copy->ClipOPs, -1);
    EXPECT_TRUE(Copy->ClipOP.empty());
    for (int32_t F = 0; F <= Copy->Polys; ++F) {
        const TCHPoly &Got = Copy->Poly[F], &Src = Pyramid.Poly[F];
        EXPECT_EQ(Got.Pln, Src.Pln);
        ASSERT_EQ(Got.Pts, Src.Pts);
        EXPECT_EQ(Got.Pt, Got.OwnPt.data()) << "face " << F << " must own its list";
        for (int32_t K = 0; K <= Got.Pts; ++K) EXPECT_EQ(Got.Pt[K], Src.Pt[K]);
    }
    Pyramid.Clear();  // the copy outlives its source
    EXPECT_EQ(Copy->Poly[0].Pt[1], (TA3f{0, 0, 5}));
}

TEST(ConvexVolCopies, CopyMirroredKeepsTheHullClosedAndOutward) {
    const TConvexVol Cube = MakeBox({0, 0, 0}, {10, 20, 30});
    TConvexVol Mirrored;
    // The mirror image has x' = 60 - x, so the box from -10 to 10 lands on 50 to 70 with its
    // centre at 60.
    Cube.CopyMirrored(Mirrored, {1, 0, 0, 30});  // the plane x = 30
    ExpectWellFormedHull(Mirrored, "mirrored box");
    EXPECT_TRUE(Inside(Mirrored, {60, 0, 0}));
    EXPECT_FALSE(Inside(Mirrored, {0, 0, 0}));
    // Points are mirrored and stored back to front.
    for (int32_t K = 0; K < 4; ++K) {
        const TA3f& Src = Cube.Poly[0].Pt[K];
        // A reflection reverses the sense of rotation, so a list kept in its old order would wind
        // the face inwards. Storing point K at 3 - K turns it outward again.
        EXPECT_EQ(Mirrored.Poly[0].Pt[3 - K], (TA3f{60 - Src[0], Src[1], Src[2]}));
    }
    // Bare planes are mirrored too, with nothing to recompute them from.
    TConvexVol Planes, MirroredPlanes;
    // A translation by zero moves nothing but drops the point lists, which is a short way to get
    // the same box as bare planes.
    Cube.CopyTranslated(Planes, {0, 0, 0});
    Planes.CopyMirrored(MirroredPlanes, {1, 0, 0, 30});
    for (int F = 0; F < 6; ++F)
        for (int I = 0; I < 4; ++I) EXPECT_NEAR(MirroredPlanes.Poly[F].Pln[I], Mirrored.Poly[F].Pln[I], 1e-4f);
}

// -- Slicing -----------------------------------------------------------------------------------

TEST(ConvexVolSlice, ThroughTheCentreHalvesTheCube) {
    TConvexVol Cube = MakeCube(10);
    Cube.SliceWithPlane({1, 0, 0, 0});  // keep x <= 0
    ExpectWellFormedHull(Cube, "half cube");
    // The +x face lies wholly outside and is dropped, the five others stay, and the cap is
    // appended as the last face. The total is therefore still six, with the cap at index 5.
    ASSERT_EQ(Cube.Polys, 5);
    const TCHPoly& Cap = Cube.Poly[5];
    EXPECT_EQ(Cap.Pln, (TA4f{1, 0, 0, 0}));
    EXPECT_EQ(Cap.Pts, 3);
    for (const TA3f& P : Vertices(Cube)) EXPECT_LE(P[0], 0.0f);
    EXPECT_TRUE(Inside(Cube, {-5, 9, -9}));
    EXPECT_FALSE(Inside(Cube, {1, 0, 0}));
}

TEST(ConvexVolSlice, PlaneMissingTheCubeKeepsOrEmptiesIt) {
    TConvexVol Kept = MakeCube(10);
    const std::vector<TA3f> Before = Vertices(Kept);
    // The plane x = 50 lies beyond the cube, so no cap may be added and the points have to stay
    // equal bit for bit, in the same order.
    Kept.SliceWithPlane({1, 0, 0, 50});  // the whole cube lies on the kept side
    EXPECT_EQ(Kept.Polys, 5);
    EXPECT_EQ(Vertices(Kept), Before);

    TConvexVol Gone = MakeCube(10);
    Gone.SliceWithPlane({1, 0, 0, -50});  // the whole cube lies outside
    EXPECT_EQ(Gone.Polys, -1);
    EXPECT_TRUE(Gone.Poly.empty());
    Gone.SliceWithPlane({0, 1, 0, 0});  // an empty hull stays empty
    EXPECT_EQ(Gone.Polys, -1);
}

TEST(ConvexVolSlice, VerticesOnThePlaneBecomeCapPointsWithoutDuplicates) {
    // Faces is the last face index and so the index of the cap, whereas CapPoints is a true count.
    // The diagonal cut keeps x + y <= 0: two sides and two halved ends remain, and the cap is face
    // 4. The corner cut keeps x + y + z <= 10: three corners sum to exactly 10 and only (10, 10,
    // 10), with 30, goes, so six faces remain and the cap is face 6.
    struct TCase { const char* Name; TA4f Cp; int32_t Faces; int32_t CapPoints; };
    // Sums and differences of +-10 are exact, so the corners below lie exactly on the planes.
    const float S = 0.70710677f;
    const TCase Cases[] = {
        {"DiagonalThroughFourCorners", {S, S, 0, 0}, 4, 4},    // a prism: two faces lost, two halved
        {"CornerCutThroughThreeCorners", {1, 1, 1, 10}, 6, 3},  // the corner (10, 10, 10) cut off
    };
    for (const TCase& C : Cases) {
        TConvexVol Cube = MakeCube(10);
        Cube.SliceWithPlane(C.Cp);
        ExpectWellFormedHull(Cube, C.Name);
        ASSERT_EQ(Cube.Polys, C.Faces) << C.Name;
        const TCHPoly& Cap = Cube.Poly[C.Faces];
        EXPECT_EQ(Cap.Pts + 1, C.CapPoints) << C.Name;
        for (int32_t K = 0; K <= Cap.Pts; ++K) EXPECT_TRUE(IsCorner(Cap.Pt[K], 10)) << C.Name << " cap point " << K;
        for (const TA3f& P : Vertices(Cube)) EXPECT_TRUE(IsCorner(P, 10)) << C.Name << ": no interpolated points";
    }
}

TEST(ConvexVolSlice, CapIsWoundOutwardsWhicheverFaceCrossesFirst) {
    // The cap's winding follows the first face that crossed the plane. In the first rows face 0
    // (+x) does not cross, and with face 2's list turned the first crossing face starts its walk
    // inside while face 0 lies wholly outside.
    struct TCase { const char* Name; TA4f Cp; bool TurnFace2; };
    const TCase Cases[] = {
        {"Face0OutsideFirstCutStartsInside", {1, 0, 0, 5}, true},
        {"Face0OutsideFirstCutStartsOutside", {1, 0, 0, 5}, false},
        {"Face0InsideFirstCutStartsInside", {-1, 0, 0, 5}, false},
        {"Face0InsideFirstCutStartsOutside", {-1, 0, 0, 5}, true},
        {"ObliqueFace0Outside", {0.8f, 0, 0.6f, 0}, true},
        {"Face0Crosses", {0, 0.6f, -0.8f, 2}, false},
    };
    for (const TCase& C : Cases) {
        TConvexVol Cube = MakeCube(10);
        std::vector<TA3f>& Face2 = Cube.Poly[2].OwnPt;
        // Turning the closed list by two places keeps its outline and winding but swaps the side
        // on which its first and last points lie. The first point of face 2 moves from x = -10 to
        // x = 10, and the last one the other way.
        if (C.TurnFace2) std::rotate(Face2.begin(), Face2.begin() + 2, Face2.end());
        Cube.SliceWithPlane(C.Cp);
        ExpectWellFormedHull(Cube, C.Name);
        TConvexVol Recomputed;
        Cube.CopyTo(Recomputed);
        // The cap's stored plane may simply repeat the cutting plane, so it says nothing about the
        // point order. Recomputing it from the points gives -Cp if the cap is wound inwards. The
        // cutting planes in the table have unit normals, so the values compare directly.
        Recomputed.ComputeNormals();
        for (int I = 0; I < 3; ++I) EXPECT_NEAR(Recomputed.Poly[Cube.Polys].Pln[I], C.Cp[I], 1e-5f) << C.Name;
    }
}

TEST(ConvexVolSlice, SharedBufferHullCanBeSliced) {
    const TConvexVol Cube = MakeCube(40);
    const TA3f Portal[4] = {{-10, -10, -20}, {-10, 10, -20}, {10, 10, -20}, {10, -10, -20}};
    TConvexVol Pyramid;
    ASSERT_TRUE(Cube.SlicePolygon(Portal, 4, {0, 0, 30}, Pyramid));
    Pyramid.SliceWithPlane({0, 0, -1, 10});  // keep z >= -10: closes the pyramid short of the portal
    // Slicing has to leave the shared buffer behind, since the cut faces and the new cap no longer
    // fit its overlapping layout. The four sides plus the cap make last index 4.
    EXPECT_EQ(Pyramid.PtBuf, nullptr);
    ExpectWellFormedHull(Pyramid, "closed pyramid");
    EXPECT_EQ(Pyramid.Polys, 4);
}

TEST(ConvexVolSlice, OpenHullGetsACapAlongItsWholeCut) {
    // A portal pyramid has no far face, so a cut through its open end leaves an open chain of cut
    // edges, which the cap must follow from both ends of the first one.
    struct TCase { const char* Name; TA4f Cp; float CapX; };
    const TCase Cases[] = {{"KeepLeft", {1, 0, 0, 3}, 3}, {"KeepRight", {-1, 0, 0, 3}, -3},
                           {"KeepBelow", {0, 1, 0, 3}, 0}, {"KeepAbove", {0, -1, 0, 3}, 0}};
    const TConvexVol Cube = MakeCube(100);
    const TA3f Portal[4] = {{-10, -10, -20}, {-10, 10, -20}, {10, 10, -20}, {10, -10, -20}};
    for (const TCase& C : Cases) {
        TConvexVol Pyramid;
        ASSERT_TRUE(Cube.SlicePolygon(Portal, 4, {0, 0, 30}, Pyramid));
        Pyramid.SliceWithPlane(C.Cp);
        ASSERT_EQ(Pyramid.Polys, 4) << C.Name;
        const TCHPoly& Cap = Pyramid.Poly[4];
        // For the cut x <= 3, two cap points lie on the portal edges at (3, -10, -20) and (3, 10,
        // -20). The +x side follows x = (30 - z) / 5 and reaches 3 at z = 15, where the pyramid is
        // 3 wide to either side, which gives (3, -3, 15) and (3, 3, 15).
        ASSERT_EQ(Cap.Pts, 3) << C.Name << ": two points on the portal edge, two on the pyramid's sides";
        int OnPortal = 0;
        for (int32_t K = 0; K <= Cap.Pts; ++K) {
            EXPECT_NEAR(PlaneDistVec3(Cap.Pt[K], Cap.Pln), 0, Eps) << C.Name;
            // Both ends of a portal edge have z = -20, so an interpolated point keeps that value
            // and can be compared exactly. The pyramid's other cut points lie at a greater z.
            OnPortal += Cap.Pt[K][2] == -20;
        }
        EXPECT_EQ(OnPortal, 2) << C.Name;
    }
}

// Random cuts at world scale: whatever the slicing keeps, any point inside the old hull on the kept
// side stays inside, and the hull stays closed with outward faces. Cuts that would put two cap
// points within the vertex-matching radius of each other are skipped, as the matching is sized for
// world-scale geometry.
TEST(ConvexVolSlice, KeepsEveryPointInsideTheOldHullAndThePlane) {
    std::mt19937 Rng(20240611);
    std::uniform_real_distribution<float> Unit(-1, 1), Size(10, 40);
    auto CutIsWellSeparated = [](const TConvexVol& Vol, const TA4f& Cp) {
        std::vector<TA3f> CutPts;
        for (int32_t F = 0; F <= Vol.Polys; ++F) {
            const TCHPoly& Face = Vol.Poly[F];
            for (int32_t K = 0; K <= Face.Pts; ++K) {
                const TA3f &A = Face.Pt[K], &B = Face.Pt[(K + 1) % (Face.Pts + 1)];
                const TA3f N = {Cp[0], Cp[1], Cp[2]};
                const float SA = DotVec3(A, N) - Cp[3], SB = DotVec3(B, N) - Cp[3];
                // N has unit length, so SA is a true distance. A corner closer than 3 to the plane
                // rejects the cut, a margin above the matching radius of about 2.236 that the
                // SamePoint test pins down.
                if (std::fabs(SA) < 3) return false;
                if ((SA < 0) != (SB < 0)) {
                    TA3f X;
                    // The fraction along A to B where the signed distance reaches zero: SA = -4
                    // and SB = 6 give -4 / -10 = 0.4. The signs differ here, so the divisor cannot
                    // be zero.
                    CutPts.push_back(LerpVec3To(X, A, B, SA / (SA - SB)));
                }
            }
        }
        for (size_t I = 0; I < CutPts.size(); ++I)
            for (size_t J = I + 1; J < CutPts.size(); ++J) {
                const float D = DistSqVec3(CutPts[I], CutPts[J]);
                // Two faces share each cut edge, so the same point turns up twice with at most
                // rounding between the copies. Squared distances up to 1e-6 are accepted as such a
                // pair, and those between that and 9 reject the cut.
                if (D > 1e-6f && D < 9) return false;  // each cut point appears once per face
            }
        return true;
    };
    int Sliced = 0;
    for (int Trial = 0; Trial < 150; ++Trial) {
        const TA3f Cnt = {Unit(Rng) * 50, Unit(Rng) * 50, Unit(Rng) * 50};
        const TA3f Half = {Size(Rng), Size(Rng), Size(Rng)};
        TConvexVol Vol = MakeBox(Cnt, Half);
        std::vector<TA4f> Cuts;
        for (int Cut = 0; Cut < 3; ++Cut) {
            TA3f N = {Unit(Rng), Unit(Rng), Unit(Rng)};
            NormaliseVec3(N);
            TA3f Through = Cnt;
            for (int I = 0; I < 3; ++I) Through[I] += Unit(Rng) * Half[I] * 0.5f;
            // Through strays from the centre by at most half of the half size on each axis, so the
            // plane passes through the original box. Earlier cuts may still have removed that
            // part.
            const TA4f Cp = {N[0], N[1], N[2], DotVec3(N, Through)};
            // A skipped cut is applied neither to the hull nor to the list, so Cuts stays an exact
            // record of what the hull went through.
            if (!CutIsWellSeparated(Vol, Cp)) continue;
            Vol.SliceWithPlane(Cp);
            Cuts.push_back(Cp);
            ++Sliced;
            // The break has to come before the well-formed check, which demands at least one face.
            // The samples below still run: a point that survived the recorded cuts would then
            // fail, because Inside rejects an empty hull.
            if (Vol.Polys < 0) break;  // an earlier cut already removed this side
            ExpectWellFormedHull(Vol, "randomly cut box");
        }
        for (int Sample = 0; Sample < 200; ++Sample) {
            TA3f P;
            for (int I = 0; I < 3; ++I) P[I] = Cnt[I] + Unit(Rng) * Half[I];
            bool Kept = true;
            for (const TA4f& Cp : Cuts) Kept = Kept && DotVec3(P, {Cp[0], Cp[1], Cp[2]}) - Cp[3] <= 0;
            if (Kept) {
                EXPECT_TRUE(Inside(Vol, P, 1e-3f)) << "trial " << Trial << " sample " << Sample;
            }
        }
        const TConvexVol Box = MakeBox(Cnt, Half);
        // The opposite bound to the samples. They show that the hull has not lost volume, and
        // these checks show that no vertex sticks out of the original box or past a cut.
        for (const TA3f& V : Vertices(Vol)) {
            EXPECT_TRUE(Inside(Box, V, 1e-3f)) << "trial " << Trial;
            for (const TA4f& Cp : Cuts) EXPECT_LE(DotVec3(V, {Cp[0], Cp[1], Cp[2]}) - Cp[3], 1e-3f);
        }
    }
    // Guards against a test that passes because it did nothing: of at most 450 cuts, more than 200
    // have to be applied.
    EXPECT_GT(Sliced, 200) << "too few cuts survived the separation filter to prove anything";
}

TEST(ConvexVolSlice, IntersectOBBCutsToTheBoxSlabs) {
    TConvexVol Cube = MakeCube(20);
    TOOBB Box;
    // Axes turned a quarter about z: the box's first axis is world y, its second world -x.
    Box.Mat = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {3, 4, 5}}};
    Box.Cnt = {2, 1, -3};
    Box.Ext = {5, 6, 7};
    Cube.IntersectOBB(&Box);
    ExpectWellFormedHull(Cube, "cube cut by box");
    // The box lies wholly within the cube, so each of its six planes removes one original face and
    // adds one cap, which keeps the total at six.
    ASSERT_EQ(Cube.Polys, 5);
    // World y = 4 + (2 +- 5), x = 3 - (1 +- 6), z = 5 + (-3 +- 7), all within the cube.
    const TA3f Lo = {-4, 1, -5}, Hi = {8, 11, 9};
    for (const TA3f& P : Vertices(Cube))
        for (int I = 0; I < 3; ++I) {
            EXPECT_NEAR(std::min(std::fabs(P[I] - Lo[I]), std::fabs(P[I] - Hi[I])), 0, 1e-4f) << "axis " << I;
        }
    TConvexVol Untouched = MakeCube(20);
    // A null box is accepted and means no cut.
    Untouched.IntersectOBB(nullptr);
    EXPECT_EQ(Untouched.Polys, 5);
}

// -- Portal pyramids ---------------------------------------------------------------------------

// Portals are given clockwise as seen from the viewer, which winds every pyramid face outwards.
TEST(ConvexVolSlicePolygon, PortalInsideGivesAPyramidThroughTheViewer) {
    const TConvexVol Cube = MakeCube(100);
    const TA3f Portal[4] = {{-10, -10, -50}, {-10, 10, -50}, {10, 10, -50}, {10, -10, -50}};
    const TA3f Viewer = {0, 0, 20};
    std::unique_ptr<TConvexVol> Pyramid;
    ASSERT_TRUE(Cube.SlicePolygon(Portal, 4, Viewer, Pyramid));
    ASSERT_TRUE(Pyramid);
    ASSERT_EQ(Pyramid->Polys, 3);
    ASSERT_NE(Pyramid->PtBuf, nullptr);
    for (int32_t F = 0; F < 4; ++F) {
        const TCHPoly& Face = Pyramid->Poly[F];
        EXPECT_EQ(Face.Pts, 2);
        // A face has three points but starts only two places after the one before it, so
        // neighbours share an entry. With portal points P0 to P3 and viewer V the buffer reads P3,
        // V, P0, V, P1, V, P2, V, P3: face 1 starts at entry 2 and sees P0, V, P1.
        EXPECT_EQ(Face.Pt, &Pyramid->PtBuf[2 * F]) << "face " << F << " reads the shared buffer";
        EXPECT_EQ(Face.Pt[1], Viewer);
        EXPECT_EQ(Face.Pt[0], Portal[(F + 3) % 4]);
        EXPECT_EQ(Face.Pt[2], Portal[F]);
        EXPECT_NEAR(PlaneDistVec3(Viewer, Face.Pln), 0, Eps);
    }
    EXPECT_TRUE(Inside(*Pyramid, {0, 0, -500}, 0)) << "the pyramid has no far face";
    EXPECT_TRUE(Inside(*Pyramid, {9, -9, -50}, 0));
    // At z = -50, the depth of the portal, the pyramid reaches 10 to either side, so x = 9 is
    // inside and x = 11 is not.
    EXPECT_FALSE(Inside(*Pyramid, {11, 0, -50}, 0));
}

TEST(ConvexVolSlicePolygon, ClipsThePortalToTheHull) {
    struct TCase { const char* Name; std::vector<TA3f> Portal; bool Hit; int32_t Faces; };
    // Here Faces is a count, one per point of the clipped portal. The diamond first loses (120,
    // 80) and gains (100, 60) and (100, 100), then loses (80, 120) and gains (60, 100). The
    // crossing beside (100, 100) falls on that point itself and must not be added twice, so five
    // points remain. Points exactly on a face count as inside, so the touching triangle keeps
    // three.
    const std::vector<TCase> Cases = {
        {"WhollyOutsideOneFace", {{110, -10, -50}, {110, 10, -50}, {130, 10, -50}, {130, -10, -50}}, false, 0},
        {"StraddlesOneFace", {{90, -10, -50}, {90, 10, -50}, {130, 10, -50}, {130, -10, -50}}, true, 4},
        {"CornerOutside", {{90, 90, -50}, {90, 110, -50}, {110, 110, -50}, {110, 90, -50}}, true, 4},
        // Loses its +x tip, then its +y tip just past a point lying exactly on y = 100.
        {"DiamondLosesTwoTips", {{120, 80, -50}, {80, 120, -50}, {40, 80, -50}, {80, 40, -50}}, true, 5},
        {"TriangleTouchingAFace", {{50, 0, -50}, {100, 50, -50}, {100, -50, -50}}, true, 3},
        {"TooFewPoints", {{0, 0, -50}, {10, 0, -50}}, false, 0},
    };
    const TConvexVol Cube = MakeCube(100);
    for (const TCase& C : Cases) {
        TConvexVol Out = MakeCube(1);  // a hull that must survive a miss untouched
        const bool Hit = Cube.SlicePolygon(C.Portal.data(), int32_t(C.Portal.size()), {0, 0, 20}, Out);
        EXPECT_EQ(Hit, C.Hit) << C.Name;
        if (!C.Hit) {
            EXPECT_EQ(Out.Polys, 5) << C.Name;
            continue;
        }
        EXPECT_EQ(Out.Polys + 1, C.Faces) << C.Name;
        for (int32_t F = 0; F <= Out.Polys; ++F) {
            EXPECT_TRUE(Inside(Cube, Out.Poly[F].Pt[2])) << C.Name << " clipped point " << F;
            // The index is that of the preceding face, wrapping at the start: with Polys = 3, face
            // 0 looks at (0 + 3) % 4 = 3 and face 2 at 5 % 4 = 1. The equality shows that the
            // clipped outline is closed.
            EXPECT_EQ(Out.Poly[F].Pt[0], Out.Poly[(F + Out.Polys) % (Out.Polys + 1)].Pt[2]) << C.Name;
        }
    }
    std::unique_ptr<TConvexVol> None;
    const TA3f Far[3] = {{200, 0, 0}, {210, 0, 0}, {200, 10, 0}};
    EXPECT_FALSE(Cube.SlicePolygon(Far, 3, {0, 0, 0}, None));
    EXPECT_FALSE(None) << "a miss creates nothing";
}

TEST(ConvexVolSlicePolygon, HullMayBeItsOwnDestination) {
    TConvexVol Vol = MakeCube(100);
    const TA3f Portal[4] = {{-10, -10, -50}, {-10, 10, -50}, {10, 10, -50}, {10, -10, -50}};
    // Source and destination are one object, so the old planes have to do their clipping before
    // the result replaces them.
    ASSERT_TRUE(Vol.SlicePolygon(Portal, 4, {0, 0, 20}, Vol));
    EXPECT_EQ(Vol.Polys, 3);
    EXPECT_EQ(Vol.Poly[0].Pt[2], Portal[0]);
}

// -- Sweeping ----------------------------------------------------------------------------------

TEST(ConvexVolIncludePoint, SweepsTheCubeAwayFromTheDirection) {
    const TConvexVol Cube = MakeCube(10);
    TConvexVol Swept;
    // The return value is the index of the last side face. Sides take places 0 to 3, one per edge
    // between the top face and a face turned away, and the planes facing the direction follow
    // them.
    EXPECT_EQ(Cube.IncludePoint({0, 1, 0, 0}, Swept), 3);  // the four edges of the top face
    ASSERT_EQ(Swept.Polys, 4);
    for (int F = 0; F < 4; ++F) {
        const TCHPoly& Side = Swept.Poly[F];
        ASSERT_EQ(Side.Pts, 3);
        EXPECT_NEAR(Side.Pln[1], 0, 1e-6f);
        EXPECT_NEAR(Side.Pln[3], -10, 1e-4f);
        // Points 0 and 1 are the silhouette edge, and points 2 and 3 are the same two moved 10000
        // against the direction, in reverse order so that the list runs round the quad.
        EXPECT_EQ(Side.Pt[2][1], Side.Pt[1][1] - 10000);
        EXPECT_EQ(Side.Pt[3][1], Side.Pt[0][1] - 10000);
    }
    EXPECT_EQ(Swept.Poly[4].Pln, Cube.Poly[2].Pln) << "the top face follows as a bare plane";
    EXPECT_EQ(Swept.Poly[4].Pts, -1);
    EXPECT_TRUE(Inside(Swept, {9, -5000, -9}));
    EXPECT_FALSE(Inside(Swept, {0, 11, 0}));
    EXPECT_FALSE(Inside(Swept, {11, -500, 0}));
}

TEST(ConvexVolIncludePoint, ObliqueSweepsHoldTheSweptCube) {
    std::mt19937 Rng(77);
    std::uniform_real_distribution<float> Unit(-1, 1);
    const TConvexVol Cube = MakeBox({30, -20, 10}, {10, 15, 20});
    for (int Trial = 0; Trial < 50; ++Trial) {
        TA3f D = {Unit(Rng), Unit(Rng), Unit(Rng)};
        NormaliseVec3(D);
        std::unique_ptr<TConvexVol> Swept;
        const int32_t LastSide = Cube.IncludePoint({D[0], D[1], D[2], 0}, Swept);
        ASSERT_TRUE(Swept);
        // In general position three box faces look towards D and three away, and the border
        // between them is a hexagon. Six sides and three bare planes make nine faces, so Polys is
        // 8.
        EXPECT_EQ(LastSide, 5) << "a box in general position has six silhouette edges";
        EXPECT_EQ(Swept->Polys, 8);
        for (const TA3f& P : Vertices(Cube)) {
            TA3f Far;
            EXPECT_TRUE(Inside(*Swept, P, 1e-2f)) << "trial " << Trial;
            // The swept hull has no face at its far end, so a point 3000 back still counts as
            // inside. The tolerance is wider here because a small rounding error in a normal grows
            // with the distance.
            EXPECT_TRUE(Inside(*Swept, MAddVec3To(Far, P, D, -3000), 1e-1f)) << "trial " << Trial;
        }
        TA3f Ahead;
        // The box's half diagonal is sqrt(100 + 225 + 400), about 26.9, so a step of 50 along D
        // from the centre is beyond it in whatever direction D points.
        EXPECT_FALSE(Inside(*Swept, MAddVec3To(Ahead, {30, -20, 10}, D, 50))) << "trial " << Trial;
    }
}

TEST(ConvexVolIncludePoint, OlderFormTriesOnlyTheFirstSharedVertex) {
    TConvexVol Cube = MakeCube(10);
    // Rotate the +x face's list so that its first point shared with the top face ends the shared
    // edge instead of starting it.
    std::rotate(Cube.Poly[0].OwnPt.begin(), Cube.Poly[0].OwnPt.begin() + 2, Cube.Poly[0].OwnPt.end());
    TConvexVol Newer, Older;
    EXPECT_EQ(Cube.IncludePoint({0, 1, 0, 0}, Newer), 3);
    EXPECT_EQ(Cube.IncludePointo({0, 1, 0, 0}, Older), 2) << "the +x edge is missed";
    // The older form keeps the faces turned away, with their points.
    ASSERT_EQ(Older.Polys, 2 + 5);
    // The faces other than the top one, in their source order. They follow the three sides found,
    // so they start at index 3.
    const int Away[5] = {0, 1, 3, 4, 5};
    for (int K = 0; K < 5; ++K) {
        const TCHPoly& Face = Older.Poly[3 + K];
        EXPECT_EQ(Face.Pln, Cube.Poly[Away[K]].Pln);
        ASSERT_EQ(Face.Pts, 3);
        EXPECT_EQ(Face.Pt, Face.OwnPt.data());
        EXPECT_EQ(Face.Pt[0], Cube.Poly[Away[K]].Pt[0]);
    }
}

TEST(ConvexVolIncludePoint, HullMayBeItsOwnDestination) {
    TConvexVol Vol = MakeCube(10);
    // As with SlicePolygon, the result has to be worked out from the old faces before it
    // overwrites them.
    EXPECT_EQ(Vol.IncludePoint({0, 1, 0, 0}, Vol), 3);
    EXPECT_EQ(Vol.Polys, 4);
    EXPECT_TRUE(Inside(Vol, {0, -5000, 0}));
}

// -- Bounding-volume tests ---------------------------------------------------------------------

TEST(ConvexVolBounds, EmptyHullAcceptsEverything) {
    const TConvexVol Empty;
    TBoundingVol Bv;
    // The volume is placed far away to show that position plays no part: with no faces, nothing
    // can reject it.
    Bv.Cnt = {1e6f, 0, 0};
    EXPECT_TRUE(Empty.BVIntersects(&Bv));
    EXPECT_TRUE(Empty.AABVIntersects_I(&Bv));
}

TEST(ConvexVolBounds, RejectsBySphereThenBox) {
    enum TTest { Full, FullInflated, AxisAligned, AxisAlignedInflated };
    struct TCase { const char* Name; TTest Test; float X; float Rds; TA3f BExt; bool Turned; bool Want; };
    // The cube's +x face is x = 10; a turned box has its first axis along world y.
    const TCase Cases[] = {
        {"CentreInside", Full, 5, 0.1f, {0.1f, 0.1f, 0.1f}, false, true},
        {"SphereTooSmall", Full, 11, 0.5f, {5, 5, 5}, false, false},
        {"BoxTooThin", Full, 11, 2, {0.5f, 5, 5}, false, false},
        {"BoxReaches", Full, 11, 2, {1.5f, 5, 5}, false, true},
        {"TurnedBoxReachesWithItsSecondAxis", Full, 11, 2, {0.5f, 1.5f, 0.5f}, true, true},
        {"TurnedBoxTooThin", Full, 11, 2, {1.5f, 0.5f, 1.5f}, true, false},
        {"AxisAlignedIgnoresTheTurn", AxisAligned, 11, 2, {0.5f, 1.5f, 0.5f}, true, false},
        {"AxisAlignedReaches", AxisAligned, 11, 2, {1.5f, 0.5f, 0.5f}, true, true},
        {"InflatedJustWithinSphere", FullInflated, 411.9f, 2, {2, 2, 2}, false, true},
        {"InflatedJustBeyondSphere", FullInflated, 412.1f, 2, {2, 2, 2}, false, false},
        {"InflatedBoxTooThin", FullInflated, 411, 2, {0.5f, 5, 5}, false, false},
        {"InflatedBoxReaches", FullInflated, 410.4f, 2, {0.5f, 5, 5}, false, true},
        {"UninflatedFarSphere", Full, 411.9f, 2, {2, 2, 2}, false, false},
        {"AxisAlignedInflated", AxisAlignedInflated, 411.9f, 2, {5, 0.5f, 0.5f}, true, true},
    };
    TConvexVol Cube = MakeCube(10);
    Cube.Inflate = 400;
    for (const TCase& C : Cases) {
        TBoundingVol Bv;
        Bv.Cnt = {C.X, 0, 0};
        Bv.Rds = C.Rds;
        Bv.BExt = C.BExt;
        Bv.Mat = C.Turned ? TA4x3f{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0}}} : IdentityMat4x3;
        bool Got = false;
        switch (C.Test) {
        case Full: Got = Cube.BVIntersects(&Bv); break;
        case FullInflated: Got = Cube.BVIntersects_I(&Bv); break;
        case AxisAligned: Got = Cube.AABVIntersects(&Bv); break;
        case AxisAlignedInflated: Got = Cube.AABVIntersects_I(&Bv); break;
        }
        EXPECT_EQ(Got, C.Want) << C.Name;
    }
}

// -- Free routines -----------------------------------------------------------------------------

TEST(CubeFaces, MasksTheFacesTheSphereMayTouch) {
    struct TCase { const char* Name; TA3f Cnt; float Rds; TA3f Light; int32_t Want; };
    // The mask depends on the sphere's offset from the light. An offset on an edge sets two bits,
    // 0x01 + 0x08 = 0x09, and a sphere that encloses the light, with radius 20 at distance 10,
    // sets all six. The negative side comes first for y and z but second for x.
    const TCase Cases[] = {
        {"PlusX", {10, 0, 0}, 1, {0, 0, 0}, 0x01},
        {"PlusXLarge", {10, 0, 0}, 20, {0, 0, 0}, 0x3F},
        {"MinusX", {-10, 0, 0}, 1, {0, 0, 0}, 0x02},
        {"MinusY", {0, -10, 0}, 1, {0, 0, 0}, 0x04},
        {"PlusY", {0, 10, 0}, 1, {0, 0, 0}, 0x08},
        {"MinusZ", {0, 0, -10}, 1, {0, 0, 0}, 0x10},
        {"PlusZ", {0, 0, 10}, 1, {0, 0, 0}, 0x20},
        {"OnThePlusXPlusYEdge", {10, 10, 0}, 1, {0, 0, 0}, 0x09},
        {"LightAwayFromOrigin", {100, 110, 100}, 1, {100, 100, 100}, 0x08},
    };
    for (const TCase& C : Cases) EXPECT_EQ(SphereCubeFaces({C.Cnt, C.Rds}, C.Light), C.Want) << C.Name;
}

TEST(BoundsRoutines, SamePointUsesAFixedRadius) {
    // The limit is a squared distance of 5, itself excluded: 2.2 gives 4.84 and 2.25 gives 5.0625.
    EXPECT_TRUE(SamePoint({0, 0, 0}, {2.2f, 0, 0}));
    EXPECT_FALSE(SamePoint({0, 0, 0}, {0, 2.25f, 0}));
    EXPECT_FALSE(SamePoint({100, 0, 0}, {101, 2, 0})) << "squared distance exactly 5 is apart";
}

TEST(BoundsRoutines, SegmentHitsSphereMeasuresToTheClosestPoint) {
    struct TCase { const char* Name; TA3f Start, Delta; float Rds; bool Want; };
    // Sphere at (10, 0, 0).
    const TCase Cases[] = {
        {"BeforeStart", {13, 0, 0}, {10, 0, 0}, 2.9f, false},
        {"BeforeStartTouching", {12, 0, 0}, {10, 0, 0}, 2, true},
        {"PastEnd", {0, 0, 0}, {7, 0, 0}, 2.9f, false},
        {"PastEndTouching", {0, 0, 0}, {8, 0, 0}, 2, true},
        {"AlongsideMiss", {0, 3, 0}, {20, 0, 0}, 2.9f, false},
        {"AlongsideHit", {0, 3, 0}, {20, 0, 0}, 3.1f, true},
        {"ZeroLength", {10, 1, 0}, {0, 0, 0}, 1.5f, true},
    };
    for (const TCase& C : Cases) EXPECT_EQ(SegmentHitsSphere(C.Start, C.Delta, {{10, 0, 0}, C.Rds}), C.Want) << C.Name;
}

TEST(BoundsRoutines, DistancesToBoxes) {
    TBoundingVol Bv;
    Bv.Cnt = {10, 0, 0};
    Bv.BExt = {1, 2, 3};
    // The last row holds values that would spoil the results if they were used: the box's position
    // comes from Cnt.
    Bv.Mat = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {99, 99, 99}}};  // first axis along world y
    EXPECT_EQ(PointBVDistSqr({10, 0.5f, -2}, Bv), 0) << "inside";
    EXPECT_NEAR(PointBVDistSqr({10, 4, 0}, Bv), 9, 1e-5f) << "3 past the first half extent";
    // The offset from the centre is (-5, -4, 7), which along the box axes has sizes 4, 5 and 7.
    // Less the half extents 1, 2 and 3 that leaves 3, 3 and 4, and the squares sum to 34.
    EXPECT_NEAR(PointBVDistSqr({5, -4, 7}, Bv), 9 + 9 + 16, 1e-4f) << "past all three";
    TA3f Local = {7, 1, -5};
    // Local goes in as a world point: its offset (-3, 1, -5) becomes 1 along the first axis, 3
    // along the second and -5 along the third, and the signs are then dropped.
    EXPECT_EQ(AbsLocalVec3(Local, Bv), (TA3f{1, 3, 5}));

    TBoundingVol2 Bv2;
    Bv2.LCnt = {1, 2, 3};
    Bv2.BExt = {1, 1, 1};
    Bv2.Cnt = {500, 500, 500};  // world centre: not used by the local tests
    EXPECT_EQ(PointBV2DistSqr({1.5f, 2.5f, 2}, Bv2), 0);
    EXPECT_NEAR(PointBV2DistSqr({4, 2, -1}, Bv2), 4 + 9, 1e-5f);

    struct TSweep { const char* Name; TA3f Start; float Rds; TA3f End; bool Want; };
    // The box spans 0 to 2, 1 to 3 and 2 to 4. At y = 5 the path passes 2 away, too far for radius
    // 1, and at y = 4 it passes exactly 1 away, which counts. The stops at x = -2 and x = -1 check
    // the same limit at the end of the path.
    const TSweep Sweeps[] = {
        {"StartsInside", {1, 2, 3}, 0, {50, 2, 3}, true},
        {"PassesBeside", {-10, 5, 3}, 1, {10, 5, 3}, false},
        {"PassesWithinRadius", {-10, 4, 3}, 1, {10, 4, 3}, true},
        {"StopsShort", {-10, 2, 3}, 1, {-2, 2, 3}, false},
        {"StopsTouching", {-10, 2, 3}, 1, {-1, 2, 3}, true},
    };
    for (const TSweep& S : Sweeps) EXPECT_EQ(SweepBoundsOverlapBV2(S.Start, S.Rds, S.End, Bv2), S.Want) << S.Name;

    TSphere Near{{13, 0, 0}, 1};
    Bv.Rds = 2;
    // The distance of 3 equals the sum of the radii 1 and 2, and touching does not count as
    // outside. Moving the sphere to 13.1 tips the result.
    EXPECT_FALSE(SphereOutsideBV(Near, Bv));
    Near.Cnt = {13.1f, 0, 0};
    EXPECT_TRUE(SphereOutsideBV(Near, Bv));
}

TEST(BoundsRoutines, BoundsOfPointsPadsTheBox) {
    TA3f Cnt{}, Ext{};
    const TA3f One[1] = {{3, -4, 5}};
    BoundsOfPoints(Cnt, Ext, One, 1);
    EXPECT_EQ(Cnt, One[0]);
    // A single point has no size, so what remains is the padding of 0.0001 added to each half
    // extent.
    for (float E : Ext) EXPECT_FLOAT_EQ(E, 0.0001f);

    const TA3f Many[3] = {{-2, 0, 8}, {4, 6, 8}, {0, -6, 10}};
    BoundsOfPoints(Cnt, Ext, Many, 3);
    // Taken per axis: x runs from -2 to 4, giving centre 1 and half extent 3, and z from 8 to 10,
    // giving 9 and 1. The centre is the middle of the range, not the mean of the points.
    EXPECT_EQ(Cnt, (TA3f{1, 0, 9}));
    EXPECT_FLOAT_EQ(Ext[0], 3.0001f);
    EXPECT_FLOAT_EQ(Ext[1], 6.0001f);
    EXPECT_FLOAT_EQ(Ext[2], 1.0001f);

    BoundsOfPoints(Cnt, Ext, Many, 0);  // nothing to bound: left as it was
    EXPECT_EQ(Cnt, (TA3f{1, 0, 9}));
}
