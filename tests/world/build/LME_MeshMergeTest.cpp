// Merging meshes: one part per material, gaps of a stream the target lacked, regrouping by part.
#include "world/build/LME_MeshMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/gl/LM_Shaders.h"
#include "scene/meshes/LME_MeshTools.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_SampleScenes.h"

namespace {
struct TTwoMaterials {
    TMaterial Stone, Wood;
    TTwoMaterials() {
        Stone.Name = StrToCStr("stone");
        Wood.Name = StrToCStr("wood");
    }
};

// The position of face F's corner C of a corner-form mesh.
TA3f CornerPos(const TMesh& M, int32_t F, int32_t C) {
    return M.VrtDat[0].As<TA3f>()[M.VrtMap[0].SrcInd[size_t(F) * 3 + size_t(C)]];
}
}  // namespace

TEST(MeshMerge, OnePartPerMaterialInOrderOfFirstAppearance) {
    TTwoMaterials Mat;
    auto A = MakeBoxMesh("a", {10, 10, 10}, {0, 0, 0}, &Mat.Stone);
    auto B = MakeBoxMesh("b", {10, 10, 10}, {0, 0, 0}, &Mat.Wood);
    auto C = MakeBoxMesh("c", {5, 5, 5}, {0, 0, 0}, &Mat.Stone);
    TMesh T;
    EXPECT_EQ(AppendMeshTransformed(T, *A, IdentityMat4x3), 11);
    AppendMeshTransformed(T, *B, IdentityMat4x3);
    const TA4x3f Moved{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {100, 0, 0}}};
    EXPECT_EQ(AppendMeshTransformed(T, *C, Moved), 35);
    ASSERT_EQ(T.SubObj.size(), 2u);
    EXPECT_EQ(T.SubObj[0]->Material, &Mat.Stone);
    EXPECT_EQ(T.SubObj[1]->Material, &Mat.Wood);
    ASSERT_EQ(T.MatID.size(), 36u);
    EXPECT_EQ(T.MatID[12], 1u);
    EXPECT_EQ(T.MatID[24], 0u);

    SortFacesBySubObject(T);
    EXPECT_EQ(T.SubObj[0]->FRng, (TA2i{0, 23}));   // the stone faces first, whatever the order merged
    EXPECT_EQ(T.SubObj[1]->FRng, (TA2i{24, 35}));
    EXPECT_TRUE(T.MatID.empty());
    // Faces 12..23 are C's now, moved by 100 along x; faces 24.. are B's.
    for (int32_t F = 12; F < 24; ++F)
        for (int32_t K = 0; K < 3; ++K) EXPECT_NEAR(CornerPos(T, F, K)[0], 100, 5.01f);
    for (int32_t F = 24; F < 36; ++F)
        for (int32_t K = 0; K < 3; ++K) EXPECT_NEAR(CornerPos(T, F, K)[0], 0, 10.01f);
    // It compacts and builds its vertices as a floor is.
    OptimiseMeshVertices(T, true);
    BuildCompactVertices(T, true);
    EXPECT_FALSE(T.ObjFlag & OF_CornerMaps);
    EXPECT_TRUE(T.UpdateBounds());
    EXPECT_NEAR(T.CBExt[0], 57.5f, 0.01f);
}

TEST(MeshMerge, AStreamTheTargetLackedStartsWithItsGapFiller) {
    TTwoMaterials Mat;
    auto A = MakeBoxMesh("a", {10, 10, 10}, {0, 0, 0}, &Mat.Stone);
    auto B = MakeBoxMesh("b", {10, 10, 10}, {0, 0, 0}, &Mat.Stone);
    // B gets vertex colours that follow its positions.
    std::vector<TVertexData> Streams(B->VrtDat.begin(), B->VrtDat.end());
    TVertexData Colours;
    Colours.DatFlg = VD_FormB4 | VD_Colours;
    Colours.MapFlg = uint32_t(VM_PositionMap) | uint32_t(VM_Dependent);
    Colours.Allocate(Streams[0].Entries);
    std::memset(Colours.Data.get(), 7, size_t(Streams[0].Entries) * 4);
    Streams.push_back(Colours);
    B->VrtDat.Assign(Streams);
    B->VrtDats = 2;
    TMesh T;
    AppendMeshTransformed(T, *A, IdentityMat4x3);
    AppendMeshTransformed(T, *B, IdentityMat4x3);
    const int32_t C = T.FindVertexData(VD_Colours);
    ASSERT_GE(C, 0);
    const TVertexData& S = T.VrtDat[size_t(C)];
    ASSERT_EQ(S.Entries, 48);
    const uint8_t* Bytes = reinterpret_cast<const uint8_t*>(S.Data.get());
    EXPECT_EQ(Bytes[0], 255);          // A's 24 vertices had none
    EXPECT_EQ(Bytes[24 * 4 - 1], 255);
    EXPECT_EQ(Bytes[24 * 4], 7);
    ASSERT_EQ(T.SubObj.size(), 1u);
    EXPECT_EQ(T.SubObj[0]->FRng[1], 23);   // the count less one, until regrouped
}

