// Bounding volumes and convex hulls: the bounds that nodes, meshes and bodies carry, the tests
// between them, and TConvexVol, a convex polyhedron kept as faces (plane plus point polygon).
// Convex volumes are the view hulls of the 3D views, the portal pyramids of the sector walk
// (SlicePolygon), the directional shadow map's light volume (SliceWithPlane, IncludePoint) and the
// inflated hull of the ambient-occlusion map (BVIntersects_I).
// Plane convention: a face plane (nx, ny, nz, d) has a unit outward normal and the signed distance
// P.n + d, negative inside. Face polygons run counter-clockwise seen from outside, so that
// (P2 - P1) x (P0 - P1) is the outward normal.
// Single precision throughout; nothing here reports errors. No shared state: a hull belongs to
// whoever made it and is used by one thread at a time (the main thread, in practice).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/maths/LM_Vectors.h"

// -- Bounding records --------------------------------------------------------------------------
struct TSphere {
    TA3f Cnt{};
    float Rds = 0;
};

struct TOOBB {
    TA3f Cnt{};    // box centre in the box's own frame
    TA3f Ext{};    // half extents
    TA4x3f Mat{};  // the box frame: rows 0-2 axes, row 3 origin
};
using POOBB = TOOBB*;

// A bounding sphere and an oriented bounding box that share one centre.
struct TBoundingVol {
    TA3f Cnt{};    // world centre
    float Rds = 0; // radius of the bounding sphere
    TA3f BExt{};   // half extents of the box centred on Cnt
    TA4x3f Mat{};  // rows 0-2 are the box axes (row 3 is not read)
};
using PBoundingVol = TBoundingVol*;

struct TBoundingVol2 {
    TA3f LCnt{};   // box centre in the owner's local frame
    TA3f Cnt{};    // world centre
    float Rds = 0;
    TA3f BExt{};
    TA4x3f Mat{};
};
using PBoundingVol2 = TBoundingVol2*;

// -- Convex hull faces -------------------------------------------------------------------------
// One face: its plane and, optionally, its polygon. Pt is a borrowed view: it points either into
// OwnPt (the face's own list) or into the hull's shared PtBuf. A face with Pts = -1 is a bare plane,
// good for the bounding-volume tests but not for slicing. Move-only, so a copied face can never
// leave Pt pointing into another face's list.
struct TCHPoly {
    TA4f Pln{};
    int32_t Pts = -1;        // high index of the points; -1 = no polygon
    PAA3f Pt = nullptr;      // the points (borrowed view, see above)
    std::vector<TA3f> OwnPt; // storage of a face that owns its list; empty when sharing PtBuf

    TCHPoly() = default;
    TCHPoly(TCHPoly&&) = default;
    TCHPoly& operator=(TCHPoly&&) = default;
    TCHPoly(const TCHPoly&) = delete;
    TCHPoly& operator=(const TCHPoly&) = delete;

    // Gives the face its own list of Count points and returns it; Count 0 makes it a bare plane.
    PAA3f AllocPoints(int32_t Count);
    // Gives the face its own copy of Count points (Src must not be the face's own list).
    void SetPoints(const TA3f* Src, int32_t Count);
};
using TACHPoly = std::vector<TCHPoly>;
using PACHPoly = TCHPoly*;

// -- Convex hull -------------------------------------------------------------------------------
// The operations that write into a destination hull take it either by reference (reused) or as a
// unique_ptr that is created when null. They leave the destination's Inflate and ClipOP alone,
// and a destination may be the hull itself.
class TConvexVol {
public:
    int32_t Polys = -1;  // high index of the faces in use; -1 = empty hull
    TACHPoly Poly;       // the faces, owned; at least Polys + 1 of them (callers may reserve more)
    // When set, every face's Pt points into this one buffer (hulls made by SlicePolygon);
    // when null, each face owns its list or has none.
    std::unique_ptr<TA3f[]> PtBuf;
    float Inflate = 0;   // how far the _I tests push every face outwards (set by callers)
    // A further point list kept for callers (high index and points); nothing here fills,
    // copies or clears it.
    int32_t ClipOPs = -1;
    std::vector<TA3f> ClipOP;

    TConvexVol() = default;
    TConvexVol(TConvexVol&&) = default;
    TConvexVol& operator=(TConvexVol&&) = default;
    TConvexVol(const TConvexVol&) = delete;  // copies go through CopyTo, which says what is copied
    TConvexVol& operator=(const TConvexVol&) = delete;

    // -- Faces --
    // Polys + 1, limited to the faces that exist.
    int32_t FaceCount() const { return std::clamp(Polys + 1, 0, int32_t(Poly.size())); }
    void Clear();  // releases faces and points: Polys = -1
    // Every face plane from the face's first three points: n = normalise((P2 - P1) x (P0 - P1))
    // (a degenerate triangle gives a zero normal), d = -(n . P0). Faces with fewer points keep theirs.
    void ComputeNormals();

    // -- Copies --
    // Dst receives the same faces, each with its own copy of the point list.
    void CopyTo(TConvexVol& Dst) const;
    void CopyTo(std::unique_ptr<TConvexVol>& Dst) const;
    // Dst receives bare planes (n, d + n . Trn): this hull seen from a frame whose origin is Trn.
    void CopyTranslated(TConvexVol& Dst, const TA3f& Trn) const;
    void CopyTranslated(std::unique_ptr<TConvexVol>& Dst, const TA3f& Trn) const;
    // Dst receives every face mirrored in the plane Mp (points P - 2 (P . Mp.n - Mp.d) Mp.n, stored
    // in reverse order so the winding stays outward), planes recomputed from the points.
    void CopyMirrored(TConvexVol& Dst, const TA4f& Mp) const;
    void CopyMirrored(std::unique_ptr<TConvexVol>& Dst, const TA4f& Mp) const;

