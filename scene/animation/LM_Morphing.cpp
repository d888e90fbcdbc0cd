// Morph controllers: building from meshes or a stored block, matching target vertex order in
// texture space, applying weights to the base or to a bound output mesh.
#include "scene/animation/LM_Morphing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/maths/LM_Matrices.h"
#include "core/base/LM_MessageSink.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"
#include "scene/meshes/LM_kdTrees.h"
#include "core/base/LM_MessageText.h"

namespace {
// constinit makes the compiler prove a constant initialiser, so the record is ready before any
// dynamic initialiser elsewhere could ask for it.
constinit TMorphingState MorphingStateRec;
}
TMorphingState& MorphingState() { return MorphingStateRec; }
void ResetMorphingState() { MorphingStateRec = TMorphingState{}; }

namespace {

// Views stream 0 as positions without copying: writing through the span moves the mesh's vertices,
// and the span dies with the stream. VrtDats is a last index, so a negative value means no streams
// and gives an empty span.
std::span<TA3f> Positions(const TMesh& Mesh) {
    if (Mesh.VrtDats < 0) return {};
    const TVertexData& S = Mesh.VrtDat[0];
    return {S.As<TA3f>(), size_t(std::max(S.Entries, 0))};
}

// Copied bytewise because a block is a plain byte array and gives no alignment promise for a
// direct 32-bit read.
uint32_t ReadU32(const uint8_t* P) {
    uint32_t V;
    std::memcpy(&V, P, 4);
    return V;   // blocks are little-endian like the machines we run on
}

// Advances P past what it read, so successive calls must follow the block's layout exactly. The
// caller has to have proved that N vectors remain; CreateMorphController does it through
// ValidateMorphBlock.
void ReadVecs(const uint8_t*& P, std::vector<TA3f>& Out, size_t N) {
    Out.resize(N);
    if (N) std::memcpy(Out.data(), P, N * sizeof(TA3f));
    P += N * sizeof(TA3f);
}

std::string NameOf(const T3DNode& N) { return CStrToPChar(N.Name); }

// Texture coordinates of a mesh's face corners: the map and stream of identity 16.
struct TTexLookup {
    const TMesh& M;
    const TVertexMapping* Map = nullptr;
    const TA2f* Tex = nullptr;
    int32_t Entries = 0;
    explicit TTexLookup(const TMesh& Mesh) : M(Mesh) {
        for (int32_t I = 0; I <= M.VrtMaps; ++I)
            if ((M.VrtMap[size_t(I)].Flags & 0xFFFF) == VD_TexMapping) Map = &M.VrtMap[size_t(I)];
        // The first fitting stream is kept because of the !Tex test, whereas the loop above lets a
        // later map replace an earlier one.
        for (int32_t I = 0; I <= M.VrtDats; ++I)
            if ((M.VrtDat[size_t(I)].DatFlg & 0xFFFF) == VD_TexMapping && !Tex) {
                Tex = M.VrtDat[size_t(I)].As<TA2f>();
                Entries = M.VrtDat[size_t(I)].Entries;
            }
    }
    // Must hold before At is called, because At follows Map without testing it.
    bool Valid() const { return Map && Tex; }
    // Null when the corner names an entry the stream lacks.
    const TA2f* At(int32_t F, int32_t K) const {
        // Two hops: the face corner names a vertex, and the map turns that vertex into an entry of
        // the texture stream. Negative or too large indices at either hop end in null, which
        // TexMatch treats as no match.
        const int32_t C = M.CornerVertex(F, K);
        if (C < 0 || size_t(C) >= Map->SrcInd.size()) return nullptr;
        const int32_t T = Map->SrcInd[size_t(C)];
        return T >= 0 && T < Entries ? &Tex[T] : nullptr;
    }
};

// Compares squared distances, so 1e-8 allows the points to lie 0.0001 apart: a difference of
// 0.00005 in one axis gives 2.5e-9 and matches, 0.0002 gives 4e-8 and does not. A missing
// coordinate matches nothing, not even another missing one.
bool TexMatch(const TA2f* A, const TA2f* B) {
    if (!A || !B) return false;
    const float Du = (*A)[0] - (*B)[0], Dv = (*A)[1] - (*B)[1];
    return Du * Du + Dv * Dv <= 1e-8f;
}

// Per position entry the faces around it with the corner at which they touch it.
std::vector<std::vector<TA2i>> FacesAround(const TMesh& M, int32_t Positions) {
    // Indexed by position entry; each pair holds the face, then its corner 0 to 2. Faces is a last
    // index, hence the inclusive loop, and a face touching one position with two corners is listed
    // there twice.
    std::vector<std::vector<TA2i>> R(size_t(std::max(Positions, 0)));
    for (int32_t F = 0; F <= M.Faces; ++F)
        for (int32_t K = 0; K < 3; ++K) {
            const int32_t P = M.CornerPosition(F, K);
            if (P >= 0 && P < Positions) R[size_t(P)].push_back({F, K});
        }
    return R;
}

// Nearest point of triangle (A, B, C) to P.
TA3f ClosestOnTriangle(const TA3f& P, const TA3f& A, const TA3f& B, const TA3f& C) {
    // Sorts P into the region of a corner, an edge or the interior by the signs of its dot
    // products, and returns early for the first region that fits. P may lie off the plane.
    TA3f AB, AC, AP;
    SubVec3To(AB, B, A), SubVec3To(AC, C, A), SubVec3To(AP, P, A);
    const float D1 = DotVec3(AB, AP), D2 = DotVec3(AC, AP);
    if (D1 <= 0 && D2 <= 0) return A;
    TA3f BP;
    SubVec3To(BP, P, B);
    const float D3 = DotVec3(AB, BP), D4 = DotVec3(AC, BP);
    if (D3 >= 0 && D4 <= D3) return B;
    TA3f R;
    const float VC = D1 * D4 - D3 * D2;
    // Edge AB. With A (0,0,0), B (2,0,0), C (0,2,0) and P (1,-1,0), D1 is 2, D3 is -2 and VC is
    // -8, so the step along AB is 2 / 4 and the result (1,0,0).
    if (VC <= 0 && D1 >= 0 && D3 <= 0) return MAddVec3To(R, A, AB, D1 / (D1 - D3));
    TA3f CP;
    SubVec3To(CP, P, C);
    const float D5 = DotVec3(AB, CP), D6 = DotVec3(AC, CP);
    if (D6 >= 0 && D5 <= D6) return C;
    const float VB = D5 * D2 - D1 * D6;
    if (VB <= 0 && D2 >= 0 && D6 <= 0) return MAddVec3To(R, A, AC, D2 / (D2 - D6));
    const float VA = D3 * D6 - D5 * D4;
    if (VA <= 0 && (D4 - D3) >= 0 && (D5 - D6) >= 0) {
        TA3f BC;
        SubVec3To(BC, C, B);
        return MAddVec3To(R, B, BC, (D4 - D3) / ((D4 - D3) + (D5 - D6)));
    }
    // Only the interior is left here, and VA, VB and VC are in the ratio of the barycentric
    // weights. For the triangle above and P (0.5,0.5,1) they are 8, 4 and 4, so a quarter of AB
    // and a quarter of AC lead to (0.5,0.5,0).
    const float Den = 1 / (VA + VB + VC);
    R = A;
    MAddVec3(R, AB, VB * Den);
    return MAddVec3(R, AC, VC * Den);
}

// Barycentric weights of Q (on the plane of P0 P1 P2) solved from two scalar equations, picking
// the better-conditioned pair of axes.
TA3f FaceBarycentric(const TA3f& Q0, const TA3f& P0, const TA3f& P1, const TA3f& P2) {
    TA3f D0, D1, Q, N;
    SubVec3To(D0, P0, P2), SubVec3To(D1, P1, P2), SubVec3To(Q, Q0, P2);
    CrossVec3To(N, D0, D1);
    // Solve in the two axes where the face's projection is largest (the normal's smallest part
    // is dropped), so a face parallel to any axis plane still gives a regular system.
    size_t Drop = 0;
    // Drop ends as the axis in which the normal is longest, and the other two axes carry the
    // equations. A face in the plane z = 0 has a normal along z only, so it is solved in x and y.
    for (size_t K = 1; K < 3; ++K)
        if (std::fabs(N[K]) > std::fabs(N[Drop])) Drop = K;
    const size_t X = (Drop + 1) % 3, Y = (Drop + 2) % 3;
    const float Det = D0[X] * D1[Y] - D1[X] * D0[Y];
    // A face without area gets all-zero weights, the very value that BlendDelta and ApplyMorph
    // take for an unbound vertex.
    if (std::fabs(Det) < 1e-20f) return {0, 0, 0};
    // Cramer's rule: U weighs P0 and V weighs P1, and P2 gets the remainder so that the three add
    // up to one. BlendDelta relies on this order matching the face's corners 0, 1 and 2.
    const float U = (Q[X] * D1[Y] - D1[X] * Q[Y]) / Det;
    const float V = (D0[X] * Q[Y] - Q[X] * D0[Y]) / Det;
    return {U, V, 1 - U - V};
}

// Output-local to base-local: Out's WrlMat followed by the inverse of Base's.
TA4x3f OutputToBase(const TMesh& Base, const TMesh& Out) {
    TA4x3f R;
    MulMat4x3Inv(R, Base.WrlMat, Out.WrlMat);
    return R;
}

// -- Output blocks ----------------------------------------------------------------------------------

constexpr size_t OutPositions = 20;   // tag, size, world translation

void PutU32(uint8_t* At, uint32_t V) { std::memcpy(At, &V, 4); }
void PutVec(uint8_t* At, const TA3f& V) { std::memcpy(At, V.data(), 12); }
TA3f GetVec(const uint8_t* At) {
    TA3f V;
    std::memcpy(V.data(), At, 12);
    return V;
}

// The group master a mesh's output block belongs to.
TMesh& MasterMesh(TMesh& Mesh) {
    // All instances of a group lead to the same master, so they share one output block. The cast
    // gives null for a mesh without InstanceOf, or with one that is no TMesh, and the mesh then
    // stands for itself.
    auto* M = dynamic_cast<TMesh*>(Mesh.InstanceOf);
    return M ? *M : Mesh;
}

// The tagged output block of a master, or null. Targets := its target count when it fits a mesh
// of V vertices exactly; otherwise Problem says why and the result is null as well.
const TMorphOutput* OutputOf(const TMesh& Master, size_t V, int32_t& Targets, std::string& Problem) {
    const auto* Out = dynamic_cast<const TMorphOutput*>(Master.ExtData.get());
    // Extra data of another kind or with another tag returns null with Problem left empty, which
    // is how ReportedOutputOf knows to stay silent.
    if (!Out || Out->Block.size() < 4 || ReadU32(Out->Block.data()) != MorphTag) return nullptr;
    const std::vector<uint8_t>& B = Out->Block;
    // Offset of the target count, right after the stored positions: 56 for three vertices. The sum
    // is 64-bit so that a large V cannot wrap it past the size test below.
    const uint64_t CountAt = OutPositions + 12 * uint64_t(V);
    if (CountAt + 4 > B.size() || ReadU32(B.data() + 4) != B.size()) {
        Problem = "the block of " + std::to_string(B.size()) + " bytes was built for another vertex count than " +
                  std::to_string(V);
        return nullptr;
    }
    const uint32_t M = ReadU32(B.data() + CountAt);
    // The limit on M is tested first so that the cast to int32_t is exact. Requiring the computed
    // size to equal the block's size is what lets the apply loops read the records without further
    // bounds tests.
    if (M > uint32_t(std::numeric_limits<int32_t>::max()) || MorphOutputSize(int32_t(M), int32_t(V)) != B.size()) {
        Problem = "the block of " + std::to_string(B.size()) + " bytes does not hold " + std::to_string(M) +
                  " targets of " + std::to_string(V) + " vertices";
        return nullptr;
    }
    Targets = int32_t(M);
    return Out;
}

// OutputOf, with a problem it found reported under Failure with the mesh's name; a master that has
// no block at all is not reported.
const TMorphOutput* ReportedOutputOf(const TMesh& Master, size_t V, int32_t& Targets, const char* Failure) {
    std::string Problem;
    const TMorphOutput* Out = OutputOf(Master, V, Targets, Problem);
    if (!Out && !Problem.empty())
        ReportMessage(MK_Error, "Morph controller", std::string(Failure) + "\n" + NameOf(Master) + ": " + Problem);
    return Out;
}

// Moves a mesh to a new world translation without touching its parent chain.
void SetWorldTranslation(TMesh& Mesh, const TA3f& At) {
    // Only the translation row changes, the rotation stays. For a mesh in sector space the
    // translation reaches the vertices through WrlMat during the upload, so GLMat is left alone.
    Mesh.WrlMat[3] = At;
    if (!(Mesh.ObjFlag & OF_SectorSpace)) Mat4x3ToMat4x4(Mesh.GLMat, Mesh.WrlMat);
}

// -- GL upload -----------------------------------------------------------------------------------

bool DrawnPart(const SharedSubObject& S) { return S && !(S->SOFlags & SOF_NotDrawn) && S->VBCount > 0; }

const std::vector<int32_t>* MorphMapOf(const TMesh& M, const TVertexData& S) {
    if (S.VMap < 0 || S.VMap > M.VrtMaps) return nullptr;
    return &M.VrtMap[size_t(S.VMap)].SrcInd;
}

// Where one attribute of a part's vertex store lies for writing.
struct TAttrAt {
    uint8_t* At = nullptr;
    size_t Stride = 0;
    uint8_t* Vertex(int32_t K) const { return At + size_t(K) * Stride; }
};
// A stride of zero stands for tightly packed entries, so the attribute's own size is used instead.
TAttrAt AttrAt(const TSubObject& S, uint8_t* Base, size_t Size, void* Mapped) {
    return {TGLGeometry::StreamAddress(Base, Mapped), S.VBStride ? size_t(S.VBStride) : Size};
}

// Positions, normals and tangents of part Part's vertex range into its vertex store. Positions and
// normals of a mesh in sector space go through its world matrix, as when it was compiled.
void UploadMorphedPart(TMesh& Mesh, int32_t Part, std::vector<TA4f>& Scratch) {
    TSubObject& S = *Mesh.SubObj[size_t(Part)];
    void* const Mapped = S.MapVertexMem(GL_WRITE_ONLY_ARB);
    // A part with a buffer name, no vertex memory of its own and no mapping offers nowhere to
    // write, so it is reported and skipped; the remaining parts are still uploaded.
    if (S.VBOName && !S.VrtxMem && !Mapped) {
        ReportMessage(MK_Error, "Morph controller", "Mesh " + NameOf(Mesh) + ": its vertex buffer could not be written.");
        return;
    }
    const bool InWorld = Mesh.ObjFlag & OF_SectorSpace;
    // The world matrix without its translation: normals are directions, which must turn with the
    // mesh but not be shifted by its place.
    TA4x3f Turn = Mesh.WrlMat;
    Turn[3] = {0, 0, 0};
    // Needs at least one map, which RefreshMorphedMesh checks before it calls here.
    const std::vector<int32_t>& Map0 = Mesh.VrtMap[0].SrcInd;
    const std::span<TA3f> Pos = Positions(Mesh);
    const int32_t NS = Mesh.FindVertexData(VD_Normals);
    const TVertexData* Nrm = NS >= 0 && Mesh.VrtDat[size_t(NS)].Form() == VD_FormF3 ? &Mesh.VrtDat[size_t(NS)] : nullptr;
    const std::vector<int32_t>* NMap = Nrm ? MorphMapOf(Mesh, *Nrm) : nullptr;
    const TAttrAt P = AttrAt(S, S.VrtxBase, 12, Mapped);
    const TAttrAt N = (S.VBFormat & VF_Normal) && NMap ? AttrAt(S, S.NrmlBase, 12, Mapped) : TAttrAt{};
    // VRng is inclusive, and the smaller of range and store wins: a range of 10 to 14 holds five
    // vertices, but with a VBCount of 4 only four are written.
    const int32_t Count = std::min(S.VBCount, S.VRng[1] - S.VRng[0] + 1);
    for (int32_t K = 0; K < Count; ++K) {
        const size_t V = size_t(S.VRng[0] + K);
        // A stored vertex finds its position through map 0, so several vertices can share one
        // moved position. A vertex whose index leads nowhere keeps what the store already holds.
        if (V < Map0.size() && Map0[V] >= 0 && size_t(Map0[V]) < Pos.size()) {
            TA3f W = Pos[size_t(Map0[V])];
            if (InWorld) TransformVec3(W, Pos[size_t(Map0[V])], Mesh.WrlMat);
            std::memcpy(P.Vertex(K), W.data(), 12);
        }
        if (N.At && V < NMap->size() && (*NMap)[V] >= 0 && (*NMap)[V] < Nrm->Entries) {
            const TA3f& Src = Nrm->As<const TA3f>()[(*NMap)[V]];
            TA3f W = Src;
            if (InWorld) TransformVec3(W, Src, Turn);
            std::memcpy(N.Vertex(K), W.data(), 12);
        }
    }
    if (S.VBFormat & VF_Tangent) {
        // Parts that keep tangents have their own array refreshed, others borrow the caller's
        // scratch array. When BuildTangents returns false no tangents are written.
        std::vector<TA4f>& Target = (Mesh.MeshFlag & MF_KeepTangents) ? S.VTangent : Scratch;
        if (Mesh.BuildTangents(Part, Target, true)) {
            const TAttrAt T = AttrAt(S, S.TngtBase, 16, Mapped);
            for (int32_t K = 0; K < Count && size_t(K) < Target.size(); ++K) std::memcpy(T.Vertex(K), Target[size_t(K)].data(), 16);
        }
    }
    // OpenGL does not allow drawing from a buffer while it is mapped, so the mapping has to end
    // before the part is drawn again.
    if (Mapped) S.UnMapVertexMem();
}

}  // namespace

