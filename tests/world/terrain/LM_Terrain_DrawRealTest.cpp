// Terrain drawing on the real driver (under Xvfb, Mesa's software renderer): the feature words of
// layer groups, a tile's colour texture composited from 1 and 5 layers against the same formulas
// worked on the CPU, the program caches (hits, and the terrain's emptied by a quality change), the
// normal texture of flat layers, and the terrain drawn from above with its tile textures. Without a
// display the tests skip.
#include "world/terrain/LM_Terrain_Render.h"
#include "world/terrain/LM_Terrain_TileRender.h"
#include "world/terrain/LM_Terrain_Vegetation2.h"
#include "world/terrain/LM_Terrain_Water.h"
#include "world/terrain/LM_TerrainMaterials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_Shaders.h"
#include "render/support/LM_ReadBackTarget.h"
#include "render/support/LM_RenderFixture.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Lights.h"
#include "support/LM_RealGL.h"
#include "support/LM_ScopedOverride.h"
#include "support/LM_TestImage.h"
#include "world/support/LM_TerrainFixtures.h"

namespace {

const auto* const RealDrawEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

using TRGBA = std::array<uint8_t, 4>;

// Texels of a layer texture: a seeded noise, kept for the reference.
struct TLayerTex {
    int32_t Side = 16;
    std::vector<TRGBA> Texel;
    TTextureRef Tex;
    TLayerTex(uint32_t Seed, int32_t nSide) : Side(nSide) {
        std::mt19937 R(Seed);
        Texel.resize(size_t(Side * Side));
        for (TRGBA& T : Texel)
            for (uint8_t& B : T) B = uint8_t(R() & 0xFF);
        TTestImage Img(Side, Side, PF_RGBA8);
        for (size_t I = 0; I < Texel.size(); ++I) std::copy(Texel[I].begin(), Texel[I].end(), Img.P->Data + I * 4);
        Tex = AddTexImage(nullptr, *Img.P, CStr{}, TP_RepeatS | TP_RepeatT);   // nearest, repeating
    }
    // Nearest texel at (S, T), repeating.
    std::array<float, 4> At(float S, float T) const {
        const float FS = S - std::floor(S), FT = T - std::floor(T);
        const int32_t X = std::min(int32_t(FS * float(Side)), Side - 1), Y = std::min(int32_t(FT * float(Side)), Side - 1);
        const TRGBA& C = Texel[size_t(Y * Side + X)];
        return {C[0] / 255.0f, C[1] / 255.0f, C[2] / 255.0f, C[3] / 255.0f};
    }
};

class TerrainDrawReal : public TRealGLTest {
protected:
    // The formulas are checked on the values the programs see: no sRGB on the way.
    void Configure() override { IniState().LinearRGB = false; }
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(OpenTexturedWindow(64, 64));
        StartRenderState(nullptr);
        ResetTerrainUnitState();
        ResetTerrainMatSetState();
        TerrainMatSetState().LoadTexture = [](const CStr&, uint32_t) { return TTextureRef{}; };
        Caught.clear();
    }
    void TearDown() override {
        if (Started) {
            OnChangeShadingQuality();
            FinaliseTileRenderer();
            Tex.clear();
            EndRenderState();
        }
        TRealGLTest::TearDown();
    }

    // The tile texture's colour bytes (RGB, rows from the first sample row).
    static std::vector<uint8_t> ReadTexture(GLuint Name, int32_t Side, GLenum Format, int32_t Channels) {
        std::vector<uint8_t> Px(size_t(Side * Side * Channels));
        GL.BindTexture(GL_TEXTURE_2D, Name);
        GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
        GL.GetTexImage(GL_TEXTURE_2D, 0, Format, GL_UNSIGNED_BYTE, Px.data());
        GL.BindTexture(GL_TEXTURE_2D, 0);
        ResetTexUnitCache();
        return Px;
    }

    std::vector<std::unique_ptr<TLayerTex>> Tex;
};

// ==================================================================================================
// Feature words
// ==================================================================================================

