// Dynamics: the tetrahedral rigid body. Set-up and checks, the Verlet step with its sleep
// bookkeeping, the rigidity of the tetrahedron and its inversion repair, links, resting contacts
// and impact sounds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/LMA_Environment.h"
#include "audio/LMA_SoundBuffers.h"
#include "core/maths/LM_Random.h"
#include "core/names/LM_Names.h"
#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "physics/bodies/LM_Dynamics.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"

namespace {

// The six edges in their fixed order.
constexpr int Edge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

bool Finite(const TA3f& V) { return std::isfinite(V[0]) && std::isfinite(V[1]) && std::isfinite(V[2]); }
bool Finite(const TA4x3f& P) { return Finite(P[0]) && Finite(P[1]) && Finite(P[2]) && Finite(P[3]); }

// Both arguments may be any two positions. MidAxis and the two sphere box builders use it, so it
// must stay a plain average.
TA3f MidPoint(const TA3f& A, const TA3f& B) { return {(A[0] + B[0]) / 2, (A[1] + B[1]) / 2, (A[2] + B[2]) / 2}; }

// The mid axis runs from the middle of edge (2,3) to the middle of edge (0,1).
TA3f MidAxis(const TA4x3f& P) {
    TA3f C;
    return SubVec3To(C, MidPoint(P[0], P[1]), MidPoint(P[2], P[3]));
}

// The triple product of two opposite edges and the axis joining their middles is six times the
// signed volume. It is zero for a flat shape and changes sign when the shape turns inside out,
// which is what SetShape, ValidShape and FixInvert rely on.
float TripleOf(const TA4x3f& P) {
    TA3f A, B, X;
    SubVec3To(A, P[0], P[1]);
    SubVec3To(B, P[2], P[3]);
    return DotVec3(A, CrossVec3To(X, B, MidAxis(P)));
}

}  // namespace

// ==================================================================================================
// Tetrahedron helpers
// ==================================================================================================

void TetraToMatrix(TA4x3f& Out, const TA4x3f& Points, const TA4x4f& TetraM) {
    // TetraM is the inverse of the rest points written as rows, so multiplying it by the present
    // points gives the matrix that carries the rest shape onto them. If the points are exactly the
    // rest points moved by M, the result is M. Out must not be Points, as each row reads all four
    // points.
    for (int I = 0; I < 4; ++I)
        for (int J = 0; J < 3; ++J)
            Out[I][J] = TetraM[I][0] * Points[0][J] + TetraM[I][1] * Points[1][J] + TetraM[I][2] * Points[2][J] +
                        TetraM[I][3] * Points[3][J];
}

// The point described by W does not move by the whole Delta but by Delta times the sum of the
// squared weights. At a corner, with weights 1, 0, 0, 0, it moves fully. At the centre, with four
// weights of 0.25, it moves by 4 * 0.0625 = a quarter of Delta.
void AddTetraDelta(TA4x3f& Points, const TA3f& Delta, const TA4f& W) {
    for (int I = 0; I < 4; ++I) MAddVec3(Points[I], Delta, W[I]);
}

// Inverse of CalcTetraCoords: weights taken on the rest shape and applied to the present points
// give the place of the same body point now.
TA3f TetraPoint(const TA4x3f& Points, const TA4f& W) {
    TA3f R{};
    for (int I = 0; I < 4; ++I) MAddVec3(R, Points[I], W[I]);
    return R;
}

// R may be the same matrix as M, because the result is built in Out and M is read for the last
// time before R is written.
TA4x3f& InvertAffine4x3(TA4x3f& R, const TA4x3f& M) {
    const TA3f &A = M[0], &B = M[1], &C = M[2];
    TA3f BC, CA, AB;
    CrossVec3To(BC, B, C);
    CrossVec3To(CA, C, A);
    CrossVec3To(AB, A, B);
    const float Det = DotVec3(A, BC);
    // Written as a negated comparison so that a NaN determinant also takes the identity fallback
    // instead of being divided by.
    if (!(std::fabs(Det) > 1e-20f)) {
        R = IdentityMat4x3;
        return R;
    }
    // Rows of M3 are A, B, C; the inverse's columns are BC, CA, AB over the determinant.
    TA4x3f Out;
    for (int I = 0; I < 3; ++I) Out[I] = {BC[I] / Det, CA[I] / Det, AB[I] / Det};
    // With row vectors a point maps to p * M3 + t, so the inverse has to carry -t * inverse(M3) as
    // its last row.
    TA3f T;
    MulVec3Mat3x3To(T, M[3], {Out[0], Out[1], Out[2]});
    Out[3] = NegateVec3(T);
    R = Out;
    return R;
}

// Speed counts up to 100, where K reaches 1. For Speed 50 and IMass 0.05, K is 0.5, which gives
// Gain 0.75 and Pitch 0.9. The small IMass branch then scales them by 0.6 and 0.65, to 0.45 and
// 0.585.
void ImpactSoundLevels(float Speed, float IMass, float& Gain, float& Pitch) {
    const float K = std::min(Speed * 0.01f, 1.0f);
    Gain = 1.5f * K;
    Pitch = 0.6f * K + 0.6f;
    if (IMass < 0.1f) {
        Gain *= 8 * IMass + 0.2f;
        Pitch *= 7 * IMass + 0.3f;
    } else {
        Pitch *= 0.01f * IMass + 0.9f;
    }
}

std::string BodyName(const TTetraRBD& Body) {
    const std::string Name = Body.CObj ? CStrToPChar(Body.CObj->Name) : std::string();
    return Name.empty() ? std::string("(no node)") : Name;
}

// ==================================================================================================
// Set-up
// ==================================================================================================

TTetraRBD::TTetraRBD() { PCFlags = PCF_RigidBody; }

// Only reports. It changes no state, so the caller still has to return its own failure.
void TTetraRBD::Refuse(const std::string& Why) const {
    ReportMessage(MK_Error, "Error", "Rigid body " + BodyName(*this) + " refused: " + Why);
}

