// Sample materials drawn through the whole chain on the real driver (under Xvfb, Mesa's software
// renderer): the material manager loads them from the sample data (mkdata, tiny variant), the
// shader plug-in compiles them through a factory into generated-program shaders, ApplyShader makes
// a shader current (its colours loaded for the programs), its render procedure binds the floor and
// selects the permutation, and the floor is read back. Every floor pixel samples one texel, so the
// colour is that texel times the ambient the programs compute: diffuse x 0.5 x ambient level x the
// light model's ambient x (0.5 N.y + 1.125). Without a display the tests skip.
#include "render/materials/LM_ShaderManager.h"

#include "support/LM_RealGL.h"
#include "render/support/LM_ReadBackTarget.h"
#include "render/support/LM_RenderFixture.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_GLGeometry.h"
#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "render/materials/LM_Materials.h"
#include "render/binder/LM_ShaderPrograms2.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Sectors.h"
#include "support/LM_SampleMaterials.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using TRGB = std::array<float, 3>;
constexpr GLenum LightModelAmbient = 0x0B53, TextureCoordArray = 0x8078;
constexpr int32_t Size = 32;

class TKeepingFactory : public TShaderFactory {
public:
    bool NewShader(uint32_t, uint32_t, TShader*& Shader) override {
        Made.push_back(std::make_unique<TShader>());
        Shader = Made.back().get();
        return true;
    }
    std::vector<std::unique_ptr<TShader>> Made;
};

class SampleMaterialDrawn : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(OpenTexturedWindow(Size, Size));
        ASSERT_TRUE(GLContextState().GLCaps.HasVertexProgram && GLContextState().GLCaps.HasFragmentProgram && GLContextState().GLCaps.HasFBO);
        IniState().LinearRGB = false;
        ASSERT_NO_FATAL_FAILURE(OpenSampleMaterials(Temp));

        StartRenderState(&Manager);
        ClearMaterialPlugIns();
        ASSERT_TRUE(RegisterShaderPlugIn());

        ASSERT_TRUE(Colour.Make(Size));
        LookStraightDown();
        Floor.ObjFlag |= OF_SectorSpace;
        Floor.Sector = &Sector;
        Caught.clear();
    }
    void TearDown() override {
        if (Started) {
            Colour.Release();
            Factory.Made.clear();
            Materials.reset();
            Manager.ClearAllPrograms();
            ClearMaterialPlugIns();
            EndRenderState();
            ProjectManager.reset();
            TextureLibraries.clear();
            ResetIniState();
        }
        TRealGLTest::TearDown();
    }

    // The sample material's shader, made through the plug-in.
    TShader& ShaderOf(const char* Name, TManagedMaterial*& M) {
        M = Materials->GetMaterial(StrToCStr(Name));
        EXPECT_EQ(CStrToPChar(M->Name), Name);
        const size_t Before = Factory.Made.size();
        M->CompileShadersn(Factory);
        EXPECT_EQ(Factory.Made.size(), Before + 1) << Name;
        FlushTexUploads();   // the maps were loaded deferred
        return *Factory.Made.back();
    }

    // The floor through the shader's setup and render procedures; every vertex at texel (16, 16).
    void Draw(TShader& Shader) {
        TShadePrgBuilder& B = *ShadePrgBuilder;
        B.GEnvState = 0;
        B.ClearLightState();
        B.BindSector(&Sector, {0, 10, 0});
        GL.LightModelfv(LightModelAmbient, ModelAmbient.data());
        ApplyShader(Shader);
        ASSERT_EQ(CurrentRenderProc, ShaderManagerRender);
        CurrentRenderProc(&Floor, 0);

        GL.ClearColor(0, 0, 0, 0);
        GL.Clear(GL_COLOR_BUFFER_BIT);
        static const float Pos[12] = {-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1};
        static const float Nrm[12] = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
        constexpr float T = 16.5f / 32.0f;
        static const float UV[8] = {T, T, T, T, T, T, T, T};
        static const uint16_t Idx[6] = {0, 1, 2, 0, 2, 3};
        GL.EnableClientState(GL_VERTEX_ARRAY);
        GL.VertexPointer(3, GL_FLOAT, 0, Pos);
        GL.EnableClientState(GL_NORMAL_ARRAY);
        GL.NormalPointer(GL_FLOAT, 0, Nrm);
        GL.ClientActiveTexture(GL_TEXTURE0);
        GL.EnableClientState(TextureCoordArray);
        GL.TexCoordPointer(2, GL_FLOAT, 0, UV);
        GL.DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, Idx);
        GL.DisableClientState(TextureCoordArray);
        GL.DisableClientState(GL_NORMAL_ARRAY);
        GL.DisableClientState(GL_VERTEX_ARRAY);
        ResetClientArrayCache();
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        EXPECT_TRUE(Caught.empty()) << Caught[0].Text;
    }
    static TRGB Read(int32_t X, int32_t Y) {
        const auto Px = TReadBackTarget::Read(X, Y);
        return {Px[0], Px[1], Px[2]};
    }
    // Texel (16, 16) of the sample texture's first level, as stored.
    TRGB Texel(const char* Name) {
        TMemoryBlock Block;
        TPackageLibrary& Lib = *TextureLibraries[0];
        EXPECT_TRUE(Lib.GetEntryData(Lib.GetEntry(StrToCStr(Name)), Block));
        PLMImage Image = nullptr;
        EXPECT_TRUE(ImageFromMemBlock(Image, Block, Name));
        EXPECT_EQ(Image->PixelFormat, PF_RGB8);
        const uint8_t* P = Image->Data + (16 * Image->Size[0] + 16) * 3;
        TRGB C{P[0] / 255.0f, P[1] / 255.0f, P[2] / 255.0f};
        return C;
    }

    TTempDir Temp{"lm_shader_plugin_real"};
    TShaderManager Manager;
    std::unique_ptr<TMaterialManager3> Materials = std::make_unique<TMaterialManager3>();
    TKeepingFactory Factory;
    TReadBackTarget Colour;
    TSector Sector;
    TGeometry Floor;
    const TA4f ModelAmbient{1.0f, 1.0f, 1.0f, 1.0f};
};

