#include "scene/meshes/LM_Intersection.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/maths/LM_Matrices.h"

namespace {

constexpr float SamePointDistSq = 5.0f;     // vertex matching radius squared (world units)
constexpr float ClosedChainDistSq = 0.0001f; // a cap chain whose ends are this close is a loop
constexpr float SweepReach = 10000.0f;       // how far IncludePoint's side faces reach back
constexpr float InvSqrt2 = 0.70710678f;

// One edge of a cut, in the winding of the cap that closes it: a face crossing the plane is left
// at Exit and re-entered at Entry, so the cap (which runs the shared edge the other way) goes
// Entry to Exit.
struct TCutSeg {
    TA3f Entry{}, Exit{};
};

// Clips the polygon In[0..N-1] to the side of Pl where P.n + w <= 0, keeping its winding, into Out.
// Points exactly on the plane are kept as they are; an interpolated point is added only where an
// edge passes strictly from one side to the other. Returns true and fills Seg when the boundary
// was crossed (entered and left), false when the polygon lies wholly on one side.
bool ClipPolygonToPlane(const TA3f* In, int32_t N, const TA4f& Pl, std::vector<TA3f>& Out, TCutSeg& Seg) {
    Out.clear();
    if (N <= 0) return false;
    auto Val = [&](int32_t I) { return PlaneDistVec3(In[I], Pl); };
    auto Prev = [&](int32_t I) { return I == 0 ? N - 1 : I - 1; };
    auto Between = [&](int32_t I) {  // the crossing on the edge from I's predecessor to I
        const int32_t J = Prev(I);
        const float SA = Val(J), SB = Val(I);
        TA3f X;
        return LerpVec3To(X, In[J], In[I], SA / (SA - SB));
    };
    auto EnterAt = [&](int32_t I) {  // I is the first point back inside
        if (Val(I) == 0) return In[I];
        Out.push_back(Between(I));
        return Out.back();
    };
    auto LeaveAt = [&](int32_t I) {  // I is the first point outside again
        if (Val(Prev(I)) == 0) return In[Prev(I)];
        Out.push_back(Between(I));
        return Out.back();
    };

    // Each inner walk stops at the last point at the latest, as that point lies on the side the
    // walk started from.
    int32_t I = 0;
    if (Val(N - 1) > 0) {  // the walk starts outside
        while (I < N && Val(I) > 0) ++I;
        if (I == N) return false;  // wholly outside
        Seg.Entry = EnterAt(I);
        while (Val(I) <= 0) Out.push_back(In[I++]);
        Seg.Exit = LeaveAt(I);
        return true;
    }
    while (I < N && Val(I) <= 0) Out.push_back(In[I++]);
    if (I == N) return false;      // wholly inside
    Seg.Exit = LeaveAt(I);
    while (Val(I) > 0) ++I;
    Seg.Entry = EnterAt(I);
    while (I < N) Out.push_back(In[I++]);
    return true;
}

// Appends to Chain the far end of every remaining segment that continues from its last point,
// restarting the search after each find. Segs[0] began the chain and is never searched;
// a used segment is replaced by the last live one.
void ExtendChain(std::vector<TA3f>& Chain, std::vector<TCutSeg>& Segs, size_t& Live) {
    for (size_t I = 1; I < Live;) {
        const TA3f Last = Chain.back();
        if (SamePoint(Segs[I].Entry, Last)) {
            Chain.push_back(Segs[I].Exit);
        } else if (SamePoint(Segs[I].Exit, Last)) {
            Chain.push_back(Segs[I].Entry);
        } else {
            ++I;
            continue;
        }
        Segs[I] = Segs[--Live];
        I = 1;
    }
}

// Joins the cut segments into the outline of the cap, in the cap's winding.
std::vector<TA3f> ChainCutSegments(std::vector<TCutSeg> Segs) {
    std::vector<TA3f> Chain = {Segs[0].Entry, Segs[0].Exit};
    size_t Live = Segs.size();
    ExtendChain(Chain, Segs, Live);
    if (DistSqVec3(Chain.back(), Chain.front()) <= ClosedChainDistSq) {
        Chain.pop_back();
    } else {  // an open chain: try to grow it from its other end as well
        std::reverse(Chain.begin(), Chain.end());
        ExtendChain(Chain, Segs, Live);
        std::reverse(Chain.begin(), Chain.end());
    }
    return Chain;
}

TCHPoly MakeFace(const TA4f& Pln, const TA3f* Pts, int32_t Count) {
    TCHPoly Face;
    Face.Pln = Pln;
    Face.SetPoints(Pts, Count);
    return Face;
}

int32_t PointCount(const TCHPoly& Face) { return Face.Pt ? std::max(Face.Pts + 1, 0) : 0; }

TA3f MirrorPoint(const TA3f& P, const TA4f& Mp) {
    const TA3f N = {Mp[0], Mp[1], Mp[2]};
    TA3f R;
    return MAddVec3To(R, P, N, -2.0f * (DotVec3(P, N) - Mp[3]));
}

// The mirror image of a face plane, for faces too small to have it recomputed from points.
TA4f MirrorPlane(const TA4f& Pln, const TA4f& Mp) {
    const TA3f N = {Pln[0], Pln[1], Pln[2]}, M = {Mp[0], Mp[1], Mp[2]};
    TA3f OnPlane, N2;
    ScaleVec3To(OnPlane, N, -Pln[3]);
    OnPlane = MirrorPoint(OnPlane, Mp);
    MAddVec3To(N2, N, M, -2.0f * DotVec3(N, M));
    return {N2[0], N2[1], N2[2], -DotVec3(N2, OnPlane)};
}

// The edge from F's point K to K + 1 that G runs the other way, starting the search at F's
// points in order. With FirstMatchOnly the search ends at the first point of F that G shares.
bool FindSharedEdge(const TCHPoly& F, const TCHPoly& G, bool FirstMatchOnly, TA3f& A, TA3f& B) {
    const int32_t NF = PointCount(F), NG = PointCount(G);
    for (int32_t K = 0; K < NF; ++K) {
        const TA3f& Next = F.Pt[(K + 1) % NF];
        for (int32_t M = 0; M < NG; ++M) {
            if (!SamePoint(F.Pt[K], G.Pt[M])) continue;
            if (SamePoint(Next, G.Pt[M == 0 ? NG - 1 : M - 1])) {
                A = F.Pt[K];
                B = Next;
                return true;
            }
            if (FirstMatchOnly) return false;
        }
    }
    return false;
}

// A face along the edge A-B parallel to D, reaching SweepReach x D back from it.
TCHPoly MakeSideFace(const TA3f& A, const TA3f& B, const TA3f& D) {
    TA3f Edge, N;
    SubVec3To(Edge, B, A);
    NormaliseVec3(CrossVec3To(N, D, Edge));
    TA3f Pts[4] = {A, B, B, A};
    MAddVec3(Pts[2], D, -SweepReach);
    MAddVec3(Pts[3], D, -SweepReach);
    return MakeFace({N[0], N[1], N[2], -DotVec3(B, N)}, Pts, 4);
}

}  // namespace

