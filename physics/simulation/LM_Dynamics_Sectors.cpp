// Simulation sectors: content, requests, the grid and the step (see the header).
#include "physics/simulation/LM_Dynamics_Sectors.h"

#include <algorithm>
#include <tuple>
#include <cmath>
#include <exception>

#include "core/names/LM_Names.h"
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Scenes.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"

// Built on first use: the engine's lock cannot be constructed as a constant.
TSimLocks& SimLocks() {
    static TSimLocks Rec;
    return Rec;
}

namespace {

// Rounds of the last overlap pass over one pair: all contacts of a pair are taken back together,
// each by its share, so one round leaves a part of the deepest.
constexpr int32_t LastPassRounds = 8;
// After the first overlap pass, the lower of a pair of loose objects (IsLooseObject) gives a
// quarter of what the upper one does (the last pass holds it still): split evenly, what the floor pushed back up travelled up a
// column by about half a box a pass, and a resting pile of three ran some fifteen passes a step,
// most of its pairs pushing in each. The first pass splits evenly when either body moves fast: a
// body landing on another presses it down as it should. In a resting pile the lower box gives
// its quarter in the first pass too: split evenly, it pressed every floor box back into the floor
// the collision pass had just lifted it out of, and the next pass pushed it out again.
constexpr float LowerShare = 0.25f;
// The lower of two loose objects one on top of the other (Stacked) gives nothing: what holds it up
// pushed it out already in this pass (meshes first, pairs from the ground up), so the upper takes
// the whole push and a resting column is taken apart in one pass. Side by side, which of the two
// is lower is a matter of hundredths, and both give.
constexpr float StackedLowerShare = 0.0f;
// Added to the boxes' gap in the pair test: the overlap passes move the bodies of the pairs the
// collision pass met by a little, and a pair that comes into contact there is taken apart only
// if that pass met it.
constexpr float PairTouchSlack = 1;
// Added to each body's span in the sweep for pairs: a pair solved earlier in the step may push a body
// this far toward one it was not near.
constexpr float PairSlack = 4;

// Whether one body stands squarely over the other: their middles three times further apart up than
// across (within about 18 degrees of the vertical). A box resting across two below it (a pyramid)
// is not: held still, the lower ones let it spread them apart.
bool Stacked(const TTetraRBD& A, const TTetraRBD& B) {
    TA3f D;
    SubVec3To(D, A.OCnt, B.OCnt);
    return D[1] * D[1] > 9 * (D[0] * D[0] + D[2] * D[2]);
}

bool Dormant(const TPhysicsController& C) { return (C.PCState & (PS_Asleep | PS_Suspended)) != 0; }

// A body woken by a fast move (it keeps itself awake for 256 steps) still has more than this left.
constexpr int32_t PressWakeRest = 32;

// A sleeping body the overlap passes find an awake, recently fast body pressing on wakes, as one the
// collision pass meets does: the collision pass may find no sphere inside when the awake body slides
// along the contact (a box pushed out from under the one resting on it), and the sleeper would hang.
void WakeIfPressed(TTetraRBD& A, TTetraRBD& B) {
    auto Sleeping = [](const TTetraRBD& X) { return (X.PCState & (PS_Asleep | PS_Suspended)) == PS_Asleep; };
    if (Sleeping(A) == Sleeping(B) || Dormant(A) == Dormant(B)) return;
    TTetraRBD &Sleeper = Sleeping(A) ? A : B, &Pressing = &Sleeper == &A ? B : A;
    if (Pressing.RestCount > PressWakeRest) Sleeper.Wake(Pressing.RestCount);
}

// The passes over a sector's list visit every body in turn, a few fields of each (and of its node),
// and a crowd's bodies take more memory than the caches keep from one pass to the next: waited on
// one by one, the fetches were most of the time of the light passes. Each pass asks for the body
// some turns ahead (its state and points, its bounds) and for its node a turn later, so the waits
// overlap. Hints only: nothing read or written changes. (Inlined: a function of nothing but
// prefetches counts as having no effect, and the optimiser drops its calls.)
constexpr size_t FetchAhead = 16;
[[gnu::always_inline]] inline void FetchBody(const TTetraRBD& B) {
    __builtin_prefetch(&B.PCState);
    __builtin_prefetch(&B.CrPoint);
    __builtin_prefetch(&B.SpCnt);
    __builtin_prefetch(&B.OutMat);
    __builtin_prefetch(&B.PrvMat);
}
[[gnu::always_inline]] inline void FetchNode(const TTetraRBD& B) {
    if (!B.CObj) return;
    __builtin_prefetch(&B.CObj->Parent);
    __builtin_prefetch(&B.CObj->ObjHandle);
}
// Body K + FetchAhead of List, and with Nodes the node of body K + FetchAhead / 2 (its body
// fetched earlier).
[[gnu::always_inline]] inline void FetchAheadOf(const std::vector<PTetraRBD>& List, size_t K, bool Nodes) {
    if (K + FetchAhead < List.size()) FetchBody(*List[K + FetchAhead]);
    if (Nodes && K + FetchAhead / 2 < List.size()) FetchNode(*List[K + FetchAhead / 2]);
}
// The same going down the list (K counting down).
[[gnu::always_inline]] inline void FetchBelow(const std::vector<PTetraRBD>& List, size_t K) {
    if (K >= FetchAhead) FetchBody(*List[K - FetchAhead]);
    if (K >= FetchAhead / 2) FetchNode(*List[K - FetchAhead / 2]);
}

// Reported once per process, however many bodies leave the grid.
std::atomic<bool> OverflowReported{false};

int32_t FloorCell(float V) { return int32_t(std::floor(V / SimCellSize)); }
int32_t RoundCell(float V) { return int32_t(std::lround(V / SimCellSize)); }

void PushEntry(TGridEntry*& Head, TGridEntry& E) {
    E.GrdPrv = nullptr;
    E.GrdNxt = Head;
    if (Head) Head->GrdPrv = &E;
    Head = &E;
}

void UnlinkEntry(TGridEntry*& Head, TGridEntry& E) {
    if (E.GrdPrv) E.GrdPrv->GrdNxt = E.GrdNxt;
    else if (Head == &E) Head = E.GrdNxt;
    if (E.GrdNxt) E.GrdNxt->GrdPrv = E.GrdPrv;
    E.GrdPrv = E.GrdNxt = nullptr;
}

// A crowd stands in rows and columns: along x alone, each body's boxes overlap those of every body
// in its column however far apart they stand, and the sweep went over all of them (a crowd of N
// cost N times its column, which grows with the crowd). The boxes are cut into stripes along z,
// each box listed in every stripe it reaches, in the sweep's x order, and each stripe is swept on
// its own; a pair that overlaps along z is met only in the stripe where its overlap begins, so every
// pair is met once. False when stripes gain nothing (a small list, a short extent along z, boxes
// that would be listed many times over, a box without a finite place): the plain sweep runs then.
// (Span: the sector's boxes sorted along x.)
template <class TSpans, class TMeet> bool SweepStripes(const TSpans& Span, const TMeet& Meet) {
    const size_t N = Span.size();
    if (N < 64) return false;
    float ZLo = INFINITY, ZHi = -INFINITY, Depths = 0;
    for (const auto& S : Span) {
        if (!std::isfinite(S.Lo[2]) || !std::isfinite(S.Hi[2])) return false;
        ZLo = std::min(ZLo, S.Lo[2]);
        ZHi = std::max(ZHi, S.Hi[2]);
        Depths += S.Hi[2] - S.Lo[2];
    }
    constexpr float MostStripes = 4096;
    const float Width = std::max({2 * Depths / float(N), (ZHi - ZLo) / MostStripes, 1e-3f});
    const int32_t Count = int32_t((ZHi - ZLo) / Width) + 1;
    if (Count < 4) return false;
    const auto StripeOf = [&](float Z) { return std::clamp(int32_t((Z - ZLo) / Width), 0, Count - 1); };
    thread_local std::vector<uint32_t> StripeEnd, Listed;   // scratch of the thread stepping the sector
    StripeEnd.assign(size_t(Count) + 1, 0);
    size_t Entries = 0;
    for (const auto& S : Span)
        for (int32_t T = StripeOf(S.Lo[2]), Last = StripeOf(S.Hi[2]); T <= Last; ++T) {
            ++StripeEnd[size_t(T) + 1];
            ++Entries;
        }
    if (Entries > 4 * N) return false;
    for (size_t T = 1; T < StripeEnd.size(); ++T) StripeEnd[T] += StripeEnd[T - 1];
    Listed.resize(Entries);
    for (size_t K = 0; K < N; ++K)
        for (int32_t T = StripeOf(Span[K].Lo[2]), Last = StripeOf(Span[K].Hi[2]); T <= Last; ++T)
            Listed[StripeEnd[size_t(T)]++] = uint32_t(K);
    // Filled, each stripe's end moved to the next one's start: stripe T runs from StripeEnd[T - 1].
    for (int32_t T = 0; T < Count; ++T) {
        const size_t From = T == 0 ? 0 : StripeEnd[size_t(T) - 1], To = StripeEnd[size_t(T)];
        for (size_t A = From; A < To; ++A) {
            const auto& P = Span[Listed[A]];
            for (size_t B = A + 1; B < To && Span[Listed[B]].Lo[0] <= P.Hi[0]; ++B) {
                const auto& Q = Span[Listed[B]];
                if (StripeOf(std::max(P.Lo[2], Q.Lo[2])) == T) Meet(P, Q);
            }
        }
    }
    return true;
}

} // namespace

