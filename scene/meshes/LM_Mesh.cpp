// Meshes: vertex-data streams, the mesh's life, bounds, and the node operations (compile, release,
// instancing and the master hand-over with its kd-tree).
#include "scene/meshes/LM_Mesh.h"

#include <algorithm>
#include <cmath>

#include "core/maths/LM_Matrices.h"
#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LM_Mesh_Local.h"

namespace {
constinit TMeshState MeshStateRec;
}
TMeshState& MeshState() { return MeshStateRec; }
void ResetMeshState() { MeshStateRec = TMeshState{}; }

// ==================================================================================================
// Streams and the shared helpers
// ==================================================================================================

int32_t VertexDataElementSize(uint32_t DatFlg) {
    switch (DatFlg & VD_FormMask) {
        case VD_FormF3: return 12;
        case VD_FormF2: return 8;
        case VD_FormB4: return 4;
        case VD_FormA4: return int32_t(sizeof(TSkinWgt));
        default: return 0;
    }
}

void TVertexData::Allocate(int32_t N) {
    const int32_t Size = VertexDataElementSize(DatFlg);
    Entries = std::max(N, 0);
    // new[] of bytes: aligned for every element form and, in C++20, the floats and words in it exist.
    Data.reset(new std::byte[std::max<size_t>(size_t(Entries) * size_t(Size), 1)]());
}

namespace MeshLocal {

std::string NameOf(const TMesh& Mesh) { return CStrToPChar(Mesh.Name); }

const std::vector<int32_t>* StreamMap(const TMesh& Mesh, const TVertexData& S) {
    if (S.VMap < 0 || S.VMap >= Mesh.MapCount()) return nullptr;
    return &Mesh.VrtMap[size_t(S.VMap)].SrcInd;
}

int32_t StreamEntry(const TMesh& Mesh, const TVertexData& S, int32_t V) {
    const std::vector<int32_t>* Map = StreamMap(Mesh, S);
    if (!Map || V < 0 || size_t(V) >= Map->size() || !S.Data) return -1;
    const int32_t E = (*Map)[size_t(V)];
    return E >= 0 && E < S.Entries ? E : -1;
}

bool StreamCovers(const TMesh& Mesh, const TVertexData& S, const TA2i& Range) {
    for (int32_t V = Range[0]; V <= Range[1]; ++V)
        if (StreamEntry(Mesh, S, V) < 0) return false;
    return true;
}

const TA3f* PositionOf(const TMesh& Mesh, int32_t V) {
    if (Mesh.StreamCount() < 1) return nullptr;
    const TVertexData& S = Mesh.VrtDat[0];
    if (S.Form() != VD_FormF3) return nullptr;
    const int32_t E = StreamEntry(Mesh, S, V);
    return E < 0 ? nullptr : S.As<TA3f>() + E;
}

}  // namespace MeshLocal

using namespace MeshLocal;

// ==================================================================================================
// Life
// ==================================================================================================

TMesh::TMesh() {
    NodeFlag = (NodeFlag & ~NK_KindMask) | NK_Mesh;
    ObjFlag |= OF_CornerMaps | OF_CollisionMesh;
    RayIntProcCT = BindProc<&TMesh::RayIntersectsDT>(this);
    RayIntProc2S = BindProc<&TMesh::RayIntersects2S>(this);
    BindBruteForceQueries();
}

// The blocks go with their last holder. Only the kd-tree's back reference needs care: a mesh that
// is destroyed without Delete's hand-over may leave group members that still share the tree.
TMesh::~TMesh() {
    if (!FkdTree || FkdTree->Mesh != this) return;
    TMesh* Heir = MasterMesh();
    if (!Heir)
        for (const P3DNode I : InstanceList()) {
            auto* M = dynamic_cast<TMesh*>(I);
            if (M && M->FkdTree == FkdTree) {
                Heir = M;
                break;
            }
        }
    HandTreeTo(Heir);
}