// -- Faces -------------------------------------------------------------------------------------

PAA3f TCHPoly::AllocPoints(int32_t Count) {
    Count = std::max(Count, 0);
    OwnPt.resize(size_t(Count));
    Pt = Count > 0 ? OwnPt.data() : nullptr;
    Pts = Count - 1;
    return Pt;
}

void TCHPoly::SetPoints(const TA3f* Src, int32_t Count) {
    if (!Src) Count = 0;
    AllocPoints(Count);
    std::copy_n(Src, std::max(Count, 0), OwnPt.begin());
}

void TConvexVol::Clear() {
    Poly.clear();
    PtBuf.reset();
    Polys = -1;
}

void TConvexVol::TakeFaces(TACHPoly&& Faces, std::unique_ptr<TA3f[]> Buf) {
    Poly = std::move(Faces);
    PtBuf = std::move(Buf);
    Polys = int32_t(Poly.size()) - 1;
}

void TConvexVol::ComputeNormals() {
    for (int32_t F = 0; F < FaceCount(); ++F) {
        TCHPoly& Face = Poly[F];
        if (PointCount(Face) < 3) continue;
        const TA3f &P0 = Face.Pt[0], &P1 = Face.Pt[1], &P2 = Face.Pt[2];
        TA3f E2, E0, N;
        SubVec3To(E2, P2, P1);
        SubVec3To(E0, P0, P1);
        NormaliseVec3(CrossVec3To(N, E2, E0));
        Face.Pln = {N[0], N[1], N[2], -DotVec3(N, P0)};
    }
}