// Every rest quantity the solvers compare against is derived here from Points, so IDPoint must not
// be changed on its own. It ends in SetTransform, which also throws away any motion the body had.
void TTetraRBD::SetShape(const TA4x3f& Points, const TA4x3f& World) {
    IDPoint = Points;
    for (int E = 0; E < 6; ++E) Cnstrnt[E] = std::sqrt(DistSqVec3(IDPoint[Edge[E][0]], IDPoint[Edge[E][1]]));
    TA3f A, B;
    SubVec3To(A, IDPoint[0], IDPoint[1]);
    SubVec3To(B, IDPoint[2], IDPoint[3]);
    const TA3f C = MidAxis(IDPoint);
    const float CSq = LengthSqVec3(C);
    // Stored as inverse squared lengths so that FixInvert gets its stretch ratios by multiplying.
    // The floor keeps a degenerate shape from dividing by zero before ValidShape can refuse it.
    TetraAxExt = {1 / std::max(LengthSqVec3(A), 1e-20f), 1 / std::max(LengthSqVec3(B), 1e-20f), 1 / std::max(CSq, 1e-20f)};
    for (int E = 0; E < 6; ++E) {
        TA3f V;
        SubVec3To(V, IDPoint[Edge[E][1]], IDPoint[Edge[E][0]]);
        const float Along = CSq > 0 ? DotVec3(V, C) : 0.0f;
        // The squared length of the edge across the mid axis, by Pythagoras. For V = (3, 4, 0) and
        // C = (2, 0, 0), Along is 6 and CSq is 4, so 25 - 36 / 4 leaves 16. Rounding could push
        // the difference just below zero, hence the clamp.
        PCnstrnt[E] = std::max(LengthSqVec3(V) - (CSq > 0 ? Along * Along / CSq : 0.0f), 0.0f);
    }
    // The repair tells an inverted shape by the sign of a . (b x c); authored shapes may have
    // either handedness, so the sign of the authored one is the right way round.
    InvertSign = TripleOf(IDPoint) > 0 ? 1.0f : -1.0f;
    TA4x4f Rows;
    Vec3x4ToVec4x4(Rows, IDPoint);
    InvertMat4x4(TetraM, Rows);
    SetTransform(World);
}

// The node takes ownership and the returned pointer only observes, so it is good for as long as
// the node keeps the body. Node must not be null here, although SetObject itself accepts null.
PTetraRBD TTetraRBD::Attach(P3DNode Node, std::unique_ptr<TTetraRBD> Body) {
    const PTetraRBD Raw = Body.get();
    Node->PhysObj = std::move(Body);
    Raw->SetObject(Node);
    return Raw;
}

// A null node only unbinds. The flags set on an earlier node and on its direct children are not
// taken back.
void TTetraRBD::SetObject(P3DNode Node) {
    CObj = Node;
    if (!Node) return;
    Node->NodeFlag |= uint32_t(NF_Dynamic) | uint32_t(NF_PlacedByBody);
    Node->ObjFlag |= OF_RigidBodyNode;
    for (const auto& C : Node->ChildList()) C->ObjFlag |= OF_RigidBodyNode;
    if (const auto* G = dynamic_cast<const TGeometry*>(Node); G && (G->GeomFlag & GF_PathObstacle)) PCFlags |= PCF_PathObstacle;
    // The shape is set again with the node's world matrix, so the points stand where the node
    // stands and the body starts at rest.
    SetShape(IDPoint, Node->WrlMat);
}

// The step reads velocity as CrPoint - PrPoint, so making all three point sets equal gives a body
// without motion. GetTransform also blends between OlPoint and PrPoint, and equal sets keep it
// from sliding in from the old place.
void TTetraRBD::SetTransform(const TA4x3f& M) {
    for (int I = 0; I < 4; ++I) TransformVec3(CrPoint[I], IDPoint[I], M);
    PrPoint = OlPoint = CrPoint;
    PrtVel = AvgVel = TA4x3f{};
    TetraToMatrix(OutMat, CrPoint, TetraM);
    PrvMat = OutMat;
    UpdateBounds();
}

bool TTetraRBD::SetColSpheres(std::span<const TSphere> Spheres) {
    if (Spheres.size() > size_t(MaxColSpheres)) {
        Refuse(std::to_string(Spheres.size()) + " collision spheres (at most " + std::to_string(MaxColSpheres) + ")");
        return false;
    }
    // The whole list is checked before ColSp is touched, so a refused list leaves the former
    // spheres in use.
    for (const TSphere& S : Spheres)
        if (!Finite(S.Cnt) || !std::isfinite(S.Rds) || !(S.Rds > 0)) {
            Refuse("a collision sphere without a finite centre and positive radius");
            return false;
        }
    // A new constant list replaces the old one instead of being edited in place, because
    // CopyInstanceData shares the list between a master and its instances.
    ColSp = Spheres.empty() ? nullptr : std::make_shared<const TColSpheres>(Spheres.begin(), Spheres.end());
    UpdateShell();
    return true;
}

const TTetraRBD::TSphereBox& TTetraRBD::SphereBox() const {
    // Neither pointer ordering before the other by owner means both belong to the same sphere
    // list, so the box found earlier still fits and the loop is skipped.
    if (!ColSp || (!SpBoxOf.owner_before(ColSp) && !ColSp.owner_before(SpBoxOf))) {
        if (!ColSp) SpBox = TSphereBox{};
        return SpBox;
    }
    TA3f Lo{INFINITY, INFINITY, INFINITY}, Hi{-INFINITY, -INFINITY, -INFINITY};
    for (const TSphere& S : *ColSp)
        for (size_t K = 0; K < 3; ++K) {
            Lo[K] = std::min(Lo[K], S.Cnt[K] - S.Rds);
            Hi[K] = std::max(Hi[K], S.Cnt[K] + S.Rds);
        }
    SpBox = TSphereBox{};
    // Without this test an empty list would take the middle of plus and minus infinity, which is
    // NaN.
    if (!ColSp->empty()) {
        SpBox.Cnt = MidPoint(Lo, Hi);
        SubVec3To(SpBox.Ext, Hi, SpBox.Cnt);
    }
    SpBoxOf = ColSp;
    return SpBox;
}

