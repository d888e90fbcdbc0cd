// Skinning at run time: the controller's palette and blend, the writes into the vertex buffers (mapped,
// or through a CPU copy uploaded whole), bounds from the bones, motion deltas, blood, the scene
// plug-in that re-skins moved and visible skins, and the queue that brings other threads' blood
// to the main thread.
#include "scene/animation/LM_Skinning.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_GLContext.h"
#include "core/base/LM_HookOrder.h"
#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Lights.h"
#include "scene/animation/LM_Skinning_Local.h"

using SkinLocal::InvertAffine;

namespace {
constinit TSkinningState SkinningStateRec;
}
// The header spells the start value out to stay free of the GL headers.
static_assert(TSkinningState{}.SkinVBUsage == GL_STATIC_DRAW_ARB);
TSkinningState& SkinningState() { return SkinningStateRec; }
void ResetSkinningState() { SkinningStateRec = TSkinningState{}; }

namespace {

std::atomic<uint64_t> NextSkinId{1};

// Live controllers by id, so that a queued hit finds its skin only while it exists. Main thread.
std::unordered_map<uint64_t, TSkinController2*>& LiveSkins() {
    static std::unordered_map<uint64_t, TSkinController2*> Map;
    return Map;
}

// Hits waiting for the main thread. A flood of hits in one frame is capped: blood is cosmetic, and
// the queue must not grow without bound while the main thread is stalled.
constexpr size_t MaxQueuedBlood = 4096;
std::mutex SkinBloodMtx;                 // guards SkinBloodQueue and nothing else
std::vector<TSkinBlood> SkinBloodQueue;

bool HookInstalled = false;

uint32_t FrameStamp() { return std::max<uint32_t>(uint32_t(MainState().FrameCount), 2u); }

bool IsFinite3(const TA3f& V) { return std::isfinite(V[0]) && std::isfinite(V[1]) && std::isfinite(V[2]); }

// M := the weighted sum of the vertex's bone matrices (first bone always, the others until a 0).
// The weights were checked against the palette before any skinning; the range test here is the
// second line, for weights changed in place since: a bone outside the palette ends the list, and a
// vertex whose first bone is outside it is left where it is (false).
inline bool BlendBones(TA4x3f& M, const TSkinWgt& W, const TA4x3f* Cnt, int32_t Bones) {
    if (uint32_t(W.mi[0] - 1) >= uint32_t(Bones)) return false;
    const float* A = Cnt[W.mi[0] - 1][0].data();
    float* R = M[0].data();
    const float W0 = W.mw[0];
    for (int I = 0; I < 12; ++I) R[I] = A[I] * W0;
    for (int J = 1; J < 4; ++J) {
        if (uint32_t(W.mi[size_t(J)] - 1) >= uint32_t(Bones)) break;
        const float* B = Cnt[W.mi[size_t(J)] - 1][0].data();
        const float WJ = W.mw[size_t(J)];
        for (int I = 0; I < 12; ++I) R[I] += B[I] * WJ;
    }
    return true;
}

inline void PointTimes(float* Out, const TA3f& V, const TA4x3f& M) {
    for (int C = 0; C < 3; ++C) Out[C] = V[0] * M[0][size_t(C)] + V[1] * M[1][size_t(C)] + V[2] * M[2][size_t(C)] + M[3][size_t(C)];
}
inline void DirTimes(float* Out, const float* V, const TA4x3f& M) {
    for (int C = 0; C < 3; ++C) Out[C] = V[0] * M[0][size_t(C)] + V[1] * M[1][size_t(C)] + V[2] * M[2][size_t(C)];
}

// Where one attribute of a part's vertex store lies for writing: in the CPU copy (bases are
// offsets into a buffer object, or addresses inside VrtxMem for client memory), or in the mapped
// or client memory itself.
struct TAttr {
    uint8_t* At = nullptr;
    size_t Stride = 0;
    uint8_t* Vertex(int32_t I) const { return At + size_t(I) * Stride; }
};
TAttr AttrOf(const TSubObject& S, uint8_t* Base, size_t Size, uint8_t* Copy, void* Mapped) {
    TAttr A;
    A.Stride = S.VBStride ? size_t(S.VBStride) : Size;
    if (Copy) A.At = Copy + (S.VBOName ? reinterpret_cast<uintptr_t>(Base) : size_t(Base - S.VrtxMem));
    else A.At = TGLGeometry::StreamAddress(Base, Mapped);
    return A;
}

bool Drawn(const SharedSubObject& S) { return S && !(S->SOFlags & SOF_NotDrawn) && S->VBCount > 0; }

// The map a stream reads through, or null.
const std::vector<int32_t>* SkinMapOf(const TMesh& M, const TVertexData& S) {
    if (S.VMap < 0 || S.VMap >= M.MapCount()) return nullptr;
    return &M.VrtMap[size_t(S.VMap)].SrcInd;
}

std::string SkinName(const TMesh* M) { return M ? CStrToPChar(M->Name) : std::string("?"); }

}  // namespace