// -- Building ----------------------------------------------------------------------------------------

TMorphController::~TMorphController() {
    // Cleared only when it still points here, so destroying an older controller leaves a newer
    // current one in place.
    if (MorphingState().CurrentMorphController == this) MorphingState().CurrentMorphController = nullptr;
}

// Copies the positions as they stand now into Vert, the rest shape to which later deltas are
// added. It therefore has to run before AddMorphTarget, and on a mesh that is not deformed at that
// moment.
void TMorphController::SetMesh(TMesh& Base) {
    Mesh = &Base;
    const std::span<TA3f> P = Positions(Base);
    Verts = int32_t(P.size());
    Vert.assign(P.begin(), P.end());
    OpDelta.assign(P.size(), TA3f{});
}

bool TMorphController::AddMorphTarget(TMesh& Target) {
    if (!Mesh || int32_t(Positions(Target).size()) != Verts) return false;
    MatchMorphTarget(*Mesh, Target);
    TMorphTarget T;
    T.TgtMesh = &Target;
    const std::span<TA3f> P = Positions(Target);
    T.VrtDelta.resize(P.size());
    for (size_t I = 0; I < P.size(); ++I) SubVec3To(T.VrtDelta[I], P[I], Vert[I]);
    Morph.push_back(std::move(T));
    return true;
}

