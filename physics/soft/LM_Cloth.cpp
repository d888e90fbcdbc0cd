/*
 * Animates a mesh's points as cloth, holding no explicit velocity: a point's speed is the gap
 * between its current place (CPoint) and the last one (LPoint), so whatever shifts CPoint alone
 * also feeds the next step's motion. InitPointData places the rest shape and finds the pinned
 * points; constraints and tethers are then measured from that shape before the first motion.
 * Integrate moves the points, then restores lengths and pins. The two collision solvers are
 * separate calls that read the step from LPoint to CPoint, so they belong after Integrate. All
 * cloths share one wind state, and blood stains have their own lock.
 */
#include "physics/soft/LM_Cloth.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <queue>
#include <string>

#include "core/maths/LM_Random.h"
#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"
#include "core/base/LM_MessageSink.h"
#include "physics/bodies/LM_Dynamics_Locks.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/meshes/LME_MeshTools.h"
#include "scene/meshes/LM_Mesh.h"

namespace {

// Smoothing groups that pin a point: every face of the point at or above PinGroup pins it; a face
// below FirmGroup among them makes the pin a weak one.
constexpr uint32_t PinGroup = 0x10000000;
constexpr uint32_t FirmGroup = 0x40000000;

// Does the segment A..B pass within R of C?
bool SegmentHitsSphere(const TA3f& A, const TA3f& B, const TA3f& C, float R) {
    // T is the place of the nearest point along the segment, clamped to its ends: with A at 0, B
    // at 10 and C at 12 on one axis, T is 1.2, cut to 1, and the distance is 2. A segment of no
    // length is tested as the point A.
    TA3f D, W;
    SubVec3To(D, B, A);
    SubVec3To(W, C, A);
    const float L2 = LengthSqVec3(D);
    const float T = L2 > 0 ? std::clamp(DotVec3(W, D) / L2, 0.0f, 1.0f) : 0.0f;
    TA3f P;
    MAddVec3To(P, A, D, T);
    SubVec3To(W, C, P);
    return LengthSqVec3(W) <= R * R;
}

} // namespace

TClothWind& ClothWind() {
    static TClothWind W;
    return W;
}

// Lets each table cell wander at random. With EnvWindStr 1, WindStrength is 0.3 and B 0.24: a cell
// at 0.4 stays put on a draw of 0.5, while one at 1.1 falls to 1.04. Cells are not clamped to
// -1..1; past either end the step merely turns back towards the range.
void ClothWindStep(float EnvWindStr) {
    TClothWind& W = ClothWind();
    W.WindStrength = 0.3f * EnvWindStr;
    const float B = 0.8f * W.WindStrength;
    // Still air leaves the table as it is: the walk would only draw from the shared random
    // sequence that the rest of the step (emitters, characters) draws from.
    if (B != 0)
        for (float& V : W.WindTable) {
            if (V > 1) V -= 0.5f * B * RandomF();
            else if (V >= -1) V += B * (RandomF() - 0.5f);
            else V += 0.5f * B * RandomF();
        }
    // Integrate multiplies WindDir by the wind's push, so it must have unit length; a direction
    // too short to normalise becomes the x axis.
    const float L = LengthVec3(W.WindDir);
    if (L > 1e-6f) ScaleVec3(W.WindDir, 1 / L);
    else W.WindDir = {1, 0, 0};
    // Rows 0 and 1 lie across the wind and row 2 along it, with no translation. Integrate looks
    // the table up by the first two coordinates only, so points one behind the other along the
    // wind get the same gust.
    TA3x3f M;
    BasisFromDir(M, W.WindDir);
    for (size_t I = 0; I < 3; ++I) W.WindFrame[I] = M[I];
    W.WindFrame[2] = W.WindDir;
    W.WindFrame[3] = {};
}

// Gives the wind strength for the scene being stepped; while it is unset, or the simulation has no
// scene, the wind is 0.
std::function<float(const TScene&)> SceneWindStrength;