void TTetraRBD::UpdateShell() {
    if (CObj) {
        OLCnt = CObj->LCnt;
        OExt = CObj->RExt;
        OBExt = CObj->CBExt;
    }
    if (ColSp && !ColSp->empty()) {
        TA3f Lo{1e30f, 1e30f, 1e30f}, Hi{-1e30f, -1e30f, -1e30f};
        for (const TSphere& S : *ColSp)
            for (int K = 0; K < 3; ++K) {
                Lo[K] = std::min(Lo[K], S.Cnt[K] - S.Rds);
                Hi[K] = std::max(Hi[K], S.Cnt[K] + S.Rds);
            }
        TA3f Cnt = MidPoint(Lo, Hi);
        float Ext = 0;
        // The radius is measured from the middle of the box out to the far side of each sphere.
        // Two spheres of radius 1 at x = 0 and x = 4 give a centre at 2 and an extent of 2 + 1 =
        // 3.
        for (const TSphere& S : *ColSp) {
            const float D = std::sqrt(DistSqVec3(S.Cnt, Cnt));
            Ext = std::max(Ext, D > 0 ? D + S.Rds : S.Rds);
        }
        SpExt = Ext;
        // Keeping the centre as tetra weights lets UpdateBounds and ShiftCoords follow it straight
        // from the points. IDPoint must therefore be set before the shell is.
        CalcTetraCoords(SpCoef, Cnt, IDPoint);
        // A body without a node has no authored bounds: the shell stands in for them.
        if (!CObj || !(OExt > 0)) {
            OLCnt = Cnt;
            OExt = Ext;
            SubVec3To(OBExt, Hi, Cnt);
        }
    }
    UpdateBounds();
}

bool TTetraRBD::AddLink(PTetraRBD Body, P3DNode Node, const TA3f& LocalAnchor, float Strength, float Distance,
                        const TA3f& RemoteAnchor) {
    if (Body == this || (!Body && !Node) || (Node && Node == CObj)) {
        Refuse("a link to itself or to nothing");
        return false;
    }
    TRBLink L;
    L.Str = Strength;
    CalcTetraCoords(L.LCs, LocalAnchor, IDPoint);
    if (Body) {
        CalcTetraCoords(L.RCs, RemoteAnchor, Body->IDPoint);
        L.RBody = Body;
        // LF_SetUp marks a link whose anchors are already in working form. CopyInstanceData leaves
        // such links out of an instance.
        L.Flags = LF_SetUp | LF_Body;
    } else {
        // RCs has two meanings, chosen by LF_Body: four tetra weights on another body, or, as
        // here, a plain position in the node's space with the fourth value unused.
        L.RCs = {RemoteAnchor[0], RemoteAnchor[1], RemoteAnchor[2], 0};
        L.RNode = Node;
        L.Flags = LF_SetUp;
    }
    L.Dst = Distance > 1e-8f ? Distance * Distance : 0.0f;
    L.PDst = 0;
    Link.push_back(L);
    return true;
}

// Turns authored anchors into working ones in place, so it expects links still in authored form.
// Run twice, it would read tetra weights as coordinates. The body and its parent must already be
// placed, since the starting distance is measured between their present points.
void TTetraRBD::InitBodyLinks(PTetraRBD ParentBody, P3DNode ParentNode) {
    const TA3f NodeAt = CObj ? CObj->LclMat[3] : TA3f{0, 0, 0};
    for (TRBLink& L : Link) {
        TA3f Local{L.LCs[0], L.LCs[1], L.LCs[2]}, Remote{L.RCs[0], L.RCs[1], L.RCs[2]};
        ScaleVec3(Local, Scale);
        ScaleVec3(Remote, Scale);
        AddVec3(Remote, NodeAt);
        CalcTetraCoords(L.LCs, Local, IDPoint);
        L.Dst *= Scale;
        TA3f B;
        if (ParentBody) {
            CalcTetraCoords(L.RCs, Remote, ParentBody->IDPoint);
            L.RBody = ParentBody;
            L.RNode = nullptr;
            L.Flags = LF_Body;
            B = TetraPoint(ParentBody->CrPoint, L.RCs);
        } else {
            L.RCs = {Remote[0], Remote[1], Remote[2], 0};
            L.RNode = ParentNode;
            L.RBody = nullptr;
            L.Flags &= ~uint32_t(LF_Body);
            B = Remote;
            if (ParentNode) TransformVec3(B, Remote, ParentNode->WrlMat);
        }
        const TA3f A = TetraPoint(CrPoint, L.LCs);
        if ((L.Flags & LF_Slider) && L.RNode) {
            TA3f Ax, D;
            RotateVec3(Ax, L.Axs, L.RNode->WrlMat);
            L.PDst = L.Dst > 0 ? DotVec3(SubVec3To(D, A, B), Ax) / L.Dst : 0.0f;
            L.Fric = 0.01f;
        } else {
            // Starting from the present distance means the first solve of a body link sees no
            // change of length and so gives no jerk.
            L.PDst = std::sqrt(DistSqVec3(A, B));
        }
    }
}

bool TTetraRBD::InitBodyMaterial(float Density, PSoundSet Sound) {
    if (!std::isfinite(Density) || !(Density > 0)) {
        Refuse("a material without a positive density");
        return false;
    }
    // IMass has to be set before the sound, because SetImpactSound derives gain and pitch from it.
    IMass = Volume / Density;
    SetImpactSound(Sound);
    return true;
}

// G runs from 1 for a very small IMass to 2 from 0.5 upwards. IMass 0.25 gives G = 1.5, a gain of
// 1 / 2.25 = 0.44 and a pitch of about 1.36. With a null or empty set only ColSound changes; the
// flag, gain and pitch keep their values.
void TTetraRBD::SetImpactSound(PSoundSet Sound) {
    ColSound = Sound;
    if (!Sound || Sound->Count == 0) return;
    PCFlags |= PCF_ImpactSound;
    const float G = std::min(2 * IMass, 1.0f) + 1;
    ColGain = 1 / (G * G);
    ColPitch = (std::sqrt(G) + G) / 2;
}

