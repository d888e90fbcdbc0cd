// Cloth drawn on the real driver (under Xvfb, Mesa's software renderer) the way the renderer draws
// it: a cloth sheet set up from its mesh, compiled, placed by its drawing side (which installs the
// parts' drawing), a lit shader of the shader manager applied through its setup procedure, the
// sheet bound through the shader's render procedure and drawn through its part, seen from above.
// Each side is lit by the light on its own side: the side the view sees is bright when the light is
// above it and dark when the light is below, whichever of its sides (front or back) faces up; the
// back faces take the cloth's own share of the ambient light. Without a display the tests skip.
#include "physics/soft/LM_Cloth.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/gl/LM_Shaders.h"
#include "physics/support/LM_ClothGrid.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "render/materials/LM_ShaderManager.h"
#include "render/support/LM_ReadBackTarget.h"
#include "render/support/LM_RenderFixture.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Sectors.h"
#include "support/LM_RealGL.h"

namespace {

constexpr int32_t Size = 64;

class ClothDrawReal : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(CreateMainWindow(0, 0, Size, Size, CMW_Centre));
        ASSERT_TRUE(GLContextState().GLCaps.HasVertexProgram && GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasFBO);
        StartRenderState(&Manager);
        ASSERT_TRUE(Colour.Make(Size));
        // Seen from above: world x across the view, world z down it, y toward the eye. The view is
        // the projection's, as the renderer loads it: the model view stays the world's, so the
        // lights' directions are world directions, like the normals the programs light.
        GL.MatrixMode(GL_PROJECTION);
        static const float FromAbove[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
        GL.LoadMatrixf(FromAbove);
        GL.MatrixMode(GL_MODELVIEW);
        GL.LoadIdentity();
        GL.Disable(GL_DEPTH_TEST);
        Sector.Lights = 1;
        auto L = std::make_unique<TLightSource>();
        L->ObjFlag = L->ObjFlag & ~OF_OrientMask;   // directional
        Sun = Sector.AddAlias(L.get());
        Sun->FDiffuse = {0.8f, 0.8f, 0.8f, 1};
        Sun->RExt = 10.0f;
        Master = std::move(L);
        Shader.MatrlParams = MP_Ambient | MP_Diffuse;
        Shader.DiffT = {0.6f, 0.5f, 0.4f, 1};
        Shader.AmbnA = 1.0f;
        Shader.ShdrVBFrmt = VB_Positions | CA_Normals;   // a lit shader's arrays, as the manager compiles them
        Shader.SetupProc = ShaderManagerSetup;
        Shader.RenderProc = ShaderManagerRender;
        Shader.ProgIndx = uint16_t(Manager.GetProgramSet(TShaderWords::Of(Shader)) + 1);
        Material.Requires = RQ_Normals;
        Caught.clear();
    }
    void TearDown() override {
        if (Started) {
            Sheet.reset();
            Colour.Release();
            Manager.ClearAllPrograms();
            EndRenderState();
        }
        TRealGLTest::TearDown();
    }

    // A sheet of 2 x 2 cells over x and z in -1..1 at height 0, its front up or turned over (its
    // back up), set up as cloth and placed by its drawing side.
    TVCCloth* MakeSheet(bool BackUp) {
        Sheet = ClothGrid(3, 1, 0, 0);
        if (!Sheet) return nullptr;
        Sheet->ObjFlag &= ~uint32_t(OF_NoGLGeometry);
        Sheet->SubObj[0]->Material = &Material;
        AddMaterialRef(&Material);
        if (BackUp) {
            // Turned over about x: y and z change sign.
            Sheet->LclMat = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {-1, 0, 1}}};
        } else {
            Sheet->LclMat = IdentityMat4x3;
            Sheet->LclMat[3] = {-1, 0, -1};
        }
        Sheet->Updatematrices();
        TVCCloth* C = TVCCloth::Attach(*Sheet);
        if (!C) return nullptr;
        Sheet->Sector = &Sector;
        Sheet->Compile();
        Sheet->VisBits = 1;
        C->GetTransform(1);
        return C;
    }

    // One frame of the sheet with the sun at SunDir (from the surface to the light): the frame's
    // state, the shader, the sheet bound and drawn through its part. The colour at the middle.
    std::array<float, 4> Draw(const TA3f& SunDir) {
        TShadePrgBuilder& B = *ShadePrgBuilder;
        Sun->WrlMat[2] = SunDir;
        Sheet->LgtLst = {{0.9f, -1, -1, 0, Sun}};
        Sheet->FirstLgt = 0;
        B.GEnvState = 0;
        B.ClearLightState();
        B.BindSector(&Sector, {0, 10, 0});
        const TA4f ModelAmbient{0.4f, 0.4f, 0.4f, 1.0f};
        GL.LightModelfv(GL_LIGHT_MODEL_AMBIENT, ModelAmbient.data());
        GL.ClearColor(0, 0, 0, 0);
        GL.Clear(GL_COLOR_BUFFER_BIT);
        ApplyShader(Shader);
        EXPECT_EQ(CurrentRenderProc, ShaderManagerRender);
        CurrentRenderProc(Sheet.get(), 0);
        Sheet->Render(0);
        ResetClientArrayCache();
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
        return TReadBackTarget::Read(Size / 2, Size / 2);
    }

    TReadBackTarget Colour;
    TShaderManager Manager;
    TSector Sector;
    std::unique_ptr<TLightSource> Master;
    TLightAlias* Sun = nullptr;
    TShader Shader;
    TMaterial Material;
    std::unique_ptr<TMesh> Sheet;
};

float Brightness(const std::array<float, 4>& C) { return C[0] + C[1] + C[2]; }

TEST_F(ClothDrawReal, EachSideIsLitByTheLightOnItsOwnSide) {
    const TA3f Above{0, 0.8f, 0.6f}, Below{0, -0.8f, 0.6f};
    for (const bool BackUp : {false, true}) {
        ASSERT_NE(MakeSheet(BackUp), nullptr);
        const float Lit = Brightness(Draw(Above)), Dark = Brightness(Draw(Below));
        std::printf("%s up: %.3f lit from above, %.3f from below\n", BackUp ? "back" : "front", Lit, Dark);
        EXPECT_GT(Dark, 0.05f) << (BackUp ? "back" : "front") << " up: the ambient light shows the unlit side";
        EXPECT_GT(Lit, Dark + 0.3f) << (BackUp ? "back" : "front") << " up: lit only from the side the view sees";
    }
}

TEST_F(ClothDrawReal, TheBackTakesTheClothsShareOfTheAmbientLight) {
    const TA3f Below{0, -0.8f, 0.6f};
    TVCCloth* C = MakeSheet(true);
    ASSERT_NE(C, nullptr);
    const float Full = Brightness(Draw(Below));
    C->BackAmbient = 0.1f;
    const float Tenth = Brightness(Draw(Below));
    TVCCloth* Up = MakeSheet(false);
    ASSERT_NE(Up, nullptr);
    Up->BackAmbient = 0.1f;
    const float Front = Brightness(Draw(Below));
    std::printf("the unlit back: %.3f with all the ambient light, %.3f with a tenth; the front with a tenth: %.3f\n", Full, Tenth, Front);
    EXPECT_LT(Tenth, 0.5f * Full);
    EXPECT_NEAR(Front, Full, 3.0f / 255.0f) << "the front keeps the whole ambient light";
}

} // namespace