TEST_F(TerrainDrawReal, FeatureWordsSayWhatEachLayerOfAGroupSamples) {
    Tex.push_back(std::make_unique<TLayerTex>(1, 4));
    TTerrainMat Flat, Plain, Masked, Tiled, Veg, Rock;
    Flat.Colour = {0.5f, 0.5f, 0.5f, 1};
    Plain.DifTex = Tex[0]->Tex;
    Plain.NrmTex = Tex[0]->Tex;
    Plain.Tiling = 1;                                    // 1 means none
    Masked = Plain;
    Masked.MaskOp = 1;
    Masked.MskSdw = true;
    Masked.NrmMsk = 1;
    Tiled = Plain;
    Tiled.Tiling = 2;
    Veg = Plain;
    Veg.Flags = TMF_VegSamplesColour | TMF_VegCover;
    Rock = Plain;
    Rock.DspTex = Tex[0]->Tex;
    struct TCase {
        const char* Name;
        std::vector<const TTerrainMat*> Layers;
        int32_t First;
        ETileRender Kind;
        bool Combine;
        uint32_t Want;
    };
    const TCase Cases[] = {
        {"OneFlatLayer", {&Flat}, 0, ETileRender::Colour, false, 0x100001},
        {"PlainThenMasked", {&Plain, &Masked}, 0, ETileRender::Colour, false, 0x2 | 0x20 | 0x200},
        {"TilingOnTheThird", {&Flat, &Plain, &Tiled}, 0, ETileRender::Colour, false, 0x3 | 0x100000 | 0x4000},
        {"FifthLayerIsALaterGroup", {&Plain, &Plain, &Plain, &Plain, &Masked}, 4, ETileRender::Colour, false,
         0x10000001 | 0x10 | 0x100},
        {"NormalsSharpenByNrmMskWithoutCover", {&Masked, &Flat}, 0, ETileRender::Normal, true,
         0x20000002 | 0x10 | 0x200000},
        {"VegetationSamplesOnlyWhenAsked", {&Plain, &Veg}, 0, ETileRender::VegMask, false, 0x2 | 0x100000 | 0x200},
        {"DisplacementOnlyWithAHeightTexture", {&Plain, &Rock}, 0, ETileRender::Displacement, false, 0x2 | 0x100000},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(LayerFeatureWord(C.Layers, C.First, C.Kind, C.Combine), C.Want) << C.Name;
}

// ==================================================================================================
// Compositing against the CPU
// ==================================================================================================

struct TCompositeLayer {
    TA4f Colour;
    int32_t Texture;   // index in the test's textures, -1 none
    float MaskOp, Tiling;
    bool Cover;
};

// The same formulas on the CPU: pixel (I, J) of a Side x Side tile texture of tile (X, Y).
std::array<float, 3> ReferencePixel(const std::vector<TCompositeLayer>& L, const std::vector<std::unique_ptr<TLayerTex>>& Tex,
                                    const std::vector<uint8_t>& Msk, float Tiling, int32_t X, int32_t Y, int32_t Side,
                                    int32_t I, int32_t J) {
    const float U = (float(I) + 0.5f) / float(Side), V = (float(J) + 0.5f) / float(Side);
    const float S = (float(X) + U) / 8.0f * Tiling, T = -(float(Y) + V) / 8.0f * Tiling;
    // The mask between samples, bilinear.
    const float MS = float(30 * X) + 30.0f * U, MR = float(30 * Y) + 30.0f * V;
    const int32_t C0 = int32_t(MS), R0 = int32_t(MR);
    const float FC = MS - float(C0), FR = MR - float(R0);
    std::array<float, 3> Dst{};
    const int32_t Layers = int32_t(L.size());
    for (int32_t First = 0; First < Layers; First += 4) {
        const int32_t N = std::min(4, Layers - First);
        const uint8_t* const G = Msk.data() + size_t(First) * 65536;
        const auto Mask = [&](int32_t Comp) {
            const auto M = [&](int32_t R, int32_t C) { return float(G[(size_t(R) * 256 + size_t(C)) * size_t(N) + size_t(Comp)]) / 255.0f; };
            return (M(R0, C0) * (1 - FC) + M(R0, C0 + 1) * FC) * (1 - FR) + (M(R0 + 1, C0) * (1 - FC) + M(R0 + 1, C0 + 1) * FC) * FR;
        };
        std::array<float, 3> C{};
        float A = 1;
        for (int32_t K = 0; K < N; ++K) {
            const TCompositeLayer& Ly = L[size_t(First + K)];
            std::array<float, 3> Lv{Ly.Colour[0], Ly.Colour[1], Ly.Colour[2]};
            float TA = 1;
            if (Ly.Texture >= 0) {
                const float Sc = Ly.Tiling > 0 && Ly.Tiling != 1 ? Ly.Tiling : 1.0f;
                const auto Tx = Tex[size_t(Ly.Texture)]->At(S * Sc, T * Sc);
                for (int32_t Ch = 0; Ch < 3; ++Ch) Lv[size_t(Ch)] *= Tx[size_t(Ch)];
                TA = Tx[3];
            }
            if (K == 0 && First == 0) {
                C = Lv;
                continue;
            }
            float W = Mask(N == 2 && K == 1 ? 1 : K);
            if (Ly.MaskOp > 0 && Ly.Texture >= 0) W = std::clamp(10.0f * TA * W - 1.0f, 0.0f, 1.0f);
            const float O = Ly.Cover && Ly.MaskOp > 0 ? std::clamp(1.0f + W * Ly.Colour[3], 0.0f, 1.0f) : 1.0f - W;
            for (int32_t Ch = 0; Ch < 3; ++Ch)
                C[size_t(Ch)] = K == 0 ? Lv[size_t(Ch)] * W : C[size_t(Ch)] * O + Lv[size_t(Ch)] * W;
            if (First > 0) A *= O;
        }
        for (int32_t Ch = 0; Ch < 3; ++Ch) Dst[size_t(Ch)] = First == 0 ? C[size_t(Ch)] : C[size_t(Ch)] + Dst[size_t(Ch)] * A;
    }
    return Dst;
}

TEST_F(TerrainDrawReal, ATileCompositedFromOneAndFiveLayersMatchesTheCpu) {
    for (uint32_t S = 0; S < 3; ++S) Tex.push_back(std::make_unique<TLayerTex>(100 + S, 16));
    struct TCase {
        const char* Name;
        std::vector<TCompositeLayer> Layers;
        int32_t X, Y;
    };
    const TCase Cases[] = {
        {"OneTexturedLayer", {{{0.9f, 0.8f, 0.7f, 1}, 0, 0, 1, false}}, 2, 5},
        {"FiveLayersInTwoGroups",
         {{{0.9f, 0.8f, 0.7f, 1}, 0, 0, 1, false},
          {{0.2f, 0.5f, 0.3f, 1}, -1, 0, 0, false},
          {{1.0f, 1.0f, 1.0f, -1.0f}, 1, 1, 1, true},
          {{0.6f, 0.6f, 0.9f, 1}, 2, 0, 2, false},
          {{0.8f, 0.4f, 0.4f, 1}, 1, 1, 1, false}},
         7, 7},
    };
    TTerrainParams P = StaticTerrainParams();
    TTerrainManager T(&P);
    T.Blocks = 0;
    T.AllocateBlocks();
    TTerrainBlock& B = *T.Block[0];
    constexpr int32_t Code = 4, Side = 32 << Code;
    InitTileRenderer(Code);
    TTileTexture TT;
    InitTileTexture(TT, Code);
    ASSERT_NE(TT.glName, 0u);
    for (const TCase& C : Cases) {
        std::vector<TTerrainMat> Mats(C.Layers.size());
        for (size_t I = 0; I < Mats.size(); ++I) {
            const TCompositeLayer& L = C.Layers[I];
            Mats[I].Colour = L.Colour;
            Mats[I].MaskOp = L.MaskOp;
            Mats[I].Tiling = L.Tiling;
            Mats[I].MskSdw = L.Cover;
            if (L.Texture >= 0) Mats[I].DifTex = Tex[size_t(L.Texture)]->Tex;
        }
        std::mt19937 R(7);
        B.MatLyrs = int32_t(Mats.size());
        B.MatLyr.clear();
        for (const TTerrainMat& M : Mats) B.MatLyr.push_back(&M);
        B.MatMsk.resize(Mats.size() * 65536);
        for (uint8_t& M : B.MatMsk) M = uint8_t(R() & 0xFF);

        RenderTileTextures(T, B, TT, C.X, C.Y, 3);
        ASSERT_EQ(GL.GetError(), GLenum(GL_NO_ERROR)) << C.Name;
        const std::vector<uint8_t> Px = ReadTexture(TT.glName, Side, GL_RGB, 3);
        double Sum = 0;
        int32_t Count = 0;
        for (int32_t J = 1; J < Side; J += 3)
            for (int32_t I = 1; I < Side; I += 3) {
                const auto Want = ReferencePixel(C.Layers, Tex, B.MatMsk, T.TexTiling, C.X, C.Y, Side, I, J);
                for (int32_t Ch = 0; Ch < 3; ++Ch) {
                    const float W = std::clamp(Want[size_t(Ch)], 0.0f, 1.0f) * 255.0f;
                    Sum += std::fabs(double(Px[(size_t(J) * size_t(Side) + size_t(I)) * 3 + size_t(Ch)]) - double(W));
                    ++Count;
                }
            }
        EXPECT_LT(Sum / Count, 2.0) << C.Name << ": mean absolute difference in levels";
        // The same texture made a band of rows at a time, as the frames make it, into a texture
        // cleared first: every texel the same as the whole render's.
        const std::vector<uint8_t> Nrm = ReadTexture(TT.NrmID, Side, 0x8227 /*GL_RG*/, 2);
        TTileTexture Banded;
        InitTileTexture(Banded, Code);
        for (int32_t Row = 0; Row < Side; Row += 96) RenderTileTextures(T, B, Banded, C.X, C.Y, 3, {Row, std::min(Row + 96, Side)});
        EXPECT_EQ(ReadTexture(Banded.glName, Side, GL_RGB, 3), Px) << C.Name << ": colour in bands";
        EXPECT_EQ(ReadTexture(Banded.NrmID, Side, 0x8227, 2), Nrm) << C.Name << ": normals in bands";
        DeleteTileTexture(Banded);
    }
    DeleteTileTexture(TT);
}

// ==================================================================================================
// Caches and normals
// ==================================================================================================

TEST_F(TerrainDrawReal, ProgramsAreMadeOncePerFeatureWordAndFlatLayersGiveAFlatNormal) {
    TTerrainParams P = StaticTerrainParams();
    TTerrainManager T(&P);
    T.Blocks = 0;
    T.AllocateBlocks();
    TTerrainBlock& B = *T.Block[0];
    std::fill_n(B.NrmMap, TrnNrmMapRes * TrnNrmMapRes * 2, uint8_t(128));   // the block lies flat
    std::vector<TTerrainMat> Mats(5);
    for (size_t I = 0; I < Mats.size(); ++I) Mats[I].Colour = {0.1f * float(I), 0.5f, 0.5f, 1};
    B.MatLyrs = 5;
    for (const TTerrainMat& M : Mats) B.MatLyr.push_back(&M);
    B.MatMsk.assign(5 * 65536, 200);
    InitTileRenderer(2);
    TTileTexture TT;
    InitTileTexture(TT, 2);
    RenderTileTextures(T, B, TT, 0, 0, 3);
    // Two groups, each a colour and a normal program.
    EXPECT_EQ(TileRenderState().Generated, 4);
    RenderTileTextures(T, B, TT, 3, 4, 3);
    RenderTileTextures(T, B, TT, 0, 0, 3);
    EXPECT_EQ(TileRenderState().Generated, 4) << "every later render hits the caches";
    EXPECT_EQ(TileRenderState().ColourPrgs.size(), size_t(2));
    EXPECT_EQ(TileRenderState().NormalPrgs.size(), size_t(2));
    for (const TLyrPrg& L : TileRenderState().ColourPrgs) EXPECT_NE(L.prog, 0u);
    // Untextured layers are flat: the normal texture holds (0.5, 0.5) everywhere.
    ASSERT_EQ(TerrainUnitState().NrmTexMode, 2) << "Mesa offers GL_ARB_texture_rg";
    const std::vector<uint8_t> N = ReadTexture(TT.NrmID, 128, 0x8227 /*GL_RG*/, 2);
    double Sum = 0;
    for (uint8_t V : N) Sum += std::fabs(double(V) - 127.5);
    EXPECT_LT(Sum / double(N.size()), 2.0);
    EXPECT_TRUE(Caught.empty()) << Caught.front().Text;
    DeleteTileTexture(TT);
}

// Without two-channel textures (normal-texture mode 0) the normal texture is luminance-alpha and
// the fixed combine program turns the layers' normal into the block's frame: flat layers on a
// flat block stay flat, and a tilted block tilts the tile's normal the same way.
TEST_F(TerrainDrawReal, LuminanceAlphaNormalsGoThroughTheCombineProgram) {
    TTerrainParams P = StaticTerrainParams();
    TTerrainManager T(&P);
    TerrainUnitState().NrmTexMode = 0;
    T.Blocks = 0;
    T.AllocateBlocks();
    TTerrainBlock& B = *T.Block[0];
    TTerrainMat Flat;
    Flat.Colour = {0.5f, 0.5f, 0.5f, 1};
    B.MatLyrs = 1;
    B.MatLyr = {&Flat};
    B.MatMsk.assign(65536, 255);
    InitTileRenderer(2);
    ASSERT_NE(TileRenderState().CombineProgram, 0u);
    TTileTexture TT;
    InitTileTexture(TT, 2);
    const auto Mean = [&](uint8_t NX, uint8_t NZ) {
        for (int32_t I = 0; I < TrnNrmMapRes * TrnNrmMapRes; ++I) {
            B.NrmMap[I * 2] = NX;
            B.NrmMap[I * 2 + 1] = NZ;
        }
        RenderTileTextures(T, B, TT, 1, 1, 3);
        const std::vector<uint8_t> N = ReadTexture(TT.NrmID, 128, GL_LUMINANCE_ALPHA, 2);
        std::array<double, 2> Sum{};
        for (size_t I = 0; I < N.size(); ++I) Sum[I % 2] += N[I];
        return std::array<double, 2>{Sum[0] / double(N.size() / 2), Sum[1] / double(N.size() / 2)};
    };
    const auto Level = Mean(128, 128);
    EXPECT_NEAR(Level[0], 127.5, 2.0);
    EXPECT_NEAR(Level[1], 127.5, 2.0);
    // The block leaning towards +x (its normal's x 0.5): the tile's normal leans the same way.
    const auto Leaning = Mean(191, 128);
    EXPECT_NEAR(Leaning[0], 191.0, 3.0);
    EXPECT_NEAR(Leaning[1], 127.5, 3.0);
    EXPECT_TRUE(Caught.empty()) << Caught.front().Text;
    DeleteTileTexture(TT);
}

// ==================================================================================================
// The terrain drawn
// ==================================================================================================

// The rig's block with tile textures rendered from two layers, drawn from straight above.
TEST_F(TerrainDrawReal, TheTerrainDrawsItsTexturedTilesAndAQualityChangeRemakesItsPrograms) {
    TTerrainRig Rig(4);
    TTerrainManager& T = *Rig.Terrain;
    T.SubLevels = 3;
    GenerateTerrainPrimitives(T);
    TTerrainBlock& B = *Rig.Block;
    B.State.fetch_or(TBS_InScene);
    Tex.push_back(std::make_unique<TLayerTex>(5, 16));
    std::vector<TTerrainMat> Mats(2);
    Mats[0].Colour = {0.9f, 0.9f, 0.9f, 1};
    Mats[0].DifTex = Tex[0]->Tex;
    Mats[1].Colour = {0.2f, 0.7f, 0.2f, 1};
    B.MatLyrs = 2;
    for (const TTerrainMat& M : Mats) B.MatLyr.push_back(&M);
    B.MatMsk.assign(2 * 65536, 0);
    for (int32_t R = 0; R < 256; ++R)
        for (int32_t C = 0; C < 256; ++C) B.MatMsk[size_t(R * 256 + C) * 2 + 1] = C < 120 ? 255 : 0;   // green on the left half
    InitTileRenderer(2);
    std::vector<TTileTexture> TileTex(64);
    for (int32_t I = 0; I < 64; ++I) {
        TTerrainMesh& M = *Rig.Tiles[size_t(I)];
        InitTileTexture(TileTex[size_t(I)], 2);
        M.TileTex = &TileTex[size_t(I)];
        M.GLPrims = T.MeshGLPrims;
        RenderTileTextures(T, B, TileTex[size_t(I)], M.BlkCrd[0], M.BlkCrd[1], 3);
        M.TexState = 0;
        M.VisBits = 1;
    }
    Rig.Tiles[0]->TexState = TTX_NeverRendered;   // a tile never rendered is not drawn
    // The block's coarse texture (the whole block into 64 x 64 texels), not shown yet.
    TTileTexture Coarse;
    InitTileRenderer(1);
    InitTileTexture(Coarse, 1);
    RenderTileTextures(T, B, Coarse, 0, 0, 0);

    TReadBackTarget Target;
    ASSERT_TRUE(Target.Make(128));
    GL.ClearColor(0, 0, 0, 0);
    GL.Clear(GL_COLOR_BUFFER_BIT);
    GL.MatrixMode(GL_PROJECTION);
    GL.LoadIdentity();
    GL.MatrixMode(GL_MODELVIEW);
    const float K = 1.0f / 2400.0f;
    // x to the right, z down the view (as a camera above sees it), the height into depth.
    const float Down[16] = {K, 0, 0, 0, 0, 0, 0.0001f, 0, 0, -K, 0, 0, 0, 0, 0, 1};
    GL.LoadMatrixf(Down);
    GL.Disable(GL_DEPTH_TEST);
    GL.Disable(GL_CULL_FACE);
    SetGLAmbient({1, 1, 1, 1});
    LightsState().GlobalAmbient = {1, 1, 1};

    const auto Frame = [&] {
        GL.Clear(GL_COLOR_BUFFER_BIT);
        RenderTerrain(T, nullptr, 1);
        std::vector<uint8_t> Px(128 * 128 * 4);
        GL.ReadPixels(0, 0, 128, 128, GL_RGBA, GL_UNSIGNED_BYTE, Px.data());
        return Px;
    };
    const std::vector<uint8_t> First = Frame();
    EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(TerrainRenderState().Generated, 1);
    ASSERT_EQ(TerrainRenderState().Programs.size(), size_t(1));
    const auto Pixel = [&](const std::vector<uint8_t>& P, int32_t X, int32_t Y) { return &P[size_t(Y * 128 + X) * 4]; };
    // Tile (0, 0) (the upper left corner) was never rendered: nothing there, its neighbour drawn.
    EXPECT_EQ(Pixel(First, 3, 124)[0] + Pixel(First, 3, 124)[1], 0);
    EXPECT_GT(Pixel(First, 20, 124)[1], 0);
    // The left half is green over the texture, the right half the textured grey: not one colour.
    const uint8_t* L = Pixel(First, 30, 70);
    const uint8_t* Rt = Pixel(First, 100, 70);
    EXPECT_GT(L[1], L[0]) << "green on the left";
    EXPECT_GT(Rt[0] + Rt[1] + Rt[2], 0);
    std::set<uint32_t> Colours;
    for (int32_t X = 70; X < 128; ++X) Colours.insert(uint32_t(Pixel(First, X, 90)[0]) << 16 | uint32_t(Pixel(First, X, 90)[1]) << 8 | Pixel(First, X, 90)[2]);
    EXPECT_GT(Colours.size(), size_t(5)) << "textured, not a placeholder colour";

    OnChangeShadingQuality();
    EXPECT_TRUE(TerrainRenderState().Programs.empty());
    const std::vector<uint8_t> Again = Frame();
    EXPECT_EQ(TerrainRenderState().Generated, 2) << "made again on the next draw";
    EXPECT_EQ(First, Again);

    // With the block's coarse texture rendered, the tile never rendered shows it: the same picture
    // there as its neighbours' textures give, only coarser.
    ASSERT_TRUE(B.Tile);
    B.Tile->TileTex = &Coarse;
    B.Tile->TexState = TTX_NeverRendered;
    EXPECT_EQ(Frame(), First) << "a coarse texture never rendered is not drawn";
    B.Tile->TexState = 0;
    const std::vector<uint8_t> WithCoarse = Frame();
    B.Tile->TileTex = nullptr;
    EXPECT_GT(Pixel(WithCoarse, 3, 124)[1], 0) << "the tile shows the coarse texture";
    EXPECT_GT(Pixel(WithCoarse, 3, 124)[1], Pixel(WithCoarse, 3, 124)[0]) << "green on the left, as the layers say";
    for (int32_t X = 20; X < 128; X += 7) EXPECT_EQ(Pixel(WithCoarse, X, 70)[1], Pixel(First, X, 70)[1]) << "own textures stay";
    DeleteTileTexture(Coarse);
    // The edge pass draws lines over the same geometry.
    RenderTerrainEdges(T);
    EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(Caught.empty()) << Caught.front().Text;
    Target.Release();
    for (TTileTexture& TT : TileTex) DeleteTileTexture(TT);
}

// ==================================================================================================
// Water
// ==================================================================================================

// The sheet lies over a block in the scene with ground below the water level, and nowhere else; it
// lays its colour over what is drawn below at its alpha, both by the depth of the ground below.
TEST_F(TerrainDrawReal, TheWaterSheetTintsTheGroundOfABlockReachingBelowTheLevel) {
    TTerrainRig Rig(5);
    TTerrainManager& T = *Rig.Terrain;
    TTerrainBlock& B = *Rig.Block;
    float Low = 1e9f, High = -1e9f;
    for (const TA2f& R : B.ElevRng) {
        Low = std::min(Low, R[0]);
        High = std::max(High, R[1]);
    }
    ASSERT_LT(Low + 20, High);
    TReadBackTarget Target;
    ASSERT_TRUE(Target.Make(64));
    const float K = 1.0f / 2400.0f;
    const float Down[16] = {K, 0, 0, 0, 0, 0, 0.0001f, 0, 0, -K, 0, 0, 0, 0, 0, 1};
    const auto Over = [&](float Level, bool InScene) {
        T.WaterLevel = Level;
        if (InScene) B.State.fetch_or(TBS_InScene);
        else B.State.fetch_and(~TBS_InScene);
        GL.ClearColor(1, 0, 0, 1);
        GL.Clear(GL_COLOR_BUFFER_BIT);
        GL.MatrixMode(GL_PROJECTION);
        GL.LoadIdentity();
        GL.MatrixMode(GL_MODELVIEW);
        GL.LoadMatrixf(Down);
        const bool Has = TerrainHasWater(T);
        RenderTerrainWater(T);
        return std::make_pair(Has, TReadBackTarget::Read(32, 32));
    };
    struct TCase {
        const char* Name;
        float Level;
        bool InScene, Water;
    };
    const TCase Cases[] = {
        {"PartlyUnderWater", (Low + High) / 2, true, true},
        {"AllAboveTheLevel", Low - 5, true, false},
        {"NotInTheScene", (Low + High) / 2, false, false},
    };
    // Red ground under a sheet of colour W: what the blend leaves.
    const auto OverRed = [](const TA4f& W) {
        return std::array<float, 3>{(1 - W[3]) + W[0] * W[3], W[1] * W[3], W[2] * W[3]};
    };
    const std::array<float, 3> Shallow = OverRed(TerrainWaterShallow), Deep = OverRed(TerrainWaterColour);
    for (const TCase& C : Cases) {
        const auto [Has, Px] = Over(C.Level, C.InScene);
        EXPECT_EQ(Has, C.Water) << C.Name;
        for (int32_t Ch = 0; Ch < 3; ++Ch) {
            const size_t K = size_t(Ch);
            if (C.Water) {
                // Somewhere between the shallow and the deep colour, as deep as the ground there.
                EXPECT_GE(Px[K], std::min(Shallow[K], Deep[K]) - 0.01f) << C.Name << " channel " << Ch;
                EXPECT_LE(Px[K], std::max(Shallow[K], Deep[K]) + 0.01f) << C.Name << " channel " << Ch;
            } else {
                EXPECT_NEAR(Px[K], Ch == 0 ? 1.0f : 0.0f, 0.01f) << C.Name << " channel " << Ch;
            }
        }
    }
    // The colour by depth: the shallow tint at the edge and above, the deep colour from
    // TerrainWaterDeep down, in between a mix that darkens and thickens with the depth.
    struct TDepth {
        float Depth;
        TA4f Want;
    };
    const TDepth Depths[] = {{-10, TerrainWaterShallow}, {0, TerrainWaterShallow}, {TerrainWaterDeep, TerrainWaterColour},
                             {TerrainWaterDeep * 3, TerrainWaterColour}};
    for (const TDepth& D : Depths) {
        const TA4f Got = TerrainWaterColourAt(100.0f, 100.0f - D.Depth);
        for (size_t K = 0; K < 4; ++K) EXPECT_NEAR(Got[K], D.Want[K], 1e-5f) << "depth " << D.Depth;
    }
    float LastAlpha = 0;
    for (float D = 5; D < TerrainWaterDeep; D += 10) {
        const float A = TerrainWaterColourAt(0.0f, -D)[3];
        EXPECT_GT(A, LastAlpha) << "depth " << D;
        LastAlpha = A;
    }
    EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
    Target.Release();
    EXPECT_TRUE(Caught.empty()) << Caught.front().Text;
}

// ==================================================================================================
// Grass into the shadow maps
// ==================================================================================================

// With ShadowQuality above 4 the grass joins the scene's shadow pass and draws its blades there
// alpha-tested at 0.75, both faces, only in tiles the shadow view sees (visibility bit 31); at 4 or
// below it stays out of the pass.
TEST_F(TerrainDrawReal, GrassDrawsIntoTheShadowPassAboveQuality4AlphaTestedAt075) {
    auto Scene = std::make_unique<TScene>();
    TTerrainRig Rig(3, Scene.get());
    TTerrainBlock& B = *Rig.Block;
    B.State.fetch_or(TBS_InScene);
    // A model lying flat (seen from above), 60 units a side.
    TGrassGeom Flat;
    Flat.GVrt = {{{-30, 5, -30}, {0, 1, 0}, {0, 0}}, {{30, 5, -30}, {0, 1, 0}, {1, 0}}, {{30, 5, 30}, {0, 1, 0}, {1, 1}},
                 {{-30, 5, 30}, {0, 1, 0}, {0, 1}}};
    // Its back to the view: a blade casts its shadow whichever side the light sees.
    Flat.GInd = {0, 1, 2, 0, 2, 3};
    TTerrainGrass Grass;
    Grass.InitialiseWith(*Rig.Terrain, {Flat}, {});
    std::vector<uint8_t> Mask(size_t(TrnMaskBytes), 0);
    for (size_t I = 1; I < Mask.size(); I += 3) Mask[I] = 220;
    Grass.AddBlockGrass(B, Mask);
    ASSERT_GT(Grass.VBOVerts, 0);

    TReadBackTarget Target;
    ASSERT_TRUE(Target.Make(128));
    const float K = 1.0f / 2400.0f;
    const float Down[16] = {K, 0, 0, 0, 0, 0, 0.0001f, 0, 0, -K, 0, 0, 0, 0, 0, 1};
    // The shadow pass as the scene runs it; the pixels the grass covered.
    const auto Pass = [&](uint8_t Alpha, uint32_t VisBits) {
        TTestImage Img(8, 8, PF_RGBA8);
        for (int32_t I = 0; I < 64; ++I) {
            uint8_t* P = Img.P->Data + size_t(I) * 4;
            P[0] = P[1] = P[2] = 255;
            P[3] = Alpha;
        }
        Grass.GrsTex = AddTexImage(nullptr, *Img.P, CStr{}, TP_RepeatS | TP_RepeatT);
        for (TTerrainMesh* M : B.MeshTile) M->VisBits = VisBits;
        GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, Target.Fbo);
        GL.Viewport(0, 0, 128, 128);
        GL.ClearColor(0, 0, 0, 0);
        GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        GL.MatrixMode(GL_PROJECTION);
        GL.LoadIdentity();
        GL.MatrixMode(GL_MODELVIEW);
        GL.LoadMatrixf(Down);
        GL.Disable(GL_DEPTH_TEST);
        Scene->OnRenderShadows.Execute(Scene.get());
        std::vector<uint8_t> Px(128 * 128 * 4);
        GL.ReadPixels(0, 0, 128, 128, GL_RGBA, GL_UNSIGNED_BYTE, Px.data());
        int32_t Covered = 0;
        for (size_t I = 0; I < Px.size(); I += 4) Covered += Px[I] > 128;
        return Covered;
    };
    {
        TScopedOverride<int32_t> Quality(IniState().ShadowQuality, 4);
        Grass.Enable();
        EXPECT_EQ(Scene->OnRenderShadows.Events(), 0) << "quality 4: no grass shadows";
        EXPECT_EQ(Pass(255, 0x80000000u), 0);
        Grass.Disable();
    }
    TScopedOverride<int32_t> Quality(IniState().ShadowQuality, 5);
    Grass.Enable();
    EXPECT_EQ(Scene->OnRenderShadows.Events(), 1);
    struct TCase {
        const char* Name;
        uint8_t Alpha;
        uint32_t VisBits;
        bool Drawn;
    };
    const TCase Cases[] = {
        {"Opaque", 255, 0x80000000u, true},
        {"JustAboveTheTest", 200, 0x80000000u, true},     // 0.78
        {"JustBelowTheTest", 186, 0x80000000u, false},    // 0.73
        {"NotInTheShadowView", 255, 0x1u, false},
    };
    int32_t Opaque = 0;
    for (const TCase& C : Cases) {
        const int32_t Covered = Pass(C.Alpha, C.VisBits);
        if (C.Alpha == 255 && C.Drawn) Opaque = Covered;
        EXPECT_EQ(Covered > 0, C.Drawn) << C.Name << ": " << Covered;
    }
    EXPECT_GT(Opaque, 128 * 128 / 20) << "the flat grass covers the block's view in many places";
    EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));
    Grass.Disable();
    EXPECT_EQ(Scene->OnRenderShadows.Events(), 0);
    Target.Release();
    Grass.GrsTex = nullptr;
    EXPECT_TRUE(Caught.empty()) << Caught.front().Text;
}

}  // namespace