bool TTetraRBD::ValidShape(std::string& Why) const {
    if (!std::isfinite(IMass) || !(IMass > 0)) {
        Why = "zero, negative or unknown mass";
        return false;
    }
    if (!Finite(IDPoint) || !Finite(CrPoint) || !Finite(PrPoint)) {
        Why = "points that are not numbers";
        return false;
    }
    // A flat shape has no TetraM: every matrix and tetra weight made from it would be NaN.
    float Longest = 0;
    for (float L : Cnstrnt) Longest = std::max(Longest, L);
    // The triple product grows with the cube of the size, so the limit does too and the test is
    // the same for small and large bodies. With a longest edge of 2 the limit is 0.000008, while a
    // regular tetrahedron of that size gives about 5.66. The negated form refuses NaN as well.
    if (!(std::fabs(TripleOf(IDPoint)) > 1e-6f * Longest * Longest * Longest) || !(LengthSqVec3(MidAxis(IDPoint)) > 0)) {
        Why = "a flat tetrahedron";
        return false;
    }
    if (ColSp && ColSp->size() > size_t(MaxColSpheres)) {
        Why = std::to_string(ColSp->size()) + " collision spheres (at most " + std::to_string(MaxColSpheres) + ")";
        return false;
    }
    // Checked again although AddLink refuses these, because InitBodyLinks rewrites the targets and
    // leaves a link with neither when it is given no parent.
    for (const TRBLink& L : Link)
        if (L.RBody == this || (L.RNode && L.RNode == CObj) || (!L.RBody && !L.RNode)) {
            Why = "a link to itself or to nothing";
            return false;
        }
    return true;
}

// Nothing is changed until the shape has passed, and Integrate ignores a body without
// PS_Initialised, so a refused body simply stays still.
bool TTetraRBD::Initialise(TDynamicsEnv& NewEnv) {
    std::string Why;
    if (!ValidShape(Why)) {
        Refuse(Why);
        return false;
    }
    Env = &NewEnv;
    PCState |= PS_Initialised;
    if (!CObj) CObj = WorldSector;
    // Rounded and held within 16 bits: IMass 0.5 gives 200, while 0.001 would give 100000 and is
    // held at 65535.
    ColHandle.R = uint16_t(std::clamp(std::lround(100 / IMass), 0L, 65535L));
    // AssignColBits later blends RMass with the parent's, so it has to run after this line or its
    // work is overwritten.
    RMass = IMass;
    if (RestCount < 1) RestCount = 256;
    return true;
}

// The instance has no node, environment or present points of its own yet. It still needs SetObject
// and Initialise before Integrate will move it.
std::unique_ptr<TPhysicsController> TTetraRBD::CreateInstance() {
    auto B = std::make_unique<TTetraRBD>();
    CopyInstanceData(*B);
    return B;
}

// Undoes the anchor work of InitBodyLinks: weights become positions on the rest shape again, and
// the node's place, added there to the remote point, is taken off. The instance can then go
// through InitBodyLinks itself.
TRBLink AuthoredLink(const TTetraRBD& Body, const TRBLink& L, const TA3f& Pivot) {
    TRBLink A = L;
    const TA3f Local = TetraPoint(Body.IDPoint, L.LCs);
    TA3f Remote = (L.Flags & LF_Body) && L.RBody ? TetraPoint(L.RBody->IDPoint, L.RCs) : TA3f{L.RCs[0], L.RCs[1], L.RCs[2]};
    SubVec3(Remote, Pivot);
    A.LCs = {Local[0], Local[1], Local[2], 0};
    A.RCs = {Remote[0], Remote[1], Remote[2], 0};
    A.PDst = 0;
    return A;
}

void TTetraRBD::CopyInstanceData(TTetraRBD& Into) const {
    // The master may be a body the simulation thread is setting up or stepping: what the instance
    // takes is read under the node lock, which the thread holds for both. Its place (OCnt, SpCnt),
    // which the collision passes move without the lock, is not taken: the instance's own follows
    // from its own points when it is bound to its node.
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    TTetraRBD* B = &Into;
    B->InstanceOf = InstanceOf;
    B->PCFlags = PCFlags;
    B->Volume = Volume;
    B->IMass = B->RMass = IMass;
    B->IDPoint = IDPoint;
    B->PrtMass = PrtMass;
    B->Friction = Friction;
    // A master already set up holds working links (tetra weights, a remote point moved by its
    // node's place): the instance takes them as authored, to be set up where it stands.
    const bool Working = PCState & PS_Initialised;
    for (const TRBLink& L : Link)
        if (!(L.Flags & LF_SetUp)) B->Link.push_back(Working ? AuthoredLink(*this, L, CObj ? CObj->LclMat[3] : TA3f{0, 0, 0}) : L);
    B->ColSp = ColSp;
    B->SpCoef = SpCoef;
    B->SpExt = SpExt;
    B->OLCnt = OLCnt;
    B->OExt = OExt;
    B->OBExt = OBExt;
    B->ColHandle.R = ColHandle.R;
    B->ColSound = ColSound;
    B->ColGain = ColGain;
    B->ColPitch = ColPitch;
}

// The child copies RootRB as it is now, so a hierarchy must be joined from the root downwards;
// children the child already has would keep their former root. Iterations are counted at the root
// alone, one more for each body joined, since its solve goes down through the whole tree.
void TTetraRBD::AddLinkedChild(PTetraRBD Child) {
    Child->ParentRB = this;
    Child->RootRB = RootRB;
    Child->HierarchyLock = true;
    Child->cnstr_itrs = 0;
    RootRB->cnstr_itrs += 1;
    LinkRBD.push_back(Child);
}

// The next free bit for a body with children; parents' and grandparents' bits go to their children,
// so relatives never collide.
static void AssignColBitsOf(TTetraRBD& X, uint32_t P, uint32_t Q, int32_t& Counter) {
    if (X.LinkRBD.empty()) {
        X.ColBits = P;
        return;
    }
    // For a chain of three, the root gets bit 1, its child 1 | 2, and the last body first 2 and
    // then, from the line after the recursion, 1 as well. Bits run out after 32 bodies with
    // children, and the next one shares the first bit again.
    const uint32_t Bit = 1u << (Counter++ % 32);
    X.ColBits = P | Q | Bit;
    for (PTetraRBD C : X.LinkRBD) {
        AssignColBitsOf(*C, Bit, P, Counter);
        // Done after the child's own subtree, so grandchildren blend with the child's unblended
        // value. With RMass 0.2, 0.4 and 0.8 down a chain, the last becomes 0.6 and the middle one
        // 0.3.
        C->RMass = (C->RMass + X.RMass) / 2;
        C->ColBits |= P | Q;
    }
}

