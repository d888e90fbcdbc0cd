// An outdoor floor for the sky's pictures: one wide quad of the sample sand facing up, 40000 units
// across, centred on the origin. Content for TSampleRoom::LoadBuilt.
#pragma once

#include <vector>

#include "render/materials/LM_Materials.h"
#include "render/support/LM_ImageScene.h"

inline std::vector<OwnedNode> OutdoorFloor(TMaterialManager3& M) {
    TImageMeshData D;
    const float S = 20000;
    for (const TA2f C : {TA2f{-S, S}, TA2f{S, S}, TA2f{S, -S}, TA2f{-S, -S}}) {
        D.Pos.push_back({C[0], 0, C[1]});
        D.Nrm.push_back({0, 1, 0});
        D.UV.push_back({C[0] / 200, C[1] / 200});
    }
    D.Tri.push_back({0, 1, 2});
    D.Tri.push_back({0, 2, 3});
    std::vector<OwnedNode> Nodes;
    Nodes.push_back(MakeImageMesh("floor", D, {0, 0, 0}, M.GetMaterial(StrToCStr("sand01"))));
    return Nodes;
}
