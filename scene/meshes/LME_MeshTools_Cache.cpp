// Mesh tools: face order for the post-transform vertex cache, after Forsyth's linear-speed vertex
// cache optimisation, simulated with a 32-entry LRU cache. Each part's faces are reordered inside
// its own face range; the compact vertices are then numbered in order of first use.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "scene/meshes/LME_MeshTools.h"
#include "scene/meshes/LME_MeshTools_Local.h"

using namespace MeshTools;

const TVertexCacheScores& InitVertexCacheScores() {
    static const TVertexCacheScores Scores = [] {
        TVertexCacheScores S;
        for (size_t N = 1; N < S.Valence.size(); ++N) S.Valence[N] = 2.0f / std::sqrt(float(N));
        // The last triangle's three vertices score alike: the order inside it says nothing of reuse.
        for (size_t P = 0; P < 32; ++P)
            S.Position[P] = P < 3 ? 0.75f : std::pow(1.0f - float(P - 3) / 29.0f, 1.5f);
        return S;
    }();
    return Scores;
}

void SortFacesByKey(std::span<int32_t> Faces, std::span<const uint32_t> Key) {
    if (Faces.size() > 1) QuickSortByKey(Faces.data(), 0, int32_t(Faces.size()) - 1, Key.data());
}

namespace {

constexpr size_t CacheSize = 32;
constexpr uint32_t SmoothKeyMask = 0x0FFFFFFF;   // the top four bits of a smoothing word are flags

// A doubly linked list of the faces still to emit, highest initial score first.
struct TFaceList {
    std::vector<int32_t> Prev, Next;   // per face; -1 = none
    int32_t Head = -1;

    explicit TFaceList(size_t FaceCount) : Prev(FaceCount, -1), Next(FaceCount, -1) {}
    void Unlink(int32_t F) {
        const int32_t P = Prev[size_t(F)], N = Next[size_t(F)];
        (P >= 0 ? Next[size_t(P)] : Head) = N;
        if (N >= 0) Prev[size_t(N)] = P;
    }
};

// Links Faces into List by falling score; faces of equal score keep their order (a stable merge sort).
void SortFaceListByScore(std::vector<int32_t> Faces, std::span<const float> Score, TFaceList& List) {
    std::stable_sort(Faces.begin(), Faces.end(),
                     [Score](int32_t A, int32_t B) { return Score[size_t(A)] > Score[size_t(B)]; });
    List.Head = Faces.empty() ? -1 : Faces[0];
    for (size_t I = 0; I < Faces.size(); ++I) {
        List.Prev[size_t(Faces[I])] = I > 0 ? Faces[I - 1] : -1;
        List.Next[size_t(Faces[I])] = I + 1 < Faces.size() ? Faces[I + 1] : -1;
    }
}

class TCacheOrder {
public:
    TCacheOrder(const TMesh& Mesh, std::span<const TA2i> Ranges, std::vector<int32_t> PartOf)
        : Sc(InitVertexCacheScores()), FcInd(Mesh.FcInd.Items()), FGrp(Mesh.FGrp.Items()), Ranges(Ranges),
          PartOf(std::move(PartOf)), Valence(size_t(Mesh.CmpVrts)), VScore(size_t(Mesh.CmpVrts)),
          FScore(FcInd.size()), Emitted(FcInd.size(), 0) {
        for (size_t V = 0; V < Valence.size(); ++V) {
            Valence[V] = Ranges[V][1] - Ranges[V][0] + 1;
            VScore[V] = ValenceScore(Valence[V]);
        }
        for (size_t F = 0; F < FScore.size(); ++F) FScore[F] = FaceScore(int32_t(F));
    }

