// The sample door as content bytes, the way a level or the objects package holds one: a plain root
// at At with a hinged leaf 100 wide and 200 high hanging from the root's origin toward -x, authored
// shut across the +z way (its far edge may stray 0.8 either side of 0.8 rad about the hinge), with
// spheres through the leaf so what comes at it meets it as a body.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "physics/bodies/LM_Dynamics.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/world/LM_Scenes.h"

inline std::vector<uint8_t> SampleDoorContent(const TA3f& At, uint32_t LeafGeomFlags = 0) {
    TScene Src;
    auto Root = std::make_unique<T3DNode>();
    Root->Name = StrToCStr("door");
    Root->LclMat[3] = At;
    auto Leaf = MakeSoupMesh(BoxSoup({-100, 0, -5}, {0, 200, 5}));
    Leaf->Name = StrToCStr("leaf");
    Leaf->GeomFlag |= LeafGeomFlags;
    auto B = std::make_unique<TTetraRBD>();
    B->IDPoint = {{{0, 0, 5}, {-100, 0, -5}, {-100, 200, 5}, {0, 200, -5}}};
    AddRBLink(*B, {0, 0, 0}, {0, 0, 0}, 0);
    AddRBLink(*B, {0, 200, 0}, {0, 200, 0}, 0);
    AddRBLink(*B, {-100, 100, 0}, {-100 * std::cos(0.8f), 100, 100 * std::sin(0.8f)}, 2 * 100 * std::sin(0.4f));
    const PTetraRBD Body = TTetraRBD::Attach(Leaf.get(), std::move(B));
    std::vector<TSphere> Spheres;
    for (int X = 0; X < 10; ++X)
        for (int Y = 0; Y < 10; ++Y) Spheres.push_back({{-5.0f - 10.0f * float(X), 10.0f + 20.0f * float(Y), 0}, 5});
    Body->SetColSpheres(Spheres);
    Root->AddChild(std::move(Leaf));
    std::vector<P3DNode> Added{Src.AddChild(std::move(Root))};
    Added[0]->Updatematrices();
    Src.AppendContent(Added);
    TLMCExporter X;
    return WriteOut(Src, X);
}