TEST_F(SampleMaterialDrawn, TwoSampleMaterialsWithOneWordPairDrawWithOnePermutation) {
    TManagedMaterial* Cloth = nullptr;
    TManagedMaterial* Sand = nullptr;
    TShader& ClothShader = ShaderOf("cloth01", Cloth);
    TShader& SandShader = ShaderOf("sand01", Sand);
    ASSERT_EQ(ClothShader.ProgIndx, SandShader.ProgIndx) << "equal words, one program set";
    ASSERT_NE(ClothShader.Tex0, SandShader.Tex0);

    const struct {
        TShader* Shader;
        TManagedMaterial* M;
        const char* Map;
    } Cases[] = {{&ClothShader, Cloth, "cloth01d"}, {&SandShader, Sand, "sand01d"}};
    for (const auto& C : Cases) {
        Draw(*C.Shader);
        const TRGB Want = Texel(C.Map), Got = Read(Size / 2, Size / 2);
        // Diffuse x 0.5 x ambient level x light-model ambient (1) x 1.625 for an upward normal.
        const float K = 0.5f * C.M->Ambient * 1.625f;
        for (size_t Ch = 0; Ch < 3; ++Ch)
            EXPECT_NEAR(Got[Ch], Want[Ch] * C.M->Diffuse[Ch] * K, 2.0f / 255.0f) << C.Map << " channel " << Ch;
        EXPECT_EQ(Read(2, 2), Got) << "every pixel samples the same texel";
    }
    EXPECT_EQ(Manager.Generated(), 1) << "the second material used the first one's permutation";
}

}  // namespace
