// The elevation ambient-occlusion map. Without a driver: the Gaussian kernel, the snapped top-down
// matrices and the texture-coordinate matrix. On the real driver (under Xvfb, Mesa's software
// renderer): every blur program radius compiles, and a known height field drawn through the
// map's own update (the terrain hook and scene geometry) comes back through the CPU read-back as
// the blurred depth 1 - height / 1700: flat tops keep their height, a narrow valley between walls
// reads higher than its floor (occluded) while open ground does not, heights beyond the range are
// clipped, and the map follows the target in steps of four texels. Without a display the GL tests
// skip.
#include "render/shadows/LM_AOMap.h"

#include "render/support/LM_CasterPass.h"
#include "support/LM_ProgramGate.h"
#include "support/LM_RealGL.h"
#include "scene/support/LM_SceneFixtures.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/maths/LM_Matrices.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "render/materials/LM_Materials.h"
#include "scene/world/LM_Scenes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <vector>

// The shader cache keeps a pointer to the record it made current: with this on, the address
// sanitizer catches a record that lived on a stack frame that has returned.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }

namespace {

// -- Arithmetic ------------------------------------------------------------------------------------

TEST(AOKernel, WeightsSumToOneWithTheirSigma) {
    for (int32_t R = 1; R <= 12; ++R) {
        SCOPED_TRACE(R);
        const std::vector<float> W = AOBlurWeights(R);
        ASSERT_EQ(W.size(), size_t(R));
        double Sum = W[0];
        for (size_t I = 1; I < W.size(); ++I) Sum += 2.0 * W[I];
        EXPECT_NEAR(Sum, 1.0, 1e-5);
        const double Sigma = (R - 1 < 6 ? 0.5 : 0.4) * R;
        if (R > 1) {
            EXPECT_NEAR(W[1] / W[0], std::exp(-1 / (2 * Sigma * Sigma)), 1e-5);
        }
    }
    // Radius 7: 13 taps with sigma 2.8; a radius below 1 is radius 1, one tap of weight 1.
    EXPECT_NEAR(AOBlurWeights(7)[6] / AOBlurWeights(7)[0], std::exp(-36 / (2 * 2.8 * 2.8)), 1e-6);
    for (const int32_t R : {1, 0, -4}) {
        ASSERT_EQ(AOBlurWeights(R).size(), 1u);
        EXPECT_EQ(AOBlurWeights(R)[0], 1.0f);
    }
    EXPECT_EQ(AOBlurProgramText(1),
              "!!ARBfp1.0\nOPTION ARB_precision_hint_fastest;\nTEMP r0, r1;\nPARAM c0 = {1.000000, 0, 0, 0};\n"
              "TEX r0.x, fragment.texcoord[0], texture[0], 2D;\nMUL result.color, r0.x, c0.x;\nEND");
}

TEST(AOMatrices, TheViewSnapsToFourTexelsAndTexGenMapsTheSquare) {
    TElevAOMap Map;
    Map.UpdateMatrices({0, 0, 0});
    const TA4x4f Origin = Map.VwrMat;
    // Half a step is 30 units at the default size: less leaves the matrices alone.
    for (const TA3f T : {TA3f{29, 500, -29}, TA3f{-29.9f, 0, 10}, TA3f{0, -300, 29.9f}}) {
        Map.UpdateMatrices(T);
        EXPECT_EQ(Map.VwrMat, Origin);
    }
    Map.UpdateMatrices({31, 0, -91});
    EXPECT_FLOAT_EQ(Map.VwrMat[3][0], -60);
    EXPECT_FLOAT_EQ(Map.VwrMat[3][1], 120);
    EXPECT_FLOAT_EQ(Map.VwrMat[3][2], 0);

    // Through TexGen: the snapped centre is the middle of the map, the map is 7680 units wide, and
    // depth is 1 - height / 1700.
    Map.UpdateProjection();
    auto Map3 = [&](const TA3f& P) {
        TA4f R;
        MulMat4x4Vec4(R, {P[0], P[1], P[2], 1}, Map.TexGen);
        return R;
    };
    const struct {
        TA3f World;
        TA4f Want;
    } Cases[] = {
        {{60, 0, -120}, {0.5f, 0.5f, 1, 1}},
        {{60 + 3840, 850, -120 - 3840}, {1, 0, 0.5f, 1}},
        {{60 - 1920, 1700, -120 + 1920}, {0.25f, 0.75f, 0, 1}},
    };
    for (const auto& C : Cases) {
        const TA4f Got = Map3(C.World);
        for (size_t K = 0; K < 4; ++K) EXPECT_NEAR(Got[K], C.Want[K], 1e-5) << K;
    }
}

// -- On the driver ---------------------------------------------------------------------------------

// Flat boxes (tops at a height, bottoms at 0) drawn in world units.
struct TBox {
    float X0, Z0, X1, Z1, Height;
};

void DrawBoxes(const std::vector<TBox>& Boxes) {
    std::vector<TFlatQuad> Q;
    for (const TBox& B : Boxes)
        for (const float H : {B.Height, 0.0f}) Q.push_back({B.X0, B.Z0, B.X1, B.Z1, H});
    DrawFlatQuads(Q);
}

class AOMapTest : public TCasterPassTest {
protected:
    void SetUp() override {
        TCasterPassTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasFBO);
        Map = std::make_unique<TElevAOMap>();
        Map->CPUOutput = true;
        Map->Initialise();
        Caught.clear();
    }
    void TearDown() override {
        if (Started) Map.reset();
        TCasterPassTest::TearDown();
    }
    // The read-back value over world (X, Z): quarter-size texels are 60 units, the map 7680 wide
    // around the snapped target.
    int32_t At(float X, float Z) const {
        const float Left = -Map->VwrMat[3][0] - 3840, Near = -Map->VwrMat[3][1] - 3840;
        const int32_t Col = int32_t(std::floor((X - Left) / 60)), Row = int32_t(std::floor((Z - Near) / 60));
        EXPECT_TRUE(Col >= 0 && Col < 128 && Row >= 0 && Row < 128) << X << ", " << Z;
        return Map->MemBuf[size_t(std::clamp(Row, 0, 127) * 128 + std::clamp(Col, 0, 127))];
    }
    static int32_t Stored(float Height) { return int32_t(std::lround(255 * (1 - Height / 1700))); }