// ====================================================================================================
// Tests shared by both steps
// ====================================================================================================

float BoxDistSq(const TA3f& P, const TA3f& C, const TA3f& Ext, const TA4x3f& M) {
    TA3f D;
    SubVec3To(D, P, C);
    float Sum = 0;
    for (int A = 0; A < 3; ++A) {
        const float Len = LengthVec3(M[A]);
        // A degenerate axis tells nothing: the box is taken as reaching the point along it.
        if (!(Len > 1e-12f)) continue;
        const float T = std::fabs(DotVec3(D, M[A]) / Len) - Ext[size_t(A)];
        if (T > 0) Sum += T * T;
    }
    return Sum;
}

float StepReach(const TTetraRBD& B) {
    TA3f Before;
    TransformVec3(Before, TetraPoint(B.IDPoint, B.SpCoef), B.PrvMat);
    return std::sqrt(DistSqVec3(Before, B.SpCnt));
}

bool SameTree(const TTetraRBD& A, const TTetraRBD& B) {
    return A.RootRB == B.RootRB || (A.ApartFrom && A.ApartFrom == B.ApartFrom);
}

// Two parts of one tree: plain linked bodies meet by their collision bits alone; two parts of a
// character's body also need the self-collision bit, each of them.
bool SelfCollides(const TTetraRBD& A, const TTetraRBD& B) {
    const auto Part = [](const TTetraRBD& X) { return (X.PCFlags & PCF_BodyPartKind) == PCF_BodyPartKind; };
    if (!Part(A) || !Part(B)) return true;
    return (A.PCFlags & PCF_SelfCollide) && (B.PCFlags & PCF_SelfCollide);
}

namespace {

// The box a body may touch with: its spheres' box and its mesh's box together (a pair is tested
// both ways, each body's spheres against the other's mesh), in its node's frame.
void ReachBox(const TTetraRBD& B, TA3f& Cnt, TA3f& Ext) {
    const TTetraRBD::TSphereBox& S = B.SphereBox();
    for (size_t K = 0; K < 3; ++K) {
        const float Lo = std::min(S.Cnt[K] - S.Ext[K], B.OLCnt[K] - B.OBExt[K]);
        const float Hi = std::max(S.Cnt[K] + S.Ext[K], B.OLCnt[K] + B.OBExt[K]);
        Cnt[K] = 0.5f * (Lo + Hi);
        Ext[K] = 0.5f * (Hi - Lo);
    }
}

// How far any point of the box Cnt +- Ext (node frame) moved since the end of the last step: the
// move of its middle plus the turn's largest stretch (its Frobenius norm) times the reach.
float BoxMoved(const TTetraRBD& B, const TA3f& Cnt, const TA3f& Ext) {
    TA4x3f D;
    for (size_t R = 0; R < 4; ++R) SubVec3To(D[R], B.OutMat[R], B.PrvMat[R]);
    TA3f Mid;
    TransformVec3(Mid, Cnt, D);
    float TurnSq = 0;
    for (size_t R = 0; R < 3; ++R) TurnSq += LengthSqVec3(D[R]);
    return LengthVec3(Mid) + std::sqrt(TurnSq) * LengthVec3(Ext);
}

} // namespace

bool BodyBoxesApart(const TTetraRBD& A, const TTetraRBD& B, float Slack) {
    TA3f Ca, Ea, Cb, Eb;
    ReachBox(A, Ca, Ea);
    ReachBox(B, Cb, Eb);
    const float Margin = BoxMoved(A, Ca, Ea) + BoxMoved(B, Cb, Eb) + Slack;
    TA3f Wa, Wb, D;
    TransformVec3(Wa, Ca, A.OutMat);
    TransformVec3(Wb, Cb, B.OutMat);
    SubVec3To(D, Wb, Wa);
    // Separating axes: the three face normals of each box (the edge axes are left out: a pair they
    // alone would part is kept, never one that touches).
    for (const TA4x3f* M : {&A.OutMat, &B.OutMat})
        for (size_t Axis = 0; Axis < 3; ++Axis) {
            const float Len = LengthVec3((*M)[Axis]);
            if (!(Len > 1e-12f)) continue;
            TA3f N;
            ScaleVec3To(N, (*M)[Axis], 1 / Len);
            float R = Margin;
            for (size_t K = 0; K < 3; ++K)
                R += Ea[K] * std::fabs(DotVec3(A.OutMat[K], N)) + Eb[K] * std::fabs(DotVec3(B.OutMat[K], N));
            // Not a number fails the test: such a body is met, not passed by.
            if (std::fabs(DotVec3(D, N)) > R) return true;
        }
    return false;
}

namespace {

// The flag tests of the pair test: they cost a few loads, and most pairs the search hands over are
// parts of one body whose collision bits keep them apart.
bool PairFlagsAllow(const TTetraRBD& A, const TTetraRBD& B) {
    if (B.PCState & PS_NoCollisions) return false;
    const bool OneTree = SameTree(A, B);
    const uint32_t Bits = OneTree ? A.ColBits & B.ColBits : A.GColBits & B.GColBits;
    if (Bits) return false;
    return !OneTree || SelfCollides(A, B);
}

// The shape tests of the pair test, Moved being how far both bodies moved this step (StepReach of
// each): widened by it, since the solver sweeps the spheres from where they were, and a fast body
// that crossed the other within the step is still met.
bool PairShellsMeet(const TTetraRBD& A, const TTetraRBD& B, float Moved) {
    const float R = A.SpExt + B.OExt + Moved, Ra = A.SpExt + Moved, Rb = B.SpExt + Moved;
    if (DistSqVec3(A.SpCnt, B.OCnt) > R * R) return false;
    if (BoxDistSq(A.SpCnt, B.OCnt, B.OBExt, B.OutMat) >= Ra * Ra) return false;
    // A place that is not a number fails none of these tests: such a body is met, not passed by.
    if (BoxDistSq(B.SpCnt, A.OCnt, A.OBExt, A.OutMat) >= Rb * Rb) return false;
    // The shells of a box reach well past its sides: boxes standing side by side in a pile, clear
    // of each other, passed the tests above, and were most of a pile's pairs (each tested again by
    // every overlap pass).
    // Loose objects only: the parts of characters keep the pairs their motion was tuned on.
    return !(IsLooseObject(A) && IsLooseObject(B) && BodyBoxesApart(A, B, PairTouchSlack));
}

} // namespace

bool BodiesMayTouch(const TTetraRBD& A, const TTetraRBD& B) {
    return PairFlagsAllow(A, B) && PairShellsMeet(A, B, StepReach(A) + StepReach(B));
}

TAbstractPathFinder* SectorPathFinder(TSector* Sector) {
    if (!Sector) return nullptr;
    if (Sector->PathFinder) return Sector->PathFinder;
    if (Sector->Scene && Sector->Scene->PathFinder) return Sector->Scene->PathFinder;
    return nullptr;
}

// ====================================================================================================
// The grid
// ====================================================================================================

