// Rigid bodies in content files: the record checked and turned into a body, a body turned back into
// its record, and the module's registrations with the content reader and writer.
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/bodies/LM_Dynamics_Tools.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/base/LM_MessageSink.h"
#include "render/materials/LM_Materials.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"

namespace {

bool Finite3(const TA3f& V) { return std::isfinite(V[0]) && std::isfinite(V[1]) && std::isfinite(V[2]); }
bool Finite4(const TA4f& V) { return std::isfinite(V[0]) && std::isfinite(V[1]) && std::isfinite(V[2]) && std::isfinite(V[3]); }

// A collision sphere as the file keeps it: centre x, y, z and radius, each a little-endian f32.
TSphere SphereFromBytes(const std::array<uint8_t, 16>& B) {
    float F[4];
    for (int I = 0; I < 4; ++I) {
        uint32_t U = 0;
        for (int K = 0; K < 4; ++K) U |= uint32_t(B[size_t(4 * I + K)]) << (8 * K);
        F[I] = std::bit_cast<float>(U);
    }
    return {{F[0], F[1], F[2]}, F[3]};
}

std::array<uint8_t, 16> SphereToBytes(const TSphere& S) {
    const float F[4] = {S.Cnt[0], S.Cnt[1], S.Cnt[2], S.Rds};
    std::array<uint8_t, 16> B{};
    for (int I = 0; I < 4; ++I) {
        const uint32_t U = std::bit_cast<uint32_t>(F[I]);
        for (int K = 0; K < 4; ++K) B[size_t(4 * I + K)] = uint8_t(U >> (8 * K));
    }
    return B;
}

// Six times the tetrahedron's volume (signed).
float TetraVolume6(const TA4x3f& P) {
    TA3f A, B, C, X;
    SubVec3To(A, P[1], P[0]);
    SubVec3To(B, P[2], P[0]);
    SubVec3To(C, P[3], P[0]);
    return DotVec3(A, CrossVec3To(X, B, C));
}

}  // namespace

// ==================================================================================================
// Records
// ==================================================================================================

std::unique_ptr<TTetraRBD> BodyFromRecord(const TRigidBodyRecord& R, std::vector<TSphere>& Spheres, std::string& Why,
                                          std::unique_ptr<TTetraRBD> Into) {
    Spheres.clear();
    if (!std::isfinite(R.IMass) || !(R.IMass > 0)) {
        Why = "zero, negative or unknown mass";
        return nullptr;
    }
    for (const TA3f& P : R.IDPoint)
        if (!Finite3(P)) {
            Why = "points that are not numbers";
            return nullptr;
        }
    float Longest = 0;
    for (int I = 0; I < 4; ++I)
        for (int K = I + 1; K < 4; ++K) Longest = std::max(Longest, std::sqrt(DistSqVec3(R.IDPoint[I], R.IDPoint[K])));
    // A flat shape has no inverse: every matrix made from it would be NaN.
    if (!(std::fabs(TetraVolume6(R.IDPoint)) > 1e-6f * Longest * Longest * Longest)) {
        Why = "a flat tetrahedron";
        return nullptr;
    }
    if (!Finite4(R.PrtMass) || !std::isfinite(R.Friction)) {
        Why = "point masses or friction that are not numbers";
        return nullptr;
    }
    if (R.ColSp.size() > size_t(MaxColSpheres)) {
        Why = std::to_string(R.ColSp.size()) + " collision spheres (at most " + std::to_string(MaxColSpheres) + ")";
        return nullptr;
    }
    for (const auto& B : R.ColSp) {
        const TSphere S = SphereFromBytes(B);
        if (!Finite3(S.Cnt) || !std::isfinite(S.Rds) || !(S.Rds > 0)) {
            Why = "a collision sphere without a finite centre and positive radius";
            return nullptr;
        }
        Spheres.push_back(S);
    }
    std::unique_ptr<TTetraRBD> Body = Into ? std::move(Into) : std::make_unique<TTetraRBD>();
    for (const TRBLinkRecord& L : R.Links) {
        if (!Finite3(L.LCs) || !Finite3(L.RCs) || !Finite3(L.Axs) || !std::isfinite(L.Dst) || !std::isfinite(L.Str) ||
            !std::isfinite(L.Fric)) {
            Why = "a link with values that are not numbers";
            return nullptr;
        }
        TRBLink K;
        K.Flags = L.Flags;
        K.LCs = {L.LCs[0], L.LCs[1], L.LCs[2], 0};
        K.RCs = {L.RCs[0], L.RCs[1], L.RCs[2], 0};
        K.Dst = L.Dst;
        K.Str = L.Str;
        K.Fric = L.Fric;
        K.Axs = L.Axs;
        Body->Link.push_back(K);
    }
    Body->PCFlags = R.PCFlags | PCF_RigidBody;
    Body->IMass = Body->RMass = R.IMass;
    Body->Volume = R.IMass;
    Body->IDPoint = R.IDPoint;
    Body->PrtMass = R.PrtMass;
    Body->Friction = R.Friction;
    return Body;
}