// Wraps the creation hook so that each simulation made afterwards advances the wind at the start
// of its step, after any callback already there. Simulations that exist before the call are not
// reached. A second wrapping would advance the table twice per step, hence the Installed guard.
void InstallClothWind() {
    static bool Installed = false;
    if (Installed) return;
    Installed = true;
    auto Earlier = OnSimulationCreated;
    OnSimulationCreated = [Earlier](TSimulation& S) {
        if (Earlier) Earlier(S);
        auto Before = S.OnRunSimStep;
        S.OnRunSimStep = [Before](TSimulation& Sim) {
            if (Before) Before(Sim);
            ClothWindStep(Sim.Scene && SceneWindStrength ? SceneWindStrength(*Sim.Scene) : 0.0f);
        };
    };
}

// Blends the four nearest cells of the 16 by 16 table, which repeats every 200 units, 12.5 per
// cell. The offset of half a cell puts cell 0 at 6.25: X = 106.25 gives U = 8, exactly cell 8, and
// X = 0 gives 15.5, halfway between cells 15 and 0.
float ClothWindSample(float X, float Y) {
    const auto Cell = [](float V, int32_t& I, float& F) {
        float U = 0.005f * V - 0.03125f;
        U -= std::trunc(U);
        if (U < 0) U += 1;
        U *= 16;
        // A tiny negative U can round to 1 when 1 is added, giving 16 here. Capped at cell 15 with
        // a fraction of 1, it reads cell 0 through the wrap in At, which is the right value.
        I = std::min(int32_t(U), 15);
        F = U - float(I);
    };
    int32_t I, J;
    float Fu, Fv;
    Cell(X, I, Fu);
    Cell(Y, J, Fv);
    const auto& T = ClothWind().WindTable;
    const auto At = [&](int32_t A, int32_t B) { return T[size_t((B & 15) * 16 + (A & 15))]; };
    const float A = At(I, J) + (At(I + 1, J) - At(I, J)) * Fu;
    const float C = At(I, J + 1) + (At(I + 1, J + 1) - At(I, J + 1)) * Fu;
    return A + (C - A) * Fv;
}

TVCCloth::TVCCloth() { PCFlags = ClothPCFlags; }

TMesh* TVCCloth::Mesh() const { return dynamic_cast<TMesh*>(CObj); }

// The mesh owns the cloth before its points are made, because InitPointData finds the mesh through
// CObj. On failure the result is null, yet the cloth stays on the mesh as its PhysObj.
TVCCloth* TVCCloth::Attach(TMesh& Mesh) {
    auto C = std::make_unique<TVCCloth>();
    TVCCloth* R = C.get();
    R->SetObject(&Mesh);
    Mesh.PhysObj = std::move(C);
    if (!R->InitPointData()) return nullptr;
    return R;
}

void TVCCloth::SetObject(P3DNode Node) {
    CObj = Node;
    if (!Node) return;
    Node->NodeFlag |= NF_Dynamic;
    Node->ObjFlag = (Node->ObjFlag & ~uint32_t(OF_CollisionMesh)) | uint32_t(OF_OwnPartCopies) | OF_RigidBodyNode | OF_DeltaFormat;
    if (auto* M = dynamic_cast<TMesh*>(Node)) M->MeshFlag |= MF_KeepTangents;
    UpdateState = 2;
}