// The number in a child's name, not the child order, decides the slot: children "01" and "03" give
// three entries, the second of them zero. Of two children with the same number the later one wins.
std::vector<TA3f> GetMeshPivots(const T3DNode& Mesh) {
    std::vector<TA3f> R;
    for (int32_t I = 0; I <= Mesh.LastChildIndex(); ++I) {
        const T3DNode& C = *Mesh.GetChild(I);
        const auto D0 = uint8_t(C.Name[0]), D1 = uint8_t(C.Name[1]);
        if (D0 < '0' || D0 > '9' || D1 < '0' || D1 > '9') continue;
        const int32_t N = (D0 - '0') * 10 + (D1 - '0');
        if (N == 0) continue;   // "00" names no pivot
        if (size_t(N) > R.size()) R.resize(size_t(N), TA3f{});
        R[size_t(N - 1)] = C.LclMat[3];
    }
    return R;
}

// Run this once, after the last target is added: the order of Morph is final only then, and a
// second run would subtract the sixth target's vertex deltas again at the end.
void TMorphController::SortMorphTgts() {
    if (Mesh) BasePivots = GetMeshPivots(*Mesh);
    Pivots = int32_t(BasePivots.size());
    for (TMorphTarget& T : Morph)
        if (T.TgtMesh) T.MPivots = GetMeshPivots(*T.TgtMesh);
    // The digits stand at bytes 1 and 2 because byte 0 of a morph mesh's name is its marker;
    // MorphNumber has already checked all three. A target without a mesh sorts as 0.
    auto Number = [](const TMorphTarget& T) {
        if (!T.TgtMesh) return 0;
        return (uint8_t(T.TgtMesh->Name[1]) - '0') * 10 + (uint8_t(T.TgtMesh->Name[2]) - '0');
    };
    // Stable, so targets that share a number stay in the order in which they were added.
    std::stable_sort(Morph.begin(), Morph.end(), [&](const auto& A, const auto& B) { return Number(A) < Number(B); });
    // A target that names fewer pivots than the base has no delta for the rest: its missing
    // pivots stay where the base has them.
    for (TMorphTarget& T : Morph) {
        const size_t Own = T.MPivots.size();
        T.MPivots.resize(size_t(Pivots), TA3f{});
        for (size_t K = 0; K < size_t(Pivots); ++K)
            if (K < Own) SubVec3(T.MPivots[K], BasePivots[K]);
    }
    // The indices are places after sorting, not numbers from names, and nothing happens with fewer
    // than ten targets. Targets 6 to 9 become additions to target 5: if 5 moves a vertex by 2 and
    // 7 by 3, 7 keeps 1, and both at full weight give 3 again.
    if (Morph.size() > 9) {
        const TMorphTarget& Five = Morph[5];
        for (size_t T = 6; T <= 9; ++T) {
            for (size_t I = 0; I < Morph[T].VrtDelta.size(); ++I) SubVec3(Morph[T].VrtDelta[I], Five.VrtDelta[I]);
            for (size_t K = 0; K < Morph[T].MPivots.size(); ++K) SubVec3(Morph[T].MPivots[K], Five.MPivots[K]);
        }
    }
}

