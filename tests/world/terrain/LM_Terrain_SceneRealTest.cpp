// The outdoor arena drawn on the real driver (under Xvfb, Mesa's software renderer): the sample
// terrain entry mkdata writes ("arenao1.lmt") loaded into a scene with the renderer and the scene
// environment (its sun), preloaded (the loader thread's materials, the detail pass, the block in
// the scene), its tile textures rendered by the scheduler, then drawn through a 3D view with the
// terrain's programs and the grass. The material textures and the grass model are made here (the
// sample data holds none). Checks: the ground is textured (many colours, not one placeholder) and
// lit by the sun, and grass covers pixels the bare ground showed. LM_SAVE_PICTURE=prefix writes
// the pictures. Without a display the test skips.
#include "world/terrain/LM_Terrain_Drawing.h"
#include "world/terrain/LM_Terrain_Render.h"
#include "world/terrain/LM_Terrain_Static.h"
#include "world/terrain/LM_Terrain_TileRender.h"
#include "world/terrain/LM_Terrain_Vegetation2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>

#include "render/support/LM_RenderFixture.h"
#include "render/support/LM_SceneFrame.h"
#include "support/LM_RealGL.h"
#include "support/LM_ScopedOverride.h"
#include "support/LM_TestImage.h"
#include "tools/LMT_TerrainTools.h"
#include "world/env/LM_SceneEnvironment.h"

namespace {

// A material texture: a seeded noise around a tone, alpha mostly high (the masks' sharpening).
TTextureRef ToneTexture(const CStr& Name, uint32_t) {
    const std::string N = CStrToPChar(Name);
    uint32_t Seed = 1;
    for (char C : N) Seed = Seed * 31u + uint8_t(C);
    std::mt19937 R(Seed);
    const bool Normal = N.find("n.lmi") != std::string::npos, Height = N.find("h.lmi") != std::string::npos;
    TTestImage Img(64, 64, PF_RGBA8);
    const int32_t Tone[3] = {int32_t(R() % 120) + 90, int32_t(R() % 120) + 90, int32_t(R() % 100) + 70};
    for (int32_t I = 0; I < 64 * 64; ++I) {
        uint8_t* P = Img.P->Data + size_t(I) * 4;
        const int32_t V = int32_t(R() % 60) - 30;
        if (Normal) {
            P[0] = P[2] = 128;
            P[1] = uint8_t(128 + V / 3);
            P[3] = uint8_t(128 + V / 3);
        } else {
            for (int32_t C = 0; C < 3; ++C) P[C] = uint8_t(std::clamp(Tone[C] + V, 0, 255));
            P[3] = uint8_t(200 + (V + 30) / 2);
            if (Height) P[0] = P[1] = P[2] = P[3] = 128;   // level ground: the displacement stays small
        }
    }
    return AddTexImage(nullptr, *Img.P, CStr{}, TP_RepeatS | TP_RepeatT | TP_MinLinear | TP_MagLinear);
}

// Blades: three crossed quads, 90 units high (seen from afar), premultiplied green that fades to the tips.
TGrassGeom Tuft() {
    TGrassGeom G;
    for (int32_t K = 0; K < 3; ++K) {
        const float A = float(K) * 1.0472f, C = std::cos(A) * 30.0f, S = std::sin(A) * 30.0f;
        const uint32_t B = uint32_t(G.GVrt.size());
        G.GVrt.push_back({{-C, 0, -S}, {0, 1, 0}, {0, 1}});
        G.GVrt.push_back({{C, 0, S}, {0, 1, 0}, {1, 1}});
        G.GVrt.push_back({{C, 90, S}, {0, 1, 0}, {1, 0}});
        G.GVrt.push_back({{-C, 90, -S}, {0, 1, 0}, {0, 0}});
        for (uint32_t I : {0u, 1u, 2u, 0u, 2u, 3u}) G.GInd.push_back(B + I);
    }
    return G;
}
TTextureRef GrassTexture() {
    TTestImage Img(32, 32, PF_RGBA8);
    for (int32_t Y = 0; Y < 32; ++Y)
        for (int32_t X = 0; X < 32; ++X) {
            uint8_t* P = Img.P->Data + size_t(Y * 32 + X) * 4;
            // Vertical blades every fourth column, thinning towards the top (row 0).
            const bool Blade = (X % 4) < 2 || Y > 20;
            const uint8_t A = Blade ? uint8_t(255 - Y * 2) : 0;
            P[0] = uint8_t(60 * A / 255);
            P[1] = uint8_t(200 * A / 255);
            P[2] = uint8_t(40 * A / 255);
            P[3] = A;
        }
    return AddTexImage(nullptr, *Img.P, CStr{}, TP_RepeatS | TP_MinLinear | TP_MagLinear);
}

class TerrainSceneReal : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(OpenTexturedWindow(320, 200));
        const TGLCapabilities& Caps = GLContextState().GLCaps;
        ASSERT_TRUE(Caps.HasVertexProgram && Caps.HasFragmentProgram && Caps.HasFBO);
        StartRenderModules();
        InitialiseSceneEnvironment();
        InitialiseTerrainDrawing();
        ResetTerrainUnitState();
        ResetTerrainMatSetState();
        TerrainMatSetState().LoadTexture = ToneTexture;
        W = ScreenFrameBuffer.Size[0];
        H = ScreenFrameBuffer.Size[1];
        ScreenFrameBuffer.Reset();
        Window.W = W;
        Window.H = H;
        Caught.clear();   // the start-up's own notes
    }
    void TearDown() override {
        if (Started) {
            Room.reset();
            ReleaseTerrainMatTextures();
            FinaliseTerrainDrawing();
            FinaliseSceneEnvironment();
            EndRenderModules();
        }
        TRealGLTest::TearDown();
    }
    std::vector<uint8_t> Draw(const char* Name) {
        Room->Validate();
        Room->View->Render(0);
        EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
        std::vector<uint8_t> Px = Window.Read();
        if (const char* Out = std::getenv("LM_SAVE_PICTURE")) WritePPM(std::string(Out) + Name + ".ppm", Px, W, H);
        return Px;
    }

    TScopedOverride<bool> Linear{IniState().LinearRGB, false};
    TScopedOverride<int32_t> Shadows{IniState().ShadowDetail, 0};
    TScopedOverride<int32_t> Detail{IniState().TextureDetail, 2};   // 512-texel tile textures
    TSceneTarget Window;
    std::unique_ptr<TSampleRoom> Room;
    int32_t W = 0, H = 0;
};

