// Meshes for the morphing tests: a flat grid with texture coordinates through a map of their own,
// optionally with its position entries shuffled, and pivot children. Free of GoogleTest, so the
// morphing benchmark builds its meshes with it too.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "scene/meshes/LM_Mesh.h"

template <class T>
TVertexData GridStream(uint32_t DatFlg, int32_t VMap, uint32_t MapFlg, const std::vector<T>& Items) {
    TVertexData S;
    S.DatFlg = DatFlg;
    S.VMap = VMap;
    S.MapFlg = MapFlg;
    S.Allocate(int32_t(Items.size()));
    if (!Items.empty()) std::memcpy(S.Data.get(), Items.data(), Items.size() * sizeof(T));
    return S;
}

// A flat N x N grid in the x-z plane, spacing 10, texture coordinates (x, z) / (N - 1) through a
// map of their own. Perm (when given) stores compact vertex c's position at entry Perm[c].
inline std::unique_ptr<TMesh> Grid(int32_t N, TA3f Offset = {}, const std::vector<int32_t>& Perm = {}) {
    auto M = std::make_unique<TMesh>();
    M->ObjFlag &= ~uint32_t(OF_CornerMaps);
    M->ObjFlag |= OF_NoGLGeometry;
    const int32_t V = N * N;
    std::vector<TA3f> Pos(static_cast<size_t>(V));
    std::vector<TA2f> Tex(static_cast<size_t>(V));
    std::vector<int32_t> Map0(static_cast<size_t>(V)), TexMap(static_cast<size_t>(V));
    for (int32_t C = 0; C < V; ++C) {
        const int32_t X = C % N, Z = C / N;
        const int32_t At = Perm.empty() ? C : Perm[size_t(C)];
        Pos[size_t(At)] = {10.0f * X + Offset[0], Offset[1] + 0.5f * float(X * Z), 10.0f * Z + Offset[2]};
        Map0[size_t(C)] = At;
        TexMap[size_t(C)] = C;
        Tex[size_t(C)] = {float(X) / float(N - 1), float(Z) / float(N - 1)};
    }
    M->VrtMap.Assign({{VM_PositionMap, Map0}, {VD_TexMapping, TexMap}});
    M->VrtMaps = 1;
    M->VrtDat.Assign({GridStream<TA3f>(VD_FormF3 | VD_Positions, 0, VM_PositionMap, Pos),
                      GridStream<TA2f>(VD_FormF2 | VD_TexMapping, 1, VD_TexMapping, Tex)});
    M->VrtDats = 1;
    M->CmpVrts = V;
    std::vector<TA3i> F;
    for (int32_t Z = 0; Z + 1 < N; ++Z)
        for (int32_t X = 0; X + 1 < N; ++X) {
            const int32_t A = Z * N + X;
            F.push_back({A, A + N, A + 1});
            F.push_back({A + 1, A + N, A + N + 1});
        }
    M->FcInd.Assign(F);
    M->Faces = int32_t(F.size()) - 1;
    auto Sub = std::make_shared<TSubObject>();
    Sub->FRng = {0, M->Faces};
    Sub->VRng = {0, V - 1};
    M->SubObj.push_back(Sub);
    M->UpdateBounds();
    return M;
}

inline TA3f* Pos(TMesh& M) { return M.VrtDat[0].As<TA3f>(); }

inline void AddPivot(TMesh& M, const char* Name, TA3f At) {
    auto C = std::make_unique<T3DNode>();
    C->Name = StrToCStr(Name);
    C->LclMat[3] = At;
    M.AddChild(std::move(C));
}


// The face-corner runs per position entry (FGrp, VFRef) with the normals sharing them (NFRef), as
// the content reader makes them: what vertex normals are computed from.
inline void AddFaceGroups(TMesh& M) {
    const int32_t V = M.VrtDat[0].Entries;
    std::vector<std::vector<TA2i>> Around(static_cast<size_t>(V));
    for (int32_t F = 0; F <= M.Faces; ++F)
        for (int32_t K = 0; K < 3; ++K) Around[size_t(M.CornerPosition(F, K))].push_back({F, K});
    std::vector<TA2i> Grp;
    std::vector<int32_t> Starts;
    for (const auto& Run : Around) {
        Starts.push_back(int32_t(Grp.size()));
        Grp.insert(Grp.end(), Run.begin(), Run.end());
    }
    Starts.push_back(int32_t(Grp.size()));
    M.FGrp.Assign(std::move(Grp));
    M.VFRef.Assign(std::move(Starts));
    M.NFRef = M.VFRef;
}
