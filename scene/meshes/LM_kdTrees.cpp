// kd-trees of a mesh's collision faces: binding, the build, and the walks of rays, spheres and sweeps.
#include "scene/meshes/LM_kdTrees.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/base/LM_MessageSink.h"
#include "core/names/LM_Names.h"
#include "scene/meshes/LM_FaceTests.h"

namespace {

// ==================================================================================================
// Cells and rounding margins
// ==================================================================================================

constexpr uint32_t kdLeafBit = 0x80000000u;
constexpr uint32_t kdOffsetMask = 0x7FFFFFFCu;
constexpr size_t kdLeafFaces = 24;        // a child with this many faces or fewer is a leaf at once
constexpr size_t kdCostSearchFaces = 512; // above this the middle of the longest axis, no search
constexpr int32_t kdPlanes = 15;          // cost-search planes per axis, at 1/16 to 15/16
constexpr float kdThinAxis = 0.0001f;     // axes thinner than this are not split by the search
constexpr float kdNoCost = 3.4e38f;
// A path may take this many middle splits that cost no less than a leaf; the next one makes a leaf.
// Without it, many faces piled on one spot (coincident faces, a fan of more than 512 faces about one
// vertex) would double the nodes that hold them at every level.
constexpr int32_t kdMaxBadSplits = 2;
// Cells address their children by a byte distance in bits 2-30: keep well inside that.
constexpr size_t kdMaxCells = size_t(1) << 26;

// Face bounds are padded by this share of the root box's largest coordinate, and split parameters
// get this share of the coordinates they are computed from (some 250 float steps): a point that
// rounding puts a hair across a split plane is still looked for on both sides, and so is a hit that
// the face test accepts a little off a thin face.
constexpr float kdPadShare = 1.0f / float(1 << 16);
constexpr float kdSlackShare = 1.0f / float(1 << 16);
// A direction component smaller than this runs along the split planes of its axis: its reciprocal
// would overflow the parameter arithmetic.
constexpr float kdParallel = 1e-20f;

inline bool IsLeaf(const TkdCell& C) { return (C.bits & kdLeafBit) != 0; }
inline uint32_t LeafFaces(const TkdCell& C) { return C.bits & ~kdLeafBit; }
inline int32_t SplitAxis(const TkdCell& C) { return int32_t(C.bits & 3u); }
inline PkdCell LeftChild(PkdCell C) { return C + ((C->bits & kdOffsetMask) >> 3); }

inline bool Parallel(float D) { return !(std::fabs(D) >= kdParallel); }

TA3f Reciprocal(const TA3f& D) { return {1.0f / D[0], 1.0f / D[1], 1.0f / D[2]}; }

// Coordinate range of O + D t over [T0, T1] on one axis (D may be zero, T1 infinite).
inline void RangeOn(float O, float D, float T0, float T1, float& Lo, float& Hi) {
    if (D == 0) {
        Lo = Hi = O;
        return;
    }
    const float A = O + D * T0, B = O + D * T1;
    Lo = std::min(A, B);
    Hi = std::max(A, B);
}

// ==================================================================================================
// Face lists gathered by sphere and sweep queries
// ==================================================================================================

// Faces of the leaves a query reaches, kept on the caller's stack while they are few. Sorted and
// without repeats they are the faces in the order the brute force tests them.
class TFaceList {
public:
    void Append(const int32_t* F, uint32_t N) {
        if (Heap.empty() && Count + N <= InlineSize) {
            std::copy_n(F, N, Inline + Count);
        } else {
            if (Heap.empty()) Heap.assign(Inline, Inline + Count);
            Heap.insert(Heap.end(), F, F + N);
        }
        Count += N;
    }
    bool Empty() const { return Count == 0; }
    void SortUnique() {
        int32_t* const B = Data();
        std::sort(B, B + Count);
        Count = uint32_t(std::unique(B, B + Count) - B);
    }
    const int32_t* Items() { return Data(); }
    int32_t Last() const { return int32_t(Count) - 1; }

private:
    int32_t* Data() { return Heap.empty() ? Inline : Heap.data(); }
    static constexpr uint32_t InlineSize = 256;
    int32_t Inline[InlineSize];
    std::vector<int32_t> Heap;
    uint32_t Count = 0;
};

// ==================================================================================================
// Build
// ==================================================================================================

struct TBox {
    TA3f Min, Max;
};

TBox CornerBox(const TFace& F) {
    TBox B{*F.vp[0], *F.vp[0]};
    for (int K = 1; K < 3; ++K)
        for (int A = 0; A < 3; ++A) {
            const float V = (*F.vp[K])[A];
            if (V < B.Min[A]) B.Min[A] = V;
            if (V > B.Max[A]) B.Max[A] = V;
        }
    return B;
}

bool Inside(const TBox& In, const TBox& Out) {
    for (int A = 0; A < 3; ++A)
        if (!(In.Min[A] >= Out.Min[A] && In.Max[A] <= Out.Max[A])) return false;
    return true;
}

bool Touches(const TBox& A, const TBox& B, float Pad) {
    for (int I = 0; I < 3; ++I)
        if (!(A.Min[I] <= B.Max[I] + Pad && A.Max[I] >= B.Min[I] - Pad)) return false;
    return true;
}

// Bounds of the part of triangle F inside box B: the triangle clipped against B's six planes, x, y,
// z in turn, each first at its minimum then at its maximum. False when nothing is left.
bool ClippedBounds(const TFace& F, const TBox& B, TBox& Out) {
    TA3f Buf[2][9];   // each plane adds at most one corner: 3 + 6; the two take turns
    TA3f* Poly = Buf[0];
    TA3f* Next = Buf[1];
    int32_t N = 3;
    for (int K = 0; K < 3; ++K) Poly[K] = *F.vp[K];
    for (int A = 0; A < 3; ++A)
        for (int Side = 0; Side < 2; ++Side) {
            const float Plane = Side ? B.Max[A] : B.Min[A];
            const auto In = [&](const TA3f& V) { return Side ? V[A] <= Plane : V[A] >= Plane; };
            int32_t M = 0;
            for (int32_t I = 0; I < N; ++I) {
                const TA3f& P = Poly[I];
                const TA3f& Q = Poly[I + 1 < N ? I + 1 : 0];
                const bool PIn = In(P);
                if (PIn) Next[M++] = P;
                if (PIn == In(Q)) continue;
                const float T = (Plane - P[A]) / (Q[A] - P[A]);
                TA3f& X = Next[M++];
                for (int C = 0; C < 3; ++C) X[C] = P[C] + (Q[C] - P[C]) * T;
                X[A] = Plane;   // on the plane exactly, whatever the rounding of T
            }
            N = M;
            if (N == 0) return false;
            std::swap(Poly, Next);
        }
    Out = {Poly[0], Poly[0]};
    for (int32_t I = 1; I < N; ++I)
        for (int C = 0; C < 3; ++C) {
            Out.Min[C] = std::min(Out.Min[C], Poly[I][C]);
            Out.Max[C] = std::max(Out.Max[C], Poly[I][C]);
        }
    return true;
}

void SearchCost(const TBox& B, const std::vector<TBox>& Bounds, int32_t& Axis, int32_t& Plane);

// One node waiting to be refined: its cell, depth, box and faces.
struct TBuildNode {
    int32_t Cell = 0;
    int32_t Depth = 0;
    int32_t BadSplits = 0;   // middle splits above it that cost more than they saved
    TBox Box{};
    std::vector<int32_t> Faces;
};

class TkdBuilder {
public:
    TkdBuilder(TkdTree& Tree, const TACFace& Block) : Tree(Tree), Block(Block) {}
    void Run();

private:
    void BoundFaces(const TBuildNode& N);
    void MakeLeaf(int32_t Cell, const std::vector<int32_t>& Faces);
    bool Split(TBuildNode& N, int32_t Axis, int32_t Plane, bool Middle);