// Returns false before changing any point data when the mesh has no three-float positions. The
// order matters: FindStaticVerts reads PCount and IDPoint, and the placed points come from
// IDPoint.
bool TVCCloth::InitPointData() {
    // A cloth whose mesh is compiled after it joined its simulation gets its points here on the
    // main thread while the simulation thread may integrate it: the count and the point arrays
    // change together under the node lock its motion step runs under.
    std::scoped_lock NodeLock(SimLocks().SimNodeLock);
    TMesh* M = Mesh();
    if (!M || M->VrtDat.empty() || M->VrtDat[0].Type() != VD_Positions || M->VrtDat[0].Form() != VD_FormF3) {
        ReportMessage(MK_Error, "Error", "Cloth " + std::string(CObj ? CStrToPChar(CObj->Name) : "(no node)") + " has no positions");
        return false;
    }
    // The drawing side lights the moving points with normals made from the faces around each
    // point: a mesh that came without the lists of a point's faces gets them, its normals smoothed
    // over all of them.
    if (!M->VFRef.Assigned() && M->MapCount() > 0) {
        std::vector<TTriRef> Refs;
        const int32_t Points = M->VrtDat[0].Entries;
        const bool Made = (M->ObjFlag & OF_CornerMaps) ? BuildMappingTriRef(*M, M->VrtMap[0], Points, Refs)
                                                       : BuildMappingTriRefI(*M, M->VrtMap[0], Points, Refs);
        if (Made) BuildFaceGroups(*M, Refs);
    }
    if (!M->NFRef.Assigned() && M->VFRef.Assigned()) M->NFRef = M->VFRef;
    const TVertexData& P = M->VrtDat[0];
    PCount = P.Entries;
    const TA3f* Pos = P.As<TA3f>();
    // An instance takes its rest shape from its source, not from its own mesh. The source must be
    // a cloth with at least PCount points, since the cast is unchecked and the loops below index
    // IDPoint up to PCount.
    if (InstanceOf != this) IDPoint = static_cast<TVCCloth*>(InstanceOf)->IDPoint;
    else IDPoint.assign(Pos, Pos + PCount);
    CPoint.resize(size_t(PCount));
    AvrgVel.assign(size_t(PCount), TA3f{});
    FindStaticVerts();
    for (int32_t I = 0; I < PCount; ++I) TransformVec3(CPoint[size_t(I)], IDPoint[size_t(I)], M->WrlMat);
    // Equal current and last places mean the cloth starts with no velocity.
    LPoint = PPoint = CPoint;
    Drawn = CPoint;
    // New points, new rest lengths: made by Initialise, or by the next step of a cloth already in
    // its simulation.
    EdgesMade = false;
    // Keeps the mesh's own centre for PrepareExport to put back.
    OCnt = M->LCnt;
    M->ObjFlag |= OF_SectorSpace;
    std::scoped_lock Lock(BloodLock);
    // 255 means unstained, as ApplyBlood only lowers values. Setting BloodChanged makes the next
    // TakeBlood hand out the fresh array even if nothing was hit.
    BloodAlpha.assign(size_t(PCount), 255);
    BloodChanged = true;
    return true;
}

// Passes on InstanceOf rather than this cloth, so an instance of an instance refers to the same
// source. The new cloth has no node or points until SetObject and InitPointData have run.
std::unique_ptr<TPhysicsController> TVCCloth::CreateInstance() {
    auto C = std::make_unique<TVCCloth>();
    C->InstanceOf = InstanceOf;
    return C;
}

// Puts the rest shape and the saved centre back into the mesh. It does nothing when the mesh's
// point count no longer matches the cloth's.
void TVCCloth::PrepareExport() {
    TMesh* M = Mesh();
    if (!M || M->VrtDat.empty() || IDPoint.size() != size_t(PCount) || M->VrtDat[0].Entries != PCount) return;
    TA3f* Pos = M->VrtDat[0].As<TA3f>();
    std::copy(IDPoint.begin(), IDPoint.end(), Pos);
    M->LCnt = OCnt;
}

// All position arrays move by the same amount: shifting CPoint without LPoint would read as a
// burst of speed in the next step. AvrgVel holds differences and stays as it is.
void TVCCloth::ShiftCoords(const TA3f& Shift) {
    for (auto* V : {&CPoint, &LPoint, &PPoint, &Drawn})
        for (TA3f& P : *V) AddVec3(P, Shift);
    AddVec3(SOCnt, Shift);
    if (!CObj) return;
    AddVec3(CObj->WCnt, Shift);
    if (CObj->ObjFlag & OF_SectorSpace) AddVec3(CObj->LCnt, Shift);
}

// Puts the rest shape at Mat with no motion left over. Constraints and tethers keep the lengths
// they were measured with.
void TVCCloth::UpdateTransform(const TA4x3f& Mat) {
    if (IDPoint.size() != size_t(PCount)) return;
    CPoint.resize(size_t(PCount));
    for (int32_t I = 0; I < PCount; ++I) TransformVec3(CPoint[size_t(I)], IDPoint[size_t(I)], Mat);
    LPoint = PPoint = CPoint;
    AvrgVel.assign(size_t(PCount), TA3f{});
}