// Proves that the counts in the block account for its every byte, so a reader may then walk it
// without bounds tests. P and M are set only on success. One pivot, two vertices and one target
// need 12 + 12 + 24 bytes, 4 for the target count and 36 for the target: 88 bytes, with 80 in the
// size field.
bool ValidateMorphBlock(std::span<const uint8_t> B, int32_t V, int32_t& P, int32_t& M, std::string* Problem) {
    auto Fail = [&](const std::string& Why) {
        if (Problem) *Problem = Why;
        return false;
    };
    if (B.size() < 16) return Fail("the block has " + std::to_string(B.size()) + " bytes, fewer than its header needs");
    if (ReadU32(B.data()) != MorphTag) return Fail("the block's tag is not a morph block's");
    // This size field counts the bytes after itself, unlike the one in an output block, which
    // holds the whole size.
    if (uint64_t(ReadU32(B.data() + 4)) + 8 != B.size())
        return Fail("the block's size field says " + std::to_string(ReadU32(B.data() + 4)) + " bytes follow, but " +
                    std::to_string(B.size() - 8) + " do");
    const uint64_t PC = ReadU32(B.data() + 8);
    const uint64_t Head = 12 + 12 * PC + 12 * uint64_t(V);
    // Has to pass before the target count is read, since that count lies at Head.
    if (Head + 4 > B.size())
        return Fail(std::to_string(PC) + " pivots and " + std::to_string(V) + " vertices do not fit the " +
                    std::to_string(B.size()) + "-byte block");
    const uint64_t MC = ReadU32(B.data() + Head);
    const uint64_t Need = Head + 4 + MC * 12 * (PC + uint64_t(V));
    if (Need != B.size())
        return Fail(std::to_string(MC) + " targets of " + std::to_string(PC) + " pivots and " + std::to_string(V) +
                    " vertices need " + std::to_string(Need) + " bytes, the block has " + std::to_string(B.size()));
    P = int32_t(PC);
    M = int32_t(MC);
    return true;
}