    TkdTree& Tree;
    const TACFace& Block;
    float Pad = 0;
    std::vector<TBuildNode> Pending;   // last in, first out: the right child is refined first
    std::vector<int32_t> Kept;         // the node's faces that reach into its box
    std::vector<TBox> Bounds;          // their bounds inside the box, padded
};

void TkdBuilder::Run() {
    TBuildNode Root;
    Root.Box = {Tree.BBMin, Tree.BBMax};
    for (size_t F = 0; F < Block.size(); ++F) {
        const TFace& Face = Block[F];
        if (!Face.vp[0] || !Face.vp[1] || !Face.vp[2]) continue;
        Root.Faces.push_back(int32_t(F));
        // Bounds that are out of date must not cut faces off: the root box holds every face.
        const TBox B = CornerBox(Face);
        for (int A = 0; A < 3; ++A) {
            Root.Box.Min[A] = std::min(Root.Box.Min[A], B.Min[A] - 0.01f);
            Root.Box.Max[A] = std::max(Root.Box.Max[A], B.Max[A] + 0.01f);
        }
    }
    Tree.BBMin = Root.Box.Min;
    Tree.BBMax = Root.Box.Max;
    float Scale = 0;
    for (int A = 0; A < 3; ++A) Scale = std::max({Scale, std::fabs(Root.Box.Min[A]), std::fabs(Root.Box.Max[A])});
    Pad = Scale * kdPadShare;

    const int32_t Limit = std::clamp(Tree.MaxDepth, 0, kdMaxDepth);
    Tree.ACell.assign(1, TkdCell{});
    Tree.PrimListMem.clear();
    Pending.push_back(std::move(Root));
    while (!Pending.empty()) {
        TBuildNode N = std::move(Pending.back());
        Pending.pop_back();
        BoundFaces(N);
        int32_t Axis = -1, Plane = 0;
        bool Middle = false;
        if (N.Depth >= Limit || Kept.empty() || Tree.ACell.size() + 2 > kdMaxCells) {
            // a leaf as it is
        } else if (Kept.size() > kdCostSearchFaces) {
            const TA3f E{N.Box.Max[0] - N.Box.Min[0], N.Box.Max[1] - N.Box.Min[1], N.Box.Max[2] - N.Box.Min[2]};
            Axis = E[1] > E[0] ? (E[2] > E[1] ? 2 : 1) : (E[2] > E[0] ? 2 : 0);
            Plane = 8;
            Middle = true;
        } else {
            SearchCost(N.Box, Bounds, Axis, Plane);
        }
        if (Axis < 0 || !Split(N, Axis, Plane, Middle)) MakeLeaf(N.Cell, Kept);
    }
    Tree.ACell.shrink_to_fit();
    Tree.PrimListMem.shrink_to_fit();
    Tree.ACells = int32_t(Tree.ACell.size()) - 1;
    Tree.PrimListSize = int32_t(Tree.PrimListMem.size());
}

// Kept and Bounds for node N: at the root the box of each face's corners, below it the box of the
// part inside N's box. A face that rounding leaves with no part inside, though its corner box
// touches N's box, keeps the overlap of the two boxes: dropping it could lose a contact on the
// boundary.
void TkdBuilder::BoundFaces(const TBuildNode& N) {
    Kept.clear();
    Bounds.clear();
    for (const int32_t F : N.Faces) {
        const TFace& Face = Block[size_t(F)];
        TBox B = CornerBox(Face);
        if (!Inside(B, N.Box)) {
            TBox C;
            if (ClippedBounds(Face, N.Box, C)) {
                B = C;
            } else if (Touches(B, N.Box, Pad)) {
                for (int A = 0; A < 3; ++A) {
                    B.Min[A] = std::clamp(B.Min[A], N.Box.Min[A], N.Box.Max[A]);
                    B.Max[A] = std::clamp(B.Max[A], N.Box.Min[A], N.Box.Max[A]);
                }
            } else {
                continue;
            }
        }
        for (int A = 0; A < 3; ++A) {
            B.Min[A] -= Pad;
            B.Max[A] += Pad;
        }
        Kept.push_back(F);
        Bounds.push_back(B);
    }
}

// The cheapest of 15 planes per axis by surface area; Axis -1 when no plane is cheaper than
// testing every face here. A plane counts a face on the left when its minimum lies at or below the
// plane and on the right when its maximum lies at or above it; ties keep the earlier axis and plane.
void SearchCost(const TBox& B, const std::vector<TBox>& Bounds, int32_t& Axis, int32_t& Plane) {
    const size_t N = Bounds.size();
    float Best = kdNoCost;
    Axis = -1;
    for (int32_t A = 0; A < 3; ++A) {
        const float E = B.Max[A] - B.Min[A];
        if (!(E >= kdThinAxis)) continue;
        const float Eb = B.Max[(A + 1) % 3] - B.Min[(A + 1) % 3];
        const float Ec = B.Max[(A + 2) % 3] - B.Min[(A + 2) % 3];
        const float Sum = Eb + Ec, Prod = Eb * Ec, Half = E * Sum + Prod;
        float X[kdPlanes];
        for (int32_t J = 0; J < kdPlanes; ++J) X[J] = B.Min[A] + E * float(J + 1) / 16.0f;
        // NL[j]: faces whose minimum is at or below plane j; NR[j]: maximum at or above it. A face
        // counts for a run of planes, so count where each run starts or ends and sum up.
        int32_t LStart[kdPlanes + 1] = {}, RStop[kdPlanes + 1] = {};
        for (const TBox& F : Bounds) {
            ++LStart[std::lower_bound(X, X + kdPlanes, F.Min[A]) - X];        // first plane >= min
            ++RStop[std::upper_bound(X, X + kdPlanes, F.Max[A]) - X];         // first plane > max
        }
        int32_t NL = 0, NR = int32_t(N);
        for (int32_t J = 0; J < kdPlanes; ++J) {
            NL += LStart[J];
            NR -= RStop[J];
            const float Cost = float(NL) * ((X[J] - B.Min[A]) * Sum + Prod) / Half +
                               float(NR) * ((B.Max[A] - X[J]) * Sum + Prod) / Half + 1.0f;
            if (Cost < Best) {
                Best = Cost;
                Axis = A;
                Plane = J + 1;
            }
        }
    }
    if (float(N) - 1.0f < Best) Axis = -1;
}

void TkdBuilder::MakeLeaf(int32_t Cell, const std::vector<int32_t>& Faces) {
    TkdCell& C = Tree.ACell[size_t(Cell)];
    C.bits = kdLeafBit | uint32_t(Faces.size());
    C.Item = uint32_t(Tree.PrimListMem.size());
    Tree.PrimListMem.insert(Tree.PrimListMem.end(), Faces.begin(), Faces.end());
}

// N becomes an inner cell at plane Plane/16 of Axis; its children are made side by side, and each
// is a leaf at once or waits its turn with its own list. A middle split is refused (false, nothing
// changed) when it would be one bad split too many.
bool TkdBuilder::Split(TBuildNode& N, int32_t Axis, int32_t Plane, bool Middle) {
    const float E = N.Box.Max[Axis] - N.Box.Min[Axis];
    const float X = N.Box.Min[Axis] + E * float(Plane) / 16.0f;
    TBuildNode Child[2];
    for (TBuildNode& Ch : Child) Ch.Faces.reserve(Kept.size());
    for (size_t I = 0; I < Kept.size(); ++I) {
        if (Bounds[I].Min[Axis] > X) {
            Child[1].Faces.push_back(Kept[I]);
            continue;
        }
        Child[0].Faces.push_back(Kept[I]);
        if (Bounds[I].Max[Axis] >= X) Child[1].Faces.push_back(Kept[I]);
    }
    int32_t Bad = N.BadSplits;
    if (Middle) {
        const float Eb = N.Box.Max[(Axis + 1) % 3] - N.Box.Min[(Axis + 1) % 3];
        const float Ec = N.Box.Max[(Axis + 2) % 3] - N.Box.Min[(Axis + 2) % 3];
        const float Sum = Eb + Ec, Prod = Eb * Ec, Half = E * Sum + Prod;
        const float Cost = float(Child[0].Faces.size()) * ((X - N.Box.Min[Axis]) * Sum + Prod) / Half +
                           float(Child[1].Faces.size()) * ((N.Box.Max[Axis] - X) * Sum + Prod) / Half + 1.0f;
        if (!(Cost < float(Kept.size()) - 1.0f) && ++Bad > kdMaxBadSplits) return false;
    }
    const int32_t Left = int32_t(Tree.ACell.size());
    Tree.ACell.resize(Tree.ACell.size() + 2);
    TkdCell& C = Tree.ACell[size_t(N.Cell)];
    C.bits = uint32_t(Axis) | uint32_t(Left - N.Cell) * uint32_t(sizeof(TkdCell));
    C.SpltPt = X;
    for (int32_t K = 0; K < 2; ++K) {
        TBuildNode& Ch = Child[K];
        Ch.Cell = Left + K;
        Ch.Depth = N.Depth + 1;
        Ch.BadSplits = Bad;
        Ch.Box = N.Box;
        (K == 0 ? Ch.Box.Max : Ch.Box.Min)[Axis] = X;
        if (Ch.Faces.size() > kdLeafFaces)
            Pending.push_back(std::move(Ch));
        else
            MakeLeaf(Ch.Cell, Ch.Faces);
    }
    return true;
}

// ==================================================================================================
// Walks
// ==================================================================================================

// Clips [T0, T1] of the ray O + D t to the root box, with the split slack. False when it misses.
bool ClipToRoot(const TkdTree& T, const TA3f& O, const TA3f& D, const TA3f& R, float& T0, float& T1) {
    for (int A = 0; A < 3; ++A) {
        const float Lo = T.BBMin[A], Hi = T.BBMax[A];
        if (Parallel(D[A])) {
            float CLo, CHi;
            RangeOn(O[A], D[A], T0, T1, CLo, CHi);
            const float Slack = (std::max(std::fabs(Lo), std::fabs(Hi)) + std::fabs(O[A])) * kdSlackShare;
            if (!(CHi >= Lo - Slack && CLo <= Hi + Slack)) return false;
            continue;
        }
        float TN = (Lo - O[A]) * R[A], TF = (Hi - O[A]) * R[A];
        if (TN > TF) std::swap(TN, TF);
        const float S = (std::max(std::fabs(Lo), std::fabs(Hi)) + std::fabs(O[A])) * kdSlackShare * std::fabs(R[A]);
        T0 = std::max(T0, TN - S);
        T1 = std::min(T1, TF + S);
    }
    return T0 <= T1;
}

// One step down from an inner cell: the child to go on with (Node nullptr: none) with its span of
// the query's parameter, and, when the query reaches both children, the other one to come back to.
struct TCellStep {
    TNodeStackEntry Next;
    TNodeStackEntry Later;   // Node nullptr: nothing to come back to
};

// The one walk of the cells every query shares: depth first from the root, the pending cells on a
// stack on the caller's stack. Step(cell, its left child, T0, T1) says which children an inner cell's
// query reaches; Leaf(cell) works a leaf and returns true to stop the walk; Skip(entry) drops a
// pending cell without visiting it (a ray's cell that starts beyond its best hit so far).
template <class TStep, class TLeaf, class TSkip>
void WalkCells(const TkdTree& T, float T0, float T1, TStep&& Step, TLeaf&& Leaf, TSkip&& Skip) {
    TkdStack Stack;
    TNodeStackEntry At{T.ACell.data(), T0, T1};
    for (;;) {
        while (At.Node && !IsLeaf(*At.Node)) {
            const TCellStep S = Step(*At.Node, LeftChild(At.Node), At.RI0, At.RI1);
            if (S.Later.Node) Stack.Push(S.Later);
            At = S.Next;
        }
        if (At.Node && Leaf(At.Node)) return;
        do {
            if (!Stack.Pop(At)) return;
        } while (Skip(At));
    }
}

// A ray O + D t over [T0, T1] at an inner cell: the nearer child first. A ray along the split plane
// keeps its whole span on both sides; otherwise the two spans meet at the plane, each widened by the
// slack.
TCellStep RayStep(const TkdCell& Cell, PkdCell L, const TA3f& O, const TA3f& D, const TA3f& R, float T0, float T1) {
    const int32_t A = SplitAxis(Cell);
    const float X = Cell.SpltPt;
    if (Parallel(D[A])) {
        float Lo, Hi;
        RangeOn(O[A], D[A], T0, T1, Lo, Hi);
        const float Slack = (std::fabs(X) + std::fabs(O[A])) * kdSlackShare;
        const bool GoL = Lo <= X + Slack, GoR = Hi >= X - Slack;
        return {{GoL ? L : GoR ? L + 1 : nullptr, T0, T1}, {GoL && GoR ? L + 1 : nullptr, T0, T1}};
    }
    const float TS = (X - O[A]) * R[A];
    const float S = (std::fabs(X) + std::fabs(O[A])) * kdSlackShare * std::fabs(R[A]);
    const PkdCell Near = D[A] > 0 ? L : L + 1;
    const PkdCell Far = D[A] > 0 ? L + 1 : L;
    const bool NearOK = T0 <= TS + S, FarOK = TS - S <= T1;
    if (NearOK && FarOK) return {{Near, T0, std::min(T1, TS + S)}, {Far, std::max(T0, TS - S), T1}};
    return {{NearOK ? Near : FarOK ? Far : nullptr, T0, T1}, {}};
}

// Walks the cells the ray O + D t meets over [T0, T1], nearer cells first. Leaf(cell) returns
// true to stop; a pending cell that starts beyond Best (which Leaf may lower) is skipped.
template <class TLeaf>
void WalkRay(const TkdTree& T, const TA3f& O, const TA3f& D, const TA3f& R, float T0, float T1, const float& Best,
             TLeaf&& Leaf) {
    WalkCells(
        T, T0, T1,
        [&](const TkdCell& Cell, PkdCell L, float S0, float S1) { return RayStep(Cell, L, O, D, R, S0, S1); },
        Leaf, [&Best](const TNodeStackEntry& E) { return E.RI0 > Best; });
}

// The nearest hit as the brute force finds it: every face of every leaf reached is tested against
// the best hit so far, and a tie goes to the lower face index one-sided, the higher two-sided.
int32_t NearestHit(const TkdTree& T, TRayCastData& Ray, TRaySides Sides, bool Clip) {
    Ray.RDR = Reciprocal(Ray.RD);
    const SharedACFace Block = T.cFace.Load();
    if (!Block || T.ACell.empty()) return -1;
    float T0 = 0, T1 = Ray.RI1;
    if (Clip && !ClipToRoot(T, Ray.RO, Ray.RD, Ray.RDR, T0, T1)) return -1;
    const TACFace& Faces = *Block;
    const TA3f O = Ray.RO, D = Ray.RD;
    const TRayFrame Frame = MakeRayFrame(O, D);
    float Best = Ray.RI1, Limit = Best;
    int32_t Hit = -1;
    WalkRay(T, O, D, Ray.RDR, T0, T1, Best, [&](PkdCell C) {
        const int32_t* It = T.PrimListMem.data() + C->Item;
        for (uint32_t K = 0, N = LeafFaces(*C); K < N; ++K) {
            const int32_t F = It[K];
            if (size_t(F) >= Faces.size()) continue;
            float Hit_T;
            if (!RayHitsFace(Faces[size_t(F)], Frame, Limit, Sides, Hit_T)) continue;
            if (Hit_T == Best && Hit >= 0 && (Sides == TRaySides::One ? F > Hit : F < Hit)) continue;
            Best = Hit_T;
            Hit = F;
            // One-sided hits must be strictly nearer, so let an equal one through for the tie rule.
            Limit = Sides == TRaySides::One ? std::nextafter(Best, std::numeric_limits<float>::infinity()) : Best;
        }
        return false;
    });
    if (Hit >= 0) Ray.RI1 = Best;
    return Hit;
}

// The leaf work of the sphere and sweep queries: gather, never stop.
bool AppendLeaf(const TkdTree& T, PkdCell Leaf, TFaceList& Out) {
    Out.Append(T.PrimListMem.data() + Leaf->Item, LeafFaces(*Leaf));
    return false;
}

bool NoSkip(const TNodeStackEntry&) { return false; }

// Faces of every leaf a sphere of radius R about C reaches.
void GatherSphere(const TkdTree& T, const TA3f& C, float R, TFaceList& Out) {
    for (int A = 0; A < 3; ++A) {
        const float Slack = (std::max(std::fabs(T.BBMin[A]), std::fabs(T.BBMax[A])) + std::fabs(C[A])) * kdSlackShare;
        if (!(C[A] + R >= T.BBMin[A] - Slack && C[A] - R <= T.BBMax[A] + Slack)) return;
    }
    // A sphere has no span: the walk carries 0, 0 along.
    const auto Step = [&](const TkdCell& Cell, PkdCell L, float, float) -> TCellStep {
        const int32_t A = SplitAxis(Cell);
        const float X = Cell.SpltPt;
        const float Slack = (std::fabs(X) + std::fabs(C[A])) * kdSlackShare;
        const bool GoL = C[A] - R <= X + Slack, GoR = C[A] + R >= X - Slack;
        return {{GoL ? L : GoR ? L + 1 : nullptr, 0, 0}, {GoL && GoR ? L + 1 : nullptr, 0, 0}};
    };
    WalkCells(T, 0, 0, Step, [&](PkdCell Leaf) { return AppendLeaf(T, Leaf, Out); }, NoSkip);
}

// Narrows [T0, T1] of a sweep's parameter to where its sphere reaches the slab Lo..Hi of axis A;
// empty (T0 > T1) when it never does. Ref is the largest finite size among Lo and Hi, for the slack.
void NarrowToSlab(const TSphereSweepData& S, const TA3f& R, int A, float Lo, float Hi, float Ref, float& T0,
                  float& T1) {
    const float O = S.SO[A], D = S.RD[A], Rds = S.Rds;
    const float Slack = (Ref + Rds + std::fabs(O)) * kdSlackShare;
    if (Parallel(D)) {
        float CLo, CHi;
        RangeOn(O, D, T0, T1, CLo, CHi);
        if (!(CLo - Rds <= Hi + Slack && CHi + Rds >= Lo - Slack)) T0 = std::numeric_limits<float>::infinity();
        return;
    }
    // The sphere reaches the slab while its centre lies within Lo - Rds .. Hi + Rds.
    float TN = (Lo - Rds - O) * R[A], TF = (Hi + Rds - O) * R[A];
    if (TN > TF) std::swap(TN, TF);
    const float S_ = Slack * std::fabs(R[A]);
    T0 = std::max(T0, TN - S_);
    T1 = std::min(T1, TF + S_);
}

// Faces of every leaf the sphere of a sweep reaches anywhere between the start and the end (RI1,
// either side of the start).
void GatherSweep(const TkdTree& T, const TSphereSweepData& S, TFaceList& Out) {
    const float Inf = std::numeric_limits<float>::infinity();
    float T0 = std::min(0.0f, S.RI1), T1 = std::max(0.0f, S.RI1);
    for (int A = 0; A < 3; ++A)
        NarrowToSlab(S, S.RDR, A, T.BBMin[A], T.BBMax[A], std::max(std::fabs(T.BBMin[A]), std::fabs(T.BBMax[A])), T0,
                     T1);
    if (!(T0 <= T1)) return;
    // Each child gets the span over which the sphere reaches its side of the plane.
    const auto Step = [&](const TkdCell& Cell, PkdCell L, float S0, float S1) -> TCellStep {
        const int32_t A = SplitAxis(Cell);
        const float X = Cell.SpltPt;
        float L0 = S0, L1 = S1, R0 = S0, R1 = S1;
        NarrowToSlab(S, S.RDR, A, -Inf, X, std::fabs(X), L0, L1);
        NarrowToSlab(S, S.RDR, A, X, Inf, std::fabs(X), R0, R1);
        const bool GoL = L0 <= L1, GoR = R0 <= R1;
        if (GoL) return {{L, L0, L1}, {GoR ? L + 1 : nullptr, R0, R1}};
        return {{GoR ? L + 1 : nullptr, R0, R1}, {}};
    };
    WalkCells(T, T0, T1, Step, [&](PkdCell Leaf) { return AppendLeaf(T, Leaf, Out); }, NoSkip);
}

// The faces a sphere or sweep query tests at the leaves: the snapshot of the collision faces it took
// and, in List, the faces (sorted, once each) of every leaf Gather(List) reached. Null when the tree
// has no faces or no cells, or the query reached no leaf: there is nothing to test.
template <class TGather>
SharedACFace LeafFaces(const TkdTree& T, TFaceList& List, TGather&& Gather) {
    SharedACFace Block = T.cFace.Load();
    if (!Block || T.ACell.empty()) return nullptr;
    Gather(List);
    if (List.Empty()) return nullptr;
    List.SortUnique();
    return Block;
}

}  // namespace