// Finds the pinned points and stores each one's place in the parent's space, from where
// SolveConstraints carries it along. A point whose faces have groups 0x10000000 and 0x40000000 is
// pinned, but weakly; one more face of group 0 frees it. A face without an entry counts as group
// 0. M.Faces is the index of the last face, not a count.
void TVCCloth::FindStaticVerts() {
    TMesh& M = *Mesh();
    // Per point: any face, every face at or above PinGroup, any below FirmGroup.
    std::vector<uint8_t> Any(size_t(PCount), 0), AllPin(size_t(PCount), 1), Weak(size_t(PCount), 0);
    for (int32_t F = 0; F <= M.Faces; ++F) {
        const uint32_t G = size_t(F) < M.SmoothGrp.size() ? M.SmoothGrp[size_t(F)] : 0;
        for (int32_t K = 0; K < 3; ++K) {
            const int32_t P = M.CornerPosition(F, K);
            if (P < 0 || P >= PCount) continue;
            Any[size_t(P)] = 1;
            if (G < PinGroup) AllPin[size_t(P)] = 0;
            if (G < FirmGroup) Weak[size_t(P)] = 1;
        }
    }
    FixedVrt2.clear();
    for (int32_t I = 0; I < PCount; ++I) {
        // A point on no face is pinned too: no edge would hold it, and it would fall away alone.
        if (Any[size_t(I)] && !AllPin[size_t(I)]) continue;
        TParCnstrnt C;
        C.idx = I;
        // The share of the gap to its target that a pin closes per relaxation pass: 1 lands on it,
        // 0.02 only leans towards it.
        C.str = Weak[size_t(I)] ? 0.02f : 1.0f;
        TransformVec3(C.rpt, IDPoint[size_t(I)], M.LclMat);
        FixedVrt2.push_back(C);
    }
}

// Joins each point to its neighbours and to their neighbours, each pair once with the lower index
// first. A quad 0-1-2-3 with a hidden diagonal gets its four sides, and both diagonals as two-edge
// pairs, which resist shearing and folding. Rest lengths are measured on CPoint, in world scale,
// so this must run before the points leave their rest shape.
void TVCCloth::GetUniqueEdges() {
    TMesh& M = *Mesh();
    // Points joined by a visible edge. FcFlag bit 2: corners 0-1, bit 1: 1-2, bit 0: 2-0.
    std::vector<std::vector<int32_t>> Nb(static_cast<size_t>(PCount));
    const auto Link = [&](int32_t A, int32_t B) {
        if (A < 0 || B < 0 || A >= PCount || B >= PCount || A == B) return;
        if (std::find(Nb[size_t(A)].begin(), Nb[size_t(A)].end(), B) == Nb[size_t(A)].end()) Nb[size_t(A)].push_back(B);
        if (std::find(Nb[size_t(B)].begin(), Nb[size_t(B)].end(), A) == Nb[size_t(B)].end()) Nb[size_t(B)].push_back(A);
    };
    for (int32_t F = 0; F <= M.Faces; ++F) {
        const uint8_t Fl = size_t(F) < M.FcFlag.size() ? M.FcFlag[size_t(F)] : 0;
        const int32_t C0 = M.CornerPosition(F, 0), C1 = M.CornerPosition(F, 1), C2 = M.CornerPosition(F, 2);
        if (Fl & 4) Link(C0, C1);
        if (Fl & 2) Link(C1, C2);
        if (Fl & 1) Link(C2, C0);
    }
    Cnstrnt.clear();
    std::vector<int32_t> Added;
    const auto Add = [&](int32_t I, int32_t D) {
        if (D <= I || std::find(Added.begin(), Added.end(), D) != Added.end()) return;
        Added.push_back(D);
        TA3f V;
        SubVec3To(V, CPoint[size_t(I)], CPoint[size_t(D)]);
        // Two points in one place at rest (a seam) keep a rest length just above 0: the relaxation
        // divides by the squared distance plus it, which would be 0 while they touch.
        Cnstrnt.push_back({{I, D}, std::max(LengthSqVec3(V), 1e-12f)});
    };
    for (int32_t I = 0; I < PCount; ++I) {
        Added.clear();
        for (int32_t C : Nb[size_t(I)]) {
            Add(I, C);
            for (int32_t D : Nb[size_t(C)]) Add(I, D);
        }
    }
    // The index of the last constraint, -1 when there are none; loops over it run with <=.
    CCount = int32_t(Cnstrnt.size()) - 1;
    GetTethers();
    EdgesMade = true;
}

