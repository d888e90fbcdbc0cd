// Merging meshes.
#include "world/build/LME_MeshMerge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "core/gl/LM_Shaders.h"
#include "core/maths/LM_Matrices.h"
#include "scene/world/LM_Scenes.h"
#include "scene/meshes/LME_MeshTools.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"

namespace {
uint8_t GapFiller(uint32_t DatFlg) { return (DatFlg & VD_FormMask) == VD_FormB4 ? 255 : 0; }

// A stream grown to Entries (the new ones set to Filler), its data in a new block: instances may
// hold the old one.
void GrowStream(TVertexData& S, int32_t Entries, uint8_t Filler) {
    const int32_t Size = VertexDataElementSize(S.DatFlg);
    auto Data = std::shared_ptr<std::byte[]>(new std::byte[size_t(std::max(Entries, 1)) * size_t(Size)]);
    const size_t Old = size_t(std::max(S.Entries, 0)) * size_t(Size);
    if (Old) std::memcpy(Data.get(), S.Data.get(), Old);
    std::memset(Data.get() + Old, Filler, size_t(Entries) * size_t(Size) - Old);
    S.Data = std::move(Data);
    S.Entries = Entries;
}

// The blocks a merge writes, copied out of the shared ones (instances may hold those).
template <class T>
std::vector<T> Own(const TSharedArray<T>& A) {
    return A.Assigned() ? std::vector<T>(A.begin(), A.end()) : std::vector<T>{};
}
}  // namespace