void TTetraRBD::AssignColBits() {
    int32_t Counter = 0;
    AssignColBitsOf(*this, 0, 0, Counter);
}

// ==================================================================================================
// The step
// ==================================================================================================

void TTetraRBD::Integrate(int32_t Step) {
    if (!(PCState & PS_Initialised) || !Env) return;   // refused or not set up: never stepped
    if (!Finite(CrPoint)) {
        // Something pushed the body into NaN (a mesh with bad positions, a bad effect): it goes
        // back to its last good points and leaves the simulation rather than spread NaN through
        // every body it touches.
        ReportMessage(MK_Error, "Error", "Rigid body " + BodyName(*this) + " stopped: its points are not numbers");
        if (Finite(OlPoint)) CrPoint = PrPoint = OlPoint;
        else if (Finite(PrPoint)) CrPoint = OlPoint = PrPoint;
        // Clearing the flag makes later calls return at the top, so the message comes once.
        PCState &= ~uint32_t(PS_Initialised);
        PCState |= PS_NoCollisions;
        RCntcts = 0;
        return;
    }
    if (ImpactCount > 1) ImpactCount -= 1;
    // A held body is pinned to PrPoint: whatever contacts or links did to CrPoint since the last
    // step is dropped, and no forces are applied. A held root still solves and wakes its
    // hierarchy, because the bodies linked to it may be moving.
    if (PCState & PS_Held) {
        SimStep = Step;
        CrPoint = OlPoint = PrPoint;
        accum_delta = 0;
        if (RootRB == this) {
            for (int I = 0; I < cnstr_itrs; ++I) SolveConstraints();
            Wake(2);
            RootRBIntegrate();
        }
        return;
    }
    float B = 0;
    // The largest squared movement of a point over one step. RestingVelocity and StaticVelocity
    // are compared with it directly, so they are squared distances per step too.
    for (int I = 0; I < 4; ++I) B = std::max(B, DistSqVec3(CrPoint[I], PrPoint[I]));
    float Drag;
    if (B > Env->RestingVelocity) {
        Drag = Env->Drag;
        // MaxRest gathers the hierarchy's vote for the root. A fast body asks for a wake of 256, a
        // slow one with little count left for 32, and a slow one with more than 32 left only slows
        // the countdown to 1 a step. If nothing votes, the count falls by 2 a step.
        RootRB->MaxRest = -256;
    } else if (B > Env->StaticVelocity) {
        Drag = Env->RDrag;
        if (RestCount < 32) RootRB->MaxRest = std::min(RootRB->MaxRest, -32);
        if (RestCount > 32 && RootRB->MaxRest > 1) RootRB->MaxRest = 1;
    } else {
        Drag = Env->SDrag;
    }
    // A child hands its count up, so a parent does not run down to rest ahead of a child that is
    // still active.
    ParentRB->RestCount = std::max(ParentRB->RestCount, RestCount);
    MaxVel = B;
    std::array<TA3f, 4> Force;
    Env->GetForces(*this, Force);
    for (int I = 0; I < 4; ++I) {
        TA3f V;
        SubVec3To(V, CrPoint[I], PrPoint[I]);
        // Verlet step: each set of points moves back one place before CrPoint advances, and this
        // order matters because each line overwrites what the one before saved. From PrPoint 0 and
        // CrPoint 1, with Drag 0.99 and Force -0.01, the new CrPoint is 1 + 0.99 - 0.01 = 1.98.
        // Force is thus a displacement per step.
        OlPoint[I] = PrPoint[I];
        PrPoint[I] = CrPoint[I];
        PrtVel[I] = V;
        MAddVec3(CrPoint[I], V, Drag);
        TA3f Dv;
        SubVec3To(Dv, V, AvgVel[I]);
        // A running average that takes a tenth of the difference each step, so AvgVel smooths out
        // jitter that PrtVel shows in full.
        MAddVec3(AvgVel[I], Dv, 0.1f);
        AddVec3(CrPoint[I], Force[I]);
    }
    SimStep = Step;
    if (RootRB == this) {
        if (CrPoint[0][1] < WorldFloorY && !(PCState & PS_Removed)) {
            // Set before the request so that a body still falling on later steps does not ask for
            // its removal again.
            PCState |= PS_Removed;
            if (CObj && CObj->Sector && CObj->Sector->Scene) CObj->Sector->Scene->RemoveNode(CObj, RM_DeleteWhenFree);
        }
        for (int I = 0; I < cnstr_itrs; ++I) SolveConstraints();
        // A negative vote wakes the tree and a positive one counts it down. Left alone from 256 at
        // 2 a step, the count reaches 1 after 128 steps. Votes by bodies stepped after the root
        // are used at the root's next step, as the reset follows directly.
        if (MaxRest < 0) Wake(-MaxRest);
        else if (MaxRest > 0) Sleep(MaxRest);
        MaxRest = 2;
        RootRBIntegrate();
    }
    accum_delta = 0;
}

bool TTetraRBD::EndStaticStep() {
    // Sleep stops counting at 1, and this turns that 1 into 0 and the sleeping state. Clearing the
    // velocities keeps a sleeping body from reporting old motion.
    if (RestCount != 1) return false;
    RestCount = 0;
    PCState |= PS_Asleep;
    PrtVel = AvgVel = TA4x3f{};
    return true;
}

// A locked child passes the call to its root, so a touch on one body wakes the entire hierarchy.
// The count is only ever raised here, and a sleeping body with count 0 is woken by a Count of 1 or
// more.
void TTetraRBD::Wake(int32_t Count) {
    if (HierarchyLock && RootRB != this) {
        RootRB->Wake(Count);
        return;
    }
    if (RestCount < Count) {
        RestCount = Count;
        PCState &= ~PS_Asleep;
    }
    for (PTetraRBD C : LinkRBD) {
        const bool Lock = C->HierarchyLock;
        // The lock is lifted for the call, since a locked child would send it straight back to the
        // root and the two would call each other without end.
        C->HierarchyLock = false;
        C->Wake(Count);
        C->HierarchyLock = Lock;
    }
}