void TMesh::BindBruteForceQueries() {
    SphereIntProc = BindProc<&TMesh::SphereIntersects>(this);
    SphereColProc = BindProc<&TMesh::SphereIntersectsBC>(this);
    RayIntProcC = BindProc<&TMesh::RayIntersectsD>(this);
    SphereSweepProc = BindProc<&TMesh::SphereSweeps2>(this);
    SphereSweepColProc = BindProc<&TMesh::SphereSweepCol>(this);
}

TMesh* TMesh::MasterMesh() const {
    return InstanceOf == this ? nullptr : dynamic_cast<TMesh*>(InstanceOf);
}

void TMesh::HandTreeTo(TMesh* NewMaster) {
    FkdTree->Mesh = NewMaster;
    FkdTree->SphereIntProc = NewMaster ? BindProc<&TMesh::SphereIntersectsFcLst>(NewMaster) : TSphereIntLstProc{};
}

std::unique_ptr<T3DNode> TMesh::CreateInstance() {
    auto Node = std::make_unique<TMesh>();
    Node->GeomFlag = GeomFlag;
    Node->Name = Name;
    AddInstance(Node.get());
    return Node;
}

// ==================================================================================================
// Vertex data and bounds
// ==================================================================================================

int32_t TMesh::StreamCount() const { return std::clamp<int32_t>(VrtDats + 1, 0, int32_t(VrtDat.size())); }

int32_t TMesh::MapCount() const { return std::clamp<int32_t>(VrtMaps + 1, 0, int32_t(VrtMap.size())); }

int32_t TMesh::FindVertexData(uint32_t Type) const {
    for (int32_t I = 0; I < StreamCount(); ++I)
        if (VrtDat[size_t(I)].Type() == Type) return I;
    return -1;
}

int32_t TMesh::CornerVertex(int32_t F, int32_t K) const {
    if (F < 0 || F > Faces || K < 0 || K > 2) return -1;
    if (FcInd.Assigned()) return size_t(F) < FcInd.size() ? FcInd[size_t(F)][size_t(K)] : -1;
    return F * 3 + K;
}

int32_t TMesh::CornerPosition(int32_t F, int32_t K) const {
    if (StreamCount() < 1) return -1;
    return StreamEntry(*this, VrtDat[0], CornerVertex(F, K));
}

bool TMesh::UpdateBounds() {
    if (StreamCount() < 1) return false;
    const TVertexData& S = VrtDat[0];
    if (S.Form() != VD_FormF3 || S.Entries < 1 || !S.Data) return false;
    const std::span<const TA3f> P(S.As<const TA3f>(), size_t(S.Entries));
    TA3f Min = P[0], Max = P[0];
    for (const TA3f& V : P)
        for (int A = 0; A < 3; ++A) {
            Min[A] = std::min(Min[A], V[A]);
            Max[A] = std::max(Max[A], V[A]);
        }
    for (int A = 0; A < 3; ++A) {
        LCnt[A] = (Min[A] + Max[A]) * 0.5f;
        // The margin keeps a flat mesh's box from being empty on its thin axis.
        CBExt[A] = std::max(Max[A] - LCnt[A] + 0.0001f, 0.001f);
    }
    float Far = 0;
    for (const TA3f& V : P) Far = std::max(Far, DistSqVec3(V, LCnt));
    RExt = std::sqrt(Far);
    TransformVec3(WCnt, LCnt, WrlMat);
    return true;
}

// ==================================================================================================
// Compile and release
// ==================================================================================================

void TMesh::Precompile() {
    ObjFlag |= OF_Precompiled;
    if (!ColFaces()) BuildColFaces();
    if (FkdTree) FkdTree->cFace.Store(ColFaces());
    if (NFRef.Assigned()) GetVertexNormals();
}

void TMesh::ObjectCompile() {
    const bool WasPrecompiled = ObjFlag & OF_Precompiled;
    TGeometry::ObjectCompile();
    if (!WasPrecompiled) Precompile();
    if (ObjFlag & OF_NoGLGeometry) {
        for (const SharedSubObject& S : SubObj)
            if (S) S->CastShadow = false;
    } else {
        CreateGeometry();
    }
    if (PhysObj) PhysObj->ObjectCompiled();
}