// ==================================================================================================
// Checks
// ==================================================================================================

bool CheckSkinWeights(std::span<const TSkinWgt> Weights, int32_t Bones, std::string& Why) {
    for (size_t V = 0; V < Weights.size(); ++V) {
        const TSkinWgt& W = Weights[V];
        for (int J = 0; J < 4; ++J) {
            const int32_t B = W.mi[size_t(J)];
            if (J > 0 && B == 0) break;
            if (B < 1 || B > Bones) {
                Why = "vertex " + std::to_string(V) + " names bone " + std::to_string(B) + " of " + std::to_string(Bones);
                return false;
            }
            if (!std::isfinite(W.mw[size_t(J)])) {
                Why = "vertex " + std::to_string(V) + " has a weight that is not a number";
                return false;
            }
        }
    }
    return true;
}

bool TSkinController2::WeightsValid(std::string& Why) const {
    if (!Mesh) {
        Why = "the controller has no skin";
        return false;
    }
    if (Matrices > int32_t(MatrixPal.size()) || !CntMat || !PoseMat || Matrices > int32_t(CntMat->size()) ||
        Matrices > int32_t(PoseMat->size())) {
        Why = "the palette is shorter than its bone count";
        return false;
    }
    for (int32_t K = 0; K < Matrices; ++K)
        if (!MatrixPal[size_t(K)]) {
            Why = "bone " + std::to_string(K + 1) + " has no node";
            return false;
        }
    const int32_t W = Mesh->FindVertexData(VD_SkinWeights);
    if (W < 0) return true;   // nothing to check: such a skin is never changed
    const TVertexData& S = Mesh->VrtDat[size_t(W)];
    if (S.Form() != VD_FormA4 || (S.Entries > 0 && !S.Data)) {
        Why = "the skin-weight stream has the wrong form";
        return false;
    }
    const int32_t Positions = Mesh->StreamCount() > 0 ? Mesh->VrtDat[0].Entries : 0;
    if (S.Entries < Positions) {
        Why = std::to_string(S.Entries) + " skin weights for " + std::to_string(Positions) + " positions";
        return false;
    }
    return CheckSkinWeights({S.As<const TSkinWgt>(), size_t(S.Entries)}, Matrices, Why);
}

bool TSkinController2::CheckBeforeUse() {
    if (Refused) return false;
    const int32_t W = Mesh ? Mesh->FindVertexData(VD_SkinWeights) : -1;
    const void* Data = W >= 0 ? static_cast<const void*>(Mesh->VrtDat[size_t(W)].Data.get()) : nullptr;
    const int32_t Entries = W >= 0 ? Mesh->VrtDat[size_t(W)].Entries : -1;
    if (Data && Data == CheckedWeights && Entries == CheckedEntries && Matrices == CheckedBones) return true;
    std::string Why;
    if (WeightsValid(Why)) {
        CheckedWeights = Data;
        CheckedEntries = Entries;
        CheckedBones = Matrices;
        return true;
    }
    Refused = true;
    ReportMessage(MK_Error, "Skinning", "Skin " + SkinName(Mesh) + " refused: " + Why + ".");
    return false;
}

