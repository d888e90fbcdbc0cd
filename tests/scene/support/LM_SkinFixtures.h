// Skin fixtures: chains of strip-shaped part meshes joined end to end, with seam rings marked in the
// smoothing words on both sides of every joint, as an authoring tool would mark a limb. Shared by
// the skinning tests, the real-GL skinning test and the skinning benchmark.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "scene/meshes/LM_Mesh.h"
#include "scene/animation/LM_Skinning.h"

// One part: Quads quads along x from 0 to Length, one unit high, in the part's own frame; position
// entry 2i is (x_i, 0, 0) and 2i + 1 is (x_i, 1, 0). Quad q's two faces carry Seam[q] | 1. White
// vertex colours read with the positions. One part (its faces in one run) with material Mat. With
// Mapping, texture coordinates (x, y) through a map of their own, so the skin can build tangents.
inline std::unique_ptr<TMesh> MakeStripPart(const char* Name, int32_t Quads, float Length,
                                            const std::vector<uint32_t>& Seam, TMaterial* Mat,
                                            bool Mapping = false) {
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr(Name);
    M->ObjFlag = (M->ObjFlag & ~OF_CornerMaps) | OF_SkinPart;
    const int32_t N = 2 * (Quads + 1);
    std::vector<TA3f> Pos(static_cast<size_t>(N));
    for (int32_t I = 0; I <= Quads; ++I) {
        const float X = Length * float(I) / float(Quads);
        Pos[size_t(2 * I)] = {X, 0, 0};
        Pos[size_t(2 * I + 1)] = {X, 1, 0};
    }
    std::vector<TA3i> Tri;
    std::vector<uint32_t> Smooth;
    for (int32_t Q = 0; Q < Quads; ++Q) {
        const int32_t A = 2 * Q;
        Tri.push_back({A, A + 2, A + 3});
        Tri.push_back({A, A + 3, A + 1});
        const uint32_t S = (size_t(Q) < Seam.size() ? Seam[size_t(Q)] : 0) | 1;
        Smooth.push_back(S);
        Smooth.push_back(S);
    }
    std::vector<int32_t> Identity(static_cast<size_t>(N));
    for (int32_t I = 0; I < N; ++I) Identity[size_t(I)] = I;
    M->VrtMap.Assign({{VM_PositionMap, Identity}});
    M->VrtMaps = 0;
    TVertexData P, C;
    P.DatFlg = VD_FormF3 | VD_Positions;
    P.MapFlg = VM_PositionMap;
    P.Allocate(N);
    std::copy(Pos.begin(), Pos.end(), P.As<TA3f>());
    C.DatFlg = VD_FormB4 | VD_Colours;
    C.MapFlg = SKW_MapFlg;   // follows the positions when they are merged
    C.Allocate(N);
    std::fill(C.As<TA4b>(), C.As<TA4b>() + N, TA4b{255, 255, 255, 255});
    M->VrtDat.Assign({P, C});
    M->VrtDats = 1;
    if (Mapping) {
        TVertexData U;
        U.DatFlg = VD_FormF2 | VD_TexMapping;
        U.MapFlg = 3;
        U.VMap = 1;
        U.Allocate(N);
        for (int32_t I = 0; I < N; ++I) U.As<TA2f>()[I] = {Pos[size_t(I)][0], Pos[size_t(I)][1]};
        M->VrtMap.Assign({{VM_PositionMap, Identity}, {3, Identity}});
        M->VrtMaps = 1;
        M->VrtDat.Assign({P, C, U});
        M->VrtDats = 2;
    }
    M->CmpVrts = N;
    M->FcInd.Assign(Tri);
    M->SmoothGrp.Assign(Smooth);
    M->Faces = int32_t(Tri.size()) - 1;
    auto S = std::make_shared<TSubObject>();
    S->FRng = {0, M->Faces};
    S->VRng = {0, N - 1};
    S->Material = Mat;
    AddMaterialRef(Mat);
    M->SubObj.push_back(S);
    M->UpdateBounds();
    return M;
}

// Parts strips of Quads quads (at least 7 when a part has joints at both ends) and length Length,
// each the child of the one before at (Length, 0, 0). At every joint the three quads on either side
// carry the first, second and third seam ring, the first at the cut.
struct TSkinChain {
    std::unique_ptr<TMesh> Root;
    std::vector<TMesh*> Part;         // borrowed: Root owns the others
};
inline TSkinChain MakeSkinChain(int32_t Parts, int32_t Quads, float Length, TMaterial* Mat, bool Mapping = false) {
    TSkinChain C;
    TMesh* Prev = nullptr;
    for (int32_t K = 0; K < Parts; ++K) {
        std::vector<uint32_t> Seam(static_cast<size_t>(Quads), 0);
        const uint32_t Rings[3] = {SEAM_Ring1, SEAM_Ring2, SEAM_Ring3};
        for (int32_t R = 0; R < 3 && R < Quads; ++R) {
            if (K > 0) Seam[size_t(R)] |= Rings[R];
            if (K < Parts - 1) Seam[size_t(Quads - 1 - R)] |= Rings[R];
        }
        const std::string Name = "Part" + std::to_string(K);
        auto M = MakeStripPart(Name.c_str(), Quads, Length, Seam, Mat, Mapping);
        TMesh* const Raw = M.get();
        if (!Prev) {
            C.Root = std::move(M);
        } else {
            Raw->LclMat[3] = {Length, 0, 0};
            Prev->AddChild(std::unique_ptr<T3DNode>(std::move(M)));
        }
        C.Part.push_back(Raw);
        Prev = Raw;
    }
    C.Root->Updatematrices();
    return C;
}

// Turns part P about z by Angle radians at its joint (keeps its place on the parent).
inline void BendPart(TMesh& P, float Angle) {
    const float Co = std::cos(Angle), Si = std::sin(Angle);
    P.LclMat[0] = {Co, Si, 0};
    P.LclMat[1] = {-Si, Co, 0};
    P.LclMat[2] = {0, 0, 1};
}

// The skin's position entry nearest to Where (-1 when the skin has none).
inline int32_t SkinEntryAt(const TMesh& Skin, const TA3f& Where) {
    if (Skin.StreamCount() < 1) return -1;
    const TVertexData& P = Skin.VrtDat[0];
    int32_t Best = -1;
    float BestD = 1e30f;
    for (int32_t E = 0; E < P.Entries; ++E) {
        const TA3f& V = P.As<const TA3f>()[E];
        const float D = (V[0] - Where[0]) * (V[0] - Where[0]) + (V[1] - Where[1]) * (V[1] - Where[1]) +
                        (V[2] - Where[2]) * (V[2] - Where[2]);
        if (D < BestD) {
            BestD = D;
            Best = E;
        }
    }
    return Best;
}

inline TMesh* SkinOf(const TMesh& Root) {
    for (const auto& C : Root.ChildList())
        if (CStrToPChar(C->Name) == "_SKIN") return dynamic_cast<TMesh*>(C.get());
    return nullptr;
}