void TTetraRBD::Sleep(int32_t Count) {
    // Stops at 1 rather than 0 so that EndStaticStep can see the end of the countdown.
    RestCount = std::max(RestCount - Count, 1);
    for (PTetraRBD C : LinkRBD) C->Sleep(Count);
}

void TTetraRBD::SatisfyDelta(const TA3f& Delta, const TA4f& W, bool MakeRigid) {
    AddTetraDelta(CrPoint, Delta, W);
    if (!MakeRigid) return;
    // Small pushes add up until rigidity is worth restoring. Three pushes of 0.04 reach 0.12, so
    // the third one solves the edges and sets the sum back to zero.
    accum_delta += LengthVec3(Delta);
    if (accum_delta > 0.1f) SolveLocalConstraints();
}

// The result is the movement over one step, not per second.
TA3f TTetraRBD::GetVelocity(const TA4f& W) const {
    TA3f C = TetraPoint(CrPoint, W), P = TetraPoint(PrPoint, W);
    return SubVec3(C, P);
}

// Returns null when the list is full or a contact lies near in weight space, so the caller must
// test it. Weights 0.6, 0.4, 0, 0 are 0.32 from corner 1, 0, 0, 0 and are refused; 0.5, 0.5, 0, 0
// are 0.5 away and are kept. The pointer is not for keeping, as SolveContacts moves entries when
// it drops one.
TRestingContact* TTetraRBD::AddContact(const TA4f& W) {
    if (RCntcts >= MaxCntcts || RCntcts >= int32_t(RCntct.size())) return nullptr;
    for (int32_t I = 0; I < RCntcts; ++I)
        if (DistSqVec4(RCntct[size_t(I)].CLcl, W) < 0.4f) return nullptr;
    TRestingContact& C = RCntct[size_t(RCntcts++)];
    C = TRestingContact{};
    C.CLcl = W;
    return &C;
}

void TTetraRBD::UpdateBounds() {
    TetraToMatrix(OutMat, CrPoint, TetraM);
    TransformVec3(OCnt, OLCnt, OutMat);
    SpCnt = TetraPoint(CrPoint, SpCoef);
}

// ==================================================================================================
// Rigidity
// ==================================================================================================

void TTetraRBD::SolveLocalConstraints() {
    // Edges are corrected one after another, each seeing the points the earlier ones moved, so one
    // pass comes near the rest lengths without meeting them all. Repeated solves bring the shape
    // closer.
    for (int E = 0; E < 6; ++E) {
        const int J = Edge[E][0], K = Edge[E][1];
        TA3f V;
        SubVec3To(V, CrPoint[K], CrPoint[J]);
        const float A = LengthVec3(V), M = PrtMass[J] + PrtMass[K];
        if (!(A > 1e-12f) || !(M > 0)) continue;   // coincident points have no direction to part in
        // Each end takes a share by its PrtMass, so a point with 0 does not move. With rest length
        // 1, present length 1.2 and both shares 0.5, F is 0.167 and each end moves 0.1 towards the
        // other.
        const float F = (A - Cnstrnt[E]) / (A * M);
        MAddVec3(CrPoint[J], V, PrtMass[J] * F);
        MAddVec3(CrPoint[K], V, -PrtMass[K] * F);
    }
    accum_delta = 0;
    // A mirrored tetrahedron has the same six lengths, so the edge pass alone cannot notice an
    // inversion.
    FixInvert();
}

void TTetraRBD::FixInvert() {
    TA4x3f& P = CrPoint;
    TA3f A, B;
    SubVec3To(A, P[0], P[1]);
    SubVec3To(B, P[2], P[3]);
    const TA3f C = MidAxis(P);
    const float CSq = LengthSqVec3(C);
    if (CSq > 1e-24f) {
        const float InvCSq = 1 / CSq;
        for (int E = 0; E < 6; ++E) {
            const int J = Edge[E][0], K = Edge[E][1];
            // The edge's part across the mid axis.
            const TA3f V{P[K][0] - P[J][0], P[K][1] - P[J][1], P[K][2] - P[J][2]};
            const float Along = DotVec3(V, C) * InvCSq;
            const TA3f Ex{V[0] - C[0] * Along, V[1] - C[1] * Along, V[2] - C[2] * Along};
            const float F = LengthSqVec3(Ex), L = PCnstrnt[E], M = PrtMass[J] + PrtMass[K];
            if (!(L + F > 1e-12f) || !(M > 0)) continue;
            // Corrects without a square root and takes out about half of the error. For a squared
            // rest length of 4 and a present length of 2.2, L / (L + F) - 0.5 is about -0.048,
            // which brings the length to about 2.1.
            const float H = (L / (L + F) - 0.5f) / M;
            MAddVec3(P[J], Ex, -PrtMass[J] * H);
            MAddVec3(P[K], Ex, PrtMass[K] * H);
        }
    }
    TA3f R{LengthSqVec3(A) * TetraAxExt[0], LengthSqVec3(B) * TetraAxExt[1], CSq * TetraAxExt[2]};
    for (int K = 0; K < 3; ++K) {
        // The ratios are squared lengths against the authored ones. Turning 0.5 into 2 makes
        // squashing count as much as stretching when the axes are compared.
        if (R[K] < 1 && R[K] > 0) R[K] = 1 / R[K];
        TetraAxErr[K] = (TetraAxErr[K] + R[K]) * 0.1f;
    }
    TA3f X;
    const float S = DotVec3(A, CrossVec3To(X, B, C));
    if (S * InvertSign >= 0) return;   // the authored handedness: not inverted
    // The axis with the largest recent error is taken as the one that collapsed. Moving the ends
    // along it by its full length reverses it: P[0] - A is where P[1] stood, so the two points
    // about change places, and the triple product gets its authored sign back.
    if (TetraAxErr[2] >= std::max(TetraAxErr[0], TetraAxErr[1])) {
        // The two edges pass through each other.
        SubVec3(P[0], C);
        SubVec3(P[1], C);
        AddVec3(P[2], C);
        AddVec3(P[3], C);
    } else if (TetraAxErr[0] > TetraAxErr[1]) {
        SubVec3(P[0], A);
        AddVec3(P[1], A);
    } else {
        SubVec3(P[2], B);
        AddVec3(P[3], B);
    }
}