std::unique_ptr<TMorphController> CreateMorphController(TMesh& Mesh) {
    if (!Mesh.MorphData) return nullptr;
    const auto& Block = *std::static_pointer_cast<TMorphBlock>(Mesh.MorphData);
    const int32_t V = int32_t(Positions(Mesh).size());
    int32_t P = 0, M = 0;
    std::string Problem;
    // A block with another tag is passed over without a report, while one too short to hold a tag
    // goes on to the validation and is reported there.
    if (Block.size() >= 4 && ReadU32(Block.data()) != MorphTag) return nullptr;
    if (!ValidateMorphBlock(Block, V, P, M, &Problem)) {
        ReportMessage(MK_Error, "Morph controller", "Morph data of " + NameOf(Mesh) + " refused: " + Problem);
        return nullptr;
    }
    auto C = std::make_unique<TMorphController>();
    // A plain pointer only: the caller owns the controller, and its destructor clears this entry.
    MorphingState().CurrentMorphController = C.get();
    C->MorphData = Mesh.MorphData;
    C->Mesh = &Mesh;
    C->Verts = V;
    C->Pivots = P;
    C->OpDelta.assign(size_t(V), TA3f{});
    const uint8_t* At = Block.data() + 12;
    // The rest shape comes from the block rather than from the mesh, so it is right even if the
    // mesh is deformed at this moment.
    ReadVecs(At, C->BasePivots, size_t(P));
    ReadVecs(At, C->Vert, size_t(V));
    // Steps over the target count, which the validation has already returned in M.
    At += 4;
    C->Morph.resize(size_t(M));
    for (TMorphTarget& T : C->Morph) {
        ReadVecs(At, T.MPivots, size_t(P));
        ReadVecs(At, T.VrtDelta, size_t(V));
    }
    return C;
}

// -- Matching --------------------------------------------------------------------------------------

int32_t MatchMorphTarget(const TMesh& Base, TMesh& Target) {
    // Finds for each target vertex its base vertex by seeding a face pair with equal texture
    // coordinates and spreading from it over shared vertices, then reorders the target to suit.
    // Returns the number of face pairs. Without texture coordinates on both sides, or with
    // different vertex counts, it returns 0 and leaves the target untouched.
    const TTexLookup BT(Base), TT(Target);
    const int32_t NV = int32_t(Positions(Target).size());
    if (!BT.Valid() || !TT.Valid() || NV == 0 || int32_t(Positions(Base).size()) != NV) return 0;
    // Both tables stay valid throughout the search because the target's map and streams are
    // changed only at the end.
    const auto BaseAround = FacesAround(Base, NV), TgtAround = FacesAround(Target, NV);
    std::vector<int32_t> Corr(static_cast<size_t>(NV));
    // Corr[i] is the base entry for target entry i. It starts as the identity, so vertices that no
    // face pair reaches have a sensible first choice.
    for (int32_t I = 0; I < NV; ++I) Corr[size_t(I)] = I;
    std::vector<bool> Matched(static_cast<size_t>(NV), false);
    std::vector<bool> BaseUsed(size_t(Base.Faces + 1), false), TgtDone(size_t(Target.Faces + 1), false);
    int32_t Faces = 0;
    // Base face H read from corner N matches target face G read from corner M.
    auto Match = [&](int32_t H, int32_t N, int32_t G, int32_t M) {
        // Both faces are read in the same direction, so a pair may be rotated but not mirrored:
        // with N = 1 and M = 0, base corners 1, 2, 0 are compared with target corners 0, 1, 2.
        for (int32_t J = 0; J < 3; ++J)
            if (!TexMatch(BT.At(H, (N + J) % 3), TT.At(G, (M + J) % 3))) return false;
        return true;
    };
    auto Link = [&](int32_t H, int32_t N, int32_t G, int32_t M, std::vector<int32_t>& Stack) {
        // Marking both faces lets each of them join one pair at most, which also bounds the
        // spreading, as every push uses up a target face.
        BaseUsed[size_t(H)] = true;
        TgtDone[size_t(G)] = true;
        for (int32_t J = 0; J < 3; ++J) {
            const int32_t TP = Target.CornerPosition(G, (M + J) % 3), BP = Base.CornerPosition(H, (N + J) % 3);
            if (TP >= 0 && BP >= 0 && TP < NV && BP < NV) {
                Corr[size_t(TP)] = BP;
                Matched[size_t(TP)] = true;
            }
        }
        Stack.push_back(G);
        ++Faces;
    };
    for (const auto& TS : Target.SubObj) {
        const auto BS = std::find_if(Base.SubObj.begin(), Base.SubObj.end(),
                                     [&](const auto& S) { return S->Material == TS->Material; });
        if (BS == Base.SubObj.end()) break;   // a material the base lacks ends the matching
        const TA2i BR = (*BS)->FRng;
        for (int32_t F = std::max(TS->FRng[0], 0); F <= std::min(TS->FRng[1], Target.Faces); ++F) {
            // The spreading below is not confined to one part, so a face may have been paired
            // before its turn comes.
            if (TgtDone[size_t(F)]) continue;
            std::vector<int32_t> Stack;
            // The break leaves only the corner loop; the non-empty stack is what ends this search
            // after the first seed.
            for (int32_t H = std::max(BR[0], 0); H <= std::min(BR[1], Base.Faces) && Stack.empty(); ++H) {
                if (BaseUsed[size_t(H)]) continue;
                for (int32_t K = 0; K < 3; ++K)
                    if (Match(H, K, F, 0)) {
                        Link(H, K, F, 0, Stack);
                        break;
                    }
            }
            while (!Stack.empty()) {
                const int32_t G0 = Stack.back();
                Stack.pop_back();
                for (int32_t C = 0; C < 3; ++C) {
                    const int32_t V = Target.CornerPosition(G0, C);
                    if (V < 0 || V >= NV) continue;
                    for (const TA2i GM : TgtAround[size_t(V)]) {
                        if (TgtDone[size_t(GM[0])]) continue;
                        // Only base faces around the vertex already paired with V are candidates,
                        // which keeps the spreading on the same patch where texture coordinates
                        // repeat elsewhere. HN[1] and GM[1] are the corners at that shared vertex,
                        // so a single rotation has to be tested.
                        for (const TA2i HN : BaseAround[size_t(Corr[size_t(V)])]) {
                            if (BaseUsed[size_t(HN[0])] || !Match(HN[0], HN[1], GM[0], GM[1])) continue;
                            Link(HN[0], HN[1], GM[0], GM[1], Stack);
                            break;
                        }
                    }
                }
            }
        }
    }
    // The new order must be a permutation, or streams would lose entries: a matched vertex keeps
    // its base index, an unmatched one its own index when that is free, else the lowest free one.
    std::vector<bool> Taken(static_cast<size_t>(NV), false);
    for (int32_t I = 0; I < NV; ++I)
        if (Matched[size_t(I)]) {
            if (Taken[size_t(Corr[size_t(I)])]) Matched[size_t(I)] = false;   // two claims: the later loses
            else Taken[size_t(Corr[size_t(I)])] = true;
        }
    std::vector<int32_t> Deferred;
    for (int32_t I = 0; I < NV; ++I) {
        if (Matched[size_t(I)]) continue;
        if (!Taken[size_t(I)]) {
            Corr[size_t(I)] = I;
            Taken[size_t(I)] = true;
        } else
            Deferred.push_back(I);
    }
    // Free only moves up, and there are as many free entries as deferred vertices, so the search
    // stays below NV. With four vertices, 0 paired with 2 and 1 with 0, vertex 3 keeps 3, vertex 2
    // finds its own place taken and gets 1: Corr is 2, 0, 1, 3.
    int32_t Free = 0;
    for (const int32_t I : Deferred) {
        while (Taken[size_t(Free)]) ++Free;
        Corr[size_t(I)] = Free;
        Taken[size_t(Free)] = true;
    }
    // Apply: streams indexed by map 0 move entry i to Corr[i]; map 0 is rewritten through Corr.
    for (int32_t S = 0; S <= Target.VrtDats; ++S) {
        TVertexData& D = Target.VrtDat[size_t(S)];
        // Only streams indexed by map 0 may move, since map 0 is the only map rewritten below; a
        // stream of another length does not fit the permutation.
        if ((D.MapFlg & 0xFFFF) != (Target.VrtMap[0].Flags & 0xFFFF) || D.Entries != NV) continue;
        const size_t Size = size_t(VertexDataElementSize(D.DatFlg));
        if (Size == 0) continue;
        auto* Raw = reinterpret_cast<uint8_t*>(D.Data.get());
        // Entries are moved out of a copy, because a permutation done in place would overwrite
        // entries not yet read.
        std::vector<uint8_t> Old(Raw, Raw + Size * size_t(NV));
        for (int32_t I = 0; I < NV; ++I) std::memcpy(Raw + Size * size_t(Corr[size_t(I)]), Old.data() + Size * size_t(I), Size);
    }
    // Indices follow their entries, so every corner still finds the data it had before and the
    // target keeps its shape; only the numbering changes.
    for (int32_t& I : Target.VrtMap[0].SrcInd)
        if (I >= 0 && I < NV) I = Corr[size_t(I)];
    RefreshMorphedMesh(Target);
    return Faces;
}