// A shortest-path search (Dijkstra) started from all firm pins at once, so each point ends up with
// its nearest one. Weak pins are no starting points, as they can be pulled off their targets.
void TVCCloth::GetTethers() {
    // The shortest way at rest from every point to a firmly pinned one, along the constraints: no
    // shape the cloth can take without stretching puts the point further from that pin.
    constexpr float Far = std::numeric_limits<float>::infinity();
    std::vector<std::vector<std::pair<int32_t, float>>> Nb(static_cast<size_t>(PCount));
    for (const TClothConstraint& C : Cnstrnt) {
        // Constraints store squared lengths, but a path has to add up plain ones.
        const float L = std::sqrt(C.Len);
        Nb[size_t(C.v[0])].push_back({C.v[1], L});
        Nb[size_t(C.v[1])].push_back({C.v[0], L});
    }
    std::vector<float> Dist(size_t(PCount), Far);
    std::vector<int32_t> Pin(size_t(PCount), -1);
    using TItem = std::pair<float, int32_t>;
    std::priority_queue<TItem, std::vector<TItem>, std::greater<TItem>> Todo;
    for (const TParCnstrnt& F : FixedVrt2)
        if (F.str >= 1 && Dist[size_t(F.idx)] != 0) {
            Dist[size_t(F.idx)] = 0;
            Pin[size_t(F.idx)] = F.idx;
            Todo.push({0.0f, F.idx});
        }
    while (!Todo.empty()) {
        const auto [D, P] = Todo.top();
        Todo.pop();
        // A point is queued again when a shorter way turns up; its older, longer entry is dropped
        // here.
        if (D > Dist[size_t(P)]) continue;
        for (const auto& [Q, L] : Nb[size_t(P)])
            if (D + L < Dist[size_t(Q)]) {
                Dist[size_t(Q)] = D + L;
                Pin[size_t(Q)] = Pin[size_t(P)];
                Todo.push({D + L, Q});
            }
    }
    Tether.clear();
    // Points with no way to a firm pin, and the pins themselves, get no tether. Every stored
    // length is therefore above 0.
    for (int32_t I = 0; I < PCount; ++I)
        if (Pin[size_t(I)] >= 0 && Dist[size_t(I)] > 0) Tether.push_back({I, Pin[size_t(I)], Dist[size_t(I)]});
}

// With a tetrahedral rigid body on the parent node, the pins follow that body and the cloth shares
// its sleep. If the mesh has no points yet, the constraints wait for Integrate.
void TVCCloth::Initialise() {
    PCState |= PS_Initialised;
    P3DNode Parent = CObj ? CObj->Parent : nullptr;
    if (Parent && Parent->PhysObj && (Parent->PhysObj->PCFlags & PCF_RigidBody)) {
        SetupState |= 1;
        LinkRBD = dynamic_cast<TTetraRBD*>(Parent->PhysObj.get());
    }
    if (Mesh() && PCount > 0) GetUniqueEdges();
}

