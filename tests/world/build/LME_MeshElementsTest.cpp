// Mesh element tools: elements found through shared positions, tiling copies of border elements
// (and their replacement on a second apply), and faces sorted by distance.
#include "world/build/LME_MeshElements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/data/LM_Script.h"
#include "core/gl/LM_Shaders.h"
#include "gui/controls/LM_GUI_Taskbar.h"
#include "render/views/LM_SceneEditor.h"
#include "scene/meshes/LME_MeshTools.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/meshes/LM_kdTrees.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_ScopedOverride.h"
#include "tools/LMT_SampleScenes.h"

namespace {
// A mesh of the triangles Tri over Pos, one part (or two: faces from Split on in the second).
std::unique_ptr<TMesh> MakeTriMesh(const std::vector<TA3f>& Pos, const std::vector<TA3i>& Tri, int32_t Split = -1) {
    auto M = std::make_unique<TMesh>();
    std::vector<int32_t> Identity(Pos.size());
    for (size_t I = 0; I < Pos.size(); ++I) Identity[I] = int32_t(I);
    M->VrtMap.Assign({{VM_PositionMap, std::move(Identity)}});
    M->VrtMaps = 0;
    M->VrtDat.Assign({PositionMappedStream(VD_FormF3 | VD_Positions, Pos)});
    M->VrtDats = 0;
    M->CmpVrts = int32_t(Pos.size());
    M->FcInd.Assign(Tri);
    M->Faces = int32_t(Tri.size()) - 1;
    M->ObjFlag &= ~uint32_t(OF_CornerMaps);
    AddWholeMeshPart(*M, nullptr);
    if (Split > 0) {
        M->SubObj[0]->FRng[1] = Split - 1;
        auto Second = std::make_shared<TSubObject>();
        Second->FRng = {Split, M->Faces};
        Second->VRng = {0, M->CmpVrts - 1};
        M->SubObj.push_back(Second);
    }
    M->UpdateBounds();
    return M;
}

// A small triangle around (X, Z), positions appended to Pos.
void AddTriangle(std::vector<TA3f>& Pos, std::vector<TA3i>& Tri, float X, float Z, float Size = 2) {
    const int32_t B = int32_t(Pos.size());
    Pos.push_back({X - Size, 0, Z - Size});
    Pos.push_back({X, 0, Z + Size});
    Pos.push_back({X + Size, 0, Z - Size});
    Tri.push_back({B, B + 1, B + 2});
}

TA3f Centroid(const TMesh& M, int32_t F) {
    TA3f C{};
    const TA3f* P = M.VrtDat[0].As<TA3f>();
    for (int32_t K = 0; K < 3; ++K)
        for (int32_t A = 0; A < 3; ++A) C[size_t(A)] += P[M.CornerPosition(F, K)][size_t(A)] / 3;
    return C;
}

// Face centroids rounded to whole units, sorted: the mesh's shape without its order.
std::vector<std::array<int32_t, 3>> Shape(const TMesh& M) {
    std::vector<std::array<int32_t, 3>> S;
    for (int32_t F = 0; F <= M.Faces; ++F) {
        const TA3f C = Centroid(M, F);
        S.push_back({int32_t(std::lround(C[0])), int32_t(std::lround(C[1])), int32_t(std::lround(C[2]))});
    }
    std::sort(S.begin(), S.end());
    return S;
}
}  // namespace