// -- Copies ------------------------------------------------------------------------------------

void TConvexVol::CopyTo(TConvexVol& Dst) const {
    TACHPoly Faces;
    Faces.reserve(size_t(FaceCount()));
    for (int32_t F = 0; F < FaceCount(); ++F)
        Faces.push_back(MakeFace(Poly[F].Pln, Poly[F].Pt, PointCount(Poly[F])));
    Dst.TakeFaces(std::move(Faces));
}

void TConvexVol::CopyTranslated(TConvexVol& Dst, const TA3f& Trn) const {
    TACHPoly Faces(static_cast<size_t>(FaceCount()));
    for (int32_t F = 0; F < FaceCount(); ++F) {
        const TA4f& Pl = Poly[F].Pln;
        Faces[size_t(F)].Pln = {Pl[0], Pl[1], Pl[2], Pl[3] + Pl[0] * Trn[0] + Pl[1] * Trn[1] + Pl[2] * Trn[2]};
    }
    Dst.TakeFaces(std::move(Faces));
}

void TConvexVol::CopyMirrored(TConvexVol& Dst, const TA4f& Mp) const {
    TACHPoly Faces(static_cast<size_t>(FaceCount()));
    for (int32_t F = 0; F < FaceCount(); ++F) {
        const TCHPoly& Src = Poly[F];
        TCHPoly& Face = Faces[size_t(F)];
        const int32_t N = PointCount(Src);
        Face.Pln = MirrorPlane(Src.Pln, Mp);
        Face.AllocPoints(N);
        // Stored back to front: a mirror image would otherwise be wound inwards.
        for (int32_t K = 0; K < N; ++K) Face.Pt[N - 1 - K] = MirrorPoint(Src.Pt[K], Mp);
    }
    Dst.TakeFaces(std::move(Faces));
    Dst.ComputeNormals();
}

void TConvexVol::CopyTo(std::unique_ptr<TConvexVol>& Dst) const {
    if (!Dst) Dst = std::make_unique<TConvexVol>();
    CopyTo(*Dst);
}

void TConvexVol::CopyTranslated(std::unique_ptr<TConvexVol>& Dst, const TA3f& Trn) const {
    if (!Dst) Dst = std::make_unique<TConvexVol>();
    CopyTranslated(*Dst, Trn);
}

void TConvexVol::CopyMirrored(std::unique_ptr<TConvexVol>& Dst, const TA4f& Mp) const {
    if (!Dst) Dst = std::make_unique<TConvexVol>();
    CopyMirrored(*Dst, Mp);
}

// -- Cutting -----------------------------------------------------------------------------------