// ==================================================================================================
// Controller
// ==================================================================================================

TSkinController2::TSkinController2()
    : PoseMat(std::make_shared<std::vector<TA4x3f>>()), CntMat(std::make_shared<std::vector<TA4x3f>>()),
      Id(NextSkinId.fetch_add(1)) {
    LiveSkins()[Id] = this;
}

TSkinController2::~TSkinController2() {
    if (Manager) Manager->Forget(this);
    LiveSkins().erase(Id);
}

namespace {

// The parent's matrix, then depth first every skin part below, until Limit are taken.
void AddInstanceBones(T3DNode& Node, std::vector<const TA4x3f*>& Pal, int32_t Limit) {
    for (const auto& C : Node.ChildList()) {
        if (int32_t(Pal.size()) >= Limit) return;
        if ((C->NodeFlag & NK_KindMask) != NK_Mesh || !(C->ObjFlag & OF_SkinPart)) continue;
        Pal.push_back(&C->WrlMat);
        AddInstanceBones(*C, Pal, Limit);
    }
}

}  // namespace

std::unique_ptr<TGeomController> TSkinController2::CreateInstance(TGeometry& Node) {
    auto C = std::make_unique<TSkinController2>();
    C->Mesh = dynamic_cast<TMesh*>(&Node);
    C->PoseMat = PoseMat;
    C->CntMat = CntMat;
    C->VrtxDat = VrtxDat;   // the bind positions, whatever the shared stream 0 holds by now
    P3DNode Parent = Node.Parent;
    if (Parent && Parent != WorldSector && Matrices > 0) {
        C->MatrixPal.push_back(&Parent->WrlMat);
        AddInstanceBones(*Parent, C->MatrixPal, Matrices);
    }
    // A hierarchy with fewer parts than the master has bones leaves bones unfilled: weights that name
    // them refuse the instance at its first skinning rather than read past the palette.
    C->Matrices = int32_t(C->MatrixPal.size());
    return C;
}

std::unique_ptr<TGeomController> TSkinController2::CreateCopy(TGeometry& Node) { return CreateInstance(Node); }

void TSkinController2::ShiftCoords(const TA3f& Shift) {
    if (!Mesh) return;
    if (Mesh->ObjFlag & OF_SectorSpace) AddVec3To(Mesh->LCnt, Mesh->LCnt, Shift);
    AddVec3To(Mesh->WCnt, Mesh->WCnt, Shift);
    for (const SharedSubObject& S : Mesh->SubObj) {
        if (!S || (S->SOFlags & SOF_NotDrawn)) continue;
        if (S->VrtDelta.empty()) break;
        for (TA3f& D : S->VrtDelta) AddVec3To(D, D, Shift);
    }
}

void TSkinController2::ComputeCntMat(bool InMeshFrame) {
    std::vector<TA4x3f>& Cnt = *CntMat;
    const std::vector<TA4x3f>& Pose = *PoseMat;
    const TA4x3f ToMesh = InMeshFrame ? InvertAffine(Mesh->WrlMat) : IdentityMat4x3;
    for (int32_t K = 0; K < Matrices; ++K) {
        TA4x3f Bone = *MatrixPal[size_t(K)];
        if (InMeshFrame) MulMat4x3(Bone, Bone, ToMesh);
        MulMat4x3(Cnt[size_t(K)], Pose[size_t(K)], Bone);
    }
}