void TSimGrid::Resize(TA2i NewExt) {
    Ext = {std::max(NewExt[0], 0), std::max(NewExt[1], 0)};
    Cnt = {Ext[0] / 2, Ext[1] / 2};
    const int32_t X = Ext[0];
    Ofs = {0, -X - 1, -X, 1 - X, -1, 1, X - 1, X, X + 1};
    Env.assign(size_t(Cells()), nullptr);
    RBD.assign(size_t(Cells()), nullptr);
}

void TSimGrid::Clear() {
    std::fill(Env.begin(), Env.end(), nullptr);
    std::fill(RBD.begin(), RBD.end(), nullptr);
}

// ====================================================================================================
// Set-up
// ====================================================================================================

// The sector node frees its subtree before its controllers: the borrowed nodes may be gone, so
// nothing of theirs is touched here.
TSimSector::~TSimSector() = default;

void TSimSector::Bind(TSector& Node, TDynamicsEnv& NewEnv, TCollisionSolver& Solver, TSimGrid* NewGrid,
                      bool AppendChildren) {
    CObj = &Node;
    Sector = &Node;
    Env = &NewEnv;
    ColSolver = &Solver;
    Grid = NewGrid;
    PathFinder = SectorPathFinder(&Node);
    Node.OnAppendSectNodes = [this](std::span<const P3DNode> Nodes) { QueueAppendNodes(Nodes); };
    Node.OnRemoveSectNodes = [this] { Request(SR_DropLeft); };
    UpdateGrid();
    if (!EnvGeom.empty()) return;
    if (AppendChildren) {
        for (const auto& C : Node.ChildList()) AppendNode(C.get());
    } else {
        std::vector<P3DNode> Children;
        for (const auto& C : Node.ChildList()) Children.push_back(C.get());
        if (!Children.empty()) QueueAppendNodes(Children);
    }
}

void TSimSector::UpdateGrid() {
    const bool Wanted = Sector && (Sector->ObjFlag & (OF_GridSector | OF_TerrainSector));
    // A gridded sector of a scene without cells is stepped ungridded: there is nowhere to file its
    // bodies, not even the fallback cell.
    IsGridded = Wanted && Grid && !Grid->Empty();
    DoSimStep = IsGridded ? std::function<void(TSimSector&)>([](TSimSector& S) { S.StartSimStepG(); })
                          : std::function<void(TSimSector&)>([](TSimSector& S) { S.StartSimStep(); });
    if (!IsGridded) {
        GrdExt = {};
        GrdCnt = {};
        return;
    }
    GrdExt = Grid->Ext;
    GrdCnt = {RoundCell(Sector->LclMat[3][0]) + Grid->Cnt[0], RoundCell(Sector->LclMat[3][2]) + Grid->Cnt[1]};
    // Everything held is filed again: after a rebuild or a shift every cell it was in is stale.
    for (PTetraRBD B : RBD) {
        B->GrdPrv = B->GrdNxt = nullptr;
        const int32_t C = CellOf(B->OCnt);
        LinkBody(*B, C < 0 ? GrdExt[0] + 1 : C);
    }
    for (TMesh* M : EnvGeom) {
        M->GrdEntry.GrdPrv = M->GrdEntry.GrdNxt = nullptr;
        M->GrdEnAr.clear();
        AddEnvGridEntry(*M);
    }
}

int32_t TSimSector::CellOf(const TA3f& P) const {
    if (!(std::isfinite(P[0]) && std::isfinite(P[2]))) return -1;
    const float Fx = std::floor(P[0] / SimCellSize), Fz = std::floor(P[2] / SimCellSize);
    if (std::fabs(Fx) > 1e6f || std::fabs(Fz) > 1e6f) return -1;
    const int32_t X = int32_t(Fx) + GrdCnt[0], Z = int32_t(Fz) + GrdCnt[1];
    if (X < 1 || X > GrdExt[0] - 2 || Z < 1 || Z > GrdExt[1] - 2) return -1;
    return X + Z * GrdExt[0];
}

void TSimSector::LinkBody(TTetraRBD& B, int32_t Cell) {
    PPhysicsController& Head = Grid->RBD[size_t(Cell)];
    B.GrdLoc = Cell;
    B.GrdPrv = nullptr;
    B.GrdNxt = Head;
    if (Head) Head->GrdPrv = &B;
    Head = &B;
}

void TSimSector::UnlinkBody(TTetraRBD& B) {
    if (B.GrdLoc < 0 || B.GrdLoc >= Grid->Cells()) return;
    if (B.GrdPrv) B.GrdPrv->GrdNxt = B.GrdNxt;
    else if (Grid->RBD[size_t(B.GrdLoc)] == &B) Grid->RBD[size_t(B.GrdLoc)] = B.GrdNxt;
    if (B.GrdNxt) B.GrdNxt->GrdPrv = B.GrdPrv;
    B.GrdPrv = B.GrdNxt = nullptr;
    B.GrdLoc = -1;
}

// ====================================================================================================
// Content
// ====================================================================================================