int32_t AppendMeshTransformed(TMesh& T, const TMesh& S, const TA4x3f& Transform) {
    const int32_t OldFaces = T.Faces + 1;
    // Parts: one per material; the source faces each part gets.
    std::vector<int32_t> PartOfFace(size_t(S.Faces + 1), -1);
    for (size_t P = 0; P < S.SubObj.size(); ++P) {
        const SharedSubObject& Sub = S.SubObj[P];
        if (!Sub) continue;
        const int32_t First = std::max(Sub->FRng[0], 0), Last = std::min(Sub->FRng[1], S.Faces);
        if (Last < First) continue;
        int32_t Target = -1;
        for (size_t Q = 0; Q < T.SubObj.size(); ++Q)
            if (T.SubObj[Q] && T.SubObj[Q]->Material == Sub->Material) {
                Target = int32_t(Q);
                T.SubObj[Q]->FRng[1] += Last - First + 1;
                break;
            }
        if (Target < 0) {
            auto New = std::make_shared<TSubObject>();
            New->Material = Sub->Material;
            AddMaterialRef(Sub->Material);
            New->FRng = {0, Last - First};
            T.SubObj.push_back(New);
            Target = int32_t(T.SubObj.size()) - 1;
        }
        for (int32_t F = First; F <= Last; ++F) PartOfFace[size_t(F)] = Target;
    }
    std::vector<int32_t> Faces;   // the source faces appended, in order
    for (int32_t F = 0; F <= S.Faces; ++F)
        if (PartOfFace[size_t(F)] >= 0) Faces.push_back(F);
    const int32_t Added = int32_t(Faces.size());
    if (Added == 0) return T.Faces;
    // Each appended face's part.
    T.MatID.resize(size_t(OldFaces), 0);
    for (int32_t F : Faces) T.MatID.push_back(uint32_t(PartOfFace[size_t(F)]));

    // Maps by identity. A stream that reads through the source's position map without following
    // its renumbering (a texture mapping sharing the position indices) gets a map of its own in
    // the target, named by its data type: merging equal positions must not merge its values.
    struct TRoute {
        uint32_t Key = 0;              // identity of the target map
        int32_t SrcMap = -1;
    };
    std::vector<TRoute> Route(S.VrtDat.size());
    for (size_t D = 0; D < S.VrtDat.size(); ++D) {
        const TVertexData& Src = S.VrtDat[D];
        if (Src.Type() == VD_Normals || Src.VMap < 0 || size_t(Src.VMap) >= S.VrtMap.size()) continue;
        const uint32_t Type = S.VrtMap[size_t(Src.VMap)].Flags & VM_IdentityMask;
        if (Type == VM_NormalMap) continue;
        const bool Own = Type == VM_PositionMap && Src.Type() != VD_Positions && !(Src.MapFlg & VM_Dependent);
        Route[D] = {Own ? Src.Type() : Type, Src.VMap};
    }
    std::vector<TVertexMapping> Maps = Own(T.VrtMap);
    auto MapFor = [&](uint32_t Key, uint32_t Flags) {
        for (size_t K = 0; K < Maps.size(); ++K)
            if ((Maps[K].Flags & VM_IdentityMask) == Key) return int32_t(K);
        Maps.push_back({Flags, std::vector<int32_t>(size_t(OldFaces) * 3, 0)});
        return int32_t(Maps.size()) - 1;
    };
    // Streams: each source stream after its target's current entries; a map's indices move
    // by the largest offset of the streams read through it.
    std::vector<TVertexData> Streams = Own(T.VrtDat);
    std::vector<int32_t> StreamOf(S.VrtDat.size(), -1);
    std::vector<int32_t> MapOffset(Maps.size() + S.VrtDat.size(), 0);
    std::vector<int32_t> MapSource(Maps.size() + S.VrtDat.size(), -1);   // per target map: the source map
    for (size_t D = 0; D < S.VrtDat.size(); ++D) {
        if (Route[D].SrcMap < 0) continue;
        const TVertexData& Src = S.VrtDat[D];
        const bool OwnMap = Route[D].Key != (S.VrtMap[size_t(Route[D].SrcMap)].Flags & VM_IdentityMask);
        const int32_t Map = MapFor(Route[D].Key, OwnMap ? Route[D].Key : S.VrtMap[size_t(Route[D].SrcMap)].Flags);
        if (size_t(Map) >= MapOffset.size()) {
            MapOffset.resize(size_t(Map) + 1, 0);
            MapSource.resize(size_t(Map) + 1, -1);
        }
        MapSource[size_t(Map)] = Route[D].SrcMap;
        int32_t I = -1;
        for (size_t K = 0; K < Streams.size(); ++K)
            if (Streams[K].DatFlg == Src.DatFlg) I = int32_t(K);
        if (I < 0) {
            TVertexData New;
            New.DatFlg = Src.DatFlg;
            New.MapFlg = OwnMap ? Route[D].Key : Src.MapFlg;
            New.VMap = Map;
            Streams.push_back(std::move(New));
            I = int32_t(Streams.size()) - 1;
        }
        StreamOf[D] = I;
        MapOffset[size_t(Map)] = std::max(MapOffset[size_t(Map)], Streams[size_t(I)].Entries);
    }
    for (size_t D = 0; D < S.VrtDat.size(); ++D) {
        if (StreamOf[D] < 0) continue;
        const TVertexData& Src = S.VrtDat[D];
        TVertexData& Dst = Streams[size_t(StreamOf[D])];
        const int32_t Size = VertexDataElementSize(Src.DatFlg);
        const int32_t Offset = MapOffset[size_t(Dst.VMap)];
        GrowStream(Dst, Offset + Src.Entries, GapFiller(Src.DatFlg));
        if (Size == 0 || Src.Entries <= 0) continue;
        std::memcpy(Dst.Data.get() + size_t(Offset) * size_t(Size), Src.Data.get(), size_t(Src.Entries) * size_t(Size));
        if (Src.Type() == VD_Positions && Src.Form() == VD_FormF3) {
            TA3f* P = Dst.As<TA3f>() + Offset;
            for (int32_t E = 0; E < Src.Entries; ++E) {
                const TA3f V = P[E];
                TransformVec3(P[E], V, Transform);
            }
        }
    }
    // Map entries per appended face corner; maps the source feeds nothing point at entry 0.
    for (size_t K = 0; K < Maps.size(); ++K) {
        Maps[K].SrcInd.resize(size_t(OldFaces) * 3, 0);
        const int32_t From = K < MapSource.size() ? MapSource[K] : -1;
        if (From < 0) {
            Maps[K].SrcInd.resize(size_t(OldFaces + Added) * 3, 0);
            continue;
        }
        const TVertexMapping& Src = S.VrtMap[size_t(From)];
        for (int32_t F : Faces)
            for (int32_t C = 0; C < 3; ++C) {
                const int32_t V = S.CornerVertex(F, C);
                const int32_t E = V >= 0 && size_t(V) < Src.SrcInd.size() ? Src.SrcInd[size_t(V)] : 0;
                Maps[K].SrcInd.push_back(E + MapOffset[K]);
            }
    }
    // Smoothing groups: group 1 for the faces of whichever side had none.
    if (S.SmoothGrp.Assigned() || T.SmoothGrp.Assigned()) {
        std::vector<uint32_t> G = Own(T.SmoothGrp);
        G.resize(size_t(OldFaces), 1);
        for (int32_t F : Faces) G.push_back(S.SmoothGrp.Assigned() && size_t(F) < S.SmoothGrp.size() ? S.SmoothGrp[size_t(F)] : 1);
        T.SmoothGrp.Assign(std::move(G));
    }
    if (!T.FaceID.empty() || !S.FaceID.empty()) {
        T.FaceID.resize(size_t(OldFaces), 0);
        for (int32_t F : Faces) T.FaceID.push_back(size_t(F) < S.FaceID.size() ? S.FaceID[size_t(F)] : 0);
    }
    // The merged maps and streams replace the target's, and the face count grows.
    T.VrtMap.Assign(std::move(Maps));
    T.VrtMaps = int32_t(T.VrtMap.size()) - 1;
    T.VrtDat.Assign(std::move(Streams));
    T.VrtDats = int32_t(T.VrtDat.size()) - 1;
    T.Faces += Added;
    T.CmpVrts = (T.Faces + 1) * 3;
    T.ObjFlag |= OF_CornerMaps;
    return T.Faces;
}