void TSkinController2::InitVBCopies() {
    if (!Mesh || Mesh->StreamCount() < 1 || Mesh->VrtDat[0].Form() != VD_FormF3 || !Mesh->VrtDat[0].Data) return;
    // The bind positions are taken once: the in-memory skinning rewrites stream 0 (which an instance
    // shares with its master), so a skin entering later keeps the ones it was given by its builder
    // or its master.
    const TVertexData& P = Mesh->VrtDat[0];
    if (VrtxDat.size() != size_t(P.Entries)) VrtxDat.assign(P.As<const TA3f>(), P.As<const TA3f>() + P.Entries);
    if (SkinningState().SkinVBUsage == 0 || !VBCopy.empty()) return;
    VBCopy.resize(Mesh->SubObj.size());
    for (size_t I = 0; I < Mesh->SubObj.size(); ++I) {
        const SharedSubObject& S = Mesh->SubObj[I];
        if (!Drawn(S) || !S->VBOName) continue;   // client memory is written in place
        // What skinning does not rewrite (mapping, colours, tangents) is taken once from the store
        // the compile filled, so the copy matches it byte for byte. A store the driver will not map
        // gets no copy and is written through its mapping each time.
        const void* Mapped = S->MapVertexMem(GL_READ_ONLY_ARB);
        if (!Mapped) continue;
        VBCopy[I].assign(static_cast<const uint8_t*>(Mapped), static_cast<const uint8_t*>(Mapped) + S->VertexBytes());
        S->UnMapVertexMem();
    }
}

void TSkinController2::InitialiseDeltas() {
    if (!Mesh || !CheckBeforeUse()) return;
    const int32_t W = Mesh->FindVertexData(VD_SkinWeights);
    if (W < 0 || Mesh->MapCount() < 1) return;
    ComputeCntMat(false);
    const TSkinWgt* Wgt = Mesh->VrtDat[size_t(W)].As<const TSkinWgt>();
    const std::vector<int32_t>& Map0 = Mesh->VrtMap[0].SrcInd;
    for (const SharedSubObject& S : Mesh->SubObj) {
        if (!Drawn(S) || !(S->VBFormat & VF_Delta)) continue;
        S->VrtDelta.resize(size_t(S->VBCount));
        for (int32_t K = 0; K < S->VBCount; ++K) {
            const size_t V = size_t(S->VRng[0] + K);
            if (V >= Map0.size() || Map0[V] < 0 || size_t(Map0[V]) >= VrtxDat.size()) continue;
            TA4x3f M;
            if (!BlendBones(M, Wgt[Map0[V]], CntMat->data(), Matrices)) continue;
            PointTimes(S->VrtDelta[size_t(K)].data(), VrtxDat[size_t(Map0[V])], M);
        }
    }
}