TEST_F(TerrainSceneReal, TheOutdoorArenaShowsTexturedGroundAndGrass) {
    if (IsSkipped()) return;
    Room = std::make_unique<TSampleRoom>();
    Room->LoadBuilt([](TMaterialManager3&) { return std::vector<OwnedNode>{}; }, {0, 700, 2300}, {0, 0, -300}, W, H);
    ASSERT_FALSE(HasFatalFailure());
    Room->View->Camera->ClipRng = {20, 30000};

    TPackageLibrary Resource;
    Resource.SetSource(Room->Temp.File("Resource.lpk"));
    ASSERT_TRUE(Resource.Update());
    TMemoryBlock Entry;
    ASSERT_TRUE(Resource.GetEntryData_N(StrToCStr(SampleTerrainEntryName), Entry));
    TScene& Scene = *Room->Scene;
    ASSERT_TRUE(LoadStaticTerrain(Scene, {Entry.Memory(), size_t(Entry.Size())}, SampleTerrainEntryName));
    TStaticTerrain* T = StaticTerrainOf(Scene);
    ASSERT_NE(T, nullptr);
    // The drawing units gave the terrain its grass; the sample has no model, so it gets ours.
    TTerrainGrass* Grass = nullptr;
    for (const auto& P : T->OwnedPlugin)
        if (auto* G = dynamic_cast<TTerrainGrass*>(P.get())) Grass = G;
    ASSERT_NE(Grass, nullptr);
    Grass->InitialiseWith(*T, {Tuft()}, {});
    Grass->GrsTex = GrassTexture();
    Grass->Enable();
    T->Preload();
    TTerrainBlock& B = *T->Block[0];
    ASSERT_TRUE(B.State.load() & TBS_InScene);
    ASSERT_GT(Grass->VBOVerts, 0) << "the vegetation mask read back asks for grass somewhere";
    // Look at the grass: the tuft nearest the block's middle (the ground all round it), from a few
    // hundred units.
    std::vector<TA3f> Blades;
    for (int32_t I = 0; I < Grass->VBOVerts; I += 12) Blades.push_back(Grass->VBOData[size_t(I)].V);
    const TA3f Target = *std::min_element(Blades.begin(), Blades.end(), [](const TA3f& A, const TA3f& C) {
        return A[0] * A[0] + A[2] * A[2] < C[0] * C[0] + C[2] * C[2];
    });
    Room->Look({Target[0], Target[1] + 250.0f, Target[2] + 450.0f}, Target);
    // The scheduler renders the visible tiles' textures in the frames' validations.
    for (int32_t I = 0; I < 3; ++I) Draw("warmup");

    const std::vector<uint8_t> WithGrass = Draw("arena");
    Grass->Disable();
    const std::vector<uint8_t> Bare = Draw("bare");
    Grass->Enable();
    EXPECT_GT(TerrainRenderState().Generated, 0) << "the terrain's programs were made";
    EXPECT_TRUE(Caught.empty()) << Caught.front().Text;

    // The ground fills the lower half: many colours (textured and lit), none of them black.
    std::set<uint32_t> Colours;
    int32_t Dark = 0, Ground = 0;
    for (int32_t Y = H / 2; Y < H; Y += 2)
        for (int32_t X = 0; X < W; X += 2) {
            const uint8_t* P = &Bare[size_t((Y * W + X) * 4)];
            Colours.insert(uint32_t(P[0]) << 16 | uint32_t(P[1]) << 8 | P[2]);
            ++Ground;
            Dark += P[0] + P[1] + P[2] < 30;
        }
    EXPECT_GT(Colours.size(), size_t(200)) << "textured ground, not a placeholder colour";
    EXPECT_LT(Dark, Ground / 4) << "the ground is lit (the lake bed is dark)";
    // Grass: pixels the bare ground showed are covered, greener than they were.
    int32_t Greener = 0;
    for (size_t I = 0; I < WithGrass.size(); I += 4)
        Greener += int32_t(WithGrass[I + 1]) - int32_t(Bare[I + 1]) > 12 && WithGrass[I + 1] > WithGrass[I];
    EXPECT_GT(Greener, W * H / 1000) << "grass pixels";
}

}  // namespace
