// Morphed meshes in real vertex-buffer objects (under Xvfb, Mesa's software renderer): a compiled
// grid is deformed by a tilting target, and the buffer read back from the driver holds, vertex for
// vertex, the new positions, the recomputed normals and tangents - for a base deformed directly and
// for an output mesh moved through its output block, in the mesh's own space and in sector space.
// Without a display the test skips.
#include "scene/animation/LM_Morphing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/gl/LM_Shaders.h"
#include "support/LM_RealGL.h"
#include "scene/support/LM_MorphFixtures.h"
#include "scene/support/LM_BufferReadBack.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const RenderEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv(nullptr));

struct TSpace {
    const char* Name;
    bool SectorSpace;                 // vertices stored through the world matrix
};

class MorphingReal : public TRealGLTest, public ::testing::WithParamInterface<TSpace> {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, 320, 240, 0x1 | CMW_Centre));
        ASSERT_TRUE(GLContextState().GLCaps.HasVBO);
        Mat.Requires = RQ_Normals | RQ_TexMapping | RQ_Tangents;
        Caught.clear();   // the context's start-up notes
    }

    // A drawn 5 x 5 grid, turned a quarter about y and moved, that keeps its tangents.
    std::unique_ptr<TMesh> DrawnGrid(TA3f Offset) {
        auto M = Grid(5, Offset);
        M->ObjFlag &= ~uint32_t(OF_NoGLGeometry);
        if (GetParam().SectorSpace) M->ObjFlag |= OF_SectorSpace;
        M->MeshFlag |= MF_KeepTangents;
        AddFaceGroups(*M);
        M->SubObj[0]->Material = &Mat;
        AddMaterialRef(&Mat);
        M->LclMat = {TA3f{0, 0, -1}, TA3f{0, 1, 0}, TA3f{1, 0, 0}, TA3f{50, 0, 0}};
        M->Updatematrices();
        return M;
    }

    // The driver's buffer against the mesh's streams; the number of normals that differ from Old.
    int32_t ExpectBufferHoldsMesh(TMesh& M, const std::vector<TA3f>& Old) {
        TSubObject& S = *M.SubObj[0];
        const bool World = GetParam().SectorSpace;
        TA4x3f Turn = M.WrlMat;
        Turn[3] = {0, 0, 0};
        const std::vector<int32_t>& Map0 = M.VrtMap[0].SrcInd;
        const int32_t NS = M.FindVertexData(VD_Normals);
        EXPECT_GE(NS, 0);
        if (NS < 0) return 0;
        const TVertexData& N = M.VrtDat[size_t(NS)];
        const std::vector<int32_t>& NMap = M.VrtMap[size_t(N.VMap)].SrcInd;
        const std::vector<TA3f> P = ReadBackStream<TA3f>(S, S.VrtxBase, 12), Nrm = ReadBackStream<TA3f>(S, S.NrmlBase, 12);
        const std::vector<TA4f> Tan = ReadBackStream<TA4f>(S, S.TngtBase, 16);
        EXPECT_EQ(S.VTangent.size(), size_t(S.VBCount));
        int32_t Turned = 0;
        for (int32_t K = 0; K < S.VBCount; ++K) {
            const size_t V = size_t(S.VRng[0] + K);
            TA3f WantP = Pos(M)[Map0[V]], WantN = N.As<const TA3f>()[NMap[V]];
            if (World) {
                TransformVec3(WantP, Pos(M)[Map0[V]], M.WrlMat);
                TransformVec3(WantN, N.As<const TA3f>()[NMap[V]], Turn);
            }
            for (size_t A = 0; A < 3; ++A) {
                EXPECT_NEAR(P[size_t(K)][A], WantP[A], 1e-4f) << "position " << K << " axis " << A;
                EXPECT_NEAR(Nrm[size_t(K)][A], WantN[A], 1e-5f) << "normal " << K << " axis " << A;
            }
            if (size_t(K) < S.VTangent.size()) {
                EXPECT_EQ(Tan[size_t(K)], S.VTangent[size_t(K)]) << "tangent " << K;
            }
            if (size_t(K) < Old.size() && DistSqVec3(Old[size_t(K)], Nrm[size_t(K)]) > 1e-3f) ++Turned;
        }
        return Turned;
    }

    // Tilts a grid: y grows with x, so the faces turn and the normals with them.
    static std::unique_ptr<TMesh> Tilted() {
        auto T = Grid(5);
        for (int32_t I = 0; I < 25; ++I) Pos(*T)[I][1] += 0.5f * Pos(*T)[I][0];
        return T;
    }

    TMaterial Mat;
};

TEST_P(MorphingReal, ADeformedBaseIsUploadedWithItsNewNormalsAndTangents) {
    auto Base = DrawnGrid({});
    auto Target = Tilted();
    Base->Compile();
    TSubObject& S = *Base->SubObj[0];
    ASSERT_NE(S.VBOName, 0u) << "compiled into a buffer object";
    ASSERT_EQ(S.VBFormat & (VF_Normal | VF_Tangent), uint32_t(VF_Normal | VF_Tangent));
    const std::vector<TA3f> Before = ReadBackStream<TA3f>(S, S.NrmlBase, 12);
    const std::vector<TA4f> TangentsBefore = S.VTangent;
    TMorphController Ctl;
    Ctl.SetMesh(*Base);
    ASSERT_TRUE(Ctl.AddMorphTarget(*Target));
    Ctl.Morph[0].Amount = 1;
    Ctl.ApplyMorph();
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    EXPECT_GT(ExpectBufferHoldsMesh(*Base, Before), 10) << "the tilt must turn the normals";
    EXPECT_NE(S.VTangent, TangentsBefore);
    EXPECT_EQ(Base->ValidateID, 1u);
    EXPECT_TRUE(Caught.empty()) << ::testing::PrintToString(Caught);
}

TEST_P(MorphingReal, AnOutputMovedThroughItsBlockIsUploadedAndResetBack) {
    auto Base = DrawnGrid({});
    auto Target = Tilted();
    auto Out = DrawnGrid({0, 1, 0});
    Out->Compile();
    TSubObject& S = *Out->SubObj[0];
    ASSERT_NE(S.VBOName, 0u);
    const std::vector<TA3f> Org = ReadBackStream<TA3f>(S, S.VrtxBase, 12), OrgNormals = ReadBackStream<TA3f>(S, S.NrmlBase, 12);
    TMorphController Ctl;
    Ctl.SetMesh(*Base);
    ASSERT_TRUE(Ctl.AddMorphTarget(*Target));
    Ctl.BuildMorphData(*Out);
    Ctl.Morph[0].Amount = 1;
    Ctl.ApplyMorphData(*Out);
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
    EXPECT_GT(ExpectBufferHoldsMesh(*Out, OrgNormals), 10);
    Ctl.ResetMorphs(*Out);
    const std::vector<TA3f> Back = ReadBackStream<TA3f>(S, S.VrtxBase, 12);
    for (size_t K = 0; K < Org.size(); ++K)
        for (size_t A = 0; A < 3; ++A) EXPECT_NEAR(Back[K][A], Org[K][A], 1e-4f) << K;
    EXPECT_TRUE(Caught.empty()) << ::testing::PrintToString(Caught);
}

INSTANTIATE_TEST_SUITE_P(Spaces, MorphingReal,
                         ::testing::Values(TSpace{"MeshSpace", false}, TSpace{"SectorSpace", true}),
                         [](const ::testing::TestParamInfo<TSpace>& I) { return std::string(I.param.Name); });

}  // namespace