uint64_t NewBodiesStamp() {
    static std::atomic<uint64_t> Count{0};
    return Count.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool TSimSector::AddBody(TTetraRBD& Body) {
    // A node may be queued twice (a scene's children are taken as the simulation binds it, and again
    // as the content is appended): on the list twice, a body was stepped and collided twice a step,
    // and filed twice in a cell it linked to itself there.
    if (Holds(Body)) return true;
    if (int32_t(RBD.size()) >= MaxSectorBodies) {
        ReportMessage(MK_Error, "Error", "Simulation sector full: " + BodyName(Body) + " left out");
        return false;
    }
    Body.ColHandle.I = uint16_t(RBD.size());
    RBD.push_back(&Body);
    BodiesStamp = NewBodiesStamp();
    if (Body.CObj) Body.CObj->SetSimInUse(true);
    if (PathFinder && Body.CObj) PathFinder->InsertObstacle(Body.CObj);
    if (IsGridded) {
        if (Body.CObj) Body.OCnt = Body.CObj->WCnt;
        const int32_t C = CellOf(Body.OCnt);
        LinkBody(Body, C < 0 ? GrdExt[0] + 1 : C);
    }
    return true;
}

void TSimSector::AppendBodyTree(TTetraRBD& Body) {
    P3DNode Node = Body.CObj;
    if (!Body.Env) Body.Env = Env;
    Body.SetTransform(Node->WrlMat);
    P3DNode ParentNode = Node->Parent;
    auto* ParentBody = ParentNode && ParentNode->PhysObj ? dynamic_cast<TTetraRBD*>(ParentNode->PhysObj.get()) : nullptr;
    const TA3f Pivot = Node->LclMat[3];
    const bool Top = !(ParentBody && (ParentBody->PCState & PS_Initialised));
    if (!Top) {
        ParentBody->AddLinkedChild(&Body);
        Body.InitBodyLinks(ParentBody, nullptr);
        Body.AddLink(ParentBody, nullptr, {0, 0, 0}, 1, 0, Pivot);
    } else {
        Body.InitBodyLinks(nullptr, ParentNode && !IsSectorFlag(ParentNode->NodeFlag) ? ParentNode : nullptr);
        if (!Body.Link.empty() && !(Body.Link.front().Flags & LF_Slider) && ParentNode && !IsSectorFlag(ParentNode->NodeFlag))
            Body.AddLink(nullptr, ParentNode, {0, 0, 0}, 1, 0, Pivot);
    }
    InitNodeBodyMaterial(Body);   // density and impact sound from the node's material
    Body.RestCount = PlacedWakeSteps;
    if (!Body.Initialise(*Body.Env)) {
        Node->SetSimInUse(false);    // refused and reported: it stays out of the simulation
        return;
    }
    if (!AddBody(Body)) {
        Node->SetSimInUse(false);
        return;
    }
    for (const auto& C : Node->ChildList()) {
        if (!C->PhysObj || !(C->NodeFlag & NF_Dynamic)) continue;
        if (auto* Child = dynamic_cast<TTetraRBD*>(C->PhysObj.get()); Child && !(Child->PCState & PS_Initialised))
            AppendBodyTree(*Child);
        else AppendNode(C.get());
    }
    if (!Body.LinkRBD.empty()) Body.AssignColBits();
    if (Top) Body.HierarchyJoined();
}

void TSimSector::AppendNode(P3DNode Node) {
    if (!Node) return;
    if ((Node->NodeFlag & NF_Dynamic) && Node->PhysObj) {
        TPhysicsController* C = Node->PhysObj.get();
        if (C->PCFlags & PCF_RigidBody) {
            auto* B = dynamic_cast<TTetraRBD*>(C);
            if (!B) {
                Node->SetSimInUse(false);
            } else if (!(B->PCState & PS_Initialised)) {
                Node->SetSimInUse(true);
                AppendBodyTree(*B);
                return;             // the tree handles the children
            } else if (!AddBody(*B)) {
                Node->SetSimInUse(false);
            }
        } else if (C->PCFlags & PCF_SoftObject) {
            auto* S = static_cast<TSimObject*>(C);
            Node->SetSimInUse(true);
            // A node may be queued twice (a scene's children are taken as the simulation binds it,
            // and again as the content is appended): it is stepped once.
            if (std::find(SBD.begin(), SBD.end(), S) == SBD.end()) SBD.push_back(S);
            if (!(S->PCState & PS_Initialised)) {
                S->Env = Env;
                S->Initialise();
                // Its steps are counted from this simulation's: the thread's record of the step
                // may be another simulation's (a scene it stepped before), and the drawing pass
                // places the object by how far its count lies behind this simulation's.
                S->SimStep = OwnerSim ? OwnerSim->CurSimStep.load() : SimStep;
            }
        } else {
            Node->SetSimInUse(false);
        }
    } else if ((Node->NodeFlag & NK_Mesh) == NK_Mesh) {
        auto* M = dynamic_cast<TMesh*>(Node);
        if (M && (M->ObjFlag & OF_CollisionMesh)) {
            Node->SetSimInUse(true);
            // Queued twice, as a body may be: met once a step, and filed in its cells once.
            if (std::find(EnvGeom.begin(), EnvGeom.end(), M) == EnvGeom.end()) {
                EnvGeom.push_back(M);
                const bool Flat = M->CBExt[1] < 1 && M->WrlMat[1][1] > 0.99f;
                if ((M->ObjFlag & OF_FloorMesh) || Flat) M->EColBits |= ECB_Floor;
                if (IsGridded) AddEnvGridEntry(*M);
            }
        } else {
            Node->SetSimInUse(false);
        }
        if (M && (M->GeomFlag & GF_PathObstacle) && PathFinder) PathFinder->InsertObstacle(M);
    } else {
        Node->SetSimInUse(false);
    }
    for (const auto& Ch : Node->ChildList()) AppendNode(Ch.get());
}

void TSimSector::AddEnvGridEntry(TMesh& Mesh) {
    const TA4x3f& W = Mesh.WrlMat;
    const int32_t Ex = GrdExt[0], Ez = GrdExt[1];
    TGridEntry& Own = Mesh.GrdEntry;
    Own.Mesh = &Mesh;
    // The own cell is kept inside the grid: a mesh beyond its edge is filed at the edge.
    Own.GrdCrd = {std::clamp(FloorCell(Mesh.WCnt[0]) + GrdCnt[0], 0, Ex - 1),
                  std::clamp(FloorCell(Mesh.WCnt[2]) + GrdCnt[1], 0, Ez - 1)};
    Mesh.EColBits &= ~uint32_t(ECB_MultiCell);
    const float Hx = std::fabs(W[0][0]) * Mesh.CBExt[0] + std::fabs(W[1][0]) * Mesh.CBExt[1] + std::fabs(W[2][0]) * Mesh.CBExt[2];
    const float Hz = std::fabs(W[0][2]) * Mesh.CBExt[0] + std::fabs(W[1][2]) * Mesh.CBExt[1] + std::fabs(W[2][2]) * Mesh.CBExt[2];
    const int32_t X0 = std::max(RoundCell(Mesh.WCnt[0] - Hx) + GrdCnt[0], 1);
    const int32_t X1 = std::min(RoundCell(Mesh.WCnt[0] + Hx) + GrdCnt[0], Ex - 2);
    const int32_t Z0 = std::max(RoundCell(Mesh.WCnt[2] - Hz) + GrdCnt[1], 1);
    const int32_t Z1 = std::min(RoundCell(Mesh.WCnt[2] + Hz) + GrdCnt[1], Ez - 2);
    const bool Multi = Own.GrdCrd[0] > X0 || Own.GrdCrd[0] + 1 < X1 || Own.GrdCrd[1] > Z0 || Own.GrdCrd[1] + 1 < Z1;
    if (Multi && X0 <= X1 && Z0 <= Z1) {
        Mesh.EColBits |= ECB_MultiCell;
        Mesh.GrdEntrs = (X1 - X0 + 3) * (Z1 - Z0 + 3);
        Mesh.GrdEnAr.assign(size_t(Mesh.GrdEntrs), TGridEntry{});
        size_t K = 0;
        for (int32_t Z = Z0 - 1; Z <= Z1 + 1; ++Z)
            for (int32_t X = X0 - 1; X <= X1 + 1; ++X) {
                TGridEntry& E = Mesh.GrdEnAr[K++];
                E.GrdCrd = {X, Z};
                E.Mesh = &Mesh;
                PushEntry(Grid->Env[size_t(X + Z * Ex)], E);
            }
    } else {
        Mesh.GrdEntrs = 1;
        Mesh.GrdEnAr.clear();
        PushEntry(Grid->Env[size_t(Own.GrdCrd[0] + Own.GrdCrd[1] * Ex)], Own);
    }
}

void TSimSector::RemoveEnvGridEntry(TMesh& Mesh) {
    if (!Grid || Grid->Empty()) return;
    auto Unlink = [&](TGridEntry& E) {
        const int32_t I = E.GrdCrd[0] + E.GrdCrd[1] * GrdExt[0];
        if (I >= 0 && I < Grid->Cells()) UnlinkEntry(Grid->Env[size_t(I)], E);
    };
    if (Mesh.GrdEnAr.empty()) Unlink(Mesh.GrdEntry);
    else
        for (TGridEntry& E : Mesh.GrdEnAr) Unlink(E);
    Mesh.GrdEnAr.clear();
    Mesh.GrdEntrs = 0;
}

template <class Drop> void TSimSector::RemoveWhere(Drop&& ShouldDrop) {
    for (size_t I = 0; I < EnvGeom.size();) {
        TMesh* M = EnvGeom[I];
        if (!ShouldDrop(*M)) {
            ++I;
            continue;
        }
        if (IsGridded) RemoveEnvGridEntry(*M);
        M->SetSimInUse(false);
        EnvGeom[I] = EnvGeom.back();
        EnvGeom.pop_back();
    }
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    size_t Kept = 0;
    for (PTetraRBD B : RBD) {
        if (B->CObj && ShouldDrop(*B->CObj)) {
            if (IsGridded) UnlinkBody(*B);
            B->RemoveFromSim();
            B->CObj->SetSimInUse(false);
            continue;
        }
        B->ColHandle.I = uint16_t(Kept);
        RBD[Kept++] = B;
    }
    if (Kept != RBD.size()) BodiesStamp = NewBodiesStamp();
    RBD.resize(Kept);
    std::erase_if(SBD, [&](TSimObject* S) {
        if (!S->CObj || !ShouldDrop(*S->CObj)) return false;
        S->CObj->SetSimInUse(false);
        return true;
    });
    std::erase_if(Drawn, [&](const TDrawn& D) { return D.C->CObj && ShouldDrop(*D.C->CObj); });
}

void TSimSector::RemoveNodes() {
    CancelRequests(SR_DropLeft);
    // A node that moved into a sector sharing this one (a body walking into another room of the
    // same level) is still this sector's to step.
    RemoveWhere([this](const T3DNode& N) {
        return N.Sector != Sector && std::find(SharedBy.begin(), SharedBy.end(), N.Sector) == SharedBy.end();
    });
}

void TSimSector::RemoveNodesBySect(const TSector* S) {
    RemoveWhere([S](const T3DNode& N) { return N.Sector == S; });
}

void TSimSector::Reset2() {
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    for (TMesh* M : EnvGeom) {
        if (IsGridded) RemoveEnvGridEntry(*M);
        M->SetSimInUse(false);
    }
    for (PTetraRBD B : RBD) {
        if (IsGridded) UnlinkBody(*B);
        if (B->CObj) B->CObj->SetSimInUse(false);
    }
    for (TSimObject* S : SBD)
        if (S->CObj) S->CObj->SetSimInUse(false);
    EnvGeom.clear();
    RBD.clear();
    BodiesStamp = NewBodiesStamp();
    SBD.clear();
    Effect.clear();
    Drawn.clear();
    {
        // Nodes still queued never joined: they are let go as well.
        std::scoped_lock ALock(SimLocks().SimAppendLock);
        for (P3DNode N : AppendBuf) N->SetSimInUse(false);
        AppendBuf.clear();
    }
    if (Grid && IsGridded) UpdateGrid();
    CancelRequests(SR_DropLeft | SR_Reset | SR_Append | SR_DropWorld);
}

// ====================================================================================================
// The append buffer
// ====================================================================================================

void TSimSector::QueueAppendNodes(std::span<const P3DNode> Nodes) {
    std::scoped_lock Lock(SimLocks().SimAppendLock);
    for (P3DNode N : Nodes) {
        if (!N) continue;
        N->SetSimInUse(true);
        AppendBuf.push_back(N);
    }
    Request(SR_Append);
}

size_t TSimSector::QueuedNodes() const {
    std::scoped_lock Lock(SimLocks().SimAppendLock);
    return AppendBuf.size();
}

void TSimSector::ProcessAppendBuffer() {
    std::vector<P3DNode> Nodes;
    {
        std::scoped_lock Lock(SimLocks().SimAppendLock);
        Nodes.swap(AppendBuf);
        CancelRequests(SR_Append);
    }
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    for (P3DNode N : Nodes) AppendNode(N);
}

// ====================================================================================================
// The step
// ====================================================================================================

void TSimSector::RunStep(void (TSimSector::*Pass)()) {
    try {
        (this->*Pass)();
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Error", WithCause("Error running sector simulation", E));
    } catch (...) {   // the passes run game objects' code
        ReportMessage(MK_Error, "Error", WithUnknownCause("Error running sector simulation"));
    }
}

void TSimSector::StepEffects() {
    for (size_t I = 0; I < Effect.size();) {
        TPhysEffect& E = *Effect[I];
        E.Integrate();
        if (E.Life <= 0) {
            // Freed in the step its life ends, never applied in it; the last effect takes its place
            // and is stepped in turn.
            Effect[I] = std::move(Effect.back());
            Effect.pop_back();
            continue;
        }
        for (PTetraRBD B : RBD) {
            const float R = E.RExt + B->OExt;
            if (DistSqVec3(E.Cnt, B->OCnt) > R * R) continue;
            if (BoxDistSq(E.Cnt, B->OCnt, B->OBExt, B->OutMat) >= E.RExt * E.RExt) continue;
            E.Apply(*B);
        }
        ++I;
    }
}

void TSimSector::IntegrateBodies() {
    Sleepers.clear();
    for (size_t I = RBD.size(); I-- > 0;) {
        FetchBelow(RBD, I);
        TTetraRBD& B = *RBD[I];
        if (Dormant(B)) {
            B.SimStep = SimStep;
            Sleepers.push_back(&B);
        } else {
            B.Integrate(SimStep);
        }
    }
}

// A sleeping body woken by a collision this step was moved by it, but the pair search left out its
// pairs with the other sleepers around it: the one it was pushed into among them. Those pairs join
// the overlap passes, or the body would fall asleep again inside its neighbour.
void TSimSector::MeetWoken() {
    for (PTetraRBD PW : Sleepers) {
        TTetraRBD& W = *PW;
        if (Dormant(W)) continue;
        auto Meet = [&](TTetraRBD& O) {
            if (&O == &W || !Dormant(O)) return;   // awake neighbours were met by the search
            TTetraRBD &A = O.ColHandle.I < W.ColHandle.I ? O : W, &B = &A == &O ? W : O;
            if (!BodiesMayTouch(A, B)) return;
            TTetraRBD &L = A.IMass > B.IMass ? A : B, &H = &L == &A ? B : A;
            for (const TMet& Met : MetPairs)
                if (Met.A == &L && Met.B == &H) return;
            MetPairs.push_back({&L, &H, nullptr, {0, 0}, {}});
        };
        if (IsGridded) {
            for (int32_t O : Grid->Ofs) {
                const int32_t Cell = W.GrdLoc + O;
                if (Cell < 0 || Cell >= Grid->Cells()) continue;
                for (PPhysicsController C = Grid->RBD[size_t(Cell)]; C; C = C->GrdNxt) Meet(static_cast<TTetraRBD&>(*C));
            }
        } else {
            for (PTetraRBD O : RBD) Meet(*O);
        }
    }
}

void TSimSector::FileBodies() {
    for (size_t K = 0; K < RBD.size(); ++K) {
        FetchAheadOf(RBD, K, false);
        TTetraRBD& B = *RBD[K];
        if (Dormant(B)) continue;
        B.UpdateBounds();
        if (!IsGridded) continue;
        int32_t C = CellOf(B.OCnt);
        if (C < 0) {
            if (!OverflowReported.exchange(true))
                ReportMessage(MK_Error, "Error", "Object position overflow: " + (B.CObj ? std::string(CStrToPChar(B.CObj->Name)) : std::string("(no node)")));
            B.PrPoint = B.OlPoint;
            B.CrPoint = B.OlPoint;
            B.UpdateBounds();
            B.PrvMat = B.OutMat;
            C = GrdExt[0] + 1;
        }
        if (C != B.GrdLoc) {
            UnlinkBody(B);
            LinkBody(B, C);
        }
    }
}

void TSimSector::SolvePair(TTetraRBD& A, TTetraRBD& B) {
    if (OnSolvePair) {
        OnSolvePair(A, B);
        return;
    }
    MetPairs.push_back({&A, &B, nullptr, {0, 0}, {}});
    ColSolver->SolveRBRBCols3(A, B);
}

bool TSimSector::SolveEnv(TTetraRBD& B, TMesh& M, const float* Moved) {
    if (B.PCState & (PS_Asleep | PS_Suspended | PS_NoCollisions)) return false;
    if (M.EColBits & B.EnvColBits) return false;
    if (B.CObj && B.CObj->Parent == &M) return false;
    // Widened by the body's motion this step, as for pairs: a fast body that crossed a thin mesh
    // within the step is swept against it, not passed by.
    const float Reach = B.SpExt + (Moved ? *Moved : StepReach(B)), R = Reach + M.RExt;
    if (DistSqVec3(B.SpCnt, M.WCnt) > R * R) return false;
    if (BoxDistSq(B.SpCnt, M.WCnt, M.CBExt, M.WrlMat) >= Reach * Reach) return false;
    MetMeshes.push_back({&B, nullptr, &M, {0, 0}, {}});
    ColSolver->SolveRBEGCols2(B, M);
    return true;
}

// The collision pass corrects each contact once, in list order: a box pushed up by the floor after
// its pair with the box above was solved ends the step inside that box, and in a column the overlap
// adds up from box to box until spheres sink wholly into the box below, where no face finds them.
// These passes take back what is left, as stacking engines do: they test the spheres again where
// they now are and push the bodies apart as rigid bodies (no sweep, contacts or impacts; friction
// against sliding), pairs from the ground up; the lower body of a pair gives a quarter as much as
// the upper (LowerShare; in the first pass only when neither moves fast), nothing when it stands
// squarely under it (StackedLowerShare); the last pass moves only the upper body of each pair
// (shock propagation) and takes each pair apart whole, so a column ends with no overlap wherever
// the passes before left it. A sleeping body is never moved. Only the part of a push that stops two
// bodies closing in becomes speed; the rest is a correction of place (LM_Dynamics_Solver.h), so
// resting stacks gain no energy.
void TSimSector::RelaxContacts() {
    RelaxPassesRun = 0;
    Counts = {int32_t(MetPairs.size()), int32_t(MetMeshes.size()), 0, 0};
    if (MetPairs.empty() && MetMeshes.empty()) return;
    // Each awake body the collision pass met starts from its authored shape.
    Relaxing.clear();
    for (const TMet& Met : MetPairs) Relaxing.insert(Relaxing.end(), {Met.A, Met.B});
    for (const TMet& Met : MetMeshes) Relaxing.push_back(Met.A);
    std::sort(Relaxing.begin(), Relaxing.end(), [](PTetraRBD P, PTetraRBD Q) { return P->ColHandle.I < Q->ColHandle.I; });
    Relaxing.erase(std::unique(Relaxing.begin(), Relaxing.end()), Relaxing.end());
    for (PTetraRBD B : Relaxing)
        if (!Dormant(*B)) MakeBodyRigid(*B);
    TakeCarried();
    ColSolver->BeginRelax(Relaxing, RelaxKept);
    auto Free = [](const TTetraRBD& B) { return Dormant(B) ? 0.0f : 1.0f; };
    // A test that found nothing need not run again until one of its bodies has moved: each body
    // counts its pushes, and a pair or mesh keeps the counts it last found nothing at.
    Pushes.assign(RBD.size(), 1);
    for (TMet& Met : MetPairs) Met.Clear[0] = Met.Clear[1] = 0;
    for (TMet& Met : MetMeshes) Met.Clear[0] = Met.Clear[1] = 0;
    auto Stamp = [this](const TTetraRBD& B) -> uint64_t { return B.ColHandle.I < Pushes.size() ? Pushes[B.ColHandle.I] : 0; };
    auto Moved = [this](const TTetraRBD& B) {
        if (B.ColHandle.I < Pushes.size()) ++Pushes[B.ColHandle.I];
    };
    auto Unmoved = [&](const TMet& Met, int Way) {
        if (Met.Clear[Way] == 0) return false;
        return Met.M ? Met.Clear[Way] == Stamp(*Met.A) : Met.Clear[Way] == (Stamp(*Met.A) ^ (Stamp(*Met.B) << 32));
    };
    // From the ground up: what the lower pairs push up, the upper pairs take on in the same pass.
    std::stable_sort(MetPairs.begin(), MetPairs.end(), [](const TMet& P, const TMet& Q) {
        return std::min(P.A->OCnt[1], P.B->OCnt[1]) < std::min(Q.A->OCnt[1], Q.B->OCnt[1]);
    });
    for (int32_t Pass = 0; Pass < RelaxPasses; ++Pass) {
        const bool Last = Pass == RelaxPasses - 1;
        RelaxPassesRun = Pass + 1;
        bool PassPushed = false;
        for (TMet& Met : MetMeshes) {
            if (Dormant(*Met.A) || Unmoved(Met, 0)) continue;
            ++Counts.RelaxTests;
            if (ColSolver->RelaxRBEGCols(*Met.A, *Met.M, &Met.Cache[0])) {
                ++Counts.RelaxPushes;
                Moved(*Met.A);
                PassPushed = true;
            } else {
                Met.Clear[0] = Stamp(*Met.A);
            }
        }
        for (TMet& Met : MetPairs) {
            TTetraRBD &A = *Met.A, &B = *Met.B;
            float Sa = Free(A), Sb = Free(B);
            if (Last && Sa > 0 && Sb > 0) {
                const bool ALower = A.OCnt[1] < B.OCnt[1];
                Sa = ALower ? 0.0f : 1.0f;
                Sb = ALower ? 1.0f : 0.0f;
            } else if (Sa > 0 && Sb > 0 && IsLooseObject(A) && IsLooseObject(B) &&
                       (Pass > 0 || !(MovingFast(A) || MovingFast(B)))) {
                const bool ALower = A.OCnt[1] < B.OCnt[1];
                const float Share = Stacked(A, B) ? StackedLowerShare : LowerShare;
                Sa = ALower ? Share : 1.0f;
                Sb = ALower ? 1.0f : Share;
            }
            // Both ways: the collision pass tests only the lighter body's spheres against the other's
            // mesh, and a box turned on the one below it meets it with the corners of either.
            // The last pass takes each pair apart whole (it has only itself to converge with).
            for (int32_t Round = 0; Round < (Last ? LastPassRounds : 1); ++Round) {
                bool Pushed = false;
                for (int Way = 0; Way < 2; ++Way) {
                    if (Unmoved(Met, Way)) continue;
                    TTetraRBD &From = Way == 0 ? A : B, &Into = Way == 0 ? B : A;
                    // The shell of the tested spheres clear of the other's box: none of them can touch.
                    const bool Near = BoxDistSq(From.SpCnt, Into.OCnt, Into.OBExt, Into.OutMat) < From.SpExt * From.SpExt;
                    Counts.RelaxTests += Near;
                    const bool P = Near && ColSolver->RelaxRBRBCols(From, Into, Way == 0 ? Sa : Sb, Way == 0 ? Sb : Sa,
                                                                    &Met.Cache[Way]);
                    Counts.RelaxPushes += P;
                    if (P) {
                        Moved(A);
                        Moved(B);
                        Pushed = true;
                        WakeIfPressed(A, B);
                    } else {
                        Met.Clear[Way] = Stamp(A) ^ (Stamp(B) << 32);
                    }
                }
                if (!Pushed) break;
                PassPushed = true;
            }
        }
        // Nothing moved: every test of the passes left (the last one's too, whatever its shares)
        // would find its pair or mesh as it left it.
        if (!PassPushed) break;
    }
    // The step ends where the bodies now are: the next sweeps start from here.
    for (PTetraRBD B : Relaxing) B->PrvMat = B->OutMat;
    KeepCarried();
}

namespace {
template <class TRecord> bool CarriedBefore(const TRecord& P, const TRecord& Q) {
    return std::tie(P.A, P.B, P.M) < std::tie(Q.A, Q.B, Q.M);
}
}  // namespace

// Each pair and mesh of this step takes the caches it had in the last one, when the lists of
// bodies and meshes are the ones they were kept with (a body or mesh freed since could have left
// its address to another); otherwise every cache starts empty.
void TSimSector::TakeCarried() {
    const bool Valid = CarriedStamp == BodiesStamp && CarriedEnv == EnvGeom;
    if (!Valid) {
        Carried.clear();
        RelaxKept.clear();
    }
    auto Take = [this](TMet& Met) {
        Met.Cache[0] = Met.Cache[1] = TCollisionSolver::TRelaxCache{};
        const TCarried Key{Met.A, Met.B, Met.M, {}};
        const auto It = std::lower_bound(Carried.begin(), Carried.end(), Key, CarriedBefore<TCarried>);
        if (It != Carried.end() && It->A == Met.A && It->B == Met.B && It->M == Met.M) {
            Met.Cache[0] = It->Cache[0];
            Met.Cache[1] = It->Cache[1];
        }
    };
    for (TMet& Met : MetPairs) Take(Met);
    for (TMet& Met : MetMeshes) Take(Met);
}

// Keeps this step's caches for the next, their contacts moved into a fresh pool (the caches
// refilled in the passes left their old contacts behind).
void TSimSector::KeepCarried() {
    Carried.clear();
    for (const std::vector<TMet>* List : {&MetPairs, &MetMeshes})
        for (const TMet& Met : *List) Carried.push_back({Met.A, Met.B, Met.M, {Met.Cache[0], Met.Cache[1]}});
    std::sort(Carried.begin(), Carried.end(), CarriedBefore<TCarried>);
    std::vector<TKeptContact> Pool;
    Pool.reserve(RelaxKept.size());
    for (TCarried& C : Carried)
        for (TCollisionSolver::TRelaxCache& K : C.Cache) {
            if (K.First < 0) continue;
            const int32_t First = int32_t(Pool.size());
            Pool.insert(Pool.end(), RelaxKept.begin() + K.First, RelaxKept.begin() + K.First + K.Count);
            K.First = First;
        }
    RelaxKept.swap(Pool);
    CarriedStamp = BodiesStamp;
    CarriedEnv = EnvGeom;
}

// Each body's box for the pair search: on every axis its sphere shell and its bounds, widened by how
// far it moved this step and by PairSlack. Any pair BodiesMayTouch could pass has overlapping boxes:
// its first test bounds the centres' distance, so on each axis the two spans meet.
void TSimSector::PairBox(TSpan& S) const {
    const TTetraRBD& B = *RBD[S.I];
    const float Reach = StepReach(B) + PairSlack;
    for (size_t A = 0; A < 3; ++A) {
        const float Lo = std::min(B.SpCnt[A] - B.SpExt, B.OCnt[A] - B.OExt) - Reach;
        const float Hi = std::max(B.SpCnt[A] + B.SpExt, B.OCnt[A] + B.OExt) + Reach;
        // A body whose place is not a number overlaps everything: it is tested as the loop would.
        S.Lo[A] = std::isfinite(Lo) ? Lo : -INFINITY;
        S.Hi[A] = std::isfinite(Hi) ? Hi : INFINITY;
    }
    S.Dormant = Dormant(B);
    S.Off = (B.PCState & PS_NoCollisions) != 0;
}

void TSimSector::StepBodyPairs() {
    // Sort and sweep along x, the boxes' y and z spans tested as each pair is met. The candidates
    // are then tested and solved in the order of the list (earlier body first), as the plain
    // every-pair loop would: the same pairs, in the same order, in about N log N.
    const size_t N = RBD.size();
    const auto Before = [](const TSpan& P, const TSpan& Q) { return P.Lo[0] < Q.Lo[0] || (P.Lo[0] == Q.Lo[0] && P.I < Q.I); };
    // Bodies move little from one step to the next: last step's order, kept while the list keeps
    // its length, is nearly sorted, and an insertion sort puts it right in about N moves. A list
    // that changed starts over, as does an order that moved too much (a full sort is cheaper then).
    bool Fresh = Span.size() != N;
    if (Fresh) {
        Span.resize(N);
        for (size_t I = 0; I < N; ++I) Span[I].I = uint32_t(I);
    }
    for (size_t K = 0; K < N; ++K) {
        if (K + FetchAhead < N) FetchBody(*RBD[Span[K + FetchAhead].I]);
        PairBox(Span[K]);
    }
    if (Fresh) {
        std::sort(Span.begin(), Span.end(), Before);
    } else {
        size_t Moves = 0;
        for (size_t K = 1; K < N && !Fresh; ++K) {
            const TSpan S = Span[K];
            size_t J = K;
            for (; J > 0 && Before(S, Span[J - 1]); --J) Span[J] = Span[J - 1];
            Span[J] = S;
            Moves += K - J;
            Fresh = Moves > 8 * N;
        }
        if (Fresh) std::sort(Span.begin(), Span.end(), Before);
    }
    Candidates.clear();
    const auto Meet = [this](const TSpan& P, const TSpan& Q) {
        if (Q.Lo[1] > P.Hi[1] || P.Lo[1] > Q.Hi[1] || Q.Lo[2] > P.Hi[2] || P.Lo[2] > Q.Hi[2]) return;
        const bool PFirst = P.I < Q.I;
        const TSpan &A = PFirst ? P : Q, &B = PFirst ? Q : P;
        if (A.Dormant && (A.Off || B.Dormant)) return;
        Candidates.push_back(uint64_t(A.I) << 32 | B.I);
    };
    if (!SweepStripes(Span, Meet))
        for (size_t K = 0; K < N; ++K)
            for (size_t J = K + 1; J < N && Span[J].Lo[0] <= Span[K].Hi[0]; ++J) Meet(Span[K], Span[J]);
    // Into list order (earlier body, then later) by a bucket per earlier body, each sorted on its
    // own: the buckets are small, and one sort of every candidate cost as much as the sweep.
    BucketEnd.assign(N + 1, 0);
    for (uint64_t C : Candidates) ++BucketEnd[size_t(C >> 32) + 1];
    for (size_t I = 1; I <= N; ++I) BucketEnd[I] += BucketEnd[I - 1];
    Ordered.resize(Candidates.size());
    for (uint64_t C : Candidates) Ordered[size_t(BucketEnd[size_t(C >> 32)]++)] = C;
    for (size_t I = 0, From = 0; I < N; From = BucketEnd[I++])
        std::sort(Ordered.begin() + std::ptrdiff_t(From), Ordered.begin() + std::ptrdiff_t(BucketEnd[I]));
    for (uint64_t C : Ordered) {
        TTetraRBD &A = *RBD[size_t(C >> 32)], &B = *RBD[size_t(uint32_t(C))];
        if (!BodiesMayTouch(A, B)) continue;
        if (A.IMass > B.IMass) SolvePair(A, B);
        else SolvePair(B, A);
    }
}

void TSimSector::StepBodyPairsG() {
    const uint32_t Now = uint32_t(SimStep);
    // Each awake body meets every body of its 3 x 3 cells, most of them asleep: how far a body
    // moved this step is worked out once, and again only after a pair moved it (nothing else moves
    // a body in this pass). Bodies of other sectors filed in the shared cells are worked out each
    // time.
    PairReach.assign(RBD.size(), NAN);
    const auto ReachOf = [this](const TTetraRBD& X) {
        if (!Holds(X)) return StepReach(X);
        float& R = PairReach[X.ColHandle.I];
        if (std::isnan(R)) R = StepReach(X);
        return R;
    };
    const auto Forget = [this](const TTetraRBD& X) {
        if (Holds(X)) PairReach[X.ColHandle.I] = NAN;
    };
    for (PTetraRBD PL : RBD) {
        TTetraRBD& L = *PL;
        if (Dormant(L)) continue;
        L.ColSimStep = Now;
        for (int32_t O : Grid->Ofs) {
            const int32_t Cell = L.GrdLoc + O;
            if (Cell < 0 || Cell >= Grid->Cells()) continue;
            for (PPhysicsController C = Grid->RBD[size_t(Cell)]; C; C = C->GrdNxt) {
                auto& M = static_cast<TTetraRBD&>(*C);
                if (M.ColSimStep == Now) continue;
                // The tests run with the earlier body of the list first, as in the ungridded step,
                // so both steps hand the solver the same pairs.
                TTetraRBD& A = M.ColHandle.I < L.ColHandle.I ? M : L;
                TTetraRBD& B = &A == &L ? M : L;
                if (!Dormant(A) || !(A.PCState & PS_NoCollisions)) {
                    if (!PairFlagsAllow(A, B) || !PairShellsMeet(A, B, ReachOf(A) + ReachOf(B))) continue;
                } else {
                    continue;
                }
                if (M.ColHandle.C() < L.ColHandle.C()) SolvePair(M, L);
                else SolvePair(L, M);
                Forget(M);
                Forget(L);
            }
        }
    }
}

void TSimSector::StepMeshes() {
    // Only bodies that collide this step are met, in the list's order: a level of many meshes went
    // over every resting body once per mesh.
    // How far each moved this step is worked out once and again only after a mesh moved it: nothing
    // else moves a body in this pass.
    Colliding.clear();
    CollidingMoved.clear();
    for (PTetraRBD B : RBD)
        if (!(B->PCState & (PS_Asleep | PS_Suspended | PS_NoCollisions))) {
            Colliding.push_back(B);
            CollidingMoved.push_back(StepReach(*B));
        }
    for (TMesh* M : EnvGeom)
        for (size_t K = 0; K < Colliding.size(); ++K) {
            FetchAheadOf(Colliding, K, true);
            if (SolveEnv(*Colliding[K], *M, &CollidingMoved[K])) CollidingMoved[K] = StepReach(*Colliding[K]);
        }
}

void TSimSector::StepMeshesG() {
    for (PTetraRBD PB : RBD) {
        TTetraRBD& B = *PB;
        if (B.PCState & (PS_Asleep | PS_Suspended | PS_NoCollisions)) continue;
        if (B.EnvColBits & ECB_Level) continue;
        float Moved = StepReach(B);   // again only after a mesh moved the body
        for (size_t K = 0; K < Grid->Ofs.size(); ++K) {
            const int32_t Cell = B.GrdLoc + Grid->Ofs[K];
            if (Cell < 0 || Cell >= Grid->Cells()) continue;
            for (TGridEntry* E = Grid->Env[size_t(Cell)]; E; E = E->GrdNxt) {
                // A mesh spanning several cells is in the own cell too: met there once.
                if (K > 0 && (E->Mesh->EColBits & ECB_MultiCell)) continue;
                if (SolveEnv(B, *E->Mesh, &Moved)) Moved = StepReach(B);
            }
        }
    }
}

void TSimSector::StepSoftObjects() {
    for (TSimObject* S : SBD) {
        if (S->PCState & (PS_Asleep | PS_Suspended | PS_NoCollisions) || !S->CObj) continue;
        // The object's own bounds of this step: its node's are the drawing side's, written by the
        // main thread while this pass runs.
        if (S->PCFlags & PCF_RBDCollisions)
            for (PTetraRBD B : RBD) {
                const float R = B->SpExt + S->SOExt;
                if (DistSqVec3(B->SpCnt, S->SOCnt) > R * R) continue;
                if (BoxDistSq(S->SOCnt, B->OCnt, B->OBExt, B->OutMat) >= S->SOExt * S->SOExt) continue;
                S->SolveRBDCollision(*B);
            }
        if (S->PCFlags & PCF_EnvCollisions)
            for (TMesh* M : EnvGeom) {
                const float R = M->RExt + S->SOExt;
                if (DistSqVec3(M->WCnt, S->SOCnt) > R * R) continue;
                if (BoxDistSq(S->SOCnt, M->WCnt, M->CBExt, M->WrlMat) >= S->SOExt * S->SOExt) continue;
                S->SolveEnvCollision(*M);
            }
    }
}

void TSimSector::StepSoftObjectsG() {
    for (TSimObject* S : SBD) {
        if (S->PCState & (PS_Asleep | PS_Suspended | PS_NoCollisions)) continue;
        for (int32_t O : Grid->Ofs) {
            const int32_t Cell = S->GrdLoc + O;
            if (Cell < 0 || Cell >= Grid->Cells()) continue;
            if (S->PCFlags & PCF_RBDCollisions)
                for (PPhysicsController C = Grid->RBD[size_t(Cell)]; C; C = C->GrdNxt) {
                    auto& B = static_cast<TTetraRBD&>(*C);
                    const float R = B.SpExt + S->SOExt;
                    if (DistSqVec3(B.SpCnt, S->SOCnt) > R * R) continue;
                    if (BoxDistSq(S->SOCnt, B.OCnt, B.OBExt, B.OutMat) >= S->SOExt * S->SOExt) continue;
                    S->SolveRBDCollision(B);
                }
            if (S->PCFlags & PCF_EnvCollisions)
                for (TGridEntry* E = Grid->Env[size_t(Cell)]; E; E = E->GrdNxt) {
                    const TMesh& M = *E->Mesh;
                    const float R = M.RExt + S->SOExt;
                    if (DistSqVec3(M.WCnt, S->SOCnt) > R * R) continue;
                    if (BoxDistSq(S->SOCnt, M.WCnt, M.CBExt, M.WrlMat) >= S->SOExt * S->SOExt) continue;
                    S->SolveEnvCollision(*E->Mesh);
                }
        }
    }
}

void TSimSector::EndBodies(bool ReportObstacles) {
    for (size_t K = 0; K < RBD.size(); ++K) {
        FetchAheadOf(RBD, K, false);
        const PTetraRBD B = RBD[K];
        if (Dormant(*B)) continue;
        B->PrvMat = B->OutMat;
        if (B->RestCount < 2) continue;
        if (ReportObstacles && PathFinder && B->CObj) PathFinder->UpdateObstacle(B->CObj);
        B->SolveContacts();
        Idle = false;
    }
    // The overlap left is taken back before any body falls asleep, so none sleeps inside another.
    // Under the node lock: the passes move previous points, which drawing reads.
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        RunStep(&TSimSector::MeetWoken);
        RunStep(&TSimSector::RelaxContacts);
    }
    for (PTetraRBD B : RBD)
        if (!Dormant(*B) && B->RestCount < 2) B->EndStaticStep();
}

