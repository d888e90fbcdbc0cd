// Skinning into real vertex-buffer objects (under Xvfb, Mesa's software renderer): a two-part limb is
// compiled into buffer objects, a bone is bent, and the buffer read back from the driver holds, vertex
// for vertex, what the in-memory skinning computes - both when a CPU copy is uploaded whole and when
// the buffer is mapped and written directly. Blood painted into the copy reaches the buffer with the
// next skinning. Without a display the test skips.
#include "scene/animation/LM_Skinning.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "support/LM_RealGL.h"
#include "scene/support/LM_BufferReadBack.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/support/LM_SkinFixtures.h"

namespace {

const auto* const RenderEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv(nullptr));

struct TPath {
    const char* Name;
    bool WithCopies;                  // CPU copies uploaded whole; else the mapped buffer is written
};

class SkinningReal : public TRealGLTest, public ::testing::WithParamInterface<TPath> {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, 320, 240, 0x1 | CMW_Centre));
        ASSERT_TRUE(GLContextState().GLCaps.HasVBO);
    }
    void TearDown() override {
        ResetSkinningState();
        Limb = {};
        TRealGLTest::TearDown();
    }

    TMaterial Mat;
    TSkinChain Limb;
};

TEST_P(SkinningReal, TheBufferHoldsWhatTheInMemorySkinningComputes) {
    Mat.Requires = RQ_Colours | RQ_Normals;
    Limb = MakeSkinChain(2, 8, 1.0f, &Mat);
    SkinningState().SkinVBUsage = GL_STATIC_DRAW_ARB;
    TSkinController2* C = BuildContentSkin(*Limb.Root);
    ASSERT_NE(C, nullptr);
    TMesh& Skin = *C->Mesh;
    Skin.Compile();
    ASSERT_FALSE(Skin.SubObj.empty());
    for (const SharedSubObject& S : Skin.SubObj) ASSERT_NE(S->VBOName, 0u) << "compiled into a buffer object";
    if (!GetParam().WithCopies) SkinningState().SkinVBUsage = 0;   // no copies: the buffers are mapped and written
    C->InitVBCopies();
    C->InitialiseDeltas();
    EXPECT_EQ(C->VBCopy.empty(), !GetParam().WithCopies);

    BendPart(*Limb.Part[1], std::numbers::pi_v<float> / 3);
    Limb.Root->Updatematrices();
    C->ApplySkinningD();
    C->ApplySkinningM();
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);

    const TA3f* Want = Skin.VrtDat[0].As<const TA3f>();
    const std::vector<int32_t>& Map0 = Skin.VrtMap[0].SrcInd;
    int32_t Compared = 0, Moved = 0;
    for (const SharedSubObject& SP : Skin.SubObj) {
        TSubObject& S = *SP;
        const std::vector<TA3f> Got = ReadBackStream<TA3f>(S, S.VrtxBase, 12);
        for (int32_t K = 0; K < S.VBCount; ++K) {
            const TA3f& W = Want[Map0[size_t(S.VRng[0] + K)]];
            for (size_t A = 0; A < 3; ++A) ASSERT_NEAR(Got[size_t(K)][A], W[A], 1e-5f) << "vertex " << K << " axis " << A;
            Moved += W[1] > 1.01f;   // lifted by the bend
            ++Compared;
        }
    }
    EXPECT_GT(Compared, 30);
    EXPECT_GT(Moved, 0) << "the bend must move vertices for the comparison to mean anything";

    // Blood reaches the buffer with the next skinning. A buffer without a copy gets none: painting
    // it would mean reading the buffer back.
    if (!GetParam().WithCopies) {
        C->ApplyBlood({2, 0.5f, 0}, {0, 0, 0}, 100.0f);
        TSubObject& S = *Skin.SubObj[0];
        for (const TA4b& A : ReadBackStream<TA4b>(S, S.ColrBase, 4)) ASSERT_EQ(A[3], 255);
    } else {
        C->ApplyBlood({2, 0.5f, 0}, {0, 0, 0}, 100.0f);   // every vertex within reach
        EXPECT_GE(C->State, 1u) << "a painted copy must be uploaded even while the bones rest";
        C->ApplySkinningD();
        TSubObject& S = *Skin.SubObj[0];
        const std::vector<TA4b> Col = ReadBackStream<TA4b>(S, S.ColrBase, 4);
        int32_t Stained = 0;
        for (const TA4b& A : Col) Stained += A[3] < 255;
        EXPECT_GT(Stained, 0);
    }
    EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Paths, SkinningReal,
                         ::testing::Values(TPath{"Uploaded", true}, TPath{"Mapped", false}),
                         [](const ::testing::TestParamInfo<TPath>& I) { return std::string(I.param.Name); });

}  // namespace