TRigidBodyRecord RecordFromBody(const TTetraRBD& Body, const T3DNode& Node) {
    TRigidBodyRecord R;
    R.PCFlags = Body.PCFlags;
    R.IMass = Body.IMass;
    R.IDPoint = Body.IDPoint;
    R.PrtMass = Body.PrtMass;
    R.Friction = Body.Friction;
    if (Body.ColSp)
        for (const TSphere& S : *Body.ColSp) R.ColSp.push_back(SphereToBytes(S));
    // Working links hold tetra weights and a remote point moved by the node's local translation;
    // the file holds the authored points.
    const bool Working = Body.PCState & PS_Initialised;
    for (const TRBLink& L : Body.Link) {
        TRBLinkRecord K;
        K.Flags = L.Flags;
        K.Dst = L.Dst;
        K.Str = L.Str;
        K.Fric = L.Fric;
        K.Axs = L.Axs;
        const TRBLink A = Working ? AuthoredLink(Body, L, Node.LclMat[3]) : L;
        K.LCs = {A.LCs[0], A.LCs[1], A.LCs[2]};
        K.RCs = {A.RCs[0], A.RCs[1], A.RCs[2]};
        R.Links.push_back(K);
    }
    return R;
}

// ==================================================================================================
// The body's material
// ==================================================================================================

const TManagedMaterial* BodyMaterial(const TTetraRBD& Body) {
    const auto* G = dynamic_cast<const TGeometry*>(Body.CObj);
    if (!G || G->SubObj.empty() || !G->SubObj.front()) return nullptr;
    return dynamic_cast<const TManagedMaterial*>(G->SubObj.front()->Material);
}

bool InitNodeBodyMaterial(TTetraRBD& Body) {
    const TManagedMaterial* M = BodyMaterial(Body);
    if (!M) return true;
    if (Body.Volume > 0) {
        if (!Body.InitBodyMaterial(M->PPDenst, M->ColSound)) return false;   // refused: mass unchanged
        Body.RMass = Body.IMass;
        return true;
    }
    // No volume to weigh: the mass set in code stands (as the volume of a body of density 1).
    const float Volume = Body.Volume;
    Body.Volume = Body.IMass;
    const bool Done = Body.InitBodyMaterial(1, M->ColSound);
    Body.Volume = Volume;
    return Done;
}

// ==================================================================================================
// Chunks
// ==================================================================================================

// The body the reader's class hook makes for an object's top body; null for a plain body. While
// its sub-chunks are read a node's ObjHandle holds its parent's handle.
static std::unique_ptr<TTetraRBD> ClassBody(const T3DNode& Node, TLMCReader& Reader) {
    if (!Reader.GetRBDClass) return nullptr;
    const int32_t Parent = Node.ObjHandle;
    if (Parent > 0 && size_t(Parent) <= Reader.ImpNode.size()) {
        const P3DNode P = Reader.ImpNode[size_t(Parent) - 1];
        if (P && P->PhysObj) return nullptr;   // a part of a body hierarchy: only the top gets the class
    }
    std::unique_ptr<TPhysicsController> C = Reader.GetRBDClass();
    if (auto* B = dynamic_cast<TTetraRBD*>(C.get())) {
        C.release();
        return std::unique_ptr<TTetraRBD>(B);
    }
    return nullptr;
}

void ReadRigidBodyChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t ChunkEnd) {
    if (Reader.NoNodeChunks || !Node) return;
    const TRigidBodyRecord R = Reader.ReadTetraRBD(ChunkEnd);
    std::vector<TSphere> Spheres;
    std::string Why;
    std::unique_ptr<TTetraRBD> Body = BodyFromRecord(R, Spheres, Why, ClassBody(*Node, Reader));
    if (!Body) {
        ReportMessage(MK_Error, "Content Error",
                      "Rigid body of " + NodeName(*Node) + " in " + Reader.FileName + " refused: " + Why + ".");
        return;
    }
    const PTetraRBD B = TTetraRBD::Attach(Node.get(), std::move(Body));
    B->SetColSpheres(Spheres);   // checked above: cannot be refused
}

void WriteRigidBodyChunk(TLMCExporter& Writer, T3DNode& Node) {
    const auto* Body = dynamic_cast<const TTetraRBD*>(Node.PhysObj.get());
    if (!Body) return;
    Writer.StartChunk(CID_RigidBody);
    Writer.WriteTetraRBD(RecordFromBody(*Body, Node));
    Writer.EndChunk();
}

// ==================================================================================================
// Module
// ==================================================================================================

void InitialisePhysics() {
    if (FindExtNodeChunk(CID_RigidBody) != ReadRigidBodyChunk) RegisterExtNodeChunk(CID_RigidBody, ReadRigidBodyChunk);
    WritePhysicsChunkProc = WriteRigidBodyChunk;
}

void FinalisePhysics() {
    if (FindExtNodeChunk(CID_RigidBody) == ReadRigidBodyChunk) UnregisterExtNodeChunk(CID_RigidBody);
    if (WritePhysicsChunkProc == WriteRigidBodyChunk) WritePhysicsChunkProc = nullptr;
}