// -- Applying ----------------------------------------------------------------------------------------

void RefreshMorphedMesh(TMesh& Mesh) {
    // Only a mesh that already has collision faces gets them rebuilt. The tree must receive the
    // new face block before BuildTree runs, or it would be built over the old positions.
    if (Mesh.ColFaces()) {
        Mesh.BuildColFaces();
        if (Mesh.FkdTree) {
            Mesh.FkdTree->cFace.Store(Mesh.ColFaces());
            if (auto* Tree = dynamic_cast<TkdTree*>(Mesh.FkdTree.get())) Tree->BuildTree();
        }
    }
    if ((Mesh.ObjFlag & OF_Compiled) && !(Mesh.ObjFlag & OF_NoGLGeometry) && Mesh.VrtMaps >= 0) {
        // Has to come before the upload, which copies the normal stream into the vertex stores.
        Mesh.GetVertexNormals();
        std::vector<TA4f> Scratch;   // tangents of parts that do not keep their own
        for (int32_t I = 0; I <= Mesh.SubObjs(); ++I)
            if (DrawnPart(Mesh.SubObj[size_t(I)])) UploadMorphedPart(Mesh, I, Scratch);
    }
    Mesh.UpdateBounds();
    Mesh.ValidateID = 1;
}

// Mixes the deltas at the three corners of the bound face by the point's weights: weights 0.5,
// 0.5, 0 with deltas (0,2,0) and (0,4,0) give (0,3,0). All-zero weights mark an unbound point and
// give no movement.
TA3f TMorphController::BlendDelta(const std::vector<TA3f>& Deltas, const TMorphPoint& P) const {
    TA3f D{};
    if (P.bc == TA3f{} || !Mesh) return D;
    for (int32_t K = 0; K < 3; ++K) {
        const int32_t V = Mesh->CornerPosition(P.fci, K);
        if (V >= 0 && size_t(V) < Deltas.size()) MAddVec3(D, Deltas[size_t(V)], P.bc[size_t(K)]);
    }
    return D;
}

void TMorphController::ApplyMorph() {
    // Summed afresh from the rest shape on each call, so repeated calls with the same weights give
    // the same result and do not add up.
    std::fill(OpDelta.begin(), OpDelta.end(), TA3f{});
    for (const TMorphTarget& T : Morph)
        for (size_t I = 0; I < OpDelta.size() && I < T.VrtDelta.size(); ++I) MAddVec3(OpDelta[I], T.VrtDelta[I], T.Amount);
    // With an output bound, only that mesh is deformed and the base keeps its positions.
    if (OPMesh) {
        const std::span<TA3f> Out = Positions(*OPMesh);
        for (size_t I = 0; I < Out.size() && I < MorphPt.size(); ++I) {
            const TMorphPoint& P = MorphPt[I];
            if (P.bc == TA3f{}) {
                Out[I] = P.OrgPt;
                continue;
            }
            TA3f D = BlendDelta(OpDelta, P);
            SubVec3(D, PivotMorph);
            // Into the output's axes: the transpose of its world rotation.
            const TA4x3f& W = OPMesh->WrlMat;
            const TA3f L{DotVec3(D, W[0]), DotVec3(D, W[1]), DotVec3(D, W[2])};
            AddVec3To(Out[I], P.OrgPt, L);
        }
        RefreshMorphedMesh(*OPMesh);
        return;
    }
    if (!Mesh) return;
    const std::span<TA3f> Pos = Positions(*Mesh);
    for (size_t I = 0; I < Pos.size() && I < Vert.size(); ++I) AddVec3To(Pos[I], Vert[I], OpDelta[I]);
    RefreshMorphedMesh(*Mesh);
}