    // -- Cutting --
    // Cuts the hull in place, keeping the part where P . Cp.n - Cp.d <= 0, and closes the cut with
    // a new face of outward normal Cp.n. Bare-plane faces cannot be cut and are dropped.
    void SliceWithPlane(const TA4f& Cp);
    // Cuts the hull by the six faces of the box, the upper face of each axis first.
    void IntersectOBB(POOBB Obb);
    // Clips the polygon of Ppts points to the hull; when 3 or more remain, OutVol becomes the
    // pyramid from VPos through them (one face per edge, no near or far face, points in a shared
    // PtBuf) and the result is true. Otherwise false and OutVol is untouched.
    bool SlicePolygon(const TA3f* Ppt, int32_t Ppts, const TA3f& VPos, TConvexVol& OutVol) const;
    bool SlicePolygon(const TA3f* Ppt, int32_t Ppts, const TA3f& VPos,
                      std::unique_ptr<TConvexVol>& OutVol) const;

    // -- Sweeping towards a point or direction (P.w 1 for a point, 0 for a direction) --
    // Dst := side faces along every edge between a face with Pln . P <= 0 and one with Pln . P > 0,
    // each with its own four points reaching 10000 x P.xyz back, followed by the faces with
    // Pln . P > 0 as bare planes. Returns the high index of the side faces (-1 when none).
    int32_t IncludePoint(const TA4f& P, TConvexVol& Dst) const;
    int32_t IncludePoint(const TA4f& P, std::unique_ptr<TConvexVol>& Dst) const;
    // The older form: per pair of faces only the first common vertex is tried as an edge start,
    // and the faces kept besides the side faces are those with Pln . P <= 0, with their points.
    int32_t IncludePointo(const TA4f& P, TConvexVol& Dst) const;
    int32_t IncludePointo(const TA4f& P, std::unique_ptr<TConvexVol>& Dst) const;

    // -- Bounding-volume tests (conservative: true may still mean outside; an empty hull accepts all) --
    bool BVIntersects(PBoundingVol Bv) const;      // sphere first, then the oriented box
    bool BVIntersects_I(PBoundingVol Bv) const;    // every face pushed out by Inflate
    bool AABVIntersects(PBoundingVol Bv) const;    // the box taken as axis-aligned (Mat ignored)
    bool AABVIntersects_I(PBoundingVol Bv) const;  // axis-aligned, pushed out by Inflate

private:
    void TakeFaces(TACHPoly&& Faces, std::unique_ptr<TA3f[]> Buf = nullptr);
    bool BoundsTest(const TBoundingVol& Bv, float Grow, bool AxisAligned) const;
    int32_t SweepFaces(const TA4f& P, TConvexVol& Dst, bool OlderForm) const;
};
using PConvexVol = TConvexVol*;

// -- Point matching ----------------------------------------------------------------------------
// True when the squared distance is below 5 (about 2.24 units): the vertex matching of the hull
// operations, sized for world-scale hulls; hulls with edges shorter than that get wrong caps.
bool SamePoint(const TA3f& A, const TA3f& B);

// -- Sphere and box tests ----------------------------------------------------------------------
// Whether the axis-aligned box around a sphere of Radius moving from Start to End overlaps Bv's
// local box (LCnt +- BExt). The sweep must already be in the volume's local frame.
bool SweepBoundsOverlapBV2(const TA3f& Start, float Radius, const TA3f& End, const TBoundingVol2& Bv);
// Bits of the six cube-map faces (0 +x, 1 -x, 2 -y, 3 +y, 4 -z, 5 +z) around the light at P that
// the sphere S may touch; faces are ruled out by the four diagonal planes bounding each.
int32_t SphereCubeFaces(const TSphere& S, const TA3f& P);
bool SphereOutsideBV(const TSphere& S, const TBoundingVol& Bv);  // the two spheres do not overlap
// Whether the segment Start..Start + Delta comes within S.Rds of S.Cnt.
bool SegmentHitsSphere(const TA3f& Start, const TA3f& Delta, const TSphere& S);

// -- Distances ---------------------------------------------------------------------------------
TA3f& AbsDiffVec3(TA3f& V, const TA3f& W);                   // V := abs(V - W) per component
// V := abs((V - Bv.Cnt) x transpose(M)) per component, M being rows 0-2 of Bv.Mat: V in the box's
// axes, folded into the positive octant.
TA3f& AbsLocalVec3(TA3f& V, const TBoundingVol& Bv);
float PointBVDistSqr(const TA3f& P, const TBoundingVol& Bv);    // to the oriented box; 0 inside
float PointBV2DistSqr(const TA3f& P, const TBoundingVol2& Bv);  // P local: to LCnt +- BExt; 0 inside

// -- Building bounds ---------------------------------------------------------------------------
// Cnt := centre of the axis-aligned box of the N points, Ext := its half extents plus 0.0001.
// N below 1 leaves both untouched.
void BoundsOfPoints(TA3f& Cnt, TA3f& Ext, const TA3f* Pts, int32_t N);