void TVCCloth::Integrate(int32_t Step) {
    if (!(PCState & PS_Initialised) || PCount == 0) return;
    // What the drawing side saw last (it may not write PCState itself).
    if (Unseen.load(std::memory_order_acquire)) PCState |= CS_Unseen;
    else PCState &= ~CS_Unseen;
    if (PCState & (PS_Asleep | PS_Suspended | CS_Unseen)) {
        // A sleeping cloth no longer reaches SolveConstraints, which copies the body's sleep
        // state, so waking with the body has to happen here. An unseen cloth stays still either
        // way.
        if (LinkRBD && !(LinkRBD->PCState & (PS_Asleep | PS_Suspended))) PCState &= ~(PS_Asleep | PS_Suspended);
        if (PCState & (PS_Asleep | PS_Suspended | CS_Unseen)) return;
    }
    // Points that came after the cloth joined (its mesh compiled later): without constraints it
    // would fall apart, every point on its own.
    if (!EdgesMade && Mesh()) GetUniqueEdges();
    // Gravity is added straight to the position, so it counts as distance per step. Without an
    // environment there is neither gravity nor drag.
    const TA3f G = Env ? Env->Gravity : TA3f{};
    const float K = Env ? std::sqrt(Env->RDrag) : 1.0f;
    const TClothWind& W = ClothWind();
    for (int32_t I = 0; I < PCount; ++I) {
        TA3f& C = CPoint[size_t(I)];
        TA3f V;
        SubVec3To(V, C, LPoint[size_t(I)]);
        PPoint[size_t(I)] = LPoint[size_t(I)];
        LPoint[size_t(I)] = C;
        // V was taken before this push and LPoint already holds the old place, so the wind shows
        // up as velocity from the next step on. The 0.25 favours the downwind side: a sample of 0
        // at strength 0.3 moves the point 0.075, and only samples below -0.25 push back.
        if (W.WindStrength != 0) {
            TA3f F;
            InvRotateVec3(F, C, W.WindFrame);
            MAddVec3(C, W.WindDir, (ClothWindSample(F[0], F[1]) + 0.25f) * W.WindStrength);
        }
        const float V2 = LengthSqVec3(V);
        // Extra damping for slow points: near rest V keeps 30/33 of itself, rising to all of it at
        // a squared speed of 3, so there is no jump at the limit.
        if (V2 < 3) ScaleVec3(V, (V2 + 30) / 33);
        TA3f& A = AvrgVel[size_t(I)];
        // Smooths the velocity over steps to calm jitter: from rest, a steady input of 1 gives
        // 0.4, then 0.64, closing in on 1.
        for (size_t J = 0; J < 3; ++J) V[J] = 0.4f * V[J] + 0.6f * A[J];
        A = V;
        MAddVec3(C, V, K);
        AddVec3(C, G);
    }
    SimStep = Step;
    // The bounds the sector culls by: the points' own (the node's are the drawing side's).
    TA3f Lo = CPoint[0], Hi = CPoint[0];
    for (const TA3f& C : CPoint)
        for (size_t J = 0; J < 3; ++J) {
            Lo[J] = std::min(Lo[J], C[J]);
            Hi[J] = std::max(Hi[J], C[J]);
        }
    TA3f E;
    for (size_t J = 0; J < 3; ++J) {
        SOCnt[J] = 0.5f * (Lo[J] + Hi[J]);
        // One unit of margin per axis, then the half diagonal as radius: a flat 2 by 2 patch has
        // half sizes 1, 1, 0, which become 2, 2, 1 and give 3. The box is taken before the
        // relaxation moves the points again.
        E[J] = 0.5f * (Hi[J] - Lo[J]) + 1;
    }
    SOExt = LengthVec3(E);
    for (int32_t P = 0; P < ClothRelaxPasses; ++P) SolveConstraints();
    // Last, because a few relaxation passes can leave a long cloth stretched; the tethers cut off
    // what remains.
    SolveTethers();
}

// Pulls a point back onto the sphere around its pin, moving only the point: at distance 12.5 with
// a length of 10, D is scaled by 0.8. Nearer points are left alone, so the cloth can still fold.
void TVCCloth::SolveTethers() {
    for (const TClothTether& T : Tether) {
        TA3f& C = CPoint[size_t(T.idx)];
        const TA3f& P = CPoint[size_t(T.pin)];
        TA3f D;
        SubVec3To(D, C, P);
        const float L2 = LengthSqVec3(D);
        if (L2 <= T.Len * T.Len) continue;
        MAddVec3To(C, P, D, T.Len / std::sqrt(L2));
    }
}