void TConvexVol::SliceWithPlane(const TA4f& Cp) {
    if (Polys < 0) return;
    const TA4f Pl = {Cp[0], Cp[1], Cp[2], -Cp[3]};  // P . n - d, as a face plane: also the cap's plane
    TACHPoly Kept;
    std::vector<TCutSeg> Segs;
    std::vector<TA3f> Out;
    for (int32_t F = 0; F < FaceCount(); ++F) {
        const TCHPoly& Face = Poly[F];
        TCutSeg Seg;
        if (ClipPolygonToPlane(Face.Pt, PointCount(Face), Pl, Out, Seg)) Segs.push_back(Seg);
        if (Out.size() >= 3) Kept.push_back(MakeFace(Face.Pln, Out.data(), int32_t(Out.size())));
    }
    if (Segs.size() >= 2) {
        const std::vector<TA3f> Cap = ChainCutSegments(std::move(Segs));
        if (Cap.size() >= 3) Kept.push_back(MakeFace(Pl, Cap.data(), int32_t(Cap.size())));
    }
    TakeFaces(std::move(Kept));  // every kept face owns its points, so a shared PtBuf goes too
}

void TConvexVol::IntersectOBB(POOBB Obb) {
    if (!Obb) return;
    for (int I = 0; I < 3; ++I) {
        const TA3f& Axis = Obb->Mat[I];
        const float Origin = DotVec3(Obb->Mat[3], Axis);
        SliceWithPlane({Axis[0], Axis[1], Axis[2], Origin + Obb->Cnt[I] + Obb->Ext[I]});
        SliceWithPlane({-Axis[0], -Axis[1], -Axis[2], Obb->Ext[I] - Obb->Cnt[I] - Origin});
    }
}

bool TConvexVol::SlicePolygon(const TA3f* Ppt, int32_t Ppts, const TA3f& VPos, TConvexVol& OutVol) const {
    if (!Ppt || Ppts < 3) return false;
    std::vector<TA3f> Work(Ppt, Ppt + Ppts), Next;
    for (int32_t F = 0; F < FaceCount(); ++F) {
        TCutSeg Unused;
        ClipPolygonToPlane(Work.data(), int32_t(Work.size()), Poly[F].Pln, Next, Unused);
        Work.swap(Next);
        if (Work.size() < 3) return false;  // no area left: further clipping cannot give it back
    }
    // Shared layout Q[m-1], VPos, Q[0], VPos, Q[1], ..., VPos, Q[m-1]: face i reads the three
    // entries from 2i, that is Q[i-1], VPos, Q[i].
    const size_t M = Work.size();
    auto Buf = std::make_unique<TA3f[]>(2 * M + 1);
    Buf[0] = Work[M - 1];
    for (size_t I = 0; I < M; ++I) {
        Buf[2 * I + 1] = VPos;
        Buf[2 * I + 2] = Work[I];
    }
    TACHPoly Faces(M);
    for (size_t I = 0; I < M; ++I) {
        Faces[I].Pt = &Buf[2 * I];
        Faces[I].Pts = 2;
    }
    OutVol.TakeFaces(std::move(Faces), std::move(Buf));
    OutVol.ComputeNormals();
    return true;
}

bool TConvexVol::SlicePolygon(const TA3f* Ppt, int32_t Ppts, const TA3f& VPos,
                              std::unique_ptr<TConvexVol>& OutVol) const {
    std::unique_ptr<TConvexVol> Made;
    TConvexVol* Dst = OutVol.get();
    if (!Dst) Dst = (Made = std::make_unique<TConvexVol>()).get();
    if (!SlicePolygon(Ppt, Ppts, VPos, *Dst)) return false;
    if (Made) OutVol = std::move(Made);
    return true;
}

// -- Sweeping ----------------------------------------------------------------------------------

int32_t TConvexVol::SweepFaces(const TA4f& P, TConvexVol& Dst, bool OlderForm) const {
    const int32_t N = FaceCount();
    std::vector<char> Away(static_cast<size_t>(N));  // Pln . P <= 0
    for (int32_t F = 0; F < N; ++F) Away[size_t(F)] = DotVec4(Poly[F].Pln, P) <= 0;
    const TA3f D = {P[0], P[1], P[2]};
    TACHPoly Faces;
    for (int32_t F = 0; F < N; ++F) {
        if (!Away[size_t(F)]) continue;
        for (int32_t G = 0; G < N; ++G) {
            TA3f A, B;
            if (!Away[size_t(G)] && FindSharedEdge(Poly[F], Poly[G], OlderForm, A, B))
                Faces.push_back(MakeSideFace(A, B, D));
        }
    }
    const int32_t LastSide = int32_t(Faces.size()) - 1;
    for (int32_t F = 0; F < N; ++F) {
        if (bool(Away[size_t(F)]) != OlderForm) continue;
        TCHPoly Face;
        Face.Pln = Poly[F].Pln;
        if (OlderForm) Face.SetPoints(Poly[F].Pt, PointCount(Poly[F]));
        Faces.push_back(std::move(Face));
    }
    Dst.TakeFaces(std::move(Faces));
    return LastSide;
}