void TMesh::ReleaseCompiled() {
    // The kd-tree and any query still running keep their own hold on the faces.
    cFace.Store(nullptr);
    TGeometry::ReleaseCompiled();
}

// ==================================================================================================
// Instances
// ==================================================================================================

namespace {

// A procedure the master runs on itself runs on the instance instead: the data are the same blocks,
// and the instance then never calls into a master that may be deleted, destroyed or handed over
// before it. Procedures bound elsewhere (the shared kd-tree) are shared as they are.
template <class TProc>
TProc OnInstance(TProc Proc, const TMesh* Master, TMesh* Instance) {
    if (Proc.Obj == static_cast<const void*>(Master)) Proc.Obj = Instance;
    return Proc;
}

}  // namespace

void TMesh::InstanceCompile() {
    TGeometry::InstanceCompile();
    TMesh* const M = MasterMesh();
    if (!M) return;
    Faces = M->Faces;
    VrtMap = M->VrtMap;
    VrtMaps = M->VrtMaps;
    VrtDat = M->VrtDat;
    VrtDats = M->VrtDats;
    MeshFlag = M->MeshFlag;
    CmpVrts = M->CmpVrts;
    FcInd = M->FcInd;
    FcFlag = M->FcFlag;
    SmoothGrp = M->SmoothGrp;
    cFace.Store(M->ColFaces());
    FGrp = M->FGrp;
    VFRef = M->VFRef;
    NFRef = M->NFRef;
    SmoothFace = M->SmoothFace;
    Subdiv = M->Subdiv;
    FkdTree = M->FkdTree;
    SphereIntProc = OnInstance(M->SphereIntProc, M, this);
    SphereColProc = OnInstance(M->SphereColProc, M, this);
    SphereSweepProc = OnInstance(M->SphereSweepProc, M, this);
    SphereSweepColProc = OnInstance(M->SphereSweepColProc, M, this);
    // Through the master's tree when it has one, else by brute force here; the other two rays stay
    // on the instance.
    RayIntProcC = OnInstance(M->RayIntProcC, M, this);
    if (M->Voxels > 0) {
        Voxels = M->Voxels;
        LVoxel = M->LVoxel;
        GVoxel.assign(size_t(Voxels), TA2w{});
        GeomFlag |= GF_HasVoxels;
    }
    PathWgt = M->PathWgt;
    if (PhysObj) PhysObj->ObjectCompiled();
}

void TMesh::InstanceDisable() {
    // The tree must not keep answering for a mesh that no longer holds the data.
    if (FkdTree && FkdTree->Mesh == this) HandTreeTo(MasterMesh());
    Faces = VrtMaps = VrtDats = -1;
    CmpVrts = 0;
    VrtMap.Reset();
    VrtDat.Reset();
    FcInd.Reset();
    FcFlag.Reset();
    SmoothGrp.Reset();
    cFace.Store(nullptr);
    FGrp.Reset();
    VFRef.Reset();
    NFRef.Reset();
    SmoothFace.Reset();
    FkdTree.reset();
    LVoxel.Reset();
    GVoxel.clear();
    Voxels = 0;
    BindBruteForceQueries();
    TGeometry::InstanceDisable();
}

void TMesh::TransferMaster(P3DNode NewMaster, bool Drop) {
    const bool WasMaster = InstanceOf == this;
    TGeometry::TransferMaster(NewMaster, Drop);
    if (!WasMaster || InstanceOf != NewMaster || !FkdTree) return;   // refused, or nothing to re-bind
    auto* const M = dynamic_cast<TMesh*>(NewMaster);
    if (!M) return;
    if (!M->FkdTree) M->FkdTree = FkdTree;
    HandTreeTo(M);
    if (Drop || !(ObjFlag & OF_Compiled)) FkdTree.reset();
}
