// Scenes of soup meshes for the picking tests and the picking benchmark: meshes with collision faces
// and bounds, no GL data, placed in a sector of a scene that a view looks into.
#pragma once

#include <memory>
#include <vector>

#include "render/renderer/LM_3DView.h"
#include "scene/meshes/LM_kdTrees.h"
#include "scene/support/LM_SceneFixtures.h"
#include "scene/support/LM_SoupMesh.h"
#include "scene/world/LM_Scenes.h"

// The box Lo..Hi, faces outward (counter-clockwise seen from outside).
inline TSoup PickBoxSoup(const TA3f& Lo, const TA3f& Hi) {
    TSoup S;
    for (int I = 0; I < 8; ++I) S.Pos.push_back({I & 1 ? Hi[0] : Lo[0], I & 2 ? Hi[1] : Lo[1], I & 4 ? Hi[2] : Lo[2]});
    const int Q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& F : Q) {
        S.Tri.push_back({F[0], F[1], F[2]});
        S.Tri.push_back({F[0], F[2], F[3]});
    }
    return S;
}

// A mesh made from Soup, named Name, at Place in sector S (not yet appended to the scene); with
// Tree, its queries go through a kd-tree. Borrowed: the sector owns it.
inline TMesh* AddSoupNode(TSector& S, const char* Name, const TSoup& Soup, const TA4x3f& Place, bool Tree = false) {
    auto M = MakeSoupMesh(Soup);
    if (!M) return nullptr;
    M->Name = StrToCStr(Name);
    M->LclMat = Place;
    if (Tree) {
        auto T = std::make_shared<TkdTree>();
        T->AssignMesh(M.get());
        T->BuildTree();
    }
    auto* Node = static_cast<TMesh*>(S.AddChild(std::move(M)));
    Node->Updatematrices();
    return Node;
}

inline TA4x3f PlaceAt(const TA3f& Pos) {
    TA4x3f M = IdentityMat4x3;
    M[3] = Pos;
    return M;
}

// Puts the view's camera at Eye looking at Target and lets the scene validate, as a frame does:
// the view's hull, the sectors' and nodes' visibility bits and the geometry lists are then current.
inline void LookAndValidate(T3DView& V, TScene& Scene, const TA3f& Eye, const TA3f& Target) {
    V.OwnTgt->LclMat[3] = Target;
    V.OwnTgt->Updatematrices();
    V.Camera->LclMat[3] = Eye;
    V.Camera->ValidateID = 0;
    bool Done = true;
    Scene.Validate(Done);
}