// One relaxation pass; each constraint sees the points as the earlier ones left them. For a rest
// length of 2 (Len 4) and a distance of 3, S is about -0.096 and the distance drops to about 2.42,
// so it takes several passes to settle.
void TVCCloth::SolveConstraints() {
    for (int32_t I = 0; I <= CCount; ++I) {
        const TClothConstraint& Cn = Cnstrnt[size_t(I)];
        TA3f& A = CPoint[size_t(Cn.v[0])];
        TA3f& B = CPoint[size_t(Cn.v[1])];
        TA3f D;
        SubVec3To(D, A, B);
        // Square-root free: zero at the rest length, pushing apart below it and pulling above.
        const float S = 0.5f * (Cn.Len / (LengthSqVec3(D) + Cn.Len) - 0.5f);
        MAddVec3(A, D, S);
        MAddVec3(B, D, -S);
    }
    // The pins come after the constraints so that firm ones end each pass exactly on target. The
    // linked body's frame goes before the parent node's; without either, the stored place is used
    // as it is.
    const TA4x3f* Frame = nullptr;
    if (LinkRBD) {
        PCState = (PCState & ~(PS_Asleep | PS_Suspended)) | (LinkRBD->PCState & (PS_Asleep | PS_Suspended));
        Frame = &LinkRBD->OutMat;
    } else if (CObj && CObj->Parent) {
        Frame = &CObj->Parent->WrlMat;
    }
    for (const TParCnstrnt& F : FixedVrt2) {
        TA3f T = F.rpt;
        if (Frame) TransformVec3(T, F.rpt, *Frame);
        TA3f& C = CPoint[size_t(F.idx)];
        TA3f D;
        SubVec3To(D, T, C);
        MAddVec3(C, D, F.str);
    }
}

// Casts each point's last step as a ray against the mesh, in the mesh's own space, and corrects
// points that crossed a face or came within half a unit of it. The parent mesh is skipped.
void TVCCloth::SolveEnvCollision(TMesh& M) {
    if (CObj && CObj->Parent == &M) return;
    const SharedACFace Faces = M.ColFaces();
    if (!Faces) return;
    TA4x3f Inv;
    InvertAffine4x3(Inv, M.WrlMat);
    for (int32_t I = 0; I < PCount; ++I) {
        TA3f& C = CPoint[size_t(I)];
        const TA3f& L = LPoint[size_t(I)];
        if (!SegmentHitsSphere(L, C, M.WCnt, M.RExt)) continue;
        TA3f Step;
        SubVec3To(Step, C, L);
        const float Len = LengthVec3(Step);
        if (Len < 1e-6f) continue;
        TA3f Dir, LO, LD;
        ScaleVec3To(Dir, Step, 1 / Len);
        TransformVec3(LO, L, Inv);
        RotateVec3(LD, Dir, Inv);
        // LL is the local length of one world unit. In a mesh scaled by 2 it is 0.5, so a step of
        // 3 is searched over (3 + 1) * 0.5 = 2 local units, and a hit at 1.5 is 3 in the world.
        const float LL = LengthVec3(LD);
        if (LL < 1e-9f) continue;
        ScaleVec3(LD, 1 / LL);
        float E = (Len + 1) * LL;
        const int32_t F = M.RayIntersects(LO, LD, E);
        if (F < 0 || size_t(F) >= Faces->size()) continue;
        E /= LL;   // back to world length
        if (E > Len + 0.5f) continue;
        TA3f P, Cr, N;
        // The target lies half a unit before the face along the path. Only the part of the
        // correction along the face's normal is kept, so the point may still slide.
        MAddVec3To(P, L, Dir, E - 0.5f);
        const TA4f& Fn = (*Faces)[size_t(F)].fn;
        RotateVec3(N, TA3f{Fn[0], Fn[1], Fn[2]}, M.WrlMat);
        const float NL = LengthVec3(N);
        if (NL < 1e-9f) continue;
        ScaleVec3(N, 1 / NL);
        SubVec3To(Cr, P, C);
        ScaleVec3To(Cr, N, DotVec3(Cr, N));
        const float C2 = LengthSqVec3(Cr);
        // Corrections shorter than 0.01 are dropped, which also keeps C2 from being 0 in the
        // division below.
        if (C2 < 0.0001f) continue;
        TA3f T;
        // Friction: T is the part of the step along the surface, and at most sqrt(0.3), about
        // 0.55, of the correction's length is taken off it. With a correction of 1 and a slide of
        // 2, about 1.45 remains; a slide of 0.5 is stopped altogether.
        MAddVec3To(T, Step, Cr, -DotVec3(Step, Cr) / C2);
        const float T2 = LengthSqVec3(T);
        if (T2 > 0.3f * C2) MAddVec3(Cr, T, -std::sqrt(0.3f * C2 / T2));
        else if (T2 > 1e-8f) SubVec3(Cr, T);
        AddVec3(C, Cr);
    }
}