// ==================================================================================================
// Stack guard and the back-face test
// ==================================================================================================

bool TkdStack::Refuse() {
    static std::atomic<bool> Reported{false};
    if (!Reported.exchange(true))
        ReportMessage(MK_Error, "Error", "kd-tree traversal stack full: a cell was left out of a query.");
    return false;
}

bool RayHitsBackFace(const TFace& F, const TA3f& Org, const TA3f& Dir, float Limit) {
    const TA3f N{F.fn[0], F.fn[1], F.fn[2]};
    const float A = DotVec3(Dir, N);
    if (!(A >= 1e-8f)) return false;
    const float T = -(DotVec3(Org, N) - F.fn[3]) / A;
    if (!(T >= 1e-8f && T <= Limit)) return false;
    // Inside as the front-face test decides it, so that no ray slips between two back faces.
    const TRayFrame R = MakeRayFrame(Org, Dir);
    if (!R.Valid) return false;
    const TFaceCrossing C = CrossFace(F, R);
    return C.U <= 0 && C.V <= 0 && C.W <= 0 && C.Det < 0;
}

// ==================================================================================================
// Binding and building
// ==================================================================================================

void TkdTree::AssignMesh(TMesh* nMesh) {
    if (!nMesh) return;
    const PkdTree Self = weak_from_this().lock();
    if (!Self) {
        ReportMessage(MK_Error, "Error",
                      "kd-tree of mesh " + CStrToPChar(nMesh->Name) + " is not shared; it was not bound.");
        return;
    }
    Mesh = nMesh;
    cFace.Store(nMesh->ColFaces());
    nMesh->FkdTree = Self;
    UpdateBV();
    nMesh->SphereIntProc = BindProc<&TkdTree::SphereIntersects>(this);
    nMesh->SphereColProc = BindProc<&TkdTree::SphereIntersects2>(this);
    nMesh->RayIntProcC = BindProc<&TkdTree::CastRay>(this);
    nMesh->RayIntProc2S = BindProc<&TkdTree::CastRay2S>(this);
    nMesh->SphereSweepProc = BindProc<&TkdTree::SweepSphere>(this);
    nMesh->SphereSweepColProc = BindProc<&TkdTree::SweepSphereCol>(this);
    SphereIntProc = BindProc<&TMesh::SphereIntersectsFcLst>(nMesh);
}