int32_t TConvexVol::IncludePoint(const TA4f& P, TConvexVol& Dst) const { return SweepFaces(P, Dst, false); }
int32_t TConvexVol::IncludePointo(const TA4f& P, TConvexVol& Dst) const { return SweepFaces(P, Dst, true); }

int32_t TConvexVol::IncludePoint(const TA4f& P, std::unique_ptr<TConvexVol>& Dst) const {
    if (!Dst) Dst = std::make_unique<TConvexVol>();
    return IncludePoint(P, *Dst);
}

int32_t TConvexVol::IncludePointo(const TA4f& P, std::unique_ptr<TConvexVol>& Dst) const {
    if (!Dst) Dst = std::make_unique<TConvexVol>();
    return IncludePointo(P, *Dst);
}

// -- Bounding-volume tests ---------------------------------------------------------------------

// Grow pushes every face outwards: the centre's distance shrinks by it, for the sphere test and the
// box test alike.
bool TConvexVol::BoundsTest(const TBoundingVol& Bv, float Grow, bool AxisAligned) const {
    for (int32_t F = 0; F < FaceCount(); ++F) {
        const TA4f& Pl = Poly[F].Pln;
        const float X = PlaneDistVec3(Bv.Cnt, Pl) - Grow;
        if (X > Bv.Rds) return false;
        if (X <= 0) continue;
        TA3f A = {Pl[0], Pl[1], Pl[2]};
        if (!AxisAligned) InvRotateVec3(A, A, Bv.Mat);
        const float Reach = std::fabs(A[0]) * Bv.BExt[0] + std::fabs(A[1]) * Bv.BExt[1] + std::fabs(A[2]) * Bv.BExt[2];
        if (X > Reach) return false;
    }
    return true;
}

bool TConvexVol::BVIntersects(PBoundingVol Bv) const { return BoundsTest(*Bv, 0, false); }
bool TConvexVol::BVIntersects_I(PBoundingVol Bv) const { return BoundsTest(*Bv, Inflate, false); }
bool TConvexVol::AABVIntersects(PBoundingVol Bv) const { return BoundsTest(*Bv, 0, true); }
bool TConvexVol::AABVIntersects_I(PBoundingVol Bv) const { return BoundsTest(*Bv, Inflate, true); }

// -- Free routines -----------------------------------------------------------------------------

bool SamePoint(const TA3f& A, const TA3f& B) { return DistSqVec3(A, B) < SamePointDistSq; }

bool SweepBoundsOverlapBV2(const TA3f& Start, float Radius, const TA3f& End, const TBoundingVol2& Bv) {
    for (int I = 0; I < 3; ++I) {
        const float Mid = (Start[I] + End[I]) * 0.5f, Half = (End[I] - Start[I]) * 0.5f;
        if (std::fabs(Mid - Bv.LCnt[I]) > Bv.BExt[I] + Radius + std::fabs(Half)) return false;
    }
    return true;
}