void TSkinController2::ApplySkinningD() {
    if (State > 0) --State;
    if (!Mesh || Mesh->MapCount() < 1) return;
    const int32_t W = Mesh->FindVertexData(VD_SkinWeights);
    if (W < 0 || !CheckBeforeUse()) return;
    ComputeCntMat(false);
    const TA4x3f* const Cnt = CntMat->data();
    const TSkinWgt* const Wgt = Mesh->VrtDat[size_t(W)].As<const TSkinWgt>();
    const std::vector<int32_t>& Map0 = Mesh->VrtMap[0].SrcInd;
    const int32_t NS = Mesh->FindVertexData(VD_Normals);
    const TA3f* Nrm = nullptr;
    const std::vector<int32_t>* NMap = nullptr;
    size_t NCount = 0;
    if (NS >= 0 && Mesh->VrtDat[size_t(NS)].Form() == VD_FormF3) {
        Nrm = Mesh->VrtDat[size_t(NS)].As<const TA3f>();
        NMap = SkinMapOf(*Mesh, Mesh->VrtDat[size_t(NS)]);
        NCount = size_t(Mesh->VrtDat[size_t(NS)].Entries);
    }

    for (size_t I = 0; I < Mesh->SubObj.size(); ++I) {
        const SharedSubObject& SP = Mesh->SubObj[I];
        if (!Drawn(SP)) continue;
        TSubObject& S = *SP;
        uint8_t* const Copy = I < VBCopy.size() && !VBCopy[I].empty() ? VBCopy[I].data() : nullptr;
        void* Mapped = nullptr;
        if (!Copy) {
            Mapped = S.MapVertexMem(GL_WRITE_ONLY_ARB);
            if (S.VBOName && !Mapped) continue;   // the driver would not map it: nowhere to write
        }
        const TAttr Pos = AttrOf(S, S.VrtxBase, 12, Copy, Mapped);
        const bool DoNormals = (S.VBFormat & VF_Normal) && Nrm && NMap;
        const bool DoTangents = (S.VBFormat & VF_Tangent) && !S.VTangent.empty();
        const bool DoDeltas = (S.VBFormat & VF_Delta) && S.VrtDelta.size() >= size_t(S.VBCount);
        const TAttr Nor = DoNormals ? AttrOf(S, S.NrmlBase, 12, Copy, Mapped) : TAttr{};
        const TAttr Tan = DoTangents ? AttrOf(S, S.TngtBase, 16, Copy, Mapped) : TAttr{};
        const TAttr Dlt = DoDeltas ? AttrOf(S, S.VDltBase, 12, Copy, Mapped) : TAttr{};
        const int32_t Count = std::min(S.VBCount, S.VRng[1] - S.VRng[0] + 1);
        for (int32_t K = 0; K < Count; ++K) {
            const size_t V = size_t(S.VRng[0] + K);
            if (V >= Map0.size()) break;
            const int32_t E = Map0[V];
            if (E < 0 || size_t(E) >= VrtxDat.size()) continue;
            TA4x3f M;
            if (!BlendBones(M, Wgt[E], Cnt, Matrices)) continue;
            float P[3];
            PointTimes(P, VrtxDat[size_t(E)], M);
            if (DoDeltas) {
                TA3f& Prev = S.VrtDelta[size_t(K)];
                const float D[3] = {Prev[0] - P[0], Prev[1] - P[1], Prev[2] - P[2]};
                std::memcpy(Dlt.Vertex(K), D, 12);
                std::memcpy(Prev.data(), P, 12);
            }
            std::memcpy(Pos.Vertex(K), P, 12);
            if (DoNormals && V < NMap->size()) {
                const int32_t N = (*NMap)[V];
                if (N >= 0 && size_t(N) < NCount) {
                    float R[3];
                    DirTimes(R, Nrm[N].data(), M);
                    const float L = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
                    if (L > 0)
                        for (float& C : R) C /= L;
                    std::memcpy(Nor.Vertex(K), R, 12);
                }
            }
            if (DoTangents && size_t(K) < S.VTangent.size()) {
                const TA4f& T = S.VTangent[size_t(K)];
                float R[4];
                DirTimes(R, T.data(), M);   // rotated, not renormalised; handedness kept
                R[3] = T[3];
                std::memcpy(Tan.Vertex(K), R, 16);
            }
        }
        if (Mapped) S.UnMapVertexMem();
        if (Copy && S.VBOName && GL.BindBufferARB && GL.BufferDataARB) {
            GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, S.VBOName);
            GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptr(VBCopy[I].size()), Copy, SkinningState().SkinVBUsage ? SkinningState().SkinVBUsage : GL_STATIC_DRAW_ARB);
            GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        }
    }
    Mesh->ValidateID = 1;
}