TEST(MeshElements, ElementsAreFacesJoinedThroughSharedPositions) {
    // Faces 0 and 2 share position 2; face 1 stands alone; face 3 joins face 2 through position 6.
    const std::vector<TA3f> Pos = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {10, 0, 10}, {11, 0, 10},
                                   {11, 0, 11}, {2, 5, 2}, {3, 0, 2}, {-4, 0, -1}};
    auto M = MakeTriMesh(Pos, {{0, 1, 2}, {3, 4, 5}, {2, 6, 7}, {7, 6, 8}});
    std::vector<TMeshElement> Got;
    ForEachMeshElement(*M, [&](const TMeshElement& E) { Got.push_back(E); });
    ASSERT_EQ(Got.size(), 2u);
    EXPECT_EQ(Got[0].fList, (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(Got[0].ETCount, 3);
    EXPECT_EQ(Got[0].EVCount, 6);
    EXPECT_EQ(Got[0].exts[0], (TA3f{-4, 0, -1}));
    EXPECT_EQ(Got[0].exts[1], (TA3f{3, 5, 2}));
    EXPECT_EQ(Got[1].fList, (std::vector<int32_t>{1}));
    EXPECT_EQ(Got[1].vList, (std::vector<int32_t>{3, 4, 5}));
    // The same in corner form, as the tools see a mesh they work on.
    ExpandVertexMaps(*M);
    int32_t Count = 0;
    ForEachMeshElement(*M, [&](const TMeshElement& E) { EXPECT_EQ(E.fList, Got[size_t(Count++)].fList); });
    EXPECT_EQ(Count, 2);
}

TEST(MeshElements, BorderElementsAreCopiedAcrossTheTile) {
    std::vector<TA3f> Pos;
    std::vector<TA3i> Tri;
    AddTriangle(Pos, Tri, -240, -240);   // in the minus-x and minus-z bands: three copies
    AddTriangle(Pos, Tri, -230, 0, 4);   // straddles the inner box's edge at x = -230: none
    AddTriangle(Pos, Tri, 0, 0);         // inside: none
    AddTriangle(Pos, Tri, 240, 10);      // in the plus-x band: one copy, moved by -500 along x
    auto M = MakeTriMesh(Pos, Tri);
    TTileElements Tiles(*M);
    ASSERT_TRUE(Tiles.Apply(500, 500, 20));
    EXPECT_EQ(M->Faces, 7);
    EXPECT_EQ(M->VrtDat[0].Entries, 12 + 12);
    EXPECT_EQ(M->SubObj[0]->FRng[1], 7);
    EXPECT_TRUE(M->ObjFlag & OF_Compiled);
    // The copies in the order x, diagonal, z, after the faces the mesh had.
    const TA3f Want[] = {{260, 0, -240}, {260, 0, 260}, {-240, 0, 260}, {-260, 0, 10}};
    for (int32_t I = 0; I < 4; ++I) {
        const TA3f C = Centroid(*M, 4 + I);
        for (int32_t A = 0; A < 3; ++A) EXPECT_NEAR(C[size_t(A)], Want[I][size_t(A)] + (A == 2 ? -2.0f / 3 : 0), 1e-3f) << I;
    }
    EXPECT_NEAR(M->CBExt[0], 262, 1e-3f) << "the bounds take the copies in";

    // Applying again with the same values gives the same mesh; other values replace the copies.
    const auto Once = Shape(*M);
    ASSERT_TRUE(Tiles.Apply(500, 500, 20));
    EXPECT_EQ(Shape(*M), Once);
    EXPECT_EQ(M->VrtDat[0].Entries, 24);
    ASSERT_TRUE(Tiles.Apply(500, 500, 0));   // nothing lies wholly outside the tile's own box
    EXPECT_EQ(M->Faces, 3);
    EXPECT_EQ(M->VrtDat[0].Entries, 12);

    // A mesh with a kd-tree gets a tree over its copies.
    auto Tree = std::make_shared<TkdTree>();
    Tree->AssignMesh(M.get());
    Tree->BuildTree();
    ASSERT_TRUE(Tiles.Apply(500, 500, 20));
    ASSERT_NE(M->FkdTree, nullptr);
    EXPECT_NE(M->FkdTree, Tree);
    TRayCastData R;
    R.RO = {260, 10, -240.5f};
    R.RD = {0, -1, 0};
    R.RI1 = 100;
    EXPECT_EQ(M->RayIntProcC(&R), 4) << "the first copy, found through the new tree";
}

TEST(MeshElements, SortingByDistancePutsTheFarthestFaceFirst) {
    std::vector<TA3f> Pos;
    std::vector<TA3i> Tri;
    for (float D : {10.0f, 100.0f, 50.0f, -70.0f, 5.0f}) AddTriangle(Pos, Tri, D, 0);
    auto M = MakeTriMesh(Pos, Tri);
    SortFacesByDistance(*M);
    ASSERT_EQ(M->Faces, 4);
    const float Want[] = {100, -70, 50, 10, 5};
    for (int32_t F = 0; F < 5; ++F) EXPECT_NEAR(Centroid(*M, F)[0], Want[F], 1e-3f) << F;
    EXPECT_TRUE(M->ObjFlag & OF_Compiled);
    ASSERT_NE(M->ColFaces(), nullptr);
    // The collision faces follow the new order.
    EXPECT_NEAR((*M->ColFaces())[0].vp[0]->at(0), 98, 1e-3f);

    // With two parts each part's faces are sorted within its own range.
    auto Two = MakeTriMesh(Pos, Tri, 2);
    SortFacesByDistance(*Two);
    const float WantTwo[] = {100, 10, -70, 50, 5};
    for (int32_t F = 0; F < 5; ++F) EXPECT_NEAR(Centroid(*Two, F)[0], WantTwo[F], 1e-3f) << F;
    EXPECT_EQ(Two->SubObj[1]->FRng, (TA2i{2, 4}));
}

TEST(MeshElements, EditorCommandsActOnTheCurrentSceneTask) {
    ClearScriptFuncs();
    ResetSceneTaskState();
    InitialiseMeshElementTools();
    ASSERT_EQ(SceneTaskState().SceneTools.size(), 1u);
    EXPECT_EQ(SceneTaskState().SceneTools[0].Caption, "Tile elements");

    TScene Scene;
    std::vector<TA3f> Pos;
    std::vector<TA3i> Tri;
    for (float D : {10.0f, 100.0f, 50.0f}) AddTriangle(Pos, Tri, D, 0);
    auto Made = MakeTriMesh(Pos, Tri);
    Made->Name = StrToCStr("scatter");
    auto* M = static_cast<TMesh*>(Scene.AddChild(std::move(Made)));
    P3DNode Other = Scene.AddChild(MakeBoxMesh("box", {5, 5, 5}, {0, 40, 0}, nullptr));
    Scene.Updatematrices();
    const P3DNode Content[] = {M, Other};
    Scene.AppendContent(Content);

    // Without a scene task the commands do nothing.
    TScopedOverride<TTaskInterface*> None(TaskbarState().ActiveTaskIntrfc, nullptr);
    EXPECT_TRUE(RunScriptLine("dsrt"));
    EXPECT_NEAR(Centroid(*M, 0)[0], 10, 1e-3f);

    TSceneTaskInt Task;
    Task.Scene = &Scene;
    Task.SelNode = M;
    TaskbarState().ActiveTaskIntrfc = &Task;
    EXPECT_TRUE(RunScriptLine("dsrt"));
    EXPECT_NEAR(Centroid(*M, 0)[0], 100, 1e-3f) << "the selected mesh sorted";
    EXPECT_TRUE(RunScriptLine("clps"));
    auto* Merged = dynamic_cast<TMesh*>(Task.SelNode);
    ASSERT_NE(Merged, nullptr);
    EXPECT_NE(Task.SelNode, M) << "the selection follows the merge";
    EXPECT_EQ(CStrToPChar(Merged->Name), "scatter");
    EXPECT_EQ(Merged->Faces, 3 + 12 - 1);
    ClearScriptFuncs();
    ResetSceneTaskState();
}