void TkdTree::UpdateBV() {
    if (!Mesh) return;
    BV = {Mesh->LCnt, Mesh->WCnt, Mesh->RExt, Mesh->CBExt, Mesh->WrlMat};
    for (int A = 0; A < 3; ++A) {
        BBMin[A] = Mesh->LCnt[A] - Mesh->CBExt[A] - 0.01f;
        BBMax[A] = Mesh->LCnt[A] + Mesh->CBExt[A] + 0.01f;
    }
}

void TkdTree::SetThread(int32_t) {}

void TkdTree::BuildTree() {
    if (Mesh) {
        cFace.Store(Mesh->ColFaces());
        UpdateBV();
    }
    const SharedACFace Block = cFace.Load();
    const TACFace Empty;
    TkdBuilder(*this, Block ? *Block : Empty).Run();
}

// ==================================================================================================
// Queries
// ==================================================================================================

int32_t TkdTree::CastRay(PkdRayData kdData) { return NearestHit(*this, *kdData, TRaySides::One, true); }

int32_t TkdTree::CastRay2S(PkdRayData kdData) { return NearestHit(*this, *kdData, TRaySides::Two, true); }

int32_t TkdTree::CastRayFF(PkdRayData kdData) { return NearestHit(*this, *kdData, TRaySides::One, false); }