void TSkinController2::ApplySkinningM() {
    if (!Mesh || Mesh->MapCount() < 1 || Mesh->StreamCount() < 1) return;
    const int32_t W = Mesh->FindVertexData(VD_SkinWeights);
    if (W < 0 || !CheckBeforeUse()) return;
    TVertexData& P = Mesh->VrtDat[0];
    if (P.Form() != VD_FormF3 || !P.Data) return;
    if (VrtxDat.empty()) VrtxDat.assign(P.As<const TA3f>(), P.As<const TA3f>() + P.Entries);
    ComputeCntMat(true);
    const TSkinWgt* const Wgt = Mesh->VrtDat[size_t(W)].As<const TSkinWgt>();
    TA3f* const Out = P.As<TA3f>();
    const size_t N = std::min(size_t(P.Entries), VrtxDat.size());
    for (size_t E = 0; E < N; ++E) {
        TA4x3f M;
        if (!BlendBones(M, Wgt[E], CntMat->data(), Matrices)) continue;
        PointTimes(Out[E].data(), VrtxDat[E], M);
    }
}

bool TSkinController2::UpdateBV() {
    bool Reskin = false;
    if (!Mesh) return false;
    P3DNode Parent = Mesh->Parent;
    if (!Parent || Parent == WorldSector) return false;
    if (auto* PG = dynamic_cast<TGeometry*>(Parent)) Mesh->SdwOffset = PG->SdwOffset;
    const TA4x3f ToSkin = InvertAffine(Mesh->WrlMat);
    TA3f Lo = Parent->LCnt, Hi = Parent->LCnt;
    const uint32_t Now = FrameStamp();
    // Every part, depth first; the walk has no depth limit of its own (a fixed stack would drop parts).
    std::vector<P3DNode> Pending{Parent};
    while (!Pending.empty()) {
        P3DNode N = Pending.back();
        Pending.pop_back();
        for (const auto& C : N->ChildList())
            if ((C->NodeFlag & NK_KindMask) == NK_Mesh && (C->ObjFlag & OF_SkinPart)) Pending.push_back(C.get());
        if (N->ValidateID == 1 || N->ValidateID == Now) {
            Mesh->ValidateID = 1;
            Reskin = true;
            State = 2;
        }
        TA3f Cn;
        TransformVec3(Cn, N->WCnt, ToSkin);
        for (int A = 0; A < 3; ++A) {
            const TA3f& Axis = Mesh->WrlMat[size_t(A)];
            const float L = std::sqrt(DotVec3(Axis, Axis));
            float E = 0;
            for (int R = 0; R < 3; ++R) E += std::fabs(DotVec3(N->WrlMat[size_t(R)], Axis)) * N->CBExt[size_t(R)];
            if (L > 0) E /= L * L;   // into the skin's units along that axis
            E = std::min(E, N->RExt);
            Lo[size_t(A)] = std::min(Lo[size_t(A)], Cn[size_t(A)] - E);
            Hi[size_t(A)] = std::max(Hi[size_t(A)], Cn[size_t(A)] + E);
        }
    }
    const TA3f Centre = {(Lo[0] + Hi[0]) / 2, (Lo[1] + Hi[1]) / 2, (Lo[2] + Hi[2]) / 2};
    TransformVec3(Mesh->LCnt, Centre, Mesh->WrlMat);
    Mesh->CBExt = {(Hi[0] - Lo[0]) / 2, (Hi[1] - Lo[1]) / 2, (Hi[2] - Lo[2]) / 2};
    Mesh->WCnt = Mesh->LCnt;
    Mesh->RExt = std::sqrt(DotVec3(Mesh->CBExt, Mesh->CBExt));
    return Reskin;
}

// ==================================================================================================
// Blood
// ==================================================================================================

namespace {

float NextBloodRandom(uint32_t& State) {
    State = State * 1664525u + 1013904223u;
    return float(State >> 8) * (1.0f / 16777216.0f);   // top 24 bits: [0, 1), exactly
}

}  // namespace