    std::unique_ptr<TElevAOMap> Map;
};

TEST_F(AOMapTest, EveryBlurRadiusCompiles) {
    for (int32_t R = 1; R <= 16; ++R) EXPECT_EQ(ProgramGate(GL_FRAGMENT_PROGRAM_ARB, AOBlurProgramText(R)), "") << R;
    EXPECT_NE(Map->FilterFP, 0u);
    EXPECT_NE(Map->AlphaCutFP, 0u);
    EXPECT_EQ(Map->BlurRd, 6);
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
}

TEST_F(AOMapTest, AKnownHeightFieldComesBackBlurred) {
    ASSERT_EQ(Map->MemBuf.size(), 128u * 128u);
    const std::vector<TBox> Field = {
        {-600, -600, 600, 600, 850},          // a wide plateau at half the range
        {1700, -300, 1880, 300, 1360},        // two walls with a 60-unit valley between them
        {1940, -300, 2120, 300, 1360},
        {-2500, 1500, -1900, 2100, 1800},     // above the range: clipped
        {-2500, -2100, -1900, -1500, 1600},   // just inside it
    };
    Map->OnRenderAmbOcc = [&] { DrawBoxes(Field); };
    Map->Update();
    EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
    // The shader the passes made current outlives the update (the cache keeps a pointer to it).
    ASSERT_NE(ShaderState().CurrentShader, nullptr);
    EXPECT_EQ(ShaderState().CurrentShader->EmisT, (TA4f{1, 1, 1, 1}));

    EXPECT_NEAR(At(0, 0), Stored(850), 2) << "a flat top keeps its own height";
    EXPECT_NEAR(At(-2200, -1800), Stored(1600), 2);
    EXPECT_EQ(At(3000, 3000), 255) << "open ground: nothing above it";
    EXPECT_EQ(At(-2200, 1800), 255) << "a plate above 1700 is clipped away";
    // The valley floor is at 0 (stored 255), but the walls beside it blur in: its ambient light is
    // occluded, while open ground as far from any wall is not.
    const int32_t Valley = At(1910, 0);
    EXPECT_LT(Valley, 255 - 60);
    EXPECT_EQ(At(1910, 1500), 255);
    // Across the plateau's edge the blur makes a ramp, not a step.
    const int32_t Inside = At(570, 0), Outside = At(630, 0);
    EXPECT_GT(Inside, Stored(850) + 3);
    EXPECT_LT(Outside, 255 - 3);
}

TEST_F(AOMapTest, SceneGeometryCastsWhereItStandsAndTheMapFollowsTheTarget) {
    TScene Scene;
    auto Caster = std::make_unique<TGeometry>();
    auto Hidden = std::make_unique<TGeometry>();
    for (TGeometry* G : {Caster.get(), Hidden.get()}) {
        auto Part = std::make_shared<TSubObject>();
        Part->CastShadow = G == Caster.get();
        Part->DepthRender = [] { DrawBoxes({{-300, -300, 300, 300, 1020}}); };
        G->SubObj.push_back(Part);
        Scene.Geometry.push_back(G);
    }
    // The geometry's own matrix places it: its box stands around (1200, 0, -600).
    Caster->GLMat[3] = {1200, 0, -600, 1};
    Caster->WCnt = {1200, 510, -600};
    Caster->RExt = 600;
    Hidden->GLMat[3] = {-1200, 0, 600, 1};
    Map->Scene = &Scene;

    Map->Update();
    EXPECT_NEAR(At(1200, -600), Stored(1020), 2);
    EXPECT_EQ(At(-1200, 600), 255) << "a part that casts no shadow is not drawn";

    // A view target 30 units off keeps the map; one 31 units off moves it a step (60 units).
    Map->SetView({29, 0, -29}, nullptr);
    Map->Update();
    EXPECT_FLOAT_EQ(Map->VwrMat[3][0], 0);
    Map->SetView({3000, 0, 0}, nullptr);
    Map->Update();
    EXPECT_FLOAT_EQ(Map->VwrMat[3][0], -3000);
    EXPECT_NEAR(At(1200, -600), Stored(1020), 2) << "the same place, read from the moved map";

    // A view volume around the target leaves out casters more than 400 units beyond it.
    std::unique_ptr<TConvexVol> Volume = MakeBoxHull({3000, 500, 0}, {500, 500, 500});
    Map->SetView({3000, 0, 0}, Volume.get());
    Map->Update();
    EXPECT_EQ(At(1200, -600), 255);
    EXPECT_EQ(Volume->Inflate, 0.0f) << "the volume's margin is given back";
    Caster->GLMat[3] = {2300, 0, -600, 1};
    Caster->WCnt = {2300, 510, -600};
    Map->Update();
    EXPECT_NEAR(At(2300, -600), Stored(1020), 2) << "within the margin of the volume";

    Scene.Geometry.clear();
}