    // The faces of part Part (Faces, first and last) in emission order into NewAt[first ...].
    void OrderPart(int32_t Part, TA2i Faces, std::vector<int32_t>& NewAt) {
        std::vector<int32_t> List(size_t(Faces[1] - Faces[0] + 1));
        std::iota(List.begin(), List.end(), Faces[0]);
        int32_t Candidate = -1;
        float Best = 0;
        for (const int32_t F : List)
            if (FScore[size_t(F)] > Best) Best = FScore[size_t(Candidate = F)];
        TFaceList Left(FScore.size());
        SortFaceListByScore(List, FScore, Left);
        Cache.clear();
        for (size_t K = 0; K < List.size(); ++K) {
            const int32_t F = Candidate >= 0 ? Candidate : Left.Head;
            NewAt[size_t(Faces[0]) + K] = F;
            Emitted[size_t(F)] = 1;
            Left.Unlink(F);
            Candidate = Emit(Part, F);
        }
    }

private:
    float ValenceScore(int32_t N) const {
        if (N <= 0) return 0;
        return size_t(N) < Sc.Valence.size() ? Sc.Valence[size_t(N)] : 2.0f / std::sqrt(float(N));
    }
    float FaceScore(int32_t F) const {
        const TA3i& V = FcInd[size_t(F)];
        return VScore[size_t(V[0])] + VScore[size_t(V[1])] + VScore[size_t(V[2])];
    }

    // Face F leaves: the cache and the scores around it move on; returns the next candidate or -1.
    int32_t Emit(int32_t Part, int32_t F) {
        const TA3i& V = FcInd[size_t(F)];
        std::vector<int32_t> NewCache;
        for (const int32_t Vertex : V) {
            --Valence[size_t(Vertex)];
            if (std::find(NewCache.begin(), NewCache.end(), Vertex) == NewCache.end()) NewCache.push_back(Vertex);
        }
        size_t Carried = 0;
        for (size_t I = 0; I < Cache.size() && Carried < CacheSize; ++I)
            if (std::find(V.begin(), V.end(), Cache[I]) == V.end()) {
                NewCache.push_back(Cache[I]);
                ++Carried;
            }
        Cache = std::move(NewCache);
        for (size_t P = 0; P < Cache.size(); ++P) {
            const int32_t N = Valence[size_t(Cache[P])];
            VScore[size_t(Cache[P])] = ValenceScore(N) + (P < CacheSize && N > 0 ? Sc.Position[P] : 0.0f);
        }
        int32_t Candidate = -1;
        float Best = 0;
        for (const int32_t Vertex : Cache)
            for (int32_t E = Ranges[size_t(Vertex)][0]; E <= Ranges[size_t(Vertex)][1]; ++E) {
                const int32_t G = FGrp[size_t(E)][0];
                if (Emitted[size_t(G)] || PartOf[size_t(G)] != Part) continue;
                FScore[size_t(G)] = FaceScore(G);
                if (FScore[size_t(G)] > Best) Best = FScore[size_t(Candidate = G)];
            }
        return Candidate;
    }