void TSimSector::StepMotion() {
    StepEffects();
    IntegrateBodies();
    FileBodies();
    for (TSimObject* S : SBD) {
        S->Integrate();
        if (!IsGridded || (S->PCState & (PS_Asleep | PS_Suspended | PS_NoCollisions))) continue;
        const int32_t C = CellOf(S->SOCnt);
        S->GrdLoc = C < 0 ? GrdExt[0] + 1 : C;
    }
}

void TSimSector::PublishDrawn() {
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    Drawn.clear();
    for (PTetraRBD B : RBD)
        if (!Dormant(*B)) Drawn.push_back({B, B->SimStep});
    for (TSimObject* S : SBD)
        if (!Dormant(*S)) Drawn.push_back({S, S->SimStep});
}

void TSimSector::StartSimStep() {
    Idle = true;
    MetPairs.clear();
    MetMeshes.clear();
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        RunStep(&TSimSector::StepMotion);
    }
    RunStep(&TSimSector::StepBodyPairs);
    {
        std::scoped_lock Lock(SimLocks().SimEnvLock);
        RunStep(&TSimSector::StepMeshes);
        RunStep(&TSimSector::StepSoftObjects);
    }
    EndBodies(false);
    PublishDrawn();
}

void TSimSector::StartSimStepG() {
    if (!IsGridded) {
        StartSimStep();
        return;
    }
    Idle = true;
    MetPairs.clear();
    MetMeshes.clear();
    {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        RunStep(&TSimSector::StepMotion);
    }
    RunStep(&TSimSector::StepBodyPairsG);
    {
        std::scoped_lock Lock(SimLocks().SimEnvLock);
        RunStep(&TSimSector::StepMeshesG);
        RunStep(&TSimSector::StepSoftObjectsG);
    }
    EndBodies(true);
    PublishDrawn();
}