int32_t TkdTree::CastRayBF(PkdRayData kdData) {
    TRayCastData& Ray = *kdData;
    for (int A = 0; A < 3; ++A) Ray.RDR[A] = Ray.RD[A] == 0 ? 1.0f : 1.0f / Ray.RD[A];
    const SharedACFace Block = cFace.Load();
    if (!Block || ACell.empty()) return -1;
    const TACFace& Faces = *Block;
    const TA3f O = Ray.RO, D = Ray.RD, R = Reciprocal(D);
    const float Limit = Ray.RI1;
    int32_t Hit = -1;
    WalkRay(*this, O, D, R, 0.0f, Limit, Limit, [&](PkdCell C) {
        const int32_t* It = PrimListMem.data() + C->Item;
        for (uint32_t K = 0, N = LeafFaces(*C); K < N; ++K) {
            const int32_t F = It[K];
            if (size_t(F) < Faces.size() && RayHitsBackFace(Faces[size_t(F)], O, D, Limit)) {
                Hit = F;
                return true;
            }
        }
        return false;
    });
    return Hit;
}

bool TkdTree::SphereIntersects(TSphere& sp, TSPColProc cProc) {
    TFaceList L;
    const SharedACFace Block = LeafFaces(*this, L, [&](TFaceList& Out) { GatherSphere(*this, sp.Cnt, sp.Rds, Out); });
    return Block && FaceTests::SphereIntersectsFcLst(*Block, sp, cProc, L.Items(), L.Last());
}