// Keeps a plain pointer to Output, so the mesh has to outlive its use here. Each output vertex is
// tied to the nearest point on the base's surface, by face and weights, and its present position
// is kept as the one to deform from.
void TMorphController::SetOutput(TMesh& Output) {
    OPMesh = &Output;
    PivotMorph = {};
    const std::span<TA3f> Out = Positions(Output);
    MorphPt.assign(Out.size(), TMorphPoint{});
    if (!Mesh) return;
    const TA4x3f T = OutputToBase(*Mesh, Output);
    // The base is searched where its vertices are now, so a base that is deformed during binding
    // gives a binding to the deformed surface.
    const std::span<TA3f> BasePos = Positions(*Mesh);
    constexpr float Radius = 30;
    for (size_t I = 0; I < Out.size(); ++I) {
        MorphPt[I].OrgPt = Out[I];
        TA3f C;
        TransformVec3(C, Out[I], T);
        // Distances are compared squared, so the reach of 30 becomes 900.
        float Best = Radius * Radius;
        int32_t BestF = -1;
        TA3f BestP{};
        for (int32_t F = 0; F <= Mesh->Faces; ++F) {
            const int32_t A = Mesh->CornerPosition(F, 0), B = Mesh->CornerPosition(F, 1), D = Mesh->CornerPosition(F, 2);
            if (A < 0 || B < 0 || D < 0 || size_t(std::max({A, B, D})) >= BasePos.size()) continue;
            const TA3f Q = ClosestOnTriangle(C, BasePos[size_t(A)], BasePos[size_t(B)], BasePos[size_t(D)]);
            const float Dist = DistSqVec3(Q, C);
            // A nearer face replaces the last one and a tie keeps the earlier. The second half
            // admits a face at exactly the full reach, 900, as long as none has been found.
            if (Dist < Best || (BestF < 0 && Dist <= Best)) {
                Best = Dist;
                BestF = F;
                BestP = Q;
            }
        }
        if (BestF < 0) continue;   // nothing within reach: the vertex never moves
        MorphPt[I].fci = BestF;
        MorphPt[I].bc = FaceBarycentric(BestP, BasePos[size_t(Mesh->CornerPosition(BestF, 0))],
                                        BasePos[size_t(Mesh->CornerPosition(BestF, 1))],
                                        BasePos[size_t(Mesh->CornerPosition(BestF, 2))]);
    }
}

// Gives the index of the nearest base pivot, each shifted by the base's world translation; a tie
// keeps the lower index. Returns -1 when there are no pivots, which callers must test before
// indexing.
int32_t TMorphController::FindPivotMorph(const TA3f& WorldPos) const {
    int32_t Best = -1;
    float BestD = std::numeric_limits<float>::max();
    const TA3f Origin = Mesh ? Mesh->WrlMat[3] : TA3f{};
    for (size_t K = 0; K < BasePivots.size(); ++K) {
        TA3f P;
        AddVec3To(P, BasePivots[K], Origin);
        const float D = DistSqVec3(P, WorldPos);
        if (Best < 0 || D < BestD) {
            Best = int32_t(K);
            BestD = D;
        }
    }
    return Best;
}

// Subtracts the pivot's movement because ApplyMorphData adds the same movement to the mesh's world
// translation. With an unrotated output, a surface delta of (0,3,0) and a pivot delta of (0,2,0),
// the mesh moves by 2 and the vertex by 1 within it.
TA3f TMorphController::OutputDelta(const std::vector<TA3f>& Deltas, const TMorphPoint& P, const TA4x3f& W) const {
    TA3f D = BlendDelta(Deltas, P);
    SubVec3(D, PivotMorph);
    return {DotVec3(D, W[0]), DotVec3(D, W[1]), DotVec3(D, W[2])};   // the transpose of W's rotation
}

// -- Output blocks ---------------------------------------------------------------------------------

uint64_t MorphOutputSize(int32_t Targets, int32_t Verts) {
    // One translation and V positions at rest, the same again per target, and 12 bytes for tag,
    // size and target count. Two targets of three vertices take 3 * 12 * 4 + 12 = 156 bytes.
    // Negative arguments count as zero.
    return (uint64_t(std::max(Targets, 0)) + 1) * 12 * (uint64_t(std::max(Verts, 0)) + 1) + 12;
}

void TMorphController::BuildMorphData(TMesh& Mesh) {
    TMesh& Master = MasterMesh(Mesh);
    // Extra data of whatever kind is left in place, so an existing block has to be removed before
    // a new one can be built.
    if (Master.ExtData) return;
    // The binding must see the undeformed base, and whatever happens the caller gets its weights back.
    for (TMorphTarget& T : Morph) {
        T.SAmount = T.Amount;
        T.Amount = 0;
    }
    // Restores the weights in its destructor, so a normal end and an exception are both covered.
    struct TRestore {
        std::vector<TMorphTarget>& Morph;
        ~TRestore() {
            for (TMorphTarget& T : Morph) T.Amount = T.SAmount;
        }
    } Restore{Morph};
    try {
        const std::span<TA3f> P = Positions(Master);
        const size_t V = P.size();
        auto Out = std::make_unique<TMorphOutput>();
        Out->Block.assign(size_t(MorphOutputSize(Morphs(), int32_t(V))), 0);
        uint8_t* const B = Out->Block.data();
        PutU32(B, MorphTag);
        PutU32(B + 4, uint32_t(Out->Block.size()));
        // Fills MorphPt, which OutputDelta needs below. It also leaves the master bound as the
        // output, so a later ApplyMorph deforms the master instead of the base.
        SetOutput(Master);
        PutVec(B + 8, Master.WrlMat[3]);
        for (size_t I = 0; I < V; ++I) PutVec(B + OutPositions + 12 * I, P[I]);
        PutU32(B + OutPositions + 12 * V, uint32_t(Morphs()));
        uint8_t* At = B + OutPositions + 12 * V + 4;
        for (const TMorphTarget& T : Morph) {
            // PivotMorph has to be set before this target's vertex deltas are computed, since
            // OutputDelta subtracts it. Without a pivot it is zero and the target does not move
            // the mesh as a whole.
            const int32_t C = FindPivotMorph(Master.WrlMat[3]);
            PivotMorph = C >= 0 && size_t(C) < T.MPivots.size() ? T.MPivots[size_t(C)] : TA3f{};
            PutVec(At, PivotMorph);
            At += 12;
            // Stored for a weight of one; ApplyMorphData scales them by the current weights.
            for (size_t I = 0; I < V; ++I, At += 12) PutVec(At, OutputDelta(T.VrtDelta, MorphPt[I], Master.WrlMat));
        }
        PivotMorph = {};   // as SetOutput leaves it, so ApplyMorph on this output adds no stale offset
        // Attached only when whole: a half-filled block would give positions of zero when applied.
        Master.ExtData = std::move(Out);
    } catch (const std::exception& E) {
        PivotMorph = {};
        ReportMessage(MK_Error, "Morph controller", WithCause("Error building morph data.", E));
    }
}