// ====================================================================================================
// Queries
// ====================================================================================================

void TSimSector::WakeTouchingRBDs(TTetraRBD& Body) {
    if (!IsGridded) return;
    for (int32_t O : Grid->Ofs) {
        const int32_t Cell = Body.GrdLoc + O;
        if (Cell < 0 || Cell >= Grid->Cells()) continue;
        for (PPhysicsController C = Grid->RBD[size_t(Cell)]; C; C = C->GrdNxt) {
            auto& M = static_cast<TTetraRBD&>(*C);
            if (&M == &Body || !BodiesMayTouch(Body, M)) continue;
            if (M.ColHandle.C() < Body.ColHandle.C()) ColSolver->WakeTouchingRBDs(M, Body);
            else ColSolver->WakeTouchingRBDs(Body, M);
        }
    }
}

bool TSimSector::RBDColliding(TTetraRBD& Body) {
    if (!IsGridded) return false;
    for (int32_t O : Grid->Ofs) {
        const int32_t Cell = Body.GrdLoc + O;
        if (Cell < 0 || Cell >= Grid->Cells()) continue;
        for (PPhysicsController C = Grid->RBD[size_t(Cell)]; C; C = C->GrdNxt) {
            auto& M = static_cast<TTetraRBD&>(*C);
            if (&M == &Body || SameTree(M, Body)) continue;
            const float R = Body.SpExt + M.OExt;
            if (DistSqVec3(Body.SpCnt, M.OCnt) > R * R || (Body.GColBits & M.GColBits)) continue;
            if (ColSolver->RBDsTouching(Body, M)) return true;
        }
    }
    for (PTetraRBD Child : Body.LinkRBD)
        if (Child != &Body && RBDColliding(*Child)) return true;
    return false;
}