int32_t SphereCubeFaces(const TSphere& S, const TA3f& P) {
    TA3f V;
    SubVec3To(V, S.Cnt, P);
    const float R = S.Rds;
    const float D0 = (V[0] + V[1]) * InvSqrt2, D1 = (V[0] - V[1]) * InvSqrt2, D2 = (V[0] + V[2]) * InvSqrt2;
    const float D3 = (V[0] - V[2]) * InvSqrt2, D4 = (V[1] + V[2]) * InvSqrt2, D5 = (V[1] - V[2]) * InvSqrt2;
    int32_t Mask = 0x3F;
    if (D0 < -R || D1 < -R || D2 < -R || D3 < -R) Mask &= ~0x01;  // +x
    if (D0 > R || D1 > R || D2 > R || D3 > R) Mask &= ~0x02;      // -x
    if (D0 > R || D1 < -R || D4 > R || D5 > R) Mask &= ~0x04;     // -y
    if (D0 < -R || D1 > R || D4 < -R || D5 < -R) Mask &= ~0x08;   // +y
    if (D2 > R || D3 < -R || D4 > R || D5 < -R) Mask &= ~0x10;    // -z
    if (D2 < -R || D3 > R || D4 < -R || D5 > R) Mask &= ~0x20;    // +z
    return Mask;
}

bool SphereOutsideBV(const TSphere& S, const TBoundingVol& Bv) {
    const float Reach = S.Rds + Bv.Rds;
    return Reach * Reach < DistSqVec3(S.Cnt, Bv.Cnt);
}

bool SegmentHitsSphere(const TA3f& Start, const TA3f& Delta, const TSphere& S) {
    TA3f V;
    SubVec3To(V, S.Cnt, Start);
    const float A = DotVec3(Delta, V), LenSq = LengthSqVec3(Delta);
    float DistSq;
    if (A <= 0) {
        DistSq = LengthSqVec3(V);
    } else if (A >= LenSq) {
        TA3f End;
        DistSq = DistSqVec3(S.Cnt, AddVec3To(End, Start, Delta));
    } else {
        DistSq = LengthSqVec3(V) - A * A / LenSq;
    }
    return DistSq <= S.Rds * S.Rds;
}

TA3f& AbsDiffVec3(TA3f& V, const TA3f& W) {
    V = {std::fabs(V[0] - W[0]), std::fabs(V[1] - W[1]), std::fabs(V[2] - W[2])};
    return V;
}

TA3f& AbsLocalVec3(TA3f& V, const TBoundingVol& Bv) {
    SubVec3(V, Bv.Cnt);
    InvRotateVec3(V, V, Bv.Mat);
    V = {std::fabs(V[0]), std::fabs(V[1]), std::fabs(V[2])};
    return V;
}

namespace {
// Squared distance of a point, already folded into the positive octant of a box, to the box.
float FoldedBoxDistSqr(const TA3f& A, const TA3f& Ext) {
    float Sum = 0;
    for (int I = 0; I < 3; ++I) {
        if (A[I] > Ext[I]) Sum += (A[I] - Ext[I]) * (A[I] - Ext[I]);
    }
    return Sum;
}
}  // namespace

float PointBVDistSqr(const TA3f& P, const TBoundingVol& Bv) {
    TA3f A = P;
    return FoldedBoxDistSqr(AbsLocalVec3(A, Bv), Bv.BExt);
}

float PointBV2DistSqr(const TA3f& P, const TBoundingVol2& Bv) {
    TA3f A = P;
    return FoldedBoxDistSqr(AbsDiffVec3(A, Bv.LCnt), Bv.BExt);
}

void BoundsOfPoints(TA3f& Cnt, TA3f& Ext, const TA3f* Pts, int32_t N) {
    if (!Pts || N < 1) return;
    TA3f Lo = Pts[0], Hi = Pts[0];
    for (int32_t K = 1; K < N; ++K) {
        for (int I = 0; I < 3; ++I) {
            Lo[I] = std::min(Lo[I], Pts[K][I]);
            Hi[I] = std::max(Hi[I], Pts[K][I]);
        }
    }
    for (int I = 0; I < 3; ++I) {
        Cnt[I] = (Lo[I] + Hi[I]) * 0.5f;
        Ext[I] = (Hi[I] - Lo[I]) * 0.5f + 0.0001f;
    }
}