// Needs no binding, only the finished block: rest position plus weight times delta for each
// target. The result lands on the master, whichever instance was passed in.
void TMorphController::ApplyMorphData(TMesh& Mesh) {
    TMesh& Master = MasterMesh(Mesh);
    try {
        const std::span<TA3f> P = Positions(Master);
        int32_t M = 0;
        const TMorphOutput* Out = ReportedOutputOf(Master, P.size(), M, "Error applying morph data.");
        if (!Out) return;
        const uint8_t* const B = Out->Block.data();
        const size_t V = P.size();
        TA3f At = GetVec(B + 8);
        // Starting again from the stored positions keeps earlier weights from piling up.
        for (size_t I = 0; I < V; ++I) P[I] = GetVec(B + OutPositions + 12 * I);
        const uint8_t* T = B + OutPositions + 12 * V + 4;
        // Targets of the block beyond the controller's (or the other way round) have no weight.
        const size_t Targets = std::min(size_t(M), Morph.size());
        // T advances in the loop header so that the continue for a negligible weight still steps
        // over that target's record of 12 * (V + 1) bytes.
        for (size_t K = 0; K < Targets; ++K, T += 12 * (V + 1)) {
            const float A = Morph[K].Amount;
            if (std::fabs(A) < 1e-8f) continue;
            MAddVec3(At, GetVec(T), A);
            // The first vector of a record is the mesh's own movement, hence the I + 1.
            for (size_t I = 0; I < V; ++I) MAddVec3(P[I], GetVec(T + 12 * (I + 1)), A);
        }
        // The translation has to be set before the refresh, because vertices of a mesh in sector
        // space are uploaded through WrlMat.
        SetWorldTranslation(Master, At);
        RefreshMorphedMesh(Master);
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Morph controller", WithCause("Error applying morph data.", E));
    }
}

// Puts back the stored positions and translation but leaves the weights alone, so the next
// ApplyMorphData brings the deformation back.
void TMorphController::ResetMorphs(TMesh& Mesh) {
    TMesh& Master = MasterMesh(Mesh);
    const std::span<TA3f> P = Positions(Master);
    int32_t M = 0;
    const TMorphOutput* Out = ReportedOutputOf(Master, P.size(), M, "Error resetting morph data.");
    if (!Out) return;
    for (size_t I = 0; I < P.size(); ++I) P[I] = GetVec(Out->Block.data() + OutPositions + 12 * I);
    SetWorldTranslation(Master, GetVec(Out->Block.data() + 8));
    RefreshMorphedMesh(Master);
}

// -- Building from a scene ---------------------------------------------------------------------------

namespace {

// The number a morph mesh's name gives (byte $A7, then two digits); -1 for any other node.
int32_t MorphNumber(const T3DNode& N) {
    // The kind and marker byte are tested before the digits, and the result lies in 0 to 99: the
    // marker followed by "05" gives 5.
    if ((N.NodeFlag & NK_KindMask) != NK_Mesh || uint8_t(N.Name[0]) != 0xA7) return -1;
    const auto D0 = uint8_t(N.Name[1]), D1 = uint8_t(N.Name[2]);
    if (D0 < '0' || D0 > '9' || D1 < '0' || D1 > '9') return -1;
    return (D0 - '0') * 10 + (D1 - '0');
}

void LeaveScene(T3DNode& N) {
    // Clears the node and everything below it, so no child goes on claiming to be in the scene.
    N.NodeFlag &= ~NF_InScene;
    N.VisBits = 0;
    for (const auto& C : N.ChildList()) LeaveScene(*C);
}

}  // namespace

std::unique_ptr<TMorphController> BuildMorphControllerFromScene(TScene& Scene) {
    TMesh* Base = nullptr;
    std::vector<TMesh*> Targets;
    // Targets are only collected here and removed in a second loop, as removing a child would
    // shift the indices being walked.
    for (int32_t I = 0; I <= Scene.LastChildIndex(); ++I) {
        const P3DNode C = Scene.GetChild(I);
        const int32_t N = MorphNumber(*C);
        auto* M = N >= 0 ? dynamic_cast<TMesh*>(C) : nullptr;
        if (!M) continue;
        // The first mesh numbered 0 is the base; any further one is neither base nor target and
        // stays in the scene.
        if (N == 0 && !Base) Base = M;
        else if (N > 0) Targets.push_back(M);
    }
    if (!Base) return nullptr;
    auto Ctl = std::make_unique<TMorphController>();
    // Has to come first: AddMorphTarget refuses targets until the base and its vertex count are
    // known.
    Ctl->SetMesh(*Base);
    for (TMesh* T : Targets) {
        // Out of every list of the scene, then owned by the controller: a target outlives nothing
        // that still points at it.
        if (T->Sector && T->Sector != WorldSector) T->Sector->ForgetNode(*T);
        std::unique_ptr<T3DNode> Owned = Scene.RemoveChild(T);
        if (!Owned) continue;
        LeaveScene(*Owned);
        Owned->SetSector(WorldSector);
        // Moving the pointer does not move the node, so T stays valid for the next line and for
        // the target's TgtMesh.
        Ctl->OwnedTgt.push_back(std::move(Owned));
        Ctl->AddMorphTarget(*T);   // another vertex count: not added, still freed with the controller
    }
    Ctl->SortMorphTgts();
    // Overwrites the marker byte, so MorphNumber no longer recognises this mesh and a second call
    // on the scene will not take it as a base again.
    Base->Name[0] = '/';
    bool Done = true;
    // Runs after the targets have left, so the scene is brought up to date without them.
    Scene.Validate(Done);
    MorphingState().CurrentMorphController = Ctl.get();
    return Ctl;
}