// ==================================================================================================
// Links
// ==================================================================================================

void TTetraRBD::SolveConstraints() {
    // Links move the points unevenly, so the rigidity pass comes after all of them. Children are
    // solved last and pull against the parent's corrected points.
    for (TRBLink& L : Link) {
        if (L.Flags & LF_Disabled) continue;
        const TA3f A = TetraPoint(CrPoint, L.LCs);
        if (L.Flags & LF_Body) {
            TTetraRBD& O = *L.RBody;
            TA3f D = TetraPoint(O.CrPoint, L.RCs);
            SubVec3(D, A);
            float DSq = LengthSqVec3(D);
            // A link torn far apart is treated as 1000 long, which bounds the correction of one
            // pass.
            if (DSq > 1e6f) {
                ScaleVec3(D, 1000 / std::sqrt(DSq));
                DSq = 1e6f;
            }
            const float Rs = RMass, Ro = O.RMass, Sum = Rs + Ro;
            if (!(Sum > 0)) continue;
            float M = 0, C;
            if (L.Dst > 1e-8f) {
                if (DSq <= 1e-10f) continue;
                const float E = std::sqrt(DSq), Dst = std::sqrt(L.Dst);
                if (std::fabs(E - L.PDst) > 1e-10f) {
                    const float H = (E - L.PDst) / E;
                    // The remembered length follows the present one, and Fric says how much of the
                    // old is kept. From 10 to a present 12 with Fric 0.25 it becomes 12 * 0.75 +
                    // 10 * 0.25 = 11.5.
                    L.PDst = E * (1 - L.Fric) + L.PDst * L.Fric;
                    if (E > Dst) {
                        M = std::min(std::pow((E - Dst) * (E - Dst) / 300, 2.0f), 0.8f);
                        C = (H + (E - Dst) / E) / Sum;
                    } else {
                        C = H / Sum;
                    }
                } else {
                    if (!(E > Dst)) continue;
                    M = std::min(std::pow((E - Dst) * (E - Dst) / 300, 2.0f), 0.8f);
                    C = ((E - Dst) / E) / Sum;
                }
            } else {
                if (O.RootRB == RootRB) M = std::min(std::pow(DSq / 300, 2.0f), 0.8f);
                C = 1 / Sum;
            }
            // M shifts part of this body's share to the other one while the two shares still add
            // up to C * Sum. With both RMass 0.5, C = 1 and M = 0.8, this body takes 0.1 of the
            // gap and the other 0.9.
            TA3f Mine = D, Theirs = D;
            AddTetraDelta(CrPoint, ScaleVec3(Mine, Rs * C * (1 - M)), L.LCs);
            AddTetraDelta(O.CrPoint, ScaleVec3(Theirs, -C * (M * Rs + Ro)), L.RCs);
            continue;
        }
        if (!L.RNode) continue;
        const TA4x3f& NM = L.RNode->WrlMat;
        TA3f Bp;
        TransformVec3(Bp, {L.RCs[0], L.RCs[1], L.RCs[2]}, NM);
        TA3f D;
        if (L.Flags & LF_HorizontalPull) {
            TA3f W;
            SubVec3To(W, A, TetraPoint(PrPoint, L.LCs));
            SubVec3To(D, Bp, A);
            // Height is left out of the pull, so falling and resting are not disturbed by it.
            D[1] = 0;
            const float DSq = LengthSqVec3(D);
            if (DSq < 1e-8f) continue;
            const float Len = std::sqrt(DSq);
            TA3f U = D;
            ScaleVec3(U, 1 / Len);
            // The pull reaches no further than this before Str is applied: 3 for IMass 1, and 5
            // from about 2.8 upwards.
            const float Lim = std::min(3 * std::sqrt(IMass), 5.0f);
            ScaleVec3(D, Len > Lim ? L.Str * Lim / Len : L.Str);
            const float WU = DotVec3(W, U);
            // Movement the anchor already makes towards the target is taken off, so repeated pulls
            // do not pile up speed and overshoot.
            if (WU > 1e-8f) MAddVec3(D, U, -WU);
        } else if (L.Flags & LF_Slider) {
            TA3f Ax;
            RotateVec3(Ax, L.Axs, NM);
            if (!(L.Dst > 0)) continue;
            TA3f Target = Bp, A2 = A;
            MAddVec3(Target, Ax, L.PDst);
            TA3f Pull;
            MAddVec3(A2, SubVec3To(Pull, Target, A), L.Fric);
            TA3f Rel;
            const float T = std::clamp(DotVec3(SubVec3To(Rel, A2, Bp), Ax) / L.Dst, 0.0f, 1.0f);
            L.PDst = T;
            D = Bp;
            MAddVec3(D, Ax, T);
            SubVec3(D, A);
            AddTetraDelta(CrPoint, D, L.LCs);   // the correction goes in twice
        } else {
            SubVec3To(D, Bp, A);
            if ((L.Flags & LF_AxisRestrict) && !(L.Flags & LF_NoAxisRestrict)) MAddVec3(D, L.Axs, -0.8f * DotVec3(D, L.Axs));
            const float DSq = LengthSqVec3(D);
            if (DSq <= L.Dst * L.Dst) {
                L.PDst = 0;
                continue;
            }
            const float Len = std::sqrt(DSq);
            if (L.Dst > 1e-8f) {
                L.PDst = Len;
                ScaleVec3(D, L.Str * (Len - L.Dst) / Len);
            } else {
                ScaleVec3(D, L.Str);
                // A stiff pull to a point is limited by the square of Str: at most 2.5 for 0.5 and
                // 10 for 1.
                const float Lim = 10 * L.Str * L.Str, DLen = LengthVec3(D);
                if (DLen > Lim && DLen > 0) ScaleVec3(D, Lim / DLen);
            }
        }
        AddTetraDelta(CrPoint, D, L.LCs);
    }
    SolveLocalConstraints();
    for (PTetraRBD C : LinkRBD) {
        const bool Lock = C->HierarchyLock;
        C->HierarchyLock = false;
        C->SolveConstraints();
        C->HierarchyLock = Lock;
    }
}