// A part with a real vertex store: a square at height 1020 over x, z in -900 .. 900, texture
// coordinates 0 .. 1 across it, drawn by the part's own Render.
std::shared_ptr<TSubObject> MakeSquarePart() {
    auto Part = std::make_shared<TSubObject>();
    Part->VBFormat = VF_TexCoord0;
    Part->AllocVertexMem(4, 0);
    const float Pos[4][3] = {{-900, 1020, -900}, {900, 1020, -900}, {900, 1020, 900}, {-900, 1020, 900}};
    const float Tex[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::memcpy(Part->VrtxBase, Pos, sizeof Pos);
    std::memcpy(Part->TCrdBase[0], Tex, sizeof Tex);
    Part->FinaliseVertexMem();
    Part->AllocPrimitiveMem(1, 2, 6, 2, false);
    Part->AddModePrimitives(GL_TRIANGLES, 2);
    for (const auto& Tri : {std::array<uint16_t, 3>{0, 1, 2}, std::array<uint16_t, 3>{0, 2, 3}})
        std::memcpy(Part->AddPrimitives(3), Tri.data(), sizeof Tri);
    Part->FinalisePrimitiveMem();
    Part->CastShadow = true;
    return Part;
}

TEST_F(AOMapTest, AlphaTestedCastersCastOnlyWhereTheyAreOpaque) {
    // The opacity map: the half with u below 0.5 nearly clear (alpha 240, under the 0.95 cut), the
    // other half solid.
    TTexture OpMap;
    OpMap.glMode = GL_TEXTURE_2D;
    GL.GenTextures(1, &OpMap.glName);
    GL.BindTexture(GL_TEXTURE_2D, OpMap.glName);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const uint8_t Texels[2][4] = {{255, 255, 255, 240}, {255, 255, 255, 255}};
    GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, Texels);
    ResetTexUnitCache();
    TManagedMaterial Material;
    Material.OpMap = &OpMap;

    TScene Scene;
    TGeometry G;
    G.SubObj.push_back(MakeSquarePart());
    TSubObject& Part = *G.SubObj[0];
    Part.Material = &Material;
    AddMaterialRef(&Material);
    Scene.Geometry.push_back(&G);
    Map->Scene = &Scene;

    const struct {
        bool ShadowAlpha;
        int32_t ClearHalf, SolidHalf;
    } Cases[] = {{false, Stored(1020), Stored(1020)}, {true, 255, Stored(1020)}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.ShadowAlpha ? "alpha-tested" : "solid");
        Part.ShadowAlpha = C.ShadowAlpha;
        Map->Update();
        EXPECT_NEAR(At(-450, 0), C.ClearHalf, 2);
        EXPECT_NEAR(At(450, 0), C.SolidHalf, 2);
    }
    EXPECT_EQ(ShaderState().CurrentShader->SetupProc, nullptr) << "the plain depth shader is current again";
    EXPECT_TRUE(Caught.empty()) << Caught[0].Text;

    Scene.Geometry.clear();
    ReleaseMaterial(Part.Material);
    ResetTexUnitCache();
    GL.DeleteTextures(1, &OpMap.glName);
}

TEST_F(AOMapTest, BindPutsTheResultOnItsUnitWithTheCoordinateMatrix) {
    Map->SetView({100, 0, 100}, nullptr);
    Map->Update();
    Map->Bind(5);
    EXPECT_EQ(Map->BoundUnit, 5);
    TA4f R;
    MulMat4x4Vec4(R, {120, 0, 120, 1}, Map->TexGen);
    EXPECT_NEAR(R[0], 0.5f, 1e-5);
    EXPECT_NEAR(R[1], 0.5f, 1e-5);
    GLint Active = 0;
    GL.GetIntegerv(0x84E0 /* GL_ACTIVE_TEXTURE */, &Active);
    EXPECT_EQ(Active, GLint(GL_TEXTURE0 + 5));
    Map->Reset();   // the elevation map has nothing to forget: the next update redraws it
    Map->Update();
    EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