void TSkinController2::ApplyBlood(const TA3f& Pos, const TA3f& Vel, float Rds) {
    if (!Mesh || !(Rds > 0) || !IsFinite3(Pos) || !IsFinite3(Vel)) return;
    TA3f P = {Pos[0] - Vel[0] / 2, Pos[1] - Vel[1] / 2, Pos[2] - Vel[2] / 2};
    TA3f D = Vel;
    if (!(Mesh->ObjFlag & OF_SectorSpace)) {
        const TA4x3f Inv = InvertAffine(Mesh->WrlMat);
        TransformVec3(P, TA3f(P), Inv);
        RotateVec3(D, TA3f(D), Inv);
    }
    NormaliseVec3(D);   // no velocity: no direction, a round stain
    if (!IsFinite3(P) || !IsFinite3(D)) return;
    bool Painted = false;
    for (size_t I = 0; I < Mesh->SubObj.size(); ++I) {
        const SharedSubObject& SP = Mesh->SubObj[I];
        if (!Drawn(SP) || !(SP->VBFormat & VF_Colour)) continue;
        TSubObject& S = *SP;
        uint8_t* const Copy = I < VBCopy.size() && !VBCopy[I].empty() ? VBCopy[I].data() : nullptr;
        void* const Mapped = nullptr;   // client memory: the bases are addresses
        // A buffer object without a copy gets no blood: painting it would read the buffer back.
        // Client memory (no buffer objects, or usage 0) is painted in place.
        if (!Copy && S.VBOName) continue;
        const TAttr PosA = AttrOf(S, S.VrtxBase, 12, Copy, Mapped);
        const TAttr Col = AttrOf(S, S.ColrBase, 4, Copy, Mapped);
        for (int32_t K = 0; K < S.VBCount; ++K) {
            TA3f V;
            std::memcpy(V.data(), PosA.Vertex(K), 12);
            SubVec3To(V, V, P);
            float E = LengthSqVec3(V);
            const float Ahead = DotVec3(V, D);
            if (Ahead > 0) E *= 1 - Ahead / std::sqrt(E);   // points ahead along the hit count as nearer
            if (!(E <= Rds)) continue;
            const float Kf = 1 - E / Rds;
            const float F = Kf + (1 - Kf) * NextBloodRandom(BloodRng);
            const long Value = std::lrint((1 - Kf * F * F) * 255);
            uint8_t& Alpha = Col.Vertex(K)[3];
            if (Value < long(Alpha)) {
                Alpha = uint8_t(std::max(Value, 0L));
                Painted = true;
            }
        }
    }
    // A copy reaches its buffer with the next skinning: a skin at rest must still get one.
    if (Painted && !VBCopy.empty()) State = std::max<uint32_t>(State, 1);
}

void QueueSkinBlood(uint64_t SkinId, const TA3f& Pos, const TA3f& Vel, float Rds) {
    std::scoped_lock Lock(SkinBloodMtx);
    if (SkinBloodQueue.size() >= MaxQueuedBlood) return;
    SkinBloodQueue.push_back({SkinId, Pos, Vel, Rds});
}

int32_t RunQueuedSkinBlood() {
    std::vector<TSkinBlood> Batch;
    {
        std::scoped_lock Lock(SkinBloodMtx);
        Batch.swap(SkinBloodQueue);
    }
    int32_t Painted = 0;
    for (const TSkinBlood& B : Batch) {
        const auto It = LiveSkins().find(B.SkinId);
        if (It == LiveSkins().end()) continue;   // the skin went while the hit waited
        It->second->ApplyBlood(B.Pos, B.Vel, B.Rds);
        ++Painted;
    }
    return Painted;
}

size_t QueuedSkinBlood() {
    std::scoped_lock Lock(SkinBloodMtx);
    return SkinBloodQueue.size();
}

// ==================================================================================================
// Manager
// ==================================================================================================

bool SkinIsSeen(const TGeometry& Skin) {
    if (Skin.VisBits & 1u) return true;
    // The light chain; bounded by the list's size so a damaged chain cannot loop.
    int32_t I = Skin.FirstLgt;
    for (size_t Steps = 0; I >= 0 && size_t(I) < Skin.LgtLst.size() && Steps < Skin.LgtLst.size(); ++Steps) {
        const TLightListItem& L = Skin.LgtLst[size_t(I)];
        if (L.SdwVis == 0) break;
        if (L.Lgt && (L.Lgt->VisBits & L.SdwVis)) return true;
        I = L.Nxt;
    }
    return false;
}