    const TVertexCacheScores& Sc;
    const std::vector<TA3i>& FcInd;
    const std::vector<TA2i>& FGrp;
    std::span<const TA2i> Ranges;
    std::vector<int32_t> PartOf;       // per face its part, -1 = none
    std::vector<int32_t> Valence;      // per vertex the corners not yet emitted
    std::vector<float> VScore, FScore;
    std::vector<uint8_t> Emitted;
    std::vector<int32_t> Cache;        // most recent first
};

// Per face its part, or -1; empty (reported) when the mesh's data do not fit the ranges given.
std::vector<int32_t> CheckCacheInput(const TMesh& Mesh, std::span<const TA2i> Ranges) {
    const char* const Op = "OptimiseVertexCacheOrder";
    if (Mesh.ObjFlag & OF_CornerMaps) {
        ReportWrongForm(Mesh, Op);
        return {};
    }
    const size_t FaceCount = size_t(std::max(Mesh.Faces + 1, 0));
    const size_t NV = size_t(std::max(Mesh.CmpVrts, 0));
    const size_t GrpSize = Mesh.FGrp.size();
    bool Fits = Mesh.FcInd.size() >= FaceCount && Ranges.size() >= NV;
    for (size_t F = 0; Fits && F < FaceCount; ++F)
        for (const int32_t V : Mesh.FcInd[F]) Fits = Fits && V >= 0 && size_t(V) < NV;
    for (size_t V = 0; Fits && V < NV; ++V)
        Fits = Ranges[V][0] >= 0 && Ranges[V][1] >= Ranges[V][0] - 1 &&
               (Ranges[V][1] < 0 || size_t(Ranges[V][1]) < GrpSize);
    for (size_t E = 0; Fits && E < GrpSize; ++E) Fits = Mesh.FGrp[E][0] >= 0 && size_t(Mesh.FGrp[E][0]) < FaceCount;
    for (int32_t M = 0; Fits && M < Mesh.MapCount(); ++M) Fits = Mesh.VrtMap[size_t(M)].SrcInd.size() >= NV;
    std::vector<int32_t> PartOf(FaceCount, -1);
    for (int32_t S = 0; Fits && S <= Mesh.SubObjs(); ++S) {
        const SharedSubObject& P = Mesh.SubObj[size_t(S)];
        if (!P) continue;
        for (int32_t F = std::max(P->FRng[0], 0); Fits && F <= std::min(P->FRng[1], Mesh.Faces); ++F) {
            Fits = PartOf[size_t(F)] < 0;   // a face drawn by two parts cannot move with both
            PartOf[size_t(F)] = S;
        }
    }
    if (!Fits) {
        ReportRange(Mesh, Op);
        return {};
    }
    return PartOf;
}

template <class T>
void PermuteFaces(std::vector<T>& Items, const std::vector<int32_t>& NewAt) {
    if (Items.size() < NewAt.size()) return;
    std::vector<T> Old(Items.begin(), Items.begin() + std::ptrdiff_t(NewAt.size()));
    for (size_t K = 0; K < NewAt.size(); ++K) Items[K] = Old[size_t(NewAt[K])];
}

template <class T>
void PermuteFaces(TSharedArray<T>& Items, const std::vector<int32_t>& NewAt) {
    if (!Items.Assigned() || Items.size() < NewAt.size()) return;
    std::vector<T> New = Items.Items();
    PermuteFaces(New, NewAt);
    Items.Assign(std::move(New));
}

// New vertex numbers in order of first use, part by part, then faces outside the parts, then
// vertices no face uses (so the numbering stays a permutation).
std::vector<int32_t> NumberByFirstUse(const TMesh& Mesh, const std::vector<TA3i>& FcInd,
                                      const std::vector<int32_t>& PartOf) {
    std::vector<int32_t> NewNum(size_t(Mesh.CmpVrts), -1);
    int32_t Next = 0;
    const auto Use = [&](size_t F) {
        for (const int32_t V : FcInd[F])
            if (NewNum[size_t(V)] < 0) NewNum[size_t(V)] = Next++;
    };
    for (int32_t S = 0; S <= Mesh.SubObjs(); ++S)
        for (size_t F = 0; F < FcInd.size(); ++F)
            if (PartOf[F] == S) Use(F);
    for (size_t F = 0; F < FcInd.size(); ++F)
        if (PartOf[F] < 0) Use(F);
    for (int32_t& N : NewNum)
        if (N < 0) N = Next++;
    return NewNum;
}

// NewAt[k]: the old number of the face that becomes face k. Faces outside every part stay put.
std::vector<int32_t> OrderFaces(const TMesh& Mesh, std::span<const TA2i> Ranges, const std::vector<int32_t>& PartOf) {
    const size_t FaceCount = PartOf.size();
    std::vector<int32_t> NewAt(FaceCount);
    std::iota(NewAt.begin(), NewAt.end(), 0);
    TCacheOrder Order(Mesh, Ranges, PartOf);
    const bool ByKey = (Mesh.ObjFlag & OF_SmoothKeyOrder) && Mesh.SmoothGrp.size() >= FaceCount;
    std::vector<uint32_t> Key;
    if (ByKey)
        for (size_t F = 0; F < FaceCount; ++F) Key.push_back(Mesh.SmoothGrp[F] & SmoothKeyMask);
    for (int32_t S = 0; S <= Mesh.SubObjs(); ++S) {
        const SharedSubObject& P = Mesh.SubObj[size_t(S)];
        if (!P) continue;
        const TA2i Faces{std::max(P->FRng[0], 0), std::min(P->FRng[1], Mesh.Faces)};
        if (Faces[1] < Faces[0]) continue;
        Order.OrderPart(S, Faces, NewAt);
        if (ByKey) SortFacesByKey(std::span(NewAt).subspan(size_t(Faces[0]), size_t(Faces[1] - Faces[0] + 1)), Key);
    }
    return NewAt;
}

// Faces in the new order with vertices numbered by first use; the per-face blocks follow.
void ApplyFaceOrder(TMesh& Mesh, const std::vector<int32_t>& NewAt, const std::vector<int32_t>& PartOf) {
    const size_t FaceCount = NewAt.size();
    std::vector<int32_t> OldToNew(FaceCount);
    for (size_t K = 0; K < FaceCount; ++K) OldToNew[size_t(NewAt[K])] = int32_t(K);

    std::vector<TA3i> FcInd = Mesh.FcInd.Items();
    PermuteFaces(FcInd, NewAt);
    std::vector<int32_t> NewPartOf(FaceCount);
    for (size_t K = 0; K < FaceCount; ++K) NewPartOf[K] = PartOf[size_t(NewAt[K])];
    const std::vector<int32_t> NewNum = NumberByFirstUse(Mesh, FcInd, NewPartOf);
    for (TA3i& Face : FcInd)
        for (int32_t& V : Face) V = NewNum[size_t(V)];
    std::vector<TVertexMapping> Maps = CopyMaps(Mesh);
    for (TVertexMapping& Map : Maps) {
        std::vector<int32_t> New = Map.SrcInd;
        for (size_t V = 0; V < NewNum.size(); ++V) New[size_t(NewNum[V])] = Map.SrcInd[V];
        Map.SrcInd = std::move(New);
    }
    std::vector<TA2i> Grp = Mesh.FGrp.Items();
    for (TA2i& E : Grp) E[0] = OldToNew[size_t(E[0])];

    Mesh.FcInd.Assign(std::move(FcInd));
    Mesh.VrtMap.Assign(std::move(Maps));
    Mesh.FGrp.Assign(std::move(Grp));
    PermuteFaces(Mesh.FcFlag, NewAt);
    PermuteFaces(Mesh.SmoothGrp, NewAt);
    PermuteFaces(Mesh.FaceID, NewAt);
    PermuteFaces(Mesh.MatID, NewAt);
    if (Mesh.SmoothFace.Assigned() && FaceCount >= 4) {
        std::vector<int32_t> Block = Mesh.SmoothFace.Items();
        for (size_t I = 0; I < std::min(FaceCount / 4, Block.size()); ++I)
            if (Block[I] >= 0 && size_t(Block[I]) < FaceCount) Block[I] = OldToNew[size_t(Block[I])];
        Mesh.SmoothFace.Assign(std::move(Block));
    }
}

}  // namespace

void OptimiseVertexCacheOrder(TMesh& Mesh, std::span<const TA2i> Ranges) {
    const std::vector<int32_t> PartOf = CheckCacheInput(Mesh, Ranges);
    if (PartOf.empty() || PartOf.size() != size_t(std::max(Mesh.Faces + 1, 0))) return;
    ApplyFaceOrder(Mesh, OrderFaces(Mesh, Ranges, PartOf), PartOf);
}