// Pushes points out of the body's collision spheres, straight away from each centre. Only the
// cloth gives way; no push is applied to the body.
void TVCCloth::SolveRBDCollision(TTetraRBD& Body) {
    if (!Body.ColSp) return;
    for (const TSphere& S : *Body.ColSp) {
        TA3f Cn;
        TransformVec3(Cn, S.Cnt, Body.OutMat);
        // The linked body's spheres shrink by 1 so the cloth can lie close to it, while others
        // grow by 1: a radius of 5 counts as 4 or 6.
        const float R = &Body == LinkRBD ? S.Rds - 1 : S.Rds + 1;
        if (R <= 0) continue;
        for (int32_t I = 0; I < PCount; ++I) {
            TA3f& C = CPoint[size_t(I)];
            TA3f D;
            SubVec3To(D, C, Cn);
            const float L2 = LengthSqVec3(D);
            // A point right at the centre has no direction to be pushed in and is left for a later
            // step.
            if (L2 >= R * R || L2 < 1e-12f) continue;
            const float L = std::sqrt(L2);
            TA3f B;
            ScaleVec3To(B, D, (R - L) / L);
            const float B2 = LengthSqVec3(B);
            if (B2 < 0.0001f) continue;
            // The body's own velocity at the contact is taken off the point's step, so friction
            // drags the cloth along with a moving body instead of holding it in place. The limit
            // here is sqrt(0.1), about 0.32, of the push.
            TA4f W;
            CalcTetraCoords(W, C, Body.CrPoint);
            const TA3f U = Body.GetVelocity(W);
            TA3f T;
            SubVec3To(T, C, LPoint[size_t(I)]);
            SubVec3(T, U);
            MAddVec3(T, B, -DotVec3(T, B) / B2);
            const float T2 = LengthSqVec3(T);
            if (T2 > 0.1f * B2) MAddVec3(B, T, -std::sqrt(0.1f * B2 / T2));
            else if (T2 > 1e-8f) SubVec3(B, T);
            AddVec3(C, B);
        }
    }
}

// Stains points around a spot half of Vel behind Pos. Amount is compared with squared distances,
// so 100 reaches 10 units.
void TVCCloth::ApplyBlood(const TA3f& Pos, const TA3f& Vel, float Amount) {
    if (Amount <= 0) return;
    TA3f A = Vel;
    const float VL = LengthVec3(A);
    if (VL > 1e-9f) ScaleVec3(A, 1 / VL);
    TA3f P;
    MAddVec3To(P, Pos, Vel, -0.5f);
    std::scoped_lock Lock(BloodLock);
    for (int32_t I = 0; I < PCount && size_t(I) < BloodAlpha.size(); ++I) {
        TA3f D;
        SubVec3To(D, CPoint[size_t(I)], P);
        float E = LengthSqVec3(D);
        const float DA = DotVec3(D, A);
        // Stretches the stain along the blow: E shrinks by 1 minus the cosine of the angle, so a
        // point 20 away at 60 degrees counts 200 instead of 400. With no velocity DA is 0 and the
        // stain stays round.
        if (DA > 0 && E > 0) E *= 1 - DA / std::sqrt(E);   // further along the blow
        if (E > Amount) continue;
        const float F = 1 - E / Amount;
        // The draw roughens the stain: F = 0.8 and a draw of 0.5 give R = 0.9 and an alpha of 89.
        // At the centre F is 1 and the alpha 0 whatever the draw.
        const float R = F + RandomF() * (1 - F);
        const float New = (1 - F * R * R) * 255;
        uint8_t& Al = BloodAlpha[size_t(I)];
        // Values only go down, so overlapping stains keep the stronger one.
        if (New < float(Al)) {
            Al = uint8_t(std::max(New, 0.0f));
            BloodChanged = true;
        }
    }
}

// Hands over the stains once per change: the flag is cleared with the copy, so a second caller
// gets false, and an untouched Alpha, until another point is stained or the points are made anew.
bool TVCCloth::TakeBlood(std::vector<uint8_t>& Alpha) {
    std::scoped_lock Lock(BloodLock);
    if (!BloodChanged) return false;
    Alpha = BloodAlpha;
    BloodChanged = false;
    return true;
}