bool TkdTree::SphereIntersects2(TSphere& sp, TSPSwpColProc cProc) {
    TFaceList L;
    const SharedACFace Block = LeafFaces(*this, L, [&](TFaceList& Out) { GatherSphere(*this, sp.Cnt, sp.Rds, Out); });
    return Block && FaceTests::SphereIntersectsFcLst_FF(*Block, Mesh, sp, L.Items(), L.Last(), cProc);
}

bool TkdTree::SphereIntersects2_(TSphere& sp, TSPSwpColProc cProc) {
    TSphere Copy = sp;
    return SphereIntersects2(Copy, cProc);
}

int32_t TkdTree::SweepSphere(PkdSweepData kdData) {
    kdData->RDR = Reciprocal(kdData->RD);
    TFaceList L;
    const SharedACFace Block = LeafFaces(*this, L, [&](TFaceList& Out) { GatherSweep(*this, *kdData, Out); });
    return Block && FaceTests::SphereSweepsFcLst(*Block, kdData, L.Items(), L.Last()) ? 1 : 0;
}

int32_t TkdTree::SweepSphereCol(PkdSweepData kdData, TSPSwpColProc rProc) {
    kdData->RDR = Reciprocal(kdData->RD);
    TFaceList L;
    const SharedACFace Block = LeafFaces(*this, L, [&](TFaceList& Out) { GatherSweep(*this, *kdData, Out); });
    return Block && FaceTests::SphereSweepFcLst(*Block, kdData, L.Items(), L.Last(), rProc) ? 1 : 0;
}

// ==================================================================================================
// Inspection
// ==================================================================================================

int32_t TkdTree::Depth() const {
    if (ACell.empty()) return 0;
    int32_t Deepest = 0;
    std::vector<std::pair<PkdCell, int32_t>> Todo{{ACell.data(), 0}};
    while (!Todo.empty()) {
        const auto [C, D] = Todo.back();
        Todo.pop_back();
        Deepest = std::max(Deepest, D);
        if (IsLeaf(*C)) continue;
        Todo.push_back({LeftChild(C), D + 1});
        Todo.push_back({LeftChild(C) + 1, D + 1});
    }
    return Deepest;
}

size_t TkdTree::MemoryBytes() const { return ACell.size() * sizeof(TkdCell) + PrimListMem.size() * sizeof(int32_t); }