// ====================================================================================================
// Hierarchies
// ====================================================================================================

void SetRootRBTree(TTetraRBD& Body, PTetraRBD Root) {
    Body.RootRB = Root;
    for (PTetraRBD C : Body.LinkRBD)
        if (C && C != &Body) SetRootRBTree(*C, Root);
}

void EnableLinkedCollisions(TTetraRBD& Body) {
    Body.PCState &= ~uint32_t(PS_NoCollisions);
    for (PTetraRBD C : Body.LinkRBD)
        if (C && C != &Body) EnableLinkedCollisions(*C);
}

void ResumeNodePhysics(T3DNode& Node) {
    if (Node.PhysObj) Node.PhysObj->PCState &= ~uint32_t(PS_Suspended);
    for (const auto& C : Node.ChildList()) ResumeNodePhysics(*C);
}

void AttachMotilePart(TTetraRBD& Part, TTetraRBD& Parent) {
    const bool HadLinks = !Part.Link.empty();
    Part.ParentRB = &Parent;
    Part.cnstr_itrs = 0;
    Part.HierarchyLock = true;
    if (!HadLinks && std::find(Parent.LinkRBD.begin(), Parent.LinkRBD.end(), &Part) == Parent.LinkRBD.end())
        Parent.LinkRBD.push_back(&Part);
    // The pivot: where the part's node sits in the parent's node.
    TA3f Pivot{};
    if (Part.CObj && Parent.CObj) {
        TA4x3f Inv;
        InvertAffine4x3(Inv, Parent.CObj->WrlMat);
        TransformVec3(Pivot, Part.CObj->WrlMat[3], Inv);
    }
    Part.Link.clear();
    Part.AddLink(&Parent, nullptr, {0, 0, 0}, 1, 0, Pivot);
    SetRootRBTree(Part, Parent.RootRB);
    Part.ColBits = Parent.ColBits;
    if (Part.CObj && Parent.CObj && Part.CObj->Parent != Parent.CObj) {
        std::scoped_lock Lock(SimLocks().SimNodeLock);
        Parent.CObj->AddChild(Part.CObj);
    }
}