void SortFacesBySubObject(TMesh& M) {
    const int32_t N = M.Faces + 1;
    std::vector<int32_t> Next(M.SubObj.size(), 0);
    int32_t Start = 0;
    for (size_t P = 0; P < M.SubObj.size(); ++P) {
        if (!M.SubObj[P]) continue;
        const int32_t Count = M.SubObj[P]->FRng[1] + 1;
        M.SubObj[P]->FRng = {Start, Start + Count - 1};
        Next[P] = Start;
        Start += Count;
    }
    // Where each face goes.
    std::vector<int32_t> To(size_t(std::max(N, 0)), 0);
    for (int32_t F = 0; F < N; ++F) {
        const size_t P = size_t(F) < M.MatID.size() && M.MatID[size_t(F)] < Next.size() ? M.MatID[size_t(F)] : 0;
        To[size_t(F)] = Next.empty() ? F : Next[P]++;
    }
    std::vector<TVertexMapping> Maps = Own(M.VrtMap);
    for (TVertexMapping& Map : Maps) {
        if (Map.SrcInd.size() < size_t(N) * 3) continue;
        std::vector<int32_t> Moved(Map.SrcInd.size());
        for (int32_t F = 0; F < N; ++F)
            for (int32_t C = 0; C < 3; ++C) Moved[size_t(To[size_t(F)]) * 3 + size_t(C)] = Map.SrcInd[size_t(F) * 3 + size_t(C)];
        Map.SrcInd = std::move(Moved);
    }
    M.VrtMap.Assign(std::move(Maps));
    auto Permute = [&](auto& Items) {
        if (Items.size() < size_t(N)) return;
        auto Moved = Items;
        for (int32_t F = 0; F < N; ++F) Moved[size_t(To[size_t(F)])] = Items[size_t(F)];
        Items = std::move(Moved);
    };
    if (M.SmoothGrp.Assigned()) {
        std::vector<uint32_t> G = Own(M.SmoothGrp);
        Permute(G);
        M.SmoothGrp.Assign(std::move(G));
    }
    Permute(M.FaceID);
    M.MatID.clear();
    M.MatID.shrink_to_fit();
}

namespace {
// A new mesh named and placed like From, a child of From's parent, or of the nearest ancestor that
// is not merged itself (a merged mesh is deleted with what it still holds).
TMesh* NewMergeTarget(const TMesh& From, std::span<TMesh* const> Merged) {
    auto M = std::make_unique<TMesh>();
    M->Name = From.Name;
    M->LclMat = From.LclMat;
    P3DNode Parent = From.Parent;
    while (Parent && std::find(Merged.begin(), Merged.end(), Parent) != Merged.end()) Parent = Parent->Parent;
    if (Parent != From.Parent && Parent) {
        TA4x3f Inv{};
        InvertMat4x3(Inv, Parent->WrlMat);
        MulMat4x3(M->LclMat, From.WrlMat, Inv);
    }
    TMesh* Target = M.get();
    if (!Parent || !Parent->AddChild(std::move(M))) return nullptr;   // refused: M is freed here
    Target->Updatematrices();
    return Target;
}
}  // namespace

TMesh* MergeSceneMeshes(TScene& Scene, const TMesh* Named) {
    constexpr uint32_t MergedKind = uint32_t(NK_Mesh) | uint32_t(NF_InScene);
    std::vector<TMesh*> Meshes;
    for (TGeometry* G : Scene.Geometry)
        if (G && (G->NodeFlag & MergedKind) == MergedKind)
            if (auto* M = dynamic_cast<TMesh*>(G)) Meshes.push_back(M);
    if (Meshes.empty()) return nullptr;
    TMesh* Target = NewMergeTarget(Named ? *Named : *Meshes[0], Meshes);
    if (!Target) return nullptr;
    for (TMesh* M : Meshes) {
        TA4x3f Inv{}, Into{};
        InvertMat4x3(Inv, Target->WrlMat);
        MulMat4x3(Into, M->WrlMat, Inv);
        AppendMeshTransformed(*Target, *M, Into);
    }
    for (TMesh* M : Meshes) {
        // Children keep their place in the world under their new parent.
        TA4x3f Inv{};
        InvertMat4x3(Inv, Target->WrlMat);
        while (M->LastChildIndex() >= 0) {
            P3DNode C = M->GetChild(0);
            MulMat4x3(C->LclMat, C->WrlMat, Inv);
            if (!Target->AddChild(C)) break;   // refused (reported): it goes with its mesh
        }
        M->Delete();
    }
    SortFacesBySubObject(*Target);
    OptimiseMeshVertices(*Target, Target->Faces < MergeWeldLimit);
    if (Target->Faces > MergeWeldLimit) Target->ObjFlag &= ~uint32_t(OF_CollisionMesh);
    BuildCompactVertices(*Target, true);
    Target->UpdateBounds();
    Target->Updatematrices();
    Target->Compile();
    const P3DNode Added[] = {Target};
    Scene.AppendContent(Added);
    Scene.UpdateVolume();
    return Target;
}