namespace {
struct TClpsCase {
    const char* Selected;              // the selected mesh; null: none
    const char* Name;                  // the merged mesh's name
    TA3f Place;
};
}  // namespace

TEST(MeshMerge, ClpsMergesEveryMeshOfTheSceneIntoOne) {
    const TClpsCase Cases[] = {{"b", "b", {100, 0, 0}}, {nullptr, "a", {0, 0, 0}}};
    for (const TClpsCase& K : Cases) {
        TTwoMaterials Mat;
        TScene Scene;
        P3DNode A = Scene.AddChild(MakeBoxMesh("a", {10, 10, 10}, {0, 0, 0}, &Mat.Stone));
        P3DNode B = Scene.AddChild(MakeBoxMesh("b", {10, 10, 10}, {100, 0, 0}, &Mat.Wood));
        P3DNode C = Scene.AddChild(MakeBoxMesh("c", {5, 5, 5}, {0, 50, 0}, &Mat.Stone));
        auto Lamp = std::make_unique<T3DNode>();
        Lamp->Name = StrToCStr("lamp");
        Lamp->LclMat[3] = {0, 20, 0};
        P3DNode L = B->AddChild(std::move(Lamp));
        Scene.Updatematrices();
        const P3DNode Content[] = {A, B, C};
        Scene.AppendContent(Content);
        ASSERT_EQ(Scene.Geometry.size(), 3u);

        TMesh* M = MergeSceneMeshes(Scene, K.Selected ? static_cast<TMesh*>(B) : nullptr);
        ASSERT_NE(M, nullptr) << K.Name;
        EXPECT_EQ(CStrToPChar(M->Name), K.Name);
        EXPECT_EQ(M->LclMat[3], K.Place) << K.Name;
        EXPECT_EQ(M->Parent, &Scene);
        EXPECT_EQ(M->Faces, 35);
        ASSERT_EQ(M->SubObj.size(), 2u);
        EXPECT_EQ(M->SubObj[0]->Material, &Mat.Stone);
        EXPECT_EQ(M->SubObj[0]->FRng, (TA2i{0, 23}));
        EXPECT_EQ(M->SubObj[1]->FRng, (TA2i{24, 35}));
        EXPECT_TRUE(M->ObjFlag & OF_Compiled);
        EXPECT_TRUE(M->ObjFlag & OF_CollisionMesh) << "a small merge stays collision geometry";
        // The merged mesh is the scene's one mesh; the lamp moved to it, where it was.
        int32_t InScene = 0;
        for (TGeometry* G : Scene.Geometry) InScene += G && (G->NodeFlag & NF_InScene) && (G->NodeFlag & NK_KindMask) == NK_Mesh;
        EXPECT_EQ(InScene, 1);
        EXPECT_NE(std::find(Scene.Geometry.begin(), Scene.Geometry.end(), M), Scene.Geometry.end());
        EXPECT_EQ(L->Parent, M);
        EXPECT_NEAR(L->WrlMat[3][0], 100, 1e-4f);
        EXPECT_NEAR(L->WrlMat[3][1], 20, 1e-4f);
        // The boxes keep their places in the world: x from -10 to 110, y from -10 to 55.
        EXPECT_NEAR(M->LCnt[0] + K.Place[0], 50, 1e-3f);
        EXPECT_NEAR(M->CBExt[0], 60, 1e-3f);
        EXPECT_NEAR(M->CBExt[1], 32.5f, 1e-3f);
    }
    // A scene without meshes gets none.
    TScene Empty;
    EXPECT_EQ(MergeSceneMeshes(Empty, nullptr), nullptr);
}