void TTetraRBD::SolveAllConstraints() {
    // A linked child has no iterations of its own, so calling this has an effect on the root of a
    // hierarchy and not on its children.
    for (int I = 0; I < cnstr_itrs; ++I) SolveConstraints();
}

// ==================================================================================================
// Resting contacts
// ==================================================================================================

void TTetraRBD::SolveContacts() {
    int32_t I = 0;
    while (I < RCntcts) {
        TRestingContact& C = RCntct[size_t(I)];
        const TA3f A = TetraPoint(CrPoint, C.CLcl);
        const bool OnBody = (C.Flags & RC_Body) && C.RBody;
        TA3f D = OnBody ? TetraPoint(C.RBody->CrPoint, C.CRem) : TA3f{C.CRem[0], C.CRem[1], C.CRem[2]};
        SubVec3(D, A);
        // D points from the body's point to the contact, so this drops the contact once the point
        // has risen more than 0.5 above it.
        bool Holds = D[1] >= -0.5f;
        if (Holds && LengthSqVec3(D) >= 1e-8f) {
            TA3f V = D;
            // The upward part stands for the body's weight, larger for a small IMass. For IMass
            // 0.1, D = (1, 0, 0) and an upright normal, V is (1, 1, 0), Off is 0.293 and S about
            // 0.17, so the contact holds from Strn 0.17 up. More sideways pull raises S until it
            // slips.
            V[1] += 0.1f / IMass;
            const float VLen = LengthVec3(V);
            const float Off = 1 - DotVec3(V, C.Nrml) / VLen;
            const float S = VLen * VLen * Off * Off;
            Holds = C.Strn * C.Nrml[1] >= S;
            if (Holds) {
                if (OnBody) {
                    const float Sum = IMass + C.RBody->IMass;
                    TA3f Mine = D, Theirs = D;
                    // Shares go by IMass: 0.1 against 0.3 gives this body a quarter of the gap and
                    // the other three quarters. Only the other body may restore its rigidity at
                    // once; this one is moved without it.
                    SatisfyDelta(ScaleVec3(Mine, IMass / Sum), C.CLcl, false);
                    C.RBody->SatisfyDelta(ScaleVec3(Theirs, -C.RBody->IMass / Sum), C.CRem, true);
                } else {
                    SatisfyDelta(D, C.CLcl, false);
                }
            }
        }
        if (Holds) {
            ++I;
            continue;
        }
        RCntct[size_t(I)] = RCntct[size_t(RCntcts - 1)];
        RCntcts -= 1;
    }
}

// ==================================================================================================
// Impacts, placement
// ==================================================================================================

void TTetraRBD::Impact(uint32_t, float Speed) {
    const uint32_t Now = BodyGameTime();
    if (!(Speed > 0.5f) || Now <= ColSoundTime) return;
    if (!ColSound || ColSound->Count == 0) {
        // No time is later than the largest value, so a body without sounds leaves at the first
        // test from now on.
        ColSoundTime = std::numeric_limits<uint32_t>::max();
        return;
    }
    float Gain, Pitch;
    ImpactSoundLevels(Speed, IMass, Gain, Pitch);
    WithSimAudioEnv([&](TAudioEnvironment& AE) { AE.PlaySetSound(ColSound, OCnt, Gain, Pitch, 0); });
    const float K = std::min(Speed * 0.01f, 1.0f);
    // Harder hits may sound again sooner. Speed 50 waits 220 - 85 = 135 and Speed 100 or more
    // waits 50, each with a random part added so that repeated impacts do not fall into a rhythm.
    ColSoundTime = Now + 220 - uint32_t(std::lround(170 * K)) + uint32_t(RandomI(100));
}

// All three point sets move together, so velocity and the blend in GetTransform stay as they were.
// Moving CrPoint alone would look like a huge speed at the next step.
void TTetraRBD::ShiftCoords(const TA3f& Shift) {
    for (int I = 0; I < 4; ++I) {
        AddVec3(CrPoint[I], Shift);
        AddVec3(PrPoint[I], Shift);
        AddVec3(OlPoint[I], Shift);
    }
    AddVec3(OutMat[3], Shift);
    AddVec3(PrvMat[3], Shift);
    TransformVec3(OCnt, OLCnt, OutMat);
    SpCnt = TetraPoint(CrPoint, SpCoef);
}

void TTetraRBD::GetTransform(float Factor) {
    // Initialise gives a body without a node the world sector as CObj, and this keeps the body
    // from moving the sector.
    if (!CObj || IsSectorFlag(CObj->NodeFlag)) return;
    TA4x3f P;
    // Factor 0 gives OlPoint and 1 gives PrPoint, so the node is shown between two finished steps
    // and never at CrPoint, which links and contacts may still be changing.
    for (int I = 0; I < 4; ++I) LerpVec3To(P[I], OlPoint[I], PrPoint[I], Factor);
    T3DNode& N = *CObj;
    TetraToMatrix(N.WrlMat, P, TetraM);
    if (!N.Parent || IsSectorFlag(N.Parent->NodeFlag)) {
        N.LclMat = N.WrlMat;
    } else {
        TA4x3f Inv;
        InvertAffine4x3(Inv, N.Parent->WrlMat);
        // World is local times parent with row vectors, so the local matrix is the world one times
        // the parent's inverse, in this order.
        MulMat4x3(N.LclMat, N.WrlMat, Inv);
    }
    Mat4x3ToMat4x4(N.GLMat, N.WrlMat);
    TransformVec3(N.WCnt, N.LCnt, N.WrlMat);
    // Children with NF_PlacedByBody get their matrices from their own bodies, and updating them
    // here would overwrite that. The rest follow this node.
    for (const auto& C : N.ChildList())
        if (!(C->NodeFlag & NF_PlacedByBody)) C->Updatematrices();
    N.StoreValidateID(1);
}
