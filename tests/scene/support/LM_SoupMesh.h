// Meshes made from a triangle soup, for the kd-tree's tests and its benchmark: one position map, one
// position stream, one part, collision faces and bounds built, no GL data.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "scene/meshes/LM_Mesh.h"

struct TSoup {
    std::vector<TA3f> Pos;
    std::vector<TA3i> Tri;   // counter-clockwise seen from the front
};

// The part covers Part (first and last face); {0, -2} = every face. Null when the soup names a
// position it lacks.
inline std::unique_ptr<TMesh> MakeSoupMesh(const TSoup& S, TA2i Part = {0, -2}) {
    auto M = std::make_unique<TMesh>();
    M->ObjFlag &= ~OF_CornerMaps;
    M->ObjFlag |= OF_NoGLGeometry;
    const int32_t N = int32_t(S.Pos.size());
    std::vector<int32_t> Identity(static_cast<size_t>(N));
    std::iota(Identity.begin(), Identity.end(), 0);
    M->VrtMap.Assign({{VM_PositionMap, Identity}});
    M->VrtMaps = 0;
    TVertexData P;
    P.DatFlg = VD_FormF3 | VD_Positions;
    P.MapFlg = VM_PositionMap;
    P.Allocate(N);
    if (N > 0) std::memcpy(P.Data.get(), S.Pos.data(), S.Pos.size() * sizeof(TA3f));
    M->VrtDat.Assign({P});
    M->VrtDats = 0;
    M->CmpVrts = N;
    M->FcInd.Assign(S.Tri);
    M->Faces = int32_t(S.Tri.size()) - 1;
    auto Sub = std::make_shared<TSubObject>();
    Sub->FRng = Part[1] == -2 ? TA2i{0, M->Faces} : Part;
    Sub->VRng = {0, N - 1};
    M->SubObj.push_back(Sub);
    if (!M->BuildColFaces() || !M->UpdateBounds()) return nullptr;
    return M;
}