TSkinningManager2::~TSkinningManager2() {
    for (TSkinController2* C : SkinCtrl) C->Manager = nullptr;
}

void TSkinningManager2::AddObject(P3DNode Node) {
    auto* G = dynamic_cast<TGeometry*>(Node);
    auto* C = G ? dynamic_cast<TSkinController2*>(G->GeomCtrl.get()) : nullptr;
    if (!C || C->Manager) return;
    if (!C->Mesh) C->Mesh = dynamic_cast<TMesh*>(G);
    SkinCtrl.push_back(C);
    C->Manager = this;
    Node->Updatematrices();
    C->InitVBCopies();
    C->UpdateBV();
    C->InitialiseDeltas();
    C->ApplySkinningD();
}

void TSkinningManager2::TransformsModified(TScene&) {
    RunQueuedSkinBlood();
    for (TSkinController2* C : SkinCtrl) {
        C->UpdateBV();
        if (C->State != 0 && C->Mesh && SkinIsSeen(*C->Mesh)) C->ApplySkinningD();
    }
}

void TSkinningManager2::RemoveNodes(TSector* Sector) {
    for (size_t I = 0; I < SkinCtrl.size();) {
        TSkinController2* C = SkinCtrl[I];
        if (C->Mesh && C->Mesh->Sector == Sector) {
            C->Manager = nullptr;
            SkinCtrl[I] = SkinCtrl.back();
            SkinCtrl.pop_back();
        } else {
            ++I;
        }
    }
}

void TSkinningManager2::Forget(TSkinController2* Ctrl) {
    const auto It = std::find(SkinCtrl.begin(), SkinCtrl.end(), Ctrl);
    if (It == SkinCtrl.end()) return;
    *It = SkinCtrl.back();
    SkinCtrl.pop_back();
    Ctrl->Manager = nullptr;
}

void SkinningSceneHook(TScene& Scene) {
    // Settled both ways, so a context with buffer objects after one without gets them back.
    SkinningState().SkinVBUsage = GLContextState().GLCaps.HasVBO && IniState().DynamicVBOUsage != 0 ? uint32_t(GL_STATIC_DRAW_ARB) : 0u;
    auto M = std::make_unique<TSkinningManager2>(Scene);
    TSkinningManager2* const Mgr = M.get();
    Scene.AddSkinnedObject = [Mgr](P3DNode Node) { Mgr->AddObject(Node); };
    Scene.OnTransformsModified = [Mgr](TScene& S) { Mgr->TransformsModified(S); };
    Scene.OnRemoveNodes.Add({[](void* Obj, void* Params) {
                                 static_cast<TSkinningManager2*>(Obj)->RemoveNodes(static_cast<TSector*>(Params));
                             },
                             Mgr},
                            0);
    Scene.AddPlugin(std::move(M));
}

namespace {
// The content reader's extension: the skin of a top-level skin part read from a file.
void BuildReadSkin(TMesh& Mesh, std::string_view Source) { BuildContentSkin(Mesh, Source); }
const TContentExtension SkinExtension{nullptr, BuildReadSkin, nullptr};
}  // namespace

void InitialiseSkinning() {
    if (HookInstalled) return;
    SceneCreatedHook.Add(SkinningSceneHook, HookOrder::SceneSkinning);
    RegisterContentExtension(&SkinExtension);
    HookInstalled = true;
}

void FinaliseSkinning() {
    if (!HookInstalled) return;
    SceneCreatedHook.Remove(SkinningSceneHook);
    UnregisterContentExtension(&SkinExtension);
    HookInstalled = false;
}
